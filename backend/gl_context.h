#pragma once
// The OpenGL context an object's names belong to, and the queries of what
// the current context offers. epoxy aborts the process on a GL call without
// a current context, and Python may drop objects after their window is gone,
// so every GL-owning object remembers the context current at its creation
// and deletes its names only while that context is current again (otherwise
// the names died with their context, or are left to it).
//
// A context is named by its GLFW window: GLFW's own context, or, on GLFW's
// null platform, the windowless context attached to a window that has no
// client API (WindowlessGLContext). The functions below treat both alike.

#include <memory>

#include <GLFW/glfw3.h>

namespace HX::Backend {

class WindowlessGLContext;

// The window whose context is current on this thread, or null.
GLFWwindow* currentGLContext();
// Makes the context of `window` current on this thread, whichever kind it
// is; null releases the current one. False when it could not be made current.
bool makeContextCurrent(GLFWwindow* window);
// Gives `window` (made with GLFW_NO_API) `context` as its context; the
// attachment owns it until detachWindowlessContext. Not thread-safe: windows
// are made and destroyed on the thread that runs GLFW.
void attachWindowlessContext(GLFWwindow* window, std::unique_ptr<WindowlessGLContext> context);
// Destroys the windowless context of `window`, if it has one.
void detachWindowlessContext(GLFWwindow* window);
// The windowless context of `window`, or null for a window with a GLFW context.
WindowlessGLContext* windowlessContextOf(GLFWwindow* window);

class GLContextOwner {
 public:
  GLContextOwner() : context_(currentGLContext()) {}
  // True when the creating context is current on this thread.
  bool isCurrent() const { return context_ != nullptr && currentGLContext() == context_; }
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
