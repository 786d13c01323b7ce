// The gizmo in a bare Dear ImGui context: no window, no backend; the
// pointer comes through ImGui's input events, one change per frame.

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/gizmo_controller.h"
#include "foundation/camera.h"
#include "ui/gizmo.h"

namespace {

using HX::GizmoController;
using HX::GizmoOperation;
using HX::GizmoSpace;

constexpr float kWidth = 320, kHeight = 240;
// The camera 5 units from the gizmo at the origin, 45 degrees of view over
// 240 pixels: world units per pixel on the plane through the origin.
const float kUnitsPerPixel = 2.0f * 5.0f * std::tan(glm::radians(22.5f)) / kHeight;

class BareGizmo : public ::testing::Test {
 protected:
  // NewFrame needs a display size and a time step, which a window backend would otherwise fill in.
  // The camera looks at the origin from 5 units away, so the identity matrix appears at the
  // viewport's centre.
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes imgui.ini, so no saved state passes
    // between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;  // the atlas is never uploaded
    camera.setTargetPos(glm::vec3(0.0f));
    camera.setCameraPos(glm::vec3(0.0f, 0.0f, 5.0f));
    camera.updateProjMatrix(static_cast<int>(kWidth), static_cast<int>(kHeight));
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // One UI frame after the event; manipulate's result.
  bool frame() {
    ImGui::NewFrame();
    HX::Gizmo::beginFrame();
    // The viewport rectangle starts at 0, 0 and spans the whole display, so mouse positions are
    // also gizmo viewport pixels.
    const bool changed = gizmo.manipulateTransform(camera, matrix, 0, 0, kWidth, kHeight, nullptr);
    // Read after the gizmo has drawn and before the frame ends; the next NewFrame clears this
    // list.
    drawnVertices = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
    ImGui::Render();
    return changed;
  }
  bool moveTo(float x, float y) {
    // The event is only queued; the NewFrame inside frame() applies it. Running one frame per
    // event lets the gizmo see hover, press and motion as separate steps.
    ImGui::GetIO().AddMousePosEvent(x, y);
    return frame();
  }
  bool button(bool down) {
    ImGui::GetIO().AddMouseButtonEvent(0, down);
    return frame();
  }

  GizmoController gizmo;
  HX::Camera camera;
  glm::mat4 matrix{1.0f};
  int drawnVertices = 0;
};

glm::mat4 turnedZ(float degrees) { return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1)); }

// One drag from press to end, in pixels. The result is a plain function pointer, so a case can
// give a lambda without captures, and it is called only inside the test body.
struct DragCase {
  const char* name;
  GizmoOperation operation;
  GizmoSpace space;
  float startTurnZ;  // degrees
  ImVec2 press, end;
  glm::mat4 (*expected)();
};

class GizmoDrag : public BareGizmo, public ::testing::WithParamInterface<DragCase> {};

// Axis length 0.2 x 240 = 48 px from the centre (160, 120).
TEST_P(GizmoDrag, ChangesTheMatrixOnlyOnDragFrames) {
  const DragCase& c = GetParam();
  gizmo.operation = c.operation;
  gizmo.space = c.space;
  matrix = turnedZ(c.startTurnZ);
  // A copy, compared after the drag to show that manipulating the matrix leaves the camera as it
  // was.
  const HX::Camera before = camera;
  std::vector<bool> changed;
  changed.push_back(moveTo(c.press.x, c.press.y));
  EXPECT_FALSE(gizmo.isUsing());
  changed.push_back(button(true));
  EXPECT_TRUE(gizmo.isUsing()) << "the press grabbed a handle";
  for (int i = 1; i <= 5; ++i) {
    // Five equal steps: from 184 to 234 the pointer visits 194, 204, 214, 224 and 234, each in a
    // frame of its own.
    const float t = i / 5.0f;
    changed.push_back(moveTo(c.press.x + t * (c.end.x - c.press.x), c.press.y + t * (c.end.y - c.press.y)));
  }
  changed.push_back(button(false));
  // Twenty pixels further with the button up: a drag that outlived the release would report a
  // change here.
  changed.push_back(moveTo(c.end.x + 20, c.end.y));
  EXPECT_FALSE(gizmo.isUsing());
  // In order: hover, press, five drag steps, release, free move. The press frame reports no change
  // because the pointer has not moved since the grab.
  EXPECT_EQ(changed, (std::vector<bool>{false, false, true, true, true, true, true, false, false}));
  const glm::mat4 expected = c.expected();
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(matrix[i][j], expected[i][j], 2e-3f) << "column " << i << " row " << j;
  }
  EXPECT_EQ(camera.viewMatrix, before.viewMatrix) << "the camera stays still";
  EXPECT_EQ(camera.cameraPos, before.cameraPos);
  EXPECT_GT(drawnVertices, 0);
}

