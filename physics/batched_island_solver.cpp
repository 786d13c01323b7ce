// The contact solve of one large island of rigid bodies, region by region on
// the world's workers.

#include "physics/detail/batched_island_solver.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "physics/detail/bullet_arrays.h"
#include "physics/detail/friction_bounds.h"

namespace HX::Detail {

namespace {

// Regions of an island: at most kMaxRegions (pieces for as many workers),
// of at least kMinUnitsPerRegion manifolds each (a piece worth a task), and
// fewer while more than one manifold in kMaxApartShare lies between regions
// that are not neighbours.
constexpr size_t kMaxRegions = 8;
constexpr size_t kMinUnitsPerRegion = 64;
constexpr size_t kMaxApartShare = 32;

// Work on independent items (bodies, manifolds, rows) is dealt in chunks of
// at least this many, a few a thread, to whichever thread is free.
constexpr size_t kMinItemsPerChunk = 16;

enum class Row { NORMAL, FRICTION, SPLIT };

// One projected Gauss-Seidel step of a row, Bullet's scalar reference
// arithmetic: the impulse change that brings the row's relative velocity to
// its target, clamped so that the accumulated impulse stays within the
// row's bounds (a normal row only below), applied to both bodies. The split
// rows act on the bodies' separate push and turn velocities, and only where
// a point is deep enough to be pushed out. Returns the impulse change.
template <Row kind>
btScalar solveRow(btSolverBody& a, btSolverBody& b, btSolverConstraint& c) {
  constexpr bool kSplit = kind == Row::SPLIT;
  if (kSplit && !c.m_rhsPenetration) return 0;
  const btScalar applied = kSplit ? btScalar(c.m_appliedPushImpulse) : btScalar(c.m_appliedImpulse);
  btVector3& linear_a = kSplit ? a.internalGetPushVelocity() : a.internalGetDeltaLinearVelocity();
  btVector3& angular_a = kSplit ? a.internalGetTurnVelocity() : a.internalGetDeltaAngularVelocity();
  btVector3& linear_b = kSplit ? b.internalGetPushVelocity() : b.internalGetDeltaLinearVelocity();
  btVector3& angular_b = kSplit ? b.internalGetTurnVelocity() : b.internalGetDeltaAngularVelocity();

  btScalar delta = (kSplit ? c.m_rhsPenetration : c.m_rhs) - applied * c.m_cfm;
  const btScalar along_a = c.m_contactNormal1.dot(linear_a) + c.m_relpos1CrossNormal.dot(angular_a);
  const btScalar along_b = c.m_contactNormal2.dot(linear_b) + c.m_relpos2CrossNormal.dot(angular_b);
  delta -= along_a * c.m_jacDiagABInv;
  delta -= along_b * c.m_jacDiagABInv;
  btScalar total = applied + delta;
  if (total < c.m_lowerLimit) {
    delta = c.m_lowerLimit - applied;
    total = c.m_lowerLimit;
  } else if (kind == Row::FRICTION && total > c.m_upperLimit) {
    delta = c.m_upperLimit - applied;
    total = c.m_upperLimit;
  }
  if (kSplit) {
    c.m_appliedPushImpulse = total;
    a.internalApplyPushImpulse(c.m_contactNormal1 * a.internalGetInvMass(), c.m_angularComponentA, delta);
    b.internalApplyPushImpulse(c.m_contactNormal2 * b.internalGetInvMass(), c.m_angularComponentB, delta);
  } else {
    c.m_appliedImpulse = total;
    a.internalApplyImpulse(c.m_contactNormal1 * a.internalGetInvMass(), c.m_angularComponentA, delta);
    b.internalApplyImpulse(c.m_contactNormal2 * b.internalGetInvMass(), c.m_angularComponentB, delta);
  }
  return delta;
}

// The solver body of a manifold's object when it needs none made (Bullet's
// getOrInitSolverBody without its side effects): the object's own, or
// kFixedBody for a static object (the shared fixed body, made on first
// sight), or kNewBody for a body Bullet converts on first sight.
constexpr int kFixedBody = -1, kNewBody = -2;
int knownSolverBody(const btCollisionObject& object) {
  if (object.getCompanionId() >= 0) return object.getCompanionId();
  const btRigidBody* body = btRigidBody::upcast(&object);
  return body && (body->getInvMass() || body->isKinematicObject()) ? kNewBody : kFixedBody;
}

// Whether the solver writes to a body (dynamic and kinematic bodies; the
// shared fixed body of static objects is only read).
bool written(const btSolverBody& body) { return body.m_originalBody != nullptr; }

}  // namespace

// Bullet's conversion of the island's bodies (its convertBodies and
// getOrInitSolverBody): solver ids handed out in the island's order, the
// fixed body where the first body without a solver body of its own comes,
// then every solver body set up, gyroscopic terms included, in parallel.
void BatchedIslandSolver::convertBodies(btCollisionObject** bodies, int numBodies, const btContactSolverInfo& info) {
  for (int i = 0; i < numBodies; ++i) bodies[i]->setCompanionId(-1);
  reserveGrowing(m_tmpSolverBodyPool, numBodies + 1);
  int count = 0;
  for (int i = 0; i < numBodies; ++i) {
    const btRigidBody* body = btRigidBody::upcast(bodies[i]);
    if (body && (body->getInvMass() || body->isKinematicObject())) {
      bodies[i]->setCompanionId(count++);
    } else if (m_fixedBodyId < 0) {
      m_fixedBodyId = count++;
    }
  }
  m_tmpSolverBodyPool.resizeNoInitialize(count);
  if (m_fixedBodyId >= 0) initSolverBody(&m_tmpSolverBodyPool[m_fixedBodyId], nullptr, info.m_timeStep);
  parallel(static_cast<size_t>(numBodies), [&](size_t i) {
    btRigidBody* body = btRigidBody::upcast(bodies[i]);
    if (!body || bodies[i]->getCompanionId() < 0) return;
    btSolverBody& solver_body = m_tmpSolverBodyPool[bodies[i]->getCompanionId()];
    initSolverBody(&solver_body, body, info.m_timeStep);
    if (!body->getInvMass()) return;
    if (body->getFlags() & BT_ENABLE_GYROSCOPIC_FORCE_EXPLICIT)
      solver_body.m_externalTorqueImpulse -= body->computeGyroscopicForceExplicit(info.m_maxGyroscopicForce) *
                                             body->getInvInertiaTensorWorld() * info.m_timeStep;
    if (body->getFlags() & BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_WORLD)
      solver_body.m_externalTorqueImpulse += body->computeGyroscopicImpulseImplicit_World(info.m_timeStep);
    if (body->getFlags() & BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY)
      solver_body.m_externalTorqueImpulse += body->computeGyroscopicImpulseImplicit_Body(info.m_timeStep);
  });
}

void BatchedIslandSolver::convertContacts(btPersistentManifold** manifolds, int numManifolds,
                                          const btContactSolverInfo& info) {
  constexpr int kSequentialModes = SOLVER_RANDMIZE_ORDER | SOLVER_INTERLEAVE_CONTACT_AND_FRICTION_CONSTRAINTS;
  batched_ = m_tmpSolverNonContactConstraintPool.size() == 0 && m_tmpNumMultiBodyConstraints == 0 &&
             !(info.m_solverMode & kSequentialModes);
  frictions_per_point_ = info.m_solverMode & SOLVER_USE_2_FRICTION_DIRECTIONS ? 2 : 1;

  // The manifolds Bullet would convert (not between two static objects,
  // points within the processing threshold) and their counts of rows. The
  // points are counted, and the solver bodies already made looked up, on
  // the workers; the few solver bodies still to make (the fixed body, a
  // kinematic body outside the island) are made in the manifolds' order,
  // as Bullet makes them.
  units_.clear();
  int contacts = 0, frictions = 0;
  if (batched_) {
    manifold_points_.resize(static_cast<size_t>(numManifolds));
    parallel(static_cast<size_t>(numManifolds), [&](size_t m) {
      const btPersistentManifold* manifold = manifolds[m];
      ManifoldPoints& counted = manifold_points_[m];
      counted = {};
      if (btMultiBodyLinkCollider::upcast(manifold->getBody0()) ||
          btMultiBodyLinkCollider::upcast(manifold->getBody1())) {
        counted.link = true;
        return;
      }
      for (int k = 0; k < 2; ++k) {
        counted.body[k] = knownSolverBody(k ? *manifold->getBody1() : *manifold->getBody0());
        counted.moves[k] = counted.body[k] >= 0 && !m_tmpSolverBodyPool[counted.body[k]].internalGetInvMass().fuzzyZero();
      }
      for (int j = 0; j < manifold->getNumContacts(); ++j) {
        const btManifoldPoint& cp = manifold->getContactPoint(j);
        if (cp.getDistance() > manifold->getContactProcessingThreshold()) continue;
        counted.rolling = counted.rolling || cp.m_combinedRollingFriction > 0;
        ++counted.points;
      }
    });
  }
  for (int m = 0; batched_ && m < numManifolds; ++m) {
    ManifoldPoints& counted = manifold_points_[static_cast<size_t>(m)];
    if (counted.link) {
      batched_ = false;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      int& body = counted.body[k];
      if (body == kFixedBody && m_fixedBodyId >= 0) body = m_fixedBodyId;
      if (body < 0) {
        const btCollisionObject* object = k ? manifolds[m]->getBody1() : manifolds[m]->getBody0();
        body = getOrInitSolverBody(*const_cast<btCollisionObject*>(object), info.m_timeStep);
        counted.moves[k] = !m_tmpSolverBodyPool[body].internalGetInvMass().fuzzyZero();
      }
    }
    if (!counted.moves[0] && !counted.moves[1]) continue;
    if (counted.rolling) batched_ = false;
    if (counted.points == 0) continue;
    units_.push_back(
        {manifolds[m], counted.body[0], counted.body[1], contacts, contacts + counted.points, frictions, false});
    contacts += counted.points;
    frictions += counted.points * frictions_per_point_;
  }
  if (!batched_) {
    btMultiBodyConstraintSolver::convertContacts(manifolds, numManifolds, info);
    return;
  }

  reserveGrowing(m_tmpSolverContactConstraintPool, contacts);
  m_tmpSolverContactConstraintPool.resizeNoInitialize(contacts);
  reserveGrowing(m_tmpSolverContactFrictionConstraintPool, frictions);
  m_tmpSolverContactFrictionConstraintPool.resizeNoInitialize(frictions);
  // Bullet sizes its row orders next, to exactly the rows' count.
  reserveGrowing(m_orderTmpConstraintPool, 2 * contacts);
  reserveGrowing(m_orderFrictionConstraintPool, frictions);
  // Rows are set up by the first pass of the solve, each piece's by the
  // worker that goes on solving them, and without the warm start, which
  // writes to the bodies: that pass applies it after each manifold's set-up.
  warm_start_ = info.m_solverMode & SOLVER_USE_WARMSTARTING;
  setup_info_ = info;
  setup_info_.m_solverMode &= ~SOLVER_USE_WARMSTARTING;
  partition();
  arrange();
  // Each manifold's rows go where the passes meet them, in the order of the
  // pieces: the solve streams through the pools. (Where a row sits changes
  // no result.)
  contacts = frictions = 0;
  for (Unit& unit : all_.units) {
    const int points = unit.contact_end - unit.contact_begin;
    unit.contact_begin = contacts;
    unit.contact_end = contacts += points;
    unit.friction_begin = frictions;
    frictions += points * frictions_per_point_;
  }
  normal_impulse_.resize(static_cast<size_t>(contacts));
}

// The solved rows and bodies written back (Bullet's writeBackContacts and
// writeBackBodies, each row and body on its own) in parallel; Bullet's own
// finish then finds nothing left to write and clears the pools.
btScalar BatchedIslandSolver::solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int numBodies,
                                                            const btContactSolverInfo& info) {
  if (batched_) {
    if (info.m_solverMode & SOLVER_USE_WARMSTARTING)
      parallel(static_cast<size_t>(m_tmpSolverContactConstraintPool.size()),
               [&](size_t r) { writeBackContacts(static_cast<int>(r), static_cast<int>(r) + 1, info); });
    parallel(static_cast<size_t>(m_tmpSolverBodyPool.size()),
             [&](size_t b) { writeBackBodies(static_cast<int>(b), static_cast<int>(b) + 1, info); });
    m_tmpSolverContactConstraintPool.resizeNoInitialize(0);
    m_tmpSolverBodyPool.resizeNoInitialize(0);
  }
  return btMultiBodyConstraintSolver::solveGroupCacheFriendlyFinish(bodies, numBodies, info);
}

