// libFuzzer target for the height-map importer: the first input byte picks
// the sample stride, the rest is the image file. Failures are reported, never
// thrown, so any exception, crash or sanitizer report is a finding; so is a
// grid or mesh whose sizes disagree. The image size limit is in force: a few
// kilobytes may be a valid image of tens of millions of pixels (a 1-bit PNG
// of one colour), whose grid fits the fuzzer's memory limit but whose mesh,
// at 76 bytes a sample, does not; the mesh is built for grids up to
// kMaxMeshSamples only, its code being the same at any size.

#include <cstdlib>

#include "asset/heightmap_loader.h"
#include "import_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  HX::Asset::HeightmapTerrainOptions options;
  options.sample_stride = static_cast<int8_t>(data[0]);
  options.up_axis = data[0] & 1 ? HX::UpAxis::Z : HX::UpAxis::Y;
  const std::string path = HX::Test::writeFuzzInput(HX::Test::fuzzWorkDir("heightmap") / "h.img", data + 1, size - 1);
  HX::Test::SilencedStreams quiet;
  const HX::Asset::HeightmapGrid grid = HX::Asset::HeightmapLoader::loadHeightField(path, options);
  if (grid.heights.size() != size_t(grid.rows) * size_t(grid.cols)) std::abort();
  constexpr size_t kMaxMeshSamples = size_t{1} << 22;
  if (grid.heights.size() > kMaxMeshSamples) return 0;
  const HX::Scene::MeshData mesh = HX::Asset::HeightmapLoader::loadHeightMapTerrain(path, options);
  if (!grid.heights.empty() && mesh.positions.size() != grid.heights.size()) std::abort();
  return 0;
}
