/*
 * Builds, fills and deletes GL textures and samplers, and checks the descriptors of textures and
 * views. The descriptor constructor finishes its checks before it generates a GL name. The image
 * constructors share uploadImage, which leaves the texture bound so that sampling parameters can
 * follow, while the attachment constructors share createAttachment, which ends unbound, so they
 * bind again. The cube map loaders return bare GL names, which the cube map constructor can take
 * over. Uploads go through the active unit's texture binding and end with it at 0, so a caller
 * that relied on that binding must restore it.
 */
#include "backend/opengl_texture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <stdexcept>
#include <string>

#include <epoxy/gl.h>

#include "foundation/image_file_check.h"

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

// Throws on every path, so a failed check ends validation at once and the checks after it may rely
// on the earlier ones having held.
[[noreturn]] void invalidDescriptor(const char* reason) {
  throw std::invalid_argument(std::string("invalid texture descriptor: ") + reason);
}

// The first rule broken decides the message. These rules are wider than what the constructor
// accepts: a 1D texture of height 1 for sampling passes here and is then refused there for not
// being 2D.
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
    // Attachments that are not 2D have just been refused, so the 1D height rule is left to the
    // other usages.
    oneDimensionRule = !attachment;
  } else if (d.sampleCount == 4) {
    // Multisample storage has a single level in GL, so a longer mip chain could not be allocated.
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

// The increment comes before the return, so the first serial is 1 and 0 remains the value of a
// texture that has not been given one. The atomic counter keeps serials distinct even if threads
// call this together.
uint64_t nextSerial() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

// Storage of attachment textures, as framebuffers create and resize them.
// Depth without stencil is 32-bit fixed point (recorded as DEPTH32_FLOAT).
struct AttachmentFormat {
  GLint internalFormat;
  GLenum format;
  GLenum type;
};
// Format and type matter although attachments are allocated without pixels: GL checks them against
// the internal format even for a null pointer, and refuses a depth format paired with a colour
// layout.
AttachmentFormat attachmentFormat(TextureFormat format) {
  switch (format) {
    case TextureFormat::RGBA16_FLOAT: return {GL_RGBA16F, GL_RGBA, GL_FLOAT};
    case TextureFormat::DEPTH24_STENCIL8: return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
    case TextureFormat::DEPTH32_FLOAT: return {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_FLOAT};
    default: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
  }
}

// Works on whatever texture is bound to the target on the active unit, so the caller binds first.
// The wrap mode is applied to both S and T.
void setSampling(GLenum target, GLint wrap, GLint minFilter, GLint magFilter) {
  glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magFilter);
}

// Creates and binds a cube map with the loaders' sampling parameters.
GLuint beginCubemap() {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  // The loaders upload level 0 only. GL's default minification filter reads mipmaps, which would
  // make such a cube map incomplete, so a filter without mipmaps has to be set.
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  return name;
}

// Expects the cube map to be bound already and tightly packed rows of four bytes per pixel. The
// unpack alignment goes back to GL's default of 4 because it is context state that later uploads
// would inherit.
void uploadCubeFace(int face, int width, int height, const unsigned char* rgba) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The six face targets are consecutive GL enum values in the order +X, -X, +Y, -Y, +Z, -Z, so
  // face 0 is +X and face 5 is -Z.
  glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA, width, height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

}  // namespace

GLTextureFormatInfo toGLTextureFormat(TextureFormat format) {
  const auto index = static_cast<size_t>(format);
  // The range check must come before the lookup, and it ties the table to the enum: a new
  // TextureFormat value is refused until kFormats has an entry at its position.
  if (index == 0 || index >= kFormats.size()) throw std::invalid_argument("unsupported TextureFormat");
  return kFormats[index];
}

bool isDepthFormat(TextureFormat format) {
  return format == TextureFormat::DEPTH24_STENCIL8 || format == TextureFormat::DEPTH32_FLOAT;
}

