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
//   engine's joint rows use the same responses. Contacts with rolling or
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
//   faster than that limit, and it carries no joint beyond a limit. A joint
//   beyond its limit (started outside its range) is brought back so too,
//   within the same bound, whether or not its links touch anything;
// - in an island with multibodies, the contacts of its rigid bodies with
//   each other and with static bodies are link contacts too (set up and
//   pushed out as above), so that a rigid body a robot touches has one
//   contact model; islands of rigid bodies alone keep Bullet's rows;
// - an island whose rows are all multibody rows (link contacts against
//   links or static bodies, without rolling or spinning friction, and the
//   engine's joint rows) is iterated by RowSolver, in Bullet's order and
//   arithmetic, on a compact copy of its rows; the solver's velocity change
//   reaches the multibodies once, at the end, instead of row by row, and a
//   friction row is set up only once its contact presses. Other islands keep
//   Bullet's iterations.

#include <utility>
#include <vector>

#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>

#include "physics/detail/multibody_response.h"
#include "physics/detail/prefetch.h"
#include "physics/detail/row_solver.h"

namespace HX::Detail {

class ArticulationJointRows;

class ContactSolver final : public btMultiBodyConstraintSolver,
                            private RowSolver::PendingRows,
                            private RowEndRecorder {
 public:
  // Who iterates an island of multibody rows: RowSolver, or Bullet's own
  // iterations (the reference RowSolver must agree with bit for bit).
  enum class Iterations { kRowSolver, kBullet };
  // How the rows of a contact between two moving bodies start: from the
  // whole impulses of the point's last step (the engine's), or as Bullet
  // starts every contact's (the reference of Bullet's own solver).
  enum class HeldStart { kWhole, kBullet };
  explicit ContactSolver(Iterations iterations = Iterations::kRowSolver, HeldStart held = HeldStart::kWhole)
      : iterations_(iterations), heldStart_(held) {}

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
  int recordRowEnd(int jacobianIndex, const btScalar* jacobian, const btScalar* response, int first,
                   int size) override;
  const RowSolver::EndData& endOf(int end) const {
    return rows_.endData(ownIterations_ ? end : endAt_[static_cast<size_t>(end)]);
  }
  // Copies the rows into rows_ (once a solve) and lists their multibodies.
  void loadRows();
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
  // addLinkContactRow; `relaxation` is set to the solver's.
  // `held`: both bodies move (see convertLinkContact); a friction row of
  // such a contact starts from `warmStart`.
  void setupLinkContactRow(btMultiBodySolverConstraint& row, const btVector3& normal, btManifoldPoint& cp,
                           const btContactSolverInfo& info, btScalar& relaxation, bool friction, btScalar pushOut,
                           bool held = false, btScalar warmStart = 0);

  // The normal row at `index` pushes out; `limit` (m/s) bounds its bodies.
  void addPushRow(int index, btScalar limit);
  // `body` (delta-velocity slot `slot`) pushes out, no point of it faster
  // than `limit` (m/s, the least of its rows' limits).
  void addPushBody(btMultiBody* body, int slot, btScalar limit);
  // One push iteration of a row, its accumulated push impulse kept within
  // [lower, upper]; returns the change of the row's velocity.
  btScalar resolvePushRow(btMultiBodySolverConstraint& row, btScalar lower, btScalar upper);
  struct PushLimit;
  btScalar resolvePushLimit(PushLimit& limit);  // the change of the DOF's velocity
  template <typename Visit>
  void forEachPushLimit(btScalar h, Visit&& visit);

  MultiBodyResponses responses_;
  // RowSolver's iterations this solve: its rows and the multibodies they
  // move with their delta-velocity slots.
  Iterations iterations_;
  HeldStart heldStart_;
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
  struct PushLimit {
    int slot;   // the multibody's delta-velocity slot
    int index;  // the DOF's index in its velocity vector
    btScalar target;
    btScalar impulse;
    bool upper;
    const MultiBodyResponse* response;
  };
  std::vector<int> pushRows_;
  std::vector<int> pushFrictionRows_;  // their friction rows
  std::vector<PushBody> pushBodies_;
  std::vector<PushLimit> pushLimits_;
  std::vector<int> pushBodyOf_;
  std::vector<btScalar> pushVelocities_;
};

}  // namespace HX::Detail
