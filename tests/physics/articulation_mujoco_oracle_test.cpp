// MuJoCo as the oracle of robots jointed to the world, of skew hinges and of
// joints off their body's origin: small MJCF models of each shape, read by
// the MJCF importer and built here (fixed base configuration, no added
// damping, the gyroscopic term on, which MuJoCo always has), against
// MuJoCo's mj_step of the same file, both at a step of 1 ms: a pendulum on a
// root hinge (its period), and one whose hinge is at the top of the body
// hanging below it, a cart-pole on a root slide released from a tilt, a
// planar root (slides x and z, hinge y) falling onto the ground (its box
// colliding by its flags, or only through a contact pair), a two-link
// arm on a root hinge, a leg on two skew hip hinges below a fixed root, the
// same hinges written off the leg's origin where their axes meet, a planar
// root whose hinge is off the torso's origin, before or after its slides,
// with a leg on a slide and an off-origin hinge (either order), tumbling
// without contact, and a hopper of such joints falling onto the ground;
// and every body's world pose, at random joint angles and in motion, of
// models whose bodies' joints make chains of links, one per joint at its
// anchor: an ankle of two hinges at different heights swinging, a body of
// four joints, and a humanoid with such ankles falling onto the ground;
// and the fastest body of a box whipped round a ball (or three hinges) 1.7 m
// away and struck by the ground, against MuJoCo's ball. Bodies and masses
// are MuJoCo's. (The importer moves a body's frame to the
// point its hinges turn it about, or makes a chain of links of its joints,
// so these check that the chain of one-axis links a body's several joints
// make turns about the right points.)
//
// Tolerances: without contact both engines integrate the same rigid-body
// equations semi-implicitly at 1 ms, and they agree to about 1e-5 rad over
// the first second (even as the cart-pole's pole falls through a full
// turn), so joint positions, sampled every 0.25 s, are held to 1e-3 and the
// period to 0.2%: a wrong axis order, inertia, pivot or a missing
// gyroscopic term is off by 0.03 or more. Contact is where they differ
// (MuJoCo's soft contacts, rigid ones here): the planar root agrees in free
// fall and comes to rest within 2 mm of MuJoCo's height, 1 cm along x and
// 0.01 rad in pitch; the hopper as close along x and in pitch, within 3 mm
// in height and 3 mrad at the hip (turned about its bodies' origins
// instead, it lands 6 cm off along x). The oracle is MuJoCo 4.0.1 from PyPI
// (the mujoco wheel's C library, which scripts/setup.sh installs): the test
// is compiled against it where the hx_mujoco target exists
// (HX_TEST_WITH_MUJOCO) and skipped with a message otherwise.

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "asset/mjcf/mjcf_loader.h"
#include "physics/articulation.h"
#include "physics/physics.h"
#include "physics_test_world.h"
#include "test_support.h"

#ifdef HX_TEST_WITH_MUJOCO
#include <mujoco/mujoco.h>
#endif

namespace HX {
namespace {

constexpr double kStep = 0.001;  // s, both engines

// The models. Geoms that only carry mass collide with nothing (contype and
// conaffinity 0), so that only the planar root touches anything: the ground.
const char* const kPendulum = R"(<mujoco><option timestep="0.001"/><worldbody>
  <body name="pole" pos="0 0 1">
    <joint name="hinge" axis="0 1 0"/>
    <geom type="capsule" fromto="0 0 0 0 0 -0.5" size="0.02" contype="0" conaffinity="0"/>
    <geom type="sphere" pos="0 0 -0.5" size="0.05" contype="0" conaffinity="0"/>
  </body></worldbody></mujoco>)";

const char* const kCartPole = R"(<mujoco><option timestep="0.001"/><worldbody>
  <body name="cart" pos="0 0 1">
    <joint name="slider" type="slide" axis="1 0 0"/>
    <geom type="box" size="0.2 0.1 0.05" contype="0" conaffinity="0"/>
    <body name="pole">
      <joint name="hinge" axis="0 1 0"/>
      <geom type="capsule" fromto="0 0 0 0 0 0.6" size="0.03" contype="0" conaffinity="0"/>
    </body>
  </body></worldbody></mujoco>)";

// A planar root (slides x and z, hinge y) over a floor: its box collides by
// its flags, or, as MuJoCo-Playground models write their contacts, by its
// flags with nothing and only through a pair with the floor.
std::string planarRoot(const std::string& boxFlags, const std::string& contact) {
  return R"(<mujoco><option timestep="0.001"/><worldbody>
  <geom name="floor" type="plane" size="5 5 0.1"/>
  <body name="torso" pos="0 0 0.5">
    <joint name="rootx" type="slide" axis="1 0 0"/>
    <joint name="rootz" type="slide" axis="0 0 1"/>
    <joint name="rooty" axis="0 1 0"/>
    <geom name="hull" type="box" size="0.2 0.1 0.05" )" +
         boxFlags + R"(/>
  </body></worldbody>)" + contact + "</mujoco>";
}
const std::string kPlanar = planarRoot("", "");
const std::string kPlanarOnAPair =
    planarRoot(R"(contype="0" conaffinity="0")", R"(<contact><pair geom1="hull" geom2="floor"/></contact>)");

const char* const kArm = R"(<mujoco><option timestep="0.001"/><worldbody>
  <body name="upper" pos="0 0 1.5">
    <joint name="shoulder" axis="0 1 0"/>
    <geom type="capsule" fromto="0 0 0 0 0 -0.4" size="0.03" contype="0" conaffinity="0"/>
    <body name="lower" pos="0 0 -0.4">
      <joint name="elbow" axis="0 1 0"/>
      <geom type="capsule" fromto="0 0 0 0 0 -0.4" size="0.03" contype="0" conaffinity="0"/>
    </body>
  </body></worldbody></mujoco>)";

// The pendulum of kPendulum written as Gymnasium's legs are: the body's
// origin at the bob, the hinge at the top of the body.
const char* const kPendulumHungFromItsTop = R"(<mujoco><option timestep="0.001"/><worldbody>
  <body name="pole" pos="0 0 0.5">
    <joint name="hinge" axis="0 1 0" pos="0 0 0.5"/>
    <geom type="capsule" fromto="0 0 0.5 0 0 0" size="0.02" contype="0" conaffinity="0"/>
    <geom type="sphere" size="0.05" contype="0" conaffinity="0"/>
  </body></worldbody></mujoco>)";

// A quadruped's hip: two hinges at 0 1 0 and 0 0.6 0.8.
const char* const kSkewHip = R"(<mujoco><option timestep="0.001"/><worldbody>
  <body name="hip" pos="0 0 1">
    <geom type="box" size="0.1 0.1 0.05" contype="0" conaffinity="0"/>
    <body name="thigh">
      <joint name="pitch" axis="0 1 0"/>
      <joint name="abduct" axis="0 0.6 0.8"/>
      <geom type="capsule" fromto="0 0 0 0.1 0 -0.4" size="0.03" contype="0" conaffinity="0"/>
    </body>
  </body></worldbody></mujoco>)";

// The hip of kSkewHip written off the thigh's origin: the hinges at two
// points of their axes, which meet at the hip.
const char* const kSkewHipOffTheOrigin = R"(<mujoco><option timestep="0.001"/><worldbody>
  <body name="hip" pos="0 0 1">
    <geom type="box" size="0.1 0.1 0.05" contype="0" conaffinity="0"/>
    <body name="thigh" pos="-0.05 0 -0.1">
      <joint name="pitch" axis="0 1 0" pos="0.05 0.1 0.1"/>
      <joint name="abduct" axis="0 0.6 0.8" pos="0.05 0 0.1"/>
      <geom type="capsule" fromto="0.05 0 0.1 0.15 0 -0.3" size="0.03" contype="0" conaffinity="0"/>
    </body>
  </body></worldbody></mujoco>)";

// A planar root whose hinge turns the torso about its top, with a thigh
// hanging from a hinge at its top that also slides along itself; the
// root's and the thigh's joints in the order given.
std::string offsetPlanar(const std::string& rootJoints, const std::string& thighJoints) {
  return R"(<mujoco><option timestep="0.001"/><worldbody><body name="torso" pos="0 0 1">)" + rootJoints + R"(
    <geom type="capsule" fromto="0 0 0.3 0 0 -0.2" size="0.05" contype="0" conaffinity="0"/>
    <body name="thigh" pos="0.05 0 -0.6">)" + thighJoints + R"(
      <geom type="capsule" fromto="0 0 0.4 0 0 0" size="0.04" contype="0" conaffinity="0"/>
    </body></body></worldbody></mujoco>)";
}
const std::string kRootSlides =
    R"(<joint name="rootx" type="slide" axis="1 0 0"/><joint name="rootz" type="slide" axis="0 0 1"/>)";
const std::string kRootHinge = R"(<joint name="rooty" axis="0 1 0" pos="0 0 0.3"/>)";
const std::string kHip = R"(<joint name="hip" axis="0 1 0" pos="0 0 0.4"/>)";
const std::string kExtend = R"(<joint name="extend" type="slide" axis="0 0 1"/>)";
const std::string kSlidesThenHinge = offsetPlanar(kRootSlides + kRootHinge, kHip + kExtend);
const std::string kHingeThenSlides = offsetPlanar(kRootHinge + kRootSlides, kExtend + kHip);

