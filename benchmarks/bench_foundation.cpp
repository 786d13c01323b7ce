// Throughput of the foundation's bulk paths: tangent generation over a
// million-triangle mesh, box transformation over a million boxes, and the
// convex hull of 100k points on a sphere beside Bullet's hull computer alone
// (the difference is putting the vertices back on the input points).

#include <random>
#include <vector>

#include <LinearMath/btConvexHullComputer.h>
#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "foundation/bounds.h"
#include "foundation/convex_hull.h"
#include "foundation/primitive_mesh.h"
#include "foundation/tangents.h"

namespace {

using HX::Scene::MeshData;

// 1000 x 500 quads: 1,000,000 triangles over 501,501 vertices.
const MeshData& millionTriangleSphere() {
  // Built on the first call and kept for the process, so both tangent benchmarks start from the
  // same mesh and pay for its construction once.
  static const MeshData mesh = HX::Geometry::createSphere(1.0f, 1001, 501);
  return mesh;
}

void runTangents(benchmark::State& state, void (*generate)(MeshData&)) {
  // The shared mesh is const and the generator writes into its argument, so it gets a copy, made
  // outside the timed loop. Later iterations run on the mesh as the previous one left it.
  MeshData mesh = millionTriangleSphere();
  for (auto _ : state) {
    generate(mesh);
    benchmark::DoNotOptimize(mesh.tangents.data());
    // Makes the compiler treat the tangents as read, so their stores can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mesh.indices.size() / 3));
  state.counters["triangles"] = static_cast<double>(mesh.indices.size() / 3);
}

void BM_ComputeTangents(benchmark::State& state) { runTangents(state, HX::Geometry::computeTangents); }
void BM_ComputeFallbackTangents(benchmark::State& state) { runTangents(state, HX::Geometry::computeFallbackTangents); }

void BM_TransformAABB(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  // The fixed seed gives the same boxes on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-100.0f, 100.0f), size(0.01f, 5.0f);
  std::vector<HX::Geometry::AABB> boxes(count), out(count);
  for (auto& b : boxes) {
    b.min = glm::vec3(pos(rng), pos(rng), pos(rng));
    // Sizes are positive, which keeps min below max on each axis.
    b.max = b.min + glm::vec3(size(rng), size(rng), size(rng));
  }
  // Applied right to left: a box is rotated by 0.5 radians first, then moved by (1, 2, 3). The
  // tilted axis makes each output axis depend on all three input axes.
  const glm::mat4 m = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), 0.5f, glm::vec3(0.3f, 1, 0.2f));
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) out[i] = HX::Geometry::transformAABB(boxes[i], m);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

const std::vector<glm::dvec3>& spherePoints() {
  static const std::vector<glm::dvec3> points = [] {
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    std::vector<glm::dvec3> out(100000);
    // Equal normal distributions on the three axes favour no direction, so the normalized points
    // spread evenly over the sphere.
    for (glm::dvec3& p : out) p = glm::normalize(glm::dvec3(g(rng), g(rng), g(rng)));
    return out;
  }();
  return points;
}

void BM_ConvexHullOf(benchmark::State& state) {
  // The temporary hull dies at the end of this statement, so freeing it is timed too.
  for (auto _ : state) benchmark::DoNotOptimize(HX::Geometry::convexHullOf(spherePoints()).vertices.data());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(spherePoints().size()));
}

void BM_BulletHullComputer(benchmark::State& state) {
  std::vector<btVector3> input;
  for (const glm::dvec3& p : spherePoints()) input.emplace_back(p.x, p.y, p.z);
  for (auto _ : state) {
    btConvexHullComputer hull;
    // The stride steps over btVector3's fourth, padding scalar. The two zeros turn off shrinking
    // of the hull.
    benchmark::DoNotOptimize(hull.compute(&input[0].x(), sizeof(btVector3), static_cast<int>(input.size()), 0, 0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

BENCHMARK(BM_ComputeTangents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeFallbackTangents)->Unit(benchmark::kMillisecond)->UseRealTime();
// 4,096 and 1,048,576 boxes; items per second stay comparable between them.
BENCHMARK(BM_TransformAABB)->Arg(1 << 12)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvexHullOf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulletHullComputer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
