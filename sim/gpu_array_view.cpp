#include "sim/gpu_array_view.h"

#include <optional>
#include <utility>

namespace HX::Sim {

namespace {

// Element count of a shape whose dimensions are all non-negative and whose
// product fits in int64; nullopt otherwise.
std::optional<int64_t> validElementCount(const std::vector<int64_t>& shape) {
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
  other.shape.clear();
  other.strides.clear();
  other.name.clear();
}

GpuArrayView& GpuArrayView::operator=(GpuArrayView&& other) noexcept {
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
  if (__builtin_mul_overflow(static_cast<uint64_t>(*count), dtypeSize(dtype), &bytes)) return 0;
  return bytes;
}

bool GpuArrayView::empty() const {
  if (data == nullptr || shape.empty()) return true;
  const std::optional<int64_t> count = validElementCount(shape);
  if (!count || *count == 0) return true;
  uint64_t bytes = 0;
  return __builtin_mul_overflow(static_cast<uint64_t>(*count), dtypeSize(dtype), &bytes);
}

}  // namespace HX::Sim
