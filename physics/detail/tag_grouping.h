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
             std::vector<T>& out, Item&& item, Visit&& visit = {}) {
    groupTogether(pool, list(grain, tags, tag_count, begin, out, item, visit));
  }

  // One list for groupTogether: group()'s arguments, on this grouping's
  // scratch. Refers to its arguments, which must outlive it.
  template <typename T, typename Item, typename Visit>
  class List;
  template <typename T, typename Item, typename Visit = const NoVisit>
  List<T, Item, Visit> list(size_t grain, const std::vector<int>& tags, int tag_count, std::vector<int>& begin,
                            std::vector<T>& out, Item& item, Visit& visit = kNoVisit) {
    return {*this, grain, tags, tag_count, begin, out, item, visit};
  }
  // group() for each list, the lists independent of one another (no visit
  // writes what another list reads), each on a grouping of its own: the
  // first passes over all of them in one run, their second passes in
  // another, so that grouping several lists costs the runs of one. Each
  // list takes as large a part of every run's ranges as of its items.
  template <typename... Lists>
  static void groupTogether(WorkerPool& pool, Lists&&... lists);

 private:
  static constexpr NoVisit kNoVisit{};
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
class TagGrouping::List {
 public:
  List(TagGrouping& grouping, size_t grain, const std::vector<int>& tags, int tag_count, std::vector<int>& begin,
       std::vector<T>& out, Item& item, Visit& visit)
      : g_(grouping), grain_(std::max<size_t>(grain, 1)), tags_(tags), tag_count_(tag_count), begin_(begin), out_(out),
        item_(item), visit_(visit) {}

  size_t size() const { return tags_.size(); }
  size_t grain() const { return grain_; }
  // Before the first pass: room for every range.
  void reserve(const WorkerPool& pool) {
    if (g_.runs_.size() < pool.maxRanges()) g_.runs_.resize(pool.maxRanges());
  }
  // The first pass over items [first, end), range r (every range of the
  // run's, an empty one too): its tags counted, on its own scratch, which
  // the thread running it clears (not the calling thread, which would take
  // every range's line from the core that wrote it last).
  void count(size_t first, size_t end, unsigned r) {
    Run& run = g_.runs_[r].value;
    run = Run{};
    for (size_t i = first; i < end; ++i) {
      visit_(i);
      const int t = tags_[i];
      if (t < 0) continue;
      if (run.count == 0) run.first = t;
      else if (t < run.last) run.rising = false;
      run.last = t;
      ++run.count;
    }
  }
  // After the first pass over `ranges` ranges, on the calling thread: where
  // each range's items go; whether the tags never fall, so that the second
  // pass places them (place()), else they are scattered here.
  bool settle(unsigned ranges) {
    int total = 0;
    last_ = -1;
    bool rising = true;
    for (unsigned r = 0; r < ranges; ++r) {
      Run& run = g_.runs_[r].value;
      run.offset = total;
      run.before = last_;
      if (run.count == 0) continue;
      rising = rising && run.rising && run.first >= last_;
      total += run.count;
      last_ = run.last;
    }
    total_ = total;
    out_.resize(static_cast<size_t>(total));
    begin_.resize(static_cast<size_t>(tag_count_) + 1);
    if (rising) return true;
    // Counts at tag + 1, then the first place of each tag, then the items.
    std::fill(begin_.begin(), begin_.end(), 0);
    for (size_t i = 0; i < tags_.size(); ++i)
      if (const int t = tags_[i]; t >= 0) ++begin_[t + 1];
    for (int t = 0; t < tag_count_; ++t) begin_[t + 1] += begin_[t];
    g_.fill_.assign(begin_.begin(), begin_.end() - 1);
    for (size_t i = 0; i < tags_.size(); ++i)
      if (const int t = tags_[i]; t >= 0) out_[g_.fill_[t]++] = item_(static_cast<int>(i));
    return false;
  }
  // The second pass over the range of the first: it places its items where
  // the ranges before it end, and marks where its tags begin (those between
  // its items' tags begin empty).
  void place(size_t first, size_t end, unsigned r) {
    const Run& run = g_.runs_[r].value;
    int at = run.offset, previous = run.before;
    for (size_t i = first; i < end; ++i) {
      const int t = tags_[i];
      if (t < 0) continue;
      std::fill(begin_.begin() + (previous + 1), begin_.begin() + (t + 1), at);
      previous = t;
      out_[at++] = item_(static_cast<int>(i));
    }
  }
  // After the second pass: the tags after the last item's begin at the end.
  void finish() { std::fill(begin_.begin() + (last_ + 1), begin_.end(), total_); }

 private:
  TagGrouping& g_;
  size_t grain_;
  const std::vector<int>& tags_;
  int tag_count_;
  std::vector<int>& begin_;
  std::vector<T>& out_;
  Item& item_;
  Visit& visit_;
  int last_ = -1, total_ = 0;
};

template <typename... Lists>
void TagGrouping::groupTogether(WorkerPool& pool, Lists&&... lists) {
  (lists.reserve(pool), ...);
  // As many ranges as the list that wants the most (as runRanges deals
  // one), every list split into that many.
  size_t wanted = 0;
  ((wanted = std::max(wanted, lists.size() / lists.grain())), ...);
  const unsigned chunks = pool.rangesFor(wanted, 1);
  const auto pass = [&](auto&& list, unsigned r, auto&& work) {
    const auto [first, end] = pool.range(list.size(), chunks, r);
    work(list, first, end, r);
  };
  pool.run(chunks, [&](unsigned r) {
    (pass(lists, r, [](auto& list, size_t first, size_t end, unsigned range) { list.count(first, end, range); }), ...);
  });
  // The lists whose tags never fall take part in the second run.
  bool placed[sizeof...(Lists)] = {lists.settle(chunks)...};
  if (std::none_of(placed, placed + sizeof...(Lists), [](bool p) { return p; })) return;
  pool.run(chunks, [&](unsigned r) {
    size_t k = 0;
    ((placed[k++] ? pass(lists, r, [](auto& list, size_t first, size_t end, unsigned range) {
                      list.place(first, end, range);
                    })
                  : void()),
     ...);
  });
  size_t k = 0;
  ((placed[k++] ? lists.finish() : void()), ...);
}

}  // namespace HX::Detail
