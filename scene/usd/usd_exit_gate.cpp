#include "scene/usd/usd_exit_gate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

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

}  // namespace HX::Scene::Usd
