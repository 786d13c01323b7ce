#pragma once
// The scene target as the application builds it: a 4-sample RGBA16F colour
// and DEPTH24_STENCIL8 depth pair, cleared by a pass of its own, drawn into
// by the scene passes with LOAD, and resolved into a single-sample RGBA16F
// texture that is read back with readTexture.

#include <array>
#include <memory>

#include "backend/graphics_device.h"

namespace HX::Test {

class SceneTarget {
 public:
  SceneTarget(Backend::GraphicsDevice& device, uint32_t width, uint32_t height,
              std::array<float, 4> clearColor = {0.2f, 0.3f, 0.3f, 1.0f})
      : device_(device), width_(width), height_(height) {
    using namespace Backend;
    colorMs_ = texture(TextureFormat::RGBA16_FLOAT, 4, TextureUsage::RENDER_ATTACHMENT);
    depthMs_ = texture(TextureFormat::DEPTH24_STENCIL8, 4, TextureUsage::RENDER_ATTACHMENT);
    resolved_ = texture(TextureFormat::RGBA16_FLOAT, 1,
                        TextureUsage::RENDER_ATTACHMENT | TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_SRC);
    colorView_ = device.createTextureView(colorMs_.get(), TextureViewDesc{});
    depthView_ = device.createTextureView(depthMs_.get(), TextureViewDesc{});
    resolvedView_ = device.createTextureView(resolved_.get(), TextureViewDesc{});
    clear_ = target(LoadOp::CLEAR, clearColor, "scene_clear");
    scene_ = target(LoadOp::LOAD, clearColor, "scene_target");
  }

  // Clears colour and depth with a pass of its own.
  void clear() {
    auto encoder = device_.createCommandEncoder();
    encoder->beginRenderPass(clear_.get())->end();
    auto commands = encoder->finish();
    device_.submit(*commands);
  }

  Backend::RenderTarget* target() const { return scene_.get(); }
  Backend::TextureReadback read() { return device_.readTexture(resolvedView_.get()); }
  uint32_t width() const { return width_; }
  Backend::Texture* colorTexture() const { return colorMs_.get(); }
  Backend::Texture* depthTexture() const { return depthMs_.get(); }
  Backend::Texture* resolvedTexture() const { return resolved_.get(); }
  uint32_t height() const { return height_; }

 private:
  std::unique_ptr<Backend::Texture> texture(Backend::TextureFormat format, uint32_t samples,
                                            Backend::TextureUsage usage) {
    Backend::TextureResourceDesc desc;
    desc.width = width_;
    desc.height = height_;
    desc.format = format;
    desc.sampleCount = samples;
    desc.usage = usage;
    return device_.createTexture(desc, nullptr);
  }
  std::unique_ptr<Backend::RenderTarget> target(Backend::LoadOp load, std::array<float, 4> clearColor,
                                                const char* label) {
    Backend::RenderPassDesc pass;
    Backend::ColorAttachmentDesc color;
    color.view = colorView_.get();
    // Only the drawing target resolves: the clear pass has nothing to resolve.
    if (load == Backend::LoadOp::LOAD) color.resolveTarget = resolvedView_.get();
    color.loadOp = load;
    color.clearColor = clearColor;
    pass.colorAttachments.push_back(color);
    Backend::DepthStencilAttachmentDesc depth;
    depth.view = depthView_.get();
    depth.depthLoadOp = load;
    depth.stencilLoadOp = load;
    pass.depthStencilAttachment = depth;
    pass.label = label;
    return device_.createRenderTarget(pass);
  }

  Backend::GraphicsDevice& device_;
  uint32_t width_, height_;
  std::unique_ptr<Backend::Texture> colorMs_, depthMs_, resolved_;
  std::unique_ptr<Backend::TextureView> colorView_, depthView_, resolvedView_;
  std::unique_ptr<Backend::RenderTarget> clear_, scene_;
};

}  // namespace HX::Test
