// ArticulationMotionMapper: composition of q into poses, the hinge fit, clip
// continuity and velocities, a skeleton -> joint space -> skeleton round trip
// and the refusals.

#include "animation/articulation_motion_mapper.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "animation/quaternion_wxyz.h"
#include "animation_test_support.h"
#include "asset/articulation_desc.h"

namespace HX::Animation {
namespace {

using Eigen::Quaternionf;
using Eigen::Vector3f;
using HX::Asset::ArticulationDesc;
using HX::Asset::JointDesc;
using Test::asymmetricRotation;
using Test::axisAngle;
using Test::joint;
using Test::makeTree;
using Test::near3;
using Test::sameCoeffs;
using Test::sameRotation;

const Vector3f kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

// Bind rotations of the hinge robot; all differ so that a reference rotation
// applied on the wrong side or not at all shows.
const Quaternionf kLink1Bind = asymmetricRotation();
const Quaternionf kWristBind = axisAngle(0.4f, {1, 1, 0});
const Quaternionf kBallBind = axisAngle(-0.6f, {0, 1, 1});
const Quaternionf kBareBind = axisAngle(0.3f, {0, 0, 1});
// Its components differ, so a swapped axis shows up in the ball's angular velocity checks.
const Vector3f kBallAxis = Vector3f(1, 2, 3).normalized();

// base -> link1 (hinge z) -> link2 (hinge y) -> wrist (hinges x then z);
// base -> ball (ball joint); base -> slider (prismatic x); link1 -> weld
// (fixed); base -> bare (no joint). Bodies 0..7 in that order.
ArticulationDesc hingeRobot() {
  // Bodies are named by their index in the tree, and desc.joints is keyed by the same index.
  // Bodies 0 and 7 get no entry; the base moves only through the free root that the layout may
  // add.
  ArticulationDesc desc;
  desc.skeleton_tree =
      makeTree({"base", "link1", "link2", "wrist", "ball", "slider", "weld", "bare"}, {-1, 0, 1, 2, 0, 0, 1, 0}, {},
               {Quaternionf::Identity(), kLink1Bind, Quaternionf::Identity(), kWristBind, kBallBind,
                Quaternionf::Identity(), Quaternionf::Identity(), kBareBind});
  desc.traversal_order = "DFS";
  // Hinges made without explicit limits get -1 to 1 rad from the joint builder. The poses below
  // use a wrist_z angle of 1.1, which is outside, so those tests must fit without clamping.
  desc.joints[1] = {joint(JointDesc::REVOLUTE, "shoulder", kZ)};
  desc.joints[2] = {joint(JointDesc::REVOLUTE, "elbow", {0, 2, 0})};  // not unit: the mapper normalises
  desc.joints[3] = {joint(JointDesc::REVOLUTE, "wrist_x", kX), joint(JointDesc::REVOLUTE, "wrist_z", kZ)};
  desc.joints[4] = {joint(JointDesc::SPHERICAL, "socket")};
  desc.joints[5] = {joint(JointDesc::PRISMATIC, "rail", kX)};
  desc.joints[6] = {joint(JointDesc::FIXED, "weld")};
  return desc;
}

// q offsets of the hinge robot's layout with the free root.
enum : int { kRoot = 0, kShoulder = 7, kElbow = 8, kWristX = 9, kWristZ = 10, kBall = 11, kRail = 15, kNq = 16 };
// qd offsets.
enum : int { kdRoot = 0, kdShoulder = 6, kdElbow = 7, kdWristX = 8, kdWristZ = 9, kdBall = 10, kdRail = 13, kNv = 14 };

ArticulationMotionMapper hingeMapper() {
  // The flag true adds the free root. The layout then has 7 root + 4 hinge + 4 ball + 1 rail = 16
  // coordinates and 6 + 4 + 3 + 1 = 14 velocities; the fixed and the bare body add none.
  return ArticulationMotionMapper(ArticulationCoordinateLayout::fromData(hingeRobot(), true));
}

// One local pose of the hinge robot: free root, shoulder, elbow, wrist angles,
// ball rotation relative to its bind; the other bodies at their bind.
struct HingePose {
  // The angles are in radians. The root position is not part of rotations(), so a pose used only
  // for its rotations may leave it unset.
  Vector3f root;
  Quaternionf rootRotation;
  float shoulder, elbow, wristX, wristZ;
  Quaternionf ball;

