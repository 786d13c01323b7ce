/*
 * Runs the URDF importer on small robots written by the tests and compares the resulting
 * articulation and warnings with exact expectations. The link() and joint() helpers build the XML,
 * UrdfFixture::import writes it to a temporary directory and calls parseIntoData, and tables of
 * cases feed shared checks for refusals, number reading, axes, inertia and concave meshes. Joints,
 * inertials and collision shapes are looked up by body number, so in a robot of links a and b
 * joined by one joint, b is body 1. Relative mesh names resolve against the URDF's directory, so a
 * test must write its mesh files there before it imports.
 */
#include "asset/urdf/urdf_loader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "animation/skeleton_tree.h"
#include "test_support.h"
#include "urdf_test_support.h"

namespace HX::Asset {
namespace {

using HX::Test::robotXml;
using HX::Utils::CoordinateSystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The target that leaves poses and axes as the file gives them, so expected values can be read
// straight off the XML.
constexpr CoordinateSystem kZUp = CoordinateSystem::Z_UP_X_FORWARD;

// Writes one fixture URDF and imports it, checking that nothing is printed.
class UrdfFixture : public HX::Test::NoUnexpectedWarnings {
 protected:
  // Wraps the body with robotXml before writing, so callers pass just the content of the robot
  // element. A second call with the default name goes to the same path, which is fine once the
  // first import has returned.
  std::string write(const std::string& body, const std::string& name = "robot.urdf") {
    const std::filesystem::path p = dir_.path() / name;
    HX::Test::writeFileBytes(p, robotXml(body));
    return p.string();
  }
  // Goes through parseIntoData, which returns the warnings without printing them, so tests inspect
  // r.diagnostics.warnings. A test of the printed block has to call parse or load itself.
  URDFImportResult import(const std::string& body, float scale = 1.0f, const std::string& order = "DFS",
                          CoordinateSystem target = kZUp) {
    return URDFLoader::parseIntoData(write(body), scale, order, target);
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  // Holds the URDF and any meshes for the length of the test; paths in an import result point into
  // it.
  HX::Test::TempDir dir_;
  HX::Test::ClearedPackageSearchPaths env_;
};

// A refusal of the file at `path` for `reason`, as the importer words it.
std::string refusalOf(const std::string& path, const std::string& reason) {
  return "Failed to load URDF file: " + path + ": " + reason;
}

// Compares by the length of the difference, so tol is an absolute distance: pass a scaled one for
// very small or very large vectors. A NaN component makes the comparison false and so fails the
// check.
void expectVec(const Eigen::Vector3f& actual, const Eigen::Vector3f& expected, float tol = 1e-6f) {
  EXPECT_LT((actual - expected).norm(), tol) << "actual " << actual.transpose() << " expected "
                                             << expected.transpose();
}

// The name and inner text go in unescaped, which lets a test place any element, or a malformed
// value, inside the link.
std::string link(const std::string& name, const std::string& inner = "") {
  return "<link name=\"" + name + "\">" + inner + "</link>\n";
}
// The parent and child elements come first and inner follows them, so inner can hold the origin,
// axis, limit, dynamics and mimic elements of a case.
std::string joint(const std::string& name, const std::string& type, const std::string& parent,
                  const std::string& child, const std::string& inner = "") {
  return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent + "\"/><child link=\"" +
         child + "\"/>" + inner + "</joint>\n";
}
// Movable joints are refused without both limits, so tests about something else add this one.
const std::string kLimit = "<limit lower=\"-1\" upper=\"1\"/>";

// ---------------------------------------------------------------------------
// Body numbering.

struct OrderCase {
  std::string order;
  // Link names in body order.
  std::vector<std::string> names;
  // Indices into names: in the DFS row, 1 for hand means its parent is left, and -1 marks the
  // root.
  std::vector<int> parents;
};

class UrdfTraversal : public UrdfFixture, public ::testing::WithParamInterface<OrderCase> {};

// The links list right before left while the joints list left first, and left is expected first in
// both orders, so siblings follow the order of the joints. The root is listed third, so body 0
// cannot come from mere file order either.
TEST_P(UrdfTraversal, NumbersLinksInTheRequestedOrder) {
  // base -> {left -> hand, right}, links listed out of walk order on purpose.
  const std::string body = link("hand") + link("right") + link("base") + link("left") +
                           joint("j_left", "fixed", "base", "left") + joint("j_right", "fixed", "base", "right") +
                           joint("j_hand", "fixed", "left", "hand");
  const URDFImportResult r = import(body, 1.0f, GetParam().order);
  ASSERT_NE(r.articulation.skeleton_tree, nullptr);
  EXPECT_EQ(r.articulation.skeleton_tree->nodeNames(), GetParam().names);
  EXPECT_EQ(r.articulation.skeleton_tree->parentIndices(), GetParam().parents);
  EXPECT_EQ(r.articulation.traversal_order, GetParam().order);
}

// Depth first goes from left down to hand before it turns to right; breadth first finishes both
// children of base before it numbers hand. The parent indices move with the numbering: hand is
// body 2 with DFS and body 3 with BFS, under left in both.
INSTANTIATE_TEST_SUITE_P(Orders, UrdfTraversal,
                         ::testing::Values(OrderCase{"DFS", {"base", "left", "hand", "right"}, {-1, 0, 1, 0}},
                                           OrderCase{"BFS", {"base", "left", "right", "hand"}, {-1, 0, 0, 1}}),
                         [](const auto& info) { return info.param.order; });

// The smallest robot that loads. With no joint there is nothing to give the root an offset, and
// links without content must not produce warnings or entries.
TEST_F(UrdfFixture, SingleLinkIsARootAtTheOrigin) {
  const URDFImportResult r = import(link("only"));
  const auto& tree = *r.articulation.skeleton_tree;
  ASSERT_EQ(tree.numJoints(), 1);
  EXPECT_EQ(tree.parentIndex(0), -1);
  EXPECT_EQ(tree.localTranslations[0], Eigen::Vector3f::Zero());
  // Eigen stores quaternion coefficients as x, y, z, w, so this is the identity.
  EXPECT_TRUE(tree.localRotations[0].coeffs().isApprox(Eigen::Vector4f(0, 0, 0, 1)));
  EXPECT_EQ(tree.jointCounts[0], 0);
  EXPECT_TRUE(r.articulation.joints.empty());
  EXPECT_TRUE(r.articulation.sites.empty());
  EXPECT_TRUE(r.diagnostics.warnings.empty());
}

// Relies on write() placing the file directly in dir().
TEST_F(UrdfFixture, AssetDirIsTheParentOfThePathAsGiven) {
  const std::string path = write(link("a"));
  EXPECT_EQ(URDFLoader::parseIntoData(path, 1.0f, "DFS", kZUp).articulation.asset_dir, dir().string());
}

// ---------------------------------------------------------------------------
// Refusals.

struct ErrorCase {
  std::string label;
  std::string body;  // inside <robot>; the whole document when it starts with '<' + '?'
  std::string order = "DFS";
  float scale = 1.0f;
  // Tells the two kinds of refusal apart: a bad order or scale from the caller throws
  // std::invalid_argument, anything about the file throws std::runtime_error.
  bool invalidArgument = false;
  std::string message;  // exact; "{path}" stands for the fixture path
};

class UrdfRefusal : public UrdfFixture, public ::testing::WithParamInterface<ErrorCase> {};

// Uses parse, so the printing entry point is shown to refuse as well, and the fixture's check that
// nothing is printed covers the refused call.
TEST_P(UrdfRefusal, ThrowsWithTheExactMessage) {
  const ErrorCase& c = GetParam();
  std::string path;
  // A body with its own XML declaration is written untouched, since robotXml would put a robot
  // element around it; this is how malformed documents and wrong root elements get in.
  if (c.body.starts_with("<?")) {
    path = (dir() / "robot.urdf").string();
    HX::Test::writeFileBytes(path, c.body);
  } else if (c.body == "MISSING") {
    // No file is created under this name, so the importer meets a path that does not exist.
    path = (dir() / "absent.urdf").string();
  } else {
    path = write(c.body);
  }
  std::string expected = c.message;
  // Replaces the first placeholder only, so a message can hold one. The path is known only at run
  // time because the directory is temporary.
  if (const size_t at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
  // Every refusal of the file's content names the file as well.
  if (!c.invalidArgument && !expected.starts_with("Failed to load URDF file: ")) expected = refusalOf(path, expected);
  // The two handlers cannot shadow each other, as std::invalid_argument derives from
  // std::logic_error and not from std::runtime_error. An exception of another type leaves the body
  // and fails the test.
  try {
    URDFLoader::parse(path, c.scale, c.order, kZUp);
    // Reached when the import succeeds, which would otherwise let the test pass without a single
    // check.
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(c.invalidArgument) << e.what();
    EXPECT_EQ(e.what(), expected);
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(c.invalidArgument) << e.what();
    EXPECT_EQ(e.what(), expected);
  }
}

// Has two roots as it stands, so it needs a joint between a and b to load; the TwoRoots case uses
// it bare.
const std::string kTwoLinks = link("a") + link("b");
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The argument rows fix the order of checks: traversal order, then scale, then the file, so a zero
// scale is reported even for a file that does not exist. In SelfLoopUnreachable, b is its own
// parent, which leaves a as the one root; the root count passes and the walk from a, which misses
// b, catches it. In IndefiniteByProducts the x-y block with 1 on the diagonal and 2 beside it has
// moments 1 - 2 = -1 and 1 + 2 = 3, so a positive diagonal alone proves nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, UrdfRefusal,
    ::testing::Values(
        ErrorCase{"LowerCaseOrder", link("a"), "dfs", 1.0f, true, "URDF traversal order must be DFS or BFS"},
        ErrorCase{"EmptyOrder", link("a"), "", 1.0f, true, "URDF traversal order must be DFS or BFS"},
        ErrorCase{"OrderBeforeScale", link("a"), "bfs", 0.0f, true, "URDF traversal order must be DFS or BFS"},
        ErrorCase{"ZeroScale", link("a"), "DFS", 0.0f, true, "URDF scale must be finite and positive"},
        ErrorCase{"NegativeScale", link("a"), "DFS", -1.0f, true, "URDF scale must be finite and positive"},
        ErrorCase{"NaNScale", link("a"), "DFS", kNaN, true, "URDF scale must be finite and positive"},
        ErrorCase{"InfiniteScale", link("a"), "DFS", kInf, true, "URDF scale must be finite and positive"},
        ErrorCase{"ScaleCheckedBeforeTheFile", "MISSING", "DFS", 0.0f, true, "URDF scale must be finite and positive"},
        ErrorCase{"MissingFile", "MISSING", "DFS", 1.0f, false,
                  "Failed to load URDF file: {path}: No such file or directory"},
        ErrorCase{"MalformedXml", "<?xml version=\"1.0\"?>\n<robot>\n  <link name=\"a\">\n</robot>\n", "DFS", 1.0f,
                  false,
                  "Failed to load URDF file: {path}: XML error: Error=XML_ERROR_MISMATCHED_ELEMENT ErrorID=14 (0xe) "
                  "Line number=3: XMLElement name=link"},
        ErrorCase{"FirstElementNotRobot", "<?xml version=\"1.0\"?><model/><robot><link name=\"a\"/></robot>", "DFS",
                  1.0f, false, "URDF root element must be <robot>"},
        ErrorCase{"EmptyLinkName", "<link name=\"\"/>", "DFS", 1.0f, false, "URDF link requires attribute 'name'"},
        ErrorCase{"JointWithoutName", kTwoLinks + "<joint type=\"fixed\"/>", "DFS", 1.0f, false,
                  "URDF joint requires attribute 'name'"},
        ErrorCase{"JointWithoutType",
                  kTwoLinks + "<joint name=\"j\"><parent link=\"a\"/><child link=\"b\"/></joint>", "DFS", 1.0f,
                  false, "URDF joint 'j' requires attribute 'type'"},
        ErrorCase{"JointWithoutChild", kTwoLinks + "<joint name=\"j\" type=\"fixed\"><parent link=\"a\"/></joint>",
                  "DFS", 1.0f, false, "URDF joint 'j' <child> requires attribute 'link'"},
        ErrorCase{"DuplicateLink", link("a") + link("a"), "DFS", 1.0f, false, "Duplicate URDF link name: a"},
        ErrorCase{"NoLinks", "<material name=\"m\"/>", "DFS", 1.0f, false, "URDF contains no links"},
        ErrorCase{"DuplicateJoint",
                  link("a") + link("b") + link("c") + joint("j", "fixed", "a", "b") + joint("j", "fixed", "a", "c"),
                  "DFS", 1.0f, false, "Duplicate URDF joint name: j"},
        ErrorCase{"UnknownChildLink", kTwoLinks + joint("hip", "fixed", "a", "lge"), "DFS", 1.0f, false,
                  "joint 'hip' names child link 'lge', which the file does not define"},
        ErrorCase{"UnknownParentLinkNamedFirst", kTwoLinks + joint("hip", "fixed", "z", "y"), "DFS", 1.0f, false,
                  "joint 'hip' names parent link 'z', which the file does not define"},
        ErrorCase{"TwoParents",
                  link("a") + link("b") + link("c") + joint("j1", "fixed", "a", "c") + joint("j2", "fixed", "b", "c"),
                  "DFS", 1.0f, false, "URDF link has multiple parent joints: c"},
        ErrorCase{"TwoRoots", kTwoLinks, "DFS", 1.0f, false, "URDF must contain exactly one root link; found 2"},
        ErrorCase{"NoRoot", kTwoLinks + joint("j1", "fixed", "a", "b") + joint("j2", "fixed", "b", "a"), "DFS", 1.0f,
                  false, "URDF must contain exactly one root link; found 0"},
        ErrorCase{"SelfLoopUnreachable", kTwoLinks + joint("j", "fixed", "b", "b"), "DFS", 1.0f, false,
                  "URDF link graph is disconnected or cyclic"},
        ErrorCase{"Continuous", kTwoLinks + joint("j", "continuous", "a", "b", kLimit), "DFS", 1.0f, false,
                  "URDF joint 'j' has unsupported type 'continuous'"},
        ErrorCase{"Floating", kTwoLinks + joint("j", "floating", "a", "b"), "BFS", 1.0f, false,
                  "URDF joint 'j' has unsupported type 'floating'"},
        ErrorCase{"RevoluteWithoutLimit", kTwoLinks + joint("j", "revolute", "a", "b"), "DFS", 1.0f, false,
                  "URDF movable joint requires limits: joint 'j' has no <limit>"},
        ErrorCase{"LimitWithoutLower", kTwoLinks + joint("j", "prismatic", "a", "b", "<limit upper=\"1\"/>"), "DFS",
                  1.0f, false, "URDF movable joint requires limits: joint 'j': <limit> has no lower"},
        ErrorCase{"LimitWithBlankUpper",
                  kTwoLinks + joint("j", "revolute", "a", "b", "<limit lower=\"-1\" upper=\" \"/>"), "DFS", 1.0f,
                  false, "URDF movable joint requires limits: joint 'j': <limit> has no upper"},
        // Effort and velocity alone, as written for continuous joints.
        ErrorCase{"LimitOfEffortAndVelocityOnly",
                  kTwoLinks + joint("knee", "revolute", "a", "b", "<limit effort=\"10\" velocity=\"2\"/>"), "DFS",
                  1.0f, false, "URDF movable joint requires limits: joint 'knee': <limit> has no lower and upper"},
        ErrorCase{"ZeroAxis", kTwoLinks + joint("j", "revolute", "a", "b", "<axis xyz=\"0 0 0\"/>" + kLimit), "DFS",
                  1.0f, false, "URDF joint has a zero axis: j"},
        ErrorCase{"VisualMeshWithoutFilename",
                  link("a", "<visual><geometry><mesh filename=\"\"/></geometry></visual>"), "DFS", 1.0f, false,
                  "URDF visual mesh requires attribute 'filename'"},
        ErrorCase{"CollisionMeshWithoutFilename", link("a", "<collision><geometry><mesh/></geometry></collision>"),
                  "DFS", 1.0f, false, "URDF collision mesh requires attribute 'filename'"},
        ErrorCase{"ZeroVisualMeshScale",
                  link("a", "<visual><geometry><mesh filename=\"meshes/a.stl\" scale=\"1 0 1\"/></geometry></visual>"),
                  "DFS", 1.0f, false,
                  "URDF mesh has an invalid scale: meshes/a.stl: '1 0 1' (expected three finite non-zero numbers)"},
        ErrorCase{"NegativeMoment",
                  link("a", "<inertial><mass value=\"1\"/><inertia ixx=\"-0.01\" iyy=\"0.01\" izz=\"0.01\"/>"
                            "</inertial>"),
                  "DFS", 1.0f, false,
                  "URDF link 'a' <inertial> <inertia> is not positive semi-definite: principal moments (-0.01, 0.01, "
                  "0.01)"},
        // Positive diagonal, but a product of inertia makes one moment negative.
        ErrorCase{"IndefiniteByProducts",
                  link("a", "<inertial><inertia ixx=\"1\" ixy=\"2\" iyy=\"1\" izz=\"1\"/></inertial>"), "DFS",
                  1.0f, false,
                  "URDF link 'a' <inertial> <inertia> is not positive semi-definite: principal moments (-1, 1, 3)"},
        ErrorCase{"NonFiniteInertia",
                  link("a", "<inertial><inertia ixx=\"nan\" iyy=\"1\" izz=\"1\"/></inertial>"), "DFS", 1.0f, false,
                  "URDF link 'a' <inertial> <inertia> has an invalid 'ixx': 'nan' (expected a finite number)"}),
    [](const auto& info) { return info.param.label; });

// Numbers that are present but do not read as finite values (non-finite,
// beyond the float range, the wrong count, trailing text) end the import
// instead of falling back, naming the link or joint, element and attribute.
ErrorCase numberCase(std::string label, std::string body, std::string message, float scale = 1.0f) {
  // A row of the refusal table with DFS and a runtime_error expected. The scale comes last because
  // just a few cases need it, those whose number fits a float until it is multiplied.
  return ErrorCase{std::move(label), std::move(body), "DFS", scale, false, std::move(message)};
}
// Links a and b with joint j between them, so the joint under test belongs to body 1.
std::string movable(const std::string& inner, const std::string& type = "revolute") {
  return kTwoLinks + joint("j", type, "a", "b", inner);
}
// Takes raw attributes, so a case can leave one out or give it unreadable text.
std::string limitOf(const std::string& attributes) { return "<limit " + attributes + "/>"; }
// One link whose single collision has the given content, for errors below the collision element.
std::string collisionOf(const std::string& inner) { return link("a", "<collision>" + inner + "</collision>"); }
// A valid shape, so that an error in the origin beside it is the only thing to refuse.
const std::string kSphere = "<geometry><sphere radius=\"1\"/></geometry>";

// The bounds apply to the stored value, after scaling. A prismatic lower of -3e38 fits a float,
// whose maximum is about 3.4e38, but times 10 it does not; a capsule length of 1e18 is allowed
// until scale 2 makes it 2e18. Messages quote the text as written, not the scaled number. In
// InertiaMomentOverflow all nine tensor entries are 3e38: each fits, but the largest moment is
// three times that, 9e38, so the check has to follow the diagonalisation.
INSTANTIATE_TEST_SUITE_P(
    Numbers, UrdfRefusal,
    ::testing::Values(
        numberCase("MassOverflow", link("a", "<inertial><mass value=\"1e308\"/></inertial>"),
                   "URDF link 'a' <inertial> <mass> has an invalid 'value': '1e308' (expected a finite number)"),
        numberCase("NegativeMass", link("a", "<inertial><mass value=\"-1\"/></inertial>"),
                   "URDF link 'a' <inertial> <mass> has an invalid 'value': '-1' (expected a finite number >= 0)"),
        // A link heavier than the engine holds (it would fall through the
        // ground, and by 3e38 its weight is no float) is refused here.
        numberCase("MassBeyondWhatTheEngineHolds", link("a", "<inertial><mass value=\"3e38\"/></inertial>"),
                   "URDF link 'a' <inertial> <mass> has an invalid 'value': '3e38' (expected at most 1e+09 kg, the "
                   "heaviest link the engine holds)"),
        numberCase("UnreadableMass", link("a", "<inertial><mass value=\"heavy\"/></inertial>"),
                   "URDF link 'a' <inertial> <mass> has an invalid 'value': 'heavy' (expected a finite number)"),
        numberCase("VisualSphereRadius", link("a", "<visual><geometry><sphere radius=\"nan\"/></geometry></visual>"),
                   "URDF link 'a' <visual> <sphere> has an invalid 'radius': 'nan' (expected a finite number)"),
        numberCase("InfiniteInertia", link("a", "<inertial><inertia ixx=\"1\" iyz=\"-inf\"/></inertial>"),
                   "URDF link 'a' <inertial> <inertia> has an invalid 'iyz': '-inf' (expected a finite number)"),
        numberCase("InertialOriginNaN", link("a", "<inertial><origin xyz=\"0 0 nan\"/></inertial>"),
                   "URDF link 'a' <inertial> <origin> has an invalid 'xyz': '0 0 nan' (expected three finite numbers of magnitude at most 1e+18)"),
        numberCase("LowerOverflow", movable(limitOf("lower=\"1e308\" upper=\"1\"")),
                   "URDF joint 'j' <limit> has an invalid 'lower': '1e308' (expected a finite number)"),
        numberCase("UpperNaN", movable(limitOf("lower=\"-1\" upper=\"nan\"")),
                   "URDF joint 'j' <limit> has an invalid 'upper': 'nan' (expected a finite number)"),
        numberCase("LowerWithTrailingText", movable(limitOf("lower=\"0.5abc\" upper=\"1\"")),
                   "URDF joint 'j' <limit> has an invalid 'lower': '0.5abc' (expected a finite number)"),
        numberCase("PrismaticLimitOverflowsWhenScaled", movable(limitOf("lower=\"-3e38\" upper=\"1\""), "prismatic"),
                   "URDF joint 'j' <limit> has an invalid 'lower': '-3e38' (expected a finite number)", 10.0f),
        numberCase("LowerAboveUpper", movable(limitOf("lower=\"1\" upper=\"-1\"")),
                   "URDF joint 'j' <limit> has 'lower' 1 above 'upper' -1"),
        numberCase("EffortNaN", movable(limitOf("lower=\"-1\" upper=\"1\" effort=\"nan\"")),
                   "URDF joint 'j' <limit> has an invalid 'effort': 'nan' (expected a number)"),
        numberCase("VelocityUnreadable", movable(limitOf("lower=\"-1\" upper=\"1\" velocity=\"fast\"")),
                   "URDF joint 'j' <limit> has an invalid 'velocity': 'fast' (expected a number)"),
        numberCase("DampingNaN", movable(kLimit + "<dynamics damping=\"nan\"/>"),
                   "URDF joint 'j' <dynamics> has an invalid 'damping': 'nan' (expected a finite number)"),
        numberCase("AxisNaN", movable(kLimit + "<axis xyz=\"0 nan 1\"/>"),
                   "URDF joint 'j' <axis> has an invalid 'xyz': '0 nan 1' (expected three finite numbers)"),
        numberCase("AxisOfTwoNumbers", movable(kLimit + "<axis xyz=\"0 1\"/>"),
                   "URDF joint 'j' <axis> has an invalid 'xyz': '0 1' (expected three finite numbers)"),
        numberCase("JointOriginOverflow", kTwoLinks + joint("j", "fixed", "a", "b", "<origin xyz=\"1e308 0 0\"/>"),
                   "URDF joint 'j' <origin> has an invalid 'xyz': '1e308 0 0' (expected three finite numbers of magnitude at most 1e+18)"),
        numberCase("JointOriginOfFourNumbers", kTwoLinks + joint("j", "fixed", "a", "b", "<origin xyz=\"1 2 3 4\"/>"),
                   "URDF joint 'j' <origin> has an invalid 'xyz': '1 2 3 4' (expected three finite numbers of magnitude at most 1e+18)"),
        numberCase("RpyOfTwoNumbers", kTwoLinks + joint("j", "fixed", "a", "b", "<origin rpy=\"1 2\"/>"),
                   "URDF joint 'j' <origin> has an invalid 'rpy': '1 2' (expected three finite numbers)"),
        numberCase("OriginOverflowsWhenScaled", kTwoLinks + joint("j", "fixed", "a", "b", "<origin xyz=\"3e38 0 0\"/>"),
                   "URDF joint 'j' <origin> has an invalid 'xyz': '3e38 0 0' (expected three finite numbers of magnitude at most 1e+18)", 2.0f),
        numberCase("OriginBeyondTheBound", kTwoLinks + joint("j", "fixed", "a", "b", "<origin xyz=\"3e38 3e38 3e38\"/>"),
                   "URDF joint 'j' <origin> has an invalid 'xyz': '3e38 3e38 3e38' (expected three finite numbers of "
                   "magnitude at most 1e+18)"),
        numberCase("InertiaMomentOverflow",
                   link("a", "<inertial><inertia ixx=\"3e38\" ixy=\"3e38\" ixz=\"3e38\" iyy=\"3e38\" iyz=\"3e38\" "
                             "izz=\"3e38\"/></inertial>"),
                   "URDF link 'a' <inertial> <inertia> has a principal moment beyond the float range"),
        numberCase("VisualOriginNaN",
                   link("a", "<visual><origin xyz=\"nan 0 0\"/><geometry><mesh filename=\"m.stl\"/></geometry></visual>"),
                   "URDF link 'a' <visual> <origin> has an invalid 'xyz': 'nan 0 0' (expected three finite numbers of magnitude at most 1e+18)"),
        numberCase("CollisionRpyInfinite", collisionOf("<origin rpy=\"inf 0 0\"/>" + kSphere),
                   "URDF link 'a' <collision> <origin> has an invalid 'rpy': 'inf 0 0' (expected three finite numbers)"),
        numberCase("SphereRadiusNaN", collisionOf("<geometry><sphere radius=\"nan\"/></geometry>"),
                   "URDF link 'a' <collision> <sphere> has an invalid 'radius': 'nan' (expected a finite number)"),
        numberCase("CylinderLengthOverflow", collisionOf("<geometry><cylinder radius=\"1\" length=\"1e308\"/></geometry>"),
                   "URDF link 'a' <collision> <cylinder> has an invalid 'length': '1e308' (expected a finite number)"),
        // A capsule needs both sizes, each positive, and small enough that its
        // display mesh stays finite.
        numberCase("CapsuleWithoutRadius", collisionOf("<geometry><capsule length=\"1\"/></geometry>"),
                   "URDF link 'a' <collision> <capsule> requires attribute 'radius'"),
        numberCase("VisualCapsuleWithoutLength",
                   link("a", "<visual><geometry><capsule radius=\"0.1\"/></geometry></visual>"),
                   "URDF link 'a' <visual> <capsule> requires attribute 'length'"),
        numberCase("CapsuleOfBlankLength", collisionOf("<geometry><capsule radius=\"0.1\" length=\" \"/></geometry>"),
                   "URDF link 'a' <collision> <capsule> requires attribute 'length'"),
        numberCase("CapsuleOfZeroRadius", collisionOf("<geometry><capsule radius=\"0\" length=\"1\"/></geometry>"),
                   "URDF link 'a' <collision> <capsule> has an invalid 'radius': '0' (expected a number above 0 and "
                   "at most 1e+18 length units)"),
        numberCase("CapsuleOfNegativeLength",
                   collisionOf("<geometry><capsule radius=\"0.1\" length=\"-0.2\"/></geometry>"),
                   "URDF link 'a' <collision> <capsule> has an invalid 'length': '-0.2' (expected a number above 0 "
                   "and at most 1e+18 length units)"),
        numberCase("VisualCapsuleOfHugeRadius",
                   link("a", "<visual><geometry><capsule radius=\"3e38\" length=\"1\"/></geometry></visual>"),
                   "URDF link 'a' <visual> <capsule> has an invalid 'radius': '3e38' (expected a number above 0 and "
                   "at most 1e+18 length units)"),
        numberCase("CapsuleTooLongOnceScaled",
                   collisionOf("<geometry><capsule radius=\"0.1\" length=\"1e18\"/></geometry>"),
                   "URDF link 'a' <collision> <capsule> has an invalid 'length': '1e18' (expected a number above 0 "
                   "and at most 1e+18 length units)",
                   2.0f),
        numberCase("CapsuleRadiusNaN", collisionOf("<geometry><capsule radius=\"nan\" length=\"1\"/></geometry>"),
                   "URDF link 'a' <collision> <capsule> has an invalid 'radius': 'nan' (expected a number above 0 and "
                   "at most 1e+18 length units)"),
        numberCase("BoxSizeOfTwoNumbers", collisionOf("<geometry><box size=\"1 1\"/></geometry>"),
                   "URDF link 'a' <collision> <box> has an invalid 'size': '1 1' (expected three finite numbers)"),
        numberCase("VisualMeshScaleOverflow",
                   link("a", "<visual><geometry><mesh filename=\"m.stl\" scale=\"1e308 1 1\"/></geometry></visual>"),
                   "URDF mesh has an invalid scale: m.stl: '1e308 1 1' (expected three finite non-zero numbers)"),
        numberCase("VisualMeshScaleOfTwoNumbers",
                   link("a", "<visual><geometry><mesh filename=\"m.stl\" scale=\"1 1\"/></geometry></visual>"),
                   "URDF mesh has an invalid scale: m.stl: '1 1' (expected three finite non-zero numbers)"),
        numberCase("VisualMeshScaleOfFourNumbers",
                   link("a", "<visual><geometry><mesh filename=\"x.obj\" scale=\"1 1 1 1\"/></geometry></visual>"),
                   "URDF mesh has an invalid scale: x.obj: '1 1 1 1' (expected three finite non-zero numbers)"),
        numberCase("VisualMeshScaleOverflowsWhenScaled",
                   link("a", "<visual><geometry><mesh filename=\"m.stl\" scale=\"3e38 1 1\"/></geometry></visual>"),
                   "URDF mesh has an invalid scale: m.stl: '3e38 1 1' (times the import scale 2 it leaves the float "
                   "range)",
                   2.0f)),
    [](const auto& info) { return info.param.label; });

// Numbers that load, some with a warning: limits that mean "unlimited",
// blank attributes (the defaults), signs, padding and values below the
// float range.
struct NumberReadingCase {
  std::string label;
  // Content of the joint element; it must include a limit, as the joint is revolute.
  std::string jointInner;
  std::vector<std::string> warnings;
  // FLT_MAX stands for no limit, in the expectations as in the stored joint.
  float effort = FLT_MAX;
  float velocity = FLT_MAX;
  // The axis a joint has when the file gives none or a blank one.
  Eigen::Vector3f axis = Eigen::Vector3f::UnitX();
  // Match the limits written in the rows that do not override them.
  float lower = -1.0f;
  float upper = 1.0f;
};

class UrdfNumberReading : public UrdfFixture, public ::testing::WithParamInterface<NumberReadingCase> {};

// Every row is a joint from a to b, so the joint is found at body 1, first axis. Limits are
// compared exactly, not within a tolerance, since they are converted once and not scaled here.
TEST_P(UrdfNumberReading, StoresWhatThePhysicsExpects) {
  const NumberReadingCase& c = GetParam();
  const URDFImportResult r = import(movable(c.jointInner));
  const JointDesc& j = r.articulation.joints.at(1).at(0);
  EXPECT_EQ(j.effort_limit, c.effort);
  EXPECT_EQ(j.velocity_limit, c.velocity);
  expectVec(j.axis, c.axis);
  EXPECT_EQ(j.lo_limit, c.lower);
  EXPECT_EQ(j.hi_limit, c.upper);
  EXPECT_EQ(r.diagnostics.warnings, c.warnings);
}

// Effort and velocity accept what lower and upper refuse: inf, and 1e39, which is beyond a float,
// both mean unlimited without a warning, while a negative value means the same but is reported. In
// SignsPaddingAndTinyValues, -1e-50 is too small for a float and becomes -0, which is accepted
// rather than treated as out of range, and the axis 0 2 0 becomes unit Y despite tabs, line breaks
// and a plus sign. Equal limits are allowed; only lower above upper is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, UrdfNumberReading,
    ::testing::Values(
        NumberReadingCase{"NegativeEffortIsUnlimited",
                          limitOf("lower=\"-1\" upper=\"1\" effort=\"-1\" velocity=\"2\""),
                          {"joint 'j' has a negative effort limit (-1); stored as unlimited"},
                          FLT_MAX,
                          2.0f},
        NumberReadingCase{"NegativeVelocityIsUnlimited",
                          limitOf("lower=\"-1\" upper=\"1\" effort=\"3\" velocity=\"-inf\""),
                          {"joint 'j' has a negative velocity limit (-inf); stored as unlimited"},
                          3.0f},
        NumberReadingCase{"InfiniteAndHugeLimitsAreUnlimited",
                          limitOf("lower=\"-1\" upper=\"1\" effort=\"inf\" velocity=\"1e39\"")},
        NumberReadingCase{"BlankAttributesKeepTheirDefaults",
                          limitOf("lower=\"-1\" upper=\"1\" effort=\" \" velocity=\"\"") +
                              "<axis xyz=\"\"/><origin xyz=\" \" rpy=\"\"/><dynamics damping=\"\"/>"},
        NumberReadingCase{"SignsPaddingAndTinyValues",
                          limitOf("lower=\" -1e-50 \" upper=\"+0.5\"") + "<axis xyz=\"\t+0\n 2  0 \"/>",
                          {},
                          FLT_MAX,
                          FLT_MAX,
                          Eigen::Vector3f::UnitY(),
                          -0.0f,
                          0.5f},
        NumberReadingCase{"EqualLimits", limitOf("lower=\"0.25\" upper=\"0.25\""), {}, FLT_MAX, FLT_MAX,
                          Eigen::Vector3f::UnitX(), 0.25f, 0.25f}),
    [](const auto& info) { return info.param.label; });

// Two of the three joints have a mimic element, and the warning carries the count 2 instead of
// naming them. They still appear among the joints with their own limits, so the map has 3 entries.
TEST_F(UrdfFixture, MimicJointsAreCountedInOneWarning) {
  const std::string mimic = kLimit + "<mimic joint=\"j1\" multiplier=\"-1\"/>";
  const URDFImportResult r =
      import(link("a") + link("b") + link("c") + link("d", "<visual/>") + joint("j1", "revolute", "a", "b", kLimit) +
             joint("j2", "revolute", "a", "c", mimic) + joint("j3", "prismatic", "c", "d", mimic));
  // One entry per body with a movable joint: b, c and d.
  EXPECT_EQ(r.articulation.joints.size(), 3u);
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("URDF mimic joints imported as independent joints: 2",
                          "link 'd' has a non-mesh visual, which is not yet represented by VisualGeomDesc"));
}

// A directory exists and so passes a plain existence check; it needs its own message instead of an
// XML error.
TEST_F(UrdfFixture, DirectoryInPlaceOfTheFileIsRefused) {
  EXPECT_THAT([&] { URDFLoader::parseIntoData(dir().string(), 1.0f, "DFS", kZUp); },
              ::testing::ThrowsMessage<std::runtime_error>("Failed to load URDF file: " + dir().string() +
                                                           ": is a directory"));
}

// ---------------------------------------------------------------------------
// Joints.

TEST_F(UrdfFixture, LimitsScaleOnlyForPrismaticJoints) {
  const std::string limit = "<limit lower=\"-0.5\" upper=\"0.5\" effort=\"7\" velocity=\"3\"/>";
  const URDFImportResult r = import(link("a") + link("p") + link("q") +
                                        joint("slide", "prismatic", "a", "p", limit + "<dynamics damping=\"0.25\"/>") +
                                        joint("turn", "revolute", "a", "q", limit),
                                    2.0f);
  const auto& tree = *r.articulation.skeleton_tree;
  // Looked up through the link name, so the test does not depend on how the two siblings are
  // numbered.
  const JointDesc& slide = r.articulation.joints.at(tree.index("p")).at(0);
  const JointDesc& turn = r.articulation.joints.at(tree.index("q")).at(0);
  EXPECT_EQ(slide.name, "slide");
  EXPECT_EQ(slide.type, JointDesc::PRISMATIC);
  EXPECT_FLOAT_EQ(slide.lo_limit, -1.0f);
  EXPECT_FLOAT_EQ(slide.hi_limit, 1.0f);
  // The damping of the dynamics element is stored as kd; the joint without that element gets 0.
  EXPECT_FLOAT_EQ(slide.kd, 0.25f);
  EXPECT_EQ(turn.type, JointDesc::REVOLUTE);
  EXPECT_FLOAT_EQ(turn.lo_limit, -0.5f);
  EXPECT_FLOAT_EQ(turn.hi_limit, 0.5f);
  EXPECT_EQ(turn.kd, 0.0f);
  for (const JointDesc* j : {&slide, &turn}) {
    EXPECT_FLOAT_EQ(j->effort_limit, 7.0f);
    EXPECT_FLOAT_EQ(j->velocity_limit, 3.0f);
    // This file gives neither a stiffness nor an armature, so both stay 0.
    EXPECT_EQ(j->kp, 0.0f);
    EXPECT_EQ(j->armature, 0.0f);
  }
  // The count in the tree and the entry in the joints map describe the same body and must agree.
  EXPECT_EQ(tree.jointCounts[tree.index("p")], 1);
}

// The limit element is present but lacks these two attributes, which, unlike lower and upper, may
// be left out without a refusal or a warning.
TEST_F(UrdfFixture, MissingEffortAndVelocityStayUnlimited) {
  const URDFImportResult r = import(kTwoLinks + joint("j", "revolute", "a", "b", kLimit));
  const JointDesc& j = r.articulation.joints.at(1).at(0);
  EXPECT_EQ(j.effort_limit, FLT_MAX);
  EXPECT_EQ(j.velocity_limit, FLT_MAX);
}

struct AxisCase {
  std::string label;
  // Inserted before the limit; empty means that the joint has no axis element.
  std::string axisElement;
  Eigen::Vector3f expected;
};

class UrdfJointAxis : public UrdfFixture, public ::testing::WithParamInterface<AxisCase> {};

// The stored axis has unit length whatever the length in the file, so a joint angle or travel is
// not multiplied by it.
TEST_P(UrdfJointAxis, IsReadAndNormalised) {
  const URDFImportResult r = import(kTwoLinks + joint("j", "revolute", "a", "b", GetParam().axisElement + kLimit));
  expectVec(r.articulation.joints.at(1).at(0).axis, GetParam().expected);
}

// The Huge row has components that fit a float but whose squares do not: 3e38 squared is about
// 9e76, so a plain float norm would be infinite and the axis would collapse to zero. The expected
// result is 1/sqrt(2) in x and y.
INSTANTIATE_TEST_SUITE_P(Axes, UrdfJointAxis,
                         ::testing::Values(AxisCase{"NoAxis", "", {1, 0, 0}},
                                           AxisCase{"Scaled", "<axis xyz=\"0 0 2\"/>", {0, 0, 1}},
                                           AxisCase{"Huge", "<axis xyz=\"3e38 3e38 0\"/>", {0.70710678f, 0.70710678f, 0}}),
                         [](const auto& info) { return info.param.label; });

// Scale 2 doubles the offset (1, 2, 3) to (2, 4, 6) and leaves the rotation as it is.
TEST_F(UrdfFixture, FixedJointGivesARigidChildAtItsOrigin) {
  const URDFImportResult r =
      import(kTwoLinks + joint("j", "fixed", "a", "b", "<origin xyz=\"1 2 3\" rpy=\"0 0 1.5707963\"/>"), 2.0f);
  const auto& tree = *r.articulation.skeleton_tree;
  EXPECT_EQ(tree.jointCounts[1], 0);
  // A fixed child has no key in the map at all, not an empty list; code that reads joints must
  // test for the key first.
  EXPECT_FALSE(r.articulation.joints.contains(1));
  expectVec(tree.localTranslations[1], {2, 4, 6});
  // rpy (0, 0, pi/2) turns the child's +x onto the parent's +y.
  expectVec(tree.localRotations[1] * Eigen::Vector3f::UnitX(), Eigen::Vector3f::UnitY());
}

// Roll about x is applied first, then pitch about y, then yaw about z, each about the fixed parent
// axes, which as a matrix product reads yaw, pitch, roll from left to right. Three different
// non-zero angles are used because with one angle, as in the fixed joint test, a wrong order would
// not show.
TEST_F(UrdfFixture, RpyComposesYawPitchRollAboutFixedAxes) {
  const float roll = 0.3f, pitch = -0.7f, yaw = 1.1f;
  const URDFImportResult r = import(
      kTwoLinks + joint("j", "fixed", "a", "b", "<origin rpy=\"0.3 -0.7 1.1\"/>"));
  const Eigen::Matrix3f expected = (Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitZ()) *
                                    Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitY()) *
                                    Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitX()))
                                       .toRotationMatrix();
  // Matrices are compared because a quaternion and its negative are the same rotation.
  EXPECT_TRUE(r.articulation.skeleton_tree->localRotations[1].toRotationMatrix().isApprox(expected, 1e-5f));
}

