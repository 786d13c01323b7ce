/*
 * Checks the row lists that batched commands take and copies host lists out as uint32 rows. The
 * checks on the view itself run before any element is read, so a list that reaches the copying
 * loop has a non-null pointer, one dimension and a count between 0 and the source count.
 */
#include "physics_gpu/physics_gpu_sparse_indices.h"

#include <stdexcept>
#include <string>

#include "foundation/array_messages.h"

namespace HX::PhysicsGpuKernels {

namespace {

[[noreturn]] void fail(const char* label, const char* text) { throw std::runtime_error(std::string(label) + text); }

}  // namespace

void validateSparseIndexView(const Sim::GpuArrayView& view, unsigned int sourceCount, const char* label,
                             bool hostMemory) {
  if (hostMemory ? !view.isCpu() : !view.isCuda())
    fail(label, hostMemory ? " indices must be a host view" : " indices must be a CUDADevice view");
  if (view.dtype != Sim::SimDType::INT32 && view.dtype != Sim::SimDType::UINT32)
    fail(label, " indices must be int32 or uint32");
  if (view.data == nullptr) fail(label, " indices require a non-null data pointer");
  if (view.shape.size() != 1) fail(label, (" indices must have shape [count], got " + shapeText(view.shape)).c_str());
  // Strides count elements, not bytes, so a stride of 1 means packed; a view without strides is
  // taken as packed too.
  if (!view.strides.empty() && !(view.strides.size() == 1 && view.strides[0] == 1))
    fail(label, " indices must be contiguous");
  if (view.shape[0] < 0) fail(label, " indices are invalid");
  if (static_cast<uint64_t>(view.shape[0]) > 0xFFFFFFFFull) fail(label, " index count is too large");
  // The two checks above bound the count to 0..2^32 - 1, so this cast loses nothing.
  if (static_cast<uint32_t>(view.shape[0]) > sourceCount)
    fail(label, (" index count exceeds source count: " + std::to_string(view.shape[0]) + " indices for " +
                 std::to_string(sourceCount) + " rows")
                    .c_str());
}

uint64_t viewCount(const Sim::GpuArrayView& view) {
  if (view.shape.empty()) return 0;
  uint64_t n = 1;
  // A negative dimension wraps: shape [-1] gives 2^64 - 1, which is above any 32-bit row count it
  // is compared with.
  for (int64_t d : view.shape) n *= static_cast<uint64_t>(d);
  return n;
}

void readSparseRows(const Sim::GpuArrayView& view, unsigned int sourceCount, const char* label,
                    std::vector<uint32_t>& rows) {
  validateSparseIndexView(view, sourceCount, label, true);
  const size_t n = static_cast<size_t>(view.shape[0]);
  // Both element types are read as 32-bit words: a negative int32 is a word
  // of 2^31 or more, which no row count reaches.
  const uint32_t* words = static_cast<const uint32_t*>(view.data);
  for (size_t i = 0; i < n; ++i)
    if (words[i] >= 0x80000000u || words[i] >= sourceCount) fail(label, " indices contain an invalid row");
  // Reached only when every word has passed, so a throw leaves `rows` as the caller had it.
  rows.assign(words, words + n);
}

}  // namespace HX::PhysicsGpuKernels
