// MJCF robots in the physics world: a wheel whose hinge has no range spins
// freely while one with a range stops at it; bodies whose joints make chains
// of links build and drive every joint; and a real MJCF humanoid
// (booster_t1, ../shared/corpus) imported Z-up, built fixed-base and held by
// its own position actuators' gains settles at its keyframe "home" and at its
// zero pose; a body whose feet collide only through contact pairs stands
// on the ground. Gains and targets are read from the file with the XML
// parser alone.

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "asset/mjcf/mjcf_loader.h"
#include "physics/articulation.h"
#include "physics/physics.h"
#include "physics_test_world.h"
#include "test_support.h"

namespace HX {
namespace {

using tinyxml2::XMLElement;

std::vector<float> numbers(const char* text) {
  std::vector<float> out;
  std::istringstream in(text ? text : "");
  float v = 0.0f;
  while (in >> v) out.push_back(v);
  return out;
}

// Joint names in document order (MuJoCo's qpos order), free joints left out.
void collectJointNames(const XMLElement* body, std::vector<std::string>& out) {
  for (const XMLElement* e = body->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string tag = e->Name();
    if (tag == "joint" && e->Attribute("name")) out.push_back(e->Attribute("name"));
    if (tag == "body") collectJointNames(e, out);
  }
}

struct T1File {
  float kp = 0.0f, kv = 0.0f;
  std::vector<std::string> jointNames;
  std::vector<float> home;  // joint part of the keyframe's qpos
};

T1File readT1(const std::string& path) {
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  T1File f;
  const XMLElement* root = doc.RootElement();
  for (const XMLElement* d = root->FirstChildElement("default")->FirstChildElement("default"); d;
       d = d->NextSiblingElement("default")) {
    if (std::string(d->Attribute("class")) == "t1") {
      d->FirstChildElement("position")->QueryFloatAttribute("kp", &f.kp);
      d->FirstChildElement("position")->QueryFloatAttribute("kv", &f.kv);
    }
  }
  collectJointNames(root->FirstChildElement("worldbody"), f.jointNames);
  const XMLElement* key = root->FirstChildElement("keyframe")->FirstChildElement("key");
  const std::vector<float> qpos = numbers(key->Attribute("qpos"));
  f.home.assign(qpos.begin() + 7, qpos.end());  // after the root's position and quaternion
  return f;
}

struct WheelCase {
  std::string label;
  std::string joint;  // attributes of the wheel's hinge
  bool limited;
};

class MjcfWheel : public ::testing::TestWithParam<WheelCase> {};

// The wheel of expectWheelTurnsAsFarAsItsJointAllows, as MJCF.
TEST_P(MjcfWheel, TurnsAsFarAsItsJointAllows) {
  const WheelCase& c = GetParam();
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "wheel.xml").string();
  std::ofstream(path) << ("<mujoco><worldbody><body name=\"base\"><inertial pos=\"0 0 0\" mass=\"2\" "
                                 "diaginertia=\"0.1 0.1 0.1\"/><body name=\"wheel\"><joint name=\"spin\" "
                                 "axis=\"0 0 1\" " + c.joint + "/><inertial pos=\"0 0 0\" mass=\"1\" "
                                 "diaginertia=\"0.01 0.01 0.01\"/></body></body></worldbody></mujoco>");
  const Asset::ArticulationDesc desc =
      Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD).articulation;
  HX::Test::expectWheelTurnsAsFarAsItsJointAllows(desc, c.limited);
}

INSTANTIATE_TEST_SUITE_P(Joints, MjcfWheel,
                         ::testing::Values(WheelCase{"NoRange", "", false},
                                           WheelCase{"LimitedFalse", "limited=\"false\" range=\"-90 90\"", false},
                                           WheelCase{"Range", "range=\"-90 90\"", true}),
                         [](const auto& info) { return info.param.label; });

