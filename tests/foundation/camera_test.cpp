/*
 * Checks that a camera's stored state stays coherent: the eye, target and up axis determine the
 * look, up and right directions, the view matrix and the orbit angles, while field of view, clip
 * range and viewport determine the projection. Tests build a camera, change it through a setter or
 * init, and compare the public matrices and angles with values worked out by hand.
 * expectConsistent is the shared check that matrices, inverses and directions still agree.
 * Parameterised suites cover ordinary orbits, views with no usable direction or up reference, and
 * non-finite input that must throw without altering the camera.
 */
#include "foundation/camera.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

namespace HX {
namespace {

void expectVec3Near(const glm::vec3& a, const glm::vec3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// glm stores columns first, so m[3][2] is column 3, row 2; the failure text prints the indices in
// that same order.
void expectMat4Near(const glm::mat4& a, const glm::mat4& b, float tol = 1e-4f) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], tol) << "[" << c << "][" << r << "]";
  }
}

bool allFinite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  return true;
}

// Directions, view and the three inverses agree with each other.
void expectConsistent(const Camera& cam) {
  expectMat4Near(cam.viewMatrix * cam.invViewMatrix, glm::mat4(1.0f));
  expectMat4Near(cam.projMatrix * cam.invProjMatrix, glm::mat4(1.0f));
  // The inverse must undo projection times view in that order. The tolerance is looser than for
  // the single matrices because rounding from both factors and the combined inverse adds up.
  expectMat4Near(cam.invViewProjMatrix * (cam.projMatrix * cam.viewMatrix), glm::mat4(1.0f), 1e-3f);
  EXPECT_NEAR(glm::length(cam.cameraLookDir), 1.0f, 1e-6f);
  EXPECT_NEAR(glm::dot(cam.cameraLookDir, cam.cameraRightDir), 0.0f, 1e-6f);
  // Right cross look gives up only in a right-handed frame: (1,0,0) x (0,0,-1) = (0,1,0). A
  // swapped or mirrored axis would pass the length and dot checks but fail here.
  expectVec3Near(glm::cross(cam.cameraRightDir, cam.cameraLookDir), cam.cameraUpDir);
}

TEST(Camera, DefaultMatricesAndUnprojection) {
  const Camera cam;
  expectMat4Near(cam.viewMatrix, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -1)), 1e-6f);
  // The expected entries follow from a 45 degree vertical field of view, 1920x1080, near 0.1 and
  // far 100. [1][1] is 1/tan(22.5°) = 2.4142, [0][0] is that times 1080/1920 = 1.3580, and [2][2]
  // is -(100.1/99.9) = -1.0020.
  EXPECT_NEAR(cam.projMatrix[0][0], 1.357995f, 1e-5f);
  EXPECT_NEAR(cam.projMatrix[1][1], 2.414213f, 1e-5f);
  EXPECT_NEAR(cam.projMatrix[2][2], -1.002002f, 1e-5f);
  EXPECT_NEAR(cam.projMatrix[3][2], -0.2002f, 1e-5f);
  EXPECT_EQ(cam.projMatrix[2][3], -1.0f);
  EXPECT_EQ(cam.projMatrix[3][3], 0.0f);
  // NDC z = -1 is the near plane, 0.1 in front of the eye at z = 1, hence 0.9.
  expectVec3Near(cam.ndcToWorld({0, 0, -1}), {0, 0, 0.9f});
  EXPECT_EQ(cam.orbitPolarAngle, 90.0f);
  EXPECT_EQ(cam.orbitAzimuthAngle, 0.0f);
  EXPECT_EQ(cam.getCamToLookDistance(), 1.0f);
  EXPECT_EQ(cam.viewportWidth, 1920);
  EXPECT_EQ(cam.viewportHeight, 1080);
  expectConsistent(cam);
}

struct OrbitCase {
  glm::vec3 eye, target;
  UpAxis up;
  float distance, polar, azimuth;
};

class OrbitFromEyeAndTarget : public ::testing::TestWithParam<OrbitCase> {};

