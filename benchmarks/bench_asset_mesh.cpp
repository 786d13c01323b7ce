// Mesh and motion import throughput: a generated 1 M-triangle binary STL and
// OBJ, an OBJ whose MTL holds 10^4 or 10^5 statements with or without a
// number to mend, and the largest real BVH available (assimp-testmodels' 01_03.bvh, else
// the corpus' largest), each loaded by the Halvex importers and, when the
// benchmark is built with Assimp, by Assimp in the same run. Reported as
// bytes/s (file size) and triangles or frames per second.
//
// The Halvex loads include their finishing (welding and tangents); Assimp is
// asked for the same work: triangulation, identical-vertex joining and tangent
// space. Run from the project root, or with HALVEX_SOURCE_DIR set to it.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "asset/articulation_desc.h"
#include "asset/bvh_loader.h"
#include "asset/obj/obj_loader.h"
#include "asset/stl/stl_loader.h"

#ifdef HX_BENCH_WITH_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kGrid = 708;  // 707 x 707 quads = 999698 triangles
constexpr int64_t kTriangles = int64_t{kGrid - 1} * (kGrid - 1) * 2;

float surface(int i, int j) { return 0.05f * std::sin(0.11f * float(i)) * std::cos(0.07f * float(j)); }

const fs::path& scratchDir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "hx-bench-asset-mesh";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A wavy grid as binary STL, every facet with its own normal.
const fs::path& stlFile() {
  static const fs::path path = [] {
    const fs::path p = scratchDir() / "grid_1m.stl";
    std::string bytes(84 + 50 * size_t(kTriangles), '\0');
    const auto count = uint32_t(kTriangles);
    std::memcpy(bytes.data() + 80, &count, 4);
    char* out = bytes.data() + 84;
    const auto vertex = [](int i, int j) { return std::array<float, 3>{float(j), surface(i, j), float(i)}; };
    const auto put = [&](const std::array<float, 3>& v) {
      std::memcpy(out, v.data(), 12);
      out += 12;
    };
    for (int i = 0; i + 1 < kGrid; ++i) {
      for (int j = 0; j + 1 < kGrid; ++j) {
        const std::array<std::array<float, 3>, 4> q = {vertex(i, j), vertex(i + 1, j), vertex(i, j + 1),
                                                       vertex(i + 1, j + 1)};
        for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{2, 1, 3}}) {
          const auto& a = q[tri[0]];
          const auto& b = q[tri[1]];
          const auto& c = q[tri[2]];
          const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
          const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
          std::array<float, 3> n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]};
          const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          for (float& x : n) x /= len;
          put(n);
          put(a);
          put(b);
          put(c);
          out += 2;
        }
      }
    }
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p;
  }();
  return path;
}

// The same grid as OBJ with shared positions, texture coordinates and normals.
const fs::path& objFile() {
  static const fs::path path = [] {
    const fs::path p = scratchDir() / "grid_1m.obj";
    std::ofstream out(p);
    char line[256];
    for (int i = 0; i < kGrid; ++i)
      for (int j = 0; j < kGrid; ++j) {
        std::snprintf(line, sizeof line, "v %d %.6f %d\nvt %.6f %.6f\nvn 0 1 0\n", j, double(surface(i, j)), i,
                      double(j) / (kGrid - 1), double(i) / (kGrid - 1));
        out << line;
      }
    for (int i = 0; i + 1 < kGrid; ++i)
      for (int j = 0; j + 1 < kGrid; ++j) {
        const int a = i * kGrid + j + 1, b = a + kGrid, c = a + 1, d = b + 1;
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b,
                      b, b, c, c, c, c, c, c, b, b, b, d, d, d);
        out << line;
      }
    return p;
  }();
  return path;
}

fs::path largestBvh() {
  const fs::path assimpModel = "/usr/share/assimp/models/BVH/01_03.bvh";
  if (fs::exists(assimpModel)) return assimpModel;
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  const fs::path corpus = (src && *src ? fs::path(src) : fs::current_path()) / ".." / "shared" / "corpus" / "bvh";
  fs::path best;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(corpus, ec))
    if (e.path().extension() == ".bvh" && (best.empty() || fs::file_size(e) > fs::file_size(best))) best = e.path();
  return best;
}