OpenGLTexture::OpenGLTexture(const TextureResourceDesc& desc, const TextureInitialData* initialData)
    : serial_(nextSerial()),
      target_(desc.sampleCount < 2 ? GL_TEXTURE_2D : GL_TEXTURE_2D_MULTISAMPLE),
      width_(static_cast<int>(desc.width)),
      height_(static_cast<int>(desc.height)),
      format_(desc.format),
      usage_(desc.usage),
      mipLevelCount_(desc.mipLevelCount),
      sampleCount_(desc.sampleCount),
      depthOrArrayLayers_(desc.depthOrArrayLayers),
      dimension_(desc.dimension) {
  // All checks stand before glGenTextures. The destructor does not run for an object whose
  // constructor throws, so a name generated earlier would never be deleted.
  validateResourceDesc(desc);
  if (desc.depthOrArrayLayers != 1 || desc.dimension != TextureDimension::D2) {
    throw std::invalid_argument("OpenGL bootstrap currently supports only single-layer 2D textures");
  }
  const GLTextureFormatInfo info = toGLTextureFormat(desc.format);
  uint64_t bytesPerRow = 0;
  if (initialData) {
    if (sampleCount_ > 1) throw std::invalid_argument("multisampled textures do not accept initial data");
    // Widened to 64 bits before multiplying, so a large width cannot wrap and slip past the size
    // checks. A bytesPerRow of 0 from the caller means tightly packed rows.
    const uint64_t packedRow = uint64_t{desc.width} * info.bytesPerPixel;
    bytesPerRow = initialData->bytesPerRow == 0 ? packedRow : initialData->bytesPerRow;
    if (!initialData->data) throw std::invalid_argument("initial texture data is null");
    // GL takes the row stride in whole pixels, not bytes, hence the divisibility test. For RGBA8
    // at width 3 the packed row is 12 bytes; a stride of 16 passes as 4 pixels, while 14 is
    // refused.
    if (bytesPerRow < packedRow || bytesPerRow % info.bytesPerPixel != 0) {
      throw std::invalid_argument("initial texture bytesPerRow is incompatible with format");
    }
    // The last row needs no padding. With a packed row of 12 bytes, a stride of 16 and a height of
    // 2, 12 + 1 * 16 = 28 bytes are enough, not 32.
    if (initialData->size < packedRow + uint64_t{desc.height - 1} * bytesPerRow) {
      throw std::invalid_argument("initial texture data is smaller than the declared extent");
    }
  }

  glGenTextures(1, &name_);
  glBindTexture(target_, name_);
  if (sampleCount_ == 1) {
    glTexParameteri(target_, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is far beyond a short chain, which would leave the texture
    // incomplete under mipmapped filtering. Three levels give a maximum of 2.
    glTexParameteri(target_, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(mipLevelCount_ - 1));
    if (initialData) {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / info.bytesPerPixel));
    }
    int w = width_;
    int h = height_;
    for (uint32_t level = 0; level < mipLevelCount_; ++level) {
      // Only level 0 receives the caller's pixels; the further levels are allocated with undefined
      // contents and have to be filled later.
      const void* pixels = level == 0 && initialData ? initialData->data : nullptr;
      glTexImage2D(target_, static_cast<GLint>(level), static_cast<GLint>(info.internalFormat), w, h, 0, info.format,
                   info.type, pixels);
      // Each level halves the one before, rounding down but never below 1, as GL requires of a mip
      // chain: 5x3 is followed by 2x1 and then 1x1.
      w = std::max(1, w / 2);
      h = std::max(1, h / 2);
    }
    if (initialData) {
      // Row length and alignment are context state, so both return to GL's defaults; a leftover
      // row length would skew the next upload by other code.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
  } else {
    // GL_TRUE asks for fixed sample locations, the same for every texel. Multisample textures take
    // no filter or wrap parameters and no pixel upload, so this branch only allocates.
    glTexImage2DMultisample(target_, static_cast<GLsizei>(sampleCount_), info.internalFormat, width_, height_, GL_TRUE);
  }
  // Must follow the bind, because a generated name becomes a texture object only when first bound.
  // The length -1 tells GL that the label is null-terminated.
  if (!desc.label.empty() && glDebugAvailable()) glObjectLabel(GL_TEXTURE, name_, -1, desc.label.c_str());
  glBindTexture(target_, 0);
}