// A fingertip whose moments come from its 1 cm sphere as MuJoCo computes
// them (1.7e-7 kg·m², no import-time floor) swings as a pendulum 2 cm below
// its hinge at the world's default step without gaining energy.
TEST(ArticulationFromMJCF, FingertipOfMuJoCosSmallMomentsSwingsStably) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "finger.xml").string();
  std::ofstream(path) << "<mujoco><worldbody><body name=\"palm\"><geom type=\"box\" size=\"0.02 0.02 0.02\"/>"
                         "<body name=\"tip\" pos=\"0 0 -0.05\"><joint name=\"knuckle\" axis=\"0 1 0\"/>"
                         "<geom size=\"0.01\" pos=\"0 0 -0.02\"/></body></body></worldbody></mujoco>";
  const Asset::ArticulationDesc desc =
      Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD).articulation;
  ASSERT_LT(desc.inertials.at(1).diag_inertia.maxCoeff(), 2e-7f);
  HX::Test::QuietWorld q(PhysicsConfig::zUp());
  Articulation finger = Articulation::build(q.world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                            desc.inertials, ArticulationConfig::fixedBase());
  finger.setDofState({0.5f}, {0.0f});
  float lowest = 0.0f, highest = 0.0f;
  for (int step = 0; step < 2 * 60; ++step) {
    q.world.step();
    const float angle = finger.getDofPositions().at(0);
    ASSERT_TRUE(std::isfinite(angle)) << step;
    lowest = std::min(lowest, angle);
    highest = std::max(highest, angle);
  }
  EXPECT_LT(highest, 0.5f + 1e-3f);
  EXPECT_GT(-lowest, 0.3f);  // it swings through to the other side
  EXPECT_LT(-lowest, 0.5f + 1e-3f);
}

// A carriage on a slide along x and a hinge on one body, as MJCF writes a
// cylindrical pair (hinge about x) or a slide with a turntable (hinge about
// z): two DOFs, each moved by what acts along or about its own axis, each
// with its own limits and drive.
struct SlideHingeCase {
  const char* name;
  Eigen::Vector3f hinge;  // the hinge's axis (the slide runs along x)
  ArticulationAxis hingeDof;  // what the template calls the hinge's DOF
};

class MjcfSlideAndHinge : public ::testing::TestWithParam<SlideHingeCase> {};

