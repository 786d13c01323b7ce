// The Bullet side of the physics world: construction, actors and their
// collision shapes (and those of description geometries), stepping, contact
// materials and contact collection.

#include "physics/detail/bullet_world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvexPlaneCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btSphereBoxCollisionAlgorithm.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <fmt/format.h>

#include "foundation/glm_utils.h"
#include "physics/convex_cooking.h"
#include "physics/detail/bullet_heap.h"
#include "physics/detail/hull_contact.h"
#include "physics/detail/multibody_response.h"
#include "physics/detail/primitive_contact.h"
#include "physics/finite_values.h"

namespace HX::Detail {

namespace {

bool isIdentity(const btTransform& t) {
  const btQuaternion q = t.getRotation();
  return t.getOrigin().length2() < 1e-24 && std::abs(std::abs(q.w()) - 1.0) < 1e-12;
}

// Manifolds a range of the contact-material pass and the contact
// collection holds at least.
constexpr size_t kManifoldsPerRange = 32;

// The broad-phase filter of the colliders that are not rigid bodies (the
// articulations' links): Bullet's default group, meeting every group.
constexpr int kActorFilterGroup = btBroadphaseProxy::DefaultFilter;
constexpr int kActorFilterMask = btBroadphaseProxy::AllFilter;

// Bullet's box margin rounds the corners; keep it small against small boxes.
constexpr btScalar kConvexMargin = 0.04;

// Rotation turning +X onto `direction` (any length), the identity for a zero
// or non-finite direction.
glm::quat rotationFromX(const Eigen::Vector3f& direction) {
  if (!(direction.norm() > 0.0f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return fromEigen(Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitX(), direction.normalized()));
}

// A capsule as `shape` placed at `pose` in its body's frame would be,
// when `pose` only turns its axis onto one of the body's axes (a cylinder
// authored along Z): the same capsule about that axis, which collides
// without a compound around it. Null otherwise.
std::shared_ptr<btCollisionShape> alignedCapsule(const btCollisionShape& shape, const btTransform& pose) {
  if (shape.getShapeType() != CAPSULE_SHAPE_PROXYTYPE || pose.getOrigin().length2() >= 1e-24) return nullptr;
  const auto& capsule = static_cast<const btCapsuleShape&>(shape);
  const btVector3 axis = pose.getBasis().getColumn(capsule.getUpAxis());
  const btScalar radius = capsule.getRadius(), height = 2 * capsule.getHalfHeight();
  // As isIdentity: within a few microradians.
  constexpr btScalar kAligned = 1 - 1e-12;
  if (std::abs(axis.x()) >= kAligned) return std::make_shared<btCapsuleShapeX>(radius, height);
  if (std::abs(axis.y()) >= kAligned) return std::make_shared<btCapsuleShape>(radius, height);
  if (std::abs(axis.z()) >= kAligned) return std::make_shared<btCapsuleShapeZ>(radius, height);
  return nullptr;
}

// Bullet's algorithms with full contact manifolds from the first touching
// step (convex pairs and convex shapes on planes, by perturbed re-runs of
// the contact query), as PhysX generates them; otherwise a body landing flat
// gets one point per step and tips before it settles. A sphere touches
// anything convex in one point, so its pairs skip the re-runs, which would
// triple their cost and add no point. Sphere-box pairs take Bullet's
// closed-form sphere-box test (closest point of the margin-rounded box,
// which is what GJK converges to) instead of GJK. A capsule against a box,
// a capsule or a plane takes the engine's closed-form contacts, which give
// the points the re-runs look for (both ends of a capsule lying down) at a
// fraction of their cost. A hull against a hull or a box takes the engine's
// face-clipped contacts (HullContactAlgorithm): the corners of the true
// faces' overlap, where the re-runs find points on the rounded shapes, a
// margin inside a box's corners.
class CollisionConfiguration final : public btDefaultCollisionConfiguration {
 public:
  CollisionConfiguration() : sphereConvex_(m_pdSolver) {
    setConvexConvexMultipointIterations(3, 3);
    setPlaneConvexMultipointIterations(3, 3);
    planeSphere_.m_swapped = true;
    boxSphere_.m_swapped = true;
  }

  btCollisionAlgorithmCreateFunc* getCollisionAlgorithmCreateFunc(int type0, int type1) override {
    // Compound pairs the dispatcher can tell settled (see PairDispatcher).
    if (btBroadphaseProxy::isCompound(type0) != btBroadphaseProxy::isCompound(type1))
      return btBroadphaseProxy::isCompound(type0) ? static_cast<btCollisionAlgorithmCreateFunc*>(&compound_)
                                                  : &swappedCompound_;
    if (type0 == SPHERE_SHAPE_PROXYTYPE || type1 == SPHERE_SHAPE_PROXYTYPE) {
      const int other = type0 == SPHERE_SHAPE_PROXYTYPE ? type1 : type0;
      if (other == BOX_SHAPE_PROXYTYPE) return type0 == SPHERE_SHAPE_PROXYTYPE ? &sphereBox_ : &boxSphere_;
      if (other == STATIC_PLANE_PROXYTYPE) return type0 == SPHERE_SHAPE_PROXYTYPE ? &spherePlane_ : &planeSphere_;
      if (other != SPHERE_SHAPE_PROXYTYPE && btBroadphaseProxy::isConvex(other)) return &sphereConvex_;
    }
    const auto polytope = [](int t) { return t == BOX_SHAPE_PROXYTYPE || isHullShapeType(t); };
    if (polytope(type0) && polytope(type1) && (isHullShapeType(type0) || isHullShapeType(type1))) return &hull_;
    if (type0 == CAPSULE_SHAPE_PROXYTYPE || type1 == CAPSULE_SHAPE_PROXYTYPE) {
      const bool first = type0 == CAPSULE_SHAPE_PROXYTYPE;
      switch (first ? type1 : type0) {
        case CAPSULE_SHAPE_PROXYTYPE: return &capsuleCapsule_;
        case BOX_SHAPE_PROXYTYPE: return first ? &capsuleBox_ : &boxCapsule_;
        case STATIC_PLANE_PROXYTYPE: return first ? &capsulePlane_ : &planeCapsule_;
        default: break;
      }
    }
    return btDefaultCollisionConfiguration::getCollisionAlgorithmCreateFunc(type0, type1);
  }

 private:
  // Single-point create functions (no perturbation). Bullet's base class
  // leaves its own sphere-box functions unmade.
  btConvexConvexAlgorithm::CreateFunc sphereConvex_;
  btConvexPlaneCollisionAlgorithm::CreateFunc spherePlane_, planeSphere_;
  btSphereBoxCollisionAlgorithm::CreateFunc sphereBox_, boxSphere_;
  HullContactAlgorithm::CreateFunc hull_{m_pdSolver};
  CompoundAlgorithm::CreateFunc<false> compound_;
  CompoundAlgorithm::CreateFunc<true> swappedCompound_;
  using Primitive = PrimitiveContactAlgorithm;
  Primitive::CreateFunc capsuleCapsule_{Primitive::Other::CAPSULE, false};
  Primitive::CreateFunc capsuleBox_{Primitive::Other::BOX, false}, boxCapsule_{Primitive::Other::BOX, true};
  Primitive::CreateFunc capsulePlane_{Primitive::Other::PLANE, false}, planeCapsule_{Primitive::Other::PLANE, true};
};

}  // namespace

// The dynamics world with the contact-material pass between collision
// detection and the solver, and the per-object phases on the workers.
class BulletWorld::DynamicsWorld : public btMultiBodyDynamicsWorld, private IslandSolver::AfterSolve {
 public:
  DynamicsWorld(BulletWorld& owner, btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                btMultiBodyConstraintSolver* solver, btCollisionConfiguration* config)
      : btMultiBodyDynamicsWorld(dispatcher, broadphase, solver, config), owner_(owner) {}

  // Bullet's step, with the actions on the workers (Bullet's own
  // updateActions is not virtual). The world's only actions are its
  // articulations, each of which updates its own multibody and records.
  // When every action is its multibody's (BulletWorld::addArticulationAction),
  // what follows the solve for a multibody (its positions, continuous
  // collision's start and test, its action, activation and forces) runs at
  // the end of its island's task instead of in passes over every
  // multibody: the same work on the same data in the same order for each
  // multibody, while its data is in the worker's cache.
  void internalSingleStepSimulation(btScalar timeStep) override {
    if (m_internalPreTickCallback) m_internalPreTickCallback(this, timeStep);
    predictUnconstraintMotion(timeStep);
    btDispatcherInfo& dispatch = getDispatchInfo();
    dispatch.m_timeStep = timeStep;
    dispatch.m_stepCount = 0;
    dispatch.m_debugDraw = getDebugDrawer();
    createPredictiveContacts(timeStep);
    colliding_ = true;
    performDiscreteCollisionDetection();
    colliding_ = false;
    getSolverInfo().m_timeStep = timeStep;  // the contact materials' (run with the islands)
    calculateSimulationIslands();
    step_dt_ = timeStep;
    finished_in_islands_ = m_actions.size() == owner_.articulation_actions_;
    solveConstraints(getSolverInfo());
    integrateTransforms(timeStep);
    if (!finished_in_islands_)
      owner_.phases().updateActions(*this, m_actions.size() ? &m_actions[0] : nullptr, m_actions.size(), timeStep);
    updateActivationState(timeStep);
    if (m_internalTickCallback) m_internalTickCallback(this, timeStep);
  }

