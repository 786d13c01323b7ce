#pragma once
// Internal: the multibody constraint solver of one island worker. Include
// only from .cpp files (Bullet headers).
//
// Bullet's btMultiBodyConstraintSolver, with these changes:
// - the Jacobian arrays are reserved for the whole group first (Bullet grows
//   them by exactly one row's entries per contact row, which copies them once
//   per row: quadratic in the contacts of a step); with RowSolver's
//   iterations (below) they hold the row being set up alone, and RowSolver
//   keeps each row end's Jacobian entries that are not zero and the span of
//   its response from its set-up on (Bullet's layout, 6 + DOFs numbers each
//   per row end, took 1 GB for 4 000 contacts and drives on a multibody of
//   4 000 DOFs);
// - a multibody's response to a row (the velocity change per unit impulse)
//   comes from its response matrix, computed once per solve
//   (MultiBodyResponses), instead of one articulated-body pass per row. Link
//   contact and friction rows are set up here with Bullet's arithmetic
//   otherwise (error reduction, restitution, friction directions and
//   anchors, articulated warm starting, except that a contact between two
//   bodies that both move starts from its last impulses whole); the
//   engine's joint rows use the same responses. A contact's rows act at one
//   point midway between the two surfaces, on both bodies (see
//   setupLinkContactRow). Contacts with rolling or
//   spinning friction, and other multibody constraints, keep Bullet's own
//   setup;
// - a link contact whose point the bodies cannot move along its normal (it
//   lies on a joint's axis: a capsule's end cap centred on its hinge, a point
//   under the centre of a ball joint) has no normal row: what Bullet would
//   solve there is round-off, with impulses up to its 1e10 limit;
// - with split impulses (the world's setting; Bullet pushes links out through
//   their velocities), link contacts push out of penetrations apart from the
//   velocities, as Bullet pushes rigid bodies out: the rows' push-out targets
//   are solved, against the contacts' friction, into the multibodies' split
//   velocities, which move their positions for one step and are then
//   dropped. Link contacts rest kPushOutSlop (0.5 mm) deep: a row lets its
//   point sink that far, and pushes out what lies deeper (once past a margin
//   of 0.05 mm, what a resting point drifts by). The push-out
//   of a point is at most its contact's push-out limit (pushOutLimit), that
//   of each multibody is slowed until no point of its bodies' shapes moves
//   faster than that limit, and it carries no joint beyond a limit (such a
//   joint is held at its limit by an impulse, which the rows then push
//   against: see ContactSolver::lockPushLimits). A joint
//   beyond its limit (started outside its range) is brought back so too,
//   within the same bound, whether or not its links touch anything. Where
//   the move would give a multibody kinetic energy (its same velocities
//   moving its displaced bodies faster), they change back to each body's
//   motion before it (keepPushedMotion);
// - in an island with multibodies, the contacts of its rigid bodies with
//   each other and with static bodies are link contacts too (set up and
//   pushed out as above), so that a rigid body a robot touches has one
//   contact model; islands of rigid bodies alone keep Bullet's rows;
// - an island whose rows are all multibody rows (link contacts against
//   links or static bodies, without rolling or spinning friction, and the
//   engine's joint rows) is iterated by RowSolver, in Bullet's order and
//   arithmetic, on a compact copy of its rows; the solver's velocity change
//   reaches the multibodies once, at the end, instead of row by row, and a
//   friction row is set up only once its contact presses. An island whose
//   rows are few for their Jacobians and responses is swept in constraint
//   space (RowSolver::couple, where couplingPays: the same rows, order and
//   per-row arithmetic, other round-off). Other islands keep Bullet's
//   iterations;
// - a friction row of a rigid-body contact (Bullet's rows) whose point holds
//   no normal impulse gives back the impulse its warm start gave it, as the
//   link contacts' rows do (boundFrictionRow).

#include <utility>
#include <vector>

#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>

#include "physics/detail/multibody_response.h"
#include "physics/detail/prefetch.h"
#include "physics/detail/row_coupling.h"
#include "physics/detail/row_solver.h"

