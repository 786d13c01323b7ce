// Where a stage draws its meshes: instance proxies and point instancers
// against usd-core's answers (usd_oracle_fixtures.py's "placed" lines, from
// Usd.TraverseInstanceProxies and PointInstancer.ComputeInstanceTransforms-
// AtTime) for every fixture file, then small usda texts for what a point
// instancer's arrays can get wrong, the bound, and authoring below instances.

#include "scene/usd/usd_instancing.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/usd/usd_stage.h"
#include "usd_oracle_answers.h"

namespace HX::Scene::Usd {
namespace {

using HX::Test::UsdOracle::fixtures;
using HX::Test::UsdOracle::readLines;

// Keeps the placement order, since the tests compare the result with ordered lists.
std::vector<std::string> paths(const MeshPlacements& placements) {
  std::vector<std::string> out;
  for (const PlacedMesh& m : placements.meshes) out.push_back(m.path);
  return out;
}

// Every fixture the oracle wrote: the meshes drawn, in order and by name,
// at usd-core's matrices; one warning for each per-instance array of
// another length than protoIndices (the "arraylength" answers, about which
// usd-core warns too), naming the instancer, the array, its length and the
// instance count, and none otherwise.
TEST(UsdInstancingOracleTest, PlacesEveryFixturesMeshesAsUsdCoreDoes) {
  // Totals over all fixtures. The checks after the loop use them to tell a run that covered the
  // instancing cases from one that had little to compare.
  int files = 0, pointInstanced = 0, proxies = 0, lengthWarnings = 0;
  for (const std::string& file : readLines(fixtures() / "files.txt")) {
    SCOPED_TRACE(file);
    const StagePtr stage = Stage::open((fixtures() / file).string());
    ASSERT_NE(stage, nullptr);
    const auto expected = HX::Test::UsdOracle::answers(fixtures() / file, "placed");
    const MeshPlacements placed = placeMeshes(*stage);
    const auto lengths = HX::Test::UsdOracle::answers(fixtures() / file, "arraylength");
    // The sizes must agree before the loop below indexes both lists together. On a mismatch the
    // first warning is printed, which usually says which array was unexpected.
    ASSERT_EQ(placed.warnings.size(), lengths.size()) << (placed.warnings.empty() ? "" : placed.warnings.front());
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      // The answer's text holds the array name, its length and the instance count. For example
      // "scales 1 2" for instancer /I asks for a warning that begins "USD point instancer /I has 1
      // scales for 2 instances".
      std::istringstream rest(lengths[k].second);
      std::string attribute, length, instances;
      rest >> attribute >> length >> instances;
      // Only the beginning is compared, because the ending depends on the array and on whether it
      // is too short or too long. The usda cases further down check whole messages.
      EXPECT_TRUE(placed.warnings[k].starts_with("USD point instancer " + lengths[k].first + " has " + length + " " +
                                                 attribute + " for " + instances + " instances"))
          << placed.warnings[k];
      ++lengthWarnings;
    }
    std::vector<std::string> expectedPaths;
    for (const auto& [path, world] : expected) expectedPaths.push_back(path);
    // Stops here on any difference in names or order, since the loop below pairs meshes with
    // answers by index.
    ASSERT_EQ(paths(placed), expectedPaths);
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const PlacedMesh& m = placed.meshes[k];
      const std::vector<double> world = HX::Test::UsdOracle::numbers(expected[k].second);  // row-major
      ASSERT_EQ(world.size(), 16U);
      // Makes the tolerance relative to the largest entry but never tighter than 1e-9: a matrix
      // whose largest entry is 1000 is compared to within 1e-6.
      double scale = 1.0;
      for (const double v : world) scale = std::max(scale, std::abs(v));
      for (int i = 0; i < 4; ++i) {
        // No transpose is needed. USD multiplies row vectors, so its fourth row is the
        // translation, and glm's first index picks a column, whose fourth is the translation too.
        // Number 12 of the answer, the x translation, is therefore world[3][0].
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.world[i][j], world[4 * i + j], 1e-9 * scale) << m.path;
      }
      // An instance index in brackets, as in "/World/Fancy[2]/Inst/Shape", appears only in the
      // paths of point-instanced meshes. It cannot be part of a prim name, so it is a reliable
      // mark.
      EXPECT_EQ(m.pointInstanced, m.path.find('[') != std::string::npos) << m.path;
      // A mesh placed without a point instancer is drawn from the prim at its own path. A
      // bracketed path names a placement and not a prim, so the two differ there.
      if (!m.pointInstanced) {
        EXPECT_EQ(m.prim.path(), m.path);
      }
      pointInstanced += m.pointInstanced ? 1 : 0;
      // The two counts can overlap: a point instancer's prototype may itself be instanceable, and
      // its mesh is then read through a proxy.
      proxies += m.prim.isInstanceProxy() ? 1 : 0;
    }
    ++files;
  }
  // Lower limits instead of exact counts, so fixtures can be added freely, while an empty or badly
  // shortened list fails instead of passing with nothing compared.
  EXPECT_GT(files, 20);
  // The instancing fixtures place through both routes.
  EXPECT_GT(pointInstanced, 10);
  EXPECT_GT(proxies, 5);
  EXPECT_GE(lengthWarnings, 8);
}

