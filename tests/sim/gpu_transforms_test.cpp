/*
 * Checks the conversion of rigid body and articulation link state, stored as rows of 13 floats,
 * into 4x4 matrices, both in the CUDA launchers and in their host counterparts. The launcher tests
 * pass fabricated views through small wrappers and compare exception text, so validation can be
 * exercised without a device. Calls that pass validation are then followed to the first CUDA call
 * they make. The host functions run on real memory and must agree with the matrices SimVisualBatch
 * derives from the same random poses. Where a device exists, the indexed kernel is compared with
 * its host counterpart.
 */
#include "sim/gpu_transforms.h"

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "sim/sim_records.h"
#include "sim/state_transform_math.h"

#ifdef HALVEX_TEST_HAS_CUDA
#include <cuda_runtime.h>
#endif

namespace HX::Sim {
namespace {

// Fabricated views: the launchers validate before touching memory, so a
// recognisable non-null address stands in for device memory.
void* fakeAddress(uintptr_t tag) { return reinterpret_cast<void*>(0x100000 + tag * 0x1000); }

// Strides stay empty, which the launchers accept as row-major contiguous. A device of -1 means
// unspecified and is compatible with a view that names a device. The tag picks the address: tag 1
// gives 0x101000.
GpuArrayView view(SimMemoryType memory, SimDType dtype, std::vector<int64_t> shape, uintptr_t tag = 1,
                  int32_t device = -1) {
  GpuArrayView v;
  v.data = fakeAddress(tag);
  v.memory_type = memory;
  v.dtype = dtype;
  v.shape = std::move(shape);
  v.device_id = device;
  return v;
}

GpuArrayView cudaFloat(std::vector<int64_t> shape, uintptr_t tag = 1, int32_t device = -1) {
  return view(SimMemoryType::CUDA_DEVICE, SimDType::FLOAT32, std::move(shape), tag, device);
}
GpuArrayView cudaIndex(int64_t n, uintptr_t tag = 2, int32_t device = -1) {
  return view(SimMemoryType::CUDA_DEVICE, SimDType::INT32, {n}, tag, device);
}
GpuArrayView glFloat(std::vector<int64_t> shape, uintptr_t tag = 3) {
  return view(SimMemoryType::OPENGL_BUFFER, SimDType::FLOAT32, std::move(shape), tag);
}
// The outputs are copies of one view, so they share an address and a stream handle of 0. A case
// that needs them to differ changes one afterwards.
std::vector<GpuArrayView> mappedOutputs(size_t n, int64_t rows) {
  return std::vector<GpuArrayView>(n, glFloat({rows, 4, 4}));
}

// An empty result stands for a call that returned normally. An exception other than
// std::runtime_error passes through and fails the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A device exists when a real allocation succeeds.
bool deviceAvailable() {
  try {
    // Probes with a single transform on device 0, so a machine that reports a device but cannot
    // allocate on it counts as having none.
    CUDAExternalTransformBuffer probe(1, 0, "probe");
    return probe.count == 1;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The call is stored as a function so that it runs inside messageOf(), not while the table is
// being built.
struct RejectCase {
  const char* label;
  std::function<void()> call;
  const char* message;
};

class LauncherValidation : public ::testing::TestWithParam<RejectCase> {};

// Comparing the whole message is what proves the order: a call that got as far as CUDA would
// report a CUDA label instead.
TEST_P(LauncherValidation, RefusesBeforeAnyCudaCall) { EXPECT_EQ(messageOf(GetParam().call), GetParam().message); }

// Takes the view by value and returns the changed copy, as nullData(), onDevice() and ofType() do,
// so the shared constants below are never altered.
GpuArrayView withStrides(GpuArrayView v, std::vector<int64_t> strides) {
  v.strides = std::move(strides);
  return v;
}

// These wrappers take views by value, so a case can pass temporaries and whatever a launcher
// changes in a view stays in the copy.
void rigid(GpuArrayView state, GpuArrayView out, int32_t count) { launchRigidStateToMat4CUDA(state, out, count); }
void indexed(GpuArrayView state, GpuArrayView rows, GpuArrayView out) {
  launchIndexedRigidStateToMat4CUDA(state, rows, out);
}
void articulation(GpuArrayView state, GpuArrayView rows, GpuArrayView links, GpuArrayView out, int32_t linkCount) {
  launchArticulationLinkStateToMat4CUDA(state, rows, links, out, linkCount);
}
void mapped(GpuArrayView state, GpuArrayView rows, GpuArrayView links, std::vector<GpuArrayView> outs) {
  launchArticulationLinkStateToMappedMat4CUDA(state, rows, links, outs);
}

// The valid starting points that the cases spoil: 10 bodies, and 4 articulations of 3 links. At
// namespace scope the lambdas in the tables can name them without a capture.
const GpuArrayView kRigid = cudaFloat({10, 13});
const GpuArrayView kLinks3 = cudaFloat({4, 3, 13});
GpuArrayView nullData(GpuArrayView v) {
  v.data = nullptr;
  return v;
}
GpuArrayView onDevice(GpuArrayView v, int32_t device) {
  v.device_id = device;
  return v;
}
GpuArrayView ofType(GpuArrayView v, SimDType t) {
  v.dtype = t;
  return v;
}

// A case spoils one property and leaves the rest valid, so the message identifies the check that
// fired. The count is held against both views: 11 is past the 10 state rows although the output
// has 20, and 6 is past an output of 5. Contiguous strides would be {13, 1} for the state and {16,
// 4, 1} for the output; {16, 1, 4} swaps the two inner axes. This launcher refuses an OpenGL
// output, unlike the indexed one.
INSTANTIATE_TEST_SUITE_P(
    Rigid, LauncherValidation,
    ::testing::Values(
        RejectCase{"host_state", [] { rigid(view(SimMemoryType::CPU_HOST, SimDType::FLOAT32, {10, 13}), cudaFloat({10, 4, 4}), 1); },
                   "launchRigidStateToMat4CUDA requires CUDADevice views"},
        RejectCase{"gl_output", [] { rigid(kRigid, glFloat({10, 4, 4}), 1); },
                   "launchRigidStateToMat4CUDA requires CUDADevice views"},
        RejectCase{"float64", [] { rigid(ofType(kRigid, SimDType::FLOAT64), cudaFloat({10, 4, 4}), 1); },
                   "launchRigidStateToMat4CUDA requires float32 views"},
        RejectCase{"null", [] { rigid(kRigid, nullData(cudaFloat({10, 4, 4})), 1); },
                   "launchRigidStateToMat4CUDA requires non-null buffers"},
        RejectCase{"state_12", [] { rigid(cudaFloat({10, 12}), cudaFloat({10, 4, 4}), 1); },
                   "rigid state view must have shape [N, 13]"},
        RejectCase{"output_16", [] { rigid(kRigid, cudaFloat({10, 16}), 1); }, "transform view must have shape [N, 4, 4]"},
        RejectCase{"count_past_state", [] { rigid(kRigid, cudaFloat({20, 4, 4}), 11); },
                   "launchRigidStateToMat4CUDA count exceeds view shape"},
        RejectCase{"count_past_output", [] { rigid(kRigid, cudaFloat({5, 4, 4}), 6); },
                   "launchRigidStateToMat4CUDA count exceeds view shape"},
        RejectCase{"negative_count", [] { rigid(kRigid, cudaFloat({5, 4, 4}), -1); },
                   "launchRigidStateToMat4CUDA count exceeds view shape"},
        RejectCase{"strided_state", [] { rigid(withStrides(kRigid, {26, 1}), cudaFloat({10, 4, 4}), 1); },
                   "rigid state view must be row-major contiguous"},
        RejectCase{"transposed_output", [] { rigid(kRigid, withStrides(cudaFloat({10, 4, 4}), {16, 1, 4}), 1); },
                   "transform view must be row-major contiguous"}),
    [](const auto& info) { return info.param.label; });

// The number of indices sets how many matrices are written, so 11 indices do not fit an output of
// 10, and that is reported as a shape error. The index type must be int32 exactly; uint32 is
// refused despite its equal width. Devices are compared pairwise with the state, first for the
// indices and then for the output, and a mismatch needs two named devices: -1 does not conflict.
INSTANTIATE_TEST_SUITE_P(
    Indexed, LauncherValidation,
    ::testing::Values(
        RejectCase{"state_shape", [] { indexed(cudaFloat({10, 7}), cudaIndex(3), cudaFloat({10, 4, 4})); },
                   "rigid state must be a non-null CUDA float32 [N, 13] view"},
        RejectCase{"uint32_rows", [] { indexed(kRigid, ofType(cudaIndex(3), SimDType::UINT32), cudaFloat({10, 4, 4})); },
                   "GPU transform indices must be a non-null CUDA int32 view"},
        RejectCase{"rows_2d", [] { indexed(kRigid, view(SimMemoryType::CUDA_DEVICE, SimDType::INT32, {3, 1}), cudaFloat({10, 4, 4})); },
                   "GPU transform indices must have shape [N]"},
        RejectCase{"rows_other_device", [] { indexed(onDevice(kRigid, 0), cudaIndex(3, 2, 1), cudaFloat({10, 4, 4})); },
                   "GPU transform indices and state must use the same CUDA device"},
        RejectCase{"strided_rows", [] { indexed(kRigid, withStrides(cudaIndex(3), {2}), cudaFloat({10, 4, 4})); },
                   "GPU transform indices must be row-major contiguous"},
        RejectCase{"output_16", [] { indexed(kRigid, cudaIndex(3), cudaFloat({10, 16})); },
                   "transform output must have shape [N, 4, 4]"},
        RejectCase{"output_short", [] { indexed(kRigid, cudaIndex(11), cudaFloat({10, 4, 4})); },
                   "transform output must have shape [N, 4, 4]"},
        RejectCase{"host_output", [] { indexed(kRigid, cudaIndex(3), view(SimMemoryType::CPU_HOST, SimDType::FLOAT32, {10, 4, 4})); },
                   "transform output must be a non-null CUDA float32 view"},
        RejectCase{"output_other_device", [] { indexed(onDevice(kRigid, 0), cudaIndex(3), cudaFloat({10, 4, 4}, 4, 1)); },
                   "rigid state and transform output must use the same CUDA device"},
        RejectCase{"strided_output", [] { indexed(kRigid, cudaIndex(3), withStrides(cudaFloat({10, 4, 4}), {32, 4, 1})); },
                   "transform output must be row-major contiguous"}),
    [](const auto& info) { return info.param.label; });

// The output is laid out link slot first, then articulation. For 2 articulations and 2 links, {2,
// 3, 4, 4} has the wrong second extent and {1, 2, 4, 4} too few slots. The link list must hold
// exactly linkCount entries, so 3 indices for a count of 2 are refused. A contiguous state has
// strides {39, 13, 1}; 52 would leave a gap of one link after each articulation.
INSTANTIATE_TEST_SUITE_P(
    Articulation, LauncherValidation,
    ::testing::Values(
        RejectCase{"state_2d", [] { articulation(kRigid, cudaIndex(2), cudaIndex(2), cudaFloat({2, 2, 4, 4}), 2); },
                   "articulation link state must be a non-null CUDA float32 [A, L, 13] view"},
        RejectCase{"links_past_max", [] { articulation(kLinks3, cudaIndex(2), cudaIndex(4), cudaFloat({4, 2, 4, 4}), 4); },
                   "articulation link transform count exceeds state max links"},
        RejectCase{"links_shape", [] { articulation(kLinks3, cudaIndex(2), cudaIndex(3), cudaFloat({2, 2, 4, 4}), 2); },
                   "GPU transform indices must have shape [N]"},
        RejectCase{"gl_output", [] { articulation(kLinks3, cudaIndex(2), cudaIndex(2), glFloat({2, 2, 4, 4}), 2); },
                   "articulation transform output must have shape [L, N, 4, 4]"},
        RejectCase{"output_wrong_articulations", [] { articulation(kLinks3, cudaIndex(2), cudaIndex(2), cudaFloat({2, 3, 4, 4}), 2); },
                   "articulation transform output must have shape [L, N, 4, 4]"},
        RejectCase{"output_few_slots", [] { articulation(kLinks3, cudaIndex(2), cudaIndex(2), cudaFloat({1, 2, 4, 4}), 2); },
                   "articulation transform output must have shape [L, N, 4, 4]"},
        RejectCase{"output_other_device", [] { articulation(onDevice(kLinks3, 0), cudaIndex(2), cudaIndex(2), cudaFloat({2, 2, 4, 4}, 4, 1), 2); },
                   "articulation state and transforms must use the same CUDA device"},
        RejectCase{"strided_state", [] { articulation(withStrides(kLinks3, {52, 13, 1}), cudaIndex(2), cudaIndex(2), cudaFloat({2, 2, 4, 4}), 2); },
                   "articulation link state must be row-major contiguous"}),
    [](const auto& info) { return info.param.label; });

// There is one output view per link, so the link list must be as long as the list of outputs: 2
// links for 1 output are refused. Index type is checked before index shape, as rows_2d_uint32
// shows by being wrong in both. This launcher wants mapped OpenGL buffers, so a plain CUDA output
// fails even with the right shape.
INSTANTIATE_TEST_SUITE_P(
    Mapped, LauncherValidation,
    ::testing::Values(
        // 129 outputs fail before the (here invalid) state is looked at.
        RejectCase{"129_outputs", [] { mapped(GpuArrayView{}, GpuArrayView{}, GpuArrayView{}, mappedOutputs(129, 2)); },
                   "mapped articulation link count exceeds kernel limit"},
        RejectCase{"128_outputs_reach_state", [] { mapped(GpuArrayView{}, GpuArrayView{}, GpuArrayView{}, mappedOutputs(128, 2)); },
                   "articulation link state must be CUDA float32 [A, L, 13]"},
        RejectCase{"rows_2d", [] { mapped(kLinks3, view(SimMemoryType::CUDA_DEVICE, SimDType::INT32, {2, 1}), cudaIndex(1), mappedOutputs(1, 2)); },
                   "GPU transform indices must have shape [N]"},
        RejectCase{"rows_2d_uint32", [] { mapped(kLinks3, view(SimMemoryType::CUDA_DEVICE, SimDType::UINT32, {2, 1}), cudaIndex(1), mappedOutputs(1, 2)); },
                   "GPU transform indices must be a non-null CUDA int32 view"},
        RejectCase{"links_not_outputs", [] { mapped(kLinks3, cudaIndex(2), cudaIndex(2), mappedOutputs(1, 2)); },
                   "GPU transform indices must have shape [N]"},
        RejectCase{"output_host", [] { mapped(kLinks3, cudaIndex(2), cudaIndex(1), {view(SimMemoryType::CPU_HOST, SimDType::FLOAT32, {2, 4, 4})}); },
                   "transform output must be a non-null CUDA float32 view"},
        RejectCase{"output_short", [] { mapped(kLinks3, cudaIndex(2), cudaIndex(1), mappedOutputs(1, 1)); },
                   "transform output must have shape [N, 4, 4]"},
        RejectCase{"output_not_mapped", [] { mapped(kLinks3, cudaIndex(2), cudaIndex(1), {cudaFloat({2, 4, 4})}); },
                   "direct articulation output must be a mapped OpenGL buffer"},
        RejectCase{"two_streams", [] {
                     auto outs = mappedOutputs(2, 2);
                     // The first output keeps stream handle 0, so 7 makes the pair disagree. The
                     // kernel is launched once for the whole set, hence the need for one stream.
                     outs[1].stream_handle = 7;
                     mapped(kLinks3, cudaIndex(2), cudaIndex(2), outs);
                   },
                   "mapped articulation outputs must use one CUDA stream"},
        RejectCase{"strided_output", [] { mapped(kLinks3, cudaIndex(2), cudaIndex(1), {withStrides(glFloat({2, 4, 4}), {17, 4, 1})}); },
                   "transform output must be row-major contiguous"}),
    [](const auto& info) { return info.param.label; });

TEST(Launchers, ContiguousStridesAndDegenerateDimensionsAreAccepted) {
  // Explicit row-major strides, and any stride on a dimension of extent 1.
  GpuArrayView out = withStrides(cudaFloat({1, 4, 4}), {999, 4, 1});
  // With no indices there is nothing to launch, so an empty message means validation passed. The
  // 999 is harmless because a dimension of extent 1 is never stepped along, and the index stride
  // of 5 belongs to a dimension with no elements.
  EXPECT_EQ(messageOf([&] { indexed(withStrides(kRigid, {13, 1}), withStrides(cudaIndex(0), {5}), out); }), "");
}

TEST(Launchers, CallsWithNothingToWriteReturnWithoutTouchingCuda) {
  // Any CUDA call would fail on a machine without a device, or read the
  // fabricated addresses on one with a device.
  GpuArrayView out = cudaFloat({10, 4, 4}, 4, 0);
  GpuArrayView state = onDevice(kRigid, 0);
  // A made-up event: waiting on it would be a CUDA call, so the early return must come before the
  // wait as well.
  state.ready_event_handle = 99;
  EXPECT_NO_THROW(launchRigidStateToMat4CUDA(state, out, 0));
  EXPECT_NO_THROW(launchIndexedRigidStateToMat4CUDA(state, cudaIndex(0, 2, -1), out));
  GpuArrayView linkOut = cudaFloat({2, 0, 4, 4});
  // Either extent may be zero: here there are no articulations, in the next call no link slots.
  EXPECT_NO_THROW(launchArticulationLinkStateToMat4CUDA(kLinks3, cudaIndex(0), cudaIndex(2), linkOut, 2));
  GpuArrayView noSlots = cudaFloat({0, 2, 4, 4});
  EXPECT_NO_THROW(launchArticulationLinkStateToMat4CUDA(kLinks3, cudaIndex(2), cudaIndex(0), noSlots, 0));
  // An empty output list returns before the state is examined, since these default views would
  // fail validation.
  EXPECT_NO_THROW(launchArticulationLinkStateToMappedMat4CUDA(GpuArrayView{}, GpuArrayView{}, GpuArrayView{}, {}));
  EXPECT_NO_THROW(launchArticulationLinkStateToMappedMat4CUDA(kLinks3, cudaIndex(0), cudaIndex(1), mappedOutputs(1, 0)));
  // A call that wrote nothing must not bump the version, or the output would look like new data.
  EXPECT_EQ(out.version, 0u);
}

// Past validation, without a device: each launch fails at its first CUDA call
// with that call's label (CUDA's own text is the platform's), or, in a build
// without CUDA, names the launcher.
struct PastValidationCase {
  const char* label;
  std::function<void()> call;
  // Expected at the start of the message in a build with CUDA; the launcher's name below takes its
  // place in a build without.
  const char* cudaLabel;
  const char* launcher;
};

class LauncherWithoutDevice : public ::testing::TestWithParam<PastValidationCase> {
 protected:
  void SetUp() override {
    // With a device present, these calls would go on to run kernels on fabricated addresses. The
    // cheap build check comes first, so no allocation is tried in a build without CUDA.
    if (cudaLaunchersAvailable() && deviceAvailable()) GTEST_SKIP() << "a CUDA device is present";
  }
};

TEST_P(LauncherWithoutDevice, FailsWithTheCallLabel) {
  const std::string message = messageOf(GetParam().call);
  const std::string prefix =
      std::string(cudaLaunchersAvailable() ? GetParam().cudaLabel : GetParam().launcher) + ": ";
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // starts-with test.
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  if (cudaLaunchersAvailable()) {
    // The wording of CUDA's error differs between platforms, so the test asks only that some text
    // follows the label.
    EXPECT_GT(message.size(), prefix.size()) << "CUDA's error text is missing";
  } else {
    EXPECT_EQ(message, prefix + "built without CUDA support");
  }
}

GpuArrayView withEvent(GpuArrayView v) {
  // Any nonzero handle triggers the wait. Views without this call keep 0, and their launch skips
  // it.
  v.ready_event_handle = 0x5000;
  return v;
}

// The labels trace the order inside a launcher: select the device, wait for the state's event,
// launch the kernel. A state on device 0 stops at cudaSetDevice. With device -1 that step is
// skipped, so an event handle surfaces next, and with neither the kernel launch itself fails. Two
// cases also mark what validation lets through: indices with device -1 beside a state on device 0,
// and exactly 128 mapped outputs.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherWithoutDevice,
    ::testing::Values(
        PastValidationCase{"rigid_device", [] { rigid(onDevice(kRigid, 0), cudaFloat({10, 4, 4}), 3); }, "cudaSetDevice",
                           "launchRigidStateToMat4CUDA"},
        PastValidationCase{"rigid_event", [] { rigid(withEvent(kRigid), cudaFloat({10, 4, 4}), 3); },
                           "cudaStreamWaitEvent(rigid state to mat4)", "launchRigidStateToMat4CUDA"},
        PastValidationCase{"rigid_launch", [] { rigid(kRigid, cudaFloat({10, 4, 4}), 3); }, "rigidStateToMat4Kernel",
                           "launchRigidStateToMat4CUDA"},
        PastValidationCase{"indexed_device_with_any_device_rows",
                           [] { indexed(onDevice(kRigid, 0), cudaIndex(3, 2, -1), cudaFloat({10, 4, 4})); },
                           "cudaSetDevice", "launchIndexedRigidStateToMat4CUDA"},
        PastValidationCase{"indexed_event", [] { indexed(withEvent(kRigid), cudaIndex(3), glFloat({10, 4, 4})); },
                           "cudaStreamWaitEvent(state to mat4)", "launchIndexedRigidStateToMat4CUDA"},
        PastValidationCase{"indexed_launch", [] { indexed(kRigid, cudaIndex(3), cudaFloat({10, 4, 4})); },
                           "indexedRigidStateToMat4Kernel", "launchIndexedRigidStateToMat4CUDA"},
        PastValidationCase{"articulation_launch",
                           [] { articulation(kLinks3, cudaIndex(2), cudaIndex(2), cudaFloat({2, 2, 4, 4}), 2); },
                           "articulationLinkStateToMat4Kernel", "launchArticulationLinkStateToMat4CUDA"},
        PastValidationCase{"mapped_event", [] { mapped(withEvent(kLinks3), cudaIndex(2), cudaIndex(2), mappedOutputs(2, 2)); },
                           "cudaStreamWaitEvent(mapped articulation transforms)",
                           "launchArticulationLinkStateToMappedMat4CUDA"},
        PastValidationCase{"mapped_128_launch", [] { mapped(kLinks3, cudaIndex(2), cudaIndex(128), mappedOutputs(128, 2)); },
                           "articulationLinkStateToMappedMat4Kernel", "launchArticulationLinkStateToMappedMat4CUDA"}),
    [](const auto& info) { return info.param.label; });

TEST(CUDAExternalTransformBuffer, EmptyNegativeAndFailedAllocations) {
  CUDAExternalTransformBuffer empty(0, 0, "x");
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.view.data, nullptr);
  EXPECT_EQ(empty.view.name, "");
  EXPECT_EQ(empty.view.device_id, -1);
  // Returns the new value, and the count of 1 is then used to show whether later calls release the
  // view.
  EXPECT_EQ(empty.incrementVersion(), 1u);
  // The count is checked before the old buffer is released, so a refused call leaves the object as
  // it was.
  EXPECT_EQ(messageOf([&] { empty.allocate(-1, 0, "neg"); }), "CUDAExternalTransformBuffer count cannot be negative");
  EXPECT_EQ(empty.view.version, 1u);  // nothing changed, not even a release
  if (cudaLaunchersAvailable() && deviceAvailable()) GTEST_SKIP() << "a CUDA device is present";
  const std::string message = messageOf([&] { empty.allocate(4, 0, "t"); });
  const std::string prefix = cudaLaunchersAvailable() ? "cudaSetDevice(CUDAExternalTransformBuffer): "
                                                      : "CUDAExternalTransformBuffer: built without CUDA support";
  // In a CUDA build the platform's error text follows the prefix, so only the start is compared.
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.view.data, nullptr);
  EXPECT_EQ(empty.view.version, 0u);  // released before the attempt
  // Both objects are destroyed at the end of the test without holding an allocation, so this
  // covers moving and destroying an empty buffer.
  CUDAExternalTransformBuffer moved(std::move(empty));
  EXPECT_EQ(moved.count, 0);
}

// ---- Host counterparts ----------------------------------------------------

GpuArrayView hostView(void* data, SimDType dtype, std::vector<int64_t> shape) {
  // The memory kind stays at its default, CPU_HOST, and the device at -1.
  GpuArrayView v;
  v.data = data;
  v.dtype = dtype;
  v.shape = std::move(shape);
  return v;
}

// Random poses of E environments x B bodies, in a SimState and as state rows.
struct RandomPoses {
  // 7 environments of 5 bodies give 35 rows, with environment e and body b at row e * 5 + b.
  static constexpr int E = 7;
  static constexpr int B = 5;
  SimState state;
  std::vector<float> rows;  // [E * B, 13]
  SimVisualBatch batch;     // one identity-placed shape per body

