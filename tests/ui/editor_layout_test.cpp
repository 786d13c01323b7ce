// The manager's dock layout with the real editor panels (and stand-ins of
// the titles other libraries add), on a bare context per display size.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "ui/inspector_panel.h"
#include "ui/menu_bar_panel.h"
#include "ui/scene_panel.h"

namespace {

using HX::UILayoutMode;

// Builds the dock layout for each mode at two display sizes and measures the resulting ImGui dock
// tree. The fixture adds the panels, enterMode() switches the mode and draws frames, and
// expectLayout() then finds the nodes through the titles of the windows docked in them. Frames
// have to be drawn between a layout change and a check, because the tree is read as the last frame
// left it. The second test also disturbs the layout, to show that a reset and a change of mode
// both restore it.
struct LayoutCase {
  const char* name;
  int width, height;
  UILayoutMode mode;
  bool cameraView;
};

class EditorLayoutTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    ui = std::make_unique<HX::Test::BareEditorUi>(GetParam().width, GetParam().height);
    HX::App* app = ui->app.get();
    auto& m = ui->manager();
    // The application's order.
    m.addPanel(std::make_unique<HX::MenuBarPanel>(app));
    m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Viewport", false));
    m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Camera View", false));
    // The tab order that expectLayout() expects within each node matches the order of these calls.
    m.addPanel(std::make_unique<HX::ScenePanel>(app));
    m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Performance"));
    m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Renderer Debug"));
    m.addPanel(std::make_unique<HX::InspectorPanel>(app));
    ui->frames(2);
  }
  void enterMode() {
    ui->manager().setLayoutMode(GetParam().mode);
    // Opened before the frames are drawn, so the tree read afterwards already includes its node.
    if (GetParam().cameraView) ui->manager().setPanelOpen("Camera View", true);
    ui->frames(3);
  }
  // Null covers both a window that does not exist and one that is not docked at present, so
  // callers can use it to mean "not docked".
  static ImGuiDockNode* nodeOf(const char* title) {
    ImGuiWindow* w = ImGui::FindWindowByName(title);
    return w && w->DockIsActive ? w->DockNode : nullptr;
  }
  // Gives the titles in tab order, and an empty list for a null node or one without a tab bar.
  static std::vector<std::string> tabs(ImGuiDockNode* node) {
    std::vector<std::string> names;
    if (node && node->TabBar)
      for (const ImGuiTabItem& tab : node->TabBar->Tabs) names.push_back(tab.Window ? tab.Window->Name : "?");
    return names;
  }
  // Checks the current dock tree against the mode's layout.
  void expectLayout() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 workPos = vp->WorkPos, workSize = vp->WorkSize;
    ImGuiDockNode* top = nodeOf("Scene");
    ImGuiDockNode* bottom = nodeOf("Inspector");
    if (GetParam().mode == UILayoutMode::OVERLAY) {
      for (const char* t : {"Scene", "Performance", "Renderer Debug", "Inspector"}) EXPECT_EQ(nodeOf(t), nullptr) << t;
      return;
    }
    // The checks below dereference both nodes. A failed ASSERT leaves only this function, not the
    // test that called it.
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(nodeOf("Performance"), top);
    EXPECT_EQ(nodeOf("Renderer Debug"), bottom);
    EXPECT_EQ(tabs(top), (std::vector<std::string>{"Scene", "Performance"}));
    EXPECT_EQ(tabs(bottom), (std::vector<std::string>{"Renderer Debug", "Inspector"}));
    // The right column: 24 % of the width, its bottom node 58 % of its height.
    const float columnHeight = bottom->Pos.y + bottom->Size.y - top->Pos.y;
    EXPECT_NEAR(top->Pos.x + top->Size.x, workPos.x + workSize.x, 1.0f);
    // At 1280 px wide this is 307.2 px, at 1920 px 460.8 px; the tolerance leaves room for
    // whole-pixel sizes.
    EXPECT_NEAR(top->Size.x, workSize.x * 0.24f, 3.0f);
    EXPECT_FLOAT_EQ(top->Pos.x, bottom->Pos.x);
    EXPECT_NEAR(top->Pos.y, workPos.y, 1.0f);
    EXPECT_NEAR(columnHeight, workSize.y, 1.0f);
    EXPECT_NEAR(bottom->Size.y, columnHeight * 0.58f, 3.0f);
    // The parent of Scene's node is the right column, and the column's parent is the split between
    // it and the left side, which is child 0.
    ImGuiDockNode* central = top->ParentNode ? top->ParentNode->ParentNode : nullptr;
    ASSERT_NE(central, nullptr);
    ImGuiDockNode* left = central->ChildNodes[0];
    ASSERT_NE(left, nullptr);
    EXPECT_NEAR(left->Size.x + top->Size.x, workSize.x, 4.0f);  // plus the splitter
    ImGuiDockNode* viewport = nodeOf("Viewport");
    ImGuiDockNode* cameraView = nodeOf("Camera View");
    if (GetParam().mode == UILayoutMode::VIEWER) {
      EXPECT_EQ(viewport, nullptr);
      // ImGui keeps the central node even with no window docked in it, so the left side still
      // exists here.
      EXPECT_TRUE(left->IsCentralNode());
      EXPECT_TRUE(left->Windows.empty()) << "the scene shows through the empty centre";
      return;
    }
    ASSERT_NE(viewport, nullptr);
    if (!GetParam().cameraView) {
      // With the camera view closed, the viewport fills the left node itself, with no split below
      // it.
      EXPECT_EQ(viewport, left);
      EXPECT_EQ(cameraView, nullptr);
      return;
    }
    ASSERT_NE(cameraView, nullptr);
    EXPECT_EQ(viewport->ParentNode, left);
    EXPECT_LT(viewport->Pos.y, cameraView->Pos.y);
    // Split while the root had the viewport's full size (the menu bar's
    // strip is taken off afterwards, from the upper node).
    EXPECT_NEAR(cameraView->Size.y, vp->Size.y * 0.32f, 3.0f);
  }
  std::unique_ptr<HX::Test::BareEditorUi> ui;
};

