// The retarget_bvh pipeline: the joint-map reader's refusals and the CSV
// layout on small fixtures; on the real files (../shared/corpus) the IK round
// trip on the simple humanoid and the retarget of a captured walk onto it (a
// URDF) and onto the Booster T1 (an MJCF).

#include "examples/retarget_bvh/retargeting.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "animation/articulation_motion_mapper.h"
#include "asset/bvh_loader.h"
#include "examples/retarget_bvh/contact_sheet.h"
#include "test_support.h"

namespace HX::Examples {
namespace {

namespace fs = std::filesystem;
using HX::Animation::ArticulationCoordinateLayout;
using HX::Animation::ArticulationCoordinateType;
using HX::Animation::ArticulationMotionMapper;

// The stream is a temporary, so it is flushed and closed at the end of that statement. The
// returned path therefore names a complete file that a reader can open at once.
std::string writeFile(const fs::path& dir, const std::string& name, const std::string& text) {
  const fs::path p = dir / name;
  std::ofstream(p) << text;
  return p.string();
}

// ---- joint map -----------------------------------------------------------------

TEST(JointMap, ReadsEntriesAndSkipsCommentsAndBlankLines) {
  HX::Test::TempDir dir;
  // Five physical lines give three entries in file order: the comment and the blank line add none,
  // and the text after the second # is dropped. Only the LeftKnee line carries the optional fifth
  // field, the start angle.
  const std::string path = writeFile(dir.path(), "map.txt",
                                     "# comment\n\nHips BODY root yes   # trailing\n"
                                     "Hips/LeftKnee LLEG_LINK4 bone yes 0.25\nHips/LeftHip LLEG_LINK1 rigid no\n");
  const std::vector<JointMapEntry> map = readJointMap(path);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].kind, JointMapEntry::Kind::ROOT);
  EXPECT_TRUE(map[0].effector);
  EXPECT_EQ(map[1].humanPath, "Hips/LeftKnee");
  EXPECT_EQ(map[1].robotBody, "LLEG_LINK4");
  EXPECT_FLOAT_EQ(map[1].startAngle, 0.25f);
  EXPECT_EQ(map[2].kind, JointMapEntry::Kind::RIGID);
  EXPECT_FALSE(map[2].effector);
}

struct BadMap {
  const char* name;
  const char* line;
  const char* message;  // after "<path>:1: "
};

class JointMapRefusal : public ::testing::TestWithParam<BadMap> {};

TEST_P(JointMapRefusal, NamesTheFileLineAndValue) {
  HX::Test::TempDir dir;
  const std::string path = writeFile(dir.path(), "map.txt", GetParam().line);
  try {
    // FAIL() returns from the test rather than throwing, so the handler below sees only what the
    // reader threw. An exception of another type escapes the handler and fails the test as well.
    readJointMap(path);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), path + ":1: " + GetParam().message);
  }
}

// The two angle cases cover different rules: '0.3rad' starts with a valid number but has text left
// over, while 'inf' is a float spelling that is refused for not being finite. The lambda turns
// each name into a test name suffix, so names must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, JointMapRefusal,
    ::testing::Values(
        BadMap{"Kind", "Hips BODY hinge yes\n", "kind 'hinge' is not one of root, bone, rigid"},
        BadMap{"Flag", "Hips BODY root maybe\n", "effector flag 'maybe' is not yes or no"},
        BadMap{"Angle", "Hips BODY root yes 0.3rad\n", "start angle '0.3rad' is not a finite number"},
        BadMap{"InfiniteAngle", "Hips BODY root yes inf\n", "start angle 'inf' is not a finite number"},
        BadMap{"Fields", "Hips BODY root\n",
               "expected '<human path> <robot body> <root|bone|rigid> <yes|no> [start angle]', got 3 fields"}),
    [](const ::testing::TestParamInfo<BadMap>& info) { return info.param.name; });

TEST(JointMap, AnEmptyOrMissingMapIsRefused) {
  HX::Test::TempDir dir;
  // A file holding nothing but a comment parses without a bad line, yet yields no entries, and
  // that alone must be an error.
  EXPECT_THROW(readJointMap(writeFile(dir.path(), "empty.txt", "# nothing\n")), std::runtime_error);
  EXPECT_THROW(readJointMap((dir.path() / "absent.txt").string()), std::runtime_error);
}

TEST(LoadRobot, RefusesAFileItCannotTellTheFormatOf) {
  try {
    // The test creates no robot.sdf, so the expected message also fixes the order of checks: the
    // extension is judged before a missing file is reported.
    loadRobot("robot.sdf");
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "robot file 'robot.sdf': extension '.sdf' is not .urdf, .xml or .mjcf");
  }
}

