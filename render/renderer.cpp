/*
 * Passes scene, light and renderable calls through to a bound rasteriser, and drives an offscreen
 * frame through cached GPU targets. An offscreen frame runs in a fixed order: build or reuse the
 * targets, optionally clear, let the rasteriser draw into multisampled attachments, resolve, then
 * convert through a fullscreen draw if the output is not RGBA16F. The steps share one cache, in
 * which the clear target and the conversion use views made by the scene-target step, so that step
 * has to run first. Pipelines built for render hooks take their formats and sample count from the
 * same constants as these targets.
 */
#include "render/renderer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "render/overlay_descriptors.h"
#include "render/pass_support.h"
#include "scene/prim.h"
#include "scene/scene_backend.h"

namespace HX {

namespace {

using Backend::TextureFormat;

// Shared by two exception types: the light accessors throw it as std::logic_error, the CUDA map
// and unmap as std::runtime_error.
constexpr const char* kNotInitialized = "renderer is not initialized";
// Sample count and the two formats below feed both the offscreen attachments and
// createSceneHookPipeline. A pipeline has to match the pass it draws in, so changing one use alone
// would break hooks.
constexpr uint32_t kSceneSampleCount = 4;
constexpr TextureFormat kSceneColorFormat = TextureFormat::RGBA16_FLOAT;
constexpr TextureFormat kSceneDepthFormat = TextureFormat::DEPTH24_STENCIL8;

// Writing the sampled colour into the output's format is the conversion
// (sRGB outputs are encoded by the device on write).
constexpr const char* kCopyFragmentShader = R"(#version 410 core
in vec2 TexCoord;
out vec4 FragColor;
uniform sampler2D hx_g3_b0;
void main() { FragColor = texture(hx_g3_b0, TexCoord); }
)";

// Takes the list by value so callers can move into it, and drops the tail: six entries with a
// limit of four keep entries 0 to 3, while a shorter list comes back as it was. resize needs T to
// be default-constructible even when it only shrinks.
template <class T>
std::vector<T> firstEntries(std::vector<T> list, size_t limit) {
  if (list.size() > limit) list.resize(limit);
  return list;
}

// Depth and stencil share one load operation, so a pass either clears both or keeps both. The
// clear values 1.0 (the far plane) and 0 matter only with LoadOp::CLEAR. Storing both lets a later
// pass on the same view load what this one left.
Backend::DepthStencilAttachmentDesc depthAttachment(Backend::TextureView* view, Backend::LoadOp load) {
  Backend::DepthStencilAttachmentDesc depth;
  depth.view = view;
  depth.depthLoadOp = load;
  depth.depthStoreOp = Backend::StoreOp::STORE;
  depth.depthClearValue = 1.0f;
  depth.stencilLoadOp = load;
  depth.stencilStoreOp = Backend::StoreOp::STORE;
  depth.stencilClearValue = 0;
  return depth;
}

// Builds a pass with a single colour attachment and no depth; callers add depth themselves. A null
// resolve means the pass writes only its own view, and clearColor has an effect only when load is
// CLEAR.
Backend::RenderPassDesc colorPass(Backend::TextureView* view, Backend::TextureView* resolve, Backend::LoadOp load,
                                  const std::array<float, 4>& clearColor, const char* label) {
  Backend::RenderPassDesc pass;
  Backend::ColorAttachmentDesc color;
  color.view = view;
  color.resolveTarget = resolve;
  color.loadOp = load;
  color.storeOp = Backend::StoreOp::STORE;
  color.clearColor = clearColor;
  pass.colorAttachments.push_back(color);
  pass.label = label;
  return pass;
}

// No value means blending is off, which covers OPAQUE and any integer outside the enum.
std::optional<Backend::BlendState> blendOf(SceneHookBlendMode mode) {
  using F = Backend::PipelineBlendFactor;
  switch (mode) {
    case SceneHookBlendMode::ALPHA:
      // Source colour 1.0 with alpha 0.25 over 0.4 gives 0.25 * 1.0 + 0.75 * 0.4 = 0.55. The alpha
      // row uses ONE for the source, so drawing over an opaque target keeps alpha at 0.25 + 0.75 *
      // 1 = 1.
      return Backend::BlendState{{Backend::BlendOperation::ADD, F::SRC_ALPHA, F::ONE_MINUS_SRC_ALPHA},
                                 {Backend::BlendOperation::ADD, F::ONE, F::ONE_MINUS_SRC_ALPHA}};
    case SceneHookBlendMode::ADDITIVE:
      // The destination keeps its full weight: the same 1.0 at alpha 0.25 over 0.4 gives 0.25 +
      // 0.4 = 0.65, and overlapping draws add up in any order.
      return Backend::BlendState{{Backend::BlendOperation::ADD, F::SRC_ALPHA, F::ONE},
                                 {Backend::BlendOperation::ADD, F::ONE, F::ONE}};
    default:
      return std::nullopt;
  }
}

}  // namespace

