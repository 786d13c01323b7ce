#include "scene/usd/usd_exit_gate.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <pxr/tf/envSetting.h>
#include <pxr/work/utils.h>

// OpenUSD's setting, defined (TF_DEFINE_ENV_SETTING) in libPxrWork, which no
// header declares.
WORK_NAMESPACE_OPEN_SCOPE
extern TfEnvSetting<bool> WORK_SYNCHRONIZE_ASYNC_DESTROY_CALLS;
WORK_NAMESPACE_CLOSE_SCOPE

namespace HX::Scene::Usd {
namespace {

// Calls in flight, and whether the gate is closed. A call counts itself
// before it looks at `closed` and the closer sets `closed` before it looks at
// the count (both sequentially consistent), so no call slips past a closing
// gate uncounted. Never destroyed: teardown may run during static
// destruction.
struct Gate {
  std::atomic<int> inFlight{0};
  std::atomic<bool> closed{false};
  std::thread::id closer;  // written before `closed` is set, read after it is seen
  std::mutex mutex;
  std::condition_variable idle;
};

Gate& gate() {
  static Gate* const instance = new Gate();
  return *instance;
}

// Counts the call; false (uncounted) when the gate is closed to this thread.
bool enter() {
  Gate& g = gate();
  g.inFlight.fetch_add(1);
  if (!g.closed.load() || g.closer == std::this_thread::get_id()) return true;
  if (g.inFlight.fetch_sub(1) == 1) {
    const std::lock_guard<std::mutex> lock(g.mutex);
    g.idle.notify_all();
  }
  return false;
}

}  // namespace

OpenUsdCall::OpenUsdCall() {
  if (!enter()) throw std::runtime_error("USD call refused: the Python interpreter is exiting");
}

OpenUsdCall::OpenUsdCall(Teardown) : admitted_(enter()) {}

OpenUsdCall::~OpenUsdCall() {
  if (!admitted_) return;
  Gate& g = gate();
  if (g.inFlight.fetch_sub(1) == 1 && g.closed.load()) {
    const std::lock_guard<std::mutex> lock(g.mutex);
    g.idle.notify_all();
  }
}

void closeOpenUsdCalls() {
  Gate& g = gate();
  g.closer = std::this_thread::get_id();
  g.closed.store(true);
  std::unique_lock<std::mutex> lock(g.mutex);
  g.idle.wait(lock, [&g] { return g.inFlight.load() == 0; });
}

bool synchronizeOpenUsdDestruction() {
  static const bool synchronous = [] {
    // First let OpenUSD take the setting as it would (from the environment,
    // or its settings file), so that it never writes it again.
    pxr::Work_ShouldSynchronizeAsyncDestroyCalls();
    if (std::getenv(pxr::WORK_SYNCHRONIZE_ASYNC_DESTROY_CALLS._name) == nullptr) {
      // TfGetEnvSetting reads the value through this pointer from now on.
      static bool on = true;
      pxr::WORK_SYNCHRONIZE_ASYNC_DESTROY_CALLS._value->store(&on);
    }
    return pxr::Work_ShouldSynchronizeAsyncDestroyCalls();
  }();
  return synchronous;
}

}  // namespace HX::Scene::Usd
