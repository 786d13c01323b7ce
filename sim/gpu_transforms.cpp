/*
 * Turns rows of simulation state into 4x4 matrices, on CUDA or on the host. Each entry point
 * validates its views, packs raw pointers and counts into a RigidTransformJob or LinkTransformJob,
 * then enqueues the job through Detail or loops over it on the host. kCuda and kHost let both
 * sides share the checks, and a rejected view throws std::runtime_error before anything is
 * enqueued or written. CUDAExternalTransformBuffer owns a device allocation for such matrices and
 * frees it through its view.
 */
#include "sim/gpu_transforms.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "sim/gpu_transform_kernels.h"
#include "sim/state_transform_math.h"

namespace HX::Sim {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Which memory a family of entry points accepts, and how its messages name it.
struct MemoryTarget {
  const char* word;       // in messages: "CUDA" or "host"
  bool device;            // CUDA launchers compare device ids
  bool acceptsMappedGL;   // matrix outputs may be mapped OpenGL buffers
  bool accepts(SimMemoryType type) const {
    if (device) return type == SimMemoryType::CUDA_DEVICE;
    return type == SimMemoryType::CPU_HOST || type == SimMemoryType::CPU_PINNED;
  }
  bool acceptsOutput(SimMemoryType type) const {
    return accepts(type) || (acceptsMappedGL && type == SimMemoryType::OPENGL_BUFFER);
  }
};

constexpr MemoryTarget kCuda{"CUDA", true, true};
constexpr MemoryTarget kHost{"host", false, false};

// Matches the last dimensions against fixedTail and requires the leading ones to be non-negative.
// With dims 3 and tail {13}, i starts at 2, shape[2] must be 13, and the second loop checks
// shape[1]. The tail must not be longer than dims, and dims must be at least 1 because shape[0] is
// read.
bool hasShape(const GpuArrayView& v, std::initializer_list<int64_t> fixedTail, size_t dims) {
  if (v.shape.size() != dims) return false;
  if (v.shape[0] < 0) return false;
  size_t i = dims - fixedTail.size();
  for (int64_t d : fixedTail) {
    if (v.shape[i++] != d) return false;
  }
  for (size_t k = 1; k < dims - fixedTail.size(); ++k) {
    if (v.shape[k] < 0) return false;
  }
  return true;
}

// A job carries pointers and counts but no strides, so a view with gaps or reordered axes could
// not be described to the code that runs it.
void requireContiguous(const GpuArrayView& v, const char* role) {
  if (!isRowMajorContiguous(v)) fail(std::string(role) + " must be row-major contiguous");
}

bool isFloatBuffer(const GpuArrayView& v) { return v.dtype == SimDType::FLOAT32 && v.data != nullptr; }

// Lets a caller read the length before the shape is checked. An empty shape gives 0 and is then
// refused by validateIndexView, which wants exactly one dimension.
int64_t firstDim(const GpuArrayView& v) { return v.shape.empty() ? 0 : v.shape[0]; }

// Checks an index list and narrows its length to int32. A null pointer is refused even for zero
// entries, and the index values themselves are not read.
int32_t validateIndexView(const MemoryTarget& target, const GpuArrayView& v, int64_t count, int32_t device) {
  if (!target.accepts(v.memory_type) || v.dtype != SimDType::INT32 || v.data == nullptr) {
    fail(std::string("GPU transform indices must be a non-null ") + target.word + " int32 view");
  }
  // For rows, count is taken from the view's own first dimension, so shape {-1} would match it;
  // count < 0 catches that case.
  if (v.shape.size() != 1 || v.shape[0] != count || count < 0) fail("GPU transform indices must have shape [N]");
  if (count > std::numeric_limits<int32_t>::max()) fail("GPU transform index count exceeds kernel limit");
  // A negative device id means no particular device, so the ids are compared only when both are
  // set.
  if (target.device && device >= 0 && v.device_id >= 0 && v.device_id != device) {
    fail("GPU transform indices and state must use the same CUDA device");
  }
  requireContiguous(v, "GPU transform indices");
  return static_cast<int32_t>(count);
}

void validateMat4Output(const MemoryTarget& target, const GpuArrayView& v, int64_t count) {
  if (!target.acceptsOutput(v.memory_type) || !isFloatBuffer(v)) {
    fail(std::string("transform output must be a non-null ") + target.word + " float32 view");
  }
  if (!hasShape(v, {4, 4}, 3) || v.shape[0] < count) fail("transform output must have shape [N, 4, 4]");
  requireContiguous(v, "transform output");
}

void requireLinkState(const MemoryTarget& target, const GpuArrayView& state, const std::string& message) {
  if (!target.accepts(state.memory_type) || !isFloatBuffer(state) || !hasShape(state, {kStateRowFloats}, 3)) {
    fail(message);
  }
  requireContiguous(state, "articulation link state");
}

// The rigid, count-based entry point: checks shared by the CUDA launcher and
// its host counterpart. Returns the job; count 0 means nothing to write.
RigidTransformJob validateRigid(const MemoryTarget& target, const std::string& fn, const GpuArrayView& state,
                                const GpuArrayView& transforms, int32_t count) {
  // Both views go through accepts, so a mapped OpenGL buffer is refused as output here, unlike in
  // validateIndexedRigid.
  if (!target.accepts(state.memory_type) || !target.accepts(transforms.memory_type)) {
    fail(fn + (target.device ? " requires CUDADevice views" : " requires host views"));
  }
  if (state.dtype != SimDType::FLOAT32 || transforms.dtype != SimDType::FLOAT32) {
    fail(fn + " requires float32 views");
  }
  if (state.data == nullptr || transforms.data == nullptr) fail(fn + " requires non-null buffers");
  if (!hasShape(state, {kStateRowFloats}, 2)) fail("rigid state view must have shape [N, 13]");
  requireContiguous(state, "rigid state view");
  if (!hasShape(transforms, {4, 4}, 3)) fail("transform view must have shape [N, 4, 4]");
  requireContiguous(transforms, "transform view");
  if (count < 0 || count > state.shape[0] || count > transforms.shape[0]) {
    fail(fn + " count exceeds view shape");
  }
  return {static_cast<const float*>(state.data), nullptr, static_cast<float*>(transforms.data), count,
          state.shape[0]};
}

RigidTransformJob validateIndexedRigid(const MemoryTarget& target, const GpuArrayView& state,
                                       const GpuArrayView& rows, const GpuArrayView& transforms) {
  if (!target.accepts(state.memory_type) || !isFloatBuffer(state) || !hasShape(state, {kStateRowFloats}, 2)) {
    fail(std::string("rigid state must be a non-null ") + target.word + " float32 [N, 13] view");
  }
  requireContiguous(state, "rigid state");
  // The length of rows decides how many matrices are written. It may exceed the number of state
  // rows, since an index can repeat.
  const int32_t n = validateIndexView(target, rows, firstDim(rows), state.device_id);
  validateMat4Output(target, transforms, n);
  if (target.device && state.device_id >= 0 && transforms.device_id >= 0 &&
      state.device_id != transforms.device_id) {
    fail("rigid state and transform output must use the same CUDA device");
  }
  return {static_cast<const float*>(state.data), static_cast<const int32_t*>(rows.data),
          static_cast<float*>(transforms.data), n, state.shape[0]};
}

LinkTransformJob validateArticulation(const MemoryTarget& target, const GpuArrayView& state,
                                      const GpuArrayView& rows, const GpuArrayView& links,
                                      const GpuArrayView& transforms, int32_t linkCount) {
  requireLinkState(target, state,
                   std::string("articulation link state must be a non-null ") + target.word +
                       " float32 [A, L, 13] view");
  // Matrices are addressed as j * a + i, so the output's second dimension must equal a exactly,
  // while its first may exceed linkCount. A negative a never gets that far: validateIndexView
  // rejects it.
  const int64_t a = firstDim(rows);
  if (linkCount < 0 || linkCount > state.shape[1]) fail("articulation link transform count exceeds state max links");
  const int32_t articulations = validateIndexView(target, rows, a, state.device_id);
  validateIndexView(target, links, linkCount, state.device_id);
  // Not acceptsOutput: a mapped OpenGL buffer is refused here.
  if (!target.accepts(transforms.memory_type) || !isFloatBuffer(transforms) || !hasShape(transforms, {a, 4, 4}, 4) ||
      transforms.shape[0] < linkCount) {
    fail("articulation transform output must have shape [L, N, 4, 4]");
  }
  requireContiguous(transforms, "articulation transform output");
  if (target.device && state.device_id >= 0 && transforms.device_id >= 0 &&
      state.device_id != transforms.device_id) {
    fail("articulation state and transforms must use the same CUDA device");
  }
  LinkTransformJob job;
  job.state = static_cast<const float*>(state.data);
  job.rows = static_cast<const int32_t*>(rows.data);
  job.links = static_cast<const int32_t*>(links.data);
  job.transforms = static_cast<float*>(transforms.data);
  job.articulationCount = articulations;
  job.linkCount = linkCount;
  job.stateArticulations = state.shape[0];
  job.maxLinks = state.shape[1];
  return job;
}

void runRigidOnHost(const RigidTransformJob& job) {
  for (int64_t k = 0; k < job.count; ++k) {
    rigidMatrix(job.state, job.rows, job.stateRows, k, job.transforms + k * kMat4Floats);
  }
}

}  // namespace

