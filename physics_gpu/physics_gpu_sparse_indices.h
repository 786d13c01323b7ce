#pragma once
// Index views of the batched physics state: 1-D int32 or uint32 lists of rows
// (rigid rows or articulation rows, not engine indices) that select which
// rows a batched command touches.
//
// An element is a valid row when, read as a 32-bit value, it is not negative
// as a signed number and is below the row count (so uint32 values of 2^31 and
// above are invalid whatever the count). Every failure is a
// std::runtime_error whose text begins with the caller's label.

#include <cstdint>
#include <vector>

#include "sim/gpu_array_view.h"

namespace HX::PhysicsGpuKernels {

// Checks, in order: memory kind (host views for a host system: " indices must
// be a host view"; else " indices must be a CUDADevice view"), element type
// (" indices must be int32 or uint32"), data (" indices require a non-null
// data pointer"), rank (" indices must have shape [count]"), strides
// (" indices must be contiguous"), count (" indices are invalid", " index
// count is too large", " index count exceeds source count").
void validateSparseIndexView(const Sim::GpuArrayView& view, unsigned int sourceCount, const char* label,
                             bool hostMemory = false);
// Product of a validated view's shape; 0 for an empty shape.
uint64_t viewCount(const Sim::GpuArrayView& view);
// Validates a host view, then reads every element into `rows` (resized to the
// count). Throws label + " indices contain an invalid row" before returning
// anything when one element is not a valid row.
void readSparseRows(const Sim::GpuArrayView& view, unsigned int sourceCount, const char* label,
                    std::vector<uint32_t>& rows);

}  // namespace HX::PhysicsGpuKernels
