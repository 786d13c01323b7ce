#pragma once
// SkeletonFK: the poseable forward-kinematics state of a robot description,
// for display. It shares the description's skeleton tree, holds a local pose
// (one rotation per body and a root translation) and a display scale by which
// users multiply every global translation of the pose.
//
// Owned by one thread (the articulation visual). Throws std::runtime_error for
// a description without a tree and std::out_of_range for a bad joint index.

#include <memory>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/skeleton_state.h"
#include "animation/skeleton_tree.h"

namespace HX::Asset {
struct ArticulationDesc;
}

namespace HX::Animation {

class SkeletonFK {
 public:
  // Shares the description's tree; the pose starts as its bind pose.
  static SkeletonFK fromData(const HX::Asset::ArticulationDesc& desc, float scale);
  // Imports the MJCF file at scale 1 in its own convention (Z up, X forward),
  // bodies numbered in `order` ("DFS" or "BFS"), then fromData with `scale`.
  // Defined in hx_asset (asset/skeleton_fk_mjcf.cpp), which links the
  // importer; the importer's errors propagate unchanged.
  static SkeletonFK fromMJCF(const std::string& path, float scale, const std::string& order);

  // Sets one body's local rotation (Eigen quaternion, x, y, z, w in memory).
  void setJointRotation(int joint, const Eigen::Quaternionf& rotation);
  void setRootTranslation(const Eigen::Vector3f& translation);
  // Back to the bind pose: bind rotations, root translation = bind
  // translation of body 0.
  void resetToZeroPose();

  std::shared_ptr<const SkeletonTree> tree;
  SkeletonState state;
  float scale = 1.0f;
};

}  // namespace HX::Animation
