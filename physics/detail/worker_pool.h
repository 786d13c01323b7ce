#pragma once
// Internal: the physics world's worker threads. run(n, task) calls
// task(chunk) exactly once for every chunk in [0, n) and returns when every
// call has returned. Each thread taking part (the calling thread is the
// first) has a share of the chunks, contiguous and in order (share()): it
// takes its own share's chunks first, then helps with what is left of the
// others', so a thread the system does not schedule delays no more than the
// chunk it holds. Runs over the same items (the world's objects, its
// robots) split alike thus find most items on the core that touched them
// last, in its cache, instead of moving every line the last run wrote from
// one core to another. Callers give each chunk its own scratch and deal the
// same work to the same chunk every step, so what a chunk computes and the
// capacity it keeps do not depend on which thread runs it.
//
// A pool of `threads` starts threads - 1 threads; 0 or 1 runs everything on
// the calling thread. An idle thread, and the caller waiting for the last
// chunks, polls for a fraction of a millisecond (after its first few
// microseconds yielding the core to any thread that has work) and then
// blocks, so that the runs of one step find the threads awake. run() is
// called from one thread at a time and does not allocate. A task must not
// throw.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace HX::Detail {

// How long a waiting thread polls before it blocks: longer than what
// separates a thread's last piece of work from its next one within a step
// (the other threads' last pieces, then up to a few hundred microseconds of
// serial work), which a blocked thread would spend waking up.
inline constexpr std::chrono::microseconds kWorkerSpin{500};
// Polls (a pause instruction each, some 30 ns) before the first yield:
// about 8 us.
inline constexpr unsigned kSpinPolls = 256;

// Polls `done` until it holds or kWorkerSpin has passed; whether it holds.
// After its first kSpinPolls polls the thread yields between polls, so that
// on a machine whose cores are taken the threads that have work (the one
// waited for among them) run. Not before: a yield is a system call of a
// microsecond or so, during which the thread misses what it waits for, and
// most waits within a step (a thread's start on the next run, the caller's
// join with the last chunk) end within those first polls: on 4 pinned
// threads at 64 walkers, each worker's starts on a step's 22 runs lagged
// their publication by 13-14 us in all when it yielded from the first
// polls, 7-11 us without.
template <typename Done>
bool spinUntil(Done&& done) {
  if (done()) return true;
  const auto until = std::chrono::steady_clock::now() + kWorkerSpin;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    if ((i & 63) == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (i >= kSpinPolls) std::this_thread::yield();
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// The scratch of one range or chunk on cache lines of its own: the scratch
// of neighbouring ranges is written on different threads, and a line two
// threads write moves between their cores on every write.
inline constexpr size_t kCacheLine = 64;
template <typename T>
struct alignas(kCacheLine) RangeScratch {
  T value;
};

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);  // at most kMaxThreads are used
  static constexpr unsigned kMaxThreads = 1024;
  // Work is dealt in a few chunks a thread, taken by whichever thread is
  // free, so a slow chunk does not hold the others back.
  static constexpr unsigned kChunksPerThread = 8;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads taking part in a run, the calling thread included.
  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  template <typename Task>
  void run(unsigned chunks, Task&& task) {
    auto call = [](void* context, unsigned chunk) { (*static_cast<std::remove_reference_t<Task>*>(context))(chunk); };
    runErased(chunks, call, &task);
  }

  // The chunks of a run of `chunks` that participant `p` (0: the calling
  // thread) takes first: [first, second).
  std::pair<unsigned, unsigned> share(unsigned chunks, unsigned p) const {
    return {static_cast<unsigned>(uint64_t{chunks} * p / size()),
            static_cast<unsigned>(uint64_t{chunks} * (p + 1) / size())};
  }

  // The most chunks runRanges deals.
  unsigned maxRanges() const { return threads_.empty() ? 1 : kChunksPerThread * size(); }
  // Items [0, n) in contiguous ranges, at most maxRanges() and about
  // `grain` items at least (rangeBegin): task(begin, end, range) once for
  // every range. For items whose work does not depend on which others share
  // its range (the split follows the pool's size); `range` selects the
  // range's scratch.
  template <typename Task>
  void runRanges(size_t n, size_t grain, Task&& task) {
    if (n == 0) return;
    const unsigned chunks = rangesFor(n, grain);
    run(chunks, [&](unsigned c) {
      const auto [begin, end] = range(n, chunks, c);
      task(begin, end, c);
    });
  }
  // The ranges runRanges deals n > 0 items of at least `grain` a range
  // into (1 to maxRanges()); the ranges a run over several lists deals each
  // of them into: rangesFor(max over the lists of n / grain, 1).
  unsigned rangesFor(size_t n, size_t grain) const {
    return static_cast<unsigned>(std::min<size_t>(maxRanges(), std::max<size_t>(1, n / std::max<size_t>(grain, 1))));
  }
  // The first item of range c of n items dealt in `chunks` ranges
  // (rangeBegin(n, chunks, chunks) == n). Each participant's share of the
  // ranges (share()) holds as large a part of the items as of the ranges,
  // and within a share the ranges shrink, from about 1.5 times the share's
  // mean to about half of it: the last ones taken, by their thread or by one
  // done with its own share, are small, so the threads finish close together
  // even when one of them runs slower than the others. With fewer than two
  // items a range, the ranges are equal.
  size_t rangeBegin(size_t n, unsigned chunks, unsigned c) const;
  // Range c of n items dealt in `chunks` ranges: [begin, end).
  std::pair<size_t, size_t> range(size_t n, unsigned chunks, unsigned c) const {
    return {rangeBegin(n, chunks, c), rangeBegin(n, chunks, c + 1)};
  }

 private:
  using Call = void (*)(void*, unsigned);
  void runErased(unsigned chunks, Call call, void* context);
  // Takes and runs chunks of run `generation` until none is left, its own
  // share's first.
  void work(uint32_t generation, unsigned participant);
  // Takes and runs the next chunk of a share's cursor (work() counts it as
  // finished); false once none is left.
  bool takeFrom(std::atomic<uint64_t>& cursor, uint32_t generation);
  void loop(unsigned participant);

  std::vector<std::thread> threads_;
  std::mutex mutex_;  // for blocking only: wake_ and done_
  std::condition_variable wake_, done_;
  std::atomic<uint32_t> generation_{0};  // rises with every run and at stop
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> sleepers_{0};       // threads blocked (or about to) on wake_
  std::atomic<bool> caller_waiting_{false};  // the caller blocked (or about to) on done_
  Call call_ = nullptr;
  void* context_ = nullptr;
  // Each participant's share: generation << 32 | end of the share << 16 |
  // next chunk, in one word, so that a thread waking late for a finished
  // run can neither take a chunk of the next one nor mix one run's share
  // with another's. On lines of their own: every thread reads the others'.
  struct alignas(kCacheLine) Cursor {
    std::atomic<uint64_t> next{0};
  };
  std::unique_ptr<Cursor[]> cursors_;
  unsigned chunks_ = 0;  // of the current run
  std::atomic<unsigned> finished_{0};
};

}  // namespace HX::Detail