Renderer::Renderer() = default;
// Members die in reverse order of declaration, so within OffscreenTargets the bind group and
// render targets go before the views they name, and the views before their textures. Reordering
// those fields changes that.
Renderer::~Renderer() = default;

// ---- Binding and settings ------------------------------------------------------

void Renderer::bind(Backend::GraphicsDevice* newDevice, Rasterizer* newRasterizer, PostProcessor* newPostProcessor,
                    SelectionOutlineProcessor* outline) {
  device = newDevice;
  // A null device is accepted and passes a null profile context on, so bind can also be used to
  // detach.
  profiler.bind(newDevice ? newDevice->profileContext() : nullptr, newDevice);
  rasterizer = newRasterizer;
  postProcessor = newPostProcessor;
  selectionOutlineProcessor = outline;
}

void Renderer::setViewportSize(int width, int height) {
  viewportWidth = width;
  viewportHeight = height;
  // The size is stored even without a rasteriser, but bind does not hand it on; a rasteriser bound
  // later gets it from the next call here or from the restore step of an offscreen render.
  if (!rasterizer) return;
  rasterizer->viewportWidth = std::max(width, 1);
  rasterizer->viewportHeight = std::max(height, 1);
}

// ---- Lights -----------------------------------------------------------------------

void Renderer::setLight(const Scene::DirectionalLight& light) {
  if (rasterizer) rasterizer->light = light;
}

// Returns a reference to the rasteriser's own light, so a later setLight or syncSceneLights
// changes what the caller sees. Copy it to keep a snapshot.
const Scene::DirectionalLight& Renderer::light() const {
  if (!rasterizer) throw std::logic_error(kNotInitialized);
  return rasterizer->light;
}

// The reference is to the rasteriser's live list. setPointLights replaces that list, so element
// references and iterators taken from it do not survive the call.
const std::vector<Scene::PointLight>& Renderer::pointLights() const {
  if (!rasterizer) throw std::logic_error(kNotInitialized);
  return rasterizer->pointLights;
}

const std::vector<Scene::SpotLight>& Renderer::spotLights() const {
  if (!rasterizer) throw std::logic_error(kNotInitialized);
  return rasterizer->spotLights;
}

void Renderer::setPointLights(std::vector<Scene::PointLight> lights) {
  if (rasterizer) rasterizer->pointLights = firstEntries(std::move(lights), Rasterizer::kMaxPointLights);
}

void Renderer::setSpotLights(std::vector<Scene::SpotLight> lights) {
  if (rasterizer) rasterizer->spotLights = firstEntries(std::move(lights), Rasterizer::kMaxSpotLights);
}

