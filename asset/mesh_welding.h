#pragma once
// Exact welding of indexed meshes, and the finishing step shared by the OBJ,
// STL and USD mesh importers.
//
// The importers emit one vertex per face corner; welding merges vertices whose
// attributes are bit-for-bit identical (no tolerance, no smoothing), so the
// same position with two facet normals stays two vertices and flat shading is
// kept. Bits, not values, are compared: 0.0 and -0.0 differ, equal NaNs weld.

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/mesh_data.h"

namespace HX::Asset {

// Returns a welded copy of `mesh`; the input is not modified.
//
// The result's index list has the input's length and triangle order; its
// vertices appear in the order of their first use, so unreferenced input
// vertices are dropped. Tangents take part in the key and are carried over
// only when there is exactly one per vertex; otherwise the result has none.
// The input comes back unchanged (copied) when it has no vertices or no
// indices, when normals or uvs are not one per vertex, or when any index is
// not below the vertex count. Throws only std::bad_alloc.
HX::Scene::MeshData deduplicateMeshData(const HX::Scene::MeshData& mesh);

// Completes, welds and tangents one corner-per-vertex mesh, the way every
// OBJ, STL and USD mesh is returned: missing normals and uvs filled in
// (MeshData::fillMissingAttributes), deduplicateMeshData, then
// HX::Geometry::computeTangents. Throws only std::bad_alloc.
HX::Scene::MeshData finishImportedMesh(HX::Scene::MeshData mesh);

// finishImportedMesh of a corner-per-vertex mesh whose corners index separate
// position, normal and texture coordinate lists (as OBJ faces do), without
// building that mesh: the corners are welded as they are added, by classes of
// bit-identical list items, so the result is bit for bit the same. Several
// meshes over the same lists are built one after another.
class IndexedCornerWelder {
 public:
  // Flat lists: x, y, z per position and normal, u, v per texture coordinate.
  // A corner without normal or texture coordinate takes `absentNormal` or
  // `absentUv`. The lists must outlive the welder and stay unchanged.
  IndexedCornerWelder(const std::vector<float>& positions, const std::vector<float>& normals,
                      const std::vector<float>& uvs, glm::vec3 absentNormal, glm::vec2 absentUv);

  // Room for `corners` more corners of the mesh being built.
  void reserve(size_t corners);
  // Appends a corner: `position` within the list, `normal` and `uv` within
  // theirs or negative for none.
  void add(int position, int normal, int uv) {
    const uint32_t p = positionClass_[static_cast<size_t>(position)];
    const uint64_t rest = (uint64_t{normalClass_[normal < 0 ? absentNormal_ : static_cast<size_t>(normal)]} << 32) |
                          uvClass_[uv < 0 ? absentUv_ : static_cast<size_t>(uv)];
    for (uint32_t v = head_[p]; v != kNone; v = next_[v]) {
      if (rest_[v] == rest) {
        mesh_.indices.push_back(v);
        return;
      }
    }
    addVertex(position, normal, uv, p, rest);
  }
  // The finished mesh of the corners added since the last call (welded,
  // tangents generated), and a fresh start for the next.
  HX::Scene::MeshData finish();

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  void addVertex(int position, int normal, int uv, uint32_t positionClass, uint64_t rest);

  const std::vector<float>& positions_;
  const std::vector<float>& normals_;
  const std::vector<float>& uvs_;
  glm::vec3 absentNormalValue_;
  glm::vec2 absentUvValue_;
  size_t absentNormal_, absentUv_;  // the list index standing for "none"
  // Per list item (and the "none" item): the first item of the same bits.
  std::vector<uint32_t> positionClass_, normalClass_, uvClass_;
  std::vector<uint32_t> head_;           // per position class: the latest vertex of it, or kNone
  std::vector<uint32_t> next_;           // per vertex: the previous vertex of its position class
  std::vector<uint64_t> rest_;           // per vertex: normal class << 32 | uv class
  std::vector<uint32_t> vertexClass_;    // per vertex: its position class
  HX::Scene::MeshData mesh_;
};

}  // namespace HX::Asset
