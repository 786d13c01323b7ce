/*
 * Implements a fixed-size OpenGL buffer that can be filled from CPU memory or directly from CUDA
 * device memory. The constructor settles the target and allocates the storage, and later writes
 * are checked against that size before they touch it. The CUDA path registers the buffer once,
 * then for each upload maps it, queues a copy on the caller's stream and unmaps it. Allocations,
 * uploads and copies are counted in the profile context when there is one.
 */
#include "backend/opengl_buffer.h"

#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <epoxy/gl.h>

namespace HX::Backend {

namespace {

// The order of the tests decides for combined usages: VERTEX with INDEX gives GL_ARRAY_BUFFER. A
// usage with none of the three flags throws.
GLenum targetFor(BufferUsage usage) {
  if (hasFlag(usage, BufferUsage::VERTEX)) return GL_ARRAY_BUFFER;
  if (hasFlag(usage, BufferUsage::INDEX)) return GL_ELEMENT_ARRAY_BUFFER;
  if (hasFlag(usage, BufferUsage::UNIFORM)) return GL_UNIFORM_BUFFER;
  throw std::invalid_argument("portable OpenGL buffer requires Vertex, Index, or Uniform usage");
}

}  // namespace

OpenGLBuffer::OpenGLBuffer(const BufferDesc& desc, const void* data, std::shared_ptr<ProfileContext> profileContext)
    : usage_(desc.usage), size_(desc.size), profileContext_(std::move(profileContext)) {
  // Checked before glGenBuffers, as is the target below, because a constructor that throws gets no
  // destructor call to delete the name.
  if (usage_ == BufferUsage::NONE || size_ == 0) throw std::invalid_argument("portable buffer requires size and usage");
  target_ = targetFor(usage_);
  glGenBuffers(1, &name_);
  glBindBuffer(target_, name_);
  glBufferData(target_, static_cast<GLsizeiptr>(size_), data,
               hasFlag(usage_, BufferUsage::COPY_DST) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glBindBuffer(target_, 0);
  if (profileContext_) {
    profileContext_->recordBufferAllocation(size_);
    // Null data still allocates the storage, with undefined contents, so it counts as an
    // allocation but not as an upload.
    if (data) profileContext_->recordBufferUpload(size_);
  }
  if (!desc.label.empty() && glDebugAvailable()) glObjectLabel(GL_BUFFER, name_, -1, desc.label.c_str());
}

OpenGLBuffer::~OpenGLBuffer() {
  // Unregistering comes before the GL name is deleted, since the registration refers to that name.
  if (cudaResource_) cudaApi_->graphicsUnregisterResource(cudaResource_);
  if (name_ != 0 && owner_.isCurrent()) glDeleteBuffers(1, &name_);
}

CudaGraphicsResource OpenGLBuffer::cudaResource(const CudaInteropApi& api) {
  if (cudaResource_) return cudaResource_;
  CudaGraphicsResource resource = nullptr;
  // No write-discard: a mapped buffer keeps its contents for rows the
  // producer leaves alone.
  constexpr unsigned kRegisterFlagsNone = 0;
  checkCudaInterop(api, api.graphicsGLRegisterBuffer(&resource, name_, kRegisterFlagsNone),
                   "cudaGraphicsGLRegisterBuffer");
  // Stored only after the check has passed, so a failed registration leaves the buffer
  // unregistered and the next call tries again.
  cudaResource_ = resource;
  cudaApi_ = &api;
  return resource;
}

bool OpenGLBuffer::setExternalData(const Sim::GpuArrayView& view, uint64_t rowCount, uint64_t rowBytes,
                                   uint64_t sourceStrideBytes) {
  std::optional<ProfileContext::CpuScope> scope;
  if (profileContext_) scope.emplace(profileContext_->cpuScope("upload/cuda_interop"));
  const CudaInteropApi* api = cudaInteropApi();
  if (view.memory_type != Sim::SimMemoryType::CUDA_DEVICE || !api) return false;
  if (!view.data) throw std::runtime_error("CUDA external buffer has a null pointer");
  // Overflow-safe form of rowCount * rowBytes > size_.
  if (rowBytes != 0 && rowCount > size_ / rowBytes) {
    throw std::runtime_error("CUDA external data exceeds the OpenGL buffer capacity");
  }
  // The check above keeps this product within size_: with a size of 64 and rows of 16 bytes, at
  // most 4 rows get here.
  const uint64_t total = rowCount * rowBytes;
  CudaDeviceScope device(*api, view.device_id);
  CudaGraphicsResource resource = cudaResource(*api);
  const uint64_t stream = view.stream_handle;
  if (view.ready_event_handle != 0) {
    // Queued on the stream ahead of the copy, so the copy waits on the GPU for the producer's data
    // without blocking this thread.
    checkCudaInterop(*api, api->streamWaitEvent(stream, view.ready_event_handle), "cudaStreamWaitEvent");
  }
  checkCudaInterop(*api, api->graphicsMapResources(1, &resource, stream), "cudaGraphicsMapResources");
  // Unmaps before a failure propagates, so the buffer is never left mapped.
  const auto failMapped = [&](const std::function<void()>& raise) {
    api->graphicsUnmapResources(1, &resource, stream);
    raise();
  };
  void* pointer = nullptr;
  size_t mappedSize = 0;
  if (const int error = api->graphicsResourceGetMappedPointer(&pointer, &mappedSize, resource); error != 0) {
    failMapped([&] { checkCudaInterop(*api, error, "cudaGraphicsResourceGetMappedPointer"); });
  }
  if (mappedSize < total) {
    failMapped([] { throw std::runtime_error("Mapped OpenGL buffer is smaller than the CUDA source data"); });
  }
  // Only the source may have gaps; rows land packed. With 16-byte rows and a stride of 32, source
  // offsets 0, 32 and 64 go to 0, 16 and 32.
  const uint64_t sourcePitch = sourceStrideBytes != 0 ? sourceStrideBytes : rowBytes;
  if (const int error = api->memcpy2DAsync(pointer, rowBytes, view.data, sourcePitch, rowBytes, rowCount, stream);
      error != 0) {
    failMapped([&] { checkCudaInterop(*api, error, "cudaMemcpy2DAsync"); });
  }
  if (profileContext_) profileContext_->recordExternalCopy(total);
  // Unmapping on the same stream orders the copy before later OpenGL use of the buffer, so no
  // explicit wait is needed.
  checkCudaInterop(*api, api->graphicsUnmapResources(1, &resource, stream), "cudaGraphicsUnmapResources");
  device.restore();
  return true;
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
  // For example, with a size of 100 and an offset of 90, a write of 10 bytes gets here and one of
  // 11 does not.
  glBindBuffer(target_, name_);
  glBufferSubData(target_, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
  if (profileContext_) profileContext_->recordBufferUpload(size);
  glBindBuffer(target_, 0);
}

}  // namespace HX::Backend
