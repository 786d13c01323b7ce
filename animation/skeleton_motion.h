#pragma once
// SkeletonMotion: a uniformly sampled clip of one skeleton, per frame one root
// translation and one local rotation per joint.
//
// Storage is the flat exchange form shared with importers and bindings:
// rootTranslations [F x 3] (x, y, z) and localRotationsWxyz [F x J x 4] with
// each rotation stored w FIRST; every rotation returned is an Eigen quaternion
// (x, y, z, w in memory), normalised on read (a zero quadruple reads as the
// identity). Times are seconds, rates frames per second, velocities per second
// in the world frame. Derived per-joint results are flat [F x J], frame-major
// (entry f * J + j); root results have F entries.
//
// Immutable after construction and free of caches: every operation is const
// and may run on several threads at once. The tree is shared.
//
// Throws: std::runtime_error for invalid construction data and for sampling an
// empty motion; std::out_of_range for bad frame or joint indices;
// std::invalid_argument for a sample time that maps to no frame (NaN, or an
// infinite time with looping).

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/skeleton_state.h"
#include "animation/skeleton_tree.h"

namespace HX::Animation {

class SkeletonMotion {
 public:
  SkeletonMotion(std::shared_ptr<const SkeletonTree> tree, float frameRate, std::string name,
                 std::vector<float> rootTranslations, std::vector<float> localRotationsWxyz);

  const std::shared_ptr<const SkeletonTree>& tree() const { return tree_; }
  float fps() const { return frameRate_; }
  const std::string& motionName() const { return name_; }
  int numJoints() const { return tree_->numJoints(); }
  int numFrames() const { return static_cast<int>(rootTranslations_.size() / 3); }
  // (F - 1) / fps, 0 for fewer than one frame.
  float duration() const;
  const std::vector<float>& rootTranslationsFlat() const { return rootTranslations_; }
  const std::vector<float>& localRotationsWxyzFlat() const { return localRotationsWxyz_; }

  Eigen::Vector3f rootTranslation(int frame) const;
  Eigen::Quaternionf localRotation(int frame, int joint) const;
  // Local state of one frame (rotations normalised).
  SkeletonState frame(int frame) const;
  // Local state at `time`: root translations blended linearly, rotations by
  // shortest-arc slerp. Without `loop` the time is clamped to [0, duration];
  // with it, wrapped into the period F / fps, whose last 1 / fps holds the
  // last frame (no blend back to frame 0).
  SkeletonState sample(float time, bool loop) const;

  std::vector<Transform> globalTransforms() const;
  // Global transforms of one frame (0 <= frame < numFrames(), unchecked) into
  // out[0, numJoints()); `scratch` is resized to the joint count and reused,
  // so a caller streaming frames holds no F x J list.
  void frameGlobalTransformsInto(int frame, std::vector<Eigen::Quaternionf>& scratch, Transform* out) const;
  std::vector<Eigen::Vector3f> globalPositions() const;
  std::vector<Eigen::Vector3f> globalLinearVelocities() const;
  std::vector<Eigen::Vector3f> globalLinearAccelerations() const;
  std::vector<Eigen::Vector3f> globalAngularVelocities() const;
  std::vector<Eigen::Vector3f> globalAngularAccelerations() const;
  std::vector<Eigen::Vector3f> rootLinearVelocities() const;
  std::vector<Eigen::Vector3f> rootLinearAccelerations() const;

 private:
  float frameRate_;
  std::shared_ptr<const SkeletonTree> tree_;
  std::string name_;
  std::vector<float> rootTranslations_;
  std::vector<float> localRotationsWxyz_;
};

}  // namespace HX::Animation
