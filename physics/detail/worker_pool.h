#pragma once
// Internal: the physics world's worker threads. run(n, task) calls
// task(worker) once for every worker in [0, n) — worker 0 on the calling
// thread, the others on the pool's threads — and returns when every call has
// returned. Tasks split their work by worker index, so the same work lands
// on the same worker every step (the per-worker scratch and solvers keep
// their capacity, and nothing allocates once warmed up).
//
// A pool of `threads` workers starts threads - 1 threads; 0 or 1 runs
// everything on the calling thread. run() is called from one thread at a
// time and does not allocate. A task must not throw.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace HX::Detail {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  template <typename Task>
  void run(unsigned workers, Task&& task) {
    auto call = [](void* context, unsigned worker) { (*static_cast<Task*>(context))(worker); };
    runErased(workers, call, &task);
  }

 private:
  using Call = void (*)(void*, unsigned);
  void runErased(unsigned workers, Call call, void* context);
  void loop(unsigned worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  uint64_t generation_ = 0;  // rises with every run
  bool stop_ = false;
  Call call_ = nullptr;
  void* context_ = nullptr;
  unsigned workers_ = 0;  // workers of the current run
  unsigned pending_ = 0;  // pool threads of the current run still working
};

}  // namespace HX::Detail
