// libFuzzer target for the FBX reader and importer: every input is read as a
// file through each entry (clip list, skeleton, motion at the clip's rate and
// at a fixed one, static and skinned meshes, cluster inspection, characters
// from one file and through the bind-file road). Embedded textures go to a
// cache below the fuzzer's own work directory. std::runtime_error is the importer's only failure; a
// crash, a sanitizer report, a hang, a huge allocation or any other exception
// is a finding. Seeds come from the test fixture writer (binary 7.4, 7.5 raw
// and compressed, ASCII).

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "asset/fbx/fbx_loader.h"
#include "import_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& dir = HX::Test::fuzzWorkDir("fbx");
  static const bool privateTmp = ::setenv("TMPDIR", dir.c_str(), 1) == 0;
  (void)privateTmp;
  const std::string path = HX::Test::writeFuzzInput(dir / "scene.fbx", data, size);
  const std::string bindPath = HX::Test::writeFuzzInput(dir / "bind.fbx", data, size);
  HX::Test::SilencedStreams quiet;
  const auto attempt = [](auto&& call) {
    try {
      call();
    } catch (const std::runtime_error&) {
    }
  };
  // Motions cost one evaluation per frame and joint up to the importer's cap
  // of 2^28 rotation floats; clips that long are legal input but would only
  // time the fuzzer out, so motions are sampled for clips up to 10 000 frames.
  bool shortClips = true;
  attempt([&] {
    for (const auto& clip : HX::Asset::FBXLoader::loadAnimationClipInfos(path))
      if (!((clip.end_time - clip.start_time) * std::max(30.0, clip.frame_rate) < 1e4)) shortClips = false;
  });
  attempt([&] { HX::Asset::FBXLoader::loadSkeleton(path, 0.01f); });
  attempt([&] { HX::Asset::FBXLoader::loadMeshes(path, 0.01f); });
  attempt([&] { HX::Asset::FBXLoader::loadSkinnedMeshes(path, 1.0f); });
  attempt([&] { HX::Asset::FBXDebug::loadSkinClusterInfos(path, 0.01f); });
  if (!shortClips) return 0;
  attempt([&] { HX::Asset::FBXLoader::loadMotion(path, -1, 0.0f, 0.01f); });
  attempt([&] { HX::Asset::FBXLoader::loadMotion(path, 0, 30.0f, 1.0f); });
  attempt([&] { HX::Asset::FBXLoader::parse(path, -1, 0.0f, 0.01f); });
  attempt([&] { HX::Asset::FBXLoader::parseWithBind(path, bindPath, -1, 0.0f, 0.01f); });
  return 0;
}
