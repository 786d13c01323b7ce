// Actor handles, simple colliders, the ground registry and mass properties.

#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/constants.hpp>

#include "asset/articulation_desc.h"
#include "physics_test_world.h"

namespace HX {
namespace {

using Asset::CollisionGeomDesc;
using Test::kIdentity;
using Test::QuietWorld;
using Test::run;

// With half extents of 0.5 the box has a side of 1 m and a volume of 1 m³, so at density 1 the
// expected mass is 1 kg.
TEST(RigidDynamicHandle, NewBoxReportsItsPoseAndMass) {
  QuietWorld w;
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 1), kIdentity, 1.0f);
  EXPECT_TRUE(box.isValid());
  EXPECT_EQ(box.getType(), ActorType::RIGID_DYNAMIC);
  EXPECT_EQ(box.getGlobalPose().position, glm::vec3(0, 0, 1));
  EXPECT_NEAR(box.getGlobalPose().rotation.w, 1.0f, 1e-6f);
  EXPECT_EQ(box.getLinearVelocity(), glm::vec3(0.0f));
  EXPECT_EQ(box.getNbShapes(), 1u);
  EXPECT_FLOAT_EQ(box.getMass(), 1.0f);
  EXPECT_FLOAT_EQ(box.getInvMass(), 1.0f);
  EXPECT_NEAR(box.getMassSpaceInertiaTensor().x, 1.0f / 6.0f, 1e-5f);  // m (1² + 1²) / 12
  // The inverse moment is the reciprocal of 1/6, which is 6. The tolerance is wider than for the
  // moment itself because the value is larger.
  EXPECT_NEAR(box.getMassSpaceInvInertiaTensor().y, 6.0f, 1e-3f);
  EXPECT_EQ(w.world.numBodyActors(), 1u);
}

// A description whose body 0 holds one geometry.
Asset::ArticulationDesc oneGeom(const CollisionGeomDesc& g) {
  Asset::ArticulationDesc d;
  d.collision_geoms[0] = {g};
  return d;
}

// Sets just the fields that decide volume and placement; orientation, margin and name keep their
// defaults from the description.
CollisionGeomDesc geom(CollisionGeomDesc::Type type, Eigen::Vector3f size, Eigen::Vector3f pos = Eigen::Vector3f::Zero()) {
  CollisionGeomDesc g;
  g.type = type;
  g.size = size;
  g.pos = pos;
  return g;
}

// The inertia is taken about the centre of mass, along the principal axes, while com is given in
// the actor frame.
struct MassCase {
  const char* name;
  CollisionGeomDesc geom;
  double mass;  // at density 1000
  glm::dvec3 inertia;
  glm::vec3 com;
};

class MassFromDensity : public ::testing::TestWithParam<MassCase> {};

// Builds a body from one geometry and compares it with closed-form values. The actor sits away
// from the origin, so a mix-up between local and world coordinates would show.
TEST_P(MassFromDensity, MatchesTheSolidAndKeepsTheActorFrame) {
  const MassCase& c = GetParam();
  QuietWorld w;
  RigidDynamic body = w.world.createDynamicRigid(oneGeom(c.geom), glm::vec3(1, 2, 3), kIdentity, 1000.0f, 0, 0.02f, 0.0f);
  // The tolerance is relative, so the 1000 kg box and the 524 kg sphere are held to the same
  // precision.
  EXPECT_NEAR(body.getMass(), c.mass, 1e-4 * c.mass);
  glm::vec3 inertia = body.getMassSpaceInertiaTensor();
  // Principal moments come in an unspecified order when the frame rotates.
  std::array<float, 3> got{inertia.x, inertia.y, inertia.z}, want{float(c.inertia.x), float(c.inertia.y), float(c.inertia.z)};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  // After sorting, want[2] is the largest moment, and it scales the tolerance for the three
  // comparisons. For the box the moments are about 104, 354 and 417, so each may be off by about
  // 0.42.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-3 * want[2]);
  const PhysicsPose cmass = body.getCMassLocalPose();
  EXPECT_NEAR(glm::length(cmass.position - c.com), 0.0f, 1e-5f);
  // The offset sphere makes this check matter: its centre of mass lies at world (1, 2, 4), yet the
  // reported pose must remain (1, 2, 3).
  EXPECT_NEAR(glm::length(body.getGlobalPose().position - glm::vec3(1, 2, 3)), 0.0f, 1e-5f) << "actor frame, not COM";
}

constexpr double kPi = 3.14159265358979;

