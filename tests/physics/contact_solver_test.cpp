// The island workers' solver moves a multibody as Bullet's own multibody
// solver does, to round-off, when link contacts push out of penetrations
// through their velocities (no split impulses, as Bullet does): a driven
// four-legged body standing on the ground (link contacts on a static plane,
// friction in two directions, warm-started), with a rigid box landing on its
// back (contacts between a link and a rigid body), its drives, armature and
// limits as the engine's joint rows.

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btStaticPlaneShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "physics/articulation_joint_rows.h"
#include "physics/detail/contact_solver.h"

namespace HX::Detail {
namespace {

struct SceneCase {
  std::string name;
  bool box;          // a rigid box dropped on the body's back
  double armature;   // of every joint
  bool warmStart;    // articulated warm starting
  // Only for the comparison of the solver's own iterations with Bullet's:
  bool splitImpulse = false;   // the engine's push-out, apart from the velocities
  bool fixedBase = false;      // the body hangs from a fixed base, its feet on the ground
  bool multiBodyBox = false;   // the box is a multibody of no links (contacts between two multibodies)
  int legs = 4;                // more than 4: on a grid 10 cm apart
  double limitSpan = 0;        // > 0: each joint's limits that far either side of its crouch (rad), else ±2
  int innerIterations = 1;     // of the joint rows per iteration
  double spacing = 0;          // > 0: more than 4 legs in rows this far apart (m), their feet touching each other
  double residualThreshold = 0;  // the iterations stop after one whose residual is at most it
};

// One Bullet world with a quadruped of two revolute joints a leg, sphere
// feet, PD drives holding a crouch, on a ground plane.
class Scene {
 public:
  Scene(const SceneCase& c, std::unique_ptr<btMultiBodyConstraintSolver> solver)
      : fixedBase_(c.fixedBase), dispatcher_(&config_), solver_(std::move(solver)),
        world_(&dispatcher_, &broadphase_, solver_.get(), &config_) {
    world_.setGravity(btVector3(0, 0, -9.81));
    btContactSolverInfo& info = world_.getSolverInfo();
    info.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_DISABLE_IMPLICIT_CONE_FRICTION;
    if (c.warmStart) info.m_solverMode |= SOLVER_USE_ARTICULATED_WARMSTARTING;
    info.m_numIterations = 20;
    info.m_numNonContactInnerIterations = c.innerIterations;
    info.m_leastSquaresResidualThreshold = c.residualThreshold;
    // Bullet pushes links out of penetrations through their velocities; the
    // engine's solver does so too without split impulses.
    info.m_splitImpulse = c.splitImpulse;

    ground_ = std::make_unique<btRigidBody>(0.0, nullptr, &plane_);
    ground_->setFriction(1.0);
    world_.addRigidBody(ground_.get());

    const int legs = c.legs, links = 2 * legs;
    body_ = std::make_unique<btMultiBody>(links, 2.0, btVector3(0.02, 0.05, 0.06), c.fixedBase, false);
    std::vector<JointDofRow> dofs;
    for (int leg = 0; leg < legs; ++leg) {
      const btVector3 hip = legs == 4      ? btVector3(leg < 2 ? 0.2 : -0.2, leg % 2 ? 0.1 : -0.1, 0)
                            : c.spacing > 0 ? btVector3(c.spacing * (leg - 0.5 * (legs - 1)), 0, 0)
                                            : btVector3(0.1 * (leg % 16) - 0.75, 0.1 * (leg / 16) - 0.4, 0);
      body_->setupRevolute(2 * leg, 0.2, btVector3(2e-4, 2e-4, 1e-4), -1, btQuaternion::getIdentity(),
                           btVector3(0, 1, 0), hip, btVector3(0, 0, -0.08), true);
      body_->setupRevolute(2 * leg + 1, 0.1, btVector3(1e-4, 1e-4, 5e-5), 2 * leg, btQuaternion::getIdentity(),
                           btVector3(0, 1, 0), btVector3(0, 0, -0.08), btVector3(0, 0, -0.08), true);
    }
    body_->finalizeMultiDof();
    body_->setBasePos(btVector3(0, 0, c.fixedBase ? 0.15 : 0.3));  // fixed: the crouched feet in the ground
    // Feet closer than their diameter touch each other: contacts between
    // two links of one multibody.
    body_->setHasSelfCollision(c.spacing > 0);
    for (int l = 0; l < links; ++l) {
      const bool knee = l % 2;
      const double crouch = knee ? -1.2 : 0.6;
      body_->setJointPos(l, crouch);
      JointDofRow dof;
      dof.velocityIndex = 6 + body_->getLink(l).m_dofOffset;
      dof.link = l;
      dof.lower = c.limitSpan > 0 ? crouch - c.limitSpan : -2.0;
      dof.upper = c.limitSpan > 0 ? crouch + c.limitSpan : 2.0;
      dof.stiffness = 20.0;
      dof.damping = 0.5;
      dof.forceLimit = 50.0;
      dof.targetPosition = crouch;
      dof.armature = c.armature;
      dofs.push_back(dof);
    }
    world_.addMultiBody(body_.get());
    addCollider(-1, &baseShape_);
    for (int l = 1; l < links; l += 2) addCollider(l, &footShape_);
    rows_ = std::make_unique<ArticulationJointRows>(body_.get(), std::move(dofs));
    world_.addMultiBodyConstraint(rows_.get());

    btVector3 inertia;
    boxShape_.calculateLocalInertia(0.5, inertia);
    const btTransform boxPose(btQuaternion(btVector3(1, 0, 0), 0.2), btVector3(0.05, 0, 0.5));
    if (c.box && c.multiBodyBox) {
      boxBody_ = std::make_unique<btMultiBody>(0, 0.5, inertia, false, false);
      boxBody_->finalizeMultiDof();
      boxBody_->setBasePos(boxPose.getOrigin());
      boxBody_->setWorldToBaseRot(boxPose.getRotation().inverse());
      world_.addMultiBody(boxBody_.get());
      boxCollider_ = std::make_unique<btMultiBodyLinkCollider>(boxBody_.get(), -1);
      boxCollider_->setCollisionShape(&boxShape_);
      boxCollider_->setFriction(0.8);
      boxCollider_->setWorldTransform(boxPose);
      boxCollider_->setActivationState(DISABLE_DEACTIVATION);
      world_.addCollisionObject(boxCollider_.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      boxBody_->setBaseCollider(boxCollider_.get());
    } else if (c.box) {
      box_ = std::make_unique<btRigidBody>(0.5, nullptr, &boxShape_, inertia);
      box_->setWorldTransform(boxPose);
      box_->setFriction(0.8);
      box_->setActivationState(DISABLE_DEACTIVATION);
      world_.addRigidBody(box_.get());
    }
  }

  ~Scene() {
    if (boxBody_) {
      world_.removeCollisionObject(boxCollider_.get());
      world_.removeMultiBody(boxBody_.get());
    }
    if (box_) world_.removeRigidBody(box_.get());
    world_.removeMultiBodyConstraint(rows_.get());
    for (auto& collider : colliders_) world_.removeCollisionObject(collider.get());
    world_.removeMultiBody(body_.get());
    world_.removeRigidBody(ground_.get());
  }

  void step() { world_.stepSimulation(1.0 / 60, 0, 1.0 / 60); }
  // The iterations the last island's solve ran.
  int iterationsUsed() const { return solver_->m_analyticsData.m_numIterationsUsed; }

  // Base position and velocities, joint positions and velocities, the box's.
  std::vector<double> state() const {
    std::vector<double> s;
    for (int i = 0; i < 3; ++i) s.push_back(body_->getBasePos()[i]);
    for (int i = 0; i < body_->getNumDofs() + 6; ++i) s.push_back(body_->getVelocityVector()[i]);
    for (int l = 0; l < body_->getNumLinks(); ++l) s.push_back(body_->getJointPos(l));
    if (box_)
      for (int i = 0; i < 3; ++i) {
        s.push_back(box_->getWorldTransform().getOrigin()[i]);
        s.push_back(box_->getLinearVelocity()[i]);
      }
    if (boxBody_) {
      for (int i = 0; i < 3; ++i) s.push_back(boxBody_->getBasePos()[i]);
      for (int i = 0; i < 6; ++i) s.push_back(boxBody_->getVelocityVector()[i]);
    }
    return s;
  }

  // Contact points between the body and anything.
  int linkContacts() const {
    int points = 0;
    for (int m = 0; m < dispatcher_.getNumManifolds(); ++m) {
      const btPersistentManifold* manifold = dispatcher_.getManifoldByIndexInternal(m);
      if (btMultiBodyLinkCollider::upcast(manifold->getBody0()) || btMultiBodyLinkCollider::upcast(manifold->getBody1()))
        points += manifold->getNumContacts();
    }
    return points;
  }

 private:
  void addCollider(int link, btCollisionShape* shape) {
    auto collider = std::make_unique<btMultiBodyLinkCollider>(body_.get(), link);
    collider->setCollisionShape(shape);
    collider->setFriction(1.0);
    btTransform t;
    t.setIdentity();
    t.setOrigin(link < 0 ? body_->getBasePos() : body_->localPosToWorld(link, btVector3(0, 0, 0)));
    collider->setWorldTransform(t);
    collider->setActivationState(DISABLE_DEACTIVATION);
    // A fixed base is a static object, which the ground does not touch.
    if (link < 0 && fixedBase_) collider->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    world_.addCollisionObject(collider.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    if (link < 0) body_->setBaseCollider(collider.get());
    else body_->getLink(link).m_collider = collider.get();
    colliders_.push_back(std::move(collider));
  }

  bool fixedBase_;
  btDefaultCollisionConfiguration config_;
  btCollisionDispatcher dispatcher_;
  btDbvtBroadphase broadphase_;
  std::unique_ptr<btMultiBodyConstraintSolver> solver_;
  btMultiBodyDynamicsWorld world_;
  btStaticPlaneShape plane_{btVector3(0, 0, 1), 0};
  btBoxShape baseShape_{btVector3(0.25, 0.12, 0.04)};
  btSphereShape footShape_{0.02};
  btBoxShape boxShape_{btVector3(0.05, 0.05, 0.05)};
  std::unique_ptr<btRigidBody> ground_, box_;
  std::unique_ptr<btMultiBody> body_, boxBody_;
  std::unique_ptr<btMultiBodyLinkCollider> boxCollider_;
  std::vector<std::unique_ptr<btMultiBodyLinkCollider>> colliders_;
  std::unique_ptr<ArticulationJointRows> rows_;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// Steps both scenes `steps` times; after each step every state entry of
// `ours` is within tolerance · (1 + |entry|) of the reference's (0: equal).
// `touching` counts the steps on which ours had link contacts; `differing`
// (if given) the steps after which some entry differed at all.
void stepBoth(Scene& reference, Scene& ours, int steps, double tolerance, int& touching, int* differing = nullptr) {
  touching = 0;
  if (differing) *differing = 0;
  for (int step = 0; step < steps; ++step) {
    reference.step();
    ours.step();
    touching += ours.linkContacts() > 0;
    const std::vector<double> a = reference.state(), b = ours.state();
    ASSERT_EQ(a.size(), b.size());
    if (differing) *differing += a != b;
    for (size_t i = 0; i < a.size(); ++i) {
      if (tolerance == 0) ASSERT_EQ(b[i], a[i]) << "state " << i << " after step " << step + 1;
      else ASSERT_NEAR(b[i], a[i], tolerance * (1 + std::abs(a[i]))) << "state " << i << " after step " << step + 1;
    }
  }
}

class Solver : public ::testing::TestWithParam<SceneCase> {};

// The box on the back is held there (two moving bodies): ours starts its
// rows as Bullet does for the comparison, and sets each body's rows at its
// own surface point as Bullet does.
TEST_P(Solver, MovesTheBodyAsBulletsSolverDoes) {
  Scene bullet(GetParam(), std::make_unique<btMultiBodyConstraintSolver>());
  Scene ours(GetParam(), std::make_unique<ContactSolver>(ContactSolver::Iterations::kRowSolver,
                                                         ContactSolver::HeldStart::kBullet,
                                                         ContactSolver::RowPoint::kBullet));
  int touching = 0;
  ASSERT_NO_FATAL_FAILURE(stepBoth(bullet, ours, 60, 1e-9, touching));
  EXPECT_GE(touching, 40) << "the feet should stand on the ground";
}

INSTANTIATE_TEST_SUITE_P(Scenes, Solver,
                         ::testing::Values(SceneCase{"Standing", false, 0.0, true},
                                           SceneCase{"StandingWithArmature", false, 0.01, true},
                                           SceneCase{"BoxOnItsBack", true, 0.0, true},
                                           SceneCase{"BoxOnItsBackColdStart", true, 0.01, false}),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

// The solver's own iterations of islands of multibody rows (RowSolver) give
// the same trajectories as Bullet's iterations of the same rows, bit for
// bit: the same rows in the same order with the same arithmetic, the
// velocity change handed to the multibodies once instead of row by row.
// Covers joint rows (drives, armature, limits) on both passes of their
// alternating order, warm-started and cold contact and friction rows, the
// push-out (with joints it holds at their limits), a fixed base (whose velocities the rows leave out, each row's
// response moving its leg alone), one of more velocities than the solver
// keeps a response matrix for (each response Bullet's own pass) and
// contacts between two multibodies.
class OwnIterations : public ::testing::TestWithParam<SceneCase> {};

TEST_P(OwnIterations, AreBulletsIterationsBitForBit) {
  Scene bullet(GetParam(), std::make_unique<ContactSolver>(ContactSolver::Iterations::kBullet));
  Scene ours(GetParam(), std::make_unique<ContactSolver>(ContactSolver::Iterations::kRowSolver));
  int touching = 0;
  ASSERT_NO_FATAL_FAILURE(stepBoth(bullet, ours, 90, 0, touching));
  EXPECT_GE(touching, 60) << "the feet should stand on the ground";
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, OwnIterations,
    ::testing::Values(SceneCase{"Standing", false, 0.0, true}, SceneCase{"StandingColdStart", false, 0.01, false},
                      SceneCase{"StandingPushingOut", false, 0.01, true, true},
                      SceneCase{"StandingPushingOutAtItsLimits", false, 0.01, true, true, false, false, 4, 1e-6},
                      SceneCase{"FixedBase", false, 0.0, true, true, true},
                      SceneCase{"FixedBaseManyLegs", false, 0.0, true, true, true, false, 130},
                      SceneCase{"MultiBodyBoxOnItsBack", true, 0.0, true, true, false, true},
                      SceneCase{"MultiBodyBoxColdStart", true, 0.01, false, false, false, true}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

// Where a solve's residual falls to the solver info's threshold, the own
// iterations stop after the same iteration as Bullet's loop, and the
// trajectories stay Bullet's to the bit (the push-out before the
// iterations, joint rows swept more than once an iteration).
class EarlyStop : public ::testing::TestWithParam<SceneCase> {};

TEST_P(EarlyStop, StopsAtBulletsIteration) {
  Scene bullet(GetParam(), std::make_unique<ContactSolver>(ContactSolver::Iterations::kBullet));
  Scene ours(GetParam(), std::make_unique<ContactSolver>(ContactSolver::Iterations::kRowSolver));
  int early = 0;
  for (int step = 0; step < 90; ++step) {
    bullet.step();
    ours.step();
    ASSERT_EQ(ours.iterationsUsed(), bullet.iterationsUsed()) << "after step " << step + 1;
    ASSERT_EQ(ours.state(), bullet.state()) << "after step " << step + 1;
    early += bullet.iterationsUsed() < 20;
  }
  EXPECT_GT(early, 0) << "some solves should stop before their last iteration";
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, EarlyStop,
    ::testing::Values(SceneCase{"Standing", false, 0.0, true, false, false, false, 4, 0, 1, 0, 1e-12},
                      SceneCase{"PushingOut", false, 0.01, true, true, false, false, 4, 0, 1, 0, 1e-12},
                      SceneCase{"InnerIterations", false, 0.01, true, false, false, false, 4, 0.3, 3, 0, 1e-10}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

// Islands swept in constraint space (the world's solver does so where that
// costs less) run the same rows in the same order with the same arithmetic
// per row, with other round-off, so their trajectories follow Bullet's
// iterations of the same rows to a tolerance. Covers joint rows swept more
// than once an iteration, warm and cold starts, friction rows set up
// mid-sweep once their contact presses, the push-out, a fixed base, an
// island of hundreds of rows, contacts between two multibodies and between
// two links of one. (The warm-started box landing on the back with the
// push-out is left out: its landing follows round-off, Bullet's own
// iterations moving it by 1e-3 when the joints' velocities start 1e-14
// apart.)
class CoupledIterations : public ::testing::TestWithParam<SceneCase> {};

TEST_P(CoupledIterations, FollowBulletsIterations) {
  const SceneCase& c = GetParam();
  Scene bullet(c, std::make_unique<ContactSolver>(ContactSolver::Iterations::kBullet));
  Scene ours(c, std::make_unique<ContactSolver>(ContactSolver::Iterations::kCoupledAlways));
  Scene uncoupled(c, std::make_unique<ContactSolver>(ContactSolver::Iterations::kRowSolver));
  int touching = 0;
  ASSERT_NO_FATAL_FAILURE(stepBoth(bullet, ours, 90, 1e-9, touching));
  EXPECT_GE(touching, 60) << "the feet should stand on the ground";
  // That the island was coupled shows in the round-off: the sweeps over the
  // velocities are Bullet's to the bit.
  for (int step = 0; step < 90; ++step) uncoupled.step();
  EXPECT_NE(ours.state(), uncoupled.state());
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, CoupledIterations,
    ::testing::Values(SceneCase{"Standing", false, 0.0, true}, SceneCase{"StandingColdStart", false, 0.01, false},
                      SceneCase{"StandingInnerIterations", false, 0.01, true, false, false, false, 4, 0.3, 3},
                      SceneCase{"StandingPushingOut", false, 0.01, true, true},
                      SceneCase{"StandingPushingOutAtItsLimits", false, 0.01, true, true, false, false, 4, 1e-6},
                      SceneCase{"FixedBase", false, 0.0, true, true, true},
                      SceneCase{"FixedBaseFeetTouching", false, 0.0, true, false, true, false, 5, 0, 1, 0.039},
                      SceneCase{"FixedBaseManyLegs", false, 0.0, true, true, true, false, 130},
                      SceneCase{"MultiBodyBoxColdStart", true, 0.01, false, false, false, true}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

// The push-out swept in constraint space where an island's rows are few
// (each row's J·v kept and moved by its coupling to the others, the push
// velocities settled once) iterates as the row-by-row sweeps do, with other
// round-off: the same trajectories to a tolerance, pushing out of the
// ground and at the joints' limits (the locked sweeps, whose rows hold
// their locked DOFs' impulses). Where the rule keeps the row-by-row sweeps
// (the rows of a fixed base's legs each move two joints; past the most
// rows coupled) the two are equal. (Not the boxes on the back: the step a
// box lands there turns differences of 1e-14 in the state into
// millimetres, though both sweep that step's rows row by row.)
struct CoupledPushCase {
  SceneCase scene;
  bool coupled;  // the push-out's sweeps are coupled
};

void PrintTo(const CoupledPushCase& c, std::ostream* os) { *os << c.scene.name; }

class CoupledPushOut : public ::testing::TestWithParam<CoupledPushCase> {};

TEST_P(CoupledPushOut, FollowsTheRowByRowSweeps) {
  const CoupledPushCase& c = GetParam();
  Scene rows(c.scene, std::make_unique<ContactSolver>(ContactSolver::Iterations::kRowSolver,
                                                      ContactSolver::HeldStart::kWhole,
                                                      ContactSolver::RowPoint::kMidway,
                                                      ContactSolver::PushSweeps::kRowByRow));
  Scene coupled(c.scene, std::make_unique<ContactSolver>(ContactSolver::Iterations::kRowSolver,
                                                          ContactSolver::HeldStart::kWhole,
                                                          ContactSolver::RowPoint::kMidway,
                                                          ContactSolver::PushSweeps::kCoupled));
  int touching = 0, differing = 0;
  ASSERT_NO_FATAL_FAILURE(stepBoth(rows, coupled, 90, c.coupled ? 1e-9 : 0, touching, &differing));
  EXPECT_GE(touching, 60) << "the feet should stand on the ground";
  if (c.coupled) {
    EXPECT_GT(differing, 0) << "the coupled sweeps should have run, with their own round-off";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, CoupledPushOut,
    ::testing::Values(CoupledPushCase{{"StandingPushingOut", false, 0.01, true, true}, true},
                      CoupledPushCase{{"AtItsLimits", false, 0.01, true, true, false, false, 4, 1e-6}, true},
                      CoupledPushCase{{"FixedBase", false, 0.0, true, true, true}, false},
                      CoupledPushCase{{"FixedBaseManyLegs", false, 0.0, true, true, true, false, 130}, false}),
    [](const ::testing::TestParamInfo<CoupledPushCase>& info) { return info.param.scene.name; });

}  // namespace
}  // namespace HX::Detail
