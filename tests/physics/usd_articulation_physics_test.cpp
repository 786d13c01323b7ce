// A USD robot in the physics world: the importer's description goes
// unchanged into Articulation::build and behaves as its inertia predicts.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "asset/urdf/urdf_loader.h"
#include "asset/usd_loader.h"
#include "physics/articulation_template.h"
#include "physics/articulation_sim.h"
#include "physics/detail/bullet_world.h"
#include "physics_test_world.h"
#include "test_support.h"

namespace HX {
namespace {

namespace robots = HX::Test;

// Base at the origin; Bob on a hinge about y at the base, its mass 0.5 below
// the pivot with 1e-3 kg m^2 about its centre; tetrahedral hulls.
const char* const kPendulum = R"(#usda 1.0
(
    defaultPrim = "Pendulum"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "Pendulum" {
    def Xform "Base" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        float physics:mass = 2
        point3f physics:centerOfMass = (0, 0, 0)
        quatf physics:principalAxes = (1, 0, 0, 0)
        float3 physics:diagonalInertia = (0.001, 0.001, 0.001)
        def Mesh "BaseHull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
            uniform token physics:approximation = "convexHull"
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2]
            point3f[] points = [(0, 0, 0), (0.05, 0, 0), (0, 0.05, 0), (0, 0, 0.05)]
        }
    }
    def Xform "Bob" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        float physics:mass = 1
        point3f physics:centerOfMass = (0, 0, -0.5)
        quatf physics:principalAxes = (1, 0, 0, 0)
        float3 physics:diagonalInertia = (0.001, 0.001, 0.001)
        def Mesh "BobHull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
            uniform token physics:approximation = "convexHull"
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2]
            point3f[] points = [(0, 0, -0.5), (0.05, 0, -0.5), (0, 0.05, -0.5), (0, 0, -0.45)]
        }
    }
    def PhysicsRevoluteJoint "Hinge" {
        rel physics:body0 = </Pendulum/Base>
        rel physics:body1 = </Pendulum/Bob>
        uniform token physics:axis = "Y"
        point3f physics:localPos0 = (0, 0, 0.25)
        float physics:lowerLimit = -90
        float physics:upperLimit = 90
    }
}
)";

// The same pendulum as URDF: the hinge 0.25 above the base, the bob's mass
// 0.5 below its own origin.
const char* const kPendulumUrdf = R"(<robot name="Pendulum">
  <link name="Base">
    <inertial><origin xyz="0 0 0"/><mass value="2"/>
      <inertia ixx="0.001" iyy="0.001" izz="0.001" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="Bob">
    <inertial><origin xyz="0 0 -0.5"/><mass value="1"/>
      <inertia ixx="0.001" iyy="0.001" izz="0.001" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <joint name="Hinge" type="revolute">
    <parent link="Base"/><child link="Bob"/><origin xyz="0 0 0.25"/><axis xyz="0 1 0"/>
    <limit lower="-1.5707963" upper="1.5707963" effort="1e30" velocity="1e30"/>
  </joint>
</robot>
)";

