// The batched state layer over the CPU world: lifecycle, row layouts and
// counts, fetches and applies, index checks, and bit identity with the
// per-object readers and writers on many quadrupeds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <string>

#include "../physics/articulation_test_robots.h"
#include "../physics/physics_test_world.h"
#include "../physics/solo12_robot.h"
#include "asset/urdf/urdf_loader.h"
#include "physics/articulation_sim.h"
#include "physics_gpu/physics_gpu_kernels.h"
#include "physics_gpu/physics_gpu_sparse_indices.h"
#include "physics_gpu/physics_gpu_system.h"
#include "sim/gpu_transforms.h"

namespace HX {
namespace {

// The statement runs inside a lambda that captures by reference, so it can use the test's locals.
// ThrowsMessage passes only if the thrown object is of the given type or derived from it, and
// StrEq compares the whole text of what(). Changing one character of a message in the system
// therefore fails the tests that name it.
#define EXPECT_THROW_MESSAGE(statement, type, message) \
  EXPECT_THAT([&] { statement; }, testing::ThrowsMessage<type>(testing::StrEq(message)))

using Sim::GpuArrayView;
using Sim::SimDType;
using Sim::SimMemoryType;
namespace robots = HX::Test;

// Device id -1 selects host memory, which lets these tests run on a machine without CUDA. The two
// numbers are the capacities for contact pairs and contact points; at the default of 0 for both,
// init() allocates no contact buffers.
GpuPhysicsConfig hostConfig(uint32_t pairs = 0, uint32_t points = 0) { return {-1, pairs, points}; }

// Base plus two hinged links: 3 links, 2 DOFs.
Asset::ArticulationDesc chain() { return robots::twoHingeChain(); }

// A single body with no joints gives a robot of one link and zero DOFs, the case in which the
// joint views have rows but no columns.
Asset::ArticulationDesc rootOnly() {
  robots::RobotBody base;
  base.inertial = robots::pointMass(1.0f, Eigen::Vector3f::Zero());
  return robots::describe({base});
}

// An int32 host index view over `rows`.
GpuArrayView indexView(std::vector<int32_t>& rows) {
  // The view only borrows the vector's memory, so the vector must outlive it and must not be
  // resized while it is in use. Strides are left empty, which the system reads as contiguous. An
  // empty vector gives shape {0}, a list that selects no row.
  GpuArrayView v;
  v.data = rows.data();
  v.dtype = SimDType::INT32;
  v.shape = {int64_t(rows.size())};
  return v;
}

// The member order matters. `world` is a reference into `quiet`, so `quiet` has to be constructed
// first, and since members are destroyed in reverse order the robots and boxes go before the world
// they live in.
struct Scene {
  HX::Test::QuietWorld quiet;
  PhysicsWorld& world = quiet.world;
  std::vector<RigidDynamic> boxes;
  std::vector<Articulation> robots;
  explicit Scene(PhysicsConfig c = PhysicsConfig::zUp()) : quiet(c) {}
  void addBoxes(int n) {
    // Boxes stand 3 m apart along x with half extents of 0.1 m, so they never touch one another.
    // They start at z = 1, and at y = 5 they are clear of robots built at the origin. Several
    // tests below rely on that starting height.
    for (int i = 0; i < n; ++i)
      boxes.push_back(world.createDynamicBox(glm::vec3(0.1f), glm::vec3(3.0f * i, 5, 1), HX::Test::kIdentity, 100.0f));
  }
  // The returned reference points into the `robots` vector. Another addRobot() may reallocate the
  // vector and leave the reference dangling, so tests with several robots take their references
  // after the last one is added.
  Articulation& addRobot(const Asset::ArticulationDesc& desc, bool fixed) {
    ArticulationConfig c = fixed ? ArticulationConfig::fixedBase() : ArticulationConfig::freeBase();
    // Groups count from 1 in the order the robots are added, so each robot gets a group of its
    // own. This lets robots stand in the same place without colliding.
    c.collision_group = uint32_t(robots.size() + 1);
    robots.push_back(robots::buildRobot(world, desc, c));
    return robots.back();
  }
};

// ---- lifecycle and counts --------------------------------------------------

TEST(PhysicsGpuSystemLifecycle, StatesAndTheirMessages) {
  // Walks one system through its states in order: no world, device memory requested, not yet
  // initialised, initialised, invalidated, and initialised again. The exact message is checked
  // wherever a call is refused.
  Scene s;
  s.addBoxes(1);
  PhysicsGpuSystem none(nullptr, hostConfig());
  EXPECT_THROW_MESSAGE(none.init(), std::runtime_error, "PhysicsGpuSystem requires a PhysicsWorld");

  // A default configuration asks for device memory, and init() is expected to refuse it on every
  // build. Only the reason differs, so the expected text is put together from what the kernels
  // report about this build and machine.
  PhysicsGpuSystem device(&s.world, GpuPhysicsConfig{});
  try {
    device.init();
    FAIL() << "device init succeeded";
  } catch (const std::runtime_error& e) {
    // What is true of this build and machine.
    std::string expected = "PhysicsGpuSystem: built without CUDA support";
    // The default text stands when the kernels were not built. With kernels built, zero devices
    // and at least one device lead to different messages, and both name the CUDA version of the
    // build.
    if (PhysicsGpuKernels::cudaKernelsAvailable() && PhysicsGpuKernels::cudaDeviceCount() == 0)
      expected = std::string("PhysicsGpuSystem: no CUDA device available; built with CUDA ") +
                 PhysicsGpuKernels::cudaBuildVersion();
    if (PhysicsGpuKernels::cudaKernelsAvailable() && PhysicsGpuKernels::cudaDeviceCount() > 0)
      expected = std::string("PhysicsGpuSystem: batched state in CUDA device memory is not available yet; built "
                             "with CUDA ") + PhysicsGpuKernels::cudaBuildVersion();
    EXPECT_EQ(e.what(), expected + "; use cuda_device_id=-1 for host memory");
  }
  // A failed init() must leave the system as if it had not been called: still uninitialised, with
  // no buffer behind its views.
  EXPECT_FALSE(device.isInitialized());
  EXPECT_EQ(device.rigidData().data, nullptr);

  PhysicsGpuSystem gpu(&s.world, hostConfig());
  EXPECT_THROW_MESSAGE(gpu.fetchRigidData(), std::runtime_error, "PhysicsGpuSystem is not initialized");
  // This call gives the same message before and after init(), so its refusal comes ahead of the
  // check for initialisation. The other calls report the missing initialisation instead.
  EXPECT_THROW_MESSAGE(gpu.syncPosesGpuToCpu(), std::runtime_error,
                       "PhysicsGpuSystem::syncPosesGpuToCpu is not implemented yet");
  // The stream handle may be set before init(), which then stamps it on the views it creates. The
  // same holds after invalidate(): 77 shows up in the first set of views and 5 in the second.
  gpu.setCudaStream(77);
  gpu.init();
  EXPECT_TRUE(gpu.isInitialized());
  EXPECT_EQ(gpu.rigidData().stream_handle, 77u);
  EXPECT_THROW_MESSAGE(gpu.syncPosesGpuToCpu(), std::runtime_error,
                       "PhysicsGpuSystem::syncPosesGpuToCpu is not implemented yet");

  // A copy of the view shares ownership of the buffer. It is taken before invalidate() so that the
  // old memory can still be read below after the system has dropped its own views.
  const GpuArrayView kept = gpu.rigidData();
  gpu.invalidate();
  EXPECT_THROW_MESSAGE(gpu.fetchRigidData(), std::runtime_error, "PhysicsGpuSystem is not initialized");
  EXPECT_THROW_MESSAGE(gpu.stepStart(), std::runtime_error, "PhysicsGpuSystem is not initialized");
  // After invalidate() the accessors stay callable and return default views with null data and an
  // unknown type, so a caller can test for that instead of reading old memory.
  EXPECT_EQ(gpu.rigidData().data, nullptr);
  EXPECT_EQ(gpu.rigidData().dtype, SimDType::UNKNOWN);
  // The copy still owns its (old) buffer: stale, not dangling.
  ASSERT_TRUE(kept.owner);
  // Nothing has been fetched into this buffer, so its first float is still the zero it was
  // allocated with.
  EXPECT_EQ(static_cast<const float*>(kept.data)[0], 0.0f);
  gpu.setCudaStream(5);
  gpu.init();
  EXPECT_EQ(gpu.rigidData().stream_handle, 5u);
}

TEST(PhysicsGpuSystemLifecycle, EmptySceneWithoutContactsAllocatesNothing) {
  // With no bodies, no robots and zero contact capacity, every view checked here has a first
  // dimension of 0 and a null pointer.
  Scene s;
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  for (const GpuArrayView* v : {&gpu.rigidData(), &gpu.articulationLinkData(), &gpu.articulationJointPositions(),
                                &gpu.contactPairs(), &gpu.contactPoints()}) {
    EXPECT_EQ(v->data, nullptr) << v->name;
    EXPECT_EQ(v->shape[0], 0) << v->name;
  }
  EXPECT_EQ(gpu.articulationMaxLinks(), 0u);
  // The maximum is 6 even without a robot: zero joint DOFs plus the six columns of a free root.
  // Code that sizes arrays from it must not take a non-zero value as a sign that robots exist.
  EXPECT_EQ(gpu.articulationMaxGeneralizedDofs(), 6u);
  EXPECT_EQ(gpu.articulationMaxJacobianRows(), 0u);
  // A fetch with no rows is allowed and does nothing. The version stays at 0, because it counts
  // only fetches and applies that had rows to work on.
  EXPECT_NO_THROW(gpu.fetchRigidData());
  EXPECT_EQ(gpu.rigidData().version, 0u);

  // Leaving out the two capacities keeps their defaults, which are not zero, so contact buffers
  // exist even in an empty scene. Unused entries hold sentinels instead of zeros: -1 in the body
  // references, checked at the last of the first pair's six columns, and 0xFFFFFFFF in the pair
  // indices. Row 0 can thus not be mistaken for an empty entry.
  PhysicsGpuSystem defaults(&s.world, GpuPhysicsConfig{-1});
  defaults.init();
  EXPECT_NE(defaults.contactPairs().data, nullptr);
  EXPECT_EQ(static_cast<const int32_t*>(defaults.contactPairBodyRefs().data)[5], -1);
  EXPECT_EQ(static_cast<const uint32_t*>(defaults.contactPointPairIndices().data)[0], 0xFFFFFFFFu);
}

// The chain with its root on a slide of its own: 3 links, 3 DOFs.
Asset::ArticulationDesc chainOnARail() {
  Asset::ArticulationDesc desc = chain();
  // Entry 0 is the root's own joint list. Filling it gives the root a sliding joint along x, which
  // adds one DOF to the two hinges without adding a link.
  desc.joints[0] = {robots::prismatic(Eigen::Vector3f::UnitX(), "rail")};
  return desc;
}

// The expected numbers follow two sums. Generalised DOFs are the joint DOFs plus 6 if the root is
// free and has no joints of its own: 2 + 6 = 8 for the free chain. Jacobian rows are 6 for each
// link that can move: 2 * 6 = 12 when the base is fixed, 3 * 6 = 18 when it is free or on a rail.
struct CountCase {
  const char* label;
  Asset::ArticulationDesc (*robot)();
  bool fixed;
  uint32_t dofs, generalized, jacobianRows;
};
class PhysicsGpuSystemCounts : public testing::TestWithParam<CountCase> {};

TEST_P(PhysicsGpuSystemCounts, GeneralizedDofsAndJacobianRows) {
  Scene s;
  HX::Test::StreamCapture err(std::cerr);  // a free base config on a rail warns (ArticulationBuild)
  Articulation& a = s.addRobot(GetParam().robot(), GetParam().fixed);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  const uint32_t row = gpu.articulationRow(a);
  EXPECT_EQ(gpu.articulationLinkCount(row), 3u);
  EXPECT_EQ(gpu.articulationDofCount(row), GetParam().dofs);
  EXPECT_EQ(gpu.articulationGeneralizedDofCount(row), GetParam().generalized);
  EXPECT_EQ(gpu.articulationJacobianRowCount(row), GetParam().jacobianRows);
  // The scene holds one robot, so row 1 is the first row out of range.
  EXPECT_THROW_MESSAGE(gpu.articulationLinkCount(1), std::runtime_error, "articulation row is out of range");
  // Rows are assigned by init(). A box or robot created afterwards has none, and looking it up
  // throws until the system is initialised again; it never returns some other body's row.
  RigidDynamic late = s.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(0, 9, 1), HX::Test::kIdentity, 1.0f);
  EXPECT_THROW_MESSAGE(gpu.rigidRow(late), std::runtime_error, "PhysicsGpuSystem could not find the rigid actor row");
  Articulation other = robots::buildRobot(s.world, chain(), ArticulationConfig::fixedBase());
  EXPECT_THROW_MESSAGE(gpu.articulationRow(other), std::runtime_error,
                       "PhysicsGpuSystem could not find the articulation row");
}

// A root on joints of its own has no root columns under either base
// configuration, and keeps its Jacobian rows: it moves.
INSTANTIATE_TEST_SUITE_P(Bases, PhysicsGpuSystemCounts,
                         testing::Values(CountCase{"Fixed", chain, true, 2, 2, 12},
                                         CountCase{"Free", chain, false, 2, 8, 18},
                                         CountCase{"RootOnARailFixed", chainOnARail, true, 3, 3, 18},
                                         CountCase{"RootOnARailFree", chainOnARail, false, 3, 3, 18}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- layouts ---------------------------------------------------------------

struct ViewCase {
  // A pointer to the accessor, so that one test body can check all the views. The accessor returns
  // a reference to the system's own view.
  const GpuArrayView& (PhysicsGpuSystem::*view)() const;
  const char* name;
  SimDType dtype;
  std::vector<int64_t> shape;  // R = 3, A = 2, L = 3, D = 2, P = 4, Q = 5
};
class PhysicsGpuSystemViews : public testing::TestWithParam<ViewCase> {};

// The counts of boxes, robots, links, DOFs, pairs and points are chosen so that swapped dimensions
// mostly show up in the shape. No fetch is made, so each version must still be 0.
TEST_P(PhysicsGpuSystemViews, NameTypeShapeStrides) {
  Scene s;
  s.addBoxes(3);
  s.addRobot(chain(), true);
  s.addRobot(chain(), false);
  PhysicsGpuSystem gpu(&s.world, hostConfig(4, 5));
  gpu.setCudaStream(9);
  gpu.init();
  const ViewCase& c = GetParam();
  const GpuArrayView& v = (gpu.*c.view)();
  EXPECT_EQ(v.name, c.name);
  EXPECT_EQ(v.dtype, c.dtype);
  EXPECT_EQ(v.shape, c.shape);
  std::vector<int64_t> strides(c.shape.size(), 1);
  // Strides count elements, not bytes, in row-major order. For shape {2, 3, 13} the last stride is
  // 1, then 1 * 13 = 13, then 13 * 3 = 39, giving {39, 13, 1}. With a single dimension the loop
  // body does not run and the stride stays 1.
  for (size_t i = c.shape.size(); i-- > 1;) strides[i - 1] = strides[i] * c.shape[i];
  EXPECT_EQ(v.strides, strides);
  EXPECT_NE(v.data, nullptr);
  EXPECT_EQ(v.memory_type, SimMemoryType::CPU_HOST);
  EXPECT_EQ(v.lifetime, Sim::SimLifetimePolicy::EXTERNAL_OWNER);
  EXPECT_EQ(v.device_id, -1);
  EXPECT_EQ(v.stream_handle, 9u);
  EXPECT_EQ(v.version, 0u);
  // Each buffer starts on a 64-byte boundary, and this has to hold for the integer contact buffers
  // as well as for the float ones.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data) % 64, 0u);
}

// These are the views that init() allocates at once. The raw contact pairs are a flat byte array:
// 320 bytes for a capacity of 4 pairs, or 80 bytes a pair. The two counts are arrays of one
// element, not scalars.
INSTANTIATE_TEST_SUITE_P(
    Eager, PhysicsGpuSystemViews,
    testing::Values(
        ViewCase{&PhysicsGpuSystem::rigidData, "physics_rigid_data", SimDType::FLOAT32, {3, 13}},
        ViewCase{&PhysicsGpuSystem::rigidForce, "physics_rigid_force", SimDType::FLOAT32, {3, 3}},
        ViewCase{&PhysicsGpuSystem::rigidTorque, "physics_rigid_torque", SimDType::FLOAT32, {3, 3}},
        ViewCase{&PhysicsGpuSystem::articulationLinkData, "physics_articulation_link_data", SimDType::FLOAT32,
                 {2, 3, 13}},
        ViewCase{&PhysicsGpuSystem::articulationJointPositions, "physics_articulation_joint_positions",
                 SimDType::FLOAT32, {2, 2}},
        ViewCase{&PhysicsGpuSystem::articulationJointVelocities, "physics_articulation_joint_velocities",
                 SimDType::FLOAT32, {2, 2}},
        ViewCase{&PhysicsGpuSystem::articulationJointAccelerations, "physics_articulation_joint_accelerations",
                 SimDType::FLOAT32, {2, 2}},
        ViewCase{&PhysicsGpuSystem::articulationJointForces, "physics_articulation_joint_forces", SimDType::FLOAT32,
                 {2, 2}},
        ViewCase{&PhysicsGpuSystem::articulationTargetJointPositions, "physics_articulation_target_joint_positions",
                 SimDType::FLOAT32, {2, 2}},
        ViewCase{&PhysicsGpuSystem::articulationTargetJointVelocities,
                 "physics_articulation_target_joint_velocities", SimDType::FLOAT32, {2, 2}},
        ViewCase{&PhysicsGpuSystem::articulationLinkIncomingJointForces,
                 "physics_articulation_link_incoming_joint_forces", SimDType::FLOAT32, {2, 3, 6}},
        ViewCase{&PhysicsGpuSystem::contactPairs, "physics_contact_pairs_raw", SimDType::UINT8, {320}},
        ViewCase{&PhysicsGpuSystem::contactPairCount, "physics_contact_pair_count", SimDType::UINT32, {1}},
        ViewCase{&PhysicsGpuSystem::contactPairHeaders, "physics_contact_pair_headers", SimDType::UINT64, {4, 6}},
        ViewCase{&PhysicsGpuSystem::contactPairBodyRefs, "physics_contact_pair_body_refs", SimDType::INT32, {4, 6}},
        ViewCase{&PhysicsGpuSystem::contactPoints, "physics_contact_points", SimDType::FLOAT32, {5, 10}},
        ViewCase{&PhysicsGpuSystem::contactPointCount, "physics_contact_point_count", SimDType::UINT32, {1}},
        ViewCase{&PhysicsGpuSystem::contactPointPairIndices, "physics_contact_point_pair_indices", SimDType::UINT32,
                 {5}}));

TEST(PhysicsGpuSystemLayout, LazyViewsStayDefaultAndZeroDofsGiveEmptyColumns) {
  // Covers two kinds of view without memory: one whose shape is known but has zero columns, and
  // those that stay default until a fetch or prepare call needs them.
  Scene s;
  s.addRobot(rootOnly(), false);
  s.addRobot(rootOnly(), false);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  const GpuArrayView& q = gpu.articulationJointPositions();
  EXPECT_EQ(q.shape, (std::vector<int64_t>{2, 0}));
  // The stride rule gives 1 for the columns and 1 * 0 = 0 for the rows. The row count of 2 is kept
  // in the shape although there is nothing to address.
  EXPECT_EQ(q.strides, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(q.data, nullptr);
  // With zero columns, fetch, apply and clear must all return without touching the null pointer,
  // and none of them may count as a new version.
  gpu.fetchArticulationJointPositions();
  gpu.applyArticulationJointPositions();
  gpu.clearArticulationCommands();
  EXPECT_EQ(q.version, 0u);
  for (const GpuArrayView* v : {&gpu.rigidAccelerations(), &gpu.articulationLinkForces(),
                                &gpu.articulationDenseJacobians(), &gpu.articulationCentroidalBiasForces()}) {
    EXPECT_EQ(v->data, nullptr);
    EXPECT_EQ(v->dtype, SimDType::UNKNOWN);
    EXPECT_TRUE(v->shape.empty());
  }
  // One prepare call creates both the force and the torque view. Here they have 2 robots, 1 link
  // each and 3 components.
  gpu.prepareArticulationLinkCommands();
  EXPECT_EQ(gpu.articulationLinkForces().shape, (std::vector<int64_t>{2, 1, 3}));
  EXPECT_EQ(gpu.articulationLinkTorques().name, "physics_articulation_link_torques");
}

// Rebuilds the lookup by hand: it hashes the key, then probes forward until the key is found. Any
// change to the hash, the probing or the table size in the system has to be repeated here.
TEST(PhysicsGpuSystemLayout, ActorHashHoldsEveryActorAtItsProbedSlot) {
  for (int bodies : {1, 3}) {
    Scene s;
    s.addBoxes(bodies);
    PhysicsGpuSystem gpu(&s.world, hostConfig(8, 0));
    gpu.init();
    const std::vector<uint64_t>& keys = gpu.contactActorKeys();
    // One body gives 2 slots and three give 8. Both are powers of two, as the mask below needs,
    // and both leave slots empty, which is what ends the probe for a key that is not in the table.
    EXPECT_EQ(keys.size(), bodies == 1 ? 2u : 8u);
    for (int i = 0; i < bodies; ++i) {
      // The key is the address of the body's record. Zero can therefore mark an empty slot.
      const uint64_t key = reinterpret_cast<uintptr_t>(s.boxes[i].record());
      // The address is shifted right by 4, cut to 32 bits and multiplied in 32-bit arithmetic,
      // where overflow wraps by design. The mask then keeps the low bits as the slot. Doing the
      // product in 64 bits and masking later gives the same low bits, but the shift and the
      // constant must match the system's.
      uint64_t slot = (static_cast<uint32_t>(key >> 4) * 0x7F4A7C15u) & (keys.size() - 1);
      while (keys[slot] != key && keys[slot] != 0) slot = (slot + 1) & (keys.size() - 1);
      ASSERT_EQ(keys[slot], key);
      // Each slot has three integers in a parallel array, hence the factor 3. For a rigid body the
      // first is 0 and the second is its row, the same one that rigidRow() returns.
      EXPECT_EQ(gpu.contactActorBodyRefs()[3 * slot], 0);
      EXPECT_EQ(gpu.contactActorBodyRefs()[3 * slot + 1], int32_t(gpu.rigidRow(s.boxes[i])));
    }
  }
}

// ---- fetches and applies ---------------------------------------------------

TEST(PhysicsGpuSystemRigid, FetchApplyAndVersions) {
  // Without gravity, velocities come from the applied force alone, and the step made inside init()
  // leaves the resting boxes exactly where they were put.
  PhysicsConfig weightless = PhysicsConfig::zUp();
  weightless.gravity = glm::vec3(0.0f);
  Scene s(weightless);
  s.addBoxes(4);
  s.boxes[1].setGlobalPose({glm::vec3(1, 2, 3), HX::Test::kIdentity});
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  EXPECT_EQ(gpu.rigidRow(s.boxes[3]), 3u);
  gpu.fetchRigidData();
  gpu.fetchRigidData();
  EXPECT_EQ(gpu.rigidData().version, 2u);
  float* rows = static_cast<float*>(gpu.rigidData().data);
  // Row 1 begins at float 13. The layout is position, then the quaternion as x, y, z, w, then
  // linear and angular velocity, so the identity rotation has its 1 at index 6. The comparison is
  // on bytes, so even a negative zero would fail.
  const float expected[] = {1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(rows + 13, expected, sizeof expected), 0);

  // Move every row in the buffer; apply row 2 only.
  for (int i = 0; i < 4; ++i) rows[13 * i + 2] = 7.0f;
  std::vector<int32_t> two{2};
  const GpuArrayView idx = indexView(two);
  gpu.applyRigidData(&idx);
  // Applies raise the version as fetches do: two fetches and one apply make 3.
  EXPECT_EQ(gpu.rigidData().version, 3u);
  // All four rows were changed in the buffer but the index list names only row 2. Box 1 must keep
  // the 3 it was placed at, and boxes 0 and 3 their starting height of 1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.boxes[i].getGlobalPose().position.z, i == 2 ? 7.0f : (i == 1 ? 3.0f : 1.0f));

  // A force applied once changes momentum by F·dt, and nothing after.
  float* force = static_cast<float*>(gpu.rigidForce().data);
  force[0] = 10.0f;
  gpu.applyRigidForce();
  s.world.step();
  // 10 N over one step gives a momentum of 10 * dt. The second step must leave it unchanged, which
  // shows that an applied force lasts for one step although the buffer still holds it.
  const float impulse = 10.0f * s.world.lastStepDt();
  EXPECT_NEAR(s.boxes[0].getLinearVelocity().x * s.boxes[0].getMass(), impulse, 1e-4f);
  s.world.step();
  EXPECT_NEAR(s.boxes[0].getLinearVelocity().x * s.boxes[0].getMass(), impulse, 1e-4f);
  EXPECT_EQ(force[0], 10.0f);  // buffers keep their contents
  // Clearing zeroes the command buffers and counts as a change, so the force view's version goes
  // from 1 after the apply to 2.
  gpu.clearRigidCommands();
  EXPECT_EQ(force[0], 0.0f);
  EXPECT_EQ(gpu.rigidForce().version, 2u);
}

// A batch with one non-finite row is refused whole: no body moves, no version
// changes.
TEST(PhysicsGpuSystemRigid, NonFiniteRowRefusesTheWholeBatch) {
  Scene s;
  s.addBoxes(3);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  gpu.fetchRigidData();
  float* rows = static_cast<float*>(gpu.rigidData().data);
  for (int i = 0; i < 3; ++i) rows[13 * i + 2] = 9.0f;
  // Velocities begin at column 7 and the angular part at column 10, so column 11 is its y
  // component. Putting the fault in the last row matters: an apply that checked and wrote row by
  // row would have moved boxes 0 and 1 before finding it.
  rows[13 * 2 + 11] = std::numeric_limits<float>::quiet_NaN();  // last row's angular velocity
  try {
    gpu.applyRigidData();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "physics_rigid_data row 2, column 11 must be finite");
  }
  // No box may have taken the height of 9 from the buffer, and the version is still the 1 left by
  // the fetch.
  for (const RigidDynamic& box : s.boxes) EXPECT_NE(box.getGlobalPose().position.z, 9.0f);
  EXPECT_EQ(gpu.rigidData().version, 1u);

  float* force = static_cast<float*>(gpu.rigidForce().data);
  force[0] = 10.0f;
  // Box 0 has a valid force and box 2 an infinite one. After the refused apply a step is taken,
  // and box 0 must still have exactly zero x velocity, so no part of the batch was queued.
  force[2 * 3] = std::numeric_limits<float>::infinity();
  EXPECT_THROW(gpu.applyRigidForce(), std::invalid_argument);
  s.world.step();
  EXPECT_EQ(s.boxes[0].getLinearVelocity().x, 0.0f);
}

TEST(PhysicsGpuSystemArticulation, PoseFetchLeavesVelocitiesAndClearsSelectedRows) {
  Scene s;
  for (int i = 0; i < 3; ++i) s.addRobot(chain(), true).setKPs({50.0f, 50.0f});
  for (Articulation& a : s.robots) {
    a.setKDs({1.0f, 1.0f});
    a.setEffortLimits({100.0f, 100.0f});
    a.setDofState({0.3f, -0.2f}, {1.0f, 2.0f});
  }
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  float* link = static_cast<float*>(gpu.articulationLinkData().data);
  // Column 7 is the first velocity column of the root link. The pose fetch writes columns 0 to 6
  // only, so this marker has to survive, though the fetch still raises the version of the view it
  // shares with the velocities.
  link[7] = 42.0f;
  gpu.fetchArticulationLinkPose();
  EXPECT_EQ(link[7], 42.0f);
  EXPECT_EQ(gpu.articulationLinkData().version, 1u);

  gpu.fetchArticulationJointPositions();
  float* targets = static_cast<float*>(gpu.articulationTargetJointPositions().data);
  float* targetVel = static_cast<float*>(gpu.articulationTargetJointVelocities().data);
  float* forces = static_cast<float*>(gpu.articulationJointForces().data);
  // Six values are three robots with two DOFs each. The 9s exist only in the buffers, since
  // nothing is applied before the clear.
  std::fill_n(targets, 6, 9.0f);
  std::fill_n(targetVel, 6, 9.0f);
  std::fill_n(forces, 6, 9.0f);
  std::vector<int32_t> rows{0, 2};
  const GpuArrayView idx = indexView(rows);
  gpu.clearArticulationCommands(&idx);
  const float* q = static_cast<const float*>(gpu.articulationJointPositions().data);
  for (int a = 0; a < 3; ++a)
    for (int d = 0; d < 2; ++d) {
      const bool cleared = a != 1;
      // Clearing sets position targets to the robot's joint positions, not to zero, so a drive
      // holds the pose it has instead of pulling towards the zero pose. Velocity targets and
      // forces do go to zero. Row 1 is not in the index list and keeps its 9s.
      EXPECT_EQ(targets[2 * a + d], cleared ? q[2 * a + d] : 9.0f);
      EXPECT_EQ(targetVel[2 * a + d], cleared ? 0.0f : 9.0f);
      EXPECT_EQ(forces[2 * a + d], cleared ? 0.0f : 9.0f);
    }
  const Detail::ArticulationSim& sim = *Detail::ArticulationSim::of(s.robots[1]);
  EXPECT_EQ(sim.rows->dofs()[0].targetPosition, 0.0);  // row 1 not applied
  // Reading the targets back from the robots separates what reached them from what was only in the
  // buffer. Row 0 returns its joint position, so the clear wrote through to its drives. Row 1
  // returns 0 in place of 9, because its buffer values were never applied.
  gpu.fetchArticulationTargetJointPositions();
  EXPECT_EQ(targets[0], q[0]);
  EXPECT_EQ(targets[2], 0.0f);
}

TEST(PhysicsGpuSystemArticulation, BatchedTargetsAreReachedAsWithSetDriveTargets) {
  Scene s;
  Articulation& a = s.addRobot(chain(), true);
  a.setKPs({200.0f, 200.0f});
  a.setKDs({20.0f, 20.0f});
  a.setEffortLimits({1000.0f, 1000.0f});
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  float* targets = static_cast<float*>(gpu.articulationTargetJointPositions().data);
  // Joint order and buffer column order can differ, so each value has to go through this mapping.
  // The row offset is missing only because this scene has a single robot in row 0.
  const std::vector<int> column = a.getDofGpuIndices();
  targets[column[0]] = 0.4f;
  targets[column[1]] = -0.3f;
  gpu.applyArticulationTargetJointPositions();
  HX::Test::run(s.world, 300);
  // 300 steps give the drives time to settle. The tolerance of 0.02 rad leaves room for the sag of
  // a drive of finite stiffness under gravity.
  EXPECT_NEAR(a.getDofPositions()[0], 0.4f, 0.02f);
  EXPECT_NEAR(a.getDofPositions()[1], -0.3f, 0.02f);
}

// The joints of a root on a rail are columns of the joint views like any
// other joint's: written positions move the root along its rail; a written
// root pose moves the rail with it, the joints keeping their positions.
TEST(PhysicsGpuSystemArticulation, RootJointsAreBatchedLikeAnyOthers) {
  Scene s;
  Articulation& a = s.addRobot(chainOnARail(), true);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  const std::vector<int> column = a.getDofGpuIndices();
  float* q = static_cast<float*>(gpu.articulationJointPositions().data);
  const std::vector<float> written{0.3f, 0.2f, -0.1f};
  for (int d = 0; d < 3; ++d) q[column[d]] = written[d];
  gpu.applyArticulationJointPositions();
  // Written positions are read back exactly, without a step in between. The link pose fetched next
  // must agree at once too: the rail value of 0.3 places the root at x = 0.3.
  EXPECT_EQ(a.getDofPositions(), written);
  gpu.fetchArticulationLinkPose();
  float* link = static_cast<float*>(gpu.articulationLinkData().data);
  EXPECT_NEAR(link[0], 0.3f, 1e-6f);
  EXPECT_NEAR(link[2], 0.0f, 1e-6f);

  link[0] += 1.0f;
  link[2] += 0.5f;
  // The rail's position stays 0.3 while the root goes to x = 1.3, so the start of the rail must
  // now be at x = 1.0. The zero rail position written below checks this.
  gpu.applyArticulationRootPose();
  EXPECT_NEAR(a.getRootPositionFlat()[0], 1.3f, 1e-5f);
  EXPECT_NEAR(a.getRootPositionFlat()[2], 0.5f, 1e-5f);
  // The buffer is overwritten with zeros first; otherwise the values left from the earlier write
  // would pass the check even if the fetch did nothing.
  std::fill_n(q, 3, 0.0f);
  gpu.fetchArticulationJointPositions();
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(q[column[d]], written[d], 1e-6f) << d;
  // At rail position 0 the root is where the moved rail starts.
  for (int d = 0; d < 3; ++d) q[column[d]] = 0.0f;
  gpu.applyArticulationJointPositions();
  EXPECT_NEAR(a.getRootPositionFlat()[0], 1.0f, 1e-5f);
}

TEST(PhysicsGpuSystemArticulation, JointAccelerationIsTheVelocityChangeOverTheLastStep) {
  Scene s;
  Articulation& a = s.addRobot(robots::pendulum(Eigen::Vector3f::UnitX()), true);
  // Starting 1.2 rad from hanging gives gravity a lever arm, so the acceleration is large enough
  // for a relative tolerance to mean something.
  a.setDofState({1.2f}, {0.0f});
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();  // steps once
  const float before = a.getDofVelocities()[0];
  s.world.step();
  const float after = a.getDofVelocities()[0];
  gpu.fetchArticulationJointAccelerations();
  const float acceleration = static_cast<const float*>(gpu.articulationJointAccelerations().data)[0];
  EXPECT_NEAR(acceleration, (after - before) / s.world.lastStepDt(), 1e-3f * std::abs(acceleration));
  EXPECT_GT(std::abs(acceleration), 1.0f);  // gravity pulls the bob down
  EXPECT_EQ(gpu.articulationJointAccelerations().version, 1u);

  // Link accelerations: the bob's world velocity change over the same step.
  gpu.fetchArticulationLinkVel();
  // The next fetch overwrites the same buffer, so the old velocities must be copied out first. 26
  // floats are two links of 13.
  std::vector<float> start(static_cast<const float*>(gpu.articulationLinkData().data),
                           static_cast<const float*>(gpu.articulationLinkData().data) + 26);
  s.world.step();
  gpu.fetchArticulationLinkVel();
  gpu.fetchArticulationLinkAccelerations();
  const GpuArrayView& la = gpu.articulationLinkAccelerations();
  EXPECT_EQ(la.shape, (std::vector<int64_t>{1, 2, 6}));
  const float* now = static_cast<const float*>(gpu.articulationLinkData().data);
  const float* acc = static_cast<const float*>(la.data);
  // The offsets select link 1, the bob. Its accelerations start at float 6, linear then angular.
  // Its state row starts at 13, with linear velocity 7 floats in and angular velocity 10 floats
  // in.
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(acc[6 + c], (now[13 + 7 + c] - start[13 + 7 + c]) / s.world.lastStepDt(), 1e-2f) << c;
    EXPECT_NEAR(acc[6 + 3 + c], (now[13 + 10 + c] - start[13 + 10 + c]) / s.world.lastStepDt(), 1e-2f) << c;
    EXPECT_EQ(acc[c], 0.0f);  // the fixed base
  }
}

// The static wrench link k's parent holds it with: the weight of the link
// and every link after it (a chain), world frame, about the link's origin.
std::pair<glm::vec3, glm::vec3> staticIncoming(const Articulation& a, int k, const glm::vec3& gravity) {
  const Detail::ArticulationSim& sim = *Detail::ArticulationSim::of(a);
  // Frames are indexed by Bullet link number plus one. Bullet numbers the base -1, so the base
  // takes entry 0 and link 0 takes entry 1.
  const std::vector<btTransform>& frames = sim.frames();
  const glm::vec3 origin = sim.linkPose(k, frames).position;
  glm::vec3 force(0.0f), torque(0.0f);
  for (int i = k; i < a.numLinks(); ++i) {
    // Support is the force that cancels a link's weight, so it points against gravity. Its moment
    // is taken from the origin of link k to the origin of each link's Bullet frame, and the loop
    // adds them up. This is valid only for an unbranched chain, where the links after k are
    // exactly those that k carries.
    const glm::vec3 support = -sim.mass[i] * gravity;
    force += support;
    torque += glm::cross(Detail::toGlm(frames[sim.bulletLink[i] + 1].getOrigin()) - origin, support);
  }
  return {force, torque};
}

struct IncomingCase {
  const char* name;
  Asset::ArticulationDesc desc;
  glm::vec3 gravity;
  std::vector<float> target;  // held by stiff drives; empty: hangs free
  float leverTorque;          // |torque| at link 1's joint: m g r
};

TEST(PhysicsGpuSystemArticulation, IncomingJointForceAtRestIsTheStaticLoadBelow) {
  // The lever torques are worked out by hand. The horizontal pendulum has 1 kg at 0.5 m: 9.81 *
  // 0.5 = 4.905 N·m. The sideways chain has 1 kg at 0.1 m and 1 kg at 0.4 m from the first joint,
  // which also makes 9.81 * 0.5 = 4.905 N·m.
  const IncomingCase cases[] = {
      {"hanging pendulum", robots::pendulum(Eigen::Vector3f::UnitX()), {0, 0, -9.81f}, {}, 0.0f},
      {"horizontal pendulum", robots::pendulum(Eigen::Vector3f::UnitX()), {0, 0, -9.81f}, {1.5707963f},
       1.0f * 9.81f * 0.5f},
      // The chain's links stick out along -z across a gravity along x.
      {"sideways chain", chain(), {-9.81f, 0, 0}, {0.0f, 0.0f}, 9.81f * (1.0f * 0.1f + 1.0f * 0.4f)},
  };
  for (const IncomingCase& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsConfig config = PhysicsConfig::zUp();
    config.gravity = c.gravity;
    Scene s(config);
    Articulation& a = s.addRobot(c.desc, true);
    // The robot is placed at the target as well as driven to it, so it starts at rest in the
    // tested pose and the 400 steps only have to remove a small sag. With no target it keeps no
    // drives and hangs.
    if (!c.target.empty()) {
      const std::vector<float> stiff(c.target.size(), 4000.0f), damping(c.target.size(), 200.0f);
      a.setKPs(stiff);
      a.setKDs(damping);
      a.setEffortLimits(std::vector<float>(c.target.size(), 1e4f));
      a.setDofState(c.target, std::vector<float>(c.target.size(), 0.0f));
      a.setDriveTargets(c.target);
    }
    PhysicsGpuSystem gpu(&s.world, hostConfig());
    gpu.init();
    HX::Test::run(s.world, 400);
    gpu.fetchArticulationLinkPose();
    gpu.fetchArticulationLinkIncomingJointForce();
    const GpuArrayView& view = gpu.articulationLinkIncomingJointForces();
    EXPECT_EQ(view.version, 1u);
    const float* incoming = static_cast<const float*>(view.data);
    const float* poses = static_cast<const float*>(gpu.articulationLinkData().data);
    for (int k = 0; k < a.numLinks(); ++k) {
      SCOPED_TRACE(k);
      const auto [force, torque] = staticIncoming(a, k, c.gravity);
      // The fetched wrench is in the link's own frame while the expected one is in the world
      // frame, hence the inverse rotation. Rows store quaternions as x, y, z, w but the glm
      // constructor takes w first, so index 6 leads.
      const glm::quat toBody = glm::conjugate(glm::quat(poses[13 * k + 6], poses[13 * k + 3], poses[13 * k + 4],
                                                        poses[13 * k + 5]));
      const glm::vec3 f = toBody * force, t = toBody * torque;
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(incoming[6 * k + i], f[i], 1e-3f * glm::length(force));
        EXPECT_NEAR(incoming[6 * k + 3 + i], t[i], 1e-3f * glm::length(force) + 1e-4f);
      }
      // Checks link 1 a second time by lengths, which do not depend on the frame. The torque is
      // compared with the hand-computed lever instead of staticIncoming(), so a mistake common to
      // the helper and the system would still show.
      if (k == 1) {
        EXPECT_NEAR(glm::length(glm::vec3(incoming[6], incoming[7], incoming[8])), glm::length(force), 1e-4f);
        EXPECT_NEAR(glm::length(glm::vec3(incoming[9], incoming[10], incoming[11])), c.leverTorque,
                    0.01f * c.leverTorque + 1e-4f);
      }
    }
  }
}

// A static tray (a fixed base without DOFs and without mass, whose colliders
// are static bodies) is held up by the world with the weight it carries: a
// 2 kg box resting on it.
TEST(PhysicsGpuSystemArticulation, IncomingJointForceOfAStaticTrayIsTheWeightItCarries) {
  Scene s;
  robots::RobotBody slab;
  // Zero mass and zero inertia on a fixed base leave nothing of the tray's own weight in the
  // result: the wrench can come only from contact with the load.
  slab.inertial = robots::pointMass(0.0f, Eigen::Vector3f::Zero(), 0.0f);
  slab.hasCollision = true;
  Asset::CollisionGeomDesc floor;
  floor.type = Asset::CollisionGeomDesc::BOX;
  floor.size = Eigen::Vector3f(0.5f, 0.5f, 0.05f);
  slab.collision = {floor};
  Articulation tray = robots::buildRobot(s.world, robots::describe({slab}), ArticulationConfig::fixedBase());
  tray.resetRoot(PhysicsPose{glm::vec3(0, 0, 0.5f), HX::Test::kIdentity});
  // Half extents of 0.1 m at density 250 give 0.2 * 0.2 * 0.2 * 250 = 2 kg. The box starts 1 cm
  // above its resting height of 0.5 + 0.05 + 0.1 = 0.65 m.
  RigidDynamic load = s.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(0.1f, 0, 0.66f), HX::Test::kIdentity, 250.0f);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  HX::Test::run(s.world, 240);
  // The load must have come to rest on the tray before the reading means anything, so a box that
  // slid off or is still bouncing stops the test here.
  ASSERT_NEAR(load.getGlobalPose().position.z, 0.65f, 0.005f);
  gpu.fetchArticulationLinkIncomingJointForce();
  const float* incoming = static_cast<const float*>(gpu.articulationLinkIncomingJointForces().data);
  // The tray is held up with +19.62 N along z. With the load 0.1 m along x, the moment about the
  // tray's origin is the cross product of (0.1, 0, h) and (0, 0, 19.62), whose y component is -0.1
  // * 19.62 = -1.962 N·m, whatever the height h.
  const float weight = 2.0f * 9.81f;
  EXPECT_NEAR(incoming[0], 0.0f, 0.01f * weight);
  EXPECT_NEAR(incoming[1], 0.0f, 0.01f * weight);
  EXPECT_NEAR(incoming[2], weight, 0.01f * weight);
  // About the tray's origin, the load 0.1 m along x.
  EXPECT_NEAR(incoming[4], -0.1f * weight, 0.01f * weight);
}