// A hopper of joints off their bodies' origins (Gymnasium's way) dropped
// onto the ground: the torso turns about its top, the leg about a sprung
// hip at its top.
const char* const kOffsetHopper = R"(<mujoco><option timestep="0.001"/><worldbody>
  <geom name="floor" type="plane" size="5 5 0.1"/>
  <body name="torso" pos="0 0 0.8">
    <joint name="rootx" type="slide" axis="1 0 0"/>
    <joint name="rootz" type="slide" axis="0 0 1"/>
    <joint name="rooty" axis="0 1 0" pos="0 0 0.2"/>
    <geom type="box" size="0.2 0.1 0.05" pos="0 0 0.2"/>
    <body name="leg" pos="0 0 -0.2">
      <joint name="hip" axis="0 1 0" pos="0 0 0.4" range="-30 30" stiffness="300" damping="10"/>
      <geom type="capsule" fromto="0 0 0.4 0 0 0" size="0.04"/>
      <geom type="box" size="0.15 0.05 0.03" pos="0 0 -0.05"/>
    </body>
  </body></worldbody></mujoco>)";

// An ankle of two hinges at different heights, as MuJoCo's and dm_control's
// humanoids have it (their axes miss each other): a chain of links, one per
// joint at its anchor. The shin hangs from a root hinge.
const char* const kAnkle = R"(<mujoco><option timestep="0.001"/><worldbody>
  <body name="shin" pos="0 0 1">
    <joint name="knee" axis="0 -1 0"/>
    <geom type="capsule" fromto="0 0 0 0 0 -0.3" size="0.049" contype="0" conaffinity="0"/>
    <body name="foot" pos="0 0 -0.39">
      <joint name="ankle_y" axis="0 1 0" pos="0 0 0.08"/>
      <joint name="ankle_x" axis="1 0 0.5" pos="0 0 0.04"/>
      <geom type="capsule" fromto="-0.07 -0.02 0 0.14 -0.04 0" size="0.027" contype="0" conaffinity="0"/>
      <geom type="capsule" fromto="-0.07 0 0 0.14 0.02 0" size="0.027" contype="0" conaffinity="0"/>
    </body>
  </body></worldbody></mujoco>)";

// Four joints on one body (a root on slides x and y, a yaw hinge and a tilt
// hinge off its origin), with an arm on its own hinge.
const char* const kFourJoints = R"(<mujoco><option timestep="0.001"/><worldbody>
  <body name="base" pos="0 0 1">
    <joint name="x" type="slide" axis="1 0 0"/><joint name="y" type="slide" axis="0 1 0"/>
    <joint name="yaw" axis="0 0 1"/><joint name="tilt" axis="1 0 0" pos="0 0 0.2"/>
    <geom type="box" size="0.2 0.1 0.05" contype="0" conaffinity="0"/>
    <body name="arm" pos="0.2 0 0"><joint name="elbow" axis="0 1 0"/>
      <geom type="capsule" fromto="0 0 0 0.3 0 0" size="0.03" contype="0" conaffinity="0"/></body>
  </body></worldbody></mujoco>)";

// A humanoid with the ankles of MuJoCo's and dm_control's, hips of three
// hinges at one point and shoulders of two, sprung and damped joints, dropped
// on its back onto the ground. Only the ground collides with it.
std::string humanoidLeg(const std::string& side, const std::string& y) {
  return R"(<body name="thigh_)" + side + R"(" pos="0 )" + y + R"( -0.45">
      <joint name="hip_x_)" + side + R"(" axis="1 0 0"/><joint name="hip_z_)" + side + R"(" axis="0 0 1"/>
      <joint name="hip_y_)" + side + R"(" axis="0 1 0"/>
      <geom type="capsule" fromto="0 0 0 0 0.01 -0.34" size="0.06"/>
      <body name="shin_)" + side + R"(" pos="0 0.01 -0.403"><joint name="knee_)" + side + R"(" axis="0 -1 0" pos="0 0 0.02"/>
        <geom type="capsule" fromto="0 0 0 0 0 -0.3" size="0.049"/>
        <body name="foot_)" + side + R"(" pos="0 0 -0.39">
          <joint name="ankle_y_)" + side + R"(" axis="0 1 0" pos="0 0 0.08"/>
          <joint name="ankle_x_)" + side + R"(" axis="1 0 0.5" pos="0 0 0.04"/>
          <geom type="capsule" fromto="-0.07 -0.02 0 0.14 -0.04 0" size="0.027"/>
          <geom type="capsule" fromto="-0.07 0 0 0.14 0.02 0" size="0.027"/></body></body></body>)";
}
// `y` is "-" for the right arm, "" for the left.
std::string humanoidArm(const std::string& side, const std::string& y) {
  const std::string other = y.empty() ? "-" : "";
  return R"(<body name="upper_arm_)" + side + R"(" pos="0 )" + y + R"(0.17 0.06">
      <joint name="shoulder1_)" + side + R"(" axis="2 )" + other + R"(1 1"/>
      <joint name="shoulder2_)" + side + R"(" axis="0 )" + y + R"(1 1"/>
      <geom type="capsule" fromto="0 0 0 0.16 )" + y + R"(0.16 -0.16" size="0.04"/>
      <body name="lower_arm_)" + side + R"(" pos="0.18 )" + y + R"(0.18 -0.18">
        <joint name="elbow_)" + side + R"(" axis="0 )" + y + R"(1 1"/>
        <geom type="capsule" fromto="0.01 )" + other + R"(0.01 0.01 0.17 )" + other + R"(0.17 0.17" size="0.031"/>
      </body></body>)";
}
const std::string kHumanoid = R"(<mujoco><option timestep="0.001"/>
  <default><joint stiffness="20" damping="2" armature="0.01"/><geom contype="1" conaffinity="0"/></default>
  <worldbody><geom name="floor" type="plane" size="5 5 0.1" contype="0" conaffinity="1"/>
  <body name="torso" pos="0 0 0.3" euler="0 -90 0"><freejoint/>
    <geom type="capsule" fromto="0 -0.07 0 0 0.07 0" size="0.07"/><geom type="sphere" pos="0 0 0.19" size="0.09"/>
    <geom type="capsule" fromto="-0.01 -0.06 -0.26 -0.01 0.06 -0.26" size="0.06"/>)" +
                              humanoidLeg("right", "-0.1") + humanoidLeg("left", "0.1") + humanoidArm("right", "-") +
                              humanoidArm("left", "") + "</body></worldbody></mujoco>";

// A joint's value: where it starts, or how far ours may be from MuJoCo's.
struct JointValue {
  std::string joint;
  double value;
};

struct Trajectory {
  const char* label;
  std::string xml;
  std::vector<JointValue> start;      // initial joint positions (others 0)
  std::vector<JointValue> tolerance;  // per joint, at every sample
  bool ground;
  std::vector<JointValue> velocity = {};  // initial joint velocities (others 0)
};

// An offsetPlanar model tumbling without contact from a tilt, spun and
// pushed, every joint held to 1e-3.
Trajectory tumbling(const char* label, const std::string& xml) {
  return {label,
          xml,
          {{"rooty", 0.2}, {"hip", -0.3}},
          {{"rootx", 1e-3}, {"rootz", 1e-3}, {"rooty", 1e-3}, {"hip", 1e-3}, {"extend", 1e-3}},
          false,
          {{"rooty", 1.5}, {"hip", -2.0}, {"rootx", 0.3}, {"extend", 0.1}}};
}

class ArticulationMujocoOracle : public ::testing::TestWithParam<Trajectory> {};

#ifdef HX_TEST_WITH_MUJOCO

// One model in both engines, stepped together.
class Pair {
 public:
  // `freeRoot`: a root on a free joint (the free-base configuration), else
  // the root is fixed or jointed to the world.
  // `step`: ours (s); MuJoCo's is the file's.
  explicit Pair(const std::string& xml, bool ground, bool freeRoot = false, double step = kStep) {
    path_ = (dir_.path() / "model.xml").string();
    std::ofstream(path_) << xml;
    load(ground, freeRoot, step);
  }
  // A model file of its own (its includes and meshes beside it).
  struct File {
    std::string path;
  };
  Pair(const File& file, bool ground, bool freeRoot, double step) : path_(file.path) { load(ground, freeRoot, step); }
  ~Pair() {
    mj_deleteData(data_);
    mj_deleteModel(model_);
  }

