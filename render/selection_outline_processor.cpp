/*
 * Composites the outline in one fullscreen pass, with the search for nearby mask pixels done in
 * the fragment shader. init builds what doesn't depend on the inputs; renderOutlineCompositePass
 * then reuses or rebuilds the input bind group, uploads radius and colour, and draws into output_.
 * The input bindings are cached by texture pointer, and resize drops them together with the old
 * output target. A null outputTarget_ means there is nothing to draw into, while a null output_
 * means init hasn't created the framebuffer.
 */
#include "render/selection_outline_processor.h"

#include <stdexcept>
#include <string>

#include "render/post_processor.h"

namespace HX {

using namespace Backend;

namespace {

// Takes the largest mask value in a (2r + 1) × (2r + 1) window: a radius of 2.3 gives r = 3 and 49
// lookups, the cap of 8 gives 289. The outline factor is 1 only where that maximum reaches 0.5 and
// the pixel's own value doesn't, so the object itself isn't tinted. Clamped coordinates keep
// windows at the image border from reading outside it. The scene's alpha passes through unchanged.
const char* const kOutlineFragment = R"(#version 410 core
in vec2 TexCoord;
out vec4 FragColor;
uniform sampler2D hx_g3_b0;
uniform sampler2D hx_g3_b1;
layout(std140) uniform hx_g3_b3 {
  vec4 uTexelSizeAndRadius;
  vec4 uOutlineColor;
};
void main() {
  vec4 scene = texture(hx_g3_b0, TexCoord);
  float inside = texture(hx_g3_b1, TexCoord).r;
  int r = int(clamp(ceil(uTexelSizeAndRadius.z), 1.0, 8.0));
  float nearest = 0.0;
  for (int j = -r; j <= r; ++j) {
    for (int i = -r; i <= r; ++i) {
      vec2 uv = clamp(TexCoord + vec2(float(i), float(j)) * uTexelSizeAndRadius.xy, 0.0, 1.0);
      nearest = max(nearest, texture(hx_g3_b1, uv).r);
    }
  }
  float outline = (nearest >= 0.5 ? 1.0 : 0.0) * (inside >= 0.5 ? 0.0 : 1.0);
  FragColor = vec4(mix(scene.rgb, uOutlineColor.rgb, outline * uOutlineColor.a), scene.a);
}
)";

constexpr const char* kScope = "render/selection_outline";

}  // namespace

SelectionOutlineProcessor::SelectionOutlineProcessor() = default;
SelectionOutlineProcessor::~SelectionOutlineProcessor() = default;

// output_ is created after the pipeline and buffers, and resize keeps it even at a zero size, so
// it can mark an initialised processor.
void SelectionOutlineProcessor::requireInit() const {
  if (!output_) throw std::logic_error("SelectionOutlineProcessor is not initialized");
}

void SelectionOutlineProcessor::init(GraphicsDevice* device, int width, int height) {
  if (!device) throw std::invalid_argument("SelectionOutlineProcessor requires a device");
  device_ = device;
  width_ = width;
  height_ = height;
  // Groups 0 to 2 are placeholders that put the pass's own layout at group 3, the number its
  // shader uniforms carry.
  for (int g = 0; g < 3; ++g) {
    emptyLayouts_[g] = device_->createBindGroupLayout({{}, "selection_outline_empty_group_" + std::to_string(g)});
  }
  BindGroupLayoutDesc layout;
  layout.label = "selection_outline_pass_layout";
  // The shader names bindings 0, 1 and 3. Binding 2 is the sampler, which GLSL's combined
  // sampler2D uniforms don't show separately.
  layout.entries = {
      {0, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT, TextureFormat::RGBA16_FLOAT,
       TextureSampleType::FLOAT, TextureViewDimension::D2},
      {1, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT, TextureFormat::RGBA8_UNORM,
       TextureSampleType::FLOAT, TextureViewDimension::D2},
      {2, BindingType::SAMPLER, ShaderStageFlags::FRAGMENT},
      {3, BindingType::UNIFORM_BUFFER, ShaderStageFlags::FRAGMENT},
  };
  passLayout_ = device_->createBindGroupLayout(layout);
  pipelineLayout_ = device_->createPipelineLayout(
      {{emptyLayouts_[0].get(), emptyLayouts_[1].get(), emptyLayouts_[2].get(), passLayout_.get()},
       "selection_outline_pipeline_layout"});

  pipeline_ = device_->createGraphicsPipeline(fullscreenPipelineDesc("selection_outline_rhi", kOutlineFragment,
                                                                     TextureFormat::RGBA16_FLOAT, pipelineLayout_.get(),
                                                                     "selection_outline_pipeline"));

  sampler_ = device_->createSampler(linearSamplerDesc(TextureWrap::CLAMP_TO_EDGE, "selection_outline_sampler"));
  // 32 bytes hold the shader block's two vec4. No initial data is needed because the block is
  // written before each draw.
  params_ =
      device_->createBuffer({32, BufferUsage::UNIFORM | BufferUsage::COPY_DST, "selection_outline_params"}, nullptr);

  FramebufferDesc framebuffer;
  framebuffer.width = width;
  framebuffer.height = height;
  framebuffer.colorFormat = FramebufferColorFormat::RGBA16F;
  output_ = device_->createFramebuffer(framebuffer);
  rebuildOutputTarget();
}

