/*
 * Keeps host-memory tables of the rigid bodies and articulations of a physics world and moves data
 * between those tables and the simulation. init() gives each body and robot a row, allocates the
 * buffers and publishes them as views; fetches then copy simulation state into the buffers and
 * applies copy buffer rows back, and both raise the view's version when they complete. Row numbers
 * hold until the next init(), so fetches and applies first check that nothing new has joined the
 * world, and a row whose actor was released is refused. Applies check the values of all listed
 * rows before they write the first one.
 */
#include "physics_gpu/physics_gpu_system.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>

#include "physics/articulation_sim.h"
#include "physics/detail/bullet_world.h"
#include "physics/detail/prefetch.h"
#include "physics/finite_values.h"
#include "physics_gpu/finite_rows.h"
#include "physics_gpu/physics_gpu_kernels.h"
#include "physics_gpu/physics_gpu_sparse_indices.h"

namespace HX {

using Detail::ActorRecord;
using Detail::ArticulationSim;
using Sim::GpuArrayView;
using Sim::SimDType;

namespace {

// Position at 0-2, quaternion x, y, z, w at 3-6, linear velocity at 7-9, angular velocity at
// 10-12. The literal offsets 3, 7 and 10 further down depend on this order.
constexpr int kRow = 13;  // floats of a state row
// As an int32 this is all bits set, the same value the 0xFF byte fill of the contact body
// references in init() produces.
constexpr int32_t kContactRefUnknown = -1;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The rows of one batched command: its index checks and their messages.
struct FamilyInfo {
  const char* deviceMessage;
  const char* countMessage;  // null: the index validation's own count check
  // Start of the messages raised by readSparseRows and the index checks behind it.
  const char* label;
};

void putVec3(float* out, const glm::vec3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
// Writes 7 floats in the order poseAt reads them back; the two must change together.
void putPose(float* out, const PhysicsPose& p) {
  putVec3(out, p.position);
  out[3] = p.rotation.x;
  out[4] = p.rotation.y;
  out[5] = p.rotation.z;
  out[6] = p.rotation.w;
}
glm::vec3 vec3At(const float* in) { return glm::vec3(in[0], in[1], in[2]); }
PhysicsPose poseAt(const float* in) {
  PhysicsPose p;
  p.position = vec3At(in);
  // The glm constructor takes w first, so the value stored last is passed first.
  p.rotation = glm::quat(in[6], in[3], in[4], in[5]);  // stored x, y, z, w
  return p;
}
// Exact comparison: -0.0 counts as zero, NaN does not. The applies that use it have already
// refused non-finite values by then.
bool isZero(const float* v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

// Every view, in member order.
constexpr Sim::GpuArrayView PhysicsGpuStateViews::*kAllViews[] = {
    &PhysicsGpuStateViews::rigid_data,
    &PhysicsGpuStateViews::rigid_force,
    &PhysicsGpuStateViews::rigid_torque,
    &PhysicsGpuStateViews::rigid_accelerations,
    &PhysicsGpuStateViews::articulation_link_data,
    &PhysicsGpuStateViews::articulation_joint_positions,
    &PhysicsGpuStateViews::articulation_joint_velocities,
    &PhysicsGpuStateViews::articulation_joint_accelerations,
    &PhysicsGpuStateViews::articulation_joint_forces,
    &PhysicsGpuStateViews::articulation_target_joint_positions,
    &PhysicsGpuStateViews::articulation_target_joint_velocities,
    &PhysicsGpuStateViews::articulation_link_incoming_joint_forces,
    &PhysicsGpuStateViews::articulation_link_accelerations,
    &PhysicsGpuStateViews::articulation_link_forces,
    &PhysicsGpuStateViews::articulation_link_torques,
    &PhysicsGpuStateViews::articulation_dense_jacobians,
    &PhysicsGpuStateViews::articulation_mass_matrices,
    &PhysicsGpuStateViews::articulation_gravity_forces,
    &PhysicsGpuStateViews::articulation_coriolis_forces,
    &PhysicsGpuStateViews::articulation_com_world,
    &PhysicsGpuStateViews::articulation_com_root,
    &PhysicsGpuStateViews::articulation_centroidal_momentum_matrices,
    &PhysicsGpuStateViews::articulation_centroidal_bias_forces,
    &PhysicsGpuStateViews::contact_pairs,
    &PhysicsGpuStateViews::contact_pair_count,
    &PhysicsGpuStateViews::contact_pair_headers,
    &PhysicsGpuStateViews::contact_pair_body_refs,
    &PhysicsGpuStateViews::contact_points,
    &PhysicsGpuStateViews::contact_point_count,
    &PhysicsGpuStateViews::contact_point_pair_indices,
};

// Why a device ordinal cannot hold the buffers here, as true for this build
// and machine as can be said: every buffer of this system lives in host
// memory, so even a present device is refused.
std::string deviceMemoryUnavailable(int32_t device) {
  const std::string hostMemory = "use cuda_device_id=-1 for host memory";
  // Without the kernels there is no build version or device count worth reporting, so this case
  // answers first.
  if (!PhysicsGpuKernels::cudaKernelsAvailable()) return "PhysicsGpuSystem: built without CUDA support; " + hostMemory;
  const std::string built = std::string("built with CUDA ") + PhysicsGpuKernels::cudaBuildVersion();
  const int devices = PhysicsGpuKernels::cudaDeviceCount();
  std::string what = "batched state in CUDA device memory is not available yet";
  // With 2 devices present, ordinal 2 is reported as "no CUDA device 2 (2 available)", while
  // ordinal 1 exists and keeps the "not available yet" text.
  if (devices == 0)
    what = "no CUDA device available";
  else if (device >= devices)
    what = "no CUDA device " + std::to_string(device) + " (" + std::to_string(devices) + " available)";
  return "PhysicsGpuSystem: " + what + "; " + built + "; " + hostMemory;
}

// Row-major strides counted in elements, built from the last dimension backwards: shape [4, 5, 13]
// gives [65, 13, 1]. An empty shape gives an empty list, and a one-dimensional shape gives [1].
std::vector<int64_t> contiguousStrides(const std::vector<int64_t>& shape) {
  std::vector<int64_t> strides(shape.size(), 1);
  for (size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

}  // namespace

// The values index kFamilies below, so the two lists must keep the same order and length.
enum class PhysicsGpuSystem::Family { RIGID_DATA, RIGID_COMMAND, RIGID_CLEAR, ROOT, DOF, DOF_CLEAR };

namespace {
const FamilyInfo kFamilies[] = {
    {"sparse rigid data indices device_id does not match PhysicsGpuSystem",
     "sparse rigid data index count exceeds rigid count", "sparse rigid state"},
    {"sparse rigid command indices device_id does not match PhysicsGpuSystem",
     "sparse rigid command index count exceeds rigid count", "sparse rigid command"},
    {"sparse rigid command clear indices device_id does not match PhysicsGpuSystem", nullptr,
     "sparse rigid command clear"},
    {"sparse articulation root indices device_id does not match PhysicsGpuSystem",
     "sparse articulation root index count exceeds articulation count", "sparse articulation root state"},
    {"sparse articulation command indices device_id does not match PhysicsGpuSystem",
     "sparse articulation command index count exceeds articulation count", "sparse articulation DOF command"},
    {"sparse articulation command clear indices device_id does not match PhysicsGpuSystem", nullptr,
     "sparse articulation command clear"},
};
}  // namespace

// One of the DOF views: its buffer, its view and the engine quantity it holds.
enum class DofQuantity { POSITION, VELOCITY, ACCELERATION, FORCE, TARGET_POSITION, TARGET_VELOCITY };
struct PhysicsGpuSystem::DofBuffer {
  Buffer PhysicsGpuSystem::*buffer;
  GpuArrayView PhysicsGpuStateViews::*view;
  DofQuantity quantity;
  // Start of checkOwnView's messages about this buffer.
  const char* what;
};

// Names one DOF table by member pointers, so that a single fetchDof and a single applyDof can
// serve all of them. The descriptor is a temporary that lives for the call it is passed to.
#define HX_DOF(buffer, view, quantity, what) \
  PhysicsGpuSystem::DofBuffer { &PhysicsGpuSystem::buffer, &PhysicsGpuStateViews::view, DofQuantity::quantity, what }

// ---- lifecycle -------------------------------------------------------------

PhysicsGpuSystem::PhysicsGpuSystem(PhysicsWorld* world, GpuPhysicsConfig config) : world_(world), config_(config) {}

// Gives up the system's own references only; a view copied out earlier still holds its buffer
// through its owner.
PhysicsGpuSystem::~PhysicsGpuSystem() { releaseGpuBuffers(); }

void PhysicsGpuSystem::checkInitialized() const {
  if (!initialized_) fail("PhysicsGpuSystem is not initialized");
}

void PhysicsGpuSystem::checkRows() const {
  checkInitialized();
  // Actors are numbered as they are created; an unchanged count means no
  // body or robot can have joined since the last check.
  const Detail::BulletWorld& bullet = world_->bullet();
  if (bullet.nextSerial() == rowsSerial_) return;
  uint32_t rigids = 0, robots = 0;
  for (const std::shared_ptr<ActorRecord>& a : bullet.actors())
    if (a->type == ActorType::RIGID_DYNAMIC && a->in_world && !rigidRows_.count(a.get())) ++rigids;
  for (PhysicsWorldListener* listener : bullet.listeners)
    if (auto* sim = dynamic_cast<ArticulationSim*>(listener);
        sim && sim->alive() && sim->inWorld && !sim->actors.empty() && !articulationRows_.count(sim))
      ++robots;
  if (rigids == 0 && robots == 0) {
    // Actors that need no row raise the serial as well. Storing it here puts the following calls
    // back on the short path; when something was gained it is not stored, so the scan and the
    // error repeat until init() runs.
    rowsSerial_ = bullet.nextSerial();
    return;
  }
  const auto count = [](uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // One robot and two bodies read "gained 1 articulation and 2 rigid bodies since init()"; the "
  // and " appears only when both counts are above zero.
  std::string gained;
  if (robots > 0) gained = count(robots, "articulation", "articulations");
  if (rigids > 0) gained += (gained.empty() ? "" : " and ") + count(rigids, "rigid body", "rigid bodies");
  fail("PhysicsGpuSystem: the world gained " + gained +
       " since init(), which have no rows; call init() again to include them in the batches");
}

void PhysicsGpuSystem::notImplemented(const char* what) const {
  fail(std::string("PhysicsGpuSystem::") + what + " is not implemented yet");
}

void PhysicsGpuSystem::setCudaStream(uint64_t stream) {
  stream_ = stream;
  // Views that are set up later take the handle from stream_ in setView, so it makes no difference
  // whether this runs before or after init().
  for (auto member : kAllViews) (views_.*member).stream_handle = stream;
}

namespace {
// Buffers still held by a system or by a view copied out of one.
std::atomic<int64_t> gLiveBuffers{0};
}  // namespace

PhysicsGpuSystem::Buffer PhysicsGpuSystem::allocate(uint64_t bytes) {
  // A table without rows gets an empty Buffer, which is what the null and `!buffer` tests in the
  // fetches and applies look for.
  if (bytes == 0) return {};
  constexpr std::align_val_t kAlign{64};
  // Rounds up to whole 64-byte blocks: 100 bytes become 128, while 64 stay 64.
  const size_t size = (static_cast<size_t>(bytes) + 63) & ~size_t(63);
  void* p = ::operator new(size, kAlign);
  // Robots with fewer links or DOFs than the widest one leave padding in their rows; the zero fill
  // gives that padding a defined value.
  std::memset(p, 0, size);
  gLiveBuffers.fetch_add(1, std::memory_order_relaxed);
  // Memory from the aligned operator new has to go back through the aligned operator delete, hence
  // the custom deleter. It also takes back the count raised above, so liveBufferCount() falls when
  // the last holder lets go.
  return {Sim::ownedMemory(p, size, "PhysicsGpuSystem", [](void* q) {
    ::operator delete(q, kAlign);
    gLiveBuffers.fetch_sub(1, std::memory_order_relaxed);
  })};
}

int64_t PhysicsGpuSystem::liveBufferCount() { return gLiveBuffers.load(std::memory_order_relaxed); }

void PhysicsGpuSystem::setView(GpuArrayView& view, const Buffer& buffer, SimDType dtype, std::vector<int64_t> shape,
                               const char* name) {
  view.data = buffer.get();
  view.memory_type = Sim::SimMemoryType::CPU_HOST;
  view.dtype = dtype;
  view.lifetime = Sim::SimLifetimePolicy::EXTERNAL_OWNER;
  view.device_id = -1;
  // Computed before the next line moves `shape` away.
  view.strides = contiguousStrides(shape);
  view.shape = std::move(shape);
  view.stream_handle = stream_;
  view.ready_event_handle = 0;
  // Sharing the owner is what lets a copied view outlive releaseGpuBuffers() and the system
  // itself.
  view.owner = buffer.memory;
  view.name = name;
}

// Drops buffers, row tables and lookup maps together, because they index one another and row
// numbers of one init() mean nothing in the next. The configuration and the stream handle are
// kept.
void PhysicsGpuSystem::releaseGpuBuffers() {
  for (Buffer* b : {&rigidMirror_, &rigidForce_, &rigidTorque_, &rigidAccelerations_, &linkMirror_, &jointPositions_,
                    &jointVelocities_, &jointAccelerations_, &jointForces_, &appliedJointForces_, &targetPositions_,
                    &targetVelocities_, &incomingJointForces_, &linkAccelerations_, &linkForces_, &linkTorques_,
                    &compactIndices_, &compactCount_, &compactWorkspace_, &denseJacobians_, &massMatrices_,
                    &gravityForces_, &coriolisForces_, &comWorld_, &comRoot_, &centroidal_, &contactStaging_,
                    &contactPairs_, &contactPairCount_, &contactPairHeaders_,
                    &contactPairBodyRefs_, &contactPoints_, &contactPointCount_, &contactPointPairIndices_})
    *b = Buffer{};
  rigidCount_ = articulationCount_ = maxLinks_ = maxDofs_ = compactCapacity_ = 0;
  contactDirtyPairs_ = contactDirtyPoints_ = 0;
  dynamics_.clear();
  rigids_.clear();
  rigidRows_.clear();
  articulations_.clear();
  roots_.clear();
  metadata_.clear();
  articulationRows_.clear();
  linkRows_.clear();
  linkParents_.clear();
  frameOffset_.clear();
  frameLinks_.clear();
  wrenches_.clear();
  nodeRefs_.clear();
  actorKeys_.clear();
  contactObjects_.clear();
  contactPairSides_.clear();
  actorRefs_.clear();
  // The views hold owners too, so the buffers would stay allocated if only the Buffer members were
  // reset.
  for (auto member : kAllViews) views_.*member = GpuArrayView{};
}

// Afterwards each call that goes through checkInitialized() throws until init() has succeeded
// again.
void PhysicsGpuSystem::invalidate() {
  initialized_ = false;
  releaseGpuBuffers();
}

void PhysicsGpuSystem::init() {
  if (world_ == nullptr) fail("PhysicsGpuSystem requires a PhysicsWorld");
  // The world always runs on the CPU: "requires a PhysX GPU-enabled
  // PhysicsWorld" and the scene-context message cannot arise here.
  initialized_ = false;
  releaseGpuBuffers();
  if (config_.cuda_device_id >= 0) fail(deviceMemoryUnavailable(config_.cuda_device_id));
  // Stepping comes before any row is assigned, so the tables below describe the world as the step
  // leaves it.
  world_->step();

  using ActorEntry = std::pair<const void*, std::array<int32_t, 3>>;
  std::vector<ActorEntry> actors;
  // Notes what a Bullet collision object stands for, as three ints at its world array index: {0,
  // rigid row, 0} for a body, {1, articulation row, link} for a robot link. The table grows as
  // needed, and indices nobody noted stay at -1.
  const auto noteNode = [this](const btCollisionObject* object, std::array<int32_t, 3> ref) {
    // Bullet reports -1 for an object that is in no world; such an object can have no contacts and
    // is left out.
    const int n = object ? object->getWorldArrayIndex() : -1;
    if (n < 0) return;
    // Index 4 occupies entries 12 to 14 and therefore needs a size of 15.
    if (nodeRefs_.size() < 3 * size_t(n) + 3) nodeRefs_.resize(3 * size_t(n) + 3, kContactRefUnknown);
    std::copy(ref.begin(), ref.end(), nodeRefs_.begin() + 3 * n);
  };

  // Rigid dynamics in creation order.
  std::vector<ActorRecord*> bodies;
  for (const std::shared_ptr<ActorRecord>& a : world_->bullet().actors())
    if (a->type == ActorType::RIGID_DYNAMIC && a->in_world) bodies.push_back(a.get());
  // The creation serial fixes the row order, so it does not depend on how the world happens to
  // store its actors.
  std::sort(bodies.begin(), bodies.end(), [](const ActorRecord* a, const ActorRecord* b) { return a->serial < b->serial; });
  rigidCount_ = static_cast<uint32_t>(bodies.size());
  for (uint32_t i = 0; i < rigidCount_; ++i) {
    rigids_.emplace_back(bodies[i]->shared_from_this());
    rigidRows_[bodies[i]] = i;
    const std::array<int32_t, 3> ref{0, static_cast<int32_t>(i), 0};
    noteNode(bodies[i]->object.get(), ref);
    actors.emplace_back(bodies[i], ref);
  }
  const uint64_t R = rigidCount_;
  rigidMirror_ = allocate(R * kRow * 4);  // zeroed: never exposed uninitialised
  // Three floats per row, as for the torques below.
  rigidForce_ = allocate(R * 12);
  rigidTorque_ = allocate(R * 12);

  // Articulations in build order (the order they joined the world).
  for (PhysicsWorldListener* listener : world_->bullet().listeners)
    if (auto* sim = dynamic_cast<ArticulationSim*>(listener); sim && sim->alive() && sim->inWorld && !sim->actors.empty())
      articulations_.push_back(sim);
  articulationCount_ = static_cast<uint32_t>(articulations_.size());
  for (uint32_t j = 0; j < articulationCount_; ++j) {
    ArticulationSim& sim = *articulations_[j];
    articulationRows_[&sim] = j;
    ArticulationGpuMetadata m;
    m.link_count = static_cast<uint32_t>(sim.bulletLink.size());
    // A robot without DOF rows counts as having 0 DOFs, so the per-DOF loops never follow its null
    // `rows` pointer.
    m.dof_count = sim.rows ? static_cast<uint32_t>(sim.rows->dofs().size()) : 0u;
    m.fixed_base = sim.body->hasFixedBase();
    m.root_on_joints = sim.rootOnJoints();
    metadata_.push_back(m);
    // The widest robot sets the row width of all articulation tables. Robots with 3 and 5 links
    // both get 5 link rows, the last two of the smaller one being padding.
    maxLinks_ = std::max(maxLinks_, m.link_count);
    maxDofs_ = std::max(maxDofs_, m.dof_count);
    // The root record is kept beside the pointer because it is what later shows whether the robot
    // still exists; see articulation().
    roots_.push_back(sim.actors.front());
    for (size_t k = 0; k < sim.actors.size(); ++k) {
      // A link may have no actor; it keeps its link number but gets no contact reference.
      if (!sim.actors[k]) continue;
      const std::array<int32_t, 3> ref{1, static_cast<int32_t>(j), static_cast<int32_t>(k)};
      noteNode(sim.actors[k]->object.get(), ref);
      actors.emplace_back(sim.actors[k].get(), ref);
    }
  }
  const uint64_t A = articulationCount_, L = maxLinks_, D = maxDofs_;
  // Link parents through the Bullet tree, whose massless helper links (the
  // inner axes of multi-axis joints) sit at the pivot and pass forces on.
  linkParents_.assign(A * L, -1);
  for (uint32_t j = 0; j < articulationCount_; ++j) {
    const ArticulationSim& sim = *articulations_[j];
    for (size_t k = 0; k < sim.actors.size(); ++k)
      if (sim.actors[k] && sim.actors[k]->object) linkRows_[sim.actors[k]->object.get()] = {j, int32_t(k)};
    // Each robot owns a run of frameLinks_ with one entry per Bullet link plus one for the base:
    // Bullet link b sits at position b + 1, the base (index -1) at position 0. Entries still at -1
    // after the fill are Bullet links without a link of their own.
    frameOffset_.push_back(static_cast<uint32_t>(frameLinks_.size()));
    const size_t base = frameLinks_.size();
    frameLinks_.resize(base + size_t(sim.body->getNumLinks()) + 1, -1);
    for (size_t k = 0; k < sim.bulletLink.size(); ++k) frameLinks_[base + sim.bulletLink[k] + 1] = int32_t(k);
    for (size_t k = 1; k < sim.bulletLink.size(); ++k) {
      // Climbs past helper links to the first one that has a link number. If Bullet link 3 hangs
      // from helper 2 and helper 2 from link 1, the parent is whatever link 1 maps to.
      int p = sim.body->getParent(sim.bulletLink[k]);
      while (p >= 0 && frameLinks_[base + p + 1] < 0) p = sim.body->getParent(p);
      // When the climb ends at the base this reads position 0; a base that maps to no link leaves
      // -1, meaning no parent.
      linkParents_[j * L + k] = frameLinks_[base + p + 1];
    }
  }
  linkMirror_ = allocate(A * L * kRow * 4);
  for (Buffer* b : {&jointPositions_, &jointVelocities_, &jointAccelerations_, &jointForces_, &appliedJointForces_,
                    &targetPositions_, &targetVelocities_})
    *b = allocate(A * D * 4);
  // Six floats per link, force before torque.
  incomingJointForces_ = allocate(A * L * 24);

  // Mask compaction holds one entry per row or per sensed body, so that a
  // mask over every contact-sensor slot (bodies × environments) fits.
  const uint64_t K = std::max({R, A, R + A * L});
  if (K > 0xFFFFFFFFull) fail("PhysicsGpuSystem: too many rows for mask compaction");
  compactCapacity_ = static_cast<uint32_t>(K);
  // The compaction writes int64 positions, hence 8 bytes per entry.
  compactIndices_ = allocate(K * 8);
  if (K > 0) compactCount_ = allocate(4);
  compactWorkspace_ = allocate(PhysicsGpuKernels::compactMaskWorkspaceSizeHost(compactCapacity_));

  const uint64_t P = config_.max_contact_pairs, Q = config_.max_contact_points;
  if (P > 0) {
    contactPairs_ = allocate(P * 80);
    contactPairCount_ = allocate(4);
    contactPairHeaders_ = allocate(P * 48);
    contactPairBodyRefs_ = allocate(P * 24);
    // Every byte 0xFF makes every int32 -1, so a slot no contact has filled reads as unknown
    // instead of as rigid row 0.
    std::memset(contactPairBodyRefs_.get(), 0xFF, P * 24);
    contactStaging_ = allocate(contactStagingBytes(P));
    if (!actors.empty()) buildActorHash(actors);
    buildContactObjectTable();
  } else {
    nodeRefs_.clear();  // the lookup tables serve contact pairs only
  }
  // Points have their own limit: with 0 points the pair buffers still work, and the point views
  // get null data and a leading dimension of 0.
  if (Q > 0) {
    contactPoints_ = allocate(Q * 40);
    contactPointCount_ = allocate(4);
    contactPointPairIndices_ = allocate(Q * 4);
    // Keeps an unfilled point slot from reading as a point of pair 0.
    std::memset(contactPointPairIndices_.get(), 0xFF, Q * 4);
  }

  const int64_t r = static_cast<int64_t>(R), a = static_cast<int64_t>(A), l = static_cast<int64_t>(L),
                d = static_cast<int64_t>(D), p = static_cast<int64_t>(P), q = static_cast<int64_t>(Q);
  PhysicsGpuStateViews& v = views_;
  // Views missing from this list, such as the rigid accelerations and the link forces, stay empty
  // until the first call that needs them allocates their buffer.
  setView(v.rigid_data, rigidMirror_, SimDType::FLOAT32, {r, kRow}, "physics_rigid_data");
  setView(v.rigid_force, rigidForce_, SimDType::FLOAT32, {r, 3}, "physics_rigid_force");
  setView(v.rigid_torque, rigidTorque_, SimDType::FLOAT32, {r, 3}, "physics_rigid_torque");
  setView(v.articulation_link_data, linkMirror_, SimDType::FLOAT32, {a, l, kRow}, "physics_articulation_link_data");
  setView(v.articulation_joint_positions, jointPositions_, SimDType::FLOAT32, {a, d},
          "physics_articulation_joint_positions");
  setView(v.articulation_joint_velocities, jointVelocities_, SimDType::FLOAT32, {a, d},
          "physics_articulation_joint_velocities");
  setView(v.articulation_joint_accelerations, jointAccelerations_, SimDType::FLOAT32, {a, d},
          "physics_articulation_joint_accelerations");
  setView(v.articulation_joint_forces, jointForces_, SimDType::FLOAT32, {a, d}, "physics_articulation_joint_forces");
  setView(v.articulation_target_joint_positions, targetPositions_, SimDType::FLOAT32, {a, d},
          "physics_articulation_target_joint_positions");
  setView(v.articulation_target_joint_velocities, targetVelocities_, SimDType::FLOAT32, {a, d},
          "physics_articulation_target_joint_velocities");
  setView(v.articulation_link_incoming_joint_forces, incomingJointForces_, SimDType::FLOAT32, {a, l, 6},
          "physics_articulation_link_incoming_joint_forces");
  setView(v.contact_pairs, contactPairs_, SimDType::UINT8, {p * 80}, "physics_contact_pairs_raw");
  setView(v.contact_pair_count, contactPairCount_, SimDType::UINT32, {1}, "physics_contact_pair_count");
  setView(v.contact_pair_headers, contactPairHeaders_, SimDType::UINT64, {p, 6}, "physics_contact_pair_headers");
  setView(v.contact_pair_body_refs, contactPairBodyRefs_, SimDType::INT32, {p, 6}, "physics_contact_pair_body_refs");
  setView(v.contact_points, contactPoints_, SimDType::FLOAT32, {q, 10}, "physics_contact_points");
  setView(v.contact_point_count, contactPointCount_, SimDType::UINT32, {1}, "physics_contact_point_count");
  setView(v.contact_point_pair_indices, contactPointPairIndices_, SimDType::UINT32, {q},
          "physics_contact_point_pair_indices");
  // Actors created from here on raise the serial, which is what sends checkRows() into its scan.
  rowsSerial_ = world_->bullet().nextSerial();
  // Set last, so a throw anywhere above leaves a system that refuses work instead of one with
  // half-built tables.
  initialized_ = true;
}

// Builds an open-addressing table with linear probing from actor address to its three reference
// ints. Key 0 marks an empty slot, which works because no actor sits at a null address.
void PhysicsGpuSystem::buildActorHash(const std::vector<std::pair<const void*, std::array<int32_t, 3>>>& records) {
  // The capacity is a power of two, so `& mask` can replace a modulo, and at least twice the
  // record count, so each probe meets an empty slot and ends. Five records need 10 slots and get
  // 16.
  uint64_t capacity = 2;
  while (capacity < 2 * records.size()) capacity *= 2;
  actorKeys_.assign(capacity, 0);
  actorRefs_.assign(3 * capacity, kContactRefUnknown);
  const uint64_t mask = capacity - 1;
  for (const auto& [address, ref] : records) {
    const uint64_t key = reinterpret_cast<uintptr_t>(address);
    // The shift drops the low address bits, which alignment makes much alike, and the product is
    // cut to 32 bits before masking. A lookup has to use the same hash and the same step of one
    // slot, or it will miss entries.
    uint64_t slot = static_cast<uint32_t>(static_cast<uint32_t>(key >> 4) * 0x7F4A7C15u) & mask;
    while (actorKeys_[slot] != 0) slot = (slot + 1) & mask;
    actorKeys_[slot] = key;
    std::copy(ref.begin(), ref.end(), actorRefs_.begin() + 3 * slot);
  }
}

// ---- rows and counts -------------------------------------------------------

uint32_t PhysicsGpuSystem::rigidRow(const RigidDynamic& body) const {
  checkInitialized();
  // The map is keyed by address, and a hit alone does not show that the body still exists, so the
  // handle's own validity is asked as well.
  const auto it = rigidRows_.find(body.record());
  if (it == rigidRows_.end() || !body.isValid()) fail("PhysicsGpuSystem could not find the rigid actor row");
  return it->second;
}

uint32_t PhysicsGpuSystem::articulationRow(const Articulation& articulation) const {
  checkInitialized();
  const ArticulationSim* sim = ArticulationSim::of(articulation);
  // A null `sim` is never a key, so the test below fails on its first term and does not
  // dereference it.
  const auto it = articulationRows_.find(sim);
  // A robot built after init() may reuse a released one's address: its root
  // record tells them apart.
  if (it == articulationRows_.end() || sim->actors.empty() || sim->actors.front() != roots_[it->second])
    fail("PhysicsGpuSystem could not find the articulation row");
  return it->second;
}

uint32_t PhysicsGpuSystem::articulationLinkCount(uint32_t row) const {
  checkInitialized();
  if (row >= metadata_.size()) fail("articulation row is out of range");
  return metadata_[row].link_count;
}

uint32_t PhysicsGpuSystem::articulationDofCount(uint32_t row) const {
  checkInitialized();
  if (row >= metadata_.size()) fail("articulation row is out of range");
  return metadata_[row].dof_count;
}

uint32_t PhysicsGpuSystem::articulationGeneralizedDofCount(uint32_t row) const {
  const uint32_t dofs = articulationDofCount(row);
  // A floating base adds its 6 free directions: 12 joint DOFs give 18, or 12 when the base is
  // fixed. The call above has already range-checked `row`.
  return metadata_[row].fixed_base ? dofs : dofs + 6;
}

// Six rows per link: 5 links give 30 rows, or 24 when the root is fixed and not carried on joints.
uint32_t PhysicsGpuSystem::articulationJacobianRowCount(uint32_t row) const {
  const uint32_t links = articulationLinkCount(row);
  // A root that does not move has no Jacobian rows.
  return metadata_[row].fixed_base && !metadata_[row].root_on_joints ? links * 6 - 6 : links * 6;
}

// ---- row access --------------------------------------------------------------

RigidDynamic& PhysicsGpuSystem::rigid(uint32_t row) {
  // `row` must be below rigidCount_; only the release of the body is tested here. A record without
  // a world belongs to a body that was released after init().
  if (rigids_[row].record()->world == nullptr)
    fail("PhysicsGpuSystem rigid row " + std::to_string(row) + " was released; call init() again");
  return rigids_[row];
}

ArticulationSim& PhysicsGpuSystem::articulation(uint32_t row) const {
  // The root link's record goes stale before its articulation's Bullet side
  // is destroyed, so the pointer is only followed while the record is live.
  if (roots_[row]->world == nullptr)
    fail("PhysicsGpuSystem articulation row " + std::to_string(row) + " was released; call init() again");
  return *articulations_[row];
}

// Turns an optional index view into checked rows. No view means all rows in ascending order, an
// empty view means none, and a caller's list keeps its order and its repeats. The result is the
// shared selected_ vector, so it is valid only until the next call.
const std::vector<uint32_t>& PhysicsGpuSystem::selectRows(const GpuArrayView* indices, uint32_t count, Family family) {
  selected_.clear();
  if (indices == nullptr) {
    selected_.resize(count);
    std::iota(selected_.begin(), selected_.end(), 0u);
    return selected_;
  }
  const FamilyInfo& info = kFamilies[static_cast<int>(family)];
  if (indices->device_id != -1) fail(info.deviceMessage);
  if (indices->shape.empty()) return selected_;
  const uint64_t n = PhysicsGpuKernels::viewCount(*indices);
  // This runs ahead of the general index checks, so the count error carries the family's own
  // message. A negative size is tested too, since it could hide behind a second dimension of 0.
  if (info.countMessage && (n > count || indices->shape[0] < 0))
    fail(std::string(info.countMessage) + ": " + std::to_string(indices->shape[0]) + " indices for " +
         std::to_string(count) + " rows");
  // An empty list returns before its data pointer is looked at, so it may come with a null one.
  if (n == 0 && indices->shape.size() == 1) return selected_;
  PhysicsGpuKernels::readSparseRows(*indices, count, info.label, selected_);
  return selected_;
}

// The checked rows as a uint32 host index view for the sparse counterparts.
GpuArrayView PhysicsGpuSystem::selectedRowsView(const std::vector<uint32_t>& rows) {
  GpuArrayView v;
  v.data = const_cast<uint32_t*>(rows.data());
  v.dtype = SimDType::UINT32;
  v.shape = {int64_t(rows.size())};
  if (v.data == nullptr) v.data = &selectedEmpty_;  // an empty list is still a valid view
  return v;
}

namespace {

// Articulation rows a range of a batched fetch or apply holds at least.
constexpr size_t kRowsPerRange = 16;
// Rows a range of an apply's check holds at least: a row's check reads the
// few floats the caller has just written and the robot's record, tens of
// nanoseconds, so 64 robots' checks take less on the calling thread than
// handing them to the workers and waiting for the last (2.4 us a step on 4
// threads at 64 walkers, 0.4 us on one).
constexpr size_t kCheckedRowsPerRange = 256;

// The smallest position noted by any range of a run.
class FirstPosition {
 public:
  // The largest size_t, so the first position noted is smaller and replaces it.
  static constexpr size_t kNone = SIZE_MAX;
  // A failed exchange reloads `current`, so the loop goes on only while `position` is still the
  // smaller one and ends once it is stored or another thread has noted one at least as small.
  void note(size_t position) {
    // Relaxed order is enough because nothing but the minimum itself is passed between threads,
    // and it is read after the run has ended.
    size_t current = first_.load(std::memory_order_relaxed);
    while (position < current && !first_.compare_exchange_weak(current, position, std::memory_order_relaxed)) {
    }
  }
  size_t get() const { return first_.load(std::memory_order_relaxed); }

 private:
  std::atomic<size_t> first_{kNone};
};

}  // namespace

// Runs `task` on the given rows, or on all rows when `rows` is null, split into ranges over the
// world's workers. A task may write only its own row and state kept per `range`, so a list with
// repeated rows must not come through here. Released robots are skipped during the run and
// reported afterwards, smallest position first, so the error does not depend on how the ranges
// were split.
template <typename Task, typename Fetch>
void PhysicsGpuSystem::forArticulationRows(const std::vector<uint32_t>* rows, Task&& task, Fetch&& fetch,
                                           bool recorded) {
  const size_t n = rows ? rows->size() : articulationCount_;
  const auto rowAt = [rows](size_t i) { return rows ? (*rows)[i] : static_cast<uint32_t>(i); };
  FirstPosition released;
  world_->bullet().workers().runRanges(n, kRowsPerRange, [&](size_t begin, size_t end, unsigned range) {
    for (size_t i = begin; i < end; ++i) {
      // A thousand robots do not stay in cache from the step to its reads:
      // the robots ahead are fetched, their records first, then (once a
      // robot is known to be in the world) what the task reads of it.
      if (i + Detail::kFetchAhead < end) {
        const uint32_t ahead = rowAt(i + Detail::kFetchAhead);
        if (recorded) articulations_[ahead]->prefetchRecordLines();
        else Detail::prefetchObject(articulations_[ahead]);
        Detail::prefetchBytes(&roots_[ahead]->world, 1);
      }
      // Stage 1 looks half of kFetchAhead ahead and stage 2 a quarter; a distance of 8 would give
      // 4 and 2 robots. The world test comes first because a released robot's pointer must not be
      // followed, not even to prefetch.
      for (const int stage : {1, 2})
        if (const size_t at = i + Detail::kFetchAhead / (2 * stage); at < end)
          if (const uint32_t ahead = rowAt(at); roots_[ahead]->world != nullptr) fetch(*articulations_[ahead], stage);
      const uint32_t a = rowAt(i);
      // Noted instead of thrown, so the other rows still run and the error is raised on the
      // calling thread.
      if (roots_[a]->world == nullptr) released.note(i);
      else task(a, *articulations_[a], range);
    }
  });
  // Called for its throw: the noted row's root record has no world, so articulation() raises the
  // release message. The live rows have been processed by then.
  if (released.get() != FirstPosition::kNone) articulation(rows ? (*rows)[released.get()] : static_cast<uint32_t>(released.get()));
}

// ---- fetches ---------------------------------------------------------------

void PhysicsGpuSystem::fetchRigidData() {
  checkRows();
  if (rigidCount_ == 0) return;
  float* out = rigidMirror_.f();
  for (uint32_t i = 0; i < rigidCount_; ++i, out += kRow) {
    RigidDynamic& body = rigid(i);
    putPose(out, body.getGlobalPose());
    putVec3(out + 7, body.getLinearVelocity());
    putVec3(out + 10, body.getAngularVelocity());
  }
  // A released body throws inside the loop, so the version moves only when all rows have been
  // refreshed.
  ++views_.rigid_data.version;
}

void PhysicsGpuSystem::fetchRigidAccelerations() {
  checkRows();
  if (rigidCount_ == 0) return;
  // Comes after the empty-world return, so a world without bodies does not need the setting.
  if (!world_->config().enable_body_accelerations)
    fail("rigid acceleration requires PhysicsConfig.enable_body_accelerations=True");
  // Allocated on first use; releaseGpuBuffers() drops it, and the first fetch after the next
  // init() makes a new one. Each row takes 24 bytes: linear, then angular acceleration.
  if (!rigidAccelerations_) {
    rigidAccelerations_ = allocate(uint64_t(rigidCount_) * 24);
    setView(views_.rigid_accelerations, rigidAccelerations_, SimDType::FLOAT32, {int64_t(rigidCount_), 6},
            "physics_rigid_accelerations");
  }
  float* out = rigidAccelerations_.f();
  for (uint32_t i = 0; i < rigidCount_; ++i, out += 6) {
    const ActorRecord& record = *rigid(i).record();
    putVec3(out, Detail::toGlm(record.linear_acceleration));
    putVec3(out + 3, Detail::toGlm(record.angular_acceleration));
  }
  ++views_.rigid_accelerations.version;
}

void PhysicsGpuSystem::fetchArticulationLinkPose() {
  checkRows();
  if (articulationCount_ == 0) return;
  forArticulationRows(
      nullptr,
      [&](uint32_t a, const ArticulationSim& sim, unsigned) {
        // Rows are padded to maxLinks_: with 5 link rows per robot, robot 2 starts at float 2 * 5
        // * 13 = 130.
        float* row = linkMirror_.f() + size_t(a) * maxLinks_ * kRow;
        const uint32_t links = metadata_[a].link_count;
        // A recorded state already holds the link poses, so frames() is asked only when there is
        // none.
        if (sim.recordedState()) {
          const std::vector<PhysicsPose>& poses = sim.recordedLinkPoses();
          for (uint32_t k = 0; k < links; ++k, row += kRow) putPose(row, poses[k]);
          return;
        }
        const std::vector<btTransform>& frames = sim.frames();
        // putPose fills floats 0 to 6 only. Floats 7 to 12 of the same row belong to
        // fetchArticulationLinkVel(), so a caller who wants a complete row has to run both
        // fetches.
        for (uint32_t k = 0; k < links; ++k, row += kRow) putPose(row, sim.linkPose(static_cast<int>(k), frames));
      },
      [](const ArticulationSim& sim, int stage) {
        if (stage == 1) sim.prefetchFrames();
      },
      true);
  ++views_.articulation_link_data.version;
}

void PhysicsGpuSystem::fetchArticulationLinkVel() {
  checkRows();
  if (articulationCount_ == 0) return;
  forArticulationRows(
      nullptr,
      [&](uint32_t a, const ArticulationSim& sim, unsigned) {
        float* row = linkMirror_.f() + size_t(a) * maxLinks_ * kRow;
        if (sim.recordedState()) {
          // Two vectors per link, linear at 2k and angular at 2k + 1.
          const std::vector<glm::vec3>& v = sim.recordedLinkVelocities();
          for (uint32_t k = 0; k < metadata_[a].link_count; ++k, row += kRow) {
            putVec3(row + 7, v[2 * k]);
            putVec3(row + 10, v[2 * k + 1]);
          }
          return;
        }
        const std::vector<btTransform>& frames = sim.frames();
        // Runs once per robot, ahead of the per-link reads below, where `false` asks for the
        // linear and `true` for the angular velocity.
        sim.computeLinkVelocities(frames);
        for (uint32_t k = 0; k < metadata_[a].link_count; ++k, row += kRow) {
          putVec3(row + 7, sim.linkVelocity(static_cast<int>(k), false, frames));
          putVec3(row + 10, sim.linkVelocity(static_cast<int>(k), true, frames));
        }
      },
      [](const ArticulationSim& sim, int stage) {
        if (stage == 1) sim.prefetchLinkVelocities();
      },
      true);
  ++views_.articulation_link_data.version;
}

// Shared body of the joint fetches: copies one quantity of each robot into its row, from the
// simulation's DOF order into the buffer's column order.
void PhysicsGpuSystem::fetchDof(const DofBuffer& which) {
  checkRows();
  float* buffer = (this->*which.buffer).f();
  if (articulationCount_ == 0 || maxDofs_ == 0 || buffer == nullptr) return;
  forArticulationRows(nullptr, [&](uint32_t a, const ArticulationSim& sim, unsigned) {
    float* row = buffer + size_t(a) * maxDofs_;
    // Maps the simulation's DOF d to its column: with order [2, 0, 1], DOF 0 lands in column 2.
    // applyDof() reads through the same map, so a fetch followed by an apply returns each value to
    // its own DOF.
    const std::vector<int>& column = sim.dofOrder;
    const uint32_t n = metadata_[a].dof_count;
    // The record holds n positions followed by n velocities, hence the offset n below. A record of
    // any other length is passed over and the values are read DOF by DOF.
    const bool recorded = sim.recordedState() && sim.recordedDofs().size() == 2 * size_t(n);
    switch (which.quantity) {
      case DofQuantity::POSITION:
        if (recorded) {
          for (uint32_t d = 0; d < n; ++d) row[column[d]] = sim.recordedDofs()[d];
          break;
        }
        for (uint32_t d = 0; d < n; ++d) row[column[d]] = sim.dofPosition(static_cast<int>(d));
        break;
      case DofQuantity::VELOCITY:
        if (recorded) {
          for (uint32_t d = 0; d < n; ++d) row[column[d]] = sim.recordedDofs()[n + d];
          break;
        }
        for (uint32_t d = 0; d < n; ++d) row[column[d]] = sim.dofVelocity(static_cast<int>(d));
        break;
      case DofQuantity::ACCELERATION:
        for (uint32_t d = 0; d < n; ++d) row[column[d]] = static_cast<float>(sim.rows->dofs()[d].acceleration);
        break;
      case DofQuantity::FORCE:
        // These are the forces last sent by applyDof(), not something measured in the robot. They
        // are kept in column order already, so the row is copied without the map; edits to the
        // joint force buffer that were not applied are overwritten.
        std::copy_n(appliedJointForces_.f() + size_t(a) * maxDofs_, maxDofs_, row);
        break;
      case DofQuantity::TARGET_POSITION:
        // Reads the target back from the robot, so a target written to the buffer but not yet
        // applied is lost.
        for (uint32_t d = 0; d < n; ++d) row[column[d]] = static_cast<float>(sim.rows->dofs()[d].targetPosition);
        break;
      case DofQuantity::TARGET_VELOCITY:
        for (uint32_t d = 0; d < n; ++d) row[column[d]] = static_cast<float>(sim.rows->dofs()[d].targetVelocity);
        break;
    }
  }, [&](const ArticulationSim& sim, int stage) {
    // Forces come from appliedJointForces_, so nothing of the robot needs to be in cache.
    if (which.quantity == DofQuantity::FORCE) return;
    using Read = ArticulationSim::DofRead;
    sim.prefetchDofs(stage, which.quantity == DofQuantity::POSITION   ? Read::kPositions
                            : which.quantity == DofQuantity::VELOCITY ? Read::kVelocities
                                                                      : Read::kRecords);
  }, which.quantity == DofQuantity::POSITION || which.quantity == DofQuantity::VELOCITY);
  ++(views_.*which.view).version;
}

void PhysicsGpuSystem::fetchArticulationJointPositions() {
  fetchDof(HX_DOF(jointPositions_, articulation_joint_positions, POSITION, "joint position"));
}
void PhysicsGpuSystem::fetchArticulationJointVelocities() {
  fetchDof(HX_DOF(jointVelocities_, articulation_joint_velocities, VELOCITY, "joint velocity"));
}
void PhysicsGpuSystem::fetchArticulationJointForces() {
  fetchDof(HX_DOF(jointForces_, articulation_joint_forces, FORCE, "joint force"));
}
void PhysicsGpuSystem::fetchArticulationTargetJointPositions() {
  fetchDof(HX_DOF(targetPositions_, articulation_target_joint_positions, TARGET_POSITION, "target joint position"));
}
void PhysicsGpuSystem::fetchArticulationTargetJointVelocities() {
  fetchDof(HX_DOF(targetVelocities_, articulation_target_joint_velocities, TARGET_VELOCITY, "target joint velocity"));
}

void PhysicsGpuSystem::fetchArticulationJointAccelerations() {
  fetchDof(HX_DOF(jointAccelerations_, articulation_joint_accelerations, ACCELERATION, "joint acceleration"));
}

struct PhysicsGpuSystem::LinkWrench {
  btVector3 contactForce, contactMoment;  // world; moment about the world origin
  btVector3 childForce, childMoment;      // sum over the children of their incoming wrench, same convention
};

// Finds the force and torque each link receives through its incoming joint, by inverse dynamics.
// Contact loads are gathered per link first; then each robot is swept from its last link to its
// first, every link solving its own balance and handing the result to its parent. Results are
// expressed in the link's body frame, with the torque taken about the joint origin.
void PhysicsGpuSystem::fetchArticulationLinkIncomingJointForce() {
  checkRows();
  if (articulationCount_ == 0 || maxLinks_ == 0 || !incomingJointForces_) return;
  const btVector3 zero(0, 0, 0);
  // Both the contact pass and the sweep add into these records, so they have to start from zero on
  // each fetch.
  wrenches_.assign(size_t(articulationCount_) * maxLinks_, LinkWrench{zero, zero, zero, zero});
  for (uint32_t a = 0; a < articulationCount_; ++a) articulation(a);  // every row still live

  // Contact forces of the last solve: impulse / dt, +n on body A at its
  // point, -n on body B at its point (friction along the lateral directions).
  const btScalar dt = world_->lastStepDt();
  btDispatcher* dispatcher = world_->bullet().dynamicsWorld().getDispatcher();
  // A step length of 0 skips the contacts altogether, which also keeps 1 / dt from dividing by
  // zero.
  for (int m = 0; dt > 0 && m < dispatcher->getNumManifolds(); ++m) {
    const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
    for (int side = 0; side < 2; ++side) {
      const auto found = linkRows_.find(side == 0 ? manifold->getBody0() : manifold->getBody1());
      // The ground and free rigid bodies are in no link table and are passed over. A contact
      // between two links counts once for each, with opposite signs.
      if (found == linkRows_.end()) continue;
      const auto [row, link] = found->second;
      LinkWrench& w = wrenches_[size_t(row) * maxLinks_ + link];
      // An impulse of 0.5 over a dt of 0.01 becomes a force of 50: +50 along the normal for body 0
      // and -50 for body 1.
      const btScalar sign = side == 0 ? 1 / dt : -1 / dt;
      for (int p = 0; p < manifold->getNumContacts(); ++p) {
        const btManifoldPoint& cp = manifold->getContactPoint(p);
        const btVector3 f = sign * (cp.m_normalWorldOnB * cp.m_appliedImpulse +
                                    cp.m_lateralFrictionDir1 * cp.m_appliedImpulseLateral1 +
                                    cp.m_lateralFrictionDir2 * cp.m_appliedImpulseLateral2);
        w.contactForce += f;
        // Each side uses its own contact point. Taking the moments about the world origin lets
        // contacts at different points be summed without knowing the link's centre of mass yet.
        w.contactMoment += (side == 0 ? cp.getPositionWorldOnA() : cp.getPositionWorldOnB()).cross(f);
      }
    }
  }

  // Newton-Euler from the leaves to the root (parents precede children).
  const btVector3 gravity = world_->bullet().dynamicsWorld().getGravity();
  for (uint32_t a = 0; a < articulationCount_; ++a) {
    const ArticulationSim& sim = *articulations_[a];
    const std::vector<btTransform>& frames = sim.frames();
    sim.computeLinkVelocities(frames);
    const std::vector<btVector3>& acc = sim.linkAccelerations();        // empty before the first step
    const std::vector<btVector3>& applied = sim.appliedLinkWrenches();  // empty before the first step
    float* row = incomingJointForces_.f() + size_t(a) * maxLinks_ * 6;
    // Counts down so that all children of a link have added their wrench to it before it is read;
    // going upwards would use incomplete sums.
    for (uint32_t k = metadata_[a].link_count; k-- > 0;) {
      // -1 stands for the Bullet base, which is why frames are indexed by j + 1 and the mass and
      // inertia below have a base case.
      const int j = sim.bulletLink[k];
      const btTransform& com = frames[j + 1];  // principal centre-of-mass frame
      const btVector3& c = com.getOrigin();
      const btScalar mass = j < 0 ? sim.body->getBaseMass() : sim.body->getLinkMass(j);
      const btVector3& inertia = j < 0 ? sim.body->getBaseInertia() : sim.body->getLinkInertia(j);
      const btMatrix3x3& basis = com.getBasis();
      // The inertia is stored as the diagonal in the principal frame: the vector is rotated into
      // that frame, scaled per axis and rotated back.
      const auto worldInertia = [&](const btVector3& v) { return basis * (inertia * (basis.transpose() * v)); };
      const btVector3 omega = sim.worldLinkVelocity(int(k), true, frames);
      // Without recorded accelerations a link counts as unaccelerated. A leaf of mass 2 under
      // gravity -10 along z, with no other load, then gets a joint force of +20 along z.
      const btVector3 linear = acc.empty() ? zero : acc[2 * k], angular = acc.empty() ? zero : acc[2 * k + 1];
      const btVector3 appliedForce = applied.empty() ? zero : applied[2 * k];
      const btVector3 appliedTorque = applied.empty() ? zero : applied[2 * k + 1];
      const LinkWrench& w = wrenches_[size_t(a) * maxLinks_ + k];
      const btVector3 externalForce = appliedForce + w.contactForce;
      // Moves the contact moment from the world origin to c. A force (0, 0, 10) at (1, 0, 0) has
      // world moment (0, -10, 0), and with c at that same point the two terms cancel to zero. The
      // applied force gets no such shift, since it is taken as acting at c.
      const btVector3 externalTorque = appliedTorque + w.contactMoment - c.cross(w.contactForce);  // about c
      const btTransform body = Detail::toBt(sim.linkPose(int(k), frames));
      const btVector3& origin = body.getOrigin();  // the joint origin
      // m a = F + m g + F_ext - sum F_child; the torque balance about c.
      const btVector3 force = mass * linear - mass * gravity - externalForce + w.childForce;
      // childMoment is about the world origin, so c.cross(childForce) is subtracted to bring it to
      // c. The (origin - c) term takes out the moment the joint force itself has about c, which
      // leaves the pure torque at the joint.
      const btVector3 torque = worldInertia(angular) + omega.cross(worldInertia(omega)) - (origin - c).cross(force) -
                               externalTorque + w.childMoment - c.cross(w.childForce);
      const int32_t parent = linkParents_[size_t(a) * maxLinks_ + k];
      if (parent >= 0) {
        LinkWrench& up = wrenches_[size_t(a) * maxLinks_ + parent];
        // What the joint gives this link it takes from the parent, so the parent's balance adds
        // these sums. The moment is moved to the world origin first, because children attach at
        // different points.
        up.childForce += force;
        up.childMoment += torque + origin.cross(force);
      }
      float* out = row + 6 * k;
      // The root of a floating robot hangs from no joint, so its row is zero instead of the
      // remainder the balance leaves there.
      if (k == 0 && !metadata_[a].fixed_base) {
        std::fill_n(out, 6, 0.0f);
        continue;
      }
      // The transpose of a rotation is its inverse, so this turns world vectors into the link's
      // frame.
      const btMatrix3x3 toBody = body.getBasis().transpose();
      putVec3(out, Detail::toGlm(toBody * force));
      putVec3(out + 3, Detail::toGlm(toBody * torque));
    }
  }
  ++views_.articulation_link_incoming_joint_forces.version;
}

void PhysicsGpuSystem::fetchArticulationLinkAccelerations() {
  checkRows();
  if (articulationCount_ == 0 || maxLinks_ == 0) return;
  // Made on first use, like the rigid accelerations. Each link takes 24 bytes, linear before
  // angular.
  if (!linkAccelerations_) {
    linkAccelerations_ = allocate(uint64_t(articulationCount_) * maxLinks_ * 24);
    setView(views_.articulation_link_accelerations, linkAccelerations_, SimDType::FLOAT32,
            {int64_t(articulationCount_), int64_t(maxLinks_), 6}, "physics_articulation_link_accelerations");
  }
  for (uint32_t a = 0; a < articulationCount_; ++a) {
    const std::vector<btVector3>& acc = articulation(a).linkAccelerations();  // empty before the first step
    float* row = linkAccelerations_.f() + size_t(a) * maxLinks_ * 6;
    // Two vectors per link, so half the size is the link count. An empty list leaves the row as it
    // was, which is all zeros right after allocation.
    for (size_t k = 0; k < acc.size() / 2; ++k, row += 6) {
      putVec3(row, Detail::toGlm(acc[2 * k]));
      putVec3(row + 3, Detail::toGlm(acc[2 * k + 1]));
    }
  }
  ++views_.articulation_link_accelerations.version;
}

// ---- applies ---------------------------------------------------------------

void PhysicsGpuSystem::checkOwnView(const GpuArrayView& view, const Buffer& buffer, std::vector<int64_t> shape,
                                    const char* what, const char* shapeText, const char* strideText) const {
  // The applies read the owned buffer and not the view's pointer, so a view that was redirected,
  // retyped or reshaped is refused instead of being silently ignored.
  const auto failWith = [what](const char* text) { fail(std::string(what) + text); };
  if (view.data != buffer.get()) failWith(" view does not point to its owned buffer");
  if (!view.isCpu()) failWith(" must be a host view");
  if (view.dtype != SimDType::FLOAT32) failWith(" must use float32");
  if (view.device_id != -1) failWith(" device_id does not match PhysicsGpuSystem");
  if (view.shape != shape) failWith(shapeText);
  // Missing strides are taken as contiguous; strides that are given must match the row-major ones
  // exactly.
  if (!view.strides.empty() && view.strides != contiguousStrides(shape)) failWith(strideText);
}

void PhysicsGpuSystem::applyRigidData(const GpuArrayView* indices) {
  checkRows();
  if (rigidCount_ == 0) return;
  checkOwnView(views_.rigid_data, rigidMirror_, {int64_t(rigidCount_), kRow}, "physics_rigid_data",
               " must have shape [rigid_count, 13]", " must be contiguous with strides [13, 1]");
  const std::vector<uint32_t>& rows = selectRows(indices, rigidCount_, Family::RIGID_DATA);
  if (rows.empty()) return;
  // Every listed row is checked before any is applied, so a refused batch
  // never lands half-applied.
  const FiniteRows check{"physics_rigid_data", rigidMirror_.f(), kRow};
  for (uint32_t i : rows) {
    check.require(i, 0, kRow);
    // The quaternion starts at float 3. Being finite is not enough for it, so it gets a test of
    // its own after the range check above.
    Physics::requireRotation(rigidMirror_.f() + size_t(i) * kRow + 3, "physics_rigid_data");
  }
  for (uint32_t i : rows) {
    const float* s = rigidMirror_.f() + size_t(i) * kRow;
    RigidDynamic& body = rigid(i);
    body.setGlobalPose(poseAt(s));
    body.setLinearVelocity(vec3At(s + 7));
    body.setAngularVelocity(vec3At(s + 10));
  }
  // An apply counts as a new version as well, although it only reads the buffer.
  ++views_.rigid_data.version;
}

// Both root applies read link 0 of the system's link state rows.
void PhysicsGpuSystem::checkOwnLinkData() const {
  checkOwnView(views_.articulation_link_data, linkMirror_, {int64_t(articulationCount_), int64_t(maxLinks_), kRow},
               "physics_articulation_link_data", " must have shape [articulation_count, max_links, 13]",
               " must be contiguous with strides [max_links * 13, 13, 1]");
}

void PhysicsGpuSystem::applyArticulationRootPose(const GpuArrayView* indices) {
  checkRows();
  if (articulationCount_ == 0) return;
  checkOwnLinkData();
  const std::vector<uint32_t>& rows = selectRows(indices, articulationCount_, Family::ROOT);
  if (rows.empty()) return;
  // A NaN or zero-length root pose would poison the world at the next step;
  // every listed row is checked before any is applied.
  const FiniteRows check{"physics_articulation_link_data", linkMirror_.f(), size_t(maxLinks_) * kRow, kRow};
  for (uint32_t a : rows) {
    // Only the 7 pose floats of link 0 are used, so velocities and the rows of the other links may
    // hold anything.
    check.require(a, 0, 7);
    Physics::requireRotation(linkMirror_.f() + size_t(a) * maxLinks_ * kRow + 3, "physics_articulation_link_data");
  }
  for (uint32_t a : rows) {
    ArticulationSim& sim = articulation(a);
    const float* s = linkMirror_.f() + size_t(a) * maxLinks_ * kRow;
    // Only the robot is moved here: the buffer rows of its other links keep their old poses until
    // the next link pose fetch.
    sim.setRootPose(poseAt(s));
  }
  ++views_.articulation_link_data.version;
}

void PhysicsGpuSystem::applyArticulationRootVel(const GpuArrayView* indices) {
  checkRows();
  if (articulationCount_ == 0) return;
  checkOwnLinkData();
  const std::vector<uint32_t>& rows = selectRows(indices, articulationCount_, Family::ROOT);
  if (rows.empty()) return;
  const FiniteRows check{"physics_articulation_link_data", linkMirror_.f(), size_t(maxLinks_) * kRow, kRow};
  for (uint32_t a : rows) {
    // The 6 velocity floats of link 0; the pose in the same row is not read by this apply.
    check.require(a, 7, 6);
    // Speeds the articulation would cut are refused, as its own setter does.
    const float* s = linkMirror_.f() + size_t(a) * maxLinks_ * kRow;
    // Looking the robot up in the checking loop also refuses a released row before any velocity
    // has been written.
    const ArticulationSim& sim = articulation(a);
    for (const bool angular : {false, true}) {
      const glm::vec3 velocity = vec3At(s + (angular ? 10 : 7));
      // The row and axis are put into a text only for a refused speed, so accepted rows do not pay
      // for building it.
      if (sim.withinSpeedBound(velocity, angular)) continue;
      const std::string name = "physics_articulation_link_data row " + std::to_string(a) + ", root " +
                               (angular ? "angular" : "linear") + " velocity";
      sim.requireWithinSpeedBound(velocity, angular, name.c_str());
    }
  }
  for (uint32_t a : rows) {
    ArticulationSim& sim = articulation(a);
    const float* s = linkMirror_.f() + size_t(a) * maxLinks_ * kRow;
    sim.setRootVelocity(vec3At(s + 7), vec3At(s + 10));
  }
  ++views_.articulation_link_data.version;
}

// Shared body of the joint applies, in three stages: the view and index checks, a check of every
// listed row on the workers, then the writes. Writes run in parallel when all rows are meant and
// one after another in list order when the caller gave a list.
void PhysicsGpuSystem::applyDof(const GpuArrayView* indices, const DofBuffer& which) {
  checkRows();
  const Buffer& buffer = this->*which.buffer;
  if (articulationCount_ == 0 || maxDofs_ == 0 || !buffer) return;
  GpuArrayView& view = views_.*which.view;
  checkOwnView(view, buffer, {int64_t(articulationCount_), int64_t(maxDofs_)}, which.what,
               " must have shape [articulation_count, max_dofs]", " must be contiguous with strides [max_dofs, 1]");
  const std::vector<uint32_t>& rows = selectRows(indices, articulationCount_, Family::DOF);
  if (rows.empty()) return;
  // A row's DOFs fill its first dof_count columns (the GPU order is a
  // permutation of them); the padding is never read, so it is not checked.
  // Every row is checked (finite, robot still there) before any is
  // written, so a refused apply changes nothing.
  const FiniteRows check{view.name.c_str(), buffer.f(), maxDofs_};
  // A caller's list may repeat a row: its rows are applied in order here.
  const bool unique = indices == nullptr;
  FirstPosition infinite;
  world_->bullet().workers().runRanges(rows.size(), kCheckedRowsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t i = begin; i < end; ++i) {
      const uint32_t a = rows[i];
      const float* row = buffer.f() + size_t(a) * maxDofs_;
      // Two kinds of failure share one minimum: position i for a non-finite value, rows.size() + i
      // for a released robot. With 4 rows, a non-finite value at position 3 wins over a released
      // robot at position 0, which is noted as 4.
      if (Physics::firstNonFinite(row, metadata_[a].dof_count) != metadata_[a].dof_count) infinite.note(i);
      else if (roots_[a]->world == nullptr) infinite.note(rows.size() + i);  // after every non-finite row
    }
  });
  if (const size_t first = infinite.get(); first != FirstPosition::kNone) {
    // require() meets the same non-finite value again and throws with the proper message, so the
    // next line is reached only for a released robot, where the subtraction gives back its place
    // in the list.
    if (first < rows.size()) check.require(rows[first], 0, metadata_[rows[first]].dof_count);
    articulation(rows[first - rows.size()]);
  }
  // One scratch row per range, so threads never share one. The outer vector grows here on the
  // calling thread, before any range could hold a reference into it.
  if (const unsigned ranges = world_->bullet().workers().maxRanges(); logical_.size() < ranges) {
    logical_.resize(ranges);
    // At least two cache lines each: the ranges' rows, written on different
    // threads, start more than a line apart (the vectors themselves are
    // only read once they hold a row).
    for (std::vector<float>& logical : logical_) logical.reserve(2 * Detail::kCacheLine / sizeof(float));
  }
  const auto apply = [&](uint32_t a, ArticulationSim& sim, unsigned range) {
    const float* row = buffer.f() + size_t(a) * maxDofs_;
    const uint32_t n = metadata_[a].dof_count;
    // Returns before the robot's DOF rows are touched, since a robot without DOFs may have none.
    if (n == 0) return;
    const std::vector<int>& column = sim.dofOrder;
    std::vector<float>& logical = logical_[range];
    logical.resize(n);
    // The inverse of the copy in fetchDof(): with order [2, 0, 1], logical[0] is taken from column
    // 2.
    for (uint32_t d = 0; d < n; ++d) logical[d] = row[column[d]];
    std::vector<Detail::JointDofRow>& dofs = sim.rows->dofs();
    switch (which.quantity) {
      case DofQuantity::ACCELERATION: break;  // no apply exists
      case DofQuantity::POSITION: sim.setDofState(logical.data(), nullptr); break;
      case DofQuantity::VELOCITY: sim.setDofState(nullptr, logical.data()); break;
      case DofQuantity::FORCE:
        sim.setJointForces(logical.data());
        // Kept for fetchArticulationJointForces(), which reads this copy and not the robot. The
        // whole row is copied in column order, padding included.
        std::copy_n(row, maxDofs_, appliedJointForces_.f() + size_t(a) * maxDofs_);
        break;
      case DofQuantity::TARGET_POSITION:
        for (uint32_t d = 0; d < n; ++d) dofs[d].targetPosition = logical[d];
        // The targets are written straight into the DOF rows, so the robot has to be woken
        // explicitly.
        sim.wake();
        break;
      case DofQuantity::TARGET_VELOCITY:
        for (uint32_t d = 0; d < n; ++d) dofs[d].targetVelocity = logical[d];
        sim.wake();
        break;
    }
  };
  if (unique) {
    // Each row occurs once here, so the ranges can write without meeting on the same robot.
    forArticulationRows(nullptr, apply);
  } else {
    // A single thread, so scratch row 0 is enough. The robots are dereferenced directly because
    // the check above found every listed one still in place.
    for (uint32_t a : rows) apply(a, *articulations_[a], 0);
  }
  ++view.version;
}

void PhysicsGpuSystem::applyArticulationJointPositions(const GpuArrayView* indices) {
  applyDof(indices, HX_DOF(jointPositions_, articulation_joint_positions, POSITION, "joint position"));
}
void PhysicsGpuSystem::applyArticulationJointVelocities(const GpuArrayView* indices) {
  applyDof(indices, HX_DOF(jointVelocities_, articulation_joint_velocities, VELOCITY, "joint velocity"));
}
void PhysicsGpuSystem::applyArticulationJointForces(const GpuArrayView* indices) {
  applyDof(indices, HX_DOF(jointForces_, articulation_joint_forces, FORCE, "joint force"));
}
void PhysicsGpuSystem::applyArticulationTargetJointPositions(const GpuArrayView* indices) {
  applyDof(indices,
           HX_DOF(targetPositions_, articulation_target_joint_positions, TARGET_POSITION, "target joint position"));
}
void PhysicsGpuSystem::applyArticulationTargetJointVelocities(const GpuArrayView* indices) {
  applyDof(indices,
           HX_DOF(targetVelocities_, articulation_target_joint_velocities, TARGET_VELOCITY, "target joint velocity"));
}

// Creates the two link command tables on first use. Later calls return early, so values a caller
// has already written are kept.
void PhysicsGpuSystem::prepareArticulationLinkCommands() {
  checkRows();
  // Both tables are allocated together, so testing the force buffer answers for both.
  if (articulationCount_ == 0 || maxLinks_ == 0 || linkForces_) return;
  const uint64_t bytes = uint64_t(articulationCount_) * maxLinks_ * 12;
  linkForces_ = allocate(bytes);
  linkTorques_ = allocate(bytes);
  const std::vector<int64_t> shape{int64_t(articulationCount_), int64_t(maxLinks_), 3};
  setView(views_.articulation_link_forces, linkForces_, SimDType::FLOAT32, shape, "physics_articulation_link_forces");
  setView(views_.articulation_link_torques, linkTorques_, SimDType::FLOAT32, shape,
          "physics_articulation_link_torques");
}

void PhysicsGpuSystem::applyLinkCommand(bool torque) {
  // Also runs checkRows(), and makes the zero-filled buffers if nobody has asked for them yet.
  prepareArticulationLinkCommands();
  const Buffer& buffer = torque ? linkTorques_ : linkForces_;
  if (!buffer || articulationCount_ == 0) return;
  GpuArrayView& view = torque ? views_.articulation_link_torques : views_.articulation_link_forces;
  const char* name = torque ? "physics_articulation_link_torques" : "physics_articulation_link_forces";
  checkOwnView(view, buffer, {int64_t(articulationCount_), int64_t(maxLinks_), 3}, name,
               " must have shape [articulation_count, max_links, 3]",
               " must be contiguous with strides [max_links * 3, 3, 1]");
  const FiniteRows check{name, buffer.f(), size_t(maxLinks_) * 3, 3};
  // Every robot is checked before the first command is added. Padding links past link_count are
  // never read, so they are not checked.
  for (uint32_t a = 0; a < articulationCount_; ++a) check.require(a, 0, size_t(metadata_[a].link_count) * 3);
  for (uint32_t a = 0; a < articulationCount_; ++a) {
    ArticulationSim& sim = articulation(a);
    const float* record = buffer.f() + size_t(a) * maxLinks_ * 3;
    for (uint32_t k = 0; k < metadata_[a].link_count; ++k, record += 3) {
      if (isZero(record)) continue;  // nothing to add; leaves sleeping robots asleep
      const btVector3 v(record[0], record[1], record[2]);
      if (torque)
        sim.addLinkTorque(static_cast<int>(k), v);
      else
        sim.addLinkForce(static_cast<int>(k), v);
    }
  }
  // The buffer is not cleared here, so another apply adds the same commands again unless the
  // caller has changed them.
  ++view.version;
}

void PhysicsGpuSystem::applyArticulationLinkForces() { applyLinkCommand(false); }
void PhysicsGpuSystem::applyArticulationLinkTorques() { applyLinkCommand(true); }

// Adds the listed force or torque records to their bodies. The records stay in the buffer, and a
// row listed twice is added twice.
void PhysicsGpuSystem::applyRigidCommand(const GpuArrayView* indices, bool torque) {
  checkRows();
  if (rigidCount_ == 0) return;
  const Buffer& buffer = torque ? rigidTorque_ : rigidForce_;
  GpuArrayView& view = torque ? views_.rigid_torque : views_.rigid_force;
  checkOwnView(view, buffer, {int64_t(rigidCount_), 3}, torque ? "physics_rigid_torque" : "physics_rigid_force",
               " must have shape [rigid_count, 3]", " must be contiguous with strides [3, 1]");
  const std::vector<uint32_t>& rows = selectRows(indices, rigidCount_, Family::RIGID_COMMAND);
  if (rows.empty()) return;
  const FiniteRows check{torque ? "physics_rigid_torque" : "physics_rigid_force", buffer.f(), 3};
  for (uint32_t i : rows) check.require(i, 0, 3);
  for (uint32_t i : rows) {
    const float* record = buffer.f() + size_t(i) * 3;
    // Skipped before the body is looked up, so a zero record does not touch its body at all.
    if (isZero(record)) continue;
    RigidDynamic& body = rigid(i);
    if (torque)
      body.addTorque(vec3At(record));
    else
      body.addForce(vec3At(record));
  }
  ++view.version;
}

void PhysicsGpuSystem::applyRigidForce(const GpuArrayView* indices) { applyRigidCommand(indices, false); }
void PhysicsGpuSystem::applyRigidTorque(const GpuArrayView* indices) { applyRigidCommand(indices, true); }

void PhysicsGpuSystem::clearRigidCommands(const GpuArrayView* indices) {
  checkRows();
  if (rigidCount_ == 0 || !rigidForce_ || !rigidTorque_) return;
  // The index view points into selected_, which the applies below refill, so the clear has to be
  // finished before they run.
  const GpuArrayView rows = selectedRowsView(selectRows(indices, rigidCount_, Family::RIGID_CLEAR));
  PhysicsGpuKernels::clearSparseRigidCommandsHost(rows, rigidForce_.get(), rigidTorque_.get(), rigidCount_);
  // Both applies go through the usual checks and raise their versions. They find zero records for
  // the cleared rows, so no body receives a command from them.
  applyRigidForce(indices);
  applyRigidTorque(indices);
}

// Clears the listed rows in the host buffers first, then sends targets and forces to the robots
// through the ordinary applies, so the checks and the version counts are the same as for a
// caller's own commands.
void PhysicsGpuSystem::clearArticulationCommands(const GpuArrayView* indices) {
  checkRows();
  if (articulationCount_ == 0 || maxDofs_ == 0 || !jointPositions_ || !jointForces_ || !targetPositions_ ||
      !targetVelocities_)
    return;
  const GpuArrayView rows = selectedRowsView(selectRows(indices, articulationCount_, Family::DOF_CLEAR));
  // The joint positions go in as const input beside the three tables that are rewritten. They are
  // whatever the last fetch or the caller left in the buffer, not values read from the robots at
  // this point.
  PhysicsGpuKernels::clearSparseArticulationCommandsHost(rows, jointPositions_.get(), jointForces_.get(),
                                                         targetPositions_.get(), targetVelocities_.get(),
                                                         articulationCount_, maxDofs_);
  // Each apply selects the rows from `indices` again, because selected_ is shared and `rows` only
  // borrows it.
  applyArticulationTargetJointPositions(indices);
  applyArticulationTargetJointVelocities(indices);
  applyArticulationJointForces(indices);
}

void PhysicsGpuSystem::updateArticulationKinematics() {
  checkRows();
  // Goes in row order, and articulation() throws at the first released robot, so the rows before
  // that one have been updated by then.
  for (uint32_t a = 0; a < articulationCount_; ++a) articulation(a).updateKinematics();
}

#undef HX_DOF

}  // namespace HX
