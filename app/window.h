#pragma once
// The application's one GLFW window and its OpenGL 4.1 core context.
// Construction initialises GLFW, loads the gamepad mapping database from the
// assets root (GLFW's built-in table serves when the file is absent), creates
// the window hidden at 1920 x 1080 titled "Halvex", makes its context current
// on the constructing thread with vertical sync on and checks the OpenGL
// entry points (epoxy resolves them lazily; the check is that a 4.1 context
// is current). Failures print one line and leave `glfwWindow` null; nothing
// throws.
//
// Without a display (no DISPLAY or WAYLAND_DISPLAY, or one that cannot be
// opened) GLFW runs on its null platform and the context is a windowless EGL
// one (backend/glfw_platform.h): everything renders offscreen as with a
// hidden window, but the window cannot be shown, so `init` refuses a
// non-headless start there, and no input events arrive. A GLFW error callback is installed before glfwInit: every error
// GLFW reports (no display, no OpenGL 4.1 context, a refused size) is
// printed on the error stream as "GLFW error <code>: <description>", and
// the one that made a creation fail is kept for the App's failure message.
//
// Sizes: `width`/`height` are the requested size in pixels, `windowWidth`/
// `windowHeight` what GLFW reports in screen coordinates. The destructor
// leaves the GLFW window alone: `destroy` (called by the App when its main
// loop ends) closes it, terminates GLFW and nulls the handle, so nothing
// reaches a terminated GLFW afterwards.

#include <string>

struct GLFWwindow;

namespace HX {

class Window {
 public:
  Window();
  ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void initGlfw();
  // "Failed to initialize OpenGL through libepoxy: ..." on the standard output when no OpenGL 4.1
  // context is current after creation.
  void initGlad();
  // Sizes the window, shows it (hides it when headless), reads its size back
  // and sets the viewport. False, changing nothing, without a GLFW window or
  // when a window is asked to show without a window system, whether or not
  // the windowless context could be made (the reason, noDisplayError(),
  // printed on the error stream, is then lastGlfwError()).
  bool init(int width, int height, bool headless);
  // Stores the flag; sets the swap interval when the window has a GLFW
  // context (a windowless one presents nothing, so it has none to set).
  void setVSync(bool enabled);
  // Makes the window's context current on the calling thread.
  void makeCurrent();
  // Presents the frame; nothing for a windowless window.
  void swapBuffers();
  // Whether the context is a windowless one (GLFW's null platform).
  bool isWindowless() const { return windowless_; }
  // Whether construction failed because, with no window system, the
  // windowless context could not be made: its one line (lastGlfwError()) was
  // printed on the error stream, and no "Failed to create GLFW window" follows.
  bool windowlessContextFailed() const { return windowlessContextFailed_; }
  // What a window asked for without a window system is refused with: "No
  // display to show a window on (<why there is none>); headless=True renders
  // offscreen without one".
  std::string noDisplayError() const;
  // Destroys the window with its context, glfwTerminate, and the handle
  // becomes null. Nothing without a GLFW window.
  void destroy();

  // Why the last window creation failed: GLFW's first error in it ("GLFW error
  // <code>: <description>"); else GLFW's last error, or "" when it had none.
  static std::string lastGlfwError();
  // GL_MAX_TEXTURE_SIZE of the window's context (the largest framebuffer the
  // App can make); 0 without a window.
  int maxFramebufferSize() const;

  int width = 1920;
  int height = 1080;
  int windowWidth = 1920;
  int windowHeight = 1080;
  GLFWwindow* glfwWindow = nullptr;  // not owned: see destroy()
  bool vsync = true;

 private:
  bool windowless_ = false;
  bool windowlessContextFailed_ = false;
  std::string noDisplayReason_;
};

}  // namespace HX
