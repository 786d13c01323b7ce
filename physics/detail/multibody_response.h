#pragma once
// Internal: the velocity response of multibodies to the solver rows of one
// island solve. Include only from .cpp files (Bullet headers).
//
// Bullet sets up every multibody row with one articulated-body pass
// (btMultiBody::calcAccelerationDeltasMultiDof): the change of the velocity
// vector per unit impulse along the row's Jacobian J. That map is linear and
// the same for every row of a multibody within a step, so it is computed once
// per multibody and solve as a matrix — the inverse of the joint-space mass
// matrix in Bullet's velocity layout (base angular, then base linear velocity,
// both in the world frame, then the joint velocities) — and each row's
// response is the matrix times J.

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <BulletDynamics/Featherstone/btMultiBody.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraint.h>

namespace HX::Detail {

// out = v, written as its three numbers. A btVector3 that an expression
// makes is put together on the stack a number at a time, and a plain copy
// reads it back in 16-byte halves, which the processor cannot forward from
// the smaller stores: each such copy in a hot loop waits for them to reach
// the cache.
inline void store(btVector3& out, const btVector3& v) { out.setValue(v.x(), v.y(), v.z()); }

// The radius (m) about a collision object's frame of the sphere that holds
// its shape (the shape's bounding sphere: its centre's distance plus its
// radius); 0 without a shape.
btScalar shapeReach(const btCollisionObject& object);

// A multibody whose joint DOFs carry armature (rotor inertia, kg·m² or kg
// for a slide): added to the diagonal of its joint-space mass matrix, as
// MuJoCo adds it, wherever MultiBodyResponse factors that matrix, so that
// its forward dynamics and the response of every solver row include it. A
// light link on a DOF of large armature then moves as one heavy body with
// it; resisted by a solver row instead (the fallback where there is no
// factor), the row's mixing against the link's small inertia converges
// only over many iterations and lets such links swing fast.
//
// Its velocity buffer is laid out as Bullet's finalizeMultiDof lays it out
// (the velocities, each link's inverse joint inertia, the position step), but
// in zeroed memory that takes pages only where it is written: Bullet places
// the inverse of link k's joint inertia at the square of its first DOF's
// index, so its buffer spans DOFs² numbers of which a DOF's worth are ever
// used, and Bullet's own zero fill would make all of them resident (128 MB
// at 4 000 DOFs, against 16 MB of the pages it uses).
class ArmaturedMultiBody final : public btMultiBody {
 public:
  using btMultiBody::btMultiBody;
  ~ArmaturedMultiBody() override;

  // Bullet's finalizeMultiDof with the buffer above (once the links are set
  // up, as Bullet's; a second call starts from zeros).
  void finalize();

  // Per velocity of the multibody (6 + DOFs, the base's six 0); empty when
  // no DOF carries armature there.
  std::vector<btScalar> armature;
  // Whether the response last computed for the multibody's configuration
  // (MultiBodyResponse::compute) holds `armature` in its factor: then its
  // free motion and solver rows include it, and no armature row is needed.
  mutable bool armatureInResponse = false;

  // Per body (the base, then each link), the radius (m) about its centre of
  // mass of the sphere that holds its collider's shape, as the shape was set
  // (shapeReach); 0 for a body without a collider. Sized with the first.
  std::vector<btScalar> colliderReach;
  void setColliderReach(int link, btScalar reach) {
    colliderReach.resize(static_cast<size_t>(getNumLinks()) + 1, btScalar(0));
    colliderReach[static_cast<size_t>(link) + 1] = reach;
  }

  // The fastest push-out (m/s) the solver may give its links' contacts
  // (ArticulationConfig::max_depenetration_velocity; no bound: infinity).
  // Kept with the multibody, which a contact's set-up has in cache, rather
  // than in each link's actor record, which the step reads for nothing else
  // and which missed the cache at every manifold (pushOutLimit).
  btScalar maxPushOutVelocity = std::numeric_limits<btScalar>::infinity();

