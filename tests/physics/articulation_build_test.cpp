// Build, lifecycle and the operation contracts of HX::Articulation: checks
// and messages, stored gains, the DOF mapping, mass properties, materials,
// release, moves and a world that goes first.

#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics/articulation_sim.h"
#include "physics/detail/bullet_world.h"
#include "physics/detail/multibody_response.h"
#include "asset/urdf/urdf_loader.h"
#include "scene/mesh_data.h"
#include "physics_test_world.h"
#include "test_support.h"

namespace HX {
namespace {

namespace robots = HX::Test;
using Eigen::Vector3f;
using robots::RobotBody;

// A chain of `n` bodies, each on one revolute joint about z (0.2 apart).
Asset::ArticulationDesc arm(int n) {
  std::vector<RobotBody> bodies(n);
  for (int i = 1; i < n; ++i) {
    bodies[i].parent = i - 1;
    bodies[i].offset = Vector3f(0.2f, 0, 0);
    Asset::JointDesc j = robots::revolute(Vector3f::UnitZ(), fmt::format("j{}", i));
    j.kp = 10.0f * i;
    j.kd = 1.0f * i;
    j.effort_limit = 5.0f * i;
    bodies[i].joints = {j};
    bodies[i].inertial = robots::pointMass(1.0f, Vector3f(0.1f, 0, 0));
  }
  return robots::describe(bodies);
}

class ArticulationBuild : public ::testing::Test {
 protected:
  PhysicsWorld world{PhysicsConfig::zUp()};
};

TEST_F(ArticulationBuild, FillsLinksGainsAndForcesFromTheTemplate) {
  Articulation a = robots::buildRobot(world, arm(8), ArticulationConfig::fixedBase());
  EXPECT_EQ(a.numLinks(), 8);
  EXPECT_EQ(a.numDofs(), 7);
  EXPECT_EQ(a.getKPs(), (std::vector<float>{10, 20, 30, 40, 50, 60, 70}));
  EXPECT_EQ(a.getKDs()[6], 7.0f);
  EXPECT_EQ(a.getEffortLimits()[0], 5.0f);
  EXPECT_EQ(a.getDofForces(), std::vector<float>(7, 0.0f));
  EXPECT_EQ(a.getLinkIndices(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(a.getDofGpuIndices(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(a.getDofNames()[2], "j3");
  EXPECT_EQ(a.bodyNames().size(), 8u);
  EXPECT_EQ(a.getLinkRotationsFlat().size(), 32u);
  EXPECT_EQ(a.getLinkPositionsFlat().size(), 24u);
  EXPECT_EQ(a.getDofPositions(), std::vector<float>(7, 0.0f));
  EXPECT_EQ(a.links[3].getType(), ActorType::ARTICULATION_LINK);
  EXPECT_NEAR(a.links[3].getGlobalPose().position.x, 0.6f, 1e-6f);
  EXPECT_NEAR(a.getLinkPositionsFlat()[9], 0.6f, 1e-6f);
  EXPECT_FLOAT_EQ(a.calcMass(), 1.0f + 7.0f);
  // Links do not count as rigid bodies of the world.
  EXPECT_EQ(world.numBodyActors(), 0u);
}

// What the build cannot hold is refused naming the body, and the geom when
// a shape is at fault, with the value and the bound: NaN positions, shapes
// larger or farther from their body than the world collides, links heavier,
// or with their mass or joint farther away, than it holds, and the errors of
// materials and cooking. Nothing is left in the world.
struct BuildRefusal {
  const char* name;
  std::function<void(Asset::ArticulationDesc&)> change;
  std::string message;
};

void PrintTo(const BuildRefusal& r, std::ostream* os) { *os << r.name; }

Asset::CollisionGeomDesc boxGeom(const char* name, const Vector3f& pos = Vector3f::Zero()) {
  Asset::CollisionGeomDesc box;
  box.type = Asset::CollisionGeomDesc::BOX;
  box.name = name;
  box.size = Vector3f::Constant(0.1f);
  box.pos = pos;
  return box;
}

class ArticulationBuildRefusal : public ::testing::TestWithParam<BuildRefusal> {};

TEST_P(ArticulationBuildRefusal, NamesTheBodyTheValueAndTheBound) {
  HX::Test::QuietWorld w;
  Asset::ArticulationDesc desc = arm(3);
  GetParam().change(desc);
  try {
    robots::buildRobot(w.world, desc, ArticulationConfig::fixedBase());
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), GetParam().message);
  }
  EXPECT_EQ(w.world.bullet().dynamicsWorld().getNumCollisionObjects(), 0);
  EXPECT_EQ(w.world.bullet().dynamicsWorld().getNumMultibodies(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArticulationBuildRefusal,
    ::testing::Values(
        BuildRefusal{"NonFinitePosition",
                     [](Asset::ArticulationDesc& d) { d.collision_geoms[0] = {boxGeom("lid", Vector3f(0, NAN, 0))}; },
                     "Articulation::build: root link 'body0': collision geom 'lid': position is not finite (0 nan 0)"},
        BuildRefusal{"CapsuleLargerThanTheWorldCollides",
                     [](Asset::ArticulationDesc& d) {
                       Asset::CollisionGeomDesc capsule;
                       capsule.type = Asset::CollisionGeomDesc::CAPSULE;
                       capsule.size = Vector3f(1e18f, 1.0f, 0);
                       d.collision_geoms[1] = {boxGeom("pad"), capsule};
                     },
                     "Articulation::build: body 'body1': collision geom 1: capsule radius 1e+18 m exceeds 10000 m, "
                     "the largest size the world collides"},
        BuildRefusal{"ShapeFartherThanTheWorldHolds",
                     [](Asset::ArticulationDesc& d) { d.collision_geoms[2] = {boxGeom("far", Vector3f(1e15f, 0, 0))}; },
                     "Articulation::build: body 'body2': collision geom 'far': distance from the body's origin 1e+15 m "
                     "exceeds 10000 m, the farthest the world holds a shape from its body"},
        BuildRefusal{"MaterialFactor",
                     [](Asset::ArticulationDesc& d) {
                       Asset::CollisionGeomDesc pad = boxGeom("pad");
                       pad.physics_material.static_friction = NAN;
                       d.collision_geoms[1] = {pad};
                     },
                     "Articulation::build: body 'body1': collision geom 'pad': PhysicsWorld::materialForDesc: "
                     "static_friction must be finite and non-negative, got nan"},
        BuildRefusal{"ConvexMeshOfThreePoints",
                     [](Asset::ArticulationDesc& d) {
                       Asset::CollisionGeomDesc hull = boxGeom("tri");
                       hull.type = Asset::CollisionGeomDesc::CONVEX_MESH;
                       auto mesh = std::make_shared<Scene::MeshData>();
                       mesh->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
                       hull.mesh_data = mesh;
                       d.collision_geoms[1] = {hull};
                     },
                     "Articulation::build: body 'body1': collision geom 'tri': convex part 0 requires at least four "
                     "vertices"},
        BuildRefusal{"Mass", [](Asset::ArticulationDesc& d) { d.inertials[2].mass = 3e38f; },
                     "Articulation::build: body 'body2': mass 3e+38 kg exceeds 1e+09 kg, the heaviest link the "
                     "engine holds"},
        BuildRefusal{"Moment", [](Asset::ArticulationDesc& d) { d.inertials[1].diag_inertia.y() = 1e30f; },
                     "Articulation::build: body 'body1': principal moment of inertia 1e+30 kg·m² exceeds 1e+17 "
                     "kg·m², the largest the engine holds"},
        BuildRefusal{"CentreOfMassFarFromItsBody",
                     [](Asset::ArticulationDesc& d) { d.inertials[1].com = Vector3f(0, 0, -1e15f); },
                     "Articulation::build: body 'body1': distance of the centre of mass from the body's origin 1e+15 m "
                     "exceeds 10000 m, the farthest the engine holds a body's mass from its frame"},
        // A hinge 1e15 m from the body it turns (the importers put a
        // body's origin where its joint turns it).
        BuildRefusal{"JointFarFromItsParent",
                     [](Asset::ArticulationDesc& d) {
                       const Animation::SkeletonTree& t = *d.skeleton_tree;
                       std::vector<std::string> names;
                       std::vector<int> parents, counts;
                       std::vector<Vector3f> offsets;
                       std::vector<Eigen::Quaternionf> rotations;
                       for (int i = 0; i < t.numJoints(); ++i) {
                         names.push_back(t.nodeName(i));
                         parents.push_back(t.parentIndex(i));
                         offsets.push_back(i == 2 ? Vector3f(1e15f, 0, 0) : Vector3f(0.2f * (i > 0), 0, 0));
                         rotations.push_back(Eigen::Quaternionf::Identity());
                         counts.push_back(d.joints.count(i) ? static_cast<int>(d.joints.at(i).size()) : 0);
                       }
                       d.skeleton_tree =
                           std::make_shared<const Animation::SkeletonTree>(names, parents, offsets, rotations, counts);
                     },
                     "Articulation::build: body 'body2': distance of the body's origin (its joint) from its parent's "
                     "1e+15 m exceeds 10000 m, the farthest the engine holds a link from the one it is jointed to"}),
    [](const ::testing::TestParamInfo<BuildRefusal>& info) { return info.param.name; });

// A refusal keeps its type when the body and geom are named: a mesh that
// spans no volume cannot be cooked (std::runtime_error).
TEST_F(ArticulationBuild, NamedRefusalsKeepTheirType) {
  Asset::ArticulationDesc desc = arm(2);
  Asset::CollisionGeomDesc hull = boxGeom("flat");
  hull.type = Asset::CollisionGeomDesc::CONVEX_MESH;
  auto mesh = std::make_shared<Scene::MeshData>();
  mesh->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  hull.mesh_data = mesh;
  desc.collision_geoms[1] = {hull};
  try {
    robots::buildRobot(world, desc, ArticulationConfig::fixedBase());
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    ADD_FAILURE() << "not a runtime_error: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Articulation::build: body 'body1': collision geom 'flat': ", 0), 0u)
        << e.what();
  }
}

// A rigid body made from a description names the body and geom likewise.
TEST_F(ArticulationBuild, RigidBodyRefusalsNameTheBodyAndGeom) {
  Asset::ArticulationDesc desc = arm(2);
  desc.collision_geoms[0] = {boxGeom("lid", Vector3f(0, NAN, 0))};
  try {
    world.createStaticRigid(desc, glm::vec3(0.0f), HX::Test::kIdentity, 0, 0.02f, 0.0f);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "PhysicsWorld::createStaticRigid: body 'body0': collision geom 'lid': position is not finite (0 nan 0)");
  }
  EXPECT_EQ(world.bullet().dynamicsWorld().getNumCollisionObjects(), 0);
}

// A root with joints of its own is jointed to the world under either base
// configuration: no link is added, its DOFs come first with their gains and
// drives, the world holds its joints' parent frame against gravity, and a
// free base configuration gets one warning saying so (once per world).
TEST_F(ArticulationBuild, RootJointsJoinItToTheWorld) {
  Asset::ArticulationDesc desc = arm(3);
  Asset::JointDesc cart = robots::prismatic(Vector3f::UnitX(), "cart");
  cart.kp = 30.0f;
  cart.kd = 20.0f;
  desc.joints[0] = {cart};
  desc.inertials[0] = robots::pointMass(2.0f, Vector3f(0, 0, -0.1f));
  const std::string warning =
      "Warning: articulation with root link 'body0': the root's own joints ('cart') join it to the world, so it is "
      "built jointed to the world, not with the free base the configuration asks for; to make it free, describe the "
      "root without joints of its own (in MJCF, a free joint alone)\n";
  for (const bool fixed : {true, false}) {
    HX::Test::StreamCapture err(std::cerr);
    PhysicsWorld w(PhysicsConfig::zUp());
    const ArticulationConfig config = fixed ? ArticulationConfig::fixedBase() : ArticulationConfig::freeBase();
    Articulation a = robots::buildRobot(w, desc, config);
    Articulation b = robots::buildRobot(w, desc, config);
    EXPECT_EQ(err.text(), fixed ? "" : warning);
    EXPECT_EQ(a.numLinks(), 3);
    EXPECT_EQ(a.getLinkIndices(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(a.getDofNames(), (std::vector<std::string>{"cart", "j1", "j2"}));
    EXPECT_EQ(a.getDofGpuIndices(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(a.getKPs(), (std::vector<float>{30, 10, 20}));
    EXPECT_FLOAT_EQ(a.calcMass(), 4.0f);
    EXPECT_FLOAT_EQ(a.getLinkMasses()[0], 2.0f);
    // The drive holds the cart at its target; nothing holds it up but the world.
    a.setDriveTargets({0.2f, 0.0f, 0.0f});
    for (int s = 0; s < 240; ++s) w.step();
    EXPECT_NEAR(a.getDofPositions()[0], 0.2f, 0.01f);
    const std::vector<float> root = a.getRootPositionFlat();
    EXPECT_NEAR(root[0], 0.2f, 0.01f);
    EXPECT_NEAR(root[2], 0.0f, 1e-5f);
    EXPECT_NEAR(b.getDofPositions()[0], 0.0f, 1e-6f);
  }
}

TEST_F(ArticulationBuild, NullTemplateIsRefused) {
  try {
    Articulation::build(world, std::shared_ptr<ArticulationTemplate>(), ArticulationConfig::fixedBase());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Articulation::build requires a template");
  }
}

TEST_F(ArticulationBuild, TemplateErrorsPassThrough) {
  Asset::ArticulationDesc desc = arm(3);
  desc.joints[2] = {};
  EXPECT_THROW(robots::buildRobot(world, desc, ArticulationConfig::fixedBase()), std::runtime_error);
}

struct SetterCase {
  const char* label;
  std::function<void(Articulation&)> call;
  const char* message;
  bool invalidArgument;
};

class ArticulationSetterChecks : public ::testing::TestWithParam<SetterCase> {
 protected:
  PhysicsWorld world{PhysicsConfig::zUp()};
};

TEST_P(ArticulationSetterChecks, RefuseWrongSizesWithTheirMessage) {
  Articulation a = robots::buildRobot(world, arm(8), ArticulationConfig::fixedBase());
  const std::vector<float> kps = a.getKPs();
  const SetterCase& c = GetParam();
  try {
    c.call(a);
    FAIL() << "expected: " << c.message;
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(c.invalidArgument);
    EXPECT_STREQ(e.what(), c.message);
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(c.invalidArgument);
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(a.getKPs(), kps);
}

const std::vector<float> kFew(3, 0.0f);
const std::vector<float> kSeven(7, 0.0f);

INSTANTIATE_TEST_SUITE_P(
    Messages, ArticulationSetterChecks,
    ::testing::Values(
        SetterCase{"kps", [](Articulation& a) { a.setKPs({}); }, "setKPs: kps must have 7 entries, got 0", false},
        SetterCase{"kds", [](Articulation& a) { a.setKDs(kFew); }, "setKDs: kds must have 7 entries, got 3", false},
        SetterCase{"limits", [](Articulation& a) { a.setEffortLimits(kFew); },
                   "setEffortLimits: effort_limits must have 7 entries, got 3", false},
        SetterCase{"armatureSize", [](Articulation& a) { a.setArmatures(kFew); },
                   "setArmatures: values must have 7 entries, got 3", true},
        SetterCase{"armatureNaN",
                   [](Articulation& a) {
                     std::vector<float> v = kSeven;
                     v[3] = std::nanf("");
                     a.setArmatures(v);
                   },
                   "armature must be finite and nonnegative", true},
        SetterCase{"armatureNegative",
                   [](Articulation& a) {
                     std::vector<float> v = kSeven;
                     v[6] = -1.0f;
                     a.setArmatures(v);
                   },
                   "armature must be finite and nonnegative", true},
        SetterCase{"targets", [](Articulation& a) { a.setDriveTargets(kFew); },
                   "setDriveTargets: targets must have 7 entries, got 3", false},
        SetterCase{"storedGains",
                   [](Articulation& a) {
                     a.kds.clear();
                     a.setDriveTargets(kSeven);
                   },
                   "setDriveTargets: call setKPs/setKDs/setEffortLimits before using stored drive params", false},
        SetterCase{"velocityTargets", [](Articulation& a) { a.setDriveVelocityTargets(kFew); },
                   "setDriveVelocityTargets: targets must have 7 entries, got 3", false},
        SetterCase{"velocityGains",
                   [](Articulation& a) {
                     a.effortLimits.clear();
                     a.setDriveVelocityTargets(kSeven);
                   },
                   "setDriveVelocityTargets: call setKDs/setEffortLimits before using stored drive params", false},
        SetterCase{"dofState", [](Articulation& a) { a.setDofState(kSeven, kFew); },
                   "setDofState: velocities must have 7 entries, got 3", false},
        SetterCase{"jointForces", [](Articulation& a) { a.setJointForces(kFew); },
                   "setJointForces: forces must have 7 entries, got 3", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ArticulationBuild, StoredGainsOutliveExplicitAndVelocityTargets) {
  Articulation a = robots::buildRobot(world, arm(8), ArticulationConfig::fixedBase());
  const std::vector<float> kps = a.getKPs();
  a.setDriveTargets(kSeven, 100.0f, 10.0f);
  EXPECT_EQ(a.getKPs(), kps);
  a.setDriveVelocityTargets(kSeven);
  EXPECT_EQ(a.getKPs(), kps);
  a.setEffortLimits(std::vector<float>(7, 1.0f));
  EXPECT_EQ(a.getEffortLimits(), std::vector<float>(7, 1.0f));
  EXPECT_EQ(a.getDofEffortLimits()[1], 10.0f);  // the imported ones
  EXPECT_NO_THROW(a.setArmatures(kSeven));
}

TEST_F(ArticulationBuild, ReleaseEmptiesEverything) {
  Articulation a = robots::buildRobot(world, arm(4), ArticulationConfig::fixedBase());
  const RigidActor link = a.links[1];
  a.release();
  EXPECT_EQ(a.numDofs(), 0);
  EXPECT_EQ(a.numLinks(), 0);
  EXPECT_FALSE(a.articulationTemplate());
  EXPECT_TRUE(a.getDofPositions().empty());
  EXPECT_TRUE(a.getDofVelocities().empty());
  EXPECT_TRUE(a.getRootPositionFlat().empty());
  EXPECT_TRUE(a.getLinkRotationsFlat().empty());
  EXPECT_TRUE(a.getLinkMasses().empty());
  EXPECT_TRUE(a.getDofNames().empty());
  EXPECT_TRUE(a.getDofGpuIndices().empty());
  EXPECT_TRUE(a.getLinkIndices().empty());
  EXPECT_TRUE(a.bodyNames().empty());
  EXPECT_TRUE(a.colGeoms().empty());
  EXPECT_EQ(a.calcMass(), 0.0f);
  EXPECT_NO_THROW(a.setKPs({}));
  EXPECT_NO_THROW(a.setArmatures({}));
  a.addLinkForce(0, glm::vec3(1.0f));
  EXPECT_EQ(a.setCollisionMaterial(world, {}), 0);
  EXPECT_FALSE(link.isValid());
  EXPECT_THROW(link.getGlobalPose(), std::logic_error);
  a.release();
  world.step();
  EXPECT_EQ(world.bullet().dynamicsWorld().getNumMultibodies(), 0);
}

TEST_F(ArticulationBuild, MovesCarryTheRobot) {
  Articulation a = robots::buildRobot(world, arm(3), ArticulationConfig::fixedBase());
  Articulation b(std::move(a));
  EXPECT_EQ(a.numLinks(), 0);
  EXPECT_EQ(a.numDofs(), 0);
  EXPECT_TRUE(a.getDofPositions().empty());
  EXPECT_EQ(b.numDofs(), 2);
  Articulation c = robots::buildRobot(world, arm(5), ArticulationConfig::fixedBase());
  c = std::move(b);  // releases c's own robot
  EXPECT_EQ(c.numDofs(), 2);
  EXPECT_EQ(world.bullet().dynamicsWorld().getNumMultibodies(), 1);
  c.setDriveTargets({0.3f, 0.0f}, 50.0f, 5.0f);
  for (int s = 0; s < 120; ++s) world.step();
  EXPECT_NEAR(c.getDofPositions()[0], 0.3f, 1e-2f);
}

TEST(ArticulationLifetime, WorldDestroyedFirstLeavesAnInertArticulation) {
  Articulation a;
  RigidActor link;
  {
    PhysicsWorld world(PhysicsConfig::zUp());
    a = robots::buildRobot(world, arm(3), ArticulationConfig::freeBase());
    link = a.links[0];
  }
  EXPECT_FALSE(link.isValid());
  EXPECT_TRUE(a.getDofPositions().empty());
  EXPECT_TRUE(a.getRootPositionFlat().empty());
  EXPECT_THROW(a.getLinkIndices(), std::runtime_error);
  a.setDriveTargets({0.1f, 0.1f});
  a.release();
  EXPECT_EQ(a.numLinks(), 0);
}

TEST_F(ArticulationBuild, MassesComeFromInertialsOrFallbackDensity) {
  RobotBody root;
  root.hasInertial = false;
  root.hasCollision = true;  // empty list: fallback cube of 0.15 m
  RobotBody link;
  link.parent = 0;
  link.offset = Vector3f(0, 0, 1);
  link.hasInertial = false;
  link.hasCollision = true;  // fallback cube of 0.1 m
  link.joints = {robots::revolute(Vector3f::UnitY())};
  RobotBody given;
  given.parent = 1;
  given.offset = Vector3f(0, 0, 1);
  given.inertial = robots::pointMass(2.5f, Vector3f(0.1f, 0.2f, 0.3f));
  given.inertial.diag_inertia = Vector3f(0.1f, 0.2f, 0.3f);
  given.inertial.quat = Eigen::Quaternionf(Eigen::AngleAxisf(0.4f, Vector3f::UnitX()));
  RobotBody bare;  // no shapes, no inertial
  bare.parent = 0;
  bare.hasInertial = false;
  Articulation a = robots::buildRobot(world, robots::describe({root, link, given, bare}),
                                      ArticulationConfig::fixedBase());
  const std::vector<float> m = a.getLinkMasses();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_NEAR(m[0], 8.0f * 0.15f * 0.15f * 0.15f, 1e-6f);
  EXPECT_NEAR(m[1], 1.5f * 0.1f * 0.1f * 0.1f, 1e-7f);
  EXPECT_FLOAT_EQ(m[2], 2.5f);
  EXPECT_FLOAT_EQ(m[3], 1.0f);
  EXPECT_EQ(a.links[0].getNbShapes(), 1u);
  EXPECT_EQ(a.links[3].getNbShapes(), 0u);
  EXPECT_EQ(a.colGeoms().at(1)[0].name, "__fallback_box");
  // An inertial entry is taken exactly: Bullet's link frame is its principal
  // centre-of-mass frame.
  const Detail::ArticulationSim& sim = *Detail::ArticulationSim::of(a);
  const btMultiBody& body = *sim.body;
  const int j = sim.bulletLink[2];
  EXPECT_FLOAT_EQ(float(body.getLinkMass(j)), 2.5f);
  EXPECT_NEAR(body.getLinkInertia(j).y(), 0.2, 1e-7);
  EXPECT_NEAR(sim.comFrame[2].position.z, 0.3f, 1e-7f);
  EXPECT_NEAR(sim.comFrame[2].rotation.x, std::sin(0.2f), 1e-6f);
  const std::vector<float> p = a.getLinkPositionsFlat();
  EXPECT_NEAR(p[8], 2.0f, 1e-5f);  // the body frame, not the centre of mass
  const btVector3 com = sim.frames()[j + 1].getOrigin();
  EXPECT_NEAR(com.z(), 2.3, 1e-5);
}

TEST_F(ArticulationBuild, ShapesGetPosesOffsetsGroupsAndOverrides) {
  RobotBody root;
  root.hasCollision = true;
  Asset::CollisionGeomDesc box;
  box.type = Asset::CollisionGeomDesc::BOX;
  box.name = "box";
  box.size = Vector3f(0.1f, 0.2f, 0.3f);
  box.margin = 0.01f;
  Asset::CollisionGeomDesc cylinder;
  cylinder.type = Asset::CollisionGeomDesc::CYLINDER;
  cylinder.name = "rod";
  cylinder.size = Vector3f(0.05f, 0.0f, 0.0f);
  cylinder.has_from_to = true;
  cylinder.to_pos = Vector3f(0, 0, 0.4f);
  root.collision = {box, cylinder};
  ArticulationConfig config = ArticulationConfig::fixedBase();
  config.rest_offset = 0.02f;
  config.collision_group = 5;
  Physics::CollisionMaterialOverride everything;
  everything.material = {0.3f, 0.3f, 0.0f};
  Physics::CollisionMaterialOverride second;
  second.geom_index = 1;
  second.material = {0.7f, 0.6f, 0.1f};
  Physics::CollisionMaterialOverride nobody;
  nobody.body_name = "no such body";
  nobody.material = {0.9f, 0.9f, 0.9f};
  config.material_overrides = {everything, second, nobody};
  Articulation a = robots::buildRobot(world, robots::describe({root}), config);
  ASSERT_EQ(a.links[0].getNbShapes(), 2u);
  const PhysicsShape boxShape = a.links[0].getShape(0);
  const PhysicsShape rodShape = a.links[0].getShape(1);
  EXPECT_NEAR(boxShape.getContactOffset(), 0.0201f, 1e-6f);  // not the margin 0.01
  EXPECT_NEAR(rodShape.getContactOffset(), 0.02f + 0.0001f, 1e-6f);
  EXPECT_EQ(rodShape.getGeometryType(), GeometryType::CAPSULE);
  EXPECT_NEAR(rodShape.getGeometry().half_height, 0.2f, 1e-6f);
  EXPECT_NEAR(rodShape.getLocalPose().position.z, 0.2f, 1e-6f);
  const glm::vec3 axis = rodShape.getLocalPose().rotation * glm::vec3(1, 0, 0);
  EXPECT_NEAR(axis.z, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(boxShape.getMaterial()->static_friction, 0.3f);
  EXPECT_FLOAT_EQ(rodShape.getMaterial()->static_friction, 0.7f);
  EXPECT_EQ(boxShape.getSimulationFilterData(), (FilterData{0, 0, 5, 1}));

  // Later changes: one material everywhere, then the overrides again.
  EXPECT_EQ(a.setCollisionMaterial(world, {0.2f, 0.2f, 0.0f}), 2);
  EXPECT_FLOAT_EQ(rodShape.getMaterial()->static_friction, 0.2f);
  EXPECT_EQ(a.setCollisionMaterialOverrides(world, {}), 2);  // the geoms' own materials
  EXPECT_FLOAT_EQ(rodShape.getMaterial()->static_friction, 1.0f);
  EXPECT_EQ(a.setCollisionMaterialOverrides(world, {second}), 2);
  EXPECT_FLOAT_EQ(rodShape.getMaterial()->dynamic_friction, 0.6f);
  EXPECT_FLOAT_EQ(boxShape.getMaterial()->dynamic_friction, 1.0f);
}

// Each link's reach, which the solver's push-out bound reads every step, is
// its collider's shape's as built, and follows the shape when a shape of
// the link moves (its compound rebuilt).
TEST_F(ArticulationBuild, LinksKeepTheReachOfTheirShapes) {
  RobotBody root, arm;
  root.hasCollision = arm.hasCollision = true;
  Asset::CollisionGeomDesc box;
  box.type = Asset::CollisionGeomDesc::BOX;
  box.size = Vector3f(0.1f, 0.2f, 0.3f);
  Asset::CollisionGeomDesc ball;
  ball.type = Asset::CollisionGeomDesc::SPHERE;
  ball.size = Vector3f(0.05f, 0.0f, 0.0f);
  root.collision = {box};
  arm.collision = {box, ball};
  arm.parent = 0;
  arm.offset = Vector3f(0, 0, 0.5f);
  arm.joints = {robots::revolute(Vector3f::UnitY())};
  Articulation a = robots::buildRobot(world, robots::describe({root, arm}), ArticulationConfig::freeBase());
  const Detail::ArticulationSim& sim = *Detail::ArticulationSim::of(a);
  const auto& body = static_cast<const Detail::ArmaturedMultiBody&>(*sim.body);
  const auto expectReachOfShapes = [&](const char* when) {
    ASSERT_EQ(body.colliderReach.size(), size_t(body.getNumLinks()) + 1) << when;
    EXPECT_EQ(body.colliderReach[0], Detail::shapeReach(*body.getBaseCollider())) << when;
    for (int l = 0; l < body.getNumLinks(); ++l) {
      if (!body.getLink(l).m_collider) continue;
      EXPECT_EQ(body.colliderReach[l + 1], Detail::shapeReach(*body.getLink(l).m_collider)) << when << ", link " << l;
    }
  };
  expectReachOfShapes("as built");
  const btScalar before = body.colliderReach[sim.bulletLink[1] + 1];
  a.links[1].getShape(1).setLocalPose(PhysicsPose{glm::vec3(0.0f, 0.0f, 0.8f), glm::quat(1, 0, 0, 0)});
  expectReachOfShapes("after a shape moved");
  EXPECT_GT(body.colliderReach[sim.bulletLink[1] + 1], before + 0.3);
}

TEST_F(ArticulationBuild, GroupsKeepCopiesApartButNotFromTheGround) {
  world.addDefaultGround();
  const auto dropped = [&](uint32_t group, float z) {
    RobotBody cube;
    cube.offset = Vector3f(0, 0, z);
    cube.hasCollision = true;
    Asset::CollisionGeomDesc box;
    box.type = Asset::CollisionGeomDesc::BOX;
    box.size = Vector3f::Constant(0.1f);
    cube.collision = {box};
    cube.inertial = robots::pointMass(1.0f, Vector3f::Zero(), 0.01f);
    ArticulationConfig config = ArticulationConfig::freeBase();
    config.collision_group = group;
    return robots::buildRobot(world, robots::describe({cube}), config);
  };
  Articulation low = dropped(1, 0.1f);
  Articulation high = dropped(2, 0.35f);
  for (int s = 0; s < 120; ++s) world.step();
  // The upper cube falls through the lower one onto the ground.
  EXPECT_NEAR(low.getRootPositionFlat()[2], 0.1f, 0.01f);
  EXPECT_NEAR(high.getRootPositionFlat()[2], 0.1f, 0.01f);
}

// ---- the real quadruped -------------------------------------------------

Asset::ArticulationDesc solo12(const std::filesystem::path& corpus) {
  return Asset::URDFLoader::parseIntoData(
             (corpus / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf").string(), 1.0f,
             "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
      .articulation;
}

// Knees bent: hip abduction 0, hip flexion ±0.8, knee ∓1.6 (front legs
// forward-kneed, hind legs backward).
std::vector<float> crouch(const Articulation& a) {
  std::vector<float> q;
  for (const std::string& name : a.getDofNames()) {
    const bool front = name.find("F") == 0;
    if (name.find("HAA") != std::string::npos) q.push_back(0.0f);
    else if (name.find("HFE") != std::string::npos) q.push_back(front ? 0.8f : -0.8f);
    else q.push_back(front ? -1.6f : 1.6f);
  }
  return q;
}

void holdWithDrives(Articulation& a, float kp, float kd) {
  a.setKPs(std::vector<float>(a.numDofs(), kp));
  a.setKDs(std::vector<float>(a.numDofs(), kd));
  const std::vector<float> pose = crouch(a);
  a.setDofState(pose, std::vector<float>(a.numDofs(), 0.0f));
  a.setDriveTargets(pose);
}

TEST_F(ArticulationBuild, Solo12FixedBaseHoldsItsPoseAgainstGravity) {
  HX_REQUIRE_CORPUS(corpus);
  Articulation a = robots::buildRobot(world, solo12(corpus), ArticulationConfig::fixedBase());
  ASSERT_EQ(a.numDofs(), 12);
  holdWithDrives(a, 50.0f, 1.0f);
  for (int s = 0; s < 120; ++s) world.step();
  const std::vector<float> q = a.getDofPositions(), target = crouch(a);
  for (int d = 0; d < 12; ++d) EXPECT_NEAR(q[d], target[d], 0.01f) << a.getDofNames()[d];
}

TEST_F(ArticulationBuild, Solo12StandsOnTheGroundWithItsWeight) {
  HX_REQUIRE_CORPUS(corpus);
  world.addDefaultGround();
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.sleep_threshold = 0.0f;  // keep it awake for the contact reports
  Articulation a = robots::buildRobot(world, solo12(corpus), config);
  holdWithDrives(a, 50.0f, 1.0f);
  PhysicsPose start;
  start.position = glm::vec3(0, 0, 0.3f);
  a.resetRoot(start);
  const float weight = a.calcMass() * 9.81f;
  double force = 0.0;
  const int settle = 180, measure = 60;
  for (int s = 0; s < settle + measure; ++s) {
    world.step();
    if (s < settle) continue;
    const std::vector<float> f = world.getContactForcesFlat(a.links, true);
    for (size_t k = 2; k < f.size(); k += 3) force += f[k] / measure;
  }
  EXPECT_NEAR(force, weight, 0.05 * weight);
  EXPECT_GT(a.getRootPositionFlat()[2], 0.1f);  // standing, not lying
}

// ---- mass 0 means static -------------------------------------------------

// A 2 x 2 x 0.2 m slab of `inertial`, its origin on its centre.
std::string slabUrdf(const std::string& inertial) {
  return "<?xml version=\"1.0\"?>\n<robot name=\"slab\"><link name=\"slab\"><inertial>" + inertial +
         "</inertial><collision><geometry><box size=\"2 2 0.2\"/></geometry></collision></link></robot>\n";
}

struct SlabCase {
  const char* name;
  std::string inertial;
  float cubeRest;  // centre height of a 0.2 m cube dropped on the slab, whose centre starts at 0.2 m
  bool staticObject;
};

class MasslessSlab : public ::testing::TestWithParam<SlabCase> {};

// A slab of mass 0 holds a cube dropped on it, whatever its inertia tensor
// says, as trays and tables written so do in URDF simulators; one with mass
// falls to the ground under it. Built free-base, as such files are loaded.
TEST_P(MasslessSlab, HoldsADroppedCubeOnlyWithoutMass) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "slab.urdf").string();
  std::ofstream(path) << slabUrdf(GetParam().inertial);
  const Asset::URDFImportResult imported =
      Asset::URDFLoader::parseIntoData(path, 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD);
  HX::Test::StreamCapture err(std::cerr);
  PhysicsWorld world{PhysicsConfig::zUp()};
  world.addDefaultGround();
  Articulation slab = robots::buildRobot(world, imported.articulation, ArticulationConfig::freeBase());
  const std::string warning =
      "Warning: articulation with root link 'slab': every link has mass 0 and no joint moves, so it is built static "
      "(a fixed base), as mass 0 means for a rigid object; give a link mass to make it dynamic\n";
  EXPECT_EQ(err.take(), GetParam().staticObject ? warning : "");
  PhysicsPose at;
  at.position = glm::vec3(0, 0, 0.2f);
  slab.resetRoot(at);
  RigidDynamic cube = world.createDynamicBox(glm::vec3(0.1f), glm::vec3(0.3f, -0.2f, 0.8f), HX::Test::kIdentity, 500);
  HX::Test::run(world, 240);
  EXPECT_NEAR(cube.getGlobalPose().position.z, GetParam().cubeRest, 0.01f);
  EXPECT_NEAR(slab.getRootPositionFlat()[2], GetParam().staticObject ? 0.2f : 0.1f, 0.01f);
  if (GetParam().staticObject) {
    // Teleports keep it where it is put; velocities do not move it.
    slab.setRootState(at, glm::vec3(1, 0, 0), glm::vec3(0, 0, 1));
    HX::Test::run(world, 30);
    EXPECT_NEAR(slab.getRootPositionFlat()[0], 0.0f, 1e-6f);
    EXPECT_NEAR(slab.getRootPositionFlat()[2], 0.2f, 1e-6f);
  }
  // A second build in the same world says nothing more.
  Articulation again = robots::buildRobot(world, imported.articulation, ArticulationConfig::freeBase());
  EXPECT_EQ(err.take(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Inertials, MasslessSlab,
    ::testing::Values(SlabCase{"ZeroTensor",
                               "<mass value=\"0\"/><inertia ixx=\"0\" ixy=\"0\" ixz=\"0\" iyy=\"0\" iyz=\"0\" "
                               "izz=\"0\"/>",
                               0.40f, true},
                      SlabCase{"NonZeroTensor", "<mass value=\"0\"/><inertia ixx=\"1\" iyy=\"1\" izz=\"1\"/>", 0.40f,
                               true},
                      SlabCase{"WithMass", "<mass value=\"80\"/><inertia ixx=\"27\" iyy=\"27\" izz=\"53\"/>",
                               0.30f, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What rests on a static articulation is solved as on a static rigid body
// of the same shapes (neither joins the cube's island nor makes its
// contacts robot contacts): a cube dropped on the slab spinning, bouncing
// and settling follows the same path within a micrometre either way (when
// the articulation's contacts were link contacts, the cube's path left the
// other by 0.12 mm as it first touched).
TEST(MasslessSlab, HoldsWhatItCarriesAsAStaticRigidBody) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "slab.urdf").string();
  std::ofstream(path) << slabUrdf(
      "<mass value=\"0\"/><inertia ixx=\"0\" ixy=\"0\" ixz=\"0\" iyy=\"0\" iyz=\"0\" izz=\"0\"/>");
  const Asset::URDFImportResult imported =
      Asset::URDFLoader::parseIntoData(path, 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD);
  const auto drop = [&](bool articulation) {
    HX::Test::StreamCapture err(std::cerr);
    HX::Test::QuietWorld q;
    q.world.addDefaultGround();
    PhysicsPose at;
    at.position = glm::vec3(0, 0, 0.2f);
    std::optional<Articulation> slab;
    std::optional<RigidStatic> rigid;
    if (articulation) {
      slab.emplace(robots::buildRobot(q.world, imported.articulation, ArticulationConfig::freeBase()));
      slab->resetRoot(at);
    } else {
      rigid.emplace(q.world.createStaticRigid(imported.articulation, at.position, at.rotation, 0, 0.02f, 0.0f));
    }
    RigidDynamic cube = q.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(0.3f, -0.2f, 0.8f),
                                                 glm::normalize(glm::quat(0.9f, 0.2f, 0.3f, 0.1f)), 500);
    cube.setAngularVelocity(glm::vec3(2.0f, -1.0f, 3.0f));
    std::vector<glm::vec3> path;
    for (int s = 0; s < 240; ++s) {
      q.world.step();
      path.push_back(cube.getGlobalPose().position);
    }
    return path;
  };
  const std::vector<glm::vec3> onArticulation = drop(true), onRigid = drop(false);
  for (size_t s = 0; s < onRigid.size(); ++s)
    ASSERT_LT(glm::length(onArticulation[s] - onRigid[s]), 1e-6f)
        << "step " << s << ": " << onArticulation[s].z << " vs " << onRigid[s].z << " m high";
  EXPECT_NEAR(onRigid.back().z, 0.40f, 0.01f);
}

// ---- concave collision meshes ------------------------------------------

// An open tray as a surface: a 0.5 x 0.5 m floor at z 0.01 and four walls up
// to z 0.11. Its convex hull is a solid box over the same extent.
constexpr float kTrayFloor = 0.01f, kTrayTop = 0.11f;

std::string trayObj() {
  std::string obj;
  for (const float z : {kTrayFloor, kTrayTop})
    for (const auto& [x, y] : {std::pair{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}})
      obj += fmt::format("v {} {} {}\n", x, y, z);
  obj += "f 1 2 3\nf 1 3 4\n";  // the floor
  for (int k = 1; k <= 4; ++k) {  // wall k runs from floor corner k to the next one
    const int next = k % 4 + 1;
    obj += fmt::format("f {} {} {}\nf {} {} {}\n", k, next, next + 4, k, next + 4, k + 4);
  }
  return obj;
}

// `comOffset` (along x) takes the tray link's centre-of-mass frame off its
// origin, so that its collider holds the mesh in a compound shape. With
// `welded`, the tray is a link fixed to a root link "stand" of its mass.
std::string trayUrdf(const std::string& collisionAttributes, float mass, float comOffset, bool welded) {
  const std::string inertial = fmt::format(
      "<inertial><origin xyz=\"{} 0 0\"/><mass value=\"{}\"/><inertia ixx=\"0.04\" iyy=\"0.04\" izz=\"0.08\"/>"
      "</inertial>",
      comOffset, mass);
  const std::string tray = fmt::format(
      "<link name=\"tray\">{}<collision {}><geometry><mesh filename=\"tray.obj\"/></geometry></collision></link>",
      inertial, collisionAttributes);
  const std::string stand = "<link name=\"stand\">" + inertial +
                            "</link><joint name=\"weld\" type=\"fixed\"><parent link=\"stand\"/><child "
                            "link=\"tray\"/></joint>";
  return "<?xml version=\"1.0\"?>\n<robot name=\"tray\">" + (welded ? stand : "") + tray + "</robot>\n";
}

// How the tray enters the world.
enum class TrayBody { ARTICULATION_FREE_BASE, ARTICULATION_FIXED_BASE, STATIC_RIGID, DYNAMIC_RIGID };

struct TrayCase {
  const char* name;
  TrayBody body;
  std::string collisionAttributes;
  float mass;
  float comOffset;
  bool welded;
  float support;  // height of the surface the bottom cube rests on
  float trayHeight;  // height of the tray's origin once settled
  std::string warning;  // what the build writes to standard error
};

const std::string kHullWarning =
    ": concave collision meshes of moving bodies ('tray') collide as their convex hulls; only a body that does not "
    "move (a static rigid body, a fixed base and the links welded to it) collides with a mesh's own triangles\n";

class ConcaveTray : public ::testing::TestWithParam<TrayCase> {};

// Three 0.05 m cubes dropped as a stack into a tray whose collision mesh is
// marked concave: where the tray does not move they come to rest inside it,
// on its floor, as PyBullet keeps them; its hull (a convex mesh, or a tray
// that moves) holds them on its top. The column starts 0.5 mm apart, so that
// it lands as one stack: cubes a centimetre apart strike one another in turn,
// and whether the top one then stays on is up to those bounces (about half of
// small shifts of the drop topple it, in the engine as in a stack dropped on
// the ground).
TEST_P(ConcaveTray, HoldsDroppedCubesInsideOnlyWhereItDoesNotMove) {
  const TrayCase& c = GetParam();
  HX::Test::TempDir dir;
  std::ofstream(dir.path() / "tray.obj") << trayObj();
  const std::string path = (dir.path() / "tray.urdf").string();
  std::ofstream(path) << trayUrdf(c.collisionAttributes, c.mass, c.comOffset, c.welded);
  const Asset::URDFImportResult imported =
      Asset::URDFLoader::parseIntoData(path, 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD);
  ASSERT_TRUE(imported.diagnostics.warnings.empty());
  const Asset::ArticulationDesc& desc = imported.articulation;

  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  HX::Test::QuietWorld q(config);
  PhysicsWorld& world = q.world;
  world.addDefaultGround();
  HX::Test::StreamCapture err(std::cerr);
  Articulation tray;
  std::function<float()> trayHeight;
  switch (c.body) {
    case TrayBody::ARTICULATION_FREE_BASE:
    case TrayBody::ARTICULATION_FIXED_BASE:
      tray = robots::buildRobot(world, desc,
                                c.body == TrayBody::ARTICULATION_FREE_BASE ? ArticulationConfig::freeBase()
                                                                           : ArticulationConfig::fixedBase());
      trayHeight = [&] { return tray.getRootPositionFlat()[2]; };
      break;
    case TrayBody::STATIC_RIGID: {
      const RigidStatic body = world.createStaticRigid(desc, glm::vec3(0.0f), HX::Test::kIdentity, 0, 0.02f, 0.0f);
      trayHeight = [body] { return body.getGlobalPose().position.z; };
      break;
    }
    case TrayBody::DYNAMIC_RIGID: {
      const RigidDynamic body =
          world.createDynamicRigid(desc, glm::vec3(0.0f), HX::Test::kIdentity, 100.0f, 0, 0.02f, 0.0f);
      trayHeight = [body] { return body.getGlobalPose().position.z; };
      break;
    }
  }
  EXPECT_EQ(err.take(), c.warning);

  constexpr float kHalf = 0.025f;
  std::vector<RigidDynamic> cubes;
  for (int k = 0; k < 3; ++k)
    cubes.push_back(world.createDynamicBox(glm::vec3(kHalf), glm::vec3(0.05f, -0.03f, 0.2f + 0.0505f * k),
                                           HX::Test::kIdentity, 500.0f));
  HX::Test::run(world, 3 * 240);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(cubes[k].getGlobalPose().position.z, c.support + kHalf * (2 * k + 1), 0.005f) << "cube " << k;
  EXPECT_NEAR(trayHeight(), c.trayHeight, 0.005f);
}

INSTANTIATE_TEST_SUITE_P(
    Trays, ConcaveTray,
    ::testing::Values(
        TrayCase{"ConcaveStaticObject", TrayBody::ARTICULATION_FREE_BASE, "concave=\"yes\"", 0.0f, 0.0f, false,
                 kTrayFloor, 0.0f,
                 "Warning: articulation with root link 'tray': every link has mass 0 and no joint moves, so it is "
                 "built static (a fixed base), as mass 0 means for a rigid object; give a link mass to make it "
                 "dynamic\n"},
        TrayCase{"ConcaveFixedBase", TrayBody::ARTICULATION_FIXED_BASE, "concave=\"yes\"", 2.0f, 0.0f, false,
                 kTrayFloor, 0.0f, ""},
        TrayCase{"ConcaveFixedBaseOffCentreMass", TrayBody::ARTICULATION_FIXED_BASE, "concave=\"yes\"", 2.0f, 0.1f,
                 false, kTrayFloor, 0.0f, ""},
        TrayCase{"ConcaveWeldedToAFixedBase", TrayBody::ARTICULATION_FIXED_BASE, "concave=\"yes\"", 2.0f, 0.0f,
                 true, kTrayFloor, 0.0f, ""},
        TrayCase{"ConcaveStaticRigid", TrayBody::STATIC_RIGID, "concave=\"yes\"", 2.0f, 0.0f, false, kTrayFloor,
                 0.0f, ""},
        TrayCase{"ConvexFixedBase", TrayBody::ARTICULATION_FIXED_BASE, "", 2.0f, 0.0f, false, kTrayTop, 0.0f, ""},
        // A tray that falls rests its hull's bottom on the ground.
        TrayCase{"ConcaveFreeBase", TrayBody::ARTICULATION_FREE_BASE, "concave=\"yes\"", 2.0f, 0.0f, false,
                 kTrayTop - kTrayFloor, -kTrayFloor, "Warning: articulation with root link 'tray'" + kHullWarning},
        TrayCase{"ConcaveDynamicRigid", TrayBody::DYNAMIC_RIGID, "concave=\"yes\"", 2.0f, 0.0f, false,
                 kTrayTop - kTrayFloor, -kTrayFloor, "Warning: PhysicsWorld::createDynamicRigid" + kHullWarning}),
    [](const auto& info) { return std::string(info.param.name); });

// A robot with moving joints is never frozen for its massless links: a
// massless base link above the real base and a massless link on a joint
// take the least moving mass, with one warning naming them, and the robot
// falls and swings.
TEST(ArticulationMasslessLinks, RobotWithMovingJointsStaysDynamic) {
  RobotBody base;  // base_link: mass 0, as exporters write it
  base.inertial = robots::pointMass(0.0f, Vector3f::Zero(), 0.0f);
  RobotBody body;  // the real base, fixed to it
  body.parent = 0;
  body.inertial = robots::pointMass(5.0f, Vector3f::Zero(), 0.05f);
  RobotBody arm;
  arm.parent = 1;
  arm.offset = Vector3f(0.2f, 0, 0);
  arm.joints = {robots::revolute(Vector3f::UnitY(), "shoulder")};
  arm.inertial = robots::pointMass(1.0f, Vector3f(0.2f, 0, 0));
  RobotBody tip;  // massless, on a joint
  tip.parent = 2;
  tip.offset = Vector3f(0.4f, 0, 0);
  tip.joints = {robots::revolute(Vector3f::UnitY(), "wrist")};
  tip.inertial = robots::pointMass(0.0f, Vector3f::Zero(), 0.0f);
  HX::Test::StreamCapture err(std::cerr);
  PhysicsWorld world{PhysicsConfig::zUp()};
  Articulation a = robots::buildRobot(world, robots::describe({base, body, arm, tip}), ArticulationConfig::freeBase());
  EXPECT_EQ(err.take(),
            "Warning: articulation with root link 'body0': links without mass ('body0', 'body3') simulate with 1e-06 "
            "kg and principal moments of at least 1e-09 kg·m², the least a moving link needs\n");
  HX::Test::run(world, 30);
  const std::vector<float> root = a.getRootPositionFlat();
  EXPECT_LT(root[2], -0.05f);  // falling freely
  const std::vector<float> q = a.getDofPositions();
  for (const float v : q) EXPECT_TRUE(std::isfinite(v));
}

// A massless link whose joint moves mass below it (an MJCF joint chain's
// link, at its joint's anchor) simulates without a word, and the robot
// swings on both joints.
TEST(ArticulationMasslessLinks, MasslessLinkMovingMassBelowItGoesUnnamed) {
  RobotBody base;
  base.inertial = robots::pointMass(2.0f, Vector3f::Zero(), 0.05f);
  RobotBody anchor;  // massless, on the first hinge
  anchor.parent = 0;
  anchor.offset = Vector3f(0, 0, -0.1f);
  anchor.joints = {robots::revolute(Vector3f::UnitY(), "pitch")};
  anchor.inertial = robots::pointMass(0.0f, Vector3f::Zero(), 0.0f);
  RobotBody foot;  // on the second, below the first
  foot.parent = 1;
  foot.offset = Vector3f(0, 0, -0.05f);
  foot.joints = {robots::revolute(Vector3f::UnitX(), "roll")};
  foot.inertial = robots::pointMass(1.0f, Vector3f(0.1f, 0.05f, -0.2f), 0.01f);
  HX::Test::StreamCapture err(std::cerr);
  PhysicsWorld world{PhysicsConfig::zUp()};
  Articulation a =
      robots::buildRobot(world, robots::describe({base, anchor, foot}), ArticulationConfig::fixedBase());
  EXPECT_EQ(err.take(), "");
  HX::Test::run(world, 100);
  const std::vector<float> q = a.getDofPositions();
  ASSERT_EQ(q.size(), 2u);
  for (const float v : q) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(std::abs(v), 1e-3f);
  }
}

// A fixed-base chain of 10 000 hinged bodies (1 cm apart along x, 10 g
// each), every 1 000th carrying a ball that rests on the ground. Its joint
// rows and contact responses take memory linear in the DOFs; what Bullet
// keeps per multibody (a DOFs² buffer, 800 MB here) is the only square term.
TEST(ArticulationLongChain, TenThousandHingesStepOnTheGround) {
  constexpr int kBodies = 10001;
  std::vector<RobotBody> bodies(kBodies);
  bodies[0].inertial = robots::pointMass(1.0f, Vector3f::Zero());
  for (int i = 1; i < kBodies; ++i) {
    bodies[i].parent = i - 1;
    bodies[i].offset = Vector3f(i == 1 ? 0.0f : 0.01f, 0, 0);
    Asset::JointDesc j = robots::revolute(Vector3f::UnitY(), fmt::format("j{}", i));
    j.lo_limit = -Asset::JointDesc::kNoLimit;
    j.hi_limit = Asset::JointDesc::kNoLimit;
    bodies[i].joints = {j};
    bodies[i].inertial = robots::pointMass(0.01f, Vector3f(0.005f, 0, 0), 1e-6f);
    if (i % 1000 == 0) {
      Asset::CollisionGeomDesc ball;
      ball.type = Asset::CollisionGeomDesc::SPHERE;
      ball.size = Vector3f(0.05f, 0, 0);
      bodies[i].collision = {ball};
      bodies[i].hasCollision = true;
    }
  }
  HX::Test::QuietWorld q;
  q.world.addDefaultGround();
  Articulation chain = robots::buildRobot(q.world, robots::describe(bodies), ArticulationConfig::fixedBase());
  ASSERT_EQ(chain.numDofs(), kBodies - 1);
  PhysicsPose at;
  at.position = glm::vec3(0, 0, 0.05f);  // the balls' bottoms on the ground
  chain.resetRoot(at);
  HX::Test::run(q.world, 3);
  EXPECT_GE(q.world.getContacts().size(), 10u);  // every ball
  const std::vector<float> z = chain.getLinkPositionsFlat();
  for (const float v : z) ASSERT_TRUE(std::isfinite(v));
  // Between two balls the chain sags under its weight; on a ball it holds.
  EXPECT_LT(z[3 * 1500 + 2], 0.05f - 1e-5f);
  EXPECT_NEAR(z[3 * 2000 + 2], 0.05f, 0.01f);
}

}  // namespace
}  // namespace HX
