// The interactive robot viewer (hx_robot_demo --window) on the test's X
// server, driven with real X input (XTest): the shipped quadruped simulated
// in a shown window with the EDITOR layout, a Shift+click in the viewport
// picks one of its links and a screenshot shows it there; a Shift+drag pulls
// a link toward the cursor; Enter, Space and Backspace pause, step and reset
// the simulation; and the program itself runs until its window is closed,
// or destroyed by another client.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GLFW/glfw3.h>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "backend/graphics_device.h"
#include "examples/robot_demo/link_force_drag.h"
#include "examples/robot_demo/robot_viewer_app.h"
#include "foundation/bounds.h"
#include "gl_test_context.h"
#include "png_file.h"
#include "robot_fixtures.h"
#include "scene/prim.h"
#include "test_support.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// GLFW's native access (glfw3native.h wants the Xrandr headers).
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace {

using HX::Examples::RobotViewerApp;
using HX::Test::RobotFixtures::isFixtureRed;
using HX::Test::RobotFixtures::kCartPole;
using HX::Test::RobotFixtures::kWideBar;
using HX::Test::RobotFixtures::writeRobot;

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

// ---- Real input on a viewer whose simulation runs one step per frame ----

// The viewer's clock: every frame starts 1/60 s after the last, so each
// frame runs exactly one physics step while the simulation runs.
double gNow = 100.0;
double fakeNow() { return gNow; }
void fakeSleep(int /*milliseconds*/) {}

void frame(RobotViewerApp& app) {
  gNow += 1.0 / HX::Examples::RobotScene::kStepHz;
  app.renderFrameOnce();
}

void frames(RobotViewerApp& app, int n) {
  for (int i = 0; i < n; ++i) frame(app);
}

// Frames until `done` holds; false when the X events it waits for never
// arrive (a generous wall-clock guard, not a measurement).
bool steppedUntil(RobotViewerApp& app, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    frame(app);
  }
  return true;
}

// The test's X server driven through XTest, in the App window's coordinates;
// each action waits (rendering frames) until GLFW has seen it.
class XInput {
 public:
  explicit XInput(RobotViewerApp& app) : app_(app), window_(app.getWindow().glfwWindow) {
    display_ = XOpenDisplay(nullptr);
    glfwGetWindowPos(window_, &wx_, &wy_);
  }
  ~XInput() {
    if (display_) XCloseDisplay(display_);
  }
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  bool usable() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
  }
  bool moveTo(const glm::vec2& p) {
    XTestFakeMotionEvent(display_, -1, wx_ + static_cast<int>(std::lround(p.x)), wy_ + static_cast<int>(std::lround(p.y)),
                         CurrentTime);
    XFlush(display_);
    return steppedUntil(app_, [&] {
      double x = 0, y = 0;
      glfwGetCursorPos(window_, &x, &y);
      return std::abs(x - std::lround(p.x)) < 0.5 && std::abs(y - std::lround(p.y)) < 0.5;
    });
  }
  // Sent without waiting (a closing App polls no more events).
  void send(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XFlush(display_);
  }
  bool key(KeySym sym, int glfwKey, bool down) {
    send(sym, down);
    return steppedUntil(app_, [&] { return glfwGetKey(window_, glfwKey) == (down ? GLFW_PRESS : GLFW_RELEASE); });
  }
  // Down, one frame that reads it, up.
  bool tap(KeySym sym, int glfwKey) {
    if (!key(sym, glfwKey, true)) return false;
    frame(app_);
    return key(sym, glfwKey, false);
  }
  bool button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
    return steppedUntil(app_, [&] {
      return glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == (down ? GLFW_PRESS : GLFW_RELEASE);
    });
  }
  bool click(const glm::vec2& p) { return moveTo(p) && button(true) && button(false); }

 private:
  RobotViewerApp& app_;
  GLFWwindow* window_;
  Display* display_ = nullptr;
  int wx_ = 0, wy_ = 0;
};