TEST_P(MjcfSlideAndHinge, AreTwoDofsEachMovedByItsOwnLoad) {
  const SlideHingeCase& c = GetParam();
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "carriage.xml").string();
  std::ofstream(path) << fmt::format(
      "<mujoco><compiler angle=\"radian\"/><worldbody><body name=\"base\"><inertial pos=\"0 0 0\" mass=\"5\" "
      "diaginertia=\"0.1 0.1 0.1\"/><body name=\"carriage\"><joint name=\"slide\" type=\"slide\" axis=\"1 0 0\" "
      "range=\"-0.5 0.5\"/><joint name=\"turn\" type=\"hinge\" axis=\"{} {} {}\" range=\"-1 1\"/><inertial "
      "pos=\"0 0 0\" mass=\"2\" diaginertia=\"0.02 0.02 0.02\"/></body></body></worldbody></mujoco>",
      c.hinge.x(), c.hinge.y(), c.hinge.z());
  const Asset::MJCFImportResult imported =
      Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  ASSERT_TRUE(imported.diagnostics.warnings.empty()) << imported.diagnostics.warnings.front();
  const Asset::ArticulationDesc& desc = imported.articulation;
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  HX::Test::QuietWorld q(config);
  ArticulationConfig fixed = ArticulationConfig::fixedBase();
  fixed.link_angular_damping = fixed.link_linear_damping = 0.0f;
  Articulation a =
      Articulation::build(q.world, desc.skeleton_tree, desc.collision_geoms, desc.joints, desc.inertials, fixed);
  ASSERT_EQ(a.numDofs(), 2);
  EXPECT_EQ(a.getDofNames(), (std::vector<std::string>{"slide", "turn"}));
  EXPECT_EQ(a.articulationTemplate()->dofs[0].axis, ArticulationAxis::X);
  EXPECT_EQ(a.articulationTemplate()->dofs[1].axis, c.hingeDof);
  EXPECT_EQ(a.getDofLimits(), (std::vector<std::array<float, 2>>{{-0.5f, 0.5f}, {-1.0f, 1.0f}}));
  const auto reset = [&] { a.setDofState({0.0f, 0.0f}, {0.0f, 0.0f}); };
  const auto centre = [&] {
    const std::vector<float> p = a.getLinkPositionsFlat();
    return glm::vec3(p[3], p[4], p[5]);
  };

  // 2 N along x through the centre of mass for 0.25 s: 0.5 · 1 m/s² · t².
  for (int step = 0; step < 60; ++step) {
    a.addLinkForce(1, glm::vec3(2, 0, 0));
    q.world.step();
  }
  EXPECT_NEAR(a.getDofPositions()[0], 0.03125f, 0.001f);
  EXPECT_NEAR(a.getDofPositions()[1], 0.0f, 1e-4f);
  EXPECT_NEAR(centre().x, 0.03125f, 0.001f);

  // A couple of 0.2 N·m about the hinge for 0.25 s: 0.5 · 10 rad/s² · t².
  reset();
  const glm::vec3 h(c.hinge.x(), c.hinge.y(), c.hinge.z());
  const glm::vec3 u = glm::normalize(glm::cross(h, std::abs(h.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0)));
  const glm::vec3 v = glm::cross(h, u);
  for (int step = 0; step < 60; ++step) {
    const glm::vec3 at = centre();
    a.addLinkForceAtPosition(1, v, at + 0.1f * u);
    a.addLinkForceAtPosition(1, -v, at - 0.1f * u);
    q.world.step();
  }
  EXPECT_NEAR(a.getDofPositions()[0], 0.0f, 1e-4f);
  EXPECT_NEAR(a.getDofPositions()[1], 0.3125f, 0.01f);

  // Each drive holds its own DOF at its target.
  reset();
  a.setKPs({200.0f, 2.0f});
  a.setKDs({40.0f, 0.4f});
  a.setDriveTargets({0.2f, -0.4f});
  HX::Test::run(q.world, 2 * 240);
  EXPECT_NEAR(a.getDofPositions()[0], 0.2f, 0.002f);
  EXPECT_NEAR(a.getDofPositions()[1], -0.4f, 0.005f);

  // The slide's limit stops it; the hinge keeps its target.
  a.setKPs({0.0f, 2.0f});
  for (int step = 0; step < 240; ++step) {
    a.addLinkForce(1, glm::vec3(20, 0, 0));
    q.world.step();
  }
  EXPECT_NEAR(a.getDofPositions()[0], 0.5f, 0.01f);
  EXPECT_NEAR(a.getDofPositions()[1], -0.4f, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    Axes, MjcfSlideAndHinge,
    ::testing::Values(SlideHingeCase{"Cylindrical", Eigen::Vector3f::UnitX(), ArticulationAxis::TWIST},
                      SlideHingeCase{"Turntable", Eigen::Vector3f::UnitZ(), ArticulationAxis::SWING1}),
    [](const auto& info) { return std::string(info.param.name); });

