#pragma once
// CPU-side mesh payloads shared by the primitive builders, the importers, the
// scene, the renderer and physics. Plain value records: no virtuals, no hidden
// state. Usually held through std::shared_ptr so that a prim, a renderer
// registration and Python can share one payload.
//
// Invariants every producer keeps: normals, uvs and tangents are each either
// empty or exactly as long as positions; indices is a whole triangle list
// (length a multiple of 3), counter-clockwise front faces, every index below
// the vertex count.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace HX::Scene {

struct MeshData {
  std::vector<glm::vec3> positions;  // mesh-local space
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uvs;
  std::vector<glm::vec4> tangents;  // xyz tangent, w = bitangent sign (+1/-1)
  std::vector<uint32_t> indices;    // triangle list

  // Completes missing normals (face normals, last triangle wins on shared
  // vertices; degenerate triangles give zero normals) and missing texture
  // coordinates (zeros). Non-empty arrays are never touched.
  void fillMissingAttributes();
};

struct SkinnedMeshData {
  MeshData mesh;                            // bind-pose mesh
  std::vector<glm::ivec4> boneIndices;      // per vertex; negative = unused slot
  std::vector<glm::vec4> boneWeights;       // per vertex, same order
  std::vector<int32_t> boneNodeIndices;     // per palette slot: skeleton joint index
  std::vector<glm::mat4> inverseBindMatrices;  // per palette slot

  // True when the mesh has vertices and both per-vertex bone arrays match the
  // vertex count. The palette arrays are not examined.
  bool hasValidVertexSkinning() const;
};

}  // namespace HX::Scene
