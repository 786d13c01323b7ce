/*
 * Renders the inspector in a headless editor UI and checks both what it draws and what it writes
 * back to the prim. Most tests build a prim, select it, render a frame and search the text of that
 * frame; the light tests find a field by its widget id and drag it with simulated mouse input. A
 * second fixture draws one attribute value in a window of its own and keeps the value and a change
 * counter across frames, so edits accumulate as they would in a prim. The last group calls the
 * UTF-8 copy directly and needs no window.
 */
#include "ui/inspector_panel.h"

#include <cmath>
#include <memory>
#include <string>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "inspector_fixture.h"
#include "render/material.h"
#include "scene/light_component.h"
#include "scene/scene_resource_manager.h"
#include "ui/inspector_editors.h"
#include "ui/utf8_text.h"

namespace {

using HX::Scene::PrimType;

class InspectorTest : public HX::Test::InspectorFixture {
 protected:
  // Selects first and renders afterwards, so the returned text belongs to a frame drawn with this
  // prim selected. Drawing can also change the prim, which the component test below relies on.
  std::string inspect(HX::Scene::Prim* prim) {
    ui.app->selectPrim(prim);
    ui.frames(1);
    return ui.frameText();
  }
};

TEST_F(InspectorTest, NoSelection) { EXPECT_TRUE(has(ui.frameText(), "No selection")); }

TEST_F(InspectorTest, WorldTransformShowsTranslationRotationAndScale) {
  HX::Scene::Prim* p = ui.scene().definePrim("/box", PrimType::XFORM);
  // GLM multiplies on the right, so this is translate * scale: points are scaled first and the
  // translation column stays (1, 2, 3) instead of doubling to (2, 4, 6).
  p->setLocalMatrix(glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::vec3(2.0f)));
  const std::string text = inspect(p);
  EXPECT_TRUE(has(text, "{ 1.000 } { 2.000 } { 3.000 } Position")) << text;
  EXPECT_TRUE(has(text, "{ 0.00 } { 0.00 } { 0.00 } Rotation(deg)")) << text;
  EXPECT_TRUE(has(text, "{ 2.000 } { 2.000 } { 2.000 } Scale")) << text;
  EXPECT_TRUE(has(text, "/box")) << text;
}

TEST_F(InspectorTest, MeshCountsTrianglesFromIndices) {
  HX::Scene::Prim* p = ui.scene().definePrim("/cube", PrimType::MESH);
  p->setMeshData(std::make_shared<HX::Scene::MeshData>(HX::Scene::Prim::createCubeData(1.0f)));
  // Six faces of two triangles with three indices each give 36. Checked up front, so that a
  // different cube shows up here and not as a wrong panel text; the panel's 12 is 36 / 3.
  ASSERT_EQ(p->resolveMeshData()->indices.size(), 36u);
  const std::string text = inspect(p);
  EXPECT_TRUE(has(text, "Indices: 36")) << text;
  EXPECT_TRUE(has(text, "Triangles: 12")) << text;
}

struct OpOrderCase {
  const char* name;
  // An AttributeValue and not a string list, so that a case can also hold a value of the wrong
  // kind.
  HX::Scene::AttributeValue order;
  // True when the order leaves out the translate op that the test authors on the prim.
  bool translateInactive;
};

class InspectorOpOrderTest : public InspectorTest, public ::testing::WithParamInterface<OpOrderCase> {};

TEST_P(InspectorOpOrderTest, InactiveOpsAreMarked) {
  HX::Scene::Prim* p = ui.scene().definePrim("/x", PrimType::XFORM);
  p->setLocalTranslation(glm::vec3(1, 0, 0));
  // Stored raw: the value kind is what this case is about.
  p->attributes().insert_or_assign(HX::Scene::XformTokens::opOrder, GetParam().order);
  const std::string text = inspect(p);
  // Compared with a bool, so the cases that expect false check that the mark is absent. The two
  // spaces are part of the drawn text.
  EXPECT_EQ(has(text, "xformOp:translate  (inactive)"), GetParam().translateInactive) << text;
  EXPECT_TRUE(has(text, "xformOpOrder")) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, InspectorOpOrderTest,
    ::testing::Values(OpOrderCase{"TransformOnly", std::vector<std::string>{"xformOp:transform"}, true},
                      OpOrderCase{"Translate", std::vector<std::string>{"xformOp:translate"}, false},
                      // Not a string list: read as the default order, not as a crash.
                      OpOrderCase{"WrongKind", int32_t{5}, false}),
    [](const auto& info) { return info.param.name; });

