// Bullet's heap: every block holds what it was asked for without touching
// another, at the edges of its size classes and past the largest; freed
// blocks are reused by their class; memory from malloc is freed to malloc;
// and threads allocating and freeing at once get blocks of their own.

#include "physics/detail/bullet_heap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace HX::Detail {
namespace {

// Each block filled with its own byte, then checked: a block that overlaps
// another, or is shorter than asked, shows another's byte.
void fillAndCheck(const std::vector<std::pair<void*, size_t>>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i].first, static_cast<int>(i % 251), blocks[i].second);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto* bytes = static_cast<const unsigned char*>(blocks[i].first);
    ASSERT_TRUE(std::all_of(bytes, bytes + blocks[i].second, [&](unsigned char b) { return b == i % 251; }))
        << "block " << i << " of " << blocks[i].second << " bytes";
  }
}

class BulletHeapSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(BulletHeapSizes, BlocksHoldTheirSizeApartAndAligned) {
  std::vector<std::pair<void*, size_t>> blocks;
  for (int i = 0; i < 64; ++i) {
    const size_t size = GetParam() + static_cast<size_t>(i % 3);  // the size and the two past it
    void* p = bulletHeapAllocate(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size << " bytes";
    blocks.emplace_back(p, size);
  }
  ASSERT_NO_FATAL_FAILURE(fillAndCheck(blocks));
  for (const auto& [p, size] : blocks) bulletHeapFree(p);
}

// The small classes' steps, the first doubling classes, the largest class
// and past it (malloc).
INSTANTIATE_TEST_SUITE_P(Sizes, BulletHeapSizes,
                         ::testing::Values(0, 1, 15, 16, 17, 1000, 1007, 1008, 1009, 1024, 1100, 2047, 4096, 65500,
                                           65519, 65520, 65521, 1 << 20));

TEST(BulletHeap, AFreedBlockIsReusedByItsClass) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under the sanitizers Bullet's blocks are malloc's";
#endif
  void* a = bulletHeapAllocate(200);
  bulletHeapFree(a);
  void* b = bulletHeapAllocate(200);
  EXPECT_EQ(a, b);
  bulletHeapFree(b);
}

TEST(BulletHeap, FreesMemoryThatMallocGave) {
  // Bullet's blocks from before the heap was installed come back here.
  void* p = std::malloc(100);
  ASSERT_NE(p, nullptr);
  bulletHeapFree(p);
  bulletHeapFree(nullptr);
}

TEST(BulletHeap, ThreadsAllocatingAndFreeingTogetherGetTheirOwnBlocks) {
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      std::vector<std::pair<void*, size_t>> mine;
      for (int r = 0; r < kRounds; ++r) {
        const size_t size = 16 + static_cast<size_t>((r * 37 + t * 101) % 3000);
        auto* p = static_cast<unsigned char*>(bulletHeapAllocate(size));
        std::memset(p, t + 1, size);
        mine.emplace_back(p, size);
        if (r % 3 == 2) {  // free one of the older blocks, after checking it
          auto [q, n] = mine[mine.size() / 2];
          const auto* bytes = static_cast<const unsigned char*>(q);
          if (!std::all_of(bytes, bytes + n, [&](unsigned char b) { return b == t + 1; })) ++failures[t];
          bulletHeapFree(q);
          mine.erase(mine.begin() + static_cast<long>(mine.size() / 2));
        }
      }
      for (auto [q, n] : mine) {
        const auto* bytes = static_cast<const unsigned char*>(q);
        if (!std::all_of(bytes, bytes + n, [&](unsigned char b) { return b == t + 1; })) ++failures[t];
        bulletHeapFree(q);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace HX::Detail
