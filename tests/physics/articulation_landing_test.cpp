// Free bodies landing on the ground: what they do on impact and after.
//
// A light finger on a heavy body that tips over onto the ground sinks no
// more than 1 cm into it, at 1/240 and 1/60 s (below: the turning cap
// held the joints that hold it up to what it cut of its fingertip's spin).
//
// Thin and tiny shapes under continuous collision: a free one-body robot
// (the free-base preset, whose root is swept) whose only shape is thinner
// than one step of its fall (a flat ellipsoid or plate hull of 1e-5 to
// 5e-4 m, spheres, capsules and cylinders of 1e-5 to 1e-3 m), dropped 0.3 m
// at 1/60 s, comes to rest on the ground at zero velocity, and the velocity
// it reports is the one it moves with. The sweep that stops such a body in
// front of the ground had moved it back without touching its velocity: the
// body hung 14 mm above the ground, out of contact, while its reported
// velocity grew as in free fall (9.7 m/s after 1 s, 37.7 after 4 s).
// MuJoCo 4.0.1 rests each of them at 0.000 m/s. A swept root that strikes
// a body that moves still hands it its momentum.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "asset/mjcf/mjcf_loader.h"
#include "physics_test_world.h"
#include "scene/mesh_data.h"
#include "test_support.h"

namespace HX {
namespace {

// A light finger on a heavy falling body: a 30 kg torso (a box 0.2 × 0.3 ×
// 0.3 m) tilted 40° forward, past its edge, its lowest corner 1 cm above
// the ground, with a 2 kg arm down its side and a finger of three light
// links (20, 5 and 5 g, spheres of 8 mm at their hinges, each hinge within
// ±30°) hanging from the hand, just short of the torso's front: the torso
// tips over onto its front and the finger strikes the ground beside it. Its
// contacts spin the fingertip's sphere, on its own hinge, faster than the
// free-base preset's turning cap; scaling the finger's joints alike to the
// cap took from the joints that hold the finger up what the contact gave
// them, and the finger sank 2.5 cm at 1/240 s (1.2 cm at 1/60 s). MuJoCo
// 4.0.1 on this file: the fingertips reach 4.5 mm under the ground at 1/240
// s and 7.6 mm at 1/60 s, the deepest contact of any body 8.1 and 7.6 mm.
constexpr char kFallingFinger[] = R"(<mujoco><worldbody>
<geom name="floor" type="plane" size="5 5 0.1"/>
<body name="torso" pos="0 0 0.18918" euler="0 40 0">
 <freejoint/>
 <geom type="box" size="0.1 0.15 0.15" mass="30"/>
 <geom type="capsule" fromto="0.07 0.18 0.15 0.07 0.18 0.05" size="0.03" mass="2"/>
 <body name="finger1" pos="0.085 0.18 0.01">
  <joint name="f1" axis="0 1 0" range="-30 30"/>
  <geom type="sphere" size="0.008" mass="0.02" contype="0" conaffinity="1"/>
  <body name="finger2" pos="0 0 -0.04">
   <joint name="f2" axis="0 1 0" range="-30 30"/>
   <geom type="sphere" size="0.008" mass="0.005" contype="0" conaffinity="1"/>
   <body name="finger3" pos="0 0 -0.04">
    <joint name="f3" axis="0 1 0" range="-30 30"/>
    <geom type="sphere" size="0.008" mass="0.005" contype="0" conaffinity="1"/>
   </body></body></body>
</body></worldbody></mujoco>)";

class FallingFinger : public ::testing::TestWithParam<float> {};

// Over the fall and 1 s after: neither a finger link (its sphere's lowest
// point) nor any contact of the robot goes more than 1 cm under the ground.
TEST_P(FallingFinger, NoLinkSinksMoreThanACentimetre) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "finger.xml").string();
  std::ofstream(path) << kFallingFinger;
  const Asset::MJCFImportResult imported =
      Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD);
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = GetParam();
  HX::Test::QuietWorld w(wc);
  w.world.addDefaultGround();
  const Asset::ArticulationDesc& desc = imported.articulation;
  Articulation robot = Articulation::build(w.world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                           desc.inertials, ArticulationConfig::freeBase());
  std::vector<int> fingers;
  for (const char* name : {"finger1", "finger2", "finger3"}) {
    const std::vector<std::string>& links = robot.bodyNames();
    const auto it = std::find(links.begin(), links.end(), name);
    ASSERT_NE(it, links.end()) << name;
    fingers.push_back(static_cast<int>(it - links.begin()));
  }
  constexpr float kRadius = 0.008f;  // m, each finger link's sphere
  float lowestFinger = 1.0f, deepestContact = 0.0f, pitch = 0.0f;
  const int steps = static_cast<int>(std::lround(1.5f / wc.dt));
  for (int s = 1; s <= steps; ++s) {
    w.world.step();
    const std::vector<float> p = robot.getLinkPositionsFlat();
    for (const int l : fingers) {
      ASSERT_TRUE(std::isfinite(p[3 * l + 2])) << "step " << s;
      lowestFinger = std::min(lowestFinger, p[3 * l + 2] - kRadius);
    }
    for (const ContactPoint& c : w.world.getContacts()) deepestContact = std::min(deepestContact, c.separation);
  }
  const PhysicsPose root = robot.links[0].getGlobalPose();
  pitch = 2.0f * std::asin(std::clamp(std::abs(root.rotation.y), 0.0f, 1.0f));
  std::fprintf(stderr, "dt %.5f s: lowest finger %.4f m, deepest contact %.4f m, pitch %.1f deg\n", wc.dt,
               lowestFinger, deepestContact, pitch * 180.0f / std::numbers::pi_v<float>);
  EXPECT_GT(pitch, 1.4f) << "the torso tips over onto its front";
  EXPECT_GT(lowestFinger, -0.01f) << "m, a finger link under the ground";
  EXPECT_GT(deepestContact, -0.01f) << "m, a contact of the robot";
}

