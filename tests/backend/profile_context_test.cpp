// The frame profile context: scopes, GPU samples, counters, metadata and its
// owner-thread rule.

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "backend/profile_types.h"

namespace HX::Backend {
namespace {

// A clock the test moves by hand (milliseconds).
struct ManualClock {
  double now = 0.0;
  std::function<double()> fn() {
    // Captures the clock by pointer, so the clock must stay in place and outlive whatever holds
    // the function.
    return [this] { return now; };
  }
};

// The clock is declared before the context, so it is built first and destroyed last. Swapping the
// two would leave the context with a function reading a dead clock.
class ProfileContextTest : public ::testing::Test {
 protected:
  ManualClock clock;
  ProfileContext context{clock.fn(), 4096};
  // activeFrame() is null outside a frame, so call this only between beginFrame and the end or
  // cancel. Afterwards use the record endFrame returned.
  const FrameProfile& frame() const { return *context.activeFrame(); }
};

// A runs from 0 to 4.0 and B from 1.0 to 3.5, giving 4.0 and 2.5 ms. B's parent is sample 0
// because A was open when B began.
TEST_F(ProfileContextTest, NestedScopesClosedInnermostFirstAreReady) {
  context.beginFrame(3, 9, BackendType::OPENGL);
  auto a = context.cpuScope("A");
  clock.now = 1.0;
  auto b = context.cpuScope("B");
  clock.now = 3.5;
  b.end();
  clock.now = 4.0;
  a.end();
  ASSERT_EQ(frame().samples.size(), 2u);
  EXPECT_EQ(frame().samples[0].status, ProfileSampleStatus::READY);
  EXPECT_EQ(frame().samples[0].duration_ms, 4.0);
  EXPECT_EQ(frame().samples[1].parent_sample_id, 0u);
  EXPECT_EQ(frame().samples[1].duration_ms, 2.5);
  EXPECT_TRUE(frame().samples[1].available());
}

// Ending A while B is still open spoils both, since their nesting can no longer be trusted.
TEST_F(ProfileContextTest, ScopesClosedOutOfOrderLoseTheirTimings) {
  context.beginFrame(1, 1, BackendType::OPENGL);
  auto a = context.cpuScope("A");
  auto b = context.cpuScope("B");
  a.end();
  b.end();  // no effect any more
  EXPECT_EQ(frame().samples[0].status, ProfileSampleStatus::INVALID);
  EXPECT_EQ(frame().samples[1].status, ProfileSampleStatus::INVALID);
  auto c = context.cpuScope("C");
  // C has no parent, so the failed close also emptied the stack of open scopes.
  EXPECT_FALSE(frame().samples[2].parent_sample_id.has_value());
}

// From 10.0 to 9.0 would be -1 ms. The sample is marked INVALID so that no negative duration is
// reported.
TEST_F(ProfileContextTest, ClockGoingBackwardsInvalidatesTheScope) {
  clock.now = 10.0;
  context.beginFrame(1, 1, BackendType::OPENGL);
  auto a = context.cpuScope("A");
  clock.now = 9.0;
  a.end();
  EXPECT_EQ(frame().samples[0].status, ProfileSampleStatus::INVALID);
}

// A frame with no GPU sample for itself gets one at the end, marked UNSUPPORTED. As nothing is
// PENDING, the record is finalized at once.
TEST_F(ProfileContextTest, EndFrameInvalidatesOpenScopesAndAddsTheFrameSample) {
  context.beginFrame(2, 5, BackendType::WEBGPU);
  auto open = context.cpuScope("open");
  const auto record = context.endFrame(false);
  ASSERT_EQ(record->samples.size(), 2u);
  EXPECT_EQ(record->samples[0].status, ProfileSampleStatus::INVALID);
  EXPECT_EQ(record->samples[1].path, "frame");
  EXPECT_EQ(record->samples[1].domain, ProfileTimingDomain::GPU);
  EXPECT_EQ(record->samples[1].status, ProfileSampleStatus::UNSUPPORTED);
  EXPECT_TRUE(record->finalized);
  EXPECT_EQ(record->metadata.at("aborted"), "false");
  EXPECT_EQ(record->capture_id, 2u);
  EXPECT_EQ(record->frame_index, 5u);
  EXPECT_EQ(record->backend, BackendType::WEBGPU);
  open.end();  // after the frame: changes nothing
  EXPECT_EQ(record->samples[0].status, ProfileSampleStatus::INVALID);
  EXPECT_EQ(context.activeFrame(), nullptr);
}

// Aborting overrides samples of any standing: the scope already closed normally loses its
// duration, and the pending GPU sample stops waiting.
TEST_F(ProfileContextTest, AbortedFrameInvalidatesEverySample) {
  context.beginFrame(1, 1, BackendType::OPENGL);
  context.cpuScope("done").end();
  context.gpuSample("pass", ProfileSampleStatus::PENDING);
  const auto record = context.endFrame(true);
  for (const ProfileSample& s : record->samples) {
    // The frame's own sample is left out, as this test makes no claim about its status.
    if (s.path == "frame") continue;
    EXPECT_EQ(s.status, ProfileSampleStatus::INVALID) << s.path;
    EXPECT_FALSE(s.duration_ms.has_value());
  }
  EXPECT_EQ(record->metadata.at("aborted"), "true");
}

// With room for two, a and b fill the frame. The scope c and the GPU sample g are refused, and
// each adds one to dropped_samples.
TEST(ProfileContextCapacity, FullFrameCountsDroppedSamples) {
  ProfileContext context(nullptr, 2);
  context.beginFrame(1, 1, BackendType::OPENGL);
  auto a = context.cpuScope("a");
  auto b = context.cpuScope("b");
  auto c = context.cpuScope("c");
  // A refused scope is still an object the caller can hold, only inactive.
  EXPECT_FALSE(c.active());
  EXPECT_FALSE(context.gpuSample("g", ProfileSampleStatus::PENDING).has_value());
  EXPECT_EQ(context.activeFrame()->dropped_samples, 2u);
  EXPECT_THROW(ProfileContext(nullptr, 0), std::invalid_argument);
}

// Only a GPU sample named "frame" stands for the frame's own; a CPU scope of
// that name does not.
TEST_F(ProfileContextTest, OwnGpuFrameSampleIsKeptAndNoSecondIsAdded) {
  context.beginFrame(1, 1, BackendType::OPENGL);
  context.cpuScope("frame").end();
  context.gpuSample("frame", ProfileSampleStatus::PENDING);
  const auto record = context.endFrame(false);
  // Two samples, the CPU scope and the GPU one, show that endFrame added no third.
  ASSERT_EQ(record->samples.size(), 2u);
  EXPECT_EQ(record->samples[1].domain, ProfileTimingDomain::GPU);
  EXPECT_EQ(record->samples[1].status, ProfileSampleStatus::PENDING);
  // A PENDING sample still awaits its GPU result, so the record can't be final yet.
  EXPECT_FALSE(record->finalized);
  context.beginFrame(1, 2, BackendType::OPENGL);
  context.cpuScope("frame").end();
  const auto cpuOnly = context.endFrame(false);
  // The second sample is the one endFrame added, because the CPU scope didn't count as the frame's
  // own.
  ASSERT_EQ(cpuOnly->samples.size(), 2u);
  EXPECT_EQ(cpuOnly->samples[1].domain, ProfileTimingDomain::GPU);
  EXPECT_EQ(cpuOnly->samples[1].status, ProfileSampleStatus::UNSUPPORTED);
  EXPECT_TRUE(cpuOnly->finalized);
}

// Coverage widens only when a GPU timing is really expected, so an UNSUPPORTED sample leaves it at
// cpu_only.
TEST_F(ProfileContextTest, PendingGpuSampleWidensTimingCoverage) {
  context.beginFrame(4, 2, BackendType::OPENGL);
  EXPECT_EQ(frame().metadata.at("timing_coverage"), "cpu_only");
  context.gpuSample("pass", ProfileSampleStatus::UNSUPPORTED);
  EXPECT_EQ(frame().metadata.at("timing_coverage"), "cpu_only");
  const auto ref = context.gpuSample("pass", ProfileSampleStatus::PENDING);
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->capture_id, 4u);
  // The unsupported sample took id 0, so this one is 1. Both are kept although they share a path.
  EXPECT_EQ(ref->sample_id, 1u);
  EXPECT_EQ(frame().metadata.at("timing_coverage"), "cpu_and_gpu_scopes");
  EXPECT_FALSE(context.gpuSample("", ProfileSampleStatus::PENDING).has_value());
  EXPECT_FALSE(context.endFrame(false)->finalized);
}

TEST_F(ProfileContextTest, CountersFollowTopology) {
  context.beginFrame(1, 1, BackendType::OPENGL);
  // Seven vertices make two whole triangles, the odd one being ignored, and two instances make
  // four.
  context.recordDraw(PrimitiveTopology::TRIANGLE_LIST, 7, 2, true);
  // Two vertices are too few for a strip's first triangle. The draw and its five instances still
  // count, with no triangles.
  context.recordDraw(PrimitiveTopology::TRIANGLE_STRIP, 2, 5, false);
  // A strip yields its vertex count less two, so 5 gives 3.
  context.recordDraw(PrimitiveTopology::TRIANGLE_STRIP, 5, 1, false);
  // A draw of zero vertices is left out altogether: draw_calls stays at 3 and instances at 2 + 5 +
  // 1 = 8.
  context.recordDraw(PrimitiveTopology::LINE_LIST, 0, 5, false);
  context.recordBufferUpload(10);
  context.recordTextureUpload(20);
  context.recordExternalCopy(30);
  context.recordBufferAllocation(40);
  const RenderCounters& c = frame().counters;
  EXPECT_EQ(c.draw_calls, 3u);
  EXPECT_EQ(c.indexed_draw_calls, 1u);
  EXPECT_EQ(c.instances, 8u);
  EXPECT_EQ(c.triangles, 4u + 3u);
  EXPECT_EQ(c.buffer_upload_bytes, 10u);
  EXPECT_EQ(c.texture_upload_bytes, 20u);
  EXPECT_EQ(c.external_buffer_bytes, 30u);
  EXPECT_EQ(c.buffer_allocations, 1u);
  EXPECT_EQ(c.buffer_allocated_bytes, 40u);
}

// Device metadata fills in only the keys that beginFrame hasn't seeded, whereas setMetadata during
// a frame replaces a value.
TEST_F(ProfileContextTest, DeviceMetadataNeverOverridesSeededKeys) {
  context.setDeviceMetadata({{"timing_coverage", "everything"}, {"gpu", "llvmpipe"}});
  context.beginFrame(1, 1, BackendType::OPENGL);
  EXPECT_EQ(frame().metadata.at("timing_coverage"), "cpu_only");
  EXPECT_EQ(frame().metadata.at("gpu"), "llvmpipe");
  EXPECT_EQ(frame().metadata.at("counter_exclusions"), "imgui,native_blit,cubemap_upload,mapped_cuda_writes");
  context.setMetadata("gpu", "other");
  EXPECT_EQ(frame().metadata.at("gpu"), "other");
}

// Off the owning thread, recording calls do nothing, so code may record without checking its
// thread. The frame boundaries throw instead.
TEST_F(ProfileContextTest, FrameBoundariesAndOtherThreads) {
  EXPECT_THROW(context.endFrame(false), std::logic_error);
  context.beginFrame(1, 1, BackendType::OPENGL);
  EXPECT_THROW(context.beginFrame(1, 2, BackendType::OPENGL), std::logic_error);
  std::string beginError, endError;
  std::thread worker([&] {
    auto scope = context.cpuScope("worker");
    context.recordDraw(PrimitiveTopology::TRIANGLE_LIST, 3, 1, false);
    EXPECT_FALSE(context.gpuSample("worker", ProfileSampleStatus::PENDING).has_value());
    // Caught inside the worker, because an exception that left the thread would terminate the test
    // program.
    try {
      context.endFrame(false);
    } catch (const std::logic_error& e) {
      endError = e.what();
    }
    try {
      context.beginFrame(9, 9, BackendType::OPENGL);
    } catch (const std::logic_error& e) {
      beginError = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(endError, "no profile frame active on this thread");
  EXPECT_EQ(beginError, "profile capture must run on the owning thread");
  // The worker's scope, draw and GPU sample left no trace in the owner's frame.
  EXPECT_TRUE(frame().samples.empty());
  EXPECT_EQ(frame().counters.draw_calls, 0u);
  context.cancelFrame();
  EXPECT_EQ(context.activeFrame(), nullptr);
  // Cancelling clears the active frame without a record, so the next beginFrame isn't refused as a
  // nested one.
  EXPECT_NO_THROW(context.beginFrame(1, 3, BackendType::OPENGL));
}

}  // namespace
}  // namespace HX::Backend