  void updateAabbs() override {
    owner_.phases().updateAabbs(*this, colliding_);
  }

  void solveConstraints(btContactSolverInfo& info) override {
    if (!materials_applied_) owner_.applyContactMaterials(info);
    materials_applied_ = false;
    owner_.islandSolver().solve(*this, info, owner_.hasKinematicBodies(), finished_in_islands_ ? this : nullptr);
  }

  // Bullet's per-body pass over the rigid bodies, in ranges on the workers
  // (each body's pass touches that body alone). Bullet also predicts every
  // awake multibody's positions into its colliders' interpolation
  // transforms, which only continuous collision of rigid bodies reads: the
  // multibodies are left out (applyGravity clears a sleeping one's
  // velocities, as the prediction did).
  void predictUnconstraintMotion(btScalar timeStep) override {
    forRigidBodies([timeStep](btRigidBody* body) {
      if (body->isStaticOrKinematicObject()) return;
      body->applyDamping(timeStep);
      body->predictIntegratedTransform(timeStep, body->getInterpolationWorldTransform());
    });
  }

  // Bullet's passes over every body before and after the step, each one
  // fork over the rigid bodies and multibodies together (a body's pass
  // touches that body and its colliders alone). A multibody of a sleeping
  // island keeps its forces, as in Bullet; its gravity (which a sleeping one
  // does not get) is its island task's (IslandSolver::solve).
  void saveKinematicState(btScalar timeStep) override {
    // Bullet walks every collision object for its kinematic bodies, and
    // every multibody for a kinematic base; here a kinematic body is among
    // the non-static rigid bodies (setKinematic adds it again), and no
    // multibody's base is kinematic (the engine makes a base fixed or free,
    // never kinematic: only rigid bodies take the kinematic flag), so the
    // multibodies and their colliders, most of the objects, are left alone:
    // a world of articulations alone forks no run here.
    forRigidBodies([timeStep](btRigidBody* body) {
      if (body->getActivationState() != ISLAND_SLEEPING && body->isKinematicObject())
        body->saveKinematicState(timeStep);
    });
  }

  // The rigid bodies' gravity; the multibodies take theirs at the start of
  // their island's task (IslandSolver::solve), their links then in cache.
  void applyGravity() override {
    forBodyRanges(
        m_nonStaticRigidBodies.size(), kRigidBodiesPerRange,
        [&](int i) {
          if (m_nonStaticRigidBodies[i]->isActive()) m_nonStaticRigidBodies[i]->applyGravity();
        },
        [](btMultiBody&) {}, false);
  }

  void clearForces() override {
    forBodyRanges(
        m_nonStaticRigidBodies.size(), kRigidBodiesPerRange, [&](int i) { m_nonStaticRigidBodies[i]->clearForces(); },
        [this](btMultiBody& body) {
          if (!(activation_updated_ ? notedSleep(body) : multiBodySleeps(body))) body.clearForcesAndTorques();
        },
        !finished_in_islands_);
    activation_updated_ = false;
    finished_in_islands_ = false;
  }

  // A multibody whose motion stays below its sleep threshold for long
  // enough wants to sleep (its active colliders wait for their island);
  // one that moves keeps its colliders active. A rigid body the same by its
  // own deactivation time, a kinematic one sleeping at once.
  void updateActivationState(btScalar timeStep) override {
    forBodyRanges(
        m_nonStaticRigidBodies.size(), kRigidBodiesPerRange,
        [&](int i) {
          btRigidBody* body = m_nonStaticRigidBodies[i];
          body->updateDeactivation(timeStep);
          if (!body->wantsSleeping()) {
            if (body->getActivationState() != DISABLE_DEACTIVATION) body->setActivationState(ACTIVE_TAG);
          } else if (body->isStaticOrKinematicObject()) {
            body->setActivationState(ISLAND_SLEEPING);
          } else {
            if (body->getActivationState() == ACTIVE_TAG) body->setActivationState(WANTS_DEACTIVATION);
            if (body->getActivationState() == ISLAND_SLEEPING) {
              body->setAngularVelocity(btVector3(0, 0, 0));
              body->setLinearVelocity(btVector3(0, 0, 0));
            }
          }
        },
        [timeStep](btMultiBody& body) { updateActivation(body, timeStep); }, !finished_in_islands_);
    activation_updated_ = true;
  }

  // The island solve's first reading of the objects comes with the pass,
  // and the contact-material pass, which neither reads nor writes what the
  // island pass does (the manifolds' points, from the bodies' velocities
  // and materials), runs in the same run as its unions: one start and join
  // fewer a step. Nothing changes the manifolds before the solve.
  //
  // A step whose objects, island flags, joining pairs and manifolds are the
  // last step's, none kinematic and none drowsy, keeps the last step's
  // islands (IslandSolver::keepIslands): the island pass and the grouping
  // would find them again as they were. The contact materials then go with
  // each island (a robot's in its task of the solve).
  void calculateSimulationIslands() override {
    const btContactSolverInfo& info = getSolverInfo();
    const uint64_t pair_changes = owner_.pair_cache_->islandChanges();
    const uint64_t manifold_changes = owner_.dispatcher_->manifoldChanges();
    const bool unchanged = owner_.phases().islandInputsKept() && m_predictiveManifolds.size() == 0 &&
                           pair_changes == island_pair_changes_ && manifold_changes == island_manifold_changes_ &&
                           !owner_.hasKinematicBodies();
    const IslandSolver::ManifoldTask materials{
        [](const void* self, btPersistentManifold& manifold) {
          const auto& world = *static_cast<const DynamicsWorld*>(self);
          world.owner_.applyContactMaterials(manifold, world.getSolverInfo());
        },
        this};
    if (unchanged && owner_.islandSolver().keepIslands(*this, materials)) {
      owner_.phases().keepIslands();
    } else {
      const auto range = [&](size_t begin, size_t end) { owner_.applyContactMaterials(begin, end, info); };
      const auto alongside = WorldPhases::Alongside::of(static_cast<size_t>(getDispatcher()->getNumManifolds()),
                                                        kManifoldsPerRange, range);
      owner_.phases().calculateIslands(
          *this, m_predictiveManifolds.size() ? &m_predictiveManifolds[0] : nullptr, m_predictiveManifolds.size(),
          owner_.islandSolver().islandRecords(getNumCollisionObjects()), alongside);
    }
    island_pair_changes_ = pair_changes;
    island_manifold_changes_ = manifold_changes;
    materials_applied_ = true;
  }

  void createPredictiveContacts(btScalar timeStep) override {
    if (sweepsRigidBodies()) return btDiscreteDynamicsWorld::createPredictiveContacts(timeStep);
    releasePredictiveContacts();
    forRigidBodyRanges([&](btRigidBody** bodies, int count) { createPredictiveContactsInternal(bodies, count, timeStep); });
  }

  void integrateTransforms(btScalar timeStep) override {
    if (!finished_in_islands_) owner_.recordCcdStarts();
    if (sweepsRigidBodies() || m_applySpeculativeContactRestitution)
      btDiscreteDynamicsWorld::integrateTransforms(timeStep);
    else
      forRigidBodyRanges([&](btRigidBody** bodies, int count) { integrateTransformsInternal(bodies, count, timeStep); });
    if (!finished_in_islands_) owner_.islandSolver().integratePositions(*this, timeStep);
    owner_.sweepCcdBodies(finished_in_islands_);
  }

 private:
  // updateActivationState for one multibody.
  static void updateActivation(btMultiBody& body, btScalar timeStep) {
    body.checkMotionAndSleepIfRequired(timeStep);
    const bool awake = body.isAwake();
    const auto update = [awake](btMultiBodyLinkCollider* collider) {
      if (!collider) return;
      if (awake) {
        if (collider->getActivationState() != DISABLE_DEACTIVATION) collider->setActivationState(ACTIVE_TAG);
      } else if (collider->getActivationState() == ACTIVE_TAG) {
        collider->setActivationState(WANTS_DEACTIVATION);
        collider->setDeactivationTime(0);
      }
    };
    update(body.getBaseCollider());
    for (int l = 0; l < body.getNumLinks(); ++l) update(body.getLink(l).m_collider);
    noteSleep(body);  // read by clearForces, the colliders still in cache
  }

