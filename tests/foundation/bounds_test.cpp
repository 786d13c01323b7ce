/*
 * Checks the box, sphere, ray, plane and frustum maths, mostly against values worked out by hand.
 * One rule runs through the tests: a box is invalid when a minimum exceeds its maximum or a bound
 * is NaN, and such a box is skipped by unions and counts as no hit in overlap, ray and frustum
 * tests. The batch functions are compared with loops over their single-item forms, so a fault in a
 * single form can show up in both places.
 */
#include "foundation/bounds.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace HX::Geometry {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const AABB kUnitBox{glm::vec3(0.0f), glm::vec3(1.0f)};

void expectVec3Near(const glm::vec3& a, const glm::vec3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(AABB, ValidityOfTheSpecialBoxes) {
  EXPECT_FALSE(AABB::empty().isValid());
  EXPECT_TRUE(AABB{}.isValid());  // the zero box: a point at the origin
  EXPECT_TRUE((AABB{glm::vec3(2), glm::vec3(2)}.isValid()));
  EXPECT_FALSE((AABB{glm::vec3(0), glm::vec3(1, kNaN, 1)}.isValid()));
  EXPECT_FALSE((AABB{glm::vec3(0, 0, 1), glm::vec3(1, 1, 0)}.isValid()));
}

TEST(AABB, ExpandFromEmptyAccumulatesAndIgnoresNaNAndInvalidBoxes) {
  AABB box = AABB::empty();
  box.expand(glm::vec3(1, 2, 3));
  EXPECT_EQ(box.min, glm::vec3(1, 2, 3));
  EXPECT_EQ(box.max, glm::vec3(1, 2, 3));
  // Only x is NaN, so only x is ignored: y still lowers the minimum from 2 to -1 and z raises the
  // maximum from 3 to 5.
  box.expand(glm::vec3(kNaN, -1, 5));
  EXPECT_EQ(box.min, glm::vec3(1, -1, 3));
  EXPECT_EQ(box.max, glm::vec3(1, 2, 5));
  box.expand(AABB::empty());
  box.expand(AABB{glm::vec3(9), glm::vec3(-9)});
  EXPECT_EQ(box.min, glm::vec3(1, -1, 3));
  box.expand(AABB{glm::vec3(-4, 0, 0), glm::vec3(0, 0, 9)});
  EXPECT_EQ(box.min, glm::vec3(-4, -1, 0));
  EXPECT_EQ(box.max, glm::vec3(1, 2, 9));
  EXPECT_EQ(box.center(), glm::vec3(-1.5f, 0.5f, 4.5f));
  // Extents are half sizes: x runs from -4 to 1, so 5 / 2 = 2.5.
  EXPECT_EQ(box.extents(), glm::vec3(2.5f, 1.5f, 4.5f));
}

TEST(ComputeAABB, EmptyOneAndManyPoints) {
  // No points give the zero box, which is valid, not AABB::empty(); isValid cannot tell it from a
  // single point at the origin.
  const AABB none = computeAABB({});
  EXPECT_EQ(none.min, glm::vec3(0));
  EXPECT_EQ(none.max, glm::vec3(0));
  const AABB one = computeAABB({{1, 2, 3}});
  EXPECT_EQ(one.min, glm::vec3(1, 2, 3));
  EXPECT_EQ(one.max, glm::vec3(1, 2, 3));
  const AABB many = computeAABB({{1, 2, 3}, {-1, 5, 0}, {0, 0, 4}});
  EXPECT_EQ(many.min, glm::vec3(-1, 0, 0));
  EXPECT_EQ(many.max, glm::vec3(1, 5, 4));
}

TEST(BoundingSphere, OfBoxAndOfInvalidBox) {
  const Sphere s = computeBoundingSphere(AABB{glm::vec3(0), glm::vec3(2)});
  EXPECT_EQ(s.center, glm::vec3(1));
  EXPECT_FLOAT_EQ(s.radius, std::sqrt(3.0f));
  const Sphere z = computeBoundingSphere(AABB::empty());
  EXPECT_EQ(z.center, glm::vec3(0));
  EXPECT_EQ(z.radius, 0.0f);
}

TEST(TransformAABB, RotatedAndTranslatedUnitBox) {
  const glm::mat4 m = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), 0.5f, glm::vec3(0, 0, 1));
  const AABB b = transformAABB(kUnitBox, m);
  // The box turns first and then moves. With cos 0.5 = 0.87758 and sin 0.5 = 0.47943, corner (0,
  // 1) gives the least x, 1 - 0.47943, and corner (1, 1) the greatest y, 2 + 0.47943 + 0.87758.
  expectVec3Near(b.min, {0.52057f, 2.0f, 3.0f});
  expectVec3Near(b.max, {1.87758f, 3.35701f, 4.0f});
}

