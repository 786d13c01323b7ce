// The inspector on selections fed from an external buffer: the lock badge
// where the scene-graph source would be, read-only state and light fields,
// and a hit that has no prim view at all. The selection is stored as a pick
// would leave it (the bare App has no rasteriser to pick with).

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "inspector_fixture.h"
#include "scene/light_component.h"
#include "ui/icon_labels.h"
#include "ui/inspector_panel.h"

namespace {

using HX::RayPickResult;
using HX::TransformSource;

// The App's selection store is for its own picking; tests reach it here.
struct SelectionAccess : HX::App {
  static void store(HX::App& app, const RayPickResult& pick) { (app.*&SelectionAccess::storeSelection)(pick); }
};

class InspectorExternalTest : public HX::Test::InspectorFixture {
 protected:
  void select(HX::Scene::Prim* prim, TransformSource source, uint32_t handle = 7, int instance = 2) {
    RayPickResult pick = HX::App::noHit();
    pick.hit = true;
    pick.prim = prim;
    pick.handle = handle;
    pick.instance_index = instance;
    pick.transform_source = source;
    SelectionAccess::store(*ui.app, pick);
    ui.frames(2);
  }
  // The badge as drawn: the lock icon (or its fallback text) and the label.
  static std::string badge(const char* label) { return std::string(HX::UI::iconText(HX::UI::Icon::LOCK)) + "  " + label; }
  HX::Scene::Prim* pointLight() {
    HX::Scene::Prim* p = ui.scene().definePrim("/lights/point", HX::Scene::PrimType::LIGHT);
    HX::Scene::PointLight point;
    point.position = glm::vec3(0, 2, 2);
    p->setPointLight(point);
    return p;
  }
  // Finds the item `id` down the inspector at `x` from its left edge.
  ImVec2 find(ImGuiID id, float x = 20.0f) {
    ImGuiWindow* w = ImGui::FindWindowByName("Inspector");
    return ui.findItem(id, ImVec2(w->InnerRect.Min.x + x, w->InnerRect.Min.y + 1),
                       ImVec2(w->InnerRect.Min.x + x, w->InnerRect.Max.y - 8));
  }
};

TEST_F(InspectorExternalTest, AHitWithoutAPrimShowsTheBadgeHandleAndInstance) {
  select(nullptr, TransformSource::EXTERNAL_BUFFER, 7, 2);
  const std::string text = ui.frameText();
  EXPECT_TRUE(has(text, badge("ExternalBuffer"))) << text;
  EXPECT_TRUE(has(text, "Handle: 7")) << text;
  EXPECT_TRUE(has(text, "Instance: 2")) << text;
  EXPECT_FALSE(has(text, "No selection")) << text;
  EXPECT_FALSE(has(text, "Path")) << text;
}

TEST_F(InspectorExternalTest, AnExternalPrimShowsTheLockWhereItsSourceAndTransformAre) {
  HX::Scene::Prim* p = ui.scene().definePrim("/batch/body", HX::Scene::PrimType::XFORM);
  p->setLocalTranslation(glm::vec3(1, 2, 3));
  select(p, TransformSource::EXTERNAL_BUFFER);
  std::string text = ui.frameText();
  EXPECT_TRUE(has(text, "/batch/body")) << text;
  EXPECT_TRUE(has(text, badge("ExternalBuffer"))) << text;
  EXPECT_TRUE(has(text, badge("Owned by ExternalBuffer"))) << text;
  EXPECT_FALSE(has(text, "SceneGraph")) << text;
  EXPECT_FALSE(has(text, "Position")) << text;  // no world transform fields
  // The same prim picked from the scene graph: no badge, the transform shown.
  select(p, TransformSource::SCENE_GRAPH);
  text = ui.frameText();
  EXPECT_TRUE(has(text, "SceneGraph")) << text;
  EXPECT_FALSE(has(text, badge("ExternalBuffer"))) << text;
  EXPECT_TRUE(has(text, "{ 1.000 } { 2.000 } { 3.000 } Position")) << text;
}

struct EditCase {
  const char* name;
  TransformSource source;
  bool edits;  // whether the user's edit reaches the prim
};

class InspectorExternalEditTest : public InspectorExternalTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(InspectorExternalEditTest, StateCheckboxClick) {
  HX::Scene::Prim* p = pointLight();
  select(p, GetParam().source);
  ImGuiWindow* w = ImGui::FindWindowByName("Inspector");
  const ImVec2 at = find(HX::Test::BareEditorUi::widgetId(w, {}, "Active"), 12.0f);
  ASSERT_GE(at.x, 0.0f) << "no Active checkbox";
  ui.click(at);
  ui.frames(1);
  EXPECT_EQ(p->isActive(), !GetParam().edits);
}

TEST_P(InspectorExternalEditTest, LightPositionDrag) {
  HX::Scene::Prim* p = pointLight();
  select(p, GetParam().source);
  ImGuiWindow* w = ImGui::FindWindowByName("Inspector");
  const ImVec2 at = find(HX::Test::BareEditorUi::widgetId(w, {"LightComponent"}, "Position", 0));
  ASSERT_GE(at.x, 0.0f) << "no light Position field";
  const glm::vec3 before = p->getWorldTranslation();
  ui.drag(at, ImVec2(at.x + 50.0f, at.y), 50);
  // 0.01 per pixel, less the pixels ImGui's drag threshold (3 px) swallows.
  EXPECT_NEAR(p->getWorldTranslation().x - before.x, GetParam().edits ? 0.48f : 0.0f, 0.011f);
}

INSTANTIATE_TEST_SUITE_P(Sources, InspectorExternalEditTest,
                         ::testing::Values(EditCase{"SceneGraph", TransformSource::SCENE_GRAPH, true},
                                           EditCase{"ExternalBuffer", TransformSource::EXTERNAL_BUFFER, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
