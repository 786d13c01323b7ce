// hx_dump_asset: what the C++ loaders read from one file, as JSON on standard
// output, so that the Python tests can check that the module hands out the
// same values bit for bit.
//
//   hx_dump_asset urdf|mjcf|bvh|fbx|usd|usd-articulation <path>
//
// Every loader runs with the defaults of its Python binding. Floats are
// written with 9 significant digits, which round-trips a float exactly;
// non-finite values are written as the strings "inf", "-inf" and "nan".
// Exit status 1 with the loader's message on standard error when it throws.

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "animation/skeleton_motion.h"
#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"
#include "asset/bvh_loader.h"
#include "asset/fbx/fbx_loader.h"
#include "asset/mjcf/mjcf_loader.h"
#include "asset/urdf/urdf_loader.h"
#include "asset/usd_loader.h"
#include "foundation/glm_utils.h"

namespace {

using HX::Animation::SkeletonMotion;
using HX::Animation::SkeletonTree;

// A float as a JSON value. Bare nan or inf is not valid JSON, so those become quoted strings and a
// reader must accept either a string or a number in any float field. A whole value has no decimal
// point: 1.0f is written as 1.
std::string number(float v) {
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  return fmt::format("{:.9g}", v);
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
      // compare below 0x20 and be escaped as a control character.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Joins the formatted elements into a JSON array in the range's own order; an empty range gives
// []. The format callback must return finished JSON, since nothing is quoted or escaped here.
template <typename Range, typename Format>
std::string list(const Range& values, Format format) {
  std::string out = "[";
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ',';
    out += format(v);
    first = false;
  }
  return out + "]";
}

std::string floats(const std::vector<float>& values) { return list(values, number); }
std::string vec(const Eigen::Vector3f& v) { return fmt::format("[{},{},{}]", number(v.x()), number(v.y()), number(v.z())); }
// Written through the accessors, w first, because Eigen stores the coefficients as x, y, z, w;
// dumping the raw storage would put w last.
std::string wxyz(const Eigen::Quaternionf& q) {
  return fmt::format("[{},{},{},{}]", number(q.w()), number(q.x()), number(q.y()), number(q.z()));
}

// Doubled braces in these format strings are fmt's escape for one literal brace.
std::string tree(const SkeletonTree& t) {
  return fmt::format("{{\"names\":{},\"parents\":{},\"local_translations\":{},\"local_rotations_wxyz\":{}}}",
                     list(t.names, [](const std::string& s) { return quoted(s); }),
                     list(t.parents, [](int p) { return std::to_string(p); }), list(t.localTranslations, vec),
                     list(t.localRotations, wxyz));
}

// The two float arrays are flat, with no break between frames; a reader splits them with the frame
// count and the number of joints in the tree.
std::string motion(const SkeletonMotion& m) {
  return fmt::format("{{\"tree\":{},\"fps\":{},\"frames\":{},\"root_translations\":{},\"local_rotations_wxyz\":{}}}",
                     tree(*m.tree()), number(m.fps()), m.numFrames(), floats(m.rootTranslationsFlat()),
                     floats(m.localRotationsWxyzFlat()));
}

std::string articulation(const HX::Asset::ArticulationDesc& d) {
  // Keyed maps in the engine are unordered: sort by key so the output is stable.
  const std::map<int, std::vector<HX::Asset::JointDesc>> joints(d.joints.begin(), d.joints.end());
  std::string bodies;
  // The binding is called list_ because the plain name would hide the list function called in the
  // loop body.
  for (const auto& [body, list_] : joints) {
    // JSON keys must be strings, so body index 3 becomes "3". The comma depends on the text
    // gathered so far, which leaves none before the first entry. The joint type is the enum's
    // integer, so renumbering that enum changes the output.
    bodies += fmt::format("{}\"{}\":{}", bodies.empty() ? "" : ",", body, list(list_, [](const HX::Asset::JointDesc& j) {
      return fmt::format(
          "{{\"name\":{},\"type\":{},\"axis\":{},\"lo_limit\":{},\"hi_limit\":{},\"kp\":{},\"kd\":{},\"armature\":{},"
          "\"effort_limit\":{},\"velocity_limit\":{}}}",
          quoted(j.name), static_cast<int>(j.type), vec(j.axis), number(j.lo_limit), number(j.hi_limit), number(j.kp),
          number(j.kd), number(j.armature), number(j.effort_limit), number(j.velocity_limit));
    }));
  }
  const std::map<std::string, HX::Asset::SiteDesc> sites(d.sites.begin(), d.sites.end());
  std::string siteText;
  for (const auto& [name, s] : sites) {
    siteText += fmt::format("{}{}:{{\"body_index\":{},\"pos\":{},\"quat_wxyz\":{}}}", siteText.empty() ? "" : ",",
                            quoted(name), s.body_index, vec(s.pos), wxyz(s.quat));
  }
  // Counts geoms over all bodies, while collision_geoms.size() counts bodies: two bodies holding 1
  // and 3 geoms give collision_bodies 2 and collision_geoms 4.
  size_t collisionGeoms = 0;
  for (const auto& [body, geoms] : d.collision_geoms) collisionGeoms += geoms.size();
  // In {{{}}} the outer pairs print literal braces around the gathered members, so no joints or
  // sites gives an empty object. Geoms and inertials appear only as counts, so a change in their
  // contents does not show.
  return fmt::format(
      "{{\"tree\":{},\"traversal_order\":{},\"joints\":{{{}}},\"sites\":{{{}}},\"visual_geoms\":{},"
      "\"collision_bodies\":{},\"collision_geoms\":{},\"inertials\":{}}}",
      tree(*d.skeleton_tree), quoted(d.traversal_order), bodies, siteText, d.visual_geoms.size(),
      d.collision_geoms.size(), collisionGeoms, d.inertials.size());
}

std::string usdMeshes(const std::vector<HX::Asset::USDMeshInfo>& meshes) {
  return list(meshes, [](const HX::Asset::USDMeshInfo& m) {
    std::vector<float> positions;
    // Flattened to x, y, z per vertex: vertex i starts at element 3 * i.
    for (const glm::vec3& p : m.mesh_data.positions) positions.insert(positions.end(), {p.x, p.y, p.z});
    return fmt::format("{{\"prim_path\":{},\"name\":{},\"material_path\":{},\"positions\":{},\"indices\":{}}}",
                       quoted(m.prim_path), quoted(m.name), quoted(m.material_path), floats(positions),
                       list(m.mesh_data.indices, [](uint32_t i) { return std::to_string(i); }));
  });
}

}  // namespace