void launchRigidStateToMat4CUDA(const GpuArrayView& state, GpuArrayView& transforms, int32_t count) {
  static constexpr char kName[] = "launchRigidStateToMat4CUDA";
  const RigidTransformJob job = validateRigid(kCuda, kName, state, transforms, count);
  // Returning before the enqueue means a zero count succeeds even in a build without CUDA, once
  // the views have passed validation.
  if (job.count == 0) return;
  // Unlike the others this launcher runs on the state's stream.
  Detail::enqueueRigidTransforms(
      {kName, state.device_id, state.stream_handle, state.ready_event_handle, "cudaStreamWaitEvent(rigid state to mat4)"},
      job);
}

void launchIndexedRigidStateToMat4CUDA(const GpuArrayView& state, const GpuArrayView& rows,
                                       GpuArrayView& transforms) {
  const RigidTransformJob job = validateIndexedRigid(kCuda, state, rows, transforms);
  if (job.count == 0) return;
  // Runs on the output's stream and waits for the state's event, because the state may have been
  // written on another stream.
  Detail::enqueueRigidTransforms({"launchIndexedRigidStateToMat4CUDA", state.device_id, transforms.stream_handle,
                                  state.ready_event_handle, "cudaStreamWaitEvent(state to mat4)"},
                                 job);
}

