// Height-map terrain from a 4096 x 4096 grey PNG against what it is made of,
// in one run: decoding the same file with the same image library alone, and
// a plain loop building the same vertex and index arrays (positions, normals,
// texture coordinates, tangents, a triangle list) from the decoded pixels;
// and the terrain mesh alone on 1, 2, 4 and 8 threads.
// Each case reports samples per second and its peak resident memory per
// sample (the rise of the process's high-water mark over one call); the
// program prints the ratios at the end.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/geometric.hpp>
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <unistd.h>

#include "asset/heightmap_loader.h"
#include "peak_memory.h"

namespace {

namespace fs = std::filesystem;
using HX::Asset::HeightmapLoader;

constexpr int kSide = 4096;
constexpr double kSamples = double(kSide) * double(kSide);

// Gentle hills: a smooth pattern that compresses as real height maps do.
const fs::path& heightmapFile() {
  static const fs::path file = [] {
    std::vector<uint8_t> pixels(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        pixels[size_t(y) * kSide + x] =
            uint8_t(127.5 + 60.0 * std::sin(x * 0.003) * std::cos(y * 0.002) + 60.0 * std::sin((x + y) * 0.0007));
    const fs::path f = fs::temp_directory_path() / ("halvex-bench-heightmap-" + std::to_string(::getpid()) + ".png");
    stbi_write_png(f.c_str(), kSide, kSide, 1, pixels.data(), kSide);
    return f;
  }();
  return file;
}

// The rise of the resident high-water mark over one call of `f`, in bytes
// per sample; -1 when the kernel does not let the mark be reset.
double peakBytesPerSample(const std::function<void()>& f) {
  const double bytes = HX::Bench::peakRiseBytes(f);
  return bytes < 0.0 ? -1.0 : bytes / kSamples;
}

struct Result {
  double seconds = 0.0;  // per call
  double peak = 0.0;     // bytes per sample
};
std::map<std::string, Result>& results() {
  static std::map<std::string, Result> r;
  return r;
}

void measure(benchmark::State& state, const std::string& name, const std::function<void()>& f) {
  const double peak = peakBytesPerSample(f);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) f();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  results()[name] = {seconds / double(state.iterations()), peak};
  state.counters["samples"] = benchmark::Counter(kSamples, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_B_per_sample"] = peak;
}

// One call of `load` on the height map per iteration; its result must hold
// one entry per sample.
template <class Load, class Count>
void loadCase(benchmark::State& state, const std::string& name, Load load, Count count) {
  const std::string path = heightmapFile().string();
  measure(state, name, [&] {
    auto result = load(path);
    if (count(result) != size_t(kSamples)) state.SkipWithError((name + " failed to load").c_str());
    benchmark::DoNotOptimize(result);
  });
}

void BM_HeightmapTerrain(benchmark::State& state) {
  loadCase(
      state, "terrain", [](const std::string& p) { return HeightmapLoader::loadHeightMapTerrain(p, {}); },
      [](const HX::Scene::MeshData& m) { return m.positions.size(); });
}

void BM_HeightField(benchmark::State& state) {
  loadCase(
      state, "field", [](const std::string& p) { return HeightmapLoader::loadHeightField(p, {}); },
      [](const HX::Asset::HeightmapGrid& g) { return g.heights.size(); });
}

// The terrain mesh alone, from the loaded grid, on a fixed number of threads.
void BM_TerrainMeshOnThreads(benchmark::State& state) {
  const HX::Asset::HeightmapGrid grid = HeightmapLoader::loadHeightField(heightmapFile().string(), {});
  const int threads = int(state.range(0));
  measure(state, "mesh/" + std::to_string(threads), [&] {
    HX::Scene::MeshData mesh = HX::Asset::Detail::heightFieldToMesh(grid.heights.data(), grid.rows, grid.cols,
                                                                     {HX::UpAxis::Y, grid.horizontal_scale, true},
                                                                     threads);
    if (mesh.positions.size() != size_t(kSamples)) state.SkipWithError("the terrain mesh failed");
    benchmark::DoNotOptimize(mesh);
  });
}

void BM_StbDecode(benchmark::State& state) {
  const std::string path = heightmapFile().string();
  measure(state, "decode", [&] {
    int w = 0, h = 0, c = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &c, 0);
    if (!pixels) state.SkipWithError("stb_image failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  });
}

// The same arrays as the terrain mesh from decoded pixels, in plain loops:
// one pass for positions and texture coordinates, one for the triangles with
// their face normals, one for tangents along the rows' direction.
void BM_PlainTerrainLoop(benchmark::State& state) {
  int w = 0, h = 0, c = 0;
  stbi_uc* pixels = stbi_load(heightmapFile().c_str(), &w, &h, &c, 1);
  measure(state, "loop", [&] {
    const size_t n = size_t(w) * size_t(h);
    std::vector<glm::vec3> positions(n), normals(n);
    std::vector<glm::vec2> uvs(n);
    std::vector<glm::vec4> tangents(n);
    std::vector<uint32_t> indices(size_t(w - 1) * size_t(h - 1) * 6);
    const float cx = float(w - 1) * 0.5f, cz = float(h - 1) * 0.5f;
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        const size_t v = size_t(i) * size_t(w) + size_t(j);
        positions[v] = glm::vec3(float(j) - cx, float(pixels[v]) / 255.0f, float(i) - cz);
        uvs[v] = glm::vec2(float(j) / float(w - 1), float(i) / float(h - 1));
      }
    size_t k = 0;
    for (uint32_t i = 0; i + 1 < uint32_t(h); ++i)
      for (uint32_t j = 0; j + 1 < uint32_t(w); ++j) {
        const uint32_t t = i * uint32_t(w) + j, r = t + 1, d = t + uint32_t(w), e = d + 1;
        const uint32_t tri[6] = {t, d, r, r, d, e};
        for (int f = 0; f < 2; ++f) {
          const uint32_t* q = tri + 3 * f;
          const glm::vec3 nrm =
              glm::normalize(glm::cross(positions[q[1]] - positions[q[0]], positions[q[2]] - positions[q[0]]));
          for (int m = 0; m < 3; ++m) normals[q[m]] = nrm;
        }
        std::copy(tri, tri + 6, indices.begin() + std::ptrdiff_t(k));
        k += 6;
      }
    for (size_t v = 0; v < n; ++v) {
      const glm::vec3 along = glm::vec3(1.0f, 0.0f, 0.0f) - normals[v] * normals[v].x;
      tangents[v] = glm::vec4(glm::normalize(along), 1.0f);
    }
    benchmark::DoNotOptimize(positions.data());
    benchmark::DoNotOptimize(normals.data());
    benchmark::DoNotOptimize(uvs.data());
    benchmark::DoNotOptimize(tangents.data());
    benchmark::DoNotOptimize(indices.data());
  });
  stbi_image_free(pixels);
}

BENCHMARK(BM_HeightmapTerrain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeightField)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TerrainMeshOnThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_StbDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainTerrainLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // A fixed mmap threshold: freed large blocks go back to the system at once,
  // so each case's resident rise is its own.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(heightmapFile(), ec);
  const auto& r = results();
  const auto get = [&](const char* k) { return r.count(k) ? r.at(k) : Result{}; };
  const Result terrain = get("terrain"), field = get("field"), decode = get("decode"), loop = get("loop");
  if (terrain.seconds > 0.0) {
    std::printf("terrain %dx%d: %.1f M samples/s, peak %.1f bytes/sample\n", kSide, kSide,
                kSamples / terrain.seconds / 1e6, terrain.peak);
  }
  if (terrain.seconds > 0.0 && decode.seconds > 0.0 && loop.seconds > 0.0) {
    std::printf("terrain / (decode + plain loop): time %.2f, peak %.2f (plain loop peak %.1f bytes/sample)\n",
                terrain.seconds / (decode.seconds + loop.seconds), terrain.peak / std::max(loop.peak, 1e-9),
                loop.peak);
  }
  const Result oneThread = get("mesh/1");
  for (const int threads : {2, 4, 8}) {
    const Result mesh = get(("mesh/" + std::to_string(threads)).c_str());
    if (mesh.seconds > 0.0 && oneThread.seconds > 0.0) {
      std::printf("terrain mesh on %d threads / on 1: time %.2f, peak %.2f\n", threads,
                  mesh.seconds / oneThread.seconds, mesh.peak / std::max(oneThread.peak, 1e-9));
    }
  }
  if (field.seconds > 0.0 && decode.seconds > 0.0) {
    std::printf("height field / decode: time %.2f, peak %.1f bytes/sample against %.1f\n",
                field.seconds / decode.seconds, field.peak, decode.peak);
  }
  return 0;
}
