#include "backend/opengl_buffer.h"

#include <iostream>
#include <optional>
#include <stdexcept>

#include <epoxy/gl.h>

namespace HX::Backend {

namespace {

GLenum targetFor(BufferUsage usage) {
  if (hasFlag(usage, BufferUsage::VERTEX)) return GL_ARRAY_BUFFER;
  if (hasFlag(usage, BufferUsage::INDEX)) return GL_ELEMENT_ARRAY_BUFFER;
  if (hasFlag(usage, BufferUsage::UNIFORM)) return GL_UNIFORM_BUFFER;
  throw std::invalid_argument("portable OpenGL buffer requires Vertex, Index, or Uniform usage");
}

}  // namespace

OpenGLBuffer::OpenGLBuffer(const BufferDesc& desc, const void* data, std::shared_ptr<ProfileContext> profileContext)
    : usage_(desc.usage), size_(desc.size), profileContext_(std::move(profileContext)) {
  if (usage_ == BufferUsage::NONE || size_ == 0) throw std::invalid_argument("portable buffer requires size and usage");
  target_ = targetFor(usage_);
  glGenBuffers(1, &name_);
  glBindBuffer(target_, name_);
  glBufferData(target_, static_cast<GLsizeiptr>(size_), data,
               hasFlag(usage_, BufferUsage::COPY_DST) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glBindBuffer(target_, 0);
  if (profileContext_) {
    profileContext_->recordBufferAllocation(size_);
    if (data) profileContext_->recordBufferUpload(size_);
  }
  if (!desc.label.empty() && glDebugAvailable()) glObjectLabel(GL_BUFFER, name_, -1, desc.label.c_str());
}

OpenGLBuffer::~OpenGLBuffer() {
  if (name_ != 0 && owner_.isCurrent()) glDeleteBuffers(1, &name_);
}

void OpenGLBuffer::bind() { glBindBuffer(target_, name_); }

void OpenGLBuffer::unbind() { glBindBuffer(target_, 0); }

void OpenGLBuffer::setData(const void* data, uint64_t size, uint64_t offset) {
  std::optional<ProfileContext::CpuScope> scope;
  if (profileContext_) scope.emplace(profileContext_->cpuScope("upload/buffer"));
  // Overflow-safe form of offset + size > size_.
  if (offset > size_ || size > size_ - offset) {
    std::cerr << "OpenGLBuffer::setData: out of bounds (offset=" << offset << " size=" << size
              << " buffer_size=" << size_ << ")" << std::endl;
    return;
  }
  glBindBuffer(target_, name_);
  glBufferSubData(target_, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
  if (profileContext_) profileContext_->recordBufferUpload(size);
  glBindBuffer(target_, 0);
}

}  // namespace HX::Backend