  // The end of a multibody's step in its island's task: integrateTransforms
  // (with continuous collision's start and test), its action (unless a
  // sweep may still move its base: then after the sweep), updateActivationState
  // and clearForces, for this multibody.
  void finish(btMultiBody& body, btAlignedObjectArray<btQuaternion>& world_to_local,
              btAlignedObjectArray<btVector3>& local_origin) override {
    const int ccd = body.getUserIndex();
    const btVector3 start = body.getBasePos();
    IslandSolver::integrate(body, step_dt_, world_to_local, local_origin);
    const bool swept = ccd >= 0 && owner_.noteCcdMotion(ccd, start);
    if (!swept)
      if (MultiBodyOwner* owner = MultiBodyOwner::of(body)) owner->updateAction(this, step_dt_);
    updateActivation(body, step_dt_);
    if (!notedSleep(body)) body.clearForcesAndTorques();
  }

  // Rigid bodies and multibodies a range holds at least.
  static constexpr size_t kRigidBodiesPerRange = 32;
  static constexpr size_t kMultiBodiesPerRange = 8;

  // Whether a rigid body sweeps its motion (a CCD motion threshold): its
  // sweeps query the broad phase and create predictive manifolds, shared
  // state, so Bullet's serial passes run instead of the ranges.
  bool sweepsRigidBodies() const {
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
      if (m_nonStaticRigidBodies[i]->getCcdSquareMotionThreshold() > 0) return true;
    return false;
  }

  // pass(bodies, count) over ranges of the non-static rigid bodies.
  template <typename Pass>
  void forRigidBodyRanges(Pass&& pass) {
    const int n = m_nonStaticRigidBodies.size();
    if (n == 0) return;
    btRigidBody** bodies = &m_nonStaticRigidBodies[0];
    owner_.workers_->runRanges(n, kRigidBodiesPerRange, [&](size_t begin, size_t end, unsigned) {
      pass(bodies + begin, static_cast<int>(end - begin));
    });
  }
  // One fork over items [0, count) and every multibody: item(i) for each
  // item, in ranges of at least `grain`, and multibody(body) for each
  // multibody, in ranges of at least kMultiBodiesPerRange.
  // Without `multibodies`, the items alone.
  template <typename Item, typename MultiBody>
  void forBodyRanges(int count, size_t grain, Item&& item, MultiBody&& multibody, bool multibodies = true) {
    const size_t items = static_cast<size_t>(std::max(count, 0));
    const size_t bodies = multibodies ? static_cast<size_t>(m_multiBodies.size()) : 0;
    if (items == 0 && bodies == 0) return;
    // Both lists split into the same number of ranges, range r taking the
    // r-th part of each.
    WorkerPool& pool = *owner_.workers_;
    const unsigned chunks = pool.rangesFor(std::max(items / grain, bodies / kMultiBodiesPerRange), 1);
    pool.run(chunks, [&](unsigned r) {
      const auto [item_begin, item_end] = pool.range(items, chunks, r);
      for (size_t i = item_begin; i < item_end; ++i) item(static_cast<int>(i));
      const auto [body_begin, body_end] = pool.range(bodies, chunks, r);
      for (size_t b = body_begin; b < body_end; ++b) multibody(*m_multiBodies[static_cast<int>(b)]);
    });
  }
  template <typename Pass>
  void forRigidBodies(Pass&& pass) {
    forRigidBodyRanges([&](btRigidBody** bodies, int count) {
      for (int i = 0; i < count; ++i) pass(bodies[i]);
    });
  }

