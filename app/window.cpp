#include "app/window.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "backend/glfw_platform.h"
#include "foundation/base_utils.h"
#include "foundation/regular_file.h"

namespace HX {

namespace {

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
  Backend::hintGlfwPlatform();
  glfwInit();

  // GLFW keeps its built-in table when the file is absent. It skips malformed
  // lines itself and returns false only when it is not initialised.
  const std::string mappings = readWhole(getAssetPath("gamepad/gamecontrollerdb.txt"));
  if (!mappings.empty() && glfwUpdateGamepadMappings(mappings.c_str()) != GLFW_TRUE) {
    std::cerr << "Failed to load gamepad mappings" << std::endl;
  }

  Backend::hintGlfwCoreContext();
  glfwWindow = glfwCreateWindow(width, height, "Halvex", nullptr, nullptr);
  if (!glfwWindow) {
    std::cout << "Failed to create GLFW window" << std::endl;
    glfwTerminate();
    return;
  }
  glfwMakeContextCurrent(glfwWindow);
  setVSync(true);
}

void Window::initGlad() {
  if (!glfwWindow) return;
  // epoxy needs no loading step; what a loader would catch is a missing or
  // too old context.
  if (glfwGetCurrentContext() != glfwWindow || epoxy_gl_version() < 41) {
    std::cout << "Failed to initialize OpenGL through libepoxy: no OpenGL 4.1 context is current" << std::endl;
  }
}

void Window::init(int w, int h, bool headless) {
  if (!glfwWindow) return;
  width = w;
  height = h;
  glfwSetWindowSize(glfwWindow, w, h);
  if (headless) {
    glfwHideWindow(glfwWindow);
  } else {
    glfwShowWindow(glfwWindow);
  }
  glfwGetWindowSize(glfwWindow, &windowWidth, &windowHeight);
  glViewport(0, 0, w, h);
}

void Window::setVSync(bool enabled) {
  vsync = enabled;
  if (glfwWindow) glfwSwapInterval(enabled ? 1 : 0);
}

void Window::destroy() {
  if (!glfwWindow) return;
  glfwDestroyWindow(glfwWindow);
  glfwTerminate();
  glfwWindow = nullptr;
}

}  // namespace HX
