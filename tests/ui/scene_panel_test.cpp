/*
 * Checks the rules that forbid deleting a prim, the type labels, and the scene tree panel as a
 * user works it with the mouse. The guard tests call the rule function directly on a small scene,
 * while the panel tests run ImGui frames, read row positions back from what was drawn, and click
 * there. Scene, selection and windows are shared through the fixture's UI object, so a change to
 * the scene needs frames before rows or text are read. The last test swaps in a scene that throws,
 * to show that the failure stays inside one panel.
 */
#include "ui/scene_panel.h"

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "scene/scene_backend.h"
#include "ui/editor_panels.h"
#include "ui/editor_app_services.h"
#include "ui/panel_manager.h"

namespace {

using HX::Scene::PrimType;

// One row of the guard table. The name becomes part of the test's name, so it must be unique and
// made of characters GoogleTest accepts there.
struct GuardCase {
  const char* name;
  const char* path;
  const char* inactive;  // made inactive first, "" for none
  const char* blocker;   // "" when deletion is allowed
};

// Prims at the paths the guard rules name; inactive ones stay blocking.
class DeletionGuardTest : public ::testing::TestWithParam<GuardCase> {
 protected:
  void SetUp() override {
    auto& s = ui.scene();
    // Just the leaf paths are defined, yet the cases look up "/lights", "/.Resources" and
    // "/robot/base", so they rely on the missing ancestors being created along the way.
    s.definePrim("/lights/default_directional", PrimType::LIGHT);
    s.definePrim("/lights/fill", PrimType::LIGHT);
    s.definePrim("/.Resources/Meshes/cube_1", PrimType::RESOURCE);
    s.definePrim("/.ResourcesBackup/thing", PrimType::XFORM);
    s.definePrim("/robot/base/link", PrimType::MESH);
  }
  HX::Test::BareEditorUi ui;
};

TEST_P(DeletionGuardTest, BlockerNamesTheFirstRuleThatApplies) {
  const GuardCase& c = GetParam();
  const char* path = c.path;
  const char* inactive = c.inactive;
  const char* expected = c.blocker;
  auto& s = ui.scene();
  // This runs before the lookup and the rule check, so that the rule sees the inactive state. The
  // path must be one that SetUp created, because the result is dereferenced at once.
  if (*inactive) s.getPrimAtPath(inactive)->setActive(false);
  HX::Scene::Prim* prim = s.getPrimAtPath(path);
  // An assertion rather than an expectation, because the next step dereferences the prim.
  ASSERT_NE(prim, nullptr) << path;
  const char* blocker = HX::deletionBlocker(ui.app.get(), *prim);
  // A null blocker means deletion is allowed. It is mapped to "" to match the table and because a
  // std::string must not be built from null.
  EXPECT_EQ(std::string(blocker ? blocker : ""), expected) << path;
}

// "LookalikeRoot" shares its first eleven characters with "/.Resources", so a plain prefix
// comparison would wrongly block it; the match has to end at a path separator. "PlainSubtree"
// shows that an inactive child alone does not block its parent.
INSTANTIATE_TEST_SUITE_P(
    Paths, DeletionGuardTest,
    ::testing::Values(
        GuardCase{"Root", "/", "", "Root prim cannot be deleted."},
        GuardCase{"EngineLight", "/lights/default_directional", "", "Subtree contains engine-owned default light."},
        GuardCase{"LightsFolder", "/lights", "", "Subtree contains engine-owned default light."},
        // An inactive subtree still holds the engine's light.
        GuardCase{"InactiveLightsFolder", "/lights", "/lights", "Subtree contains engine-owned default light."},
        GuardCase{"OtherLight", "/lights/fill", "", ""},
        GuardCase{"ResourceRoot", "/.Resources", "", "Resource mirrors are managed by SceneResourceManager."},
        GuardCase{"ResourceEntryUnderInactive", "/.Resources/Meshes/cube_1", "/.Resources",
                  "Resource mirrors are managed by SceneResourceManager."},
        GuardCase{"LookalikeRoot", "/.ResourcesBackup", "", ""},
        GuardCase{"PlainSubtree", "/robot", "/robot/base", ""}),
    [](const auto& info) { return info.param.name; });

TEST(PrimTypeLabel, EveryTypeAndOutOfRange) {
  // The casts pin the numeric values of the enumerators along with their labels, so reordering the
  // enum breaks this table. 7 and -1 lie just outside the range 0 to 6.
  const std::pair<int, const char*> cases[] = {{0, "Root"},     {1, "Xform"},    {2, "Mesh"},   {3, "MeshInstance"},
                                               {4, "Camera"},   {5, "Light"},    {6, "Resource"}, {7, "Unknown"},
                                               {-1, "Unknown"}};
  for (const auto& [value, label] : cases) EXPECT_STREQ(HX::primTypeLabel(static_cast<PrimType>(value)), label);
}

class ScenePanelUiTest : public ::testing::Test {
 protected:
  // Frames run between adding the panels and placing them, so that ImGui has created the windows
  // by the time they are addressed by name.
  void SetUp() override {
    HX::addEditorPanels(*ui.app, ui.manager());
    ui.manager().setLayoutMode(HX::UILayoutMode::OVERLAY);  // floating: the whole tree in view
    ui.frames(2);
    // The windows must not overlap, or a click meant for one could land in another: Scene covers x
    // from 20 to 440, Inspector 460 to 960, and the remaining two start at 980.
    ui.placeWindow("Scene", ImVec2(20, 40), ImVec2(420, 400));
    ui.placeWindow("Inspector", ImVec2(460, 40), ImVec2(500, 600));
    // The other floating panels beside them, clear of both.
    ui.placeWindow("Performance", ImVec2(980, 40), ImVec2(280, 300));
    ui.placeWindow("Renderer Debug", ImVec2(980, 360), ImVec2(280, 300));
  }
  ImGuiWindow* sceneWindow() { return ImGui::FindWindowByName("Scene"); }
  // Row items of the tree, found along the name column (after the box).
  std::vector<ImVec2> rows() {
    ImGuiWindow* w = sceneWindow();
    // Positions come from what was last drawn, so a frame must have run since the scene changed.
    // Children of closed nodes have no row and are missing from the result.
    auto items = ui.itemsInWindow(w, ImGui::GetFrameHeight() * 2.0f);
    // Erasing from an empty vector is undefined, hence the check.
    if (!items.empty()) items.erase(items.begin());  // the "Scene" column header
    return items;
  }
  HX::Test::BareEditorUi ui;
};

TEST_F(ScenePanelUiTest, ClickSelectsTheRowsPrimAndTheInspectorShowsIt) {
  ui.scene().definePrim("/alpha", PrimType::XFORM);
  HX::Scene::Prim* beta = ui.scene().definePrim("/beta", PrimType::XFORM);
  beta->setAttribute("note", std::string("kept"));
  ui.frames(2);
  const auto items = rows();
  // Guards the subscript below and shows that nothing besides the two prims takes up a row, so
  // index 1 can stand for "/beta".
  ASSERT_EQ(items.size(), 2u);
  ui.click(items[1]);
  EXPECT_EQ(HX::UI::selectedPrim(*ui.app), beta);
  const std::string text = ui.frameText();
  EXPECT_NE(text.find("/beta"), std::string::npos) << text;
  EXPECT_NE(text.find("note"), std::string::npos) << text;
  EXPECT_NE(text.find("kept"), std::string::npos) << text;
}

// A click on a node's arrow only opens it; the selected row is filled with
// the theme's accent (the theme's header colour is the rows' own, so a
// selection drawn in it could not be seen).
TEST_F(ScenePanelUiTest, TheArrowOnlyOpensAndTheSelectedRowWearsTheAccent) {
  ui.scene().definePrim("/robot/base", PrimType::MESH);
  ui.frames(2);
  const auto items = rows();
  ASSERT_EQ(items.size(), 1u);  // "robot", closed
  // The row's left edge, where its arrow is: walk left from its middle.
  const auto along = ui.itemIdsAlong(items[0], ImVec2(sceneWindow()->Pos.x + 1.0f, items[0].y));
  ASSERT_FALSE(along.empty());
  // Mirrors the probe point about the middle of the first stretch found, which gives that
  // stretch's far end. With the probe at x = 70 and the middle at 50, left becomes 2 * 50 - 70 =
  // 30.
  const float left = 2.0f * along[0].second.x - items[0].x;
  // Half a font size in from the edge falls on the arrow; the later click, four font sizes in,
  // falls past it on the name.
  ui.click(ImVec2(left + 0.5f * ImGui::GetFontSize(), items[0].y));
  EXPECT_EQ(rows().size(), 2u) << "the arrow opens the node";
  EXPECT_FALSE(ui.app->hasSelection()) << "the arrow selects nothing";

  ui.click(ImVec2(left + 4.0f * ImGui::GetFontSize(), items[0].y));  // on the name
  EXPECT_EQ(rows().size(), 2u) << "a click on the name leaves the node open";
  ASSERT_EQ(HX::UI::selectedPrim(*ui.app), ui.scene().getPrimAtPath("/robot"));
  // The row has to be drawn again with the new selection before its vertices are read.
  ui.frames(1);
  const ImU32 accent = ImGui::ColorConvertFloat4ToU32(HX::PanelManager::kAccent);
  size_t filled = 0;
  // Counts vertices of exactly the accent colour within one frame height of the row, so accent
  // used higher or lower in the window does not count. A filled rectangle has at least four
  // vertices, which sets the threshold below.
  for (const ImDrawVert& v : sceneWindow()->DrawList->VtxBuffer)
    filled += v.col == accent && std::abs(v.pos.y - items[0].y) < ImGui::GetFrameHeight();
  EXPECT_GE(filled, 4u) << "no accent-coloured fill behind the selected row";
}

TEST_F(ScenePanelUiTest, ContextMenuDeletesASubtreeAndRefusesTheLights) {
  ui.scene().definePrim("/lights/default_directional", PrimType::LIGHT);
  ui.scene().definePrim("/robot/base", PrimType::MESH);
  // Selects a prim inside the subtree that is deleted later, so that the final check can tell
  // whether the deletion dropped the selection.
  ui.app->selectPrim(ui.scene().getPrimAtPath("/robot/base"));
  ui.frames(2);
  auto items = rows();
  ASSERT_EQ(items.size(), 2u);  // both closed: "lights", "robot"

  // "/lights": the item is disabled, so choosing it opens no modal.
  ui.click(items[0], 1);
  ImGuiWindow* menu = HX::Test::BareEditorUi::topPopup();
  ASSERT_NE(menu, nullptr);
  EXPECT_NE(ui.frameText().find("Subtree contains engine-owned default light."), std::string::npos);
  // The disabled entry's place is worked out from the menu's geometry, half a frame height below
  // its inner top, and not looked up as an item the way the enabled entry is further down.
  const ImVec2 disabledItem(menu->InnerRect.GetCenter().x, menu->InnerRect.Min.y + ImGui::GetFrameHeight() * 0.5f);
  ui.click(disabledItem);
  ui.frames(2);
  ImGuiWindow* modal = ImGui::FindWindowByName("Delete Prim");
  // ImGui keeps closed windows in its list, so finding the window proves nothing; Active tells
  // whether it was submitted in the latest frame.
  EXPECT_TRUE(modal == nullptr || !modal->Active);
  // The popup stack has to be empty before the next right click, or topPopup could return this
  // menu in place of the new one.
  ui.key(ImGuiKey_Escape);
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
  ASSERT_NE(ui.scene().getPrimAtPath("/lights"), nullptr);

  ui.click(items[1], 1);
  menu = HX::Test::BareEditorUi::topPopup();
  ASSERT_NE(menu, nullptr);
  const auto menuItems = ui.itemsInWindow(menu);
  ASSERT_GE(menuItems.size(), 1u);
  ui.click(menuItems[0]);
  ui.frames(2);
  modal = ImGui::FindWindowByName("Delete Prim");
  ASSERT_NE(modal, nullptr);
  ASSERT_TRUE(modal->Active);
  EXPECT_NE(ui.frameText().find("/robot"), std::string::npos);
  // The modal's buttons: "Cancel" then "Delete" on one line.
  const ImRect r = modal->InnerRect;
  // Scans from left to right half a frame height above the modal's inner bottom edge, so the
  // second hit is "Delete".
  const auto buttons = ui.itemsAlong(ImVec2(r.Min.x + 1, r.Max.y - ImGui::GetFrameHeight() * 0.5f - 1),
                                     ImVec2(r.Max.x - 1, r.Max.y - ImGui::GetFrameHeight() * 0.5f - 1));
  ASSERT_EQ(buttons.size(), 2u);
  ui.click(buttons[1]);
  ui.frames(2);
  EXPECT_EQ(ui.scene().getPrimAtPath("/robot"), nullptr);
  EXPECT_EQ(ui.scene().getPrimAtPath("/robot/base"), nullptr);
  EXPECT_FALSE(ui.app->hasSelection()) << "the selection lay inside the removed subtree";
  EXPECT_NE(ui.scene().getPrimAtPath("/lights/default_directional"), nullptr);
}

// A scene whose tree cannot be read: the panel says so and the frame goes on.
class UnreadableScene : public HX::Scene::SceneBackend {
 public:
  HX::Scene::BackendType getBackendType() const override { return HX::Scene::BackendType::NATIVE; }
  bool loadScene(const std::string&) override { return false; }
  bool saveScene(const std::string&) override { return false; }
  HX::Scene::MeshData loadMesh(const std::string&) override { return {}; }
  std::vector<std::string> listMeshes() override { return {}; }
  // Throws at the first step of walking the tree, so the panel fails in the middle of its drawing,
  // with its window possibly already begun.
  HX::Scene::Prim* getRootPrim() override { throw std::runtime_error("scene tree unavailable"); }
};

class UnreadableSceneApp : public HX::App {
 public:
  // Replaces the scene held by the app base class, so a panel given this app reaches the throwing
  // backend through the normal route.
  UnreadableSceneApp() { scene = std::make_unique<UnreadableScene>(); }
};

TEST(ScenePanelFailure, AThrowingSceneIsShownAsDisabledTextAndTheFrameCompletes) {
  HX::Test::BareEditorUi ui;
  UnreadableSceneApp broken;
  ui.manager().addPanel(std::make_unique<HX::ScenePanel>(&broken));
  // Added after the scene panel, so it is drawn later in the frame and shows up only if the
  // exception did not cut the frame short.
  ui.manager().addPanel(std::make_unique<HX::Test::StubWindowPanel>("After"));
  ui.frames(2);
  const std::string text = ui.frameText();
  EXPECT_NE(text.find("scene tree unavailable"), std::string::npos) << text;
  EXPECT_NE(text.find("After"), std::string::npos) << "later panels still draw";
  ImGuiWindow* after = ImGui::FindWindowByName("After");
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(after->Active);
}

}  // namespace
