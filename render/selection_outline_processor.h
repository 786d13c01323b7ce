#pragma once
// SelectionOutlineProcessor: composites a coloured outline around the
// selected object. It reads the scene colour (RGBA16_FLOAT) and the selection
// mask (RGBA8_UNORM, red >= 0.5 inside) and writes into its own RGBA16F
// framebuffer the scene with every pixel outside the mask that has a mask
// pixel within a square window of r = clamp(ceil(radius), 1, 8) pixels
// (this processor's pixels) blended towards `color` by its alpha.
//
// Owns every GPU object it creates; the device must outlive it. Render thread
// only. Missing inputs or a non-positive size draw nothing; getResult,
// blitToScreen and resize before init throw std::logic_error; device
// failures (sources of another format, ...) propagate.

#include <array>
#include <memory>

#include "backend/graphics_device.h"

namespace HX {

class SelectionOutlineProcessor {
 public:
  SelectionOutlineProcessor();
  ~SelectionOutlineProcessor();
  SelectionOutlineProcessor(const SelectionOutlineProcessor&) = delete;
  SelectionOutlineProcessor& operator=(const SelectionOutlineProcessor&) = delete;

  void init(Backend::GraphicsDevice* device, int width, int height);
  void renderOutlineCompositePass(Backend::Texture* sceneColor, Backend::Texture* mask);
  void resize(int width, int height);
  Backend::Texture* getResult();
  Backend::Framebuffer* getOutputFramebuffer() { return output_.get(); }  // null before init
  void blitToScreen(int width, int height);

  bool enabled = true;                                  // the owner draws mask and outline only when set
  std::array<float, 4> color{1.0f, 0.58f, 0.0f, 1.0f};  // RGBA; alpha is the blend weight
  float radius = 2.0f;                                  // pixels

 private:
  void requireInit() const;
  void rebuildOutputTarget();
  void ensurePassBindings(Backend::Texture* sceneColor, Backend::Texture* mask);
  void releaseBindings();

  Backend::GraphicsDevice* device_ = nullptr;
  std::unique_ptr<Backend::Framebuffer> output_;
  std::array<std::unique_ptr<Backend::BindGroupLayout>, 3> emptyLayouts_;
  std::unique_ptr<Backend::BindGroupLayout> passLayout_;
  std::unique_ptr<Backend::PipelineLayout> pipelineLayout_;
  std::unique_ptr<Backend::GraphicsPipeline> pipeline_;
  std::unique_ptr<Backend::Sampler> sampler_;
  std::unique_ptr<Backend::Buffer> params_;
  std::unique_ptr<Backend::TextureView> outputView_;
  std::unique_ptr<Backend::RenderTarget> outputTarget_;
  std::unique_ptr<Backend::TextureView> sceneView_;
  std::unique_ptr<Backend::TextureView> maskView_;
  std::unique_ptr<Backend::BindGroup> bindGroup_;
  Backend::Texture* sceneTexture_ = nullptr;
  Backend::Texture* maskTexture_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace HX