  std::vector<Quaternionf> rotations() const {
    // The list follows the body order 0 to 7. Joint rotations stand to the right of the bind
    // rotation, and the wrist applies x before z, the order in which its hinges are listed;
    // swapping either product gives a different pose. Link2, slider and weld have an identity
    // bind.
    return {rootRotation,
            kLink1Bind * axisAngle(shoulder, kZ),
            axisAngle(elbow, kY),
            kWristBind * axisAngle(wristX, kX) * axisAngle(wristZ, kZ),
            kBallBind * ball,
            Quaternionf::Identity(),
            Quaternionf::Identity(),
            kBareBind};
  }
};

// The offset counts floats, not quaternions: in a clip whose frames hold one ball each, frame f
// starts at 4 * f.
Quaternionf quatAt(const std::vector<float>& q, size_t offset) { return normalizedQuatFromWxyz(q.data() + offset); }

// A clip from per-frame local rotations and root translations.
SkeletonMotion makeMotion(std::shared_ptr<const SkeletonTree> tree, float fps,
                          const std::vector<std::vector<Quaternionf>>& rotations, const std::vector<Vector3f>& roots) {
  // SkeletonMotion takes flat arrays ordered by frame: 3 floats per frame for the root, and 4
  // floats per joint within each frame for the rotations.
  std::vector<float> flatRoots;
  std::vector<float> flatRotations;
  // The number of root positions sets the frame count, so rotations needs at least as many
  // entries.
  for (size_t f = 0; f < roots.size(); ++f) {
    flatRoots.insert(flatRoots.end(), roots[f].data(), roots[f].data() + 3);
    for (const Quaternionf& r : rotations[f]) {
      // The array grows first and the write pointer is taken afterwards, because the resize may
      // move the storage.
      flatRotations.resize(flatRotations.size() + 4);
      writeQuatWxyz(r, flatRotations.data() + flatRotations.size() - 4);
    }
  }
  return SkeletonMotion(std::move(tree), fps, "clip", std::move(flatRoots), std::move(flatRotations));
}

// The message of an exception of type E thrown by fn; "accepted" or
// "other exception: ..." otherwise.
template <class E>
std::string thrownMessage(const std::function<void()>& fn) {
  // Handlers are tried in order, so E must come before std::exception. Returning text for the
  // other outcomes lets one string comparison catch a missing throw, a wrong type and a wrong
  // message.
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "accepted";
}

TEST(ArticulationMotionMapper, ToSkeletonStateComposesEveryBlockType) {
  const ArticulationMotionMapper mapper = hingeMapper();
  ASSERT_EQ(mapper.layout().nq(), kNq);
  const Quaternionf ball = axisAngle(0.8f, {1, 2, 3});
  // The rail coordinate stays at zero throughout, since a displaced rail has no skeleton pose and
  // would be refused.
  std::vector<float> q(kNq, 0.0f);
  // Root: position, then (w, x, y, z) written out by hand, not normalised.
  const float rootWxyz[] = {1.8f, 0.2f, 0.4f, 0.6f};
  // The quaternion is twice (0.9, 0.1, 0.2, 0.3), so after normalising it must equal
  // asymmetricRotation.
  const float rootQ[] = {0.1f, 0.2f, 0.9f, rootWxyz[0], rootWxyz[1], rootWxyz[2], rootWxyz[3]};
  std::copy(std::begin(rootQ), std::end(rootQ), q.begin() + kRoot);
  q[kShoulder] = 0.3f;
  q[kElbow] = -0.7f;
  q[kWristX] = 0.25f;
  q[kWristZ] = 1.1f;
  // The ball turns 0.8 rad, so w is cos(0.4) = 0.92 and is stored here as -0.92. The composed
  // rotation must come back with w not negative.
  writeQuatWxyz(Quaternionf(-ball.coeffs()), q.data() + kBall);  // w < 0: same rotation

  const SkeletonState state = mapper.toSkeletonState(q);
  EXPECT_TRUE(state.isLocal());
  EXPECT_EQ(state.tree, mapper.layout().tree());
  EXPECT_TRUE(near3(state.rootTranslation, {0.1f, 0.2f, 0.9f}));
  // The empty first member is the root position, which rotations() does not read; the translation
  // has been checked above.
  const HingePose expected{{}, asymmetricRotation(), 0.3f, -0.7f, 0.25f, 1.1f, ball};
  const std::vector<Quaternionf> rotations = expected.rotations();
  ASSERT_EQ(state.rotations.size(), rotations.size());
  // The free root's rotation is the (w, x, y, z) of q, normalised.
  EXPECT_TRUE(sameCoeffs(state.rotations[0], Quaternionf(0.9f, 0.1f, 0.2f, 0.3f).normalized()));
  // sameRotation ignores the sign of a quaternion, so the sign convention needs the separate check
  // on w.
  for (size_t j = 0; j < rotations.size(); ++j) {
    EXPECT_TRUE(sameRotation(state.rotations[j], rotations[j])) << "joint " << j;
    EXPECT_GE(state.rotations[j].w(), 0.0f) << "joint " << j;
  }
}

TEST(ArticulationMotionMapper, ZeroQuaternionsComposeToReferenceOrIdentity) {
  const ArticulationMotionMapper mapper = hingeMapper();
  // A quaternion of four zeros has no direction to normalise. The test expects it to count as no
  // rotation, which leaves the ball at its bind instead of producing NaN.
  const SkeletonState state = mapper.toSkeletonState(std::vector<float>(kNq, 0.0f));
  EXPECT_TRUE(sameCoeffs(state.rotations[0], Quaternionf::Identity()));  // free root: no reference applied
  EXPECT_TRUE(sameRotation(state.rotations[4], kBallBind));
  EXPECT_TRUE(near3(state.rootTranslation, Vector3f::Zero()));
}

TEST(ArticulationMotionMapper, PrismaticCoordinateMustBeZeroToShow) {
  const ArticulationMotionMapper mapper = hingeMapper();
  // These two lists bracket the tolerance: 1e-8 in either direction still counts as zero, while
  // 2e-8 is refused.
  for (const float value : {0.0f, 1e-8f, -1e-8f}) {
    std::vector<float> q(kNq, 0.0f);
    q[kRail] = value;
    EXPECT_NO_THROW(mapper.toSkeletonState(q)) << value;
  }
  for (const float value : {2e-8f, -1e-3f, 1.0f}) {
    std::vector<float> q(kNq, 0.0f);
    q[kRail] = value;
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { mapper.toSkeletonState(q); }),
              "SkeletonState cannot represent prismatic joint translation")
        << value;
  }
  // A skeleton pose stores no joint translation, so the fit has nothing to read for the rail and
  // must return exactly zero.
  const ArticulationMappingResult fit =
      mapper.toArticulationCoordinates(mapper.toSkeletonState(std::vector<float>(kNq, 0.0f)), false);
  EXPECT_EQ(fit.q[kRail], 0.0f);
}