TEST(PhysicsGpuSystemArticulation, IncomingJointForceInFreeFallAndUnderAPush) {
  Scene s;
  s.addRobot(chain(), false);  // falls freely
  s.addRobot(robots::pendulum(Eigen::Vector3f::UnitX()), true);
  // References are taken only now, after both robots are in the vector. The pendulum is then moved
  // 3 m aside, and the two are looked up by row below instead of assuming an order.
  Articulation &free = s.robots[0], &held = s.robots[1];
  held.resetRoot({glm::vec3(3, 0, 2), HX::Test::kIdentity});
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  HX::Test::run(s.world, 10);
  // A push on the bob over one step: the pivot holds it back, its momentum
  // changes by the difference.
  gpu.prepareArticulationLinkCommands();
  float* forces = static_cast<float*>(gpu.articulationLinkForces().data);
  // The longest robot sets the spacing for all: L is 3 because of the chain, though the pendulum
  // has only 2 links. A record for link 1 is therefore at (row * L + 1) * 3, and using the
  // pendulum's own link count would address the wrong robot's data.
  const uint32_t L = gpu.articulationMaxLinks(), heldRow = gpu.articulationRow(held);
  forces[(heldRow * L + 1) * 3 + 1] = 20.0f;  // +y, across the hinge axis x: the joint resists none of it
  forces[(heldRow * L + 1) * 3 + 0] = 10.0f;  // +x, along the axis: the joint holds all of it
  gpu.applyArticulationLinkForces();
  s.world.step();
  gpu.fetchArticulationLinkPose();
  gpu.fetchArticulationLinkIncomingJointForce();
  const float* incoming = static_cast<const float*>(gpu.articulationLinkIncomingJointForces().data);
  const uint32_t freeRow = gpu.articulationRow(free);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(incoming[freeRow * L * 6 + i], 0.0f);
  // In free fall nothing holds anything up: weightless links, unloaded joints
  // (up to the root damping's drag, under 1% of a link's weight).
  for (int i = 6; i < 18; ++i) EXPECT_NEAR(incoming[freeRow * L * 6 + i], 0.0f, 0.1f) << i;
  // The held bob: along the hinge axis the pivot takes the push back whole.
  const float* bob = incoming + (heldRow * L + 1) * 6;
  // The entry is the force the parent puts on the bob, so it is opposite to the push: +10 N along
  // the hinge axis is answered by -10 N.
  EXPECT_NEAR(bob[0], -10.0f, 0.05f);
  // Across it the bob, nearly a point mass on its arm, takes the push almost
  // free: m a = F, and the pivot carries the weight and the centripetal pull.
  const float omega = held.getLinkAngularVelocitiesFlat()[3];
  EXPECT_NEAR(bob[1], 0.0f, 0.2f);
  // The centripetal term is m * w * w * r with a mass of 1 kg and an arm of 0.5 m, added to the
  // weight of 9.81 N. The speed is read after the step, from the x component of link 1's angular
  // velocity.
  EXPECT_NEAR(bob[2], 9.81f + omega * omega * 0.5f, 0.05f);
  // The push lasts its step: on the two after it the pivot holds nothing
  // along the axis.
  for (int step = 0; step < 2; ++step) {
    s.world.step();
    gpu.fetchArticulationLinkPose();
    gpu.fetchArticulationLinkIncomingJointForce();
    const float* after = static_cast<const float*>(gpu.articulationLinkIncomingJointForces().data);
    EXPECT_NEAR(after[(heldRow * L + 1) * 6], 0.0f, 0.05f) << "step " << step;
  }
}

