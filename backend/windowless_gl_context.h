#pragma once
// An OpenGL 4.1 core context that needs no window system: EGL on its device
// platform (NVIDIA's headless path; Mesa lists its devices there too, a
// software one on a machine without a GPU), or Mesa's surfaceless platform
// where there is no device platform, made current with a pbuffer as its
// default framebuffer. HALVEX_EGL_DEVICE chooses the device or forces the
// surfaceless platform (egl_device_choice.h); the first context of the
// process prints one line on the standard output naming the platform, the
// device and GL_RENDERER. It stands in for the
// context of a GLFW window on GLFW's null platform, which has no context of
// its own that libepoxy can dispatch to (an OSMesa context is neither GLX nor
// EGL to it). Everything the engine draws goes to its own framebuffers; the
// pbuffer only keeps framebuffer 0 complete, so that the blits, clears and UI
// draws aimed at "the window" stay valid GL.
//
// libEGL is loaded at run time (by libepoxy): a machine without it, or
// without Mesa's EGL driver, gets the constructor's error naming the missing
// piece instead of an abort. The EGL display is shared by every context of
// the process and terminated with the last one. Not thread-safe per object;
// each context is current on at most one thread, as EGL demands.

#include <memory>
#include <string>

namespace HX::Backend {

class WindowlessGLContext {
 public:
  // Creates the context with a width x height pbuffer (pixels, at least 1)
  // and leaves it not current. Throws std::runtime_error whose message names
  // what is missing: libEGL.so.1 (Debian's libegl1), Mesa's surfaceless
  // platform (libegl-mesa0) where no device renders, a driver
  // (libgl1-mesa-dri) or a 4.1 core context; or why HALVEX_EGL_DEVICE's
  // value names no usable device.
  WindowlessGLContext(int width, int height);
  ~WindowlessGLContext();
  WindowlessGLContext(const WindowlessGLContext&) = delete;
  WindowlessGLContext& operator=(const WindowlessGLContext&) = delete;

  // Makes the context current on the calling thread; false (with EGL's error
  // on the error stream) when EGL refuses, for example because it is current
  // on another thread.
  bool makeCurrent();
  // Releases whatever EGL context is current on the calling thread.
  static void releaseCurrent();
  // Replaces the pbuffer with one of the given size (the size framebuffer 0
  // then has); keeps the old one when EGL refuses the new one.
  void resizeSurface(int width, int height);
  // The platform and device the context renders on: "the EGL device
  // platform, device 0 of 1 (software, EGL_MESA_device_software)" or
  // "Mesa's EGL surfaceless platform (<why>)".
  const std::string& description() const;

 private:
  struct Handles;
  std::unique_ptr<Handles> egl_;
};

}  // namespace HX::Backend