// The depth-first numbers are base, l1, l2, r1 and the breadth-first ones base, l1, r1, l2, so l2
// and r1 swap numbers. The test matches bodies by name and requires that nothing but the numbering
// differs.
TEST_F(UrdfFixture, DfsAndBfsDescribeTheSameBodies) {
  const std::string body = link("base") + link("l1") + link("r1") + link("l2") +
                           joint("jl1", "revolute", "base", "l1", kLimit + "<origin xyz=\"0 1 0\"/>") +
                           joint("jr1", "prismatic", "base", "r1", kLimit + "<origin xyz=\"0 -1 0\"/>") +
                           joint("jl2", "revolute", "l1", "l2", kLimit + "<origin xyz=\"0 0 1\"/>");
  const URDFImportResult dfs = import(body, 1.0f, "DFS");
  const URDFImportResult bfs = import(body, 1.0f, "BFS");
  const auto& td = *dfs.articulation.skeleton_tree;
  const auto& tb = *bfs.articulation.skeleton_tree;
  ASSERT_EQ(td.numJoints(), tb.numJoints());
  for (int i = 0; i < td.numJoints(); ++i) {
    // The body with the same name in the other tree; i and k differ for l2 and r1.
    const int k = tb.index(td.nodeName(i));
    const int pd = td.parentIndex(i);
    const int pb = tb.parentIndex(k);
    // Parents are compared by name because their numbers may differ too. The root's -1 is no index
    // and is turned into an empty name before nodeName is called.
    EXPECT_EQ(pd < 0 ? "" : td.nodeName(pd), pb < 0 ? "" : tb.nodeName(pb));
    // Exact equality is meant: the traversal order must not change how an offset is computed.
    EXPECT_EQ(td.localTranslations[i], tb.localTranslations[k]);
    EXPECT_EQ(dfs.articulation.joints.contains(i), bfs.articulation.joints.contains(k));
    // The preceding check does not stop the test, so this guards the at() calls for bodies without
    // a joint, such as base.
    if (dfs.articulation.joints.contains(i)) {
      EXPECT_EQ(dfs.articulation.joints.at(i)[0].name, bfs.articulation.joints.at(k)[0].name);
    }
  }
}

