// convertContacts, convertLinkContact and setupLinkContactRow are altered
// versions of functions of Bullet 3.24's btMultiBodyConstraintSolver: the
// response source and the rows left to Bullet's own setup are changed, as
// the header says. Bullet's notice for them:
/*
Bullet Continuous Collision Detection and Physics Library
Copyright (c) 2013 Erwin Coumans  http://bulletphysics.org

This software is provided 'as-is', without any express or implied warranty.
In no event will the authors be held liable for any damages arising from the use of this software.
Permission is granted to anyone to use this software for any purpose,
including commercial applications, and to alter it and redistribute it freely,
subject to the following restrictions:

1. The origin of this software must not be misrepresented; you must not claim that you wrote the original software. If you use this software in a product, an acknowledgment in the product documentation would be appreciated but is not required.
2. Altered source versions must be plainly marked as such, and must not be misrepresented as being the original software.
3. This notice may not be removed or altered from any source distribution.
*/

#include "physics/detail/contact_solver.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "foundation/target_clones.h"
#include "physics/articulation_joint_rows.h"
#include "physics/detail/bullet_arrays.h"
#include "physics/detail/bullet_world.h"
#include "physics/detail/friction_bounds.h"
#include "physics/detail/row_kernels.h"

namespace HX::Detail {

namespace {

// Jacobian entries of one constraint row on an object: the multibody's
// velocity vector for a link, none for a rigid body.
int jacobianSize(const btCollisionObject* object) {
  const btMultiBodyLinkCollider* link = btMultiBodyLinkCollider::upcast(object);
  return link ? link->m_multiBody->getNumDofs() + 6 : 0;
}

int jacobianSize(const btMultiBody* body) { return body ? body->getNumDofs() + 6 : 0; }

// Speed of the bodies' fastest point per unit speed of a contact point along
// its normal beyond which the point's row is singular (see
// setupLinkContactRow): the point is closer to the axes that could move it
// than 1e-5 of the bodies' size. Round-off of a point on an axis gives 1e7.
constexpr btScalar kSingularAmplification = 1e5;

// Push-out iterations stop once none changes a row's velocity by more than
// this (m/s, or rad/s for a joint): 1/50 000 of the push-out bound.
constexpr btScalar kPushConverged = 1e-5;

// The most push rows swept in constraint space (ContactSolver::PushSweeps):
// the coupling of n rows is n² numbers, set up from n² products of a row's
// Jacobian and another's response. A walker's island has up to a dozen
// (four feet of three rows); past this many islands are of many bodies or
// of long chains, whose rows each move few velocities.
constexpr size_t kCoupledPushRows = 32;

// Lines of the next island fetched per iteration at least: about what the
// core's miss buffers hold, so that they never fill. With few iterations
// the queue is spread over them instead, rather than left to a burst
// after the solve.
constexpr size_t kFetchLinesPerIteration = 24;

// Depth (m) at which link contacts rest with split impulses: a row lets its
// point sink to it, the push-out takes back what lies deeper. A resting body
// sinks in and out of it without a push-out for a fraction of a millimetre,
// and only its deepest points carry it, as where penetration is corrected (a
// point held wherever it had sunk would carry it with every other, and
// Bullet solves the friction rows of each point that carries, every
// iteration).
constexpr btScalar kPushOutSlop = 0.0005;

// How far beneath kPushOutSlop a link contact point must lie to be pushed
// out (m). The step integrates joints, not points, so a resting point ends
// it some microns from where its row took it, and a little deeper over the
// steps; its row holds it there. Past the margin the push-out takes it back
// towards kPushOutSlop.
constexpr btScalar kPushOutMargin = 0.00005;

// The push-out bound of a multibody: the world's, or its links'
// max_depenetration_velocity when lower (every collider of one articulation
// has the same).
btScalar bodyPushOutLimit(const btMultiBody& body) {
  const btCollisionObject* collider = body.getBaseCollider();
  for (int l = 0; !collider && l < body.getNumLinks(); ++l) collider = body.getLink(l).m_collider;
  return collider ? pushOutLimit(*collider, *collider) : kMaxPushOutVelocity;
}

// Rolling and spinning friction rows are left to Bullet's own setup.
bool hasTorsionalFriction(const btPersistentManifold& manifold) {
  for (int j = 0; j < manifold.getNumContacts(); ++j) {
    const btManifoldPoint& cp = manifold.getContactPoint(j);
    if (cp.m_combinedRollingFriction > 0 || cp.m_combinedSpinningFriction > 0) return true;
  }
  return false;
}

}  // namespace

void ContactSolver::solveMultiBodyGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                        int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                        btMultiBodyConstraint** multiBodyConstraints, int numMultiBodyConstraints,
                                        const btContactSolverInfo& info, btIDebugDraw* debugDrawer,
                                        btDispatcher* dispatcher) {
  ownIterations_ = iterations_ != Iterations::kBullet &&
                   multiBodyRowsOnly(manifolds, numManifolds, numConstraints, multiBodyConstraints,
                                     numMultiBodyConstraints);
  // With RowSolver's iterations Bullet's arrays hold one row's ends at a
  // time (RowSolver keeps what is read of them after), else every row's.
  int entries = 0;
  const auto add = [&](int rows, int perRow) {
    entries = ownIterations_ ? std::max(entries, perRow) : entries + rows * perRow;
  };
  for (int m = 0; m < numManifolds; ++m) {
    const btPersistentManifold* manifold = manifolds[m];
    const int rows = 3 * manifold->getNumContacts();  // normal and two friction directions
    add(rows, jacobianSize(manifold->getBody0()) + jacobianSize(manifold->getBody1()));
  }
  for (int c = 0; c < numMultiBodyConstraints; ++c) {
    btMultiBodyConstraint* constraint = multiBodyConstraints[c];
    // The joint rows of a step are few of the rows they could be (a limit
    // row only near its limit): the reserve counts those made.
    const auto* joints = dynamic_cast<const ArticulationJointRows*>(constraint);
    add(joints ? joints->countRows(info) : constraint->getNumRows(),
        jacobianSize(constraint->getMultiBodyA()) + jacobianSize(constraint->getMultiBodyB()));
  }
  reserveGrowing(m_data.m_jacobians, entries);
  reserveGrowing(m_data.m_deltaVelocitiesUnitImpulse, entries);
  responses_.setRecorder(this, ownIterations_);
  rowsLoaded_ = iterated_ = heldFriction_ = false;
  btMultiBodyConstraintSolver::solveMultiBodyGroup(bodies, numBodies, manifolds, numManifolds, constraints,
                                                   numConstraints, multiBodyConstraints, numMultiBodyConstraints, info,
                                                   debugDrawer, dispatcher);
}

// Bullet's convertContacts, which also sets up the multibody constraints'
// rows and warm-starts them.
void ContactSolver::convertContacts(btPersistentManifold** manifolds, int numManifolds,
                                    const btContactSolverInfo& info) {
  responses_.beginSolve();
  rows_.clear();
  deferred_.clear();
  info_ = &info;
  speedPerRootEnergy_.clear();
  pushRows_.clear();
  pushFrictionRows_.clear();
  pushBodies_.clear();
  pushBodyOf_.clear();
  // An island with multibodies solves its rigid bodies' contacts (with the
  // ground, with each other) by the link contacts' rules too, so that one
  // body's contacts do not mix two contact models: Bullet's rigid-body rows
  // (error reduction through velocity, friction along each point's sliding
  // direction) beside the link rows of a gripper swung a cube pushed over
  // the ground by up to 16 deg of yaw and 6 mm sideways, differently at each
  // step and iteration count, where the same cube as a one-link
  // articulation went straight. Islands of rigid bodies alone keep Bullet's
  // rows.
  bool multiBodies = m_tmpNumMultiBodyConstraints > 0;
  for (int i = 0; i < numManifolds && !multiBodies; ++i)
    multiBodies = btMultiBodyLinkCollider::upcast(manifolds[i]->getBody0()) ||
                  btMultiBodyLinkCollider::upcast(manifolds[i]->getBody1());
  for (int i = 0; i < numManifolds; ++i) {
    btPersistentManifold* manifold = manifolds[i];
    const bool links =
        btMultiBodyLinkCollider::upcast(manifold->getBody0()) || btMultiBodyLinkCollider::upcast(manifold->getBody1());
    if (hasTorsionalFriction(*manifold))
      links ? convertMultiBodyContact(manifold, info) : convertContact(manifold, info);
    else if (links || multiBodies)
      convertLinkContact(manifold, info);
    else
      convertContact(manifold, info);
  }

  for (int i = 0; i < m_tmpNumMultiBodyConstraints; ++i) {
    btMultiBodyConstraint* c = m_tmpMultiBodyConstraints[i];
    m_data.m_solverBodyPool = &m_tmpSolverBodyPool;
    m_data.m_fixedBodyId = m_fixedBodyId;
    if (auto* joints = dynamic_cast<ArticulationJointRows*>(c)) {
      joints->createRows(m_multiBodyNonContactConstraints, m_data, info, responses_);
      btMultiBody* body = joints->getMultiBodyA();
      const int slot = body->getCompanionId();
      // A joint beyond its limit is brought back by the push-out, contacts
      // or none.
      if (slot >= 0 && info.m_splitImpulse && joints->beyondLimits()) addPushBody(body, slot, bodyPushOutLimit(*body));
      if (slot >= 0 && slot < static_cast<int>(pushBodyOf_.size()) && pushBodyOf_[slot] >= 0)
        pushBodies_[pushBodyOf_[slot]].joints = joints;
    } else {
      c->createConstraintRows(m_multiBodyNonContactConstraints, m_data, info);
    }
  }

  const bool warmStart = info.m_solverMode & SOLVER_USE_ARTICULATED_WARMSTARTING;
  for (int i = 0; i < m_multiBodyNonContactConstraints.size(); ++i) {
    btMultiBodySolverConstraint& row = m_multiBodyNonContactConstraints[i];
    if (!warmStart) {
      row.m_appliedImpulse = 0;
      continue;
    }
    row.m_appliedImpulse =
        row.m_orgConstraint->getAppliedImpulse(row.m_orgDofIndex) * info.m_articulatedWarmstartingFactor;
    const btScalar impulse = row.m_appliedImpulse;
    if (!impulse) continue;
    if (btMultiBody* a = row.m_multiBodyA) warmStartEnd(*a, row.m_jacAindex, impulse, row.m_deltaVelAindex);
    if (btMultiBody* b = row.m_multiBodyB) warmStartEnd(*b, row.m_jacBindex, impulse, row.m_deltaVelBindex);
  }
}

