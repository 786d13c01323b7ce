// Renderer profiler on a scripted device and a profile context with a
// hand-driven clock: captures, the bounded history, late GPU results folded
// into new record revisions, the per-scope summary and the JSON export.

#include "render/renderer_profiler.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../backend/gl_device_fixture.h"
#include "fake_profiling_device.h"
#include "test_support.h"

namespace HX::Test {
namespace {

using Backend::ProfileSampleStatus;
using Backend::ProfileTimingDomain;

// Fixture whose time moves by hand: durations come out as exact numbers, and GPU results arrive
// when a test queues them on the fake device.
class RendererProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock lambda reads the member through this, so time stands still except where a test
    // adds to now. The unit is milliseconds, as cpuFrame adds its ms directly.
    context = std::make_shared<Backend::ProfileContext>([this] { return now; }, 64);
    profiler.bind(context, &device);
    profiler.enabled = true;
  }

  // One profiled frame with a CPU scope `path` lasting `ms`.
  void cpuFrame(uint64_t index, const std::string& path, double ms) {
    // Locals are destroyed in reverse order, so the scope closes before the frame does. The clock
    // advances while both are open, which gives the scope and the enclosing "frame" sample the
    // same duration.
    auto frame = profiler.frame(index, Backend::BackendType::OPENGL);
    auto scope = context->cpuScope(path);
    now += ms;
  }

  // One profiled frame whose GPU sample `path` waits for its result.
  uint64_t pendingGpuFrame(uint64_t index, const std::string& path = "render/gpu") {
    auto frame = profiler.frame(index, Backend::BackendType::OPENGL);
    return context->gpuSample(path, ProfileSampleStatus::PENDING)->sample_id;
  }

  // Path and domain together identify a scope, since "frame" appears once for the CPU and once for
  // the GPU. The pointer leads into the given summary, which must outlive it; null means that no
  // such scope was summarised.
  const Backend::ScopeProfileSummary* scope(const Backend::ProfileSummary& summary, const std::string& path,
                                            ProfileTimingDomain domain = ProfileTimingDomain::CPU) {
    for (const auto& s : summary.scopes) {
      if (s.path == path && s.domain == domain) return &s;
    }
    return nullptr;
  }

  // Members are destroyed in reverse order, so the profiler goes first, while the device it holds
  // by pointer and the clock value still exist.
  double now = 0.0;
  FakeProfilingDevice device;
  std::shared_ptr<Backend::ProfileContext> context;
  RendererProfiler profiler;
};

// Frame totals in ascending order, with the statistics expected from them.
struct StatisticsCase {
  std::vector<double> totals;
  double mean, median, p95, max;
};

class RendererProfilerStatistics : public RendererProfilerTest, public ::testing::WithParamInterface<StatisticsCase> {};

TEST_P(RendererProfilerStatistics, NearestRankSummaryOfReadyTotals) {
  const StatisticsCase& c = GetParam();
  // Feeds the totals from last to first, so ascending input reaches the profiler in descending
  // order: 1, 2, 3, 4 is recorded as 4, 3, 2, 1. Taking ranks without sorting would give wrong
  // percentiles.
  for (size_t i = 0; i < c.totals.size(); ++i) cpuFrame(i, "render/work", c.totals[c.totals.size() - 1 - i]);
  const auto summary = profiler.profileSummary(240);
  EXPECT_EQ(summary.frame_count, c.totals.size());
  EXPECT_EQ(summary.first_frame_index, 0u);
  EXPECT_EQ(summary.last_frame_index, c.totals.size() - 1);
  const auto* work = scope(summary, "render/work");
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->ready_frames, c.totals.size());
  EXPECT_DOUBLE_EQ(*work->mean_ms, c.mean);
  EXPECT_DOUBLE_EQ(*work->median_ms, c.median);
  EXPECT_DOUBLE_EQ(*work->p95_ms, c.p95);
  EXPECT_DOUBLE_EQ(*work->max_ms, c.max);
}