TEST(ArticulationMotionMapper, ZeroHingeAxisIsRefusedBothWays) {
  ArticulationDesc desc = hingeRobot();
  // This is the second hinge of the wrist, so the bad axis sits inside a group rather than on a
  // lone hinge. Building the layout and the mapper succeeds; the refusal comes when a pose is
  // converted, in either direction.
  desc.joints[3][1].axis = Vector3f::Zero();
  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(desc, true));
  const std::vector<float> q(kNq, 0.0f);
  const char* message = "Revolute coordinate axis must be non-zero";
  EXPECT_EQ(thrownMessage<std::runtime_error>([&] { mapper.toSkeletonState(q); }), message);
  const SkeletonState pose = SkeletonState::zeroPose(desc.skeleton_tree);
  EXPECT_EQ(thrownMessage<std::runtime_error>([&] { mapper.toArticulationCoordinates(pose, false); }), message);
}

TEST(ArticulationMotionMapper, FreeRootIsReadOffWFirstWithNonNegativeW) {
  const ArticulationMotionMapper mapper = hingeMapper();
  SkeletonState state = SkeletonState::zeroPose(mapper.layout().tree());
  state.rootTranslation = {0.5f, -0.25f, 1.5f};
  // Negating the four coefficients keeps the rotation but makes w negative, while the expected
  // values below carry the positive form.
  state.rotations[0] = Quaternionf(-asymmetricRotation().coeffs());  // w < 0
  const ArticulationMappingResult fit = mapper.toArticulationCoordinates(state, false);
  const Quaternionf r = asymmetricRotation();
  const std::vector<float> expected = {0.5f, -0.25f, 1.5f, r.w(), r.x(), r.y(), r.z()};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(fit.q[kRoot + i], expected[i], 1e-6f) << i;
  // The ball at its bind pose sits at the identity relative to its reference.
  EXPECT_TRUE(sameCoeffs(quatAt(fit.q, kBall), Quaternionf::Identity()));
  // There is one residual per body, including those without coordinates.
  ASSERT_EQ(fit.residualAngles.size(), 8u);
  for (const float residual : fit.residualAngles) EXPECT_NEAR(residual, 0.0f, 1e-5f);
}

// One hinge about z on a body whose bind rotation is not the identity.
struct HingeFitCase {
  const char* name;
  // The test multiplies this onto the bind rotation from the right, so a fit that ignored the bind
  // would miss the expected angle.
  Quaternionf relativePose;  // rotation after the bind rotation
  bool clamp;
  // The angle is the coordinate the fit should return, in radians, and the residual is the
  // rotation angle that the hinge cannot reproduce. For a turn about the hinge axis beyond a
  // limit, the residual is the distance to that limit on the circle.
  float expectedAngle;
  float expectedResidual;
  float residualTolerance;
  float lower = -0.5f;  // the hinge's limits, radians
  float upper = 0.5f;
  // GoogleTest finds this function by argument lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const HingeFitCase& c, std::ostream* os) { *os << c.name; }
};