 private:
  // A walker's file (dm_control's rodent) holds neither a floor nor a free
  // joint: the scene that uses it adds them. Our world adds a ground and
  // frees the root, so MuJoCo's gets what it lacks of the same. Our import
  // keeps the worldbody's first body and drops the others (the suite dog's
  // ball), so MuJoCo's drops them too, with the world's cameras that may
  // track them (cameras move nothing).
  static void matchOurWorld(mjSpec* spec, bool ground, bool freeRoot) {
    mjsBody* world = mjs_findBody(spec, "world");
    while (mjsElement* camera = mjs_firstChild(world, mjOBJ_CAMERA, 0))
      if (mjs_delete(spec, camera) != 0) throw std::runtime_error("MuJoCo would not drop a camera");
    if (mjsElement* first = mjs_firstChild(world, mjOBJ_BODY, 0))
      while (mjsElement* other = mjs_nextChild(world, first, 0))
        if (mjs_delete(spec, other) != 0) throw std::runtime_error("MuJoCo would not drop a second top-level body");
    bool hasFloor = false;
    for (mjsElement* e = mjs_firstChild(world, mjOBJ_GEOM, 0); e; e = mjs_nextChild(world, e, 0))
      hasFloor |= mjs_asGeom(e)->type == mjGEOM_PLANE;
    if (ground && !hasFloor) {
      mjsGeom* floor = mjs_addGeom(world, nullptr);
      floor->type = mjGEOM_PLANE;
      floor->size[0] = floor->size[1] = 10;
      floor->size[2] = 0.1;
    }
    mjsElement* root = mjs_firstChild(world, mjOBJ_BODY, 0);
    if (!freeRoot || !root) return;
    mjsBody* body = mjs_asBody(root);
    for (mjsElement* e = mjs_firstChild(body, mjOBJ_JOINT, 0); e; e = mjs_nextChild(body, e, 0))
      if (mjs_asJoint(e)->type == mjJNT_FREE) return;
    if (!mjs_firstChild(body, mjOBJ_JOINT, 0)) mjs_addFreeJoint(body);
  }

