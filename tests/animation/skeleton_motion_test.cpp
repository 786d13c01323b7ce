// SkeletonMotion: construction checks, reads in the w-first layout, sampling
// and looping, forward kinematics per frame, the global matrices with and
// without shape deviations and the finite-difference velocities.

#include "animation/skeleton_motion.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "animation_test_support.h"

namespace HX::Animation {
namespace {

using Test::asymmetricRotation;
using Test::axisAngle;
using Test::makeTree;
using Test::near3;
using Test::sameCoeffs;
using Test::sameRotation;

// Flattens per-frame poses into the exchange layout, spelling the w-first
// order out here rather than trusting the library's helper.
SkeletonMotion makeMotion(std::shared_ptr<const SkeletonTree> tree, float fps,
                          const std::vector<Eigen::Vector3f>& roots,
                          const std::vector<std::vector<Eigen::Quaternionf>>& rotations) {
  std::vector<float> flatRoots;
  std::vector<float> flatRotations;
  // The frame count comes from `roots`, and `rotations` must have at least as many entries. Each
  // frame adds three root floats and four floats per joint.
  for (size_t f = 0; f < roots.size(); ++f) {
    flatRoots.insert(flatRoots.end(), {roots[f].x(), roots[f].y(), roots[f].z()});
    for (const Eigen::Quaternionf& q : rotations[f]) flatRotations.insert(flatRotations.end(), {q.w(), q.x(), q.y(), q.z()});
  }
  return SkeletonMotion(std::move(tree), fps, "clip", std::move(flatRoots), std::move(flatRotations));
}

// ---- construction and reads ------------------------------------------------

struct BadMotionCase {
  const char* label;
  bool nullTree;
  float fps;
  size_t rootCount;
  // Counts floats, not quaternions: the two joints take 8 per frame, so two frames need exactly
  // 16.
  size_t rotationCount;  // tree of 2 joints
  const char* message;
};

class SkeletonMotionRejects : public ::testing::TestWithParam<BadMotionCase> {};

// The constructor has to refuse, and with the message of the first check that fails. The arrays
// hold zeros, which does no harm as the cases are about the tree, the rate and the lengths.
TEST_P(SkeletonMotionRejects, WithTheFirstFailingCheck) {
  const BadMotionCase& c = GetParam();
  auto tree = c.nullTree ? nullptr : makeTree({"a", "b"}, {-1, 0});
  try {
    SkeletonMotion(tree, c.fps, "m", std::vector<float>(c.rootCount), std::vector<float>(c.rotationCount));
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The checks run in the order tree, fps, root length, rotation length. The first two cases are
// wrong in later respects too and still expect the earlier message. A NaN rate is neither above
// nor below zero, so the check must ask for fps > 0; refusing fps <= 0 would let it through. Six
// root floats mean two frames, hence 17 rotation floats are one too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkeletonMotionRejects,
    ::testing::Values(
        BadMotionCase{"null_tree", true, 0.0f, 7, 1, "SkeletonMotion requires a SkeletonTree"},
        BadMotionCase{"zero_fps", false, 0.0f, 7, 1, "SkeletonMotion fps must be positive"},
        BadMotionCase{"negative_fps", false, -30.0f, 3, 8, "SkeletonMotion fps must be positive"},
        BadMotionCase{"nan_fps", false, kNaN, 3, 8, "SkeletonMotion fps must be positive"},
        BadMotionCase{"root_length_7", false, 30.0f, 7, 16,
                      "SkeletonMotion rootTranslations must have shape [frames, 3]"},
        BadMotionCase{"rotation_one_too_many", false, 30.0f, 6, 17,
                      "SkeletonMotion localRotationsWxyz must have shape [frames, joints, 4]"},
        BadMotionCase{"rotations_without_frames", false, 30.0f, 0, 8,
                      "SkeletonMotion localRotationsWxyz must have shape [frames, joints, 4]"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SkeletonMotion, ReadsRotationsWFirstAndNormalises) {
  const auto tree = makeTree({"a", "b"}, {-1, 0});
  // Frame 0: joint a stored unnormalised (w, x, y, z) = 2 * (0.9, 0.1, 0.2, 0.3); joint b all zeros.
  const SkeletonMotion motion(tree, 30.0f, "clip", {1, 2, 3}, {1.8f, 0.2f, 0.4f, 0.6f, 0, 0, 0, 0});
  EXPECT_TRUE(sameCoeffs(motion.localRotation(0, 0), asymmetricRotation()));
  // A zero quaternion has no direction, and dividing by its length would give NaN. It is read as
  // the identity instead, so zero-filled rotation data is usable.
  EXPECT_TRUE(sameCoeffs(motion.localRotation(0, 1), Eigen::Quaternionf::Identity()));
  EXPECT_EQ(motion.rootTranslation(0), Eigen::Vector3f(1, 2, 3));
  // A whole frame goes through the same normalising as a single read, so a state never shows the
  // stored length of 2 * (0.9, 0.1, 0.2, 0.3).
  const SkeletonState state = motion.frame(0);
  EXPECT_TRUE(state.isLocal());
  EXPECT_TRUE(sameCoeffs(state.rotations[0], asymmetricRotation()));
  EXPECT_EQ(state.rootTranslation, Eigen::Vector3f(1, 2, 3));
  EXPECT_EQ(motion.motionName(), "clip");
  EXPECT_EQ(motion.tree(), tree);
  EXPECT_EQ(motion.numFrames(), 1);
  EXPECT_EQ(motion.numJoints(), 2);
}

TEST(SkeletonMotion, BadIndicesNameTheRead) {
  const SkeletonMotion motion(makeTree({"a", "b"}, {-1, 0}), 30.0f, "clip", std::vector<float>(6),
                              std::vector<float>(16));
  // Runs one read and returns the text of its out_of_range error. A read that succeeds gives "no
  // exception", which then fails the comparison with a readable difference; another exception type
  // passes through and fails the test.
  auto message = [](auto&& read) -> std::string {
    try {
      read();
    } catch (const std::out_of_range& e) {
      return e.what();
    }
    return "no exception";
  };
  EXPECT_EQ(message([&] { motion.rootTranslation(2); }), "SkeletonMotion root frame out of range");
  EXPECT_EQ(message([&] { motion.rootTranslation(-1); }), "SkeletonMotion root frame out of range");
  // Frame and joint are both bad here, and the frame is the one reported. Valid frames are 0 and
  // 1, valid joints likewise.
  EXPECT_EQ(message([&] { motion.localRotation(2, 5); }), "SkeletonMotion rotation frame out of range");
  EXPECT_EQ(message([&] { motion.localRotation(1, 2); }), "SkeletonMotion rotation joint out of range");
  EXPECT_EQ(message([&] { motion.localRotation(0, -1); }), "SkeletonMotion rotation joint out of range");
  // A bad index to frame() surfaces with the rotation message rather than the root one.
  EXPECT_EQ(message([&] { motion.frame(2); }), "SkeletonMotion rotation frame out of range");
}

TEST(SkeletonMotion, EmptyMotionIsValid) {
  const SkeletonMotion motion(makeTree({"a"}, {-1}), 30.0f, "empty", {}, {});
  EXPECT_EQ(motion.numFrames(), 0);
  // With no frames the usual (frames - 1) / fps would be negative, so zero has to be returned
  // explicitly.
  EXPECT_EQ(motion.duration(), 0.0f);
  EXPECT_TRUE(motion.globalTransforms().empty());
  EXPECT_TRUE(motion.globalAngularVelocities().empty());
  EXPECT_TRUE(motion.rootLinearAccelerations().empty());
  try {
    motion.sample(0.0f, false);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot sample empty SkeletonMotion");
  }
}

// ---- sampling -------------------------------------------------------------

// Three frames at 30 fps; joint 0 turns about a fixed axis, joint 1 between
// unrelated rotations, the root moves along x.
class ThreeFrameMotion : public ::testing::Test {
 protected:
  // The order of these members matters: they are initialised as declared, rotations_ uses axis_,
  // and motion_ uses rotations_. Moving one above what it uses would read it before it is set.
  const Eigen::Vector3f axis_ = Eigen::Vector3f(1, 2, -1).normalized();
  std::vector<std::vector<Eigen::Quaternionf>> rotations_ = {
      {axisAngle(0.0f, axis_), asymmetricRotation()},
      {axisAngle(0.3f, axis_), axisAngle(1.0f, {0, 1, 0})},
      {axisAngle(0.9f, axis_), axisAngle(-0.5f, {1, 0, 1})}};
  // The root steps are unequal, 3 and then 6 along x with 1 along y, so one-sided and central
  // differences give different velocities and cannot be mistaken for each other.
  SkeletonMotion motion_ =
      makeMotion(makeTree({"a", "b"}, {-1, 0}), 30.0f, {{0, 0, 0}, {3, 0, 0}, {9, 1, 0}}, rotations_);
};

struct SampleCase {
  const char* label;
  float time;
  bool loop;
  // The expected pose is frame A blended towards frame B by `alpha`. Where a single frame is
  // expected, both indices name it and alpha is 0.
  int frameA, frameB;
  float alpha;
};

// ThreeFrameMotion already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class ThreeFrameSample : public ThreeFrameMotion, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(ThreeFrameSample, BlendsTheRightFrames) {
  const SampleCase& c = GetParam();
  const SkeletonState s = motion_.sample(c.time, c.loop);
  EXPECT_TRUE(s.isLocal());
  const Eigen::Vector3f rootA = motion_.rootTranslation(c.frameA);
  const Eigen::Vector3f rootB = motion_.rootTranslation(c.frameB);
  EXPECT_TRUE(near3(s.rootTranslation, (1 - c.alpha) * rootA + c.alpha * rootB, 1e-4f));
  for (int j = 0; j < 2; ++j) {
    // The expectation is built from the poses handed to the fixture, not from the motion's stored
    // floats, so an error in the storage order would show here as well.
    const Eigen::Quaternionf expected = rotations_[c.frameA][j].slerp(c.alpha, rotations_[c.frameB][j]);
    EXPECT_TRUE(sameRotation(s.rotations[j], expected)) << "joint " << j;
    EXPECT_NEAR(s.rotations[j].norm(), 1.0f, 1e-6f);
  }
}

// Time times 30 gives the frame position: 0.05 is 1.5, halfway between frames 1 and 2. Looping
// repeats after three full frames, 0.1 s, though the duration is 2/30 s. The last frame is held
// for its own interval instead of blending back to frame 0, so 0.08, or 2.4, gives frame 2. A time
// of -0.02 wraps to 0.08, and 10.05 is 100 periods plus 0.05.
INSTANTIATE_TEST_SUITE_P(
    Figures, ThreeFrameSample,
    ::testing::Values(SampleCase{"blend_1_2_half", 0.05f, false, 1, 2, 0.5f},
                      SampleCase{"blend_0_1_quarter", 0.25f / 30.0f, false, 0, 1, 0.25f},
                      SampleCase{"clamped_late", 1.0f, false, 2, 2, 0.0f},
                      SampleCase{"clamped_early", -1.0f, false, 0, 0, 0.0f},
                      SampleCase{"infinite_clamped", kInf, false, 2, 2, 0.0f},
                      SampleCase{"loop_holds_last", 0.08f, true, 2, 2, 0.0f},
                      SampleCase{"loop_wraps_to_0", 0.1f, true, 0, 0, 0.0f},
                      SampleCase{"loop_negative", -0.02f, true, 2, 2, 0.0f},
                      SampleCase{"loop_many_periods", 10.05f, true, 1, 2, 0.5f}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ThreeFrameMotion, DurationAndExactFrames) {
  // Two intervals lie between three frames, so the duration is 2/30 and not 3/30.
  EXPECT_NEAR(motion_.duration(), 2.0f / 30.0f, 1e-7f);
  const SkeletonState late = motion_.sample(1.0f, false);
  const SkeletonState frame2 = motion_.frame(2);
  // Past the end the last frame is returned with exactly its own coefficients; a blend that
  // rounded them would fail.
  for (int j = 0; j < 2; ++j) EXPECT_TRUE(late.rotations[j].coeffs() == frame2.rotations[j].coeffs());
  EXPECT_EQ(late.rootTranslation, frame2.rootTranslation);
}

TEST_F(ThreeFrameMotion, TimesThatNameNoFrameAreRefused) {
  EXPECT_THROW(motion_.sample(kNaN, false), std::invalid_argument);
  EXPECT_THROW(motion_.sample(kNaN, true), std::invalid_argument);
  // Infinity is refused just when looping, as it has no position within a period. Without looping
  // it clamps to the last frame, which the infinite_clamped case above expects.
  EXPECT_THROW(motion_.sample(kInf, true), std::invalid_argument);
  EXPECT_THROW(motion_.sample(-kInf, true), std::invalid_argument);
  // This block needs no failure after the call, because the first expectation of this test already
  // demands that the same call throws. It adds the check that the text names the time.
  try {
    motion_.sample(kNaN, false);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("SkeletonMotion::sample time nan names no frame"), std::string::npos)
        << e.what();
  }
}

TEST(SkeletonMotionSample, SingleFrameIsReturnedAtAnyTime) {
  const SkeletonMotion motion =
      makeMotion(makeTree({"a"}, {-1}), 24.0f, {{1, 2, 3}}, {{asymmetricRotation()}});
  // One frame leaves nothing to blend with, and its loop period is a single interval. Negative and
  // very large times must lead back to frame 0 either way.
  for (float t : {-5.0f, 0.0f, 0.7f, 1e6f}) {
    for (bool loop : {false, true}) {
      const SkeletonState s = motion.sample(t, loop);
      EXPECT_TRUE(sameCoeffs(s.rotations[0], asymmetricRotation()));
      EXPECT_EQ(s.rootTranslation, Eigen::Vector3f(1, 2, 3));
    }
  }
}

// q and -q are the same rotation, so the blend between them must stand still. Blending the stored
// numbers without aligning the signs would shrink the quaternion and give zero at the midpoint. At
// 10 fps the time a / 10 is a blend weight of a.
TEST(SkeletonMotionSample, OppositeHemispheresSampleToTheSameRotation) {
  const Eigen::Quaternionf q = asymmetricRotation();
  Eigen::Quaternionf minusQ;
  minusQ.coeffs() = -q.coeffs();
  const SkeletonMotion motion =
      makeMotion(makeTree({"a"}, {-1}), 10.0f, {{0, 0, 0}, {0, 0, 0}}, {{q}, {minusQ}});
  for (float a : {0.0f, 0.3f, 0.5f, 0.99f}) EXPECT_TRUE(sameCoeffs(motion.sample(a / 10.0f, false).rotations[0], q));
}

TEST(SkeletonMotionSample, NearlyEqualRotationsBlendLinearlyToAUnitQuaternion) {
  const Eigen::Quaternionf q0 = asymmetricRotation();
  const Eigen::Quaternionf q1 = q0 * axisAngle(2e-4f, {0, 0, 1});
  // Guards the premise. A turn of 2e-4 rad gives a dot product of cos(1e-4), about 1 - 5e-9, which
  // is inside one float epsilon of 1. In that range Eigen's slerp uses linear weights, and a
  // linear blend comes out slightly short unless it is normalised.
  ASSERT_GE(q0.dot(q1), 1.0f - std::numeric_limits<float>::epsilon());
  const SkeletonMotion motion = makeMotion(makeTree({"a"}, {-1}), 10.0f, {{0, 0, 0}, {0, 0, 0}}, {{q0}, {q1}});
  const Eigen::Quaternionf s = motion.sample(0.05f, false).rotations[0];
  Eigen::Quaternionf expected;
  expected.coeffs() = (0.5f * q0.coeffs() + 0.5f * q1.coeffs()).normalized();
  EXPECT_TRUE(sameCoeffs(s, expected, 1e-7f));
  EXPECT_NEAR(s.norm(), 1.0f, 1e-7f);
}

// ---- whole-clip quantities ------------------------------------------------

TEST_F(ThreeFrameMotion, GlobalTransformsAreFrameByFrameKinematics) {
  const std::vector<Transform> all = motion_.globalTransforms();
  const std::vector<Eigen::Vector3f> positions = motion_.globalPositions();
  // Three frames of two joints, stored frame by frame, so joint j of frame f is at f * 2 + j. The
  // comparisons below are exact, which holds the whole-clip path to the same arithmetic as the
  // single-frame one.
  ASSERT_EQ(all.size(), 6u);
  for (int f = 0; f < 3; ++f) {
    const std::vector<Transform> one = motion_.frame(f).computeGlobalTransforms();
    for (int j = 0; j < 2; ++j) {
      EXPECT_TRUE(all[f * 2 + j].rotation.coeffs() == one[j].rotation.coeffs());
      EXPECT_EQ(all[f * 2 + j].translation, one[j].translation);
      EXPECT_EQ(positions[f * 2 + j], one[j].translation);
    }
  }
}

// The end frames have a neighbour on one side: (3 - 0) * 30 = 90 and (9 - 3) * 30 = 180. The
// middle frame spans two intervals, 9 / 2 * 30 = 135. Accelerations difference these velocities in
// the same way: (135 - 90) * 30 = 1350 at the start and (180 - 90) / 2 * 30 = 1350 inside.
TEST_F(ThreeFrameMotion, RootVelocitiesAndAccelerationsUseCentralDifferencesInside) {
  const std::vector<Eigen::Vector3f> v = motion_.rootLinearVelocities();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(near3(v[0], Eigen::Vector3f(90, 0, 0), 1e-3f));
  EXPECT_TRUE(near3(v[1], Eigen::Vector3f(135, 15, 0), 1e-3f));
  EXPECT_TRUE(near3(v[2], Eigen::Vector3f(180, 30, 0), 1e-3f));
  const std::vector<Eigen::Vector3f> a = motion_.rootLinearAccelerations();
  EXPECT_TRUE(near3(a[0], Eigen::Vector3f(1350, 450, 0), 1e-2f));
  EXPECT_TRUE(near3(a[1], Eigen::Vector3f(1350, 450, 0), 1e-2f));
  // The root joint's global positions are the root translations.
  const std::vector<Eigen::Vector3f> jv = motion_.globalLinearVelocities();
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(near3(jv[f * 2], v[f], 1e-3f));
}

TEST(SkeletonMotionVelocity, SingleFrameGivesZerosAndTwoFramesOneSidedDifferences) {
  const auto tree = makeTree({"a", "b"}, {-1, 0});
  const SkeletonMotion one = makeMotion(tree, 30.0f, {{1, 2, 3}}, {{asymmetricRotation(), asymmetricRotation()}});
  for (const auto& v : {one.globalLinearVelocities(), one.globalAngularVelocities(), one.rootLinearVelocities()}) {
    for (const auto& e : v) EXPECT_EQ(e, Eigen::Vector3f::Zero());
  }
  // A single frame still gives one entry per joint, so callers can index the result as usual; the
  // entries are zero because there is no neighbour to difference with.
  EXPECT_EQ(one.globalAngularVelocities().size(), 2u);

  const Eigen::Quaternionf turn = axisAngle(0.1f, {0, 0, 1});
  const SkeletonMotion two = makeMotion(tree, 30.0f, {{0, 0, 0}, {1, 0, 0}},
                                        {{Eigen::Quaternionf::Identity(), Eigen::Quaternionf::Identity()},
                                         {turn, Eigen::Quaternionf::Identity()}});
  const std::vector<Eigen::Vector3f> v = two.globalLinearVelocities();
  const std::vector<Eigen::Vector3f> p = two.globalPositions();
  const std::vector<Eigen::Vector3f> w = two.globalAngularVelocities();
  // With two frames both ends use the same single difference, so both carry equal velocities.
  // Joint b does not turn locally but inherits its parent's 0.1 rad per frame, hence 0.1 * 30 = 3
  // rad/s for both joints.
  for (int f = 0; f < 2; ++f) {
    for (int j = 0; j < 2; ++j) {
      EXPECT_TRUE(near3(v[f * 2 + j], (p[2 + j] - p[j]) * 30.0f, 1e-4f));
      EXPECT_TRUE(near3(w[f * 2 + j], Eigen::Vector3f(0, 0, 3.0f), 1e-4f));
    }
  }
}

TEST(SkeletonMotionVelocity, ConstantRateTurnHasTheSameAngularVelocityInEveryFrame) {
  // A child under a tilted parent turns 0.2 rad per frame about its local
  // axis, that is about a fixed world axis.
  const Eigen::Quaternionf parent = asymmetricRotation();
  const Eigen::Vector3f localAxis = Eigen::Vector3f(0.3f, -1, 0.5f).normalized();
  // parent * R(localAxis) equals R(parent * localAxis) * parent, so the child turns about this
  // fixed axis in the world frame. The expected rate is 0.2 * 50 = 10 rad/s.
  const Eigen::Vector3f worldAxis = parent * localAxis;
  const float step = 0.2f;
  const float fps = 50.0f;
  std::vector<Eigen::Vector3f> roots;
  std::vector<std::vector<Eigen::Quaternionf>> rotations;
  for (int f = 0; f < 6; ++f) {
    roots.emplace_back(0.0f, 0.0f, 0.0f);
    rotations.push_back({parent, axisAngle(1.0f + step * static_cast<float>(f), localAxis)});
  }
  const SkeletonMotion motion = makeMotion(makeTree({"p", "c"}, {-1, 0}), fps, roots, rotations);
  const std::vector<Eigen::Vector3f> w = motion.globalAngularVelocities();
  const std::vector<Eigen::Vector3f> alpha = motion.globalAngularAccelerations();
  for (int f = 0; f < 6; ++f) {
    EXPECT_TRUE(near3(w[f * 2 + 1], worldAxis * step * fps, 1e-3f)) << "frame " << f;
    EXPECT_TRUE(near3(w[f * 2], Eigen::Vector3f::Zero(), 1e-6f)) << "frame " << f;
    // The acceleration is a difference of nearly equal velocities multiplied by the frame rate,
    // which enlarges their rounding errors. That is why its tolerance is much wider than the one
    // for the velocities.
    EXPECT_TRUE(near3(alpha[f * 2 + 1], Eigen::Vector3f::Zero(), 0.05f)) << "frame " << f;
  }
}

TEST(SkeletonMotionVelocity, AngularVelocityTakesTheShortestArc) {
  // Stored signs flip between frames; the rotation itself turns 0.1 rad.
  const Eigen::Quaternionf q0 = axisAngle(0.0f, {1, 0, 0});
  Eigen::Quaternionf q1 = axisAngle(0.1f, {1, 0, 0});
  // Negating all four coefficients keeps the rotation but makes the step from q0 look like 0.1 -
  // 2π, about -6.18 rad. Taken literally that would be -61.8 rad/s at 10 fps instead of the
  // expected 1.
  q1.coeffs() = -q1.coeffs();
  const SkeletonMotion motion = makeMotion(makeTree({"a"}, {-1}), 10.0f, {{0, 0, 0}, {0, 0, 0}}, {{q0}, {q1}});
  EXPECT_TRUE(near3(motion.globalAngularVelocities()[0], Eigen::Vector3f(1.0f, 0, 0), 1e-4f));
}

// ---- shape deviations ------------------------------------------------------

// Per frame and joint a distinct affine deviation (a stretch, a shear and an
// offset that grow with the frame), flat row-major 3 x 4.
std::vector<float> deviationsFor(int frames, int joints) {
  std::vector<float> out;
  for (int f = 0; f < frames; ++f)
    for (int j = 0; j < joints; ++j) {
      // k grows by 0.1 per frame and 0.05 per joint, so the six slots used below run from 0.1 to
      // 0.35 without a repeat and reading a wrong slot shows up. The fourth value of each row is
      // the offset: (k, -k, 2k).
      const float k = 0.1f * float(f + 1) + 0.05f * float(j);
      out.insert(out.end(), {1.0f + k, 0.5f * k, 0.0f, k, 0.0f, 1.0f - 0.5f * k, 0.0f, -k, 0.2f * k, 0.0f, 1.0f, 2.0f * k});
    }
  return out;
}

// A slot is one joint in one frame, frame * joints + joint, and takes 12 floats. The row-major map
// is needed because Eigen would otherwise read the numbers column by column.
ShapeDeviation deviationAt(const std::vector<float>& flat, size_t slot) {
  return Eigen::Map<const Eigen::Matrix<float, 3, 4, Eigen::RowMajor>>(flat.data() + 12 * slot);
}

TEST_F(ThreeFrameMotion, GlobalMatricesApplyTheDeviationsAndLeaveEverythingElseRigid) {
  const std::vector<float> deviations = deviationsFor(3, 2);
  const SkeletonMotion shaped(motion_.tree(), motion_.fps(), "clip", motion_.rootTranslationsFlat(),
                              motion_.localRotationsWxyzFlat(), deviations);
  ASSERT_TRUE(shaped.hasShapeDeviations());
  ASSERT_FALSE(motion_.hasShapeDeviations());
  // The two buffers are reused over the frames and by both motions on purpose, so results must not
  // depend on what an earlier call left in them.
  std::vector<Eigen::Quaternionf> scratch;
  std::vector<Transform> transforms;
  Eigen::Matrix4f rigid[2], deformed[2];
  for (int f = 0; f < 3; ++f) {
    motion_.frameGlobalMatricesInto(f, scratch, transforms, rigid);
    shaped.frameGlobalMatricesInto(f, scratch, transforms, deformed);
    const std::vector<Transform> one = motion_.frame(f).computeGlobalTransforms();
    for (int j = 0; j < 2; ++j) {
      // Rigid: the transform as a matrix, bit for bit.
      EXPECT_EQ(rigid[j], rigidGlobalMatrix(one[j]));
      // Deformed: rigid x [C; 0 0 0 1], and the point C maps a bind point to.
      Eigen::Matrix4f c = Eigen::Matrix4f::Identity();
      // Fills the top three rows and leaves the last as (0, 0, 0, 1), which makes the deviation a
      // matrix that can be chained. It stands to the right of the rigid matrix, so it deforms the
      // point in the joint's own frame before the joint is placed in the world.
      c.topRows<3>() = deviationAt(deviations, size_t(f * 2 + j));
      EXPECT_TRUE(deformed[j].isApprox(rigid[j] * c, 1e-6f)) << f << " " << j;
      const Eigen::Vector4f p(0.3f, -1.0f, 2.0f, 1.0f);
      EXPECT_TRUE(near3((deformed[j] * p).head<3>(), one[j].rotation * (c * p).head<3>() + one[j].translation, 1e-5f));
    }
  }
  // Positions, rotations and states stay rigid.
  EXPECT_EQ(shaped.globalPositions(), motion_.globalPositions());
  for (int f = 0; f < 3; ++f)
    for (int j = 0; j < 2; ++j)
      EXPECT_TRUE(shaped.frame(f).rotations[size_t(j)].coeffs() == motion_.frame(f).rotations[size_t(j)].coeffs());
}

TEST_F(ThreeFrameMotion, SampledDeviationsBlendTheFramesSampleBlends) {
  const std::vector<float> deviations = deviationsFor(3, 2);
  const SkeletonMotion shaped(motion_.tree(), motion_.fps(), "clip", motion_.rootTranslationsFlat(),
                              motion_.localRotationsWxyzFlat(), deviations);
  std::vector<ShapeDeviation> out;
  // Columns as in SampleCase, here checked against the deviations. 1.25 / 30 lies a quarter of the
  // way from frame 1 to 2; when looping, 3.5 / 30 wraps to 0.5 / 30, and 2.5 / 30 holds frame 2.
  const struct {
    float time;
    bool loop;
    int a, b;
    float alpha;
  } cases[] = {{0.0f, false, 0, 1, 0.0f}, {0.5f / 30.0f, false, 0, 1, 0.5f}, {1.25f / 30.0f, false, 1, 2, 0.25f},
               {10.0f, false, 2, 2, 0.0f}, {3.5f / 30.0f, true, 0, 1, 0.5f}, {2.5f / 30.0f, true, 2, 2, 0.0f}};
  for (const auto& c : cases) {
    shaped.sampleShapeDeviationsInto(c.time, c.loop, out);
    ASSERT_EQ(out.size(), 2u);
    for (size_t j = 0; j < 2; ++j) {
      // Deviations are blended entry by entry, unlike the rotations, which go along the arc.
      const ShapeDeviation expected = (1.0f - c.alpha) * deviationAt(deviations, size_t(c.a) * 2 + j) +
                                      c.alpha * deviationAt(deviations, size_t(c.b) * 2 + j);
      EXPECT_TRUE(out[j].isApprox(expected, 1e-5f)) << c.time << " " << c.loop << " " << j;
    }
  }
  // A rigid motion samples identities; a time that names no frame is refused as sample() refuses it.
  motion_.sampleShapeDeviationsInto(0.02f, true, out);
  // `out` still held the blended values of the last case, so the identities must have been written
  // and not merely left in place.
  for (const ShapeDeviation& d : out) EXPECT_TRUE(d.leftCols<3>().isIdentity() && d.col(3).isZero());
  EXPECT_THROW(shaped.sampleShapeDeviationsInto(kNaN, false, out), std::invalid_argument);
}

TEST(SkeletonMotionShapeDeviations, WrongShapeOrNonFiniteValuesAreRefused) {
  auto tree = makeTree({"a", "b"}, {-1, 0});
  // Two frames of two joints. Their deviations would need 2 * 2 * 12 = 48 floats; the cases below
  // give one too few and then just one frame's worth.
  std::vector<float> rotations(2 * 2 * 4, 0.0f);
  const struct {
    std::vector<float> deviations;
    const char* message;
  } cases[] = {
      {std::vector<float>(47, 0.0f), "SkeletonMotion shapeDeviations must be empty or have shape [frames, joints, 3, 4]"},
      {std::vector<float>(24, 0.0f), "SkeletonMotion shapeDeviations must be empty or have shape [frames, joints, 3, 4]"},
      {[] {
         std::vector<float> d(48, 0.0f);
         // Entry 30 lies in the first joint of frame 1, and the NaN below is the very last entry,
         // so the scan for non-finite values has to cover the whole array.
         d[30] = kInf;
         return d;
       }(),
       "SkeletonMotion shapeDeviations must be finite"},
      {[] {
         std::vector<float> d(48, 0.0f);
         d[47] = kNaN;
         return d;
       }(),
       "SkeletonMotion shapeDeviations must be finite"}};
  for (const auto& c : cases) {
    try {
      SkeletonMotion(tree, 30.0f, "m", std::vector<float>(6), rotations, c.deviations);
      // Records the failure and goes on, so the remaining cases still run; FAIL would return from
      // the test.
      ADD_FAILURE() << "accepted " << c.deviations.size();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace HX::Animation