// Reaches the same eye and target by three routes, which must give the same orbit. The default far
// plane differs by route: 100 after construction, 300 after init.
TEST_P(OrbitFromEyeAndTarget, ConstructorInitAndSetterAgree) {
  const OrbitCase& c = GetParam();
  const Camera cam(c.eye, c.target, c.up);
  EXPECT_NEAR(cam.getCamToLookDistance(), c.distance, 1e-4f);
  EXPECT_NEAR(cam.orbitPolarAngle, c.polar, 1e-3f);
  EXPECT_NEAR(cam.orbitAzimuthAngle, c.azimuth, 1e-3f);
  EXPECT_EQ(cam.farPlane, 100.0f);
  expectConsistent(cam);

  Camera other;
  other.init(c.eye, c.target, c.up);
  EXPECT_EQ(other.farPlane, 300.0f);
  EXPECT_NEAR(other.orbitPolarAngle, c.polar, 1e-3f);

  // Starts from an unrelated offset of (1, 2, 3), so the expected angles can come only from
  // setCameraPos recomputing them.
  Camera moved(c.target + glm::vec3(1, 2, 3), c.target, c.up);
  moved.setCameraPos(c.eye);
  EXPECT_NEAR(moved.orbitPolarAngle, c.polar, 1e-3f);
  EXPECT_NEAR(moved.orbitAzimuthAngle, c.azimuth, 1e-3f);
  EXPECT_NEAR(moved.getCamToLookDistance(), c.distance, 1e-4f);
  expectMat4Near(moved.viewMatrix, cam.viewMatrix, 1e-5f);
}

// First row: eye minus target is (0, 4.15, 10), so the distance is sqrt(17.2225 + 100) = 10.8269,
// the polar angle from +Y is acos(4.15 / 10.8269) = 67.46°, and the azimuth is 90° because the
// horizontal part points along +Z, measured from +X.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrbitFromEyeAndTarget,
    ::testing::Values(OrbitCase{{0, 5, 10}, {0, 0.85f, 0}, UpAxis::Y, 10.8269f, 67.4616f, 90.0f},
                      OrbitCase{{10, 0, 5}, {0, 0, 0.85f}, UpAxis::Z, 10.8269f, 67.4616f, 0.0f},
                      OrbitCase{{0, -5, 0}, {0, 0, 0}, UpAxis::Y, 5.0f, 180.0f, 0.0f},
                      OrbitCase{{3, 0, 0}, {0, 0, 0}, UpAxis::X, 3.0f, 90.0f, 0.0f}));

struct BasisCase {
  glm::vec3 eye, target;
  UpAxis up;
  glm::vec3 look, upDir, right;
};

class DegenerateViews : public ::testing::TestWithParam<BasisCase> {};

TEST_P(DegenerateViews, FallBackToAnotherReferenceAxis) {
  const BasisCase& c = GetParam();
  const Camera cam(c.eye, c.target, c.up);
  expectVec3Near(cam.getCameraLookDir(), c.look);
  expectVec3Near(cam.getCameraUpDir(), c.upDir);
  expectVec3Near(cam.getCameraRightDir(), c.right);
  EXPECT_TRUE(allFinite(cam.viewMatrix));
  expectConsistent(cam);
}