TEST(TransformAABB, InvalidBoxGivesZeroBoxAndBottomRowIsIgnored) {
  const AABB z = transformAABB(AABB::empty(), glm::mat4(1.0f));
  EXPECT_EQ(z.min, glm::vec3(0));
  EXPECT_EQ(z.max, glm::vec3(0));
  glm::mat4 projective(1.0f);
  // GLM indexes by column, then row, so these two writes land in the bottom row. A divide by w =
  // 5x + 7 would have shrunk the corner at x = 1 to 1/12.
  projective[0][3] = 5.0f;
  projective[3][3] = 7.0f;
  const AABB b = transformAABB(kUnitBox, projective);
  EXPECT_EQ(b.min, glm::vec3(0));
  EXPECT_EQ(b.max, glm::vec3(1));
}

// The list form gives exactly the single form per matrix, and their union;
// a NaN matrix gives an invalid box that the union skips.
TEST(TransformAABB, ListFormMatchesSingleFormAndMergesValidBoxes) {
  std::vector<glm::mat4> matrices{glm::translate(glm::mat4(1.0f), glm::vec3(3, 0, 0)),
                                  glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 0, 1)),
                                  glm::mat4(std::numeric_limits<float>::quiet_NaN())};
  std::vector<AABB> out(matrices.size());
  const AABB merged = transformAABBs(kUnitBox, matrices.data(), matrices.size(), out.data());
  AABB expected = AABB::empty();
  for (size_t i = 0; i < matrices.size(); ++i) {
    const AABB single = transformAABB(kUnitBox, matrices[i]);
    if (i < 2) {
      EXPECT_EQ(out[i].min, single.min) << i;
      EXPECT_EQ(out[i].max, single.max) << i;
    } else {
      EXPECT_FALSE(out[i].isValid());
    }
    expected.expand(single);
  }
  EXPECT_EQ(merged.min, expected.min);
  EXPECT_EQ(merged.max, expected.max);
  // Prefilled with the unit box so that a zero maximum proves the slot was written; the slot gets
  // zeros although the returned union is invalid.
  std::vector<AABB> invalidOut(2, kUnitBox);
  EXPECT_FALSE(transformAABBs(AABB::empty(), matrices.data(), 2, invalidOut.data()).isValid());
  EXPECT_EQ(invalidOut[0].max, glm::vec3(0));
}

TEST(TransformSphere, ScalesByLongestAxis) {
  // Scaling applies before the move: (0, 0, 1) goes to (0, 0, 5), then to (1, 0, 5). The radius
  // takes the largest factor, 2 * 5 = 10, so the sphere still encloses the stretched shape.
  const glm::mat4 m = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)), glm::vec3(1, 1, 5));
  const Sphere s = transformSphere(Sphere{glm::vec3(0, 0, 1), 2.0f}, m);
  EXPECT_FLOAT_EQ(s.radius, 10.0f);
  EXPECT_EQ(s.center, glm::vec3(1, 0, 5));
}

TEST(Overlap, BoxesAndSpheres) {
  EXPECT_TRUE(intersects(kUnitBox, AABB{glm::vec3(1), glm::vec3(2)}));  // touching corner
  EXPECT_FALSE(intersects(kUnitBox, AABB{glm::vec3(1.01f), glm::vec3(2)}));
  EXPECT_FALSE(intersects(kUnitBox, AABB::empty()));
  // Comparing bounds alone would accept this pair, since 1 <= 1 and 0 >= 0 on each axis; the
  // answer depends on the box being seen as invalid.
  EXPECT_FALSE(intersects(AABB{glm::vec3(1), glm::vec3(0)}, kUnitBox));
  EXPECT_TRUE(intersects(Sphere{glm::vec3(0), 1}, Sphere{glm::vec3(3, 0, 0), 2}));  // touching
  EXPECT_FALSE(intersects(Sphere{glm::vec3(0), 1}, Sphere{glm::vec3(3.01f, 0, 0), 2}));
}

struct RayCase {
  const char* name;
  Ray ray;
  bool hit;
  // Measured in lengths of the ray's direction; not compared when hit is false.
  float distance;
};

