/*
 * Checks how new scene objects get their path and pose, then clicks through the real menu bar to
 * do the same from the UI. The first tests call the free functions on an app that has a scene but
 * no window. The fixture at the end adds the menu bar and two window stubs to a headless UI and
 * finds menus by their position along the bar, so its indices depend on the order of the items.
 * Popups appear only after a rendered frame, which is why clicks, moves and frames alternate.
 */
#include "ui/menu_bar_panel.h"

#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "scene/camera_component.h"
#include "scene/light_component.h"
#include "ui/editor_app_services.h"
#include "ui/editor_panels.h"

namespace {

using HX::Scene::PrimType;

struct PathCase {
  const char* name;
  std::vector<std::string> taken;
  std::string expected;
};

class NextScenePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(NextScenePathTest, FirstFreePath) {
  HX::Test::SceneOnlyApp app;
  for (const std::string& p : GetParam().taken) app.getScene()->definePrim(p, PrimType::XFORM);
  EXPECT_EQ(HX::nextScenePath(app.getScene(), "/cameras/camera"), GetParam().expected);
}

// The base path is tried first, then _1, _2 and so on, and the first free one wins: with "camera"
// and "camera_2" taken the result is "camera_1". Numbers are compared as path text, so "camera_01"
// does not occupy "camera_1".
INSTANTIATE_TEST_SUITE_P(
    Cases, NextScenePathTest,
    ::testing::Values(PathCase{"Free", {}, "/cameras/camera"},
                      PathCase{"Taken", {"/cameras/camera"}, "/cameras/camera_1"},
                      PathCase{"TwoTaken", {"/cameras/camera", "/cameras/camera_1"}, "/cameras/camera_2"},
                      PathCase{"FreedLowerReused", {"/cameras/camera", "/cameras/camera_2"}, "/cameras/camera_1"},
                      PathCase{"UnpaddedDecimal", {"/cameras/camera", "/cameras/camera_01"}, "/cameras/camera_1"}),
    [](const auto& info) { return info.param.name; });

TEST(NextScenePath, NullBackendGivesBaseAndProbingGoesPast9999) {
  EXPECT_EQ(HX::nextScenePath(nullptr, "/lights/point"), "/lights/point");
  HX::Test::SceneOnlyApp app;
  auto* s = app.getScene();
  s->definePrim("/lights/point", PrimType::LIGHT);
  // Occupies the base and every suffix from 1 to 9999, so the search has to go on to a five-digit
  // number.
  for (int n = 1; n <= 9999; ++n) s->definePrim("/lights/point_" + std::to_string(n), PrimType::LIGHT);
  // A fixed "_many" would be handed out again and again (and re-targeted).
  EXPECT_EQ(HX::nextScenePath(s, "/lights/point"), "/lights/point_10000");
}

TEST(SetCameraWorldOrientation, LooksAlongForwardAndIgnoresDegenerateInput) {
  HX::Test::SceneOnlyApp app;
  HX::Scene::Prim* cam = app.getScene()->definePrim("/cam", PrimType::CAMERA);
  auto component = cam->addCameraComponent();
  const glm::vec3 f = glm::normalize(glm::vec3(1, -1, 0));
  // Neither vector is a unit vector, and up is not perpendicular to forward, so the function has
  // to normalise and straighten them itself.
  HX::setCameraWorldOrientation(*cam, f * 3.0f, glm::vec3(0, 2, 0));
  EXPECT_NEAR(glm::distance(component->forward(), f), 0.0f, 1e-5f);
  // With forward (0.71, -0.71, 0), the up direction nearest to +Y is (0.71, 0.71, 0), whose dot
  // product with +Y is about 0.71; an upside-down camera would give a negative value.
  EXPECT_GT(glm::dot(component->up(), glm::vec3(0, 1, 0)), 0.5f);
  const glm::quat before = cam->getWorldRotation();
  // None of these pairs spans a plane: the cross product of forward and up is zero, so there is no
  // sideways axis to build a rotation from. The old rotation must stay exactly as it was.
  for (const auto& [fw, up] : {std::pair{glm::vec3(0, 1, 0), glm::vec3(0, 3, 0)},  // parallel
                               std::pair{glm::vec3(0), glm::vec3(0, 1, 0)},        // zero forward
                               std::pair{glm::vec3(1, 0, 0), glm::vec3(0)}}) {      // zero up
    HX::setCameraWorldOrientation(*cam, fw, up);
    EXPECT_EQ(cam->getWorldRotation(), before);
  }
}

TEST(AddCameraPrim, StandsAtTheEditorEyeInWorldSpaceAndLooksAlongItsView) {
  HX::Test::SceneOnlyApp app;
  app.getCamera().init(glm::vec3(4, 3, 5), glm::vec3(0, 1, 0), HX::UpAxis::Y);
  // A moved parent: the eye is a world position, not a local one.
  app.getScene()->definePrim("/cameras", PrimType::XFORM)->setLocalTranslation(glm::vec3(10, 0, 0));
  HX::addCameraPrim(&app);
  HX::Scene::Prim* cam = app.getScene()->getPrimAtPath("/cameras/camera");
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(HX::UI::selectedPrim(app), cam);
  ASSERT_TRUE(cam->hasCameraComponent());
  // With the parent at x = 10 the local translation has to be (-6, 3, 5). Storing the eye as a
  // local position would put the camera at (14, 3, 5).
  EXPECT_NEAR(glm::distance(cam->getWorldTranslation(), glm::vec3(4, 3, 5)), 0.0f, 1e-4f);
  EXPECT_NEAR(glm::distance(cam->getCameraComponent()->forward(), app.getCamera().getCameraLookDir()), 0.0f, 1e-4f);
  HX::addCameraPrim(&app);
  EXPECT_NE(app.getScene()->getPrimAtPath("/cameras/camera_1"), nullptr);
}

class MenuBarUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.manager().addPanel(std::make_unique<HX::MenuBarPanel>(ui.app.get()));
    // The layout test asks the manager about a panel by this title, so one has to be registered.
    ui.manager().addPanel(std::make_unique<HX::Test::StubWindowPanel>("Viewport", false));
    ui.manager().addPanel(std::make_unique<HX::Test::StubWindowPanel>("Camera View", false));
    ui.frames(2);
  }
  // File, Add, Settings, View, Help, then the three layout buttons.
  std::vector<ImVec2> barItems() {
    // The bar is one frame height tall, so this is its middle line, which crosses each menu and
    // button.
    const float y = ImGui::GetFrameHeight() * 0.5f;
    return ui.itemsAlong(ImVec2(1, y), ImVec2(ImGui::GetIO().DisplaySize.x - 1, y), 2.0f);
  }
  HX::Test::BareEditorUi ui;
};

