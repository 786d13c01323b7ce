// URDF import of the real robots of ../shared/corpus: the full Halvex import
// (graph checks, numbering, inertia, geometry, package:// resolution and the
// collision meshes loaded, welded and scaled) next to urdfdom parsing the same
// file into its model (XML only, no meshes), in milliseconds per robot.
// Robots the importer refuses are timed for urdfdom only.
//
// Run from the project root, or with HALVEX_SOURCE_DIR set to it.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <urdf_parser/urdf_parser.h>

#include "asset/urdf/urdf_loader.h"

namespace {

namespace fs = std::filesystem;

struct Robot {
  const char* name;
  const char* file;  // below corpus/urdf
};

const Robot kRobots[] = {
    {"cassie", "cassie/urdf/cassie.urdf"},
    {"robotiq_2f_140", "robotiq_2f_140/robotiq_2f_140_gripper_visualization/urdf/robotiq_arg2f_140_model.urdf"},
    {"simple_humanoid", "simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid.urdf"},
    {"solo12", "solo12/example-robot-data/robots/solo_description/robots/solo12.urdf"},
    {"wx250s", "wx250s/interbotix_descriptions/urdf/wx250s.urdf"},
};

fs::path corpusDir() {
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  const fs::path root = src && *src ? fs::path(src) : fs::current_path();
  return root / ".." / "shared" / "corpus" / "urdf";
}

bool halvexImports(const std::string& path) {
  try {
    HX::Asset::URDFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void BM_HalvexUrdfImport(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    auto result =
        HX::Asset::URDFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    benchmark::DoNotOptimize(result);
  }
}

void BM_UrdfdomParse(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    urdf::ModelInterfaceSharedPtr model = urdf::parseURDFFile(path);
    if (!model) state.SkipWithError("urdfdom could not parse the file");
    benchmark::DoNotOptimize(model);
  }
}

const int kRegistered = [] {
  const fs::path dir = corpusDir();
  for (const Robot& r : kRobots) {
    const std::string path = (dir / r.file).string();
    if (!fs::is_regular_file(path)) continue;
    // A file the importer refuses (cassie: its base link's inertia is not
    // positive semi-definite) is timed on urdfdom's side only.
    if (halvexImports(path)) {
      benchmark::RegisterBenchmark((std::string("HalvexUrdfImport/") + r.name).c_str(), BM_HalvexUrdfImport, path)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string("UrdfdomParse/") + r.name).c_str(), BM_UrdfdomParse, path)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
