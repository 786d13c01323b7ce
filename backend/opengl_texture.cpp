#include "backend/opengl_texture.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include <epoxy/gl.h>

namespace HX::Backend {

namespace {

// Indexed by TextureFormat; entry 0 (UNDEFINED) is never returned.
constexpr std::array<GLTextureFormatInfo, 7> kFormats{{
    {},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, false},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, true, true},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, true, false},
}};

[[noreturn]] void invalidDescriptor(const char* reason) {
  throw std::invalid_argument(std::string("invalid texture descriptor: ") + reason);
}

void validateResourceDesc(const TextureResourceDesc& d) {
  if (d.width == 0 || d.height == 0 || d.depthOrArrayLayers == 0) {
    invalidDescriptor("texture extent dimensions must be greater than zero");
  }
  if (d.format == TextureFormat::UNDEFINED) invalidDescriptor("texture format must be explicit");
  if (d.usage == TextureUsage::NONE) invalidDescriptor("texture usage must not be None");
  if (d.mipLevelCount == 0) invalidDescriptor("texture mip level count must be greater than zero");
  if (d.sampleCount == 0) invalidDescriptor("texture sample count must be greater than zero");
  const bool attachment = hasFlag(d.usage, TextureUsage::RENDER_ATTACHMENT);
  const bool sampled = hasFlag(d.usage, TextureUsage::TEXTURE_BINDING);
  bool oneDimensionRule = false;
  if (d.sampleCount == 1) {
    if (attachment && d.dimension != TextureDimension::D2) invalidDescriptor("initial RHI render attachments must be 2D");
    oneDimensionRule = !attachment;
  } else if (d.sampleCount == 4) {
    if (d.mipLevelCount != 1) invalidDescriptor("multisampled textures cannot have mip levels");
    if (attachment && d.dimension != TextureDimension::D2) invalidDescriptor("initial RHI render attachments must be 2D");
    if (sampled) invalidDescriptor("initial RHI cannot sample multisampled textures directly");
    oneDimensionRule = !attachment;
  } else {
    invalidDescriptor("initial RHI supports texture sample counts 1 and 4");
  }
  if (oneDimensionRule && d.dimension == TextureDimension::D1 && d.height != 1) {
    invalidDescriptor("1D texture height must be one");
  }
}

}  // namespace

GLTextureFormatInfo toGLTextureFormat(TextureFormat format) {
  const auto index = static_cast<size_t>(format);
  if (index == 0 || index >= kFormats.size()) throw std::invalid_argument("unsupported TextureFormat");
  return kFormats[index];
}

bool isDepthFormat(TextureFormat format) {
  return format == TextureFormat::DEPTH24_STENCIL8 || format == TextureFormat::DEPTH32_FLOAT;
}

OpenGLTexture::OpenGLTexture(const TextureResourceDesc& desc, const TextureInitialData* initialData)
    : target_(desc.sampleCount < 2 ? GL_TEXTURE_2D : GL_TEXTURE_2D_MULTISAMPLE),
      width_(static_cast<int>(desc.width)),
      height_(static_cast<int>(desc.height)),
      format_(desc.format),
      usage_(desc.usage),
      mipLevelCount_(desc.mipLevelCount),
      sampleCount_(desc.sampleCount),
      depthOrArrayLayers_(desc.depthOrArrayLayers),
      dimension_(desc.dimension) {
  validateResourceDesc(desc);
  if (desc.depthOrArrayLayers != 1 || desc.dimension != TextureDimension::D2) {
    throw std::invalid_argument("OpenGL bootstrap currently supports only single-layer 2D textures");
  }
  const GLTextureFormatInfo info = toGLTextureFormat(desc.format);
  uint64_t bytesPerRow = 0;
  if (initialData) {
    if (sampleCount_ > 1) throw std::invalid_argument("multisampled textures do not accept initial data");
    const uint64_t packedRow = uint64_t{desc.width} * info.bytesPerPixel;
    bytesPerRow = initialData->bytesPerRow == 0 ? packedRow : initialData->bytesPerRow;
    if (!initialData->data) throw std::invalid_argument("initial texture data is null");
    if (bytesPerRow < packedRow || bytesPerRow % info.bytesPerPixel != 0) {
      throw std::invalid_argument("initial texture bytesPerRow is incompatible with format");
    }
    if (initialData->size < packedRow + uint64_t{desc.height - 1} * bytesPerRow) {
      throw std::invalid_argument("initial texture data is smaller than the declared extent");
    }
  }

  glGenTextures(1, &name_);
  glBindTexture(target_, name_);
  if (sampleCount_ == 1) {
    glTexParameteri(target_, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(target_, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(mipLevelCount_ - 1));
    if (initialData) {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / info.bytesPerPixel));
    }
    int w = width_;
    int h = height_;
    for (uint32_t level = 0; level < mipLevelCount_; ++level) {
      const void* pixels = level == 0 && initialData ? initialData->data : nullptr;
      glTexImage2D(target_, static_cast<GLint>(level), static_cast<GLint>(info.internalFormat), w, h, 0, info.format,
                   info.type, pixels);
      w = std::max(1, w / 2);
      h = std::max(1, h / 2);
    }
    if (initialData) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
  } else {
    glTexImage2DMultisample(target_, static_cast<GLsizei>(sampleCount_), info.internalFormat, width_, height_, GL_TRUE);
  }
  if (!desc.label.empty() && glDebugAvailable()) glObjectLabel(GL_TEXTURE, name_, -1, desc.label.c_str());
  glBindTexture(target_, 0);
}

