// libFuzzer target for the STL importer: every input is loaded as a file.
// The loader never throws for a bad file, so any exception, crash or
// sanitizer report is a finding; so is a mesh that breaks its invariants.

#include <cstdlib>

#include "asset/stl/stl_loader.h"
#include "import_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = HX::Test::writeFuzzInput(HX::Test::fuzzWorkDir("stl") / "mesh.stl", data, size);
  HX::Test::SilencedStreams quiet;
  const HX::Scene::MeshData m = HX::Asset::loadStl(path);
  if (m.normals.size() != m.positions.size() || m.uvs.size() != m.positions.size()) std::abort();
  for (const uint32_t i : m.indices)
    if (i >= m.positions.size()) std::abort();
  return 0;
}
