#pragma once
// Internal: the velocity iterations of one island's multibody rows, a
// projected Gauss-Seidel over a compact copy of the rows. Include only from
// .cpp files.
//
// A row's end on a multibody keeps its Jacobian only over the velocities it
// touches (the base's six, unless the base never moves, and the DOFs on the
// path from the end's link to the root: a foot of a quadruped touches 9 of
// its 18 velocities) and its response (velocity change per unit impulse)
// over the span of velocities it moves (in a fixed-base tree, those of the
// subtree under the base's child that holds the link). The delta velocities of each multibody are
// one contiguous slot of a shared array (Bullet's m_deltaVelocities layout).
//
// The arithmetic and order are those of Bullet's multibody iteration, so the
// results agree with it bit for bit: per iteration the joint rows (in
// creation order on odd iterations, reversed on even ones), then every
// normal contact row in order, then every friction row in order, each
// friction row bounded by its coefficient times its normal row's impulse
// and skipped while that impulse is not positive. The order depends only on
// the rows, never on the thread that solves the island. A row whose impulse
// stays at its bound leaves the velocities alone (Bullet adds its response
// times zero).
//
// Rows are compact records (their scalars, then their ends) in that order,
// so that a sweep walks them front to back; their ends' Jacobian entries and
// responses are kept in the order the ends were set up.
//
// Coupled (couple()), the sweeps run the same rows in the same order with
// the same arithmetic per row, in constraint space (RowCoupling): a row
// reads its J·Δv from the kept coupling instead of its dot over the
// velocities, and its impulse change moves every row's J·Δv instead of the
// velocities, which take the rows' accumulated changes when they are next
// read (settle). The same mathematics with other round-off: cheaper for an
// island of few rows, a step of which adds one number a row, than for one
// whose rows' Jacobians and responses are short (couplingPays).

#include <cstddef>
#include <cstdint>
#include <vector>

#include <LinearMath/btScalar.h>

#include "physics/detail/prefetch.h"
#include "physics/detail/row_coupling.h"

namespace HX::Detail {

class RowSolver {
 public:
  enum class Kind { kJoint, kNormal, kFriction };

  // Sets up a friction row added pending (setRow, addEnd) when its normal
  // row first holds an impulse: most friction rows of a step belong to
  // points that never press, and a friction row starts from no impulse.
  class PendingRows {
   public:
    virtual void setUp(int row) = 0;

   protected:
    ~PendingRows() = default;
  };

  // Forgets the rows and patterns of the last solve (storage is kept).
  void clear();

  // Appends a row. Rows must come grouped: every joint row, then every
  // normal row, then every friction row. `normal` (friction rows only) is the
  // index returned for the row whose impulse bounds this one; `inverse` is
  // the row's relaxation over its effective mass plus mixing (0: the row does
  // nothing), `cfm` the mixing times that.
  int addRow(Kind kind, btScalar rhs, btScalar cfm, btScalar inverse, btScalar lower, btScalar upper,
             btScalar impulse, btScalar friction, int normal);
  // A friction row without impulse whose set-up waits for PendingRows.
  int addPendingRow(btScalar friction, int normal);
  // The set-up of a pending row (its ends follow with addEnd).
  void setRow(int row, btScalar rhs, btScalar cfm, btScalar inverse);
  // A row end's data, kept from its set-up: its Jacobian's entries that
  // are not zero (`pattern`) and its response (velocity change per unit
  // impulse) over the span [first, end) of velocities it moves (from
  // `response` of responseAt on).
  struct EndData {
    int pattern;
    int response;
    int first, end;
  };
  // Keeps the data of a row end whose Jacobian and response have `size`
  // (6 + DOFs) entries each in Bullet's velocity layout, from entry `first`
  // on (6 where the base does not move: its velocities stay zero); returns
  // its index. Jacobian entries that are zero add nothing to J·v (Bullet
  // sums them too, adding exact zeros); the response's span runs from its
  // first to its last entry that is not zero (in a fixed-base tree, the
  // DOFs of the subtree under the base's child that holds the end's link),
  // the entries outside it adding zero times the impulse.
  // `nonzero[0, count)` lists the Jacobian's entries from `first` on that
  // are not zero, ascending.
  int addEndData(const btScalar* jacobian, const int* nonzero, int count, const btScalar* response, int first,
                 int size);
  const EndData& endData(int end) const { return ends_[static_cast<size_t>(end)]; }
  const btScalar* responseAt(int response) const { return response_.data() + response; }
  // sum + J·v over a pattern, added to `sum` in the order of the velocities.
  btScalar dot(int pattern, const btScalar* v, btScalar sum = 0) const;
  // A pattern's kept entries: `count` values and their velocity indices (in
  // the slot), for sweeps of their own (RowKernels). Valid until the next
  // row end is kept or the solver is cleared.
  struct Entries {
    const btScalar* value;
    const int* index;
    int count;
  };
  Entries entries(int pattern) const {
    const Pattern& p = patterns_[static_cast<size_t>(pattern)];
    return {jacobian_.data() + p.begin, index_.data() + p.begin, p.end - p.begin};
  }

