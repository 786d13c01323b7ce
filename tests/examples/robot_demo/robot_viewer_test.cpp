// The interactive robot viewer (hx_robot_demo --window) on the test's X
// server: the shipped quadruped simulated in a shown window with the EDITOR
// layout for 120 frames, a real Shift+click (XTest) on the robot in the
// viewport picks one of its links and a screenshot shows it there; and the
// program itself runs until its window is closed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GLFW/glfw3.h>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>
#include <imgui.h>

#include "examples/robot_demo/robot_viewer_app.h"
#include "gl_test_context.h"
#include "scene/prim.h"
#include "test_support.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using HX::Examples::RobotViewerApp;

class RobotViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(HX::Test::ensureDisplay(&error)) << error;
    HX::Test::GLTestWindow first;
    HX::Test::pinGlLibraries();
  }
};

// Renders frames until `done` holds (each frame polls the window's events);
// false after five seconds.
bool framesUntil(RobotViewerApp& app, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    app.renderFrameOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Window coordinates of world point `p` in the EDITOR viewport's image.
glm::vec2 inViewport(RobotViewerApp& app, const glm::vec3& p) {
  const glm::vec4 clip = app.getProjectionMatrix() * app.getViewMatrix() * glm::vec4(p, 1.0f);
  const glm::vec2 ndc(clip.x / clip.w, clip.y / clip.w);
  const HX::ViewportPanelState& view = app.getViewportPanelState();
  return {view.imageMin[0] + 0.5f * (ndc.x + 1.0f) * view.imageSize[0],
          view.imageMin[1] + 0.5f * (1.0f - ndc.y) * view.imageSize[1]};
}

TEST_F(RobotViewer, RunsPicksALinkWithShiftClickShowsTheRobotAndCloses) {
  RobotViewerApp app({HX::Examples::defaultRobotPath()});
  app.open();
  ImGui::GetIO().IniFilename = nullptr;
  GLFWwindow* window = app.getWindow().glfwWindow;
  ASSERT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_TRUE);
  ASSERT_EQ(app.getUILayoutMode(), HX::UILayoutMode::EDITOR);

  app.setup();
  for (int i = 0; i < 120; ++i) app.renderFrameOnce();
  ASSERT_FALSE(app.shouldClose());
  const HX::ViewportPanelState& view = app.getViewportPanelState();
  ASSERT_GT(view.imageSize[0], 100.0f) << "the viewport shows no image";

  // The base link's prim, where the simulation has put it.
  std::vector<HX::Scene::Prim*> bodies = app.robot().visual().renderPrims();
  ASSERT_FALSE(bodies.empty());
  const glm::vec3 base(bodies.front()->computeWorldMatrix()[3]);
  EXPECT_GT(base.z, 0.0f) << "the robot fell through the ground";
  const glm::vec2 at = inViewport(app, base);
  ASSERT_GT(at.x, view.imageMin[0]);
  ASSERT_LT(at.x, view.imageMin[0] + view.imageSize[0]);
  ASSERT_GT(at.y, view.imageMin[1]);
  ASSERT_LT(at.y, view.imageMin[1] + view.imageSize[1]);

  // The test's X server: a screenshot, then a Shift+click on the base.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor));
  // A screenshot of the window from the X server (what the screen shows,
  // panels included): around the robot the viewport shows more colours than
  // the ground and sky alone (a 41 x 41 block, the robot's body in its
  // middle).
  int wx = 0, wy = 0;
  glfwGetWindowPos(window, &wx, &wy);
  const int size = 41;
  XImage* shot = XGetImage(display, DefaultRootWindow(display), wx + static_cast<int>(at.x) - size / 2,
                           wy + static_cast<int>(at.y) - size / 2, size, size, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  std::vector<unsigned long> colours;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) colours.push_back(XGetPixel(shot, x, y) & 0xf0f0f0);
  XDestroyImage(shot);
  std::sort(colours.begin(), colours.end());
  const size_t distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
  EXPECT_GE(distinct, 6u) << "the viewport around the robot is nearly uniform on screen";
  // Beside the viewport the editor's panels are drawn: the image does not
  // fill the window.
  EXPECT_GT(view.imageMin[0] + view.imageMin[1], 0.0f) << "the viewport fills the window: no panels";

  // Shift+click on the base.
  XTestFakeMotionEvent(display, -1, wx + static_cast<int>(at.x), wy + static_cast<int>(at.y), CurrentTime);
  XFlush(display);
  ASSERT_TRUE(framesUntil(app, [&] {
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    return std::abs(x - at.x) < 1.5 && std::abs(y - at.y) < 1.5;
  })) << "the pointer never reached the robot";
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XFlush(display);
  ASSERT_TRUE(framesUntil(app, [&] { return glfwGetKey(window, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS; }));
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  ASSERT_TRUE(framesUntil(app, [&] { return glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS; }));
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XFlush(display);
  EXPECT_TRUE(framesUntil(app, [&] { return app.hasSelection(); })) << "the Shift+click picked nothing";
  XCloseDisplay(display);
  if (app.hasSelection()) {
    const HX::Scene::Prim* picked = app.getSelection().prim;
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->getPath().rfind("/robot/", 0), 0u) << picked->getPath();
  }

}

// The program itself: `hx_robot_demo --window` shows its window, keeps
// running, and exits with status 0 when the window manager's close request
// (WM_DELETE_WINDOW, what a click on the title bar's close button sends)
// arrives.
TEST(RobotViewerProgram, RunsUntilItsWindowIsClosed) {
  std::string error;
  ASSERT_TRUE(HX::Test::ensureDisplay(&error)) << error;  // a display for the child
  // The child runs in a folder of its own (its editor layout file lands
  // there), with the checkout's assets.
  HX::Test::TempDir folder;
  const std::string assets = std::filesystem::absolute("assets").string();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (chdir(folder.path().c_str()) != 0 || setenv("HALVEX_ASSETS_ROOT", assets.c_str(), 1) != 0) _exit(126);
    execl(HX_ROBOT_DEMO_BINARY, HX_ROBOT_DEMO_BINARY, "--window", static_cast<char*>(nullptr));
    _exit(127);
  }
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  // The child's top-level window, found by the pid GLFW sets on it.
  auto childWindow = [&]() -> Window {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success &&
          data != nullptr && items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(child))
        found = children[i];
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  };
  int status = 0;
  Window shown = 0;
  for (int i = 0; i < 1200 && shown == 0; ++i) {  // up to two minutes on a loaded machine
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "hx_robot_demo --window ended before showing a window";
    XWindowAttributes attributes{};
    const Window w = childWindow();
    if (w != 0 && XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable) shown = w;
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(shown, 0u) << "no window of hx_robot_demo --window appeared";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "hx_robot_demo --window ended on its own";

  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = shown;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, shown, False, NoEventMask, &close);
  XFlush(display);
  XCloseDisplay(display);
  pid_t ended = 0;
  for (int i = 0; i < 600 && ended == 0; ++i) {
    ended = waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ended == 0) kill(child, SIGKILL), waitpid(child, &status, 0);
  ASSERT_EQ(ended, child) << "the program did not end within a minute of the close request";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
