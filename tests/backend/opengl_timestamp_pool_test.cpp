// GPU pass timing: leases, the poll rules and what the device reports.
// llvmpipe's timer is CPU-clock based, so statuses and frame rules are
// checked, never durations.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/gl_context.h"
#include "backend/opengl_framebuffer.h"
#include "backend/opengl_timestamp_pool.h"
#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;

// Drives GPU pass timing on a live GL context, with frame numbers passed in by hand so that the
// tests control the ageing of samples. A sample enters the active profile frame through a timed
// render pass, an external scope or a direct pool reservation. It leaves through a later poll of
// the device, which hands back its status and, once measured, its duration. The profiler must be
// prepared first, because that creates the pool the tests read. Several tests then shut the device
// down or change thread to see what becomes of leases still held.
class OpenGLTiming : public GLDeviceTest {
 public:
  void SetUp() override {
    GLDeviceTest::SetUp();
    // The skip returns from SetUp, so neither the preparation below nor the test body runs on a
    // context without timestamp queries.
    if (!OpenGLTimestampPool::supported()) GTEST_SKIP() << "no GL timestamp queries";
    device().prepareProfiler();
    ASSERT_NE(device().timestampPool(), nullptr);
  }

  ProfileContext& profile() { return *device().profileContext(); }
  // Looks the pool up on each call, since a device shutdown destroys it. Don't keep the reference
  // across one.
  OpenGLTimestampPool& pool() { return *device().timestampPool(); }

  // A command buffer of one profiled pass (named `name`) clearing `target`.
  std::unique_ptr<CommandBuffer> timedPass(ColorTarget& target, std::string_view name) {
    auto encoder = device().createCommandEncoder();
    encoder->beginRenderPass(target.target.get(), ProfilePassOptions{&profile(), name})->end();
    return encoder->finish();
  }

  std::vector<ProfileQueryResult> pollAt(uint64_t frame) { return device().pollProfileResults(frame); }
};

TEST_F(OpenGLTiming, PassResultsArriveThreeFramesAfterTheBegin) {
  // The poll and the frame both use 10, so 11 and 12 are one and two frames on, and 13 is the
  // first poll three frames later.
  pollAt(10);
  profile().beginFrame(1, 10, BackendType::OPENGL);
  ColorTarget target = makeColorTarget(8, 8);
  auto first = timedPass(target, "pass/a");
  auto second = timedPass(target, "pass/b");
  device().submit(*first);
  device().submit(*second);
  auto frame = profile().endFrame(false);
  EXPECT_EQ(frame->metadata.at("timing_coverage"), "cpu_and_gpu_scopes");
  first.reset();  // a written end keeps the sample after its holder is gone
  // With the GPU work complete, the empty polls at 11 and 12 come from the frame rule and not from
  // queries that are still running.
  glFinish();
  EXPECT_TRUE(pollAt(11).empty());
  EXPECT_TRUE(pollAt(12).empty());
  const auto results = pollAt(13);
  ASSERT_EQ(results.size(), 2u);
  for (const ProfileQueryResult& r : results) {
    EXPECT_EQ(r.status, ProfileSampleStatus::READY);
    EXPECT_EQ(r.capture_id, 1u);
    EXPECT_EQ(r.frame_index, 10u);
    EXPECT_EQ(r.poll_frame_index, 13u);
    ASSERT_TRUE(r.duration_ms.has_value());
    EXPECT_GE(*r.duration_ms, 0.0);
    // A result's sample_id is an index into the samples of the frame that recorded it.
    EXPECT_EQ(frame->samples[r.sample_id].domain, ProfileTimingDomain::GPU);
  }
  EXPECT_NE(results[0].sample_id, results[1].sample_id);
  EXPECT_EQ(pool().activeSlots(), 0u);
}

