#pragma once
// The OpenGL context an object's names belong to, and the queries of what
// the current context offers. epoxy aborts the process on a GL call without
// a current context, and Python may drop objects after their window is gone,
// so every GL-owning object remembers the GLFW context current at its
// creation and deletes its names only while that context is current again
// (otherwise the names died with their context, or are left to it).

#include <GLFW/glfw3.h>

namespace HX::Backend {

class GLContextOwner {
 public:
  GLContextOwner() : context_(glfwGetCurrentContext()) {}
  // True when the creating context is current on this thread.
  bool isCurrent() const { return context_ != nullptr && glfwGetCurrentContext() == context_; }
  GLFWwindow* context() const { return context_; }

 private:
  GLFWwindow* context_;
};

// Whether the current context has the debug entry points (glObjectLabel,
// glPushDebugGroup, glPopDebugGroup): OpenGL 4.3 or GL_KHR_debug. Cached per
// thread for the context current at the last query.
bool glDebugAvailable();

// The current context's aliased line-width range clamped into, lower bound
// first (a driver that answers nothing gives the range 1..1).
float clampLineWidth(float width);

}  // namespace HX::Backend
