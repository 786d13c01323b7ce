#pragma once
// MuJoCo's mesh model, and its binary mesh files (.msh).
//
// MuJoCo holds a mesh as per-vertex lists (positions, optionally normals and
// texture coordinates, one of each per vertex) and faces as triples of vertex
// indices into all three. MJCF gives such a mesh inline (<mesh vertex normal
// texcoord face>) or in a binary .msh file:
//
//   offset  content (little-endian)
//   0       four int32 counts: vertices nv, normals nn, texture coordinates
//           nt, faces nf
//   16      nv x 3 float32 positions, nn x 3 float32 normals, nt x 2 float32
//           texture coordinates, nf x 3 int32 vertex indices (from 0)
//
// A file is read only when its size is exactly 16 + 4 (3 nv + 3 nn + 2 nt +
// 3 nf) bytes. Positions are in the file's own units and axes, untouched.
// Nothing here keeps state; any thread may call it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/mesh_data.h"

namespace HX::Asset {

struct ImportDiagnostics;  // asset/articulation_desc.h

// One mesh in MuJoCo's model. The caller keeps it consistent: `normals` and
// `uvs` empty or one per vertex, `faces` a multiple of three entries, each
// below the vertex count.
struct VertexListMesh {
  std::vector<glm::vec3> vertices;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uvs;  // not flipped
  std::vector<uint32_t> faces;
};

// What is wrong with face indices (three per face) over `vertices`
// vertices: "face <k> (counting from 0) names vertex <v>; the mesh has <n>
// vertices (0 to <n - 1>)" for the first index that names none; nullopt when
// all do.
std::optional<std::string> faceIndexFault(std::span<const int> faces, size_t vertices);

// The mesh as every imported mesh is returned: one vertex per face corner
// with its vertex's position, normal (normalised) and texture coordinate,
// then finished (missing normals filled from the faces, so that a mesh
// without normals is shaded flat as OBJ and STL meshes are; welded;
// tangents). A mesh without faces comes back as its positions alone (no
// normals, uvs or indices): a mesh given by its vertices only, which MJCF
// takes as their convex hull. Throws only std::bad_alloc.
HX::Scene::MeshData finishVertexListMesh(const VertexListMesh& mesh);

// Reads a .msh file and returns finishVertexListMesh of its lists. Refuses,
// as MuJoCo 4.0.1 refuses, with std::runtime_error "MSH file '<path>' ..."
// naming the value: a path that is not an existing regular file, an empty
// file, one shorter than the 16-byte header, a negative count, fewer than 4
// vertices, a normal or texture coordinate count that is neither 0 nor the
// vertex count, more than 178956969 vertices or faces (MuJoCo's bound), a
// size that is not exactly what the counts take (checked before anything
// else is read or allocated), a face index that names no vertex, and a
// position that is not finite. MuJoCo reads a file whose normals or texture
// coordinates are not finite: so does this, dropping them (normals are then
// computed from the faces, texture coordinates are zero) with a warning in
// `diagnostics` ("MSH file '<path>': ..."), or on standard error when it is
// null.
HX::Scene::MeshData loadMsh(const std::string& path, ImportDiagnostics* diagnostics = nullptr);

}  // namespace HX::Asset
