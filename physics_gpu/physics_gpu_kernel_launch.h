#pragma once
// Private interface between the launchers' host-side validation
// (physics_gpu_kernels.cpp) and the CUDA unit (physics_gpu_kernels.cu):
// validated pointers and counts. Without CUDA each of these fails with
// "<launcher>: built without CUDA support". Not for callers.

#include <cstdint>

#include "physics_gpu/physics_gpu_kernel_elements.h"

namespace HX::PhysicsGpuKernels::Detail {

inline constexpr uint32_t kCompactBlockItems = 4096;  // items per block of the host prefix sums
inline constexpr uint32_t kSparseBlock = 256;          // threads per block of the sparse kernels
inline constexpr uint32_t kContactBlock = 128;         // threads per block of the contact kernels
inline constexpr uint64_t kMaxGridBlocks = 0x7FFFFFFF;  // CUDA's limit on a grid's x dimension
inline constexpr uint64_t kMaxCompactItems = 0x7FFFFFFF;  // CUB's item counts are int

inline uint64_t blocksFor(uint64_t threads, uint32_t block) { return (threads + block - 1) / block; }

enum class SparseOp { RIGID_COMMAND, RIGID_STATE, DOF_COMMAND, ROOT_STATE, CLEAR_RIGID, CLEAR_ARTICULATION };

// One sparse pack or clear: the index list, the source and destination
// buffers its operation uses (others null), and its labels.
struct SparseJob {
  SparseOp op = SparseOp::RIGID_COMMAND;
  const char* launcher = "";
  const char* deviceLabel = "";
  const char* waitLabel = "";
  const char* kernelLabel = "";
  int32_t device = -1;
  uint64_t readyEvent = 0;
  uint64_t stream = 0;
  bool int32Indices = true;
  const void* indices = nullptr;
  uint32_t n = 0;
  uint32_t rows = 0;
  uint32_t dofs = 0;
  uint64_t rowStride = 0;  // floats between state rows
  const uint32_t* gpuIndices = nullptr;
  const float* source = nullptr;
  uint32_t* packedIndices = nullptr;
  float* packed = nullptr;
  PackedStateLayout layout;
  float* force = nullptr;
  float* torque = nullptr;
  const float* positions = nullptr;
  float* jointForces = nullptr;
  float* targetPositions = nullptr;
  float* targetVelocities = nullptr;
};

// Element count of a sparse job's kernel.
inline uint64_t sparseThreads(const SparseJob& job) {
  switch (job.op) {
    case SparseOp::DOF_COMMAND:
    case SparseOp::CLEAR_ARTICULATION: return uint64_t(job.n) * job.dofs;
    case SparseOp::CLEAR_RIGID: return uint64_t(job.n) * 3;
    default: return job.n;
  }
}

// The sensor inputs and outputs, validated.
struct ContactSensorJob {
  int32_t device = -1;
  uint64_t stream = 0;
  uint64_t refsEvent = 0, pairCountEvent = 0;
  const int32_t* bodyRefs = nullptr;
  const uint32_t* pairCount = nullptr;
  const float* points = nullptr;
  const uint32_t* pointCount = nullptr;
  const uint32_t* pointPairIndices = nullptr;
  uint32_t pairCapacity = 0, pointCapacity = 0;
  ContactSensorTables tables;
  int32_t* counts = nullptr;
  unsigned char* mask = nullptr;
  float* impulses = nullptr;
};

void launchSparse(const SparseJob& job);
void launchFlatten(const ContactFlattenBuffers& buffers, uint64_t stream);
void launchContactSensors(const ContactSensorJob& job);
uint64_t compactWorkspaceBytes(uint32_t count);
uint32_t launchCompact(const unsigned char* mask, uint32_t n, int32_t device, uint64_t readyEvent, int64_t* indices,
                       uint32_t* count, void* workspace, uint64_t workspaceBytes, uint64_t stream);

}  // namespace HX::PhysicsGpuKernels::Detail
