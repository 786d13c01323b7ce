#pragma once
// The imported skinned-mesh records and motion frames of the FBX tests as the
// inputs of Skinning::cpuSkin (the engine's CPU skinning path).

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <glm/mat4x4.hpp>

#include "animation/skeleton_motion.h"
#include "animation/skinning.h"
#include "scene/mesh_data.h"

namespace HX::Test {

inline std::vector<Eigen::Matrix4f> toEigen(const std::vector<glm::mat4>& matrices) {
  std::vector<Eigen::Matrix4f> out;
  out.reserve(matrices.size());
  for (const glm::mat4& m : matrices) out.emplace_back(Eigen::Map<const Eigen::Matrix4f>(&m[0][0]));
  return out;
}

// Owned copies of a record's per-vertex lists, its bone slots and inverse
// binds, plus the joint globals to skin with (filled by the caller).
struct CpuSkinInputs {
  std::vector<Eigen::Vector3f> positions, normals;
  std::vector<Eigen::Vector4i> bones;
  std::vector<Eigen::Vector4f> weights;
  std::vector<int32_t> nodes;
  std::vector<Eigen::Matrix4f> inverseBinds, globals;

  explicit CpuSkinInputs(const Scene::SkinnedMeshData& sm)
      : nodes(sm.boneNodeIndices), inverseBinds(toEigen(sm.inverseBindMatrices)) {
    for (size_t v = 0; v < sm.mesh.positions.size(); ++v) {
      positions.emplace_back(sm.mesh.positions[v].x, sm.mesh.positions[v].y, sm.mesh.positions[v].z);
      normals.emplace_back(sm.mesh.normals[v].x, sm.mesh.normals[v].y, sm.mesh.normals[v].z);
      bones.emplace_back(sm.boneIndices[v].x, sm.boneIndices[v].y, sm.boneIndices[v].z, sm.boneIndices[v].w);
      weights.emplace_back(sm.boneWeights[v].x, sm.boneWeights[v].y, sm.boneWeights[v].z, sm.boneWeights[v].w);
    }
  }
  Animation::CPUSkinningResult skin() const {
    return Animation::Skinning::cpuSkin({&positions, &normals, &bones, &weights, &nodes, &inverseBinds, &globals});
  }
};

// The global matrix of every joint of one motion frame, as skins deform by
// it (the rigid transform times the frame's shape deviation, if any).
inline std::vector<Eigen::Matrix4f> frameGlobalMatrices(const Animation::SkeletonMotion& motion, int frame) {
  std::vector<Animation::Transform> globals;
  std::vector<Eigen::Quaternionf> scratch;
  std::vector<Eigen::Matrix4f> out(size_t(motion.numJoints()));
  motion.frameGlobalMatricesInto(frame, scratch, globals, out.data());
  return out;
}

}  // namespace HX::Test
