// libFuzzer target for the BVH importer: every input is parsed as a file,
// with and without the armature joint. std::runtime_error is the importer's
// only failure; a crash, a sanitizer report, a hang, a huge allocation or any
// other exception is a finding; so is a motion that loads with a non-finite
// frame rate, root translation or rotation.

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "asset/bvh_loader.h"
#include "import_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = HX::Test::writeFuzzInput(HX::Test::fuzzWorkDir("bvh") / "motion.bvh", data, size);
  HX::Test::SilencedStreams quiet;
  for (const bool armature : {false, true}) {
    try {
      const HX::Asset::BVHImportResult r = HX::Asset::BVHLoader::parse(path, 0.01f, armature);
      bool finite = std::isfinite(r.frame_rate);
      for (const float v : r.motion.rootTranslationsFlat()) finite &= std::isfinite(v);
      for (const float v : r.motion.localRotationsWxyzFlat()) finite &= std::isfinite(v);
      if (!finite) std::abort();
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
