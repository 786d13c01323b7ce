// The PD control loop of benchmarks/python/bench_pd_loop.py written against
// the C++ API, so the script can put the Python bindings' per-step cost
// beside it in the same run: 16 free-base solo12 standing on the ground of a
// Z-up world, each step setting drive targets, stepping, and reading root
// pose and DOF state of every robot. BM_PdLoopBatched is the same loop over
// a host PhysicsGpuSystem: targets written into its view, one apply, a step,
// joint state and link data fetched. Time is per step; the solo12 model
// comes from the corpus (the cases are skipped without it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "asset/urdf/urdf_loader.h"
#include "physics/articulation.h"
#include "physics/physics_world.h"
#include "physics_gpu/physics_gpu_system.h"
#include "solo12_crouch.h"

namespace {

namespace fs = std::filesystem;
using HX::Articulation;
using HX::ArticulationConfig;

constexpr int kRobots = 16;

fs::path solo12Path() {
  return fs::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus" /
         "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";
}

using HX::Bench::crouch;

// kRobots crouched, driven solo12 in rows of four.
std::vector<Articulation> standingRobots(HX::PhysicsWorld& world) {
  const auto desc = HX::Asset::URDFLoader::load(solo12Path().string(), 1.0f, "DFS",
                                                HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  world.addDefaultGround();
  const auto templ = HX::ArticulationTemplate::create(desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                      desc.inertials, ArticulationConfig::freeBase());
  std::vector<Articulation> robots;
  for (int i = 0; i < kRobots; ++i) {
    ArticulationConfig config = ArticulationConfig::freeBase();
    config.collision_group = static_cast<uint32_t>(i + 1);
    config.sleep_threshold = 0.0f;
    Articulation a = Articulation::build(world, templ, config);
    const size_t n = static_cast<size_t>(a.numDofs());
    a.setKPs(std::vector<float>(n, 50.0f));
    a.setKDs(std::vector<float>(n, 1.0f));
    a.setEffortLimits(std::vector<float>(n, 2.7f));
    const std::vector<float> pose = crouch(a.getDofNames());
    a.setDofState(pose, std::vector<float>(n, 0.0f));
    a.resetRoot({glm::vec3(1.0f * static_cast<float>(i % 4), 1.0f * static_cast<float>(i / 4), 0.3f),
                 glm::quat(1.0f, 0.0f, 0.0f, 0.0f)});
    robots.push_back(std::move(a));
  }
  return robots;
}

bool haveSolo12(benchmark::State& state) {
  if (fs::exists(solo12Path())) return true;
  state.SkipWithError("solo12 is not in the corpus (../shared/corpus)");
  return false;
}

void BM_PdLoop(benchmark::State& state) {
  if (!haveSolo12(state)) return;
  HX::PhysicsWorld world(HX::PhysicsConfig::zUp());
  std::vector<Articulation> robots = standingRobots(world);
  const std::vector<float> base = crouch(robots.front().getDofNames());
  std::vector<float> targets(base.size());
  double height = 0.0;
  int step = 0;
  for (auto _ : state) {
    const float sway = 0.1f * std::sin(0.05f * static_cast<float>(step++));
    for (size_t d = 0; d < base.size(); ++d) targets[d] = base[d] + sway;
    for (Articulation& a : robots) a.setDriveTargets(targets);
    world.step();
    for (const Articulation& a : robots) {
      const auto position = a.getRootPositionFlat();
      const auto rotation = a.getRootRotationFlat();
      const auto q = a.getDofPositions();
      const auto qd = a.getDofVelocities();
      benchmark::DoNotOptimize(rotation.data());
      benchmark::DoNotOptimize(q.data());
      benchmark::DoNotOptimize(qd.data());
      height += position[2];
    }
  }
  state.counters["base_z"] = height / (double(state.iterations()) * kRobots);
}
BENCHMARK(BM_PdLoop)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdLoopBatched(benchmark::State& state) {
  if (!haveSolo12(state)) return;
  HX::PhysicsWorld world(HX::PhysicsConfig::zUp());
  std::vector<Articulation> robots = standingRobots(world);
  HX::PhysicsGpuSystem system(&world, {-1, 1024, 4096});
  system.init();
  const std::vector<float> base = crouch(robots.front().getDofNames());
  const std::vector<int> columns = robots.front().getDofGpuIndices();
  const size_t dofs = system.articulationMaxDofs(), links = system.articulationMaxLinks();
  const HX::PhysicsGpuStateViews& views = system.views();
  double height = 0.0;
  int step = 0;
  for (auto _ : state) {
    const float sway = 0.1f * std::sin(0.05f * static_cast<float>(step++));
    float* targets = static_cast<float*>(views.articulation_target_joint_positions.data);
    for (size_t r = 0; r < kRobots; ++r)
      for (size_t d = 0; d < base.size(); ++d) targets[r * dofs + static_cast<size_t>(columns[d])] = base[d] + sway;
    system.applyArticulationTargetJointPositions();
    world.step();
    system.fetchArticulationJointPositions();
    system.fetchArticulationJointVelocities();
    system.fetchArticulationLinkPose();
    system.fetchArticulationLinkVel();
    const float* linkData = static_cast<const float*>(views.articulation_link_data.data);
    for (size_t r = 0; r < kRobots; ++r) height += linkData[r * links * 13 + 2];
  }
  state.counters["base_z"] = height / (double(state.iterations()) * kRobots);
}
BENCHMARK(BM_PdLoopBatched)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
