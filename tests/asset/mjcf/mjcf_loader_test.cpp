/*
 * Drives the MJCF importer with small XML documents written to a temporary folder and compares the
 * returned articulation, its warnings and its refusals with values worked out beforehand. A test
 * builds its document, usually through mjcf, imports it through parseIntoData, which hands
 * warnings back as data, or through parse, which prints them, and then reads the skeleton tree,
 * joints, inertials, shapes, visuals and sites by body index. Most suites are tables: a case
 * struct, a fixture that adds the parameter to MjcfFixture, one test body and a list of labelled
 * cases. Messages are mostly compared whole, so the line numbers in them depend on how mjcf lays
 * out the document. Several tests import two equivalent documents and compare the results instead
 * of spelling out numbers.
 */
#include "asset/mjcf/mjcf_loader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "animation/skeleton_fk.h"
#include "animation/skeleton_state.h"
#include "animation/skeleton_tree.h"
#include "asset/mesh_inertia.h"
#include "import_test_files.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using HX::Utils::CoordinateSystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The target in which the import leaves the file's axes as they are: MjcfConversion expects the
// identity rotation for it. Tests that are not about conversion use it so that their expected
// vectors can be read straight from the XML.
constexpr CoordinateSystem kZUp = CoordinateSystem::Z_UP_X_FORWARD;

// An MJCF document: `head` before the worldbody (compiler, defaults, assets),
// `bodies` inside it, `tail` after it.
std::string mjcf(const std::string& bodies, const std::string& head = "", const std::string& tail = "") {
  return "<mujoco model=\"m\">\n" + head + "\n<worldbody>\n" + bodies + "\n</worldbody>\n" + tail + "\n</mujoco>\n";
}

// Writes fixture MJCF files and imports them, failing on any standard-error
// output the test does not take.
class MjcfFixture : public HX::Test::NoUnexpectedWarnings {
 protected:
  // Returns the full path because messages quote it. The name may hold folders, as in
  // "robots/arm.xml". Calls that leave the name out share robot.xml, so a test that needs two
  // models on disk at once must name them apart, as with "scene.xml" and "flat.xml".
  std::string write(const std::string& document, const std::string& name = "robot.xml") {
    const fs::path p = dir_.path() / name;
    HX::Test::writeFileBytes(p, document);
    return p.string();
  }
  // Writes robot.xml and imports it with the defaults that leave units and axes alone. The result
  // is plain data, so a test may call this again for another document and still compare both
  // results.
  MJCFImportResult import(const std::string& document, float scale = 1.0f, const std::string& order = "DFS",
                          CoordinateSystem target = kZUp) {
    return MJCFLoader::parseIntoData(write(document), scale, order, target);
  }
  // The reason `document` is refused for, after "Failed to load MJCF file:
  // <path>: "; "" (and a failure) when it is read.
  std::string refusalOf(const std::string& document) {
    // Goes through parse rather than parseIntoData, so a warning printed before the refusal would
    // reach standard error and fail the test. Only std::runtime_error is caught here: a
    // std::invalid_argument derives from std::logic_error, passes through and fails the test,
    // which keeps the two kinds of refusal apart.
    const std::string path = write(document);
    try {
      MJCFLoader::parse(path, 1.0f, "DFS", kZUp);
    } catch (const std::runtime_error& e) {
      // The prefix is checked and cut off here so that the tables hold only the part that differs
      // between cases. The path changes from run to run, so it cannot be written into a table.
      const std::string prefix = "Failed to load MJCF file: " + path + ": ";
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with(prefix)) << what;
      // The prefix check above does not stop the function, so `what` may be shorter than the
      // prefix. The minimum keeps substr within the string, which would otherwise throw
      // std::out_of_range and hide the real mismatch.
      return what.substr(std::min(prefix.size(), what.size()));
    }
    ADD_FAILURE() << "no exception";
    return "";
  }
  // A binary STL cube [0, 1]^3 at `name` below the fixture directory.
  void writeCube(const std::string& name) {
    // The cube's volume of 1 m³ weighs 1000 kg at the default density of 1000, and its principal
    // moments are 1000/6 = 166.667 kg·m². Many masses expected below are this number times a scale
    // or a density factor.
    HX::Test::writeFileBytes(dir_.path() / name, HX::Test::binaryStl(HX::Test::cubeTriangles()));
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  // GoogleTest builds a new fixture object for each test, table cases included, so each has its
  // own folder member and does not depend on files another one wrote.
  HX::Test::TempDir dir_;
};

// The tolerance is an absolute distance between the two vectors, not one per component and not
// relative. Moments of inertia span many magnitudes, so their callers pass a tolerance scaled by
// the expected norm. The comparison is strict, so a tolerance scaled by a zero vector could not
// pass, and a NaN in either vector fails.
void expectVec(const Eigen::Vector3f& actual, const Eigen::Vector3f& expected, float tol = 1e-5f) {
  EXPECT_LT((actual - expected).norm(), tol) << "actual " << actual.transpose() << " expected "
                                             << expected.transpose();
}

// A quaternion and its negative are the same rotation, hence the absolute value. For unit
// quaternions the dot product is the cosine of half the angle between them, so the default
// tolerance of 1e-5 lets about 0.009 rad, or half a degree, pass. Use expectVec on a turned axis
// where a finer check is needed.
void expectRotation(const Eigen::Quaternionf& actual, const Eigen::Quaternionf& expected, float tol = 1e-5f) {
  EXPECT_GT(std::abs(actual.dot(expected)), 1.0f - tol)
      << "actual " << actual.coeffs().transpose() << " expected " << expected.coeffs().transpose();
}

// A body without joints has no entry in the map, so find is used and a static empty vector is
// returned for it. The reference points into `r` otherwise, so the result must outlive it: do not
// pass a temporary import.
const std::vector<JointDesc>& jointsOf(const MJCFImportResult& r, int body) {
  static const std::vector<JointDesc> none;
  const auto it = r.articulation.joints.find(body);
  return it == r.articulation.joints.end() ? none : it->second;
}

// ---------------------------------------------------------------------------
// Refusals.

struct RefusalCase {
  std::string label;
  std::string document;  // "MISSING": no file at the path
  float scale = 1.0f;
  std::string order = "DFS";
  // An int rather than the enum so that a case can pass a number no coordinate system has, as the
  // case with 7 does. The test casts it just before the call.
  int target = 2;
  // True where the caller's argument is at fault and std::invalid_argument is expected, as for the
  // scales and the target. The lower-case order is an exception to that pattern: it is expected as
  // a std::runtime_error.
  bool invalidArgument = false;
  std::string message;  // exact; "{path}" stands for the fixture path
};

// MjcfFixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second test base. The other table suites are built the same way.
class MjcfRefusal : public MjcfFixture, public ::testing::WithParamInterface<RefusalCase> {};

// Also proves silence: the base fixture fails the test if parse printed a warning before it threw.
// The two handlers are independent because neither exception type derives from the other, and each
// checks the flag, so the right text in the wrong type still fails.
TEST_P(MjcfRefusal, ThrowsWithTheExactMessageAndPrintsNothing) {
  const RefusalCase& c = GetParam();
  // "MISSING" is a marker, not a document. For it nothing is written, and the path points at a
  // file that does not exist in the fresh folder.
  const std::string path = c.document == "MISSING" ? (dir() / "absent.xml").string() : write(c.document);
  std::string expected = c.message;
  // Replaces the first "{path}" only, since a message quotes the model once. The 6 is the length
  // of that placeholder.
  if (const size_t at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
  try {
    MJCFLoader::parse(path, c.scale, c.order, static_cast<CoordinateSystem>(c.target));
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(c.invalidArgument) << e.what();
    EXPECT_EQ(e.what(), expected);
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(c.invalidArgument) << e.what();
    EXPECT_EQ(e.what(), expected);
  }
}

const std::string kOneBody = mjcf("<body name=\"a\"/>");
// A body that warns, so that a late refusal would have had something to print.
const std::string kWarningBody = mjcf("<body name=\"a\"><joint limited=\"true\"/></body>");

INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfRefusal,
    ::testing::Values(
        RefusalCase{"MissingFile", "MISSING", 1, "DFS", 2, false,
                    "Failed to load MJCF file: {path}: No such file or directory"},
        RefusalCase{"NotXml", "<mujoco><worldbody>", 1, "DFS", 2, false,
                    "Failed to load MJCF file: {path}: XML error: Error=XML_ERROR_MISMATCHED_ELEMENT ErrorID=14 (0xe) "
                    "Line number=1: XMLElement name=worldbody"},
        RefusalCase{"NoWorldbody", "<mujoco/>", 1, "DFS", 2, false,
                    "Failed to load MJCF file: {path}: missing <worldbody> element"},
        RefusalCase{"NoRootBody", mjcf("<geom type=\"plane\"/>"), 1, "DFS", 2, false,
                    "Failed to load MJCF file: {path}: missing root <body> element: the <worldbody> (line 3) holds "
                    "no <body>"},
        // Bodies that only composition elements hold or bring in; a frame
        // without one is no holder.
        RefusalCase{"BodiesOnlyInsideCompositionElements",
                    mjcf("<frame name=\"f\"><body name=\"a\"/></frame>\n<frame name=\"empty\"/>\n"
                         "<replicate count=\"2\"><frame><body/></frame></replicate>\n"
                         "<attach model=\"arm\" body=\"hand\" prefix=\"a_\"/>"),
                    1, "DFS", 2, false,
                    "Failed to load MJCF file: {path}: missing root <body> element: the <worldbody>'s bodies are all "
                    "inside <frame> (line 4), <replicate> (line 6), <attach> (line 7), which the importer does not "
                    "expand"},
        RefusalCase{"LowerCaseOrder", kOneBody, 1, "bfs", 2, false, "MJCF: order must be 'BFS' or 'DFS'"},
        RefusalCase{"ZeroScale", kOneBody, 0.0f, "DFS", 2, true, "MJCF scale must be finite and positive"},
        RefusalCase{"NegativeScale", kOneBody, -1.0f, "DFS", 2, true, "MJCF scale must be finite and positive"},
        RefusalCase{"NaNScale", kOneBody, std::numeric_limits<float>::quiet_NaN(), "DFS", 2, true,
                    "MJCF scale must be finite and positive"},
        RefusalCase{"InfiniteScale", kOneBody, std::numeric_limits<float>::infinity(), "DFS", 2, true,
                    "MJCF scale must be finite and positive"},
        RefusalCase{"UnknownTargetAfterTheBodies", kWarningBody, 1, "DFS", 7, true, "unknown coordinate system"}),
    [](const auto& info) { return info.param.label; });

// A folder named like a model can often be opened as a file, so the importer is expected to tell
// it apart and say so instead of reporting an XML error.
TEST_F(MjcfFixture, ADirectoryIsNotAFile) {
  const fs::path sub = dir() / "model.xml";
  fs::create_directories(sub);
  // The inner handler checks the text and the outer macro checks the type. Both are needed because
  // EXPECT_THROW gives no access to the message.
  EXPECT_THROW(
      {
        try {
          MJCFLoader::parseIntoData(sub.string(), 1.0f, "DFS", kZUp);
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()),
                    "Failed to load MJCF file: " + sub.string() + ": is a directory");
          // Without the rethrow the macro would see a statement that throws nothing and would
          // fail.
          throw;
        }
      },
      std::runtime_error);
}

// Numbers are read strictly: a present attribute that is not the finite
// numbers it takes is refused, naming the element, the attribute and the
// text. Bodies are on line 4 of the fixture, the head on line 2.
struct NumberRefusalCase {
  std::string label;
  std::string bodies;
  std::string head;
  std::string reason;  // after "Failed to load MJCF file: <path>: "
};

class MjcfNumberRefusal : public MjcfFixture, public ::testing::WithParamInterface<NumberRefusalCase> {};

// Has no expectations about the import itself, because a refused file yields nothing. refusalOf
// supplies a failure of its own when the file is read after all.
TEST_P(MjcfNumberRefusal, NamesTheElementAttributeAndText) {
  const NumberRefusalCase& c = GetParam();
  EXPECT_EQ(refusalOf(mjcf(c.bodies, c.head)), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfNumberRefusal,
    ::testing::Values(
        NumberRefusalCase{"NaNPos", R"(<body name="b"><geom name="g" pos="nan 0 1"/></body>)", "",
                          "geom 'g' (body 'b', line 4) has an invalid 'pos': 'nan 0 1' (expected 3 finite numbers)"},
        NumberRefusalCase{"PosBeyondTheFloatRange", R"(<body name="b"><geom pos="1e308 0 1"/></body>)", "",
                          "geom (body 'b', line 4) has an invalid 'pos': '1e308 0 1' (expected 3 finite numbers)"},
        NumberRefusalCase{"TooManyNumbers", R"(<body name="b"><geom pos="1 2 3 4"/></body>)", "",
                          "geom (body 'b', line 4) has an invalid 'pos': '1 2 3 4' (expected 3 finite numbers)"},
        NumberRefusalCase{"CommaSeparated", R"(<body name="b"><site name="s" size="0.1,0.2"/></body>)", "",
                          "site 's' (body 'b', line 4) has an invalid 'size': '0.1,0.2' (expected 1 to 3 finite "
                          "numbers)"},
        NumberRefusalCase{"NaNSize", R"(<body name="b"><geom size="nan"/></body>)", "",
                          "geom (body 'b', line 4) has an invalid 'size': 'nan' (expected 1 to 3 finite numbers)"},
        NumberRefusalCase{"BodyPos", R"(<body name="b" pos="1 2"/>)", "",
                          "body 'b' (line 4) has an invalid 'pos': '1 2' (expected 3 finite numbers)"},
        NumberRefusalCase{"BodyQuat", R"(<body name="b" quat="1 0 0 inf"/>)", "",
                          "body 'b' (line 4) has an invalid 'quat': '1 0 0 inf' (expected 4 finite numbers)"},
        NumberRefusalCase{"NaNMass", R"(<body name="b"><inertial pos="0 0 0" mass="nan"/></body>)", "",
                          "inertial (body 'b', line 4) has an invalid 'mass': 'nan' (expected a finite number)"},
        NumberRefusalCase{"NegativeMass", R"(<body name="b"><inertial pos="0 0 0" mass="-1"/></body>)", "",
                          "inertial (body 'b', line 4) has an invalid 'mass': '-1' (expected a finite number >= 0)"},
        NumberRefusalCase{"NegativeDiagInertia",
                          R"(<body name="b"><inertial pos="0 0 0" mass="1" diaginertia="-1 -1 -1"/></body>)", "",
                          "inertial (body 'b', line 4) has an invalid 'diaginertia': '-1 -1 -1' (expected finite "
                          "numbers >= 0)"},
        NumberRefusalCase{"NegativeGeomMass", R"(<body name="b"><geom size="0.1" mass="-1"/></body>)", "",
                          "geom (body 'b', line 4) has an invalid 'mass': '-1' (expected a finite number >= 0)"},
        NumberRefusalCase{"RangeLowerAboveUpper", R"(<body name="b"><joint name="j" range="1 -1"/></body>)", "",
                          "joint 'j' (body 'b', line 4) has an invalid 'range': '1 -1' (expected lower <= upper)"},
        NumberRefusalCase{"RangeOfTheClass", R"(<body name="b"><joint name="j" class="c"/></body>)",
                          R"(<default><default class="c"><joint range="2 1"/></default></default>)",
                          "joint (default class 'c', line 2) has an invalid 'range': '2 1' (expected lower <= upper)"},
        // What MuJoCo refuses of joints: an axis it calls too small, more
        // than six degrees of freedom in one body (a free joint beside
        // another), a ball followed by a rotation, a free joint below the
        // top-level body; and an anchor whose distance squared is beyond
        // single precision.
        NumberRefusalCase{"AxisTooShort", R"(<body name="b"><joint name="h" axis="1e-30 0 0"/></body>)", "",
                          "joint 'h' (body 'b', line 4) has an invalid 'axis': '1e-30 0 0' (expected a direction "
                          "longer than 1e-07, as MuJoCo takes a hinge's or a slide's axis)"},
        NumberRefusalCase{"ZeroAxisOfTheClass", R"(<body name="b"><joint name="s" type="slide" class="c"/></body>)",
                          R"(<default><default class="c"><joint axis="0 0 0"/></default></default>)",
                          "joint (default class 'c', line 2) has an invalid 'axis': '0 0 0' (expected a direction "
                          "longer than 1e-07, as MuJoCo takes a hinge's or a slide's axis)"},
        NumberRefusalCase{"FreeJointBesideAHinge", R"(<body name="b"><freejoint/><joint name="h"/></body>)", "",
                          "body 'b' (line 4) has 7 degrees of freedom in its joints (an unnamed free joint, hinge "
                          "'h'); MuJoCo takes at most 6 in one body, a free joint taking all six"},
        NumberRefusalCase{"BallFollowedByAHinge",
                          R"(<body name="b"><joint name="s" type="ball"/><joint name="x" type="slide"/>)"
                          R"(<joint name="h"/></body>)", "",
                          "joint 'h' (body 'b', line 4) follows the ball 's' on one body; MuJoCo refuses a ball "
                          "followed by a hinge or another ball in one body"},
        NumberRefusalCase{"FreeJointInsideABody",
                          R"(<body name="b"><geom size="0.1"/><body name="c"><freejoint name="f"/></body></body>)", "",
                          "freejoint 'f' (body 'c', line 4) is a free joint of a body inside another body; MuJoCo "
                          "takes a free joint only on a body of the worldbody"},
        NumberRefusalCase{"AnchorBeyondSinglePrecision", R"(<body name="b"><joint name="h" pos="3e38 0 0"/></body>)",
                          "",
                          "joint 'h' (body 'b', line 4) has an invalid 'pos': '3e38 0 0' (expected a hinge's or "
                          "ball's anchor whose squared distance from the body's origin is within single precision "
                          "(at most 3.40282e+38))"},
        NumberRefusalCase{"LimitedKeyword", R"(<body name="b"><joint name="j" limited="yes"/></body>)", "",
                          "joint 'j' (body 'b', line 4) has an invalid 'limited': 'yes' (expected one of false, "
                          "true, auto)"},
        NumberRefusalCase{"UnknownMesh", R"(<body name="b"><geom name="g" mesh="arm"/></body>)",
                          "", "geom 'g' (body 'b', line 4) names the mesh 'arm', which the file does not define "
                          "(unknown mesh)"},
        NumberRefusalCase{"UnknownMeshOfAVisual", R"(<body name="b"><geom type="mesh" mesh="arm" contype="0" )"
                          R"(conaffinity="0"/></body>)", "",
                          "geom (body 'b', line 4) names the mesh 'arm', which the file does not define (unknown "
                          "mesh)"},
        NumberRefusalCase{"UnknownMeshOfTheClass", R"(<body name="b"><geom class="c" type="box"/></body>)",
                          R"(<asset><mesh name="hand" file="hand.stl"/></asset><default><default class="c">)"
                          R"(<geom mesh="arm"/></default></default>)",
                          "geom (body 'b', line 4) names the mesh 'arm', which the file does not define (unknown "
                          "mesh)"},
        // Defined meshes that no geom can use: named as such, not as
        // unknown; unused, they refuse nothing.
        NumberRefusalCase{"MeshWithoutData", R"(<body name="b"><geom type="mesh" mesh="m"/></body>)",
                          R"(<asset><mesh name="m"/><mesh name="unused"/></asset>)",
                          "geom (body 'b', line 4) names the mesh 'm', which gives neither a file nor vertex data"},
        NumberRefusalCase{"BuiltinMesh", R"(<body name="b"><geom type="mesh" mesh="ball"/></body>)",
                          R"(<asset><mesh name="ball" builtin="sphere" params="2"/></asset>)",
                          "geom (body 'b', line 4) names the mesh 'ball', which is MuJoCo's builtin 'sphere' mesh, "
                          "one the importer does not generate"},
        NumberRefusalCase{"MeshInertiaWord", R"(<body name="b"/>)",
                          R"(<asset><mesh name="m" file="m.stl" inertia="solid"/></asset>)",
                          "mesh 'm' (line 2) has an invalid 'inertia': 'solid' (expected one of legacy, exact, convex, "
                          "shell)"},
        NumberRefusalCase{"NonIntegerContype", R"(<body name="b"><geom contype="1.5"/></body>)", "",
                          "geom (body 'b', line 4) has an invalid 'contype': '1.5' (expected an integer)"},
        NumberRefusalCase{"ClassFriction", R"(<body name="b"><geom class="c"/></body>)",
                          R"(<default><default class="c"><geom friction="0.5 abc"/></default></default>)",
                          "geom (default class 'c', line 2) has an invalid 'friction': '0.5 abc' (expected 1 to 3 "
                          "finite numbers)"},
        NumberRefusalCase{"MeshScale", R"(<body name="b"/>)",
                          R"(<asset><mesh name="m" file="m.stl" scale="1 1"/></asset>)",
                          "mesh 'm' (line 2) has an invalid 'scale': '1 1' (expected 3 finite numbers)"}),
    [](const auto& info) { return info.param.label; });

// Signs, surrounding white space and exponents read; a blank attribute is
// absent, so that its class shows through.
TEST_F(MjcfFixture, WellFormedNumbersAndBlankAttributesRead) {
  // The root's pos mixes a leading plus, an exponent and extra spaces. The geom's pos holds one
  // space only, and the class's pos is expected in its place, so blank must not be read as zeros
  // or refused.
  const MJCFImportResult r = import(
      mjcf(R"(<body name="b" pos=" +1 -2e-1  3 "><geom class="c" pos=" "/><joint range="-1E1 +10"/></body>)",
           R"(<default><default class="c"><geom pos="0 0 1" size="0.1"/></default></default>)"));
  expectVec(r.articulation.skeleton_tree->localTranslations[0], {1, -0.2f, 3});
  expectVec(r.articulation.collision_geoms.at(0).at(0).pos, {0, 0, 1});
  // The compiler gives no angle unit, so the range is in degrees: -1E1 is -10 degrees, about
  // -0.1745 rad.
  EXPECT_FLOAT_EQ(jointsOf(r, 0).at(0).lo_limit, -10.0f * 0.017453292f);
}

// ---------------------------------------------------------------------------
// Includes.

// A scene including a robot that includes its classes, one at the top of
// the robot and one inside a body: the import equals that of the same model
// written as one file.
TEST_F(MjcfFixture, IncludesImportAsTheFlattenedFile) {
  writeCube("assets/cube.stl");
  // The class carries values for both a geom and a joint, so the arm shows for each kind of
  // element whether the included class was reached.
  const std::string classes = R"(<default class="limb"><geom type="capsule" size="0.05 0.2" rgba="1 0 0 1"/>
      <joint damping="2" range="-45 45"/></default>)";
  const std::string armGeoms = R"(<geom class="limb" pos="0 0 -0.2"/><site name="tip" pos="0 0 -0.4"/>)";
  const std::string robotHead = R"(<compiler meshdir="assets"/><asset><mesh name="cube" file="cube.stl"/></asset>)";
  // Leaves torso and arm open on purpose. The arm's geoms follow either as text or through an
  // include inside the body, and the two closing body tags are added after them.
  const std::string robotBodies =
      R"(<body name="torso" pos="0 0 1"><geom type="mesh" mesh="cube"/><geom type="box" size="0.1 0.2 0.3"/>
         <body name="arm" pos="0.3 0 0" childclass="limb"><joint name="shoulder" axis="0 1 0"/>)";
  const std::string sceneWorld = R"(<worldbody><light pos="0 0 3"/><geom type="plane" size="1 1 1"/></worldbody>)";

  HX::Test::writeFileBytes(dir() / "classes.xml", "<mujoco>" + classes + "</mujoco>");
  HX::Test::writeFileBytes(dir() / "arm_geoms.xml", "<mujoco>" + armGeoms + "</mujoco>");
  // Places one include inside the default section and one inside the arm. The included files have
  // a mujoco root of their own, and what that root holds must take the place of the include
  // element.
  HX::Test::writeFileBytes(dir() / "robot.xml",
                           "<mujoco model=\"robot\">" + robotHead +
                               "<default><include file=\"classes.xml\"/></default><worldbody>" + robotBodies +
                               "<include file=\"arm_geoms.xml\"/></body></body></worldbody></mujoco>");
  // The scene holds a worldbody of its own after the robot's. The flattened file repeats this as
  // two worldbody sections in the same order, so both imports have to merge them.
  const std::string scene = write("<mujoco model=\"scene\">\n  <include file=\"robot.xml\"/>\n" + sceneWorld +
                                      "</mujoco>",
                                  "scene.xml");
  const std::string flat = write("<mujoco model=\"flat\">" + robotHead + "<default>" + classes +
                                     "</default><worldbody>" + robotBodies + armGeoms + "</body></body></worldbody>" +
                                     sceneWorld + "</mujoco>",
                                 "flat.xml");

  const MJCFImportResult a = MJCFLoader::parseIntoData(scene, 1.0f, "DFS", kZUp);
  const MJCFImportResult b = MJCFLoader::parseIntoData(flat, 1.0f, "DFS", kZUp);
  const ArticulationDesc& x = a.articulation;
  const ArticulationDesc& y = b.articulation;
  // Equal lists matter more than empty ones here: whatever the flattened file warns about, the
  // split one must warn about too, and nothing more.
  EXPECT_EQ(a.diagnostics.warnings, b.diagnostics.warnings);
  EXPECT_EQ(x.asset_dir, y.asset_dir);
  EXPECT_EQ(x.skeleton_tree->nodeNames(), (std::vector<std::string>{"torso", "arm"}));
  EXPECT_EQ(x.skeleton_tree->nodeNames(), y.skeleton_tree->nodeNames());
  EXPECT_EQ(x.skeleton_tree->localTranslations, y.skeleton_tree->localTranslations);
  // The torso's mesh and box and the arm's capsule are drawn.
  ASSERT_EQ(x.visual_geoms.size(), 3u);
  ASSERT_EQ(y.visual_geoms.size(), 3u);
  // The visuals are compared by index, so the test also fixes that includes do not change their
  // order.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(x.visual_geoms[i].mesh_file, y.visual_geoms[i].mesh_file) << i;
    EXPECT_EQ(x.visual_geoms[i].rgba, y.visual_geoms[i].rgba) << i;
  }
  EXPECT_EQ(x.visual_geoms[2].rgba, Eigen::Vector4f(1, 0, 0, 1));  // the class's colour reached the arm
  // With equal body counts here, walking the flattened model's bodies below is enough: a body that
  // only one model has would show up in the count or make at() throw.
  EXPECT_EQ(x.collision_geoms.size(), y.collision_geoms.size());
  for (const auto& [body, shapes] : y.collision_geoms) {
    ASSERT_EQ(x.collision_geoms.at(body).size(), shapes.size()) << body;
    for (size_t i = 0; i < shapes.size(); ++i) {
      EXPECT_EQ(x.collision_geoms.at(body)[i].type, shapes[i].type);
      EXPECT_EQ(x.collision_geoms.at(body)[i].size, shapes[i].size);
      EXPECT_EQ(x.collision_geoms.at(body)[i].pos, shapes[i].pos);
    }
  }
  EXPECT_EQ(x.collision_geoms.at(1).at(0).type, CollisionGeomDesc::CAPSULE);  // the class reached the arm
  ASSERT_EQ(jointsOf(a, 1).size(), 1u);
  EXPECT_FLOAT_EQ(jointsOf(a, 1)[0].kd, jointsOf(b, 1)[0].kd);
  // The limit comes from the class's range of -45 to 45 degrees, so it shows the class reached the
  // joint and the degree conversion was applied once: 45 × 0.017453292 is about 0.785.
  EXPECT_FLOAT_EQ(jointsOf(a, 1)[0].hi_limit, 45.0f * 0.017453292f);
  EXPECT_EQ(x.sites.at("tip").pos, y.sites.at("tip").pos);
  EXPECT_EQ(x.inertials.at(0).mass, y.inertials.at(0).mass);
  EXPECT_EQ(x.inertials.at(1).mass, y.inertials.at(1).mass);
}

// A model spread over files that must be refused. The reason is templated with the folder, which
// is not known until the test runs.
struct IncludeRefusalCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> files;  // name, content; the first is the model
  std::string reason;  // after "Failed to load MJCF file: <model path>: "; {dir} is the fixture directory
};

class MjcfIncludeRefusal : public MjcfFixture, public ::testing::WithParamInterface<IncludeRefusalCase> {};

// Writes the case's files, loads the first and compares the whole message. The message starts with
// the model's path even when the fault lies in an included file, so that a caller sees the file it
// asked for.
TEST_P(MjcfIncludeRefusal, NamesTheIncludeChain) {
  const IncludeRefusalCase& c = GetParam();
  std::string model;
  for (const auto& [name, content] : c.files) {
    const std::string p = write(content, name);
    // The first file written is the model. An empty string serves as the flag for "not set yet",
    // which works because a written path is never empty.
    if (model.empty()) model = p;
  }
  std::string expected = c.reason;
  const std::string d = dir().string();
  // The next search starts behind the text just inserted, so a replacement is not scanned again
  // and the loop ends. More than one replacement is needed because a chain names the folder once
  // per file; the 5 in the replace call is the length of "{dir}".
  for (size_t at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}", at + d.size())) {
    expected.replace(at, 5, d);
  }
  try {
    MJCFLoader::parse(model, 1.0f, "DFS", kZUp);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to load MJCF file: " + model + ": " + expected);
  }
}

// A chain of include files a0.xml > a1.xml > ... > a<n>.xml ending in a robot.
std::vector<std::pair<std::string, std::string>> includeChain(int n) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < n; ++i) {
    files.emplace_back(fmt::format("a{}.xml", i), fmt::format("<mujoco><include file=\"a{}.xml\"/></mujoco>", i + 1));
  }
  // The last file is a complete model, so a chain that is short enough yields a skeleton with the
  // one body "b".
  files.emplace_back(fmt::format("a{}.xml", n), mjcf("<body name=\"b\"/>"));
  return files;
}

// Writes the chain as the message does, for files a0 to a(n-1): chainText(2) gives "{dir}/a0.xml >
// {dir}/a1.xml". The file that could not be included is not part of it.
std::string chainText(int n) {
  std::string text = "{dir}/a0.xml";
  // fmt reads doubled braces as literal ones, so "{{dir}}" comes out as "{dir}" for the test to
  // replace later. The first name above is not formatted and therefore has single braces.
  for (int i = 1; i < n; ++i) text += fmt::format(" > {{dir}}/a{}.xml", i);
  return text;
}

// The text before the colon names the include element, its line in the file that holds it and the
// files leading there from the model. A file named twice is refused even without a cycle. A bad
// number in an included file is reported differently: its own file and the line within that file
// take the place of the bare line, and no chain is given. TooDeep fails at the include of a16,
// written in a15, the sixteenth file.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfIncludeRefusal,
    ::testing::Values(
        IncludeRefusalCase{"Cycle",
                           {{"scene.xml", "<mujoco>\n<include file=\"robot.xml\"/></mujoco>"},
                            {"robot.xml", "<mujoco><include file=\"scene.xml\"/></mujoco>"}},
                           "<include file=\"scene.xml\"> (line 1) in {dir}/scene.xml > {dir}/robot.xml: "
                           "'{dir}/scene.xml' includes itself (an include cycle)"},
        IncludeRefusalCase{"MissingFile",
                           {{"scene.xml", "<mujoco>\n<include file=\"robot.xml\"/></mujoco>"}},
                           "<include file=\"robot.xml\"> (line 2) in {dir}/scene.xml: '{dir}/robot.xml': No such "
                           "file or directory"},
        IncludeRefusalCase{"NestedMissingFile",
                           {{"scene.xml", "<mujoco><include file=\"robot.xml\"/></mujoco>"},
                            {"robot.xml", "<mujoco><default>\n<include file=\"classes.xml\"/></default></mujoco>"}},
                           "<include file=\"classes.xml\"> (line 2) in {dir}/scene.xml > {dir}/robot.xml: "
                           "'{dir}/classes.xml': No such file or directory"},
        IncludeRefusalCase{"NotXml",
                           {{"scene.xml", "<mujoco><include file=\"robot.xml\"/></mujoco>"},
                            {"robot.xml", "<mujoco><worldbody>"}},
                           "<include file=\"robot.xml\"> (line 1) in {dir}/scene.xml: '{dir}/robot.xml': XML error: "
                           "Error=XML_ERROR_MISMATCHED_ELEMENT ErrorID=14 (0xe) Line number=1: XMLElement "
                           "name=worldbody"},
        IncludeRefusalCase{"NoFileAttribute",
                           {{"scene.xml", "<mujoco><include/></mujoco>"}},
                           "<include file=\"\"> (line 1) in {dir}/scene.xml: it names no file"},
        IncludeRefusalCase{"IncludedTwice",
                           {{"scene.xml", "<mujoco><include file=\"c.xml\"/><include file=\"c.xml\"/></mujoco>"},
                            {"c.xml", "<mujoco><option/></mujoco>"}},
                           "<include file=\"c.xml\"> (line 1) in {dir}/scene.xml: '{dir}/c.xml' is already included "
                           "(a file is included once)"},
        // A number refused in an included file names that file and the line there.
        IncludeRefusalCase{"NumberInAnIncludedFile",
                           {{"scene.xml", "<mujoco><include file=\"robot.xml\"/></mujoco>"},
                            {"robot.xml",
                             "<mujoco>\n<worldbody>\n<body name=\"b\"><geom name=\"g\" pos=\"1 2\"/></body>"
                             "</worldbody></mujoco>"}},
                           "geom 'g' (body 'b', {dir}/robot.xml line 3) has an invalid 'pos': '1 2' (expected 3 "
                           "finite numbers)"},
        IncludeRefusalCase{"NumberInANestedInclude",
                           {{"scene.xml", "<mujoco><include file=\"robot.xml\"/></mujoco>"},
                            {"robot.xml",
                             "<mujoco><default><include file=\"classes.xml\"/></default><worldbody><body "
                             "name=\"b\"><geom class=\"c\"/></body></worldbody></mujoco>"},
                            {"classes.xml", "<mujoco>\n<default class=\"c\"><geom size=\"nan\"/></default></mujoco>"}},
                           "geom (default class 'c', {dir}/classes.xml line 2) has an invalid 'size': 'nan' (expected "
                           "1 to 3 finite numbers)"},
        IncludeRefusalCase{"TooDeep", includeChain(16),
                           "<include file=\"a16.xml\"> (line 1) in " + chainText(16) +
                               ": includes nest deeper than 16 files"}),
    [](const auto& info) { return info.param.label; });

