#pragma once
// Linear blend skinning: the per-bone matrix palette of a skinned mesh and a
// CPU deformation of its bind-pose vertices.
//
// Matrices are 4x4 single precision, column-major, acting on column vectors.
// Palette slot i = globalMatrices[boneNodeIndices[i]] * inverseBindMatrices[i];
// a slot whose node index is missing, negative or beyond the global matrices
// stays the identity. The palette functions exist for Eigen and for GLM
// matrices with the same behaviour.
//
// All functions are pure; the inputs are caller-owned and only read.

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <glm/mat4x4.hpp>

namespace HX::Animation {

// Non-owning views of the skinning inputs; every pointer must be non-null.
struct CPUSkinningInput {
  const std::vector<Eigen::Vector3f>* bindPositions = nullptr;   // per vertex, bind space
  const std::vector<Eigen::Vector3f>* bindNormals = nullptr;     // per vertex, bind space
  const std::vector<Eigen::Vector4i>* boneIndices = nullptr;     // per vertex: palette slot per influence, <0 unused
  const std::vector<Eigen::Vector4f>* boneWeights = nullptr;     // per vertex: weight per influence
  const std::vector<int32_t>* boneNodeIndices = nullptr;         // per slot: driving joint, <0 none
  const std::vector<Eigen::Matrix4f>* inverseBindMatrices = nullptr;  // per slot
  const std::vector<Eigen::Matrix4f>* globalMatrices = nullptr;       // per skeleton joint, current pose
};

// The same inputs as flat caller-owned arrays, for callers that hold them so
// (the Python bindings): 3 floats per position and normal, 4 slots and 4
// weights per vertex, 16 floats per matrix, stored column-major or, with
// `rowMajor`, row-major (NumPy's [N, 4, 4]). Pointers may be null only where
// their count is 0.
struct SkinningArrays {
  const float* bindPositions = nullptr;  // vertexCount x 3
  const float* bindNormals = nullptr;    // normalCount x 3
  const int32_t* boneIndices = nullptr;  // indexCount x 4
  const float* boneWeights = nullptr;    // weightCount x 4
  size_t vertexCount = 0, normalCount = 0, indexCount = 0, weightCount = 0;
  const int32_t* boneNodeIndices = nullptr;  // boneNodeCount
  size_t boneNodeCount = 0;
  const float* inverseBindMatrices = nullptr;  // slotCount x 16
  size_t slotCount = 0;
  const float* globalMatrices = nullptr;  // globalCount x 16
  size_t globalCount = 0;
  bool rowMajor = false;
};

struct CPUSkinningResult {
  std::vector<Eigen::Vector3f> positions;
  std::vector<Eigen::Vector3f> normals;  // unit length, or zero for a vertex without usable influence
};

namespace Skinning {

// Palette into `out`, resized to the number of inverse bind matrices; reuses
// the caller's storage.
void computeSkinningMatricesInto(const std::vector<int>& boneNodeIndices,
                                 const std::vector<Eigen::Matrix4f>& inverseBindMatrices,
                                 const std::vector<Eigen::Matrix4f>& globalMatrices,
                                 std::vector<Eigen::Matrix4f>& out);
void computeSkinningMatricesInto(const std::vector<int>& boneNodeIndices,
                                 const std::vector<glm::mat4>& inverseBindMatrices,
                                 const std::vector<glm::mat4>& globalMatrices, std::vector<glm::mat4>& out);
std::vector<Eigen::Matrix4f> computeSkinningMatrices(const std::vector<int>& boneNodeIndices,
                                                     const std::vector<Eigen::Matrix4f>& inverseBindMatrices,
                                                     const std::vector<Eigen::Matrix4f>& globalMatrices);
std::vector<glm::mat4> computeSkinningMatrices(const std::vector<int>& boneNodeIndices,
                                               const std::vector<glm::mat4>& inverseBindMatrices,
                                               const std::vector<glm::mat4>& globalMatrices);

// Deforms the bind vertices: position = sum of w * S * (p, 1), normal = sum of
// w * upper-left 3x3 of S * n, then renormalised (left as is when its length
// is at most 1e-8). Weights are used as given (not renormalised). Influences
// with a negative slot, a weight <= 1e-6, a slot beyond the palette or a slot
// without a valid node are skipped. Throws std::runtime_error
// "Skinning::cpuSkin requires <input>" for a null input and
// "Skinning::cpuSkin <input> size mismatch" when a per-vertex list's length
// differs from the number of bind positions.
CPUSkinningResult cpuSkin(const CPUSkinningInput& input);

// The palette of flat arrays into `out` (slotCount x 16 floats, in the
// inputs' layout). `out` must not overlap the inputs.
void computeSkinningMatricesInto(const SkinningArrays& input, float* out);

// cpuSkin over flat arrays into `positions` and `normals` (vertexCount x 3
// floats each), with the same rules and messages.
void cpuSkinInto(const SkinningArrays& input, float* positions, float* normals);

}  // namespace Skinning

}  // namespace HX::Animation
