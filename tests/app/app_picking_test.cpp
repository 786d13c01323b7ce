/*
 * Drives an App with synthetic pointer and key input and checks how it picks, selects, drags and
 * moves prims. PickingTest builds the App and a scene with one cube, and PickApp turns the picking
 * hooks into strings. A typical test clears that record, feeds input, renders a frame and compares
 * the whole list, so both the order and the absence of calls are checked. Hover and drag updates
 * come from rendering a frame, so input alone is not enough to see them. The parameterized suites
 * reuse the same fixture and vary one condition per case.
 */
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"
#include "backend/graphics_device.h"
#include "render/material.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "scene/selection_component.h"

namespace {

using HX::App;
using HX::RayPickResult;
using HX::Scene::Prim;
using HX::Test::AppTest;
using HX::Test::FakeClock;
using HX::Test::FakeKeys;
using HX::Test::WindowPointer;

// A miss gives "none" and a hit on a prim gives its path. A hit without a prim gives plain "hit",
// which ExternalGrab relies on to tell an external instance from the cube.
std::string pathOf(const RayPickResult& r) { return r.hit ? (r.prim ? r.prim->getPath() : "hit") : "none"; }

// Records the picking hooks in call order.
class PickApp : public App {
 public:
  using App::forceDragAnchor;
  using App::forceDragPlaneNormal;
  using App::windowHeight;
  using App::windowWidth;
  // Grows until a test clears it; frames and selectPrim both add to it.
  std::vector<std::string> calls;
  void onRayPicked(const RayPickResult& r) override { calls.push_back("picked " + pathOf(r)); }
  void onRayPickHover(const RayPickResult& r) override { calls.push_back("hover " + pathOf(r)); }
  void onForceDragBegin(const RayPickResult& r, const glm::vec3&) override { calls.push_back("begin " + pathOf(r)); }
  void onForceDragUpdate(const RayPickResult& r, const glm::vec3& p) override {
    calls.push_back("update " + pathOf(r));
    // Kept apart from the string because the tests compare it with a tolerance.
    lastDragPoint = p;
  }
  void onForceDragEnd() override { calls.push_back("end"); }
  glm::vec3 lastDragPoint{0.0f};
};

// 320 x 240, UI hidden, Y up, the camera at (0, 0, 5) looking at a red unit
// cube at the origin: the window centre shows the cube, the corners the
// background.
constexpr double kCubeX = 160, kCubeY = 120, kEmptyX = 10, kEmptyY = 10;

class PickingTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app = std::make_unique<PickApp>();  // after the display exists
    initialize(*app, HX::UpAxis::Y, /*hideUI=*/true, /*fakeKeys=*/true);
    ASSERT_TRUE(app->isInitialized());
    app->getCamera().setTargetPos(glm::vec3(0.0f));
    app->getCamera().setCameraPos(glm::vec3(0.0f, 0.0f, 5.0f));
    cube = app->getScene()->definePrim("/cube", HX::Scene::PrimType::MESH);
    // The cube spans -0.5 to 0.5 on each axis, so its front face is at z = 0.5. The depth and
    // distance values expected below follow from this.
    cube->setMeshData(std::make_shared<HX::Scene::MeshData>(Prim::createCubeData(1.0f)));
    cube->setDisplayColorAlpha(glm::vec4(0.9f, 0.1f, 0.1f, 1.0f));
    ASSERT_NE(app->getSceneRenderSystem().addRenderable(*cube, &material, HX::TransformSource::SCENE_GRAPH), nullptr);
    // Needs the window that initialize made, so it cannot be created any earlier.
    pointer = std::make_unique<WindowPointer>(app->getWindow().glfwWindow);
    // Presents a first picture; ShiftClickSelectsTheCubeSeenAtThePixel reads the framebuffer
    // before it renders a frame of its own.
    frame();
  }
  // Undoes SetUp in reverse: the pointer works on the App's window, so it goes before the App, and
  // the App goes before the base fixture is torn down.
  void TearDown() override {
    pointer.reset();
    app.reset();
    AppTest::TearDown();
  }
  void frame() { AppTest::frame(*app); }
  // Shift+left press at a window point, one frame with Shift held.
  void shiftClick(double x, double y) {
    // Shift is given both as a held key and as the modifier bit of the press. Key and button stay
    // down after the frame; a test that needs them up must release them itself.
    FakeKeys::down = {GLFW_KEY_LEFT_SHIFT};
    pointer->move(x, y);
    pointer->press(GLFW_MOUSE_BUTTON_LEFT, GLFW_MOD_SHIFT);
    frame();
  }
  HX::Scene::SelectionComponent& flags() { return *cube->getSelectionComponent(); }

  std::unique_ptr<PickApp> app;
  // Handed to the renderer by address. TearDown destroys the App while this member is still alive,
  // so the pointer stays valid for as long as it is used.
  HX::VertexColorMaterial material;
  // Borrowed from the App's scene; not to be used once the prim is removed or the App is reset.
  Prim* cube = nullptr;
  std::unique_ptr<WindowPointer> pointer;
};