// The neighbour of the TooDeep case: 16 files, a0 to a15, are read and 17 are not. Together the
// two pin the limit exactly, so a change by one in either direction fails a test.
TEST_F(MjcfFixture, SixteenNestedIncludesRead) {
  std::string model;
  for (const auto& [name, content] : includeChain(15)) {
    const std::string p = write(content, name);
    if (model.empty()) model = p;
  }
  EXPECT_EQ(MJCFLoader::parseIntoData(model, 1.0f, "DFS", kZUp).articulation.skeleton_tree->nodeNames(),
            std::vector<std::string>{"b"});
}

// Includes and mesh files are looked up as MuJoCo 4.0.1 looks them up: beside
// the model file first, then beside the included file that names them.
struct IncludedFileCase {
  std::string label;
  std::vector<std::string> present;  // of main/link.xml and main/sub/link.xml, the files that exist
  std::string body;                  // the body the model gets, "" when it is refused
};

class MjcfNestedInclude : public MjcfFixture, public ::testing::WithParamInterface<IncludedFileCase> {};

// main.xml includes sub/arm.xml, which includes "link.xml" without a folder. That name fits two
// places, the model's folder and sub, and the case decides which of them holds a file.
TEST_P(MjcfNestedInclude, IsFoundBesideTheModelThenBesideItsIncluder) {
  const IncludedFileCase& c = GetParam();
  write("<mujoco><include file=\"sub/arm.xml\"/></mujoco>", "main.xml");
  write("<mujoco><include file=\"link.xml\"/></mujoco>", "sub/arm.xml");
  for (const std::string& file : c.present) {
    // The body's name records the folder its file was written to, so the resulting skeleton tells
    // which copy was read.
    const std::string name = file == "link.xml" ? "beside_main" : "beside_sub";
    write("<mujoco><worldbody><body name=\"" + name + "\"/></worldbody></mujoco>", file);
  }
  const std::string model = (dir() / "main.xml").string();
  // With neither copy present the message must list both places tried, in the order they were
  // tried. The chain before it names main.xml and then sub/arm.xml, the file holding the include.
  if (c.body.empty()) {
    EXPECT_THAT([&] { MJCFLoader::parseIntoData(model, 1.0f, "DFS", kZUp); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(
                    "<include file=\"link.xml\"> (line 1) in " + model + " > " + (dir() / "sub/arm.xml").string() +
                    ": neither '" + (dir() / "link.xml").string() + "' (beside the model file) nor '" +
                    (dir() / "sub/link.xml").string() + "' (beside the file that includes it) exists")));
    return;
  }
  EXPECT_EQ(MJCFLoader::parseIntoData(model, 1.0f, "DFS", kZUp).articulation.skeleton_tree->nodeNames(),
            std::vector<std::string>{c.body});
}

// Only the case with both files decides the order of the lookup. The one with a single file beside
// the includer shows that the second place is tried at all.
INSTANTIATE_TEST_SUITE_P(Cases, MjcfNestedInclude,
                         ::testing::Values(IncludedFileCase{"BesideItsIncluder", {"sub/link.xml"}, "beside_sub"},
                                           IncludedFileCase{"BesideTheModelFirst", {"link.xml", "sub/link.xml"},
                                                            "beside_main"},
                                           IncludedFileCase{"Nowhere", {}, ""}),
                         [](const auto& info) { return info.param.label; });

// A mesh that parts/assets.xml declares as meshes/link0.stl: from the mesh
// folder when it is there, else beside parts/assets.xml; the warning for one
// in neither place names both.
struct IncludedMeshCase {
  std::string label;
  std::string compiler;              // of main.xml
  std::vector<std::string> present;  // the cube files that exist: of edge 3 below parts/md/, 2 below parts/, else 1
  float edge;                        // of the cube read (its mass is edge³ · 1000); 0: none is found
};

class MjcfIncludedMesh : public MjcfFixture, public ::testing::WithParamInterface<IncludedMeshCase> {};

// The mesh is declared in an included file but used in the model. Its file is looked for in the
// mesh folder first and beside the declaring file second, and the expected mass says which of the
// two was taken.
TEST_P(MjcfIncludedMesh, IsReadFromTheMeshFolderElseBesideItsFile) {
  const IncludedMeshCase& c = GetParam();
  for (const std::string& file : c.present) {
    std::vector<HX::Test::StlTriangle> cube = HX::Test::cubeTriangles();
    for (HX::Test::StlTriangle& t : cube) {
      // The longer prefix has to be tested first, because "parts/md/..." starts with "parts/" as
      // well. With the tests the other way round the decoy cube would get edge 2 and could not be
      // told from the right one.
      for (glm::vec3& corner : t.corners) corner *= file.starts_with("parts/md/") ? 3.0f : file.starts_with("parts/") ? 2.0f : 1.0f;
    }
    HX::Test::writeFileBytes(dir() / file, HX::Test::binaryStl(cube));
  }
  write("<mujoco><asset><mesh name=\"link0\" file=\"meshes/link0.stl\"/></asset></mujoco>", "parts/assets.xml");
  const std::string model =
      write(mjcf("<body name=\"b\"><geom type=\"mesh\" mesh=\"link0\"/></body>",
                 c.compiler + "<include file=\"parts/assets.xml\"/>"),
            "main.xml");
  const MJCFImportResult r = MJCFLoader::parseIntoData(model, 1.0f, "DFS", kZUp);
  // Edge 0 means no file exists. The body then has a collision entry that is empty, which is
  // different from having no entry: it marks that a shape was wanted and the fallback applies.
  if (c.edge == 0.0f) {
    EXPECT_TRUE(r.articulation.collision_geoms.at(0).empty());
    ASSERT_EQ(r.diagnostics.warnings.size(), 1u);
    EXPECT_THAT(r.diagnostics.warnings[0],
                HasSubstr("not found at '" + (dir() / "parts/meshes/link0.stl").string() + "', beside '" +
                          (dir() / "parts/assets.xml").string() + "' which declares the mesh either"));
    return;
  }
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  // Edges 1, 2 and 3 give 1000, 8000 and 27000 kg, so reading a wrong copy cannot pass within the
  // tolerance.
  EXPECT_NEAR(r.articulation.inertials.at(0).mass, 1000.0f * c.edge * c.edge * c.edge, 1e-2f);
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  // A mesh found in the mesh folder keeps the name the file wrote, relative to asset_dir. One
  // found beside the included file is not below that folder, so the visual must carry its full
  // path or a consumer would look in the wrong place.
  const std::string expected = c.edge == 2.0f ? (dir() / "parts/meshes/link0.stl").string() : "meshes/link0.stl";
  EXPECT_EQ(r.articulation.visual_geoms[0].mesh_file, expected);
}

// Two cases hold copies in two places and check the order. The last but one also puts a cube of
// edge 3 at parts/md, where it would be found if meshdir were applied beside the included file;
// edge 2 is expected instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfIncludedMesh,
    ::testing::Values(IncludedMeshCase{"BesideTheIncludedFile", "", {"parts/meshes/link0.stl"}, 2.0f},
                      IncludedMeshCase{"MeshFolderFirst", "", {"meshes/link0.stl", "parts/meshes/link0.stl"}, 1.0f},
                      IncludedMeshCase{"MeshdirFirst", "<compiler meshdir=\"md\"/>",
                                       {"md/meshes/link0.stl", "parts/meshes/link0.stl"}, 1.0f},
                      // Beside the included file, the mesh folder does not count.
                      IncludedMeshCase{"BesideTheIncludedFileWithoutMeshdir", "<compiler meshdir=\"md\"/>",
                                       {"parts/meshes/link0.stl", "parts/md/meshes/link0.stl"}, 2.0f},
                      IncludedMeshCase{"Nowhere", "", {}, 0.0f}),
    [](const auto& info) { return info.param.label; });

// MuJoCo's reader takes 499 levels of elements: a chain of 496 bodies with
// their geoms (tinyxml2, as built here, parses 98 at once). Lines of deep
// elements are the file's.
TEST_F(MjcfFixture, BodyChainsReadAsDeepAsMuJoCoReadsThem) {
  // Body i opens on line 4 + 2i, its joint and geom on the next line; `last`
  // follows in the deepest body.
  const auto chain = [](int n, const std::string& last) {
    std::string open, close;
    for (int i = 0; i < n; ++i) {
      // Each body uses exactly two lines, which is what makes the line formula above hold. The
      // closing tags are collected and written after `last` on one line, so they move none of the
      // numbers.
      open += fmt::format("<body name=\"b{}\" pos=\"0 0 -0.1\">\n<joint/><geom size=\"0.01\"/>\n", i);
      close += "</body>";
    }
    return mjcf(open + last + close);
  };
  // 100 is just past the 98 bodies mentioned above and 496 is the most that may be read, so both a
  // slightly long chain and the longest one are covered.
  for (const int n : {100, 496}) {
    const MJCFImportResult r = import(chain(n, ""));
    ASSERT_EQ(r.articulation.skeleton_tree->numJoints(), n);
    EXPECT_EQ(r.articulation.skeleton_tree->nodeName(n - 1), fmt::format("b{}", n - 1));
    // The last body's parent must be the one just before it: a chain cut in pieces while reading
    // and joined wrongly would show here.
    EXPECT_EQ(r.articulation.skeleton_tree->parentIndex(n - 1), n - 2);
    EXPECT_EQ(r.articulation.joints.size(), static_cast<size_t>(n));
    EXPECT_EQ(r.articulation.collision_geoms.size(), static_cast<size_t>(n));
  }
  EXPECT_EQ(refusalOf(chain(200, "<geom name=\"bad\" pos=\"1 2\"/>")),
            "geom 'bad' (body 'b199', line 404) has an invalid 'pos': '1 2' (expected 3 finite numbers)");
  EXPECT_EQ(refusalOf(chain(497, "")),
            "<body> (line 996) is nested 499 elements deep and written with an end tag, which opens one more level, "
            "more than the 499 levels MuJoCo's XML reader takes");
  // A geom with an end tag in the deepest of 496 bodies opens level 500.
  EXPECT_EQ(refusalOf(chain(496, "<geom size=\"0.01\"></geom>")),
            "<geom> (line 996) is nested 499 elements deep and written with an end tag, which opens one more level, "
            "more than the 499 levels MuJoCo's XML reader takes");
  // One body fewer than above: the geom is at level 498 and its end tag takes the last level, 499,
  // so the same writing is accepted.
  EXPECT_EQ(import(chain(495, "<geom size=\"0.01\"></geom>")).articulation.skeleton_tree->numJoints(), 495);
}

// ---------------------------------------------------------------------------
// Compiler settings.

struct MeshDirCase {
  std::string label;
  std::string compiler;  // the <compiler> element, or "" for none
  std::string expected;  // below the fixture directory; absolute when it starts with '/'
};

class MjcfMeshDir : public MjcfFixture, public ::testing::WithParamInterface<MeshDirCase> {};

// The model is put in robots/ so that its own folder and the fixture folder differ; a path
// resolved against the wrong one, or against the working directory, fails. The mesh folders named
// in the cases are not created, so the value has to be computed without looking at the disk.
TEST_P(MjcfMeshDir, ResolvesAgainstTheModelDirectory) {
  const std::string path = write(mjcf("<body name=\"a\"/>", GetParam().compiler), "robots/arm.xml");
  const std::string& e = GetParam().expected;
  // An absolute expectation is used as it stands; the others are put below the fixture folder,
  // whose name is only known at run time.
  const std::string expected = e.starts_with("/") ? e : dir().string() + "/" + e;
  EXPECT_EQ(MJCFLoader::parseIntoData(path, 1.0f, "DFS", kZUp).articulation.asset_dir, expected);
}

// Without a usable meshdir the result is the model's folder with a trailing slash; with one there
// is no slash at the end and "./" is gone. An empty meshdir counts as none.
INSTANTIATE_TEST_SUITE_P(Cases, MjcfMeshDir,
                         ::testing::Values(MeshDirCase{"NoCompiler", "", "robots/"},
                                           MeshDirCase{"NoMeshdir", "<compiler angle=\"radian\"/>", "robots/"},
                                           MeshDirCase{"Relative", "<compiler meshdir=\"meshes\"/>", "robots/meshes"},
                                           MeshDirCase{"DotSlash", "<compiler meshdir=\"./meshes\"/>",
                                                       "robots/meshes"},
                                           MeshDirCase{"Absolute", "<compiler meshdir=\"/data/meshes\"/>",
                                                       "/data/meshes"},
                                           MeshDirCase{"Empty", "<compiler meshdir=\"\"/>", "robots/"},
                                           // assetdir stands in for an absent meshdir, as MuJoCo reads it:
                                           // in document order, a meshdir winning on its own element.
                                           MeshDirCase{"Assetdir", "<compiler assetdir=\"assets\"/>", "robots/assets"},
                                           MeshDirCase{"AbsoluteAssetdir", "<compiler assetdir=\"/data/assets\"/>",
                                                       "/data/assets"},
                                           MeshDirCase{"MeshdirBesideAssetdir",
                                                       "<compiler assetdir=\"assets\" meshdir=\"meshes\"/>",
                                                       "robots/meshes"},
                                           MeshDirCase{"LaterAssetdir",
                                                       "<compiler meshdir=\"meshes\"/><compiler assetdir=\"assets\"/>",
                                                       "robots/assets"},
                                           MeshDirCase{"LaterMeshdir",
                                                       "<compiler assetdir=\"assets\"/><compiler meshdir=\"meshes\"/>",
                                                       "robots/meshes"}),
                         [](const auto& info) { return info.param.label; });

// Meshes are read from the folder assetdir gives, and a missing one is
// named by the path tried there.
TEST_F(MjcfFixture, MeshesAreReadFromTheAssetdirFolder) {
  writeCube("robots/parts/cube.stl");
  // Neither mesh has a name. The geoms refer to them as "cube" and "gone", the file names without
  // their extension.
  const MJCFImportResult r = MJCFLoader::parseIntoData(
      write(mjcf(R"(<body name="b"><geom type="mesh" mesh="cube"/>)"
                 R"(<geom type="mesh" mesh="gone"/></body>)",
                 R"(<compiler assetdir="parts"/><asset><mesh file="cube.stl"/><mesh file="gone.stl"/></asset>)"),
            "robots/arm.xml"),
      1.0f, "DFS", kZUp);
  const std::string gone = (dir() / "robots/parts/gone.stl").string();
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("failed to load collision mesh '" + gone + "' on body 'b': MJCF collision mesh does not "
                          "open: " + gone + ": No such file or directory; fallback collision will be used"));
  // The geom whose mesh could not be read is left out and the other stays, so a failed mesh does
  // not cost the body its remaining shapes.
  ASSERT_EQ(r.articulation.collision_geoms.at(0).size(), 1u);
  EXPECT_TRUE(r.articulation.collision_geoms.at(0)[0].mesh_data);
}

// The same range text read under different angle units.
struct AngleCase {
  std::string label;
  std::string compiler;
  float lo, hi;
};

class MjcfAngleUnit : public MjcfFixture, public ::testing::WithParamInterface<AngleCase> {};

// The range is written as -90 and 90. Read as degrees it gives ±1.5707964 rad; under
// angle="radian" the numbers are kept as they are, even though ±90 rad is an odd limit, so no
// plausibility guess may creep in.
TEST_P(MjcfAngleUnit, ScalesHingeRanges) {
  const MJCFImportResult r = import(mjcf("<body name=\"a\"><joint name=\"j\" range=\"-90 90\"/></body>",
                                         GetParam().compiler));
  ASSERT_EQ(jointsOf(r, 0).size(), 1u);
  EXPECT_FLOAT_EQ(jointsOf(r, 0)[0].lo_limit, GetParam().lo);
  EXPECT_FLOAT_EQ(jointsOf(r, 0)[0].hi_limit, GetParam().hi);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfAngleUnit,
    ::testing::Values(AngleCase{"DegreesByDefault", "", -1.5707964f, 1.5707964f},
                      AngleCase{"Degree", "<compiler angle=\"degree\"/>", -1.5707964f, 1.5707964f},
                      AngleCase{"Radian", "<compiler angle=\"radian\"/>", -90.0f, 90.0f}),
    [](const auto& info) { return info.param.label; });

// A body without an inertial takes its mass from its primitive geoms (by
// density, 1000 unless given, or by their own mass) unless the compiler says
// "false", which leaves only the geoms that give a density or a mass. An
// ellipsoid, which has no collision shape, still has its mass.
struct GeomMassCase {
  std::string label;
  std::string compiler;
  std::string geom;  // attributes
  float mass;        // of body 0; 0: an inertial entry of mass and moments 0
  Eigen::Vector3f moments;
};

class MjcfGeomMass : public MjcfFixture, public ::testing::WithParamInterface<GeomMassCase> {};

// The body does not move, so one that weighs nothing raises no warning and keeps an entry of
// zeros. That is why the zero case can ask for exact zeros instead of a missing entry.
TEST_P(MjcfGeomMass, BodyWithoutInertialTakesItsGeomsMass) {
  const GeomMassCase& c = GetParam();
  const MJCFImportResult r = import(mjcf("<body name=\"a\"><geom " + c.geom + "/></body>", c.compiler));
  // Must come first: the tolerance for the moments below is scaled by their norm and would be 0
  // here, which the strict comparison in expectVec could not satisfy.
  if (c.mass == 0.0f) {
    EXPECT_EQ(r.articulation.inertials.at(0).mass, 0.0f);
    EXPECT_EQ(r.articulation.inertials.at(0).diag_inertia, Eigen::Vector3f::Zero());
    return;
  }
  ASSERT_TRUE(r.articulation.inertials.contains(0));
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_NEAR(in.mass, c.mass, 1e-4f);
  // Relative to the expected size, since the moments in the table run from about 1e-17 to 0.65
  // kg·m².
  expectVec(in.diag_inertia, c.moments, 1e-5f * c.moments.norm());
}

// Ends in a space so that a case can append further attributes directly.
const std::string kSphere = "type=\"sphere\" size=\"0.1\" ";
// A solid sphere has 2/5 · m · r² about each axis: with m = 4/3 · π · 0.1³ · 1000 = 4.18879 kg and
// r² = 0.01 that is about 0.0167552.
const Eigen::Vector3f kSphereMoments = Eigen::Vector3f::Constant(0.4f * 4.18879f * 0.01f);
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfGeomMass,
    ::testing::Values(
        GeomMassCase{"NoCompiler", "", kSphere, 4.18879f, kSphereMoments},
        GeomMassCase{"Auto", "<compiler inertiafromgeom=\"auto\"/>", kSphere, 4.18879f, kSphereMoments},
        GeomMassCase{"True", "<compiler inertiafromgeom=\"true\"/>", kSphere, 4.18879f, kSphereMoments},
        GeomMassCase{"FalseLeavesNoMass", "<compiler inertiafromgeom=\"false\"/>", kSphere, 0.0f, {}},
        // MuJoCo 4.0.1 weighs no geom under "false", whatever it gives.
        GeomMassCase{"FalseLeavesNoMassWhateverTheGeomGives", "<compiler inertiafromgeom=\"false\"/>",
                     kSphere + "density=\"500\" mass=\"2\"", 0.0f, {}},
        GeomMassCase{"MassReplacesTheDensity", "", kSphere + "mass=\"2\" density=\"5\"", 2.0f,
                     Eigen::Vector3f::Constant(0.008f)},
        GeomMassCase{"MassWithZeroDensity", "", kSphere + "mass=\"2\" density=\"0\"", 2.0f,
                     Eigen::Vector3f::Constant(0.008f)},
        GeomMassCase{"ZeroMassAddsNothing", "", kSphere + "mass=\"0\"", 0.0f, {}},
        // A box along a segment: half extents 0.05, 0.05 and 0.15 along x.
        GeomMassCase{"BoxAlongASegment", "", "type=\"box\" size=\"0.05\" fromto=\"0 0 0 0.3 0 0\"", 3.0f,
                     {0.005f, 0.025f, 0.025f}},
        GeomMassCase{"Ellipsoid", "", "type=\"ellipsoid\" size=\"0.1 0.2 0.3\"", 25.13274f,
                     {0.653451f, 0.502655f, 0.251327f}},
        GeomMassCase{"TurnedEllipsoid", "", "type=\"ellipsoid\" size=\"0.1 0.2 0.3\" axisangle=\"0 0 1 90\"",
                     25.13274f, {0.502655f, 0.653451f, 0.251327f}},
        // The cylinder and its two hemispheres, as MuJoCo compiles a capsule;
        // a size that gives only the radius keeps the class's half-length.
        GeomMassCase{"Capsule", "", "type=\"capsule\" size=\"0.05 0.2\"", 3.665191f,
                     {0.0692459f, 0.0692459f, 0.00445059f}},
        GeomMassCase{"RadiusOverTheClassSize",
                     "<default><default class=\"c\"><geom type=\"capsule\" size=\"0.3 0.2\"/></default></default>",
                     "class=\"c\" size=\"0.05\"", 3.665191f, {0.0692459f, 0.0692459f, 0.00445059f}},
        // A 1 cm sphere keeps its moments of 1.7e-7 kg·m², raised only by the
        // compiler's bounds.
        GeomMassCase{"SmallSphereKeepsItsMoments", "", "size=\"0.01\"", 4.18879e-3f,
                     Eigen::Vector3f::Constant(1.675516e-7f)},
        GeomMassCase{"BoundMassAndInertia", "<compiler boundmass=\"0.5\" boundinertia=\"0.002\"/>", "size=\"0.01\"",
                     0.5f, Eigen::Vector3f::Constant(0.002f)},
        GeomMassCase{"BoundsBelowTheValues", "<compiler boundmass=\"1\" boundinertia=\"1e-9\"/>", kSphere,
                     4.18879f, kSphereMoments},
        // A geom of 4e-9 kg weighs what MuJoCo gives it (the body does not move).
        GeomMassCase{"TinySphereKeepsItsMass", "", "size=\"1e-4\"", 4.18879e-9f,
                     Eigen::Vector3f::Constant(1.675516e-17f)},
        // MuJoCo bounds every body, the massless ones too: at the body's origin.
        GeomMassCase{"BoundsReachAMasslessBody", "<compiler boundmass=\"0.5\" boundinertia=\"0.01\"/>",
                     kSphere + "mass=\"0\"", 0.5f, Eigen::Vector3f::Constant(0.01f)},
        GeomMassCase{"BoundsReachABodyWhoseGeomsDoNotCount",
                     "<compiler boundmass=\"0.5\" boundinertia=\"0.01\" inertiafromgeom=\"false\"/>", kSphere, 0.5f,
                     Eigen::Vector3f::Constant(0.01f)}),
    [](const auto& info) { return info.param.label; });

// A mesh geom weighs what the box its mesh bounds weighs as a primitive:
// fixtures are the cube [0, 1]^3 as OBJ and STL, stretched by the asset's
// scale and placed by the geom, so the matching box has half the scale as
// its half extents and sits at pos + R * scale / 2.
struct MeshMassCase {
  std::string label;
  std::string file;  // below the fixture directory
  Eigen::Vector3f meshScale;
  Eigen::Vector3f pos;
  Eigen::Vector4f quat;    // w x y z as written
  std::string attributes;  // shared by the mesh geom and the box
  std::string head;        // compiler and defaults
  float importScale = 1.0f;
  // A second geom makes the body's mass a sum, so the test also covers how the mesh's tensor is
  // moved to the common centre of mass.
  std::string sibling;  // another geom of the body, in both documents
  bool weighs = true;   // false: the body weighs nothing
  std::string warning;  // a substring of the only warning, or "" for none
};

// OBJ text of triangles, one vertex per corner; `flip` turns every triangle
// inside out and `skip` leaves out that many leading triangles.
std::string objOf(const std::vector<HX::Test::StlTriangle>& triangles, bool flip = false, size_t skip = 0) {
  std::string text;
  size_t n = 0;
  for (size_t t = skip; t < triangles.size(); ++t) {
    for (const glm::vec3& c : triangles[t].corners) text += fmt::format("v {} {} {}\n", c.x, c.y, c.z);
    n += 3;
    text += flip ? fmt::format("f {} {} {}\n", n, n - 1, n - 2) : fmt::format("f {} {} {}\n", n - 2, n - 1, n);
  }
  return text;
}

class MjcfMeshMass : public MjcfFixture, public ::testing::WithParamInterface<MeshMassCase> {
 protected:
  // Writes the whole set for each case, since the case only names one file. The open mesh leaves
  // out the first two triangles, the same pair that forms the flat square.obj, so it lacks one
  // patch of the cube and encloses its volume only in part.
  void writeMeshes() {
    const auto cube = HX::Test::cubeTriangles();
    writeCube("cube.stl");
    HX::Test::writeFileBytes(dir() / "cube.obj", objOf(cube));
    HX::Test::writeFileBytes(dir() / "inside_out.obj", objOf(cube, true));
    HX::Test::writeFileBytes(dir() / "open_inside_out.obj", objOf(cube, true, 2));
    HX::Test::writeFileBytes(dir() / "square.obj", objOf({cube[0], cube[1]}));
  }
};

// The body tensor of an inertial: its principal moments turned into the body frame.
Eigen::Matrix3f bodyTensor(const InertialDesc& in) {
  const Eigen::Matrix3f R = in.quat.toRotationMatrix();
  return R * in.diag_inertia.asDiagonal() * R.transpose();
}

// Imports the mesh geom, then builds a document with the equivalent box and imports that with the
// same scale, attributes and sibling. Only the agreement of the two is checked, so the mass rules
// for boxes, tested above, carry over to meshes.
TEST_P(MjcfMeshMass, WeighsAsTheBoxItsMeshBounds) {
  const MeshMassCase& c = GetParam();
  writeMeshes();
  const auto vec = [](const Eigen::Vector3f& v) { return fmt::format("{} {} {}", v.x(), v.y(), v.z()); };
  const std::string quat = fmt::format("{} {} {} {}", c.quat[0], c.quat[1], c.quat[2], c.quat[3]);
  const std::string meshDoc = mjcf(
      "<body name=\"b\"><geom name=\"g\" type=\"mesh\" mesh=\"m\" pos=\"" + vec(c.pos) + "\" quat=\"" + quat + "\" " +
          c.attributes + "/>" + c.sibling + "</body>",
      c.head + "<asset><mesh name=\"m\" file=\"" + c.file + "\" scale=\"" + vec(c.meshScale) + "\"/></asset>");
  const MJCFImportResult r = MJCFLoader::parseIntoData(write(meshDoc), c.importScale, "DFS", kZUp);
  if (c.warning.empty()) {
    EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  } else {
    std::string warning = c.warning;
    // The warnings name the mesh file by its full path, so the placeholder is filled in at run
    // time. A case has at most one, which makes a single replacement enough.
    if (const size_t at = warning.find("{dir}"); at != std::string::npos) warning.replace(at, 5, dir().string());
    EXPECT_THAT(r.diagnostics.warnings, ElementsAre(HasSubstr(warning)));
  }
  // A body that weighs nothing has no centre or tensor worth comparing, so only the mass is
  // checked and no box is built.
  if (!c.weighs) {
    EXPECT_EQ(r.articulation.inertials.at(0).mass, 0.0f);
    return;
  }

  // kTurn is not of unit length: the squares of its parts add up to 0.95. MJCF quaternions are
  // normalised on import, and Eigen's rotation of a vector assumes a unit quaternion, so it has to
  // be normalised here too.
  const Eigen::Quaternionf q = Eigen::Quaternionf(c.quat[0], c.quat[1], c.quat[2], c.quat[3]).normalized();
  // The unit cube has its centre at (0.5, 0.5, 0.5), so after scaling it is at half the scale,
  // then turned and moved by the geom. Without a turn, kSmall at kOffset gives (0.3, -0.2, 0.5) +
  // (0.05, 0.1, 0.15) = (0.35, -0.1, 0.65).
  const Eigen::Vector3f centre = c.pos + q * (0.5f * c.meshScale);
  // A box cannot have negative half extents, hence the absolute value for a mirroring scale. The
  // centre above keeps the sign, since a mirrored cube does lie on the other side of the mesh's
  // origin.
  const std::string boxDoc = mjcf("<body name=\"b\"><geom type=\"box\" size=\"" + vec(0.5f * c.meshScale.cwiseAbs()) +
                                      "\" pos=\"" + vec(centre) + "\" quat=\"" + quat + "\" " + c.attributes + "/>" +
                                      c.sibling + "</body>",
                                  c.head);
  const MJCFImportResult box = MJCFLoader::parseIntoData(write(boxDoc, "box.xml"), c.importScale, "DFS", kZUp);
  ASSERT_TRUE(r.articulation.inertials.contains(0));
  ASSERT_TRUE(box.articulation.inertials.contains(0));
  const InertialDesc& got = r.articulation.inertials.at(0);
  const InertialDesc& want = box.articulation.inertials.at(0);
  EXPECT_NEAR(got.mass, want.mass, 1e-5f * want.mass);
  expectVec(got.com, want.com);
  const Eigen::Matrix3f wantTensor = bodyTensor(want);
  // The Frobenius norm of the difference, relative to the tensor's own size, so off-diagonal terms
  // of the turned cases count as much as the diagonal ones.
  EXPECT_LT((bodyTensor(got) - wantTensor).norm(), 1e-5f * wantTensor.norm())
      << bodyTensor(got) << "\nexpected\n" << wantTensor;
  // Stricter than the tensor comparison: the moments must also come out in the same order for both
  // documents.
  expectVec(got.diag_inertia, want.diag_inertia, 1e-5f * want.diag_inertia.norm());
}