void launchArticulationLinkStateToMat4CUDA(const GpuArrayView& state, const GpuArrayView& rows,
                                           const GpuArrayView& links, GpuArrayView& transforms, int32_t linkCount) {
  const LinkTransformJob job = validateArticulation(kCuda, state, rows, links, transforms, linkCount);
  if (job.articulationCount == 0 || job.linkCount == 0) return;
  Detail::enqueueArticulationTransforms({"launchArticulationLinkStateToMat4CUDA", state.device_id,
                                         transforms.stream_handle, state.ready_event_handle,
                                         "cudaStreamWaitEvent(state to mat4)"},
                                        job);
}

void launchArticulationLinkStateToMappedMat4CUDA(const GpuArrayView& state, const GpuArrayView& rows,
                                                 const GpuArrayView& links,
                                                 const std::vector<GpuArrayView>& outputs) {
  // An empty list returns before state, rows and links are looked at; outputs.front() below relies
  // on there being an element.
  if (outputs.empty()) return;
  // Must precede the loop below, which stores into an array of kMaxMappedTransformOutputs
  // pointers. It also bounds the size before the int32 cast.
  if (outputs.size() > static_cast<size_t>(kMaxMappedTransformOutputs)) {
    fail("mapped articulation link count exceeds kernel limit");
  }
  requireLinkState(kCuda, state, "articulation link state must be CUDA float32 [A, L, 13]");
  // A rows view that is not one-dimensional fails the shape check here.
  const int32_t a = validateIndexView(kCuda, rows, firstDim(rows), state.device_id);
  const auto linkCount = static_cast<int32_t>(outputs.size());
  validateIndexView(kCuda, links, linkCount, state.device_id);
  // One launch fills all the buffers, so they must share the stream it is enqueued on; the first
  // output sets it.
  const uint64_t stream = outputs.front().stream_handle;
  MappedTransformPointers pointers;
  for (size_t j = 0; j < outputs.size(); ++j) {
    const GpuArrayView& out = outputs[j];
    validateMat4Output(kCuda, out, a);
    // validateMat4Output with kCuda also lets plain CUDA memory pass, so this narrows the choice
    // to mapped buffers.
    if (out.memory_type != SimMemoryType::OPENGL_BUFFER) fail("direct articulation output must be a mapped OpenGL buffer");
    if (out.stream_handle != stream) fail("mapped articulation outputs must use one CUDA stream");
    pointers.outputs[j] = static_cast<float*>(out.data);
  }
  // Placed after the loop so that unsuitable outputs throw even when there are no rows to convert.
  if (a == 0) return;
  LinkTransformJob job;
  job.state = static_cast<const float*>(state.data);
  job.rows = static_cast<const int32_t*>(rows.data);
  job.links = static_cast<const int32_t*>(links.data);
  job.articulationCount = a;
  job.linkCount = linkCount;
  job.stateArticulations = state.shape[0];
  job.maxLinks = state.shape[1];
  Detail::enqueueMappedArticulationTransforms({"launchArticulationLinkStateToMappedMat4CUDA", state.device_id, stream,
                                               state.ready_event_handle,
                                               "cudaStreamWaitEvent(mapped articulation transforms)"},
                                              job, pointers);
}

void rigidStateToMat4Host(const GpuArrayView& state, GpuArrayView& transforms, int32_t count) {
  runRigidOnHost(validateRigid(kHost, "rigidStateToMat4Host", state, transforms, count));
}

void indexedRigidStateToMat4Host(const GpuArrayView& state, const GpuArrayView& rows, GpuArrayView& transforms) {
  runRigidOnHost(validateIndexedRigid(kHost, state, rows, transforms));
}