  // Adds the end `end` (addEndData) on the multibody whose delta velocities
  // start at `slot`. At most two ends a row, in Bullet's order (A, then B).
  void addEnd(int row, int slot, int end) {
    Row& r = rows_[row];
    End& e = r.end[r.ends++];
    const EndData& data = ends_[static_cast<size_t>(end)];
    const Pattern& p = patterns_[data.pattern];
    e.slot = slot;
    e.first = data.first;
    e.size = data.end;
    e.jacobianBegin = p.begin;
    e.jacobianEnd = p.end;
    e.responseBegin = data.response;
  }

  // One Gauss-Seidel sweep over `deltaVelocities`: the joint rows
  // `innerIterations` times, then, when `contacts`, the contact rows.
  // Returns the largest squared velocity change of a row, as Bullet reports
  // its residual (a row that does nothing reports NaN, as Bullet's does).
  btScalar iterate(int iteration, int innerIterations, bool contacts, btScalar* deltaVelocities,
                   PendingRows* pending = nullptr) {
    int swept;
    return sweep({iteration, iteration + 1, contacts ? iteration + 1 : iteration, innerIterations,
                  btScalar(SIMD_INFINITY), nullptr, 0},
                 deltaVelocities, pending, swept);
  }

  // A run of iterate's sweeps, numbered [first, end): a solve's, in one call
  // rather than one a sweep. Sweeps before `contactsEnd` take the contact
  // rows too. The run stops after the first sweep whose residual is at most
  // `threshold` (never after one that reports NaN), as Bullet's iteration
  // loop stops. Before each sweep `ahead` (null: none) fetches its share of
  // its pending lines spread over the sweeps left to `end`, at least
  // `aheadLines`, so that the sweeps work on what is in cache while they
  // arrive.
  struct Sweeps {
    int first, end;
    int contactsEnd;
    int innerIterations;
    btScalar threshold;
    PrefetchQueue* ahead;
    size_t aheadLines;
  };
  // Returns the last sweep's residual; `swept`: the sweeps run.
  btScalar sweep(const Sweeps& sweeps, btScalar* deltaVelocities, PendingRows* pending, int& swept) {
    // Each path a function of its own (a tail call from the caller), so
    // that neither pays the other's registers and stack frame.
    if (!coupled_) return iterateVelocities(sweeps, deltaVelocities, pending, swept);
    return iterateCoupled(sweeps, deltaVelocities, pending, swept);
  }

  // Whether a friction row that holds an impulse while its normal row holds
  // none gives it back at the end of each sweep (its rows started from last
  // step's impulses); cleared by clear().
  void releaseUnpressedFriction() { releaseFriction_ = true; }

  // Whether coupled sweeps cost less than sweeps over the velocities, for
  // `sweeps` sweeps of the rows added so far (a pending row counted as the
  // rows set up are on average): a deterministic rule on the rows alone.
  // Asked before the first sweep.
  bool couplingPays(int sweeps) const;
  // The sweeps from the next on run in constraint space (see above), over
  // delta velocities of `velocities` entries: the coupling of the rows set
  // up so far is built at the first, each pending row's as it is set up.
  // Cleared by clear().
  void couple(int velocities) {
    coupled_ = true;
    velocities_ = velocities;
  }
  // Hands the rows' impulse changes since the last settle to
  // `deltaVelocities` (coupled sweeps leave them there); call before the
  // delta velocities are read. Nothing to do for sweeps that are not
  // coupled.
  void settle(btScalar* deltaVelocities) {
    if (couplingBuilt_) coupling_.settle(deltaVelocities);
  }

  int size() const { return static_cast<int>(rows_.size()); }
  btScalar impulse(int row) const { return rows_[row].impulse; }