const Eigen::Vector4f kNoTurn(1, 0, 0, 0);
const Eigen::Vector3f kSmall(0.1f, 0.2f, 0.3f);
const Eigen::Vector3f kOffset(0.3f, -0.2f, 0.5f);
// Written unnormalised on purpose, so these cases also cover a quaternion that the file does not
// give at unit length.
const Eigen::Vector4f kTurn(0.9f, 0.1f, -0.3f, 0.2f);
// A class with no contents. Cases that use it check that a geom in a class called "collision"
// weighs the same as any other.
const std::string kCollisionClass = "<default><default class=\"collision\"/></default>";
// With both contact flags at 0 a geom collides with nothing and is only drawn, which is what
// decides later whether its mesh has to be loaded.
const std::string kDrawnOnly = "contype=\"0\" conaffinity=\"0\"";
// The legacy mode takes absolute volumes, so the closed inside-out cube weighs the same as the
// proper one. The exact mode needs a positive signed volume and warns about the open inside-out
// mesh. With density 0 and no contacts the mesh file does not exist and still no warning comes,
// which shows it was not opened; the last case differs only by its density and does warn.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfMeshMass,
    ::testing::Values(
        MeshMassCase{"ObjCube", "cube.obj", Eigen::Vector3f::Ones(), Eigen::Vector3f::Zero(), kNoTurn},
        MeshMassCase{"StlCubeAsCollision", "cube.stl", Eigen::Vector3f::Ones(), Eigen::Vector3f::Zero(), kNoTurn,
                     "class=\"collision\"", kCollisionClass},
        MeshMassCase{"ScaledTurnedOffsetWithASphere", "cube.stl", kSmall, kOffset, kTurn, "", "", 1.0f,
                     "<geom size=\"0.05\" pos=\"0 0.1 0\"/>"},
        MeshMassCase{"CollisionScaledTurnedOffset", "cube.obj", kSmall, kOffset, kTurn, "class=\"collision\"",
                     kCollisionClass},
        MeshMassCase{"ImportScale", "cube.stl", kSmall, kOffset, kTurn, "", "", 2.0f},
        MeshMassCase{"Density", "cube.obj", kSmall, kOffset, kTurn, "density=\"500\""},
        MeshMassCase{"MassReplacesDensityTimesVolume", "cube.obj", kSmall, kOffset, kTurn,
                     "mass=\"2\" density=\"5\""},
        MeshMassCase{"InsideOutClosedByItsAbsoluteVolume", "inside_out.obj", kSmall, kOffset, kTurn},
        MeshMassCase{"MirroredByANegativeScale", "cube.stl", {0.1f, -0.2f, 0.3f}, kOffset, kTurn},
        MeshMassCase{"InertiaFromGeomFalse", "cube.obj", kSmall, kOffset, kTurn, "",
                     "<compiler inertiafromgeom=\"false\"/>", 1.0f, "", false},
        MeshMassCase{"InertiaFromGeomFalseWeighsNoDensity", "cube.obj", kSmall, kOffset, kTurn, "density=\"300\"",
                     "<compiler inertiafromgeom=\"false\"/>", 1.0f, "", false},
        MeshMassCase{"ZeroDensityLoadsNothing", "absent.obj", kSmall, kOffset, kTurn,
                     "density=\"0\" " + kDrawnOnly, "", 1.0f, "", false},
        // Exact, by the top-level default class of meshes and by the compiler.
        MeshMassCase{"ExactOpenInsideOutWarns", "open_inside_out.obj", kSmall, kOffset, kTurn, "",
                     "<default><mesh inertia=\"exact\"/></default>", 1.0f, "", false,
                     "mesh geom 'g' on body 'b': mesh 'm' ('{dir}/open_inside_out.obj'): it bounds no positive "
                     "volume"},
        MeshMassCase{"ExactFlatWarns", "square.obj", kSmall, kOffset, kTurn, "",
                     "<compiler exactmeshinertia=\"true\"/>", 1.0f, "", false,
                     "bounds no positive volume (signed volume 0;"},
        MeshMassCase{"LegacyFlatWarns", "square.obj", kSmall, kOffset, kTurn, "", "", 1.0f, "", false,
                     "mesh geom 'g' on body 'b': mesh 'm' ('{dir}/square.obj'): it bounds no volume (it is flat); "
                     "the geom adds no mass"},
        MeshMassCase{"UnloadableVisualWarns", "absent.obj", kSmall, kOffset, kTurn, kDrawnOnly, "", 1.0f, "", false,
                     "of geom 'g' on body 'b': MJCF collision mesh does not open: {dir}/absent.obj: No such file or "
                     "directory"}),
    [](const auto& info) { return info.param.label; });

// A geom's mass is never dropped without a warning naming the geom, its
// body and why: the unit cube mesh (1000 kg at density 1000) on a body that
// moves, at MuJoCo 4.0.1's masses where MuJoCo loads the model. What MuJoCo
// refuses as below its minimum for a moving body is kept, with a warning.
struct MassDropCase {
  std::string label;
  std::string meshScale;
  std::string geom;  // attributes of the geom
  float mass;        // 0: no mass of its geoms (the body is given the default mass, with a warning)
  float moment;      // each principal moment
  std::string warning;  // "" for none
};

class MjcfMassDrop : public MjcfFixture, public ::testing::WithParamInterface<MassDropCase> {};

// The free joint matters: a body that moves is held to MuJoCo's minimum mass and may not weigh
// nothing. A static body would import the same geoms without these warnings.
TEST_P(MjcfMassDrop, WarnsNamingTheGeomTheBodyAndWhy) {
  const MassDropCase& c = GetParam();
  writeCube("cube.stl");
  const MJCFImportResult r =
      import(mjcf(R"(<body name="b"><freejoint/><geom )" + c.geom + "/></body>",
                  R"(<asset><mesh name="m" file="cube.stl" scale=")" + c.meshScale + R"("/></asset>)"));
  if (c.warning.empty()) {
    EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  } else if (c.mass == 0.0f) {
    // Two warnings belong together here: the first says why the geom adds nothing, the second that
    // the body is now without mass and gets the default one.
    EXPECT_THAT(r.diagnostics.warnings,
                ElementsAre(c.warning, HasSubstr("body 'b' moves on freejoint (body 'b', line 4) but weighs nothing")));
  } else {
    EXPECT_THAT(r.diagnostics.warnings, ElementsAre(c.warning));
  }
  if (c.mass == 0.0f) {
    EXPECT_EQ(r.articulation.inertials.at(0).mass, 1.0f);
    return;
  }
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_NEAR(in.mass, c.mass, 1e-5f * c.mass);
  // Divided by the expected moment first because the values go down to about 1e-31. Their squares
  // would underflow in single precision, and an absolute tolerance could not tell them from zero.
  expectVec(in.diag_inertia / c.moment, Eigen::Vector3f::Ones(), 1e-4f);
}

const std::string kCubeGeom = R"(type="mesh" mesh="m")";
// A cube of edge s and mass m has m · s² / 6 about each axis. At scale 1e-3 that is 1e-6 kg and
// 1.67e-13, above the minimum of 1e-15; at 1e-4 it is 1e-9 kg and 1.67e-18, below it, so the
// values are kept with a warning. At 1e10 the mass of 1e33 still fits a float but the moment of
// 1.7e52 does not; at 1e13 the mass of 1e42 itself does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfMassDrop,
    ::testing::Values(
        MassDropCase{"SmallScale", "1e-3 1e-3 1e-3", kCubeGeom, 1e-6f, 1.6666667e-13f, ""},
        MassDropCase{"SmallDensity", "1 1 1", kCubeGeom + R"( density="1e-12")", 1e-12f, 1.6666667e-13f, ""},
        MassDropCase{"TinyScaleIsKept", "1e-4 1e-4 1e-4", kCubeGeom, 1e-9f, 1.6666667e-18f,
                     "body 'b' weighs 1e-09 kg with a least principal moment of 1.66667e-18 kg·m² from its geoms, "
                     "below MuJoCo's minimum of 1e-15 for a body that moves (MuJoCo refuses the model); they are kept"},
        MassDropCase{"TinyDensityIsKept", "1 1 1", kCubeGeom + R"( density="1e-30")", 1e-30f, 1.6666667e-31f,
                     "body 'b' weighs 1e-30 kg with a least principal moment of 1.66667e-31 kg·m² from its geoms, "
                     "below MuJoCo's minimum of 1e-15 for a body that moves (MuJoCo refuses the model); they are kept"},
        // MuJoCo: 1e33 kg, moments 1.7e52 kg·m², beyond single precision.
        MassDropCase{"HugeScale", "1e10 1e10 1e10", kCubeGeom, 0.0f, 0.0f,
                     "geom (body 'b', line 4) adds no mass to body 'b': its mass of 1e+33 kg has moments of inertia "
                     "beyond single precision"},
        // MuJoCo: 1e42 kg.
        MassDropCase{"HugerScale", "1e13 1e13 1e13", kCubeGeom, 0.0f, 0.0f,
                     "geom (body 'b', line 4) adds no mass to body 'b': its mass is beyond single precision (above "
                     "3.4e38 kg)"},
        MassDropCase{"GivenMassWithoutVolume", "1 1 1", R"(name="g" size="0" mass="2")", 0.0f, 0.0f,
                     "geom 'g' (body 'b', line 4) adds no mass to body 'b': it has no finite volume to carry its "
                     "mass of 2 kg"}),
    [](const auto& info) { return info.param.label; });

// A mesh geom weighs as its asset's inertia mode says: "legacy" (MuJoCo's
// default: the pyramids from the mesh's centre to its faces, each by its
// absolute volume), "exact", "convex" or "shell" (the density per unit
// area), on the fixture meshes of import_test_files.h and an OBJ of the unit
// tetrahedron's four vertices without faces, which is its convex hull. The
// values are MuJoCo 4.0.1's compiled ones for the same files.
struct MeshInertiaCase {
  std::string label;
  std::string file;
  std::string meshAttributes;  // of the mesh asset
  std::string compiler;        // attributes of <compiler>
  float mass;                  // at density 1000
  Eigen::Vector3f moments;     // sorted
  std::string warning;         // a substring of the only warning, or "" for none
};

class MjcfMeshInertia : public MjcfFixture, public ::testing::WithParamInterface<MeshInertiaCase> {
 protected:
  // points.obj has vertices and no faces, so it has no surface of its own and can weigh something
  // only through its hull.
  void writeMeshes() {
    HX::Test::writeFileBytes(dir() / "stack.obj", objOf(HX::Test::stackedCubesTriangles()));
    HX::Test::writeFileBytes(dir() / "octahedron.obj", objOf(HX::Test::octahedronTriangles()));
    HX::Test::writeFileBytes(dir() / "half_flipped.obj", objOf(HX::Test::halfFlippedCubeTriangles()));
    HX::Test::writeFileBytes(dir() / "points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n");
  }
};

// The mode may come from the mesh asset or from the compiler, so both are parameters. The body
// does not move and has the one geom, so its inertial is the mesh's alone.
TEST_P(MjcfMeshInertia, WeighsTheMeshAsItsModeSays) {
  const MeshInertiaCase& c = GetParam();
  writeMeshes();
  const MJCFImportResult r = import(mjcf(R"(<body name="b"><geom name="g" type="mesh" mesh="m"/></body>)",
                                         "<compiler " + c.compiler + "/><asset><mesh name=\"m\" file=\"" + c.file +
                                             "\" " + c.meshAttributes + "/></asset>"));
  if (c.warning.empty()) {
    EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  } else {
    EXPECT_THAT(r.diagnostics.warnings, ElementsAre(HasSubstr(c.warning)));
  }
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_NEAR(in.mass, c.mass, 1e-5f * c.mass);
  Eigen::Vector3f moments = in.diag_inertia;
  // Sorts a copy in place through Eigen's raw storage. The order in which an eigen solver lists
  // equal or swapped moments says nothing about the mode under test.
  std::sort(moments.data(), moments.data() + 3);
  expectVec(moments, c.moments, 1e-5f * c.moments.norm());
}

// These fit two unit cubes with centres 2 m apart, one metre each side of the middle. Along the
// stack it is 2 · 1000/6 = 333.33; across it each cube adds 1000 · 1², giving 333.33 + 2000 =
// 2333.33.
const Eigen::Vector3f kStackExactMoments(333.33333f, 2333.3333f, 2333.3333f);
// The hull of the stack is a 1 × 1 × 3 box, hence 3000 kg under "convex", while "exact" weighs
// 2000. Legacy gives 2666.67, because pyramids from the centre count by absolute volume. The
// octahedron's volume is 4/3 m³ and its area 4√3 m², which "shell" multiplies by 1000. For the
// four points the hull is a tetrahedron of 1/6 m³, and its shell is 1.5 + √3/2 = 2.366 m². A mode
// on the asset wins over the compiler's.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfMeshInertia,
    ::testing::Values(
        MeshInertiaCase{"StackLegacyByDefault", "stack.obj", "", "", 2666.66667f, {400.0f, 2466.66667f, 2466.66667f}},
        MeshInertiaCase{"StackLegacy", "stack.obj", "inertia=\"legacy\"", "", 2666.66667f,
                        {400.0f, 2466.66667f, 2466.66667f}},
        MeshInertiaCase{"StackExact", "stack.obj", "inertia=\"exact\"", "", 2000.0f, kStackExactMoments},
        MeshInertiaCase{"StackExactByTheCompiler", "stack.obj", "", "exactmeshinertia=\"true\"", 2000.0f,
                        kStackExactMoments},
        MeshInertiaCase{"StackOwnModeOverTheCompiler", "stack.obj", "inertia=\"convex\"",
                        "exactmeshinertia=\"true\"", 3000.0f, {500.0f, 2500.0f, 2500.0f}},
        MeshInertiaCase{"StackConvex", "stack.obj", "inertia=\"convex\"", "", 3000.0f, {500.0f, 2500.0f, 2500.0f}},
        MeshInertiaCase{"OctahedronLegacy", "octahedron.obj", "", "", 1333.3333f,
                        Eigen::Vector3f::Constant(266.66667f)},
        MeshInertiaCase{"OctahedronExact", "octahedron.obj", "inertia=\"exact\"", "", 1333.3333f,
                        Eigen::Vector3f::Constant(266.66667f)},
        MeshInertiaCase{"OctahedronShell", "octahedron.obj", "inertia=\"shell\"", "", 6928.2032f,
                        Eigen::Vector3f::Constant(2309.4011f)},
        MeshInertiaCase{"HalfFlippedLegacy", "half_flipped.obj", "", "", 1000.0f,
                        Eigen::Vector3f::Constant(166.66667f)},
        MeshInertiaCase{"HalfFlippedConvex", "half_flipped.obj", "inertia=\"convex\"", "", 1000.0f,
                        Eigen::Vector3f::Constant(166.66667f)},
        MeshInertiaCase{"HalfFlippedExactWarnsAndWeighsAsLegacy", "half_flipped.obj", "inertia=\"exact\"", "",
                        1000.0f, Eigen::Vector3f::Constant(166.66667f),
                        "half_flipped.obj'): its faces are not consistently oriented, which MuJoCo's "
                        "inertia=\"exact\" refuses; its inertia=\"legacy\" mass is used"},
        MeshInertiaCase{"PointsObjLegacy", "points.obj", "", "", 166.666667f, {10.4166667f, 10.4166667f, 16.6666667f}},
        MeshInertiaCase{"PointsObjShell", "points.obj", "inertia=\"shell\"", "", 2366.0254f,
                        {245.281306f, 245.281306f, 394.337567f}}),
    [](const auto& info) { return info.param.label; });

// A mesh given inline imports as the same mesh in an OBJ file does, through
// one mesh per scale for mass, collision and visual; its visual carries it
// (no file to load), scaled. Without faces it is its convex hull, as a
// vertices-only OBJ is.
TEST_F(MjcfFixture, InlineMeshImportsAsTheSameMeshInAFile) {
  const std::string vertices = "0 0 0 1 0 0 0 1 0 0 0 1";
  // OBJ indices start at 1 and the inline face list starts at 0, so "1 3 2" here is "0 2 1" below.
  // Both describe the same outward triangles.
  HX::Test::writeFileBytes(dir() / "tet.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n");
  HX::Test::writeFileBytes(dir() / "points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n");
  // Group 3 hides a geom without stopping its collisions. The first body has a colliding hidden
  // geom and a drawn one without contacts, the second a hidden one alone, so exactly one visual is
  // expected from the three.
  const std::string bodies =
      R"(<body name="b"><geom group="3" type="mesh" mesh="tet" pos="0 0 1"/>)"
      R"(<geom type="mesh" mesh="tet" contype="0" conaffinity="0"/></body>)"
      R"(<body name="h"><geom group="3" type="mesh" mesh="hull" euler="0 0 30"/></body>)";
  const std::string inlineHead = R"(<asset><mesh name="tet" scale="2 1 1" vertex=")" + vertices +
                                 R"(" face="0 2 1 0 1 3 1 2 3 0 3 2"/><mesh name="hull" vertex=")" + vertices +
                                 R"("/></asset>)";
  const std::string fileHead =
      R"(<asset><mesh name="tet" scale="2 1 1" file="tet.obj"/><mesh name="hull" file="points.obj"/></asset>)";
  // The import scale of 2 multiplies the asset's scale (2, 1, 1) to (4, 2, 2), so both kinds of
  // scale must reach the inline vertices.
  const MJCFImportResult given = import(mjcf("<body name=\"root\">" + bodies + "</body>", inlineHead), 2.0f);
  const MJCFImportResult read = MJCFLoader::parseIntoData(
      write(mjcf("<body name=\"root\">" + bodies + "</body>", fileHead), "file.xml"), 2.0f, "DFS", kZUp);
  EXPECT_EQ(given.diagnostics.warnings, std::vector<std::string>{});
  EXPECT_EQ(read.diagnostics.warnings, std::vector<std::string>{});
  // Index 0 is the body "root", which holds no geoms.
  for (int body : {1, 2}) {
    const InertialDesc& a = given.articulation.inertials.at(body);
    const InertialDesc& b = read.articulation.inertials.at(body);
    EXPECT_FLOAT_EQ(a.mass, b.mass) << body;
    expectVec(a.com, b.com);
    expectVec(a.diag_inertia, b.diag_inertia, 1e-3f);
    const CollisionGeomDesc& x = given.articulation.collision_geoms.at(body).at(0);
    const CollisionGeomDesc& y = read.articulation.collision_geoms.at(body).at(0);
    EXPECT_EQ(x.type, CollisionGeomDesc::CONVEX_MESH);
    EXPECT_EQ(x.mesh_file, "");
    ASSERT_TRUE(x.mesh_data && y.mesh_data);
    EXPECT_EQ(x.mesh_data->indices.size(), y.mesh_data->indices.size()) << body;
    // The two routes may list corners in another order or repeat them per face, so copies are
    // sorted and freed of duplicates before they are compared as sets. The values are compared
    // exactly, since both come from the same numbers and the same scaling.
    std::vector<glm::vec3> p = x.mesh_data->positions, q = y.mesh_data->positions;
    const auto byCoordinates = [](const glm::vec3& u, const glm::vec3& v) {
      return std::tie(u.x, u.y, u.z) < std::tie(v.x, v.y, v.z);
    };
    std::sort(p.begin(), p.end(), byCoordinates);
    std::sort(q.begin(), q.end(), byCoordinates);
    p.erase(std::unique(p.begin(), p.end()), p.end());
    q.erase(std::unique(q.begin(), q.end()), q.end());
    EXPECT_EQ(p, q) << body;
  }
  // The scaled tetrahedron holds 4 · 2 · 2 / 6 = 2.667 m³. The body has two geoms of it, so it
  // weighs 5333.3 kg; the geom without contacts counts as well.
  EXPECT_FLOAT_EQ(given.articulation.inertials.at(1).mass, 2.0f * 1000.0f * 16.0f / 6.0f);  // two geoms, scale 4x2x2
  ASSERT_EQ(given.articulation.visual_geoms.size(), 1u);
  const VisualGeomDesc& shown = given.articulation.visual_geoms[0];
  EXPECT_EQ(shown.mesh_file, "");
  // Compares the pointers: the visual and the collision shape share one mesh. Its scale below is 1
  // because the vertices are already scaled; the file's visual names its file and passes the scale
  // (4, 2, 2) on instead.
  EXPECT_EQ(shown.mesh_data, given.articulation.collision_geoms.at(1).at(0).mesh_data);
  expectVec(shown.scale, Eigen::Vector3f::Ones());
  expectVec(read.articulation.visual_geoms.at(0).scale, {4, 2, 2});
}

// A drawn geom of an OBJ of vertices only is drawn as the hull the geom
// weighs and collides as, carried by its visual (scaled, scale 1), whether
// or not the import loaded the mesh for the geom's collision or mass; a
// drawn OBJ with faces is left to the visual's consumer to load.
struct FacelessVisualCase {
  const char* label;
  std::string mesh;  // the mesh asset's file
  std::string geom;  // attributes of the drawn geom
  std::string inertial;  // the body's <inertial>, if any
  bool carried;
};

class MjcfFacelessVisual : public MjcfFixture, public ::testing::WithParamInterface<FacelessVisualCase> {};

// Runs the same geom through different reasons for loading the mesh. The result must depend on
// whether the OBJ has faces, not on whether a mass or a collision happened to need it first.
TEST_P(MjcfFacelessVisual, IsDrawnAsItsHull) {
  const FacelessVisualCase& c = GetParam();
  // Both spellings are written so the case with capitals finds its file where names are
  // case-sensitive. Where they are not, the second write lands on the first file with the same
  // content.
  for (const char* points : {"points.obj", "POINTS.OBJ"})
    HX::Test::writeFileBytes(dir() / points, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n");
  HX::Test::writeFileBytes(dir() / "tet.obj",
                           "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n");
  const MJCFImportResult r =
      import(mjcf("<body name=\"b\">" + c.inertial + "<geom type=\"mesh\" mesh=\"m\" " + c.geom + "/></body>",
                  "<asset><mesh name=\"m\" file=\"" + c.mesh + "\" scale=\"2 1 1\"/></asset>"));
  EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{});
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  const VisualGeomDesc& v = r.articulation.visual_geoms[0];
  // With faces the visual stays a reference: the file name as written and the asset's scale,
  // unapplied. Returning here keeps the checks for carried meshes from touching a null pointer.
  if (!c.carried) {
    EXPECT_EQ(v.mesh_file, c.mesh);
    EXPECT_EQ(v.mesh_data, nullptr);
    expectVec(v.scale, {2, 1, 1});
    return;
  }
  EXPECT_EQ(v.mesh_file, "");
  ASSERT_NE(v.mesh_data, nullptr);
  expectVec(v.scale, Eigen::Vector3f::Ones());
  EXPECT_EQ(v.mesh_data->indices.size(), 12u);  // the tetrahedron's four faces
  float longest = 0.0f;
  for (const glm::vec3& p : v.mesh_data->positions) longest = std::max(longest, p.x);
  // The tetrahedron reaches x = 1 in the file and the asset scales x by 2, so 2 shows that the
  // scale is in the vertices. Together with the visual's scale of 1 this rules out applying it
  // twice.
  EXPECT_FLOAT_EQ(longest, 2.0f);
  // A geom that only draws leaves no collision entry, so this part applies to the colliding case,
  // where the two must share one mesh.
  if (const auto shapes = r.articulation.collision_geoms.find(0); shapes != r.articulation.collision_geoms.end()) {
    EXPECT_EQ(v.mesh_data, shapes->second.at(0).mesh_data);
  }
}

// Gives the body its mass outright. With a geom that is only drawn, nothing but the visual then
// has a use for the mesh.
const std::string kBodyInertial = R"(<inertial pos="0 0 0" mass="1" diaginertia="0.1 0.1 0.1"/>)";

INSTANTIATE_TEST_SUITE_P(
    Geoms, MjcfFacelessVisual,
    ::testing::Values(FacelessVisualCase{"Colliding", "points.obj", "", "", true},
                      FacelessVisualCase{"DrawnOnlyWeighed", "points.obj", kDrawnOnly, "", true},
                      FacelessVisualCase{"DrawnOnlyNeverLoaded", "points.obj", kDrawnOnly, kBodyInertial, true},
                      FacelessVisualCase{"UpperCaseExtension", "POINTS.OBJ", kDrawnOnly, kBodyInertial, true},
                      FacelessVisualCase{"WithFacesDrawnOnly", "tet.obj", kDrawnOnly, kBodyInertial, false}),
    [](const auto& info) { return std::string(info.param.label); });

// What MuJoCo reads of doubtful inline data, the importer reads, saying so.
TEST_F(MjcfFixture, InlineMeshWarnings) {
  const std::string v = R"(vertex="0 0 0 1 0 0 0 1 0 0 0 1" face="0 2 1 0 1 3 1 2 3 0 3 2")";
  writeCube("cube.stl");
  const MJCFImportResult r = import(mjcf(R"(<body name="b"><geom type="mesh" mesh="n"/><geom type="mesh" mesh="f"/>)"
                                         R"(</body>)",
                                         R"(<asset><mesh name="n" )" + v + R"( normal="0 0 1 0 0 1"/>)" +
                                             R"(<mesh name="f" file="cube.stl" )" + v + R"(/></asset>)"));
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("mesh 'n' (line 2) gives 2 normals for 4 vertices; its normals are computed from its faces",
                          "mesh 'f' (line 2) gives both a file and vertex data; the file is read, as MuJoCo reads it"));
  // The cube from the file: 1000 kg; the tetrahedron: 166.667 kg.
  EXPECT_NEAR(r.articulation.inertials.at(0).mass, 1000.0f + 1000.0f / 6.0f, 1e-2f);
}

// An <inertial> wins, and a mesh that only a mass would need is not even read.
TEST_F(MjcfFixture, AnInertialLeavesVisualMeshesUnread) {
  const MJCFImportResult r = import(mjcf(
      R"(<body name="b"><inertial mass="3" diaginertia="1 2 3"/><geom type="mesh" mesh="m" contype="0" )"
      R"(conaffinity="0"/></body>)",
      R"(<asset><mesh name="m" file="absent.obj"/></asset>)"));
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  EXPECT_FLOAT_EQ(r.articulation.inertials.at(0).mass, 3.0f);
  EXPECT_EQ(r.articulation.visual_geoms.size(), 1u);
}

// ---------------------------------------------------------------------------
// Default classes.

TEST_F(MjcfFixture, NestedClassFillsFromItsEnclosingClass) {
  const std::string defaults =
      "<default><default class=\"a\"><geom size=\"0.1\" rgba=\"1 0 0 1\"/>"
      "<default class=\"b\"><geom size=\"0.2\"/></default></default></default>";
  const MJCFImportResult r =
      import(mjcf("<body name=\"x\"><geom name=\"gb\" class=\"b\"/><geom name=\"ga\" class=\"a\"/></body>",
                  defaults));
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_FLOAT_EQ(shapes[0].size.x(), 0.2f);
  EXPECT_FLOAT_EQ(shapes[1].size.x(), 0.1f);
}

// Class "b" gives only a size, so the red has to come from "a" around it. The companion test above
// covers a value both classes give.
TEST_F(MjcfFixture, ClassRgbaReachesVisuals) {
  writeCube("cube.stl");
  const std::string head =
      "<default><default class=\"a\"><geom rgba=\"1 0 0 1\"/><default class=\"b\"><geom size=\"0.2\"/>"
      "</default></default></default><asset><mesh file=\"cube.stl\"/></asset>";
  const MJCFImportResult r = import(mjcf(
      "<body name=\"x\"><geom class=\"b\" type=\"mesh\" mesh=\"cube\" contype=\"0\" conaffinity=\"0\"/></body>",
      head));
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  EXPECT_EQ(r.articulation.visual_geoms[0].rgba, Eigen::Vector4f(1, 0, 0, 1));
}

// The geom without a class shows the top-level default directly. The one in class "c" takes its
// type from there and its size from "c", so defaults merge attribute by attribute and not element
// by element.
TEST_F(MjcfFixture, TopLevelDefaultIsTheRootOfEveryChain) {
  const std::string defaults =
      "<default><geom type=\"box\" size=\"0.3 0.3 0.3\"/><joint damping=\"2\" axis=\"1 0 0\"/>"
      "<default class=\"c\"><geom size=\"0.1 0.1 0.1\"/></default></default>";
  const MJCFImportResult r = import(
      mjcf("<body name=\"x\"><joint name=\"j\"/><geom/><geom class=\"c\"/></body>", defaults));
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].type, CollisionGeomDesc::BOX);
  EXPECT_FLOAT_EQ(shapes[0].size.x(), 0.3f);
  EXPECT_EQ(shapes[1].type, CollisionGeomDesc::BOX);
  EXPECT_FLOAT_EQ(shapes[1].size.x(), 0.1f);
  ASSERT_EQ(jointsOf(r, 0).size(), 1u);
  EXPECT_FLOAT_EQ(jointsOf(r, 0)[0].kd, 2.0f);
  expectVec(jointsOf(r, 0)[0].axis, {1, 0, 0});
}

// MuJoCo refuses a nested class that reuses an enclosing class's name.
TEST_F(MjcfFixture, ANestedClassReusingAnEnclosingNameIsRefused) {
  const std::string defaults =
      "<default><default class=\"a\"><geom size=\"0.1\"/><default class=\"b\"><geom type=\"box\"/>"
      "<default class=\"a\"><geom rgba=\"0 1 0 1\"/></default></default></default></default>";
  EXPECT_EQ(refusalOf(mjcf("<body name=\"x\"><geom class=\"a\" contype=\"0\" conaffinity=\"0\"/><geom "
                           "class=\"b\"/></body>",
                           defaults)),
            "the <default> (line 2) repeats the class name 'a' of the one at line 2; MuJoCo refuses a repeated class "
            "name");
}

// Class "b" gives -1 and -2, yet 0.5 and 3 are expected from "a". A negative margin or stiffness
// reads as "not given", so it must not cover the enclosing class's value while the classes are
// merged.
TEST_F(MjcfFixture, NegativeClassValuesDoNotCount) {
  const std::string defaults =
      "<default><default class=\"a\"><geom margin=\"0.5\"/><joint stiffness=\"3\"/>"
      "<default class=\"b\"><geom margin=\"-1\"/><joint stiffness=\"-2\"/></default></default></default>";
  const MJCFImportResult r = import(mjcf("<body name=\"x\" childclass=\"b\"><joint name=\"j\"/><geom/></body>", defaults));
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_FLOAT_EQ(shapes[0].margin, 0.5f);
  EXPECT_FLOAT_EQ(jointsOf(r, 0).at(0).kp, 3.0f);
}

// ---------------------------------------------------------------------------
// Joints.

struct JointCase {
  std::string label;
  std::string body;  // inside <body name="b">
  float scale;
  std::vector<JointDesc::Type> types;
  std::vector<std::string> names;
  std::vector<Eigen::Vector3f> axes;
  float lo, hi;  // of the first axis
  std::vector<std::string> warnings;
};

class MjcfJoint : public MjcfFixture, public ::testing::WithParamInterface<JointCase> {};

// The body gets a geom so that it weighs something; otherwise every moving case would add a
// warning about mass. Warnings are compared whole, so an import that should be silent is checked
// for that too.
TEST_P(MjcfJoint, ImportsAxesWithTypesLimitsAndWarnings) {
  const JointCase& c = GetParam();
  // Radians keep the expected limits equal to the written ones. Class "k" turns a joint into a
  // slide with an axis and a range, and class "f" gives a hinge an anchor off the origin.
  const std::string head =
      "<compiler angle=\"radian\"/><default><default class=\"k\"><joint type=\"slide\" axis=\"0 1 0\" "
      "range=\"-2 2\"/></default><default class=\"f\"><joint axis=\"1 0 0\" range=\"0 0.8\" "
      "pos=\"0 -0.018 0.0065\"/></default></default>";
  const MJCFImportResult r = import(mjcf("<body name=\"b\">" + c.body + "<geom size=\"0.1\"/></body>", head), c.scale);
  const auto& axes = jointsOf(r, 0);
  // Fatal, because the loop below indexes the case's vectors with the same counter.
  ASSERT_EQ(axes.size(), c.types.size());
  for (size_t i = 0; i < axes.size(); ++i) {
    EXPECT_EQ(axes[i].type, c.types[i]) << i;
    EXPECT_EQ(axes[i].name, c.names[i]) << i;
    expectVec(axes[i].axis, c.axes[i]);
  }
  // Free joints add no axes, so there may be no first entry to read.
  if (!axes.empty()) {
    EXPECT_FLOAT_EQ(axes[0].lo_limit, c.lo);
    EXPECT_FLOAT_EQ(axes[0].hi_limit, c.hi);
  }
  EXPECT_EQ(r.diagnostics.warnings, c.warnings);
}

