// The editor in the App's own window (editor_window_fixture.h) with the
// menu bar, scene and inspector panels and stand-ins for the others.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "editor_window_fixture.h"
#include "examples/robot_demo/robot_demo_app.h"
#include "render/material.h"
#include "render/rasterizer.h"
#include "scene/light_component.h"
#include "ui/editor_app_services.h"
#include "ui/inspector_panel.h"
#include "ui/menu_bar_panel.h"
#include "ui/scene_panel.h"
#include "x_server_pointer.h"

namespace {

namespace fs = std::filesystem;
using HX::Test::Image8;

using HX::Test::EditorWindowFixture;
using HX::Test::FakeClock;

// The application's panels in its order, the other libraries' as stand-ins.
HX::Panel* editorPanels(HX::App& app, HX::PanelManager& m) {
  m.addPanel(std::make_unique<HX::MenuBarPanel>(&app));
  m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Viewport", false));
  m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Camera View", false));
  m.addPanel(std::make_unique<HX::ScenePanel>(&app));
  m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Performance"));
  m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Renderer Debug"));
  m.addPanel(std::make_unique<HX::InspectorPanel>(&app));
  return nullptr;
}

class EditorWindowTest : public EditorWindowFixture {
 protected:
  HX::App::PanelFactory panelFactory() const override { return &editorPanels; }

