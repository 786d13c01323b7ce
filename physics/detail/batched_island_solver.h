#pragma once
// Internal: the contact solve of one large simulation island of rigid bodies
// (a collapsed pile: thousands of contact rows coupled through shared
// bodies) spread over the world's workers.
//
// The island's bodies and contacts are set up in parallel, body by body and
// manifold by manifold. The manifolds are then coloured so that no two of
// one colour share a body the solver writes (dynamic and kinematic bodies;
// static bodies are only read): greedily, in the island's manifold order,
// each takes the lowest colour neither of its bodies has yet. Every pass
// over the rows (the warm start, the split-impulse iterations, and each
// iteration's normal rows followed by its friction rows, whose bounds follow
// the normal impulses) runs colour by colour; a colour's manifolds are
// dealt out as one piece per worker by region of the island, so that a
// worker keeps writing the same bodies, each manifold's rows in order. A
// piece waits only for the earlier pieces that wrote its bodies, not for
// the whole colour before it, so a region runs ahead of its neighbours as
// far as their shared bodies allow; each iteration starts once every task
// before it is done.
// Colours too small to be worth sharing out, and manifolds whose bodies have
// used up the colours, are solved last in one sequence. The iterations stop
// early on Bullet's residual threshold as Bullet's do. The colouring depends
// on the contacts alone, so the result is the same at any number of workers,
// one included; it differs from Bullet's single sequence only in the order
// in which independent rows are solved. Solved rows and bodies are written
// back in parallel.
//
// Used through btMultiBodyConstraintSolver::solveMultiBodyGroup on the
// world's thread, outside any other run of the pool. Islands that contain
// articulation links, joints, rolling friction, or a solver mode with
// randomised or interleaved rows take Bullet's own path unchanged.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {

class BatchedIslandSolver final : public btMultiBodyConstraintSolver {
 public:
  // Islands with at least this many contact rows (a normal and two friction
  // rows per point) are worth solving here; below it the hand-offs between
  // colours cost more than the rows.
  static constexpr size_t kMinRows = 1536;

  explicit BatchedIslandSolver(WorkerPool& pool) : pool_(pool) {}

 protected:
  void convertBodies(btCollisionObject** bodies, int numBodies, const btContactSolverInfo& info) override;
  void convertContacts(btPersistentManifold** manifolds, int numManifolds, const btContactSolverInfo& info) override;
  btScalar solveGroupCacheFriendlyIterations(btCollisionObject** bodies, int numBodies,
                                             btPersistentManifold** manifolds, int numManifolds,
                                             btTypedConstraint** constraints, int numConstraints,
                                             const btContactSolverInfo& info, btIDebugDraw* debugDrawer) override;
  btScalar solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int numBodies,
                                         const btContactSolverInfo& info) override;

 private:
  // A converted manifold: its solver bodies and its rows in the contact and
  // friction pools (consecutive from the first).
  struct Unit {
    btPersistentManifold* manifold;
    int body_a, body_b;
    int contact_begin, contact_end;
    int friction_begin;
  };
  enum class Pass : uint8_t { WARM_START, SPLIT, NORMAL, FRICTION };
  // One pass over one colour, dealt out as `pieces` tasks.
  struct Step {
    Pass pass;
    int8_t group;     // -1 (warm start), 0 (split impulse) or 1 (velocity)
    int iteration;    // in iterations_
    bool opens_iteration;
    int task_begin, pieces;
  };
  // A piece of a step: units [unit_begin, unit_end) of its pass's batches,
  // run once the tasks deps_[dep_begin, dep_end) are done (indices from
  // the iteration's first task).
  struct Task {
    int unit_begin, unit_end;
    int dep_begin, dep_end;
  };
  // The passes between two points where every earlier task is done: the
  // warm start, and each iteration (where the early stop is decided).
  struct Iteration {
    int task_begin, task_end;
    int step_begin, step_end;
    int previous;  // the group's iteration before, -1 for its first
  };

  void convertUnit(const Unit& unit, const btContactSolverInfo& info);
  // each(i) for every i in [0, count), spread over the workers.
  template <typename Each>
  void parallel(size_t count, Each&& each);
  // Units by colour and region: piece k of colour c at [piece_begin[i],
  // piece_begin[i + 1]), i = c · regions + k. The last colour is the
  // sequence solved by one task, in its first piece.
  struct Batches {
    std::vector<Unit> units;
    std::vector<int> piece_begin;
    int colours = 0;
  };
  void colourUnits();
  void assignRegions();
  void arrange(Batches& batches, bool penetrating_only);
  const Batches& batchesOf(Pass pass) const { return pass == Pass::SPLIT ? split_ : all_; }
  void plan(const btContactSolverInfo& info);
  // Appends an iteration of the passes, its tasks' dependencies those of
  // `same` (an earlier iteration of the same passes) or, for -1, found;
  // returns its index.
  int addIteration(std::initializer_list<Pass> passes, int8_t group, int previous, int same);
  void addPass(Pass pass, int8_t group, int iteration);
  void findDependencies(const Iteration& iteration);
  void work(unsigned participant);
  // Returns once done() holds (done_count_ rises with every task done).
  template <typename Done>
  void waitUntil(Done&& done);
  btScalar runPiece(Pass pass, int unit_begin, int unit_end);

  WorkerPool& pool_;
  bool batched_ = false;  // the current island is solved here (else by Bullet)
  bool warm_start_ = false;
  int frictions_per_point_ = 2;
  btScalar residual_threshold_ = 0;
  std::vector<Unit> units_;             // in manifold order
  std::vector<uint64_t> body_colours_;  // per solver body: colours taken
  std::vector<int> colour_of_, region_of_;  // per unit
  int regions_ = 1;
  std::vector<btScalar> region_keys_, region_select_, region_bounds_;
  std::vector<int> slots_;
  Batches all_, split_;  // every unit; units with split rows
  std::vector<Step> steps_;
  std::vector<Iteration> iterations_;
  std::vector<Task> tasks_;
  std::vector<int> deps_;
  std::vector<int> last_writer_;  // per solver body, while dependencies are found
  std::vector<int> dep_seen_;     // per task of an iteration: the task it was last listed for
  std::vector<btScalar> task_residual_;  // squared, as Bullet's
  std::unique_ptr<std::atomic<bool>[]> claimed_, done_;
  size_t task_capacity_ = 0;
  std::atomic<int> done_count_{0}, sleepers_{0};
};

}  // namespace HX::Detail
