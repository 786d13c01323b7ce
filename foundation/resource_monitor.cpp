#include "foundation/resource_monitor.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "foundation/resource_sampler.h"

namespace HX {

struct ResourceMonitor::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;  // started by the first request
  bool requested = false;
  bool stop = false;
  ResourceUsage latest;

  // The lock is held only to wait and to publish, never while sampling.
  void run() {
    using Clock = std::chrono::steady_clock;
    Detail::ResourceSampler sampler;
    Clock::time_point next = Clock::now();  // the first request is served at once
    std::unique_lock lock(mutex);
    while (!stop) {
      if (!requested) {
        wake.wait(lock, [&] { return stop || requested; });
        continue;
      }
      if (wake.wait_until(lock, next, [&] { return stop; })) break;
      requested = false;  // requests that arrived meanwhile merge into this one
      lock.unlock();
      ResourceUsage fresh;
      try {
        fresh = sampler.sample();
      } catch (const std::exception& e) {
        fresh = ResourceUsage{};
        fresh.hostStatus = e.what();
        fresh.timestampNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
      }
      lock.lock();
      fresh.sequence = latest.sequence + 1;
      latest = std::move(fresh);
      next = Clock::now() + std::chrono::seconds(1);
    }
    // The sampler shuts NVML down as it goes out of scope, after the lock.
    lock.unlock();
  }
};

ResourceMonitor::ResourceMonitor() : impl_(std::make_unique<Impl>()) {}

ResourceMonitor::~ResourceMonitor() {
  // The flag is set under the lock, but the join happens without it: the
  // thread needs the lock to leave its wait.
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void ResourceMonitor::requestSample() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->thread.joinable()) impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    impl_->requested = true;
  }
  impl_->wake.notify_all();
}

ResourceUsage ResourceMonitor::snapshot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->latest;
}

}  // namespace HX
