#pragma once
// Transform and SkeletonState: one pose of a SkeletonTree and its forward
// kinematics.
//
// A state holds one rotation per joint of its (shared, read-only) tree and a
// single root translation, the position of joint 0 (the first root); every
// other joint, a further root included, keeps the tree's bind translation. `local` records whether the rotations are
// parent-relative; forward kinematics always treats them as local. Global
// rotation = parent global rotation * local rotation; global translation =
// parent translation + parent rotation * bind translation. Nothing is
// normalised. A state is a plain value belonging to one thread at a time;
// copying shares the tree.
//
// Throws std::runtime_error for a state without a tree and for forward
// kinematics of a state whose rotation count differs from the joint count.

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/skeleton_tree.h"

namespace HX::Animation {

// Global pose of one joint. Default: identity rotation, zero translation.
struct Transform {
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
  Eigen::Vector3f translation = Eigen::Vector3f::Zero();
};

namespace detail {
// Unchecked forward kinematics of one pose into out[0 .. numJoints), for the
// library's whole-clip loops; `rotations` holds one local rotation per joint.
// SkeletonState::computeGlobalTransformsInto is the checked entry point.
void forwardKinematics(const SkeletonTree& tree, const Eigen::Quaternionf* rotations,
                       const Eigen::Vector3f& rootTranslation, Transform* out);
}  // namespace detail

class SkeletonState {
 public:
  // An empty state without a tree; assign a built one before use.
  SkeletonState() = default;

  // Copies the rotations and translation; the rotation count is checked when
  // forward kinematics runs. Throws std::runtime_error for a null tree.
  static SkeletonState fromRotationAndRootTranslation(std::shared_ptr<const SkeletonTree> tree,
                                                      const std::vector<Eigen::Quaternionf>& rotations,
                                                      const Eigen::Vector3f& rootTranslation, bool isLocal);
  // Bind pose: the tree's local rotations, root translation = bind
  // translation of joint 0 (zero for a tree without joints), local.
  static SkeletonState zeroPose(std::shared_ptr<const SkeletonTree> tree);

  // Forward kinematics into `out`, resized to the joint count; allocates only
  // when `out` must grow.
  void computeGlobalTransformsInto(std::vector<Transform>& out) const;
  std::vector<Transform> computeGlobalTransforms() const;
  std::vector<Eigen::Vector3f> computeGlobalPositions() const;
  void printGlobalPositions() const;

  int numJoints() const { return tree ? tree->numJoints() : 0; }
  bool isLocal() const { return local; }

  std::shared_ptr<const SkeletonTree> tree;
  std::vector<Eigen::Quaternionf> rotations;
  Eigen::Vector3f rootTranslation = Eigen::Vector3f::Zero();
  bool local = true;
};

}  // namespace HX::Animation
