#pragma once
// Internal: the constraint phase of a multibody world's step, replacing
// btMultiBodyDynamicsWorld::solveConstraints. Bodies and articulations that
// share no contact or constraint form independent simulation islands, each
// one task for the world's workers (one fork and join a step): the forward
// dynamics of its multibodies, its contact solve and their velocity
// updates. Each island is solved on its own, in the same order and with the
// same arithmetic whichever worker takes it, so a step's results do not
// depend on the number of workers.
//
// Bullet's profiler zones become no-ops (its per-thread trees are not safe
// to enter from several threads). Called on the world's thread inside its step; results are in the bodies
// when solve() returns. Islands touching a kinematic rigid body (whose
// solver bookkeeping lives on the body, shared between islands) are solved
// on the calling thread. Islands of rigid bodies large enough are each
// solved by all the workers together (BatchedIslandSolver).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <BulletDynamics/Dynamics/btActionInterface.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>
#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>

#include "physics/detail/batched_island_solver.h"
#include "physics/detail/tag_grouping.h"
#include "physics/detail/worker_pool.h"
#include "physics/detail/world_phases.h"

namespace HX::Detail {

class MultiBodyResponse;

// The owner of a multibody (an articulation), kept as the multibody's user
// pointer (BulletWorld::addArticulationAction): its action after each step
// and the settings the island solve reads of it. A multibody without one
// is solved with the world's iterations and Bullet's own velocity cap.
class MultiBodyOwner : public btActionInterface {
 public:
  // Solver iterations of the multibody's island; an island holding several
  // multibodies takes the largest of theirs. At least 1.
  int solver_iterations = 10;
  // The fastest (rad/s) a link turns relative to the root link: the
  // magnitude of its angular velocity less the root's, which its joints
  // make. The root link, Bullet link `root_link` (-1: the base), and the
  // links of its own joints (those before it) are not capped. Bullet's own
  // cap (btMultiBody::setMaxCoordinateVelocity) is left infinite.
  btScalar max_turning = SIMD_INFINITY;
  int root_link = -1;

  static MultiBodyOwner* of(const btMultiBody& body) { return static_cast<MultiBodyOwner*>(body.getUserPointer()); }

  // A multibody whose state a step left non-finite (or beyond
  // Physics::kMaxStateMagnitude) is frozen by the world after that step,
  // on the world's thread, so that it can poison neither other bodies nor
  // the broad phase: asleep with its velocities cleared, its colliders out
  // of the broad phase. freezeIfBlownUp(step, index) freezes it (and
  // warns, naming it by `index`, its place among the world's multibodies,
  // and the world's 1-based step count `step`) when the step just taken
  // blew it up; whether it did. Before every later step the world calls
  // thawIfWritten(): true when the owner's state was written finite since
  // (the multibody then steps again), else it is kept frozen.
  virtual bool freezeIfBlownUp(uint64_t step, int index) {
    (void)step;
    (void)index;
    return false;
  }
  virtual bool thawIfWritten() { return true; }
};

class IslandSolver {
 public:
  explicit IslandSolver(WorkerPool& pool);
  ~IslandSolver();

  // What the rest of a step does to one multibody once its island is
  // solved (its positions, its action, its activation, its forces), when
  // the world hands that to the island's task: the multibody's data is then
  // still in the worker's cache, where the step's later passes over every
  // multibody would each load it again. Called on the workers, once per
  // multibody, with the worker's scratch; it must touch that multibody and
  // what it owns alone.
  class AfterSolve {
   public:
    virtual void finish(btMultiBody& body, btAlignedObjectArray<btQuaternion>& world_to_local,
                        btAlignedObjectArray<btVector3>& local_origin) = 0;

   protected:
    ~AfterSolve() = default;
  };

  // Where the step's island pass (WorldPhases::calculateIslands) writes
  // what the next solve() reads first of the world's `num_objects`
  // objects; the pass must run after this call, and the solve then follows
  // it before anything changes an object's island or activation.
  IslandRecords islandRecords(int num_objects);

  // What a step does to each manifold before its island is solved (the
  // contact materials): call(context, manifold), on the workers, for
  // manifolds of different islands at once. `context` must outlive the
  // step's solve().
  struct ManifoldTask {
    void (*call)(const void* context, btPersistentManifold& manifold) = nullptr;
    const void* context = nullptr;
  };