// ---------------------------------------------------------------------------
// Coordinate conversion.

TEST_F(UrdfFixture, YUpTargetRotatesPosesAxesAndFrames) {
  // An empty file is enough, as a visual mesh is looked up at import but not read.
  HX::Test::writeFileBytes(dir() / "m.stl", "");
  const std::string body =
      link("a", "<visual><origin rpy=\"0 0 0.5\"/><geometry><mesh filename=\"m.stl\"/></geometry></visual>") +
      link("b", "<inertial><origin xyz=\"1 0 0\"/><inertia ixx=\"1\" iyy=\"1\" izz=\"1\"/></inertial>"
                "<collision><origin xyz=\"0 1 0\"/><geometry><sphere radius=\"1\"/></geometry></collision>") +
      joint("j", "revolute", "a", "b", "<origin xyz=\"1 0 0\"/><axis xyz=\"0 0 1\"/>" + kLimit);
  // The Z-up import gives the reference for the visual's rotation and scale.
  const URDFImportResult zup = import(body);
  const URDFImportResult yup = import(body, 1.0f, "DFS", CoordinateSystem::Y_UP_Z_FORWARD);
  const auto& tree = *yup.articulation.skeleton_tree;
  // The conversion maps (x, y, z) to (y, z, x). The joint offset (1, 0, 0) becomes (0, 0, 1), the
  // axis (0, 0, 1) becomes (0, 1, 0) and the collision offset (0, 1, 0) becomes (1, 0, 0). Body
  // frames are re-expressed as well, so offsets inside a body turn in the same way as offsets
  // between bodies.
  expectVec(tree.localTranslations[1], {0, 0, 1});
  expectVec(yup.articulation.joints.at(1)[0].axis, {0, 1, 0});
  expectVec(yup.articulation.inertials.at(1).com, {0, 0, 1});
  expectVec(yup.articulation.collision_geoms.at(1)[0].pos, {1, 0, 0});
  // The root's bind rotation stays the identity; its visual is turned by q.
  EXPECT_TRUE(tree.localRotations[0].coeffs().isApprox(Eigen::Vector4f(0, 0, 0, 1)));
  // The same mapping as a matrix: its rows pick y, z and x. It is a cyclic permutation with
  // determinant 1, so it is a true rotation and a quaternion can hold it.
  const Eigen::Quaternionf q(Eigen::Matrix3f((Eigen::Matrix3f() << 0, 1, 0, 0, 0, 1, 1, 0, 0).finished()));
  // Applied from the left, because it turns the body frame in which the visual is placed and not
  // the mesh's own axes.
  const Eigen::Quaternionf expected = q * zup.articulation.visual_geoms[0].quat;
  EXPECT_TRUE(yup.articulation.visual_geoms[0].quat.isApprox(expected, 1e-5f));
  // Scale acts along the mesh's own axes, before the rotation, so a change of target must not
  // permute it.
  EXPECT_EQ(yup.articulation.visual_geoms[0].scale, zup.articulation.visual_geoms[0].scale);
}

