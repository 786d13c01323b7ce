/*
 * Runs the App with its UI shown and checks when the transform gizmo is drawn and what dragging it
 * does. Drawing is judged indirectly, by how many more vertices the UI frame has than one without
 * a selection. The drag goes through the window's own pointer callbacks, with a frame rendered
 * between events so that the UI sees each state in turn. Both kinds of test start from the
 * fixture's first frame, in edit mode with nothing selected.
 */
#include <memory>
#include <string>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.h"
#include "app_fixture.h"
#include "scene/prim.h"

namespace {

using HX::App;
using HX::Scene::Prim;
using HX::Test::AppTest;
using HX::Test::FakeClock;
using HX::Test::WindowPointer;

// Vertices of the UI frame drawn last.
int drawnVertices() {
  const ImDrawData* data = ImGui::GetDrawData();
  int total = 0;
  if (data) {
    for (const ImDrawList* list : data->CmdLists) total += list->VtxBuffer.Size;
  }
  return total;
}

// 320 x 240, UI shown (direct view), the camera at (0, 0, 5) looking at a
// prim at the origin.
class GizmoInApp : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app = std::make_unique<App>();  // after the display exists
    initialize(*app);
    ASSERT_TRUE(app->isInitialized());
    app->getCamera().setTargetPos(glm::vec3(0.0f));
    app->getCamera().setCameraPos(glm::vec3(0.0f, 0.0f, 5.0f));
    parent = app->getScene()->definePrim("/parent", HX::Scene::PrimType::XFORM);
    prim = app->getScene()->definePrim("/parent/box", HX::Scene::PrimType::XFORM);
    app->setInteractionMode(HX::InteractionMode::EDIT);
    // Gives the tests a finished frame to start from; its draw data is the baseline that the
    // vertex comparison reads.
    frame();
  }
  void TearDown() override {
    // The App goes first, while the assets root that the base class then unsets is still in the
    // environment.
    app.reset();
    AppTest::TearDown();
  }
  void frame() { AppTest::frame(*app); }

  std::unique_ptr<App> app;
  Prim* parent = nullptr;
  Prim* prim = nullptr;
};

struct DrawCase {
  const char* name;
  // Runs after the prim is selected and before the next frame, so a case can undo or block the
  // selection.
  void (*arrange)(App& app, Prim& parent, Prim& prim);
  bool drawn;
};

class GizmoDrawn : public GizmoInApp, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(GizmoDrawn, OnlyForAManipulatableSelectionInEditMode) {
  const int without = drawnVertices();
  app->selectPrim(prim);
  GetParam().arrange(*app, *parent, *prim);
  frame();
  // The margin of 100 vertices keeps small changes elsewhere in the UI from passing for a gizmo.
  EXPECT_EQ(drawnVertices() > without + 100, GetParam().drawn) << without << " then " << drawnVertices();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GizmoDrawn,
    ::testing::Values(
        DrawCase{"Selected", [](App&, Prim&, Prim&) {}, true},
        DrawCase{"DisabledPolicy",
                 [](App&, Prim&, Prim& p) { p.setManipulationPolicy(HX::Scene::ManipulationPolicy::DISABLED); }, false},
        DrawCase{"InactiveTarget", [](App&, Prim& parent, Prim&) { parent.setActive(false); }, false},
        DrawCase{"InspectMode", [](App& a, Prim&, Prim&) { a.setInteractionMode(HX::InteractionMode::INSPECT); },
                 false},
        DrawCase{"NoSelection", [](App& a, Prim&, Prim&) { a.clearSelection(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the window's callbacks: the press grabs the X arrow (axis 48 px
// from the centre), the drag moves the prim along X and leaves the camera.
TEST_F(GizmoInApp, DraggingTheArrowMovesThePrimNotTheCamera) {
  app->setGizmoOperation(HX::GizmoOperation::TRANSLATE);
  app->selectPrim(prim);
  WindowPointer pointer(app->getWindow().glfwWindow);
  // The centre is (160, 120), so this is 24 px along the arrow, half its length.
  pointer.move(184, 120);
  frame();
  pointer.press(GLFW_MOUSE_BUTTON_LEFT);
  frame();
  const HX::Camera before = app->getCamera();
  // Five steps of 10 px, 50 px in all from the grab point at 184.
  for (int x = 194; x <= 234; x += 10) {
    pointer.move(x, 120);
    frame();
  }
  pointer.release(GLFW_MOUSE_BUTTON_LEFT);
  frame();
  const glm::vec3 at = glm::vec3(prim->computeModelMatrix()[3]);
  // At distance 5 the view is 2 * 5 * tan(22.5°), about 4.14 units, high over 240 px, so 50 px
  // come to about 0.863.
  EXPECT_NEAR(at.x, 50.0f * 2.0f * 5.0f * std::tan(glm::radians(22.5f)) / 240.0f, 2e-3f);
  EXPECT_EQ(at.y, 0.0f);
  EXPECT_EQ(at.z, 0.0f);
  EXPECT_EQ(app->getCamera().cameraPos, before.cameraPos);
  EXPECT_EQ(app->getCamera().targetPos, before.targetPos);
}

}  // namespace
