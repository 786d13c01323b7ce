#pragma once
// The links of MJCF bodies whose joints make chains (importJoints): where
// they go in the description's numbering, in its skeleton tree and in its
// records. A chain's links come right before their body's own link, in joint
// order, so that parents still precede children and the DOFs keep the file's
// order in either numbering. Internal to the MJCF importer.

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/skeleton_tree.h"
#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// The skeleton of the walk `walkTree` with every body's frame at its pivot
// and every chain's links inserted, converted by `q` (the target's turn of
// the file's axes). `translations` and `rotations` are the bodies' own, per
// walk body, in import units and the file's axes; `links` per walk body.
// A chain link is named "<body>:<joint>", made unique among the tree's
// names by a "~<n>" suffix; it carries one joint and turns as its body does.
std::shared_ptr<const HX::Animation::SkeletonTree> treeWithJointLinks(const HX::Animation::SkeletonTree& walkTree,
                                                                      const std::vector<Eigen::Vector3f>& translations,
                                                                      const std::vector<Eigen::Quaternionf>& rotations,
                                                                      const std::vector<JointLinks>& links,
                                                                      const Eigen::Quaternionf& q);

// Renumbers what `a` files by walk body (joints, collision shapes,
// inertials, visuals, sites) to the tree of treeWithJointLinks and files
// each chain link's axes and a massless inertial under it.
void fileJointLinks(ArticulationDesc& a, const std::vector<JointLinks>& links);

}  // namespace HX::Asset::Mjcf
