/*
 * Draws a cube map behind the scene. `initializeResources` builds the geometry, layouts and
 * pipeline once and must come before `setTexture`. That method loads the image and, through
 * `_replaceTexture` and `rebuildBinding`, writes the up-axis flag and makes the cube view and its
 * bind group. `record` then binds the frame, parameter and texture groups and draws the cube.
 */
#include "render/skybox_pass.h"

#include <stdexcept>

#include "render/pass_support.h"

namespace HX {

using namespace Backend;

SkyboxPass::SkyboxPass(std::string name) : name(std::move(name)) {}

SkyboxPass::~SkyboxPass() {
  // The bind group goes before the sampler and view it refers to, and the view before its texture.
  textureBindGroup_.reset();
  sampler_.reset();
  cubeView_.reset();
  cubeTexture_.reset();
  paramsBindGroup_.reset();
  paramsBuffer_.reset();
  indexBuffer_.reset();
  vertexBuffer_.reset();
  pipeline_.reset();
  pipelineLayout_.reset();
  reservedLayout_.reset();
  textureLayout_.reset();
  paramsLayout_.reset();
}

void SkyboxPass::setDevice(GraphicsDevice* newDevice) {
  if (device) throw std::logic_error(name + " is already initialized");
  device = newDevice;
}

void SkyboxPass::initializeResources(BindGroupLayout* frameLayout, ShaderLibrary& shaders) {
  PassSupport::requireDevice(device, name, "initializing resources");
  if (!frameLayout) throw std::invalid_argument("SkyboxPass requires a frame layout");
  shaders_ = &shaders;
  // Eight corners of three floats make 96 bytes; the 36 indices below make 144.
  vertexBuffer_ = device->createBuffer({sizeof(kVertices), BufferUsage::VERTEX, "skybox_vertices"}, kVertices);
  indexBuffer_ = device->createBuffer({sizeof(kIndices), BufferUsage::INDEX, "skybox_indices"}, kIndices);
  paramsBuffer_ = device->createBuffer({16, BufferUsage::UNIFORM | BufferUsage::COPY_DST, "skybox_params"}, nullptr);

  paramsLayout_ = device->createBindGroupLayout(
      {{PassSupport::layoutEntry(0, BindingType::UNIFORM_BUFFER, ShaderStageFlags::VERTEX)}, "skybox_pass_group_layout"});
  // Made once, because the buffer object stays the same and `rebuildBinding` rewrites only its
  // contents.
  paramsBindGroup_ = device->createBindGroup(
      {paramsLayout_.get(), {PassSupport::bufferEntry(0, paramsBuffer_.get(), 16)}, "skybox_params_bind_group"});

  BindGroupLayoutEntry cube = PassSupport::layoutEntry(0, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT);
  // Has to agree with the CUBE view made in `rebuildBinding`.
  cube.viewDimension = TextureViewDimension::CUBE;
  textureLayout_ = device->createBindGroupLayout(
      {{cube, PassSupport::layoutEntry(1, BindingType::SAMPLER, ShaderStageFlags::FRAGMENT)},
       "skybox_texture_group_layout"});

  // Fills group 2 so that the texture group lands at index 3, where `record` binds it.
  reservedLayout_ = device->createBindGroupLayout({{}, "skybox_reserved_group_layout"});
  pipelineLayout_ = device->createPipelineLayout(
      {{frameLayout, paramsLayout_.get(), reservedLayout_.get(), textureLayout_.get()}, "skybox_pipeline_layout"});

  GraphicsPipelineDesc desc;
  desc.shader.name = "skybox_rhi";
  desc.shader.stages = {{shaders.load(getAssetPath("shaders/rhi/skybox.vs")), ShaderType::VERTEX, "main"},
                        {shaders.load(getAssetPath("shaders/rhi/skybox.fs")), ShaderType::FRAGMENT, "main"}};
  // One tightly packed position per vertex: three floats of 4 bytes give the stride of 12.
  desc.vertexBuffers = {{12, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 0}}}};
  desc.topology = PrimitiveTopology::TRIANGLE_LIST;
  desc.frontFace = FrontFace::CCW;
  // The camera sits inside the cube and sees its inner faces, so nothing is culled.
  desc.cullMode = CullMode::NONE;
  DepthStencilState depth;
  // The depth format, the colour format and the four samples must match the scene target this is
  // drawn into.
  depth.format = TextureFormat::DEPTH24_STENCIL8;
  depth.depthWriteEnabled = false;
  depth.depthCompare = CompareFunction::LESS_EQUAL;
  desc.depthStencil = depth;
  desc.colorTargets = {ColorTargetState{TextureFormat::RGBA16_FLOAT, std::nullopt, ColorWriteMask::ALL}};
  desc.sampleCount = 4;
  desc.layout = pipelineLayout_.get();
  desc.label = "skybox_pipeline";
  pipeline_ = device->createGraphicsPipeline(desc);
  PassSupport::requireLinked(*pipeline_, "shaders/rhi/skybox.vs + shaders/rhi/skybox.fs");

  sampler_ = device->createSampler(
      PassSupport::samplerDesc(TextureWrap::CLAMP_TO_EDGE, TextureFilter::LINEAR, "skybox_sampler"));
}