  BulletWorld& owner_;
  // The step ran its activation update since the last clearForces (a step
  // of no time does not, and its clearForces walks the colliders itself).
  bool activation_updated_ = false;
  // This step finishes its multibodies in their islands' tasks (until the
  // step's clearForces).
  bool finished_in_islands_ = false;
  // The island pass ran the contact materials (until the solve).
  bool materials_applied_ = false;
  // In the step's collision detection, whose bounds pass starts the
  // islands (WorldPhases::updateAabbs).
  bool colliding_ = false;
  // The pair cache's and the dispatcher's change counts when the last
  // step's islands were found or kept.
  uint64_t island_pair_changes_ = 0, island_manifold_changes_ = 0;
  btScalar step_dt_ = 0;
};

std::string bulletDescription() {
#ifdef BT_USE_DOUBLE_PRECISION
  constexpr const char* precision = "double precision";
#else
  constexpr const char* precision = "single precision";
#endif
  return fmt::format("Bullet {}.{:02} multibody, {}", BT_BULLET_VERSION / 100, BT_BULLET_VERSION % 100, precision);
}

uint32_t ActorRecord::filterAttributes() const {
  switch (type) {
    case ActorType::RIGID_STATIC: return FilterObjectAttribute::RIGID_STATIC;
    case ActorType::RIGID_DYNAMIC:
      return FilterObjectAttribute::RIGID_DYNAMIC | (kinematic ? FilterObjectAttribute::KINEMATIC : 0u);
    case ActorType::ARTICULATION_LINK: return FilterObjectAttribute::ARTICULATION;
  }
  return 0;
}

PhysicsPose ActorRecord::globalPose() const { return toPose(object->getWorldTransform()) * body_from_actor.inverse(); }

std::shared_ptr<btCollisionShape> makeCollisionShape(const PhysicsGeometry& g, btTransform& offset) {
  offset.setIdentity();
  const auto positive = [](float v) { return std::isfinite(v) && v > 0.0f; };
  switch (g.type) {
    case GeometryType::SPHERE:
      if (!positive(g.radius)) return nullptr;
      return std::make_shared<btSphereShape>(g.radius);
    case GeometryType::BOX: {
      if (!positive(g.half_extents.x) || !positive(g.half_extents.y) || !positive(g.half_extents.z)) return nullptr;
      auto box = std::make_shared<btBoxShape>(toBt(g.half_extents));
      const float smallest = std::min({g.half_extents.x, g.half_extents.y, g.half_extents.z});
      box->setMargin(std::min<btScalar>(kConvexMargin, 0.2 * smallest));
      return box;
    }
    case GeometryType::CAPSULE:
      if (!positive(g.radius) || !std::isfinite(g.half_height) || g.half_height < 0.0f) return nullptr;
      return std::make_shared<btCapsuleShapeX>(g.radius, 2.0 * g.half_height);
    case GeometryType::PLANE:
      return std::make_shared<btStaticPlaneShape>(btVector3(1, 0, 0), 0.0);
    case GeometryType::CONVEX_MESH: {
      if (!g.convex_mesh || !g.convex_mesh->collision_shape || !isFinite(g.mesh_scale) ||
          !positive(g.mesh_scale.x) || !positive(g.mesh_scale.y) || !positive(g.mesh_scale.z))
        return nullptr;
      if (g.mesh_scale == glm::vec3(1.0f)) return g.convex_mesh->collision_shape;
      const auto* hull = static_cast<const btConvexHullShape*>(g.convex_mesh->collision_shape.get());
      // Every hull makeHullShape made carries its true surface.
      const HullPolytope surface =
          scaledPolytope(*static_cast<const HullPolytope*>(hull->getUserPointer()), toBt(g.mesh_scale));
      std::shared_ptr<btConvexHullShape> scaled = makeHullShape(hull->getUnscaledPoints(), hull->getNumPoints(), &surface);
      if (!scaled) return nullptr;
      scaled->setMargin(hull->getMargin());
      scaled->setLocalScaling(toBt(g.mesh_scale));
      return scaled;
    }
    case GeometryType::TRIANGLE_MESH: {
      if (!g.triangle_mesh || !g.triangle_mesh->shape || !isFinite(g.mesh_scale) || !positive(g.mesh_scale.x) ||
          !positive(g.mesh_scale.y) || !positive(g.mesh_scale.z))
        return nullptr;
      if (g.mesh_scale == glm::vec3(1.0f)) return g.triangle_mesh->shape;
      // The scaled wrapper refers to the shared shape; keep both alive together.
      auto base = g.triangle_mesh->shape;
      auto* scaled = new btScaledBvhTriangleMeshShape(base.get(), toBt(g.mesh_scale));
      return std::shared_ptr<btCollisionShape>(scaled, [base](btCollisionShape* s) { delete s; });
    }
    case GeometryType::HEIGHT_FIELD: {
      const HeightField* hf = g.height_field.get();
      if (!hf || !positive(g.height_scale) || !positive(g.row_scale) || !positive(g.column_scale)) return nullptr;
      auto keep = g.height_field;
      auto* shape = new btHeightfieldTerrainShape(hf->nb_rows, hf->nb_columns, hf->samples.data(), g.height_scale,
                                                  hf->min_sample * static_cast<btScalar>(g.height_scale),
                                                  hf->max_sample * static_cast<btScalar>(g.height_scale), 1, false);
      shape->setLocalScaling(btVector3(g.row_scale, 1.0, g.column_scale));
      // Bullet centres the field on its bounding box; the engine's field
      // starts at sample (0, 0) with height 0 at the origin.
      offset.setOrigin(btVector3(0.5 * (hf->nb_rows - 1) * g.row_scale,
                                 0.5 * (hf->min_sample + hf->max_sample) * static_cast<btScalar>(g.height_scale),
                                 0.5 * (hf->nb_columns - 1) * g.column_scale));
      return std::shared_ptr<btCollisionShape>(shape, [keep](btCollisionShape* s) { delete s; });
    }
    case GeometryType::INVALID: break;
  }
  return nullptr;
}

// ---- description geometries -------------------------------------------

namespace {

// Refuses a shape larger, or farther from its body's origin, than the world
// holds (Physics::kMaxLength): its radius, half extent or half height, or
// for a convex mesh the radius of its scaled hull about the mesh origin.
void requireHoldableShape(const PhysicsGeometry& g, const PhysicsPose& pose) {
  constexpr const char* kRule = "the largest size the world collides";
  const double bound = Physics::kMaxLength;
  switch (g.type) {
    case GeometryType::SPHERE: Physics::requireAtMost(g.radius, bound, "sphere radius", "m", kRule); break;
    case GeometryType::BOX:
      Physics::requireAtMost(std::max({g.half_extents.x, g.half_extents.y, g.half_extents.z}), bound, "box half extent",
                             "m", kRule);
      break;
    case GeometryType::CAPSULE:
      Physics::requireAtMost(g.radius, bound, "capsule radius", "m", kRule);
      Physics::requireAtMost(g.half_height, bound, "capsule half length", "m", kRule);
      break;
    case GeometryType::CONVEX_MESH:
      if (g.convex_mesh && g.convex_mesh->collision_shape) {
        btVector3 centre;
        btScalar radius;
        g.convex_mesh->collision_shape->getBoundingSphere(centre, radius);
        const double scale = std::max({g.mesh_scale.x, g.mesh_scale.y, g.mesh_scale.z});
        Physics::requireAtMost((centre.length() + radius) * scale, bound, "convex mesh radius", "m", kRule);
      }
      break;
    default: break;  // static meshes and height fields: terrain, as large as it is
  }
  Physics::requireAtMost(glm::length(pose.position), bound, "distance from the body's origin", "m",
                         "the farthest the world holds a shape from its body");
}

bool shapeOf(PhysicsWorld& world, const Asset::CollisionGeomDesc& g, BodyMotion motion, PhysicsGeometry& geometry,
             PhysicsPose& pose) {
  using Asset::CollisionGeomDesc;
  pose = {fromEigen(g.pos), normalizedOrIdentity(fromEigen(g.quat))};
  switch (g.type) {
    case CollisionGeomDesc::SPHERE:
      geometry = PhysicsGeometry::sphere(g.size.x());
      pose.rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);  // a sphere's orientation is ignored
      return true;
    case CollisionGeomDesc::BOX:
      geometry = PhysicsGeometry::box(fromEigen(g.size));
      return true;
    case CollisionGeomDesc::CAPSULE:
    case CollisionGeomDesc::CYLINDER:  // simulated as a capsule of the same radius and half length
      if (g.has_from_to) {
        // Centred on the segment, +X along from -> to.
        const Eigen::Vector3f d = g.to_pos - g.from_pos;
        geometry = PhysicsGeometry::capsule(g.size.x(), 0.5f * d.norm());
        pose = {fromEigen(Eigen::Vector3f(0.5f * (g.from_pos + g.to_pos))),
                d.norm() >= 1e-6f ? rotationFromX(d) : glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};
      } else {
        // Authored along its local Z.
        geometry = PhysicsGeometry::capsule(g.size.x(), g.size.y());
        pose.rotation = rotationFromX(g.quat * Eigen::Vector3f::UnitZ());
      }
      return true;
    case CollisionGeomDesc::CONVEX_MESH: {
      const bool gpu = world.cudaContextManager() != nullptr;
      if (g.concave && motion == BodyMotion::STILL) {
        // Cooked with the leaf size and weld tolerance a static triangle
        // mesh gets by default.
        geometry = PhysicsGeometry();
        geometry.type = GeometryType::TRIANGLE_MESH;
        geometry.triangle_mesh = cachedTriangleMesh(world.bullet(), g.mesh_data, gpu, 4, 0.0f);
        return true;
      }
      const Physics::ConvexCookingOptions options{gpu ? 64u : 255u, gpu};
      geometry = PhysicsGeometry::convexMesh(world.getOrCreateConvexMesh(g.mesh_data, options), glm::vec3(1.0f), true);
      return true;
    }
  }
  return false;
}

}  // namespace

bool collisionGeometryOf(PhysicsWorld& world, const Asset::CollisionGeomDesc& g, BodyMotion motion,
                         PhysicsGeometry& geometry, PhysicsPose& pose) {
  if (!shapeOf(world, g, motion, geometry, pose)) return false;
  if (!isFinite(pose.position))
    throw std::invalid_argument(
        fmt::format("position is not finite ({} {} {})", pose.position.x, pose.position.y, pose.position.z));
  requireHoldableShape(geometry, pose);
  return true;
}

std::string geomOf(const Asset::CollisionGeomDesc& geom, size_t index) {
  return geom.name.empty() ? fmt::format("collision geom {}", index) : fmt::format("collision geom '{}'", geom.name);
}

void warnConcaveOnMovingBodies(BulletWorld& world, const std::string& owner, const std::string& bodies) {
  world.warnOnce(fmt::format("{}: concave collision meshes of moving bodies ({}) collide as their convex hulls; only a "
                             "body that does not move (a static rigid body, a fixed base and the links welded to it) "
                             "collides with a mesh's own triangles",
                             owner, bodies));
}

float collisionContactOffset(const Asset::CollisionGeomDesc& g, float contact_offset, float rest_offset) {
  const float c = g.margin >= 0.0f ? g.margin : contact_offset;
  return std::max(c, rest_offset + 0.0001f);
}

// ---- construction ------------------------------------------------------

BulletWorld::BulletWorld(PhysicsWorld& owner, const PhysicsConfig& config) : owner_(owner), config_(config) {
  installBulletHeap();
  dt = config.dt;
  shader_ = config.filter_shader;
  if (shader_ == &defaultSimulationFilterShader)
    shader_ = config.enable_contact_reports ? &contactReportFilterShader : &halvFilterShader;

  collision_config_ = std::make_unique<CollisionConfiguration>();
  workers_ = std::make_unique<WorkerPool>(config.cpu_dispatcher_threads);
  dispatcher_ = std::make_unique<PairDispatcher>(collision_config_.get(), *workers_);
  dispatcher_->setBeforeManifoldChange([](void* world) { static_cast<BulletWorld*>(world)->collectContacts(); },
                                       this);
  island_solver_ = std::make_unique<IslandSolver>(*workers_);
  pair_cache_ = std::make_unique<PairCache>();
  broadphase_ = std::make_unique<btDbvtBroadphase>(pair_cache_.get());
  phases_ = std::make_unique<WorldPhases>(*workers_, *broadphase_);
  solver_ = std::make_unique<btMultiBodyConstraintSolver>();
  world_ = std::make_unique<DynamicsWorld>(*this, dispatcher_.get(), broadphase_.get(), solver_.get(),
                                           collision_config_.get());
  world_->setGravity(toBt(config.gravity));
  pair_filter_.shader = shader_;
  world_->getPairCache()->setOverlapFilterCallback(&pair_filter_);

  btContactSolverInfo& info = world_->getSolverInfo();
  info.m_restitutionVelocityThreshold = config.bounce_threshold_velocity;
  // Two friction directions so that resting contacts hold in both tangents.
  // Each is bounded by its own μ·N, on articulation links as on rigid bodies
  // (as PhysX bounds its friction rows): Bullet's default cone projection for
  // links costs an eighth of a quadruped's step (atan2 and sincos per friction
  // pair and iteration) and changes no result the tests or benchmarks
  // measure. Link contacts start from the last step's impulses, as
  // rigid-body contacts always do, so that a robot standing still converges
  // in the same iterations.
  info.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_DISABLE_IMPLICIT_CONE_FRICTION |
                       SOLVER_USE_ARTICULATED_WARMSTARTING;

  empty_shape_ = std::make_shared<btEmptyShape>();
  auto material = std::make_shared<PhysicsMaterial>();
  material->static_friction = config.default_material.static_friction;
  material->dynamic_friction = config.default_material.dynamic_friction;
  material->restitution = config.default_material.restitution;
  default_material_ = std::move(material);
}

BulletWorld::~BulletWorld() {
  // Everything that refers into the world goes first: listeners
  // (articulations) release their multibodies and links, then every actor.
  clearContacts();
  const std::vector<PhysicsWorldListener*> listening = listeners;
  for (PhysicsWorldListener* l : listening) l->onWorldDestroyed(owner_);
  listeners.clear();
  ground_.clear();
  while (!actors_.empty()) releaseActor(*actors_.back());
  world_.reset();
  solver_.reset();
  broadphase_.reset();
  dispatcher_.reset();
  collision_config_.reset();
}

bool BulletWorld::PairFilter::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const {
  if ((p0->m_collisionFilterGroup & p1->m_collisionFilterMask) == 0 ||
      (p1->m_collisionFilterGroup & p0->m_collisionFilterMask) == 0)
    return false;
  const auto* o0 = static_cast<const btCollisionObject*>(p0->m_clientObject);
  const auto* o1 = static_cast<const btCollisionObject*>(p1->m_clientObject);
  // Links of one multibody that never collide (no self-collision, or a link
  // and the parent it is jointed to) make no pair: a robot's bounds overlap
  // among themselves all the time, and the narrow phase and the islands
  // would go through those pairs every step. Whether they collide is fixed
  // when the articulation is built, before its links enter the world.
  const btMultiBodyLinkCollider* l0 = btMultiBodyLinkCollider::upcast(o0);
  const btMultiBodyLinkCollider* l1 = btMultiBodyLinkCollider::upcast(o1);
  if (l0 && l1 && l0->m_multiBody == l1->m_multiBody && (!l0->checkCollideWith(l1) || !l1->checkCollideWith(l0)))
    return false;
  const auto* a0 = static_cast<const ActorRecord*>(o0->getUserPointer());
  const auto* a1 = static_cast<const ActorRecord*>(o1->getUserPointer());
  if (!a0 || !a1) return true;
  uint32_t flags = 0;
  const uint16_t result =
      shader(a0->filterAttributes(), a0->filterData(), a1->filterAttributes(), a1->filterData(), flags, nullptr, 0);
  return (result & (FilterFlag::KILL | FilterFlag::SUPPRESS)) == 0;
}

// ---- actors ------------------------------------------------------------

std::shared_ptr<ActorRecord> BulletWorld::createRigidActor(ActorType type, const PhysicsPose& pose) {
  auto record = std::make_shared<ActorRecord>();
  record->world = this;
  record->type = type;
  btRigidBody::btRigidBodyConstructionInfo info(type == ActorType::RIGID_DYNAMIC ? 1.0 : 0.0, nullptr,
                                                empty_shape_.get(),
                                                type == ActorType::RIGID_DYNAMIC ? btVector3(1, 1, 1) : btVector3(0, 0, 0));
  info.m_startWorldTransform = toBt(pose);
  if (type == ActorType::RIGID_DYNAMIC) info.m_angularDamping = 0.05;  // the rigid-body default of PhysX
  auto body = std::make_unique<btRigidBody>(info);
  body->setUserPointer(record.get());
  record->object = std::move(body);
  record->slot = actors_.size();
  record->serial = next_serial_++;
  actors_.push_back(record);
  return record;
}

std::shared_ptr<ActorRecord> BulletWorld::createStaticLinkActor() {
  std::shared_ptr<ActorRecord> record = createRigidActor(ActorType::RIGID_STATIC, PhysicsPose{});
  record->type = ActorType::ARTICULATION_LINK;
  return record;
}

std::shared_ptr<ActorRecord> BulletWorld::createLinkActor(btMultiBody* body, int link) {
  auto record = std::make_shared<ActorRecord>();
  record->world = this;
  record->type = ActorType::ARTICULATION_LINK;
  auto collider = std::make_unique<btMultiBodyLinkCollider>(body, link);
  collider->setUserPointer(record.get());
  record->object = std::move(collider);
  record->setShape(empty_shape_.get());
  record->slot = actors_.size();
  record->serial = next_serial_++;
  actors_.push_back(record);
  return record;
}

void BulletWorld::addActor(ActorRecord& actor) {
  if (actor.in_world || actor.world != this) return;
  if (btRigidBody* body = actor.rigidBody()) {
    if (actor.type == ActorType::RIGID_DYNAMIC) {
      world_->addRigidBody(body);
      ++num_dynamics_;
    } else {
      world_->addRigidBody(body, btBroadphaseProxy::StaticFilter,
                           btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    }
  } else {
    world_->addCollisionObject(actor.object.get(), kActorFilterGroup, kActorFilterMask);
  }
  actor.in_world = true;
}

void BulletWorld::releaseActor(ActorRecord& actor) {
  if (actor.world != this) return;
  std::shared_ptr<ActorRecord> keep = actor.shared_from_this();
  if (actor.in_world) {
    if (btRigidBody* body = actor.rigidBody()) {
      world_->removeRigidBody(body);
      if (actor.type == ActorType::RIGID_DYNAMIC) --num_dynamics_;
    } else {
      world_->removeCollisionObject(actor.object.get());
    }
    actor.in_world = false;
  }
  actor.object.reset();
  actor.compound.reset();
  actor.shapes.clear();
  actor.world = nullptr;
  // Swap-remove from the actor list.
  const size_t slot = actor.slot;
  if (slot < actors_.size() && actors_[slot].get() == &actor) {
    actors_[slot] = std::move(actors_.back());
    actors_[slot]->slot = slot;
    actors_.pop_back();
  }
}

void BulletWorld::setBodyFromActor(ActorRecord& actor, const PhysicsPose& body_from_actor) {
  const PhysicsPose pose = actor.globalPose();
  actor.body_from_actor = body_from_actor;
  actor.object->setWorldTransform(toBt(pose * body_from_actor));
  if (btRigidBody* body = actor.rigidBody()) body->setInterpolationWorldTransform(body->getWorldTransform());
  rebuildCollisionShape(actor);
}

void BulletWorld::rebuildCollisionShape(ActorRecord& actor) {
  btCollisionObject* object = actor.object.get();
  // A static actor sits at its single shape's frame so that the shape needs
  // no compound; anything else keeps its body frame.
  if (actor.type == ActorType::RIGID_STATIC) {
    const PhysicsPose pose = actor.globalPose();
    actor.body_from_actor = actor.shapes.size() == 1
                                ? toPose(toBt(actor.shapes[0].local_pose) * actor.shapes[0].geometry_offset)
                                : PhysicsPose{};
    object->setWorldTransform(toBt(pose * actor.body_from_actor));
  }
  const btTransform actor_from_body = toBt(actor.body_from_actor).inverse();
  btCollisionShape* shape = empty_shape_.get();
  actor.compound.reset();
  actor.aligned_capsule.reset();
  const btTransform only = actor.shapes.size() == 1
                               ? actor_from_body * toBt(actor.shapes[0].local_pose) * actor.shapes[0].geometry_offset
                               : btTransform::getIdentity();
  if (actor.shapes.size() == 1 && isIdentity(only)) {
    shape = actor.shapes[0].collision.get();
  } else if (actor.shapes.size() == 1 && (actor.aligned_capsule = alignedCapsule(*actor.shapes[0].collision, only))) {
    shape = actor.aligned_capsule.get();
  } else if (!actor.shapes.empty()) {
    actor.compound = sharedCompound(actor.shapes, actor_from_body);
    shape = actor.compound.get();
  }
  actor.setShape(shape);
  // A swept base measures its sweep's sphere again (a new shape may take the
  // address of the one it replaces).
  if (const btMultiBodyLinkCollider* collider = btMultiBodyLinkCollider::upcast(object))
    if (collider->m_link < 0 && collider->m_multiBody && collider->m_multiBody->getUserIndex() >= 0)
      ccd_bodies_[static_cast<size_t>(collider->m_multiBody->getUserIndex())].shape = nullptr;
  if (actor.in_world) {
    if (btBroadphaseProxy* proxy = object->getBroadphaseHandle())
      world_->getPairCache()->cleanProxyFromPairs(proxy, dispatcher_.get());
    world_->updateSingleAabb(object);
  }
}

std::shared_ptr<btCompoundShape> BulletWorld::sharedCompound(const std::vector<ShapeRecord>& shapes,
                                                             const btTransform& actor_from_body) {
  std::vector<btTransform> offsets;
  offsets.reserve(shapes.size());
  std::string key;
  key.reserve(shapes.size() * (sizeof(void*) + 12 * sizeof(btScalar)));
  const auto append = [&key](const void* bytes, size_t size) { key.append(static_cast<const char*>(bytes), size); };
  for (const ShapeRecord& s : shapes) {
    offsets.push_back(actor_from_body * toBt(s.local_pose) * s.geometry_offset);
    const btCollisionShape* child = s.collision.get();
    append(&child, sizeof(child));
    // Only the 12 meaningful numbers: a btVector3's fourth lane is padding.
    const btMatrix3x3& basis = offsets.back().getBasis();
    for (int r = 0; r < 3; ++r) append(&basis[r][0], 3 * sizeof(btScalar));
    append(&offsets.back().getOrigin()[0], 3 * sizeof(btScalar));
  }
  std::weak_ptr<btCompoundShape>& entry = compounds_[key];
  if (std::shared_ptr<btCompoundShape> compound = entry.lock()) return compound;
  auto compound = std::make_shared<btCompoundShape>(shapes.size() > 8, static_cast<int>(shapes.size()));
  for (size_t i = 0; i < shapes.size(); ++i) compound->addChildShape(offsets[i], shapes[i].collision.get());
  entry = compound;
  // Forget compounds nobody holds once they are half the table.
  if (compounds_.size() > 64 && compounds_.size() > 2 * actors_.size())
    std::erase_if(compounds_, [](const auto& e) { return e.second.expired(); });
  return compound;
}

ShapeRecord* BulletWorld::attachShape(ActorRecord& actor, const PhysicsGeometry& geometry,
                                      std::shared_ptr<const PhysicsMaterial> material, const PhysicsPose& local_pose,
                                      float contact_offset, float rest_offset, bool rebuild) {
  ShapeRecord shape;
  shape.collision = makeCollisionShape(geometry, shape.geometry_offset);
  if (!shape.collision) return nullptr;
  shape.geometry = geometry;
  shape.material = material ? std::move(material) : default_material_;
  shape.local_pose = local_pose;
  shape.contact_offset = contact_offset;
  shape.rest_offset = rest_offset;
  actor.shapes.push_back(std::move(shape));
  if (rebuild) rebuildCollisionShape(actor);
  return &actor.shapes.back();
}

void BulletWorld::writeCollisionGroup(ActorRecord& actor, uint32_t group) {
  if (group == 0) return;
  collectContacts();  // the last step's points are reported by the filter data they had
  const FilterData data = collisionGroupFilterData(group);
  for (ShapeRecord& s : actor.shapes) {
    s.simulation_filter = data;
    s.query_filter = data;
  }
  refilter(actor);
}

void BulletWorld::refilter(ActorRecord& actor) {
  if (!actor.in_world) return;
  if (btBroadphaseProxy* proxy = actor.object->getBroadphaseHandle())
    world_->getPairCache()->cleanProxyFromPairs(proxy, dispatcher_.get());
}

void BulletWorld::cleanForgottenPairs() {
  forgetting_.store(false, std::memory_order_relaxed);
  const auto forgotten = [](const btBroadphaseProxy* proxy) {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const auto* actor = object ? static_cast<const ActorRecord*>(object->getUserPointer()) : nullptr;
    return actor && actor->forget_contacts;
  };
  btBroadphasePairArray& pairs = pair_cache_->getOverlappingPairArray();
  for (int i = 0; i < pairs.size(); ++i)
    if (pairs[i].m_algorithm && (forgotten(pairs[i].m_pProxy0) || forgotten(pairs[i].m_pProxy1)))
      pair_cache_->cleanOverlappingPair(pairs[i], dispatcher_.get());
  for (const std::shared_ptr<ActorRecord>& actor : actors_) actor->forget_contacts = false;
}

void BulletWorld::applyMassProperties(ActorRecord& actor, const MassProperties& props) {
  btRigidBody* body = actor.rigidBody();
  if (!body) return;
  const glm::vec3 v = toGlm(body->getLinearVelocity());
  const glm::vec3 w = toGlm(body->getAngularVelocity());
  setBodyFromActor(actor, props.cmass_local_pose);
  body->setMassProps(props.mass, toBt(props.inertia));
  body->updateInertiaTensor();
  body->setLinearVelocity(toBt(v));
  body->setAngularVelocity(toBt(w));
}

// ---- stepping ----------------------------------------------------------

namespace {

// Contact points and listeners a range of the step's start holds at least
// (an articulation's beforeStep takes tens of nanoseconds: 64 of them run on
// the calling thread, faster than a run over the workers).
constexpr size_t kContactsPerRange = 256;
constexpr size_t kListenersPerRange = 64;

}  // namespace

void BulletWorld::step(float step_dt) {
  ++steps_taken_;
  if (!frozen_.empty()) thawWritten();
  contacts_pending_ = false;  // the last step's points, if never asked for, are not needed now
  // The last step's points let go of their actors on the workers.
  workers_->runRanges(contacts_.size(), kContactsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t c = begin; c < end; ++c) contacts_[c] = ContactPoint{};
  });
  contacts_.clear();
  if (forgetting_.load(std::memory_order_relaxed)) cleanForgottenPairs();
  const bool accelerations = config_.enable_body_accelerations;
  if (accelerations)  // the start velocities, kept in the fields the results go to
    for (const std::shared_ptr<ActorRecord>& a : actors_)
      if (const btRigidBody* body = a->type == ActorType::RIGID_DYNAMIC ? a->rigidBody() : nullptr) {
        a->linear_acceleration = body->getLinearVelocity();
        a->angular_acceleration = body->getAngularVelocity();
      }
  workers_->runRanges(listeners.size(), kListenersPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t l = begin; l < end; ++l) listeners[l]->beforeStep();
  });
  world_->stepSimulation(step_dt, 0, step_dt);
  if (blown_up_.exchange(false, std::memory_order_relaxed)) freezeBlownUp();
  if (accelerations)
    for (const std::shared_ptr<ActorRecord>& a : actors_)
      if (const btRigidBody* body = a->type == ActorType::RIGID_DYNAMIC ? a->rigidBody() : nullptr) {
        a->linear_acceleration = (body->getLinearVelocity() - a->linear_acceleration) / step_dt;
        a->angular_acceleration = (body->getAngularVelocity() - a->angular_acceleration) / step_dt;
      }
  last_step_dt_ = step_dt;
  contacts_pending_ = reportsContacts();
}

