/*
 * Checks the arguments of the batched physics operations, then runs them as plain loops in the
 * host variants or hands them to a launch function in the CUDA ones. Sparse packs and clears fill
 * a SparseJob and meet in runSparse; the sensor functions turn eleven views into one
 * ContactSensorJob; flattening fills ContactFlattenBuffers; mask compaction passes its buffers on
 * directly. Flattening writes body references, points and point pair indices in the layout that
 * sensor aggregation reads, so it has to run first. Results go into buffers the caller owns, and
 * nothing is kept between calls. Without HALVEX_HAS_CUDA the launch functions are defined at the
 * end and throw.
 */
#include "physics_gpu/physics_gpu_kernels.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "foundation/array_messages.h"
#include "physics_gpu/physics_gpu_kernel_launch.h"

namespace HX::PhysicsGpuKernels {

using Sim::GpuArrayView;
using Sim::SimDType;
using namespace Detail;

namespace {

// Errors raised here are std::runtime_error. Being noreturn, it may end a function that has a
// return type, as the launch functions of a build without CUDA do.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Empty strides mean packed. It serves the mask, whose items are one byte, so stride 1 means
// adjacent bytes. A one-item mask with another stride is rejected too.
bool contiguous1D(const GpuArrayView& v) { return v.strides.empty() || (v.strides.size() == 1 && v.strides[0] == 1); }

// ---- sparse packs and clears -------------------------------------------------

struct SparseInfo {
  // Names the index view in validation messages. The other four texts go into the job as bare
  // pointers, so they need static storage, as the literals below have.
  const char* label;
  const char* launcher;
  const char* deviceLabel;
  const char* waitLabel;
  const char* kernelLabel;
};

// Indexed by SparseOp.
constexpr SparseInfo kSparse[] = {
    {"sparse rigid command", "packSparseRigidCommandCUDA", "cudaSetDevice(pack sparse rigid command)",
     "cudaStreamWaitEvent(pack sparse rigid command)", "packSparseRigidCommandKernel"},
    {"sparse rigid state", "packSparseRigidStateCUDA", "cudaSetDevice(pack sparse rigid state)",
     "cudaStreamWaitEvent(pack sparse rigid state)", "packSparseRigidStateKernel"},
    {"sparse articulation DOF command", "packSparseArticulationDofCommandCUDA",
     "cudaSetDevice(pack sparse articulation dof command)", "cudaStreamWaitEvent(pack sparse articulation dof command)",
     "packSparseArticulationDofCommandKernel"},
    {"sparse articulation root state", "packSparseArticulationRootStateCUDA",
     "cudaSetDevice(pack sparse articulation root state)", "cudaStreamWaitEvent(pack sparse articulation root state)",
     "packSparseArticulationRootStateKernel"},
    {"sparse rigid command clear", "clearSparseRigidCommandsCUDA", "cudaSetDevice(clear sparse rigid commands)",
     "cudaStreamWaitEvent(clear sparse rigid commands)", "clearSparseRigidCommandsKernel"},
    {"sparse articulation command clear", "clearSparseArticulationCommandsCUDA",
     "cudaSetDevice(clear sparse articulation commands)", "cudaStreamWaitEvent(clear sparse articulation commands)",
     "clearSparseArticulationCommandsKernel"},
};

// T is the index type that runSparse picked from the view's dtype. Elements run in ascending
// order, and an index listed twice is simply processed twice.
template <class T>
void runSparseOnHost(const SparseJob& job) {
  const T* idx = static_cast<const T*>(job.indices);
  // Five indices with 7 DOFs give 35 elements for the DOF pack and the articulation clear, 15 for
  // the rigid clear and 5 for the other operations.
  const uint64_t threads = sparseThreads(job);
  for (uint64_t t = 0; t < threads; ++t) {
    // The narrowed i is used just by the operations with one element per index, whose count fits
    // 32 bits. Per-component operations take the 64-bit t, since n * dofs can be larger.
    const uint32_t i = static_cast<uint32_t>(t);
    switch (job.op) {
      case SparseOp::RIGID_COMMAND:
        packSparseRigidCommandElement(idx, job.gpuIndices, job.source, job.packedIndices, job.packed, i, job.rows);
        break;
      // Both state packs share one element function; they differ in rowStride alone.
      case SparseOp::RIGID_STATE:
      case SparseOp::ROOT_STATE:
        packSparseStateElement(idx, job.gpuIndices, job.source, job.rowStride, job.packedIndices, job.layout, i,
                               job.rows);
        break;
      // With 3 DOFs, t = 7 is DOF 1 of element 2. The division by dofs relies on runSparse having
      // returned for dofs == 0.
      case SparseOp::DOF_COMMAND:
        packSparseDofElement(idx, job.gpuIndices, job.source, job.packedIndices, job.packed, t, job.rows, job.dofs);
        break;
      // Three elements per index, one per axis: t = 5 clears the z component of force and torque
      // for index entry 1.
      case SparseOp::CLEAR_RIGID: clearSparseRigidElement(idx, job.force, job.torque, t, job.rows); break;
      // Position targets are set to the current joint positions rather than to zero; velocity
      // targets and forces become zero.
      case SparseOp::CLEAR_ARTICULATION:
        clearSparseArticulationElement(idx, job.positions, job.jointForces, job.targetPositions,
                                       job.targetVelocities, t, job.rows, job.dofs);
        break;
    }
  }
}

// Validation, early returns, then the kernel (CUDA) or the loop (host).
// `ready` says whether the operation's buffers exist.
void runSparse(const GpuArrayView& indices, SparseJob job, bool host, bool ready) {
  // The enum value is the table position, so a new operation needs its row at the same place in
  // kSparse as in SparseOp.
  const SparseInfo& info = kSparse[static_cast<int>(job.op)];
  // Runs before the early returns, so a bad index view is reported even when there is nothing to
  // pack or a buffer is absent.
  validateSparseIndexView(indices, job.rows, info.label, host);
  job.n = static_cast<uint32_t>(viewCount(indices));
  const bool perDof = job.op == SparseOp::DOF_COMMAND || job.op == SparseOp::CLEAR_ARTICULATION;
  // These cases return quietly with the outputs untouched. Leaving on dofs == 0 also keeps the
  // per-DOF element functions from dividing by zero.
  if (job.n == 0 || (perDof && job.dofs == 0) || !ready) return;
  // Any other dtype is read as uint32. Both types end in the same range test: an int32 -1 becomes
  // 0xFFFFFFFF, fails the test against 0x80000000 and selects no row.
  job.int32Indices = indices.dtype == SimDType::INT32;
  job.indices = indices.data;
  // Device and ready event come from the index view, while the stream was set by the caller of
  // runSparse.
  job.device = indices.device_id;
  job.readyEvent = indices.ready_event_handle;
  job.launcher = info.launcher;
  job.deviceLabel = info.deviceLabel;
  job.waitLabel = info.waitLabel;
  job.kernelLabel = info.kernelLabel;
  // Blocks round up, so 257 elements need two blocks of 256. The limit concerns the CUDA grid,
  // hence the host loop skips it.
  if (!host && blocksFor(sparseThreads(job), kSparseBlock) > kMaxGridBlocks)
    fail(std::string(info.launcher) + ": " + std::to_string(sparseThreads(job)) + " elements exceed the CUDA grid");
  if (!host) return launchSparse(job);
  if (job.int32Indices)
    runSparseOnHost<int32_t>(job);
  else
    runSparseOnHost<uint32_t>(job);
}

// Fills the fields that the pack operations share. The rest keep their null or zero defaults until
// the specific function sets them.
SparseJob packJob(SparseOp op, const void* gpuIndices, const void* source, void* packedIndices, unsigned int rows) {
  SparseJob job;
  job.op = op;
  job.gpuIndices = static_cast<const uint32_t*>(gpuIndices);
  job.source = static_cast<const float*>(source);
  job.packedIndices = static_cast<uint32_t*>(packedIndices);
  job.rows = rows;
  return job;
}

// Strides and offsets are in bytes. The braces fill PackedStateLayout in declaration order, and
// the last four are all integers, so a swapped pair would still compile. With pose stride 28,
// position offset 16 and rotation offset 0, record 2 has its rotation at byte 56 and its position
// at byte 72.
PackedStateLayout stateLayout(void* poses, void* linear, void* angular, unsigned long poseStride,
                              unsigned long positionOffset, unsigned long rotationOffset,
                              unsigned long velocityStride) {
  return {static_cast<unsigned char*>(poses), static_cast<unsigned char*>(linear),
          static_cast<unsigned char*>(angular), poseStride, positionOffset, rotationOffset, velocityStride};
}

// Record i of the output belongs to entry i of the index list. An entry outside the rows is not
// skipped: it gets kInvalidGpuIndex and three zeros, so later records keep their places.
void packRigidCommand(bool host, const GpuArrayView& indices, const void* gpuIndices, const void* source,
                      void* packedIndices, void* packedData, unsigned int rigidCount, unsigned long stream) {
  SparseJob job = packJob(SparseOp::RIGID_COMMAND, gpuIndices, source, packedIndices, rigidCount);
  job.packed = static_cast<float*>(packedData);
  job.stream = stream;
  runSparse(indices, job, host, true);
}

// An index outside the rows marks packedIndices[i] as kInvalidGpuIndex but leaves the pose and
// velocity bytes of record i as they were, unlike the command packs, which write zeros. A consumer
// must therefore look at the packed index first.
void packState(bool host, SparseOp op, const GpuArrayView& indices, const void* gpuIndices, const void* state,
               void* packedIndices, const PackedStateLayout& layout, unsigned int rows, uint64_t rowStride,
               unsigned long stream) {
  SparseJob job = packJob(op, gpuIndices, state, packedIndices, rows);
  job.layout = layout;
  // Counted in floats, whereas the strides inside the layout are in bytes.
  job.rowStride = rowStride;
  job.stream = stream;
  runSparse(indices, job, host, true);
}

// maxDofs is the row width of both the source and the packed data. The packed index is written
// once per entry, by the element of DOF 0; the values of an invalid entry become zero.
void packDofCommand(bool host, const GpuArrayView& indices, const void* gpuIndices, const void* source,
                    void* packedIndices, void* packedData, unsigned int articulationCount, unsigned int maxDofs,
                    unsigned long stream) {
  SparseJob job = packJob(SparseOp::DOF_COMMAND, gpuIndices, source, packedIndices, articulationCount);
  job.packed = static_cast<float*>(packedData);
  job.dofs = maxDofs;
  job.stream = stream;
  runSparse(indices, job, host, true);
}

// The index entries address the rows of force and torque directly, so no table of GPU indices is
// involved. Entries outside the rows are ignored.
void clearRigid(bool host, const GpuArrayView& indices, void* force, void* torque, unsigned int rigidCount,
                unsigned long stream) {
  SparseJob job;
  job.op = SparseOp::CLEAR_RIGID;
  job.force = static_cast<float*>(force);
  job.torque = static_cast<float*>(torque);
  job.rows = rigidCount;
  job.stream = stream;
  // Both buffers are needed: if one is null, the other is not cleared either. That is no error,
  // but the index view is still validated.
  runSparse(indices, job, host, force != nullptr && torque != nullptr);
}

// Reads joint positions and overwrites the three command buffers, each laid out as rows of maxDofs
// floats.
void clearArticulation(bool host, const GpuArrayView& indices, const void* jointPositions, void* jointForces,
                       void* targetPositions, void* targetVelocities, unsigned int articulationCount,
                       unsigned int maxDofs, unsigned long stream) {
  SparseJob job;
  job.op = SparseOp::CLEAR_ARTICULATION;
  job.positions = static_cast<const float*>(jointPositions);
  job.jointForces = static_cast<float*>(jointForces);
  job.targetPositions = static_cast<float*>(targetPositions);
  job.targetVelocities = static_cast<float*>(targetVelocities);
  job.rows = articulationCount;
  job.dofs = maxDofs;
  job.stream = stream;
  // One null buffer out of the four turns the whole clear into a no-op, so the targets and forces
  // of a row change together or not at all.
  runSparse(indices, job, host, jointPositions && jointForces && targetPositions && targetVelocities);
}

// ---- contact sensors -----------------------------------------------------------

struct SensorViewSpec {
  // Put at the start of the validation message, so an error tells which of the views was wrong.
  const char* label;
  SimDType dtype;
  unsigned long rank;
};

// The order is a contract: entry k describes v[k] in validateContactSensors and the k-th pointer
// in the view arrays of both aggregate functions. Reordering one means reordering all three.
constexpr SensorViewSpec kSensorViews[] = {
    {"contact pair body refs", SimDType::INT32, 2},       {"contact pair count", SimDType::UINT32, 1},
    {"contact points", SimDType::FLOAT32, 2},             {"contact point count", SimDType::UINT32, 1},
    {"contact point pair indices", SimDType::UINT32, 1},  {"contact sensor descriptors", SimDType::INT32, 2},
    {"contact sensor row map", SimDType::INT32, 1},       {"contact sensor body map", SimDType::INT32, 1},
    {"contact sensor count output", SimDType::INT32, 1},  {"contact sensor mask output", SimDType::BOOL, 1},
    {"contact sensor impulse output", SimDType::FLOAT32, 2},
};

// Taking a reference to an array of exactly eleven pointers makes a list of another length fail to
// compile. Nothing is written to the outputs before all checks have passed.
ContactSensorJob validateContactSensors(bool host, const GpuArrayView* const (&v)[11]) {
  // Must come before the shape checks below, which read shape[1] and so depend on the rank having
  // been confirmed.
  for (int k = 0; k < 11; ++k)
    validateContactSensorView(*v[k], kSensorViews[k].dtype, kSensorViews[k].rank, kSensorViews[k].label, host);
  // Views 6 and 7, the row and body maps, get no name because they have no shape rule beyond their
  // rank; contactSensorOutput checks each lookup against their lengths.
  const GpuArrayView &refs = *v[0], &pairCount = *v[1], &points = *v[2], &pointCount = *v[3],
                     &pairIndices = *v[4], &descriptors = *v[5], &counts = *v[8], &mask = *v[9],
                     &impulses = *v[10];
  // P, Q and S may be zero, but both counters need one element because it is read. Points and pair
  // indices must agree in length since entry j of one belongs to entry j of the other. The upper
  // bounds keep the later casts to uint32 lossless.
  if (refs.shape[1] != 6 || pairCount.shape[0] < 1 || points.shape[1] != 10 || pointCount.shape[0] < 1 ||
      pairIndices.shape[0] != points.shape[0] || descriptors.shape[1] != 8 || refs.shape[0] < 0 ||
      points.shape[0] < 0 || descriptors.shape[0] < 0 || refs.shape[0] > 0xFFFFFFFFll ||
      points.shape[0] > 0xFFFFFFFFll || descriptors.shape[0] > 0xFFFFFFFFll)
    fail("contact sensor input shape mismatch: body refs " + shapeText(refs.shape) + " (expected [P, 6]), pair count " +
         shapeText(pairCount.shape) + " (at least [1]), points " + shapeText(points.shape) +
         " (expected [Q, 10]), point count " + shapeText(pointCount.shape) + " (at least [1]), point pair indices " +
         shapeText(pairIndices.shape) + " (expected [Q]), descriptors " + shapeText(descriptors.shape) +
         " (expected [S, 8])");
  // The mask is derived slot by slot from the counts, so the two need the same length.
  if (counts.shape != mask.shape || counts.shape[0] < 1 || counts.shape[0] > 0xFFFFFFFFll)
    fail("contact sensor output shape mismatch: count " + shapeText(counts.shape) + " and mask " +
         shapeText(mask.shape) + " must both be [N], N >= 1");
  if (impulses.shape[0] != counts.shape[0] || impulses.shape[1] != 3)
    fail("contact sensor impulse shape mismatch: impulse " + shapeText(impulses.shape) + ", expected [" +
         std::to_string(counts.shape[0]) + ", 3]");
  // The job has room for a single stream, taken from the count output, so the other two outputs
  // must agree with it. Host views go through the same test.
  if (counts.stream_handle != mask.stream_handle || counts.stream_handle != impulses.stream_handle)
    fail("contact sensor outputs must use the same CUDA stream");
  ContactSensorJob job;
  job.device = counts.device_id;
  job.stream = counts.stream_handle;
  job.refsEvent = refs.ready_event_handle;
  job.pairCountEvent = pairCount.ready_event_handle;
  job.bodyRefs = static_cast<const int32_t*>(refs.data);
  job.pairCount = static_cast<const uint32_t*>(pairCount.data);
  job.points = static_cast<const float*>(points.data);
  job.pointCount = static_cast<const uint32_t*>(pointCount.data);
  job.pointPairIndices = static_cast<const uint32_t*>(pairIndices.data);
  // The capacities are the array lengths. The live counters are read later and clamped to them.
  job.pairCapacity = static_cast<uint32_t>(refs.shape[0]);
  job.pointCapacity = static_cast<uint32_t>(points.shape[0]);
  job.tables.descriptors = static_cast<const int32_t*>(descriptors.data);
  job.tables.descriptorCount = static_cast<uint32_t>(descriptors.shape[0]);
  // The maps stay out of the named references above, so they are addressed by position: 6 maps
  // rows, 7 maps bodies.
  job.tables.rowMap = static_cast<const int32_t*>(v[6]->data);
  job.tables.rowMapLength = v[6]->shape[0];
  job.tables.bodyMap = static_cast<const int32_t*>(v[7]->data);
  job.tables.bodyMapLength = v[7]->shape[0];
  job.tables.outputs = static_cast<uint32_t>(counts.shape[0]);
  job.counts = static_cast<int32_t*>(counts.data);
  job.mask = static_cast<unsigned char*>(mask.data);
  job.impulses = static_cast<float*>(impulses.data);
  return job;
}

// Makes one pass over the pairs for the counts, one over the points for the impulses and one over
// the slots for the mask. Pairs and points stay separate because a pair counts as contact even
// when it has no points.
void runContactSensorsOnHost(const ContactSensorJob& job) {
  const ContactSensorTables& t = job.tables;
  // Slots are accumulated with ++ and +=, so they must start at zero, and slots without contact
  // must read zero. A slot has 4 bytes of count and 12 bytes of impulse.
  std::memset(job.counts, 0, size_t(t.outputs) * 4);
  std::memset(job.impulses, 0, size_t(t.outputs) * 12);
  // The counter may exceed the array: a count of 120 with capacity 100 reads 100 pairs.
  const uint32_t pairs = clampedCount(job.pairCount, job.pairCapacity);
  // Both sides of a pair are visited, so a pair with both bodies in one slot adds 2 there.
  // Overlapping descriptors can likewise count a side more than once.
  for (uint32_t i = 0; i < pairs; ++i)
    forEachContactSensorSlot(job.bodyRefs + 6 * size_t(i), t, [&](uint32_t o, float) { ++job.counts[o]; });
  // Flattening keeps counting points it had to drop, so this counter can be larger than the number
  // of stored points.
  const uint32_t points = clampedCount(job.pointCount, job.pointCapacity);
  for (uint32_t j = 0; j < points; ++j) {
    const uint32_t p = job.pointPairIndices[j];
    // Skips points whose pair lies past the clamped pair count, and unused slots, which hold
    // 0xFFFFFFFF. Without it the body reference lookup would leave the array.
    if (p >= pairs) continue;
    // Floats 6 to 8 of a point are force times normal, so point 2 starts at float 26.
    const float* f = job.points + size_t(j) * kContactPointFloats + 6;
    forEachContactSensorSlot(job.bodyRefs + 6 * size_t(p), t, [&](uint32_t o, float sign) {
      // Body 1 receives the opposite of body 0: f = (0, 0, 5) adds 5 to z in body 0's slot and -5
      // in body 1's. If both bodies share a slot, the two cancel.
      for (int c = 0; c < 3; ++c) job.impulses[3 * size_t(o) + c] += sign * f[c];
    });
  }
  // Derived from the counts, not the impulses, so a touching pair without force still sets the
  // mask.
  for (uint32_t k = 0; k < t.outputs; ++k) job.mask[k] = job.counts[k] > 0 ? 1 : 0;
}

// ---- mask compaction ------------------------------------------------------------

void validateCompactMask(bool host, const GpuArrayView& mask, const void* indices, const void* count,
                         const void* workspace, unsigned long workspaceBytes, unsigned int capacity) {
  // Null data is rejected even for an empty mask.
  if ((host ? !mask.isCpu() : !mask.isCuda()) || mask.data == nullptr)
    fail(host ? "compact mask requires a non-null host view" : "compact mask requires a non-null CUDA view");
  // Both types take one byte per item, which lets the compaction read them through one unsigned
  // char pointer and treat any nonzero value as selected.
  if (mask.dtype != SimDType::BOOL && mask.dtype != SimDType::UINT8) fail("compact mask must be bool or uint8");
  if (mask.shape.size() != 1 || mask.shape[0] < 0) fail("compact mask must have shape [count], got " + shapeText(mask.shape));
  if (!contiguous1D(mask)) fail("compact mask must be contiguous");
  // Compares the mask length, not the number of set entries, so a mask with every entry set still
  // stays within the capacity.
  if (static_cast<uint64_t>(mask.shape[0]) > capacity)
    fail("compact mask exceeds native capacity: " + std::to_string(mask.shape[0]) + " entries for " +
         std::to_string(capacity));
  // The host loop has no such limit; there the 32-bit capacity alone bounds the length.
  if (!host && static_cast<uint64_t>(mask.shape[0]) > kMaxCompactItems) fail("compact mask exceeds the CUDA item limit");
  // Applies to an empty mask too: it still needs a non-null workspace with a nonzero size.
  if (indices == nullptr || count == nullptr || workspace == nullptr || workspaceBytes == 0)
    fail("compact mask native buffers are unavailable");
}

}  // namespace

// ---- contact pair flattening ---------------------------------------------------

void flattenContactPairsCUDA(const void* pairs, const void* pairCount, void* headers, const void* nodeRefs,
                             unsigned int nodeRefCount, const void* actorKeys, const void* actorRefs,
                             unsigned int actorSlots, void* bodyRefs, void* points, void* pointCount,
                             void* pointPairIndices, unsigned int maxPairs, unsigned int maxPoints,
                             unsigned long stream) {
  // Returns without an error and without touching any output; the point counter, too, keeps its
  // old value.
  if (pairs == nullptr || pairCount == nullptr || maxPairs == 0) return;
  ContactFlattenBuffers b;
  b.pairs = static_cast<const RawContactPair*>(pairs);
  b.pairCount = static_cast<const uint32_t*>(pairCount);
  b.headers = static_cast<uint64_t*>(headers);
  b.nodeRefs = static_cast<const int32_t*>(nodeRefs);
  b.nodeRefCount = nodeRefCount;
  b.actorKeys = static_cast<const uint64_t*>(actorKeys);
  b.actorRefs = static_cast<const int32_t*>(actorRefs);
  b.actorSlots = actorSlots;
  b.bodyRefs = static_cast<int32_t*>(bodyRefs);
  // Points need buffer, counter and room together. Otherwise the fields stay null and
  // flattenContactPair writes just headers and body references. The pair index buffer is optional
  // by itself.
  if (points != nullptr && pointCount != nullptr && maxPoints > 0) {
    b.points = static_cast<float*>(points);
    b.pointCount = static_cast<uint32_t*>(pointCount);
    b.pointPairIndices = static_cast<uint32_t*>(pointPairIndices);
    b.maxPoints = maxPoints;
  }
  b.maxPairs = maxPairs;
  launchFlatten(b, stream);
}

// First step of a host run: begin, then flattenContactPair for each slot, then finish. Use the
// returned copy for the middle step: flattenContactPair tests the point pointers but not
// maxPoints, so nulling them here is what keeps it from claiming slots when there is no room. The
// counter is reset only when points are wanted, and must be reset before the first claim.
ContactFlattenBuffers beginFlattenContactPairsHost(const ContactFlattenBuffers& b) {
  ContactFlattenBuffers run = b;
  if (b.points == nullptr || b.pointCount == nullptr || b.maxPoints == 0) {
    run.points = nullptr;
    run.pointCount = nullptr;
  } else {
    *b.pointCount = 0;
  }
  return run;
}

// Last step of a host run, after the final claim, because it reads the finished point counter.
// `pairs` must be the number of slots really flattened, counted from slot 0.
void finishFlattenContactPairsHost(const ContactFlattenBuffers& b, uint32_t pairs) {
  // Every slot below `pairs` was written whole (header, both references,
  // each claimed point's pair index); only the rest of the dirty ones clear.
  const size_t dirty = std::min(b.maxPairs, b.dirtyPairs);
  // With maxPairs 100, dirtyPairs 40 and 25 pairs written, slots 25 to 39 are cleared: 720 bytes
  // of headers and 360 of references. The default dirtyPairs of 0xFFFFFFFF clears up to maxPairs.
  if (pairs < dirty) {
    if (b.headers) std::memset(b.headers + 6 * size_t(pairs), 0, (dirty - pairs) * 48);
    // Bytes of 0xFF make each int32 -1, which is kContactRefUnknown; zero would be a valid rigid
    // reference.
    if (b.bodyRefs) std::memset(b.bodyRefs + 6 * size_t(pairs), 0xFF, (dirty - pairs) * 24);
  }
  // Repeats the test from the begin step because the caller may pass its own buffers here instead
  // of the returned copy.
  if (b.points == nullptr || b.pointCount == nullptr || b.maxPoints == 0 || b.pointPairIndices == nullptr) return;
  // The counter includes dropped points: 130 claims with room for 100 means 100 written.
  const size_t written = std::min(*b.pointCount, b.maxPoints), dirtyPoints = std::min(b.maxPoints, b.dirtyPoints);
  // Marks the leftover slots with pair index 0xFFFFFFFF, which aggregation skips. The point floats
  // themselves keep their old contents.
  if (written < dirtyPoints) std::memset(b.pointPairIndices + written, 0xFF, (dirtyPoints - written) * 4);
}

void flattenContactPairsHost(const ContactFlattenBuffers& b) {
  if (b.pairs == nullptr || b.pairCount == nullptr || b.maxPairs == 0) return;
  ContactFlattenBuffers run = beginFlattenContactPairsHost(b);
  const uint32_t n = clampedCount(b.pairCount, b.maxPairs);
  // Claims are handed out in pair order, so the point order is the same on each run with the same
  // input. The counter goes on past maxPoints and so ends at the total number of contacts found.
  // When points are off, flattenContactPair returns before it would claim through the null
  // counter.
  for (uint32_t i = 0; i < n; ++i) flattenContactPair(run, i, [&] { return (*run.pointCount)++; });
  finishFlattenContactPairsHost(b, n);
}

// ---- contact sensors -----------------------------------------------------------

void validateContactSensorView(const GpuArrayView& view, SimDType dtype, unsigned long rank, const char* label,
                               bool hostMemory) {
  // hostMemory chooses which kind of memory is demanded. A view with zero rows still needs a
  // non-null pointer.
  if ((hostMemory ? !view.isCpu() : !view.isCuda()) || view.dtype != dtype || view.data == nullptr)
    fail(std::string(label) + (hostMemory ? " must be a non-null host view" : " must be a non-null CUDA view"));
  // Callers may index shape up to rank - 1 once this has passed.
  if (view.shape.size() != rank)
    fail(std::string(label) + " has invalid rank: shape " + shapeText(view.shape) + ", expected " +
         std::to_string(rank) + " dimensions");
  // The kernels and the host loops index rows as packed.
  if (!Sim::isRowMajorContiguous(view)) fail(std::string(label) + " must be row-major contiguous");
}

// The first view alone picks the path; the validation of that path then demands the same kind of
// memory from the other ten, so a mix of host and device views throws. Host views also work in a
// build without CUDA.
void aggregateContactSensorsCUDA(const GpuArrayView& contactPairBodyRefs, const GpuArrayView& contactPairCount,
                                 const GpuArrayView& contactPoints, const GpuArrayView& contactPointCount,
                                 const GpuArrayView& contactPointPairIndices, const GpuArrayView& sensorDescriptors,
                                 const GpuArrayView& rowToEnvironment, const GpuArrayView& bodyToSlot,
                                 GpuArrayView& contactCount, GpuArrayView& inContact, GpuArrayView& netImpulse) {
  // Host systems hand their host views here too (the Python function serves both).
  if (contactPairBodyRefs.isCpu())
    return aggregateContactSensorsHost(contactPairBodyRefs, contactPairCount, contactPoints, contactPointCount,
                                       contactPointPairIndices, sensorDescriptors, rowToEnvironment, bodyToSlot,
                                       contactCount, inContact, netImpulse);
  const GpuArrayView* const views[11] = {&contactPairBodyRefs, &contactPairCount, &contactPoints, &contactPointCount,
                                         &contactPointPairIndices, &sensorDescriptors, &rowToEnvironment,
                                         &bodyToSlot, &contactCount, &inContact, &netImpulse};
  launchContactSensors(validateContactSensors(false, views));
}

// Runs to completion before returning, so the outputs can be read at once.
void aggregateContactSensorsHost(const GpuArrayView& contactPairBodyRefs, const GpuArrayView& contactPairCount,
                                 const GpuArrayView& contactPoints, const GpuArrayView& contactPointCount,
                                 const GpuArrayView& contactPointPairIndices, const GpuArrayView& sensorDescriptors,
                                 const GpuArrayView& rowToEnvironment, const GpuArrayView& bodyToSlot,
                                 GpuArrayView& contactCount, GpuArrayView& inContact, GpuArrayView& netImpulse) {
  const GpuArrayView* const views[11] = {&contactPairBodyRefs, &contactPairCount, &contactPoints, &contactPointCount,
                                         &contactPointPairIndices, &sensorDescriptors, &rowToEnvironment,
                                         &bodyToSlot, &contactCount, &inContact, &netImpulse};
  runContactSensorsOnHost(validateContactSensors(true, views));
}

// ---- sparse packs and clears -----------------------------------------------------

void packSparseRigidCommandCUDA(const GpuArrayView& indices, const void* gpuIndices, const void* source,
                                void* packedIndices, void* packedData, unsigned int rigidCount, unsigned long stream) {
  packRigidCommand(false, indices, gpuIndices, source, packedIndices, packedData, rigidCount, stream);
}
// The host variants pass stream 0 as a filler, because the host loop does not read job.stream.
void packSparseRigidCommandHost(const GpuArrayView& indices, const void* gpuIndices, const void* source,
                                void* packedIndices, void* packedData, unsigned int rigidCount) {
  packRigidCommand(true, indices, gpuIndices, source, packedIndices, packedData, rigidCount, 0);
}

// A state row holds position in floats 0-2, rotation in 3-6, linear velocity in 7-9 and angular
// velocity in 10-12. The pack splits it into one pose record and two velocity records.
void packSparseRigidStateCUDA(const GpuArrayView& indices, const void* gpuIndices, const void* state,
                              void* packedIndices, void* packedPoses, void* packedLinear, void* packedAngular,
                              unsigned int rigidCount, unsigned long stream, unsigned long poseStride,
                              unsigned long positionOffset, unsigned long rotationOffset,
                              unsigned long velocityStride) {
  packState(false, SparseOp::RIGID_STATE, indices, gpuIndices, state, packedIndices,
            stateLayout(packedPoses, packedLinear, packedAngular, poseStride, positionOffset, rotationOffset,
                        velocityStride),
            rigidCount, Sim::kStateRowFloats, stream);
}
void packSparseRigidStateHost(const GpuArrayView& indices, const void* gpuIndices, const void* state,
                              void* packedIndices, void* packedPoses, void* packedLinear, void* packedAngular,
                              unsigned int rigidCount, unsigned long poseStride, unsigned long positionOffset,
                              unsigned long rotationOffset, unsigned long velocityStride) {
  packState(true, SparseOp::RIGID_STATE, indices, gpuIndices, state, packedIndices,
            stateLayout(packedPoses, packedLinear, packedAngular, poseStride, positionOffset, rotationOffset,
                        velocityStride),
            rigidCount, Sim::kStateRowFloats, 0);
}

// With maxDofs 8, entry 2 of the index list fills packed floats 16 to 23 from the source row it
// names. With maxDofs 0 the call ends after validating the index view and writes nothing.
void packSparseArticulationDofCommandCUDA(const GpuArrayView& indices, const void* gpuIndices, const void* source,
                                          void* packedIndices, void* packedData, unsigned int articulationCount,
                                          unsigned int maxDofs, unsigned long stream) {
  packDofCommand(false, indices, gpuIndices, source, packedIndices, packedData, articulationCount, maxDofs, stream);
}
void packSparseArticulationDofCommandHost(const GpuArrayView& indices, const void* gpuIndices, const void* source,
                                          void* packedIndices, void* packedData, unsigned int articulationCount,
                                          unsigned int maxDofs) {
  packDofCommand(true, indices, gpuIndices, source, packedIndices, packedData, articulationCount, maxDofs, 0);
}

// Uses the rigid state pack with a longer row: the stride spans all links, but just the first
// link's state is read. With 13 floats and 4 links, articulation 2 starts at float 104. The cast
// to 64 bits comes before the multiplication, so the product is not limited to 32 bits.
void packSparseArticulationRootStateCUDA(const GpuArrayView& indices, const void* gpuIndices, const void* linkState,
                                         void* packedIndices, void* packedPoses, void* packedLinear,
                                         void* packedAngular, unsigned int articulationCount, unsigned int maxLinks,
                                         unsigned long stream, unsigned long poseStride, unsigned long positionOffset,
                                         unsigned long rotationOffset, unsigned long velocityStride) {
  packState(false, SparseOp::ROOT_STATE, indices, gpuIndices, linkState, packedIndices,
            stateLayout(packedPoses, packedLinear, packedAngular, poseStride, positionOffset, rotationOffset,
                        velocityStride),
            articulationCount, uint64_t(Sim::kStateRowFloats) * maxLinks, stream);
}
void packSparseArticulationRootStateHost(const GpuArrayView& indices, const void* gpuIndices, const void* linkState,
                                         void* packedIndices, void* packedPoses, void* packedLinear,
                                         void* packedAngular, unsigned int articulationCount, unsigned int maxLinks,
                                         unsigned long poseStride, unsigned long positionOffset,
                                         unsigned long rotationOffset, unsigned long velocityStride) {
  packState(true, SparseOp::ROOT_STATE, indices, gpuIndices, linkState, packedIndices,
            stateLayout(packedPoses, packedLinear, packedAngular, poseStride, positionOffset, rotationOffset,
                        velocityStride),
            articulationCount, uint64_t(Sim::kStateRowFloats) * maxLinks, 0);
}

// Clears the rows named by the index list and leaves the others as they are.
void clearSparseRigidCommandsCUDA(const GpuArrayView& indices, void* force, void* torque, unsigned int rigidCount,
                                  unsigned long stream) {
  clearRigid(false, indices, force, torque, rigidCount, stream);
}
void clearSparseRigidCommandsHost(const GpuArrayView& indices, void* force, void* torque, unsigned int rigidCount) {
  clearRigid(true, indices, force, torque, rigidCount, 0);
}

// The joint positions are read-only input here; they become the new position targets of the listed
// rows.
void clearSparseArticulationCommandsCUDA(const GpuArrayView& indices, const void* jointPositions, void* jointForces,
                                         void* targetPositions, void* targetVelocities,
                                         unsigned int articulationCount, unsigned int maxDofs, unsigned long stream) {
  clearArticulation(false, indices, jointPositions, jointForces, targetPositions, targetVelocities,
                    articulationCount, maxDofs, stream);
}
void clearSparseArticulationCommandsHost(const GpuArrayView& indices, const void* jointPositions, void* jointForces,
                                         void* targetPositions, void* targetVelocities,
                                         unsigned int articulationCount, unsigned int maxDofs) {
  clearArticulation(true, indices, jointPositions, jointForces, targetPositions, targetVelocities, articulationCount,
                    maxDofs, 0);
}

// ---- mask compaction ---------------------------------------------------------------

unsigned long compactMaskWorkspaceSizeCUDA(unsigned int count, unsigned long) {
  // Checked first because the item count has to fit an int on the CUDA side.
  if (count > kMaxCompactItems) fail("compact mask exceeds the CUDA item limit");
  // Zero is answered here without a launch function, so it also works in a build without CUDA.
  return count == 0 ? 0 : compactWorkspaceBytes(count);
}

// One uint32 per block, rounded up: 10000 items need 3 blocks, hence 12 bytes. Widening first
// keeps the rounding from wrapping at large counts.
unsigned long compactMaskWorkspaceSizeHost(unsigned int count) {
  return (uint64_t(count) + kCompactBlockItems - 1) / kCompactBlockItems * 4;
}

// The workspace has only been checked for being present; its size is passed on to launchCompact.
unsigned int compactMaskIndicesCUDA(const GpuArrayView& mask, void* indices, void* count, void* workspace,
                                    unsigned long workspaceBytes, unsigned int capacity, unsigned long stream) {
  validateCompactMask(false, mask, indices, count, workspace, workspaceBytes, capacity);
  return launchCompact(static_cast<const unsigned char*>(mask.data), static_cast<uint32_t>(mask.shape[0]),
                       mask.device_id, mask.ready_event_handle, static_cast<int64_t*>(indices),
                       static_cast<uint32_t*>(count), workspace, workspaceBytes, stream);
}

// Two passes over blocks of 4096 items: selected items per block, an
// exclusive scan of those counts, then each block scatters from its offset.
unsigned int compactMaskIndicesHost(const GpuArrayView& mask, void* indices, void* count, void* workspace,
                                    unsigned long workspaceBytes, unsigned int capacity) {
  validateCompactMask(true, mask, indices, count, workspace, workspaceBytes, capacity);
  const uint32_t n = static_cast<uint32_t>(mask.shape[0]);
  const uint32_t blocks = (n + kCompactBlockItems - 1) / kCompactBlockItems;
  // The exact need is tested here, since the shared validation just rules out a size of zero.
  if (workspaceBytes < uint64_t(blocks) * 4) fail("compact mask native buffers are unavailable");
  const auto* flags = static_cast<const unsigned char*>(mask.data);
  auto* offsets = static_cast<uint32_t*>(workspace);
  // For 10000 items the three blocks cover 0-4095, 4096-8191 and 8192-9999. In this pass offsets
  // holds counts, not yet offsets.
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t end = std::min(n, (b + 1) * kCompactBlockItems);
    uint32_t selected = 0;
    for (uint32_t j = b * kCompactBlockItems; j < end; ++j) selected += flags[j] != 0;
    offsets[b] = selected;
  }
  uint32_t total = 0;
  // The scan works in place, so the count must be saved before its slot is overwritten. Counts 3,
  // 0, 5 become offsets 0, 3, 3 with a total of 8.
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t c = offsets[b];
    offsets[b] = total;
    total += c;
  }
  auto* out = static_cast<int64_t*>(indices);
  // Each block writes its own range of the output, so blocks do not depend on one another. Offsets
  // follow block order, which leaves the indices in ascending order; entries past the total are
  // not touched.
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t end = std::min(n, (b + 1) * kCompactBlockItems);
    uint32_t at = offsets[b];
    for (uint32_t j = b * kCompactBlockItems; j < end; ++j)
      if (flags[j] != 0) out[at++] = j;
  }
  *static_cast<uint32_t*>(count) = total;
  // The same number is stored through `count`; an empty mask gives zero in both.
  return total;
}

