/*
 * Runs bloom and tone mapping as four full-screen passes described by one table, kPasses, with the
 * GPU objects of each kept in passes_. init builds the pipelines and the final target, while the
 * bloom buffers wait until process first runs with bloom enabled. A frame then flows from bright
 * extract through blur and composite to tone mapping, each step handing a texture to the next. A
 * slot's render target doubles as its readiness flag: releaseOutput clears it, rebuildOutputTarget
 * refills it, and the render methods draw nothing while it is null. Input bind groups are cached
 * by source texture pointer, so resize drops them too.
 */
#include "render/post_processor.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace HX {

using namespace Backend;

// Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), which gives TexCoord (0, 0), (2, 0)
// and (0, 2). Clipping to the viewport leaves the part from 0 to 1. The draw must use three
// vertices starting at 0, because the positions come from gl_VertexID alone.
const char* const kFullscreenTriangleVertexShader = R"(#version 410 core
out vec2 TexCoord;
void main() {
  vec2 position = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  TexCoord = position * 0.5 + 0.5;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Exposure takes effect in modes 1 to 4; any other mode passes the source colour on unexposed,
// with gamma still applied. With mode 1, exposure 1 and gamma 2.2, an input of 1.0 maps to 0.5 and
// is written as about 0.73. max() comes before pow() because GLSL leaves pow of a negative base
// undefined.
const char* const kToneMapFragmentShader = R"(#version 410 core
in vec2 TexCoord;
out vec4 FragColor;
uniform sampler2D hx_g3_b0;
layout(std140) uniform hx_g3_b2 { vec4 uToneMapParams; };

vec3 acesFitted(vec3 x) {
  // Input matrix (sRGB to the fit's space), RRT+ODT rational fit, output matrix.
  vec3 v = vec3(dot(vec3(0.59719, 0.35458, 0.04823), x),
                dot(vec3(0.07600, 0.90834, 0.01566), x),
                dot(vec3(0.02840, 0.13383, 0.83777), x));
  v = (v * (v + 0.0245786) - 0.000090537) / (v * (0.983729 * v + 0.4329510) + 0.238081);
  vec3 o = vec3(dot(vec3(1.60475, -0.53108, -0.07367), v),
                dot(vec3(-0.10208, 1.10813, -0.00605), v),
                dot(vec3(-0.00327, -0.07276, 1.07602), v));
  return clamp(o, 0.0, 1.0);
}

void main() {
  vec4 c = texture(hx_g3_b0, TexCoord);
  float gamma = uToneMapParams.x;
  int mode = int(uToneMapParams.y);
  float exposure = uToneMapParams.z;
  vec3 x = c.rgb * exposure;
  vec3 mapped = c.rgb;
  if (mode == 1) {
    mapped = x / (x + 1.0);
  } else if (mode == 2) {
    mapped = 1.0 - exp(-x);
  } else if (mode == 3) {
    mapped = clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
  } else if (mode == 4) {
    mapped = acesFitted(x);
  }
  FragColor = vec4(pow(max(mapped, vec3(0.0)), vec3(1.0 / gamma)), c.a);
}
)";

// The cut is hard: a passing pixel keeps its full colour, not the excess over the threshold. At
// threshold 1.0, (1.2, 0.3, 0.1) goes through unchanged while (1.0, 1.0, 1.0) turns black.
const char* const kBrightExtractFragmentShader = R"(#version 410 core
in vec2 TexCoord;
out vec4 FragColor;
uniform sampler2D hx_g3_b0;
layout(std140) uniform hx_g3_b2 { vec4 uBrightExtractParams; };
void main() {
  vec4 c = texture(hx_g3_b0, TexCoord);
  float brightness = max(c.r, max(c.g, c.b));
  FragColor = vec4(brightness > uBrightExtractParams.x ? c.rgb : vec3(0.0), c.a);
}
)";

