/*
 * Builds the matrix palette of a skinned mesh and uses it to move bind-pose vertices on the CPU.
 * The vector-based palette functions share one template for both matrix libraries, while the
 * flat-array versions work on raw floats in either storage order. cpuSkin checks its pointers,
 * describes its vectors as flat arrays and hands them to cpuSkinInto, which does the deformation.
 * The palette functions write the identity for a slot without a valid node, whereas cpuSkinInto
 * leaves such a slot out of the blend. No state is kept between calls.
 */
#include "animation/skinning.h"

#include <stdexcept>
#include <string>

namespace HX::Animation::Skinning {

namespace {

// Gives paletteInto one spelling for both libraries' identity. The general template has no body,
// so a further matrix type needs its own specialisation before it can be used.
template <typename Matrix>
Matrix identityOf();
template <>
Eigen::Matrix4f identityOf<Eigen::Matrix4f>() {
  return Eigen::Matrix4f::Identity();
}
template <>
glm::mat4 identityOf<glm::mat4>() {
  // GLM's one-scalar constructor fills the diagonal, so 1.0f yields the identity.
  return glm::mat4(1.0f);
}

// Node index of palette slot i, or -1 when the slot has no valid node.
int slotNode(const std::vector<int>& boneNodeIndices, size_t slot, size_t paletteSize, size_t globalCount) {
  if (slot >= paletteSize || slot >= boneNodeIndices.size()) return -1;
  const int n = boneNodeIndices[slot];
  // The sign is tested before the cast because size_t cannot hold a negative index.
  return n >= 0 && static_cast<size_t>(n) < globalCount ? n : -1;
}

// The algorithm behind the four vector-based functions. It needs only operator* and identityOf
// from Matrix. `out` is overwritten before the inputs are read, so it must not be one of the input
// vectors.
template <typename Matrix>
void paletteInto(const std::vector<int>& boneNodeIndices, const std::vector<Matrix>& inverseBindMatrices,
                 const std::vector<Matrix>& globalMatrices, std::vector<Matrix>& out) {
  const size_t slots = inverseBindMatrices.size();
  // Every slot starts as the identity, so the loop writes only slots with a valid node. With three
  // inverse binds and node indices {2, -1}, slot 0 uses global matrix 2 (if there is one), while
  // slot 1 (negative) and slot 2 (no entry) stay the identity.
  out.assign(slots, identityOf<Matrix>());
  for (size_t i = 0; i < slots; ++i) {
    const int n = slotNode(boneNodeIndices, i, slots, globalMatrices.size());
    if (n >= 0) out[i] = globalMatrices[static_cast<size_t>(n)] * inverseBindMatrices[i];
  }
}

template <typename T>
const T& require(const T* input, const char* what) {
  // Turns a null view into an exception that names the missing input, so cpuSkin can work with
  // references from there on.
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

namespace {

// Copies 16 floats into a column-major matrix whichever way they were stored, so the code that
// multiplies the results need not know the layout.
Eigen::Matrix4f loadMatrix(const float* m, bool rowMajor) {
  if (rowMajor) return Eigen::Map<const Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(m);
  return Eigen::Map<const Eigen::Matrix4f>(m);
}

// Node index of slot s of flat arrays, or -1 when it has no valid node.
int flatSlotNode(const SkinningArrays& in, size_t s) {
  if (s >= in.boneNodeCount) return -1;
  const int n = in.boneNodeIndices[s];
  return n >= 0 && static_cast<size_t>(n) < in.globalCount ? n : -1;
}

}  // namespace

void computeSkinningMatricesInto(const SkinningArrays& in, float* out) {
  using Map = Eigen::Map<const Eigen::Matrix4f>;
  for (size_t s = 0; s < in.slotCount; ++s) {
    const int n = flatSlotNode(in, s);
    // Maps the caller's memory in place: slot 2, for example, covers floats 32 to 47 of `out`.
    Eigen::Map<Eigen::Matrix4f> slot(out + 16 * s);
    if (n < 0) {
      slot.setIdentity();
      continue;
    }
    const Map global(in.globalMatrices + 16 * static_cast<size_t>(n));
    const Map inverseBind(in.inverseBindMatrices + 16 * s);
    // Row-major memory read column-major is the transpose, and
    // (G * B)^T = B^T * G^T: the row-major product needs no transposes.
    if (in.rowMajor) {
      slot = inverseBind * global;
    } else {
      slot = global * inverseBind;
    }
  }
}

void cpuSkinInto(const SkinningArrays& in, float* positionsOut, float* normalsOut) {
  const size_t vertexCount = in.vertexCount;
  // All three per-vertex lists are checked before the loops, because these index them by the
  // vertex number alone. A mismatch therefore throws with the outputs untouched.
  if (in.normalCount != vertexCount) throw std::runtime_error("Skinning::cpuSkin bind normals size mismatch");
  if (in.indexCount != vertexCount) throw std::runtime_error("Skinning::cpuSkin bone indices size mismatch");
  if (in.weightCount != vertexCount) throw std::runtime_error("Skinning::cpuSkin bone weights size mismatch");

  // One product per slot instead of one per influence, keeping the three
  // rows that act on points; a slot without a valid node is marked and its
  // influences skipped.
  using Affine34 = Eigen::Matrix<float, 3, 4>;
  const size_t slots = in.slotCount;
  std::vector<Affine34> palette(slots);
  // Eigen leaves a default-constructed fixed-size matrix without values, so a palette entry may be
  // read only when its flag here is set.
  std::vector<char> usable(slots, 0);
  for (size_t s = 0; s < slots; ++s) {
    const int n = flatSlotNode(in, s);
    if (n < 0) continue;
    palette[s] = (loadMatrix(in.globalMatrices + 16 * static_cast<size_t>(n), in.rowMajor) *
                  loadMatrix(in.inverseBindMatrices + 16 * s, in.rowMajor))
                     .topRows<3>();
    usable[s] = 1;
  }

  for (size_t v = 0; v < vertexCount; ++v) {
    // Blending the matrices first equals blending the transformed vertices
    // (the map is linear in the matrix) at a third of the work.
    Affine34 blended = Affine34::Zero();
    // Four influences per vertex: those of vertex 3 start at element 12 of both arrays.
    const int32_t* slot = in.boneIndices + 4 * v;
    const float* weight = in.boneWeights + 4 * v;
    for (int k = 0; k < 4; ++k) {
      const int s = slot[k];
      const float w = weight[k];
      // The order matters: the sign comes before the cast, and the range before the lookup in
      // `usable`.
      if (s < 0 || w <= 1e-6f || static_cast<size_t>(s) >= slots || !usable[static_cast<size_t>(s)]) continue;
      // Weights that sum to less than 1 shrink the result towards the origin. With identity
      // palette entries and weights 0.6 and 0.2, the point (1, 0, 0) ends at (0.8, 0, 0). With no
      // usable influence the blend stays zero and the vertex lands on the origin.
      blended += w * palette[static_cast<size_t>(s)];
    }
    const Eigen::Map<const Eigen::Vector3f> p(in.bindPositions + 3 * v), normal(in.bindNormals + 3 * v);
    // Adding column 3 applies the translation to the point. The normal below is a direction and
    // takes only the 3x3 part.
    Eigen::Map<Eigen::Vector3f>(positionsOut + 3 * v) = blended.leftCols<3>() * p + blended.col(3);
    Eigen::Vector3f n = blended.leftCols<3>() * normal;
    const float length = n.norm();
    // The threshold avoids dividing by zero or by a length that is nearly zero.
    if (length > 1e-8f) n /= length;
    Eigen::Map<Eigen::Vector3f>(normalsOut + 3 * v) = n;
  }
}

CPUSkinningResult cpuSkin(const CPUSkinningInput& input) {
  // The inputs are checked in this order, so when several are null the message names the first of
  // them.
  const auto& positions = require(input.bindPositions, "bind positions");
  const auto& normals = require(input.bindNormals, "bind normals");
  const auto& indices = require(input.boneIndices, "bone indices");
  const auto& weights = require(input.boneWeights, "bone weights");
  const auto& nodes = require(input.boneNodeIndices, "bone node indices");
  const auto& inverseBinds = require(input.inverseBindMatrices, "inverse bind matrices");
  const auto& globals = require(input.globalMatrices, "current global matrices");
  // Eigen's fixed-size vectors and matrices are their scalars packed, so the
  // lists are flat arrays already.
  static_assert(sizeof(Eigen::Vector3f) == 3 * sizeof(float) && sizeof(Eigen::Vector4i) == 4 * sizeof(int32_t) &&
                sizeof(Eigen::Vector4f) == 4 * sizeof(float) && sizeof(Eigen::Matrix4f) == 16 * sizeof(float));
  SkinningArrays flat;
  // front() on an empty vector is undefined, hence the null pointers for empty lists. data() is
  // allowed on an empty vector, so the node indices need no such test.
  flat.bindPositions = positions.empty() ? nullptr : positions.front().data();
  flat.bindNormals = normals.empty() ? nullptr : normals.front().data();
  flat.boneIndices = indices.empty() ? nullptr : indices.front().data();
  flat.boneWeights = weights.empty() ? nullptr : weights.front().data();
  flat.vertexCount = positions.size();
  flat.normalCount = normals.size();
  flat.indexCount = indices.size();
  flat.weightCount = weights.size();
  flat.boneNodeIndices = nodes.data();
  flat.boneNodeCount = nodes.size();
  flat.inverseBindMatrices = inverseBinds.empty() ? nullptr : inverseBinds.front().data();
  flat.slotCount = inverseBinds.size();
  // rowMajor keeps its default of false, which matches the column-major storage of
  // Eigen::Matrix4f.
  flat.globalMatrices = globals.empty() ? nullptr : globals.front().data();
  flat.globalCount = globals.size();

  CPUSkinningResult result;
  result.positions.resize(positions.size());
  result.normals.resize(positions.size());
  // The size checks come before any write.
  cpuSkinInto(flat, result.positions.empty() ? nullptr : result.positions.front().data(),
              result.normals.empty() ? nullptr : result.normals.front().data());
  return result;
}

}  // namespace HX::Animation::Skinning
