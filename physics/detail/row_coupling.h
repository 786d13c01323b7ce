#pragma once
// Internal: the coupling of a few constraint rows through the multibodies
// they move, for a projected Gauss-Seidel sweep in constraint space. Include
// only from .cpp files.
//
// A row i reads J_i·Δv (its Jacobian over the delta velocities) and, when
// its impulse changes by Δλ_i, moves them by response_i·Δλ_i. Over a few
// rows it is cheaper to keep c_i = J_i·Δv for every row and the coupling
// W[i][k] = J_i·response_k (the Delassus matrix J M⁻¹ Jᵀ): a row's step then
// reads c_i instead of its dot, and adds W[·][i]·Δλ_i to every c (one
// contiguous column) instead of its response to the velocities. The rows'
// impulse changes are accumulated and reach the delta velocities once
// (settle), when they are next read. W is symmetric (a response is M⁻¹ times
// the row's Jacobian, M the multibody's mass matrix): a row added computes
// its row of W against the rows before it and itself, J_i·response_k, which
// serves as its column too.
//
// Units: impulses in N·s (or N·m·s along a joint's axis), velocities in the
// multibodies' delta-velocity layout (Bullet's m_deltaVelocities: each
// multibody one contiguous slot of 6 + DOFs entries, the base's six first),
// J·Δv in the rows' velocity units (m/s, rad/s), W in those per N·s.
//
// A row is added with its ends (at most two, which may be on two
// multibodies or on one; an end on a body that never moves is left out: a
// row of no ends is coupled to nothing). add() reads the ends' Jacobian
// entries and responses only while it runs (it keeps the responses, dense
// over the delta velocities), so nothing here points into the caller's rows
// afterwards. Rows are named by the caller's indices in [0, capacity) and
// may be added in any order and at any time between reset and settle (a row
// whose set-up waits until another row's impulse is known is added then,
// coupled to those before it from their accumulated changes on).
//
// Storage: the responses dense over the delta velocities (velocities ·
// capacity numbers, cleared by reset) and W (capacity²):
// meant for a few rows over a few multibodies. It is kept across resets:
// the object allocates only when a solve is larger than any before it.
//
// The arithmetic of each call is a fixed sequence of adds and multiplies
// (sums in a fixed order, nothing contracts to a fused multiply-add unless
// the build asks for it), so its results are the same in every build for
// the instruction sets the caller is cloned for, and whichever thread runs
// it. Not thread-safe: one object per solver.

