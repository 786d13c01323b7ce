// The contact mirror of the batched state over the CPU world: pairs, body
// references and points of resting boxes against the world's own contacts,
// capacities, clears, and contact sensors of standing quadrupeds against the
// per-articulation contact forces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../physics/physics_test_world.h"
#include "../physics/solo12_robot.h"
#include "physics_gpu/physics_gpu_kernels.h"
#include "physics_gpu/physics_gpu_system.h"

namespace HX {
namespace {

using Sim::GpuArrayView;
using Sim::SimDType;

// Views carry an untyped pointer, and nothing here checks the element type or length. T must
// therefore match what the view holds, and the caller must bound every index itself.
template <class T>
const T* as(const GpuArrayView& v) {
  return static_cast<const T*>(v.data);
}

// A quiet world with n boxes on the ground, one unit apart in x, so each touches the ground but
// not its neighbours. With half extent 0.1 the volume is 0.2^3 = 0.008, so the density passed is 2
// / 0.008 = 250 and each box weighs 2 units of mass.
struct Boxes {
  HX::Test::QuietWorld quiet;
  // Declared after the world, so these handles are destroyed before the world they refer to.
  std::vector<RigidDynamic> list;
  float mass = 2.0f;
  explicit Boxes(int n) {
    quiet.world.addDefaultGround();
    for (int i = 0; i < n; ++i)
      list.push_back(quiet.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(1.0f * i, 0, 0.1f), HX::Test::kIdentity,
                                                  mass / 0.008f));
  }
  // Settles, then one more step whose contacts are compared.
  void settle() { HX::Test::run(quiet.world, 120); }
};

// Reads a one-element count as stored. It can exceed the capacity of the buffers it describes, so
// it is no loop bound on its own.
uint32_t count(const GpuArrayView& v) { return *as<uint32_t>(v); }

TEST(PhysicsGpuContacts, RestingBoxMirrorsTheWorldContacts) {
  Boxes s(1);
  // The second number is the pair capacity and the third the point capacity; the capacity test
  // below varies them one at a time.
  PhysicsGpuSystem gpu(&s.quiet.world, {-1, 16, 64});
  // Rows are given out here, so the box must already exist for its references to resolve.
  gpu.init();
  s.settle();
  gpu.fetchContactPairs();
  ASSERT_EQ(count(gpu.contactPairCount()), 1u);
  const int32_t* refs = as<int32_t>(gpu.contactPairBodyRefs());
  // Six integers describe a pair, three for each side. The middle one of a triple is the body's
  // row, and a side without a row, here the ground, reads -1 three times.
  EXPECT_THAT(std::vector<int32_t>(refs, refs + 6), testing::ElementsAre(0, 0, 0, -1, -1, -1));
  ASSERT_EQ(count(gpu.contactPointCount()), 4u);
  // Each pair has six 64-bit words. The third identifies the first side by the address of its
  // actor record, which is valid only as long as that record stays in place.
  const uint64_t* header = as<uint64_t>(gpu.contactPairHeaders());
  EXPECT_EQ(header[0], ~uint64_t(0));
  EXPECT_EQ(header[1], ~uint64_t(0));
  EXPECT_EQ(header[2], reinterpret_cast<uintptr_t>(s.list[0].record()));  // the hash key of the box

  const float* points = as<float>(gpu.contactPoints());
  const float dt = s.quiet.world.lastStepDt();
  float impulse = 0.0f;
  for (int p = 0; p < 4; ++p) {
    // A point is ten floats: position at 0 to 2, normal at 3 to 5, impulse at 6 to 8 and
    // separation at 9.
    const float* point = points + 10 * p;
    EXPECT_NEAR(point[5], 1.0f, 1e-5f) << p;  // from the ground up to the box
    EXPECT_NEAR(point[3], 0.0f, 1e-5f);
    EXPECT_NEAR(point[4], 0.0f, 1e-5f);
    impulse += point[8];
    EXPECT_EQ(as<uint32_t>(gpu.contactPointPairIndices())[p], 0u);
  }
  // Impulse over the step length is force, so the four vertical impulses must add up to 2 * 9.81 =
  // 19.62, within one percent.
  EXPECT_NEAR(impulse / dt, s.mass * 9.81f, 0.01f * s.mass * 9.81f);

  // The world's own points, with the swap undone where Bullet put the ground first.
  const std::vector<ContactPoint>& contacts = s.quiet.world.getContacts();
  // Points are compared index by index below, so the mirror has to keep the world's order as well
  // as its values.
  ASSERT_EQ(contacts.size(), 4u);
  for (int p = 0; p < 4; ++p) {
    const ContactPoint& c = contacts[p];
    // The mirror puts the box first, while the world may report the ground first. Swapping sides
    // negates normal and impulse and moves the position to the other surface: with normal (0, 0,
    // -1) and separation -0.001 it rises by 0.001. The separation itself is the same from both
    // sides.
    const bool swapped = c.actor0.record() != s.list[0].record();
    const float sign = swapped ? -1.0f : 1.0f;
    const glm::vec3 position = swapped ? c.position + c.normal * c.separation : c.position;
    const float* point = points + 10 * p;
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(point[a], position[a], 1e-5f) << p;
      EXPECT_FLOAT_EQ(point[3 + a], sign * c.normal[a]) << p;
      EXPECT_FLOAT_EQ(point[6 + a], sign * c.impulse[a]) << p;
    }
    EXPECT_FLOAT_EQ(point[9], c.separation);
  }
}