// A free body whose only colliding geoms are feet that collide through
// <contact><pair> with the floor (contype and conaffinity 0, as MuJoCo's
// Playground models write them) lands on the ground and stands, its feet's
// radius above it, rather than falling through.
TEST(ArticulationFromMJCF, FeetThatCollideThroughContactPairsStandOnTheGround) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "stand.xml").string();
  std::ofstream(path) << R"(<mujoco><default><geom contype="0" conaffinity="0"/></default><worldbody>
      <geom name="floor" type="plane" size="5 5 0.1"/><body name="torso" pos="0 0 0.5"><freejoint/>
      <geom type="box" size="0.2 0.2 0.05"/><geom name="f1" size="0.05" pos="0.15 0.15 -0.1"/>
      <geom name="f2" size="0.05" pos="-0.15 0.15 -0.1"/><geom name="f3" size="0.05" pos="0 -0.15 -0.1"/>
      </body></worldbody><contact><pair geom1="f1" geom2="floor"/><pair geom1="f2" geom2="floor"/>
      <pair geom1="floor" geom2="f3"/></contact></mujoco>)";
  const Asset::ArticulationDesc desc =
      Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD).articulation;
  ASSERT_EQ(desc.collision_geoms.at(0).size(), 3u);  // the feet; the box collides with nothing
  HX::Test::QuietWorld q(PhysicsConfig::zUp());
  q.world.addDefaultGround();
  Articulation robot = Articulation::build(q.world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                           desc.inertials, ArticulationConfig::freeBase());
  HX::Test::run(q.world, 2 * 60);
  const std::vector<float> p = robot.getLinkPositionsFlat();
  // The body's origin rests 0.15 m up: its feet's centres 0.1 below it, their radius 0.05.
  EXPECT_NEAR(p[2], 0.15f, 0.01f);
}

TEST(ArticulationFromMJCF, BoosterT1SettlesAtItsKeyframeAndZeroPose) {
  HX_REQUIRE_CORPUS(corpus);
  const std::string path = (corpus / "mjcf/booster_t1/t1.xml").string();
  const T1File file = readT1(path);
  ASSERT_EQ(file.kp, 75.0f);
  ASSERT_EQ(file.kv, 5.0f);

  const Asset::ArticulationDesc desc =
      Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD).articulation;
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  HX::Test::QuietWorld q(config);
  Articulation robot = Articulation::build(q.world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                           desc.inertials, ArticulationConfig::fixedBase());

  // DFS body order and joint entry order are the keyframe's joint order.
  ASSERT_EQ(robot.getDofNames(), file.jointNames);
  ASSERT_EQ(file.home.size(), static_cast<size_t>(robot.numDofs()));
  const size_t n = file.home.size();
  robot.setKPs(std::vector<float>(n, file.kp));
  robot.setKDs(std::vector<float>(n, file.kv));

  for (const std::vector<float>& target : {file.home, std::vector<float>(n, 0.0f)}) {
    robot.setDriveTargets(target);
    HX::Test::run(q.world, 3 * 240);
    const std::vector<float> position = robot.getDofPositions();
    const std::vector<float> velocity = robot.getDofVelocities();
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(position[i], target[i], 0.05f) << file.jointNames[i];
      EXPECT_LT(std::abs(velocity[i]), 0.05f) << file.jointNames[i] << " has not settled";
    }
  }
}

