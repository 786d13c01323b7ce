// The constraint phase of a multibody world's step, island by island on the
// world's workers.

#include "physics/detail/island_solver.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>

#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>
#include <LinearMath/btQuickprof.h>

#include "physics/detail/contact_solver.h"
#include "physics/detail/prefetch.h"
#include "physics/detail/world_phases.h"

namespace HX::Detail {

namespace {

// Bullet's own profiler keeps its per-thread trees behind an unsynchronised
// thread counter; the world does not use it, so its zones become no-ops
// before any worker runs Bullet code.
void silenceBulletProfiler() {
  static std::once_flag once;
  std::call_once(once, [] {
    btSetCustomEnterProfileZoneFunc([](const char*) {});
    btSetCustomLeaveProfileZoneFunc([] {});
  });
}

// Manifolds, objects and islands a range of the island grouping holds at
// least. An item's own work is a few nanoseconds (a tag read or written),
// but what it reads (the manifolds, the objects, their tags) the workers
// wrote in the passes before, so on the calling thread nearly every line is
// a miss from another core: 64 robots' passes (about 600 objects and as
// many manifolds) took 39 us a step there on 4 threads, 26 us in ranges
// on the workers (one thread runs them in one range either way).
constexpr size_t kManifoldsPerRange = 64;
constexpr size_t kObjectsPerRange = 64;
constexpr size_t kIslandsPerRange = 8;
constexpr size_t kConstraintsPerRange = 256;
constexpr size_t kMultiBodiesPerRange = 16;

// What a multibody's forward dynamics adds to its island's cost.
int forwardDynamicsCost(const btMultiBody& body) { return body.getNumLinks() + 1; }

// The island a multibody is in: the tag of its dynamic colliders (Bullet
// unites them), -1 without one.
int islandTag(const btMultiBody& body) {
  const auto dynamic = [](const btMultiBodyLinkCollider* c) { return c && !c->isStaticOrKinematicObject(); };
  if (dynamic(body.getBaseCollider())) return body.getBaseCollider()->getIslandTag();
  for (int l = 0; l < body.getNumLinks(); ++l)
    if (dynamic(body.getLink(l).m_collider)) return body.getLink(l).m_collider->getIslandTag();
  return -1;
}

// The parts of Bullet's records that an island's solve and what follows it
// read, for the queue that fetches the next island while one is solved. At
// a thousand robots most of what the queue fetches comes from memory, and
// whole records would be half waste: a robot has a manifold with every
// link the ground's bounds overlap, most of them without a point, and a
// link's record keeps room for six joint axes, interpolated positions and
// names the step never reads.
struct SolveLines {
  // A manifold's bodies, point count and thresholds follow its four points.
  static constexpr size_t kManifoldTail = 48;
  static constexpr size_t kManifoldPoints = sizeof(btPersistentManifold) - kManifoldTail;
  static_assert(kManifoldPoints == 16 + MANIFOLD_CACHE_SIZE * sizeof(btManifoldPoint),
                "btPersistentManifold: a 16-byte header, the points, then the tail");

  // The tail first; its points (by their count in it) once the queue,
  // having fetched what was queued after the tail, reaches addPoints.
  static void addManifold(const btPersistentManifold* manifold, PrefetchQueue& queue) {
    queue.add(reinterpret_cast<const char*>(manifold) + kManifoldPoints, kManifoldTail);
  }
  static void addPoints(const btPersistentManifold* manifold, PrefetchQueue& queue) {
    queue.add(manifold, 0, [](const void* object, PrefetchQueue& q) {
      const auto* m = static_cast<const btPersistentManifold*>(object);
      if (m->getNumContacts() > 0) q.add(&m->getContactPoint(0), sizeof(btManifoldPoint) * m->getNumContacts());
    });
  }

  // A link's record up to its joint's first axis, its cached parent
  // transform, forces and positions, torques, collider and world transform:
  // not the other axes (a ball's two more are left to the solve), the
  // interpolated transform and positions, nor the names and URDF limits
  // that follow the world transform. Places only: the record itself is not
  // read, its lines being on their way.
  static void addLink(const btMultibodyLink& link, PrefetchQueue& queue) {
    const char* at = reinterpret_cast<const char*>(&link);
    const auto add = [&](const void* begin, const void* end) {
      queue.add(begin, static_cast<size_t>(static_cast<const char*>(end) - static_cast<const char*>(begin)));
    };
    add(at, &link.m_axes[1]);
    add(&link.m_dofOffset, &link.m_cachedRotParentToThis_interpolate);
    add(&link.m_appliedForce, &link.m_jointPos_interpolate);
    add(&link.m_jointTorque, &link.m_cachedWorldTransform + 1);
  }