  RandomPoses() {
    // The fixed seed repeats the same sequence from run to run, so a failing row can be
    // reproduced.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    state.resize(E, B);
    // The filler lies outside the range of the random values, so a converter that read columns 7
    // to 12 by mistake would give visibly wrong matrices.
    rows.assign(static_cast<size_t>(E * B * kStateRowFloats), -7.0f);  // velocities: ignored
    for (int i = 0; i < E * B; ++i) {
      // C++ does not fix the order in which these arguments are drawn, so compilers may produce
      // different poses. That does no harm, because the state and the rows are filled from the
      // same p and q.
      glm::vec3 p(u(rng), u(rng), u(rng));
      // Unnormalised on purpose: both paths use the same unnormalised formula.
      glm::quat q(u(rng), u(rng), u(rng), u(rng));
      state.positions[i] = p;
      state.rotations[i] = q;
      float* r = &rows[static_cast<size_t>(i * kStateRowFloats)];
      // Rows store the quaternion as x, y, z, w, whereas its constructor above takes w first.
      // Copying by member name keeps the two orders apart.
      r[0] = p.x, r[1] = p.y, r[2] = p.z, r[3] = q.x, r[4] = q.y, r[5] = q.z, r[6] = q.w;
    }
    SimModel model;
    std::vector<uint32_t> handles(B);
    model.setBodyRenderables(handles);
    // The model supplies the shapes and the state their poses, so the model is loaded first.
    batch.loadModel(model);
    batch.prepareFromState(state);
  }
  // The batch is indexed by body and then environment, the reverse of the row order, which is why
  // callers split a row number before asking.
  const glm::mat4& expected(int env, int body) const { return (*batch.shape_transforms[body])[env]; }
};

void expectMatricesAgree(const float* actual, const glm::mat4& expected, const std::string& where) {
  const float* e = glm::value_ptr(expected);
  for (int k = 0; k < 16; ++k) {
    // The tolerance is absolute for small elements and relative for large ones. With components up
    // to 2, an element can reach 1 - 2 * (4 + 4) = -15, where 1.5e-5 is allowed.
    EXPECT_NEAR(actual[k], e[k], 1e-6f * std::max(1.0f, std::fabs(e[k]))) << where << " element " << k;
  }
}

TEST(HostCounterparts, RigidRowsAgreeWithTheVisualBatch) {
  RandomPoses poses;
  const int n = RandomPoses::E * RandomPoses::B;
  std::vector<float> out(static_cast<size_t>(n * 16), 0.0f);
  GpuArrayView state = hostView(poses.rows.data(), SimDType::FLOAT32, {n, 13});
  GpuArrayView transforms = hostView(out.data(), SimDType::FLOAT32, {n, 4, 4});
  rigidStateToMat4Host(state, transforms, n);
  for (int i = 0; i < n; ++i) {
    // Splits the row back into its parts: row 17 is environment 17 / 5 = 3, body 17 % 5 = 2.
    expectMatricesAgree(&out[static_cast<size_t>(i * 16)], poses.expected(i / RandomPoses::B, i % RandomPoses::B),
                        "row " + std::to_string(i));
  }
}

TEST(HostCounterparts, IndexedRowsAgreeAndOutOfRangeRowsGiveTheIdentity) {
  RandomPoses poses;
  const int n = RandomPoses::E * RandomPoses::B;
  // 34 is the last valid row, while -1 and 35 lie just outside on either side. The valid ones are
  // out of order, so a converter that ignored the list would fail.
  std::vector<int32_t> rows = {34, 0, 17, -1, n, 5};
  std::vector<float> out(rows.size() * 16, 0.0f);
  GpuArrayView state = hostView(poses.rows.data(), SimDType::FLOAT32, {n, 13});
  GpuArrayView rowView = hostView(rows.data(), SimDType::INT32, {static_cast<int64_t>(rows.size())});
  GpuArrayView transforms = hostView(out.data(), SimDType::FLOAT32, {static_cast<int64_t>(rows.size()), 4, 4});
  // Pinned memory counts as host memory, so the output may differ in kind from the state.
  transforms.memory_type = SimMemoryType::CPU_PINNED;
  indexedRigidStateToMat4Host(state, rowView, transforms);
  for (size_t k = 0; k < rows.size(); ++k) {
    const int r = rows[k];
    const glm::mat4 expected = (r < 0 || r >= n) ? glm::mat4(1.0f) : poses.expected(r / RandomPoses::B, r % RandomPoses::B);
    expectMatricesAgree(&out[k * 16], expected, "index " + std::to_string(k));
  }
}

TEST(HostCounterparts, ArticulationOutputIsLinkMajor) {
  RandomPoses poses;  // environments as articulations, bodies as links
  // Row 6 is the last articulation, and neither list is sorted, so mixing up the two index lists
  // or their order shows in the result.
  std::vector<int32_t> rows = {6, 2, 3};
  std::vector<int32_t> links = {4, 0, 9};  // 9 lies past the 5 links
  const int64_t a = static_cast<int64_t>(rows.size());
  const int32_t linkCount = 3;
  // The output may have more slots than linkCount: 4 slots of 3 matrices are allocated and 3 slots
  // are compared.
  std::vector<float> out(static_cast<size_t>(4 * a * 16), 0.0f);  // one spare slot
  GpuArrayView state = hostView(poses.rows.data(), SimDType::FLOAT32, {RandomPoses::E, RandomPoses::B, 13});
  GpuArrayView rowView = hostView(rows.data(), SimDType::INT32, {a});
  GpuArrayView linkView = hostView(links.data(), SimDType::INT32, {linkCount});
  GpuArrayView transforms = hostView(out.data(), SimDType::FLOAT32, {4, a, 4, 4});
  articulationLinkStateToMat4Host(state, rowView, linkView, transforms, linkCount);
  for (int j = 0; j < linkCount; ++j) {
    for (int i = 0; i < a; ++i) {
      const glm::mat4 expected = links[j] >= RandomPoses::B ? glm::mat4(1.0f) : poses.expected(rows[i], links[j]);
      // The articulation index varies fastest. Slot 1, articulation 2 is matrix 1 * 3 + 2 = 5,
      // starting at float 80, and holds link 0 of articulation 3.
      expectMatricesAgree(&out[static_cast<size_t>((j * a + i) * 16)], expected,
                          "slot " + std::to_string(j) + " articulation " + std::to_string(i));
    }
  }
}

TEST(HostCounterparts, ApplyTheLaunchersChecksToHostViews) {
  std::vector<float> state(2 * 13), out(2 * 16);
  std::vector<int32_t> rows = {0, 1};
  GpuArrayView s = hostView(state.data(), SimDType::FLOAT32, {2, 13});
  GpuArrayView o = hostView(out.data(), SimDType::FLOAT32, {2, 4, 4});
  GpuArrayView r = hostView(rows.data(), SimDType::INT32, {2});
  // The shape is valid for a state, so the memory kind is the only reason left for refusal.
  GpuArrayView device = cudaFloat({2, 13});
  EXPECT_EQ(messageOf([&] { rigidStateToMat4Host(device, o, 1); }), "rigidStateToMat4Host requires host views");
  EXPECT_EQ(messageOf([&] { rigidStateToMat4Host(s, o, 3); }), "rigidStateToMat4Host count exceeds view shape");
  GpuArrayView strided = withStrides(o, {16, 1, 4});
  EXPECT_EQ(messageOf([&] { rigidStateToMat4Host(s, strided, 1); }), "transform view must be row-major contiguous");
  EXPECT_EQ(messageOf([&] { indexedRigidStateToMat4Host(s, ofType(r, SimDType::UINT32), o); }),
            "GPU transform indices must be a non-null host int32 view");
  GpuArrayView gl = glFloat({2, 4, 4});
  EXPECT_EQ(messageOf([&] { indexedRigidStateToMat4Host(s, r, gl); }),
            "transform output must be a non-null host float32 view");
  // Several arguments are wrong for this call, but the two-dimensional state is checked first and
  // decides the message.
  EXPECT_EQ(messageOf([&] { articulationLinkStateToMat4Host(s, r, r, o, 1); }),
            "articulation link state must be a non-null host float32 [A, L, 13] view");
}

TEST(StateTransformMath, QuatToMat3IsTheUnnormalisedFormulaAndMatchesGlmForUnitQuaternions) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  for (int n = 0; n < 50; ++n) {
    const float x = u(rng), y = u(rng), z = u(rng), w = u(rng);
    float m[9];
    quatToMat3(x, y, z, w, m);
    // The nine values are listed column by column: entry 1 is row 1 of column 0, 2 * (x * y + w *
    // z). Reading them as rows would give the transpose, which is the opposite rotation for a unit
    // quaternion.
    const std::array<float, 9> formula = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y),
                                          2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
                                          2 * (x * z + w * y),     2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
    for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(m[k], formula[k]);
    // glm's constructor takes w first, while quatToMat3() takes it last.
    const glm::quat unit = glm::normalize(glm::quat(w, x, y, z));
    quatToMat3(unit.x, unit.y, unit.z, unit.w, m);
    const glm::mat3 g = glm::mat3_cast(unit);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], glm::value_ptr(g)[k], 1e-5f);
  }
  float zero[9];
  quatToMat3(0, 0, 0, 0, zero);
  // With all components zero every product vanishes and just the ones on the diagonal remain. A
  // zero quaternion therefore gives the identity and not NaN, which normalising first would risk.
  EXPECT_EQ(glm::make_mat3(zero), glm::mat3(1.0f));
}