// Collects into local values first and installs them only at the end, so the early returns leave
// the rasteriser's lights as they were.
void Renderer::syncSceneLights(Scene::SceneBackend* backend) {
  Scene::Prim* root = backend ? backend->getRootPrim() : nullptr;
  Scene::Prim* lights = root ? root->getPrimAtPath("/lights") : nullptr;
  if (!lights) return;

  // All lights off unless a visible light prim says otherwise.
  Scene::DirectionalLight directional;
  directional.direction = Scene::kDefaultDirectionalLightDirection;
  directional.color = glm::vec3(1.0f);
  // Zero intensity together with zero ambient makes this light contribute nothing, while the
  // default direction stays usable.
  directional.intensity = 0.0f;
  directional.ambient = glm::vec3(0.0f);
  std::vector<Scene::PointLight> points;
  points.reserve(Rasterizer::kMaxPointLights);
  std::vector<Scene::SpotLight> spots;
  spots.reserve(Rasterizer::kMaxSpotLights);
  bool found = false;
  bool directionalTaken = false;

  // The callback returns nothing, so a hidden prim does not end the walk; each light is tested for
  // visibility on its own, its ancestors included.
  lights->traverse([&](Scene::Prim* prim) {
    if (!prim || prim->getType() != Scene::PrimType::LIGHT) return;
    // Set before the visibility test so that hidden lights count as found. Set after it, hiding
    // the last visible light would return early below and leave that light shining.
    found = true;
    if (!prim->isVisibleInHierarchy()) return;
    switch (prim->getLightType(Scene::LightType::POINT)) {
      case Scene::LightType::POINT:
        // Further lights are skipped once the list is full, so walk order decides which ones are
        // kept, not distance or brightness.
        if (points.size() < Rasterizer::kMaxPointLights) points.push_back(prim->getPointLight());
        break;
      case Scene::LightType::SPOT:
        if (spots.size() < Rasterizer::kMaxSpotLights) spots.push_back(prim->getSpotLight());
        break;
      case Scene::LightType::DIRECTIONAL:
        // The flag is reached only by visible prims, so a hidden directional light does not use up
        // the single place and the next visible one is taken.
        if (!directionalTaken) {
          directional = prim->getDirectionalLight();
          directionalTaken = true;
        }
        break;
      default:
        break;
    }
  });
  if (!found) return;
  // All three are installed together: a kind with no visible light gets the dark directional or an
  // empty list, which removes lights left from an earlier sync.
  setLight(directional);
  setPointLights(std::move(points));
  setSpotLights(std::move(spots));
}

// ---- Render hooks -------------------------------------------------------------------

uint64_t Renderer::addRenderHook(RenderHookPhase phase, std::function<void(RenderHookContext&)> fn) {
  return rasterizer ? rasterizer->addRenderHook(phase, std::move(fn)) : 0;
}

bool Renderer::removeRenderHook(uint64_t id) { return rasterizer && rasterizer->removeRenderHook(id); }

// ---- Renderable forwarding ------------------------------------------------------------

uint32_t Renderer::addRenderable(Material* material, Scene::Prim* prim, TransformSource source) {
  return rasterizer ? rasterizer->addRenderable(material, prim, source) : kInvalidHandle;
}

uint32_t Renderer::addSkinnedRenderable(Material* material, Scene::Prim* prim, const Scene::SkinnedMeshData& skinned,
                                        TransformSource source) {
  return rasterizer ? rasterizer->addSkinnedRenderable(material, prim, skinned, source) : kInvalidHandle;
}

void Renderer::removePrim(uint32_t handle, Scene::Prim* prim) {
  if (rasterizer) rasterizer->removePrim(handle, prim);
}

void Renderer::removePrim(Scene::Prim* prim) {
  if (rasterizer) rasterizer->removePrim(prim);
}

void Renderer::updateRenderableTransforms(uint32_t handle, const InstanceMatrices& transforms,
                                          const InstanceColors& colors) {
  if (rasterizer) rasterizer->updateRenderableTransforms(handle, transforms, colors);
}

void Renderer::setRenderableExternalBuffer(uint32_t handle, const ExternalBufferDesc& desc) {
  if (rasterizer) rasterizer->setRenderableExternalBuffer(handle, desc);
}