// For half extents a, b, c a box has moments m/3 (b² + c²) and so on; half extents of 1, 0.5 and
// 0.25 give exactly 1 m³. A solid sphere has 2/5 m r², here 0.4 · 523.6 · 0.25 = 52.4.
INSTANTIATE_TEST_SUITE_P(
    Solids, MassFromDensity,
    ::testing::Values(
        MassCase{"unit_cube", geom(CollisionGeomDesc::BOX, {0.5f, 0.5f, 0.5f}), 1000.0, glm::dvec3(1000.0 / 6.0), {}},
        MassCase{"box", geom(CollisionGeomDesc::BOX, {1.0f, 0.5f, 0.25f}), 1000.0,
                 glm::dvec3(1000.0 / 3 * (0.25 + 0.0625), 1000.0 / 3 * (1 + 0.0625), 1000.0 / 3 * (1 + 0.25)), {}},
        MassCase{"offset_sphere", geom(CollisionGeomDesc::SPHERE, {0.5f, 0, 0}, {0, 0, 1}), 1000.0 * 4 / 3 * kPi / 8,
                 glm::dvec3(0.4 * 1000.0 * 4 / 3 * kPi / 8 * 0.25), {0, 0, 1}},
        // Capsule of radius 0.5 and half length 1 along z: cylinder plus caps.
        MassCase{"capsule", geom(CollisionGeomDesc::CAPSULE, {0.5f, 1.0f, 0}),
                 1000.0 * (kPi * 0.25 * 2 + 4.0 / 3 * kPi * 0.125),
                 [] {
                   // The two caps together form one full sphere, so ms is the mass of both: about
                   // 524 kg, next to 1571 kg for the cylinder.
                   const double mc = 1000.0 * kPi * 0.25 * 2, ms = 1000.0 * 4.0 / 3 * kPi * 0.125, r = 0.5, h = 1;
                   // The caps lie on the axis, so their distance from the centre adds nothing
                   // here: 196.3 + 52.4 gives about 248.7.
                   const double axial = mc * r * r / 2 + ms * 0.4 * r * r;
                   // The cylinder has length 2h, hence 4h²/12. A hemisphere's centroid lies 3r/8
                   // beyond its flat face, and shifting by h along the axis adds h² + 2h · 3r/8,
                   // which is h² + 0.75hr. The sum is about 621.8 + 772.3 = 1394.
                   const double perp = mc * (r * r / 4 + 4 * h * h / 12) + ms * (0.4 * r * r + h * h + 0.75 * h * r);
                   return glm::dvec3(perp, perp, axial);
                 }(),
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The handles are declared outside the inner scope so that they outlive the world that made their
// actors.
TEST(StaleHandles, ThrowAfterReleaseAndAfterTheWorldIsGone) {
  RigidDynamic survivor;
  RigidStatic stat;
  {
    QuietWorld w;
    RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 1), kIdentity, 1.0f);
    // Both handles refer to one actor, so a release through either must be noticed by the other.
    RigidDynamic copy = box;
    box.release();
    EXPECT_FALSE(copy.isValid());
    EXPECT_THROW(copy.getGlobalPose(), std::logic_error);
    EXPECT_THROW(copy.getMass(), std::logic_error);
    // A second release through another handle is reported as an error instead of freeing the actor
    // twice.
    EXPECT_THROW(copy.release(), std::logic_error);
    // Comparison still works on released handles; unlike the accessors it does not throw.
    EXPECT_TRUE(copy == box);
    EXPECT_EQ(w.world.numBodyActors(), 0u);
    survivor = w.world.createDynamicSphere(0.5f, glm::vec3(0, 0, 3), kIdentity, 1.0f);
    stat = w.world.createStaticBox(glm::vec3(1), glm::vec3(0), kIdentity, true);
    run(w.world, 5);
  }
  // The world was destroyed at the end of the scope without an explicit release. isValid answers
  // false, while the accessors below throw.
  EXPECT_FALSE(survivor.isValid());
  EXPECT_THROW(survivor.getLinearVelocity(), std::logic_error);
  EXPECT_THROW(stat.getNbShapes(), std::logic_error);
  // A default-constructed handle fails in the same way as a stale one.
  EXPECT_THROW(RigidDynamic().getMass(), std::logic_error);
}

// Covers a zero extent, a NaN radius, negative and zero density, and a NaN position. The final
// count shows that a refused call leaves no actor in the world.
TEST(SimpleColliders, RefuseInvalidSizesAndDensities) {
  QuietWorld w;
  EXPECT_THROW(w.world.createDynamicBox(glm::vec3(0.5f, 0.0f, 0.5f), glm::vec3(0), kIdentity, 1.0f), std::invalid_argument);
  EXPECT_THROW(w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0), kIdentity, -1.0f), std::invalid_argument);
  EXPECT_THROW(w.world.createDynamicSphere(NAN, glm::vec3(0), kIdentity, 1.0f), std::invalid_argument);
  EXPECT_THROW(w.world.createDynamicSphere(1.0f, glm::vec3(0), kIdentity, 0.0f), std::invalid_argument);
  EXPECT_THROW(w.world.createDynamicSphere(1.0f, glm::vec3(NAN), kIdentity, 1.0f), std::invalid_argument);
  EXPECT_EQ(w.world.numBodyActors(), 0u);
}