// ---- without CUDA -------------------------------------------------------------------

#ifndef HALVEX_HAS_CUDA
bool cudaKernelsAvailable() { return false; }
const char* cudaBuildVersion() { return ""; }
// These queries return plain answers instead of throwing, so a caller can ask before choosing a
// CUDA function.
bool cudaDriverAvailable() { return false; }
int cudaDeviceCount() { return 0; }
namespace Detail {
// Names the public function the caller used. It is reached after validation and the early returns
// in runSparse, so an empty index list succeeds even without CUDA.
void launchSparse(const SparseJob& job) { fail(std::string(job.launcher) + ": built without CUDA support"); }
// Not reached when the pair buffers are null or maxPairs is zero, since the public function
// returns earlier.
void launchFlatten(const ContactFlattenBuffers&, uint64_t) {
  fail("flattenContactPairsCUDA: built without CUDA support");
}
// Invalid views are reported before this error, because validation builds the job first.
void launchContactSensors(const ContactSensorJob&) {
  fail("aggregateContactSensorsCUDA: built without CUDA support");
}
// Needs no return statement because fail does not return.
uint64_t compactWorkspaceBytes(uint32_t) { fail("compactMaskWorkspaceSizeCUDA: built without CUDA support"); }
uint32_t launchCompact(const unsigned char*, uint32_t, int32_t, uint64_t, int64_t*, uint32_t*, void*, uint64_t,
                       uint64_t) {
  fail("compactMaskIndicesCUDA: built without CUDA support");
}
}  // namespace Detail
#endif

}  // namespace HX::PhysicsGpuKernels