TEST(PhysicsGpuSystemRigid, AccelerationsAreTheVelocityChangeOverTheLastStep) {
  PhysicsConfig c = PhysicsConfig::zUp();
  // The flag has to be set before the world is built from the configuration. Without it the fetch
  // throws, as the messages test below checks.
  c.enable_body_accelerations = true;
  Scene s(c);
  s.addBoxes(2);
  // Box 1 rises at 3 m/s while box 0 falls. Both must still report -9.81, which tells an
  // acceleration apart from a velocity.
  s.boxes[1].setLinearVelocity(glm::vec3(0, 0, 3));
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  // This view is created by its first fetch, so it is null even after init(). The fetch that
  // allocates it also counts as version 1.
  EXPECT_EQ(gpu.rigidAccelerations().data, nullptr);
  gpu.fetchRigidAccelerations();
  const GpuArrayView& v = gpu.rigidAccelerations();
  EXPECT_EQ(v.name, "physics_rigid_accelerations");
  EXPECT_EQ(v.shape, (std::vector<int64_t>{2, 6}));
  EXPECT_EQ(v.version, 1u);
  const float* a = static_cast<const float*>(v.data);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(a[6 * i + 2], -9.81f, 1e-3f);  // free fall
    EXPECT_NEAR(a[6 * i + 0], 0.0f, 1e-6f);
  }
}