  void load(bool ground, bool freeRoot, double step) {
    std::array<char, 1000> error{};
    mjSpec* spec = mj_parseXML(path_.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    if (!spec) throw std::runtime_error(std::string("MuJoCo refused the fixture: ") + error.data());
    matchOurWorld(spec, ground, freeRoot);
    model_ = mj_compile(spec, nullptr);
    const std::string compileError = model_ ? "" : mjs_getError(spec);
    mj_deleteSpec(spec);
    if (!model_) throw std::runtime_error("MuJoCo refused the fixture: " + compileError);
    data_ = mj_makeData(model_);

    const Asset::MJCFImportResult imported =
        Asset::MJCFLoader::parseIntoData(path_, 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD);
    const Asset::ArticulationDesc& desc = imported.articulation;
    PhysicsConfig config = PhysicsConfig::zUp();
    config.dt = static_cast<float>(step);
    world_ = std::make_unique<Test::QuietWorld>(config);
    if (ground) world_->world.addDefaultGround();
    ArticulationConfig articulation = freeRoot ? ArticulationConfig::freeBase() : ArticulationConfig::fixedBase();
    articulation.root_linear_damping = articulation.root_angular_damping = 0.0f;
    articulation.link_linear_damping = articulation.link_angular_damping = 0.0f;
    articulation.enable_gyroscopic_forces = true;
    robot_ = Articulation::build(world_->world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                 desc.inertials, articulation);
    names_ = robot_.getDofNames();
    for (const std::string& name : names_) {
      const int id = mj_name2id(model_, mjOBJ_JOINT, name.c_str());
      // A ball's DOFs (<ball>_x, _y, _z) are its angles; MuJoCo's qpos holds
      // its quaternion.
      const int ball = name.size() > 2 ? mj_name2id(model_, mjOBJ_JOINT, name.substr(0, name.size() - 2).c_str()) : -1;
      if (id < 0 && ball >= 0 && model_->jnt_type[ball] == mjJNT_BALL) continue;
      if (id < 0) throw std::runtime_error("MuJoCo has no joint " + name);
      qposOf_[name] = model_->jnt_qposadr[id];
    }
    // Same bodies and masses: MuJoCo's body b is our link of its name (a
    // body whose joints make a chain has massless links before it).
    const std::vector<float> masses = robot_.getLinkMasses();
    const std::vector<std::string>& links = robot_.bodyNames();
    for (int b = 1; b < model_->nbody; ++b) {
      const auto it = std::find(links.begin(), links.end(), mj_id2name(model_, mjOBJ_BODY, b));
      if (it == links.end()) throw std::runtime_error(std::string("no link ") + mj_id2name(model_, mjOBJ_BODY, b));
      linkOf_.push_back(static_cast<int>(it - links.begin()));
      EXPECT_NEAR(masses[linkOf_.back()], model_->body_mass[b], 1e-4 * model_->body_mass[b]) << *it;
    }
    // Where MuJoCo's frame of each body sits in our link's (the link's frame
    // may sit at the body's pivot), from the zero pose of both.
    mj_kinematics(model_, data_);
    for (size_t k = 0; k < linkOf_.size(); ++k) {
      const Pose ours = ourLink(k);
      const Eigen::Vector3d theirs(data_->xpos[3 * (k + 1)], data_->xpos[3 * (k + 1) + 1], data_->xpos[3 * (k + 1) + 2]);
      frameInLink_.push_back(ours.rotation.conjugate() * (theirs - ours.position));
    }
  }

 public:

  void start(const std::vector<JointValue>& values, const std::vector<JointValue>& velocities = {}) {
    std::vector<float> q(names_.size(), 0.0f), v(names_.size(), 0.0f);
    for (const JointValue& jv : values) {
      data_->qpos[qposOf_.at(jv.joint)] = jv.value;
      q[dofOf(jv.joint)] = static_cast<float>(jv.value);
    }
    for (const JointValue& jv : velocities) {
      data_->qvel[model_->jnt_dofadr[mj_name2id(model_, mjOBJ_JOINT, jv.joint.c_str())]] = jv.value;
      v[dofOf(jv.joint)] = static_cast<float>(jv.value);
    }
    mj_forward(model_, data_);
    robot_.setDofState(q, v);
  }
  // From the zero pose with the joint velocities `v`, MuJoCo's qvel and our
  // DOFs alike (a ball's angle rates are its qvel at the zero pose).
  void startMoving(const std::vector<double>& v) {
    std::vector<float> ours(v.begin(), v.end());
    for (size_t k = 0; k < v.size(); ++k) data_->qvel[k] = v[k];
    mj_forward(model_, data_);
    robot_.setDofState(std::vector<float>(v.size(), 0.0f), ours);
  }
  void step() {
    mj_step(model_, data_);
    world_->world.step();
  }
  void stepOurs() { world_->world.step(); }
  // MuJoCo's step (s), in place of the file's.
  void setMujocoStep(double step) { model_->opt.timestep = step; }
  // From the files' pose, an unturned free root spinning at `omega` (rad/s,
  // world frame: MuJoCo's free joint takes it in the body's, which is the
  // world's while the root is unturned) with the joint velocities `v`.
  void startSpinning(const Eigen::Vector3d& omega, const std::vector<double>& v) {
    const std::vector<float> p = robot_.getLinkPositionsFlat();
    robot_.setRootState(PhysicsPose{glm::vec3(p[0], p[1], p[2]), glm::quat(1, 0, 0, 0)}, glm::vec3(0),
                        glm::vec3(omega.x(), omega.y(), omega.z()));
    robot_.setDofState(std::vector<float>(v.size(), 0.0f), std::vector<float>(v.begin(), v.end()));
    for (int k = 0; k < 3; ++k) data_->qvel[3 + k] = omega[k];
    for (size_t k = 0; k < v.size(); ++k) data_->qvel[6 + k] = v[k];
    mj_forward(model_, data_);
  }
  double timestep() const { return model_->opt.timestep; }  // MuJoCo's (s)
  void stepMujoco() { mj_step(model_, data_); }
  // The fastest speed of any body's centre of mass now: ours, MuJoCo's.
  std::array<double, 2> fastestBodies() const {
    std::array<double, 2> fastest{0, 0};
    const std::vector<float> v = robot_.getLinkLinearVelocitiesFlat();
    for (size_t i = 0; i + 2 < v.size(); i += 3)
      fastest[0] = std::max(fastest[0], double(std::hypot(v[i], v[i + 1], v[i + 2])));
    for (int b = 1; b < model_->nbody; ++b) {
      std::array<mjtNum, 6> velocity{};
      mj_objectVelocity(model_, data_, mjOBJ_XBODY, b, velocity.data(), 0);
      // (angular, linear) at the body's frame, moved to its centre of mass.
      const Eigen::Vector3d omega(velocity[0], velocity[1], velocity[2]);
      const Eigen::Vector3d frame(velocity[3], velocity[4], velocity[5]);
      const Eigen::Vector3d offset = Eigen::Map<const Eigen::Vector3d>(data_->xipos + 3 * b) -
                                     Eigen::Map<const Eigen::Vector3d>(data_->xpos + 3 * b);
      const double speed = (frame + omega.cross(offset)).norm();
      fastest[1] = std::isfinite(speed) ? std::max(fastest[1], speed) : HUGE_VAL;
    }
    return fastest;
  }
  double ours(const std::string& joint) const { return robot_.getDofPositions()[dofOf(joint)]; }
  double theirs(const std::string& joint) const { return data_->qpos[qposOf_.at(joint)]; }
  const std::vector<std::string>& joints() const { return names_; }
  double lower(const std::string& joint) const { return model_->jnt_range[2 * mj_name2id(model_, mjOBJ_JOINT, joint.c_str())]; }
  double upper(const std::string& joint) const {
    return model_->jnt_range[2 * mj_name2id(model_, mjOBJ_JOINT, joint.c_str()) + 1];
  }

  // World position and rotation of MuJoCo body k + 1, in our engine and in
  // MuJoCo's.
  struct Pose {
    Eigen::Vector3d position;
    Eigen::Quaterniond rotation;
  };
  size_t bodies() const { return linkOf_.size(); }
  std::string body(size_t k) const { return mj_id2name(model_, mjOBJ_BODY, static_cast<int>(k) + 1); }
  Pose ourBody(size_t k) const {
    const Pose link = ourLink(k);
    return {link.position + link.rotation * frameInLink_[k], link.rotation};
  }
  Pose theirBody(size_t k) const {
    const double* p = data_->xpos + 3 * (k + 1);
    const double* q = data_->xquat + 4 * (k + 1);
    return {Eigen::Vector3d(p[0], p[1], p[2]), Eigen::Quaterniond(q[0], q[1], q[2], q[3])};
  }
  // The height of the lowest point of the bodies' spheres, capsules and
  // boxes (MuJoCo's geoms, posed on our bodies or on MuJoCo's): ours,
  // MuJoCo's (m).
  std::array<double, 2> lowestPoints() const {
    std::array<double, 2> lowest{HUGE_VAL, HUGE_VAL};
    for (int g = 0; g < model_->ngeom; ++g) {
      const int b = model_->geom_bodyid[g];
      if (b == 0) continue;
      const Eigen::Vector3d at(model_->geom_pos[3 * g], model_->geom_pos[3 * g + 1], model_->geom_pos[3 * g + 2]);
      const double* q = model_->geom_quat + 4 * g;
      const Eigen::Quaterniond turn(q[0], q[1], q[2], q[3]);
      const double* size = model_->geom_size + 3 * g;
      for (int engine = 0; engine < 2; ++engine) {
        const Pose body = engine == 0 ? ourBody(static_cast<size_t>(b) - 1) : theirBody(static_cast<size_t>(b) - 1);
        const Eigen::Vector3d centre = body.position + body.rotation * at;
        const Eigen::Matrix3d r = (body.rotation * turn).toRotationMatrix();
        double below = 0;  // how far the geom reaches below its centre
        switch (model_->geom_type[g]) {
          case mjGEOM_SPHERE: below = size[0]; break;
          case mjGEOM_CAPSULE: below = size[0] + std::abs(r(2, 2)) * size[1]; break;
          case mjGEOM_BOX:
            below = std::abs(r(2, 0)) * size[0] + std::abs(r(2, 1)) * size[1] + std::abs(r(2, 2)) * size[2];
            break;
          default: continue;
        }
        lowest[engine] = std::min(lowest[engine], centre.z() - below);
      }
    }
    return lowest;
  }

 private:
  Pose ourLink(size_t k) const {
    const std::vector<float> p = robot_.getLinkPositionsFlat(), q = robot_.getLinkRotationsFlat();
    const size_t i = static_cast<size_t>(linkOf_[k]);
    return {Eigen::Vector3d(p[3 * i], p[3 * i + 1], p[3 * i + 2]),
            Eigen::Quaterniond(q[4 * i + 3], q[4 * i], q[4 * i + 1], q[4 * i + 2])};
  }

  size_t dofOf(const std::string& joint) const {
    for (size_t d = 0; d < names_.size(); ++d)
      if (names_[d] == joint) return d;
    throw std::runtime_error("no DOF " + joint);
  }

  Test::TempDir dir_;
  std::string path_;
  mjModel* model_ = nullptr;
  mjData* data_ = nullptr;
  std::unique_ptr<Test::QuietWorld> world_;
  Articulation robot_;
  std::vector<std::string> names_;
  std::map<std::string, int> qposOf_;
  std::vector<int> linkOf_;                     // per MuJoCo body from 1
  std::vector<Eigen::Vector3d> frameInLink_;  // per MuJoCo body from 1
};

TEST_P(ArticulationMujocoOracle, JointPositionsFollowMuJoCos) {
  const Trajectory& c = GetParam();
  Pair pair(c.xml, c.ground);
  pair.start(c.start, c.velocity);

  constexpr int kSampleSteps = 250, kSamples = 4;
  for (int sample = 1; sample <= kSamples; ++sample) {
    for (int s = 0; s < kSampleSteps; ++s) pair.step();
    for (const JointValue& t : c.tolerance)
      EXPECT_NEAR(pair.ours(t.joint), pair.theirs(t.joint), t.value)
          << t.joint << " at " << sample * kSampleSteps * kStep << " s";
  }
}

// The hinge angle's upward zero crossings over `seconds`, linearly
// interpolated: their mean spacing is the period.
class ArticulationMujocoOraclePendulum : public ::testing::TestWithParam<const char*> {};

TEST_P(ArticulationMujocoOraclePendulum, RootHingeSwingsWithMuJoCosPeriod) {
  Pair pair(GetParam(), false);
  ASSERT_EQ(pair.joints(), std::vector<std::string>{"hinge"});
  pair.start({{"hinge", 0.5}});
  std::array<std::vector<double>, 2> crossings;  // ours, MuJoCo's
  std::array<double, 2> last{pair.ours("hinge"), pair.theirs("hinge")};
  for (int s = 1; s <= 4000; ++s) {
    pair.step();
    const std::array<double, 2> now{pair.ours("hinge"), pair.theirs("hinge")};
    for (int k = 0; k < 2; ++k) {
      if (last[k] < 0 && now[k] >= 0) crossings[k].push_back((s - 1 + last[k] / (last[k] - now[k])) * kStep);
      last[k] = now[k];
    }
  }
  std::array<double, 2> period{};
  for (int k = 0; k < 2; ++k) {
    ASSERT_GE(crossings[k].size(), 3u) << k;
    period[k] = (crossings[k].back() - crossings[k].front()) / double(crossings[k].size() - 1);
  }
  EXPECT_NEAR(period[0], period[1], 0.002 * period[1]) << "MuJoCo's period " << period[1] << " s";
}

// Bodies' world poses: models whose bodies are chains of links (an ankle of
// two hinges at different heights, four joints on one body, a humanoid with
// such ankles), at random joint angles and in motion.
struct BodyCase {
  const char* label;
  std::string xml;
  bool ground;
  bool freeRoot;
  std::vector<JointValue> start;  // initial joint positions (others 0)
  double seconds;                 // of motion
  // Every body's world position is held to these at every sample from
  // `from` on (m; along z, and across it).
  double height, across;
  double from = 0.25;
};

class ArticulationMujocoOracleBodies : public ::testing::TestWithParam<BodyCase> {};

// Every body's world position and rotation at random joint angles (within
// the joints' ranges), without stepping.
TEST_P(ArticulationMujocoOracleBodies, PosesAtRandomJointAnglesAreMuJoCos) {
  Pair pair(GetParam().xml, GetParam().ground, GetParam().freeRoot);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> angle(-0.8, 0.8);
  for (int draw = 0; draw < 5; ++draw) {
    std::vector<JointValue> values;
    for (const std::string& joint : pair.joints())
      values.push_back({joint, std::clamp(angle(random), pair.lower(joint), pair.upper(joint))});
    pair.start(values);
    for (size_t k = 0; k < pair.bodies(); ++k) {
      const Pair::Pose ours = pair.ourBody(k), theirs = pair.theirBody(k);
      EXPECT_LT((ours.position - theirs.position).norm(), 1e-5) << pair.body(k) << " at draw " << draw;
      EXPECT_GT(std::abs(ours.rotation.dot(theirs.rotation)), 1.0 - 1e-6) << pair.body(k) << " at draw " << draw;
    }
  }
}

// Every body's world position, sampled every 0.25 s.
TEST_P(ArticulationMujocoOracleBodies, BodiesMoveWithMuJoCos) {
  const BodyCase& c = GetParam();
  Pair pair(c.xml, c.ground, c.freeRoot);
  pair.start(c.start);
  constexpr int kSampleSteps = 250;
  const int samples = static_cast<int>(std::lround(c.seconds / (kSampleSteps * kStep)));
  for (int sample = 1; sample <= samples; ++sample) {
    for (int s = 0; s < kSampleSteps; ++s) pair.step();
    const double time = sample * kSampleSteps * kStep;
    if (time < c.from - 1e-9) continue;
    for (size_t k = 0; k < pair.bodies(); ++k) {
      const Eigen::Vector3d off = pair.ourBody(k).position - pair.theirBody(k).position;
      EXPECT_LT(std::abs(off.z()), c.height) << pair.body(k) << " at " << time << " s";
      EXPECT_LT(off.head<2>().norm(), c.across) << pair.body(k) << " at " << time << " s";
    }
  }
}

// A box on a ball (or on three hinges about its x, y and z) whose anchor
// is 1.7 m from it, swung out of its plane and dropped onto the ground.
std::string farAnchor(bool ball) {
  const std::string anchor = R"( pos="1.2 1.0 0.7")";
  std::string joints = R"(<joint name="j" type="ball")" + anchor + "/>";
  if (!ball) {
    joints.clear();
    for (const auto& [name, axis] : {std::pair{"x", "1 0 0"}, std::pair{"y", "0 1 0"}, std::pair{"z", "0 0 1"}})
      joints += std::string(R"(<joint name="j_)") + name + R"(" axis=")" + axis + "\"" + anchor + "/>";
  }
  return R"(<mujoco><option timestep="0.001"/><worldbody><geom type="plane" size="5 5 0.1"/>
  <body name="box" pos="0 0 1" quat="0.9 0.3 0.2 0.1">)" +
         joints + R"(<geom type="box" size="0.1 0.15 0.05" mass="1"/></body></worldbody></mujoco>)";
}