// ---- real files ----------------------------------------------------------------

struct Corpus {
  HX::Asset::ArticulationDesc robot;
  HX::Animation::SkeletonMotion human;
};

constexpr const char* kSimpleHumanoid =
    "urdf/simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid.urdf";

// Both paths are relative to the corpus root. Every call reads the same walk and loads its files
// afresh, so a test can change its copy without affecting another.
Corpus loadCorpus(const fs::path& corpus, const char* robot = kSimpleHumanoid) {
  return {loadRobot((corpus / robot).string()),
          HX::Asset::BVHLoader::loadMotion((corpus / "bvh/scaled_131_02.bvh").string(), 1.0f, false)};
}

// A map shipped with the example (tests run from the project root).
std::string jointMapPath(const char* name = "cmu_to_simple_humanoid.txt") {
  // A variable that is set but empty counts as unset, and the current directory is used instead.
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  const fs::path root = source && *source ? fs::path(source) : fs::current_path();
  return (root / "examples/retarget_bvh" / name).string();
}

// Round trip: random coordinates go through forward kinematics to give targets that are certainly
// reachable, the pose is then disturbed, and the solver has to bring the effectors back. Any
// remaining error belongs to the solver, not to differences in proportions between human and
// robot.
TEST(RetargetCorpus, ReachesTargetsFromTheRobotsOwnForwardKinematics) {
  HX_REQUIRE_CORPUS(corpus);
  const Corpus c = loadCorpus(corpus);
  // The retarget's effectors and controls; the targets replaced by the
  // effector positions of random poses within the joint limits.
  RetargetProblem problem = buildRetargetProblem(c.human, c.robot, readJointMap(jointMapPath()), 1);
  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(c.robot, true));
  // The seed is fixed so that a build meets the same poses on each run and a failure can be
  // repeated.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  constexpr int kFrames = 12;
  const auto K = problem.effectors.size();
  // Flat arrays, appended frame by frame: three floats per effector in targets, three per frame in
  // roots, and four per joint (w, x, y, z) in rotations. The append order below must keep this
  // layout.
  std::vector<float> targets, roots, rotations;
  const HX::Animation::SkeletonState bind = HX::Animation::SkeletonState::zeroPose(c.robot.skeleton_tree);
  for (int f = 0; f < kFrames; ++f) {
    // Blocks that are neither FREE nor REVOLUTE are not filled below and keep the value 0.
    std::vector<float> q(static_cast<size_t>(mapper.layout().nq()), 0.0f);
    for (const auto& b : mapper.layout().blocks()) {
      if (b.type == ArticulationCoordinateType::FREE) {
        // A turn of at most 0.5 rad. The axis has a fixed z of 1 before normalising, so its length
        // can't be zero.
        const Eigen::Quaternionf r(
            Eigen::AngleAxisf(0.5f * unit(rng), Eigen::Vector3f(unit(rng), unit(rng), 1).normalized()));
        // A FREE block holds seven values, position first and then the quaternion with w in front.
        // Here x and y lie within 0.5 of the origin and z between 0.7 and 0.9.
        const float pose[7] = {unit(rng) - 0.5f, unit(rng) - 0.5f, 0.7f + 0.2f * unit(rng), r.w(), r.x(), r.y(), r.z()};
        std::copy(pose, pose + 7, q.begin() + b.qOffset);
      } else if (b.type == ArticulationCoordinateType::REVOLUTE) {
        // Maps a draw from 0..1 linearly onto the joint's range: with limits -1 and 3, a draw of
        // 0.25 gives -1 + 4 * 0.25 = 0. This needs finite limits.
        q[b.qOffset] = b.lowerLimit + (b.upperLimit - b.lowerLimit) * unit(rng);
      }
    }
    // Taken before q is disturbed below, so the targets belong to the undisturbed pose. They are
    // joint origins without the effector's offset, which suits effectors placed at the joint
    // itself.
    const std::vector<Eigen::Vector3f> p = mapper.toSkeletonState(q).computeGlobalPositions();
    for (const HX::Animation::IKEffector& e : problem.effectors) {
      targets.insert(targets.end(), {p[e.joint].x(), p[e.joint].y(), p[e.joint].z()});
    }
    // Start: every hinge up to 0.5 rad off, the base at the bind pose. (From
    // the bind pose itself, poses far into the limits - an arm turned 2 rad
    // about its shoulder yaw - can leave the unregularised solve in a local
    // minimum some tenths of a millimetre off.)
    for (const auto& b : mapper.layout().blocks()) {
      // The shift is not clamped, so a start angle may lie a little outside the joint's limits.
      if (b.type == ArticulationCoordinateType::REVOLUTE) q[b.qOffset] += unit(rng) - 0.5f;
    }
    HX::Animation::SkeletonState startPose = mapper.toSkeletonState(q);
    // Index 0 is the root joint. Its random turn is replaced by the bind orientation, and the root
    // translation pushed next is the bind one too, so the solver has to find the whole base motion
    // itself.
    startPose.rotations[0] = bind.rotations[0];
    roots.insert(roots.end(), {bind.rootTranslation.x(), bind.rootTranslation.y(), bind.rootTranslation.z()});
    for (const Eigen::Quaternionf& r : startPose.rotations)
      rotations.insert(rotations.end(), {r.w(), r.x(), r.y(), r.z()});
  }
  const HX::Animation::SkeletonMotion start(c.robot.skeleton_tree, 30.0f, "round trip", roots, rotations);
  HX::Animation::FullBodyIKConfig config = retargetIKConfig();
  // With the regularisation at zero only the distance to the targets counts. A nonzero weight
  // would trade some of that distance for another goal, and the tight bound below could not be
  // expected.
  config.regularizationWeight = 0.0;
  const HX::Animation::FullBodyIKBatchResult r =
      HX::Animation::solveFullBodyIKBatch(start, targets, problem.effectors, problem.controls, config);
  for (int f = 0; f < kFrames; ++f) {
    for (size_t k = 0; k < K; ++k) {
      // Errors are stored frame by frame: with K = 5, effector 3 of frame 2 is at 2 * 5 + 3 = 13.
      EXPECT_LT(r.effectorErrors[f * K + k], 1e-4f)
          << "frame " << f << ", " << problem.effectorNames[k] << " it " << r.iterations[f];
    }
  }
}