TEST(PhysicsGpuSystemMessages, AccelerationFlagAndReleasedRows) {
  Scene plain;
  plain.addBoxes(1);
  plain.addRobot(chain(), true);
  PhysicsGpuSystem gpu(&plain.world, hostConfig());
  gpu.init();
  EXPECT_THROW_MESSAGE(gpu.fetchRigidAccelerations(), std::runtime_error,
                       "rigid acceleration requires PhysicsConfig.enable_body_accelerations=True");
  // Releasing a robot does not shift the other rows. Its row stays in the system's table, and the
  // next fetch that meets it throws and names the row.
  plain.robots[0].release();
  EXPECT_THROW_MESSAGE(gpu.fetchArticulationLinkPose(), std::runtime_error,
                       "PhysicsGpuSystem articulation row 0 was released; call init() again");
}

// A DOF apply checks every row (its values finite, its robot still there)
// before it writes any: a refused batch leaves every robot as it was, and a
// non-finite value is named before a released robot, wherever each is.
struct RefusedApply {
  const char* name;
  std::vector<int> released;  // robots released after init()
  int infinite_row;           // row whose first target is NaN (-1: none)
  const char* message;
};
void PrintTo(const RefusedApply& c, std::ostream* os) { *os << c.name; }

class PhysicsGpuSystemRefusedApply : public testing::TestWithParam<RefusedApply> {};