bool ContactSolver::multiBodyRowsOnly(btPersistentManifold** manifolds, int numManifolds, int numConstraints,
                                      btMultiBodyConstraint** multiBodyConstraints, int numMultiBodyConstraints) {
  if (numConstraints > 0) return false;
  // Bullet's rule for a solver body of its own (getOrInitSolverBody): any
  // other object shares the fixed body, which never moves.
  const auto moves = [](const btCollisionObject* object) {
    const btRigidBody* rigid = btRigidBody::upcast(object);
    return rigid && (rigid->getInvMass() != 0 || rigid->isKinematicObject());
  };
  for (int m = 0; m < numManifolds; ++m) {
    const btPersistentManifold& manifold = *manifolds[m];
    const btCollisionObject* a = manifold.getBody0();
    const btCollisionObject* b = manifold.getBody1();
    const bool linkA = btMultiBodyLinkCollider::upcast(a), linkB = btMultiBodyLinkCollider::upcast(b);
    if (!linkA && !linkB) return false;
    if ((!linkA && moves(a)) || (!linkB && moves(b)) || hasTorsionalFriction(manifold)) return false;
  }
  for (int c = 0; c < numMultiBodyConstraints; ++c)
    if (!dynamic_cast<const ArticulationJointRows*>(multiBodyConstraints[c])) return false;
  return true;
}

void ContactSolver::warmStartEnd(btMultiBody& body, int end, btScalar impulse, int slot) {
  if (!ownIterations_) {
    btScalar* response = &m_data.m_deltaVelocitiesUnitImpulse[end];
    body.applyDeltaVeeMultiDof2(response, impulse);
    applyDeltaVee(response, impulse, slot, body.getNumDofs() + 6);
    return;
  }
  // Bullet's applyDeltaVee over the span the response moves.
  const RowSolver::EndData& r = endOf(end);
  btScalar* velocities = &m_data.m_deltaVelocities[slot] + r.first;
  const btScalar* response = rows_.responseAt(r.response);
  for (int i = 0; i < r.end - r.first; ++i) velocities[i] += response[i] * impulse;
}

int ContactSolver::recordRowEnd(int jacobianIndex, const btScalar* jacobian, const int* nonzero, int count,
                                const btScalar* response, int first, int size) {
  const int end = rows_.addEndData(jacobian, nonzero, count, response, first, size);
  if (ownIterations_) return end;
  if (static_cast<size_t>(jacobianIndex) >= endAt_.size())
    endAt_.resize(std::max(static_cast<size_t>(jacobianIndex) + 1, static_cast<size_t>(m_data.m_jacobians.capacity())));
  endAt_[static_cast<size_t>(jacobianIndex)] = end;
  return jacobianIndex;
}

void ContactSolver::loadRows() {
  if (rowsLoaded_) return;
  rowsLoaded_ = true;
  if (heldFriction_) rows_.releaseUnpressedFriction();
  rowBodies_.clear();
  slotSeen_.assign(static_cast<size_t>(m_data.m_deltaVelocities.size()), 0);
  const btMultiBodyConstraintArray* groups[] = {&m_multiBodyNonContactConstraints, &m_multiBodyNormalContactConstraints,
                                                &m_multiBodyFrictionContactConstraints};
  const int normalBegin = m_multiBodyNonContactConstraints.size();
  for (const btMultiBodyConstraintArray* group : groups) {
    const RowSolver::Kind kind = group == groups[0]   ? RowSolver::Kind::kJoint
                                 : group == groups[1] ? RowSolver::Kind::kNormal
                                                      : RowSolver::Kind::kFriction;
    for (int i = 0; i < group->size(); ++i) {
      const btMultiBodySolverConstraint& row = (*group)[i];
      // Every multibody of the rows, in their order (pending rows have
      // none of their own: their ends are those of their normal rows).
      for (const auto& [body, slot] : {std::pair(row.m_multiBodyA, row.m_deltaVelAindex),
                                       std::pair(row.m_multiBodyB, row.m_deltaVelBindex)})
        if (body && slot >= 0 && !slotSeen_[slot]) {
          slotSeen_[slot] = 1;
          rowBodies_.emplace_back(body, slot);
        }
      const int normal = kind == RowSolver::Kind::kFriction ? normalBegin + row.m_frictionIndex : -1;
      if (kind == RowSolver::Kind::kFriction && i < static_cast<int>(deferred_.size()) && deferred_[i].direction) {
        rows_.addPendingRow(row.m_friction, normal);
        continue;
      }
      const int r = rows_.addRow(kind, row.m_rhs, row.m_cfm, row.m_jacDiagABInv, row.m_lowerLimit, row.m_upperLimit,
                                 row.m_appliedImpulse, row.m_friction, normal);
      addRowEnds(r, row);
    }
  }
  if (iterations_ == Iterations::kCoupledAlways ||
      (iterations_ == Iterations::kCoupled && rows_.couplingPays(std::max(info_->m_numIterations, 1))))
    rows_.couple(m_data.m_deltaVelocities.size());
}

void ContactSolver::addRowEnds(int r, const btMultiBodySolverConstraint& row) {
  for (const auto& [body, slot, end] : {std::tuple(row.m_multiBodyA, row.m_deltaVelAindex, row.m_jacAindex),
                                        std::tuple(row.m_multiBodyB, row.m_deltaVelBindex, row.m_jacBindex)})
    if (body) rows_.addEnd(r, slot, ownIterations_ ? end : endAt_[static_cast<size_t>(end)]);
}

void ContactSolver::deferFrictionRow(btMultiBodySolverConstraint& row, btVector3& direction, btManifoldPoint& cp,
                                     btScalar pushOut, bool held) {
  const size_t index = static_cast<size_t>(m_multiBodyFrictionContactConstraints.size()) - 1;  // `row`
  if (deferred_.size() <= index) deferred_.resize(index + 1, {nullptr, nullptr, 0, false});
  deferred_[index] = {&direction, &cp, pushOut, held};
  // The solve's finish turns its impulse (none) into forces along these.
  row.m_contactNormal1 = direction;
  row.m_contactNormal2 = -direction;
  row.m_relpos1CrossNormal = row.m_relpos2CrossNormal = btVector3(0, 0, 0);
  row.m_angularComponentA = row.m_angularComponentB = btVector3(0, 0, 0);
  row.m_friction = cp.m_combinedFriction;
  row.m_lowerLimit = -row.m_friction;
  row.m_upperLimit = row.m_friction;
  row.m_rhs = row.m_rhsPenetration = row.m_cfm = row.m_jacDiagABInv = 0;
  row.m_appliedImpulse = row.m_appliedPushImpulse = 0;
  row.m_deltaVelAindex = row.m_deltaVelBindex = row.m_jacAindex = row.m_jacBindex = -1;
}

// The friction row is set up as it would have been with the others: from
// the same contact point, directions and bodies' state, which the solve
// does not change.
void ContactSolver::setUp(int r) {
  const int index = r - m_multiBodyNonContactConstraints.size() - m_multiBodyNormalContactConstraints.size();
  btMultiBodySolverConstraint& row = m_multiBodyFrictionContactConstraints[index];
  DeferredFriction& deferred = deferred_[static_cast<size_t>(index)];
  btScalar relaxation;
  setupLinkContactRow(row, *deferred.direction, *deferred.point, row.m_frictionIndex, *info_, relaxation, true,
                      deferred.pushOut, deferred.held);
  deferred.direction = nullptr;
  rows_.setRow(r, row.m_rhs, row.m_cfm, row.m_jacDiagABInv);
  addRowEnds(r, row);
}

btScalar ContactSolver::speedPerRootEnergy(const btMultiBody& body, int slot) {
  if (slot >= static_cast<int>(speedPerRootEnergy_.size())) speedPerRootEnergy_.resize(static_cast<size_t>(slot) + 1, -1);
  btScalar& bound = speedPerRootEnergy_[slot];
  if (bound >= 0) return bound;
  // A body's kinetic energy bounds its centre of mass's speed by √(2T/m) and
  // its turning by √(2T/I_least); a point of its shapes moves at most by
  // the first plus the second times its reach.
  const MultiBodyResponse& response = responses_.at(slot);
  const auto ofBody = [&](btScalar mass, const btVector3& principal, int link) {
    const btScalar least = std::min({principal.x(), principal.y(), principal.z()});
    if (!(mass > 0) || !(least > 0)) return btScalar(SIMD_INFINITY);
    return 1 / std::sqrt(mass) + response.reach(link) / std::sqrt(least);
  };
  bound = body.isBaseStaticOrKinematic() ? 0 : ofBody(body.getBaseMass(), body.getBaseInertia(), -1);
  for (int l = 0; l < body.getNumLinks(); ++l)
    bound = std::max(bound, ofBody(body.getLink(l).m_mass, body.getLink(l).m_inertiaLocal, l));
  return bound;
}

// The next island's lines, a few an iteration: the iterations work on
// what is in cache, while the lines arrive. Most of a solve's iterations
// find them all issued.
[[gnu::always_inline]] inline void ContactSolver::issueAhead(int iteration, const btContactSolverInfo& info) {
  if (ahead_)
    ahead_->issueShare(static_cast<size_t>(
                           std::max(1, std::max(m_maxOverrideNumSolverIterations, info.m_numIterations) - iteration)),
                       kFetchLinesPerIteration);
}

