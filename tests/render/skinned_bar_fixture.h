#pragma once
// A small skinned fixture of the render tests: a square bar along X from
// -1.2 to 1.2 (side 0.24) in ten segments; bone 0 holds its left end, bone 1
// its right end, the weights blending linearly over x in [-0.6, 0.6]. Both
// inverse bind matrices are identity, so bone matrices act in model space:
// turning bone 1 by 45 degrees about +Z lifts the right end to about
// (0.85, 0.85, 0).

#include <algorithm>
#include <cstdint>

#include <glm/gtc/matrix_transform.hpp>

#include "scene/mesh_data.h"

namespace HX::Test {

inline Scene::SkinnedMeshData skinnedBar() {
  Scene::SkinnedMeshData bar;
  const int rings = 11;
  const glm::vec2 corners[4] = {{-0.12f, -0.12f}, {0.12f, -0.12f}, {0.12f, 0.12f}, {-0.12f, 0.12f}};
  for (int r = 0; r < rings; ++r) {
    const float x = -1.2f + 2.4f * float(r) / float(rings - 1);
    const float w = std::clamp((x + 0.6f) / 1.2f, 0.0f, 1.0f);
    for (const glm::vec2& c : corners) {
      bar.mesh.positions.push_back({x, c.x, c.y});
      bar.mesh.normals.push_back(glm::normalize(glm::vec3(0.0f, c.x, c.y)));
      bar.boneIndices.push_back({0, 1, -1, -1});
      bar.boneWeights.push_back({1.0f - w, w, 0.0f, 0.0f});
    }
  }
  for (uint32_t r = 0; r + 1 < rings; ++r) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t a = r * 4 + k, b = r * 4 + (k + 1) % 4, c = a + 4, d = b + 4;
      bar.mesh.indices.insert(bar.mesh.indices.end(), {a, b, d, a, d, c});
    }
  }
  bar.boneNodeIndices = {0, 1};
  bar.inverseBindMatrices = {glm::mat4(1.0f), glm::mat4(1.0f)};
  return bar;
}

// The bone matrices of the bent pose: bone 1 turned 45 degrees about +Z.
inline std::vector<glm::mat4> bentBarBones() {
  return {glm::mat4(1.0f), glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), glm::vec3(0, 0, 1))};
}

}  // namespace HX::Test
