#pragma once
// One OpenGL buffer object of fixed size used as a vertex, index or uniform
// buffer (the GL target is chosen once from the usage: VERTEX, else INDEX,
// else UNIFORM). Counts its allocation and uploads in the shared profile
// context. Throws std::invalid_argument for a descriptor without size or
// drawable usage. GL calls belong on the render thread; the names are
// deleted only while the creating context is current.
//
// CUDA interop (when a CUDA call table exists, see cuda_interop_api.h): the
// buffer registers itself with CUDA on first use (without write-discard, so
// rows a producer does not rewrite keep their contents) and stays registered
// until destroyed; it must not be destroyed while mapped. CUDA failures throw
// std::runtime_error "<call>: <CUDA error text>"; the previously current CUDA
// device is current again on every path.

#include <memory>

#include "backend/cuda_interop_api.h"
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
  // Copies rowCount rows of rowBytes from a CUDA_DEVICE view (source rows
  // sourceStrideBytes apart, 0 = packed) to the start of the buffer; false
  // for any other view or without CUDA, with no CUDA call.
  bool setExternalData(const Sim::GpuArrayView& view, uint64_t rowCount, uint64_t rowBytes,
                       uint64_t sourceStrideBytes) override;
  BufferUsage getUsage() const override { return usage_; }
  uint64_t getSize() const override { return size_; }

  unsigned glName() const { return name_; }
  unsigned glTarget() const { return target_; }
  // The CUDA registration of this buffer, made on first use.
  CudaGraphicsResource cudaResource(const CudaInteropApi& api);

 private:
  unsigned name_ = 0;
  unsigned target_ = 0;
  BufferUsage usage_;
  uint64_t size_;
  std::shared_ptr<ProfileContext> profileContext_;
  CudaGraphicsResource cudaResource_ = nullptr;
  const CudaInteropApi* cudaApi_ = nullptr;  // the table that registered it
  GLContextOwner owner_;
};

}  // namespace HX::Backend
