#pragma once
// HX::PhysicsGpuSystem: the batched state of every rigid body and articulation
// of one physics world, as rows of engine-owned arrays exposed through thirty
// GPU array views, so that many environments are read and written at once.
//
// Rows: rigid dynamics (kinematic ones included, links not) in creation
// order, then articulations in build order, as they were at the last init().
// Articulation buffers are padded to L links (slot = template link index) and
// D DOFs (column = Articulation::getDofGpuIndices()); padding stays zero.
// State rows are 13 float32: position, quaternion x, y, z, w, linear and
// angular velocity (world space, centre-of-mass velocities, body-frame poses).
//
// Memory: cuda_device_id -1 keeps every buffer in aligned host memory (views
// CPU_HOST, EXTERNAL_OWNER, device -1, no events) and every call is
// synchronous; device memory is not implemented, so init() with a device
// ordinal fails. Each buffer is shared-owned (Sim::ownedMemory): a view
// copied out keeps its buffer alive through `owner`, so after invalidate(),
// a second init() or destruction such a copy is stale, never dangling.
//
// Reads use the same functions as the per-object readers and so agree with
// them bit for bit; writes do what the per-object calls do (setRootState,
// setDofState, drive targets only, joint forces, addLinkForce, setGlobalPose,
// velocity setters, addForce, addTorque) and wake what they touch. Forces
// act during the next step only; command buffers keep their contents.
//
// Every failure is a std::runtime_error. One thread, never during a step.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "physics/articulation.h"
#include "physics/physics_world.h"
#include "physics/rigid_actor.h"
#include "physics_gpu/articulation_dynamics.h"
#include "sim/gpu_array_view.h"

class btPersistentManifold;
class btCollisionObject;

namespace HX {

namespace Detail {
class ArticulationSim;
struct ActorRecord;
}  // namespace Detail

struct GpuPhysicsConfig {
  int32_t cuda_device_id = 0;           // -1: host memory; >= 0 needs a CUDA build
  uint32_t max_contact_pairs = 65536;   // 0 disables the contact pair buffers
  uint32_t max_contact_points = 262144; // 0 disables the contact point buffers
};

struct ArticulationGpuMetadata {
  uint32_t link_count = 0;
  uint32_t dof_count = 0;
  bool fixed_base = false;  // no generalized root columns: the root is fixed, or on joints of its own
  bool root_on_joints = false;  // the root moves on joints of its own (its DOFs are the first)
};

// The thirty views, in this fixed order.
struct PhysicsGpuStateViews {
  Sim::GpuArrayView rigid_data;
  Sim::GpuArrayView rigid_force;
  Sim::GpuArrayView rigid_torque;
  Sim::GpuArrayView rigid_accelerations;
  Sim::GpuArrayView articulation_link_data;
  Sim::GpuArrayView articulation_joint_positions;
  Sim::GpuArrayView articulation_joint_velocities;
  Sim::GpuArrayView articulation_joint_accelerations;
  Sim::GpuArrayView articulation_joint_forces;
  Sim::GpuArrayView articulation_target_joint_positions;
  Sim::GpuArrayView articulation_target_joint_velocities;
  Sim::GpuArrayView articulation_link_incoming_joint_forces;
  Sim::GpuArrayView articulation_link_accelerations;
  Sim::GpuArrayView articulation_link_forces;
  Sim::GpuArrayView articulation_link_torques;
  Sim::GpuArrayView articulation_dense_jacobians;
  Sim::GpuArrayView articulation_mass_matrices;
  Sim::GpuArrayView articulation_gravity_forces;
  Sim::GpuArrayView articulation_coriolis_forces;
  Sim::GpuArrayView articulation_com_world;
  Sim::GpuArrayView articulation_com_root;
  Sim::GpuArrayView articulation_centroidal_momentum_matrices;
  Sim::GpuArrayView articulation_centroidal_bias_forces;
  Sim::GpuArrayView contact_pairs;
  Sim::GpuArrayView contact_pair_count;
  Sim::GpuArrayView contact_pair_headers;
  Sim::GpuArrayView contact_pair_body_refs;
  Sim::GpuArrayView contact_points;
  Sim::GpuArrayView contact_point_count;
  Sim::GpuArrayView contact_point_pair_indices;
};

class PhysicsGpuSystem {
 public:
  // Stores both; allocates nothing. The world is not owned and must outlive
  // every call.
  PhysicsGpuSystem(PhysicsWorld* world, GpuPhysicsConfig config);
  ~PhysicsGpuSystem();
  PhysicsGpuSystem(const PhysicsGpuSystem&) = delete;
  PhysicsGpuSystem& operator=(const PhysicsGpuSystem&) = delete;