template <typename Each>
void BatchedIslandSolver::parallel(size_t count, Each&& each) {
  const unsigned chunks =
      static_cast<unsigned>(std::clamp<size_t>(count / kMinItemsPerChunk, 1, WorkerPool::kChunksPerThread * pool_.size()));
  pool_.run(chunks, [&](unsigned c) {
    const auto [begin, end] = pool_.range(count, chunks, c);
    for (size_t i = begin; i < end; ++i) each(i);
  });
}

// Bullet's conversion of one manifold's points (its convertContact), into
// the rows reserved for it rather than appended: each point's normal row,
// then its one or two friction rows along the sliding direction or, when
// the point does not slide, any two directions across the normal.
void BatchedIslandSolver::convertUnit(Unit& unit, const btContactSolverInfo& info) {
  btPersistentManifold* manifold = unit.manifold;
  auto* a = const_cast<btCollisionObject*>(manifold->getBody0());
  auto* b = const_cast<btCollisionObject*>(manifold->getBody1());
  const btSolverBody& body_a = m_tmpSolverBodyPool[unit.body_a];
  const btSolverBody& body_b = m_tmpSolverBodyPool[unit.body_b];
  const bool two_directions = info.m_solverMode & SOLVER_USE_2_FRICTION_DIRECTIONS;
  int row = unit.contact_begin, friction = unit.friction_begin;
  for (int j = 0; j < manifold->getNumContacts(); ++j) {
    btManifoldPoint& cp = manifold->getContactPoint(j);
    if (cp.getDistance() > manifold->getContactProcessingThreshold()) continue;
    btSolverConstraint& contact = m_tmpSolverContactConstraintPool[row];
    contact.m_solverBodyIdA = unit.body_a;
    contact.m_solverBodyIdB = unit.body_b;
    contact.m_originalContactPoint = &cp;
    const btVector3 rel_pos1 = cp.getPositionWorldOnA() - a->getWorldTransform().getOrigin();
    const btVector3 rel_pos2 = cp.getPositionWorldOnB() - b->getWorldTransform().getOrigin();
    btVector3 vel1, vel2;
    body_a.getVelocityInLocalPointNoDelta(rel_pos1, vel1);
    body_b.getVelocityInLocalPointNoDelta(rel_pos2, vel2);
    const btVector3 vel = vel1 - vel2;
    const btScalar rel_vel = cp.m_normalWorldOnB.dot(vel);
    btScalar relaxation;
    setupContactConstraint(contact, unit.body_a, unit.body_b, cp, info, relaxation, rel_pos1, rel_pos2);
    if (warm_start_) contact.m_appliedImpulse = cp.m_appliedImpulse * info.m_warmstartingFactor;
    unit.penetrating = unit.penetrating || contact.m_rhsPenetration;
    contact.m_frictionIndex = friction;

    const auto addFriction = [&](btVector3& axis, btScalar motion, btScalar cfm, bool anisotropic) {
      if (anisotropic) {
        applyAnisotropicFriction(a, axis, btCollisionObject::CF_ANISOTROPIC_FRICTION);
        applyAnisotropicFriction(b, axis, btCollisionObject::CF_ANISOTROPIC_FRICTION);
      }
      btSolverConstraint& f = m_tmpSolverContactFrictionConstraintPool[friction++];
      f.m_frictionIndex = row;
      setupFrictionConstraint(f, axis, unit.body_a, unit.body_b, cp, rel_pos1, rel_pos2, a, b, relaxation, info, motion,
                              cfm);
    };
    if (!(info.m_solverMode & SOLVER_ENABLE_FRICTION_DIRECTION_CACHING) ||
        !(cp.m_contactPointFlags & BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED)) {
      cp.m_lateralFrictionDir1 = vel - cp.m_normalWorldOnB * rel_vel;
      const btScalar lat_rel_vel = cp.m_lateralFrictionDir1.length2();
      if (!(info.m_solverMode & SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION) && lat_rel_vel > SIMD_EPSILON) {
        cp.m_lateralFrictionDir1 *= btScalar(1) / btSqrt(lat_rel_vel);
        addFriction(cp.m_lateralFrictionDir1, 0, 0, true);
        if (two_directions) {
          cp.m_lateralFrictionDir2 = cp.m_lateralFrictionDir1.cross(cp.m_normalWorldOnB);
          cp.m_lateralFrictionDir2.normalize();
          addFriction(cp.m_lateralFrictionDir2, 0, 0, true);
        }
      } else {
        btPlaneSpace1(cp.m_normalWorldOnB, cp.m_lateralFrictionDir1, cp.m_lateralFrictionDir2);
        addFriction(cp.m_lateralFrictionDir1, 0, 0, true);
        if (two_directions) addFriction(cp.m_lateralFrictionDir2, 0, 0, true);
        if (two_directions && (info.m_solverMode & SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION))
          cp.m_contactPointFlags |= BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED;
      }
    } else {
      addFriction(cp.m_lateralFrictionDir1, cp.m_contactMotion1, cp.m_frictionCFM, false);
      if (two_directions) addFriction(cp.m_lateralFrictionDir2, cp.m_contactMotion2, cp.m_frictionCFM, false);
    }
    ++row;
  }
}

