// The USD scene backend on instanced stages (usd_oracle_fixtures.py's
// instancing fixtures, against usd-core's "placed" answers): instance
// proxies are prims of the scene, point instances are listed and loaded at
// their places, prototypes below an instancer are not listed, and edits
// inside an instance are refused with a message.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/prim.h"
#include "scene/transform_component.h"
#include "scene/usd_scene.h"
#include "test_support.h"
#include "usd_oracle_answers.h"
#include "usd_repeated_mesh_stage.h"

namespace HX::Scene {
namespace {

namespace fs = std::filesystem;
using HX::Test::UsdOracle::answers;
using HX::Test::UsdOracle::fixtures;
using HX::Test::UsdOracle::numbers;

class USDSceneInstancingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(USDSceneInstancingTest, ListsLoadsAndMirrorsWhatUsdCorePlaces) {
  const fs::path file = fixtures() / GetParam();
  USDScene scene;
  HX::Test::StreamCapture err(std::cerr);
  ASSERT_TRUE(scene.loadScene(file.string()));
  const auto placed = answers(file, "placed");
  std::vector<std::string> expected;
  for (const auto& [path, world] : placed) expected.push_back(path);
  ASSERT_EQ(scene.listMeshes(), expected);

  std::map<std::string, std::vector<double>> boxes;
  for (const auto& [path, box] : answers(file, "placedbox")) boxes[path] = numbers(box);
  for (const auto& [path, matrix] : placed) {
    const std::vector<double> world = numbers(matrix);  // row-major
    SCOPED_TRACE(path);
    const MeshData mesh = scene.loadMesh(path);
    ASSERT_FALSE(mesh.positions.empty());
    glm::vec3 lo(HUGE_VALF), hi(-HUGE_VALF);
    for (const glm::vec3& p : mesh.positions) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(lo[i], boxes.at(path)[i], 1e-4);
      EXPECT_NEAR(hi[i], boxes.at(path)[3 + i], 1e-4);
    }
    // Prims of the stage, instance proxies included, are engine prims at
    // usd-core's world matrix; point instances have no prim behind them.
    Prim* mirrored = scene.getPrimAtPath(path);
    if (path.find('[') != std::string::npos) {
      EXPECT_EQ(mirrored, nullptr);
      continue;
    }
    ASSERT_NE(mirrored, nullptr);
    const glm::mat4 m = mirrored->getTransformComponentOrThrow().computeWorldMatrix();
    // The engine's column-vector matrix is laid out as OpenUSD's row-vector one.
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], world[4 * i + j], 1e-5) << i << " " << j;
    }
  }
  EXPECT_EQ(err.text().find("USDScene"), std::string::npos) << err.text();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, USDSceneInstancingTest,
                         ::testing::Values("instancing.usda", "instancing.usdc", "instancing.usdz", "tri_instanced.usda"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

// The mesh drawn plainly, through an instance and through a point instance
// (usd_repeated_mesh_stage.h), each loaded twice (the second time from the
// mesh read once): the copies equal the plain mesh.
class USDSceneRepeatedMeshTest : public ::testing::TestWithParam<HX::Test::UsdRepeatedMesh::Transform> {};

TEST_P(USDSceneRepeatedMeshTest, InstancedCopiesEqualThePlainMesh) {
  HX::Test::TempDir dir;
  const fs::path path = dir.path() / "scene.usda";
  std::ofstream(path) << HX::Test::UsdRepeatedMesh::stage(GetParam().ops);
  USDScene scene;
  ASSERT_TRUE(scene.loadScene(path.string()));
  ASSERT_EQ(scene.listMeshes(), (std::vector<std::string>{"/Plain/M", "/Inst/M", "/Pts[0]/P/M"}));
  const MeshData plain = scene.loadMesh("/Plain/M");
  ASSERT_EQ(plain.positions.size(), 9U);
  for (const char* name : {"/Inst/M", "/Pts[0]/P/M", "/Inst/M", "/Pts[0]/P/M"}) {
    SCOPED_TRACE(name);
    HX::Test::UsdRepeatedMesh::expectSameMesh(scene.loadMesh(name), plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Transforms, USDSceneRepeatedMeshTest,
                         ::testing::ValuesIn(HX::Test::UsdRepeatedMesh::kTransforms),
                         [](const auto& info) { return std::string(info.param.name); });

// A point instancer of two instances of a triangle with a face of two
// corners; the second instance's scale carries a point past the float range.
const char* const kTwoInstances = R"(#usda 1.0
def PointInstancer "I" {
  rel prototypes = </I/Protos/Tri>
  int[] protoIndices = [0, 0]
  point3f[] positions = [(0, 0, 0), (0, 5, 0)]
  float3[] scales = [(1, 1, 1), (3e38, 1, 1)]
  def Scope "Protos" {
    def Mesh "Tri" {
      int[] faceVertexCounts = [3, 2]
      int[] faceVertexIndices = [0, 1, 2, 0, 1]
      point3f[] points = [(0, 0, 0), (2, 0, 0), (0, 1, 0)]
    }
  }
}
)";

TEST(USDSceneInstancingTest, EveryLoadOfARepeatedMeshSaysWhatItLeavesOutAndWhatKeepsItOut) {
  HX::Test::TempDir dir;
  const fs::path path = dir.path() / "scene.usda";
  std::ofstream(path) << kTwoInstances;
  USDScene scene;
  ASSERT_TRUE(scene.loadScene(path.string()));
  ASSERT_EQ(scene.listMeshes(), (std::vector<std::string>{"/I[0]/Tri", "/I[1]/Tri"}));
  HX::Test::StreamCapture err(std::cerr);
  EXPECT_EQ(scene.loadMesh("/I[0]/Tri").positions.size(), 3U);
  EXPECT_EQ(scene.loadMesh("/I[0]/Tri").positions.size(), 3U);
  EXPECT_TRUE(scene.loadMesh("/I[1]/Tri").positions.empty());
  const std::string degenerate = "USDScene::loadMesh skipping degenerate face in /I[0]/Tri with 2 vertices\n";
  EXPECT_EQ(err.text(), degenerate + degenerate +
                            "USDScene::loadMesh skipping degenerate face in /I[1]/Tri with 2 vertices\n"
                            "USDScene::loadMesh found an unusable value in /I[1]/Tri: /I.scales = (3.00000001e+38, 1, "
                            "1) at index 1 (expected values that keep the points of /I/Protos/Tri within the float "
                            "range (its point (2, 0, 0) at index 1 comes to (6.00000001e+38, 0, 0)))\n");
}

TEST(USDSceneInstancingTest, APrototypeBelowItsInstancerLoadsWhereItStandsWhenAskedByPath) {
  USDScene scene;
  ASSERT_TRUE(scene.loadScene((fixtures() / "tri_instanced.usda").string()));
  const MeshData mesh = scene.loadMesh("/World/Points/Prototypes/Tri/Shape");
  ASSERT_EQ(mesh.positions.size(), 3U);
  EXPECT_EQ(mesh.positions[0], glm::vec3(0.0F));
  // A placement name of an instance that does not exist is no prim.
  HX::Test::StreamCapture err(std::cerr);
  EXPECT_TRUE(scene.loadMesh("/World/Points[7]/Tri/Shape").positions.empty());
  EXPECT_EQ(err.text(), "Prim not found: /World/Points[7]/Tri/Shape\n");
}

TEST(USDSceneInstancingTest, EditsInsideAnInstanceAreRefusedWithAMessage) {
  USDScene scene;
  ASSERT_TRUE(scene.loadScene((fixtures() / "tri_instanced.usda").string()));
  HX::Test::StreamCapture err(std::cerr);
  EXPECT_EQ(scene.definePrim("/World/Moved/Shape/Extra", PrimType::XFORM), nullptr);
  EXPECT_FALSE(scene.createSphere("/World/Moved/Ball", 1.0));
  EXPECT_EQ(err.text(),
            "USDScene::definePrim: cannot define /World/Moved/Shape/Extra: it lies inside the instance /World/Moved, "
            "whose prims (instance proxies) are read-only\n"
            "USDScene: cannot define /World/Moved/Ball: it lies inside the instance /World/Moved, whose prims "
            "(instance proxies) are read-only\n");
  // The proxy itself is there and unchanged; the instance and prims
  // elsewhere can still be edited, and the listing follows the edit.
  EXPECT_NE(scene.getPrimAtPath("/World/Moved/Shape"), nullptr);
  EXPECT_NE(scene.definePrim("/World/Moved", PrimType::XFORM), nullptr);
  ASSERT_TRUE(scene.createMesh("/World/Extra"));
  EXPECT_EQ(scene.listMeshes(), (std::vector<std::string>{"/World/Plain/Shape", "/World/Moved/Shape",
                                                          "/World/Points[0]/Tri/Shape", "/World/Points[1]/Tri/Shape",
                                                          "/World/Extra"}));
}

}  // namespace
}  // namespace HX::Scene
