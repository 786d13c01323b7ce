// libFuzzer target for USD layers under the stage view and the USD scene
// backend. The first byte picks the format: even, the rest is usda text
// (parsed from memory); odd, usdc bytes (written to a scratch file). The stage
// is then composed and traversed, and every prim's transform, every mesh's
// loadMesh and the hierarchy print are run, then the USD mesh and robot
// importers. A stage read from the layer's specs directly must answer as
// Pcp's composition of the same file does. A crash, sanitizer report, hang,
// disagreement or exception is a finding (inside OpenUSD too: keep the
// input), except the importers' refusals: std::runtime_error, and the robot
// importer's std::out_of_range for a mesh of a body above the selected prim.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <stdexcept>

#include "asset/usd_loader.h"
#include "import_fuzz_support.h"
#include "scene/usd_scene.h"
#include "scene/usd/usd_stage.h"

namespace {

using HX::Scene::Usd::Prim;

bool sameMatrix(const glm::dmat4& a, const glm::dmat4& b) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (!(a[i][j] == b[i][j] || (std::isnan(a[i][j]) && std::isnan(b[i][j])))) return false;
    }
  }
  return true;
}

template <class T>
bool sameValue(const Prim& a, const Prim& b, const std::string& property) {
  return a.get<T>(property) == b.get<T>(property);
}

// A stage read from the root layer's specs must answer as Pcp's composition
// of the same layer does: the same prims in the same order, and the same
// answers about each.
bool sameComposedStage(HX::Scene::Usd::Stage& direct, HX::Scene::Usd::Stage& indexed) {
  const std::vector<Prim> a = direct.traverseAll(), b = indexed.traverseAll();
  if (a.size() != b.size() || direct.traverse(true).size() != indexed.traverse(true).size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Prim &p = a[i], &q = b[i];
    if (p.path() != q.path() || p.typeName() != q.typeName() || p.specifier() != q.specifier() ||
        p.isActive() != q.isActive() || p.isDefined() != q.isDefined() || p.isAbstract() != q.isAbstract() ||
        p.isInstance() != q.isInstance() || p.isVisible() != q.isVisible() ||
        p.appliedSchemas() != q.appliedSchemas() || !sameMatrix(p.localToWorld(), q.localToWorld())) {
      return false;
    }
    const std::vector<std::string> properties = p.propertyNames();
    if (properties != q.propertyNames()) return false;
    for (const std::string& property : properties) {
      if (p.hasAuthoredValue(property) != q.hasAuthoredValue(property) || p.targets(property) != q.targets(property) ||
          !sameValue<std::string>(p, q, property) || !sameValue<int32_t>(p, q, property) ||
          !sameValue<std::vector<int32_t>>(p, q, property) || !sameValue<std::vector<std::string>>(p, q, property)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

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
  {
    using HX::Scene::Usd::Stage;
    std::string problem;
    if (const HX::Scene::Usd::StagePtr stage = Stage::open(path, &problem); stage && stage->readsLayerSpecs()) {
      const HX::Scene::Usd::StagePtr indexed = Stage::open(path, &problem, Stage::Composition::kIndexed);
      if (!indexed || !sameComposedStage(*stage, *indexed)) std::abort();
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