// The island is cut into regions, slabs across its longest extent with
// equal numbers of manifolds, and every written body belongs to the region
// its centre is in. The phases of a pass: each region's own manifolds (both
// written bodies in it, or one and a static body), the regions solved side
// by side, each its manifolds in order; then the manifolds between regions
// r and r + 1, for even r side by side, then for odd r; last, in one
// sequence, the few between regions further apart. No two pieces of one
// phase write the same body. The cut depends on the contacts alone, never
// on the number of workers: it fixes the order of the rows.
void BatchedIslandSolver::partition() {
  const size_t n = units_.size();
  phase_of_.assign(n, kInterior);
  region_of_.assign(n, 0);
  regions_ = 1;
  if (n < 2 * kMinUnitsPerRegion) return;
  // Each written body's place along the island's longest extent.
  const size_t bodies = static_cast<size_t>(m_tmpSolverBodyPool.size());
  // (body_region_ is -1 for a static body throughout.)
  btVector3 low(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), high = -low;
  body_region_.resize(bodies);
  for (size_t i = 0; i < bodies; ++i) {
    const btSolverBody& body = m_tmpSolverBodyPool[static_cast<int>(i)];
    body_region_[i] = written(body) ? 0 : -1;
    if (body_region_[i] < 0) continue;
    low.setMin(body.m_worldTransform.getOrigin());
    high.setMax(body.m_worldTransform.getOrigin());
  }
  axis_ = (high - low).maxAxis();
  body_key_.resize(bodies);
  for (size_t i = 0; i < bodies; ++i) body_key_[i] = m_tmpSolverBodyPool[static_cast<int>(i)].m_worldTransform.getOrigin()[axis_];
  // Regions of equal numbers of manifolds, each manifold counted at its
  // first written body.
  region_keys_.resize(n);
  for (size_t u = 0; u < n; ++u) {
    const Unit& unit = units_[u];
    region_keys_[u] = body_key_[static_cast<size_t>(body_region_[static_cast<size_t>(unit.body_a)] >= 0 ? unit.body_a : unit.body_b)];
  }
  // Thinner slabs than the bodies leave many manifolds between regions
  // further apart: halve the count until they are few.
  for (int count = static_cast<int>(std::min<size_t>(n / kMinUnitsPerRegion, kMaxRegions)); count > 1; count /= 2) {
    region_select_.assign(region_keys_.begin(), region_keys_.end());
    region_bounds_.resize(static_cast<size_t>(count - 1));
    auto first = region_select_.begin();
    for (int r = 1; r < count; ++r) {
      const auto at = region_select_.begin() + static_cast<std::ptrdiff_t>(n * r / count);
      std::nth_element(first, at, region_select_.end());
      region_bounds_[static_cast<size_t>(r - 1)] = *at;
      first = at;
    }
    for (size_t i = 0; i < bodies; ++i) {
      if (body_region_[i] >= 0)
        body_region_[i] = static_cast<int>(std::upper_bound(region_bounds_.begin(), region_bounds_.end(), body_key_[i]) -
                                           region_bounds_.begin());
    }
    size_t apart = 0;
    for (size_t u = 0; u < n; ++u) {
      const int ra = body_region_[static_cast<size_t>(units_[u].body_a)];
      const int rb = body_region_[static_cast<size_t>(units_[u].body_b)];
      const int lo = std::min(ra, rb), hi = std::max(ra, rb);
      if (lo < 0 || lo == hi) {
        phase_of_[u] = kInterior;
        region_of_[u] = hi;
      } else if (hi == lo + 1) {
        phase_of_[u] = lo % 2 ? kOddBorder : kEvenBorder;
        region_of_[u] = lo;
      } else {
        phase_of_[u] = kApart;
        region_of_[u] = 0;
        ++apart;
      }
    }
    if (apart * kMaxApartShare <= n) {
      regions_ = count;
      return;
    }
  }
  phase_of_.assign(n, kInterior);
  region_of_.assign(n, 0);
}