  // Bullet's forward kinematics (its links' cached world transforms and the
  // parent rotations it keeps), unless it last ran for the positions the
  // body holds now (the base's position and rotation, each link's rotation
  // from its parent and offset from it, bit for bit): a step's end places
  // the links for the positions it integrated, and the next step's forward
  // dynamics finds them placed unless a write moved the body in between.
  // Skipped, the scratch arrays are left as they are.
  void placeLinks(btAlignedObjectArray<btQuaternion>& world_to_local, btAlignedObjectArray<btVector3>& local_origin);

 private:
  // What the last placement was computed from: base position (3), base
  // rotation (4), then per link its rotation from its parent (4) and offset (3).
  std::vector<btScalar> placedFor_;

  struct FreeBuffer {
    void operator()(btScalar* p) const noexcept;
  };
  std::unique_ptr<btScalar, FreeBuffer> velocityBuffer_;
};

// Places `body`'s links for its current positions: ArmaturedMultiBody::placeLinks
// for the engine's multibodies, Bullet's forward kinematics for any other.
void placeLinks(btMultiBody& body, btAlignedObjectArray<btQuaternion>& world_to_local,
                btAlignedObjectArray<btVector3>& local_origin);

// Each body's angular velocity and its centre of mass's velocity, in its
// own frame, from `body`'s velocities and its links' cached rotations and
// offsets: into omega and velocity, the base's first, then each link's
// (getNumLinks() + 1 each). Bullet's compTreeLinkVelocities bit for bit,
// the same operations in place (its getters and spatial transform are calls
// into its library).
void linkFrameVelocities(const btMultiBody& body, btVector3* omega, btVector3* velocity);

// One multibody's response matrix, the inverse of its joint-space mass
// matrix (with the armature of an ArmaturedMultiBody on its diagonal; the
// composite-rigid-body algorithm over Bullet's joint axes, a
// factor that keeps the tree's sparsity, n·d² work for n velocities of tree
// depth d, then the inverse from it in n²·d, not n³), so that every row's
// response agrees with Bullet's own pass to round-off; a body whose mass
// matrix is singular (a massless end of a chain) takes Bullet's pass per
// column instead. The dense inverse serves the rows: a row's response is one
// column per DOF on its path, cheaper at the sizes of robots than solving
// with the factor per row. A body of more than kMaxDenseSize velocities
// keeps no matrix (its n² entries, and the inverse's n²·d work, up to n³ for
// a chain, would outgrow everything else of it): each response is Bullet's
// pass, O(n) time and memory. A fixed, static or kinematic base neither
// moves nor takes impulse: its six columns and rows are zero. Valid for the multibody's
// configuration when computed; `apply` and `column` of a body without the
// matrix need its articulated-body pass of this step (Bullet's
// computeAccelerationsArticulatedBodyAlgorithmMultiDof) and are not safe to
// call from two threads at once.
class MultiBodyResponse {
 public:
  static constexpr int kMaxDenseSize = 256;  // 6 + DOFs
  // Columns for `body`'s current state, which Bullet's forward kinematics
  // (btMultiBody::forwardKinematics) has brought to its links' cached world
  // transforms; reuses its storage, which grows only for a body with more
  // DOFs than any before. Scratch as Bullet's passes use.
  void compute(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
               btAlignedObjectArray<btVector3>& scratch_v);

  int size() const { return size_; }  // 6 + DOFs
  // The first velocity that moves: 6 for a base that does not, else 0.
  int first() const { return first_; }
  // Whether compute() factored the mass matrix (a body of at most
  // kMaxDenseSize velocities whose mass matrix is positive definite).
  bool factored() const { return factored_; }
  // Whether the columns wait for this step's articulated-body pass (a body
  // whose mass matrix is not positive definite): compute() again after it.
  bool needsPass() const { return dense_ && !factored_; }
  // Whether the body keeps the matrix (apply reads only a Jacobian's entries
  // that are not zero; without it, Bullet's pass reads every entry).
  bool keepsMatrix() const { return dense_; }