struct FarAnchorCase {
  const char* label;
  bool ball;
  double step;  // ours, s
  // Our fastest body is held below this times MuJoCo's ball's (0: only finite).
  double margin;
};

class ArticulationMujocoOracleFarAnchor : public ::testing::TestWithParam<FarAnchorCase> {};

// 2 s of the box whipped round its far anchor and struck by the ground,
// MuJoCo's ball at 1 ms (5.5 m/s at the box's fastest) beside ours. The
// ball's rotation is integrated as a quaternion, as MuJoCo's is, and holds
// at any step (as three hinges, which it was built as before, it reached 42
// m/s at 1/240 s and 380 m/s at 1/60 s). Three hinges about the body's x, y
// and z are Euler angles, singular where the middle one lines the other two
// up: MuJoCo's own diverge on this fixture (to 1e4 m/s and beyond); ours are
// built as the ball of the same angles and hold as it does.
TEST_P(ArticulationMujocoOracleFarAnchor, BoxSwungOntoTheGroundIsNoFasterThanMuJoCosBall) {
  const FarAnchorCase& c = GetParam();
  Pair ours(farAnchor(c.ball), true, false, c.step);
  Pair mujoco(farAnchor(true), true);
  Pair mujocoHinges(farAnchor(false), true);
  for (Pair* p : {&ours, &mujoco, &mujocoHinges}) p->startMoving({0.5, -1.0, 2.0});
  double fastest = 0, fastestMujoco = 0, fastestMujocoHinges = 0;
  const int steps = static_cast<int>(std::lround(2.0 / c.step));
  for (int s = 0; s < steps; ++s) {
    ours.stepOurs();
    const double speed = ours.fastestBodies()[0];
    ASSERT_TRUE(std::isfinite(speed)) << "step " << s;
    fastest = std::max(fastest, speed);
  }
  for (int s = 0; s < static_cast<int>(std::lround(2.0 / kStep)); ++s) {
    mujoco.stepMujoco();
    mujocoHinges.stepMujoco();
    fastestMujoco = std::max(fastestMujoco, mujoco.fastestBodies()[1]);
    fastestMujocoHinges = std::max(fastestMujocoHinges, mujocoHinges.fastestBodies()[1]);
  }
  // (std::cout is the worlds' to silence.)
  std::cerr << c.label << ": fastest body " << fastest << " m/s; MuJoCo's ball " << fastestMujoco
            << " m/s, its three hinges " << fastestMujocoHinges << " m/s\n";
  EXPECT_GT(fastestMujoco, 3.0);  // it did swing fast
  if (c.margin > 0) {
    EXPECT_LT(fastest, c.margin * fastestMujoco);
  }
}

INSTANTIATE_TEST_SUITE_P(Joints, ArticulationMujocoOracleFarAnchor,
                         ::testing::Values(FarAnchorCase{"BallAt1ms", true, 0.001, 1.1},
                                           FarAnchorCase{"BallAt240Hz", true, 1.0 / 240, 1.1},
                                           FarAnchorCase{"BallAt60Hz", true, 1.0 / 60, 1.1},
                                           FarAnchorCase{"ThreeHingesAt1ms", false, 0.001, 1.1},
                                           FarAnchorCase{"ThreeHingesAt60Hz", false, 1.0 / 60, 1.1}),
                         [](const auto& info) { return std::string(info.param.label); });

// A small quadruped (a 1.74 kg box on four capsule legs, hinged at the hip)
// with a tail of seven light vertebrae, as dm_control's dog and rodent end:
// each a 5 cm capsule and two small spheres of `density` (10 kg/m³: 75 mg,
// 2e-8 kg·m² about its long axis), on one hinge (pitch or yaw by turns) or,
// for the first `twoHinged`, a pitch and a yaw hinge, every hinge with
// armature 1e-4 kg·m² (thousands of times the vertebra's own inertia) and
// ±`range` degrees. The tail leaves the torso level or pitched down by
// `pitch` degrees; it drapes on the ground, or, with a short range, rests on
// its tip with its joints at their limits.
std::string tailedQuadruped(int twoHinged, double density, double pitch, double range, double armature) {
  std::string legs;
  for (const auto& [name, x, y] : {std::tuple{"fl", 0.15, 0.08}, std::tuple{"fr", 0.15, -0.08},
                                   std::tuple{"hl", -0.15, 0.08}, std::tuple{"hr", -0.15, -0.08}})
    legs += fmt::format(R"(<body name="{0}_leg" pos="{1} {2} -0.04"><joint name="{0}_hip" axis="0 1 0" range="-30 30" )"
                        R"(damping="1"/><geom type="capsule" fromto="0 0 0 0 0 -0.16" size="0.02"/></body>)",
                        name, x, y);
  std::string tail, close;
  const std::string limits = fmt::format(R"(range="-{0} {0}" damping="0.001" armature="{1}")", range, armature);
  for (int k = 0; k < 7; ++k) {
    const std::string frame =
        k == 0 ? fmt::format(R"(pos="-0.17 0 0.01" euler="0 {} 0")", pitch) : std::string(R"(pos="-0.05 0 0")");
    const std::string joints =
        k < twoHinged ? fmt::format(R"(<joint name="ca{0}_pitch" axis="0 1 0" {1}/><joint name="ca{0}_yaw" )"
                                    R"(axis="0 0 1" {1}/>)",
                                    k, limits)
                      : fmt::format(R"(<joint name="ca{}" axis="{}" {}/>)", k, k % 2 ? "0 0 1" : "0 1 0", limits);
    tail += fmt::format(R"(<body name="ca{0}" {1}>{2}<geom type="capsule" fromto="0 0 0 -0.05 0 0" size="0.006" )"
                        R"(density="{3}"/><geom type="sphere" pos="-0.025 0 0.0042" size="0.0048" density="{3}"/>)"
                        R"(<geom type="sphere" pos="-0.025 0 -0.0042" size="0.0048" density="{3}"/>)",
                        k, frame, joints, density);
    close += "</body>";
  }
  return R"(<mujoco><option timestep="0.002"/><worldbody><geom name="floor" type="plane" size="5 5 0.1"/>)"
         R"(<body name="torso" pos="0 0 0.25"><freejoint/><geom type="box" size="0.17 0.08 0.04" density="400"/>)" +
         legs + tail + close + "</body></worldbody></mujoco>";
}

struct TailCase {
  const char* label;
  int twoHinged;
  double density, pitch, range;  // kg/m³, degrees
  double step;                   // ours (s); MuJoCo's 2 ms
  double armature = 1e-4;        // kg·m², every tail hinge's
};

class ArticulationMujocoOracleTail : public ::testing::TestWithParam<TailCase> {};