// Piece (c, r) of phase c holds its units of region r in manifold order;
// the manifolds between regions further apart are one piece.
void BatchedIslandSolver::arrange() {
  const size_t n = units_.size();
  const auto piece = [&](size_t u) { return phase_of_[u] * regions_ + region_of_[u]; };
  std::vector<int>& begin = all_.piece_begin;
  begin.assign(static_cast<size_t>(kPhases * regions_ + 1), 0);
  for (size_t u = 0; u < n; ++u) ++begin[static_cast<size_t>(piece(u)) + 1];
  for (size_t k = 1; k < begin.size(); ++k) begin[k] += begin[k - 1];
  all_.units.resize(n);
  slots_.assign(begin.begin(), begin.end() - 1);
  for (size_t u = 0; u < n; ++u) all_.units[slots_[static_cast<size_t>(piece(u))]++] = units_[u];
}

void BatchedIslandSolver::addPass(Pass pass, int8_t group, int iteration) {
  const std::vector<int>& piece_begin = all_.piece_begin;
  bool opens = iterations_[iteration].task_begin == static_cast<int>(tasks_.size());
  for (int c = 0; c < kPhases; ++c) {
    const int first = static_cast<int>(tasks_.size());
    for (int r = 0; r < regions_; ++r) {
      const int begin = piece_begin[c * regions_ + r], end = piece_begin[c * regions_ + r + 1];
      if (begin < end) tasks_.push_back({begin, end, 0, 0});
    }
    if (static_cast<int>(tasks_.size()) == first) continue;
    steps_.push_back({pass, group, iteration, opens, first, static_cast<int>(tasks_.size()) - first});
    opens = false;
  }
}