std::vector<Sim::GpuArrayView> Renderer::mapRenderableCudaTransformBuffers(const std::vector<uint32_t>& handles,
                                                                           int count, int deviceId, uint64_t stream) {
  // Throws instead of returning an empty list, so a caller about to write transforms is not left
  // with no views and no reason why.
  if (!rasterizer) throw std::runtime_error(kNotInitialized);
  return rasterizer->mapRenderableCudaTransformBuffers(handles, count, deviceId, stream);
}

void Renderer::unmapRenderableCudaTransformBuffers(const std::vector<uint32_t>& handles, int deviceId,
                                                   uint64_t stream) {
  if (!rasterizer) throw std::runtime_error(kNotInitialized);
  rasterizer->unmapRenderableCudaTransformBuffers(handles, deviceId, stream);
}

// When it returns false for lack of a rasteriser, out has not been written.
bool Renderer::getRenderableInstanceTransform(uint32_t handle, int index, glm::mat4& out) const {
  return rasterizer && rasterizer->getRenderableInstanceTransform(handle, index, out);
}

bool Renderer::setRenderableInstanceTransform(uint32_t handle, int index, const glm::mat4& transform) {
  return rasterizer && rasterizer->setRenderableInstanceTransform(handle, index, transform);
}

void Renderer::setRenderableColors(uint32_t handle, const std::vector<glm::vec4>& colors) {
  if (rasterizer) rasterizer->setRenderableColors(handle, colors);
}

void Renderer::setRenderableDoubleSided(uint32_t handle, bool doubleSided) {
  if (rasterizer) rasterizer->setRenderableDoubleSided(handle, doubleSided);
}

void Renderer::setRenderableCastsShadow(uint32_t handle, bool castsShadow) {
  if (rasterizer) rasterizer->setRenderableCastsShadow(handle, castsShadow);
}

void Renderer::setRenderableAlphaMode(uint32_t handle, AlphaMode mode, float cutoff) {
  if (rasterizer) rasterizer->setRenderableAlphaMode(handle, mode, cutoff);
}

void Renderer::setRenderableTexture(uint32_t handle, Backend::Texture* texture, int slot) {
  if (rasterizer) rasterizer->setRenderableTexture(handle, texture, slot);
}

// Only translates the role to a slot; the overload above does the forwarding and the check for a
// bound rasteriser.
void Renderer::setRenderableTexture(uint32_t handle, Backend::Texture* texture, TextureRole role) {
  setRenderableTexture(handle, texture, textureSlotForRole(role));
}

void Renderer::updateRenderableGeometry(uint32_t handle, const std::vector<glm::vec3>& positions,
                                        const std::vector<glm::vec3>& normals) {
  if (rasterizer) rasterizer->updateRenderableGeometry(handle, positions, normals);
}

void Renderer::updateRenderableSkinningMatrices(uint32_t handle, const std::vector<glm::mat4>& matrices) {
  if (rasterizer) rasterizer->updateRenderableSkinningMatrices(handle, matrices);
}

// ---- Profiler -----------------------------------------------------------------------

Backend::ProfilerCapabilities Renderer::profilerCapabilities() const {
  return device ? device->profilerCapabilities() : Backend::ProfilerCapabilities{};
}

// ---- Offscreen scene rendering -------------------------------------------------------

Backend::ProfilePassOptions Renderer::passOptions(const char* profileName) const {
  return Backend::ProfilePassOptions{device->profileContext().get(), profileName};
}

// Records a pass without draws. The effect comes from the target's own load, store and resolve
// settings: clearTarget clears its attachments, resolveTarget resolves its colour.
void Renderer::submitEmptyPass(Backend::RenderTarget* target, const char* profileName) {
  auto encoder = device->createCommandEncoder();
  encoder->beginRenderPass(target, passOptions(profileName))->end();
  auto commands = encoder->finish();
  device->submit(*commands);
}

// Uses the camera's matrices as they stand; a camera changed since they were last computed has to
// be updated by the caller first.
void Renderer::renderSceneToFramebuffer(Camera& camera, Backend::Framebuffer* framebuffer, int width, int height,
                                        bool clear) {
  renderSceneToFramebuffer(camera.viewMatrix, camera.projMatrix, framebuffer, width, height, clear);
}

