/*
 * Fixes the contract of GpuArrayView, which describes an array by pointer, memory kind, element
 * type, shape and strides and may hold a reference-counted owner. The size tests cover element and
 * byte counts, including negative and overflowing shapes, and the move and copy tests cover what
 * passes between views and when the owner is released. The last part attaches an owner made by
 * ownedMemory(), which knows its block, and checks that withinOwnedMemory() refuses a view whose
 * shape, strides or pointer leave that block.
 */
#include "sim/gpu_array_view.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace HX::Sim {
namespace {

TEST(GpuArrayView, DefaultIsAnEmptyBorrowedHostView) {
  const GpuArrayView v;
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.memory_type, SimMemoryType::CPU_HOST);
  EXPECT_EQ(v.dtype, SimDType::UNKNOWN);
  EXPECT_EQ(v.lifetime, SimLifetimePolicy::BORROWED);
  EXPECT_EQ(v.device_id, -1);
  EXPECT_EQ(v.numel(), 0);
  EXPECT_EQ(v.byteSize(), 0u);
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(v.isCpu());
  EXPECT_FALSE(v.isCuda());
  EXPECT_FALSE(v.hasOwner());
  EXPECT_EQ(v.version, 0u);
  EXPECT_EQ(v.stream_handle, 0u);
  EXPECT_EQ(v.ready_event_handle, 0u);
}

TEST(GpuArrayView, EnumerationValuesAreFixed) {
  // The integer casts catch an enumerator inserted or moved ahead of these, which would silently
  // change the numeric values.
  EXPECT_EQ(static_cast<int>(SimMemoryType::OPENGL_BUFFER), 3);
  EXPECT_EQ(static_cast<int>(SimMemoryType::EXTERNAL), 6);
  EXPECT_EQ(static_cast<int>(SimDType::BOOL), 7);
  EXPECT_EQ(static_cast<int>(SimDType::UNKNOWN), 8);
  EXPECT_EQ(static_cast<int>(SimLifetimePolicy::EXTERNAL_OWNER), 2);
}

struct SizeCase {
  const char* label;
  std::vector<int64_t> shape;
  SimDType dtype;
  int64_t numel;
  uint64_t bytes;
  bool empty;  // with a non-null data pointer
};

class GpuArrayViewSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(GpuArrayViewSize, CountsElementsAndBytes) {
  const SizeCase& c = GetParam();
  float dummy = 0.0f;
  GpuArrayView v;
  // A non-null pointer takes the null check out of play, so empty() is decided by the shape and
  // type under test.
  v.data = &dummy;
  v.shape = c.shape;
  v.dtype = c.dtype;
  EXPECT_EQ(v.numel(), c.numel);
  EXPECT_EQ(v.byteSize(), c.bytes);
  EXPECT_EQ(v.empty(), c.empty);
}

// About 2^62: it fits as an element count, but times 4 elements or times 8 bytes it overflows.
constexpr int64_t kHuge = std::numeric_limits<int64_t>::max() / 2;