int BatchedIslandSolver::addIteration(std::initializer_list<Pass> passes, int8_t group, int previous, int same) {
  const int index = static_cast<int>(iterations_.size());
  const int first = static_cast<int>(tasks_.size()), first_step = static_cast<int>(steps_.size());
  iterations_.push_back({first, first, first_step, first_step, previous});
  for (Pass pass : passes) addPass(pass, group, index);
  Iteration& iteration = iterations_[index];
  iteration.task_end = static_cast<int>(tasks_.size());
  iteration.step_end = static_cast<int>(steps_.size());
  if (same < 0) {
    findDependencies(iteration);
  } else {
    const int from = iterations_[same].task_begin;
    for (int t = iteration.task_begin; t < iteration.task_end; ++t) {
      tasks_[t].dep_begin = tasks_[from + t - first].dep_begin;
      tasks_[t].dep_end = tasks_[from + t - first].dep_end;
    }
  }
  return index;
}

// A task depends on the last task before it in the iteration that wrote
// each of its bodies: then every body sees its rows in the order of the
// phases, the order of one thread, whoever runs which task when.
void BatchedIslandSolver::findDependencies(const Iteration& iteration) {
  last_writer_.assign(static_cast<size_t>(m_tmpSolverBodyPool.size()), -1);
  dep_seen_.assign(static_cast<size_t>(iteration.task_end - iteration.task_begin), -1);
  const auto eachBody = [this](const Task& task, auto&& visit) {
    for (int u = task.unit_begin; u < task.unit_end; ++u) {
      const Unit& unit = all_.units[u];
      for (const int body : {unit.body_a, unit.body_b})
        if (written(m_tmpSolverBodyPool[body])) visit(body);
    }
  };
  for (int s = iteration.step_begin; s < iteration.step_end; ++s) {
    const Step& step = steps_[s];
    for (int t = step.task_begin; t < step.task_begin + step.pieces; ++t) {
      Task& task = tasks_[t];
      const int self = t - iteration.task_begin;
      task.dep_begin = static_cast<int>(deps_.size());
      eachBody(task, [&](int body) {
        const int writer = last_writer_[body];
        if (writer < 0 || writer == self || dep_seen_[writer] == self) return;
        dep_seen_[writer] = self;
        deps_.push_back(writer);
      });
      task.dep_end = static_cast<int>(deps_.size());
      // The tasks of a step share no body: the step's others are not
      // ordered after this one.
      eachBody(task, [&](int body) { last_writer_[body] = self; });
    }
  }
}

