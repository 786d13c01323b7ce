// The coupling of a few constraint rows (see the header).

#include "physics/detail/row_coupling.h"

#include <algorithm>
#include <cassert>

#include "foundation/target_clones.h"

namespace HX::Detail {

namespace {

// Grows `v` to at least `size` entries (doubling), never shrinks it.
template <typename T>
void room(std::vector<T>& v, size_t size) {
  if (v.size() < size) v.resize(std::max(size, 2 * v.size()));
}

}  // namespace

void RowCoupling::reset(int capacity, int velocities) {
  capacity_ = capacity;
  velocities_ = velocities;
  added_ = blocks_ = 0;
  settled_ = true;
  touched_ = {velocities, 0};
  stride_ = static_cast<size_t>(padded(capacity));
  if (slotOf_.size() < static_cast<size_t>(capacity)) slotOf_.resize(static_cast<size_t>(capacity));
  std::fill_n(slotOf_.begin(), capacity, -1);
  // The responses of places not added are zero: a row of W over whole
  // blocks reads them.
  const size_t dense = static_cast<size_t>(velocities) * stride_;
  room(responses_, dense);
  std::fill_n(responses_.begin(), dense, btScalar(0));
  room(coupling_, stride_ * stride_);
  room(jv_, stride_);
  room(accumulated_, stride_);
  std::fill_n(accumulated_.begin(), stride_, btScalar(0));
}

// Σ over the ends' Jacobian entries (in order) of the entry times the
// responses of every place at its velocity, over the blocks of the rows
// added: `Blocks` of them held in registers, or (0) any number summed in
// `out` itself.
template <int Blocks>
[[gnu::always_inline]] inline void RowCoupling::rowOf(const End* ends, int n, btScalar* out) const {
  constexpr int kFixed = Blocks * kBlock;
  btScalar held[kFixed > 0 ? kFixed : 1] = {};
  btScalar* __restrict sum = kFixed > 0 ? held : out;
  const int width = kFixed > 0 ? kFixed : blocks_ * kBlock;
  if constexpr (kFixed == 0) std::fill_n(out, width, btScalar(0));
  const size_t stride = stride_;
  for (int e = 0; e < n; ++e) {
    const End& end = ends[e];
    const btScalar* slot = responses_.data() + static_cast<size_t>(end.slot) * stride;
    for (int j = 0; j < end.entries; ++j) {
      const btScalar jacobian = end.jacobian[j];
      const btScalar* __restrict response = slot + static_cast<size_t>(end.index[j]) * stride;
#pragma GCC unroll 32
      for (int i = 0; i < width; ++i) sum[i] += response[i] * jacobian;
    }
  }
  if constexpr (kFixed > 0) std::copy_n(held, kFixed, out);
}

HX_TARGET_CLONES("avx2", "default")
void RowCoupling::add(int row, const End* ends, int n, const btScalar* deltaVelocities) {
  assert(row >= 0 && row < capacity_ && !added(row) && n >= 0 && n <= 2);
  const size_t at = static_cast<size_t>(added_++);
  blocks_ = padded(added_) / kBlock;
  slotOf_[static_cast<size_t>(row)] = static_cast<int>(at);
  const size_t stride = stride_;
  btScalar* responses = responses_.data();
  for (int e = 0; e < n; ++e) {
    const End& end = ends[e];
    assert(end.slot >= 0 && end.first >= 0 && end.slot + end.first + end.count <= velocities_);
    // Two ends on one multibody add their responses. The first end's are
    // stored: its place holds zeros (reset), 0 + x is x but for the sign of
    // a zero, which no sum over the responses (W's, settle's, each from
    // +0) can tell.
    btScalar* response = responses + static_cast<size_t>(end.slot + end.first) * stride + at;
    if (e == 0)
      // (Unrolled: a strided store a velocity, the loop's control was half
      // the instructions.)
#pragma GCC unroll 4
      for (int i = 0; i < end.count; ++i) response[static_cast<size_t>(i) * stride] = end.response[i];
    else
      for (int i = 0; i < end.count; ++i) response[static_cast<size_t>(i) * stride] += end.response[i];
    if (end.count > 0)
      touched_ = {std::min(touched_.begin, end.slot + end.first), std::max(touched_.end, end.slot + end.first + end.count)};
  }

  // Row `at` of W against every place in whole blocks (the responses of the
  // places not added are zero), which is its column too: the entries past
  // `at` are written as later rows are added, and until then what apply's
  // whole blocks add with them lands on the J·Δv of places not in use, which
  // add() overwrites.
  btScalar* __restrict column = coupling_.data() + at * stride;
  withBlocks([&](auto blocks) { rowOf<decltype(blocks)::value>(ends, n, column); });
#pragma GCC unroll 4
  for (size_t k = 0; k < at; ++k) coupling_[k * stride + at] = column[k];

  // J·Δv over the delta velocities as they are, plus what the rows before
  // have accumulated and not settled (none at rest).
  assert((deltaVelocities && !settled_) ||
         std::all_of(accumulated_.begin(), accumulated_.begin() + static_cast<std::ptrdiff_t>(at),
                     [](btScalar a) { return a == 0; }));
  btScalar jv = 0;
  if (deltaVelocities) {
    for (int e = 0; e < n; ++e) {
      const End& end = ends[e];
      const btScalar* v = deltaVelocities + end.slot;
      for (int j = 0; j < end.entries; ++j) jv += end.jacobian[j] * v[end.index[j]];
    }
    // Nothing accumulated (most rows are added before any sweep): the
    // pass would add ±0 a place, which leaves the sum as it is (a sum from
    // +0 is never -0; the couplings are finite).
    if (!settled_)
      for (size_t k = 0; k < at; ++k) jv += column[k] * accumulated_[k];
  }
  jv_[at] = jv;
  accumulated_[at] = 0;
}

HX_TARGET_CLONES("avx2", "default")
void RowCoupling::settle(btScalar* deltaVelocities) {
  const int width = blocks_ * kBlock;
  btScalar* __restrict accumulated = accumulated_.data();
  settled_ = true;  // as of the return
  if (!changed(blocks_)) return;
  // Per velocity, Σ response_k · accumulated_k over the places in whole
  // blocks, in four partial sums added at the end (the same arithmetic
  // whatever vector width the build runs the lanes in; the places not added
  // hold zeros).
  for (int v = touched_.begin; v < touched_.end; ++v) {
    const btScalar* __restrict response = responses_.data() + static_cast<size_t>(v) * stride_;
    btScalar sum[kBlock] = {};
    for (int i = 0; i < width; i += kBlock)
#pragma GCC unroll 4
      for (int q = 0; q < kBlock; ++q) sum[q] += response[i + q] * accumulated[i + q];
    deltaVelocities[v] += (sum[0] + sum[1]) + (sum[2] + sum[3]);
  }
  std::fill_n(accumulated, width, btScalar(0));
}

}  // namespace HX::Detail
