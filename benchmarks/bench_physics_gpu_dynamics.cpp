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
//   BM_ManifoldLoop/N               the baseline: what a Bullet user writes
//                                   to get the same out of the world, a plain
//                                   loop over the manifolds with points
//                                   keeping each one's two collision objects
//                                   and point count (without them a point
//                                   says nothing about which bodies touch)
//                                   and every point's position, normal,
//                                   impulse × normal and separation: 24 bytes
//                                   per manifold, 40 per point
//   BM_ContactLayoutWrites/N        the floor of the fetch: the baseline's
//                                   walk storing what the fetch's records
//                                   hold, 152 bytes per pair (80 raw record,
//                                   48 header, 24 body references) and 77 per
//                                   point (13 of its staged patch, 16 staged
//                                   contact, 4 force, 40 point, 4 pair
//                                   index), without lookups or swaps
//
// Counters: manifolds (all the dispatcher holds), pairs (those with points),
// contacts. 1024 robots: 17408 manifolds, 4096 pairs, 12288 contacts (3 per
// pair); 16 robots: 272, 64, 192. On the 8-core development machine with the
// load average between 19 and 25 (other builds running; medians of five, in
// three interleaved runs): fetch / loop 1.3-1.5 at N = 1024 and 1.4-1.8 at
// N = 16, the floor / loop 1.15-1.35 and 1.15-1.85 (about 1.45 typical).
// With the load average between 1 and 1.3 (one core, medians of seven, three
// interleaved runs) at N = 1024: fetch / loop 1.43-1.50 (379-428 us against
// 265-286 us) once each pair slot keeps the two sides it resolved, where it
// was 1.47-1.57 (409-426 us against 260-290 us) reading the object table for
// every side.
// Before the fetch kept each object's resolved reference, left the constant
// bytes of staged patches alone and stored floats one by one: 2.0-2.3 and
// 2.8-4.0.
//
// The solo12 model comes from ../shared/corpus; without it every case reports
// an error naming it.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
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

// The standing robots' manifolds after a settling second: all of them, those
// with points (the pairs a fetch writes) and their points.
struct ContactCounts {
  int manifolds = 0, pairs = 0, contacts = 0;
};

ContactCounts settledContacts(Environments& env) {
  static std::set<const Environments*> settled;
  if (settled.insert(&env).second)
    for (int i = 0; i < 60; ++i) env.world->step();
  ContactCounts counts;
  btDispatcher* dispatcher = env.world->bullet().dynamicsWorld().getDispatcher();
  counts.manifolds = dispatcher->getNumManifolds();
  for (int m = 0; m < counts.manifolds; ++m) {
    const int n = dispatcher->getManifoldByIndexInternal(m)->getNumContacts();
    counts.pairs += n > 0;
    counts.contacts += n;
  }
  return counts;
}

void perContact(benchmark::State& state, const ContactCounts& counts) {
  state.counters["manifolds"] = counts.manifolds;
  state.counters["pairs"] = counts.pairs;
  state.counters["contacts"] = counts.contacts;
  perItem(state, "s_per_contact", counts.contacts);
}

constexpr uint32_t kPairCapacity = 16384, kPointCapacity = 65536;

void BM_ContactFetch(benchmark::State& state) {
  Environments* env = require(state, kPairCapacity, kPointCapacity);
  if (!env) return;
  const ContactCounts counts = settledContacts(*env);
  for (auto _ : state) {
    env->gpu->fetchContactPairs();
    benchmark::DoNotOptimize(env->gpu->contactPoints().data);
  }
  perContact(state, counts);
}

// What a Bullet user keeps of a manifold next to its points: the two bodies
// it joins and how many of the points that follow are its.
struct ManifoldRecord {
  const btCollisionObject* body0;
  const btCollisionObject* body1;
  int points;
};

// What a reader takes out of a manifold point, as floats: position on body 1,
// normal (from body 1 to body 0), impulse × normal, separation.
struct PointValues {
  float position[3], normal[3], force[3], separation;
};

// Walks the manifolds with points as a user would: the manifold's bodies and
// count, then the values of each of its points.
template <class PerManifold, class PerPoint>
void walkManifolds(btDispatcher* dispatcher, PerManifold&& perManifold, PerPoint&& perPoint) {
  for (int m = 0; m < dispatcher->getNumManifolds(); ++m) {
    const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
    const int n = manifold->getNumContacts();
    if (n == 0) continue;
    perManifold(ManifoldRecord{manifold->getBody0(), manifold->getBody1(), n});
    for (int p = 0; p < n; ++p) {
      const btManifoldPoint& cp = manifold->getContactPoint(p);
      const btVector3& position = cp.getPositionWorldOnB();
      const btVector3 force = cp.m_normalWorldOnB * cp.m_appliedImpulse;
      PointValues v;
      for (int a = 0; a < 3; ++a) {
        v.position[a] = float(position[a]);
        v.normal[a] = float(cp.m_normalWorldOnB[a]);
        v.force[a] = float(force[a]);
      }
      v.separation = float(cp.getDistance());
      perPoint(v);
    }
  }
}