  // ---- lifecycle ---------------------------------------------------------
  // Steps the world once and rebuilds every row, buffer and view from the
  // world as it is now. Throws "PhysicsGpuSystem requires a PhysicsWorld"
  // (nothing changed) and, for a device ordinal, what keeps it from working
  // here, e.g. "PhysicsGpuSystem: no CUDA device available; built with CUDA
  // 13.0; use cuda_device_id=-1 for host memory" (released, nothing
  // allocated, the world not stepped).
  void init();
  void invalidate();
  void releaseGpuBuffers();
  bool isInitialized() const { return initialized_; }
  void checkInitialized() const;  // "PhysicsGpuSystem is not initialized"
  [[noreturn]] void notImplemented(const char* what) const;
  void stepStart() const { checkInitialized(); }
  void stepFinish() const { checkInitialized(); }
  [[noreturn]] void syncPosesGpuToCpu() const { notImplemented("syncPosesGpuToCpu"); }

  uint64_t cudaStream() const { return stream_; }
  void setCudaStream(uint64_t stream);

  // ---- rows and counts ---------------------------------------------------
  uint32_t rigidRow(const RigidDynamic& body) const;
  uint32_t articulationRow(const Articulation& articulation) const;
  uint32_t articulationLinkCount(uint32_t row) const;
  uint32_t articulationDofCount(uint32_t row) const;
  uint32_t articulationGeneralizedDofCount(uint32_t row) const;
  uint32_t articulationJacobianRowCount(uint32_t row) const;
  uint32_t rigidCount() const { return rigidCount_; }
  uint32_t articulationCount() const { return articulationCount_; }
  uint32_t articulationMaxLinks() const { return maxLinks_; }
  uint32_t articulationMaxDofs() const { return maxDofs_; }
  uint32_t articulationMaxGeneralizedDofs() const { return maxDofs_ + 6; }
  uint32_t articulationMaxJacobianRows() const { return maxLinks_ * 6; }