TEST(GroundRegistry, CountsDistinctActors) {
  QuietWorld w;
  w.world.addDefaultGround();
  EXPECT_EQ(w.world.numGroundActors(), 1u);
  RigidStatic box = w.world.createStaticBox(glm::vec3(1), glm::vec3(5, 0, 0), kIdentity, false);
  EXPECT_FALSE(w.world.isGroundActor(box));
  w.world.registerGroundActor(box);
  // Registering the box again must not add an entry: ground plus box makes 2, not 3.
  w.world.registerGroundActor(box);
  EXPECT_EQ(w.world.numGroundActors(), 2u);
  // Asking about an empty handle gives false and does not throw.
  EXPECT_FALSE(w.world.isGroundActor(RigidActor()));
  // One call undoes both registrations, so they are not reference counted.
  w.world.unregisterGroundActor(box);
  EXPECT_EQ(w.world.numGroundActors(), 1u);
  w.world.clearGroundActors();
  EXPECT_EQ(w.world.numGroundActors(), 0u);
}

// The plate's top and the box's underside both lie at z = 0, so the box starts at rest. It weighs
// 100 kg · 9.81 = 981 N, and 5 % of that is allowed for solver error.
TEST(GroundRegistry, OnlyGroundContactsCountWithGroundOnly) {
  QuietWorld w;
  RigidStatic plate = w.world.createStaticBox(glm::vec3(5, 5, 0.5f), glm::vec3(0, 0, -0.5f), kIdentity, false);
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 0.5f), kIdentity, 100.0f);
  run(w.world, 60);
  // The plate is not registered yet, so the filtered force is exactly zero although the unfiltered
  // one carries the full weight.
  EXPECT_EQ(w.world.getRigidContactForceFlat(box, true), std::vector<float>(3, 0.0f));
  EXPECT_NEAR(w.world.getRigidContactForceFlat(box, false)[2], 100.0f * 9.81f, 0.05f * 981.0f);
  // No simulation step follows, so the filter uses the registry as it stands when the force is
  // queried.
  w.world.registerGroundActor(plate);
  EXPECT_NEAR(w.world.getRigidContactForceFlat(box, true)[2], 100.0f * 9.81f, 0.05f * 981.0f);
}

TEST(GroundRegistry, DefaultGroundFollowsTheUpAxis) {
  for (UpAxis axis : {UpAxis::X, UpAxis::Y, UpAxis::Z}) {
    PhysicsConfig c = PhysicsConfig::yUp();
    c.up_axis = axis;
    // The X case also gets gravity along -y and is checked on y below, so its ground is expected
    // to behave like the y-up one.
    c.gravity = axis == UpAxis::Z ? glm::vec3(0, 0, -9.81f) : glm::vec3(0, -9.81f, 0);
    QuietWorld w(c);
    w.world.addDefaultGround();
    // Height 0.6 on both y and z leaves a gap of 0.1 m under the ball for either plane. The fall
    // takes about 0.14 s, and the rest of the run lets it settle at its radius, 0.5.
    RigidDynamic ball = w.world.createDynamicSphere(0.5f, glm::vec3(0, 0.6f, 0.6f), kIdentity, 1.0f);
    run(w.world, 90);
    const glm::vec3 p = ball.getGlobalPose().position;
    EXPECT_NEAR(axis == UpAxis::Z ? p.z : p.y, 0.5f, 0.02f) << static_cast<int>(axis);
  }
}

TEST(RemoveStaticActor, RefusesForeignAndReleasedActors) {
  QuietWorld a, b;
  RigidStatic box = a.world.createStaticBox(glm::vec3(1), glm::vec3(0), kIdentity, true);
  // EXPECT_THROW checks just the type, so the inner handler compares the message and rethrows for
  // the outer check.
  EXPECT_THROW(
      {
        try {
          b.world.removeStaticActor(box);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "static actor belongs to a different world");
          throw;
        }
      },
      std::invalid_argument);
  // The refused removal must leave the actor registered in its own world.
  EXPECT_EQ(a.world.numGroundActors(), 1u);
  // Removal both releases the actor and drops it from the ground registry.
  a.world.removeStaticActor(box);
  EXPECT_EQ(a.world.numGroundActors(), 0u);
  EXPECT_FALSE(box.isValid());
  EXPECT_THROW(a.world.removeStaticActor(box), std::invalid_argument);
}