  // The scene panel's rows (the header first) and the x at which they are
  // probed and clicked.
  float sceneRowX() const {
    const ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
    return scene->InnerRect.Min.x + ImGui::GetFrameHeight() * 2.0f + 20.0f;
  }
  std::vector<ImVec2> sceneRows() {
    const ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
    return probe(ImVec2(sceneRowX(), scene->InnerRect.Min.y + 1), ImVec2(sceneRowX(), scene->InnerRect.Max.y - 8));
  }
  // Right-click on a row, then its menu's first item ("Delete..."): the
  // modal that opens, or null when none does (the item is disabled).
  ImGuiWindow* deleteModalOf(ImVec2 row) {
    click(row, GLFW_MOUSE_BUTTON_RIGHT);
    ImGuiWindow* menu = HX::Test::BareEditorUi::topPopup();
    if (menu == nullptr) return nullptr;
    frames(1);
    click(ImVec2(menu->InnerRect.GetCenter().x, menu->InnerRect.Min.y + ImGui::GetFrameHeight() * 0.5f));
    frames(2);
    ImGuiWindow* modal = ImGui::FindWindowByName("Delete Prim");
    return modal != nullptr && modal->Active ? modal : nullptr;
  }
  // The modal's buttons on its last line: "Cancel", then "Delete".
  std::vector<ImVec2> modalButtons(const ImGuiWindow* modal) {
    const ImRect r = modal->InnerRect;
    const float by = r.Max.y - ImGui::GetFrameHeight() * 0.5f - 1.0f;
    return probe(ImVec2(r.Min.x + 1, by), ImVec2(r.Max.x - 1, by));
  }
};

TEST_F(EditorWindowTest, ViewerThemeColoursAndTheSceneThroughTheCentre) {
  const Image8 shown = capture();
  ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
  ImGuiWindow* inspector = ImGui::FindWindowByName("Inspector");
  ASSERT_TRUE(scene && scene->DockIsActive && inspector && inspector->DockIsActive);
  // Each node's tab bar: every tab in its state's colour (a node without
  // focus draws its tabs dimmed) and the bar behind them.
  for (ImGuiDockNode* node : {scene->DockNode, inspector->DockNode}) {
    ASSERT_NE(node->TabBar, nullptr);
    for (const ImGuiTabItem& tab : node->TabBar->Tabs) {
      const ImVec2 p(node->TabBar->BarRect.Min.x + tab.Offset + tab.Width * 0.5f, node->TabBar->BarRect.Max.y - 2);
      const bool selected = node->TabBar->SelectedTabId == tab.ID;
      const bool focused = node->IsFocused;
      const ImGuiCol col = focused ? (selected ? ImGuiCol_TabSelected : ImGuiCol_Tab)
                                   : (selected ? ImGuiCol_TabDimmedSelected : ImGuiCol_TabDimmed);
      expectColour(shown, p, col, tab.Window ? tab.Window->Name : "tab");
    }
    expectColour(shown, ImVec2(node->Pos.x + node->Size.x - 30, node->TabBar->BarRect.Min.y + 4), ImGuiCol_TitleBg,
                 "tab bar background");
  }
  expectColour(shown, ImVec2(scene->InnerRect.Max.x - 6, scene->InnerRect.Max.y - 20), ImGuiCol_WindowBg, "Scene body");
  const ImVec2 centre(400, 400);
  const ImVec4 through = colourAt(shown, centre);
  app->setUIHidden(true);
  const Image8 hidden = capture();
  const ImVec4 scenePixel = colourAt(hidden, centre);
  EXPECT_NEAR(through.x, scenePixel.x, 1.5f / 255);
  EXPECT_NEAR(through.y, scenePixel.y, 1.5f / 255);
  EXPECT_NEAR(through.z, scenePixel.z, 1.5f / 255);
  app->setUIHidden(false);
  const auto golden = HX::Test::compareUiGolden(shown, "editor_viewer", variableText());
  EXPECT_TRUE(golden.passed) << golden.message;
}

TEST_F(EditorWindowTest, ClickSelectsARowAndDraggingPositionMovesTheLight) {
  HX::Scene::Prim* light = app->getScene()->definePrim("/lights/point", HX::Scene::PrimType::LIGHT);
  HX::Scene::PointLight point;
  point.position = glm::vec3(0, 2, 2);
  light->setPointLight(point);
  frames(2);
  ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
  const float x = scene->InnerRect.Min.x + ImGui::GetFrameHeight() * 2.0f + 20.0f;
  auto rows = probe(ImVec2(x, scene->InnerRect.Min.y + 1), ImVec2(x, scene->InnerRect.Max.y - 8));
  ASSERT_GE(rows.size(), 3u);  // header, ".Resources", "lights" (closed)
  // Open "lights" on its arrow, then select "point".
  const float arrowX = scene->InnerRect.Min.x + ImGui::GetFrameHeight() * 2.0f;
  click(ImVec2(arrowX, rows[2].y));
  frames(2);
  rows = probe(ImVec2(x, scene->InnerRect.Min.y + 1), ImVec2(x, scene->InnerRect.Max.y - 8));
  ASSERT_GE(rows.size(), 5u);  // header, .Resources, lights, default_directional, point
  click(rows[4]);
  EXPECT_EQ(HX::UI::selectedPrim(*app), light);
  frames(2);
  ImGuiWindow* inspector = ImGui::FindWindowByName("Inspector");
  ASSERT_TRUE(inspector->DockIsActive);
  // The inspector shares its node with "Renderer Debug": bring its tab up.
  ImGuiDockNode* node = inspector->DockNode;
  for (const ImGuiTabItem& tab : node->TabBar->Tabs)
    if (tab.Window == inspector)
      click(ImVec2(node->TabBar->BarRect.Min.x + tab.Offset + tab.Width * 0.5f, node->TabBar->BarRect.GetCenter().y));
  frames(2);
  const ImGuiID position = HX::Test::BareEditorUi::widgetId(inspector, {"LightComponent"}, "Position", 0);
  const float fx = inspector->InnerRect.Min.x + 12.0f;
  // Scroll to the light section: the inspector shows its path first.
  ImGui::SetScrollY(inspector, 0);
  ImVec2 at(-1, -1);
  for (int attempt = 0; attempt < 6 && at.x < 0; ++attempt) {
    for (float y = inspector->InnerRect.Min.y + 2; y < inspector->InnerRect.Max.y - 8 && at.x < 0; y += 2.0f)
      if (probeFrame(ImVec2(fx, y)) == position) at = ImVec2(fx, y);
    if (at.x < 0) {
      ImGui::SetScrollY(inspector, inspector->Scroll.y + inspector->InnerRect.GetHeight() * 0.8f);
      frames(1);
    }
  }
  ASSERT_GE(at.x, 0.0f) << "no Position field in the inspector";
  move(at);
  press(true);
  for (int i = 1; i <= 50; ++i) move(ImVec2(at.x + i, at.y));
  press(false);
  EXPECT_NEAR(light->getWorldTranslation().x, 0.48f, 0.011f);
  EXPECT_NEAR(light->getWorldTranslation().z, 2.0f, 1e-5f);
}

TEST_F(EditorWindowTest, LayoutButtonsSwitchModesWithGoldens) {
  // The cluster follows the width of the frame-rate text: found again each time.
  const auto barItem = [this](size_t i) {
    const float y = ImGui::GetFrameHeight() * 0.5f;
    const auto bar = probe(ImVec2(1, y), ImVec2(1279, y));
    EXPECT_EQ(bar.size(), 8u);
    return i < bar.size() ? bar[i] : ImVec2(0, 0);
  };
  click(barItem(6));
  EXPECT_EQ(app->getUILayoutMode(), HX::UILayoutMode::EDITOR);
  frames(2);
  move(ImVec2(640, 700));
  auto golden = HX::Test::compareUiGolden(capture(), "editor_editor", variableText());
  EXPECT_TRUE(golden.passed) << golden.message;
  click(barItem(7));
  EXPECT_EQ(app->getUILayoutMode(), HX::UILayoutMode::OVERLAY);
  frames(2);
  move(ImVec2(640, 700));
  const Image8 overlay = capture();
  // A floating panel's title bar.
  ImGuiWindow* inspector = ImGui::FindWindowByName("Inspector");
  ASSERT_FALSE(inspector->DockIsActive);
  const ImRect title = inspector->TitleBarRect();
  expectColour(overlay, ImVec2(title.Max.x - 40, title.GetCenter().y),
               ImGui::GetCurrentContext()->NavWindow == inspector ? ImGuiCol_TitleBgActive : ImGuiCol_TitleBg,
               "Inspector title bar");
  golden = HX::Test::compareUiGolden(overlay, "editor_overlay", variableText());
  EXPECT_TRUE(golden.passed) << golden.message;
  click(barItem(5));
  EXPECT_EQ(app->getUILayoutMode(), HX::UILayoutMode::VIEWER);
  // The Add menu, open on "Light".
  click(barItem(1));
  ImGuiWindow* add = HX::Test::BareEditorUi::topPopup();
  ASSERT_NE(add, nullptr);
  const auto items = probe(ImVec2(add->InnerRect.GetCenter().x, add->InnerRect.Min.y + 1),
                           ImVec2(add->InnerRect.GetCenter().x, add->InnerRect.Max.y - 2));
  ASSERT_EQ(items.size(), 2u);
  move(items[1]);
  frames(3);
  golden = HX::Test::compareUiGolden(capture(), "editor_add_menu", variableText());
  EXPECT_TRUE(golden.passed) << golden.message;
}

TEST_F(EditorWindowTest, InspectorOnAMeshAndTheFileDialogGoldens) {
  HX::Scene::Prim* mesh = app->getScene()->definePrim("/robot/base", HX::Scene::PrimType::MESH);
  mesh->setMeshData(std::make_shared<HX::Scene::MeshData>(HX::Scene::Prim::createCubeData(1.0f)));
  mesh->setLocalTranslation(glm::vec3(1, 2, 3));
  app->selectPrim(mesh);
  ImGui::FocusWindow(ImGui::FindWindowByName("Inspector"));
  frames(3);
  move(ImVec2(640, 700));
  auto golden = HX::Test::compareUiGolden(capture(), "editor_inspector_mesh", variableText());
  EXPECT_TRUE(golden.passed) << golden.message;

  const fs::path files = dir_.path() / "files";
  fs::create_directories(files / "sub");
  for (const char* name : {".hidden", "a.txt", "b.png"}) std::ofstream(files / name) << "x";
  HX::FileDialogService::instance().openFile("golden", "Open Asset", ".png", files.string());
  frames(3);
  // The path bar shows this run's temporary directory.
  std::vector<HX::Test::PixelRect> masks = variableText();
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string(w->Name) == "Open Asset##FileBrowser")
      masks.push_back({static_cast<int>(w->InnerRect.Min.x), static_cast<int>(w->InnerRect.Min.y),
                       static_cast<int>(w->InnerRect.Max.x), static_cast<int>(w->InnerRect.Min.y + ImGui::GetFrameHeight() + 8)});
  ASSERT_EQ(masks.size(), 2u);
  golden = HX::Test::compareUiGolden(capture(), "editor_file_dialog", masks);
  EXPECT_TRUE(golden.passed) << golden.message;
}

