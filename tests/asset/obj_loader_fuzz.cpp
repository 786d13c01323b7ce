// libFuzzer target for the OBJ/MTL importer. An input is split at its first
// "\n#MTL\n" line into the OBJ text and the text of the MTL library
// "m.mtl" next to it (so inputs reach the material code through "mtllib
// m.mtl"). A std::runtime_error is the loader's accepted failure; a crash,
// a sanitizer report, another exception or a mesh that breaks its
// invariants is a finding.

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "asset/mesh_loader.h"
#include "import_fuzz_support.h"

namespace {

void checkMesh(const HX::Scene::MeshData& m) {
  if (m.normals.size() != m.positions.size() || m.uvs.size() != m.positions.size()) std::abort();
  for (const uint32_t i : m.indices)
    if (i >= m.positions.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n#MTL\n");
  const std::string_view obj = input.substr(0, split);
  const std::string_view mtl = split == std::string_view::npos ? std::string_view() : input.substr(split + 6);
  const auto& dir = HX::Test::fuzzWorkDir("obj");
  HX::Test::writeFuzzInput(dir / "m.mtl", reinterpret_cast<const uint8_t*>(mtl.data()), mtl.size());
  const std::string path =
      HX::Test::writeFuzzInput(dir / "m.obj", reinterpret_cast<const uint8_t*>(obj.data()), obj.size());
  HX::Test::SilencedStreams quiet;
  try {
    const HX::Asset::ObjMeshInfo info = HX::Asset::loadObjWithMaterials(path);
    checkMesh(info.mesh_data);
    for (const auto& s : info.subsets) checkMesh(s.mesh_data);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
