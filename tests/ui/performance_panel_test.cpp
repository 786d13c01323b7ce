/*
 * Checks how profiled frames become the plotted timing series, and what the performance panel
 * shows of them. The first half builds FrameProfile histories by hand and passes them to
 * buildTimingSeries, which gives each accepted frame a slot in five series and leaves NaN where a
 * value is missing. The second half draws the panel in a bare editor UI, feeds its profiler
 * through a context with a counting clock, and reads the drawn text or the panel's fields back.
 */
#include "ui/performance_panel.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "render/renderer_profiler.h"

namespace {

using HX::Backend::FrameProfile;
using HX::Backend::ProfileSample;
using HX::Backend::ProfileSampleStatus;
using HX::Backend::ProfileTimingDomain;

// The domain keeps its default, which the cases below expect to count as CPU time.
ProfileSample cpu(const char* path, double ms, ProfileSampleStatus status = ProfileSampleStatus::READY) {
  ProfileSample s;
  s.path = path;
  s.duration_ms = ms;
  s.status = status;
  return s;
}
ProfileSample gpu(const char* path, double ms) {
  ProfileSample s = cpu(path, ms);
  s.domain = ProfileTimingDomain::GPU;
  return s;
}

// The interval is text, as in the profile's metadata, so unparsable values can be tested; null
// leaves the key out altogether.
std::shared_ptr<const FrameProfile> frame(uint64_t capture, uint64_t index, const char* interval,
                                          std::vector<ProfileSample> samples = {}, uint64_t dropped = 0) {
  auto p = std::make_shared<FrameProfile>();
  p->capture_id = capture;
  p->frame_index = index;
  if (interval) p->metadata["frame_interval_ms"] = interval;
  p->samples = std::move(samples);
  p->dropped_samples = dropped;
  return p;
}

// Indexes into TimingSeriesSet::series, so the order must match the order in which the series are
// stored.
enum { TOTAL, CPU, GPU, UPDATE, PRESENT };

TEST(TimingSeries, OnlyTheNewestCaptureWithin239FramesIsPlotted) {
  // Frame 250 of capture 2 is the newest. Frame 10 is 240 behind and dropped, frame 11 is 239
  // behind and kept. Frame 51 of capture 1 would be only 199 behind, so it is the capture id that
  // excludes it.
  const std::vector<std::shared_ptr<const FrameProfile>> history = {
      frame(1, 50, "5"), frame(1, 51, "5"),      // an older capture
      frame(2, 10, "7"),                         // 240 frames behind the newest
      frame(2, 11, "8"), frame(2, 250, "9")};
  HX::TimingSeriesSet set;
  HX::buildTimingSeries(history, set);
  ASSERT_EQ(set.slots, 2);
  EXPECT_EQ(set.frameOffsets[0], -239.0);
  EXPECT_EQ(set.frameOffsets[1], 0.0);
  EXPECT_EQ(set.series[TOTAL].values[0], 8.0);
  EXPECT_EQ(set.series[TOTAL].values[1], 9.0);
  // Slots past the last used one hold NaN, not zero.
  EXPECT_TRUE(std::isnan(set.series[TOTAL].values[2]));
  EXPECT_EQ(set.series[TOTAL].count, 2u);
  EXPECT_EQ(std::string(set.series[TOTAL].label), "Total");
  EXPECT_EQ(set.series[PRESENT].color, HX::ColorType::ORANGE);
}

// One frame's input and the value expected in each series; a null interval means the frame carries
// no interval metadata.
struct SlotCase {
  const char* name;
  const char* interval;
  std::vector<ProfileSample> samples;
  uint64_t dropped;
  double total, cpu, gpu, update, present;  // NaN: an empty slot
};

class TimingSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(TimingSlot, SamplesFillTheirSeries) {
  const SlotCase& c = GetParam();
  HX::TimingSeriesSet set;
  HX::buildTimingSeries({frame(3, 7, c.interval, c.samples, c.dropped)}, set);
  ASSERT_EQ(set.slots, 1);
  // Same order as the enum above, since the loop uses one index for both arrays.
  const double expected[5] = {c.total, c.cpu, c.gpu, c.update, c.present};
  for (int i = 0; i < 5; ++i) {
    const double v = set.series[static_cast<size_t>(i)].values[0];
    // NaN never compares equal, not even to itself, so empty slots need their own branch. They
    // must also be left out of the count, or averages would be wrong.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(v)) << set.series[static_cast<size_t>(i)].label << " " << v;
      EXPECT_EQ(set.series[static_cast<size_t>(i)].count, 0u);
    } else {
      EXPECT_DOUBLE_EQ(v, expected[i]) << set.series[static_cast<size_t>(i)].label;
    }
  }
}