// Two ways for a lease to end without a measurement: its holder dies before any write, which the
// next poll reports, or it is held until it is too old.
TEST_F(OpenGLTiming, UnreplayedAndExpiredLeasesAreDropped) {
  pollAt(5);
  profile().beginFrame(2, 5, BackendType::OPENGL);
  ColorTarget target = makeColorTarget(8, 8);
  timedPass(target, "never/replayed");  // the buffer dies unsubmitted
  auto held = pool().reserve({&profile(), "held/forever"});
  ASSERT_NE(held, nullptr);
  profile().endFrame(false);
  auto dropped = pollAt(6);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].status, ProfileSampleStatus::DROPPED);
  EXPECT_EQ(pool().activeSlots(), 1u);  // freed at once: its begin was never written
  // Age alone decides here: 239 frames after frame 5 the held lease still keeps its slot, and at
  // 240 the poll drops it.
  EXPECT_TRUE(pollAt(5 + 239).empty());
  auto expired = pollAt(5 + 240);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].status, ProfileSampleStatus::DROPPED);
  EXPECT_EQ(pool().activeSlots(), 0u);
  pool().write(held, false);  // a late write to a freed slot is harmless
}

// The flag given to write is false for the begin and true for the end. Each may be written once,
// begin first.
TEST_F(OpenGLTiming, CapacityOrderAndStaleLeases) {
  profile().beginFrame(3, 0, BackendType::OPENGL);
  std::vector<std::shared_ptr<OpenGLTimestampPool::Lease>> leases;
  // The vector keeps the leases alive, so that no slot comes free before the extra reservation is
  // tried.
  for (uint64_t i = 0; i < OpenGLDevice::kTimestampSlots; ++i) leases.push_back(pool().reserve({&profile(), "slot"}));
  EXPECT_EQ(pool().reserve({&profile(), "one/too/many"}), nullptr);
  // A reservation refused for lack of room still leaves a sample in the frame, so the gap in the
  // timings stays visible.
  EXPECT_EQ(profile().activeFrame()->samples.back().status, ProfileSampleStatus::CAPACITY_EXCEEDED);
  EXPECT_EQ(pool().reserve({&profile(), ""}), nullptr);  // unnamed: nothing recorded
  EXPECT_EQ(pool().reserve({nullptr, "no/context"}), nullptr);

  const auto& lease = leases[0];
  EXPECT_EQ(messageOf<std::logic_error>([&] { pool().write(lease, true); }), "invalid timestamp command order");
  pool().write(lease, false);
  EXPECT_EQ(messageOf<std::logic_error>([&] { pool().write(lease, false); }), "invalid timestamp command order");
  pool().write(lease, true);
  EXPECT_EQ(messageOf<std::logic_error>([&] { pool().write(lease, true); }), "invalid timestamp command order");
  pool().write(nullptr, true);  // an untimed pass writes nothing

  OpenGLTimestampPool other(4);
  EXPECT_NE(other.generation(), pool().generation());
  // leases[1] has had no write yet, so the order rule can't be what refuses it. The differing pool
  // generation is.
  EXPECT_EQ(messageOf<std::logic_error>([&] { other.write(leases[1], false); }), "stale timestamp lease");
  EXPECT_EQ(messageOf<std::runtime_error>([] { OpenGLTimestampPool(0); }),
            "OpenGL timestamps unavailable or invalid capacity");
  EXPECT_EQ(messageOf<std::runtime_error>([] { OpenGLTimestampPool(65537); }),
            "OpenGL timestamps unavailable or invalid capacity");
  profile().cancelFrame();
}

TEST(TimestampDelta, MasksToTheCounterWidth) {
  // The counter wraps: 0x10 ticks up to 2^32 and 0x10 beyond it make 0x20.
  EXPECT_EQ(maskedTimestampDelta(0xFFFFFFF0u, 0x10u, 32), 0x20u);
  EXPECT_EQ(maskedTimestampDelta(100, 350, 64), 250u);
  // The start is 2^64 - 5, so five ticks reach zero and five more give 10. Unsigned subtraction
  // already wraps at full width.
  EXPECT_EQ(maskedTimestampDelta(~uint64_t{0} - 4, 5, 64), 10u);
}

