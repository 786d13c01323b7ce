#pragma once
// State rows to instance matrices: the CUDA launchers that turn rigid-body and
// articulation-link state rows (float32 [N, 13] / [A, L, 13], see
// state_transform_math.h) into column-major float32 4x4 matrices, their host
// counterparts over CPU views, and a small owner of a CUDA matrix buffer.
//
// Launchers validate every view before any CUDA call (a rejected call changes
// nothing), select the state's device when its device_id >= 0, order
// themselves after the state's ready event, enqueue one kernel and return:
// they never synchronise the host, record an event or touch a version. Views
// must be row-major contiguous (empty strides or exactly the row-major ones).
// Row and link index values outside the state write the identity matrix.
// Every failure is std::runtime_error; a CUDA failure reads
// "<label>: <CUDA error text>", and in a build without CUDA a launcher that
// has matrices to write throws "<launcher>: built without CUDA support".
//
// The host counterparts take CPU_HOST / CPU_PINNED views with the same shape,
// index and stride checks and run the same per-matrix functions synchronously.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/gpu_array_view.h"

namespace HX::Sim {

// Most outputs one mapped launch can write.
inline constexpr int kMaxMappedTransformOutputs = 128;

// True when this build has the CUDA launchers (nvcc was found and enabled).
bool cudaLaunchersAvailable();

// rigid state [N, 13] -> transforms [M, 4, 4], matrices 0..count-1, on the state's stream.
void launchRigidStateToMat4CUDA(const GpuArrayView& state, GpuArrayView& transforms, int32_t count);
// matrix k from state row rows[k]; rows CUDA int32 [n]; output [>= n, 4, 4]
// (CUDA or mapped OpenGL), on the output's stream.
void launchIndexedRigidStateToMat4CUDA(const GpuArrayView& state, const GpuArrayView& rows,
                                       GpuArrayView& transforms);
// link-major output [K >= linkCount, a, 4, 4]: slot j of articulation rows[i]
// (link links[j]) into matrix j * a + i, on the output's stream.
void launchArticulationLinkStateToMat4CUDA(const GpuArrayView& state, const GpuArrayView& rows,
                                           const GpuArrayView& links, GpuArrayView& transforms, int32_t linkCount);
// slot j into mapped OpenGL output j ([>= a, 4, 4]), all outputs on one stream.
void launchArticulationLinkStateToMappedMat4CUDA(const GpuArrayView& state, const GpuArrayView& rows,
                                                 const GpuArrayView& links,
                                                 const std::vector<GpuArrayView>& outputs);

void rigidStateToMat4Host(const GpuArrayView& state, GpuArrayView& transforms, int32_t count);
void indexedRigidStateToMat4Host(const GpuArrayView& state, const GpuArrayView& rows, GpuArrayView& transforms);
void articulationLinkStateToMat4Host(const GpuArrayView& state, const GpuArrayView& rows,
                                     const GpuArrayView& links, GpuArrayView& transforms, int32_t linkCount);

// Owns one CUDA allocation of `count` matrices described by `view`
// ([count, 4, 4], strides [16, 4, 1], EXTERNAL_OWNER). Move-only; frees on the
// device it allocated on. Throws std::runtime_error on a negative count or a
// failed CUDA call (the buffer then stays released).
class CUDAExternalTransformBuffer {
 public:
  int32_t count = 0;
  GpuArrayView view;

  CUDAExternalTransformBuffer() = default;
  CUDAExternalTransformBuffer(int32_t count, int32_t device, std::string name);
  CUDAExternalTransformBuffer(const CUDAExternalTransformBuffer&) = delete;
  CUDAExternalTransformBuffer& operator=(const CUDAExternalTransformBuffer&) = delete;
  CUDAExternalTransformBuffer(CUDAExternalTransformBuffer&& other) noexcept;
  CUDAExternalTransformBuffer& operator=(CUDAExternalTransformBuffer&& other) noexcept;
  ~CUDAExternalTransformBuffer();

  void allocate(int32_t count, int32_t device, std::string name);
  void release() noexcept;
  uint64_t incrementVersion() { return ++view.version; }
};

}  // namespace HX::Sim
