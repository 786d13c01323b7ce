// The batched physics launchers on fabricated buffers: contact flattening
// records, contact sensor validation and edge cases, sparse packs and clears,
// mask compaction; CUDA launchers on fake device pointers stop after their
// checks with the CUDA or no-CUDA text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "../physics/physics_test_world.h"
#include "physics_gpu/physics_gpu_kernels.h"
#include "physics_gpu/physics_gpu_system.h"

namespace HX::PhysicsGpuKernels {
namespace {

using Sim::GpuArrayView;
using Sim::SimDType;
using Sim::SimMemoryType;

// Matches the whole text, not a fragment, so every message in these tests is part of the contract:
// a reworded launcher error fails here. The statement runs inside a lambda that captures by
// reference, so it may use the test's locals.
#define EXPECT_THROW_MESSAGE(statement, message) \
  EXPECT_THAT([&] { statement; }, testing::ThrowsMessage<std::runtime_error>(testing::StrEq(message)))

// Gives the text of the runtime_error thrown by f, or an empty string when f returns normally. The
// empty string equals none of the messages expectCudaStop looks for, so a call that wrongly
// succeeds still fails there. Exceptions of other types pass through.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

using HX::Test::hostView;

// A CUDA view over a fake device pointer: checks only, never dereferenced.
GpuArrayView fakeDevice(SimDType dtype, std::vector<int64_t> shape) {
  GpuArrayView v;
  // Any non-null address will do: it has to get past the null checks, while the memory type below
  // makes the launcher treat it as device memory. Strides stay unset, which the contiguity checks
  // accept.
  v.data = reinterpret_cast<void*>(uintptr_t(0x1000));
  v.memory_type = SimMemoryType::CUDA_DEVICE;
  v.dtype = dtype;
  v.device_id = 0;
  v.shape = std::move(shape);
  return v;
}

// A CUDA device is present when the selection's workspace query succeeds.
bool cudaDevicePresent() {
  // The query is for 16 entries, so success means a size above zero. Any runtime_error counts as
  // no device, whatever its text.
  try {
    return compactMaskWorkspaceSizeCUDA(16, 0) > 0;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// What a CUDA launcher says once its checks passed: the missing driver where
// the kernels are built but no driver is installed, the CUDA error behind
// `label` with a driver but no device, else the missing support. Not called
// where a device would run it on the fake pointers.
void expectCudaStop(const std::function<void()>& call, const char* label, const char* launcher) {
  // The kernel check comes first so that the workspace query is only made where the kernels are
  // built. With a device present the call would really run on address 0x1000, hence the return.
  if (cudaKernelsAvailable() && cudaDevicePresent()) return;
  const std::string message = messageOf(call);
  // The three outcomes are tested from the most basic lack upwards. Only the last compares a
  // prefix, because the CUDA error text that follows the label depends on the machine; rfind with
  // position 0 is a starts-with test.
  if (!cudaKernelsAvailable())
    EXPECT_EQ(message, std::string(launcher) + ": built without CUDA support");
  else if (!cudaDriverAvailable())
    EXPECT_EQ(message, std::string(launcher) + ": no CUDA driver found");
  else
    EXPECT_EQ(message.rfind(std::string(label) + ": ", 0), 0u) << message;
}

// ---- contact flattening ---------------------------------------------------------

struct FabricatedPairs {
  // The raw records hold addresses into the vectors below, and all pairs share the same patch,
  // contact and force memory. A later add() therefore overwrites the patch bytes of an earlier
  // pair, so pairs flattened together need matching patches. Don't copy this struct or resize
  // those vectors after add().
  std::vector<RawContactPair> pairs;
  // Room for eight records 64 bytes apart, 64 being the largest contact stride the tests use.
  std::vector<unsigned char> patches, contacts;
  std::vector<float> forces;
  uint32_t pairCount = 0;
  std::vector<uint64_t> headers;
  // A reference is three ints: kind (0 rigid, 1 link), row, link. Each pair gets six, side 0 and
  // then side 1; three times -1 means that no body was found.
  std::vector<int32_t> bodyRefs, nodeRefs{0, 7, 0, 1, 2, 3};  // node 0 -> rigid 7, node 1 -> link 3 of row 2
  std::vector<uint64_t> keys;
  std::vector<int32_t> keyRefs;
  // Ten floats per point. The tests rely on x at 0, the normal's y at 4, the force at 6 to 8 and
  // the separation at 9.
  std::vector<float> points;
  uint32_t pointCount = 0;
  std::vector<uint32_t> pointPairs;

  // P is the pair capacity and Q the point capacity. The hash has eight slots and one entry, so a
  // lookup of actor 0x5000 must find it at its home slot without probing.
  explicit FabricatedPairs(uint32_t P, uint32_t Q)
      : pairs(P), patches(64 * 8), contacts(64 * 8), forces(8), headers(6 * P), bodyRefs(6 * P), points(10 * Q),
        pointPairs(Q) {
    keys.assign(8, 0);
    keyRefs.assign(24, -1);
    const uint64_t actor = 0x5000;  // in the hash as link 1 of row 4
    // The slot has to come from the same function and slot count the lookup uses; flatten() passes
    // the same 8 as actorSlots.
    const uint32_t slot = contactActorHomeSlot(actor, 8);
    keys[slot] = actor;
    keyRefs[3 * slot] = 1;
    keyRefs[3 * slot + 1] = 4;
    keyRefs[3 * slot + 2] = 1;
  }
  // Pair i: `counts` contacts per patch, contacts `stride` bytes apart.
  void add(uint32_t i, std::vector<uint8_t> counts, uint16_t flags, bool withForces, uint64_t actor0, uint64_t node0,
           uint64_t node1) {
    // Writes pair i's record and the shared patch stream it points to. i must be below the pair
    // capacity and counts may have at most eight entries, as nothing here checks bounds.
    RawContactPair& r = pairs[i];
    r.patches = reinterpret_cast<uintptr_t>(patches.data());
    r.contacts = reinterpret_cast<uintptr_t>(contacts.data());
    // A zero address marks a pair without force data; its points must then come out with zero
    // force.
    r.forces = withForces ? reinterpret_cast<uintptr_t>(forces.data()) : 0;
    // word4 and word5 differ per pair so that the test can see them arrive unchanged, and in the
    // right pair's header.
    r.word4 = 40 + i;
    r.word5 = 50 + i;
    r.node0 = node0;
    r.node1 = node1;
    r.actor0 = actor0;
    // This actor is not in the hash, so side 1 of an added pair is resolved through node1 and the
    // node table.
    r.actor1 = 0x9990;
    r.patchCount = uint16_t(counts.size());
    uint16_t total = 0;
    for (size_t p = 0; p < counts.size(); ++p) {
      unsigned char* patch = patches.data() + 64 * p;
      // The normal's length is the patch number plus one, deliberately not a unit vector: a point
      // with normal y = 2 must have come from patch 1, and its force is scaled by 2 as well.
      const float normal[3] = {0, float(p + 1), 0};
      std::memcpy(patch + 16, normal, 12);
      // Patch layout used here: 64 bytes per patch, normal at byte 16, contact count in one byte
      // at 46, and flags in two bytes at 48.
      patch[46] = counts[p];
      total = uint16_t(total + counts[p]);
    }
    // Only the first patch gets the flags, since they decide the contact stride for the whole
    // pair. They are written after the loop, so a pair without patches sets them too.
    std::memcpy(patches.data() + 48, &flags, 2);
    r.contactCount = total;
  }
  void setContact(uint32_t k, uint32_t stride, float x) {
    // All values follow from x: separation is -x/2 and the force 10x. The record takes 16 bytes,
    // the smallest stride, so neighbours never overlap. With x = 3 the point shows separation -1.5
    // and force 30 before the normal is applied.
    const float record[4] = {x, 0, 0, -0.5f * x};
    std::memcpy(contacts.data() + size_t(k) * stride, record, 16);
    forces[k] = 10.0f * x;
  }
  void flatten(uint32_t maxPoints) {
    // Builds the buffer table anew on each call, so the addresses and counts are those of the
    // moment. maxPoints must not exceed the Q given to the constructor, or points would be written
    // past their vector.
    ContactFlattenBuffers b;
    b.pairs = pairs.data();
    b.pairCount = &pairCount;
    b.headers = headers.data();
    b.nodeRefs = nodeRefs.data();
    // Two triples in nodeRefs; a node number of 2 or more is past the table and gives -1, -1, -1.
    b.nodeRefCount = 2;
    b.actorKeys = keys.data();
    b.actorRefs = keyRefs.data();
    b.actorSlots = 8;
    b.bodyRefs = bodyRefs.data();
    b.points = points.data();
    b.pointCount = &pointCount;
    b.pointPairIndices = pointPairs.data();
    // The capacity against which pairCount is clamped, so a test may set pairCount higher than the
    // number of records.
    b.maxPairs = uint32_t(pairs.size());
    b.maxPoints = maxPoints;
    flattenContactPairsHost(b);
  }
};

// Flags of the first patch and the distance in bytes between contacts that they must select.
struct StrideCase {
  uint16_t flags;
  uint32_t stride;
};

class ContactStride : public testing::TestWithParam<StrideCase> {};

// Contacts are laid out with the expected stride. If the launcher picked another one, it would
// read zeros or the wrong record, and the x values 1, 2, 3 would not come back in order.
TEST_P(ContactStride, FirstPatchFlagsChooseTheContactStride) {
  FabricatedPairs f(2, 8);
  f.add(0, {2, 1}, GetParam().flags, true, 0, 0, 0xFFFFFFFFull);
  for (uint32_t k = 0; k < 3; ++k) f.setContact(k, GetParam().stride, float(k + 1));
  // One pair in use out of two slots; the second record stays all zero and must add no points.
  f.pairCount = 1;
  f.flatten(8);
  ASSERT_EQ(f.pointCount, 3u);
  for (uint32_t s = 0; s < 3; ++s) {
    const float* p = f.points.data() + 10 * s;
    EXPECT_EQ(p[0], float(s + 1));
    const float ny = s < 2 ? 1.0f : 2.0f;  // patch 0 has two contacts, patch 1 one
    EXPECT_EQ(p[4], ny);
    // The y force is the contact's magnitude times its patch's normal. For s = 2: 10 · 3 · 2 = 60,
    // while s = 1 in patch 0 gives 20.
    EXPECT_EQ(p[7], 10.0f * float(s + 1) * ny);
    EXPECT_EQ(p[9], -0.5f * float(s + 1));
    EXPECT_EQ(f.pointPairs[s], 0u);
  }
}

// The 0x82 case shows that 0x80 wins over 0x02 when both are set: 32 bytes, not 64. Flag 0x01
// alone leaves the 16 bytes of no flags.
INSTANTIATE_TEST_SUITE_P(Flags, ContactStride,
                         testing::Values(StrideCase{0x80, 32}, StrideCase{0x82, 32}, StrideCase{0x02, 64},
                                         StrideCase{0x00, 16}, StrideCase{0x01, 16}));

// Four pair slots but only two point slots, so one call covers header copying, the choice between
// hash and node table, a pair without patches, and both capacity limits.
TEST(ContactFlattening, HeadersReferencesAndEdgeRecords) {
  FabricatedPairs f(4, 2);
  f.add(0, {2}, 0, false, 0x5000, 1, 0xFFFFFFFFull);  // hash over node; no forces
  f.setContact(0, 16, 1.0f);
  f.setContact(1, 16, 2.0f);
  f.add(1, {}, 0, true, 0, 0, 5);  // no patches: header and references only
  f.add(2, {2}, 0, true, 0x7770, 1, 0);  // actor unknown: node table
  f.pairCount = 7;                       // above the capacity: clamped to 4
  // A leftover count that the call must replace, not add to.
  f.pointCount = 99;
  f.flatten(2);
  // Header order is node0, node1, actor0, actor1, word4, word5. The nodes come first here although
  // the record was filled actor by actor.
  EXPECT_EQ(f.headers[0], 1u);
  EXPECT_EQ(f.headers[1], 0xFFFFFFFFull);
  EXPECT_EQ(f.headers[2], 0x5000u);
  EXPECT_EQ(f.headers[3], 0x9990u);
  EXPECT_EQ(f.headers[4], 40u);
  EXPECT_EQ(f.headers[5], 50u);
  EXPECT_THAT(std::vector<int32_t>(f.bodyRefs.begin(), f.bodyRefs.begin() + 18),
              testing::ElementsAre(1, 4, 1, -1, -1, -1,  // hashed actor wins over node 1
                                   0, 7, 0, -1, -1, -1,  // node 5 is past the table
                                   1, 2, 3, 0, 7, 0));
  // word4 of pair 1: the header is written even though the pair has no patches.
  EXPECT_EQ(f.headers[6 * 1 + 4], 41u);
  // Pair 3 is an all-zero record: no actor, node 0.
  EXPECT_THAT(std::vector<int32_t>(f.bodyRefs.begin() + 18, f.bodyRefs.end()),
              testing::ElementsAre(0, 7, 0, 0, 7, 0));
  // Four contacts walked, two kept; pair 0's points carry no force.
  EXPECT_EQ(f.pointCount, 4u);
  // Index 7 is the y force of point 0; the next line reads the same float of point 1.
  EXPECT_EQ(f.points[6 + 1], 0.0f);
  EXPECT_EQ(f.points[10 + 7], 0.0f);
  // Pair 0 fills both slots and pair 2's two contacts are only counted. pointCount can thus exceed
  // the points stored, so a reader must clamp it to its own capacity, as the sensor aggregation
  // does.
  EXPECT_THAT(f.pointPairs, testing::ElementsAre(0u, 0u));
}

TEST(ContactFlattening, CudaLauncherStopsAtTheCudaCall) {
  FabricatedPairs f(1, 1);
  // A null pair stream, and in the next call a pair capacity of 0, return quietly in any build,
  // before CUDA support is looked at.
  EXPECT_NO_THROW(flattenContactPairsCUDA(nullptr, &f.pairCount, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                          nullptr, nullptr, nullptr, 1, 1, 0));
  EXPECT_NO_THROW(flattenContactPairsCUDA(f.pairs.data(), &f.pairCount, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                          nullptr, nullptr, nullptr, nullptr, 0, 1, 0));
  // With a real stream and capacity the first CUDA work is clearing the headers, so the error
  // label names that memset instead of a cudaSetDevice.
  expectCudaStop([&] {
                   flattenContactPairsCUDA(f.pairs.data(), &f.pairCount, f.headers.data(), nullptr, 0, nullptr,
                                           nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, 1, 0);
                 },
                 "cudaMemsetAsync(contact pair headers)", "flattenContactPairsCUDA");
}

// ---- contact sensors -------------------------------------------------------------

// Host inputs of the sensor aggregation: C pair slots, Q point slots.
struct SensorInputs {
  // Same six-int layout as the flattened body references. Unused pairs hold -1 and unused points
  // hold index 0xFFFFFFFF, so a slot that was never filled matches no sensor.
  std::vector<int32_t> refs;
  std::vector<uint32_t> pairCount{0}, pointCount{0}, pointPairs;
  std::vector<float> points;
  // A descriptor is eight ints: kind, then an offset and a length for the row map and for the body
  // map, with the first output slot in column 5 and the slots per environment in column 7. The row
  // map gives the environment and the body map the slot. Output = column 5 + environment · column
  // 7 + slot, and -1 in the body map means no sensor.
  std::vector<int32_t> descriptors, rowMap, bodyMap;
  // Outputs start at 7 so that an entry the aggregation fails to reset shows up.
  std::vector<int32_t> counts;
  std::vector<uint8_t> mask;
  std::vector<float> impulses;
  std::vector<GpuArrayView> views;
  SensorInputs(uint32_t C, uint32_t Q, uint32_t N) : refs(6 * C, -1), pointPairs(Q, 0xFFFFFFFFu), points(10 * Q) {
    counts.assign(N, 7);
    mask.assign(N, 7);
    impulses.assign(3 * N, 7.0f);
  }
  // Appends at the current pair count without a bounds check. Tests that raise the count above
  // capacity must do so after the last addPair().
  void addPair(std::array<int32_t, 6> r) {
    std::copy(r.begin(), r.end(), refs.begin() + 6 * pairCount[0]);
    ++pairCount[0];
  }
  // Sets only the z force (float 8 of the ten), so impulses appear in the third component of an
  // output. The force acts as +f on side 0 of the pair and -f on side 1.
  void addPoint(uint32_t pair, float fz) {
    points[10 * pointCount[0] + 8] = fz;
    pointPairs[pointCount[0]++] = pair;
  }
  void run() {
    // The views are built here and not in the constructor because the tests assign descriptors and
    // maps afterwards, which may move the vectors.
    const auto n = [](auto& v) { return int64_t(v.size()); };
    views = {hostView(refs, SimDType::INT32, {n(refs) / 6, 6}),
             hostView(pairCount, SimDType::UINT32, {1}),
             hostView(points, SimDType::FLOAT32, {n(points) / 10, 10}),
             hostView(pointCount, SimDType::UINT32, {1}),
             hostView(pointPairs, SimDType::UINT32, {n(pointPairs)}),
             hostView(descriptors, SimDType::INT32, {n(descriptors) / 8, 8}),
             hostView(rowMap, SimDType::INT32, {n(rowMap)}),
             hostView(bodyMap, SimDType::INT32, {n(bodyMap)}),
             hostView(counts, SimDType::INT32, {n(counts)}),
             hostView(mask, SimDType::BOOL, {n(mask)}),
             hostView(impulses, SimDType::FLOAT32, {n(counts), 3})};
    if (descriptors.empty()) views[5].data = &views;  // S = 0 still needs a pointer
    // An empty vector may return a null pointer, which the checks would refuse. Any non-null
    // address works because the view has length 0 and is never read.
    if (rowMap.empty()) views[6].data = &views;
    if (bodyMap.empty()) views[7].data = &views;
    aggregate(views);
  }
  // Static so that the validation tests can pass altered copies of the views. The order of the
  // arguments is the index a SensorFault refers to.
  static void aggregate(std::vector<GpuArrayView>& v) {
    aggregateContactSensorsHost(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]);
  }
};

TEST(ContactSensors, SlotsCountsAndImpulses) {
  SensorInputs in(4, 8, 6);
  // Two environments of three link slots; row 1 is environment 0, row 0 environment 1.
  in.descriptors = {1, 0, 2, 0, 3, 0, 2, 3,   // links of rows 0-1
                    0, 2, 1, 3, 1, 4, 1, 2};  // rigid row 0 -> slot 4 + slot 0
  // Row 0 maps to environment 1 and row 1 to environment 0; the third entry belongs to the rigid
  // descriptor, whose row offset is 2. Pair 1 is row 0, link 2: 0 + 1 · 3 + 2 = output 5.
  in.rowMap = {1, 0, 0};
  in.bodyMap = {0, -1, 2, 0};  // link 1 carries no sensor; rigid slot 0
  in.addPair({1, 1, 0, 1, 1, 2});      // both sides in environment 0: slots 0 and 2
  in.addPair({1, 0, 2, -1, -1, -1});   // environment 1, slot 2 -> output 5
  in.addPair({1, 0, 1, 0, 0, 0});      // link 1 unsensed; the rigid body -> output 4
  in.addPair({1, 1, 0, 1, 1, 0});      // one body on both sides of a pair
  in.addPoint(0, 3.0f);
  in.addPoint(1, 5.0f);
  in.addPoint(2, 2.0f);
  in.addPoint(3, 4.0f);
  in.addPoint(0xFFFFFFFFu, 100.0f);  // unwritten index
  in.run();
  // Counts go up once per sensed side of a pair. Output 0 gets one from pair 0 and two from pair
  // 3, which has the same body on both sides, giving 3.
  EXPECT_THAT(in.counts, testing::ElementsAre(3, 0, 1, 0, 1, 1));
  EXPECT_THAT(in.mask, testing::ElementsAre(1, 0, 1, 0, 1, 1));
  EXPECT_FLOAT_EQ(in.impulses[2], 3.0f);  // +f on body 0, and the self pair cancels
  // Index 8 is the z component of output 2, side 1 of pair 0, so it gets the opposite sign.
  EXPECT_FLOAT_EQ(in.impulses[8], -3.0f);
  EXPECT_FLOAT_EQ(in.impulses[17], 5.0f);
  EXPECT_FLOAT_EQ(in.impulses[14], -2.0f);
}

TEST(ContactSensors, ClampsNoDescriptorsAndOutOfRangeSlots) {
  {
    // Without descriptors nothing is sensed, but the outputs must still be reset from 7 to zero.
    SensorInputs in(2, 2, 3);
    in.addPair({0, 0, 0, 0, 0, 0});
    in.addPoint(0, 1.0f);
    in.run();  // S = 0
    EXPECT_THAT(in.counts, testing::ElementsAre(0, 0, 0));
    EXPECT_THAT(in.mask, testing::ElementsAre(0, 0, 0));
    EXPECT_THAT(in.impulses, testing::Each(0.0f));
  }
  SensorInputs in(2, 2, 3);
  // All four descriptors match rigid row 0, so the same body is tried against each; only the
  // second gives a usable output.
  in.descriptors = {0, 0, 1, 0, 1, 0, 1, 4,    // slot 3 of 4 would be output 3 >= N: dropped
                    0, 0, 1, 1, 1, 0, 1, 4,    // slot map offset 1: slot 1
                    0, 1, 1, 0, 1, 0, 1, 4,    // row map offset past the map: no slot
                    0, 0, 1, 5, 1, 0, 1, 4};   // slot map offset past the map: no slot
  in.rowMap = {0};
  in.bodyMap = {3, 1};
  in.addPair({0, 0, 0, -1, -1, -1});
  in.addPair({0, 0, 0, -1, -1, -1});
  in.pairCount[0] = 9;  // clamped to the 2 slots
  in.addPoint(1, 2.0f);
  in.pointCount[0] = 50;  // clamped to 2; slot 1 holds index -1
  in.run();
  // Both pairs reach output 1, although only pair 1 has a point: counts are taken from pairs,
  // impulses from points. Index 5 is the z component of output 1.
  EXPECT_THAT(in.counts, testing::ElementsAre(0, 2, 0));
  EXPECT_FLOAT_EQ(in.impulses[5], 2.0f);
}

struct SensorFault {
  // One change to one otherwise valid view, with the exact refusal it must cause. The name becomes
  // part of the test's name.
  const char* name;
  int view;  // -1: none
  std::function<void(GpuArrayView&)> change;
  std::string message;
};

// The input shape refusal of the fixture's views (SensorInputs(2, 2, 2)), with the three shapes the faults change.
std::string inputMismatch(const char* refs, const char* pairIndices, const char* descriptors) {
  // The pair count, points and point count appear as fixed text because no fault reaches this
  // message with them altered: points_rank is already stopped by the rank check.
  return std::string("contact sensor input shape mismatch: body refs ") + refs +
         " (expected [P, 6]), pair count [1] (at least [1]), points [2, 10] (expected [Q, 10]), point count [1] (at "
         "least [1]), point pair indices " + pairIndices + " (expected [Q]), descriptors " + descriptors +
         " (expected [S, 8])";
}

class ContactSensorValidation : public testing::TestWithParam<SensorFault> {};

TEST_P(ContactSensorValidation, RefusesBeforeWriting) {
  SensorInputs in(2, 2, 2);
  in.descriptors = {0, 0, 1, 0, 1, 0, 1, 1};
  in.rowMap = {0};
  in.bodyMap = {0};
  // A good run first, which proves the inputs valid and builds the views. After it, each refusal
  // can only come from the single change below.
  in.run();
  std::vector<GpuArrayView> v = in.views;
  // Refilled in place, so the views still point at this memory. A 7 that survives shows that the
  // refusal came before any output was written.
  std::fill(in.counts.begin(), in.counts.end(), 7);
  GetParam().change(v[GetParam().view]);
  EXPECT_THROW_MESSAGE(SensorInputs::aggregate(v), GetParam().message);
  EXPECT_THAT(in.counts, testing::Each(7));
}

// Both helpers capture by value: the returned function is stored in the test parameter and runs
// long after the argument is gone.
const auto setType = [](SimDType t) { return [t](GpuArrayView& v) { v.dtype = t; }; };
const auto setShape = [](std::vector<int64_t> s) { return [s](GpuArrayView& v) { v.shape = s; }; };

// A wrong type gets the same text as a null or device view. The changes are kept minimal: [1, 12]
// holds as many ints as [2, 6], so only the columns are wrong, and strides {20, 1} on [2, 10] skip
// a row where {10, 1} would be contiguous.
INSTANTIATE_TEST_SUITE_P(
    Faults, ContactSensorValidation,
    testing::Values(
        SensorFault{"refs_device", 0, [](GpuArrayView& v) { v.memory_type = SimMemoryType::CUDA_DEVICE; },
                    "contact pair body refs must be a non-null host view"},
        SensorFault{"count_null", 1, [](GpuArrayView& v) { v.data = nullptr; },
                    "contact pair count must be a non-null host view"},
        SensorFault{"points_rank", 2, setShape({20}), "contact points has invalid rank: shape [20], expected 2 dimensions"},
        SensorFault{"mask_uint8", 9, setType(SimDType::UINT8), "contact sensor mask output must be a non-null host view"},
        SensorFault{"impulse_type", 10, setType(SimDType::INT32),
                    "contact sensor impulse output must be a non-null host view"},
        // The shape messages give every shape as it came.
        SensorFault{"refs_columns", 0, setShape({1, 12}), inputMismatch("[1, 12]", "[2]", "[1, 8]")},
        SensorFault{"pair_indices_length", 4, setShape({3}), inputMismatch("[2, 6]", "[3]", "[1, 8]")},
        SensorFault{"descriptor_columns", 5, setShape({2, 4}), inputMismatch("[2, 6]", "[2]", "[2, 4]")},
        SensorFault{"mask_shape", 9, setShape({1}),
                    "contact sensor output shape mismatch: count [2] and mask [1] must both be [N], N >= 1"},
        SensorFault{"impulse_columns", 10, setShape({2, 4}),
                    "contact sensor impulse shape mismatch: impulse [2, 4], expected [2, 3]"},
        SensorFault{"mask_stream", 9, [](GpuArrayView& v) { v.stream_handle = 5; },
                    "contact sensor outputs must use the same CUDA stream"},
        SensorFault{"points_strided", 2, [](GpuArrayView& v) { v.strides = {20, 1}; },
                    "contact points must be row-major contiguous"},
        SensorFault{"count_output_strided", 8, [](GpuArrayView& v) { v.strides = {2}; },
                    "contact sensor count output must be row-major contiguous"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContactSensors, CudaLauncherChecksInOrderThenStops) {
  // Valid shapes for four pairs, eight points, one descriptor and three outputs. The faults below
  // are set and undone one by one, so the order of the statements matters.
  std::vector<GpuArrayView> v = {
      fakeDevice(SimDType::INT32, {4, 6}),   fakeDevice(SimDType::UINT32, {1}),
      fakeDevice(SimDType::FLOAT32, {8, 10}), fakeDevice(SimDType::UINT32, {1}),
      fakeDevice(SimDType::UINT32, {8}),     fakeDevice(SimDType::INT32, {1, 8}),
      fakeDevice(SimDType::INT32, {2}),      fakeDevice(SimDType::INT32, {2}),
      fakeDevice(SimDType::INT32, {3}),      fakeDevice(SimDType::BOOL, {3}),
      fakeDevice(SimDType::FLOAT32, {3, 3})};
  const auto call = [&] { aggregateContactSensorsCUDA(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]); };
  // Two faults at once: the mask's type must be reported before the impulse's rank. Once the mask
  // is restored, the rank error appears.
  v[9].dtype = SimDType::UINT8;
  v[10].shape = {3};
  EXPECT_THROW_MESSAGE(call(), "contact sensor mask output must be a non-null CUDA view");
  v[9].dtype = SimDType::BOOL;
  EXPECT_THROW_MESSAGE(call(), "contact sensor impulse output has invalid rank: shape [3], expected 2 dimensions");
  v[10].shape = {3, 3};
  // A pair count without elements breaks the rule of at least one, and the message repeats every
  // input shape.
  v[1].shape = {0};
  EXPECT_THROW_MESSAGE(call(), "contact sensor input shape mismatch: body refs [4, 6] (expected [P, 6]), pair count [0] "
                               "(at least [1]), points [8, 10] (expected [Q, 10]), point count [1] (at least [1]), point "
                               "pair indices [8] (expected [Q]), descriptors [1, 8] (expected [S, 8])");
  v[1].shape = {1};
  expectCudaStop(call, "cudaSetDevice(aggregate contact sensor)", "aggregateContactSensorsCUDA");
  // No pair or point slots is valid input (the host form zeroes its outputs);
  // the CUDA form launches no empty grid for it.
  v[0].shape = {0, 6};
  v[2].shape = {0, 10};
  v[4].shape = {0};
  expectCudaStop(call, "cudaSetDevice(aggregate contact sensor)", "aggregateContactSensorsCUDA");
}

// ---- sparse packs and clears -------------------------------------------------------

TEST(SparseLaunchers, PacksWriteMarkersForInvalidRows) {
  // Maps a row to its GPU index. The packs write this index next to the data, so row 2 becomes
  // 102, and an invalid row becomes 0xFFFFFFFF.
  std::vector<uint32_t> gpuIndex{100, 101, 102};
  std::vector<float> commands{1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<int32_t> rows{2, -1, 2};  // a row listed twice takes two slots
  const GpuArrayView idx = hostView(rows, SimDType::INT32, {3});
  std::vector<uint32_t> packedIndex(3, 7);
  std::vector<float> packed(9, 7.0f);
  packSparseRigidCommandHost(idx, gpuIndex.data(), commands.data(), packedIndex.data(), packed.data(), 3);
  EXPECT_THAT(packedIndex, testing::ElementsAre(102u, 0xFFFFFFFFu, 102u));
  // The invalid middle slot is zeroed, not left at 7 or closed up: slot k of the output always
  // belongs to entry k of the index list.
  EXPECT_THAT(packed, testing::ElementsAre(7, 8, 9, 0, 0, 0, 7, 8, 9));

  // DOF commands: D = 2, a uint32 row of 2^31 is invalid whatever the count.
  std::vector<uint32_t> urows{1, 0x80000000u};
  std::vector<float> dofs{1, 2, 3, 4};
  std::vector<float> packedDofs(4, 7.0f);
  packSparseArticulationDofCommandHost(hostView(urows, SimDType::UINT32, {2}), gpuIndex.data(), dofs.data(),
                                       packedIndex.data(), packedDofs.data(), 2, 2);
  // Row 1 with two DOFs starts at float 2, giving 3 and 4; the invalid second row gives zeros.
  EXPECT_THAT(packedDofs, testing::ElementsAre(3, 4, 0, 0));
  EXPECT_EQ(packedIndex[1], 0xFFFFFFFFu);

  // States into PhysX's pose records (quaternion, then position) and 12-byte velocities;
  // an invalid slot keeps what the scratch held.
  std::vector<float> state(2 * 13);
  for (int i = 0; i < 26; ++i) state[i] = float(i);
  // Row 5 lies past the two source rows and is treated like a negative one.
  std::vector<int32_t> stateRows{1, 5};
  std::vector<float> poses(14, -1.0f), linear(6, -1.0f), angular(6, -1.0f);
  // The last five arguments are the row count 2 and the record layout in bytes: pose size 28,
  // position at 16, quaternion at 0, velocity size 12.
  packSparseRigidStateHost(hostView(stateRows, SimDType::INT32, {2}), gpuIndex.data(), state.data(), packedIndex.data(),
                           poses.data(), linear.data(), angular.data(), 2, 28, 16, 0, 12);
  // Row 1 starts at float 13. Its quaternion, 16 to 19, goes first and its position, 13 to 15,
  // after it.
  EXPECT_THAT(std::vector<float>(poses.begin(), poses.begin() + 7), testing::ElementsAre(16, 17, 18, 19, 13, 14, 15));
  EXPECT_THAT(std::vector<float>(poses.begin() + 7, poses.end()), testing::Each(-1.0f));
  EXPECT_THAT(linear, testing::ElementsAre(20, 21, 22, -1, -1, -1));
  EXPECT_THAT(angular, testing::ElementsAre(23, 24, 25, -1, -1, -1));
  EXPECT_THAT(std::vector<uint32_t>(packedIndex.begin(), packedIndex.begin() + 2),
              testing::ElementsAre(101u, 0xFFFFFFFFu));
  // Root states read link 0 of each articulation (L = 2 links of 13 floats).
  std::vector<int32_t> root{0};
  // The same 26 floats now read as one articulation with two links. Root row r starts at r · L ·
  // 13, so row 0 gives the quaternion 3 to 6 and the position 0 to 2.
  packSparseArticulationRootStateHost(hostView(root, SimDType::INT32, {1}), gpuIndex.data(), state.data(),
                                      packedIndex.data(), poses.data(), linear.data(), angular.data(), 1, 2, 28, 16, 0,
                                      12);
  EXPECT_THAT(std::vector<float>(poses.begin(), poses.begin() + 7), testing::ElementsAre(3, 4, 5, 6, 0, 1, 2));
}

TEST(SparseLaunchers, ClearsTouchOnlyListedRows) {
  std::vector<float> force(9, 1.0f), torque(9, 2.0f);
  // An invalid row is skipped, and clearing row 2 twice does no harm.
  std::vector<int32_t> rows{2, -1, 2};
  clearSparseRigidCommandsHost(hostView(rows, SimDType::INT32, {3}), force.data(), torque.data(), 3);
  EXPECT_THAT(force, testing::ElementsAre(1, 1, 1, 1, 1, 1, 0, 0, 0));
  EXPECT_THAT(torque, testing::ElementsAre(2, 2, 2, 2, 2, 2, 0, 0, 0));
  std::vector<float> q{1, 2, 3, 4}, f(4, 5.0f), target(4, 6.0f), velocity(4, 7.0f);
  std::vector<uint32_t> one{1};
  // Clearing a drive does not zero its target: row 1's target takes the current joint positions 3
  // and 4 from q, while force and target velocity go to 0.
  clearSparseArticulationCommandsHost(hostView(one, SimDType::UINT32, {1}), q.data(), f.data(), target.data(),
                                      velocity.data(), 2, 2);
  EXPECT_THAT(target, testing::ElementsAre(6, 6, 3, 4));
  EXPECT_THAT(velocity, testing::ElementsAre(7, 7, 0, 0));
  EXPECT_THAT(f, testing::ElementsAre(5, 5, 0, 0));
  // A null buffer or D = 0: validated, then nothing.
  EXPECT_NO_THROW(clearSparseRigidCommandsHost(hostView(rows, SimDType::INT32, {3}), nullptr, torque.data(), 3));
  // D = 0 leaves nothing to clear, yet the index list is still checked: three indices for two rows
  // are refused.
  EXPECT_THROW_MESSAGE(clearSparseArticulationCommandsHost(hostView(rows, SimDType::INT32, {3}), q.data(), f.data(),
                                                           target.data(), velocity.data(), 2, 0),
                       "sparse articulation command clear index count exceeds source count: 3 indices for 2 rows");
}

// Each launcher, CUDA and host: its label in the index checks, then the stop.
struct SparseLauncher {
  // Start of each index-check message. The next two members are what expectCudaStop needs: the
  // launcher's name and the label of its first CUDA call.
  const char* label;
  const char* launcher;
  const char* deviceLabel;
  // The flag picks the host form over the CUDA form, so one table entry covers both.
  std::function<void(const GpuArrayView&, bool)> call;  // rows = 4, D = 2
};

// One non-null address passed for every source and output. The calls using it are refused, have
// nothing to do, or stop at CUDA, so its size of 64 floats does not matter.
float gScratch[64];
void* scratch() { return gScratch; }

class SparseLauncherChecks : public testing::TestWithParam<SparseLauncher> {};

TEST_P(SparseLauncherChecks, ValidateInOrderThenLaunch) {
  const SparseLauncher& p = GetParam();
  const std::string label = p.label;
  // Two valid indices on the device. The host copy below keeps the same pointer, so the wrong
  // memory type has to be caught before anything is read.
  GpuArrayView v = fakeDevice(SimDType::INT32, {2});
  GpuArrayView host = v;
  host.memory_type = SimMemoryType::CPU_HOST;
  EXPECT_THROW_MESSAGE(p.call(host, false), label + " indices must be a CUDADevice view");
  EXPECT_THROW_MESSAGE(p.call(v, true), label + " indices must be a host view");
  // Each entry breaks one property. A count of 2^33 must be called too large, not merely above the
  // source count, and 5 is the first count that no longer fits 4 rows.
  const struct {
    std::function<void(GpuArrayView&)> change;
    const char* text;
  } faults[] = {
      {[](GpuArrayView& x) { x.dtype = SimDType::FLOAT32; }, " indices must be int32 or uint32"},
      {[](GpuArrayView& x) { x.dtype = SimDType::INT64; }, " indices must be int32 or uint32"},
      {[](GpuArrayView& x) { x.data = nullptr; }, " indices require a non-null data pointer"},
      {[](GpuArrayView& x) { x.shape = {2, 1}; }, " indices must have shape [count], got [2, 1]"},
      {[](GpuArrayView& x) { x.strides = {2}; }, " indices must be contiguous"},
      {[](GpuArrayView& x) { x.shape = {-1}; }, " indices are invalid"},
      {[](GpuArrayView& x) { x.shape = {int64_t(1) << 33}; }, " index count is too large"},
      {[](GpuArrayView& x) { x.shape = {5}; }, " index count exceeds source count: 5 indices for 4 rows"},
  };
  for (const auto& f : faults) {
    // A fresh copy per fault, so that changes don't pile up and hide each other.
    GpuArrayView bad = v;
    f.change(bad);
    EXPECT_THROW_MESSAGE(p.call(bad, false), label + f.text);
  }
  // An empty index list returns before CUDA support is checked, so it must not throw even in a
  // build without CUDA.
  GpuArrayView empty = v;
  empty.shape = {0};
  EXPECT_NO_THROW(p.call(empty, false));
  expectCudaStop([&] { p.call(v, false); }, p.deviceLabel, p.launcher);
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, SparseLauncherChecks,
    testing::Values(
        SparseLauncher{"sparse rigid command", "packSparseRigidCommandCUDA", "cudaSetDevice(pack sparse rigid command)",
                       [](const GpuArrayView& i, bool host) {
                         if (host)
                           packSparseRigidCommandHost(i, scratch(), scratch(), scratch(), scratch(), 4);
                         else
                           packSparseRigidCommandCUDA(i, scratch(), scratch(), scratch(), scratch(), 4, 0);
                       }},
        SparseLauncher{"sparse rigid state", "packSparseRigidStateCUDA", "cudaSetDevice(pack sparse rigid state)",
                       [](const GpuArrayView& i, bool host) {
                         // Mind the argument order: the CUDA state packs take the device ordinal
                         // before the four layout numbers, the command packs take it last. All are
                         // integers, so a mix-up would compile.
                         if (host)
                           packSparseRigidStateHost(i, scratch(), scratch(), scratch(), scratch(), scratch(),
                                                    scratch(), 4, 28, 16, 0, 12);
                         else
                           packSparseRigidStateCUDA(i, scratch(), scratch(), scratch(), scratch(), scratch(),
                                                    scratch(), 4, 0, 28, 16, 0, 12);
                       }},
        SparseLauncher{"sparse articulation DOF command", "packSparseArticulationDofCommandCUDA",
                       "cudaSetDevice(pack sparse articulation dof command)",
                       [](const GpuArrayView& i, bool host) {
                         if (host)
                           packSparseArticulationDofCommandHost(i, scratch(), scratch(), scratch(), scratch(), 4, 2);
                         else
                           packSparseArticulationDofCommandCUDA(i, scratch(), scratch(), scratch(), scratch(), 4, 2,
                                                                0);
                       }},
        SparseLauncher{"sparse articulation root state", "packSparseArticulationRootStateCUDA",
                       "cudaSetDevice(pack sparse articulation root state)",
                       [](const GpuArrayView& i, bool host) {
                         if (host)
                           packSparseArticulationRootStateHost(i, scratch(), scratch(), scratch(), scratch(),
                                                               scratch(), scratch(), 4, 1, 28, 16, 0, 12);
                         else
                           packSparseArticulationRootStateCUDA(i, scratch(), scratch(), scratch(), scratch(),
                                                               scratch(), scratch(), 4, 1, 0, 28, 16, 0, 12);
                       }},
        SparseLauncher{"sparse rigid command clear", "clearSparseRigidCommandsCUDA",
                       "cudaSetDevice(clear sparse rigid commands)",
                       [](const GpuArrayView& i, bool host) {
                         if (host)
                           clearSparseRigidCommandsHost(i, scratch(), scratch(), 4);
                         else
                           clearSparseRigidCommandsCUDA(i, scratch(), scratch(), 4, 0);
                       }},
        SparseLauncher{"sparse articulation command clear", "clearSparseArticulationCommandsCUDA",
                       "cudaSetDevice(clear sparse articulation commands)",
                       [](const GpuArrayView& i, bool host) {
                         if (host)
                           clearSparseArticulationCommandsHost(i, scratch(), scratch(), scratch(), scratch(), 4, 2);
                         else
                           clearSparseArticulationCommandsCUDA(i, scratch(), scratch(), scratch(), scratch(), 4, 2, 0);
                       }}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in parameter names, so the spaces
      // of the label are replaced.
      std::string n = info.param.label;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// Element counts past what one CUDA grid covers are refused before any CUDA
// call (the block count would be cut to 32 bits).
TEST(SparseLaunchers, CudaJobsPastTheGridLimitAreRefused) {
  // The index count equals the source count, so the ordinary index checks pass and the grid limit
  // is what refuses the job. The accepted job further down has 65536 · 32767 = 2147418112
  // elements.
  const GpuArrayView rows = fakeDevice(SimDType::INT32, {1 << 16});
  const unsigned int dofs = 1u << 24;  // 2^40 elements: 2^32 blocks of 256
  EXPECT_THROW_MESSAGE(
      packSparseArticulationDofCommandCUDA(rows, scratch(), scratch(), scratch(), scratch(), 1 << 16, dofs, 0),
      "packSparseArticulationDofCommandCUDA: 1099511627776 elements exceed the CUDA grid");
  EXPECT_THROW_MESSAGE(clearSparseArticulationCommandsCUDA(rows, scratch(), scratch(), scratch(), scratch(), 1 << 16,
                                                           dofs, 0),
                       "clearSparseArticulationCommandsCUDA: 1099511627776 elements exceed the CUDA grid");
  // A job within the limit reaches the CUDA call.
  expectCudaStop([&] { packSparseArticulationDofCommandCUDA(rows, scratch(), scratch(), scratch(), scratch(), 1 << 16,
                                                            (1u << 15) - 1, 0); },
                 "cudaSetDevice(pack sparse articulation dof command)", "packSparseArticulationDofCommandCUDA");
}

// ---- mask compaction ------------------------------------------------------------------

struct Compactor {
  // Buffers a caller must supply for the selection. The indices are 64-bit and need room for the
  // full capacity, since every mask entry may be set.
  std::vector<int64_t> indices;
  uint32_t count = 0;
  std::vector<uint32_t> workspace;
  uint32_t capacity;
  // The workspace size is in bytes, hence the division by 4. The extra word keeps the pointer
  // non-null when the size is 0, as it is for capacity 0.
  explicit Compactor(uint32_t k) : indices(k), workspace(compactMaskWorkspaceSizeHost(k) / 4 + 1), capacity(k) {}
  // The number of selected entries is returned and also stored in count.
  uint32_t run(const GpuArrayView& mask) {
    return compactMaskIndicesHost(mask, indices.data(), &count, workspace.data(), compactMaskWorkspaceSizeHost(capacity),
                                  capacity);
  }
};

TEST(MaskCompaction, SelectsNonZeroBytesInOrder) {
  EXPECT_EQ(compactMaskWorkspaceSizeHost(0), 0u);
  // 4097 entries need two 32-bit words. The lengths 4095, 4096 and 4097 below sit around that
  // boundary.
  EXPECT_EQ(compactMaskWorkspaceSizeHost(4097), 8u);
  // The value 2 counts as set: any non-zero byte selects its index, also in a uint8 mask.
  std::vector<uint8_t> mask{1, 0, 2, 0, 1};
  Compactor c(5);
  EXPECT_EQ(c.run(hostView(mask, SimDType::UINT8, {5})), 3u);
  EXPECT_THAT(std::vector<int64_t>(c.indices.begin(), c.indices.begin() + 3), testing::ElementsAre(0, 2, 4));
  EXPECT_EQ(c.count, 3u);

  constexpr uint32_t K = 9000;
  // One compactor serves all lengths, so each run must overwrite what the previous one left and
  // respect the mask's own length, not the capacity.
  Compactor big(K);
  std::mt19937 rng(5);
  for (uint32_t n : {0u, 1u, 4095u, 4096u, 4097u, K}) {
    std::vector<uint8_t> bytes(n);
    // About a third of the bytes are set, with values from 1 to 255, so code that looks at one bit
    // only would miss some.
    for (uint8_t& b : bytes) b = rng() % 3 == 0 ? uint8_t(1 + rng() % 255) : 0;
    std::vector<int64_t> expected;
    for (uint32_t j = 0; j < n; ++j)
      if (bytes[j]) expected.push_back(j);
    GpuArrayView v = hostView(bytes, SimDType::BOOL, {int64_t(n)});
    // The length-0 mask still needs a non-null pointer to pass the view check; nothing is read
    // through it.
    if (n == 0) v.data = &big;
    ASSERT_EQ(big.run(v), expected.size()) << n;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), big.indices.begin())) << n;
  }
  std::vector<uint8_t> tooLong(K + 1);
  EXPECT_THROW_MESSAGE(big.run(hostView(tooLong, SimDType::BOOL, {K + 1})), "compact mask exceeds native capacity: 9001 entries for 9000");
}

TEST(MaskCompaction, MessagesInOrder) {
  std::vector<uint8_t> mask(4, 1);
  Compactor c(4);
  // Most entries break two rules, and the message must be that of the earlier check: view, type,
  // rank, contiguity, capacity. Reordering the checks in the launcher fails this test.
  const struct {
    std::function<void(GpuArrayView&)> change;
    const char* message;
  } faults[] = {
      {[](GpuArrayView& v) { v.memory_type = SimMemoryType::CUDA_DEVICE; }, "compact mask requires a non-null host view"},
      {[](GpuArrayView& v) {
         v.data = nullptr;
         v.dtype = SimDType::INT32;
       },
       "compact mask requires a non-null host view"},
      {[](GpuArrayView& v) {
         v.dtype = SimDType::INT32;
         v.shape = {4, 1};
       },
       "compact mask must be bool or uint8"},
      {[](GpuArrayView& v) {
         v.shape = {4, 1};
         v.strides = {2};
       },
       "compact mask must have shape [count], got [4, 1]"},
      {[](GpuArrayView& v) {
         v.strides = {2};
         v.shape = {5};
       },
       "compact mask must be contiguous"},
      {[](GpuArrayView& v) { v.shape = {5}; }, "compact mask exceeds native capacity: 5 entries for 4"},
  };
  for (const auto& f : faults) {
    GpuArrayView v = hostView(mask, SimDType::UINT8, {4});
    f.change(v);
    EXPECT_THROW_MESSAGE(c.run(v), f.message);
  }
  // The view is valid here, but the workspace pointer is null. The CUDA call below gets a
  // workspace size of 0 instead and must give the same refusal.
  EXPECT_THROW_MESSAGE(compactMaskIndicesHost(hostView(mask, SimDType::UINT8, {4}), c.indices.data(), &c.count, nullptr,
                                              4, 4),
                       "compact mask native buffers are unavailable");
  GpuArrayView device = fakeDevice(SimDType::BOOL, {4});
  EXPECT_THROW_MESSAGE(compactMaskIndicesCUDA(device, c.indices.data(), &c.count, c.workspace.data(), 0, 4, 0),
                       "compact mask native buffers are unavailable");
  expectCudaStop([&] {
                   compactMaskIndicesCUDA(device, c.indices.data(), &c.count, c.workspace.data(), 16, 4, 0);
                 },
                 "cudaSetDevice(compact mask indices)", "compactMaskIndicesCUDA");
  // Without a device ordinal no cudaSetDevice runs first: the selection itself
  // must still say what is missing.
  device.device_id = -1;
  expectCudaStop([&] {
                   compactMaskIndicesCUDA(device, c.indices.data(), &c.count, c.workspace.data(), 16, 4, 0);
                 },
                 "cub::DeviceSelect::Flagged(compact mask)", "compactMaskIndicesCUDA");
  // CUB counts items in an int: larger masks are refused on the host.
  GpuArrayView huge = fakeDevice(SimDType::BOOL, {int64_t(1) << 31});
  EXPECT_THROW_MESSAGE(compactMaskIndicesCUDA(huge, c.indices.data(), &c.count, c.workspace.data(), 16, 0xFFFFFFFFu, 0),
                       "compact mask exceeds the CUDA item limit");
  EXPECT_THROW_MESSAGE(compactMaskWorkspaceSizeCUDA(0x80000000u, 0), "compact mask exceeds the CUDA item limit");
}

TEST(MaskCompaction, SystemBufferIsOverwrittenAndRefusedBySparseApplies) {
  HX::Test::QuietWorld quiet;
  std::vector<RigidDynamic> boxes;
  for (int i = 0; i < 3; ++i)
    boxes.push_back(quiet.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(float(i), 0, 1), HX::Test::kIdentity, 10));
  PhysicsGpuSystem gpu(&quiet.world, {-1, 0, 0});
  std::vector<uint8_t> mask{0, 1, 1};
  GpuArrayView m = hostView(mask, SimDType::BOOL, {3});
  EXPECT_THROW_MESSAGE(gpu.compactMaskIndices(m), "PhysicsGpuSystem is not initialized");
  gpu.init();
  // The three boxes created above set the capacity.
  EXPECT_EQ(gpu.compactMaskCapacity(), 3u);
  GpuArrayView other = m;
  // The system was created with device -1, so 0 is a mismatch.
  other.device_id = 0;
  other.dtype = SimDType::INT32;  // the device is checked first
  EXPECT_THROW_MESSAGE(gpu.compactMaskIndices(other), "compact mask device_id does not match PhysicsGpuSystem");
  // Two of three entries are set, and the view's shape gives that count, not the capacity.
  const GpuArrayView first = gpu.compactMaskIndices(m);
  EXPECT_EQ(first.dtype, SimDType::INT64);
  EXPECT_EQ(first.shape, (std::vector<int64_t>{2}));
  EXPECT_EQ(first.strides, (std::vector<int64_t>{1}));
  EXPECT_EQ(first.name, "physics_compact_mask_indices");
  EXPECT_EQ(first.lifetime, Sim::SimLifetimePolicy::BORROWED);
  ASSERT_NE(Sim::ownedMemoryBlock(first), nullptr);  // keeps the index buffer alive past a release
  EXPECT_STREQ(Sim::ownedMemoryBlock(first)->producer, "PhysicsGpuSystem");
  // Same length as before, so the vector keeps its memory and m still points at it.
  mask = {1, 0, 0};
  const GpuArrayView second = gpu.compactMaskIndices(m);
  EXPECT_EQ(second.shape, (std::vector<int64_t>{1}));
  EXPECT_EQ(static_cast<const int64_t*>(first.data)[0], 0);  // the first view shows the second result
  // The selection returns int64 indices, which the sparse applies don't accept; a caller must
  // convert them to int32 or uint32 first.
  EXPECT_THROW_MESSAGE(gpu.applyRigidForce(&second), "sparse rigid command indices must be int32 or uint32");
}

}  // namespace
}  // namespace HX::PhysicsGpuKernels
