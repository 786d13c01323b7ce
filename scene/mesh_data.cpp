#include "scene/mesh_data.h"

#include <glm/geometric.hpp>

#include "scene/face_normal.h"

namespace HX::Scene {

void MeshData::fillMissingAttributes() {
  const size_t n = positions.size();
  if (n == 0) return;
  if (normals.empty() && !indices.empty()) {
    normals.assign(n, glm::vec3(0.0f));
    for (size_t k = 0; k + 2 < indices.size(); k += 3) {
      const uint32_t a = indices[k], b = indices[k + 1], c = indices[k + 2];
      // An out-of-range index breaks the record's invariant; skip the
      // triangle rather than read past the array.
      if (a >= n || b >= n || c >= n) continue;
      const glm::vec3 nrm = unitFaceNormal(positions[a], positions[b], positions[c]);
      normals[a] = nrm;
      normals[b] = nrm;
      normals[c] = nrm;
    }
  }
  if (uvs.empty()) uvs.assign(n, glm::vec2(0.0f));
}

bool SkinnedMeshData::hasValidVertexSkinning() const {
  const size_t n = mesh.positions.size();
  return n > 0 && boneIndices.size() == n && boneWeights.size() == n;
}

}  // namespace HX::Scene