#ifdef HALVEX_TEST_HAS_CUDA
// Only where a device exists: the kernels against their host counterparts.
TEST(LaunchersOnDevice, KernelsAgreeWithHostCounterparts) {
  if (!deviceAvailable()) GTEST_SKIP() << "no CUDA device";
  RandomPoses poses;
  const int n = RandomPoses::E * RandomPoses::B;
  const size_t stateBytes = poses.rows.size() * sizeof(float);
  // Includes -1 so that the kernel's answer for an invalid row is compared with the host's as
  // well.
  std::vector<int32_t> rows = {3, 0, -1, 20};
  float* dState = nullptr;
  int32_t* dRows = nullptr;
  ASSERT_EQ(cudaMalloc(&dState, stateBytes), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dRows, rows.size() * sizeof(int32_t)), cudaSuccess);
  cudaMemcpy(dState, poses.rows.data(), stateBytes, cudaMemcpyHostToDevice);
  cudaMemcpy(dRows, rows.data(), rows.size() * sizeof(int32_t), cudaMemcpyHostToDevice);
  CUDAExternalTransformBuffer buffer(static_cast<int32_t>(rows.size()), 0, "kernel");
  GpuArrayView state = cudaFloat({n, 13});
  // cudaFloat() filled in a fabricated address. It must be replaced before the launch, because
  // this time the kernel really reads it; the same goes for the index view.
  state.data = dState;
  state.device_id = 0;
  GpuArrayView rowView = cudaIndex(static_cast<int64_t>(rows.size()));
  rowView.data = dRows;
  launchIndexedRigidStateToMat4CUDA(state, rowView, buffer.view);
  // A kernel launch returns before the work is done. Waiting here also brings out an error raised
  // while the kernel ran.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<float> device(rows.size() * 16), host(rows.size() * 16);
  cudaMemcpy(device.data(), buffer.view.data, device.size() * sizeof(float), cudaMemcpyDeviceToHost);
  GpuArrayView hs = hostView(poses.rows.data(), SimDType::FLOAT32, {n, 13});
  GpuArrayView hr = hostView(rows.data(), SimDType::INT32, {static_cast<int64_t>(rows.size())});
  GpuArrayView ho = hostView(host.data(), SimDType::FLOAT32, {static_cast<int64_t>(rows.size()), 4, 4});
  indexedRigidStateToMat4Host(hs, hr, ho);
  // The tolerance is absolute here. For elements between 8 and 16 in size, neighbouring floats are
  // already about 9.5e-7 apart, so kernel and host may differ there by one step at most.
  for (size_t k = 0; k < host.size(); ++k) EXPECT_NEAR(device[k], host[k], 1e-6f);
  cudaFree(dState);
  cudaFree(dRows);
}
#endif

}  // namespace
}  // namespace HX::Sim