INSTANTIATE_TEST_SUITE_P(Steps, FallingFinger, ::testing::Values(1.0f / 240, 1.0f / 60),
                         [](const auto& info) { return info.index == 0 ? std::string("At240Hz") : "At60Hz"; });

// A hull of `radii` (m): an ellipsoid as a stretched UV sphere of 12
// columns and 5 rows of points with its poles, or a box's eight corners.
std::shared_ptr<Scene::MeshData> hullMesh(const Eigen::Vector3f& radii, bool ellipsoid) {
  auto mesh = std::make_shared<Scene::MeshData>();
  if (!ellipsoid) {
    for (int k = 0; k < 8; ++k)
      mesh->positions.emplace_back((k & 1 ? 1 : -1) * radii.x(), (k & 2 ? 1 : -1) * radii.y(),
                                   (k & 4 ? 1 : -1) * radii.z());
    return mesh;
  }
  mesh->positions.emplace_back(0, 0, radii.z());
  mesh->positions.emplace_back(0, 0, -radii.z());
  for (int row = 1; row <= 5; ++row) {
    const float polar = std::numbers::pi_v<float> * row / 6;
    for (int column = 0; column < 12; ++column) {
      const float azimuth = 2 * std::numbers::pi_v<float> * column / 12;
      mesh->positions.emplace_back(radii.x() * std::sin(polar) * std::cos(azimuth),
                                   radii.y() * std::sin(polar) * std::sin(azimuth), radii.z() * std::cos(polar));
    }
  }
  return mesh;
}

enum class Shape { ELLIPSOID, PLATE, SPHERE, CAPSULE, CYLINDER };

struct ThinCase {
  const char* label;
  Shape shape;
  float size;  // m: the thickness of an ellipsoid or plate, else the radius
  float dt;    // s
  bool ccd;
};

