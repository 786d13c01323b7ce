#pragma once
// Fixture of the selection tests: two unit cubes at x = ±1.5 seen from
// z = 6 as renderables of a rasteriser, a bound and initialised selection
// mask pass, an RGBA8 mask framebuffer and the draw the rasteriser records.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "overlay_fixture.h"
#include "render/mesh_instancer.h"
#include "render/rasterizer.h"
#include "render/selection_mask_pass.h"
#include "render/shader_library.h"
#include "scene/prim.h"

namespace HX::Test {

class SelectionScene : public OverlayTest {
 public:
  static constexpr int kSize = 64;

  void SetUp() override {
    OverlayTest::SetUp();
    rasterizer = std::make_unique<Rasterizer>(device_.get());
    for (const float x : {-1.5f, 1.5f}) {
      Scene::Prim* prim = root.addChild("cube" + std::to_string(x > 0), Scene::PrimType::MESH);
      prim->setMeshData(std::make_shared<Scene::MeshData>(Scene::Prim::createCubeData(1.0f)));
      prim->setLocalTranslation(glm::vec3(x, 0.0f, 0.0f));
      handles.push_back(rasterizer->addRenderable(&material, prim, TransformSource::SCENE_GRAPH));
    }
    view = glm::lookAt(glm::vec3(0, 0, 6), glm::vec3(0), glm::vec3(0, 1, 0));
    projection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 50.0f);
    rasterizer->updateFrameData(view, projection);
    pass = std::make_unique<SelectionMaskPass>();
    pass->setDevice(device_.get());
    pass->initializeResources(rasterizer->cameraUniformBuffer(), shaders);
    mask = device_->createFramebuffer({kSize, kSize, false, false, 0, Backend::FramebufferColorFormat::RGBA8});
  }
  void TearDown() override {
    mask.reset();
    pass.reset();
    rasterizer.reset();
    OverlayTest::TearDown();
  }

  // Draws instance `instance` of `instancer` into `target` as the rasteriser does.
  void drawMask(MeshInstancer* instancer, int instance, Backend::Framebuffer* target) {
    auto draw = pass->prepare(instancer, instance, target);
    auto encoder = device_->createCommandEncoder();
    auto rp = encoder->beginRenderPass(pass->outputTarget.get());
    rp->setViewport(0, 0, static_cast<float>(kSize), static_cast<float>(kSize), 0, 1);
    pass->record(*rp, draw);
    rp->end();
    submit(*encoder);
  }

  // The pixel a world point projects to (GL rows, bottom up).
  std::array<int, 2> pixelOf(const glm::vec3& p) const {
    const glm::vec4 clip = projection * view * glm::vec4(p, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {static_cast<int>((ndc.x * 0.5f + 0.5f) * kSize), static_cast<int>((ndc.y * 0.5f + 0.5f) * kSize)};
  }

  std::unique_ptr<Rasterizer> rasterizer;
  Scene::Prim root{"root", Scene::PrimType::ROOT, nullptr};
  VertexColorMaterial material;
  std::vector<uint32_t> handles;
  glm::mat4 view{1.0f}, projection{1.0f};
  ShaderLibrary shaders;
  std::unique_ptr<SelectionMaskPass> pass;
  std::unique_ptr<Backend::Framebuffer> mask;
};

}  // namespace HX::Test
