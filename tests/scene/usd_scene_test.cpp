// The USD scene backend: the fresh stage, open failures, typed definitions,
// mesh reading (triangulation, world transform, normals, "st") and the
// hierarchy print; a saved stage read back by usd-core.

#include "scene/usd_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scene/scene_factory.h"
#include "scene/transform_component.h"
#include "test_support.h"

namespace HX::Scene {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("hx_usd_scene_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// Writes usda text to a scratch file and opens it in a new backend.
std::unique_ptr<USDScene> sceneFromText(const std::string& name, const std::string& body) {
  const fs::path file = scratch(name);
  std::ofstream(file) << "#usda 1.0\n" << body;
  auto scene = std::make_unique<USDScene>();
  EXPECT_TRUE(scene->loadScene(file.string())) << file;
  return scene;
}

std::string meshText(const std::string& counts, const std::string& indices, const std::string& extra = "") {
  return "def Mesh \"M\" {\n  int[] faceVertexCounts = [" + counts + "]\n  int[] faceVertexIndices = [" + indices +
         "]\n  point3f[] points = [(0,0,0), (1,0,0), (1,1,0), (0,1,0), (0,2,0)]\n" + extra + "}\n";
}

class USDSceneTest : public HX::Test::NoUnexpectedWarnings {};

TEST_F(USDSceneTest, FreshStageHoldsOnlyTheDefaultRootXform) {
  std::unique_ptr<SceneBackend> backend = SceneFactory::createBackend(BackendType::USD);
  auto* scene = dynamic_cast<USDScene*>(backend.get());
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->getBackendType(), BackendType::USD);
  EXPECT_TRUE(scene->listMeshes().empty());
  ASSERT_NE(scene->getRootPrim(), nullptr);
  EXPECT_EQ(scene->getRootPrim()->getPath(), "/");
  ASSERT_NE(scene->getPrimAtPath("/Root"), nullptr);
  EXPECT_EQ(scene->getPrimAtPath("/Root")->getPath(), "/Root");
  EXPECT_FALSE(scene->removePrim("/Root"));
  EXPECT_FALSE(scene->stage()->hasAuthoredMetadata("upAxis"));
  EXPECT_FALSE(scene->stage()->hasAuthoredMetadata("metersPerUnit"));
  HX::Test::StreamCapture out(std::cout);
  scene->printHierarchy();
  EXPECT_EQ(out.text(),
            "=== USD Scene Hierarchy ===\n/ []\n  Root [Xform] (default)\n===========================\n");
  // A defined prim is on the stage and comes back by its path.
  Prim* a = scene->definePrim("/A", PrimType::XFORM);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getPath(), "/A");
  EXPECT_EQ(scene->getPrimAtPath("/A"), a);
}

TEST_F(USDSceneTest, FailedOpenKeepsTheCurrentStageAndItsEdits) {
  USDScene scene;
  scene.createSphere("/Root/Ball", 0.5);
  EXPECT_FALSE(scene.loadScene("/nonexistent/missing.usda"));
  EXPECT_EQ(takeStderr(), "Failed to open USD stage: /nonexistent/missing.usda\n");
  EXPECT_TRUE(scene.getPrim("/Root/Ball"));
  scene.createNew();
  EXPECT_FALSE(scene.getPrim("/Root/Ball"));
}

