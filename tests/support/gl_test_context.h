#pragma once
// An OpenGL 4.1 core context for tests and benchmarks on machines without a
// display: GLFW is initialised on DISPLAY when one works, otherwise a private
// Xvfb is started with -displayfd (it picks a free display number itself, so
// parallel test processes never collide), DISPLAY is pointed at it and GLFW
// is tried again. The server is stopped when the process exits.

#include <memory>
#include <string>

struct GLFWwindow;

namespace HX::Test {

// Initialises GLFW once per process (starting Xvfb when needed); returns
// false with the reason in *error when no display can be had.
bool ensureGlfw(std::string* error);

// A hidden window with the engine's context hints, current on the creating
// thread until destroyed.
class GLTestWindow {
 public:
  // Throws std::runtime_error when GLFW or the window cannot be set up.
  explicit GLTestWindow(int width = 64, int height = 64);
  ~GLTestWindow();
  GLTestWindow(const GLTestWindow&) = delete;
  GLTestWindow& operator=(const GLTestWindow&) = delete;

  GLFWwindow* get() const { return window_; }
  // Destroys the window (and its context) early.
  void destroy();

 private:
  GLFWwindow* window_ = nullptr;
};

// Keeps the loaded GL libraries and DRI driver mapped until the process
// exits (glfwTerminate would unload them), so that sanitizer reports at exit
// can name their frames. Call once a context exists.
void pinGlLibraries();

// The last GLFW error message reported through the helper's error callback.
std::string lastGlfwError();

}  // namespace HX::Test
