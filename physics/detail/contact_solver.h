#pragma once
// Internal: the multibody constraint solver of one island worker. Include
// only from .cpp files (Bullet headers).
//
// Bullet's btMultiBodyConstraintSolver, with two changes to the setup of its
// rows and none to their solve:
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
//   multibody constraints, keep Bullet's own setup.

#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>

#include "physics/detail/multibody_response.h"

namespace HX::Detail {

class ContactSolver final : public btMultiBodyConstraintSolver {
 public:
  void solveMultiBodyGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
                           btTypedConstraint** constraints, int numConstraints,
                           btMultiBodyConstraint** multiBodyConstraints, int numMultiBodyConstraints,
                           const btContactSolverInfo& info, btIDebugDraw* debugDrawer, btDispatcher* dispatcher) override;

 protected:
  void convertContacts(btPersistentManifold** manifolds, int numManifolds, const btContactSolverInfo& info) override;

 private:
  // The normal and friction rows of a manifold touching a link.
  void convertLinkContact(btPersistentManifold* manifold, const btContactSolverInfo& info);
  btMultiBodySolverConstraint& addLinkContactRow(btMultiBodyConstraintArray& rows, btPersistentManifold* manifold,
                                                 btManifoldPoint& cp, int solverBodyA, int solverBodyB);
  // Bullet's setupMultiBodyContactConstraint for a row made by
  // addLinkContactRow; `relaxation` is set to the solver's.
  void setupLinkContactRow(btMultiBodySolverConstraint& row, const btVector3& normal, btManifoldPoint& cp,
                           const btContactSolverInfo& info, btScalar& relaxation, bool friction);

  MultiBodyResponses responses_;
};

}  // namespace HX::Detail