  static void addCollider(const btCollisionObject* object, PrefetchQueue& queue) {
    forColliderLines(object, [&](const void* data, size_t bytes) { queue.add(data, bytes); });
  }
};

}  // namespace

// A chunk's solver and the scratch of the multibody algorithms (the work of
// a chunk is the same every step, whichever thread runs it).
struct IslandSolver::Worker {
  ContactSolver solver;
  PrefetchQueue ahead;  // what the next island of the worker's run reads first
  btAlignedObjectArray<btScalar> r;
  btAlignedObjectArray<btVector3> v;
  btAlignedObjectArray<btMatrix3x3> m;
  btAlignedObjectArray<btQuaternion> world_to_local;
  btAlignedObjectArray<btVector3> local_origin;
  TurningScratch turning;
  // The responses prepared for the island's multibodies, in their order
  // (ContactSolver's, valid until its next island; null: asleep).
  std::vector<const MultiBodyResponse*> responses;
};

void IslandSolver::orderManifolds(int begin, int end) {
  // Each manifold's key is read once (two bodies and a contact point behind
  // pointers), not at every comparison; the keys sort as the manifolds
  // would, in the same comparisons, so the order is the same.
  const auto keyOf = [](const btPersistentManifold* m) {
    const int a = m->getBody0()->getWorldArrayIndex(), b = m->getBody1()->getWorldArrayIndex();
    // The child shapes of the first point tell one pair's manifolds apart
    // (compounds, meshes).
    const btManifoldPoint* p = m->getNumContacts() > 0 ? &m->getContactPoint(0) : nullptr;
    return p ? std::array<int, 6>{std::min(a, b), std::max(a, b), p->m_partId0, p->m_index0, p->m_partId1, p->m_index1}
             : std::array<int, 6>{std::min(a, b), std::max(a, b), -1, -1, -1, -1};
  };
  KeyedManifold* const keyed = keyed_manifolds_.data() + begin;
  const int n = end - begin;
  for (int k = 0; k < n; ++k) keyed[k] = {keyOf(manifolds_[begin + k]), manifolds_[begin + k]};
  const auto before = [](const KeyedManifold& l, const KeyedManifold& r) { return l.key < r.key; };
  if (std::is_sorted(keyed, keyed + n, before)) return;
  std::sort(keyed, keyed + n, before);
  for (int k = 0; k < n; ++k) manifolds_[begin + k] = keyed[k].manifold;
}

IslandSolver::Island IslandSolver::makeIsland(int id, int body_begin, int body_end, int manifold_begin,
                                              int manifold_end) const {
  Island island{};
  island.id = id;
  island.body_begin = body_begin;
  island.body_end = body_end;
  island.manifold_begin = manifold_begin;
  island.manifold_end = manifold_end;
  const auto range = [id](const std::vector<std::pair<int, int>>& keys, int& begin, int& end) {
    if (id < 0) {  // islands not split: everything together
      begin = 0;
      end = static_cast<int>(keys.size());
      return;
    }
    const auto first = std::lower_bound(keys.begin(), keys.end(), std::pair<int, int>(id, -1));
    const auto last = std::lower_bound(first, keys.end(), std::pair<int, int>(id + 1, -1));
    begin = static_cast<int>(first - keys.begin());
    end = static_cast<int>(last - keys.begin());
  };
  range(constraint_keys_, island.constraint_begin, island.constraint_end);
  range(multibody_constraint_keys_, island.multibody_constraint_begin, island.multibody_constraint_end);
  // Islands without contacts or constraints are solved too: the solver
  // integrates the rigid bodies' external forces.
  size_t contact_rows = 0;
  bool links = false;
  for (int m = island.manifold_begin; m < island.manifold_end; ++m) {
    const btPersistentManifold* manifold = manifolds_[m];
    contact_rows += 3 * manifold->getNumContacts();
    links = links || btMultiBodyLinkCollider::upcast(manifold->getBody0()) ||
            btMultiBodyLinkCollider::upcast(manifold->getBody1());
  }
  size_t cost = (body_end - body_begin) + contact_rows;
  for (int c = island.multibody_constraint_begin; c < island.multibody_constraint_end; ++c)
    cost += multibody_constraints_[c]->getNumRows();
  const bool joints = island.constraint_end > island.constraint_begin ||
                      island.multibody_constraint_end > island.multibody_constraint_begin;
  island.cost = cost + (island.constraint_end - island.constraint_begin);
  island.unbatched = links || joints;
  island.batched = !island.unbatched && contact_rows >= BatchedIslandSolver::kMinRows;
  return island;
}

void IslandSolver::remakeKept(size_t k) {
  const Island kept = islands_[k];
  for (int o = kept.body_begin; o < kept.body_end; ++o) bodies_[o]->setIslandTag(kept.id);
  for (int m = kept.manifold_begin; m < kept.manifold_end; ++m)
    prepare_.call(prepare_.context, *grouped_manifolds_[m]);
  std::copy(grouped_manifolds_.begin() + kept.manifold_begin, grouped_manifolds_.begin() + kept.manifold_end,
            manifolds_.begin() + kept.manifold_begin);
  orderManifolds(kept.manifold_begin, kept.manifold_end);
  Island island = makeIsland(kept.id, kept.body_begin, kept.body_end, kept.manifold_begin, kept.manifold_end);
  island.multibody_begin = kept.multibody_begin;
  island.multibody_end = kept.multibody_end;
  for (int b = kept.multibody_begin; b < kept.multibody_end; ++b)
    island.cost += forwardDynamicsCost(*island_multibodies_[b]);
  islands_[k] = island;
}

void IslandSolver::flagIslands(int tag_count) {
  island_flags_.assign(tag_count, 0);
  pool_.runRanges(object_tags_.size(), kObjectsPerRange, [&](size_t first, size_t end, unsigned) {
    for (size_t i = first; i < end; ++i) flagIsland(i);
  });
}

IslandRecords IslandSolver::islandRecords(int num_objects) {
  object_tags_.resize(num_objects);
  object_flags_.resize(num_objects);
  drowsy_.store(false, std::memory_order_relaxed);
  records_given_ = true;
  return {object_tags_.data(), object_flags_.data(), &drowsy_};
}

void IslandSolver::gatherIslands(btMultiBodyDynamicsWorld& world) {
  btSimulationIslandManager& manager = *world.getSimulationIslandManager();
  btDispatcher& dispatcher = *world.getDispatcher();
  const btCollisionObjectArray& objects = world.getCollisionObjectArray();
  const int num_objects = objects.size();
  const int num_manifolds = dispatcher.getNumManifolds();
  // Island tags are below the object count (WorldPhases::calculateIslands);
  // static and kinematic objects have none (-1) and are in no island.
  const int tags = num_objects;
  keepable_ = false;

  // Every object's tag and whether it keeps its island awake, read on the
  // workers, unless the island pass wrote them (islandRecords).
  const bool given = records_given_ && object_tags_.size() == static_cast<size_t>(num_objects);
  records_given_ = false;
  if (!given) {
    const IslandRecords records = islandRecords(num_objects);
    records_given_ = false;
    pool_.runRanges(num_objects, kObjectsPerRange, [&](size_t begin, size_t end, unsigned) {
      bool drowsy = false;
      for (size_t i = begin; i < end; ++i) {
        prefetchIslandStateAhead(objects, i, end);
        drowsy = records.write(i, *objects[static_cast<int>(i)]) || drowsy;
      }
      if (drowsy) records.drowsy->store(true, std::memory_order_relaxed);
    });
  }
  // Every object of an island awake (robots that never sleep): no island
  // falls asleep or wakes, and every object with a tag is active.
  const bool drowsy = drowsy_.load(std::memory_order_relaxed);

  // The bodies of each island, in world order, and which islands are kept
  // awake (flagIslands) in the same run.
  island_flags_.assign(tags, 0);
  const auto objectAt = [&](int i) { return objects[i]; };
  const auto flag = [&](size_t i) { flagIsland(i); };
  auto bodies = grouping_.list(kObjectsPerRange, object_tags_, tags, island_body_begin_, bodies_, objectAt, flag);

  // Bullet's sleeping rule: an island whose bodies all wait to sleep falls
  // asleep; one with an awake body wakes its sleeping ones. Afterwards each
  // object's flag says whether it is active.
  const auto sleep = [&] {
    pool_.runRanges(num_objects, kObjectsPerRange, [&](size_t begin, size_t end, unsigned) {
      for (size_t i = begin; i < end; ++i) {
        prefetchIslandStateAhead(objects, i, end);
        const int tag = object_tags_[i];
        if (tag < 0) continue;
        btCollisionObject* o = objects[static_cast<int>(i)];
        if (!island_flags_[tag]) {
          o->setActivationState(ISLAND_SLEEPING);
        } else if (o->getActivationState() == ISLAND_SLEEPING) {
          o->setActivationState(WANTS_DEACTIVATION);
          o->setDeactivationTime(0);
        }
        object_flags_[i] = o->isActive();
      }
    });
  };

  // The manifolds of each island, in the dispatcher's order: those with an
  // awake body that need a response, in the island of their first body with
  // one. An awake kinematic body wakes what it touches, which the manifolds
  // after it see: with one among the manifolds they are taken in order on
  // this thread, otherwise in ranges on the workers.
  const bool split = manager.getSplitIslands();
  const auto islandOf = [&](const btCollisionObject* a, const btCollisionObject* b) {
    if (a->getActivationState() == ISLAND_SLEEPING && b->getActivationState() == ISLAND_SLEEPING) return -1;
    if (!split || !dispatcher.needsResponse(a, b)) return -1;
    return a->getIslandTag() >= 0 ? a->getIslandTag() : b->getIslandTag();
  };
  // The manifolds' tags are found in the grouping's first pass over them;
  // with a kinematic body among them they are found again and regrouped.
  manifold_tags_.resize(num_manifolds);
  std::atomic<bool> kinematic{false};
  const auto manifoldAt = [&](int m) { return dispatcher.getManifoldByIndexInternal(m); };
  const auto tagManifold = [&](size_t m) {
    const btPersistentManifold* manifold = manifoldAt(static_cast<int>(m));
    const btCollisionObject* a = manifold->getBody0();
    const btCollisionObject* b = manifold->getBody1();
    if ((a->isKinematicObject() || b->isKinematicObject()) && !kinematic.load(std::memory_order_relaxed))
      kinematic.store(true, std::memory_order_relaxed);
    manifold_tags_[m] = islandOf(a, b);
  };
  auto manifolds = manifold_grouping_.list(kManifoldsPerRange, manifold_tags_, tags, island_manifold_begin_,
                                           manifolds_, manifoldAt, tagManifold);
  // Without a drowsy object no activation state changes between the
  // groupings, and the manifolds are grouped in the bodies' runs.
  if (drowsy) {
    TagGrouping::groupTogether(pool_, bodies);
    sleep();
    TagGrouping::groupTogether(pool_, manifolds);
  } else {
    TagGrouping::groupTogether(pool_, bodies, manifolds);
  }
  if (kinematic.load(std::memory_order_relaxed)) {
    for (int m = 0; m < num_manifolds; ++m) {
      const btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(m);
      const btCollisionObject* a = manifold->getBody0();
      const btCollisionObject* b = manifold->getBody1();
      if (a->getActivationState() != ISLAND_SLEEPING || b->getActivationState() != ISLAND_SLEEPING) {
        if (a->isKinematicObject() && a->getActivationState() != ISLAND_SLEEPING && a->hasContactResponse()) b->activate();
        if (b->isKinematicObject() && b->getActivationState() != ISLAND_SLEEPING && b->hasContactResponse()) a->activate();
      }
      manifold_tags_[m] = islandOf(a, b);
    }
    for (int i = 0; i < num_objects; ++i) object_flags_[i] = objects[i]->isActive();  // some were woken
    manifold_grouping_.group(pool_, kManifoldsPerRange, manifold_tags_, tags, island_manifold_begin_, manifolds_,
                             manifoldAt);
  }

  if (!split) {  // one island of every object and manifold
    bodies_.resize(num_objects);
    for (int i = 0; i < num_objects; ++i) bodies_[i] = objects[i];
    manifolds_.resize(num_manifolds);
    for (int m = 0; m < num_manifolds; ++m) manifolds_[m] = dispatcher.getManifoldByIndexInternal(m);
    resizeGrowing(keyed_manifolds_, manifolds_.size());
    orderManifolds(0, num_manifolds);
    islands_.push_back(makeIsland(-1, 0, num_objects, 0, num_manifolds));
    return;
  }
  // The awake islands (with an active body), in rising tag order; their
  // records on the workers. Without a sleeping or drowsy object, or one
  // woken here, the islands with an active body are those kept awake.
  if (drowsy || kinematic.load(std::memory_order_relaxed)) flagIslands(tags);  // has an active body
  awake_tags_.clear();
  for (int t = 0; t < tags; ++t)
    if (island_flags_[t]) awake_tags_.push_back(t);
  resizeGrowing(keyed_manifolds_, manifolds_.size());
  resizeGrowing(grouped_manifolds_, manifolds_.size());
  resizeGrowing(islands_, awake_tags_.size());
  pool_.runRanges(awake_tags_.size(), kIslandsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t k = begin; k < end; ++k) {
      const int t = awake_tags_[k];
      std::copy(manifolds_.begin() + island_manifold_begin_[t], manifolds_.begin() + island_manifold_begin_[t + 1],
                grouped_manifolds_.begin() + island_manifold_begin_[t]);
      orderManifolds(island_manifold_begin_[t], island_manifold_begin_[t + 1]);
      islands_[k] = makeIsland(t, island_body_begin_[t], island_body_begin_[t + 1], island_manifold_begin_[t],
                               island_manifold_begin_[t + 1]);
    }
  });
  // Every island awake, none to fall asleep, none woken by a kinematic
  // body: with the same objects, joins and manifolds, the next step's
  // islands are these, and every object with a tag is in an island's
  // bodies. A kept step's contact materials go island by island, so every
  // manifold must be in one (none is whose bodies need no response).
  keepable_ = !drowsy && !kinematic.load(std::memory_order_relaxed) &&
              manifolds_.size() == static_cast<size_t>(num_manifolds);
  batchable_islands_.clear();
  if (keepable_)
    for (size_t k = 0; k < islands_.size(); ++k)
      if (!islands_[k].unbatched) batchable_islands_.push_back(static_cast<int>(k));
}