void setRates(benchmark::State& state, const fs::path& file, int64_t items, const char* itemName) {
  state.SetBytesProcessed(state.iterations() * int64_t(fs::file_size(file)));
  state.counters[itemName] = benchmark::Counter(double(items), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HalvexStl(benchmark::State& state) {
  const std::string path = stlFile().string();
  for (auto _ : state) benchmark::DoNotOptimize(HX::Asset::loadStl(path));
  setRates(state, stlFile(), kTriangles, "triangles/s");
}

void BM_HalvexObj(benchmark::State& state) {
  const std::string path = objFile().string();
  for (auto _ : state) benchmark::DoNotOptimize(HX::Asset::loadObj(path));
  setRates(state, objFile(), kTriangles, "triangles/s");
}

void BM_HalvexBvh(benchmark::State& state) {
  const fs::path file = largestBvh();
  if (file.empty()) return state.SkipWithError("no BVH file found");
  int frames = 0;
  for (auto _ : state) {
    const HX::Animation::SkeletonMotion m = HX::Asset::BVHLoader::loadMotion(file.string(), 0.01f, false);
    frames = m.numFrames();
    benchmark::DoNotOptimize(m.localRotationsWxyzFlat().data());
  }
  setRates(state, file, frames, "frames/s");
  state.SetLabel(file.filename().string());
}

// A one-triangle OBJ whose MTL holds `statements` materials of one Kd
// statement each: mended ones (a negative component, clamped with a warning
// each) or the same with good numbers, the baseline. Loaded with the warnings
// collected, as the robot importers load meshes: the time per statement
// stays flat as their number grows.
const fs::path& mtlObjFile(int64_t statements, bool mended) {
  static std::map<std::pair<int64_t, bool>, fs::path> files;
  fs::path& path = files[{statements, mended}];
  if (!path.empty()) return path;
  const std::string stem = std::string(mended ? "mended_" : "good_") + std::to_string(statements);
  std::ofstream mtl(scratchDir() / (stem + ".mtl"));
  for (int64_t i = 0; i < statements; ++i)
    mtl << "newmtl m" << i << (mended ? "\nKd -0.5 0.5 0.5\n" : "\nKd 0.5 0.5 0.5\n");
  path = scratchDir() / (stem + ".obj");
  std::ofstream(path) << "mtllib " << stem << ".mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m0\nf 1 2 3\n";
  return path;
}

void BM_HalvexObjMtl(benchmark::State& state) {
  const int64_t statements = state.range(0);
  const bool mended = state.range(1) != 0;
  const std::string path = mtlObjFile(statements, mended).string();
  size_t warnings = 0;
  for (auto _ : state) {
    HX::Asset::ImportDiagnostics diagnostics;
    benchmark::DoNotOptimize(HX::Asset::loadObj(path, std::nullopt, {.diagnostics = &diagnostics}));
    warnings = diagnostics.warnings.size();
  }
  if (warnings != (mended ? 1u : 0u)) state.SkipWithError("unexpected warnings");
  state.counters["statements/s"] =
      benchmark::Counter(double(statements), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_HalvexStl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalvexObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalvexObjMtl)
    ->ArgNames({"statements", "mended"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalvexBvh)->Unit(benchmark::kMillisecond);

#ifdef HX_BENCH_WITH_ASSIMP
constexpr unsigned kAssimpMeshFlags =
    aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_CalcTangentSpace;

void assimpMesh(benchmark::State& state, const fs::path& file) {
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.string(), kAssimpMeshFlags);
    if (!scene) return state.SkipWithError(importer.GetErrorString());
    benchmark::DoNotOptimize(scene->mMeshes[0]->mVertices);
  }
  setRates(state, file, kTriangles, "triangles/s");
}

void BM_AssimpStl(benchmark::State& state) { assimpMesh(state, stlFile()); }
void BM_AssimpObj(benchmark::State& state) { assimpMesh(state, objFile()); }

void BM_AssimpBvh(benchmark::State& state) {
  const fs::path file = largestBvh();
  if (file.empty()) return state.SkipWithError("no BVH file found");
  unsigned frames = 0;
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.string(), 0);
    if (!scene || scene->mNumAnimations == 0) return state.SkipWithError(importer.GetErrorString());
    frames = scene->mAnimations[0]->mChannels[0]->mNumRotationKeys;
    benchmark::DoNotOptimize(scene->mAnimations[0]);
  }
  setRates(state, file, frames, "frames/s");
  state.SetLabel(file.filename().string());
}

BENCHMARK(BM_AssimpStl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpBvh)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