class HingeFit : public ::testing::TestWithParam<HingeFitCase> {};

TEST_P(HingeFit, FitsAngleAndReportsWhatIsLeft) {
  const HingeFitCase& c = GetParam();
  ArticulationDesc desc;
  desc.skeleton_tree = makeTree({"base", "arm"}, {-1, 0}, {}, {Quaternionf::Identity(), kLink1Bind});
  desc.traversal_order = "DFS";
  desc.joints[1] = {joint(JointDesc::REVOLUTE, "hinge", kZ, c.lower, c.upper)};
  // Without a free root the single hinge is the whole of q, so its angle is q[0], while the
  // residuals still cover both bodies.
  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(desc, false));
  const SkeletonState state = SkeletonState::fromRotationAndRootTranslation(
      desc.skeleton_tree, {Quaternionf::Identity(), kLink1Bind * c.relativePose}, Vector3f::Zero(), true);
  const ArticulationMappingResult fit = mapper.toArticulationCoordinates(state, c.clamp);
  ASSERT_EQ(fit.q.size(), 1u);
  EXPECT_NEAR(fit.q[0], c.expectedAngle, 1e-4f);
  ASSERT_EQ(fit.residualAngles.size(), 2u);
  // The base has no coordinates to fit here, so its residual is exactly zero and not merely small.
  EXPECT_EQ(fit.residualAngles[0], 0.0f);
  EXPECT_NEAR(fit.residualAngles[1], c.expectedResidual, c.residualTolerance);
}