// An actor created after init() has no row; the pairs of the others still
// resolve to their rows, with the row side first.
TEST(PhysicsGpuContacts, AnActorCreatedAfterInitLeavesTheOthersResolved) {
  Boxes s(2);
  PhysicsGpuSystem gpu(&s.quiet.world, {-1, 16, 64});
  gpu.init();
  // This box becomes list[2] but gets no row, because init() has already run.
  s.list.push_back(s.quiet.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(2.0f, 0, 0.1f), HX::Test::kIdentity,
                                                  s.mass / 0.008f));
  s.settle();
  gpu.fetchContactPairs();
  // The unresolved pair still counts and takes a slot; it is not dropped.
  ASSERT_EQ(count(gpu.contactPairCount()), 3u);
  const int32_t* refs = as<int32_t>(gpu.contactPairBodyRefs());
  const uint64_t* headers = as<uint64_t>(gpu.contactPairHeaders());
  // Collected per pair and matched without order, so the test does not depend on which box comes
  // first.
  std::vector<std::vector<int32_t>> seen;
  for (int p = 0; p < 3; ++p) {
    seen.emplace_back(refs + 6 * p, refs + 6 * p + 6);
    // With both sides at -1 the references no longer tell which body this is, but the header key
    // still names the late box.
    if (seen.back()[0] == -1) {
      EXPECT_EQ(headers[6 * p + 2], reinterpret_cast<uintptr_t>(s.list[2].record()));
    }
  }
  EXPECT_THAT(seen, testing::UnorderedElementsAre(testing::ElementsAre(0, 0, 0, -1, -1, -1),
                                                  testing::ElementsAre(0, 1, 0, -1, -1, -1),
                                                  testing::ElementsAre(-1, -1, -1, -1, -1, -1)));
}

// The fetch resolves body references while it stages a pair; the host
// flatten of its raw pairs through the system's own tables must give the
// same records: with the object table (every actor known at init), without
// it (an actor created since), and after slot 0's box was lifted off between
// two fetches, so that its slot holds another pair than it held before.
struct FetchCase {
  // Boxes added once the rows are fixed; each brings one more ground pair that resolves to no row.
  int createdAfterInit;
  // Moves the box of slot 0 away after a first fetch, so that the second fetch has to resolve the
  // slot afresh.
  bool liftSlotZeroBetweenFetches;
};