// Compared with == on purpose: the target already matches the file's convention, and even a
// rotation by the identity could leave rounding in the last digits.
TEST_F(UrdfFixture, ZUpTargetKeepsEverythingAsRead) {
  const URDFImportResult r = import(
      kTwoLinks + joint("j", "revolute", "a", "b", "<origin xyz=\"0.1 0.2 0.3\"/><axis xyz=\"0 0.6 0.8\"/>" + kLimit));
  EXPECT_EQ(r.articulation.skeleton_tree->localTranslations[1], Eigen::Vector3f(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(r.articulation.joints.at(1)[0].axis, Eigen::Vector3f(0.0f, 0.6f, 0.8f).normalized());
}

// ---------------------------------------------------------------------------
// Inertials.

TEST_F(UrdfFixture, InertiaIsDiagonalisedIntoAscendingPrincipalMoments) {
  const URDFImportResult r =
      import(link("a", "<inertial><mass value=\"2.5\"/><inertia ixx=\"3\" iyy=\"1\" izz=\"2\"/></inertial>"));
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_FLOAT_EQ(in.mass, 2.5f);
  expectVec(in.diag_inertia, {1, 2, 3}, 1e-5f);
  // The principal axes of the moments 1, 2 and 3 are the body's y, z and x.
  expectVec(in.quat * Eigen::Vector3f::UnitX(), Eigen::Vector3f::UnitY(), 1e-5f);
  expectVec(in.quat * Eigen::Vector3f::UnitY(), Eigen::Vector3f::UnitZ(), 1e-5f);
  expectVec(in.quat * Eigen::Vector3f::UnitZ(), Eigen::Vector3f::UnitX(), 1e-5f);
}

// Checks the result by undoing it. The signs of the principal axes are free, so comparing the
// quaternion itself would be too strict, but any correct choice rebuilds the same tensor.
TEST_F(UrdfFixture, DiagonalisedFrameReproducesAFullTensor) {
  const URDFImportResult r = import(link(
      "a", "<inertial><origin rpy=\"0.2 0.4 -0.3\"/><inertia ixx=\"2\" ixy=\"0.3\" ixz=\"-0.2\" iyy=\"3\" "
           "iyz=\"0.1\" izz=\"4\"/></inertial>"));
  const InertialDesc& in = r.articulation.inertials.at(0);
  Eigen::Matrix3f tensor;
  // The file gives the upper triangle; the other three entries mirror it.
  tensor << 2, 0.3f, -0.2f, 0.3f, 3, 0.1f, -0.2f, 0.1f, 4;
  const Eigen::Matrix3f originRot =
      (Eigen::AngleAxisf(-0.3f, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(0.4f, Eigen::Vector3f::UnitY()) *
       Eigen::AngleAxisf(0.2f, Eigen::Vector3f::UnitX()))
          .toRotationMatrix();
  // The tensor is written in the inertial's own frame, so the origin's rotation has to be applied
  // on both sides to express it in the body frame, where quat is defined.
  const Eigen::Matrix3f inBody = originRot * tensor * originRot.transpose();
  // Moments on the diagonal, turned from the principal frame into the body frame. The product is
  // the same when two axes are flipped.
  const Eigen::Matrix3f rebuilt =
      in.quat.toRotationMatrix() * in.diag_inertia.asDiagonal() * in.quat.toRotationMatrix().transpose();
  EXPECT_TRUE(rebuilt.isApprox(inBody, 1e-5f)) << rebuilt << "\n" << inBody;
  // Confirms a proper rotation; a mirrored set of axes would have determinant -1.
  EXPECT_NEAR(in.quat.toRotationMatrix().determinant(), 1.0f, 1e-5f);
}

TEST_F(UrdfFixture, ZeroTensorGivesTinyMomentsAndIdentity) {
  const URDFImportResult r = import(link("a", "<inertial><inertia/></inertial>"));
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_EQ(in.diag_inertia, Eigen::Vector3f::Constant(1e-8f));
  EXPECT_TRUE(in.quat.coeffs().isApprox(Eigen::Vector4f(0, 0, 0, 1)));
  // The mass that a link gets when its inertial has no mass element; the warning quotes it.
  EXPECT_FLOAT_EQ(in.mass, 1.0f);
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("link 'a' has mass 1 but an all-zero inertia tensor; its principal moments are raised to "
                          "1e-08"));
}

// Moments whose two least sum to less than the largest (no rigid body has
// them) are moved the least distance that makes them a body's, onto
// m0 + m1 = m2, with one warning; the principal axes stay.
struct BalanceCase {
  std::string label;
  // Products of inertia that are left out read as 0, so these diagonal entries are the moments
  // themselves.
  std::string inertia;  // attributes of <inertia>
  // After balancing, in ascending order.
  Eigen::Vector3f moments;
  Eigen::Vector3f largestAxis;  // in the body frame
  std::string warning;
};

class UrdfInertiaBalance : public UrdfFixture, public ::testing::WithParamInterface<BalanceCase> {};

// Only the inertia changes; the mass must come through untouched.
TEST_P(UrdfInertiaBalance, MovesTheMomentsOntoTheTriangleInequality) {
  const BalanceCase& c = GetParam();
  const URDFImportResult r =
      import(link("hand", "<inertial><mass value=\"0.5\"/><inertia " + c.inertia + "/></inertial>"));
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_FLOAT_EQ(in.mass, 0.5f);
  // The tolerance follows the largest moment. An absolute one of 1e-6 would accept anything for
  // the NearZero row, whose moments are around 1e-8.
  expectVec(in.diag_inertia, c.moments, 1e-6f * c.moments.maxCoeff());
  // The small factor leaves room for float rounding, as the balanced moments sit exactly on the
  // limit.
  EXPECT_GE(in.diag_inertia[0] + in.diag_inertia[1], in.diag_inertia[2] * (1 - 1e-6f));
  // The third axis belongs to the largest moment. An axis may point either way, hence the absolute
  // values.
  expectVec((in.quat * Eigen::Vector3f::UnitZ()).cwiseAbs(), c.largestAxis, 1e-5f);
  EXPECT_THAT(r.diagnostics.warnings, ElementsAre(c.warning));
}

// The shortfall is shared equally: with d = m2 - m0 - m1, each of the two least moments rises by
// d/3 and the largest falls by d/3. For (0.1, 0.1, 0.5), d is 0.3, which gives (0.2, 0.2, 0.4),
// and 0.2 + 0.2 = 0.4. For (0.1, 0.2, 0.6), d is again 0.3 and the result is (0.2, 0.3, 0.5). The
// warning lists the moments sorted, not in the order of the attributes.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrdfInertiaBalance,
    ::testing::Values(
        BalanceCase{"LongAlongX", "ixx=\"0.5\" iyy=\"0.1\" izz=\"0.1\"", {0.2f, 0.2f, 0.4f}, Eigen::Vector3f::UnitX(),
                    "link 'hand' <inertial> <inertia> breaks the triangle inequality: principal moments (0.1, 0.1, "
                    "0.5) balanced to (0.2, 0.2, 0.4)"},
        BalanceCase{"UnequalLeastMoments", "ixx=\"0.1\" iyy=\"0.2\" izz=\"0.6\"", {0.2f, 0.3f, 0.5f},
                    Eigen::Vector3f::UnitZ(),
                    "link 'hand' <inertial> <inertia> breaks the triangle inequality: principal moments (0.1, 0.2, "
                    "0.6) balanced to (0.2, 0.3, 0.5)"},
        // An exporter's hand link: the balanced moments fall below the least
        // the importer keeps, 1e-8, and are raised to it.
        BalanceCase{"NearZero", "ixx=\"0\" iyy=\"6e-16\" izz=\"3e-8\"", {1e-8f, 1e-8f, 2e-8f},
                    Eigen::Vector3f::UnitZ(),
                    "link 'hand' <inertial> <inertia> breaks the triangle inequality: principal moments (0, 6e-16, "
                    "3e-08) balanced to (1e-08, 1e-08, 2e-08)"}),
    [](const auto& info) { return info.param.label; });

// A massless frame with no inertia is as it should be; moments that are
// impossible only by the rounding of the written values (a thin disc and a
// thin rod to four digits) still load.
TEST_F(UrdfFixture, MasslessZeroTensorAndRoundedThinShapesLoadSilently) {
  const URDFImportResult r =
      import(link("frame", "<inertial><mass value=\"0\"/><inertia ixx=\"0\" iyy=\"0\" izz=\"0\"/></inertial>") +
             link("disc", "<inertial><inertia ixx=\"0.0833\" iyy=\"0.0833\" izz=\"0.1667\"/></inertial>") +
             link("rod", "<inertial><inertia ixx=\"0.08333\" iyy=\"0.08333\" izz=\"0\"/></inertial>") +
             joint("j1", "fixed", "frame", "disc") + joint("j2", "fixed", "frame", "rod"));
  // The streamed front() is evaluated only when the check fails, which is when the list has an
  // element.
  EXPECT_TRUE(r.diagnostics.warnings.empty()) << r.diagnostics.warnings.front();
  expectVec(r.articulation.inertials.at(1).diag_inertia, {0.0833f, 0.0833f, 0.1667f}, 1e-6f);
  // The rod's zero moment, written last, is sorted to the front and raised to 1e-8. With a
  // tolerance of 1e-6 this line fixes the order of the moments rather than the exact floor.
  expectVec(r.articulation.inertials.at(2).diag_inertia, {1e-8f, 0.08333f, 0.08333f}, 1e-6f);
}

// An inertial without a tensor is kept for its mass and centre of mass, (0, 0, 1) times scale 2,
// instead of being dropped.
TEST_F(UrdfFixture, InertialWithoutTensorWarnsAndKeepsMassAndCom) {
  const URDFImportResult r =
      import(link("a", "<inertial><mass value=\"3\"/><origin xyz=\"0 0 1\" rpy=\"0 1 0\"/></inertial>") + link("b") +
                 joint("j", "fixed", "a", "b"),
             2.0f);
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_FLOAT_EQ(in.mass, 3.0f);
  expectVec(in.com, {0, 0, 2});
  EXPECT_TRUE(in.quat.coeffs().isApprox(Eigen::Vector4f(0, 0, 0, 1)));
  EXPECT_EQ(in.diag_inertia, Eigen::Vector3f::Constant(0.0001f));
  // A link with no inertial element gets no entry, so readers of the map must not assume one per
  // body.
  EXPECT_FALSE(r.articulation.inertials.contains(1));
  EXPECT_THAT(r.diagnostics.warnings, ElementsAre("link 'a' has an inertial without an inertia tensor"));
}

// The import scale changes lengths. Mass and moments are taken over as written, so the moments are
// not multiplied by the square of the scale.
TEST_F(UrdfFixture, ScaleAppliesToComButNotToMassOrMoments) {
  const URDFImportResult r = import(
      link("a", "<inertial><origin xyz=\"0 0 1\"/><mass value=\"4\"/><inertia ixx=\"1\" iyy=\"2\" izz=\"3\"/></inertial>"),
      2.0f);
  const InertialDesc& in = r.articulation.inertials.at(0);
  expectVec(in.com, {0, 0, 2});
  EXPECT_FLOAT_EQ(in.mass, 4.0f);
  expectVec(in.diag_inertia, {1, 2, 3}, 1e-5f);
}

// ---------------------------------------------------------------------------
// Visuals.

TEST_F(UrdfFixture, VisualMeshesCarryResolvedPathScaleAndColour) {
  const std::string body =
      "<material name=\"red\"><color rgba=\"1 0 0 1\"/></material>"
      "<material name=\"three\"><color rgba=\"0 1 0\"/></material>" +
      link("a",
           "<visual><origin xyz=\"1 0 0\"/><geometry><mesh filename=\"meshes/a.stl\" scale=\"1 -2 3\"/></geometry>"
           "<material name=\"red\"><color rgba=\"0 0 1 0.5\"/></material></visual>"
           "<visual><geometry><mesh filename=\"b.obj\"/></geometry><material name=\"red\"/></visual>"
           "<visual><geometry><mesh filename=\"c.obj\"/></geometry><material name=\"three\"/></visual>"
           "<visual><geometry><mesh filename=\"d.obj\"/></geometry><material name=\"unknown\"/></visual>"
           "<visual><geometry><mesh filename=\"e.obj\"/></geometry></visual>");
  // Visual meshes are not read at import, only found.
  for (const char* file : {"meshes/a.stl", "b.obj", "c.obj", "d.obj", "e.obj"}) HX::Test::writeFileBytes(dir() / file, "");
  // Scale 2 applies to the visual's offset and to its mesh scale.
  const URDFImportResult r = import(body, 2.0f);
  const auto& v = r.articulation.visual_geoms;
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].body_name, "a");
  EXPECT_EQ(v[0].body_index, 0);
  EXPECT_EQ(v[0].mesh_file, (dir() / "meshes" / "a.stl").string());
  expectVec(v[0].pos, {2, 0, 0});
  // The sign is kept, so a mirrored mesh stays mirrored: -2 times 2 is -4.
  expectVec(v[0].scale, {2, -4, 6});
  // Null tells the reader of the result to load mesh_file itself; a primitive visual has it the
  // other way round.
  EXPECT_EQ(v[0].mesh_data, nullptr);
  // The default colour, used for an unknown name and for a visual without a material alike.
  const Eigen::Vector4f grey(0.15f, 0.15f, 0.15f, 1.0f);
  EXPECT_EQ(v[0].rgba, Eigen::Vector4f(0, 0, 1, 0.5f));  // own colour beats the name
  EXPECT_EQ(v[1].rgba, Eigen::Vector4f(1, 0, 0, 1));     // named
  EXPECT_EQ(v[2].rgba, grey);                            // three numbers never enter the table
  EXPECT_EQ(v[3].rgba, grey);
  EXPECT_EQ(v[4].rgba, grey);
  EXPECT_TRUE(r.diagnostics.warnings.empty());
}