// Each text goes through its own importer and the two templates are compared field by field, so a
// difference in frames, units or link order between the importers shows up here without stepping a
// world.
TEST(UsdArticulationPhysics, SameArmAsUsdAndUrdfGivesEqualTemplates) {
  HX::Test::TempDir dir;
  // The stream is a temporary that dies at the end of the statement, which flushes and closes the
  // file before the importer opens it. A named stream would have to be closed first.
  std::ofstream(dir.path() / "pendulum.usda") << kPendulum;
  std::ofstream(dir.path() / "pendulum.urdf") << kPendulumUrdf;
  // Both importers are asked for the same "DFS" order, since the comparisons below pair links and
  // DOFs by index.
  const Asset::ArticulationDesc usd =
      Asset::USDLoader::parseArticulation((dir.path() / "pendulum.usda").string(), "", "DFS").articulation;
  const Asset::ArticulationDesc urdf = Asset::URDFLoader::parseIntoData((dir.path() / "pendulum.urdf").string(), 1.0f,
                                                                       "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
                                           .articulation;
  const ArticulationConfig config = ArticulationConfig::fixedBase();
  const auto a = ArticulationTemplate::create(usd.skeleton_tree, {}, usd.joints, usd.inertials, config);
  const auto b = ArticulationTemplate::create(urdf.skeleton_tree, {}, urdf.joints, urdf.inertials, config);
  // Names and parents come first because they show that index i means the same link in both
  // templates. The size checks before the loops are ASSERTs, as b is read at a's indices.
  EXPECT_EQ(a->names, b->names);
  EXPECT_EQ(a->tree->parentIndices(), b->tree->parentIndices());
  ASSERT_EQ(a->restPoses.size(), b->restPoses.size());
  for (std::size_t i = 0; i < a->restPoses.size(); ++i) {
    // The USD Bob has no transform of its own and only the joint's localPos0 lifts it by 0.25,
    // while the URDF states that offset as the joint's origin. Equal positions therefore need the
    // USD rest pose to follow the joint frame.
    EXPECT_NEAR(glm::length(a->restPoses[i].position - b->restPoses[i].position), 0.0f, 1e-5f) << i;
    // A quaternion and its negation are the same rotation, so the dot product may be 1 or -1 and
    // its absolute value is compared.
    EXPECT_NEAR(std::abs(glm::dot(a->restPoses[i].rotation, b->restPoses[i].rotation)), 1.0f, 1e-5f) << i;
  }
  ASSERT_EQ(a->dofs.size(), b->dofs.size());
  for (std::size_t i = 0; i < a->dofs.size(); ++i) {
    EXPECT_EQ(a->dofs[i].linkIndex, b->dofs[i].linkIndex);
    EXPECT_EQ(a->dofs[i].name, b->dofs[i].name);
    EXPECT_EQ(a->dofs[i].axis, b->dofs[i].axis);
    // The USD limits are in degrees and the URDF's in radians: 90 · π / 180 = 1.5707963, so a
    // missed conversion would be off by far more than the tolerance.
    EXPECT_NEAR(a->dofs[i].lower, b->dofs[i].lower, 1e-5f);
    EXPECT_NEAR(a->dofs[i].upper, b->dofs[i].upper, 1e-5f);
  }
  // Inertials are looked up by body, not by position, so this comparison does not depend on the
  // order the two containers keep.
  for (const auto& [body, inertial] : a->inertials) {
    const Asset::InertialDesc& other = b->inertials.at(body);
    EXPECT_NEAR(inertial.mass, other.mass, 1e-6f) << body;
    // isApprox is relative to the vectors' length: Bob's centre of mass, 0.5 long, may differ by
    // 5e-6, while the base's is zero and must be exactly zero in both.
    EXPECT_TRUE(inertial.com.isApprox(other.com, 1e-5f)) << body;
    // The relative test matters for values this small: an absolute 1e-5 would let 0.001 be wrong
    // by one percent.
    EXPECT_TRUE(inertial.diag_inertia.isApprox(other.diag_inertia, 1e-5f)) << body;
    // With three equal moments every rotation gives valid principal axes, so this holds only if
    // both importers settle on the same one, up to sign.
    EXPECT_NEAR(std::abs(inertial.quat.dot(other.quat)), 1.0f, 1e-5f) << body;
  }
}

// The bob is let go slightly off the vertical and its period, measured from the hinge velocity, is
// held against the formula for a compound pendulum. Mass, centre of mass and inertia from the USD
// file all enter that formula.
TEST(UsdArticulationPhysics, PendulumSwingsWithThePeriodOfItsInertia) {
  HX::Test::TempDir dir;
  const std::filesystem::path file = dir.path() / "pendulum.usda";
  std::ofstream(file) << kPendulum;
  const Asset::ArticulationDesc desc = Asset::USDLoader::parseArticulation(file.string(), "", "DFS").articulation;
  PhysicsWorld world{PhysicsConfig::zUp()};
  Articulation a = robots::buildRobot(world, desc, robots::undamped());
  ASSERT_EQ(a.numDofs(), 1);
  // 0.05 rad keeps the small-angle formula valid: the true period is longer by about 0.05² / 16,
  // or 0.016 percent, far inside the 2 percent allowed. It also stays clear of the hinge limits.
  a.setDofState({0.05f}, {0.0f});
  HX::Test::PeriodMeter meter;
  // The sample time is s · dt with s counted from 1, because the velocity is read after the step.
  // At 1/60 s a step, 720 steps would cover 12 s, a little over eight swings.
  for (int s = 1; s <= 60 * 12; ++s) {
    world.step();
    meter.add(s * world.dt(), a.getDofVelocities()[0]);
  }
  const double m = 1.0, L = 0.5, Icm = 1e-3;
  // The inertia about the pivot is Icm + m L² = 0.001 + 0.25 = 0.251, and the gravity stiffness is
  // 9.81 · 0.5 = 4.905, which gives a period of about 1.421 s.
  const double expected = 2 * M_PI * std::sqrt((Icm + m * L * L) / (m * 9.81 * L));
  // Stops the test before a period resting on too few measurements is compared.
  ASSERT_GT(meter.count, 5);
  EXPECT_NEAR(meter.period(), expected, 0.02 * expected);
}

// The wheel of expectWheelTurnsAsFarAsItsJointAllows, as USD: a revolute
// joint without limits (or with infinite ones) is unlimited, as an MJCF
// hinge without a range; "no limit" survives the degree conversion.
struct UsdWheelCase {
  // Becomes the test's name through the generator below, so it must be unique among the cases and
  // hold only letters, digits and underscores.
  std::string label;
  // Pasted as it stands between the joint's braces, so it must be valid usda lines. An empty
  // string leaves the joint with no limit attributes.
  std::string limits;  // the hinge's limit attributes
  // What the shared wheel check is told to expect of the imported joint.
  bool limited;
};

class UsdWheel : public ::testing::TestWithParam<UsdWheelCase> {};

// Writes a cart whose only varying part is the hinge's limits, imports it, and leaves the motion
// to the check shared with other robot descriptions.
TEST_P(UsdWheel, TurnsAsFarAsItsJointAllows) {
  const UsdWheelCase& c = GetParam();
  HX::Test::TempDir dir;
  const std::filesystem::path file = dir.path() / "wheel.usda";
  // + binds tighter than <<, so the two raw strings and the limits are joined into one text before
  // it is written.
  std::ofstream(file) << R"(#usda 1.0
(
    defaultPrim = "Cart"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "Cart" {
    def Xform "Base" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        float physics:mass = 2
        point3f physics:centerOfMass = (0, 0, 0)
        quatf physics:principalAxes = (1, 0, 0, 0)
        float3 physics:diagonalInertia = (0.1, 0.1, 0.1)
    }
    def Xform "Wheel" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        float physics:mass = 1
        point3f physics:centerOfMass = (0, 0, 0)
        quatf physics:principalAxes = (1, 0, 0, 0)
        float3 physics:diagonalInertia = (0.01, 0.01, 0.01)
    }
    def PhysicsRevoluteJoint "Spin" {
        rel physics:body0 = </Cart/Base>
        rel physics:body1 = </Cart/Wheel>
        uniform token physics:axis = "Z"
)" + c.limits + R"(
    }
}
)";
  const Asset::ArticulationDesc desc = Asset::USDLoader::parseArticulation(file.string(), "", "DFS").articulation;
  HX::Test::expectWheelTurnsAsFarAsItsJointAllows(desc, c.limited);
}