  // The unconstrained velocity step of `body` over `dt` seconds, in the
  // configuration of the last compute(): the accelerations that the forces
  // and torques it holds (gravity among them), its joint torques and its
  // velocities give, from the factored mass matrix, added times dt to its
  // velocities (clamped to its max coordinate velocity) — Bullet's
  // computeAccelerationsArticulatedBodyAlgorithmMultiDof with its velocity
  // update, to round-off, in a fraction of its work. The bias forces come
  // from the recursive Newton-Euler algorithm about the base's centre of
  // mass in the world frame: each body's velocity-product force
  // (m ω × v, and ω × Iω with the body's gyroscopic term, and its drag)
  // less the forces applied to it. False, changing nothing, where Bullet's
  // pass must run instead: no factor, a kinematic base, joint feedback,
  // global velocities or RK4 integration.
  bool integrateFreeMotion(btMultiBody& body, btScalar dt);
  // The velocity change that keeps the motion of every body of `body` as
  // its own frame sees it (to first order) when `displacement` (size()
  // entries in the velocity layout: a turn of the base in rad and its move
  // in m, world frame, then the joints' moves) changes its configuration
  // while its velocities `velocities` stay, after they have moved it for `dt`
  // seconds. Moved so, the joints' axes turn and the links' levers change
  // under the same velocities, and the bodies move otherwise than before,
  // with kinetic energy gained or lost; the change is the mass-weighted
  // least-squares one back to each body's motion turned with the body,
  // out = −H⁻¹ Jᵀ (I δV), δV the bodies' change of velocity against that, H
  // that of the last compute(). A rigid turn of the whole body turns every
  // velocity with it. Returns false, leaving out untouched, where the
  // displacement gives the bodies no kinetic energy (to first order): none
  // where it moves no joint and turns no base, and what it takes is left
  // taken. out must not alias.
  bool keepMotion(const btMultiBody& body, const btScalar* velocities, const btScalar* displacement, btScalar dt,
                    btScalar* out);
  // Column j (the response to a unit impulse on velocity j), size() entries;
  // without the matrix it lives until the next call.
  const btScalar* column(int j) const;
  // out = response · jacobian, size() entries each (out must not alias).
  void apply(const btScalar* jacobian, btScalar* out) const;
  // The same for a Jacobian whose entries from first() on that are not zero
  // are those `nonzero[0, count)` lists, ascending (nonzeroEntries), the
  // same figures.
  void apply(const btScalar* jacobian, const int* nonzero, int count, btScalar* out) const;
  // Keeps of the ascending indices `listed[0, count)` those from first() on
  // whose entries of `jacobian` are not zero, in place, and returns how
  // many; every entry of `jacobian` from first() on that is not listed must
  // be zero.
  int nonzeroEntries(const btScalar* jacobian, int* listed, int count) const;
  // The motion of a world point fixed to one link of the body, per
  // velocity that moves it: what the Jacobian of its speed along any
  // direction is made of, so that rows of one point along several
  // directions (a contact's normal and friction rows) walk the tree once.
  // Storage is kept from point to point.
  struct PointMotion {
    btVector3 arm;                   // the point less the base's centre of mass (world, m)
    std::vector<int> velocities;     // the DOFs on the link's path to the root: 6 + DOF, ascending
    std::vector<btVector3> linear;   // per such DOF: the point's velocity per unit speed of the DOF (world)
    int count = 0;                   // of velocities and linear in use
  };
  // The motion of the world point `point` on link `link` (-1: the base) of
  // `body`, in the configuration of the last compute().
  void pointMotion(const btMultiBody& body, int link, const btVector3& point, PointMotion& out) const;
  // The Jacobian of the speed along `direction` (world) of the point whose
  // motion is `motion`: the base's six entries and those of the DOFs on the
  // link's path to the root are written, the others left as they are.
  // Returns how many of those from first() on are not zero, their indices
  // ascending in `nonzero` (room for size() entries).
  int contactJacobian(const PointMotion& motion, const btVector3& direction, btScalar* jacobian, int* nonzero) const;
  // An upper bound on the speed of the fastest point of the base's and the
  // links' collision shapes (or centres of mass, for bodies without one) when
  // `body` moves with `velocities` (size() entries in the response's
  // layout), in the configuration of the last compute(): per body, its centre
  // of mass's speed plus its angular speed times the radius of its shapes
  // about that centre. m/s for a velocity vector in m/s and rad/s.
  btScalar fastestPoint(const btMultiBody& body, const btScalar* velocities);
  // The radius of link `link`'s shapes (-1: the base's) about its centre of
  // mass that fastestPoint uses (m), as of the last compute().
  btScalar reach(int link) const { return reach_[static_cast<size_t>(link) + 1]; }