void Renderer::renderSceneToFramebuffer(const glm::mat4& view, const glm::mat4& projection,
                                        Backend::Framebuffer* framebuffer, int width, int height, bool clear) {
  if (!rasterizer || !device || !framebuffer || width <= 0 || height <= 0) return;
  // The main view's viewport comes back however the offscreen render ends.
  const auto restoreViewport = [this] {
    // A stored size of 0 x 0 means no main view has been set: the device viewport is then left
    // alone and the rasteriser falls back to 1 x 1.
    if (viewportWidth > 0 && viewportHeight > 0) device->setViewport(0, 0, viewportWidth, viewportHeight);
    rasterizer->viewportWidth = std::max(viewportWidth, 1);
    rasterizer->viewportHeight = std::max(viewportHeight, 1);
  };
  // Both exits run the restore lambda. On failure the original exception is rethrown unchanged, so
  // the caller still sees the device's or rasteriser's error.
  try {
    // backgroundSettings is a public field edited in place, so nothing tells the rasteriser about
    // a change; pushing it here makes this frame use the current values.
    applyBackgroundSettings();
    rasterizer->updateFrameData(view, projection);
    rasterizer->viewportWidth = width;
    rasterizer->viewportHeight = height;
    ensureOffscreenSceneTarget(framebuffer, width, height);
    // Has to follow the scene-target step, which supplies the views the clear target uses and
    // drops that target on a rebuild. Without clear, drawing continues over what the multisampled
    // attachments hold, not over the pixels already in the caller's texture.
    if (clear) {
      ensureOffscreenClearTarget(backgroundSettings.backgroundColor);
      submitEmptyPass(offscreen.clearTarget.get(), "render/offscreen/clear");
    }
    // drawTarget loads its attachments, so the clear just submitted survives into the scene
    // passes.
    rasterizer->render(view, projection, offscreen.drawTarget.get());
    // Ending a pass on the resolve target resolves the MSAA colour.
    submitEmptyPass(offscreen.resolveTarget.get(), "render/offscreen/resolve");
    // Has to come after the resolve, because it samples the resolved single-sample colour.
    recordOffscreenFormatConversion(width, height);
  } catch (...) {
    restoreViewport();
    throw;
  }
  restoreViewport();
}