// Bullet's loop: the push-out, then up to the larger of the override and
// the solver info's iteration count of sweeps, the contact rows in the
// first m_numIterations of them, stopping after the first whose residual
// is at most the info's threshold; its residual and analytics as Bullet's
// loop leaves them.
btScalar ContactSolver::solveGroupCacheFriendlyIterations(btCollisionObject** bodies, int numBodies,
                                                          btPersistentManifold** manifolds, int numManifolds,
                                                          btTypedConstraint** constraints, int numConstraints,
                                                          const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
  if (!ownIterations_)
    return btMultiBodyConstraintSolver::solveGroupCacheFriendlyIterations(
        bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
  solveGroupCacheFriendlySplitImpulseIterations(bodies, numBodies, manifolds, numManifolds, constraints,
                                                numConstraints, info, debugDrawer);
  const int sweeps = std::max(m_maxOverrideNumSolverIterations, info.m_numIterations);
  if (sweeps <= 0) return 0;
  loadRows();
  iterated_ = true;
  btScalar* deltaVelocities = m_data.m_deltaVelocities.size() ? &m_data.m_deltaVelocities[0] : nullptr;
  int swept = 0;
  m_leastSquaresResidual = rows_.sweep({0, sweeps, info.m_numIterations, info.m_numNonContactInnerIterations,
                                        info.m_leastSquaresResidualThreshold, ahead_, kFetchLinesPerIteration},
                                       deltaVelocities, this, swept);
  m_analyticsData.m_numSolverCalls++;
  m_analyticsData.m_numIterationsUsed = swept;
  m_analyticsData.m_islandId = numBodies > 0 ? bodies[0]->getCompanionId() : -2;
  m_analyticsData.m_numBodies = numBodies;
  m_analyticsData.m_numContactManifolds = numManifolds;
  m_analyticsData.m_remainingLeastSquaresResidual = m_leastSquaresResidual;
  return 0;
}

// Bullet's iteration loop calls this with Bullet's iterations. With the
// engine's own, the solve's loop is solveGroupCacheFriendlyIterations' and
// never comes here; a caller of the virtual interface still gets one sweep.
btScalar ContactSolver::solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                             btPersistentManifold** manifolds, int numManifolds,
                                             btTypedConstraint** constraints, int numConstraints,
                                             const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
  issueAhead(iteration, info);
  if (ownIterations_) {
    loadRows();
    iterated_ = true;
    btScalar* deltaVelocities = m_data.m_deltaVelocities.size() ? &m_data.m_deltaVelocities[0] : nullptr;
    return rows_.iterate(iteration, info.m_numNonContactInnerIterations, iteration < info.m_numIterations,
                         deltaVelocities, this);
  }
  // Bullet's iteration with its rigid-body friction rows hidden from it:
  // they follow here, in Bullet's order and arithmetic, bounded by
  // boundFrictionRow. (Bullet's sweep solves them right after the rigid
  // normal rows; an island's multibody rows, swept between, never share
  // an island with rigid rows but for contacts with rolling or spinning
  // friction, which the materials never give.)
  const int frictions = m_tmpSolverContactFrictionConstraintPool.size();
  const bool ownFriction = !(info.m_solverMode & SOLVER_INTERLEAVE_CONTACT_AND_FRICTION_CONSTRAINTS);
  if (ownFriction) m_tmpSolverContactFrictionConstraintPool.resizeNoInitialize(0);
  btScalar residual = btMultiBodyConstraintSolver::solveSingleIteration(
      iteration, bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
  if (ownFriction) {
    m_tmpSolverContactFrictionConstraintPool.resizeNoInitialize(frictions);
    if (iteration < info.m_numIterations) residual = btMax(residual, solveRigidFriction());
  }
  // As RowSolver's releaseUnpressedFriction.
  if (heldFriction_ && iteration < info.m_numIterations)
    for (int f = 0; f < m_multiBodyFrictionContactConstraints.size(); ++f) {
      btMultiBodySolverConstraint& row = m_multiBodyFrictionContactConstraints[f];
      if (m_multiBodyNormalContactConstraints[row.m_frictionIndex].m_appliedImpulse > 0 || row.m_appliedImpulse == 0)
        continue;
      row.m_lowerLimit = row.m_upperLimit = 0;
      const btScalar change = resolveSingleConstraintRowGeneric(row);
      residual = btMax(residual, change * change);
    }
  return residual;
}

btScalar ContactSolver::solveRigidFriction() {
  btScalar residual = 0;
  for (int j = 0; j < m_tmpSolverContactFrictionConstraintPool.size(); ++j) {
    btSolverConstraint& row = m_tmpSolverContactFrictionConstraintPool[m_orderFrictionConstraintPool[j]];
    if (!boundFrictionRow(row, m_tmpSolverContactConstraintPool[row.m_frictionIndex].m_appliedImpulse)) continue;
    const btScalar change = btSequentialImpulseConstraintSolver::resolveSingleConstraintRowGeneric(
        m_tmpSolverBodyPool[row.m_solverBodyIdA], m_tmpSolverBodyPool[row.m_solverBodyIdB], row);
    residual = btMax(residual, change * change);
  }
  return residual;
}

btScalar ContactSolver::solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int numBodies,
                                                      const btContactSolverInfo& info) {
  if (ownIterations_) {
    loadRows();
    int r = 0;
    for (btMultiBodyConstraintArray* group : {&m_multiBodyNonContactConstraints, &m_multiBodyNormalContactConstraints,
                                              &m_multiBodyFrictionContactConstraints})
      for (int i = 0; i < group->size(); ++i) (*group)[i].m_appliedImpulse = rows_.impulse(r++);
    // The whole velocity change of the solve (warm start and iterations),
    // which Bullet's iterations add to the multibodies row by row.
    if (m_data.m_deltaVelocities.size()) rows_.settle(&m_data.m_deltaVelocities[0]);
    for (const auto& [body, slot] : rowBodies_) {
      body->applyDeltaVeeMultiDof2(&m_data.m_deltaVelocities[slot], 1);
      if (iterated_) body->setPosUpdated(false);
    }
  }
  keepPushedMotion(info);
  return btMultiBodyConstraintSolver::solveGroupCacheFriendlyFinish(bodies, numBodies, info);
}

// The push-out moves a multibody by its split velocities for one step
// while its velocities stay. Where that turns a link or moves a joint, the
// same velocities move the bodies otherwise than before it (a slide moved
// under a spinning box swings its body at the box's spin times the move; a
// box turned under its slides turns their motion against the box's), and
// the step's kinetic energy rises or falls with nothing doing work: a 3 kg
// sphere on two slides under a light box, pushed out of the ground for tens
// of steps at 1/60 s, gained up to 1.5 J a step so and ran away to 257 m/s
// (MuJoCo 3.6). Where the move gives the bodies kinetic energy, their
// velocities change back to each body's motion before it, turned with the
// body (MultiBodyResponse::keepMotion), by the response of this solve's
// configuration, once they are final: the push-out creates no energy. What
// it takes (a sagging robot lifted out of the ground against its motion) is
// left taken, as a position correction dissipates.
void ContactSolver::keepPushedMotion(const btContactSolverInfo& info) {
  for (const PushBody& p : pushBodies_) {
    btMultiBody& body = *p.body;
    const size_t n = static_cast<size_t>(body.getNumDofs()) + 6;
    keptScratch_.resize(3 * n);
    btScalar* velocities = keptScratch_.data();
    btScalar* displacement = velocities + n;
    btScalar* change = displacement + n;
    const btScalar* split = body.getSplitVelocityVector();
    const btScalar* own = body.getVelocityVector();
    const btScalar* delta = &m_data.m_deltaVelocities[p.slot];
    for (size_t i = 0; i < n; ++i) {
      velocities[i] = own[i] + delta[i];  // the solve's delta is still to reach them
      displacement[i] = split[i] * info.m_timeStep;
    }
    if (responses_.at(p.slot).keepMotion(body, velocities, displacement, info.m_timeStep, change))
      body.applyDeltaVeeMultiDof2(change, 1);
  }
}

void ContactSolver::addPushRow(int index, btScalar limit) {
  pushRows_.push_back(index);
  const btMultiBodySolverConstraint& row = m_multiBodyNormalContactConstraints[index];
  for (const auto& [body, slot] : {std::pair(row.m_multiBodyA, row.m_deltaVelAindex),
                                   std::pair(row.m_multiBodyB, row.m_deltaVelBindex)})
    if (body) addPushBody(body, slot, limit);
}

void ContactSolver::addPushBody(btMultiBody* body, int slot, btScalar limit) {
  if (slot >= static_cast<int>(pushBodyOf_.size())) pushBodyOf_.resize(static_cast<size_t>(slot) + 1, -1);
  int& at = pushBodyOf_[slot];
  if (at < 0) {
    at = static_cast<int>(pushBodies_.size());
    pushBodies_.push_back({body, slot, limit, nullptr});
  }
  pushBodies_[at].limit = std::min(pushBodies_[at].limit, limit);
}

