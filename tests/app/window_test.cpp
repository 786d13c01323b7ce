#include "app/window.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "backend/gl_context.h"
#include "gl_test_context.h"
#include "test_support.h"

namespace {

using HX::Window;
using HX::Test::StreamCapture;
using HX::Test::TempDir;

// An assets root with an optional gamepad database.
class AssetsRoot {
 public:
  explicit AssetsRoot(const std::optional<std::string>& gamepadDb) {
    if (gamepadDb) {
      std::filesystem::create_directories(dir_.path() / "gamepad");
      std::ofstream(dir_.path() / "gamepad" / "gamecontrollerdb.txt") << *gamepadDb;
    }
    setenv("HALVEX_ASSETS_ROOT", dir_.path().c_str(), 1);
  }
  ~AssetsRoot() { unsetenv("HALVEX_ASSETS_ROOT"); }

 private:
  TempDir dir_;
};

// These cases check the window-system window: shown, hidden, its GLFW context.
void requireDisplay() {
  std::string error;
  if (!HX::Test::ensureDisplay(&error)) GTEST_FAIL() << error;
}

struct GamepadCase {
  std::string name;
  std::optional<std::string> database;
};

class WindowStartUp : public ::testing::TestWithParam<GamepadCase> {};

// Every database GLFW can be handed leaves start-up silent: a missing file,
// an empty one, malformed lines (skipped by GLFW) and a valid mapping.
TEST_P(WindowStartUp, HiddenCoreWindowTitledHalvexWithVSync) {
  ASSERT_NO_FATAL_FAILURE(requireDisplay());
  AssetsRoot root(GetParam().database);
  StreamCapture out(std::cout), err(std::cerr);
  Window window;
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
  ASSERT_NE(window.glfwWindow, nullptr);
  EXPECT_EQ(glfwGetCurrentContext(), window.glfwWindow);
  EXPECT_STREQ(glfwGetWindowTitle(window.glfwWindow), "Halvex");
  EXPECT_EQ(glfwGetWindowAttrib(window.glfwWindow, GLFW_VISIBLE), GLFW_FALSE);
  EXPECT_EQ(glfwGetWindowAttrib(window.glfwWindow, GLFW_OPENGL_PROFILE), GLFW_OPENGL_CORE_PROFILE);
  EXPECT_EQ(glfwGetWindowAttrib(window.glfwWindow, GLFW_OPENGL_FORWARD_COMPAT), GLFW_FALSE);
  EXPECT_GE(epoxy_gl_version(), 41);
  EXPECT_EQ(window.width, 1920);
  EXPECT_EQ(window.height, 1080);
  EXPECT_TRUE(window.vsync);
  window.destroy();
}

INSTANTIATE_TEST_SUITE_P(
    GamepadDatabase, WindowStartUp,
    ::testing::Values(GamepadCase{"Missing", std::nullopt}, GamepadCase{"Empty", std::string()},
                      GamepadCase{"Malformed", std::string("not a mapping\n03000000,,\n#comment\n,,,,\n")},
                      GamepadCase{"Valid", std::string("03000000de280000ff11000001000000,Steam Virtual Gamepad,"
                                                       "a:b0,b:b1,x:b2,y:b3,platform:Linux,\n")}),
    [](const auto& info) { return info.param.name; });

TEST(Window, InitSizesShowsOrHidesAndSetsTheViewport) {
  ASSERT_NO_FATAL_FAILURE(requireDisplay());
  AssetsRoot root(std::nullopt);
  Window window;
  ASSERT_NE(window.glfwWindow, nullptr);
  window.init(320, 240, true);
  EXPECT_EQ(glfwGetWindowAttrib(window.glfwWindow, GLFW_VISIBLE), GLFW_FALSE);
  EXPECT_EQ(window.width, 320);
  EXPECT_EQ(window.height, 240);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 320);
  EXPECT_EQ(viewport[3], 240);
  window.init(320, 240, false);
  EXPECT_EQ(glfwGetWindowAttrib(window.glfwWindow, GLFW_VISIBLE), GLFW_TRUE);
  EXPECT_EQ(window.windowWidth, 320);
  EXPECT_EQ(window.windowHeight, 240);
  window.destroy();
}

// After destroy the handle is null, so nothing reaches the terminated GLFW.
TEST(Window, DestroyNullsTheHandleAndLaterCallsOnlyStore) {
  ASSERT_NO_FATAL_FAILURE(requireDisplay());
  AssetsRoot root(std::nullopt);
  Window window;
  window.destroy();
  EXPECT_EQ(window.glfwWindow, nullptr);
  window.destroy();
  window.setVSync(false);
  EXPECT_FALSE(window.vsync);
  window.init(10, 10, false);
  EXPECT_EQ(window.width, 1920);
}

// Without a display GLFW runs on its null platform and the window's context
// is a windowless one: current, 4.1 core, framebuffer 0 the size init gives;
// start-up prints only the line naming the EGL platform and device that
// render, and only showing the window is refused.
TEST(Window, WithoutADisplayRendersWindowlessAndRefusesToShow) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  AssetsRoot root(std::nullopt);
  StreamCapture out(std::cout), err(std::cerr);
  Window window;
  if (window.glfwWindow && !window.isWindowless()) GTEST_SKIP() << "GLFW already runs on a display in this process";
  ASSERT_NE(window.glfwWindow, nullptr) << err.text();
  EXPECT_TRUE(window.isWindowless());
  EXPECT_EQ(HX::Backend::currentGLContext(), window.glfwWindow);
  EXPECT_GE(epoxy_gl_version(), 41);
  EXPECT_TRUE(window.vsync);

  EXPECT_TRUE(window.init(200, 100, true));
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 200);
  EXPECT_EQ(viewport[3], 100);
  // Framebuffer 0 is complete and has the window's size: a clear reads back
  // in its far corner.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char corner[4] = {};
  glReadPixels(199, 99, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
  EXPECT_EQ(corner[1], 255);
  window.swapBuffers();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::string said = out.text();
  EXPECT_EQ(said.rfind("Windowless OpenGL on the EGL device platform, device 0 of 1 (software, "
                       "EGL_MESA_device_software), renderer llvmpipe",
                       0),
            0u)
      << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_EQ(err.text(), "");

  EXPECT_FALSE(window.init(320, 240, false));
  const std::string refusal =
      "No display to show a window on (DISPLAY is not set); headless=True renders offscreen without one";
  EXPECT_EQ(err.text(), refusal + "\n");
  EXPECT_EQ(Window::lastGlfwError(), refusal);
  EXPECT_EQ(window.width, 200);
  EXPECT_EQ(glfwGetWindowAttrib(window.glfwWindow, GLFW_VISIBLE), GLFW_FALSE);
  window.destroy();
  EXPECT_EQ(HX::Backend::currentGLContext(), nullptr);
}

}  // namespace
