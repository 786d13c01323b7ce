// libFuzzer target for the URDF importer: every input is written to a file of
// its own directory and imported in both traversal orders and two target
// conventions. Any exception derived from std::exception is an accepted
// outcome; a crash, a sanitizer report, a hang, another exception type or an
// import that succeeds with a non-finite number or inverted limits is a
// finding.
//
// Build: `make fuzz` (build/fuzz/tests/asset/hx_asset_urdf_parser_fuzz).
// Run: `make fuzz-run FUZZ_TARGET=urdf_parser` (per-input time limit, seeds
// and dictionary included).

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "animation/skeleton_tree.h"
#include "asset/urdf/urdf_loader.h"
#include "import_fuzz_support.h"

namespace {

const std::filesystem::path& workDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = HX::Test::fuzzWorkDir("urdf");
    HX::Test::writeFuzzMeshes(d);
    return d;
  }();
  return dir;
}

// Every number a successful import hands to the physics is finite, and every
// joint's lower limit is at most its upper one.
bool allFinite(const HX::Asset::ArticulationDesc& a) {
  bool ok = true;
  for (const Eigen::Vector3f& t : a.skeleton_tree->localTranslations) ok &= t.allFinite();
  for (const Eigen::Quaternionf& q : a.skeleton_tree->localRotations) ok &= q.coeffs().allFinite();
  for (const auto& [body, axes] : a.joints) {
    for (const HX::Asset::JointDesc& j : axes) {
      ok &= j.axis.allFinite() && j.lo_limit <= j.hi_limit && std::isfinite(j.lo_limit) && std::isfinite(j.hi_limit) &&
            std::isfinite(j.effort_limit) && j.effort_limit >= 0 && std::isfinite(j.velocity_limit) &&
            j.velocity_limit >= 0 && std::isfinite(j.kd);
    }
  }
  for (const auto& [body, in] : a.inertials) {
    ok &= std::isfinite(in.mass) && in.mass >= 0 && in.com.allFinite() && in.quat.coeffs().allFinite() &&
          in.diag_inertia.allFinite();
  }
  for (const auto& [body, shapes] : a.collision_geoms) {
    for (const HX::Asset::CollisionGeomDesc& c : shapes) {
      ok &= c.pos.allFinite() && c.quat.coeffs().allFinite() && c.size.allFinite();
    }
  }
  for (const HX::Asset::VisualGeomDesc& v : a.visual_geoms) {
    ok &= v.pos.allFinite() && v.quat.coeffs().allFinite() && v.scale.allFinite();
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (workDir() / "robot.urdf").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  using HX::Utils::CoordinateSystem;
  for (const char* order : {"DFS", "BFS"}) {
    for (CoordinateSystem target : {CoordinateSystem::Z_UP_X_FORWARD, CoordinateSystem::Y_UP_NEG_Z_FORWARD}) {
      try {
        if (!allFinite(HX::Asset::URDFLoader::parseIntoData(path, 1.0f, order, target).articulation)) std::abort();
      } catch (const std::exception&) {
      }
    }
  }
  return 0;
}
