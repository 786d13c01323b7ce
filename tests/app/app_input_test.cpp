#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"
#include "scene/prim.h"
#include "ui/panel.h"

namespace {

using HX::App;
using HX::UpAxis;
using HX::Test::AppTest;
using HX::Test::FakeClock;
using HX::Test::FakeKeys;
using HX::Test::WindowPointer;

class InputApp : public App {
 public:
  using App::inputState;
  using App::processInput;
  using App::screenshotRequested;
  using App::shortcutHelpVisible;
  using App::viewportPanel;
  int pickedCount = 0;
  void onRayPicked(const HX::RayPickResult&) override { ++pickedCount; }
};

struct NoPanel : HX::Panel {
  void buildPanel() override {}
};

class InputTest : public AppTest {
 protected:
  // Frames 0.1 s apart; the first one only primes the frame clock.
  void start(InputApp& app, UpAxis up = UpAxis::Y) {
    initialize(app, up, /*hideUI=*/false, /*fakeKeys=*/true);
    ASSERT_TRUE(app.isInitialized());
    app.renderFrameOnce();
  }
};

float wrapDegrees(float a) { return std::remainder(a, 360.0f); }

// Polar angle of the eye about the target, by atan2 (acos loses the poles).
float polarOf(const HX::Camera& c) {
  const glm::vec3 v = c.cameraPos - c.targetPos;
  const float vertical = c.upAxis == UpAxis::Z ? v.z : v.y;
  const float side = c.upAxis == UpAxis::Z ? std::hypot(v.x, v.y) : std::hypot(v.x, v.z);
  return glm::degrees(std::atan2(side, vertical));
}

struct DragCase {
  const char* name;
  UpAxis up;
  int button;
  double dx, dy;
  float azimuthChange;  // degrees
  float polar;          // degrees after the drag; NaN: unchanged
  bool eyeMoves;        // left orbits the eye, right turns the target
};

class PointerDrag : public InputTest, public ::testing::WithParamInterface<DragCase> {};

// One frame of a drag through the window's installed callbacks.
TEST_P(PointerDrag, TurnsTheViewerCamera) {
  const DragCase& c = GetParam();
  InputApp app;
  start(app, c.up);
  WindowPointer pointer(app.getWindow().glfwWindow);
  HX::Camera& camera = app.getCamera();
  const HX::Camera before = camera;
  pointer.move(100, 100);
  pointer.press(c.button);
  pointer.move(100 + c.dx, 100 + c.dy);
  frame(app);
  EXPECT_NEAR(wrapDegrees(camera.orbitAzimuthAngle - before.orbitAzimuthAngle), c.azimuthChange, 1e-3f);
  EXPECT_NEAR(polarOf(camera), std::isnan(c.polar) ? polarOf(before) : c.polar, 2e-3f);
  EXPECT_NEAR(camera.getCamToLookDistance(), before.getCamToLookDistance(), 1e-4f);
  if (c.eyeMoves) {
    EXPECT_EQ(camera.targetPos, before.targetPos);
  } else {
    EXPECT_EQ(camera.cameraPos, before.cameraPos);
  }
  EXPECT_EQ(app.pickedCount, 0) << "a plain click never picks";
  // The movement was taken: the next frame turns nothing (a held left
  // button re-derives the eye from the angles, to the last bits).
  const HX::Camera after = camera;
  frame(app);
  EXPECT_NEAR(glm::length(camera.cameraPos - after.cameraPos), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(camera.targetPos - after.targetPos), 0.0f, 1e-5f);
}

const float kSame = std::nanf("");

INSTANTIATE_TEST_SUITE_P(
    Cases, PointerDrag,
    ::testing::Values(DragCase{"LeftYUp", UpAxis::Y, GLFW_MOUSE_BUTTON_LEFT, 10, 0, 1.0f, kSame, true},
                      DragCase{"LeftZUp", UpAxis::Z, GLFW_MOUSE_BUTTON_LEFT, 10, 0, -1.0f, kSame, true},
                      DragCase{"LeftPastTopPole", UpAxis::Y, GLFW_MOUSE_BUTTON_LEFT, 0, 5000, 0.0f, 0.01f, true},
                      DragCase{"LeftPastBottomPole", UpAxis::Z, GLFW_MOUSE_BUTTON_LEFT, 0, -5000, 0.0f, 179.99f, true},
                      DragCase{"RightYUp", UpAxis::Y, GLFW_MOUSE_BUTTON_RIGHT, 10, 0, 2.0f, kSame, false},
                      DragCase{"RightZUp", UpAxis::Z, GLFW_MOUSE_BUTTON_RIGHT, 10, 0, -2.0f, kSame, false},
                      DragCase{"RightUnderOneUnit", UpAxis::Y, GLFW_MOUSE_BUTTON_RIGHT, 0.6, 0.7, 0.0f, kSame, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputTest, ScrollingStopsAtTwiceNearAndNinetyFivePercentOfFar) {
  InputApp app;
  start(app);
  HX::Camera& camera = app.getCamera();
  camera.setFarPlane(100.0f);
  WindowPointer pointer(app.getWindow().glfwWindow);
  const glm::vec3 target = camera.targetPos;
  const float d = camera.getCamToLookDistance();
  pointer.scroll(1.0);
  EXPECT_NEAR(camera.getCamToLookDistance(), 0.9f * d, 1e-4f) << "one notch in is 10 % closer";
  for (int i = 0; i < 100; ++i) pointer.scroll(1.0);
  EXPECT_NEAR(camera.getCamToLookDistance(), 0.2f, 1e-5f);
  for (int i = 0; i < 100; ++i) pointer.scroll(-1.0);
  EXPECT_NEAR(camera.getCamToLookDistance(), 95.0f, 1e-3f);
  EXPECT_EQ(camera.targetPos, target);
}

struct KeyCase {
  const char* name;
  int key;
  float speed;
  glm::vec3 (*expectedMove)(const HX::Camera&);  // for a 0.1 s frame
};

class KeyMove : public InputTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyMove, MovesEyeAndTargetTogether) {
  const KeyCase& c = GetParam();
  InputApp app;
  start(app);
  app.setCameraMoveSpeed(c.speed);
  HX::Camera& camera = app.getCamera();
  const HX::Camera before = camera;
  FakeKeys::down = {c.key};
  frame(app);
  const glm::vec3 move = c.expectedMove(before);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(camera.cameraPos[i], before.cameraPos[i] + move[i], 1e-4f) << i;
    EXPECT_NEAR(camera.targetPos[i], before.targetPos[i] + move[i], 1e-4f) << i;
  }
}

glm::vec3 sideways(const HX::Camera& c) { return glm::normalize(glm::cross(c.cameraLookDir, c.worldUp)); }

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyMove,
    ::testing::Values(KeyCase{"W", GLFW_KEY_W, 15.0f, [](const HX::Camera& c) { return 1.5f * c.cameraUpDir; }},
                      KeyCase{"S", GLFW_KEY_S, 15.0f, [](const HX::Camera& c) { return -1.5f * c.cameraUpDir; }},
                      KeyCase{"A", GLFW_KEY_A, 15.0f, [](const HX::Camera& c) { return -1.5f * sideways(c); }},
                      KeyCase{"D", GLFW_KEY_D, 15.0f, [](const HX::Camera& c) { return 1.5f * sideways(c); }},
                      KeyCase{"NegativeSpeedStoresZero", GLFW_KEY_W, -5.0f,
                              [](const HX::Camera&) { return glm::vec3(0.0f); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct GuardCase {
  const char* name;
  UpAxis up;
  glm::vec3 eye;
  float speed;  // the move is speed x 0.1 s along the camera's up vector
  bool refused;
};

class EyePastTarget : public InputTest, public ::testing::WithParamInterface<GuardCase> {};

// With the left button held W moves only the eye, and never past the target
// along both components perpendicular to the up axis.
TEST_P(EyePastTarget, IsRefusedPerpendicularToTheUpAxis) {
  const GuardCase& c = GetParam();
  InputApp app;
  start(app, c.up);
  HX::Camera& camera = app.getCamera();
  camera.setTargetPos(glm::vec3(0.0f));
  camera.setCameraPos(c.eye);
  app.setCameraMoveSpeed(c.speed);
  WindowPointer pointer(app.getWindow().glfwWindow);
  pointer.move(50, 50);
  pointer.press(GLFW_MOUSE_BUTTON_LEFT);
  const glm::vec3 up = camera.cameraUpDir;
  FakeKeys::down = {GLFW_KEY_W};
  frame(app);
  EXPECT_EQ(camera.targetPos, glm::vec3(0.0f));
  if (c.refused) {
    EXPECT_EQ(camera.cameraPos, c.eye);
  } else {
    // The orbit step that follows puts the eye back at the distance the
    // frame started with, in the direction the move gave it.
    const glm::vec3 moved = c.eye + 0.1f * c.speed * up;
    const glm::vec3 expected = glm::length(c.eye) * glm::normalize(moved);
    EXPECT_NEAR(glm::length(camera.cameraPos - expected), 0.0f, 1e-4f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EyePastTarget,
                         ::testing::Values(GuardCase{"YUpPasses", UpAxis::Y, {1, 10, 1}, 50.0f, true},
                                           GuardCase{"ZUpPasses", UpAxis::Z, {1, 1, 10}, 50.0f, true},
                                           GuardCase{"ZUpStaysShort", UpAxis::Z, {1, 1, 10}, 5.0f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The latches act once per press, whatever the UI focus; Shift+"/" shows the
// help together with the UI; T asks for a screenshot, Shift+T for a video
// toggle.
TEST_F(InputTest, HotkeysActOncePerPress) {
  InputApp app;
  start(app);
  struct Step {
    std::set<int> keys;
    bool uiHidden, help, screenshot, video;
  };
  const int shift = GLFW_KEY_LEFT_SHIFT;
  const std::vector<Step> steps = {
      {{GLFW_KEY_H}, true, false, false, false},
      {{GLFW_KEY_H}, true, false, false, false},  // held: no repeat
      {{}, true, false, false, false},
      {{shift, GLFW_KEY_SLASH}, false, true, false, false},
      {{shift}, false, true, false, false},
      {{GLFW_KEY_RIGHT_SHIFT, GLFW_KEY_SLASH}, false, false, false, false},  // the UI stays shown
      {{GLFW_KEY_T}, false, false, true, false},
      {{}, false, false, false, false},
      {{shift, GLFW_KEY_T}, false, false, false, true},
      {{shift, GLFW_KEY_T}, false, false, false, false},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    FakeKeys::down = steps[i].keys;
    app.screenshotRequested = false;
    app.processInput();
    EXPECT_EQ(app.isUIHidden(), steps[i].uiHidden) << "step " << i;
    EXPECT_EQ(app.shortcutHelpVisible, steps[i].help) << "step " << i;
    EXPECT_EQ(app.screenshotRequested, steps[i].screenshot) << "step " << i;
    EXPECT_EQ(app.consumeVideoRecordingToggleRequested(), steps[i].video) << "step " << i;
  }
}

TEST_F(InputTest, EscapeClearsTheSelectionThenCloses) {
  InputApp app;
  start(app);
  app.selectPrim(app.getScene()->definePrim("/thing", HX::Scene::PrimType::XFORM));
  ASSERT_TRUE(app.hasSelection());
  const std::vector<std::pair<std::set<int>, bool>> steps = {
      {{GLFW_KEY_ESCAPE}, false}, {{GLFW_KEY_ESCAPE}, false}, {{}, false}, {{GLFW_KEY_ESCAPE}, true}};
  for (size_t i = 0; i < steps.size(); ++i) {
    FakeKeys::down = steps[i].first;
    app.processInput();
    EXPECT_FALSE(app.hasSelection()) << i;
    EXPECT_EQ(app.shouldClose(), steps[i].second) << i;
  }
}

// One Escape press after another, each released before the next: the help
// overlay shown closes first, then the selection clears, then the App
// closes. A help flag under a hidden UI shows nothing and is passed by.
struct EscapeCase {
  const char* name;
  bool help, uiHidden, selection;
  struct After {
    bool help, selection, closing;
  };
  std::vector<After> presses;
};

class EscapeOrder : public InputTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeOrder, ClosesWhatIsOpenOnePerPress) {
  const EscapeCase& c = GetParam();
  InputApp app;
  start(app);
  app.shortcutHelpVisible = c.help;
  app.setUIHidden(c.uiHidden);
  if (c.selection) app.selectPrim(app.getScene()->definePrim("/thing", HX::Scene::PrimType::XFORM));
  for (size_t i = 0; i < c.presses.size(); ++i) {
    FakeKeys::down = {GLFW_KEY_ESCAPE};
    app.processInput();
    FakeKeys::down = {};
    app.processInput();
    EXPECT_EQ(app.shortcutHelpVisible, c.presses[i].help) << "press " << i;
    EXPECT_EQ(app.hasSelection(), c.presses[i].selection) << "press " << i;
    EXPECT_EQ(app.shouldClose(), c.presses[i].closing) << "press " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeOrder,
    ::testing::Values(
        EscapeCase{"HelpThenSelectionThenApp", true, false, true, {{false, true, false}, {false, false, false},
                                                                    {false, false, true}}},
        EscapeCase{"HelpThenApp", true, false, false, {{false, false, false}, {false, false, true}}},
        EscapeCase{"HelpUnderAHiddenUIIsPassedBy", true, true, true, {{true, false, false}, {true, false, true}}},
        EscapeCase{"NothingOpenClosesTheApp", false, false, false, {{false, false, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Escape and the scroll wheel belong to an editor window under the pointer.
TEST_F(InputTest, PointerOverAnEditorWindowBlocksEscapeAndScroll) {
  struct WindowApp : InputApp {
    void preRender() override {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(100, 100));
      ImGui::Begin("cover");
      ImGui::End();
    }
  } app;
  start(app);
  WindowPointer pointer(app.getWindow().glfwWindow);
  pointer.move(50, 50);
  frame(app);
  frame(app);
  ASSERT_TRUE(app.shouldBlockMouseInput());
  const float d = app.getCamera().getCamToLookDistance();
  pointer.scroll(1.0);
  EXPECT_EQ(app.getCamera().getCamToLookDistance(), d);
  FakeKeys::down = {GLFW_KEY_ESCAPE};
  app.processInput();
  EXPECT_FALSE(app.shouldClose());
  // The help overlay, though, closes wherever the pointer is; the next
  // press still belongs to the window under it.
  FakeKeys::down = {};
  app.processInput();
  app.shortcutHelpVisible = true;
  for (bool help : {false, false}) {
    FakeKeys::down = {GLFW_KEY_ESCAPE};
    app.processInput();
    FakeKeys::down = {};
    app.processInput();
    EXPECT_EQ(app.shortcutHelpVisible, help);
    EXPECT_FALSE(app.shouldClose());
  }
  // A Shift+click there requests no pick.
  pointer.press(GLFW_MOUSE_BUTTON_LEFT, GLFW_MOD_SHIFT);
  EXPECT_FALSE(app.inputState->shiftLeftDown);
  // Hidden, the UI owns nothing (its capture flag is left from the last
  // frame that drew it).
  app.setUIHidden(true);
  EXPECT_FALSE(app.shouldBlockMouseInput());
  pointer.scroll(1.0);
  EXPECT_NEAR(app.getCamera().getCamToLookDistance(), 0.9f * d, 1e-4f);
}

struct NdcCase {
  const char* name;
  bool editor;
  glm::vec2 cursor;
  glm::vec2 ndc;
};

class MouseNdc : public InputTest, public ::testing::WithParamInterface<NdcCase> {};

// Window 320 x 240; in the EDITOR layout the image at (40, 20), 200 x 100.
TEST_P(MouseNdc, IsRelativeToTheViewportImageInTheEditor) {
  const NdcCase& c = GetParam();
  InputApp app;
  start(app);
  NoPanel panel;
  if (c.editor) {
    app.setUILayoutMode(HX::UILayoutMode::EDITOR);
    app.viewportPanel = &panel;
    HX::ViewportPanelState& image = app.getViewportPanelState();
    image.open = true;
    image.imageMin[0] = 40;
    image.imageMin[1] = 20;
    image.imageSize[0] = 200;
    image.imageSize[1] = 100;
  }
  WindowPointer(app.getWindow().glfwWindow).move(c.cursor.x, c.cursor.y);
  EXPECT_EQ(app.getMouseNDC(), c.ndc);
  const glm::vec2 screen = app.getScreenToNDC(c.cursor.x, c.cursor.y);
  EXPECT_NEAR(screen.x, c.cursor.x / 160.0f - 1.0f, 1e-6f) << "always the window";
  EXPECT_NEAR(screen.y, 1.0f - c.cursor.y / 120.0f, 1e-6f);
  app.viewportPanel = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, MouseNdc,
                         ::testing::Values(NdcCase{"WindowCorner", false, {0, 0}, {-1, 1}},
                                           NdcCase{"WindowCentre", false, {160, 120}, {0, 0}},
                                           NdcCase{"WindowBottomRight", false, {320, 240}, {1, -1}},
                                           NdcCase{"ImageCorner", true, {40, 20}, {-1, 1}},
                                           NdcCase{"ImageCentre", true, {140, 70}, {0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Backspace calls the program's reset once per press while the simulation
// hotkeys are on; with them off, or once the handler is removed, nothing.
struct ResetCase {
  const char* name;
  bool hotkeys;
  bool removed;
  int calls;  // after two presses, the first held three frames
};

class SimulationReset : public InputTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(SimulationReset, BackspaceCallsTheHandlerOncePerPress) {
  const ResetCase& c = GetParam();
  InputApp app;
  start(app);
  int calls = 0;
  app.setSimulationResetHandler([&] { ++calls; });
  app.setSimulationHotkeysEnabled(c.hotkeys);
  if (c.removed) app.setSimulationResetHandler({});
  EXPECT_EQ(app.hasSimulationResetHandler(), !c.removed);
  for (const bool down : {true, true, true, false, true, false}) {
    FakeKeys::down = down ? std::set<int>{GLFW_KEY_BACKSPACE} : std::set<int>{};
    frame(app);
  }
  EXPECT_EQ(calls, c.calls);
  EXPECT_FALSE(app.isSimulationPaused()) << "the reset leaves the pause alone";
}

INSTANTIATE_TEST_SUITE_P(Hotkeys, SimulationReset,
                         ::testing::Values(ResetCase{"On", true, false, 2}, ResetCase{"Off", false, false, 0},
                                           ResetCase{"HandlerRemoved", true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
