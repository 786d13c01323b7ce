// The world's worker pool: every chunk of every run exactly once, whether the
// threads are polling or asleep when a run starts, each thread starting on
// its own share of the chunks in every run, and a pool that stops with its
// threads in either state.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {
namespace {

// threads, chunks a run, pause between runs (µs; longer than the pool's
// polling, so its threads are asleep when the next run starts)
using Case = std::tuple<unsigned, unsigned, int>;

class WorkerPoolRuns : public ::testing::TestWithParam<Case> {};

TEST_P(WorkerPoolRuns, EveryChunkOnceAndDoneOnReturn) {
  const auto [threads, chunks, pause_us] = GetParam();
  WorkerPool pool(threads);
  EXPECT_EQ(pool.size(), std::max(threads, 1u));
  std::vector<std::atomic<int>> calls(chunks);
  const int runs = pause_us > 0 ? 200 : 3000;
  for (int r = 0; r < runs; ++r) {
    pool.run(chunks, [&](unsigned c) { calls[c].fetch_add(1, std::memory_order_relaxed); });
    // Every call of this run has returned: the counts are exact now.
    for (unsigned c = 0; c < chunks; ++c) ASSERT_EQ(calls[c].load(std::memory_order_relaxed), r + 1) << "run " << r;
    if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, WorkerPoolRuns,
                         ::testing::Values(Case{0, 5, 0}, Case{1, 5, 0}, Case{2, 1, 0}, Case{2, 7, 0}, Case{4, 3, 0},
                                           Case{4, 64, 0}, Case{8, 64, 0}, Case{4, 16, 1000}, Case{8, 5, 1000}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::to_string(std::get<0>(info.param)) + "_threads_" +
                                  std::to_string(std::get<1>(info.param)) + "_chunks" +
                                  (std::get<2>(info.param) > 0 ? "_asleep" : "");
                         });

// Every chunk waits until each thread has entered one, so no thread can
// help with another's share before taking its own first chunk: each
// thread's first chunk is the first of a share, the calling thread's the
// first share's, and each run gives a thread the same share.
TEST(WorkerPool, EachThreadStartsOnItsOwnShareInEveryRun) {
  for (const auto& [threads, chunks] : {std::pair(2u, 4u), std::pair(4u, 8u), std::pair(4u, 32u), std::pair(3u, 10u)}) {
    WorkerPool pool(threads);
    std::set<unsigned> share_starts;
    for (unsigned p = 0; p < pool.size(); ++p) share_starts.insert(pool.share(chunks, p).first);
    ASSERT_EQ(share_starts.size(), threads);
    std::map<std::thread::id, unsigned> first_of_last_run;
    for (int run = 0; run < 3; ++run) {
      std::mutex mutex;
      std::map<std::thread::id, unsigned> first;
      std::atomic<unsigned> entered{0};
      pool.run(chunks, [&](unsigned c) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (first.emplace(std::this_thread::get_id(), c).second) entered.fetch_add(1);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (entered.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      });
      ASSERT_EQ(first.size(), threads) << "run " << run;
      EXPECT_EQ(first.at(std::this_thread::get_id()), 0u) << "run " << run;
      std::set<unsigned> starts;
      for (const auto& [id, c] : first) starts.insert(c);
      EXPECT_EQ(starts, share_starts) << threads << " threads, " << chunks << " chunks, run " << run;
      if (run > 0) {
        EXPECT_EQ(first, first_of_last_run) << "run " << run;
      }
      first_of_last_run = first;
    }
  }
}

// runRanges' split: contiguous ranges over every item, each participant's
// share of the ranges holding the same part of the items as an even split,
// and within a share ranges that shrink, the smallest about half the mean.
TEST(WorkerPool, RangesCoverTheItemsAndShrinkWithinEachShare) {
  // threads, items, ranges
  for (const auto& [threads, n, chunks] : {std::tuple(4u, 17409ul, 32u), std::tuple(4u, 1024ul, 32u),
                                          std::tuple(3u, 1000ul, 10u), std::tuple(8u, 70ul, 64u),
                                          std::tuple(1u, 100ul, 1u), std::tuple(4u, 65ul, 32u),
                                          std::tuple(2u, 5000000000ul, 16u)}) {
    WorkerPool pool(threads);
    SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(n) + " items, " + std::to_string(chunks));
    EXPECT_EQ(pool.rangeBegin(n, chunks, 0), 0u);
    EXPECT_EQ(pool.rangeBegin(n, chunks, chunks), n);
    for (unsigned p = 0; p < pool.size(); ++p) {
      const auto [first, end] = pool.share(chunks, p);
      if (first == end) continue;
      EXPECT_EQ(pool.rangeBegin(n, chunks, first), n * first / chunks) << "share " << p;
      const double mean = static_cast<double>(n) / chunks;
      size_t last = n;
      for (unsigned c = first; c < end; ++c) {
        const auto [begin, end_of_range] = pool.range(n, chunks, c);
        const size_t size = end_of_range - begin;
        if (n >= 2 * size_t{chunks}) {
          EXPECT_LE(size, last + 1) << "range " << c;  // shrinking, up to rounding
          EXPECT_GE(static_cast<double>(size), 0.5 * mean - 1) << "range " << c;
        } else {
          EXPECT_LE(size, 1u + n / chunks) << "range " << c;  // too few items to shrink: even
        }
        last = size;
      }
    }
  }
}

TEST(WorkerPool, StopsWithItsThreadsPollingOrAsleep) {
  for (const int pause_us : {0, 2000}) {
    std::atomic<int> calls{0};
    {
      WorkerPool pool(4);
      pool.run(8, [&](unsigned) { calls.fetch_add(1); });
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    }
    EXPECT_EQ(calls.load(), 8) << pause_us;
  }
}

}  // namespace
}  // namespace HX::Detail