// A visual mesh that the visual bridge cannot read (not STL or OBJ, or a
// path that does not open) is left out, with one warning per file naming
// every link that loses it; the link's other visuals stay.
TEST_F(UrdfFixture, UnreadableVisualMeshesAreLeftOutWithOneWarningPerFile) {
  // The file exists, so its extension is the reason for leaving it out.
  HX::Test::writeFileBytes(dir() / "meshes" / "base.dae", "<COLLADA/>");
  // The upper-case extension is accepted as STL, and this is the one visual that stays.
  HX::Test::writeFileBytes(dir() / "meshes" / "arm.STL", "");
  // A directory with a mesh extension passes both the extension and the existence check and has to
  // be caught when it is opened.
  std::filesystem::create_directories(dir() / "meshes" / "folder.obj");
  const auto visual = [](const std::string& file) {
    return "<visual><geometry><mesh filename=\"" + file + "\"/></geometry></visual>";
  };
  // Seven visuals on three links. base.dae is used twice by base and once by hand, and still gives
  // a single warning that names each link once.
  const URDFImportResult r =
      import(link("base", visual("meshes/base.dae") + visual("meshes/arm.STL") + visual("meshes/base.dae")) +
             link("arm", visual("meshes/gone.stl") + visual("meshes/folder.obj")) +
             link("hand", visual("package://nowhere/hand.stl") + visual("meshes/base.dae")) +
             joint("j1", "fixed", "base", "arm") + joint("j2", "fixed", "arm", "hand"));
  // Stops here on a wrong count, since the next line reads element 0.
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  EXPECT_EQ(r.articulation.visual_geoms[0].mesh_file, (dir() / "meshes" / "arm.STL").string());
  const std::string meshes = (dir() / "meshes").string();
  const std::string tail = "; a link without another visual is drawn with its collision shapes";
  // An unresolved URI is reported ahead of the files that could not be loaded, although it belongs
  // to the last link; the load failures then follow in order of first use.
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("could not resolve visual mesh 'package://nowhere/hand.stl'",
                          "failed to load visual mesh '" + meshes + "/base.dae' on links 'base', 'hand': Unsupported "
                              "URDF visual mesh extension: " + meshes + "/base.dae" + tail,
                          "failed to load visual mesh '" + meshes + "/gone.stl' on link 'arm': URDF visual mesh does "
                              "not open: " + meshes + "/gone.stl: No such file or directory" + tail,
                          "failed to load visual mesh '" + meshes + "/folder.obj' on link 'arm': URDF visual mesh "
                              "does not open: " + meshes + "/folder.obj: is a directory" + tail));
}

