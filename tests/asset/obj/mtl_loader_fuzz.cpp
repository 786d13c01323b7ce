// libFuzzer target for the MTL material reader: the input is the material
// library "m.mtl" of a fixed one-triangle OBJ that names it and uses its
// first material. A std::runtime_error is the loader's accepted refusal; a
// crash, a sanitizer report, another exception, a material number that is
// not finite or a negative colour or shininess (the loader mends those) is a
// finding.

#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "asset/obj/obj_loader.h"
#include "import_fuzz_support.h"

namespace {

// Finite, with r, g and b at least 0 (alpha is the dissolve, taken as given).
bool finiteAndNonNegative(const std::array<float, 4>& colour) {
  for (size_t i = 0; i < colour.size(); ++i)
    if (!std::isfinite(colour[i]) || (i < 3 && colour[i] < 0.0f)) return false;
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
      if (!finiteAndNonNegative(m.ambient_color) || !finiteAndNonNegative(m.diffuse_color) ||
          !finiteAndNonNegative(m.specular_color) || !std::isfinite(m.shininess) || m.shininess < 0.0f)
        std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
