#pragma once
// Internal: the multibody constraint solver of one island worker. Include
// only from .cpp files (Bullet headers).
//
// Bullet's btMultiBodyConstraintSolver, with these changes:
// - the Jacobian arrays are reserved for the whole group first (Bullet grows
//   them by exactly one row's entries per contact row, which copies them once
//   per row: quadratic in the contacts of a step);
// - a multibody's response to a row (the velocity change per unit impulse)
//   comes from its response matrix, computed once per solve
//   (MultiBodyResponses), instead of one articulated-body pass per row. Link
//   contact and friction rows are set up here with Bullet's arithmetic
//   otherwise (error reduction, restitution, friction directions and
//   anchors, articulated warm starting); the engine's joint rows use the same
//   responses. Contacts with rolling or spinning friction, and other
//   multibody constraints, keep Bullet's own setup;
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
//   within the same bound, whether or not its links touch anything.

#include <vector>

#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>

#include "physics/detail/multibody_response.h"

namespace HX::Detail {

class ArticulationJointRows;

class ContactSolver final : public btMultiBodyConstraintSolver {
 public:
  void solveMultiBodyGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                           btTypedConstraint** constraints, int numConstraints,
                           btMultiBodyConstraint** multiBodyConstraints, int numMultiBodyConstraints,
                           const btContactSolverInfo& info, btIDebugDraw* debugDrawer, btDispatcher* dispatcher) override;

 protected:
  void convertContacts(btPersistentManifold** manifolds, int numManifolds, const btContactSolverInfo& info) override;
  // Bullet's push-out of rigid bodies, then the link rows' (solved apart
  // from the velocities, into the multibodies' split velocities).
  void solveGroupCacheFriendlySplitImpulseIterations(btCollisionObject** bodies, int numBodies,
                                                     btPersistentManifold** manifolds, int numManifolds,
                                                     btTypedConstraint** constraints, int numConstraints,
                                                     const btContactSolverInfo& info,
                                                     btIDebugDraw* debugDrawer) override;

 private:
  // The normal and friction rows of a manifold touching a link.
  void convertLinkContact(btPersistentManifold* manifold, const btContactSolverInfo& info);
  btMultiBodySolverConstraint& addLinkContactRow(btMultiBodyConstraintArray& rows, btPersistentManifold* manifold,
                                                 btManifoldPoint& cp, int solverBodyA, int solverBodyB);
  // Bullet's setupMultiBodyContactConstraint for a row made by
  // addLinkContactRow; `relaxation` is set to the solver's.
  void setupLinkContactRow(btMultiBodySolverConstraint& row, const btVector3& normal, btManifoldPoint& cp,
                           const btContactSolverInfo& info, btScalar& relaxation, bool friction, btScalar pushOut);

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