// Bodies whose joints make chains of links build and drive: a gripper of six
// joints on its root body, an ankle of two hinges at different heights, a
// hinge before a ball off it. Their DOFs are the file's joints in its
// order, each held at its own target by its drive.
TEST(ArticulationFromMJCF, JointChainsBuildWithTheFilesDofsAndDrive) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "chains.xml").string();
  std::ofstream(path) << R"(<mujoco><worldbody><body name="gripper" pos="0 0 1">
      <joint name="tx" type="slide" axis="1 0 0"/><joint name="ty" type="slide" axis="0 1 0"/>
      <joint name="tz" type="slide" axis="0 0 1"/><joint name="rx" axis="1 0 0"/><joint name="ry" axis="0 1 0"/>
      <joint name="rz" axis="0 0 1"/><geom type="box" size="0.05 0.05 0.02"/>
      <body name="shin" pos="0 0 -0.1"><joint name="knee" axis="0 1 0"/>
        <geom type="capsule" fromto="0 0 0 0 0 -0.3" size="0.04"/>
        <body name="foot" pos="0 0 -0.39"><joint name="ankle_y" axis="0 1 0" pos="0 0 0.08"/>
          <joint name="ankle_x" axis="1 0 0.5" pos="0 0 0.04"/><geom type="box" size="0.1 0.04 0.02"/></body></body>
      <body name="arm" pos="0.1 0 0"><joint name="lift" axis="1 0 0" pos="0 0.1 0.1"/>
        <joint name="shoulder" type="ball" pos="0.05 0 0.1"/><geom type="capsule" fromto="0 0 0 0.2 0 0" size="0.02"/>
      </body></body></worldbody></mujoco>)";
  const Asset::ArticulationDesc desc =
      Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD).articulation;
  HX::Test::QuietWorld q(PhysicsConfig::zUp());
  Articulation robot = Articulation::build(q.world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                           desc.inertials, ArticulationConfig::fixedBase());
  const std::vector<std::string> names = {"tx",     "ty",      "tz",   "rx",         "ry",         "rz",
                                          "knee",   "ankle_y", "ankle_x", "lift",     "shoulder_x", "shoulder_y",
                                          "shoulder_z"};
  ASSERT_EQ(robot.getDofNames(), names);
  const size_t n = names.size();
  robot.setKPs(std::vector<float>(n, 1e5f));  // stiff enough to hold the robot's weight on the slides
  robot.setKDs(std::vector<float>(n, 1e3f));
  std::vector<float> target(n);
  for (size_t d = 0; d < n; ++d) target[d] = 0.05f * static_cast<float>(d % 5) - 0.1f;
  robot.setDriveTargets(target);
  HX::Test::run(q.world, 3 * 60);
  const std::vector<float> position = robot.getDofPositions();
  for (size_t d = 0; d < n; ++d) EXPECT_NEAR(position[d], target[d], 0.01f) << names[d];
}


// MJCF fixtures built and stepped beside MuJoCo 4.0.1's figures (the
// importer's side of each is in the MuJoCo oracle test).
Asset::MJCFImportResult importText(const HX::Test::TempDir& dir, const std::string& text) {
  const std::string path = (dir.path() / "robot.xml").string();
  std::ofstream(path) << text;
  return Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
}

Articulation buildFixed(PhysicsWorld& world, const Asset::ArticulationDesc& desc) {
  ArticulationConfig fixed = ArticulationConfig::fixedBase();
  fixed.link_angular_damping = fixed.link_linear_damping = 0.0f;
  return Articulation::build(world, desc.skeleton_tree, desc.collision_geoms, desc.joints, desc.inertials, fixed);
}

// A gripper's welded bodies that hold only sites (robosuite's end-effector
// frames) weigh nothing, as in MuJoCo: the 2 kg palm and two 0.5 kg fingers
// weigh MuJoCo's 3 kg in all, not a kilogram more per site body.
TEST(ArticulationFromMJCF, SiteOnlyBodiesWeighNothingAsInMuJoCo) {
  HX::Test::TempDir dir;
  const Asset::MJCFImportResult r = importText(dir, R"(<mujoco><worldbody><body name="palm"><freejoint/>
      <inertial pos="0 0 0" mass="2" diaginertia="0.01 0.01 0.01"/>
      <body name="eef" pos="0 0 0.1"><site name="grip_site"/><body name="eef_cylinder"><site name="c"/></body></body>
      <body name="left" pos="0 0.02 0.05"><joint name="l" type="slide" axis="0 1 0" range="0 0.04"/>
        <inertial pos="0 0 0" mass="0.5" diaginertia="1e-4 1e-4 1e-4"/></body>
      <body name="right" pos="0 -0.02 0.05"><joint name="r" type="slide" axis="0 -1 0" range="0 0.04"/>
        <inertial pos="0 0 0" mass="0.5" diaginertia="1e-4 1e-4 1e-4"/></body></body></worldbody></mujoco>)");
  EXPECT_TRUE(r.diagnostics.warnings.empty()) << r.diagnostics.warnings.front();
  HX::Test::QuietWorld q;
  ArticulationConfig free = ArticulationConfig::freeBase();
  Articulation a = Articulation::build(q.world, r.articulation.skeleton_tree, r.articulation.collision_geoms,
                                       r.articulation.joints, r.articulation.inertials, free);
  EXPECT_NEAR(a.calcMass(), 3.0f, 1e-5f);  // MuJoCo's total: 3 kg
  HX::Test::run(q.world, 60);
  for (const float p : a.getLinkPositionsFlat()) ASSERT_TRUE(std::isfinite(p));
}

