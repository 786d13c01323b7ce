#pragma once
// Many free-base solo12 quadrupeds standing on PD drives on one ground, one
// collision group (environment) each, behind a host-memory batched state;
// built once per robot count and contact capacity, shared by the batched
// state benchmarks. The model comes from ../shared/corpus: null without it.

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "asset/urdf/urdf_loader.h"
#include "physics/articulation.h"
#include "physics_gpu/physics_gpu_system.h"
#include "solo12_crouch.h"

namespace HX::Bench {

inline const std::filesystem::path kSolo = std::filesystem::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus" /
                                           "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";

struct Environments {
  std::unique_ptr<PhysicsWorld> world;
  std::vector<Articulation> robots;
  std::unique_ptr<PhysicsGpuSystem> gpu;
};

inline Environments* solo12Environments(int n, uint32_t contactPairs = 0, uint32_t contactPoints = 0) {
  static std::map<std::tuple<int, uint32_t, uint32_t>, std::unique_ptr<Environments>> cache;
  if (!std::filesystem::exists(kSolo)) return nullptr;
  std::unique_ptr<Environments>& slot = cache[{n, contactPairs, contactPoints}];
  if (slot) return slot.get();
  static const Asset::ArticulationDesc solo = [] {
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    auto desc =
        Asset::URDFLoader::parseIntoData(kSolo.string(), 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
            .articulation;
    std::cout.rdbuf(old);
    return desc;
  }();
  slot = std::make_unique<Environments>();
  std::streambuf* old = std::cout.rdbuf(nullptr);  // the world's start-up line
  slot->world = std::make_unique<PhysicsWorld>(PhysicsConfig::zUp());
  std::cout.rdbuf(old);
  slot->world->addDefaultGround();
  const auto templ = ArticulationTemplate::create(solo.skeleton_tree, solo.collision_geoms, solo.joints,
                                                  solo.inertials, ArticulationConfig::freeBase());
  for (int e = 0; e < n; ++e) {
    ArticulationConfig c = ArticulationConfig::freeBase();
    c.collision_group = static_cast<uint32_t>(e + 1);
    Articulation a = Articulation::build(*slot->world, templ, c);
    const int dofs = a.numDofs();
    a.setKPs(std::vector<float>(dofs, 5.0f));
    a.setKDs(std::vector<float>(dofs, 0.2f));
    a.setEffortLimits(std::vector<float>(dofs, 3.0f));
    a.setDriveTargets(std::vector<float>(dofs, 0.0f));
    PhysicsPose pose;
    pose.position = glm::vec3(1.5f * (e % 32), 1.5f * (e / 32), 0.35f);
    a.resetRoot(pose);
    slot->robots.push_back(std::move(a));
  }
  slot->gpu = std::make_unique<PhysicsGpuSystem>(slot->world.get(), GpuPhysicsConfig{-1, contactPairs, contactPoints});
  slot->gpu->init();
  return slot.get();
}

// The robot-learning load of bench_learning_peers.py: n free-base solo12
// crouched on PD drives (kp 5, kd 0.1, no effort limit to speak of), never
// sleeping, in rows of 32 robots 1.5 m apart at 0.25 m, one collision group
// each, in a Z-up world of 1/200 s steps with `threads` workers and
// `iterations` solver position iterations (0: the free-base preset's);
// behind a host-memory batched state. `stance` holds the crouch in the
// batched DOF columns of one row, `columns` its width. Not cached: every
// call builds a world (null without the corpus model).
struct LearningLoad {
  Environments env;
  std::vector<float> stance;  // per batched DOF column
  size_t columns = 0;
  // Step `step` of the load: targets = stance + 0.1·sin(0.05·step) written
  // into the batched view and applied, a world step, then the joint
  // positions and velocities, link poses and link velocities fetched. Out
  // of line, so that a profiler can collect these steps alone
  // (callgrind --toggle-collect='*LearningLoad::step*').
  [[gnu::noinline]] void step(int step) {
    PhysicsGpuSystem& gpu = *env.gpu;
    const float sway = 0.1f * std::sin(0.05f * static_cast<float>(step));
    float* targets = static_cast<float*>(gpu.views().articulation_target_joint_positions.data);
    for (size_t r = 0; r < env.robots.size(); ++r)
      for (size_t d = 0; d < columns; ++d) targets[r * columns + d] = stance[d] + sway;
    gpu.applyArticulationTargetJointPositions();
    env.world->step();
    gpu.fetchArticulationJointPositions();
    gpu.fetchArticulationJointVelocities();
    gpu.fetchArticulationLinkPose();
    gpu.fetchArticulationLinkVel();
  }
};

inline std::unique_ptr<LearningLoad> learningLoad(int n, uint32_t threads, int iterations) {
  if (!std::filesystem::exists(kSolo)) return nullptr;
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());  // the loader's and the world's lines
  const auto desc =
      Asset::URDFLoader::parseIntoData(kSolo.string(), 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
          .articulation;
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 200.0f;
  config.cpu_dispatcher_threads = threads;
  auto load = std::make_unique<LearningLoad>();
  load->env.world = std::make_unique<PhysicsWorld>(config);
  std::cout.rdbuf(old);
  load->env.world->addDefaultGround();
  const auto templ = ArticulationTemplate::create(desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                  desc.inertials, ArticulationConfig::freeBase());
  std::vector<float> stance;
  for (int e = 0; e < n; ++e) {
    ArticulationConfig c = ArticulationConfig::freeBase();
    c.collision_group = static_cast<uint32_t>(e + 1);
    c.sleep_threshold = 0.0f;
    if (iterations > 0) c.solver_position_iteration_count = iterations;
    Articulation a = Articulation::build(*load->env.world, templ, c);
    const size_t dofs = static_cast<size_t>(a.numDofs());
    if (stance.empty()) stance = crouch(a.getDofNames());
    a.setKPs(std::vector<float>(dofs, 5.0f));
    a.setKDs(std::vector<float>(dofs, 0.1f));
    a.setEffortLimits(std::vector<float>(dofs, 1e6f));
    a.setDofState(stance, std::vector<float>(dofs, 0.0f));
    PhysicsPose pose;
    pose.position = glm::vec3(1.5f * static_cast<float>(e % 32), 1.5f * static_cast<float>(e / 32), 0.25f);
    a.resetRoot(pose);
    load->env.robots.push_back(std::move(a));
  }
  load->env.gpu = std::make_unique<PhysicsGpuSystem>(load->env.world.get(), GpuPhysicsConfig{-1, 0, 0});
  load->env.gpu->init();
  load->columns = load->env.gpu->articulationMaxDofs();
  load->stance.assign(load->columns, 0.0f);
  const std::vector<int> gpuColumns = load->env.robots.front().getDofGpuIndices();
  for (size_t d = 0; d < stance.size(); ++d) load->stance[static_cast<size_t>(gpuColumns[d])] = stance[d];
  return load;
}

}  // namespace HX::Bench