void ContactSolver::loadPushRows() {
  pushSweep_.clear();
  pushImpulse_.clear();
  // A friction row's normal row by its index among the normal rows (it
  // pushes, or the friction row would not).
  const auto sweepIndexOf = [&](int normal) {
    return static_cast<int>(std::lower_bound(pushRows_.begin(), pushRows_.end(), normal) - pushRows_.begin());
  };
  const auto add = [&](btMultiBodySolverConstraint& row, int normal) {
    PushRow& r = pushSweep_.emplace_back();
    r.rhs = row.m_rhsPenetration;
    r.cfm = row.m_cfm;
    r.unmixed = 1 - row.m_cfm;
    r.inverse = row.m_jacDiagABInv;
    r.lower = row.m_lowerLimit;
    r.upper = row.m_upperLimit;
    r.friction = row.m_friction;
    r.normal = normal;
    r.guarded = false;
    r.rigid = false;
    r.ends = 0;
    r.row = &row;
    const std::tuple<btMultiBody*, int, int, int> ends[2] = {
        {row.m_multiBodyA, row.m_jacAindex, row.m_deltaVelAindex, row.m_solverBodyIdA},
        {row.m_multiBodyB, row.m_jacBindex, row.m_deltaVelBindex, row.m_solverBodyIdB}};
    for (int side = 0; side < 2; ++side) {
      const auto& [body, end, slot, solverBody] = ends[side];
      if (body) {
        const RowSolver::EndData& data = endOf(end);
        r.end[r.ends++] = {slot, side, rows_.entries(data.pattern), rows_.responseAt(data.response), data.first,
                           data.end - data.first, nullptr, 0, 0};
      } else if (solverBody >= 0 && m_tmpSolverBodyPool[solverBody].m_originalBody) {
        // (The ground and other static bodies share Bullet's fixed solver
        // body, which has none: its push velocities stay zero.)
        r.end[r.ends++] = {-1, side, {nullptr, nullptr, 0}, nullptr, 0, 0, nullptr, 0, 0};
        r.rigid = true;
      }
    }
    pushImpulse_.push_back(row.m_appliedPushImpulse);
  };
  for (int index : pushRows_) add(m_multiBodyNormalContactConstraints[index], -1);
  for (int index : pushFrictionRows_) {
    btMultiBodySolverConstraint& row = m_multiBodyFrictionContactConstraints[index];
    add(row, sweepIndexOf(row.m_frictionIndex));
  }
}

// What a row's step row by row (resolvePush) and coupled
// (resolveCoupledPush) share.
[[gnu::always_inline]] inline void ContactSolver::pushBounds(const PushRow& r, const btScalar* impulses,
                                                              btScalar& lower, btScalar& upper) {
  lower = r.lower;
  upper = r.upper;
  if (r.normal >= 0) {
    const btScalar bound = r.friction * impulses[r.normal];
    lower = -bound;
    upper = bound;
  }
}

[[gnu::always_inline]] inline btScalar ContactSolver::stepPush(const PushRow& r, btScalar& applied, btScalar velocity,
                                                               btScalar lower, btScalar upper) {
  btScalar impulse = r.rhs - applied * r.cfm - velocity * r.inverse;
  const btScalar total = std::clamp(applied + impulse, lower, upper);
  impulse = total - applied;
  applied = total;
  return impulse;
}

// The impulses that hold the locked DOFs of a locked row's end (its
// weights on them) take the row's impulse change.
[[gnu::always_inline]] inline void ContactSolver::holdLocks(const PushEnd& e, btScalar impulse) {
  if (e.weights) [[unlikely]]
    for (int l = 0; l < e.lockCount; ++l) lockDofs_[static_cast<size_t>(e.lockFirst + l)].impulse -= e.weights[l] * impulse;
}

// A row's change of velocity, as the convergence test reads it: the
// velocity part of its impulse change, without the mixing (a locked row
// may do nothing).
[[gnu::always_inline]] inline btScalar ContactSolver::pushChange(const PushRow& r, btScalar impulse) {
  return !r.guarded || r.inverse > 0 ? std::abs(impulse) * r.unmixed / r.inverse : btScalar(0);
}

// Whether a row's impulse change keeps its sweep from being the last: it
// moves the row's velocity by kPushConverged or more. A sweep asks it only
// until a row has (what the other rows change then decides nothing).
[[gnu::always_inline]] inline bool ContactSolver::unconverged(const PushRow& r, btScalar impulse) {
  return impulse != 0 && pushChange(r, impulse) >= kPushConverged;
}

// Projected Gauss-Seidel on the push-out velocities of the contact rows, as
// Bullet's split impulse for rigid bodies: a multibody's in pushVelocities_
// (its delta-velocity slot), a rigid body's in its solver body's push and
// turn velocities. A multibody end's J·v runs over the Jacobian entries its
// row's set-up kept (the terms left out are exact zeros), its velocity
// change in whole vector registers over the span of velocities it moves. A
// locked row moves its ends by their locked responses and adds to the
// impulses that hold their locked DOFs.
//
// Written per number of ends, which the compiler then unrolls (most rows
// have one multibody end: a foot on the ground), and for rows with a rigid
// end apart. Inlined into the sweep, so that the kernels are built for its
// instruction sets.
template <int Ends, bool Rigid>
[[gnu::always_inline]] inline btScalar ContactSolver::resolvePush(const PushRow& r, btScalar* impulses, size_t at) {
  const btMultiBodySolverConstraint& row = *r.row;
  btScalar lower, upper;
  pushBounds(r, impulses, lower, upper);
  const int ends = Rigid ? r.ends : Ends;
  btScalar velocity = 0;
  for (int k = 0; k < ends; ++k) {
    const PushEnd& e = r.end[k];
    if (!Rigid || e.slot >= 0) {
      // Without a rigid end, from the first end's J·v rather than zero plus
      // it: one step less of the sweep's chain, which as RowKernels' sums
      // differs at most in the sign of a zero and so changes no impulse.
      const btScalar dot =
          RowKernels::dotEntries(e.jacobian.count, e.jacobian.value, e.jacobian.index, &pushVelocities_[e.slot]);
      velocity = !Rigid && k == 0 ? dot : velocity + dot;
    } else if (e.side == 0) {
      const btSolverBody& a = m_tmpSolverBodyPool[row.m_solverBodyIdA];
      velocity += row.m_contactNormal1.dot(a.m_pushVelocity) + row.m_relpos1CrossNormal.dot(a.m_turnVelocity);
    } else {
      const btSolverBody& b = m_tmpSolverBodyPool[row.m_solverBodyIdB];
      velocity += row.m_contactNormal2.dot(b.m_pushVelocity) + row.m_relpos2CrossNormal.dot(b.m_turnVelocity);
    }
  }
  const btScalar impulse = stepPush(r, impulses[at], velocity, lower, upper);
  if (!impulse) return impulse;
  for (int k = 0; k < ends; ++k) {
    const PushEnd& e = r.end[k];
    if (!Rigid || e.slot >= 0) {
      holdLocks(e, impulse);
      RowKernels::addScaled(e.count, &pushVelocities_[e.slot] + e.first, e.response, impulse);
    } else if (e.side == 0) {
      btSolverBody& a = m_tmpSolverBodyPool[row.m_solverBodyIdA];
      a.internalApplyPushImpulse(row.m_contactNormal1 * a.internalGetInvMass(), row.m_angularComponentA, impulse);
    } else {
      btSolverBody& b = m_tmpSolverBodyPool[row.m_solverBodyIdB];
      b.internalApplyPushImpulse(row.m_contactNormal2 * b.internalGetInvMass(), row.m_angularComponentB, impulse);
    }
  }
  return impulse;
}

// A coupled row reads its J·v from pushCoupling_ and moves every row's
// there by its column; its ends' velocities change as pushCoupling_
// settles, and the lock impulses take its whole change after the sweeps.
template <int Blocks>
[[gnu::always_inline]] inline btScalar ContactSolver::resolveCoupledPush(const PushRow& r, btScalar* impulses,
                                                                         size_t at, const RowCoupling::View& coupling) {
  btScalar lower, upper;
  pushBounds(r, impulses, lower, upper);
  // The sweep's rows are added in its order (couplePush): row `at` is the
  // coupling's place `at`.
  const btScalar impulse = stepPush(r, impulses[at], coupling.jvAt(at), lower, upper);
  if (impulse) coupling.applyAt<Blocks>(at, impulse);
  return impulse;
}

bool ContactSolver::couplePush(const std::vector<PushRow>& sweep, bool atRest) {
  pushCoupling_.reset(static_cast<int>(sweep.size()), static_cast<int>(pushVelocities_.size()));
  bool locks = false;
  for (size_t at = 0; at < sweep.size(); ++at) {
    const PushRow& r = sweep[at];
    RowCoupling::End ends[2];
    for (int k = 0; k < r.ends; ++k) {
      const PushEnd& e = r.end[k];
      ends[k] = {e.slot, e.jacobian.value, e.jacobian.index, e.jacobian.count, e.response, e.first, e.count};
      locks = locks || e.weights;
    }
    pushCoupling_.add(static_cast<int>(at), ends, r.ends, atRest ? nullptr : pushVelocities_.data());
  }
  return locks;
}

HX_TARGET_CLONES("avx2", "default")
void ContactSolver::iterateCoupledPush(const std::vector<PushRow>& sweep, int iterations, bool atRest) {
  btScalar* impulses = pushImpulse_.data();
  const size_t rows = sweep.size();
  const bool locks = couplePush(sweep, atRest);
  if (locks) pushStart_.assign(impulses, impulses + rows);
  // Every row is added: the steps' coupling runs in as many blocks as the
  // sweep's rows take, chosen once.
  const RowCoupling::View coupling = pushCoupling_.view();
  pushCoupling_.withBlocks([&](auto blocks) {
    for (int iteration = 0; iteration < iterations; ++iteration) {
      bool last = true;
      for (size_t at = 0; at < rows; ++at) {
        const btScalar impulse = resolveCoupledPush<decltype(blocks)::value>(sweep[at], impulses, at, coupling);
        if (last) last = !unconverged(sweep[at], impulse);
      }
      if (last) break;
    }
  });
  pushCoupling_.settle(pushVelocities_.data());
  if (locks)
    for (size_t at = 0; at < rows; ++at)
      if (const btScalar change = impulses[at] - pushStart_[at])
        for (int k = 0; k < sweep[at].ends; ++k) holdLocks(sweep[at].end[k], change);
}