int main(int argc, char** argv) {
  using HX::Utils::CoordinateSystem;
  if (argc != 3) {
    std::fputs("usage: hx_dump_asset urdf|mjcf|bvh|fbx|usd|usd-articulation <path>\n", stderr);
    return 2;
  }
  const std::string_view kind = argv[1];
  const std::string path = argv[2];
  try {
    // The whole text is built before anything is written, so a loader that throws leaves standard
    // output empty rather than holding half a document.
    std::string json;
    if (kind == "urdf") {
      json = articulation(HX::Asset::URDFLoader::load(path, 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD));
    } else if (kind == "mjcf") {
      json = articulation(HX::Asset::MJCFLoader::load(path, 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD));
    } else if (kind == "bvh") {
      json = motion(HX::Asset::BVHLoader::loadMotion(path, 1.0f, false));
    } else if (kind == "usd") {
      json = usdMeshes(HX::Asset::USDLoader::loadMeshes(path, 1.0f));
    } else if (kind == "usd-articulation") {
      json = articulation(HX::Asset::USDLoader::parseArticulation(path, "", "DFS").articulation);
    } else if (kind == "fbx") {
      json = motion(HX::Asset::FBXLoader::loadMotion(path, -1, -1.0f, 0.01f));
    } else {
      // Prints argv[1] because %s needs a terminated C string, which a string_view does not
      // promise. Status 2 marks a wrong call, apart from status 1 for a failed load.
      std::fprintf(stderr, "hx_dump_asset: kind '%s' is not one of urdf, mjcf, bvh, fbx, usd, usd-articulation\n", argv[1]);
      return 2;
    }
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hx_dump_asset: %s\n", e.what());
    return 1;
  }
}