#include <type_traits>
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
  // `deltaVelocities` null: they are all zero and no row's impulse has
  // changed since reset, so its J·Δv starts at zero without reading them
  // (what the sums would give for finite Jacobians and couplings).
  void add(int row, const End* ends, int n, const btScalar* deltaVelocities);

  bool added(int row) const { return slotOf_[static_cast<size_t>(row)] >= 0; }
  // The number of rows added since reset.
  int size() const { return added_; }

  // The row's current Σ J·Δv over its ends (the row must be added).
  btScalar jv(int row) const { return jv_[static_cast<size_t>(slotOf_[static_cast<size_t>(row)])]; }

  // jv() and apply() over the storage's addresses held by value: a sweep's
  // loop keeps them in registers, where the object's members would be read
  // again after every store through J·Δv. Valid until the next add, reset
  // or settle.
  struct View {
    const int* slotOf;
    const btScalar* coupling;
    size_t stride;
    btScalar* jv;
    btScalar* accumulated;
    int width;  // places in the blocks of the rows added

    btScalar jvOf(int row) const { return jv[slotOf[row]]; }
    // apply() where the rows added take `Blocks` blocks (withBlocks; 0:
    // any number).
    template <int Blocks>
    [[gnu::always_inline]] void apply(int row, btScalar impulseChange) const {
      applyAt<Blocks>(static_cast<size_t>(slotOf[row]), impulseChange);
    }
    // jvOf() and apply() by the row's place among the rows added: a caller
    // that adds its rows 0, 1, … in that order names each by its place,
    // without the lookup.
    btScalar jvAt(size_t at) const { return jv[at]; }
    template <int Blocks>
    [[gnu::always_inline]] void applyAt(size_t at, btScalar impulseChange) const {
      const btScalar* column = coupling + at * stride;
      // The J·Δv past the rows added is not in use (add() overwrites it),
      // whatever the columns hold there.
      if constexpr (Blocks > 0)
        addColumn<Blocks>(jv, column, impulseChange);
      else
        for (int i = 0; i < width; ++i) jv[i] += column[i] * impulseChange;
      accumulated[at] += impulseChange;
    }
  };
  // A View may apply changes: from its handing out to the next settle, a
  // row added reads the accumulated ones (before, they are all zero).
  View view() {
    settled_ = false;
    return {slotOf_.data(), coupling_.data(), stride_, jv_.data(), accumulated_.data(), blocks_ * kBlock};
  }

  // The row's impulse changed by `impulseChange` (N·s): every added row's
  // J·Δv moves by its coupling to this one, and the change is accumulated
  // until settle. Inlined, so that a caller's cloned sweep vectorises it.
  [[gnu::always_inline]] void apply(int row, btScalar impulseChange) {
    // Whole blocks of kBlock, a case per count (a jump table; the column
    // then runs in whole vector registers without loop control).
    withBlocks([&](auto blocks) { view().apply<decltype(blocks)::value>(row, impulseChange); });
  }

  // Calls `body(std::integral_constant<int, Blocks>)` for the number of
  // blocks the rows added so far take (0 past 8: any number), so
  // that a sweep of rows all added before it dispatches on it once rather
  // than in every apply. Blocks stays valid until the next add or reset.
  template <typename Body>
  [[gnu::always_inline]] void withBlocks(Body&& body) const {
    switch (blocks_) {
#define HX_COUPLING_BLOCKS(N)               \
  case N:                                   \
    body(std::integral_constant<int, N>{}); \
    break;
      HX_COUPLING_BLOCKS(1)
      HX_COUPLING_BLOCKS(2)
      HX_COUPLING_BLOCKS(3)
      HX_COUPLING_BLOCKS(4)
      HX_COUPLING_BLOCKS(5)
      HX_COUPLING_BLOCKS(6)
      HX_COUPLING_BLOCKS(7)
      HX_COUPLING_BLOCKS(8)
#undef HX_COUPLING_BLOCKS
      default:
        body(std::integral_constant<int, 0>{});
    }
  }

  // Moves `deltaVelocities` by every added row's response times its
  // accumulated impulse change since the last settle (each velocity's sum
  // over the rows in a fixed order), and clears those changes. J·Δv stays
  // as it is: it already holds them.
  void settle(btScalar* deltaVelocities);

 private:
  static constexpr int kBlock = 4;
  static int padded(int n) { return (n + kBlock - 1) / kBlock * kBlock; }
  // A block of places as one vector, at a double's alignment.
  using Lanes = btScalar __attribute__((vector_size(kBlock * sizeof(btScalar)), aligned(alignof(btScalar))));
  // jv[i] += column[i] · change over whole blocks, each block one vector
  // of kBlock lanes: the same multiply and add on each number as the plain
  // loop, which the compiler built in some sweeps as a dozen scalar
  // multiplies packed into vectors (two dozen instructions more a step at
  // three blocks). The lanes are read and written as doubles (a vector's
  // accesses alias its element type's, not every type's as memcpy's do:
  // the sweep's other pointers stay in registers).
  template <int Blocks>
  [[gnu::always_inline]] static void addColumn(btScalar* __restrict jv, const btScalar* __restrict column,
                                               btScalar change) {
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b)
      reinterpret_cast<Lanes*>(jv)[b] += reinterpret_cast<const Lanes*>(column)[b] * change;
  }
  // Whether any place in the first `blocks` blocks has an impulse change
  // not settled: a vector compare a block, no branch per place.
  [[gnu::always_inline]] bool changed(int blocks) const {
    using Mask = long long __attribute__((vector_size(kBlock * sizeof(long long))));
    const Lanes* accumulated = reinterpret_cast<const Lanes*>(accumulated_.data());
    Mask moved = {};
    for (int b = 0; b < blocks; ++b) moved |= accumulated[b] != 0;
    return (moved[0] | moved[1] | moved[2] | moved[3]) != 0;
  }
  // The velocities [begin, end) some added row's response moves.
  struct Span {
    int begin, end;
  };
  // The new row of W (add) for `Blocks` blocks of places (0: any number).
  template <int Blocks>
  [[gnu::always_inline]] void rowOf(const End* ends, int n, btScalar* out) const;

  int capacity_ = 0, velocities_ = 0, added_ = 0;
  int blocks_ = 0;                     // of kBlock places, that hold the rows added
  size_t stride_ = 0;                  // places per velocity in responses_, per column of coupling_
  Span touched_ = {0, 0};
  bool settled_ = true;                // no View handed out since reset or settle: no change accumulated
  std::vector<int> slotOf_;            // by caller's row: its place among the added rows, -1: not added
  std::vector<btScalar> responses_;    // by velocity, then place: a row's response (its ends' added)
  std::vector<btScalar> coupling_;     // W by place, column-major: column k holds W[·][k]
  std::vector<btScalar> jv_;           // by place (padded)
  std::vector<btScalar> accumulated_;  // by place (padded with zeros): impulse change since the last settle
};

}  // namespace HX::Detail