// The spot starts with its cones the wrong way round, inner 40 and outer 30 degrees, and only the
// position is edited. Both must then read 40: the outer cone is raised to the inner one, and the
// inner one is not lowered.
TEST_F(InspectorTest, SpotConesKeepOuterAtLeastInnerOnAnyEdit) {
  HX::Scene::Prim* p = ui.scene().definePrim("/lights/spot", PrimType::LIGHT);
  HX::Scene::SpotLight spot;
  // 0.017453292 is pi / 180: the angles are stored in radians. The checks below convert back with
  // 57.29578, which is 180 / pi.
  spot.innerConeAngle = 40.0f * 0.017453292f;
  spot.outerConeAngle = 30.0f * 0.017453292f;
  p->setSpotLight(spot);
  ui.app->selectPrim(p);
  ui.frames(2);
  ImGuiWindow* w = ImGui::FindWindowByName("Inspector");
  // An ImGui id depends on the ids pushed around the widget, so the enclosing "LightComponent"
  // scope is named too. Part 0 is the x field of the vector.
  const ImGuiID position = HX::Test::BareEditorUi::widgetId(w, {"LightComponent"}, "Position", 0);
  const float x = w->InnerRect.Min.x + 20.0f;
  const ImVec2 at = ui.findItem(position, ImVec2(x, w->InnerRect.Min.y + 1), ImVec2(x, w->InnerRect.Max.y - 8));
  ASSERT_GE(at.x, 0.0f) << "no Position field";
  ui.drag(at, ImVec2(at.x + 50.0f, at.y), 50);
  const HX::Scene::SpotLight after = p->getLightComponent()->spotLight();
  EXPECT_NEAR(after.innerConeAngle * 57.29578f, 40.0f, 1e-3f);
  EXPECT_NEAR(after.outerConeAngle * 57.29578f, 40.0f, 1e-3f);
  // 0.01 per pixel, less the pixels ImGui's drag threshold (3 px) swallows.
  EXPECT_NEAR(after.position.x, 0.48f, 0.011f);
}

TEST_F(InspectorTest, PointLightPositionDragMovesThePrim) {
  HX::Scene::Prim* p = ui.scene().definePrim("/lights/point", PrimType::LIGHT);
  HX::Scene::PointLight point;
  point.position = glm::vec3(0, 2, 2);
  p->setPointLight(point);
  ui.app->selectPrim(p);
  ui.frames(2);
  ImGuiWindow* w = ImGui::FindWindowByName("Inspector");
  const float x = w->InnerRect.Min.x + 20.0f;
  const ImVec2 at = ui.findItem(HX::Test::BareEditorUi::widgetId(w, {"LightComponent"}, "Position", 0),
                                ImVec2(x, w->InnerRect.Min.y + 1), ImVec2(x, w->InnerRect.Max.y - 8));
  ASSERT_GE(at.x, 0.0f);
  ui.drag(at, ImVec2(at.x + 50.0f, at.y), 50);
  // Read from the prim and not from the light, because the edit has to end up in the prim's
  // transform. x starts at 0, so 50 px less the threshold give about 0.48; y keeps its 2.
  EXPECT_NEAR(p->getWorldTranslation().x, 0.48f, 0.011f);
  EXPECT_NEAR(p->getWorldTranslation().y, 2.0f, 1e-5f);
}

TEST_F(InspectorTest, LightAndCameraPrimsGainTheirComponentWhenInspected) {
  HX::Scene::Prim* light = ui.scene().definePrim("/lights/bare", PrimType::LIGHT);
  HX::Scene::Prim* camera = ui.scene().definePrim("/cameras/bare", PrimType::CAMERA);
  // Removed explicitly, so both prims start without a component whatever definePrim gives them.
  light->removeLightComponent();
  camera->removeCameraComponent();
  // Rendering the prim is what adds the component, so the has...Component checks are only
  // meaningful after inspect().
  EXPECT_TRUE(has(inspect(light), "LightComponent"));
  EXPECT_TRUE(light->hasLightComponent());
  const std::string text = inspect(camera);
  EXPECT_TRUE(camera->hasCameraComponent());
  EXPECT_TRUE(has(text, "Editor View")) << text;
  // The same camera is described differently once it is the active scene camera, so it is
  // inspected again after the switch.
  ui.app->setActiveSceneCamera(camera);
  EXPECT_TRUE(has(inspect(camera), "Camera View / Viewer Source"));
}