TEST(PhysicsGpuContacts, FetchEqualsTheHostFlattenOfItsRawPairs) {
  for (const FetchCase c : {FetchCase{0, false}, FetchCase{1, false}, FetchCase{0, true}}) {
    SCOPED_TRACE(testing::Message() << c.createdAfterInit << " " << c.liftSlotZeroBetweenFetches);
    Boxes s(3);
    PhysicsGpuSystem gpu(&s.quiet.world, {-1, 16, 64});
    gpu.init();
    for (int k = 0; k < c.createdAfterInit; ++k)
      s.list.push_back(s.quiet.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(3.0f + k, 0, 0.1f),
                                                      HX::Test::kIdentity, s.mass / 0.008f));
    s.settle();
    gpu.fetchContactPairs();
    // One ground pair per box, so 3 normally and 4 with a late box.
    uint32_t pairs = uint32_t(3 + c.createdAfterInit);
    if (c.liftSlotZeroBetweenFetches) {
      ASSERT_EQ(count(gpu.contactPairCount()), pairs);
      // Row of the body in slot 0. It can index the box list because this case creates nothing
      // after init().
      const int32_t row = as<int32_t>(gpu.contactPairBodyRefs())[1];
      // Stops before a -1 would be used as an index in the next statement.
      ASSERT_GE(row, 0);
      s.list[row].setGlobalPose({glm::vec3(0.0f, 5.0f, 5.0f), HX::Test::kIdentity});
      // Contacts come from stepping, so the new pose shows up in a fetch only after the world has
      // moved on.
      HX::Test::run(s.quiet.world, 2);
      gpu.fetchContactPairs();
      pairs -= 1;
      ASSERT_EQ(count(gpu.contactPairCount()), pairs);
      // Slot 0 must now name another box; a reference kept from the first fetch would repeat the
      // old row.
      EXPECT_NE(as<int32_t>(gpu.contactPairBodyRefs())[1], row);
    }
    ASSERT_EQ(count(gpu.contactPairCount()), pairs);

    // Sized to the full capacities and filled with 7, so an entry the flatten fails to write
    // differs from the fetched one.
    std::vector<uint64_t> headers(16 * 6, 7);
    std::vector<int32_t> refs(16 * 6, 7);
    std::vector<float> points(64 * 10, 7.0f);
    std::vector<uint32_t> indices(64, 7);
    uint32_t flattenedPoints = 0;
    PhysicsGpuKernels::ContactFlattenBuffers b;
    // The raw pairs, their count and the lookup tables are read straight from the system, so both
    // results start from the same fetch.
    b.pairs = as<PhysicsGpuKernels::RawContactPair>(gpu.contactPairs());
    b.pairCount = as<uint32_t>(gpu.contactPairCount());
    b.headers = headers.data();
    // A null pointer tells the flatten that there is no object table, leaving the actor keys to
    // resolve the bodies. The table holds three integers per entry, hence the division by 3.
    b.nodeRefs = gpu.contactNodeBodyRefs().empty() ? nullptr : gpu.contactNodeBodyRefs().data();
    b.nodeRefCount = uint32_t(gpu.contactNodeBodyRefs().size() / 3);
    b.actorKeys = gpu.contactActorKeys().data();
    b.actorRefs = gpu.contactActorBodyRefs().data();
    // The length of the key table, which is not necessarily the number of actors in it.
    b.actorSlots = uint32_t(gpu.contactActorKeys().size());
    b.bodyRefs = refs.data();
    b.points = points.data();
    b.pointCount = &flattenedPoints;
    b.pointPairIndices = indices.data();
    b.maxPairs = 16;
    b.maxPoints = 64;
    PhysicsGpuKernels::flattenContactPairsHost(b);

    const uint32_t n = count(gpu.contactPointCount());
    // Must hold before going on, since n sets how many bytes of both point buffers are compared.
    ASSERT_EQ(flattenedPoints, n);
    // Compares all 16 slots, so unused headers have to agree too, not just those below the pair
    // count.
    EXPECT_EQ(std::memcmp(headers.data(), gpu.contactPairHeaders().data, headers.size() * 8), 0);
    EXPECT_THAT(refs, testing::ElementsAreArray(as<int32_t>(gpu.contactPairBodyRefs()), refs.size()));
    // Only the first n points are compared, at 10 floats or 40 bytes each; what lies beyond the
    // count is left open.
    EXPECT_EQ(std::memcmp(points.data(), gpu.contactPoints().data, size_t(n) * 40), 0);
    EXPECT_THAT(indices, testing::ElementsAreArray(as<uint32_t>(gpu.contactPointPairIndices()), indices.size()));
  }
}

