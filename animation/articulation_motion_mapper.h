#pragma once
// ArticulationMotionMapper: converts robot poses between skeleton space (a
// local SkeletonState, or a SkeletonMotion clip of them) and joint space (q
// vectors laid out by an ArticulationCoordinateLayout, or an
// ArticulationMotion of q and qd frames).
//
// Joint space -> skeleton space composes exactly: the free root sets the root
// translation and body 0's rotation, a ball joint sets referenceRotation * s,
// and a body's hinge axes (its REVOLUTE blocks, in layout order, the first one
// outermost) set referenceRotation * Rot(a1, q1) * ... * Rot(an, qn). Bodies
// without coordinates keep their bind rotations; a non-zero prismatic
// coordinate cannot be shown and is refused.
//
// Skeleton space -> joint space is a fit: the free root and ball joints are
// read off, each body's hinge angles are found by a damped Gauss-Newton
// iteration on the rotation error (a fit that falls short is no error: the
// angle in radians of the rotation it leaves unexplained is reported per
// joint). Whole clips are fitted frame by frame, their quaternions then made
// continuous across frames and qd formed by finite differences (rad/s, length
// units/s; the free root's angular velocity in the world frame, a ball's in
// its parent's frame turned by its reference rotation, i.e. its bind frame).
//
// Quaternions inside q are w, x, y, z; returned rotations are Eigen (x, y, z,
// w in memory) with w >= 0. Single precision throughout.
//
// The mapper owns its layout (the tree stays shared read-only) and is
// immutable: every conversion is const and may run on several threads at
// once.
//
// Throws std::invalid_argument for inputs that do not fit the layout and
// std::runtime_error for poses the layout cannot express (see each
// operation); nothing is partly returned.

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/articulation_motion.h"
#include "animation/skeleton_motion.h"
#include "animation/skeleton_state.h"

namespace HX::Animation {

// Fit of one pose: q (nq values) and, per joint of the state's tree, the
// residual rotation angle (radians) of a body with hinge axes, 0 otherwise.
struct ArticulationMappingResult {
  std::vector<float> q;
  std::vector<float> residualAngles;
};

// Fit of a clip: the joint-space motion and the residual angles of every
// frame, [frames x joints] frame-major.
struct ArticulationMotionMappingResult {
  ArticulationMotion motion;
  std::vector<float> residualAngles;
};

namespace detail {
// One hinge axis of a body, prepared once per mapper.
struct HingeAxis {
  Eigen::Vector3f unitAxis = Eigen::Vector3f::Zero();  // body frame; zero when not usable
  bool usable = false;                                 // false: squared length below 1e-8
  int32_t qOffset = 0;
  float lowerLimit = 0.0f;
  float upperLimit = 0.0f;
};

// The REVOLUTE blocks of one body in layout order; the first block's
// reference rotation is the group's.
struct HingeGroup {
  int32_t bodyIndex = 0;
  Eigen::Quaternionf referenceRotation = Eigen::Quaternionf::Identity();
  std::vector<HingeAxis> axes;
};
}  // namespace detail

class ArticulationMotionMapper {
 public:
  // Takes the layout over unchecked; its blocks are grouped per body once.
  explicit ArticulationMotionMapper(ArticulationCoordinateLayout layout);

  const ArticulationCoordinateLayout& layout() const { return layout_; }

  // Local pose of one q vector. Throws std::invalid_argument "q size does not
  // match coordinate layout"; std::runtime_error "Coordinate layout has no
  // SkeletonTree", "SkeletonState cannot represent prismatic joint
  // translation" (|q| > 1e-8) and "Revolute coordinate axis must be non-zero".
  SkeletonState toSkeletonState(const std::vector<float>& q) const;

  // Every frame through toSkeletonState (qd is not read), on the layout's
  // tree. Throws std::invalid_argument "ArticulationMotion layout does not
  // match mapper layout" when the model signatures differ, then as
  // toSkeletonState.
  SkeletonMotion toSkeletonMotion(const ArticulationMotion& motion) const;

  // Fit of one local pose; with clampToLimits every hinge angle stays within
  // its block's limits, taken on the circle (limitHingeAngle): an angle that
  // is 2π from one inside the range is taken there, one outside goes to the
  // limit nearest on the circle. Throws std::invalid_argument, in this order:
  // "ArticulationMotionMapper requires local SkeletonState rotations", a state
  // without a tree or without one rotation per joint, "Coordinate block body
  // index is outside SkeletonState", "SkeletonState does not match coordinate
  // layout body names"; std::runtime_error for a zero hinge axis.
  ArticulationMappingResult toArticulationCoordinates(const SkeletonState& state, bool clampToLimits) const;

  // Fit of every frame, continuity of the quaternions, finite-difference
  // velocities. Throws as toArticulationCoordinates (for a clip with frames)
  // and as the ArticulationMotion constructor.
  ArticulationMotionMappingResult toArticulationMotion(const SkeletonMotion& motion, bool clampToLimits) const;

 private:
  // Writes the pose of q into rotations (one per tree joint, preset to the
  // bind rotations) and rootTranslation (preset to the bind root).
  void poseInto(const float* q, Eigen::Quaternionf* rotations, Eigen::Vector3f& rootTranslation) const;
  // Checks every block's body against the tree the fit reads.
  void checkBodies(const SkeletonTree& tree) const;
  // Fits one pose (rotations: one per joint of the checked tree) into q (nq
  // zeros) and residualAngles (one zero per joint).
  void fitInto(const Eigen::Quaternionf* rotations, const Eigen::Vector3f& rootTranslation, bool clampToLimits,
               float* q, float* residualAngles) const;

  ArticulationCoordinateLayout layout_;
  std::vector<detail::HingeGroup> hingeGroups_;
};

}  // namespace HX::Animation
