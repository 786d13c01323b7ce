// libFuzzer target for the MTL material reader: the input is the material
// library "m.mtl" of a fixed one-triangle OBJ that names it and uses its
// first material. A std::runtime_error is the loader's accepted refusal; a
// crash, a sanitizer report, another exception, or a material number that is
// not finite (the reader must refuse those) is a finding.

#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "asset/mesh_loader.h"
#include "import_fuzz_support.h"

namespace {

bool allFinite(const std::array<float, 4>& colour) {
  for (const float c : colour)
    if (!std::isfinite(c)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = HX::Test::fuzzWorkDir("mtl");
  HX::Test::writeFuzzInput(dir / "m.mtl", data, size);
  static const std::string obj = [&] {
    const std::string text =
        "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl m\nf 1/1 2/2 3/3\n";
    return HX::Test::writeFuzzInput(dir / "m.obj", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }();
  HX::Test::SilencedStreams quiet;
  try {
    const HX::Asset::ObjMeshInfo info = HX::Asset::loadObjWithMaterials(obj);
    for (const HX::Asset::ObjMaterialInfo& m : info.materials) {
      if (!allFinite(m.ambient_color) || !allFinite(m.diffuse_color) || !allFinite(m.specular_color) ||
          !std::isfinite(m.shininess))
        std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