// Shutdown turns both unfinished samples into DEVICE_LOST: the scope that was begun but not
// closed, and the lease that was never written.
TEST_F(OpenGLTiming, ShutdownReportsPendingSamplesLost) {
  profile().beginFrame(4, 0, BackendType::OPENGL);
  auto scope = device().profileExternalScope("external/work");
  ASSERT_NE(scope, nullptr);
  auto pending = pool().reserve({&profile(), "pending"});
  profile().endFrame(false);
  // A weak pointer, so that the test itself doesn't keep the pool alive. The lease is still held
  // at the expiry check, which shows that a lease doesn't own its pool.
  std::weak_ptr<OpenGLTimestampPool> weakPool = device().timestampPool();
  {
    StreamCapture out(std::cout);
    device().shutdown();
  }
  scope.reset();  // closing after shutdown loses the sample quietly
  EXPECT_TRUE(weakPool.expired());
  // Lost results outlive the pool and skip the three frame wait. One poll hands them over, and the
  // next finds nothing.
  const auto lost = device().pollProfileResults(1);
  ASSERT_EQ(lost.size(), 2u);
  for (const auto& r : lost) EXPECT_EQ(r.status, ProfileSampleStatus::DEVICE_LOST);
  EXPECT_TRUE(device().pollProfileResults(2).empty());
}

TEST_F(OpenGLTiming, ExternalScopeTimesWorkOutsideCommands) {
  pollAt(20);
  profile().beginFrame(5, 20, BackendType::OPENGL);
  { auto scope = device().profileExternalScope("external/upload"); }
  profile().endFrame(false);
  // With no active frame there is nowhere to record a sample, so the caller gets null and must
  // allow for it.
  EXPECT_EQ(device().profileExternalScope("outside/a/frame"), nullptr);
  glFinish();
  const auto results = pollAt(23);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, ProfileSampleStatus::READY);
  const ProfilerCapabilities caps = device().profilerCapabilities();
  EXPECT_TRUE(caps.gpu_timestamps && caps.pass_timestamps && caps.external_timestamps);
  EXPECT_EQ(caps.timestamp_capacity, 512u);
}