// The first two cases reach the same unlimited joint by different routes, absent attributes and
// infinite ones. Infinity times π / 180 is still infinity, whereas the third case's 90 degrees
// must become a real stop.
INSTANTIATE_TEST_SUITE_P(
    Joints, UsdWheel,
    ::testing::Values(UsdWheelCase{"Unauthored", "", false},
                      UsdWheelCase{"Infinite", "        float physics:lowerLimit = -inf\n"
                                               "        float physics:upperLimit = inf", false},
                      UsdWheelCase{"Limited", "        float physics:lowerLimit = -90\n"
                                              "        float physics:upperLimit = 90", true}),
    [](const auto& info) { return info.param.label; });

// A free-base box whose convex hull (a 0.2 m cube, 0.2 to 0.4 above the body
// origin) is imported from USD and dropped onto the ground.
const char* const kBox = R"(#usda 1.0
(
    defaultPrim = "Box"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "Box" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
    float physics:mass = 1
    point3f physics:centerOfMass = (0, 0, 0.3)
    quatf physics:principalAxes = (1, 0, 0, 0)
    float3 physics:diagonalInertia = (0.0067, 0.0067, 0.0067)
    def Mesh "Hull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
        uniform token physics:approximation = "convexHull"
        int[] faceVertexCounts = [4, 4, 4, 4, 4, 4]
        int[] faceVertexIndices = [0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7]
        point3f[] points = [(-0.1, -0.1, 0.2), (0.1, -0.1, 0.2), (0.1, 0.1, 0.2), (-0.1, 0.1, 0.2),
                            (-0.1, -0.1, 0.4), (0.1, -0.1, 0.4), (0.1, 0.1, 0.4), (-0.1, 0.1, 0.4)]
    }
}
)";

