// Full-body IK: the closed-form figures (root-only solve, a start that is
// already optimal, the start angles of one- and three-axis controls), the
// refusals, line-search failures, empty motions, and the batch's threading:
// results bit-identical for any thread count, workers that cannot start, and
// minimiser errors carried out of the workers.

#include "animation/full_body_ik.h"

#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "animation_test_support.h"
#include "foundation/cpu_count.h"

namespace HX::Animation {
namespace {

using Eigen::Quaternionf;
using Eigen::Vector3f;
using Test::axisAngle;
using Test::makeTree;
using Test::near3;
using Test::sameRotation;

const Vector3f kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

// Flattens poses into a motion (rotations w first).
SkeletonMotion makeMotion(std::shared_ptr<const SkeletonTree> tree, const std::vector<Vector3f>& roots,
                          const std::vector<std::vector<Quaternionf>>& rotations, float fps = 30.0f,
                          std::string name = "walk") {
  // Both lists are walked by the root count, so `rotations` needs an entry for each root, with one
  // quaternion per joint. Eigen keeps its coefficients as x, y, z, w, which is why they are
  // written out by name here instead of copied as a block. No roots give two empty arrays, a
  // motion of zero frames.
  std::vector<float> flatRoots, flatRotations;
  for (size_t f = 0; f < roots.size(); ++f) {
    flatRoots.insert(flatRoots.end(), {roots[f].x(), roots[f].y(), roots[f].z()});
    for (const Quaternionf& q : rotations[f]) flatRotations.insert(flatRotations.end(), {q.w(), q.x(), q.y(), q.z()});
  }
  return SkeletonMotion(std::move(tree), fps, std::move(name), std::move(flatRoots), std::move(flatRotations));
}

// Takes the index of a three-float triple, not of a float: index 3 reads floats 9 to 11, which in
// a single-pose result is joint c.
Vector3f jointPosition(const std::vector<float>& positions, size_t index) {
  return Vector3f(positions[index * 3], positions[index * 3 + 1], positions[index * 3 + 2]);
}

// A chain root -> a -> b -> c, bind translations (1, 0, 0) (unused), (2, 0, 0), ...
std::shared_ptr<const SkeletonTree> chain() { return makeTree({"root", "a", "b", "c"}, {-1, 0, 1, 2}); }

// With identity rotations the joints lie along x at 0.5, 2.5, 5.5 and 9.5, with y = -1 and z = 2,
// because the root translation replaces the root's bind offset. The final `true` marks the
// rotations as local.
SkeletonState chainState(std::vector<Quaternionf> rotations) {
  return SkeletonState::fromRotationAndRootTranslation(chain(), rotations, Vector3f(0.5f, -1.0f, 2.0f), true);
}

// ---- closed-form figures ----------------------------------------------------

class RootOnlySolve : public ::testing::TestWithParam<double> {};

// Without controls the root translation is the sole unknown. For an effector offset d and a root
// move m, half the squared miss plus w times the squared move is least where (m - d) + 2wm = 0, so
// m = d / (1 + 2w). At w = 0.5 the root covers half the distance, and at w = 0 all of it.
TEST_P(RootOnlySolve, MovesTheRootByTheOffsetOverOnePlusTwiceTheWeight) {
  const double w = GetParam();
  const SkeletonState state =
      chainState({axisAngle(0.3f, kZ), axisAngle(-0.5f, kY), Quaternionf::Identity(), axisAngle(1.1f, {1, 1, 0})});
  const std::vector<Vector3f> start = state.computeGlobalPositions();
  const Vector3f target = start[3] + Vector3f(0.4f, -0.2f, 0.7f);
  FullBodyIKConfig config;
  config.regularizationWeight = w;
  const FullBodyIKResult r = solveFullBodyIK(state, {target}, {{3, Vector3f::Zero()}}, {}, config);
  const Vector3f moved = r.state.rootTranslation - state.rootTranslation;
  EXPECT_TRUE(near3(moved, (target - start[3]) / static_cast<float>(1.0 + 2.0 * w), 1e-6f));
  EXPECT_GE(r.iterations, 1);
  for (int j = 0; j < 4; ++j) EXPECT_TRUE(sameRotation(r.state.rotations[j], state.rotations[j], 1e-6f));
  // What remains is d - d / (1 + 2w) = d * 2w / (1 + 2w). Here |d| is about 0.831, so w = 0.5
  // leaves about 0.415 and w = 0 leaves nothing.
  EXPECT_NEAR(r.effectorErrors[0], (target - start[3]).norm() * 2 * w / (1 + 2 * w), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Weights, RootOnlySolve, ::testing::Values(0.0, 0.01, 0.5));

TEST(FullBodyIK, TargetsAtTheEffectorsReturnThePoseAfterOneIteration) {
  // Identity rotations and integer lengths: the effectors are exact, so the
  // gradient at the start is exactly zero.
  const SkeletonState state = chainState(std::vector<Quaternionf>(4, Quaternionf::Identity()));
  // Joint c sits at (9.5, -1, 2) and its offset gives (10.5, -1, 2); joint a sits at (2.5, -1, 2)
  // and its offset gives (2.5, 1, 2). These are exactly the two targets below, in effector order.
  // Changing a bind length or the root in chainState means recomputing them.
  const std::vector<IKEffector> effectors = {{3, Vector3f(1, 0, 0)}, {1, Vector3f(0, 2, 0)}};
  const std::vector<Vector3f> targets = {{10.5f, -1, 2}, {2.5f, 1, 2}};
  const std::vector<IKJointControl> controls = {{0, {kX, kY, kZ}}, {1, {kZ}}, {2, {kX, kY}}};
  const FullBodyIKResult r = solveFullBodyIK(state, targets, effectors, controls, FullBodyIKConfig{});
  // A start that already meets the goal counts as one iteration, not zero. The comparisons that
  // follow use zero tolerance, since no step may have been taken.
  EXPECT_EQ(r.iterations, 1);
  EXPECT_EQ(r.state.rootTranslation, state.rootTranslation);
  for (int j = 0; j < 4; ++j) EXPECT_TRUE(sameRotation(r.state.rotations[j], Quaternionf::Identity(), 0.0f));
  EXPECT_EQ(r.effectorErrors, std::vector<float>({0.0f, 0.0f}));
  ASSERT_EQ(r.jointPositions.size(), 12u);
  EXPECT_TRUE(near3(jointPosition(r.jointPositions, 3), {9.5f, -1, 2}, 0.0f));
}

// The same situation with rotations that do not come out exact in float. The gradient at the start
// is then small rather than zero and the minimiser may take a few tiny steps, so the iteration
// count has just a lower bound and the pose is compared to 1e-5.
TEST(FullBodyIK, AnOptimalRotatedStartComesBackUpToRounding) {
  const SkeletonState state =
      chainState({axisAngle(0.3f, kZ), axisAngle(-0.5f, {1, 2, 0}), axisAngle(0.2f, kX), axisAngle(1.1f, {1, 1, 0})});
  const std::vector<Vector3f> positions = state.computeGlobalPositions();
  const FullBodyIKResult r =
      solveFullBodyIK(state, {positions[3], positions[2]}, {{3, Vector3f::Zero()}, {2, Vector3f::Zero()}},
                      {{1, {kX, kY, kZ}}, {2, {{0, 1, 1}}}}, FullBodyIKConfig{});
  EXPECT_GE(r.iterations, 1);
  for (int j = 0; j < 4; ++j) EXPECT_TRUE(sameRotation(r.state.rotations[j], state.rotations[j], 1e-5f)) << j;
  for (float e : r.effectorErrors) EXPECT_LT(e, 1e-5f);
}

// ---- starting point ---------------------------------------------------------

Quaternionf quatOf(const Eigen::Matrix3d& m) { return Quaternionf(Eigen::Quaterniond(m).cast<float>()); }

// Each further rotation is multiplied on the left, so the first axis acts first and the last one
// is outermost: three axes give R3 * R2 * R1. The start angles are checked against this order, so
// swapping the factors would break the comparison for non-commuting turns.
Quaternionf composed(const std::vector<Vector3f>& axes, const double* angles) {
  Quaternionf q = Quaternionf::Identity();
  for (size_t i = 0; i < axes.size(); ++i) q = axisAngle(static_cast<float>(angles[i]), axes[i]) * q;
  return q;
}

// The three axis lists are cyclic orders of x, y, z and therefore right-handed. Such a triple can
// express the whole rotation in its angles, which leaves nothing for the fixed base. The (0, 0, 2)
// entry shows that an axis counts by direction, not by length.
TEST(FullBodyIKStart, RightHandedThreeAxesReproduceTheRotationFromAnIdentityBase) {
  const Quaternionf pose = axisAngle(0.8f, {1, -2, 0.5f});
  const SkeletonMotion motion = makeMotion(
      chain(), {{0, 0, 0}}, {{Quaternionf::Identity(), pose, Quaternionf::Identity(), Quaternionf::Identity()}});
  for (const std::vector<Vector3f>& axes : {std::vector<Vector3f>{kX, kY, kZ}, std::vector<Vector3f>{kY, kZ, kX},
                                            std::vector<Vector3f>{{0, 0, 2}, kX, kY}}) {
    // The unknowns in x0 begin with the root translation, three values, followed by one angle per
    // control axis in the order of the controls. Joint 1 is the sole control here, so its angles
    // start at offset 3.
    const detail::FullBodyIKStart start = detail::fullBodyIKStart(motion, 0, {{1, axes}});
    EXPECT_TRUE(start.base[1].isIdentity(1e-12));
    EXPECT_TRUE(sameRotation(composed(axes, start.x0.data() + 3), pose));
  }
}

// x, z, y is a left-handed order, since x cross z is -y. Its angles start at zero and the base
// holds the pose rotation, so the starting pose is still the motion's own.
TEST(FullBodyIKStart, LeftHandedThreeAxesStartAtZeroWithTheWholeRotationInTheBase) {
  const Quaternionf pose = axisAngle(0.8f, {1, -2, 0.5f});
  const SkeletonMotion motion = makeMotion(
      chain(), {{1, 2, 3}}, {{Quaternionf::Identity(), pose, Quaternionf::Identity(), Quaternionf::Identity()}});
  const detail::FullBodyIKStart start = detail::fullBodyIKStart(motion, 0, {{1, {kX, kZ, kY}}, {2, {kX, kY}}});
  // Eight unknowns: the root (1, 2, 3), three angles for joint 1 and two for joint 2.
  EXPECT_EQ(start.x0, std::vector<double>({1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(sameRotation(quatOf(start.base[1]), pose));
}

TEST(FullBodyIKStart, OneAxisStartsAtTheTwistAndKeepsTheSwing) {
  const Vector3f axis = Vector3f(0, 1, 1).normalized();
  const Quaternionf twist = axisAngle(2.5f, axis);
  // Orthogonality matters: the swing's quaternion then has no component along `axis`, so twist *
  // swing splits back into exactly these two factors. With a tilted axis part of the swing would
  // count as twist and the expected angle would no longer be 2.5.
  const Quaternionf swing = axisAngle(0.4f, kX);  // about an axis orthogonal to `axis`
  const SkeletonMotion motion =
      makeMotion(chain(), {{0, 0, 0}}, {{twist, twist, twist * swing, Quaternionf::Identity()}});
  const detail::FullBodyIKStart start = detail::fullBodyIKStart(motion, 0, {{0, {{0, 3, 3}}}, {2, {axis}}});
  // The remainder folds the difference by whole turns, so 2.5 and 2.5 - 2π, about -3.78, both
  // pass. The same rotation may be read as either angle. The control's axis (0, 3, 3) is an
  // unnormalised form of `axis`.
  EXPECT_NEAR(std::remainder(start.x0[3] - 2.5, 2 * M_PI), 0.0, 1e-6);
  EXPECT_TRUE(start.base[0].isIdentity(1e-6));
  // Twist-swing split of twist * swing: the twist becomes the angle, the swing the base.
  EXPECT_NEAR(std::remainder(start.x0[4] - 2.5, 2 * M_PI), 0.0, 1e-6);
  EXPECT_TRUE(sameRotation(quatOf(start.base[2]), swing));
  EXPECT_TRUE(start.base[1].isApprox(twist.toRotationMatrix().cast<double>(), 1e-6));  // uncontrolled
}

// ---- refusals -----------------------------------------------------------------

struct Refusal {
  const char* name;
  // Receives the valid inputs by reference and damages them in place, so a case states just what
  // is wrong with it.
  std::function<void(SkeletonState&, std::vector<Vector3f>&, std::vector<IKEffector>&, std::vector<IKJointControl>&,
                     FullBodyIKConfig&)>
      spoil;
  bool outOfRange;  // std::out_of_range, else std::invalid_argument
  std::string message;
};

// Found by GoogleTest when it prints a parameter, so a failure shows the case name instead of the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

class FullBodyIKRefusal : public ::testing::TestWithParam<Refusal> {};

// Starts from inputs the solver accepts, lets the case spoil them and checks both exception type
// and text. The two handled types are siblings under std::logic_error, so the order of the
// handlers does not matter. An exception of another type leaves the body and GoogleTest reports it
// as a failure.
TEST_P(FullBodyIKRefusal, RefusesWithTheTypeAndMessage) {
  SkeletonState state = chainState(std::vector<Quaternionf>(4, Quaternionf::Identity()));
  std::vector<Vector3f> targets = {{1, 1, 1}};
  std::vector<IKEffector> effectors = {{3, Vector3f::Zero()}};
  std::vector<IKJointControl> controls = {{1, {kZ}}, {2, {kX, kY}}};
  FullBodyIKConfig config;
  GetParam().spoil(state, targets, effectors, controls, config);
  try {
    solveFullBodyIK(state, targets, effectors, controls, config);
    FAIL() << "accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_TRUE(GetParam().outOfRange);
    EXPECT_EQ(e.what(), GetParam().message);
  } catch (const std::invalid_argument& e) {
    EXPECT_FALSE(GetParam().outOfRange);
    EXPECT_EQ(e.what(), GetParam().message);
  }
}

using S = SkeletonState;
using Tg = std::vector<Vector3f>;
using Ef = std::vector<IKEffector>;
using Ct = std::vector<IKJointControl>;
using Cf = FullBodyIKConfig;
const char* kTargets = "Invalid full-body IK target dimensions";
const char* kConfig = "Invalid full-body IK solver config";
const char* kAxis = "Invalid IK control axis";
const char* kAxisCount = "IK joint control requires one to three axes";

// Several cases break two things at once to pin down which check comes first. GlobalRotations also
// sets zero threads yet expects the rotation message, and TargetCount also sets an empty history
// yet expects the target message. Reordering the solver's checks therefore fails these cases even
// when each check still works.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullBodyIKRefusal,
    ::testing::Values(
        Refusal{"GlobalRotations", [](S& s, Tg&, Ef&, Ct&, Cf& c) { s.local = false; c.numThreads = 0; }, false,
                "Full-body IK requires local rotations"},
        Refusal{"NoEffectors", [](S&, Tg& t, Ef& e, Ct&, Cf&) { e.clear(); t.clear(); }, false, kTargets},
        Refusal{"TargetCount", [](S&, Tg& t, Ef&, Ct&, Cf& c) { t.push_back(Vector3f::Zero()); c.historySize = 0; }, false, kTargets},
        Refusal{"NegativeIterations", [](S&, Tg&, Ef&, Ct&, Cf& c) { c.maxIterations = -1; }, false, kConfig},
        Refusal{"ZeroHistory", [](S&, Tg&, Ef&, Ct&, Cf& c) { c.historySize = 0; }, false, kConfig},
        Refusal{"ZeroLineSearch", [](S&, Tg&, Ef&, Ct&, Cf& c) { c.maxLineSearch = 0; }, false, kConfig},
        Refusal{"ZeroEpsilon", [](S&, Tg&, Ef&, Ct&, Cf& c) { c.epsilon = 0; }, false, kConfig},
        Refusal{"NegativeRelativeEpsilon", [](S&, Tg&, Ef&, Ct&, Cf& c) { c.epsilonRel = -1e-9; }, false, kConfig},
        Refusal{"NaNWeight", [](S&, Tg&, Ef&, Ct&, Cf& c) { c.regularizationWeight = std::nan(""); }, false, kConfig},
        Refusal{"ZeroThreads",
                [](S&, Tg&, Ef& e, Ct&, Cf& c) {
                  // Joint 9 does not exist in the four-joint chain either, but the config message
                  // is expected, so the config is checked before the effector joints.
                  // EffectorJointMinusOne continues the order: effector joints come before control
                  // joints.
                  c.numThreads = 0;
                  e[0].joint = 9;
                },
                false, kConfig},
        // A NaN target or offset made a "solved" pose of NaN.
        Refusal{"NaNTarget", [](S&, Tg& t, Ef&, Ct&, Cf&) { t[0].y() = std::nanf(""); }, false,
                "IK target of frame 0, effector 0 is NaN"},
        Refusal{"NaNOffset", [](S&, Tg&, Ef& e, Ct&, Cf&) { e[0].offset.x() = std::nanf(""); }, false,
                "IK effector 0 offset is NaN"},
        Refusal{"EffectorJointMinusOne", [](S&, Tg&, Ef& e, Ct& c, Cf&) { e[0].joint = -1; c[0].joint = 7; }, true,
                "IK effector joint is out of range"},
        Refusal{"EffectorJointJ", [](S&, Tg&, Ef& e, Ct&, Cf&) { e[0].joint = 4; }, true,
                "IK effector joint is out of range"},
        Refusal{"ControlJointOutOfRange", [](S&, Tg&, Ef&, Ct& c, Cf&) { c[1].joint = 4; }, true,
                "IK control joint is out of range"},
        Refusal{"RepeatedControlJoint", [](S&, Tg&, Ef&, Ct& c, Cf&) { c.push_back({1, {kX}}); }, false,
                "IK control joint appears more than once"},
        Refusal{"FourAxes", [](S&, Tg&, Ef&, Ct& c, Cf&) { c[1].axes = {kX, kY, kZ, kX}; }, false, kAxisCount},
        Refusal{"NoAxes", [](S&, Tg&, Ef&, Ct& c, Cf&) { c[0].axes.clear(); }, false, kAxisCount},
        Refusal{"TinyAxis", [](S&, Tg&, Ef&, Ct& c, Cf&) { c[1].axes[1] = {0, 0, 1e-7f}; }, false, kAxis},
        Refusal{"NaNAxis", [](S&, Tg&, Ef&, Ct& c, Cf&) { c[0].axes[0] = {0, std::nanf(""), 1}; }, false, kAxis},
        Refusal{"InfiniteAxis",
                [](S&, Tg&, Ef&, Ct& c, Cf&) { c[0].axes[0] = {std::numeric_limits<float>::infinity(), 0, 0}; },
                false, kAxis},
        Refusal{"SecondRoot",
                [](S& s, Tg&, Ef&, Ct&, Cf&) {
                  // Keeps four joints so that the state's rotations still fit the tree; the
                  // meaningful change is that joint 2 loses its parent. The message has to give
                  // both its index and its name.
                  s.tree = makeTree({"root", "a", "other", "c"}, {-1, 0, -1, 2});
                },
                false, "Full-body IK requires joint 0 to be the only root, but joint 2 ('other') has no parent"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(FullBodyIK, ARefusedBatchLeavesNothingHalfDone) {
  const SkeletonMotion motion = makeMotion(
      chain(), {{0, 0, 0}, {1, 0, 0}},
      {std::vector<Quaternionf>(4, Quaternionf::Identity()), std::vector<Quaternionf>(4, Quaternionf::Identity())});
  // Two frames with one effector need 2 * 1 * 3 = 6 target floats, and five are passed.
  EXPECT_THROW(
      solveFullBodyIKBatch(motion, std::vector<float>(5, 0.0f), {{3, Vector3f::Zero()}}, {}, FullBodyIKConfig{}),
      std::invalid_argument);
}

// ---- batch edge cases -------------------------------------------------------------

TEST(FullBodyIKBatch, NoFramesGiveAnEmptyMotionWithoutWorkers) {
  const SkeletonMotion motion = makeMotion(chain(), {}, {}, 24.0f, "empty");
  std::atomic<int> started{0};
  // The last argument is how the batch starts a worker: it receives the worker's body and returns
  // the running thread. Counting the calls shows whether a thread was started at all, which the
  // returned values could not reveal.
  const FullBodyIKBatchResult r = detail::solveFullBodyIKBatch(
      motion, {}, {{3, Vector3f::Zero()}}, {{1, {kZ}}}, FullBodyIKConfig{}, [&started](std::function<void()> body) {
        ++started;
        return std::thread(std::move(body));
      });
  EXPECT_EQ(started.load(), 0);
  EXPECT_EQ(r.motion.numFrames(), 0);
  // 24 fps and the name "empty" differ from makeMotion's defaults, so the values must have been
  // carried over from the input motion.
  EXPECT_EQ(r.motion.fps(), 24.0f);
  EXPECT_EQ(r.motion.motionName(), "empty");
  EXPECT_TRUE(r.jointPositions.empty() && r.effectorErrors.empty() && r.iterations.empty());
}

TEST(FullBodyIKBatch, AFailedLineSearchGivesMinusOneAndKeepsTheLastPoint) {
  // Root only, target 100 away: the first trial step moves the root by one
  // unit (1 / |gradient| along it) and misses the curvature condition; with a
  // single trial allowed the line search gives up there.
  const SkeletonState state = chainState(std::vector<Quaternionf>(4, Quaternionf::Identity()));
  const Vector3f effector = state.computeGlobalPositions()[3];
  const Vector3f direction = Vector3f(2, -1, 2).normalized();
  FullBodyIKConfig config;
  // One trial is what forces the failure. The step of one unit covers a hundredth of the way, so
  // the slope there is still 99 against 100 at the start, far too steep to end a line search.
  config.maxLineSearch = 1;
  config.regularizationWeight = 0.0;
  const FullBodyIKResult r =
      solveFullBodyIK(state, {effector + 100.0f * direction}, {{3, Vector3f::Zero()}}, {}, config);
  // -1 marks the failed search, but the rest of the result is still filled in and consistent: the
  // root, the joint positions and the error all describe the trial point, 100 - 1 = 99 away from
  // the target.
  EXPECT_EQ(r.iterations, -1);
  EXPECT_TRUE(near3(r.state.rootTranslation, state.rootTranslation + direction, 1e-5f));
  EXPECT_NEAR(r.effectorErrors[0], 99.0f, 1e-4f);
  EXPECT_TRUE(near3(jointPosition(r.jointPositions, 3), effector + direction, 1e-5f));
}

// A branching skeleton with every kind of control and targets near reachable
// poses: the workload of the threading tests.
struct BatchCase {
  SkeletonMotion motion;
  // Flat, ordered by frame, then effector, then x, y, z. With the three effectors used below a
  // frame takes nine floats, so effector k of frame f starts at 9 * f + 3 * k.
  std::vector<float> targets;
  std::vector<IKEffector> effectors;
  std::vector<IKJointControl> controls;
};

// The generator has a fixed seed, so repeated calls with the same frame count in one build produce
// the same workload. The draws come from one stream, so adding or moving one changes the poses and
// targets after it.
BatchCase branchingBatch(int frames) {
  auto tree = makeTree({"hips", "spine", "neck", "head", "arm", "hand"}, {-1, 0, 1, 2, 1, 4},
                       {{0, 0, 1}, {0, 0, 0.3f}, {0, 0, 0.3f}, {0, 0.1f, 0.2f}, {0.2f, 0, 0.2f}, {0.3f, 0, 0}});
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto randomRotation = [&] { return axisAngle(0.6f * u(rng), Vector3f(u(rng), u(rng), u(rng)) + kZ * 0.1f); };
  std::vector<Vector3f> roots;
  std::vector<std::vector<Quaternionf>> rotations;
  std::vector<float> targets;
  const std::vector<IKEffector> effectors = {{3, {0, 0, 0.1f}}, {5, {0.05f, 0, 0}}, {2, Vector3f::Zero()}};
  for (int f = 0; f < frames; ++f) {
    roots.emplace_back(0.01f * f, 0, 1);
    std::vector<Quaternionf> pose;
    for (int j = 0; j < 6; ++j) pose.push_back(randomRotation());
    rotations.push_back(pose);
    // Targets: the effectors of another random pose, pushed a little further.
    std::vector<Quaternionf> other;
    // The other pose shares the frame's root but turns all six joints, including the head, which
    // has no control below. Together with the random push of up to 0.05 per component this means a
    // target need not be exactly reachable.
    for (int j = 0; j < 6; ++j) other.push_back(randomRotation());
    const std::vector<Transform> g =
        SkeletonState::fromRotationAndRootTranslation(tree, other, roots.back(), true).computeGlobalTransforms();
    for (const IKEffector& e : effectors) {
      const Vector3f t =
          g[e.joint].rotation * e.offset + g[e.joint].translation + Vector3f(u(rng), u(rng), u(rng)) * 0.05f;
      targets.insert(targets.end(), {t.x(), t.y(), t.z()});
    }
  }
  // The controls cover the different ways a start is chosen: a right-handed triple, a pair, a
  // single axis, a left-handed triple and a single axis of non-unit length.
  return {makeMotion(tree, roots, rotations),
          targets,
          effectors,
          {{0, {kX, kY, kZ}}, {1, {kX, kY}}, {2, {{0, 0, 2}}}, {4, {kX, kZ, kY}}, {5, {{1, 1, 0}}}}};
}

::testing::AssertionResult bitIdentical(const FullBodyIKBatchResult& a, const FullBodyIKBatchResult& b) {
  // Compares bytes, not values: 0.0 and -0.0 count as different, while NaNs with the same bits
  // count as equal. The size test comes first so that memcmp cannot read past the shorter array.
  auto same = [](const auto& x, const auto& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
  };
  if (!same(a.motion.rootTranslationsFlat(), b.motion.rootTranslationsFlat()))
    return ::testing::AssertionFailure() << "roots";
  if (!same(a.motion.localRotationsWxyzFlat(), b.motion.localRotationsWxyzFlat()))
    return ::testing::AssertionFailure() << "rotations";
  if (!same(a.jointPositions, b.jointPositions)) return ::testing::AssertionFailure() << "joint positions";
  if (!same(a.effectorErrors, b.effectorErrors)) return ::testing::AssertionFailure() << "effector errors";
  if (!same(a.iterations, b.iterations)) return ::testing::AssertionFailure() << "iterations";
  return ::testing::AssertionSuccess();
}

FullBodyIKBatchResult solveWithThreads(const BatchCase& c, int threads) {
  FullBodyIKConfig config;
  config.numThreads = threads;
  return solveFullBodyIKBatch(c.motion, c.targets, c.effectors, c.controls, config);
}

// The single-threaded run is the reference for the others. A frame's result must not depend on
// which worker solves it or on what that worker solved before, so state carried from one frame to
// the next would show up here.
TEST(FullBodyIKBatch, ResultsAreBitIdenticalForOneFourAndSixteenThreads) {
  const BatchCase c = branchingBatch(24);
  const FullBodyIKBatchResult one = solveWithThreads(c, 1);
  EXPECT_EQ(one.motion.motionName(), "walk");
  EXPECT_EQ(one.motion.fps(), 30.0f);
  for (int f = 0; f < 24; ++f) EXPECT_NE(one.iterations[f], 0) << f;  // -1: unreachable targets stall near the optimum
  EXPECT_TRUE(bitIdentical(one, solveWithThreads(c, 4)));
  EXPECT_TRUE(bitIdentical(one, solveWithThreads(c, 16)));
  // The single-pose path solves a frame the same way.
  const FullBodyIKResult single =
      solveFullBodyIK(c.motion.frame(5), {Vector3f(&c.targets[45]), Vector3f(&c.targets[48]), Vector3f(&c.targets[51])},
                      c.effectors, c.controls, FullBodyIKConfig{});
  // Frame 5 has its targets at floats 45 to 53 and its errors at 5 * 3 + k. This comparison allows
  // 1e-5, unlike the bitwise one between thread counts.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(single.effectorErrors[k], one.effectorErrors[15 + k], 1e-5f);
}

// Workers the batch starts for `c` with `requested` threads.
int workersStarted(const BatchCase& c, int requested) {
  std::atomic<int> started{0};
  FullBodyIKConfig config;
  config.numThreads = requested;
  // The solved poses are dropped; the call is made for its thread starts. The bodies still run on
  // real threads, so the batch finishes as usual before the count is read.
  detail::solveFullBodyIKBatch(c.motion, c.targets, c.effectors, c.controls, config,
                               [&started](std::function<void()> body) {
                                 ++started;
                                 return std::thread(std::move(body));
                               });
  return started.load();
}

TEST(FullBodyIKBatch, StartsOneWorkerPerFrameUpToTheRequestedCount) {
  const BatchCase c = branchingBatch(2);
  const int usable = HX::usableCpuCount();
  // The expected count is the smallest of request, usable CPUs and frames. Asking for 16 on two
  // frames gives at most 2, or 1 on a single usable CPU. Asking for one still starts one worker
  // through the launcher.
  for (const auto& [requested, frames] : {std::pair{16, 2}, std::pair{1, 2}}) {
    EXPECT_EQ(workersStarted(c, requested), std::min({requested, usable, frames}));
  }
}

// The calling thread's CPU set (taskset -c 0, a cpuset) bounds the workers,
// not the machine's hardware threads; restored at the end.
TEST(FullBodyIKBatch, WorkersStayWithinTheCpusTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  // CPU 0 may lie outside the set this process was given, so the search starts from the saved mask
  // and the limited set is built from its members.
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  const BatchCase c = branchingBatch(8);
  for (int cpus : {1, 2}) {
    cpu_set_t limited;
    CPU_ZERO(&limited);
    for (int cpu = first, added = 0; cpu < CPU_SETSIZE && added < cpus; ++cpu) {
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &limited);
        ++added;
      }
    }
    // Counted from the mask rather than taken from `cpus`: where the saved set holds a single CPU,
    // the second round can also allow just one.
    const int allowed = CPU_COUNT(&limited);
    ASSERT_EQ(sched_setaffinity(0, sizeof(limited), &limited), 0);
    EXPECT_EQ(HX::usableCpuCount(), allowed);
    EXPECT_EQ(workersStarted(c, 16), allowed) << cpus << " CPUs";
    // Uses the default config with eight frames, more than the one or two CPUs allowed, so the CPU
    // set is the bound that shows.
    EXPECT_EQ(fullBodyIKBatchWorkers(FullBodyIKConfig{}, 8), allowed);
    // The checks since the mask was narrowed are EXPECTs, so a wrong count still reaches this line
    // and later tests get the full CPU set back.
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  }
  EXPECT_EQ(fullBodyIKBatchWorkers(FullBodyIKConfig{}, 0), 0);
}

TEST(FullBodyIKBatch, WorkersThatCannotStartLeaveTheirFramesToTheCallingThread) {
  const BatchCase c = branchingBatch(12);
  const FullBodyIKBatchResult reference = solveWithThreads(c, 1);
  for (int startable : {0, 1, 2}) {
    std::atomic<int> calls{0};
    FullBodyIKConfig config;
    config.numThreads = 4;
    const FullBodyIKBatchResult r = detail::solveFullBodyIKBatch(
        c.motion, c.targets, c.effectors, c.controls, config, [&calls, startable](std::function<void()> body) {
          // Calls are numbered from 0, so the first `startable` of them succeed and later ones
          // fail with the error std::thread itself raises when the system is out of threads. With
          // fewer usable CPUs the batch may ask less often and see no failure; the result must
          // match in either case.
          if (calls++ >= startable) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
          }
          return std::thread(std::move(body));
        });
    EXPECT_TRUE(bitIdentical(reference, r)) << startable << " workers started";
  }
}

TEST(FullBodyIKBatch, AMinimiserLogicErrorIsRethrownAfterAllWorkersJoined) {
  // An infinite target makes the first step length zero, which LBFGS++
  // refuses with std::invalid_argument: no line-search failure, so it is not
  // a -1 frame but the call's error, raised on the calling thread.
  BatchCase c = branchingBatch(16);
  // With nine floats per frame, 9 * 9 + 4 is the y of effector 1 in frame 9, and 13 * 9 is the x
  // of effector 0 in frame 13. Infinity is not NaN, so these pass the input checks and reach the
  // minimiser. Two bad frames let more than one worker fail in the same call.
  c.targets[9 * 9 + 4] = std::numeric_limits<float>::infinity();
  c.targets[13 * 9] = -std::numeric_limits<float>::infinity();
  for (int threads : {1, 4}) {
    FullBodyIKConfig config;
    config.numThreads = threads;
    // The inner handler checks the text and rethrows, so the outer macro can still check the type.
    // Without the rethrow EXPECT_THROW would see no exception and fail.
    EXPECT_THROW(
        {
          try {
            solveFullBodyIKBatch(c.motion, c.targets, c.effectors, c.controls, config);
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "'step' must be positive");
            throw;
          }
        },
        std::invalid_argument);
  }
  // The single pose propagates the same error.
  EXPECT_THROW(
      solveFullBodyIK(c.motion.frame(9), {Vector3f(&c.targets[81]), Vector3f(&c.targets[84]), Vector3f(&c.targets[87])},
                      c.effectors, c.controls, FullBodyIKConfig{}),
      std::invalid_argument);
}

}  // namespace
}  // namespace HX::Animation