// Dropped 3 cm onto its legs, the quadruped lands at about 0.75 m/s and its
// tail settles on the ground: MuJoCo's lowest point rests within 0.5 mm of
// it. Light links whose armature was a solver row against their tiny
// inertia swung their tails at 5.6 m/s (one hinge a vertebra) and 11 m/s
// (two; 5 m/s at 60 Hz, the tail 9 mm deep), and the tail resting on its
// tip at its limits sank 1.7 cm into the ground; with armature in the mass
// matrix, as MuJoCo has it, they land as fast as MuJoCo's (within 7 %) and
// rest within 0.5 mm of it. Without armature, the tail resting on its tip
// at its limits rested there (0.55 mm deep) until the push-out, which cut
// each DOF's push at its limit, began to push its tip down: 11 mm deep from
// 1.1 s (MuJoCo 0.43 mm). Held at its limits by impulses, the push-out lifts
// the robot and the tail rests 0.55 mm deep.
TEST_P(ArticulationMujocoOracleTail, LightTailRestsOnTheGroundAsMuJoCos) {
  const TailCase& c = GetParam();
  const std::string xml = tailedQuadruped(c.twoHinged, c.density, c.pitch, c.range, c.armature);
  Pair ours(xml, true, true, c.step), mujoco(xml, true, true);
  double fastest = 0, fastestMujoco = 0, lowest = HUGE_VAL, lowestMujoco = HUGE_VAL;
  const int steps = static_cast<int>(std::lround(2.0 / c.step));
  for (int s = 1; s <= steps; ++s) {
    ours.stepOurs();
    fastest = std::max(fastest, ours.fastestBodies()[0]);
    if (s * c.step >= 1.0) lowest = std::min(lowest, ours.lowestPoints()[0]);
  }
  for (int s = 1; s <= 1000; ++s) {
    mujoco.stepMujoco();
    fastestMujoco = std::max(fastestMujoco, mujoco.fastestBodies()[1]);
    if (s >= 500) lowestMujoco = std::min(lowestMujoco, mujoco.lowestPoints()[1]);
  }
  std::cerr << c.label << ": fastest body " << fastest << " m/s, lowest point from 1 s " << lowest << " m; MuJoCo's "
            << fastestMujoco << " m/s, " << lowestMujoco << " m\n";
  EXPECT_LT(fastest, 1.3 * fastestMujoco);
  EXPECT_NEAR(lowest, lowestMujoco, 0.005);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, ArticulationMujocoOracleTail,
    ::testing::Values(TailCase{"OneHingeAVertebra", 0, 10, 0, 60, 0.002},
                      TailCase{"TwoHingesOnFourVertebrae", 4, 10, 0, 60, 0.002},
                      TailCase{"TwoHingesOnFourVertebraeAt60Hz", 4, 10, 0, 60, 1.0 / 60},
                      TailCase{"RestingOnItsTipAtItsLimits", 4, 100, -40, 10, 0.002},
                      TailCase{"RestingOnItsTipAtItsLimitsAt240Hz", 4, 100, -40, 10, 1.0 / 240},
                      TailCase{"RestingOnItsTipAtItsLimitsWithoutArmature", 4, 100, -40, 10, 0.002, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// A free 1.9 kg box with a 3 kg sphere hung below it on two unlimited
// slides (axes `a1`, `a2`), the sphere `off` its body's origin, dropped from
// 1 m onto the ground at 1/60 s.
struct SlidesCase {
  const char* label;
  const char *a1, *a2, *off, *below, *radius, *box;
};

std::string slidesUnderABox(const SlidesCase& c, bool floor = true) {
  return fmt::format(R"(<mujoco><option timestep="{}"/><worldbody>{})"
                     R"(<body name="box" pos="0 0 1"><freejoint/><geom type="box" size="{}" mass="1.9"/>)"
                     R"(<body name="slider" pos="0 0 {}"><joint name="s1" type="slide" axis="{}"/>)"
                     R"(<joint name="s2" type="slide" axis="{}"/><geom type="sphere" size="{}" pos="{}" mass="3"/>)"
                     R"(</body></body></worldbody></mujoco>)",
                     1.0 / 60, floor ? R"(<geom name="floor" type="plane" size="5 5 0.1"/>)" : "", c.box, c.below,
                     c.a1, c.a2, c.radius, c.off);
}

void PrintTo(const SlidesCase& c, std::ostream* os) { *os << c.label; }

class ArticulationMujocoOracleSlides : public ::testing::TestWithParam<SlidesCase> {};

// The fastest body over 100 steps of 1/60 s of a slide drop: ours, MuJoCo's.
std::array<double, 2> droppedSlidesFastest(const SlidesCase& c) {
  const std::string xml = slidesUnderABox(c);
  Pair ours(xml, true, true, 1.0 / 60), mujoco(xml, true, true);
  std::array<double, 2> fastest{0, 0};
  for (int s = 0; s < 100; ++s) {
    ours.stepOurs();
    mujoco.stepMujoco();
    fastest[0] = std::max(fastest[0], ours.fastestBodies()[0]);
    fastest[1] = std::max(fastest[1], mujoco.fastestBodies()[1]);
  }
  return fastest;
}

// The drop of `c` lands (MuJoCo's fastest body passes 3 m/s), and ours is
// slower than `times` MuJoCo's fastest body.
void expectDroppedSlidesWithin(const SlidesCase& c, double times) {
  const auto [fastest, fastestMujoco] = droppedSlidesFastest(c);
  std::cerr << c.label << ": fastest body " << fastest << " m/s; MuJoCo's " << fastestMujoco << " m/s\n";
  EXPECT_GT(fastestMujoco, 3.0);
  EXPECT_LT(fastest, times * fastestMujoco);
}

// The box lands at about 4 m/s; MuJoCo's bodies are no faster after it,
// at 1/60 s as at 2 ms. On skew slides the sphere first strikes 3 cm deep
// (at 1/60 s the ground is found a step late) and sets the light box
// spinning at up to 10 rad/s: the push-out, turning the box's pose without
// its velocities, redirected the sphere's motion on the slides against the
// box's each step and fed it energy, until the bodies flew off at 216 m/s
// within 100 steps (7 400 m/s in the fixed-base preset's configuration,
// with its root damping and without the gyroscopic term); MuJoCo 3.43 m/s.
TEST_P(ArticulationMujocoOracleSlides, DroppedSlidesAreNoFasterThanMuJoCos) {
  expectDroppedSlidesWithin(GetParam(), 1.1);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, ArticulationMujocoOracleSlides,
    ::testing::Values(SlidesCase{"LevelAndVerticalOffCentre", "1 0 0", "0 0 1", "0.02 0 0", "-0.25", "0.1",
                                 "0.1 0.1 0.1"},
                      SlidesCase{"LevelOffCentre", "1 0 0", "0 1 0", "0.02 0 0", "-0.25", "0.1", "0.1 0.1 0.1"},
                      SlidesCase{"VerticalAndLevelCentred", "0 0 1", "1 0 0", "0 0 0", "-0.25", "0.1",
                                 "0.1 0.1 0.1"},
                      SlidesCase{"SkewOffCentre", "-0.984 -0.775 0.031", "-0.061 -0.679 -0.774",
                                 "-0.035 -0.030 -0.045", "-0.236", "0.121", "0.090 0.065 0.040"}),
    [](const auto& info) { return std::string(info.param.label); });

// Random slide drops (draws of the search below, its fields as it prints
// them) whose fastest body reached 19 m/s to 3·10³⁸ m/s where MuJoCo's
// stayed under 7 m/s: the sphere struck the ground 3–5 cm deep and stayed in
// it for tens of steps, friction holding still its lowest point, inside the
// ground, while the box above spun up (draw 332: from 8 to 55 rad/s within
// 20 steps, MuJoCo's 11–13), until a step of 1/60 s gained energy as in
// flight. With each contact's rows acting midway between the surfaces, as
// MuJoCo's do, they are no faster than twice MuJoCo's fastest body (the
// search's bound). Draws 499, 672 and 776 of seed 1 and 256 and 371 of seed
// 2 (73 m/s to 5 834 m/s where MuJoCo's stayed under 6) then still ran
// away: the sphere stayed 2–4 cm deep for tens of steps while the box spun,
// and the push-out, moving the slides and turning the box under the same
// velocities, gave the bodies up to 1.5 J a step; with its move giving them
// no energy, they too are within twice MuJoCo's.
class ArticulationMujocoOracleRandomSlides : public ::testing::TestWithParam<SlidesCase> {};

TEST_P(ArticulationMujocoOracleRandomSlides, FormerRunawayDropsStayWithinTwiceMuJoCos) {
  expectDroppedSlidesWithin(GetParam(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Draws, ArticulationMujocoOracleRandomSlides,
    ::testing::Values(SlidesCase{"Seed1Draw176", "-0.510 -0.148 -0.082", "0.685 0.813 0.274", "-0.036 0.005 0.030",
                                 "-0.290", "0.054", "0.045 0.077 0.071"},
                      SlidesCase{"Seed1Draw282", "0.050 -0.662 0.607", "0.427 0.609 -0.716", "-0.025 0.025 -0.014",
                                 "-0.207", "0.059", "0.104 0.106 0.074"},
                      SlidesCase{"Seed1Draw332", "-0.508 0.858 -0.086", "-0.607 -0.944 0.660", "0.036 -0.027 0.022",
                                 "-0.241", "0.081", "0.110 0.066 0.103"},
                      SlidesCase{"Seed1Draw461", "0.442 0.859 -0.859", "-0.865 0.032 0.636", "0.046 0.002 -0.022",
                                 "-0.224", "0.055", "0.032 0.031 0.090"},
                      SlidesCase{"Seed1Draw646", "0.553 0.813 -0.734", "0.789 -0.052 0.134", "-0.047 0.015 -0.011",
                                 "-0.257", "0.064", "0.085 0.071 0.088"},
                      SlidesCase{"Seed2Draw556", "-0.968 0.956 -0.875", "-0.149 -0.397 0.452", "-0.047 -0.046 0.038",
                                 "-0.275", "0.109", "0.047 0.053 0.101"},
                      SlidesCase{"Seed1Draw499", "-0.942 -0.735 -0.028", "-0.179 0.569 0.290", "0.048 -0.019 0.030",
                                 "-0.260", "0.091", "0.042 0.039 0.095"},
                      SlidesCase{"Seed1Draw672", "-0.519 0.079 0.424", "-0.815 -0.458 0.883", "-0.000 -0.005 -0.002",
                                 "-0.258", "0.075", "0.032 0.087 0.040"},
                      SlidesCase{"Seed1Draw776", "0.368 -0.420 -0.944", "-0.044 -0.839 -0.898", "-0.014 -0.023 0.032",
                                 "-0.252", "0.070", "0.071 0.041 0.038"},
                      SlidesCase{"Seed2Draw256", "-0.087 0.981 0.980", "-0.532 0.787 0.515", "-0.028 -0.017 0.044",
                                 "-0.212", "0.081", "0.119 0.034 0.068"},
                      SlidesCase{"Seed2Draw371", "-0.653 0.051 -0.633", "0.467 0.435 -0.491", "-0.024 0.018 0.013",
                                 "-0.285", "0.108", "0.067 0.072 0.037"}),
    [](const auto& info) { return std::string(info.param.label); });

// The same bodies in flight, spinning, without a floor in either engine:
// the sphere flung along its unlimited slides. Both engines integrate the
// velocity products (the slides' centrifugal and Coriolis terms) from the
// step's start, and so gain energy alike where the box turns fast against
// the step: spun at 10 rad/s at 1/60 s both reach 10⁷ m/s within 2 s (ours
// 2.4e7, MuJoCo 4.0.1's 1.7e7), stable at 2 ms; below that spin, or at 2
// ms, both fall as the free fall speeds them up, within 2 % of each other
// over 2 s. (A random slide drop runs away where its landing leaves the box
// spinning that fast.)
struct FlightCase {
  const char* label;
  double spin;  // rad/s about the world's z axis (and 0.3 and −0.5 of it about x and y)
  double step;  // s, both engines
};

class ArticulationMujocoOracleFlight : public ::testing::TestWithParam<FlightCase> {};

TEST_P(ArticulationMujocoOracleFlight, SpinningSlidesFlyAsMuJoCos) {
  const FlightCase& c = GetParam();
  const SlidesCase bodies{"", "-0.023 -0.849 -0.858", "0.152 0.290 0.095", "-0.047 0.039 0.014", "-0.275", "0.052",
                          "0.041 0.099 0.079"};
  Pair pair(slidesUnderABox(bodies, false), false, true, c.step);
  pair.setMujocoStep(c.step);
  pair.startSpinning(Eigen::Vector3d(0.3, -0.5, 1) * c.spin, {2, -2});
  double fastest = 0, fastestMujoco = 0;
  for (int s = 0; s < static_cast<int>(std::lround(2.0 / c.step)); ++s) {
    pair.step();
    fastest = std::max(fastest, pair.fastestBodies()[0]);
    fastestMujoco = std::max(fastestMujoco, pair.fastestBodies()[1]);
  }
  std::cerr << c.label << ": fastest body " << fastest << " m/s; MuJoCo's " << fastestMujoco << " m/s\n";
  EXPECT_NEAR(fastest, fastestMujoco, 0.02 * fastestMujoco);
}

INSTANTIATE_TEST_SUITE_P(Spins, ArticulationMujocoOracleFlight,
                         ::testing::Values(FlightCase{"At2RadPerSecondAt60Hz", 2, 1.0 / 60},
                                           FlightCase{"At5RadPerSecondAt60Hz", 5, 1.0 / 60},
                                           FlightCase{"At10RadPerSecondAt2ms", 10, 0.002}),
                         [](const auto& info) { return std::string(info.param.label); });

// A search, not a check (run it with --gtest_also_run_disabled_tests): slide
// drops of random axes (not normalised: MuJoCo normalises them, as the
// importer does), sphere offsets within 5 cm, hanging depths, radii and box
// sizes, each beside MuJoCo; prints those whose fastest body passes twice
// MuJoCo's, as the fixture's fields, and how many of the draws each engine
// ran past 10 m/s. HX_SLIDES_SEED and HX_SLIDES_RUNS (default 1 and 900)
// choose the draws. Where MuJoCo's stays under 10 m/s, 3, 1, 1 and 1 draws
// of seeds 1 to 4 pass it: 56 and 63 of seeds 1 and 2 while each body's
// contact rows acted at its own surface point, 6, 5, 2 and 2 with the rows
// midway while the push-out's move could give the bodies energy (seed 1's
// draw 499: 257 m/s, MuJoCo 3.6, its push-out giving the bodies 0.3 J to
// 1.5 J a step over the 12 steps before it ran away). Past 10 m/s now: ours
// 3, 4, 6 and 4 of 900, MuJoCo's 133, 130, 149 and 134 (its own runaways,
// at 1/60 s; ours were 12, 15, 14 and 12); the draws left run away where
// MuJoCo's do not because the two trajectories part at a landing. Of those left, seed 1's
// draw 501 (10³⁰ m/s, MuJoCo 3.7) sinks its sphere 7.7 cm on landing and
// leaves the ground after 23 steps (MuJoCo's after 11, its box staying above
// the sphere); then its box falls on a corner, which sets the sphere sliding
// at 10 m/s and the box spinning at 12 rad/s, pivoting on the corner, and
// from there the bodies gain energy step by step as the same bodies do in
// flight at that spin (the steps' velocity products; the contacts and the
// push-out do no work): 13 J to 540 J within 15 steps.
TEST(ArticulationMujocoOracleSlidesSearch, DISABLED_RandomDropsPastTwiceMuJoCos) {
  const char* seed = std::getenv("HX_SLIDES_SEED");
  const char* runs = std::getenv("HX_SLIDES_RUNS");
  std::mt19937 rng(seed ? static_cast<unsigned>(std::atoi(seed)) : 1u);
  const int n = runs ? std::atoi(runs) : 900;
  std::uniform_real_distribution<double> u(-1, 1);
  int bad = 0, oursPast10 = 0, mujocoPast10 = 0;
  for (int k = 0; k < n; ++k) {
    const auto v3 = [&](double scale, double centre = 0) {
      const double x = centre + scale * u(rng), y = centre + scale * u(rng), z = centre + scale * u(rng);
      return fmt::format("{:.3f} {:.3f} {:.3f}", x, y, z);
    };
    const std::string a1 = v3(1), a2 = v3(1), off = v3(0.05);
    const std::string below = fmt::format("{:.3f}", -0.25 + 0.05 * u(rng));
    const std::string radius = fmt::format("{:.3f}", 0.1 + 0.05 * u(rng));
    const std::string box = v3(0.045, 0.075);
    const SlidesCase c{"r", a1.c_str(), a2.c_str(), off.c_str(), below.c_str(), radius.c_str(), box.c_str()};
    try {
      const auto [fastest, fastestMujoco] = droppedSlidesFastest(c);
      oursPast10 += !(fastest < 10);
      mujocoPast10 += !(fastestMujoco < 10);
      if (!(fastest < 2 * fastestMujoco)) {
        ++bad;
        std::cerr << k << ": fastest body " << fastest << " m/s; MuJoCo's " << fastestMujoco << " m/s: {\"" << a1
                  << "\", \"" << a2 << "\", \"" << off << "\", \"" << below << "\", \"" << radius << "\", \"" << box
                  << "\"}\n";
      }
    } catch (const std::exception& e) {
      std::cerr << k << ": refused: " << e.what() << "\n";
    }
  }
  std::cerr << bad << " of " << n << " past twice MuJoCo's; past 10 m/s: ours " << oursPast10 << ", MuJoCo's "
            << mujocoPast10 << "\n";
}

// dm_control's robot files, where `make setup` installed the package's
// files into .venv (its wheel, without its dependencies: nothing imports it).
std::optional<std::filesystem::path> dmControlRoot() {
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  const std::filesystem::path root = src && *src ? std::filesystem::path(src) : std::filesystem::current_path();
  const std::filesystem::path dm = root / ".venv" / "lib" / "python3.12" / "site-packages" / "dm_control";
  std::error_code ec;
  if (std::filesystem::is_directory(dm, ec)) return dm;
  return std::nullopt;
}

struct RestingCase {
  const char* label;
  const char* dmControl;  // a file under dm_control, or
  const char* corpus;     // a file name found anywhere under the corpus's mjcf/
};

class ArticulationMujocoOracleCorpus : public ::testing::TestWithParam<RestingCase> {};

// Robots that rest on the ground on light links of long chains: dm_control's
// dog (suite and locomotion) and rodent, and the Menagerie's soft foot where
// the corpus holds it, dropped from their files' poses onto the ground at 2
// ms, beside MuJoCo at its files' own step: the lowest point from 1 s within
// 1 cm of MuJoCo's, the fastest body within 1.5 times MuJoCo's (or 0.5 m/s
// more, for those that barely move). The locomotion dog
// (dm_control/locomotion/walkers/assets/dog_v2/dog.xml) is the same dog in
// another file. Their tails, wedged between the ground and the hard limits of
// their vertebrae, sank 9 and 12 mm below MuJoCo's lowest point, by how many
// iterations the solver had (2.1 mm deep at 50, 8.4 mm at 200), while each
// step's limit rows started from nothing: the impulse that holds a chain at
// its limits against the ground was rebuilt every step from zero, down a
// chain whose links weigh grams against a 20 kg torso. Started from the last
// step's, as the contacts are, they rested 2.6 mm deep, and with the
// push-out held at the limits by impulses (not cut at them) 1.5 and 1.6 mm
// deep (MuJoCo 2.2 mm; the feet land at 2.24 m/s, MuJoCo's 1.51); the rodent
// 1 mm above MuJoCo's (0.64 m/s; MuJoCo's 2.39). With each contact's rows
// acting midway between the surfaces the suite dog rests 1.6 mm deep, and
// the locomotion dog's tail tip (Ca_20) sinks to 5.5 mm for about 0.1 s at
// 1.5 s, then back to 0.5 mm: its rows' push-out, against the limits of
// light vertebrae, converges to a tenth of its target, and the whole dog's
// is slowed to a third where another of its points would pass 0.5 m/s.
TEST_P(ArticulationMujocoOracleCorpus, LightChainsRestOnTheGroundAsMuJoCos) {
  const RestingCase& c = GetParam();
  std::vector<std::filesystem::path> files;
  if (c.dmControl) {
    const auto dm = dmControlRoot();
    if (!dm) GTEST_SKIP() << "dm_control's files are not in .venv (`make setup` installs dm-control==1.0.50)";
    files.push_back(*dm / c.dmControl);
  } else {
    HX_REQUIRE_CORPUS(corpus);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(corpus / "mjcf", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->path().filename() == c.corpus) files.push_back(it->path());
    if (files.empty()) GTEST_SKIP() << "the corpus holds no " << c.corpus;
  }
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    Pair ours(Pair::File{file.string()}, true, true, 0.002), mujoco(Pair::File{file.string()}, true, true, 0.002);
    double fastest = 0, fastestMujoco = 0, lowest = HUGE_VAL, lowestMujoco = HUGE_VAL;
    const int steps = static_cast<int>(std::lround(2.0 / mujoco.timestep()));
    for (int s = 1; s <= 1000; ++s) {
      ours.stepOurs();
      fastest = std::max(fastest, ours.fastestBodies()[0]);
      if (s >= 500) lowest = std::min(lowest, ours.lowestPoints()[0]);
    }
    for (int s = 1; s <= steps; ++s) {
      mujoco.stepMujoco();
      fastestMujoco = std::max(fastestMujoco, mujoco.fastestBodies()[1]);
      if (2 * s >= steps) lowestMujoco = std::min(lowestMujoco, mujoco.lowestPoints()[1]);
    }
    std::cerr << file.string() << ": fastest body " << fastest << " m/s, lowest point from 1 s " << lowest
              << " m; MuJoCo's " << fastestMujoco << " m/s, " << lowestMujoco << " m\n";
    EXPECT_NEAR(lowest, lowestMujoco, 0.01);
    EXPECT_LT(fastest, std::max(1.5 * fastestMujoco, fastestMujoco + 0.5));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Robots, ArticulationMujocoOracleCorpus,
    ::testing::Values(RestingCase{"Dog", "suite/dog.xml", nullptr},
                      RestingCase{"LocomotionDog", "locomotion/walkers/assets/dog_v2/dog.xml", nullptr},
                      RestingCase{"Rodent", "locomotion/walkers/assets/rodent.xml", nullptr},
                      RestingCase{"Softfoot", nullptr, "softfoot.xml"}),
    [](const auto& info) { return std::string(info.param.label); });

#else

constexpr const char* kNoMujoco =
    "MuJoCo 4.0.1 (the mujoco wheel that `make setup` installs into .venv; the hx_mujoco target) was not found at "
    "configure time";

TEST_P(ArticulationMujocoOracle, JointPositionsFollowMuJoCos) { GTEST_SKIP() << kNoMujoco; }
TEST_P(ArticulationMujocoOraclePendulum, RootHingeSwingsWithMuJoCosPeriod) { GTEST_SKIP() << kNoMujoco; }
TEST_P(ArticulationMujocoOracleBodies, PosesAtRandomJointAnglesAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }
TEST_P(ArticulationMujocoOracleBodies, BodiesMoveWithMuJoCos) { GTEST_SKIP() << kNoMujoco; }
class ArticulationMujocoOracleFarAnchor : public ::testing::Test {};
TEST_F(ArticulationMujocoOracleFarAnchor, BoxSwungOntoTheGroundIsNoFasterThanMuJoCosBall) {
  GTEST_SKIP() << kNoMujoco;
}
class ArticulationMujocoOracleSlides : public ::testing::Test {};
TEST_F(ArticulationMujocoOracleSlides, DroppedSlidesAreNoFasterThanMuJoCos) { GTEST_SKIP() << kNoMujoco; }
class ArticulationMujocoOracleRandomSlides : public ::testing::Test {};
TEST_F(ArticulationMujocoOracleRandomSlides, FormerRunawayDropsStayWithinTwiceMuJoCos) { GTEST_SKIP() << kNoMujoco; }
class ArticulationMujocoOracleCorpus : public ::testing::Test {};
TEST_F(ArticulationMujocoOracleCorpus, LightChainsRestOnTheGroundAsMuJoCos) { GTEST_SKIP() << kNoMujoco; }
class ArticulationMujocoOracleFlight : public ::testing::Test {};
TEST_F(ArticulationMujocoOracleFlight, SpinningSlidesFlyAsMuJoCos) { GTEST_SKIP() << kNoMujoco; }
class ArticulationMujocoOracleTail : public ::testing::Test {};
TEST_F(ArticulationMujocoOracleTail, LightTailRestsOnTheGroundAsMuJoCos) { GTEST_SKIP() << kNoMujoco; }

#endif

INSTANTIATE_TEST_SUITE_P(
    Models, ArticulationMujocoOracle,
    ::testing::Values(Trajectory{"CartPole", kCartPole, {{"hinge", 0.2}}, {{"slider", 1e-3}, {"hinge", 1e-3}}, false},
                      Trajectory{"PlanarRootFalls",
                                 kPlanar,
                                 {{"rooty", 0.3}},
                                 {{"rootx", 0.01}, {"rootz", 0.002}, {"rooty", 0.01}},
                                 true},
                      Trajectory{"PlanarRootFallsOntoItsContactPair",
                                 kPlanarOnAPair,
                                 {{"rooty", 0.3}},
                                 {{"rootx", 0.01}, {"rootz", 0.002}, {"rooty", 0.01}},
                                 true},
                      Trajectory{"ArmOnARootHinge",
                                 kArm,
                                 {{"shoulder", 0.4}, {"elbow", -0.3}},
                                 {{"shoulder", 1e-3}, {"elbow", 1e-3}},
                                 false},
                      Trajectory{"SkewHipHinges",
                                 kSkewHip,
                                 {{"pitch", 0.3}, {"abduct", 0.3}},
                                 {{"pitch", 1e-3}, {"abduct", 1e-3}},
                                 false},
                      Trajectory{"SkewHipHingesOffTheOrigin",
                                 kSkewHipOffTheOrigin,
                                 {{"pitch", 0.3}, {"abduct", 0.3}},
                                 {{"pitch", 1e-3}, {"abduct", 1e-3}},
                                 false},
                      tumbling("OffsetRootHingeAfterItsSlides", kSlidesThenHinge),
                      tumbling("OffsetRootHingeBeforeItsSlides", kHingeThenSlides),
                      Trajectory{"OffsetHopperFalls",
                                 kOffsetHopper,
                                 {{"rooty", 0.2}},
                                 {{"rootx", 0.01}, {"rootz", 0.003}, {"rooty", 0.01}, {"hip", 0.003}},
                                 true}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(Models, ArticulationMujocoOraclePendulum,
                         ::testing::Values(kPendulum, kPendulumHungFromItsTop),
                         [](const auto& info) { return info.index == 0 ? "AtItsOrigin" : "HungFromItsTop"; });

// Without contact both engines agree to about 1e-5 m over the first second,
// so every body is held to 1 mm. The humanoid lands on its back about 0.2 s
// after its release; once it has landed (from 0.5 s: during the impact
// itself MuJoCo's soft contacts let it sink 1.5 cm deeper for a moment) it
// is held, as the planar root and the hopper are, to 2 mm in height and 1
// cm across (both engines agree to about 1 mm in height and 5 mm across).
INSTANTIATE_TEST_SUITE_P(
    Models, ArticulationMujocoOracleBodies,
    ::testing::Values(BodyCase{"AnkleOfTwoHingesAtDifferentHeights", kAnkle, false, false,
                               {{"knee", 0.3}, {"ankle_y", -0.4}, {"ankle_x", 0.5}}, 1.0, 1e-3, 1e-3},
                      BodyCase{"FourJointsOnOneBody", kFourJoints, false, false, {{"tilt", 0.4}, {"elbow", -0.5}},
                               1.0, 1e-3, 1e-3},
                      BodyCase{"HumanoidFallsOntoTheGround", kHumanoid, true, true,
                               {{"knee_right", -0.3}, {"ankle_x_left", 0.3}, {"hip_x_left", 0.2}}, 2.0, 0.002, 0.01,
                               0.5}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace HX
