#pragma once
// Fixture of the renderer facade and scene render system tests: the
// rasteriser fixture with a renderer bound to its device and rasteriser, a
// scene render system bound to the renderer, and a scene root with helpers
// that add mesh prims. Teardown drops the system, the renderer and the scene
// before the rasteriser and the device.

#include <memory>
#include <string>

#include "rasterizer_fixture.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/scene_render_system.h"
#include "scene/prim.h"

namespace HX::Test {

class SceneRenderTest : public RasterizerTest {
 public:
  void SetUp() override {
    RasterizerTest::SetUp();
    renderer = std::make_unique<Renderer>();
    renderer->bind(device_.get(), rasterizer.get(), nullptr, nullptr);
    system = std::make_unique<Scene::SceneRenderSystem>();
    system->bind(renderer.get());
    root = std::make_unique<Scene::Prim>("root", Scene::PrimType::ROOT, nullptr);
    cube = std::make_shared<Scene::MeshData>(Scene::Prim::createCubeData(1.0f));
  }
  void TearDown() override {
    system.reset();
    renderer.reset();
    root.reset();
    RasterizerTest::TearDown();
  }

  Scene::Prim* meshPrim(const std::string& name, std::shared_ptr<Scene::MeshData> mesh = nullptr,
                        Scene::Prim* parent = nullptr) {
    Scene::Prim* prim = (parent ? parent : root.get())->addChild(name, Scene::PrimType::MESH);
    prim->setMeshData(mesh ? std::move(mesh) : cube);
    return prim;
  }

  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<Scene::SceneRenderSystem> system;
  std::unique_ptr<Scene::Prim> root;
  std::shared_ptr<Scene::MeshData> cube;
  VertexColorMaterial material;
  VertexColorMaterial otherMaterial;
};

}  // namespace HX::Test