namespace {

// Contacts slower than this along the surface stick (static friction).
constexpr btScalar kSlidingSpeed = 0.005;  // m/s

// The velocity of a rigid body's material point; false for other objects.
bool pointVelocity(const btCollisionObject* object, const btVector3& point, btVector3& velocity) {
  if (const btRigidBody* body = btRigidBody::upcast(object)) {
    velocity = body->getVelocityInLocalPoint(point - body->getCenterOfMassPosition());
    return true;
  }
  return false;
}

// Whether a contact slides: by the tangential speed of the two surfaces when
// both are rigid bodies, else (articulation links) by whether the last solve
// drove the friction impulse to the friction cone.
bool isSliding(const btPersistentManifold& manifold, const btManifoldPoint& cp) {
  btVector3 v0, v1;
  if (pointVelocity(manifold.getBody0(), cp.getPositionWorldOnA(), v0) &&
      pointVelocity(manifold.getBody1(), cp.getPositionWorldOnB(), v1)) {
    btVector3 relative = v0 - v1;
    relative -= cp.m_normalWorldOnB * relative.dot(cp.m_normalWorldOnB);
    return relative.length2() > kSlidingSpeed * kSlidingSpeed;
  }
  const btScalar normal = cp.m_appliedImpulse;
  const btScalar lateral = std::sqrt(cp.m_appliedImpulseLateral1 * cp.m_appliedImpulseLateral1 +
                                     cp.m_appliedImpulseLateral2 * cp.m_appliedImpulseLateral2);
  return normal > 0 && lateral >= 0.98 * cp.m_combinedFriction * normal;
}

}  // namespace

