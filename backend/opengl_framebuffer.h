#pragma once
// An offscreen framebuffer that owns its colour and depth textures, with an
// optional multisampled twin of renderbuffers resolved into the textures, a
// blit to the window and read-back of the colour as tightly packed 8-bit RGB
// rows, also at another size through a kept second framebuffer. Sizes are
// pixels; negative sizes throw std::invalid_argument. resize keeps every GL
// name. Render thread only; names are deleted only in their own context.

#include <cstdint>
#include <memory>
#include <vector>

#include "backend/gl_context.h"
#include "backend/graphics_device.h"

namespace HX::Backend {

class OpenGLTexture;

class OpenGLFramebuffer final : public Framebuffer {
 public:
  // Incomplete framebuffers are reported on stdout and still returned.
  explicit OpenGLFramebuffer(const FramebufferDesc& desc);
  ~OpenGLFramebuffer() override;
  OpenGLFramebuffer(const OpenGLFramebuffer&) = delete;
  OpenGLFramebuffer& operator=(const OpenGLFramebuffer&) = delete;

  void bind() override;
  void unbind() override;
  void resize(int width, int height) override;
  void resolve() override;
  void blitToScreen(int width, int height) override;
  std::vector<uint8_t> readColorPixels(bool flipVertically) override;
  // Throws std::invalid_argument "readback width and height must be
  // positive"; resampling is the bilinear filtering of a GL blit.
  std::vector<uint8_t> readColorPixelsResized(int width, int height, bool flipVertically) override;
  Texture* getColorTexture() override;
  Texture* getDepthTexture() override;
  Texture* getStencilTexture() override { return nullptr; }
  Texture* getDepthStencilTexture() override { return nullptr; }

  const FramebufferDesc& getDesc() const { return desc_; }
  unsigned glFramebuffer() const { return textureFramebuffer_; }
  unsigned glMultisampleFramebuffer() const { return multisampleFramebuffer_; }
  // The kept framebuffer of resized read-backs (null before the first one).
  OpenGLFramebuffer* scaledFramebuffer() const { return scaled_.get(); }

 private:
  void specifyRenderbuffers() const;

  unsigned textureFramebuffer_ = 0;
  std::unique_ptr<OpenGLTexture> colorTexture_;
  std::unique_ptr<OpenGLTexture> depthTexture_;
  unsigned multisampleFramebuffer_ = 0;
  unsigned multisampleColor_ = 0;
  unsigned multisampleDepth_ = 0;
  FramebufferDesc desc_;
  std::unique_ptr<OpenGLFramebuffer> scaled_;
  std::vector<uint8_t> scratchRow_;  // row swap space of flipped read-backs
  GLContextOwner owner_;
};

}  // namespace HX::Backend
