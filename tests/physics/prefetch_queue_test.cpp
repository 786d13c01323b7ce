// The queue of what the next island reads: how many lines it still holds,
// which the solve spreads over its iterations, through partial issues,
// ranges that start or end inside a line, expansions and clears.

#include <gtest/gtest.h>

#include "physics/detail/prefetch.h"

namespace HX::Detail {
namespace {

TEST(PrefetchQueue, CountsTheLinesLeftThroughIssuesAndExpansions) {
  alignas(64) static char data[64 * 16] = {};
  PrefetchQueue queue;
  queue.add(data, 1);                                   // one line
  queue.add(data + 64, 64);                             // one
  queue.add(data + 128, 65);                            // two: ends inside its second line
  queue.add(data + 256, 200, [](const void* object, PrefetchQueue& q) {  // four, then three more
    q.add(static_cast<const char*>(object) + 256, 192);
  });
  queue.add(nullptr, 128);  // nothing to fetch
  queue.add(data, 0);       // neither lines nor expansion
  EXPECT_EQ(queue.pendingLines(), 8u);

  queue.issue(3);
  EXPECT_EQ(queue.pendingLines(), 5u);
  queue.issue(5);  // the last range's lines: its expansion runs once the queue moves past it
  EXPECT_EQ(queue.pendingLines(), 0u);
  queue.issue(1);
  EXPECT_EQ(queue.pendingLines(), 2u);  // the expansion's three lines, one issued
  queue.issueAll();
  EXPECT_EQ(queue.pendingLines(), 0u);

  // A range that starts inside a line covers it too: 8 bytes across a line
  // boundary are two lines, and its expansion gets the range's own start.
  static const void* expanded = nullptr;
  queue.add(data + 60, 8, [](const void* object, PrefetchQueue&) { expanded = object; });
  EXPECT_EQ(queue.pendingLines(), 2u);
  queue.issueAll();
  EXPECT_EQ(expanded, static_cast<const void*>(data + 60));

  queue.add(data, 640);
  queue.clear();
  EXPECT_EQ(queue.pendingLines(), 0u);
  queue.issueAll();  // nothing left to issue
  EXPECT_EQ(queue.pendingLines(), 0u);
}

// The solve stops issuing once the queue is exhausted: a queue of ranges
// without expansions is so as its last line is issued, and one whose last
// range expands only once the expansion has run and its lines are issued.
TEST(PrefetchQueue, IsExhaustedOnceEveryLineAndExpansionIsIssued) {
  alignas(64) static char data[64 * 8] = {};
  PrefetchQueue queue;
  queue.add(data, 64);
  queue.add(data + 128, 128);
  queue.issue(2);
  EXPECT_FALSE(queue.exhausted());
  EXPECT_EQ(queue.pendingLines(), 1u);
  queue.issue(1);
  EXPECT_TRUE(queue.exhausted());
  EXPECT_EQ(queue.pendingLines(), 0u);

  queue.clear();
  queue.add(data, 64, [](const void* object, PrefetchQueue& q) { q.add(static_cast<const char*>(object) + 256, 64); });
  queue.issue(1);
  EXPECT_FALSE(queue.exhausted());  // its expansion waits for the next issue
  queue.issue(1);
  EXPECT_TRUE(queue.exhausted());
  EXPECT_EQ(queue.pendingLines(), 0u);
}

}  // namespace
}  // namespace HX::Detail
