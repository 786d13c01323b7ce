/*
 * Draws a mesh instance as a white silhouette, with the lasting GPU state built once and only
 * small objects made per draw. initializeResources creates the layouts, the pipeline variants and
 * the camera bind group. prepare then reads the instancer's skinning, alpha and culling state,
 * picks the matching pipeline and creates the bind groups that variant needs; record replays the
 * result into a pass the caller has opened. Group numbers are the same for every variant: 0
 * camera, 1 empty, 2 bones, 3 alpha cut-out. prepare also calls ensureTarget, so the output target
 * matches the mask before the pass is opened on it.
 */
#include "render/selection_mask_pass.h"

#include <stdexcept>

#include "foundation/base_utils.h"
#include "render/mesh_instancer.h"
#include "render/overlay_descriptors.h"
#include "render/shader_library.h"

namespace HX {

using namespace Backend;

namespace {

// Fragment stage of the variants without a cut-out. It reads no inputs or resources, so those
// variants can leave group 3 empty.
const char* const kWhiteFragment = R"(#version 410 core
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0); }
)";

// Byte range of the camera buffer bound in group 0; the buffer given to initializeResources must
// be at least this large.
constexpr uint64_t kCameraBlockBytes = 128;
// 128 × 64 = 8192 bytes. prepare binds this full range whatever the mesh's bone count, so the
// instancer's bone buffer has to cover it.
constexpr uint64_t kBoneBlockBytes = 128 * 64;  // 128 column-major mat4
constexpr uint64_t kAlphaParamsBytes = 16;

// The eight vertex slots of the mesh instancer; the variant fills positions
// and instance matrices always, texture coordinates and bone streams only
// when it reads them.
std::vector<VertexBufferLayout> maskVertexSlots(bool skinned, bool alphaMasked) {
  // Slots are positional, so unused ones stay in the list as default entries; leaving them out
  // would shift the later slots to wrong numbers.
  std::vector<VertexBufferLayout> slots(8);
  slots[0] = {12, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 0}}};
  // One matrix per instance, stride 64. A vertex attribute holds at most four components, so the
  // matrix is split into columns at offsets 0, 16, 32 and 48, read at shader locations 3 to 6.
  slots[1] = {64,
              VertexStepMode::INSTANCE,
              {{VertexFormat::FLOAT32_X4, 0, 3},
               {VertexFormat::FLOAT32_X4, 16, 4},
               {VertexFormat::FLOAT32_X4, 32, 5},
               {VertexFormat::FLOAT32_X4, 48, 6}}};
  if (alphaMasked) slots[3] = {8, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X2, 0, 2}}};
  if (skinned) {
    // Slot 6 is an integer stream and slot 7 a float one; each has four 4-byte components, hence
    // the stride of 16.
    slots[6] = {16, VertexStepMode::VERTEX, {{VertexFormat::SINT32_X4, 0, 8}}};
    slots[7] = {16, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X4, 0, 9}}};
  }
  return slots;
}

}  // namespace

SelectionMaskPass::SelectionMaskPass() = default;
SelectionMaskPass::~SelectionMaskPass() = default;

// A null device is stored without an error and leaves the pass unset, so initializeResources still
// throws and a later setDevice call is accepted.
void SelectionMaskPass::setDevice(GraphicsDevice* device) {
  if (device_) throw std::logic_error(name_ + " is already initialized");
  device_ = device;
}