void ActorRecord::setShape(btCollisionShape* shape) {
  object->setCollisionShape(shape);
  if (const btMultiBodyLinkCollider* collider = linkCollider())
    if (collider->m_multiBody && typeid(*collider->m_multiBody) == typeid(ArmaturedMultiBody))
      static_cast<ArmaturedMultiBody*>(collider->m_multiBody)->setColliderReach(collider->m_link, shapeReach(*object));
}

btScalar pushOutLimit(const btCollisionObject& a, const btCollisionObject& b) {
  btScalar limit = kMaxPushOutVelocity;
  for (const btCollisionObject* object : {&a, &b})
    if (const btMultiBodyLinkCollider* collider = btMultiBodyLinkCollider::upcast(object))
      if (collider->m_multiBody && typeid(*collider->m_multiBody) == typeid(ArmaturedMultiBody))
        limit = std::min(limit, static_cast<const ArmaturedMultiBody*>(collider->m_multiBody)->maxPushOutVelocity);
  return limit;
}

void BulletWorld::applyContactMaterials(const btContactSolverInfo& info) {
  // Each manifold's points are written by the range that holds it; bodies,
  // actors and materials are only read.
  const size_t n = static_cast<size_t>(dispatcher_->getNumManifolds());
  workers_->runRanges(n, kManifoldsPerRange,
                      [&](size_t begin, size_t end, unsigned) { applyContactMaterials(begin, end, info); });
}

void BulletWorld::applyContactMaterials(size_t begin, size_t end, const btContactSolverInfo& info) const {
  for (size_t m = begin; m < end; ++m) {
    // Most manifolds of a pile hold no point: passed by here, not in a call.
    btPersistentManifold& manifold = *dispatcher_->getManifoldByIndexInternal(static_cast<int>(m));
    if (manifold.getNumContacts() > 0) applyContactMaterials(manifold, info);
  }
}

