// Batched simulation records at training scale: 100 shapes x 4096
// environments turned into instance matrices by SimVisualBatch and by the
// host state-to-matrix counterpart, each next to a memcpy of the same output
// bytes timed in the same iterations ("copy_fraction" = matrices per second
// over the copy's matrices per second; 1 means as fast as copying the result).

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "sim/gpu_transforms.h"
#include "sim/sim_records.h"
#include "sim/state_transform_math.h"

namespace {

constexpr int kShapes = 100;
constexpr int kEnvs = 4096;
constexpr int kMatrices = kShapes * kEnvs;
constexpr size_t kOutputBytes = static_cast<size_t>(kMatrices) * 64;

using Clock = std::chrono::steady_clock;

struct Scene {
  HX::SimModel model;
  HX::SimState state;
  std::vector<float> rows;  // the same poses as [kMatrices, 13] state rows

  Scene() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int s = 0; s < kShapes; ++s) {
      model.addShape(s, glm::vec3(u(rng), u(rng), u(rng)), glm::normalize(glm::quat(u(rng), u(rng), u(rng), u(rng))),
                     static_cast<uint32_t>(s), "");
    }
    state.resize(kEnvs, kShapes);
    rows.resize(static_cast<size_t>(kMatrices) * HX::Sim::kStateRowFloats);
    for (int i = 0; i < kMatrices; ++i) {
      state.positions[i] = glm::vec3(u(rng), u(rng), u(rng));
      state.rotations[i] = glm::normalize(glm::quat(u(rng), u(rng), u(rng), u(rng)));
      float* r = &rows[static_cast<size_t>(i) * HX::Sim::kStateRowFloats];
      r[0] = state.positions[i].x, r[1] = state.positions[i].y, r[2] = state.positions[i].z;
      r[3] = state.rotations[i].x, r[4] = state.rotations[i].y, r[5] = state.rotations[i].z, r[6] = state.rotations[i].w;
    }
  }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

// Runs `body` and then a memcpy of the output's size in every iteration,
// timing each on its own, so both see the same machine load; reports matrices
// per second and the fraction of the copy's rate.
template <typename F>
void measure(benchmark::State& state, F&& body) {
  static std::vector<char> src(kOutputBytes, 1), dst(kOutputBytes, 0);
  double bodySeconds = 0.0;
  double copySeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    body();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    std::memcpy(dst.data(), src.data(), kOutputBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    bodySeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double matrices = static_cast<double>(state.iterations()) * kMatrices;
  state.counters["matrices_per_s"] = matrices / bodySeconds;
  state.counters["copy_matrices_per_s"] = matrices / copySeconds;
  state.counters["copy_fraction"] = copySeconds / bodySeconds;
}

void BM_PrepareFromState(benchmark::State& state) {
  HX::SimVisualBatch batch;
  batch.loadModel(scene().model);
  batch.prepareFromState(scene().state);  // lists sized once, outside the timing
  measure(state, [&] {
    batch.prepareFromState(scene().state);
    benchmark::DoNotOptimize(batch.shape_transforms.back()->data());
  });
}

void BM_RigidStateToMat4Host(benchmark::State& state) {
  std::vector<float> out(static_cast<size_t>(kMatrices) * 16);
  HX::Sim::GpuArrayView rows;
  rows.data = const_cast<float*>(scene().rows.data());
  rows.dtype = HX::Sim::SimDType::FLOAT32;
  rows.shape = {kMatrices, 13};
  HX::Sim::GpuArrayView transforms;
  transforms.data = out.data();
  transforms.dtype = HX::Sim::SimDType::FLOAT32;
  transforms.shape = {kMatrices, 4, 4};
  measure(state, [&] {
    HX::Sim::rigidStateToMat4Host(rows, transforms, kMatrices);
    benchmark::DoNotOptimize(out.data());
  });
}

}  // namespace

BENCHMARK(BM_PrepareFromState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RigidStateToMat4Host)->Unit(benchmark::kMillisecond);
