// SkeletonState: bind pose and forward kinematics against transforms composed
// by hand.

#include "animation/skeleton_state.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "animation_test_support.h"
#include "test_support.h"

namespace HX::Animation {
namespace {

using Test::asymmetricRotation;
using Test::axisAngle;
using Test::makeTree;
using Test::near3;
using Test::sameRotation;

// Builds the reference transform that maps x to q*x + t, so in a product parent * child the
// child's offset is turned by the parent's rotation before the parent's translation is added. The
// quaternion must have unit length, since toRotationMatrix does not normalise it.
Eigen::Isometry3f isometry(const Eigen::Quaternionf& q, const Eigen::Vector3f& t) {
  Eigen::Isometry3f m = Eigen::Isometry3f::Identity();
  m.linear() = q.toRotationMatrix();
  m.translation() = t;
  return m;
}

// root -> a -> b, and root -> c; non-trivial bind rotations and translations.
std::shared_ptr<const SkeletonTree> chainTree() {
  // Joint 3 hangs off joint 0 and not off the joint listed before it, so a pass that simply
  // chained each joint to its predecessor would give a wrong result for c.
  return makeTree({"root", "a", "b", "c"}, {-1, 0, 1, 0},
                  {{0, 0, 1}, {0.3f, -0.2f, 0.5f}, {0, 1, 0}, {-1, 0.5f, 0}},
                  {Eigen::Quaternionf::Identity(), asymmetricRotation(), axisAngle(0.4f, {1, 0, 0}),
                   axisAngle(-1.1f, {0, 1, 1})});
}

TEST(SkeletonState, ZeroPoseIsBindPoseWithRootBindTranslation) {
  const auto tree = chainTree();
  const SkeletonState pose = SkeletonState::zeroPose(tree);
  EXPECT_TRUE(pose.isLocal());
  EXPECT_EQ(pose.numJoints(), 4);
  EXPECT_EQ(pose.rootTranslation, Eigen::Vector3f(0, 0, 1));
  // Coefficients are compared exactly: the bind rotations must arrive unchanged, without even the
  // rounding of another normalisation.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pose.rotations[i].coeffs() == tree->localRotations[i].coeffs());
  EXPECT_EQ(pose.tree, tree);
}

TEST(SkeletonState, ZeroPoseOfEmptyTreeIsEmpty) {
  // With no joint 0 there is no bind translation to take, so the root translation has to fall back
  // to zero.
  const SkeletonState pose = SkeletonState::zeroPose(makeTree({}, {}));
  EXPECT_TRUE(pose.rotations.empty());
  EXPECT_EQ(pose.rootTranslation, Eigen::Vector3f::Zero());
  EXPECT_TRUE(pose.computeGlobalTransforms().empty());
}

TEST(SkeletonState, ForwardKinematicsMatchesComposedTransforms) {
  const auto tree = chainTree();
  const std::vector<Eigen::Quaternionf> rotations = {axisAngle(0.7f, {0, 0, 1}), asymmetricRotation(),
                                                     axisAngle(-0.3f, {1, 2, 3}), axisAngle(2.0f, {1, 0, 0})};
  const Eigen::Vector3f root(2, -1, 0.5f);
  const SkeletonState pose = SkeletonState::fromRotationAndRootTranslation(tree, rotations, root, true);
  const std::vector<Transform> g = pose.computeGlobalTransforms();
  ASSERT_EQ(g.size(), 4u);

  // Joint 0 is placed by the pose's root translation (2, -1, 0.5), which replaces its bind
  // translation (0, 0, 1).
  const Eigen::Isometry3f m0 = isometry(rotations[0], root);
  const Eigen::Isometry3f m1 = m0 * isometry(rotations[1], tree->localTranslations[1]);
  const Eigen::Isometry3f m2 = m1 * isometry(rotations[2], tree->localTranslations[2]);
  // c starts again from m0, because its parent index is 0.
  const Eigen::Isometry3f m3 = m0 * isometry(rotations[3], tree->localTranslations[3]);
  const Eigen::Isometry3f expected[] = {m0, m1, m2, m3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(near3(g[i].translation, expected[i].translation())) << i;
    // The expected quaternion is recovered from a matrix, and q and -q give the same matrix, so
    // its sign may differ from that of the computed one.
    EXPECT_TRUE(sameRotation(g[i].rotation, Eigen::Quaternionf(expected[i].linear()))) << i;
  }
  const std::vector<Eigen::Vector3f> positions = pose.computeGlobalPositions();
  // Exact equality holds the positions-only call to the very floats that the full transforms
  // contain.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(positions[i], g[i].translation);
}

// The pose's root translation places joint 0 only; a further root stays at
// its own bind translation (turned by its own rotation) and carries its
// subtree there.
TEST(SkeletonState, OnlyJointZeroTakesThePoseRootTranslation) {
  const auto tree = makeTree({"r1", "child", "r2", "child2"}, {-1, 0, -1, 2}, {{1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {0, 2, 0}});
  std::vector<Eigen::Quaternionf> rotations(4, Eigen::Quaternionf::Identity());
  // This quarter turn about +Z takes child2's offset (0, 2, 0) to (-2, 0, 0), so child2 ends at (5
  // - 2, 5, 5) = (3, 5, 5).
  rotations[2] = axisAngle(float(M_PI / 2), {0, 0, 1});
  const SkeletonState pose = SkeletonState::fromRotationAndRootTranslation(tree, rotations, {0, 0, 2}, true);
  const std::vector<Transform> g = pose.computeGlobalTransforms();
  EXPECT_EQ(g[0].translation, Eigen::Vector3f(0, 0, 2));
  // The pose root replaces r1's bind translation: (0, 0, 2) + (0, 1, 0) = (0, 1, 2). Adding both
  // would give x = 1.
  EXPECT_EQ(g[1].translation, Eigen::Vector3f(0, 1, 2));
  EXPECT_EQ(g[2].translation, Eigen::Vector3f(5, 5, 5));
  EXPECT_TRUE(near3(g[3].translation, Eigen::Vector3f(3, 5, 5))) << g[3].translation.transpose();
  // The zero pose puts every root at its bind translation.
  const std::vector<Transform> rest = SkeletonState::zeroPose(tree).computeGlobalTransforms();
  EXPECT_EQ(rest[0].translation, Eigen::Vector3f(1, 0, 0));
  EXPECT_EQ(rest[2].translation, Eigen::Vector3f(5, 5, 5));
}

TEST(SkeletonState, ComputeIntoResizesTheCallersVector) {
  const SkeletonState pose = SkeletonState::zeroPose(chainTree());
  // Nine entries must shrink to four here, while the empty vector below must grow to four; both
  // must then hold the same translations.
  std::vector<Transform> out(9);
  out[5].translation = Eigen::Vector3f::Constant(7);
  pose.computeGlobalTransformsInto(out);
  EXPECT_EQ(out.size(), 4u);
  std::vector<Transform> grown;
  pose.computeGlobalTransformsInto(grown);
  ASSERT_EQ(grown.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(grown[i].translation, out[i].translation);
}

TEST(SkeletonState, MismatchedRotationCountOrMissingTreeThrows) {
  const auto tree = chainTree();
  SkeletonState pose = SkeletonState::zeroPose(tree);
  // The rotations can be edited after construction, so the count is checked when the kinematics
  // run: first three for four joints, then six.
  pose.rotations.pop_back();
  EXPECT_THROW(pose.computeGlobalTransforms(), std::runtime_error);
  pose.rotations.resize(6);
  EXPECT_THROW(pose.computeGlobalTransforms(), std::runtime_error);
  EXPECT_THROW(SkeletonState::zeroPose(nullptr), std::runtime_error);
  EXPECT_THROW(SkeletonState::fromRotationAndRootTranslation(nullptr, {}, {0, 0, 0}, true), std::runtime_error);
  // A default-constructed state has no tree, and this must end in an exception, not in a null
  // dereference.
  EXPECT_THROW(SkeletonState().computeGlobalTransforms(), std::runtime_error);
}

TEST(SkeletonState, FromRotationsKeepsTheLocalFlagAndSharesTheTree) {
  const auto tree = chainTree();
  const SkeletonState global =
      SkeletonState::fromRotationAndRootTranslation(tree, tree->localRotations, {0, 0, 0}, false);
  EXPECT_FALSE(global.isLocal());
  // A copied state points to the same tree object, so copying a pose does not duplicate the
  // skeleton.
  const SkeletonState copy = global;
  EXPECT_EQ(copy.tree.get(), tree.get());
}

TEST(SkeletonState, PrintGlobalPositions) {
  const auto tree = makeTree({"base", "tip"}, {-1, 0}, {{0, 0, 1}, {0.5f, 0, 0}});
  // The base's quarter turn about +Z takes the tip's offset (0.5, 0, 0) to (0, 0.5, 0), hence y =
  // 2 + 0.5 in the expected text.
  const SkeletonState pose = SkeletonState::fromRotationAndRootTranslation(
      tree, {axisAngle(static_cast<float>(M_PI / 2), {0, 0, 1}), Eigen::Quaternionf::Identity()}, {1, 2, 3},
      true);
  HX::Test::StreamCapture out(std::cout);
  pose.printGlobalPositions();
  EXPECT_EQ(out.text(),
            "Global joint positions (2 joints):\n"
            "  [0] base: (1.0000, 2.0000, 3.0000)\n"
            "  [1] tip: (1.0000, 2.5000, 3.0000)\n");
}

}  // namespace
}  // namespace HX::Animation