// Every robot gets a valid target of 0.5 except where the case spoils one. After the refusal each
// surviving robot must still have its original target of 0, including those in rows before the
// faulty one.
TEST_P(PhysicsGpuSystemRefusedApply, WritesNoRow) {
  const RefusedApply& c = GetParam();
  Scene s;
  constexpr int kRobots = 40;  // several ranges of rows on the workers
  for (int i = 0; i < kRobots; ++i) s.addRobot(chain(), true);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  float* targets = static_cast<float*>(gpu.articulationTargetJointPositions().data);
  std::fill_n(targets, 2 * kRobots, 0.5f);
  if (c.infinite_row >= 0) targets[2 * c.infinite_row] = std::numeric_limits<float>::quiet_NaN();
  for (int r : c.released) s.robots[r].release();
  // The two kinds of refusal may throw different exception types, so the check uses their common
  // base and relies on the message.
  EXPECT_THROW_MESSAGE(gpu.applyArticulationTargetJointPositions(), std::exception, c.message);
  for (int r = 0; r < kRobots; ++r) {
    const Detail::ArticulationSim* sim = Detail::ArticulationSim::of(s.robots[r]);
    if (!sim || !sim->rows) continue;  // released
    for (const Detail::JointDofRow& dof : sim->rows->dofs()) ASSERT_EQ(dof.targetPosition, 0.0) << "robot " << r;
  }
}