// The x parameter picks the axis, horizontal above 0.5. The centre weight plus twice the other
// four comes to about 1.0 (0.227027 + 2 * 0.3864862), so a flat area keeps its brightness however
// many passes run; a changed weight must be balanced by the others.
const char* const kBloomBlurFragmentShader = R"(#version 410 core
in vec2 TexCoord;
out vec4 FragColor;
uniform sampler2D hx_g3_b0;
layout(std140) uniform hx_g3_b2 { vec4 uBlurParams; };
const float kWeights[5] = float[](0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216);
void main() {
  vec2 texel = 1.0 / vec2(textureSize(hx_g3_b0, 0));
  vec2 stepUv = uBlurParams.x > 0.5 ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
  vec3 sum = texture(hx_g3_b0, TexCoord).rgb * kWeights[0];
  for (int i = 1; i < 5; ++i) {
    sum += kWeights[i] * (texture(hx_g3_b0, TexCoord + stepUv * float(i)).rgb +
                          texture(hx_g3_b0, TexCoord - stepUv * float(i)).rgb);
  }
  FragColor = vec4(sum, 1.0);
}
)";

// Both textures are read at the same TexCoord, so the bloom buffer may be smaller than the scene
// and the linear sampler enlarges it. At intensity 0.08 a bloom value of 2.0 adds 0.16. The second
// texture moves the parameter block to binding 3.
const char* const kBloomCompositeFragmentShader = R"(#version 410 core
in vec2 TexCoord;
out vec4 FragColor;
uniform sampler2D hx_g3_b0;
uniform sampler2D hx_g3_b1;
layout(std140) uniform hx_g3_b3 { vec4 uBloomCompositeParams; };
void main() {
  vec4 scene = texture(hx_g3_b0, TexCoord);
  vec3 bloom = texture(hx_g3_b1, TexCoord).rgb;
  FragColor = vec4(scene.rgb + bloom * uBloomCompositeParams.x, scene.a);
}
)";

namespace {

// What tells the four passes apart; everything else is shared.
struct PassSpec {
  const char* prefix;  // label prefix of every object of the pass
  const char* fragment;
  // Used for both the pipeline and the output view, so it must agree with the format of the
  // framebuffer that framebufferOf returns for the pass.
  TextureFormat targetFormat;
  // Also fixes the binding numbers: textures come first, then the sampler, then the parameter
  // buffer. One texture puts the buffer at binding 2, two put it at 3, and the hx_g3_b names in
  // the shaders must match.
  uint32_t textureCount;
  std::array<const char*, 2> sourceViewLabels;
  const char* bindGroupLabel;
  bool slotted;  // blur: labels of outputs and inputs end in the slot digit
  const char* scope;
};

// Indexed by the Pass enumeration, so the entries must stay in the order of its values.
const std::array<PassSpec, 4> kPasses = {{
    {"tone_map",
     kToneMapFragmentShader,
     TextureFormat::RGBA8_UNORM,
     1,
     {"tone_map_source_view", nullptr},
     "tone_map_pass_bind_group",
     false,
     "render/post/tone_map"},
    {"bright_extract",
     kBrightExtractFragmentShader,
     TextureFormat::RGBA16_FLOAT,
     1,
     {"bright_extract_source_view", nullptr},
     "bright_extract_pass_bind_group",
     false,
     "render/post/bloom/extract"},
    {"bloom_blur",
     kBloomBlurFragmentShader,
     TextureFormat::RGBA16_FLOAT,
     1,
     {"bloom_blur_source_view_", nullptr},
     "bloom_blur_bind_group_",
     true,
     "render/post/bloom/blur"},
    {"bloom_composite",
     kBloomCompositeFragmentShader,
     TextureFormat::RGBA16_FLOAT,
     2,
     {"bloom_composite_scene_view", "bloom_composite_bloom_view"},
     "bloom_composite_bind_group",
     false,
     "render/post/bloom/composite"},
}};

// Slotted labels in the table end in an underscore, so slot 1 yields "bloom_blur_bind_group_1".
std::string slotLabel(const PassSpec& spec, std::string label, int slot) {
  return spec.slotted ? label + std::to_string(slot) : label;
}

}  // namespace