// The limit used for a joint that claims to be limited but gives no range. The expected warnings
// print it as 3.14159.
const float kL = JointDesc::kDefaultLimit;
// A slide's range is a length and follows the import scale: -0.5 and 0.25 at scale 2 become -1 and
// 0.5. A ball's range "0 1" is its largest angle, so each of its three axes gets -1 to 1. An axis
// that repeats an earlier one of the same kind on the same line is dropped with a warning,
// whichever way it points, but a slide and a hinge on one line are both kept. Hinge axes need not
// be perpendicular to each other.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfJoint,
    ::testing::Values(
        JointCase{"HingeByDefault", "<joint name=\"j\"/>", 1, {JointDesc::REVOLUTE}, {"j"}, {{0, 0, 1}},
                  -JointDesc::kNoLimit, JointDesc::kNoLimit, {}},
        JointCase{"SlideIsPrismaticWithScaledRange",
                  "<joint name=\"s\" type=\"slide\" axis=\"2 0 0\" range=\"-0.5 0.25\"/>",
                  2,
                  {JointDesc::PRISMATIC},
                  {"s"},
                  {{1, 0, 0}},
                  -1.0f,
                  0.5f,
                  {}},
        JointCase{"FreeAddsNothing", "<joint type=\"free\"/>", 1, {}, {}, {}, 0, 0, {}},
        JointCase{"FreeJointElementAddsNothing", "<freejoint/>", 1, {}, {}, {}, 0, 0, {}},
        JointCase{"BallIsThreeOrthogonalAxes",
                  "<joint name=\"sh\" type=\"ball\" range=\"0 1\"/>",
                  1,
                  {JointDesc::REVOLUTE, JointDesc::REVOLUTE, JointDesc::REVOLUTE},
                  {"sh_x", "sh_y", "sh_z"},
                  {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                  -1.0f,
                  1.0f,
                  {}},
        // MuJoCo takes an axis longer than 1e-7 and normalises it.
        JointCase{"ShortAxisIsNormalised",
                  "<joint name=\"z\" axis=\"0 1.01e-7 0\"/>",
                  1,
                  {JointDesc::REVOLUTE},
                  {"z"},
                  {{0, 1, 0}},
                  -JointDesc::kNoLimit,
                  JointDesc::kNoLimit,
                  {}},
        JointCase{"TypeAxisAndRangeFromTheBodyClass",
                  "<joint name=\"k\" class=\"k\"/>",
                  1,
                  {JointDesc::PRISMATIC},
                  {"k"},
                  {{0, 1, 0}},
                  -2.0f,
                  2.0f,
                  {}},
        // A joint's pos, its own or its class's, is held by the body's frame
        // (MjcfJointPivot); a slide's moves nothing. Neither warns.
        JointCase{"PositionOfTheClass",
                  "<joint name=\"fo\" class=\"f\"/>",
                  1,
                  {JointDesc::REVOLUTE},
                  {"fo"},
                  {{1, 0, 0}},
                  0.0f,
                  0.8f,
                  {}},
        JointCase{"SlidePosition",
                  "<joint name=\"x\" type=\"slide\" axis=\"1 0 0\" pos=\"0 0 -1.25\"/>",
                  1,
                  {JointDesc::PRISMATIC},
                  {"x"},
                  {{1, 0, 0}},
                  -JointDesc::kNoLimit,
                  JointDesc::kNoLimit,
                  {}},
        JointCase{"CollinearAxisIsSkipped",
                  "<joint name=\"a\" axis=\"0 0 1\"/><joint name=\"b2\" axis=\"0 0 -1\"/>"
                  "<joint name=\"c\" axis=\"1 0 0\"/>",
                  1,
                  {JointDesc::REVOLUTE, JointDesc::REVOLUTE},
                  {"a", "c"},
                  {{0, 0, 1}, {1, 0, 0}},
                  -JointDesc::kNoLimit,
                  JointDesc::kNoLimit,
                  {"Ignored joint 'b2' on body 'b' because its axis is collinear with earlier joint 'a'."}},
        // Collinear hinges are on one line: the later one's pos anywhere on
        // the earlier one's axis (hinges along parallel lines apart make a
        // chain of links, MjcfJointChain).
        JointCase{"HingeOnTheLineOfAnEarlierOneIsSkipped",
                  "<joint name=\"a\" axis=\"0 1 0\" pos=\"0 0 0.1\"/>"
                  "<joint name=\"a2\" axis=\"0 -1 0\" pos=\"0 0.5 0.1\"/>",
                  1,
                  {JointDesc::REVOLUTE},
                  {"a"},
                  {{0, 1, 0}},
                  -JointDesc::kNoLimit,
                  JointDesc::kNoLimit,
                  {"Ignored joint 'a2' on body 'b' because its axis is collinear with earlier joint 'a'."}},
        // A cylindrical pair: two degrees of freedom on one line, both kept;
        // a second slide on that line is one too many.
        JointCase{"SlideAndHingeOnOneAxisAreBothKept",
                  "<joint name=\"x\" type=\"slide\" axis=\"1 0 0\"/><joint name=\"rx\" axis=\"1 0 0\"/>"
                  "<joint name=\"x2\" type=\"slide\" axis=\"-1 0 0\"/>",
                  1,
                  {JointDesc::PRISMATIC, JointDesc::REVOLUTE},
                  {"x", "rx"},
                  {{1, 0, 0}, {1, 0, 0}},
                  -JointDesc::kNoLimit,
                  JointDesc::kNoLimit,
                  {"Ignored joint 'x2' on body 'b' because its axis is collinear with earlier joint 'x'."}},
        // The root body's joints join it to the world, in document order: a
        // planar walker's root.
        JointCase{"PlanarRootInDocumentOrder",
                  "<joint name=\"rootx\" type=\"slide\" axis=\"1 0 0\"/><joint name=\"rootz\" type=\"slide\" "
                  "axis=\"0 0 1\"/><joint name=\"rooty\" axis=\"0 1 0\"/>",
                  1,
                  {JointDesc::PRISMATIC, JointDesc::PRISMATIC, JointDesc::REVOLUTE},
                  {"rootx", "rootz", "rooty"},
                  {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                  -JointDesc::kNoLimit,
                  JointDesc::kNoLimit,
                  {}},
        // Hinges at any angle are kept (a quadruped's hip).
        JointCase{"SkewHingesAreBothKept",
                  "<joint name=\"hip\" axis=\"0 1 0\"/><joint name=\"abduct\" axis=\"0 0.6 0.8\"/>",
                  1,
                  {JointDesc::REVOLUTE, JointDesc::REVOLUTE},
                  {"hip", "abduct"},
                  {{0, 1, 0}, {0, 0.6f, 0.8f}},
                  -JointDesc::kNoLimit,
                  JointDesc::kNoLimit,
                  {}}),
    [](const auto& info) { return info.param.label; });

// Which joints are limited: those that say limited="true", and under
// limited="auto" (the default) those with a range, own or of their class,
// while the compiler's autolimits is on (its default). Every other joint is
// free both ways, whatever range it gives.
struct LimitCase {
  std::string label;
  std::string compiler;  // attributes of <compiler>
  std::string joint;     // attributes of the joint
  bool limited;
  float lo, hi;  // when limited
  std::vector<std::string> warnings;
};

class MjcfJointLimits : public MjcfFixture, public ::testing::WithParamInterface<LimitCase> {};

// The rule has three inputs: the joint's own or inherited limited, whether there is a range, and
// the compiler's autolimits. The table varies them one at a time.
TEST_P(MjcfJointLimits, FollowMuJoCosLimitedRule) {
  const LimitCase& c = GetParam();
  // "ranged" supplies a range and "free" switches limits off, so a case can inherit either half of
  // the rule and give the other half itself.
  const std::string head = "<compiler angle=\"radian\" " + c.compiler +
                           "/><default><default class=\"ranged\"><joint range=\"-0.5 0.5\"/></default>"
                           "<default class=\"free\"><joint limited=\"false\"/></default></default>";
  const MJCFImportResult r =
      import(mjcf("<body name=\"b\"><joint name=\"j\" " + c.joint + "/><geom size=\"0.1\"/></body>", head));
  const auto& axes = jointsOf(r, 0);
  ASSERT_FALSE(axes.empty());
  // Covers a ball's three axes as well as a single hinge; all must agree. Unlimited ones must hold
  // exactly ±kNoLimit, so a range that was ignored does not leave traces in the limits.
  for (const JointDesc& j : axes) {
    EXPECT_EQ(j.limited(), c.limited) << j.name;
    EXPECT_EQ(j.lo_limit, c.limited ? c.lo : -JointDesc::kNoLimit) << j.name;
    EXPECT_EQ(j.hi_limit, c.limited ? c.hi : JointDesc::kNoLimit) << j.name;
  }
  EXPECT_EQ(r.diagnostics.warnings, c.warnings);
}

const std::string kAutoOff = "autolimits=\"false\"";
// With autolimits off a range alone is not enough, and the joint is left free with a warning.
// limited="true" without a range keeps the joint limited at ±kDefaultLimit, also with a warning.
// In both cases the importer goes on where MuJoCo would refuse the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfJointLimits,
    ::testing::Values(
        LimitCase{"HingeWithoutRange", "", "", false, 0, 0, {}},
        LimitCase{"SlideWithoutRange", "", "type=\"slide\"", false, 0, 0, {}},
        LimitCase{"BallWithoutRange", "", "type=\"ball\"", false, 0, 0, {}},
        LimitCase{"HingeRange", "", "range=\"-1 2\"", true, -1, 2, {}},
        LimitCase{"SlideRange", "", "type=\"slide\" range=\"-0.1 0.3\"", true, -0.1f, 0.3f, {}},
        LimitCase{"BallRange", "", "type=\"ball\" range=\"0 0.7\"", true, -0.7f, 0.7f, {}},
        LimitCase{"RangeLimitedTrue", "", "limited=\"true\" range=\"-1 2\"", true, -1, 2, {}},
        LimitCase{"RangeLimitedFalse", "", "limited=\"false\" range=\"-1 2\"", false, 0, 0, {}},
        LimitCase{"RangeLimitedAuto", "", "limited=\"auto\" range=\"-1 2\"", true, -1, 2, {}},
        LimitCase{"SlideLimitedFalse", "", "type=\"slide\" limited=\"false\" range=\"-1 2\"", false, 0, 0, {}},
        LimitCase{"RangeOfTheClass", "", "class=\"ranged\"", true, -0.5f, 0.5f, {}},
        LimitCase{"LimitedFalseOfTheClass", "", "class=\"free\" range=\"-1 2\"", false, 0, 0, {}},
        LimitCase{"AutolimitsOnSaysSo", "autolimits=\"true\"", "range=\"-1 2\"", true, -1, 2, {}},
        LimitCase{"AutolimitsOffLimitedTrue", kAutoOff, "limited=\"true\" range=\"-1 2\"", true, -1, 2, {}},
        LimitCase{"AutolimitsOffWithoutRange", kAutoOff, "", false, 0, 0, {}},
        LimitCase{"AutolimitsOffRangeOnly",
                  kAutoOff,
                  "range=\"-1 2\"",
                  false,
                  0,
                  0,
                  {"joint 'j' on body 'b' has a range but no 'limited' while the compiler's autolimits is false "
                   "(MuJoCo refuses this); its motion is left unlimited"}},
        LimitCase{"LimitedTrueWithoutRange",
                  "",
                  "limited=\"true\"",
                  true,
                  -kL,
                  kL,
                  {"joint 'j' on body 'b' is limited=\"true\" without a range (MuJoCo refuses this); the limits "
                   "-3.14159 and 3.14159 are used"}}),
    [](const auto& info) { return info.param.label; });

// A class on the joint replaces the body's childclass altogether. The first joint has armature 0
// and not 3, because "own" gives none and "body" is no longer asked.
TEST_F(MjcfFixture, JointOwnClassWinsAndOwnGainsOverrideTheClass) {
  const std::string head =
      "<default><default class=\"body\"><joint damping=\"1\" stiffness=\"2\" armature=\"3\"/></default>"
      "<default class=\"own\"><joint damping=\"7\" actuatorfrcrange=\"-50 30\"/></default></default>";
  const MJCFImportResult r = import(mjcf(
      "<body name=\"b\" childclass=\"body\"><joint name=\"j\" class=\"own\" stiffness=\"5\"/>"
      "<joint name=\"k\" axis=\"1 0 0\"/></body>",
      head));
  const auto& axes = jointsOf(r, 0);
  ASSERT_EQ(axes.size(), 2u);
  EXPECT_FLOAT_EQ(axes[0].kd, 7.0f);
  EXPECT_FLOAT_EQ(axes[0].kp, 5.0f);
  EXPECT_FLOAT_EQ(axes[0].armature, 0.0f);
  // The range "-50 30" is not symmetric while the description holds one limit, so the larger
  // magnitude is taken. The second joint gives no range, and FLT_MAX stands for no limit.
  EXPECT_FLOAT_EQ(axes[0].effort_limit, 50.0f);
  EXPECT_FLOAT_EQ(axes[1].kd, 1.0f);
  EXPECT_FLOAT_EQ(axes[1].kp, 2.0f);
  EXPECT_FLOAT_EQ(axes[1].armature, 3.0f);
  EXPECT_EQ(axes[1].effort_limit, FLT_MAX);
}

// ---------------------------------------------------------------------------
// Joint pivots: MuJoCo turns a body about a hinge's axis through its pos and
// about a ball's pos; the description turns it about its origin, so the
// body's frame sits at that pivot and what it holds moves back by it.

const std::string kPivotClass = R"(<default><default class="pivot"><joint pos="0 0 -0.3"/></default></default>)";

// The description's frame of body "b" (at pos 1 0 0 below a root without
// joints) with `joints`, and where a geom at b's origin lands in it.
struct PivotCase {
  std::string label;
  std::string joints;
  Eigen::Vector3f pivot;  // in MuJoCo's frame of b
};

class MjcfJointPivots : public MjcfFixture, public ::testing::WithParamInterface<PivotCase> {};

// Checks the two halves of the shift together. For a hinge at (0, 0, 0.25) the frame moves to (1,
// 0, 0.25) and the geom to (0, 0, -0.25) within it, which leaves the geom at (1, 0, 0) as written.
// Changing one half without the other would move the shape.
TEST_P(MjcfJointPivots, BodyFrameSitsWhereItsJointsTurnIt) {
  const PivotCase& c = GetParam();
  const MJCFImportResult r = import(mjcf(R"(<body name="r"><geom size="0.1"/><body name="b" pos="1 0 0">)" + c.joints +
                                             R"(<geom size="0.1"/></body></body>)",
                                         kPivotClass));
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  // Body "b" has index 1, below the root "r". Neither is turned, so the pivot can be added in the
  // parent's axes directly.
  expectVec(r.articulation.skeleton_tree->localTranslations.at(1), Eigen::Vector3f(1, 0, 0) + c.pivot);
  expectVec(r.articulation.collision_geoms.at(1).at(0).pos, -c.pivot);
}

// In HingeAxesThatMeet the roll axis is the line x = 0, z = 0 and the pitch axis the line y =
// 0.005, z = 0. They cross at (0, 0.005, 0), which is neither joint's written pos. Slides have no
// say in the pivot, wherever they stand in the list and however far away their pos is.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfJointPivots,
    ::testing::Values(
        PivotCase{"NoJoint", "", {0, 0, 0}},
        PivotCase{"HingeAtTheOrigin", R"(<joint name="h" axis="0 1 0"/>)", {0, 0, 0}},
        PivotCase{"HingeOffTheOrigin", R"(<joint name="h" axis="0 1 0" pos="0 0 0.25"/>)", {0, 0, 0.25f}},
        PivotCase{"BallOffTheOrigin", R"(<joint name="b" type="ball" pos="0.1 0.2 0.3"/>)", {0.1f, 0.2f, 0.3f}},
        PivotCase{"SlidesMoveNothing", R"(<joint name="s" type="slide" pos="5 5 5"/>)", {0, 0, 0}},
        // Even one at the float range's end, which a hinge may not have.
        PivotCase{"FarSlideMovesNothing", R"(<joint name="s" type="slide" pos="3e38 0 0"/>)", {0, 0, 0}},
        // Slides before and after an off-origin hinge: the hinge's pos.
        PivotCase{"SlidesAroundAHinge",
                  R"(<joint name="x" type="slide" axis="1 0 0" pos="0 0 -1"/><joint name="h" axis="0 1 0" )"
                  R"(pos="0 0 0.2"/><joint name="z" type="slide" axis="0 0 1" pos="3 0 0"/>)",
                  {0, 0, 0.2f}},
        PivotCase{"HingesSharingAPos",
                  R"(<joint name="y" axis="0 1 0" pos="0 0 0.1"/><joint name="x" axis="1 0 0" pos="0 0 0.1"/>)",
                  {0, 0, 0.1f}},
        // Written at different points, meeting at one (dm_control's fish
        // fins).
        PivotCase{"HingeAxesThatMeet",
                  R"(<joint name="roll" axis="0 1 0"/><joint name="pitch" axis="1 0 0" pos="0.02 0.005 0"/>)",
                  {0, 0.005f, 0}},
        PivotCase{"PosOfTheJointsClass", R"(<joint name="h" class="pivot"/>)", {0, 0, -0.3f}}),
    [](const auto& info) { return info.param.label; });

// A leg that hangs from a knee at its top: in the zero pose everything the
// leg holds (shapes, visuals, site, centre of mass) and its child lie where
// MuJoCo puts them, in any target, at any scale and in either numbering;
// the leg's frame is at the knee; the skeleton reader agrees.
struct PivotImportCase {
  std::string label;
  float scale;
  CoordinateSystem target;
  Eigen::Matrix3f turn;  // the target's turn of the file's axes
  std::string order;
};

class MjcfJointPivotImport : public MjcfFixture, public ::testing::WithParamInterface<PivotImportCase> {};

// Compares world positions in the zero pose, not local values. The frames may differ from MuJoCo's
// by the pivots, but a point of the model must end up at the same place.
TEST_P(MjcfJointPivotImport, WhatTheBodyHoldsStaysWhereMuJoCoPutsIt) {
  const PivotImportCase& c = GetParam();
  // The leg is turned by 90 degrees about x, so its local (0, 0, z) points along the world's (0,
  // -z, 0). The shift by the knee therefore has to be made in the leg's axes; done in the parent's
  // it would land elsewhere. The ankle is a slide with a far pos that must not move the foot.
  const std::string document = mjcf(R"(<body name="torso" pos="0 0 1"><freejoint/><geom size="0.1"/>
      <body name="leg" pos="0.1 0 -0.5" euler="90 0 0"><joint name="knee" axis="0 1 0" pos="0 0 0.25"/>
        <geom name="shin" type="capsule" fromto="0 0 0.25 0 0 -0.25" size="0.04"/>
        <geom name="pad" type="box" size="0.1 0.1 0.1" pos="0.2 0 0"/>
        <geom type="sphere" size="0.05" contype="0" conaffinity="0" pos="0 0.1 0"/>
        <site name="heel" pos="0 0 -0.25"/><inertial pos="0 0 -0.1" mass="2" diaginertia="1 1 1"/>
        <body name="foot" pos="0 0 -0.25"><joint name="ankle" type="slide" axis="1 0 0" pos="5 5 5"/>
          <geom size="0.03" pos="0.05 0 0"/></body></body></body>)");
  const std::string path = write(document);
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, c.scale, c.order, c.target);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  const ArticulationDesc& a = r.articulation;
  const auto world = HX::Animation::SkeletonState::zeroPose(a.skeleton_tree).computeGlobalTransforms();
  // Looked up by name, so the checks hold for depth-first and breadth-first numbering alike.
  const int leg = a.skeleton_tree->index("leg"), foot = a.skeleton_tree->index("foot");
  // Carries a point from a body's frame into the world using the zero pose, the same path a
  // consumer of the description would take.
  const auto at = [&](int body, const Eigen::Vector3f& local) {
    const HX::Animation::Transform& t = world[static_cast<size_t>(body)];
    return Eigen::Vector3f(t.translation + t.rotation * local);
  };
  // MuJoCo's world positions (the leg turned a quarter about x: its z is
  // the world's y), in the target's axes and units.
  const auto mujoco = [&](float x, float y, float z) { return Eigen::Vector3f(c.turn * (c.scale * Eigen::Vector3f(x, y, z))); };
  // The torso is at (0, 0, 1), the leg's origin at (0.1, 0, 0.5), and the knee 0.25 up the leg's z
  // adds (0, -0.25, 0).
  expectVec(at(leg, Eigen::Vector3f::Zero()), mujoco(0.1f, -0.25f, 0.5f));  // the knee
  const auto& shapes = a.collision_geoms.at(leg);
  ASSERT_EQ(shapes.size(), 2u);
  expectVec(at(leg, shapes[0].from_pos), mujoco(0.1f, -0.25f, 0.5f));
  expectVec(at(leg, shapes[0].to_pos), mujoco(0.1f, 0.25f, 0.5f));
  expectVec(at(leg, shapes[1].pos), mujoco(0.3f, 0, 0.5f));
  std::vector<Eigen::Vector3f> visuals;
  for (const VisualGeomDesc& v : a.visual_geoms)
    if (v.body_index == leg) visuals.push_back(at(leg, v.pos));
  // The two colliding geoms are drawn as well, followed by the sphere without contacts, in
  // document order.
  ASSERT_EQ(visuals.size(), 3u);
  expectVec(visuals[0], mujoco(0.1f, 0, 0.5f));
  expectVec(visuals[1], mujoco(0.3f, 0, 0.5f));
  expectVec(visuals[2], mujoco(0.1f, 0, 0.6f));
  expectVec(at(leg, a.sites.at("heel").pos), mujoco(0.1f, 0.25f, 0.5f));
  expectVec(at(leg, a.inertials.at(leg).com), mujoco(0.1f, 0.1f, 0.5f));
  // The foot turns on a slide only: its frame is MuJoCo's.
  expectVec(at(foot, Eigen::Vector3f::Zero()), mujoco(0.1f, 0.25f, 0.5f));
  expectVec(at(foot, a.collision_geoms.at(foot).at(0).pos), mujoco(0.15f, 0.25f, 0.5f));
  // skelFromMJCF is called without a scale or a target, so its lengths match the import only when
  // neither changes anything.
  if (c.scale == 1.0f && c.target == kZUp) {
    const HX::Animation::SkeletonTree direct = HX::Animation::SkeletonTree::skelFromMJCF(path, c.order);
    for (size_t i = 0; i < direct.localTranslations.size(); ++i)
      expectVec(direct.localTranslations[i], a.skeleton_tree->localTranslations[i]);
  }
}

// The breadth-first case repeats the first with another numbering. The last combines a scale with
// a change of axes, so an error in the order of shifting, scaling and turning would show.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfJointPivotImport,
    ::testing::Values(PivotImportCase{"ZUp", 1.0f, kZUp, Eigen::Matrix3f::Identity(), "DFS"},
                      PivotImportCase{"ZUpBreadthFirst", 1.0f, kZUp, Eigen::Matrix3f::Identity(), "BFS"},
                      // MJCF x, y, z become z, x, y.
                      PivotImportCase{"YUpAtScale2", 2.0f, CoordinateSystem::Y_UP_Z_FORWARD,
                                      (Eigen::Matrix3f() << 0, 1, 0, 0, 0, 1, 1, 0, 0).finished(), "DFS"}),
    [](const auto& info) { return info.param.label; });

// A body whose joints turn it about no one point, or that has more than
// three axes, is a chain of one link per joint in file order: massless links
// at their joints' anchors (a slide's where the link before it is), turned as
// the body is, then the body's own link at its last joint's anchor, holding
// its mass, shapes and sites; the skeleton reader builds the same tree.
struct ChainLink {
  std::string name;
  Eigen::Vector3f translation;  // in its parent link (the shin for the first)
  std::vector<std::string> joints;
};

// The foot's joints and the links they must turn into. The last link is the body itself and
// carries its last joint.
struct JointChainCase {
  std::string label;
  std::string joints;  // of body "foot" at pos 0 0 -0.3 below "shin"
  std::vector<ChainLink> links;  // the last is "foot"
};

class MjcfJointChain : public MjcfFixture, public ::testing::WithParamInterface<JointChainCase> {};

// Walks the chain link by link, then checks that what the foot holds ended up on the last link,
// moved by that link's anchor. At the end the skeleton reader must build the same names, parents
// and translations.
TEST_P(MjcfJointChain, OneLinkPerJointAtItsAnchor) {
  const JointChainCase& c = GetParam();
  const std::string document = mjcf(R"(<body name="shin"><joint/><geom size="0.1"/>)"
                                    "\n" R"(<body name="foot" pos="0 0 -0.3">)" + c.joints +
                                    R"(<geom size="0.1"/><site name="toe"/><inertial pos="0 0 0" mass="2" )"
                                    R"(diaginertia="1 1 1"/><body name="toes" pos="0.1 0 0"/></body></body>)",
                                    kPivotClass);
  const MJCFImportResult r = import(document);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  const ArticulationDesc& a = r.articulation;
  const HX::Animation::SkeletonTree& tree = *a.skeleton_tree;
  // Two more than the links: the shin above the chain and the toes below it.
  ASSERT_EQ(tree.numJoints(), static_cast<int>(c.links.size()) + 2);
  // The chain's translations start at the shin, and the foot's pos there is (0, 0, -0.3), so
  // subtracting it means starting the sum at +0.3. For HingeAxesThatMiss this gives 0.3 - 0.22 -
  // 0.04 = 0.04 along z, the anchor of ankle_x.
  const Eigen::Vector3f pivot = [&] {  // the foot's frame in MuJoCo's frame of the foot
    Eigen::Vector3f p(0, 0, 0.3f);
    for (const ChainLink& l : c.links) p += l.translation;
    return p;
  }();
  for (size_t k = 0; k < c.links.size(); ++k) {
    // The shin is node 0, so link k of the chain is node k + 1 and its parent is the node just
    // before it.
    const int link = static_cast<int>(k) + 1;
    SCOPED_TRACE(c.links[k].name);
    EXPECT_EQ(tree.nodeName(link), c.links[k].name);
    EXPECT_EQ(tree.parentIndex(link), link - 1);
    expectVec(tree.localTranslations[static_cast<size_t>(link)], c.links[k].translation);
    std::vector<std::string> names;
    for (const JointDesc& j : jointsOf(r, link)) names.push_back(j.name);
    EXPECT_EQ(names, c.links[k].joints);
    // Only the last link stands for the body. The links before it must weigh nothing and have no
    // collision entry, or the foot's mass and shapes would be counted more than once.
    const bool own = k + 1 == c.links.size();
    EXPECT_FLOAT_EQ(a.inertials.at(link).mass, own ? 2.0f : 0.0f);
    EXPECT_EQ(a.collision_geoms.contains(link), own);
  }
  const int foot = tree.index("foot");
  // The geom, the site and the centre of mass were all written at the foot's origin, so in the
  // link's frame each lies at minus the anchor. The child body below is shifted by the same
  // amount.
  expectVec(a.collision_geoms.at(foot).at(0).pos, -pivot);
  expectVec(a.sites.at("toe").pos, -pivot);
  EXPECT_EQ(a.sites.at("toe").body_index, foot);
  expectVec(a.inertials.at(foot).com, -pivot);
  EXPECT_EQ(tree.parentIndex(tree.index("toes")), foot);
  expectVec(tree.localTranslations[static_cast<size_t>(tree.index("toes"))], Eigen::Vector3f(0.1f, 0, 0) - pivot);

  // The reader works from a path, so the document is written again; it is the same text the import
  // read.
  const HX::Animation::SkeletonTree direct = HX::Animation::SkeletonTree::skelFromMJCF(write(document), "DFS");
  EXPECT_EQ(direct.names, tree.names);
  EXPECT_EQ(direct.parents, tree.parents);
  for (size_t i = 0; i < direct.localTranslations.size(); ++i)
    expectVec(direct.localTranslations[i], tree.localTranslations[i]);
}

// In PosOfTheClassAndASlide the first link is at -0.3 - 0.3 = -0.6, the slide's link adds nothing,
// and the foot moves from (0, 0, -0.3) to (0, 0.1, 0.1), a step of (0, 0.1, 0.4). A ball's three
// axes stay on one link. The last two cases have joints that share a point or meet, and are split
// only because they would need four axes on one link.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfJointChain,
    ::testing::Values(
        // dm_control's humanoid ankles: the axes miss each other by 1.8 cm.
        JointChainCase{"HingeAxesThatMiss",
                       R"(<joint name="ankle_y" axis="0 1 0" pos="0 0 0.08"/>)"
                       R"(<joint name="ankle_x" axis="2 0 1" pos="0 0 0.04"/>)",
                       {{"foot:ankle_y", {0, 0, -0.22f}, {"ankle_y"}}, {"foot", {0, 0, -0.04f}, {"ankle_x"}}}},
        JointChainCase{"HingeMissingABall",
                       R"(<joint name="h" axis="1 0 0" pos="0 0.1 0.1"/><joint name="b" type="ball" pos="0 0 0.1"/>)",
                       {{"foot:h", {0, 0.1f, -0.2f}, {"h"}}, {"foot", {0, -0.1f, 0}, {"b_x", "b_y", "b_z"}}}},
        JointChainCase{"ParallelHingesApart",
                       R"(<joint name="p" axis="0 1 0"/><joint name="q" axis="0 -1 0" pos="0.1 0 0"/>)",
                       {{"foot:p", {0, 0, -0.3f}, {"p"}}, {"foot", {0.1f, 0, 0}, {"q"}}}},
        // A pos of the joint's class; a slide between the hinges keeps its
        // link where the one before it is.
        JointChainCase{"PosOfTheClassAndASlide",
                       R"(<joint name="a" class="pivot"/><joint name="s" type="slide"/>)"
                       R"(<joint name="c" axis="1 0 0" pos="0 0.1 0.1"/>)",
                       {{"foot:a", {0, 0, -0.6f}, {"a"}},
                        {"foot:s", {0, 0, 0}, {"s"}},
                        {"foot", {0, 0.1f, 0.4f}, {"c"}}}},
        // A hinge through a ball's pos: four axes, more than one link holds,
        // and so do four joints at one point.
        JointChainCase{"HingeThroughABall",
                       R"(<joint name="t" axis="0 1 1" pos="0 0.15 0.12"/>)"
                       R"(<joint name="b" type="ball" pos="0 0.05 0.02"/>)",
                       {{"foot:t", {0, 0.15f, -0.18f}, {"t"}}, {"foot", {0, -0.1f, -0.1f}, {"b_x", "b_y", "b_z"}}}},
        JointChainCase{"FourJointsAtOnePoint",
                       R"(<joint name="x" type="slide" axis="1 0 0"/><joint name="y" type="slide" axis="0 1 0"/>)"
                       R"(<joint name="yaw" axis="0 0 1"/><joint name="roll" axis="1 0 0"/>)",
                       {{"foot:x", {0, 0, -0.3f}, {"x"}},
                        {"foot:y", {0, 0, 0}, {"y"}},
                        {"foot:yaw", {0, 0, 0}, {"yaw"}},
                        {"foot", {0, 0, 0}, {"roll"}}}}),
    [](const auto& info) { return info.param.label; });

// A chain link is named "<body>:<joint>" ("joint<k>" for the body's k-th,
// unnamed, joint), made unique among the tree's names; the DOFs keep their
// names and the file's order in either numbering, and the root's chain
// makes its first joint's link the root link.
TEST_F(MjcfFixture, JointChainLinksAreNamedApartAndKeepTheFilesDofOrder) {
  const std::string document = mjcf(R"(<body name="b"><joint axis="1 0 0" pos="0 0 0.5"/>
      <joint name="j" axis="0 1 0" pos="0 0 1"/><joint name="k" axis="0 1 0" pos="0 0 2"/><geom size="0.1"/>
      <body name="b:j" pos="1 0 0"><joint name="m" axis="0 1 0"/><geom size="0.1"/>
        <body name="leaf"><joint name="n"/><joint name="o" axis="1 0 0" pos="0 0.1 0.1"/><geom size="0.1"/></body>
      </body><body name="c" pos="-1 0 0"><joint name="p"/><geom size="0.1"/></body></body>)");
  for (const std::string order : {"DFS", "BFS"}) {
    SCOPED_TRACE(order);
    const MJCFImportResult r = import(document, 1.0f, order);
    const HX::Animation::SkeletonTree& tree = *r.articulation.skeleton_tree;
    // The numberings differ in where "c" comes. Breadth-first puts it before the leaf's chain,
    // because "c" is one level higher.
    const std::vector<std::string> names =
        order == "DFS" ? std::vector<std::string>{"b:joint0", "b:j~2", "b", "b:j", "leaf:n", "leaf", "c"}
                       : std::vector<std::string>{"b:joint0", "b:j~2", "b", "b:j", "c", "leaf:n", "leaf"};
    EXPECT_EQ(tree.names, names);
    // Collects joints by walking the links in index order, which is how the degrees of freedom are
    // numbered. The joint without a name shows up as an empty string; only its link gets the name
    // "joint0".
    std::vector<std::string> dofs;
    for (int i = 0; i < tree.numJoints(); ++i)
      for (const JointDesc& j : jointsOf(r, i)) dofs.push_back(j.name);
    const std::vector<std::string> expected =
        order == "DFS" ? std::vector<std::string>{"", "j", "k", "m", "n", "o", "p"}
                       : std::vector<std::string>{"", "j", "k", "m", "p", "n", "o"};
    EXPECT_EQ(dofs, expected);
    // Children of a split body hang from its own link at the end of the chain, not from the first
    // link, so they move with all of its joints.
    EXPECT_EQ(tree.parentIndex(tree.index("b:j")), tree.index("b"));
    EXPECT_EQ(tree.parentIndex(tree.index("b:joint0")), -1);
  }
}

// ---------------------------------------------------------------------------
// Geoms: routes, primitives and meshes.