// Both checks come before any GPU object is created. The frame bind group made at the end refers
// to cameraUniforms, so that buffer must stay alive for as long as draws are recorded.
void SelectionMaskPass::initializeResources(Buffer* cameraUniforms, ShaderLibrary& shaders) {
  if (!device_) throw std::logic_error(name_ + " must be initialized before initializing resources");
  if (!cameraUniforms) throw std::invalid_argument("SelectionMaskPass requires camera data");
  shaders_ = &shaders;

  frameLayout_ = device_->createBindGroupLayout(
      {{{0, BindingType::UNIFORM_BUFFER, ShaderStageFlags::VERTEX}}, "selection_mask_frame_layout"});
  // A pipeline layout lists its groups by position. These placeholders fill the groups a variant
  // doesn't use, so alpha data stays at group 3 even when no skin group comes before it.
  for (int g = 1; g <= 3; ++g) {
    emptyLayouts_[g - 1] = device_->createBindGroupLayout({{}, "selection_mask_empty_group_" + std::to_string(g)});
  }
  alphaLayout_ = device_->createBindGroupLayout({{{0, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT},
                                                  {1, BindingType::SAMPLER, ShaderStageFlags::FRAGMENT},
                                                  {2, BindingType::UNIFORM_BUFFER, ShaderStageFlags::FRAGMENT}},
                                                 "selection_mask_alpha_group_layout"});
  skinLayout_ = device_->createBindGroupLayout(
      {{{0, BindingType::UNIFORM_BUFFER, ShaderStageFlags::VERTEX}}, "selection_mask_skin_group_layout"});
  for (const bool skinned : {false, true}) {
    for (const bool alphaMasked : {false, true}) {
      // Culling doesn't affect bindings, so four layouts serve eight pipelines. A skinned cut-out
      // variant lands at 2 + 1 = 3 with camera, empty, skin and alpha groups; a static one without
      // cut-out lands at 0 with three empty groups.
      pipelineLayouts_[(skinned ? 2 : 0) + (alphaMasked ? 1 : 0)] = device_->createPipelineLayout(
          {{frameLayout_.get(), emptyLayouts_[0].get(), skinned ? skinLayout_.get() : emptyLayouts_[1].get(),
            alphaMasked ? alphaLayout_.get() : emptyLayouts_[2].get()},
           "selection_mask_pipeline_layout"});
    }
  }

  const std::string staticVertex = shaders.load(getAssetPath("shaders/selection_mask.vs"));
  const std::string skinnedVertex = shaders.load(getAssetPath("shaders/skinned_selection_mask.vs"));
  const std::string alphaFragment = shaders.load(getAssetPath("shaders/selection_mask.fs"));
  for (const bool skinned : {false, true}) {
    for (const bool alphaMasked : {false, true}) {
      for (const bool doubleSided : {false, true}) {
        GraphicsPipelineDesc desc;
        desc.shader.name = "selection_mask_rhi";
        desc.shader.stages = {{skinned ? skinnedVertex : staticVertex, ShaderType::VERTEX, "main"},
                              {alphaMasked ? alphaFragment : kWhiteFragment, ShaderType::FRAGMENT, "main"}};
        desc.vertexBuffers = maskVertexSlots(skinned, alphaMasked);
        desc.topology = PrimitiveTopology::TRIANGLE_LIST;
        desc.frontFace = FrontFace::CCW;
        // With counter-clockwise fronts, a single-sided mesh leaves no mask where only its back
        // faces point at the camera.
        desc.cullMode = doubleSided ? CullMode::NONE : CullMode::BACK;
        // Without a blend state the fragment's colour replaces the cleared value. The format has
        // to agree with the view made in ensureTarget.
        desc.colorTargets = {ColorTargetState{TextureFormat::RGBA8_UNORM, std::nullopt, ColorWriteMask::ALL}};
        desc.sampleCount = 1;
        desc.layout = pipelineLayouts_[(skinned ? 2 : 0) + (alphaMasked ? 1 : 0)].get();
        desc.label = "selection_mask_pipeline";
        // For example, skinned, not alpha-masked and double-sided is stored at 4 + 0 + 1 = 5;
        // prepare looks it up through the same function.
        pipelines_[index(skinned, alphaMasked, doubleSided)] = device_->createGraphicsPipeline(desc);
      }
    }
  }

  // Repeat wrapping lets texture coordinates outside 0..1 tile in the cut-out lookup.
  alphaSampler_ = device_->createSampler(linearSamplerDesc(TextureWrap::REPEAT, "selection_mask_alpha_sampler"));
  BindGroupEntry camera;
  camera.binding = 0;
  camera.buffer = cameraUniforms;
  camera.size = kCameraBlockBytes;
  frameBindGroup_ = device_->createBindGroup({frameLayout_.get(), {camera}, "selection_mask_frame_bind_group"});
}