GraphicsPipelineDesc fullscreenPipelineDesc(std::string program, const char* fragment, TextureFormat format,
                                            PipelineLayout* layout, std::string label) {
  GraphicsPipelineDesc desc;
  desc.shader.name = std::move(program);
  desc.shader.stages = {{kFullscreenTriangleVertexShader, ShaderType::VERTEX, "main"},
                        {fragment, ShaderType::FRAGMENT, "main"}};
  desc.topology = PrimitiveTopology::TRIANGLE_LIST;
  desc.frontFace = FrontFace::CCW;
  desc.cullMode = CullMode::NONE;
  desc.colorTargets = {ColorTargetState{format, std::nullopt, ColorWriteMask::ALL}};
  desc.sampleCount = 1;
  desc.layout = layout;
  desc.label = std::move(label);
  return desc;
}

void drawFullscreenPass(GraphicsDevice& device, RenderTarget* target, GraphicsPipeline* pipeline, BindGroup* group,
                        int width, int height, std::string_view name) {
  // Checked before the pass opens so that a refused pass leaves no open
  // encoder or profile sample behind.
  if (!pipeline) throw std::invalid_argument("fullscreen pass requires a pipeline");
  if (width <= 0 || height <= 0) throw std::invalid_argument("fullscreen pass extent must be non-zero");
  auto encoder = device.createCommandEncoder();
  auto pass = encoder->beginRenderPass(target, ProfilePassOptions{device.profileContext().get(), name});
  pass->setViewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f);
  pass->setPipeline(pipeline);
  // Index 3 is where initPass places the pass's own layout. A null group is skipped, which suits a
  // pipeline whose shaders take no bindings.
  if (group) pass->setBindGroup(3, group);
  pass->draw(3, 1, 0, 0);
  pass->end();
  auto commands = encoder->finish();
  device.submit(*commands);
}

PostProcessor::PostProcessor() = default;
PostProcessor::~PostProcessor() = default;

void PostProcessor::requireInit() const {
  // init creates output_ and nothing resets it afterwards, so it serves as the mark of a completed
  // setup.
  if (!output_) throw std::logic_error("PostProcessor is not initialized");
}

void PostProcessor::init(GraphicsDevice* device, int width, int height) {
  if (!device) throw std::invalid_argument("PostProcessor requires a device");
  device_ = device;
  width_ = width;
  height_ = height;
  FramebufferDesc desc;
  desc.width = width;
  desc.height = height;
  desc.colorFormat = FramebufferColorFormat::RGBA8;
  output_ = device_->createFramebuffer(desc);
  for (const Pass pass : {TONE_MAP, BRIGHT_EXTRACT, BLUR, COMPOSITE}) initPass(pass);
  // The bloom passes get their targets later, from ensureBloomBuffers, since their framebuffers do
  // not exist yet.
  rebuildOutputTarget(TONE_MAP, 0);
}

