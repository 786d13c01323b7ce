#pragma once
// Internal: the per-object phases of a world's step that Bullet runs on one
// thread, spread over the world's workers: the collision objects' bounds
// for the broad phase, the broad phase's overlap queries of the objects
// that moved, and the world's actions (the articulations' after-step
// updates). What each object or action computes depends on it alone, and
// everything shared (the broad phase's trees and pair cache, activation
// states) is written on the calling thread in the world's order, or, for
// the leaves that move within their subtree of the broad phase's tree, by
// one task per subtree whatever the split, so results do not depend on the
// number of workers.
//
// Called on the world's thread inside its step. Allocates only when the
// world holds more collision objects, or a range of objects hands more new
// bounds or moves more leaves within their subtrees, or a range of moved
// leaves finds more new pairs, than in any earlier step.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <BulletDynamics/Dynamics/btActionInterface.h>
#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>
#include <btBulletCollisionCommon.h>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {

// Per collision object i, written by WorldPhases::calculateIslands: its
// island tag in tags[i] and whether it keeps its island awake (active, or
// never deactivating) in awake[i]; *drowsy is set when an object with a tag
// does not.
struct IslandRecords {
  int* tags = nullptr;
  char* awake = nullptr;
  std::atomic<bool>* drowsy = nullptr;

  // Writes object i's record from `object`; whether it is drowsy (it has a
  // tag and does not keep its island awake). Ranges of objects are written
  // on several threads, each setting *drowsy once for its range.
  bool write(size_t i, const btCollisionObject& object) const {
    const int tag = object.getIslandTag();
    tags[i] = tag;
    awake[i] = keepsAwake(object);
    return tag >= 0 && !awake[i];
  }
  // Whether an object keeps its island awake: active, or never deactivating.
  static bool keepsAwake(const btCollisionObject& object) {
    const int state = object.getActivationState();
    return state == ACTIVE_TAG || state == DISABLE_DEACTIVATION;
  }
};

class WorldPhases {
 public:
  // A pass over items [0, count) in ranges of at least `grain` items (as
  // WorkerPool::runRanges): task(begin, end) once for every range. Refers
  // to `task`, which must outlive it.
  struct Alongside {
    size_t count = 0, grain = 1;
    void (*call)(const void* context, size_t begin, size_t end) = nullptr;
    const void* context = nullptr;
    template <typename Task>
    static Alongside of(size_t count, size_t grain, const Task& task) {
      return {count, std::max<size_t>(grain, 1),
              [](const void* context, size_t begin, size_t end) { (*static_cast<const Task*>(context))(begin, end); },
              &task};
    }
  };

  // `broadphase` is the world's; its overlap queries must not be deferred
  // to its collide() (m_deferedcollide false, Bullet's default).
  WorldPhases(WorkerPool& pool, btDbvtBroadphase& broadphase) : pool_(pool), broadphase_(broadphase) {}

  // btCollisionWorld::updateAabbs: the bounds of every active object (every
  // object when the world updates all), widened by the contact breaking
  // threshold (and over the interpolated pose of moving rigid bodies when
  // the world is continuous), handed to the broad phase; a moving object
  // whose bounds overflow (too large, as Bullet's check finds, or too far
  // out, or not finite) leaves the simulation, its leaf left where it was.
  //
  // Bullet's setAabb queries a leaf's overlaps as soon as it has moved it,
  // against a tree in which the leaves after it still sit where they were.
  // Here every leaf is moved first, then the leaves that moved are queried
  // against the final trees, on the workers, and the new pairs are added in
  // the order of the moved leaves: the pair cache gains every pair whose
  // leaves overlap, none that only overlapped a leaf's old place.
  //
  // Bullet takes every moving leaf out and inserts it again from the root,
  // one at a time, walks up and down the tree that wait on memory at each
  // level. In a dynamic tree of kMinLocalLeaves leaves or more, a leaf whose
  // new volume the root of its subtree below the tree's top levels holds
  // moves within that subtree, on the workers, one task per subtree
  // (moveLocally): it stays in place and its ancestors are refitted when one
  // of its few nearest ancestors holds the volume, else it is taken out and
  // inserted again from the subtree's root, as Bullet inserts from the
  // tree's. Nothing at or above the subtree's root grows, so the upper
  // levels keep their quality. Leaves that left their subtree, or jumped
  // clear of their old volume, are reinserted from the root as Bullet does.
  //
  // With `start_islands` (a step's collision detection, which reads no
  // island state, between this and calculateIslands), the same pass over
  // the objects also does calculateIslands' first one (island tags,
  // companion ids and hit fractions reset, each object its own set), the
  // objects then in cache, and calculateIslands skips it.
  void updateAabbs(btCollisionWorld& world, bool start_islands = false);

  // Whether the objects of the bounds pass that started this step's
  // islands are those of the last pass that started them, in the same
  // order and with the same flags that decide islands (static, kinematic,
  // contact response), and every object that takes an island keeps it
  // awake (none drowsy, asleep or out of the simulation), so that with the
  // same joins their islands are the last step's. Until calculateIslands or
  // keepIslands.
  bool islandInputsKept() const { return island_inputs_kept_ && islands_started_ != kNoIslandsStarted; }
  // In place of calculateIslands, when the step keeps the last step's
  // islands (IslandSolver::keepIslands gives the objects their tags again).
  void keepIslands() {
    islands_started_ = kNoIslandsStarted;
    island_inputs_kept_ = false;
  }