// A free root that holds nothing but a welded body of 2 kg (a robot's
// "base" frame, as MJCF files write them) weighs nothing itself, as in
// MuJoCo, and falls as the 2 kg body: 0.5 · 9.81 · (0.5 s)² in half a second.
TEST(ArticulationFromMJCF, MasslessFreeRootFallsAsTheBodyWeldedToIt) {
  HX::Test::TempDir dir;
  const Asset::MJCFImportResult r = importText(dir, R"(<mujoco><worldbody><body name="base" pos="0 0 5"><freejoint/>
      <body name="torso" pos="0.1 0 0"><geom type="box" size="0.1 0.05 0.02" mass="2"/></body></body>
      </worldbody></mujoco>)");
  EXPECT_TRUE(r.diagnostics.warnings.empty()) << r.diagnostics.warnings.front();
  EXPECT_EQ(r.articulation.inertials.at(0).mass, 0.0f);
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  HX::Test::QuietWorld q(config);
  HX::Test::StreamCapture err(std::cerr);
  Articulation a = Articulation::build(q.world, r.articulation.skeleton_tree, r.articulation.collision_geoms,
                                       r.articulation.joints, r.articulation.inertials, ArticulationConfig::freeBase());
  EXPECT_NEAR(a.calcMass(), 2.0f, 1e-5f);
  HX::Test::run(q.world, 120);
  const std::vector<float> p = a.getLinkPositionsFlat();
  EXPECT_NEAR(p[5], 5.0f - 0.5f * 9.81f * 0.25f, 0.02f);  // the torso
  EXPECT_NEAR(p[3], 0.1f, 1e-3f);
}

// A free root of 1e-6 kg and 1e-9 kg·m² (an explicit inertial) carrying a
// box, under two 1 kg capsules on hinges, dropped from 0.5 or 1 m onto the
// ground at 1/60 s in the free-base preset, with and without its
// continuous collision: it lands and tumbles as MuJoCo 4.0.1's does
// (MuJoCo's fastest body 3.17 m/s on the parallel hinges, 4.26 on the
// skew ones). Turning about the hinges' axes against nothing but its own
// inertia (the capsules turn back on their hinges), the root was spun
// without bound by its box's contacts: NaN from step 62 on the skew hinges
// without continuous collision, 9.4 m/s on the parallel ones with it.
struct LightRootCase {
  const char* label;
  const char *height, *firstAxis, *secondAxis, *firstLink, *secondLink;
  bool ccd;
};

class ArticulationLightRoot : public ::testing::TestWithParam<LightRootCase> {};

