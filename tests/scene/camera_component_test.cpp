/*
 * Tests a camera component through the prim that owns it: the stored projection settings, the
 * pose, and the matrices built from them. The fixture attaches a fresh camera to a prim under a
 * root. Tests change settings on the component or transforms on the prim, then read the results
 * back from the component, whose pose follows the prim.
 */
#include "scene/camera_component.h"

#include <cmath>
#include <stdexcept>

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "scene_test_helpers.h"

#include "scene/prim.h"

namespace HX::Scene {
namespace {

using Test::expectNear;
using Test::messageOf;

constexpr float kTol = 1e-5f;

// Members initialise in declaration order, so root must come before prim and prim before cam. The
// shared_ptr keeps the component alive after it is removed from the prim.
class CameraTest : public ::testing::Test {
 protected:
  Prim root{"", PrimType::ROOT, nullptr};
  Prim* prim = root.addChild("cam", PrimType::CAMERA);
  std::shared_ptr<CameraComponent> cam = prim->addCameraComponent();
};

TEST_F(CameraTest, Defaults) {
  EXPECT_EQ(cam->projectionType(), CameraProjectionType::PERSPECTIVE);
  EXPECT_EQ(cam->verticalFovDegrees(), 45.0f);
  EXPECT_EQ(cam->orthographicSize(), 5.0f);
  EXPECT_EQ(cam->nearPlane(), 0.1f);
  EXPECT_EQ(cam->farPlane(), 100.0f);
  EXPECT_EQ(cam->version(), 1u);
}

// The input a is the orthographic size when ortho is true, otherwise the vertical field of view in
// degrees.
struct ClampCase {
  bool ortho;
  float a, n, f;
  float storedA, storedN, storedF;
};

class CameraClamp : public CameraTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(CameraClamp, ParametersAreClampedNotRefused) {
  const ClampCase& c = GetParam();
  const uint64_t v = cam->version();
  if (c.ortho) {
    cam->setOrthographic(c.a, c.n, c.f);
    EXPECT_EQ(cam->orthographicSize(), c.storedA);
    EXPECT_EQ(cam->verticalFovDegrees(), 45.0f);
  } else {
    cam->setPerspective(c.a, c.n, c.f);
    // NaN does not compare equal to itself, so EXPECT_EQ cannot check this case.
    if (std::isnan(c.storedA)) {
      EXPECT_TRUE(std::isnan(cam->verticalFovDegrees()));  // stored unchanged
    } else {
      EXPECT_EQ(cam->verticalFovDegrees(), c.storedA);
    }
    EXPECT_EQ(cam->orthographicSize(), 5.0f);
  }
  EXPECT_FLOAT_EQ(cam->nearPlane(), c.storedN);
  EXPECT_FLOAT_EQ(cam->farPlane(), c.storedF);
  EXPECT_EQ(cam->version(), v + 1);
}

// In the first row the angle 0.5 rises to 1, near 0 rises to 0.001, and far becomes near + 0.001 =
// 0.002. In the second, far 0.5 is below near 1 and becomes 1.001.
INSTANTIATE_TEST_SUITE_P(Values, CameraClamp,
                         ::testing::Values(ClampCase{false, 0.5f, 0.0f, 0.0f, 1.0f, 0.001f, 0.002f},
                                           ClampCase{false, 200.0f, 1.0f, 0.5f, 179.0f, 1.0f, 1.001f},
                                           ClampCase{false, NAN, NAN, NAN, NAN, 0.001f, 0.002f},
                                           ClampCase{true, 0.0f, 2.0f, 10.0f, 0.001f, 2.0f, 10.0f}));

TEST_F(CameraTest, SettingTheSameValuesStillCounts) {
  cam->setPerspective(45, 0.1f, 100);
  cam->setPerspective(45, 0.1f, 100);
  EXPECT_EQ(cam->version(), 3u);
  cam->setOrthographic(1, 1, 2);
  EXPECT_EQ(cam->projectionType(), CameraProjectionType::ORTHOGRAPHIC);
}

TEST_F(CameraTest, PoseFromTheWorldMatrix) {
  expectNear(cam->position(), {0, 0, 0});
  expectNear(cam->forward(), {0, 0, -1});
  expectNear(cam->up(), {0, 1, 0});
  EXPECT_EQ(cam->viewMatrix(), glm::mat4(1.0f));
  prim->setLocalTranslation({0, 0, 5});
  expectNear(glm::vec3(cam->viewMatrix() * glm::vec4(0, 0, 0, 1)), {0, 0, -5});
  prim->setLocalScale({2, 2, 2});
  EXPECT_NEAR(glm::length(cam->forward()), 1.0f, kTol);
  EXPECT_NEAR(glm::length(cam->up()), 1.0f, kTol);
  // The camera stands at z = 5 with scale 2, so z = 3 is 2 world units ahead, which is 2 / 2 = 1
  // in view space.
  expectNear(glm::vec3(cam->viewMatrix() * glm::vec4(0, 0, 3, 1)), {0, 0, -1});  // scale undone
}

TEST_F(CameraTest, SingularWorldMatrixStillGivesAFiniteView) {
  prim->setLocalTranslation({1, 2, 3});
  prim->setLocalScale({0, 0, 0});
  const glm::mat4 view = cam->viewMatrix();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(view[c][r]));
  expectNear(glm::vec3(view * glm::vec4(1, 2, 3, 1)), {0, 0, 0});
}

TEST_F(CameraTest, ProjectionMatrices) {
  glm::mat4 m = cam->projectionMatrix(1.0f);
  const float cot = 1.0f / std::tan(glm::radians(22.5f));
  EXPECT_NEAR(m[0][0], cot, 1e-4f);
  EXPECT_NEAR(m[1][1], cot, 1e-4f);
  EXPECT_EQ(m[2][3], -1.0f);
  EXPECT_EQ(cam->projectionMatrix(0.0f), cam->projectionMatrix(0.001f));
  EXPECT_EQ(cam->projectionMatrix(-1.0f), cam->projectionMatrix(0.001f));

  cam->setOrthographic(4, 1, 3);
  m = cam->projectionMatrix(2.0f);
  // Size 4 is the full height, so y scales by 2 / 4; aspect 2 gives width 8 and an x scale of 2 /
  // 8. Depth uses -2 / (3 - 1) = -1 and -(3 + 1) / (3 - 1) = -2.
  EXPECT_FLOAT_EQ(m[0][0], 0.25f);
  EXPECT_FLOAT_EQ(m[1][1], 0.5f);
  EXPECT_FLOAT_EQ(m[2][2], -1.0f);
  EXPECT_FLOAT_EQ(m[3][2], -2.0f);
  EXPECT_FLOAT_EQ(m[3][3], 1.0f);
  prim->setLocalTranslation({0, 0, 2});
  EXPECT_EQ(cam->viewProjectionMatrix(2.0f), m * cam->viewMatrix());
}

TEST_F(CameraTest, DetachedComponentRefuses) {
  ASSERT_TRUE(prim->removeCameraComponent());
  try {
    cam->projectionMatrix(1.0f);
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CameraComponent is detached from its Prim");
  }
}

}  // namespace
}  // namespace HX::Scene
