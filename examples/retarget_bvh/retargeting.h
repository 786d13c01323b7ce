#pragma once
// BVH -> robot retargeting through full-body IK: the pipeline of the
// retarget_bvh example, shared by its program, its tests and the IK
// benchmark.
//
// 0. The robot is a URDF or an MJCF file (loadRobot), in a Z-up frame.
// 1. A joint map (a text table, see readJointMap) pairs human joints, named
//    by their path from the BVH root ("Hips/LHipJoint/LeftHip"), with robot
//    points: a body's origin, or an MJCF site (a point fixed in its body),
//    for robots whose keypoints, such as the wrists, have no body of their
//    own.
// 2. Targets per frame, in the robot's Z-up frame (metres): the root entry
//    follows the human root scaled by the leg-length ratio; a "bone" entry
//    lies along the human bone direction at the robot's own segment length
//    from its map parent; a "rigid" entry is the robot's bind offset from its
//    map parent turned by the human parent joint's rotation. The proportions
//    are the robot's, so the targets stay reachable.
// 3. One IK control per robot body with hinge joints (axes in the parent
//    frame: bind rotation times joint axis) plus a three-axis control of the
//    base orientation on body 0; effectors at the map's effector entries.
// 4. solveFullBodyIKBatch, then the mapper's joint-space fit with joint
//    limits, and forward kinematics of the limited q for the residuals after
//    limits.
//
// Errors are std::runtime_error naming the file, line or entity at fault.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/articulation_motion.h"
#include "animation/full_body_ik.h"
#include "animation/skeleton_motion.h"
#include "asset/articulation_desc.h"

namespace HX::Examples {

// One row of a joint map.
struct JointMapEntry {
  enum class Kind { ROOT, BONE, RIGID };
  std::string humanPath;  // joint names from the BVH root, '/'-separated
  std::string robotBody;  // a body, or else an MJCF site
  Kind kind = Kind::BONE;
  bool effector = false;
  float startAngle = 0.0f;  // radians, the hinge of the body carrying the point in every frame's start pose
};

// Reads a robot by its file's extension: ".urdf" through the URDF importer,
// ".xml" or ".mjcf" through the MJCF one; depth-first body order, lengths in
// metres, Z up and X forward. Throws std::runtime_error for another extension
// and whatever the importer throws.
HX::Asset::ArticulationDesc loadRobot(const std::string& path);

// Reads a joint map: one entry per line, "<human path> <robot body> <root|bone|rigid> <yes|no> [start angle]";
// '#' starts a comment. Throws std::runtime_error naming the file and line.
std::vector<JointMapEntry> readJointMap(const std::string& path);

// Everything one IK solve of the retarget needs, plus what drawing and the
// summary show.
struct RetargetProblem {
  HX::Animation::SkeletonMotion start;  // robot start poses, one per frame
  std::vector<float> targets;           // F x K x 3, robot frame
  std::vector<HX::Animation::IKEffector> effectors;
  std::vector<HX::Animation::IKJointControl> controls;
  std::vector<std::string> effectorNames;       // robot body or site of each effector
  std::vector<Eigen::Vector3f> humanPositions;  // F x Jh, robot frame, scaled by legRatio
  std::vector<int32_t> humanParents;
  float legRatio = 1.0f;  // robot leg length / human leg length
};

// Builds the IK problem of the first `maxFrames` frames (all when negative)
// of a Y-up human motion for a Z-up robot. Throws std::runtime_error for a map
// that names joints, bodies or sites the two do not have (naming the three
// nearest that exist, by edit distance), or a robot body with joints other
// than hinges.
RetargetProblem buildRetargetProblem(const HX::Animation::SkeletonMotion& human,
                                     const HX::Asset::ArticulationDesc& robot, const std::vector<JointMapEntry>& map,
                                     int maxFrames);

struct RetargetResult {
  HX::Animation::FullBodyIKBatchResult ik;         // before joint limits
  HX::Animation::ArticulationMotion jointMotion;   // q within the limits, qd
  std::vector<float> errorsAfterLimits;            // F x K
  std::vector<Eigen::Vector3f> robotPositions;     // F x J, forward kinematics of the limited q
  std::vector<Eigen::Vector3f> effectorPositions;  // F x K, the effector points of the limited q
  double milliseconds = 0.0;                       // wall time of the IK solve
  int threads = 0;                                 // workers the IK ran
};

RetargetResult retarget(const RetargetProblem& problem, const HX::Asset::ArticulationDesc& robot,
                        const HX::Animation::FullBodyIKConfig& config);

// The IK settings of the retarget: the bindings' defaults except
// - a regularisation weight of 1e-4 (the default 0.01 holds a knee bent by
//   1 rad about 5 cm off its target; 1e-4 costs well under a millimetre),
// - an absolute gradient tolerance of 1e-7: at 1e-9 the backtracking line
//   search stalls at rounding level on converged frames and reports -1,
// - 24 correction pairs instead of 6: the weak pull leaves the problem badly
//   conditioned, and the longer history halves the iterations (about 360
//   instead of 970 per frame of the corpus walk).
HX::Animation::FullBodyIKConfig retargetIKConfig();

// Median and 95th percentile of one effector's column of an F x K table.
struct ResidualStats {
  float median = 0.0f;
  float p95 = 0.0f;
};
ResidualStats residualStats(const std::vector<float>& errors, int effectors, int effector);

// The summary the example prints: per effector median and 95th-percentile
// residual before and after limits, frames with -1, ms per frame, threads.
std::string retargetSummary(const RetargetProblem& problem, const RetargetResult& result);

// Writes a file through `write(temporary)` into a temporary beside `path`,
// then renames it over `path`; a failure removes the temporary and rethrows.
void replaceFile(const std::string& path, const std::function<void(const std::string& temporary)>& write);

// One row per frame of q, headed by the layout's joint names (multi-value
// coordinates get .x/.y/.z/.qw/.qx/.qy/.qz suffixes), through replaceFile.
void writeJointMotionCsv(const std::string& path, const HX::Animation::ArticulationMotion& motion);

}  // namespace HX::Examples