std::string caseName(const ::testing::TestParamInfo<RayCase>& info) { return info.param.name; }

// Both overloads agree; the distance is written only on a hit.
template <typename Target>
void expectRayResult(const RayCase& c, const Target& target) {
  float d = -123.0f;
  EXPECT_EQ(intersects(c.ray, target, d), c.hit);
  EXPECT_EQ(intersects(c.ray, target), c.hit);
  EXPECT_NEAR(d, c.hit ? c.distance : -123.0f, 1e-5f);
}

class RayBox : public ::testing::TestWithParam<RayCase> {};

TEST_P(RayBox, SlabTest) { expectRayResult(GetParam(), kUnitBox); }

// UnnormalisedDirection covers a gap of 1 with a direction of length 2, hence 0.5; Diagonal gives
// 1, not sqrt(3), for the same reason. AlongFace lies in the plane y = 1 with no y movement, where
// plain slab division would be 0 / 0. NearlyParallelOutsideSlab reaches x = 0 only at 1e8, long
// after it has left the y range at 0.5.
INSTANTIATE_TEST_SUITE_P(Cases, RayBox,
                         ::testing::Values(RayCase{"FromOutside", {{-1, 0.5f, 0.5f}, {1, 0, 0}}, true, 1.0f},
                                           RayCase{"UnnormalisedDirection", {{-1, 0.5f, 0.5f}, {2, 0, 0}}, true, 0.5f},
                                           RayCase{"FromInside", {{0.5f, 0.5f, 0.5f}, {1, 0, 0}}, true, 0.0f},
                                           RayCase{"PointingAway", {{2, 0.5f, 0.5f}, {1, 0, 0}}, false, 0.0f},
                                           RayCase{"AlongFace", {{-1, 1, 0.5f}, {1, 0, 0}}, true, 1.0f},
                                           RayCase{"NearlyParallelOutsideSlab", {{-1, 0.5f, 0.5f}, {1e-8f, 1, 0}}, false, 0.0f},
                                           RayCase{"ZeroDirectionInside", {{0.5f, 0.5f, 0.5f}, {0, 0, 0}}, true, 0.0f},
                                           RayCase{"Diagonal", {{-1, -1, -1}, {1, 1, 1}}, true, 1.0f}),
                         caseName);

TEST(RayBox, InvalidBoxNeverHits) {
  EXPECT_FALSE(intersects(Ray{{0, 0, 0}, {1, 0, 0}}, AABB::empty()));
}

class RaySphere : public ::testing::TestWithParam<RayCase> {};

TEST_P(RaySphere, QuadraticTest) { expectRayResult(GetParam(), Sphere{glm::vec3(0), 1.0f}); }

// Front meets the surface at 5 - 1 = 4. Grazing has a zero discriminant, so both roots are 5 and
// it counts as a hit. Behind has roots -6 and -4, both rejected. Inside gives 0 rather than the
// exit distance 0.5.
INSTANTIATE_TEST_SUITE_P(Cases, RaySphere,
                         ::testing::Values(RayCase{"Front", {{0, 0, -5}, {0, 0, 1}}, true, 4.0f},
                                           RayCase{"Behind", {{0, 0, 5}, {0, 0, 1}}, false, 0.0f},
                                           RayCase{"Grazing", {{0, 1, -5}, {0, 0, 1}}, true, 5.0f},
                                           RayCase{"Inside", {{0, 0, 0.5f}, {0, 0, 1}}, true, 0.0f},
                                           RayCase{"Miss", {{0, 1.01f, -5}, {0, 0, 1}}, false, 0.0f}),
                         caseName);

Frustum ninetyDegreeFrustum() {
  // No view matrix is applied, so the camera sits at the origin looking down -z, with near at z =
  // -1 and far at z = -10.
  return Frustum::fromViewProjection(glm::perspective(glm::radians(90.0f), 1.0f, 1.0f, 10.0f));
}

TEST(Frustum, PlanesOfNinetyDegreePerspective) {
  const Frustum f = ninetyDegreeFrustum();
  const float h = std::sqrt(0.5f);
  // Normals point inward, in the order left, right, bottom, top, near, far. The left plane keeps x
  // - z >= 0, which h = sqrt(0.5) scales to unit length; the far plane keeps z + 10 >= 0.
  const glm::vec4 expected[6] = {{h, 0, -h, 0}, {-h, 0, -h, 0}, {0, h, -h, 0},
                                 {0, -h, -h, 0}, {0, 0, -1, -1}, {0, 0, 1, 10}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    expectVec3Near(f.planes[i].normal, glm::vec3(expected[i]), 1e-4f);
    EXPECT_NEAR(f.planes[i].d, expected[i].w, 1e-3f);
    EXPECT_NEAR(glm::length(f.planes[i].normal), 1.0f, 1e-6f);
  }
}