// A coincident eye and target look down -Z. When the look direction is parallel to the up axis, X
// serves as the reference instead: for look (0,-1,0), look cross X gives right (0,0,1), and right
// cross look gives up (1,0,0).
INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateViews,
    ::testing::Values(BasisCase{{1, 2, 3}, {1, 2, 3}, UpAxis::Y, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
                      BasisCase{{1, 2, 3}, {1, 2, 3}, UpAxis::Z, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
                      BasisCase{{0, 5, 0}, {0, 0, 0}, UpAxis::Y, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                      BasisCase{{0, -5, 0}, {0, 0, 0}, UpAxis::Y, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}}));

// With no direction to measure, a newly built camera takes the angles 90 and 0, whereas one that
// already had an orbit keeps its angles and lets just the distance fall to zero.
TEST(Camera, CoincidentEyeAndTarget) {
  const Camera cam({1, 2, 3}, {1, 2, 3}, UpAxis::Y);
  EXPECT_EQ(cam.orbitPolarAngle, 90.0f);
  EXPECT_EQ(cam.orbitAzimuthAngle, 0.0f);

  Camera moved({0, 5, 10}, {0, 0.85f, 0}, UpAxis::Y);
  moved.setTargetPos({0, 5, 10});
  EXPECT_EQ(moved.getCamToLookDistance(), 0.0f);
  EXPECT_NEAR(moved.orbitPolarAngle, 67.4616f, 1e-3f);  // previous angles kept
  EXPECT_NEAR(moved.orbitAzimuthAngle, 90.0f, 1e-3f);
}

TEST(Camera, FieldOfViewIsClampedAndNearFarStoredAsGiven) {
  Camera cam;
  cam.setFoV(5);
  EXPECT_EQ(cam.getFoV(), 10.0f);
  cam.setFoV(120);
  EXPECT_EQ(cam.getFoV(), 90.0f);
  // At the 90 degree limit the entry is 1/tan(45°) = 1, so the clamped value, not the requested
  // 120, reached the projection.
  EXPECT_NEAR(cam.projMatrix[1][1], 1.0f, 1e-6f);
  cam.setNearPlane(-1);
  EXPECT_EQ(cam.getNearPlane(), -1.0f);
  cam.setFarPlane(50);
  EXPECT_EQ(cam.getFarPlane(), 50.0f);
}

// A near distance <= 0 or equal to the far one is projected with the
// sanitised clip range, never a singular or non-finite matrix.
TEST(Camera, DegenerateClipRangesStillGiveAnInvertibleProjection) {
  const std::pair<float, float> ranges[] = {{-1, 100}, {0, 100}, {5, 5}, {10, 1}, {0, 0}};
  for (const auto& [n, f] : ranges) {
    SCOPED_TRACE(::testing::Message() << "near " << n << " far " << f);
    Camera cam;
    cam.setNearPlane(n);
    cam.setFarPlane(f);
    // The getters must return the raw values; sanitising applies to the projection and frustum,
    // not to what is stored.
    EXPECT_EQ(cam.getNearPlane(), n);
    EXPECT_EQ(cam.getFarPlane(), f);
    EXPECT_TRUE(allFinite(cam.projMatrix));
    EXPECT_TRUE(allFinite(cam.invProjMatrix));
    EXPECT_TRUE(allFinite(cam.invViewProjMatrix));
    const glm::vec4 e = glm::vec4(cam.getFrustumPos(n, f)[0], 1.0f);
    // A NaN or infinity in any component makes the sum non-finite, so one test covers all three.
    EXPECT_TRUE(std::isfinite(e.x + e.y + e.z));
  }
  Camera cam;
  cam.setNearPlane(0);
  // Same projection as near 0.001: the camera-space point at distance 0.001
  // maps onto the near clip plane.
  const glm::vec4 clip = cam.projMatrix * glm::vec4(0, 0, -0.001f, 1);
  // Depth is very sensitive this close to the eye: NDC z is roughly 1 - 2 * near / distance, so a
  // near plane of 0.0011 would give about -1.2 here and fail.
  EXPECT_NEAR(clip.z / clip.w, -1.0f, 1e-3f);
}

// Dividing by a zero height, or scaling by a zero width, would make the projection non-finite.
// Equal x and y scales show an aspect of one, while the viewport fields still hold the sizes as
// passed.
TEST(Camera, ZeroViewportSideUsesAspectOne) {
  Camera cam;
  cam.updateProjMatrix(800, 0);
  EXPECT_EQ(cam.projMatrix[0][0], cam.projMatrix[1][1]);
  EXPECT_EQ(cam.viewportWidth, 800);
  EXPECT_EQ(cam.viewportHeight, 0);
  cam.updateProjMatrix(0, 600);
  EXPECT_EQ(cam.projMatrix[0][0], cam.projMatrix[1][1]);
  EXPECT_TRUE(allFinite(cam.invViewProjMatrix));
}

TEST(Camera, FrustumCornersLieOnTheSanitisedPlanes) {
  const Camera cam;  // eye at z = 1 looking down -Z
  // The eye is at z = 1 looking down -Z, so a corner at distance d has z = 1 - d. The first four
  // corners belong to the near plane and the last four to the far one. The allowance grows with
  // the far distance.
  const auto check = [&](float n, float f, float expectedNear, float expectedFar) {
    SCOPED_TRACE(::testing::Message() << "near " << n << " far " << f);
    const auto corners = cam.getFrustumPos(n, f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(corners[i].z, 1.0f - expectedNear, 2e-5f + 1e-4f * expectedFar);
    for (int i = 4; i < 8; ++i) EXPECT_NEAR(corners[i].z, 1.0f - expectedFar, 2e-5f + 1e-4f * expectedFar);
  };
  // A near of 0 is raised to 0.001, and a far that does not exceed near becomes near + 0.001. For
  // (3, 2) the tolerance is about 0.0003, tight enough to tell 3.001 from 3.
  check(0, 0, 0.001f, 0.002f);
  check(3, 2, 3.0f, 3.001f);
  check(2, 50, 2.0f, 50.0f);

  const auto own = cam.getFrustumPos();
  const auto explicitRange = cam.getFrustumPos(0.1f, 100.0f);
  for (int i = 0; i < 8; ++i) expectVec3Near(own[i], explicitRange[i], 1e-3f);
  // Corner order: x then y signs, near before far.
  EXPECT_LT(own[0].x, 0.0f);
  EXPECT_LT(own[0].y, 0.0f);
  EXPECT_GT(own[1].y, 0.0f);
  EXPECT_GT(own[2].x, 0.0f);
  // Corner 7 is +x, +y, far: the half height is tan(22.5°) * 100 = 41.42, the half width 41.42 *
  // 1920 / 1080 = 73.64, and z is 1 - 100 = -99.
  expectVec3Near(own[7], {std::tan(glm::radians(22.5f)) * 100 * 1920 / 1080.0f, std::tan(glm::radians(22.5f)) * 100, -99},
                 0.05f);
}

TEST(Camera, NdcToWorldInvertsTheViewProjection) {
  Camera cam({3, 4, 5}, {0, 1, 0}, UpAxis::Z);
  // Changing the aspect after construction also checks that the combined inverse is rebuilt along
  // with the projection.
  cam.updateProjMatrix(640, 480);
  const glm::vec3 world(0.5f, 1.5f, -0.25f);
  const glm::vec4 clip = cam.projMatrix * cam.viewMatrix * glm::vec4(world, 1.0f);
  expectVec3Near(cam.ndcToWorld(glm::vec3(clip) / clip.w), world, 1e-3f);
}

TEST(Camera, DirectWritesNeedUpdateViewMatrix) {
  Camera cam;
  // Assigning the public field rebuilds nothing by itself; the view matrix follows at the explicit
  // call below.
  cam.cameraPos = {0, 0, 5};
  cam.updateViewMatrix();
  expectMat4Near(cam.viewMatrix, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -5)), 1e-6f);
  EXPECT_EQ(cam.getCamToLookDistance(), 1.0f);  // stale until a setter runs
}