// Where a sweep is coupled (PushSweeps::kCoupled): by its rows alone, so
// the same whichever thread solves the island. A row with a rigid end, or
// with none, reads and moves velocities the coupling does not keep. A
// coupled row's step moves the J·v of every row of the sweep, a row's step
// row by row reads its ends' kept Jacobian entries and moves their
// responses' spans: coupled where the rows are fewer than their ends'
// entries and spans on average (a foot's rows on a free-base robot, whose
// responses move the whole robot; not the feet of a fixed base, each row
// moving its leg's two joints). The coupling's set-up, a product of one
// row's entries for each pair of rows, is left to the sweeps (most of the
// walkers' sweeps of two feet run all of their iterations).
bool ContactSolver::couplesSweep(const std::vector<PushRow>& sweep) const {
  if (pushSweeps_ != PushSweeps::kCoupled || sweep.empty() || sweep.size() > kCoupledPushRows) return false;
  size_t own = 0;
  for (const PushRow& r : sweep) {
    if (r.rigid || r.ends == 0) return false;
    for (int k = 0; k < r.ends; ++k) own += static_cast<size_t>(r.end[k].jacobian.count + r.end[k].count);
  }
  return sweep.size() * sweep.size() < own;
}

// The iterations in the cloned function, not a call a sweep: most sweeps
// are of a few rows (a foot's normal and friction rows), whose cost the
// call's entry and exit would match.
HX_TARGET_CLONES("avx2", "default")
void ContactSolver::iteratePush(const std::vector<PushRow>& sweep, int iterations, bool atRest) {
  if (couplesSweep(sweep)) return iterateCoupledPush(sweep, iterations, atRest);
  btScalar* impulses = pushImpulse_.data();
  const size_t rows = sweep.size();
  for (int iteration = 0; iteration < iterations; ++iteration) {
    bool last = true;
    for (size_t at = 0; at < rows; ++at) {
      const PushRow& r = sweep[at];
      btScalar impulse;
      if (r.rigid || r.ends == 0) [[unlikely]]
        impulse = resolvePush<2, true>(r, impulses, at);
      else if (r.ends == 1)
        impulse = resolvePush<1, false>(r, impulses, at);
      else
        impulse = resolvePush<2, false>(r, impulses, at);
      if (last) last = !unconverged(r, impulse);
    }
    if (last) return;
  }
}

// Lists in pushLimits_ every DOF of the multibodies that push out, `index`
// in the body's velocity vector, with the range its push velocity must keep
// to (±infinity for a side without a limit): within its limits a DOF may
// move up to one of them in a step of `h`; beyond a limit by up to
// kLimitSlop no further out (its limit row pushes it back), and deeper back
// to within kLimitSlop of it (which the bound of the push body's speed then
// slows). The positions do not change during the push-out: listed once, the
// ranges serve each round of lockPushLimits and its final cut.
void ContactSolver::listPushLimits(btScalar h) {
  pushLimits_.clear();
  // The fastest a DOF may be pushed towards a limit `gap` away; beyond it
  // (gap < 0) by more than kLimitSlop, a speed back it must reach at least.
  const auto towards = [h](btScalar gap) {
    return gap < -kLimitSlop ? (gap + kLimitSlop) / h : gap < 0 ? btScalar(0) : gap / h;
  };
  for (size_t b = 0; b < pushBodies_.size(); ++b) {
    const PushBody& p = pushBodies_[b];
    if (!p.joints) continue;
    for (const JointDofRow& dof : p.joints->dofs()) {
      // A ball's angles are held by its limit rows alone: the push-out
      // turns it freely.
      if (dof.velocityIndex < 0 || dof.ball >= 0) continue;
      const btScalar q = p.body->getJointPos(dof.link);
      const btScalar lowest = dof.lower > -Asset::JointDesc::kNoLimit ? -towards(q - dof.lower) : -SIMD_INFINITY;
      const btScalar highest = dof.upper < Asset::JointDesc::kNoLimit ? towards(dof.upper - q) : SIMD_INFINITY;
      pushLimits_.push_back({static_cast<int>(b), dof.velocityIndex, lowest, highest});
    }
  }
}

// Calls visit(body, index, velocity, lowest, highest) for every DOF of
// pushLimits_, with its push velocity as it is now.
template <typename Visit>
void ContactSolver::forEachPushLimit(Visit&& visit) {
  for (const PushLimit& limit : pushLimits_) {
    const PushBody& p = pushBodies_[static_cast<size_t>(limit.body)];
    visit(p, limit.index, pushVelocities_[static_cast<size_t>(p.slot + limit.index)], limit.lowest, limit.highest);
  }
}

void ContactSolver::solveGroupCacheFriendlySplitImpulseIterations(btCollisionObject** bodies, int numBodies,
                                                                  btPersistentManifold** manifolds, int numManifolds,
                                                                  btTypedConstraint** constraints, int numConstraints,
                                                                  const btContactSolverInfo& info,
                                                                  btIDebugDraw* debugDrawer) {
  btMultiBodyConstraintSolver::solveGroupCacheFriendlySplitImpulseIterations(
      bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
  if (pushRows_.empty() && pushBodies_.empty()) return;  // (a rigid body's rows push with no multibody)
  pushVelocities_.assign(static_cast<size_t>(m_data.m_deltaVelocities.size()), btScalar(0));
  // The contacts' targets against their friction, which has nothing to
  // reach (push targets 0): a point pushed out slides no further than its
  // friction lets it, so a robot standing in the ground is lifted, not
  // spread on its feet. The iterations stop early once the largest change
  // a sweep made to a row's velocity is below kPushConverged.
  loadPushRows();
  iteratePush(pushSweep_, info.m_numIterations, true);
  lockPushLimits(info);
  for (size_t at = 0; at < pushSweep_.size(); ++at) pushSweep_[at].row->m_appliedPushImpulse = pushImpulse_[at];
  // The rows together may still swing a multibody fast (points close to
  // each other that want different speeds): its whole push-out slows down
  // until no body of it moves faster than its rows' limit.
  for (const PushBody& p : pushBodies_) {
    const btScalar* velocities = &pushVelocities_[p.slot];
    const btScalar fastest = responses_.at(p.slot).fastestPoint(*p.body, velocities);
    p.body->applyDeltaSplitVeeMultiDof(velocities, fastest > p.limit ? p.limit / fastest : btScalar(1));
  }
}

namespace {

// In place, the lower Cholesky factor of the n × n symmetric matrix `a`
// (row-major, its lower triangle read); false when it is not positive
// definite.
bool choleskyFactor(btScalar* a, int n) {
  for (int j = 0; j < n; ++j) {
    btScalar d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (!(d > 0)) return false;
    d = std::sqrt(d);
    a[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      btScalar v = a[i * n + j];
      for (int k = 0; k < j; ++k) v -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = v / d;
    }
  }
  return true;
}

// x = (L Lᵀ)⁻¹ x for the factor `l` of choleskyFactor.
void choleskySolve(const btScalar* l, int n, btScalar* x) {
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) x[i] -= l[i * n + k] * x[k];
    x[i] /= l[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) x[i] -= l[k * n + i] * x[k];
    x[i] /= l[i * n + i];
  }
}

// Rounds of locking and releasing DOFs the push-out holds at their limits.
constexpr int kLockRounds = 4;

}  // namespace

// The push-out moves positions only, past the joint rows, so it keeps to
// the joints' limits itself. Where the contacts' push would carry a DOF past
// a limit's bound, the DOF is locked at that bound: its multibody's push
// velocities are moved onto the bound by an impulse on the locked DOFs (the
// exact solve of their block, C⁻¹ times the excess, C being the block of
// the response matrix over them), and the push rows are iterated again with
// the responses they have while the locked DOFs are held (r − C_r C⁻¹ r_L),
// so that each row sees the effective mass it pushes against: a light link
// wedged at its limits against the ground pushes the whole robot. A lock
// whose holding impulse comes to pull (the DOF would leave the bound on its
// own) is released, its impulse taken back; a DOF the new push carries past
// a bound is locked in turn. Each step stays the response to impulses, so
// a point is never moved as no push moves it. (Solving the limits as rows
// among the contacts' and cutting each DOF's push velocity at its bound
// left light chains unconverged, and the cut moved their points as no push
// does: a tail of 0.8 g vertebrae resting on its tip at its limits was
// pushed deeper each step, 1 cm within 60 ms.) What remains past a bound
// after the last round is cut at it.
void ContactSolver::lockPushLimits(const btContactSolverInfo& info) {
  listPushLimits(info.m_timeStep);
  lockDofs_.clear();
  const auto lockedAt = [&](int body, int index) {
    for (size_t k = 0; k < lockDofs_.size(); ++k)
      if (lockDofs_[k].body == body && lockDofs_[k].index == index) return static_cast<int>(k);
    return -1;
  };
  bool locked = false;
  for (int round = 0; round < kLockRounds; ++round) {
    bool changed = false;
    // Locks that pull are let go: their impulses come off.
    for (size_t k = 0; k < lockDofs_.size();) {
      const LockedDof& dof = lockDofs_[k];
      if (dof.upper ? dof.impulse <= 0 : dof.impulse >= 0) {
        ++k;
        continue;
      }
      const PushBody& p = pushBodies_[static_cast<size_t>(dof.body)];
      MultiBodyResponse& response = responses_.at(p.slot);
      const btScalar* column = response.column(dof.index);
      btScalar* velocities = &pushVelocities_[static_cast<size_t>(p.slot)];
      RowKernels::addScaled(response.size(), velocities, column, -dof.impulse);
      lockDofs_.erase(lockDofs_.begin() + static_cast<std::ptrdiff_t>(k));
      changed = true;
    }
    forEachPushLimit([&](const PushBody& p, int index, btScalar v, btScalar lowest, btScalar highest) {
      if (v >= lowest && v <= highest) return;  // most DOFs: before the column, a pass of its own on a long chain
      const int body = pushBodyOf_[p.slot];
      if (lockedAt(body, index) >= 0) return;
      if (!(responses_.at(p.slot).column(index)[index] > 0)) return;
      lockDofs_.push_back({body, index, v < lowest ? lowest : highest, v > highest, 0});
      changed = true;
    });
    if (!changed) break;
    std::sort(lockDofs_.begin(), lockDofs_.end(), [](const LockedDof& a, const LockedDof& b) {
      return std::tie(a.body, a.index) < std::tie(b.body, b.index);
    });
    if (!setUpLocks(info)) break;
    locked = true;
    iteratePush(lockedSweep_, info.m_numIterations, false);
  }
  if (!locked) return;
  forEachPushLimit([&](const PushBody& p, int index, btScalar v, btScalar lowest, btScalar highest) {
    pushVelocities_[static_cast<size_t>(p.slot + index)] = std::clamp(v, lowest, highest);
  });
}

