// SkeletonTree: construction checks, lookup, the MJCF attribute parsers, the
// printout. The MJCF file reader, which lives in hx_asset, is tested in
// tests/asset/mjcf/skeleton_tree_mjcf_test.cpp.

#include "animation/skeleton_tree.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "animation_test_support.h"
#include "test_support.h"

namespace HX::Animation {
namespace {

using Test::asymmetricRotation;
using Test::makeTree;
using Test::sameCoeffs;

// ---- construction -------------------------------------------------------

struct BadTreeCase {
  // Becomes the suffix of the test name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* label;
  std::vector<int> parents;
  size_t translations, rotations, jointCounts;  // list lengths; names has parents.size()
  // Text that must occur in the exception message, so that a tree rejected for a different reason
  // does not pass.
  const char* messagePart;
};

class SkeletonTreeRejects : public ::testing::TestWithParam<BadTreeCase> {};

// Names and parents always have equal length here; the other three lists are sized on their own,
// so a case can put exactly one of them out of step.
TEST_P(SkeletonTreeRejects, InconsistentLists) {
  const BadTreeCase& c = GetParam();
  std::vector<std::string> names;
  // append, not "j" + ...: g++ 12 reports a false -Wrestrict on the latter here.
  for (size_t i = 0; i < c.parents.size(); ++i) names.push_back(std::string("j").append(std::to_string(i)));
  try {
    SkeletonTree tree(names, c.parents, std::vector<Eigen::Vector3f>(c.translations, Eigen::Vector3f::Zero()),
                      std::vector<Eigen::Quaternionf>(c.rotations, Eigen::Quaternionf::Identity()),
                      std::vector<int>(c.jointCounts, 0));
    // Reached only if the constructor did not throw.
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
  }
}

// The first three cases break one list length each. The others keep the lengths right and break
// the parent rule: a parent is -1 or an index lower than the joint's own, so that one forward pass
// meets parents before children.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkeletonTreeRejects,
    ::testing::Values(BadTreeCase{"short_translations", {-1, 0}, 1, 2, 2, "one entry per joint"},
                      BadTreeCase{"short_rotations", {-1, 0}, 2, 1, 2, "one entry per joint"},
                      BadTreeCase{"long_joint_counts", {-1, 0}, 2, 2, 3, "one entry per joint"},
                      BadTreeCase{"parent_is_self", {-1, 1}, 2, 2, 2, "joint 1 ('j1') has parent index 1"},
                      BadTreeCase{"parent_after_child", {1, -1}, 2, 2, 2, "joint 0 ('j0') has parent index 1"},
                      BadTreeCase{"parent_below_minus_one", {-1, -2}, 2, 2, 2, "parent index -2"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SkeletonTree, AcceptsEmptyTreeAndSeveralRoots) {
  EXPECT_EQ(makeTree({}, {})->numJoints(), 0);
  // The second root sits at index 1 and has a child of its own, so -1 is accepted beyond joint 0.
  const auto tree = makeTree({"a", "b", "c"}, {-1, -1, 1});
  EXPECT_EQ(tree->numJoints(), 3);
  EXPECT_EQ(tree->parentIndices(), (std::vector<int>{-1, -1, 1}));
}

TEST(SkeletonTree, IndexLookupKeepsLaterDuplicateAndNamesUnknownNode) {
  const auto tree = makeTree({"hip", "knee", "hip"}, {-1, 0, 1});
  EXPECT_EQ(tree->index("knee"), 1);
  // "hip" is at 0 and at 2, and the lookup returns the later one.
  EXPECT_EQ(tree->index("hip"), 2);
  try {
    tree->index("Knee");
    FAIL() << "case-insensitive match";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Node 'Knee' not found in skeleton tree");
  }
}

TEST(SkeletonTree, CheckedAccessorsRejectBadIndices) {
  const auto tree = makeTree({"a", "b"}, {-1, 0});
  EXPECT_EQ(tree->nodeName(1), "b");
  EXPECT_EQ(tree->parentIndex(1), 0);
  // The values just outside the range 0 to 1. Although -1 is a valid parent value, it is not a
  // valid joint index.
  for (int bad : {-1, 2}) {
    EXPECT_THROW(tree->nodeName(bad), std::out_of_range);
    EXPECT_THROW(tree->parentIndex(bad), std::out_of_range);
  }
}

TEST(SkeletonTree, CopySharesNothingAndKeepsNameMap) {
  const auto tree = makeTree({"a", "b"}, {-1, 0});
  SkeletonTree copy = *tree;
  // Lookup by name has to work on the copy too, not only on the tree it came from.
  EXPECT_EQ(copy.index("b"), 1);
  EXPECT_EQ(copy.nodeNames(), tree->nodeNames());
}

TEST(SkeletonTree, PrintShowsRotationWFirst) {
  const Eigen::Quaternionf q = asymmetricRotation();
  // Built directly to set the joint counts 6 and 1 that the printout shows. Eigen's constructor
  // takes w first but stores x, y, z, w, so printing in storage order would show the root's 1.000
  // last.
  const auto tree = std::make_shared<const SkeletonTree>(
      std::vector<std::string>{"root", "arm"}, std::vector<int>{-1, 0},
      std::vector<Eigen::Vector3f>{{0, 0, 1}, {0.5f, -0.25f, 2}},
      std::vector<Eigen::Quaternionf>{Eigen::Quaternionf::Identity(), q}, std::vector<int>{6, 1});
  HX::Test::StreamCapture out(std::cout);
  tree->print();
  EXPECT_EQ(out.text(),
            "SkeletonTree (2 joints):\n"
            "  [0] root (parent=-1, pos=(0.000, 0.000, 1.000), quat=(1.000, 0.000, 0.000, 0.000), joints=6)\n"
            "  [1] arm (parent=0, pos=(0.500, -0.250, 2.000), quat=(0.923, 0.103, 0.205, 0.308), joints=1)\n");
}

// ---- scene paths ----------------------------------------------------------

TEST(SkeletonTreeNodePaths, NestLikeTheTreeWithUniqueSanitisedSiblings) {
  const auto tree = makeTree({"base", "link-1", "link-1", "***", "tip", "second root"}, {-1, 0, 0, 1, 3, -1});
  // The trailing slash of the prefix is not doubled, and "-" and the space turn into "_". The
  // second link-1 under base gets the suffix _1, while "***" has no usable character and is named
  // after its index, joint_3. Children extend the final path of their parent, as tip does.
  EXPECT_EQ(tree->nodePaths("/robot/"),
            (std::vector<std::string>{"/robot/base", "/robot/base/link_1", "/robot/base/link_1_1",
                                      "/robot/base/link_1/joint_3", "/robot/base/link_1/joint_3/tip",
                                      "/robot/second_root"}));
}

TEST(SkeletonTreeNodePaths, SameNameUnderDifferentParentsStaysUnsuffixed) {
  // Both joints named x have different parents, so their full paths already differ and need no
  // suffix.
  const auto tree = makeTree({"a", "b", "x", "x"}, {-1, -1, 0, 1});
  EXPECT_EQ(tree->nodePaths("/s"), (std::vector<std::string>{"/s/a", "/s/b", "/s/a/x", "/s/b/x"}));
}

// ---- attribute parsers ----------------------------------------------------

struct QuatCase {
  const char* label;
  const char* text;  // null: attribute absent
  Eigen::Quaternionf expected;
};

class ParseQuat : public ::testing::TestWithParam<QuatCase> {};

TEST_P(ParseQuat, ReadsWFirstAndNormalises) {
  EXPECT_TRUE(sameCoeffs(parseQuat(GetParam().text), GetParam().expected));
}

// Values are read as w, x, y, z and scaled to unit length: "0 0 3" has only y set and becomes (0,
// 0, 1, 0). An absent attribute or four zeros give the identity, as a zero length cannot be
// normalised. 1e50 is above the float maximum of about 3.4e38, and squaring even that maximum
// would overflow a float.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseQuat,
    ::testing::Values(
        QuatCase{"absent", nullptr, Eigen::Quaternionf::Identity()},
        QuatCase{"zeros", "0 0 0 0", Eigen::Quaternionf::Identity()},
        QuatCase{"tiny", "1e-7 0 0 0", Eigen::Quaternionf::Identity()},
        QuatCase{"scaled_identity", "2 0 0 0", Eigen::Quaternionf::Identity()},
        QuatCase{"half_turn_x", "0 1 0 0", Eigen::Quaternionf(0, 1, 0, 0)},
        QuatCase{"asymmetric", "0.9 0.1 0.2 0.3", asymmetricRotation()},
        QuatCase{"asymmetric_unnormalised", "1.8 0.2 0.4 0.6", asymmetricRotation()},
        // Reading stops at "y": it becomes 0, z keeps its start value 0.
        QuatCase{"stops_at_text", "0 2 y 5", Eigen::Quaternionf(0, 1, 0, 0)},
        QuatCase{"missing_values", "0 0 3", Eigen::Quaternionf(0, 0, 1, 0)},
        // Out-of-range numbers saturate; normalising must not overflow.
        QuatCase{"huge", "1e50 0 0 0", Eigen::Quaternionf::Identity()}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ParsePos, ReadsXyzWithZeroDefaults) {
  EXPECT_EQ(parsePos(nullptr), Eigen::Vector3f::Zero());
  // Compared exactly, so "3e-1" must parse to the same float as the literal 0.3f.
  EXPECT_EQ(parsePos("1 -2.5 3e-1"), Eigen::Vector3f(1.0f, -2.5f, 0.3f));
  EXPECT_EQ(parsePos("4 5"), Eigen::Vector3f(4.0f, 5.0f, 0.0f));
  // Reading stops at "x", so the 6 is not taken and z stays 0.
  EXPECT_EQ(parsePos("4 x 6"), Eigen::Vector3f(4.0f, 0.0f, 0.0f));
}

}  // namespace
}  // namespace HX::Animation
