#include "physics/detail/bullet_heap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <LinearMath/btAlignedAllocator.h>

#include "foundation/huge_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace HX::Detail {

namespace {

// Under the sanitizers every block comes from malloc, which they watch;
// elsewhere than Linux too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__linux__)
constexpr bool kPlainMalloc = true;
#else
constexpr bool kPlainMalloc = false;
#endif

constexpr size_t kRegion = size_t{64} << 20;
constexpr size_t kHeader = 16;  // the block's class, keeping 16-byte alignment
constexpr size_t kLargest = size_t{64} << 10;

// Classes: 16-byte steps up to 1 KiB, then eight a doubling (at most 12.5 %
// of a block unused) up to kLargest. Sizes include the header.
constexpr int kSmallClasses = 64;
constexpr int kClasses = kSmallClasses + 6 * 8;

constexpr size_t classBytes(int c) {
  if (c < kSmallClasses) return static_cast<size_t>(c + 1) * 16;
  const int doubling = (c - kSmallClasses) / 8, step = (c - kSmallClasses) % 8;
  const size_t base = size_t{1024} << doubling;
  return base + base / 8 * static_cast<size_t>(step + 1);
}
static_assert(classBytes(kClasses - 1) == kLargest);

int classOf(size_t bytes) {
  if (bytes <= 1024) return static_cast<int>((bytes + 15) / 16) - 1;
  int c = kSmallClasses + 8 * (63 - __builtin_clzll((bytes - 1) / 1024 | 1));
  while (classBytes(c) < bytes) ++c;
  return c;
}

class Heap {
 public:
  void* allocate(size_t size) {
    if (kPlainMalloc) {
      if (void* p = std::malloc(size ? size : 1)) return p;
      throw std::bad_alloc();
    }
    if (size > kLargest - kHeader) return allocateLarge(size);
    // A freed block keeps its free-list link where the caller's bytes were.
    const int c = classOf(std::max(size, sizeof(Free)) + kHeader);
    std::lock_guard lock(mutex_);
    char* block;
    if (Free* f = free_[c]) {
      free_[c] = f->next;
      block = reinterpret_cast<char*>(f) - kHeader;
    } else {
      const size_t bytes = classBytes(c);
      if (static_cast<size_t>(end_ - next_) < bytes) newRegion();
      block = next_;
      next_ += bytes;
    }
    *reinterpret_cast<uint32_t*>(block) = static_cast<uint32_t>(c);
    return block + kHeader;
  }

  void free(void* p) noexcept {
    if (!p) return;
    if (kPlainMalloc) return std::free(p);
    std::lock_guard lock(mutex_);
    const char* at = static_cast<const char*>(p);
    const auto region = std::upper_bound(regions_.begin(), regions_.end(), at);
    if (region != regions_.begin() && at < *(region - 1) + kRegion) {
      const uint32_t c = *reinterpret_cast<const uint32_t*>(at - kHeader);
      Free* f = static_cast<Free*>(p);
      f->next = free_[c];
      free_[c] = f;
      return;
    }
    const auto large = std::lower_bound(large_.begin(), large_.end(), std::pair(at, size_t{0}));
    if (large != large_.end() && large->first == at) {
      unmap(p, large->second);
      large_.erase(large);
      return;
    }
    std::free(p);  // allocated before the heap was installed
  }

 private:
  struct Free {
    Free* next;
  };

  static void* map(size_t bytes) {
#if defined(__linux__)
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
#else
    (void)bytes;
    throw std::bad_alloc();
#endif
  }
  static void unmap(void* p, size_t bytes) noexcept {
#if defined(__linux__)
    munmap(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
  }

  // A block past the classes is a mapping of its own, returned to the system
  // when freed.
  void* allocateLarge(size_t size) {
    const size_t bytes = (size + 4095) & ~size_t{4095};
    void* p = map(bytes);
    adviseHugePages(p, bytes);
    std::lock_guard lock(mutex_);
    try {
      const std::pair entry(static_cast<const char*>(p), bytes);
      large_.insert(std::lower_bound(large_.begin(), large_.end(), entry), entry);
    } catch (...) {
      unmap(p, bytes);
      throw;
    }
    return p;
  }

  void newRegion() {
    // Over-mapped by a huge page, so that the region can start on one.
    char* mapped = static_cast<char*>(map(kRegion + kHugePageBytes));
    const auto at = reinterpret_cast<uintptr_t>(mapped);
    char* region = mapped + (((at + kHugePageBytes - 1) & ~(kHugePageBytes - 1)) - at);
    if (region > mapped) unmap(mapped, static_cast<size_t>(region - mapped));
    if (char* end = mapped + kRegion + kHugePageBytes; end > region + kRegion)
      unmap(region + kRegion, static_cast<size_t>(end - (region + kRegion)));
    adviseHugePages(region, kRegion);
    // Sorted by address, for free's search.
    regions_.insert(std::upper_bound(regions_.begin(), regions_.end(), region), region);
    next_ = region;
    end_ = region + kRegion;
  }

  std::mutex mutex_;
  Free* free_[kClasses] = {};
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::vector<const char*> regions_;
  std::vector<std::pair<const char*, size_t>> large_;  // sorted by address
};

// Never destroyed: Bullet's static objects may free blocks at exit.
Heap& heap() {
  static Heap* h = new Heap;
  return *h;
}

}  // namespace

void* bulletHeapAllocate(size_t size) { return heap().allocate(size); }

void bulletHeapFree(void* p) noexcept { heap().free(p); }

void installBulletHeap() {
  static std::once_flag once;
  std::call_once(once, [] { btAlignedAllocSetCustom(&bulletHeapAllocate, &bulletHeapFree); });
}

}  // namespace HX::Detail
