// libFuzzer target for the BVH importer: every input is parsed as a file,
// with and without the armature joint. std::runtime_error is the importer's
// only failure; a crash, a sanitizer report, a hang, a huge allocation or any
// other exception is a finding.

#include <stdexcept>

#include "asset/bvh_loader.h"
#include "import_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = HX::Test::writeFuzzInput(HX::Test::fuzzWorkDir("bvh") / "motion.bvh", data, size);
  HX::Test::SilencedStreams quiet;
  for (const bool armature : {false, true}) {
    try {
      HX::Asset::BVHLoader::parse(path, 0.01f, armature);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