TEST(PhysicsGpuContacts, CapacitiesBoundWhatIsWritten) {
  Boxes s(2);
  // Settled once, before any system exists. Each block below then fetches the same contacts
  // without another step.
  s.settle();
  {
    PhysicsGpuSystem gpu(&s.quiet.world, {-1, 1, 64});
    gpu.init();
    gpu.fetchContactPairs();
    EXPECT_EQ(count(gpu.contactPairCount()), 2u);  // not clamped; readers clamp
    EXPECT_EQ(as<int32_t>(gpu.contactPairBodyRefs())[0], 0);
    EXPECT_EQ(count(gpu.contactPointCount()), 4u);  // one slot flattened
  }
  {
    PhysicsGpuSystem gpu(&s.quiet.world, {-1, 16, 2});
    gpu.init();
    gpu.fetchContactPairs();
    EXPECT_EQ(count(gpu.contactPointCount()), 8u);  // every contact walked
    // Two boxes with four points each give a count of 8, yet only two entries are stored, both
    // from the first pair. Readers must stop at the smaller of count and capacity.
    const uint32_t* pairs = as<uint32_t>(gpu.contactPointPairIndices());
    EXPECT_EQ(pairs[0], 0u);
    EXPECT_EQ(pairs[1], 0u);
  }
  {
    // No point buffers: headers and references are still written.
    PhysicsGpuSystem gpu(&s.quiet.world, {-1, 16, 0});
    gpu.init();
    gpu.fetchContactPairs();
    EXPECT_EQ(count(gpu.contactPairCount()), 2u);
    EXPECT_NE(as<uint64_t>(gpu.contactPairHeaders())[2], 0u);
    EXPECT_EQ(as<int32_t>(gpu.contactPairBodyRefs())[0], 0);
    EXPECT_EQ(as<int32_t>(gpu.contactPairBodyRefs())[6], 0);
    // A point capacity of zero leaves the view without memory, so readers need to check for null
    // before using it.
    EXPECT_EQ(gpu.contactPoints().data, nullptr);
    // A view's version goes up when its contents are rewritten, and this system has fetched once.
    EXPECT_EQ(gpu.contactPairHeaders().version, 1u);
  }
}

TEST(PhysicsGpuContacts, AFetchWithFewerPairsLeavesNoStaleSlots) {
  Boxes s(2);
  PhysicsGpuSystem gpu(&s.quiet.world, {-1, 8, 16});
  gpu.init();
  s.settle();
  gpu.fetchContactPairs();
  ASSERT_EQ(count(gpu.contactPairCount()), 2u);
  // Lifts box 1 clear of the ground, so that after one step only the pair of box 0 remains.
  s.list[1].setGlobalPose({glm::vec3(1, 0, 5), HX::Test::kIdentity});
  s.quiet.world.step();
  gpu.fetchContactPairs();
  ASSERT_EQ(count(gpu.contactPairCount()), 1u);
  EXPECT_EQ(as<int32_t>(gpu.contactPairBodyRefs())[1], 0);  // box 0 is left
  // Slot 1 covers entries 6 to 11 of both arrays. References fall back to -1 and header words to
  // 0, so a reader scanning past the count finds empty slots.
  for (int i = 6; i < 12; ++i) EXPECT_EQ(as<int32_t>(gpu.contactPairBodyRefs())[i], -1);
  for (int w = 6; w < 12; ++w) EXPECT_EQ(as<uint64_t>(gpu.contactPairHeaders())[w], 0u);
  ASSERT_EQ(count(gpu.contactPointCount()), 4u);
  // The second pair's points sat at 4 to 7; their pair index returns to the marker for no pair.
  for (int p = 4; p < 8; ++p) EXPECT_EQ(as<uint32_t>(gpu.contactPointPairIndices())[p], 0xFFFFFFFFu);
}

