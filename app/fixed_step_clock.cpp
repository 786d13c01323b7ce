#include "app/fixed_step_clock.h"

#include <cmath>
#include <limits>

namespace HX {

namespace {
bool finitePositive(double v) { return std::isfinite(v) && v > 0.0; }
}  // namespace

void FixedStepClock::setStepHz(double hz) {
  stepHz = finitePositive(hz) ? hz : 0.0;
  accumulator = 0.0;
  singleStepRequested = false;
}

void FixedStepClock::setMaxFrameDelta(double seconds) { maxFrameDelta = finitePositive(seconds) ? seconds : 0.0; }

void FixedStepClock::setPaused(bool p) {
  if (p == paused) return;
  paused = p;
  accumulator = 0.0;
  singleStepRequested = false;
}

int FixedStepClock::advance(double wallDelta) {
  const double interval = getStepInterval();
  if (paused) {
    // Paused wall time is neither accumulated nor dropped.
    accumulator = 0.0;
    if (singleStepRequested && stepHz > 0.0) {
      singleStepRequested = false;
      return 1;
    }
    return 0;
  }
  if (interval <= 0.0) return 0;

  double usable = 0.0;
  if (finitePositive(wallDelta)) {
    usable = wallDelta;
    if (maxFrameDelta > 0.0 && wallDelta > maxFrameDelta) {
      usable = maxFrameDelta;
      droppedWallTime += wallDelta - maxFrameDelta;
    }
  }
  accumulator += usable;

  // A billionth of a step of tolerance: sums of 1/60 fall a rounding error
  // short of a whole step and must still count it.
  const double due = std::floor((accumulator + 1e-9 * interval) / interval);
  if (!(due > 0.0)) return 0;
  accumulator -= due * interval;
  if (!(accumulator > 0.0)) accumulator = 0.0;

  // The count is kept in double until here: with the clamp off and a tiny
  // interval it may exceed int32, so it saturates before the cap applies.
  constexpr double kIntMax = static_cast<double>(std::numeric_limits<int32_t>::max());
  const int32_t count = due >= kIntMax ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(due);
  if (count > maxCatchUpSteps) {
    droppedWallTime += (due - maxCatchUpSteps) * interval;
    return maxCatchUpSteps;
  }
  return count;
}

void FixedStepClock::reset() {
  accumulator = 0.0;
  droppedWallTime = 0.0;
  singleStepRequested = false;
}

}  // namespace HX