// Shared by the three image constructors. It returns with the texture still bound to
// GL_TEXTURE_2D, and they depend on that to set the sampling parameters before unbinding.
void OpenGLTexture::uploadImage(const TextureDesc& desc) {
  serial_ = nextSerial();
  target_ = GL_TEXTURE_2D;
  width_ = desc.width;
  height_ = desc.height;
  channels_ = desc.channels;
  format_ = desc.channels == 1 ? TextureFormat::R8_UNORM : TextureFormat::RGBA8_UNORM;
  usage_ = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST;
  const unsigned char* pixels = desc.data;
  // Declared outside the switch because pixels may point into it until glTexImage2D has copied the
  // data.
  std::vector<unsigned char> expanded;
  GLenum glFormat = GL_RGBA;
  switch (desc.channels) {
    case 1: glFormat = GL_RED; break;
    case 3: glFormat = GL_RGB; break;
    case 4: break;
    default:
      std::cerr << "Unsupported channel count: " << desc.channels << std::endl;
      // Grey-with-alpha images become RGBA, reading exactly w x h x 2 bytes;
      // other counts leave the texture without pixels.
      if (desc.channels == 2 && pixels && desc.width > 0 && desc.height > 0) {
        // Both factors are widened first: 50000 x 50000 is 2,500,000,000 pixels, more than a
        // 32-bit int can hold.
        const size_t count = static_cast<size_t>(desc.width) * static_cast<size_t>(desc.height);
        expanded.resize(count * 4);
        for (size_t i = 0; i < count; ++i) {
          // The source pair (200, 128) becomes (200, 200, 200, 128): grey goes to the three colour
          // channels and the second byte becomes alpha.
          const unsigned char grey = pixels[2 * i];
          expanded[4 * i] = expanded[4 * i + 1] = expanded[4 * i + 2] = grey;
          expanded[4 * i + 3] = pixels[2 * i + 1];
        }
        pixels = expanded.data();
      } else {
        pixels = nullptr;
      }
      break;
  }
  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  // Rows of one- and three-channel images need not be a multiple of 4 bytes. An RGB row of 3
  // pixels has 9 bytes, and with GL's default alignment of 4 each next row would be read from byte
  // 12.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glFormat), width_, height_, 0, glFormat, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Builds the levels below 0 that a mipmapped minification filter needs; without them the
  // trilinear default would sample an incomplete texture.
  glGenerateMipmap(GL_TEXTURE_2D);
}

