/*
 * Checks how FixedStepClock turns frame times into a number of fixed simulation steps. A table
 * feeds sequences of deltas to a fresh clock and compares the steps returned per call, the wall
 * time dropped in total and the remainder left in the accumulator. Separate tests cover defaults,
 * rejected settings, pausing with single steps, and reset. Several of them depend on call order,
 * because setting the rate or entering pause discards state that earlier calls built up.
 */
#include "app/fixed_step_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using HX::FixedStepClock;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kT = 1.0 / 60.0;

// One advance sequence on a clock at rate 60 (unless `hz` says otherwise),
// with the default clamp 0.25 (or `clamp`) and cap 8.
struct AdvanceCase {
  std::string name;
  double hz = 60.0;
  double clamp = 0.25;
  // Runs in parallel with steps: entry i of steps is the expected return value for entry i of
  // deltas.
  std::vector<double> deltas;
  std::vector<int> steps;
  double dropped = 0.0;
  // RateZeroNeverSteps lowers this to 1e-300, which together with the >= 0 check in effect demands
  // an accumulator of exactly zero.
  double accumulatorBelow = kT;  // the accumulator keeps less than one step
};

class ClockAdvance : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(ClockAdvance, StepsAndDroppedTime) {
  const AdvanceCase& c = GetParam();
  FixedStepClock clock;
  clock.setStepHz(c.hz);
  clock.setMaxFrameDelta(c.clamp);
  ASSERT_EQ(c.deltas.size(), c.steps.size());
  for (size_t i = 0; i < c.deltas.size(); ++i) EXPECT_EQ(clock.advance(c.deltas[i]), c.steps[i]) << "call " << i;
  // The tolerance is 1e-12 for totals up to 1 s and scales with larger ones, since rounding errors
  // in a double grow with its size.
  EXPECT_NEAR(clock.getDroppedWallTime(), c.dropped, 1e-12 * std::max(1.0, c.dropped));
  EXPECT_GE(clock.getAccumulator(), 0.0);
  EXPECT_LT(clock.getAccumulator(), c.accumulatorBelow);
}

std::vector<double> repeat(double d, int n) { return std::vector<double>(n, d); }
// The type of the first argument picks the overload: repeat(kT, 120) builds deltas, repeat(1, 120)
// builds step counts.
std::vector<int> repeat(int v, int n) { return std::vector<int>(n, v); }
// Zeros followed by a single 1, for a step that falls due on the last call. n must be at least 1,
// because back() needs an element.
std::vector<int> lastOne(int n) {
  std::vector<int> s(n, 0);
  s.back() = 1;
  return s;
}

// In ClampOffCapOnly a clamp of 0 means no clamp: one second is 60 steps, 8 are returned and 52/60
// s is dropped. UnusableDeltasAddNothing puts the bad deltas between two half steps, so the final
// 1 also shows that they don't clear the accumulator.
INSTANTIATE_TEST_SUITE_P(
    Figures, ClockAdvance,
    ::testing::Values(
        AdvanceCase{"OneStepPerSixtieth", 60.0, 0.25, repeat(kT, 120), repeat(1, 120)},
        // Nine ninths of a step sum to a rounding error below 1/60: the
        // tolerance still counts the step.
        AdvanceCase{"RoundingShortfallCounts", 60.0, 0.25, repeat(kT / 9.0, 9), lastOne(9)},
        // 0.75 s clamped away, 15 steps due, 8 returned, 7/60 s dropped.
        AdvanceCase{"LongFrameClampedAndCapped", 60.0, 0.25, {1.0}, {8}, 0.75 + 7.0 * kT},
        AdvanceCase{"ClampOffCapOnly", 60.0, 0.0, {1.0}, {8}, 52.0 * kT},
        AdvanceCase{"UnusableDeltasAddNothing", 60.0, 0.25, {kT * 0.5, -1.0, kNaN, kInf, kT * 0.5}, {0, 0, 0, 0, 1}},
        AdvanceCase{"RateZeroNeverSteps", 0.0, 0.25, {1.0, kT, 0.1}, {0, 0, 0}, 0.0, 1e-300},
        // 1000 s at 10 GHz is 1e13 steps, beyond int32: the count saturates,
        // the cap holds and the whole surplus is dropped.
        AdvanceCase{"HugeCountSaturates", 1e10, 0.0, {1000.0}, {8}, 1000.0 - 8e-10, 1e-9}),
    [](const auto& info) { return info.param.name; });

