// The closed-form capsule contacts (against boxes, capsules and planes)
// against brute-force distances and hand-worked depths: side by side,
// crossed, over an edge or a corner, standing, touching, apart beyond the
// range, cores reaching into each other; points on both surfaces, normals
// from B toward A, one or two points (two only where the ends' gaps differ
// by no more than the range).

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include "physics/detail/primitive_contact.h"

namespace HX::Detail {
namespace {

// The contact range handed to the box, capsule and plane functions. The cases choose their gaps
// around it: a gap of 0.02 must give contacts, one of 0.2 none.
constexpr btScalar kRange = 0.05;

// Projects p onto the segment and clamps t to [0, 1], so beyond either end the distance is to that
// end. A segment of no length takes t = 0, which avoids dividing by zero and lets the sphere-like
// cases through.
btScalar pointSegmentDistance(const btVector3& p, const btVector3& a, const btVector3& b) {
  const btVector3 d = b - a;
  const btScalar t = d.length2() > 0 ? std::clamp<btScalar>((p - a).dot(d) / d.length2(), 0, 1) : 0;
  return (p - (a + d * t)).length();
}

// The box is centred on its transform's origin and carries no margin here. The result is unsigned:
// a point inside the box gives 0, not a depth.
btScalar pointBoxDistance(const btVector3& p, const btTransform& box, const btVector3& half) {
  const btVector3 local = box.invXform(p);
  btVector3 q = local;
  // The two lines clamp each coordinate to [-half, half], which gives the box point nearest to
  // `local`.
  q.setMax(-half);
  q.setMin(half);
  return (local - q).length();
}

// The smallest of f over a fine sampling of the segment a-b.
template <class F>
btScalar sampledMinimum(const btVector3& a, const btVector3& b, F f) {
  btScalar best = BT_LARGE_FLOAT;
  constexpr int kSamples = 20000;
  // Both ends are sampled, as i runs to kSamples inclusive. A core 0.2 long is sampled every 1e-5,
  // so near a smooth minimum at distance 0.09 the error is about (5e-6)² / 0.18, or 1.4e-10, far
  // under the 1e-6 the tests allow.
  for (int i = 0; i <= kSamples; ++i) best = std::min(best, f(a + (b - a) * (btScalar(i) / kSamples)));
  return best;
}

// A capsule of core half length `half` centred at `at` along `axis` (unit).
CapsuleCore capsule(const btVector3& at, const btVector3& axis, btScalar half, btScalar radius) {
  // The core's ends are the centres of the capsule's caps, so the whole capsule is 2 · (half +
  // radius) long. A half length of 0 puts both ends at one point: a sphere.
  return {at - axis * half, at + axis * half, radius};
}

// What each contact must satisfy whatever the case: a unit normal, A's
// point on A's surface and B's on B's, the two `distance` apart along it.
template <class OnA, class OnB>
void expectConsistent(const PrimitiveContact* contacts, int count, OnA on_a, OnB on_b) {
  // `on_a` and `on_b` return how far a point is from the surface, zero on it. A count of 0 passes
  // without checking anything.
  for (int c = 0; c < count; ++c) {
    const PrimitiveContact& k = contacts[c];
    // A contact stores only B's point; A's follows along the normal, which points from B toward A.
    // With a negative distance it lands on B's inner side, as it must when the two overlap.
    const btVector3 pa = k.point + k.normal * k.distance;
    EXPECT_NEAR(k.normal.length(), 1, 1e-12);
    EXPECT_NEAR(on_a(pa), 0, 1e-9) << "contact " << c << ": A's point off A's surface";
    EXPECT_NEAR(on_b(k.point), 0, 1e-9) << "contact " << c << ": B's point off B's surface";
    EXPECT_LT(k.distance, kRange);
  }
}

// With no contacts this returns BT_LARGE_FLOAT; the tests return before calling it in that case.
btScalar smallest(const PrimitiveContact* contacts, int count) {
  btScalar best = BT_LARGE_FLOAT;
  for (int c = 0; c < count; ++c) best = std::min(best, contacts[c].distance);
  return best;
}

// ---- capsule against box ------------------------------------------------

struct CapsuleBoxCase {
  // Becomes part of the test's name through the suite's name generator, so it must be unique
  // within the suite and hold no spaces.
  std::string name;
  CapsuleCore capsule;
  btTransform box;
  // The exact number of contacts expected. At 0 the test ends after the count, and the distance
  // and normal below go unread.
  int points;
  btScalar distance;  // of the nearest contact; NAN: the sampled distance
  btVector3 normal;   // of the nearest contact, world; zero: not checked
};

// Core half extents 0.1, margin 0.01: the rounded box reaches 0.11.
const btVector3 kHalf(0.1, 0.1, 0.1);
constexpr btScalar kMargin = 0.01, kRadius = 0.05;

btTransform at(const btVector3& origin, const btQuaternion& turn = btQuaternion::getIdentity()) {
  return btTransform(turn, origin);
}

class CapsuleBox : public ::testing::TestWithParam<CapsuleBoxCase> {};

// Holds the result against two references: the distance worked by hand, where the case gives one,
// and the sampled distance, where the cores are apart.
TEST_P(CapsuleBox, MatchesTheSampledDistanceWithItsPointsOnBothSurfaces) {
  const CapsuleBoxCase& c = GetParam();
  PrimitiveContact out[kMaxPrimitiveContacts];
  const int count = capsuleBoxContacts(c.capsule, c.box, kHalf, kMargin, kRange, out);
  ASSERT_EQ(count, c.points);
  if (count == 0) return;
  // The sampled distance runs from core to core box, so the radius and the margin come off to give
  // the gap between surfaces. For a core at height 0.18 over the top face at 0.1: 0.08 - 0.05 -
  // 0.01 = 0.02.
  const btScalar sampled = sampledMinimum(c.capsule.a, c.capsule.b, [&](const btVector3& p) {
                             return pointBoxDistance(p, c.box, kHalf);
                           }) - c.capsule.radius - kMargin;
  const btScalar expected = std::isnan(c.distance) ? sampled : c.distance;
  EXPECT_NEAR(smallest(out, count), expected, 1e-6);
  // Once the core enters the box the sampled distance stays at -0.06 however deep it goes, since
  // pointBoxDistance gives 0 inside. Such cases rest on their hand-worked depth; the 1e-9 absorbs
  // rounding.
  const bool cores_apart = sampled > -c.capsule.radius - kMargin + 1e-9;
  if (cores_apart) {
    EXPECT_NEAR(smallest(out, count), sampled, 1e-6);
  }
  // A zero vector marks a normal that is not checked. Otherwise only the nearest contact's normal
  // is compared; on a tie the first one counts.
  if (c.normal.length2() > 0) {
    int nearest = 0;
    for (int k = 1; k < count; ++k)
      if (out[k].distance < out[nearest].distance) nearest = k;
    EXPECT_LT((out[nearest].normal - c.normal).length(), 1e-9);
  }
  if (cores_apart) {
    expectConsistent(
        out, count,
        [&](const btVector3& p) { return pointSegmentDistance(p, c.capsule.a, c.capsule.b) - c.capsule.radius; },
        [&](const btVector3& p) { return pointBoxDistance(p, c.box, kHalf) - kMargin; });
  }
}

const btVector3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);
// It comes to 0.16, so the amount a case adds to kTop is the gap it expects.
const btScalar kTop = 0.1 + kMargin + kRadius;  // a capsule core's height resting on the top face

// Two points need ends whose gaps differ by at most the range. In "tilted_steeply_on_top" the ends
// lie 0.09 · 0.3 = 0.027 below and above the centre, giving gaps of -0.017 and 0.037: both in
// range, but 0.054 apart, so one point. In "over_a_corner" the near end is 0.12 - 0.04 = 0.08 from
// the corner, less 0.06 gives 0.02. In "core_inside_below_the_top" the core is 0.01 under the
// face, so the depth is 0.01 + 0.05 + 0.01 = 0.07.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapsuleBox,
    ::testing::Values(
        CapsuleBoxCase{"lying_on_top_apart", capsule({0, 0, kTop + 0.02}, kX, 0.05, kRadius), at({0, 0, 0}), 2, 0.02, kZ},
        CapsuleBoxCase{"lying_on_top_touching", capsule({0.02, 0.03, kTop}, kY, 0.05, kRadius), at({0, 0, 0}), 2, 0,
                       kZ},
        CapsuleBoxCase{"lying_on_top_sunk", capsule({0, 0, kTop - 0.01}, kX, 0.05, kRadius), at({0, 0, 0}), 2, -0.01,
                       kZ},
        CapsuleBoxCase{"lying_beyond_range", capsule({0, 0, kTop + 0.2}, kX, 0.05, kRadius), at({0, 0, 0}), 0, 0, kZ},
        CapsuleBoxCase{"overhanging_both_sides", capsule({0, 0, kTop + 0.01}, kX, 0.3, kRadius), at({0, 0, 0}), 2, 0.01,
                       kZ},
        CapsuleBoxCase{"under_the_bottom_face", capsule({0, 0, -kTop - 0.005}, kY, 0.05, kRadius), at({0, 0, 0}), 2,
                       0.005, -kZ},
        CapsuleBoxCase{"standing_on_top", capsule({0, 0, kTop + 0.1}, kZ, 0.1, kRadius), at({0, 0, 0}), 1, 0, kZ},
        CapsuleBoxCase{"tilted_on_top", capsule({0, 0, kTop + 0.03}, btVector3(1, 0, 1).normalized(), 0.05, kRadius),
                       at({0, 0, 0}), 1, NAN, kZ},
        // Ends more than the range apart in height: the lower end alone.
        CapsuleBoxCase{"tilted_steeply_on_top",
                       capsule({0, 0, kTop + 0.01}, btVector3(std::sqrt(0.91), 0, 0.3), 0.09, kRadius), at({0, 0, 0}),
                       1, NAN, kZ},
        CapsuleBoxCase{"across_an_edge", capsule({0.1 + 0.04, 0, 0.1 + 0.04}, kY, 0.05, kRadius), at({0, 0, 0}), 1,
                       std::sqrt(2 * 0.04 * 0.04) - kRadius - kMargin, btVector3(1, 0, 1).normalized()},
        CapsuleBoxCase{"skew_over_an_edge", capsule({0.13, 0.01, 0.13}, btVector3(1, 2, -0.5).normalized(), 0.05,
                                                    kRadius),
                       at({0, 0, 0}), 1, NAN, btVector3(0, 0, 0)},
        CapsuleBoxCase{"over_a_corner",
                       capsule(btVector3(0.1, 0.1, 0.1) + btVector3(1, 1, 1).normalized() * 0.12,
                               btVector3(1, 1, 1).normalized(), 0.04, kRadius),
                       at({0, 0, 0}), 1, 0.02, btVector3(1, 1, 1).normalized()},
        CapsuleBoxCase{"turned_box_lying", capsule(btVector3(0.3, -0.2, 0.1) + btVector3(1, 1, 0).normalized() * (kTop + 0.01),
                                                   kZ, 0.05, kRadius),
                       at({0.3, -0.2, 0.1}, btQuaternion(kZ, -SIMD_PI / 4) * btQuaternion(kX, SIMD_PI / 2)), 2, 0.01,
                       btVector3(1, 1, 0).normalized()},
        // Cores reaching into each other: depths by hand.
        CapsuleBoxCase{"core_inside_below_the_top", capsule({0, 0, 0.09}, kX, 0.05, kRadius), at({0, 0, 0}), 2,
                       -0.01 - kRadius - kMargin, kZ},
        CapsuleBoxCase{"core_through_the_side", capsule({0.08, 0, 0}, kZ, 0.3, kRadius), at({0, 0, 0}), 2,
                       -0.02 - kRadius - kMargin, kX}),
    [](const ::testing::TestParamInfo<CapsuleBoxCase>& info) { return info.param.name; });