std::vector<double> oneTo(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// The 95th percentile is the value at rank ceil(0.95 * n): rank 19 of 20 gives 19, rank 4 of 4
// gives 4 and rank 3 of 3 gives 8. The median of an even count is the mean of the middle two, so 1
// to 4 gives 2.5. In 2, 1, 8 the median is 2 although the mean is 11 / 3.
INSTANTIATE_TEST_SUITE_P(Totals, RendererProfilerStatistics,
                         ::testing::Values(StatisticsCase{oneTo(4), 2.5, 2.5, 4, 4},
                                           StatisticsCase{oneTo(20), 10.5, 10.5, 19, 20},
                                           StatisticsCase{{3.0}, 3, 3, 3, 3},
                                           StatisticsCase{{2.0, 1.0, 8.0}, 11.0 / 3.0, 2, 8, 8}));

TEST_F(RendererProfilerTest, SummaryRefusesFrameCountsOutsideTheHistoryAndStartsEmpty) {
  // The values just outside both ends of the accepted range, whose upper end is the history
  // length.
  for (const uint64_t bad : {uint64_t{0}, uint64_t{241}}) {
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { profiler.profileSummary(bad); }),
              "max_frames must be between 1 and 240");
  }
  // Asking for more frames than exist is allowed. With no frames the indices are absent instead of
  // zero, because zero is a valid frame index.
  const auto empty = profiler.profileSummary(240);
  EXPECT_EQ(empty.capture_id, 0u);
  EXPECT_EQ(empty.frame_count, 0u);
  EXPECT_FALSE(empty.first_frame_index || empty.last_frame_index);
  EXPECT_TRUE(empty.scopes.empty());
}

TEST_F(RendererProfilerTest, StateErrorsNameTheMisuse) {
  RendererProfiler unbound;
  EXPECT_EQ(messageOf<std::logic_error>([&] { auto f = unbound.frame(0, Backend::BackendType::OPENGL); }),
            "profiler has no device");
  // This guard stays alive to the end of the test, so both the second frame and the bind below
  // meet an open frame.
  auto frame = profiler.frame(0, Backend::BackendType::OPENGL);
  EXPECT_EQ(messageOf<std::logic_error>([&] { auto f = profiler.frame(1, Backend::BackendType::OPENGL); }),
            "nested profiler frame");
  EXPECT_EQ(messageOf<std::logic_error>([&] { profiler.bind(context, &device); }), "cannot rebind an active profiler");
}

TEST_F(RendererProfilerTest, FrameRecordsDeviceCapabilitiesAndPreparesTheDevice) {
  device.capabilities.pass_timestamps = true;
  device.capabilities.timestamp_capacity = 512;
  // The capabilities must be set before this frame, as they are copied into its metadata as text.
  // The flags left at their default come out as "false".
  cpuFrame(7, "render/a", 1.0);
  const auto latest = profiler.latestFrameProfile();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->frame_index, 7u);
  EXPECT_EQ(latest->metadata.at("gpu_pass_timestamps"), "true");
  EXPECT_EQ(latest->metadata.at("gpu_external_timestamps"), "false");
  EXPECT_EQ(latest->metadata.at("gpu_command_timestamps"), "false");
  EXPECT_EQ(latest->metadata.at("gpu_timestamp_capacity"), "512");
  // One enabled frame prepares the device once and polls it once, passing its own index.
  EXPECT_EQ(device.prepareCalls, 1);
  EXPECT_EQ(device.polledFrames, std::vector<uint64_t>{7});
  ASSERT_FALSE(latest->samples.empty());
  // The frame's own CPU scope is opened first, so it takes sample 0 and the test's scopes follow.
  EXPECT_EQ(latest->samples[0].path, "frame");
}

