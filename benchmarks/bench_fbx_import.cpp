// FBX import throughput on the corpus' Kenney character (binary 7.7, 59
// joints, deflate arrays): the Halvex importer's loadMotion (clip -1 at the
// file's rate) and loadSkeleton, a full parse with no load flags (every
// object kept, every geometry, curve and skin array decoded), and, when the
// benchmark is built with Assimp, Assimp's ReadFile of the same file in the
// same run (no post-processing). The character import (parse: motion,
// skinned meshes welded, tangents) runs next to Assimp's ReadFile with
// Triangulate, JoinIdenticalVertices, CalcTangentSpace and LimitBoneWeights,
// the nearest equivalent work. Reported as file bytes per second. Run from
// the project root, or with HALVEX_SOURCE_DIR set to it.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "asset/fbx/fbx_loader.h"
#include "asset/fbx/fbx_scene_loading.h"

#ifdef HX_BENCH_WITH_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path kenneyFile() {
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  const fs::path root = src && *src ? fs::path(src) : fs::current_path();
  const fs::path file = root / ".." / "shared" / "corpus" / "fbx" / "maya_kenney_character_7700_binary.fbx";
  std::error_code ec;
  return fs::is_regular_file(file, ec) ? file : fs::path();
}

void setBytes(benchmark::State& state, const fs::path& file) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(file)));
}

void BM_HalvexFbxLoadMotion(benchmark::State& state) {
  const fs::path file = kenneyFile();
  if (file.empty()) return state.SkipWithError("corpus FBX file not found");
  for (auto _ : state) benchmark::DoNotOptimize(HX::Asset::FBXLoader::loadMotion(file.string(), -1, 0.0f, 0.01f));
  setBytes(state, file);
}

void BM_HalvexFbxLoadSkeleton(benchmark::State& state) {
  const fs::path file = kenneyFile();
  if (file.empty()) return state.SkipWithError("corpus FBX file not found");
  for (auto _ : state) benchmark::DoNotOptimize(HX::Asset::FBXLoader::loadSkeleton(file.string(), 0.01f));
  setBytes(state, file);
}

// Every object kept, and every array of the file decoded once, as a mesh
// and skin import would.
void BM_HalvexFbxFullParse(benchmark::State& state) {
  const fs::path file = kenneyFile();
  if (file.empty()) return state.SkipWithError("corpus FBX file not found");
  std::vector<double> values;
  for (auto _ : state) {
    const auto scene = HX::Asset::loadSceneOrThrow(file.string(), 0);
    size_t decoded = 0;
    for (int i = 0; i < scene->getAllObjectCount(); ++i) {
      const HX::Asset::Fbx::Element* e = scene->getAllObjects()[i]->element();
      if (!e) continue;
      for (const HX::Asset::Fbx::Element* c = e->firstChild; c; c = c->next) {
        const HX::Asset::Fbx::Property* p = c->property(0);
        if (p && p->isArray()) {
          scene->document().readArray(*p, values);
          decoded += values.size();
        }
      }
    }
    benchmark::DoNotOptimize(decoded);
  }
  setBytes(state, file);
}

void BM_HalvexFbxParseCharacter(benchmark::State& state) {
  const fs::path file = kenneyFile();
  if (file.empty()) return state.SkipWithError("corpus FBX file not found");
  for (auto _ : state) benchmark::DoNotOptimize(HX::Asset::FBXLoader::parse(file.string(), -1, 0.0f, 0.01f));
  setBytes(state, file);
}

BENCHMARK(BM_HalvexFbxParseCharacter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalvexFbxLoadMotion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalvexFbxLoadSkeleton)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalvexFbxFullParse)->Unit(benchmark::kMillisecond);

#ifdef HX_BENCH_WITH_ASSIMP
void BM_AssimpFbxReadFile(benchmark::State& state) {
  const fs::path file = kenneyFile();
  if (file.empty()) return state.SkipWithError("corpus FBX file not found");
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.string(), 0);
    if (!scene) return state.SkipWithError(importer.GetErrorString());
    benchmark::DoNotOptimize(scene);
  }
  setBytes(state, file);
}
BENCHMARK(BM_AssimpFbxReadFile)->Unit(benchmark::kMillisecond);

void BM_AssimpFbxReadFileSkinnedMeshes(benchmark::State& state) {
  const fs::path file = kenneyFile();
  if (file.empty()) return state.SkipWithError("corpus FBX file not found");
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(
        file.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_CalcTangentSpace |
                           aiProcess_LimitBoneWeights);
    if (!scene) return state.SkipWithError(importer.GetErrorString());
    benchmark::DoNotOptimize(scene);
  }
  setBytes(state, file);
}
BENCHMARK(BM_AssimpFbxReadFileSkinnedMeshes)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