IslandSolver::IslandSolver(WorkerPool& pool) : pool_(pool), batched_(pool) {
  silenceBulletProfiler();
  // Several chunks a thread: a thread the system does not run for a while
  // holds back one small chunk, not a quarter of the step. Twice as many as
  // the pool's ranges, so that the shrinking runs (dealShrinkingRuns) end in
  // runs of about one island at a thousand robots on 4 threads: with 8, the
  // threads' ends spread over about 0.6 ms of a 15 to 20 ms step there.
  const unsigned chunks = pool_.size() > 1 ? 2 * WorkerPool::kChunksPerThread * pool_.size() : 1;
  for (unsigned c = 0; c < chunks; ++c) workers_.push_back(std::make_unique<Worker>());
}

IslandSolver::~IslandSolver() = default;

void IslandSolver::findIslands(btMultiBodyDynamicsWorld& world) {
  const int num_bodies = world.getNumMultibodies();

  // The islands and their constraints, keyed (island, index) so that each
  // island's constraints keep the world's order. The keys are read on the
  // workers: each reads its constraint's bodies, a few cache misses apiece.
  islands_.clear();
  const auto keyConstraints = [&](std::vector<std::pair<int, int>>& keys, int count, auto&& tags) {
    keys.resize(count);
    pool_.runRanges(count, kConstraintsPerRange, [&](size_t begin, size_t end, unsigned) {
      for (size_t c = begin; c < end; ++c) {
        const auto [a, b] = tags(static_cast<int>(c));
        keys[c] = {a >= 0 ? a : b, static_cast<int>(c)};
      }
    });
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  };
  keyConstraints(constraint_keys_, world.getNumConstraints(), [&](int c) {
    const btTypedConstraint* constraint = world.getConstraint(c);
    return std::pair(constraint->getRigidBodyA().getIslandTag(), constraint->getRigidBodyB().getIslandTag());
  });
  keyConstraints(multibody_constraint_keys_, world.getNumMultiBodyConstraints(), [&](int c) {
    const btMultiBodyConstraint* constraint = world.getMultiBodyConstraint(c);
    return std::pair(constraint->getIslandIdA(), constraint->getIslandIdB());
  });
  constraints_.clear();
  for (const auto& key : constraint_keys_) constraints_.push_back(world.getConstraint(key.second));
  multibody_constraints_.clear();
  for (const auto& key : multibody_constraint_keys_)
    multibody_constraints_.push_back(world.getMultiBodyConstraint(key.second));
  gatherIslands(world);

  // Each multibody goes with its island (islands come in rising tag order;
  // one island of tag -1 holds everything when Bullet does not split them).
  // Every contact and constraint of a multibody is in the island of its
  // colliders, so an island's task can run its multibodies' forward
  // dynamics, solve it and apply the result without waiting for the others.
  multibody_island_.assign(num_bodies, -1);
  multibody_tags_.resize(num_bodies);
  multibody_cost_.resize(num_bodies);
  pool_.runRanges(num_bodies, kMultiBodiesPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t b = begin; b < end; ++b) {
      const btMultiBody& body = *world.getMultiBody(static_cast<int>(b));
      multibody_tags_[b] = islandTag(body);
      multibody_cost_[b] = forwardDynamicsCost(body);
    }
  });
  for (Island& island : islands_) island.multibody_begin = island.multibody_end = 0;
  const bool unsplit = islands_.size() == 1 && islands_[0].id < 0;
  for (int b = 0; b < num_bodies; ++b) {
    const int tag = multibody_tags_[b];
    if (tag < 0) continue;
    const auto it = std::lower_bound(islands_.begin(), islands_.end(), tag,
                                     [](const Island& island, int t) { return island.id < t; });
    if (unsplit) multibody_island_[b] = 0;
    else if (it != islands_.end() && it->id == tag) multibody_island_[b] = static_cast<int>(it - islands_.begin());
    else continue;
    Island& island = islands_[multibody_island_[b]];
    ++island.multibody_end;
    island.cost += multibody_cost_[b];
  }
  int placed = 0;
  for (Island& island : islands_) {
    island.multibody_begin = placed;
    placed += island.multibody_end;
    island.multibody_end = island.multibody_begin;
  }
  // Capacity for every multibody either way: an island falling asleep moves
  // its multibodies to other_multibodies_ without allocating.
  island_multibodies_.reserve(num_bodies);
  other_multibodies_.reserve(num_bodies);
  island_multibodies_.resize(placed);
  other_multibodies_.clear();
  for (int b = 0; b < num_bodies; ++b) {
    btMultiBody* body = world.getMultiBody(b);
    if (multibody_island_[b] < 0) other_multibodies_.push_back(body);
    else island_multibodies_[islands_[multibody_island_[b]].multibody_end++] = body;
  }
  keepable_ = keepable_ && world.getNumConstraints() == 0;
  world_multibodies_.resize(static_cast<size_t>(num_bodies));
  for (int b = 0; b < num_bodies; ++b) world_multibodies_[b] = world.getMultiBody(b);
  world_multibody_constraints_.resize(static_cast<size_t>(world.getNumMultiBodyConstraints()));
  for (int c = 0; c < world.getNumMultiBodyConstraints(); ++c)
    world_multibody_constraints_[c] = world.getMultiBodyConstraint(c);
}

