// Full-body IK of the retarget_bvh example: all 1248 frames of the captured
// walk ../shared/corpus/bvh/scaled_131_02.bvh onto the simple humanoid (10
// effectors, 29 hinges and the base orientation), solved with 1, 2, 4 and all
// the CPUs it may run on in one run. No library solves this objective, so the
// baseline is the solver's own one-thread run: each row reports frames per
// second ("frames/s"), milliseconds per frame ("ms/frame") and the parallel
// efficiency ("efficiency" = speed-up over one thread / threads). The CPU
// time of the whole process per solve ("cpu_ms/frame") tells the solver's own
// overheads (contention, false sharing, allocation) apart from cores the
// machine cannot give: when it stays at the one-thread figure, lost
// efficiency is cores taken by other processes. BM_RetargetWalkOpeningIK
// solves only the walk's first frames on two threads, the quick case for
// smoke runs. Skipped without the corpus.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "animation/full_body_ik.h"
#include "asset/bvh_loader.h"
#include "examples/retarget_bvh/retargeting.h"
#include "foundation/cpu_count.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOpeningFrames = 16;

// The walk's problem over its first `maxFrames` frames (all when negative),
// built once per frame count.
std::optional<HX::Examples::RetargetProblem> buildWalkProblem(int maxFrames) {
  const fs::path source(HALVEX_SOURCE_DIR);
  const fs::path corpus = source / ".." / "shared" / "corpus";
  if (!fs::is_directory(corpus)) return std::nullopt;
  const HX::Asset::ArticulationDesc robot = HX::Examples::loadRobot(
      (corpus / "urdf/simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid.urdf")
          .string());
  const HX::Animation::SkeletonMotion human =
      HX::Asset::BVHLoader::loadMotion((corpus / "bvh/scaled_131_02.bvh").string(), 1.0f, false);
  return HX::Examples::buildRetargetProblem(
      human, robot,
      HX::Examples::readJointMap((source / "examples/retarget_bvh/cmu_to_simple_humanoid.txt").string()), maxFrames);
}

const std::optional<HX::Examples::RetargetProblem>& walkProblem() {
  static const std::optional<HX::Examples::RetargetProblem> problem = buildWalkProblem(-1);
  return problem;
}

// The walk's opening frames: the case sanitizer builds smoke-test, where one
// solve of the whole walk takes minutes.
const std::optional<HX::Examples::RetargetProblem>& openingProblem() {
  static const std::optional<HX::Examples::RetargetProblem> problem = buildWalkProblem(kOpeningFrames);
  return problem;
}

// User and system CPU time of every thread of this process, seconds.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double oneThreadSecondsPerSolve = 0.0;  // set by the one-thread row, which runs first

// Solves `problem` with state.range(0) threads per iteration.
void retargetWalkIK(benchmark::State& state, const std::optional<HX::Examples::RetargetProblem>& problem) {
  if (!problem) {
    state.SkipWithError("third-party corpus not found at ../shared/corpus");
    return;
  }
  HX::Animation::FullBodyIKConfig config = HX::Examples::retargetIKConfig();
  config.numThreads = static_cast<int>(state.range(0));
  const int frames = problem->start.numFrames();
  double seconds = 0.0, cpuSeconds = 0.0;
  int failed = 0;
  for (auto _ : state) {
    const double cpuBegin = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    HX::Animation::FullBodyIKBatchResult r = HX::Animation::solveFullBodyIKBatch(
        problem->start, problem->targets, problem->effectors, problem->controls, config);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    cpuSeconds += processCpuSeconds() - cpuBegin;
    failed = static_cast<int>(std::count(r.iterations.begin(), r.iterations.end(), -1));
    benchmark::DoNotOptimize(r);
  }
  const double perSolve = seconds / static_cast<double>(state.iterations());
  const int threads = HX::Animation::fullBodyIKBatchWorkers(config, frames);
  if (threads == 1) oneThreadSecondsPerSolve = perSolve;
  state.counters["threads"] = threads;
  state.counters["frames/s"] = frames / perSolve;
  state.counters["ms/frame"] = 1e3 * perSolve / frames;
  state.counters["cpu_ms/frame"] = 1e3 * cpuSeconds / static_cast<double>(state.iterations()) / frames;
  state.counters["failed"] = failed;
  if (oneThreadSecondsPerSolve > 0.0) state.counters["efficiency"] = oneThreadSecondsPerSolve / perSolve / threads;
}

void threadCounts(benchmark::internal::Benchmark* b) {
  std::vector<int> counts = {1, 2, 4, HX::usableCpuCount()};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  for (int t : counts) {
    if (t <= HX::usableCpuCount()) b->Arg(t);
  }
}

void BM_RetargetWalkIK(benchmark::State& state) { retargetWalkIK(state, walkProblem()); }
void BM_RetargetWalkOpeningIK(benchmark::State& state) { retargetWalkIK(state, openingProblem()); }

BENCHMARK(BM_RetargetWalkOpeningIK)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RetargetWalkIK)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