constexpr double N = std::nan("");
// "frame" appears once per domain, so path and domain together pick the series: 9 for CPU, 4 for
// GPU. Update is the sum of the three simulation scopes, 1 + 2 + 0.5 = 3.5.
const std::vector<ProfileSample> kFull = {cpu("frame", 9), cpu("simulation/pre_update", 1),
                                          cpu("simulation/fixed_update", 2), cpu("simulation/pre_render", 0.5),
                                          cpu("present", 3), gpu("frame", 4)};

// An interval counts only if the whole text is a number above zero, so "12ms" is rejected. Update
// is all or nothing: without pre_render, with a pending part or with dropped samples the sum could
// be too small, so the slot stays empty while the other series keep their values. Of two samples
// with the same path the later wins, 11 over 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimingSlot,
    ::testing::Values(
        SlotCase{"AllSeries", "12.5", kFull, 0, 12.5, 9, 4, 3.5, 3},
        SlotCase{"UnitSuffixIgnored", "12ms", {}, 0, N, N, N, N, N},
        SlotCase{"ZeroIntervalIgnored", "0", {}, 0, N, N, N, N, N},
        SlotCase{"NegativeIntervalIgnored", "-1", {}, 0, N, N, N, N, N},
        SlotCase{"NoPreRenderNoUpdate", nullptr,
                 {cpu("simulation/pre_update", 1), cpu("simulation/fixed_update", 2)}, 0, N, N, N, N, N},
        SlotCase{"DroppedSamplesNoUpdate", nullptr, kFull, 1, N, 9, 4, N, 3},
        SlotCase{"PendingCallbackNoUpdate", nullptr,
                 {cpu("simulation/pre_update", 1), cpu("simulation/pre_render", 2, ProfileSampleStatus::PENDING)}, 0,
                 N, N, N, N, N},
        SlotCase{"LaterSampleOverwrites", nullptr, {cpu("frame", 9), cpu("frame", 11)}, 0, N, 11, N, N, N}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimingSeries, TheCurrentValueIsTheLastSlotHoldingOne) {
  HX::TimingSeriesSet set;
  HX::buildTimingSeries({frame(1, 1, "10"), frame(1, 2, "20"), frame(1, 3, "bad")}, set);
  // "bad" leaves slot 2 empty, so the latest value is in slot 1, and the average is (10 + 20) / 2
  // = 15.
  EXPECT_EQ(set.series[TOTAL].latestIndex, 1u);
  EXPECT_DOUBLE_EQ(set.series[TOTAL].sum / set.series[TOTAL].count, 15.0);
}

// The panel on a bare UI, its App's profiler fed by a profile context
// without a device: every frame "Total" is 10 ms.
class PerformanceUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = std::make_unique<HX::Test::BareEditorUi>(1280, 900);
    auto owned = std::make_unique<HX::PerformancePanel>(ui->app.get());
    // Kept before ownership passes to the manager, so tests can set and read the panel's fields.
    panel = owned.get();
    ui->manager().addPanel(std::move(owned));
    // Each reading advances the clock by 1, so no real time enters the profile. The callback
    // captures the fixture, which must outlive its use.
    context = std::make_shared<HX::Backend::ProfileContext>([this] { return clock += 1.0; }, 256);
  }
  void profileFrames(int n) {
    auto& profiler = ui->app->getRenderer().getProfiler();
    profiler.bind(context, nullptr);
    profiler.enabled = true;
    for (int i = 0; i < n; ++i) {
      // The scope closes the profiled frame at the end of each pass, so the metadata has to be set
      // while it is still open.
      auto scope = profiler.frame(static_cast<uint64_t>(i), HX::Backend::BackendType::OPENGL);
      context->setMetadata("frame_interval_ms", "10");
    }
  }
  std::unique_ptr<HX::Test::BareEditorUi> ui;
  HX::PerformancePanel* panel = nullptr;
  std::shared_ptr<HX::Backend::ProfileContext> context;
  double clock = 0.0;
};