 private:
  // The friction rows' part of releaseUnpressedFriction; out of iterate's
  // sweep, which most solves run without it. Returns `residual` with its
  // rows' changes.
  template <bool Coupled>
  [[gnu::noinline]] btScalar releaseUnpressed(int frictionBegin, btScalar* deltaVelocities, btScalar residual);
  // iterate's sweeps over the velocities, and its coupled ones (couple()).
  btScalar iterateVelocities(const Sweeps& sweeps, btScalar* deltaVelocities, PendingRows* pending, int& swept);
  btScalar iterateCoupled(const Sweeps& sweeps, btScalar* deltaVelocities, PendingRows* pending, int& swept);
  // Runs `sweep(iteration, contacts)` for each of `sweeps` (see Sweeps);
  // iterateCoupled runs its sweeps as it does, in its own loop.
  template <typename Sweep>
  [[gnu::always_inline]] static btScalar runSweeps(const Sweeps& sweeps, int& swept, Sweep&& sweep);
  // One sweep over the velocities.
  [[gnu::always_inline]] btScalar sweepVelocities(int iteration, int innerIterations, bool contacts,
                                                  btScalar* deltaVelocities, PendingRows* pending);
  // iterate's sweeps' parts, shared by its two paths: `resolve(row, r,
  // lower, upper)` steps a row within those bounds and returns its change.
  template <typename Resolve>
  [[gnu::always_inline]] btScalar sweepJoints(int iteration, int innerIterations, Resolve&& resolve);
  template <typename Resolve>
  [[gnu::always_inline]] btScalar sweepNormals(btScalar residual, Resolve&& resolve);
  template <bool StopAtSetUp, typename Resolve>
  [[gnu::always_inline]] int sweepFriction(int from, btScalar& residual, PendingRows* pending, Resolve&& resolve);
  btScalar withoutContacts(btScalar residual) const;
  struct Pattern {
    int begin, end;  // into index_ and jacobian_
    int first;       // the first velocity it may touch
  };
  struct End {
    int slot;                        // first delta velocity of the multibody
    int jacobianBegin, jacobianEnd;  // into index_ and jacobian_
    int responseBegin;               // into response_: entries first..size of the velocity vector
    int first, size;                 // the span [first, size) of the velocities the end moves
  };
  // Two cache lines, the first holding all a coupled sweep reads of a row,
  // and a power of two apart: a friction row finds its normal row's impulse
  // by a shift of its index.
  struct alignas(64) Row {
    // lower and upper bound a joint or normal row's impulse; a friction
    // row's bounds come from its normal row's impulse at each step.
    btScalar rhs, cfm, inverse, lower, upper, impulse, friction;
    int normal;
    std::int8_t ends;
    bool pending;
    End end[2];
  };
  static_assert(sizeof(Row) == 128 && offsetof(Row, end) == 64);
  // Bullet's resolveSingleConstraintRowGeneric on the compact row `r`, its
  // impulse held within [lower, upper]; returns the row's velocity change.
  template <bool Coupled>
  btScalar resolve(Row& row, int r, btScalar lower, btScalar upper, btScalar* deltaVelocities);
  template <int Ends>
  btScalar resolveWith(Row& row, btScalar lower, btScalar upper, btScalar* deltaVelocities) const;
  static btScalar clamp(Row& row, btScalar deltaImpulse, btScalar lower, btScalar upper);
  // The same in constraint space: J·Δv from the coupling, the change into
  // it, in `Blocks` blocks, the row at `place` among the coupled ones.
  template <int Blocks>
  btScalar resolveCoupled(Row& row, size_t place, btScalar lower, btScalar upper, const RowCoupling::View& coupling);
  // Adds row `r` to coupling_, its ends as they are now.
  void coupleRow(int r, const btScalar* deltaVelocities);

  std::vector<Row> rows_;
  int pending_ = 0;  // rows added pending
  int joints_ = 0, normals_ = 0;  // the first normal row is joints_, the first friction row joints_ + normals_
  bool releaseFriction_ = false;
  bool coupled_ = false, couplingBuilt_ = false;
  int velocities_ = 0;  // of the delta velocities the coupled rows move
  RowCoupling coupling_;
  std::vector<Pattern> patterns_;
  std::vector<int> index_;  // velocity index (within the slot) of each Jacobian entry kept
  std::vector<btScalar> jacobian_;
  int entries_ = 0;         // of index_ and jacobian_ in use (their size is room)
  std::vector<btScalar> response_;  // the ends' responses' spans (its size is room)
  int responses_ = 0;               // of response_ in use
  std::vector<EndData> ends_;
  int addPattern(const btScalar* jacobian, const int* nonzero, int count, int first);
};

}  // namespace HX::Detail
