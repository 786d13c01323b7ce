/*
 * Checks how line and arrow segments become transforms and how these reach three targets: scene
 * prims, one batched renderable in the rasterizer of an App, and a render component. The matrix
 * tests fix the rule that the rest builds on: a shape along +Y is turned onto the segment and
 * stretched to its length. The other tests look at placement, colours, skipped degenerate segments
 * and argument errors. Updates must reuse the batch that the first call made, so the handle from
 * that call has to be kept.
 */
#include "app/debug_draw.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"
#include "render/material.h"
#include "render/rasterizer.h"
#include "scene/native_scene.h"
#include "scene/prim.h"
#include "scene/render_component.h"

namespace {

using HX::App;
using HX::Scene::DebugDraw;
using HX::Scene::Prim;
using HX::Test::AppTest;
using glm::vec3;
using glm::vec4;

constexpr uint32_t kNone = DebugDraw::kInvalidHandle;

// glm stores matrices by column, so m[c] is compared with columns[c]: 0 and 2 are the side axes, 1
// is the segment itself and 3 is the position.
void expectColumns(const glm::mat4& m, const std::vector<vec4>& columns, const std::string& what) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(m[c][r], columns[c][r], 1e-5f) << what << " column " << c << " row " << r;
}

// Column 1 must equal end - start, since +Y is rotated onto the segment and scaled by its length;
// the side axes keep length 1, so the thickness does not change. A line is placed at its midpoint,
// an arrow at its start. LineAlongX from (1, 2, 3) to (4, 2, 3) gives column 1 = (3, 0, 0), column
// 0 = (0, -1, 0) from the quarter turn, and position (2.5, 2, 3).
struct TransformCase {
  const char* name;
  bool arrow;
  vec3 start, end;
  std::vector<vec4> columns;
};

class SegmentTransform : public ::testing::TestWithParam<TransformCase> {};