// The engine prims mirror the stage's composed transforms: local matrices as
// the stage composes them (lights and other Xformables included), world
// matrices equal to the stage view's, a !resetXformStack! prim ignoring its
// parent as on the stage.
TEST_F(USDSceneTest, MirroredPrimsCarryTheStagesTransforms) {
  auto scene = sceneFromText("mirror.usda", R"(
def Xform "World" {
  double3 xformOp:translate = (0, 0, 100)
  uniform token[] xformOpOrder = ["xformOp:translate"]
  def SphereLight "SphereLight" {
    double3 xformOp:translate = (650, 0, 1150)
    uniform token[] xformOpOrder = ["xformOp:translate"]
  }
  def Xform "Arm" {
    float xformOp:rotateZ = 90
    double3 xformOp:scale = (2, 2, 2)
    uniform token[] xformOpOrder = ["xformOp:rotateZ", "xformOp:scale"]
    def Xform "Hand" {
      double3 xformOp:translate = (1, 0, 0)
      quatf xformOp:orient = (0.70710677, 0.70710677, 0, 0)
      uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:orient"]
    }
    def Cube "Detached" {
      double3 xformOp:translate = (5, 6, 7)
      uniform token[] xformOpOrder = ["!resetXformStack!", "xformOp:translate"]
    }
  }
  def Scope "Group" {
    def Xform "Inside" {
      double3 xformOp:translate = (0, 1, 0)
      uniform token[] xformOpOrder = ["xformOp:translate"]
    }
  }
}
)");
  Prim* light = scene->getPrimAtPath("/World/SphereLight");
  ASSERT_NE(light, nullptr);
  TransformComponent& lightTransform = light->getTransformComponentOrThrow();
  EXPECT_EQ(lightTransform.getLocalTranslation(), glm::vec3(650, 0, 1150));
  EXPECT_EQ(lightTransform.getWorldTranslation(), glm::vec3(650, 0, 1250));
  // Hand: (1, 0, 0) in the arm's frame, turned a quarter about z and doubled.
  const glm::vec3 hand = scene->getPrimAtPath("/World/Arm/Hand")->getTransformComponentOrThrow().getWorldTranslation();
  EXPECT_NEAR(glm::length(hand - glm::vec3(0, 2, 100)), 0.0f, 1e-5f);
  const glm::vec3 detached =
      scene->getPrimAtPath("/World/Arm/Detached")->getTransformComponentOrThrow().getWorldTranslation();
  EXPECT_NEAR(glm::length(detached - glm::vec3(5, 6, 7)), 0.0f, 1e-4f);
  // Every mirrored prim's world matrix is the stage view's, in floats.
  int compared = 0;
  for (const Usd::Prim& p : scene->stage()->traverse()) {
    const glm::mat4 expected(p.localToWorld());
    const glm::mat4 actual = scene->getPrimAtPath(p.path())->getTransformComponentOrThrow().computeWorldMatrix();
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(actual[c][r], expected[c][r], 1e-4f) << p.path() << " [" << c << "][" << r << "]";
    }
    ++compared;
  }
  EXPECT_EQ(compared, 7);
}

TEST_F(USDSceneTest, CreatesTypedPrimsWithTheirSizes) {
  USDScene scene;
  const Usd::Prim sphere = scene.createSphere("/Root/Ball", 0.5);
  const Usd::Prim cube = scene.createCube("/Root/Box", 2.0);
  const Usd::Prim mesh = scene.createMesh("/Root/Shape");
  ASSERT_TRUE(sphere && cube && mesh);
  EXPECT_EQ(sphere.typeName(), "Sphere");
  EXPECT_EQ(sphere.get<double>("radius"), 0.5);
  EXPECT_EQ(cube.get<double>("size"), 2.0);
  EXPECT_TRUE(scene.getPrim("/Root/Ball") == sphere);
  EXPECT_FALSE(scene.getPrim("/Nowhere"));
  EXPECT_FALSE(scene.createXform("not a path"));
  EXPECT_THAT(scene.listMeshes(), ElementsAre("/Root/Shape"));
  // A mesh without points or topology reads as empty, silently.
  EXPECT_TRUE(scene.loadMesh("/Root/Shape").positions.empty());
  EXPECT_TRUE(scene.loadMesh("/Root/Ball").positions.empty());
  EXPECT_EQ(takeStderr(), "Prim is not a mesh: /Root/Ball\n");
  EXPECT_TRUE(scene.loadMesh("/Root/None").positions.empty());
  EXPECT_EQ(takeStderr(), "Prim not found: /Root/None\n");
}

