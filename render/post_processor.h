#pragma once
// PostProcessor: turns a high-dynamic-range scene colour texture
// (RGBA16_FLOAT) into the displayed 8-bit image. Optional bloom: bright-pass
// extraction into a buffer at 1/downsample of the output size, a separable
// nine-tap Gaussian blur that ping-pongs between that buffer and a second one,
// and an additive composite at full size (all RGBA16F); then tone mapping
// with exposure and gamma into the RGBA8 output framebuffer. Each pass is a
// full-screen triangle recorded into its own command encoder and submitted at
// once, so passes run in call order.
//
// Owns every GPU object it creates; the device must outlive it. Render thread
// only. Missing inputs or a non-positive size draw nothing; getResult,
// blitToScreen and resize before init throw std::logic_error; device
// failures (a source texture of another format, ...) propagate.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend/graphics_device.h"
#include "render/overlay_descriptors.h"

namespace HX {

enum class ToneMapMode : int32_t { OFF = 0, REINHARD = 1, EXPONENTIAL = 2, ACES_NARKOWICZ = 3, ACES_FITTED = 4 };

struct BloomConfig {
  bool enabled = false;
  float threshold = 1.0f;   // a pixel passes when max(r, g, b) is strictly greater
  float intensity = 0.08f;  // factor of the blurred bloom added to the scene
  int32_t iterations = 6;   // one-directional blur passes, H, V, H, ...; negative counts as 0
  int32_t downsample = 2;   // output size / bloom buffer size; below 1 counts as 1
};

// The full-screen vertex stage: one triangle from gl_VertexID covering the
// viewport, no vertex buffers, `TexCoord` in [0, 1] over the viewport.
extern const char* const kFullscreenTriangleVertexShader;
// The fragment stages of the four passes (group-3 bindings as in init).
extern const char* const kToneMapFragmentShader;
extern const char* const kBrightExtractFragmentShader;
extern const char* const kBloomBlurFragmentShader;
extern const char* const kBloomCompositeFragmentShader;

// The pipeline of a full-screen pass: the triangle's vertex stage and
// `fragment`, no vertex buffers, no culling, no depth, no blending.
Backend::GraphicsPipelineDesc fullscreenPipelineDesc(std::string program, const char* fragment,
                                                     Backend::TextureFormat format, Backend::PipelineLayout* layout,
                                                     std::string label);
// One full-screen pass: its own encoder, a profiled render pass named
// `name`, viewport (0, 0, width, height), 3 vertices, submitted at once.
// Throws std::invalid_argument "fullscreen pass requires a pipeline" and
// "fullscreen pass extent must be non-zero".
void drawFullscreenPass(Backend::GraphicsDevice& device, Backend::RenderTarget* target,
                        Backend::GraphicsPipeline* pipeline, Backend::BindGroup* group, int width, int height,
                        std::string_view name);

class PostProcessor {
 public:
  PostProcessor();
  ~PostProcessor();
  PostProcessor(const PostProcessor&) = delete;
  PostProcessor& operator=(const PostProcessor&) = delete;

  void init(Backend::GraphicsDevice* device, int width, int height);
  // hdrColor must be RGBA16_FLOAT; gamma below 0.01 counts as 1.
  void process(Backend::Texture* hdrColor, float gamma, ToneMapMode mode, float exposure, const BloomConfig& bloom);
  void resize(int width, int height);
  Backend::Texture* getResult();
  Backend::Framebuffer* getOutputFramebuffer() { return output_.get(); }  // null before init
  void blitToScreen(int width, int height);

  // The bloom buffers (null until the first frame with bloom): the bright
  // extract (also the second blur buffer), the blur and the composite.
  Backend::Framebuffer* brightExtractFramebuffer() const { return brightExtract_.get(); }
  Backend::Framebuffer* blurFramebuffer() const { return blur_.get(); }
  Backend::Framebuffer* compositeFramebuffer() const { return composite_.get(); }

  // The GPU objects of one full-screen pass. The blur uses both output and
  // input slots (slot 0 reads or writes the bright-extract buffer); the
  // composite binds two sources (scene, bloom) into the group of slot 0.
  struct PassResources {
    std::array<std::unique_ptr<Backend::BindGroupLayout>, 3> emptyLayouts;
    std::unique_ptr<Backend::BindGroupLayout> passLayout;
    std::unique_ptr<Backend::PipelineLayout> pipelineLayout;
    std::unique_ptr<Backend::GraphicsPipeline> pipeline;
    std::unique_ptr<Backend::Sampler> sampler;
    std::unique_ptr<Backend::Buffer> params;
    std::array<std::unique_ptr<Backend::TextureView>, 2> outputViews;
    std::array<std::unique_ptr<Backend::RenderTarget>, 2> targets;
    std::array<std::unique_ptr<Backend::TextureView>, 2> sourceViews;
    std::array<std::unique_ptr<Backend::BindGroup>, 2> bindGroups;
    std::array<Backend::Texture*, 2> sources{};
  };

 private:
  enum Pass { TONE_MAP = 0, BRIGHT_EXTRACT = 1, BLUR = 2, COMPOSITE = 3 };

  void requireInit() const;
  void initPass(Pass pass);
  void rebuildOutputTarget(Pass pass, int slot);
  void releaseOutput(Pass pass, int slot);
  void releaseInputs(Pass pass);
  Backend::BindGroup* ensureBindings(Pass pass, int slot, Backend::Texture* a, Backend::Texture* b);
  void runPass(Pass pass, Backend::BindGroup* group, int slot, const std::array<float, 4>& params, int width,
               int height);
  void renderToneMapPass(Backend::Texture* source, float gamma, ToneMapMode mode, float exposure);
  void renderBrightExtractPass(Backend::Texture* source, Backend::Framebuffer* target, float threshold);
  Backend::Texture* renderBloomBlurPass(Backend::Texture* source, const BloomConfig& config);
  void renderBloomCompositePass(Backend::Texture* scene, Backend::Texture* bloom, Backend::Framebuffer* target,
                                float intensity);
  void ensureBloomBuffers(const BloomConfig& config);
  void resizeBloomSizeBuffers(int downsample);
  Backend::Framebuffer* framebufferOf(Pass pass, int slot) const;
  std::unique_ptr<Backend::Framebuffer> createHalfFloatFramebuffer(int width, int height) const;

  Backend::GraphicsDevice* device_ = nullptr;
  std::unique_ptr<Backend::Framebuffer> output_;
  std::array<PassResources, 4> passes_;
  std::unique_ptr<Backend::Framebuffer> brightExtract_;
  std::unique_ptr<Backend::Framebuffer> blur_;
  std::unique_ptr<Backend::Framebuffer> composite_;
  int width_ = 0;
  int height_ = 0;
  int bloomWidth_ = 0;
  int bloomHeight_ = 0;
  int bloomDownsample_ = 0;
};

}  // namespace HX