TEST_P(SegmentTransform, RotatesYOntoTheSegmentAndStretchesIt) {
  const TransformCase& c = GetParam();
  glm::mat4 m(0.0f);
  const bool made = c.arrow ? DebugDraw::makeArrowTransform(c.start, c.end, m) : DebugDraw::makeLineTransform(c.start, c.end, m);
  ASSERT_TRUE(made);
  expectColumns(m, c.columns, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentTransform,
    ::testing::Values(
        TransformCase{"LineAlongY", false, {0, 0, 0}, {0, 2, 0}, {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 1}}},
        TransformCase{"ArrowAlongY", true, {0, 0, 0}, {0, 2, 0}, {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        TransformCase{"LineAlongX", false, {1, 2, 3}, {4, 2, 3},
                      {{0, -1, 0, 0}, {3, 0, 0, 0}, {0, 0, 1, 0}, {2.5f, 2, 3, 1}}},
        // Anti-parallel: the half turn about Z.
        TransformCase{"ArrowDownY", true, {0, 0, 0}, {0, -3, 0},
                      {{-1, 0, 0, 0}, {0, -3, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        TransformCase{"LineOfTwoMicrons", false, {0, 0, 0}, {2e-6f, 0, 0},
                      {{0, -1, 0, 0}, {2e-6f, 0, 0, 0}, {0, 0, 1, 0}, {1e-6f, 0, 0, 1}}}),
    [](const ::testing::TestParamInfo<TransformCase>& info) { return std::string(info.param.name); });

// The length limit lies between the 5e-7 refused here and the 2e-6 accepted above. On refusal the
// output is not written, so a caller must look at the result before using the matrix.
TEST(SegmentTransformRefusal, ShorterThanAMicronLeavesTheMatrixUntouched) {
  glm::mat4 m(7.0f);
  EXPECT_FALSE(DebugDraw::makeLineTransform(vec3(0), vec3(5e-7f, 0, 0), m));
  EXPECT_FALSE(DebugDraw::makeArrowTransform(vec3(1), vec3(1), m));
  EXPECT_EQ(m, glm::mat4(7.0f));
}

// The scene target: one prim per segment carrying the rotation of +Y onto it.
TEST(DebugDrawScene, OnePrimPerSegmentWithGapsForDegenerateOnes) {
  HX::Scene::NativeScene scene;
  // Segment 1 has equal ends and gets no prim, but the others keep their own index in the path, so
  // /dbg/1 is absent and prims[1] is /dbg/2.
  const std::vector<vec3> starts = {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  const std::vector<vec3> ends = {{2, 0, 0}, {1, 1, 1}, {0, 0, 3}, {0, 1, 0}, {0, -1, 0}};
  const std::vector<vec4> colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}};
  const std::vector<Prim*> prims = DebugDraw::logLines(&scene, "/dbg", starts, ends, colors, 0.0f, 8);
  ASSERT_EQ(prims.size(), 4u);
  EXPECT_EQ(scene.getPrimAtPath("/dbg/1"), nullptr);
  struct Expected {
    const char* path;
    vec3 translation;
    glm::quat rotation;  // (w, x, y, z)
    float length;
    vec4 color;
  };
  // Sine and cosine of 45 degrees. A quaternion holds half the turn, so the 90 degree turn from +Y
  // to +X about Z is (h, 0, 0, -h), and the 180 degree turn onto -Y is (0, 0, 0, 1).
  const float h = 0.70710678f;
  const Expected expected[] = {
      {"/dbg/0", {1, 0, 0}, glm::quat(h, 0, 0, -h), 2.0f, colors[0]},
      {"/dbg/2", {0, 0, 1.5f}, glm::quat(h, h, 0, 0), 3.0f, colors[2]},
      {"/dbg/3", {0, 0.5f, 0}, glm::quat(1, 0, 0, 0), 1.0f, colors[3]},
      {"/dbg/4", {0, -0.5f, 0}, glm::quat(0, 0, 0, 1), 1.0f, colors[4]},
  };
  for (size_t k = 0; k < prims.size(); ++k) {
    const Expected& e = expected[k];
    Prim* prim = prims[k];
    EXPECT_EQ(prim->getPath(), e.path);
    EXPECT_EQ(prim->getLocalTranslation(), e.translation) << e.path;
    const glm::quat q = prim->getAttribute<glm::quat>("xformOp:rotateQuaternion");
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], e.rotation[i], 1e-6f) << e.path << " quaternion " << i;
    // Only Y carries the length, so one shared mesh serves segments of different lengths without
    // changing their radius.
    EXPECT_EQ(prim->getAttribute<vec3>("xformOp:scale"), vec3(1, e.length, 1)) << e.path;
    EXPECT_EQ(prim->getDisplayColorAlpha(), e.color) << e.path;
    // One mesh for the call, of the minimum radius.
    EXPECT_EQ(prim->getMeshData(), prims[0]->getMeshData());
  }
  // The radius of 0 passed above is raised to a minimum of 1e-5; the largest x in the mesh shows
  // the radius that was used.
  float maxX = 0.0f;
  for (const vec3& p : prims[0]->getMeshData()->positions) maxX = std::max(maxX, p.x);
  EXPECT_NEAR(maxX, 1e-5f, 1e-7f);

  // Arrows sit on their start; the axes follow the rotation.
  const std::vector<Prim*> arrows = DebugDraw::logArrows(&scene, "/arrows", {{1, 2, 3}}, {{1, 2, 5}}, {}, 0.1f, 8);
  ASSERT_EQ(arrows.size(), 1u);
  EXPECT_EQ(arrows[0]->getLocalTranslation(), vec3(1, 2, 3));
  EXPECT_EQ(arrows[0]->getDisplayColorAlpha(), vec4(1));
  // A quaternion of zeros describes no rotation, yet the axes must still come out along the world
  // axes. The length 0 is raised to 1e-4, which puts the midpoint at 0.5e-4.
  const std::vector<Prim*> axes =
      DebugDraw::logCoordinateAxes(&scene, "/axes", vec3(0), glm::quat(0, 0, 0, 0), 0.0f, 0.01f, 8);
  ASSERT_EQ(axes.size(), 3u);
  EXPECT_EQ(axes[0]->getDisplayColorAlpha(), vec4(1, 0, 0, 1));
  EXPECT_NEAR(axes[2]->getLocalTranslation().z, 0.5e-4f, 1e-9f) << "length 0 draws axes of 1e-4 along the world Z";
  EXPECT_NEAR(axes[2]->getAttribute<vec3>("xformOp:scale").y, 1e-4f, 1e-9f);
  EXPECT_TRUE(DebugDraw::logLines(static_cast<HX::Scene::SceneBackend*>(nullptr), "/x", {{0, 0, 0}}, {}, {}, 1.0f, 8)
                  .empty());
}

struct ErrorCase {
  const char* name;
  std::function<void(App*, HX::Material*)> call;
  const char* message;  // empty: no exception
};

// Three points on the diagonal: three(0) is (0, 0, 0), (1, 1, 1), (2, 2, 2), so three(0) to
// three(1) makes three segments of non-zero length.
std::vector<vec3> three(float x) { return {vec3(x), vec3(x + 1), vec3(x + 2)}; }

class DebugDrawErrors : public AppTest, public ::testing::WithParamInterface<ErrorCase> {};

// The checks run in order before anything is made; App, material and scene are checked first.
TEST_P(DebugDrawErrors, MessagesInOrder) {
  HX::PhongMaterial material;
  App app;
  initialize(app);
  const ErrorCase& c = GetParam();
  // A refused or empty call must leave no trace, so the count is taken before it and compared
  // afterwards, together with a look for a prim at /d.
  const size_t before = app.getRasterizer()->renderableCount();
  if (*c.message == '\0') {
    EXPECT_NO_THROW(c.call(&app, &material));
  } else {
    try {
      c.call(&app, &material);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(app.getRasterizer()->renderableCount(), before);
  EXPECT_EQ(app.getScene()->getPrimAtPath("/d"), nullptr);
}

// Four points of three floats each; a call with count 2 reads the first six values.
const float kFloats[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};

// Rows with an empty message show which conditions end a call quietly. RawUpdateColorCount passes
// 2 colours for 3 segments, which is neither 0, 1 nor 3, and throws because handle 0 counts as a
// real handle; with kNone the same counts return before they are checked.
INSTANTIATE_TEST_SUITE_P(
    Validation, DebugDrawErrors,
    ::testing::Values(
        ErrorCase{"RawNullColors",
                  [](App* a, HX::Material* m) { DebugDraw::logLines(a, m, "/d", kFloats, kFloats, nullptr, 2, 1, 1.0f, 8); },
                  "DebugDraw::logLines requires non-null colors when colorCount is non-zero."},
        ErrorCase{"RawNullStarts",
                  [](App* a, HX::Material* m) { DebugDraw::logArrows(a, m, "/d", nullptr, kFloats, nullptr, 2, 0, 1.0f, 8); },
                  "DebugDraw::logArrows requires non-null starts and ends when count is non-zero."},
        ErrorCase{"RawNothingToDraw",
                  [](App* a, HX::Material* m) {
                    EXPECT_EQ(DebugDraw::logLines(a, m, "/d", nullptr, nullptr, nullptr, 0, 0, 1.0f, 8), kNone);
                  },
                  ""},
        ErrorCase{"RawUpdateColorCount",
                  [](App* a, HX::Material*) { DebugDraw::updateArrows(a, 0, kFloats, kFloats, kFloats, 3, 2); },
                  "DebugDraw::updateArrows colorCount must be 0, 1, or match count."},
        ErrorCase{"RawUpdateWithoutHandleChecksNothing",
                  [](App* a, HX::Material*) { DebugDraw::updateArrows(a, kNone, nullptr, nullptr, nullptr, 3, 2); }, ""},
        ErrorCase{"ListColors",
                  [](App* a, HX::Material* m) {
                    DebugDraw::logLines(a, m, "/d", three(0), three(1), {vec4(1), vec4(1)}, 1.0f, 8);
                  },
                  "DebugDraw::logLines colors must be empty, length 1, or match the number of elements."},
        ErrorCase{"ListLengths",
                  [](App* a, HX::Material* m) {
                    DebugDraw::logArrowComponent(a, m, "/d", three(0), {vec3(1)}, {}, 1.0f, 8);
                  },
                  "DebugDraw::logArrows requires starts and ends to have the same length."},
        ErrorCase{"ListUpdateLengths",
                  [](App* a, HX::Material*) { DebugDraw::updateLines(a, 0, three(0), {vec3(1)}, {}); },
                  "DebugDraw::updateLines requires starts and ends to have the same length."},
        ErrorCase{"NullAppBeforeValidation",
                  [](App*, HX::Material* m) {
                    // Lengths 3 and 1 would throw, but the null App is noticed first and the call
                    // returns without an error.
                    EXPECT_EQ(DebugDraw::logLines(nullptr, m, "/d", three(0), {vec3(1)}, {}, 1.0f, 8), kNone);
                    EXPECT_EQ(DebugDraw::logLineComponent(nullptr, m, "/d", three(0), {vec3(1)}, {}, 1.0f, 8), nullptr);
                  },
                  ""},
        ErrorCase{"NullMaterialBeforeValidation",
                  [](App* a, HX::Material*) {
                    EXPECT_EQ(DebugDraw::logLines(a, nullptr, "/d", kFloats, kFloats, nullptr, 2, 1, 1.0f, 8), kNone);
                  },
                  ""},
        ErrorCase{"AllDegenerate",
                  [](App* a, HX::Material* m) {
                    // The ends repeat three(0), so each segment has length 0; with nothing left to
                    // draw, no renderable and no prim may be made.
                    EXPECT_EQ(DebugDraw::logLines(a, m, "/d", three(0), {vec3(0), vec3(1), vec3(2)}, {}, 1.0f, 8),
                              kNone);
                  },
                  ""}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

class DebugDrawApp : public AppTest {};

TEST_F(DebugDrawApp, OneInstancedRenderableThatUpdatesCreateNothingFor) {
  // Declared before app and therefore destroyed after it, so the material outlives the App it is
  // passed to.
  HX::PhongMaterial material;
  App app;
  initialize(app);
  const std::vector<vec3> starts = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
  const std::vector<vec3> ends = {{0, 2, 0}, {0, 0, 0}, {1, 0, 4}};
  const std::vector<vec4> colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  const uint32_t handle = DebugDraw::logLines(&app, &material, "/debug/lines", starts, ends, colors, 0.05f, 8);
  ASSERT_NE(handle, kNone);
  HX::MeshInstancer* batch = app.getRasterizer()->renderable(handle);
  ASSERT_NE(batch, nullptr);
  EXPECT_FALSE(batch->castsShadow);
  ASSERT_EQ(batch->transforms.size(), 2u) << "the degenerate segment has no instance";
  EXPECT_EQ(batch->colors, (std::vector<vec4>{colors[0], colors[2]})) << "colours stay with their segment";
  expectColumns(batch->transforms[0], {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 1}}, "first");

  // Both counts are taken once the batch exists. A hundred updates may change neither, and the
  // batch pointer stays usable because they write into the same object.
  const size_t renderables = app.getRasterizer()->renderableCount();
  const size_t prims = [&] {
    size_t n = 0;
    app.getScene()->getRootPrim()->traverse([&n](Prim*) { ++n; });
    return n;
  }();
  for (int i = 0; i < 100; ++i) {
    const float t = static_cast<float>(i);
    // Each update replaces the whole list, so two instances shrink to one. The last round has t =
    // 99, which puts the midpoint of (99, 0, 0) and (99, 1, 0) at (99, 0.5, 0).
    DebugDraw::updateLines(&app, handle, {vec3(t, 0, 0)}, {vec3(t, 1, 0)}, {vec4(0, 0, 0, 1)});
  }
  EXPECT_EQ(app.getRasterizer()->renderableCount(), renderables);
  size_t after = 0;
  app.getScene()->getRootPrim()->traverse([&after](Prim*) { ++after; });
  EXPECT_EQ(after, prims);
  ASSERT_EQ(batch->transforms.size(), 1u) << "updates send the shorter lists";
  EXPECT_EQ(batch->transforms[0][3], vec4(99, 0.5f, 0, 1));
  EXPECT_EQ(batch->colors, (std::vector<vec4>{vec4(0, 0, 0, 1)}));

  // Raw arrows with one colour for all; the component target updates through the render system.
  const float rawStarts[6] = {0, 0, 0, 0, 0, 0};
  const float rawEnds[6] = {0, 0, 1, 3, 0, 0};
  const float red[4] = {1, 0, 0, 1};
  // A count of 2 with a colorCount of 1 repeats the single colour for both instances.
  const uint32_t arrows = DebugDraw::logArrows(&app, &material, "/debug/arrows", rawStarts, rawEnds, red, 2, 1, 0.0f, 8);
  ASSERT_NE(arrows, kNone);
  HX::MeshInstancer* arrowBatch = app.getRasterizer()->renderable(arrows);
  EXPECT_EQ(arrowBatch->colors, (std::vector<vec4>{vec4(1, 0, 0, 1), vec4(1, 0, 0, 1)}));
  EXPECT_EQ(arrowBatch->transforms[1][3], vec4(0, 0, 0, 1)) << "arrows sit on their start";

  const std::shared_ptr<HX::Scene::RenderComponent> component =
      DebugDraw::logArrowComponent(&app, &material, "/debug/component", {vec3(0)}, {vec3(0, 0, 2)}, {}, 0.02f, 8);
  ASSERT_NE(component, nullptr);
  // A component is not a rasterizer handle itself; the scene render system maps it to one.
  const uint32_t componentHandle = app.getSceneRenderSystem().handle(*component);
  DebugDraw::updateArrows(&app, *component, {vec3(0), vec3(1)}, {vec3(0, 1, 0), vec3(1, 3, 1)}, {});
  EXPECT_EQ(app.getRasterizer()->renderable(componentHandle)->transforms.size(), 2u);
  EXPECT_EQ(app.getRasterizer()->renderable(componentHandle)->colors, (std::vector<vec4>(2, vec4(1))));

  const uint32_t axes = DebugDraw::logCoordinateAxes(&app, &material, "/debug/axes", vec3(1, 2, 3),
                                                     glm::quat(0.70710678f, 0, 0, 0.70710678f), 2.0f, 0.01f, 8);
  ASSERT_NE(axes, kNone);
  const HX::MeshInstancer* axisBatch = app.getRasterizer()->renderable(axes);
  ASSERT_EQ(axisBatch->transforms.size(), 3u);
  // X rotated 90 degrees about Z points along +Y: its line's midpoint is origin + (0, 1, 0).
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(axisBatch->transforms[0][3][i], vec3(1, 3, 3)[i], 1e-5f);
  EXPECT_EQ(axisBatch->colors[2], vec4(0, 0, 1, 1));
  // Draws a frame with the lines, arrows, component and axes all in place; an exception while
  // drawing them would fail the test here.
  app.renderFrameOnce();
}

}  // namespace