// Viewers of their own: each App initialises GLFW itself (an earlier one
// terminated it when it ended).
class SteppedViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(HX::Test::ensureDisplay(&error)) << error;
  }
  // Shown, on the stepped clock, with the robot loaded.
  static void open(RobotViewerApp& app) {
    app.setSystemHooks({fakeNow, fakeSleep, glfwGetKey});
    app.open();
    ImGui::GetIO().IniFilename = nullptr;
    HX::Test::pinGlLibraries();
    app.setup();
  }
  // And settled on the ground.
  static void openSettled(RobotViewerApp& app) {
    open(app);
    frames(app, 60);
  }
};

// The world ray through a point of the viewport image given in NDC.
HX::Geometry::Ray rayThrough(RobotViewerApp& app, const glm::vec2& ndc) {
  const glm::mat4 inverse = glm::inverse(app.getProjectionMatrix() * app.getViewMatrix());
  const auto unproject = [&](float z) {
    const glm::vec4 p = inverse * glm::vec4(ndc, z, 1.0f);
    return glm::vec3(p) / p.w;
  };
  HX::Geometry::Ray ray;
  ray.origin = unproject(-1.0f);
  ray.direction = glm::normalize(unproject(1.0f) - ray.origin);
  return ray;
}

// A point of the viewport image (window coordinates) at which a pick hits
// `link`: of the image points that do, the one nearest to their centroid.
// False when none does.
bool screenPointOfLink(RobotViewerApp& app, int link, glm::vec2& out) {
  const HX::ViewportPanelState& view = app.getViewportPanelState();
  std::vector<glm::vec2> hits;
  for (float y = -0.95f; y <= 0.95f; y += 0.025f) {
    for (float x = -0.95f; x <= 0.95f; x += 0.025f) {
      const HX::RayPickResult pick = app.rayPick(rayThrough(app, {x, y}));
      if (pick.hit && app.robot().linkOf(pick.prim) == link) {
        hits.push_back({view.imageMin[0] + 0.5f * (x + 1.0f) * view.imageSize[0],
                        view.imageMin[1] + 0.5f * (1.0f - y) * view.imageSize[1]});
      }
    }
  }
  if (hits.empty()) return false;
  glm::vec2 centroid(0.0f);
  for (const glm::vec2& h : hits) centroid += h / static_cast<float>(hits.size());
  out = *std::min_element(hits.begin(), hits.end(), [&](const glm::vec2& a, const glm::vec2& b) {
    return glm::distance(a, centroid) < glm::distance(b, centroid);
  });
  return true;
}

// Pixels of the drag line's colour (magenta: red and blue well above green)
// in the presented image within 4 pixels of the segment between world points
// `a` and `b`.
int dragLinePixelsAlong(RobotViewerApp& app, const glm::vec3& a, const glm::vec3& b) {
  HX::Backend::Texture* image = app.getPresentedTexture();
  if (!image) return 0;
  const int w = image->getWidth(), h = image->getHeight();
  const std::vector<uint8_t> rgb = app.readRgbPixels(true);
  const auto pixel = [&](const glm::vec3& p) {
    const glm::vec4 clip = app.getProjectionMatrix() * app.getViewMatrix() * glm::vec4(p, 1.0f);
    return glm::vec2(0.5f * (clip.x / clip.w + 1.0f) * w, 0.5f * (1.0f - clip.y / clip.w) * h);
  };
  const glm::vec2 pa = pixel(a), pb = pixel(b);
  const glm::vec2 ab = pb - pa;
  const float length2 = std::max(glm::dot(ab, ab), 1e-6f);
  int count = 0;
  for (int y = std::max(0, static_cast<int>(std::min(pa.y, pb.y)) - 4);
       y <= std::min(h - 1, static_cast<int>(std::max(pa.y, pb.y)) + 4); ++y) {
    for (int x = std::max(0, static_cast<int>(std::min(pa.x, pb.x)) - 4);
         x <= std::min(w - 1, static_cast<int>(std::max(pa.x, pb.x)) + 4); ++x) {
      const glm::vec2 q(x + 0.5f, y + 0.5f);
      const float t = std::clamp(glm::dot(q - pa, ab) / length2, 0.0f, 1.0f);
      if (glm::distance(q, pa + t * ab) > 4.0f) continue;
      const uint8_t* px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (px[0] > 150 && px[2] > 110 && px[0] - px[1] > 90 && px[2] - px[1] > 60) ++count;
    }
  }
  return count;
}