bool IslandSolver::keepIslands(btMultiBodyDynamicsWorld& world, const ManifoldTask& prepare) {
  if (!keep_ || !keepable_ || world.getNumConstraints() != 0) return false;
  const btCollisionObjectArray& objects = world.getCollisionObjectArray();
  const auto same = [](const auto& kept, int count, auto&& at) {
    if (kept.size() != static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i)
      if (kept[static_cast<size_t>(i)] != at(i)) return false;
    return true;
  };
  if (static_cast<size_t>(objects.size()) != object_tags_.size() ||
      !same(world_multibodies_, world.getNumMultibodies(), [&](int b) { return world.getMultiBody(b); }) ||
      !same(world_multibody_constraints_, world.getNumMultiBodyConstraints(),
            [&](int c) { return world.getMultiBodyConstraint(c); }))
    return false;
  prepare_ = prepare;
  // The islands that may be solved batched are counted before the solve
  // deals them.
  pool_.runRanges(batchable_islands_.size(), kIslandsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t k = begin; k < end; ++k) remakeKept(static_cast<size_t>(batchable_islands_[k]));
  });
  remake_in_tasks_ = true;
  kept_ = true;
  ++kept_steps_;
  return true;
}

void IslandSolver::solve(btMultiBodyDynamicsWorld& world, btContactSolverInfo& info, bool shared_kinematic_bodies,
                         AfterSolve* after) {
  const unsigned chunks = static_cast<unsigned>(workers_.size());
  if (kept_) kept_ = false;
  else findIslands(world);

  // The islands in the world's order, in runs, one a chunk: each thread's
  // share of the chunks (WorkerPool::share) holds a share of the islands'
  // cost in proportion, so a thread solves the robots its other runs over
  // the world's objects touch (their lines already in its cache), and
  // within a share the runs shrink in cost, so the last ones taken (by
  // their thread or one helping) are a cheap island or two and the threads
  // finish together, even when the system runs one of them late. The same
  // islands go to the same chunk (and its scratch, whose capacity then
  // holds) while the scene keeps its islands; the multibodies of no island
  // go with the last chunk.
  // A kept step's unbatched islands are made again in their tasks
  // (keepIslands), dealt by their last costs.
  const bool remake = remake_in_tasks_;
  remake_in_tasks_ = false;
  const size_t tasks = islands_.size() + (other_multibodies_.empty() ? 0 : 1);
  const unsigned solving = shared_kinematic_bodies ? 1u : std::min<unsigned>(chunks, std::max<size_t>(tasks, 1));
  dealShrinkingRuns(solving);
  // Gravity, forward kinematics and the unconstrained accelerations before
  // the solve, from the multibody's response (its factored mass matrix),
  // which the solve's rows then take, or else Bullet's articulated-body
  // pass; after it, joint feedback (a pass with the constraint forces) and
  // the solver's velocity changes.
  const btVector3 gravity = world.getGravity();
  const auto accelerate = [&](btMultiBody* body, Worker& k) {
    // Bullet's applyGravity, which runs before the step's collision
    // detection, here: nothing between reads a multibody's forces or
    // velocities, and its sleep is still as the last step (or a wake since)
    // noted it. A multibody of a sleeping island keeps no velocity.
    if (notedSleep(*body)) {
      body->clearVelocities();
    } else {
      body->addBaseForce(gravity * body->getBaseMass());
      // (addLinkForce and getLinkMass in place: Bullet's are calls into its library.)
      for (int l = 0; l < body->getNumLinks(); ++l) {
        btMultibodyLink& link = body->getLink(l);
        link.m_appliedForce += gravity * link.m_mass;
      }
    }
    body->clearConstraintForces();  // Bullet's clearMultiBodyConstraintForces, body by body
    placeLinks(*body, k.world_to_local, k.local_origin);
    if (noteSleep(*body)) {  // islands are built: read by apply and the position step
      k.responses.push_back(nullptr);
      return;
    }
    MultiBodyResponse& response = k.solver.prepareResponse(*body);
    k.responses.push_back(&response);
    if (response.integrateFreeMotion(*body, info.m_timeStep)) return;
    body->computeAccelerationsArticulatedBodyAlgorithmMultiDof(info.m_timeStep, k.r, k.v, k.m, false,
                                                               info.m_jointFeedbackInWorldSpace,
                                                               info.m_jointFeedbackInJointFrame);
    if (response.needsPass()) response.compute(*body, k.r, k.v);
  };
  // The links' turning is capped once the step's velocities are final; in
  // an island in contact by impulses through the body's `response` first
  // (capTurning; null: by scaling alone).
  const auto apply = [&](btMultiBody* body, Worker& k, const MultiBodyResponse* response) {
    if (body->internalNeedsJointFeedback() && !body->isUsingRK4Integration() && !notedSleep(*body))
      body->computeAccelerationsArticulatedBodyAlgorithmMultiDof(info.m_timeStep, k.r, k.v, k.m, true,
                                                                 info.m_jointFeedbackInWorldSpace,
                                                                 info.m_jointFeedbackInJointFrame);
    body->processDeltaVeeMultiDof2();
    if (notedSleep(*body)) return;
    capTurning(*body, k.turning, response);
  };
  const auto finish = [&](btMultiBody* body, Worker& k) {
    if (after) after->finish(*body, k.world_to_local, k.local_origin);
  };
  // What an island's solve reads first of its objects: its multibodies,
  // their links and velocities, their colliders, its manifolds and its
  // constraints, queued to be fetched while the island before it is solved
  // (its iterations issue the queue's lines). A multibody's links and
  // velocities, and a manifold's points, are found from it once its own
  // lines have been fetched.
  const auto queueIsland = [&](const Island& island, PrefetchQueue& queue) {
    queue.clear();
    for (int b = island.multibody_begin; b < island.multibody_end; ++b) queue.addObject(island_multibodies_[b]);
    for (int o = island.body_begin; o < island.body_end; ++o) SolveLines::addCollider(bodies_[o], queue);
    for (int m = island.manifold_begin; m < island.manifold_end; ++m) SolveLines::addManifold(manifolds_[m], queue);
    for (int c = island.multibody_constraint_begin; c < island.multibody_constraint_end; ++c)
      queue.addObject(multibody_constraints_[c]);
    for (int b = island.multibody_begin; b < island.multibody_end; ++b)
      queue.add(island_multibodies_[b], 0, [](const void* object, PrefetchQueue& q) {
        const auto* body = static_cast<const btMultiBody*>(object);
        for (int l = 0; l < body->getNumLinks(); ++l) SolveLines::addLink(body->getLink(l), q);
        q.add(body->getVelocityVector(), sizeof(btScalar) * (6 + body->getNumDofs()));
      });
    for (int m = island.manifold_begin; m < island.manifold_end; ++m) SolveLines::addPoints(manifolds_[m], queue);
  };
  // An island's iterations are the largest its multibodies ask for, the
  // world's without any: each island is solved as it would be alone.
  const auto islandInfo = [&](const Island& island) {
    btContactSolverInfo own = info;
    int iterations = 0;
    for (int b = island.multibody_begin; b < island.multibody_end; ++b)
      if (const MultiBodyOwner* owner = MultiBodyOwner::of(*island_multibodies_[b]))
        iterations = std::max(iterations, owner->solver_iterations);
    if (iterations > 0) own.m_numIterations = iterations;
    return own;
  };
  const auto solveIsland = [&](btMultiBodyConstraintSolver& solver, const Island& island, Worker& k) {
    k.solver.startIsland();
    k.responses.clear();
    for (int b = island.multibody_begin; b < island.multibody_end; ++b) accelerate(island_multibodies_[b], k);
    const auto at = [](auto& v, int i) { return v.empty() ? nullptr : v.data() + i; };
    const btContactSolverInfo own = islandInfo(island);
    solver.solveMultiBodyGroup(at(bodies_, island.body_begin), island.body_end - island.body_begin,
                               at(manifolds_, island.manifold_begin), island.manifold_end - island.manifold_begin,
                               at(constraints_, island.constraint_begin), island.constraint_end - island.constraint_begin,
                               at(multibody_constraints_, island.multibody_constraint_begin),
                               island.multibody_constraint_end - island.multibody_constraint_begin, own,
                               world.getDebugDrawer(), world.getDispatcher());
    bool contact = false;
    for (int m = island.manifold_begin; m < island.manifold_end && !contact; ++m)
      contact = manifolds_[m]->getNumContacts() > 0;
    for (int b = island.multibody_begin; b < island.multibody_end; ++b)
      apply(island_multibodies_[b], k, contact ? k.responses[b - island.multibody_begin] : nullptr);
    for (int b = island.multibody_begin; b < island.multibody_end; ++b) finish(island_multibodies_[b], k);
  };
  pool_.run(solving, [&](unsigned w) {
    Worker& k = *workers_[w];
    k.solver.fetchAhead(&k.ahead);
    for (int i = run_begin_[w]; i < run_begin_[w + 1]; ++i) {
      if (i + 1 < run_begin_[w + 1]) queueIsland(islands_[i + 1], k.ahead);
      if (remake && islands_[i].unbatched) remakeKept(static_cast<size_t>(i));
      if (!islands_[i].batched) solveIsland(k.solver, islands_[i], k);
      k.ahead.issueAll();
    }
    k.solver.fetchAhead(nullptr);
    if (w + 1 == solving)
      for (btMultiBody* body : other_multibodies_) {
        k.solver.startIsland();
        k.responses.clear();
        accelerate(body, k);
        apply(body, k, nullptr);
        finish(body, k);
      }
  });  // The large islands one after another, each solved by every worker; the
  // calling thread uses the first worker's scratch for their multibodies.
  for (const Island& island : islands_)
    if (island.batched) solveIsland(batched_, island, *workers_[0]);
}

