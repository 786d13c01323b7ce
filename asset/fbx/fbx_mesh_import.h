#pragma once
// FBX static meshes and materials: the records FBXLoader::loadMeshes returns
// and the pieces the skinned-mesh import shares (material reader,
// triangulation, welding, completion).
//
// Units and frames: positions are the geometry's control points in the
// mesh's own coordinates times `scale`; no node transform and no axis
// conversion. Normals, tangents and uvs are copied as stored; missing ones
// are completed (face normals, zero uvs, generated tangents).
//
// Throws std::runtime_error: the file messages of loadSceneOrThrow, "FBX mesh
// '<name>' has an out-of-range index: <array> index <i> at corner <c>,
// outside [0, <count>)" (a control-point, attribute or material index outside
// its array, or a material index above 65535; see GeometryData::badIndex),
// "FBX mesh '<name>' has malformed geometry: <reason>" for an
// array that cannot be decoded, and "FBX mesh '<name>' has a non-finite
// value in <Vertices|Normals|Tangents|UV>: <value> at element <i>".

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>

#include "asset/fbx/fbx_geometry.h"
#include "scene/mesh_data.h"

namespace HX::Asset {

struct FBXMaterialInfo {
  std::string name;
  std::array<float, 4> diffuse_color{1, 1, 1, 1};  // DiffuseColor x DiffuseFactor, alpha 1
  std::string diffuse_texture_path;
  std::string normal_texture_path;
  bool has_diffuse_texture = false;
  bool has_embedded_diffuse_texture = false;
  bool has_normal_texture = false;
  bool has_embedded_normal_texture = false;
};

struct FBXMeshMetadata {
  std::string name;
  int32_t vertex_count = 0;
  int32_t index_count = 0;
  int32_t material_count = 0;           // material slots, null ones included
  int32_t primary_material_index = -1;  // into `materials`
  bool has_normals = false;             // the file's normal layer
  bool has_uvs = false;                 // the file's uv set 0
  bool has_skin = false;
  std::vector<std::string> skin_cluster_names;
  std::vector<FBXMaterialInfo> materials;
};

struct FBXStaticMeshInfo {
  FBXMeshMetadata metadata;
  HX::Scene::MeshData mesh_data;
};

namespace FbxMeshImport {

// The (material, texture path) pairs one import has reported missing, so
// that a texture many meshes share is reported once per file.
using MissingTextureReports = std::unordered_set<std::string>;

// The materials of `mesh`'s non-null slots; textures are searched around
// `fbxPath`. A texture that a material names and that exists nowhere (nor
// is embedded) prints "FBX warning: material '<name>' of '<fbxPath>' names
// <role> texture '<path>', which exists nowhere ..." to standard error,
// once per material and path in `reported`.
std::vector<FBXMaterialInfo> materialInfosForMesh(const std::string& fbxPath, const Fbx::Document& document,
                                                  const Fbx::Object& mesh, MissingTextureReports& reported);

// Reads the geometry of `mesh`, failing with the out-of-range message
// (naming `meshName`) when an index lies outside its array and with the
// non-finite message for a number that is not a finite float.
Fbx::GeometryData readCheckedGeometry(const Fbx::Document& document, const Fbx::Object& mesh,
                                      const std::string& meshName);

// Fan-triangulates the polygons of partitions [first, last] (any corner
// count; fewer than three corners: skipped) and welds their corners by
// position, normal, tangent, uv and control point. Appends each new vertex's
// control point to `vertexControlPoints` when it is non-null.
void triangulateAndWeld(const Fbx::GeometryData& geometry, size_t first, size_t last, float scale,
                        HX::Scene::MeshData& out, std::vector<int32_t>* vertexControlPoints);

// Moves a completed mesh by the affine map `a` (bottom row ignored):
// positions by `a`, normals by its inverse transpose (renormalised, (0, 1, 0)
// when degenerate), tangents (one per vertex) by its linear part and then
// made perpendicular to the moved normals, handedness kept. A singular or
// non-finite `a` leaves the mesh as it is and returns false.
bool transformMesh(HX::Scene::MeshData& mesh, glm::mat4 a);

// Fills missing normals and uvs, then orthonormalises file tangents or
// generates them.
void completeMesh(HX::Scene::MeshData& mesh, bool fileTangents);

}  // namespace FbxMeshImport
}  // namespace HX::Asset
