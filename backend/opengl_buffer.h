#pragma once
// One OpenGL buffer object of fixed size used as a vertex, index or uniform
// buffer (the GL target is chosen once from the usage: VERTEX, else INDEX,
// else UNIFORM). Counts its allocation and uploads in the shared profile
// context. Throws std::invalid_argument for a descriptor without size or
// drawable usage. GL calls belong on the render thread; the names are
// deleted only while the creating context is current.

#include <memory>

#include "backend/gl_context.h"
#include "backend/graphics_device.h"

namespace HX::Backend {

class OpenGLBuffer final : public Buffer {
 public:
  OpenGLBuffer(const BufferDesc& desc, const void* data, std::shared_ptr<ProfileContext> profileContext);
  ~OpenGLBuffer() override;
  OpenGLBuffer(const OpenGLBuffer&) = delete;
  OpenGLBuffer& operator=(const OpenGLBuffer&) = delete;

  void bind() override;
  void unbind() override;
  // Writes size bytes at offset; past the end prints one line on stderr and
  // writes nothing.
  void setData(const void* data, uint64_t size, uint64_t offset) override;
  BufferUsage getUsage() const override { return usage_; }
  uint64_t getSize() const override { return size_; }

  unsigned glName() const { return name_; }
  unsigned glTarget() const { return target_; }

 private:
  unsigned name_ = 0;
  unsigned target_ = 0;
  BufferUsage usage_;
  uint64_t size_;
  std::shared_ptr<ProfileContext> profileContext_;
  GLContextOwner owner_;
};

}  // namespace HX::Backend