void IslandSolver::dealShrinkingRuns(unsigned runs) {
  // Within a share of m runs, run k (1-based) ends where the share's cost so
  // far reaches its cost · (1 − ((m − k) / m)²): each run's part falls
  // linearly, from about 2 / m to 1 / m² of it. Each island counts one more
  // than its cost, so that islands without rows still spread over the runs.
  const int islands = static_cast<int>(islands_.size());
  size_t total = 0;
  for (const Island& island : islands_) total += island.cost + 1;
  run_begin_.assign(runs + 1, islands);
  run_begin_[0] = 0;
  size_t so_far = 0;
  int at = 0;
  for (unsigned p = 0; p < pool_.size(); ++p) {
    const auto [first, end] = pool_.share(runs, p);
    const double share_begin = static_cast<double>(total) * first / runs;
    const double share = static_cast<double>(total) * (end - first) / runs;
    const unsigned m = end - first;
    for (unsigned k = 1; k <= m && first + k < runs; ++k) {
      const double left = static_cast<double>(m - k) / m;
      const double until = share_begin + share * (1.0 - left * left);
      while (at < islands && static_cast<double>(so_far) < until) so_far += islands_[at++].cost + 1;
      run_begin_[first + k] = at;
    }
  }
}

template <typename Step>
void IslandSolver::forEachMultiBody(btMultiBodyDynamicsWorld& world, Step&& step) {
  const int n = world.getNumMultibodies();
  const int chunks = std::min(static_cast<int>(workers_.size()), std::max(n, 1));
  pool_.run(static_cast<unsigned>(chunks), [&](unsigned w) {
    Worker& k = *workers_[w];
    const auto [begin, end] = pool_.range(static_cast<size_t>(n), static_cast<unsigned>(chunks), w);
    for (size_t b = begin; b < end; ++b) step(*world.getMultiBody(static_cast<int>(b)), k);
  });
}