// One robot the captured walk is retargeted onto, with the map shipped for it.
struct RetargetRobot {
  const char* name;
  const char* file;  // under the corpus
  const char* map;   // beside the example
  int hinges;
  // This and the ankles are effector names as the robot's map spells them, and are looked up in
  // the problem's effectorNames.
  const char* pelvis;
  const char* ankles[2];
};

class RetargetWalk : public ::testing::TestWithParam<RetargetRobot> {};

TEST_P(RetargetWalk, PutsTheCapturedWalkOntoTheRobotWithinItsLimits) {
  HX_REQUIRE_CORPUS(corpus);
  const RetargetRobot& robot = GetParam();
  const Corpus c = loadCorpus(corpus, robot.file);
  const RetargetProblem problem = buildRetargetProblem(c.human, c.robot, readJointMap(jointMapPath(robot.map)), 240);
  EXPECT_EQ(problem.controls.size(), 1u + robot.hinges);  // the base orientation, then one per hinge
  const RetargetResult r = retarget(problem, c.robot, retargetIKConfig());
  // Fatal on a mismatch, because the loops below index 240 frames without checking again.
  ASSERT_EQ(r.ik.motion.numFrames(), 240);
  const auto finite = [](const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
  };
  EXPECT_TRUE(finite(r.ik.motion.rootTranslationsFlat()) && finite(r.ik.motion.localRotationsWxyzFlat()));
  EXPECT_TRUE(finite(r.ik.effectorErrors) && finite(r.errorsAfterLimits) && finite(r.jointMotion.q()) &&
              finite(r.jointMotion.qd()));
  // Integer division makes the bound 240 / 100 + 1 = 3, and the comparison is strict, so at most
  // two frames may carry the iteration count -1.
  EXPECT_LT(std::count(r.ik.iterations.begin(), r.ik.iterations.end(), -1), 240 / 100 + 1);

  const auto nq = static_cast<size_t>(r.jointMotion.layout().nq());
  for (const auto& b : r.jointMotion.layout().blocks()) {
    if (b.type != ArticulationCoordinateType::REVOLUTE) continue;
    for (int f = 0; f < 240; ++f) {
      // Coordinates are stored frame by frame, nq per frame. The simple humanoid has 7 + 29 = 36,
      // so its frame 2 starts at index 72.
      const float q = r.jointMotion.q()[f * nq + b.qOffset];
      // The limits are inclusive, so a value clamped exactly onto one passes. A NaN fails, since
      // both comparisons are then false.
      ASSERT_TRUE(q >= b.lowerLimit && q <= b.upperLimit) << b.jointName << " frame " << f << ": " << q;
    }
  }

  const int K = static_cast<int>(problem.effectors.size());
  for (const char* point : {robot.pelvis, robot.ankles[0], robot.ankles[1]}) {
    // A name that is not found gives the end iterator, hence k == K. The assertion after it stops
    // the test before such an index is used.
    const auto k =
        std::find(problem.effectorNames.begin(), problem.effectorNames.end(), point) - problem.effectorNames.begin();
    ASSERT_LT(k, K) << point;
    // These are the solver's residuals, before the joint limits are applied. The median is bounded
    // rather than the maximum, so a few hard frames don't decide the result.
    EXPECT_LT(residualStats(r.ik.effectorErrors, K, static_cast<int>(k)).median, 0.02f) << point;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Robots, RetargetWalk,
    ::testing::Values(RetargetRobot{"SimpleHumanoid", kSimpleHumanoid, "cmu_to_simple_humanoid.txt", 29, "BODY",
                                    {"l_ankle", "r_ankle"}},
                      RetargetRobot{"BoosterT1", "mjcf/booster_t1/t1.xml", "cmu_to_booster_t1.txt", 23,
                                    "BODY_25:MidHip", {"BODY_25:LAnkle", "BODY_25:RAnkle"}}),
    [](const ::testing::TestParamInfo<RetargetRobot>& info) { return info.param.name; });

// The T1's wrists are sites 0.2175 m down the forearm of the body whose origin
// is the elbow: the effector is that point, and the residuals after limits
// measure it there too.
TEST(RetargetCorpus, PutsAnEffectorOnAnMJCFSiteAtTheSitesPlaceInItsBody) {
  HX_REQUIRE_CORPUS(corpus);
  const Corpus c = loadCorpus(corpus, "mjcf/booster_t1/t1.xml");
  const RetargetProblem problem =
      buildRetargetProblem(c.human, c.robot, readJointMap(jointMapPath("cmu_to_booster_t1.txt")), 2);
  const auto k = std::find(problem.effectorNames.begin(), problem.effectorNames.end(), "BODY_25:LWrist") -
                 problem.effectorNames.begin();
  ASSERT_LT(k, static_cast<std::ptrdiff_t>(problem.effectors.size()));
  // A site is not a joint of the skeleton, so the effector is expressed as the joint of the body
  // that carries it plus an offset in that body's frame.
  EXPECT_EQ(problem.effectors[k].joint, c.robot.skeleton_tree->nameToIndex.at("left_hand_link"));
  EXPECT_TRUE(problem.effectors[k].offset.isApprox(Eigen::Vector3f(0.0f, 0.2175f, 0.0f)));

  const RetargetResult r = retarget(problem, c.robot, retargetIKConfig());
  const auto K = problem.effectors.size();
  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(c.robot, true));
  const auto nq = static_cast<size_t>(mapper.layout().nq());
  for (size_t f = 0; f < 2; ++f) {
    // The pose is rebuilt from the joint coordinates, not taken from the solver's motion, because
    // the values checked below describe the robot after its limits. The slice holds the nq
    // coordinates of frame f.
    const HX::Animation::SkeletonState pose = mapper.toSkeletonState(
        std::vector<float>(r.jointMotion.q().begin() + f * nq, r.jointMotion.q().begin() + (f + 1) * nq));
    const HX::Animation::Transform hand = pose.computeGlobalTransforms()[problem.effectors[k].joint];
    // The offset is in the hand's own frame, so it is rotated into the world before the hand's
    // position is added.
    const Eigen::Vector3f wrist = hand.translation + hand.rotation * Eigen::Vector3f(0.0f, 0.2175f, 0.0f);
    EXPECT_LT((r.effectorPositions[f * K + k] - wrist).norm(), 1e-5f);
    // Targets are a flat float array, hence the factor 3: with K = 10, effector 2 of frame 1
    // starts at (10 + 2) * 3 = 36.
    const Eigen::Vector3f target(problem.targets.data() + (f * K + k) * 3);
    EXPECT_NEAR(r.errorsAfterLimits[f * K + k], (wrist - target).norm(), 1e-5f);
  }

}

