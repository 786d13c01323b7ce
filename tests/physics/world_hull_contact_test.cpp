// Contacts against convex hulls as boxes get them: a cube resting on a hull
// ramp stands as on a box ramp; hull fingers and a hull palm push a cube
// without digging in; a cube wedged between a hull finger and the ground
// gains no energy the finger does not give it.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "foundation/primitive_mesh.h"
#include "physics/convex_cooking.h"
#include "physics_test_world.h"

namespace HX::Test {
namespace {

constexpr float kCubeHalf = 0.025f;  // m
constexpr float kCubeMass = 0.1f;    // kg
constexpr float kCubeDensity = kCubeMass / (8 * kCubeHalf * kCubeHalf * kCubeHalf);

// The convex part of a box mesh of edges (x, y, z) centred at the origin.
Physics::ConvexMeshPart boxPart(float x, float y, float z) {
  const Scene::MeshData mesh = Geometry::createBox(x, y, z);
  Physics::ConvexMeshPart part;
  part.vertices = mesh.positions;
  part.indices = mesh.indices;
  return part;
}

// A convex-mesh collision geometry: a box mesh of edges `size` at `at` in
// its body's frame.
Asset::CollisionGeomDesc hullGeom(const Eigen::Vector3f& size, const Eigen::Vector3f& at) {
  Asset::CollisionGeomDesc g;
  g.type = Asset::CollisionGeomDesc::CONVEX_MESH;
  g.mesh_data = std::make_shared<Scene::MeshData>(Geometry::createBox(size.x(), size.y(), size.z()));
  g.pos = at;
  return g;
}


// ---- a cube on a ramp ------------------------------------------------------

struct RampCase {
  float tiltDeg;
  float dt;
  bool hull;  // the ramp a hull of a box mesh, else a box
  bool stands;
};

struct RampResult {
  double slideMm = 0;  // of the cube along the ramp after 1 s
  double turnDeg = 0;  // of the cube against the ramp after 1 s
};

// A 4 m × 4 m ramp 4 cm thick tilted about y, its top face through the
// origin, and the cube released at rest on it, friction 2 on both.
RampResult runRamp(const RampCase& c) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = c.dt;
  QuietWorld q(config);
  const Physics::PhysicsMaterialDesc grip{2.0f, 2.0f, 0.0f};
  const float tilt = c.tiltDeg * std::numbers::pi_v<float> / 180;
  const glm::quat turn = glm::angleAxis(tilt, glm::vec3(0, 1, 0));
  constexpr float kThick = 0.04f;
  const glm::vec3 rampCentre = turn * glm::vec3(0, 0, -kThick / 2);
  if (c.hull) {
    q.world.createStaticConvexCompound({boxPart(4, 4, kThick)}, rampCentre, turn, {}, grip, 0, 0.02f, 0.0f, false);
  } else {
    Asset::ArticulationDesc desc;
    Asset::CollisionGeomDesc box;
    box.type = Asset::CollisionGeomDesc::BOX;
    box.size = Eigen::Vector3f(2, 2, kThick / 2);
    box.physics_material = grip;
    desc.collision_geoms[0] = {box};
    q.world.createStaticRigid(desc, rampCentre, turn, 0, 0.02f, 0.0f, {});
  }
  const glm::vec3 start = turn * glm::vec3(0, 0, kCubeHalf);
  RigidDynamic cube = q.world.createDynamicBox(glm::vec3(kCubeHalf), start, turn, kCubeDensity);
  q.world.setRigidCollisionMaterial(cube, grip);
  run(q.world, static_cast<int>(std::lround(1.0f / c.dt)));
  const PhysicsPose end = cube.getGlobalPose();
  RampResult r;
  r.slideMm = 1000.0 * glm::length(end.position - start);
  r.turnDeg = angleDeg(glm::conjugate(turn) * end.rotation);
  return r;
}

void PrintTo(const RampCase& c, std::ostream* os) {
  *os << c.tiltDeg << " deg, dt " << c.dt << (c.hull ? ", hull ramp" : ", box ramp");
}

class CubeOnRamp : public ::testing::TestWithParam<RampCase> {};

// A cube tips only beyond 45 deg, and friction 2 holds it from sliding up
// to 63 deg: at 38-44 deg it stands on the hull ramp as on the box ramp
// (after 1 s 0.02-0.47 mm and 0.03-0.94 deg on the hull, 0.02-0.21 mm and
// 0.03-0.44 deg on the box, most at 44 deg), at 46 deg it tips over its
// lower edge on both. Before the hull's contacts were clipped on its faces
// the cube was held at its rounded core's corners, 5 mm inside its own, and
// tipped from 38.7 deg (at 38 deg it had slid 489 mm and turned 35 deg
// after 1 s at 1/240 s).
TEST_P(CubeOnRamp, StandsBelowItsTippingTiltAsOnABox) {
  const RampResult r = runRamp(GetParam());
  if (GetParam().stands) {
    EXPECT_LT(r.slideMm, 2.0);
    EXPECT_LT(r.turnDeg, 2.0);
  } else {
    EXPECT_GT(r.turnDeg, 10.0);
  }
}

std::vector<RampCase> rampCases() {
  std::vector<RampCase> cases;
  for (bool hull : {true, false})
    for (float dt : {1.0f / 240, 1.0f / 500})
      for (float tilt : {38.0f, 40.0f, 42.0f, 44.0f, 46.0f}) cases.push_back({tilt, dt, hull, tilt < 45.0f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tilts, CubeOnRamp, ::testing::ValuesIn(rampCases()),
                         [](const ::testing::TestParamInfo<RampCase>& info) {
                           const RampCase& c = info.param;
                           return std::string(c.hull ? "Hull" : "Box") + std::to_string(int(c.tiltDeg)) + "Deg" +
                                  std::to_string(int(std::lround(1 / c.dt))) + "Hz";
                         });

// ---- hull fingers and a hull palm pushing a cube ---------------------------

constexpr float kFingerRadius = 0.006f, kFingerLength = 0.04f;  // m
constexpr float kPalmSize[3] = {0.08f, 0.06f, 0.01f};          // m along x, y, z
constexpr float kHandMass = 0.05f, kFingerMass = 0.02f;        // kg
constexpr float kPalmPress = 0.001f;  // how far below the cube's top the hand's drive aims the palm
constexpr float kPushStart = kCubeHalf + 0.01f + kFingerRadius;  // the fingers' axes behind the cube's centre
constexpr float kFlatFingerLength = 0.04f;  // along x, of a flat finger

enum class Finger {
  kRound,  // a 24-sided cylinder along z of kFingerRadius
  kFlat,   // a box kFlatFingerLength long, 2 kFingerRadius thick, its front where a round finger's is
};

// A fixed base, a carriage on a slide along x at the cube's centre height
// and `across` to its side, a hand on a slide along z whose hull palm (a
// box) rests on the cube's top at the slide's zero and reaches past the
// cube's front, and two hull fingers kFingerLength tall (their tips 5 mm
// above the ground) on slides along y, closed against each other behind the
// cube. DOFs: carriage, hand (+z lifts), left finger (+y closes), right
// finger (-y closes).
Asset::ArticulationDesc hullPusher(Finger shape, float across) {
  RobotBody base;
  base.inertial = boxInertia(1.0f, Eigen::Vector3f::Constant(0.1f));
  RobotBody carriage;
  carriage.parent = 0;
  carriage.offset = Eigen::Vector3f(-kPushStart, across, kCubeHalf);
  carriage.joints = {prismatic(Eigen::Vector3f::UnitX(), "carriage")};
  carriage.inertial = boxInertia(0.5f, Eigen::Vector3f::Constant(0.05f));
  RobotBody hand;
  hand.parent = 1;
  hand.joints = {prismatic(Eigen::Vector3f::UnitZ(), "hand")};
  const Eigen::Vector3f palm(kPalmSize[0], kPalmSize[1], kPalmSize[2]);
  hand.inertial = boxInertia(kHandMass, palm / 2);
  hand.hasCollision = true;
  // From the fingers' back to 1.5 cm past the cube's front.
  hand.collision = {hullGeom(palm, Eigen::Vector3f(kPalmSize[0] / 2 - kFingerRadius, 0, kCubeHalf + kPalmSize[2] / 2))};
  std::vector<RobotBody> bodies{base, carriage, hand};
  for (float side : {-1.0f, 1.0f}) {
    RobotBody f;
    f.parent = 2;
    f.offset = Eigen::Vector3f(0, side * kFingerRadius, 0);
    f.joints = {prismatic(Eigen::Vector3f::UnitY(), side < 0 ? "finger_left" : "finger_right")};
    f.inertial = boxInertia(kFingerMass, Eigen::Vector3f(kFingerRadius, kFingerRadius, kFingerLength / 2));
    f.hasCollision = true;
    if (shape == Finger::kFlat) {
      const float along = kFlatFingerLength;
      f.collision = {hullGeom(Eigen::Vector3f(along, 2 * kFingerRadius, kFingerLength),
                              Eigen::Vector3f(kFingerRadius - along / 2, 0, 0))};
    } else {
      Asset::CollisionGeomDesc g;
      g.type = Asset::CollisionGeomDesc::CONVEX_MESH;
      g.mesh_data =
          std::make_shared<Scene::MeshData>(Geometry::createCylinder(kFingerRadius, kFingerLength, UpAxis::Z, 24));
      f.collision = {g};
    }
    bodies.push_back(f);
  }
  return describe(bodies);
}

struct PushCase {
  Finger finger;
  float across;  // of the fingers' centre from the cube's, m
};

struct PushResult {
  double depthMm = 0;  // deepest a finger or the palm sank into the cube
  glm::vec3 end{0.0f};
  double yawDeg = 0;
  double cubeSpeed = 0;    // the cube's fastest, m/s
  double pusherSpeed = 0;  // the carriage's fastest
};

// The fingers push the cube 24 cm along x in 2 s from 1 cm behind it, the
// palm pressing on it, then stay 0.5 s. Friction 1 everywhere.
PushResult runHullPush(const PushCase& c, const PushSetting& setting) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = setting.dt;
  QuietWorld q(config);
  q.world.addDefaultGround();
  ArticulationConfig fixed = ArticulationConfig::fixedBase();
  fixed.solver_position_iteration_count = setting.iterations;
  Articulation pusher = buildRobot(q.world, hullPusher(c.finger, c.across), fixed);
  RigidDynamic cube = q.world.createDynamicBox(glm::vec3(kCubeHalf), glm::vec3(0, 0, kCubeHalf), kIdentity, kCubeDensity);
  // The hand presses the palm on the cube with its weight and 1 N.
  pusher.setKPs({5000.0f, 1.0f / kPalmPress, 2000.0f, 2000.0f});
  pusher.setKDs({300.0f, 2 * std::sqrt(kHandMass / kPalmPress), 50.0f, 50.0f});
  pusher.setEffortLimits({1e6f, 100.0f, 100.0f, 100.0f});

  constexpr float kDistance = 0.24f + 0.01f;
  const int pushSteps = static_cast<int>(std::lround(2.0f / setting.dt));
  const int restSteps = static_cast<int>(std::lround(0.5f / setting.dt));
  PushResult r;
  for (int step = 0; step < pushSteps + restSteps; ++step) {
    const float s = std::min(1.0f, static_cast<float>(step) / pushSteps);
    pusher.setDriveTargets({kDistance * s * s * (3 - 2 * s), -kPalmPress, 0, 0});
    q.world.step();
    for (const ContactPoint& cp : q.world.getContacts())
      if (cp.actor0 == cube || cp.actor1 == cube)
        for (int link = 2; link < 5; ++link)
          if (cp.actor0 == pusher.links[link] || cp.actor1 == pusher.links[link])
            r.depthMm = std::max(r.depthMm, -1000.0 * cp.separation);
    r.cubeSpeed = std::max(r.cubeSpeed, static_cast<double>(glm::length(cube.getLinearVelocity())));
    r.pusherSpeed = std::max(r.pusherSpeed, static_cast<double>(std::abs(pusher.getDofVelocities().at(0))));
  }
  const PhysicsPose end = cube.getGlobalPose();
  r.end = end.position;
  r.yawDeg = yawDeg(end.rotation);
  return r;
}

void PrintTo(const PushCase& c, std::ostream* os) {
  *os << (c.finger == Finger::kRound ? "round" : "flat") << " fingers " << 1000 * c.across << " mm off centre";
}

class HullPush : public ::testing::TestWithParam<PushCase> {};

// At 1/240 and 1/500 s, 16 and 64 iterations: the fingers and the palm sink
// less than 2 mm into the cube, the cube is pushed the whole way and ends
// within 3 mm and 2 deg of where it ends in the others, never faster than
// 1.5 times the pusher's fastest. Here, round fingers 15 mm off centre:
// -0.29 to +0.43 mm across, -0.44 to -0.01 deg of yaw, 0.55-0.60 mm deep;
// flat ones 10 mm off centre: -0.15 to +0.23 mm, -0.39 to +0.03 deg,
// 0.53-0.62 mm deep; the cube's fastest within 0.5 % of the carriage's.
// Before the hull's contacts were clipped on its faces: round fingers -6.7
// to -0.2 mm, -5.5 to +0.1 deg, 2.3-3.0 mm deep; flat ones -35 to -8 mm,
// -69 to +17 deg, 11-13 mm deep, the cube at up to 1.8 times the
// carriage's speed. MuJoCo 4.0.1 on the arm this stands for: its four
// settings within 1 mm and 0.1 deg, 1.6-1.8 mm deep.
TEST_P(HullPush, EndsAlikeAtEveryStepAndIterationCount) {
  std::vector<PushResult> results;
  for (const PushSetting& s : kPushSettings) {
    results.push_back(runHullPush(GetParam(), s));
    const PushResult& r = results.back();
    SCOPED_TRACE(testing::Message() << "dt " << s.dt << ", " << s.iterations << " iterations");
    EXPECT_LT(r.depthMm, 2.0);
    EXPECT_NEAR(r.end.x, 0.24f, 0.01f);  // pushed the whole way
    EXPECT_LT(r.cubeSpeed, 1.5 * r.pusherSpeed);
  }
  expectEndsAlike(results);
}

INSTANTIATE_TEST_SUITE_P(Fingers, HullPush,
                         ::testing::Values(PushCase{Finger::kRound, 0.015f}, PushCase{Finger::kFlat, 0.01f}),
                         [](const ::testing::TestParamInfo<PushCase>& info) {
                           return std::string(info.param.finger == Finger::kRound ? "Round" : "Flat") +
                                  std::to_string(static_cast<int>(std::lround(1000 * info.param.across))) +
                                  "mmOffCentre";
                         });

// ---- a cube wedged between a hull finger and the ground ------------------

constexpr float kSlabSize[3] = {0.02f, 0.04f, 0.06f};  // the finger, m along x, y, z
constexpr float kWedgeSpeed = 0.13f;  // of the finger, m/s

struct WedgeResult {
  double cubeSpeed = 0;    // the cube's fastest, m/s
  double cubeEnergy = 0;   // its largest kinetic energy, J
  double pusherSpeed = 0;  // the finger's fastest
};

// A fixed base and a finger slab (a hull box 2 × 4 × 6 cm) on a slide along
// x, its lower face `bottom` above the ground (below the cube's top), kept
// at kWedgeSpeed by a velocity servo for 1 s (reached in 0.1 s, once the
// cube has settled for 0.1 s), at 1/500 s and 64 iterations: its front face
// and lower edge push the cube's back face near its top edge, forward and
// down onto the ground. Friction 1 everywhere.
WedgeResult runWedge(float bottom) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 500;
  QuietWorld q(config);
  q.world.addDefaultGround();
  ArticulationConfig fixed = ArticulationConfig::fixedBase();
  fixed.solver_position_iteration_count = 64;
  RobotBody base;
  base.inertial = boxInertia(1.0f, Eigen::Vector3f::Constant(0.1f));
  RobotBody finger;
  finger.parent = 0;
  finger.offset = Eigen::Vector3f(-(kCubeHalf + 0.005f + kSlabSize[0] / 2), 0, bottom + kSlabSize[2] / 2);
  finger.joints = {prismatic(Eigen::Vector3f::UnitX(), "finger")};
  const Eigen::Vector3f slab(kSlabSize[0], kSlabSize[1], kSlabSize[2]);
  finger.inertial = boxInertia(0.3f, slab / 2);
  finger.hasCollision = true;
  finger.collision = {hullGeom(slab, Eigen::Vector3f::Zero())};
  Articulation pusher = buildRobot(q.world, describe({base, finger}), fixed);
  RigidDynamic cube = q.world.createDynamicBox(glm::vec3(kCubeHalf), glm::vec3(0, 0, kCubeHalf), kIdentity, kCubeDensity);
  // A velocity servo: the finger keeps kWedgeSpeed against up to 200 N.
  pusher.setKPs({0.0f});
  pusher.setKDs({2000.0f});
  pusher.setEffortLimits({200.0f});
  const int steps = 600;
  WedgeResult r;
  for (int step = 0; step < steps; ++step) {
    // The cube settles on the ground for 0.1 s; the finger then reaches
    // its speed in 0.1 s.
    const float t = step * config.dt - 0.1f;
    pusher.setDriveVelocityTargets({kWedgeSpeed * std::clamp(t / 0.1f, 0.0f, 1.0f)});
    q.world.step();
    const glm::vec3 v = cube.getLinearVelocity(), w = cube.getAngularVelocity();
    const glm::vec3 inertia = cube.getMassSpaceInertiaTensor();
    const double energy = 0.5 * kCubeMass * glm::dot(v, v) + 0.5 * glm::dot(inertia * w, w);
    if (t < 0) continue;
    r.cubeSpeed = std::max(r.cubeSpeed, static_cast<double>(glm::length(v)));
    r.cubeEnergy = std::max(r.cubeEnergy, energy);
    r.pusherSpeed = std::max(r.pusherSpeed, static_cast<double>(std::abs(pusher.getDofVelocities().at(0))));
  }
  return r;
}

class HullWedge : public ::testing::TestWithParam<float> {};

// The finger's face 1.5, 1 and 0.5 cm below the cube's top: the cube never
// moves faster than the finger (here 0.127-0.130 m/s against its 0.13) and
// its kinetic energy never exceeds half again what it has moving with the
// finger. Before the hull's contacts were clipped on its faces the cube left
// at 0.41 and 0.39 m/s with the face 1 and 0.5 cm below its top. MuJoCo
// 4.0.1's fastest cube in the arm's wedge this stands for: 0.12-0.17 m/s
// with the hand at 0.13 m/s.
TEST_P(HullWedge, GivesTheCubeNoEnergyTheFingerDoesNot) {
  const WedgeResult r = runWedge(GetParam());
  EXPECT_NEAR(r.pusherSpeed, kWedgeSpeed, 0.01);
  EXPECT_LT(r.cubeSpeed, 1.2 * r.pusherSpeed);
  EXPECT_LT(r.cubeEnergy, 1.5 * 0.5 * kCubeMass * r.pusherSpeed * r.pusherSpeed);
}

INSTANTIATE_TEST_SUITE_P(FaceHeights, HullWedge, ::testing::Values(0.035f, 0.04f, 0.045f),
                         [](const ::testing::TestParamInfo<float>& info) {
                           return std::to_string(static_cast<int>(std::lround(info.param * 1000))) + "mm";
                         });

}  // namespace
}  // namespace HX::Test
