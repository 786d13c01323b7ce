/*
 * Builds an offscreen render target from GL textures and, when samples are requested, a second
 * framebuffer of multisampled renderbuffers beside it. Drawing goes to whichever of the two bind()
 * selects; resolve() copies the multisampled colour into the texture framebuffer, which is the one
 * the window blit and the read-backs take their pixels from. With multisampling, resolve()
 * therefore has to run after drawing and before those reads, or they return older colour. Blits
 * and reads leave framebuffer 0 bound at the targets they used instead of restoring the earlier
 * binding, so call bind() again before drawing more.
 */
#include "backend/opengl_framebuffer.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <epoxy/gl.h>

#include "backend/opengl_texture.h"

namespace HX::Backend {

namespace {

// Zero passes. Both callers check before their first GL call, so a rejected resize leaves the
// stored size and the storage as they were.
void requireNonNegative(int width, int height) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("framebuffer width and height must not be negative (got " + std::to_string(width) +
                                " x " + std::to_string(height) + ")");
  }
}

// The attachment point has to agree with the depth format: a packed depth-stencil image goes on
// the combined point so that the stencil test has bits to work on.
GLenum depthAttachmentPoint(bool stencil) { return stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT; }

}  // namespace

OpenGLFramebuffer::OpenGLFramebuffer(const FramebufferDesc& desc) : desc_(desc) {
  requireNonNegative(desc.width, desc.height);
  glGenFramebuffers(1, &textureFramebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, textureFramebuffer_);
  // Without a colour image the draw and read buffers must be GL_NONE, or GL 4.1 counts the
  // framebuffer as incomplete. The setting is stored in the bound framebuffer object, so it is
  // made once.
  if (desc_.depthOnly) {
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  } else {
    colorTexture_ = std::make_unique<OpenGLTexture>(desc_.width, desc_.height, desc_.colorFormat);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture_->glName(), 0);
  }
  depthTexture_ = std::make_unique<OpenGLTexture>(desc_.width, desc_.height, desc_.depthStencil);
  glFramebufferTexture2D(GL_FRAMEBUFFER, depthAttachmentPoint(desc_.depthStencil), GL_TEXTURE_2D,
                         depthTexture_->glName(), 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::cout << "ERROR::FRAMEBUFFER:: Texture FBO incomplete!" << std::endl;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  if (desc_.samples > 0) {
    // A colour renderbuffer is made even for depth-only framebuffers.
    glGenRenderbuffers(1, &multisampleColor_);
    glGenRenderbuffers(1, &multisampleDepth_);
    // Storage has to exist before the completeness check below. The attachments refer to
    // renderbuffer names, so resize() can later replace the storage without attaching anything
    // again.
    specifyRenderbuffers();
    glGenFramebuffers(1, &multisampleFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, multisampleFramebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, multisampleColor_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, depthAttachmentPoint(desc_.depthStencil), GL_RENDERBUFFER,
                              multisampleDepth_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      std::cout << "ERROR::FRAMEBUFFER:: MSAA FBO incomplete!" << std::endl;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

OpenGLFramebuffer::~OpenGLFramebuffer() {
  // In another context the same numbers could name unrelated objects, so nothing is deleted here
  // unless the owning context is current.
  if (owner_.isCurrent()) {
    if (multisampleFramebuffer_) glDeleteFramebuffers(1, &multisampleFramebuffer_);
    if (multisampleColor_) glDeleteRenderbuffers(1, &multisampleColor_);
    if (multisampleDepth_) glDeleteRenderbuffers(1, &multisampleDepth_);
    if (textureFramebuffer_) glDeleteFramebuffers(1, &textureFramebuffer_);
  }
  // The kept framebuffer runs this same destructor and so makes its own context check.
  scaled_.reset();
  depthTexture_.reset();
  colorTexture_.reset();
}

// Replaces the storage behind both renderbuffer names, using the size, sample count and formats in
// desc_. Callers must update desc_ first.
void OpenGLFramebuffer::specifyRenderbuffers() const {
  const GLenum colorFormat = desc_.colorFormat == FramebufferColorFormat::RGBA16F ? GL_RGBA16F : GL_RGBA8;
  const GLenum depthFormat = desc_.depthStencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT32;
  glBindRenderbuffer(GL_RENDERBUFFER, multisampleColor_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc_.samples, colorFormat, desc_.width, desc_.height);
  glBindRenderbuffer(GL_RENDERBUFFER, multisampleDepth_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc_.samples, depthFormat, desc_.width, desc_.height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

// With multisampling the textures stay unchanged by drawing until resolve().
void OpenGLFramebuffer::bind() {
  glBindFramebuffer(GL_FRAMEBUFFER, desc_.samples >= 1 ? multisampleFramebuffer_ : textureFramebuffer_);
}

void OpenGLFramebuffer::unbind() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

// desc_ is updated first because specifyRenderbuffers() reads the size from it. A depth-only
// framebuffer has no colour texture to resize, and scaled_ keeps its own size until the next
// resized read-back.
void OpenGLFramebuffer::resize(int width, int height) {
  requireNonNegative(width, height);
  desc_.width = width;
  desc_.height = height;
  if (colorTexture_) colorTexture_->resizeAttachment(width, height);
  depthTexture_->resizeAttachment(width, height);
  if (desc_.samples >= 1) specifyRenderbuffers();
}

void OpenGLFramebuffer::resolve() {
  // Without samples, drawing already went straight into the textures.
  if (desc_.samples == 0) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampleFramebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, textureFramebuffer_);
  // Copies colour only. Source and destination rectangles are the same size, which GL requires
  // when the source is multisampled.
  glBlitFramebuffer(0, 0, desc_.width, desc_.height, 0, 0, desc_.width, desc_.height, GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void OpenGLFramebuffer::blitToScreen(int width, int height) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFramebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Stretches the whole image to width x height without keeping its aspect ratio.
  glBlitFramebuffer(0, 0, desc_.width, desc_.height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<uint8_t> OpenGLFramebuffer::readColorPixels(bool flipVertically) {
  const size_t rowBytes = static_cast<size_t>(desc_.width) * 3;
  const auto rows = static_cast<size_t>(desc_.height);
  std::vector<uint8_t> pixels(rowBytes * rows, 0);
  // A depth-only framebuffer yields a zero-filled image and a zero size an empty vector. Leaving
  // here also keeps rows - 1 below from wrapping round when there are no rows.
  if (desc_.depthOnly || pixels.empty()) return pixels;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFramebuffer_);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // GL's initial alignment of 4 would pad rows: at width 5 a row is 15 bytes but would advance by
  // 16, running past the end of pixels after several rows. The initial value is put back after the
  // read.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, desc_.width, desc_.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (flipVertically) {
    // In place, through one kept row: the image then comes out top row first.
    scratchRow_.resize(rowBytes);
    // Swaps from both ends towards the middle: with 5 rows it swaps 0 with 4 and 1 with 3, and row
    // 2 stays.
    for (size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
      uint8_t* a = pixels.data() + top * rowBytes;
      uint8_t* b = pixels.data() + bottom * rowBytes;
      std::copy_n(a, rowBytes, scratchRow_.data());
      std::copy_n(b, rowBytes, a);
      std::copy_n(scratchRow_.data(), rowBytes, b);
    }
  }
  return pixels;
}

std::vector<uint8_t> OpenGLFramebuffer::readColorPixelsResized(int width, int height, bool flipVertically) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("readback width and height must be positive");
  if (width == desc_.width && height == desc_.height) return readColorPixels(flipVertically);
  if (!scaled_) {
    // Only the size is set, so the helper takes the default values of FramebufferDesc for the
    // rest. It is reused by later calls and resized only when the requested size changes.
    FramebufferDesc scaledDesc;
    scaledDesc.width = width;
    scaledDesc.height = height;
    scaled_ = std::make_unique<OpenGLFramebuffer>(scaledDesc);
  } else if (!scaled_->colorTexture_ || scaled_->colorTexture_->getWidth() != width ||
             scaled_->colorTexture_->getHeight() != height) {
    scaled_->resize(width, height);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFramebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scaled_->textureFramebuffer_);
  glBlitFramebuffer(0, 0, desc_.width, desc_.height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The helper already has the requested size, so this is a plain read with no second scaling
  // step.
  return scaled_->readColorPixels(flipVertically);
}

// The framebuffer keeps ownership of both textures; the colour one is null when depth-only.
Texture* OpenGLFramebuffer::getColorTexture() { return colorTexture_.get(); }
Texture* OpenGLFramebuffer::getDepthTexture() { return depthTexture_.get(); }

}  // namespace HX::Backend
