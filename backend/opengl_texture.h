#pragma once
// OpenGL textures, texture views and samplers.
//
// OpenGLTexture owns one GL texture object (2D, 2D multisample or cube map):
// from a validated TextureResourceDesc with optional initial pixels for level
// 0 (no sampling parameters: they come from samplers), from a decoded 8-bit
// image (mipmapped, with its own sampling parameters), as a framebuffer
// attachment, or wrapping an existing cube map. Every texture carries a
// creation serial that is never reused, unlike GL names: caches keyed on a
// texture compare serials.
// OpenGLTextureView stands for a whole texture (no GL object of its own) and
// must not outlive it. OpenGLSampler owns one GL sampler object.
// Validation failures throw std::invalid_argument. Render thread only; names
// are deleted only while the creating context is current.

#include <cstdint>
#include <string>
#include <vector>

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
  // Decoded image (pixels may be null for an empty image): wrap REPEAT,
  // trilinear minification, linear magnification.
  explicit OpenGLTexture(const TextureDesc& desc);
  OpenGLTexture(const TextureDesc& desc, const SamplerDesc& sampler);
  // wrap, minFilter, magFilter carry GL enum values (truncated to integers).
  OpenGLTexture(const TextureDesc& desc, float wrap, float minFilter, float magFilter);
  // Framebuffer attachments: colour (RGBA8 or RGBA16F, linear, clamped) and
  // depth (24/8 with stencil, else 32-bit; nearest, sampled as (d, d, d, 1)).
  OpenGLTexture(int width, int height, FramebufferColorFormat format);
  OpenGLTexture(int width, int height, bool stencil);
  // Takes ownership of a complete GL cube map; throws std::invalid_argument
  // "invalid OpenGL cubemap texture" for name 0 or a non-positive size.
  OpenGLTexture(unsigned glName, int width, int height);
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
  int getChannels() const { return channels_; }
  uint64_t creationSerial() const { return serial_; }

  // Sampling parameters of the texture bound to this texture's target.
  void setWrapParam(unsigned s, unsigned t);
  void setWarpParam(float wrap);
  void setFilterParam(float minFilter, float magFilter);

  // Re-specifies level 0 of an attachment texture at a new size, keeping the
  // GL name (render targets and bind groups on it stay valid).
  void resizeAttachment(int width, int height);

 private:
  void uploadImage(const TextureDesc& desc);
  void createAttachment(int width, int height);

  uint64_t serial_ = 0;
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
  float wrap_ = 0;
  float minFilter_ = 0;
  float magFilter_ = 0;
  GLContextOwner owner_;
};

// Decodes an image file with its own channel count (rows top first unless
// flipped; the flip is set for this thread only). Files that
// Foundation::imageFileProblem refuses are not decoded. On failure prints
// "Failed to load texture '<path>': <reason>" on stderr and returns a 0 x 0
// descriptor without pixels. The caller frees data with freeImage.
TextureDesc loadImage(std::string path, bool flipVertically);
void freeImage(TextureDesc& desc);

// Cube maps as GL names (0 on failure, with a line on stderr): six faces in
// the order +X, -X, +Y, -Y, +Z, -Z, or one horizontal (4 x 3) or vertical
// (3 x 4) cross image.
unsigned loadCubemapFaces(const std::vector<std::string>& paths);
unsigned loadCubemapCrossImage(const std::string& path);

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
