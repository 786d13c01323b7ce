// Collision groups: the filter shaders' truth table and its effect on
// simulation and contact reports.

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"

namespace HX {
namespace {

using Test::kIdentity;
using Test::QuietWorld;
using Test::run;

// Tests collision groups first by calling the filter shaders directly, then by stepping small
// worlds and reading poses and contact lists. A pair is suppressed only when both groups are
// nonzero and differ, so group 0 collides with any group. The scene structs build and step their
// world in the constructor, which leaves the tests to inspect the end state. Later tests cover the
// direction and timing of contact reports, a user-supplied shader and self-collision within an
// articulation.
struct ShaderCase {
  const char* name;
  uint32_t group0, group1;
  bool collide;
};

class FilterShaderTable : public ::testing::TestWithParam<ShaderCase> {};

TEST_P(FilterShaderTable, SuppressesOnlyDifferentNonZeroGroups) {
  const ShaderCase& c = GetParam();
  const FilterData d0 = collisionGroupFilterData(c.group0), d1 = collisionGroupFilterData(c.group1);
  uint32_t flags = 0;
  const uint16_t plain = halvFilterShader(FilterObjectAttribute::RIGID_DYNAMIC, d0, FilterObjectAttribute::RIGID_STATIC,
                                          d1, flags, nullptr, 0);
  // Comparing two booleans checks both directions: a wrongly suppressed pair fails as surely as a
  // wrongly accepted one.
  EXPECT_EQ(plain == FilterFlag::SUPPRESS, !c.collide);
  if (c.collide) {
    EXPECT_EQ(flags, PairFlag::CONTACT_DEFAULT);
  }
  // The shader writes its flags through this reference, so they are cleared to keep the first
  // call's result from leaking into the second check.
  flags = 0;
  const uint16_t reporting = contactReportFilterShader(FilterObjectAttribute::RIGID_DYNAMIC, d0,
                                                       FilterObjectAttribute::RIGID_DYNAMIC, d1, flags, nullptr, 0);
  EXPECT_EQ(reporting == FilterFlag::SUPPRESS, !c.collide);
  if (c.collide) {
    // Exact equality, so a missing or an extra bit fails; the suppressed case below checks the
    // report bits alone.
    EXPECT_EQ(flags, PairFlag::CONTACT_DEFAULT | 0x20Cu);
  } else {
    EXPECT_EQ(flags & 0x20Cu, 0u) << "a suppressed pair gets no report flags";
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, FilterShaderTable,
                         ::testing::Values(ShaderCase{"none_none", 0, 0, true}, ShaderCase{"none_grouped", 0, 4, true},
                                           ShaderCase{"grouped_none", 3, 0, true}, ShaderCase{"same", 3, 3, true},
                                           ShaderCase{"different", 3, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilterData, GroupLayout) {
  EXPECT_EQ(collisionGroupFilterData(0), FilterData{});
  // The group sits in the third word and the fourth becomes 1, whereas group 0 equals
  // default-constructed filter data.
  EXPECT_EQ(collisionGroupFilterData(7), (FilterData{0, 0, 7, 1}));
}

// Two grouped unit cubes, one dropped onto the other resting on the ground.
struct Stack {
  // Declared first so that it is destroyed last, after the body handles that refer to its
  // contents.
  QuietWorld w;
  RigidDynamic lower, upper;
  Stack(uint32_t group_lower, uint32_t group_upper) {
    w.world.addDefaultGround();
    const std::vector<Physics::ConvexMeshPart> cube = [] {
      Physics::ConvexMeshPart p;
      // The three low bits of i pick the signs of x, y and z: i = 5 gives (0.5, -0.5, 0.5).
      for (int i = 0; i < 8; ++i) p.vertices.emplace_back(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
      return std::vector<Physics::ConvexMeshPart>{p};
    }();
    // The lower cube starts with its bottom face on the ground and its top at 1.0; the upper one's
    // bottom starts at 1.5, leaving a drop of 0.5 m.
    lower = w.world.createDynamicConvexCompound(cube, glm::vec3(0, 0, 0.5f), kIdentity, 100.0f, {}, {}, group_lower,
                                                0.02f, 0.0f);
    upper = w.world.createDynamicConvexCompound(cube, glm::vec3(0, 0, 2.0f), kIdentity, 100.0f, {}, {}, group_upper,
                                                0.02f, 0.0f);
    run(w.world, 120);
  }
  // Either cube may be reported as the first actor, so both orders count.
  bool touched() const {
    for (const ContactPoint& c : w.world.getContacts())
      if ((c.actor0 == lower && c.actor1 == upper) || (c.actor0 == upper && c.actor1 == lower)) return true;
    return false;
  }
};

TEST(CollisionGroups, DifferentGroupsPassThroughAndReportNothing) {
  Stack s(3, 4);
  // Having passed through, the upper cube rests at 0.5 in the same space as the lower one; had
  // they collided it would stop at 1.5.
  EXPECT_LT(s.upper.getGlobalPose().position.z, 0.6f) << "the upper cube falls through the lower one";
  EXPECT_FALSE(s.touched());
  // Both still rest on the ungrouped ground.
  EXPECT_GT(s.upper.getGlobalPose().position.z, 0.4f);
  EXPECT_NEAR(s.lower.getGlobalPose().position.z, 0.5f, 0.03f);
}

TEST(CollisionGroups, SameGroupCollidesAndReports) {
  Stack s(3, 3);
  EXPECT_NEAR(s.upper.getGlobalPose().position.z, 1.5f, 0.05f);
  EXPECT_TRUE(s.touched());
}

TEST(CollisionGroups, UngroupedBodyCollidesWithGroupedOne) {
  Stack s(0, 5);
  EXPECT_NEAR(s.upper.getGlobalPose().position.z, 1.5f, 0.05f);
  EXPECT_TRUE(s.touched());
}

TEST(CollisionGroups, GroupIsWrittenToEveryShape) {
  Stack s(6, 6);
  for (const PhysicsShape& shape : s.lower.getShapes()) {
    // The group given at creation must reach both filters of the shape, the one for simulation and
    // the one for queries.
    EXPECT_EQ(shape.getSimulationFilterData(), (FilterData{0, 0, 6, 1}));
    EXPECT_EQ(shape.getQueryFilterData(), (FilterData{0, 0, 6, 1}));
  }
}

TEST(ContactReports, NormalPointsFromSecondActorToFirst) {
  QuietWorld w;
  w.world.addDefaultGround();
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 0.6f), kIdentity, 1.0f);
  run(w.world, 30);
  ASSERT_GT(w.world.numContacts(), 0u);
  for (const ContactPoint& c : w.world.getContacts()) {
    // The expected direction follows the reported order: up when the box is the first actor, down
    // when the ground is.
    const glm::vec3 towards_first = c.actor0 == box ? glm::vec3(0, 0, 1) : glm::vec3(0, 0, -1);
    EXPECT_NEAR(glm::dot(c.normal, towards_first), 1.0f, 1e-3f);
    EXPECT_GT(glm::dot(c.impulse, towards_first), 0.0f) << "the impulse pushes the first actor away";
    EXPECT_LT(std::abs(c.separation), 0.03f);
    EXPECT_TRUE(w.world.isGroundActor(c.actor0 == box ? c.actor1 : c.actor0));
  }
}

// A body drifting down onto the ground without gravity, from out of contact
// range: its first reported point comes while it is still apart, once
// within contact range, for a plain shape and a compound of hulls alike.
class ApproachingGround : public ::testing::TestWithParam<bool> {};

TEST_P(ApproachingGround, FirstPointIsReportedBeforeTheBodyTouches) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.gravity = glm::vec3(0.0f);
  QuietWorld w(config);
  w.world.addDefaultGround();
  const glm::vec3 at(0, 0, 0.6f);  // 10 cm up
  Physics::ConvexMeshPart cube;
  for (int i = 0; i < 8; ++i) cube.vertices.emplace_back(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
  // The compound gets the same hull twice, which makes it a body of several hulls with the outline
  // of the plain box.
  RigidDynamic body = GetParam()
                          ? w.world.createDynamicConvexCompound({cube, cube}, at, kIdentity, 100.0f, {}, {}, 0, 0.02f, 0.0f)
                          : w.world.createDynamicBox(glm::vec3(0.5f), at, kIdentity, 100.0f);
  // The gap must shrink by 80 mm to come within range: after 17 steps it is about 23.5 mm, after
  // 18 about 19 mm, and touching takes some 23 steps.
  body.setLinearVelocity(glm::vec3(0, 0, -0.27f));  // 4.5 mm a step
  for (int s = 0; s < 60; ++s) {
    w.world.step();
    // Steps without contacts are skipped, and the test returns after the first step that has some,
    // because later points are rightly closer than the limit.
    if (w.world.numContacts() == 0) continue;
    // Contact range is 2 cm: the first point comes at least 1 cm before.
    for (const ContactPoint& p : w.world.getContacts()) EXPECT_GT(p.separation, 0.01f) << "step " << s;
    return;
  }
  // Reached only if no step reported a contact; otherwise the loop would end without having tested
  // a separation.
  FAIL() << "no contact in a second";
}

INSTANTIATE_TEST_SUITE_P(ContactReports, ApproachingGround, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Compound" : "Box"; });

// A custom shader is kept in place: this one suppresses everything.
uint16_t suppressAll(uint32_t, FilterData, uint32_t, FilterData, uint32_t&, const void*, uint32_t) {
  return FilterFlag::SUPPRESS;
}

TEST(ContactReports, CustomShaderIsUsedAsGiven) {
  PhysicsConfig c = PhysicsConfig::zUp();
  // The shader has to be in the config before the world is built from it.
  c.filter_shader = &suppressAll;
  QuietWorld w(c);
  EXPECT_EQ(w.world.filterShader(), &suppressAll);
  w.world.addDefaultGround();
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 1), kIdentity, 1.0f);
  run(w.world, 60);
  // With its ground pair suppressed the box keeps falling; a supported one would stop with its
  // centre at 0.5.
  EXPECT_LT(box.getGlobalPose().position.z, 0.0f);
  EXPECT_EQ(w.world.numContacts(), 0u);
}

// A fixed-base chain (base, a, b: 0.3 m apart, each hanging from the one
// before) with a sphere on each body, every sphere overlapping the other
// two: b's sphere sits beside the base's.
struct OverlappingChain {
  QuietWorld w;
  Articulation robot;

  explicit OverlappingChain(bool self_collision) {
    Asset::ArticulationDesc desc = Test::twoHingeChain();
    // The bodies sit at z = 0, -0.3 and -0.6, so b's offset puts its sphere at (0.1, 0, 0). The
    // centres are then 0.3, 0.1 and about 0.32 m apart, all under the 0.4 m sum of two radii, so a
    // pair without contacts was filtered and not merely out of reach.
    const Eigen::Vector3f centres[] = {{0, 0, 0}, {0, 0, 0}, {0.1f, 0, 0.6f}};  // in each body's frame
    for (int b = 0; b < 3; ++b) {
      Asset::CollisionGeomDesc sphere;
      sphere.type = Asset::CollisionGeomDesc::SPHERE;
      sphere.size = Eigen::Vector3f(0.2f, 0, 0);
      sphere.pos = centres[b];
      desc.collision_geoms[b] = {sphere};
    }
    ArticulationConfig config = ArticulationConfig::fixedBase();
    config.disable_self_collision = !self_collision;
    robot = Test::buildRobot(w.world, desc, config);
    // One step is enough, since the spheres overlap from the start.
    w.world.step();
  }
  // Contact points reported between links i and j.
  int contacts(int i, int j) const {
    int n = 0;
    // Each matching point adds 1, whichever link is reported first.
    for (const ContactPoint& c : w.world.getContacts())
      n += (c.actor0 == robot.links[i] && c.actor1 == robot.links[j]) ||
           (c.actor0 == robot.links[j] && c.actor1 == robot.links[i]);
    return n;
  }
};

struct SelfCollisionCase {
  const char* name;
  bool self_collision;
  bool base_touches_b;  // the only links not jointed to each other
};

class SelfCollision : public ::testing::TestWithParam<SelfCollisionCase> {};

TEST_P(SelfCollision, OnlyLinksNotJointedTogetherTouchAndOnlyWithSelfCollision) {
  const OverlappingChain chain(GetParam().self_collision);
  // Compares presence, not number, as the count of points for an overlapping pair does not matter
  // here.
  EXPECT_EQ(chain.contacts(0, 2) > 0, GetParam().base_touches_b);
  EXPECT_EQ(chain.contacts(0, 1), 0) << "a link never touches the body it is jointed to";
  EXPECT_EQ(chain.contacts(1, 2), 0) << "a link never touches the body it is jointed to";
}

const SelfCollisionCase kSelfCollisionCases[] = {{"Enabled", true, true}, {"Disabled", false, false}};

INSTANTIATE_TEST_SUITE_P(Articulation, SelfCollision, ::testing::ValuesIn(kSelfCollisionCases),
                         [](const ::testing::TestParamInfo<SelfCollisionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace HX