OpenGLTexture::OpenGLTexture(const TextureDesc& desc) {
  uploadImage(desc);
  setSampling(GL_TEXTURE_2D, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
}

OpenGLTexture::OpenGLTexture(const TextureDesc& desc, const SamplerDesc& sampler) {
  uploadImage(desc);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(toGLWrap(sampler.wrap_u)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(toGLWrap(sampler.wrap_v)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(toGLMinFilter(sampler.min_filter)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(toGLMagFilter(sampler.mag_filter)));
  glBindTexture(GL_TEXTURE_2D, 0);
}

OpenGLTexture::OpenGLTexture(const TextureDesc& desc, float wrap, float minFilter, float magFilter) {
  uploadImage(desc);
  wrap_ = wrap;
  minFilter_ = minFilter;
  magFilter_ = magFilter;
  setWarpParam(wrap);
  setFilterParam(minFilter, magFilter);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// The constructor has to set format_ before calling this, since resizeAttachment chooses the
// storage from it.
void OpenGLTexture::createAttachment(int width, int height) {
  serial_ = nextSerial();
  target_ = GL_TEXTURE_2D;
  usage_ = TextureUsage::TEXTURE_BINDING | TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC;
  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  resizeAttachment(width, height);
}

// The serial stays as it was, so caches keyed on it still match after a resize. The old contents
// are discarded, and the binding of GL_TEXTURE_2D on the active unit ends at 0.
void OpenGLTexture::resizeAttachment(int width, int height) {
  width_ = width;
  height_ = height;
  const AttachmentFormat f = attachmentFormat(format_);
  glBindTexture(GL_TEXTURE_2D, name_);
  glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, width, height, 0, f.format, f.type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
}

OpenGLTexture::OpenGLTexture(int width, int height, FramebufferColorFormat format) {
  channels_ = 4;
  format_ = format == FramebufferColorFormat::RGBA16F ? TextureFormat::RGBA16_FLOAT : TextureFormat::RGBA8_UNORM;
  createAttachment(width, height);
  // createAttachment ended with resizeAttachment, which unbinds, so the texture is bound again for
  // its parameters to reach it.
  glBindTexture(GL_TEXTURE_2D, name_);
  setSampling(GL_TEXTURE_2D, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
}

OpenGLTexture::OpenGLTexture(int width, int height, bool stencil) {
  channels_ = 1;
  format_ = stencil ? TextureFormat::DEPTH24_STENCIL8 : TextureFormat::DEPTH32_FLOAT;
  createAttachment(width, height);
  glBindTexture(GL_TEXTURE_2D, name_);
  setSampling(GL_TEXTURE_2D, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
  // A depth texture yields only a red component. Copying it to green and blue and fixing alpha at
  // 1 makes a sampled depth of 0.5 read as (0.5, 0.5, 0.5, 1), so it can be displayed as grey.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_RED);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_RED);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  glBindTexture(GL_TEXTURE_2D, 0);
}

OpenGLTexture::OpenGLTexture(unsigned glName, int width, int height)
    : serial_(nextSerial()),
      target_(GL_TEXTURE_CUBE_MAP),
      width_(width),
      height_(height),
      channels_(4),
      format_(TextureFormat::RGBA8_UNORM),
      usage_(TextureUsage::TEXTURE_BINDING),
      depthOrArrayLayers_(6) {
  // When this throws, the name has not been taken over and the destructor does not run, so the
  // caller still has to delete it.
  if (glName == 0 || width <= 0 || height <= 0) throw std::invalid_argument("invalid OpenGL cubemap texture");
  name_ = glName;
}

void OpenGLTexture::setWrapParam(unsigned s, unsigned t) {
  glTexParameteri(target_, GL_TEXTURE_WRAP_S, static_cast<GLint>(s));
  glTexParameteri(target_, GL_TEXTURE_WRAP_T, static_cast<GLint>(t));
}

// Enum values survive the trip through float because they are small whole numbers: GL_REPEAT is
// 10497, and float represents integers exactly up to 16,777,216. The one mode serves both axes.
void OpenGLTexture::setWarpParam(float wrap) {
  const auto value = static_cast<unsigned>(wrap);
  setWrapParam(value, value);
}

void OpenGLTexture::setFilterParam(float minFilter, float magFilter) {
  glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
}

TextureDesc loadImage(std::string path, bool flipVertically) {
  TextureDesc desc;
  // Set before decoding so that a failed load still carries a channel count that uploadImage
  // accepts, and its result can be made into an empty texture.
  desc.channels = 4;
  desc.path = std::move(path);
  Foundation::DecodedImage image = Foundation::loadImageFile(desc.path, 0, flipVertically);
  if (!image.pixels) {
    std::cerr << "Failed to load texture '" << desc.path << "': " << image.problem << std::endl;
    return desc;
  }
  desc.width = image.width;
  desc.height = image.height;
  desc.channels = image.channels;
  desc.data = image.pixels.release();  // freed by freeImage
  return desc;
}

// Clearing the pointer makes a second call do nothing. The size and channel count are left as they
// were, so the descriptor no longer describes usable pixels.
void freeImage(TextureDesc& desc) {
  if (desc.data) Foundation::DecodedPixelsDeleter{}(desc.data);
  desc.data = nullptr;
}

unsigned loadCubemapFaces(const std::vector<std::string>& paths) {
  if (paths.size() != 6) {
    std::cerr << "loadCubemap: expected 6 paths, got " << paths.size() << std::endl;
    return 0;
  }
  const GLuint name = beginCubemap();
  int faceSize = 0;
  for (int face = 0; face < 6; ++face) {
    // Four channels are requested because uploadCubeFace reads RGBA, whatever the file itself
    // holds.
    const Foundation::DecodedImage image = Foundation::loadImageFile(paths[static_cast<size_t>(face)], 4, false);
    const int w = image.width;
    const int h = image.height;
    if (!image.pixels) {
      std::cerr << "loadCubemap: failed to load face " << face << ": " << paths[static_cast<size_t>(face)] << ": "
                << image.problem << std::endl;
      // Faces uploaded so far belong to this one GL name, so deleting it discards them all and the
      // caller never receives a partly filled cube map.
      glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
      glDeleteTextures(1, &name);
      return 0;
    }
    // GL refuses non-square faces and a cube of mixed sizes is incomplete.
    if (w != h || (face > 0 && w != faceSize)) {
      std::cerr << "loadCubemap: face " << face << " (" << paths[static_cast<size_t>(face)] << ") is " << w << "x" << h
                << ", faces must be square and of one size" << std::endl;
      glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
      glDeleteTextures(1, &name);
      return 0;
    }
    // The first face sets the size for the rest; the check above compares sizes only from face 1
    // on.
    faceSize = w;
    uploadCubeFace(face, w, h, image.pixels.get());
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  return name;
}

unsigned loadCubemapCrossImage(const std::string& path) {
  const Foundation::DecodedImage decoded = Foundation::loadImageFile(path, 4, false);
  if (!decoded.pixels) {
    std::cerr << "Cubemap load failed: " << path << ": " << decoded.problem << std::endl;
    return 0;
  }
  const int w = decoded.width;
  const int h = decoded.height;
  const unsigned char* image = decoded.pixels.get();
  // Cell (column, row) of each face in +X, -X, +Y, -Y, +Z, -Z order; only
  // -Z differs between the two layouts.
  struct Cell {
    int column;
    int row;
  };
  constexpr std::array<Cell, 6> kHorizontal{{{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {3, 1}}};
  constexpr std::array<Cell, 6> kVertical{{{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {1, 3}}};
  // Cross-multiplying compares the aspect ratio without rounding, in 64 bits so that it cannot
  // overflow. An image of 300x400 gives 1200 on both sides and is vertical; 400x300 gives 1600
  // against 900 and is not.
  const bool vertical = int64_t{4} * w == int64_t{3} * h;
  if (!vertical && int64_t{3} * w != int64_t{4} * h) {
    std::cerr << "Cubemap: unexpected aspect " << w << "x" << h << ", assuming horizontal cross" << std::endl;
  }
  // Division drops leftover pixels. A 401x300 image gets the aspect warning but still yields
  // 100x100 faces, while 800x400 yields 200x133 and is refused below.
  const int faceW = vertical ? w / 3 : w / 4;
  const int faceH = vertical ? h / 4 : h / 3;
  // GL refuses non-square cube faces and has nothing to make of empty ones.
  if (faceW <= 0 || faceW != faceH) {
    std::cerr << "Cubemap: faces of " << faceW << "x" << faceH << " are not square, no cube map made from " << path
              << std::endl;
    return 0;
  }
  const auto& cells = vertical ? kVertical : kHorizontal;
  const size_t faceRow = static_cast<size_t>(faceW) * 4;
  // The stride comes from the full image width rather than four faces, so columns left over by the
  // division are stepped across correctly.
  const size_t imageRow = static_cast<size_t>(w) * 4;
  std::vector<unsigned char> scratch(faceRow * static_cast<size_t>(faceH));
  const GLuint name = beginCubemap();
  for (int face = 0; face < 6; ++face) {
    const Cell cell = cells[static_cast<size_t>(face)];
    // Byte offset of the cell's first pixel. In a 400x300 horizontal cross, cell (3, 1) starts at
    // 1 * 100 * 1600 + 3 * 400 = 161200.
    const unsigned char* origin =
        image + static_cast<size_t>(cell.row) * static_cast<size_t>(faceH) * imageRow + static_cast<size_t>(cell.column) * faceRow;
    for (int y = 0; y < faceH; ++y) {
      // Gathers the face into consecutive rows, since uploadCubeFace does not set a row length and
      // would otherwise read on into the neighbouring cell.
      std::copy_n(origin + static_cast<size_t>(y) * imageRow, faceRow, scratch.data() + static_cast<size_t>(y) * faceRow);
    }
    uploadCubeFace(face, faceW, faceH, scratch.data());
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  return name;
}

OpenGLTexture::~OpenGLTexture() {
  // GL names mean something only within their context: deleting this number while another context
  // is current could destroy an unrelated texture there.
  if (name_ != 0 && owner_.isCurrent()) glDeleteTextures(1, &name_);
}

// Leaves the given unit active, so later binds and parameter calls act on it, and unbind clears
// whichever unit is active at that moment.
void OpenGLTexture::bind(int unit) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(target_, name_);
}

void OpenGLTexture::unbind() { glBindTexture(target_, 0); }

OpenGLTextureView::OpenGLTextureView(OpenGLTexture* texture, const TextureViewDesc& desc)
    : texture_(texture), desc_(desc) {
  if (!texture) throw std::invalid_argument("texture view requires a texture");
  // An unspecified format is replaced by the texture's own, so getDesc reports the resolved format
  // and the reinterpretation check below passes.
  if (desc_.format == TextureFormat::UNDEFINED) desc_.format = texture->getFormat();
  const auto invalid = [](const char* reason) {
    throw std::invalid_argument(std::string("invalid texture view: ") + reason);
  };
  const TextureFormat format = texture->getFormat();
  const uint64_t mips = texture->getMipLevelCount();
  const uint64_t layers = texture->getDepthOrArrayLayers();
  if (desc_.format != format) invalid("view format reinterpretation is not supported yet");
  // Subtracting after the base has been checked avoids the overflow that base + count could have.
  // With 3 levels and base 1, 2 levels remain: a count of 2 passes and 3 is refused.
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
  // Comes last so that a range that is out of bounds is reported as such, and only valid partial
  // ranges get this message.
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

// Magnification never reads mipmaps and GL accepts only these two values for it, so
// LINEAR_MIPMAP_LINEAR becomes plain GL_LINEAR.
unsigned toGLMagFilter(TextureFilter filter) { return filter == TextureFilter::NEAREST ? GL_NEAREST : GL_LINEAR; }

// The parameters are set through the sampler's name, so no texture unit's binding is disturbed.
// When bound to a unit, a sampler overrides the parameters of the texture there.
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
