#pragma once
// Private interface between the launchers' host-side validation
// (gpu_transforms.cpp) and the CUDA unit (gpu_transform_kernels.cu): plain
// pointers and counts, already validated. Not installed, not for callers.

#include <cstddef>
#include <cstdint>

#include "sim/gpu_transforms.h"

namespace HX::Sim {

// By-value kernel argument of the mapped variant: entry j is output buffer j.
struct MappedTransformPointers {
  float* outputs[kMaxMappedTransformOutputs] = {};
};

// matrix k from state row rows[k] (row k when rows is null).
struct RigidTransformJob {
  const float* state = nullptr;
  const int32_t* rows = nullptr;
  float* transforms = nullptr;
  int32_t count = 0;
  int64_t stateRows = 0;
};

// link slot j of selected articulation i, link-major.
struct LinkTransformJob {
  const float* state = nullptr;
  const int32_t* rows = nullptr;
  const int32_t* links = nullptr;
  float* transforms = nullptr;  // unused by the mapped variant
  int32_t articulationCount = 0;
  int32_t linkCount = 0;
  int64_t stateArticulations = 0;
  int64_t maxLinks = 0;
};

// Where and after what a launch runs. `launcher` names the public function
// for the no-CUDA message; `waitLabel` labels the stream-wait check.
struct CudaLaunchContext {
  const char* launcher = "";
  int32_t device = -1;          // selected when >= 0
  uint64_t stream = 0;
  uint64_t readyEvent = 0;      // waited for when non-zero
  const char* waitLabel = "";
};

namespace Detail {

void enqueueRigidTransforms(const CudaLaunchContext& ctx, const RigidTransformJob& job);
void enqueueArticulationTransforms(const CudaLaunchContext& ctx, const LinkTransformJob& job);
void enqueueMappedArticulationTransforms(const CudaLaunchContext& ctx, const LinkTransformJob& job,
                                         const MappedTransformPointers& outputs);
// Device allocation of `bytes` on `device`; throws with the buffer's labels.
void* allocateTransformBuffer(int32_t device, size_t bytes);
// Frees `data` on `device`, restoring the caller's current device; never throws.
void freeTransformBuffer(int32_t device, void* data) noexcept;

}  // namespace Detail
}  // namespace HX::Sim