void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.label; }

Asset::CollisionGeomDesc thinGeom(const ThinCase& c) {
  Asset::CollisionGeomDesc g;
  switch (c.shape) {
    case Shape::ELLIPSOID:
    case Shape::PLATE:
      g.type = Asset::CollisionGeomDesc::CONVEX_MESH;
      g.mesh_data = hullMesh(Eigen::Vector3f(0.2f, 0.25f, 0.5f * c.size), c.shape == Shape::ELLIPSOID);
      break;
    case Shape::SPHERE:
      g.type = Asset::CollisionGeomDesc::SPHERE;
      g.size = Eigen::Vector3f(c.size, 0, 0);
      break;
    case Shape::CAPSULE:
    case Shape::CYLINDER:
      g.type = c.shape == Shape::CAPSULE ? Asset::CollisionGeomDesc::CAPSULE : Asset::CollisionGeomDesc::CYLINDER;
      g.size = Eigen::Vector3f(c.size, 0.05f, 0);  // lying along its local z, turned level below
      g.quat = Eigen::Quaternionf(Eigen::AngleAxisf(std::numbers::pi_v<float> / 2, Eigen::Vector3f::UnitX()));
      break;
  }
  return g;
}

class ThinShapeLanding : public ::testing::TestWithParam<ThinCase> {};

// 4 s after the drop: the body lies on the ground, at rest, and from its
// landing on, the velocity it reports is the one its position moves with.
TEST_P(ThinShapeLanding, RestsOnTheGroundAtTheVelocityItMovesWith) {
  const ThinCase& c = GetParam();
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = c.dt;
  HX::Test::QuietWorld w(wc);
  w.world.addDefaultGround();
  ArticulationConfig ac = ArticulationConfig::freeBase();
  ac.enable_ccd = c.ccd;
  HX::Test::RobotBody body;
  body.inertial = HX::Test::pointMass(0.05f, Eigen::Vector3f::Zero(), 2e-4f);
  body.hasCollision = true;
  body.collision = {thinGeom(c)};
  HX::Test::StreamCapture err(std::cerr);
  Articulation robot = HX::Test::buildRobot(w.world, HX::Test::describe({body}), ac);
  robot.setRootState(PhysicsPose{glm::vec3(0, 0, 0.3f), HX::Test::kIdentity}, glm::vec3(0.0f), glm::vec3(0.0f));
  const int steps = static_cast<int>(std::lround(4.0f / c.dt));
  float worstMismatch = 0.0f, fastestLate = 0.0f;
  std::vector<float> was = robot.getRootPositionFlat();
  for (int s = 1; s <= steps; ++s) {
    w.world.step();
    const std::vector<float> p = robot.getRootPositionFlat(), v = robot.getRootLinearVelocityFlat();
    // Once it has landed (at 0.25 s), each step moves it by its end
    // velocity (semi-implicit Euler), give or take the push-out (0.5 m/s).
    const float moved = (p[2] - was[2]) / c.dt;
    if (s * c.dt >= 0.5f) worstMismatch = std::max(worstMismatch, std::abs(moved - v[2]));
    if (s * c.dt >= 2.0f) fastestLate = std::max(fastestLate, std::hypot(v[0], v[1], v[2]));
    was = p;
  }
  const float height = robot.getRootPositionFlat()[2];
  const std::string warnings = err.take();
  std::fprintf(stderr, "%s: height %.6f m, fastest from 2 s %.4f m/s, worst mismatch %.4f m/s\n", c.label, height,
               fastestLate, worstMismatch);
  EXPECT_LT(fastestLate, 0.02f) << "at rest";
  EXPECT_LT(worstMismatch, 0.55f) << "the reported velocity is the one it moves with";
  const float reach = c.shape == Shape::ELLIPSOID || c.shape == Shape::PLATE ? 0.5f * c.size : c.size;
  EXPECT_NEAR(height, reach, 0.002f) << "on the ground";
  EXPECT_EQ(warnings, "");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ThinShapeLanding,
    ::testing::Values(ThinCase{"Ellipsoid10um", Shape::ELLIPSOID, 1e-5f, 1.0f / 60, true},
                      ThinCase{"Plate100um", Shape::PLATE, 1e-4f, 1.0f / 60, true},
                      ThinCase{"Plate500um", Shape::PLATE, 5e-4f, 1.0f / 60, true},
                      ThinCase{"Sphere10um", Shape::SPHERE, 1e-5f, 1.0f / 60, true},
                      ThinCase{"Sphere1mm", Shape::SPHERE, 1e-3f, 1.0f / 60, true},
                      ThinCase{"Capsule10um", Shape::CAPSULE, 1e-5f, 1.0f / 60, true},
                      ThinCase{"Capsule100um", Shape::CAPSULE, 1e-4f, 1.0f / 60, true},
                      ThinCase{"Cylinder10um", Shape::CYLINDER, 1e-5f, 1.0f / 60, true},
                      ThinCase{"Cylinder1mm", Shape::CYLINDER, 1e-3f, 1.0f / 60, true},
                      ThinCase{"Plate1mm", Shape::PLATE, 1e-3f, 1.0f / 60, true},
                      ThinCase{"Ellipsoid10umWithoutCcd", Shape::ELLIPSOID, 1e-5f, 1.0f / 60, false},
                      ThinCase{"Ellipsoid10umAt240Hz", Shape::ELLIPSOID, 1e-5f, 1.0f / 240, true}),
    [](const auto& info) { return std::string(info.param.label); });