TEST(Frustum, ZeroMatrixGivesDegeneratePlanes) {
  const Frustum f = Frustum::fromViewProjection(glm::mat4(0.0f));
  for (const Plane& p : f.planes) {
    // A zero row has no direction to normalise; dividing by its length would give NaN, so a fixed
    // normal stands in.
    EXPECT_EQ(p.normal, glm::vec3(0, 1, 0));
    EXPECT_EQ(p.d, 0.0f);
  }
}

TEST(Frustum, CullsBoxesAndSpheres) {
  const Frustum f = ninetyDegreeFrustum();
  EXPECT_TRUE(intersects(f, AABB{glm::vec3(-0.5f, -0.5f, -5), glm::vec3(0.5f, 0.5f, -4)}));
  EXPECT_TRUE(intersects(f, AABB{glm::vec3(-0.5f, -0.5f, -11), glm::vec3(0.5f, 0.5f, -9)}));  // straddles far
  EXPECT_FALSE(intersects(f, AABB{glm::vec3(-0.5f, -0.5f, -12), glm::vec3(0.5f, 0.5f, -11)}));  // beyond far
  EXPECT_FALSE(intersects(f, AABB{glm::vec3(-0.5f, -0.5f, 1), glm::vec3(0.5f, 0.5f, 2)}));     // behind
  // At z = -5 the volume reaches only to x = 5, so a box starting at x = 6 is outside.
  EXPECT_FALSE(intersects(f, AABB{glm::vec3(6, -0.5f, -5), glm::vec3(7, 0.5f, -4)}));          // right
  EXPECT_FALSE(intersects(f, AABB::empty()));
  EXPECT_TRUE(intersects(f, Sphere{glm::vec3(0, 0, -5), 1}));
  EXPECT_TRUE(intersects(f, Sphere{glm::vec3(0, 0, -10.5f), 1}));
  EXPECT_FALSE(intersects(f, Sphere{glm::vec3(0, 0, -11.5f), 1}));
  EXPECT_FALSE(intersects(f, Sphere{glm::vec3(0, 0, 0.5f), 0.4f}));
}

// The batched cull keeps exactly the instances whose transformed box the
// single-box test accepts, in order, without storing the boxes.
TEST(Frustum, BatchedCullMatchesTransformAndTest) {
  const Frustum f = ninetyDegreeFrustum();
  std::vector<glm::mat4> matrices;
  for (int i = 0; i < 40; ++i) {
    // x runs from -10 to 9.5 at depth 5, where the volume reaches 5 to each side, so the row
    // crosses both edges.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f * float(i - 20), 0.0f, -5.0f));
    matrices.push_back(glm::rotate(moved, 0.1f * float(i), glm::vec3(0, 1, 1)));
  }
  matrices.push_back(glm::mat4(std::numeric_limits<float>::quiet_NaN()));
  matrices.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5)));  // behind
  std::vector<uint32_t> expected;
  for (size_t i = 0; i < matrices.size(); ++i)
    if (intersects(f, transformAABB(kUnitBox, matrices[i]))) expected.push_back(static_cast<uint32_t>(i));
  // Guards against a comparison that proves little because almost none, or nearly all, of the
  // instances are visible.
  ASSERT_GT(expected.size(), 2u);
  ASSERT_LT(expected.size(), 40u);
  std::vector<uint32_t> visible(matrices.size());
  visible.resize(cullTransformedAABBs(f, kUnitBox, matrices.data(), matrices.size(), visible.data()));
  EXPECT_EQ(visible, expected);
  EXPECT_EQ(cullTransformedAABBs(f, AABB::empty(), matrices.data(), matrices.size(), visible.data()), 0u);
}

TEST(Plane, SignedDistance) {
  // 2 * 3 - 2 = 4. The normal is not normalised first, so the result is scaled by its length 2.
  EXPECT_FLOAT_EQ((Plane{glm::vec3(0, 2, 0), -2}.signedDistance(glm::vec3(5, 3, 1))), 4.0f);
}

}  // namespace
}  // namespace HX::Geometry
