// The face-clipped contacts of polytopes against hand-worked cases: a cube
// face down on a hull slab (A's face or B's the reference), sunk into it,
// tilted onto an edge, hanging over the slab's edge, apart beyond the range, and two boxes
// crossed edge on edge (no face contact: the caller keeps its query's
// point). Points on B, normals from B toward A, distances along them.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/convex_hull.h"
#include "physics/detail/hull_contact.h"

namespace HX::Detail {
namespace {

constexpr btScalar kRange = 0.02;
constexpr btScalar kHalf = 0.025;  // the cube's half edge, m

// A box of half extents `half` as a cooked hull's polytope (the hull of its
// corners), so that the hull's own polygon order is what the routine reads.
HullPolytope hullBox(const btVector3& half) {
  std::vector<glm::dvec3> corners;
  for (int i = 0; i < 8; ++i)
    corners.emplace_back(i & 1 ? half.x() : -half.x(), i & 2 ? half.y() : -half.y(), i & 4 ? half.z() : -half.z());
  return hullPolytope(Geometry::convexHullOf(corners));
}

// The slab B: a hull 1 m × 1 m × 4 cm whose top face is z = 0.
const btTransform kSlabPose(btQuaternion::getIdentity(), btVector3(0, 0, -0.02));

struct Case {
  std::string name;
  btTransform cube;       // A's pose
  btVector3 normal;       // the query's normal
  bool slabIsA;           // the slab A and the cube B (normal reversed)
  int count;              // contacts expected (-1: no face contact)
  btScalar distance;      // of every contact
  btScalar reach;         // |x| of every contact's point on the slab's top, or 0 for any
};

btTransform turned(const btVector3& axis, btScalar angle, const btVector3& at) {
  return btTransform(btQuaternion(axis, angle), at);
}

class PolytopeContacts : public ::testing::TestWithParam<Case> {};

TEST_P(PolytopeContacts, ClipTheTrueFaces) {
  const Case& c = GetParam();
  const HullPolytope slab = hullBox(btVector3(0.5, 0.5, 0.02));
  const BoxPolytope cube(btVector3(kHalf, kHalf, kHalf));
  PrimitiveContact out[kMaxHullContacts];
  const int count = c.slabIsA ? polytopeContacts(viewOf(slab), kSlabPose, cube.view(), c.cube, -c.normal, kRange, out)
                              : polytopeContacts(cube.view(), c.cube, viewOf(slab), kSlabPose, c.normal, kRange, out);
  ASSERT_EQ(count, c.count);
  for (int k = 0; k < count; ++k) {
    SCOPED_TRACE(k);
    // Normal and distance as B sees them; the point on the slab's top face
    // (on B when the slab is B, A's point when the slab is A).
    const btVector3 up = c.slabIsA ? -out[k].normal : out[k].normal;
    EXPECT_NEAR(up.distance(btVector3(0, 0, 1)), 0, 1e-12);
    EXPECT_NEAR(out[k].distance, c.distance, 1e-9);
    const btVector3 onSlab = c.slabIsA ? out[k].point + out[k].normal * out[k].distance : out[k].point;
    EXPECT_NEAR(onSlab.z(), 0, 1e-9);
    if (c.reach > 0) {
      EXPECT_NEAR(std::abs(onSlab.x()), c.reach, 1e-9);
    }
    EXPECT_NEAR(std::abs(onSlab.y()), kHalf, 1e-9);  // at the cube's true corners, not inside them
  }
}

const btVector3 kUp(0, 0, 1);
const btScalar kTilt = 0.5;  // rad, about y: the bottom face's higher edge out of range
// The tilted cube's lowest edge height above its centre, and its x.
const btScalar kEdgeDrop = kHalf * (std::cos(kTilt) + std::sin(kTilt));
const btScalar kEdgeX = kHalf * (std::cos(kTilt) - std::sin(kTilt));

INSTANTIATE_TEST_SUITE_P(
    Cases, PolytopeContacts,
    ::testing::Values(
        Case{"FaceDownReferenceOnB", btTransform(btQuaternion::getIdentity(), btVector3(0, 0, kHalf + 0.001)), kUp,
             false, 4, 0.001, kHalf},
        Case{"FaceDownReferenceOnA", btTransform(btQuaternion::getIdentity(), btVector3(0, 0, kHalf + 0.001)), kUp,
             true, 4, 0.001, kHalf},
        Case{"SunkFaceDown", btTransform(btQuaternion::getIdentity(), btVector3(0, 0, kHalf - 0.002)), kUp, false, 4,
             -0.002, kHalf},
        // Tilted onto its lower edge: that edge's two ends.
        Case{"OnAnEdge", turned(btVector3(0, 1, 0), kTilt, btVector3(-kEdgeX, 0, kEdgeDrop + 0.0005)), kUp, false, 2,
             0.0005, 0},
        Case{"ApartBeyondRange", btTransform(btQuaternion::getIdentity(), btVector3(0, 0, kHalf + 0.03)), kUp, false,
             0, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A cube half over the slab's edge (x = 0.5) is held on the slab from its
// own corners out to the slab's edge.
TEST(PolytopeContacts, OverhangIsClippedAtTheSlabsEdge) {
  const HullPolytope slab = hullBox(btVector3(0.5, 0.5, 0.02));
  const BoxPolytope cube(btVector3(kHalf, kHalf, kHalf));
  PrimitiveContact out[kMaxHullContacts];
  const btTransform at(btQuaternion::getIdentity(), btVector3(0.5, 0, kHalf));
  ASSERT_EQ(polytopeContacts(cube.view(), at, viewOf(slab), kSlabPose, kUp, kRange, out), 4);
  btScalar lo = 1, hi = 0;
  for (const PrimitiveContact& k : out) lo = std::min(lo, k.point.x()), hi = std::max(hi, k.point.x());
  EXPECT_NEAR(lo, 0.5 - kHalf, 1e-9);
  EXPECT_NEAR(hi, 0.5, 1e-9);
}

// Two boxes crossed edge on edge, one turned 45 deg about x above one
// turned 45 deg about y: no face separates them as far as the vertical
// does, so the caller keeps the closest-point query's single point.
TEST(PolytopeContacts, EdgeOnEdgeIsNoFaceContact) {
  const BoxPolytope box(btVector3(kHalf, kHalf, kHalf));
  const btScalar corner = kHalf * std::sqrt(2.0);
  const btTransform below = turned(btVector3(0, 1, 0), SIMD_PI / 4, btVector3(0, 0, 0));
  const btTransform above = turned(btVector3(1, 0, 0), SIMD_PI / 4, btVector3(0, 0, 2 * corner + 0.001));
  PrimitiveContact out[kMaxHullContacts];
  EXPECT_EQ(polytopeContacts(box.view(), above, box.view(), below, kUp, kRange, out), -1);
}

// A hull's polytope faces outward whatever way its polygons wind, and a
// scaled one keeps its faces' planes through its scaled vertices.
TEST(HullPolytopes, FaceOutwardAndScale) {
  const HullPolytope unit = hullBox(btVector3(1, 1, 1));
  for (const HullPolytope& p : {unit, scaledPolytope(unit, btVector3(2, 0.5, 3))}) {
    ASSERT_EQ(p.numFaces(), 6);
    for (int f = 0; f < p.numFaces(); ++f) {
      EXPECT_GT(p.offsets[f], 0);  // the origin is inside: every face faces away from it
      for (int k = p.face_begin[f]; k < p.face_begin[f + 1]; ++k)
        EXPECT_NEAR(p.normals[f].dot(p.vertices[p.face_vertices[k]]), p.offsets[f], 1e-12);
      // Counter-clockwise about the outward normal.
      const btVector3& a = p.vertices[p.face_vertices[p.face_begin[f]]];
      const btVector3& b = p.vertices[p.face_vertices[p.face_begin[f] + 1]];
      const btVector3& c = p.vertices[p.face_vertices[p.face_begin[f] + 2]];
      EXPECT_GT((b - a).cross(c - b).dot(p.normals[f]), 0);
    }
  }
}

}  // namespace
}  // namespace HX::Detail