  // ---- views -------------------------------------------------------------
  PhysicsGpuStateViews& views() { return views_; }
  const PhysicsGpuStateViews& views() const { return views_; }
#define HX_GPU_VIEW_ACCESSOR(accessor, member) \
  const Sim::GpuArrayView& accessor() const { return views_.member; }
  HX_GPU_VIEW_ACCESSOR(rigidData, rigid_data)
  HX_GPU_VIEW_ACCESSOR(rigidForce, rigid_force)
  HX_GPU_VIEW_ACCESSOR(rigidTorque, rigid_torque)
  HX_GPU_VIEW_ACCESSOR(rigidAccelerations, rigid_accelerations)
  HX_GPU_VIEW_ACCESSOR(articulationLinkData, articulation_link_data)
  HX_GPU_VIEW_ACCESSOR(articulationJointPositions, articulation_joint_positions)
  HX_GPU_VIEW_ACCESSOR(articulationJointVelocities, articulation_joint_velocities)
  HX_GPU_VIEW_ACCESSOR(articulationJointAccelerations, articulation_joint_accelerations)
  HX_GPU_VIEW_ACCESSOR(articulationJointForces, articulation_joint_forces)
  HX_GPU_VIEW_ACCESSOR(articulationTargetJointPositions, articulation_target_joint_positions)
  HX_GPU_VIEW_ACCESSOR(articulationTargetJointVelocities, articulation_target_joint_velocities)
  HX_GPU_VIEW_ACCESSOR(articulationLinkIncomingJointForces, articulation_link_incoming_joint_forces)
  HX_GPU_VIEW_ACCESSOR(articulationLinkAccelerations, articulation_link_accelerations)
  HX_GPU_VIEW_ACCESSOR(articulationLinkForces, articulation_link_forces)
  HX_GPU_VIEW_ACCESSOR(articulationLinkTorques, articulation_link_torques)
  HX_GPU_VIEW_ACCESSOR(articulationDenseJacobians, articulation_dense_jacobians)
  HX_GPU_VIEW_ACCESSOR(articulationMassMatrices, articulation_mass_matrices)
  HX_GPU_VIEW_ACCESSOR(articulationGravityForces, articulation_gravity_forces)
  HX_GPU_VIEW_ACCESSOR(articulationCoriolisForces, articulation_coriolis_forces)
  HX_GPU_VIEW_ACCESSOR(articulationComWorld, articulation_com_world)
  HX_GPU_VIEW_ACCESSOR(articulationComRoot, articulation_com_root)
  HX_GPU_VIEW_ACCESSOR(articulationCentroidalMomentumMatrices, articulation_centroidal_momentum_matrices)
  HX_GPU_VIEW_ACCESSOR(articulationCentroidalBiasForces, articulation_centroidal_bias_forces)
  HX_GPU_VIEW_ACCESSOR(contactPairs, contact_pairs)
  HX_GPU_VIEW_ACCESSOR(contactPairCount, contact_pair_count)
  HX_GPU_VIEW_ACCESSOR(contactPairHeaders, contact_pair_headers)
  HX_GPU_VIEW_ACCESSOR(contactPairBodyRefs, contact_pair_body_refs)
  HX_GPU_VIEW_ACCESSOR(contactPoints, contact_points)
  HX_GPU_VIEW_ACCESSOR(contactPointCount, contact_point_count)
  HX_GPU_VIEW_ACCESSOR(contactPointPairIndices, contact_point_pair_indices)
#undef HX_GPU_VIEW_ACCESSOR

  // ---- fetches (state of the last step into the views; version + 1) ------
  void fetchRigidData();
  // Velocity change over the last step / its dt, linear then angular; creates
  // the view on first use. Throws "rigid acceleration requires
  // PhysicsConfig.enable_body_accelerations=True".
  void fetchRigidAccelerations();
  void fetchArticulationLinkPose();  // pose columns only
  void fetchArticulationLinkVel();   // velocity columns only
  void fetchArticulationJointPositions();
  void fetchArticulationJointVelocities();
  void fetchArticulationJointAccelerations();  // velocity change over the last step / its dt
  // The joint forces last applied through this system (per-object
  // setJointForces calls are not seen; Articulation::getDofForces has those).
  void fetchArticulationJointForces();
  void fetchArticulationTargetJointPositions();
  void fetchArticulationTargetJointVelocities();
  // Per link: the spatial force its parent exerted on it over the last step
  // by Newton-Euler from the recorded motion, mass properties, gravity,
  // applied forces and contact impulses; force (N) then torque (N·m) about
  // the joint origin (the link's body origin), in the link's body frame.
  // A floating root reads zero; a fixed root the world's support on it.
  void fetchArticulationLinkIncomingJointForce();
  // Per link: world velocity change of the centre of mass, then of the
  // frame's angular velocity, over the last step / its dt; creates the view.
  void fetchArticulationLinkAccelerations();

