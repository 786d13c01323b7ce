#pragma once
// How many physics worlds, actor records and built articulations exist right
// now in this process. Leak tests read these after dropping everything and
// expect zeros; the counters are relaxed atomics (exact once the threads that
// create and destroy are joined).
//
// An actor record lives as long as its world or any handle to it, so a stale
// handle still counts until it is dropped.
#include <atomic>
#include <cstdint>

namespace HX::Physics {

struct PhysicsLiveCounts {
  int64_t worlds = 0;
  int64_t actor_records = 0;
  int64_t articulations = 0;  // built (simulated) articulations
};

PhysicsLiveCounts physicsLiveCounts();

}  // namespace HX::Physics

// The same three figures (worlds, actor records, articulations) under a C
// name exported from any shared object that links the engine, so a second
// module loaded beside it (the Python test extension) reads that object's
// counters rather than its own copy.
extern "C" __attribute__((visibility("default"))) void halvex_physics_live_counts(int64_t out[3]);

namespace HX::Physics {

namespace Detail {

enum class LiveKind { WORLD, ACTOR_RECORD, ARTICULATION };
std::atomic<int64_t>& liveCounter(LiveKind kind);

// A member that counts its owner: one per live object, copies included.
template <LiveKind Kind>
struct LiveToken {
  LiveToken() noexcept { liveCounter(Kind).fetch_add(1, std::memory_order_relaxed); }
  LiveToken(const LiveToken&) noexcept : LiveToken() {}
  LiveToken& operator=(const LiveToken&) noexcept { return *this; }
  ~LiveToken() { liveCounter(Kind).fetch_sub(1, std::memory_order_relaxed); }
};

}  // namespace Detail
}  // namespace HX::Physics