void IslandSolver::integratePositions(btMultiBodyDynamicsWorld& world, btScalar dt) {
  forEachMultiBody(world, [dt](btMultiBody& body, Worker& k) { integrate(body, dt, k.world_to_local, k.local_origin); });
}

void IslandSolver::placeColliders(btMultiBody& body, btAlignedObjectArray<btQuaternion>& world_to_local,
                                  btAlignedObjectArray<btVector3>& local_origin) {
  placeLinks(body, world_to_local, local_origin);
  const auto place = [](btMultiBodyLinkCollider* collider, const btTransform& pose) {
    collider->setWorldTransform(pose);
    collider->setInterpolationWorldTransform(pose);
  };
  if (btMultiBodyLinkCollider* base = body.getBaseCollider()) {
    const btQuaternion& rotation = body.getWorldToBaseRot();
    btTransform pose;
    pose.setIdentity();
    pose.setOrigin(body.getBasePos());
    pose.setRotation(btQuaternion(-rotation.x(), -rotation.y(), -rotation.z(), rotation.w()));
    place(base, pose);
  }
  for (int k = 0; k < body.getNumLinks(); ++k)
    if (btMultiBodyLinkCollider* collider = body.getLink(k).m_collider)
      place(collider, body.getLink(k).m_cachedWorldTransform);
}