void BulletWorld::applyContactMaterials(btPersistentManifold& manifold, const btContactSolverInfo& info) const {
  const PhysicsMaterial& fallback = *default_material_;
  const int points = manifold.getNumContacts();
  if (points == 0) return;
  const auto* a0 = static_cast<const ActorRecord*>(manifold.getBody0()->getUserPointer());
  const auto* a1 = static_cast<const ActorRecord*>(manifold.getBody1()->getUserPointer());
  const btScalar push_out = pushOutLimit(*manifold.getBody0(), *manifold.getBody1());
  for (int p = 0; p < points; ++p) {
    btManifoldPoint& cp = manifold.getContactPoint(p);
    // The solver removes erp·depth/dt of a penetration per step; a deep
    // point gets the error reduction that pushes out at `push_out`.
    const btScalar depth = -cp.getDistance();
    if (depth > 0 && info.m_erp2 * depth > push_out * info.m_timeStep) {
      cp.m_contactERP = push_out * info.m_timeStep / depth;
      cp.m_contactPointFlags |= BT_CONTACT_FLAG_HAS_CONTACT_ERP;
    } else {
      cp.m_contactPointFlags &= ~BT_CONTACT_FLAG_HAS_CONTACT_ERP;
    }
    const ShapeRecord* s0 = a0 ? a0->shapeForContact(cp.m_index0) : nullptr;
    const ShapeRecord* s1 = a1 ? a1->shapeForContact(cp.m_index1) : nullptr;
    const PhysicsMaterial& m0 = s0 && s0->material ? *s0->material : fallback;
    const PhysicsMaterial& m1 = s1 && s1->material ? *s1->material : fallback;
    const float static_mu =
        combineMaterialFactors(m0.static_friction, m1.static_friction, m0.friction_combine_mode, m1.friction_combine_mode);
    const float dynamic_mu = combineMaterialFactors(m0.dynamic_friction, m1.dynamic_friction,
                                                    m0.friction_combine_mode, m1.friction_combine_mode);
    cp.m_combinedFriction = static_mu == dynamic_mu || !isSliding(manifold, cp) ? static_mu : dynamic_mu;
    cp.m_combinedRestitution = combineMaterialFactors(m0.restitution, m1.restitution, m0.restitution_combine_mode,
                                                      m1.restitution_combine_mode);
    cp.m_combinedRollingFriction = 0;
    cp.m_combinedSpinningFriction = 0;
  }
}

void BulletWorld::harvestContacts() const {
  // Each manifold's reported points, counted on the workers, get their
  // places in the list in the manifolds' order; the workers then write them.
  const size_t n = static_cast<size_t>(dispatcher_->getNumManifolds());
  resizeGrowing(contact_offsets_, n + 1);
  const auto actorOf = [](const btCollisionObject* object) {
    return static_cast<ActorRecord*>(const_cast<btCollisionObject*>(object)->getUserPointer());
  };
  workers_->runRanges(n, kManifoldsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t m = begin; m < end; ++m) {
      const btPersistentManifold& manifold = *dispatcher_->getManifoldByIndexInternal(static_cast<int>(m));
      size_t reported = 0;
      const ActorRecord* a0 = actorOf(manifold.getBody0());
      const ActorRecord* a1 = actorOf(manifold.getBody1());
      if (manifold.getNumContacts() > 0 && a0 && a1) {
        uint32_t flags = 0;
        const uint16_t result = shader_(a0->filterAttributes(), a0->filterData(), a1->filterAttributes(),
                                        a1->filterData(), flags, nullptr, 0);
        if ((result & (FilterFlag::KILL | FilterFlag::SUPPRESS)) == 0 && (flags & PairFlag::NOTIFY_CONTACT_POINTS) != 0)
          reported = static_cast<size_t>(manifold.getNumContacts());
      }
      contact_offsets_[m + 1] = reported;
    }
  });
  contact_offsets_[0] = contacts_.size();
  for (size_t m = 0; m < n; ++m) contact_offsets_[m + 1] += contact_offsets_[m];
  resizeGrowing(contacts_, contact_offsets_[n]);
  workers_->runRanges(n, kManifoldsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t m = begin; m < end; ++m) {
      if (contact_offsets_[m + 1] == contact_offsets_[m]) continue;
      const btPersistentManifold& manifold = *dispatcher_->getManifoldByIndexInternal(static_cast<int>(m));
      const RigidActor actor0(actorOf(manifold.getBody0())->shared_from_this());
      const RigidActor actor1(actorOf(manifold.getBody1())->shared_from_this());
      ContactPoint* out = contacts_.data() + contact_offsets_[m];
      for (int p = 0; p < manifold.getNumContacts(); ++p, ++out) {
        const btManifoldPoint& cp = manifold.getContactPoint(p);
        out->position = toGlm(cp.getPositionWorldOnB());
        out->normal = toGlm(cp.m_normalWorldOnB);
        out->impulse = toGlm(cp.m_normalWorldOnB * cp.m_appliedImpulse);
        out->separation = static_cast<float>(cp.getDistance());
        out->actor0 = actor0;
        out->actor1 = actor1;
      }
    }
  });
}

// ---- settings without effect -------------------------------------------

void BulletWorld::warnInert(std::string_view field, std::string_view value) {
  if (!warned_.emplace(field).second) return;
  std::cerr << fmt::format("Warning: {} = {} has no effect on this engine ({})\n", field, value, bulletDescription())
            << std::flush;
}

void BulletWorld::warnOnce(const std::string& message) {
  if (warned_.emplace(message).second) warn(message);
}

void BulletWorld::warn(const std::string& message) { std::cerr << "Warning: " << message << '\n' << std::flush; }

// ---- continuous collision detection -------------------------------------

namespace {

// The closest approaching hit of a swept sphere among the objects the base
// collides with (its own multibody and pairs the filter refuses excluded).
class CcdSweepCallback final : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  CcdSweepCallback(const btVector3& from, const btVector3& to, const btMultiBodyLinkCollider& base,
                   const btOverlapFilterCallback& filter)
      : ClosestConvexResultCallback(from, to), base_(base), filter_(filter), motion_(to - from) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (const btMultiBodyLinkCollider* link = btMultiBodyLinkCollider::upcast(object))
      if (link->m_multiBody == base_.m_multiBody) return false;
    return filter_.needBroadphaseCollision(const_cast<btMultiBodyLinkCollider&>(base_).getBroadphaseHandle(), proxy);
  }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    const btVector3 normal = normalInWorldSpace ? result.m_hitNormalLocal
                                                : result.m_hitCollisionObject->getWorldTransform().getBasis() *
                                                      result.m_hitNormalLocal;
    if (normal.dot(motion_) >= 0) return 1;  // leaving or sliding along: not a hit
    return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
  }

 private:
  const btMultiBodyLinkCollider& base_;
  const btOverlapFilterCallback& filter_;
  btVector3 motion_;
};

}  // namespace

void BulletWorld::addCcdBody(btMultiBody* body) {
  if (!body || body->getUserIndex() >= 0) return;
  body->setUserIndex(static_cast<int>(ccd_bodies_.size()));
  ccd_bodies_.push_back({body, body->getBasePos()});
}

void BulletWorld::removeCcdBody(btMultiBody* body) {
  if (!body || body->getUserIndex() < 0) return;
  ccd_bodies_.erase(ccd_bodies_.begin() + body->getUserIndex());
  body->setUserIndex(-1);
  for (size_t i = 0; i < ccd_bodies_.size(); ++i) ccd_bodies_[i].body->setUserIndex(static_cast<int>(i));
}

void BulletWorld::addArticulationAction(btMultiBody& body, MultiBodyOwner& owner) {
  body.setUserPointer(&owner);
  world_->addAction(&owner);
  ++articulation_actions_;
}

void BulletWorld::removeArticulationAction(btMultiBody& body, btActionInterface& action) {
  if (MultiBodyOwner* owner = MultiBodyOwner::of(body))
    frozen_.erase(std::remove(frozen_.begin(), frozen_.end(), owner), frozen_.end());
  world_->removeAction(&action);
  body.setUserPointer(nullptr);
  --articulation_actions_;
}

// ---- blown-up multibodies ------------------------------------------------

void BulletWorld::freezeBlownUp() {
  // In the world's order of multibodies: the same freezes and warnings
  // whatever the number of workers.
  for (int i = 0; i < world_->getNumMultibodies(); ++i)
    if (MultiBodyOwner* owner = MultiBodyOwner::of(*world_->getMultiBody(i)))
      if (owner->freezeIfBlownUp(steps_taken_, i)) frozen_.push_back(owner);
}

void BulletWorld::thawWritten() {
  const auto thaws = [](MultiBodyOwner* owner) { return owner->thawIfWritten(); };
  frozen_.erase(std::remove_if(frozen_.begin(), frozen_.end(), thaws), frozen_.end());
}

void BulletWorld::leaveBroadphase(btCollisionObject& object) {
  btBroadphaseProxy* proxy = object.getBroadphaseHandle();
  if (!proxy) return;
  collectContacts();  // the last step's points, before their manifolds go
  // As btCollisionWorld::removeCollisionObject, the object kept in the world.
  world_->getPairCache()->cleanProxyFromPairs(proxy, dispatcher_.get());
  broadphase_->destroyProxy(proxy, dispatcher_.get());
  object.setBroadphaseHandle(nullptr);
}

