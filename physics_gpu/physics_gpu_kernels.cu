// CUDA side of the batched physics launchers: contact flattening, the three
// sensor kernels, the six sparse kernels and CUB's flagged selection, with the
// device selection, stream waits, clears and launch checks around them.
// Validation happened on the host (physics_gpu_kernels.cpp); the per-element
// work is shared with the host counterparts.

#include <cuda_runtime.h>

#include <cub/device/device_select.cuh>
#include <thrust/iterator/counting_iterator.h>

#include <stdexcept>
#include <string>

#include "physics_gpu/physics_gpu_kernel_launch.h"
#include "physics_gpu/physics_gpu_kernels.h"

namespace HX::PhysicsGpuKernels {

namespace {

using Detail::kContactBlock;
using Detail::kSparseBlock;

void checkCUDA(cudaError_t error, const char* label) {
  if (error != cudaSuccess) throw std::runtime_error(std::string(label) + ": " + cudaGetErrorString(error));
}

// Without a driver every later call fails with a text that hides why (CUB's
// "invalid device ordinal", "CUDA driver version is insufficient").
void requireDriver(const char* launcher) {
  if (!cudaDriverAvailable()) throw std::runtime_error(std::string(launcher) + ": no CUDA driver found");
}

// Block counts the host checks kept within kMaxGridBlocks.
unsigned gridFor(uint64_t threads, unsigned block) { return static_cast<unsigned>(Detail::blocksFor(threads, block)); }

__device__ inline uint64_t threadIndex() { return uint64_t(blockIdx.x) * blockDim.x + threadIdx.x; }

cudaStream_t streamOf(uint64_t handle) { return reinterpret_cast<cudaStream_t>(handle); }

}  // namespace

bool cudaKernelsAvailable() { return true; }

const char* cudaBuildVersion() {
  static const std::string version =
      std::to_string(CUDART_VERSION / 1000) + "." + std::to_string(CUDART_VERSION % 1000 / 10);
  return version.c_str();
}

bool cudaDriverAvailable() {
  int version = 0;  // 0: no driver installed
  return cudaDriverGetVersion(&version) == cudaSuccess && version > 0;
}

int cudaDeviceCount() {
  int count = 0;
  if (!cudaDriverAvailable() || cudaGetDeviceCount(&count) != cudaSuccess) {
    (void)cudaGetLastError();  // leave no error behind for the next call
    return 0;
  }
  return count;
}

// ---- contact pair flattening ------------------------------------------------

__global__ void flattenContactPairsKernel(ContactFlattenBuffers b) {
  const uint64_t i = threadIndex();
  if (i >= b.maxPairs) return;
  flattenContactPair(b, static_cast<uint32_t>(i), [&] { return atomicAdd(b.pointCount, 1u); });
}

// ---- contact sensors ----------------------------------------------------------

__global__ void aggregateContactSensorsKernel(Detail::ContactSensorJob job) {
  const uint64_t i = threadIndex();
  if (i >= clampedCount(job.pairCount, job.pairCapacity)) return;
  forEachContactSensorSlot(job.bodyRefs + 6 * i, job.tables, [&](uint32_t o, float) { atomicAdd(job.counts + o, 1); });
}

__global__ void aggregateContactSensorImpulseKernel(Detail::ContactSensorJob job) {
  const uint64_t j = threadIndex();
  if (j >= clampedCount(job.pointCount, job.pointCapacity)) return;
  const uint32_t p = job.pointPairIndices[j];
  if (p >= clampedCount(job.pairCount, job.pairCapacity)) return;
  const float* f = job.points + j * kContactPointFloats + 6;
  forEachContactSensorSlot(job.bodyRefs + 6 * size_t(p), job.tables, [&](uint32_t o, float sign) {
    for (int c = 0; c < 3; ++c) atomicAdd(job.impulses + 3 * size_t(o) + c, sign * f[c]);
  });
}

__global__ void contactCountToMaskKernel(const int* counts, unsigned char* mask, unsigned int n) {
  const uint64_t k = threadIndex();
  if (k < n) mask[k] = counts[k] > 0 ? 1 : 0;
}

// ---- sparse packs and clears ----------------------------------------------------

template <class T>
__global__ void packSparseRigidCommandKernel(Detail::SparseJob job) {
  const uint64_t t = threadIndex();
  if (t < job.n)
    packSparseRigidCommandElement(static_cast<const T*>(job.indices), job.gpuIndices, job.source, job.packedIndices,
                                  job.packed, static_cast<uint32_t>(t), job.rows);
}

// Rigid rows and articulation roots differ only in the row stride of the job.
template <class T>
__device__ void packStateThread(const Detail::SparseJob& job) {
  const uint64_t t = threadIndex();
  if (t < job.n)
    packSparseStateElement(static_cast<const T*>(job.indices), job.gpuIndices, job.source, job.rowStride,
                           job.packedIndices, job.layout, static_cast<uint32_t>(t), job.rows);
}

template <class T>
__global__ void packSparseRigidStateKernel(Detail::SparseJob job) {
  packStateThread<T>(job);
}

template <class T>
__global__ void packSparseArticulationRootStateKernel(Detail::SparseJob job) {
  packStateThread<T>(job);
}

template <class T>
__global__ void packSparseArticulationDofCommandKernel(Detail::SparseJob job) {
  const uint64_t t = threadIndex();
  if (t < uint64_t(job.n) * job.dofs)
    packSparseDofElement(static_cast<const T*>(job.indices), job.gpuIndices, job.source, job.packedIndices,
                         job.packed, t, job.rows, job.dofs);
}

template <class T>
__global__ void clearSparseRigidCommandsKernel(Detail::SparseJob job) {
  const uint64_t t = threadIndex();
  if (t < uint64_t(job.n) * 3) clearSparseRigidElement(static_cast<const T*>(job.indices), job.force, job.torque, t, job.rows);
}

template <class T>
__global__ void clearSparseArticulationCommandsKernel(Detail::SparseJob job) {
  const uint64_t t = threadIndex();
  if (t < uint64_t(job.n) * job.dofs)
    clearSparseArticulationElement(static_cast<const T*>(job.indices), job.positions, job.jointForces,
                                   job.targetPositions, job.targetVelocities, t, job.rows, job.dofs);
}

namespace Detail {

namespace {

template <class T>
void enqueueSparse(const SparseJob& job, unsigned grid, cudaStream_t stream) {
  switch (job.op) {
    case SparseOp::RIGID_COMMAND: packSparseRigidCommandKernel<T><<<grid, kSparseBlock, 0, stream>>>(job); break;
    case SparseOp::RIGID_STATE: packSparseRigidStateKernel<T><<<grid, kSparseBlock, 0, stream>>>(job); break;
    case SparseOp::DOF_COMMAND:
      packSparseArticulationDofCommandKernel<T><<<grid, kSparseBlock, 0, stream>>>(job);
      break;
    case SparseOp::ROOT_STATE:
      packSparseArticulationRootStateKernel<T><<<grid, kSparseBlock, 0, stream>>>(job);
      break;
    case SparseOp::CLEAR_RIGID: clearSparseRigidCommandsKernel<T><<<grid, kSparseBlock, 0, stream>>>(job); break;
    case SparseOp::CLEAR_ARTICULATION:
      clearSparseArticulationCommandsKernel<T><<<grid, kSparseBlock, 0, stream>>>(job);
      break;
  }
}

}  // namespace

void launchSparse(const SparseJob& job) {
  requireDriver(job.launcher);
  if (job.device >= 0) checkCUDA(cudaSetDevice(job.device), job.deviceLabel);
  const cudaStream_t stream = streamOf(job.stream);
  if (job.readyEvent != 0)
    checkCUDA(cudaStreamWaitEvent(stream, reinterpret_cast<cudaEvent_t>(job.readyEvent), 0), job.waitLabel);
  const unsigned grid = gridFor(sparseThreads(job), kSparseBlock);
  if (job.int32Indices)
    enqueueSparse<int>(job, grid, stream);
  else
    enqueueSparse<unsigned int>(job, grid, stream);
  checkCUDA(cudaGetLastError(), job.kernelLabel);
}

void launchFlatten(const ContactFlattenBuffers& b, uint64_t handle) {
  requireDriver("flattenContactPairsCUDA");
  const cudaStream_t stream = streamOf(handle);
  if (b.headers)
    checkCUDA(cudaMemsetAsync(b.headers, 0, size_t(b.maxPairs) * 48, stream), "cudaMemsetAsync(contact pair headers)");
  if (b.bodyRefs)
    checkCUDA(cudaMemsetAsync(b.bodyRefs, 0xFF, size_t(b.maxPairs) * 24, stream),
              "cudaMemsetAsync(contact pair body refs)");
  if (b.pointCount) checkCUDA(cudaMemsetAsync(b.pointCount, 0, 4, stream), "cudaMemsetAsync(contact point count)");
  if (b.pointPairIndices)
    checkCUDA(cudaMemsetAsync(b.pointPairIndices, 0xFF, size_t(b.maxPoints) * 4, stream),
              "cudaMemsetAsync(contact point pair indices)");
  flattenContactPairsKernel<<<gridFor(b.maxPairs, kContactBlock), kContactBlock, 0, stream>>>(b);
  checkCUDA(cudaGetLastError(), "flattenContactPairsKernel");
}

void launchContactSensors(const ContactSensorJob& job) {
  requireDriver("aggregateContactSensorsCUDA");
  if (job.device >= 0) checkCUDA(cudaSetDevice(job.device), "cudaSetDevice(aggregate contact sensor)");
  const cudaStream_t stream = streamOf(job.stream);
  for (uint64_t event : {job.refsEvent, job.pairCountEvent})
    if (event != 0)
      checkCUDA(cudaStreamWaitEvent(stream, reinterpret_cast<cudaEvent_t>(event), 0),
                "cudaStreamWaitEvent(aggregate contact sensor)");
  const uint32_t n = job.tables.outputs;
  checkCUDA(cudaMemsetAsync(job.counts, 0, size_t(n) * 4, stream), "cudaMemsetAsync(contact sensor count)");
  checkCUDA(cudaMemsetAsync(job.impulses, 0, size_t(n) * 12, stream), "cudaMemsetAsync(contact sensor impulse)");
  // No pair slots or no point slots: nothing to count or sum (an empty grid
  // is a launch error); the outputs are zero and the mask follows them.
  if (job.pairCapacity > 0) {
    aggregateContactSensorsKernel<<<gridFor(job.pairCapacity, kContactBlock), kContactBlock, 0, stream>>>(job);
    checkCUDA(cudaGetLastError(), "aggregateContactSensorsKernel");
  }
  if (job.pairCapacity > 0 && job.pointCapacity > 0) {
    aggregateContactSensorImpulseKernel<<<gridFor(job.pointCapacity, kContactBlock), kContactBlock, 0, stream>>>(job);
    checkCUDA(cudaGetLastError(), "aggregateContactSensorImpulseKernel");
  }
  contactCountToMaskKernel<<<gridFor(n, kContactBlock), kContactBlock, 0, stream>>>(job.counts, job.mask, n);
  checkCUDA(cudaGetLastError(), "contactCountToMaskKernel");
}

uint64_t compactWorkspaceBytes(uint32_t count) {
  requireDriver("compactMaskWorkspaceSizeCUDA");
  size_t bytes = 0;
  checkCUDA(cub::DeviceSelect::Flagged(nullptr, bytes, thrust::counting_iterator<int64_t>(0),
                                       static_cast<const unsigned char*>(nullptr), static_cast<int64_t*>(nullptr),
                                       static_cast<uint32_t*>(nullptr), static_cast<int>(count)),
            "cub::DeviceSelect::Flagged(workspace size)");
  return bytes;
}

uint32_t launchCompact(const unsigned char* mask, uint32_t n, int32_t device, uint64_t readyEvent, int64_t* indices,
                       uint32_t* count, void* workspace, uint64_t workspaceBytes, uint64_t handle) {
  requireDriver("compactMaskIndicesCUDA");
  if (device >= 0) checkCUDA(cudaSetDevice(device), "cudaSetDevice(compact mask indices)");
  const cudaStream_t stream = streamOf(handle);
  if (readyEvent != 0)
    checkCUDA(cudaStreamWaitEvent(stream, reinterpret_cast<cudaEvent_t>(readyEvent), 0),
              "cudaStreamWaitEvent(compact mask indices)");
  size_t bytes = workspaceBytes;
  checkCUDA(cub::DeviceSelect::Flagged(workspace, bytes, thrust::counting_iterator<int64_t>(0), mask, indices, count,
                                       static_cast<int>(n), stream),
            "cub::DeviceSelect::Flagged(compact mask)");
  uint32_t selected = 0;
  checkCUDA(cudaMemcpyAsync(&selected, count, 4, cudaMemcpyDeviceToHost, stream), "cudaMemcpyAsync(compact mask count)");
  checkCUDA(cudaStreamSynchronize(stream), "cudaStreamSynchronize(compact mask count)");
  return selected;
}

}  // namespace Detail
}  // namespace HX::PhysicsGpuKernels
