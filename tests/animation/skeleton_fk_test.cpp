// SkeletonFK: built from a description, posed and reset.

#include "animation/skeleton_fk.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "animation_test_support.h"
#include "asset/articulation_desc.h"

namespace HX::Animation {
namespace {

using Test::asymmetricRotation;
using Test::axisAngle;
using Test::makeTree;
using Test::near3;
using Test::sameCoeffs;

HX::Asset::ArticulationDesc twoLinkArm() {
  HX::Asset::ArticulationDesc desc;
  // The base has a bind rotation without symmetry, so a reset that put back the identity, or mixed
  // up quaternion components, would not go unnoticed.
  desc.skeleton_tree = makeTree({"base", "upper", "lower"}, {-1, 0, 1}, {{0, 0, 0.5f}, {0, 0, 1}, {0, 1, 0}},
                                {asymmetricRotation(), Eigen::Quaternionf::Identity(), axisAngle(0.2f, {1, 0, 0})});
  desc.traversal_order = "DFS";
  return desc;
}

TEST(SkeletonFK, StartsAtTheBindPoseAndSharesTheTree) {
  const auto desc = twoLinkArm();
  const SkeletonFK fk = SkeletonFK::fromData(desc, 2.5f);
  // Compares pointers, so an equal copy of the tree would fail here.
  EXPECT_EQ(fk.tree, desc.skeleton_tree);
  EXPECT_EQ(fk.state.tree, desc.skeleton_tree);
  EXPECT_EQ(fk.scale, 2.5f);
  EXPECT_TRUE(fk.state.isLocal());
  EXPECT_EQ(fk.state.rootTranslation, Eigen::Vector3f(0, 0, 0.5f));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sameCoeffs(fk.state.rotations[i], desc.skeleton_tree->localRotations[i]));
}

TEST(SkeletonFK, PoseChangesReachForwardKinematicsAndResetRestoresTheBindPose) {
  // The description is a temporary that is gone after this line, so the object has to keep the
  // tree alive itself.
  SkeletonFK fk = SkeletonFK::fromData(twoLinkArm(), 1.0f);
  // Replacing the base's bind rotation by the identity keeps the figures whole: joint 1 lies at
  // (1, 2, 3) + (0, 0, 1). Its own quarter turn does not move it, just its child, whose offset
  // becomes (0, 0, 1).
  fk.setJointRotation(0, Eigen::Quaternionf::Identity());
  fk.setJointRotation(1, axisAngle(static_cast<float>(M_PI / 2), {1, 0, 0}));
  fk.setRootTranslation({1, 2, 3});
  const std::vector<Transform> g = fk.state.computeGlobalTransforms();
  EXPECT_TRUE(near3(g[1].translation, Eigen::Vector3f(1, 2, 4)));
  // Joint 2's bind offset (0, 1, 0) turned a quarter about x.
  EXPECT_TRUE(near3(g[2].translation, Eigen::Vector3f(1, 2, 5)));

  fk.resetToZeroPose();
  EXPECT_TRUE(sameCoeffs(fk.state.rotations[0], asymmetricRotation()));
  EXPECT_EQ(fk.state.rootTranslation, Eigen::Vector3f(0, 0, 0.5f));
}

TEST(SkeletonFK, RefusesBadJointAndMissingTree) {
  SkeletonFK fk = SkeletonFK::fromData(twoLinkArm(), 1.0f);
  // Joint 3 is one past the last, and -1 must be refused rather than wrap to a huge index.
  EXPECT_THROW(fk.setJointRotation(3, Eigen::Quaternionf::Identity()), std::out_of_range);
  EXPECT_THROW(fk.setJointRotation(-1, Eigen::Quaternionf::Identity()), std::out_of_range);
  EXPECT_THROW(SkeletonFK::fromData(HX::Asset::ArticulationDesc{}, 1.0f), std::runtime_error);
}

}  // namespace
}  // namespace HX::Animation
