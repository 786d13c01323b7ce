// MJCF import of the real robots of ../shared/corpus: the full Halvex import
// (classes, bodies, joints, inertia, collision meshes loaded, welded and
// scaled) plus the loading of every distinct visual mesh, which MuJoCo also
// does, next to MuJoCo's mj_loadXML of the same file (parse, compile, meshes
// loaded with their convex hulls and inertia) in the same run. Each iteration
// times both; the counters give ms per robot and the ratio Halvex / MuJoCo
// (below 1: Halvex is faster). MuJoCo is 4.0.1 from PyPI (the optional
// hx_mujoco target); a file it cannot load is timed for Halvex only.
// MjcfUnknownAttributes times geoms of many misspelt attributes, each warned
// about: the time per attribute stays flat as their number grows.
// MjcfWideTree times a root body with many sibling bodies, each with a drawn
// primitive, jointed below a free root or unjointed below a root without
// joints (every body static, where an import that asks of each body whether
// any ancestor moves by scanning the ancestors' children is quadratic): the
// time per body ("us_per_body") stays flat from 10^4 to 10^5 siblings.
// MjcfBodyChain times chains of bodies nested deeper than tinyxml2 parses at
// once, against MuJoCo.
//
// Run from the project root, or with HALVEX_SOURCE_DIR set to it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "animation/skeleton_tree.h"
#include "asset/mjcf/mjcf_loader.h"
#include "asset/urdf/urdf_mesh_paths.h"

#ifdef HX_BENCH_WITH_MUJOCO
#include <mujoco/mujoco.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Robot {
  const char* name;
  const char* file;  // below corpus/mjcf
};

const Robot kRobots[] = {
    {"agility_cassie", "agility_cassie/cassie.xml"}, {"booster_t1", "booster_t1/t1.xml"},
    {"robotiq_2f85", "robotiq_2f85/2f85.xml"},       {"shadow_hand_right", "shadow_hand/right_hand.xml"},
    {"shadow_hand_left", "shadow_hand/left_hand.xml"},
};

