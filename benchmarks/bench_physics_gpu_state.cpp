// The batched state layer against a per-object loop over the same world:
// many free-base solo12 quadrupeds standing on PD drives, one collision group
// each (one environment each).
//
//   BM_Fetch{Batched,PerObject}/N   link poses and velocities, joint positions
//                                   and velocities of every robot
//   BM_Apply{Batched,PerObject}/N   root state, joint state and position
//                                   targets of every robot
//   BM_{Fetch,Apply}One{Batched,PerObject}/K/N
//                                   one kind K of the above alone (the label
//                                   names it), for the ratio of each fetch
//                                   and apply
//   BM_ApplyCheckShare/N            the applies of BM_ApplyBatched, and apart
//                                   the finiteness check they make before
//                                   writing (the same FiniteRows calls over
//                                   the same rows); counter check_% is the
//                                   check's time over the applies' time
//   BM_Step/N                       one world step (steps/s: the peer figure)
//   BM_LearningLoad/N/T/I           a step of the robot-learning load of
//                                   bench_learning_peers.py (targets applied,
//                                   world step, the four fetches) with T
//                                   worker threads and I solver position
//                                   iterations (0: the free-base preset's),
//                                   after 10 steps in which the robots land;
//                                   counter env_steps/s. A fixed step count,
//                                   so instruction counts (callgrind)
//                                   compare between builds.
//
// The solo12 model comes from ../shared/corpus; without it every case reports
// an error naming it.

#include <chrono>

#include <benchmark/benchmark.h>

#include "physics_gpu/finite_rows.h"
#include "solo12_environments.h"