struct TopologyCase {
  const char* name;
  const char* counts;
  const char* indices;
  const char* warning;  // substring of the expected stderr, "" for none
  std::vector<uint32_t> firstPositionsFrom;  // source point of each output vertex
};

class USDSceneTopologyTest : public ::testing::TestWithParam<TopologyCase> {};

TEST_P(USDSceneTopologyTest, TriangulatesAsFans) {
  const TopologyCase& c = GetParam();
  auto scene = sceneFromText(std::string(c.name) + ".usda", meshText(c.counts, c.indices));
  HX::Test::StreamCapture err(std::cerr);
  const MeshData mesh = scene->loadMesh("/M");
  if (*c.warning) {
    EXPECT_THAT(err.text(), HasSubstr(c.warning));
  } else {
    EXPECT_EQ(err.text(), "");
  }
  static const glm::vec3 points[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}};
  ASSERT_EQ(mesh.positions.size(), c.firstPositionsFrom.size());
  for (size_t i = 0; i < mesh.positions.size(); ++i) {
    EXPECT_EQ(mesh.positions[i], points[c.firstPositionsFrom[i]]) << i;
    EXPECT_EQ(mesh.indices[i], i);
  }
  EXPECT_EQ(mesh.normals.size(), mesh.positions.size());
  EXPECT_EQ(mesh.uvs.size(), mesh.positions.size());
  EXPECT_EQ(mesh.tangents.size(), mesh.positions.size());
}