OpenGLTexture::~OpenGLTexture() {
  if (name_ != 0 && owner_.isCurrent()) glDeleteTextures(1, &name_);
}

void OpenGLTexture::bind(int unit) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(target_, name_);
}

void OpenGLTexture::unbind() { glBindTexture(target_, 0); }

OpenGLTextureView::OpenGLTextureView(OpenGLTexture* texture, const TextureViewDesc& desc)
    : texture_(texture), desc_(desc) {
  if (!texture) throw std::invalid_argument("texture view requires a texture");
  if (desc_.format == TextureFormat::UNDEFINED) desc_.format = texture->getFormat();
  const auto invalid = [](const char* reason) {
    throw std::invalid_argument(std::string("invalid texture view: ") + reason);
  };
  const TextureFormat format = texture->getFormat();
  const uint64_t mips = texture->getMipLevelCount();
  const uint64_t layers = texture->getDepthOrArrayLayers();
  if (desc_.format != format) invalid("view format reinterpretation is not supported yet");
  if (desc_.mipLevelCount == 0 || desc_.baseMipLevel >= mips || mips - desc_.baseMipLevel < desc_.mipLevelCount) {
    invalid("texture view mip range is out of bounds");
  }
  if (desc_.arrayLayerCount == 0 || desc_.baseArrayLayer >= layers ||
      layers - desc_.baseArrayLayer < desc_.arrayLayerCount) {
    invalid("texture view array-layer range is out of bounds");
  }
  if (desc_.aspect == TextureAspect::DEPTH_ONLY && !isDepthFormat(format)) invalid("DepthOnly aspect requires a depth format");
  if (desc_.aspect == TextureAspect::STENCIL_ONLY && format != TextureFormat::DEPTH24_STENCIL8) {
    invalid("StencilOnly aspect requires a stencil format");
  }
  if (desc_.dimension == TextureViewDimension::CUBE &&
      (texture->getDimension() != TextureDimension::D2 || desc_.arrayLayerCount != 6)) {
    invalid("cube view requires six layers of a 2D texture");
  }
  if (desc_.baseMipLevel != 0 || desc_.mipLevelCount != mips || desc_.baseArrayLayer != 0 ||
      desc_.arrayLayerCount != layers) {
    throw std::invalid_argument("OpenGL bootstrap supports full-resource texture views only");
  }
}

unsigned toGLWrap(TextureWrap wrap) {
  switch (wrap) {
    case TextureWrap::CLAMP_TO_EDGE: return GL_CLAMP_TO_EDGE;
    case TextureWrap::MIRRORED_REPEAT: return GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
  }
}

unsigned toGLMinFilter(TextureFilter filter) {
  switch (filter) {
    case TextureFilter::NEAREST: return GL_NEAREST;
    case TextureFilter::LINEAR_MIPMAP_LINEAR: return GL_LINEAR_MIPMAP_LINEAR;
    default: return GL_LINEAR;
  }
}

unsigned toGLMagFilter(TextureFilter filter) { return filter == TextureFilter::NEAREST ? GL_NEAREST : GL_LINEAR; }

OpenGLSampler::OpenGLSampler(const SamplerDesc& desc) {
  glGenSamplers(1, &name_);
  glSamplerParameteri(name_, GL_TEXTURE_WRAP_S, static_cast<GLint>(toGLWrap(desc.wrap_u)));
  glSamplerParameteri(name_, GL_TEXTURE_WRAP_T, static_cast<GLint>(toGLWrap(desc.wrap_v)));
  glSamplerParameteri(name_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(toGLMinFilter(desc.min_filter)));
  glSamplerParameteri(name_, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(toGLMagFilter(desc.mag_filter)));
  if (!desc.label.empty() && glDebugAvailable()) glObjectLabel(GL_SAMPLER, name_, -1, desc.label.c_str());
}

OpenGLSampler::~OpenGLSampler() {
  if (name_ != 0 && owner_.isCurrent()) glDeleteSamplers(1, &name_);
}

}  // namespace HX::Backend
