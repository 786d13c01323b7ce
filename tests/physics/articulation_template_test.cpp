/*
 * Builds articulation templates from small body trees and joint tables and checks the fields that
 * result: rest poses, joint frames, DOF table, ball flags, collision boxes and, for bad input, the
 * text of the exception. No world is built or stepped. Most tests go the same way: axis() or one
 * of its variants makes the joint entries, make() joins them to a chain() tree and calls
 * ArticulationTemplate::create, and the test reads the result. The DOF labels only have meaning
 * together with the joint frame, whose x, y and z they refer to, so the tests on joint axes check
 * both.
 */
#include "physics/articulation_template.h"

#include <cmath>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "animation/skeleton_tree.h"

namespace HX {
namespace {

using Asset::CollisionGeomDesc;
using Asset::JointDesc;
using Eigen::Quaternionf;
using Eigen::Vector3f;

using JointMap = std::unordered_map<int, std::vector<JointDesc>>;
using GeomMap = std::unordered_map<int, std::vector<CollisionGeomDesc>>;

// A chain of `n` bodies, each 0.5 along x of its parent and turned a quarter
// turn about z relative to it.
std::shared_ptr<const Animation::SkeletonTree> chain(int n, std::vector<int> parents = {}) {
  std::vector<std::string> names;
  std::vector<Vector3f> translations;
  std::vector<Quaternionf> rotations;
  // An empty list means a plain chain: -1, 0, 1 and so on. A list passed in must have `n` entries,
  // since names and transforms are made for `n` bodies. With `n` 0 every list stays empty, which
  // is how the refusal cases get an empty tree.
  if (parents.empty())
    for (int i = 0; i < n; ++i) parents.push_back(i - 1);
  for (int i = 0; i < n; ++i) {
    names.push_back("b" + std::to_string(i));
    // The root is moved but not turned, and each child is both moved and turned, so a pose left
    // relative to its parent differs from the global one from body 1 on.
    translations.push_back(i == 0 ? Vector3f(1, 2, 3) : Vector3f(0.5f, 0, 0));
    rotations.push_back(Quaternionf(Eigen::AngleAxisf(i == 0 ? 0.0f : float(M_PI / 2), Vector3f::UnitZ())));
  }
  return std::make_shared<const Animation::SkeletonTree>(names, parents, translations, rotations,
                                                         std::vector<int>(n, 0));
}

// The axis is stored as given, not normalized, so cases can pass (2, 0, 0) or a zero vector and
// see what the template makes of them. Limits stay at JointDesc's defaults, which the ball cases
// rely on: three plain hinges count as a ball only because their middle one is not held short of a
// quarter turn.
JointDesc axis(float x, float y, float z, JointDesc::Type type = JointDesc::REVOLUTE, std::string name = "j") {
  JointDesc j;
  j.type = type;
  j.name = std::move(name);
  j.axis = Vector3f(x, y, z);
  return j;
}

// The joint and geometry maps are keyed by body index, 0 being the root. With the default two
// bodies, the joint under test sits on body 1, so the tests read jointFrames[1]. A refused table
// leaves here as a std::runtime_error from create.
std::shared_ptr<ArticulationTemplate> make(const JointMap& joints, int n = 2, const GeomMap& geoms = {}) {
  return ArticulationTemplate::create(chain(n), geoms, joints, {}, ArticulationConfig::fixedBase());
}

// Takes x, y, z, w, while glm's own constructor takes w first. The components are compared one by
// one, so q and -q, the same rotation, do not pass for each other: the expected sign matters.
void expectQuat(const glm::quat& q, float x, float y, float z, float w) {
  EXPECT_NEAR(q.x, x, 1e-6f);
  EXPECT_NEAR(q.y, y, 1e-6f);
  EXPECT_NEAR(q.z, z, 1e-6f);
  EXPECT_NEAR(q.w, w, 1e-6f);
}

// Applied to a joint frame and a unit axis, this gives that axis of the frame as seen in the body
// frame.
glm::vec3 rotate(const glm::quat& q, float x, float y, float z) { return q * glm::vec3(x, y, z); }

void expectVec(const glm::vec3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-6f);
  EXPECT_NEAR(v.y, y, 1e-6f);
  EXPECT_NEAR(v.z, z, 1e-6f);
}

TEST(ArticulationTemplate, SingleBodyHasOneLinkNoDofsAndItsZeroPose) {
  const auto t = make({}, 1);
  EXPECT_EQ(t->numLinks(), 1);
  EXPECT_EQ(t->numDofs(), 0);
  // Must stop the test on a wrong size, because element 0 is read next.
  ASSERT_EQ(t->restPoses.size(), 1u);
  expectVec(t->restPoses[0].position, 1, 2, 3);
  expectQuat(t->restPoses[0].rotation, 0, 0, 0, 1);
  // A link without joints still has an entry in jointFrames, the identity, so the list can be
  // indexed by link.
  expectQuat(t->jointFrames[0], 0, 0, 0, 1);
  EXPECT_EQ(t->bodyNames(), std::vector<std::string>{"b0"});
}

TEST(ArticulationTemplate, RestPosesAreGlobalZeroPoseTransforms) {
  const auto t = make({}, 3);
  // Body 2 sits 0.5 along body 1's x, which is world y after its quarter turn.
  expectVec(t->restPoses[1].position, 1.5f, 2, 3);
  // Body 1 is at (1, 2, 3) + (0.5, 0, 0) = (1.5, 2, 3), as the root is not turned. Body 2's offset
  // (0.5, 0, 0) turns into (0, 0.5, 0) under body 1's quarter turn, giving (1.5, 2.5, 3).
  expectVec(t->restPoses[2].position, 1.5f, 2.5f, 3);
  const float s = std::sqrt(0.5f);
  // A quarter turn about z has z = sin 45° and w = cos 45°, both sqrt(0.5). Body 2 adds its own
  // quarter turn to its parent's, a half turn in all: z = 1, w = 0.
  expectQuat(t->restPoses[1].rotation, 0, 0, s, s);
  expectQuat(t->restPoses[2].rotation, 0, 0, 1, 0);
}

// One joint on body 1, the label its DOF should get, and the expected joint frame as a quaternion
// in x, y, z, w order.
struct SingleAxisCase {
  Vector3f axis;
  JointDesc::Type type;
  ArticulationAxis dofAxis;
  float x, y, z, w;
};

class SingleAxisFrame : public ::testing::TestWithParam<SingleAxisCase> {};

// Turning x onto the axis leaves the roll about that axis open, so the quaternion is compared as
// well: it pins the roll to that of the shortest arc. For the axis z, x cross z is -y and the
// angle is 90°, hence (0, -sin 45°, 0, cos 45°).
TEST_P(SingleAxisFrame, IsShortestArcFromXAndNamesTheDofAxis) {
  const SingleAxisCase& c = GetParam();
  const auto t = make({{1, {axis(c.axis.x(), c.axis.y(), c.axis.z(), c.type)}}});
  ASSERT_EQ(t->numDofs(), 1);
  EXPECT_EQ(t->dofs[0].axis, c.dofAxis);
  expectQuat(t->jointFrames[1], c.x, c.y, c.z, c.w);
  const Vector3f a = c.axis.normalized();
  expectVec(rotate(t->jointFrames[1], 1, 0, 0), a.x(), a.y(), a.z());
}

// sin 45° = cos 45°, the components of a quarter turn.
const float kS = 0.7071068f;
// The three kinds share one frame for the axis z and differ in the label alone: a slide is X, a
// hinge or a spherical joint TWIST. The axis (2, 0, 0) must give the same identity frame as (1, 0,
// 0), so its length plays no part.
INSTANTIATE_TEST_SUITE_P(
    Axes, SingleAxisFrame,
    ::testing::Values(SingleAxisCase{Vector3f(0, 0, 1), JointDesc::REVOLUTE, ArticulationAxis::TWIST, 0, -kS, 0, kS},
                      SingleAxisCase{Vector3f(0, 0, 1), JointDesc::PRISMATIC, ArticulationAxis::X, 0, -kS, 0, kS},
                      SingleAxisCase{Vector3f(0, 0, 1), JointDesc::SPHERICAL, ArticulationAxis::TWIST, 0, -kS, 0, kS},
                      SingleAxisCase{Vector3f(1, 0, 0), JointDesc::REVOLUTE, ArticulationAxis::TWIST, 0, 0, 0, 1},
                      SingleAxisCase{Vector3f(2, 0, 0), JointDesc::REVOLUTE, ArticulationAxis::TWIST, 0, 0, 0, 1}));

// From x to -x the shortest arc is not unique: the cross product is zero and a half turn about any
// perpendicular axis will do. So the test checks where x lands and that the quaternion has unit
// length, not its components.
TEST(ArticulationTemplate, OppositeAxisGivesAHalfTurn) {
  const auto t = make({{1, {axis(-1, 0, 0)}}});
  expectVec(rotate(t->jointFrames[1], 1, 0, 0), -1, 0, 0);
  EXPECT_NEAR(glm::length(t->jointFrames[1]), 1.0f, 1e-6f);
}

// The numbers are compared exactly, not within a tolerance: a limit or gain rescaled or converted
// on its way into the DOF table fails here.
TEST(ArticulationTemplate, DofCopiesTheJointEntry) {
  JointDesc j = axis(0, 1, 0, JointDesc::REVOLUTE, "elbow");
  j.lo_limit = -0.5f;
  j.hi_limit = 1.25f;
  j.kp = 100;
  j.kd = 5;
  j.armature = 0.01f;
  j.effort_limit = 40;
  j.velocity_limit = 3;
  const auto t = make({{1, {j}}});
  const auto& d = t->dofs.at(0);
  EXPECT_EQ(d.linkIndex, 1);
  EXPECT_EQ(d.name, "elbow");
  EXPECT_EQ(d.lower, -0.5f);
  EXPECT_EQ(d.upper, 1.25f);
  EXPECT_EQ(d.kp, 100);
  EXPECT_EQ(d.kd, 5);
  EXPECT_EQ(d.armature, 0.01f);
  EXPECT_EQ(d.effortLimit, 40);
}

// Two directions fix the whole frame: x is the first, y the second, and z their cross product,
// here y cross z = x. The frame's z carries no DOF.
TEST(ArticulationTemplate, TwoAxesMapXYZOntoFirstSecondAndTheirCross) {
  const auto t = make({{1, {axis(0, 1, 0), axis(0, 0, 1)}}});
  ASSERT_EQ(t->numDofs(), 2);
  EXPECT_EQ(t->dofs[0].axis, ArticulationAxis::TWIST);
  EXPECT_EQ(t->dofs[1].axis, ArticulationAxis::SWING1);
  const glm::quat& q = t->jointFrames[1];
  expectVec(rotate(q, 1, 0, 0), 0, 1, 0);
  expectVec(rotate(q, 0, 1, 0), 0, 0, 1);
  expectVec(rotate(q, 0, 0, 1), 1, 0, 0);
}

// The entries run x, z, y, and x cross z is -y, so they form a left-handed set, which no rotation
// can map x, y, z onto. The third entry therefore becomes the frame's y and the second its z. Only
// the labels swap: the DOFs keep the order of the entries, as the name of DOF 1 shows.
TEST(ArticulationTemplate, LeftHandedTripleSwapsTheSwings) {
  const auto t = make({{1, {axis(1, 0, 0, JointDesc::REVOLUTE, "a"), axis(0, 0, 1, JointDesc::REVOLUTE, "b"),
                            axis(0, 1, 0, JointDesc::REVOLUTE, "c")}}});
  ASSERT_EQ(t->numDofs(), 3);
  expectQuat(t->jointFrames[1], 0, 0, 0, 1);
  EXPECT_EQ(t->dofs[0].axis, ArticulationAxis::TWIST);
  EXPECT_EQ(t->dofs[1].axis, ArticulationAxis::SWING2);
  EXPECT_EQ(t->dofs[2].axis, ArticulationAxis::SWING1);
  EXPECT_EQ(t->dofs[1].name, "b");
}

// Here z cross x = y, the third axis itself, so no swap is needed and the frame's x, y, z are the
// entries in order.
TEST(ArticulationTemplate, RightHandedTripleKeepsItsOrder) {
  const auto t = make({{1, {axis(0, 0, 1), axis(1, 0, 0), axis(0, 1, 0)}}});
  EXPECT_EQ(t->dofs[1].axis, ArticulationAxis::SWING1);
  EXPECT_EQ(t->dofs[2].axis, ArticulationAxis::SWING2);
  const glm::quat& q = t->jointFrames[1];
  expectVec(rotate(q, 1, 0, 0), 0, 0, 1);
  expectVec(rotate(q, 0, 1, 0), 1, 0, 0);
  expectVec(rotate(q, 0, 0, 1), 0, 1, 0);
}

// A body's three entries are one ball when they turn about orthogonal axes
// in a right-handed order (an MJCF ball in any target axes, or three such
// hinges whose middle one may reach the chain's singular quarter turn);
// anything else stays a chain, with the same frame and DOF axes either way.
struct BallCase {
  // Also becomes the test's name, so it must be unique and made of letters and digits.
  const char* label;
  std::vector<JointDesc> entries;
  // The expected flag of body 1, the body that carries the entries.
  bool ball;
};

JointDesc limited(JointDesc j, float lower, float upper) {
  j.lo_limit = lower;
  j.hi_limit = upper;
  return j;
}

// With `ball` false this is the same as axis() about that direction; the parameter lets one case
// mix entries with and without the flag.
JointDesc ballAxis(float x, float y, float z, bool ball = true) {
  JointDesc j = axis(x, y, z);
  j.ball = ball;
  return j;
}

class ArticulationTemplateBall : public ::testing::TestWithParam<BallCase> {};

TEST_P(ArticulationTemplateBall, IsABallWhenItsRotationsAreOrthogonalInARightHandedOrder) {
  const auto t = make({{1, GetParam().entries}});
  // The root has no joints here, so its flag must stay false whatever body 1 carries.
  EXPECT_FALSE(t->balls[0]);
  EXPECT_EQ(t->balls[1], GetParam().ball);
  // A ball keeps one DOF for each of its entries. The count is asserted since the loop below
  // indexes both tables by it.
  ASSERT_EQ(t->numDofs(), int(GetParam().entries.size()));
  // The DOF table is the chain's whichever it is.
  JointMap hinges{{1, GetParam().entries}};
  // Clearing the flag takes away the entries' claim to be a ball, so the flagged left-handed and
  // skew sets, among others, are compared with plain hinges about the same axes. Where the entries
  // carry no flag, the second template is built from the same input.
  for (JointDesc& j : hinges[1]) j.ball = false;
  // From here on `chain` hides the helper function of that name within this test.
  const auto chain = make(hinges);
  for (int d = 0; d < t->numDofs(); ++d) EXPECT_EQ(t->dofs[d].axis, chain->dofs[d].axis) << d;
  EXPECT_EQ(t->jointFrames[1], chain->jointFrames[1]);
}

// Left-handed and skew entries stay a chain even when flagged: x, z, y has the wrong handedness,
// and (0, 0.6, 0.8) has a dot product of 0.6 with y. The limit of ±1.5 rad lies just short of the
// quarter turn, 1.5708, so that middle hinge never reaches the singular angle and the chain will
// do. OneEntryNotOfTheBall is still a ball, as its axes would qualify as three plain hinges.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArticulationTemplateBall,
    ::testing::Values(BallCase{"MjcfBall", {ballAxis(1, 0, 0), ballAxis(0, 1, 0), ballAxis(0, 0, 1)}, true},
                      BallCase{"YUpBall", {ballAxis(0, 0, 1), ballAxis(1, 0, 0), ballAxis(0, 1, 0)}, true},
                      BallCase{"ThreeHinges", {axis(1, 0, 0), axis(0, 1, 0), axis(0, 0, 1)}, true},
                      BallCase{"OneEntryNotOfTheBall",
                               {ballAxis(1, 0, 0), ballAxis(0, 1, 0), ballAxis(0, 0, 1, false)},
                               true},
                      BallCase{"ThreeHingesLeftHanded", {axis(1, 0, 0), axis(0, 0, 1), axis(0, 1, 0)}, false},
                      BallCase{"ThreeHingesTheMiddleWithinAQuarterTurn",
                               {axis(1, 0, 0), limited(axis(0, 1, 0), -1.5f, 1.5f), axis(0, 0, 1)},
                               false},
                      BallCase{"LeftHanded", {ballAxis(1, 0, 0), ballAxis(0, 0, 1), ballAxis(0, 1, 0)}, false},
                      BallCase{"Skew", {ballAxis(1, 0, 0), ballAxis(0, 1, 0), ballAxis(0, 0.6f, 0.8f)}, false},
                      BallCase{"TwoAxesLeft", {ballAxis(1, 0, 0), ballAxis(0, 1, 0)}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A multi-axis joint, of any angles between its axes: each DOF says whether
// it turns about or slides along which axis of the frame of the joint's
// distinct directions (x the first, y in the plane of x and the next
// direction, orthogonal to x).
struct MixedJointCase {
  const char* label;
  std::vector<JointDesc> entries;
  // One label for each entry, in entry order; X, Y and Z are slides, TWIST, SWING1 and SWING2
  // turns about the same three axes.
  std::vector<ArticulationAxis> dofAxes;
  glm::vec3 frameX, frameY;  // the joint frame's x and y axes in the body frame
};

class ArticulationTemplateMixedJoint : public ::testing::TestWithParam<MixedJointCase> {};

// The frame's z is not checked: for a unit quaternion it follows from x and y.
TEST_P(ArticulationTemplateMixedJoint, LabelsEachDofByWhatItIs) {
  const MixedJointCase& c = GetParam();
  const auto t = make({{1, c.entries}});
  ASSERT_EQ(t->numDofs(), static_cast<int>(c.dofAxes.size()));
  for (size_t k = 0; k < c.dofAxes.size(); ++k) EXPECT_EQ(t->dofs[k].axis, c.dofAxes[k]) << "entry " << k;
  const glm::quat& q = t->jointFrames[1];
  EXPECT_NEAR(glm::length(q), 1.0f, 1e-6f);
  const glm::vec3 x = rotate(q, 1, 0, 0), y = rotate(q, 0, 1, 0);
  expectVec(x, c.frameX.x, c.frameX.y, c.frameX.z);
  expectVec(y, c.frameY.x, c.frameY.y, c.frameY.z);
}

constexpr auto kSlide = JointDesc::PRISMATIC;
constexpr auto kHinge = JointDesc::REVOLUTE;
constexpr float kDegree = 0.017453292f;  // radians

// For SkewHinges, x is (0, 1, 0); taking its share 0.6 out of (0, 0.6, 0.8) leaves (0, 0, 0.8), so
// y is (0, 0, 1). For SkewLeftHandedHinges, the first two axes cross to (0, 0, 0.8), whose dot
// product with the third is -0.64: left-handed, so the third gives y. Parallel or opposite entries
// share one direction, so in CylindricalWithASwing the third entry is only the second direction
// and gets SWING1. In CylindricalAntiparallel the slide along -z is still X: the label does not
// tell the sign.
INSTANTIATE_TEST_SUITE_P(
    Entries, ArticulationTemplateMixedJoint,
    ::testing::Values(
        MixedJointCase{"Cylindrical",
                       {axis(1, 0, 0, kSlide), axis(1, 0, 0, kHinge)},
                       {ArticulationAxis::X, ArticulationAxis::TWIST},
                       {1, 0, 0},
                       {0, 1, 0}},
        MixedJointCase{"CylindricalAntiparallel",
                       {axis(0, 0, 1, kHinge), axis(0, 0, -1, kSlide)},
                       {ArticulationAxis::TWIST, ArticulationAxis::X},
                       {0, 0, 1},
                       {0, 1, 0}},
        MixedJointCase{"SlideThenTurntable",
                       {axis(1, 0, 0, kSlide), axis(0, 0, 1, kHinge)},
                       {ArticulationAxis::X, ArticulationAxis::SWING1},
                       {1, 0, 0},
                       {0, 0, 1}},
        MixedJointCase{"HingeThenSlide",
                       {axis(0, 0, 1, kHinge), axis(1, 0, 0, kSlide)},
                       {ArticulationAxis::TWIST, ArticulationAxis::Y},
                       {0, 0, 1},
                       {1, 0, 0}},
        MixedJointCase{"Planar",
                       {axis(1, 0, 0, kSlide), axis(0, 1, 0, kSlide), axis(0, 0, 1, kHinge)},
                       {ArticulationAxis::X, ArticulationAxis::Y, ArticulationAxis::SWING2},
                       {1, 0, 0},
                       {0, 1, 0}},
        // x, z, y is left-handed: the third direction becomes the frame's y.
        MixedJointCase{"PlanarLeftHanded",
                       {axis(1, 0, 0, kSlide), axis(0, 0, 1, kSlide), axis(0, 1, 0, kHinge)},
                       {ArticulationAxis::X, ArticulationAxis::Z, ArticulationAxis::SWING1},
                       {1, 0, 0},
                       {0, 1, 0}},
        MixedJointCase{"TwoSlides",
                       {axis(0, 1, 0, kSlide), axis(0, 0, 1, kSlide)},
                       {ArticulationAxis::X, ArticulationAxis::Y},
                       {0, 1, 0},
                       {0, 0, 1}},
        // Axes at any angle: a quadruped's hip, a slide with a skew hinge, a
        // skew left-handed triple (its third axis below the plane of the
        // first two, so it becomes the frame's y).
        MixedJointCase{"SkewHinges",
                       {axis(0, 1, 0, kHinge), axis(0, 0.6f, 0.8f, kHinge)},
                       {ArticulationAxis::TWIST, ArticulationAxis::SWING1},
                       {0, 1, 0},
                       {0, 0, 1}},
        MixedJointCase{"SlideAndSkewHinge",
                       {axis(1, 0, 0, kSlide), axis(0.6f, 0.8f, 0, kHinge)},
                       {ArticulationAxis::X, ArticulationAxis::SWING1},
                       {1, 0, 0},
                       {0, 1, 0}},
        MixedJointCase{"SkewLeftHandedHinges",
                       {axis(1, 0, 0, kHinge), axis(0.6f, 0.8f, 0, kHinge), axis(0, 0.6f, -0.8f, kHinge)},
                       {ArticulationAxis::TWIST, ArticulationAxis::SWING2, ArticulationAxis::SWING1},
                       {1, 0, 0},
                       {0, 0.6f, -0.8f}},
        MixedJointCase{"CylindricalWithASwing",
                       {axis(1, 0, 0, kSlide), axis(1, 0, 0, kHinge), axis(0, 1, 0, kHinge)},
                       {ArticulationAxis::X, ArticulationAxis::TWIST, ArticulationAxis::SWING1},
                       {1, 0, 0},
                       {0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

// The importers' rule (JointDesc::collinearAxes, a quarter of a degree): two
// hinges 0.35 degrees apart, which MuJoCo simulates, are two DOFs.
TEST(ArticulationTemplate, CollinearityToleranceIsTheImportersRule) {
  // Unit hinge axes whose cross product has exactly the given length.
  const auto pair = [](float cross, float sign) {
    // (1, 0, 0) crossed with (±sqrt(1 - c²), c, 0) has length c, and the second axis stays a unit
    // vector. A negative sign makes the two nearly opposite rather than nearly parallel, which the
    // rule must treat alike.
    return std::vector<JointDesc>{axis(1, 0, 0, kHinge, "a"), axis(sign * std::sqrt(1 - cross * cross), cross, 0,
                                                                   kHinge, "b")};
  };
  for (float sign : {1.0f, -1.0f}) {
    EXPECT_NO_THROW(make({{1, pair(std::sin(0.35f * kDegree), sign)}}));
    // This call and the refused one below bracket the limit from 2% above and 2% below, so a
    // template with a tolerance of its own, even a slightly different one, fails one of them.
    EXPECT_NO_THROW(make({{1, pair(1.02f * JointDesc::kCollinearSine, sign)}}));
    try {
      make({{1, pair(0.98f * JointDesc::kCollinearSine, sign)}});
      FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
      // Only the start is matched, which names both joints, their kind and their body; the
      // measured |dot| and the advice after it are left to the refusal cases.
      EXPECT_THAT(e.what(), ::testing::StartsWith("multi-axis articulation joint axes must not be collinear for two "
                                                  "joints of one kind: 'a' and 'b' (revolute) of the body 'b1'"));
    }
  }
}

// The root's joints join it to the world: they are the first DOFs, in
// entry order, with a joint frame as any body's.
TEST(ArticulationTemplate, RootJointsAreTheFirstDofs) {
  // The knee is entered before the root's joints, and body 1 has none: the DOFs must still begin
  // with the root's, and a body without joints adds nothing to the table.
  JointMap joints;
  joints[2] = {axis(0, 1, 0, kHinge, "knee")};
  joints[0] = {axis(1, 0, 0, kSlide, "rootx"), axis(0, 0, 1, kSlide, "rootz"), axis(0, 1, 0, kHinge, "rooty")};
  const auto t = make(joints, 3);
  ASSERT_EQ(t->numLinks(), 3);
  ASSERT_EQ(t->numDofs(), 4);
  const std::vector<std::string> names{"rootx", "rootz", "rooty", "knee"};
  const std::vector<int> links{0, 0, 0, 2};
  for (size_t d = 0; d < names.size(); ++d) {
    EXPECT_EQ(t->dofs[d].name, names[d]);
    EXPECT_EQ(t->dofs[d].linkIndex, links[d]);
  }
  // x, z, y is left-handed: the frame's y is the hinge's axis.
  EXPECT_EQ(t->dofs[1].axis, ArticulationAxis::Z);
  EXPECT_EQ(t->dofs[2].axis, ArticulationAxis::SWING1);
  expectVec(rotate(t->jointFrames[0], 0, 1, 0), 0, 1, 0);
}

// JointMap is unordered, so its iteration order must not leak into the DOF indices. Body 2 is
// filled in first, yet its DOF comes last: links go by index, and entries within a link by their
// place in the list.
TEST(ArticulationTemplate, DofOrderFollowsLinksWhateverTheMapOrder) {
  JointMap joints;
  joints[2] = {axis(1, 0, 0, JointDesc::REVOLUTE, "second")};
  joints[1] = {axis(0, 1, 0, JointDesc::REVOLUTE, "first-a"), axis(0, 0, 1, JointDesc::REVOLUTE, "first-b")};
  const auto t = make(joints, 3);
  ASSERT_EQ(t->numDofs(), 3);
  EXPECT_EQ(t->dofs[0].name, "first-a");
  EXPECT_EQ(t->dofs[1].name, "first-b");
  EXPECT_EQ(t->dofs[2].name, "second");
  EXPECT_EQ(t->dofs[2].linkIndex, 2);
  expectQuat(t->jointFrames[0], 0, 0, 0, 1);
}

TEST(ArticulationTemplate, FallbackBoxOnlyForEmptyCollisionLists) {
  CollisionGeomDesc sphere;
  sphere.name = "own";
  // An empty list and a missing key mean different things: bodies 0 and 2 get a fallback box, body
  // 3 has no key and must get no geometry at all, and body 1 keeps its own shape.
  GeomMap geoms{{0, {}}, {1, {sphere}}, {2, {}}};
  const auto t = make({}, 4, geoms);
  ASSERT_EQ(t->colGeoms.at(0).size(), 1u);
  ASSERT_EQ(t->colGeoms.at(2).size(), 1u);
  EXPECT_EQ(t->colGeoms.at(1).size(), 1u);
  EXPECT_EQ(t->colGeoms.at(1)[0].name, "own");
  EXPECT_EQ(t->colGeoms.count(3), 0u);
  const CollisionGeomDesc& root = t->colGeoms.at(0)[0];
  const CollisionGeomDesc& link = t->colGeoms.at(2)[0];
  EXPECT_EQ(root.name, "__fallback_box");
  EXPECT_EQ(root.type, CollisionGeomDesc::BOX);
  EXPECT_TRUE(root.is_fallback);
  // The root's box is larger than that of the other links, 0.075 against 0.05.
  EXPECT_EQ(root.size, Vector3f::Constant(0.075f));
  EXPECT_EQ(link.size, Vector3f::Constant(0.05f));
  EXPECT_EQ(root.pos, Vector3f::Zero());
  EXPECT_TRUE(root.quat.isApprox(Quaternionf::Identity()));
  EXPECT_EQ(root.margin, -1.0f);
  EXPECT_EQ(root.condim, -1);
  EXPECT_FALSE(root.has_from_to);
  EXPECT_EQ(root.physics_material.static_friction, 1.0f);
  // The caller's map is copied, not touched.
  EXPECT_TRUE(geoms.at(0).empty());
}

// One input that create must reject, with the whole message it must give. The texts are part of
// what is tested: a change of wording in the template has to be made here too.
struct Refusal {
  const char* label;
  std::shared_ptr<const Animation::SkeletonTree> tree;
  JointMap joints;
  const char* message;
};

class ArticulationTemplateRefusal : public ::testing::TestWithParam<Refusal> {};

// Calls create directly rather than through make(), as the cases bring their own trees, a null one
// among them. An exception of another type is not caught here and fails the test.
TEST_P(ArticulationTemplateRefusal, ThrowsItsMessage) {
  const Refusal& r = GetParam();
  try {
    ArticulationTemplate::create(r.tree, {}, r.joints, {}, ArticulationConfig::freeBase());
    FAIL() << "expected: " << r.message;
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), r.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArticulationTemplateRefusal,
    ::testing::Values(
        Refusal{"null", nullptr, {}, "ArticulationTemplate requires a non-empty SkeletonTree"},
        Refusal{"empty", chain(0), {}, "ArticulationTemplate requires a non-empty SkeletonTree"},
        Refusal{"secondRoot", chain(3, {-1, 0, -1}), {},
                "ArticulationTemplate requires a tree with a single root at body 0 and parents before children: "
                "body 'b2' (2) has parent -1"},
        Refusal{"emptyJointList", chain(4), {{3, {}}},
                "multi-axis articulation joints require two or three axes: the body 'b3' has 0 (an empty joint "
                "list); give it one to three joints, or move the others to bodies of their own"},
        Refusal{"fourAxes", chain(2),
                {{1, {axis(1, 0, 0, kHinge, "a"), axis(0, 1, 0, kHinge, "b"), axis(0, 0, 1, kHinge, "c"),
                      axis(1, 0, 0, kSlide, "d")}}},
                "multi-axis articulation joints require two or three axes: the body 'b1' has 4 ('a', 'b', 'c', "
                "'d'); give it one to three joints, or move the others to bodies of their own"},
        // The root's joints are named as the root link's.
        Refusal{"fourAxesOnTheRoot", chain(2),
                {{0, {axis(1, 0, 0, kSlide, "x"), axis(0, 1, 0, kSlide, "y"), axis(0, 0, 1, kSlide, "z"),
                      axis(0, 0, 1, kHinge, "yaw")}}},
                "multi-axis articulation joints require two or three axes: the root link 'b0' has 4 ('x', 'y', "
                "'z', 'yaw'); give it one to three joints, or move the others to bodies of their own"},
        Refusal{"zeroSingleAxis", chain(2), {{1, {axis(0, 0, 0)}}},
                "articulation joint axis must be non-zero: joint 'j' of the body 'b1' has axis (0 0 0); give it a "
                "direction"},
        // Every axis is tested for length before any pair for collinearity.
        Refusal{"zeroBeforeParallel", chain(2),
                {{1, {axis(1, 0, 0, kHinge, "a"), axis(1, 0, 0, kHinge, "b"), axis(0, 0, 0, kHinge, "c")}}},
                "articulation joint axis must be non-zero: joint 'c' of the body 'b1' has axis (0 0 0); give it a "
                "direction"},
        Refusal{"parallelHinges", chain(2),
                {{1, {axis(1, 0, 0, kHinge, "a"), axis(0, 1, 0, kHinge, "b"), axis(0, 1, 0.001f, kHinge, "c")}}},
                "multi-axis articulation joint axes must not be collinear for two joints of one kind: 'b' and 'c' "
                "(revolute) of the body 'b1' have |dot| 1; remove one of them (a line carries one hinge and one "
                "slide at most)"},
        Refusal{"twoSlidesOnOneAxisOfTheRoot", chain(2),
                {{0, {axis(1, 0, 0, kSlide, "x"), axis(-1, 0, 0, kSlide, "x2")}}},
                "multi-axis articulation joint axes must not be collinear for two joints of one kind: 'x' and 'x2' "
                "(prismatic) of the root link 'b0' have |dot| 1; remove one of them (a line carries one hinge and "
                "one slide at most)"},
        Refusal{"twoHingesOnOneAxisBesideASlide", chain(2),
                {{1, {axis(0, 0, 1, kHinge, "a"), axis(1, 0, 0, kSlide, "s"), axis(0, 0, 1, kHinge, "b")}}},
                "multi-axis articulation joint axes must not be collinear for two joints of one kind: 'a' and 'b' "
                "(revolute) of the body 'b1' have |dot| 1; remove one of them (a line carries one hinge and one "
                "slide at most)"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace HX