// A NaN or infinite eye, target or field of view is refused where it is set,
// naming it and its value, and leaves the camera as it was.
struct NonFiniteCase {
  const char* name;
  std::function<void(Camera&)> set;
  // Compared with the whole what() text, so the wording and number formatting are part of the
  // contract.
  std::string message;
};

class NonFiniteCamera : public ::testing::TestWithParam<NonFiniteCase> {};

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST_P(NonFiniteCamera, IsRefusedAndChangesNothing) {
  Camera cam({3, 4, 5}, {0, 1, 0}, UpAxis::Z);
  const Camera before = cam;
  try {
    GetParam().set(cam);
    // Reached only if the setter did not throw. An exception of another type escapes the handler
    // and fails the test too.
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
  EXPECT_EQ(cam.cameraPos, before.cameraPos);
  EXPECT_EQ(cam.targetPos, before.targetPos);
  EXPECT_EQ(cam.fov, before.fov);
  // A tolerance of zero demands identical entries, so even a rebuild that rounds differently is
  // caught.
  expectMat4Near(cam.viewMatrix, before.viewMatrix, 0.0f);
  EXPECT_TRUE(allFinite(cam.viewMatrix) && allFinite(cam.projMatrix));
}

// InitWithNanTarget passes a valid eye that differs from the camera's own, so init must check both
// points before storing either; otherwise the position comparison fails.
INSTANTIATE_TEST_SUITE_P(
    Setters, NonFiniteCamera,
    ::testing::Values(
        NonFiniteCase{"NanPosition", [](Camera& c) { c.setCameraPos({kNan, 0, 1}); },
                      "Camera position must be finite, got (nan, 0, 1)"},
        NonFiniteCase{"InfiniteTarget", [](Camera& c) { c.setTargetPos({0, -kInf, 0}); },
                      "Camera target must be finite, got (0, -inf, 0)"},
        NonFiniteCase{"NanFov", [](Camera& c) { c.setFoV(kNan); }, "Camera fov must be finite, got nan"},
        NonFiniteCase{"InitWithInfiniteEye", [](Camera& c) { c.init({kInf, 0, 0}, {0, 0, 0}, UpAxis::Y); },
                      "Camera position must be finite, got (inf, 0, 0)"},
        NonFiniteCase{"InitWithNanTarget", [](Camera& c) { c.init({1, 2, 3}, {0, kNan, 0}, UpAxis::Y); },
                      "Camera target must be finite, got (0, nan, 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Camera, ConstructorRefusesANonFiniteEye) {
  EXPECT_THROW(Camera({kNan, kNan, kNan}, {0, 0, 0}, UpAxis::Y), std::invalid_argument);
}

}  // namespace
}  // namespace HX