TEST(ExclusiveShapes, AttachWithCachedMaterialAndRefuseBadGeometry) {
  QuietWorld w;
  RigidDynamic body = w.world.createDynamicSphere(0.5f, glm::vec3(0, 0, 2), kIdentity, 1.0f);
  PhysicsShape box = w.world.createExclusiveShape(body, PhysicsGeometry::box(glm::vec3(0.1f)), {0.3f, 0.2f, 0.1f});
  ASSERT_TRUE(box);
  EXPECT_EQ(body.getNbShapes(), 2u);
  // Equal material values yield the same material object, so the comparison is by identity.
  EXPECT_EQ(box.getMaterial(), w.world.materialForDesc({0.3f, 0.2f, 0.1f}));
  EXPECT_FLOAT_EQ(box.getContactOffset(), 0.02f);
  // Invalid extents, and a plane on a dynamic body, give an empty shape, not an exception. The
  // shape count below stays at 2.
  EXPECT_FALSE(w.world.createExclusiveShape(body, PhysicsGeometry::box(glm::vec3(-1.0f)), {}));
  EXPECT_FALSE(w.world.createExclusiveShape(body, PhysicsGeometry::plane(), {}));
  EXPECT_EQ(body.getNbShapes(), 2u);
  // The pose has to be set before the mass update, because the shape's position enters the centre
  // of mass.
  box.setLocalPose({glm::vec3(0, 0, 1), kIdentity});
  body.updateMassAndInertia(1000.0f);
  // The sphere weighs about 523.6 kg and the cube of side 0.2 weighs 8 kg. With the cube 1 m up,
  // the centre of mass is at 8 / 531.6, about 0.015.
  const float sphere = 1000.0f * 4.0f / 3.0f * glm::pi<float>() * 0.125f, cube = 1000.0f * 0.008f;
  EXPECT_NEAR(body.getMass(), sphere + cube, 1e-2f);
  EXPECT_NEAR(body.getCMassLocalPose().position.z, cube / (sphere + cube), 1e-4f);
  EXPECT_NEAR(body.getGlobalPose().position.z, 2.0f, 1e-5f);
  QuietWorld other;
  // A body of another world is a caller error and throws, in contrast to the bad geometries above.
  EXPECT_THROW(other.world.createExclusiveShape(body, PhysicsGeometry::sphere(1), {}), std::invalid_argument);
}

TEST(RigidDynamicHandle, ForcesVelocitiesAndKinematics) {
  PhysicsConfig c = PhysicsConfig::zUp();
  // Without gravity the velocities below come from the applied forces alone.
  c.gravity = glm::vec3(0.0f);
  QuietWorld w(c);
  RigidDynamic body = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0), kIdentity, 1.0f);
  body.addForce(glm::vec3(60, 0, 0));  // 1 kg: Δv = 1 m/s over one step of 1/60 s
  w.world.step();
  EXPECT_NEAR(body.getLinearVelocity().x, 1.0f, 1e-4f);
  // If the force persisted, this second step would bring the speed to 2 m/s.
  w.world.step();
  EXPECT_NEAR(body.getLinearVelocity().x, 1.0f, 1e-4f) << "forces act for one step";
  // The push along +y acts on the +x side of the centre, so its torque points along +z. The body
  // has drifted by just about 0.03 m, which does not change the sign.
  body.addForceAtPos(glm::vec3(0, 60, 0), glm::vec3(0.5f, 0, 0));
  w.world.step();
  EXPECT_GT(body.getAngularVelocity().z, 0.0f);
  body.setKinematic(true);
  EXPECT_TRUE(body.isKinematic());
  body.setLinearVelocity(glm::vec3(0));
  body.setAngularVelocity(glm::vec3(0));
  // The kinematic body must still be at the pose it was given after a step.
  body.setGlobalPose({glm::vec3(5, 0, 0), kIdentity});
  w.world.step();
  EXPECT_NEAR(body.getGlobalPose().position.x, 5.0f, 1e-5f);
  body.setKinematic(false);
  EXPECT_FALSE(body.isKinematic());
}

}  // namespace
}  // namespace HX