// A name the map asks for that does not exist: the message names it and the
// three nearest that do, among the motion's joint paths or the robot's bodies
// and sites.
struct MissingNameCase {
  const char* name;
  bool human;  // the last entry's human path, else its robot point
  std::string asked;
  std::string message;
  // The test framework finds this overload through the argument's type and prints the case's short
  // name instead of its raw contents.
  friend void PrintTo(const MissingNameCase& c, std::ostream* os) { *os << c.name; }
};

class RetargetMissingName : public ::testing::TestWithParam<MissingNameCase> {};

TEST_P(RetargetMissingName, NamesTheNearestThatExist) {
  HX_REQUIRE_CORPUS(corpus);
  const MissingNameCase& p = GetParam();
  const Corpus c = loadCorpus(corpus, "mjcf/booster_t1/t1.xml");
  // Only the last entry of this fresh copy is overwritten. The others stay as shipped, so the
  // refusal can be traced to the name the case asks for.
  std::vector<JointMapEntry> map = readJointMap(jointMapPath("cmu_to_booster_t1.txt"));
  (p.human ? map.back().humanPath : map.back().robotBody) = p.asked;
  try {
    buildRetargetProblem(c.human, c.robot, map, 1);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), p.message);
  }
}

// Messages are compared whole, so the order of the three suggestions is fixed along with their
// choice. For 'left_hand_lnk' the first is 'left_hand_link', one missing letter away.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetargetMissingName,
    ::testing::Values(MissingNameCase{"site", false, "BODY_25:RThumb",
                                      "joint map: the robot has no body or site 'BODY_25:RThumb'; nearest: "
                                      "'BODY_25:RAnkle', 'BODY_25:RElbow', 'BODY_25:REye'"},
                      MissingNameCase{"body", false, "left_hand_lnk",
                                      "joint map: the robot has no body or site 'left_hand_lnk'; nearest: "
                                      "'left_hand_link', 'left_foot_link', 'right_hand_link'"},
                      MissingNameCase{"human_path", true, "Hips/LHipJoint/LeftUpLge",
                                      "joint map: the motion has no joint at path 'Hips/LHipJoint/LeftUpLge'; "
                                      "nearest: 'Hips/LHipJoint/LeftHip', 'Hips/LHipJoint/LeftHip/LeftKnee', "
                                      "'Hips/LHipJoint'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetargetCorpus, WritesTheJointMotionAsCsvHeadedByTheLayoutsJointNames) {
  HX_REQUIRE_CORPUS(corpus);
  const Corpus c = loadCorpus(corpus);
  const RetargetProblem problem = buildRetargetProblem(c.human, c.robot, readJointMap(jointMapPath()), 3);
  const RetargetResult r = retarget(problem, c.robot, retargetIKConfig());
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "motion.csv").string();
  writeJointMotionCsv(path, r.jointMotion);
  std::ifstream in(path);
  std::string header, row;
  std::getline(in, header);
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the header begins with this text.
  EXPECT_EQ(header.rfind("$free_root.x,$free_root.y,$free_root.z,$free_root.qw,$free_root.qx,$free_root.qy,"
                         "$free_root.qz,",
                         0),
            0u)
      << header;
  // Seven base columns and 29 hinges make 36 columns, separated by 35 commas, with none trailing.
  // The data rows must have the same count.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 7 + 29 - 1);
  int rows = 0;
  while (std::getline(in, row)) {
    ++rows;
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 7 + 29 - 1);
  }
  EXPECT_EQ(rows, 3);
  // A finished write must leave no '.part' file beside the CSV.
  EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST(RetargetCorpus, DrawsEvenlySpacedFramesFrontAndSide) {
  HX_REQUIRE_CORPUS(corpus);
  const Corpus c = loadCorpus(corpus);
  HX::Test::TempDir dir;
  // Thirty frames are thinned to eight columns, while three frames give just three, with none
  // repeated to fill the sheet. The expected sizes are 1600 x 560 and 600 x 560 pixels, the two
  // rows being the front and side views.
  for (const auto& [frames, columns] : {std::pair{30, 8}, std::pair{3, 3}}) {
    const RetargetProblem problem = buildRetargetProblem(c.human, c.robot, readJointMap(jointMapPath()), frames);
    const RetargetResult r = retarget(problem, c.robot, retargetIKConfig());
    const std::string path = (dir.path() / ("sheet" + std::to_string(frames) + ".png")).string();
    writeContactSheet(path, problem, r);
    int width = 0, height = 0, channels = 0;
    // Reads the image's size and channel count without decoding its pixels. It is fatal on failure
    // because the three values mean nothing then.
    ASSERT_TRUE(stbi_info(path.c_str(), &width, &height, &channels)) << path;
    EXPECT_EQ(width, columns * 200);
    EXPECT_EQ(height, 2 * 280);
    EXPECT_EQ(channels, 3);
  }
  // Zero frames are accepted when building the problem and when retargeting. Only the sheet writer
  // refuses them, and it must do so without leaving a file behind.
  const RetargetProblem none = buildRetargetProblem(c.human, c.robot, readJointMap(jointMapPath()), 0);
  const RetargetResult empty = retarget(none, c.robot, retargetIKConfig());
  const std::string path = (dir.path() / "none.png").string();
  EXPECT_THROW(writeContactSheet(path, none, empty), std::runtime_error);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace HX::Examples