void articulationLinkStateToMat4Host(const GpuArrayView& state, const GpuArrayView& rows,
                                     const GpuArrayView& links, GpuArrayView& transforms, int32_t linkCount) {
  const LinkTransformJob job = validateArticulation(kHost, state, rows, links, transforms, linkCount);
  // Fills all articulations of one link slot before the next. With 3 articulations, slot 2 of
  // articulation 1 goes to matrix 2 * 3 + 1 = 7.
  for (int64_t j = 0; j < job.linkCount; ++j) {
    for (int64_t i = 0; i < job.articulationCount; ++i) {
      articulationMatrix(job.state, job.rows, job.links, i, j, job.stateArticulations, job.maxLinks,
                         job.transforms + (j * job.articulationCount + i) * kMat4Floats);
    }
  }
}

CUDAExternalTransformBuffer::CUDAExternalTransformBuffer(int32_t count, int32_t device, std::string name) {
  allocate(count, device, std::move(name));
}

// GpuArrayView's move copies the data pointer and leaves it in the source. Exchanging in a fresh
// view sets other.view.data to null, without which both destructors would free the same
// allocation.
CUDAExternalTransformBuffer::CUDAExternalTransformBuffer(CUDAExternalTransformBuffer&& other) noexcept
    : count(std::exchange(other.count, 0)), view(std::exchange(other.view, GpuArrayView{})) {}

CUDAExternalTransformBuffer& CUDAExternalTransformBuffer::operator=(CUDAExternalTransformBuffer&& other) noexcept {
  // release() drops the current allocation before the new one is taken over; on self-assignment
  // that would free the very buffer being moved.
  if (this != &other) {
    release();
    count = std::exchange(other.count, 0);
    view = std::exchange(other.view, GpuArrayView{});
  }
  return *this;
}

CUDAExternalTransformBuffer::~CUDAExternalTransformBuffer() { release(); }

void CUDAExternalTransformBuffer::allocate(int32_t newCount, int32_t device, std::string name) {
  // Tested before release(), so a negative count throws and leaves the present buffer alone.
  if (newCount < 0) fail("CUDAExternalTransformBuffer count cannot be negative");
  // Freeing first means the old and new allocations never exist together. If the allocation below
  // throws, the object stays empty.
  release();
  if (newCount == 0) return;
  // The cast widens the count before multiplying, since the byte size can exceed 32 bits: 2^27
  // matrices of 64 bytes take 2^33 bytes.
  void* data = Detail::allocateTransformBuffer(device, static_cast<size_t>(newCount) * kMat4Floats * sizeof(float));
  count = newCount;
  view.data = data;
  view.memory_type = SimMemoryType::CUDA_DEVICE;
  view.dtype = SimDType::FLOAT32;
  // owner stays null, so a copy of this view does not keep the memory alive: its pointer dangles
  // once this object releases or reallocates.
  view.lifetime = SimLifetimePolicy::EXTERNAL_OWNER;
  view.device_id = device;
  view.shape = {newCount, 4, 4};
  // Element (n, r, c) lies at 16n + 4r + c, so (2, 1, 3) is float 39. These are the strides
  // isRowMajorContiguous expects, so the view passes that check as a launcher's output.
  view.strides = {16, 4, 1};
  view.name = std::move(name);
}

void CUDAExternalTransformBuffer::release() noexcept {
  // A non-null view.data is the only mark of ownership. The free needs device_id, so it comes
  // before the view is reset, and the reset makes a second call do nothing.
  if (view.data != nullptr) Detail::freeTransformBuffer(view.device_id, view.data);
  count = 0;
  view = GpuArrayView{};
}

#ifndef HALVEX_HAS_CUDA
// Without CUDA every launch that has matrices to write, and every allocation,
// fails after the same validation as a CUDA build.
bool cudaLaunchersAvailable() { return false; }
namespace Detail {
void enqueueRigidTransforms(const CudaLaunchContext& ctx, const RigidTransformJob&) {
  fail(std::string(ctx.launcher) + ": built without CUDA support");
}
void enqueueArticulationTransforms(const CudaLaunchContext& ctx, const LinkTransformJob&) {
  fail(std::string(ctx.launcher) + ": built without CUDA support");
}
void enqueueMappedArticulationTransforms(const CudaLaunchContext& ctx, const LinkTransformJob&,
                                         const MappedTransformPointers&) {
  fail(std::string(ctx.launcher) + ": built without CUDA support");
}
void* allocateTransformBuffer(int32_t, size_t) { fail("CUDAExternalTransformBuffer: built without CUDA support"); }
// Must exist because release() calls it; the stub allocator above throws and so hands out nothing
// to free.
void freeTransformBuffer(int32_t, void*) noexcept {}
}  // namespace Detail
#endif

}  // namespace HX::Sim
