// The USD scene backend on instanced stages (usd_oracle_fixtures.py's
// instancing fixtures, against usd-core's "placed" answers): instance
// proxies are prims of the scene, point instances are listed and loaded at
// their places, prototypes below an instancer are not listed, and edits
// inside an instance are refused with a message.

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/prim.h"
#include "scene/transform_component.h"
#include "scene/usd_scene.h"
#include "test_support.h"
#include "usd_oracle_answers.h"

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