void SelectionMaskPass::ensureTarget(Framebuffer* mask) {
  Texture* color = mask ? mask->getColorTexture() : nullptr;
  if (!color) throw std::invalid_argument("SelectionMaskPass target requires a color texture");
  // A null outputTarget forces a build on the first call and after a rebuild that threw part-way.
  // Size is compared too, so a texture that keeps its handle but goes from 800×600 to 1024×768
  // gets a new view and target.
  if (outputTarget && color->getNativeHandle() == targetHandle_ && color->getWidth() == targetWidth_ &&
      color->getHeight() == targetHeight_) {
    return;
  }
  if (!device_) throw std::logic_error(name_ + " must be initialized before preparing a draw");
  // The target was created from the old view, so it is released first, before the assignment below
  // destroys that view.
  outputTarget.reset();
  outputView =
      device_->createTextureView(color, wholeTextureViewDesc(TextureFormat::RGBA8_UNORM, "selection_mask_output_view"));
  outputTarget = device_->createRenderTarget(clearedColorPass(outputView.get(), "selection_mask_pass"));
  targetHandle_ = color->getNativeHandle();
  targetWidth_ = color->getWidth();
  targetHeight_ = color->getHeight();
}

// Fixes the variant at the time of the call: a later change of the instancer's alpha mode, culling
// or skinning doesn't alter the chosen pipeline. The result points at the instancer and at a
// pipeline of this pass, so both must outlive it.
SelectionMaskPass::PreparedDraw SelectionMaskPass::prepare(MeshInstancer* instancer, int instanceIndex,
                                                           Framebuffer* mask) {
  ensureTarget(mask);
  if (!instancer) throw std::invalid_argument("SelectionMaskPass requires an instancer");
  // No pipeline exists until initializeResources has run, so the first one serves as the marker
  // for that.
  if (!pipelines_[0]) throw std::logic_error(name_ + " must be initialized before preparing a draw");
  PreparedDraw draw;
  draw.instancer = instancer;
  draw.instanceIndex = instanceIndex;
  draw.skinned = instancer->skinned;
  // A MASK material without a mask texture falls back to the plain white variant and gives the
  // mesh's full silhouette.
  Texture* alphaTexture = instancer->alphaMode == AlphaMode::MASK ? instancer->alphaMaskTexture() : nullptr;
  draw.alphaMasked = alphaTexture != nullptr;
  draw.pipeline = pipelines_[index(draw.skinned, draw.alphaMasked, instancer->doubleSided)].get();

  if (draw.alphaMasked) {
    if (!instancer->alphaParamsBuffer) throw std::runtime_error("RHI alpha-mask draw is missing its parameter buffer");
    draw.alphaView = device_->createTextureView(
        alphaTexture, wholeTextureViewDesc(alphaTexture->getFormat(), "selection_mask_alpha_view"));
    BindGroupDesc desc;
    desc.layout = alphaLayout_.get();
    desc.label = "selection_mask_alpha_bind_group";
    desc.entries.resize(3);
    // Entry order follows alphaLayout_: texture, sampler, parameters.
    for (uint32_t i = 0; i < 3; ++i) desc.entries[i].binding = i;
    desc.entries[0].textureView = draw.alphaView.get();
    desc.entries[1].sampler = alphaSampler_.get();
    desc.entries[2].buffer = instancer->alphaParamsBuffer.get();
    desc.entries[2].size = kAlphaParamsBytes;
    draw.alphaBindGroup = device_->createBindGroup(desc);
  }
  if (draw.skinned) {
    // The skinned pipeline's layout expects a buffer in group 2, so a missing one stops the draw
    // here, before recording starts.
    if (!instancer->skinningMatrixBuffer) {
      throw std::runtime_error("RHI skinned selection mask is missing its bone buffer");
    }
    BindGroupEntry bones;
    bones.binding = 0;
    bones.buffer = instancer->skinningMatrixBuffer.get();
    bones.size = kBoneBlockBytes;
    draw.skinBindGroup = device_->createBindGroup({skinLayout_.get(), {bones}, "selection_mask_skin_bind_group"});
  }
  return draw;
}

// A default-constructed PreparedDraw records nothing. Groups 2 and 3 are set only when prepare
// created them; otherwise the pipeline's layout has an empty group at that number.
void SelectionMaskPass::record(RenderPassEncoder& pass, const PreparedDraw& draw) const {
  if (!draw.instancer || !draw.pipeline) return;
  pass.setPipeline(draw.pipeline);
  pass.setBindGroup(0, frameBindGroup_.get());
  if (draw.skinBindGroup) pass.setBindGroup(2, draw.skinBindGroup.get());
  if (draw.alphaBindGroup) pass.setBindGroup(3, draw.alphaBindGroup.get());
  draw.instancer->recordInstanceMask(pass, draw.instanceIndex, draw.alphaMasked, draw.skinned);
}

}  // namespace HX
