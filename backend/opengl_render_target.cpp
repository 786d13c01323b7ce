/*
 * Turns a render pass description into an OpenGL framebuffer and runs the start and end of a pass
 * on it. Construction validates the attachments, attaches their textures and checks completeness,
 * so a target that exists has passed those checks. beginPass binds the framebuffer and performs
 * the requested clears; endPass copies multisampled colour into the resolve textures and binds
 * framebuffer 0. The textures come from the description's views and are not deleted here, so they
 * must outlive the target, while the framebuffer names belong to it.
 */
#include "backend/opengl_render_target.h"

#include <stdexcept>
#include <string>

#include <epoxy/gl.h>

#include "backend/opengl_texture.h"

namespace HX::Backend {

namespace {

// Zeroing the name makes a second call harmless, and 0 also marks a framebuffer that was never
// generated.
void deleteFramebuffer(unsigned& name) {
  if (name != 0) glDeleteFramebuffers(1, &name);
  name = 0;
}

// A dynamic_cast of a null pointer gives null, so a null view and a view of another backend both
// end in the first exception. Callers can use the result unchecked.
OpenGLTexture* openGLTextureOf(TextureView* view) {
  auto* glView = dynamic_cast<OpenGLTextureView*>(view);
  if (!glView) throw std::invalid_argument("render attachment view is null");
  auto* texture = dynamic_cast<OpenGLTexture*>(glView->getTexture());
  if (!texture) throw std::invalid_argument("render attachment must reference an OpenGL texture");
  return texture;
}

// The target given when attaching must match the kind of texture: 4 samples select the multisample
// target, 1 sample the plain 2D one.
GLenum attachTarget(const OpenGLTexture& texture) {
  return texture.getSampleCount() > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
}

constexpr const char* kDiscardMessage = "StoreOp::Discard is not implemented by the OpenGL bootstrap";

}  // namespace

OpenGLRenderTarget::OpenGLRenderTarget(const RenderPassDesc& desc) : desc_(desc) {
  // C++ does not run the destructor of an object whose constructor throws, so the cleanup has to
  // happen here.
  try {
    build();
  } catch (...) {
    // A half-built target must not leak its framebuffers or leave them bound.
    deleteFramebuffer(framebuffer_);
    deleteFramebuffer(resolveFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    throw;
  }
}

void OpenGLRenderTarget::build() {
  if (desc_.colorAttachments.empty() && !desc_.depthStencilAttachment) {
    throw std::invalid_argument("render target requires at least one attachment");
  }
  GLint maxColorAttachments = 0;
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxColorAttachments);
  if (desc_.colorAttachments.size() > static_cast<size_t>(maxColorAttachments)) {
    throw std::invalid_argument("render target exceeds GL_MAX_COLOR_ATTACHMENTS");
  }
  // Generated only after the checks that need no framebuffer. It stays bound until the end of
  // build() because the attach, draw buffer, status and label calls below act on it.
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);

  // A width of 0 means no attachment has been seen yet, so the first one sets the size and sample
  // count for the whole target. After a 1280x720 colour texture with 4 samples, a 1280x720 depth
  // texture with 1 sample throws.
  const auto checkUsageAndExtent = [this](const OpenGLTexture& texture) {
    if (!hasFlag(texture.getUsage(), TextureUsage::RENDER_ATTACHMENT)) {
      throw std::invalid_argument("render attachment texture is missing RenderAttachment usage");
    }
    if (width_ == 0) {
      width_ = texture.getWidth();
      height_ = texture.getHeight();
      sampleCount_ = texture.getSampleCount();
    } else if (texture.getWidth() != width_ || texture.getHeight() != height_ ||
               texture.getSampleCount() != sampleCount_) {
      throw std::invalid_argument("render attachments must have matching extent and sample count");
    }
  };