// The off-axis turn about x has no part about z, so the angle is 0 and the whole 0.4 rad remains.
// Clamping 0.7 to 0.5 leaves 0.2. In the last case 3.12 - 2π = -3.1632, which is 0.0532 below the
// lower limit; the fit must choose that end and not 0.34, which is nearer as a plain number but
// 2.78 rad away on the circle.
INSTANTIATE_TEST_SUITE_P(Cases, HingeFit,
                         ::testing::Values(HingeFitCase{"pure_twist", axisAngle(0.7f, kZ), false, 0.7f, 0.0f, 1e-6f},
                                           HingeFitCase{"negative_twist", axisAngle(-2.5f, kZ), false, -2.5f, 0.0f,
                                                        1e-5f},
                                           HingeFitCase{"off_axis", axisAngle(0.4f, kX), false, 0.0f, 0.4f, 1e-4f},
                                           HingeFitCase{"clamped", axisAngle(0.7f, kZ), true, 0.5f, 0.2f, 1e-4f},
                                           HingeFitCase{"inside_limits", axisAngle(0.3f, kZ), true, 0.3f, 0.0f, 1e-5f},
                                           // Ranges past ±π (H1's shoulder yaw and right shoulder roll): the
                                           // pose 3.5 rad is inside, 3.12 is 0.05 rad from -3.11 on the circle.
                                           HingeFitCase{"range_past_pi", axisAngle(3.5f, kZ), true, 3.5f, 0.0f, 1e-5f,
                                                        -1.3f, 4.45f},
                                           HingeFitCase{"range_past_minus_pi", axisAngle(3.12f, kZ), true, -3.11f,
                                                        0.0532f, 1e-4f, -3.11f, 0.34f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two hinges fit by the Gauss-Newton iteration from 0: its first step lands
// on -2.78 rad, the same pose as 3.5 rad inside the range past +π.
TEST(ArticulationMotionMapper, HingeGroupIteratesOnTheCircleWithinLimits) {
  ArticulationDesc desc;
  desc.skeleton_tree = makeTree({"base", "arm"}, {-1, 0}, {}, {Quaternionf::Identity(), kLink1Bind});
  desc.traversal_order = "DFS";
  // The target pose below multiplies roll before yaw, matching the order of this list. Since 3.5 -
  // 2π = -2.783 lies under the yaw limit of -1.3, clamping the raw angle would stop at the wrong
  // end; the fit has to move to the equivalent 3.5 first.
  desc.joints[1] = {joint(JointDesc::REVOLUTE, "roll", kX, -0.5f, 0.5f),
                    joint(JointDesc::REVOLUTE, "yaw", kZ, -1.3f, 4.45f)};
  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(desc, false));
  const SkeletonState state = SkeletonState::fromRotationAndRootTranslation(
      desc.skeleton_tree, {Quaternionf::Identity(), kLink1Bind * axisAngle(0.2f, kX) * axisAngle(3.5f, kZ)},
      Vector3f::Zero(), true);
  const ArticulationMappingResult fit = mapper.toArticulationCoordinates(state, true);
  ASSERT_EQ(fit.q.size(), 2u);
  EXPECT_NEAR(fit.q[0], 0.2f, 1e-4f);
  EXPECT_NEAR(fit.q[1], 3.5f, 1e-4f);
  // A residual near zero shows that the two angles together reproduce the pose, beyond each
  // matching its own number.
  EXPECT_NEAR(fit.residualAngles[1], 0.0f, 1e-4f);
}

TEST(ArticulationMotionMapper, RoundTripSkeletonToJointSpaceToSkeleton) {
  const ArticulationMotionMapper mapper = hingeMapper();
  const std::shared_ptr<const SkeletonTree> tree = mapper.layout().tree();
  constexpr float fps = 30.0f;
  constexpr int frames = 6;
  // Constant rates: root (3, -1.5, 0) per second and 6 rad/s about world z;
  // shoulder 3, elbow 1.5, wrist -1.2 and 0.6, ball 3 rad/s about kBallAxis.
  auto pose = [](int f) {
    // Constant rates make the velocity the same at each frame, so the first and last frames can be
    // held to the same values as the inner ones.
    const float t = static_cast<float>(f) / fps;
    return HingePose{{0.1f + 3.0f * t, -0.05f - 1.5f * t, 0.9f},
                     axisAngle(6.0f * t, kZ) * asymmetricRotation(),
                     0.3f + 3.0f * t,
                     -0.7f + 1.5f * t,
                     0.25f - 1.2f * t,
                     1.1f + 0.6f * t,
                     axisAngle(0.5f + 3.0f * t, kBallAxis)};
  };
  std::vector<std::vector<Quaternionf>> rotations;
  std::vector<Vector3f> roots;
  for (int f = 0; f < frames; ++f) {
    rotations.push_back(pose(f).rotations());
    roots.push_back(pose(f).root);
  }
  const SkeletonMotion skeleton = makeMotion(tree, fps, rotations, roots);

  const ArticulationMotionMappingResult joint = mapper.toArticulationMotion(skeleton, false);
  const ArticulationMotion& motion = joint.motion;
  ASSERT_EQ(motion.numFrames(), frames);
  EXPECT_EQ(motion.fps(), fps);
  EXPECT_EQ(motion.motionName(), "clip");
  EXPECT_EQ(motion.layout().modelSignature(), mapper.layout().modelSignature());
  // The residuals of the frames are stored in one flat list, 8 for each frame.
  ASSERT_EQ(joint.residualAngles.size(), static_cast<size_t>(frames) * 8);
  for (const float residual : joint.residualAngles) EXPECT_LT(residual, 1e-4f);

  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    const HingePose p = pose(f);
    // Frame f occupies q[16 f] to q[16 f + 15], and its velocities start at 14 f.
    const std::vector<float> q(motion.q().begin() + f * kNq, motion.q().begin() + (f + 1) * kNq);
    EXPECT_TRUE(near3({q[0], q[1], q[2]}, p.root));
    // Compared up to sign, because a clip may hold the negated quaternion to stay continuous with
    // the frame before.
    EXPECT_TRUE(sameRotation(quatAt(q, kRoot + 3), p.rootRotation));
    EXPECT_NEAR(q[kShoulder], p.shoulder, 1e-4f);
    EXPECT_NEAR(q[kElbow], p.elbow, 1e-4f);
    EXPECT_NEAR(q[kWristX], p.wristX, 1e-4f);
    EXPECT_NEAR(q[kWristZ], p.wristZ, 1e-4f);
    EXPECT_TRUE(sameRotation(quatAt(q, kBall), p.ball));
    EXPECT_EQ(q[kRail], 0.0f);

    const float* qd = motion.qd().data() + f * kNv;
    EXPECT_TRUE(near3({qd[kdRoot], qd[kdRoot + 1], qd[kdRoot + 2]}, {3.0f, -1.5f, 0.0f}, 1e-3f));
    EXPECT_TRUE(near3({qd[kdRoot + 3], qd[kdRoot + 4], qd[kdRoot + 5]}, {0, 0, 6.0f}, 1e-3f));
    // The velocity tolerances are wider than those of the angles because differencing multiplies
    // an angle error by the frame rate, here 30.
    EXPECT_NEAR(qd[kdShoulder], 3.0f, 2e-3f);
    EXPECT_NEAR(qd[kdElbow], 1.5f, 2e-3f);
    EXPECT_NEAR(qd[kdWristX], -1.2f, 5e-3f);
    EXPECT_NEAR(qd[kdWristZ], 0.6f, 5e-3f);
    EXPECT_TRUE(near3({qd[kdBall], qd[kdBall + 1], qd[kdBall + 2]}, kBallAxis * 3.0f, 1e-3f));
    EXPECT_EQ(qd[kdRail], 0.0f);
  }

  const SkeletonMotion back = mapper.toSkeletonMotion(motion);
  // This compares pointers: the returned clip must share the layout's tree, not hold an equal
  // copy.
  EXPECT_EQ(back.tree(), tree);
  EXPECT_EQ(back.fps(), fps);
  EXPECT_EQ(back.motionName(), "clip");
  ASSERT_EQ(back.numFrames(), frames);
  for (int f = 0; f < frames; ++f) {
    EXPECT_TRUE(near3(back.rootTranslation(f), skeleton.rootTranslation(f))) << "frame " << f;
    // Slider, weld and bare are compared too. They match because the source clip keeps them at
    // their bind, the one pose that joint space can give back for them.
    for (int j = 0; j < tree->numJoints(); ++j) {
      EXPECT_TRUE(sameRotation(back.localRotation(f, j), skeleton.localRotation(f, j)))
          << "frame " << f << " joint " << j;
    }
  }
}

TEST(ArticulationMotionMapper, BodiesWithoutCoordinatesReturnToTheirBind) {
  const ArticulationMotionMapper mapper = hingeMapper();
  SkeletonState state = SkeletonState::zeroPose(mapper.layout().tree());
  // These are the rail, the welded body and the body without a joint. None of them has a
  // rotational coordinate, so the turn given here is lost in the fit and the way back must yield
  // the bind.
  for (const int body : {5, 6, 7}) state.rotations[static_cast<size_t>(body)] = asymmetricRotation();
  const ArticulationMappingResult fit = mapper.toArticulationCoordinates(state, false);
  const SkeletonState back = mapper.toSkeletonState(fit.q);
  EXPECT_TRUE(sameRotation(back.rotations[5], Quaternionf::Identity()));
  EXPECT_TRUE(sameRotation(back.rotations[6], Quaternionf::Identity()));
  EXPECT_TRUE(sameRotation(back.rotations[7], kBareBind));
}

// A ball on a base without free root: q is the ball's quaternion only.
ArticulationDesc ballOnBase() {
  ArticulationDesc desc;
  // The ball's bind is not the identity, so the clip test below also shows that the reference is
  // removed from each frame.
  desc.skeleton_tree = makeTree({"base", "ball"}, {-1, 0}, {}, {Quaternionf::Identity(), asymmetricRotation()});
  desc.traversal_order = "DFS";
  desc.joints[1] = {joint(JointDesc::SPHERICAL, "socket")};
  return desc;
}

TEST(ArticulationMotionMapper, BallAcrossTheHemisphereStaysContinuous) {
  const ArticulationDesc desc = ballOnBase();
  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(desc, false));
  // The relative w is cos(angle / 2): about 0.12, 0.02, -0.08 and -0.18. Forcing w to be positive
  // in each frame would flip the sign between frames 1 and 2.
  const float angles[] = {2.9f, 3.1f, 3.3f, 3.5f};  // w of the relative rotation turns negative after π
  std::vector<std::vector<Quaternionf>> rotations;
  for (const float a : angles)
    rotations.push_back({Quaternionf::Identity(), asymmetricRotation() * axisAngle(a, kBallAxis)});
  const SkeletonMotion clip =
      makeMotion(desc.skeleton_tree, 30.0f, rotations, std::vector<Vector3f>(4, Vector3f::Zero()));

  const ArticulationMotion motion = mapper.toArticulationMotion(clip, false).motion;
  // Four frames of four floats; without a free root nothing precedes the ball's quaternion.
  ASSERT_EQ(motion.q().size(), 16u);
  for (int f = 0; f < 4; ++f) {
    const Quaternionf s = quatAt(motion.q(), static_cast<size_t>(f) * 4);
    EXPECT_TRUE(sameRotation(s, axisAngle(angles[f], kBallAxis))) << f;
    if (f > 0) {
      // Neighbouring frames are 0.2 rad apart, so their dot product is cos(0.1) = 0.995 when the
      // signs agree and -0.995 when one of them is flipped.
      EXPECT_GT(s.dot(quatAt(motion.q(), static_cast<size_t>(f - 1) * 4)), 0.0f) << f;
    }
  }
  // Index 8 is w of frame 2 and index 12 is w of frame 3, read directly from q.
  EXPECT_LT(motion.q()[8], 0.0f);  // frames 2 and 3 kept negated to follow frame 1
  EXPECT_LT(motion.q()[12], 0.0f);
  for (int f = 0; f < 4; ++f) {
    const float* qd = motion.qd().data() + f * 3;
    EXPECT_TRUE(near3({qd[0], qd[1], qd[2]}, kBallAxis * 6.0f, 1e-3f)) << f;  // 0.2 rad per frame at 30 fps
  }
}