// ---- capsule against capsule -------------------------------------------

struct CapsuleCapsuleCase {
  std::string name;
  CapsuleCore a, b;
  int points;
  btScalar distance;  // NAN: the sampled distance
  btVector3 normal;   // zero: not checked
};

class CapsuleCapsule : public ::testing::TestWithParam<CapsuleCapsuleCase> {};

// Unlike in the box test, the sampled distance holds even for crossing cores: it is then 0 less
// both radii, which is the depth that case expects.
TEST_P(CapsuleCapsule, MatchesTheSampledDistanceWithItsPointsOnBothSurfaces) {
  const CapsuleCapsuleCase& c = GetParam();
  PrimitiveContact out[kMaxPrimitiveContacts];
  const int count = capsuleCapsuleContacts(c.a, c.b, kRange, out);
  ASSERT_EQ(count, c.points);
  if (count == 0) return;
  const btScalar core = sampledMinimum(c.a.a, c.a.b, [&](const btVector3& p) {
    return pointSegmentDistance(p, c.b.a, c.b.b);
  });
  const btScalar sampled = core - c.a.radius - c.b.radius;
  EXPECT_NEAR(smallest(out, count), std::isnan(c.distance) ? sampled : c.distance, 1e-6);
  if (c.normal.length2() > 0) {
    // Every contact's normal is compared here, not just the nearest one's.
    for (int k = 0; k < count; ++k) EXPECT_LT((out[k].normal - c.normal).length(), 1e-9) << "contact " << k;
  }
  // Where the cores meet, no line between nearest points gives a direction for the normal, so the
  // points on the surfaces are checked only for cores that are apart.
  if (core > 1e-9) {
    expectConsistent(
        out, count, [&](const btVector3& p) { return pointSegmentDistance(p, c.a.a, c.a.b) - c.a.radius; },
        [&](const btVector3& p) { return pointSegmentDistance(p, c.b.a, c.b.b) - c.b.radius; });
  }
}

