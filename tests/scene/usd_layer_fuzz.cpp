// libFuzzer target for USD layers under the stage view and the USD scene
// backend. The first byte picks the format: even, the rest is usda text
// (parsed from memory); odd, usdc bytes (written to a scratch file). The stage
// is then composed and traversed, and every prim's transform, every mesh's
// loadMesh and the hierarchy print are run, then the USD mesh and robot
// importers. A crash, sanitizer report, hang or exception is a finding
// (inside OpenUSD too: keep the input), except the importers' refusals:
// std::runtime_error, and the robot importer's std::out_of_range for a mesh
// of a body above the selected prim.

#include <cmath>
#include <cstdlib>
#include <string>

#include <stdexcept>

#include "asset/usd_loader.h"
#include "import_fuzz_support.h"
#include "scene/usd_scene.h"
#include "scene/usd/usd_stage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool usdc = (data[0] & 1) != 0;
  const std::string path = HX::Test::writeFuzzInput(
      HX::Test::fuzzWorkDir("usd_layer") / (usdc ? "layer.usdc" : "layer.usda"), data + 1, size - 1);
  HX::Test::SilencedStreams quiet;
  if (!usdc) {
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (const HX::Scene::Usd::StagePtr stage = HX::Scene::Usd::Stage::fromUsdaText(text)) {
      for (const HX::Scene::Usd::Prim& prim : stage->traverse(true)) (void)prim.localToWorld();
    }
  }
  for (const bool robot : {false, true}) {
    try {
      if (robot) {
        (void)HX::Asset::USDLoader::parseArticulation(path, "", "DFS");
      } else {
        for (const HX::Asset::USDMeshInfo& m : HX::Asset::USDLoader::parse(path, 1.0F).meshes) {
          for (const uint32_t i : m.mesh_data.indices) {
            if (i >= m.mesh_data.positions.size()) std::abort();
          }
        }
      }
    } catch (const std::runtime_error&) {
      // A refusal with the importer's message is an answer, not a finding.
    } catch (const std::out_of_range&) {
      // A robot mesh owned by a body above the selected prim.
    }
  }
  HX::Scene::USDScene scene;
  if (!scene.loadScene(path)) return 0;
  for (const HX::Scene::Usd::Prim& prim : scene.stage()->traverseAll()) {
    (void)prim.localToWorld();
    (void)prim.appliedSchemas();
  }
  for (const std::string& mesh : scene.listMeshes()) {
    const HX::Scene::MeshData m = scene.loadMesh(mesh);
    if (m.indices.size() % 3 != 0) std::abort();
    for (const uint32_t i : m.indices) {
      if (i >= m.positions.size()) std::abort();
    }
  }
  scene.printHierarchy();
  return 0;
}
