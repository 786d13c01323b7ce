// The physics world's worker threads.

#include "physics/detail/worker_pool.h"

#include <algorithm>

namespace HX::Detail {


WorkerPool::WorkerPool(unsigned threads) {
  const unsigned extra = threads > 1 ? std::min(threads, kMaxThreads) - 1 : 0;
  threads_.reserve(extra);
  for (unsigned w = 0; w < extra; ++w) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::runErased(unsigned chunks, Call call, void* context) {
  if (chunks == 0) return;
  chunks = std::min(chunks, 0xffffu);
  if (threads_.empty() || chunks == 1) {
    for (unsigned c = 0; c < chunks; ++c) call(context, c);
    return;
  }
  uint32_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    context_ = context;
    finished_.store(0, std::memory_order_relaxed);
    generation = generation_.load(std::memory_order_relaxed) + 1;
    generation_.store(generation, std::memory_order_release);
    next_.store(static_cast<uint64_t>(generation) << 32 | static_cast<uint64_t>(chunks) << 16,
                std::memory_order_release);
  }
  wake_.notify_all();
  work(generation);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == chunks; });
}

void WorkerPool::work(uint32_t generation) {
  uint64_t next = next_.load(std::memory_order_acquire);
  for (;;) {
    const unsigned chunks = static_cast<unsigned>(next >> 16) & 0xffffu, chunk = static_cast<unsigned>(next) & 0xffffu;
    if (static_cast<uint32_t>(next >> 32) != generation || chunk >= chunks) return;
    if (!next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) continue;
    // The run is not over while its chunk is ours: call_ and context_ are its own.
    call_(context_, chunk);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
      std::lock_guard<std::mutex> lock(mutex_);  // the caller is waiting or about to
      done_.notify_one();
    }
    next = next_.load(std::memory_order_acquire);
  }
}

void WorkerPool::loop() {
  uint32_t seen = 0;
  for (;;) {
    uint32_t generation;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_.load(std::memory_order_relaxed) != seen; });
      if (stop_) return;
      generation = seen = generation_.load(std::memory_order_relaxed);
    }
    work(generation);
  }
}

}  // namespace HX::Detail
