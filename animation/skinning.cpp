#include "animation/skinning.h"

#include <stdexcept>
#include <string>

namespace HX::Animation::Skinning {

namespace {

template <typename Matrix>
Matrix identityOf();
template <>
Eigen::Matrix4f identityOf<Eigen::Matrix4f>() {
  return Eigen::Matrix4f::Identity();
}
template <>
glm::mat4 identityOf<glm::mat4>() {
  return glm::mat4(1.0f);
}

// Node index of palette slot i, or -1 when the slot has no valid node.
int slotNode(const std::vector<int>& boneNodeIndices, size_t slot, size_t paletteSize, size_t globalCount) {
  if (slot >= paletteSize || slot >= boneNodeIndices.size()) return -1;
  const int n = boneNodeIndices[slot];
  return n >= 0 && static_cast<size_t>(n) < globalCount ? n : -1;
}

template <typename Matrix>
void paletteInto(const std::vector<int>& boneNodeIndices, const std::vector<Matrix>& inverseBindMatrices,
                 const std::vector<Matrix>& globalMatrices, std::vector<Matrix>& out) {
  const size_t slots = inverseBindMatrices.size();
  out.assign(slots, identityOf<Matrix>());
  for (size_t i = 0; i < slots; ++i) {
    const int n = slotNode(boneNodeIndices, i, slots, globalMatrices.size());
    if (n >= 0) out[i] = globalMatrices[static_cast<size_t>(n)] * inverseBindMatrices[i];
  }
}

template <typename T>
const T& require(const T* input, const char* what) {
  if (input == nullptr) throw std::runtime_error(std::string("Skinning::cpuSkin requires ") + what);
  return *input;
}

}  // namespace

void computeSkinningMatricesInto(const std::vector<int>& boneNodeIndices,
                                 const std::vector<Eigen::Matrix4f>& inverseBindMatrices,
                                 const std::vector<Eigen::Matrix4f>& globalMatrices,
                                 std::vector<Eigen::Matrix4f>& out) {
  paletteInto(boneNodeIndices, inverseBindMatrices, globalMatrices, out);
}

void computeSkinningMatricesInto(const std::vector<int>& boneNodeIndices,
                                 const std::vector<glm::mat4>& inverseBindMatrices,
                                 const std::vector<glm::mat4>& globalMatrices, std::vector<glm::mat4>& out) {
  paletteInto(boneNodeIndices, inverseBindMatrices, globalMatrices, out);
}

std::vector<Eigen::Matrix4f> computeSkinningMatrices(const std::vector<int>& boneNodeIndices,
                                                     const std::vector<Eigen::Matrix4f>& inverseBindMatrices,
                                                     const std::vector<Eigen::Matrix4f>& globalMatrices) {
  std::vector<Eigen::Matrix4f> out;
  paletteInto(boneNodeIndices, inverseBindMatrices, globalMatrices, out);
  return out;
}

std::vector<glm::mat4> computeSkinningMatrices(const std::vector<int>& boneNodeIndices,
                                               const std::vector<glm::mat4>& inverseBindMatrices,
                                               const std::vector<glm::mat4>& globalMatrices) {
  std::vector<glm::mat4> out;
  paletteInto(boneNodeIndices, inverseBindMatrices, globalMatrices, out);
  return out;
}

CPUSkinningResult cpuSkin(const CPUSkinningInput& input) {
  const auto& positions = require(input.bindPositions, "bind positions");
  const auto& normals = require(input.bindNormals, "bind normals");
  const auto& indices = require(input.boneIndices, "bone indices");
  const auto& weights = require(input.boneWeights, "bone weights");
  const auto& nodes = require(input.boneNodeIndices, "bone node indices");
  const auto& inverseBinds = require(input.inverseBindMatrices, "inverse bind matrices");
  const auto& globals = require(input.globalMatrices, "current global matrices");
  const size_t vertexCount = positions.size();
  if (normals.size() != vertexCount) throw std::runtime_error("Skinning::cpuSkin bind normals size mismatch");
  if (indices.size() != vertexCount) throw std::runtime_error("Skinning::cpuSkin bone indices size mismatch");
  if (weights.size() != vertexCount) throw std::runtime_error("Skinning::cpuSkin bone weights size mismatch");

  // One product per slot instead of one per influence, keeping the three
  // rows that act on points; a slot without a valid node is marked and its
  // influences skipped.
  using Affine34 = Eigen::Matrix<float, 3, 4>;
  const size_t slots = inverseBinds.size();
  std::vector<Affine34> palette(slots);
  std::vector<char> usable(slots, 0);
  for (size_t s = 0; s < slots; ++s) {
    const int n = slotNode(nodes, s, slots, globals.size());
    if (n < 0) continue;
    palette[s] = (globals[static_cast<size_t>(n)] * inverseBinds[s]).topRows<3>();
    usable[s] = 1;
  }

  CPUSkinningResult result;
  result.positions.resize(vertexCount);
  result.normals.resize(vertexCount);
  for (size_t v = 0; v < vertexCount; ++v) {
    // Blending the matrices first equals blending the transformed vertices
    // (the map is linear in the matrix) at a third of the work.
    Affine34 blended = Affine34::Zero();
    for (int k = 0; k < 4; ++k) {
      const int s = indices[v][k];
      const float w = weights[v][k];
      if (s < 0 || w <= 1e-6f || static_cast<size_t>(s) >= slots || !usable[static_cast<size_t>(s)]) continue;
      blended += w * palette[static_cast<size_t>(s)];
    }
    result.positions[v] = blended.leftCols<3>() * positions[v] + blended.col(3);
    Eigen::Vector3f n = blended.leftCols<3>() * normals[v];
    const float length = n.norm();
    if (length > 1e-8f) n /= length;
    result.normals[v] = n;
  }
  return result;
}

}  // namespace HX::Animation::Skinning