bool ContactSolver::setUpLocks(const btContactSolverInfo& info) {
  lockGroups_.clear();
  lockGroupOf_.assign(pushBodies_.size(), -1);
  lockColumns_.clear();
  lockFactor_.clear();
  for (size_t first = 0; first < lockDofs_.size();) {
    const int body = lockDofs_[first].body;
    size_t last = first;
    while (last < lockDofs_.size() && lockDofs_[last].body == body) ++last;
    const PushBody& p = pushBodies_[static_cast<size_t>(body)];
    MultiBodyResponse& response = responses_.at(p.slot);
    LockGroup group{static_cast<int>(first), static_cast<int>(last - first), static_cast<int>(lockColumns_.size()),
                    static_cast<int>(lockFactor_.size()), response.size()};
    for (size_t k = first; k < last; ++k) {
      const btScalar* column = response.column(lockDofs_[k].index);
      lockColumns_.insert(lockColumns_.end(), column, column + group.size);
    }
    const btScalar* columns = &lockColumns_[static_cast<size_t>(group.columns)];
    for (int i = 0; i < group.count; ++i)
      for (int j = 0; j < group.count; ++j)
        lockFactor_.push_back(columns[static_cast<size_t>(j * group.size + lockDofs_[first + i].index)]);
    btScalar* factor = &lockFactor_[static_cast<size_t>(group.factor)];
    if (!choleskyFactor(factor, group.count)) return false;
    // Onto the bounds: the impulse on the locked DOFs that moves each to its
    // target, added to what holds it already.
    btScalar* velocities = &pushVelocities_[static_cast<size_t>(p.slot)];
    lockScratch_.resize(static_cast<size_t>(group.count));
    for (int i = 0; i < group.count; ++i) {
      const LockedDof& dof = lockDofs_[first + i];
      lockScratch_[i] = dof.target - velocities[dof.index];
    }
    choleskySolve(factor, group.count, lockScratch_.data());
    for (int j = 0; j < group.count; ++j) {
      lockDofs_[first + j].impulse += lockScratch_[j];
      const btScalar* column = columns + static_cast<size_t>(j) * static_cast<size_t>(group.size);
      RowKernels::addScaled(group.size, velocities, column, lockScratch_[j]);
    }
    lockGroupOf_[static_cast<size_t>(body)] = static_cast<int>(lockGroups_.size());
    lockGroups_.push_back(group);
    first = last;
  }
  // The push rows with an end on a locked multibody, as they act while its
  // locked DOFs are held.
  lockedRows_.clear();
  lockedResponses_.clear();
  const auto lockRow = [&](btMultiBodySolverConstraint& row) {
    LockedRow locked{0, 0, 0, {-1, -1}, {0, 0}, {0, 0}, {-1, -1}, {-1, -1}};
    if (!(row.m_jacDiagABInv > 0)) return -1;  // a row that does nothing
    const btScalar cfm = row.m_cfm / row.m_jacDiagABInv;
    btScalar response = info.m_sor / row.m_jacDiagABInv - cfm;
    bool any = false;
    struct End {
      const btMultiBody* body;
      int end, slot;  // end: the row's index for it (endOf)
    };
    const End ends[2] = {{row.m_multiBodyA, row.m_jacAindex, row.m_deltaVelAindex},
                         {row.m_multiBodyB, row.m_jacBindex, row.m_deltaVelBindex}};
    for (int e = 0; e < 2; ++e) {
      const auto& [body, end, slot] = ends[e];
      if (!body) continue;
      const int pushBody = slot < static_cast<int>(pushBodyOf_.size()) ? pushBodyOf_[slot] : -1;
      const int g = pushBody >= 0 ? lockGroupOf_[static_cast<size_t>(pushBody)] : -1;
      if (g < 0) continue;
      const LockGroup& group = lockGroups_[static_cast<size_t>(g)];
      // The end's response over the whole velocity vector (zero outside the
      // span its row keeps), made its locked response in place.
      const RowSolver::EndData& data = endOf(end);
      const btScalar* kept = rows_.responseAt(data.response);
      lockResponse_.assign(static_cast<size_t>(group.size), 0);
      std::copy(kept, kept + (data.end - data.first), lockResponse_.begin() + data.first);
      btScalar* r = lockResponse_.data();
      // Weights w = C⁻¹ r_L, then r' = r − Σ column_j w_j.
      const size_t weights = lockedResponses_.size();
      for (int k = 0; k < group.count; ++k) lockedResponses_.push_back(r[lockDofs_[static_cast<size_t>(group.first + k)].index]);
      choleskySolve(&lockFactor_[static_cast<size_t>(group.factor)], group.count, &lockedResponses_[weights]);
      const btScalar* w = &lockedResponses_[weights];
      const btScalar unlocked = rows_.dot(data.pattern, r);
      const btScalar* columns = &lockColumns_[static_cast<size_t>(group.columns)];
      // (r − c·w as r + c·(−w): the same figures, in the kernel unrolled for
      // the count.)
      for (int k = 0; k < group.count; ++k)
        RowKernels::addScaled(group.size, r, columns + static_cast<size_t>(k) * static_cast<size_t>(group.size), -w[k]);
      response -= unlocked - rows_.dot(data.pattern, r);
      // Kept, as a row end's response, over the span it moves.
      int first = 0, last = group.size;
      while (first < last && r[first] == 0) ++first;
      while (last > first && r[last - 1] == 0) --last;
      locked.response[e] = static_cast<int>(lockedResponses_.size());
      locked.first[e] = first;
      locked.end[e] = last;
      lockedResponses_.insert(lockedResponses_.end(), r + first, r + last);
      locked.weights[e] = static_cast<int>(weights);
      locked.group[e] = g;
      any = true;
    }
    if (!any) return -1;
    const btScalar denominator = response + cfm;
    locked.inverse = denominator > SIMD_EPSILON ? info.m_sor / denominator : 0;
    locked.rhs = row.m_rhsPenetration / row.m_jacDiagABInv * locked.inverse;
    locked.cfm = cfm * locked.inverse;
    lockedRows_.push_back(locked);
    return static_cast<int>(lockedRows_.size()) - 1;
  };
  lockedNormal_.clear();
  lockedFriction_.clear();
  for (int index : pushRows_) lockedNormal_.push_back(lockRow(m_multiBodyNormalContactConstraints[index]));
  for (int index : pushFrictionRows_) lockedFriction_.push_back(lockRow(m_multiBodyFrictionContactConstraints[index]));
  // The sweep of the locked rounds: each row with a locked form through it.
  lockedSweep_ = pushSweep_;
  const size_t normals = pushRows_.size();
  for (size_t at = 0; at < lockedSweep_.size(); ++at) {
    const int l = at < normals ? lockedNormal_[at] : lockedFriction_[at - normals];
    if (l < 0) continue;
    const LockedRow& locked = lockedRows_[static_cast<size_t>(l)];
    PushRow& r = lockedSweep_[at];
    r.rhs = locked.rhs;
    r.cfm = locked.cfm;
    r.unmixed = 1 - locked.cfm;
    r.inverse = locked.inverse;
    r.guarded = true;
    for (int k = 0; k < r.ends; ++k) {
      PushEnd& e = r.end[k];
      if (e.slot < 0 || locked.response[e.side] < 0) continue;
      const LockGroup& group = lockGroups_[static_cast<size_t>(locked.group[e.side])];
      e.response = &lockedResponses_[static_cast<size_t>(locked.response[e.side])];
      e.first = locked.first[e.side];
      e.count = locked.end[e.side] - locked.first[e.side];
      e.weights = &lockedResponses_[static_cast<size_t>(locked.weights[e.side])];
      e.lockFirst = group.first;
      e.lockCount = group.count;
    }
  }
  return true;
}

// Inlined: its callers make three rows a contact point.
[[gnu::always_inline]] inline btMultiBodySolverConstraint& ContactSolver::addLinkContactRow(btMultiBodyConstraintArray& rows,
                                                              btPersistentManifold* manifold, btManifoldPoint& cp,
                                                              int solverBodyA, int solverBodyB) {
  const btMultiBodyLinkCollider* a = btMultiBodyLinkCollider::upcast(manifold->getBody0());
  const btMultiBodyLinkCollider* b = btMultiBodyLinkCollider::upcast(manifold->getBody1());
  btMultiBodySolverConstraint& row = rows.expandNonInitializing();
  row.m_orgConstraint = nullptr;
  row.m_orgDofIndex = -1;
  row.m_solverBodyIdA = solverBodyA;
  row.m_solverBodyIdB = solverBodyB;
  row.m_multiBodyA = a ? a->m_multiBody : nullptr;
  if (a) row.m_linkA = a->m_link;
  row.m_multiBodyB = b ? b->m_multiBody : nullptr;
  if (b) row.m_linkB = b->m_link;
  row.m_originalContactPoint = &cp;
  return row;
}

