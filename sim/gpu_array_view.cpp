/*
 * Derives element counts, byte sizes and reachable address ranges from a view's metadata, without
 * touching the memory it points at. byteSize, empty and reachedBytes share validElementCount,
 * while numel lets negative dimensions in. ownedMemory keeps a block's size in the deleter of a
 * shared pointer; ownedMemoryBlock reads it back, and withinOwnedMemory compares it with the range
 * from reachedBytes. Unusable metadata shows up in the results, not as an exception.
 */
#include "sim/gpu_array_view.h"

#include <optional>
#include <string>
#include <utility>

namespace HX::Sim {

namespace {

// Element count of a shape whose dimensions are all non-negative and whose
// product fits in int64; nullopt otherwise.
std::optional<int64_t> validElementCount(const std::vector<int64_t>& shape) {
  // Starting at 1 makes an empty shape count as one element, so the callers test shape.empty()
  // themselves.
  int64_t count = 1;
  for (int64_t dim : shape) {
    if (dim < 0 || __builtin_mul_overflow(count, dim, &count)) return std::nullopt;
  }
  return count;
}

}  // namespace

uint64_t dtypeSize(SimDType dtype) {
  switch (dtype) {
    case SimDType::FLOAT64:
    case SimDType::INT64:
    case SimDType::UINT64:
      return 8;
    case SimDType::FLOAT32:
    case SimDType::INT32:
    case SimDType::UINT32:
      return 4;
    case SimDType::UINT8:
    case SimDType::BOOL:
      return 1;
    case SimDType::UNKNOWN:
      break;
  }
  return 0;
}

GpuArrayView::GpuArrayView(GpuArrayView&& other) noexcept
    : data(other.data),
      memory_type(other.memory_type),
      dtype(other.dtype),
      lifetime(other.lifetime),
      device_id(other.device_id),
      shape(std::move(other.shape)),
      strides(std::move(other.strides)),
      version(other.version),
      stream_handle(other.stream_handle),
      ready_event_handle(other.ready_event_handle),
      owner(std::move(other.owner)),
      name(std::move(other.name)) {
  // Moving a std::string leaves its content unspecified, so the source is cleared by hand. owner
  // needs no such step: a moved-from shared_ptr is empty.
  other.shape.clear();
  other.strides.clear();
  other.name.clear();
}

GpuArrayView& GpuArrayView::operator=(GpuArrayView&& other) noexcept {
  // Without this test a self-move would clear the view's own shape, strides, owner and name
  // further down.
  if (this == &other) return *this;
  data = other.data;
  memory_type = other.memory_type;
  dtype = other.dtype;
  lifetime = other.lifetime;
  device_id = other.device_id;
  shape = std::move(other.shape);
  strides = std::move(other.strides);
  version = other.version;
  stream_handle = other.stream_handle;
  ready_event_handle = other.ready_event_handle;
  owner = std::move(other.owner);
  name = std::move(other.name);
  other.shape.clear();
  other.strides.clear();
  other.owner.reset();
  other.name.clear();
  return *this;
}

int64_t GpuArrayView::numel() const {
  if (shape.empty()) return 0;
  int64_t count = 1;
  for (int64_t dim : shape) {
    if (__builtin_mul_overflow(count, dim, &count)) return 0;
  }
  return count;
}

uint64_t GpuArrayView::byteSize() const {
  if (shape.empty()) return 0;
  const std::optional<int64_t> count = validElementCount(shape);
  if (!count) return 0;
  uint64_t bytes = 0;
  // A count can fit in int64 while its bytes do not fit in uint64: 2^61 FLOAT64 elements need 2^64
  // bytes, which yields 0.
  if (__builtin_mul_overflow(static_cast<uint64_t>(*count), dtypeSize(dtype), &bytes)) return 0;
  return bytes;
}

bool GpuArrayView::empty() const {
  if (data == nullptr || shape.empty()) return true;
  const std::optional<int64_t> count = validElementCount(shape);
  if (!count || *count == 0) return true;
  uint64_t bytes = 0;
  // Only an overflow counts as empty here. An UNKNOWN dtype multiplies to 0 bytes without
  // overflow, so a non-null view with elements is not empty although its byteSize is 0.
  return __builtin_mul_overflow(static_cast<uint64_t>(*count), dtypeSize(dtype), &bytes);
}

bool isRowMajorContiguous(const GpuArrayView& view) {
  if (view.strides.empty()) return true;
  if (view.strides.size() != view.shape.size()) return false;
  int64_t expected = 1;
  // Walks from the innermost dimension outwards, tracking the stride a packed layout would have.
  // For shape {5, 4, 4} that is 1, 4, then 16.
  for (size_t k = view.shape.size(); k-- > 0;) {
    if (view.shape[k] > 1 && view.strides[k] != expected) return false;
    if (view.shape[k] > 0 && __builtin_mul_overflow(expected, view.shape[k], &expected)) return false;
  }
  return true;
}

std::shared_ptr<void> ownedMemory(void* base, uint64_t bytes, const char* producer,
                                  std::function<void(void*)> release) {
  return std::shared_ptr<void>(base, OwnedMemoryBlock{bytes, producer, std::move(release)});
}

const OwnedMemoryBlock* ownedMemoryBlock(const GpuArrayView& view) {
  // The lookup matches the deleter's exact type. The result points into the owner's control block,
  // so it is valid only while some copy of the owner lives.
  return std::get_deleter<OwnedMemoryBlock>(view.owner);
}

bool reachedBytes(const GpuArrayView& view, uintptr_t& begin, uintptr_t& end) {
  const int64_t size = static_cast<int64_t>(dtypeSize(view.dtype));
  if (size == 0) return false;
  if (!view.strides.empty() && view.strides.size() != view.shape.size()) return false;
  const std::optional<int64_t> count = validElementCount(view.shape);
  if (!count) return false;
  const uintptr_t base = reinterpret_cast<uintptr_t>(view.data);
  if (view.shape.empty() || *count == 0) {
    begin = end = base;
    return true;
  }
  // Lowest and highest element offsets the shape reaches with these steps.
  int64_t lowest = 0, highest = 0, contiguous = 1;
  for (size_t d = view.shape.size(); d-- > 0;) {
    const int64_t step = view.strides.empty() ? contiguous : view.strides[d];
    int64_t span = 0;
    if (__builtin_mul_overflow(view.shape[d] - 1, step, &span)) return false;
    // An axis with a negative step lowers the bottom, one with a positive step raises the top.
    // Four FLOAT32 elements with stride -1 give span -3, so lowest is -3, highest 0, and the range
    // runs from base - 12 to base + 4.
    if (__builtin_add_overflow(span < 0 ? lowest : highest, span, span < 0 ? &lowest : &highest)) return false;
    contiguous *= view.shape[d];  // the element count fits, so every partial product does
  }
  int64_t low = 0, high = 0;
  if (__builtin_mul_overflow(lowest, size, &low) || __builtin_add_overflow(highest, int64_t{1}, &highest) ||
      __builtin_mul_overflow(highest, size, &high))
    return false;
  // Negative steps only ever lower the start: low <= 0 < high.
  if (base < static_cast<uintptr_t>(-low)) return false;
  begin = base - static_cast<uintptr_t>(-low);
  return !__builtin_add_overflow(base, static_cast<uintptr_t>(high), &end);
}

bool withinOwnedMemory(const GpuArrayView& view, std::string* problem) {
  const OwnedMemoryBlock* block = ownedMemoryBlock(view);
  if (block == nullptr) return true;
  const uintptr_t base = reinterpret_cast<uintptr_t>(view.owner.get());
  uintptr_t begin = 0, end = 0;
  const bool described = reachedBytes(view, begin, end);
  if (described && begin == end) return true;  // no element reaches anything
  // begin >= base is tested first: end lies above begin, so end - base then cannot wrap. A 64-byte
  // block viewed from byte 16 with 16 floats ends at byte 80 and is refused, 16 bytes past.
  if (described && begin >= base && end - base <= block->bytes) return true;
  if (problem != nullptr) {
    const std::string who = "GpuArrayView '" + view.name + "'";
    const std::string buffer = "the " + std::to_string(block->bytes) + "-byte buffer " + block->producer + " owns";
    if (!described)
      *problem = who + " does not describe a byte range inside " + buffer;
    else if (begin < base)
      *problem = who + " starts " + std::to_string(base - begin) + " bytes before " + buffer;
    else
      *problem = who + " reaches " + std::to_string(end - base - block->bytes) + " bytes past " + buffer;
  }
  return false;
}

}  // namespace HX::Sim
