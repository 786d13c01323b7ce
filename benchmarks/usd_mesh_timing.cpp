// One timed run of the USD path for benchmarks/bench_usd.py: open + traverse
// a stage, then loadMesh of every mesh (read, triangulate, transform,
// tangents), and the share of loadMesh spent in tangent generation; then the
// importer's USDLoader::parse of the same file with the share spent welding.
// Prints "key seconds" lines; the script compares them with usd-core's Python.

#include <chrono>
#include <cstdio>
#include <string>

#include "asset/mesh_welding.h"
#include "asset/usd_loader.h"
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

  start = std::chrono::steady_clock::now();
  const HX::Asset::USDImportResult imported = HX::Asset::USDLoader::parse(argv[1], 1.0F);
  const double parse = seconds(start);
  // Welding alone, on the same meshes expanded back to one vertex per corner
  // (what parse welds).
  std::vector<HX::Scene::MeshData> corners;
  for (const HX::Asset::USDMeshInfo& info : imported.meshes) {
    const HX::Scene::MeshData& m = info.mesh_data;
    HX::Scene::MeshData c;
    for (const uint32_t i : m.indices) {
      c.indices.push_back(static_cast<uint32_t>(c.positions.size()));
      c.positions.push_back(m.positions[i]);
      c.normals.push_back(m.normals[i]);
      c.uvs.push_back(m.uvs[i]);
    }
    corners.push_back(std::move(c));
  }
  start = std::chrono::steady_clock::now();
  for (const HX::Scene::MeshData& c : corners) (void)HX::Asset::deduplicateMeshData(c);
  const double welding = seconds(start);

  std::printf("open_traverse %.6f\nload_triangulate %.6f\ntangents %.6f\ntriangles %zu\nusd_loader_parse %.6f\n"
              "usd_loader_welding %.6f\n",
              openTraverse, load, tangents, triangles, parse, welding);
  return 0;
}
