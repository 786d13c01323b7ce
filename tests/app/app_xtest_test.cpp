// Real X events, sent with the XTest extension to a shown App window on the
// test's X server, drive the viewer camera: the whole road from the server
// through GLFW and the UI backend's chained callbacks to the camera.

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using HX::App;
using HX::Test::AppTest;
using HX::Test::FakeClock;

class XApp : public App {
 public:
  using App::inputState;
  void fixedUpdate(double /*stepInterval*/) override { ++steps; }
  int steps = 0;
};

// A shown 320 x 240 App on the fake clock, reading GLFW's keys.
void initializeShown(XApp& app) {
  app.setSystemHooks({FakeClock::read, FakeClock::sleep, glfwGetKey});
  app.initialize(320, 240, false, HX::UpAxis::Y, HX::Backend::BackendType::OPENGL, HX::Scene::BackendType::NATIVE,
                 /*headless=*/false);
  ImGui::GetIO().IniFilename = nullptr;
  HX::Test::pinGlLibraries();
}

// XTest needs a real X server: DISPLAY, or a private Xvfb.
class XTestAppTest : public AppTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(HX::Test::ensureDisplay(&error)) << error;
    AppTest::SetUp();
  }
};

// Polls window events until `done` holds; false after two seconds.
bool pollUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    App::GLFWCallbackWrapper::pollEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(XTestAppTest, XTestDragAndKeyMoveTheViewerCamera) {
  XApp app;
  initializeShown(app);
  ASSERT_TRUE(app.isInitialized());
  GLFWwindow* window = app.getWindow().glfwWindow;
  ASSERT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_TRUE);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor));
  int wx = 0, wy = 0;
  glfwGetWindowPos(window, &wx, &wy);
  auto moveTo = [&](int x, int y) {
    XTestFakeMotionEvent(display, -1, wx + x, wy + y, CurrentTime);
    XFlush(display);
  };
  auto cursorAt = [&](double x, double y) {
    return app.inputState->cursor[0] == x && app.inputState->cursor[1] == y;
  };

  app.renderFrameOnce();
  moveTo(100, 100);
  ASSERT_TRUE(pollUntil([&] { return cursorAt(100, 100); })) << "the cursor never reached the window";

  HX::Camera& camera = app.getCamera();
  const float azimuth = camera.orbitAzimuthAngle;
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  ASSERT_TRUE(pollUntil([&] { return app.inputState->leftDown; }));
  moveTo(110, 100);
  ASSERT_TRUE(pollUntil([&] { return cursorAt(110, 100); }));
  FakeClock::now += 0.1;
  app.renderFrameOnce();
  EXPECT_NEAR(camera.orbitAzimuthAngle - azimuth, 1.0f, 1e-3f);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  ASSERT_TRUE(pollUntil([&] { return !app.inputState->leftDown; }));

  const glm::vec3 eye = camera.cameraPos;
  const glm::vec3 target = camera.targetPos;
  const glm::vec3 up = camera.cameraUpDir;
  const KeyCode w = XKeysymToKeycode(display, XK_w);
  XTestFakeKeyEvent(display, w, True, CurrentTime);
  XFlush(display);
  ASSERT_TRUE(pollUntil([&] { return glfwGetKey(window, GLFW_KEY_W) == GLFW_PRESS; }));
  FakeClock::now += 0.1;
  app.renderFrameOnce();
  XTestFakeKeyEvent(display, w, False, CurrentTime);
  XFlush(display);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(camera.cameraPos[i], eye[i] + 1.5f * up[i], 1e-4f) << i;
    EXPECT_NEAR(camera.targetPos[i], target[i] + 1.5f * up[i], 1e-4f) << i;
  }
  XCloseDisplay(display);
}

// A connection to the test's X server with the pointer in the middle of the
// App's window (keys go to the window under the pointer: no window manager)
// and one frame rendered; null when the pointer never arrived.
Display* pointerInWindow(XApp& app) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  int wx = 0, wy = 0;
  glfwGetWindowPos(app.getWindow().glfwWindow, &wx, &wy);
  XTestFakeMotionEvent(display, -1, wx + 160, wy + 120, CurrentTime);
  XFlush(display);
  if (!pollUntil([&] { return app.inputState->cursor[0] == 160.0; })) {
    XCloseDisplay(display);
    return nullptr;
  }
  app.renderFrameOnce();
  return display;
}