// A capture is an unbroken run of enabled frames. The disabled frame adds no record but ends
// capture 1, so the next enabled frame opens capture 2.
TEST_F(RendererProfilerTest, CapturesStartAfterEveryGapAndSummariesCoverTheNewestOnly) {
  cpuFrame(0, "render/a", 1.0);
  cpuFrame(1, "render/a", 1.0);
  profiler.enabled = false;
  { auto inert = profiler.frame(2, Backend::BackendType::OPENGL); }
  EXPECT_EQ(profiler.frameProfileHistory().size(), 2u);
  profiler.enabled = true;
  cpuFrame(3, "render/a", 5.0);

  const auto history = profiler.frameProfileHistory();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]->capture_id, 1u);
  EXPECT_EQ(history[1]->capture_id, 1u);
  EXPECT_EQ(history[2]->capture_id, 2u);
  // Up to 240 frames are asked for and three are stored, yet only the frame of capture 2 counts.
  // The 1 ms frames before the gap are left out, so the maximum is 5.
  const auto summary = profiler.profileSummary(240);
  EXPECT_EQ(summary.capture_id, 2u);
  EXPECT_EQ(summary.frame_count, 1u);
  EXPECT_DOUBLE_EQ(*scope(summary, "render/a")->max_ms, 5.0);

  // Rebinding clears the history and ends the capture; the id keeps counting.
  profiler.bind(context, &device);
  EXPECT_TRUE(profiler.frameProfileHistory().empty());
  cpuFrame(4, "render/a", 1.0);
  EXPECT_EQ(profiler.latestFrameProfile()->capture_id, 3u);
}

// Frames 0 to 240 are 241 records for 240 places, so frame 0 drops out and frame 1 becomes the
// oldest.
TEST_F(RendererProfilerTest, The241stFramePushesTheOldestOut) {
  for (uint64_t i = 0; i < 241; ++i) cpuFrame(i, "render/a", 1.0);
  const auto history = profiler.frameProfileHistory();
  ASSERT_EQ(history.size(), 240u);
  EXPECT_EQ(history.front()->frame_index, 1u);
  EXPECT_EQ(history.back()->frame_index, 240u);
}

TEST_F(RendererProfilerTest, FrameLeftByAnExceptionIsFinishedAsAborted) {
  try {
    // Unwinding closes the scope first and then the frame guard, which still has to store a record
    // and mark it as aborted.
    auto frame = profiler.frame(0, Backend::BackendType::OPENGL);
    auto scope = context->cpuScope("render/a");
    throw std::runtime_error("draw failed");
  } catch (const std::runtime_error&) {
  }
  const auto latest = profiler.latestFrameProfile();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->metadata.at("aborted"), "true");
  // Recording must have stopped on this thread, or the failed frame would stay open and block the
  // next one.
  EXPECT_FALSE(context->isRecordingOnThisThread());
  cpuFrame(1, "render/a", 1.0);
  // The mark belongs to one record and does not carry over to the frame after it.
  EXPECT_EQ(profiler.latestFrameProfile()->metadata.at("aborted"), "false");
}

// A result as the device reports it (status, duration) and what the record should hold afterwards
// (stored, storedDuration, latency).
struct LateResultCase {
  const char* name;
  ProfileSampleStatus status;
  std::optional<double> duration;
  ProfileSampleStatus stored;
  std::optional<double> storedDuration;
  std::optional<uint32_t> latency;
};

class RendererProfilerLateResults : public RendererProfilerTest,
                                    public ::testing::WithParamInterface<LateResultCase> {};

