#pragma once
// OpenGL textures, texture views and samplers.
//
// OpenGLTexture owns one GL texture object (2D or 2D multisample here),
// created from a validated TextureResourceDesc with optional initial pixels
// for level 0; no sampling parameters are set (they come from samplers).
// OpenGLTextureView stands for a whole texture (no GL object of its own) and
// must not outlive it. OpenGLSampler owns one GL sampler object.
// Validation failures throw std::invalid_argument. Render thread only; names
// are deleted only while the creating context is current.

#include <cstdint>

#include "backend/gl_context.h"
#include "backend/graphics_device.h"

namespace HX::Backend {

// GL formats of a TextureFormat; throws std::invalid_argument
// "unsupported TextureFormat" for UNDEFINED and unknown values.
struct GLTextureFormatInfo {
  unsigned internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  uint64_t bytesPerPixel = 0;
  bool depth = false;
  bool stencil = false;
};
GLTextureFormatInfo toGLTextureFormat(TextureFormat format);

bool isDepthFormat(TextureFormat format);

class OpenGLTexture final : public Texture {
 public:
  OpenGLTexture(const TextureResourceDesc& desc, const TextureInitialData* initialData);
  ~OpenGLTexture() override;
  OpenGLTexture(const OpenGLTexture&) = delete;
  OpenGLTexture& operator=(const OpenGLTexture&) = delete;

  void bind(int unit) override;
  void unbind() override;
  int getWidth() const override { return width_; }
  int getHeight() const override { return height_; }
  TextureFormat getFormat() const override { return format_; }
  TextureUsage getUsage() const override { return usage_; }
  uint32_t getMipLevelCount() const override { return mipLevelCount_; }
  uint32_t getSampleCount() const override { return sampleCount_; }
  uint32_t getDepthOrArrayLayers() const override { return depthOrArrayLayers_; }
  TextureDimension getDimension() const override { return dimension_; }
  uint64_t getNativeHandle() const override { return name_; }

  unsigned glName() const { return name_; }
  unsigned glTarget() const { return target_; }

 private:
  unsigned name_ = 0;
  unsigned target_ = 0;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  TextureFormat format_ = TextureFormat::UNDEFINED;
  TextureUsage usage_ = TextureUsage::NONE;
  uint32_t mipLevelCount_ = 1;
  uint32_t sampleCount_ = 1;
  uint32_t depthOrArrayLayers_ = 1;
  TextureDimension dimension_ = TextureDimension::D2;
  GLContextOwner owner_;
};

class OpenGLTextureView final : public TextureView {
 public:
  // Throws std::invalid_argument "texture view requires a texture" or
  // "invalid texture view: <reason>".
  OpenGLTextureView(OpenGLTexture* texture, const TextureViewDesc& desc);
  OpenGLTexture* getTexture() const override { return texture_; }
  const TextureViewDesc& getDesc() const override { return desc_; }

 private:
  OpenGLTexture* texture_;
  TextureViewDesc desc_;
};

// GL values of the sampler descriptor fields.
unsigned toGLWrap(TextureWrap wrap);
unsigned toGLMinFilter(TextureFilter filter);
unsigned toGLMagFilter(TextureFilter filter);

class OpenGLSampler final : public Sampler {
 public:
  explicit OpenGLSampler(const SamplerDesc& desc);
  ~OpenGLSampler() override;
  OpenGLSampler(const OpenGLSampler&) = delete;
  OpenGLSampler& operator=(const OpenGLSampler&) = delete;
  unsigned glName() const { return name_; }

 private:
  unsigned name_ = 0;
  GLContextOwner owner_;
};

}  // namespace HX::Backend