 private:
  void computeFrames(const btMultiBody& body);
  // apply() without the matrix: Bullet's pass.
  void applyPass(const btScalar* jacobian, btScalar* out) const;
  // False: not positive definite. `armature` (per velocity; null: none) is
  // added to H's diagonal.
  bool invertMassMatrix(const btMultiBody& body, const btScalar* armature);
  // invertMassMatrix's factor of H (in mass_) and H⁻¹ from it (into
  // columns_); false: H is not positive definite.
  bool factorAndInvert();
  // The tree of velocities and its paths for `body`, unless treeFor_ says
  // they are built for its shape (computeFrames's parents_ set).
  void buildTree(const btMultiBody& body);
  // visit(begin, end) for the runs [begin, end] of velocity c's path to the
  // root (c itself first; nothing for c < 0), from c towards the root.
  template <typename Visit>
  void forPath(int c, Visit&& visit) const {
    while (c >= 0) {
      const int begin = runStart_[c];
      visit(begin, c);
      c = treeParent_[begin];
    }
  }

  std::vector<btScalar> columns_;  // size_ × size_, symmetric; empty without the matrix
  mutable std::vector<btScalar> unit_;
  // Without the matrix: the body, and the scratch of Bullet's pass.
  const btMultiBody* body_ = nullptr;
  bool dense_ = true;
  mutable std::vector<btScalar> passColumn_, passForce_;
  mutable btAlignedObjectArray<btScalar> passR_;
  mutable btAlignedObjectArray<btVector3> passV_;
  // Scratch of the mass matrix: world frames and centres of mass of the base
  // and the links; per velocity its motion about the base's centre of mass
  // (angular, linear), its parent in the tree of velocities (-1: none) and
  // its body (0: the base, k + 1: link k) and the start of its run; per body
  // the composite inertia of its subtree and its last velocity (-1: none);
  // H, then its factor.
  struct Composite {
    btScalar mass;
    btVector3 moment;     // Σ m (centre of mass − the base's), kg·m
    btMatrix3x3 inertia;  // about the base's centre of mass, kg·m²
  };
  btAlignedObjectArray<btMatrix3x3> frames_;
  std::vector<int> parents_;                  // per link
  btAlignedObjectArray<btVector3> levers_;    // per link: from its parent's centre of mass to its own (world)
  btAlignedObjectArray<btVector3> top_, bottom_;  // per DOF: Bullet's motion subspace in the world frame
  btAlignedObjectArray<btVector3> origins_, angular_, linear_;
  std::vector<Composite> composites_;
  std::vector<int> treeParent_, runStart_, columnBody_, lastVelocity_;
  std::vector<btScalar> mass_;
  // Per velocity k its ancestors (its tree parent's path to the root), at
  // pathBegin_[k] up to pathBegin_[k + 1]: in factorPath_ each run from its
  // end (the factor's order), in inversePath_ each from its start (forPath's
  // and the inverse's order).
  std::vector<int> pathBegin_, factorPath_, inversePath_;
  std::vector<int> rootRun_;  // per velocity: where in its lists its path's last run (the root's) starts
  // The entries of velocity k's lists before a moving base's six, which end
  // its path (0 to 5 in inversePath_, 5 to 0 in factorPath_), where they
  // do: those six are then taken in loops of fixed bounds. Else its count.
  int listedBeforeBase(int k) const {
    const int root = rootRun_[k], count = pathBegin_[k + 1] - pathBegin_[k];
    return count - root == 6 && inversePath_[pathBegin_[k] + root] == 0 ? root : count;
  }
  // What the tree of velocities above was built for (treeParent_, runStart_,
  // columnBody_, lastVelocity_, the paths, the base's unit motions in
  // angular_ and linear_): whether the base moves, then per link its parent,
  // first DOF and DOF count. The tree depends on these alone, so a body of
  // the same shape as the last one keeps it.
  std::vector<int> treeFor_;
  // Scratch of factorAndInvert: a weight per ancestor.
  std::vector<btScalar> weights_;
  std::vector<btScalar> reach_;  // per body (base first): radius of its shapes about its centre of mass (m)
  std::vector<btScalar> motions_;  // scratch of fastestPoint: per body its angular and linear velocity
  // Scratch of integrateFreeMotion, per body: its velocity and bias
  // acceleration (angular, linear at the base's centre of mass), then the
  // force on its subtree (moment about that point, force); per velocity the
  // generalized force, then the acceleration.
  btAlignedObjectArray<btVector3> spin_, velocity_, turn_, acceleration_, moment_, force_;
  std::vector<btScalar> generalized_;
  // Scratch of keepMotion, per body: its displacement (turn, move of its
  // point at p) and its change of velocity (angular, linear at p).
  btAlignedObjectArray<btVector3> shiftTurn_, shiftMove_, changeSpin_, changeVelocity_;
  // ... and per velocity its linear motion about p where the step takes the
  // bodies.
  btAlignedObjectArray<btVector3> movedLinear_;
  bool factored_ = false;
  int size_ = 0;
  int first_ = 0;  // first column that is not zero: 6 for a base that does not move
};

// One multibody end of a solver row: indices into btMultiBodyJacobianData.
struct RowEnd {
  int deltaVelocityIndex;  // the multibody's slot of m_deltaVelocities
  int jacobianIndex;       // the row's entries of m_jacobians and m_deltaVelocitiesUnitImpulse
  int rowIndex;            // what the row keeps for the end (m_jacAindex, m_jacBindex): see RowEndRecorder
};

// Keeps what a solve reads of its row ends after their set-up (their
// Jacobians' entries that are not zero and the span of their responses),
// so that Bullet's arrays need not keep every row end's 6 + DOFs numbers.
class RowEndRecorder {
 public:
  // `jacobian` and `response` (`size` = 6 + DOFs entries each, at
  // `jacobianIndex` of Bullet's arrays) of a new row end are written, zero
  // before velocity `first` (a base that does not move), the Jacobian's
  // entries from `first` on that are not zero listed by `nonzero[0,
  // count)`, ascending; returns the index the row keeps for the end.
  virtual int recordRowEnd(int jacobianIndex, const btScalar* jacobian, const int* nonzero, int count,
                           const btScalar* response, int first, int size) = 0;

