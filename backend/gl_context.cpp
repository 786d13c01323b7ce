#include "backend/gl_context.h"

#include <algorithm>

#include <epoxy/gl.h>

namespace HX::Backend {

bool glDebugAvailable() {
  thread_local GLFWwindow* cachedContext = nullptr;
  thread_local bool cachedAnswer = false;
  GLFWwindow* current = glfwGetCurrentContext();
  if (!current) return false;
  if (current != cachedContext) {
    cachedAnswer = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
    cachedContext = current;
  }
  return cachedAnswer;
}

float clampLineWidth(float width) {
  GLfloat range[2] = {1.0f, 1.0f};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  return std::min(std::max(width, range[0]), range[1]);
}

}  // namespace HX::Backend