// Stores floats (words) one by one: building a record on the stack and
// copying it whole makes wide loads of narrower stores just made, which stall
// on store forwarding and would time that instead of the writes.
void putFloats(unsigned char* out, const float* f, int n) {
  for (int k = 0; k < n; ++k) std::memcpy(out + 4 * k, f + k, 4);
}

template <size_t N>
void putWords(unsigned char* out, const uint64_t (&words)[N]) {
  for (size_t k = 0; k < N; ++k) std::memcpy(out + 8 * k, &words[k], 8);
}

void BM_ManifoldLoop(benchmark::State& state) {
  Environments* env = require(state, kPairCapacity, kPointCapacity);
  if (!env) return;
  const ContactCounts counts = settledContacts(*env);
  std::vector<ManifoldRecord> manifolds(size_t(counts.pairs) + 1);
  std::vector<float> points(size_t(counts.contacts) * 10 + 10);
  btDispatcher* dispatcher = env->world->bullet().dynamicsWorld().getDispatcher();
  for (auto _ : state) {
    ManifoldRecord* r = manifolds.data();
    float* o = points.data();
    walkManifolds(
        dispatcher, [&](const ManifoldRecord& m) { *r++ = m; },
        [&](const PointValues& v) {
          for (int a = 0; a < 3; ++a) {
            o[a] = v.position[a];
            o[3 + a] = v.normal[a];
            o[6 + a] = v.force[a];
          }
          o[9] = v.separation;
          o += 10;
        });
    benchmark::DoNotOptimize(manifolds.data());
    benchmark::DoNotOptimize(points.data());
  }
  perContact(state, counts);
}

// The baseline's walk writing what the fetch's layout holds instead of the
// baseline's 40 bytes per point and 24 per manifold: per pair the 80-byte raw
// record, the 48-byte header and the 24-byte body references; per point the
// normal and count of its staged patch (the rest of a staged patch never
// changes), the 16-byte staged contact, its 4-byte force, the 40-byte point
// and its 4-byte pair index. Plain stores into buffers of the fetch's sizes,
// no lookups, no swaps.
void BM_ContactLayoutWrites(benchmark::State& state) {
  Environments* env = require(state, kPairCapacity, kPointCapacity);
  if (!env) return;
  const ContactCounts counts = settledContacts(*env);
  constexpr size_t kStaging = 4 * (64 + 16 + 4);  // per pair slot, as the fetch stages
  auto bytes = [](size_t n) { return std::unique_ptr<unsigned char[]>(new unsigned char[n]()); };
  auto raw = bytes(kPairCapacity * 80), headers = bytes(kPairCapacity * 48), refs = bytes(kPairCapacity * 24),
       staging = bytes(kPairCapacity * kStaging), points = bytes(kPointCapacity * 40),
       indices = bytes(kPointCapacity * 4);
  btDispatcher* dispatcher = env->world->bullet().dynamicsWorld().getDispatcher();
  for (auto _ : state) {
    uint32_t next = 0, pair = 0, point = 0, local = 0;
    unsigned char* slot = nullptr;
    walkManifolds(
        dispatcher,
        [&](const ManifoldRecord& m) {
          pair = next++;
          slot = staging.get() + size_t(pair) * kStaging;
          const uint64_t body0 = uintptr_t(m.body0), body1 = uintptr_t(m.body1);
          unsigned char* record = raw.get() + size_t(pair) * 80;
          putWords(record, {uintptr_t(slot), uintptr_t(slot + 256), uintptr_t(slot + 320), 0, 0, ~uint64_t(0),
                            ~uint64_t(0), body0, body1, uint64_t(m.points) * 0x10001u});
          putWords(headers.get() + size_t(pair) * 48, {~uint64_t(0), ~uint64_t(0), body0, body1, 0, 0});
          putWords(refs.get() + size_t(pair) * 24, {1u | uint64_t(pair) << 32, ~uint64_t(0) << 32, ~uint64_t(0)});
          local = 0;
        },
        [&](const PointValues& v) {
          unsigned char* patch = slot + 64 * local;
          putFloats(patch + 16, v.normal, 3);
          patch[46] = 1;
          unsigned char* contact = slot + 256 + 16 * local;
          putFloats(contact, v.position, 3);
          putFloats(contact + 12, &v.separation, 1);
          putFloats(slot + 320 + 4 * local, &v.force[2], 1);
          unsigned char* out = points.get() + size_t(point) * 40;
          putFloats(out, v.position, 3);
          putFloats(out + 12, v.normal, 3);
          putFloats(out + 24, v.force, 3);
          putFloats(out + 36, &v.separation, 1);
          std::memcpy(indices.get() + size_t(point) * 4, &pair, 4);
          ++point;
          ++local;
        });
    benchmark::DoNotOptimize(raw.get());
    benchmark::DoNotOptimize(points.get());
    benchmark::ClobberMemory();
  }
  perContact(state, counts);
}

BENCHMARK(BM_MassMatricesAndJacobians)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputWrites)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentroidalMomentum)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactFetch)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManifoldLoop)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactLayoutWrites)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