TEST_P(ArticulationLightRoot, LandsAndTumblesAsMuJoCos) {
  const LightRootCase& c = GetParam();
  HX::Test::TempDir dir;
  const Asset::MJCFImportResult r = importText(
      dir, fmt::format(R"(<mujoco><worldbody><body name="root" pos="0 0 {}"><freejoint/>
      <inertial pos="0 0 0" mass="1e-6" diaginertia="1e-9 1e-9 1e-9"/><geom type="box" size="0.1 0.1 0.05"/>
      <body name="l1"><joint name="h1" axis="{}"/><geom type="capsule" fromto="0 0 0 {}" size="0.04" mass="1"/>
      <body name="l2" pos="{}"><joint name="h2" axis="{}"/><geom type="capsule" fromto="0 0 0 {}" size="0.04" mass="1"/>
      </body></body></body></worldbody></mujoco>)",
                       c.height, c.firstAxis, c.firstLink, c.firstLink, c.secondAxis, c.secondLink));
  PhysicsConfig config = PhysicsConfig::zUp();
  config.cpu_dispatcher_threads = 1;
  HX::Test::QuietWorld q(config);
  q.world.addDefaultGround();
  ArticulationConfig free = ArticulationConfig::freeBase();
  free.enable_ccd = c.ccd;
  Articulation a = Articulation::build(q.world, r.articulation.skeleton_tree, r.articulation.collision_geoms,
                                       r.articulation.joints, r.articulation.inertials, free);
  float fastest = 0.0f;
  for (int s = 1; s <= 300; ++s) {
    q.world.step();
    const std::vector<float> v = a.getLinkLinearVelocitiesFlat();
    for (size_t k = 0; k < v.size(); k += 3) {
      const float speed = std::hypot(v[k], v[k + 1], v[k + 2]);
      ASSERT_TRUE(std::isfinite(speed)) << "link " << k / 3 << " at step " << s;
      fastest = std::max(fastest, speed);
    }
  }
  EXPECT_GT(fastest, 2.5f);  // it fell and landed
  EXPECT_LT(fastest, 5.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, ArticulationLightRoot,
    ::testing::Values(
        LightRootCase{"ParallelHingesWithContinuousCollision", "0.5", "0 1 0", "0 1 0", "0.3 0 0", "0.3 0 -0.1", true},
        LightRootCase{"ParallelHinges", "0.5", "0 1 0", "0 1 0", "0.3 0 0", "0.3 0 -0.1", false},
        LightRootCase{"SkewHingesWithContinuousCollision", "1", "0 1 0", "1 0 0", "0.2 0.1 -0.1", "0.2 -0.1 -0.1",
                      true},
        LightRootCase{"SkewHinges", "1", "0 1 0", "1 0 0", "0.2 0.1 -0.1", "0.2 -0.1 -0.1", false}),
    [](const auto& info) { return std::string(info.param.label); });

// A hinge and a slide with a ref move as MuJoCo's do from the file's pose:
// MuJoCo's range bounds qpos, which is ref there, so the hinge with ref 0.5
// and range -0.2 0.8 turns -0.7 to 0.3 rad from it and the slide with ref
// 0.1 and range -0.05 0.2 moves -0.15 to 0.1 m; each pushed hard both ways
// stops at those limits.
TEST(ArticulationFromMJCF, JointsWithARefStopWhereMuJoCosDo) {
  HX::Test::TempDir dir;
  const Asset::MJCFImportResult r = importText(dir, R"(<mujoco><compiler angle="radian"/><worldbody>
      <body name="base"><inertial pos="0 0 0" mass="5" diaginertia="0.1 0.1 0.1"/>
      <body name="arm"><joint name="h" axis="0 0 1" ref="0.5" range="-0.2 0.8"/>
        <inertial pos="0 0 0" mass="1" diaginertia="0.01 0.01 0.01"/>
      <body name="carriage"><joint name="s" type="slide" axis="1 0 0" ref="0.1" range="-0.05 0.2"/>
        <inertial pos="0 0 0" mass="1" diaginertia="0.01 0.01 0.01"/></body></body></body></worldbody></mujoco>)");
  EXPECT_TRUE(r.diagnostics.warnings.empty()) << r.diagnostics.warnings.front();
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  HX::Test::QuietWorld q(config);
  Articulation a = buildFixed(q.world, r.articulation);
  ASSERT_EQ(a.numDofs(), 2);
  const std::vector<std::array<float, 2>> limits = a.getDofLimits();
  EXPECT_NEAR(limits[0][0], -0.7f, 1e-6f);
  EXPECT_NEAR(limits[0][1], 0.3f, 1e-6f);
  EXPECT_NEAR(limits[1][0], -0.15f, 1e-6f);
  EXPECT_NEAR(limits[1][1], 0.1f, 1e-6f);
  for (const float sign : {1.0f, -1.0f}) {
    for (int step = 0; step < 2 * 240; ++step) {
      a.setJointForces({sign * 2.0f, sign * 20.0f});
      q.world.step();
    }
    const std::vector<float> p = a.getDofPositions();
    EXPECT_NEAR(p[0], sign > 0 ? 0.3f : -0.7f, 0.01f) << sign;  // MuJoCo: qpos 0.8 and -0.2, less ref 0.5
    EXPECT_NEAR(p[1], sign > 0 ? 0.1f : -0.15f, 0.005f) << sign;  // MuJoCo: qpos 0.2 and -0.05, less ref 0.1
  }
}

