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
  added_ = 0;
  paddedAdded_ = 0;
  responseSize_ = 0;
  stride_ = static_cast<size_t>(padded(capacity));
  if (slotOf_.size() < static_cast<size_t>(capacity)) slotOf_.resize(static_cast<size_t>(capacity));
  std::fill_n(slotOf_.begin(), capacity, -1);
  room(kept_, static_cast<size_t>(capacity));
  room(coupling_, stride_ * stride_);
  room(jv_, stride_);
  room(accumulated_, stride_);
  ends_.clear();
}

[[gnu::always_inline]] inline btScalar RowCoupling::couplingOf(const End& end, const KeptEnd& kept) const {
  if (end.slot != kept.slot) return 0;
  const btScalar* response = responses_.data() + kept.response;
  btScalar sum = 0;
  // Most often every entry lies within the span (a free base's response
  // moves all of its velocities): the same sum without a test an entry.
  if (end.entries > 0 && end.index[0] >= kept.first && end.index[end.entries - 1] < kept.first + kept.count) {
    for (int j = 0; j < end.entries; ++j) sum += end.jacobian[j] * response[end.index[j] - kept.first];
    return sum;
  }
  // The entries' indices ascend: those before the span add nothing, and
  // the first past it ends the sum.
  for (int j = 0; j < end.entries; ++j) {
    const int at = end.index[j] - kept.first;
    if (at < 0) continue;
    if (at >= kept.count) break;
    sum += end.jacobian[j] * response[at];
  }
  return sum;
}

HX_TARGET_CLONES("avx2", "default")
void RowCoupling::add(int row, const End* ends, int n, const btScalar* deltaVelocities) {
  assert(row >= 0 && row < capacity_ && !added(row));
  const int at = added_++;
  paddedAdded_ = padded(added_);
  slotOf_[static_cast<size_t>(row)] = at;
  Kept& kept = kept_[static_cast<size_t>(at)];
  kept.row = row;
  kept.ends = n;
  kept.end = static_cast<int>(ends_.size());
  for (int e = 0; e < n; ++e) {
    const End& end = ends[e];
    assert(end.slot >= 0 && end.first >= 0 && end.slot + end.first + end.count <= velocities_);
    ends_.push_back({end.slot, end.first, end.count, responseSize_});
    room(responses_, static_cast<size_t>(responseSize_ + end.count));
    std::copy_n(end.response, end.count, responses_.data() + responseSize_);
    responseSize_ += end.count;
  }

  // Column `at` (W[·][at]) and row `at` (W[at][·]) against every row added
  // before and itself, from this row's Jacobian and their responses; the
  // rest of the column is zero, so that apply's whole blocks add nothing
  // to the rows not added yet.
  btScalar* column = coupling_.data() + static_cast<size_t>(at) * stride_;
  for (int k = 0; k <= at; ++k) {
    const Kept& other = kept_[static_cast<size_t>(k)];
    btScalar w = 0;
    for (int e = 0; e < n; ++e)
      for (int o = 0; o < other.ends; ++o) w += couplingOf(ends[e], ends_[static_cast<size_t>(other.end + o)]);
    column[k] = w;
    coupling_[static_cast<size_t>(k) * stride_ + static_cast<size_t>(at)] = w;
  }
  std::fill(column + at + 1, column + stride_, btScalar(0));

  // J·Δv over the delta velocities as they are, plus what the rows before
  // have accumulated and not settled.
  btScalar jv = 0;
  for (int e = 0; e < n; ++e) {
    const End& end = ends[e];
    const btScalar* v = deltaVelocities + end.slot;
    for (int j = 0; j < end.entries; ++j) jv += end.jacobian[j] * v[end.index[j]];
  }
  for (int k = 0; k < at; ++k) jv += column[k] * accumulated_[static_cast<size_t>(k)];
  jv_[static_cast<size_t>(at)] = jv;
  accumulated_[static_cast<size_t>(at)] = 0;
}

HX_TARGET_CLONES("avx2", "default")
void RowCoupling::settle(btScalar* deltaVelocities) {
  for (int k = 0; k < added_; ++k) {
    btScalar& change = accumulated_[static_cast<size_t>(k)];
    if (change == 0) continue;
    const Kept& kept = kept_[static_cast<size_t>(k)];
    for (int e = 0; e < kept.ends; ++e) {
      const KeptEnd& end = ends_[static_cast<size_t>(kept.end + e)];
      btScalar* __restrict v = deltaVelocities + end.slot + end.first;
      const btScalar* __restrict response = responses_.data() + end.response;
      for (int i = 0; i < end.count; ++i) v[i] += response[i] * change;
    }
    change = 0;
  }
}

}  // namespace HX::Detail
