// The CUDA runtime behind the interop call table (runtime API only, linked
// statically; no kernels). epoxy must come before cuda_gl_interop.h, which
// would otherwise pull in the system GL header.
#include <epoxy/gl.h>

#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>

#include "backend/cuda_interop_api.h"

namespace HX::Backend {

namespace {

// The interop table carries handles as 64-bit integers; uintptr_t brings them to pointer width
// before the cast. Handle 0 becomes the null stream, which is CUDA's default stream.
cudaStream_t toStream(uint64_t handle) { return reinterpret_cast<cudaStream_t>(static_cast<uintptr_t>(handle)); }
cudaEvent_t toEvent(uint64_t handle) { return reinterpret_cast<cudaEvent_t>(static_cast<uintptr_t>(handle)); }
cudaGraphicsResource_t toResource(CudaGraphicsResource r) { return static_cast<cudaGraphicsResource_t>(r); }
// cudaSuccess is 0, which is what checkCudaInterop tests for.
int code(cudaError_t error) { return static_cast<int>(error); }

// Filled by position, so the lambdas must stay in the order of the struct's members. Map and unmap
// have the same signature, so swapping those two would still compile.
const CudaInteropApi kRuntime{
    [](int* device) { return code(cudaGetDevice(device)); },
    [](int device) { return code(cudaSetDevice(device)); },
    [](uint64_t stream, uint64_t event) { return code(cudaStreamWaitEvent(toStream(stream), toEvent(event), 0)); },
    [](uint64_t event) { return code(cudaEventSynchronize(toEvent(event))); },
    [](CudaGraphicsResource* resource, unsigned glBuffer, unsigned flags) {
      // Starts as null and is copied out whatever the result, so a failed call that writes nothing
      // leaves the caller with null rather than an old handle.
      cudaGraphicsResource_t registered = nullptr;
      const cudaError_t error = cudaGraphicsGLRegisterBuffer(&registered, glBuffer, flags);
      *resource = registered;
      return code(error);
    },
    [](CudaGraphicsResource resource) { return code(cudaGraphicsUnregisterResource(toResource(resource))); },
    [](int count, CudaGraphicsResource* resources, uint64_t stream) {
      // The caller's array is passed on in place, which relies on void* and CUDA's resource
      // pointer having the same size and representation.
      return code(cudaGraphicsMapResources(count, reinterpret_cast<cudaGraphicsResource_t*>(resources), toStream(stream)));
    },
    [](int count, CudaGraphicsResource* resources, uint64_t stream) {
      return code(
          cudaGraphicsUnmapResources(count, reinterpret_cast<cudaGraphicsResource_t*>(resources), toStream(stream)));
    },
    [](void** pointer, size_t* size, CudaGraphicsResource resource) {
      return code(cudaGraphicsResourceGetMappedPointer(pointer, size, toResource(resource)));
    },
    [](void* dst, size_t dstPitch, const void* src, size_t srcPitch, size_t widthBytes, size_t rows, uint64_t stream) {
      // The direction is fixed, so both pointers must be device memory. The copy is queued on the
      // stream and may still be running on return.
      return code(cudaMemcpy2DAsync(dst, dstPitch, src, srcPitch, widthBytes, rows, cudaMemcpyDeviceToDevice,
                                    toStream(stream)));
    },
    [](int error) { return cudaGetErrorString(static_cast<cudaError_t>(error)); },
};

}  // namespace

const CudaInteropApi* cudaRuntimeTable() { return &kRuntime; }

}  // namespace HX::Backend