TEST_F(InspectorTest, UnusedShaderResourceAndMirrorNote) {
  HX::Scene::ShaderSourceResource shader;
  shader.stage = HX::Backend::ShaderType::FRAGMENT;
  shader.source = "void main() {}";
  // No material refers to this shader, hence the expected usage count of 0 and the "Unused" mark.
  const uint32_t handle = ui.app->getResourceManager().registerShaderSource("tint", shader, "mem://tint");
  HX::Scene::Prim* prim = ui.app->getResourceManager().resourcePrim(handle);
  ASSERT_NE(prim, nullptr);
  const std::string text = inspect(prim);
  for (const char* part : {"Shader Source", "Stage: Fragment", "Entry point: main", "Usage count: 0", "Unused",
                           "Resource mirrors are managed by SceneResourceManager.", "mem://tint"})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
}

TEST_F(InspectorTest, PhongMaterialSectionListsItsSlots) {
  HX::PhongMaterial phong;
  HX::Scene::Prim* p = ui.scene().definePrim("/mesh", PrimType::MESH);
  p->setMaterial(&phong);
  const std::string text = inspect(p);
  for (const char* part : {"PhongMaterial", "Phong Parameters", "Diffuse Map None", "Normal Map None", "Shininess"})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  // The prim was given the address of a local variable, while the scene belongs to the fixture and
  // outlives this function. Detaching the material keeps the prim from holding a dangling pointer
  // during teardown.
  p->setMaterial(nullptr);
}

// drawAttributeValue in a window of its own: what each kind draws and reports.
class AttributeEditorTest : public ::testing::Test {
 protected:
  // Stores the value in the fixture and registers a panel that edits it in place on every frame.
  // The lambda copies name and editable because it keeps running after show() has returned. The
  // window is placed only after two frames, once it exists.
  void show(const std::string& name, HX::Scene::AttributeValue v, bool editable) {
    value = std::move(v);
    ui.manager().addPanel(std::make_unique<HX::Test::LambdaPanel>("Attr", [this, name, editable] {
      if (HX::drawAttributeValue(name, value, editable)) ++changes;
    }));
    ui.manager().setLayoutMode(HX::UILayoutMode::OVERLAY);
    ui.frames(2);
    ui.placeWindow("Attr", ImVec2(10, 10), ImVec2(400, 200));
  }
  // Finds the value's widget by id; part selects one component of a multi-field value, and -1
  // means a value with a single field. Callers check for a negative x, which means that it was not
  // found.
  ImVec2 field(int part = -1) {
    ImGuiWindow* w = ImGui::FindWindowByName("Attr");
    const float x = w->InnerRect.Min.x + 10.0f;
    return ui.findItem(HX::Test::BareEditorUi::widgetId(w, {}, "##Value", part), ImVec2(x, w->InnerRect.Min.y + 1),
                       ImVec2(x, w->InnerRect.Max.y - 8));
  }
  HX::Test::BareEditorUi ui;
  HX::Scene::AttributeValue value;
  // Counts the frames on which the editor reported a change, so one drag can add several.
  int changes = 0;
};

TEST_F(AttributeEditorTest, IntDragsOnePerPixel) {
  show("count", int32_t{7}, true);
  const ImVec2 at = field();
  ASSERT_GE(at.x, 0.0f);
  ui.drag(at, ImVec2(at.x + 10.0f, at.y), 10);
  EXPECT_GT(changes, 0);
  EXPECT_NEAR(std::get<int32_t>(value), 7 + 7, 1);  // 10 px less the threshold's
}

TEST_F(AttributeEditorTest, ReadOnlyNeverReportsAChange) {
  show("count", int32_t{7}, false);
  ImGuiWindow* w = ImGui::FindWindowByName("Attr");
  // Aims at the middle of the first row by its geometry. On an editable field a 30 px drag would
  // move the value by well over 20.
  const ImVec2 at(w->InnerRect.Min.x + 10.0f, w->InnerRect.Min.y + ImGui::GetFrameHeight() * 0.5f + 4.0f);
  ui.drag(at, ImVec2(at.x + 30.0f, at.y), 30);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(std::get<int32_t>(value), 7);
}

