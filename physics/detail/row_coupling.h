#pragma once
// Internal: the coupling of a few constraint rows through the multibodies
// they move, for a projected Gauss-Seidel sweep in constraint space. Include
// only from .cpp files.
//
// A row i reads J_i·Δv (its Jacobian over the delta velocities) and, when
// its impulse changes by Δλ_i, moves them by response_i·Δλ_i. Over a few
// rows it is cheaper to keep c_i = J_i·Δv for every row and the coupling
// W[i][k] = J_i·response_k (the Delassus matrix J M⁻¹ Jᵀ, symmetric in exact
// arithmetic; it is built as J_i·response_k for k added before i and used
// for both halves): a row's step then reads c_i instead of its dot, and adds
// W[·][i]·Δλ_i to every c (one contiguous column) instead of its response
// to the velocities. The rows' impulse changes are accumulated and reach
// the delta velocities once (settle), when they are next read.
//
// Units: impulses in N·s (or N·m·s along a joint's axis), velocities in the
// multibodies' delta-velocity layout (Bullet's m_deltaVelocities: each
// multibody one contiguous slot of 6 + DOFs entries, the base's six first),
// J·Δv in the rows' velocity units (m/s, rad/s), W in those per N·s.
//
// A row is added with its ends (at most a few; two ends may be on two
// multibodies or on one, and an end on a body that never moves is left out:
// a row of no ends is coupled to nothing). add() reads the ends' Jacobian
// entries and responses only while it runs: it copies the responses it needs
// for settle(), so nothing here points into the caller's rows afterwards.
// Rows are named by the caller's indices in [0, capacity) and may be added
// in any order and at any time between reset and settle (a row whose set-up
// waits until another row's impulse is known is added then, coupled to
// those before it from their accumulated changes on).
//
// The arithmetic of each call is a fixed sequence of adds and multiplies
// (no reduction is reordered, nothing contracts to a fused multiply-add
// unless the build asks for it), so its results are the same in every build
// for the instruction sets the caller is cloned for, and whichever thread
// runs it. Storage is kept across resets: the object allocates only when a
// solve has more rows or longer responses than any before it. Not
// thread-safe: one object per solver.

#include <vector>

#include <LinearMath/btScalar.h>

namespace HX::Detail {

class RowCoupling {
 public:
  // One end of a row on one multibody: its Jacobian's kept entries
  // (`entries` values and their velocity indices within the slot, in
  // ascending order) and its response (velocity change per unit impulse)
  // over the velocities [first, first + count) of the slot that starts at
  // `slot` in the delta-velocity array.
  struct End {
    int slot;
    const btScalar* jacobian;
    const int* index;
    int entries;
    const btScalar* response;
    int first, count;
  };

  // Starts a solve of rows [0, capacity) over a delta-velocity array of
  // `velocities` entries: forgets every row (storage is kept).
  void reset(int capacity, int velocities);

  // Couples `row` (not added since reset) with the rows added before it,
  // its ends `ends[0, n)`. Its J·Δv starts as its ends' Jacobians over
  // `deltaVelocities` (as they are, before settle) plus its coupling to the
  // changes the rows before it have accumulated since the last settle.
  void add(int row, const End* ends, int n, const btScalar* deltaVelocities);

  bool added(int row) const { return slotOf_[static_cast<size_t>(row)] >= 0; }
  // The number of rows added since reset.
  int size() const { return added_; }

  // The row's current Σ J·Δv over its ends (the row must be added).
  btScalar jv(int row) const { return jv_[static_cast<size_t>(slotOf_[static_cast<size_t>(row)])]; }

  // The row's impulse changed by `impulseChange` (N·s): every added row's
  // J·Δv moves by its coupling to this one, and the change is accumulated
  // until settle. Inlined, so that a caller's cloned sweep vectorises it.
  [[gnu::always_inline]] void apply(int row, btScalar impulseChange) {
    const int at = slotOf_[static_cast<size_t>(row)];
    const btScalar* __restrict column = coupling_.data() + static_cast<size_t>(at) * stride_;
    btScalar* __restrict jv = jv_.data();
    // Whole blocks of kBlock: the entries past the rows added are zero in
    // every column (and the J·Δv there is overwritten as a row is added).
    // (No run-time overlap test: a column and the J·Δv never share storage.)
    const int n = paddedAdded_;
#pragma GCC ivdep
    for (int i = 0; i < n; i += kBlock)
#pragma GCC unroll 4
      for (int q = 0; q < kBlock; ++q) jv[i + q] += column[i + q] * impulseChange;
    accumulated_[static_cast<size_t>(at)] += impulseChange;
  }

  // Moves `deltaVelocities` by every added row's response times its
  // accumulated impulse change since the last settle (rows in the order
  // they were added), and clears those changes. J·Δv stays as it is: it
  // already holds them.
  void settle(btScalar* deltaVelocities);

 private:
  static constexpr int kBlock = 4;
  static int padded(int n) { return (n + kBlock - 1) / kBlock * kBlock; }
  // An added row's end: where its response is kept in responses_.
  struct KeptEnd {
    int slot, first, count, response;
  };
  struct Kept {
    int row;
    int ends, end;  // ends_[end, end + ends)
  };
  // J·response of one end on a kept end (zero on other slots).
  btScalar couplingOf(const End& end, const KeptEnd& kept) const;

  int capacity_ = 0, velocities_ = 0, added_ = 0;
  int paddedAdded_ = 0;                // padded(added_), which apply reads every row step
  size_t stride_ = 0;                  // entries per column of coupling_ (capacity, padded)
  std::vector<int> slotOf_;            // by caller's row: its place among the added rows, -1: not added
  std::vector<Kept> kept_;             // by place
  std::vector<KeptEnd> ends_;          // the added rows' ends, by Kept::end
  std::vector<btScalar> responses_;    // their responses' spans (its size is room)
  int responseSize_ = 0;               // of responses_ in use
  std::vector<btScalar> coupling_;     // W by place, column-major: column k holds W[·][k]
  std::vector<btScalar> jv_;           // by place (padded)
  std::vector<btScalar> accumulated_;  // by place: impulse change since the last settle
};

}  // namespace HX::Detail