void PostProcessor::initPass(Pass pass) {
  const PassSpec& spec = kPasses[pass];
  PassResources& r = passes_[pass];
  const std::string prefix = spec.prefix;
  // Empty layouts occupy groups 0 to 2 so that passLayout lands at index 3, the group used by the
  // shaders and by drawFullscreenPass.
  for (int g = 0; g < 3; ++g) {
    r.emptyLayouts[g] = device_->createBindGroupLayout({{}, prefix + "_empty_group_" + std::to_string(g)});
  }
  BindGroupLayoutDesc layout;
  layout.label = prefix + "_pass_layout";
  // The counter runs on from the textures to the sampler and the buffer. ensureBindings numbers
  // its entries the same way, and the two must change together.
  uint32_t binding = 0;
  for (; binding < spec.textureCount; ++binding) {
    layout.entries.push_back({binding, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT,
                              TextureFormat::RGBA16_FLOAT, TextureSampleType::FLOAT, TextureViewDimension::D2});
  }
  layout.entries.push_back({binding++, BindingType::SAMPLER, ShaderStageFlags::FRAGMENT});
  layout.entries.push_back({binding, BindingType::UNIFORM_BUFFER, ShaderStageFlags::FRAGMENT});
  r.passLayout = device_->createBindGroupLayout(layout);
  r.pipelineLayout = device_->createPipelineLayout(
      {{r.emptyLayouts[0].get(), r.emptyLayouts[1].get(), r.emptyLayouts[2].get(), r.passLayout.get()},
       prefix + "_pipeline_layout"});

  r.pipeline = device_->createGraphicsPipeline(fullscreenPipelineDesc(prefix + "_rhi", spec.fragment, spec.targetFormat,
                                                                      r.pipelineLayout.get(), prefix + "_pipeline"));

  r.sampler = device_->createSampler(linearSamplerDesc(TextureWrap::CLAMP_TO_EDGE, prefix + "_sampler"));
  // 16 bytes hold one std140 vec4, the four floats that runPass uploads.
  r.params = device_->createBuffer({16, BufferUsage::UNIFORM | BufferUsage::COPY_DST, prefix + "_params"}, nullptr);
}

// Blur slot 0 shares the bright-extract framebuffer, which is what lets the blur alternate between
// two buffers. The bloom results are null until ensureBloomBuffers has run, so callers check them.
Framebuffer* PostProcessor::framebufferOf(Pass pass, int slot) const {
  switch (pass) {
    case TONE_MAP:
      return output_.get();
    case BRIGHT_EXTRACT:
      return brightExtract_.get();
    case BLUR:
      return slot == 0 ? brightExtract_.get() : blur_.get();
    case COMPOSITE:
      return composite_.get();
  }
  return nullptr;
}

void PostProcessor::releaseOutput(Pass pass, int slot) {
  // The target was created from the view's raw pointer, so it is destroyed before the view.
  passes_[pass].targets[slot].reset();
  passes_[pass].outputViews[slot].reset();
}

void PostProcessor::rebuildOutputTarget(Pass pass, int slot) {
  // Releasing up front means that an early return below leaves the slot empty instead of tied to
  // an earlier texture.
  releaseOutput(pass, slot);
  Framebuffer* framebuffer = framebufferOf(pass, slot);
  if (!framebuffer) return;
  if (pass == TONE_MAP && (width_ <= 0 || height_ <= 0)) return;
  if (pass == BRIGHT_EXTRACT && (bloomWidth_ <= 0 || bloomHeight_ <= 0)) return;
  const PassSpec& spec = kPasses[pass];
  PassResources& r = passes_[pass];
  const std::string prefix = spec.prefix;
  // The prefix has no trailing underscore, so one is added here, as in "bloom_blur_output_view_1".
  // Building the digit from '0' relies on slots being single digits.
  const std::string suffix = spec.slotted ? std::string{'_', static_cast<char>('0' + slot)} : std::string();
  r.outputViews[slot] = device_->createTextureView(
      framebuffer->getColorTexture(), wholeTextureViewDesc(spec.targetFormat, prefix + "_output_view" + suffix));
  r.targets[slot] = device_->createRenderTarget(clearedColorPass(r.outputViews[slot].get(), prefix + "_pass" + suffix));
}

void PostProcessor::releaseInputs(Pass pass) {
  PassResources& r = passes_[pass];
  for (int i = 0; i < 2; ++i) {
    // The group goes before the views it names. With it gone, ensureBindings must rebuild even if
    // the next source has the same address as the last one.
    r.bindGroups[i].reset();
    r.sourceViews[i].reset();
    r.sources[i] = nullptr;
  }
}