  // btMultiBodyDynamicsWorld::calculateSimulationIslands: every object
  // that is neither static nor kinematic gets the island tag of the
  // objects it is joined to, through a pair of the broad phase both of
  // whose objects merge islands, a predictive manifold, an enabled
  // constraint, a multibody's chain of dynamic colliders or a multibody
  // constraint; static and kinematic objects get -1. Companion ids and hit
  // fractions are reset as Bullet does. An island's tag is the index in
  // the world's collision objects of its first object: the same whatever
  // the order the joins are found in, so the unions run on the workers.
  // Tags are below the world's object count.
  //
  // With `records`, the same pass over the objects also writes what the
  // island solve reads first of them (IslandRecords), without a pass of its
  // own. `alongside`, another pass that touches nothing the island pass
  // reads or writes, runs in the same run as the unions.
  void calculateIslands(btMultiBodyDynamicsWorld& world, btPersistentManifold* const* predictive, int num_predictive,
                        const IslandRecords& records, const Alongside& alongside);

  // Every action's updateAction(world, dt). Each action must touch only
  // what it owns (the world's actions are articulations, each updating its
  // own multibody and records).
  void updateActions(btCollisionWorld& world, btActionInterface* const* actions, int count, btScalar dt);

 private:
  struct Bounds {
    btVector3 min, max;
    btDbvtProxy* proxy;  // the object's (null: none)
    int stage;           // the proxy's stage before the step
    bool valid;          // not overflowing
    bool local;          // its leaf moves within its subtree (moveLocally)
  };
  // A leaf that moves within its subtree below the tree's top levels (the
  // one task that moves its subtree's leaves), and its object; whether it
  // stays in place (its ancestors refitted) or is reinserted from the
  // subtree's root.
  struct LocalMove {
    btDbvtVolume volume;  // the leaf's new volume
    btDbvtNode* subtree;
    int object;
    bool in_place;
  };
  // Per range of objects, per stage list (the fixed set's last): the
  // proxies in the list, and those of them handed new bounds. Each range's
  // counts, like its queries below, sit on cache lines of their own.
  struct alignas(kCacheLine) StageCounts {
    size_t proxies[btDbvtBroadphase::STAGECOUNT + 1] = {};
    size_t handed[btDbvtBroadphase::STAGECOUNT + 1] = {};
  };
  // A range's objects handed new bounds, and those of them whose leaves the
  // trees must move or that overflowed, in world order: the serial pass
  // over the trees walks these (a few hundred of a thousand robots'
  // colliders), not every object.
  struct alignas(kCacheLine) RangeHanded {
    std::vector<int> handed;
    std::vector<int> changed;
    std::vector<LocalMove> local;  // those of `changed` that move within their subtree
    size_t held = 0;  // handed bounds its leaf's volume holds
    std::vector<btDbvtNode*> changed_subtrees;  // subtrees it moved leaves in whose roots changed (moveLocally)
    // The current stage list's neighbours of its handed proxies once
    // restaged: the last handed proxy of the ranges before it (else the
    // list's earlier members), the first of those after it (else none).
    btDbvtProxy* before = nullptr;
    btDbvtProxy* after = nullptr;
    bool islands_changed = false;  // an object of it changed what decides islands (noteIslandInput)
  };
  // A range's overlap queries: the pairs of a moved leaf not yet in the
  // pair cache, (leaf found, moved leaf) as Bullet's tree collider adds them.
  struct alignas(kCacheLine) Queries final : btDbvt::ICollide {
    const btDbvtNode* leaf = nullptr;  // the moved leaf being queried
    bool leaf_link = false;            // whether its object is an articulation's link
    btOverlappingPairCache* cache = nullptr;
    std::vector<std::pair<btBroadphaseProxy*, btBroadphaseProxy*>> pairs;
    btNodeStack stack;
    int overlaps = 0;  // leaves found, new or not
    void Process(const btDbvtNode* node) override;
  };
  // Each broad-phase tree whose leaves have at least doubled since it was
  // last built whole, or that is deep after a quarter or more of its leaves
  // were reinserted since the last step (`reinserted`: the dynamic tree's
  // leaves moved by this step's bounds and by teleports before it), is
  // rebuilt whole (Bullet's optimizeTopDown). Leaves inserted one at a time
  // in order (a thousand robots built at one spot, then placed in a grid)
  // make a tree hundreds of levels deep, which Bullet's one incremental
  // pass a step takes hundreds of steps to balance, while every leaf that
  // moves or is queried walks that depth.
  void balanceTrees(size_t reinserted);
  // Notes object `object`, handed bounds its leaf's volume does not hold
  // (or of the fixed tree), in `range`: among the changed, and among the
  // local moves when `local_moves` and localSubtree finds its subtree.
  void noteMoving(Bounds& b, int object, bool local_moves, RangeHanded& range) const;
  // What btDbvtBroadphase::setAabb does to the trees for a proxy of the
  // fixed tree, or of the dynamic tree whose leaf's volume does not hold its
  // new bounds: the leaf moves (its overlaps are then queried).
  void moveLeaf(btDbvtProxy& proxy, const Bounds& bounds);
  // The volume a moving leaf of the dynamic tree takes for `bounds`, as
  // setAabb gives it: widened by the margin and the predicted motion, or
  // the bounds alone when they jumped clear of the leaf (*clear).
  btDbvtVolume movedVolume(const btDbvtProxy& proxy, const Bounds& bounds, bool* clear) const;
  // How the leaf of `proxy` moves to `volume` within its subtree below the
  // dynamic tree's top levels: the subtree, and whether the leaf stays in
  // place; null when it is to be reinserted from the tree's root (the
  // subtree's root does not hold `volume`, or the leaf sits too near the
  // top levels). Reads the tree only.
  btDbvtNode* localSubtree(const btDbvtProxy& proxy, const btDbvtVolume& volume, bool* in_place) const;
  // Every leaf of local_ moves, the subtrees on the workers (each task
  // touches the nodes of its own subtree alone, its leaves in world order),
  // then the top levels above the subtrees whose roots changed are refitted.
  void moveLocally();
  // What setAabb does to the stage lists for every proxy handed bounds this
  // step (the ranges' handed lists): each takes its bounds and moves to the
  // current stage;
  // and, in the same run, the moved leaves' (moved_) overlap queries, their
  // new pairs then added to the broad phase's pair cache.
  void restageAndCollide();
  // Room in parents_ for n objects.
  void reserveParents(size_t n);
  // calculateIslands' start for object i: its island tag (its index, or -1
  // when static or kinematic), companion id and hit fraction reset, its own
  // set.
  void startIsland(btCollisionObject& object, size_t i);
  // What decides object i's island, as a bounds pass that starts the
  // islands found it: the object and its static, kinematic and
  // contact-response flags.
  struct IslandInput {
    const btCollisionObject* object = nullptr;
    int flags = 0;
  };
  // Notes object i's IslandInput; whether it differs from the last one
  // noted, or the object takes an island and does not keep it awake.
  bool noteIslandInput(const btCollisionObject& object, size_t i);
  // The islands' union-find over object indices, each root the smallest
  // index of its set (a union links the larger root under the smaller).
  int findRoot(int x);
  void unite(int a, int b);

