// USD robot import: the refusals, one small stage each, and what a good
// stage gives (frames, axes, limits in radians, inertials, meshes).

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "animation/skeleton_tree.h"
#include "asset/usd_loader.h"
#include "foundation/tangents.h"
#include "scene/usd/usd_stage.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;

// A two-body arm: Base, and Links/Arm one metre above it on a hinge about y
// with limits -90..90 degrees; tetrahedral convex-hull colliders.
const char* const kRobot = R"(#usda 1.0
(
    defaultPrim = "Robot"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "Robot" {
    def Xform "Base" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        float physics:mass = 2
        point3f physics:centerOfMass = (0, 0, 0)
        quatf physics:principalAxes = (1, 0, 0, 0)
        float3 physics:diagonalInertia = (0.1, 0.1, 0.1)
        def Mesh "BaseHull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
            uniform token physics:approximation = "convexHull"
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2]
            point3f[] points = [(0, 0, 0), (0.1, 0, 0), (0, 0.1, 0), (0, 0, 0.1)]
        }
    }
    def Scope "Links" {
        def Xform "Arm" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
            double3 xformOp:translate = (0, 0, 1)
            uniform token[] xformOpOrder = ["xformOp:translate"]
            float physics:mass = 1
            point3f physics:centerOfMass = (0, 0, 0.5)
            quatf physics:principalAxes = (1.0, 0, 0, 0)
            float3 physics:diagonalInertia = (0.2, 0.3, 0.4)
            def Mesh "ArmHull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
                uniform token physics:approximation = "convexHull"
                int[] faceVertexCounts = [3, 3, 3, 3]
                int[] faceVertexIndices = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2]
                point3f[] points = [(0, 0, 1), (0.1, 0, 1), (0, 0.1, 1), (0, 0, 1.1)]
            }
        }
    }
    def PhysicsRevoluteJoint "Hinge" {
        rel physics:body0 = </Robot/Base>
        rel physics:body1 = </Robot/Links/Arm>
        uniform token physics:axis = "Y"
        point3f physics:localPos0 = (0, 0, 1)
        float physics:lowerLimit = -90
        float physics:upperLimit = 90
    }
}
)";