TEST_F(MenuBarUiTest, ThreePointLightsGetFreshPathsAndEachIsSelected) {
  const std::vector<std::string> expected = {"/lights/point", "/lights/point_1", "/lights/point_2"};
  for (const std::string& path : expected) {
    const auto bar = barItems();
    ASSERT_EQ(bar.size(), 8u);
    ui.click(bar[1]);  // "Add"
    ImGuiWindow* add = HX::Test::BareEditorUi::topPopup();
    ASSERT_NE(add, nullptr);
    ui.frames(1);
    const auto addItems = ui.itemsInWindow(add);
    ASSERT_EQ(addItems.size(), 2u);  // "Camera", "Light"
    ui.moveTo(addItems[1]);
    ui.frames(2);
    ImGuiWindow* light = HX::Test::BareEditorUi::topPopup();
    // Hovering "Light" must have opened a second popup on top; if the topmost one were still the
    // "Add" menu, the positions below would be read from the wrong window.
    ASSERT_NE(light, add);
    ui.frames(1);
    // Into the sub-menu along the "Light" row, then down to "Point".
    ui.moveTo(ImVec2(light->InnerRect.Min.x + 8, addItems[1].y));
    const auto lightItems = ui.itemsInWindow(light, 8.0f);
    ASSERT_EQ(lightItems.size(), 3u);  // "Directional", "Point", "Spot"
    ui.click(lightItems[1]);
    ui.frames(1);
    HX::Scene::Prim* prim = ui.scene().getPrimAtPath(path);
    ASSERT_NE(prim, nullptr) << path;
    EXPECT_EQ(HX::UI::selectedPrim(*ui.app), prim);
    EXPECT_EQ(prim->getLightType(HX::Scene::LightType::DIRECTIONAL), HX::Scene::LightType::POINT);
    EXPECT_NEAR(glm::distance(prim->getWorldTranslation(), glm::vec3(0, 2, 2)), 0.0f, 1e-5f);
  }
  // The test never defines "/lights" itself; it must exist as a plain transform and not as another
  // light.
  EXPECT_EQ(ui.scene().getPrimAtPath("/lights")->getType(), PrimType::XFORM);
}

TEST_F(MenuBarUiTest, LayoutButtonsSwitchModesAndTheViewMenuFollows) {
  auto bar = barItems();
  ASSERT_EQ(bar.size(), 8u);
  // Indices 5, 6 and 7 are the VIEWER, EDITOR and OVERLAY buttons, after the five menus.
  ui.click(bar[6]);
  EXPECT_EQ(ui.manager().getLayoutMode(), HX::UILayoutMode::EDITOR);
  EXPECT_TRUE(ui.manager().isPanelOpen("Viewport"));
  ui.click(bar[3]);  // "View"
  ui.frames(1);
  std::string text = ui.frameText();
  const size_t viewport = text.find("Viewport"), scene = text.find("Scene");
  ASSERT_NE(viewport, std::string::npos) << text;
  EXPECT_LT(viewport, scene);
  // Closes the open menu first, so that the next sweep and click meet the bar and not a popup.
  ui.key(ImGuiKey_Escape);
  bar = barItems();
  ui.click(bar[7]);
  EXPECT_EQ(ui.manager().getLayoutMode(), HX::UILayoutMode::OVERLAY);
  EXPECT_FALSE(ui.manager().isPanelOpen("Viewport"));
  ui.click(bar[7]);  // the current mode's button changes nothing
  EXPECT_EQ(ui.manager().getLayoutMode(), HX::UILayoutMode::OVERLAY);
  ui.click(bar[3]);
  ui.frames(1);
  text = ui.frameText();
  // The View menu follows the mode: the entry it listed in EDITOR is gone once OVERLAY has closed
  // that panel.
  EXPECT_EQ(text.find("Viewport"), std::string::npos) << text;
  ui.key(ImGuiKey_Escape);
  ui.click(bar[5]);
  EXPECT_EQ(ui.manager().getLayoutMode(), HX::UILayoutMode::VIEWER);
}

}  // namespace
