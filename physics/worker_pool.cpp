// The physics world's worker threads.

#include "physics/detail/worker_pool.h"

#include <algorithm>

namespace HX::Detail {

WorkerPool::WorkerPool(unsigned threads) {
  const unsigned extra = threads > 1 ? std::min(threads, kMaxThreads) - 1 : 0;
  cursors_ = std::make_unique<Cursor[]>(extra + 1);
  threads_.reserve(extra);
  for (unsigned w = 0; w < extra; ++w) threads_.emplace_back([this, w] { loop(w + 1); });
}

WorkerPool::~WorkerPool() {
  stop_.store(true);
  generation_.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
}

size_t WorkerPool::rangeBegin(size_t n, unsigned chunks, unsigned c) const {
  if (c >= chunks) return n;
  if (n < 2 * size_t{chunks}) return n * c / chunks;
  // The share holding range c: the first p whose share ends past c.
  const uint64_t participants = size();
  const unsigned p = static_cast<unsigned>(((uint64_t{c} + 1) * participants + chunks - 1) / chunks - 1);
  const auto [first, end] = share(chunks, p);
  const size_t share_begin = n * first / chunks, share_items = n * end / chunks - share_begin;
  // Range k of the share's m weighs 3m - 1 - 2k (the share's total 2m²).
  const uint64_t m = end - first, k = c - first;
  __extension__ using Wide = unsigned __int128;  // items · weight can pass 64 bits
  return share_begin + static_cast<size_t>(Wide{share_items} * (k * (3 * m - k)) / (2 * m * m));
}

void WorkerPool::runErased(unsigned chunks, Call call, void* context) {
  if (chunks == 0) return;
  chunks = std::min(chunks, 0xffffu);
  if (threads_.empty() || chunks == 1) {
    for (unsigned c = 0; c < chunks; ++c) call(context, c);
    return;
  }
  // No thread runs a chunk now: the run's fields are ours until the
  // generation publishes them.
  call_ = call;
  context_ = context;
  chunks_ = chunks;
  finished_.store(0, std::memory_order_relaxed);
  const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  for (unsigned p = 0; p < size(); ++p) {
    const auto [first, end] = share(chunks, p);
    cursors_[p].next.store(uint64_t{generation} << 32 | uint64_t{end} << 16 | first, std::memory_order_relaxed);
  }
  // Sequentially consistent with the sleepers' count: either a thread about
  // to block sees the new generation, or this thread sees it counted.
  generation_.store(generation);
  if (sleepers_.load() != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
  }
  work(generation, 0);
  const auto finished = [&] { return finished_.load() == chunks; };
  if (spinUntil(finished)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  caller_waiting_.store(true);
  done_.wait(lock, finished);
  caller_waiting_.store(false, std::memory_order_relaxed);
}

void WorkerPool::work(uint32_t generation, unsigned participant) {
  // The chunks this thread ran count as finished together, once it finds
  // none left to take: one update of the shared count per thread and run
  // instead of one per chunk (32 chunks on 4 threads would move its line
  // between the cores 32 times). The run is not over while a chunk this
  // thread ran is uncounted, so call_, context_ and chunks_ stay the run's
  // until then.
  const unsigned participants = size();
  unsigned ran = 0;
  for (unsigned k = 0; k < participants; ++k) {
    std::atomic<uint64_t>& cursor = cursors_[(participant + k) % participants].next;
    while (takeFrom(cursor, generation)) ++ran;
  }
  if (ran == 0) return;
  const unsigned chunks = chunks_;
  if (finished_.fetch_add(ran) + ran == chunks && caller_waiting_.load()) {
    std::lock_guard<std::mutex> lock(mutex_);  // the caller is waiting or about to
    done_.notify_one();
  }
}

bool WorkerPool::takeFrom(std::atomic<uint64_t>& cursor, uint32_t generation) {
  uint64_t next = cursor.load(std::memory_order_acquire);
  for (;;) {
    const unsigned end = static_cast<unsigned>(next >> 16) & 0xffffu, chunk = static_cast<unsigned>(next) & 0xffffu;
    if (static_cast<uint32_t>(next >> 32) != generation || chunk >= end) return false;
    if (cursor.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) break;
  }
  call_(context_, static_cast<unsigned>(next) & 0xffffu);  // counted as finished by work()
  return true;
}

void WorkerPool::loop(unsigned participant) {
  uint32_t seen = 0;
  for (;;) {
    const auto published = [&] { return generation_.load() != seen; };
    if (!spinUntil(published)) {
      std::unique_lock<std::mutex> lock(mutex_);
      sleepers_.fetch_add(1);
      wake_.wait(lock, published);
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (stop_.load()) return;
    seen = generation_.load(std::memory_order_acquire);
    work(seen, participant);
  }
}

}  // namespace HX::Detail