// An unsupported shape and a visual with no geometry get the same text, once per visual and not
// merged, so the line appears twice.
TEST_F(UrdfFixture, UnshowableAndUnresolvedVisualsWarnAndAreSkipped) {
  const URDFImportResult r =
      import(link("a", "<visual><geometry><cone radius=\"1\" length=\"1\"/></geometry></visual>"
                       "<visual/>"
                       "<visual><geometry><mesh filename=\"package://nowhere/m.stl\"/></geometry></visual>"));
  EXPECT_TRUE(r.articulation.visual_geoms.empty());
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("link 'a' has a non-mesh visual, which is not yet represented by VisualGeomDesc",
                          "link 'a' has a non-mesh visual, which is not yet represented by VisualGeomDesc",
                          "could not resolve visual mesh 'package://nowhere/m.stl'"));
}

// The axis-aligned extent of a mesh's positions.
Eigen::Vector3f extent(const HX::Scene::MeshData& mesh) {
  // Starts from an inverted box so that the first position sets both corners. A mesh without
  // positions leaves the box inverted, and the difference then fails any comparison.
  Eigen::Vector3f lo = Eigen::Vector3f::Constant(FLT_MAX), hi = -lo;
  for (const glm::vec3& p : mesh.positions) {
    lo = lo.cwiseMin(Eigen::Vector3f(p.x, p.y, p.z));
    hi = hi.cwiseMax(Eigen::Vector3f(p.x, p.y, p.z));
  }
  return hi - lo;
}

// Box, cylinder, sphere and capsule visuals carry their display mesh (at the
// import scale, the cylinder's and capsule's axis on the mesh's +Z) at the
// visual's origin, in the visual's colour; a mesh visual beside them keeps
// its file.
TEST_F(UrdfFixture, PrimitiveVisualsCarryTheirDisplayMesh) {
  HX::Test::writeFileBytes(dir() / "m.stl", "");
  // Five visuals on one link: four primitives followed by a mesh file. The loop below covers the
  // first four, and the last is checked on its own.
  const URDFImportResult r = import(
      "<material name=\"red\"><color rgba=\"1 0 0 1\"/></material>" +
          link("a",
               "<visual><origin xyz=\"1 0 0\" rpy=\"0 0 1.5707963\"/><geometry><box size=\"0.4 0.2 0.1\"/>"
               "</geometry><material><color rgba=\"0 0 1 0.5\"/></material></visual>"
               "<visual><origin xyz=\"0 0 -0.5\"/><geometry><cylinder radius=\"0.1\" length=\"0.6\"/></geometry>"
               "<material name=\"red\"/></visual>"
               "<visual><geometry><sphere radius=\"0.25\"/></geometry></visual>"
               "<visual><geometry><capsule radius=\"0.1\" length=\"0.4\"/></geometry></visual>"
               "<visual><geometry><mesh filename=\"m.stl\"/></geometry></visual>"),
      2.0f);
  const std::vector<VisualGeomDesc>& v = r.articulation.visual_geoms;
  ASSERT_EQ(v.size(), 5u);
  // The sphere's tessellation touches its radius only at the poles; the
  // capsule's length runs between its caps' centres.
  const Eigen::Vector3f extents[] = {{0.8f, 0.4f, 0.2f}, {0.4f, 0.4f, 1.2f}, {1.0f, 1.0f, 1.0f}, {0.4f, 0.4f, 1.2f}};
  // Box and cylinder reach their full size exactly; the round shapes fall a little short between
  // tessellation points and get a wider margin. At scale 2 the capsule's height is (0.4 + 2 * 0.1)
  // * 2 = 1.2, the same as the cylinder's 0.6 * 2, and the sphere's width is 2 * 0.25 * 2 = 1.
  const float tolerances[] = {1e-5f, 1e-5f, 0.03f, 0.03f};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v[i].body_name, "a");
    EXPECT_EQ(v[i].body_index, 0);
    EXPECT_EQ(v[i].mesh_file, "");
    // The import scale is already in the vertices, so a scale other than 1 here would apply it
    // twice.
    EXPECT_EQ(v[i].scale, Eigen::Vector3f::Ones());
    // The lines after this dereference the pointer.
    ASSERT_NE(v[i].mesh_data, nullptr);
    expectVec(extent(*v[i].mesh_data), extents[i], tolerances[i]);
    // One tangent per vertex, as these meshes go to display without passing through a file loader.
    EXPECT_EQ(v[i].mesh_data->tangents.size(), v[i].mesh_data->positions.size());
  }
  expectVec(v[0].pos, {2, 0, 0});
  // The yaw of a quarter turn takes the box's x onto the body's y; it stays in the pose and is not
  // worked into the vertices.
  expectVec(v[0].quat * Eigen::Vector3f::UnitX(), Eigen::Vector3f::UnitY(), 1e-6f);
  expectVec(v[1].pos, {0, 0, -1});
  EXPECT_TRUE(v[2].quat.coeffs().isApprox(Eigen::Vector4f(0, 0, 0, 1)));
  EXPECT_EQ(v[0].rgba, Eigen::Vector4f(0, 0, 1, 0.5f));
  EXPECT_EQ(v[1].rgba, Eigen::Vector4f(1, 0, 0, 1));
  EXPECT_EQ(v[2].rgba, Eigen::Vector4f(0.15f, 0.15f, 0.15f, 1.0f));
  // The mesh visual names its file and carries no data, the opposite of the four before it.
  EXPECT_EQ(v[4].mesh_data, nullptr);
  EXPECT_EQ(v[4].mesh_file, (dir() / "m.stl").string());
  EXPECT_TRUE(r.diagnostics.warnings.empty());
}

// The shipped quadruped (the demo's robot) is built of primitives: every link
// is shown by its own visuals, so nothing falls back to collision shapes.
TEST(UrdfShippedRobot, QuadrupedShowsEveryLinkByItsVisuals) {
  // The test needs this variable to point at the source tree and fails when it is not set, since
  // building a string from null is undefined.
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const URDFImportResult r =
      URDFLoader::parseIntoData(std::string(source) + "/assets/robots/quadruped/halvex_quadruped.urdf", 1.0f, "DFS",
                                kZUp);
  EXPECT_TRUE(r.diagnostics.warnings.empty());
  const int bodies = r.articulation.skeleton_tree->numJoints();
  // Visuals per body, counted so that one link with many visuals cannot hide another with none.
  std::vector<int> shown(static_cast<size_t>(bodies), 0);
  for (const VisualGeomDesc& v : r.articulation.visual_geoms) {
    // Non-null data shows that the visual is a primitive and depends on no mesh file.
    ASSERT_NE(v.mesh_data, nullptr) << v.body_name;
    EXPECT_FALSE(v.mesh_data->indices.empty()) << v.body_name;
    // The at() throws on a body index outside the tree instead of writing past the tally.
    ++shown.at(static_cast<size_t>(v.body_index));
  }
  // Counts the bodies that no visual shows; there must be none.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 0), 0);
  size_t collisions = 0;
  // Summed over bodies, because one link may have several shapes.
  for (const auto& [body, shapes] : r.articulation.collision_geoms) collisions += shapes.size();
  EXPECT_EQ(r.articulation.visual_geoms.size(), collisions);  // one visual per collision shape
}

// ---------------------------------------------------------------------------
// Collisions.