TEST_P(EditorLayoutTest, DockTreeOfTheMode) {
  enterMode();
  expectLayout();
}

TEST_P(EditorLayoutTest, RebuiltAfterResetAndAfterAModeRoundTrip) {
  enterMode();
  // The user re-docks "Scene" beside the inspector; a reset puts it back.
  if (ImGuiDockNode* bottom = nodeOf("Inspector")) {
    // Skipped in OVERLAY, where the inspector has no node to dock into.
    ImGui::DockBuilderDockWindow("Scene", bottom->ID);
    ui->frames(2);
    // Confirms that the layout really was disturbed; otherwise the reset below would prove
    // nothing.
    ASSERT_EQ(nodeOf("Scene"), bottom);
  }
  ui->manager().resetLayout();
  ui->frames(3);
  EXPECT_TRUE(ui->manager().isLayoutBuilt());
  expectLayout();
  // The docked modes pass through OVERLAY, which has none of these nodes, and OVERLAY passes
  // through VIEWER, so the mode really changes each time.
  const UILayoutMode other = GetParam().mode == UILayoutMode::OVERLAY ? UILayoutMode::VIEWER : UILayoutMode::OVERLAY;
  ui->manager().setLayoutMode(other);
  ui->frames(3);
  enterMode();
  expectLayout();
}

// Only EDITOR has cases with the camera view open, since expectLayout() returns before looking at
// it in the other modes. The names become part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Modes, EditorLayoutTest,
    ::testing::Values(LayoutCase{"Viewer720", 1280, 720, UILayoutMode::VIEWER, false},
                      LayoutCase{"Viewer1080", 1920, 1080, UILayoutMode::VIEWER, false},
                      LayoutCase{"Editor720", 1280, 720, UILayoutMode::EDITOR, false},
                      LayoutCase{"Editor1080", 1920, 1080, UILayoutMode::EDITOR, false},
                      LayoutCase{"EditorCameraView720", 1280, 720, UILayoutMode::EDITOR, true},
                      LayoutCase{"EditorCameraView1080", 1920, 1080, UILayoutMode::EDITOR, true},
                      LayoutCase{"Overlay720", 1280, 720, UILayoutMode::OVERLAY, false},
                      LayoutCase{"Overlay1080", 1920, 1080, UILayoutMode::OVERLAY, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
