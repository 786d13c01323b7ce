// Dynamics queries and the contact mirror of the batched state on many
// standing free-base solo12 (one environment each):
//
//   BM_MassMatricesAndJacobians/N   computeArticulationMassMatrices +
//                                   computeArticulationDenseJacobians for N
//                                   robots (s_per_robot: the figure the peer
//                                   script compares with pinocchio's crba +
//                                   computeJointJacobians)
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

void BM_MassMatricesAndJacobians(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  for (auto _ : state) {
    env->gpu->computeArticulationMassMatrices();
    env->gpu->computeArticulationDenseJacobians();
    benchmark::DoNotOptimize(env->gpu->articulationMassMatrices().data);
  }
  perItem(state, "s_per_robot", double(state.range(0)));
}

void BM_CentroidalMomentum(benchmark::State& state) {
  Environments* env = require(state);
  if (!env) return;
  for (auto _ : state) env->gpu->computeArticulationCentroidalMomentum();
  perItem(state, "s_per_robot", double(state.range(0)));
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
BENCHMARK(BM_CentroidalMomentum)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactFetch)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManifoldLoop)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