  // In place of the island pass (WorldPhases::calculateIslands), and of
  // the grouping the next solve() would do, when the caller knows that this
  // step's objects, the flags that decide their islands, the pairs that
  // join them and the manifolds are the last step's, that every object
  // with an island keeps it awake and that none is kinematic. The last
  // solve()'s islands, their bodies, manifolds and multibodies then still
  // hold, if that solve found every island awake and none drowsy, the world
  // has no rigid-body constraint, and its multibodies and multibody
  // constraints are those of that solve, and every manifold was in an
  // island. Each island is then made again from what changes every step:
  // its bodies get their island tag again (the bounds pass that started
  // the islands reset it), `prepare` runs on its manifolds, which are
  // ordered again (their first points decide), and its rows and cost are
  // counted again. An island with links or joints, never solved batched,
  // is made again in its own task of the next solve(), its data then in
  // that worker's cache; the others in one run over the workers here,
  // which a world of robots alone does not need. The next solve()
  // goes straight to the islands' solve, with the islands, their contents
  // and their order that finding them again would give. Whether it kept
  // them; when not, it did nothing.
  bool keepIslands(btMultiBodyDynamicsWorld& world, const ManifoldTask& prepare);
  // Off: every step finds its islands again (for tests that compare the
  // two). On by default.
  void setKeepIslands(bool on) { keep_ = on; }
  // Steps that kept their islands.
  uint64_t keptSteps() const { return kept_steps_; }

  // Forward dynamics, island solves and velocity updates of one step; with
  // `after`, each multibody's island task ends with after->finish(body).
  void solve(btMultiBodyDynamicsWorld& world, btContactSolverInfo& info, bool shared_kinematic_bodies,
             AfterSolve* after = nullptr);

  // Bullet's integrateMultiBodyTransforms, the multibodies spread over the
  // workers: every awake multibody's new positions after `dt` seconds
  // (integrate); a sleeping one's velocities are cleared.
  void integratePositions(btMultiBodyDynamicsWorld& world, btScalar dt);
  static void integrate(btMultiBody& body, btScalar dt, btAlignedObjectArray<btQuaternion>& world_to_local,
                        btAlignedObjectArray<btVector3>& local_origin);
  // The colliders' world transforms for the body's positions (Bullet's
  // updateCollisionObjectWorldTransforms), from its links placed for them
  // (placeLinks), which the next step's forward dynamics then finds done.
  static void placeColliders(btMultiBody& body, btAlignedObjectArray<btQuaternion>& world_to_local,
                             btAlignedObjectArray<btVector3>& local_origin);

  // Scratch of capTurning, per link.
  struct TurningScratch {
    std::vector<btScalar> bound;  // an upper bound on each link's turning relative to the root
    std::vector<btVector3> omega, linear;  // in link frames: turning relative to the root, then velocity changes
    std::vector<btQuaternion> to_base;     // link frame -> base frame
    std::vector<btVector3> at;             // link centre of mass in the base frame, from the base's
    std::vector<btScalar> cut;             // per joint velocity: its change
    std::vector<btScalar> jacobian, response;  // 6 + DOFs: a turning row and its response
  };
  // Cuts the turning of `body`'s links relative to its root link to its
  // owner's max_turning (without an owner, Bullet's max coordinate
  // velocity), link by link from the root outwards: a link turning faster
  // has the joint velocities of its path from the root scaled alike until
  // it turns at the cap. A free base then takes up what the cut joints
  // carried, so that the robot's linear and angular momentum are what they
  // were. Allocates only while `scratch` grows.
  //
  // With the body's `response` (an island in contact), a link turning
  // faster is first held at the cap by an impulse along its turning through
  // the joints of its path, which the body's mass matrix shares out as
  // joint torques would (mostly to the light links that turn fast): the
  // joints that hold a light link against a contact keep what the contact
  // gave them, where scaling them alike took it back (a fingertip rolled
  // fast on the ground stopped holding the finger up). Those impulses act
  // between the joints and the base, so they keep the momentum; what is
  // left over the cap is cut as above.
  static void capTurning(btMultiBody& body, TurningScratch& scratch, const MultiBodyResponse* response = nullptr);


 private:
  // The impulses of capTurning with a response, links parents first, for a
  // few passes or until none turns faster than `cap` (rad/s).
  static void capByImpulses(btMultiBody& body, const MultiBodyResponse& response, btScalar cap, int root,
                            TurningScratch& scratch);

