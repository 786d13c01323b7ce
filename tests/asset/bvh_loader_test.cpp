/*
 * Writes small BVH texts to a temporary folder, loads them through BVHLoader's three entry points
 * (loadSkeleton, loadMotion and parse) and checks skeletons, motion values, warnings and exact
 * error texts. The texts are put together from a hierarchy part and a motion part, whose rows must
 * supply one value per declared channel. Results are read back from the motion's flat arrays by
 * frame and joint. Later tests turn to the armature mode, to very deep, very large and damaged
 * input, and to real files, which are compared with a separate token count or edited in one place
 * to provoke a refusal.
 */
#include "asset/bvh_loader.h"

#include <cmath>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "import_test_files.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using Animation::SkeletonMotion;
using Animation::SkeletonTree;

constexpr float kDeg = 3.14159265358979f / 180.0f;

// A file with the given hierarchy body (everything after "HIERARCHY") and
// motion section (everything after "MOTION").
std::string bvh(const std::string& hierarchy, const std::string& motion) {
  // No newline is added after the motion part, so a case can end the file in the middle of a row.
  return "HIERARCHY\n" + hierarchy + "\nMOTION\n" + motion;
}

// Root "Hips" with `rootChannels`, one child "Chest" with `chestChannels`
// and an end site.
std::string twoJointHierarchy(const std::string& rootChannels, const std::string& chestChannels = "CHANNELS 0") {
  // By default Chest declares zero channels, so a motion row holds the root's values alone. An
  // explicit "CHANNELS 0" draws no warning, unlike a joint with no CHANNELS line.
  return "ROOT Hips\n{\n  OFFSET 1 2 3\n  " + rootChannels + "\n  JOINT Chest\n  {\n    OFFSET 0 10 0\n    " +
         chestChannels + "\n    End Site\n    {\n      OFFSET 0 5 0\n    }\n  }\n}";
}

class BvhTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  // Returns the path as the loader takes it. A second write under the same name replaces the first
  // file, so tests that compare two files name them apart.
  std::string write(const std::string& text, const std::string& name = "m.bvh") {
    return HX::Test::writeFileBytes(dir_.path() / name, text).string();
  }
  HX::Test::TempDir dir_;
};

Eigen::Quaternionf rotationWxyz(const SkeletonMotion& m, int frame, int joint) {
  // Four floats per joint, joints within frames: with 2 joints, frame 1 joint 1 starts at 4 x (1 x
  // 2 + 1) = 12. The cast makes the multiplication run in size_t.
  const float* q = m.localRotationsWxyzFlat().data() + 4 * (size_t(frame) * m.numJoints() + joint);
  // Eigen's constructor takes w first, matching the array's order, although coeffs() lists w last.
  return Eigen::Quaternionf(q[0], q[1], q[2], q[3]);
}

Eigen::Vector3f rootAt(const SkeletonMotion& m, int frame) {
  const float* t = m.rootTranslationsFlat().data() + 3 * frame;
  return {t[0], t[1], t[2]};
}

// Compares the angle between the rotations in radians, so q and -q, which are the same rotation,
// count as equal.
void expectQuatNear(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b) {
  EXPECT_NEAR(a.angularDistance(b), 0.0f, 1e-5f) << a.coeffs().transpose() << " vs " << b.coeffs().transpose();
}

// The scale of 0.01 applies to positions and not to angles. The fourth value, 90, belongs to
// Zrotation, and a 90 degree turn about z has w and z equal to cos 45 = sin 45 = 0.7071. The frame
// rate is 1 / 0.008333 = 120.005, hence the tolerance around 120.
TEST_F(BvhTest, RootPositionAndZxyRotationFromTheChannelValues) {
  const std::string path =
      write(bvh(twoJointHierarchy("CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation"),
                "Frames: 1\nFrame Time: 0.008333\n1 2 3 90 0 0\n"));
  const BVHImportResult r = BVHLoader::parse(path, 0.01f, false);
  EXPECT_TRUE(rootAt(r.motion, 0).isApprox(Eigen::Vector3f(0.01f, 0.02f, 0.03f)));
  const float* q = r.motion.localRotationsWxyzFlat().data();
  EXPECT_NEAR(q[0], 0.70710678f, 1e-6f);
  EXPECT_NEAR(q[1], 0.0f, 1e-7f);
  EXPECT_NEAR(q[2], 0.0f, 1e-7f);
  EXPECT_NEAR(q[3], 0.70710678f, 1e-6f);
  EXPECT_EQ(r.frame_count, 1);
  EXPECT_FLOAT_EQ(r.frame_time, 0.008333f);
  EXPECT_NEAR(r.frame_rate, 120.0f, 0.01f);
  EXPECT_FLOAT_EQ(r.motion.fps(), 1.0f / 0.008333f);
  EXPECT_EQ(r.motion.motionName(), path);
  EXPECT_TRUE(r.diagnostics.warnings.empty());
}

