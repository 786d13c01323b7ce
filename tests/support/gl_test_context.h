#pragma once
// An OpenGL 4.1 core context for tests and benchmarks on machines without a
// display. GLFW is initialised as the engine does it: on DISPLAY when one is
// set, otherwise on its null platform with windowless EGL contexts, so that
// rendering and read-back need no X server. What needs a real window (showing
// it, the window system's events, XTest input) asks for one with
// ensureDisplay: without a working DISPLAY a private Xvfb is started with
// -displayfd (it picks a free display number itself, so parallel test
// processes never collide) and DISPLAY is pointed at it; the server is
// stopped when the process exits. Setting HALVEX_TEST_WINDOW_SYSTEM=1 makes
// ensureGlfw ask for a display too, so that the same tests run both ways.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

struct GLFWwindow;

namespace HX::Test {

// Initialises GLFW once per process (windowless without a display); returns
// false with the reason in *error when that fails.
bool ensureGlfw(std::string* error);

// Initialises GLFW once per process on a window system, starting Xvfb when
// DISPLAY is missing or does not work; false with the reason in *error when
// no display can be had or GLFW already runs windowless.
bool ensureDisplay(std::string* error);

// Keeps every library loaded so far mapped until the process exits: among
// them the GL libraries, the DRI driver and the window system's, which GLFW
// loads and glfwTerminate unloads again, so that sanitizer reports at exit
// can name their frames and the built-in suppressions match them. Call it
// once a context (or the App's window) exists; GLTestWindow does.
void pinGlLibraries();

// A hidden window with the engine's context (a windowless one on GLFW's null
// platform), current on the creating thread until destroyed. Make it current
// again with HX::Backend::makeContextCurrent(get()).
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

// The last GLFW error message reported through the helper's error callback.
std::string lastGlfwError();

// Makes `root` an assets root holding copies of the shipped shaders and the
// two fonts an App needs, and points HALVEX_ASSETS_ROOT at it; the sources
// come from $HALVEX_SOURCE_DIR/assets (./assets without it).
inline void stageAppAssets(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  const fs::path assets = fs::path(src ? src : ".") / "assets";
  fs::copy(assets / "shaders", root / "shaders", fs::copy_options::recursive);
  for (const char* font : {"fonts/IconFont/fa-solid-900.ttf", "fonts/dejavu/DejaVuSans.ttf"}) {
    fs::create_directories((root / font).parent_path());
    fs::copy_file(assets / font, root / font);
  }
  setenv("HALVEX_ASSETS_ROOT", root.c_str(), 1);
}

}  // namespace HX::Test
