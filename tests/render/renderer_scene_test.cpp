// A native scene seen through the facade: shapes registered by the scene
// render system, the light taken from "/lights", picking through image
// pixels, and ten thousand prims of one mesh filed as one batch.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene_render_system_fixture.h"
#include "shapes_scene.h"

namespace HX {
namespace {

using Scene::Prim;

class RendererScene : public Test::SceneRenderTest {
 public:
  void SetUp() override {
    SceneRenderTest::SetUp();
    shapes = std::make_unique<HX::Test::ShapesScene>();
    shapes->registerWith(*system);
    renderer->syncSceneLights(&shapes->scene);
    rasterizer->updateFrameData(shapes->view, shapes->projection);
  }
  void TearDown() override {
    system.reset();  // before the scene's prims, which would otherwise call back
    shapes.reset();
    SceneRenderTest::TearDown();
  }

  RayPickResult pickAt(const glm::vec3& world) const {
    const glm::vec2 pixel = shapes->pixelOf(world);
    return rasterizer->rayPick(shapes->rayThrough(pixel.x, pixel.y));
  }

  std::unique_ptr<HX::Test::ShapesScene> shapes;
};

TEST_F(RendererScene, RegistersOneBatchPerShapeAndTakesTheSun) {
  EXPECT_EQ(system->registrationCount(), 4u);
  EXPECT_EQ(rasterizer->renderableCount(), 4u);
  EXPECT_FLOAT_EQ(renderer->light().intensity, 3.0f);
  EXPECT_TRUE(renderer->pointLights().empty());
}

TEST_F(RendererScene, PickingThroughAPixelFindsThePrimUnderItUntilItIsHidden) {
  for (Prim* prim : {shapes->cube, shapes->sphere, shapes->capsule}) {
    const RayPickResult hit = pickAt(prim->getWorldTranslation());
    ASSERT_TRUE(hit.hit) << prim->getPath();
    EXPECT_EQ(hit.prim, prim) << prim->getPath();
  }
  shapes->cube->setVisible(false);
  rasterizer->updateFrameData(shapes->view, shapes->projection);
  EXPECT_NE(pickAt(shapes->cube->getWorldTranslation()).prim, shapes->cube);
}

TEST_F(RendererScene, TenThousandPrimsOfOneMeshShareOneBatch) {
  auto mesh = std::make_shared<Scene::MeshData>(Prim::createCubeData(0.05f));
  std::vector<std::shared_ptr<Scene::RenderComponent>> components;
  for (int i = 0; i < 10000; ++i) {
    Prim* prim = shapes->scene.definePrim("/crowd/c" + std::to_string(i), Scene::PrimType::MESH);
    prim->setMeshData(mesh);
    prim->setLocalTranslation(glm::vec3(float(i % 100) * 0.1f - 5.0f, 0.05f, float(i / 100) * 0.1f - 5.0f));
    components.push_back(system->addRenderable(*prim, &shapes->material, TransformSource::SCENE_GRAPH));
  }
  EXPECT_EQ(rasterizer->renderableCount(), 5u);
  EXPECT_TRUE(system->sharesBatch(*components.front(), *components.back()));
  rasterizer->updateFrameData(shapes->view, shapes->projection);
  EXPECT_EQ(rasterizer->renderable(system->handle(*components.front()))->instanceCount, 10000);
}

}  // namespace
}  // namespace HX
