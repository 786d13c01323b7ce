// CUDA side of the state-to-matrix launchers: the four kernels (one thread
// per output matrix, blocks of 256) and the device selection, stream wait,
// launch and error checks around them. Validation happened on the host
// (gpu_transforms.cpp); the per-matrix maths is shared with the host.

#include <cuda_runtime.h>

#include <stdexcept>
#include <string>

#include "sim/gpu_transform_kernels.h"
#include "sim/state_transform_math.h"

namespace HX::Sim {

namespace {

constexpr int kBlockThreads = 256;

void checkCUDA(cudaError_t error, const char* what) {
  if (error != cudaSuccess) throw std::runtime_error(std::string(what) + ": " + cudaGetErrorString(error));
}

__device__ inline int64_t threadMatrixIndex() {
  return static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
}

// Device selection and the wait for the state's producer; returns the stream.
cudaStream_t prepareLaunch(const CudaLaunchContext& ctx) {
  if (ctx.device >= 0) checkCUDA(cudaSetDevice(ctx.device), "cudaSetDevice");
  auto stream = reinterpret_cast<cudaStream_t>(ctx.stream);
  if (ctx.readyEvent != 0) {
    checkCUDA(cudaStreamWaitEvent(stream, reinterpret_cast<cudaEvent_t>(ctx.readyEvent), 0), ctx.waitLabel);
  }
  return stream;
}

unsigned gridFor(int64_t total) { return static_cast<unsigned>((total + kBlockThreads - 1) / kBlockThreads); }

}  // namespace

__global__ void rigidStateToMat4Kernel(const float* state, float* transforms, int count, int64_t stateRows) {
  const int64_t k = threadMatrixIndex();
  if (k < count) rigidMatrix(state, nullptr, stateRows, k, transforms + k * kMat4Floats);
}

__global__ void indexedRigidStateToMat4Kernel(const float* state, const int* rows, float* transforms, int count,
                                              int64_t stateRows) {
  const int64_t k = threadMatrixIndex();
  if (k < count) rigidMatrix(state, rows, stateRows, k, transforms + k * kMat4Floats);
}

__global__ void articulationLinkStateToMat4Kernel(const float* state, const int* rows, const int* links,
                                                  float* transforms, int articulationCount, int linkCount,
                                                  int64_t maxLinks, int64_t stateArticulations) {
  const int64_t k = threadMatrixIndex();
  if (k >= static_cast<int64_t>(articulationCount) * linkCount) return;
  const int64_t j = k / articulationCount;
  const int64_t i = k % articulationCount;
  articulationMatrix(state, rows, links, i, j, stateArticulations, maxLinks, transforms + k * kMat4Floats);
}

__global__ void articulationLinkStateToMappedMat4Kernel(const float* state, const int* rows, const int* links,
                                                        MappedTransformPointers outputs, int articulationCount,
                                                        int linkCount, int64_t maxLinks, int64_t stateArticulations) {
  const int64_t k = threadMatrixIndex();
  if (k >= static_cast<int64_t>(articulationCount) * linkCount) return;
  const int64_t j = k / articulationCount;
  const int64_t i = k % articulationCount;
  articulationMatrix(state, rows, links, i, j, stateArticulations, maxLinks, outputs.outputs[j] + i * kMat4Floats);
}

bool cudaLaunchersAvailable() { return true; }

namespace Detail {

void enqueueRigidTransforms(const CudaLaunchContext& ctx, const RigidTransformJob& job) {
  cudaStream_t stream = prepareLaunch(ctx);
  if (job.rows == nullptr) {
    rigidStateToMat4Kernel<<<gridFor(job.count), kBlockThreads, 0, stream>>>(job.state, job.transforms, job.count,
                                                                             job.stateRows);
    checkCUDA(cudaGetLastError(), "rigidStateToMat4Kernel");
  } else {
    indexedRigidStateToMat4Kernel<<<gridFor(job.count), kBlockThreads, 0, stream>>>(
        job.state, job.rows, job.transforms, job.count, job.stateRows);
    checkCUDA(cudaGetLastError(), "indexedRigidStateToMat4Kernel");
  }
}

void enqueueArticulationTransforms(const CudaLaunchContext& ctx, const LinkTransformJob& job) {
  cudaStream_t stream = prepareLaunch(ctx);
  const int64_t total = static_cast<int64_t>(job.articulationCount) * job.linkCount;
  articulationLinkStateToMat4Kernel<<<gridFor(total), kBlockThreads, 0, stream>>>(
      job.state, job.rows, job.links, job.transforms, job.articulationCount, job.linkCount,
      job.maxLinks, job.stateArticulations);
  checkCUDA(cudaGetLastError(), "articulationLinkStateToMat4Kernel");
}

void enqueueMappedArticulationTransforms(const CudaLaunchContext& ctx, const LinkTransformJob& job,
                                         const MappedTransformPointers& outputs) {
  cudaStream_t stream = prepareLaunch(ctx);
  const int64_t total = static_cast<int64_t>(job.articulationCount) * job.linkCount;
  articulationLinkStateToMappedMat4Kernel<<<gridFor(total), kBlockThreads, 0, stream>>>(
      job.state, job.rows, job.links, outputs, job.articulationCount, job.linkCount, job.maxLinks,
      job.stateArticulations);
  checkCUDA(cudaGetLastError(), "articulationLinkStateToMappedMat4Kernel");
}

void* allocateTransformBuffer(int32_t device, size_t bytes) {
  checkCUDA(cudaSetDevice(device), "cudaSetDevice(CUDAExternalTransformBuffer)");
  void* data = nullptr;
  checkCUDA(cudaMalloc(&data, bytes), "cudaMalloc(CUDAExternalTransformBuffer)");
  return data;
}

void freeTransformBuffer(int32_t device, void* data) noexcept {
  int previous = -1;
  const bool restore = cudaGetDevice(&previous) == cudaSuccess && previous != device;
  if (restore) cudaSetDevice(device);
  cudaFree(data);
  if (restore) cudaSetDevice(previous);
}

}  // namespace Detail
}  // namespace HX::Sim