// Every geom is what MuJoCo makes of it: a collision shape unless both its
// contact flags are 0, and drawn (a visual) when its group is 0 to 2 and its
// colour is not fully transparent; class names mean nothing of their own.
struct RouteCase {
  std::string label;
  std::string geoms;
  std::vector<std::string> visuals;                 // mesh file, or "" for a display mesh, in import order
  std::vector<CollisionGeomDesc::Type> collisions;  // in import order; empty: no entry
};

class MjcfGeomRoute : public MjcfFixture, public ::testing::WithParamInterface<RouteCase> {};

// Checks the two decisions separately, since a geom may collide, be drawn, both or neither.
TEST_P(MjcfGeomRoute, CollidesUnlessFlaggedAndIsDrawnByGroup) {
  writeCube("cube.stl");
  // Each class sets part of what decides the route. "cmv" is nested in "cm", so the mesh comes
  // from the outer class and the contact flags from the inner one. "visual" sets only the type, to
  // show that its name has no effect.
  const std::string head =
      "<default><default class=\"pv\"><geom type=\"mesh\" contype=\"0\" conaffinity=\"0\" group=\"2\"/></default>"
      "<default class=\"visual\"><geom type=\"mesh\"/></default><default class=\"collision\"><geom "
      "type=\"mesh\" group=\"3\"/></default><default class=\"cm\"><geom type=\"mesh\" mesh=\"cube\"/>"
      "<default class=\"cmv\"><geom contype=\"0\" conaffinity=\"0\"/></default></default>"
      "<default class=\"hidden\"><geom group=\"5\"/></default></default>"
      "<asset><mesh file=\"cube.stl\"/></asset>";
  const MJCFImportResult r = import(mjcf("<body name=\"b\">" + GetParam().geoms + "</body>", head));
  std::vector<std::string> visuals;
  for (const VisualGeomDesc& v : r.articulation.visual_geoms) {
    visuals.push_back(v.mesh_file);
    // Exactly one of the two is set: a visual without either would draw nothing, and with both a
    // consumer would not know which to use.
    EXPECT_EQ(v.mesh_file.empty(), v.mesh_data != nullptr) << "a display mesh or a mesh file";
  }
  EXPECT_EQ(visuals, GetParam().visuals);
  std::vector<CollisionGeomDesc::Type> types;
  // A body whose geoms do not collide has no entry at all. An entry with no shapes has another
  // meaning, that of a shape that failed to load, so find is used here and not at().
  if (const auto it = r.articulation.collision_geoms.find(0); it != r.articulation.collision_geoms.end()) {
    for (const CollisionGeomDesc& c : it->second) {
      types.push_back(c.type);
      if (c.type == CollisionGeomDesc::CONVEX_MESH) {
        EXPECT_NE(c.mesh_data, nullptr);
      }
    }
  }
  EXPECT_EQ(types, GetParam().collisions);
  EXPECT_TRUE(r.diagnostics.warnings.empty());
}

// Contacts stop only when both flags are 0; one of them at 0 still leaves a collision shape. A
// geom that names a mesh but no type is a sphere fitted to it, so it is drawn from a generated
// mesh and not from cube.stl. In the group case the last geom overrides its class's group 5 with 1
// and is the only one of three that is drawn.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfGeomRoute,
    ::testing::Values(
        // Menagerie's layout: drawn meshes without contacts in group 2,
        // colliding meshes in group 3.
        RouteCase{"SeparateVisualAndCollisionGeoms",
                  "<geom class=\"pv\" mesh=\"cube\"/><geom class=\"collision\" mesh=\"cube\"/>",
                  {"cube.stl"},
                  {CollisionGeomDesc::CONVEX_MESH}},
        RouteCase{"PlainMeshCollidesAndIsDrawn", "<geom type=\"mesh\" mesh=\"cube\"/>", {"cube.stl"},
                  {CollisionGeomDesc::CONVEX_MESH}},
        RouteCase{"BothFlagsZeroIsOnlyDrawn", "<geom type=\"mesh\" mesh=\"cube\" contype=\"0\" conaffinity=\"0\"/>",
                  {"cube.stl"},
                  {}},
        RouteCase{"OneFlagZeroStillCollides", "<geom type=\"mesh\" mesh=\"cube\" contype=\"0\"/>", {"cube.stl"},
                  {CollisionGeomDesc::CONVEX_MESH}},
        RouteCase{"MeshFromTheClassCollides", "<geom class=\"cm\"/>", {"cube.stl"}, {CollisionGeomDesc::CONVEX_MESH}},
        RouteCase{"FlagsFromTheEnclosingClass", "<geom class=\"cmv\"/>", {"cube.stl"}, {}},
        RouteCase{"VisualClassNameAloneCollides", "<geom class=\"visual\" mesh=\"cube\"/>", {"cube.stl"},
                  {CollisionGeomDesc::CONVEX_MESH}},
        // MuJoCo's default kind is a sphere, fitted to the mesh it names.
        RouteCase{"MeshWithoutAKindIsAFittedSphere", "<geom mesh=\"cube\"/>", {""}, {CollisionGeomDesc::SPHERE}},
        RouteCase{"CollidingPrimitiveIsDrawn", "<geom type=\"capsule\" size=\"0.03\" fromto=\"0 0 0 0 0 1\"/>",
                  {""},
                  {CollisionGeomDesc::CAPSULE}},
        RouteCase{"PrimitiveWithoutContactsIsOnlyDrawn",
                  "<geom type=\"box\" size=\"1 1 1\" contype=\"0\" conaffinity=\"0\"/>",
                  {""},
                  {}},
        RouteCase{"GroupsThreeToFiveAreNotDrawn",
                  "<geom type=\"box\" size=\"1 1 1\" group=\"3\"/><geom class=\"hidden\" size=\"0.1\"/><geom "
                  "class=\"hidden\" size=\"0.1\" group=\"1\"/>",
                  {""},
                  {CollisionGeomDesc::BOX, CollisionGeomDesc::SPHERE, CollisionGeomDesc::SPHERE}},
        RouteCase{"NeitherDrawnNorColliding",
                  "<geom type=\"box\" size=\"1 1 1\" group=\"4\" contype=\"0\" conaffinity=\"0\"/>",
                  {},
                  {}},
        RouteCase{"TransparentIsNotDrawn", "<geom size=\"0.1\" rgba=\"1 0 0 0\"/>", {}, {CollisionGeomDesc::SPHERE}},
        RouteCase{"EllipsoidCollidesThroughItsHull", "<geom type=\"ellipsoid\" size=\"0.1 0.2 0.3\"/>", {""},
                  {CollisionGeomDesc::CONVEX_MESH}},
        RouteCase{"HeightFieldsAreDropped", "<geom type=\"hfield\"/><geom size=\"0.1\" group=\"3\"/>", {},
                  {CollisionGeomDesc::SPHERE}}),
    [](const auto& info) { return info.param.label; });

// An OBJ of two objects (cubes of 0.1 m and 0.2 m) is, as MuJoCo compiles an
// MJCF mesh, its first object's faces: weighed (1 kg at MuJoCo's density) and
// drawn from them, so every visual carries that mesh, the drawn-only one
// too (found without loading the file for a mass); it collides as the hull
// of every vertex of the file. One warning names the file and what is left
// out, however many assets use it.
TEST_F(MjcfFixture, ObjOfTwoObjectsIsItsFirstObjectsFaces) {
  // The second object's faces start counting after the first cube's eight vertices, hence the
  // offset of 8.
  const std::string obj = write("o A\n" + HX::Test::cubeObjVertices(0.05f, {0, 0, 0}) + HX::Test::cubeObjFaces(0) +
                                    "o B\n" + HX::Test::cubeObjVertices(0.1f, {1, 0, 0}) + HX::Test::cubeObjFaces(8),
                                "cubes.obj");
  // The second mesh geom neither collides nor weighs, as its mass is 0. Nothing but its visual
  // needs the file, so the rule for drawn geoms has to hold on that path as well.
  const MJCFImportResult r = import(mjcf(R"(<body name="a"><freejoint/><geom type="mesh" mesh="m"/>
      <body name="b"><joint/><geom size="0.1"/><geom type="mesh" mesh="m2" contype="0" conaffinity="0" mass="0"/>
      </body></body>)",
                                         R"(<asset><mesh name="m" file="cubes.obj"/><mesh name="m2" file="cubes.obj"
      scale="2 2 2"/></asset>)"));
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("mesh 'm' (line 2): OBJ file '" + obj +
                          "' holds 2 objects or groups with faces; as MuJoCo compiles a mesh, only the first one's faces "
                          "are read (for its mass, inertia and what is drawn) and the 1 after it left out, while its "
                          "collision hull spans every vertex of the file"));
  const ArticulationDesc& a = r.articulation;
  // The first cube has edge 0.1 m, so 0.001 m³ and 1 kg, with 1 · 0.1² / 6 = 1/600 kg·m² about
  // each axis. With the second cube counted it would weigh 9 kg.
  EXPECT_NEAR(a.inertials.at(0).mass, 1.0f, 1e-5f);
  expectVec(a.inertials.at(0).diag_inertia, Eigen::Vector3f::Constant(1.0f / 600.0f), 1e-7f);
  ASSERT_EQ(a.visual_geoms.size(), 3u);  // a's mesh, b's sphere, b's mesh
  // Index 1 is the sphere of body "b", which has nothing to do with the OBJ.
  for (const VisualGeomDesc& v : {a.visual_geoms[0], a.visual_geoms[2]}) {
    SCOPED_TRACE(v.body_name);
    EXPECT_TRUE(v.mesh_file.empty());
    ASSERT_NE(v.mesh_data, nullptr);
    // Twelve triangles, one cube's worth; both cubes would give 72 indices.
    EXPECT_EQ(v.mesh_data->indices.size(), 36u);
    // The second asset scales by 2, so its cube reaches 0.1 in place of 0.05. The positions carry
    // this because the visual holds finished vertices.
    const float half = v.body_name == "a" ? 0.05f : 0.1f;
    for (const glm::vec3& p : v.mesh_data->positions) EXPECT_NEAR(std::abs(p.x), half, 1e-6f);
  }
  const CollisionGeomDesc& shape = a.collision_geoms.at(0).at(0);
  ASSERT_NE(shape.mesh_data, nullptr);
  float farthest = 0.0f;
  for (const glm::vec3& p : shape.mesh_data->positions) farthest = std::max(farthest, p.x);
  // The second cube is centred at x = 1 with a half edge of 0.1, so a hull over both reaches 1.1.
  EXPECT_NEAR(farthest, 1.1f, 1e-6f);
  EXPECT_EQ(a.collision_geoms.count(1), 1u);
  EXPECT_EQ(a.collision_geoms.at(1).size(), 1u);  // the sphere: the drawn-only mesh does not collide
}

// A primitive that collides with nothing is a visual carrying its display
// mesh, posed like the shape, and still weighs what the shape would.
TEST_F(MjcfFixture, VisualOnlyPrimitiveCarriesItsMeshAndMass) {
  const MJCFImportResult r = import(
      mjcf(R"(<body name="b"><geom type="capsule" size="0.05" fromto="0 0 0 0.4 0 0" rgba="0 1 0 1" contype="0" )"
           R"(conaffinity="0"/></body>)"),
      2.0f);
  EXPECT_FALSE(r.articulation.collision_geoms.contains(0));
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  const VisualGeomDesc& v = r.articulation.visual_geoms[0];
  EXPECT_EQ(v.body_index, 0);
  EXPECT_EQ(v.mesh_file, "");
  EXPECT_EQ(v.rgba, Eigen::Vector4f(0, 1, 0, 1));
  EXPECT_EQ(v.scale, Eigen::Vector3f::Ones());
  expectVec(v.pos, {0.4f, 0, 0});
  ASSERT_NE(v.mesh_data, nullptr);
  // The capsule runs along the segment: 0.8 between its cap centres, radius 0.1.
  Eigen::Vector3f lo = Eigen::Vector3f::Constant(FLT_MAX), hi = -lo;
  for (const glm::vec3& p : v.mesh_data->positions) {
    const Eigen::Vector3f w = v.pos + v.quat * Eigen::Vector3f(p.x, p.y, p.z);
    lo = lo.cwiseMin(w);
    hi = hi.cwiseMax(w);
  }
  // At scale 2 the segment runs from x = 0 to 0.8 and the radius is 0.1, so the ends are at -0.1
  // and 0.9.
  expectVec(lo, {-0.1f, -0.1f, -0.1f}, 1e-4f);
  expectVec(hi, {0.9f, 0.1f, 0.1f}, 1e-4f);
  const float radius = 0.1f, length = 0.8f;
  // Cylinder plus sphere: π · r² · (L + 4r/3) · 1000 with r = 0.1 and L = 0.8, about 29.3 kg.
  EXPECT_NEAR(r.articulation.inertials.at(0).mass,
              1000.0f * std::numbers::pi_v<float> * radius * radius * (length + 4.0f * radius / 3.0f), 1e-2f);
}

// A primitive that cannot be fitted to its mesh is dropped with a warning
// naming the geom, its body, the mesh and why; a colliding one marks the
// fallback, as a mesh that fails to load does.
TEST_F(MjcfFixture, UnfittablePrimitivesWarnAndMarkTheFallback) {
  HX::Test::writeFileBytes(dir() / "square.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
  const MJCFImportResult r = import(
      mjcf(R"(<body name="b"><geom name="flat" type="box" mesh="square"/><geom type="sphere" mesh="gone"/>)"
           R"(<geom type="capsule" mesh="gone" contype="0" conaffinity="0"/></body>)",
           R"(<asset><mesh name="square" file="square.obj"/><mesh name="gone" file="gone.stl"/></asset>)"));
  // at() requires the entry to exist and the check that it is empty. That pair is how a consumer
  // learns that the body wanted shapes and got none.
  EXPECT_TRUE(r.articulation.collision_geoms.at(0).empty());
  EXPECT_TRUE(r.articulation.visual_geoms.empty());
  EXPECT_EQ(r.articulation.inertials.at(0).mass, 0.0f);
  const std::string square = (dir() / "square.obj").string(), gone = (dir() / "gone.stl").string();
  // The file gone.stl is used by two geoms and each gets its own warning, since each is dropped.
  // Unnamed geoms are called by the name of their mesh.
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre(HasSubstr("geom 'flat' on body 'b' cannot be fitted to mesh 'square' ('" + square + "'): "),
                          "failed to load mesh '" + gone + "' of geom 'gone' on body 'b': MJCF collision mesh does not "
                          "open: " + gone + ": No such file or directory; the geom is not imported",
                          HasSubstr("of geom 'gone' on body 'b'")));
}

// MuJoCo refuses a mesh or a fitted primitive given a fromto.
TEST_F(MjcfFixture, MeshWithAFromtoIsRefused) {
  HX::Test::writeFileBytes(dir() / "tet.obj", HX::Test::tetrahedronObj());
  for (const char* kind : {"mesh", "capsule"}) {
    const std::string path = write(mjcf(fmt::format(R"(<body name="b"><geom type="{}" mesh="tet" size="0.1" )"
                                                    R"(fromto="0 0 0 0 0 1"/></body>)",
                                                    kind),
                                        R"(<asset><mesh name="tet" file="tet.obj"/></asset>)"));
    EXPECT_THAT([&] { MJCFLoader::parseIntoData(path, 1.0f, "DFS", kZUp); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    HasSubstr("geom (body 'b', line 4) gives both the mesh 'tet' and a fromto, which MuJoCo refuses")))
        << kind;
  }
}

// An ellipsoid collides through the convex hull of its surface: a stretched
// sphere of at most 64 distinct points, all on the ellipsoid, in the
// geom's frame; it is drawn as a finer one, and weighs as MuJoCo's.
TEST_F(MjcfFixture, EllipsoidCollidesThroughItsHullAndIsDrawn) {
  const MJCFImportResult r = import(
      mjcf(R"(<body name="b"><geom name="e" type="ellipsoid" size="0.1 0.2 0.3" pos="1 0 0" euler="0 0 90" )"
           R"(rgba="0 1 0 1"/><geom type="ellipsoid" size="0.1 0.2" fromto="0 0 0 1 0 0" group="3"/></body>)"),
      2.0f);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 2u);
  const CollisionGeomDesc& e = shapes[0];
  EXPECT_EQ(e.type, CollisionGeomDesc::CONVEX_MESH);
  EXPECT_EQ(e.name, "e");
  expectVec(e.size, {0.2f, 0.4f, 0.6f});
  // The position is scaled but the turn is not: 90 degrees about z takes the ellipsoid's x axis to
  // y.
  expectVec(e.pos, {2, 0, 0});
  expectVec(e.quat * Eigen::Vector3f::UnitX(), {0, 1, 0});
  ASSERT_NE(e.mesh_data, nullptr);
  // The hull mesh may repeat a corner for several faces, so corners are counted as a set. The
  // upper bound is the limit on distinct points, and the lower one guards against a hull too
  // coarse to be round.
  std::set<std::tuple<float, float, float>> distinct;
  for (const glm::vec3& p : e.mesh_data->positions) {
    distinct.emplace(p.x, p.y, p.z);
    // Each point is put into the ellipsoid's equation with the scaled semi-axes 0.2, 0.4 and 0.6.
    // The sum is 1 for a point on the surface.
    EXPECT_NEAR(std::pow(p.x / 0.2f, 2.0f) + std::pow(p.y / 0.4f, 2.0f) + std::pow(p.z / 0.6f, 2.0f), 1.0f, 1e-5f);
  }
  EXPECT_LE(distinct.size(), 64u);
  EXPECT_GT(distinct.size(), 30u);
  // A segment gives both cross-section semi-axes size[0] and its z along the segment.
  expectVec(shapes[1].size, {0.2f, 0.2f, 1.0f});
  expectVec(shapes[1].pos, {1, 0, 0});
  expectVec(shapes[1].quat * Eigen::Vector3f::UnitZ(), {1, 0, 0});
  // Drawn: only the first (the second is in group 3).
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  const VisualGeomDesc& v = r.articulation.visual_geoms[0];
  EXPECT_EQ(v.rgba, Eigen::Vector4f(0, 1, 0, 1));
  ASSERT_NE(v.mesh_data, nullptr);
  // More vertices than the hull: the visual is a finer mesh and not the collision mesh reused.
  EXPECT_GT(v.mesh_data->positions.size(), e.mesh_data->positions.size());
  expectVec(v.pos, e.pos);
  expectRotation(v.quat, e.quat);
  ASSERT_EQ(v.mesh_data->normals.size(), v.mesh_data->positions.size());
  for (size_t i = 0; i < v.mesh_data->positions.size(); ++i) {
    // The normal of x²/a² + y²/b² + z²/c² = 1 is along (x/a², y/b², z/c²).
    const glm::vec3 p = v.mesh_data->positions[i];
    // Divides by the squared semi-axes, 0.2², 0.4² and 0.6². Normals made by stretching a sphere's
    // normals along with its points would lean the wrong way and fail.
    const glm::vec3 gradient = glm::normalize(p / glm::vec3(0.04f, 0.16f, 0.36f));
    EXPECT_GT(glm::dot(gradient, v.mesh_data->normals[i]), 1.0f - 1e-5f) << i;
  }
  // MuJoCo 4.0.1: 25.1327 kg for 0.1 0.2 0.3 and 20.944 for 0.1 0.1 0.5 at
  // density 1000, in file units; the import scale 2 makes every volume 8
  // times larger.
  EXPECT_NEAR(r.articulation.inertials.at(0).mass, 8.0f * (25.132741f + 20.943951f), 1e-2f);
}

// An ellipsoid without three positive semi-axes, which MuJoCo refuses, is
// dropped with a warning; so is a plane, which MuJoCo allows only on bodies
// that do not move and the description cannot hold on any.
TEST_F(MjcfFixture, DegenerateEllipsoidsAndPlanesWarn) {
  const MJCFImportResult r = import(
      mjcf(R"(<body name="base"><geom name="floor" type="plane" size="1 1 1"/><geom type="ellipsoid" size="0.1 0.2"/>)"
           R"(<body name="arm"><joint/><geom name="p" type="plane" size="1 1 1"/><body name="hand">)"
           R"(<geom type="plane" size="1 1 1"/><geom size="0.1"/></body></body></body>)"));
  // The static body has an entry although nothing in it could be imported, while the hand keeps
  // its sphere. Index 1, the arm, is left unchecked.
  EXPECT_EQ(r.articulation.collision_geoms.at(0).size(), 0u);
  EXPECT_EQ(r.articulation.collision_geoms.at(2).size(), 1u);
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("geom 'floor' (body 'base', line 4) is not imported: the description has no plane shape",
                          "geom (body 'base', line 4) has semi-axes (0.1 0.2 0), not three positive sizes; it is not "
                          "imported",
                          "geom 'p' (body 'arm', line 4) is not imported: MuJoCo allows planes only on bodies that do "
                          "not move",
                          "geom (body 'hand', line 4) is not imported: MuJoCo allows planes only on bodies that do not "
                          "move"));
}

// Collects the fields no other test looks at, on three geoms: one with nothing set, one with
// nearly everything set, and a box along a segment.
TEST_F(MjcfFixture, PrimitiveGeomFields) {
  const MJCFImportResult r = import(mjcf(
      "<body name=\"b\"><geom/><geom name=\"c\" type=\"cylinder\" size=\"0.05\" fromto=\"0 0 0 0 0 0.4\" "
      "friction=\"0.5 0.005 0.0001\" margin=\"0.01\" quat=\"0 1 0 0\"/>"
      "<geom type=\"box\" size=\"0.05 0.02\" fromto=\"0 0 0.1 0.3 0 0.1\"/></body>"));
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 3u);
  // A box along a segment: a square section of half side size[0], its z along the segment.
  const CollisionGeomDesc& box = shapes[2];
  // A box cannot keep its segment, so it is turned into sizes and a pose. The segment from (0, 0,
  // 0.1) to (0.3, 0, 0.1) gives half the length, 0.15, and the middle (0.15, 0, 0.1); the second
  // size in the file, 0.02, is not used.
  EXPECT_FALSE(box.has_from_to);
  expectVec(box.size, {0.05f, 0.05f, 0.15f});
  expectVec(box.pos, {0.15f, 0, 0.1f});
  expectVec(box.quat * Eigen::Vector3f::UnitZ(), {1, 0, 0});
  const CollisionGeomDesc& plain = shapes[0];
  EXPECT_EQ(plain.type, CollisionGeomDesc::SPHERE);
  EXPECT_EQ(plain.size, Eigen::Vector3f::Zero());
  EXPECT_FLOAT_EQ(plain.friction, 1.0f);
  // An unset condim and margin read back as -1, a value neither can have, so a consumer can tell
  // them from a given 0.
  EXPECT_EQ(plain.condim, -1);
  EXPECT_FLOAT_EQ(plain.margin, -1.0f);
  const CollisionGeomDesc& c = shapes[1];
  EXPECT_EQ(c.name, "c");
  // A cylinder does keep its two end points, with a flag that says to use them in place of size
  // and pose.
  EXPECT_TRUE(c.has_from_to);
  expectVec(c.to_pos, {0, 0, 0.4f});
  // The file's friction holds three numbers, of which the first, sliding, is kept and used for
  // both the static and the dynamic friction.
  EXPECT_FLOAT_EQ(c.friction, 0.5f);
  EXPECT_FLOAT_EQ(c.physics_material.static_friction, 0.5f);
  EXPECT_FLOAT_EQ(c.physics_material.dynamic_friction, 0.5f);
  EXPECT_EQ(c.condim, -1);
  EXPECT_FLOAT_EQ(c.margin, 0.01f);
  // Eigen lists a quaternion's coefficients as x, y, z, w, while MJCF writes w first. "0 1 0 0" is
  // therefore (1, 0, 0, 0) here.
  EXPECT_EQ(c.quat.coeffs(), Eigen::Vector4f(1, 0, 0, 0));
}

// Every length doubles: the root's position, the box's size and pos, and the vertices of the mesh.
TEST_F(MjcfFixture, ScaleMultipliesPrimitivesAndMeshVertices) {
  writeCube("cube.stl");
  const MJCFImportResult r = import(
      mjcf("<body name=\"b\" pos=\"0 0 1\"><geom type=\"box\" size=\"0.1 0.2 0.3\" pos=\"1 0 0\"/>"
           "<geom type=\"mesh\" mesh=\"cube\" size=\"0.5\"/></body>",
           "<asset><mesh file=\"cube.stl\"/></asset>"),
      2.0f);
  expectVec(r.articulation.skeleton_tree->localTranslations[0], {0, 0, 2});
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 2u);
  expectVec(shapes[0].size, {0.2f, 0.4f, 0.6f});
  expectVec(shapes[0].pos, {2, 0, 0});
  // A geom's size has no meaning for a mesh, so it is passed on as written and not scaled. The
  // mesh's extent comes from its vertices, checked below.
  EXPECT_FLOAT_EQ(shapes[1].size.x(), 0.5f);
  ASSERT_NE(shapes[1].mesh_data, nullptr);
  float largest = 0.0f;
  for (const glm::vec3& p : shapes[1].mesh_data->positions) largest = std::max(largest, p.x);
  EXPECT_FLOAT_EQ(largest, 2.0f);
}

// A mesh asset whose scale mirrors it (negative determinant) keeps its faces
// and normals outward; two mirrors make a rotation and change nothing.
class MjcfMirroredMesh : public MjcfFixture, public ::testing::WithParamInterface<const char*> {};

// A negative determinant turns triangles inside out, so the importer has to reverse their winding
// and turn the normals along. Otherwise contact and lighting would see the inside of the mesh.
TEST_P(MjcfMirroredMesh, KeepsFacesAndNormalsOutward) {
  writeCube("cube.stl");
  const MJCFImportResult r = import(mjcf(
      R"(<body name="b"><geom type="mesh" mesh="m"/></body>)",
      fmt::format(R"(<asset><mesh name="m" file="cube.stl" scale="{}"/></asset>)", GetParam())));
  const auto& shape = r.articulation.collision_geoms.at(0).at(0);
  ASSERT_NE(shape.mesh_data, nullptr);
  const HX::Scene::MeshData& mesh = *shape.mesh_data;
  glm::vec3 centre(0.0f);
  // The mean of the corners lies inside the cube, so a face is inward exactly when it is turned
  // towards it.
  for (const glm::vec3& p : mesh.positions) centre += p / static_cast<float>(mesh.positions.size());
  EXPECT_EQ(HX::Test::inwardFaces(mesh, centre), 0);
  ASSERT_EQ(mesh.normals.size(), mesh.positions.size());
  for (const glm::vec3& n : mesh.normals) EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
  // The body weighs the mirrored cube's volume, without a warning.
  EXPECT_TRUE(r.diagnostics.warnings.empty());
  // Each scale in the list has a determinant of 2 or -2, so the cube weighs 2000 kg in all of them
  // and the sign must not reach the mass.
  EXPECT_NEAR(r.articulation.inertials.at(0).mass, 1000.0f * 2.0f, 1e-2f);
}

INSTANTIATE_TEST_SUITE_P(Scales, MjcfMirroredMesh, ::testing::Values("1 -1 2", "-1 1 2", "-1 -1 -2", "1 1 2"));

// One STL file is used by three assets that differ in scale. Geoms of one asset share one loaded
// mesh, but a mesh scaled another way needs its own, or one geom would show up at the other's
// size.
TEST_F(MjcfFixture, MeshAssetsKeysClassScaleAndSharedLoads) {
  writeCube("meshes/link1.stl");
  // The first asset has no name and is found as "link1", after its file. The asset "nofile" has no
  // data at all; no geom uses it, so it is allowed to stand.
  const std::string head =
      "<compiler meshdir=\"meshes\"/><default><default class=\"mm\"><mesh scale=\"0.001 0.001 0.001\"/>"
      "</default><default class=\"collision\"><geom group=\"3\"/></default><default class=\"visual\"><geom "
      "type=\"mesh\" contype=\"0\" conaffinity=\"0\"/></default></default><asset><mesh file=\"link1.stl\"/>"
      "<mesh name=\"small\" class=\"mm\" "
      "file=\"link1.stl\"/><mesh name=\"nofile\"/><mesh name=\"twice\" file=\"link1.stl\" scale=\"2 2 2\"/>"
      "</asset>";
  const MJCFImportResult r = import(mjcf(
      "<body name=\"b\"><geom class=\"collision\" type=\"mesh\" mesh=\"link1\"/><geom class=\"collision\" "
      "type=\"mesh\" mesh=\"link1\"/><geom class=\"collision\" type=\"mesh\" mesh=\"small\"/>"
      "<geom class=\"collision\" type=\"mesh\" mesh=\"twice\"/><geom class=\"visual\" mesh=\"small\"/></body>",
      head));
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 4u);
  // Pointer comparison: the same asset must give the same object, and "small", read from the same
  // file, a different one.
  EXPECT_EQ(shapes[0].mesh_data, shapes[1].mesh_data);
  EXPECT_NE(shapes[0].mesh_data, shapes[2].mesh_data);
  EXPECT_EQ(shapes[0].name, "link1");
  float largest = 0.0f;
  // `largest` is carried over into the next loop. That works because the first mesh reaches only
  // 0.001 and the next one 2.
  for (const glm::vec3& p : shapes[2].mesh_data->positions) largest = std::max(largest, p.x);
  EXPECT_FLOAT_EQ(largest, 0.001f);
  for (const glm::vec3& p : shapes[3].mesh_data->positions) largest = std::max(largest, p.x);
  EXPECT_FLOAT_EQ(largest, 2.0f);
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  // The scale of the asset's class reaches the visual, which keeps the file name as written,
  // relative to the mesh folder.
  expectVec(r.articulation.visual_geoms[0].scale, Eigen::Vector3f::Constant(0.001f));
  EXPECT_EQ(r.articulation.visual_geoms[0].mesh_file, "link1.stl");
}

// Names MuJoCo does not know where the importer reads the model are typos:
// one warning each, at the first appearance, naming the name, its element
// and line. Names MuJoCo knows but the importer does not read, and whatever
// is in sections it drops whole, pass silently.
struct UnknownNameCase {
  std::string label;
  std::string bodies;
  std::string head;
  std::vector<std::string> warnings;
};

class MjcfUnknownNames : public MjcfFixture, public ::testing::WithParamInterface<UnknownNameCase> {};

// Compares the whole list, so a name reported twice or in another order fails.
TEST_P(MjcfUnknownNames, WarnOncePerNameAtItsFirstPlace) {
  const UnknownNameCase& c = GetParam();
  EXPECT_EQ(import(mjcf(c.bodies, c.head)).diagnostics.warnings, c.warnings);
}

// In the first case "axs" is on two joints and <goem> in two bodies in the second, but each is
// reported once, at its first place. A name can be unknown in one element and known in another, so
// the message names the element as well. The sensor section is dropped whole, so neither the
// misspelt element nor the attribute in it is mentioned.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfUnknownNames,
    ::testing::Values(
        UnknownNameCase{"JointAttribute",
                        R"(<body name="b"><joint name="j" axs="0 1 0"/><joint name="k" axis="1 0 0" axs="0 1 0"/>)"
                        R"(<geom size="0.1"/></body>)",
                        "",
                        {"unknown attribute 'axs' of joint 'j' (body 'b', line 4), which MuJoCo refuses; it is "
                         "ignored"}},
        UnknownNameCase{"Element",
                        R"(<body name="b"><goem size="0.1"/><body name="c"><goem/></body></body>)",
                        "",
                        {"unknown element <goem> in <body>: goem (body 'b', line 4), which MuJoCo refuses; it and "
                         "what it holds are ignored"}},
        UnknownNameCase{"InADefaultClass",
                        R"(<body name="b"/>)",
                        R"(<default><default class="c"><geom sizee="1"/><jiont/></default></default>)",
                        {"unknown attribute 'sizee' of geom (default class 'c', line 2), which MuJoCo refuses; it is "
                         "ignored",
                         "unknown element <jiont> in <default>: jiont (default class 'c', line 2), which MuJoCo "
                         "refuses; it and what it holds are ignored"}},
        UnknownNameCase{"CompilerAndAsset",
                        R"(<body name="b"/>)",
                        R"(<compiler angel="radian"/><asset><mesh name="m" file="m.stl" scael="1 1 1"/></asset>)",
                        {"unknown attribute 'angel' of compiler (line 2), which MuJoCo refuses; it is ignored",
                         "unknown attribute 'scael' of mesh 'm' (line 2), which MuJoCo refuses; it is ignored"}},
        UnknownNameCase{"KnownButUnreadNamesPassSilently",
                        R"(<body name="b" gravcomp="0"><joint name="j" springref="0.1" frictionloss="0"/>)"
                        R"(<geom size="0.1" solref="0.02 1" priority="1" group="2" fluidshape="ellipsoid"/>)"
                        R"(<camera name="cam" mode="fixed"/><light name="l" castshadow="false"/></body>)",
                        R"(<compiler autolimits="true" fusestatic="false"/><option timestep="0.002"/>)"
                        R"(<visual><global offwidth="800"/></visual>)",
                        {}},
        UnknownNameCase{"DroppedSectionsAreNotChecked",
                        R"(<body name="b"><joint name="j"/><geom size="0.1"/></body>)",
                        R"(<sensor><jointpos joint="j" bogus="1"/><jiontpos/></sensor>)",
                        {}}),
    [](const auto& info) { return info.param.label; });