// An image that cannot be read yields no texture: the previous sky and its
// bindings stay, and the caller hears of it.
void SkyboxPass::_replaceTexture(std::unique_ptr<Texture> texture, const std::string& what, UpAxis upAxis) {
  if (!texture) throw std::runtime_error("SkyboxPass could not load the sky image(s): " + what);
  cubeTexture_ = std::move(texture);
  rebuildBinding(upAxis);
}

void SkyboxPass::setTexture(const std::string& path, UpAxis upAxis) {
  // The parameter buffer serves as the sign of initialization and is checked before any image is
  // read.
  if (!paramsBuffer_) throw std::logic_error("SkyboxPass must be initialized before setting the texture");
  _replaceTexture(device->createCubemapTexture(path), path, upAxis);
}

void SkyboxPass::setTexture(std::vector<std::string> paths, UpAxis upAxis) {
  if (!paramsBuffer_) throw std::logic_error("SkyboxPass must be initialized before setting the texture");
  std::string what;
  // Joins the names for the error message, as in "a.png, b.png". This has to happen before `paths`
  // is moved from below.
  for (const std::string& p : paths) what += (what.empty() ? "" : ", ") + p;
  _replaceTexture(device->createCubemapTexture(std::move(paths)), what, upAxis);
}

// Can also be called alone to change the up axis of the current sky. Without a cube texture it
// only writes the flag and leaves no bind group, so `hasTexture` is false.
void SkyboxPass::rebuildBinding(UpAxis upAxis) {
  if (!paramsBuffer_) throw std::logic_error("SkyboxPass must be initialized before setting the texture");
  // Only UpAxis::Z gives 1; the other three floats fill up the 16-byte block.
  const float params[4] = {upAxis == UpAxis::Z ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
  paramsBuffer_->setData(params, sizeof(params), 0);
  textureBindGroup_.reset();
  cubeView_.reset();
  if (!cubeTexture_) return;
  TextureViewDesc view;
  view.aspect = TextureAspect::ALL;
  view.dimension = TextureViewDimension::CUBE;
  view.baseArrayLayer = 0;
  // The six layers are the six cube faces.
  view.arrayLayerCount = 6;
  view.label = "skybox_cube_view";
  cubeView_ = device->createTextureView(cubeTexture_.get(), view);
  textureBindGroup_ = device->createBindGroup(
      {textureLayout_.get(),
       {PassSupport::viewEntry(0, cubeView_.get()), PassSupport::samplerEntry(1, sampler_.get())},
       "skybox_texture_bind_group"});
}

void SkyboxPass::record(RenderPassEncoder& encoder, BindGroup* frameGroup) const {
  // Drawing without a pipeline or sky is a silent no-op, so callers need not test first.
  if (!pipeline_ || !textureBindGroup_) return;
  encoder.setPipeline(pipeline_.get());
  // `frameGroup` must fit the frame layout given to `initializeResources`.
  encoder.setBindGroup(0, frameGroup);
  encoder.setBindGroup(1, paramsBindGroup_.get());
  encoder.setBindGroup(3, textureBindGroup_.get());
  encoder.setVertexBuffer(0, vertexBuffer_.get(), 0);
  // UINT32 matches the element type of `kIndices`.
  encoder.setIndexBuffer(indexBuffer_.get(), IndexFormat::UINT32, 0);
  // 36 indices are 12 triangles, two for each face.
  encoder.drawIndexed(36, 1, 0, 0, 0);
}

}  // namespace HX
