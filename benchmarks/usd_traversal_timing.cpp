// One timed run of a traversal-heavy USD path for benchmarks/bench_usd.py,
// one path per process so that the script reads each one's peak memory:
//   usd_traversal_timing articulation <stage>   USDLoader::parseArticulation
//   usd_traversal_timing parse <stage>          USDLoader::parse
//   usd_traversal_timing list <stage>           USDScene loadScene, listMeshes (instancing resolved, no mesh read)
//   usd_traversal_timing scene <stage>          USDScene loadScene, listMeshes, loadMesh of each
//   usd_traversal_timing mirror <stage>         USDScene loadScene, then every prim's engine world matrix
// Prints "key value" lines (seconds, and a count to check against the peer).
// With a third argument, that small stage is opened first, untimed: OpenUSD
// loads its libraries' plugins on first use, which usd-core's side pays at
// import, before its clock starts.

#include <chrono>
#include <cstdio>
#include <string>

#include "animation/skeleton_tree.h"
#include "asset/usd_loader.h"
#include "scene/prim.h"
#include "scene/transform_component.h"
#include "scene/usd_scene.h"

namespace {
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: usd_traversal_timing articulation|parse|list|scene|mirror <stage> [<warm-up stage>]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string path = argv[2];
  if (argc == 4) {
    HX::Scene::USDScene warm;
    if (!warm.loadScene(argv[3])) return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  size_t count = 0;
  if (mode == "articulation") {
    const HX::Asset::USDArticulationImportResult r = HX::Asset::USDLoader::parseArticulation(path, "", "DFS");
    count = static_cast<size_t>(r.articulation.skeleton_tree->numJoints());
  } else if (mode == "parse") {
    count = HX::Asset::USDLoader::parse(path, 1.0F).meshes.size();
  } else if (mode == "list") {
    HX::Scene::USDScene scene;
    if (!scene.loadScene(path)) return 1;
    count = scene.listMeshes().size();
  } else if (mode == "scene") {
    HX::Scene::USDScene scene;
    if (!scene.loadScene(path)) return 1;
    for (const std::string& mesh : scene.listMeshes()) count += scene.loadMesh(mesh).indices.empty() ? 0 : 1;
  } else if (mode == "mirror") {
    HX::Scene::USDScene scene;
    if (!scene.loadScene(path)) return 1;
    float sum = 0.0F;  // keeps the matrices from being optimised away
    for (const HX::Scene::Usd::Prim& prim : scene.stage()->traverse()) {
      HX::Scene::Prim* mirrored = scene.getPrimAtPath(prim.path());
      if (mirrored == nullptr) return 1;
      sum += mirrored->getTransformComponentOrThrow().computeWorldMatrix()[3][0];
      ++count;
    }
    if (sum != sum) return 1;
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  std::printf("seconds %.6f\ncount %zu\n", seconds(start), count);
  return 0;
}
