#pragma once
// Internal: items grouped by a tag (simulation islands: a world's objects or
// manifolds by island tag), on the world's workers where the tags allow.
//
// group() lists every tagged item once, the items of each tag together in
// rising tag order and, within a tag, in their own order: a stable counting
// sort by tag. When the items' tags never fall (a world whose objects were
// added island by island, as a scene of articulations is), the items are
// already in that order and the pool's ranges place them in parallel;
// otherwise the calling thread counts and scatters them. The result is the
// same either way and does not depend on the pool's size. Called from one
// thread at a time; allocates only when the pool, the tags or the items
// outgrow what an earlier call had.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {

class TagGrouping {
 public:
  // Groups items [0, tags.size()): tags[i] is item i's tag, in [0,
  // tag_count), or -1 for an item in no group. Afterwards out[k] =
  // item(i) for the k-th item in grouped order (out has one entry per
  // tagged item) and begin[t] (tag_count + 1 entries) is where tag t's items
  // start in out, begin[tag_count] the number of tagged items. The pool's
  // ranges hold at least `grain` items; item(i) is called on the workers.
  //
  // visit(i), when given, is called once for every item, on the workers,
  // just before the grouping first reads tags[i]; it may write tags[i] (and
  // nothing another item's visit reads): a pass that computes the tags, or
  // reads the items beside them, then costs no run of its own.
  struct NoVisit {
    void operator()(size_t) const {}
  };
  template <typename T, typename Item, typename Visit = NoVisit>
  void group(WorkerPool& pool, size_t grain, const std::vector<int>& tags, int tag_count, std::vector<int>& begin,
             std::vector<T>& out, Item&& item, Visit&& visit = {});

 private:
  // A range's tagged items, their first and last tags, whether their tags
  // never fall, and where its items and tags start.
  struct Run {
    int count = 0, first = -1, last = -1;
    bool rising = true;
    int offset = 0;   // in out: the tagged items of the ranges before it
    int before = -1;  // the last tag of the ranges before it (-1: none)
  };
  std::vector<RangeScratch<Run>> runs_;  // per range of the pool
  std::vector<int> fill_;                // per tag: the next free place while scattering
};

template <typename T, typename Item, typename Visit>
void TagGrouping::group(WorkerPool& pool, size_t grain, const std::vector<int>& tags, int tag_count,
                        std::vector<int>& begin, std::vector<T>& out, Item&& item, Visit&& visit) {
  const size_t n = tags.size();
  // Ranges the pool does not use keep no items.
  runs_.resize(pool.maxRanges());
  for (RangeScratch<Run>& run : runs_) run.value = Run{};
  pool.runRanges(n, grain, [&](size_t first, size_t end, unsigned r) {
    Run& run = runs_[r].value;
    for (size_t i = first; i < end; ++i) {
      visit(i);
      const int t = tags[i];
      if (t < 0) continue;
      if (run.count == 0) run.first = t;
      else if (t < run.last) run.rising = false;
      run.last = t;
      ++run.count;
    }
  });
  int total = 0, last = -1;
  bool rising = true;
  for (RangeScratch<Run>& scratch : runs_) {
    Run& run = scratch.value;
    run.offset = total;
    run.before = last;
    if (run.count == 0) continue;
    rising = rising && run.rising && run.first >= last;
    total += run.count;
    last = run.last;
  }
  out.resize(static_cast<size_t>(total));
  begin.resize(static_cast<size_t>(tag_count) + 1);
  if (rising) {
    // Each range places its items where the ranges before it end, and marks
    // where its tags begin (those between its items' tags begin empty).
    pool.runRanges(n, grain, [&](size_t first, size_t end, unsigned r) {
      const Run& run = runs_[r].value;
      int at = run.offset, previous = run.before;
      for (size_t i = first; i < end; ++i) {
        const int t = tags[i];
        if (t < 0) continue;
        std::fill(begin.begin() + (previous + 1), begin.begin() + (t + 1), at);
        previous = t;
        out[at++] = item(static_cast<int>(i));
      }
    });
    std::fill(begin.begin() + (last + 1), begin.end(), total);
    return;
  }
  // Counts at tag + 1, then the first place of each tag, then the items.
  std::fill(begin.begin(), begin.end(), 0);
  for (size_t i = 0; i < n; ++i)
    if (const int t = tags[i]; t >= 0) ++begin[t + 1];
  for (int t = 0; t < tag_count; ++t) begin[t + 1] += begin[t];
  fill_.assign(begin.begin(), begin.end() - 1);
  for (size_t i = 0; i < n; ++i)
    if (const int t = tags[i]; t >= 0) out[fill_[t]++] = item(static_cast<int>(i));
}

}  // namespace HX::Detail
