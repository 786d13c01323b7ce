#pragma once
// The colour and depth attachments of a render pass as one GL framebuffer
// object, validated when built, plus a second framebuffer that resolves
// multisampled colour attachments into single-sample textures at the end of
// a pass. The attachment textures are not owned and must outlive the
// target. Validation failures throw std::invalid_argument, an incomplete
// framebuffer std::runtime_error; in both cases no framebuffer is left
// behind and framebuffer 0 is bound. Render thread only.

#include <vector>

#include "backend/gl_context.h"
#include "backend/graphics_device.h"

namespace HX::Backend {

class OpenGLTexture;

class OpenGLRenderTarget final : public RenderTarget {
 public:
  explicit OpenGLRenderTarget(const RenderPassDesc& desc);
  ~OpenGLRenderTarget() override;
  OpenGLRenderTarget(const OpenGLRenderTarget&) = delete;
  OpenGLRenderTarget& operator=(const OpenGLRenderTarget&) = delete;

  const RenderPassDesc& getDesc() const override { return desc_; }
  int getWidth() const override { return width_; }
  int getHeight() const override { return height_; }
  uint32_t getSampleCount() const override { return sampleCount_; }

  // Binds the framebuffer, sets its draw buffers, turns sRGB encoding of
  // writes on exactly when a colour attachment is RGBA8_UNORM_SRGB, and
  // clears what the load operations ask for (subject to the current write
  // masks and scissor; clear colours are linear).
  void beginPass() const;
  // Resolves multisampled colour attachments, then binds framebuffer 0.
  void endPass() const;

  unsigned glFramebuffer() const { return framebuffer_; }
  unsigned glResolveFramebuffer() const { return resolveFramebuffer_; }

 private:
  void build();
  void setDrawBuffers() const;

  unsigned framebuffer_ = 0;
  unsigned resolveFramebuffer_ = 0;
  RenderPassDesc desc_;
  int width_ = 0;
  int height_ = 0;
  uint32_t sampleCount_ = 1;
  std::vector<unsigned> drawBuffers_;
  bool srgbWrites_ = false;
  std::vector<OpenGLTexture*> resolveTextures_;
  OpenGLTexture* depthTexture_ = nullptr;
  GLContextOwner owner_;
};

}  // namespace HX::Backend
