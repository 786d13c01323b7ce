/*
 * Keeps one atomic tally per LiveKind, raised and lowered by LiveToken members; both readers go
 * through the same three separate relaxed loads, so the figures need not belong to one instant
 * while other threads create or destroy.
 */
#include "physics/live_counts.h"

namespace HX::Physics {

namespace Detail {

std::atomic<int64_t>& liveCounter(LiveKind kind) {
  static std::atomic<int64_t> counters[3];
  return counters[static_cast<int>(kind)];
}

}  // namespace Detail

PhysicsLiveCounts physicsLiveCounts() {
  using Detail::LiveKind;
  const auto read = [](LiveKind k) { return Detail::liveCounter(k).load(std::memory_order_relaxed); };
  return {read(LiveKind::WORLD), read(LiveKind::ACTOR_RECORD), read(LiveKind::ARTICULATION)};
}

}  // namespace HX::Physics

extern "C" void halvex_physics_live_counts(int64_t out[3]) {
  const HX::Physics::PhysicsLiveCounts c = HX::Physics::physicsLiveCounts();
  out[0] = c.worlds;
  out[1] = c.actor_records;
  out[2] = c.articulations;
}