struct ForceDragCase {
  const char* name;
  const char* link;  // body name
  bool viaToolbox;   // from the Inspect mode, the toolbox's "Apply Force" clicked first
};

class RobotViewerForceDrag : public SteppedViewer, public ::testing::WithParamInterface<ForceDragCase> {};

// A real Shift+left drag (XTest) on a link of the shipped quadruped pulls the
// grabbed point toward the pointer while the button is held, with a line
// drawn from the grabbed point to the drag point; the release lets go.
TEST_P(RobotViewerForceDrag, PullsTheGrabbedLinkTowardTheCursor) {
  const ForceDragCase& c = GetParam();
  RobotViewerApp app({HX::Examples::defaultRobotPath()});
  openSettled(app);
  XInput input(app);
  ASSERT_TRUE(input.usable());
  EXPECT_EQ(app.getInteractionMode(), HX::InteractionMode::FORCE) << "the viewer starts in the Apply Force mode";

  if (c.viaToolbox) {
    app.setInteractionMode(HX::InteractionMode::INSPECT);
    frame(app);
    // The toolbox's third button, "Apply Force": a column of square buttons
    // inside a bordered child at the image's corner.
    const ImGuiStyle& style = ImGui::GetStyle();
    const HX::ViewportPanelState& view = app.getViewportPanelState();
    const float s = style.ItemSpacing.x;
    const float b = ImGui::GetFrameHeight() + 2.0f * style.FramePadding.x;
    const glm::vec2 button(view.imageMin[0] + s + style.WindowPadding.x + 0.5f * b,
                           view.imageMin[1] + s + style.WindowPadding.y + 2.0f * (b + style.ItemSpacing.y) + 0.5f * b);
    ASSERT_TRUE(input.click(button));
    ASSERT_TRUE(steppedUntil(app, [&] { return app.getInteractionMode() == HX::InteractionMode::FORCE; }))
        << "the Apply Force button did not switch the mode";
  }

  const std::vector<std::string>& names = app.robot().articulation().bodyNames();
  const auto found = std::find(names.begin(), names.end(), c.link);
  ASSERT_NE(found, names.end()) << c.link;
  const int link = static_cast<int>(found - names.begin());
  glm::vec2 at;
  ASSERT_TRUE(screenPointOfLink(app, link, at)) << c.link << " is nowhere in the viewport";

  ASSERT_TRUE(input.moveTo(at));
  ASSERT_TRUE(input.key(XK_Shift_L, GLFW_KEY_LEFT_SHIFT, true));
  ASSERT_TRUE(input.button(true));
  ASSERT_TRUE(steppedUntil(app, [&] { return app.isForceDragActive(); })) << "the Shift+press grabbed nothing";
  HX::Examples::LinkForceDrag& drag = app.robot().drag();
  ASSERT_TRUE(drag.active());
  EXPECT_EQ(drag.link(), link);
  const glm::vec3 grabbed = drag.grabbedPoint(app.robot().articulation());

  // Up and to the side in the view (16 cm and 7 cm at the grabbed point,
  // whatever the framing), in steps, then held.
  const HX::Camera& camera = app.getCamera();
  const glm::vec2 to =
      inViewport(app, grabbed + 0.16f * camera.getCameraUpDir() + 0.07f * camera.getCameraRightDir());
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(input.moveTo(at + (to - at) * (i / 4.0f)));
  // The line, seen while it is long (once the link has followed, the short
  // depth-tested line can lie inside it), in the first frame whose drag
  // point is where the cursor went (its motion events can arrive later than
  // the pointer's position is reported).
  ASSERT_TRUE(steppedUntil(app, [&] { return glm::distance(inViewport(app, drag.target()), to) < 1.5f; }))
      << "the drag point never reached the cursor";
  const glm::vec3 lineStart = drag.grabbedPoint(app.robot().articulation());
  const glm::vec3 lineEnd = drag.target();
  EXPECT_GT(dragLinePixelsAlong(app, lineStart, lineEnd), 0)
      << "no drag line between the grabbed point and the cursor";
  frames(app, 90);

  // The drag point is where the cursor points, on the plane through the
  // grabbed point facing the camera.
  const glm::vec3 target = drag.target();
  const glm::vec2 targetOnScreen = inViewport(app, target);
  EXPECT_NEAR(targetOnScreen.x, to.x, 1.5f);
  EXPECT_NEAR(targetOnScreen.y, to.y, 1.5f);
  const float reach = glm::distance(target, grabbed);
  ASSERT_GT(reach, 0.02f) << "the drag moved the drag point nowhere";
  const glm::vec3 now = drag.grabbedPoint(app.robot().articulation());
  // A link held by its joints may not reach the drag point; it goes
  // toward it.
  EXPECT_LT(glm::distance(target, now), 0.75f * reach) << "the grabbed point did not follow the cursor";
  EXPECT_GT(glm::dot(now - grabbed, glm::normalize(target - grabbed)), 0.25f * reach);

  ASSERT_TRUE(input.button(false));
  ASSERT_TRUE(input.key(XK_Shift_L, GLFW_KEY_LEFT_SHIFT, false));
  ASSERT_TRUE(steppedUntil(app, [&] { return !app.isForceDragActive(); }));
  EXPECT_FALSE(drag.active());
  frame(app);
  EXPECT_EQ(dragLinePixelsAlong(app, lineStart, lineEnd), 0) << "the drag line outlived the drag";
}

