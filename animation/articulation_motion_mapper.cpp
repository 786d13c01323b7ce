/*
 * Composes skeleton poses from joint coordinates, and fits joint coordinates to skeleton poses.
 * The constructor gathers the hinges of each body into groups; both directions then walk the
 * layout's blocks for the free root and balls, and the groups for the hinges. The one-frame
 * helpers work on raw buffers that the caller must size and preset, so the public methods check
 * sizes, signatures or body names first. A clip is fitted frame by frame, then its quaternion
 * signs are aligned, and only then are velocities taken from neighbouring frames.
 */
#include "animation/articulation_motion_mapper.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <Eigen/Cholesky>
#include <fmt/format.h>

#include "animation/hinge_limits.h"
#include "animation/quaternion_wxyz.h"

namespace HX::Animation {

namespace {

using Eigen::Quaternionf;
using Eigen::Vector3f;
using Type = ArticulationCoordinateType;

// Gauss-Newton settings of the hinge fit.
constexpr int kMaxFitSteps = 24;
constexpr float kResidualTolerance = 1e-6f;  // radians
constexpr float kStepTolerance = 1e-7f;      // radians
// The difference is divided by this step, so rounding near 1e-7 in the residual becomes about 1e-3
// in the Jacobian; a smaller step would magnify it further.
constexpr float kDifferenceStep = 1e-4f;     // radians, forward-difference Jacobian
constexpr float kDamping = 1e-6f;            // added to the diagonal of JᵀJ

constexpr float kTwoPi = 6.2831855f;  // single-precision 2π, wraps hinge-angle differences

// q and -q are the same rotation, so negating all four components leaves the pose unchanged.
Quaternionf withNonNegativeW(Quaternionf q) {
  if (q.w() < 0.0f) q.coeffs() = -q.coeffs();
  return q;
}

// Canonical form: identity below a squared norm of 1e-8, else unit with w >= 0.
Quaternionf canonical(const Quaternionf& q) {
  // Keeps the normalisation away from a division by almost zero; the limit corresponds to a length
  // of 1e-4.
  if (q.squaredNorm() < 1e-8f) return Quaternionf::Identity();
  return withNonNegativeW(normalizedQuatFromWxyz(q.w(), q.x(), q.y(), q.z()));
}

// Canonical form of four w-first floats of a q vector.
Quaternionf canonicalFromWxyz(const float* wxyz) {
  const float squaredNorm = wxyz[0] * wxyz[0] + wxyz[1] * wxyz[1] + wxyz[2] * wxyz[2] + wxyz[3] * wxyz[3];
  // Four zeros in a q vector thus read as no rotation rather than as an error.
  if (squaredNorm < 1e-8f) return Quaternionf::Identity();
  return withNonNegativeW(normalizedQuatFromWxyz(wxyz));
}

// Logarithm map: axis times angle in [0, π] of the rotation q.
Vector3f rotationVector(const Quaternionf& q) {
  // With w >= 0 the half angle stays within a quarter turn, so the shorter way round is returned:
  // a 270 degree turn comes out as 90 degrees about the opposite axis.
  const Quaternionf c = canonical(q);
  // The sine of the half angle. For a 90 degree turn n and w are both 0.7071, atan2 gives π/4 and
  // the doubled angle is π/2.
  const float n = c.vec().norm();
  if (n < 1e-8f) return Vector3f::Zero();
  return c.vec() * (2.0f * std::atan2(n, c.w()) / n);
}

// Canonical u1 * u2 * ... * un, u_k the rotation by angle(k) about axis k (the
// first axis outermost).
template <class Angle>
Quaternionf compose(const detail::HingeGroup& group, const Angle& angle) {
  Quaternionf product = Quaternionf::Identity();
  for (size_t k = 0; k < group.axes.size(); ++k) {
    const detail::HingeAxis& axis = group.axes[k];
    // The constructor accepts a zero axis, so the error appears only once a pose of that body is
    // composed, in either direction.
    if (!axis.usable) throw std::runtime_error("Revolute coordinate axis must be non-zero");
    product = product * Quaternionf(Eigen::AngleAxisf(angle(static_cast<int>(k)), axis.unitAxis));
  }
  return canonical(product);
}

// Angles of one hinge group that best reproduce `target` (the body's rotation
// relative to the group's reference), written to q at the blocks' offsets;
// returns the angle of the rotation left over. MaxN bounds the group size
// for allocation-free small matrices (Eigen::Dynamic for any size).
template <int MaxN>
float fitHingeGroup(const detail::HingeGroup& group, const Quaternionf& target, bool clampToLimits, float* q) {
  using Vec = Eigen::Matrix<float, Eigen::Dynamic, 1, 0, MaxN, 1>;
  using Mat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, 0, MaxN, MaxN>;
  using Jacobian = Eigen::Matrix<float, 3, Eigen::Dynamic, 0, 3, MaxN>;
  // At least 1, since the constructor creates a group only together with its first axis.
  const int n = static_cast<int>(group.axes.size());

  // Undoes the composed hinges and measures what remains of the target; the vector is zero when
  // the angles reproduce it, and its length is the error angle.
  auto residual = [&group, &target](const Vec& x) {
    return rotationVector(compose(group, [&x](int k) { return x[k]; }).conjugate() * target);
  };
  // Into the limits as a hinge turns: an angle outside a range that holds
  // the same pose 2π away is taken there (the fit reads angles in (-π, π]).
  auto clamp = [&group, clampToLimits](Vec& x) {
    if (!clampToLimits) return;
    for (int k = 0; k < x.size(); ++k) {
      const detail::HingeAxis& axis = group.axes[static_cast<size_t>(k)];
      x[k] = limitHingeAngle(x[k], axis.lowerLimit, axis.upperLimit);
    }
  };

  // Groups of several axes start from zero on every call, so the fit of a frame does not depend on
  // the frame before it.
  Vec x = Vec::Zero(n);
  // A single hinge starts at the twist of the target about its axis, exact
  // for a pure rotation about it.
  if (n == 1) x[0] = 2.0f * std::atan2(target.vec().dot(group.axes[0].unitAxis), target.w());
  // The start must obey the limits too, because the loop may stop before its first step and zero
  // need not lie inside a hinge's range.
  clamp(x);

  Jacobian jacobian(3, n);
  for (int step = 0; step < kMaxFitSteps; ++step) {
    const Vector3f r = residual(x);
    if (r.norm() < kResidualTolerance) break;
    Vec probe = x;
    for (int k = 0; k < n; ++k) {
      // One angle is shifted at a time and restored afterwards. The probe is not clamped, since at
      // a limit that could remove the shift the derivative is measured from.
      probe[k] = x[k] + kDifferenceStep;
      jacobian.col(k) = (residual(probe) - r) / kDifferenceStep;
      probe[k] = x[k];
    }
    Mat normal = jacobian.transpose() * jacobian;
    // The residual has three components, so with more than three hinges, or with axes that line
    // up, JᵀJ is singular; the small diagonal keeps the system solvable.
    normal.diagonal().array() += kDamping;
    // Solves for the step that would cancel the residual if it changed linearly with the angles.
    const Vec dx = normal.ldlt().solve(-(jacobian.transpose() * r));
    // x has not been touched yet in this pass, so the last finite angles are kept as the result.
    if (!dx.allFinite()) break;
    x += dx;
    // The size test below uses the step before clamping, so a hinge pressed against its limit can
    // keep the loop running up to kMaxFitSteps.
    clamp(x);
    // A scalar loop: GCC 12 misreads Eigen's packet reduction over a
    // bounded-size vector as reading past its storage (-Warray-bounds).
    float dxSquared = 0.0f;
    for (int k = 0; k < n; ++k) dxSquared += dx[k] * dx[k];
    if (std::sqrt(dxSquared) < kStepTolerance) break;
  }
  for (int k = 0; k < n; ++k) q[group.axes[static_cast<size_t>(k)].qOffset] = x[k];
  // Evaluated again because x may have moved since the loop last computed r.
  return residual(x).norm();
}

// Angular velocity that turns `from` into `to` (both w-first in q rows) in
// 1 / scale seconds, expressed in the frame the quaternions act from.
Vector3f angularRate(const float* fromWxyz, const float* toWxyz, float scale) {
  // Multiplying the inverse on the right leaves the turn in the outer frame, not in the moving
  // body's. A turn of 0.1 rad with scale 30 gives 3 rad/s. Since the shorter way is taken, a turn
  // of more than π between the two samples reads as one in the opposite direction.
  return rotationVector(canonicalFromWxyz(toWxyz) * canonicalFromWxyz(fromWxyz).conjugate()) * scale;
}

}  // namespace

ArticulationMotionMapper::ArticulationMotionMapper(ArticulationCoordinateLayout layout) : layout_(std::move(layout)) {
  // Holds positions in hingeGroups_ rather than pointers, because push_back may move the groups.
  std::unordered_map<int32_t, size_t> groupOfBody;
  for (const ArticulationCoordinateBlock& block : layout_.blocks()) {
    if (block.type != Type::REVOLUTE) continue;
    // The current size is the position a new group will get. For a body already seen nothing is
    // inserted, and entry leads to its earlier group.
    const auto [entry, added] = groupOfBody.try_emplace(block.bodyIndex, hingeGroups_.size());
    if (added) {
      detail::HingeGroup group;
      group.bodyIndex = block.bodyIndex;
      group.referenceRotation = block.referenceRotation;
      hingeGroups_.push_back(std::move(group));
    }
    detail::HingeAxis axis;
    axis.usable = !(block.axis.squaredNorm() < 1e-8f);
    // The angle-axis rotation needs a unit axis, so a described axis of length 2 turns the body
    // just as one of length 1 does.
    if (axis.usable) axis.unitAxis = block.axis.normalized();
    axis.qOffset = block.qOffset;
    axis.lowerLimit = block.lowerLimit;
    axis.upperLimit = block.upperLimit;
    hingeGroups_[entry->second].axes.push_back(axis);
  }
}

void ArticulationMotionMapper::poseInto(const float* q, Quaternionf* rotations, Vector3f& rootTranslation) const {
  for (const ArticulationCoordinateBlock& block : layout_.blocks()) {
    const float* c = q + block.qOffset;
    switch (block.type) {
      case Type::FREE:
        rootTranslation = Vector3f(c[0], c[1], c[2]);
        rotations[block.bodyIndex] = canonicalFromWxyz(c + 3);
        break;
      case Type::SPHERICAL:
        rotations[block.bodyIndex] = canonical(block.referenceRotation * canonicalFromWxyz(c));
        break;
      case Type::PRISMATIC:
        // A pose holds rotations and one root translation, so a slide can be shown only at zero,
        // where the body sits at its bind offset.
        if (std::abs(c[0]) > 1e-8f) {
          throw std::runtime_error("SkeletonState cannot represent prismatic joint translation");
        }
        break;
      case Type::REVOLUTE:  // composed per body below
      case Type::FIXED:
        break;
    }
  }
  for (const detail::HingeGroup& group : hingeGroups_) {
    // k counts axes within the group, while qOffset finds the angle in q, so a body's hinge angles
    // need not be neighbours there.
    const Quaternionf hinges = compose(group, [&group, q](int k) { return q[group.axes[k].qOffset]; });
    rotations[group.bodyIndex] = canonical(group.referenceRotation * hinges);
  }
}

SkeletonState ArticulationMotionMapper::toSkeletonState(const std::vector<float>& q) const {
  // poseInto reads through a bare pointer at the blocks' offsets, so the length has to be checked
  // before it.
  if (q.size() != static_cast<size_t>(layout_.nq())) {
    throw std::invalid_argument("q size does not match coordinate layout");
  }
  if (!layout_.tree()) throw std::runtime_error("Coordinate layout has no SkeletonTree");
  // Supplies the preset that poseInto relies on: bodies without coordinates keep what is stored
  // here.
  SkeletonState state = SkeletonState::zeroPose(layout_.tree());
  poseInto(q.data(), state.rotations.data(), state.rootTranslation);
  return state;
}

SkeletonMotion ArticulationMotionMapper::toSkeletonMotion(const ArticulationMotion& motion) const {
  // Comparing nq alone would let through another robot with as many coordinates but other axes or
  // references. Matching layouts also keep the stride of nq below in step with the clip's data.
  if (motion.layout().modelSignature() != layout_.modelSignature()) {
    throw std::invalid_argument("ArticulationMotion layout does not match mapper layout");
  }
  if (!layout_.tree()) throw std::runtime_error("Coordinate layout has no SkeletonTree");
  const SkeletonState bind = SkeletonState::zeroPose(layout_.tree());
  const size_t frames = static_cast<size_t>(motion.numFrames());
  const size_t joints = bind.rotations.size();
  const size_t nq = static_cast<size_t>(layout_.nq());
  std::vector<float> rootTranslations(frames * 3);
  std::vector<float> rotationsWxyz(frames * joints * 4);
  std::vector<Quaternionf> pose(joints);
  for (size_t f = 0; f < frames; ++f) {
    // poseInto writes only bodies that have coordinates, so the buffer must hold the bind
    // rotations before the call.
    std::copy(bind.rotations.begin(), bind.rotations.end(), pose.begin());
    Vector3f root = bind.rootTranslation;
    poseInto(motion.q().data() + f * nq, pose.data(), root);
    std::copy(root.data(), root.data() + 3, rootTranslations.begin() + static_cast<std::ptrdiff_t>(f * 3));
    // Frame-major with four floats per joint: with 20 joints, joint 3 of frame 2 starts at (2 * 20
    // + 3) * 4 = 172.
    for (size_t j = 0; j < joints; ++j) writeQuatWxyz(pose[j], rotationsWxyz.data() + (f * joints + j) * 4);
  }
  return SkeletonMotion(layout_.tree(), motion.fps(), motion.motionName(), std::move(rootTranslations),
                        std::move(rotationsWxyz));
}

void ArticulationMotionMapper::checkBodies(const SkeletonTree& tree) const {
  // Only bodies that own a block are compared, so the tree may have further bodies the layout
  // knows nothing about.
  for (const ArticulationCoordinateBlock& block : layout_.blocks()) {
    // Must come before the name test, which uses the index to read the tree.
    if (block.bodyIndex < 0 || block.bodyIndex >= tree.numJoints()) {
      throw std::invalid_argument("Coordinate block body index is outside SkeletonState");
    }
    if (tree.names[static_cast<size_t>(block.bodyIndex)] != block.bodyName) {
      throw std::invalid_argument("SkeletonState does not match coordinate layout body names");
    }
  }
}

void ArticulationMotionMapper::fitInto(const Quaternionf* rotations, const Vector3f& rootTranslation,
                                       bool clampToLimits, float* q, float* residualAngles) const {
  for (const ArticulationCoordinateBlock& block : layout_.blocks()) {
    float* c = q + block.qOffset;
    switch (block.type) {
      case Type::FREE:
        std::copy(rootTranslation.data(), rootTranslation.data() + 3, c);
        writeQuatWxyz(canonical(rotations[block.bodyIndex]), c + 3);
        break;
      case Type::SPHERICAL:
        // The inverse of the composition in poseInto: from rotation = reference * s follows s =
        // conjugate(reference) * rotation. The conjugate stands for the inverse, which takes a
        // reference of unit length.
        writeQuatWxyz(canonical(block.referenceRotation.conjugate() * canonical(rotations[block.bodyIndex])), c);
        break;
      case Type::REVOLUTE:   // fitted per body below
      case Type::PRISMATIC:  // a pose holds no translation along the axis: stays 0
      case Type::FIXED:
        break;
    }
  }
  for (const detail::HingeGroup& group : hingeGroups_) {
    // The stored rotation as it is: a near-zero one gives the identity target.
    const Quaternionf target = canonical(group.referenceRotation.conjugate() * rotations[group.bodyIndex]);
    // Both calls run the same iteration; the template argument only decides how the small matrices
    // are stored.
    residualAngles[group.bodyIndex] = group.axes.size() <= 3
                                          ? fitHingeGroup<3>(group, target, clampToLimits, q)
                                          : fitHingeGroup<Eigen::Dynamic>(group, target, clampToLimits, q);
  }
}

ArticulationMappingResult ArticulationMotionMapper::toArticulationCoordinates(const SkeletonState& state,
                                                                              bool clampToLimits) const {
  // The fit compares each rotation with a bind rotation in the parent's frame, so global rotations
  // would give wrong angles without any error.
  if (!state.isLocal()) {
    throw std::invalid_argument("ArticulationMotionMapper requires local SkeletonState rotations");
  }
  if (!state.tree) throw std::invalid_argument("ArticulationMotionMapper requires a SkeletonState with a SkeletonTree");
  const SkeletonTree& tree = *state.tree;
  // checkBodies tests block indices against the tree, not against this vector; equal sizes make
  // those indices valid here as well.
  if (state.rotations.size() != static_cast<size_t>(tree.numJoints())) {
    throw std::invalid_argument(
        fmt::format("ArticulationMotionMapper requires one SkeletonState rotation per joint ({} rotations, {} joints)",
                    state.rotations.size(), tree.numJoints()));
  }
  checkBodies(tree);
  ArticulationMappingResult result;
  // The zeros matter: fitInto does not write prismatic coordinates and leaves them at this value.
  result.q.assign(static_cast<size_t>(layout_.nq()), 0.0f);
  result.residualAngles.assign(state.rotations.size(), 0.0f);
  fitInto(state.rotations.data(), state.rootTranslation, clampToLimits, result.q.data(), result.residualAngles.data());
  return result;
}

ArticulationMotionMappingResult ArticulationMotionMapper::toArticulationMotion(const SkeletonMotion& motion,
                                                                               bool clampToLimits) const {
  const int frames = motion.numFrames();
  const size_t joints = static_cast<size_t>(motion.numJoints());
  const size_t nq = static_cast<size_t>(layout_.nq());
  const size_t nv = static_cast<size_t>(layout_.nv());
  const size_t frameCount = static_cast<size_t>(frames);
  std::vector<float> q(frameCount * nq, 0.0f);
  std::vector<float> residuals(frameCount * joints, 0.0f);

  // Fit each frame as motion.frame(f) reads it (rotations normalised).
  if (frames > 0) checkBodies(*motion.tree());
  // One buffer serves all frames; each joint is overwritten before every fit, so nothing carries
  // over.
  std::vector<Quaternionf> pose(joints);
  const float* storedWxyz = motion.localRotationsWxyzFlat().data();
  for (size_t f = 0; f < frameCount; ++f) {
    for (size_t j = 0; j < joints; ++j) pose[j] = normalizedQuatFromWxyz(storedWxyz + (f * joints + j) * 4);
    fitInto(pose.data(), motion.rootTranslation(static_cast<int>(f)), clampToLimits, q.data() + f * nq,
            residuals.data() + f * joints);
  }

  // Continuity: each quaternion on the same hemisphere as the previous frame's.
  for (const ArticulationCoordinateBlock& block : layout_.blocks()) {
    if (block.type != Type::SPHERICAL && block.type != Type::FREE) continue;
    // In a free root the quaternion follows the three position values.
    const size_t o = static_cast<size_t>(block.qOffset) + (block.type == Type::FREE ? 3 : 0);
    // Frames must run upwards, since each is compared with a neighbour that may itself have been
    // flipped. After (0.01, 1, 0, 0), a fitted (0.01, -1, 0, 0) has a dot product near -1 and
    // becomes (-0.01, 1, 0, 0), so w can be negative in a clip.
    for (size_t f = 1; f < frameCount; ++f) {
      const float* previous = q.data() + (f - 1) * nq + o;
      float* current = q.data() + f * nq + o;
      float dot = 0.0f;
      for (int i = 0; i < 4; ++i) dot += previous[i] * current[i];
      if (dot < 0.0f) {
        for (int i = 0; i < 4; ++i) current[i] = -current[i];
      }
    }
  }

  // Velocities: forward difference at the first frame, backward at the last,
  // central inside.
  std::vector<float> qd(frameCount * nv, 0.0f);
  // A single frame has no neighbour to difference with, so its velocities stay 0.
  if (frames > 1) {
    const float fps = motion.fps();
    for (size_t f = 0; f < frameCount; ++f) {
      // With 5 frames, frame 0 uses 0 and 1, frame 2 uses 1 and 3, and frame 4 uses 3 and 4. With
      // 2 frames both use 0 and 1.
      const size_t a = f == 0 ? 0 : (f == frameCount - 1 ? frameCount - 2 : f - 1);
      const size_t b = f == 0 ? 1 : (f == frameCount - 1 ? frameCount - 1 : f + 1);
      // One over the time between the two samples: they are one interval apart at the ends and two
      // inside, so 30 fps gives 30 and 15.
      const float s = (f == 0 || f == frameCount - 1) ? fps : fps / 2.0f;
      const float* qa = q.data() + a * nq;
      const float* qb = q.data() + b * nq;
      float* v = qd.data() + f * nv;
      for (const ArticulationCoordinateBlock& block : layout_.blocks()) {
        const size_t o = static_cast<size_t>(block.qOffset);
        float* d = v + block.qdOffset;
        switch (block.type) {
          case Type::FREE: {
            for (size_t i = 0; i < 3; ++i) d[i] = (qb[o + i] - qa[o + i]) * s;
            const Vector3f w = angularRate(qa + o + 3, qb + o + 3, s);
            std::copy(w.data(), w.data() + 3, d + 3);
            break;
          }
          case Type::SPHERICAL: {
            const Vector3f w = angularRate(qa + o, qb + o, s);
            std::copy(w.data(), w.data() + 3, d);
            break;
          }
          case Type::REVOLUTE:
            // Takes the short way across the ±π seam. From 3.1 to -3.1 the plain difference is
            // -6.2, but the wrapped one is about 0.083, which at scale 30 gives 2.5 rad/s instead
            // of -186.
            d[0] = std::remainder(qb[o] - qa[o], kTwoPi) * s;
            break;
          case Type::PRISMATIC:
            // The fit leaves slides at 0 in every frame, so this rate comes out as 0.
            d[0] = (qb[o] - qa[o]) * s;
            break;
          case Type::FIXED:
            break;
        }
      }
    }
  }

  // The motion receives its own copy of the layout, and its constructor checks fps and both array
  // lengths once more.
  return {ArticulationMotion(layout_, frames, motion.fps(), motion.motionName(), std::move(q), std::move(qd)),
          std::move(residuals)};
}

}  // namespace HX::Animation