// A key tapped between two frames (pressed and released before the next
// frame reads the keyboard, as at a few frames per second) acts once; two
// taps between frames act twice, in order.
TEST_F(XTestAppTest, XTestTapsBetweenFramesActOncePerTap) {
  XApp app;
  initializeShown(app);
  ASSERT_TRUE(app.isInitialized());
  GLFWwindow* window = app.getWindow().glfwWindow;
  Display* display = pointerInWindow(app);
  ASSERT_NE(display, nullptr);

  const KeyCode h = XKeysymToKeycode(display, XK_h);
  const auto tapsThenFrame = [&](int taps) {
    for (int i = 0; i < taps; ++i) {
      // GLFW takes a release followed by a press within 20 ms for the
      // server's key repeat; a person's taps are further apart.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
      XTestFakeKeyEvent(display, h, True, CurrentTime);
      XTestFakeKeyEvent(display, h, False, CurrentTime);
      XFlush(display);
    }
    // Both events of every tap have arrived: the key is up again.
    const bool arrived = pollUntil([&] {
      return app.inputState->keyPressCount == taps && glfwGetKey(window, GLFW_KEY_H) == GLFW_RELEASE;
    });
    EXPECT_TRUE(arrived) << "the taps never reached the window";
    FakeClock::now += 0.25;  // 4 frames per second
    app.renderFrameOnce();
  };
  tapsThenFrame(1);
  EXPECT_TRUE(app.isUIHidden());
  app.renderFrameOnce();
  EXPECT_TRUE(app.isUIHidden()) << "a tap acts once, not on every frame";
  tapsThenFrame(2);
  EXPECT_TRUE(app.isUIHidden()) << "two taps toggle twice";
  tapsThenFrame(1);
  EXPECT_FALSE(app.isUIHidden());
  XCloseDisplay(display);
}

// The simulation keys tapped between two frames act once per tap as well:
// Enter pauses, each Space tap then steps once, Backspace resets.
TEST_F(XTestAppTest, XTestSimulationKeyTapsBetweenFramesActOncePerTap) {
  XApp app;
  initializeShown(app);
  ASSERT_TRUE(app.isInitialized());
  int resets = 0;
  app.setSimulationHotkeysEnabled(true);
  app.setSimulationResetHandler([&] { ++resets; });
  app.setFixedUpdateHz(10.0);
  GLFWwindow* window = app.getWindow().glfwWindow;
  Display* display = pointerInWindow(app);
  ASSERT_NE(display, nullptr);

  const auto tapThenFrame = [&](KeySym sym, int glfwKey) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), False, CurrentTime);
    XFlush(display);
    const bool arrived = pollUntil([&] {
      return app.inputState->simulationKeyPressCount == 1 && glfwGetKey(window, glfwKey) == GLFW_RELEASE;
    });
    EXPECT_TRUE(arrived) << "the tap never reached the window";
    FakeClock::now += 0.1;  // one step at 10 Hz while running
    app.renderFrameOnce();
  };
  tapThenFrame(XK_Return, GLFW_KEY_ENTER);
  EXPECT_TRUE(app.isSimulationPaused());
  const int paused = app.steps;
  for (int i = 1; i <= 2; ++i) {
    tapThenFrame(XK_space, GLFW_KEY_SPACE);
    EXPECT_EQ(app.steps, paused + i) << "Space tap " << i;
  }
  tapThenFrame(XK_BackSpace, GLFW_KEY_BACKSPACE);
  EXPECT_EQ(resets, 1);
  FakeClock::now += 0.1;
  app.renderFrameOnce();
  EXPECT_EQ(app.steps, paused + 2) << "a tap acts once, not on every frame";
  EXPECT_EQ(resets, 1);
  XCloseDisplay(display);
}

}  // namespace