TEST(PhysicsGpuContacts, FetchWithoutPairsAndClears) {
  Boxes s(1);
  // With a pair capacity of zero the fetch leaves the versions alone.
  PhysicsGpuSystem none(&s.quiet.world, {-1, 0, 8});
  // Clearing needs init() first and throws otherwise.
  EXPECT_THROW(none.clearContactData(), std::runtime_error);
  none.init();
  s.settle();
  none.fetchContactPairs();
  EXPECT_EQ(none.contactPoints().version, 0u);
  none.clearContactData();
  // A version of 1 here comes from the clear alone, which shows that the fetch before it touched
  // none of these four views.
  EXPECT_EQ(none.contactPointCount().version, 1u);
  EXPECT_EQ(none.contactPointPairIndices().version, 1u);
  EXPECT_EQ(none.contactPairCount().version, 1u);
  EXPECT_EQ(none.contactPairBodyRefs().version, 1u);
  EXPECT_EQ(none.contactPoints().version, 0u);

  PhysicsGpuSystem gpu(&s.quiet.world, {-1, 4, 8});
  gpu.init();
  s.settle();
  gpu.fetchContactPairs();
  // Copied out, 8 points of 10 floats, because the view refers to live storage that the clear
  // could change.
  std::vector<float> points(as<float>(gpu.contactPoints()), as<float>(gpu.contactPoints()) + 80);
  const uint64_t header = as<uint64_t>(gpu.contactPairHeaders())[2];
  // The clear resets counts, references and point pair indices but leaves points and headers as
  // they were. Old contact data therefore stays readable, and the zero counts are what mark it as
  // void.
  gpu.clearContactData();
  EXPECT_EQ(count(gpu.contactPairCount()), 0u);
  EXPECT_EQ(count(gpu.contactPointCount()), 0u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(as<int32_t>(gpu.contactPairBodyRefs())[i], -1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(as<uint32_t>(gpu.contactPointPairIndices())[i], 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(points.data(), gpu.contactPoints().data, points.size() * 4), 0);
  EXPECT_EQ(as<uint64_t>(gpu.contactPairHeaders())[2], header);
  EXPECT_EQ(gpu.contactPairHeaders().version, 1u);
  // One step for the fetch and one for the clear, while the headers above stay at 1.
  EXPECT_EQ(gpu.contactPairCount().version, 2u);
}

// ---- contact sensors of standing quadrupeds ----------------------------------

using HX::Test::hostView;

TEST(PhysicsGpuContactSensors, StandingQuadrupedsFeelTheirWeightOnTheirFeet) {
  HX_REQUIRE_CORPUS(corpus);
  const Asset::ArticulationDesc solo = HX::Test::solo12(corpus);
  HX::Test::QuietWorld quiet;
  quiet.world.addDefaultGround();
  std::vector<Articulation> robots;
  constexpr int kEnvironments = 4;
  for (int e = 0; e < kEnvironments; ++e) {
    ArticulationConfig c = ArticulationConfig::freeBase();
    // Each robot gets its own group number, starting at 1.
    c.collision_group = uint32_t(e + 1);
    robots.push_back(Articulation::build(quiet.world, solo.skeleton_tree, solo.collision_geoms, solo.joints,
                                         solo.inertials, c));
    Articulation& a = robots.back();
    a.setKPs(std::vector<float>(a.numDofs(), 20.0f));
    a.setKDs(std::vector<float>(a.numDofs(), 0.5f));
    a.setEffortLimits(std::vector<float>(a.numDofs(), 3.0f));
    a.resetRoot({glm::vec3(1.5f * e, 0, 0.35f), HX::Test::kIdentity});
  }
  // Created after the robots are built, so each of them has a row when init() runs.
  PhysicsGpuSystem gpu(&quiet.world, {-1, 1024, 4096});
  gpu.init();
  // Lets the robots drop and come to rest, so that the averages below describe standing.
  HX::Test::run(quiet.world, 240);

  // Slot of each link: its leg (FL, FR, HL, HR) for the lower leg and the foot.
  const int L = int(gpu.articulationMaxLinks());
  // Links left at -1 belong to no sensor slot, as with the base and the upper legs.
  std::vector<int32_t> bodyToSlot(L, -1), rowToEnvironment(kEnvironments);
  const char* legs[] = {"FL", "FR", "HL", "HR"};
  const std::vector<std::string>& names = robots[0].bodyNames();
  std::vector<std::vector<int>> legLinks(4);
  for (int l = 0; l < L; ++l)
    for (int leg = 0; leg < 4; ++leg)
      if (names[l].rfind(legs[leg], 0) == 0 &&
          (names[l].find("LOWER") != std::string::npos || names[l].find("FOOT") != std::string::npos)) {
        // Lower leg and foot share one slot, so the sensor must report the sum of both links.
        bodyToSlot[l] = leg;
        legLinks[leg].push_back(l);
      }
  for (int leg = 0; leg < 4; ++leg) ASSERT_EQ(legLinks[leg].size(), 2u) << legs[leg];
  // Rows need not follow the order in which the robots were built, so the mapping is asked for and
  // not assumed.
  for (int e = 0; e < kEnvironments; ++e) rowToEnvironment[gpu.articulationRow(robots[e])] = e;
  std::vector<int32_t> descriptor{1, 0, kEnvironments, 0, L, 0, kEnvironments, 4};
  // Four environments with four legs give 16 slots, and three impulse components each give 48
  // floats. Slot e * 4 + leg puts environment 2, leg 3 at 11, with its vertical impulse at 35.
  std::vector<int32_t> counts(16);
  std::vector<uint8_t> mask(16);
  std::vector<float> impulses(48);
  GpuArrayView descriptors = hostView(descriptor, SimDType::INT32, {1, 8});
  GpuArrayView rows = hostView(rowToEnvironment, SimDType::INT32, {kEnvironments});
  GpuArrayView slots = hostView(bodyToSlot, SimDType::INT32, {L});
  // These views write through to the vectors above, which the loop reads directly, so the vectors
  // must not be resized meanwhile.
  GpuArrayView countView = hostView(counts, SimDType::INT32, {16});
  GpuArrayView maskView = hostView(mask, SimDType::BOOL, {16});
  GpuArrayView impulseView = hostView(impulses, SimDType::FLOAT32, {16, 3});

  const float dt = quiet.world.config().dt;
  float weight = 0.0f;
  for (float m : robots[0].getLinkMasses()) weight += m * 9.81f;
  std::vector<double> total(kEnvironments, 0.0), perFoot(16, 0.0);
  // Largest error in a single impulse component over all steps, checked once after the loop.
  float worst = 0.0f;
  constexpr int kSteps = 60;
  for (int step = 0; step < kSteps; ++step) {
    quiet.world.step();
    gpu.fetchContactPairs();
    // The CUDA entry point forwards host views to the host counterpart.
    PhysicsGpuKernels::aggregateContactSensorsCUDA(gpu.contactPairBodyRefs(), gpu.contactPairCount(),
                                                   gpu.contactPoints(), gpu.contactPointCount(),
                                                   gpu.contactPointPairIndices(), descriptors, rows, slots,
                                                   countView, maskView, impulseView);
    for (int e = 0; e < kEnvironments; ++e) {
      const std::vector<float> forces = quiet.world.getContactForcesFlat(robots[e], false);
      for (int leg = 0; leg < 4; ++leg) {
        const int o = e * 4 + leg;
        total[e] += impulses[3 * o + 2] / dt;
        perFoot[o] += impulses[3 * o + 2] / dt;
        glm::vec3 expected(0.0f);
        // The world reports forces per link, so they are summed over the leg's two links and
        // multiplied by dt to compare as impulses.
        for (int l : legLinks[leg]) expected += glm::vec3(forces[3 * l], forces[3 * l + 1], forces[3 * l + 2]) * dt;
        for (int a = 0; a < 3; ++a) worst = std::max(worst, std::abs(impulses[3 * o + a] - expected[a]));
        EXPECT_EQ(mask[o], counts[o] > 0 ? 1 : 0);
      }
    }
  }
  EXPECT_LT(worst, 1e-5f);
  for (int e = 0; e < kEnvironments; ++e) {
    // Averaged over 60 steps, because the vertical force of a single step may differ from the
    // weight; the mean has to be within two percent.
    EXPECT_NEAR(total[e] / kSteps, weight, 0.02 * weight) << e;
    for (int leg = 0; leg < 4; ++leg) {
      // An even stance would put 0.25 on each foot. The bounds of 0.10 and 0.40 allow for an
      // uneven one but catch legs that are swapped or left out.
      const double share = perFoot[e * 4 + leg] / kSteps / weight;
      EXPECT_GT(share, 0.10) << e << legs[leg];
      EXPECT_LT(share, 0.40) << e << legs[leg];
    }
  }
  // Every foot touches: the mask compacts to all sixteen slots.
  const GpuArrayView selected = gpu.compactMaskIndices(maskView);
  // The result holds one index for each set mask entry, so its length depends on the contacts of
  // the last step.
  ASSERT_EQ(selected.shape, (std::vector<int64_t>{16}));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(as<int64_t>(selected)[k], k);
}

}  // namespace
}  // namespace HX