void BulletWorld::rejoinBroadphase(btCollisionObject& object) {
  if (object.getBroadphaseHandle() || !object.getCollisionShape()) return;
  // As btCollisionWorld::addCollisionObject with addActor's filter.
  btVector3 min, max;
  object.getCollisionShape()->getAabb(object.getWorldTransform(), min, max);
  object.setBroadphaseHandle(broadphase_->createProxy(min, max, object.getCollisionShape()->getShapeType(), &object,
                                                      kActorFilterGroup, kActorFilterMask, dispatcher_.get()));
}

bool BulletWorld::hasKinematicBodies() const {
  // A kinematic actor's body is among the world's non-static rigid bodies
  // (setKinematic adds it again), far fewer than its actors (every link).
  const btAlignedObjectArray<btRigidBody*>& bodies = world_->getNonStaticRigidBodies();
  for (int i = 0; i < bodies.size(); ++i)
    if (bodies[i]->isKinematicObject()) return true;
  return false;
}

void BulletWorld::recordCcdStarts() {
  for (CcdBody& c : ccd_bodies_) c.start = c.body->getBasePos();
}

namespace {

// The bounds of `shape` placed by `frame`, grown into lo and hi, tight: a
// convex shape reaches along each axis its support point without margin
// plus its margin. (Bullet's cached bounds of a hull keep the 0.04 m margin
// the hull had when they were computed, far beyond a thin hull's surface.)
void growTightBounds(const btCollisionShape& shape, const btTransform& frame, btVector3& lo, btVector3& hi) {
  if (shape.isCompound()) {
    const auto& compound = static_cast<const btCompoundShape&>(shape);
    for (int i = 0; i < compound.getNumChildShapes(); ++i)
      growTightBounds(*compound.getChildShape(i), frame * compound.getChildTransform(i), lo, hi);
    return;
  }
  btVector3 a, b;
  if (shape.isConvex()) {
    const auto& convex = static_cast<const btConvexShape&>(shape);
    const btScalar margin = convex.getMarginNonVirtual();
    for (int k = 0; k < 3; ++k) {
      const btVector3 axis = frame.getBasis().getRow(k);  // the frame's axis k in the shape's
      a[k] = (frame * convex.localGetSupportVertexWithoutMarginNonVirtual(-axis))[k] - margin;
      b[k] = (frame * convex.localGetSupportVertexWithoutMarginNonVirtual(axis))[k] + margin;
    }
  } else {
    shape.getAabb(frame, a, b);
  }
  lo.setMin(a);
  hi.setMax(b);
}

}  // namespace

bool BulletWorld::sweepDue(CcdBody& c) {
  const btMultiBodyLinkCollider* base = c.body->getBaseCollider();
  if (!base || !base->getBroadphaseHandle()) return false;
  const btCollisionShape* shape = base->getCollisionShape();
  if (shape != c.shape) {
    btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
    growTightBounds(*shape, btTransform::getIdentity(), lo, hi);
    const btVector3 extent = hi - lo;
    c.shape = shape;
    c.radius = extent.x() < 0 ? 0 : 0.5 * std::min({extent.x(), extent.y(), extent.z()});
    c.centre = 0.5 * (lo + hi);
  }
  return c.radius > 0 && (c.body->getBasePos() - c.start).length2() > c.radius * c.radius;
}

bool BulletWorld::noteCcdMotion(int slot, const btVector3& start) {
  CcdBody& c = ccd_bodies_[static_cast<size_t>(slot)];
  c.start = start;
  c.sweep = sweepDue(c);
  return c.sweep;
}

void BulletWorld::sweepCcdBodies(bool noted) {
  for (CcdBody& c : ccd_bodies_) {
    if (noted && !c.sweep) continue;
    btMultiBody* body = c.body;
    btMultiBodyLinkCollider* base = body->getBaseCollider();
    const btVector3 end = body->getBasePos();
    const btVector3 motion = end - c.start;
    if (sweepDue(c)) {
      // The sphere sits at the centre of the shape's bounds, carried by the
      // base's end rotation along the straight path of its centre of mass.
      const btVector3 centre = quatRotate(body->getWorldToBaseRot().inverse(), c.centre);
      btTransform from(btQuaternion::getIdentity(), c.start + centre), to(btQuaternion::getIdentity(), end + centre);
      CcdSweepCallback hit(from.getOrigin(), to.getOrigin(), *base, pair_filter_);
      const btSphereShape sphere(c.radius);
      world_->convexSweepTest(&sphere, from, to, hit);
      if (hit.hasHit()) {
        body->setBasePos(c.start + motion * hit.m_closestHitFraction);
        // Stopped where it meets something that does not give (static or
        // kinematic), it keeps no speed into it: the velocity it reports,
        // and moves with next, is the one it stopped at (a thin body held
        // back each step at full fall speed fell on in its velocities only,
        // out of contact). Against a body that moves, that speed is what
        // the contact the next step finds hands on to it.
        const btCollisionObject* other = hit.m_hitCollisionObject;
        if (other && other->isStaticOrKinematicObject() && hit.m_hitNormalWorld.length2() > 0) {
          const btVector3 normal = hit.m_hitNormalWorld.normalized();
          const btRigidBody* kinematic = btRigidBody::upcast(other);
          const btVector3 surface =
              kinematic ? kinematic->getVelocityInLocalPoint(hit.m_hitPointWorld - kinematic->getCenterOfMassPosition())
                        : btVector3(0, 0, 0);
          const btScalar into = (body->getBaseVel() - surface).dot(normal);
          if (into < 0) body->setBaseVel(body->getBaseVel() - into * normal);
        }
        body->updateCollisionObjectWorldTransforms(ccd_scratch_rotations_, ccd_scratch_origins_);
        world_->updateSingleAabb(base);
        for (int l = 0; l < body->getNumLinks(); ++l)
          if (btMultiBodyLinkCollider* collider = body->getLink(l).m_collider) world_->updateSingleAabb(collider);
      }
    }
    if (!noted) continue;
    // The action its island's task left for after the sweep.
    c.sweep = false;
    if (auto* action = static_cast<btActionInterface*>(body->getUserPointer()))
      action->updateAction(world_.get(), world_->getSolverInfo().m_timeStep);
  }
}

// ---- materials ---------------------------------------------------------

size_t BulletWorld::MaterialKeyHash::operator()(const MaterialKey& k) const noexcept {
  const uint64_t a = static_cast<uint64_t>(static_cast<int64_t>(k.static_friction));
  const uint64_t b = static_cast<uint64_t>(static_cast<int64_t>(k.dynamic_friction));
  const uint64_t c = static_cast<uint64_t>(static_cast<int64_t>(k.restitution));
  const uint64_t h = a ^ (b + 0x9E3779B9ull + (a << 6) + (a >> 2)) ^ (c + 0x9E3779B9ull + (b << 6) + (b >> 2));
  return static_cast<size_t>(h);
}

std::shared_ptr<const PhysicsMaterial> BulletWorld::materialForDesc(const Physics::PhysicsMaterialDesc& desc) {
  const auto check = [](float v, const char* name) {
    if (!std::isfinite(v) || v < 0.0f)
      throw std::invalid_argument(fmt::format("PhysicsWorld::materialForDesc: {} must be finite and non-negative, got {}", name, v));
  };
  check(desc.static_friction, "static_friction");
  check(desc.dynamic_friction, "dynamic_friction");
  check(desc.restitution, "restitution");
  // The cache key holds factors × 10000 in 32 bits.
  if (std::max({desc.static_friction, desc.dynamic_friction, desc.restitution}) > 214748.0f)
    throw std::invalid_argument("PhysicsWorld::materialForDesc: factors must be at most 214748");
  const Physics::PhysicsMaterialDesc& d = config_.default_material;
  if (std::abs(desc.static_friction - d.static_friction) <= 1e-6f &&
      std::abs(desc.dynamic_friction - d.dynamic_friction) <= 1e-6f &&
      std::abs(desc.restitution - d.restitution) <= 1e-6f)
    return default_material_;
  const auto quantise = [](float v) { return static_cast<int32_t>(std::round(static_cast<double>(v) * 10000.0)); };
  const MaterialKey key{quantise(desc.static_friction), quantise(desc.dynamic_friction), quantise(desc.restitution)};
  auto it = material_cache_.find(key);
  if (it != material_cache_.end()) return it->second;
  auto material = std::make_shared<PhysicsMaterial>();
  material->static_friction = desc.static_friction;
  material->dynamic_friction = desc.dynamic_friction;
  material->restitution = desc.restitution;
  material->friction_combine_mode = CombineMode::MIN;
  return material_cache_.emplace(key, std::move(material)).first->second;
}

}  // namespace HX::Detail
