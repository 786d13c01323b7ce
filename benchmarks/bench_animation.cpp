// Animation throughput: forward kinematics of a whole clip and CPU skinning.
// Counters report frames per second and vertices per second.

#include <cstdio>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "animation/skeleton_motion.h"
#include "animation/skinning.h"

namespace {

using HX::Animation::SkeletonMotion;
using HX::Animation::SkeletonTree;

// A 60-joint humanoid-like tree: a spine of 10 joints with five chains of 10.
std::shared_ptr<const SkeletonTree> sixtyJointTree() {
  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<Eigen::Vector3f> translations;
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "j%d", i);
    names.emplace_back(name);
    // Joints 10, 20, 30, 40 and 50 start the chains and hang from spine joints 8, 7, 6, 5 and 4
    // (for 20: 9 - 20 / 10 = 7). The others follow the joint before them, so a parent's index is
    // always lower than its child's.
    const bool chainStart = i >= 10 && i % 10 == 0;
    parents.push_back(i == 0 ? -1 : chainStart ? 9 - (i / 10) : i - 1);
    translations.emplace_back(0.01f * static_cast<float>(i % 7), 0.1f, 0.02f);
  }
  return std::make_shared<const SkeletonTree>(names, parents, translations,
                                              std::vector<Eigen::Quaternionf>(60, Eigen::Quaternionf::Identity()),
                                              std::vector<int>(60, 1));
}

// The fixed seed and the fill order, roots before rotations, give the same motion on each run.
// 10000 frames take 30000 root floats and 10000 * 60 * 4 = 2400000 rotation floats.
SkeletonMotion randomMotion(int frames) {
  const auto tree = sixtyJointTree();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> roots(static_cast<size_t>(frames) * 3);
  std::vector<float> rotations(static_cast<size_t>(frames) * 60 * 4);
  for (float& v : roots) v = u(rng);
  for (float& v : rotations) v = u(rng);
  return SkeletonMotion(tree, 30.0f, "bench", std::move(roots), std::move(rotations));
}

void BM_MotionGlobalTransforms(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const SkeletonMotion motion = randomMotion(frames);
  for (auto _ : state) benchmark::DoNotOptimize(motion.globalTransforms());
  // An iteration-invariant rate is multiplied by the iterations and divided by the time: 10000
  // frames in 20 ms per iteration would show as 500000 frames per second.
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MotionGlobalTransforms)->Arg(10000)->Unit(benchmark::kMillisecond);

// The per-rendered-frame path: one pose at a time into a reused vector.
void BM_PoseForwardKinematics(benchmark::State& state) {
  const SkeletonMotion motion = randomMotion(64);
  std::vector<HX::Animation::SkeletonState> poses;
  // The poses are extracted before the timed loop, so that the cost of frame() stays out of the
  // result.
  for (int f = 0; f < motion.numFrames(); ++f) poses.push_back(motion.frame(f));
  std::vector<HX::Animation::Transform> out;
  size_t f = 0;
  for (auto _ : state) {
    // The index wraps after the 64th pose, so successive iterations work on different poses
    // however many the library runs.
    poses[f++ % poses.size()].computeGlobalTransformsInto(out);
    benchmark::DoNotOptimize(out.data());
  }
  // One iteration handles one pose, hence 1.0.
  state.counters["frames_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PoseForwardKinematics);

void BM_CpuSkin(benchmark::State& state) {
  const size_t vertices = static_cast<size_t>(state.range(0));
  const int bones = 60;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<int> bone(0, bones - 1);
  std::vector<Eigen::Vector3f> positions(vertices), normals(vertices);
  std::vector<Eigen::Vector4i> indices(vertices);
  std::vector<Eigen::Vector4f> weights(vertices);
  for (size_t v = 0; v < vertices; ++v) {
    positions[v] = Eigen::Vector3f(u(rng), u(rng), u(rng));
    normals[v] = positions[v].normalized();
    indices[v] = Eigen::Vector4i(bone(rng), bone(rng), bone(rng), bone(rng));
    // The weights sum to 1. The four bones are drawn independently, so a vertex may name the same
    // bone twice.
    weights[v] = Eigen::Vector4f(0.4f, 0.3f, 0.2f, 0.1f);
  }
  std::vector<int32_t> nodes(bones);
  std::vector<Eigen::Matrix4f> inverseBinds(bones), globals(bones);
  for (int b = 0; b < bones; ++b) {
    nodes[b] = b;
    // Bone b turns 0.01 * b radians about Y at height 0.1 * b, and its inverse bind moves down by
    // that height. Their product is a pure rotation about Y: for bone 10, 0.1 radians with the
    // heights of 1.0 cancelling.
    Eigen::Affine3f g(Eigen::AngleAxisf(0.01f * static_cast<float>(b), Eigen::Vector3f::UnitY()));
    g.translation() = Eigen::Vector3f(0, 0.1f * static_cast<float>(b), 0);
    globals[b] = g.matrix();
    inverseBinds[b] = Eigen::Affine3f(Eigen::Translation3f(0, -0.1f * static_cast<float>(b), 0)).matrix();
  }
  // The input holds pointers in the order of the struct's fields, so the vectors above must
  // outlive the loop.
  const HX::Animation::CPUSkinningInput input{&positions, &normals, &indices, &weights,
                                              &nodes,     &inverseBinds, &globals};
  for (auto _ : state) benchmark::DoNotOptimize(HX::Animation::Skinning::cpuSkin(input));
  state.counters["vertices_per_s"] =
      benchmark::Counter(static_cast<double>(vertices), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CpuSkin)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