namespace {

using HX::Articulation;
using HX::Bench::Environments;

Environments* require(benchmark::State& state) {
  Environments* env = HX::Bench::solo12Environments(static_cast<int>(state.range(0)));
  if (!env) state.SkipWithError("solo12 not found under ../shared/corpus");
  return env;
}

// The applies write back what the robots hold (read once, untimed), so every
// iteration measures the same world.
struct Held {
  HX::PhysicsPose root;
  glm::vec3 linear, angular;
  std::vector<float> q, qd, targets;
};

std::vector<Held> holdState(Environments& env) {
  std::vector<Held> out;
  for (const Articulation& a : env.robots) {
    const std::vector<float> p = a.getRootPositionFlat(), r = a.getRootRotationFlat(),
                             v = a.getRootLinearVelocityFlat(), w = a.getRootAngularVelocityFlat();
    out.push_back({{glm::vec3(p[0], p[1], p[2]), glm::quat(r[3], r[0], r[1], r[2])},
                   glm::vec3(v[0], v[1], v[2]),
                   glm::vec3(w[0], w[1], w[2]),
                   a.getDofPositions(),
                   a.getDofVelocities(),
                   std::vector<float>(a.numDofs(), 0.0f)});
  }
  return out;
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
// world: the five views fetched once, then applied back each iteration.
void fetchAppliedViews(HX::PhysicsGpuSystem& gpu) {
  gpu.fetchArticulationLinkPose();
  gpu.fetchArticulationLinkVel();
  gpu.fetchArticulationJointPositions();
  gpu.fetchArticulationJointVelocities();
  gpu.fetchArticulationTargetJointPositions();
}

void applyFiveViews(HX::PhysicsGpuSystem& gpu) {
  gpu.applyArticulationRootPose();
  gpu.applyArticulationRootVel();
  gpu.applyArticulationJointPositions();
  gpu.applyArticulationJointVelocities();
  gpu.applyArticulationTargetJointPositions();
}

void BM_ApplyBatched(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  HX::PhysicsGpuSystem& gpu = *env->gpu;
  fetchAppliedViews(gpu);
  for (auto _ : state) applyFiveViews(gpu);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What the five applies of BM_ApplyBatched check before they write: root
// pose (7 floats of link 0) and velocity (6), then each DOF view's row.
void checkApplied(const HX::PhysicsGpuSystem& gpu) {
  const uint32_t rows = gpu.articulationCount(), links = gpu.articulationMaxLinks(), dofs = gpu.articulationMaxDofs();
  const HX::FiniteRows root{"physics_articulation_link_data", static_cast<const float*>(gpu.articulationLinkData().data),
                            size_t(links) * 13, 13};
  for (uint32_t a = 0; a < rows; ++a) root.require(a, 0, 7);
  for (uint32_t a = 0; a < rows; ++a) root.require(a, 7, 6);
  for (const HX::Sim::GpuArrayView* view : {&gpu.articulationJointPositions(), &gpu.articulationJointVelocities(),
                                            &gpu.articulationTargetJointPositions()}) {
    const HX::FiniteRows dof{view->name.c_str(), static_cast<const float*>(view->data), dofs};
    for (uint32_t a = 0; a < rows; ++a) dof.require(a, 0, gpu.articulationDofCount(a));
  }
}

void BM_ApplyCheckShare(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  HX::PhysicsGpuSystem& gpu = *env->gpu;
  fetchAppliedViews(gpu);
  using Clock = std::chrono::steady_clock;
  Clock::duration applying{}, checking{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    applyFiveViews(gpu);
    const Clock::time_point applied = Clock::now();
    checkApplied(gpu);
    checking += Clock::now() - applied;
    applying += applied - start;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["apply_ms"] = ms(applying);
  state.counters["check_ms"] = ms(checking);
  state.counters["check_%"] = 100.0 * ms(checking) / ms(applying);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ApplyPerObject(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  const std::vector<Held> held = holdState(*env);
  for (auto _ : state)
    for (size_t i = 0; i < env->robots.size(); ++i) {
      Articulation& a = env->robots[i];
      a.setRootState(held[i].root, held[i].linear, held[i].angular);
      a.setDofState(held[i].q, held[i].qd);
      a.setDriveTargets(held[i].targets);
    }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One kind of fetch or apply: the batched call(s), then the per-object
// calls that read or write the same quantity of one robot.
struct Kind {
  const char* name;
  void (*batched)(HX::PhysicsGpuSystem&);
  void (*perObject)(Articulation&);
};

const Kind kFetches[] = {
    {"link pose", [](HX::PhysicsGpuSystem& g) { g.fetchArticulationLinkPose(); },
     [](Articulation& a) {
       benchmark::DoNotOptimize(a.getLinkPositionsFlat());
       benchmark::DoNotOptimize(a.getLinkRotationsFlat());
     }},
    {"link velocity", [](HX::PhysicsGpuSystem& g) { g.fetchArticulationLinkVel(); },
     [](Articulation& a) {
       benchmark::DoNotOptimize(a.getLinkLinearVelocitiesFlat());
       benchmark::DoNotOptimize(a.getLinkAngularVelocitiesFlat());
     }},
    {"joint positions", [](HX::PhysicsGpuSystem& g) { g.fetchArticulationJointPositions(); },
     [](Articulation& a) { benchmark::DoNotOptimize(a.getDofPositions()); }},
    {"joint velocities", [](HX::PhysicsGpuSystem& g) { g.fetchArticulationJointVelocities(); },
     [](Articulation& a) { benchmark::DoNotOptimize(a.getDofVelocities()); }},
};

// The per-object applies' source (set while a BM_ApplyOne case runs).
const std::vector<Held>* held = nullptr;
size_t heldIndex = 0;  // the robot the per-object call is made for

const Kind kApplies[] = {
    {"root state",
     [](HX::PhysicsGpuSystem& g) {
       g.applyArticulationRootPose();
       g.applyArticulationRootVel();
     },
     [](Articulation& a) {
       const Held& h = (*held)[heldIndex];
       a.setRootState(h.root, h.linear, h.angular);
     }},
    {"joint state",
     [](HX::PhysicsGpuSystem& g) {
       g.applyArticulationJointPositions();
       g.applyArticulationJointVelocities();
     },
     [](Articulation& a) { a.setDofState((*held)[heldIndex].q, (*held)[heldIndex].qd); }},
    {"targets", [](HX::PhysicsGpuSystem& g) { g.applyArticulationTargetJointPositions(); },
     [](Articulation& a) { a.setDriveTargets((*held)[heldIndex].targets); }},
};

template <bool Batched, bool Apply>
void BM_One(benchmark::State& state) {
  const Kind& kind = Apply ? kApplies[state.range(0)] : kFetches[state.range(0)];
  state.SetLabel(kind.name);
  Environments* env = HX::Bench::solo12Environments(static_cast<int>(state.range(1)));
  if (!env) return state.SkipWithError("solo12 not found under ../shared/corpus");
  const std::vector<Held> hold = holdState(*env);
  held = &hold;
  if (Batched && Apply) {  // the batched applies write the fetched rows back
    env->gpu->fetchArticulationLinkPose();
    env->gpu->fetchArticulationLinkVel();
    env->gpu->fetchArticulationJointPositions();
    env->gpu->fetchArticulationJointVelocities();
    env->gpu->fetchArticulationTargetJointPositions();
  }
  for (auto _ : state) {
    if (Batched) {
      kind.batched(*env->gpu);
    } else {
      for (heldIndex = 0; heldIndex < env->robots.size(); ++heldIndex) kind.perObject(env->robots[heldIndex]);
    }
  }
  held = nullptr;
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_Step(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  for (auto _ : state) env->world->step();
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["threads"] = 1;
}

void BM_LearningLoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::unique_ptr<HX::Bench::LearningLoad> load =
      HX::Bench::learningLoad(n, static_cast<uint32_t>(state.range(1)), static_cast<int>(state.range(2)));
  if (!load) return state.SkipWithError("solo12 not found under ../shared/corpus");
  int step = 0;
  for (; step < 10; ++step) load->step(step);
  for (auto _ : state) load->step(step++);
  state.counters["env_steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FetchBatched)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchPerObject)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyBatched)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPerObject)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyCheckShare)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_One<true, false>)->Name("BM_FetchOneBatched")->ArgsProduct({{0, 1, 2, 3}, {1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_One<false, false>)->Name("BM_FetchOnePerObject")->ArgsProduct({{0, 1, 2, 3}, {1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_One<true, true>)->Name("BM_ApplyOneBatched")->ArgsProduct({{0, 1, 2}, {1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_One<false, true>)->Name("BM_ApplyOnePerObject")->ArgsProduct({{0, 1, 2}, {1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LearningLoad)
    ->ArgsProduct({{1024}, {1, 4}, {10, 0}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

