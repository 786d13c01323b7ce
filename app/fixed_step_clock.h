#pragma once
// Turns the wall time between frames into a whole number of fixed simulation
// steps. A single long frame is clamped to `maxFrameDelta`, one `advance`
// returns at most `maxCatchUpSteps` steps, and every second discarded by the
// clamp or the cap is added to `droppedWallTime` (dropped, never deferred).
// Paused, the clock accumulates nothing and hands out one step per
// `requestSingleStep`.
//
// Units: seconds and Hz. A rate of 0 means fixed updates are off. No setting
// throws: non-finite or non-positive values are replaced by the documented
// fallback. Constant work, no allocation; one thread.

#include <cstdint>

namespace HX {

class FixedStepClock {
 public:
  // hz finite and > 0, else 0 (off). Discards the accumulator and any pending
  // single-step request.
  void setStepHz(double hz);
  double getStepHz() const { return stepHz; }
  // 1 / stepHz, or 0 while off.
  double getStepInterval() const { return stepHz > 0.0 ? 1.0 / stepHz : 0.0; }

  // n > 0, else 1.
  void setMaxCatchUpSteps(int n) { maxCatchUpSteps = n > 0 ? n : 1; }
  int getMaxCatchUpSteps() const { return maxCatchUpSteps; }

  // seconds finite and > 0, else 0 (no clamp). The accumulator is kept.
  void setMaxFrameDelta(double seconds);
  double getMaxFrameDelta() const { return maxFrameDelta; }

  // A change of state discards the accumulator and the single-step request.
  void setPaused(bool p);
  bool isPaused() const { return paused; }
  // Only while paused; lives until the next paused advance with a rate > 0.
  void requestSingleStep() {
    if (paused) singleStepRequested = true;
  }

  // The number of steps to run now for `wallDelta` seconds of wall time.
  int advance(double wallDelta);

  // Clears the accumulator, the dropped-time total and the single-step
  // request; rate, clamp, cap and pause stay.
  void reset();

  double getAccumulator() const { return accumulator; }
  double getDroppedWallTime() const { return droppedWallTime; }

 private:
  double stepHz = 0.0;
  double accumulator = 0.0;
  double maxFrameDelta = 0.25;
  double droppedWallTime = 0.0;
  int32_t maxCatchUpSteps = 8;
  bool paused = false;
  bool singleStepRequested = false;
};

}  // namespace HX