// The hull sits off the body origin, so the resting height shows whether the collision shape kept
// its offset through import and build.
TEST(UsdArticulationPhysics, ConvexHullRestsOnTheGround) {
  HX::Test::TempDir dir;
  const std::filesystem::path file = dir.path() / "box.usda";
  std::ofstream(file) << kBox;
  const Asset::ArticulationDesc desc = Asset::USDLoader::parseArticulation(file.string(), "", "DFS").articulation;
  PhysicsWorld world{PhysicsConfig::zUp()};
  world.addDefaultGround();
  Articulation a = robots::buildRobot(world, desc, ArticulationConfig::freeBase());
  // From a root at height zero the hull falls 0.2 m, which takes about 0.2 s. The remaining steps
  // let the contact come to rest before anything is read.
  for (int s = 0; s < 120; ++s) world.step();
  // The hull's bottom face, 0.2 above the body origin, lies on the plane.
  const std::vector<float> p = a.getRootPositionFlat();
  ASSERT_EQ(p.size(), 3U);
  // At rest the body origin is therefore about 0.2 below the ground. A position reported at the
  // centre of mass would be near 0.1 and fail.
  EXPECT_NEAR(p[2] + 0.2f, 0.0f, 0.02f);
  // Element 3 is the quaternion's scalar part, cos(θ/2). Staying within 1e-3 of 1 allows a turn of
  // about 5 degrees at most, so the box still lies on its bottom face.
  EXPECT_NEAR(std::abs(a.getRootRotationFlat()[3]), 1.0f, 1e-3f);
  // Tells a box at rest from one that merely passes through the right height.
  EXPECT_NEAR(a.getRootLinearVelocityFlat()[2], 0.0f, 0.05f);
}


// A leg as a URDF: a thigh with inertia, a shin without <inertial> (its mass
// comes from its collision box) and a 0 kg foot without collision on a fixed
// joint, as robot descriptions often have.
const char* const kLegUrdf = R"(<robot name="Leg">
  <link name="hip">
    <inertial><origin xyz="0 0 0"/><mass value="3"/>
      <inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="thigh">
    <inertial><origin xyz="0 0 -0.15"/><mass value="1.2"/>
      <inertia ixx="0.006" iyy="0.0061" izz="0.0006" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><origin xyz="0 0 -0.15"/><geometry><box size="0.06 0.05 0.24"/></geometry></collision>
  </link>
  <link name="shin">
    <collision><origin xyz="0 0.01 -0.14"/><geometry><box size="0.04 0.05 0.22"/></geometry></collision>
  </link>
  <link name="foot">
    <inertial><origin xyz="0 0 0"/><mass value="0"/>
      <inertia ixx="0" iyy="0" izz="0" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <joint name="hip_pitch" type="revolute">
    <parent link="hip"/><child link="thigh"/><origin xyz="0 0 -0.05"/><axis xyz="0 1 0"/>
    <limit lower="-2" upper="2" effort="1e30" velocity="1e30"/>
  </joint>
  <joint name="knee" type="revolute">
    <parent link="thigh"/><child link="shin"/><origin xyz="0 0 -0.3"/><axis xyz="1 0 0"/>
    <limit lower="-2.5" upper="0.5" effort="1e30" velocity="1e30"/>
  </joint>
  <joint name="ankle" type="fixed">
    <parent link="shin"/><child link="foot"/><origin xyz="0 0 -0.28"/>
  </joint>
</robot>
)";