// In the second case robots 30 and 5 are released in that order, and row 5 must be named: the
// lowest row counts, not the first released or the first found by a worker. In the third, row 33's
// value is reported although the released row 2 comes before it, so all values are checked before
// any robot is.
INSTANTIATE_TEST_SUITE_P(
    Rows, PhysicsGpuSystemRefusedApply,
    testing::Values(
        RefusedApply{"ReleasedLate", {37}, -1, "PhysicsGpuSystem articulation row 37 was released; call init() again"},
        RefusedApply{"FirstReleasedNamed", {30, 5}, -1, "PhysicsGpuSystem articulation row 5 was released; call init() again"},
        RefusedApply{"NonFiniteBeforeReleased", {2}, 33,
                     "physics_articulation_target_joint_positions row 33, column 0 must be finite"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- index checks ----------------------------------------------------------

using Apply = std::function<void(PhysicsGpuSystem&, const GpuArrayView*)>;
// One entry for each kind of indexed call, with the wording it uses. The device and count messages
// are written out in full, while the other faults add a common ending to `label`.
struct Family {
  const char* name;
  Apply apply;
  const char* deviceMessage;
  const char* countMessage;  // with 5 elements over 4 rows, which it names
  const char* label;
};
// `spoil` starts from a valid view of rows 0 and 1 and breaks one thing in the view, or in the
// list behind it, so each case reaches exactly the check it is meant for.
struct IndexFault {
  const char* name;
  std::function<void(GpuArrayView&, std::vector<uint32_t>&)> spoil;
  const char* suffix;  // null: the family's device message; "count": its count message
};

const Family kFamilies[] = {
    {"RigidData", [](PhysicsGpuSystem& g, const GpuArrayView* i) { g.applyRigidData(i); },
     "sparse rigid data indices device_id does not match PhysicsGpuSystem",
     "sparse rigid data index count exceeds rigid count: 5 indices for 4 rows", "sparse rigid state"},
    {"RigidForce", [](PhysicsGpuSystem& g, const GpuArrayView* i) { g.applyRigidForce(i); },
     "sparse rigid command indices device_id does not match PhysicsGpuSystem",
     "sparse rigid command index count exceeds rigid count: 5 indices for 4 rows", "sparse rigid command"},
    {"RigidClear", [](PhysicsGpuSystem& g, const GpuArrayView* i) { g.clearRigidCommands(i); },
     "sparse rigid command clear indices device_id does not match PhysicsGpuSystem",
     "sparse rigid command clear index count exceeds source count: 5 indices for 4 rows", "sparse rigid command clear"},
    {"RootPose", [](PhysicsGpuSystem& g, const GpuArrayView* i) { g.applyArticulationRootPose(i); },
     "sparse articulation root indices device_id does not match PhysicsGpuSystem",
     "sparse articulation root index count exceeds articulation count: 5 indices for 4 rows", "sparse articulation root state"},
    {"JointVelocity", [](PhysicsGpuSystem& g, const GpuArrayView* i) { g.applyArticulationJointVelocities(i); },
     "sparse articulation command indices device_id does not match PhysicsGpuSystem",
     "sparse articulation command index count exceeds articulation count: 5 indices for 4 rows", "sparse articulation DOF command"},
    {"ArticulationClear", [](PhysicsGpuSystem& g, const GpuArrayView* i) { g.clearArticulationCommands(i); },
     "sparse articulation command clear indices device_id does not match PhysicsGpuSystem",
     "sparse articulation command clear index count exceeds source count: 5 indices for 4 rows", "sparse articulation command clear"},
};

// Resizing can move the list's storage, so the TooMany case points the view at it again. With four
// rows, 4 is the first index past the end. 0xFFFFFFFF is read as -1 through the int32 view, and
// 0x80000000 is passed as uint32, where it is a huge positive number that must be refused instead
// of wrapping to a negative one.
const IndexFault kFaults[] = {
    {"CudaView", [](GpuArrayView& v, auto&) { v.memory_type = SimMemoryType::CUDA_DEVICE, v.device_id = 0; }, nullptr},
    {"TooMany", [](GpuArrayView& v, auto& rows) { rows.resize(5), v.data = rows.data(), v.shape = {5}; }, "count"},
    {"Float", [](GpuArrayView& v, auto&) { v.dtype = SimDType::FLOAT32; }, " indices must be int32 or uint32"},
    {"NullData", [](GpuArrayView& v, auto&) { v.data = nullptr; }, " indices require a non-null data pointer"},
    {"TwoDims", [](GpuArrayView& v, auto&) { v.shape = {2, 1}; }, " indices must have shape [count], got [2, 1]"},
    {"Strided", [](GpuArrayView& v, auto&) { v.strides = {2}; }, " indices must be contiguous"},
    {"Negative", [](GpuArrayView&, auto& rows) { rows[1] = uint32_t(-1); }, " indices contain an invalid row"},
    {"PastEnd", [](GpuArrayView&, auto& rows) { rows[1] = 4; }, " indices contain an invalid row"},
    {"HighBit", [](GpuArrayView& v, auto& rows) { v.dtype = SimDType::UINT32, rows[1] = 0x80000000u; },
     " indices contain an invalid row"},
};

class PhysicsGpuSystemIndices : public testing::TestWithParam<std::tuple<Family, IndexFault>> {};

// Runs each of the 6 calls against each of the 9 faults, 54 cases in all. Boxes and robots both
// number four so that the count messages can say \"5 indices for 4 rows\" for either kind.
TEST_P(PhysicsGpuSystemIndices, RejectedBeforeAnythingIsApplied) {
  const auto& [family, fault] = GetParam();
  Scene s;
  s.addBoxes(4);
  for (int i = 0; i < 4; ++i) s.addRobot(chain(), true);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  gpu.fetchRigidData();
  gpu.fetchArticulationJointPositions();
  // The list is stored unsigned although the view calls it int32. Both types have the same size,
  // so one list can serve the negative and the high-bit cases.
  std::vector<uint32_t> rows{0, 1};
  GpuArrayView v;
  v.data = rows.data();
  v.dtype = SimDType::INT32;
  v.shape = {2};
  fault.spoil(v, rows);
  const std::string expected = fault.suffix == nullptr ? family.deviceMessage
                               : std::string(fault.suffix) == "count"
                                   ? family.countMessage
                                   : std::string(family.label) + fault.suffix;
  // A height of 50 is left waiting in row 0, which the index list does select. If a bad list were
  // noticed only after writing began, box 0 would jump there.
  static_cast<float*>(gpu.views().rigid_data.data)[2] = 50.0f;  // row 0 z, applied only on success
  EXPECT_THROW_MESSAGE(family.apply(gpu, &v), std::runtime_error, expected);
  EXPECT_NE(s.boxes[0].getGlobalPose().position.z, 50.0f);
  EXPECT_EQ(gpu.rigidData().version, 1u);
}

TEST(PhysicsGpuSystemIndicesEmpty, EmptyListsSubmitNothing) {
  Scene s;
  s.addBoxes(2);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  // An empty list comes in two forms, a view with no shape at all and a shape of {0}, possibly
  // with a null pointer. Both must mean no rows. Only a null view pointer means all rows, so
  // confusing the two would overwrite the whole scene.
  GpuArrayView none;  // empty shape
  none.dtype = SimDType::INT32;
  gpu.applyRigidData(&none);
  std::vector<int32_t> zero;
  GpuArrayView empty = indexView(zero);
  gpu.applyRigidData(&empty);
  EXPECT_EQ(gpu.rigidData().version, 0u);
}

INSTANTIATE_TEST_SUITE_P(All, PhysicsGpuSystemIndices,
                         testing::Combine(testing::ValuesIn(kFamilies), testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           // Joins the two names, as in RigidData_CudaView, so each combination
                           // has a name of its own.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The system's own views, spoiled in every way at once, report the faults in
// check order as they are mended one by one: every apply reads the buffer
// behind its view, so none may ignore a view that no longer describes it.
struct OwnView {
  const char* label;  // the messages' subject
  Apply apply;
  GpuArrayView PhysicsGpuStateViews::*view;
  const char* shapeText;
  const char* strideText;
  const char* caseName = nullptr;  // when two applies share a view; else the label
};
class PhysicsGpuSystemOwnViews : public testing::TestWithParam<OwnView> {};

// With every fault present at once, the message shows which check comes first. Each one is mended
// only after its message was seen, so the next throw must come from the next check in the list.
TEST_P(PhysicsGpuSystemOwnViews, ChecksInOrder) {
  const OwnView& c = GetParam();
  Scene s;
  s.addBoxes(2);
  s.addRobot(chain(), true);
  s.addRobot(chain(), true);
  PhysicsGpuSystem gpu(&s.world, hostConfig());
  gpu.init();
  // State to apply back (a zeroed pose row is no rotation) and the link
  // command views, which exist only once prepared.
  gpu.fetchRigidData();
  gpu.fetchArticulationLinkPose();
  gpu.fetchArticulationLinkVel();
  gpu.prepareArticulationLinkCommands();
  // This is a reference to the system's live view, so edits here are what the next apply sees. The
  // copy on the next line keeps the valid values from which the fields are mended one at a time.
  GpuArrayView& view = gpu.views().*c.view;
  const GpuArrayView good = view;
  // A real but wrong buffer, far too small for what the view should describe. The pointer
  // comparison must refuse it before anything is read through it.
  float other[8] = {};
  const std::vector<std::pair<std::function<void()>, std::string>> steps = {
      {[&] { view.data = good.data; }, " view does not point to its owned buffer"},
      {[&] { view.memory_type = good.memory_type; }, " must be a host view"},
      {[&] { view.dtype = good.dtype; }, " must use float32"},
      {[&] { view.device_id = good.device_id; }, " device_id does not match PhysicsGpuSystem"},
      {[&] { view.shape = good.shape; }, c.shapeText},
      {[&] { view.strides = good.strides; }, c.strideText},
  };
  view.data = other;
  view.memory_type = SimMemoryType::CUDA_DEVICE;
  view.dtype = SimDType::FLOAT64;
  view.device_id = 0;
  view.shape = {1, 1};
  view.strides = {7, 1};
  for (const auto& [mend, text] : steps) {
    EXPECT_THROW_MESSAGE(c.apply(gpu, nullptr), std::runtime_error, std::string(c.label) + text);
    mend();
  }
  EXPECT_NO_THROW(c.apply(gpu, nullptr));
  // Empty strides are accepted as row-major without gaps, the same rule as for index views.
  view.strides.clear();  // contiguous by omission
  EXPECT_NO_THROW(c.apply(gpu, nullptr));
}

// The message endings are shared because views with the same layout report them in the same words:
// five joint views use the DOF pair, and the two link command views use the last pair.
constexpr const char* kDofShape = " must have shape [articulation_count, max_dofs]";
constexpr const char* kDofStride = " must be contiguous with strides [max_dofs, 1]";
constexpr const char* kLinkDataShape = " must have shape [articulation_count, max_links, 13]";
constexpr const char* kLinkDataStride = " must be contiguous with strides [max_links * 13, 13, 1]";
constexpr const char* kLinkCommandShape = " must have shape [articulation_count, max_links, 3]";
constexpr const char* kLinkCommandStride = " must be contiguous with strides [max_links * 3, 3, 1]";
// The root pose and root velocity applies read the same link view and so have the same label;
// their case names keep the test names distinct. The two link command applies take no index list,
// so their lambdas ignore it.
INSTANTIATE_TEST_SUITE_P(
    Twelve, PhysicsGpuSystemOwnViews,
    testing::Values(
        OwnView{"physics_rigid_data", [](PhysicsGpuSystem& g, auto i) { g.applyRigidData(i); },
                &PhysicsGpuStateViews::rigid_data, " must have shape [rigid_count, 13]",
                " must be contiguous with strides [13, 1]"},
        OwnView{"physics_articulation_link_data", [](PhysicsGpuSystem& g, auto i) { g.applyArticulationRootPose(i); },
                &PhysicsGpuStateViews::articulation_link_data, kLinkDataShape, kLinkDataStride, "root_pose"},
        OwnView{"physics_articulation_link_data", [](PhysicsGpuSystem& g, auto i) { g.applyArticulationRootVel(i); },
                &PhysicsGpuStateViews::articulation_link_data, kLinkDataShape, kLinkDataStride, "root_velocity"},
        OwnView{"physics_articulation_link_forces", [](PhysicsGpuSystem& g, auto) { g.applyArticulationLinkForces(); },
                &PhysicsGpuStateViews::articulation_link_forces, kLinkCommandShape, kLinkCommandStride},
        OwnView{"physics_articulation_link_torques",
                [](PhysicsGpuSystem& g, auto) { g.applyArticulationLinkTorques(); },
                &PhysicsGpuStateViews::articulation_link_torques, kLinkCommandShape, kLinkCommandStride},
        OwnView{"joint position", [](PhysicsGpuSystem& g, auto i) { g.applyArticulationJointPositions(i); },
                &PhysicsGpuStateViews::articulation_joint_positions, kDofShape, kDofStride},
        OwnView{"joint velocity", [](PhysicsGpuSystem& g, auto i) { g.applyArticulationJointVelocities(i); },
                &PhysicsGpuStateViews::articulation_joint_velocities, kDofShape, kDofStride},
        OwnView{"joint force", [](PhysicsGpuSystem& g, auto i) { g.applyArticulationJointForces(i); },
                &PhysicsGpuStateViews::articulation_joint_forces, kDofShape, kDofStride},
        OwnView{"target joint position",
                [](PhysicsGpuSystem& g, auto i) { g.applyArticulationTargetJointPositions(i); },
                &PhysicsGpuStateViews::articulation_target_joint_positions, kDofShape, kDofStride},
        OwnView{"target joint velocity",
                [](PhysicsGpuSystem& g, auto i) { g.applyArticulationTargetJointVelocities(i); },
                &PhysicsGpuStateViews::articulation_target_joint_velocities, kDofShape, kDofStride},
        OwnView{"physics_rigid_force", [](PhysicsGpuSystem& g, auto i) { g.applyRigidForce(i); },
                &PhysicsGpuStateViews::rigid_force, " must have shape [rigid_count, 3]",
                " must be contiguous with strides [3, 1]"},
        OwnView{"physics_rigid_torque", [](PhysicsGpuSystem& g, auto i) { g.applyRigidTorque(i); },
                &PhysicsGpuStateViews::rigid_torque, " must have shape [rigid_count, 3]",
                " must be contiguous with strides [3, 1]"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the spaces in labels such as
      // \"joint position\" are replaced.
      std::string n = info.param.caseName != nullptr ? info.param.caseName : info.param.label;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// ---- many quadrupeds: batched against per object ----------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kEnvironments = 16;
#else
// 256 robots fill a grid of 16 by 16. Under the address and thread sanitizers 16 are used, which
// is one row of that grid.
constexpr int kEnvironments = 256;
#endif

struct Quadrupeds {
  HX::Test::QuietWorld quiet;
  std::vector<Articulation> robots;
  Quadrupeds(const Asset::ArticulationDesc& solo, int n) {
    quiet.world.addDefaultGround();
    // The template is made once from the description and shared by all robots; only the collision
    // group and the start pose differ from one to the next.
    const auto templ = ArticulationTemplate::create(solo.skeleton_tree, solo.collision_geoms, solo.joints,
                                                    solo.inertials, ArticulationConfig::freeBase());
    for (int e = 0; e < n; ++e) {
      ArticulationConfig c = ArticulationConfig::freeBase();
      c.collision_group = uint32_t(e + 1);  // environments never touch
      Articulation a = Articulation::build(quiet.world, templ, c);
      const int dofs = a.numDofs();
      a.setKPs(std::vector<float>(dofs, 5.0f));
      a.setKDs(std::vector<float>(dofs, 0.2f));
      a.setEffortLimits(std::vector<float>(dofs, 3.0f));
      // Robots stand in rows of 16 with 1.5 m between them. Robot 17 is at 17 % 16 = 1 and 17 / 16
      // = 1, so at (1.5, 1.5, 0.35).
      a.resetRoot({glm::vec3(1.5f * (e % 16), 1.5f * (e / 16), 0.35f), HX::Test::kIdentity});
      robots.push_back(std::move(a));
    }
  }
};

using HX::Test::solo12;

// Compares `count` floats bit for bit, counting mismatches.
int mismatches(const float* a, const float* b, size_t count) {
  int n = 0;
  // Comparing bytes is stricter than ==: zero and negative zero count as different, while two NaNs
  // with the same bits count as equal.
  for (size_t i = 0; i < count; ++i) n += std::memcmp(a + i, b + i, sizeof(float)) != 0;
  return n;
}

TEST(PhysicsGpuSystemQuadrupeds, BatchedStateIsBitIdenticalToPerObjectCalls) {
  HX_REQUIRE_CORPUS(corpus);
  const Asset::ArticulationDesc solo = solo12(corpus);
  // Two equal worlds run in lockstep. One is driven through the batched buffers, the other through
  // the methods of each robot, and every input is given to both.
  Quadrupeds batched(solo, kEnvironments), single(solo, kEnvironments);
  PhysicsGpuSystem gpu(&batched.quiet.world, hostConfig());
  gpu.init();
  single.quiet.world.step();  // init stepped its world once
  const uint32_t A = gpu.articulationCount(), L = gpu.articulationMaxLinks(), D = gpu.articulationMaxDofs();
  ASSERT_EQ(A, uint32_t(kEnvironments));
  // All robots come from one description, so the column mapping of the first is used for all of
  // them. The two assertions below make sure that no row has padding, which the comparison loops
  // depend on.
  const std::vector<int> column = single.robots[0].getDofGpuIndices();
  const int links = single.robots[0].numLinks(), dofs = single.robots[0].numDofs();
  ASSERT_EQ(uint32_t(links), L);
  ASSERT_EQ(uint32_t(dofs), D);

  auto buffer = [&](const GpuArrayView& v) { return static_cast<float*>(v.data); };
  // The link command views do not exist until this call, so it has to come before their data
  // pointer is taken. The pointers are then kept for the whole test, since fetches and applies
  // reuse the same buffers.
  gpu.prepareArticulationLinkCommands();
  float* linkData = buffer(gpu.articulationLinkData());
  float* q = buffer(gpu.articulationJointPositions());
  float* qd = buffer(gpu.articulationJointVelocities());
  float* targets = buffer(gpu.articulationTargetJointPositions());
  float* linkForces = buffer(gpu.articulationLinkForces());
  std::mt19937 rng(33);
  // Each value is drawn once into a local and then written to both worlds. Drawing separately for
  // each side would advance the generator and make the inputs differ.
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> target(dofs), pos(dofs), vel(dofs);
  // The renderer's host transform of the fetched link rows: every link of
  // every robot, link-major [L, A, 4, 4].
  std::vector<int32_t> allRows(A), allLinks(links);
  std::iota(allRows.begin(), allRows.end(), 0);
  std::iota(allLinks.begin(), allLinks.end(), 0);
  const GpuArrayView rowsView = indexView(allRows), linksView = indexView(allLinks);
  std::vector<float> matrices(size_t(links) * A * 16);
  GpuArrayView transforms;
  transforms.data = matrices.data();
  transforms.dtype = SimDType::FLOAT32;
  transforms.memory_type = SimMemoryType::CPU_HOST;
  transforms.shape = {links, int64_t(A), 4, 4};
  float worstMatrix = 0.0f;
  // Every fetched row against the per-object getters; returns the mismatches.
  const auto compare = [&] {
    int bad = 0;
    gpu.fetchArticulationLinkPose();
    gpu.fetchArticulationLinkVel();
    gpu.fetchArticulationJointPositions();
    gpu.fetchArticulationJointVelocities();
    gpu.fetchArticulationTargetJointPositions();
    Sim::articulationLinkStateToMat4Host(gpu.articulationLinkData(), rowsView, linksView, transforms, links);
    for (uint32_t e = 0; e < A; ++e) {
      const Articulation& b = single.robots[e];
      const std::vector<float> p = b.getLinkPositionsFlat(), r = b.getLinkRotationsFlat(),
                               v = b.getLinkLinearVelocitiesFlat(), w = b.getLinkAngularVelocitiesFlat();
      for (int k = 0; k < links; ++k) {
        const float* row = linkData + (size_t(e) * L + k) * 13;
        // A link row is compared in four pieces of 3, 4, 3 and 3 floats, because the per-robot
        // getters return position, rotation and the two velocities as separate arrays.
        bad += mismatches(row, &p[3 * k], 3) + mismatches(row + 3, &r[4 * k], 4) +
               mismatches(row + 7, &v[3 * k], 3) + mismatches(row + 10, &w[3 * k], 3);
        const glm::quat rotation(r[4 * k + 3], r[4 * k], r[4 * k + 1], r[4 * k + 2]);
        glm::mat4 pose = glm::mat4_cast(rotation);
        pose[3] = glm::vec4(p[3 * k], p[3 * k + 1], p[3 * k + 2], 1.0f);
        // Matrices are ordered by link first and robot second, the reverse of the link rows. glm
        // stores columns, so element i is column i / 4 and row i % 4, which puts the translation
        // in elements 12 to 14.
        const float* m = &matrices[(size_t(k) * A + e) * 16];
        for (int i = 0; i < 16; ++i) worstMatrix = std::max(worstMatrix, std::abs(m[i] - pose[i / 4][i % 4]));
      }
      const std::vector<float> bq = b.getDofPositions(), bqd = b.getDofVelocities();
      const Detail::ArticulationSim& sim = *Detail::ArticulationSim::of(b);
      for (int d = 0; d < dofs; ++d) {
        // The robot holds its target in double precision. It is rounded to float here so that it
        // can match the float buffer bit for bit.
        const float t = static_cast<float>(sim.rows->dofs()[d].targetPosition);
        bad += mismatches(&q[e * D + column[d]], &bq[d], 1) + mismatches(&qd[e * D + column[d]], &bqd[d], 1) +
               mismatches(&targets[e * D + column[d]], &t, 1);
      }
    }
    return bad;
  };
  int bad = 0;
  for (int step = 0; step < 100; ++step) {
    for (uint32_t e = 0; e < A; ++e) {
      for (int d = 0; d < dofs; ++d) target[d] = 0.5f * u(rng);
      single.robots[e].setDriveTargets(target);
      for (int d = 0; d < dofs; ++d) targets[e * D + column[d]] = target[d];
    }
    gpu.applyArticulationTargetJointPositions();

    // True at steps 10, 35, 60 and 85, so there are four resets within the 100 steps. The version
    // count at the end depends on this.
    if (step % 25 == 10) {  // reset every fourth environment
      std::vector<int32_t> reset;
      for (uint32_t e = 0; e < A; e += 4) {
        reset.push_back(int32_t(e));
        const PhysicsPose pose{glm::vec3(1.5f * (e % 16), 1.5f * (e / 16), 0.4f),
                               glm::normalize(glm::quat(1.0f, 0.0f, 0.0f, 0.1f * u(rng)))};
        const glm::vec3 lin(u(rng), u(rng), 0.0f), ang(0.0f, 0.0f, u(rng));
        for (int d = 0; d < dofs; ++d) pos[d] = 0.3f * u(rng), vel[d] = u(rng);
        // Root first, then joints: the applies below follow the same order, so that both worlds go
        // through the same sequence of writes.
        single.robots[e].setRootState(pose, lin, ang);
        single.robots[e].setDofState(pos, vel);
        float* root = linkData + size_t(e) * L * 13;
        const float state[13] = {pose.position.x, pose.position.y, pose.position.z, pose.rotation.x,
                                 pose.rotation.y, pose.rotation.z, pose.rotation.w, lin.x,
                                 lin.y,           lin.z,           ang.x,           ang.y,
                                 ang.z};
        std::copy_n(state, 13, root);
        for (int d = 0; d < dofs; ++d) q[e * D + column[d]] = pos[d], qd[e * D + column[d]] = vel[d];
      }
      const GpuArrayView rows = indexView(reset);
      // Only the listed robots are written. The other rows still hold values from the last fetch,
      // and writing them back would be an extra operation that the other world does not get.
      gpu.applyArticulationRootPose(&rows);
      gpu.applyArticulationRootVel(&rows);
      gpu.applyArticulationJointPositions(&rows);
      gpu.applyArticulationJointVelocities(&rows);
      // Read back before any step: the written state, not the step's.
      bad += compare();
      ASSERT_EQ(bad, 0) << "after the writes before step " << step;
    }

    // The buffer keeps its contents after an apply, and the pushed link changes with each step.
    // Without this fill, pushes from earlier steps would be applied again to the batched world
    // only.
    std::fill_n(linkForces, size_t(A) * L * 3, 0.0f);
    for (uint32_t e = 0; e < A; e += 3) {
      // The pushed link moves on by one each step and differs between robots, so over the run the
      // pushes reach every link, the root included.
      const int link = (step + int(e)) % links;
      const glm::vec3 f(2.0f * u(rng), 2.0f * u(rng), 5.0f * u(rng));
      single.robots[e].addLinkForce(link, f);
      float* record = linkForces + (size_t(e) * L + link) * 3;
      record[0] = f.x, record[1] = f.y, record[2] = f.z;
    }
    gpu.applyArticulationLinkForces();

    batched.quiet.world.step();
    single.quiet.world.step();
    bad += compare();
    ASSERT_EQ(bad, 0) << "after step " << step;
    ASSERT_LT(worstMatrix, 2e-6f) << "after step " << step;  // one float rounding of unit entries
  }
  // Each comparison fetches pose and velocity once each, and both share this view. 100 comparisons
  // after steps give 200, four resets with two root applies each give 8, and four comparisons
  // after resets give 8 more: 216 in total.
  EXPECT_EQ(gpu.articulationLinkData().version, 200u + 4u * 2u + 4u * 2u);  // and the reads before 4 steps
}

TEST(PhysicsGpuSystemQuadrupeds, StandingRobotsLegsCarryTheBaseOnTheirFootContacts) {
  HX_REQUIRE_CORPUS(corpus);
  const Asset::ArticulationDesc solo = solo12(corpus);
  Quadrupeds standing(solo, 1);
  Articulation& robot = standing.robots[0];
  // The drives are made four times as stiff as the fixture's 5, so the robot stands up under its
  // own weight instead of sinking. The 300 steps then let it come to rest on its feet.
  robot.setKPs(std::vector<float>(robot.numDofs(), 20.0f));
  robot.setKDs(std::vector<float>(robot.numDofs(), 0.5f));
  PhysicsGpuSystem gpu(&standing.quiet.world, hostConfig());
  gpu.init();
  HX::Test::run(standing.quiet.world, 300);
  gpu.fetchArticulationLinkPose();
  gpu.fetchArticulationLinkIncomingJointForce();
  const float* poses = static_cast<const float*>(gpu.articulationLinkData().data);
  const float* incoming = static_cast<const float*>(gpu.articulationLinkIncomingJointForces().data);
  // The base at rest on its hips (one-axis joints: Bullet parents are links):
  // what its hips' parent holds them with is what the base pushes down on
  // them, its weight, and it comes up from the feet.
  const Detail::ArticulationSim& sim = *Detail::ArticulationSim::of(robot);
  glm::vec3 onHips(0.0f);
  int hips = 0;
  for (int k = 1; k < robot.numLinks(); ++k) {
    // Keeps only links joined directly to the base, whose Bullet index is -1. The count of 4 below
    // makes sure the sum covers every leg and has not matched nothing.
    if (sim.body->getParent(sim.bulletLink[k]) != -1) continue;
    const glm::quat rotation(poses[13 * k + 6], poses[13 * k + 3], poses[13 * k + 4], poses[13 * k + 5]);
    // Each force is in its own hip's frame, so it is rotated into the world frame before adding.
    // Summing the raw values would mix different axes.
    onHips += rotation * glm::vec3(incoming[6 * k], incoming[6 * k + 1], incoming[6 * k + 2]);
    ++hips;
  }
  EXPECT_EQ(hips, 4);
  const float weight = sim.mass[0] * 9.81f;
  // The base pushes its hips down, so the sum is negative. Only the base's own mass counts, since
  // the legs hang below these joints; the horizontal parts of the four forces must cancel.
  EXPECT_NEAR(onHips.z, -weight, 0.02f * weight);
  EXPECT_NEAR(onHips.x, 0.0f, 0.02f * weight);
  EXPECT_NEAR(onHips.y, 0.0f, 0.02f * weight);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(incoming[i], 0.0f);  // the floating root
}

}  // namespace
}  // namespace HX