TEST_P(RendererProfilerLateResults, ResultArrivingThreeFramesLaterMakesANewRevision) {
  const LateResultCase& c = GetParam();
  const uint64_t sample = pendingGpuFrame(0);
  const auto before = profiler.latestFrameProfile();
  // A sample still waiting for its result keeps the record open for later revisions.
  EXPECT_FALSE(before->finalized);
  cpuFrame(1, "render/a", 1.0);
  cpuFrame(2, "render/a", 1.0);
  // The fields are capture 1, frame 0, the sample id, the reported status and duration, and a
  // latency of 3 frames. The result is queued after frame 2, so the poll made by frame 3 is the
  // first that can deliver it.
  device.queued = {{1, 0, sample, c.status, c.duration, 3}};
  cpuFrame(3, "render/a", 1.0);

  const auto after = profiler.frameProfileHistory()[0];
  EXPECT_EQ(after->revision, 1u);
  EXPECT_TRUE(after->finalized);
  // The sample id doubles as the index into the samples. The optional durations and latencies
  // compare equal when both are empty, which the cases without a usable time rely on.
  EXPECT_EQ(after->samples[sample].status, c.stored);
  EXPECT_EQ(after->samples[sample].duration_ms, c.storedDuration);
  EXPECT_EQ(after->gpu_latency_frames, c.latency);
  // The record handed out before is never changed.
  EXPECT_EQ(before->samples[sample].status, ProfileSampleStatus::PENDING);
  // The profiler puts a changed copy in the history instead of editing the shared record, so a
  // reader holding the old pointer keeps a consistent view.
  EXPECT_EQ(before->revision, 0u);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A ready result counts only with a finite duration that is not negative; otherwise it is stored
// as INVALID. Without a usable time the duration is dropped, even the 0.75 that comes with
// UNSUPPORTED, and no latency is recorded. The sample is settled all the same, so the record
// becomes final.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RendererProfilerLateResults,
    ::testing::Values(LateResultCase{"Ready", ProfileSampleStatus::READY, 0.75, ProfileSampleStatus::READY, 0.75, 3u},
                      LateResultCase{"Unsupported", ProfileSampleStatus::UNSUPPORTED, 0.75,
                                     ProfileSampleStatus::UNSUPPORTED, std::nullopt, std::nullopt},
                      LateResultCase{"ReadyWithoutDuration", ProfileSampleStatus::READY, std::nullopt,
                                     ProfileSampleStatus::INVALID, std::nullopt, std::nullopt},
                      LateResultCase{"ReadyNaN", ProfileSampleStatus::READY, kNaN, ProfileSampleStatus::INVALID,
                                     std::nullopt, std::nullopt},
                      LateResultCase{"ReadyInfinite", ProfileSampleStatus::READY, kInf, ProfileSampleStatus::INVALID,
                                     std::nullopt, std::nullopt},
                      LateResultCase{"ReadyNegative", ProfileSampleStatus::READY, -1.0, ProfileSampleStatus::INVALID,
                                     std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A disabled profiler still polls the device when a frame begins or ends, so results of earlier
// frames are not lost. It adds no record of its own.
TEST_F(RendererProfilerTest, LateResultsApplyWhileDisabledAndIgnoreForeignOrSettledSamples) {
  const uint64_t sample = pendingGpuFrame(0);
  profiler.enabled = false;
  device.queued = {
      {1, 9, sample, ProfileSampleStatus::READY, 1.0, 2},            // another frame
      {1, 0, sample + 50, ProfileSampleStatus::READY, 1.0, 2},       // no such sample
      {1, 0, 0, ProfileSampleStatus::READY, 1.0, 2},                 // the CPU "frame" scope
      {1, 0, sample, ProfileSampleStatus::PENDING, std::nullopt, 2}  // still waiting
  };
  { auto inert = profiler.frame(2, Backend::BackendType::OPENGL); }
  // None of the four entries changes the record, and ignoring them must not raise the revision
  // either.
  EXPECT_EQ(profiler.latestFrameProfile()->revision, 0u);
  device.queued = {{1, 0, sample, ProfileSampleStatus::READY, 2.0, 2}};
  { auto inert = profiler.frame(2, Backend::BackendType::OPENGL); }
  const auto record = profiler.latestFrameProfile();
  EXPECT_EQ(record->revision, 1u);
  EXPECT_EQ(record->gpu_latency_frames, 2u);
  // The two disabled frames left no records; the single one is frame 0 in its new revision.
  EXPECT_EQ(profiler.frameProfileHistory().size(), 1u);
}

// Two passes with the same path in one frame are added up before the statistics: 1 ms and 2 ms
// make one frame total of 3 ms.
TEST_F(RendererProfilerTest, GpuSamplesOfOnePathAreSummedPerFrame) {
  {
    auto frame = profiler.frame(0, Backend::BackendType::OPENGL);
    context->gpuSample("render/pass", ProfileSampleStatus::PENDING);
    context->gpuSample("render/pass", ProfileSampleStatus::PENDING);
  }
  const auto summaryPending = profiler.profileSummary(1);
  // The count is of frames, not samples, so two waiting samples in one frame give 1.
  EXPECT_EQ(scope(summaryPending, "render/pass", ProfileTimingDomain::GPU)->pending_frames, 1u);
  // Ids 1 and 2 are the two passes, since id 0 is the CPU "frame" scope. The first entry names
  // frame 1 instead of frame 0 and must not add to the pass.
  device.queued = {{1, 1, 1, ProfileSampleStatus::READY, 1.0, 1},
                   {1, 0, 1, ProfileSampleStatus::READY, 1.0, 1},
                   {1, 0, 2, ProfileSampleStatus::READY, 2.0, 1}};
  { auto next = profiler.frame(1, Backend::BackendType::OPENGL); }
  const auto summary = profiler.profileSummary(240);
  const auto* pass = scope(summary, "render/pass", ProfileTimingDomain::GPU);
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->sample_count, 2u);
  // Frame 1 has no sample of this path and is left out, not counted as zero.
  EXPECT_EQ(pass->ready_frames, 1u);
  EXPECT_DOUBLE_EQ(*pass->max_ms, 3.0);
}

// Frame 0 has its sample dropped and counts as unavailable, while frame 1 is still waiting.
// Neither gives the path a usable total.
TEST_F(RendererProfilerTest, PendingAndInvalidFramesCarryNoStatistics) {
  const uint64_t first = pendingGpuFrame(0, "render/pass");
  pendingGpuFrame(1, "render/pass");
  device.queued = {{1, 0, first, ProfileSampleStatus::DROPPED, std::nullopt, 2}};
  // Opens a third frame so that the queued result is polled. It records another path and leaves
  // the counts of "render/pass" alone.
  pendingGpuFrame(2, "render/other");
  const auto summary = profiler.profileSummary(240);
  const auto* pass = scope(summary, "render/pass", ProfileTimingDomain::GPU);
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->pending_frames, 1u);
  EXPECT_EQ(pass->unavailable_frames, 1u);
  EXPECT_EQ(pass->ready_frames, 0u);
  // These test whether the optionals hold a value, so a statistic of 0.0 would fail here too.
  EXPECT_FALSE(pass->mean_ms || pass->median_ms || pass->p95_ms || pass->max_ms);
}

// Binary mode keeps line endings untranslated, which a byte-for-byte comparison needs. A file that
// cannot be opened yields an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(RendererProfilerTest, ExportJsonIsByteExact) {
  cpuFrame(5, "a\"b\\c\td", 0.5);
  TempDir dir;
  const auto path = dir.path() / "profile.json";
  profiler.exportJson(path.string(), 240);
  // The keys are in alphabetical order. A new metadata entry in the profiler has to be added here
  // at its sorted place.
  const std::string metadata =
      "\"aborted\":\"false\",\"counter_coverage\":\"rhi_draws_and_device_uploads\","
      "\"counter_exclusions\":\"imgui,native_blit,cubemap_upload,mapped_cuda_writes\","
      "\"gpu_command_timestamps\":\"false\",\"gpu_external_timestamps\":\"false\","
      "\"gpu_pass_timestamps\":\"false\",\"gpu_timestamp_capacity\":\"0\","
      "\"gpu_timing_exclusions\":\"frame,ui,native_blit,cuda,worker_recording\","
      "\"outside_frame_uploads\":\"excluded\",\"timing_coverage\":\"cpu_only\"";
  // Both CPU samples last 0.5 ms because the clock moves while both are open. The GPU "frame"
  // sample is unsupported, so it has a null duration but does not keep the record from being
  // final. Summary scopes are ordered by path, and for the same path the CPU comes before the GPU.
  const std::string expected =
      "{\"schema_version\":1,\"frames\":[\n"
      "{\"capture_id\":1,\"frame_index\":5,\"revision\":0,\"finalized\":true,\"backend\":\"OpenGL\","
      "\"gpu_latency_frames\":null,\"dropped_samples\":0,\"metadata\":{" +
      metadata +
      "},\"counters\":{\"draw_calls\":0,\"indexed_draw_calls\":0,\"instances\":0,\"triangles\":0,"
      "\"buffer_upload_bytes\":0,\"texture_upload_bytes\":0,\"external_buffer_bytes\":0,"
      "\"buffer_allocations\":0,\"buffer_allocated_bytes\":0},\"samples\":["
      "{\"sample_id\":0,\"parent_sample_id\":null,\"path\":\"frame\",\"domain\":\"cpu\",\"duration_ms\":0.5,"
      "\"available\":true,\"status\":\"ready\"},"
      "{\"sample_id\":1,\"parent_sample_id\":0,\"path\":\"a\\\"b\\\\c\\u0009d\",\"domain\":\"cpu\","
      "\"duration_ms\":0.5,\"available\":true,\"status\":\"ready\"},"
      "{\"sample_id\":2,\"parent_sample_id\":null,\"path\":\"frame\",\"domain\":\"gpu\",\"duration_ms\":null,"
      "\"available\":false,\"status\":\"unsupported\"}]}"
      "\n],\"summary\":{\"capture_id\":1,\"frame_count\":1,\"first_frame_index\":5,\"last_frame_index\":5,"
      "\"aggregation\":\"per_frame_inclusive_sum\",\"missing_scopes\":\"excluded\","
      "\"percentile_method\":\"nearest_rank\",\"scopes\":["
      "{\"path\":\"a\\\"b\\\\c\\u0009d\",\"domain\":\"cpu\",\"sample_count\":1,\"ready_frames\":1,"
      "\"pending_frames\":0,\"unavailable_frames\":0,\"mean_ms\":0.5,\"median_ms\":0.5,\"p95_ms\":0.5,"
      "\"max_ms\":0.5},"
      "{\"path\":\"frame\",\"domain\":\"cpu\",\"sample_count\":1,\"ready_frames\":1,\"pending_frames\":0,"
      "\"unavailable_frames\":0,\"mean_ms\":0.5,\"median_ms\":0.5,\"p95_ms\":0.5,\"max_ms\":0.5},"
      "{\"path\":\"frame\",\"domain\":\"gpu\",\"sample_count\":1,\"ready_frames\":0,\"pending_frames\":0,"
      "\"unavailable_frames\":1,\"mean_ms\":null,\"median_ms\":null,\"p95_ms\":null,\"max_ms\":null}]}}\n";
  EXPECT_EQ(readFile(path), expected);
}

