/*
 * Turns the mesh references of a URDF into file paths and loads the files behind them as collision
 * meshes. A reference is first resolved to a path, by plain path arithmetic or, for package
 * references, by searching a list of candidate places for a regular file. The loader then checks
 * extension and file type before any reader runs, picks the STL or OBJ reader, and insists on at
 * least one triangle, building a convex hull from the vertices if the caller allows it. Problems
 * with the file or its scale are thrown with the path or mesh name in the message, while an
 * unresolved package reference is an empty optional.
 */
#include "asset/urdf/urdf_mesh_paths.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "asset/mesh_hull.h"
#include "asset/obj/obj_loader.h"
#include "asset/stl/stl_loader.h"
#include "asset/mesh_scale.h"
#include "foundation/base_utils.h"
#include "foundation/regular_file.h"

namespace HX::Asset::Detail {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFilePrefix = "file://";
constexpr std::string_view kPackagePrefix = "package://";

// Last component of a directory path, ignoring trailing separators, so that
// "/opt/arm/" names the package "arm" just as "/opt/arm" does.
std::string lastComponent(const fs::path& dir) {
  fs::path p = dir;
  // A path ending in a separator has an empty filename, so "/opt/arm/" steps up to "/opt/arm"
  // first. The root is left alone and yields an empty name.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p.filename().string();
}

// Candidates for a package root `dir` that may be the package itself or hold it.
void addPackageCandidates(std::vector<fs::path>& out, const fs::path& dir, const std::string& package,
                          const fs::path& inside) {
  // For package "arm" and root "/opt/arm", "/opt/arm/x.stl" is queued ahead of
  // "/opt/arm/arm/x.stl", and the earlier candidate wins.
  if (lastComponent(dir) == package) out.push_back(dir / inside);
  out.push_back(dir / package / inside);
}

}  // namespace

// Splits a colon-separated variable in order, dropping empty pieces: "/a::/b" gives "/a" and "/b".
// An unset variable gives an empty list.
std::vector<fs::path> environmentPaths(const char* name) {
  std::vector<fs::path> roots;
  const char* value = std::getenv(name);
  if (value == nullptr) return roots;
  std::string_view rest(value);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view piece = rest.substr(0, colon);
    if (!piece.empty()) roots.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return roots;
}

// Only package references are checked for existence here. Other references come back as a
// normalised path whether or not the file exists, so the caller must still test it.
std::optional<fs::path> resolveUrdfMeshPath(const std::string& uri, const fs::path& urdfPath) {
  std::string_view ref(uri);
  if (ref.starts_with(kFilePrefix)) ref.remove_prefix(kFilePrefix.size());

  std::error_code ec;
  fs::path absoluteUrdf = fs::absolute(urdfPath, ec);
  if (ec) absoluteUrdf = urdfPath;
  // Normalised first, so that the upward walk visits real ancestors and not
  // the ".." components of the path as given.
  const fs::path urdfDir = absoluteUrdf.lexically_normal().parent_path();

  if (!ref.starts_with(kPackagePrefix)) {
    const fs::path p{std::string(ref)};
    if (p.has_root_directory()) return p.lexically_normal();
    return (urdfDir / p).lexically_normal();
  }

  ref.remove_prefix(kPackagePrefix.size());
  const size_t slash = ref.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string package(ref.substr(0, slash));
  std::string_view insideText = ref.substr(slash + 1);
  // "package://arm//x" means a file inside arm, never the absolute path /x.
  while (insideText.starts_with('/')) insideText.remove_prefix(1);
  if (insideText.empty()) return std::nullopt;
  const fs::path inside{std::string(insideText)};

  std::vector<fs::path> candidates;
  for (fs::path d = urdfDir;; d = d.parent_path()) {
    addPackageCandidates(candidates, d, package, inside);
    // Tested after the push, so the root directory is searched too. The root is its own parent,
    // which ends the walk.
    if (d.parent_path() == d || d.empty()) break;
  }
  for (const fs::path& root : environmentPaths("ROS_PACKAGE_PATH")) {
    addPackageCandidates(candidates, root, package, inside);
  }
  for (const char* prefixVar : {"AMENT_PREFIX_PATH", "COLCON_PREFIX_PATH"}) {
    for (const fs::path& root : environmentPaths(prefixVar)) {
      candidates.push_back(root / "share" / package / inside);
    }
  }

  // The order of insertion is the precedence: the URDF's own directory and its ancestors, nearest
  // first, then ROS_PACKAGE_PATH, then the install prefixes.
  for (const fs::path& candidate : candidates) {
    if (!Foundation::isRegularFile(candidate)) continue;
    fs::path found = fs::absolute(candidate, ec);
    if (ec) found = candidate;
    return found.lexically_normal();
  }
  return std::nullopt;
}

