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
// A motion may also carry shape deviations (an importer's, for rigs whose
// joints change scale or shear over the clip): per frame and joint a 3 x 4
// affine map C, in the joint's own rigid frame, that the source's world
// matrix applies beyond the joint's rigid global transform and its rest scale
// and shear, so that rigid global x C x inverse bind is the source's skin
// matrix. Its linear part is the change of the joint's scale and shear since
// rest (N(frame) N(rest)^-1 seen from the joint), its fourth column the
// offset of the source's place from the joint's where the motion cannot hold
// a translation. Stored flat [F x J x 12], each C row-major (three rows of
// linear part and offset). Only the global MATRICES (what skins deform by)
// apply it; rotations, positions, velocities and states stay rigid. A motion
// without it is rigid: its matrices are the rigid transforms bit for bit.
//
// Immutable after construction and free of caches: every operation is const
// and may run on several threads at once. The tree is shared.
//
// Throws: std::runtime_error for invalid construction data (a shape
// deviation list neither empty nor [F x J x 12], or not finite) and for sampling an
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

// One joint's shape deviation (see above): linear part, then offset.
using ShapeDeviation = Eigen::Matrix<float, 3, 4>;

// The global matrix a skin deforms by: the rigid `global` times `deviation`.
Eigen::Matrix4f deformedGlobalMatrix(const Transform& global, const ShapeDeviation& deviation);
// The rigid `global` as a matrix, its rotation taken as unit (forward
// kinematics gives unit rotations), the translation in the fourth column.
Eigen::Matrix4f rigidGlobalMatrix(const Transform& global);

class SkeletonMotion {
 public:
  SkeletonMotion(std::shared_ptr<const SkeletonTree> tree, float frameRate, std::string name,
                 std::vector<float> rootTranslations, std::vector<float> localRotationsWxyz,
                 std::vector<float> shapeDeviations = {});

  const std::shared_ptr<const SkeletonTree>& tree() const { return tree_; }
  float fps() const { return frameRate_; }
  const std::string& motionName() const { return name_; }
  int numJoints() const { return tree_->numJoints(); }
  int numFrames() const { return static_cast<int>(rootTranslations_.size() / 3); }
  // (F - 1) / fps, 0 for fewer than one frame.
  float duration() const;
  const std::vector<float>& rootTranslationsFlat() const { return rootTranslations_; }
  const std::vector<float>& localRotationsWxyzFlat() const { return localRotationsWxyz_; }
  bool hasShapeDeviations() const { return !shapeDeviations_.empty(); }
  // [F x J x 12], empty for a rigid motion.
  const std::vector<float>& shapeDeviationsFlat() const { return shapeDeviations_; }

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
  // Global matrices of one frame into out[0, numJoints()): the rigid global
  // transforms (into `transforms`, resized) times the frame's shape
  // deviations, when the motion has them. Same frame contract as above.
  void frameGlobalMatricesInto(int frame, std::vector<Eigen::Quaternionf>& scratch,
                               std::vector<Transform>& transforms, Eigen::Matrix4f* out) const;
  // Shape deviations at `time` into `out` (resized to the joint count): the
  // frames sample() blends, blended linearly with its weights; identities
  // for a rigid motion. Throws as sample().
  void sampleShapeDeviationsInto(float time, bool loop, std::vector<ShapeDeviation>& out) const;
  std::vector<Eigen::Vector3f> globalPositions() const;
  std::vector<Eigen::Vector3f> globalLinearVelocities() const;
  std::vector<Eigen::Vector3f> globalLinearAccelerations() const;
  std::vector<Eigen::Vector3f> globalAngularVelocities() const;
  std::vector<Eigen::Vector3f> globalAngularAccelerations() const;
  std::vector<Eigen::Vector3f> rootLinearVelocities() const;
  std::vector<Eigen::Vector3f> rootLinearAccelerations() const;

 private:
  // The two frames sample() blends at `time` and the weight of the second.
  struct FrameBlend {
    int a = 0, b = 0;
    float alpha = 0.0f;
  };
  FrameBlend blendAt(float time, bool loop) const;

  float frameRate_;
  std::shared_ptr<const SkeletonTree> tree_;
  std::string name_;
  std::vector<float> rootTranslations_;
  std::vector<float> localRotationsWxyz_;
  std::vector<float> shapeDeviations_;
};

}  // namespace HX::Animation
