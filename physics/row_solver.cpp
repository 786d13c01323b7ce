// The velocity iterations of an island's multibody rows. The expressions
// below are written in the order of Bullet's own iteration (see the header):
// reordering them changes round-off, and so trajectories.

#include "physics/detail/row_solver.h"

#include <algorithm>
#include <cassert>

#include <LinearMath/btMinMax.h>

#include "foundation/target_clones.h"
#include "physics/detail/row_kernels.h"

namespace HX::Detail {

void RowSolver::clear() {
  rows_.clear();
  joints_ = normals_ = pending_ = 0;
  releaseFriction_ = false;
  coupled_ = couplingBuilt_ = false;
  patterns_.clear();
  entries_ = 0;
  responses_ = 0;
  ends_.clear();
}

int RowSolver::addRow(Kind kind, btScalar rhs, btScalar cfm, btScalar inverse, btScalar lower, btScalar upper,
                      btScalar impulse, btScalar friction, int normal) {
  rows_.push_back(Row{rhs, cfm, inverse, lower, upper, impulse, friction, normal, 0, false, {}});
  if (kind == Kind::kJoint) ++joints_;
  if (kind == Kind::kNormal) ++normals_;
  return static_cast<int>(rows_.size()) - 1;
}

int RowSolver::addPendingRow(btScalar friction, int normal) {
  const int row = addRow(Kind::kFriction, 0, 0, 0, 0, 0, 0, friction, normal);
  rows_[row].pending = true;
  ++pending_;
  return row;
}

void RowSolver::setRow(int row, btScalar rhs, btScalar cfm, btScalar inverse) {
  Row& r = rows_[row];
  r.rhs = rhs;
  r.cfm = cfm;
  r.inverse = inverse;
  r.pending = false;
}

bool RowSolver::couplingPays(int sweeps) const {
  // Instructions a row, measured on the islands of walkers (callgrind): a
  // sweep over the velocities costs about 70 + 3 a Jacobian entry + 2 a
  // velocity of the response, a coupled one 65 + 3 a block of four rows
  // with ends; coupling a row costs about 400 + 8 a velocity of its
  // response + 3 a block per Jacobian entry. (On 64 walkers at 10 ms, 5 to
  // 20 rows an island, coupling every island took 17 M instructions off
  // 442 M; on standing solo12s, 51 to 75 rows, it added 124 M to 897 M.)
  // The rows' entries and spans are those kept so far (every row end set
  // up keeps its own), scaled to the pending rows too.
  const long rows = size(), set = rows - pending_, blocks = (rows + 3) / 4;
  if (set <= 0) return false;
  const long entries = entries_ * rows / set, span = responses_ * rows / set;
  const long saved = sweeps * (5 * rows + 3 * entries + 2 * span - 3 * blocks * rows);
  const long cost = 400 * rows + 8 * span + 3 * blocks * entries;
  return saved > cost;
}

int RowSolver::addPattern(const btScalar* jacobian, const int* nonzero, int count, int first) {
  Pattern& pattern = patterns_.emplace_back();
  pattern.begin = entries_;
  pattern.first = first;
  // Room for every entry, written without checks; kept across solves.
  if (static_cast<size_t>(entries_ + count) > index_.size()) {
    index_.resize(static_cast<size_t>(entries_ + count) * 2);
    jacobian_.resize(index_.size());
  }
  int* index = index_.data() + entries_;
  btScalar* value = jacobian_.data() + entries_;
  for (int k = 0; k < count; ++k) {
    index[k] = nonzero[k];
    value[k] = jacobian[nonzero[k]];
  }
  entries_ = pattern.end = entries_ + count;
  return static_cast<int>(patterns_.size()) - 1;
}

btScalar RowSolver::dot(int pattern, const btScalar* v, btScalar sum) const {
  const Pattern& p = patterns_[pattern];
  for (int j = p.begin; j < p.end; ++j) sum += jacobian_[j] * v[index_[j]];
  return sum;
}

int RowSolver::addEndData(const btScalar* jacobian, const int* nonzero, int count, const btScalar* response,
                          int first, int size) {
  EndData& data = ends_.emplace_back();
  data.pattern = addPattern(jacobian, nonzero, count, first);
  int end = size;
  while (first < end && response[first] == 0) ++first;
  while (end > first && response[end - 1] == 0) --end;
  data.first = first;
  data.end = end;
  data.response = responses_;
  // Room for the span, written without checks; kept across solves.
  if (static_cast<size_t>(responses_ + end - first) > response_.size())
    response_.resize(static_cast<size_t>(responses_ + end - first) * 2);
  std::copy(response + first, response + end, response_.data() + responses_);
  responses_ += end - first;
  return static_cast<int>(ends_.size()) - 1;
}

using RowKernels::addScaled;
using RowKernels::dotEntries;

// Bullet's clamp: the row's impulse plus `deltaImpulse` held within
// [lower, upper]; returns the change the row keeps.
[[gnu::always_inline]] inline btScalar RowSolver::clamp(Row& row, btScalar deltaImpulse, btScalar lower,
                                                        btScalar upper) {
  const btScalar sum = row.impulse + deltaImpulse;
  if (sum < lower) {
    deltaImpulse = lower - row.impulse;
    row.impulse = lower;
  } else if (sum > upper) {
    deltaImpulse = upper - row.impulse;
    row.impulse = upper;
  } else {
    row.impulse = sum;
  }
  return deltaImpulse;
}

// Written per number of ends, which the compiler then unrolls: most rows
// have one (a joint row, a contact with the ground). Inlined into the
// sweep, so that the kernels are built for its instruction sets.
template <int Ends>
[[gnu::always_inline]] inline btScalar RowSolver::resolveWith(Row& row, btScalar lower, btScalar upper,
                                                              btScalar* deltaVelocities) const {
  btScalar deltaImpulse = row.rhs - row.impulse * row.cfm;
  // Both ends' J·Δv before either end moves (the ends may be one multibody),
  // each summed in the order of the velocities, as Bullet sums them.
  btScalar dot[Ends > 0 ? Ends : 1] = {};
  for (int k = 0; k < Ends; ++k) {
    const End& e = row.end[k];
    dot[k] = dotEntries(e.jacobianEnd - e.jacobianBegin, jacobian_.data() + e.jacobianBegin,
                        index_.data() + e.jacobianBegin, deltaVelocities + e.slot);
  }
  for (int k = 0; k < Ends; ++k) deltaImpulse -= dot[k] * row.inverse;
  deltaImpulse = clamp(row, deltaImpulse, lower, upper);
  // A row that stays at its bound (a contact coming apart, a limit not
  // reached) changes nothing: Bullet adds its response times zero.
  if (deltaImpulse == 0) return deltaImpulse / row.inverse;
  for (int k = 0; k < Ends; ++k) {
    const End& e = row.end[k];
    addScaled(e.size - e.first, deltaVelocities + e.slot + e.first, response_.data() + e.responseBegin, deltaImpulse);
  }
  return deltaImpulse / row.inverse;
}

// `coupling` in `Blocks` blocks (RowCoupling::View::applyAt): the sweeps
// dispatch on the count once, not in every row's step. `place` is the
// row's among the coupled ones.
template <int Blocks>
[[gnu::always_inline]] inline btScalar RowSolver::resolveCoupled(Row& row, size_t place, btScalar lower,
                                                                 btScalar upper, const RowCoupling::View& coupling) {
  btScalar deltaImpulse = row.rhs - row.impulse * row.cfm;
  deltaImpulse -= coupling.jvAt(place) * row.inverse;
  deltaImpulse = clamp(row, deltaImpulse, lower, upper);
  if (deltaImpulse == 0) return deltaImpulse / row.inverse;
  coupling.applyAt<Blocks>(place, deltaImpulse);
  return deltaImpulse / row.inverse;
}

template <bool Coupled>
[[gnu::always_inline]] inline btScalar RowSolver::resolve(Row& row, int r, btScalar lower, btScalar upper,
                                                          btScalar* deltaVelocities) {
  if constexpr (Coupled) {
    btScalar change;
    coupling_.withBlocks([&](auto blocks) {
      const RowCoupling::View coupling = coupling_.view();
      change = resolveCoupled<decltype(blocks)::value>(row, static_cast<size_t>(coupling.slotOf[r]), lower, upper,
                                                       coupling);
    });
    return change;
  } else {
    switch (row.ends) {
      case 1:
        return resolveWith<1>(row, lower, upper, deltaVelocities);
      case 2:
        return resolveWith<2>(row, lower, upper, deltaVelocities);
      default:
        return resolveWith<0>(row, lower, upper, deltaVelocities);
    }
  }
}

void RowSolver::coupleRow(int r, const btScalar* deltaVelocities) {
  const Row& row = rows_[r];
  RowCoupling::End ends[2];
  for (int k = 0; k < row.ends; ++k) {
    const End& e = row.end[k];
    ends[k] = {e.slot,    jacobian_.data() + e.jacobianBegin, index_.data() + e.jacobianBegin,
               e.jacobianEnd - e.jacobianBegin, response_.data() + e.responseBegin, e.first, e.size - e.first};
  }
  coupling_.add(r, ends, row.ends, deltaVelocities);
}

// The joint rows' part of a sweep, `innerIterations` times: the two orders
// as two loops over the records, not an index chosen per row. Returns the
// largest squared change of a row.
template <typename Resolve>
[[gnu::always_inline]] inline btScalar RowSolver::sweepJoints(int iteration, int innerIterations, Resolve&& resolve) {
  btScalar joints = 0;
  Row* const first = rows_.data();
  for (int inner = 0; inner < innerIterations; ++inner)
    if (iteration & 1) {
      for (int j = 0; j < joints_; ++j) {
        const btScalar change = resolve(first[j], j, first[j].lower, first[j].upper);
        joints = btMax(joints, change * change);
      }
    } else {
      for (int j = joints_ - 1; j >= 0; --j) {
        const btScalar change = resolve(first[j], j, first[j].lower, first[j].upper);
        joints = btMax(joints, change * change);
      }
    }
  return joints;
}

template <typename Resolve>
[[gnu::always_inline]] inline btScalar RowSolver::sweepNormals(btScalar residual, Resolve&& resolve) {
  Row* const first = rows_.data();
  for (int n = joints_; n < joints_ + normals_; ++n) {
    const btScalar change = resolve(first[n], n, first[n].lower, first[n].upper);
    residual = btMax(residual, change * change);
  }
  return residual;
}

// The friction rows' part of a sweep from row `from` on, each bounded by
// its normal row's impulse; a pending row whose normal row presses is set
// up first. Returns size() once every row is done or, where `StopAtSetUp`,
// the row it has just set up, for the caller to step.
template <bool StopAtSetUp, typename Resolve>
[[gnu::always_inline]] inline int RowSolver::sweepFriction(int from, btScalar& residual, PendingRows* pending,
                                                           Resolve&& resolve) {
  // A pending row's set-up adds its ends, never rows.
  const int rows = size();
  // Not moved by a pending row's set-up (a call the compiler cannot see
  // through), so kept in a register.
  Row* const first = rows_.data();
  btScalar largest = residual;
  int f = from;
  for (; f < rows; ++f) {
    Row& row = first[f];
    const btScalar total = first[row.normal].impulse;
    if (!(total > 0)) continue;
    if (row.pending) {
      pending->setUp(f);
      if constexpr (StopAtSetUp) break;
    }
    const btScalar change = resolve(row, f, -(row.friction * total), row.friction * total);
    largest = btMax(largest, change * change);
  }
  residual = largest;
  return f;
}

// Without contacts each normal row reports a change of zero, which the
// residual takes once as well as once a row.
btScalar RowSolver::withoutContacts(btScalar residual) const {
  return normals_ > 0 ? btMax(residual, btScalar(0)) : residual;
}

inline btScalar RowSolver::sweepVelocities(int iteration, int innerIterations, bool contacts,
                                           btScalar* deltaVelocities, PendingRows* pending) {
  // The lambdas of a cloned function are functions of their own, built for
  // the baseline instruction set unless inlined: they are always inlined.
  const auto step = [&](Row& row, int r, btScalar lower, btScalar upper) __attribute__((always_inline)) {
    return resolve<false>(row, r, lower, upper, deltaVelocities);
  };
  btScalar residual = btMax(btScalar(0), sweepJoints(iteration, innerIterations, step));
  if (!contacts) return withoutContacts(residual);
  residual = sweepNormals(residual, step);
  sweepFriction<false>(joints_ + normals_, residual, pending, step);
  if (releaseFriction_) [[unlikely]]
    residual = releaseUnpressed<false>(joints_ + normals_, deltaVelocities, residual);
  return residual;
}

// Bullet's iteration loop (solveGroupCacheFriendlyIterations), in the
// cloned functions: a sweep's entry, its choice of the coupling's block
// count and its return are paid once a solve, not once a sweep.
template <typename Sweep>
inline btScalar RowSolver::runSweeps(const Sweeps& sweeps, int& swept, Sweep&& sweep) {
  btScalar residual = 0;
  swept = 0;
  for (int iteration = sweeps.first; iteration < sweeps.end; ++iteration) {
    if (sweeps.ahead) sweeps.ahead->issueShare(static_cast<size_t>(sweeps.end - iteration), sweeps.aheadLines);
    residual = sweep(iteration, iteration < sweeps.contactsEnd);
    ++swept;
    if (residual <= sweeps.threshold) break;
  }
  return residual;
}

// AVX2 has no fused multiply-add: the same round-off as the baseline build.
HX_TARGET_CLONES("avx2", "default")
btScalar RowSolver::iterateVelocities(const Sweeps& sweeps, btScalar* deltaVelocities, PendingRows* pending,
                                      int& swept) {
  return runSweeps(sweeps, swept, [&](int iteration, bool contacts) __attribute__((always_inline)) {
    return sweepVelocities(iteration, sweeps.innerIterations, contacts, deltaVelocities, pending);
  });
}

// The coupling's block count is a template argument of the row steps
// (RowCoupling::withBlocks), chosen as the sweeps start and again after
// each pending row joins, not in every row step's change nor in every
// sweep: a solve's sweeps run on in one choice until a row joins.
HX_TARGET_CLONES("avx2", "default")
btScalar RowSolver::iterateCoupled(const Sweeps& sweeps, btScalar* deltaVelocities, PendingRows* pending,
                                   int& swept) {
  swept = 0;
  btScalar residual = 0;
  if (sweeps.first >= sweeps.end) return residual;
  int iteration = sweeps.first;
  const auto issueAhead = [&]() __attribute__((always_inline)) {
    if (sweeps.ahead) sweeps.ahead->issueShare(static_cast<size_t>(sweeps.end - iteration), sweeps.aheadLines);
  };
  // The first sweep's lines arrive while the coupling is built.
  issueAhead();
  if (!couplingBuilt_) {
    // Every row set up so far, in order; the pending ones join as they are
    // set up.
    couplingBuilt_ = true;
    coupling_.reset(size(), velocities_);
    for (int r = 0; r < size(); ++r)
      if (!rows_[r].pending) coupleRow(r, deltaVelocities);
    // Never pending, the joint and normal rows come first: their places
    // are their indices.
    assert(joints_ + normals_ == 0 || coupling_.view().slotOf[joints_ + normals_ - 1] == joints_ + normals_ - 1);
  }
  // The friction row the sweep goes on from; -1 as it starts.
  int f = -1;
  bool done = false;
  for (;;) {
    coupling_.withBlocks([&](auto blocks) __attribute__((always_inline)) {
      constexpr int kBlocks = decltype(blocks)::value;
      const RowCoupling::View coupling = coupling_.view();
      // The joint and normal rows, coupled first and in order, take the
      // places of their indices; the friction rows join as they are set up.
      const auto inOrder = [&](Row& row, int r, btScalar lower, btScalar upper) __attribute__((always_inline)) {
        return resolveCoupled<kBlocks>(row, static_cast<size_t>(r), lower, upper, coupling);
      };
      const auto joined = [&](Row& row, int r, btScalar lower, btScalar upper) __attribute__((always_inline)) {
        return resolveCoupled<kBlocks>(row, static_cast<size_t>(coupling.slotOf[r]), lower, upper, coupling);
      };
      for (;;) {
        bool contacts = true;
        if (f < 0) {
          residual = btMax(btScalar(0), sweepJoints(iteration, sweeps.innerIterations, inOrder));
          contacts = iteration < sweeps.contactsEnd;
          if (contacts) {
            residual = sweepNormals(residual, inOrder);
            f = joints_ + normals_;
          } else {
            residual = withoutContacts(residual);
          }
        }
        if (contacts) {
          f = sweepFriction<true>(f, residual, pending, joined);
          // Row f, just set up, joins the coupling first.
          if (f != size()) return;
          if (releaseFriction_) [[unlikely]]
            residual = releaseUnpressed<true>(joints_ + normals_, deltaVelocities, residual);
        }
        ++swept;
        if (residual <= sweeps.threshold || ++iteration >= sweeps.end) {
          done = true;
          return;
        }
        f = -1;
        issueAhead();
      }
    });
    if (done) return residual;
    // Row f is coupled from the velocities as they stand and the changes
    // not settled yet, and the sweep goes on from it in the coupling's new
    // block count.
    coupleRow(f, deltaVelocities);
  }
}

template <bool Coupled>
btScalar RowSolver::releaseUnpressed(int frictionBegin, btScalar* deltaVelocities, btScalar residual) {
  for (int f = frictionBegin; f < size(); ++f) {
    Row& row = rows_[f];
    if (rows_[row.normal].impulse > 0 || row.impulse == 0) continue;
    const btScalar change = resolve<Coupled>(row, f, 0, 0, deltaVelocities);
    residual = btMax(residual, change * change);
  }
  return residual;
}

}  // namespace HX::Detail
