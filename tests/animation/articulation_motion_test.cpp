// ArticulationCoordinateLayout and ArticulationMotion: block order, offsets and
// sizes, the model signature and the clip shape checks.

#include "animation/articulation_motion.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "animation_test_support.h"
#include "asset/articulation_desc.h"

namespace HX::Animation {
namespace {

using HX::Asset::ArticulationDesc;
using HX::Asset::JointDesc;
using Test::asymmetricRotation;
using Test::joint;
using Test::makeTree;
using Test::sameCoeffs;
using Type = ArticulationCoordinateType;

// Computes the 64-bit FNV-1a hash of the text, XOR before multiply, so the tests can state the
// expected signature as readable text. Bytes are taken as unsigned char because a signed char of
// 0x80 or above would sign-extend and disturb the upper bits of the hash. The buffer holds 16
// zero-padded lowercase hex digits plus the terminator.
std::string fnv1a(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// One body and no joints, so the only block a layout can hold is the free root.
ArticulationDesc singleBase() {
  ArticulationDesc desc;
  desc.skeleton_tree = makeTree({"base"}, {-1}, {{0, 0, 1}});
  desc.traversal_order = "DFS";
  return desc;
}

// base -> thigh (revolute, then prismatic) -> shin (fixed) ; base -> ball
// (spherical); "bare" has an empty joint list; body 9 does not exist.
ArticulationDesc smallRobot() {
  ArticulationDesc desc;
  desc.skeleton_tree = makeTree({"base", "thigh", "shin", "ball", "bare"}, {-1, 0, 1, 0, 0},
                                {{0, 0, 1}, {0.1f, 0, -0.2f}, {0, 0, -0.4f}, {0.3f, 0, 0}, {0, 1, 0}},
                                {Eigen::Quaternionf::Identity(), asymmetricRotation(), Eigen::Quaternionf::Identity(),
                                 Eigen::Quaternionf::Identity(), Eigen::Quaternionf::Identity()});
  desc.traversal_order = "BFS";
  desc.joints[1] = {joint(JointDesc::REVOLUTE, "hip", {0, 1, 0}, -0.5f, 2.0f),
                    joint(JointDesc::PRISMATIC, "slide", {1, 0, 0}, 0.0f, 0.1f)};
  desc.joints[2] = {joint(JointDesc::FIXED, "weld")};
  desc.joints[3] = {joint(JointDesc::SPHERICAL, "socket")};
  // An empty joint list adds no block, so body 4 does not appear in the expected table of the
  // block order test.
  desc.joints[4] = {};
  // Body 9 is outside the five-node tree. The layout is still accepted, and no "ghost" block is
  // expected from it.
  desc.joints[9] = {joint(JointDesc::REVOLUTE, "ghost")};
  return desc;
}

TEST(ArticulationCoordinateLayout, FreeRootSignatureFigure) {
  const ArticulationCoordinateLayout layout = ArticulationCoordinateLayout::fromData(singleBase(), true);
  EXPECT_EQ(layout.nq(), 7);
  EXPECT_EQ(layout.nv(), 6);
  EXPECT_TRUE(layout.hasFreeRoot());
  ASSERT_EQ(layout.blocks().size(), 1u);
  const ArticulationCoordinateBlock& b = layout.blocks()[0];
  EXPECT_EQ(b.type, Type::FREE);
  EXPECT_EQ(b.jointName, "$free_root");
  EXPECT_EQ(b.bodyName, "base");
  EXPECT_EQ(b.parentBodyIndex, -1);
  EXPECT_EQ(b.jointIndexInBody, -1);
  EXPECT_EQ(b.referenceTranslation, Eigen::Vector3f(0, 0, 1));
  EXPECT_EQ(b.lowerLimit, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(b.upperLimit, std::numeric_limits<float>::infinity());
  EXPECT_EQ(b.qSize, 7);
  EXPECT_EQ(b.qdSize, 6);
  // The literal digest pins the signature independently of the helper above, while the next check
  // spells out the hashed text. That text holds the traversal order, the free root flag and then
  // the block's fields, ending in its sizes 7 and 6. The q and qd offsets are not written.
  EXPECT_EQ(layout.modelSignature(), "db53ecd167ac067b");
  EXPECT_EQ(layout.modelSignature(), fnv1a("DFS|1|0:-1:-1:base:$free_root:4:0,0,0:0,0,1:1,0,0,0:-inf:inf:7:6"));
  EXPECT_NE(layout.tree(), nullptr);
}

// Without a free root and joints the layout has no blocks but still keeps the traversal order, so
// the signature text shrinks to the order and the flag, with no trailing separator.
TEST(ArticulationCoordinateLayout, NoFreeRootSignatureFigure) {
  const ArticulationCoordinateLayout layout = ArticulationCoordinateLayout::fromData(singleBase(), false);
  EXPECT_EQ(layout.nq(), 0);
  EXPECT_EQ(layout.nv(), 0);
  EXPECT_TRUE(layout.blocks().empty());
  EXPECT_EQ(layout.traversalOrder(), "DFS");
  EXPECT_EQ(layout.modelSignature(), "ba41eacb1cc6a138");
  EXPECT_EQ(layout.modelSignature(), fnv1a("DFS|0"));
}

TEST(ArticulationCoordinateLayout, BlocksFollowBodiesThenJointOrder) {
  const ArticulationDesc desc = smallRobot();
  const ArticulationCoordinateLayout layout = ArticulationCoordinateLayout::fromData(desc, true);
  EXPECT_EQ(layout.tree(), desc.skeleton_tree);
  struct Expected {
    const char* joint;
    Type type;
    int body, parent, jointInBody, qOffset, qSize, qdOffset, qdSize;
  };
  // Offsets are running sums of the sizes before them. The free root takes 7 q and 6 qd values, so
  // "hip" starts at 7 and 6. "weld" has size 0, so "socket" shares its offsets 9 and 8, and its
  // own 4 and 3 values bring the totals to 13 and 11.
  const Expected expected[] = {{"$free_root", Type::FREE, 0, -1, -1, 0, 7, 0, 6},
                               {"hip", Type::REVOLUTE, 1, 0, 0, 7, 1, 6, 1},
                               {"slide", Type::PRISMATIC, 1, 0, 1, 8, 1, 7, 1},
                               {"weld", Type::FIXED, 2, 1, 0, 9, 0, 8, 0},
                               {"socket", Type::SPHERICAL, 3, 0, 0, 9, 4, 8, 3}};
  ASSERT_EQ(layout.blocks().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const ArticulationCoordinateBlock& b = layout.blocks()[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.joint);
    EXPECT_EQ(b.jointName, e.joint);
    EXPECT_EQ(b.type, e.type);
    EXPECT_EQ(b.bodyIndex, e.body);
    EXPECT_EQ(b.bodyName, desc.skeleton_tree->nodeName(e.body));
    EXPECT_EQ(b.parentBodyIndex, e.parent);
    EXPECT_EQ(b.jointIndexInBody, e.jointInBody);
    EXPECT_EQ(b.qOffset, e.qOffset);
    EXPECT_EQ(b.qSize, e.qSize);
    EXPECT_EQ(b.qdOffset, e.qdOffset);
    EXPECT_EQ(b.qdSize, e.qdSize);
    // The reference transform belongs to the body, not the joint, so "hip" and "slide" must both
    // carry that of body 1.
    EXPECT_EQ(b.referenceTranslation, desc.skeleton_tree->localTranslations[e.body]);
    EXPECT_TRUE(sameCoeffs(b.referenceRotation, desc.skeleton_tree->localRotations[e.body]));
  }
  const ArticulationCoordinateBlock& hip = layout.blocks()[1];
  EXPECT_EQ(hip.axis, Eigen::Vector3f(0, 1, 0));
  EXPECT_EQ(hip.lowerLimit, -0.5f);
  EXPECT_EQ(hip.upperLimit, 2.0f);
  EXPECT_EQ(layout.nq(), 13);
  EXPECT_EQ(layout.nv(), 11);
  EXPECT_EQ(layout.traversalOrder(), "BFS");
}

TEST(ArticulationCoordinateLayout, SignatureTextWritesRotationWFirst) {
  ArticulationDesc desc = smallRobot();
  // Leaves the hip as the only joint, so that the expected text below needs just one block.
  desc.joints = {{1, {joint(JointDesc::REVOLUTE, "hip", {0, 1, 0}, -0.5f, 2.0f)}}};
  const Eigen::Quaternionf r = asymmetricRotation();
  std::ostringstream text;
  // Nine significant digits are enough to tell any two floats apart. 0.1f is written as
  // 0.100000001, where the stream's default of six digits would give 0.1 and a different hash.
  text.precision(9);
  text << "BFS|0|1:0:0:thigh:hip:1:0,1,0:" << double(0.1f) << ",0," << double(-0.2f) << ":" << double(r.w()) << ","
       << double(r.x()) << "," << double(r.y()) << "," << double(r.z()) << ":-0.5:2:1:1";
  EXPECT_EQ(ArticulationCoordinateLayout::fromData(desc, false).modelSignature(), fnv1a(text.str()));
}

// One edit to the small robot and whether it must alter the signature. The label becomes part of
// the test name, so it has to be unique and made of letters, digits and underscores.
struct SignatureChange {
  const char* label;
  std::function<void(ArticulationDesc&)> change;
  bool changes;
};

class ModelSignature : public ::testing::TestWithParam<SignatureChange> {};

// Builds the robot twice, edits only the second and compares the two signatures. The format is
// checked for every case, including those where the signature must stay equal.
TEST_P(ModelSignature, TracksTheLayoutContent) {
  const std::string before = ArticulationCoordinateLayout::fromData(smallRobot(), true).modelSignature();
  ArticulationDesc desc = smallRobot();
  GetParam().change(desc);
  const std::string after = ArticulationCoordinateLayout::fromData(desc, true).modelSignature();
  EXPECT_EQ(after.size(), 16u);
  EXPECT_EQ(after.find_first_not_of("0123456789abcdef"), std::string::npos);
  if (GetParam().changes) {
    EXPECT_NE(before, after);
  } else {
    EXPECT_EQ(before, after);
  }
}

// The limit case moves 2.0f to the next float, about 2.00000024, which shows only from the ninth
// digit on. The joint swap keeps nq and nv as they were, so a signature built from sizes alone
// would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelSignature,
    ::testing::Values(
        SignatureChange{"same_description", [](ArticulationDesc&) {}, false},
        SignatureChange{"kp_not_part_of_layout", [](ArticulationDesc& d) { d.joints[1][0].kp = 100.0f; }, false},
        SignatureChange{"body_name",
                        [](ArticulationDesc& d) {
                          // Copies the tree's data and builds a new tree in which one letter of
                          // one body name differs, so parents and transforms cannot be the cause
                          // of a changed signature.
                          auto t = *d.skeleton_tree;
                          d.skeleton_tree = makeTree({"base", "Thigh", "shin", "ball", "bare"}, t.parents,
                                                     t.localTranslations, t.localRotations);
                        },
                        true},
        SignatureChange{"limit_ninth_digit",
                        [](ArticulationDesc& d) { d.joints[1][0].hi_limit = std::nextafter(2.0f, 3.0f); }, true},
        SignatureChange{"axis_component", [](ArticulationDesc& d) { d.joints[1][1].axis.y() = 1e-6f; }, true},
        SignatureChange{"joint_order_in_body",
                        [](ArticulationDesc& d) { std::swap(d.joints[1][0], d.joints[1][1]); }, true},
        SignatureChange{"traversal_order", [](ArticulationDesc& d) { d.traversal_order = "DFS"; }, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ArticulationCoordinateLayout, RefusesWhatItCannotLayOut) {
  // Turns the outcome into a string so refusals and acceptance can be compared alike. Only
  // std::runtime_error is caught; another exception type would escape and fail the test.
  auto message = [](const ArticulationDesc& desc, bool freeRoot) -> std::string {
    try {
      ArticulationCoordinateLayout::fromData(desc, freeRoot);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "accepted";
  };
  EXPECT_EQ(message(ArticulationDesc{}, false), "ArticulationCoordinateLayout requires a SkeletonTree");
  // The values lie on both sides of the accepted joint types. 4 is also the number the signature
  // text writes for a free root block, so a joint description cannot request one through its type.
  for (int code : {-1, 4, 7}) {
    ArticulationDesc desc = smallRobot();
    desc.joints[3][0].type = static_cast<JointDesc::Type>(code);
    EXPECT_EQ(message(desc, false), "Unsupported articulation joint type") << code;
  }
  // A tree with no bodies has nothing for a free root to attach to, so it is refused only when a
  // free root is asked for. Otherwise it gives a layout with zero coordinates.
  ArticulationDesc empty;
  empty.skeleton_tree = makeTree({}, {});
  EXPECT_NE(message(empty, true).find("free root"), std::string::npos);
  EXPECT_EQ(ArticulationCoordinateLayout::fromData(empty, false).nq(), 0);
}

TEST(ArticulationCoordinateLayout, DefaultLayoutIsEmptyWithoutTree) {
  const ArticulationCoordinateLayout layout;
  EXPECT_EQ(layout.nq(), 0);
  EXPECT_EQ(layout.tree(), nullptr);
  // With no traversal order, no free root and no blocks, the separator and the 0 flag are all that
  // gets hashed.
  EXPECT_EQ(layout.modelSignature(), fnv1a("|0"));
}

// ---- ArticulationMotion ---------------------------------------------------

struct BadClipCase {
  const char* label;
  int frames;
  float fps;
  size_t q, qd;  // layout nq 13, nv 11
  const char* message;
};

class ArticulationMotionRejects : public ::testing::TestWithParam<BadClipCase> {};

TEST_P(ArticulationMotionRejects, WithTheFirstFailingCheck) {
  const BadClipCase& c = GetParam();
  const ArticulationCoordinateLayout layout = ArticulationCoordinateLayout::fromData(smallRobot(), true);
  try {
    // The arrays are zero-filled, since only their lengths matter to these checks.
    ArticulationMotion(layout, c.frames, c.fps, "clip", std::vector<float>(c.q), std::vector<float>(c.qd));
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

// Several rows break more than one rule to fix the order of the checks: frame count, fps, q, then
// qd. For two frames the right lengths are 26 and 22, so 27 with 3 must report q. The NaN row has
// correct lengths, leaving fps as the only reason to refuse; NaN fails every ordered comparison,
// so a plain "fps <= 0" test would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArticulationMotionRejects,
    ::testing::Values(
        BadClipCase{"negative_frames", -1, 0.0f, 1, 1, "ArticulationMotion frame count must be non-negative"},
        BadClipCase{"zero_fps", 2, 0.0f, 1, 1, "ArticulationMotion fps must be positive"},
        BadClipCase{"nan_fps", 2, std::numeric_limits<float>::quiet_NaN(), 26, 22,
                    "ArticulationMotion fps must be positive"},
        BadClipCase{"q_one_too_many_qd_wrong", 2, 30.0f, 27, 3, "ArticulationMotion q shape does not match layout"},
        BadClipCase{"qd_short", 2, 30.0f, 26, 21, "ArticulationMotion qd shape does not match layout"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ArticulationMotion, KeepsClipAndLayout) {
  const ArticulationCoordinateLayout layout = ArticulationCoordinateLayout::fromData(smallRobot(), true);
  // Zero frames are valid with empty arrays, and the duration is then 0 instead of the negative
  // value that (frames - 1) / fps would give.
  const ArticulationMotion empty(layout, 0, 30.0f, "none", {}, {});
  EXPECT_EQ(empty.duration(), 0.0f);
  std::vector<float> q(3 * 13);
  // Sets the hip coordinate, q offset 7, in the second frame of 13 values. A nonzero entry lets
  // the q() comparison below tell the stored data from a zeroed array.
  q[13 + 7] = 0.25f;
  const ArticulationMotion clip(layout, 3, 20.0f, "walk", q, std::vector<float>(3 * 11));
  EXPECT_EQ(clip.numFrames(), 3);
  // Duration counts the intervals between frames: three frames at 20 fps span 2 / 20 = 0.1 s, not
  // 0.15 s.
  EXPECT_FLOAT_EQ(clip.duration(), 0.1f);
  EXPECT_EQ(clip.fps(), 20.0f);
  EXPECT_EQ(clip.motionName(), "walk");
  EXPECT_EQ(clip.q(), q);
  EXPECT_EQ(clip.layout().modelSignature(), layout.modelSignature());
  EXPECT_EQ(clip.layout().tree(), layout.tree());
}

}  // namespace
}  // namespace HX::Animation