  struct Island {
    int id;  // Bullet's island tag
    int body_begin, body_end;
    int manifold_begin, manifold_end;
    int constraint_begin, constraint_end;
    int multibody_constraint_begin, multibody_constraint_end;
    int multibody_begin, multibody_end;  // in island_multibodies_
    size_t cost;  // solver rows, for balancing the workers
    bool batched;  // solved by all the workers together
    bool unbatched;  // has links or joints: never solved batched, however many rows
  };
  struct Worker;
  // The islands of this step, unless keepIslands kept them: their
  // constraints, bodies, manifolds and multibodies (gatherIslands), and
  // whether keepIslands may keep them next step.
  void findIslands(btMultiBodyDynamicsWorld& world);
  // Bullet's buildAndProcessIslands, replacing its two sorts (bodies and
  // manifolds by island) with groupings by island tag: the islands'
  // sleeping states, then every awake island's record, its bodies and its
  // manifolds each in the world's order. What reads or writes the objects,
  // manifolds and records runs on the workers.
  void gatherIslands(btMultiBodyDynamicsWorld& world);
  // Orders the manifolds [begin, end) of one island by their bodies' places
  // in the world, then by the child shapes of their first point: an order
  // of the island's own. The dispatcher's order depends on every other
  // island's pairs (a released manifold moves the last one into its place),
  // and the solve's rows follow the manifolds, so a far robot's contacts
  // would change another's trajectory in its last bits. Reads each
  // manifold's key once into keyed_manifolds_ (sized to manifolds_ before),
  // at the island's places, and sorts the keys.
  void orderManifolds(int begin, int end);
  // island_flags_: per tag below tag_count, whether an object of it has its
  // object_flags_ set.
  void flagIslands(int tag_count);
  // flagIslands' work for object i, on island_flags_ already cleared.
  void flagIsland(size_t i) {
    if (object_flags_[i] && object_tags_[i] >= 0)  // ranges may share an island: its flag is set atomically
      std::atomic_ref<char>(island_flags_[object_tags_[i]]).store(1, std::memory_order_relaxed);
  }
  // The record of the island of tag `id` (-1: islands not split) whose
  // bodies and manifolds are the ranges given of bodies_ and manifolds_;
  // its constraints are found by their keys.
  Island makeIsland(int id, int body_begin, int body_end, int manifold_begin, int manifold_end) const;
  // keepIslands' making again of islands_[k] from the last step's record,
  // with prepare_ on its manifolds; touches that island's objects,
  // manifolds and places alone.
  void remakeKept(size_t k);
  // Splits the islands into `runs` runs of consecutive islands, one a chunk
  // of the solve's run (run_begin_): each thread's share of the chunks takes
  // a share of the cost in proportion, cut into runs whose costs shrink.
  void dealShrinkingRuns(unsigned runs);
  // Calls step(body, worker) for every multibody of the world, in runs of
  // neighbouring multibodies a chunk.
  template <typename Step>
  void forEachMultiBody(btMultiBodyDynamicsWorld& world, Step&& step);

  WorkerPool& pool_;
  std::vector<std::unique_ptr<Worker>> workers_;
  BatchedIslandSolver batched_;
  // The islands of the current step and what they hold, flat.
  std::vector<Island> islands_;
  std::vector<int> run_begin_;  // per chunk of the solve and one past the last: its first island
  std::vector<btCollisionObject*> bodies_;          // by island tag, every island's
  std::vector<btPersistentManifold*> manifolds_;    // by island tag
  // A manifold with what orderManifolds orders it by: its bodies' world
  // indices, the lower first, then its first point's parts and indices.
  struct KeyedManifold {
    std::array<int, 6> key;
    btPersistentManifold* manifold;
  };
  std::vector<KeyedManifold> keyed_manifolds_;  // orderManifolds' scratch, at manifolds_'s places
  std::vector<int> island_body_begin_, island_manifold_begin_;  // per tag and one past the last
  std::vector<int> manifold_tags_;  // per dispatcher manifold: its island's tag, -1 for none
  TagGrouping grouping_, manifold_grouping_;  // bodies and manifolds by island tag
  std::vector<int> object_tags_;    // per collision object: its island tag
  std::vector<char> object_flags_;  // per collision object: keeps its island awake, later: is active
  bool records_given_ = false;       // islandRecords() was called since the last solve
  std::atomic<bool> drowsy_{false};  // an object with a tag does not keep its island awake
  std::vector<char> island_flags_;  // per tag: kept awake, later: has an active body
  std::vector<int> awake_tags_;     // the tags of the islands solved this step, rising
  std::vector<std::pair<int, int>> constraint_keys_, multibody_constraint_keys_;  // (island, index)
  std::vector<btTypedConstraint*> constraints_;
  std::vector<btMultiBodyConstraint*> multibody_constraints_;
  // The multibodies of each island, in world order, and those of no awake
  // island (asleep, or without a dynamic collider).
  std::vector<int> multibody_island_;  // per multibody: index in islands_, or -1
  std::vector<int> multibody_tags_;    // per multibody: its island tag (islandTag), read on the workers
  std::vector<int> multibody_cost_;    // per multibody: the cost of its forward dynamics
  std::vector<btMultiBody*> island_multibodies_, other_multibodies_;
  // keepIslands: whether it may (setKeepIslands), whether the last islands
  // found may be kept, whether the next solve() takes the kept ones; the
  // islands that may be solved batched, which it makes again in its own
  // run; while a kept step's unbatched islands wait for their tasks, what
  // their manifolds get first; and what the last islands were found from that
  // the caller does not vouch for: the manifolds of each island as grouped
  // (in the dispatcher's order, before orderManifolds), and the world's
  // multibodies and multibody constraints in its order.
  bool keep_ = true;
  bool keepable_ = false;
  bool kept_ = false;
  uint64_t kept_steps_ = 0;
  std::vector<int> batchable_islands_;
  ManifoldTask prepare_;
  bool remake_in_tasks_ = false;
  std::vector<btPersistentManifold*> grouped_manifolds_;
  std::vector<btMultiBody*> world_multibodies_;
  std::vector<btMultiBodyConstraint*> world_multibody_constraints_;
};

}  // namespace HX::Detail
