// The velocity iterations of an island's multibody rows. The expressions
// below are written in the order of Bullet's own iteration (see the header):
// reordering them changes round-off, and so trajectories.

#include "physics/detail/row_solver.h"

#include <algorithm>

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

// Bullet's clamp: the row's impulse plus `deltaImpulse` held within its
// bounds; returns the change the row keeps.
[[gnu::always_inline]] inline btScalar RowSolver::clamp(Row& row, btScalar deltaImpulse) {
  const btScalar sum = row.impulse + deltaImpulse;
  if (sum < row.lower) {
    deltaImpulse = row.lower - row.impulse;
    row.impulse = row.lower;
  } else if (sum > row.upper) {
    deltaImpulse = row.upper - row.impulse;
    row.impulse = row.upper;
  } else {
    row.impulse = sum;
  }
  return deltaImpulse;
}

// Written per number of ends, which the compiler then unrolls: most rows
// have one (a joint row, a contact with the ground). Inlined into the
// sweep, so that the kernels are built for its instruction sets.
template <int Ends>
[[gnu::always_inline]] inline btScalar RowSolver::resolveWith(Row& row, btScalar* deltaVelocities) const {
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
  deltaImpulse = clamp(row, deltaImpulse);
  // A row that stays at its bound (a contact coming apart, a limit not
  // reached) changes nothing: Bullet adds its response times zero.
  if (deltaImpulse == 0) return deltaImpulse / row.inverse;
  for (int k = 0; k < Ends; ++k) {
    const End& e = row.end[k];
    addScaled(e.size - e.first, deltaVelocities + e.slot + e.first, response_.data() + e.responseBegin, deltaImpulse);
  }
  return deltaImpulse / row.inverse;
}

[[gnu::always_inline]] inline btScalar RowSolver::resolveCoupled(Row& row, int r) {
  btScalar deltaImpulse = row.rhs - row.impulse * row.cfm;
  deltaImpulse -= coupling_.jv(r) * row.inverse;
  deltaImpulse = clamp(row, deltaImpulse);
  if (deltaImpulse == 0) return deltaImpulse / row.inverse;
  coupling_.apply(r, deltaImpulse);
  return deltaImpulse / row.inverse;
}

template <bool Coupled>
[[gnu::always_inline]] inline btScalar RowSolver::resolve(Row& row, int r, btScalar* deltaVelocities) {
  if constexpr (Coupled) {
    return resolveCoupled(row, r);
  } else {
    switch (row.ends) {
      case 1:
        return resolveWith<1>(row, deltaVelocities);
      case 2:
        return resolveWith<2>(row, deltaVelocities);
      default:
        return resolveWith<0>(row, deltaVelocities);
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

template <bool Coupled>
[[gnu::always_inline]] inline btScalar RowSolver::sweep(int iteration, int innerIterations, bool contacts,
                                                        btScalar* deltaVelocities, PendingRows* pending) {
  btScalar residual = 0;
  btScalar joints = 0;
  if constexpr (Coupled) {
    // The two orders as two loops over the records, not an index chosen per
    // row.
    Row* const first = rows_.data();
    for (int inner = 0; inner < innerIterations; ++inner)
      if (iteration & 1) {
        for (int j = 0; j < joints_; ++j) {
          const btScalar change = resolveCoupled(first[j], j);
          joints = btMax(joints, change * change);
        }
      } else {
        for (int j = joints_ - 1; j >= 0; --j) {
          const btScalar change = resolveCoupled(first[j], j);
          joints = btMax(joints, change * change);
        }
      }
  } else {
    for (int inner = 0; inner < innerIterations; ++inner)
      for (int j = 0; j < joints_; ++j) {
        const int r = iteration & 1 ? j : joints_ - 1 - j;
        const btScalar change = resolve<Coupled>(rows_[r], r, deltaVelocities);
        joints = btMax(joints, change * change);
      }
  }
  residual = btMax(residual, joints);

  const int frictionBegin = joints_ + normals_;
  // Without contacts each normal row reports a change of zero, which the
  // residual takes once as well as once a row.
  if (!contacts) return normals_ > 0 ? btMax(residual, btScalar(0)) : residual;
  for (int n = joints_; n < frictionBegin; ++n) {
    const btScalar change = resolve<Coupled>(rows_[n], n, deltaVelocities);
    residual = btMax(residual, change * change);
  }
  // A pending row's set-up adds its ends, never rows.
  const int rows = size();
  // Not moved by a pending row's set-up (a call the compiler cannot see
  // through), so kept in a register.
  Row* const first = rows_.data();
  for (int f = frictionBegin; f < rows; ++f) {
    Row& row = first[f];
    const btScalar total = first[row.normal].impulse;
    if (!(total > 0)) continue;
    if (row.pending) {
      pending->setUp(f);
      // Coupled from the velocities as they stand and the changes not
      // settled yet.
      if constexpr (Coupled) coupleRow(f, deltaVelocities);
    }
    row.lower = -(row.friction * total);
    row.upper = row.friction * total;
    const btScalar change = resolve<Coupled>(row, f, deltaVelocities);
    residual = btMax(residual, change * change);
  }
  if (releaseFriction_) [[unlikely]]
    residual = releaseUnpressed<Coupled>(frictionBegin, deltaVelocities, residual);
  return residual;
}

// Each path a function of its own (a tail call here), so that neither
// pays the other's registers and stack frame.
btScalar RowSolver::iterate(int iteration, int innerIterations, bool contacts, btScalar* deltaVelocities,
                            PendingRows* pending) {
  if (!coupled_) return iterateVelocities(iteration, innerIterations, contacts, deltaVelocities, pending);
  return iterateCoupled(iteration, innerIterations, contacts, deltaVelocities, pending);
}

// AVX2 has no fused multiply-add: the same round-off as the baseline build.
HX_TARGET_CLONES("avx2", "default")
btScalar RowSolver::iterateVelocities(int iteration, int innerIterations, bool contacts, btScalar* deltaVelocities,
                                      PendingRows* pending) {
  return sweep<false>(iteration, innerIterations, contacts, deltaVelocities, pending);
}

HX_TARGET_CLONES("avx2", "default")
btScalar RowSolver::iterateCoupled(int iteration, int innerIterations, bool contacts, btScalar* deltaVelocities,
                                   PendingRows* pending) {
  if (!couplingBuilt_) {
    // Every row set up so far, in order; the pending ones join as they are
    // set up.
    couplingBuilt_ = true;
    coupling_.reset(size(), velocities_);
    for (int r = 0; r < size(); ++r)
      if (!rows_[r].pending) coupleRow(r, deltaVelocities);
  }
  return sweep<true>(iteration, innerIterations, contacts, deltaVelocities, pending);
}

template <bool Coupled>
btScalar RowSolver::releaseUnpressed(int frictionBegin, btScalar* deltaVelocities, btScalar residual) {
  for (int f = frictionBegin; f < size(); ++f) {
    Row& row = rows_[f];
    if (rows_[row.normal].impulse > 0 || row.impulse == 0) continue;
    row.lower = row.upper = 0;
    const btScalar change = resolve<Coupled>(row, f, deltaVelocities);
    residual = btMax(residual, change * change);
  }
  return residual;
}

}  // namespace HX::Detail