TEST(ArticulationMotionMapper, HingeRateWrapsAroundHalfTurnAndTwoFramesShareForwardDifference) {
  ArticulationDesc desc;
  desc.skeleton_tree = makeTree({"base", "arm"}, {-1, 0});
  desc.traversal_order = "DFS";
  desc.joints[1] = {joint(JointDesc::REVOLUTE, "hinge", kZ)};
  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(desc, false));
  // The hinge crosses the half turn between the frames. The stored angles stay at 3.1 and -3.1, so
  // the plain difference would be -6.2 rad, or -186 rad/s.
  const SkeletonMotion clip =
      makeMotion(desc.skeleton_tree, 30.0f,
                 {{Quaternionf::Identity(), axisAngle(3.1f, kZ)}, {Quaternionf::Identity(), axisAngle(-3.1f, kZ)}},
                 {Vector3f::Zero(), Vector3f::Zero()});
  const ArticulationMotion motion = mapper.toArticulationMotion(clip, false).motion;
  EXPECT_NEAR(motion.q()[0], 3.1f, 1e-4f);
  EXPECT_NEAR(motion.q()[1], -3.1f, 1e-4f);
  // remainder brings -6.2 to the nearest equivalent, 0.0832 rad, which at 30 fps is about 2.5
  // rad/s.
  const float rate = std::remainder(-6.2f, 6.2831855f) * 30.0f;  // +0.0832 rad per frame
  ASSERT_EQ(motion.qd().size(), 2u);
  EXPECT_GT(motion.qd()[0], 0.0f);
  EXPECT_NEAR(motion.qd()[0], rate, 1e-3f);
  // Two frames give a single difference, so both frames must carry exactly the same rate.
  EXPECT_EQ(motion.qd()[1], motion.qd()[0]);
}