// Keeps the slot's group while it was built for the same texture(s).
BindGroup* PostProcessor::ensureBindings(Pass pass, int slot, Texture* a, Texture* b) {
  const PassSpec& spec = kPasses[pass];
  PassResources& r = passes_[pass];
  const bool two = spec.textureCount == 2;
  // A one-texture pass compares just its own slot, so both blur groups survive while the passes
  // alternate. The composite needs scene and bloom to match.
  if (r.bindGroups[slot] && r.sources[slot] == a && (!two || r.sources[1] == b)) return r.bindGroups[slot].get();

  BindGroupDesc desc;
  desc.layout = r.passLayout.get();
  desc.label = slotLabel(spec, spec.bindGroupLabel, slot);
  uint32_t binding = 0;
  for (Texture* texture : {a, b}) {
    // Stops a one-texture pass before it reaches b, which is null there.
    if (binding == spec.textureCount) break;
    // The composite spreads its two views over slots 0 and 1 by binding. A one-texture pass uses
    // its own slot and leaves the view of the other blur input alone.
    const int viewSlot = two ? static_cast<int>(binding) : slot;
    r.sourceViews[viewSlot] = device_->createTextureView(
        texture,
        wholeTextureViewDesc(TextureFormat::RGBA16_FLOAT, slotLabel(spec, spec.sourceViewLabels[binding], slot)));
    BindGroupEntry entry;
    entry.binding = binding++;
    entry.textureView = r.sourceViews[viewSlot].get();
    desc.entries.push_back(entry);
  }
  BindGroupEntry sampler;
  sampler.binding = binding++;
  sampler.sampler = r.sampler.get();
  desc.entries.push_back(sampler);
  BindGroupEntry params;
  params.binding = binding;
  params.buffer = r.params.get();
  params.size = 16;
  desc.entries.push_back(params);
  r.bindGroups[slot] = device_->createBindGroup(desc);
  r.sources[slot] = a;
  if (two) r.sources[1] = b;
  return r.bindGroups[slot].get();
}

void PostProcessor::runPass(Pass pass, BindGroup* group, int slot, const std::array<float, 4>& params, int width,
                            int height) {
  PassResources& r = passes_[pass];
  auto scope = device_->profileContext()->cpuScope(kPasses[pass].scope);
  // A pass has a single parameter buffer, so the blur rewrites the same bytes on each iteration.
  // It relies on drawFullscreenPass submitting the draw before the next iteration's upload.
  r.params->setData(params.data(), sizeof(float) * params.size(), 0);
  drawFullscreenPass(*device_, r.targets[slot].get(), r.pipeline.get(), group, width, height, kPasses[pass].scope);
}

void PostProcessor::renderToneMapPass(Texture* source, float gamma, ToneMapMode mode, float exposure) {
  if (!source || !passes_[TONE_MAP].targets[0] || width_ <= 0 || height_ <= 0) return;
  BindGroup* group = ensureBindings(TONE_MAP, 0, source, nullptr);
  // Keeps the shader's 1.0 / gamma from dividing by zero; a zero or negative gamma leaves the
  // mapped colour uncorrected.
  if (gamma < 0.01f) gamma = 1.0f;
  // The mode travels as a float inside the vec4 and the shader turns it back with int(), which is
  // exact for these small values.
  runPass(TONE_MAP, group, 0, {gamma, static_cast<float>(static_cast<int32_t>(mode)), exposure, 0.0f}, width_, height_);
}

void PostProcessor::renderBrightExtractPass(Texture* source, Framebuffer* target, float threshold) {
  // The draw goes to the pass's stored target, so the target argument serves as a check: anything
  // but the current bright-extract framebuffer makes the call do nothing.
  if (!source || target != brightExtract_.get() || !target || !passes_[BRIGHT_EXTRACT].targets[0] || bloomWidth_ <= 0 ||
      bloomHeight_ <= 0) {
    return;
  }
  BindGroup* group = ensureBindings(BRIGHT_EXTRACT, 0, source, nullptr);
  runPass(BRIGHT_EXTRACT, group, 0, {threshold, 0.0f, 0.0f, 0.0f}, bloomWidth_, bloomHeight_);
}