  // ---- applies (null indices: every row; else a 1-D int32/uint32 host view
  // of rows, all checked before anything is applied). Each reads the system's
  // own buffer behind the view it names, and throws std::runtime_error
  // "<view> view does not point to its owned buffer" (then "must be a host
  // view", "must use float32", device, shape, strides) when that view was
  // changed or replaced, e.g. views().rigid_data = another view -----------
  void applyRigidData(const Sim::GpuArrayView* indices = nullptr);
  void applyArticulationRootPose(const Sim::GpuArrayView* indices = nullptr);
  void applyArticulationRootVel(const Sim::GpuArrayView* indices = nullptr);
  void applyArticulationJointPositions(const Sim::GpuArrayView* indices = nullptr);
  void applyArticulationJointVelocities(const Sim::GpuArrayView* indices = nullptr);
  void applyArticulationJointForces(const Sim::GpuArrayView* indices = nullptr);
  void applyArticulationTargetJointPositions(const Sim::GpuArrayView* indices = nullptr);
  void applyArticulationTargetJointVelocities(const Sim::GpuArrayView* indices = nullptr);
  // Creates the zeroed link force and torque buffers once per init.
  void prepareArticulationLinkCommands();
  void applyArticulationLinkForces();
  void applyArticulationLinkTorques();
  void applyRigidForce(const Sim::GpuArrayView* indices = nullptr);
  void applyRigidTorque(const Sim::GpuArrayView* indices = nullptr);
  // Zero the listed rows' force and torque commands, then apply them.
  void clearRigidCommands(const Sim::GpuArrayView* indices = nullptr);
  // Targets := fetched joint positions, velocity targets and joint forces :=
  // 0 on the listed rows, then apply the three.
  void clearArticulationCommands(const Sim::GpuArrayView* indices = nullptr);
  void updateArticulationKinematics();

  // ---- articulation dynamics (engine arithmetic in double from the current
  // state, applied states included; one float cast) --------------------------
  // Generalized velocity ν: floating base: root centre-of-mass linear and
  // root angular velocity (world), then DOF-buffer column c at 6 + c; fixed
  // base: column c at c. Every block is row-major with row stride G =
  // articulationMaxGeneralizedDofs(); padding stays zero.
  //   Jacobians [A, 6·L·G]: link l's rows at 6l (fixed base 6(l - 1), root
  //     omitted): its centre-of-mass linear velocity, then angular, world axes.
  //   Mass matrices [A, G·G] (armature on its DOF's diagonal); gravity and
  //   Coriolis forces [A, G]: ID(q, 0, 0) and ID(q, ν, 0) - ID(q, 0, 0).
  //   COM world [A, 3]; COM root [A, 3] in the root link's body frame.
  //   Centroidal [A, 6·G]: linear, then angular momentum about the COM per
  //     unit ν (world); bias [A, 6] = dA/dt · ν. Floating bases only: throws
  //     "centroidal momentum requires floating-base articulations", nothing
  //     changed.
  // Each buffer and view is created zeroed on first use; version + 1 per call.
  void computeArticulationDenseJacobians();
  void computeArticulationMassMatrices();
  void computeArticulationGravityForces();
  void computeArticulationCoriolisForces();
  void computeArticulationComWorld();
  void computeArticulationComRoot();
  void computeArticulationCentroidalMomentum();

  // ---- contacts ------------------------------------------------------------
  // The world's touching pairs (manifolds with points) of the last step as
  // raw pair records, headers, body references and points (force = normal
  // impulse in N·s; ÷ lastStepDt() for a force). A pair whose body 0 has no
  // row while body 1 has one is stored swapped, so a sensed body comes
  // first. Normals point from body 1 towards body 0; positions lie on body
  // 1's surface. Version + 1 on all seven contact views.
  void fetchContactPairs();
  // Counts to 0, body references and point pair indices to -1; version + 1
  // on those four views.
  void clearContactData();

  // Ascending positions of a 1-D BOOL/UINT8 host mask's non-zero bytes, as
  // an INT64 host view into the system's index buffer (overwritten by the
  // next call). Capacity: max(rigid rows, articulation rows, rigid rows +
  // articulation rows · max links). Throws "compact mask device_id does not
  // match PhysicsGpuSystem" and the compaction's messages.
  Sim::GpuArrayView compactMaskIndices(const Sim::GpuArrayView& mask);
  uint32_t compactMaskCapacity() const { return compactCapacity_; }

  // Buffers of every system still alive, through a system or a view copy.
  static int64_t liveBufferCount();

  // The actor lookup hash of the contact tables: keys (actor record address,
  // 0 = empty) and {kind, row, link} per slot. Read by contact flattening.
  const std::vector<uint64_t>& contactActorKeys() const { return actorKeys_; }
  const std::vector<int32_t>& contactActorBodyRefs() const { return actorRefs_; }
  const std::vector<int32_t>& contactNodeBodyRefs() const { return nodeRefs_; }