// The passes of Bullet's iterations (its solveGroupCacheFriendlyIterations
// for rigid bodies without joints): the split-impulse iterations over the
// normal rows, then the velocity iterations, each the normal rows and then
// the friction rows. Each kind stops early after an iteration whose largest
// squared change is at most the residual threshold.
void BatchedIslandSolver::plan(const btContactSolverInfo& info) {
  steps_.clear();
  iterations_.clear();
  tasks_.clear();
  deps_.clear();
  addIteration({Pass::SETUP}, -1, -1, -1);
  split_steps_ = {0, 0};
  for (const bool split : {true, false}) {
    if (split && !info.m_splitImpulse) continue;
    int previous = -1, first = -1;
    for (int k = 0; k < info.m_numIterations; ++k) {
      previous = split ? addIteration({Pass::SPLIT}, 0, previous, first)
                       : addIteration({Pass::NORMAL, Pass::FRICTION}, 1, previous, first);
      if (first < 0) first = previous;
    }
    if (split && first >= 0) split_steps_ = {iterations_[first].step_begin, iterations_[previous].step_end};
  }
  const auto taskAt = [this](int step) {
    return step < static_cast<int>(steps_.size()) ? steps_[step].task_begin : static_cast<int>(tasks_.size());
  };
  split_tasks_ = taskAt(split_steps_.second) - taskAt(split_steps_.first);
}