TEST(FixedStepClock, DefaultsAndSettingFallbacks) {
  FixedStepClock clock;
  EXPECT_EQ(clock.getStepHz(), 0.0);
  EXPECT_EQ(clock.getStepInterval(), 0.0);
  EXPECT_EQ(clock.getMaxFrameDelta(), 0.25);
  EXPECT_EQ(clock.getMaxCatchUpSteps(), 8);
  EXPECT_FALSE(clock.isPaused());
  // A new clock has rate 0, so it takes no steps until a rate is set.
  EXPECT_EQ(clock.advance(1.0), 0);

  // The cap never goes below 1; with a cap of 0 a running clock could not step at all.
  for (int n : {0, -3}) {
    clock.setMaxCatchUpSteps(n);
    EXPECT_EQ(clock.getMaxCatchUpSteps(), 1) << n;
  }
  for (double hz : {-5.0, kInf, kNaN, 0.0}) {
    clock.setStepHz(hz);
    EXPECT_EQ(clock.getStepHz(), 0.0) << hz;
  }
  // Unusable clamps become 0, which turns clamping off; they don't restore the 0.25 default.
  for (double d : {-1.0, kNaN, kInf}) {
    clock.setMaxFrameDelta(d);
    EXPECT_EQ(clock.getMaxFrameDelta(), 0.0) << d;
  }
  clock.setStepHz(60.0);
  EXPECT_DOUBLE_EQ(clock.getStepInterval(), kT);
}

TEST(FixedStepClock, ClampChangeKeepsAccumulatorRateChangeDiscardsIt) {
  FixedStepClock clock;
  clock.setStepHz(60.0);
  EXPECT_EQ(clock.advance(kT * 0.5), 0);
  clock.setMaxFrameDelta(0.5);
  EXPECT_DOUBLE_EQ(clock.getAccumulator(), kT * 0.5);
  // The rate is the same as before, yet the half step is still discarded: the call itself clears
  // the accumulator, not a change in value.
  clock.setStepHz(60.0);
  EXPECT_EQ(clock.getAccumulator(), 0.0);
}

TEST(FixedStepClock, PauseAndSingleStep) {
  FixedStepClock clock;
  clock.setStepHz(60.0);
  clock.requestSingleStep();  // running: ignored
  EXPECT_EQ(clock.advance(kT * 0.5), 0);
  // Entering pause throws away the half step gathered on the line above.
  clock.setPaused(true);
  EXPECT_EQ(clock.getAccumulator(), 0.0);
  EXPECT_EQ(clock.advance(10.0), 0);
  EXPECT_EQ(clock.getDroppedWallTime(), 0.0) << "paused time is not dropped";
  clock.requestSingleStep();
  // A single step ignores the delta: 10 s yields exactly one step, and the request is then used
  // up.
  EXPECT_EQ(clock.advance(10.0), 1);
  EXPECT_EQ(clock.advance(10.0), 0);
  clock.setPaused(true);  // unchanged state: the request survives
  clock.requestSingleStep();
  clock.setPaused(true);
  EXPECT_EQ(clock.advance(0.0), 1);
}

TEST(FixedStepClock, SingleStepRequestWaitsForRateAndRateChangeClearsIt) {
  FixedStepClock clock;
  clock.setPaused(true);
  clock.requestSingleStep();
  EXPECT_EQ(clock.advance(1.0), 0);
  EXPECT_EQ(clock.advance(1.0), 0) << "the request stays pending at rate 0";
  // The request made at rate 0 does not carry over, so a caller has to set the rate before asking
  // for a step.
  clock.setStepHz(60.0);
  EXPECT_EQ(clock.advance(1.0), 0) << "setting the rate cleared the request";
}

TEST(FixedStepClock, ResetKeepsSettings) {
  FixedStepClock clock;
  clock.setStepHz(30.0);
  clock.setMaxCatchUpSteps(2);
  // 0.2 s is under the 0.25 clamp and holds six steps at 30 Hz; the cap returns 2, and the other
  // four, about 0.133 s, count as dropped.
  EXPECT_EQ(clock.advance(0.2), 2);
  EXPECT_GT(clock.getDroppedWallTime(), 0.0);
  clock.reset();
  EXPECT_EQ(clock.getDroppedWallTime(), 0.0);
  EXPECT_EQ(clock.getAccumulator(), 0.0);
  EXPECT_EQ(clock.getStepHz(), 30.0);
  EXPECT_EQ(clock.getMaxCatchUpSteps(), 2);
}

}  // namespace
