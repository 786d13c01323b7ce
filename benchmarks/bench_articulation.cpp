// Articulated scene stepping: 64 fixed-base 7-DOF arms (a URDF this program
// writes) holding drive targets and 16 free-base solo12 quadrupeds standing
// on the ground under their drives, 600 steps of 1/60 s, in three engines:
//   - HX::PhysicsWorld with HX::Articulation (the engine),
//   - the same multibodies built directly in a bare Bullet world, with
//     Bullet's own joint motors and limit constraints,
//   - MuJoCo (when built with it) stepping the same robots written as MJCF.
// Each reports steps per second ("steps/s"). The solo12 model comes from
// ../shared/corpus; without it the quadrupeds are left out everywhere.
// BM_LinkPushOut puts the engine's push-out of link contacts beside Bullet's
// in the same run (the shipped quadruped standing, capsule chains buried).
// BM_MultiBodyResponse is one multibody's share of a contact solve: its
// response matrix (mass matrix, factor, inverse) and the responses of three
// rows at each of four contact points.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>
#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>
#include <BulletDynamics/Featherstone/btMultiBodyJointLimitConstraint.h>
#include <BulletDynamics/Featherstone/btMultiBodyJointMotor.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "animation/skeleton_tree.h"
#include "asset/urdf/urdf_loader.h"
#include "physics/articulation.h"
#include "physics/articulation_sim.h"
#include "physics/detail/multibody_response.h"
#include "peak_memory.h"
#include "solo12_crouch.h"

#ifdef HX_BENCH_WITH_MUJOCO
#include <mujoco/mujoco.h>
#endif

