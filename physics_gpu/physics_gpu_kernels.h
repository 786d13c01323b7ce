#pragma once
// Launchers of the batched physics state: contact pair flattening, contact
// sensor aggregation, sparse index packs and clears, mask compaction.
//
// Each `…CUDA` launcher validates its views and counts on the host, returns
// where it has nothing to do, then queues its kernel on the given CUDA stream
// (a build without CUDA fails there with "<launcher>: built without CUDA
// support"). Each has a `…Host` counterpart over host memory that runs the
// same per-element functions (physics_gpu_kernel_elements.h) synchronously;
// host counterparts name host views in their messages where the CUDA ones
// name CUDA views. Streams and events are opaque integer handles. Every
// failure is a std::runtime_error; validation failures touch nothing.

#include <cstdint>

#include "physics_gpu/physics_gpu_kernel_elements.h"
#include "physics_gpu/physics_gpu_sparse_indices.h"
#include "sim/gpu_array_view.h"

namespace HX::PhysicsGpuKernels {

// What this build and machine offer the CUDA launchers: whether the kernels
// are built, the CUDA version they were built with ("13.0"; "" without),
// whether a CUDA driver is installed and how many devices it reports (0
// without a driver). Every CUDA launcher that passed its checks fails with
// "<launcher>: no CUDA driver found" when there is none.
bool cudaKernelsAvailable();
const char* cudaBuildVersion();
bool cudaDriverAvailable();
int cudaDeviceCount();

// ---- contact pair flattening ---------------------------------------------
// Header, body references and points of every pair slot below
// min(*pairCount, maxPairs). Headers and references are rewritten whenever
// the pair buffers exist; points only when the point buffers exist too. The
// point buffer itself is not cleared (slots past the new count keep old data).
void flattenContactPairsCUDA(const void* pairs, const void* pairCount, void* headers, const void* nodeRefs,
                             unsigned int nodeRefCount, const void* actorKeys, const void* actorRefs,
                             unsigned int actorSlots, void* bodyRefs, void* points, void* pointCount,
                             void* pointPairIndices, unsigned int maxPairs, unsigned int maxPoints,
                             unsigned long stream);
// Clears only the leading `dirtyPairs` / `dirtyPoints` slots (default: all).
void flattenContactPairsHost(const ContactFlattenBuffers& buffers);
// The host flatten in steps, for a producer that flattens each pair slot as
// it writes it (raising *pairCount first): begin returns the buffers
// flattenContactPair runs on (points off when their buffers are absent) and
// zeroes the point count; finish clears the dirty slots past the `pairs`
// flattened and the points they claimed. Together: flattenContactPairsHost.
ContactFlattenBuffers beginFlattenContactPairsHost(const ContactFlattenBuffers& buffers);
void finishFlattenContactPairsHost(const ContactFlattenBuffers& buffers, uint32_t pairs);

// ---- contact sensors -------------------------------------------------------
// Per output slot: contact pair sides that map to it (count), whether any do
// (mask) and the summed force vectors of their points (N·s when the points
// carry impulses), + on body 0, - on body 1. Descriptors are [S, 8] int32:
// kind, row map offset, row count, slot map offset, link count, output
// offset, environment count, slots per environment. A descriptor reaching
// outside either map gives no slot there. The CUDA launcher forwards to the
// host counterpart when its first view is a host view.
void aggregateContactSensorsCUDA(const Sim::GpuArrayView& contactPairBodyRefs, const Sim::GpuArrayView& contactPairCount,
                                 const Sim::GpuArrayView& contactPoints, const Sim::GpuArrayView& contactPointCount,
                                 const Sim::GpuArrayView& contactPointPairIndices,
                                 const Sim::GpuArrayView& sensorDescriptors, const Sim::GpuArrayView& rowToEnvironment,
                                 const Sim::GpuArrayView& bodyToSlot, Sim::GpuArrayView& contactCount,
                                 Sim::GpuArrayView& inContact, Sim::GpuArrayView& netImpulse);
void aggregateContactSensorsHost(const Sim::GpuArrayView& contactPairBodyRefs, const Sim::GpuArrayView& contactPairCount,
                                 const Sim::GpuArrayView& contactPoints, const Sim::GpuArrayView& contactPointCount,
                                 const Sim::GpuArrayView& contactPointPairIndices,
                                 const Sim::GpuArrayView& sensorDescriptors, const Sim::GpuArrayView& rowToEnvironment,
                                 const Sim::GpuArrayView& bodyToSlot, Sim::GpuArrayView& contactCount,
                                 Sim::GpuArrayView& inContact, Sim::GpuArrayView& netImpulse);
// One view against a type, a rank and its layout: label + " must be a
// non-null CUDA view" (host: "… host view"), label + " has invalid rank",
// label + " must be row-major contiguous".
void validateContactSensorView(const Sim::GpuArrayView& view, Sim::SimDType dtype, unsigned long rank,
                               const char* label, bool hostMemory = false);

// ---- sparse packs and clears -----------------------------------------------
// Index views as validateSparseIndexView; a CUDA job whose element count
// needs more than kMaxGridBlocks blocks is refused ("<launcher>: <n>
// elements exceed the CUDA grid"). Invalid elements pack as GPU index
// 0xFFFFFFFF (with zero data for the command packs) and are skipped by the
// clears. Poses are packed at `poseStride`-byte records with the position at
// `positionOffset` and the quaternion x, y, z, w at `rotationOffset`,
// velocities at `velocityStride`-byte records.
void packSparseRigidCommandCUDA(const Sim::GpuArrayView& indices, const void* gpuIndices, const void* source,
                                void* packedIndices, void* packedData, unsigned int rigidCount, unsigned long stream);
void packSparseRigidStateCUDA(const Sim::GpuArrayView& indices, const void* gpuIndices, const void* state,
                              void* packedIndices, void* packedPoses, void* packedLinear, void* packedAngular,
                              unsigned int rigidCount, unsigned long stream, unsigned long poseStride,
                              unsigned long positionOffset, unsigned long rotationOffset, unsigned long velocityStride);
void packSparseArticulationDofCommandCUDA(const Sim::GpuArrayView& indices, const void* gpuIndices, const void* source,
                                          void* packedIndices, void* packedData, unsigned int articulationCount,
                                          unsigned int maxDofs, unsigned long stream);
void packSparseArticulationRootStateCUDA(const Sim::GpuArrayView& indices, const void* gpuIndices,
                                         const void* linkState, void* packedIndices, void* packedPoses,
                                         void* packedLinear, void* packedAngular, unsigned int articulationCount,
                                         unsigned int maxLinks, unsigned long stream, unsigned long poseStride,
                                         unsigned long positionOffset, unsigned long rotationOffset,
                                         unsigned long velocityStride);
void clearSparseRigidCommandsCUDA(const Sim::GpuArrayView& indices, void* force, void* torque, unsigned int rigidCount,
                                  unsigned long stream);
void clearSparseArticulationCommandsCUDA(const Sim::GpuArrayView& indices, const void* jointPositions,
                                         void* jointForces, void* targetPositions, void* targetVelocities,
                                         unsigned int articulationCount, unsigned int maxDofs, unsigned long stream);

void packSparseRigidCommandHost(const Sim::GpuArrayView& indices, const void* gpuIndices, const void* source,
                                void* packedIndices, void* packedData, unsigned int rigidCount);
void packSparseRigidStateHost(const Sim::GpuArrayView& indices, const void* gpuIndices, const void* state,
                              void* packedIndices, void* packedPoses, void* packedLinear, void* packedAngular,
                              unsigned int rigidCount, unsigned long poseStride, unsigned long positionOffset,
                              unsigned long rotationOffset, unsigned long velocityStride);
void packSparseArticulationDofCommandHost(const Sim::GpuArrayView& indices, const void* gpuIndices, const void* source,
                                          void* packedIndices, void* packedData, unsigned int articulationCount,
                                          unsigned int maxDofs);
void packSparseArticulationRootStateHost(const Sim::GpuArrayView& indices, const void* gpuIndices,
                                         const void* linkState, void* packedIndices, void* packedPoses,
                                         void* packedLinear, void* packedAngular, unsigned int articulationCount,
                                         unsigned int maxLinks, unsigned long poseStride, unsigned long positionOffset,
                                         unsigned long rotationOffset, unsigned long velocityStride);
void clearSparseRigidCommandsHost(const Sim::GpuArrayView& indices, void* force, void* torque, unsigned int rigidCount);
void clearSparseArticulationCommandsHost(const Sim::GpuArrayView& indices, const void* jointPositions,
                                         void* jointForces, void* targetPositions, void* targetVelocities,
                                         unsigned int articulationCount, unsigned int maxDofs);

// ---- mask compaction ---------------------------------------------------------
// Positions j of the non-zero bytes of a 1-D BOOL or UINT8 mask, ascending,
// into `indices` (int64) and their number into `count` (uint32); returns it.
// The CUDA form waits for its stream and takes at most 2^31 - 1 items (CUB's
// item count is an int): "compact mask exceeds the CUDA item limit". Workspace sizes in bytes for up to
// `count` items (0 for 0); the host form needs one uint32 per 4096 items.
unsigned long compactMaskWorkspaceSizeCUDA(unsigned int count, unsigned long stream);
unsigned long compactMaskWorkspaceSizeHost(unsigned int count);
unsigned int compactMaskIndicesCUDA(const Sim::GpuArrayView& mask, void* indices, void* count, void* workspace,
                                    unsigned long workspaceBytes, unsigned int capacity, unsigned long stream);
unsigned int compactMaskIndicesHost(const Sim::GpuArrayView& mask, void* indices, void* count, void* workspace,
                                    unsigned long workspaceBytes, unsigned int capacity);

}  // namespace HX::PhysicsGpuKernels
