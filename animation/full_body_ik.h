#pragma once
// Full-body inverse kinematics: moves chosen points of a skeleton (effectors:
// a joint plus an offset in that joint's frame) towards world-space targets by
// changing the root translation and the angles of chosen joint axes
// (controls), while staying close to the input pose.
//
// Each frame is one unconstrained L-BFGS minimisation in double precision of
//   sum_k 1/2 |E_k - T_k|^2 + w |x - x0|^2
// over x = (root translation, one angle per control axis, radians), started
// at x0, the frame's own pose: a right-handed orthonormal three-axis control
// starts at the angles that reproduce the joint's rotation, a one-axis
// control at its twist about the axis, a two-axis control at 0. A control's
// axes are composed in front of the joint's remaining (base) rotation, last
// axis outermost, i.e. in the parent frame: Rot(a_n, t_n) ... Rot(a_1, t_1) B.
// Lengths are the tree's units; inputs and outputs single precision.
//
// The batch solve runs min(numThreads, usableCpuCount(), frames) worker
// threads per call (the CPUs the calling thread may run on, see
// foundation/cpu_count.h), hands frames out one at a time and joins every
// worker before it returns; frames are independent, so results do not depend
// on the thread count. The single-pose solve runs on the calling thread. Neither
// touches Python or keeps state between calls.
//
// Throws (before any solving; an invalid call changes nothing):
// std::invalid_argument for non-local rotations, bad target dimensions, a
// configuration out of range, NaN effector offsets or targets ("IK effector
// <k> offset is NaN", "IK target of frame <f>, effector <k> is NaN"), repeated control joints, bad axis counts or axes and a
// tree with a second root; std::out_of_range for effector or
// control joints outside the tree. A frame whose line search fails is no
// exception: its iteration count is -1, its pose and errors still written.
// Any other minimiser failure (its logic errors) is rethrown on the calling
// thread after all workers have joined: the one of the lowest frame.

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <Eigen/Core>

#include "animation/skeleton_motion.h"
#include "animation/skeleton_state.h"

namespace HX::Animation {

// A point `offset` (in the joint's local frame) of joint `joint`, driven to
// its target.
struct IKEffector {
  int32_t joint = 0;
  Eigen::Vector3f offset = Eigen::Vector3f::Zero();
};

// Rotation axes of one joint, one angle variable each (1 to 3 axes; need not
// be unit length), in the joint's parent frame.
struct IKJointControl {
  int32_t joint = 0;
  std::vector<Eigen::Vector3f> axes;
};

// Solver settings; the defaults are those the Python bindings pass.
struct FullBodyIKConfig {
  int32_t maxIterations = 0;           // >= 0; L-BFGS iterations per frame, 0 = no cap
  int32_t historySize = 6;             // > 0; correction pairs kept
  int32_t maxLineSearch = 40;          // > 0; line-search trials per iteration
  double epsilon = 1e-9;               // > 0; absolute gradient-norm tolerance
  double epsilonRel = 1e-9;            // >= 0; tolerance relative to |x|
  double regularizationWeight = 0.01;  // >= 0; weight w of the pull towards x0
  int32_t numThreads = 16;             // > 0; upper bound on batch worker threads
};

// Batch result; F frames, J joints, K effectors.
struct FullBodyIKBatchResult {
  SkeletonMotion motion;              // input tree, frame rate and name; solved poses
  std::vector<float> jointPositions;  // F x J x 3, world positions, frame-major
  std::vector<float> effectorErrors;  // F x K, distance of each effector to its target
  std::vector<int32_t> iterations;    // F, L-BFGS iterations, -1 when the line search failed
};

// Single-pose result.
struct FullBodyIKResult {
  SkeletonState state;                // local, rotations normalised
  std::vector<float> jointPositions;  // J x 3
  std::vector<float> effectorErrors;  // K
  int32_t iterations = 0;             // -1 when the line search failed
};

// One pose, solved on the calling thread; `targets` holds one world position
// per effector. Throws std::invalid_argument "Full-body IK requires local
// rotations" first, then as the batch (and as the SkeletonMotion constructor
// for a state without a tree or with the wrong rotation count).
FullBodyIKResult solveFullBodyIK(const SkeletonState& state, const std::vector<Eigen::Vector3f>& targets,
                                 const std::vector<IKEffector>& effectors, const std::vector<IKJointControl>& controls,
                                 const FullBodyIKConfig& config);

// Every frame of `motion` on worker threads; `targets` is F x K x 3 floats,
// frame-major, then effector, then x, y, z.
FullBodyIKBatchResult solveFullBodyIKBatch(const SkeletonMotion& motion, const std::vector<float>& targets,
                                           const std::vector<IKEffector>& effectors,
                                           const std::vector<IKJointControl>& controls, const FullBodyIKConfig& config);

// The worker threads solveFullBodyIKBatch starts for `frames` frames:
// min(config.numThreads, usableCpuCount(), frames), none without frames.
int fullBodyIKBatchWorkers(const FullBodyIKConfig& config, int frames);

namespace detail {
// Starts one worker thread running the given body. The batch solve's seam for
// tests that count workers or make a start fail (a throwing starter stands
// for std::thread's std::system_error: the workers already started are
// joined and the calling thread finishes the remaining frames).
using IKWorkerStarter = std::function<std::thread(std::function<void()>)>;

FullBodyIKBatchResult solveFullBodyIKBatch(const SkeletonMotion& motion, const std::vector<float>& targets,
                                           const std::vector<IKEffector>& effectors,
                                           const std::vector<IKJointControl>& controls, const FullBodyIKConfig& config,
                                           const IKWorkerStarter& startWorker);

// Where the solve of one frame starts: x0 (root translation, then one angle
// per control axis in radians) and every joint's base rotation B_j (what the
// controls leave of its pose). Validates the controls as the batch does.
struct FullBodyIKStart {
  std::vector<double> x0;
  std::vector<Eigen::Matrix3d> base;
};
FullBodyIKStart fullBodyIKStart(const SkeletonMotion& motion, int frame, const std::vector<IKJointControl>& controls);
}  // namespace detail

}  // namespace HX::Animation
