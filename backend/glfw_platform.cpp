#include "backend/glfw_platform.h"

#include <cstdlib>

#include <GLFW/glfw3.h>

namespace HX::Backend {

namespace {
bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}
}  // namespace

void hintGlfwPlatform() {
  const bool onlyWayland = isSet("WAYLAND_DISPLAY") && !isSet("DISPLAY");
  glfwInitHint(GLFW_PLATFORM, onlyWayland ? GLFW_PLATFORM_WAYLAND : GLFW_PLATFORM_X11);
}

void hintGlfwCoreContext() {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
}

}  // namespace HX::Backend