// Bullet's convertMultiBodyContact without the rolling and spinning rows.
void ContactSolver::convertLinkContact(btPersistentManifold* manifold, const btContactSolverInfo& info) {
  auto* object0 = const_cast<btCollisionObject*>(manifold->getBody0());
  auto* object1 = const_cast<btCollisionObject*>(manifold->getBody1());
  const int solverBodyA = btMultiBodyLinkCollider::upcast(object0) ? -1 : getOrInitSolverBody(*object0, info.m_timeStep);
  const int solverBodyB = btMultiBodyLinkCollider::upcast(object1) ? -1 : getOrInitSolverBody(*object1, info.m_timeStep);
  const bool twoDirections = info.m_solverMode & SOLVER_USE_2_FRICTION_DIRECTIONS;
  const btScalar pushOut = pushOutLimit(*object0, *object1);
  // A contact between two bodies that both move (a link and an object it
  // holds, two links, a link and a rigid body) starts each of its rows from
  // the whole impulse of its point's last step, the friction rows' along
  // their new directions: a grasp then keeps the forces it converged to
  // from step to step. Started from (a part of) them, the iterations of a
  // step leave some of a hold's friction unbuilt, and what that lets the
  // object slip adds up over the steps (a cube turned tens of degrees in
  // the fingers of a firm grip over a 3 s hold, at 16 iterations).
  // Contacts with what does not move (the ground, a fixed base) keep
  // Bullet's start.
  const auto moves = [](const btCollisionObject* object) {
    if (object->isStaticOrKinematicObject()) return false;  // the ground, most often: tested first
    if (const btMultiBodyLinkCollider* link = btMultiBodyLinkCollider::upcast(object))
      return link->m_link >= 0 || !link->m_multiBody->isBaseStaticOrKinematic();
    const btRigidBody* rigid = btRigidBody::upcast(object);
    return rigid && rigid->getInvMass() > 0;
  };
  const bool held = heldStart_ == HeldStart::kWhole && manifold->getNumContacts() > 0 &&
                    (info.m_solverMode & SOLVER_USE_ARTICULATED_WARMSTARTING) && moves(object1) && moves(object0);

  for (int j = 0; j < manifold->getNumContacts(); ++j) {
    btManifoldPoint& cp = manifold->getContactPoint(j);
    if (cp.getDistance() > manifold->getContactProcessingThreshold()) {
      // No row: nothing to warm-start from next step.
      cp.m_appliedImpulse = 0;
      cp.m_prevRHS = 0;
      continue;
    }
    btScalar relaxation;
    const int frictionIndex = m_multiBodyNormalContactConstraints.size();
    btMultiBodySolverConstraint& normal =
        addLinkContactRow(m_multiBodyNormalContactConstraints, manifold, cp, solverBodyA, solverBodyB);
    setupLinkContactRow(normal, cp.m_normalWorldOnB, cp, frictionIndex, info, relaxation, false, pushOut, held);
    normal.m_frictionIndex = m_multiBodyFrictionContactConstraints.size();
    const bool pushes = normal.m_rhsPenetration > 0;
    if (pushes) addPushRow(frictionIndex, pushOut);

    // A held point's friction impulse of the last step, which its friction
    // rows start from along their new directions (a new point's directions
    // are zero), within the cone of its normal row's start.
    btVector3 lastFriction(0, 0, 0);
    if (held)
      lastFriction =
          cp.m_appliedImpulseLateral1 * cp.m_lateralFrictionDir1 + cp.m_appliedImpulseLateral2 * cp.m_lateralFrictionDir2;
    const btScalar frictionBound = cp.m_combinedFriction * normal.m_appliedImpulse;
    btPlaneSpace1(cp.m_normalWorldOnB, cp.m_lateralFrictionDir1, cp.m_lateralFrictionDir2);
    cp.m_lateralFrictionDir1.normalize();
    cp.m_lateralFrictionDir2.normalize();
    const auto friction = [&](btVector3& direction) {
      btMultiBodySolverConstraint& row =
          addLinkContactRow(m_multiBodyFrictionContactConstraints, manifold, cp, solverBodyA, solverBodyB);
      row.m_frictionIndex = frictionIndex;
      if (held) {
        const btScalar warm = std::clamp(lastFriction.dot(direction), -frictionBound, frictionBound);
        // A friction row started from an impulse must give it back should
        // its normal row come to hold none (the sweeps pass such friction
        // rows by): otherwise pads opening push the object they let go of.
        heldFriction_ = heldFriction_ || warm != 0;
        if (ownIterations_ && !pushes && !warm) deferFrictionRow(row, direction, cp, pushOut, true);
        else setupLinkContactRow(row, direction, cp, frictionIndex, info, relaxation, true, pushOut, true, warm);
      } else if (ownIterations_ && !pushes) {
        deferFrictionRow(row, direction, cp, pushOut, false);
      } else {
        setupLinkContactRow(row, direction, cp, frictionIndex, info, relaxation, true, pushOut);
      }
    };
    const bool cached = (info.m_solverMode & SOLVER_ENABLE_FRICTION_DIRECTION_CACHING) &&
                        (cp.m_contactPointFlags & BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED);
    if (!cached) {
      // Bullet's call tests the flag first: tested here, the call is left
      // to the objects that have such friction.
      const auto anisotropic = [&](btVector3& direction) {
        for (btCollisionObject* object : {object0, object1})
          if (object->hasAnisotropicFriction(btCollisionObject::CF_ANISOTROPIC_FRICTION))
            applyAnisotropicFriction(object, direction, btCollisionObject::CF_ANISOTROPIC_FRICTION);
      };
      anisotropic(cp.m_lateralFrictionDir1);
      friction(cp.m_lateralFrictionDir1);
      if (twoDirections) {
        anisotropic(cp.m_lateralFrictionDir2);
        friction(cp.m_lateralFrictionDir2);
      }
      if (twoDirections && (info.m_solverMode & SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION))
        cp.m_contactPointFlags |= BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED;
    } else {
      friction(cp.m_lateralFrictionDir1);
      if (twoDirections) friction(cp.m_lateralFrictionDir2);
      normal.m_appliedImpulse = 0;
      normal.m_appliedPushImpulse = 0;
    }
    if (pushes)
      for (int f = normal.m_frictionIndex; f < m_multiBodyFrictionContactConstraints.size(); ++f)
        pushFrictionRows_.push_back(f);
  }
}