namespace HX::Detail {

class ArticulationJointRows;

class ContactSolver final : public btMultiBodyConstraintSolver,
                            private RowSolver::PendingRows,
                            private RowEndRecorder {
 public:
  // Who iterates an island of multibody rows: RowSolver, in constraint
  // space where that costs less (kCoupled: the same rows, order and per-row
  // arithmetic, other round-off), in constraint space whatever it costs
  // (kCoupledAlways, the reference of the coupled sweeps) or always over the
  // velocities (kRowSolver), or Bullet's own iterations (the reference
  // kRowSolver must agree with bit for bit).
  enum class Iterations { kCoupled, kCoupledAlways, kRowSolver, kBullet };
  // How the rows of a contact between two moving bodies start: from the
  // whole impulses of the point's last step (the engine's), or as Bullet
  // starts every contact's (the reference of Bullet's own solver).
  enum class HeldStart { kWhole, kBullet };
  // Where the rows of a link contact act: at one point midway between the
  // two surfaces, on both bodies (the engine's), or each body at its own
  // surface point (Bullet's, the reference of Bullet's own solver).
  enum class RowPoint { kMidway, kBullet };
  // How the push-out sweeps its rows: where they are few and all on
  // multibodies (ContactSolver::couplesSweep), in constraint space, each
  // row's J·v kept and moved by its coupling to the others (the engine's:
  // the same iterations with other round-off), else row by row over the
  // push velocities; or always row by row (the reference of the coupled
  // sweeps).
  enum class PushSweeps { kCoupled, kRowByRow };
  explicit ContactSolver(Iterations iterations = Iterations::kCoupled, HeldStart held = HeldStart::kWhole,
                         RowPoint point = RowPoint::kMidway, PushSweeps push = PushSweeps::kCoupled)
      : iterations_(iterations), heldStart_(held), rowPoint_(point), pushSweeps_(push) {}

  // An island solver's use: forgets the responses of earlier islands, then
  // computes `body`'s for its forward dynamics, which the island's solve
  // then takes for its rows (MultiBodyResponses::prepare).
  void startIsland() { responses_.clear(); }
  // A queue of what the next island reads, a few lines of which each
  // iteration of this solve fetches (null: none).
  void fetchAhead(PrefetchQueue* queue) { ahead_ = queue; }
  MultiBodyResponse& prepareResponse(const btMultiBody& body) {
    return responses_.prepare(body, m_data.scratch_r, m_data.scratch_v);
  }

  void solveMultiBodyGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                           btTypedConstraint** constraints, int numConstraints,
                           btMultiBodyConstraint** multiBodyConstraints, int numMultiBodyConstraints,
                           const btContactSolverInfo& info, btIDebugDraw* debugDrawer, btDispatcher* dispatcher) override;