// An element of a thousand attributes is read, each unknown one warned about
// with the element described once; one more attribute refuses the file
// before the XML parser, whose time grows with their square, sees it.
// Signs in comments, CDATA and quoted values are no attributes.
TEST_F(MjcfFixture, AThousandAttributesAreReadAndOneMoreRefusesTheFile) {
  // Writes exactly `attributes` attributes: name and size are the first two, and the loop adds
  // typo2 up to one below the count. The values contain "=" so that a scan that counts such signs
  // without regard to quotes would count too many.
  const auto geom = [](int attributes) {
    std::string text = R"(<geom name="a=b" size="0.1")";
    for (int i = 2; i < attributes; ++i) text += fmt::format(" typo{}='=1'", i);
    return text + "/>";
  };
  // More equals signs than the limit, in a comment and in a CDATA block. Counted as attributes
  // they would refuse the first document below, which must be read.
  const std::string noise = "<!-- " + std::string(3000, '=') + " --><![CDATA[ = = = ]]>";
  const MJCFImportResult r = import(mjcf(noise + "<body name=\"b\">" + geom(1000) + "</body>"));
  // Of 1000 attributes two are known, name and size, so 998 are warned about, typo2 to typo999.
  ASSERT_EQ(r.diagnostics.warnings.size(), 998u);
  EXPECT_EQ(r.diagnostics.warnings.back(),
            "unknown attribute 'typo999' of geom 'a=b' (body 'b', line 4), which MuJoCo refuses; it is ignored");
  const std::string path = write(mjcf(noise + "<body name=\"b\">\n" + geom(1001) + "</body>"));
  try {
    MJCFLoader::parseIntoData(path, 1.0f, "DFS", kZUp);
    // Reached only if no exception came. FAIL returns from the test, and the handler below is for
    // the refusal itself.
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to load MJCF file: " + path +
                                         ": <geom> (line 5) has more than 1000 attributes, which no MJCF element takes");
  }
}

// A drawn geom's colour: its rgba (own or of its class) unless that is
// MuJoCo's default 0.5 grey and a material is named, then the material's
// rgba (its own or its class's, white when neither), else the description's
// grey.
struct ColourCase {
  std::string label;
  std::string geom;  // attributes of a drawn geom
  Eigen::Vector4f rgba;
  std::vector<std::string> warnings;
};

class MjcfGeomColour : public MjcfFixture, public ::testing::WithParamInterface<ColourCase> {};

// The same rule has to hold on separate paths through the importer, for geoms with and without
// contacts and for sites, so one table is run through all of them.
TEST_P(MjcfGeomColour, IsTheGeomsOrItsMaterials) {
  const ColourCase& c = GetParam();
  // The material "classed" uses a class defined later in the document, so classes must be known
  // before materials are resolved. Class "painted" names a material, and "grey", nested in it,
  // adds a colour that has to win over it.
  const std::string head =
      R"(<asset><material name="red" rgba="0.9 0.1 0.1 1"/><material name="plain"/>)"
      R"(<material name="classed" class="tint"/></asset><default><default class="tint"><material rgba="0 0 1 1"/>)"
      R"(</default><default class="painted"><geom material="red"/><site material="red"/><default class="grey">)"
      R"(<geom rgba="0.3 0.3 0.3 1"/><site rgba="0.3 0.3 0.3 1"/>)"
      R"(</default></default></default>)";
  // One rule for geoms drawn only and geoms drawn that also collide.
  for (const std::string flags : {R"(contype="0" conaffinity="0" )", ""}) {
    const MJCFImportResult r =
        import(mjcf(R"(<body name="b"><geom name="g" size="0.1" )" + flags + c.geom + "/></body>", head));
    ASSERT_EQ(r.articulation.visual_geoms.size(), 1u) << flags;
    EXPECT_EQ(r.articulation.visual_geoms[0].rgba, c.rgba) << flags;
    EXPECT_EQ(r.diagnostics.warnings, c.warnings) << flags;
  }
  // A site takes its colour by the same rule (its classes give sites what
  // they give geoms).
  const MJCFImportResult sites = import(mjcf(R"(<body name="b"><site name="g" )" + c.geom + "/></body>", head));
  // Only the colour is compared for sites; their warnings are not part of the case.
  EXPECT_EQ(sites.articulation.sites.at("g").rgba, c.rgba);
}

// An rgba of exactly 0.5 0.5 0.5 1 counts as not given when a material is named, because that is
// the value MuJoCo itself starts from. With neither a colour nor a known material the
// description's own 0.15 grey is used, also after the warning about an unknown material.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfGeomColour,
    ::testing::Values(
        ColourCase{"Neither", "", {0.15f, 0.15f, 0.15f, 1}, {}},
        ColourCase{"OwnRgba", R"(rgba="0 1 0 0.5")", {0, 1, 0, 0.5f}, {}},
        ColourCase{"Material", R"(material="red")", {0.9f, 0.1f, 0.1f, 1}, {}},
        ColourCase{"OwnRgbaOverTheMaterial", R"(rgba="0 1 0 1" material="red")", {0, 1, 0, 1}, {}},
        ColourCase{"MuJoCosDefaultRgbaGivesWay", R"(rgba="0.5 0.5 0.5 1" material="red")", {0.9f, 0.1f, 0.1f, 1},
                   {}},
        ColourCase{"MaterialWithoutRgbaIsWhite", R"(material="plain")", {1, 1, 1, 1}, {}},
        ColourCase{"MaterialRgbaOfItsClass", R"(material="classed")", {0, 0, 1, 1}, {}},
        ColourCase{"MaterialOfTheGeomsClass", R"(class="painted")", {0.9f, 0.1f, 0.1f, 1}, {}},
        ColourCase{"RgbaOfTheGeomsClass", R"(class="grey")", {0.3f, 0.3f, 0.3f, 1}, {}},
        ColourCase{"UnknownMaterial",
                   R"(material="gold")",
                   {0.15f, 0.15f, 0.15f, 1},
                   {"geom 'g' on body 'b' names the material 'gold', which the file does not define; it is drawn "
                    "in its own or the default colour"}}),
    [](const auto& info) { return info.param.label; });

// A file that does not exist and a file of a kind that is not supported are reported in different
// words but have the same effect. The extension ".STL" in capitals is supported.
TEST_F(MjcfFixture, MeshFailuresWarnAndMarkTheFallback) {
  HX::Test::writeFileBytes(dir() / "part.ply", "ply\n");
  HX::Test::writeFileBytes(dir() / "upper.STL", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  const std::string head =
      "<asset><mesh file=\"part.ply\"/><mesh file=\"upper.STL\"/><mesh name=\"gone\" file=\"gone.stl\"/></asset>";
  const std::string path = write(mjcf(
      "<body name=\"b\"><geom type=\"mesh\" mesh=\"gone\"/><body name=\"c\"><geom type=\"mesh\" "
      "mesh=\"part\"/><geom type=\"mesh\" mesh=\"upper\"/></body></body>",
      head));
  const MJCFImportResult m = MJCFLoader::parseIntoData(path, 1.0f, "DFS", kZUp);
  // The first body has one mesh geom and lost it, so its entry is there and empty. The second body
  // lost one of two and keeps the other, in which case nothing is marked.
  EXPECT_TRUE(m.articulation.collision_geoms.at(0).empty());
  ASSERT_EQ(m.articulation.collision_geoms.at(1).size(), 1u);
  EXPECT_EQ(m.articulation.collision_geoms.at(1)[0].type, CollisionGeomDesc::CONVEX_MESH);
  const std::string full = (dir() / "part.ply").string();
  ASSERT_EQ(m.diagnostics.warnings.size(), 2u);
  EXPECT_THAT(m.diagnostics.warnings[0], HasSubstr("failed to load collision mesh '" + (dir() / "gone.stl").string()));
  EXPECT_EQ(m.diagnostics.warnings[1], "failed to load collision mesh '" + full +
                                           "' on body 'c': Unsupported MJCF collision mesh extension: " + full +
                                           "; fallback collision will be used");
}

// A mesh kind that no asset backs, by its own type or its class's, would be
// a shape without vertices; it marks the fallback instead.
TEST_F(MjcfFixture, MeshKindWithoutAMeshMarksTheFallback) {
  const MJCFImportResult r = import(
      mjcf(R"(<body name="b"><geom name="g" type="mesh"/><geom class="m" type="box" size="1 1 1"/>)"
           R"(<geom class="m"/></body>)",
           R"(<default><default class="m"><geom type="mesh"/></default></default>)"));
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].type, CollisionGeomDesc::BOX);
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("mesh geom 'g' on body 'b' has no mesh to collide with; fallback collision will be used",
                          "mesh geom '' on body 'b' has no mesh to collide with; fallback collision will be used"));
}

// ---------------------------------------------------------------------------
// Mesh assets: MuJoCo's binary meshes, refpos and refquat, maxhullvert, and
// the mesh words MuJoCo refuses.

// Distinct positions of a mesh, sorted.
std::vector<glm::vec3> cornersOf(const HX::Scene::MeshData& m) {
  std::vector<glm::vec3> p = m.positions;
  const auto byCoordinates = [](const glm::vec3& u, const glm::vec3& v) {
    return std::tie(u.x, u.y, u.z) < std::tie(v.x, v.y, v.z);
  };
  std::sort(p.begin(), p.end(), byCoordinates);
  p.erase(std::unique(p.begin(), p.end()), p.end());
  return p;
}

// A binary mesh imports as the same mesh in an STL file does (scaled by its
// asset and class, weighed by its inertia mode, collided with), its visual
// carrying it (the visual's consumers read no .msh); one of vertices only is
// their hull; the extension is told in any case.
TEST_F(MjcfFixture, BinaryMeshImportsAsTheSameMeshInAnStlFile) {
  writeCube("cube.stl");
  HX::Test::writeFileBytes(dir() / "cube.msh", HX::Test::mshBytes(HX::Test::cubeMsh()));
  // Drops the face list but keeps the vertices, and gives the file a name in capitals, so that one
  // file covers both the hull rule and the extension.
  HX::Test::MshLists points = HX::Test::cubeMsh();
  points.faces.clear();
  HX::Test::writeFileBytes(dir() / "POINTS.MSH", HX::Test::mshBytes(points));
  // The empty braces are filled with a file type and a file name, so the two documents differ in
  // nothing else.
  const std::string head = R"(<default><default class="big"><mesh scale="2 1 1" inertia="shell"/></default></default>
      <asset><mesh name="cube" class="big" file="cube.{}"/><mesh name="hull" file="{}"/></asset>)";
  const std::string bodies = R"(<body name="a"><geom type="mesh" mesh="cube" pos="0 0 1"/>
      <body name="b"><joint/><geom type="mesh" mesh="hull" euler="0 0 30"/></body></body>)";
  // fmt checks format strings at compile time; this one is a std::string known only at run time,
  // so it has to be marked as such.
  const MJCFImportResult msh = import(mjcf(bodies, fmt::format(fmt::runtime(head), "msh", "POINTS.MSH")), 2.0f);
  const MJCFImportResult stl = MJCFLoader::parseIntoData(
      write(mjcf(bodies, fmt::format(fmt::runtime(head), "stl", "cube.stl")), "stl.xml"), 2.0f, "DFS", kZUp);
  EXPECT_EQ(msh.diagnostics.warnings, std::vector<std::string>{});
  for (int body : {0, 1}) {
    const InertialDesc& a = msh.articulation.inertials.at(body);
    const InertialDesc& b = stl.articulation.inertials.at(body);
    EXPECT_NEAR(a.mass, b.mass, 1e-4f * b.mass) << body;
    expectVec(a.com, b.com);
    expectVec(a.diag_inertia, b.diag_inertia, 1e-4f * b.diag_inertia.norm());
    const CollisionGeomDesc& x = msh.articulation.collision_geoms.at(body).at(0);
    ASSERT_TRUE(x.mesh_data);
    EXPECT_EQ(cornersOf(*x.mesh_data), cornersOf(*stl.articulation.collision_geoms.at(body).at(0).mesh_data)) << body;
    const VisualGeomDesc& v = msh.articulation.visual_geoms.at(static_cast<size_t>(body));
    EXPECT_EQ(v.mesh_file, "");
    // Shares the collision shape's mesh, already scaled, hence the scale of 1 below. Scaling it
    // again would draw it at twice its size.
    EXPECT_EQ(v.mesh_data, x.mesh_data);
    expectVec(v.scale, Eigen::Vector3f::Ones());
  }
  // The class's scale (2, 1, 1) times the import scale 2 gives a box of 4 × 2 × 2 m. Under "shell"
  // its area counts: 2 · (8 + 8 + 4) = 40 m², so 40000 kg.
  EXPECT_NEAR(msh.articulation.inertials.at(0).mass, 1000.0f * 2.0f * (4 * 2 + 4 * 2 + 2 * 2), 1.0f);  // shell
  // The eight corners span a 2 × 2 × 2 cube. The STL document uses the full cube for this body,
  // and its hull and its volume are the same.
  EXPECT_NEAR(msh.articulation.inertials.at(1).mass, 1000.0f * 8.0f, 1e-2f);  // the hull of the corners
  EXPECT_EQ(stl.articulation.visual_geoms.at(0).mesh_file, "cube.stl");
}

// A binary mesh that cannot be read costs its geom: a warning naming the
// file and the value, the fallback collision, no mass; a mesh only drawn
// and never weighed is still read (for its visual), and warned about.
TEST_F(MjcfFixture, UnreadableBinaryMeshWarnsAndMarksTheFallback) {
  // The header claims -8 vertices while the data that follow are those of the good cube, so it is
  // the count itself that has to be refused.
  HX::Test::writeFileBytes(dir() / "bad.msh", HX::Test::mshBytes(HX::Test::cubeMsh(), {{-8, 0, 0, 12}}));
  const std::string full = (dir() / "bad.msh").string();
  const MJCFImportResult r = import(mjcf(
      R"(<body name="b"><geom type="mesh" mesh="bad"/><body name="c"><inertial mass="1" diaginertia="1 1 1"/>)"
      R"(<geom type="mesh" mesh="bad" contype="0" conaffinity="0"/></body></body>)",
      R"(<asset><mesh file="bad.msh"/></asset>)"));
  const std::string why = "MSH file '" + full + "' gives -8 vertices (a count cannot be negative)";
  // The reason is the same text in both warnings; the words around it name the geom's use.
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("failed to load collision mesh '" + full + "' on body 'b': " + why +
                              "; fallback collision will be used",
                          "failed to load mesh '" + full + "' of geom 'bad' on body 'c': " + why +
                              "; the geom is not drawn"));
  EXPECT_TRUE(r.articulation.collision_geoms.at(0).empty());
  EXPECT_EQ(r.articulation.inertials.at(0).mass, 0.0f);
  EXPECT_TRUE(r.articulation.visual_geoms.empty());
}

// refpos and refquat give the frame the mesh's vertices are written in: a
// vertex v is refquat⁻¹ (v − refpos), scaled afterwards, for its mass,
// collision and visual alike (the visual carries the moved mesh; a refquat
// that is the identity once normalised moves nothing). The cube [0, 1]^3
// has its centre at (0.5, 0.5, 0.5).
struct MeshFrameCase {
  const char* label;
  std::string mesh;  // attributes of the cube's mesh asset
  std::string geom;  // attributes of its geom
  float scale;       // of the import
  Eigen::Vector3f centre;
  bool carried;
};

class MjcfMeshFrame : public MjcfFixture, public ::testing::WithParamInterface<MeshFrameCase> {};

// The centre is measured twice, as the centre of mass and as the mean of the collision corners, so
// a frame applied to one and not to the other shows up.
TEST_P(MjcfMeshFrame, MovesTheMeshForMassCollisionAndVisual) {
  const MeshFrameCase& c = GetParam();
  writeCube("cube.stl");
  const MJCFImportResult r =
      import(mjcf(R"(<body name="b"><geom type="mesh" mesh="m" )" + c.geom + "/></body>",
                  R"(<asset><mesh name="m" file="cube.stl" )" + c.mesh + "/></asset>"),
             c.scale);
  EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{});
  expectVec(r.articulation.inertials.at(0).com, c.centre);
  const CollisionGeomDesc& shape = r.articulation.collision_geoms.at(0).at(0);
  Eigen::Vector3f mean = Eigen::Vector3f::Zero();
  const std::vector<glm::vec3> corners = cornersOf(*shape.mesh_data);
  ASSERT_EQ(corners.size(), 8u);
  // The corners are taken through the shape's own pose, because the importer is free to put the
  // move into the vertices or into the pose.
  for (const glm::vec3& p : corners) mean += shape.pos + shape.quat * Eigen::Vector3f(p.x, p.y, p.z);
  expectVec(mean / 8.0f, c.centre);
  const VisualGeomDesc& v = r.articulation.visual_geoms.at(0);
  // A visual that names a file cannot say how its vertices were moved, so a moved mesh has to be
  // handed over whole, and it is the collision shape's.
  if (c.carried) {
    EXPECT_EQ(v.mesh_file, "");
    EXPECT_EQ(v.mesh_data, shape.mesh_data);
  } else {
    EXPECT_EQ(v.mesh_file, "cube.stl");
    EXPECT_EQ(v.mesh_data, nullptr);
  }
}

// A quarter turn about z, written w first. The mesh is turned by its inverse, so +y goes to +x and
// +x to -y.
const std::string kQuarterTurnZ = R"(refquat="0.70710678 0 0 0.70710678")";
// RefposRefquatThenScale in steps: (0.5, 0.5, 0.5) minus (0, 1, 0) is (0.5, -0.5, 0.5), the
// inverse quarter turn makes it (-0.5, -0.5, 0.5), and the scale of 3 along x gives (-1.5, -0.5,
// 0.5). Scaling first would give another result, so the order is fixed by this case. In
// InTheGeomFrame the geom's own turn and position come after all of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfMeshFrame,
    ::testing::Values(
        MeshFrameCase{"Unmoved", "", "", 1.0f, {0.5f, 0.5f, 0.5f}, false},
        MeshFrameCase{"Refpos", R"(refpos="1 0 0")", "", 1.0f, {-0.5f, 0.5f, 0.5f}, true},
        MeshFrameCase{"RefposThenScale", R"(refpos="1 0 0" scale="2 2 2")", "", 1.0f, {-1.0f, 1.0f, 1.0f}, true},
        MeshFrameCase{"RefposThenImportScale", R"(refpos="1 0 0")", "", 2.0f, {-1.0f, 1.0f, 1.0f}, true},
        MeshFrameCase{"Refquat", kQuarterTurnZ, "", 1.0f, {0.5f, -0.5f, 0.5f}, true},
        MeshFrameCase{"RefposRefquatThenScale", R"(refpos="0 1 0" scale="3 1 1" )" + kQuarterTurnZ, "", 1.0f,
                      {-1.5f, -0.5f, 0.5f}, true},
        MeshFrameCase{"InTheGeomFrame", R"(refpos="1 0 0")", R"(pos="0 0 1" euler="0 0 90")", 1.0f,
                      {-0.5f, -0.5f, 1.5f}, true},
        MeshFrameCase{"IdentityOnceNormalised", R"(refquat="2 0 0 0")", "", 1.0f, {0.5f, 0.5f, 0.5f}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// maxhullvert bounds the convex hull a mesh collides with: a mesh of
// vertices only is that bounded hull (the cube's corners under 5 weigh 500
// kg, as MuJoCo weighs them), a mesh with faces keeps them for its legacy
// mass and visual and weighs its bounded hull under inertia="convex"; -1 and
// no bound collide with the whole mesh; a class gives the bound too.
struct HullBoundCase {
  const char* label;
  std::string file;
  std::string mesh;  // attributes of the mesh asset
  size_t corners;    // of the collision mesh
  float mass;        // 0: the collision hull's volume at 1000 kg/m^3
};

class MjcfHullBound : public MjcfFixture, public ::testing::WithParamInterface<HullBoundCase> {};

// Keeps the two effects of the bound apart: how many corners the collision mesh has, and whether
// the mass follows the reduced hull or the full mesh.
TEST_P(MjcfHullBound, BoundsTheCollisionHullAndWhatWeighsIt) {
  const HullBoundCase& c = GetParam();
  writeCube("cube.stl");
  std::string corners;  // the cube's corners in MuJoCo's order 4x + 2y + z
  // The three bits of i are the coordinates: i = 5 is 101 in binary, so "1 0 1". The order
  // matters, since which corners a bounded hull keeps may depend on the order of the points.
  for (int i = 0; i < 8; ++i) corners += fmt::format("v {} {} {}\n", i >> 2 & 1, i >> 1 & 1, i & 1);
  HX::Test::writeFileBytes(dir() / "corners.obj", corners);
  const MJCFImportResult r = import(mjcf(R"(<body name="b"><geom type="mesh" mesh="m"/></body>)",
                                         R"(<default><default class="five"><mesh maxhullvert="5"/></default></default>)"
                                         R"(<asset><mesh name="m" file=")" + c.file + "\" " + c.mesh + "/></asset>"));
  EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{});
  const CollisionGeomDesc& shape = r.articulation.collision_geoms.at(0).at(0);
  EXPECT_EQ(cornersOf(*shape.mesh_data).size(), c.corners);
  // For a mesh with faces the hull's volume is not a round number known in advance, so the
  // collision mesh itself is measured. This checks that mass and collision use the same hull.
  const float mass = c.mass > 0.0f
                         ? c.mass
                         : 1000.0f * static_cast<float>(
                                         Detail::meshMassOf(*shape.mesh_data, Detail::MeshInertia::CONVEX).measure);
  EXPECT_NEAR(r.articulation.inertials.at(0).mass, mass, 1e-3f * mass);
}

// Four corners leave a tetrahedron of 1/6 m³ and so 166.7 kg. The cube with faces keeps its 1000
// kg under a bound of 5 and only its collision mesh shrinks; with inertia="convex" its mass
// follows the hull. A bound above the eight corners has no effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfHullBound,
    ::testing::Values(HullBoundCase{"CornersUnbounded", "corners.obj", "", 8, 1000.0f},
                      HullBoundCase{"CornersMinusOne", "corners.obj", R"(maxhullvert="-1")", 8, 1000.0f},
                      HullBoundCase{"CornersFive", "corners.obj", R"(maxhullvert="5")", 5, 500.0f},
                      HullBoundCase{"CornersFour", "corners.obj", R"(maxhullvert="4")", 4, 1000.0f / 6.0f},
                      HullBoundCase{"CornersFiveByClass", "corners.obj", R"(class="five")", 5, 500.0f},
                      HullBoundCase{"OwnBoundOverTheClass", "corners.obj", R"(class="five" maxhullvert="4")", 4,
                                    1000.0f / 6.0f},
                      HullBoundCase{"FacesKeepTheirLegacyMass", "cube.stl", R"(maxhullvert="5")", 5, 1000.0f},
                      HullBoundCase{"FacesWeighTheBoundedHullWhenConvex", "cube.stl",
                                    R"(maxhullvert="5" inertia="convex")", 5, 0.0f},
                      HullBoundCase{"BoundAboveTheHull", "cube.stl", R"(maxhullvert="100")", 8, 1000.0f}),
    [](const auto& info) { return std::string(info.param.label); });

// Two meshes of one name are refused, as MuJoCo refuses them, naming the
// name and both meshes by their lines; a mesh without a name is named by its
// file's stem. Meshes and materials do not share names.
struct RepeatedMeshCase {
  const char* label;
  std::string assets;  // the <asset> sections, from line 2 of the file
  std::string message;  // "" when the file imports
};

class MjcfRepeatedMesh : public MjcfFixture, public ::testing::WithParamInterface<RepeatedMeshCase> {};

// Refused when the file is read, whether or not a geom uses the name or the mesh files exist: some
// cases name files that were not written, and the message is about the names all the same.
TEST_P(MjcfRepeatedMesh, IsRefusedNamingBothMeshes) {
  writeCube("cube.stl");
  writeCube("sub/cube.stl");
  const std::string path = write(mjcf(R"(<body name="b"><geom type="mesh" mesh="m"/></body>)", GetParam().assets));
  // An empty message marks the case that must import, a mesh and a material of one name.
  if (GetParam().message.empty()) {
    EXPECT_NO_THROW(MJCFLoader::parseIntoData(path, 1.0f, "DFS", kZUp));
    return;
  }
  EXPECT_THAT([&] { MJCFLoader::parseIntoData(path, 1.0f, "DFS", kZUp); },
              ::testing::ThrowsMessage<std::runtime_error>("Failed to load MJCF file: " + path + ": " +
                                                           GetParam().message));
}

