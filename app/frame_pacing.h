#pragma once
// The pieces of the App's main loop that depend on time and keys only: the
// render-rate pacing decision, the Enter/Space simulation hotkeys, and the
// seams through which the App reads the clock, sleeps and queries keys
// (glfwGetTime, a resuming millisecond sleep and glfwGetKey by default; tests
// put fakes in their place).
//
// Units: seconds for times, Hz for rates, milliseconds for sleeps.

#include "app/fixed_step_clock.h"

struct GLFWwindow;

namespace HX {

struct AppSystemHooks {
  double (*now)();                       // wall time in seconds
  void (*sleepMs)(int milliseconds);     // sleeps the whole time, resuming after signals
  int (*getKey)(GLFWwindow*, int key);   // GLFW_PRESS (1) when the key is down
};

// glfwGetTime, the resuming sleep and glfwGetKey.
AppSystemHooks defaultAppSystemHooks();

// Whole milliseconds the paced loop sleeps before polling again.
struct PacingWait {
  bool due = true;   // render now
  int sleepMs = 0;   // when not due: 0 means poll only (within 2 ms of the frame)
};

// Frame due when there was no previous frame (lastFrameStart <= 0), the loop
// is unpaced (renderHz <= 0) or 1/renderHz (single precision) has passed.
// Otherwise sleeps floor((remaining - 0.001) * 1000) ms when more than 2 ms
// remain, and only polls within the last 2 ms.
PacingWait framePacing(double now, double lastFrameStart, float renderHz);

// What the paced loop drives: the App, or a test's fake.
class PacedLoopHost {
 public:
  virtual ~PacedLoopHost() = default;
  virtual bool loopOpen() = 0;     // false ends the loop
  virtual void renderFrame() = 0;  // records the frame's start time
  virtual void pollEvents() = 0;
};

// Until the host closes: a due frame is rendered, otherwise the loop sleeps
// as framePacing says and polls events. renderHz and lastFrameStart are read
// afresh every iteration (a hook may change the rate; a frame writes its
// start). The first frame is never delayed.
void runPacedLoop(PacedLoopHost& host, const AppSystemHooks& hooks, const float& renderHz,
                  const double& lastFrameStart);

// Enter (257 or keypad 335) toggles the pause on its rising edge; Space (32)
// pauses a running clock and requests one step per press while paused. The
// edge flags hold the keys' state of the previous call.
void processSimulationHotkeys(FixedStepClock& clock, bool& enterWasDown, bool& spaceWasDown,
                              int (*getKey)(GLFWwindow*, int), GLFWwindow* window);
// What one press of Enter (either) or Space does to the clock; other keys
// nothing.
void pressSimulationKey(FixedStepClock& clock, int key);
// Enter, keypad Enter, Space and Backspace (the App's reset).
bool isSimulationKey(int key);

}  // namespace HX
