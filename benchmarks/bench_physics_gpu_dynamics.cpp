// Dynamics queries and the contact mirror of the batched state on many
// standing free-base solo12 (one environment each):
//
//   BM_MassMatricesAndJacobians/N   computeArticulationMassMatrices +
//                                   computeArticulationDenseJacobians for N
//                                   robots (s_per_robot: the figure the peer
//                                   script compares with pinocchio's crba +
//                                   computeJointJacobians)
//   BM_OutputWrites/N               the floor of the row above: the same
//                                   state change, then only the mass-matrix
//                                   and Jacobian rows rewritten (s_per_robot)
//   BM_CentroidalMomentum/N         computeArticulationCentroidalMomentum
//   BM_ContactFetch/N               fetchContactPairs: staging, flattening
//                                   and body references (s_per_contact)
//   BM_ManifoldLoop/N               the baseline: a plain loop copying every
//                                   manifold point's position, normal,
//                                   impulse and separation (s_per_contact)
//
// The solo12 model comes from ../shared/corpus; without it every case reports
// an error naming it.

#include <benchmark/benchmark.h>

#include <set>

#include "physics/detail/bullet_world.h"
#include "solo12_environments.h"

namespace {

using HX::Bench::Environments;
using GpuView = HX::Sim::GpuArrayView;

Environments* require(benchmark::State& state, uint32_t pairs = 0, uint32_t points = 0) {
  Environments* env = HX::Bench::solo12Environments(static_cast<int>(state.range(0)), pairs, points);
  if (!env) state.SkipWithError("solo12 not found under ../shared/corpus");
  return env;
}

// Seconds per robot or per contact (printed with SI prefixes: 2.1u = 2.1 µs).
void perItem(benchmark::State& state, const char* name, double items) {
  state.counters[name] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// Moves every robot's joints by ±1e-6 rad (untimed): each query then works
// on a new state, as it would after a step.
void nudge(benchmark::State& state, HX::PhysicsGpuSystem& gpu, int iteration) {
  state.PauseTiming();
  const GpuView& q = gpu.articulationJointPositions();
  float* values = static_cast<float*>(q.data);
  for (int64_t i = 0; i < q.shape[0] * q.shape[1]; ++i) values[i] += iteration % 2 ? 1e-6f : -1e-6f;
  gpu.applyArticulationJointPositions();
  state.ResumeTiming();
}

// Times `queries` on a new state each iteration.
template <class Queries>
void timeQueries(benchmark::State& state, Queries&& queries) {
  Environments* env = require(state);
  if (!env) return;
  env->gpu->fetchArticulationJointPositions();
  int iteration = 0;
  for (auto _ : state) {
    nudge(state, *env->gpu, iteration++);
    queries(*env->gpu);
  }
  perItem(state, "s_per_robot", double(state.range(0)));
}

void BM_MassMatricesAndJacobians(benchmark::State& state) {
  timeQueries(state, [](HX::PhysicsGpuSystem& gpu) {
    gpu.computeArticulationMassMatrices();
    gpu.computeArticulationDenseJacobians();
    benchmark::DoNotOptimize(gpu.articulationMassMatrices().data);
  });
}

void BM_OutputWrites(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  HX::PhysicsGpuSystem& gpu = *env->gpu;
  gpu.computeArticulationMassMatrices();
  gpu.computeArticulationDenseJacobians();
  const GpuView& mass = gpu.articulationMassMatrices();
  const GpuView& jacobians = gpu.articulationDenseJacobians();
  const size_t massRow = size_t(mass.shape[1]), jacobianRow = size_t(jacobians.shape[1]);
  float one = 1.0f;
  timeQueries(state, [&](HX::PhysicsGpuSystem&) {
    benchmark::DoNotOptimize(one);
    for (int64_t a = 0; a < mass.shape[0]; ++a) {
      std::fill_n(static_cast<float*>(mass.data) + size_t(a) * massRow, massRow, one);
      std::fill_n(static_cast<float*>(jacobians.data) + size_t(a) * jacobianRow, jacobianRow, one);
    }
    benchmark::ClobberMemory();
  });
}

void BM_CentroidalMomentum(benchmark::State& state) {
  timeQueries(state, [](HX::PhysicsGpuSystem& gpu) { gpu.computeArticulationCentroidalMomentum(); });
}

// The standing robots' contacts after a settling second.
int settledContacts(Environments& env) {
  static std::set<const Environments*> settled;
  if (settled.insert(&env).second)
    for (int i = 0; i < 60; ++i) env.world->step();
  int contacts = 0;
  btDispatcher* dispatcher = env.world->bullet().dynamicsWorld().getDispatcher();
  for (int m = 0; m < dispatcher->getNumManifolds(); ++m)
    contacts += dispatcher->getManifoldByIndexInternal(m)->getNumContacts();
  return contacts;
}

void perContact(benchmark::State& state, int contacts) {
  state.counters["contacts"] = contacts;
  perItem(state, "s_per_contact", contacts);
}

void BM_ContactFetch(benchmark::State& state) {
  Environments* env = require(state, 16384, 65536);
  if (!env) return;
  const int contacts = settledContacts(*env);
  for (auto _ : state) {
    env->gpu->fetchContactPairs();
    benchmark::DoNotOptimize(env->gpu->contactPoints().data);
  }
  perContact(state, contacts);
}

void BM_ManifoldLoop(benchmark::State& state) {
  Environments* env = require(state, 16384, 65536);
  if (!env) return;
  const int contacts = settledContacts(*env);
  std::vector<float> out(size_t(contacts) * 10 + 10);
  btDispatcher* dispatcher = env->world->bullet().dynamicsWorld().getDispatcher();
  for (auto _ : state) {
    float* o = out.data();
    for (int m = 0; m < dispatcher->getNumManifolds(); ++m) {
      const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
      for (int p = 0; p < manifold->getNumContacts(); ++p, o += 10) {
        const btManifoldPoint& cp = manifold->getContactPoint(p);
        const btVector3& position = cp.getPositionWorldOnB();
        const btVector3 force = cp.m_normalWorldOnB * cp.m_appliedImpulse;
        for (int a = 0; a < 3; ++a) {
          o[a] = float(position[a]);
          o[3 + a] = float(cp.m_normalWorldOnB[a]);
          o[6 + a] = float(force[a]);
        }
        o[9] = float(cp.getDistance());
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  perContact(state, contacts);
}

BENCHMARK(BM_MassMatricesAndJacobians)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputWrites)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentroidalMomentum)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactFetch)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManifoldLoop)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