TEST_F(AttributeEditorTest, QuaternionDraggedToZeroIsRefusedAndOtherwiseNormalised) {
  const glm::quat tiny(0.0f, 0.01f, 0.0f, 0.0f);  // w 0, x 0.01: one pixel from zero length
  show("orient", tiny, true);
  // Part 0 is x. At 0.01 per pixel, the first pixel to the left turns 0.01 into 0 and leaves a
  // quaternion of zero length, which cannot be normalised.
  const ImVec2 at = field(0);
  ASSERT_GE(at.x, 0.0f);
  // Pixel by pixel, each frame's copy starts from the stored value: x 0.
  ui.drag(at, ImVec2(at.x - 12.0f, at.y), 12);
  EXPECT_EQ(changes, 0);
  // Exact equality: a refused edit must not even normalise the stored value.
  EXPECT_EQ(std::get<glm::quat>(value), tiny);
  ui.frames(30);  // not a double-click, which would turn the field into text input
  ui.drag(at, ImVec2(at.x + 12.0f, at.y), 12);
  EXPECT_GT(changes, 0);
  const glm::quat q = std::get<glm::quat>(value);
  EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
  // Only x is non-zero, so normalising gives x = 1 however far the drag went; 0.02, for instance,
  // becomes 0.02 / 0.02.
  EXPECT_NEAR(q.x, 1.0f, 1e-5f);
}

struct TextKindCase {
  const char* name;
  std::string attribute;
  HX::Scene::AttributeValue value;
  std::string shown;
};

class AttributeTextTest : public AttributeEditorTest, public ::testing::WithParamInterface<TextKindCase> {};

TEST_P(AttributeTextTest, ShowsTheValue) {
  show(GetParam().attribute, GetParam().value, true);
  const std::string text = ui.frameText();
  EXPECT_NE(text.find(GetParam().shown), std::string::npos) << text;
  // The value is drawn as editable but receives no input, so drawing alone must not count as an
  // edit.
  EXPECT_EQ(changes, 0);
}

// GLM stores matrices by column, but the editor is expected to print rows: the translation (4, 5,
// 6) sits in the last column, so 4 ends the first line and 5 the second.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttributeTextTest,
    ::testing::Values(
        TextKindCase{"EmptyList", "names", std::vector<std::string>{}, "(empty)"},
        TextKindCase{"List", "names", std::vector<std::string>{"left", "right"}, "left\nright"},
        TextKindCase{"MatrixRows", "m", glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6)),
                     "1.000  0.000  0.000  4.000\n0.000  1.000  0.000  5.000"},
        TextKindCase{"Direction", "light:direction", glm::vec3(0.5f, 0.25f, 1.0f), "{ 0.500 } { 0.250 } { 1.000 }"},
        TextKindCase{"String", "label", std::string("hello"), "hello"}),
    [](const auto& info) { return info.param.name; });

struct Utf8Case {
  const char* name;
  std::string text;
  // The whole buffer including the terminator: size 4 leaves room for three bytes of text.
  size_t size;
  std::string expected;
};

class Utf8CutTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8CutTest, CutsAtACharacterBoundary) {
  // Filled with 'x' and not zeros, so the string read back below ends correctly only if the copy
  // writes its own terminator.
  std::vector<char> buffer(GetParam().size, 'x');
  HX::UI::copyTruncatedUtf8(GetParam().text, buffer.data(), buffer.size());
  EXPECT_EQ(std::string(buffer.data()), GetParam().expected);
}

// In "FourByte" three bytes are free but the first character needs four, so the result is empty;
// the 'z' behind it must not be taken instead. "One" has room for the terminator alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8CutTest,
    ::testing::Values(Utf8Case{"Fits", "abc", 4, "abc"}, Utf8Case{"Ascii", "abcdef", 4, "abc"},
                      // "é" is C3 A9: a 3-byte buffer holds "a" and not half of it.
                      Utf8Case{"TwoByte", "a\xC3\xA9", 3, "a"}, Utf8Case{"TwoByteFits", "a\xC3\xA9", 4, "a\xC3\xA9"},
                      Utf8Case{"FourByte", "\xF0\x9F\x99\x82z", 4, ""}, Utf8Case{"One", "abc", 1, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