// A name can clash with another name, a file's stem with another stem, and a name with a stem. In
// the message a mesh without a name appears as plain "mesh" with its line, while the clashing name
// is given after it. In TwoStems the folders differ, but only the file's own name counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfRepeatedMesh,
    ::testing::Values(
        RepeatedMeshCase{"TwoNames", "<asset><mesh name=\"m\" file=\"cube.stl\"/>\n<mesh name=\"m\" file=\"x.stl\"/></asset>",
                         "mesh 'm' (line 2) and mesh 'm' (line 3) are both named 'm' (a mesh without a name is named "
                         "by its file's stem); MuJoCo refuses repeated mesh names"},
        RepeatedMeshCase{"InTwoSections",
                         "<asset><mesh name=\"m\" file=\"cube.stl\"/></asset>\n\n<asset><mesh name=\"m\" "
                         "vertex=\"0 0 0 1 0 0 0 1 0 0 0 1\"/></asset>",
                         "mesh 'm' (line 2) and mesh 'm' (line 4) are both named 'm' (a mesh without a name is named "
                         "by its file's stem); MuJoCo refuses repeated mesh names"},
        RepeatedMeshCase{"TwoStems",
                         "<asset><mesh name=\"m\" file=\"cube.stl\"/><mesh file=\"cube.stl\"/>\n<mesh "
                         "file=\"sub/cube.stl\"/></asset>",
                         "mesh (line 2) and mesh (line 3) are both named 'cube' (a mesh without a name is named by its "
                         "file's stem); MuJoCo refuses repeated mesh names"},
        RepeatedMeshCase{"ANameAndAStem",
                         "<asset><mesh file=\"m.stl\"/>\n<mesh name=\"m\" file=\"cube.stl\"/></asset>",
                         "mesh (line 2) and mesh 'm' (line 3) are both named 'm' (a mesh without a name is named by "
                         "its file's stem); MuJoCo refuses repeated mesh names"},
        RepeatedMeshCase{"AMaterialOfTheName",
                         "<asset><mesh name=\"m\" file=\"cube.stl\"/><material name=\"m\"/></asset>", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// An inertia mode must be one of MuJoCo's words exactly; a blank one, the
// own or a class's, is refused as MuJoCo refuses it.
TEST_F(MjcfFixture, MeshInertiaWordsAreMuJoCosOnly) {
  writeCube("cube.stl");
  for (const auto& [head, message] : std::vector<std::pair<std::string, std::string>>{
           {R"(<asset><mesh name="m" file="cube.stl" inertia=""/></asset>)",
            "mesh 'm' (line 2) has an invalid 'inertia': '' (expected one of legacy, exact, convex, shell)"},
           {R"(<asset><mesh name="m" file="cube.stl" inertia=" exact"/></asset>)",
            "mesh 'm' (line 2) has an invalid 'inertia': ' exact' (expected one of legacy, exact, convex, shell)"},
           {R"(<default><mesh inertia=""/></default><asset><mesh name="m" file="cube.stl"/></asset>)",
            "mesh (default class 'main', line 2) has an invalid 'inertia': '' (expected one of legacy, exact, convex, "
            "shell)"}}) {
    const std::string path = write(mjcf(R"(<body name="b"><geom type="mesh" mesh="m"/></body>)", head));
    EXPECT_THAT([&] { MJCFLoader::parseIntoData(path, 1.0f, "DFS", kZUp); },
                ::testing::ThrowsMessage<std::runtime_error>("Failed to load MJCF file: " + path + ": " + message))
        << head;
  }
}

// ---------------------------------------------------------------------------
// Sites.

TEST_F(MjcfFixture, SitesByClassWithZaxisAndScale) {
  const std::string head = "<default><default class=\"s\"><site type=\"box\" size=\"0.1 0.2 0.3\"/></default></default>";
  const MJCFImportResult r = import(
      mjcf("<body name=\"b\" childclass=\"s\"><site class=\"s\"/><site name=\"down\" zaxis=\"0 0 -1\"/>"
           "<site name=\"both\" quat=\"0 1 0 0\" zaxis=\"1 0 0\" rgba=\"1 2 3 4\"/></body>",
           head),
      2.0f);
  ASSERT_EQ(r.articulation.sites.size(), 2u);
  const SiteDesc& down = r.articulation.sites.at("down");
  EXPECT_EQ(down.type, SiteDesc::BOX);
  // The size comes from the body's childclass and is scaled by 2 like other lengths.
  expectVec(down.size, {0.2f, 0.4f, 0.6f});
  EXPECT_TRUE(down.has_zaxis);
  expectVec(down.zaxis, {0, 0, -1});
  // The zaxis is kept as written and also turned into a rotation, and the two have to agree. For a
  // direction straight down the rotation is a half turn, where the axis is not determined, so the
  // turned z axis is checked and not the quaternion.
  expectVec(down.quat * Eigen::Vector3f::UnitZ(), {0, 0, -1});
  const SiteDesc& both = r.articulation.sites.at("both");
  // A quat takes precedence over a zaxis on the same site, and the flag must say so, or a consumer
  // would use the ignored direction. The colour's values above 1 come through unclamped.
  EXPECT_FALSE(both.has_zaxis);
  EXPECT_EQ(both.quat.coeffs(), Eigen::Vector4f(1, 0, 0, 0));
  EXPECT_EQ(both.rgba, Eigen::Vector4f(1, 2, 3, 4));
}

// ---------------------------------------------------------------------------
// Orientation forms.

struct OrientationCase {
  std::string label;
  std::string compiler;
  std::string attribute;  // on the body, a geom and an inertial
  Eigen::Quaternionf expected;
};

class MjcfOrientation : public MjcfFixture, public ::testing::WithParamInterface<OrientationCase> {};

// One rotation is expected three times. The elements are read in different places, and a form
// supported in only one of them would fail here.
TEST_P(MjcfOrientation, BodiesGeomsAndInertialsHonourEveryForm) {
  const OrientationCase& c = GetParam();
  const MJCFImportResult r = import(
      mjcf("<body name=\"b\" " + c.attribute + "><inertial mass=\"1\" diaginertia=\"1 2 3\" " + c.attribute +
               "/><geom type=\"box\" size=\"1 1 1\" " + c.attribute + "/></body>",
           c.compiler));
  expectRotation(r.articulation.skeleton_tree->localRotations[0], c.expected);
  expectRotation(r.articulation.collision_geoms.at(0)[0].quat, c.expected);
  expectRotation(r.articulation.inertials.at(0).quat, c.expected);
}

// Eigen's AngleAxis expects a unit axis, so the axis is normalised here and callers may pass any
// length but zero.
Eigen::Quaternionf aboutAxis(float angle, const Eigen::Vector3f& axis) {
  return Eigen::Quaternionf(Eigen::AngleAxisf(angle, axis.normalized()));
}

const float kHalfPi = std::numbers::pi_v<float> / 2;
// "xyaxes" gives where x and y go: x to y and y to -x is a quarter turn about z. A zaxis along x
// is the shortest turn from z, a quarter about y. Lower-case letters in eulerseq turn about the
// moving axes, so the matrices multiply in the written order, X · Y for "xyz"; capitals turn about
// the fixed axes and the order is reversed, Y · X.
INSTANTIATE_TEST_SUITE_P(
    Forms, MjcfOrientation,
    ::testing::Values(
        OrientationCase{"Quat", "", "quat=\"0.7071068 0 0 0.7071068\"", aboutAxis(kHalfPi, {0, 0, 1})},
        OrientationCase{"AxisAngleDegrees", "", "axisangle=\"0 0 1 90\"", aboutAxis(kHalfPi, {0, 0, 1})},
        OrientationCase{"AxisAngleRadians", "<compiler angle=\"radian\"/>", "axisangle=\"1 0 0 1.5707964\"",
                        aboutAxis(kHalfPi, {1, 0, 0})},
        OrientationCase{"XYAxes", "", "xyaxes=\"0 1 0 -1 0 0\"", aboutAxis(kHalfPi, {0, 0, 1})},
        OrientationCase{"ZAxis", "", "zaxis=\"1 0 0\"", aboutAxis(kHalfPi, {0, 1, 0})},
        OrientationCase{"EulerDefaultXyzIntrinsic", "", "euler=\"90 90 0\"",
                        aboutAxis(kHalfPi, {1, 0, 0}) * aboutAxis(kHalfPi, {0, 1, 0})},
        OrientationCase{"EulerZyxIntrinsic", "<compiler eulerseq=\"zyx\"/>", "euler=\"90 90 0\"",
                        aboutAxis(kHalfPi, {0, 0, 1}) * aboutAxis(kHalfPi, {0, 1, 0})},
        OrientationCase{"EulerXYZExtrinsic", "<compiler eulerseq=\"XYZ\"/>", "euler=\"90 90 0\"",
                        aboutAxis(kHalfPi, {0, 1, 0}) * aboutAxis(kHalfPi, {1, 0, 0})}),
    [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Inertia.

TEST_F(MjcfFixture, InertiaFromTwoSpheres) {
  const MJCFImportResult r = import(
      mjcf("<body name=\"b\"><geom size=\"0.1\" pos=\"0.1 0 0\"/><geom size=\"0.1\" pos=\"-0.1 0 0\"/></body>",
           "<compiler inertiafromgeom=\"true\"/>"));
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_NEAR(in.mass, 8.37758f, 1e-4f);
  expectVec(in.com, {0, 0, 0});
  expectVec(in.diag_inertia, {0.0335103f, 0.117286f, 0.117286f}, 1e-5f);
  expectRotation(in.quat, Eigen::Quaternionf::Identity());
}

TEST_F(MjcfFixture, GeomInertiaFollowsTheGeomOrientation) {
  // A box long along x, turned a quarter about z, is long along y in the body.
  const MJCFImportResult r =
      import(mjcf("<body name=\"b\"><geom type=\"box\" size=\"0.3 0.1 0.1\" density=\"100\" "
                  "axisangle=\"0 0 1 90\"/></body>"));
  const InertialDesc& in = r.articulation.inertials.at(0);
  const float m = 100.0f * 8 * 0.3f * 0.1f * 0.1f;
  // Rebuilds the tensor in the body's axes, since the importer may list the principal moments in
  // an order of its own and put the rest into the quaternion.
  const Eigen::Matrix3f body = in.quat.toRotationMatrix() * in.diag_inertia.asDiagonal() *
                               in.quat.toRotationMatrix().transpose();
  EXPECT_NEAR(body(0, 0), m * (0.09f + 0.01f) / 3, 1e-6f);  // about x: the long axis now lies across it
  EXPECT_NEAR(body(1, 1), m * (0.01f + 0.01f) / 3, 1e-6f);
}

// The six numbers are xx, yy, zz, xy, xz, yz. The xy block of 2 and 1 has eigenvalues 2 ± 1, so
// the moments are 1, 3 and 3.
TEST_F(MjcfFixture, FullInertiaIsDiagonalised) {
  const MJCFImportResult r = import(mjcf(
      "<body name=\"b\"><inertial mass=\"2\" pos=\"0.1 0 0\" fullinertia=\"2 2 3 1 0 0\"/></body>"
      "", ""));
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_FLOAT_EQ(in.mass, 2.0f);
  expectVec(in.diag_inertia, {1, 3, 3});
  const Eigen::Matrix3f R = in.quat.toRotationMatrix();
  Eigen::Matrix3f expected;
  expected << 2, 1, 0, 1, 2, 0, 0, 0, 3;
  // Two moments are equal, so the axes belonging to them are not unique. Rebuilding the tensor
  // checks the quaternion without assuming which axes were picked.
  EXPECT_TRUE((R * in.diag_inertia.asDiagonal() * R.transpose()).isApprox(expected, 1e-5f));
}

// The bounds are minimums and apply to each moment by itself: 1e-6 is raised to 1e-3 and the two
// of 0.5 stay. They reach an <inertial> as they reach a mass that comes from geoms.
TEST_F(MjcfFixture, CompilerBoundsRaiseAnInertialsMassAndMoments) {
  const MJCFImportResult r = import(mjcf(
      "<body name=\"b\"><inertial pos=\"0 0 0\" mass=\"0.01\" diaginertia=\"1e-6 0.5 0.5\"/></body>",
      "<compiler boundmass=\"0.1\" boundinertia=\"1e-3\"/>"));
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_FLOAT_EQ(in.mass, 0.1f);
  EXPECT_EQ(in.diag_inertia, Eigen::Vector3f(1e-3f, 0.5f, 0.5f));
}

// MuJoCo 4.0.1 gives every body at least the bounds, a body with a site
// only or a massless geom included; the importer puts them at the body's
// origin. (MuJoCo puts such a body's inertial frame at the body's own pos
// and quat in its parent, which the body frame cannot mean.)
TEST_F(MjcfFixture, BoundsGiveMasslessBodiesTheirMassAndMoments) {
  const std::string bodies =
      R"(<body name="a" pos="0 0 1"><site name="s"/><body name="b" pos="0 2 0" euler="30 0 0"><joint/>)"
      R"(<geom size="0.1" mass="0"/></body></body>)";
  const MJCFImportResult both = import(mjcf(bodies, R"(<compiler boundmass="0.5" boundinertia="0.01"/>)"));
  const MJCFImportResult moments = import(mjcf(bodies, R"(<compiler boundinertia="0.01"/>)"));
  // Without bounds, as in MuJoCo, the body of a site weighs nothing; the
  // moving one, which MuJoCo refuses, is given the default mass.
  const MJCFImportResult none = import(mjcf(bodies));
  EXPECT_EQ(none.articulation.inertials.at(0).mass, 0.0f);
  EXPECT_EQ(none.articulation.inertials.at(0).diag_inertia, Eigen::Vector3f::Zero());
  EXPECT_EQ(none.articulation.inertials.at(1).mass, 1.0f);
  EXPECT_THAT(none.diagnostics.warnings, ElementsAre(HasSubstr("body 'b' moves on joint")));
  for (int body : {0, 1}) {
    const InertialDesc& in = both.articulation.inertials.at(body);
    EXPECT_FLOAT_EQ(in.mass, 0.5f) << body;
    EXPECT_EQ(in.diag_inertia, Eigen::Vector3f::Constant(0.01f)) << body;
    EXPECT_EQ(in.com, Eigen::Vector3f::Zero()) << body;
    EXPECT_EQ(in.quat.coeffs(), Eigen::Quaternionf::Identity().coeffs()) << body;
    // Bounded moments give the moving body no mass, which MuJoCo refuses:
    // it is given the default mass.
    EXPECT_FLOAT_EQ(moments.articulation.inertials.at(body).mass, body == 0 ? 0.0f : 1.0f) << body;
    EXPECT_EQ(moments.articulation.inertials.at(body).diag_inertia, Eigen::Vector3f::Constant(0.01f)) << body;
  }
}

// On a body that moves; one that does not takes MuJoCo's moments of 0
// (InertialWithoutMomentsIsMuJoCosWhereTheBodyDoesNotMove).
TEST_F(MjcfFixture, InertialWithOnlyAMassKeepsTheDefaults) {
  const MJCFImportResult r = import(
      mjcf("<body name=\"b\"><freejoint/><inertial mass=\"3\"/><geom size=\"1\" density=\"5\"/></body>"));
  const InertialDesc& in = r.articulation.inertials.at(0);
  EXPECT_FLOAT_EQ(in.mass, 3.0f);
  expectVec(in.diag_inertia, Eigen::Vector3f::Constant(0.0001f), 1e-9f);
  EXPECT_THAT(r.diagnostics.warnings, ElementsAre(HasSubstr("no diaginertia or fullinertia")));
}

// ---------------------------------------------------------------------------
// Coordinate conversion.

struct ConversionCase {
  std::string label;
  CoordinateSystem target;
  Eigen::Quaternionf q;  // the conversion rotation
  Eigen::Vector3f x, z;  // where MJCF's +X and +Z end
};

class MjcfConversion : public MjcfFixture, public ::testing::WithParamInterface<ConversionCase> {};

// The root is turned by a quarter about x, and everything it holds is still expected at the
// converted value alone. Items in the body's frame must be turned by the conversion and not by the
// body's own rotation as well.
TEST_P(MjcfConversion, TurnsEveryItemByOneRotation) {
  const ConversionCase& c = GetParam();
  const MJCFImportResult r = import(
      mjcf("<body name=\"b\" quat=\"0.7071068 0.7071068 0 0\"><joint name=\"j\" axis=\"0 0 1\"/>"
           "<geom type=\"box\" size=\"1 1 1\" pos=\"1 0 0\"/><geom type=\"capsule\" size=\"0.1\" "
           "fromto=\"0 0 0 1 0 0\"/><site name=\"s\" zaxis=\"1 0 0\" pos=\"1 0 0\"/>"
           "<inertial mass=\"1\" pos=\"1 0 0\" diaginertia=\"1 1 1\"/></body>"),
      1.0f, "DFS", c.target);
  const auto& shapes = r.articulation.collision_geoms.at(0);
  expectVec(shapes[0].pos, c.x);
  expectRotation(shapes[0].quat, c.q);
  expectVec(shapes[1].to_pos, c.x);
  expectVec(jointsOf(r, 0).at(0).axis, c.z);
  expectVec(r.articulation.inertials.at(0).com, c.x);
  const SiteDesc& s = r.articulation.sites.at("s");
  expectVec(s.pos, c.x);
  expectVec(s.zaxis, c.x);
  // The site's rotation and its zaxis are converted separately and must still describe the same
  // direction afterwards.
  expectVec(s.quat * Eigen::Vector3f::UnitZ(), s.zaxis);
  const Eigen::Quaternionf root(0.7071068f, 0.7071068f, 0, 0);
  // A body's rotation maps its own frame into its parent's, and both frames are converted. It
  // therefore becomes q · R · q⁻¹, not q · R.
  expectRotation(r.articulation.skeleton_tree->localRotations[0], c.q * root * c.q.inverse());
}

// Quaternions below are written w first (Eigen's constructor order).
INSTANTIATE_TEST_SUITE_P(
    Targets, MjcfConversion,
    ::testing::Values(ConversionCase{"YUpZForward", CoordinateSystem::Y_UP_Z_FORWARD,
                                     Eigen::Quaternionf(-0.5f, 0.5f, 0.5f, 0.5f), {0, 0, 1}, {0, 1, 0}},
                      ConversionCase{"YUpNegZForward", CoordinateSystem::Y_UP_NEG_Z_FORWARD,
                                     Eigen::Quaternionf(-0.5f, 0.5f, -0.5f, -0.5f), {0, 0, -1}, {0, 1, 0}},
                      ConversionCase{"ZUpUnchanged", kZUp, Eigen::Quaternionf::Identity(), {1, 0, 0}, {0, 0, 1}}),
    [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Numbering: entries sit under their own element's index.

struct NumberingCase {
  std::string label;
  std::string bodies;
  std::string order;
  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<std::pair<int, std::string>> jointOfBody;  // body index -> its joint's name
  std::vector<std::string> warnings;
};

class MjcfNumbering : public MjcfFixture, public ::testing::WithParamInterface<NumberingCase> {};

// Joints are stored by index and names can repeat or be absent, so a lookup by name would file a
// joint under the wrong body. The joint names in the documents are unique and show where each one
// went.
TEST_P(MjcfNumbering, FilesEveryEntryUnderItsOwnBody) {
  const NumberingCase& c = GetParam();
  const std::string path = write(mjcf(c.bodies));
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, c.order, kZUp);
  // The bodies hold joints only: each is given the default mass, with a
  // warning apiece (MjcfFixture.MasslessBodiesWeighAsInMuJoCo).
  std::vector<std::string> warnings;
  // Removes only the warnings about weightless bodies, so the rest can still be compared exactly.
  for (const std::string& w : r.diagnostics.warnings)
    if (w.find("but weighs nothing") == std::string::npos) warnings.push_back(w);
  EXPECT_EQ(warnings, c.warnings);
  // The skeleton reader goes through the same file on its own path and has to number the bodies
  // the same way, or poses and articulation could not be combined.
  const auto direct = HX::Animation::SkeletonTree::skelFromMJCF(path, c.order);
  const auto& tree = *r.articulation.skeleton_tree;
  EXPECT_EQ(tree.nodeNames(), c.names);
  EXPECT_EQ(tree.parentIndices(), c.parents);
  EXPECT_EQ(direct.nodeNames(), tree.nodeNames());
  EXPECT_EQ(direct.parentIndices(), tree.parentIndices());
  EXPECT_EQ(r.articulation.joints.size(), c.jointOfBody.size());
  // In the case with further top-level bodies, geoms and a site are written in those that are
  // dropped. Nothing of them may appear, and so these maps stay empty.
  EXPECT_TRUE(r.articulation.collision_geoms.empty());
  EXPECT_TRUE(r.articulation.sites.empty());
  for (const auto& [body, joint] : c.jointOfBody) {
    ASSERT_EQ(jointsOf(r, body).size(), 1u) << body;
    EXPECT_EQ(jointsOf(r, body)[0].name, joint);
  }
}

// Two bodies are called "d" and one has no name. The unnamed one is called "body_2" after its
// index. In this tree depth-first and breadth-first numbering agree.
const std::string kDuplicates =
    "<body name=\"d\"><joint name=\"j0\"/><body name=\"d\"><joint name=\"j1\"/></body>"
    "<body><joint name=\"j2\"/><body name=\"e\"><joint name=\"j3\"/></body></body></body>";
const std::string kTwoTops =
    "<body name=\"a\"><joint name=\"ja\"/></body><body name=\"z\"><joint name=\"jz\"/>"
    "<body name=\"a\"><joint name=\"jdup\"/></body><body><body name=\"deep\"/></body></body>\n"
    "<body><geom size=\"0.1\"/><site name=\"s\"/></body><body name=\"b\"><geom type=\"mesh\" mesh=\"none\"/></body>";
// Only top-level bodies count as dropped. The bodies nested in them go unmentioned, so kTwoTops
// has three and not five. With a single extra body the wording switches to the singular.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfNumbering,
    ::testing::Values(
        NumberingCase{"DuplicatesAndUnnamedDFS", kDuplicates, "DFS", {"d", "d", "body_2", "e"}, {-1, 0, 0, 2},
                      {{0, "j0"}, {1, "j1"}, {2, "j2"}, {3, "j3"}}, {}},
        NumberingCase{"DuplicatesAndUnnamedBFS", kDuplicates, "BFS", {"d", "d", "body_2", "e"}, {-1, 0, 0, 2},
                      {{0, "j0"}, {1, "j1"}, {2, "j2"}, {3, "j3"}}, {}},
        // One warning names the other top-level bodies, by name or by line;
        // nothing they hold is imported, nor said again.
        NumberingCase{"TopLevelBodiesAfterTheFirst", kTwoTops, "DFS", {"a"}, {-1}, {{0, "ja"}},
                      {"only the first top-level body of the worldbody, 'a', is imported with its descendants; the 3 "
                       "other top-level bodies are dropped with all they hold: 'z', the unnamed body at line 5, 'b'"}},
        NumberingCase{"OneTopLevelBodyAfterTheFirst", "<body><joint name=\"j\"/></body><body name=\"z\"/>", "BFS",
                      {"body_0"}, {-1}, {{0, "j"}},
                      {"only the first top-level body of the worldbody, 'body_0', is imported with its descendants; "
                       "the 1 other top-level body is dropped with all it holds: 'z'"}}),
    [](const auto& info) { return info.param.label; });

// Visuals record both the index and the name of their body, and the two have to agree with the
// tree. The generated name is therefore used here and not an empty string.
TEST_F(MjcfFixture, UnnamedBodiesImportUnderTheirTreeName) {
  writeCube("cube.stl");
  const MJCFImportResult r = import(mjcf(
      "<body name=\"r\"><body><geom type=\"mesh\" mesh=\"cube\"/></body></body>",
      "<asset><mesh file=\"cube.stl\"/></asset>"));
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1u);
  EXPECT_EQ(r.articulation.visual_geoms[0].body_index, 1);
  EXPECT_EQ(r.articulation.visual_geoms[0].body_name, "body_1");
}

// The tree is numbered depth-first as r, a, a1, b, but the visuals come by level: a and b before
// a1. A consumer must use body_index or body_name and cannot assume that the visuals follow the
// numbering.
TEST_F(MjcfFixture, VisualsComeInBreadthFirstOrderWhateverTheNumbering) {
  writeCube("cube.stl");
  const std::string v = "<geom type=\"mesh\" mesh=\"cube\"/>";
  const std::string doc = mjcf("<body name=\"r\"><body name=\"a\"><body name=\"a1\">" + v + "</body>" + v +
                                   "</body><body name=\"b\">" + v + "</body></body>",
                               "<asset><mesh file=\"cube.stl\"/></asset>");
  const MJCFImportResult r = import(doc, 1.0f, "DFS");
  std::vector<std::string> order;
  for (const VisualGeomDesc& g : r.articulation.visual_geoms) order.push_back(g.body_name);
  EXPECT_THAT(order, ElementsAre("a", "b", "a1"));
}

// ---------------------------------------------------------------------------
// Document-level warnings and printing.

// Composition elements are named in document order; what they hold (the
// body inside the frame here) is not imported.
TEST_F(MjcfFixture, UnexpandedCompositionElementsWarnInDocumentOrder) {
  const MJCFImportResult r = import(
      mjcf(R"(<body name="a"><frame pos="1 0 0"><body name="lost"/></frame></body><attach model="arm"/>)"
           R"(<replicate count="3"><body name="r"/></replicate><composite type="grid"/><flexcomp name="f"/>)"
           R"(<frame name="named"/>)",
           R"(<asset><model name="arm" file="arm.xml"/></asset>)"));
  // Two bodies were written inside composition elements, "lost" and "r". Neither may appear, so
  // the tree is the single body "a".
  EXPECT_EQ(r.articulation.skeleton_tree->nodeNames(), std::vector<std::string>{"a"});
  const std::string tail = " is not expanded; what it holds is not imported";
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("<frame>" + tail,
                          "<attach model=\"arm\">" + tail, "<replicate count=\"3\">" + tail,
                          "<composite type=\"grid\">" + tail, "<flexcomp name=\"f\">" + tail,
                          "<frame name=\"named\">" + tail));
}

// The numbers count the elements in each section and not the sections, so the connect and the weld
// make 2. Empty sections or absent ones give no line.
TEST_F(MjcfFixture, DroppedSectionsWarn) {
  const MJCFImportResult r =
      import(mjcf("<body name=\"a\"><joint name=\"j\"/><geom size=\"0.1\"/></body>", "",
                  "<equality><connect body1=\"a\" body2=\"a\"/><weld body1=\"a\"/></equality>"
                  "<tendon><fixed name=\"t\"/></tendon><actuator><position joint=\"j\"/></actuator>"));
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("equality constraints dropped (the description cannot hold them): 2",
                          "tendons dropped (the description cannot hold them): 1",
                          "actuators dropped (the description cannot hold them): 1"));
}

// Two joints give two warnings, so the layout of the block with its count and its indentation is
// seen. The text goes to standard error and not into a result.
TEST_F(MjcfFixture, ParsePrintsTheBlockAndParseIntoDataNothing) {
  const std::string path = write(
      mjcf(R"(<body name="b"><joint name="u" limited="true"/><joint name="v" axis="1 0 0" limited="true"/>)"
           R"(<geom size="0.1"/></body>)"));
  MJCFLoader::parseIntoData(path, 1.0f, "DFS", kZUp);
  // takeStderr also clears what was captured. Each call is therefore compared on its own, and
  // nothing is left for the base fixture to object to at the end.
  EXPECT_EQ(takeStderr(), "");
  MJCFLoader::parse(path, 1.0f, "DFS", kZUp);
  const std::string block = "MJCFLoader " + path +
                            " warnings (2):\n  warning: joint 'u' on body 'b' is limited=\"true\" without a range "
                            "(MuJoCo refuses this); the limits -3.14159 and 3.14159 are used\n"
                            "  warning: joint 'v' on body 'b' is limited=\"true\" without a range (MuJoCo refuses "
                            "this); the limits -3.14159 and 3.14159 are used\n";
  EXPECT_EQ(takeStderr(), block);
  // load prints the same block again for the same file, so warnings are not remembered as already
  // shown.
  MJCFLoader::load(path, 1.0f, "DFS", kZUp);
  EXPECT_EQ(takeStderr(), block);
}

// ---------------------------------------------------------------------------
// Split default sections, the compiler's settotalmass and discardvisual,
// MuJoCo's keywords, sums and fitted sizes beyond single precision, shared
// display meshes.

// Top-level <default> sections are class "main", read in document order; a
// nested class starts from its enclosing class as that stands where the
// nested class is written: "early" misses what the second section gives
// "main", "late" has it.
TEST_F(MjcfFixture, SplitDefaultSectionsAreReadInDocumentOrder) {
  const std::string defaults =
      R"(<default><joint damping="1"/><geom rgba="0 0 1 1"/><default class="early"><geom size="0.3"/></default>)"
      R"(</default><default class="main"><geom type="box" size="0.1 0.2 0.3" rgba="1 0 0 1"/>)"
      R"(<default class="late"><joint stiffness="2"/></default></default>)";
  const MJCFImportResult r =
      import(mjcf(R"(<body name="b"><joint name="j"/><joint name="k" class="late" axis="1 0 0"/>)"
                  R"(<geom/><geom class="early"/><geom class="late"/></body>)",
                  defaults));
  const auto& shapes = r.articulation.collision_geoms.at(0);
  ASSERT_EQ(shapes.size(), 3u);
  // "early" was written before any section gave a type, so it keeps MuJoCo's sphere. The second
  // section is seen by "main" itself and by "late", which are both boxes.
  const std::array<CollisionGeomDesc::Type, 3> types = {CollisionGeomDesc::BOX, CollisionGeomDesc::SPHERE,
                                                        CollisionGeomDesc::BOX};
  const std::array<Eigen::Vector3f, 3> sizes = {Eigen::Vector3f(0.1f, 0.2f, 0.3f), Eigen::Vector3f(0.3f, 0, 0),
                                                Eigen::Vector3f(0.1f, 0.2f, 0.3f)};
  const std::array<Eigen::Vector4f, 3> colours = {Eigen::Vector4f(1, 0, 0, 1), Eigen::Vector4f(0, 0, 1, 1),
                                                  Eigen::Vector4f(1, 0, 0, 1)};
  ASSERT_EQ(r.articulation.visual_geoms.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shapes[i].type, types[i]) << i;
    expectVec(shapes[i].size, sizes[i]);
    EXPECT_EQ(r.articulation.visual_geoms[i].rgba, colours[i]) << i;
  }
  const auto& axes = jointsOf(r, 0);
  ASSERT_EQ(axes.size(), 2u);
  EXPECT_FLOAT_EQ(axes[0].kd, 1.0f);
  EXPECT_FLOAT_EQ(axes[0].kp, 0.0f);
  // The late class has the damping from the first section and adds a stiffness of its own, so the
  // second section extends "main" and does not start it afresh.
  EXPECT_FLOAT_EQ(axes[1].kd, 1.0f);
  EXPECT_FLOAT_EQ(axes[1].kp, 2.0f);
}

// Refusals of this block, with their exact reasons: a renamed top-level
// default, and keywords that are not MuJoCo's words, wherever they stand.
INSTANTIATE_TEST_SUITE_P(
    ReadingRules, MjcfNumberRefusal,
    ::testing::Values(
        NumberRefusalCase{"RenamedTopLevelDefault", R"(<body name="b"/>)",
                          R"(<default><geom size="0.1"/></default><default class="robot"/>)",
                          "the top-level <default> (line 2) names the class 'robot'; it is MuJoCo's 'main' class, "
                          "which cannot be renamed"},
        NumberRefusalCase{"CapitalisedAngle", R"(<body name="b"/>)", R"(<compiler angle="Radian"/>)",
                          "compiler (line 2) has an invalid 'angle': 'Radian' (expected one of degree, radian)"},
        NumberRefusalCase{"EmptyAngle", R"(<body name="b"/>)", R"(<compiler angle=""/>)",
                          "compiler (line 2) has an invalid 'angle': '' (expected one of degree, radian)"},
        NumberRefusalCase{"YesFitaabb", R"(<body name="b"/>)", R"(<compiler fitaabb="yes"/>)",
                          "compiler (line 2) has an invalid 'fitaabb': 'yes' (expected one of false, true)"},
        NumberRefusalCase{"MaybeInertiafromgeom", R"(<body name="b"/>)",
                          R"(<compiler angle="radian"/><compiler inertiafromgeom="maybe"/>)",
                          "compiler (line 2) has an invalid 'inertiafromgeom': 'maybe' (expected one of false, true, "
                          "auto)"},
        NumberRefusalCase{"AutolimitsXx", R"(<body name="b"/>)", R"(<compiler autolimits="xx"/>)",
                          "compiler (line 2) has an invalid 'autolimits': 'xx' (expected one of false, true)"},
        NumberRefusalCase{"NumericDiscardvisual", R"(<body name="b"/>)", R"(<compiler discardvisual="1"/>)",
                          "compiler (line 2) has an invalid 'discardvisual': '1' (expected one of false, true)"},
        NumberRefusalCase{"CapitalisedJointType", R"(<body name="b"><joint name="j" type="Hinge"/></body>)", "",
                          "joint 'j' (body 'b', line 4) has an invalid 'type': 'Hinge' (expected one of free, ball, "
                          "slide, hinge)"},
        NumberRefusalCase{"GeomTypeOfAnUnusedClass", R"(<body name="b"/>)",
                          R"(<default><default class="unused"><geom type="Box"/></default></default>)",
                          "geom (default class 'unused', line 2) has an invalid 'type': 'Box' (expected one of plane, "
                          "hfield, sphere, capsule, ellipsoid, cylinder, box, mesh, sdf)"},
        NumberRefusalCase{"EmptyGeomType", R"(<body name="b"><geom type="" size="0.1"/></body>)", "",
                          "geom (body 'b', line 4) has an invalid 'type': '' (expected one of plane, hfield, sphere, "
                          "capsule, ellipsoid, cylinder, box, mesh, sdf)"},
        NumberRefusalCase{"PaddedSiteType", R"(<body name="b"><site name="s" type=" box"/></body>)", "",
                          "site 's' (body 'b', line 4) has an invalid 'type': ' box' (expected one of sphere, capsule, "
                          "ellipsoid, cylinder, box)"},
        NumberRefusalCase{"ZeroFitscale",
                          R"(<body name="b"><geom name="g" type="box" mesh="tet" fitscale="0"/></body>)",
                          R"(<asset><mesh name="tet" vertex="0 0 0 1 0 0 0 1 0 0 0 1"/></asset>)",
                          "geom 'g' (body 'b', line 4) has an invalid 'fitscale': '0' (expected a number > 0: it "
                          "scales the sizes fitted to the mesh, which MuJoCo requires to be positive)"},
        NumberRefusalCase{"NegativeFitscaleOfTheClass",
                          R"(<body name="b"><geom class="fit" type="sphere" mesh="tet"/></body>)",
                          R"(<asset><mesh name="tet" vertex="0 0 0 1 0 0 0 1 0 0 0 1"/></asset>)"
                          R"(<default><default class="fit"><geom fitscale="-1"/></default></default>)",
                          "geom (default class 'fit', line 2) has an invalid 'fitscale': '-1' (expected a number > 0: "
                          "it scales the sizes fitted to the mesh, which MuJoCo requires to be positive)"}),
    [](const auto& info) { return info.param.label; });

// What single precision cannot hold is refused, naming the body or geom and
// the values: sums of geoms whose own masses fit, a fullinertia, a scaled
// total, a fitted shape and an ellipsoid.
struct OverflowCase {
  std::string label;
  std::string bodies;
  std::string head;
  std::vector<std::string> parts;  // of the reason
};

class MjcfOverflow : public MjcfFixture, public ::testing::WithParamInterface<OverflowCase> {};

// The file must be refused and not imported with an infinite value. If it were read, refusalOf
// would report it and return an empty string, in which no part is found.
TEST_P(MjcfOverflow, IsRefusedNamingWhereAndTheValues) {
  const OverflowCase& c = GetParam();
  const std::string reason = refusalOf(mjcf(c.bodies, c.head));
  for (const std::string& part : c.parts) EXPECT_THAT(reason, HasSubstr(part));
}

// Ends before the closing tag, so that each use adds its own mass and position.
const std::string kBox = R"(<geom type="box" size="0.1 0.1 0.1" )";
const std::string kTet = R"(<asset><mesh name="tet" vertex="0 0 0 1 0 0 0 1 0 0 0 1"/></asset>)";
// Two masses of 3e38 each fit a float, their sum of 6e38 does not. Two of 1e38 do add up, but at
// 10 m from the centre they give 2e38 · 10² = 2e40. The fullinertia has 3e38 ± 1e38 as
// eigenvalues, and 4e38 is too large. The sphere of radius 10 and 1 kg has a moment of 40, which a
// scaling by 3e38 takes out of range although the mass itself would fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfOverflow,
    ::testing::Values(
        OverflowCase{"MassOfTwoGeoms",
                     R"(<body name="b"><joint/>)" + kBox + R"(mass="3e38" pos="1 0 0"/>)" + kBox +
                         R"(mass="3e38" pos="-1 0 0"/></body>)",
                     "",
                     {"body 'b' weighs 6e+38 kg from its geoms", "beyond single precision (above 3.40282e+38)"}},
        OverflowCase{"MomentsOfGeomsApart",
                     R"(<body name="b"><joint/>)" + kBox + R"(mass="1e38" pos="10 0 0"/>)" + kBox +
                         R"(mass="1e38" pos="-10 0 0"/></body>)",
                     "",
                     {"body 'b' weighs 2e+38 kg from its geoms",
                      "principal moments (1.33333e+36 2.00013e+40 2.00013e+40)"}},
        OverflowCase{"FullInertia",
                     R"(<body name="b"><inertial pos="0 0 0" mass="1" fullinertia="3e38 3e38 3e38 1e38 0 0"/></body>)",
                     "",
                     {"inertial (body 'b', line 4) has a fullinertia '3e38 3e38 3e38 1e38 0 0' whose principal "
                      "moments (2e+38 3e+38 4e+38) are beyond single precision"}},
        OverflowCase{"ScaledToTheTotalMass", R"(<body name="b"><joint/><geom size="10" mass="1"/></body>)",
                     R"(<compiler settotalmass="3e38"/>)",
                     {"body 'b' scaled by the compiler's settotalmass 3e+38", "beyond single precision"}},
        OverflowCase{"FittedEllipsoid",
                     R"(<body name="b"><geom name="g" type="ellipsoid" mesh="tet" fitscale="1e30"/></body>)", kTet,
                     {"geom 'g' (body 'b', line 4) has sizes (", ") fitted to the mesh 'tet', beyond single precision"}},
        OverflowCase{"FittedBox", R"(<body name="b"><geom type="box" mesh="tet" fitscale="1e30"/></body>)", kTet,
                     {"geom (body 'b', line 4) has sizes (1.93649e+29 3.87298e+29 3.87298e+29) fitted to the mesh "
                      "'tet', beyond single precision for its shape (the cube of the largest exceeds 3.40282e+38)"}},
        OverflowCase{"Ellipsoid", R"(<body name="b"><geom type="ellipsoid" size="1e20 1 1"/></body>)", "",
                     {"geom (body 'b', line 4) has sizes (1e+20 1 1), beyond single precision for its shape"}}),
    [](const auto& info) { return info.param.label; });