 protected:
  ~RowEndRecorder() = default;
};

// The responses of the multibodies of one solve (one solver's rows), each
// computed when a row first needs it. Storage is kept across solves, so
// steps of the same scene allocate nothing.
class MultiBodyResponses {
 public:
  // Forgets the last solve's responses, those prepared for the next one too.
  void clear();
  // The recorder of the row ends made from now on (null: none; each row
  // keeps its ends' jacobianIndex). With `rowsOnly`, Bullet's Jacobian and
  // response arrays hold the ends of the row being set up alone (startRow
  // empties them): a row's ends are read from there only while it is set
  // up, and from the recorder after.
  void setRecorder(RowEndRecorder* recorder, bool rowsOnly) {
    recorder_ = recorder;
    rowsOnly_ = recorder && rowsOnly;
  }
  // Called before the ends of a new row are added.
  void startRow(btMultiBodyJacobianData& data) const {
    if (!rowsOnly_) return;
    data.m_jacobians.resize(0);
    data.m_deltaVelocitiesUnitImpulse.resize(0);
  }
  // Computes `body`'s response ahead of the solve that sets up its rows
  // (whose forward dynamics it serves first): the next beginSolve keeps it,
  // and the solve's rows on `body` take it.
  MultiBodyResponse& prepare(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
                             btAlignedObjectArray<btVector3>& scratch_v);
  // Called as a solve starts setting up rows: forgets the last solve's
  // responses unless responses were prepared for this one.
  void beginSolve() {
    if (!prepared_) clear();
    prepared_ = false;
  }

