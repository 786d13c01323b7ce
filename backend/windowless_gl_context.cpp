#include "backend/windowless_gl_context.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <epoxy/egl.h>

namespace HX::Backend {

namespace {

std::string eglErrorText() {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string("EGL error ") + code;
}

bool hasExtension(const char* list, std::string_view name) {
  if (!list) return false;
  for (std::string_view rest(list); !rest.empty();) {
    const size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

[[noreturn]] void refuse(const std::string& why) {
  throw std::runtime_error("Cannot create a windowless OpenGL context: " + why);
}

// The surfaceless display of the process, initialised by the first context
// and terminated when the last one goes (eglTerminate would take every
// context of the display with it).
std::mutex displayMutex;
EGLDisplay sharedDisplay = EGL_NO_DISPLAY;
int displayUsers = 0;

EGLDisplay acquireDisplay() {
  std::lock_guard lock(displayMutex);
  if (displayUsers > 0) {
    ++displayUsers;
    return sharedDisplay;
  }
  // libepoxy aborts the process when a call finds no libEGL.so.1, so its
  // presence is checked first; the handle stays open for epoxy's lifetime.
  if (!dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
    refuse("libEGL.so.1 is missing (Debian package libegl1, with Mesa's EGL driver libegl-mesa0)");
  }
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!hasExtension(clientExtensions, "EGL_EXT_platform_base") ||
      !hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    refuse("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless: Mesa's EGL driver, Debian package "
           "libegl-mesa0)");
  }
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0;
  EGLint minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    refuse("eglInitialize failed on Mesa's surfaceless platform (" + eglErrorText() +
           "; its software driver is Debian's libgl1-mesa-dri)");
  }
  sharedDisplay = display;
  displayUsers = 1;
  return display;
}

void releaseDisplay() {
  std::lock_guard lock(displayMutex);
  if (--displayUsers == 0) {
    eglTerminate(sharedDisplay);
    sharedDisplay = EGL_NO_DISPLAY;
  }
}

}  // namespace

struct WindowlessGLContext::Handles {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
};

namespace {

EGLSurface makePbuffer(EGLDisplay display, EGLConfig config, int width, int height) {
  const EGLint attributes[] = {EGL_WIDTH, width > 0 ? width : 1, EGL_HEIGHT, height > 0 ? height : 1, EGL_NONE};
  return eglCreatePbufferSurface(display, config, attributes);
}

}  // namespace

WindowlessGLContext::WindowlessGLContext(int width, int height) : egl_(std::make_unique<Handles>()) {
  egl_->display = acquireDisplay();
  // Whatever fails below gives the display back before the error leaves.
  struct Undo {
    Handles* egl;
    bool armed = true;
    ~Undo() {
      if (!armed) return;
      if (egl->surface != EGL_NO_SURFACE) eglDestroySurface(egl->display, egl->surface);
      releaseDisplay();
    }
  } undo{egl_.get()};

  // The same attachments a GLFW window gets: 8-bit RGBA, 24-bit depth, 8-bit stencil.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                     EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                     EGL_DEPTH_SIZE,   24,              EGL_STENCIL_SIZE,    8,
                                     EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(egl_->display, configAttributes, &egl_->config, 1, &count) || count < 1) {
    refuse("EGL offers no desktop OpenGL pbuffer configuration with RGBA8, depth 24 and stencil 8 (" +
           eglErrorText() + ")");
  }
  egl_->surface = makePbuffer(egl_->display, egl_->config, width, height);
  if (egl_->surface == EGL_NO_SURFACE) refuse("eglCreatePbufferSurface failed (" + eglErrorText() + ")");
  if (!eglBindAPI(EGL_OPENGL_API)) refuse("EGL does not offer desktop OpenGL (" + eglErrorText() + ")");
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,       4,
                                      EGL_CONTEXT_MINOR_VERSION,       1,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  egl_->context = eglCreateContext(egl_->display, egl_->config, EGL_NO_CONTEXT, contextAttributes);
  if (egl_->context == EGL_NO_CONTEXT) {
    refuse("the driver refused an OpenGL 4.1 core context (" + eglErrorText() + ")");
  }
  undo.armed = false;
}

WindowlessGLContext::~WindowlessGLContext() {
  if (eglGetCurrentContext() == egl_->context) releaseCurrent();
  eglDestroyContext(egl_->display, egl_->context);
  eglDestroySurface(egl_->display, egl_->surface);
  releaseDisplay();
}

bool WindowlessGLContext::makeCurrent() {
  if (eglMakeCurrent(egl_->display, egl_->surface, egl_->surface, egl_->context)) return true;
  std::cerr << "eglMakeCurrent failed: " << eglErrorText() << std::endl;
  return false;
}

void WindowlessGLContext::releaseCurrent() {
  EGLDisplay display = eglGetCurrentDisplay();
  if (display != EGL_NO_DISPLAY) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void WindowlessGLContext::resizeSurface(int width, int height) {
  EGLSurface resized = makePbuffer(egl_->display, egl_->config, width, height);
  if (resized == EGL_NO_SURFACE) {
    std::cerr << "eglCreatePbufferSurface failed: " << eglErrorText() << std::endl;
    return;
  }
  if (eglGetCurrentContext() == egl_->context) eglMakeCurrent(egl_->display, resized, resized, egl_->context);
  eglDestroySurface(egl_->display, egl_->surface);
  egl_->surface = resized;
}

}  // namespace HX::Backend
