// The physics world's worker threads.

#include "physics/detail/worker_pool.h"

#include <algorithm>

namespace HX::Detail {

WorkerPool::WorkerPool(unsigned threads) {
  const unsigned extra = threads > 1 ? threads - 1 : 0;
  threads_.reserve(extra);
  for (unsigned w = 1; w <= extra; ++w) threads_.emplace_back([this, w] { loop(w); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::runErased(unsigned workers, Call call, void* context) {
  workers = std::clamp(workers, 1u, size());
  if (workers > 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call_ = call;
      context_ = context;
      workers_ = workers;
      pending_ = workers - 1;
      ++generation_;
    }
    wake_.notify_all();
  }
  call(context, 0);
  if (workers > 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }
}

void WorkerPool::loop(unsigned worker) {
  uint64_t seen = 0;
  for (;;) {
    Call call = nullptr;
    void* context = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      if (worker >= workers_) continue;  // not needed in this run
      call = call_;
      context = context_;
    }
    call(context, worker);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ > 0) continue;
    }
    done_.notify_one();
  }
}

}  // namespace HX::Detail