TEST_F(PickingTest, ShiftClickSelectsTheCubeSeenAtThePixel) {
  const std::vector<uint8_t> rgb = app->getPresentedFramebuffer()->readColorPixels(true);
  // Rows run from the top, like pointer coordinates, with three bytes per pixel. The window centre
  // (160, 120) starts at byte (120 * 320 + 160) * 3 = 115680.
  auto at = [&](double x, double y) { return &rgb[(static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 3]; };
  // Compares channels with each other instead of with fixed values, so the check does not depend
  // on the exact shade.
  ASSERT_GT(at(kCubeX, kCubeY)[0], 2 * at(kCubeX, kCubeY)[1]) << "the cube is red at the pixel";
  ASSERT_LT(at(kEmptyX, kEmptyY)[0], at(kEmptyX, kEmptyY)[1]) << "the background elsewhere";

  shiftClick(kCubeX, kCubeY);
  EXPECT_EQ(app->calls, (std::vector<std::string>{"picked /cube", "hover /cube"}));
  ASSERT_TRUE(app->hasSelection());
  EXPECT_EQ(app->getSelection().prim, cube);
  EXPECT_EQ(app->getSelection().instance_index, 0);
  EXPECT_NEAR(app->getSelection().position.z, 0.5f, 1e-3f) << "the front face";
  // The eye is at z = 5 and the face at 0.5, which is 4.5 apart. The distance counts from the near
  // plane, so that part is taken off.
  EXPECT_NEAR(app->getSelection().distance, 4.5f - app->getCamera().nearPlane, 2e-3f);
  app->calls.clear();
  // Shift remains in the fake key set, so only the button changes here.
  pointer->release(GLFW_MOUSE_BUTTON_LEFT);
  frame();
  EXPECT_TRUE(app->calls.empty()) << "no hover after the release";
}

struct ClickCase {
  const char* name;
  double x, y;
  bool selectable, pickable;
  // The expected record of the click's frame. It must not be empty and must end with the hover
  // entry, since the test reads back().
  std::vector<std::string> calls;
};

class Click : public PickingTest, public ::testing::WithParamInterface<ClickCase> {};

// A miss keeps the earlier selection; an unselectable prim is clicked
// through but still hovered; an unpickable one is not seen at all.
TEST_P(Click, KeepsTheSelectionOnAMiss) {
  const ClickCase& c = GetParam();
  // Has no mesh, so no click can land on it; it is selected only to see whether a miss leaves it
  // selected.
  Prim* other = app->getScene()->definePrim("/other", HX::Scene::PrimType::XFORM);
  app->selectPrim(other);
  // Drops the "picked /other" entry that selectPrim recorded.
  app->calls.clear();
  flags().setSelectable(c.selectable);
  flags().setPickable(c.pickable);
  shiftClick(c.x, c.y);
  EXPECT_EQ(app->calls, c.calls);
  EXPECT_EQ(app->getSelection().prim, other);
  // The last pick follows the hover, not the click: in the NotSelectable case the click misses,
  // yet the last pick is a hit.
  EXPECT_EQ(app->getLastPick().hit, c.calls.back() == "hover /cube");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Click,
    ::testing::Values(ClickCase{"EmptyPixel", kEmptyX, kEmptyY, true, true, {"picked none", "hover none"}},
                      ClickCase{"NotSelectable", kCubeX, kCubeY, false, true, {"picked none", "hover /cube"}},
                      ClickCase{"NotPickable", kCubeX, kCubeY, true, false, {"picked none", "hover none"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PickingTest, PlainClickNeverPicks) {
  pointer->move(kCubeX, kCubeY);
  pointer->press(GLFW_MOUSE_BUTTON_LEFT);
  frame();
  EXPECT_TRUE(app->calls.empty());
  EXPECT_FALSE(app->hasSelection());
}

// Drag begin, picked, drag update and hover in the click's frame; the drag
// point follows the pointer on the plane through the grab point facing the
// camera; the release ends it.
TEST_F(PickingTest, ForceDragHooksComeInOrder) {
  app->setInteractionMode(HX::InteractionMode::FORCE);
  shiftClick(kCubeX, kCubeY);
  EXPECT_EQ(app->calls, (std::vector<std::string>{"begin /cube", "picked /cube", "update /cube", "hover /cube"}));
  EXPECT_TRUE(app->isForceDragActive());
  EXPECT_NEAR(app->lastDragPoint.z, 0.5f, 1e-3f);
  app->calls.clear();
  // At x = 240 the pointer has left the cube, so the hover misses while the drag update still
  // names the grabbed prim.
  pointer->move(kCubeX + 80, kCubeY);
  frame();
  EXPECT_EQ(app->calls, (std::vector<std::string>{"update /cube", "hover none"}));
  EXPECT_GT(app->lastDragPoint.x, 0.5f);
  EXPECT_NEAR(app->lastDragPoint.z, 0.5f, 1e-3f);
  app->calls.clear();
  pointer->release(GLFW_MOUSE_BUTTON_LEFT);
  // No frame runs after the release, so the end hook must come from the button event itself.
  EXPECT_EQ(app->calls, (std::vector<std::string>{"end"}));
  EXPECT_FALSE(app->isForceDragActive());
  EXPECT_TRUE(app->hasSelection()) << "the release keeps the selection";
}

TEST_F(PickingTest, EscapeEndsTheDragAndClearsTheSelectionThenTheNextCloses) {
  app->setInteractionMode(HX::InteractionMode::FORCE);
  shiftClick(kCubeX, kCubeY);
  app->calls.clear();
  // Replaces the whole set, so Shift is let go as well, while the mouse button stays down.
  FakeKeys::down = {GLFW_KEY_ESCAPE};
  frame();
  EXPECT_EQ(app->calls, (std::vector<std::string>{"end"}));
  EXPECT_FALSE(app->isForceDragActive());
  EXPECT_FALSE(app->hasSelection());
  EXPECT_FALSE(app->shouldClose());
  // A frame with the key up makes the next Escape a new press instead of one that is still held.
  FakeKeys::down = {};
  frame();
  FakeKeys::down = {GLFW_KEY_ESCAPE};
  frame();
  EXPECT_TRUE(app->shouldClose());
}

struct GrabCase {
  const char* name;
  bool forceDraggable;
  bool grabbed;
};

class ForceGrab : public PickingTest, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(ForceGrab, NeedsAForceDraggablePrim) {
  flags().setForceDraggable(GetParam().forceDraggable);
  app->setInteractionMode(HX::InteractionMode::FORCE);
  shiftClick(kCubeX, kCubeY);
  EXPECT_EQ(app->isForceDragActive(), GetParam().grabbed);
  EXPECT_EQ(app->hasSelection(), GetParam().grabbed);
  // Looks at the first entry because a successful grab reports its begin before the pick. A
  // refused grab counts as a miss, so nothing is selected either.
  EXPECT_EQ(app->calls.front(), GetParam().grabbed ? "begin /cube" : "picked none");
}

INSTANTIATE_TEST_SUITE_P(Cases, ForceGrab,
                         ::testing::Values(GrabCase{"Draggable", true, true}, GrabCase{"NotDraggable", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ExternalGrab : public PickingTest, public ::testing::WithParamInterface<bool> {};

// An instance fed from an external buffer (no prim), in front of the cube.
TEST_P(ExternalGrab, OnlyWhenExternalForceDragIsEnabled) {
  const bool enabled = GetParam();
  Prim* fed = app->getScene()->definePrim("/fed", HX::Scene::PrimType::MESH);
  fed->setMeshData(cube->getMeshData());
  HX::Rasterizer& rasterizer = *app->getRasterizer();
  const uint32_t h = rasterizer.addRenderable(&material, fed, HX::TransformSource::EXTERNAL_BUFFER);
  // Moves the instance to z = 1, putting its front face at 1.5, nearer to the camera than the
  // cube's at 0.5.
  rasterizer.updateRenderableTransforms(h, std::vector<glm::mat4>{glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1))},
                                        nullptr);
  app->setExternalForceDragEnabled(enabled);
  app->setInteractionMode(HX::InteractionMode::FORCE);
  shiftClick(kCubeX, kCubeY);
  // When disabled, the click reports a miss instead of falling through to the cube behind, while
  // the hover still sees the instance.
  EXPECT_EQ(app->calls, enabled ? (std::vector<std::string>{"begin hit", "picked hit", "update hit", "hover hit"})
                                : (std::vector<std::string>{"picked none", "hover hit"}));
  EXPECT_EQ(app->isForceDragActive(), enabled);
  EXPECT_EQ(app->hasSelection(), enabled);
  if (enabled) {
    EXPECT_EQ(app->getSelection().transform_source, HX::TransformSource::EXTERNAL_BUFFER);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExternalGrab, ::testing::Bool());

struct NoUpdateCase {
  const char* name;
  glm::vec3 planeNormal;  // replaces the drag plane's normal
  float anchorZ;          // and its point's z (the grab was at 0.5)
  bool zeroWindow;
};

class DragWithoutUpdate : public PickingTest, public ::testing::WithParamInterface<NoUpdateCase> {};

// A ray parallel to the drag plane, a plane behind the eye or a window of
// no size give no update that frame; the drag goes on.
TEST_P(DragWithoutUpdate, KeepsTheDrag) {
  const NoUpdateCase& c = GetParam();
  app->setInteractionMode(HX::InteractionMode::FORCE);
  shiftClick(kCubeX, kCubeY);
  app->calls.clear();
  // Overwritten after the click, because the grab sets up the plane itself. From the eye at z = 5
  // looking along -z, a plane at z = 10 is met at (10 - 5) / -1 = -5, behind the eye.
  app->forceDragPlaneNormal = c.planeNormal;
  app->forceDragAnchor.z = c.anchorZ;
  if (c.zeroWindow) app->windowWidth = 0;
  frame();
  EXPECT_EQ(app->calls, (std::vector<std::string>{c.zeroWindow ? "hover none" : "hover /cube"}));
  EXPECT_TRUE(app->isForceDragActive());
  if (c.zeroWindow) {
    // A zero direction stands for "no ray", and picking with it must give a miss.
    EXPECT_EQ(app->getMouseRay().direction, glm::vec3(0.0f));
    EXPECT_FALSE(app->pickMouse().hit);
  }
  app->windowWidth = 320;
}

INSTANTIATE_TEST_SUITE_P(Cases, DragWithoutUpdate,
                         ::testing::Values(NoUpdateCase{"PlaneParallelToTheRay", {1, 0, 0}, 0.5f, false},
                                           NoUpdateCase{"PlaneBehindTheEye", {0, 0, 1}, 10.0f, false},
                                           NoUpdateCase{"ZeroWindow", {0, 0, -1}, 0.5f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The scene API removes prims without the App: kept picks of a removed prim
// become no hit before any use, and its drag ends.
TEST_F(PickingTest, RemovedPrimLeavesNoPickBehind) {
  app->setInteractionMode(HX::InteractionMode::FORCE);
  shiftClick(kCubeX, kCubeY);
  ASSERT_TRUE(app->isForceDragActive());
  app->calls.clear();
  ASSERT_TRUE(app->getScene()->removePrim("/cube"));
  // Asked before any frame runs, so the stale selection has to be dropped without waiting for the
  // next one.
  EXPECT_FALSE(app->hasSelection());
  frame();
  EXPECT_EQ(app->calls, (std::vector<std::string>{"end", "hover none"}));
  EXPECT_FALSE(app->isForceDragActive());
  EXPECT_EQ(app->getSelection().prim, nullptr);
  EXPECT_FALSE(app->getLastPick().hit);
}

TEST_F(PickingTest, SelectPrimReportsThePrimWithOrWithoutARenderable) {
  app->selectPrim(cube);
  EXPECT_EQ(app->getSelection().instance_index, 0);
  EXPECT_NE(app->getSelection().handle, 0xFFFFFFFFu);
  Prim* bare = app->getScene()->definePrim("/bare", HX::Scene::PrimType::XFORM);
  app->selectPrim(bare);
  EXPECT_TRUE(app->getSelection().hit);
  EXPECT_EQ(app->getSelection().prim, bare);
  // Without a renderable the selection is still a hit, but its handle and instance index keep the
  // values that mean none.
  EXPECT_EQ(app->getSelection().handle, 0xFFFFFFFFu);
  EXPECT_EQ(app->getSelection().instance_index, -1);
  EXPECT_EQ(app->calls, (std::vector<std::string>{"picked /cube", "picked /bare"}));
  bare->getSelectionComponent()->setSelectable(false);
  // Selecting a prim that is not selectable clears the current selection instead of keeping it.
  app->selectPrim(bare);
  EXPECT_FALSE(app->hasSelection());
  app->selectPrim(cube);
  app->selectPrim(nullptr);
  EXPECT_FALSE(app->hasSelection());
  // The third entry is from selecting the cube again; neither the refused prim nor the null added
  // one.
  EXPECT_EQ(app->calls.size(), 3u) << "clearing calls no hook";
}

struct TransformCase {
  const char* name;
  // Runs once the prims are placed and the pick is filled in, and spoils one condition. A plain
  // function pointer suffices because the lambdas capture nothing.
  void (*arrange)(Prim& parent, Prim& child, RayPickResult& pick);
  bool allowed;
};

class PickTransform : public PickingTest, public ::testing::WithParamInterface<TransformCase> {};

// Checks shared by both directions; the target is the child itself unless
// its policy points elsewhere.
TEST_P(PickTransform, ChecksBeforeReadingOrWriting) {
  const TransformCase& c = GetParam();
  Prim* parent = app->getScene()->definePrim("/parent", HX::Scene::PrimType::XFORM);
  Prim* child = app->getScene()->definePrim("/parent/child", HX::Scene::PrimType::XFORM);
  parent->setLocalTranslation(glm::vec3(1, 0, 0));
  child->setLocalTranslation(glm::vec3(0, 2, 0));
  // Built by hand, without a click: fields other than hit and prim keep their no-hit values.
  RayPickResult pick = App::noHit();
  pick.hit = true;
  pick.prim = child;
  c.arrange(*parent, *child, pick);
  // A recognisable filler, so that a refused read can be shown to have left the output alone.
  glm::mat4 out(5.0f);
  EXPECT_EQ(app->getPickTransform(pick, out), c.allowed);
  const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(7, 8, 9));
  EXPECT_EQ(app->setPickTransform(pick, moved), c.allowed);
  if (c.allowed) {
    // Column 3 of a glm matrix is the translation. It was read before the write, so it holds the
    // old world position, (1, 0, 0) + (0, 2, 0).
    EXPECT_EQ(out[3], glm::vec4(1, 2, 0, 1));
    // The write takes a world transform: under a parent at (1, 0, 0) the child's local translation
    // has to become (6, 8, 9).
    EXPECT_EQ(child->computeModelMatrix()[3], glm::vec4(7, 8, 9, 1));
  } else {
    EXPECT_EQ(out, glm::mat4(5.0f)) << "untouched";
    EXPECT_EQ(child->computeModelMatrix()[3], glm::vec4(1, 2, 0, 1));
  }
}

using Policy = HX::Scene::ManipulationPolicy;
// InactiveTarget switches off the parent and leaves the child alone, so an inactive ancestor must
// be enough to refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickTransform,
    ::testing::Values(
        TransformCase{"Allowed", [](Prim&, Prim&, RayPickResult&) {}, true},
        TransformCase{"Miss", [](Prim&, Prim&, RayPickResult& p) { p.hit = false; }, false},
        TransformCase{"ExternalBuffer",
                      [](Prim&, Prim&, RayPickResult& p) { p.transform_source = HX::TransformSource::EXTERNAL_BUFFER; },
                      false},
        TransformCase{"NoPrim", [](Prim&, Prim&, RayPickResult& p) { p.prim = nullptr; }, false},
        TransformCase{"DisabledPolicy", [](Prim&, Prim& c, RayPickResult&) { c.setManipulationPolicy(Policy::DISABLED); },
                      false},
        TransformCase{"InactiveTarget", [](Prim& p, Prim&, RayPickResult&) { p.setActive(false); }, false},
        TransformCase{"PickedNotManipulatable",
                      [](Prim&, Prim& c, RayPickResult&) { c.getSelectionComponent()->setManipulatable(false); }, false},
        TransformCase{"TargetNotManipulatable",
                      [](Prim& p, Prim& c, RayPickResult&) {
                        // Makes the parent the target; the picked child stays manipulatable, so
                        // the refusal can only come from the parent's flag.
                        c.setManipulationPolicy(Policy::PARENT);
                        p.getSelectionComponent()->setManipulatable(false);
                      },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