TEST_F(PerformanceUi, WithoutProfiledFramesItAsksForTheProfiler) {
  ui->frame();
  EXPECT_NE(ui->frameText().find("Enable Renderer Profiler to collect frame timings."), std::string::npos);
}

TEST_F(PerformanceUi, SummaryAndTarget) {
  profileFrames(5);
  struct Case { float fps; const char* text; };
  // The target time is 1000 / fps: 60 gives 16.67 ms. Zero has no frame time and is shown as a
  // word instead.
  for (const Case& c : {Case{60.0f, "16.67 ms"}, Case{0.0f, "Unlimited"}}) {
    // Set together with the value, so that the panel takes targetFps as already initialised.
    panel->targetFpsInitialized = true;
    panel->targetFps = c.fps;
    ui->frame();
    const std::string text = ui->frameText();
    EXPECT_NE(text.find("10.00 ms (Avg: 10.00 ms)"), std::string::npos) << text;
    EXPECT_NE(text.find("N/A (Avg: N/A)"), std::string::npos) << "no GPU without a device";
    EXPECT_NE(text.find(c.text), std::string::npos) << c.fps;
  }
}

TEST_F(PerformanceUi, NoGpuShowsVramNotAvailable) {
  std::string text;
  // The measurements are not ready at once, so the panel is redrawn every 20 ms for up to five
  // seconds. The last text is kept, and a failed check prints it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    text = ui->frameText();
    if (text.find("Waiting for resource measurements...") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(text.find("GPU / VRAM: N/A"), std::string::npos) << text;
  EXPECT_NE(text.find("RAM Usage"), std::string::npos);
  EXPECT_TRUE(panel->memoryPeaks.count("ram"));
}

TEST_F(PerformanceUi, RecentFramesTypedOutOfRangeIsClamped) {
  profileFrames(5);
  // In OVERLAY the panel floats, so its window can be placed and made tall enough for the slider;
  // the frame before placing creates that window.
  ui->manager().setLayoutMode(HX::UILayoutMode::OVERLAY);
  ui->frame();
  ui->placeWindow("Performance", ImVec2(10, 10), ImVec2(700, 880));
  ImGuiWindow* w = ImGui::FindWindowByName("Performance");
  // ImGui submits no items inside closed tree nodes, so both nodes are opened before the slider is
  // looked for.
  HX::Test::BareEditorUi::openNode(w, HX::Test::BareEditorUi::widgetId(w, {}, "Profiler details"));
  HX::Test::BareEditorUi::openNode(w, HX::Test::BareEditorUi::widgetId(w, {}, "Scope statistics"));
  ui->frames(2);
  const ImGuiID slider = HX::Test::BareEditorUi::widgetId(w, {"Scope statistics"}, "Recent frames");
  const float x = w->InnerRect.Min.x + 40.0f;
  // Text typed after a ctrl-click can leave a slider's range unless it is clamped: 0 becomes 1,
  // 999 becomes 240, and 17 passes unchanged.
  for (const auto& [typed, stored] : {std::pair{"0", 1}, std::pair{"999", 240}, std::pair{"17", 17}}) {
    const ImVec2 at = ui->findItem(slider, ImVec2(x, w->InnerRect.Min.y + 1), ImVec2(x, w->InnerRect.Max.y - 8));
    ASSERT_GE(at.x, 0.0f) << "no Recent frames slider";
    ui->ctrlClickType(at, typed);
    EXPECT_EQ(panel->recentFrames, stored) << typed;
  }
}

}  // namespace