// The radii differ, so a point placed with the other capsule's radius lands 0.01 off its surface
// and fails.
constexpr btScalar kRa = 0.05, kRb = 0.04;

// "side_by_side_half_along" has A's core over x from 0 to 0.2 and B's from -0.1 to 0.1 with its
// axis reversed; the shared stretch still gives two points. In "end_to_end" A's core starts at x =
// 0.2 and B's ends at 0.1, so the gap is 0.1 - 0.09 = 0.01.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapsuleCapsule,
    ::testing::Values(
        CapsuleCapsuleCase{"side_by_side", capsule({0, 0, kRa + kRb + 0.01}, kX, 0.1, kRa), capsule({0, 0, 0}, kX, 0.1, kRb),
                           2, 0.01, kZ},
        CapsuleCapsuleCase{"side_by_side_half_along", capsule({0.1, 0, kRa + kRb}, kX, 0.1, kRa),
                           capsule({0, 0, 0}, -kX, 0.1, kRb), 2, 0, kZ},
        CapsuleCapsuleCase{"side_by_side_sunk", capsule({0, 0.02, kRa + kRb - 0.02}, kX, 0.1, kRa),
                           capsule({0, 0.02, 0}, kX, 0.1, kRb), 2, -0.02, kZ},
        CapsuleCapsuleCase{"crossed", capsule({0, 0, kRa + kRb + 0.01}, kX, 0.1, kRa), capsule({0, 0, 0}, kY, 0.1, kRb), 1,
                           0.01, kZ},
        CapsuleCapsuleCase{"skew", capsule({0.03, 0.02, kRa + kRb}, btVector3(1, 1, 0).normalized(), 0.1, kRa),
                           capsule({0, 0, 0}, btVector3(1, -0.3, 0.2).normalized(), 0.1, kRb), 1, NAN,
                           btVector3(0, 0, 0)},
        CapsuleCapsuleCase{"end_to_end", capsule({0.2 + kRa + kRb + 0.01, 0, 0}, kX, 0.1, kRa),
                           capsule({0, 0, 0}, kX, 0.1, kRb), 1, 0.01, kX},
        CapsuleCapsuleCase{"apart", capsule({0, 0, 0.5}, kX, 0.1, kRa), capsule({0, 0, 0}, kY, 0.1, kRb), 0, 0, kZ},
        CapsuleCapsuleCase{"cores_crossing", capsule({0, 0, 0}, kX, 0.1, kRa), capsule({0, 0, 0}, kY, 0.1, kRb), 1,
                           -kRa - kRb, btVector3(0, 0, 0)},
        CapsuleCapsuleCase{"spheres", capsule({0, 0.03, kRa + kRb}, kX, 0, kRa), capsule({0, 0.03, 0}, kY, 0, kRb), 1, 0,
                           kZ}),
    [](const ::testing::TestParamInfo<CapsuleCapsuleCase>& info) { return info.param.name; });

