#pragma once
// A typed, shaped, strided description of memory that lives elsewhere: host,
// pinned host, CUDA device memory or an OpenGL buffer mapped into CUDA. The
// unit of exchange between the GPU physics state, the renderer, the batched
// simulation records and Python.
//
// Metadata only: a view never allocates, frees, maps or unmaps what it
// describes. Strides count elements, not bytes; an empty stride list means
// row-major contiguous. `owner` only extends the life of whatever owns the
// memory; it is never used to free `data`.
//
// Synchronisation protocol: a producer enqueues its writes on `stream_handle`,
// records `ready_event_handle` on that stream, then raises `version`. A
// consumer on another stream waits for the event first (when non-zero); a
// caching consumer re-reads only when `version` changed.
//
// No operation throws or validates; consumers check what they need. A shape
// with a negative dimension, or whose element or byte count does not fit in
// 64 bits, describes no usable memory: `byteSize` is 0 and `empty` is true.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace HX::Sim {

enum class SimMemoryType : int32_t {
  CPU_HOST = 0,
  CPU_PINNED = 1,
  CUDA_DEVICE = 2,
  OPENGL_BUFFER = 3,  // mapped into CUDA while the view is in use
  VULKAN_BUFFER = 4,  // tag only
  WEBGPU_BUFFER = 5,  // tag only
  EXTERNAL = 6,       // tag only
};

enum class SimDType : int32_t {
  FLOAT32 = 0,
  FLOAT64 = 1,
  INT32 = 2,
  UINT32 = 3,
  INT64 = 4,
  UINT64 = 5,
  UINT8 = 6,
  BOOL = 7,
  UNKNOWN = 8,
};

// Who keeps the memory valid. A declaration for consumers; the view never acts on it.
enum class SimLifetimePolicy : int32_t {
  BORROWED = 0,        // the party that handed the view out, for a span it defines
  SHARED_OWNER = 1,    // the view's `owner` reference
  EXTERNAL_OWNER = 2,  // the producing object, until it reallocates or releases
};

// Size in bytes of one element; 0 for UNKNOWN and values outside the enumeration.
uint64_t dtypeSize(SimDType dtype);

struct GpuArrayView {
  void* data = nullptr;
  SimMemoryType memory_type = SimMemoryType::CPU_HOST;
  SimDType dtype = SimDType::UNKNOWN;
  SimLifetimePolicy lifetime = SimLifetimePolicy::BORROWED;
  int32_t device_id = -1;        // CUDA ordinal; negative: no particular device
  std::vector<int64_t> shape;    // outermost first
  std::vector<int64_t> strides;  // in elements; empty = row-major contiguous
  uint64_t version = 0;
  uint64_t stream_handle = 0;       // 0 = default stream
  uint64_t ready_event_handle = 0;  // 0 = nothing to wait for
  std::shared_ptr<void> owner;
  std::string name;

  GpuArrayView() = default;
  GpuArrayView(const GpuArrayView&) = default;
  GpuArrayView& operator=(const GpuArrayView&) = default;
  // Takes over shape, strides, owner and name (left empty in the source);
  // the scalar fields are copied and stay unchanged in the source.
  GpuArrayView(GpuArrayView&& other) noexcept;
  GpuArrayView& operator=(GpuArrayView&& other) noexcept;
  ~GpuArrayView() = default;

  // Product of the dimensions; 0 for an empty shape or when the product does
  // not fit in 64 bits. Negative dimensions enter the product.
  int64_t numel() const;
  // numel times the element size; 0 for UNKNOWN, a negative dimension or an
  // overflowing size.
  uint64_t byteSize() const;
  // True when data is null, the shape is empty or holds no elements (also a
  // negative dimension or an overflowing size).
  bool empty() const;
  bool isCuda() const { return memory_type == SimMemoryType::CUDA_DEVICE; }
  bool isCpu() const {
    return memory_type == SimMemoryType::CPU_HOST || memory_type == SimMemoryType::CPU_PINNED;
  }
  bool hasOwner() const { return owner != nullptr; }
};

// Empty strides, or the row-major ones; dimensions of extent <= 1 take any stride.
bool isRowMajorContiguous(const GpuArrayView& view);

// ---- memory a producer allocated --------------------------------------------
// A producer that hands out views of memory it allocated itself makes their
// `owner` with ownedMemory(): the owner then also records the block's size
// and the producer's name. Consumers that alias the memory (NumPy, DLPack,
// torch) refuse a view reaching outside the block, and the Python binding
// keeps the layout of such views read-only.
struct OwnedMemoryBlock {
  uint64_t bytes = 0;
  const char* producer = "";            // a string with static storage, for messages
  std::function<void(void*)> release;   // frees the block; runs once, on the last owner copy
  void operator()(void* base) const {
    if (release) release(base);
  }
};
// An owner for the `bytes` at `base`; `release(base)` runs when the last view
// (or other copy of the owner) lets go.
std::shared_ptr<void> ownedMemory(void* base, uint64_t bytes, const char* producer,
                                  std::function<void(void*)> release);
// The block a view's owner describes; null without an owner or when the owner
// is not one made by ownedMemory() (a Python object, say). Its base is
// `view.owner.get()`.
const OwnedMemoryBlock* ownedMemoryBlock(const GpuArrayView& view);

// The byte range [begin, end) the view's elements occupy, from its pointer,
// shape, strides (empty: row-major) and element size; begin == end when it
// has no element. False when the strides do not give one step per dimension,
// a dimension is negative, the dtype is UNKNOWN or the range overflows.
bool reachedBytes(const GpuArrayView& view, uintptr_t& begin, uintptr_t& end);

// Whether a view stays inside the block its owner describes (true when the
// owner describes none); otherwise `problem` says how far it reaches, e.g.
// "GpuArrayView 'physics_rigid_data' reaches 520 bytes past the 64-byte
// buffer PhysicsGpuSystem owns".
bool withinOwnedMemory(const GpuArrayView& view, std::string* problem = nullptr);

}  // namespace HX::Sim