INSTANTIATE_TEST_SUITE_P(Links, RobotViewerForceDrag,
                         ::testing::Values(ForceDragCase{"BaseInTheViewersOwnMode", "base_link", false},
                                           ForceDragCase{"LowerLegAfterTheToolboxsApplyForce", "FL_lower_leg", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Enter pauses and resumes, Space steps once per press while paused,
// Backspace puts the robot back where it started: real key presses.
TEST_F(SteppedViewer, EnterPausesSpaceStepsBackspaceResets) {
  RobotViewerApp app({HX::Examples::defaultRobotPath()});
  open(app);
  HX::Articulation& robot = app.robot().articulation();
  const std::vector<float> start = robot.getRootPositionFlat();
  frames(app, 30);
  XInput input(app);
  ASSERT_TRUE(input.usable());
  // Keys go to the window under the pointer (no window manager).
  const HX::ViewportPanelState& view = app.getViewportPanelState();
  ASSERT_TRUE(input.moveTo({view.imageMin[0] + 0.5f * view.imageSize[0], view.imageMin[1] + 0.5f * view.imageSize[1]}));

  const long running = app.robot().steps();
  frames(app, 10);
  EXPECT_EQ(app.robot().steps(), running + 10) << "one step per frame while running";

  ASSERT_TRUE(input.tap(XK_Return, GLFW_KEY_ENTER));
  ASSERT_TRUE(app.isSimulationPaused());
  const long paused = app.robot().steps();
  frames(app, 10);
  EXPECT_EQ(app.robot().steps(), paused) << "steps while paused";

  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(input.tap(XK_space, GLFW_KEY_SPACE));
    frames(app, 3);
    EXPECT_EQ(app.robot().steps(), paused + i) << "Space press " << i;
  }
  EXPECT_TRUE(app.isSimulationPaused());
  ASSERT_NE(robot.getRootPositionFlat(), start) << "the robot never moved";

  ASSERT_TRUE(input.tap(XK_BackSpace, GLFW_KEY_BACKSPACE));
  EXPECT_EQ(app.robot().steps(), 0);
  EXPECT_EQ(robot.getRootPositionFlat(), start);
  EXPECT_EQ(robot.getDofPositions(), std::vector<float>(static_cast<size_t>(robot.numDofs()), 0.0f));
  EXPECT_TRUE(app.isSimulationPaused()) << "the reset keeps the pause";

  ASSERT_TRUE(input.tap(XK_Return, GLFW_KEY_ENTER));
  ASSERT_FALSE(app.isSimulationPaused());
  const long resumed = app.robot().steps();
  frames(app, 5);
  EXPECT_EQ(app.robot().steps(), resumed + 5);
}

// The middle of the viewport's image, in window coordinates: keys go to the
// window under the pointer (no window manager).
glm::vec2 viewportMiddle(RobotViewerApp& app) {
  const HX::ViewportPanelState& view = app.getViewportPanelState();
  return {view.imageMin[0] + 0.5f * view.imageSize[0], view.imageMin[1] + 0.5f * view.imageSize[1]};
}

// Pixels of the shipped quadruped's blue body and of its orange legs, lit or
// shaded.
std::pair<int, int> quadrupedColours(const HX::Test::PngImage& png) {
  int body = 0, legs = 0;
  for (size_t i = 0; i + 2 < png.rgb.size(); i += 3) {
    const int r = png.rgb[i], g = png.rgb[i + 1], b = png.rgb[i + 2];
    body += b > r + 25 && b > g + 8;
    legs += r > g + 25 && g > b + 8;
  }
  return {body, legs};
}

// Shift+T with real keys starts a recording, said on the output with its
// folder; every frame until Shift+T again is a numbered PNG there, the
// viewport's picture of the robot at the viewport's size; the stop says how
// many were written.
TEST_F(SteppedViewer, ShiftTRecordsNumberedFramesUntilShiftTAgain) {
  RobotViewerApp app({HX::Examples::defaultRobotPath()});
  openSettled(app);
  XInput input(app);
  ASSERT_TRUE(input.usable());
  ASSERT_TRUE(input.moveTo(viewportMiddle(app)));
  HX::Test::WorkingFolder folder;  // the captures go to ./tmp
  const auto shiftT = [&] {
    return input.key(XK_Shift_L, GLFW_KEY_LEFT_SHIFT, true) && input.tap(XK_t, GLFW_KEY_T) &&
           input.key(XK_Shift_L, GLFW_KEY_LEFT_SHIFT, false);
  };

  testing::internal::CaptureStdout();
  ASSERT_TRUE(shiftT());
  const bool recording = app.recorder().recording();
  const bool badge = app.getFrameCaptureActive();
  frames(app, 20);
  ASSERT_TRUE(shiftT());
  frames(app, 5);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(recording) << out;
  EXPECT_TRUE(badge) << "no REC badge while recording";
  EXPECT_FALSE(app.recorder().recording()) << "the second Shift+T did not stop the recording";
  EXPECT_FALSE(app.getFrameCaptureActive());

  const std::filesystem::path dir = app.recorder().folder();
  const int64_t count = app.recorder().frameCount();
  EXPECT_GE(count, 20);
  const std::string lines = "Recording frames to " + dir.string() + "/ (Shift+T stops)\nStopped recording: " +
                            std::to_string(count) + " frames in " + dir.string() + "/ (";
  EXPECT_EQ(out.substr(0, lines.size()), lines);
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(/ \(\d+\.\d per second\)\n$)"))) << out;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "frame_%06lld.png", static_cast<long long>(i));
    ASSERT_EQ(names[static_cast<size_t>(i)], expected);
  }
  for (const std::string& name : {names.front(), names.back()}) {
    const HX::Test::PngImage png = HX::Test::readPng(dir / name);
    EXPECT_EQ(png.width, app.getSceneWidth()) << name;
    EXPECT_EQ(png.height, app.getSceneHeight()) << name;
    // The robot's blue body and orange legs, not the ground and sky alone.
    const auto [body, legs] = quadrupedColours(png);
    EXPECT_GT(body, 100) << name;
    EXPECT_GT(legs, 100) << name;
  }
}

// Escape with the help shown (opened with Shift+/) closes the help and the
// viewer runs on; the next Escape, with nothing open, closes the viewer.
TEST_F(SteppedViewer, EscapeClosesTheHelpFirstThenTheViewer) {
  RobotViewerApp app({HX::Examples::defaultRobotPath()});
  openSettled(app);
  XInput input(app);
  ASSERT_TRUE(input.usable());
  ASSERT_TRUE(input.moveTo(viewportMiddle(app)));
  ASSERT_TRUE(input.key(XK_Shift_L, GLFW_KEY_LEFT_SHIFT, true));
  ASSERT_TRUE(input.tap(XK_slash, GLFW_KEY_SLASH));
  ASSERT_TRUE(input.key(XK_Shift_L, GLFW_KEY_LEFT_SHIFT, false));
  ASSERT_TRUE(app.isShortcutHelpVisible()) << "Shift+/ did not open the help";
  frames(app, 3);
  ASSERT_NE(ImGui::FindWindowByName("Keyboard & Mouse Help"), nullptr);

  ASSERT_TRUE(input.key(XK_Escape, GLFW_KEY_ESCAPE, true));
  frame(app);
  ASSERT_FALSE(app.shouldClose()) << "the Escape that closed the help closed the viewer";
  ASSERT_TRUE(input.key(XK_Escape, GLFW_KEY_ESCAPE, false));
  EXPECT_FALSE(app.isShortcutHelpVisible()) << "Escape left the help open";
  const long steps = app.robot().steps();
  frames(app, 10);
  ASSERT_FALSE(app.shouldClose());
  EXPECT_EQ(app.robot().steps(), steps + 10) << "the viewer stopped simulating";

  ASSERT_TRUE(input.key(XK_Escape, GLFW_KEY_ESCAPE, true));
  frame(app);
  input.send(XK_Escape, false);
  EXPECT_TRUE(app.shouldClose()) << "Escape with nothing open did not close the viewer";
}

// A robot jointed to the world opens and shows where its file holds it: a
// cart-pole's cart, 1 m up, is in the viewport and stays on its rail; pulled
// up and along, it runs along the rail toward the pull, at its height.
TEST_F(SteppedViewer, OpensACartPoleAndItsCartRunsAlongItsRail) {
  HX::Test::TempDir dir;
  RobotViewerApp app({writeRobot(dir, "cartpole.xml", kCartPole).string()});
  open(app);
  frames(app, 3);
  HX::Articulation& robot = app.robot().articulation();
  const std::vector<float> start = robot.getRootPositionFlat();
  EXPECT_NEAR(start[0], 0.0f, 1e-4f);
  EXPECT_NEAR(start[2], 1.0f, 1e-4f);
  const glm::vec3 cart(start[0], start[1], start[2]);
  const glm::vec2 at = inViewport(app, cart);
  const HX::ViewportPanelState& view = app.getViewportPanelState();
  EXPECT_GT(at.x, view.imageMin[0]);
  EXPECT_LT(at.x, view.imageMin[0] + view.imageSize[0]);
  EXPECT_GT(at.y, view.imageMin[1]);
  EXPECT_LT(at.y, view.imageMin[1] + view.imageSize[1]);

  HX::Examples::LinkForceDrag& drag = app.robot().drag();
  drag.begin(robot, 0, cart);
  drag.moveTo(cart + glm::vec3(0.3f, 0.0f, 0.3f));
  frames(app, 20);
  drag.end();
  const std::vector<float> now = robot.getRootPositionFlat();
  EXPECT_GT(now[0], 0.1f) << "the cart did not run toward the pull";
  EXPECT_NEAR(now[1], 0.0f, 1e-4f);
  EXPECT_NEAR(now[2], 1.0f, 1e-4f) << "the cart left its rail";
  EXPECT_NEAR(robot.getDofPositions()[0], now[0], 1e-4f);
}

// Columns of the viewport image that show the bar's red, leftmost and
// rightmost; -1 for none.
std::pair<int, int> redColumns(RobotViewerApp& app) {
  const int w = app.getSceneWidth(), h = app.getSceneHeight();
  const std::vector<uint8_t> rgb = app.readRgbPixels(true);
  int left = -1, right = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (isFixtureRed(p)) {
        left = left < 0 ? x : std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return {left, right};
}

// The viewport panel's image is narrower than the window: once it is laid
// out the robot is framed for it, whole inside it; once the camera has been
// moved, a new image size leaves the camera where it was put.
TEST_F(SteppedViewer, FramesTheRobotForTheViewportUntilTheCameraIsMoved) {
  HX::Test::TempDir dir;
  RobotViewerApp app({writeRobot(dir, "bar.xml", kWideBar).string()});
  open(app);
  frames(app, 3);
  const int w = app.getSceneWidth();
  ASSERT_LT(static_cast<float>(w) / app.getSceneHeight(), 1280.0f / 720.0f) << "the viewport is as wide as the window";
  const auto [left, right] = redColumns(app);
  ASSERT_GE(left, 0) << "no bar in the viewport";
  EXPECT_GT(left, 0) << "the bar runs out of the viewport on the left";
  EXPECT_LT(right, w - 1) << "the bar runs out of the viewport on the right";
  EXPECT_GT(right - left, w / 2) << "the bar is small in the viewport";

  HX::Camera& camera = app.getCamera();
  const glm::vec3 moved = camera.getCameraPos() + glm::vec3(0.0f, 0.0f, 0.5f);
  camera.setCameraPos(moved);
  frame(app);
  glfwSetWindowSize(app.getWindow().glfwWindow, 1000, 700);
  ASSERT_TRUE(steppedUntil(app, [&] { return app.getSceneWidth() != w; })) << "the viewport kept its size";
  frame(app);
  EXPECT_EQ(camera.getCameraPos(), moved) << "the camera was framed again after it was moved";
}

// Another client can destroy the window before the viewer's first frame (on
// a loaded machine loading the robot can take longer than the client waits):
// that frame lays the editor out on the gone window's garbage size, and the
// loop ends as after a close request.
TEST_F(SteppedViewer, AWindowDestroyedBeforeTheFirstFrameEndsTheLoop) {
  RobotViewerApp app({HX::Examples::defaultRobotPath()});
  app.open();
  HX::Test::pinGlLibraries();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XDestroyWindow(display, glfwGetX11Window(app.getWindow().glfwWindow));
  XSync(display, False);
  XCloseDisplay(display);
  app.start();  // setup, then frames until the window is seen gone
  EXPECT_EQ(app.getWindow().glfwWindow, nullptr) << "the loop ended without destroying the window";
}

// How the program's window is closed from outside.
enum class Closing {
  CLOSE_REQUEST,  // WM_DELETE_WINDOW, what a click on the title bar's close button sends
  DESTROYED,      // the X window destroyed by another client (xdotool windowclose)
};

class RobotViewerProgram : public ::testing::TestWithParam<Closing> {};

// The program itself: `hx_robot_demo --window` shows its window, keeps
// running, and exits with status 0 when its window is closed, by the window
// manager's close request or by another client destroying it.
TEST_P(RobotViewerProgram, RunsUntilItsWindowIsClosed) {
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

  if (GetParam() == Closing::CLOSE_REQUEST) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = shown;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, shown, False, NoEventMask, &close);
  } else {
    XDestroyWindow(display, shown);
  }
  XSync(display, False);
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

INSTANTIATE_TEST_SUITE_P(Closings, RobotViewerProgram,
                         ::testing::Values(Closing::CLOSE_REQUEST, Closing::DESTROYED),
                         [](const auto& info) {
                           return std::string(info.param == Closing::CLOSE_REQUEST ? "CloseRequest" : "Destroyed");
                         });

}  // namespace
