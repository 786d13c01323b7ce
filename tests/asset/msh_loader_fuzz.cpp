// libFuzzer target for MuJoCo's binary mesh reader: every input is loaded as
// a .msh file. A std::runtime_error is the reader's accepted refusal; a crash,
// a sanitizer report, another exception, a large allocation before the size
// check, or a mesh that breaks its invariants (attributes one per vertex,
// indices in range, finite positions; positions alone for a file without
// faces) is a finding.

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "asset/articulation_desc.h"
#include "asset/msh_loader.h"
#include "import_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = HX::Test::writeFuzzInput(HX::Test::fuzzWorkDir("msh") / "mesh.msh", data, size);
  HX::Asset::ImportDiagnostics diagnostics;
  HX::Scene::MeshData m;
  try {
    m = HX::Asset::loadMsh(path, &diagnostics);
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const glm::vec3& p : m.positions)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
  if (m.indices.empty()) {
    if (!m.normals.empty() || !m.uvs.empty() || m.positions.size() < 4) std::abort();
    return 0;
  }
  if (m.normals.size() != m.positions.size() || m.uvs.size() != m.positions.size() || m.indices.size() % 3 != 0)
    std::abort();
  for (const uint32_t i : m.indices)
    if (i >= m.positions.size()) std::abort();
  return 0;
}