void Renderer::ensureOffscreenSceneTarget(Backend::Framebuffer* framebuffer, int width, int height) {
  Backend::Texture* output = framebuffer ? framebuffer->getColorTexture() : nullptr;
  if (!output) throw std::runtime_error("offscreen scene target has no color texture");
  OffscreenTargets& o = offscreen;
  // The colour texture is compared as well as the framebuffer, since a framebuffer can keep its
  // address while its texture is replaced. Any difference rebuilds everything: going from 640 x
  // 480 to 640 x 481 recreates all size-dependent objects.
  if (o.drawTarget && o.framebuffer == framebuffer && o.colorTexture == output && o.width == width &&
      o.height == height) {
    return;
  }
  // Targets before the views and textures they name.
  o.copyBindGroup.reset();
  o.copyTarget.reset();
  o.copyOutputView.reset();
  o.drawTarget.reset();
  o.resolveTarget.reset();
  o.clearTarget.reset();
  o.depthStencilView.reset();
  o.resolveColorView.reset();
  o.msaaColorView.reset();
  o.msaaDepthStencil.reset();
  o.intermediateColor.reset();
  o.msaaColor.reset();

  // Shares the requested width and height across the textures below, so attachments used in one
  // pass cannot differ in size. No initial data is uploaded.
  const auto texture = [&](TextureFormat format, Backend::TextureUsage usage, uint32_t samples, const char* label) {
    Backend::TextureResourceDesc desc;
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.format = format;
    desc.usage = usage;
    desc.sampleCount = samples;
    desc.label = label;
    return device->createTexture(desc, nullptr);
  };
  using Backend::TextureUsage;
  o.msaaColor = texture(kSceneColorFormat, TextureUsage::RENDER_ATTACHMENT, kSceneSampleCount,
                        "offscreen_scene_msaa_color");
  // The resolve stays in RGBA16F on both sides. An RGBA16F output is therefore the resolve
  // destination itself; any other format gets an intermediate texture, which also needs
  // TEXTURE_BINDING because the conversion samples it.
  Backend::Texture* resolveTexture = output;
  if (output->getFormat() != kSceneColorFormat) {
    o.intermediateColor = texture(kSceneColorFormat, TextureUsage::TEXTURE_BINDING | TextureUsage::RENDER_ATTACHMENT,
                                  1, "offscreen_scene_intermediate_color");
    resolveTexture = o.intermediateColor.get();
  }
  o.msaaDepthStencil = texture(kSceneDepthFormat, TextureUsage::RENDER_ATTACHMENT, kSceneSampleCount,
                               "offscreen_scene_msaa_depth_stencil");
  o.msaaColorView =
      device->createTextureView(o.msaaColor.get(), wholeTextureViewDesc(kSceneColorFormat, "offscreen_scene_msaa_color_view"));
  // Views either the caller's texture or the intermediate one. In the second case the conversion's
  // bind group reads through this same view.
  o.resolveColorView =
      device->createTextureView(resolveTexture, wholeTextureViewDesc(kSceneColorFormat, "offscreen_scene_resolve_color_view"));
  o.depthStencilView = device->createTextureView(
      o.msaaDepthStencil.get(), wholeTextureViewDesc(kSceneDepthFormat, "offscreen_scene_depth_stencil_view"));

  using Backend::LoadOp;
  // Loads colour and depth so the pass, which draws nothing, keeps the rendered samples and has
  // them to resolve. With CLEAR here the resolved image would be the clear colour.
  Backend::RenderPassDesc resolve = colorPass(o.msaaColorView.get(), o.resolveColorView.get(), LoadOp::LOAD,
                                              {0, 0, 0, 1}, "offscreen_scene_resolve_pass");
  resolve.depthStencilAttachment = depthAttachment(o.depthStencilView.get(), LoadOp::LOAD);
  o.resolveTarget = device->createRenderTarget(resolve);
  // Same attachments without a resolve view: passes on this target leave the resolved colour alone
  // until the separate resolve pass runs once at the end.
  Backend::RenderPassDesc draw =
      colorPass(o.msaaColorView.get(), nullptr, LoadOp::LOAD, {0, 0, 0, 1}, "offscreen_scene_draw_pass");
  draw.depthStencilAttachment = depthAttachment(o.depthStencilView.get(), LoadOp::LOAD);
  o.drawTarget = device->createRenderTarget(draw);

  // Runs after the views exist because the copy bind group names resolveColorView. The
  // intermediate texture doubles as the flag that a conversion is needed.
  if (o.intermediateColor) ensureOffscreenFormatConversion(output);
  o.framebuffer = framebuffer;
  o.colorTexture = output;
  o.width = width;
  o.height = height;
}

// Requires ensureOffscreenSceneTarget to have built the multisampled views.
void Renderer::ensureOffscreenClearTarget(const glm::vec4& clearColor) {
  OffscreenTargets& o = offscreen;
  const std::array<float, 4> color{clearColor.r, clearColor.g, clearColor.b, clearColor.a};
  // The clear colour is part of the render target, so a new colour needs a new target. The
  // comparison is exact: changing green from 0.3 to 0.31 rebuilds it, while a steady colour reuses
  // it each frame.
  if (o.clearTarget && o.clearTarget->getDesc().colorAttachments.front().clearColor == color) return;
  o.clearTarget.reset();
  Backend::RenderPassDesc pass =
      colorPass(o.msaaColorView.get(), nullptr, Backend::LoadOp::CLEAR, color, "offscreen_scene_clear_pass");
  pass.depthStencilAttachment = depthAttachment(o.depthStencilView.get(), Backend::LoadOp::CLEAR);
  o.clearTarget = device->createRenderTarget(pass);
}