  // Runs parallel to the colour attachments; a null entry means that attachment is not resolved.
  resolveTextures_.assign(desc_.colorAttachments.size(), nullptr);
  std::vector<unsigned> seenNames;
  for (size_t i = 0; i < desc_.colorAttachments.size(); ++i) {
    const ColorAttachmentDesc& attachment = desc_.colorAttachments[i];
    if (attachment.storeOp == StoreOp::DISCARD) throw std::invalid_argument(kDiscardMessage);
    OpenGLTexture* texture = openGLTextureOf(attachment.view);
    checkUsageAndExtent(*texture);
    if (isDepthFormat(texture->getFormat()) || attachment.view->getDesc().aspect != TextureAspect::ALL) {
      throw std::invalid_argument("color attachment requires an all-aspect color texture view");
    }
    // Compares GL names rather than view pointers, so two views of one texture are caught as well.
    for (unsigned seen : seenNames) {
      if (seen == texture->glName()) throw std::invalid_argument("MRT color attachments must reference distinct textures");
    }
    seenNames.push_back(texture->glName());
    if (attachment.resolveTarget) {
      auto* resolveView = dynamic_cast<OpenGLTextureView*>(attachment.resolveTarget);
      auto* resolve = resolveView ? dynamic_cast<OpenGLTexture*>(resolveView->getTexture()) : nullptr;
      // Resolve textures skip checkUsageAndExtent, since their sample count has to differ from
      // that of the target; their rules are checked separately here.
      if (!resolve || !hasFlag(resolve->getUsage(), TextureUsage::RENDER_ATTACHMENT) ||
          isDepthFormat(resolve->getFormat()) || resolveView->getDesc().aspect != TextureAspect::ALL) {
        throw std::invalid_argument("resolve target requires a color render attachment");
      }
      if (texture->getSampleCount() < 2 || resolve->getSampleCount() != 1) {
        throw std::invalid_argument("resolve requires multisampled source and single-sample target");
      }
      // A blit from a multisampled framebuffer cannot scale, so the extents must be equal.
      if (texture->getWidth() != resolve->getWidth() || texture->getHeight() != resolve->getHeight() ||
          texture->getFormat() != resolve->getFormat()) {
        throw std::invalid_argument("resolve source and target must match extent and format");
      }
      if (texture == resolve) throw std::invalid_argument("resolve source and target must be distinct");
      resolveTextures_[i] = resolve;
    }
    const GLenum point = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
    glFramebufferTexture2D(GL_FRAMEBUFFER, point, attachTarget(*texture), texture->glName(), 0);
    // Entry i is always colour attachment i, which lets beginPass use the attachment index as the
    // draw buffer index when clearing.
    drawBuffers_.push_back(point);
    // One sRGB attachment is enough to set the flag for the whole target. Linear attachments
    // beside it are unaffected, as GL encodes only writes to sRGB formats.
    if (texture->getFormat() == TextureFormat::RGBA8_UNORM_SRGB) srgbWrites_ = true;
  }
  // Must come before the status check, because the draw buffer selection can affect completeness.
  setDrawBuffers();

  if (desc_.depthStencilAttachment) {
    const DepthStencilAttachmentDesc& depth = *desc_.depthStencilAttachment;
    if (depth.depthStoreOp == StoreOp::DISCARD || depth.stencilStoreOp == StoreOp::DISCARD) {
      throw std::invalid_argument(kDiscardMessage);
    }
    OpenGLTexture* texture = openGLTextureOf(depth.view);
    checkUsageAndExtent(*texture);
    if (!isDepthFormat(texture->getFormat()) || depth.view->getDesc().aspect == TextureAspect::STENCIL_ONLY) {
      throw std::invalid_argument("depth attachment requires a depth-capable texture view");
    }
    // The packed format is attached to depth and stencil together; other depth formats have no
    // stencil part to attach.
    const GLenum point =
        texture->getFormat() == TextureFormat::DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    glFramebufferTexture2D(GL_FRAMEBUFFER, point, attachTarget(*texture), texture->glName(), 0);
    depthTexture_ = texture;
  }

  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // The status is printed in decimal, so GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT (0x8CD6) appears
    // as 36054.
    std::string message = "OpenGL render target '" + desc_.label + "' is incomplete (status=" + std::to_string(status) + "):";
    for (size_t i = 0; i < desc_.colorAttachments.size(); ++i) {
      const TextureView* view = desc_.colorAttachments[i].view;
      message += " color[" + std::to_string(i) + "]='" + view->getDesc().label +
                 "' format=" + std::to_string(static_cast<int>(view->getTexture()->getFormat()));
    }
    if (desc_.depthStencilAttachment) {
      const TextureView* view = desc_.depthStencilAttachment->view;
      message += " depth='" + view->getDesc().label +
                 "' format=" + std::to_string(static_cast<int>(view->getTexture()->getFormat()));
    }
    throw std::runtime_error(message);
  }
  const bool label = !desc_.label.empty() && glDebugAvailable();
  if (label) glObjectLabel(GL_FRAMEBUFFER, framebuffer_, -1, desc_.label.c_str());
  // One framebuffer serves all resolves, so the loop stops at the first non-null entry. Without
  // any, the name stays 0 and endPass skips resolving. Its textures are attached in endPass.
  for (const OpenGLTexture* resolve : resolveTextures_) {
    if (!resolve) continue;
    glGenFramebuffers(1, &resolveFramebuffer_);
    if (label) {
      // A framebuffer name becomes an object only once bound.
      glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer_);
      const std::string resolveLabel = desc_.label + "_resolve";
      glObjectLabel(GL_FRAMEBUFFER, resolveFramebuffer_, -1, resolveLabel.c_str());
    }
    break;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

