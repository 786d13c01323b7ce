// MJCF robots in the physics world: a wheel whose hinge has no range spins
// freely while one with a range stops at it; and a real MJCF humanoid
// (booster_t1, ../shared/corpus) imported Z-up, built fixed-base and held by
// its own position actuators' gains settles at its keyframe "home" and at its
// zero pose. Gains and targets are read from the file with the XML parser
// alone.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "asset/mjcf_loader.h"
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

}  // namespace
}  // namespace HX
