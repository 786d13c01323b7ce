/*
 * Renders shadow casters into depth targets and offers the resulting maps to other passes as a
 * bind group. After `setDevice`, the three initialize methods build the caster pipelines, the
 * depth targets and the fixed part of the sampling group. For drawing, `prepare` picks a pipeline
 * and makes bind groups for each instancer, and `record` replays that list into an encoder.
 * `rebuildSampling` needs `initializeSampling` first, and `prepare` needs `initializeResources`.
 */
#include "render/shadow_pass.h"

#include <stdexcept>

#include "foundation/base_utils.h"
#include "render/pass_support.h"

namespace HX {

using namespace Backend;
using PassSupport::Stream;

using PassSupport::bufferEntry;
using PassSupport::layoutEntry;
using PassSupport::samplerDesc;
using PassSupport::samplerEntry;
using PassSupport::viewEntry;

ShadowPass::ShadowPass(std::string name) : name(std::move(name)) {}

// Reverse of the order the pass builds things in.
ShadowPass::~ShadowPass() {
  // The targets were described with raw pointers to these views, so they go before the views do.
  for (auto& t : cascadeTargets) t.reset();
  for (auto& v : cascadeViews_) v.reset();
  mapTarget.reset();
  mapView_.reset();
  samplingBindGroup.reset();
  for (auto& v : samplingViews_) v.reset();
  samplingParams_.reset();
  samplingSampler_.reset();
  samplingLayout_.reset();
  alphaSampler_.reset();
  frameBindGroup_.reset();
  for (auto& l : pipelineLayouts_) l.reset();
  skinLayout_.reset();
  alphaLayout_.reset();
  for (auto& l : groupLayouts_) l.reset();
  for (auto& p : pipelines_) p.reset();
}

void ShadowPass::setDevice(GraphicsDevice* newDevice) {
  // The device can be set once; a second call throws even when it passes the same pointer.
  if (device) throw std::logic_error(name + " is already initialized");
  device = newDevice;
}

void ShadowPass::initializeResources(Buffer* frameData, ShaderLibrary& shaders) {
  PassSupport::requireDevice(device, name, "initializing resources");
  if (!frameData) throw std::invalid_argument("ShadowPass requires shadow frame data");
  // A second call would replace the layouts the existing pipelines were
  // built with; refuse it before anything is touched.
  if (pipelines_[0]) throw std::logic_error("ShadowPass received a duplicate pipeline key");
  shaders_ = &shaders;
  constexpr auto VERTEX = ShaderStageFlags::VERTEX;
  constexpr auto FRAGMENT = ShaderStageFlags::FRAGMENT;

  groupLayouts_[0] = device->createBindGroupLayout(
      {{layoutEntry(0, BindingType::UNIFORM_BUFFER, VERTEX)}, "shadow_frame_layout"});
  // Group layouts are matched by position, so these empty ones hold the places of unused groups.
  // Group 1 is empty in all shadow pipelines; 2 and 3 give way to the skin and alpha layouts where
  // a variant needs them.
  for (int i = 1; i < 4; ++i) {
    groupLayouts_[i] = device->createBindGroupLayout({{}, "shadow_empty_group_" + std::to_string(i)});
  }
  alphaLayout_ = device->createBindGroupLayout({{layoutEntry(0, BindingType::SAMPLED_TEXTURE, FRAGMENT),
                                                 layoutEntry(1, BindingType::SAMPLER, FRAGMENT),
                                                 layoutEntry(2, BindingType::UNIFORM_BUFFER, FRAGMENT)},
                                                "shadow_alpha_group_layout"});
  skinLayout_ = device->createBindGroupLayout(
      {{layoutEntry(0, BindingType::UNIFORM_BUFFER, VERTEX)}, "shadow_skin_group_layout"});
  for (bool skinned : {false, true}) {
    for (bool alphaMasked : {false, true}) {
      // Bit 1 is skinning and bit 0 is alpha masking: skinned without a mask gives index 2, with
      // the groups frame, empty, skin, empty. Culling does not affect bindings, so the
      // single-sided and double-sided variants share a layout.
      pipelineLayouts_[(skinned ? 2 : 0) + (alphaMasked ? 1 : 0)] = device->createPipelineLayout(
          {{groupLayouts_[0].get(), groupLayouts_[1].get(), skinned ? skinLayout_.get() : groupLayouts_[2].get(),
            alphaMasked ? alphaLayout_.get() : groupLayouts_[3].get()},
           "shadow_pipeline_layout"});
    }
  }

  const std::string vertex = shaders.load(getAssetPath("shaders/shadow.vs"));
  const std::string skinnedVertex = shaders.load(getAssetPath("shaders/skinned_shadow.vs"));
  const std::string alphaFragment = shaders.load(getAssetPath("shaders/shadow.fs"));
  for (bool skinned : {false, true}) {
    for (bool alphaMasked : {false, true}) {
      for (bool doubleSided : {false, true}) {
        // Lists the vertex streams this variant reads: two for a plain caster, five for one that
        // is both skinned and alpha-masked.
        std::vector<Stream> streams{Stream::POSITION, Stream::INSTANCE_MATRIX};
        if (alphaMasked) streams.push_back(Stream::TEXCOORD);
        if (skinned) streams.insert(streams.end(), {Stream::BONE_INDICES, Stream::BONE_WEIGHTS});
        GraphicsPipelineDesc desc;
        desc.shader.name = "shadow_rhi";
        desc.shader.stages = {{skinned ? skinnedVertex : vertex, ShaderType::VERTEX, "main"},
                              {alphaMasked ? alphaFragment : kDepthOnlyFragment, ShaderType::FRAGMENT, "main"}};
        // Starts from the slots built for no streams, then copies in the used ones from a full
        // set. A slot's index is the numeric value of its Stream, so a stream keeps the same slot
        // number in all eight variants.
        desc.vertexBuffers = PassSupport::instancerSlots({});
        const auto filled = PassSupport::instancerSlots(
            {Stream::POSITION, Stream::INSTANCE_MATRIX, Stream::TEXCOORD, Stream::BONE_INDICES, Stream::BONE_WEIGHTS});
        for (Stream s : streams) desc.vertexBuffers[static_cast<size_t>(s)] = filled[static_cast<size_t>(s)];
        desc.topology = PrimitiveTopology::TRIANGLE_LIST;
        desc.frontFace = FrontFace::CCW;
        desc.cullMode = doubleSided ? CullMode::NONE : CullMode::BACK;
        DepthStencilState depth;
        // This format and the view format in `rebuildSampling` are fixed, while `_wrapTarget`
        // takes its format from the framebuffer's texture. The framebuffers therefore have to
        // carry DEPTH32_FLOAT depth.
        depth.format = TextureFormat::DEPTH32_FLOAT;
        depth.depthWriteEnabled = true;
        // The surface nearest the light wins; at equal depth the earlier draw stays.
        depth.depthCompare = CompareFunction::LESS;
        // Pushes stored depth away from the light so that a lit surface does not shadow itself.
        // The slope term adds more where the surface is steep as seen from the light.
        depth.depthBias = 1;
        depth.depthBiasSlopeScale = 1.0f;
        depth.depthBiasClamp = 0.0f;
        desc.depthStencil = depth;
        desc.sampleCount = 1;
        desc.layout = pipelineLayouts_[(skinned ? 2 : 0) + (alphaMasked ? 1 : 0)].get();
        desc.label = "shadow_rhi_pipeline";
        createPipeline(skinned, alphaMasked, doubleSided, desc);
        // Checked right after creation, with the source names passed along so that a link failure
        // can be traced to its variant.
        PassSupport::requireLinked(*pipelines_[index(skinned, alphaMasked, doubleSided)],
                                   std::string(skinned ? "shaders/skinned_shadow.vs" : "shaders/shadow.vs") + " + " +
                                       (alphaMasked ? "shaders/shadow.fs" : "the built-in depth-only stage"));
      }
    }
  }
  // REPEAT lets mask coordinates outside 0..1 tile.
  alphaSampler_ = device->createSampler(samplerDesc(TextureWrap::REPEAT, TextureFilter::LINEAR, "shadow_alpha_sampler"));
  // Made once and bound for every draw. New contents in `frameData` reach the shaders through it,
  // but a different buffer object would not, so the buffer must outlive the pass.
  frameBindGroup_ = device->createBindGroup(
      {groupLayouts_[0].get(), {bufferEntry(0, frameData, kFrameBlockSize)}, "shadow_frame_bind_group"});
}

void ShadowPass::createPipeline(bool skinned, bool alphaMasked, bool doubleSided, const GraphicsPipelineDesc& desc) {
  PassSupport::requireDevice(device, name, "creating pipelines");
  // `index` packs the flags as 4, 2 and 1: skinned and double-sided without a mask gives 4 + 1 =
  // 5.
  auto& slot = pipelines_[index(skinned, alphaMasked, doubleSided)];
  // Filled slots are never overwritten, because a PreparedDraw holds a raw pointer to its
  // pipeline.
  if (slot) throw std::logic_error("ShadowPass received a duplicate pipeline key");
  slot = device->createGraphicsPipeline(desc);
}

// Throws rather than returning null, so `prepare` can store the result unchecked. Before
// `initializeResources` the slots are empty, unless `createPipeline` was called directly.
GraphicsPipeline* ShadowPass::pipelineFor(bool skinned, bool alphaMasked, bool doubleSided) const {
  GraphicsPipeline* p = pipelines_[index(skinned, alphaMasked, doubleSided)].get();
  if (!p) throw std::logic_error("ShadowPass has no pipeline for the requested key");
  return p;
}

void ShadowPass::_wrapTarget(Framebuffer* framebuffer, const std::string& label, std::unique_ptr<TextureView>& view,
                             std::unique_ptr<RenderTarget>& target) {
  // A null framebuffer and one without a depth texture end in the same error.
  Texture* depth = framebuffer ? framebuffer->getDepthTexture() : nullptr;
  if (!depth) throw std::invalid_argument("ShadowPass depth target requires a depth texture");
  TextureViewDesc viewDesc;
  viewDesc.format = depth->getFormat();
  viewDesc.aspect = TextureAspect::DEPTH_ONLY;
  viewDesc.label = label + "_view";
  auto newView = device->createTextureView(depth, viewDesc);
  RenderPassDesc pass;
  DepthStencilAttachmentDesc attachment;
  attachment.view = newView.get();
  attachment.depthLoadOp = LoadOp::CLEAR;
  // 1.0 is the far end of the depth range, so with the LESS test any nearer caster replaces it.
  attachment.depthClearValue = 1.0f;
  pass.depthStencilAttachment = attachment;
  pass.label = label;
  // Both new objects exist before either output is touched, so a throw up to here leaves the old
  // pair in use.
  auto newTarget = device->createRenderTarget(pass);
  // The target is replaced first: the old target is destroyed while the view it refers to is still
  // alive.
  target = std::move(newTarget);
  view = std::move(newView);
}

void ShadowPass::initializeDepthTargets(Framebuffer* map, const std::array<Framebuffer*, 4>& cascades) {
  PassSupport::requireDevice(device, name, "initializing shadow depth targets");
  // Wrapped in order, map first. A throw on a later framebuffer leaves the earlier targets in
  // place.
  _wrapTarget(map, "shadow_depth_pass", mapView_, mapTarget);
  for (size_t i = 0; i < 4; ++i) {
    _wrapTarget(cascades[i], "shadow_cascade_pass_" + std::to_string(i), cascadeViews_[i], cascadeTargets[i]);
  }
}

// Builds what does not depend on the cascade textures: layout, sampler and parameter buffer.
// `samplingBindGroup` stays null until `rebuildSampling` supplies the textures.
void ShadowPass::initializeSampling() {
  PassSupport::requireDevice(device, name, "initializing shadow sampling");
  BindGroupLayoutDesc layout;
  layout.label = "shadow_sampling_group_layout";
  // Bindings 0 to 3 are the cascades in order. Their depth sample type has to agree with the
  // depth-only views made in `rebuildSampling`.
  for (uint32_t i = 0; i < 4; ++i) {
    BindGroupLayoutEntry e = layoutEntry(i, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT);
    e.textureFormat = TextureFormat::DEPTH32_FLOAT;
    e.textureSampleType = TextureSampleType::DEPTH;
    layout.entries.push_back(e);
  }
  layout.entries.push_back(layoutEntry(4, BindingType::SAMPLER, ShaderStageFlags::FRAGMENT));
  layout.entries.push_back(layoutEntry(5, BindingType::UNIFORM_BUFFER, ShaderStageFlags::FRAGMENT));
  samplingLayout_ = device->createBindGroupLayout(layout);
  // Nearest filtering returns stored depths unblended, and clamping makes lookups beyond the map
  // read its edge.
  samplingSampler_ = device->createSampler(
      samplerDesc(TextureWrap::CLAMP_TO_EDGE, TextureFilter::NEAREST, "shadow_sampling_sampler"));
  // Sixteen bytes hold the four floats of `rebuildSampling`, which also supplies their first
  // values. COPY_DST permits those later writes.
  samplingParams_ =
      device->createBuffer({16, BufferUsage::UNIFORM | BufferUsage::COPY_DST, "shadow_sampling_params"}, nullptr);
}

void ShadowPass::rebuildSampling(const std::array<Texture*, 4>& textures, bool cascadeTint) {
  // All four textures are checked before anything changes, so a null one leaves the current group
  // usable.
  for (Texture* t : textures) {
    if (!t) throw std::invalid_argument("ShadowPass sampling requires every cascade texture");
  }
  std::array<uint64_t, 4> identities{};
  for (size_t i = 0; i < 4; ++i) identities[i] = PassSupport::textureIdentity(textures[i]);
  const float params[4] = {cascadeTint ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
  // Written before the early return, so switching the tint takes effect even when the textures are
  // the same.
  samplingParams_->setData(params, sizeof(params), 0);
  if (samplingBindGroup && identities == sampledTextures_) return;
  // The group refers to the old views, so it is dropped before the loop replaces them.
  samplingBindGroup.reset();
  BindGroupDesc group;
  group.layout = samplingLayout_.get();
  group.label = "shadow_sampling_bind_group";
  for (size_t i = 0; i < 4; ++i) {
    TextureViewDesc view;
    view.format = TextureFormat::DEPTH32_FLOAT;
    view.aspect = TextureAspect::DEPTH_ONLY;
    view.label = "shadow_sampling_view_" + std::to_string(i);
    samplingViews_[i] = device->createTextureView(textures[i], view);
    group.entries.push_back(viewEntry(static_cast<uint32_t>(i), samplingViews_[i].get()));
  }
  group.entries.push_back(samplerEntry(4, samplingSampler_.get()));
  group.entries.push_back(bufferEntry(5, samplingParams_.get(), 16));
  samplingBindGroup = device->createBindGroup(group);
  // Remembered only once the group exists. If a creation call above throws, the group is null and
  // the next call rebuilds it.
  sampledTextures_ = identities;
}

// The result owns the views and bind groups made here, while its draws hold raw pointers to them,
// so it must stay alive until `record` is done with it. The instancer pointers must not be null.
ShadowPass::PreparedDraws ShadowPass::prepare(const std::vector<MeshInstancer*>& instancers) {
  PreparedDraws out;
  out.draws.reserve(instancers.size());
  out.views.reserve(instancers.size());
  // An instancer needs at most two groups, alpha and skin, so ten instancers reserve twenty.
  out.bindGroups.reserve(instancers.size() * 2);
  for (MeshInstancer* instancer : instancers) {
    PreparedDraw draw;
    draw.instancer = instancer;
    draw.skinned = instancer->skinned;
    // An instancer in MASK mode without a mask texture falls back to the opaque variant and casts
    // a solid shadow.
    Texture* alpha = instancer->alphaMode == AlphaMode::MASK ? instancer->alphaMaskTexture() : nullptr;
    draw.alphaMasked = alpha != nullptr;
    draw.pipeline = pipelineFor(draw.skinned, draw.alphaMasked, instancer->doubleSided);
    if (draw.alphaMasked) {
      TextureViewDesc view;
      view.label = "shadow_alpha_view";
      TextureView* v = out.views.emplace_back(device->createTextureView(alpha, view)).get();
      draw.alphaBindGroup =
          out.bindGroups
              .emplace_back(device->createBindGroup(
                  {alphaLayout_.get(),
                   {viewEntry(0, v), samplerEntry(1, alphaSampler_.get()),
                    bufferEntry(2, instancer->alphaParamsBuffer.get(), 16)},
                   "shadow_alpha_bind_group"}))
              .get();
    }
    // Binds a fixed range of `kBoneBufferSize` bytes, so the instancer's matrix buffer must be at
    // least 8192 bytes long.
    if (draw.skinned) {
      draw.skinBindGroup = out.bindGroups
                               .emplace_back(device->createBindGroup(
                                   {skinLayout_.get(),
                                    {bufferEntry(0, instancer->skinningMatrixBuffer.get(), kBoneBufferSize)},
                                    "shadow_skin_bind_group"}))
                               .get();
    }
    out.draws.push_back(draw);
  }
  return out;
}

// Replays the draws in the order `prepare` received the instancers.
void ShadowPass::record(RenderPassEncoder& encoder, const PreparedDraws& draws) const {
  for (const PreparedDraw& draw : draws.draws) {
    encoder.setPipeline(draw.pipeline);
    encoder.setBindGroup(0, frameBindGroup_.get());
    // `prepare` sets these groups exactly when it picks a variant with the matching layout.
    // Elsewhere groups 2 and 3 have empty layouts, like group 1, and need no binding.
    if (draw.skinBindGroup) encoder.setBindGroup(2, draw.skinBindGroup);
    if (draw.alphaBindGroup) encoder.setBindGroup(3, draw.alphaBindGroup);
    // Passes the same flags that chose the pipeline, so the draw matches the streams of that
    // variant.
    draw.instancer->recordDraw(encoder, draw.alphaMasked, draw.skinned);
  }
}

}  // namespace HX