// Horizontal passes write the blur buffer (slot 1), vertical ones the
// bright-extract buffer (slot 0); the input slot is 0 exactly when the input
// is the bright-extract buffer's texture.
Texture* PostProcessor::renderBloomBlurPass(Texture* source, const BloomConfig& config) {
  // With 3 iterations the image goes from bright extract to blur, back, and to blur again, so the
  // result is in the blur buffer. An even count such as 6 ends in the bright-extract buffer, and 0
  // returns the source unblurred.
  const int n = std::max(config.iterations, 0);
  Texture* input = source;
  for (int k = 0; k < n; ++k) {
    const bool horizontal = k % 2 == 0;
    const int out = horizontal ? 1 : 0;
    Framebuffer* target = framebufferOf(BLUR, out);
    if (!target || !passes_[BLUR].targets[out]) return input;
    // When the source is the bright-extract texture, as in process, the input slot is the opposite
    // of the output slot on each iteration, so no pass samples the texture it is writing.
    const int slot = input == brightExtract_->getColorTexture() ? 0 : 1;
    BindGroup* group = ensureBindings(BLUR, slot, input, nullptr);
    runPass(BLUR, group, out, {horizontal ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f}, bloomWidth_, bloomHeight_);
    input = target->getColorTexture();
  }
  return input;
}

void PostProcessor::renderBloomCompositePass(Texture* scene, Texture* bloom, Framebuffer* target, float intensity) {
  if (!scene || !bloom || !target || target != composite_.get() || !passes_[COMPOSITE].targets[0]) return;
  BindGroup* group = ensureBindings(COMPOSITE, 0, scene, bloom);
  runPass(COMPOSITE, group, 0, {intensity, 0.0f, 0.0f, 0.0f}, width_, height_);
}

void PostProcessor::process(Texture* hdrColor, float gamma, ToneMapMode mode, float exposure,
                            const BloomConfig& bloom) {
  if (!hdrColor || width_ <= 0 || height_ <= 0 || !device_) return;
  if (!bloom.enabled) {
    renderToneMapPass(hdrColor, gamma, mode, exposure);
    return;
  }
  // Must come before the passes: the lines below dereference brightExtract_ and composite_, which
  // this call creates on first use.
  ensureBloomBuffers(bloom);
  renderBrightExtractPass(hdrColor, brightExtract_.get(), bloom.threshold);
  Texture* blurred = renderBloomBlurPass(brightExtract_->getColorTexture(), bloom);
  renderBloomCompositePass(hdrColor, blurred, composite_.get(), bloom.intensity);
  // Tone mapping comes last so that the bloom is added to the high-range colour and the sum goes
  // through the curve as one value.
  renderToneMapPass(composite_->getColorTexture(), gamma, mode, exposure);
}

std::unique_ptr<Framebuffer> PostProcessor::createHalfFloatFramebuffer(int width, int height) const {
  FramebufferDesc desc;
  desc.width = width;
  desc.height = height;
  desc.colorFormat = FramebufferColorFormat::RGBA16F;
  return device_->createFramebuffer(desc);
}

