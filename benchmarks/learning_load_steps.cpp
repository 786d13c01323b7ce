// The robot-learning load of bench_learning_peers.py in C++, for instruction
// counts and trajectory checks: N free-base solo12 (corpus URDF) on the
// ground, one collision group each, PD-held (kp 5, kd 0.1) on the crouch
// stance + 0.1 rad · sin(0.05 · step), 1/200 s steps through the batched
// host arrays (targets written and applied, the world stepped, joint state,
// link poses and velocities fetched).
//
//   learning_load_steps <robots> <iterations, 0: the free-base preset> <landing steps> <measured steps> [threads]
//
// The measured steps run in measuredSteps(), which callgrind can count alone:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='measuredSteps*'
//     build/release/benchmarks/learning_load_steps 64 10 60 40   (one command line)
// Prints env-steps/s of the measured steps and the joint state's sum (17
// digits), the same for the same trajectories.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "asset/urdf/urdf_loader.h"
#include "physics/articulation.h"
#include "physics_gpu/physics_gpu_system.h"

namespace {

const std::filesystem::path kSolo = std::filesystem::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus" /
                                    "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";

struct Load {
  std::unique_ptr<HX::PhysicsWorld> world;
  std::vector<HX::Articulation> robots;
  std::unique_ptr<HX::PhysicsGpuSystem> gpu;
  std::vector<int> columns;  // each DOF's column of the batched DOF arrays
  std::vector<float> stance;  // per DOF
  int step = 0;
};

// Hip flexion ±0.8, knee ∓1.6 (front/hind), abduction 0.
float crouch(const std::string& dof) {
  const bool front = dof.rfind("F", 0) == 0;
  if (dof.find("HFE") != std::string::npos) return front ? 0.8f : -0.8f;
  if (dof.find("KFE") != std::string::npos) return front ? -1.6f : 1.6f;
  return 0.0f;
}

void stepLoad(Load& load) {
  const HX::Sim::GpuArrayView& view = load.gpu->articulationTargetJointPositions();
  float* targets = static_cast<float*>(view.data);
  const int64_t stride = view.shape[1];
  const float wave = 0.1f * std::sin(0.05f * static_cast<float>(load.step++));
  for (size_t r = 0; r < load.robots.size(); ++r)
    for (size_t d = 0; d < load.columns.size(); ++d) targets[r * stride + load.columns[d]] = load.stance[d] + wave;
  load.gpu->applyArticulationTargetJointPositions();
  load.world->step();
  load.gpu->fetchArticulationJointPositions();
  load.gpu->fetchArticulationJointVelocities();
  load.gpu->fetchArticulationLinkPose();
  load.gpu->fetchArticulationLinkVel();
}

__attribute__((noinline)) void measuredSteps(Load& load, int steps) {
  for (int s = 0; s < steps; ++s) stepLoad(load);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <robots> <iterations> <landing steps> <measured steps> [threads]\n", argv[0]);
    return 2;
  }
  if (!std::filesystem::exists(kSolo)) {
    std::fprintf(stderr, "learning_load_steps: solo12 not found at %s\n", kSolo.string().c_str());
    return 1;
  }
  const int robots = std::atoi(argv[1]), iterations = std::atoi(argv[2]);
  const int landing = std::atoi(argv[3]), steps = std::atoi(argv[4]);
  const int threads = argc > 5 ? std::atoi(argv[5]) : 1;

  std::ostringstream quiet;
  std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());  // the loader's and the world's start-up lines
  const HX::Asset::ArticulationDesc solo =
      HX::Asset::URDFLoader::parseIntoData(kSolo.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
          .articulation;
  HX::PhysicsConfig config = HX::PhysicsConfig::zUp();
  config.dt = 1.0f / 200.0f;
  config.cpu_dispatcher_threads = static_cast<uint32_t>(threads);
  Load load;
  load.world = std::make_unique<HX::PhysicsWorld>(config);
  std::cout.rdbuf(out);
  load.world->addDefaultGround();
  const auto templ = HX::ArticulationTemplate::create(solo.skeleton_tree, solo.collision_geoms, solo.joints,
                                                      solo.inertials, HX::ArticulationConfig::freeBase());
  for (int r = 0; r < robots; ++r) {
    HX::ArticulationConfig c = HX::ArticulationConfig::freeBase();
    c.collision_group = static_cast<uint32_t>(r + 1);
    c.sleep_threshold = 0.0f;
    if (iterations > 0) c.solver_position_iteration_count = iterations;
    HX::Articulation a = HX::Articulation::build(*load.world, templ, c);
    const int dofs = a.numDofs();
    a.setKPs(std::vector<float>(dofs, 5.0f));
    a.setKDs(std::vector<float>(dofs, 0.1f));
    a.setEffortLimits(std::vector<float>(dofs, 1e6f));
    std::vector<float> stance;
    for (const std::string& name : a.getDofNames()) stance.push_back(crouch(name));
    a.setDofState(stance, std::vector<float>(dofs, 0.0f));
    HX::PhysicsPose pose;
    pose.position = glm::vec3(1.5f * (r % 32), 1.5f * (r / 32), 0.25f);
    a.resetRoot(pose);
    if (r == 0) {
      load.columns = a.getDofGpuIndices();
      load.stance = stance;
    }
    load.robots.push_back(std::move(a));
  }
  load.gpu = std::make_unique<HX::PhysicsGpuSystem>(load.world.get(), HX::GpuPhysicsConfig{-1, 0, 0});
  load.gpu->init();

  for (int s = 0; s < landing; ++s) stepLoad(load);
  const auto start = std::chrono::steady_clock::now();
  measuredSteps(load, steps);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const HX::Sim::GpuArrayView& q = load.gpu->articulationJointPositions();
  const HX::Sim::GpuArrayView& v = load.gpu->articulationJointVelocities();
  double sum = 0;
  for (const HX::Sim::GpuArrayView* view : {&q, &v})
    for (int64_t i = 0; i < view->shape[0] * view->shape[1]; ++i) sum += std::abs(static_cast<const float*>(view->data)[i]);
  std::printf("%d robots, %d steps: %.0f env-steps/s, state sum %.17g\n", robots, steps,
              robots * steps / seconds, sum);
  return 0;
}