TEST(ArticulationMotionMapper, ShortClips) {
  const ArticulationMotionMapper mapper = hingeMapper();
  const auto tree = mapper.layout().tree();
  // A clip with no frames is valid input. Its frame rate survives the conversion, and the way back
  // also accepts the empty motion.
  const SkeletonMotion empty(tree, 24.0f, "none", {}, {});
  const ArticulationMotionMappingResult none = mapper.toArticulationMotion(empty, false);
  EXPECT_EQ(none.motion.numFrames(), 0);
  EXPECT_EQ(none.motion.fps(), 24.0f);
  EXPECT_TRUE(none.motion.q().empty());
  EXPECT_TRUE(none.motion.qd().empty());
  EXPECT_TRUE(none.residualAngles.empty());
  EXPECT_EQ(mapper.toSkeletonMotion(none.motion).numFrames(), 0);

  const HingePose p{{1, 2, 3}, asymmetricRotation(), 0.3f, -0.7f, 0.25f, 1.1f, axisAngle(1.0f, kBallAxis)};
  const SkeletonMotion single = makeMotion(tree, 24.0f, {p.rotations()}, {p.root});
  const ArticulationMotionMappingResult one = mapper.toArticulationMotion(single, false);
  EXPECT_EQ(one.motion.numFrames(), 1);
  // A lone frame has no neighbour to difference against, so its 14 velocities are exactly zero.
  EXPECT_EQ(one.motion.qd(), std::vector<float>(kNv, 0.0f));
  EXPECT_EQ(one.residualAngles.size(), 8u);
}

TEST(ArticulationMotionMapper, MotionOfAnotherLayoutIsRefused) {
  const ArticulationMotionMapper mapper = hingeMapper();
  ArticulationDesc other = hingeRobot();
  // The limit changes from 1 to 2.5 while the coordinate counts stay at 16 and 14. Comparing sizes
  // would therefore accept this motion; it is the layout signature that has to tell the two apart.
  other.joints[1][0].hi_limit = 2.5f;  // same nq, another signature
  const ArticulationCoordinateLayout otherLayout = ArticulationCoordinateLayout::fromData(other, true);
  ASSERT_EQ(otherLayout.nq(), kNq);
  // The motion is consistent with its own layout, so building it succeeds and the refusal comes
  // from the mapper.
  const ArticulationMotion foreign(otherLayout, 1, 30.0f, "x", std::vector<float>(kNq, 0.0f),
                                   std::vector<float>(kNv, 0.0f));
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { mapper.toSkeletonMotion(foreign); }),
            "ArticulationMotion layout does not match mapper layout");
}

