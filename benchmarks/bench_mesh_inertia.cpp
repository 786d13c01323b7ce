// Mesh inertia by mode on a closed sphere-like mesh of about 10^4 and 10^6
// triangles, as the STL reader returns it (three vertices per face: no two
// faces of a curved mesh share a facet normal), and the MJCF import of a
// body whose one geom is that mesh, written as a binary STL, under
// inertia="legacy" and inertia="convex". Legacy is the baseline: convex has
// to build the hull of the mesh's points on top of it. Each case reports
// its time and the rise of the process's resident high-water mark over one
// call (peak_MB); the MJCF cases hold the STL load too, as a user's import
// does.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "asset/mesh_inertia.h"
#include "asset/mjcf/mjcf_loader.h"
#include "peak_memory.h"

namespace {

namespace fs = std::filesystem;
using HX::Asset::Detail::MeshInertia;

// A UV sphere of radius 1 with `lon` meridians and `lat` bands, one vertex
// per corner: 2 lon (lat - 1) triangles.
HX::Scene::MeshData sphere(int lon, int lat) {
  const auto at = [&](int i, int j) {
    const double theta = M_PI * i / lat, phi = 2.0 * M_PI * (j % lon) / lon;
    return glm::vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
  };
  HX::Scene::MeshData m;
  const auto add = [&](glm::vec3 a, glm::vec3 b, glm::vec3 c) {
    for (const glm::vec3& p : {a, b, c}) {
      m.indices.push_back(static_cast<uint32_t>(m.positions.size()));
      m.positions.push_back(p);
    }
  };
  for (int i = 0; i < lat; ++i) {
    for (int j = 0; j < lon; ++j) {
      if (i > 0) add(at(i, j), at(i + 1, j), at(i, j + 1));
      if (i + 1 < lat) add(at(i, j + 1), at(i + 1, j), at(i + 1, j + 1));
    }
  }
  return m;
}

// The sphere of about `faces` triangles.
const HX::Scene::MeshData& sphereOf(int faces) {
  static std::map<int, HX::Scene::MeshData> cache;
  auto it = cache.find(faces);
  if (it == cache.end()) {
    const int lat = static_cast<int>(std::sqrt(faces / 4.0));
    it = cache.emplace(faces, sphere(2 * lat, lat)).first;
  }
  return it->second;
}

// A folder of this process's, removed at exit.
const fs::path& scratchDir() {
  static const struct Dir {
    fs::path path = fs::temp_directory_path() / ("halvex-bench-mesh-inertia-" + std::to_string(::getpid()));
    Dir() { fs::create_directories(path); }
    ~Dir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } dir;
  return dir.path;
}

// The mesh as a binary STL, and an MJCF file of one body holding it under
// `mode`.
std::string mjcfOf(int faces, const char* mode) {
  const fs::path& dir = scratchDir();
  const fs::path stl = dir / ("sphere" + std::to_string(faces) + ".stl");
  if (!fs::exists(stl)) {
    const HX::Scene::MeshData& m = sphereOf(faces);
    std::string bytes(80, '\0');
    const auto put = [&](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    const uint32_t count = static_cast<uint32_t>(m.indices.size() / 3);
    put(&count, 4);
    const float normal[3] = {0, 0, 0};
    for (size_t i = 0; i < m.indices.size(); i += 3) {
      put(normal, sizeof normal);
      for (size_t k = 0; k < 3; ++k) put(&m.positions[m.indices[i + k]], 12);
      bytes.append(2, '\0');
    }
    std::ofstream(stl, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path xml = dir / (std::string(mode) + std::to_string(faces) + ".xml");
  std::ofstream(xml) << "<mujoco><asset><mesh name=\"m\" file=\"" << stl.filename().string() << "\" inertia=\""
                     << mode << "\"/></asset><worldbody><body name=\"b\"><geom type=\"mesh\" mesh=\"m\"/>"
                     << "</body></worldbody></mujoco>";
  return xml.string();
}

// The rise of the resident high-water mark over one call of `f`, in MB; -1
// when the kernel does not let the mark be reset.
double peakMb(const std::function<void()>& f) {
  const double bytes = HX::Bench::peakRiseBytes(f);
  return bytes < 0.0 ? -1.0 : bytes / (1024.0 * 1024.0);
}

void run(benchmark::State& state, const std::function<void()>& f) {
  state.counters["peak_MB"] = peakMb(f);
  for (auto _ : state) f();
}

void BM_MeshMass(benchmark::State& state, MeshInertia mode) {
  const HX::Scene::MeshData& mesh = sphereOf(static_cast<int>(state.range(0)));
  run(state, [&] {
    const auto m = HX::Asset::Detail::meshMassOf(mesh, mode);
    if (!m.usable) state.SkipWithError(m.problem.c_str());
    benchmark::DoNotOptimize(m.measure);
  });
  state.counters["faces"] = static_cast<double>(mesh.indices.size() / 3);
}

void BM_MjcfImport(benchmark::State& state, const char* mode) {
  const std::string path = mjcfOf(static_cast<int>(state.range(0)), mode);
  run(state, [&] {
    const HX::Asset::MJCFImportResult r =
        HX::Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    if (!r.articulation.inertials.contains(0)) state.SkipWithError("the mesh gave no mass");
    benchmark::DoNotOptimize(r);
  });
}

constexpr int kSmall = 10'000, kLarge = 1'000'000;
BENCHMARK_CAPTURE(BM_MeshMass, legacy, MeshInertia::LEGACY)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeshMass, exact, MeshInertia::EXACT)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeshMass, convex, MeshInertia::CONVEX)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeshMass, shell, MeshInertia::SHELL)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MjcfImport, legacy, "legacy")->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MjcfImport, convex, "convex")->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

}  // namespace