// Two slides, or two hinges, 0.5 and 1 degree apart on one body, which
// MuJoCo compiles and simulates as two DOFs: imported, built and stepped as
// two, each moved by its own load.
struct NearlyParallelCase {
  std::string label;
  std::string type;  // "slide" or "hinge"
  float degrees;
};

class MjcfNearlyParallelJoints : public ::testing::TestWithParam<NearlyParallelCase> {};

TEST_P(MjcfNearlyParallelJoints, BuildAndStepAsTwoDofs) {
  const NearlyParallelCase& c = GetParam();
  const float angle = c.degrees * std::numbers::pi_v<float> / 180.0f;
  HX::Test::TempDir dir;
  const Asset::MJCFImportResult r = importText(
      dir, fmt::format(R"(<mujoco><worldbody><body name="base"><inertial pos="0 0 0" mass="5"
          diaginertia="0.1 0.1 0.1"/><body name="b"><joint name="a" type="{0}" axis="1 0 0"/>
          <joint name="b" type="{0}" axis="{1} {2} 0"/><inertial pos="0 0 0" mass="1" diaginertia="0.01 0.01 0.01"/>
          </body></body></worldbody></mujoco>)",
                       c.type, std::cos(angle), std::sin(angle)));
  EXPECT_TRUE(r.diagnostics.warnings.empty()) << r.diagnostics.warnings.front();
  ASSERT_EQ(r.articulation.joints.at(1).size(), 2u);
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  config.gravity = glm::vec3(0.0f);
  HX::Test::QuietWorld q(config);
  Articulation a = buildFixed(q.world, r.articulation);
  ASSERT_EQ(a.numDofs(), 2);
  // 1 N along x through the centre of mass (or a couple of 0.01 N·m about
  // x) for 0.25 s moves the body as one body of 1 kg (0.01 kg·m²) would:
  // 0.5 · 1 m/s² (rad/s²) · t² along (about) x, and not across.
  const auto centre = [&] {
    const std::vector<float> x = a.getLinkPositionsFlat();
    return glm::vec3(x[3], x[4], x[5]);
  };
  for (int step = 0; step < 60; ++step) {
    if (c.type == "slide") {
      a.addLinkForce(1, glm::vec3(1, 0, 0));
    } else {
      const glm::vec3 at = centre();
      a.addLinkForceAtPosition(1, glm::vec3(0, 0, 0.05f), at + glm::vec3(0, 0.1f, 0));
      a.addLinkForceAtPosition(1, glm::vec3(0, 0, -0.05f), at - glm::vec3(0, 0.1f, 0));
    }
    q.world.step();
  }
  const std::vector<float> p = a.getDofPositions();
  for (const float v : p) ASSERT_TRUE(std::isfinite(v));
  if (c.type == "slide") {
    EXPECT_NEAR(centre().x, 0.03125f, 0.002f);
    EXPECT_NEAR(centre().y, 0.0f, 0.002f);
  } else {
    // Turned about x by the two angles together, and not about y.
    EXPECT_NEAR(p[0] + p[1], 0.03125f, 0.002f);
    EXPECT_NEAR(p[1] * std::sin(angle), 0.0f, 0.002f);
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, MjcfNearlyParallelJoints,
                         ::testing::Values(NearlyParallelCase{"SlidesHalfADegreeApart", "slide", 0.5f},
                                           NearlyParallelCase{"SlidesOneDegreeApart", "slide", 1.0f},
                                           NearlyParallelCase{"HingesHalfADegreeApart", "hinge", 0.5f},
                                           NearlyParallelCase{"HingesOneDegreeApart", "hinge", 1.0f}),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace HX
