#pragma once
// An OpenGL 4.1 core context that needs no window system: Mesa's EGL on its
// surfaceless platform (llvmpipe here, a render node where one exists), made
// current with a pbuffer as its default framebuffer. It stands in for the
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

namespace HX::Backend {

class WindowlessGLContext {
 public:
  // Creates the context with a width x height pbuffer (pixels, at least 1)
  // and leaves it not current. Throws std::runtime_error whose message names
  // what is missing: libEGL.so.1 (Debian's libegl1), Mesa's surfaceless
  // platform (libegl-mesa0), a driver (libgl1-mesa-dri) or a 4.1 core context.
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

 private:
  struct Handles;
  std::unique_ptr<Handles> egl_;
};

}  // namespace HX::Backend
