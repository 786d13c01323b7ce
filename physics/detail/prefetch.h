#pragma once
// Internal: fetching data into the cache ahead of its use. Include only
// from .cpp files (Bullet headers). A step's passes each walk every robot's
// objects, which at a thousand robots no longer fit in the cache; a pass
// fetches the objects of the items ahead while it works on the current one,
// so that their loads overlap its work instead of stalling it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btBroadphaseProxy.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {

// Fetches the cache line `line` points into (not null) for reading. Only a
// hint: it changes no result, and reading a line that is not mapped does
// not fault. x86-64 prefetches are asm statements, which the compiler
// keeps: it drops calls of a function that does nothing but
// __builtin_prefetch, which counts as free of effects.
inline void prefetchLine(const char* line) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm volatile("prefetcht0 %0" : : "m"(*line));
#else
  __builtin_prefetch(line);
#endif
}

// Fetches the cache lines of [data, data + bytes); none for null data.
inline void prefetchBytes(const void* data, size_t bytes) {
  if (!data || bytes == 0) return;
  // Every kCacheLine bytes from data on, then the last byte where the loop
  // stopped short of it: every line is reached (one of them perhaps twice),
  // with no rounding to the line data starts in, so that where bytes is
  // known when compiling (most callers) the loop unrolls to one fetch a
  // line, without a count and test of each.
  const char* p = static_cast<const char*>(data);
  const size_t last = bytes - 1;
  for (size_t offset = 0; offset <= last; offset += kCacheLine) prefetchLine(p + offset);
  if (last % kCacheLine != 0) prefetchLine(p + last);
}

template <typename T>
void prefetchObject(const T* object) {
  prefetchBytes(object, sizeof(T));
}

// The elements of a vector (not the vector object itself).
template <typename T>
void prefetchVector(const std::vector<T>& v) {
  prefetchBytes(v.data(), v.size() * sizeof(T));
}

// What the next piece of work will read, fetched a few lines at a time
// between pieces of the current one (issue): a burst of hundreds of
// prefetches fills the core's miss buffers, and the core then stalls on the
// prefetches themselves instead of working while the lines arrive. A range
// may be an object's whose own pointers say what else to fetch: `expand`
// adds those ranges when the queue reaches it, its lines by then in cache.
// Keeps its capacity across clears: allocates only for a larger piece than
// any before.
class PrefetchQueue {
 public:
  using Expand = void (*)(const void* object, PrefetchQueue& queue);

  void clear() {
    ranges_.clear();
    at_ = 0;
    offset_ = 0;
    pending_ = 0;
  }
  // Every line [data, data + bytes) touches is fetched, from the one data
  // starts in; `expand` gets `data` itself.
  void add(const void* data, size_t bytes, Expand expand = nullptr) {
    if (!data || (!bytes && !expand)) return;
    const size_t lead = bytes ? reinterpret_cast<uintptr_t>(data) % kCacheLine : 0;
    const size_t lines = (bytes + lead + kCacheLine - 1) / kCacheLine;
    ranges_.push_back({static_cast<const char*>(data) - lead, lines, data, expand});
    pending_ += lines;
  }
  // Lines queued and not yet fetched, not counting those that expansions
  // not yet reached will add.
  size_t pendingLines() const { return pending_; }
  // Every range fetched (expansions too): issue has nothing left to do.
  bool exhausted() const { return at_ >= ranges_.size(); }
  template <typename T>
  void addObject(const T* object, Expand expand = nullptr) {
    add(object, sizeof(T), expand);
  }
  // Fetches up to `lines` more lines of the queue. The place in the queue
  // is kept in locals, and a range's lines fetched in a loop of their own:
  // kept in the members, each line's fetch waited for the last one's stores
  // to them (the contact solve issues a few dozen lines an iteration, and
  // that chain was a sixth of its iterations' time). A range without an
  // expansion is passed as its last line is issued, most ranges being of a
  // few lines; one with an expansion only when the queue next moves on, as
  // the expansion reads the object those lines hold.
  void issue(size_t lines) {
    // The lines issued leave the count of those pending at the end (or
    // before an expansion, which adds to it).
    size_t budget = lines, offset = offset_;
    const Range* r = ranges_.data() + at_;
    const Range* end = ranges_.data() + ranges_.size();
    while (lines > 0 && r < end) {
      if (offset < r->lines) {
        const size_t count = std::min(lines, r->lines - offset);
        // A line's start, never null (add takes no null data): no test
        // or rounding a line.
        const char* line = r->line + offset * kCacheLine;
        for (size_t k = 0; k < count; ++k) prefetchLine(line + k * kCacheLine);
        offset += count;
        lines -= count;
        if (offset == r->lines && !r->expand) {
          ++r;
          offset = 0;
        }
        continue;
      }
      const Range done = *r++;
      offset = 0;
      if (done.expand) {
        // It adds to the queue (and may move ranges_).
        at_ = static_cast<size_t>(r - ranges_.data());
        offset_ = offset;
        pending_ -= budget - lines;
        budget = lines;
        done.expand(done.data, *this);
        r = ranges_.data() + at_;
        end = ranges_.data() + ranges_.size();
      }
    }
    at_ = static_cast<size_t>(r - ranges_.data());
    offset_ = offset;
    pending_ -= budget - lines;
  }
  void issueAll() { issue(SIZE_MAX); }
  // One of `turns` (at least 1) turns left over which the pending lines
  // are spread evenly: fetches their share, at least `least` lines.
  void issueShare(size_t turns, size_t least) {
    if (!exhausted()) issue(std::max(least, (pending_ + turns - 1) / turns));
  }