TEST_F(EditorWindowTest, ContextMenuDeletesASubtreeWithItsRenderablesAndRefusesTheLights) {
  HX::PhongMaterial phong;
  HX::Scene::Prim* base = app->getScene()->definePrim("/robot/base", HX::Scene::PrimType::MESH);
  base->setMeshData(std::make_shared<HX::Scene::MeshData>(HX::Scene::Prim::createCubeData(1.0f)));
  base->setMaterial(&phong);
  ASSERT_NE(app->getSceneRenderSystem().addRenderable(*base, &phong, HX::TransformSource::SCENE_GRAPH), nullptr);
  const size_t registered = app->getSceneRenderSystem().registrationCount();
  HX::TransformSource source{};
  ASSERT_TRUE(app->getRasterizer()->getPrimTransformSource(base, source));
  frames(2);
  const auto rows = sceneRows();
  ASSERT_EQ(rows.size(), 4u);  // header, .Resources, lights, robot

  // "lights": the item is disabled with its reason, nothing opens.
  EXPECT_EQ(deleteModalOf(rows[2]), nullptr);
  ImGui_ImplGlfw_KeyCallback(window, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
  frames(1);
  ImGui_ImplGlfw_KeyCallback(window, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
  frames(2);
  EXPECT_NE(app->getScene()->getPrimAtPath("/lights/default_directional"), nullptr);

  ImGuiWindow* modal = deleteModalOf(rows[3]);
  ASSERT_NE(modal, nullptr);
  const auto buttons = modalButtons(modal);
  ASSERT_EQ(buttons.size(), 2u);  // Cancel, Delete
  click(buttons[1]);
  frames(2);
  EXPECT_EQ(app->getScene()->getPrimAtPath("/robot"), nullptr);
  EXPECT_EQ(app->getSceneRenderSystem().registrationCount(), registered - 1);
}

// A link the physics bridge moves, deleted from the scene panel while the
// robot falls: the frames after it run, the other links keep following
// their bodies.
TEST_F(EditorWindowTest, DeletingADrivenLinkMidSimulationLeavesTheFramesRunning) {
  HX::Examples::RobotScene robot;
  {
    HX::Test::StreamCapture quiet(std::cout);
    robot.load(*app, std::string(std::getenv("HALVEX_SOURCE_DIR")) + "/assets/robots/quadruped/halvex_quadruped.urdf");
  }
  app->step = [&] { robot.step(); };
  frames(5);
  const std::string link = robot.visual().bodyPrims().at(0)->getPath();
  HX::Scene::Prim* moving = robot.visual().bodyPrims().at(1);
  auto rows = sceneRows();
  ASSERT_EQ(rows.size(), 5u);  // header, .Resources, lights, robot, ground
  // Open "robot" on its arrow: its first child is the first body.
  click(ImVec2(sceneRowX() - 20.0f, rows[3].y));
  frames(2);
  rows = sceneRows();
  ASSERT_GT(rows.size(), 5u);
  ImGuiWindow* modal = deleteModalOf(rows[4]);
  ASSERT_NE(modal, nullptr);
  const auto buttons = modalButtons(modal);
  ASSERT_EQ(buttons.size(), 2u);  // Cancel, Delete
  HX::Test::StreamCapture warnings(std::cerr);
  click(buttons[1]);
  frames(30);
  EXPECT_EQ(app->getScene()->getPrimAtPath(link), nullptr);
  EXPECT_EQ(warnings.text(),
            "Warning: PhysicsBridge: prim '" + link + "' was removed from the scene; it is no longer updated\n");
  const HX::PhysicsPose pose = robot.articulation().links.at(1).getGlobalPose();
  EXPECT_LT(glm::length(glm::vec3(moving->computeWorldMatrix()[3]) - pose.position), 1e-5f);
}

// One click the way a user makes it: the X server's pointer, moved and
// pressed by XTest on the test display, reaches a shown window through GLFW.
class EditorWindowXTest : public EditorWindowTest {
 protected:
  bool headless() const override { return false; }
};

TEST_F(EditorWindowXTest, ServerClickOnTheEditorButton) {
  const float y = ImGui::GetFrameHeight() * 0.5f;
  const auto bar = probe(ImVec2(1, y), ImVec2(1279, y));
  ASSERT_EQ(bar.size(), 8u);
  int wx = 0, wy = 0;
  glfwGetWindowPos(window, &wx, &wy);
  std::string error;
  ASSERT_TRUE(HX::Test::serverClick(wx + static_cast<int>(bar[6].x), wy + static_cast<int>(bar[6].y),
                                    [this] { frames(3); }, &error))
      << error;
  EXPECT_EQ(app->getUILayoutMode(), HX::UILayoutMode::EDITOR);
}

}  // namespace
