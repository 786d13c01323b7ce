#include "app/window.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "backend/gl_context.h"
#include "backend/glfw_platform.h"
#include "backend/windowless_gl_context.h"
#include "foundation/base_utils.h"
#include "foundation/regular_file.h"
#include "app/x11_window_guard.h"

namespace HX {

namespace {

// The last error GLFW reported, and the first one since the current window
// creation began (a failed glfwInit makes every later call fail too, with
// "The GLFW library is not initialized").
std::string lastError;
std::string firstCreationError;
// While the gamepad database loads: GLFW reports every line it skips, which
// is no failure of the window.
bool readingGamepadDatabase = false;

// GLFW calls this on the thread whose call failed (the App's thread), before
// that call returns. "The GLFW library is not initialized" follows a failed
// glfwInit on every later call and says nothing new: that failure was
// printed with its reason.
void printGlfwError(int code, const char* description) {
  if (code == GLFW_NOT_INITIALIZED || readingGamepadDatabase) return;
  lastError = "GLFW error " + std::to_string(code) + ": " + (description != nullptr ? description : "");
  if (firstCreationError.empty()) firstCreationError = lastError;
  std::cerr << lastError << std::endl;
}

// The whole file, or "" when it is not a regular file or cannot be opened.
std::string readWhole(const std::string& path) {
  std::ifstream in = Foundation::openRegularFile(path);
  if (!in.is_open()) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Window::Window() {
  initGlfw();
  initGlad();
}

void Window::initGlfw() {
  // The platform is an init hint and must precede glfwInit; the result of
  // glfwInit shows in the window creation below.
  glfwSetErrorCallback(printGlfwError);
  firstCreationError.clear();
  Backend::initGlfw();

  // GLFW keeps its built-in table when the file is absent. It skips malformed
  // lines itself and returns false only when it is not initialised.
  const std::string mappings = readWhole(getAssetPath("gamepad/gamecontrollerdb.txt"));
  readingGamepadDatabase = true;
  const bool loaded = mappings.empty() || glfwUpdateGamepadMappings(mappings.c_str()) == GLFW_TRUE;
  readingGamepadDatabase = false;
  if (!loaded) std::cerr << "Failed to load gamepad mappings" << std::endl;

  std::string reason;
  glfwWindow = Backend::createContextWindow(width, height, "Halvex", &reason);
  // Without a window system: why there is none (none named, or GLFW's
  // reason for the one named).
  if (Backend::glfwIsWindowless()) {
    noDisplayReason_ = firstCreationError.empty() ? "DISPLAY is not set" : firstCreationError;
  }
  if (!glfwWindow) {
    // A windowless context's failure did not pass GLFW's error callback.
    if (firstCreationError.empty()) {
      firstCreationError = lastError = reason;
      std::cerr << reason << std::endl;
    }
    // Without a window system no window was asked for: the context's own
    // line says everything, and the App repeats nothing of it.
    windowlessContextFailed_ = Backend::glfwIsWindowless();
    if (!windowlessContextFailed_) std::cout << "Failed to create GLFW window" << std::endl;
    glfwTerminate();
    return;
  }
  windowless_ = Backend::glfwIsWindowless();
  setVSync(true);
  firstCreationError.clear();  // created: later errors are not its reason
  Detail::watchX11WindowDestruction(glfwWindow);
}

void Window::initGlad() {
  if (!glfwWindow) return;
  // epoxy needs no loading step; what a loader would catch is a missing or
  // too old context.
  if (Backend::currentGLContext() != glfwWindow || epoxy_gl_version() < 41) {
    std::cout << "Failed to initialize OpenGL through libepoxy: no OpenGL 4.1 context is current" << std::endl;
  }
}

bool Window::init(int w, int h, bool headless) {
  if ((windowless_ || windowlessContextFailed_) && !headless) {
    lastError = firstCreationError = noDisplayError();
    std::cerr << lastError << std::endl;
    return false;
  }
  if (!glfwWindow) return false;
  width = w;
  height = h;
  glfwSetWindowSize(glfwWindow, w, h);
  if (headless) {
    glfwHideWindow(glfwWindow);
  } else {
    glfwShowWindow(glfwWindow);
  }
  glfwGetWindowSize(glfwWindow, &windowWidth, &windowHeight);
  // Framebuffer 0 of a windowless context keeps the window's size, as a
  // window's own would.
  if (Backend::WindowlessGLContext* context = Backend::windowlessContextOf(glfwWindow)) {
    context->resizeSurface(w, h);
  }
  glViewport(0, 0, w, h);
  return true;
}

std::string Window::noDisplayError() const {
  return "No display to show a window on (" + noDisplayReason_ + "); headless=True renders offscreen without one";
}

std::string Window::lastGlfwError() { return firstCreationError.empty() ? lastError : firstCreationError; }

int Window::maxFramebufferSize() const {
  if (!glfwWindow) return 0;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size;
}

void Window::setVSync(bool enabled) {
  vsync = enabled;
  if (glfwWindow && !windowless_) glfwSwapInterval(enabled ? 1 : 0);
}

void Window::makeCurrent() {
  if (glfwWindow) Backend::makeContextCurrent(glfwWindow);
}

void Window::swapBuffers() {
  if (glfwWindow && !windowless_) glfwSwapBuffers(glfwWindow);
}

void Window::destroy() {
  Detail::unwatchX11WindowDestruction(glfwWindow);
  if (!glfwWindow) return;
  Backend::destroyContextWindow(glfwWindow);
  glfwTerminate();
  glfwWindow = nullptr;
}

}  // namespace HX