// The scale applies to offsets as well: Chest's 0 10 0 becomes 0 0.1 0. The End Site block has an
// offset of its own but adds neither a node name nor a parent index.
TEST_F(BvhTest, SkeletonHasScaledOffsetsIdentityBindsAndNoEndSiteJoints) {
  const SkeletonTree t =
      BVHLoader::loadSkeleton(write(bvh(twoJointHierarchy("CHANNELS 3 Zrotation Xrotation Yrotation"),
                                        "Frames: 1\nFrame Time: 0.1\n0 0 0\n")),
                              0.01f, false);
  ASSERT_EQ(t.numJoints(), 2);
  EXPECT_EQ(t.nodeNames(), (std::vector<std::string>{"Hips", "Chest"}));
  EXPECT_EQ(t.parentIndices(), (std::vector<int>{-1, 0}));
  EXPECT_TRUE(t.localTranslations[0].isApprox(Eigen::Vector3f(0.01f, 0.02f, 0.03f)));
  EXPECT_TRUE(t.localTranslations[1].isApprox(Eigen::Vector3f(0.0f, 0.1f, 0.0f)));
  EXPECT_TRUE(t.localRotations[1].coeffs().isApprox(Eigen::Quaternionf::Identity().coeffs()));
  EXPECT_EQ(t.jointCounts, (std::vector<int>{1, 0}));
}

// The values hold two frames that must both give the expected translation.
struct RootTranslationCase {
  const char* name;
  std::string rootChannels;
  std::string values;
  Eigen::Vector3f expected;  // at scale 0.5
};

class BvhRootTranslation : public BvhTest, public ::testing::WithParamInterface<RootTranslationCase> {};

TEST_P(BvhRootTranslation, ComesFromPositionChannelsOrElseTheOffset) {
  const RootTranslationCase& c = GetParam();
  const SkeletonMotion m = BVHLoader::loadMotion(
      write(bvh(twoJointHierarchy(c.rootChannels), "Frames: 2\nFrame Time: 0.5\n" + c.values)), 0.5f, false);
  ASSERT_EQ(m.numFrames(), 2);
  for (int f = 0; f < 2; ++f) EXPECT_TRUE(rootAt(m, f).isApprox(c.expected)) << rootAt(m, f).transpose();
}