  // The response of the multibody whose delta-velocity slot is `deltaVelocityIndex`
  // (RowEnd::deltaVelocityIndex of a row end made in this solve).
  MultiBodyResponse& at(int deltaVelocityIndex) { return *responses_[byDeltaVelocityIndex_[deltaVelocityIndex]]; }

  // Appends one row end on `body` with Bullet's bookkeeping (the body's
  // delta-velocity slot, found by its companion id or made on its first row;
  // the row's Jacobian and response entries): `fill(jacobian, response,
  // nonzero)` writes the row's Jacobian entries (of 6 + DOFs; those it does
  // not write are zero, or not read) and returns how many of them from
  // response.first() on are not zero, their indices ascending in `nonzero`
  // (as nonzeroEntries keeps them of those written), then the response is
  // set.
  template <typename Fill>
  RowEnd addRowEnd(btMultiBodyJacobianData& data, btMultiBody& body, Fill&& fill) {
    const int n = body.getNumDofs() + 6;
    RowEnd end{body.getCompanionId(), data.m_jacobians.size(), data.m_jacobians.size()};
    if (end.deltaVelocityIndex < 0) {
      end.deltaVelocityIndex = data.m_deltaVelocities.size();
      body.setCompanionId(end.deltaVelocityIndex);
      data.m_deltaVelocities.resize(end.deltaVelocityIndex + n);
    }
    const MultiBodyResponse& response = of(body, end.deltaVelocityIndex, data);
    // The entries the fill does not write are zero wherever they may be
    // read: by Bullet's iterations, which read its arrays, and by Bullet's
    // pass, which reads the whole Jacobian. Otherwise only those it writes
    // are read, and the arrays hold this row alone.
    if (rowsOnly_ && response.keepsMatrix())
      data.m_jacobians.resizeNoInitialize(end.jacobianIndex + n);
    else
      data.m_jacobians.resize(end.jacobianIndex + n);
    // apply() writes every entry of the response.
    data.m_deltaVelocitiesUnitImpulse.resizeNoInitialize(end.jacobianIndex + n);
    btScalar* jacobian = &data.m_jacobians[end.jacobianIndex];
    // The Jacobian's entries that are not zero, found once (by the fill,
    // among those it writes) for the response and the recorder.
    if (nonzero_.size() < static_cast<size_t>(n)) nonzero_.resize(static_cast<size_t>(n));
    const int count = fill(jacobian, response, nonzero_.data());
    btScalar* velocities = &data.m_deltaVelocitiesUnitImpulse[end.jacobianIndex];
    response.apply(jacobian, nonzero_.data(), count, velocities);
    if (recorder_)
      end.rowIndex = recorder_->recordRowEnd(end.jacobianIndex, jacobian, nonzero_.data(), count, velocities,
                                             response.first(), n);
    return end;
  }

 private:
  const MultiBodyResponse& of(const btMultiBody& body, int deltaVelocityIndex, btMultiBodyJacobianData& data);

  std::vector<std::unique_ptr<MultiBodyResponse>> responses_;  // [0, used_) belong to this solve
  int used_ = 0;
  std::vector<int> byDeltaVelocityIndex_;  // index into responses_, -1: none yet
  std::vector<std::pair<const btMultiBody*, int>> preparedFor_;  // body, index into responses_
  bool prepared_ = false;  // prepare() ran since the last beginSolve()
  RowEndRecorder* recorder_ = nullptr;
  bool rowsOnly_ = false;
  std::vector<int> nonzero_;  // scratch of addRowEnd: the new end's Jacobian entries that are not zero
  MultiBodyResponse& next(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
                          btAlignedObjectArray<btVector3>& scratch_v, int& index);
};

}  // namespace HX::Detail
