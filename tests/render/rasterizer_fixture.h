#pragma once
// Fixture of the rasteriser tests: the OpenGL device fixture with one
// rasteriser on its device, and read-back of the rasteriser's uniform blocks.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>
#include <glm/vec2.hpp>

#include "../backend/gl_device_fixture.h"
#include "backend/opengl_buffer.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "scene_target.h"

namespace HX::Test {

// Points HALVEX_ASSETS_ROOT at the checkout's assets/ (the shader files).
inline void useSourceAssets() {
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  ASSERT_TRUE(source && *source) << "tests run with HALVEX_SOURCE_DIR set";
  setenv("HALVEX_ASSETS_ROOT", (std::string(source) + "/assets").c_str(), 1);
}

class RasterizerTest : public GLDeviceTest {
 public:
  void SetUp() override {
    GLDeviceTest::SetUp();
    useSourceAssets();
    rasterizer = std::make_unique<Rasterizer>(device_.get());
  }
  void TearDown() override {
    rasterizer.reset();
    GLDeviceTest::TearDown();
  }

  std::unique_ptr<Rasterizer> rasterizer;
};

// A rasteriser drawing prims of its own scene into the application's scene
// target (width x height) through a camera; shadows off unless a test turns
// them on.
class SceneRasterizerTest : public RasterizerTest {
 public:
  SceneRasterizerTest(int width, int height) : width_(width), height_(height) {}
  void SetUp() override {
    RasterizerTest::SetUp();
    target = std::make_unique<SceneTarget>(device(), width_, height_);
    rasterizer->viewportWidth = width_;
    rasterizer->viewportHeight = height_;
    rasterizer->shadowDistance = 0.0f;
  }
  void TearDown() override {
    target.reset();
    RasterizerTest::TearDown();
  }

  void look(glm::vec3 eye, glm::vec3 at, UpAxis up = UpAxis::Y) {
    camera.init(eye, at, up);
    camera.setFarPlane(50.0f);
    camera.updateProjMatrix(width_, height_);
    camera.updateViewMatrix();
  }
  // A prim of mesh at a place with an instance colour, registered with material.
  Scene::Prim* shape(const std::string& name, Scene::MeshData mesh, glm::vec3 at, glm::vec4 color,
                     Material* material) {
    Scene::Prim* prim = root.addChild(name, Scene::PrimType::MESH);
    prim->setMeshData(std::make_shared<Scene::MeshData>(std::move(mesh)));
    prim->setLocalTranslation(at);
    prim->setAttribute("primvars:displaycolorAlpha", color);
    handles.push_back(rasterizer->addRenderable(material, prim, TransformSource::SCENE_GRAPH));
    return prim;
  }
  // One frame as the application drives it.
  Backend::TextureReadback frame(bool shadows = false, UpAxis up = UpAxis::Y) {
    rasterizer->updateFrameData(camera.viewMatrix, camera.projMatrix);
    if (shadows) rasterizer->renderShadowMap(camera, up, width_, height_);
    target->clear();
    rasterizer->render(camera.viewMatrix, camera.projMatrix, target->target());
    return target->read();
  }
  // Pixel (x, y from the bottom) where the world point lands.
  glm::ivec2 pixelOf(glm::vec3 world) const {
    const glm::vec4 clip = camera.projMatrix * camera.viewMatrix * glm::vec4(world, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * width_), int((ndc.y * 0.5f + 0.5f) * height_)};
  }
  static glm::vec4 at(const Backend::TextureReadback& image, glm::ivec2 p) {
    const float* v = &image.data[(size_t(p.y) * image.width + p.x) * 4];
    return {v[0], v[1], v[2], v[3]};
  }
  static float luminance(glm::vec4 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

  std::unique_ptr<SceneTarget> target;
  Camera camera;
  Scene::Prim root{"root", Scene::PrimType::ROOT, nullptr};
  std::vector<uint32_t> handles;

 private:
  int width_, height_;
};

// The whole buffer as floats, read from the GPU.
inline std::vector<float> readFloats(Backend::Buffer* buffer) {
  auto* gl = dynamic_cast<Backend::OpenGLBuffer*>(buffer);
  EXPECT_NE(gl, nullptr);
  std::vector<float> out(buffer->getSize() / sizeof(float));
  glBindBuffer(GL_COPY_READ_BUFFER, gl->glName());
  glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(buffer->getSize()), out.data());
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return out;
}

inline glm::vec4 vec4At(const std::vector<float>& floats, size_t byteOffset) {
  const float* p = floats.data() + byteOffset / sizeof(float);
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace HX::Test