// A swept root that strikes a body that moves hands that body its momentum
// (the contact after the sweep shares the impact): a 1 kg sphere at 150 m/s
// against a free 1 kg slab 2 cm thick, which one step of 2.5 m would jump,
// without gravity. Against the ground a sweep takes the root's velocity
// into it; against a body that moves that velocity is what pushes it.
TEST(SweptRoot, StrikingABodyThatMovesKeepsTheMomentum) {
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.gravity = glm::vec3(0.0f);
  HX::Test::QuietWorld w(wc);
  RigidDynamic slab = w.world.createDynamicBox(glm::vec3(0.01f, 0.5f, 0.5f), glm::vec3(2.0f, 0, 0), HX::Test::kIdentity,
                                               50.0f);
  ArticulationConfig c = ArticulationConfig::freeBase();
  c.root_linear_damping = c.root_angular_damping = 0.0f;
  HX::Test::RobotBody body;
  body.inertial = HX::Test::pointMass(1.0f, Eigen::Vector3f::Zero(), 1e-2f);
  body.hasCollision = true;
  Asset::CollisionGeomDesc sphere;
  sphere.type = Asset::CollisionGeomDesc::SPHERE;
  sphere.size = Eigen::Vector3f(0.05f, 0, 0);
  body.collision = {sphere};
  Articulation robot = HX::Test::buildRobot(w.world, HX::Test::describe({body}), c);
  robot.setRootState(PhysicsPose{glm::vec3(0, 0, 0), HX::Test::kIdentity}, glm::vec3(150.0f, 0, 0), glm::vec3(0.0f));
  for (int s = 0; s < 10; ++s) w.world.step();
  const float momentum = robot.getRootLinearVelocityFlat()[0] + slab.getLinearVelocity().x;
  std::fprintf(stderr, "sphere %.3f m/s, slab %.3f m/s, x %.3f\n", robot.getRootLinearVelocityFlat()[0],
               slab.getLinearVelocity().x, robot.getRootPositionFlat()[0]);
  EXPECT_LT(robot.getRootPositionFlat()[0], slab.getGlobalPose().position.x) << "it does not pass through";
  EXPECT_NEAR(momentum, 150.0f, 7.5f);
}

}  // namespace
}  // namespace HX