// With no position channel the root keeps its offset, 1 2 3 x 0.5. A single position channel
// replaces the whole offset: Yposition 4 gives 0 2 0, with x and z zero. The last case lists Z, X,
// Y, so 6 2 4 is read as x 2, y 4, z 6 and halves to 1 2 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, BvhRootTranslation,
    ::testing::Values(RootTranslationCase{"RotationOnly", "CHANNELS 1 Yrotation", "10\n20\n", {0.5f, 1.0f, 1.5f}},
                      RootTranslationCase{"YpositionOnly", "CHANNELS 1 Yposition", "4\n4\n", {0.0f, 2.0f, 0.0f}},
                      RootTranslationCase{"AllPositions", "CHANNELS 3 Zposition Xposition Yposition", "6 2 4 6 2 4\n",
                                          {1.0f, 2.0f, 3.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BvhTest, RotationsComposeInTheListedChannelOrder) {
  // The same two numbers go to whichever channels are listed: 30 is the x angle in the first file
  // and the y angle in the second.
  const std::string motion = "Frames: 1\nFrame Time: 0.1\n30 50\n";
  const SkeletonMotion xy =
      BVHLoader::loadMotion(write(bvh(twoJointHierarchy("CHANNELS 2 Xrotation Yrotation"), motion), "xy.bvh"), 1, false);
  const SkeletonMotion yx =
      BVHLoader::loadMotion(write(bvh(twoJointHierarchy("CHANNELS 2 Yrotation Xrotation"), motion), "yx.bvh"), 1, false);
  const Eigen::Quaternionf rx(Eigen::AngleAxisf(30 * kDeg, Eigen::Vector3f::UnitX()));
  const Eigen::Quaternionf ry(Eigen::AngleAxisf(50 * kDeg, Eigen::Vector3f::UnitY()));
  const Eigen::Quaternionf ry30(Eigen::AngleAxisf(30 * kDeg, Eigen::Vector3f::UnitY()));
  const Eigen::Quaternionf rx50(Eigen::AngleAxisf(50 * kDeg, Eigen::Vector3f::UnitX()));
  expectQuatNear(rotationWxyz(xy, 0, 0), rx * ry);
  expectQuatNear(rotationWxyz(yx, 0, 0), ry30 * rx50);
  // Guards the checks above: the reversed product is clearly a different rotation, so they could
  // not pass with the wrong order.
  EXPECT_GT(rotationWxyz(xy, 0, 0).angularDistance(ry * rx), 0.1f);
  expectQuatNear(rotationWxyz(xy, 0, 1), Eigen::Quaternionf::Identity());  // no channels
}

TEST_F(BvhTest, MotionValuesIgnoreLineBreaks) {
  const std::string h = twoJointHierarchy("CHANNELS 3 Xposition Yposition Zposition", "CHANNELS 1 Zrotation");
  const SkeletonMotion rows =
      BVHLoader::loadMotion(write(bvh(h, "Frames: 2\nFrame Time: 0.1\n1 2 3 45\n4 5 6 90\n"), "a.bvh"), 1, false);
  // The same eight numbers as the first file, split by newlines, a carriage return and a tab, and
  // ending without a newline. Each frame takes four values, so the second is 4 5 6 90 in both
  // files.
  const SkeletonMotion flat =
      BVHLoader::loadMotion(write(bvh(h, "Frames: 2\nFrame Time: 0.1\n1\n2 3 45 4 5\r\n6\t90"), "b.bvh"), 1, false);
  EXPECT_EQ(rows.rootTranslationsFlat(), flat.rootTranslationsFlat());
  EXPECT_EQ(rows.localRotationsWxyzFlat(), flat.localRotationsWxyzFlat());
  EXPECT_TRUE(rootAt(rows, 1).isApprox(Eigen::Vector3f(4, 5, 6)));
  expectQuatNear(rotationWxyz(rows, 1, 1), Eigen::Quaternionf(Eigen::AngleAxisf(90 * kDeg, Eigen::Vector3f::UnitZ())));
}

// Braces end a word without any blank around them. Leg has no CHANNELS line, so a warning is due,
// but the file still loads with two joints.
TEST_F(BvhTest, KeywordsDirectlyAgainstBracesAreSeparateTokens) {
  const std::string text = bvh("ROOT Hips{OFFSET 0 0 0 CHANNELS 1 Xrotation JOINT Leg{OFFSET 0 0 1}}",
                               "Frames: 1\nFrame Time: 0.1\n45");
  const BVHImportResult r = BVHLoader::parse(write(text), 1, false);
  EXPECT_EQ(r.motion.numJoints(), 2);
  EXPECT_EQ(r.diagnostics.warnings, (std::vector<std::string>{"joint 'Leg' has no CHANNELS"}));
  // Takes the printed copy of the warning, which was checked through the diagnostics above.
  takeStderr();
}

// The message is given without its ending, since the path is known only once the test has written
// the file.
struct FailureCase {
  const char* name;
  std::string text;
  std::string message;
};

class BvhParseFailure : public BvhTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BvhParseFailure, ThrowsTheMessageAndPrintsNothing) {
  const std::string path = write(GetParam().text);
  // Each text must fail in the same way through each entry point, so loadSkeleton has to reject
  // bad motion data too, although it returns no motion.
  for (int entry = 0; entry < 3; ++entry) {
    try {
      if (entry == 0) BVHLoader::loadSkeleton(path, 1, false);
      if (entry == 1) BVHLoader::loadMotion(path, 1, false);
      if (entry == 2) BVHLoader::parse(path, 1, false);
      ADD_FAILURE() << "entry " << entry << " did not throw";
    } catch (const std::runtime_error& e) {
      // The whole text is compared, including the quoted path added at the end.
      EXPECT_EQ(std::string(e.what()), GetParam().message + " in '" + path + "'") << "entry " << entry;
    }
  }
}

const std::string kRot = twoJointHierarchy("CHANNELS 3 Zrotation Xrotation Yrotation");
// Three values, one for each channel of kRot.
const std::string kOneFrame = "Frames: 1\nFrame Time: 0.1\n0 0 0\n";

// Frames count from 0 in the messages: MissingValues has five of the six values it needs, so frame
// 1 is the one cut short. The 2000000000 frame case must stop at that same place, the first absent
// row. Likewise a channel count of 2147483647 must end when the tokens run out. 1e99 does not fit
// a float and is reported as no float at all, whereas 3e38 fits and is left to the range checks in
// the cases further down.
INSTANTIATE_TEST_SUITE_P(
    Cases, BvhParseFailure,
    ::testing::Values(
        FailureCase{"LowerCaseHierarchy", "hierarchy\nROOT a\n{\n}", "BVH: expected 'HIERARCHY', got 'hierarchy'"},
        FailureCase{"FrameTimeWithoutBlank", bvh(kRot, "Frames: 1\nFrame Time:0.1\n0 0 0"),
                    "BVH: expected 'Time:', got 'Time:0.1'"},
        FailureCase{"LowerCaseChannel", bvh(twoJointHierarchy("CHANNELS 1 xrotation"), kOneFrame),
                    "BVH: unsupported channel 'xrotation'"},
        FailureCase{"MalformedEndSiteOffset",
                    bvh("ROOT a\n{\nOFFSET 0 0 0\nCHANNELS 1 Xrotation\nEnd Site\n{\nOFFSET 0 5x 0\n}\n}", kOneFrame),
                    "BVH: expected float for End Site OFFSET y, got '5x'"},
        FailureCase{"MalformedOffset", bvh("ROOT a\n{\nOFFSET 0 0 1e99\n}", kOneFrame),
                    "BVH: expected float for OFFSET z, got '1e99'"},
        FailureCase{"ZeroFrames", bvh(kRot, "Frames: 0\nFrame Time: 0.1\n"), "BVH: frame count must be positive, got 0"},
        FailureCase{"FractionalFrames", bvh(kRot, "Frames: 2.5\nFrame Time: 0.1\n"),
                    "BVH: expected integer for Frames, got '2.5'"},
        FailureCase{"ZeroFrameTime", bvh(kRot, "Frames: 1\nFrame Time: 0\n0 0 0"), "BVH: frame time must be positive, got 0 s"},
        FailureCase{"MissingValues", bvh(kRot, "Frames: 2\nFrame Time: 0.1\n0 0 0\n0 0\n"),
                    "BVH: missing channel data at frame 1"},
        FailureCase{"HugeFrameCountInATinyFile", bvh(kRot, "Frames: 2000000000\nFrame Time: 0.1\n0 0 0\n"),
                    "BVH: missing channel data at frame 1"},
        FailureCase{"BadMotionValue", bvh(kRot, "Frames: 1\nFrame Time: 0.1\n0 zero 0"),
                    "BVH: expected float for motion channel, got 'zero'"},
        FailureCase{"NoChannels", bvh(twoJointHierarchy("CHANNELS 0"), "Frames: 1\nFrame Time: 0.1\n"),
                    "BVH: hierarchy has no animated channels"},
        FailureCase{"NegativeChannelCount", bvh(twoJointHierarchy("CHANNELS -3 Xrotation"), kOneFrame),
                    "BVH: negative CHANNELS count -3 for joint 'Hips'"},
        FailureCase{"RootInsideABlock", bvh("ROOT a\n{\nROOT b\n}", kOneFrame),
                    "BVH: unexpected hierarchy token 'ROOT'"},
        FailureCase{"SecondRoot", bvh(kRot + "\nROOT b\n{\n}", kOneFrame), "BVH: expected 'MOTION', got 'ROOT'"},
        FailureCase{"CutInsideHierarchy", "HIERARCHY\nROOT a\n{\nOFFSET 0 0", "BVH: unexpected end of file"},
        FailureCase{"ChannelCountBeyondTheFile", "HIERARCHY\nROOT a\n{\nCHANNELS 2147483647 Xrotation",
                    "BVH: unexpected end of file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers that read but cannot be right: a frame time that makes the frame
// rate overflow, non-finite values, and lengths that would make forward
// kinematics overflow.
const std::string kMoving = twoJointHierarchy("CHANNELS 4 Xposition Yposition Zposition Xrotation",
                                              "CHANNELS 2 Xrotation Yrotation");
std::string oneRoot(const std::string& inside) {
  // Cuts the six characters "0 0 0\n" from the end of kOneFrame and puts back a single value,
  // since this hierarchy has one channel.
  return bvh("ROOT a\n{\n" + inside + "\nCHANNELS 1 Xrotation\n}", kOneFrame.substr(0, kOneFrame.size() - 6) + "0\n");
}

// NaN is not greater than zero, so it gets the "must be positive" message, while infinity and
// 1e-45 are positive and fail the range check instead. Reach adds up along the chain: two offsets
// of 6e17 are each within 1e18, but joint b ends at 1.2e18. In NaNRotation a row has six values,
// four for Hips and two for Chest, so the last one of the second row is Chest's Yrotation at frame
// 1.
INSTANTIATE_TEST_SUITE_P(
    Numbers, BvhParseFailure,
    ::testing::Values(
        FailureCase{"SubnormalFrameTime", bvh(kRot, "Frames: 1\nFrame Time: 1e-45\n0 0 0"),
                    "BVH: frame time 1e-45 s is out of range (finite and at least 1e-06 s)"},
        FailureCase{"FrameTimeBelowTheBound", bvh(kRot, "Frames: 1\nFrame Time: 9e-7\n0 0 0"),
                    "BVH: frame time 9e-07 s is out of range (finite and at least 1e-06 s)"},
        FailureCase{"InfiniteFrameTime", bvh(kRot, "Frames: 1\nFrame Time: inf\n0 0 0"),
                    "BVH: frame time inf s is out of range (finite and at least 1e-06 s)"},
        FailureCase{"NaNFrameTime", bvh(kRot, "Frames: 1\nFrame Time: nan\n0 0 0"),
                    "BVH: frame time must be positive, got nan s"},
        FailureCase{"NaNOffset", oneRoot("OFFSET nan 0 0"), "BVH: OFFSET of joint 'a' is not finite: nan 0 0"},
        FailureCase{"InfiniteEndSiteOffset", oneRoot("OFFSET 0 0 0\nEnd Site\n{\nOFFSET 0 -inf 0\n}"),
                    "BVH: End Site OFFSET of joint 'a' is not finite: 0 -inf 0"},
        FailureCase{"OffsetBeyondTheReach", oneRoot("OFFSET 3e38 0 0"),
                    "BVH: OFFSET of joint 'a' puts it 3e+38 from the root, beyond 1e+18"},
        FailureCase{"ChainBeyondTheReach",
                    bvh("ROOT a\n{\nOFFSET 0 6e17 0\nCHANNELS 1 Xrotation\nJOINT b\n{\nOFFSET 0 6e17 0\n"
                        "CHANNELS 0\n}\n}",
                        kOneFrame.substr(0, kOneFrame.size() - 6) + "0\n"),
                    "BVH: OFFSET of joint 'b' puts it 1.2e+18 from the root, beyond 1e+18"},
        FailureCase{"NaNRotation", bvh(kMoving, "Frames: 2\nFrame Time: 0.1\n0 0 0 0 0 0\n0 0 0 0 0 nan\n"),
                    "BVH: invalid Yrotation value nan for joint 'Chest' at frame 1"},
        FailureCase{"InfinitePosition", bvh(kMoving, "Frames: 1\nFrame Time: 0.1\ninf 0 0 0 0 0\n"),
                    "BVH: invalid Xposition value inf for joint 'Hips' at frame 0"},
        FailureCase{"PositionBeyondTheReach", bvh(kMoving, "Frames: 1\nFrame Time: 0.1\n0 0 3e38 0 0 0\n"),
                    "BVH: invalid Zposition value 3e+38 for joint 'Hips' at frame 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BvhTest, LargeButSoundNumbersLoad) {
  // Angles of any finite size and lengths up to the reach bound are sound.
  const BVHImportResult r = BVHLoader::parse(
      write(bvh(twoJointHierarchy("CHANNELS 4 Xposition Yposition Zposition Xrotation"),
                "Frames: 1\nFrame Time: 1e-6\n1e17 0 0 3e38\n")),
      1, false);
  // A frame time exactly at the lower bound is accepted.
  EXPECT_EQ(r.frame_rate, 1e6f);
  EXPECT_EQ(rootAt(r.motion, 0), Eigen::Vector3f(1e17f, 0, 0));
  // Only finiteness is checked: near 3e38 neighbouring floats lie far more than a full turn apart,
  // so no particular rotation can be expected.
  EXPECT_TRUE(rotationWxyz(r.motion, 0, 0).coeffs().allFinite());
}

// These messages carry the path in their own wording, without the quoted ending of the parse
// errors. A directory needs separate handling because Linux lets it be opened for reading and only
// the read fails.
TEST_F(BvhTest, FileErrorsNameThePath) {
  const std::string missing = (dir_.path() / "absent.bvh").string();
  const std::string empty = write("", "empty.bvh");
  const std::string directory = dir_.path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "Failed to open BVH file: " + missing + ": No such file or directory"},
      {empty, "BVH file is empty: " + empty},
      {directory, "Failed to open BVH file: " + directory + ": is a directory"}};
  for (const auto& [path, message] : cases) {
    try {
      BVHLoader::parse(path, 1, false);
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST_F(BvhTest, WarningsArePrintedOnceByMotionEntriesOnly) {
  const std::string hierarchy =
      "ROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 1 Xrotation\n  JOINT Bare\n  {\n    JOINT Leaf\n    {\n    }\n  }\n"
      "  JOINT Arm\n  {\n    OFFSET 1 0 0\n    CHANNELS 2 Xposition Zrotation\n  }\n}";
  // Hips has one channel and Arm two, so two frames use six values. The 7 and 8 left over give one
  // warning between them.
  const std::string path = write(bvh(hierarchy, "Frames: 2\nFrame Time: 0.1\n0 1 0\n0 2 0\n7 8"));
  // The order is part of the check. Leaf comes before Bare, the joint that encloses it, then come
  // the leftover tokens, and Arm's ignored position channel is last.
  const std::vector<std::string> expected = {
      "joint 'Leaf' has no OFFSET; using zero",
      "joint 'Leaf' has no CHANNELS",
      "joint 'Bare' has no OFFSET; using zero",
      "joint 'Bare' has no CHANNELS",
      "BVH has extra tokens after expected motion data",
      "joint 'Arm' has animated position channels; SkeletonMotion stores only root translation, so non-root "
      "position animation is ignored"};

  EXPECT_EQ(BVHLoader::loadSkeleton(path, 1, false).numJoints(), 4);
  // Loading the skeleton alone succeeds on the same file and prints none of the warnings.
  EXPECT_EQ(takeStderr(), "");

  const BVHImportResult r = BVHLoader::parse(path, 1, false);
  EXPECT_EQ(r.diagnostics.warnings, expected);
  std::string block = "BVHLoader " + path + " warnings (6):\n";
  for (const std::string& w : expected) block += "  warning: " + w + "\n";
  EXPECT_EQ(takeStderr(), block);

  const SkeletonMotion m = BVHLoader::loadMotion(path, 1, false);
  // The earlier takeStderr emptied the capture, so an equal block here means loadMotion printed
  // the warnings itself, and once.
  EXPECT_EQ(takeStderr(), block);
  EXPECT_EQ(m.numFrames(), 2);
  EXPECT_TRUE(rootAt(m, 1).isZero());  // the child's position channel does not reach the root
}

// ---------------------------------------------------------------------------
// Armature mode

std::string armatureFile(const std::string& armatureValues, const std::string& extraChild = "") {
  // Each row has five values: three for Armature, then Hips and Spine. The argument fills
  // Armature's part of the first frame, and the second frame keeps Armature at zero. An extra
  // child lands beside Hips, directly under Armature.
  return bvh("ROOT Armature\n{\n  OFFSET 0 0 0\n  CHANNELS 3 Xrotation Yrotation Zrotation\n"
             "  JOINT Hips\n  {\n    OFFSET 4 5 6\n    CHANNELS 1 Yrotation\n"
             "    JOINT Spine\n    {\n      OFFSET 0 1 0\n      CHANNELS 1 Xrotation\n    }\n  }\n" +
                 extraChild + "}",
             "Frames: 2\nFrame Time: 0.1\n" + armatureValues + " 10 20\n0 0 0 30 40\n");
}

TEST_F(BvhTest, ArmatureJointIsRemovedAndItsChildBecomesTheRoot) {
  const std::string path = write(armatureFile("0 0 0"));
  const SkeletonTree t = BVHLoader::loadSkeleton(path, 2, true);
  EXPECT_EQ(t.nodeNames(), (std::vector<std::string>{"Hips", "Spine"}));
  EXPECT_EQ(t.parentIndices(), (std::vector<int>{-1, 0}));
  // Hips' offset 4 5 6 is dropped from the skeleton once Hips is the root; the motion below
  // carries it as root translation instead, 2 x (4, 5, 6) = (8, 10, 12).
  EXPECT_TRUE(t.localTranslations[0].isZero());
  EXPECT_TRUE(t.localTranslations[1].isApprox(Eigen::Vector3f(0, 2, 0)));

  const SkeletonMotion m = BVHLoader::loadMotion(path, 2, true);
  ASSERT_EQ(m.numJoints(), 2);
  EXPECT_TRUE(rootAt(m, 0).isApprox(Eigen::Vector3f(8, 10, 12)));  // Hips' offset, scaled
  // Frame 1 is the row 0 0 0 30 40. With Armature's three values taken out, 30 goes to Hips, now
  // joint 0, and 40 to Spine, joint 1.
  expectQuatNear(rotationWxyz(m, 1, 0), Eigen::Quaternionf(Eigen::AngleAxisf(30 * kDeg, Eigen::Vector3f::UnitY())));
  expectQuatNear(rotationWxyz(m, 1, 1), Eigen::Quaternionf(Eigen::AngleAxisf(40 * kDeg, Eigen::Vector3f::UnitX())));
}

// A turn of 0.01 degrees in one frame is enough to be refused, since removing a joint that moves
// would change the pose of everything below it. The skeleton does not depend on those values, so
// it still loads.
TEST_F(BvhTest, MovingArmatureFailsMotionLoadingButNotSkeletonLoading) {
  const std::string path = write(armatureFile("0.01 0 0"));
  EXPECT_EQ(BVHLoader::loadSkeleton(path, 1, true).numJoints(), 2);
  for (const bool viaParse : {false, true}) {
    try {
      if (viaParse) BVHLoader::parse(path, 1, true);
      else BVHLoader::loadMotion(path, 1, true);
      ADD_FAILURE() << "expected a throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "BVH: armature joint 'Armature' must have identity animation in '" + path + "'");
    }
  }
  // The same file without the armature flag is an ordinary three-joint motion.
  EXPECT_EQ(BVHLoader::loadMotion(path, 1, false).numJoints(), 3);
}

// Removing the armature must leave exactly one root, so both a second direct child and no child at
// all are errors, even when only the skeleton is asked for.
TEST_F(BvhTest, ArmatureStructureIsChecked) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {armatureFile("0 0 0", "  JOINT Prop\n  {\n    OFFSET 0 0 0\n    CHANNELS 0\n  }\n"),
       "BVH: armature joint must have exactly one direct skeleton child"},
      {bvh("ROOT Armature\n{\n  OFFSET 0 0 0\n  CHANNELS 1 Xrotation\n}", "Frames: 1\nFrame Time: 0.1\n0\n"),
       "BVH: armature joint has no skeleton child"}};
  for (const auto& [text, message] : cases) {
    const std::string path = write(text);
    // The inner handler checks the text and then throws again, so that EXPECT_THROW still sees the
    // exception and also fails if none comes.
    EXPECT_THROW(
        try { BVHLoader::loadSkeleton(path, 1, true); } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), message + " in '" + path + "'");
          throw;
        },
        std::runtime_error);
  }
}

// ---------------------------------------------------------------------------
// Robustness

TEST_F(BvhTest, DeepNestingDoesNotExhaustTheStack) {
  // A parser that called itself for each nested joint would use one stack frame per level here.
  // The nested joints have no channels, so a single motion value completes the file.
  constexpr int kDepth = 200000;
  std::string h = "ROOT r\n{\nOFFSET 0 0 0\nCHANNELS 1 Xrotation\n";
  for (int i = 0; i < kDepth; ++i) h += "JOINT j{OFFSET 0 0 0 CHANNELS 0\n";
  // One brace for each nested joint and one more for the root.
  h += std::string(kDepth, '}') + "}";
  EXPECT_EQ(BVHLoader::loadSkeleton(write(bvh(h, "Frames: 1\nFrame Time: 0.1\n5")), 1, false).numJoints(),
            kDepth + 1);
}

TEST_F(BvhTest, MotionsTooLargeToHoldAreRefused) {
  // 65536 joints x 4097 frames x 4 rotation values exceed 2^30 values, from
  // a file of well under a megabyte.
  std::string h = "ROOT r\n{\nOFFSET 0 0 0\nCHANNELS 1 Xrotation\n";
  // With the root this makes 65536 joints. Only the root has a channel, so each frame needs just
  // one number in the file.
  for (int i = 0; i < 65535; ++i) h += "JOINT j{OFFSET 0 0 0 CHANNELS 0}";
  h += "}";
  std::string values;
  // 65536 x 4 x 4096 is exactly 2^30, so 4097 frames is the first count that goes over: 1074003968
  // values.
  for (int f = 0; f < 4097; ++f) values += "0\n";
  try {
    BVHLoader::parse(write(bvh(h, "Frames: 4097\nFrame Time: 0.1\n" + values)), 1, false);
    FAIL() << "expected a throw";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 matches only at the start, so this tests the beginning of the message
    // and leaves the rest open.
    EXPECT_EQ(std::string(e.what()).rfind("BVH: motion of 4097 frames x 65536 joints is too large", 0), 0u)
        << e.what();
  }
}

// For each length n the file is tried cut off after n bytes and, separately, whole with byte n
// replaced. A variant may load or throw std::runtime_error; another exception type escapes the
// handler and fails the test.
TEST_F(BvhTest, SurvivesEveryTruncationAndByteCorruption) {
  const std::string original =
      bvh(twoJointHierarchy("CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation",
                            "CHANNELS 3 Zrotation Xrotation Yrotation"),
          "Frames: 2\nFrame Time: 0.0333\n1 2 3 4 5 6 7 8 9\n9 8 7 6 5 4 3 2 1\n");
  const std::string replacements = "{}- 9.eX\n";
  for (size_t n = 0; n <= original.size(); ++n) {
    std::vector<std::string> variants = {original.substr(0, n)};
    if (n < original.size()) {
      std::string corrupt = original;
      // Cycles through the nine replacement characters, which include braces, a minus, a blank and
      // a newline: byte 10 becomes a closing brace, since 10 % 9 = 1.
      corrupt[n] = replacements[n % replacements.size()];
      variants.push_back(corrupt);
    }
    for (const std::string& text : variants) {
      const std::string path = write(text);
      for (const bool armature : {false, true}) {
        try {
          BVHLoader::parse(path, 1, armature);
        } catch (const std::runtime_error&) {
        }
      }
    }
  }
  // Variants that still load may have printed warnings, which are expected here and dropped.
  takeStderr();
}

// ---------------------------------------------------------------------------
// Real files

// Joints and frames a BVH declares of itself: ROOT and JOINT keywords, and
// the number after "Frames:".
struct DeclaredBvh {
  int joints = 0;
  int frames = 0;
  float frameTime = 0;
  size_t channels = 0;      // per frame
  size_t motionValues = 0;  // values after the frame time
};

// Counts by splitting at whitespace alone, independently of the loader, so a shared mistake is
// unlikely. It relies on keywords standing apart from braces, and End Site blocks add nothing to
// the joints.
DeclaredBvh declared(const fs::path& path) {
  std::istringstream in(HX::Test::readFileBytes(path));
  DeclaredBvh d;
  for (std::string w; in >> w;) {
    if (w == "ROOT" || w == "JOINT") ++d.joints;
    if (w == "CHANNELS") {
      size_t n = 0;
      in >> n;
      d.channels += n;
    }
    if (w == "Frames:") in >> d.frames;
    if (w == "Time:") {
      in >> d.frameTime;
      // Reads to the end of the file, which leaves the stream failed and so ends the outer loop as
      // well.
      for (std::string v; in >> v;) ++d.motionValues;
    }
  }
  return d;
}

// Parses a real file and checks it against its own header.
void checkRealBvh(const fs::path& path) {
    SCOPED_TRACE(path.string());
    const DeclaredBvh d = declared(path);
    const BVHImportResult r = BVHLoader::parse(path.string(), 0.01f, false);
    // Some real files carry more motion rows than their header counts.
    if (d.motionValues > d.channels * d.frames) {
      // Surplus rows must give exactly this one warning; a file whose values do not exceed its
      // header's count must give none.
      EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{"BVH has extra tokens after expected motion data"});
    } else {
      EXPECT_TRUE(r.diagnostics.warnings.empty());
    }
    EXPECT_EQ(r.motion.numJoints(), d.joints);
    EXPECT_EQ(r.motion.numFrames(), d.frames);
    EXPECT_EQ(r.frame_count, d.frames);
    EXPECT_FLOAT_EQ(r.frame_time, d.frameTime);
    // Every 37th frame is a sample that keeps long recordings quick to check.
    for (int f = 0; f < r.motion.numFrames(); f += 37) {
      EXPECT_TRUE(rootAt(r.motion, f).allFinite());
      for (int j = 0; j < r.motion.numJoints(); ++j) EXPECT_NEAR(rotationWxyz(r.motion, f, j).norm(), 1.0f, 1e-5f);
    }
}

TEST_F(BvhTest, RealFilesMatchTheirHeadersWithoutWarnings) {
  HX_REQUIRE_CORPUS(corpus);
  for (const char* name : {"131_01.bvh", "scaled_131_02.bvh", "sinusoidal.bvh"}) checkRealBvh(corpus / "bvh" / name);
  // Pins the scan itself to a known count, so that the comparison above cannot pass with both
  // sides wrong.
  EXPECT_EQ(declared(corpus / "bvh" / "131_01.bvh").joints, 31);
}

// One edit of the corpus file 131_01.bvh and the refusal it must give.
struct CorpusMutation {
  const char* name;
  std::string find;     // first occurrence is replaced; empty: the value below
  std::string replace;
  int frame = -1;       // with `find` empty: value `channel` of this frame
  int channel = 0;
  std::string message;
};

class BvhCorpusMutation : public BvhTest, public ::testing::WithParamInterface<CorpusMutation> {};

TEST_P(BvhCorpusMutation, IsRefusedNamingTheJointOrFrame) {
  HX_REQUIRE_CORPUS(corpus);
  const CorpusMutation& m = GetParam();
  std::string text = HX::Test::readFileBytes(corpus / "bvh" / "131_01.bvh");
  if (!m.find.empty()) {
    const size_t at = text.find(m.find);
    // Stops the case if the corpus file lacks the text, since replace would otherwise be given an
    // invalid position.
    ASSERT_NE(at, std::string::npos) << m.find;
    text.replace(at, m.find.size(), m.replace);
  } else {
    // Skip to the frame's row (one row per line after the frame time), then
    // to the value.
    size_t at = text.find("Frame Time:");
    // The first newline found ends the frame time line and leads to row 0, so frame 2 takes three
    // steps.
    for (int line = 0; line <= m.frame; ++line) at = text.find('\n', at) + 1;
    // Each step goes to the next blank and then past the run of blanks, so channel 9 is the tenth
    // value. The row must begin with a number, not a blank.
    for (int c = 0; c < m.channel; ++c) at = text.find_first_not_of(" \t", text.find_first_of(" \t", at));
    // Replaces the characters up to the next whitespace, so longer or shorter text does not shift
    // the values after it.
    text.replace(at, text.find_first_of(" \t\r\n", at) - at, m.replace);
  }
  const std::string path = write(text);
  // Given a plain string, ThrowsMessage requires the whole message to be equal.
  EXPECT_THAT([&] { BVHLoader::parse(path, 0.01f, false); },
              ::testing::ThrowsMessage<std::runtime_error>(m.message + " in '" + path + "'"));
}

// The test loads at scale 0.01, and reach is measured after scaling: an offset of 3e38 is reported
// as 3e+36. The last case leaves the search text empty and overwrites value 9 of row 2, which
// belongs to LeftHip's Zrotation.
INSTANTIATE_TEST_SUITE_P(
    Cases, BvhCorpusMutation,
    ::testing::Values(
        CorpusMutation{"FrameTime", "Frame Time: .0083333", "Frame Time: 1e-45", -1, 0,
                       "BVH: frame time 1e-45 s is out of range (finite and at least 1e-06 s)"},
        CorpusMutation{"Offset", "OFFSET 2.49329 -6.85026 0.00000", "OFFSET 3e38 -6.85026 0.00000", -1, 0,
                       "BVH: OFFSET of joint 'LeftKnee' puts it 3e+36 from the root, beyond 1e+18"},
        CorpusMutation{"ChannelValue", "", "nan", 2, 9,
                       "BVH: invalid Zrotation value nan for joint 'LeftHip' at frame 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BvhTest, AssimpTestModelsMatchTheirHeadersWithoutWarnings) {
  HX_REQUIRE_ASSIMP_MODELS(models);
  for (const char* name : {"01_01.bvh", "01_03.bvh", "Boxing_Toes.bvh"}) checkRealBvh(models / "BVH" / name);
  takeStderr();  // Boxing_Toes.bvh has one motion row more than it declares
}

}  // namespace
}  // namespace HX::Asset