  WorkerPool& pool_;
  btDbvtBroadphase& broadphase_;
  std::vector<Bounds> bounds_;  // per collision object of the current step
  std::vector<const btDbvtProxy*> moved_;  // proxies whose leaves moved this step, in world order
  std::vector<StageCounts> stage_counts_;  // per range
  std::vector<RangeHanded> range_handed_;  // per range
  unsigned bounds_ranges_ = 0;             // the ranges of this step's bounds pass
  std::vector<Queries> queries_;  // per range
  std::vector<LocalMove> local_;      // this step's, by subtree, each subtree's in world order
  std::vector<size_t> local_groups_;  // where each subtree's moves start in local_, and their end
  std::unique_ptr<std::atomic<int>[]> parents_;  // per collision object: its union-find parent
  size_t parents_capacity_ = 0;
  // The objects whose islands the last updateAabbs started (their count),
  // until calculateIslands.
  static constexpr size_t kNoIslandsStarted = ~size_t{0};
  size_t islands_started_ = kNoIslandsStarted;
  std::vector<IslandInput> island_inputs_;  // per collision object
  bool island_inputs_kept_ = false;         // islandInputsKept, as the last bounds pass found it
  bool reported_overflow_ = false;
  int built_leaves_[2] = {0, 0};  // per tree (dynamic, fixed): its leaves when last built whole
  unsigned updates_done_ = 0;      // the broad phase's m_updates_done when the last step's bounds were in
};

// v.resize(n), growing the capacity at least twofold when it must grow (as
// push_back does): a list rebuilt every step to a size that creeps up
// allocates a few times, not once a step.
template <typename Vector>
void resizeGrowing(Vector& v, size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
  v.resize(n);
}

// Whether a multibody is in a sleeping island: a collider of it sleeps.
bool multiBodySleeps(const btMultiBody& body);

// multiBodySleeps as a step's pass last found it, for the passes after it
// while no activation state can change: a step takes it after its islands
// (the forward dynamics) and after its activation update, a wake that
// activates the colliders between steps takes it again (nothing else
// changes a multibody's colliders then), and the passes between read it
// instead of walking every collider of every multibody again (at a
// thousand robots those walks miss the cache on each collider): the next
// step's gravity reads the last one's. Kept in the multibody's second user
// index, which the engine uses for nothing else.
inline bool noteSleep(btMultiBody& body) {
  const bool sleeps = multiBodySleeps(body);
  body.setUserIndex2(sleeps ? 1 : 0);
  return sleeps;
}
inline bool notedSleep(const btMultiBody& body) { return body.getUserIndex2() == 1; }

}  // namespace HX::Detail
