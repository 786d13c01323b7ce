#pragma once
// Helpers of the post-processing and overlay tests: half-float textures
// filled from floats, whole-texture read-back through the device as RGBA
// floats (rows bottom to top, as GL stores them), the engine's assets as
// HALVEX_ASSETS_ROOT, and the rasteriser's overlay target (RGBA16F and
// DEPTH24_STENCIL8 at 4 samples, resolved) with a camera frame group.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/mat4x4.hpp>

#include "../backend/gl_device_fixture.h"
#include "render/shader_library.h"

namespace HX::Test {

// The float a half-float texel stores for v.
inline float halfRounded(float v) { return glm::unpackHalf1x16(glm::packHalf1x16(v)); }

inline std::filesystem::path engineAssets() {
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "assets";
}

class OverlayTest : public GLDeviceTest {
 public:
  void SetUp() override {
    GLDeviceTest::SetUp();
    setenv("HALVEX_ASSETS_ROOT", engineAssets().c_str(), 1);
  }

  // An RGBA16F texture (sampled, attachable, readable) of w × h texels,
  // rgba[4 * (y * w + x)] at texel (x, y).
  std::unique_ptr<Backend::Texture> halfTexture(uint32_t w, uint32_t h, const std::vector<float>& rgba) {
    std::vector<uint16_t> halves(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) halves[i] = glm::packHalf1x16(rgba[i]);
    return makeTexture(w, h, Backend::TextureFormat::RGBA16_FLOAT, 1, halves.data());
  }

  // Every texel as four floats (R8 textures: one).
  Backend::TextureReadback read(Backend::Texture* texture) {
    auto view = device_->createTextureView(texture, Backend::TextureViewDesc{});
    return device_->readTexture(view.get());
  }

  static std::array<float, 4> texel(const Backend::TextureReadback& r, int x, int y) {
    const float* p = r.data.data() + (static_cast<size_t>(y) * r.width + x) * r.componentCount;
    return {p[0], p[1], p[2], p[3]};
  }
};

// The overlay pass's target and frame data: a camera block at group 0
// binding 0 (view, projection), a multisampled colour and depth target
// cleared to black and far depth, resolved into `resolved`.
class OverlaySceneTest : public OverlayTest {
 public:
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 96;

  void SetUp() override {
    OverlayTest::SetUp();
    using namespace Backend;
    camera = device_->createBuffer({128, BufferUsage::UNIFORM | BufferUsage::COPY_DST, "camera_uniforms"}, nullptr);
    frameLayout = device_->createBindGroupLayout({{{0, BindingType::UNIFORM_BUFFER}}, "test_frame_layout"});
    BindGroupEntry entry;
    entry.binding = 0;
    entry.buffer = camera.get();
    entry.size = 128;
    frameGroup = device_->createBindGroup({frameLayout.get(), {entry}, "test_frame_group"});
    view = glm::lookAt(glm::vec3(0, 0, 5), glm::vec3(0), glm::vec3(0, 1, 0));
    projection = glm::perspective(glm::radians(60.0f), float(kWidth) / kHeight, 0.1f, 50.0f);
    const glm::mat4 block[2] = {view, projection};
    camera->setData(block, sizeof(block), 0);

    color = makeTexture(kWidth, kHeight, TextureFormat::RGBA16_FLOAT, 4);
    depth = makeTexture(kWidth, kHeight, TextureFormat::DEPTH24_STENCIL8, 4);
    resolved = makeTexture(kWidth, kHeight, TextureFormat::RGBA16_FLOAT);
    colorView = viewOf(color.get());
    depthView = viewOf(depth.get());
    resolvedView = viewOf(resolved.get());
    target = makeTarget(LoadOp::CLEAR);
    keepTarget = makeTarget(LoadOp::LOAD);
  }
  void TearDown() override {
    keepTarget.reset();
    target.reset();
    resolvedView.reset();
    depthView.reset();
    colorView.reset();
    resolved.reset();
    depth.reset();
    color.reset();
    wall.reset();
    frameGroup.reset();
    frameLayout.reset();
    camera.reset();
    OverlayTest::TearDown();
  }

  // One pass on the target (cleared first unless `keep`), resolved after.
  template <typename Record>
  void overlayPass(Record record, bool keep = false) {
    auto encoder = device_->createCommandEncoder();
    auto pass = encoder->beginRenderPass(keep ? keepTarget.get() : target.get());
    pass->setViewport(0, 0, kWidth, kHeight, 0, 1);
    record(*pass);
    pass->end();
    submit(*encoder);
  }

  // Fills the depth buffer with the NDC depth z over the whole target (and
  // its colour with dark grey): scene geometry in front of or behind overlays.
  void drawWall(float ndcZ) {
    using namespace Backend;
    GraphicsPipelineDesc desc;
    desc.shader.stages = {{"#version 410 core\nvoid main() {\n"
                           "  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
                           "  gl_Position = vec4(p * 2.0 - 1.0, " +
                               std::to_string(ndcZ) + ", 1.0);\n}\n",
                           ShaderType::VERTEX, "main"},
                          {solidFragment(0.1f, 0.1f, 0.1f, 1.0f), ShaderType::FRAGMENT, "main"}};
    desc.cullMode = CullMode::NONE;
    desc.depthStencil = DepthStencilState{TextureFormat::DEPTH24_STENCIL8, true, CompareFunction::ALWAYS, 0, 0, 0};
    desc.colorTargets = {ColorTargetState{TextureFormat::RGBA16_FLOAT, std::nullopt, ColorWriteMask::ALL}};
    desc.sampleCount = 4;
    wall = device_->createGraphicsPipeline(desc);
    overlayPass([&](RenderPassEncoder& pass) {
      pass.setPipeline(wall.get());
      pass.draw(3, 1, 0, 0);
    });
  }

  // Pixel of a world point in the resolved image (GL rows, bottom up).
  std::array<int, 2> pixelOf(const glm::vec3& p) const {
    const glm::vec4 clip = projection * view * glm::vec4(p, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {static_cast<int>((ndc.x * 0.5f + 0.5f) * kWidth), static_cast<int>((ndc.y * 0.5f + 0.5f) * kHeight)};
  }

  Backend::TextureReadback image() { return read(resolved.get()); }

  ShaderLibrary shaders;
  std::unique_ptr<Backend::Buffer> camera;
  std::unique_ptr<Backend::BindGroupLayout> frameLayout;
  std::unique_ptr<Backend::BindGroup> frameGroup;
  glm::mat4 view{1.0f}, projection{1.0f};
  std::unique_ptr<Backend::Texture> color, depth, resolved;
  std::unique_ptr<Backend::TextureView> colorView, depthView, resolvedView;
  std::unique_ptr<Backend::RenderTarget> target, keepTarget;
  std::unique_ptr<Backend::GraphicsPipeline> wall;

 private:
  std::unique_ptr<Backend::RenderTarget> makeTarget(Backend::LoadOp load) {
    using namespace Backend;
    RenderPassDesc pass;
    ColorAttachmentDesc c;
    c.view = colorView.get();
    c.resolveTarget = resolvedView.get();
    c.loadOp = load;
    c.clearColor = {0, 0, 0, 1};
    pass.colorAttachments.push_back(c);
    DepthStencilAttachmentDesc d;
    d.view = depthView.get();
    d.depthLoadOp = load;
    d.depthClearValue = 1.0f;
    pass.depthStencilAttachment = d;
    pass.label = "test_overlay_pass";
    return device_->createRenderTarget(pass);
  }
};

}  // namespace HX::Test