TEST_F(UrdfFixture, CollisionPrimitivesAreNamedAndSized) {
  const URDFImportResult r = import(
      link("arm",
           "<collision><geometry><cylinder radius=\"0.1\" length=\"0.4\"/></geometry></collision>"
           "<collision><origin xyz=\"0 0 1\"/></collision>"  // no geometry: skipped, uses no index
           "<collision name=\"\"><geometry><box size=\"1 2 3\"/></geometry></collision>"
           "<collision><origin xyz=\"1 2 3\"/><geometry><mesh filename=\"x.stl\"/><sphere radius=\"0.5\"/></geometry>"
           "</collision>"
           "<collision name=\"cap\"><geometry><capsule radius=\"1\" length=\"1\"/></geometry></collision>"
           "<collision name=\"cone\"><geometry><cone radius=\"1\" length=\"1\"/></geometry></collision>"),
      2.0f);
  const auto& shapes = r.articulation.collision_geoms.at(0);
  // Seven collision elements in total minus the one without geometry and the cone would be five
  // with a mesh loaded on its own, but the sphere and the mesh share one element and give one
  // shape.
  ASSERT_EQ(shapes.size(), 4u);
  EXPECT_EQ(shapes[0].name, "arm_collision_0");
  EXPECT_EQ(shapes[0].type, CollisionGeomDesc::CYLINDER);
  expectVec(shapes[0].size, {0.2f, 0.4f, 0});
  // An empty name attribute is kept as an empty name; the automatic one is for elements with no
  // name attribute.
  EXPECT_EQ(shapes[1].name, "");
  EXPECT_EQ(shapes[1].type, CollisionGeomDesc::BOX);
  expectVec(shapes[1].size, {1, 2, 3});
  EXPECT_EQ(shapes[2].name, "arm_collision_2");
  EXPECT_EQ(shapes[2].type, CollisionGeomDesc::SPHERE);  // sphere wins over mesh
  expectVec(shapes[2].size, {1, 0, 0});
  expectVec(shapes[2].pos, {2, 4, 6});
  // The shape comes from the file, so it must not be marked as a replacement.
  EXPECT_FALSE(shapes[2].is_fallback);
  EXPECT_EQ(shapes[3].name, "cap");
  EXPECT_EQ(shapes[3].type, CollisionGeomDesc::CAPSULE);  // radius, then half the length between the caps' centres
  expectVec(shapes[3].size, {2, 1, 0});
  // The cone is reported, while the element without geometry is skipped in silence.
  EXPECT_THAT(r.diagnostics.warnings, ElementsAre("unsupported URDF collision geometry on link 'arm'"));
}

// A link whose only collision has an unsupported shape has no key in the map, as if it had no
// collision at all. A mesh that cannot be found behaves differently: it leaves an empty list.
TEST_F(UrdfFixture, UnsupportedCollisionOnlyGivesNoEntry) {
  const URDFImportResult r = import(link("a", "<collision><geometry><cone/></geometry></collision>"));
  EXPECT_FALSE(r.articulation.collision_geoms.contains(0));
  EXPECT_EQ(r.diagnostics.warnings.size(), 1u);
}

// The key with an empty list must stay, because it distinguishes a link that should collide but
// lost its shape from one that has none. Code that prunes empty entries would lose the fallback.
TEST_F(UrdfFixture, UnresolvableCollisionMeshLeavesAnEmptyEntry) {
  const URDFImportResult r = import(
      link("a", "<collision><geometry><mesh filename=\"package://nowhere/m.stl\"/></geometry></collision>"));
  ASSERT_TRUE(r.articulation.collision_geoms.contains(0));
  EXPECT_TRUE(r.articulation.collision_geoms.at(0).empty());
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("could not resolve collision mesh 'package://nowhere/m.stl'; fallback collision will be used"));
}

// A URDF collision mesh reads every object of its OBJ file (MJCF's meaning
// of an OBJ, its first object only, is not URDF's), without a warning.
TEST_F(UrdfFixture, CollisionMeshOfAnObjReadsEveryObject) {
  // OBJ vertex numbers run through the whole file, so the faces of the second cube are shifted by
  // the 8 vertices of the first.
  HX::Test::writeFileBytes(dir() / "cubes.obj", "o A\n" + HX::Test::cubeObjVertices(0.05f, {0, 0, 0}) +
                                                    HX::Test::cubeObjFaces(0) + "o B\n" +
                                                    HX::Test::cubeObjVertices(0.1f, {1, 0, 0}) +
                                                    HX::Test::cubeObjFaces(8));
  const URDFImportResult r =
      import(link("a", "<collision><geometry><mesh filename=\"cubes.obj\"/></geometry></collision>"));
  ASSERT_EQ(r.articulation.collision_geoms.at(0).size(), 1u);
  ASSERT_NE(r.articulation.collision_geoms.at(0)[0].mesh_data, nullptr);
  // Two cubes of 12 triangles with 3 indices each; reading the first object alone would give 36.
  EXPECT_EQ(r.articulation.collision_geoms.at(0)[0].mesh_data->indices.size(), 72u);  // both cubes' triangles
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
}

// Meshes are shared when both the file and the resulting scale agree. No scale attribute and "1 1
// 1" mean the same, so the two shapes of link a use one mesh, while link b needs vertices of its
// own.
TEST_F(UrdfFixture, CollisionMeshesAreLoadedScaledAndSharedPerFileAndScale) {
  HX::Test::writeFileBytes(dir() / "meshes" / "cube.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  // Left open after the file name so that each use can add a scale attribute or close the tag.
  const std::string mesh = "<collision><geometry><mesh filename=\"meshes/cube.stl\"";
  const URDFImportResult r = import(
      link("a", mesh + "/></geometry></collision>" + mesh + " scale=\"1 1 1\"/></geometry></collision>") +
          link("b", mesh + " scale=\"2 1 -1\"/></geometry></collision>") + joint("j", "fixed", "a", "b"),
      0.5f);
  const auto& a = r.articulation.collision_geoms.at(0);
  const auto& b = r.articulation.collision_geoms.at(1);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].type, CollisionGeomDesc::CONVEX_MESH);
  EXPECT_EQ(a[0].mesh_file, (dir() / "meshes" / "cube.stl").string());
  ASSERT_NE(a[0].mesh_data, nullptr);
  // Compares pointers, so equal but separately loaded copies would fail.
  EXPECT_EQ(a[0].mesh_data, a[1].mesh_data);
  ASSERT_NE(b[0].mesh_data, nullptr);
  EXPECT_NE(b[0].mesh_data, a[0].mesh_data);
  // Returns both corners and not just the size, since a mirrored mesh has the same size as an
  // unmirrored one. It hides the function of the same name within this test.
  const auto extent = [](const HX::Scene::MeshData& m) {
    Eigen::Vector3f lo = Eigen::Vector3f::Constant(1e9f), hi = -lo;
    for (const glm::vec3& p : m.positions) {
      lo = lo.cwiseMin(Eigen::Vector3f(p.x, p.y, p.z));
      hi = hi.cwiseMax(Eigen::Vector3f(p.x, p.y, p.z));
    }
    return std::pair{lo, hi};
  };
  const auto [loA, hiA] = extent(*a[0].mesh_data);
  expectVec(loA, {0, 0, 0});
  // The unit cube spans 0 to 1, so an import scale of 0.5 gives 0.5 on each axis.
  expectVec(hiA, {0.5f, 0.5f, 0.5f});
  const auto [loB, hiB] = extent(*b[0].mesh_data);
  // The scale (2, 1, -1) times 0.5 is (1, 0.5, -0.5), so the cube runs from 0 to 1 in x, 0 to 0.5
  // in y and -0.5 to 0 in z.
  expectVec(loB, {0, 0, -0.5f});
  expectVec(hiB, {1, 0.5f, 0});
  EXPECT_TRUE(r.diagnostics.warnings.empty());
}

// PyBullet's concave="yes" marks a collision mesh concave; the words for no
// leave it convex, any other is warned about and read as no. A primitive
// is convex whatever the attribute says.
struct ConcaveCase {
  // Also the name of the test, converted to a string by the name generator below.
  const char* name;
  std::string attribute;  // on <collision>
  std::string geometry;
  // What the shape must report, which for a primitive is false even when the attribute says yes.
  bool concave;
  std::vector<std::string> warnings;
};

class UrdfConcaveCollision : public UrdfFixture, public ::testing::WithParamInterface<ConcaveCase> {};

TEST_P(UrdfConcaveCollision, MarksTheMeshConcaveOnlyForYes) {
  // Written for each row, though the Primitive row does not use it.
  HX::Test::writeFileBytes(dir() / "cube.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  const ConcaveCase& c = GetParam();
  const URDFImportResult r =
      import(link("tray", "<collision " + c.attribute + "><geometry>" + c.geometry + "</geometry></collision>"));
  const auto& shapes = r.articulation.collision_geoms.at(0);
  // The word in the attribute must not cost the link its shape, not even an unknown one.
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].concave, c.concave);
  EXPECT_EQ(r.diagnostics.warnings, c.warnings);
}

// Names the file that the test body writes, so the two must be changed together.
const std::string kCubeMesh = "<mesh filename=\"cube.stl\"/>";