TEST(UsdInstancingOracleTest, PointInstancedMeshesReadTheirPrototypesPrims) {
  const StagePtr stage = Stage::open((fixtures() / "instancing.usda").string());
  ASSERT_NE(stage, nullptr);
  const MeshPlacements placed = placeMeshes(*stage);
  // Looks a mesh up by its placement path and gives the end iterator when nothing was placed
  // there, which the checks on undrawn prototypes rely on.
  const auto find = [&](const std::string& path) {
    return std::find_if(placed.meshes.begin(), placed.meshes.end(), [&](const PlacedMesh& m) { return m.path == path; });
  };
  ASSERT_NE(find("/World/Fancy[2]/Inst/Shape"), placed.meshes.end());
  // The instanceable prototype's mesh is its instance proxy; the nested
  // instancer's, the inner prototype's own prim.
  EXPECT_EQ(find("/World/Fancy[2]/Inst/Shape")->prim.path(), "/World/Fancy/Prototypes/Inst/Shape");
  EXPECT_TRUE(find("/World/Fancy[2]/Inst/Shape")->prim.isInstanceProxy());
  // The placement path carries one index for each of the two nested instancers. The prim path has
  // none and runs through both Prototypes scopes, because all the instances read the same prim.
  EXPECT_EQ(find("/World/Outer[1]/Grove/Trees[2]/Tree")->prim.path(),
            "/World/Outer/Prototypes/Grove/Trees/Prototypes/Tree");
  // Nothing below an instancer is drawn where it stands; a prototype
  // elsewhere is.
  EXPECT_EQ(find("/World/Fancy/Prototypes/Box"), placed.meshes.end());
  EXPECT_NE(find("/World/Shared/Tri"), placed.meshes.end());
}

// ---------------------------------------------------------------- usda texts

const char* const kHeader = "#usda 1.0\n";

// A point instancer "/I" with two one-triangle prototypes (P0 at the origin,
// P1 translated), the instancer body given by each case.
std::string instancer(const std::string& body, const std::string& metadata = "",
                      const std::string& prototypes = "[</I/Protos/P0>, </I/Protos/P1>]") {
  return std::string(kHeader) + "def PointInstancer \"I\" " + (metadata.empty() ? "" : "(\n" + metadata + "\n) ") +
         "{\n"
         "  rel prototypes = " + prototypes + "\n" +
         body +
         "\n  def Scope \"Protos\" {\n"
         "    def Mesh \"P0\" {\n"
         "      int[] faceVertexCounts = [3]\n      int[] faceVertexIndices = [0, 1, 2]\n"
         "      point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n"
         "    }\n"
         "    def Mesh \"P1\" {\n"
         "      double3 xformOp:translate = (0, 0, 5)\n      uniform token[] xformOpOrder = [\"xformOp:translate\"]\n"
         "      int[] faceVertexCounts = [3]\n      int[] faceVertexIndices = [0, 1, 2]\n"
         "      point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n"
         "    }\n"
         "  }\n"
         "}\n";
}

