// The gate the Python module closes at exit: closing waits for the calls
// other threads have in flight, then refuses theirs and admits the closer's.
// Closing is once per process, so this binary holds one test.

#include "scene/usd/usd_exit_gate.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace HX::Scene::Usd {
namespace {

TEST(OpenUsdExitGate, ClosingWaitsForCallsInFlightThenRefusesOtherThreads) {
  // Nested calls and teardown are admitted while the gate is open.
  {
    const OpenUsdCall outer;
    const OpenUsdCall inner;
    EXPECT_TRUE(OpenUsdCall(OpenUsdCall::Teardown{}).admitted());
  }

  std::promise<void> entered, release;
  std::atomic<bool> ending{false};  // the last thing the call in flight does
  std::thread inFlight([&] {
    const OpenUsdCall call;
    entered.set_value();
    release.get_future().wait();
    ending = true;
  });
  entered.get_future().wait();

  bool endedBeforeClosed = false, closerAdmitted = false, closerTeardownAdmitted = false;
  std::thread closer([&] {
    closeOpenUsdCalls();
    endedBeforeClosed = ending.load();
    const OpenUsdCall call;  // the exiting thread goes on using USD
    closerAdmitted = true;
    closerTeardownAdmitted = OpenUsdCall(OpenUsdCall::Teardown{}).admitted();
  });
  // Once this thread is refused the gate is closed, with the call above
  // still in flight: the closer must be waiting for it.
  for (;;) {
    try {
      const OpenUsdCall probe;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "USD call refused: the Python interpreter is exiting");
      break;
    }
    std::this_thread::yield();
  }
  release.set_value();
  inFlight.join();
  closer.join();
  EXPECT_TRUE(endedBeforeClosed);
  EXPECT_TRUE(closerAdmitted);
  EXPECT_TRUE(closerTeardownAdmitted);
  EXPECT_FALSE(OpenUsdCall(OpenUsdCall::Teardown{}).admitted());
  EXPECT_THROW(OpenUsdCall(), std::runtime_error);
}

}  // namespace
}  // namespace HX::Scene::Usd
