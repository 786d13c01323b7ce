// One timed run of the USD path for benchmarks/bench_usd.py: open + traverse
// a stage, then loadMesh of every mesh (read, triangulate, transform,
// tangents), and the share of loadMesh spent in tangent generation. Prints
// "key seconds" lines; the script compares them with usd-core's Python.

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/tangents.h"
#include "scene/usd_scene.h"

namespace {
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: usd_mesh_timing <stage.usdc>\n");
    return 2;
  }
  HX::Scene::USDScene scene;
  auto start = std::chrono::steady_clock::now();
  if (!scene.loadScene(argv[1])) return 1;
  const std::vector<std::string> meshes = scene.listMeshes();
  const double openTraverse = seconds(start);

  start = std::chrono::steady_clock::now();
  size_t triangles = 0;
  std::vector<HX::Scene::MeshData> loaded;
  for (const std::string& path : meshes) {
    loaded.push_back(scene.loadMesh(path));
    triangles += loaded.back().indices.size() / 3;
  }
  const double load = seconds(start);

  start = std::chrono::steady_clock::now();
  for (HX::Scene::MeshData& mesh : loaded) HX::Geometry::computeTangents(mesh);
  const double tangents = seconds(start);

  std::printf("open_traverse %.6f\nload_triangulate %.6f\ntangents %.6f\ntriangles %zu\n", openTraverse, load,
              tangents, triangles);
  return 0;
}
