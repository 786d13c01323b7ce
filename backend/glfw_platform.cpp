/*
 * Picks a GLFW platform from the environment, starts GLFW, and creates and destroys hidden windows
 * that carry an OpenGL context. Control runs from the init hint through glfwInit to the window
 * hints, which need GLFW running because they ask which platform is in use. A window is returned
 * only once its context is current; each failure on the way undoes what was made so far.
 */
#include "backend/glfw_platform.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <GLFW/glfw3.h>

#include "backend/gl_context.h"
#include "backend/windowless_gl_context.h"

namespace HX::Backend {

namespace {
// A variable set to the empty string counts as unset, so an empty DISPLAY still lets
// WAYLAND_DISPLAY decide.
bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}
}  // namespace

void hintGlfwPlatform() {
  int platform = GLFW_PLATFORM_NULL;
  if (isSet("DISPLAY")) {
    platform = GLFW_PLATFORM_X11;
  } else if (isSet("WAYLAND_DISPLAY")) {
    platform = GLFW_PLATFORM_WAYLAND;
  }
  glfwInitHint(GLFW_PLATFORM, platform);
}

bool initGlfw() {
  hintGlfwPlatform();
  if (glfwInit() == GLFW_TRUE) return true;
  glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_NULL);
  return glfwInit() == GLFW_TRUE;
}

bool glfwIsWindowless() { return glfwGetPlatform() == GLFW_PLATFORM_NULL; }

void hintGlfwCoreContext() {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CLIENT_API, glfwIsWindowless() ? GLFW_NO_API : GLFW_OPENGL_API);
}

GLFWwindow* createContextWindow(int width, int height, const char* title, std::string* error) {
  hintGlfwCoreContext();
  GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
  if (!window) {
    const char* description = nullptr;
    glfwGetError(&description);
    if (error) *error = description ? description : "glfwCreateWindow failed";
    return nullptr;
  }
  if (glfwIsWindowless()) {
    try {
      attachWindowlessContext(window, std::make_unique<WindowlessGLContext>(width, height));
    } catch (const std::runtime_error& e) {
      if (error) *error = e.what();
      // The context's constructor threw before anything was attached, so only the window itself is
      // left to destroy.
      glfwDestroyWindow(window);
      return nullptr;
    }
  }
  if (!makeContextCurrent(window)) {
    if (error) *error = "the new window's OpenGL context could not be made current";
    destroyContextWindow(window);
    return nullptr;
  }
  return window;
}

void destroyContextWindow(GLFWwindow* window) {
  if (!window) return;
  // Released first, so that this thread is not left with a current context that the next two calls
  // destroy.
  if (currentGLContext() == window) makeContextCurrent(nullptr);
  detachWindowlessContext(window);
  glfwDestroyWindow(window);
}

}  // namespace HX::Backend