void IslandSolver::integrate(btMultiBody& body, btScalar dt, btAlignedObjectArray<btQuaternion>& world_to_local,
                             btAlignedObjectArray<btVector3>& local_origin) {
  if (notedSleep(body)) {  // as the forward dynamics found it
    body.clearVelocities();
    return;
  }
  body.addSplitV();
  if (!body.isPosUpdated()) {
    body.stepPositionsMultiDof(dt);
  } else {
    // Positions a solver has already stepped: as Bullet's own integration
    // does, by the velocities at this offset of the multibody's buffer.
    const int dofs = body.getNumDofs();
    btScalar* velocities = const_cast<btScalar*>(body.getVelocityVector()) + 6 + dofs + dofs * dofs;
    body.stepPositionsMultiDof(1, nullptr, velocities);
    body.setPosUpdated(false);
  }
  placeColliders(body, world_to_local, local_origin);
  body.substractSplitV();
}

namespace {

// Link l's turning relative to the root link `root`, in its own frame (rad/s),
// from its parent's in `omega` (per link, in their frames) and its own
// joint's velocities among `joints` (the multibody's joint velocities).
btVector3 turningOf(const btMultiBody& body, int l, int root, const btVector3* omega, const btScalar* joints) {
  const btMultibodyLink& link = body.getLink(l);
  btVector3 turning =
      link.m_parent > root ? quatRotate(link.m_cachedRotParentToThis, omega[link.m_parent]) : btVector3(0, 0, 0);
  for (int d = 0; d < link.m_dofCount; ++d) turning += joints[link.m_dofOffset + d] * link.getAxisTop(d);
  return turning;
}

}  // namespace

void IslandSolver::capTurning(btMultiBody& body, TurningScratch& s, const MultiBodyResponse* response) {
  const MultiBodyOwner* owner = MultiBodyOwner::of(body);
  const btScalar cap = owner ? owner->max_turning : body.getMaxCoordinateVelocity();
  const int root = owner ? owner->root_link : -1;
  const int n = body.getNumLinks();
  if (root + 1 >= n || !(cap < SIMD_INFINITY)) return;
  // Most steps every joint is far below the cap: its speeds summed bound
  // every link's turning (the joints' turning axes are unit vectors), and
  // that is all those steps cost.
  btScalar* velocities = const_cast<btScalar*>(body.getVelocityVector()) + 6;  // the joints'
  btScalar sum = 0;
  for (int i = 0; i < body.getNumDofs(); ++i) sum += std::abs(velocities[i]);
  if (sum <= cap) return;
  const auto turns = [](const btMultibodyLink& link, int dof) {
    return link.m_jointType == btMultibodyLink::eRevolute || link.m_jointType == btMultibodyLink::eSpherical ||
           (link.m_jointType == btMultibodyLink::ePlanar && dof == 0);
  };
  if (s.bound.size() < static_cast<size_t>(n)) {
    s.bound.resize(n);
    s.omega.resize(n);
    s.linear.resize(n);
    s.to_base.resize(n);
    s.at.resize(n);
  }
  // Then the joint speeds summed along each path from the root.
  bool near = false;
  for (int l = root + 1; l < n; ++l) {
    const btMultibodyLink& link = body.getLink(l);
    btScalar bound = link.m_parent > root ? s.bound[link.m_parent] : 0;
    const btScalar* v = body.getJointVelMultiDof(l);
    for (int d = 0; d < link.m_dofCount; ++d)
      if (turns(link, d)) bound += std::abs(v[d]);
    s.bound[l] = bound;
    near = near || bound > cap;
  }
  if (!near) return;

  // Each link's turning relative to the root, in its own frame, parents
  // first: what its parent's turning carries, plus its own joint's. A link
  // turning faster than the cap has the joints of its path from the root
  // scaled alike until it turns at the cap, so that its turning keeps its
  // direction and no joint of the path is stopped for another. That can
  // turn a link of another branch of the path faster (its own joint against
  // the path's): the passes repeat until none is cut, and after the last
  // every joint is scaled alike by what the fastest link needs.
  const int dofs = body.getNumDofs();
  if (response) capByImpulses(body, *response, cap, root, s);
  s.cut.assign(velocities, velocities + dofs);  // as they were, for the change below
  const auto relativeTurning = [&](int l) { return turningOf(body, l, root, s.omega.data(), velocities); };
  const auto turning = [&] {  // fills s.omega; the fastest link's turning, squared
    btScalar fastest = 0;
    for (int l = root + 1; l < n; ++l) {
      const btVector3 omega = relativeTurning(l);
      s.omega[l] = omega;
      fastest = std::max(fastest, omega.length2());
    }
    return fastest;
  };
  const auto scalePath = [&](int l, btScalar scale) {
    for (; l > root; l = body.getLink(l).m_parent) {
      const btMultibodyLink& link = body.getLink(l);
      for (int d = 0; d < link.m_dofCount; ++d) velocities[link.m_dofOffset + d] *= scale;
    }
  };
  constexpr int kPasses = 4;
  bool cut = false;
  for (int pass = 0; pass < kPasses; ++pass) {
    bool cutThisPass = false;
    for (int l = root + 1; l < n; ++l) {
      btVector3 omega = relativeTurning(l);
      const btScalar speed2 = omega.length2();
      if (speed2 > cap * cap) {
        // The path's joints make the link's turning, linearly: scaled by
        // cap / |ω| it turns at the cap.
        const btScalar scale = cap / std::sqrt(speed2);
        scalePath(l, scale);
        omega *= scale;
        cutThisPass = true;
      }
      s.omega[l] = omega;
    }
    cut = cut || cutThisPass;
    if (!cutThisPass) break;
    if (pass + 1 == kPasses) {
      const btScalar fastest = std::sqrt(turning());
      if (fastest > cap)
        for (int i = 0; i < dofs; ++i) velocities[i] *= cap / fastest;
    }
  }
  if (!cut) return;
  for (int i = 0; i < dofs; ++i) s.cut[i] = velocities[i] - s.cut[i];
  if (body.hasFixedBase()) return;  // a fixed base: the world takes what the joints carried

  // What the cut takes from the robot's momentum, the base held still: the
  // links' velocity changes (in their frames, from the base outwards as
  // Bullet's compTreeLinkVelocities), summed in the base frame about the
  // base's centre of mass, with the robot's mass, first moment and
  // rotational inertia about that point.
  btVector3 lost_linear(0, 0, 0), lost_angular(0, 0, 0), moment(0, 0, 0);
  btScalar mass = body.getBaseMass();
  const btVector3 base_inertia = body.getBaseInertia();
  btMatrix3x3 inertia(base_inertia.x(), 0, 0, 0, base_inertia.y(), 0, 0, 0, base_inertia.z());
  for (int l = 0; l < n; ++l) {
    const btMultibodyLink& link = body.getLink(l);
    const int p = link.m_parent;
    const btQuaternion& rot = link.m_cachedRotParentToThis;
    const btVector3 turn = p >= 0 ? quatRotate(rot, s.omega[p]) : btVector3(0, 0, 0);
    btVector3 omega = turn, linear = p >= 0 ? quatRotate(rot, s.linear[p]) - link.m_cachedRVector.cross(turn)
                                            : btVector3(0, 0, 0);
    for (int d = 0; d < link.m_dofCount; ++d) {
      const btScalar change = s.cut[link.m_dofOffset + d];
      omega += change * link.getAxisTop(d);
      linear += change * link.getAxisBottom(d);
    }
    s.omega[l] = omega;  // from here on: velocity changes
    s.linear[l] = linear;
    s.to_base[l] = p >= 0 ? s.to_base[p] * rot.inverse() : rot.inverse();
    const btVector3 at = (p >= 0 ? s.at[p] : btVector3(0, 0, 0)) + quatRotate(s.to_base[l], link.m_cachedRVector);
    s.at[l] = at;
    const btScalar m = link.m_mass;
    const btVector3 velocity = quatRotate(s.to_base[l], linear);
    lost_linear += m * velocity;
    lost_angular += quatRotate(s.to_base[l], link.m_inertiaLocal * omega) + m * at.cross(velocity);
    mass += m;
    moment += m * at;
    const btMatrix3x3 r(s.to_base[l]);
    const btMatrix3x3 local(link.m_inertiaLocal.x(), 0, 0, 0, link.m_inertiaLocal.y(), 0, 0, 0,
                            link.m_inertiaLocal.z());
    const btScalar x = at.x(), y = at.y(), z = at.z();
    inertia += r * local * r.transpose() +
               btMatrix3x3(y * y + z * z, -x * y, -x * z, -x * y, x * x + z * z, -y * z, -x * z, -y * z, x * x + y * y) *
                   m;
  }
  // The base's twist (ω, v) that gives it back: M v + ω × S = −ΔP and
  // S × v + I ω = −ΔL, S being the first moment; eliminating v leaves the
  // inertia about the robot's centre of mass, I − (|S|² − S Sᵀ) / M.
  const btScalar sx = moment.x(), sy = moment.y(), sz = moment.z();
  const btMatrix3x3 shift(sy * sy + sz * sz, -sx * sy, -sx * sz, -sx * sy, sx * sx + sz * sz, -sy * sz, -sx * sz,
                          -sy * sz, sx * sx + sy * sy);
  const btMatrix3x3 central = inertia - shift * (1 / mass);
  const btVector3 omega = central.inverse() * (moment.cross(lost_linear) / mass - lost_angular);
  const btVector3 linear = (-lost_linear - omega.cross(moment)) / mass;
  const btQuaternion to_world = body.getWorldToBaseRot().inverse();
  body.setBaseOmega(body.getBaseOmega() + quatRotate(to_world, omega));
  body.setBaseVel(body.getBaseVel() + quatRotate(to_world, linear));
}

