#pragma once
// Internal: the contact solve of one large simulation island of rigid bodies
// (a collapsed pile: thousands of contact rows coupled through shared
// bodies) spread over the world's workers.
//
// The island's bodies are set up in parallel, body by body. The island is
// then cut into regions (slabs across its longest extent) that own the
// bodies whose centres they hold, and every pass over the rows (the first
// sets each manifold's rows up and applies their warm start, each piece's
// on the worker that goes on solving it; then the split-impulse iterations
// unless no point is deep enough for a split row,
// and each iteration's normal rows followed by its friction rows, whose
// bounds follow the normal impulses) runs in phases: the manifolds within
// each region, the regions side by side, each its manifolds in order; the
// manifolds between neighbouring regions, every other border side by side,
// then the others; last, in one sequence, the rare ones between regions
// further apart. A worker keeps its regions from pass to pass, so the bodies
// it writes stay in its cache; a piece waits only for the earlier pieces
// that wrote its bodies, so a region runs ahead of its neighbours as far as
// their shared bodies allow, and each iteration starts once every task
// before it is done. The iterations stop early on Bullet's residual
// threshold as Bullet's do. The cut depends on the contacts alone, so the
// result is the same at any number of workers, one included; it is Bullet's
// Gauss-Seidel sweep with the rows in another order. Solved rows and bodies
// are written back in parallel.
//
// Used through btMultiBodyConstraintSolver::solveMultiBodyGroup on the
// world's thread, outside any other run of the pool. Islands that contain
// articulation links, joints, rolling friction, or a solver mode with
// randomised or interleaved rows take Bullet's own path unchanged.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {

class BatchedIslandSolver final : public btMultiBodyConstraintSolver {
 public:
  // Islands with at least this many contact rows (a normal and two friction
  // rows per point) are worth solving here; below it the hand-offs between
  // phases cost more than the rows.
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
    bool penetrating;  // a point has a split row
  };
  // A manifold's points within the processing threshold, its solver
  // bodies (or what they are still to be), and whether it takes Bullet's
  // path (a link collider, rolling friction).
  struct ManifoldPoints {
    int points = 0;
    int body[2] = {0, 0};
    bool moves[2] = {false, false};  // the body has mass
    bool link = false, rolling = false;
  };
  // SETUP: each manifold's rows set up, then (warm starting) their last
  // impulses applied.
  enum class Pass : uint8_t { SETUP, SPLIT, NORMAL, FRICTION };
  // One pass over one phase, dealt out as `pieces` tasks (its non-empty
  // pieces in region order).
  struct Step {
    Pass pass;
    int8_t group;     // -1 (set-up), 0 (split impulse) or 1 (velocity)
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

  void convertUnit(Unit& unit, const btContactSolverInfo& info);
  // each(i) for every i in [0, count), spread over the workers.
  template <typename Each>
  void parallel(size_t count, Each&& each);
  // The phases of a pass (see partition()).
  enum Phase : int { kInterior, kEvenBorder, kOddBorder, kApart, kPhases };
  // Units by phase and region: piece r of phase c at [piece_begin[i],
  // piece_begin[i + 1]), i = c · regions + r.
  struct Batches {
    std::vector<Unit> units;
    std::vector<int> piece_begin;
  };
  void partition();
  void arrange();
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
  std::vector<ManifoldPoints> manifold_points_;  // per manifold of the island
  std::vector<Unit> units_;             // in manifold order, rows not yet placed
  std::vector<int> phase_of_, region_of_;  // per unit
  std::vector<int> body_region_;            // per solver body, -1 for static
  std::vector<btScalar> body_key_;          // per solver body: its centre along axis_
  int regions_ = 1, axis_ = 0;
  std::vector<btScalar> region_keys_, region_select_, region_bounds_;
  std::vector<int> slots_;
  Batches all_;
  btContactSolverInfo setup_info_;  // the rows' set-up: the step's, without the warm start
  std::pair<int, int> split_steps_{0, 0};  // the split iterations' steps
  int split_tasks_ = 0;                    // and their tasks
  std::atomic<bool> any_split_{false};     // a set-up manifold has a split row
  std::vector<Step> steps_;
  std::vector<Iteration> iterations_;
  std::vector<Task> tasks_;
  std::vector<int> deps_;
  std::vector<int> last_writer_;  // per solver body, while dependencies are found
  std::vector<int> dep_seen_;     // per task of an iteration: the task it was last listed for
  std::vector<btScalar> task_residual_;  // squared, as Bullet's (past the threshold: any value past it)
  std::vector<btScalar> normal_impulse_;  // per contact row, as its latest normal pass left it
  std::unique_ptr<std::atomic<bool>[]> claimed_, done_;
  size_t task_capacity_ = 0;
  std::atomic<int> done_count_{0}, sleepers_{0};
};

}  // namespace HX::Detail