TEST_F(RendererProfilerTest, ExportOfAnEmptyHistoryAndItsFailures) {
  TempDir dir;
  const auto path = dir.path() / "empty.json";
  // An empty history still gives a complete document, with an empty frame list, capture id 0 and
  // null frame indices.
  profiler.exportJson(path.string(), 1);
  EXPECT_EQ(readFile(path),
            "{\"schema_version\":1,\"frames\":[\n],\"summary\":{\"capture_id\":0,\"frame_count\":0,"
            "\"first_frame_index\":null,\"last_frame_index\":null,\"aggregation\":\"per_frame_inclusive_sum\","
            "\"missing_scopes\":\"excluded\",\"percentile_method\":\"nearest_rank\",\"scopes\":[]}}\n");
  // The directory "no" does not exist, so the file cannot be opened.
  const auto missing = (dir.path() / "no" / "such.json").string();
  EXPECT_EQ(messageOf<std::runtime_error>([&] { profiler.exportJson(missing, 1); }),
            "cannot open profiler export: " + missing);
  // A bad frame count is refused before the file is touched.
  EXPECT_THROW(profiler.exportJson((dir.path() / "bad.json").string(), 0), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.json"));
}

TEST_F(RendererProfilerTest, ExportListsFramesOfEveryCaptureNewestLast) {
  cpuFrame(0, "render/a", 1.0);
  profiler.enabled = false;
  { auto inert = profiler.frame(1, Backend::BackendType::OPENGL); }
  profiler.enabled = true;
  cpuFrame(2, "render/a", 1.0);
  cpuFrame(3, "render/a", 1.0);
  TempDir dir;
  const auto path = dir.path() / "two.json";
  // A limit of 2 keeps frames 2 and 3, the newest, and writes them oldest first.
  profiler.exportJson(path.string(), 2);
  const std::string text = readFile(path);
  // The quote before frame_index keeps the search from matching "first_frame_index" or
  // "last_frame_index" in the summary.
  EXPECT_EQ(text.find("\"frame_index\":0"), std::string::npos);
  EXPECT_LT(text.find("\"frame_index\":2"), text.find("\"frame_index\":3"));
  profiler.exportJson(path.string(), 240);
  const std::string all = readFile(path);
  EXPECT_NE(all.find("{\"capture_id\":1,\"frame_index\":0"), std::string::npos);
  // The frame list reaches back into capture 1, while the summary stays with the newest capture
  // and its two frames.
  EXPECT_NE(all.find("\"summary\":{\"capture_id\":2,\"frame_count\":2"), std::string::npos);
}

}  // namespace
}  // namespace HX::Test
