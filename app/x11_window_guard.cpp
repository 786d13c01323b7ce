#include "app/x11_window_guard.h"

#include <dlfcn.h>

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

// GLFW's native accessors, declared here: glfw3native.h wants the XRandR
// and GLX headers (and through them OpenGL's). Window and GLXWindow are XIDs.
extern "C" {
XID glfwGetX11Window(GLFWwindow* window);
XID glfwGetGLXWindow(GLFWwindow* window);
}

namespace HX::Detail {

namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

struct Watched {
  GLFWwindow* window = nullptr;  // null once unwatched
  XID xWindow = 0;
  XID glxWindow = 0;
};
Watched watched;
XErrorHandler previous = nullptr;
bool installed = false;

int onXError(Display* display, XErrorEvent* error) {
  const XID id = error->resourceid;
  if (id != 0 && (id == watched.xWindow || id == watched.glxWindow)) {
    if (watched.window) glfwSetWindowShouldClose(watched.window, GLFW_TRUE);
    return 0;
  }
  return previous ? previous(display, error) : 0;
}

// Xlib's XSetErrorHandler from the libX11 GLFW loaded; null when none is.
SetErrorHandler loadedSetErrorHandler() {
  void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return nullptr;
  auto set = reinterpret_cast<SetErrorHandler>(dlsym(library, "XSetErrorHandler"));
  dlclose(library);  // GLFW's own reference keeps it loaded
  return set;
}

}  // namespace

void watchX11WindowDestruction(GLFWwindow* window) {
  if (!window || glfwGetPlatform() != GLFW_PLATFORM_X11) return;
  if (!installed) {
    const SetErrorHandler set = loadedSetErrorHandler();
    if (!set) return;
    // The handler is process-wide and stays: GLFW swaps in its own around
    // some calls and then restores whatever was there, this one.
    previous = set(onXError);
    installed = true;
  }
  watched.window = window;
  watched.xWindow = glfwGetX11Window(window);
  watched.glxWindow =
      glfwGetWindowAttrib(window, GLFW_CONTEXT_CREATION_API) == GLFW_NATIVE_CONTEXT_API ? glfwGetGLXWindow(window) : 0;
}

void unwatchX11WindowDestruction(GLFWwindow* window) {
  if (watched.window == window) watched.window = nullptr;
}

}  // namespace HX::Detail
