#pragma once
// Mesh references of URDF files: turning a "filename" URI (a plain path, a
// file:// URI or a package:// URI naming a ROS package) into a file on disk,
// loading a collision mesh by its extension, and checking mesh scale vectors.
//
// Internal to the URDF importer (HX::Asset::URDFLoader); declared here so that
// its tests can reach the path logic directly. Nothing here runs a command or
// opens anything but regular files: a URI only ever becomes a file-system path.
//
// package:// search order: the upward walk from the URDF's directory, then the
// roots of ROS_PACKAGE_PATH (a package directory or a directory holding it),
// then AMENT_PREFIX_PATH and COLCON_PREFIX_PATH (install prefixes, package
// under <root>/share/<package>). The first existing regular file wins.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "scene/mesh_data.h"

namespace HX::Asset {
struct ImportDiagnostics;  // asset/articulation_desc.h
}

namespace HX::Asset::Detail {

// The value of environment variable `name` split at every ':', empty pieces
// dropped. Unset or empty gives an empty list.
std::vector<std::filesystem::path> environmentPaths(const char* name);

// The mesh file that `uri` refers to, for a URDF file at `urdfPath` (relative
// paths are taken against the current directory). Plain and file:// paths
// always resolve (lexically, with no existence check); a package:// URI gives
// nullopt when it is malformed or no candidate exists as a regular file.
std::optional<std::filesystem::path> resolveUrdfMeshPath(const std::string& uri,
                                                         const std::filesystem::path& urdfPath);

// What loadCollisionMesh makes of a mesh file without triangles: refuse it,
// or, for an OBJ listing vertices only, take their convex hull as the mesh
// (MJCF's meaning of such a mesh).
enum class FacelessMesh { REFUSE, CONVEX_HULL };

// A mesh file that is never read: its extension names no format the
// importers read, or the path does not open. Importers that keep a robot
// without such a mesh catch this; a file that opens and is damaged throws
// another std::runtime_error.
struct UnreadableMeshFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether `path`'s case-insensitive extension is one loadCollisionMesh reads
// (".stl", ".obj").
bool isReadableMeshExtension(const std::filesystem::path& path);

// Throws UnreadableMeshFile "Unsupported <format> <kind> extension: <path>"
// unless the extension is readable, and "<format> <kind> does not open:
// <path>: <why>" (Foundation::openFailureReason) unless the path opens as a
// regular file; `kind` is "collision mesh" or "visual mesh".
void requireReadableMeshFile(const std::filesystem::path& path, const std::string& format, const std::string& kind);

// What loadCollisionMesh reads of an OBJ's objects and groups: every one (a
// URDF mesh, as the OBJ importer reads a file), or the first that holds
// faces, as MuJoCo compiles an MJCF mesh (loadObjFirstObject).
enum class ObjObjects { ALL, FIRST };

// What loadCollisionMesh tells of the mesh it made, beyond the mesh.
struct CollisionMeshNotes {
  bool madeHull = false;  // the mesh is the hull of an OBJ of vertices only
  // Under ObjObjects::FIRST: the OBJ's objects and groups with faces after
  // the first, and, when its faces leave one unused, every vertex of the
  // file (file units, file order), whose hull is the mesh's convex hull in
  // MuJoCo (ObjFirstObject::vertices).
  size_t objectsLeftOut = 0;
  std::vector<glm::vec3> fileVertices;
};

// Loads an STL or OBJ mesh, chosen by the case-insensitive extension; shared
// by the URDF and MJCF importers, whose `format` ("URDF", "MJCF") opens the
// messages. A collision mesh takes no material: an OBJ's MTL libraries are
// not read. The OBJ reader's warnings go to `diagnostics` (one per file), or
// to standard output when it is null. Throws requireReadableMeshFile's
// UnreadableMeshFile for another extension or a path that does not open, and
// std::runtime_error for a file that does not read as its format (what the
// OBJ loader throws, an STL the STL reader reports) and for a mesh without
// triangles (under CONVEX_HULL: an OBJ whose vertices have no convex hull
// with volume). `notes`, when given, is filled (CollisionMeshNotes).
HX::Scene::MeshData loadCollisionMesh(const std::filesystem::path& path, const std::string& format = "URDF",
                                      FacelessMesh faceless = FacelessMesh::REFUSE,
                                      ImportDiagnostics* diagnostics = nullptr, ObjObjects objects = ObjObjects::ALL,
                                      CollisionMeshNotes* notes = nullptr);

// Throws std::runtime_error "URDF mesh has an invalid scale: <meshName>:
// '<x y z>' (expected three finite non-zero numbers)" unless every component
// is finite and non-zero (negative ones mirror).
void validateMeshScale(const Eigen::Vector3f& scale, const std::string& meshName);

// Throws "URDF mesh has an invalid scale: <meshName>: '<value>' (<why>)",
// `value` the scale as the file wrote it.
[[noreturn]] void throwInvalidMeshScale(const std::string& meshName, std::string_view value, std::string_view why);

}  // namespace HX::Asset::Detail