// ---- capsule against plane ----------------------------------------------

struct CapsulePlaneCase {
  std::string name;
  CapsuleCore a;
  int points;
  // The smallest gap among the contacts, negative when sunk; not read when `points` is 0.
  btScalar distance;
};

class CapsulePlane : public ::testing::TestWithParam<CapsulePlaneCase> {};

// The cases are written over the plane z = 0; the test carries each onto a tilted plane, so a
// mix-up of axes or a forgotten plane offset shows.
TEST_P(CapsulePlane, GivesTheEndsWithinRangeAtTheirHeights) {
  const CapsulePlaneCase& c = GetParam();
  // The plane z = 0.1, turned: normal (0, 0.6, 0.8).
  const btVector3 n(0, 0.6, 0.8);
  const btScalar level = 0.1;
  const btMatrix3x3 turn(btQuaternion(kX, -std::acos(btScalar(0.8))));  // maps z onto n
  // Turning first and then shifting by n · level keeps every height: a point at height h above z =
  // 0 ends at n . p = h + 0.1.
  const CapsuleCore a{turn * c.a.a + n * level, turn * c.a.b + n * level, c.a.radius};
  PrimitiveContact out[kMaxPrimitiveContacts];
  const int count = capsulePlaneContacts(a, n, level, kRange, out);
  ASSERT_EQ(count, c.points);
  if (count == 0) return;
  // Nothing is sampled here, so the tolerance is down at rounding error.
  EXPECT_NEAR(smallest(out, count), c.distance, 1e-12);
  for (int k = 0; k < count; ++k) EXPECT_LT((out[k].normal - n).length(), 1e-12);
  // A's points lie a radius below an end of its core (inside A where the
  // core tilts toward the plane): each end's own height is what it takes.
  expectConsistent(
      out, count,
      [&](const btVector3& p) { return std::min((p - a.a).length(), (p - a.b).length()) - a.radius; },
      [&](const btVector3& p) { return n.dot(p) - level; });
  // The check above measures from the core's ends alone. This one measures from the whole core,
  // where a radius is only an upper bound: the point under a tilted core's higher end may lie
  // inside the capsule.
  for (int k = 0; k < count; ++k)
    EXPECT_LE(pointSegmentDistance(out[k].point + out[k].normal * out[k].distance, a.a, a.b), a.radius + 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapsulePlane,
    ::testing::Values(CapsulePlaneCase{"lying", capsule({0.3, 0, kRa + 0.01}, kX, 0.1, kRa), 2, 0.01},
                      CapsulePlaneCase{"lying_sunk", capsule({0, 0.2, kRa - 0.02}, kY, 0.1, kRa), 2, -0.02},
                      CapsulePlaneCase{"standing", capsule({0, 0, kRa + 0.1}, kZ, 0.1, kRa), 1, 0},
                      CapsulePlaneCase{"tilted_both_in_range",
                                       capsule({0, 0, kRa + 0.02}, btVector3(1, 0, 0.1).normalized(), 0.1, kRa), 2,
                                       0.02 - 0.1 * 0.1 / std::sqrt(1.01)},
                      CapsulePlaneCase{"tilted_steeply_lower_end_only",
                                       capsule({0, 0, kRa + 0.01}, btVector3(std::sqrt(0.91), 0, 0.3), 0.1, kRa), 1,
                                       -0.02},
                      CapsulePlaneCase{"sphere_like", capsule({0, 0, kRa}, kX, 0, kRa), 1, 0},
                      CapsulePlaneCase{"apart", capsule({0, 0, 1}, kX, 0.1, kRa), 0, 0}),
    [](const ::testing::TestParamInfo<CapsulePlaneCase>& info) { return info.param.name; });

// ---- the algorithm's test that a capsule lies apart from a plane ---------

// A capsule (radius 0.05, core half length 0.1) over the plane n . x = 0.1,
// n = (0, 0.6, 0.8): its core's ends `low` and `high` times the manifold's
// contact range above their touching heights, the core leaning along x.
struct ApartCase {
  std::string name;
  btScalar low, high;  // in contact ranges
  bool plane_first;    // the pair's order
  // A pair whose manifold holds a point must not be reported apart, however far the capsule is.
  bool held;           // the manifold holds a point already
  bool apart;
};

class CapsuleApartFromPlane : public ::testing::TestWithParam<ApartCase> {};

// Asks apartFromPlane first, then processes the same pair and checks that the manifold agrees with
// the answer.
TEST_P(CapsuleApartFromPlane, OnlyWhereProcessingThePairAddsNoPoint) {
  const ApartCase& c = GetParam();
  // The configuration and dispatcher are declared before the algorithm that uses them, so they are
  // destroyed after it.
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  // Bullet takes the height between the cap centres, here twice the core half length of 0.1, and
  // lays the capsule along y.
  btCapsuleShape capsule_shape(0.05, 0.2);
  const btVector3 n(0, 0.6, 0.8);
  btStaticPlaneShape plane_shape(n, 0.1);
  btCollisionObject capsule, plane;
  capsule.setCollisionShape(&capsule_shape);
  // A new btCollisionObject is flagged static; clearing the flags makes the capsule movable while
  // the plane stays static.
  capsule.setCollisionFlags(0);
  plane.setCollisionShape(&plane_shape);
  btCollisionObject* first = c.plane_first ? &plane : &capsule;
  btCollisionObject* second = c.plane_first ? &capsule : &plane;
  // The wrappers refer to the objects' world transforms rather than copying them, so the pose set
  // further down is the one processCollision sees.
  const btCollisionObjectWrapper w0(nullptr, first->getCollisionShape(), first, first->getWorldTransform(), -1, -1);
  const btCollisionObjectWrapper w1(nullptr, second->getCollisionShape(), second, second->getWorldTransform(), -1, -1);
  btCollisionAlgorithmConstructionInfo info(&dispatcher, 0);
  PrimitiveContactAlgorithm algorithm(info, &w0, &w1, PrimitiveContactAlgorithm::Other::PLANE, c.plane_first);
  btManifoldArray manifolds;
  algorithm.getAllContactManifolds(manifolds);
  ASSERT_EQ(manifolds.size(), 1);
  btPersistentManifold& manifold = *manifolds[0];
  // The range comes from the pair's own manifold, not from kRange, and the case's heights are
  // scaled by it.
  const btScalar range = manifold.getContactBreakingThreshold();
  if (c.held) manifold.addManifoldPoint(btManifoldPoint(btVector3(0, 0, 0), btVector3(0, 0, 0), n, 0.5));

  const btScalar touching = 0.1 + 0.05;  // a core end's height at touch
  const btScalar rise = (c.high - c.low) * range;
  // The second term slides the capsule along the plane without changing its height, away from the
  // point of the plane nearest the origin.
  const btVector3 low = n * (touching + c.low * range) + btVector3(0.3, -0.8, 0.6) * 0.7;  // (0.3, -0.8, 0.6) . n = 0
  // The core stays 0.2 long: the part along x squared plus rise² is 0.04, which needs |rise| to be
  // at most 0.2. A negative rise simply makes `high` the lower end.
  const btVector3 high = low + btVector3(1, 0, 0) * std::sqrt(0.04 - rise * rise) + n * rise;
  capsule.getWorldTransform().setOrigin((low + high) / 2);
  // Turns the shape's own y axis onto the core, so its -y end comes to `low` and its +y end to
  // `high`.
  capsule.getWorldTransform().setRotation(shortestArcQuat(btVector3(0, 1, 0), (high - low).normalized()));

  // Counted after the held point went in and before processing, which may drop that point again;
  // the last check therefore accepts either count.
  const int before = manifold.getNumContacts();
  // Must come before processCollision, which may add points and so change the answer.
  EXPECT_EQ(algorithm.apartFromPlane(*first, *second), c.apart);
  btManifoldResult result(&w0, &w1);
  algorithm.processCollision(&w0, &w1, btDispatcherInfo(), &result);
  // Apart: processing left the manifold as it was, empty.
  if (c.apart) EXPECT_EQ(manifold.getNumContacts(), 0);
  else EXPECT_TRUE(before > 0 || manifold.getNumContacts() > 0);
}

// One end in range is enough to rule out apart, whichever end it is: 0.5 and 3 fail in both
// orders, while 1.2 and 4 pass. "holding_a_point" lies 5 ranges off and is still not apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapsuleApartFromPlane,
    ::testing::Values(ApartCase{"lying_beyond_range", 1.5, 1.5, false, false, true},
                      ApartCase{"lying_within_range", 0.5, 0.5, false, false, false},
                      ApartCase{"lying_sunk", -0.5, -0.5, false, false, false},
                      ApartCase{"lower_end_within_range", 0.5, 3, false, false, false},
                      ApartCase{"higher_end_first_within_range", 3, 0.5, false, false, false},
                      ApartCase{"tilted_beyond_range", 1.2, 4, false, false, true},
                      ApartCase{"plane_first_beyond_range", 1.5, 2, true, false, true},
                      ApartCase{"plane_first_within_range", 0.5, 2, true, false, false},
                      ApartCase{"holding_a_point", 5, 5, false, true, false}),
    [](const ::testing::TestParamInfo<ApartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace HX::Detail