 private:
  struct Buffer {
    std::shared_ptr<void> memory;  // zero-filled, 64-byte aligned
    void* get() const { return memory.get(); }
    float* f() const { return static_cast<float*>(memory.get()); }
    explicit operator bool() const { return memory != nullptr; }
  };
  enum class Family;
  struct LinkWrench;  // scratch of the incoming joint force fetch

 public:
  struct DofBuffer;  // internal: one DOF view's buffer, view and quantity

 private:

  // checkInitialized(), then refuses to go on when rigid bodies or
  // articulations joined the world after init(): they have no rows, and a
  // batch that silently leaves them out reads and writes the wrong robots'
  // count. "PhysicsGpuSystem: the world gained 1 articulation since init(),
  // which have no rows; call init() again to include them in the batches".
  // Every fetch, apply, clear and compute calls it; row queries and the
  // contact fetch (whose records mark a body without a row as -1) do not.
  void checkRows() const;
  static Buffer allocate(uint64_t bytes);
  void setView(Sim::GpuArrayView& view, const Buffer& buffer, Sim::SimDType dtype, std::vector<int64_t> shape,
               const char* name);
  // Rows an index view selects (every row when null), checked whole first.
  Sim::GpuArrayView selectedRowsView(const std::vector<uint32_t>& rows);
  const std::vector<uint32_t>& selectRows(const Sim::GpuArrayView* indices, uint32_t count, Family family);
  // Every apply reads the system's own buffer, so the view the caller sees
  // must still describe it: refused, naming `what`, when its data pointer,
  // memory, dtype, device, shape or strides were changed (or the view
  // replaced by another).
  void checkOwnView(const Sim::GpuArrayView& view, const Buffer& buffer, std::vector<int64_t> shape,
                    const char* what, const char* shapeText, const char* strideText) const;
  void checkOwnLinkData() const;
  void fetchDof(const DofBuffer& which);
  void applyDof(const Sim::GpuArrayView* indices, const DofBuffer& which);
  void applyRigidCommand(const Sim::GpuArrayView* indices, bool torque);
  void applyLinkCommand(bool torque);
  // A row's body or robot; throws when it was released after init().
  RigidDynamic& rigid(uint32_t row);
  Detail::ArticulationSim& articulation(uint32_t row) const;
  // task(row, sim, range) for every articulation row of `rows` (all rows
  // when null; a list must not repeat a row), in ranges of rows on the
  // world's workers; `range` (below the pool's maxRanges()) selects the
  // range's scratch, and the task must not throw. Rows whose robot was
  // released are skipped; the first of them in `rows` is then refused, as
  // articulation(row) refuses it. Each row's robot is touched by its own
  // range alone. `fetch(sim, stage)` (stage 1, then 2) names what the task
  // reads of a robot, fetched into the cache ahead of it: at stage 1 the
  // sim's own lines (with `recorded`, only those the readers of its
  // recorded state read) are in cache, at stage 2 also what stage 1
  // fetched.
  struct NoFetch {
    void operator()(const Detail::ArticulationSim&, int) const {}
  };
  template <typename Task, typename Fetch = NoFetch>
  void forArticulationRows(const std::vector<uint32_t>* rows, Task&& task, Fetch&& fetch = {}, bool recorded = false);
  static uint64_t contactStagingBytes(uint64_t pairs);
  // A manifold side: its actor key and the body reference the contact tables
  // give it ({-1, -1, -1}: the actor has no row).
  struct ContactSide {
    uint64_t key = 0;
    int32_t ref[3] = {-1, -1, -1};
    bool hasRow() const { return ref[0] >= 0; }
  };
  // A collision object's side, kept per object so that a fetch reads neither
  // the objects, their records nor the actor hash (object 0: empty slot).
  struct alignas(32) ContactObject {
    uintptr_t object = 0;
    ContactSide side;
  };
  // The two sides a pair slot resolved last fetch, read in slot order so that
  // a pair whose bodies did not change reads no object-table entry (a random
  // read per side); valid while the object table is (both objects 0: none).
  struct alignas(64) ContactPairSides {
    uintptr_t object0 = 0, object1 = 0;
    ContactSide side0, side1;
  };
  ContactSide contactSide(const btCollisionObject* object, bool useObjectTable) const;
  ContactSide resolveContactSide(const btCollisionObject* object) const;
  void buildContactObjectTable();
  // Stages slot `slot` and writes its pair's six body-reference ints to `refs`.
  void stageContactPair(const btPersistentManifold& manifold, uint32_t slot, bool useObjectTable, int32_t* refs);
  ArticulationDynamics& dynamics(uint32_t row);  // updated to the row's current state
  void computeDynamics(Buffer& buffer, Sim::GpuArrayView& view, uint32_t columns, int quantity, const char* what);
  void buildActorHash(const std::vector<std::pair<const void*, std::array<int32_t, 3>>>& records);