INSTANTIATE_TEST_SUITE_P(
    Faces, USDSceneTopologyTest,
    ::testing::Values(
        TopologyCase{"quad", "4", "0,1,2,3", "", {0, 1, 2, 0, 2, 3}},
        TopologyCase{"pentagon", "5", "0,1,2,3,4", "", {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        TopologyCase{"degenerate", "2,3", "0,1,2,3,4",
                     "USDScene::loadMesh skipping degenerate face in /M with 2 vertices", {2, 3, 4}},
        TopologyCase{"negative", "-1,3", "1,2,3",
                     "USDScene::loadMesh skipping degenerate face in /M with -1 vertices", {1, 2, 3}},
        // A truncated index list gives an empty mesh, not positions without indices.
        TopologyCase{"endedEarly", "3,3", "0,1,2,3,4", "USDScene::loadMesh face index data ended early for /M", {}},
        TopologyCase{"outOfRange", "4", "0,1,7,3", "USDScene::loadMesh found invalid face index for /M", {}},
        TopologyCase{"negativeIndex", "3", "0,-1,2", "USDScene::loadMesh found invalid face index for /M", {}},
        // Counts whose sum passes 2^31 must not drive the reservation.
        TopologyCase{"hugeCounts", "2147483647,2147483647", "0,1,2", "ended early", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(USDSceneMeshTest, AppliesTheWorldTransformToPointsAndNormals) {
  auto scene = sceneFromText("xform.usda", R"(
def Xform "T" {
  double3 xformOp:translate = (1, 2, 3)
  double3 xformOp:scale = (2, 1, 1)
  uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:scale"]
  def Mesh "M" {
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]
    normal3f[] normals = [(1,1,0), (1,1,0), (0,0,0)] (interpolation = "vertex")
  }
}
)");
  const MeshData mesh = scene->loadMesh("/T/M");
  ASSERT_EQ(mesh.positions.size(), 3u);
  EXPECT_EQ(mesh.positions[0], glm::vec3(1, 2, 3));
  EXPECT_EQ(mesh.positions[1], glm::vec3(3, 2, 3));
  EXPECT_EQ(mesh.positions[2], glm::vec3(1, 3, 3));
  // Inverse transpose of scale (2, 1, 1): (1, 1, 0) -> (0.5, 1, 0), normalised.
  const glm::vec3 expected = glm::normalize(glm::vec3(0.5f, 1.0f, 0.0f));
  EXPECT_NEAR(mesh.normals[0].x, expected.x, 1e-6);
  EXPECT_NEAR(mesh.normals[0].y, expected.y, 1e-6);
  EXPECT_EQ(mesh.normals[2], glm::vec3(0, 1, 0));  // a zero normal becomes +Y
}

// Transforms at the ends of the float range and projective ones: the points
// go where usd-core puts them (a w of 0 leaves a point undivided) and the
// normals, authored or flat, keep their direction at unit length.
struct ExtremeTransformCase {
  const char* name;
  const char* ops;  // authored on /T
  float scale;      // of the triangle's legs
  glm::vec3 offset;
};

class USDSceneExtremeTransformTest : public HX::Test::NoUnexpectedWarnings,
                                     public ::testing::WithParamInterface<ExtremeTransformCase> {};

TEST_P(USDSceneExtremeTransformTest, PointsLandAsUsdCorePutsThemAndNormalsStayUnit) {
  const ExtremeTransformCase& c = GetParam();
  for (const char* normals : {"", "normal3f[] normals = [(0,0,5), (0,0,5), (0,0,5)] (interpolation = \"vertex\")"}) {
    SCOPED_TRACE(normals);
    auto scene = sceneFromText(*normals ? "extreme_normals.usda" : "extreme_flat.usda",
                               std::string("def Xform \"T\" {\n") + c.ops + R"(
  def Mesh "M" {
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]
    )" + normals + "\n  }\n}\n");
    const MeshData mesh = scene->loadMesh("/T/M");
    ASSERT_EQ(mesh.positions.size(), 3u);
    const glm::vec3 expected[] = {c.offset, c.offset + glm::vec3(c.scale, 0, 0), c.offset + glm::vec3(0, c.scale, 0)};
    for (int v = 0; v < 3; ++v) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(mesh.positions[v][i], expected[v][i], 1e-6 * std::max(1.0f, std::abs(expected[v][i])));
      }
      EXPECT_NEAR(glm::length(mesh.normals[v] - glm::vec3(0, 0, 1)), 0.0f, 1e-6f) << v;
      EXPECT_NEAR(glm::length(glm::vec3(mesh.tangents[v])), 1.0f, 1e-5f) << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, USDSceneExtremeTransformTest,
    ::testing::Values(
        ExtremeTransformCase{"Scale1e20", "  float3 xformOp:scale = (1e20, 1e20, 1e20)\n"
                                          "  uniform token[] xformOpOrder = [\"xformOp:scale\"]",
                             1e20f, glm::vec3(0)},
        ExtremeTransformCase{"Scale1eMinus20", "  float3 xformOp:scale = (1e-20, 1e-20, 1e-20)\n"
                                               "  uniform token[] xformOpOrder = [\"xformOp:scale\"]",
                             1e-20f, glm::vec3(0)},
        // Row-vector matrix whose [3][3] is 0: w = 0 for every point.
        ExtremeTransformCase{"ProjectiveWithoutW",
                             "  matrix4d xformOp:transform = "
                             "( (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (1, 2, 3, 0) )\n"
                             "  uniform token[] xformOpOrder = [\"xformOp:transform\"]",
                             1.0f, glm::vec3(1, 2, 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// NaN or inf in the points or in a transform above the mesh, or a point the
// transform carries past the float range, give no mesh and a message naming
// the attribute and value, not NaN or inf triangles.
struct NonFiniteCase {
  const char* name;
  const char* text;
  const char* value;  // named in the message: "<attribute> = <value> (expected ...)"
};

class USDSceneNonFiniteTest : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(USDSceneNonFiniteTest, RefusesTheMeshNamingTheValue) {
  auto scene = sceneFromText("nonfinite.usda", GetParam().text);
  HX::Test::StreamCapture err(std::cerr);
  EXPECT_TRUE(scene->loadMesh("/T/M").positions.empty());
  EXPECT_EQ(err.text(), std::string("USDScene::loadMesh found an unusable value in /T/M: ") + GetParam().value + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, USDSceneNonFiniteTest,
    ::testing::Values(NonFiniteCase{"Points", R"(
def Xform "T" {
  def Mesh "M" {
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0,0,0), (1,inf,0), (0,1,0)]
  }
}
)", "/T/M.points = (1, inf, 0) at index 1 (expected finite numbers)"},
                      NonFiniteCase{"TextureCoordinates", R"(
def Xform "T" {
  def Mesh "M" {
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]
    texCoord2f[] primvars:st = [(nan, 1e39)] (interpolation = "constant")
  }
}
)", "/T/M.primvars:st = (nan, inf) at index 0 (expected finite numbers)"},
                      // Each fits a float, the point in world space does not.
                      NonFiniteCase{"PointBeyondTheFloatRange", R"(
def Xform "T" {
  double3 xformOp:scale = (1e30, 1, 1)
  uniform token[] xformOpOrder = ["xformOp:scale"]
  def Mesh "M" {
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0,0,0), (1e10,0,0), (0,1,0)]
  }
}
)", "/T/M.points = (1e+10, 0, 0) at index 1 (expected points within the float range once transformed to world "
    "space (there (1e+40, 0, 0)))"}),
    [](const auto& info) { return std::string(info.param.name); });

// A transform anywhere in the stage that is NaN or infinite as floats (a
// finite double beyond the float range included) refuses it whole, naming
// the prim, op and value (the first in traversal order), and keeps the
// current stage: no consumer of world matrices ever sees NaN or inf.
struct NonFiniteTransformCase {
  const char* name;
  const char* ops;  // authored on /T/Inner
  const char* value;  // "<attribute> = <value> (expected ...)"
};

class USDSceneNonFiniteTransformTest : public HX::Test::NoUnexpectedWarnings,
                                       public ::testing::WithParamInterface<NonFiniteTransformCase> {};

TEST_P(USDSceneNonFiniteTransformTest, RefusesTheStageNamingTheValue) {
  const fs::path file = scratch("nonfinite_xform.usda");
  std::ofstream(file) << "#usda 1.0\ndef Xform \"T\" {\n  def Xform \"Inner\" {\n" << GetParam().ops
                      << "\n    " << meshText("3", "0,1,2") << "  }\n}\n";
  USDScene scene;
  scene.createSphere("/Root/Ball", 0.5);
  EXPECT_FALSE(scene.loadScene(file.string()));
  EXPECT_EQ(takeStderr(), "Failed to open USD stage: " + file.string() + ": unusable transform value " +
                              GetParam().value + "\n");
  EXPECT_TRUE(scene.getPrim("/Root/Ball"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, USDSceneNonFiniteTransformTest,
    ::testing::Values(
        NonFiniteTransformCase{"Scale", R"(double3 xformOp:translate = (1, 2, 3)
    double3 xformOp:scale = (nan, 1, 1)
    uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:scale"])",
                               "/T/Inner.xformOp:scale = (nan, 1, 1) (expected finite numbers within the float range)"},
        NonFiniteTransformCase{"Rotation", R"(float xformOp:rotateZ = inf
    uniform token[] xformOpOrder = ["xformOp:rotateZ"])",
                               "/T/Inner.xformOp:rotateZ = inf (expected finite numbers within the float range)"},
        // A finite double that no float holds.
        NonFiniteTransformCase{"BeyondTheFloatRange", R"(double3 xformOp:translate = (1e39, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"])",
                               "/T/Inner.xformOp:translate = (1e+39, 0, 0) (expected finite numbers within the float "
                               "range)"},
        // Every op fits a float, their product does not.
        NonFiniteTransformCase{"OverflowingProduct", R"(double3 xformOp:scale = (1e20, 1, 1)
    double3 xformOp:scale:twice = (1e20, 1, 1)
    uniform token[] xformOpOrder = ["xformOp:scale", "xformOp:scale:twice"])",
                               "/T/Inner.xformOpOrder = [\"xformOp:scale\", \"xformOp:scale:twice\"] (expected ops "
                               "whose product, with the parent's transform, stays within the float range)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(USDSceneMeshTest, ReadsIndexedFaceVaryingTextureCoordinates) {
  auto scene = sceneFromText("st.usda", meshText("3", "0,1,2", R"(
  texCoord2f[] primvars:st = [(0.25, 0.5), (0.75, 1)] (interpolation = "faceVarying")
  int[] primvars:st:indices = [1, -1, 0]
)"));
  const MeshData mesh = scene->loadMesh("/M");
  ASSERT_EQ(mesh.uvs.size(), 3u);
  EXPECT_EQ(mesh.uvs[0], glm::vec2(0.75f, 1.0f));
  EXPECT_EQ(mesh.uvs[1], glm::vec2(0.0f, 0.0f));  // -1 falls back; no per-point or single value
  EXPECT_EQ(mesh.uvs[2], glm::vec2(0.25f, 0.5f));
}

TEST(USDSceneMeshTest, PrintsTheHierarchyIndentedAndMarksOnlyTheDefaultPrim) {
  USDScene scene;
  scene.createXform("/Root/A");
  scene.createXform("/Root/A/B");
  scene.createSphere("/Root/A/B/C", 1.0);
  HX::Test::StreamCapture out(std::cout);
  scene.printHierarchy();
  EXPECT_EQ(out.text(),
            "=== USD Scene Hierarchy ===\n/ []\n  Root [Xform] (default)\n    A [Xform]\n      B [Xform]\n"
            "        C [Sphere]\n===========================\n");
}

// usd-core, in its own environment, reads back what saveScene wrote.
class USDSceneRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(USDSceneRoundTripTest, UsdCoreReadsTheSavedStage) {
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const fs::path oracle = fs::path(source) / ".venv-usd-oracle/bin/python";
  ASSERT_TRUE(fs::exists(oracle)) << oracle << " missing: run `make setup`";
  USDScene scene;
  scene.createSphere("/Root/Ball", 0.5);
  scene.createCube("/Root/Box", 2.0);
  const fs::path file = scratch(std::string("saved.") + GetParam());
  ASSERT_TRUE(scene.saveScene(file.string()));
  const fs::path report = scratch(std::string("saved_report_") + GetParam());
  const std::string script =
      "from pxr import Usd\n"
      "s = Usd.Stage.Open('" + file.string() + "')\n"
      "print(s.GetDefaultPrim().GetPath())\n"
      "for p in s.Traverse(): print(p.GetPath(), p.GetTypeName())\n"
      "print(s.GetPrimAtPath('/Root/Ball').GetAttribute('radius').Get())\n"
      "print(s.GetPrimAtPath('/Root/Box').GetAttribute('size').Get())\n";
  const fs::path scriptFile = scratch(std::string("read_") + GetParam() + ".py");
  std::ofstream(scriptFile) << script;
  // The oracle runs in its own environment: the engine's plugin path breaks
  // it, and a Work thread limit makes it print a banner into the report.
  const std::string command = "env -u PXR_PLUGINPATH_NAME -u PXR_WORK_THREAD_LIMIT " + oracle.string() + " " +
                              scriptFile.string() + " > " + report.string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "/Root\n/Root Xform\n/Root/Ball Sphere\n/Root/Box Cube\n0.5\n2.0\n");
  EXPECT_FALSE(scene.saveScene(scratch("saved.usdz").string()));
}

INSTANTIATE_TEST_SUITE_P(Formats, USDSceneRoundTripTest, ::testing::Values("usda", "usdc"));

}  // namespace
}  // namespace HX::Scene
