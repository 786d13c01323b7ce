// libFuzzer target for the FBX reader and importer: every input is read as a
// file through each entry (clip list, skeleton, motion at the clip's rate and
// at a fixed one). std::runtime_error is the importer's only failure; a
// crash, a sanitizer report, a hang, a huge allocation or any other exception
// is a finding. Seeds come from the test fixture writer (binary 7.4, 7.5 raw
// and compressed, ASCII).

#include <stdexcept>

#include "asset/fbx_loader.h"
#include "import_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = HX::Test::writeFuzzInput(HX::Test::fuzzWorkDir("fbx") / "scene.fbx", data, size);
  HX::Test::SilencedStreams quiet;
  const auto attempt = [](auto&& call) {
    try {
      call();
    } catch (const std::runtime_error&) {
    }
  };
  attempt([&] { HX::Asset::FBXLoader::loadAnimationClipInfos(path); });
  attempt([&] { HX::Asset::FBXLoader::loadSkeleton(path, 0.01f); });
  attempt([&] { HX::Asset::FBXLoader::loadMotion(path, -1, 0.0f, 0.01f); });
  attempt([&] { HX::Asset::FBXLoader::loadMotion(path, 0, 30.0f, 1.0f); });
  return 0;
}