bool isReadableMeshExtension(const fs::path& path) {
  const std::string extension = asciiLower(path.extension().string());
  return extension == ".stl" || extension == ".obj";
}

// Both refusals throw UnreadableMeshFile, whereas loadCollisionMesh reports a file without
// triangles as a plain std::runtime_error.
void requireReadableMeshFile(const fs::path& path, const std::string& format, const std::string& kind) {
  if (!isReadableMeshExtension(path)) {
    throw UnreadableMeshFile("Unsupported " + format + " " + kind + " extension: " + path.string());
  }
  // Only regular files are opened: a device or a FIFO named like a mesh would
  // block or stream without end, and a missing file must not pass for an
  // empty mesh that the physics would then try to cook.
  if (!Foundation::isRegularFile(path)) {
    throw UnreadableMeshFile(format + " " + kind + " does not open: " + path.string() + ": " +
                             Foundation::openFailureReason(path));
  }
}

HX::Scene::MeshData loadCollisionMesh(const fs::path& path, const std::string& format, FacelessMesh faceless,
                                      ImportDiagnostics* diagnostics, ObjObjects objects, CollisionMeshNotes* notes) {
  // A local replaces a null notes pointer, so the code below can write through it unconditionally.
  // The reset that follows comes before anything can throw, so a failed load leaves no notes from
  // an earlier one.
  CollisionMeshNotes unused;
  if (notes == nullptr) notes = &unused;
  *notes = {};
  requireReadableMeshFile(path, format, "collision mesh");
  const bool stl = asciiLower(path.extension().string()) == ".stl";
  const ObjReadOptions options{.read_materials = false, .diagnostics = diagnostics};
  HX::Scene::MeshData mesh;
  if (stl) {
    mesh = loadStl(path.string());
  } else if (objects == ObjObjects::FIRST) {
    ObjFirstObject first = loadObjFirstObject(path.string(), options);
    mesh = std::move(first.mesh);
    notes->objectsLeftOut = first.objects_left_out;
    notes->fileVertices = std::move(first.vertices);
  } else {
    mesh = loadObj(path.string(), std::nullopt, options);
  }
  // Three indices make one triangle, the least that is accepted.
  if (mesh.indices.size() >= 3 && !mesh.positions.empty()) return mesh;
  // The hull is built from vertices read again from the path, not from the mesh above. STL files
  // never get this fallback.
  if (!stl && faceless == FacelessMesh::CONVEX_HULL) {
    const std::vector<glm::vec3> points = loadObjVertices(path.string());
    if (std::optional<HX::Scene::MeshData> hull = convexHullMesh(points)) {
      notes->madeHull = true;
      // The dereferenced optional is not moved implicitly on return, so without std::move the mesh
      // would be copied.
      return std::move(*hull);
    }
    throw std::runtime_error(fmt::format("{} collision mesh has no triangles, and its {} vertices have no convex hull "
                                         "(fewer than four distinct points, or all in one plane): {}",
                                         format, points.size(), path.string()));
  }
  throw std::runtime_error(format + " collision mesh has no triangles: " + path.string());
}

// Takes the scale as text so that a caller can quote it exactly as written. It always throws.
void throwInvalidMeshScale(const std::string& meshName, std::string_view value, std::string_view why) {
  throw std::runtime_error(fmt::format("URDF mesh has an invalid scale: {}: '{}' ({})", meshName, value, why));
}

void validateMeshScale(const Eigen::Vector3f& scale, const std::string& meshName) {
  if (isUsableMeshScale(scale)) return;
  // Only the parsed numbers are at hand here, so they are formatted back into text: a refused (1,
  // 0, 1) is quoted as '1 0 1'.
  throwInvalidMeshScale(meshName, fmt::format("{:g} {:g} {:g}", scale.x(), scale.y(), scale.z()),
                        "expected three finite non-zero numbers");
}

}  // namespace HX::Asset::Detail