// One usda text with everything it must yield. An empty warnings list is a check in itself: the
// case has to stay silent.
struct InstancerCase {
  const char* name;
  std::string text;
  std::vector<std::string> placed;    // paths, in order
  std::vector<std::string> warnings;  // exactly
};

class UsdPointInstancerTest : public ::testing::TestWithParam<InstancerCase> {};

// Paths and warnings are both compared as whole lists, so an extra mesh, a missing warning or a
// changed order fails the case.
TEST_P(UsdPointInstancerTest, PlacesWhatTheArraysDecideAndWarnsOfTheRest) {
  const StagePtr stage = Stage::fromUsdaText(GetParam().text);
  ASSERT_NE(stage, nullptr);
  const MeshPlacements placed = placeMeshes(*stage);
  EXPECT_EQ(paths(placed), GetParam().placed);
  EXPECT_EQ(placed.warnings, GetParam().warnings);
}

// The sound base that many cases add one array to: instance 0 draws P0 at x = 1 and instance 1
// draws P1 at x = 2.
const char* const kTwo = "  int[] protoIndices = [0, 1]\n  point3f[] positions = [(1, 0, 0), (2, 0, 0)]\n";

// Without ids an instance is identified by its index, so invisibleIds = [0] hides the first. With
// ids = [7, 8] the same 0 matches nothing, and the inactive id 8 hides the second. Of the
// protoIndices 0, 2 and -1 the last two are out of range: both are counted and the first is
// quoted. A bad value costs only its own instance and a scales or orientations array of the wrong
// length costs only that array, or its surplus, whereas positions or ids of the wrong length stop
// the whole instancer.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsdPointInstancerTest,
    ::testing::Values(
        InstancerCase{"TwoPrototypes", instancer(kTwo), {"/I[0]/P0", "/I[1]/P1"}, {}},
        InstancerCase{"InvisibleByIndex", instancer(std::string(kTwo) + "  int64[] invisibleIds = [0]\n"),
                      {"/I[1]/P1"}, {}},
        InstancerCase{"InactiveById",
                      instancer(std::string(kTwo) + "  int64[] ids = [7, 8]\n  int64[] invisibleIds = [0]\n",
                                "prepend inactiveIds = [8]"),
                      {"/I[0]/P0"}, {}},
        InstancerCase{"ProtoIndexOutOfRange",
                      instancer("  int[] protoIndices = [0, 2, -1]\n"
                                "  point3f[] positions = [(1, 0, 0), (2, 0, 0), (3, 0, 0)]\n"),
                      {"/I[0]/P0"},
                      {"USD point instancer /I has 2 instances naming no prototype (protoIndices holds 2 at index 1, "
                       "for 2 prototypes); they are not placed"}},
        InstancerCase{"PositionsOfAnotherLength",
                      instancer("  int[] protoIndices = [0, 1, 1]\n  point3f[] positions = [(1, 0, 0), (2, 0, 0)]\n"),
                      {},
                      {"USD point instancer /I has 2 positions for 3 instances (protoIndices); it places nothing"}},
        InstancerCase{"NoProtoIndices", instancer("  point3f[] positions = [(1, 0, 0)]\n"), {},
                      {"USD point instancer /I has positions but no protoIndices; it places nothing"}},
        InstancerCase{"ShorterScalesAndLongerOrientations",
                      instancer(std::string(kTwo) + "  float3[] scales = [(2, 2, 2)]\n"
                                                    "  quath[] orientations = [(1, 0, 0, 0), (1, 0, 0, 0), (1, 0, 0, 0)]\n"),
                      {"/I[0]/P0", "/I[1]/P1"},
                      {"USD point instancer /I has 1 scales for 2 instances; they are ignored",
                       "USD point instancer /I has 3 orientations for 2 instances; only the first 2 are used"}},
        InstancerCase{"LongerScalesAndShorterOrientationsf",
                      instancer(std::string(kTwo) + "  float3[] scales = [(2, 2, 2), (1, 1, 1), (3, 3, 3)]\n"
                                                    "  quatf[] orientationsf = [(1, 0, 0, 0)]\n"),
                      {"/I[0]/P0", "/I[1]/P1"},
                      {"USD point instancer /I has 3 scales for 2 instances; only the first 2 are used",
                       "USD point instancer /I has 1 orientationsf for 2 instances; they are ignored"}},
        InstancerCase{"IdsOfAnotherLengthWithHiddenIds",
                      instancer(std::string(kTwo) + "  int64[] ids = [7]\n  int64[] invisibleIds = [7]\n"),
                      {},
                      {"USD point instancer /I has 1 ids for 2 instances, so its invisible and inactive ids name no "
                       "instance for certain; it places nothing"}},
        InstancerCase{"NonFinitePosition",
                      instancer("  int[] protoIndices = [0, 1]\n  point3f[] positions = [(1, 0, 0), (nan, 0, 0)]\n"),
                      {"/I[0]/P0"},
                      {"USD point instancer /I has 1 instance with an unusable value (/I.positions = (nan, 0, 0) "
                       "at index 1); they are not placed"}},
        InstancerCase{"PrototypeThatIsNoPrim",
                      instancer(kTwo, "", "[</I/Protos/P0>, </Nowhere>]"),
                      {"/I[0]/P0"},
                      {"USD point instancer /I has prototype /Nowhere, which is no prim of the stage; its instances "
                       "are not placed"}},
        InstancerCase{"InstancerReachedThroughItsOwnPrototype",
                      std::string(kHeader) +
                          "def Xform \"W\" {\n"
                          "  def Mesh \"M\" {\n    int[] faceVertexCounts = [3]\n    int[] faceVertexIndices = [0, 1, 2]\n"
                          "    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n  }\n"
                          "  def PointInstancer \"I\" {\n    rel prototypes = </W>\n    int[] protoIndices = [0]\n"
                          "    point3f[] positions = [(0, 0, 1)]\n  }\n"
                          "}\n",
                      {"/W/M", "/W/I[0]/W/M"},
                      {"USD point instancer /W/I is reached again through its own prototypes; it is not placed there "
                       "again"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsdPointInstancerTest, InstanceFrameIsPrototypeThenScaleThenAuthoredOrientationThenPosition) {
  // Prototype P1's own translate (0, 0, 5) is scaled by 2, turned a half
  // turn about z by a quaternion of length 2 (used as authored: a rotation
  // scaled by 4 in x and y) and moved by the position.
  const StagePtr stage = Stage::fromUsdaText(
      instancer("  int[] protoIndices = [1]\n  point3f[] positions = [(1, 2, 3)]\n"
                "  float3[] scales = [(2, 2, 2)]\n  quath[] orientations = [(0, 0, 0, 2)]\n"
                "  quatf[] orientationsf = [(0, 0, 0, 2)]\n"));
  ASSERT_NE(stage, nullptr);
  const MeshPlacements placed = placeMeshes(*stage);
  // Only index 1 is listed, so P1 alone is placed although the instancer has two prototypes.
  ASSERT_EQ(placed.meshes.size(), 1U);
  const glm::dmat4& m = placed.meshes[0].world;
  EXPECT_DOUBLE_EQ(m[0][0], -14.0);  // 2 * (1 - 2 * 2^2)
  // The quaternion has only a z part, so its length does not affect the z axis, and the scale of 2
  // is all that remains.
  EXPECT_DOUBLE_EQ(m[2][2], 2.0);
  // P1's own z of 5 is doubled to 10, the turn about z leaves it there, and the position adds 3 to
  // make 13. Applying the position before the scale would give 16.
  EXPECT_EQ(glm::dvec3(m[3]), glm::dvec3(1, 2, 13));
}

// A placement that carries a point of the prototype P0 ((0, 0, 0), (1, 0,
// 0), (0, 1, 0); points replaced by the case's) past the float range names
// the value at fault: the instance's scale, orientation or position, else
// the points (the prototype's own or the instancer's transform).
struct PlacementValueCase {
  const char* name;
  // Built by twoOfP0, so the first placement is instance 0 and the last is instance 1, the one
  // whose value is reported.
  std::string text;
  bool firstSound;       // the first instance's placement keeps its points within the float range
  std::string value;     // UnusableValue::text() of the last
  // Describes what would have been acceptable, naming the mesh and the point that went out of
  // range, so that the message leads to the value to change.
  std::string expected;  // UnusableValue::expected
};

class UsdPlacementValueTest : public ::testing::TestWithParam<PlacementValueCase> {};

// Checks the first instance as well as the last. That separates a fault in one instance's array
// entry from one in a transform that both instances share.
TEST_P(UsdPlacementValueTest, NamesTheStepThatLeavesTheFloatRange) {
  const StagePtr stage = Stage::fromUsdaText(GetParam().text);
  ASSERT_NE(stage, nullptr);
  const MeshPlacements placed = placeMeshes(*stage);
  // front() and back() below need at least one placement.
  ASSERT_FALSE(placed.meshes.empty());
  EXPECT_EQ(!unusablePlacementValue(placed.meshes.front()), GetParam().firstSound);
  const std::optional<UnusableValue> bad = unusablePlacementValue(placed.meshes.back());
  // Stops here when nothing was reported, since the lines below read through the optional.
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->text(), GetParam().value);
  EXPECT_EQ(bad->expected, GetParam().expected);
}

// Two instances of P0, the second given `second` of each array.
std::string twoOfP0(const std::string& arrays, const std::string& p0Points = "(0, 0, 0), (1, 0, 0), (0, 1, 0)",
                    const std::string& p0Ops = "") {
  // Both instances use prototype 0, so P1 is defined but never drawn and the replaced points reach
  // both placements.
  std::string text = instancer("  int[] protoIndices = [0, 0]\n" + arrays);
  const std::string points = "point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]";
  // P0 and P1 hold the same points text, and find returns the first match, which is P0's because
  // it is written first. The literal has to stay identical to the one in instancer(): without a
  // match, replace throws std::out_of_range. The ops go right after the points, still inside P0's
  // body.
  text.replace(text.find(points), points.size(), "point3f[] points = [" + p0Points + "]\n" + p0Ops);
  return text;
}

// A float reaches about 3.4e38. The scale case takes y to 2 * 3e38 = 6e38; the orientation's x
// factor is 1 - 2 * 60000^2 = -7.2e9, which takes 1e30 to -7.2e39; the position case adds 3e38 to
// 1e38. Digits such as 3.00000001e+38 are the nearest float to the authored number. In
// PrototypeTransform the first instance's scale of 1e-10 would bring x back to 6e28, but the
// prototype's own transform has already left the range, so that instance is not sound either.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsdPlacementValueTest,
    ::testing::Values(
        PlacementValueCase{"Scale",
                           twoOfP0("  point3f[] positions = [(0, 0, 0), (0, 0, 0)]\n"
                                   "  float3[] scales = [(1, 1, 1), (1, 3e38, 1)]\n",
                                   "(0, 0, 0), (1, 0, 0), (0, 2, 0)"),
                           true, "/I.scales = (1, 3.00000001e+38, 1) at index 1",
                           "values that keep the points of /I/Protos/P0 within the float range (its point (0, 2, 0) at "
                           "index 2 comes to (0, 6.00000001e+38, 0))"},
        PlacementValueCase{"UnnormalisedOrientation",
                           twoOfP0("  point3f[] positions = [(0, 0, 0), (0, 0, 0)]\n"
                                   "  quath[] orientations = [(1, 0, 0, 0), (0, 0, 0, 60000)]\n",
                                   "(0, 0, 0), (1e30, 0, 0), (0, 1, 0)"),
                           true, "/I.orientations = (0, 0, 0, 60000) at index 1",
                           "values that keep the points of /I/Protos/P0 within the float range (its point "
                           "(1.00000002e+30, 0, 0) at index 1 comes to (-7.20000011e+39, 0, 0))"},
        PlacementValueCase{"Position",
                           twoOfP0("  point3f[] positions = [(0, 0, 0), (3e38, 0, 0)]\n",
                                   "(0, 0, 0), (1e38, 0, 0), (0, 1, 0)"),
                           true, "/I.positions = (3.00000001e+38, 0, 0) at index 1",
                           "values that keep the points of /I/Protos/P0 within the float range (its point "
                           "(9.99999968e+37, 0, 0) at index 1 comes to (3.99999997e+38, 0, 0))"},
        PlacementValueCase{"PrototypeTransform",
                           twoOfP0("  point3f[] positions = [(0, 0, 0), (0, 0, 0)]\n"
                                   "  float3[] scales = [(1e-10, 1, 1), (1, 1, 1)]\n",
                                   "(0, 0, 0), (2, 0, 0), (0, 1, 0)",
                                   "      double3 xformOp:scale = (3e38, 1, 1)\n"
                                   "      uniform token[] xformOpOrder = [\"xformOp:scale\"]\n"),
                           false, "/I/Protos/P0.points = (2, 0, 0) at index 1",
                           "points within the float range once placed as /I[1]/P0 (there (6e+38, 0, 0))"},
        PlacementValueCase{"InstancerTransform",
                           twoOfP0("  double3 xformOp:scale = (3e38, 1, 1)\n"
                                   "  uniform token[] xformOpOrder = [\"xformOp:scale\"]\n"
                                   "  point3f[] positions = [(0, 0, 0), (0, 0, 0)]\n",
                                   "(0, 0, 0), (2, 0, 0), (0, 1, 0)"),
                           false, "/I/Protos/P0.points = (2, 0, 0) at index 1",
                           "points within the float range once placed as /I[1]/P0 (there (6e+38, 0, 0))"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nested instancers of 400 x 400 one-triangle instances: the first 100 000
// are placed, and the warning counts what was asked.
TEST(UsdPointInstancerTest, PlacementsStopAtTheBoundWithTheCounts) {
  std::string positions;
  std::string indices;
  // Builds comma-separated lists with no leading comma: "(0, 0, 0), (1, 0, 0), ..." and "0, 0,
  // ...", with 400 entries in both so that their lengths agree.
  for (int i = 0; i < 400; ++i) {
    positions += (i ? ", (" : "(") + std::to_string(i) + ", 0, 0)";
    indices += (i ? ", 0" : "0");
  }
  const std::string arrays = "int[] protoIndices = [" + indices + "]\npoint3f[] positions = [" + positions + "]\n";
  // Inner is the prototype of Outer and is itself an instancer, so both sets of arrays multiply:
  // 400 * 400 = 160000 placements from a very small text.
  const StagePtr stage = Stage::fromUsdaText(
      std::string(kHeader) + "def PointInstancer \"Outer\" {\nrel prototypes = </Outer/Inner>\n" + arrays +
      "def PointInstancer \"Inner\" {\nrel prototypes = </Outer/Inner/Tri>\n" + arrays +
      "def Mesh \"Tri\" {\nint[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 2]\n"
      "point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n}\n}\n}\n");
  ASSERT_NE(stage, nullptr);
  const MeshPlacements placed = placeMeshes(*stage);
  // Must hold before front() and back() are read, and ties the test to the constant, while the
  // warning below spells the number out.
  ASSERT_EQ(placed.meshes.size(), kMaxPointInstancedMeshes);
  EXPECT_EQ(placed.meshes.front().path, "/Outer[0]/Inner[0]/Tri");
  // The inner index runs fastest, so the last placement kept is number 249 * 400 + 399 = 99999,
  // counting from zero. The cut may fall inside the outer instances, but here it lands exactly at
  // the end of one.
  EXPECT_EQ(placed.meshes.back().path, "/Outer[249]/Inner[399]/Tri");
  // With one triangle in each mesh the two counts are equal, and it is the mesh bound that stops
  // the placing, far below the triangle bound.
  EXPECT_EQ(placed.warnings,
            std::vector<std::string>{"USD point instancers place 160000 meshes (160000 triangles); only the first "
                                     "100000 (100000 triangles) are placed, the bound being 100000 point-instanced "
                                     "meshes and 10000000 triangles per stage"});
}

TEST(UsdPointInstancerTest, TrianglesAreBoundedToo) {
  // 3 instances of a mesh of 4 000 001 triangles (one face of 4 000 003
  // corners, counted, never read): two fit below the bound.
  const StagePtr stage = Stage::fromUsdaText(
      std::string(kHeader) +
      "def PointInstancer \"I\" {\nrel prototypes = </I/Big>\nint[] protoIndices = [0, 0, 0]\n"
      "point3f[] positions = [(0, 0, 0), (1, 0, 0), (2, 0, 0)]\n"
      "def Mesh \"Big\" {\nint[] faceVertexCounts = [4000003]\n}\n}\n");
  ASSERT_NE(stage, nullptr);
  const MeshPlacements placed = placeMeshes(*stage);
  // A face with n corners makes n - 2 triangles. Two meshes come to 8000002, below 10000000, and a
  // third would make 12000003. A mesh is placed whole or not at all, so the remaining room stays
  // unused.
  EXPECT_EQ(paths(placed), (std::vector<std::string>{"/I[0]/Big", "/I[1]/Big"}));
  // The warning reports the full demand as well as what was kept, and names both bounds even
  // though only the triangle bound was reached.
  EXPECT_EQ(placed.warnings,
            std::vector<std::string>{"USD point instancers place 3 meshes (12000003 triangles); only the first 2 "
                                     "(8000002 triangles) are placed, the bound being 100000 point-instanced meshes "
                                     "and 10000000 triangles per stage"});
}

// Instances need an arc: one internal reference to a class holding a mesh.
const char* const kInstance = R"(#usda 1.0
class "Proto" {
    def Mesh "M" {
    }
}
def Xform "I" (
    instanceable = true
    prepend references = </Proto>
) {
}
)";

// The mesh is authored once, under the class, and /I/M exists only through the reference. An edit
// at /I/M would have no place of its own to be stored, so the stage has to refuse it.
TEST(UsdInstanceProxyTest, PrimsBelowAnInstanceAreReadOnlyProxies) {
  const StagePtr stage = Stage::fromUsdaText(kInstance);
  ASSERT_NE(stage, nullptr);
  const Prim proxy = stage->primAtPath("/I/M");
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(proxy.isInstanceProxy());
  EXPECT_FALSE(stage->primAtPath("/I").isInstanceProxy());
  // The path asked about need not exist: /I/M/New has no prim, yet the instance above it is found.
  // That lets a caller learn why a define was refused.
  EXPECT_EQ(stage->enclosingInstance("/I/M/New").path(), "/I");
  EXPECT_EQ(stage->enclosingInstance("/I/M").path(), "/I");
  // The search looks strictly above the path, so an instance does not enclose itself. This agrees
  // with /I staying editable below.
  EXPECT_FALSE(stage->enclosingInstance("/I"));
  EXPECT_FALSE(stage->define("/I/M/New", "Xform"));
  // Refused directly below the instance too, where the parent is the instance itself and not a
  // proxy.
  EXPECT_FALSE(stage->define("/I/New", "Xform"));
  EXPECT_FALSE(stage->setDouble(proxy, "size", 2.0));
  // The instance itself, and prims elsewhere, stay editable.
  EXPECT_TRUE(stage->define("/I", "Xform"));
  // Neither /J nor /J/New exists beforehand, which shows that the refusals above come from the
  // instance and not from a missing parent.
  EXPECT_TRUE(stage->define("/J/New", "Xform"));
  // The define refused earlier must not have left a prim behind.
  EXPECT_FALSE(stage->primAtPath("/I/M/New"));
}

}  // namespace
}  // namespace HX::Scene::Usd