void Renderer::ensureOffscreenFormatConversion(Backend::Texture* output) {
  const TextureFormat format = output->getFormat();
  // RGBA16F is refused here too, since such an output is resolved into directly and does not reach
  // this step through ensureOffscreenSceneTarget.
  if (format != TextureFormat::RGBA8_UNORM && format != TextureFormat::RGBA8_UNORM_SRGB) {
    throw std::runtime_error("unsupported RHI offscreen output color format");
  }
  OffscreenTargets& o = offscreen;
  // The layouts and the sampler depend on neither size nor output format, so they are made once
  // and survive target rebuilds.
  if (!o.copyPipelineLayout) {
    Backend::PipelineLayoutDesc layout;
    // Groups 0 to 2 are empty placeholders that put the sampled texture in group 3, binding 0,
    // where the copy shader's hx_g3_b0 expects it.
    for (int group = 0; group < 3; ++group) {
      Backend::BindGroupLayoutDesc empty;
      empty.label = "offscreen_copy_empty_group_" + std::to_string(group);
      o.copyGroupLayouts[group] = device->createBindGroupLayout(empty);
    }
    Backend::BindGroupLayoutDesc sampled;
    sampled.label = "offscreen_copy_group_layout";
    Backend::BindGroupLayoutEntry texture =
        PassSupport::layoutEntry(0, Backend::BindingType::SAMPLED_TEXTURE, Backend::ShaderStageFlags::FRAGMENT);
    texture.textureFormat = kSceneColorFormat;
    texture.textureSampleType = Backend::TextureSampleType::FLOAT;
    texture.viewDimension = Backend::TextureViewDimension::D2;
    sampled.entries = {texture, PassSupport::layoutEntry(1, Backend::BindingType::SAMPLER,
                                                         Backend::ShaderStageFlags::FRAGMENT)};
    o.copyGroupLayouts[3] = device->createBindGroupLayout(sampled);
    // Position in this list is the group number, so the array order has to stay 0 to 3.
    for (const auto& group : o.copyGroupLayouts) layout.bindGroupLayouts.push_back(group.get());
    layout.label = "offscreen_copy_pipeline_layout";
    o.copyPipelineLayout = device->createPipelineLayout(layout);

    o.copySampler =
        device->createSampler(linearSamplerDesc(Backend::TextureWrap::CLAMP_TO_EDGE, "offscreen_copy_sampler"));
  }
  // The pipeline depends on the output format but not on its size. Resizing an RGBA8_UNORM output
  // keeps it; switching to RGBA8_UNORM_SRGB recreates it.
  if (!o.copyPipeline || o.copyFormat != format) {
    o.copyPipeline = device->createGraphicsPipeline(fullscreenPipelineDesc(
        "offscreen_copy_rhi", kCopyFragmentShader, format, o.copyPipelineLayout.get(), "offscreen_copy_pipeline"));
    o.copyFormat = format;
  }
  // The bind group and target are released before the assignment below replaces the output view
  // that the old target names.
  o.copyBindGroup.reset();
  o.copyTarget.reset();
  o.copyOutputView = device->createTextureView(output, wholeTextureViewDesc(format, "offscreen_copy_output_view"));
  o.copyTarget = device->createRenderTarget(clearedColorPass(o.copyOutputView.get(), "offscreen_copy_pass"));
  Backend::BindGroupDesc group;
  group.layout = o.copyGroupLayouts[3].get();
  // Binding 0 is the texture and 1 the sampler, matching the entries of group layout 3. The bind
  // group names the current resolve view, so it has to be remade whenever the scene targets are.
  group.entries = {PassSupport::viewEntry(0, o.resolveColorView.get()),
                   PassSupport::samplerEntry(1, o.copySampler.get())};
  group.label = "offscreen_copy_bind_group";
  o.copyBindGroup = device->createBindGroup(group);
}