fs::path corpusDir() {
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  const fs::path root = src && *src ? fs::path(src) : fs::current_path();
  return root / ".." / "shared" / "corpus" / "mjcf";
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// `text` written to `name` in the temporary directory.
fs::path writeBenchFile(const std::string& name, const std::string& text) {
  const fs::path path = fs::temp_directory_path() / name;
  std::ofstream out(path, std::ios::binary);
  out << text;
  return path;
}

// The import and every distinct visual mesh loaded.
void halvexFullImport(const std::string& path) {
  HX::Asset::MJCFImportResult r =
      HX::Asset::MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  std::set<std::string> loaded;
  for (const HX::Asset::VisualGeomDesc& v : r.articulation.visual_geoms) {
    if (v.mesh_data) continue;  // carried by the description, nothing to load
    const fs::path file = (fs::path(r.articulation.asset_dir) / v.mesh_file).lexically_normal();
    if (!loaded.insert(file.string()).second) continue;
    HX::Scene::MeshData mesh = HX::Asset::Detail::loadCollisionMesh(file, "MJCF");
    benchmark::DoNotOptimize(mesh);
  }
  benchmark::DoNotOptimize(r);
}

#ifdef HX_BENCH_WITH_MUJOCO
mjModel* mujocoLoad(const std::string& path) {
  char error[1000] = "";
  return mj_loadXML(path.c_str(), nullptr, error, sizeof(error));
}
#endif

void BM_MjcfImport(benchmark::State& state, std::string path, bool withMujoco) {
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    halvexFullImport(path);
    const auto t1 = Clock::now();
    ours += seconds(t0, t1);
#ifdef HX_BENCH_WITH_MUJOCO
    if (withMujoco) {
      mjModel* m = mujocoLoad(path);
      mj_deleteModel(m);
      theirs += seconds(t1, Clock::now());
    }
#endif
    state.SetIterationTime(seconds(t0, Clock::now()));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["halvex_ms"] = 1e3 * ours / n;
  if (withMujoco) {
    state.counters["mujoco_ms"] = 1e3 * theirs / n;
    state.counters["ratio"] = ours / theirs;
  }
}

// Geoms of `perGeom` attribute names MuJoCo does not know, `total` in all,
// each named in a warning ("us_per_attribute" should not grow with either),
// or one element of too many attributes, which is refused unparsed.
void BM_MjcfUnknownAttributes(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const int perGeom = static_cast<int>(state.range(1));
  std::string text = "<mujoco><worldbody><body name=\"b\">";
  for (int i = 0; i < total; ++i) {
    if (i % perGeom == 0) text += (i == 0 ? "<geom size=\"0.1\"" : "/><geom size=\"0.1\"");
    text += " typo" + std::to_string(i) + "=\"1\"";
  }
  text += "/></body></worldbody></mujoco>";
  const fs::path path =
      writeBenchFile("hx_bench_mjcf_unknown_" + std::to_string(total) + "_" + std::to_string(perGeom) + ".xml", text);
  const bool refused = perGeom + 1 > 1000;  // with its size
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    try {
      HX::Asset::MJCFImportResult r = HX::Asset::MJCFLoader::parseIntoData(path.string(), 1.0f, "DFS",
                                                                           HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
      if (refused || r.diagnostics.warnings.size() != static_cast<size_t>(total)) {
        state.SkipWithError("unexpected warning count");
      }
      benchmark::DoNotOptimize(r);
    } catch (const std::runtime_error&) {
      if (!refused) state.SkipWithError("refused");
    }
    elapsed += seconds(t0, Clock::now());
  }
  state.counters["us_per_attribute"] = 1e6 * elapsed / static_cast<double>(state.iterations()) / total;
  fs::remove(path);
}
BENCHMARK(BM_MjcfUnknownAttributes)
    ->Args({10000, 999})
    ->Args({40000, 999})
    ->Args({100000, 999})
    ->Args({40000, 40000})
    ->Args({100000, 100000})
    ->ArgNames({"total", "per_geom"})
    ->Unit(benchmark::kMillisecond);

// A root with `count` sibling bodies, each with a sphere of one of four
// sizes; `jointed`: each sibling on a hinge below a free root, else no joint
// anywhere. As the bodies are read one pass decides which move, and alike
// primitives share one display mesh.
void BM_MjcfWideTree(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool jointed = state.range(1) != 0;
  std::string text = std::string("<mujoco><worldbody><body name=\"root\">") + (jointed ? "<freejoint/>" : "") +
                     "<geom size=\"0.1\"/>";
  for (int i = 0; i < count; ++i) {
    text += "<body name=\"b" + std::to_string(i) + "\" pos=\"0 0 " + std::to_string(i % 100) + "\">" +
            (jointed ? "<joint axis=\"0 1 0\"/>" : "") + "<geom size=\"0.0" + std::to_string(1 + i % 4) +
            "\"/></body>";
  }
  text += "</body></worldbody></mujoco>";
  const fs::path path =
      writeBenchFile("hx_bench_mjcf_wide_" + std::to_string(count) + "_" + std::to_string(jointed) + ".xml", text);
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    HX::Asset::MJCFImportResult r =
        HX::Asset::MJCFLoader::parseIntoData(path.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    if (r.articulation.visual_geoms.size() != static_cast<size_t>(count) + 1) state.SkipWithError("visuals missing");
    benchmark::DoNotOptimize(r);
    elapsed += seconds(t0, Clock::now());
  }
  state.counters["us_per_body"] = 1e6 * elapsed / static_cast<double>(state.iterations()) / (count + 1);
  fs::remove(path);
}
BENCHMARK(BM_MjcfWideTree)
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->ArgNames({"siblings", "jointed"})
    ->Unit(benchmark::kMillisecond);

// A chain of `count` bodies nested in one another, each on a hinge with a
// sphere: up to 96 bodies tinyxml2 parses the file at once, deeper chains
// (to MuJoCo's 496) are parsed in pieces put in place. "us_per_body" should
// stay flat across the two; "ratio" is the import's time over MuJoCo's
// mj_loadXML of the same file.
void BM_MjcfBodyChain(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string text = "<mujoco><worldbody>";
  for (int i = 0; i < count; ++i) {
    text += "<body name=\"b" + std::to_string(i) + "\" pos=\"0 0 -0.1\"><joint axis=\"0 1 0\"/><geom size=\"0.02\"/>";
  }
  for (int i = 0; i < count; ++i) text += "</body>";
  text += "</worldbody></mujoco>";
  const fs::path path = writeBenchFile("hx_bench_mjcf_chain_" + std::to_string(count) + ".xml", text);
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    HX::Asset::MJCFImportResult r =
        HX::Asset::MJCFLoader::parseIntoData(path.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    if (r.articulation.skeleton_tree->numJoints() != count) state.SkipWithError("bodies missing");
    benchmark::DoNotOptimize(r);
    const auto t1 = Clock::now();
    ours += seconds(t0, t1);
#ifdef HX_BENCH_WITH_MUJOCO
    mjModel* m = mujocoLoad(path.string());
    if (m == nullptr) state.SkipWithError("MuJoCo refused the chain");
    mj_deleteModel(m);
    theirs += seconds(t1, Clock::now());
#endif
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["us_per_body"] = 1e6 * ours / n / count;
  if (theirs > 0.0) state.counters["ratio"] = ours / theirs;
  fs::remove(path);
}
BENCHMARK(BM_MjcfBodyChain)->Arg(90)->Arg(200)->Arg(496)->ArgName("bodies")->Unit(benchmark::kMillisecond);

const int kRegistered = [] {
  const fs::path dir = corpusDir();
  for (const Robot& r : kRobots) {
    const std::string path = (dir / r.file).string();
    if (!fs::is_regular_file(path)) continue;
    bool withMujoco = false;
#ifdef HX_BENCH_WITH_MUJOCO
    if (mjModel* m = mujocoLoad(path)) {
      withMujoco = true;
      mj_deleteModel(m);
    }
#endif
    benchmark::RegisterBenchmark((std::string("MjcfImport/") + r.name).c_str(), BM_MjcfImport, path, withMujoco)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
