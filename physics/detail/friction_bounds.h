#pragma once
// Internal: the bounds of a rigid-body contact's friction row in one
// iteration, shared by the small islands' solve (ContactSolver) and the
// large islands' (BatchedIslandSolver). Include only from .cpp files
// (Bullet headers).
//
// A friction row holds at most μ·N, N its point's normal impulse in the
// same iteration. Bullet skips a friction row while N is not positive,
// which leaves it the impulse its warm start gave it (a share of last
// step's): a box pulled over the ground rocks from edge to edge, each point
// pressing in some steps and not in others, and so held 1.04 to 1.09 μ·N
// while sliding (a box pulled by 1.05 μ·m·g for 1 s slid 38 to 84 mm where
// μ·N lets it slide 196 mm). Here such a row gives its impulse back: a point that does not press
// holds no friction. Link contacts' rows do the same (RowSolver's
// releaseUnpressedFriction).

#include <BulletDynamics/ConstraintSolver/btSolverConstraint.h>

namespace HX::Detail {

// Sets the bounds of friction row `row`, whose point's normal row holds
// `normal` (N·s) now: ±μ·normal where the point presses, else zero (the
// row's impulse goes back to zero). Returns whether the row is to be
// stepped: false only for a row of a point that does not press and that
// holds no impulse, which has nothing to do.
inline bool boundFrictionRow(btSolverConstraint& row, btScalar normal) {
  if (normal > btScalar(0)) {
    row.m_lowerLimit = -(row.m_friction * normal);
    row.m_upperLimit = row.m_friction * normal;
    return true;
  }
  if (row.m_appliedImpulse == btScalar(0)) return false;
  row.m_lowerLimit = row.m_upperLimit = 0;
  return true;
}

}  // namespace HX::Detail
