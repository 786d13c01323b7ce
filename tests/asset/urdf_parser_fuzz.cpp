// libFuzzer target for the URDF importer: every input is written to a file of
// its own directory and imported in both traversal orders and two target
// conventions. Any exception derived from std::exception is an accepted
// outcome; a crash, a sanitizer report, a hang or another exception type is a
// finding.
//
// Build: `make fuzz` (build/fuzz/tests/asset/hx_asset_urdf_parser_fuzz).
// Run: hx_asset_urdf_parser_fuzz -max_len=4096 <corpus dir>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "asset/urdf_loader.h"
#include "import_fuzz_support.h"

namespace {

const std::filesystem::path& workDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = HX::Test::fuzzWorkDir("urdf");
    HX::Test::writeFuzzMeshes(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (workDir() / "robot.urdf").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  using HX::Utils::CoordinateSystem;
  for (const char* order : {"DFS", "BFS"}) {
    for (CoordinateSystem target : {CoordinateSystem::Z_UP_X_FORWARD, CoordinateSystem::Y_UP_NEG_Z_FORWARD}) {
      try {
        HX::Asset::URDFLoader::parseIntoData(path, 1.0f, order, target);
      } catch (const std::exception&) {
      }
    }
  }
  return 0;
}