// Case does not matter, and true counts as yes. An unknown word is reported and the mesh stays
// convex; an absent attribute gives the same result without a warning. The attribute on a box is
// passed over silently.
INSTANTIATE_TEST_SUITE_P(
    Words, UrdfConcaveCollision,
    ::testing::Values(ConcaveCase{"Yes", "concave=\"yes\"", kCubeMesh, true, {}},
                      ConcaveCase{"TrueUpperCase", "concave=\"TRUE\"", kCubeMesh, true, {}},
                      ConcaveCase{"Absent", "", kCubeMesh, false, {}},
                      ConcaveCase{"No", "concave=\"no\"", kCubeMesh, false, {}},
                      ConcaveCase{"Unknown", "concave=\"maybe\"", kCubeMesh, false,
                                  {"link 'tray' <collision> has concave=\"maybe\"; expected yes or no, so its mesh "
                                   "collides as its convex hull"}},
                      ConcaveCase{"Primitive", "concave=\"yes\"", "<box size=\"1 1 1\"/>", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Names are taken verbatim (xacro output often prefixes a slash) and a mesh in
// millimetres is brought to metres by its own scale.
TEST_F(UrdfFixture, SlashPrefixedNamesAndMillimetreMeshes) {
  HX::Test::writeFileBytes(dir() / "cube.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  const std::string mm = "<mesh filename=\"cube.stl\" scale=\"0.001 0.001 0.001\"/>";
  // Both the visual and the collision of the arm use the same scaled mesh, which lets the test
  // compare how the two carry their scale.
  const URDFImportResult r =
      import(link("/base") + link("/arm", "<visual><geometry>" + mm + "</geometry></visual><collision><geometry>" + mm +
                                              "</geometry></collision>") +
             joint("/shoulder", "revolute", "/base", "/arm", kLimit));
  const auto& tree = *r.articulation.skeleton_tree;
  EXPECT_EQ(tree.index("/arm"), 1);
  EXPECT_EQ(r.articulation.joints.at(1)[0].name, "/shoulder");
  // A visual keeps the scale as a separate factor, since its file is not read at import.
  expectVec(r.articulation.visual_geoms.at(0).scale, Eigen::Vector3f::Constant(0.001f));
  // For the collision mesh the scale is already in the vertices: the unit cube's largest
  // coordinate, 1, becomes 0.001. Starting from 0 is enough because no coordinate of this cube is
  // negative.
  float largest = 0.0f;
  for (const glm::vec3& p : r.articulation.collision_geoms.at(1).at(0).mesh_data->positions) {
    largest = std::max({largest, p.x, p.y, p.z});
  }
  EXPECT_FLOAT_EQ(largest, 0.001f);
}

// A collision mesh that is never read (a path that does not open, a format
// the importer does not read) costs only its shape: the link keeps its
// others, and a link left with none gets the empty entry that asks the
// physics for its fallback box.
TEST_F(UrdfFixture, CollisionMeshThatDoesNotOpenCostsOnlyItsShape) {
  HX::Test::writeFileBytes(dir() / "part.dae", "<COLLADA/>");
  // Link a loses two of its three shapes and keeps the sphere; link b loses its only one. Both
  // meshes fail, one because it is absent and one because of its format.
  const URDFImportResult r = import(
      link("a", "<collision><geometry><mesh filename=\"missing.stl\"/></geometry></collision>"
                "<collision><geometry><sphere radius=\"1\"/></geometry></collision>"
                "<collision><geometry><mesh filename=\"part.dae\"/></geometry></collision>") +
      link("b", "<collision><geometry><mesh filename=\"missing.stl\"/></geometry></collision>") +
      joint("j", "fixed", "a", "b"));
  const std::string missing = (dir() / "missing.stl").string();
  const std::string dae = (dir() / "part.dae").string();
  const std::vector<CollisionGeomDesc>& a = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].type, CollisionGeomDesc::SPHERE);
  // The at() also proves that the key exists, which an empty list alone stands for.
  EXPECT_TRUE(r.articulation.collision_geoms.at(1).empty());
  const std::string notOpen = "URDF collision mesh does not open: " + missing + ": No such file or directory";
  // Unlike visual meshes, a collision mesh is reported once for each link that uses it, so
  // missing.stl appears for a and again for b, in body order.
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("failed to load collision mesh '" + missing + "' on link 'a': " + notOpen +
                              "; fallback collision will be used",
                          "failed to load collision mesh '" + dae +
                              "' on link 'a': Unsupported URDF collision mesh extension: " + dae +
                              "; fallback collision will be used",
                          "failed to load collision mesh '" + missing + "' on link 'b': " + notOpen +
                              "; fallback collision will be used"));
}

// A collision mesh file that opens but is no mesh refuses the robot, naming
// the link and the file: what it says is not what it holds.
TEST_F(UrdfFixture, DamagedCollisionMeshIsRefusedNamingLinkAndFile) {
  // The three ways to hold no mesh: an OBJ with an unreadable number, a file of no bytes, and a
  // binary STL that is complete but empty, as 84 zero bytes are its 80-byte header and a triangle
  // count of 0.
  const struct {
    const char* file;
    std::string bytes;
    std::string reason;  // {path} is the mesh's path
  } cases[] = {
      {"bad.obj", "v 0 0 0\nv 1 zero 0\nv 0 1 0\nf 1 2 3\n", "Unreadable OBJ number in '{path}' at line 2: 'zero'"},
      {"empty.stl", "", "URDF collision mesh has no triangles: {path}"},
      {"none.stl", std::string(84, '\0'), "URDF collision mesh has no triangles: {path}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The file is opened successfully, so the failure lies in its content; a file that does not
    // open would give a warning and a fallback instead.
    const std::string path = HX::Test::writeFileBytes(dir() / c.file, c.bytes).string();
    std::string reason = c.reason;
    reason.replace(reason.find("{path}"), 6, path);
    // The import is wrapped in a lambda because the matcher has to make the call itself to catch
    // the exception.
    EXPECT_THAT([&] {
      import(link("gripper", std::string("<collision><geometry><mesh filename=\"") + c.file +
                                 "\"/></geometry></collision>"));
    },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StartsWith(
                    refusalOf((dir() / "robot.urdf").string(), "URDF link 'gripper' <collision> <mesh>: " + reason))));
    // Taken in each round, so that it does not count against the fixture's check that nothing is
    // printed.
    takeStderr();  // the STL reader's own line
  }
}

// The product 1e30 * 1e10 = 1e40 is beyond the float range although both factors fit. The file
// m.stl is not written, and the error is still about the scale, so the scale is checked before the
// mesh is opened; otherwise this would be a warning and a fallback.
TEST_F(UrdfFixture, CollisionMeshScaleIsCheckedWithTheImportScaleApplied) {
  EXPECT_THAT(
      [&] {
        import(link("a", "<collision><geometry><mesh filename=\"m.stl\" scale=\"1e30 1 1\"/></geometry></collision>"),
               1e10f);
      },
      ::testing::ThrowsMessage<std::runtime_error>(refusalOf(
          (dir() / "robot.urdf").string(), "URDF mesh has an invalid scale: " + (dir() / "m.stl").string() +
                                               ": '1e30 1 1' (times the import scale 1e+10 it leaves the float "
                                               "range)")));
}

// Here the scale itself fits a float, but the vertex at x = 10 becomes 1e39. This can be found
// only after the mesh has been read, so it is a second check with its own wording.
TEST_F(UrdfFixture, CollisionMeshScaleThatTakesVerticesBeyondTheFloatRangeIsInvalid) {
  // A single triangle is enough; its vertex at x = 10 is the one that overflows.
  HX::Test::writeFileBytes(dir() / "far.stl",
                           HX::Test::binaryStl({{{0, 0, 1}, {glm::vec3{0, 0, 0}, {10, 0, 0}, {0, 1, 0}}}}));
  EXPECT_THAT(
      [&] {
        import(link("a", "<collision><geometry><mesh filename=\"far.stl\" scale=\"1e38 1 1\"/></geometry></collision>"));
      },
      ::testing::ThrowsMessage<std::runtime_error>(refusalOf(
          (dir() / "robot.urdf").string(), "URDF mesh has an invalid scale: " + (dir() / "far.stl").string() +
                                               ": '1e38 1 1' (times the import scale 1 it takes the mesh's "
                                               "vertices beyond the float range)")));
}

// A collision mesh takes no material: the OBJ's MTL is not read, so a bad
// one (here a negative exponent, as a common modelling tool writes) costs
// nothing, and a missing one says nothing. The OBJ reader's other warnings
// join the diagnostics, once per file.
TEST_F(UrdfFixture, CollisionObjKeepsItsGeometryWhateverItsMtl) {
  HX::Test::writeFileBytes(dir() / "arm.mtl", "newmtl steel\nKd 0.6 0.6 0.6\nNs -1.960784\n");
  const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\n";
  HX::Test::writeFileBytes(dir() / "arm.obj", "mtllib arm.mtl\n" + quad + "usemtl steel\nf 1 2 3\nf 1 3 4\n");
  HX::Test::writeFileBytes(dir() / "lost.obj", "mtllib lost.mtl\n" + quad + "usemtl x\nf 1 2 3\nf 1 3 4\n");
  // An empty group name is a warning of the OBJ reader's own.
  HX::Test::writeFileBytes(dir() / "grouped.obj", quad + "g \nf 1 2 3\nf 1 3 4\n");
  // Set up before the import so that anything a reader writes to standard output is caught; the
  // fixture's own check covers standard error.
  HX::Test::StreamCapture out(std::cout);
  // grouped.obj is used at two scales, which gives two shapes with separate meshes but must give a
  // single warning.
  const URDFImportResult r = import(
      link("a",
           "<collision><geometry><mesh filename=\"arm.obj\"/></geometry></collision>"
           "<collision><geometry><mesh filename=\"lost.obj\"/></geometry></collision>"
           "<collision><geometry><mesh filename=\"grouped.obj\"/></geometry></collision>"
           "<collision><geometry><mesh filename=\"grouped.obj\" scale=\"2 2 2\"/></geometry></collision>"));
  EXPECT_EQ(out.text(), "");
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 4u);
  for (const CollisionGeomDesc& shape : shapes) {
    EXPECT_EQ(shape.type, CollisionGeomDesc::CONVEX_MESH);
    // The geometry was read, so none of the shapes may be a replacement, whatever the material
    // file holds.
    EXPECT_FALSE(shape.is_fallback);
    ASSERT_NE(shape.mesh_data, nullptr);
    EXPECT_EQ(shape.mesh_data->indices.size(), 6u);
  }
  // Only grouped.obj is mentioned; the bad and the absent material files add nothing.
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("OBJ file '" + (dir() / "grouped.obj").string() + "': Empty group name. line: 5"));
}

// ---------------------------------------------------------------------------
// Warning block.

TEST_F(UrdfFixture, ParsePrintsOneBlockAndParseIntoDataNothing) {
  const std::string path = write(link("a", "<visual/><inertial/>"));
  const URDFImportResult quiet = URDFLoader::parseIntoData(path, 1.0f, "DFS", kZUp);
  EXPECT_EQ(quiet.diagnostics.warnings.size(), 2u);
  // Reading the captured text also empties it, so the later comparison sees what parse alone has
  // printed.
  EXPECT_EQ(takeStderr(), "");

  const URDFImportResult loud = URDFLoader::parse(path, 1.0f, "DFS", kZUp);
  EXPECT_EQ(loud.diagnostics.warnings, quiet.diagnostics.warnings);
  // The header counts the warnings and the lines keep their order in the diagnostics. The inertial
  // is reported before the visual although the visual comes first in the XML, so the order follows
  // the importer's steps and not the file.
  EXPECT_EQ(takeStderr(), "URDFLoader " + path +
                              " warnings (2):\n"
                              "  warning: link 'a' has an inertial without an inertia tensor\n"
                              "  warning: link 'a' has a non-mesh visual, which is not yet represented by "
                              "VisualGeomDesc\n");

  const ArticulationDesc desc = URDFLoader::load(path, 1.0f, "DFS", kZUp);
  EXPECT_EQ(desc.skeleton_tree->numJoints(), 1);
  // The returned description has no diagnostics, so the printed block is the one place where a
  // caller of load sees the warnings.
  EXPECT_THAT(takeStderr(), HasSubstr("warnings (2):"));
}

// The label is the path exactly as the caller gave it; a bare file name is
// taken against the working directory, and has an empty asset_dir.
TEST_F(UrdfFixture, BareFileNameIsUsedAsGivenInTheBlock) {
  HX::Test::writeFileBytes(dir() / "m.stl", "");
  // Written with its full path, before the working directory changes.
  write(link("a", "<visual><geometry><mesh filename=\"m.stl\"/></geometry></visual>"
                  "<visual/><collision><geometry><cone/></geometry></collision>"));
  // Restores the directory on leaving the scope, also when the import throws. The working
  // directory belongs to the whole process, so a leftover change would reach later tests and the
  // removal of the temporary directory.
  struct ScopedCwd {
    // Initialised before the constructor body runs, so it holds the directory from before the
    // change.
    std::filesystem::path before = std::filesystem::current_path();
    explicit ScopedCwd(const std::filesystem::path& d) { std::filesystem::current_path(d); }
    ~ScopedCwd() { std::filesystem::current_path(before); }
  };
  // Declared outside the inner scope, so the checks run after the old working directory is back.
  URDFImportResult r;
  {
    const ScopedCwd cwd(dir());
    r = URDFLoader::parse("robot.urdf", 1.0f, "DFS", kZUp);
  }
  EXPECT_EQ(takeStderr(),
            "URDFLoader robot.urdf warnings (2):\n"
            "  warning: link 'a' has a non-mesh visual, which is not yet represented by VisualGeomDesc\n"
            "  warning: unsupported URDF collision geometry on link 'a'\n");
  // The parent of a bare file name is an empty path; it is not replaced by the working directory.
  EXPECT_EQ(r.articulation.asset_dir, "");
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  // The mesh path is complete even though the URDF path was not, so it still opens after the
  // working directory has changed back.
  EXPECT_EQ(r.articulation.visual_geoms[0].mesh_file, (dir() / "m.stl").string());
}

// With no warnings the header line is left out too, so the output is empty rather than a block
// that counts 0.
TEST_F(UrdfFixture, CleanFilePrintsNothing) {
  URDFLoader::parse(write(link("a")), 1.0f, "BFS", kZUp);
  EXPECT_EQ(takeStderr(), "");
}

}  // namespace
}  // namespace HX::Asset