 private:
  struct Range {
    const char* line;   // the start of the line data starts in
    size_t lines;       // from that one on
    const void* data;   // as added, for expand
    Expand expand;
  };
  std::vector<Range> ranges_;
  size_t at_ = 0;      // the range being fetched
  size_t offset_ = 0;  // its next line, counted from its first
  size_t pending_ = 0;
};

// How many items ahead a pass over pointers fetches what they point to: far
// enough for the loads to arrive, near enough for them to stay. Pointers
// read from such an object are fetched half as far ahead, when it is in
// cache.
inline constexpr size_t kFetchAhead = 8;
// In a pass over the pointers objects[begin, end), at place i: fetches the
// `bytes` that the pointer kFetchAhead places on points to.
template <typename Pointers>
void prefetchAhead(const Pointers& objects, size_t i, size_t end, size_t bytes) {
  if (i + kFetchAhead < end) prefetchBytes(objects[static_cast<int>(i + kFetchAhead)], bytes);
}

// In a pass over broad-phase pairs[begin, end), at place i: fetches the
// proxies of the pair kFetchAhead places on, then, the pair half as far on
// having its proxies in cache by now, calls fetch(object) for its two
// objects.
template <typename Pairs, typename Fetch>
void prefetchPairsAhead(const Pairs& pairs, size_t i, size_t end, Fetch&& fetch) {
  if (i + kFetchAhead < end) {
    const btBroadphasePair& ahead = pairs[static_cast<int>(i + kFetchAhead)];
    prefetchBytes(ahead.m_pProxy0, 1);
    prefetchBytes(ahead.m_pProxy1, 1);
  }
  if (i + kFetchAhead / 2 < end) {
    const btBroadphasePair& ahead = pairs[static_cast<int>(i + kFetchAhead / 2)];
    for (const btBroadphaseProxy* proxy : {ahead.m_pProxy0, ahead.m_pProxy1})
      fetch(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  }
}

// Where a collision object keeps its island tag, with its flags and
// activation state on the same line (the passes over islands read that
// line alone), and its hit fraction (null for no object).
struct CollisionObjectLines : btCollisionObject {
  static const void* islandState(const btCollisionObject* object) {
    return object ? &(object->*(&CollisionObjectLines::m_islandTag1)) : nullptr;
  }
  static const void* hitFraction(const btCollisionObject* object) {
    return object ? &(object->*(&CollisionObjectLines::m_hitFraction)) : nullptr;
  }
  CollisionObjectLines() = delete;
};

// In a pass over the collision objects objects[begin, end) that reads
// their island state, at place i: fetches that of the object kFetchAhead
// places on.
template <typename Objects>
void prefetchIslandStateAhead(const Objects& objects, size_t i, size_t end) {
  if (i + kFetchAhead < end)
    prefetchBytes(CollisionObjectLines::islandState(objects[static_cast<int>(i + kFetchAhead)]), 1);
}

// The bytes of a multibody's collider (a btCollisionObject ends within
// them): the passes over collision objects read from every part of one,
// its transforms first, then its proxy, shape, flags, island and activation
// state, material, collision checks and multibody.
inline constexpr size_t kCollisionObjectBytes = sizeof(btMultiBodyLinkCollider);

// fetch(data, bytes) for the parts of a collider that the passes over
// pairs and islands read: its world transform, then everything from its
// anisotropic friction on. Not its interpolated transform and velocities
// (three of its ten lines), which only continuous collision of rigid
// bodies reads.
template <typename Fetch>
void forColliderLines(const btCollisionObject* object, Fetch&& fetch) {
  const char* at = reinterpret_cast<const char*>(object);
  const char* interpolated = reinterpret_cast<const char*>(&object->getInterpolationWorldTransform());
  const char* friction = reinterpret_cast<const char*>(&object->getAnisotropicFriction());
  fetch(at, static_cast<size_t>(interpolated - at));
  fetch(friction, kCollisionObjectBytes - static_cast<size_t>(friction - at));
}

}  // namespace HX::Detail