btScalar BatchedIslandSolver::solveGroupCacheFriendlyIterations(btCollisionObject** bodies, int numBodies,
                                                                btPersistentManifold** manifolds, int numManifolds,
                                                                btTypedConstraint** constraints, int numConstraints,
                                                                const btContactSolverInfo& info,
                                                                btIDebugDraw* debugDrawer) {
  if (!batched_)
    return btMultiBodyConstraintSolver::solveGroupCacheFriendlyIterations(
        bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
  residual_threshold_ = info.m_leastSquaresResidualThreshold;
  plan(info);
  const size_t tasks = tasks_.size();
  if (tasks > task_capacity_) {
    task_capacity_ = std::max(tasks, 2 * task_capacity_);
    claimed_ = std::make_unique<std::atomic<bool>[]>(task_capacity_);
    done_ = std::make_unique<std::atomic<bool>[]>(task_capacity_);
  }
  for (size_t t = 0; t < tasks; ++t) {
    claimed_[t].store(false, std::memory_order_relaxed);
    done_[t].store(false, std::memory_order_relaxed);
  }
  task_residual_.resize(tasks);
  done_count_.store(0, std::memory_order_relaxed);
  any_split_.store(false, std::memory_order_relaxed);
  if (tasks > 0) pool_.run(pool_.size(), [this](unsigned participant) { work(participant); });
  return 0;
}

// Every participant walks the steps in order and takes what is left of
// each, its own piece first, and runs a task it took once the tasks it
// depends on are done. At the start of an iteration it waits for every
// task before, and decides from their residuals whether the iterations
// stop there: every participant reads the same residuals, so they agree.
// Whoever holds a task waits only for tasks before it, each taken (the
// participants take them in order) and the first one not done free to run:
// the waits end whatever the number of threads.
void BatchedIslandSolver::work(unsigned participant) {
  bool converged[2] = {false, false};  // per group: stopped early
  bool skip = false;
  int skipped = 0;  // tasks of the split iterations when nothing is deep enough for them
  for (int s = 0; s < static_cast<int>(steps_.size()); ++s) {
    const Step& step = steps_[s];
    const Iteration& iteration = iterations_[step.iteration];
    if (step.opens_iteration) {
      waitUntil([&] { return done_count_.load(std::memory_order_acquire) >= iteration.task_begin - skipped; });
      // The set-up is done: without a split row anywhere, the split
      // iterations change nothing.
      if (s == split_steps_.first && s < split_steps_.second && !any_split_.load(std::memory_order_relaxed)) {
        skipped = split_tasks_;
        s = split_steps_.second - 1;
        continue;
      }
      skip = step.group >= 0 && converged[step.group];
      if (!skip && iteration.previous >= 0) {
        const Iteration& previous = iterations_[iteration.previous];
        btScalar residual = 0;
        for (int k = previous.task_begin; k < previous.task_end; ++k) residual = btMax(residual, task_residual_[k]);
        skip = converged[step.group] = residual <= residual_threshold_;
      }
    }
    // Participant p starts at the p-th share of the pieces, the regions a
    // worker writes the same from pass to pass.
    const unsigned start = participant * static_cast<unsigned>(step.pieces) / pool_.size();
    for (int k = 0; k < step.pieces; ++k) {
      const int t = step.task_begin + static_cast<int>((start + k) % step.pieces);
      if (claimed_[t].load(std::memory_order_relaxed) || claimed_[t].exchange(true, std::memory_order_relaxed))
        continue;
      const Task& task = tasks_[t];
      btScalar residual = 0;
      if (!skip) {
        for (int d = task.dep_begin; d < task.dep_end; ++d) {
          const std::atomic<bool>& dep = done_[iteration.task_begin + deps_[d]];
          waitUntil([&] { return dep.load(std::memory_order_acquire); });
        }
        residual = runPiece(step.pass, task.unit_begin, task.unit_end);
      }
      task_residual_[t] = residual;
      // Sequentially consistent with the sleepers' count (see waitUntil).
      done_[t].store(true, std::memory_order_seq_cst);
      done_count_.fetch_add(1, std::memory_order_seq_cst);
      if (sleepers_.load(std::memory_order_seq_cst) > 0) done_count_.notify_all();
    }
  }
}

// A sleeper is counted before it reads the count of tasks done, and a task
// is marked and counted done before its thread reads the sleepers: either
// the sleeper sees the task done, or the thread sees the sleeper and wakes
// it.
template <typename Done>
void BatchedIslandSolver::waitUntil(Done&& done) {
  if (spinUntil(done)) return;
  for (;;) {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const int count = done_count_.load(std::memory_order_seq_cst);
    if (!done()) done_count_.wait(count, std::memory_order_seq_cst);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    if (done()) return;
  }
}

btScalar BatchedIslandSolver::runPiece(Pass pass, int unit_begin, int unit_end) {
  // The piece's largest squared change scaled as Bullet's residual. Only
  // whether the iteration's largest is above the threshold matters: once
  // the piece's is, its other rows are not scaled (a division each).
  btScalar residual = 0;
  const auto track = [&](btScalar delta, const btSolverConstraint& c) {
    if (residual > residual_threshold_) return;
    const btScalar change = delta * (btScalar(1) / c.m_jacDiagABInv);
    residual = btMax(residual, change * change);
  };
  bool split = false;
  for (int u = unit_begin; u < unit_end; ++u) {
    Unit& unit = all_.units[u];
    btSolverBody& a = m_tmpSolverBodyPool[unit.body_a];
    btSolverBody& b = m_tmpSolverBodyPool[unit.body_b];
    switch (pass) {
      case Pass::SETUP:
        convertUnit(unit, setup_info_);
        split = split || unit.penetrating;
        if (warm_start_)
          for (int r = unit.contact_begin; r < unit.contact_end; ++r) {
            const btSolverConstraint& c = m_tmpSolverContactConstraintPool[r];
            const btScalar impulse = btScalar(c.m_appliedImpulse);
            a.internalApplyImpulse(c.m_contactNormal1 * a.internalGetInvMass(), c.m_angularComponentA, impulse);
            b.internalApplyImpulse(-c.m_contactNormal2 * b.internalGetInvMass(), -c.m_angularComponentB, -impulse);
          }
        break;
      case Pass::SPLIT:
        if (!unit.penetrating) break;
        for (int r = unit.contact_begin; r < unit.contact_end; ++r) {
          btSolverConstraint& c = m_tmpSolverContactConstraintPool[r];
          track(solveRow<Row::SPLIT>(a, b, c), c);
        }
        break;
      case Pass::NORMAL:
        for (int r = unit.contact_begin; r < unit.contact_end; ++r) {
          btSolverConstraint& c = m_tmpSolverContactConstraintPool[r];
          track(solveRow<Row::NORMAL>(a, b, c), c);
          normal_impulse_[static_cast<size_t>(r)] = btScalar(c.m_appliedImpulse);
        }
        break;
      case Pass::FRICTION: {
        // Each friction row is bounded by its point's normal impulse of
        // this iteration (boundFrictionRow; kept beside the rows by the
        // normal pass: the friction pass would otherwise reach back into
        // rows long out of the cache).
        const int end = unit.friction_begin + frictions_per_point_ * (unit.contact_end - unit.contact_begin);
        for (int r = unit.friction_begin; r < end; ++r) {
          btSolverConstraint& f = m_tmpSolverContactFrictionConstraintPool[r];
          if (boundFrictionRow(f, normal_impulse_[static_cast<size_t>(f.m_frictionIndex)]))
            track(solveRow<Row::FRICTION>(a, b, f), f);
        }
        break;
      }
    }
  }
  if (split) any_split_.store(true, std::memory_order_relaxed);
  return residual;
}

}  // namespace HX::Detail
