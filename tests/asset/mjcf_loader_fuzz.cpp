// libFuzzer target for the MJCF importer: every input is written to a file of
// its own directory (beside a small STL, OBJ and .msh that inputs can name as mesh
// assets, and two files to include) and imported in both traversal orders and two target conventions.
// Any exception derived from std::exception is an accepted outcome; a crash,
// a sanitizer report, a hang, another exception type or a description whose
// entries name bodies outside its tree is a finding.
//
// Build: `make fuzz` (build/fuzz/tests/asset/hx_asset_mjcf_loader_fuzz).
// Run: `make fuzz-run FUZZ_TARGET=mjcf_loader` (per-input time limit, seeds
// and dictionary included; the real files of ../shared/corpus/mjcf make good
// extra seeds).

#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "animation/skeleton_tree.h"
#include "asset/mjcf/mjcf_loader.h"
#include "import_fuzz_support.h"

namespace {

const std::filesystem::path& workDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = HX::Test::fuzzWorkDir("mjcf");
    HX::Test::writeFuzzMeshes(d);
    // Files that inputs can include: a class and a joint.
    std::ofstream(d / "part.xml") << "<mujoco><default class=\"p\"><geom type=\"box\" size=\"0.1 0.1 0.1\"/>"
                                     "</default></mujoco>";
    std::ofstream(d / "meshes" / "leaf.xml") << "<mujoco><joint name=\"leaf\" axis=\"0 1 0\"/></mujoco>";
    return d;
  }();
  return dir;
}

// Every entry names a body of the tree.
void checkDescription(const HX::Asset::ArticulationDesc& a) {
  const int n = a.skeleton_tree ? a.skeleton_tree->numJoints() : 0;
  const auto valid = [n](int body) { return body >= 0 && body < n; };
  for (const auto& [body, joints] : a.joints) {
    if (!valid(body) || joints.empty()) std::abort();
  }
  for (const auto& [body, shapes] : a.collision_geoms) {
    if (!valid(body)) std::abort();
  }
  for (const auto& [body, inertial] : a.inertials) {
    if (!valid(body)) std::abort();
  }
  for (const auto& v : a.visual_geoms) {
    if (!valid(v.body_index)) std::abort();
  }
  for (const auto& [name, site] : a.sites) {
    if (!valid(site.body_index)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = HX::Test::writeFuzzInput(workDir() / "robot.xml", data, size);
  HX::Test::SilencedStreams quiet;
  using HX::Utils::CoordinateSystem;
  for (const char* order : {"DFS", "BFS"}) {
    for (CoordinateSystem target : {CoordinateSystem::Z_UP_X_FORWARD, CoordinateSystem::Y_UP_NEG_Z_FORWARD}) {
      try {
        checkDescription(HX::Asset::MJCFLoader::parseIntoData(path, 1.0f, order, target).articulation);
      } catch (const std::exception&) {
      }
    }
  }
  return 0;
}