// A plain case multiplies out: {5, 4, 4} is 80 elements, times 4 bytes is 320. numel() alone
// cannot tell whether a view is usable: {-1, -1} multiplies to 1, yet the view is empty with 0
// bytes. An unknown element type also gives 0 bytes, but there the view is not empty. An
// overflowing element count is reported as 0, while an overflow in bytes alone keeps the count.
INSTANTIATE_TEST_SUITE_P(
    Shapes, GpuArrayViewSize,
    ::testing::Values(SizeCase{"scalar_shape_is_empty", {}, SimDType::FLOAT32, 0, 0, true},
                      SizeCase{"zero_dim", {3, 0, 4}, SimDType::FLOAT32, 0, 0, true},
                      SizeCase{"float64", {2, 3}, SimDType::FLOAT64, 6, 48, false},
                      SizeCase{"bool", {2, 3}, SimDType::BOOL, 6, 6, false},
                      SizeCase{"unknown", {2, 3}, SimDType::UNKNOWN, 6, 0, false},
                      SizeCase{"out_of_enum", {2, 3}, static_cast<SimDType>(42), 6, 0, false},
                      SizeCase{"mat4_list", {5, 4, 4}, SimDType::FLOAT32, 80, 320, false},
                      SizeCase{"negative_dim", {-2, 3}, SimDType::FLOAT32, -6, 0, true},
                      SizeCase{"two_negatives", {-1, -1}, SimDType::FLOAT32, 1, 0, true},
                      SizeCase{"element_overflow", {kHuge, 4}, SimDType::FLOAT32, 0, 0, true},
                      SizeCase{"byte_overflow", {kHuge}, SimDType::FLOAT64, kHuge, 0, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(GpuArrayView, NullDataIsEmptyWhateverTheShape) {
  GpuArrayView v;
  v.shape = {4, 4};
  v.dtype = SimDType::FLOAT32;
  EXPECT_TRUE(v.empty());
  // 4 * 4 floats of 4 bytes: the size follows from shape and type alone, so a nonzero byteSize()
  // does not prove that there is memory behind the view.
  EXPECT_EQ(v.byteSize(), 64u);
}

TEST(GpuArrayView, MemoryKinds) {
  struct Case {
    SimMemoryType type;
    bool cpu, cuda;
  };
  // The last two kinds are neither CPU nor CUDA, so code must not take a false isCpu() to mean
  // CUDA.
  for (const Case& c : {Case{SimMemoryType::CPU_HOST, true, false}, Case{SimMemoryType::CPU_PINNED, true, false},
                        Case{SimMemoryType::CUDA_DEVICE, false, true},
                        Case{SimMemoryType::OPENGL_BUFFER, false, false},
                        Case{SimMemoryType::EXTERNAL, false, false}}) {
    GpuArrayView v;
    v.memory_type = c.type;
    EXPECT_EQ(v.isCpu(), c.cpu) << static_cast<int>(c.type);
    EXPECT_EQ(v.isCuda(), c.cuda) << static_cast<int>(c.type);
  }
}

GpuArrayView makeOwnedView(std::shared_ptr<int> owner) {
  // Static, so the pointer outlives this call. The owner does not hold this array; it is there to
  // have its references counted.
  static float storage[6];
  GpuArrayView v;
  v.data = storage;
  v.memory_type = SimMemoryType::CUDA_DEVICE;
  v.dtype = SimDType::FLOAT32;
  v.device_id = 1;
  v.shape = {2, 3};
  v.strides = {3, 1};
  v.version = 7;
  v.stream_handle = 11;
  v.ready_event_handle = 13;
  v.owner = std::move(owner);
  v.name = "rigid_data";
  return v;
}

// Reads the source after the move on purpose, because its remaining state is part of the contract
// being tested.
void expectMovedFrom(const GpuArrayView& dst, const GpuArrayView& src) {
  EXPECT_EQ(dst.shape, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(dst.strides, (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(dst.name, "rigid_data");
  EXPECT_TRUE(dst.hasOwner());
  // The source keeps its scalars but has lost shape, strides, name and owner.
  EXPECT_NE(src.data, nullptr);
  EXPECT_EQ(src.memory_type, SimMemoryType::CUDA_DEVICE);
  EXPECT_EQ(src.dtype, SimDType::FLOAT32);
  EXPECT_EQ(src.device_id, 1);
  EXPECT_EQ(src.version, 7u);
  EXPECT_EQ(src.stream_handle, 11u);
  EXPECT_EQ(src.ready_event_handle, 13u);
  EXPECT_TRUE(src.shape.empty());
  EXPECT_TRUE(src.strides.empty());
  EXPECT_TRUE(src.name.empty());
  EXPECT_FALSE(src.hasOwner());
  // The pointer is still set, so it is the lost shape that makes the source empty.
  EXPECT_TRUE(src.empty());
}

TEST(GpuArrayView, MoveTakesContainersAndKeepsScalarsInTheSource) {
  auto owner = std::make_shared<int>(0);
  {
    GpuArrayView src = makeOwnedView(owner);
    const GpuArrayView dst(std::move(src));
    expectMovedFrom(dst, src);
  }
  {
    GpuArrayView src = makeOwnedView(owner);
    GpuArrayView dst;
    dst = std::move(src);
    expectMovedFrom(dst, src);
  }
  // makeOwnedView() received a copy of the reference in both scopes. A count back at 1 shows that
  // move construction and move assignment both let go of theirs.
  EXPECT_EQ(owner.use_count(), 1);
}

TEST(GpuArrayView, CopiesShareTheOwnerUntilTheLastIsGone) {
  std::weak_ptr<int> watch;
  {
    GpuArrayView a = makeOwnedView(std::make_shared<int>(0));
    // A weak reference observes the owner without keeping it alive, which a shared one would do.
    watch = std::static_pointer_cast<int>(a.owner);
    GpuArrayView b = a;
    EXPECT_TRUE(a.hasOwner());
    EXPECT_TRUE(b.hasOwner());
    EXPECT_EQ(b.shape, a.shape);
    // Assigning a fresh view drops the first reference, leaving b as the sole holder until the
    // scope ends.
    a = GpuArrayView();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

// ---- memory a producer owns --------------------------------------------------

struct ExtentCase {
  const char* label;
  std::vector<int64_t> shape;
  std::vector<int64_t> strides;
  int64_t startElement;  // the view's pointer, in floats from the block's start
  const char* problem;   // "" when the view stays inside the 64-float block
};

class OwnedMemoryExtent : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(OwnedMemoryExtent, RefusesViewsReachingOutsideTheBlock) {
  const ExtentCase& c = GetParam();
  // 64 floats of 4 bytes make the 256 bytes that the expected messages quote.
  static float block[64];
  int released = 0;
  GpuArrayView v;
  // The release callback gets the block's base address, even when the view's own pointer lies
  // further in.
  v.owner = ownedMemory(block, sizeof block, "TestProducer", [&released](void* base) {
    EXPECT_EQ(base, block);
    ++released;
  });
  v.data = block + c.startElement;
  v.dtype = SimDType::FLOAT32;
  v.shape = c.shape;
  v.strides = c.strides;
  v.name = "rows";
  ASSERT_NE(ownedMemoryBlock(v), nullptr);
  EXPECT_EQ(ownedMemoryBlock(v)->bytes, 256u);
  std::string problem;
  // The string is filled only on refusal, so an accepted view leaves it equal to the case's empty
  // text.
  EXPECT_EQ(withinOwnedMemory(v, &problem), *c.problem == '\0');
  EXPECT_EQ(problem, c.problem);
  // The view holds the last reference, so the callback runs right here, while the counter it
  // captured by reference still exists.
  v.owner.reset();
  EXPECT_EQ(released, 1);
}

// Reach is worked out from start, shape and strides. lastRowReversed begins at float 48 and steps
// back 16 per row to 48, 32, 16 and 0, so it stays inside. From float 0 the same stride puts row 1
// at -16 floats, 64 bytes too early. grownShape needs 100000 * 17 * 13 * 4 = 88400000 bytes, which
// is 88399744 more than 256. A shape with no elements reaches nothing, and a stride of 2^62 floats
// overflows in bytes, so no range can be quoted.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnedMemoryExtent,
    ::testing::Values(
        ExtentCase{"whole", {4, 16}, {}, 0, ""}, ExtentCase{"noElements", {0, 100}, {}, 0, ""},
        ExtentCase{"lastRowReversed", {4, 16}, {-16, 1}, 48, ""},
        ExtentCase{"grownShape", {100000, 17, 13}, {}, 0,
                   "GpuArrayView 'rows' reaches 88399744 bytes past the 256-byte buffer TestProducer owns"},
        ExtentCase{"offsetByOne", {4, 16}, {}, 1,
                   "GpuArrayView 'rows' reaches 4 bytes past the 256-byte buffer TestProducer owns"},
        ExtentCase{"reversedFromTheStart", {2, 16}, {-16, 1}, 0,
                   "GpuArrayView 'rows' starts 64 bytes before the 256-byte buffer TestProducer owns"},
        ExtentCase{"overflowingStrides", {2, 2}, {int64_t(1) << 62, 1}, 0,
                   "GpuArrayView 'rows' does not describe a byte range inside the 256-byte buffer TestProducer "
                   "owns"}),
    [](const ::testing::TestParamInfo<ExtentCase>& info) { return info.param.label; });

TEST(GpuArrayView, OwnersOfOtherKindsDescribeNoBlock) {
  GpuArrayView v;
  // An address with no storage behind it: the checks have to answer from the description without
  // reading memory.
  v.data = reinterpret_cast<void*>(uintptr_t(16));
  v.dtype = SimDType::FLOAT32;
  v.shape = {1000};
  EXPECT_TRUE(withinOwnedMemory(v));  // no owner: the view's own business
  // This owner did not come from ownedMemory(), so there are no block bounds to compare with and
  // the view is accepted as if it had no owner.
  v.owner = std::make_shared<int>(0);
  EXPECT_EQ(ownedMemoryBlock(v), nullptr);
  EXPECT_TRUE(withinOwnedMemory(v));
}

}  // namespace
}  // namespace HX::Sim
