// SkeletonTree::skelFromMJCF: the MJCF body hierarchy read as the MJCF
// importer reads the file (it lives in hx_asset for that reason): traversal
// orders, names, errors, strict numbers and includes.

#include <fstream>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "../animation/animation_test_support.h"
#include "animation/skeleton_tree.h"
#include "test_support.h"

namespace HX::Animation {
namespace {

using Test::asymmetricRotation;
using Test::sameCoeffs;

// ---- MJCF body hierarchy ------------------------------------------------

class SkelFromMJCF : public ::testing::Test {
 protected:
  // The stream is a temporary that is destroyed at the end of its statement, so the text is
  // flushed and the file closed before the path is returned and the importer opens it. A second
  // call with the same file name replaces the earlier content; tests that need two files pass a
  // name for one of them.
  std::string write(const std::string& xml, const std::string& file = "model.xml") {
    const auto path = dir_.path() / file;
    std::ofstream(path) << xml;
    return path.string();
  }
  // GoogleTest builds a new fixture object for each test, so this member lasts for one test or one
  // parameter case, and paths from write() belong to that test.
  HX::Test::TempDir dir_;
};

// A{B{D},C}; D has no name; A carries three joints.
constexpr const char* kFourBodies = R"(<mujoco>
  <worldbody>
    <geom name="floor" type="plane"/>
    <body name="A" pos="0 0 1" quat="0.9 0.1 0.2 0.3">
      <joint name="j0" type="slide"/><joint name="j1"/><joint name="j2" axis="1 0 0"/>
      <body name="B" pos="1 0 0">
        <body pos="0 2 0"/>
      </body>
      <body name="C" pos="0 0 3"/>
    </body>
    <body name="second_root"/>
  </worldbody>
</mujoco>)";

struct OrderCase {
  const char* order;
  std::vector<std::string> names;
  // Runs parallel to names: entry i is the index of body i's parent in the same numbering, and -1
  // marks the root.
  std::vector<int> parents;
};

class SkelFromMJCFOrder : public SkelFromMJCF, public ::testing::WithParamInterface<OrderCase> {};

// The expected lists hold four bodies although the file has five: second_root, a sibling of A
// under the worldbody, must not enter the tree.
TEST_P(SkelFromMJCFOrder, NumbersBodiesInTraversalOrder) {
  const OrderCase& c = GetParam();
  const SkeletonTree tree = SkeletonTree::skelFromMJCF(write(kFourBodies), c.order);
  EXPECT_EQ(tree.nodeNames(), c.names);
  EXPECT_EQ(tree.parentIndices(), c.parents);
  // Bodies are looked up by name because their numbers depend on the order: C is 3 in DFS and 2 in
  // BFS.
  EXPECT_EQ(tree.jointCounts[tree.index("A")], 3);
  EXPECT_EQ(tree.jointCounts[tree.index("C")], 0);
  EXPECT_EQ(tree.localTranslations[tree.index("C")], Eigen::Vector3f(0, 0, 3));
  // The root A is index 0 in both orders. MJCF writes quat with w first while Eigen stores w last,
  // and the four different components of A's quat make a mixed-up order show.
  EXPECT_TRUE(sameCoeffs(tree.localRotations[0], asymmetricRotation()));
  EXPECT_TRUE(sameCoeffs(tree.localRotations[tree.index("B")], Eigen::Quaternionf::Identity()));
}

// D has no name, so it is called "body_" plus its own index, which changes with the order: depth
// first it follows B as body_2, breadth first it comes after C as body_3. Its parent is B, index
// 1, both times.
INSTANTIATE_TEST_SUITE_P(Orders, SkelFromMJCFOrder,
                         ::testing::Values(OrderCase{"DFS", {"A", "B", "body_2", "C"}, {-1, 0, 1, 0}},
                                           OrderCase{"BFS", {"A", "B", "C", "body_3"}, {-1, 0, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.order); });

TEST_F(SkelFromMJCF, PresentEmptyNameStaysEmpty) {
  const SkeletonTree tree = SkeletonTree::skelFromMJCF(
      write(R"(<mujoco><worldbody><body name=""><body/></body></worldbody></mujoco>)"), "DFS");
  // Only a missing name attribute gets a generated name. The outer body's empty name is kept, and
  // its child, which has no attribute, becomes body_1.
  EXPECT_EQ(tree.nodeNames(), (std::vector<std::string>{"", "body_1"}));
}

TEST_F(SkelFromMJCF, DeepNestingIsReadWithoutRecursion) {
  // Nesting just below the XML parser's own depth limit.
  std::string xml = "<mujoco><worldbody>";
  // With <mujoco> and <worldbody> around them, 90 bodies make 92 nested elements.
  const int depth = 90;
  for (int i = 0; i < depth; ++i) xml += "<body>";
  for (int i = 0; i < depth; ++i) xml += "</body>";
  xml += "</worldbody></mujoco>";
  const SkeletonTree tree = SkeletonTree::skelFromMJCF(write(xml), "DFS");
  ASSERT_EQ(tree.numJoints(), depth);
  // The bodies form a single chain, so the last one, 89, must hang from 88.
  EXPECT_EQ(tree.parentIndex(depth - 1), depth - 2);
}

struct MJCFErrorCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* label;
  const char* xml;
  const char* order;
  const char* message;
};

class SkelFromMJCFError : public SkelFromMJCF, public ::testing::WithParamInterface<MJCFErrorCase> {};

TEST_P(SkelFromMJCFError, Throws) {
  const MJCFErrorCase& c = GetParam();
  const std::string path = write(c.xml);
  std::string expected = c.message;  // "{path}" stands for the file's path
  // The path is known only at run time, so it is filled in here; 6 is the length of "{path}".
  // Messages without the placeholder, such as those about the order, are compared as they stand.
  if (const size_t at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
  try {
    SkeletonTree::skelFromMJCF(path, c.order);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    // The std::string on the right makes this a comparison of text, not of pointers.
    EXPECT_EQ(e.what(), expected);
  }
}

// The first two cases pass "bfs", which the third shows to be an invalid order, and still expect
// the message about the file: a missing worldbody or root body is reported before the order is
// checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkelFromMJCFError,
    ::testing::Values(
        MJCFErrorCase{"no_worldbody", "<mujoco><body/></mujoco>", "bfs",
                      "Failed to load MJCF file: {path}: missing <worldbody> element"},
        MJCFErrorCase{"no_root_body", "<mujoco><worldbody><geom/></worldbody></mujoco>", "bfs",
                      "Failed to load MJCF file: {path}: missing root <body> element: the <worldbody> (line 1) holds "
                      "no <body>"},
        MJCFErrorCase{"lower_case_order", "<mujoco><worldbody><body/></worldbody></mujoco>", "bfs",
                      "MJCF: order must be 'BFS' or 'DFS'"},
        MJCFErrorCase{"empty_order", "<mujoco><worldbody><body/></worldbody></mujoco>", "",
                      "MJCF: order must be 'BFS' or 'DFS'"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SkelFromMJCF, UnreadableFileNamesThePath) {
  // One path is never written and the other holds unclosed elements, so both a failed open and a
  // failed parse are covered.
  for (const std::string& path : {(dir_.path() / "absent.xml").string(), write("<mujoco><worldbody>", "bad.xml")}) {
    try {
      SkeletonTree::skelFromMJCF(path, "DFS");
      FAIL() << path;
    } catch (const std::runtime_error& e) {
      // Only the prefix is fixed; the reason after it differs between the two failures.
      EXPECT_TRUE(std::string(e.what()).starts_with("Failed to load MJCF file: " + path + ": ")) << e.what();
    }
  }
}

TEST(SkelFromMJCFCorpus, ReadsRealHumanoidInBothOrders) {
  HX_REQUIRE_CORPUS(corpus);
  const std::string path = (corpus / "mjcf" / "booster_t1" / "t1.xml").string();
  const SkeletonTree dfs = SkeletonTree::skelFromMJCF(path, "DFS");
  const SkeletonTree bfs = SkeletonTree::skelFromMJCF(path, "BFS");
  ASSERT_GT(dfs.numJoints(), 1);
  ASSERT_EQ(dfs.numJoints(), bfs.numJoints());
  // Sets compare the names regardless of numbering. This relies on the model naming its bodies,
  // since a generated name contains the index and could differ between the orders.
  EXPECT_EQ(std::set<std::string>(dfs.names.begin(), dfs.names.end()),
            std::set<std::string>(bfs.names.begin(), bfs.names.end()));
  // One freejoint and one hinge on every other body.
  EXPECT_EQ(std::accumulate(dfs.jointCounts.begin(), dfs.jointCounts.end(), 0), dfs.numJoints());
  for (const SkeletonTree* tree : {&dfs, &bfs}) {
    EXPECT_EQ(tree->parentIndex(0), -1);
    for (int i = 1; i < tree->numJoints(); ++i) EXPECT_GE(tree->parentIndex(i), 0);
    for (const auto& q : tree->localRotations) EXPECT_NEAR(q.norm(), 1.0f, 1e-5f);
  }
  // The same body has the same parent name in both numberings.
  for (int i = 1; i < dfs.numJoints(); ++i) {
    // Indices cannot be compared across the two trees, so the body is found again by name. The
    // loop starts at 1 because the root's parent, -1, names no node.
    const int j = bfs.index(dfs.nodeName(i));
    EXPECT_EQ(bfs.nodeName(bfs.parentIndex(j)), dfs.nodeName(dfs.parentIndex(i)));
  }
}

// Numbers are held to the importer's reading: a pos beyond the float range
// or not finite is refused, naming the body, its line and the text.
struct StrictCase {
  std::string label;
  std::string body;
  std::string reason;  // after "Failed to load MJCF file: <path>: "
};

class SkelFromMJCFNumbers : public SkelFromMJCF, public ::testing::WithParamInterface<StrictCase> {};

TEST_P(SkelFromMJCFNumbers, AreRefusedAsTheImporterRefusesThem) {
  const std::string path = write("<mujoco>\n<worldbody>\n" + GetParam().body + "\n</worldbody>\n</mujoco>");
  try {
    SkeletonTree::skelFromMJCF(path, "DFS");
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to load MJCF file: " + path + ": " + GetParam().reason);
  }
}

// 1e308 is finite as a double but far above the largest float, about 3.4e38, so it is refused like
// an infinity. The NaN case nests its body to show that the message also names the enclosing body.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkelFromMJCFNumbers,
    ::testing::Values(StrictCase{"PosBeyondTheFloatRange", R"(<body name="a" pos="1e308 0 0"/>)",
                                 "body 'a' (line 3) has an invalid 'pos': '1e308 0 0' (expected 3 finite numbers)"},
                      StrictCase{"NaNPos", R"(<body name="a"><body name="b" pos="0 nan 0"/></body>)",
                                 "body 'b' (body 'a', line 3) has an invalid 'pos': '0 nan 0' (expected 3 finite "
                                 "numbers)"},
                      StrictCase{"InfiniteQuat", R"(<body name="a" quat="1 0 0 inf"/>)",
                                 "body 'a' (line 3) has an invalid 'quat': '1 0 0 inf' (expected 4 finite numbers)"},
                      StrictCase{"ShortPos", R"(<body name="a" pos="1 2"/>)",
                                 "body 'a' (line 3) has an invalid 'pos': '1 2' (expected 3 finite numbers)"}),
    [](const auto& info) { return info.param.label; });

// Included files bring in their bodies (the model's directory is the base
// of every include), and orientation forms other than quat are honoured.
TEST_F(SkelFromMJCF, FollowsIncludesAndEveryOrientationForm) {
  // The included file holds its body directly under <mujoco>, without a worldbody, because its
  // content takes the place of the <include> element inside arm.
  write(R"(<mujoco><body name="hand" pos="0 0 -0.4" euler="0 0 90"><joint/></body></mujoco>)", "arm.xml");
  const std::string path = write(R"(<mujoco><worldbody><body name="torso" pos="0 0 1"><freejoint/>
      <body name="arm" pos="0.3 0 0"><include file="arm.xml"/></body></body></worldbody></mujoco>)");
  const SkeletonTree tree = SkeletonTree::skelFromMJCF(path, "DFS");
  EXPECT_EQ(tree.nodeNames(), (std::vector<std::string>{"torso", "arm", "hand"}));
  // The include sits inside arm, so hand gets parent 1 rather than becoming a child of torso.
  EXPECT_EQ(tree.parentIndices(), (std::vector<int>{-1, 0, 1}));
  // The freejoint counts as one joint just like hand's plain joint, and arm has none.
  EXPECT_EQ(tree.jointCounts, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(tree.localTranslations[2], Eigen::Vector3f(0, 0, -0.4f));
  // Without a <compiler> element MJCF angles are in degrees, so euler "0 0 90" is a quarter turn
  // about z. The tolerance allows for rounding in the two ways of computing it.
  EXPECT_TRUE(sameCoeffs(tree.localRotations[2],
                         Eigen::Quaternionf(Eigen::AngleAxisf(0.5f * 3.14159265f, Eigen::Vector3f::UnitZ())), 1e-6f));
}

}  // namespace
}  // namespace HX::Animation
