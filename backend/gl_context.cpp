#include "backend/gl_context.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <epoxy/gl.h>

#include "backend/windowless_gl_context.h"

namespace HX::Backend {

namespace {

// The windows of the null platform and their contexts. Never destroyed: a
// context left attached at exit dies with the process, not in a static
// destructor that may run after EGL has been unloaded.
struct Attachments {
  std::mutex mutex;
  std::vector<std::pair<GLFWwindow*, std::unique_ptr<WindowlessGLContext>>> byWindow;
};
Attachments& attachments() {
  static Attachments* all = new Attachments;
  return *all;
}

// The window whose windowless context this thread made current (GLFW tracks
// its own contexts).
thread_local GLFWwindow* windowlessCurrent = nullptr;

}  // namespace

GLFWwindow* currentGLContext() {
  if (GLFWwindow* own = glfwGetCurrentContext()) return own;
  return windowlessCurrent;
}

bool makeContextCurrent(GLFWwindow* window) {
  WindowlessGLContext* windowless = window ? windowlessContextOf(window) : nullptr;
  if (windowlessCurrent && windowlessCurrent != window) {
    WindowlessGLContext::releaseCurrent();
    windowlessCurrent = nullptr;
  }
  if (!windowless) {
    glfwMakeContextCurrent(window);
    return !window || glfwGetCurrentContext() == window;
  }
  if (glfwGetCurrentContext()) glfwMakeContextCurrent(nullptr);
  if (!windowless->makeCurrent()) return false;
  windowlessCurrent = window;
  return true;
}

void attachWindowlessContext(GLFWwindow* window, std::unique_ptr<WindowlessGLContext> context) {
  Attachments& all = attachments();
  std::lock_guard lock(all.mutex);
  all.byWindow.emplace_back(window, std::move(context));
}

void detachWindowlessContext(GLFWwindow* window) {
  std::unique_ptr<WindowlessGLContext> gone;
  {
    Attachments& all = attachments();
    std::lock_guard lock(all.mutex);
    auto it = std::find_if(all.byWindow.begin(), all.byWindow.end(), [&](const auto& a) { return a.first == window; });
    if (it == all.byWindow.end()) return;
    gone = std::move(it->second);
    all.byWindow.erase(it);
  }
  if (windowlessCurrent == window) windowlessCurrent = nullptr;
  gone.reset();  // releases itself where it is current
}

WindowlessGLContext* windowlessContextOf(GLFWwindow* window) {
  Attachments& all = attachments();
  std::lock_guard lock(all.mutex);
  for (const auto& [w, context] : all.byWindow) {
    if (w == window) return context.get();
  }
  return nullptr;
}

bool glDebugAvailable() {
  thread_local GLFWwindow* cachedContext = nullptr;
  thread_local bool cachedAnswer = false;
  GLFWwindow* current = currentGLContext();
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