void Renderer::recordOffscreenFormatConversion(int width, int height) {
  OffscreenTargets& o = offscreen;
  // Without an intermediate texture the resolve has already written the caller's texture, and
  // there is nothing to convert.
  if (!o.intermediateColor) return;
  drawFullscreenPass(*device, o.copyTarget.get(), o.copyPipeline.get(), o.copyBindGroup.get(), width, height,
                     "render/offscreen/convert");
}

// ---- Scene-hook pipelines and accessors ---------------------------------------------

std::unique_ptr<Backend::GraphicsPipeline> Renderer::createSceneHookPipeline(const SceneHookPipelineDesc& desc) {
  if (!device || !rasterizer) throw std::runtime_error("scene hook pipeline requires a bound renderer");
  if (desc.shader.stages.empty()) throw std::invalid_argument("scene hook pipeline requires shader stages");
  // Checks each stage before any layout is created, so a rejected description leaves no cached
  // state behind.
  for (const Backend::ShaderStage& stage : desc.shader.stages) {
    if (stage.stage == Backend::ShaderType::COMPUTE) {
      throw std::invalid_argument("compute shaders require a compute pipeline; scene hook pipelines are graphics-only");
    }
  }
  // An explicit layout wins even when use_scene_frame_bindings is set. Otherwise one of two shared
  // layouts is created on first use and kept by the renderer for later hook pipelines.
  Backend::PipelineLayout* layout = desc.layout;
  if (!layout && desc.use_scene_frame_bindings) {
    if (!sceneHookFrameLayout) {
      Backend::PipelineLayoutDesc frameDesc;
      // Only group 0 is declared, using the forward pass's own frame layout so that its frame bind
      // group fits. A hook that needs more groups has to pass its own layout.
      frameDesc.bindGroupLayouts = {rasterizer->forwardPass().frameLayout()};
      frameDesc.label = "scene_hook_frame_pipeline_layout";
      sceneHookFrameLayout = device->createPipelineLayout(frameDesc);
    }
    layout = sceneHookFrameLayout.get();
  } else if (!layout) {
    // This layout declares no bind groups, so it suits shaders that read nothing but their vertex
    // inputs.
    if (!sceneHookDefaultLayout) {
      Backend::PipelineLayoutDesc empty;
      empty.label = "scene_hook_default_pipeline_layout";
      sceneHookDefaultLayout = device->createPipelineLayout(empty);
    }
    layout = sceneHookDefaultLayout.get();
  }

  Backend::GraphicsPipelineDesc pipeline;
  pipeline.label = desc.label;
  pipeline.shader = desc.shader;
  pipeline.vertexBuffers = desc.vertex_buffers;
  pipeline.topology = desc.topology;
  pipeline.frontFace = Backend::FrontFace::CCW;
  pipeline.cullMode = desc.cull_mode;
  Backend::DepthStencilState depth;
  depth.format = kSceneDepthFormat;
  depth.depthWriteEnabled = desc.depth_write;
  // Turning the depth test off selects ALWAYS and keeps the depth state, because the scene target
  // has a depth attachment. depth_write still applies: with the test off and writing on, each
  // fragment stores its depth whatever was there.
  depth.depthCompare = desc.depth_test ? desc.depth_compare : Backend::CompareFunction::ALWAYS;
  pipeline.depthStencil = depth;
  pipeline.colorTargets.push_back(
      Backend::ColorTargetState{kSceneColorFormat, blendOf(desc.blend), Backend::ColorWriteMask::ALL});
  pipeline.sampleCount = kSceneSampleCount;
  pipeline.layout = layout;
  return device->createGraphicsPipeline(pipeline);
}

void Renderer::applyBackgroundSettings() {
  // Hands over the whole record. Edits made to backgroundSettings afterwards need another call,
  // which renderSceneToFramebuffer makes for its own frames.
  if (rasterizer) rasterizer->setBackgroundSettings(backgroundSettings);
}

Backend::Framebuffer* Renderer::shadowFbo() const { return rasterizer ? rasterizer->shadowFramebuffer() : nullptr; }

}  // namespace HX
