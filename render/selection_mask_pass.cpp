#include "render/selection_mask_pass.h"

#include <stdexcept>

#include "render/pass_support.h"

namespace HX {

using namespace Backend;

namespace {

constexpr const char* kMaskVertex = R"(#version 410 core
layout(location = 0) in vec3 a_position;
layout(location = 3) in vec4 a_model0;
layout(location = 4) in vec4 a_model1;
layout(location = 5) in vec4 a_model2;
layout(location = 6) in vec4 a_model3;
layout(std140) uniform hx_g0_b0 {
  mat4 u_view;
  mat4 u_projection;
};
void main() {
  gl_Position = u_projection * u_view * mat4(a_model0, a_model1, a_model2, a_model3) * vec4(a_position, 1.0);
}
)";

constexpr const char* kWhiteFragment = R"(#version 410 core
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0, 1.0, 1.0, 1.0); }
)";

}  // namespace

SelectionMaskPass::SelectionMaskPass(std::string name) : name(std::move(name)) {}
SelectionMaskPass::~SelectionMaskPass() = default;

void SelectionMaskPass::setDevice(GraphicsDevice* newDevice) {
  if (device) throw std::logic_error(name + " is already initialized");
  device = newDevice;
}

void SelectionMaskPass::initializeResources(Buffer* cameraUniforms, ShaderLibrary&) {
  PassSupport::requireDevice(device, name, "initializing resources");
  if (!cameraUniforms) throw std::invalid_argument("SelectionMaskPass requires camera data");
  frameLayout_ = device->createBindGroupLayout(
      {{PassSupport::layoutEntry(0, BindingType::UNIFORM_BUFFER, ShaderStageFlags::VERTEX)}, "selection_mask_frame_layout"});
  emptyLayout_ = device->createBindGroupLayout({{}, "selection_mask_empty_group_1"});
  pipelineLayout_ = device->createPipelineLayout(
      {{frameLayout_.get(), emptyLayout_.get(), emptyLayout_.get(), emptyLayout_.get()}, "selection_mask_pipeline_layout"});
  GraphicsPipelineDesc desc;
  desc.shader.name = "selection_mask_rhi";
  desc.shader.stages = {{kMaskVertex, ShaderType::VERTEX, "main"}, {kWhiteFragment, ShaderType::FRAGMENT, "main"}};
  desc.vertexBuffers = PassSupport::instancerSlots({PassSupport::Stream::POSITION, PassSupport::Stream::INSTANCE_MATRIX});
  desc.cullMode = CullMode::NONE;
  desc.colorTargets = {ColorTargetState{TextureFormat::RGBA8_UNORM, std::nullopt, ColorWriteMask::ALL}};
  desc.sampleCount = 1;
  desc.layout = pipelineLayout_.get();
  desc.label = "selection_mask_pipeline";
  pipeline_ = device->createGraphicsPipeline(desc);
  PassSupport::requireLinked(*pipeline_, "the built-in selection mask stages");
  frameBindGroup_ = device->createBindGroup(
      {frameLayout_.get(), {PassSupport::bufferEntry(0, cameraUniforms, 128)}, "selection_mask_frame_bind_group"});
}

void SelectionMaskPass::ensureTarget(Framebuffer* mask) {
  Texture* color = mask ? mask->getColorTexture() : nullptr;
  if (!color) throw std::invalid_argument("SelectionMaskPass target requires a color texture");
  const uint64_t identity = PassSupport::textureIdentity(color);
  if (outputTarget && identity == targetTexture_ && color->getWidth() == targetWidth_ &&
      color->getHeight() == targetHeight_) {
    return;
  }
  TextureViewDesc view;
  view.format = TextureFormat::RGBA8_UNORM;
  view.label = "selection_mask_output_view";
  outputTarget.reset();
  outputView = device->createTextureView(color, view);
  RenderPassDesc pass;
  ColorAttachmentDesc attachment;
  attachment.view = outputView.get();
  attachment.loadOp = LoadOp::CLEAR;
  attachment.clearColor = {0.0f, 0.0f, 0.0f, 1.0f};
  pass.colorAttachments.push_back(attachment);
  pass.label = "selection_mask_pass";
  outputTarget = device->createRenderTarget(pass);
  targetTexture_ = identity;
  targetWidth_ = color->getWidth();
  targetHeight_ = color->getHeight();
}

SelectionMaskPass::PreparedDraw SelectionMaskPass::prepare(MeshInstancer* instancer, int instanceIndex,
                                                           Framebuffer* mask) {
  ensureTarget(mask);
  PreparedDraw draw;
  draw.instancer = instancer;
  draw.instanceIndex = instanceIndex;
  draw.pipeline = pipeline_.get();
  return draw;
}

void SelectionMaskPass::record(RenderPassEncoder& pass, const PreparedDraw& draw) const {
  if (!draw.pipeline || !draw.instancer) return;
  pass.setPipeline(draw.pipeline);
  pass.setBindGroup(0, frameBindGroup_.get());
  draw.instancer->recordInstanceMask(pass, draw.instanceIndex, false, false);
}

}  // namespace HX