void IslandSolver::capByImpulses(btMultiBody& body, const MultiBodyResponse& response, btScalar cap, int root,
                                 TurningScratch& s) {
  const int n = body.getNumLinks();
  const int size = response.size();  // 6 + DOFs
  if (s.jacobian.size() < static_cast<size_t>(size)) {
    s.jacobian.resize(size);
    s.response.resize(size);
  }
  btScalar* u = const_cast<btScalar*>(body.getVelocityVector());  // the base's 6, then the joints'
  const auto relativeTurning = [&](int l) { return turningOf(body, l, root, s.omega.data(), u + 6); };
  constexpr int kPasses = 4;
  for (int pass = 0; pass < kPasses; ++pass) {
    bool held = false;
    for (int l = root + 1; l < n; ++l) {
      btVector3 omega = relativeTurning(l);
      const btScalar speed = omega.length();
      if (speed > cap) {
        // The row of the link's turning along its direction over its path's
        // joints (each axis carried into the link's frame), and the
        // impulse along it that brings it to the cap.
        const btVector3 direction = omega / speed;
        std::fill(s.jacobian.begin(), s.jacobian.begin() + size, btScalar(0));
        btQuaternion toLink = btQuaternion::getIdentity();  // link p's frame to link l's
        for (int p = l; p > root; p = body.getLink(p).m_parent) {
          const btMultibodyLink& link = body.getLink(p);
          for (int d = 0; d < link.m_dofCount; ++d)
            s.jacobian[6 + link.m_dofOffset + d] = direction.dot(quatRotate(toLink, link.getAxisTop(d)));
          toLink *= link.m_cachedRotParentToThis;
        }
        response.apply(s.jacobian.data(), s.response.data());
        btScalar inverseMass = 0;
        for (int i = 0; i < size; ++i) inverseMass += s.jacobian[i] * s.response[i];
        if (inverseMass > 0) {
          const btScalar impulse = (cap - speed) / inverseMass;
          for (int i = 0; i < size; ++i) u[i] += impulse * s.response[i];
          held = true;
          omega = relativeTurning(l);
        }
      }
      s.omega[l] = omega;
    }
    if (!held) break;
  }
}

}  // namespace HX::Detail