TEST(ArticulationMotionMapper, LayoutWithoutTree) {
  const ArticulationMotionMapper mapper{ArticulationCoordinateLayout()};
  // A default layout has no coordinates, so one value already fails the size check. The empty q in
  // the next check has the right size and gets as far as the missing tree, which fixes the order
  // of the two tests.
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { mapper.toSkeletonState({1.0f}); }),
            "q size does not match coordinate layout");
  EXPECT_EQ(thrownMessage<std::runtime_error>([&] { mapper.toSkeletonState({}); }),
            "Coordinate layout has no SkeletonTree");
  // Two frames with zero coordinates each need no q or qd values, so this motion is valid by
  // itself.
  const ArticulationMotion motion(ArticulationCoordinateLayout(), 2, 30.0f, "", {}, {});
  EXPECT_EQ(thrownMessage<std::runtime_error>([&] { mapper.toSkeletonMotion(motion); }),
            "Coordinate layout has no SkeletonTree");
}

TEST(ArticulationMotionMapper, TreeWithoutJointsPosesAtTheOrigin) {
  ArticulationDesc desc;
  // A tree with no joints is not the same as a missing tree: it is accepted and gives a pose
  // without rotations, not an exception.
  desc.skeleton_tree = makeTree({}, {});
  desc.traversal_order = "DFS";
  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(desc, false));
  const SkeletonState state = mapper.toSkeletonState({});
  EXPECT_TRUE(state.rotations.empty());
  EXPECT_TRUE(near3(state.rootTranslation, Vector3f::Zero()));
}

// States the fit refuses, and the message it gives; the checks run in this
// order, so every case is also invalid in the ways checked after it.
struct RefusedStateCase {
  const char* name;
  // Receives the tree of the mapper under test, so a case can start from a matching pose and spoil
  // one thing, or ignore the tree and bring its own.
  std::function<SkeletonState(const std::shared_ptr<const SkeletonTree>&)> make;
  const char* message;
  friend void PrintTo(const RefusedStateCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedState : public ::testing::TestWithParam<RefusedStateCase> {};

TEST_P(RefusedState, FitThrowsInvalidArgument) {
  const ArticulationMotionMapper mapper = hingeMapper();
  const SkeletonState state = GetParam().make(mapper.layout().tree());
  const std::string message =
      thrownMessage<std::invalid_argument>([&] { mapper.toArticulationCoordinates(state, false); });
  // Only the beginning of the message is compared, so text may follow the expected part. A message
  // shorter than expected still fails.
  EXPECT_EQ(message.substr(0, std::string(GetParam().message).size()), GetParam().message);
}

std::shared_ptr<const SkeletonTree> renamedTree() {
  // Same parents and body count as the hinge robot, with wrist renamed to hand. Checks on sizes
  // and indices pass, so only comparing the names can refuse it.
  return makeTree({"base", "link1", "link2", "hand", "ball", "slider", "weld", "bare"}, {-1, 0, 1, 2, 0, 0, 1, 0});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedState,
    ::testing::Values(
        RefusedStateCase{"global_before_anything",
                         [](const auto&) {
                           SkeletonState s;  // no tree either
                           s.local = false;
                           return s;
                         },
                         "ArticulationMotionMapper requires local SkeletonState rotations"},
        RefusedStateCase{"no_tree", [](const auto&) { return SkeletonState(); },
                         "ArticulationMotionMapper requires a SkeletonState with a SkeletonTree"},
        RefusedStateCase{
            "too_few_rotations",
            [](const auto& tree) {
              SkeletonState s = SkeletonState::zeroPose(tree);
              // The tree still has 8 joints, so the pose disagrees with its own tree before the
              // layout comes into play.
              s.rotations.resize(3);
              return s;
            },
            "ArticulationMotionMapper requires one SkeletonState rotation per joint (3 rotations, 8 joints)"},
        RefusedStateCase{"body_outside_state",
                         [](const auto&) {
                           // This pose is complete in itself, 3 rotations for 3 joints, and its
                           // names match the first bodies of the layout. It fails because the
                           // layout has coordinates on bodies 3 to 5, which the pose does not
                           // have.
                           return SkeletonState::zeroPose(makeTree({"base", "link1", "link2"}, {-1, 0, 1}));
                         },
                         "Coordinate block body index is outside SkeletonState"},
        RefusedStateCase{"renamed_body", [](const auto&) { return SkeletonState::zeroPose(renamedTree()); },
                         "SkeletonState does not match coordinate layout body names"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArticulationMotionMapper, ClipOfAnotherSkeletonIsRefused) {
  const ArticulationMotionMapper mapper = hingeMapper();
  const std::shared_ptr<const SkeletonTree> tree = renamedTree();
  const SkeletonMotion clip = makeMotion(tree, 30.0f, {SkeletonState::zeroPose(tree).rotations}, {Vector3f::Zero()});
  // The clip path must give the same exception type and text as the fit of a single state, so a
  // caller can treat both alike.
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { mapper.toArticulationMotion(clip, false); }),
            "SkeletonState does not match coordinate layout body names");
}

}  // namespace
}  // namespace HX::Animation