void ContactSolver::setupLinkContactRow(btMultiBodySolverConstraint& row, const btVector3& normal, btManifoldPoint& cp,
                                        int point, const btContactSolverInfo& info, btScalar& relaxation,
                                        bool friction, btScalar pushOut, bool held, btScalar warmStart) {
  responses_.startRow(m_data);
  if (!friction && pointMotions_.size() <= 2 * static_cast<size_t>(point) + 1)
    pointMotions_.resize(2 * static_cast<size_t>(point) + 2);
  relaxation = info.m_sor;
  const btScalar h = info.m_timeStep;

  // Mixing and error reduction: cfm = 1 / (h kp + kd), erp = h kp / (h kp + kd).
  btScalar cfm, erp;
  if (friction) {
    cfm = info.m_frictionCFM;
    erp = info.m_frictionERP;
  } else {
    cfm = info.m_globalCfm;
    erp = info.m_erp2;
    if (cp.m_contactPointFlags & (BT_CONTACT_FLAG_HAS_CONTACT_CFM | BT_CONTACT_FLAG_HAS_CONTACT_ERP)) {
      if (cp.m_contactPointFlags & BT_CONTACT_FLAG_HAS_CONTACT_CFM) cfm = cp.m_contactCFM;
      if (cp.m_contactPointFlags & BT_CONTACT_FLAG_HAS_CONTACT_ERP) erp = cp.m_contactERP;
    } else if (cp.m_contactPointFlags & BT_CONTACT_FLAG_CONTACT_STIFFNESS_DAMPING) {
      btScalar denom = h * cp.m_combinedContactStiffness1 + cp.m_combinedContactDamping1;
      if (denom < SIMD_EPSILON) denom = SIMD_EPSILON;
      cfm = btScalar(1) / denom;
      erp = (h * cp.m_combinedContactStiffness1) / denom;
    }
  }
  cfm *= btScalar(1) / h;

  // One end of the row: object A along the normal, B against it. Sets the
  // end's Jacobian and response, adds its effective inverse mass to
  // `denominator`; `relPos` is the point relative to the end's body.
  struct End {
    // Member by member: aggregate initialization had the compiler clear
    // both ends' 300 bytes first (a string store, the slowest part of a
    // row's set-up).
    End(btMultiBody* multiBody, int link, int solverBody, const btVector3& position, const btVector3& direction,
        int& deltaVelocityIndex, int& rowIndex, btVector3& relPosCrossNormal, btVector3& contactNormal,
        btVector3& angularComponent)
        : multiBody(multiBody),
          link(link),
          solverBody(solverBody),
          position(position),
          direction(direction),
          deltaVelocityIndex(deltaVelocityIndex),
          rowIndex(rowIndex),
          relPosCrossNormal(relPosCrossNormal),
          contactNormal(contactNormal),
          angularComponent(angularComponent) {}
    btMultiBody* multiBody;
    int link;
    int solverBody;
    const btVector3& position;
    btVector3 direction;
    int& deltaVelocityIndex;
    int& rowIndex;  // the row's index for the end (RowEnd::rowIndex)
    btVector3& relPosCrossNormal;
    btVector3& contactNormal;
    btVector3& angularComponent;
    btScalar denominator = 0;
    btVector3 relPos;
    btRigidBody* rigid = nullptr;
    int pattern = -1;
    int jacobianIndex = -1;  // its entries of Bullet's arrays, while the row is set up
  };
  // Both ends act at one point, midway between the two surfaces. Bullet's
  // rows act on each body at its own surface point, which in a penetrating
  // contact lies inside the other body, the depth away along the normal. A
  // normal row is the same anywhere along the normal; a friction row at a
  // body's own point holds still a point buried in the other and turns the
  // body about it by the depth's lever. A 3 kg sphere on two slides under a
  // light box, striking the ground 3–5 cm deep at 1/60 s, stayed 3–13 cm deep
  // while the box spun up from 8 to 55 rad/s within 20 steps, its friction
  // acting at its lowest point (MuJoCo's contact acts midway: 11–13 rad/s);
  // of 900 random such drops, 32 passed twice MuJoCo's fastest body where
  // MuJoCo's stayed under 10 m/s, 6 with the rows midway.
  const btVector3 midway = (cp.getPositionWorldOnA() + cp.getPositionWorldOnB()) * btScalar(0.5);
  const bool own = rowPoint_ == RowPoint::kBullet;
  End ends[2] = {
      {row.m_multiBodyA, row.m_linkA, row.m_solverBodyIdA, own ? cp.getPositionWorldOnA() : midway, normal,
       row.m_deltaVelAindex, row.m_jacAindex, row.m_relpos1CrossNormal, row.m_contactNormal1, row.m_angularComponentA},
      {row.m_multiBodyB, row.m_linkB, row.m_solverBodyIdB, own ? cp.getPositionWorldOnB() : midway, -normal,
       row.m_deltaVelBindex, row.m_jacBindex, row.m_relpos2CrossNormal, row.m_contactNormal2, row.m_angularComponentB},
  };
  for (End& e : ends) {
    if (btMultiBody* mb = e.multiBody) {
      e.relPos = e.position - (e.link < 0 ? mb->getBasePos() : mb->getLink(e.link).m_cachedWorldTransform.getOrigin());
      // The same end of every row of one point has the same point and body.
      MultiBodyResponse::PointMotion& motion = pointMotions_[2 * static_cast<size_t>(point) + (&e - ends)];
      const RowEnd end =
          responses_.addRowEnd(m_data, *mb, [&](btScalar* jacobian, const MultiBodyResponse& r, int* nonzero) {
            if (!friction) r.pointMotion(*mb, e.link, e.position, motion);
            return r.contactJacobian(motion, e.direction, jacobian, nonzero);
          });
      e.deltaVelocityIndex = end.deltaVelocityIndex;
      e.rowIndex = end.rowIndex;
      e.jacobianIndex = end.jacobianIndex;
      e.relPosCrossNormal = e.relPos.cross(e.direction);
      e.contactNormal = e.direction;
      // The Jacobian's entries that are not zero, which RowSolver iterates.
      e.pattern = endOf(end.rowIndex).pattern;
      e.denominator = rows_.dot(e.pattern, &m_data.m_deltaVelocitiesUnitImpulse[end.jacobianIndex]);
    } else {
      btSolverBody& body = m_tmpSolverBodyPool[e.solverBody];
      e.rigid = body.m_originalBody;
      e.relPos = e.position - body.getWorldTransform().getOrigin();
      e.relPosCrossNormal = e.relPos.cross(e.direction);
      e.contactNormal = e.direction;
      e.angularComponent = e.rigid ? e.rigid->getInvInertiaTensorWorld() * e.relPosCrossNormal * e.rigid->getAngularFactor()
                                   : btVector3(0, 0, 0);
      if (e.rigid) e.denominator = e.rigid->getInvMass() + e.direction.dot(e.angularComponent.cross(e.relPos));
    }
  }
  // A normal row's response, and how much faster than its point along the
  // normal the fastest point of the bodies moves when the row changes that
  // speed: about 1 for a point of a free body, large for a point close to a
  // joint's axis, whose push-out would swing the links beyond it. Beyond
  // kSingularAmplification the point cannot be moved along the normal at all
  // (it lies on the joint's axis, or under the centre of a ball joint) and
  // what remains of the row is round-off: the row does nothing.
  const btScalar response = ends[0].denominator + ends[1].denominator;
  const auto amplificationOf = [&] {
    btScalar amplification = 1;
    for (const End& e : ends)
      if (btMultiBody* mb = e.multiBody) {
        const btScalar* velocities = &m_data.m_deltaVelocitiesUnitImpulse[e.jacobianIndex];
        amplification = std::max(amplification, responses_.at(e.deltaVelocityIndex).fastestPoint(*mb, velocities) / response);
      }
    return amplification;
  };
  // An end's response velocities have kinetic energy (times two) J·(M⁻¹Jᵀ),
  // its denominator, which bounds their fastest point: where that bound is
  // well below the singular amplification the exact figure is needed only
  // for a push-out, and there only where the bound could cut the push.
  btScalar amplification = 1;
  btScalar amplificationBound = 1;  // at least the exact figure, as the exact figure is at least 1
  bool exact = false;
  if (!friction && response > 0) {
    bool bounded = true;
    for (const End& e : ends)
      if (e.multiBody) {
        const btScalar fastest = speedPerRootEnergy(*e.multiBody, e.deltaVelocityIndex) * std::sqrt(e.denominator);
        if (!(fastest <= btScalar(0.5) * kSingularAmplification * response)) bounded = false;
        amplificationBound = std::max(amplificationBound, fastest / response);
      }
    if (!bounded) {
      amplification = amplificationOf();
      exact = true;
    }
  }
  const btScalar d = response + cfm;
  const bool singular = amplification > kSingularAmplification;
  row.m_jacDiagABInv = d > SIMD_EPSILON && !singular ? relaxation / d : 0;  // 0: a singular or redundant row does nothing

  // With split impulses a link contact's surface lies kPushOutSlop below the
  // shapes' own: a point above it may close the gap (the speculative target
  // below), one beneath it is pushed out.
  btScalar distance = 0;
  if (!friction) distance = cp.getDistance() + info.m_linearSlop + (info.m_splitImpulse ? kPushOutSlop : 0);
  else if (cp.m_contactPointFlags & BT_CONTACT_FLAG_FRICTION_ANCHOR)
    distance = (cp.getPositionWorldOnA() - cp.getPositionWorldOnB()).dot(normal);

  // Relative velocity along the row, the rigid bodies' with this step's
  // external forces.
  btScalar relVel = 0;
  for (const End& e : ends) {
    if (const btMultiBody* mb = e.multiBody) {
      relVel = rows_.dot(e.pattern, mb->getVelocityVector(), relVel);
    } else if (const btRigidBody* rb = e.rigid) {
      relVel += (rb->getVelocityInLocalPoint(e.relPos) +
                 (rb->getTotalTorque() * rb->getInvInertiaTensorWorld() * h).cross(e.relPos) +
                 rb->getTotalForce() * rb->getInvMass() * h)
                    .dot(e.contactNormal);
    }
  }
  row.m_friction = cp.m_combinedFriction;
  btScalar restitution = 0;
  if (!friction) {
    restitution = restitutionCurve(relVel, cp.m_combinedRestitution, info.m_restitutionVelocityThreshold);
    if (restitution <= 0) restitution = 0;
  }

  btScalar positionalError = 0;
  btScalar velocityError = restitution - relVel;
  if (!friction && distance > 0) velocityError -= distance / h;  // speculative: may close the gap this step
  else positionalError = -distance * erp / h;
  row.m_rhs = velocityError * row.m_jacDiagABInv;
  row.m_rhsPenetration = 0;
  if (!friction && positionalError > 0 && info.m_splitImpulse) {
    // Push-out, solved apart (solveGroupCacheFriendlySplitImpulseIterations),
    // of what lies deeper than kPushOutSlop, once past kPushOutMargin: at
    // most pushOut for the point and, as far as this row alone decides, for
    // every point of the bodies it moves.
    if (-distance > kPushOutMargin) {
      // The push is the error itself wherever the bound (twice over, for
      // round-off) leaves pushOut above it: the exact figure cannot cut it.
      if (!exact && response > 0 && !(2 * amplificationBound * positionalError <= pushOut))
        amplification = amplificationOf();
      row.m_rhsPenetration = std::min(positionalError, pushOut / amplification) * row.m_jacDiagABInv;
    }
  } else {
    row.m_rhs += positionalError * row.m_jacDiagABInv;
  }
  row.m_lowerLimit = friction ? -row.m_friction : 0;
  row.m_upperLimit = friction ? row.m_friction : 1e10f;
  row.m_cfm = cfm * row.m_jacDiagABInv;

  row.m_appliedImpulse = 0;
  row.m_appliedPushImpulse = 0;
  if (!(info.m_solverMode & SOLVER_USE_ARTICULATED_WARMSTARTING)) return;
  // A held contact's rows start from their last impulses (see
  // convertLinkContact). Otherwise, as Bullet starts them: a normal row
  // from last step's impulse scaled by how its target changed, when it
  // changed little; friction rows from zero.
  if (held) {
    row.m_appliedImpulse = friction ? warmStart : std::max(btScalar(0), cp.m_appliedImpulse);
  } else if (btFabs(cp.m_prevRHS) > 1e-5 && cp.m_prevRHS < 2 * row.m_rhs && row.m_rhs < 2 * cp.m_prevRHS) {
    row.m_appliedImpulse =
        friction ? 0 : cp.m_appliedImpulse / cp.m_prevRHS * row.m_rhs * info.m_articulatedWarmstartingFactor;
    if (row.m_appliedImpulse < 0) row.m_appliedImpulse = 0;
  }
  const btScalar impulse = row.m_appliedImpulse;
  if (!impulse) return;
  for (const End& e : ends) {
    if (btMultiBody* mb = e.multiBody) {
      warmStartEnd(*mb, e.rowIndex, impulse, e.deltaVelocityIndex);
    } else if (e.rigid) {
      btSolverBody& body = m_tmpSolverBodyPool[e.solverBody];
      body.internalApplyImpulse(e.contactNormal * body.internalGetInvMass() * e.rigid->getLinearFactor(),
                                e.angularComponent, impulse);
    }
  }
}

}  // namespace HX::Detail