// The compiler's settotalmass scales every body, once bounded, by one factor
// so that the masses total it; a value that is not positive changes nothing.
TEST_F(MjcfFixture, SetTotalMassScalesEveryBoundedBody) {
  const std::string bodies = R"(<body name="a"><geom size="0.1"/><geom type="box" size="0.1 0.2 0.3" pos="1 0 0"/>
      <body name="light"><joint/><geom size="0.001"/></body><body name="site_only"><site name="s"/></body>
      <body name="given"><joint/><inertial pos="0 0.1 0" mass="2" diaginertia="1 2 3"/></body></body>)";
  const std::string bounds = R"(boundmass="0.5" boundinertia="0.01" )";
  const MJCFImportResult plain = import(mjcf(bodies, "<compiler " + bounds + "/>"));
  const MJCFImportResult scaled = import(mjcf(bodies, "<compiler " + bounds + "settotalmass=\"14\"/>"));
  double total = 0.0, scaledTotal = 0.0;
  // Geoms weigh 4.18879 + 48 kg, the light body and the one with only a site are raised to 0.5
  // each, and the given one has 2. That makes 55.18879 kg, so a total of 14 scales everything by
  // about 0.2537.
  for (const auto& [body, inertial] : plain.articulation.inertials) total += inertial.mass;
  ASSERT_EQ(scaled.articulation.inertials.size(), 4u);
  const float factor = static_cast<float>(14.0 / total);
  for (const auto& [body, inertial] : scaled.articulation.inertials) {
    // Mass and moments take the same factor while the centre of mass stays, as if every density
    // had been scaled. The bounds come first: a light body ends below 0.5 kg and is not raised
    // again.
    const InertialDesc& before = plain.articulation.inertials.at(body);
    EXPECT_NEAR(inertial.mass, factor * before.mass, 1e-5f * inertial.mass) << body;
    expectVec(inertial.diag_inertia, factor * before.diag_inertia, 1e-5f * inertial.diag_inertia.norm());
    expectVec(inertial.com, before.com);
    scaledTotal += inertial.mass;
  }
  EXPECT_NEAR(scaledTotal, 14.0, 1e-5);
  // Neither 0 nor a negative total may scale anything, so the masses are compared exactly with
  // those of the import without the attribute.
  for (const char* ignored : {"0", "-1"}) {
    const MJCFImportResult same = import(mjcf(bodies, "<compiler " + bounds + "settotalmass=\"" + ignored + "\"/>"));
    for (const auto& [body, inertial] : same.articulation.inertials) {
      EXPECT_EQ(inertial.mass, plain.articulation.inertials.at(body).mass) << ignored;
    }
  }
  // MuJoCo shares the total among the worldbody's other top-level bodies too.
  const MJCFImportResult two =
      import(mjcf(bodies + R"(<body name="other"><geom size="0.2"/></body>)", R"(<compiler settotalmass="14"/>)"));
  EXPECT_THAT(two.diagnostics.warnings,
              ElementsAre(HasSubstr("the compiler's settotalmass of 14 kg is shared among the imported bodies alone")));
}

// Under the compiler's discardvisual a geom that collides with nothing (by
// its own flags or its class's) is no visual, and its mass stays.
TEST_F(MjcfFixture, DiscardVisualDropsGeomsThatCollideWithNothingAndKeepsTheirMass) {
  writeCube("cube.stl");
  const std::string head = R"(<asset><mesh name="cube" file="cube.stl"/></asset><default><default class="vis">)"
                           R"(<geom contype="0" conaffinity="0"/></default></default>)";
  // The geoms differ in how they stand to contacts: plain, both flags 0 of its own, both flags 0
  // from a class, and one flag 0. Only the second and third collide with nothing.
  const std::string bodies = R"(<body name="b"><geom size="0.1"/><geom type="box" size="0.1 0.2 0.3" pos="1 0 0" )"
                             R"(contype="0" conaffinity="0"/><geom class="vis" type="mesh" mesh="cube"/>)"
                             R"(<geom size="0.05" contype="0" conaffinity="1" rgba="0 1 0 1"/></body>)";
  const MJCFImportResult kept = import(mjcf(bodies, head));
  const MJCFImportResult discarded = import(mjcf(bodies, head + R"(<compiler discardvisual="true"/>)"));
  EXPECT_EQ(kept.articulation.visual_geoms.size(), 4u);
  ASSERT_EQ(discarded.articulation.visual_geoms.size(), 2u);
  // The second visual left is the green sphere with conaffinity 1. It still collides, so it must
  // not be discarded.
  EXPECT_EQ(discarded.articulation.visual_geoms[1].rgba, Eigen::Vector4f(0, 1, 0, 1));
  EXPECT_EQ(discarded.articulation.collision_geoms.at(0).size(), 2u);
  const InertialDesc& a = kept.articulation.inertials.at(0);
  const InertialDesc& b = discarded.articulation.inertials.at(0);
  EXPECT_EQ(a.mass, b.mass);
  EXPECT_EQ(a.diag_inertia, b.diag_inertia);
  EXPECT_GT(a.mass, 1000.0f);  // the cube's 1000 kg among them
}

// The visuals of primitives of one kind and size share one display mesh,
// whatever their pose; another size has its own.
TEST_F(MjcfFixture, AlikePrimitivesShareOneDisplayMesh) {
  const MJCFImportResult r = import(mjcf(
      R"(<body name="a"><geom size="0.1"/><geom size="0.1" pos="1 0 0"/><geom size="0.2"/>
      <geom type="capsule" size="0.05" fromto="0 0 0 1 0 0"/><geom type="capsule" size="0.05" fromto="0 0 0 0 1 0"/>
      <geom type="ellipsoid" size="0.1 0.2 0.3"/><body name="b"><geom size="0.1" euler="0 0 30"/>
      <geom type="ellipsoid" size="0.1 0.2 0.3" contype="0" conaffinity="0"/></body></body>)"));
  const auto& v = r.articulation.visual_geoms;
  ASSERT_EQ(v.size(), 8u);
  for (const VisualGeomDesc& visual : v) ASSERT_NE(visual.mesh_data, nullptr);
  // Breadth-first: the six of "a", then the two of "b".
  EXPECT_EQ(v[0].mesh_data, v[1].mesh_data);
  // Index 6 is in another body, so the sharing reaches across the whole model and not just one
  // body.
  EXPECT_EQ(v[0].mesh_data, v[6].mesh_data);
  EXPECT_NE(v[0].mesh_data, v[2].mesh_data);
  EXPECT_EQ(v[3].mesh_data, v[4].mesh_data);
  // Both capsules are stored along z with one length, and their directions are in their rotations.
  // The second must still point along y although it shares the first one's mesh.
  expectRotation(v[4].quat, Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), Eigen::Vector3f::UnitY()));
  EXPECT_EQ(v[5].mesh_data, v[7].mesh_data);
  EXPECT_NE(v[5].mesh_data, v[0].mesh_data);
  EXPECT_FALSE(v[0].mesh_data->tangents.empty());
}

// An ellipsoid's collision hull and display mesh keep finite unit normals
// for semi-axes far apart.
TEST_F(MjcfFixture, EllipsoidSurfacesStayFiniteForSemiAxesFarApart) {
  for (const char* size : {"1e-20 1 1", "1e6 1e6 1e-6"}) {
    const MJCFImportResult r =
        import(mjcf(fmt::format(R"(<body name="a"><geom type="ellipsoid" size="{}"/></body>)", size)));
    const HX::Scene::MeshData& hull = *r.articulation.collision_geoms.at(0).at(0).mesh_data;
    const HX::Scene::MeshData& shown = *r.articulation.visual_geoms.at(0).mesh_data;
    for (const HX::Scene::MeshData* mesh : {&hull, &shown}) {
      for (size_t i = 0; i < mesh->positions.size(); ++i) {
        // Adding the coordinates tests all three at once: an infinite or undefined one cannot be
        // cancelled into a finite sum by the others.
        ASSERT_TRUE(std::isfinite(mesh->positions[i].x + mesh->positions[i].y + mesh->positions[i].z)) << size;
        ASSERT_NEAR(glm::length(mesh->normals[i]), 1.0f, 1e-5f) << size << " vertex " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// What MuJoCo 4.0.1 weighs, collides and refuses beyond the geoms themselves.

// Only geoms of the compiler's inertiagrouprange (MuJoCo's "0 5" unless
// given) weigh; the others still collide and are drawn by their own flags.
struct GroupRangeCase {
  std::string label;
  std::string compiler;
  float mass;  // of the body: a sphere of group 4 (4.18879 kg) and a box of group 1 (8 kg)
};

class MjcfInertiaGroups : public MjcfFixture, public ::testing::WithParamInterface<GroupRangeCase> {};

// Two geoms are in groups outside 0 to 5, so even the default range leaves some out. All four keep
// colliding, which shows that the range is about mass alone.
TEST_P(MjcfInertiaGroups, OnlyGeomsOfTheRangeWeigh) {
  const MJCFImportResult r = import(mjcf(R"(<body name="b"><freejoint/><geom size="0.1" group="4"/>
      <geom type="box" size="0.1 0.1 0.1" group="1" pos="1 0 0"/><geom size="0.1" group="6"/>
      <geom size="0.1" group="-1"/></body>)",
                                         GetParam().compiler));
  EXPECT_NEAR(r.articulation.inertials.at(0).mass, GetParam().mass, 1e-4f);
  EXPECT_EQ(r.articulation.collision_geoms.at(0).size(), 4u);
  EXPECT_EQ(r.articulation.visual_geoms.size(), 1u);  // group 1; 4, 6 and -1 are not drawn
}

// Both ends of the range belong to it. A range from -1 to 6 takes in the three spheres and the
// box, and "1 1" the box alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfInertiaGroups,
    ::testing::Values(GroupRangeCase{"MuJoCosDefault", "", 4.1887903f + 8.0f},
                      GroupRangeCase{"FourToFive", R"(<compiler inertiagrouprange="4 5"/>)", 4.1887903f},
                      GroupRangeCase{"OneToOne", R"(<compiler inertiagrouprange="1 1"/>)", 8.0f},
                      GroupRangeCase{"AllGroups", R"(<compiler inertiagrouprange="-1 6"/>)", 3 * 4.1887903f + 8.0f}),
    [](const auto& info) { return info.param.label; });

// An <inertial> that gives no moments: MuJoCo's 0 on a body that does not
// move; on one that moves (which MuJoCo refuses) the description's 1e-4,
// with a warning.
TEST_F(MjcfFixture, InertialWithoutMomentsIsMuJoCosWhereTheBodyDoesNotMove) {
  const MJCFImportResult r = import(mjcf(R"(<body name="base"><inertial pos="0 0 0" mass="0"/>
      <body name="arm"><joint/><inertial pos="0 0 0" mass="2"/><body name="hand"><inertial pos="0 0 0" mass="1"/>
      </body></body></body>)"));
  const auto& in = r.articulation.inertials;
  EXPECT_EQ(in.at(0).mass, 0.0f);
  EXPECT_EQ(in.at(0).diag_inertia, Eigen::Vector3f::Zero());
  EXPECT_EQ(in.at(1).diag_inertia, Eigen::Vector3f::Constant(1e-4f));
  EXPECT_EQ(in.at(2).diag_inertia, Eigen::Vector3f::Constant(1e-4f));
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("inertial (body 'arm', line 5) gives body 'arm' no diaginertia or fullinertia: MuJoCo's "
                          "moments of 0, which it refuses for a body that moves; it is given moments of 0.0001 kg·m²",
                          "inertial (body 'hand', line 5) gives body 'hand' no diaginertia or fullinertia: MuJoCo's "
                          "moments of 0, which it refuses for a body that moves; it is given moments of 0.0001 "
                          "kg·m²"));
  // The compiler's bound raises MuJoCo's 0, moving or not.
  const MJCFImportResult bounded = import(mjcf(R"(<body name="base"><inertial pos="0 0 0" mass="0"/>
      <body name="arm"><joint/><inertial pos="0 0 0" mass="2"/></body></body>)",
                                               R"(<compiler boundinertia="0.01"/>)"));
  EXPECT_EQ(bounded.articulation.inertials.at(0).diag_inertia, Eigen::Vector3f::Constant(0.01f));
  EXPECT_EQ(bounded.articulation.inertials.at(1).diag_inertia, Eigen::Vector3f::Constant(0.01f));
  EXPECT_THAT(bounded.diagnostics.warnings, ::testing::IsEmpty());
}

// Moments that break the triangle inequality are refused, as MuJoCo refuses
// them, unless the compiler's balanceinertia evens them out to their mean.
TEST_F(MjcfFixture, BalanceinertiaEvensOutMomentsThatBreakTheTriangleInequality) {
  const std::string body = R"(<body name="b"><freejoint/><inertial pos="0 0 0" mass="1" diaginertia="1 1 3"/>
      <body name="c"><joint/><inertial pos="0 0 0" mass="1" fullinertia="1 1 1.9 0.1 0 0"/></body></body>)";
  const MJCFImportResult r = import(mjcf(body, R"(<compiler balanceinertia="true"/>)"));
  EXPECT_EQ(r.articulation.inertials.at(0).diag_inertia, Eigen::Vector3f::Constant(5.0f / 3.0f));
  // Within the inequality: kept as it is.
  const Eigen::Vector3f c = r.articulation.inertials.at(1).diag_inertia;
  // The order of the moments is open after the tensor is diagonalised, so their sum and the
  // largest one are checked. Their mean would be 1.3 each, which fails the second check.
  EXPECT_NEAR(c.sum(), 3.9f, 1e-5f);
  EXPECT_NEAR(c.maxCoeff(), 1.9f, 1e-5f);
}

// Geoms that collide only through <contact><pair> keep their collision
// shapes; one warning says what the pairs do not keep.
TEST_F(MjcfFixture, GeomsThatAPairNamesCollide) {
  const MJCFImportResult r = import(mjcf(R"(<geom name="floor" type="plane" size="5 5 0.1"/>
      <body name="torso"><freejoint/><geom name="chest" type="box" size="0.1 0.1 0.1" contype="0" conaffinity="0"/>
      <geom name="skin" size="0.2" contype="0" conaffinity="0"/>
      <body name="foot" pos="0 0 -0.5"><joint/><geom name="sole" class="pad" size="0.05"/></body></body>)",
                                         R"(<default><default class="pad"><geom contype="0" conaffinity="0"/>
      </default></default>)",
                                         R"(<contact><pair geom1="sole" geom2="floor" friction="2 2"/>
      <pair geom1="chest" geom2="sole" condim="1"/><exclude body1="torso" body2="foot"/></contact>)"));
  // The floor is named by a pair too but belongs to the worldbody, which has no entry among the
  // imported bodies.
  const auto& shapes = r.articulation.collision_geoms;
  ASSERT_EQ(shapes.at(0).size(), 1u);
  EXPECT_EQ(shapes.at(0)[0].name, "chest");
  ASSERT_EQ(shapes.at(1).size(), 1u);
  EXPECT_EQ(shapes.at(1)[0].name, "sole");
  EXPECT_EQ(r.articulation.visual_geoms.size(), 3u);  // drawn as before
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("contact pairs: 2 <pair> elements name the geoms 'sole', 'floor', 'chest': each of them "
                          "collides, with the ground and any other shape rather than only with its pair (two of the "
                          "model's own geoms meet only when the articulation's self-collision is on); the pairs' own "
                          "friction, condim, margin, gap, solref and solimp are not kept"));
}

// What moves a MuJoCo model and the description does not carry is named:
// <option> values other than MuJoCo's defaults (those equal to them are
// not), joint frictionloss, its own or its class's, and body gravcomp.
TEST_F(MjcfFixture, UncarriedDynamicsAreNamed) {
  const MJCFImportResult r = import(
      mjcf(R"(<body name="arm" gravcomp="1"><joint name="shoulder" class="rough"/><joint name="twist" axis="1 0 0"
      frictionloss="0.5"/><geom size="0.1"/><body name="hand"><joint name="wrist"/><geom size="0.05"/></body></body>)",
           R"(<option timestep="0.002" gravity="0 0 0" integrator="implicitfast" impratio="1.0"><flag contact="disable"
      energy="disable" gravity="enable"/></option><default><default class="rough"><joint frictionloss="0.1"/>
      </default></default>)"));
  EXPECT_THAT(r.diagnostics.warnings,
              ElementsAre("<option> values not carried (the physics world's step, gravity, solver and contact "
                          "settings are the caller's, PhysicsConfig): gravity=\"0 0 0\" (MuJoCo's 0 0 -9.81), "
                          "integrator=\"implicitfast\" (MuJoCo's Euler), contact=\"disable\" (MuJoCo's enable)",
                          "joint frictionloss not carried (the physics has no dry joint friction), on 2 joints: "
                          "'shoulder' 0.1, 'twist' 0.5",
                          "body gravcomp not carried (gravity acts on every body in full), on 1 body: 'arm' 1"));
}

// A hinged body whose joint 'j' has springdamper `value`.
std::string springDamped(const std::string& value) {
  return mjcf(R"(<body name="b"><joint name="j" springdamper=")" + value + R"("/><geom size="0.1"/></body>)");
}

// Body 'b' holding `content` and an <inertial> of `mass` with `moments`.
std::string inertial(const std::string& content, const std::string& moments, const std::string& head = "",
                     const std::string& mass = "1") {
  return mjcf(R"(<body name="b">)" + content + R"(<inertial pos="0 0 0" mass=")" + mass + R"(" )" + moments + "/></body>",
              head);
}

// A moving body that weighs nothing is given the description's default
// mass. Where its geoms or inertial lie in a <replicate>, <frame> or
// <attach>, which the importer does not expand (and MuJoCo weighs them), the
// warning names those elements and does not say MuJoCo refuses the file;
// where nothing there would weigh (a site, a body on joints of its own), the
// body weighs nothing in MuJoCo too, and the warning says MuJoCo refuses it.
struct MasslessBodyCase {
  std::string label;
  std::string content;  // of the free body 'b', its first line 4
  std::string why;      // after "body 'b' moves on freejoint (body 'b', line 4) but weighs nothing "
};

class MjcfMasslessBody : public MjcfFixture, public ::testing::WithParamInterface<MasslessBodyCase> {};

// The body has a free joint and nothing imported that weighs. The mass it is given keeps it
// movable in a simulation, and the text has to say whether the file or the importer is the cause.
TEST_P(MjcfMasslessBody, IsGivenTheDefaultMassAndTheWarningSaysWhy) {
  // The model foot.xml is declared but not written to disk. The import must not stop over it, as
  // attached models are not opened.
  const std::string head = R"(<asset><model name="foot" file="foot.xml"/></asset>)";
  const MJCFImportResult r = import(mjcf(R"(<body name="b"><freejoint/>)" + GetParam().content + "</body>", head));
  // Looks for the warning among others, because each composition element adds one of its own
  // before it.
  EXPECT_THAT(r.diagnostics.warnings,
              ::testing::Contains("body 'b' moves on freejoint (body 'b', line 4) but weighs nothing " +
                                  GetParam().why +
                                  "; it is given 1 kg with principal moments of 0.0001 kg·m² at its origin"));
  EXPECT_EQ(r.articulation.inertials.at(0).mass, 1.0f);
}

const std::string kNotExpanded = ", which the importer does not expand";
const std::string kRefused =
    "(no <inertial>, no geom that gives it mass, nothing welded to it that weighs), which MuJoCo refuses";

// In the third case the mass lies in two places, a frame of the body itself and a replicate in a
// body welded to it, and both are listed with their lines. The frame inside the replicate is not,
// since the outer element is the one to expand. A replicated body with its own joint would not
// weigh on "b" even in MuJoCo, so there the usual wording applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfMasslessBody,
    ::testing::Values(
        MasslessBodyCase{"GeomsInAReplicate", "\n<replicate count=\"10\" offset=\"0.1 0 0\"><geom size=\"0.035\"/></replicate>",
                         "here only because what would give it mass lies in <replicate> (line 5)" + kNotExpanded},
        MasslessBodyCase{"AnAttachedModel", "\n<attach model=\"foot\" body=\"pad\" prefix=\"f_\"/>",
                         "here only because what would give it mass lies in <attach> (line 5)" + kNotExpanded},
        MasslessBodyCase{"AFrameAndAReplicateOfAWeldedBody",
                         "<frame pos=\"0 0 1\"><inertial pos=\"0 0 0\" mass=\"2\"/></frame>\n<body name=\"c\">"
                         "<replicate count=\"2\"><frame><geom size=\"0.1\"/></frame></replicate></body>",
                         "here only because what would give it mass lies in <frame> (line 4), <replicate> (line 5)" +
                             kNotExpanded},
        MasslessBodyCase{"OnlyASiteInAReplicate", "<replicate count=\"3\"><site name=\"s\"/></replicate>", kRefused},
        MasslessBodyCase{"AReplicatedBodyOnItsOwnJoint",
                         "<replicate count=\"3\"><body><joint/><geom size=\"0.1\"/></body></replicate>", kRefused},
        MasslessBodyCase{"OnlyASite", "<site name=\"s\"/>", kRefused}),
    [](const auto& info) { return info.param.label; });

// A springdamper MuJoCo takes is named as not carried, a NaN in it too (MuJoCo
// takes it); "0 0" is no springdamper, as in MuJoCo.
TEST_F(MjcfFixture, SpringdamperThatMuJoCoTakesIsNamedAsNotCarried) {
  const std::string notCarried =
      "joint springdamper not carried (MuJoCo sets the joint's stiffness and damping from this time constant and "
      "damping ratio; the drive keeps the joint's own stiffness and damping), on 1 joint: ";
  for (const auto& [value, named] : std::vector<std::pair<std::string, std::string>>{
           {"1 0.5", "'j' 1 0.5"}, {"nan 1", "'j' nan 1"}, {"1 nan", "'j' 1 nan"}, {"0 0", ""}}) {
    SCOPED_TRACE(value);
    const MJCFImportResult r = import(springDamped(value));
    if (named.empty()) {
      EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(r.diagnostics.warnings, ElementsAre(notCarried + named));
    }
  }
}

// Values MuJoCo 4.0.1 refuses are refused, naming the element, its line,
// the attribute and the value.
struct MuJoCoRefusalCase {
  std::string label;
  std::string document;
  std::string reason;  // after "Failed to load MJCF file: <path>: "
};

class MjcfMuJoCoRefusal : public MjcfFixture, public ::testing::WithParamInterface<MuJoCoRefusalCase> {};

TEST_P(MjcfMuJoCoRefusal, NamesTheAttributeValueAndLine) { EXPECT_EQ(refusalOf(GetParam().document), GetParam().reason); }

// A body that is right in itself: it moves and has mass. In the cases that use it the fault is in
// the head or the tail.
const std::string kBall = R"(<body name="b"><freejoint/><geom size="0.1"/></body>)";


// The moments of "1 1 3" break A + B >= C because 1 + 1 is less than 3. The tensor with 1 on its
// diagonal and 2 off it has eigenvalues 1 ± 2 and 1, and the negative one is refused even under
// balanceinertia or when geoms override the inertial. A repeated class name is refused nested as
// well as side by side. A refpos of 3e38 with a scale of 10 takes each vertex beyond a float,
// though both numbers fit one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MjcfMuJoCoRefusal,
    ::testing::Values(
        MuJoCoRefusalCase{"NegativeDensityInADefault",
                          mjcf(R"(<body name="b"><freejoint/><geom class="c" size="0.1"/></body>)",
                               R"(<default><default class="c"><geom density="-1"/></default></default>)"),
                          "geom (default class 'c', line 2) has an invalid 'density': '-1' (expected a finite number "
                          ">= 0)"},
        MuJoCoRefusalCase{"NegativeMassInTheMainDefault", mjcf(kBall, R"(<default><geom mass="-2"/></default>)"),
                          "geom (default class 'main', line 2) has an invalid 'mass': '-2' (expected a finite number "
                          ">= 0)"},
        MuJoCoRefusalCase{"FullinertiaBreakingTheTriangleInequality",
                          mjcf(R"(<body name="b"><inertial pos="0 0 0" mass="1" fullinertia="1 1 3 0 0 0"/></body>)"),
                          "inertial (body 'b', line 4) has a fullinertia '1 1 3 0 0 0' whose principal moments (1 1 3) "
                          "break the triangle inequality A + B >= C, which MuJoCo refuses (the compiler's "
                          "balanceinertia=\"true\" gives such moments their mean)"},
        MuJoCoRefusalCase{"DiaginertiaBreakingTheTriangleInequality",
                          mjcf(R"(<body name="b"><inertial pos="0 0 0" mass="1" diaginertia="0.1 3 1"/></body>)"),
                          "inertial (body 'b', line 4) has a diaginertia '0.1 3 1' whose principal moments (0.1 3 1) "
                          "break the triangle inequality A + B >= C, which MuJoCo refuses (the compiler's "
                          "balanceinertia=\"true\" gives such moments their mean)"},
        MuJoCoRefusalCase{"UnknownChildclass",
                          mjcf(R"(<body name="b" childclass="arm"><freejoint/><geom size="0.1"/></body>)"),
                          "body 'b' (line 4) has childclass=\"arm\", which names no default class of the file; MuJoCo "
                          "refuses an unknown class"},
        MuJoCoRefusalCase{"UnknownClassOfAnActuator",
                          mjcf(kBall, "", R"(<actuator><motor name="m" joint="j" class="strong"/></actuator>)"),
                          "motor 'm' (line 6) has class=\"strong\", which names no default class of the file; MuJoCo "
                          "refuses an unknown class"},
        MuJoCoRefusalCase{"EmptyClassOfAGeom",
                          mjcf(R"(<body name="b"><freejoint/><geom class="" size="0.1"/></body>)"),
                          "geom (body 'b', line 4) has class=\"\", which names no default class of the file; MuJoCo "
                          "refuses an unknown class"},
        MuJoCoRefusalCase{"RepeatedClass",
                          mjcf(kBall, "<default><default class=\"a\"/>\n<default class=\"a\"/></default>"),
                          "the <default> (line 3) repeats the class name 'a' of the one at line 2; MuJoCo refuses a "
                          "repeated class name"},
        MuJoCoRefusalCase{"NestedClassRepeatingItsEnclosingName",
                          mjcf(kBall, "<default><default class=\"a\"><default class=\"a\"/></default></default>"),
                          "the <default> (line 2) repeats the class name 'a' of the one at line 2; MuJoCo refuses a "
                          "repeated class name"},
        MuJoCoRefusalCase{"NestedMain", mjcf(kBall, "<default><default class=\"main\"/></default>"),
                          "the <default> (line 2) repeats the class name 'main' of the one at the top level; MuJoCo "
                          "refuses a repeated class name"},
        MuJoCoRefusalCase{"NestedDefaultWithoutAClass", mjcf(kBall, "<default><default><geom/></default></default>"),
                          "the <default> (line 2) nested in a default class names no class; MuJoCo refuses an empty "
                          "class name"},
        MuJoCoRefusalCase{"TotalMassOfMasslessMovingBodies",
                          mjcf(R"(<body name="b"><site name="s"/><body name="c"><joint name="j"/></body></body>)",
                               R"(<compiler settotalmass="5"/>)"),
                          "compiler (line 2) has settotalmass=\"5\", but the model's bodies weigh nothing, and body "
                          "'c' moves on joint 'j' (body 'c', line 4): MuJoCo refuses a body that moves without mass"},
        MuJoCoRefusalCase{"SpringdamperNotNumbers", springDamped("a b"),
                          "joint 'j' (body 'b', line 4) has an invalid 'springdamper': 'a b' (expected two numbers, a time constant and a damping ratio, both positive unless both are 0)"},
        MuJoCoRefusalCase{"SpringdamperOfOneNumber", springDamped("1"),
                          "joint 'j' (body 'b', line 4) has an invalid 'springdamper': '1' (expected two numbers, a time constant and a damping ratio, both positive unless both are 0)"},
        MuJoCoRefusalCase{"SpringdamperOfThreeNumbers", springDamped("1 2 3"),
                          "joint 'j' (body 'b', line 4) has an invalid 'springdamper': '1 2 3' (expected two numbers, a time constant and a damping ratio, both positive unless both are 0)"},
        MuJoCoRefusalCase{"SpringdamperNegative", springDamped("-1 1"),
                          "joint 'j' (body 'b', line 4) has an invalid 'springdamper': '-1 1' (expected two numbers, a time constant and a damping ratio, both positive unless both are 0)"},
        MuJoCoRefusalCase{"SpringdamperZeroTimeConstant", springDamped("0 1"),
                          "joint 'j' (body 'b', line 4) has an invalid 'springdamper': '0 1' (expected two numbers, a time constant and a damping ratio, both positive unless both are 0)"},
        MuJoCoRefusalCase{"SpringdamperZeroDampingRatio", springDamped("1 0"),
                          "joint 'j' (body 'b', line 4) has an invalid 'springdamper': '1 0' (expected two numbers, a time constant and a damping ratio, both positive unless both are 0)"},
        MuJoCoRefusalCase{"FullinertiaWithAZeroEigenvalue", inertial("<freejoint/>", R"(fullinertia="1 1 1 -0.5 0.5 0.5")"),
                          "inertial (body 'b', line 4) has an invalid 'fullinertia': '1 1 1 -0.5 0.5 0.5' (expected a tensor with positive eigenvalues, each at least 1e-14 kg·m², as MuJoCo takes it; its eigenvalues are "
                          "(0 1.5 1.5))"},
        MuJoCoRefusalCase{"ZeroFullinertia", inertial("<freejoint/>", R"(fullinertia="0 0 0 0 0 0")"),
                          "inertial (body 'b', line 4) has an invalid 'fullinertia': '0 0 0 0 0 0' (expected a tensor with positive eigenvalues, each at least 1e-14 kg·m², as MuJoCo takes it; its eigenvalues are (0 0 0))"},
        MuJoCoRefusalCase{"FullinertiaWithANegativeEigenvalueUnderBalanceinertia",
                          inertial("<freejoint/>", R"(fullinertia="1 1 1 2 0 0")", R"(<compiler balanceinertia="true"/>)"),
                          "inertial (body 'b', line 4) has an invalid 'fullinertia': '1 1 1 2 0 0' (expected a tensor with positive eigenvalues, each at least 1e-14 kg·m², as MuJoCo takes it; its eigenvalues are (-1 1 3))"},
        // Overridden by the geoms' mass, but still refused.
        MuJoCoRefusalCase{"FullinertiaOverriddenByGeoms",
                          inertial(R"(<joint/><geom size="0.1"/>)", R"(fullinertia="1 1 1 2 0 0")",
                                   R"(<compiler inertiafromgeom="true"/>)"),
                          "inertial (body 'b', line 4) has an invalid 'fullinertia': '1 1 1 2 0 0' (expected a tensor with positive eigenvalues, each at least 1e-14 kg·m², as MuJoCo takes it; its eigenvalues are (-1 1 3))"},
        MuJoCoRefusalCase{"ZeroDiaginertiaOfAHingedBody", inertial(R"(<joint name="j"/>)", R"(diaginertia="0 0 0")"),
                          "inertial (body 'b', line 4) has an invalid 'diaginertia': '0 0 0' "
                          "(expected a mass and principal moments of at least 1e-15, MuJoCo's least for a body that moves: body 'b' moves on joint 'j' (body 'b', line 4) with nothing welded to it that weighs)"},
        MuJoCoRefusalCase{"ZeroMassOfAHingedBody", inertial(R"(<joint name="j"/>)", R"(diaginertia="1 1 1")", "", "0"),
                          "inertial (body 'b', line 4) has an invalid 'mass': '0' "
                          "(expected a mass and principal moments of at least 1e-15, MuJoCo's least for a body that moves: body 'b' moves on joint 'j' (body 'b', line 4) with nothing welded to it that weighs)"},
        MuJoCoRefusalCase{"RefposAndScaleBeyondSinglePrecision",
                          mjcf(R"(<body name="b"><geom type="mesh" mesh="m"/></body>)",
                               R"(<asset><mesh name="m" vertex="0 0 0 1 0 0 0 1 0 0 0 1" refpos="3e38 0 0"
                                  scale="10 1 1"/></asset>)"),
                          "mesh 'm' (line 2): its refpos (3e+38 0 0) and scale (10 1 1) place a vertex of 'vertex data "
                          "of mesh 'm' (line 2)' beyond single precision (above 3.40282e+38), which MuJoCo refuses"}),
    [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// SkeletonFK from MJCF.

TEST_F(MjcfFixture, SkeletonFKFromMJCFUsesScaleOneAndKeepsTheDisplayScale) {
  const std::string path = write(mjcf(
      "<body name=\"r\" pos=\"0 0 1\"><body name=\"c\" pos=\"1 0 0\" axisangle=\"0 0 1 90\"/><body name=\"d\"/>"
      "</body>"));
  const auto fk = HX::Animation::SkeletonFK::fromMJCF(path, 3.0f, "BFS");
  EXPECT_FLOAT_EQ(fk.scale, 3.0f);
  EXPECT_EQ(fk.tree->nodeNames(), (std::vector<std::string>{"r", "c", "d"}));
  expectVec(fk.state.rootTranslation, {0, 0, 1});
  // Index 1 is "c" in breadth-first order. Its quarter turn is in degrees in the file, so this
  // also shows that the compiler's default unit is used on this path.
  expectRotation(fk.tree->localRotations[1], aboutAxis(kHalfPi, {0, 0, 1}));
  // The order is matched with its capitals here too, and the refusal comes from the importer as a
  // std::runtime_error.
  EXPECT_THROW(HX::Animation::SkeletonFK::fromMJCF(path, 1.0f, "dfs"), std::runtime_error);
}

}  // namespace
}  // namespace HX::Asset
