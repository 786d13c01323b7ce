#include "physics/detail/bullet_heap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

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
constexpr size_t kLargest = size_t{64} << 10;

// Every block starts with a header of two words (keeping the caller's
// bytes 16-byte aligned): a tag, the magic number xor the caller's address,
// and what the block is (its class, or its mapping's length with kLargeBit).
// Freeing needs nothing else, so that a block is freed right whichever copy
// of this heap allocated it: Python extension modules that each link the
// engine share one Bullet library, whose hook the last one installed holds.
// Regions are never returned, so any copy may reuse any copy's blocks. A
// block without the tag is malloc's (Bullet's before the hook).
constexpr size_t kHeader = 16;
constexpr uint64_t kMagic = 0x9e3779b97f4a7c15u;
constexpr uint64_t kLargeBit = uint64_t{1} << 63;

struct Header {
  uint64_t tag;
  uint64_t what;
};
static_assert(sizeof(Header) == kHeader);

Header* headerOf(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - kHeader); }
uint64_t tagOf(const void* p) { return kMagic ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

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

#if defined(__linux__)
void* map(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}
void unmap(void* p, size_t bytes) noexcept { munmap(p, bytes); }
#else
void* map(size_t) { throw std::bad_alloc(); }
void unmap(void*, size_t) noexcept {}
#endif

class Heap {
 public:
  void* allocate(size_t size) {
    if (kPlainMalloc) {
      if (void* p = std::malloc(size ? size : 1)) return p;
      throw std::bad_alloc();
    }
    if (size > kLargest - kHeader) {
      // A mapping of its own, returned to the system when freed.
      if (size > SIZE_MAX - 2 * 4096) throw std::bad_alloc();
      const size_t bytes = (size + kHeader + 4095) & ~size_t{4095};
      char* block = static_cast<char*>(map(bytes));
      adviseHugePages(block, bytes);
      return stamp(block, bytes | kLargeBit);
    }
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
    return stamp(block, static_cast<uint64_t>(c));
  }

  void free(void* p) noexcept {
    if (!p) return;
    if (kPlainMalloc) return std::free(p);
    // Reading the two words before malloc's blocks is safe: they are its
    // own bookkeeping, inside the heap it took them from.
    const Header* h = headerOf(p);
    if (h->tag != tagOf(p)) return std::free(p);
    if (h->what & kLargeBit) return unmap(static_cast<char*>(p) - kHeader, h->what & ~kLargeBit);
    const auto c = static_cast<size_t>(h->what);
    std::lock_guard lock(mutex_);
    Free* f = static_cast<Free*>(p);
    f->next = free_[c];
    free_[c] = f;
  }

 private:
  struct Free {
    Free* next;
  };

  static void* stamp(char* block, uint64_t what) {
    void* p = block + kHeader;
    *headerOf(p) = {tagOf(p), what};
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
    next_ = region;
    end_ = region + kRegion;
  }

  std::mutex mutex_;
  Free* free_[kClasses] = {};
  char* next_ = nullptr;
  char* end_ = nullptr;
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

namespace {
// Installed when the engine is loaded, before it makes any of Bullet's
// objects (the shapes of an articulation's description come before its
// world), so that nearly every block of Bullet's is this heap's.
[[maybe_unused]] const bool kInstalledAtLoad = (installBulletHeap(), true);
}  // namespace

}  // namespace HX::Detail