OpenGLRenderTarget::~OpenGLRenderTarget() {
  // Framebuffer names have meaning only in the context that made them; deleting them under another
  // could hit an unrelated object with the same number.
  if (!owner_.isCurrent()) return;
  deleteFramebuffer(framebuffer_);
  deleteFramebuffer(resolveFramebuffer_);
}

void OpenGLRenderTarget::setDrawBuffers() const {
  // A depth-only target has no colour image, so drawing and reading colour are both switched off.
  if (drawBuffers_.empty()) {
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  } else {
    glDrawBuffers(static_cast<GLsizei>(drawBuffers_.size()), drawBuffers_.data());
  }
}

void OpenGLRenderTarget::beginPass() const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  setDrawBuffers();
  // Writes into sRGB attachments are encoded, like their sampling decodes;
  // the clears below included. Submission restores the previous setting.
  if (srgbWrites_) {
    glEnable(GL_FRAMEBUFFER_SRGB);
  } else {
    glDisable(GL_FRAMEBUFFER_SRGB);
  }
  for (size_t i = 0; i < desc_.colorAttachments.size(); ++i) {
    const ColorAttachmentDesc& attachment = desc_.colorAttachments[i];
    if (attachment.loadOp == LoadOp::CLEAR) glClearBufferfv(GL_COLOR, static_cast<GLint>(i), attachment.clearColor.data());
  }
  if (desc_.depthStencilAttachment) {
    const DepthStencilAttachmentDesc& depth = *desc_.depthStencilAttachment;
    const GLint stencil = static_cast<GLint>(depth.stencilClearValue);
    // Depth and stencil load operations are independent. With the packed format, clearing both
    // takes one combined call, and clearing stencil alone leaves depth intact. For a format
    // without stencil the stencil load operation is ignored and only the depth one counts.
    if (depthTexture_->getFormat() == TextureFormat::DEPTH24_STENCIL8 && depth.stencilLoadOp == LoadOp::CLEAR) {
      if (depth.depthLoadOp == LoadOp::CLEAR) {
        glClearBufferfi(GL_DEPTH_STENCIL, 0, depth.depthClearValue, stencil);
      } else {
        glClearBufferiv(GL_STENCIL, 0, &stencil);
      }
    } else if (depth.depthLoadOp == LoadOp::CLEAR) {
      glClearBufferfv(GL_DEPTH, 0, &depth.depthClearValue);
    }
  }
}

void OpenGLRenderTarget::endPass() const {
  if (resolveFramebuffer_ != 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer_);
    for (size_t i = 0; i < resolveTextures_.size(); ++i) {
      if (!resolveTextures_[i]) continue;
      // Each pass through the loop replaces the previous resolve texture at attachment 0. With
      // resolves on attachments 0 and 2, the blits read colour 0, then colour 2, and both write to
      // attachment 0.
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolveTextures_[i]->glName(), 0);
      glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
      glDrawBuffer(GL_COLOR_ATTACHMENT0);
      // Checked for each texture because the attachment has just changed. Framebuffer 0 is bound
      // before throwing, so a failure leaves the same binding as success.
      if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        throw std::runtime_error("OpenGL resolve framebuffer is incomplete");
      }
      // Source and destination rectangles are identical, and only colour is copied; depth is never
      // resolved.
      glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace HX::Backend
