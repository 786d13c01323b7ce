// Grouping items by island tag: the items of each tag together, in rising
// tag order and their own order within a tag, with where each tag's items
// start, whether the tags never fall (grouped in parallel ranges) or do
// (counted on the calling thread), at any pool size.

#include <algorithm>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "physics/detail/tag_grouping.h"
#include "physics/detail/worker_pool.h"

namespace HX::Detail {
namespace {

struct GroupingCase {
  std::string name;
  std::vector<int> tags;
  int tag_count;
};

void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }

// `islands` islands of `size` items each, in world order, an untagged item
// (a static body) every `static_every` items: tags that never fall, islands
// that straddle the pool's ranges.
GroupingCase robots(int islands, int size, int static_every) {
  GroupingCase c{"Robots" + std::to_string(islands) + "x" + std::to_string(size), {}, 0};
  for (int r = 0; r < islands; ++r) {
    const int tag = static_cast<int>(c.tags.size());
    for (int k = 0; k < size; ++k) {
      if (static_every > 0 && c.tags.size() % static_every == 0) c.tags.push_back(-1);
      c.tags.push_back(tag);
    }
  }
  c.tag_count = static_cast<int>(c.tags.size());
  return c;
}

// Robots whose islands merged, two by two: every other island's items take
// the tag of the island before it, which then rises again.
GroupingCase mergedPiles() {
  GroupingCase c = robots(300, 7, 0);
  c.name = "MergedPiles";
  for (int i = 0; i < static_cast<int>(c.tags.size()); ++i)
    if ((i / 7) % 2 == 1) c.tags[i] = (i / 7 - 1) * 7;
  return c;
}

// The last island's items spread over the world: tags that fall.
GroupingCase interleaved() {
  GroupingCase c = robots(200, 5, 0);
  c.name = "Interleaved";
  for (int i = 3; i < static_cast<int>(c.tags.size()); i += 97) c.tags[i] = 0;
  return c;
}

// Two rising halves, the second's tags below the first's: each range's tags
// rise, and at 4 threads the fall lies between two ranges.
GroupingCase swappedHalves() {
  GroupingCase c{"SwappedHalves", std::vector<int>(1000), 1000};
  for (int i = 0; i < 1000; ++i) c.tags[i] = i < 500 ? 500 + i : i - 500;
  return c;
}

// The grouping a stable sort of the tagged items by tag gives.
void expectedGrouping(const std::vector<int>& tags, int tag_count, std::vector<int>& begin, std::vector<int>& out) {
  out.clear();
  for (int i = 0; i < static_cast<int>(tags.size()); ++i)
    if (tags[i] >= 0) out.push_back(i);
  std::stable_sort(out.begin(), out.end(), [&](int a, int b) { return tags[a] < tags[b]; });
  begin.assign(tag_count + 1, 0);
  for (int t = 0; t <= tag_count; ++t)
    begin[t] = static_cast<int>(std::count_if(tags.begin(), tags.end(), [t](int x) { return x >= 0 && x < t; }));
}

class TagGroupingCases : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(TagGroupingCases, GroupsAsAStableSortByTag) {
  const GroupingCase& c = GetParam();
  std::vector<int> expected_begin, expected;
  expectedGrouping(c.tags, c.tag_count, expected_begin, expected);
  for (unsigned threads : {1u, 4u}) {
    WorkerPool pool(threads);
    TagGrouping grouping;
    // Twice on one grouping: its scratch from the first call holds nothing over.
    for (int call = 0; call < 2; ++call) {
      std::vector<int> begin(3, 99), out(5, 99);
      grouping.group(pool, 16, c.tags, c.tag_count, begin, out, [](int i) { return i; });
      EXPECT_EQ(out, expected) << threads << " threads, call " << call;
      EXPECT_EQ(begin, expected_begin) << threads << " threads, call " << call;
    }
    // Tags found by the visit of the first pass (stale ones before it), each
    // item visited once: the same grouping.
    std::vector<int> tags(c.tags.size(), c.tag_count > 0 ? c.tag_count - 1 : -1), begin, out;
    std::vector<int> visits(c.tags.size(), 0);
    grouping.group(pool, 16, tags, c.tag_count, begin, out, [](int i) { return i; }, [&](size_t i) {
      ++visits[i];
      tags[i] = c.tags[i];
    });
    EXPECT_EQ(out, expected) << threads << " threads, tags found by the visit";
    EXPECT_EQ(begin, expected_begin) << threads << " threads, tags found by the visit";
    EXPECT_EQ(visits, std::vector<int>(c.tags.size(), 1)) << threads << " threads";
  }
}

// Two lists grouped in the same runs, each by its own grouping: the case's
// tags (found by their visit) beside lists of other lengths and orders,
// tags that rise and tags that fall, so that the lists split the runs'
// ranges unlike each other and one may be scattered while the other is
// placed. Each comes out as grouped alone.
TEST_P(TagGroupingCases, GroupsTogetherAsAlone) {
  const GroupingCase& c = GetParam();
  std::vector<int> expected_begin, expected;
  expectedGrouping(c.tags, c.tag_count, expected_begin, expected);
  for (const GroupingCase& other : {robots(64, 9, 0), interleaved(), GroupingCase{"Falling", {3, 1, 3, 0, 1}, 4}}) {
    std::vector<int> other_begin, other_expected;
    expectedGrouping(other.tags, other.tag_count, other_begin, other_expected);
    for (unsigned threads : {1u, 4u}) {
      WorkerPool pool(threads);
      TagGrouping first, second;
      std::vector<int> tags(c.tags.size(), -1), begin, out, visits(c.tags.size(), 0);
      std::vector<double> out2;  // another item type
      std::vector<int> begin2;
      const auto index = [](int i) { return i; };
      const auto half = [](int i) { return i / 2.0; };
      const auto visit = [&](size_t i) {
        ++visits[i];
        tags[i] = c.tags[i];
      };
      TagGrouping::groupTogether(pool, first.list(16, tags, c.tag_count, begin, out, index, visit),
                                 second.list(64, other.tags, other.tag_count, begin2, out2, half));
      const std::string where = std::to_string(threads) + " threads, beside " + other.name;
      EXPECT_EQ(out, expected) << where;
      EXPECT_EQ(begin, expected_begin) << where;
      EXPECT_EQ(visits, std::vector<int>(c.tags.size(), 1)) << where;
      std::vector<double> other_out;
      for (int i : other_expected) other_out.push_back(i / 2.0);
      EXPECT_EQ(out2, other_out) << where;
      EXPECT_EQ(begin2, other_begin) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tags, TagGroupingCases,
                         ::testing::Values(GroupingCase{"Empty", {}, 0}, GroupingCase{"NoneTagged", {-1, -1, -1}, 3},
                                           GroupingCase{"OneItem", {0}, 1},
                                           GroupingCase{"UnusedTagsAtBothEnds", {-1, 2, 2, -1, 3}, 6},
                                           GroupingCase{"Falling", {3, 1, 3, 0, 1}, 4}, robots(1, 1000, 0),
                                           robots(1024, 13, 50), robots(40, 3, 2), mergedPiles(), interleaved(), swappedHalves()),
                         [](const ::testing::TestParamInfo<GroupingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace HX::Detail