namespace {

namespace fs = std::filesystem;
using HX::Articulation;
using HX::ArticulationConfig;
using HX::PhysicsWorld;
using HX::Asset::ArticulationDesc;

constexpr int kArms = 64;
constexpr int kQuadrupeds = 16;
constexpr int kSteps = 600;
constexpr float kArmKp = 400.0f, kArmKd = 20.0f;
constexpr float kLegKp = 50.0f, kLegKd = 1.0f;

fs::path scratchDir() {
  const fs::path dir = fs::temp_directory_path() / "halvex-bench-articulation";
  fs::create_directories(dir);
  return dir;
}

// A 7-DOF arm: a pedestal and seven 0.25 m capsule links on alternating z
// and y axes.
std::string armUrdf() {
  std::ostringstream u;
  u << "<robot name=\"arm7\">\n"
       "  <link name=\"base\"><inertial><mass value=\"4\"/><inertia ixx=\"0.02\" iyy=\"0.02\" izz=\"0.02\" ixy=\"0\" "
       "ixz=\"0\" iyz=\"0\"/></inertial><collision><geometry><box size=\"0.2 0.2 0.1\"/></geometry></collision></link>\n";
  for (int i = 1; i <= 7; ++i) {
    u << "  <link name=\"l" << i << "\"><inertial><origin xyz=\"0 0 0.125\"/><mass value=\"" << 1.5 - 0.15 * i
      << "\"/><inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.002\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>"
         "<collision><origin xyz=\"0 0 0.125\"/><geometry><cylinder radius=\"0.04\" length=\"0.17\"/></geometry>"
         "</collision></link>\n";
    u << "  <joint name=\"j" << i << "\" type=\"revolute\"><parent link=\"";
    if (i == 1)
      u << "base";
    else
      u << 'l' << i - 1;
    u << "\"/><child link=\"l" << i << "\"/><origin xyz=\"0 0 " << (i == 1 ? 0.05 : 0.25) << "\"/><axis xyz=\""
      << (i % 2 ? "0 0 1" : "0 1 0") << "\"/><limit lower=\"-2.9\" upper=\"2.9\" effort=\"200\" velocity=\"10\"/></joint>\n";
  }
  u << "</robot>\n";
  return u.str();
}

const std::vector<float> kArmPose{0.3f, 0.6f, -0.2f, -0.9f, 0.1f, 0.5f, 0.0f};

using HX::Bench::crouch;

struct Robots {
  ArticulationDesc arm;
  ArticulationDesc solo;
  bool haveSolo = false;
};

const Robots& robots() {
  static const Robots r = [] {
    Robots out;
    const fs::path urdf = scratchDir() / "arm7.urdf";
    std::ofstream(urdf) << armUrdf();
    out.arm = HX::Asset::URDFLoader::parseIntoData(urdf.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
                  .articulation;
    const fs::path solo = fs::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus" /
                          "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";
    if (fs::exists(solo)) {
      out.solo = HX::Asset::URDFLoader::parseIntoData(solo.string(), 1.0f, "DFS",
                                                      HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
                     .articulation;
      out.haveSolo = true;
    }
    return out;
  }();
  return r;
}

std::string label(const char* prefix, int i) {
  std::ostringstream s;
  s << prefix << i << '_';
  return s.str();
}

HX::PhysicsPose at(float x, float y, float z) {
  HX::PhysicsPose p;
  p.position = glm::vec3(x, y, z);
  return p;
}

// ---- the engine -------------------------------------------------------------

struct EngineScene {
  std::unique_ptr<PhysicsWorld> world;
  std::vector<Articulation> articulations;
  std::vector<HX::PhysicsPose> armBases, soloBases;

  EngineScene() {
    world = std::make_unique<PhysicsWorld>(HX::PhysicsConfig::zUp());
    world->addDefaultGround();
    const Robots& r = robots();
    const auto armTemplate = HX::ArticulationTemplate::create(r.arm.skeleton_tree, r.arm.collision_geoms,
                                                              r.arm.joints, r.arm.inertials,
                                                              ArticulationConfig::fixedBase());
    for (int i = 0; i < kArms; ++i) {
      ArticulationConfig config = ArticulationConfig::fixedBase();
      config.collision_group = static_cast<uint32_t>(i + 1);
      config.sleep_threshold = 0.0f;  // measure robots at work, not asleep
      Articulation a = Articulation::build(*world, armTemplate, config);
      armBases.push_back(at(2.0f * (i % 8), 2.0f * (i / 8), 0.3f));
      a.resetRoot(armBases.back());
      a.setKPs(std::vector<float>(7, kArmKp));
      a.setKDs(std::vector<float>(7, kArmKd));
      a.setDriveTargets(kArmPose);
      articulations.push_back(std::move(a));
    }
    if (!r.haveSolo) return;
    const auto soloTemplate = HX::ArticulationTemplate::create(r.solo.skeleton_tree, r.solo.collision_geoms,
                                                               r.solo.joints, r.solo.inertials,
                                                               ArticulationConfig::freeBase());
    for (int i = 0; i < kQuadrupeds; ++i) {
      ArticulationConfig config = ArticulationConfig::freeBase();
      config.collision_group = static_cast<uint32_t>(kArms + i + 1);
      config.sleep_threshold = 0.0f;
      Articulation a = Articulation::build(*world, soloTemplate, config);
      const int n = a.numDofs();
      const std::vector<float> pose = crouch(a.getDofNames());
      a.setKPs(std::vector<float>(n, kLegKp));
      a.setKDs(std::vector<float>(n, kLegKd));
      a.setDofState(pose, std::vector<float>(n, 0.0f));
      a.setDriveTargets(pose);
      soloBases.push_back(at(1.5f * i, -3.0f, 0.25f));
      a.resetRoot(soloBases.back());
      articulations.push_back(std::move(a));
    }
  }
};

// What the run ended in: the arms' mean distance from their drive targets
// (rad) and the quadrupeds' mean base height (m).
void reportOutcome(benchmark::State& state, double armError, int arms, double soloHeight, int solos) {
  state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["arm_err"] = arms ? armError / arms : 0.0;
  state.counters["solo_z"] = solos ? soloHeight / solos : 0.0;
}

void BM_EngineWorld(benchmark::State& state) {
  EngineScene scene;
  for (auto _ : state) scene.world->step();
  double error = 0.0, height = 0.0;
  int arms = 0, solos = 0;
  for (const Articulation& a : scene.articulations) {
    if (a.numDofs() == 7) {
      const std::vector<float> q = a.getDofPositions();
      for (int d = 0; d < 7; ++d) error += std::abs(q[d] - kArmPose[d]) / 7;
      ++arms;
    } else {
      height += a.getRootPositionFlat()[2];
      ++solos;
    }
  }
  reportOutcome(state, error, arms, height, solos);
}
BENCHMARK(BM_EngineWorld)->Iterations(kSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one long chain -----------------------------------------------------------

// A robot file built as a fixed base in a new world with a ground, its root
// `height` up, set up by `prepare` and stepped once; `peak` is the resident
// high-water mark's rise over all of that (bytes). The robot goes before its
// world.
struct MeasuredBuild {
  std::unique_ptr<PhysicsWorld> world;
  std::vector<Articulation> robot;
  double peak = 0.0;
};

MeasuredBuild buildAndStepOnce(const std::string& urdf, const char* fileName, float height,
                               const std::function<void(Articulation&)>& prepare = {}) {
  const fs::path file = scratchDir() / fileName;
  std::ofstream(file) << urdf;
  MeasuredBuild b;
  b.peak = HX::Bench::peakRiseBytes([&] {
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    const ArticulationDesc desc =
        HX::Asset::URDFLoader::parseIntoData(file.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
            .articulation;
    b.world = std::make_unique<PhysicsWorld>(HX::PhysicsConfig::zUp());
    std::cout.rdbuf(old);
    b.world->addDefaultGround();
    b.robot.push_back(Articulation::build(*b.world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                          desc.inertials, ArticulationConfig::fixedBase()));
    HX::PhysicsPose at;
    at.position = glm::vec3(0, 0, height);
    b.robot[0].resetRoot(at);
    if (prepare) prepare(b.robot[0]);
    b.world->step();
  });
  return b;
}

// A fixed-base chain of `links` hinged bodies, 1 cm apart along x (10 g
// each, hinges about y, unlimited), every 1 000th with a 5 cm ball that rests
// on the ground: the memory of its build and first step ("peak_MB": the
// resident high-water mark's rise over them; 21 MB at 10³, 138 MB at 10⁴,
// where Bullet's own buffers took 885 MB: it lays out DOFs² numbers per
// multibody, of which only the pages it writes become resident) and the
// steps per second after.
void BM_LongChain(benchmark::State& state) {
  const int links = static_cast<int>(state.range(0));
  std::ostringstream urdf;
  const char* inertial =
      "<inertial><origin xyz=\"0.005 0 0\"/><mass value=\"0.01\"/><inertia ixx=\"1e-6\" ixy=\"0\" ixz=\"0\" "
      "iyy=\"1e-6\" iyz=\"0\" izz=\"1e-6\"/></inertial>";
  urdf << "<robot name=\"chain\">";
  for (int i = 0; i <= links; ++i) {
    urdf << "<link name=\"l" << i << "\">" << inertial;
    if (i > 0 && i % 1000 == 0) urdf << "<collision><geometry><sphere radius=\"0.05\"/></geometry></collision>";
    urdf << "</link>";
  }
  for (int i = 1; i <= links; ++i)
    urdf << "<joint name=\"j" << i << "\" type=\"revolute\"><parent link=\"l" << i - 1 << "\"/><child link=\"l" << i
         << "\"/><origin xyz=\"" << (i == 1 ? 0.0 : 0.01) << " 0 0\"/><axis xyz=\"0 1 0\"/><limit lower=\"-1e9\" "
         << "upper=\"1e9\" effort=\"1\" velocity=\"1\"/></joint>";
  urdf << "</robot>";
  MeasuredBuild b = buildAndStepOnce(urdf.str(), "long_chain.urdf", 0.05f);
  for (auto _ : state) b.world->step();
  state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = b.peak / 1e6;
  state.counters["dofs"] = b.robot[0].numDofs();
}
BENCHMARK(BM_LongChain)->Arg(1000)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a wide tree ---------------------------------------------------------------

// A fixed root with `siblings` children, each on its own hinge about y, a
// 1 cm ball of 10 g on a grid 3 cm apart, 5 cm above the ground or, with
// `touching`, resting on it, each hinge driven (kp 10): one multibody of
// that many DOFs (and as many contacts). The memory of its build and first
// step ("peak_MB", as BM_LongChain's; each case in a process of its own):
// apart, 21 MB and 60 MB (2.8 times); touching, 24 MB and 67 MB (2.8
// times). They were 24 and 167 MB (6.8 times; Bullet's zero-filled DOFs²
// buffer, 128 MB at 4 000) and 115 MB and 1.6 GB (13.8 times; every contact
// and drive row's Jacobian and response over the multibody's whole velocity
// vector): the rows now keep the Jacobian entries that are not zero and the
// span of velocities their response moves (a child's own hinge here).
void BM_HingedSiblings(benchmark::State& state) {
  const int siblings = static_cast<int>(state.range(0));
  const bool touching = state.range(1) != 0;
  const char* inertial =
      "<inertial><mass value=\"0.01\"/><inertia ixx=\"4e-7\" ixy=\"0\" ixz=\"0\" iyy=\"4e-7\" iyz=\"0\" "
      "izz=\"4e-7\"/></inertial>";
  std::ostringstream urdf;
  urdf << "<robot name=\"siblings\"><link name=\"root\">" << inertial << "</link>";
  for (int i = 0; i < siblings; ++i)
    urdf << "<link name=\"s" << i << "\">" << inertial
         << "<collision><geometry><sphere radius=\"0.01\"/></geometry></collision></link><joint name=\"j" << i
         << "\" type=\"revolute\"><parent link=\"root\"/><child link=\"s" << i << "\"/><origin xyz=\""
         << 0.03 * (i % 64) << " " << 0.03 * (i / 64) << " 0\"/><axis xyz=\"0 1 0\"/><limit lower=\"-3\" upper=\"3\" "
         << "effort=\"1\" velocity=\"1\"/></joint>";
  urdf << "</robot>";
  MeasuredBuild b = buildAndStepOnce(urdf.str(), "hinged_siblings.urdf", touching ? 0.01f : 0.05f, [&](Articulation& a) {
    if (!touching) return;
    a.setKPs(std::vector<float>(siblings, 10.0f));
    a.setDriveTargets(std::vector<float>(siblings, 0.1f));
  });
  for (auto _ : state) b.world->step();
  state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = b.peak / 1e6;
  state.counters["contacts"] = b.world->numContacts();
}
BENCHMARK(BM_HingedSiblings)
    ->ArgsProduct({{1000, 4000}, {0, 1}})
    ->ArgNames({"siblings", "touching"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- push-out of link contacts ------------------------------------------------

// A fixed-base chain of five capsules (0.3 m, radius 5 cm) lying 10 cm in the
// ground, its first hinge turning the rest 10° further down.
std::string buriedChainUrdf() {
  std::ostringstream u;
  u << "<robot name=\"chain\">\n";
  for (int i = 0; i < 5; ++i) {
    u << "  <link name=\"c" << i << "\"><inertial><origin xyz=\"0.15 0 0\"/><mass value=\"" << (i < 2 ? 3.0 : 0.3)
      << "\"/><inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial><collision>"
         "<origin xyz=\"0.15 0 0\" rpy=\"0 1.5707963 0\"/><geometry><cylinder radius=\"0.05\" length=\"0.3\"/>"
         "</geometry></collision></link>\n";
    if (i > 0)
      u << "  <joint name=\"h" << i << "\" type=\"revolute\"><parent link=\"c" << i - 1 << "\"/><child link=\"c" << i
        << "\"/><origin xyz=\"0.3 0 0\" rpy=\"0 " << (i == 1 ? 0.1745 : 0.0) << " 0\"/><axis xyz=\"0 1 0\"/>"
        << "<limit lower=\"-1.5\" upper=\"1.5\" effort=\"100\" velocity=\"10\"/></joint>\n";
  }
  u << "</robot>\n";
  return u.str();
}

// 16 shipped quadrupeds standing on PD drives (contacts that push out every
// step by the little they sink) and 16 buried chains being pushed out, 600
// steps of 1/240 s. split:1 is the engine (push-out by the positions,
// bounded per multibody, joint limits kept); split:0 pushes the links out
// through their velocities, as Bullet's own solver does. Their ratio is the
// cost of the push-out solve.
void BM_LinkPushOut(benchmark::State& state) {
  HX::PhysicsConfig wc = HX::PhysicsConfig::zUp();
  wc.dt = 1.0f / 240.0f;
  auto world = std::make_unique<PhysicsWorld>(wc);
  world->addDefaultGround();
  world->bullet().dynamicsWorld().getSolverInfo().m_splitImpulse = state.range(0) != 0;
  const fs::path chainPath = scratchDir() / "buried_chain.urdf";
  std::ofstream(chainPath) << buriedChainUrdf();
  const auto load = [](const fs::path& path) {
    return HX::Asset::URDFLoader::parseIntoData(path.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
        .articulation;
  };
  const ArticulationDesc quadruped = load(fs::path(HALVEX_SOURCE_DIR) / "assets/robots/quadruped/halvex_quadruped.urdf");
  const ArticulationDesc chain = load(chainPath);
  std::vector<Articulation> robots;
  for (int i = 0; i < 16; ++i) {
    ArticulationConfig config = ArticulationConfig::freeBase();
    config.collision_group = static_cast<uint32_t>(i + 1);
    config.sleep_threshold = 0.0f;
    Articulation q = Articulation::build(*world, quadruped.skeleton_tree, quadruped.collision_geoms, quadruped.joints,
                                         quadruped.inertials, config);
    q.resetRoot(at(1.0f * (i % 4), 1.0f * (i / 4), 0.345f + 0.025f));
    q.setKPs(std::vector<float>(q.numDofs(), 40.0f));
    q.setKDs(std::vector<float>(q.numDofs(), 1.0f));
    q.setDriveTargets(std::vector<float>(q.numDofs(), 0.0f));
    robots.push_back(std::move(q));
    config = ArticulationConfig::fixedBase();
    config.collision_group = static_cast<uint32_t>(i + 17);
    config.sleep_threshold = 0.0f;
    Articulation c = Articulation::build(*world, chain.skeleton_tree, chain.collision_geoms, chain.joints,
                                         chain.inertials, config);
    c.resetRoot(at(1.0f * (i % 4), 6.0f + 1.0f * (i / 4), -0.05f));
    robots.push_back(std::move(c));
  }
  for (auto _ : state) world->step();
  double height = 0.0, tip = 0.0;
  for (size_t r = 0; r < robots.size(); r += 2) {
    height += robots[r].getRootPositionFlat()[2] / 16;
    tip += robots[r + 1].getLinkPositionsFlat()[3 * 4 + 2] / 16;
  }
  state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["stand_z"] = height;  // the quadrupeds' base height, m
  state.counters["tip_z"] = tip;       // the chains' last joint, m (0.05 once out)
}
BENCHMARK(BM_LinkPushOut)
    ->ArgName("split")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kSteps)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- the same multibodies in a bare Bullet world ------------------------------

struct BulletScene {
  btDefaultCollisionConfiguration collisionConfig;
  btCollisionDispatcher dispatcher{&collisionConfig};
  btDbvtBroadphase broadphase;
  btMultiBodyConstraintSolver solver;
  btMultiBodyDynamicsWorld world{&dispatcher, &broadphase, &solver, &collisionConfig};
  btStaticPlaneShape plane{btVector3(0, 0, 1), 0};
  btCollisionObject ground;
  EngineScene source;  // supplies the link parameters and collision shapes
  std::vector<std::unique_ptr<btMultiBody>> bodies;
  std::vector<std::unique_ptr<btMultiBodyLinkCollider>> colliders;
  std::vector<std::unique_ptr<btMultiBodyConstraint>> constraints;
  std::vector<std::vector<HX::Detail::JointDofRow>> dofs;  // per body
  bool nativeMotors;

  explicit BulletScene(bool nativeMotors) : nativeMotors(nativeMotors) {
    // The engine world's collision and solver settings: multi-point
    // convex contacts and two friction directions.
    collisionConfig.setConvexConvexMultipointIterations(3, 3);
    collisionConfig.setPlaneConvexMultipointIterations(3, 3);
    world.getSolverInfo().m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS;
    world.setGravity(btVector3(0, 0, -9.81));
    world.getSolverInfo().m_numIterations = 32;
    ground.setCollisionShape(&plane);
    world.addCollisionObject(&ground, btBroadphaseProxy::StaticFilter,
                             btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    for (Articulation& a : source.articulations) {
      const HX::Detail::ArticulationSim* sim = HX::Detail::ArticulationSim::of(a);
      clone(*sim->body, a);
    }
  }

  void clone(const btMultiBody& src, const Articulation& a) {
    auto body = std::make_unique<btMultiBody>(src.getNumLinks(), src.getBaseMass(), src.getBaseInertia(),
                                              src.hasFixedBase(), false);
    body->setBaseWorldTransform(src.getBaseWorldTransform());
    for (int j = 0; j < src.getNumLinks(); ++j) {
      const btMultibodyLink& l = src.getLink(j);
      switch (l.m_jointType) {
        case btMultibodyLink::eRevolute:
          body->setupRevolute(j, l.m_mass, l.m_inertiaLocal, l.m_parent, l.m_zeroRotParentToThis, l.getAxisTop(0),
                              l.m_eVector, l.m_dVector, true);
          break;
        case btMultibodyLink::ePrismatic:
          body->setupPrismatic(j, l.m_mass, l.m_inertiaLocal, l.m_parent, l.m_zeroRotParentToThis,
                               l.getAxisBottom(0), l.m_eVector, l.m_dVector, true);
          break;
        default:
          body->setupFixed(j, l.m_mass, l.m_inertiaLocal, l.m_parent, l.m_zeroRotParentToThis, l.m_eVector,
                           l.m_dVector, true);
      }
    }
    body->finalizeMultiDof();
    body->setLinearDamping(src.getLinearDamping());
    body->setMaxCoordinateVelocity(src.getMaxCoordinateVelocity());
    body->setHasSelfCollision(src.hasSelfCollision());
    body->setAngularDamping(src.getAngularDamping());
    for (int j = 0; j < src.getNumLinks(); ++j) body->setJointPos(j, src.getJointPos(j));
    world.addMultiBody(body.get());
    const auto addCollider = [&](int link, const btMultiBodyLinkCollider* from) {
      if (!from) return;
      auto col = std::make_unique<btMultiBodyLinkCollider>(body.get(), link);
      col->setCollisionShape(const_cast<btCollisionShape*>(from->getCollisionShape()));
      col->setWorldTransform(from->getWorldTransform());
      col->setFriction(1.0);
      world.addCollisionObject(col.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      if (link < 0)
        body->setBaseCollider(col.get());
      else
        body->getLink(link).m_collider = col.get();
      colliders.push_back(std::move(col));
    };
    addCollider(-1, src.getBaseCollider());
    for (int j = 0; j < src.getNumLinks(); ++j) addCollider(j, src.getLink(j).m_collider);
    const HX::Detail::ArticulationSim* sim = HX::Detail::ArticulationSim::of(a);
    const auto& rows = sim->rows->dofs();
    dofs.push_back(rows);
    if (!nativeMotors) {
      // The engine's drive and limit rows on the bare multibody.
      auto same = std::make_unique<HX::Detail::ArticulationJointRows>(body.get(), rows);
      world.addMultiBodyConstraint(same.get());
      constraints.push_back(std::move(same));
    }
    // Bullet's own drives: a velocity motor with a position target per DOF,
    // and a limit constraint.
    for (size_t d = 0; nativeMotors && d < rows.size(); ++d) {
      auto motor = std::make_unique<btMultiBodyJointMotor>(body.get(), rows[d].link, 0.0, 1e30);
      motor->setPositionTarget(rows[d].targetPosition, 0.3);
      motor->setVelocityTarget(0.0, 0.1);
      world.addMultiBodyConstraint(motor.get());
      constraints.push_back(std::move(motor));
      auto limit = std::make_unique<btMultiBodyJointLimitConstraint>(body.get(), rows[d].link, rows[d].lower,
                                                                     rows[d].upper);
      world.addMultiBodyConstraint(limit.get());
      constraints.push_back(std::move(limit));
    }
    bodies.push_back(std::move(body));
  }

  ~BulletScene() {
    for (auto& c : constraints) world.removeMultiBodyConstraint(c.get());
    for (auto& c : colliders) world.removeCollisionObject(c.get());
    for (auto& b : bodies) world.removeMultiBody(b.get());
    world.removeCollisionObject(&ground);
  }
};

// state.range(0): 0 the engine's joint rows, 1 Bullet's joint motors and
// limit constraints.
void BM_BulletDirect(benchmark::State& state) {
  BulletScene scene(state.range(0) == 1);
  const btScalar dt = 1.0 / 60.0;
  for (auto _ : state) scene.world.stepSimulation(dt, 0, dt);
  double error = 0.0, height = 0.0;
  int arms = 0, solos = 0;
  for (size_t b = 0; b < scene.bodies.size(); ++b) {
    const btMultiBody& body = *scene.bodies[b];
    if (body.hasFixedBase()) {
      for (const HX::Detail::JointDofRow& row : scene.dofs[b])
        error += std::abs(body.getJointPos(row.link) - row.targetPosition) / scene.dofs[b].size();
      ++arms;
    } else {
      height += body.getBasePos().z();
      ++solos;
    }
  }
  int awake = 0;
  for (auto& b : scene.bodies) awake += b->isAwake();
  state.counters["awake"] = awake;
  reportOutcome(state, error, arms, height, solos);
}
BENCHMARK(BM_BulletDirect)->Arg(0)->Arg(1)->Iterations(kSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one multibody's responses ----------------------------------------------

// state.range(0): 0 a quadruped's tree (free base, four legs of three hinges
// and a fixed foot: 18 velocities), 1 a fixed 7-DOF arm.
void BM_MultiBodyResponse(benchmark::State& state) {
  const bool quadruped = state.range(0) == 0;
  const int links = quadruped ? 16 : 7;
  btMultiBody body(links, 2.0, btVector3(0.02, 0.04, 0.05), !quadruped, false);
  const btVector3 axes[3] = {btVector3(1, 0, 0), btVector3(0, 1, 0), btVector3(0, 1, 0)};
  for (int i = 0; i < links; ++i) {
    const int inLeg = quadruped ? i % 4 : i % 3;
    const int parent = quadruped ? (inLeg == 0 ? -1 : i - 1) : i - 1;
    const btVector3 pivot = quadruped && inLeg == 0 ? btVector3(i < 8 ? 0.2 : -0.2, i % 8 < 4 ? 0.1 : -0.1, 0)
                                                    : btVector3(0, 0, -0.16);
    const btVector3 inertia(0.002 + 0.0005 * inLeg, 0.002, 0.001);
    if (quadruped && inLeg == 3)
      body.setupFixed(i, 0.02, btVector3(1e-5, 1e-5, 1e-5), parent, btQuaternion::getIdentity(), pivot,
                      btVector3(0, 0, 0));
    else
      body.setupRevolute(i, 0.15 + 0.05 * inLeg, inertia, parent, btQuaternion::getIdentity(), axes[inLeg], pivot,
                         btVector3(0, 0, -0.08), true);
  }
  body.finalizeMultiDof();
  body.setBasePos(btVector3(3, -2, 0.3));
  for (int i = 0; i < links; ++i)
    if (body.getLink(i).m_dofCount) body.setJointPos(i, 0.3 - 0.2 * (i % 3));
  btAlignedObjectArray<btScalar> r;
  btAlignedObjectArray<btVector3> v;
  btAlignedObjectArray<btMatrix3x3> m;
  btAlignedObjectArray<btQuaternion> rotations;
  btAlignedObjectArray<btVector3> origins;
  body.forwardKinematics(rotations, origins);
  body.computeAccelerationsArticulatedBodyAlgorithmMultiDof(1.0 / 200, r, v, m, false, false, false);
  HX::Detail::MultiBodyResponse response;
  const int n = body.getNumDofs() + 6;
  std::vector<btScalar> jacobian(n), out(n);
  std::vector<int> nonzero(n);
  HX::Detail::MultiBodyResponse::PointMotion motion;
  const btVector3 directions[3] = {btVector3(0, 0, 1), btVector3(1, 0, 0), btVector3(0, 1, 0)};
  double sum = 0;
  for (auto _ : state) {
    response.compute(body, r, v);
    for (int point = 0; point < 4; ++point) {
      const int link = quadruped ? 4 * point + 3 : links - 1;
      const btVector3 at = body.getLink(link).m_cachedWorldTransform.getOrigin();
      response.pointMotion(body, link, at, motion);
      for (const btVector3& direction : directions) {
        std::fill(jacobian.begin(), jacobian.end(), btScalar(0));
        const int count = response.contactJacobian(motion, direction, jacobian.data(), nonzero.data());
        response.apply(jacobian.data(), nonzero.data(), count, out.data());
        sum += out[n - 1];
      }
      sum += response.fastestPoint(body, out.data());
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["velocities"] = n;
}
BENCHMARK(BM_MultiBodyResponse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- MuJoCo -----------------------------------------------------------------

#ifdef HX_BENCH_WITH_MUJOCO

// One robot as an MJCF body tree: bodies at their bind poses, hinge and
// slide joints with limits and damping, inertials, collision geoms (meshes as
// inline hull points) and one position actuator per DOF.
class MjcfWriter {
 public:
  std::ostringstream assets, world, actuators;

  void robot(const ArticulationDesc& desc, const std::string& prefix, const HX::PhysicsPose& base, bool freeBase,
             float kp, float kd) {
    const HX::Animation::SkeletonTree& tree = *desc.skeleton_tree;
    std::vector<std::vector<int>> children(tree.numJoints());
    for (int i = 1; i < tree.numJoints(); ++i) children[tree.parentIndex(i)].push_back(i);
    writeBody(desc, prefix, 0, children, base, freeBase, kp, kd, 1);
  }

 private:
  static std::string vec(const Eigen::Vector3f& v) {
    std::ostringstream s;
    s << v.x() << ' ' << v.y() << ' ' << v.z();
    return s.str();
  }
  static std::string quat(const Eigen::Quaternionf& q) {
    std::ostringstream s;
    s << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z();
    return s.str();
  }

  void writeBody(const ArticulationDesc& desc, const std::string& prefix, int b,
                 const std::vector<std::vector<int>>& children, const HX::PhysicsPose& base, bool freeBase, float kp,
                 float kd, int depth) {
    const HX::Animation::SkeletonTree& tree = *desc.skeleton_tree;
    const std::string pad(2 * depth, ' ');
    std::ostringstream id;
    id << prefix << b;
    const std::string name = id.str();
    Eigen::Vector3f pos = tree.localTranslations[b];
    if (b == 0) pos = Eigen::Vector3f(base.position.x, base.position.y, base.position.z);
    world << pad << "<body name=\"" << name << "\" pos=\"" << vec(pos) << "\" quat=\""
          << quat(tree.localRotations[b]) << "\">\n";
    if (b == 0 && freeBase) world << pad << "  <freejoint/>\n";
    const auto joints = desc.joints.find(b);
    if (joints != desc.joints.end())
      for (size_t k = 0; k < joints->second.size(); ++k) {
        const HX::Asset::JointDesc& j = joints->second[k];
        std::ostringstream jid;
        jid << name << "_j" << k;
        const std::string jn = jid.str();
        world << pad << "  <joint name=\"" << jn << "\" type=\""
              << (j.type == HX::Asset::JointDesc::PRISMATIC ? "slide" : "hinge") << "\" axis=\"" << vec(j.axis)
              << "\" limited=\"" << (j.limited() ? "true" : "false") << '"';
        if (j.limited()) world << " range=\"" << j.lo_limit << ' ' << j.hi_limit << '"';
        world << " damping=\"" << kd << "\"/>\n";
        actuators << "    <position joint=\"" << jn << "\" kp=\"" << kp << "\"/>\n";
      }
    const auto in = desc.inertials.find(b);
    if (in != desc.inertials.end())
      world << pad << "  <inertial pos=\"" << vec(in->second.com) << "\" quat=\"" << quat(in->second.quat)
            << "\" mass=\"" << in->second.mass << "\" diaginertia=\"" << vec(in->second.diag_inertia) << "\"/>\n";
    const auto geoms = desc.collision_geoms.find(b);
    if (geoms != desc.collision_geoms.end())
      for (size_t g = 0; g < geoms->second.size(); ++g) {
        std::ostringstream gid;
        gid << name << "_g" << g;
        writeGeom(geoms->second[g], gid.str(), pad);
      }
    for (int c : children[b]) writeBody(desc, prefix, c, children, base, freeBase, kp, kd, depth + 1);
    world << pad << "</body>\n";
  }

  void writeGeom(const HX::Asset::CollisionGeomDesc& g, const std::string& name, const std::string& pad) {
    using T = HX::Asset::CollisionGeomDesc;
    const std::string common = "contype=\"1\" conaffinity=\"2\" ";
    switch (g.type) {
      case T::SPHERE:
        world << pad << "  <geom " << common << "type=\"sphere\" size=\"" << g.size.x() << "\" pos=\"" << vec(g.pos)
              << "\"/>\n";
        break;
      case T::BOX:
        world << pad << "  <geom " << common << "type=\"box\" size=\"" << vec(g.size) << "\" pos=\"" << vec(g.pos)
              << "\" quat=\"" << quat(g.quat) << "\"/>\n";
        break;
      case T::CAPSULE:
      case T::CYLINDER:
        if (g.has_from_to)
          world << pad << "  <geom " << common << "type=\"capsule\" size=\"" << g.size.x() << "\" fromto=\""
                << vec(g.from_pos) << ' ' << vec(g.to_pos) << "\"/>\n";
        else
          world << pad << "  <geom " << common << "type=\"capsule\" size=\"" << g.size.x() << ' ' << g.size.y()
                << "\" pos=\"" << vec(g.pos) << "\" quat=\"" << quat(g.quat) << "\"/>\n";
        break;
      case T::CONVEX_MESH: {
        if (!g.mesh_data || g.mesh_data->positions.size() < 4) break;
        assets << "    <mesh name=\"" << name << "\" vertex=\"";
        for (const glm::vec3& p : g.mesh_data->positions) assets << p.x << ' ' << p.y << ' ' << p.z << ' ';
        assets << "\"/>\n";
        world << pad << "  <geom " << common << "type=\"mesh\" mesh=\"" << name << "\" pos=\"" << vec(g.pos)
              << "\" quat=\"" << quat(g.quat) << "\"/>\n";
        break;
      }
    }
  }
};

struct MujocoScene {
  mjModel* model = nullptr;
  mjData* data = nullptr;

  // `substeps` MuJoCo steps per 1/60 s step.
  explicit MujocoScene(int substeps) {
    const Robots& r = robots();
    MjcfWriter w;
    for (int i = 0; i < kArms; ++i)
      w.robot(r.arm, label("arm", i), at(2.0f * (i % 8), 2.0f * (i / 8), 0.3f), false, kArmKp,
              kArmKd);
    if (r.haveSolo)
      for (int i = 0; i < kQuadrupeds; ++i)
        w.robot(r.solo, label("solo", i), at(1.5f * i, -3.0f, 0.25f), true, kLegKp, kLegKd);
    std::ostringstream xml;
    xml << "<mujoco model=\"bench\">\n  <compiler angle=\"radian\"/>\n  <option timestep=\"" << 1.0 / (60.0 * substeps) << "\"/>\n  <size njmax=\"8000\" nconmax=\"2000\" nstack=\"20000000\"/>\n  <asset>\n"
        << w.assets.str() << "  </asset>\n  <worldbody>\n"
        << "    <geom type=\"plane\" size=\"0 0 1\" contype=\"2\" conaffinity=\"1\"/>\n"
        << w.world.str() << "  </worldbody>\n  <actuator>\n" << w.actuators.str() << "  </actuator>\n</mujoco>\n";
    const fs::path path = scratchDir() / "scene.xml";
    std::ofstream(path) << xml.str();
    char error[1000] = "";
    model = mj_loadXML(path.string().c_str(), nullptr, error, sizeof(error));
    if (!model) {
      std::fprintf(stderr, "MuJoCo could not load the scene: %s\n", error);
      return;
    }
    data = mj_makeData(model);
    // Start at the drive targets: arms at their pose, quadrupeds crouched.
    int act = 0;
    for (int i = 0; i < kArms; ++i)
      for (float q : kArmPose) data->ctrl[act++] = q;
    if (r.haveSolo) {
      std::vector<std::string> names;
      for (int b = 0; b < r.solo.skeleton_tree->numJoints(); ++b) {
        const auto j = r.solo.joints.find(b);
        if (j != r.solo.joints.end())
          for (const auto& axis : j->second) names.push_back(axis.name);
      }
      const std::vector<float> pose = crouch(names);
      for (int i = 0; i < kQuadrupeds; ++i)
        for (float q : pose) data->ctrl[act++] = q;
    }
    for (int a = 0; a < model->nu; ++a) data->qpos[model->jnt_qposadr[model->actuator_trnid[2 * a]]] = data->ctrl[a];
    mj_forward(model, data);
  }
  ~MujocoScene() {
    if (data) mj_deleteData(data);
    if (model) mj_deleteModel(model);
  }
};

// state.range(0): MuJoCo steps per 1/60 s (its explicit actuator gains need
// a smaller step than 1/60 s to hold the arms).
void BM_MuJoCo(benchmark::State& state) {
  const int substeps = static_cast<int>(state.range(0));
  MujocoScene scene(substeps);
  if (!scene.model) {
    state.SkipWithError("MuJoCo could not load the scene");
    return;
  }
  for (auto _ : state)
    for (int k = 0; k < substeps; ++k) mj_step(scene.model, scene.data);
  const mjModel* m = scene.model;
  const mjData* d = scene.data;
  double error = 0.0, height = 0.0;
  for (int a = 0; a < kArms * 7; ++a) error += std::abs(d->qpos[m->jnt_qposadr[m->actuator_trnid[2 * a]]] - d->ctrl[a]) / 7;
  int solos = 0;
  for (int j = 0; j < m->njnt; ++j)
    if (m->jnt_type[j] == mjJNT_FREE) {
      height += d->qpos[m->jnt_qposadr[j] + 2];
      ++solos;
    }
  reportOutcome(state, error, kArms, height, solos);
}
BENCHMARK(BM_MuJoCo)->Arg(1)->Arg(4)->Iterations(kSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace
