/*
 * Decides when the next frame is due and translates key states into clock commands. runPacedLoop
 * asks framePacing on each pass, then either renders or sleeps and polls. The hotkey functions
 * turn held keys into single presses and act on the FixedStepClock they are given.
 */
#include "app/frame_pacing.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include <GLFW/glfw3.h>

namespace HX {

namespace {

void sleepResuming(int milliseconds) {
  // nanosleep needs the nanosecond part below one second, so 1500 ms is split into 1 s and
  // 500000000 ns. After a signal only the unslept remainder is requested again.
  timespec request{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

bool keyDown(int (*getKey)(GLFWwindow*, int), GLFWwindow* window, int key) {
  return getKey(window, key) == GLFW_PRESS;
}

}  // namespace

AppSystemHooks defaultAppSystemHooks() { return AppSystemHooks{glfwGetTime, sleepResuming, glfwGetKey}; }

PacingWait framePacing(double now, double lastFrameStart, float renderHz) {
  if (!(lastFrameStart > 0.0) || !(renderHz > 0.0f)) return {};
  const float interval = 1.0f / renderHz;
  const double elapsed = now - lastFrameStart;
  if (!(interval > 0.0f) || !(interval > elapsed)) return {};
  const double remaining = interval - elapsed;
  PacingWait wait{false, 0};
  if (remaining > 0.002f) {
    // Waking about a millisecond early leaves the rest to polling. At 60 Hz with 5 ms elapsed,
    // about 11.67 ms remain and the sleep is 10 ms.
    const double ms = std::floor((remaining - 0.001) * 1000.0);
    if (ms >= 1.0) wait.sleepMs = static_cast<int>(ms);
  }
  return wait;
}

void runPacedLoop(PacedLoopHost& host, const AppSystemHooks& hooks, const float& renderHz,
                  const double& lastFrameStart) {
  while (host.loopOpen()) {
    const PacingWait wait = framePacing(hooks.now(), lastFrameStart, renderHz);
    if (wait.due) {
      host.renderFrame();
      continue;
    }
    if (wait.sleepMs > 0) hooks.sleepMs(wait.sleepMs);
    host.pollEvents();
  }
}

void pressSimulationKey(FixedStepClock& clock, int key) {
  if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) {
    clock.setPaused(!clock.isPaused());
  } else if (key == GLFW_KEY_SPACE) {
    if (clock.isPaused()) {
      clock.requestSingleStep();
    } else {
      clock.setPaused(true);
    }
  }
}

bool isSimulationKey(int key) {
  return key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER || key == GLFW_KEY_SPACE || key == GLFW_KEY_BACKSPACE;
}

void processSimulationHotkeys(FixedStepClock& clock, bool& enterWasDown, bool& spaceWasDown,
                              int (*getKey)(GLFWwindow*, int), GLFWwindow* window) {
  if (!window) return;
  // Both Enter keys share one flag, so pressing the second while the first is held is no new
  // press.
  const bool enterDown = keyDown(getKey, window, GLFW_KEY_ENTER) || keyDown(getKey, window, GLFW_KEY_KP_ENTER);
  if (enterDown && !enterWasDown) pressSimulationKey(clock, GLFW_KEY_ENTER);
  enterWasDown = enterDown;

  const bool spaceDown = keyDown(getKey, window, GLFW_KEY_SPACE);
  if (spaceDown && !spaceWasDown) pressSimulationKey(clock, GLFW_KEY_SPACE);
  spaceWasDown = spaceDown;
}

}  // namespace HX
