// The batched state layer against a per-object loop over the same world:
// many free-base solo12 quadrupeds standing on PD drives, one collision group
// each (one environment each).
//
//   BM_Fetch{Batched,PerObject}/N   link poses and velocities, joint positions
//                                   and velocities of every robot
//   BM_Apply{Batched,PerObject}/N   root state, joint state and position
//                                   targets of every robot
//   BM_Step/N                       one world step (steps/s: the peer figure)
//
// The solo12 model comes from ../shared/corpus; without it every case reports
// an error naming it.

#include <benchmark/benchmark.h>

#include "solo12_environments.h"

namespace {

using HX::Articulation;
using HX::Bench::Environments;

Environments* require(benchmark::State& state) {
  Environments* env = HX::Bench::solo12Environments(static_cast<int>(state.range(0)));
  if (!env) state.SkipWithError("solo12 not found under ../shared/corpus");
  return env;
}

void BM_FetchBatched(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  for (auto _ : state) {
    env->gpu->fetchArticulationLinkPose();
    env->gpu->fetchArticulationLinkVel();
    env->gpu->fetchArticulationJointPositions();
    env->gpu->fetchArticulationJointVelocities();
    benchmark::DoNotOptimize(env->gpu->articulationLinkData().data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FetchPerObject(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  for (auto _ : state)
    for (const Articulation& a : env->robots) {
      benchmark::DoNotOptimize(a.getLinkPositionsFlat());
      benchmark::DoNotOptimize(a.getLinkRotationsFlat());
      benchmark::DoNotOptimize(a.getLinkLinearVelocitiesFlat());
      benchmark::DoNotOptimize(a.getLinkAngularVelocitiesFlat());
      benchmark::DoNotOptimize(a.getDofPositions());
      benchmark::DoNotOptimize(a.getDofVelocities());
    }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both apply what the robots already hold, so repeated runs measure the same
// world.
void BM_ApplyBatched(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  HX::PhysicsGpuSystem& gpu = *env->gpu;
  gpu.fetchArticulationLinkPose();
  gpu.fetchArticulationLinkVel();
  gpu.fetchArticulationJointPositions();
  gpu.fetchArticulationJointVelocities();
  gpu.fetchArticulationTargetJointPositions();
  for (auto _ : state) {
    gpu.applyArticulationRootPose();
    gpu.applyArticulationRootVel();
    gpu.applyArticulationJointPositions();
    gpu.applyArticulationJointVelocities();
    gpu.applyArticulationTargetJointPositions();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ApplyPerObject(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  struct Held {
    HX::PhysicsPose root;
    glm::vec3 linear, angular;
    std::vector<float> q, qd, targets;
  };
  std::vector<Held> held;
  for (const Articulation& a : env->robots) {
    const std::vector<float> p = a.getRootPositionFlat(), r = a.getRootRotationFlat(),
                             v = a.getRootLinearVelocityFlat(), w = a.getRootAngularVelocityFlat();
    held.push_back({{glm::vec3(p[0], p[1], p[2]), glm::quat(r[3], r[0], r[1], r[2])},
                    glm::vec3(v[0], v[1], v[2]),
                    glm::vec3(w[0], w[1], w[2]),
                    a.getDofPositions(),
                    a.getDofVelocities(),
                    std::vector<float>(a.numDofs(), 0.0f)});
  }
  for (auto _ : state)
    for (size_t i = 0; i < env->robots.size(); ++i) {
      Articulation& a = env->robots[i];
      a.setRootState(held[i].root, held[i].linear, held[i].angular);
      a.setDofState(held[i].q, held[i].qd);
      a.setDriveTargets(held[i].targets);
    }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Step(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  for (auto _ : state) env->world->step();
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["threads"] = 1;
}

BENCHMARK(BM_FetchBatched)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchPerObject)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyBatched)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPerObject)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

