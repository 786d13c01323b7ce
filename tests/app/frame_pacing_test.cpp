/*
 * Checks frame pacing and the simulation hotkeys without real time, a real window or a real
 * keyboard. For the loop, a fake clock moves forward only when the loop sleeps, polls or renders,
 * so frame starts and sleep lengths can be compared with worked figures. The single pacing
 * decision is also tested from a table of elapsed times and rates. The hotkey tests feed key
 * states to processSimulationHotkeys and read the result from a FixedStepClock. The fakes keep
 * their state in static members shared by the tests, so each test has to set or clear what it
 * uses.
 */
#include "app/frame_pacing.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace {

using namespace HX;

// A fake wall clock: sleeps and polls move it forward, frames take a fixed
// time; the loop ends after a number of frames.
struct FakeTime {
  // The members are static because the hooks are built from the plain functions read and sleep,
  // which carry no object with them.
  static inline double now = 0.0;
  static inline std::vector<int> sleeps;
  static double read() { return now; }
  static void sleep(int ms) {
    sleeps.push_back(ms);
    now += ms / 1000.0;
  }
};

class FakeHost : public PacedLoopHost {
 public:
  FakeHost(int frames, double frameCost) : frames_(frames), cost_(frameCost) {}
  // Counts frames already rendered, so the loop ends right after the last one, with no further
  // wait.
  bool loopOpen() override { return static_cast<int>(starts.size()) < frames_; }
  void renderFrame() override {
    // The start is recorded before the frame's cost is added; the other way round, the measured
    // gaps would refer to frame ends.
    starts.push_back(FakeTime::now);
    lastFrameStart = FakeTime::now;
    FakeTime::now += cost_;
  }
  void pollEvents() override {
    ++polls;
    // Each poll costs 0.1 ms. Without this the fake time would stand still once sleeping stops,
    // and the loop would never reach the next frame.
    FakeTime::now += 0.0001;
  }
  std::vector<double> starts;
  double lastFrameStart = 0.0;
  int polls = 0;

 private:
  int frames_;
  double cost_;
};

AppSystemHooks fakeHooks() { return AppSystemHooks{FakeTime::read, FakeTime::sleep, nullptr}; }

TEST(FramePacing, ThirtyHzFramesStartAnIntervalApartAndSleepInWholeMilliseconds) {
  FakeTime::now = 10.0;
  FakeTime::sleeps.clear();
  FakeHost host(6, 0.004);
  const float hz = 30.0f;
  // Pacing relies on renderFrame refreshing host.lastFrameStart; if it stayed at 0, the value for
  // no previous frame, each frame would be due at once.
  runPacedLoop(host, fakeHooks(), hz, host.lastFrameStart);
  ASSERT_EQ(host.starts.size(), 6u);
  EXPECT_EQ(host.starts.front(), 10.0) << "the first frame is not delayed";
  // Divided in float and then widened, which gives a value slightly above the double 1.0 / 30.0.
  const double interval = 1.0f / 30.0f;
  for (size_t i = 1; i < host.starts.size(); ++i) {
    EXPECT_GE(host.starts[i] - host.starts[i - 1], interval) << i;
    EXPECT_LT(host.starts[i] - host.starts[i - 1], interval + 0.0025) << i;
  }
  // Per frame: 4 ms of work, then floor((1/30 - 0.004 - 0.001) * 1000) = 28 ms
  // of sleep, then polling only in the last 2 ms.
  ASSERT_EQ(FakeTime::sleeps.size(), 5u);
  for (int ms : FakeTime::sleeps) EXPECT_EQ(ms, 28);
  // More polls than gaps means that polling repeats within a gap to cover the time left after the
  // sleep.
  EXPECT_GT(host.polls, 5);
}

struct PacingCase {
  const char* name;
  double elapsed;
  float hz;
  bool due;
  int sleepMs;
};

class PacingDecision : public ::testing::TestWithParam<PacingCase> {};

TEST_P(PacingDecision, DueOrSleep) {
  const PacingCase& c = GetParam();
  // Times are based at 100 so that the previous start is not 0, which stands for no previous
  // frame.
  const PacingWait wait = framePacing(100.0 + c.elapsed, 100.0, c.hz);
  EXPECT_EQ(wait.due, c.due);
  EXPECT_EQ(wait.sleepMs, c.sleepMs);
}