// Resizes the two bloom-size buffers for `downsample` and rebuilds their
// targets; the blur's input bindings name the old textures' views.
void PostProcessor::resizeBloomSizeBuffers(int downsample) {
  const int d = std::max(downsample, 1);
  // These outputs are views of the two textures about to be resized, so they are dropped before
  // the resize and rebuilt after it.
  releaseOutput(BRIGHT_EXTRACT, 0);
  releaseOutput(BLUR, 0);
  releaseOutput(BLUR, 1);
  releaseInputs(BLUR);
  // Integer division held at 1 or more: 1920x1080 at factor 2 gives 960x540, and 3x1 at factor 4
  // gives 1x1 instead of 0x0.
  bloomWidth_ = std::max(width_ / d, 1);
  bloomHeight_ = std::max(height_ / d, 1);
  brightExtract_->resize(bloomWidth_, bloomHeight_);
  blur_->resize(bloomWidth_, bloomHeight_);
  bloomDownsample_ = d;
  rebuildOutputTarget(BRIGHT_EXTRACT, 0);
  rebuildOutputTarget(BLUR, 0);
  rebuildOutputTarget(BLUR, 1);
}

void PostProcessor::ensureBloomBuffers(const BloomConfig& config) {
  const int d = std::max(config.downsample, 1);
  const int bw = std::max(width_ / d, 1);
  const int bh = std::max(height_ / d, 1);
  if (brightExtract_ && blur_ && composite_) {
    // The factor is compared as well as the size because two factors can round to the same size,
    // as width 5 does at 3 and 4. resize reads bloomDownsample_ later, so it must be current.
    if (bw != bloomWidth_ || bh != bloomHeight_ || d != bloomDownsample_) resizeBloomSizeBuffers(d);
    Texture* color = composite_->getColorTexture();
    if (color->getWidth() != width_ || color->getHeight() != height_) {
      releaseOutput(COMPOSITE, 0);
      composite_->resize(width_, height_);
      rebuildOutputTarget(COMPOSITE, 0);
    }
    return;
  }
  brightExtract_ = createHalfFloatFramebuffer(bw, bh);
  blur_ = createHalfFloatFramebuffer(bw, bh);
  composite_ = createHalfFloatFramebuffer(width_, height_);
  // Set before the targets are rebuilt, since rebuildOutputTarget refuses the bright extract while
  // the bloom size is zero.
  bloomWidth_ = bw;
  bloomHeight_ = bh;
  bloomDownsample_ = d;
  rebuildOutputTarget(BRIGHT_EXTRACT, 0);
  rebuildOutputTarget(BLUR, 0);
  rebuildOutputTarget(BLUR, 1);
  rebuildOutputTarget(COMPOSITE, 0);
}

void PostProcessor::resize(int width, int height) {
  requireInit();
  // Stored first because rebuildOutputTarget and resizeBloomSizeBuffers read the members, not the
  // arguments.
  width_ = width;
  height_ = height;
  // Cached groups can hold views of textures resized below, for example the composite as the
  // tone-map source.
  for (const Pass pass : {TONE_MAP, BRIGHT_EXTRACT, BLUR, COMPOSITE}) releaseInputs(pass);
  if (width <= 0 || height <= 0) {
    // The framebuffers keep their former size here while the null targets stop drawing. A later
    // resize to a positive size rebuilds the targets.
    releaseOutput(TONE_MAP, 0);
    releaseOutput(BRIGHT_EXTRACT, 0);
    releaseOutput(BLUR, 0);
    releaseOutput(BLUR, 1);
    releaseOutput(COMPOSITE, 0);
    return;
  }
  output_->resize(width, height);
  rebuildOutputTarget(TONE_MAP, 0);
  if (composite_) {
    releaseOutput(COMPOSITE, 0);
    composite_->resize(width, height);
    rebuildOutputTarget(COMPOSITE, 0);
  }
  // No BloomConfig is at hand, so the last factor is reused; a new one takes effect in the next
  // process call with bloom.
  if (brightExtract_ && blur_) resizeBloomSizeBuffers(bloomDownsample_);
}

Texture* PostProcessor::getResult() {
  requireInit();
  return output_->getColorTexture();
}

void PostProcessor::blitToScreen(int width, int height) {
  requireInit();
  output_->blitToScreen(width, height);
}

}  // namespace HX
