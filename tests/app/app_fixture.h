#pragma once
// What every App test shares: a fake wall clock and keyboard for the App's
// seams, and a fixture that gives each test (each its own process) a display
// and an assets root of its own holding a copy of the shipped shaders and
// fonts.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.h"
#include "fake_app_seams.h"
#include "gl_test_context.h"
#include "test_support.h"

namespace HX::Test {


class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ensureGlfw(&error)) << error;
    stageAppAssets(dir_.path());
    FakeClock::now = 100.0;
    FakeKeys::down.clear();
  }
  void TearDown() override { unsetenv("HALVEX_ASSETS_ROOT"); }

  // 320 x 240 on the fake clock; keys from GLFW unless a test asks for the
  // fake keyboard.
  void initialize(App& app, UpAxis up = UpAxis::Y, bool hideUI = false, bool fakeKeys = false,
                  bool headless = true) {
    app.setSystemHooks({FakeClock::read, FakeClock::sleep, fakeKeys ? FakeKeys::get : glfwGetKey});
    app.initialize(320, 240, hideUI, up, Backend::BackendType::OPENGL, Scene::BackendType::NATIVE, headless);
    ImGui::GetIO().IniFilename = nullptr;
    pinGlLibraries();
  }

  // One frame 0.1 s after the last on the fake clock.
  static void frame(App& app) {
    FakeClock::now += 0.1;
    app.renderFrameOnce();
  }

  // The App's destructor terminates GLFW, which unloads the GL libraries
  // and the driver; kept mapped, sanitizer reports at exit can name
  // their frames.
  static void pinGlLibraries() { HX::Test::pinGlLibraries(); }

  TempDir dir_;
};

}  // namespace HX::Test

namespace HX::Test {

// Pointer events through the callbacks installed on the App's window (the
// UI backend's, which chain to the App's), as event polling would call them.
class WindowPointer {
 public:
  explicit WindowPointer(GLFWwindow* window) : window_(window) {
    cursor_ = glfwSetCursorPosCallback(window, nullptr);
    glfwSetCursorPosCallback(window, cursor_);
    button_ = glfwSetMouseButtonCallback(window, nullptr);
    glfwSetMouseButtonCallback(window, button_);
    scroll_ = glfwSetScrollCallback(window, nullptr);
    glfwSetScrollCallback(window, scroll_);
  }
  void move(double x, double y) { cursor_(window_, x, y); }
  void press(int button, int mods = 0) { button_(window_, button, GLFW_PRESS, mods); }
  void release(int button, int mods = 0) { button_(window_, button, GLFW_RELEASE, mods); }
  void scroll(double y) { scroll_(window_, 0.0, y); }

 private:
  GLFWwindow* window_;
  GLFWcursorposfun cursor_;
  GLFWmousebuttonfun button_;
  GLFWscrollfun scroll_;
};

}  // namespace HX::Test