// The robot text with each `from` replaced once by its `to`.
std::string robot(const std::vector<std::pair<std::string, std::string>>& edits = {}) {
  // Starts from a fresh copy of the good robot. The edits run in order, each searching the text
  // left by the earlier ones, so an edit whose search text overlaps another's has to come before
  // the one that would change that text.
  std::string text = kRobot;
  for (const auto& [from, to] : edits) {
    // Takes the first occurrence only. "float physics:mass = 1" reaches the arm because Base is
    // authored with 2, and the arm's principal axes are spelled (1.0, 0, 0, 0) so that they can be
    // told from Base's (1, 0, 0, 0). Text shared by both hulls, such as the convexHull token,
    // changes in BaseHull.
    const std::size_t at = text.find(from);
    // An edit that no longer matches kRobot fails the test and prints the search text; otherwise
    // the case would run on an unchanged robot. It is an EXPECT because gtest's fatal ASSERT needs
    // a function returning void.
    EXPECT_NE(at, std::string::npos) << from;
    // std::string::replace throws std::out_of_range for npos, so a failed search skips the edit
    // and leaves the failure above as the report.
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// A stage file in a temporary directory of its own. `dir` has to stay declared before `path`:
// members are initialised in declaration order, and the constructor builds `path` from
// `dir.path()`. Tests keep the object in scope while they import and compare paths.
struct RobotFile {
  HX::Test::TempDir dir;
  fs::path path;
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // whole text is on disk before the constructor returns.
  explicit RobotFile(const std::string& text) : path(dir.path() / "robot.usda") { std::ofstream(path) << text; }
};

// The last attribute of Hinge, newline included, used as the place to insert more joint
// attributes. It contains "physics:upperLimit = 90", so a case that both inserts here and changes
// the upper limit must list this edit first; in the other order this text would no longer be
// found.
const char* const kJointEnd = "        float physics:upperLimit = 90\n";
// The arm hull's collision schemas, replaced by "{" to make it visual only.
const char* const kArmCollision =
    "(prepend apiSchemas = [\"PhysicsCollisionAPI\", \"PhysicsMeshCollisionAPI\"]) {\n"
    "                uniform token physics:approximation = \"convexHull\"";
// The arm's last own attribute, just before ArmHull. Prims inserted after it become children of
// Arm that precede ArmHull in the stage, which decides their place in the list of visual meshes.
// An edit of the (0.2, 0.3, 0.4) inertia must follow an insertion here, since this text contains
// it.
const char* const kArmEnd = "            float3 physics:diagonalInertia = (0.2, 0.3, 0.4)\n";

// One refused import: the edits that spoil the good robot and the full text of the exception
// expected for it. `name` becomes part of the gtest name, so it has to be unique and made of
// letters, digits or underscores.
struct Refusal {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;
  std::string message;  // "<path>" stands for the stage file
  // Cases leave this at the supported order; BreadthFirst overrides it to reach the refusal of the
  // order itself.
  const char* order = "DFS";
};

// Adds nothing to the gtest base; it ties the TEST_P below to the Refusal parameter type and to
// the list of cases.
class UsdArticulationRefusalTest : public ::testing::TestWithParam<Refusal> {};

// Writes the edited robot to a file, imports it and compares the exception text word for word, so
// a change to the wording or the number formatting of an importer message has to be made in the
// case list too.
TEST_P(UsdArticulationRefusalTest, RefusesWithTheMessage) {
  const RobotFile f(robot(GetParam().edits));
  // The temporary path is known only now, so the cases write <path> and it is filled in here.
  std::string expected = GetParam().message;
  // The search resumes where the last replacement began, which ends as long as the path itself
  // does not contain "<path>". NotUsd needs two rounds: in "<path>: <<path>>" the second match
  // starts at the inner bracket, so the outer pair stays around the file name.
  for (std::size_t at = expected.find("<path>"); at != std::string::npos; at = expected.find("<path>", at)) {
    // 6 is the length of "<path>".
    expected.replace(at, 6, f.path.string());
  }
  // Only the exception text is compared in these cases; what goes to std::cerr during the import
  // is not checked.
  HX::Test::StreamCapture err(std::cerr);
  try {
    USDLoader::parseArticulation(f.path.string(), "", GetParam().order);
    // Reached only when the import returns normally. FAIL also leaves the test, so a robot that is
    // wrongly accepted gives one clear failure.
    FAIL() << "imported";
  } catch (const std::runtime_error& e) {
    // Only std::runtime_error is caught, so a refusal by another exception type escapes the
    // handler and gtest reports it as a failure.
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

// Gives the single edit that puts `text` at the end of Hinge. The text may close Hinge and open a
// new prim: SecondInbound starts with "}" and leaves its Extra joint open, and the brace that used
// to close Hinge then closes Extra.
std::vector<std::pair<std::string, std::string>> addToJoint(const std::string& text) {
  // The std::string conversion is needed because two character pointers cannot be joined with +.
  // The eight spaces match the indentation of the joint's other attributes.
  return {{kJointEnd, std::string(kJointEnd) + "        " + text + "\n"}};
}
// The same for the arm: `text` lands among the arm's own properties, before ArmHull, and may be an
// attribute or a complete child prim such as CubeCollider's Box.
std::vector<std::pair<std::string, std::string>> addToArm(const std::string& text) {
  return {{kArmEnd, std::string(kArmEnd) + "            " + text + "\n"}};
}

// Two bodies joined to each other both ways and to nothing else.
const char* const kLoosePair = R"(
    def Xform "C" (prepend apiSchemas = ["PhysicsRigidBodyAPI"]) {
    }
    def Xform "D" (prepend apiSchemas = ["PhysicsRigidBodyAPI"]) {
    }
    def PhysicsFixedJoint "CD" {
        rel physics:body0 = </Robot/C>
        rel physics:body1 = </Robot/D>
    }
    def PhysicsFixedJoint "DC" {
        rel physics:body0 = </Robot/D>
        rel physics:body1 = </Robot/C>
    }
)";

// The cases start from the good robot, and first matches decide what is hit: EmptyMesh spoils
// BaseHull, whose counts 3 + 3 + 3 + 9 ask for 18 indices where 12 exist. In Disconnected the text
// closes Hinge, adds C and D and leaves Pad open for Hinge's old brace. C and D have one inbound
// joint each, so Base is still the only root, and the refusal must come from bodies that the root
// does not reach. 1e37 per degree is about 5.7e38 per radian, above the largest float, about
// 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsdArticulationRefusalTest,
    ::testing::Values(
        Refusal{"BreadthFirst", {}, "USD articulation currently supports DFS order only", "BFS"},
        Refusal{"NotUsd", {{"#usda 1.0", "not usd"}},
                "Cannot open USD articulation: <path>: <<path>> is not a valid usda layer"},
        Refusal{"YUp", {{"upAxis = \"Z\"", "upAxis = \"Y\""}},
                "USD articulation currently requires Z-up and meter units with kilograms"},
        Refusal{"Centimetres", {{"metersPerUnit = 1", "metersPerUnit = 0.01"}},
                "USD articulation currently requires Z-up and meter units with kilograms"},
        Refusal{"NoRoot", {{"defaultPrim = \"Robot\"", "defaultPrim = \"Nobody\""}},
                "USD articulation root prim is missing"},
        Refusal{"SphericalJoint", {{"PhysicsRevoluteJoint", "PhysicsSphericalJoint"}},
                "Unsupported USD joint: /Robot/Hinge"},
        Refusal{"DisabledJoint", addToJoint("bool physics:jointEnabled = 0"),
                "Disabled joints require explicit handling: /Robot/Hinge"},
        Refusal{"JointToNonBody", {{"rel physics:body0 = </Robot/Base>", "rel physics:body0 = </Robot/Hinge>"}},
                "Joint must connect two bodies inside selected USD prim: /Robot/Hinge"},
        Refusal{"JointToWorld", {{"rel physics:body0 = </Robot/Base>", "rel physics:body0 = None"}},
                "Joint must connect two bodies inside selected USD prim: /Robot/Hinge (a joint to the world makes a "
                "fixed-base articulation; only free-base articulations are imported)"},
        Refusal{"SecondInbound",
                addToJoint("}\n    def PhysicsFixedJoint \"Extra\" {\n        rel physics:body0 = </Robot/Base>\n"
                           "        rel physics:body1 = </Robot/Links/Arm>"),
                "USD closed chains/multiple inbound joints unsupported"},
        Refusal{"NoJoint", {{"def PhysicsRevoluteJoint \"Hinge\"", "def \"Hinge\""}},
                "Select exactly one connected free-base articulation"},
        Refusal{"ScaledBody", {{"uniform token[] xformOpOrder = [\"xformOp:translate\"]",
                                "float3 xformOp:scale = (1, 2, 1)\n"
                                "uniform token[] xformOpOrder = [\"xformOp:translate\", \"xformOp:scale\"]"}},
                "Scaled or reflected USD rigid body transforms unsupported: /Robot/Links/Arm"},
        Refusal{"MirroredBody", {{"uniform token[] xformOpOrder = [\"xformOp:translate\"]",
                                  "float3 xformOp:scale = (-1, 1, 1)\n"
                                  "uniform token[] xformOpOrder = [\"xformOp:translate\", \"xformOp:scale\"]"}},
                "Scaled or reflected USD rigid body transforms unsupported: /Robot/Links/Arm"},
        Refusal{"KinematicBody", addToArm("bool physics:kinematicEnabled = 1"),
                "USD articulation requires enabled dynamic bodies: /Robot/Links/Arm"},
        Refusal{"DuplicateNames", {{"def Xform \"Arm\"", "def Xform \"Base\""},
                                   {"</Robot/Links/Arm>", "</Robot/Links/Base>"}},
                "Duplicate USD body names"},
        Refusal{"OffsetChildAnchor", addToJoint("point3f physics:localPos1 = (0, 0, 0.1)"),
                "Nonzero movable child joint anchor is not representable yet"},
        Refusal{"BadAxis", {{"physics:axis = \"Y\"", "physics:axis = \"W\""}}, "Invalid USD joint axis"},
        Refusal{"CrossedLimits", {{"physics:lowerLimit = -90", "physics:lowerLimit = 95"}}, "Invalid USD joint limits"},
        Refusal{"AccelerationDrive", addToJoint("uniform token drive:angular:physics:type = \"acceleration\""),
                "USD acceleration drives are not supported"},
        Refusal{"JointFriction", addToJoint("float physxJoint:jointFriction = 0.1"),
                "USD joint friction is not represented by ArticulationDesc"},
        // Without colliders there is nothing to compute the axes from.
        Refusal{"ZeroAxesAnisotropic", {{"quatf physics:principalAxes = (1.0, 0, 0, 0)",
                                         "quatf physics:principalAxes = (0, 0, 0, 0)"},
                                        {kArmCollision, "{"}},
                "USD automatic principal-axis computation is unsupported: /Robot/Links/Arm"},
        Refusal{"NegativeMass", {{"float physics:mass = 1", "float physics:mass = -1"}},
                "Explicit positive USD mass and inertia required: /Robot/Links/Arm"},
        Refusal{"NanMass", {{"float physics:mass = 1", "float physics:mass = nan"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm.physics:mass = nan (expected a finite number >= 0)"},
        Refusal{"InfiniteInertia", {{"(0.2, 0.3, 0.4)", "(0.25, inf, 0.5)"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm.physics:diagonalInertia = (0.25, inf, 0.5) "
                "(expected finite numbers > 0)"},
        Refusal{"NegativeInertia", {{"(0.2, 0.3, 0.4)", "(0.2, -0.3, 0.4)"}},
                "Explicit positive USD mass and inertia required: /Robot/Links/Arm"},
        Refusal{"PartlyZeroInertia", {{"(0.2, 0.3, 0.4)", "(0, 0.3, 0.4)"}},
                "Explicit positive USD mass and inertia required: /Robot/Links/Arm"},
        Refusal{"NanComWithCollider", {{"physics:centerOfMass = (0, 0, 0.5)", "physics:centerOfMass = (nan, 0, 0.5)"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm.physics:centerOfMass = (nan, 0, 0.5) (expected "
                "finite numbers, or (-inf, -inf, -inf) to compute it from the colliders)"},
        Refusal{"InfiniteComWithCollider",
                {{"physics:centerOfMass = (0, 0, 0.5)", "physics:centerOfMass = (0, inf, 0.5)"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm.physics:centerOfMass = (0, inf, 0.5) (expected "
                "finite numbers, or (-inf, -inf, -inf) to compute it from the colliders)"},
        Refusal{"NanHullTextureCoordinate",
                {{"(0, 0, 1.1)]", "(0, 0, 1.1)]\n            texCoord2f[] primvars:st = [(nan, 1e39)]"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm/ArmHull.primvars:st = (nan, inf) at index 0 (expected "
                "finite numbers)"},
        Refusal{"NegativeDensity", addToArm("float physics:density = -2"),
                "Invalid USD numeric attribute: /Robot/Links/Arm.physics:density = -2 (expected a finite number >= 0)"},
        Refusal{"NanAnchor", {{"physics:localPos0 = (0, 0, 1)", "physics:localPos0 = (nan, 0, 1)"}},
                "Invalid USD numeric attribute: /Robot/Hinge.physics:localPos0 = (nan, 0, 1) "
                "(expected finite numbers)"},
        Refusal{"InfiniteChildAnchor", addToJoint("point3f physics:localPos1 = (0, inf, 0)"),
                "Invalid USD numeric attribute: /Robot/Hinge.physics:localPos1 = (0, inf, 0) "
                "(expected finite numbers)"},
        Refusal{"ZeroFrameRotation", addToJoint("quatf physics:localRot0 = (0, 0, 0, 0)"),
                "Invalid USD numeric attribute: /Robot/Hinge.physics:localRot0 = (0, 0, 0, 0) (expected a finite "
                "quaternion of non-zero length)"},
        Refusal{"NanFrameRotation", addToJoint("quatf physics:localRot1 = (nan, 0, 0, 1)"),
                "Invalid USD numeric attribute: /Robot/Hinge.physics:localRot1 = (nan, 0, 0, 1) (expected a finite "
                "quaternion of non-zero length)"},
        Refusal{"NanLimit", {{"physics:lowerLimit = -90", "physics:lowerLimit = nan"}},
                "Invalid USD numeric attribute: /Robot/Hinge.physics:lowerLimit = nan "
                "(expected a finite number or -inf)"},
        Refusal{"UpperLimitMinusInf", {{"physics:upperLimit = 90", "physics:upperLimit = -inf"}},
                "Invalid USD numeric attribute: /Robot/Hinge.physics:upperLimit = -inf "
                "(expected a finite number or inf)"},
        Refusal{"NanBodyTranslate",
                {{"double3 xformOp:translate = (0, 0, 1)", "double3 xformOp:translate = (nan, 0, 1)"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm.xformOp:translate = (nan, 0, 1) (expected finite "
                "numbers within the float range)"},
        // Finite as a double, inf as the engine's float.
        Refusal{"BodyTranslateBeyondTheFloatRange",
                {{"double3 xformOp:translate = (0, 0, 1)", "double3 xformOp:translate = (1e39, 0, 1)"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm.xformOp:translate = (1e+39, 0, 1) (expected finite "
                "numbers within the float range)"},
        Refusal{"InfiniteHullPoint", {{"(0, 0, 1.1)]", "(0, 0, inf)]"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm/ArmHull.points = (0, 0, inf) at index 3 (expected "
                "finite numbers)"},
        // The hull below a scaled Xform inside the body: each number fits a
        // float, the point in world space does not.
        Refusal{"HullPointBeyondTheFloatRangeInWorldSpace",
                {{"            def Mesh \"ArmHull\"", "            def Xform \"Big\" {\n"
                                                     "            double3 xformOp:scale = (1e30, 1, 1)\n"
                                                     "            uniform token[] xformOpOrder = [\"xformOp:scale\"]\n"
                                                     "            def Mesh \"ArmHull\""},
                 {"(0, 0, 1.1)]", "(0, 0, 1.1)]\n            }"},
                 {"(0.1, 0, 1), (0, 0.1, 1)", "(1e10, 0, 1), (0, 0.1, 1)"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm/Big/ArmHull.points = (1e+10, 0, 1) at index 1 "
                "(expected points within the float range once transformed to world space (there (1e+40, 0, 2)))"},
        // Drive and joint numbers, refused as the URDF and MJCF importers
        // refuse theirs.
        Refusal{"InfiniteStiffness", addToJoint("float drive:angular:physics:stiffness = inf"),
                "Invalid USD numeric attribute: /Robot/Hinge.drive:angular:physics:stiffness = inf (expected a finite "
                "number)"},
        Refusal{"NanDamping", addToJoint("float drive:angular:physics:damping = nan"),
                "Invalid USD numeric attribute: /Robot/Hinge.drive:angular:physics:damping = nan (expected a finite "
                "number)"},
        Refusal{"NanMaxForce", addToJoint("float drive:angular:physics:maxForce = nan"),
                "Invalid USD numeric attribute: /Robot/Hinge.drive:angular:physics:maxForce = nan (expected a finite "
                "number or inf)"},
        // 1e37 N m/deg is beyond the float range per radian.
        Refusal{"StiffnessBeyondTheFloatRangePerRadian", addToJoint("float drive:angular:physics:stiffness = 1e37"),
                "Invalid USD numeric attribute: /Robot/Hinge.drive:angular:physics:stiffness = 9.99999993e+36 "
                "(expected a number within the float range in the engine's units)"},
        Refusal{"NanVelocityLimit", addToJoint("float physxJoint:maxJointVelocity = nan"),
                "Invalid USD numeric attribute: /Robot/Hinge.physxJoint:maxJointVelocity = nan (expected a finite "
                "number or inf)"},
        Refusal{"InfiniteArmature", addToJoint("float physxJoint:armature = -inf"),
                "Invalid USD numeric attribute: /Robot/Hinge.physxJoint:armature = -inf (expected a finite number)"},
        Refusal{"NanContactOffset",
                {{"(0, 0, 1.1)]", "(0, 0, 1.1)]\n                float physxCollision:contactOffset = nan"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm/ArmHull.physxCollision:contactOffset = nan (expected "
                "a finite number)"},
        Refusal{"DoubleMass", {{"float physics:mass = 1", "double physics:mass = 1"}},
                "Invalid USD numeric attribute: /Robot/Links/Arm.physics:mass"},
        Refusal{"DoubleLimit", {{"float physics:lowerLimit = -90", "double physics:lowerLimit = -90"}},
                "Invalid USD numeric attribute: /Robot/Hinge.physics:lowerLimit"},
        Refusal{"Disconnected", addToJoint(std::string("}\n") + kLoosePair + "    def \"Pad\" {"),
                "Disconnected USD bodies"},
        Refusal{"EmptyMesh", {{"int[] faceVertexCounts = [3, 3, 3, 3]", "int[] faceVertexCounts = [3, 3, 3, 9]"}},
                "Empty USD articulation mesh: /Robot/Base/BaseHull"},
        Refusal{"NotAHull", {{"physics:approximation = \"convexHull\"", "physics:approximation = \"none\""}},
                "USD articulation requires explicit convexHull mesh collision"},
        Refusal{"UnauthoredApproximation", {{"uniform token physics:approximation = \"convexHull\"", ""}},
                "USD articulation requires explicit convexHull mesh collision"},
        Refusal{"CubeCollider",
                addToArm("def Cube \"Box\" (prepend apiSchemas = [\"PhysicsCollisionAPI\"]) {\n            }"),
                "USD articulation collider type unsupported: /Robot/Links/Arm/Box"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the order of the checks. The path does not exist, so an importer that opened the file
// before looking at the traversal order would report that it cannot open it, and the comparison
// below would fail.
TEST(UsdArticulationTest, BreadthFirstFailsBeforeTheFileIsTouched) {
  try {
    USDLoader::parseArticulation("/nonexistent/robot.usda", "", "BFS");
    FAIL() << "imported";
  } catch (const std::runtime_error& e) {
    // The same text as the BreadthFirst case, which has a readable file.
    EXPECT_STREQ(e.what(), "USD articulation currently supports DFS order only");
  }
}

// The mesh belongs to its nearest enclosing body, /R, which lies above the selected prim. The
// refusal is a std::out_of_range, which derives from std::logic_error, so callers that catch only
// std::runtime_error do not catch this one.
TEST(UsdArticulationTest, MeshOfABodyAboveTheSelectedPrimIsOutOfRange) {
  // /R/X holds one body and a mesh owned by /R, a body never visited.
  const RobotFile f(R"(#usda 1.0
(
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "R" (prepend apiSchemas = ["PhysicsRigidBodyAPI"]) {
    def Xform "X" {
        def Xform "Body" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
            float physics:mass = 1
            point3f physics:centerOfMass = (0, 0, 0)
            quatf physics:principalAxes = (1, 0, 0, 0)
            float3 physics:diagonalInertia = (1, 1, 1)
        }
        def Mesh "M" {
            int[] faceVertexCounts = [3]
            int[] faceVertexIndices = [0, 1, 2]
            point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
        }
    }
}
)");
  try {
    // Selecting /R/X leaves Body as the one body in range, so the check for a single root passes
    // and the import gets as far as the mesh. Body carries complete mass properties so that these
    // cannot be the cause of a refusal.
    USDLoader::parseArticulation(f.path.string(), "/R/X", "DFS");
    FAIL() << "imported";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "USD articulation mesh belongs to a body outside the selected prim: /R/X/M (body /R)");
  }
  // Selected at the top, the same stage has two roots.
  EXPECT_THROW(USDLoader::parseArticulation(f.path.string(), "/R", "DFS"), std::runtime_error);
}

// The general notice that ends the warnings of an import. The tests compare whole warning lists
// with this text as the last entry, so it must equal the importer's wording exactly, and an extra
// warning makes them fail.
const std::string kNotice =
    "USD articulation: root pose, initial joint state, drive targets, damping, solver settings and "
    "self-collision are supplied by the caller. Physics material bindings, rest offsets, collision filtering "
    "and mesh material appearance are not imported.";

// The reference import of the unspoiled robot. It fixes the conventions that the later tests build
// on: body indices, the keys of the maps, radians, body frames and meshes shared between collision
// and drawing.
TEST(UsdArticulationTest, ArmImportsFramesLimitsInertialsAndMeshesInBodyFrames) {
  // The unit check has to allow for rounding: this scale is off by 5e-10 and still counts as
  // kilograms, while the 0.01 metres per unit of the Centimetres case is refused.
  const RobotFile f(robot({{"kilogramsPerUnit = 1", "kilogramsPerUnit = 1.0000000005"}}));
  const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
  const ArticulationDesc& d = r.articulation;
  // Fatal, because the next lines dereference the tree.
  ASSERT_TRUE(d.skeleton_tree);
  // Only rigid bodies become nodes. The Links scope between Robot and Arm leaves no trace, and a
  // body is named by the last part of its prim path, which is why DuplicateNames is refused.
  EXPECT_EQ(d.skeleton_tree->nodeNames(), (std::vector<std::string>{"Base", "Arm"}));
  // Base is the root, marked by parent -1, and Arm hangs from node 0. These node numbers are the
  // keys of `joints`, `inertials` and `collision_geoms` below.
  EXPECT_EQ(d.skeleton_tree->parentIndices(), (std::vector<int>{-1, 0}));
  EXPECT_EQ(d.traversal_order, "DFS");
  EXPECT_EQ(d.asset_dir, f.path.parent_path().string());
  // A joint is stored under its child body: Hinge is found at 1, the arm. Base has no entry
  // because its base is free. The assertion is fatal since `at(1)` would throw without the entry.
  ASSERT_EQ(d.joints.count(1), 1U);
  EXPECT_EQ(d.joints.count(0), 0U);
  const JointDesc& j = d.joints.at(1).front();
  EXPECT_EQ(j.name, "Hinge");
  EXPECT_EQ(j.type, JointDesc::REVOLUTE);
  // Exact equality works because the expected value is the same float product: -90 times
  // 0.017453292 is about -1.5708. Computing it in double or with another constant could differ in
  // the last bit.
  EXPECT_EQ(j.lo_limit, -90.0F * 0.017453292F);
  EXPECT_EQ(j.hi_limit, 90.0F * 0.017453292F);
  // Neither limit is authored in the robot, and the result is FLT_MAX rather than 0, which would
  // read as a joint that cannot move or push.
  EXPECT_EQ(j.velocity_limit, FLT_MAX);
  EXPECT_EQ(j.effort_limit, FLT_MAX);
  // With no localRot1 authored the child frame is the arm's own frame, so the authored axis "Y"
  // comes back unturned.
  EXPECT_TRUE(j.axis.isApprox(Eigen::Vector3f::UnitY()));
  const InertialDesc& arm = d.inertials.at(1);
  EXPECT_EQ(arm.mass, 1.0F);
  EXPECT_TRUE(arm.com.isApprox(Eigen::Vector3f(0, 0, 0.5F)));
  EXPECT_TRUE(arm.diag_inertia.isApprox(Eigen::Vector3f(0.2F, 0.3F, 0.4F)));
  // Each hull in its body's frame: the arm's hull, authored from z = 1 in the
  // arm's own space (world z = 2), comes back from z = 1.
  ASSERT_EQ(d.collision_geoms.at(1).size(), 1U);
  const auto& hull = *d.collision_geoms.at(1).front().mesh_data;
  // Starts at infinity, so the first vertex sets it and an empty mesh would fail the comparison
  // below.
  float lowest = HUGE_VALF;
  for (const glm::vec3& p : hull.positions) lowest = std::min(lowest, p.z);
  EXPECT_NEAR(lowest, 1.0F, 1e-6F);
  EXPECT_EQ(d.collision_geoms.at(1).front().type, CollisionGeomDesc::CONVEX_MESH);
  // Both hulls are colliders and are drawn as well, giving one visual each for Base and Arm.
  EXPECT_EQ(d.visual_geoms.size(), 2U);
  // The pointers are compared, not the vertices: the visual and the collider of one mesh share the
  // same mesh data.
  EXPECT_EQ(d.visual_geoms[1].mesh_data, d.collision_geoms.at(1).front().mesh_data);
  // A good robot gives the general notice and nothing else.
  EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{kNotice});
}

// Prims below an instanceable reference are reached in USD only through instance proxies, and a
// plain traversal passes over them. Parts refers to a class, which is abstract and adds no
// geometry of its own, so the collider and the skin can be found only below the instance in the
// arm.
TEST(UsdArticulationTest, InstanceableCollisionAndVisualPrimsImportThroughTheirProxies) {
  // The arm's hull becomes visual only; its collider and a visual skin come
  // from an instanceable reference, moved a quarter metre up in the arm.
  const RobotFile f(robot({{kArmCollision, "{"},
                           {kArmEnd, std::string(kArmEnd) + R"(            def Xform "Parts" (
                instanceable = true
                prepend references = </_ArmParts>
            ) {
                double3 xformOp:translate = (0, 0, 0.25)
                uniform token[] xformOpOrder = ["xformOp:translate"]
            }
)"}}) + R"(
class "_ArmParts" {
    def Mesh "Hull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
        uniform token physics:approximation = "convexHull"
        int[] faceVertexCounts = [3, 3, 3, 3]
        int[] faceVertexIndices = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2]
        point3f[] points = [(0, 0, 0), (0.1, 0, 0), (0, 0.1, 0), (0, 0, 0.1)]
    }
    def Mesh "Skin" {
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 2]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    }
}
)");
  const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
  const ArticulationDesc& d = r.articulation;
  // ArmHull has lost its collision schemas, so this one collider can only be the Hull that came
  // through the instance.
  ASSERT_EQ(d.collision_geoms.at(1).size(), 1U);
  EXPECT_EQ(d.collision_geoms.at(1).front().name, "Hull");
  float lowest = HUGE_VALF;
  for (const glm::vec3& p : d.collision_geoms.at(1).front().mesh_data->positions) lowest = std::min(lowest, p.z);
  // The hull's lowest point is z = 0 in the class and Parts lifts it by 0.25. A result in world
  // space would be 1.25, as the arm stands at z = 1.
  EXPECT_NEAR(lowest, 0.25F, 1e-6F);  // in the arm's frame
  std::vector<std::string> bodies;
  for (const VisualGeomDesc& v : d.visual_geoms) bodies.push_back(v.body_name);
  // Depth-first stage order: Base's hull, then Hull and Skin below Parts, then ArmHull.
  EXPECT_EQ(bodies, (std::vector<std::string>{"Base", "Arm", "Arm", "Arm"}));
  EXPECT_EQ(d.visual_geoms[1].mesh_data, d.collision_geoms.at(1).front().mesh_data);  // Parts precedes ArmHull
  // Geometry found through an instance gives no extra warning.
  EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{kNotice});
}

// The joint axis is stored in the child body's frame, so localRot1 must be applied to it. The
// quaternion is written real part first and is a turn of +90 degrees about z, which takes y to -x.
TEST(UsdArticulationTest, QuarterTurnChildFrameRotatesTheAxisAndPrismaticLimitsStayMetres) {
  // The insertion at kJointEnd comes first because the last edit rewrites the upper limit that
  // kJointEnd contains.
  const RobotFile f(robot({{kJointEnd, std::string(kJointEnd) +
                                           "        quatf physics:localRot1 = (0.70710677, 0, 0, 0.70710677)\n"},
                           {"PhysicsRevoluteJoint", "PhysicsPrismaticJoint"},
                           {"physics:lowerLimit = -90", "physics:lowerLimit = -0.1"},
                           {"physics:upperLimit = 90", "physics:upperLimit = 0.2"}}));
  // Copied by value: the import result is a temporary that is gone after this statement, so a
  // reference into its map would dangle.
  const JointDesc j = USDLoader::parseArticulation(f.path.string(), "", "DFS").articulation.joints.at(1).front();
  EXPECT_EQ(j.type, JointDesc::PRISMATIC);
  // Prismatic limits are lengths and take no degree conversion, hence the exact comparison; a
  // conversion by mistake would give about -0.0017.
  EXPECT_EQ(j.lo_limit, -0.1F);
  EXPECT_EQ(j.hi_limit, 0.2F);
  // Checks the sign as well as the direction: applying the inverse turn would give +x, at a
  // distance of 2.
  EXPECT_NEAR((j.axis - Eigen::Vector3f(-1, 0, 0)).norm(), 0.0F, 1e-6F);
}

// The tangents are checked in two ways: against a fresh computation on the imported, body-frame
// mesh, and against the known direction of the quad's u axis. The second catches an error that the
// first would share with computeTangents.
TEST(UsdArticulationTest, TangentsTurnWithTheBodyFrame) {
  // The arm turned a quarter about z; its textured quad's tangents, first
  // computed in world space, must match tangents computed in the body frame.
  const RobotFile f(robot({{"double3 xformOp:translate = (0, 0, 1)\n            uniform token[] xformOpOrder = "
                            "[\"xformOp:translate\"]",
                            "double3 xformOp:translate = (0, 0, 1)\n            float xformOp:rotateZ = 90\n"
                            "            uniform token[] xformOpOrder = [\"xformOp:translate\", \"xformOp:rotateZ\"]"},
                           {kArmEnd, std::string(kArmEnd) + R"(            def Mesh "Panel" {
                int[] faceVertexCounts = [4]
                int[] faceVertexIndices = [0, 1, 2, 3]
                point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
                texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1), (0, 1)] (interpolation = "vertex")
            }
)"}}));
  const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
  const HX::Scene::MeshData* panel = nullptr;
  // The arm draws two meshes, ArmHull and Panel. ArmHull shares its data with the collider, so the
  // one with a different pointer is Panel. The raw pointer stays valid because `r` keeps the mesh
  // alive to the end of the test.
  for (const VisualGeomDesc& v : r.articulation.visual_geoms) {
    if (v.body_name == "Arm" && v.mesh_data != r.articulation.collision_geoms.at(1).front().mesh_data) {
      panel = v.mesh_data.get();
    }
  }
  ASSERT_NE(panel, nullptr);
  // A copy, so that recomputing the tangents leaves the imported ones untouched for the
  // comparison.
  HX::Scene::MeshData expected = *panel;
  HX::Geometry::computeTangents(expected);
  // Fatal, because the loop below indexes both arrays by the same counter.
  ASSERT_EQ(panel->tangents.size(), expected.tangents.size());
  for (std::size_t i = 0; i < expected.tangents.size(); ++i) {
    EXPECT_NEAR(glm::length(panel->tangents[i] - expected.tangents[i]), 0.0F, 1e-5F) << i;
  }
  // In the body frame the quad's u direction is x again.
  EXPECT_NEAR(glm::length(glm::vec3(panel->tangents[0]) - glm::vec3(1, 0, 0)), 0.0F, 1e-5F);
}

// Principal axes of (0, 0, 0, 0) ask the importer to find the axes. With three equal moments every
// frame is a principal frame, so identity is a valid answer and nothing has to be computed. The
// same robot covers two drawing rules: an invisible collider is not drawn, and a Sphere is not
// supported as a visual.
TEST(UsdArticulationTest, IsotropicInertiaTakesIdentityAxesAndInvisibleCollidersAreNotDrawn) {
  // The insertion at kArmEnd has to precede the inertia edit, which changes part of that text. The
  // last edit hits the first convexHull token, so it is Base's hull that becomes invisible.
  const RobotFile f(robot({{kArmEnd, std::string(kArmEnd) + "            def Sphere \"Ball\" {\n            }\n"},
                           {"quatf physics:principalAxes = (1.0, 0, 0, 0)", "quatf physics:principalAxes = (0, 0, 0, 0)"},
                           {"float3 physics:diagonalInertia = (0.2, 0.3, 0.4)", "float3 physics:diagonalInertia = (2, 2, 2)"},
                           {"uniform token physics:approximation = \"convexHull\"",
                            "uniform token physics:approximation = \"convexHull\"\ntoken visibility = \"invisible\""}}));
  const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
  // Compares the stored components, so the opposite quaternion (0, 0, 0, -1), the same rotation,
  // would not pass.
  EXPECT_TRUE(r.articulation.inertials.at(1).quat.coeffs().isApprox(Eigen::Quaternionf::Identity().coeffs()));
  // Visibility affects drawing only; Base still collides.
  EXPECT_EQ(r.articulation.collision_geoms.at(0).size(), 1U);
  // Base's hull is invisible and Ball is skipped, which leaves ArmHull.
  ASSERT_EQ(r.articulation.visual_geoms.size(), 1U);
  EXPECT_EQ(r.articulation.visual_geoms[0].body_name, "Arm");
  // An unsupported shape without a collision schema costs a warning that names it, whereas an
  // unsupported collider, as in CubeCollider, refuses the whole import. Warnings about single
  // prims come before the notice.
  EXPECT_EQ(r.diagnostics.warnings,
            (std::vector<std::string>{"Unsupported USD visual geometry: /Robot/Links/Arm/Ball", kNotice}));
}

// An authored centre with an infinite component is refused when only some components are infinite.
// All three at -inf are the request to compute the centre, which here has no collider to compute
// it from.
TEST(UsdArticulationTest, MassApiCentreOfMassFallbackOnAColliderFreeBodyWarns) {
  // With MassAPI an unauthored centre of mass reads -inf (the schema
  // fallback); a body without colliders then takes the origin.
  const RobotFile f(robot({{"point3f physics:centerOfMass = (0, 0, 0.5)", ""}, {kArmCollision, "{"}}));
  const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
  // Exactly the body's origin; the -inf of the fallback must not reach the result.
  EXPECT_TRUE(r.articulation.inertials.at(1).com.isZero());
  EXPECT_EQ(r.diagnostics.warnings,
            (std::vector<std::string>{"USD collider-free body uses origin COM: /Robot/Links/Arm", kNotice}));
  // A body without colliders has no entry at all rather than an empty list, so readers of the map
  // have to allow for absent keys.
  EXPECT_EQ(r.articulation.collision_geoms.count(1), 0U);
}

}  // namespace
}  // namespace HX::Asset

namespace HX::Asset {
namespace {

// The UsdPhysics values and fallbacks usd-core reads on its own robot file
// match the stage view's, and the import keeps the principal frame's
// components (USD writes the real part first; Eigen stores x, y, z, w).
class UsdArticulationOracleTest : public ::testing::TestWithParam<const char*> {};

// Nine significant digits are enough to tell any two floats apart, so equal strings mean equal
// float values. Expected answers have to be printed with the same format for the comparison of
// texts to work.
std::string g9(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

// Has two halves. First each "physics" line of the answers file is compared with what the stage
// view reads for that attribute, which tests values and schema fallbacks without the importer.
// Then the same file goes through the importer to check what it makes of those values.
TEST_P(UsdArticulationOracleTest, PhysicsValuesAndPrincipalAxesMatchUsdCore) {
  const fs::path file = fs::path(HX_USD_FIXTURES_DIR) / GetParam();
  const HX::Scene::Usd::StagePtr stage = HX::Scene::Usd::Stage::open(file.string());
  ASSERT_TRUE(stage);
  // If the answers file cannot be opened, the loop does not run and the count check after it fails
  // the test.
  std::ifstream in(file.string() + ".answers");
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    // The prefix with its space is 8 characters, which is also where the next line cuts. Lines of
    // other kinds are passed over.
    if (!line.starts_with("physics ")) continue;
    std::istringstream words(line.substr(8));
    std::string path, name;
    words >> path >> name;
    std::string expected;
    // Reads the rest of the line rather than one word, because vectors and quaternions are several
    // numbers separated by spaces.
    std::getline(words, expected);
    // Drops the space that separates the name from the value. Each physics line must therefore
    // have something after its name: substr(1) on an empty string throws std::out_of_range.
    expected = expected.substr(1);
    const HX::Scene::Usd::Prim prim = stage->primAtPath(path);
    // Stays "?" when none of the types below fits, so an absent attribute or one of another type
    // shows up as a mismatch.
    std::string actual = "?";
    // The attribute's type is not in the answers file, so the types are tried in turn and the
    // first that gives a value decides the format. Quaternions are put out real part first, as USD
    // writes them.
    if (const auto q = prim.get<glm::quat>(name)) {
      actual = g9(q->w) + " " + g9(q->x) + " " + g9(q->y) + " " + g9(q->z);
    } else if (const auto v = prim.get<glm::vec3>(name)) {
      actual = g9(v->x) + " " + g9(v->y) + " " + g9(v->z);
    } else if (const auto f = prim.get<float>(name)) {
      actual = g9(*f);
    } else if (const auto b = prim.get<bool>(name)) {
      actual = *b ? "1" : "0";
    } else if (const auto s = prim.get<std::string>(name)) {
      actual = *s;
    }
    // Not fatal, so one run lists all the attributes that differ, each with its path and name.
    EXPECT_EQ(actual, expected) << path << "." << name;
    ++checked;
  }
  // Without this an empty or cut-off answers file would pass with next to nothing compared.
  EXPECT_GT(checked, 20);

  const USDArticulationImportResult r = USDLoader::parseArticulation(file.string(), "", "DFS");
  for (const int body : {0, 1}) {
    // The expected frame is w = 0.8, x = 0.6, a unit quaternion since 0.64 + 0.36 = 1. The two
    // values differ so that a mix-up of component orders shows: taking USD's w, x, y, z as x, y,
    // z, w would give x = 0.8 and y = 0.6.
    const Eigen::Quaternionf& q = r.articulation.inertials.at(body).quat;
    EXPECT_NEAR(q.x(), 0.6F, 1e-6F);
    EXPECT_NEAR(q.y(), 0.0F, 1e-6F);
    EXPECT_NEAR(q.z(), 0.0F, 1e-6F);
    EXPECT_NEAR(q.w(), 0.8F, 1e-6F);
  }
  const JointDesc& j = r.articulation.joints.at(1).front();
  // 100 per degree is about 5729.578 per radian. Neighbouring floats of that size lie about 0.0005
  // apart, so the tolerance allows roughly two steps.
  EXPECT_NEAR(j.kp, 100.0 * 180.0 / M_PI, 1e-3);  // usd-core writes stiffness per degree
  EXPECT_EQ(j.hi_limit, 45.0F * 0.017453292F);
  EXPECT_TRUE(j.axis.isApprox(Eigen::Vector3f::UnitZ()));
}

// The robot is checked as text, binary and zipped stage, each with its own answers file. The test
// name is the file extension without its dot, because gtest names cannot contain one.
INSTANTIATE_TEST_SUITE_P(Formats, UsdArticulationOracleTest,
                         ::testing::Values("robot_arm.usda", "robot_arm.usdc", "robot_arm.usdz"),
                         [](const auto& info) { return fs::path(info.param).extension().string().substr(1); });

// A body below a root whose transform is projective ([3][3] = 0, so the
// body's world transform has no inverse; usd_oracle_fixtures.py): its hull
// comes into the body's frame through the transforms between them, finite
// and where usd-core's relative transform puts it. A hull that resets the
// transform stack needs the inverse, and is refused naming the op.
TEST(UsdArticulationTest, HullBelowAProjectiveRootLandsWhereUsdCorePutsItInTheBodyFrame) {
  const fs::path file = fs::path(HX_USD_FIXTURES_DIR) / "robot_projective.usda";
  const USDArticulationImportResult r = USDLoader::parseArticulation(file.string(), "", "DFS");
  // Throws if body 0 has no collider, so a hull that was dropped fails the test here.
  const HX::Scene::MeshData& hull = *r.articulation.collision_geoms.at(0).at(0).mesh_data;
  std::ifstream in(file.string() + ".answers");
  std::string box;
  for (std::string line; std::getline(in, line);) {
    // The prefix, with its final space, is 25 characters. What remains is six numbers: the lowest
    // corner of the hull's box in the body's frame, then the highest.
    if (line.starts_with("bodybox /Robot/Base/Hull ")) box = line.substr(25);
  }
  std::istringstream words(box);
  glm::vec3 lo, hi;
  words >> lo.x >> lo.y >> lo.z >> hi.x >> hi.y >> hi.z;
  // With no vertices the box below would stay at its infinite starting values.
  ASSERT_FALSE(hull.positions.empty());
  // An inside-out box, lowest corner at +infinity and highest at -infinity, so the first vertex
  // sets both.
  glm::vec3 a(HUGE_VALF), b(-HUGE_VALF);
  for (const glm::vec3& p : hull.positions) {
    // Has to be checked for each vertex before the box is updated: comparisons with NaN are false,
    // so glm::min and glm::max could pass over a NaN and leave a box that looks right.
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    a = glm::min(a, p);
    b = glm::max(b, p);
  }
  // Comparing the two extreme corners makes the check independent of the order and number of the
  // imported vertices.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a[i], lo[i], 1e-6F);
    EXPECT_NEAR(b[i], hi[i], 1e-6F);
  }
  // Normals must come out of the change of frame at unit length, whatever scale the transforms
  // carry.
  for (const glm::vec3& n : hull.normals) EXPECT_NEAR(glm::length(n), 1.0F, 1e-5F);

  // The counterpart that must fail: this hull ignores the transforms above it, so getting it into
  // the body's frame takes the inverse of the body's world transform, which does not exist.
  const fs::path reset = fs::path(HX_USD_FIXTURES_DIR) / "robot_projective_reset.usda";
  try {
    USDLoader::parseArticulation(reset.string(), "", "DFS");
    ADD_FAILURE() << "no refusal";
  } catch (const std::runtime_error& e) {
    // The message blames the op on /Robot, where the matrix is authored, and names the hull and
    // the body that need the inverse. The last column of the printed matrix is all zeros, so its
    // determinant is 0.
    EXPECT_EQ(std::string(e.what()),
              "Invalid USD numeric attribute: /Robot.xformOp:transform = ( (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), "
              "(1, 2, 3, 0) ) (expected a transform that can be inverted (/Robot/Base/Hull resets the transform "
              "stack below /Robot/Base))");
  }
}

}  // namespace
}  // namespace HX::Asset

namespace HX::Asset {
namespace {

// A chain far deeper than a recursive visit could walk on the stack (a
// tenth of it under ThreadSanitizer, whose threads get smaller stacks and
// whose instrumented parse of 30 000 bodies is slow).
TEST(UsdArticulationTest, LongChainImportsWithoutRecursion) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kBodies = 3000;
#else
  constexpr int kBodies = 30000;
#endif
  // The stage is built as text in memory, starting with the same units and up axis as the other
  // robots.
  std::string text =
      "#usda 1.0\n(\n    defaultPrim = \"R\"\n    upAxis = \"Z\"\n    metersPerUnit = 1\n    kilogramsPerUnit = 1\n)\n"
      "def Xform \"R\" {\n";
  // The bodies are siblings directly below R, so the prim tree stays flat and only the joints make
  // the chain deep. That aims the test at the walk over joints rather than at nesting in the
  // parser.
  for (int i = 0; i < kBodies; ++i) {
    text += "    def Xform \"B" + std::to_string(i) +
            "\" (prepend apiSchemas = [\"PhysicsRigidBodyAPI\"]) {\n        float physics:mass = 1\n"
            "        point3f physics:centerOfMass = (0, 0, 0)\n        quatf physics:principalAxes = (1, 0, 0, 0)\n"
            "        float3 physics:diagonalInertia = (1, 1, 1)\n    }\n";
    // B0 gets no inbound joint and is the single root; the others get one each, from the body
    // before.
    if (i > 0) {
      // The bodies have no transforms of their own and all sit at the origin. The offset of 0.1
      // between links can thus come only from the joint's localPos0, not from the difference of
      // two world poses.
      text += "    def PhysicsFixedJoint \"J" + std::to_string(i) + "\" {\n        rel physics:body0 = </R/B" +
              std::to_string(i - 1) + ">\n        rel physics:body1 = </R/B" + std::to_string(i) +
              ">\n        point3f physics:localPos0 = (0, 0, 0.1)\n    }\n";
    }
  }
  text += "}\n";
  HX::Test::TempDir dir;
  const fs::path file = dir.path() / "chain.usda";
  std::ofstream(file) << text;
  const USDArticulationImportResult r = USDLoader::parseArticulation(file.string(), "", "DFS");
  const HX::Animation::SkeletonTree& tree = *r.articulation.skeleton_tree;
  // Fatal, since the loop indexes the tree and its translations up to kBodies.
  ASSERT_EQ(tree.numJoints(), kBodies);
  // Every link in chain order, each 0.1 up its parent's z, nothing lost.
  int wrong = 0;
  // Wrong links are counted instead of checked one by one, because a general fault would otherwise
  // print a failure for each of the thousands of bodies. Each link adds 1 at most, however many of
  // its values are off.
  for (int i = 0; i < kBodies; ++i) {
    // The root sits at the origin. isApprox measures the error relative to the vectors, so against
    // a zero vector it accepts only exact zeros.
    const Eigen::Vector3f expected = i == 0 ? Eigen::Vector3f::Zero() : Eigen::Vector3f(0.0F, 0.0F, 0.1F);
    wrong += tree.nodeName(i) != "B" + std::to_string(i) || tree.parentIndex(i) != i - 1 ||
             !tree.localTranslations[i].isApprox(expected, 1e-6F) || r.articulation.inertials.at(i).mass != 1.0F;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace HX::Asset

namespace HX::Asset {
namespace {

// Drives and limits in the engine's units: angular gains per radian from
// UsdPhysics' per degree, velocities in rad/s, "no limit" as the engine's
// unlimited values.
struct DriveCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;
  // The expected joint in engine units: gains per radian or per metre, velocity in rad/s or m/s,
  // limits in radians or metres.
  float kp, kd, velocity, lo, hi;
  // Cases that do not set a maximum force expect the unlimited value.
  float effort = FLT_MAX;
};

// Ties the drive cases to the test below.
class UsdArticulationDriveTest : public ::testing::TestWithParam<DriveCase> {};

// Imports the robot with the case's edits and checks the numbers of its one joint.
TEST_P(UsdArticulationDriveTest, GainsVelocityAndLimitsComeInEngineUnits) {
  const DriveCase& c = GetParam();
  const RobotFile f(robot(c.edits));
  // A copy, because the import result does not outlive this statement.
  const JointDesc j = USDLoader::parseArticulation(f.path.string(), "", "DFS").articulation.joints.at(1).front();
  // The tolerance is relative for large gains and absolute below 1: 1e-3 for a gain of 100, 1e-5
  // for a gain of 0.
  EXPECT_NEAR(j.kp, c.kp, 1e-5F * std::max(1.0F, c.kp));
  EXPECT_NEAR(j.kd, c.kd, 1e-5F * std::max(1.0F, c.kd));
  // Velocity and limits may have gone through a degree conversion, so EXPECT_FLOAT_EQ allows them
  // 4 units in the last place.
  EXPECT_FLOAT_EQ(j.velocity_limit, c.velocity);
  EXPECT_FLOAT_EQ(j.lo_limit, c.lo);
  EXPECT_FLOAT_EQ(j.hi_limit, c.hi);
  // Forces and torques need no angle conversion, so this one is compared exactly.
  EXPECT_EQ(j.effort_limit, c.effort);
  // One finite side is enough for the joint to count as limited: OneSideUnlimited expects true,
  // UnauthoredLimitsAreNoLimit false.
  EXPECT_EQ(j.limited(), c.lo > -JointDesc::kNoLimit || c.hi < JointDesc::kNoLimit);
}

// 180 degrees in radians; the cases use half of it for the robot's limits of 90 degrees.
constexpr float kHalfTurn = 3.14159265F;
// "No limit" stays the engine's no-limit value through the degree
// conversion: the joint is unlimited, as an MJCF hinge without a range.
constexpr float kUnlimited = JointDesc::kNoLimit;

// 100 per radian is 100 x pi / 180 = 1.7453293 per degree, the stiffness in the first case. The
// largest float has to be recognised before the conversion: as degrees it would become about
// 5.9e36 radians, a finite limit instead of none. LinearPerMetre uses the linear drive attributes
// and expects its numbers unchanged. Where a case inserts at kJointEnd and also edits the upper
// limit, the insertion is listed first.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsdArticulationDriveTest,
    ::testing::Values(
        // 100 N m/rad and 10 N m s/rad as UsdPhysics writes them.
        DriveCase{"AngularPerDegree",
                  addToJoint("float drive:angular:physics:stiffness = 1.7453293\n"
                             "        float drive:angular:physics:damping = 0.17453293\n"
                             "        float physxJoint:maxJointVelocity = 90"),
                  100.0F, 10.0F, kHalfTurn / 2, -kHalfTurn / 2, kHalfTurn / 2},
        DriveCase{"InfinitiesAreNoLimit",
                  {{kJointEnd, std::string(kJointEnd) + "        float physxJoint:maxJointVelocity = inf\n"
                                                        "        float drive:angular:physics:maxForce = inf\n"},
                   {"physics:lowerLimit = -90", "physics:lowerLimit = -inf"},
                   {"physics:upperLimit = 90", "physics:upperLimit = inf"}},
                  0.0F, 0.0F, FLT_MAX, -kUnlimited, kUnlimited},
        DriveCase{"UnauthoredLimitsAreNoLimit",
                  {{"        float physics:lowerLimit = -90\n", ""}, {"        float physics:upperLimit = 90\n", ""}},
                  0.0F, 0.0F, FLT_MAX, -kUnlimited, kUnlimited},
        // The largest float, as PhysX writes "no limit", is no limit too.
        DriveCase{"LargestFloatIsNoLimit",
                  {{"physics:lowerLimit = -90", "physics:lowerLimit = -3.4028235e38"},
                   {kJointEnd, std::string(kJointEnd) + "        float drive:angular:physics:maxForce = 3.4028235e38\n"}},
                  0.0F, 0.0F, FLT_MAX, -kUnlimited, kHalfTurn / 2},
        DriveCase{"OneSideUnlimited", {{"physics:upperLimit = 90", "physics:upperLimit = inf"}}, 0.0F, 0.0F, FLT_MAX,
                  -kHalfTurn / 2, kUnlimited},
        DriveCase{"MaxForce", addToJoint("float drive:angular:physics:maxForce = 25"), 0.0F, 0.0F, FLT_MAX,
                  -kHalfTurn / 2, kHalfTurn / 2, 25.0F},
        DriveCase{"LinearPerMetre",
                  {{kJointEnd, std::string(kJointEnd) + "        float drive:linear:physics:stiffness = 100\n"
                                                        "        float drive:linear:physics:damping = 5\n"
                                                        "        float physxJoint:maxJointVelocity = 0.5\n"},
                   {"PhysicsRevoluteJoint", "PhysicsPrismaticJoint"},
                   {"physics:lowerLimit = -90", "physics:lowerLimit = -0.1"},
                   {"physics:upperLimit = 90", "physics:upperLimit = 0.2"}},
                  100.0F, 5.0F, 0.5F, -0.1F, 0.2F}),
    [](const auto& info) { return std::string(info.param.name); });

// One body whose collider is a box hull 0.2 x 0.1 x 0.3 (x 0..0.2, y 0..0.1,
// z 1..1.3 in the body frame): 0.006 m^3, centre (0.1, 0.05, 1.15). Without
// `hullApis` the box is only drawn.
std::string boxBody(const std::string& bodyApis, const std::string& body, const std::string& hullApis,
                    const std::string& hull) {
  // The body stands at x = 5, so mass properties computed in world space would show a centre at x
  // = 5.1 instead of 0.1. `body` goes in among the body's own properties and may also hold a child
  // prim; `hull` goes inside the mesh. The API lists are pasted between square brackets and must
  // bring their own quotes and commas.
  return R"(#usda 1.0
(
    defaultPrim = "Body"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "Body" (prepend apiSchemas = [)" +
         bodyApis + R"(]) {
    double3 xformOp:translate = (5, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
)" + body + R"(
    def Mesh "Box" )" +
         (hullApis.empty() ? std::string() : "(prepend apiSchemas = [" + hullApis + "]) ") + R"({
        uniform token physics:approximation = "convexHull"
)" + hull + R"(
        int[] faceVertexCounts = [4, 4, 4, 4, 4, 4]
        int[] faceVertexIndices = [0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5]
        point3f[] points = [(0, 0, 1), (0.2, 0, 1), (0, 0.1, 1), (0.2, 0.1, 1),
                            (0, 0, 1.3), (0.2, 0, 1.3), (0, 0.1, 1.3), (0.2, 0.1, 1.3)]
    }
}
)";
}

// A body without MassAPI, for the cases in which no mass attribute is authored on it.
const char* const kRigid = "\"PhysicsRigidBodyAPI\"";
// A body with MassAPI, which the mass, density, centre and inertia cases author their values
// under.
const char* const kRigidMass = "\"PhysicsRigidBodyAPI\", \"PhysicsMassAPI\"";
// The two schemas that make the box a collider with a hull approximation.
const char* const kCollider = "\"PhysicsCollisionAPI\", \"PhysicsMeshCollisionAPI\"";
// A collider with mass properties of its own, needed to author a density or a mass on the mesh
// rather than on the body.
const char* const kMassCollider = "\"PhysicsCollisionAPI\", \"PhysicsMeshCollisionAPI\", \"PhysicsMassAPI\"";
const Eigen::Vector3f kBoxCentre(0.1F, 0.05F, 1.15F);
// A physics material of density 7 inside the body (not a mesh: not imported).
const char* const kSteel =
    "    def Material \"Steel\" (prepend apiSchemas = [\"PhysicsMaterialAPI\"]) {\n"
    "        float physics:density = 7\n    }";

// The box's inertia of mass m about `about`, in the body frame: the solid
// box's m/12 (b^2 + c^2, a^2 + c^2, a^2 + b^2) moved by the parallel axes.
Eigen::Matrix3d boxInertia(double m, const Eigen::Vector3f& about) {
  // From the box's centre to the reference point. Its sign does not matter, since only squares and
  // products of its components are used.
  const Eigen::Vector3d d = (about - kBoxCentre).cast<double>();
  // The sides 0.2, 0.1 and 0.3 have the squares 0.04, 0.01 and 0.09. For 6 kg this gives 0.5 x
  // (0.10, 0.13, 0.05) = (0.05, 0.065, 0.025).
  const Eigen::Vector3d own = m / 12.0 * Eigen::Vector3d(0.01 + 0.09, 0.04 + 0.09, 0.04 + 0.01);
  // The added term is zero about the centre itself. About (0, 0, 1), d is (-0.1, -0.05, -0.15) and
  // its square 0.035, so for 6 kg the xx entry grows by 6 x (0.035 - 0.01) = 0.15 to 0.2. The xy
  // entry becomes -0.03, so the principal axes no longer follow the box's sides.
  return Eigen::Matrix3d(own.asDiagonal()) + m * (d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose());
}

// A complete stage with the mass properties that both the importer and usd-core must find for its
// one body.
struct MassCase {
  const char* name;
  std::string text;
  float mass;
  Eigen::Vector3f com;
  Eigen::Matrix3d inertia;  // about com, body frame
};

// Ties the mass cases to the test below.
class UsdArticulationMassTest : public ::testing::TestWithParam<MassCase> {};

// Checks the hand-computed expectation twice, against the importer and against usd-core run on the
// same file. A wrong expectation therefore cannot pass just because the importer shares the
// mistake.
TEST_P(UsdArticulationMassTest, UnauthoredMassPropertiesComeFromTheColliders) {
  const MassCase& c = GetParam();
  const RobotFile f(c.text);
  const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
  const InertialDesc& in = r.articulation.inertials.at(0);
  // Relative to the mass, since the cases range from 0.012 to 6 kg.
  EXPECT_NEAR(in.mass, c.mass, 1e-5F * c.mass);
  EXPECT_NEAR((in.com - c.com).norm(), 0.0F, 1e-5F) << in.com.transpose();
  // Principal axes are not unique: they can be swapped along with their moments, or have their
  // signs flipped. The full tensor is therefore rebuilt as R D R^T and compared, instead of the
  // quaternion and the diagonal.
  const Eigen::Matrix3d rotation = in.quat.cast<double>().toRotationMatrix();
  const Eigen::Matrix3d tensor = rotation * in.diag_inertia.cast<double>().asDiagonal() * rotation.transpose();
  EXPECT_LT((tensor - c.inertia).norm(), 1e-5 * c.inertia.norm()) << tensor;
  // Computing from colliders is the normal path and adds no warning of its own.
  EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{kNotice});

  // usd-core's UsdPhysics computes the same from the same stage (the
  // oracle, in its own environment; the box's volume and inertia are given
  // to it by its bounding box).
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  // The test fails, and is not skipped, when the variable that leads to the oracle is unset.
  ASSERT_NE(source, nullptr);
  const fs::path oracle = fs::path(source) / ".venv-usd-oracle/bin/python";
  // Likewise a failure, with the command that installs the oracle, so that the comparison cannot
  // drop out unnoticed.
  ASSERT_TRUE(fs::exists(oracle)) << oracle << " missing: run `make setup`";
  // std::system returns only a status, so the oracle's output is redirected into a file in the
  // test's temporary directory and read back from there.
  const fs::path answer = f.dir.path() / "mass.txt";
  // The two PXR variables are removed from the environment of the oracle's process alone, so
  // settings of the calling shell do not carry over into its copy of USD.
  const std::string command = "env -u PXR_PLUGINPATH_NAME -u PXR_WORK_THREAD_LIMIT " + oracle.string() + " " +
                              (fs::path(source) / "tests/asset/usd_mass_oracle.py").string() + " " +
                              f.path.string() + " /Body > " + answer.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream text(answer);
  double mass = 0.0;
  Eigen::Vector3d com, diagonal;
  Eigen::Quaterniond axes;
  // Ten numbers in a fixed order: mass, centre, principal moments, then the quaternion with its
  // real part first. Eigen's constructor takes w first too, but the components are read singly
  // here, so the order is written out.
  text >> mass >> com.x() >> com.y() >> com.z() >> diagonal.x() >> diagonal.y() >> diagonal.z() >> axes.w() >>
      axes.x() >> axes.y() >> axes.z();
  // One failed extraction leaves the stream in a failed state, so this single check covers all ten
  // numbers.
  ASSERT_TRUE(text) << "unreadable oracle answer";
  EXPECT_NEAR(mass, c.mass, 1e-5 * c.mass);
  EXPECT_NEAR((com - c.com.cast<double>()).norm(), 0.0, 1e-5);
  // Normalised first because toRotationMatrix expects a unit quaternion, and one read from printed
  // decimals may be slightly off.
  const Eigen::Matrix3d usdAxes = axes.normalized().toRotationMatrix();
  EXPECT_LT((usdAxes * diagonal.asDiagonal() * usdAxes.transpose() - c.inertia).norm(), 1e-5 * c.inertia.norm());
}

// The box's 0.006 m^3 gives the masses: 6 kg at the default density, 0.06 at 10, 0.012 at 2 and
// 0.042 at 7. Together the cases fix the order of precedence: a collider's own mass, then the
// collider's density, then the body's, then the physics material's, then the default. A mass on
// the body scales the inertia, and 3 kg expects half of the 6 kg values. An authored centre also
// moves the point that the computed inertia refers to.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsdArticulationMassTest,
    ::testing::Values(
        // A link without MassAPI: UsdPhysics' default density, 1000 kg/m^3.
        MassCase{"NoMassApi", boxBody(kRigid, "", kCollider, ""), 6.0F, kBoxCentre, boxInertia(6.0, kBoxCentre)},
        // A 0 kg link as a URDF converter writes it: only the mass is computed.
        MassCase{"ZeroMass",
                 boxBody(kRigidMass,
                         "    float physics:mass = 0\n    point3f physics:centerOfMass = (0, 0, 0.5)\n"
                         "    quatf physics:principalAxes = (1, 0, 0, 0)\n"
                         "    float3 physics:diagonalInertia = (0.2, 0.3, 0.4)",
                         kCollider, ""),
                 6.0F, Eigen::Vector3f(0, 0, 0.5F), Eigen::Vector3d(0.2, 0.3, 0.4).asDiagonal().toDenseMatrix()},
        MassCase{"MassScalesTheInertia", boxBody(kRigidMass, "    float physics:mass = 3", kCollider, ""), 3.0F,
                 kBoxCentre, boxInertia(3.0, kBoxCentre)},
        MassCase{"AuthoredCentreMovesTheInertia",
                 boxBody(kRigidMass, "    point3f physics:centerOfMass = (0, 0, 1)", kCollider, ""), 6.0F,
                 Eigen::Vector3f(0, 0, 1), boxInertia(6.0, Eigen::Vector3f(0, 0, 1))},
        MassCase{"BodyDensity", boxBody(kRigidMass, "    float physics:density = 10", kCollider, ""), 0.06F,
                 kBoxCentre, boxInertia(0.06, kBoxCentre)},
        MassCase{"ColliderDensityBeforeTheBodys",
                 boxBody(kRigidMass, "    float physics:density = 10", kMassCollider,
                         "        float physics:density = 2"),
                 0.012F, kBoxCentre, boxInertia(0.012, kBoxCentre)},
        MassCase{"PhysicsMaterialDensity",
                 boxBody(kRigid, kSteel, kCollider, "        rel material:binding:physics = </Body/Steel>"), 0.042F,
                 kBoxCentre, boxInertia(0.042, kBoxCentre)},
        MassCase{"BodyDensityBeforeTheMaterials",
                 boxBody(kRigidMass, std::string("    float physics:density = 10\n") + kSteel, kCollider,
                         "        rel material:binding:physics = </Body/Steel>"),
                 0.06F, kBoxCentre, boxInertia(0.06, kBoxCentre)},
        MassCase{"ColliderMass",
                 boxBody(kRigidMass, "    float physics:density = 10", kMassCollider, "        float physics:mass = 4"),
                 4.0F, kBoxCentre, boxInertia(4.0, kBoxCentre)}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither mass nor collider: what the URDF importer makes of such a link.
TEST(UsdArticulationTest, BodyWithoutMassOrCollidersFallsBackWithAWarning) {
  {
    // No mass at all, like a link without <inertial>: no entry.
    const RobotFile f(boxBody(kRigid, "", "", ""));
    const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
    // No entry means that no mass is known, which differs from the entry with mass 0 in the block
    // below.
    EXPECT_EQ(r.articulation.inertials.count(0), 0U);
    EXPECT_EQ(r.diagnostics.warnings,
              (std::vector<std::string>{
                  "USD body has no mass and no collision shapes; the physics fallback mass applies: /Body", kNotice}));
  }
  {
    // Mass 0, like a 0 kg link: massless, as the URDF importer keeps it.
    const RobotFile f(boxBody(kRigidMass, "    float physics:mass = 0\n    point3f physics:centerOfMass = (0, 0, 1)",
                              "", ""));
    // Here the zero mass is authored, so the body gets an entry, unlike the body above that has no
    // mass at all.
    const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
    const InertialDesc& in = r.articulation.inertials.at(0);
    EXPECT_EQ(in.mass, 0.0F);
    // The authored centre is kept although there is no mass to place there.
    EXPECT_EQ(in.com, Eigen::Vector3f(0, 0, 1));
    // The moments are small but positive, not 0, even though the mass stays 0.
    EXPECT_EQ(in.diag_inertia, Eigen::Vector3f::Constant(1e-8F));
    EXPECT_EQ(r.diagnostics.warnings,
              (std::vector<std::string>{"USD body has mass 0 and no collision shapes; it stays massless: /Body",
                                        kNotice}));
  }
}

// A robot whose meshes come from files beside it: the arm's skin by
// reference, its hull by payload. Files that do not open cost the meshes
// they hold, and the import says so in its warnings, not on stderr.
TEST(UsdArticulationTest, MeshFilesThatDoNotOpenAreWarnedAboutInTheDiagnostics) {
  // The two files fail in different ways: skin.usda is not written at all, and hull.usda exists
  // but cannot be parsed. ArmHull becomes a plain visual here, so the arm is left without a
  // collider and takes its mass properties from the authored values.
  const RobotFile f(robot({{kArmCollision, "{"},
                           {kArmEnd, std::string(kArmEnd) +
                                         "            def Xform \"Skin\" (prepend references = @meshes/skin.usda@) {\n"
                                         "            }\n"
                                         "            def Xform \"Hull\" (prepend payload = @meshes/hull.usda@) {\n"
                                         "            }\n"}}));
  // Has to come first, since an ofstream does not create directories.
  fs::create_directories(f.dir.path() / "meshes");
  // The metadata parenthesis opened on the second line is followed by brackets that cannot stand
  // there. They begin at the fifth column of the third line, the 3:5 in the expected message.
  std::ofstream(f.dir.path() / "meshes" / "hull.usda") << "#usda 1.0\ndef Xform \"Hull\" (\n    ]]]\n";
  ::testing::internal::CaptureStderr();
  const USDArticulationImportResult r = USDLoader::parseArticulation(f.path.string(), "", "DFS");
  // Ends the capture that was started just before the import, so only what the import itself
  // printed is examined.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  // Two composition warnings and the notice. Fatal, because the checks below index the list; the
  // whole list is printed if the count is off.
  ASSERT_EQ(r.diagnostics.warnings.size(), 3U) << ::testing::PrintToString(r.diagnostics.warnings);
  // In the order the stage met them; each names the file, why, and the prim
  // that brings it in.
  std::vector<std::string> composition(r.diagnostics.warnings.begin(), r.diagnostics.warnings.end() - 1);
  // Sorting frees the checks from the order in which the two were met. The texts first differ
  // after the "@", where an absolute path's "/" sorts before the "m" of "meshes", so the hull
  // comes first.
  std::sort(composition.begin(), composition.end());
  // This file was found, so the message gives its resolved path, repeats it with line and column,
  // and adds the parser's reason.
  EXPECT_EQ(composition[0], "USD composition: Could not open asset @" + (f.dir.path() / "meshes/hull.usda").string() +
                                "@ for payload introduced by @" + f.path.string() +
                                "@</Robot/Links/Arm/Hull> -- " + (f.dir.path() / "meshes/hull.usda").string() +
                                ":3:5: Expected ) at ']]]' in </Hull> .");
  // This one was not found, so there is no resolved path and the message keeps the path as it was
  // authored.
  EXPECT_EQ(composition[1], "USD composition: Could not open asset @meshes/skin.usda@ for reference introduced by @" +
                                f.path.string() + "@</Robot/Links/Arm/Skin>.");
  EXPECT_EQ(r.diagnostics.warnings.back(), kNotice);
  // The bodies and the meshes that did open are as without the two.
  EXPECT_EQ(r.articulation.skeleton_tree->nodeNames(), (std::vector<std::string>{"Base", "Arm"}));
  // Base's hull and ArmHull, both authored in the robot file itself.
  EXPECT_EQ(r.articulation.visual_geoms.size(), 2U);
}

}  // namespace
}  // namespace HX::Asset
