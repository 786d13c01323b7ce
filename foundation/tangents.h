#pragma once
// Per-vertex tangent frames for normal mapping. Every tangent is a vec4: a
// unit vector perpendicular to the vertex normal in xyz and the handedness,
// exactly +1 or -1, in w; the bitangent is w * cross(normal, tangent.xyz).
// All functions change the mesh in place, report nothing and never throw; a
// mesh that cannot be processed ends with an empty `tangents` array.

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/tangent_space_generator.h"
#include "scene/mesh_data.h"

namespace HX::Geometry {

// Runs the tangent-space generator over the mesh's triangles and
// orthonormalises the result. Falls back to computeFallbackTangents when the
// mesh lacks one normal and one texture coordinate per vertex, its index list
// is not a whole, in-range triangle list, or the generator fails.
void computeTangents(Scene::MeshData& mesh);

// computeTangents for a welded mesh: its vertices pairwise bit-distinct and
// numbered in order of first use by `indices`, as welding leaves them. Same
// result, but the generator is handed the mesh's own vertex sharing instead of
// welding every corner again. Any other mesh gives undefined tangents (never
// undefined behaviour).
void computeTangentsOfWeldedMesh(Scene::MeshData& mesh);

// computeTangents for a mesh whose vertices are pairwise distinct by value
// (no two equal in position, normal and texture coordinate, -0 counting as
// +0) and hold no NaN, as a height-field grid's do. Same result, but the
// generator's weld is the mesh's own indexing and its sums are streamed over
// the triangles: besides the tangents themselves, working memory is one byte
// per vertex, and one vec4 per vertex more only when the texture mapping is
// mirrored in some triangles and not in others. Any other mesh gives
// undefined tangents (never undefined behaviour).
void computeTangentsOfDistinctVertices(Scene::MeshData& mesh);

// Tangents from per-triangle texture-coordinate derivatives, summed per
// vertex. Triangles with an out-of-range index or without texture-space area
// are skipped; when no triangle is usable `tangents` stays empty.
void computeFallbackTangents(Scene::MeshData& mesh);

// Gram-Schmidt of existing tangents against the normals, w forced to +1
// (w >= 0, including -0) or -1. Does nothing unless there is exactly one
// tangent per position; completes missing normals and texture coordinates
// first (MeshData::fillMissingAttributes).
void orthonormalizeTangents(Scene::MeshData& mesh);

namespace Detail {

// What orthonormalizeTangents makes of `tangent` at a vertex with `normal`:
// xyz perpendicular to the unit normal ((0, 1, 0) for a normal not longer
// than 1e-8) and normalised, or some unit vector perpendicular to it when
// too little is left; w -1 when negative, else +1.
glm::vec4 orthonormalTangent(const glm::vec4& tangent, const glm::vec3& normal);

// Some unit vector perpendicular to `normal`; (0, 0, 1) for a zero normal.
glm::vec3 fallbackTangentForNormal(const glm::vec3& normal);

// User data of a TangentSpaceContext for the callbacks below. The mesh's
// `tangents` must already hold one entry per position: mikkSetTSpaceBasic
// writes (tangent, sign) to the vertex of the corner, a vertex shared by
// several corners keeping the value written last. Out-of-range faces or
// indices read zeros and are not written.
struct MikkUserData {
  Scene::MeshData* mesh;
};

int mikkGetNumFaces(const TangentSpaceContext* context);
int mikkGetNumVerticesOfFace(const TangentSpaceContext* context, int face);
void mikkGetPosition(const TangentSpaceContext* context, float positionOut[3], int face, int vertex);
void mikkGetNormal(const TangentSpaceContext* context, float normalOut[3], int face, int vertex);
void mikkGetTexCoord(const TangentSpaceContext* context, float texCoordOut[2], int face, int vertex);
void mikkSetTSpaceBasic(const TangentSpaceContext* context, const float tangent[3], float sign, int face,
                        int vertex);

// The six callbacks above as one table, for TangentSpaceContext::callbacks.
const TangentSpaceCallbacks& meshTangentSpaceCallbacks();

}  // namespace Detail
}  // namespace HX::Geometry