// The target goes before the view it was made from. With a non-positive size both stay null, which
// makes renderOutlineCompositePass return early.
void SelectionOutlineProcessor::rebuildOutputTarget() {
  outputTarget_.reset();
  outputView_.reset();
  if (!output_ || width_ <= 0 || height_ <= 0) return;
  outputView_ = device_->createTextureView(
      output_->getColorTexture(), wholeTextureViewDesc(TextureFormat::RGBA16_FLOAT, "selection_outline_output_view"));
  outputTarget_ = device_->createRenderTarget(clearedColorPass(outputView_.get(), "selection_outline_composite_pass"));
}

// The bind group refers to both views, so it is released before them. Clearing the texture
// pointers as well leaves no stale cache key.
void SelectionOutlineProcessor::releaseBindings() {
  bindGroup_.reset();
  sceneView_.reset();
  maskView_.reset();
  sceneTexture_ = nullptr;
  maskTexture_ = nullptr;
}

void SelectionOutlineProcessor::ensurePassBindings(Texture* sceneColor, Texture* mask) {
  // Radius and colour live in params_, which stays bound, so changing them doesn't need a new
  // group; only another scene or mask texture does.
  if (bindGroup_ && sceneTexture_ == sceneColor && maskTexture_ == mask) return;
  releaseBindings();
  sceneView_ = device_->createTextureView(
      sceneColor, wholeTextureViewDesc(TextureFormat::RGBA16_FLOAT, "selection_outline_scene_view"));
  maskView_ =
      device_->createTextureView(mask, wholeTextureViewDesc(TextureFormat::RGBA8_UNORM, "selection_outline_mask_view"));
  BindGroupDesc desc;
  desc.layout = passLayout_.get();
  desc.label = "selection_outline_pass_bind_group";
  desc.entries.resize(4);
  for (uint32_t i = 0; i < 4; ++i) desc.entries[i].binding = i;
  desc.entries[0].textureView = sceneView_.get();
  desc.entries[1].textureView = maskView_.get();
  desc.entries[2].sampler = sampler_.get();
  desc.entries[3].buffer = params_.get();
  desc.entries[3].size = 32;
  bindGroup_ = device_->createBindGroup(desc);
  sceneTexture_ = sceneColor;
  maskTexture_ = mask;
}

void SelectionOutlineProcessor::renderOutlineCompositePass(Texture* sceneColor, Texture* mask) {
  // Before init outputTarget_ is null, so an early call returns quietly where getResult would
  // throw.
  if (!sceneColor || !mask || !outputTarget_ || width_ <= 0 || height_ <= 0) return;
  ensurePassBindings(sceneColor, mask);
  auto scope = device_->profileContext()->cpuScope(kScope);
  // Order and padding follow the std140 block: texel size, radius and an unread fourth float, then
  // the colour at byte 16. At 1920×1080 the first two are 1/1920 and 1/1080, which turn pixel
  // offsets into texture coordinates. The public radius and color are read here, so edits take
  // effect at the next draw.
  const float block[8] = {1.0f / static_cast<float>(width_),
                          1.0f / static_cast<float>(height_),
                          radius,
                          0.0f,
                          color[0],
                          color[1],
                          color[2],
                          color[3]};
  params_->setData(block, sizeof(block), 0);
  drawFullscreenPass(*device_, outputTarget_.get(), pipeline_.get(), bindGroup_.get(), width_, height_, kScope);
}

// Dropping the input bindings makes the next draw create new views even if it gets the same
// texture pointers.
void SelectionOutlineProcessor::resize(int width, int height) {
  requireInit();
  width_ = width;
  height_ = height;
  releaseBindings();
  // The framebuffer keeps its last positive size here and only drawing stops; a later call with,
  // say, 800×600 resizes it and restores the target.
  if (width <= 0 || height <= 0) {
    outputTarget_.reset();
    outputView_.reset();
    return;
  }
  // The new view is made from the framebuffer's colour texture, so the framebuffer has to be
  // resized first.
  output_->resize(width, height);
  rebuildOutputTarget();
}

// The texture stays owned by the processor. After a resize to zero this still returns the
// framebuffer's texture, which no longer receives new composites.
Texture* SelectionOutlineProcessor::getResult() {
  requireInit();
  return output_->getColorTexture();
}

void SelectionOutlineProcessor::blitToScreen(int width, int height) {
  requireInit();
  output_->blitToScreen(width, height);
}

}  // namespace HX
