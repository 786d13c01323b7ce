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
// without contact, and a hopper of such joints falling onto the ground.
// Bodies and masses are MuJoCo's. (The importer moves a body's frame to the
// point its hinges turn it about, so these check that the chain of one-axis
// links a body's several joints make turns about that point.)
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

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset/mjcf_loader.h"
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
  explicit Pair(const std::string& xml, bool ground) {
    path_ = (dir_.path() / "model.xml").string();
    std::ofstream(path_) << xml;
    std::array<char, 1000> error{};
    model_ = mj_loadXML(path_.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    if (!model_) throw std::runtime_error(std::string("MuJoCo refused the fixture: ") + error.data());
    data_ = mj_makeData(model_);

    const Asset::MJCFImportResult imported =
        Asset::MJCFLoader::parseIntoData(path_, 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD);
    const Asset::ArticulationDesc& desc = imported.articulation;
    PhysicsConfig config = PhysicsConfig::zUp();
    config.dt = static_cast<float>(kStep);
    world_ = std::make_unique<Test::QuietWorld>(config);
    if (ground) world_->world.addDefaultGround();
    ArticulationConfig articulation = ArticulationConfig::fixedBase();
    articulation.root_linear_damping = articulation.root_angular_damping = 0.0f;
    articulation.link_linear_damping = articulation.link_angular_damping = 0.0f;
    articulation.enable_gyroscopic_forces = true;
    robot_ = Articulation::build(world_->world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                 desc.inertials, articulation);
    names_ = robot_.getDofNames();
    for (const std::string& name : names_) {
      const int id = mj_name2id(model_, mjOBJ_JOINT, name.c_str());
      if (id < 0) throw std::runtime_error("MuJoCo has no joint " + name);
      qposOf_[name] = model_->jnt_qposadr[id];
    }
    // Same bodies and masses: MuJoCo's body i + 1 is our link i.
    EXPECT_EQ(robot_.numLinks() + 1, model_->nbody);
    const std::vector<float> masses = robot_.getLinkMasses();
    for (int i = 0; i < robot_.numLinks(); ++i)
      EXPECT_NEAR(masses[i], model_->body_mass[i + 1], 1e-4 * model_->body_mass[i + 1]) << "link " << i;
  }
  ~Pair() {
    mj_deleteData(data_);
    mj_deleteModel(model_);
  }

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
  void step() {
    mj_step(model_, data_);
    world_->world.step();
  }
  double ours(const std::string& joint) const { return robot_.getDofPositions()[dofOf(joint)]; }
  double theirs(const std::string& joint) const { return data_->qpos[qposOf_.at(joint)]; }
  const std::vector<std::string>& joints() const { return names_; }

 private:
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

#else

constexpr const char* kNoMujoco =
    "MuJoCo 4.0.1 (the mujoco wheel that `make setup` installs into .venv; the hx_mujoco target) was not found at "
    "configure time";

TEST_P(ArticulationMujocoOracle, JointPositionsFollowMuJoCos) { GTEST_SKIP() << kNoMujoco; }
TEST_P(ArticulationMujocoOraclePendulum, RootHingeSwingsWithMuJoCosPeriod) { GTEST_SKIP() << kNoMujoco; }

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

}  // namespace
}  // namespace HX