// World distance covered by a 50 pixel drag: 50 x 0.01726, about 0.863 units.
const float k50 = 50.0f * kUnitsPerPixel;

// Arrows are pressed 24 px out, halfway along, and dragged 50 px. Screen y grows downwards, so 96
// to 46 is a move along +y, where local x points after a 90 degree turn. The scale box sits at
// 208, 48 px out; dragging it to 72 px gives 72 / 48 = 1.5. The ring is pressed 34 px right and 34
// px up (45 degrees) and released straight above the centre (90 degrees), a turn of 45.
INSTANTIATE_TEST_SUITE_P(
    Cases, GizmoDrag,
    ::testing::Values(
        DragCase{"TranslateAlongTheXArrow", GizmoOperation::TRANSLATE, GizmoSpace::WORLD, 0, {184, 120}, {234, 120},
                 [] { return glm::translate(glm::mat4(1.0f), glm::vec3(k50, 0, 0)); }},
        DragCase{"WorldXOfATurnedMatrix", GizmoOperation::TRANSLATE, GizmoSpace::WORLD, 90, {184, 120}, {234, 120},
                 [] { return glm::translate(glm::mat4(1.0f), glm::vec3(k50, 0, 0)) * turnedZ(90); }},
        DragCase{"LocalXOfATurnedMatrixPointsUp", GizmoOperation::TRANSLATE, GizmoSpace::LOCAL, 90, {160, 96},
                 {160, 46}, [] { return glm::translate(glm::mat4(1.0f), glm::vec3(0, k50, 0)) * turnedZ(90); }},
        DragCase{"ScaleBoxHalfAgainOut", GizmoOperation::SCALE, GizmoSpace::WORLD, 0, {208, 120}, {232, 120},
                 [] { return glm::scale(glm::mat4(1.0f), glm::vec3(1.5f, 1, 1)); }},
        DragCase{"RotateRingAboutZ", GizmoOperation::ROTATE, GizmoSpace::WORLD, 0, {194, 86},
                 {160, 72}, [] { return turnedZ(45); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the arrow's own axis moves: nothing leaks into y or z.
TEST_F(BareGizmo, XArrowDragLeavesYAndZExactlyAlone) {
  // The pointer strays 11 px below and 30 px above the arrow. The comparisons with zero are exact,
  // so even a rounding residue in y or z fails.
  gizmo.operation = GizmoOperation::TRANSLATE;
  moveTo(184, 120);
  button(true);
  moveTo(200, 131);
  moveTo(234, 90);
  button(false);
  EXPECT_GT(matrix[3].x, 0.0f);
  EXPECT_EQ(matrix[3].y, 0.0f);
  EXPECT_EQ(matrix[3].z, 0.0f);
}

// The press is 140 px left of and 100 px above the centre, far outside the 48 px axes. Moving on
// with the button held must not pick up a handle either.
TEST_F(BareGizmo, PressAwayFromEveryHandleGrabsNothing) {
  gizmo.operation = GizmoOperation::UNIVERSAL;
  moveTo(20, 20);
  button(true);
  EXPECT_FALSE(gizmo.isUsing());
  EXPECT_FALSE(moveTo(60, 60));
  button(false);
  EXPECT_EQ(matrix, glm::mat4(1.0f));
}

// The operation is a plain int so that values outside the enumeration can be cast and tried too.
struct MaskCase {
  int operation;
  int mask;
};

class OperationMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(OperationMask, MapsOntoTheGizmoBits) {
  EXPECT_EQ(GizmoController::operationMask(static_cast<GizmoOperation>(GetParam().operation)), GetParam().mask);
}

// 127 is 7 + 120 and 1023 is 7 + 120 + 896. The values 9 and -1 must give the same mask as 3.
INSTANTIATE_TEST_SUITE_P(Values, OperationMask,
                         ::testing::Values(MaskCase{0, 7}, MaskCase{1, 120}, MaskCase{2, 896}, MaskCase{3, 127},
                                           MaskCase{4, 1023}, MaskCase{9, 127}, MaskCase{-1, 127}));

TEST(GizmoSpaceMode, LocalAndWorld) {
  EXPECT_EQ(GizmoController::mode(GizmoSpace::LOCAL), HX::Gizmo::LOCAL);
  EXPECT_EQ(GizmoController::mode(GizmoSpace::WORLD), HX::Gizmo::WORLD);
  // The raw numbers are pinned as well, so renumbering the constants fails even while mode() still
  // returns the matching names.
  EXPECT_EQ(static_cast<int>(HX::Gizmo::LOCAL), 0);
  EXPECT_EQ(static_cast<int>(HX::Gizmo::WORLD), 1);
}

}  // namespace