  PhysicsWorld* world_;
  GpuPhysicsConfig config_;
  PhysicsGpuStateViews views_;
  bool initialized_ = false;
  uint64_t stream_ = 0;
  mutable uint64_t rowsSerial_ = 0;  // the world's actor serial when its rows were last known complete

  uint32_t rigidCount_ = 0;
  std::vector<RigidDynamic> rigids_;  // per rigid row
  Buffer rigidMirror_, rigidForce_, rigidTorque_, rigidAccelerations_;
  std::unordered_map<const void*, uint32_t> rigidRows_;  // actor record -> row

  uint32_t articulationCount_ = 0, maxLinks_ = 0, maxDofs_ = 0;
  std::vector<Detail::ArticulationSim*> articulations_;         // per articulation row
  std::vector<std::shared_ptr<Detail::ActorRecord>> roots_;     // root link per row (liveness)
  Buffer linkMirror_, jointPositions_, jointVelocities_, jointAccelerations_, jointForces_, appliedJointForces_,
      targetPositions_,
      targetVelocities_, incomingJointForces_, linkAccelerations_, linkForces_, linkTorques_;
  std::vector<ArticulationGpuMetadata> metadata_;
  std::unordered_map<const void*, uint32_t> articulationRows_;  // ArticulationSim -> row
  // A link's collision object -> its row and public link (a static
  // articulation's links are static rigid bodies, not multibody colliders).
  std::unordered_map<const void*, std::pair<uint32_t, int32_t>> linkRows_;
  std::vector<int32_t> linkParents_;   // [A, L]: parent link, -1 for the root and padding
  std::vector<uint32_t> frameOffset_;  // per row: its section of frameLinks_
  std::vector<int32_t> frameLinks_;    // Bullet frame (base 0, link j + 1) -> link, -1 for helpers
  std::vector<LinkWrench> wrenches_;   // [A, L] external and children's wrenches

  Buffer compactIndices_, compactCount_, compactWorkspace_;
  uint32_t compactCapacity_ = 0;
  Buffer denseJacobians_, massMatrices_, gravityForces_, coriolisForces_, comWorld_, comRoot_, centroidal_;
  std::vector<ArticulationDynamics> dynamics_;  // per articulation row, built on first use
  Buffer contactStaging_;  // per pair slot: 4 patches, 4 contacts, 4 forces
  uint32_t contactDirtyPairs_ = 0, contactDirtyPoints_ = 0;  // slots the last fetch wrote
  Buffer contactPairs_, contactPairCount_, contactPairHeaders_, contactPairBodyRefs_, contactPoints_,
      contactPointCount_, contactPointPairIndices_;
  std::vector<int32_t> nodeRefs_;
  std::vector<uint64_t> actorKeys_;
  // Collision object -> its side (open addressing). Valid while the world has
  // created no actor since init().
  std::vector<ContactObject> contactObjects_;
  uint64_t contactObjectsSerial_ = 0;
  std::vector<ContactPairSides> contactPairSides_;  // one per pair slot, built with the object table
  std::vector<int32_t> actorRefs_;

  std::vector<uint32_t> selected_;  // scratch of selectRows
  uint32_t selectedEmpty_ = 0;
  std::vector<std::vector<float>> logical_;  // per range of rows: one row's DOFs in logical order
};

}  // namespace HX
