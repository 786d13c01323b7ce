// A real MJCF humanoid (booster_t1, ../shared/corpus) imported Z-up, built
// fixed-base and held by its own position actuators' gains: it settles at its
// keyframe "home" and at its zero pose. Gains and targets are read from the
// file with the XML parser alone.

#include <algorithm>
#include <cmath>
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
