#pragma once
// The CUDA runtime calls of the OpenGL device's CUDA interop, as one table of
// function pointers so that tests can replace the runtime with a fake. The
// table speaks in plain integers: error codes (0 = success), streams and
// events as their 64-bit handles, graphics resources as opaque pointers. All
// copies are device to device. When the build has no CUDA toolkit and no
// fake is installed there is no table, and the device keeps the base
// answers (no CUDA interop).

#include <cstddef>
#include <cstdint>

namespace HX::Backend {

using CudaGraphicsResource = void*;

struct CudaInteropApi {
  int (*getDevice)(int* device);
  int (*setDevice)(int device);
  int (*streamWaitEvent)(uint64_t stream, uint64_t event);
  int (*eventSynchronize)(uint64_t event);
  // flags: cudaGraphicsRegisterFlags (0 = none).
  int (*graphicsGLRegisterBuffer)(CudaGraphicsResource* resource, unsigned glBuffer, unsigned flags);
  int (*graphicsUnregisterResource)(CudaGraphicsResource resource);
  int (*graphicsMapResources)(int count, CudaGraphicsResource* resources, uint64_t stream);
  int (*graphicsUnmapResources)(int count, CudaGraphicsResource* resources, uint64_t stream);
  int (*graphicsResourceGetMappedPointer)(void** pointer, size_t* size, CudaGraphicsResource resource);
  int (*memcpy2DAsync)(void* dst, size_t dstPitch, const void* src, size_t srcPitch, size_t widthBytes, size_t rows,
                       uint64_t stream);
  const char* (*errorString)(int error);
};

// The installed fake if any, else the CUDA runtime when the build links it,
// else null.
const CudaInteropApi* cudaInteropApi();
// Whether this build links the CUDA runtime (static cudart).
bool cudaRuntimeLinked();
// Installs a fake table (null restores the runtime). Tests only; not
// thread-safe against concurrent interop calls.
void setCudaInteropApiForTesting(const CudaInteropApi* api);

// Throws std::runtime_error "<call>: <CUDA error text>" unless error is 0.
void checkCudaInterop(const CudaInteropApi& api, int error, const char* call);

// Makes a CUDA device current for a scope and the previous one current again
// on every path out of it: checked by restore(), unchecked (never throwing)
// by the destructor when restore() was not reached. A negative device
// leaves the current device as it is.
class CudaDeviceScope {
 public:
  // Throws through checkCudaInterop ("cudaGetDevice", "cudaSetDevice").
  CudaDeviceScope(const CudaInteropApi& api, int device);
  ~CudaDeviceScope();
  CudaDeviceScope(const CudaDeviceScope&) = delete;
  CudaDeviceScope& operator=(const CudaDeviceScope&) = delete;
  void restore();

 private:
  const CudaInteropApi& api_;
  int previous_ = 0;
  bool switched_ = false;
};

}  // namespace HX::Backend