// The interval at 30 Hz is 33.33 ms, and the sleep is the time left minus 1 ms, rounded down.
// After 10 ms that is 22.33, so 22; after 30.8 ms it is 1.53, so 1; after 31.5 ms it is 0.83, so
// 0, and the wait goes on by polling alone. A rate that is zero, negative or NaN makes the frame
// due even with no time elapsed.
INSTANTIATE_TEST_SUITE_P(
    Table, PacingDecision,
    ::testing::Values(PacingCase{"Unpaced", 0.0, 0.0f, true, 0},
                      PacingCase{"NegativeRate", 0.0, -1.0f, true, 0},
                      PacingCase{"NaNRate", 0.0, std::numeric_limits<float>::quiet_NaN(), true, 0},
                      PacingCase{"SleepsToTwoMsBefore", 0.010, 30.0f, false, 22},
                      PacingCase{"PollsOnlyInLastTwoMs", 0.0315, 30.0f, false, 0},
                      PacingCase{"SleepsOneMs", 0.0308, 30.0f, false, 1},
                      PacingCase{"DueJustPast", 0.034, 30.0f, true, 0},
                      PacingCase{"DueLongPast", 0.5, 30.0f, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramePacing, NoPreviousFrameIsAlwaysDue) { EXPECT_TRUE(framePacing(5.0, 0.0, 30.0f).due); }

// Fake keyboard for the hotkeys.
struct FakeKeys {
  static inline bool enter = false, kpEnter = false, space = false;
  // Has the same shape as glfwGetKey. Keys other than the three handled here read as released.
  static int get(GLFWwindow*, int key) {
    const bool down = key == GLFW_KEY_ENTER ? enter : key == GLFW_KEY_KP_ENTER ? kpEnter : key == GLFW_KEY_SPACE && space;
    return down ? GLFW_PRESS : GLFW_RELEASE;
  }
};

// An arbitrary non-null value: a null window switches the hotkeys off, and FakeKeys::get never
// uses the pointer.
GLFWwindow* const kSomeWindow = reinterpret_cast<GLFWwindow*>(0x1);

TEST(SimulationHotkeys, EnterHeldTogglesOnceKeypadEnterToo) {
  FixedStepClock clock;
  bool enterWas = false, spaceWas = false;
  FakeKeys::enter = true;
  // Ten is even, so a toggle on every call would leave the clock running; ending paused shows that
  // holding the key counts once.
  for (int i = 0; i < 10; ++i) processSimulationHotkeys(clock, enterWas, spaceWas, FakeKeys::get, kSomeWindow);
  EXPECT_TRUE(clock.isPaused());
  FakeKeys::enter = false;
  // This call with the key up is needed so that enterWas goes back to false; otherwise the keypad
  // press would look like the same key still held.
  processSimulationHotkeys(clock, enterWas, spaceWas, FakeKeys::get, kSomeWindow);
  FakeKeys::kpEnter = true;
  processSimulationHotkeys(clock, enterWas, spaceWas, FakeKeys::get, kSomeWindow);
  EXPECT_FALSE(clock.isPaused());
  FakeKeys::kpEnter = false;
}

TEST(SimulationHotkeys, SpacePausesThenStepsOncePerPress) {
  FixedStepClock clock;
  // Needed for the steps below: at rate 0 a requested step is not taken.
  clock.setStepHz(60.0);
  bool enterWas = false, spaceWas = false;
  // One full press is a key down, a repeat while held and a release. The release call re-arms
  // spaceWas for the next press.
  auto press = [&] {
    FakeKeys::space = true;
    processSimulationHotkeys(clock, enterWas, spaceWas, FakeKeys::get, kSomeWindow);
    processSimulationHotkeys(clock, enterWas, spaceWas, FakeKeys::get, kSomeWindow);  // held
    FakeKeys::space = false;
    processSimulationHotkeys(clock, enterWas, spaceWas, FakeKeys::get, kSomeWindow);
  };
  press();
  EXPECT_TRUE(clock.isPaused());
  int steps = 0;
  for (int i = 0; i < 3; ++i) {
    press();
    // Advancing after each press uses up its request before the next one, so three presses give
    // three steps.
    steps += clock.advance(1.0 / 60.0);
  }
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(clock.advance(1.0 / 60.0), 0);
}

TEST(SimulationHotkeys, NoWindowDoesNothing) {
  FixedStepClock clock;
  bool enterWas = false, spaceWas = false;
  FakeKeys::enter = true;
  processSimulationHotkeys(clock, enterWas, spaceWas, FakeKeys::get, nullptr);
  FakeKeys::enter = false;
  EXPECT_FALSE(clock.isPaused());
  // The remembered key state stays untouched too, even though Enter reads as pressed.
  EXPECT_FALSE(enterWas);
}

}  // namespace
