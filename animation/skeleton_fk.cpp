/*
 * Turns a robot description's shared skeleton tree into an editable pose: the pose starts at bind
 * and is then changed one local rotation or root translation at a time.
 */
#include "animation/skeleton_fk.h"

#include <stdexcept>
#include <string>

#include "asset/articulation_desc.h"

namespace HX::Animation {

SkeletonFK SkeletonFK::fromData(const HX::Asset::ArticulationDesc& desc, float scale) {
  if (!desc.skeleton_tree) throw std::runtime_error("SkeletonFK requires a SkeletonTree");
  SkeletonFK fk;
  fk.tree = desc.skeleton_tree;
  fk.state = SkeletonState::zeroPose(fk.tree);
  fk.scale = scale;
  return fk;
}

void SkeletonFK::setJointRotation(int joint, const Eigen::Quaternionf& rotation) {
  if (joint < 0 || static_cast<size_t>(joint) >= state.rotations.size()) {
    throw std::out_of_range("SkeletonFK::setJointRotation joint " + std::to_string(joint) + " out of range");
  }
  // Stored as given, and forward kinematics does not normalise either, so the caller must pass a
  // unit quaternion.
  state.rotations[static_cast<size_t>(joint)] = rotation;
}

void SkeletonFK::setRootTranslation(const Eigen::Vector3f& translation) { state.rootTranslation = translation; }

void SkeletonFK::resetToZeroPose() { state = SkeletonState::zeroPose(tree); }

}  // namespace HX::Animation