// The leg converted to USD by usd-core (the oracle, in its own environment)
// and imported imports, and under the same PD gains moves as the URDF leg:
// the converter writes the gains per degree, the importer reads them back
// per radian. The URDF leg's shin gets UsdPhysics' default density, which is
// what the USD leg's shin is computed with.
TEST(UsdArticulationPhysics, LegConvertedFromUrdfHoldsItsPoseLikeTheUrdfLeg) {
  // The oracle is required: without the variable or the Python environment the test fails and is
  // not skipped. This ASSERT must precede the path built from the pointer, which may not be null.
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path oracle = std::filesystem::path(source) / ".venv-usd-oracle/bin/python";
  ASSERT_TRUE(std::filesystem::exists(oracle)) << oracle << " missing: run `make setup`";
  HX::Test::TempDir dir;
  const std::filesystem::path urdfFile = dir.path() / "leg.urdf", usdFile = dir.path() / "leg.usda";
  std::ofstream(urdfFile) << kLegUrdf;
  // The same gains are spelled out as "40 2" at the end of the converter's command, so the two
  // places must change together.
  constexpr float kp = 40.0f, kd = 2.0f;
  // The child process inherits this one's environment. The two USD variables are removed so that
  // usd-core does not pick up plugin paths or a thread limit set for the USD library used here.
  const std::string command = "env -u PXR_PLUGINPATH_NAME -u PXR_WORK_THREAD_LIMIT " + oracle.string() + " " +
                              (std::filesystem::path(source) / "tests/physics/urdf_to_usd.py").string() + " " +
                              urdfFile.string() + " " + usdFile.string() + " 40 2";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const Asset::USDArticulationImportResult usd = Asset::USDLoader::parseArticulation(usdFile.string(), "", "DFS");
  Asset::ArticulationDesc urdf = Asset::URDFLoader::parseIntoData(urdfFile.string(), 1.0f, "DFS",
                                                                  Utils::CoordinateSystem::Z_UP_X_FORWARD)
                                     .articulation;
  // Masses and joint angles are compared by index further down, which means something only if both
  // trees list the same links in the same order.
  ASSERT_EQ(usd.articulation.skeleton_tree->nodeNames(), urdf.skeleton_tree->nodeNames());
  // The whole message is matched, body path included, so rewording the importer's warning breaks
  // this test.
  EXPECT_NE(std::find(usd.diagnostics.warnings.begin(), usd.diagnostics.warnings.end(),
                      "USD body has mass 0 and no collision shapes; it stays massless: /Robot/foot"),
            usd.diagnostics.warnings.end());
  // The URDF text carries no drive gains, so they are set by hand to what the converter was given.
  for (auto& [body, axes] : urdf.joints) {
    for (Asset::JointDesc& j : axes) j.kp = kp, j.kd = kd;
  }
  // The tolerance scales with each gain, 0.004 for kp. A value left per degree would read 40 · π /
  // 180 ≈ 0.70 and fail.
  for (const auto& [body, axes] : usd.articulation.joints) {
    EXPECT_NEAR(axes.front().kp, kp, 1e-4f * kp) << body;
    EXPECT_NEAR(axes.front().kd, kd, 1e-4f * kd) << body;
  }
  ArticulationConfig config = ArticulationConfig::fixedBase();
  // Needed for the URDF shin, which has a box but no mass. Both legs are built from this one
  // config so that nothing else differs between them.
  config.fallback_link_density = 1000.0f;
  // One world each, with equal settings, so the legs cannot touch or share a solve and can be
  // stepped side by side.
  PhysicsWorld usdWorld{PhysicsConfig::zUp()}, urdfWorld{PhysicsConfig::zUp()};
  Articulation a = robots::buildRobot(usdWorld, usd.articulation, config);
  Articulation b = robots::buildRobot(urdfWorld, urdf, config);
  // Hip and knee only: the fixed ankle adds no DOF. The two-element states and targets below rely
  // on this count.
  ASSERT_EQ(a.numDofs(), 2);
  ASSERT_EQ(b.numDofs(), 2);
  const std::vector<float> massesA = a.getLinkMasses(), massesB = b.getLinkMasses();
  ASSERT_EQ(massesA.size(), massesB.size());
  for (std::size_t i = 0; i < massesA.size(); ++i) EXPECT_NEAR(massesA[i], massesB[i], 1e-4f) << i;
  // A check against the box itself, since two legs wrong in the same way would still agree: 0.04 ·
  // 0.05 · 0.22 m³ at 1000 kg/m³ is 0.44 kg. Index 2 follows from the chain hip, thigh, shin,
  // foot.
  EXPECT_NEAR(massesA[2], 1000.0f * 0.04f * 0.05f * 0.22f, 1e-4f);  // the shin, from its box

  // Released away from the held pose, both settle towards it alike.
  for (Articulation* r : {&a, &b}) {
    // Both joints start 0.5 rad from their targets, and start and target lie inside the joint
    // limits, so the motion is shaped by drives, inertia and gravity and not by a stop.
    r->setDofState({0.6f, -0.8f}, {0.0f, 0.0f});
    r->setDriveTargets({0.1f, -0.3f});
  }
  double worst = 0.0;
  // Rounded because 2.0 / dt may land just below a whole number, and the cast alone would then
  // drop a step.
  for (int s = 0; s < int(std::round(2.0 / usdWorld.dt())); ++s) {
    usdWorld.step();
    urdfWorld.step();
    const std::vector<float> qa = a.getDofPositions(), qb = b.getDofPositions();
    // Keeps the largest gap over the whole motion, so a difference in damping or inertia that
    // fades once the legs settle still counts.
    for (int d = 0; d < 2; ++d) worst = std::max(worst, double(std::abs(qa[d] - qb[d])));
  }
  EXPECT_LT(worst, 1e-3);
  // The tolerance leaves room for sag: a PD drive rests where kp times the error balances gravity,
  // here roughly 0.36 N·m / 40 ≈ 0.009 rad at the hip.
  EXPECT_NEAR(a.getDofPositions()[0], 0.1f, 0.05f);  // the drives do hold the leg
}
}  // namespace
}  // namespace HX