 protected:
  btScalar solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints,
                                int numConstraints, const btContactSolverInfo& info,
                                btIDebugDraw* debugDrawer) override;
  // With RowSolver's iterations, Bullet's iteration loop in one call of
  // RowSolver's (the same sweeps, in order, stopping where Bullet's loop
  // stops); else Bullet's own.
  btScalar solveGroupCacheFriendlyIterations(btCollisionObject** bodies, int numBodies,
                                             btPersistentManifold** manifolds, int numManifolds,
                                             btTypedConstraint** constraints, int numConstraints,
                                             const btContactSolverInfo& info, btIDebugDraw* debugDrawer) override;
  btScalar solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int numBodies,
                                         const btContactSolverInfo& info) override;
  void convertContacts(btPersistentManifold** manifolds, int numManifolds, const btContactSolverInfo& info) override;
  // Bullet's push-out of rigid bodies, then the link rows' (solved apart
  // from the velocities, into the multibodies' split velocities).
  void solveGroupCacheFriendlySplitImpulseIterations(btCollisionObject** bodies, int numBodies,
                                                     btPersistentManifold** manifolds, int numManifolds,
                                                     btTypedConstraint** constraints, int numConstraints,
                                                     const btContactSolverInfo& info,
                                                     btIDebugDraw* debugDrawer) override;

 private:
  // One sweep of the rigid-body contacts' friction rows, in Bullet's order
  // and arithmetic, bounded by boundFrictionRow; returns the largest
  // squared velocity change of a row, as Bullet's residual.
  btScalar solveRigidFriction();
  // Whether RowSolver can iterate the island (see above).
  static bool multiBodyRowsOnly(btPersistentManifold** manifolds, int numManifolds, int numConstraints,
                                btMultiBodyConstraint** multiBodyConstraints, int numMultiBodyConstraints);
  // The velocity change of a warm-started row end (`end`: the row's index
  // for it): into the solve's delta velocities, and with Bullet's
  // iterations the multibody's too.
  void warmStartEnd(btMultiBody& body, int end, btScalar impulse, int slot);
  // A row end's data is kept by RowSolver (addEndData) when it is set up.
  // With RowSolver's iterations a row keeps its ends' indices there, and
  // Bullet's arrays hold the row being set up alone; with Bullet's, a row
  // keeps its ends' jacobianIndex (Bullet's iterations read its arrays), by
  // which endAt_ finds the data.
  int recordRowEnd(int jacobianIndex, const btScalar* jacobian, const int* nonzero, int count,
                   const btScalar* response, int first, int size) override;
  const RowSolver::EndData& endOf(int end) const {
    return rows_.endData(ownIterations_ ? end : endAt_[static_cast<size_t>(end)]);
  }
  // Copies the rows into rows_ (once a solve) and lists their multibodies.
  void loadRows();
  // solveSingleIteration's share of the next island's lines (fetchAhead).
  void issueAhead(int iteration, const btContactSolverInfo& info);
  // Adds the multibody ends of `row` to rows_'s row `r`.
  void addRowEnds(int r, const btMultiBodySolverConstraint& row);
  // With RowSolver's iterations, a friction row of a contact that does not
  // push out is set up only once its normal row holds an impulse
  // (setUp); until then it holds what the solve's finish reads of a row
  // without impulse.
  void deferFrictionRow(btMultiBodySolverConstraint& row, btVector3& direction, btManifoldPoint& cp, btScalar pushOut,
                        bool held);
  void setUp(int row) override;
  // An upper bound on the speed of the fastest point of the multibody at
  // delta-velocity slot `slot` (fastestPoint) per square root of the
  // kinetic energy (times two) of its velocities: the largest over its
  // moving bodies of 1/√m + reach/√(least principal moment), infinite for a
  // body without mass or inertia. Once per multibody and solve.
  btScalar speedPerRootEnergy(const btMultiBody& body, int slot);

  // The normal and friction rows of a manifold touching a link.
  void convertLinkContact(btPersistentManifold* manifold, const btContactSolverInfo& info);
  btMultiBodySolverConstraint& addLinkContactRow(btMultiBodyConstraintArray& rows, btPersistentManifold* manifold,
                                                 btManifoldPoint& cp, int solverBodyA, int solverBodyB);
  // Bullet's setupMultiBodyContactConstraint for a row made by
  // addLinkContactRow; `relaxation` is set to the solver's. `point`: the
  // index of the point's normal row, whose set-up comes first.
  // `held`: both bodies move (see convertLinkContact); a friction row of
  // such a contact starts from `warmStart`.
  void setupLinkContactRow(btMultiBodySolverConstraint& row, const btVector3& normal, btManifoldPoint& cp, int point,
                           const btContactSolverInfo& info, btScalar& relaxation, bool friction, btScalar pushOut,
                           bool held = false, btScalar warmStart = 0);

  // The normal row at `index` pushes out; `limit` (m/s) bounds its bodies.
  void addPushRow(int index, btScalar limit);
  // `body` (delta-velocity slot `slot`) pushes out, no point of it faster
  // than `limit` (m/s, the least of its rows' limits).
  void addPushBody(btMultiBody* body, int slot, btScalar limit);
  struct LockedRow;
  struct PushEnd;
  struct PushRow;
  // Compact copies of the push rows (pushSweep_, with their impulses in
  // pushImpulse_), made as the push-out starts: they point into rows_'s
  // kept entries and responses, which no row end is added to until the
  // push-out is done.
  void loadPushRows();
  // Up to `iterations` sweeps over `sweep` (pushSweep_ or lockedSweep_: the
  // normal rows, then their friction rows), each row's accumulated push
  // impulse kept within its bounds; stops after the first sweep whose
  // largest change of a row's velocity is below kPushConverged. Where the
  // sweep is coupled (couplesSweep), the push velocities change once, after
  // the last sweep. `atRest`: the push velocities are all zero (the first
  // sweeps of a solve).
  void iteratePush(const std::vector<PushRow>& sweep, int iterations, bool atRest);
  // iteratePush's coupled sweeps.
  void iterateCoupledPush(const std::vector<PushRow>& sweep, int iterations, bool atRest);
  // Whether `sweep` is swept coupled (see the .cpp).
  bool couplesSweep(const std::vector<PushRow>& sweep) const;
  // One row of iteratePush (sweep index `at`); the change of its impulse.
  template <int Ends, bool Rigid>
  btScalar resolvePush(const PushRow& row, btScalar* impulses, size_t at);
  // The same row in constraint space (its J·v from pushCoupling_).
  template <int Blocks>
  btScalar resolveCoupledPush(const PushRow& row, btScalar* impulses, size_t at, const RowCoupling::View& coupling);
  // What both forms share of a row's step: its bounds on its accumulated
  // impulse (a friction row's from its normal row's impulse), and from its
  // velocity `velocity` its accumulated impulse `applied` kept within them;
  // the impulse's change.
  static void pushBounds(const PushRow& row, const btScalar* impulses, btScalar& lower, btScalar& upper);
  static btScalar stepPush(const PushRow& row, btScalar& applied, btScalar velocity, btScalar lower, btScalar upper);
  // A row's change of velocity from its impulse change, and whether it keeps
  // iteratePush's sweep from being the last.
  static btScalar pushChange(const PushRow& row, btScalar impulse);
  static bool unconverged(const PushRow& row, btScalar impulse);
  // A locked row's end adds its impulse change to the impulses holding its
  // locked DOFs.
  void holdLocks(const PushEnd& end, btScalar impulse);
  // Couples the rows of `sweep` in pushCoupling_ over the push velocities
  // (`atRest`: all zero, left unread); whether an end of them holds locked
  // DOFs.
  bool couplePush(const std::vector<PushRow>& sweep, bool atRest);
  // The range of each DOF's push velocity in a step of `h` (see the .cpp),
  // and a visit of each with its push velocity.
  void listPushLimits(btScalar h);
  template <typename Visit>
  void forEachPushLimit(Visit&& visit);
  // Changes the velocities of the multibodies that push out back to their
  // bodies' motion before the push-out's move (see the .cpp).
  void keepPushedMotion(const btContactSolverInfo& info);
  // The push-out held within the joint limits it would pass (see the .cpp).
  void lockPushLimits(const btContactSolverInfo& info);
  // Locks the DOFs of lockDofs_: factors each multibody's block of them,
  // moves its push velocities onto their targets and sets up lockedRows_.
  // False when a block is not positive definite.
  bool setUpLocks(const btContactSolverInfo& info);

  MultiBodyResponses responses_;
  // RowSolver's iterations this solve: its rows and the multibodies they
  // move with their delta-velocity slots.
  Iterations iterations_;
  HeldStart heldStart_;
  RowPoint rowPoint_;
  bool ownIterations_ = false;
  PrefetchQueue* ahead_ = nullptr;
  bool rowsLoaded_ = false, iterated_ = false;
  bool heldFriction_ = false;  // a friction row of this solve starts from an impulse
  RowSolver rows_;
  std::vector<std::pair<btMultiBody*, int>> rowBodies_;
  std::vector<char> slotSeen_;   // by delta-velocity slot
  // Deferred friction rows by friction row index (direction null: set up).
  struct DeferredFriction {
    btVector3* direction;  // in its contact point
    btManifoldPoint* point;
    btScalar pushOut;
    bool held;
  };
  std::vector<DeferredFriction> deferred_;
  // By contact point (its normal row's index) and end (A, B): the motion of
  // the point on the end's multibody, found by its normal row's set-up and
  // taken by its friction rows' instead of walking the tree again. Kept
  // across solves (storage only).
  std::vector<MultiBodyResponse::PointMotion> pointMotions_;
  const btContactSolverInfo* info_ = nullptr;  // this solve's
  std::vector<int> endAt_;  // with Bullet's iterations: a row end's data in rows_, by its jacobian index
  std::vector<btScalar> speedPerRootEnergy_;  // by delta-velocity slot, < 0: not known yet
  // Push-out of this solve: the normal rows with a push target and their
  // friction rows, the multibodies they move with their limits (by
  // delta-velocity slot), and the push velocities (laid out as the delta
  // velocities).
  struct PushBody {
    btMultiBody* body;
    int slot;
    btScalar limit;
    const ArticulationJointRows* joints;  // its joint limits, if it has any
  };
  std::vector<int> pushRows_;
  std::vector<int> pushFrictionRows_;  // their friction rows
  std::vector<PushBody> pushBodies_;
  std::vector<int> pushBodyOf_;
  std::vector<btScalar> pushVelocities_;
  // DOFs the push-out holds at a limit's bound, grouped by push body, and
  // the generalized impulse holding each (its sign says which way it holds).
  struct LockedDof {
    int body;   // into pushBodies_
    int index;  // in the multibody's velocity vector
    btScalar target;
    bool upper;  // the bound is the DOF's highest push velocity
    btScalar impulse;
  };
  // A multibody's locked DOFs: lockDofs_[first, first + count), their
  // response columns in lockColumns_ from `columns` (count × size), the
  // factor of their block in lockFactor_ from `factor` (count × count).
  struct LockGroup {
    int first, count, columns, factor, size;
  };
  // A push row as it acts with locked DOFs held: its set-up for the locked
  // responses, and per end the offset in lockedResponses_ of its locked
  // response over the span [first, end) of velocities it moves (as a row
  // end's response is kept) and of its weights on the group's locked DOFs
  // (count entries), or -1 for an end on a body without locks.
  struct LockedRow {
    btScalar rhs, cfm, inverse;
    int response[2], first[2], end[2], weights[2], group[2];
  };
  // A DOF's range of push velocities (listPushLimits).
  struct PushLimit {
    int body;   // into pushBodies_
    int index;  // in the multibody's velocity vector
    btScalar lowest, highest;
  };
  std::vector<PushLimit> pushLimits_;
  std::vector<LockedDof> lockDofs_;
  std::vector<LockGroup> lockGroups_;
  std::vector<int> lockGroupOf_;  // by push body, -1: none
  std::vector<btScalar> lockColumns_, lockFactor_, lockedResponses_, lockScratch_;
  std::vector<btScalar> lockResponse_;  // a locked row end's response over 6 + DOFs, while it is set up
  std::vector<LockedRow> lockedRows_;
  std::vector<int> lockedNormal_, lockedFriction_;  // by position in pushRows_ and pushFrictionRows_, -1: none
  // A push row as a sweep reads it (pushRows_, then pushFrictionRows_):
  // its set-up, its bounds (a friction row's are its coefficient times its
  // normal row's impulse), and its ends that move, in the row's order (A,
  // then B; an end on a body that never moves, such as the ground, adds
  // nothing and is left out). A multibody end keeps where its Jacobian's
  // kept entries and its response (over [first, first + count) of its slot)
  // are, and, in lockedSweep_, the weights of its locked response on its
  // group's locked DOFs (lockDofs_[lockFirst, lockFirst + lockCount)); a
  // rigid end is read from the row. `guarded`: a locked row, which does
  // nothing where its inverse is not positive.
  struct PushEnd {
    int slot;  // -1: a rigid body's solver body
    int side;  // 0: A, 1: B
    RowSolver::Entries jacobian;
    const btScalar* response;
    int first, count;
    const btScalar* weights;
    int lockFirst, lockCount;
  };
  struct PushRow {
    btScalar rhs, cfm, inverse, lower, upper, friction;
    btScalar unmixed;  // 1 − cfm: the part of an impulse change that moves the velocity
    int normal;  // a friction row's normal row (its index in the sweep), -1 for a normal row
    bool guarded;
    bool rigid;  // an end on a rigid body (swept apart, as a row without ends)
    int ends;    // 0 to 2
    PushEnd end[2];
    btMultiBodySolverConstraint* row;
  };
  std::vector<PushRow> pushSweep_, lockedSweep_;
  std::vector<btScalar> pushImpulse_;  // by index in the sweeps
  PushSweeps pushSweeps_;
  // A coupled sweep's coupling through the multibodies (by sweep index; set
  // up again for each locked round's responses).
  RowCoupling pushCoupling_;
  std::vector<btScalar> pushStart_;  // a coupled locked sweep's impulses as it starts
  std::vector<btScalar> keptScratch_;  // keepPushedMotion's velocities, displacement and change
};

}  // namespace HX::Detail
