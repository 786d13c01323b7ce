// Capsules and cylinders (simulated as capsules) dropped onto a static box,
// the ground plane and a lying capsule: each comes to rest at its analytic
// height, a lying one stays level on two reported contacts with normals
// from the support towards it, and a standing one on its rounded end.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "physics_test_world.h"

namespace HX {
namespace {

using Asset::ArticulationDesc;
using Asset::CollisionGeomDesc;
using Test::kIdentity;
using Test::QuietWorld;

constexpr float kRadius = 0.03f, kHalf = 0.06f;

enum class Support { BOX, GROUND, CAPSULE };

struct DropCase {
  std::string name;
  Support support;
  CollisionGeomDesc::Type type;  // CAPSULE or CYLINDER, authored along Z
  bool lying;
};

ArticulationDesc single(CollisionGeomDesc::Type type) {
  ArticulationDesc d;
  CollisionGeomDesc g;
  g.type = type;
  g.name = "body";
  g.size = Eigen::Vector3f(kRadius, kHalf, 0);
  d.collision_geoms[0] = {g};
  return d;
}

class CapsuleDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(CapsuleDrop, RestsAtItsHeightOnTheContactsItShould) {
  const DropCase& c = GetParam();
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  QuietWorld q(config);
  // The support's top at z 0.
  float top = 0;
  if (c.support == Support::BOX) {
    q.world.createStaticBox(glm::vec3(0.2f, 0.2f, 0.05f), glm::vec3(0, 0, -0.05f), kIdentity, true);
  } else if (c.support == Support::GROUND) {
    q.world.addDefaultGround();
  } else {
    // A static capsule lying along Y, its top at z 0.
    const glm::quat along_y = glm::angleAxis(glm::half_pi<float>(), glm::vec3(1, 0, 0));
    q.world.createStaticRigid(single(CollisionGeomDesc::CAPSULE), glm::vec3(0, 0, -kRadius), along_y, 0, 0.02f, 0.0f);
  }
  // Lying along X (crossing the static capsule), or standing.
  const glm::quat pose = c.lying ? glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0)) : kIdentity;
  const float rest = top + (c.lying ? kRadius : kHalf + kRadius);
  RigidDynamic body = q.world.createDynamicRigid(single(c.type), glm::vec3(0, 0, rest + 0.01f), pose, 500.0f, 0, 0.02f,
                                                 0.0f);
  HX::Test::run(q.world, 240);
  const PhysicsPose at = body.getGlobalPose();
  EXPECT_NEAR(at.position.z, rest, 2e-3f);
  EXPECT_NEAR(at.position.x, 0, 1e-3f);
  EXPECT_NEAR(at.position.y, 0, 1e-3f);
  EXPECT_LT(glm::length(body.getLinearVelocity()), 1e-2f);
  const glm::vec3 axis = at.rotation * glm::vec3(0, 0, 1);
  EXPECT_NEAR(std::abs(axis.z), c.lying ? 0.0f : 1.0f, 1e-3f) << "tipped over";
  q.world.step();
  int touching = 0;
  for (const ContactPoint& p : q.world.getContacts()) {
    const bool body_first = p.actor0 == body;
    const glm::vec3 up = body_first ? p.normal : -p.normal;  // from the support towards the body
    EXPECT_GT(up.z, 0.999f);
    EXPECT_NEAR(p.position.z, top, 2e-3f);
    ++touching;
  }
  // Lying on a face or the ground: both ends; across a capsule or standing: one point.
  const int expected = c.lying && c.support != Support::CAPSULE ? 2 : 1;
  EXPECT_GE(touching, expected);
  if (expected == 1) EXPECT_LE(touching, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapsuleDrop,
    ::testing::Values(DropCase{"capsule_lying_on_box", Support::BOX, CollisionGeomDesc::CAPSULE, true},
                      DropCase{"cylinder_lying_on_box", Support::BOX, CollisionGeomDesc::CYLINDER, true},
                      DropCase{"cylinder_standing_on_box", Support::BOX, CollisionGeomDesc::CYLINDER, false},
                      DropCase{"capsule_lying_on_ground", Support::GROUND, CollisionGeomDesc::CAPSULE, true},
                      DropCase{"cylinder_lying_on_ground", Support::GROUND, CollisionGeomDesc::CYLINDER, true},
                      DropCase{"cylinder_across_a_capsule", Support::CAPSULE, CollisionGeomDesc::CYLINDER, true}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

}  // namespace
}  // namespace HX
