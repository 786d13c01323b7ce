// limitHingeAngle: a hinge angle into its range as the hinge turns, on the
// circle, for ranges narrower than, equal to and wider than a full turn, and
// ranges that reach past ±π.

#include "animation/hinge_limits.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace HX::Animation {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTurn = 6.28318531f;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct LimitCase {
  const char* name;
  float lower, upper, angle, expected;
  friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class HingeLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HingeLimits, TakesTheAngleOnTheCircle) {
  const LimitCase& c = GetParam();
  const float limited = limitHingeAngle(c.angle, c.lower, c.upper);
  EXPECT_NEAR(limited, c.expected, 2e-6f);
  EXPECT_GE(limited, c.lower);
  EXPECT_LE(limited, c.upper);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, HingeLimits,
    ::testing::Values(
        // Narrower than a turn, inside (-π, π].
        LimitCase{"narrow_inside", -0.5f, 0.5f, 0.3f, 0.3f},
        LimitCase{"narrow_above", -0.5f, 0.5f, 0.7f, 0.5f},
        LimitCase{"narrow_below", -0.5f, 0.5f, -0.7f, -0.5f},
        LimitCase{"narrow_a_turn_above_inside", -0.5f, 0.5f, 0.3f + kTurn, 0.3f},
        LimitCase{"narrow_far_side_nearer_upper", -0.5f, 0.5f, 3.0f, 0.5f},
        LimitCase{"narrow_far_side_nearer_lower", -0.5f, 0.5f, -3.0f, -0.5f},
        // H1's shoulder yaw reaches past +π: what (-π, π] reads as -2.78 is 3.5.
        LimitCase{"past_pi_inside", -1.3f, 4.45f, 3.5f, 3.5f},
        LimitCase{"past_pi_read_below", -1.3f, 4.45f, 3.5f - kTurn, 3.5f},
        LimitCase{"past_pi_read_below_2", -1.3f, 4.45f, -2.0f, -2.0f + kTurn},
        LimitCase{"past_pi_gap_nearer_lower", -1.3f, 4.45f, -1.5f, -1.3f},
        LimitCase{"past_pi_gap_nearer_upper", -1.3f, 4.45f, -1.7f, 4.45f},
        // H1's right shoulder roll reaches past -π: 3.12 is 0.05 from -3.11 on the circle.
        LimitCase{"past_minus_pi_nearer_lower", -3.11f, 0.34f, 3.12f, -3.11f},
        LimitCase{"past_minus_pi_gap", -3.11f, 0.34f, 3.0f, -3.11f},
        LimitCase{"past_minus_pi_gap_nearer_upper", -3.11f, 0.34f, 1.0f, 0.34f},
        LimitCase{"past_minus_pi_inside", -3.11f, 0.34f, -3.0f, -3.0f},
        // A range crossing ±π entirely on one side: [2.5, 4] holds -3 as 3.28.
        LimitCase{"across_pi", 2.5f, 4.0f, -3.0f, -3.0f + kTurn},
        LimitCase{"across_pi_gap", 2.5f, 4.0f, -2.0f, 4.0f},
        // Exactly a turn: every angle has its place.
        LimitCase{"turn_minus_pi_pi", -kPi, kPi, 4.0f, 4.0f - kTurn},
        LimitCase{"turn_zero_two_pi", 0.0f, kTurn, -1.0f, -1.0f + kTurn},
        LimitCase{"turn_zero_two_pi_inside", 0.0f, kTurn, 1.0f, 1.0f},
        // Wider than a turn: the angle itself when inside, else the congruent one nearest to it.
        LimitCase{"wide_inside_kept", -4.0f, 4.0f, 3.5f, 3.5f},
        LimitCase{"wide_above", -4.0f, 4.0f, 5.0f, 5.0f - kTurn},
        LimitCase{"wide_below", -4.0f, 4.0f, -5.0f, -5.0f + kTurn},
        LimitCase{"wide_two_turns_above", -10.0f, 10.0f, 20.0f, 20.0f - 2.0f * kTurn},
        // Open ends.
        LimitCase{"unlimited", -kInf, kInf, 100.0f, 100.0f},
        LimitCase{"open_below", -kInf, 1.0f, 3.0f, 3.0f - kTurn},
        LimitCase{"open_above", 1.0f, kInf, -3.0f, -3.0f + kTurn},
        // A fixed angle.
        LimitCase{"point_range", 0.25f, 0.25f, 0.25f + kTurn, 0.25f},
        LimitCase{"point_range_off", 0.25f, 0.25f, 2.0f, 0.25f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HingeLimits, NonFiniteAnglesAndInvertedRangesClampPlainly) {
  EXPECT_TRUE(std::isnan(limitHingeAngle(std::nanf(""), -1.0f, 1.0f)));
  EXPECT_EQ(limitHingeAngle(kInf, -1.0f, 1.0f), 1.0f);
  EXPECT_EQ(limitHingeAngle(-kInf, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(limitHingeAngle(0.0f, 1.0f, -1.0f), -1.0f);
}

}  // namespace
}  // namespace HX::Animation