TEST_F(OpenGLTiming, ReplayErrorRestoresStateAndLeavesTheBufferUnsubmitted) {
  profile().beginFrame(6, 0, BackendType::OPENGL);
  ColorTarget target = makeColorTarget(8, 8);
  auto encoder = device().createCommandEncoder();
  auto untimed = encoder->beginRenderPass(target.target.get());
  // This untimed pass comes first and sets its own viewport, so a replay that stops at the timed
  // pass has state to put back.
  untimed->setViewport(0, 0, 4, 4, 0, 1);
  untimed->end();
  encoder->beginRenderPass(target.target.get(), ProfilePassOptions{&profile(), "timed"})->end();
  auto buffer = encoder->finish();
  profile().endFrame(false);
  {
    StreamCapture out(std::cout);
    device().shutdown();  // the pool the lease came from is gone
    device().initialize();
  }
  // Values unlike the pass's 0, 0, 4, 4, so a viewport left behind by the replay would show.
  glViewport(1, 2, 30, 40);
  // The device has no pool at this point, which gives a different message from the later submit,
  // where a pool exists but has another generation.
  EXPECT_EQ(messageOf<std::logic_error>([&] { device().submit(*buffer); }), "stale profiled command buffer");
  std::array<GLint, 4> viewport{};
  glGetIntegerv(GL_VIEWPORT, viewport.data());
  EXPECT_EQ(viewport, (std::array<GLint, 4>{1, 2, 30, 40}));
  EXPECT_EQ(glInteger(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  // Still unsubmitted: with a new pool the lease is recognised as stale.
  device().prepareProfiler();
  EXPECT_EQ(messageOf<std::logic_error>([&] { device().submit(*buffer); }), "stale timestamp lease");
  device().pollProfileResults(1);  // the shut-down pool's DEVICE_LOST result
}

// Calls that must reach the caller as errors throw on the wrong thread, while opening an external
// scope just returns null.
TEST_F(OpenGLTiming, OffThreadCallsAreRefusedOrIgnored) {
  profile().beginFrame(7, 0, BackendType::OPENGL);
  auto lease = pool().reserve({&profile(), "owned"});
  std::string writeMessage, pollMessage, prepareMessage;
  bool scopeWasNull = false;
  std::thread worker([&] {
    writeMessage = messageOf<std::runtime_error>([&] { pool().write(lease, false); });
    pollMessage = messageOf<std::runtime_error>([&] { device().pollProfileResults(1); });
    prepareMessage = messageOf<std::runtime_error>([&] { device().prepareProfiler(); });
    scopeWasNull = device().profileExternalScope("worker") == nullptr;
  });
  // The join comes before the strings are read, as the worker writes them without a lock.
  worker.join();
  EXPECT_EQ(writeMessage, "timestamp pool requires its owning GL context/thread");
  EXPECT_EQ(pollMessage, "profiler polling requires the render thread");
  EXPECT_EQ(prepareMessage, "profiler preparation requires the render thread");
  EXPECT_TRUE(scopeWasNull);
  profile().cancelFrame();
}

TEST_F(OpenGLTiming, PoolsOnTwoThreadsHaveTheirOwnGenerations) {
  GLTestWindow second;  // now current here; handed to the worker
  // A GL context can be current on only one thread at a time, so this thread lets go before the
  // worker takes it.
  HX::Backend::makeContextCurrent(nullptr);
  uint64_t workerGeneration = 0;
  std::string workerError;
  std::thread worker([&] {
    HX::Backend::makeContextCurrent(second.get());
    // An exception leaving a thread function would end the process, so the message is carried out
    // and compared after the join.
    try {
      OpenGLTimestampPool own(2);
      workerGeneration = own.generation();
    } catch (const std::exception& e) {
      workerError = e.what();
    }
    // The pool has already been destroyed at the end of the try block, while its context was still
    // current.
    HX::Backend::makeContextCurrent(nullptr);
  });
  worker.join();
  // The pool below and the fixture's own teardown need the first window's context current again.
  HX::Backend::makeContextCurrent(window_->get());
  EXPECT_EQ(workerError, "");
  OpenGLTimestampPool mine(2);
  EXPECT_NE(workerGeneration, 0u);
  EXPECT_NE(workerGeneration, mine.generation());
  EXPECT_NE(workerGeneration, pool().generation());
}

// Has no expectations: it passes if the releases after the device and window are gone neither
// crash nor throw.
TEST_F(OpenGLTiming, ResourcesReleasedAfterTheDeviceAndWindow) {
  FramebufferDesc desc;
  desc.width = desc.height = 4;
  desc.samples = 4;
  auto framebuffer = device().createFramebuffer(desc);
  auto texture = makeTexture(4, 4, TextureFormat::RGBA8_UNORM);
  // This shared pointer keeps the pool object alive past the device, and hides the fixture's
  // pool() for the rest of the test.
  std::shared_ptr<OpenGLTimestampPool> pool = device().timestampPool();
  profile().beginFrame(8, 0, BackendType::OPENGL);
  auto lease = pool->reserve({&profile(), "outlives"});
  profile().endFrame(false);
  {
    StreamCapture out(std::cout);
    device_.reset();
  }
  window_.reset();
  lease.reset();
  pool.reset();
  framebuffer.reset();
  texture.reset();
}

}  // namespace
}  // namespace HX::Test
