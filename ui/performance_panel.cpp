/*
 * Draws the performance window: a frame timing summary with its plot, resource usage, and
 * expandable profiler details. Timing series are rebuilt from the profiler's history whenever the
 * plot is drawn, while the target rate, statistic choice and memory peaks persist in the panel.
 * Missing measurements stay missing along the whole path, as NaN or empty optionals, and are shown
 * as text such as "N/A" instead of zero. buildPanel checks `app` before calling the other
 * builders, which dereference it without a check of their own.
 */
#include "ui/performance_panel.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include <imgui.h>
#include <implot.h>

#include "app/app.h"
#include "backend/graphics_device.h"

namespace HX {

namespace {

using Backend::FrameProfile;
using Backend::ProfileSample;
using Backend::ProfileSampleStatus;
using Backend::ProfileTimingDomain;

// Binary gibibytes: 8589934592 bytes is shown as 8.00.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr ImVec4 kTargetColor(0.98f, 0.502f, 0.447f, 1.0f);
// These values index both kSeries and TimingSeriesSet::series, so a reordering here must be
// repeated in the table below.
enum Series { TOTAL = 0, CPU, GPU, UPDATE, PRESENT };

struct SeriesInfo {
  const char* label;
  ColorType color;
  const char* tooltip;
};
// Rows follow the Series order. The count of five is also written into the loop in
// buildTimingSeries.
constexpr SeriesInfo kSeries[5] = {
    {"Total", ColorType::GOLD, "Interval between frame starts, including pacing and present."},
    {"CPU", ColorType::SKY_BLUE, "CPU frame wall time, including present; excludes pacing outside the frame."},
    {"GPU", ColorType::ORCHID,
     "Latest available GPU frame interval; includes idle gaps, excludes present/CUDA. Results arrive several frames "
     "later."},
    {"Update", ColorType::LIME_GREEN, "Sum of pre-update, fixed-update and pre-render callbacks."},
    {"Present", ColorType::ORANGE, "CPU time in buffer swap. This is not a measurement of GPU-only waiting."},
};

ImVec4 colorOf(ColorType type) {
  const Color& c = ColorLibrary::get(type);
  return ImVec4(c.r, c.g, c.b, c.a);
}

// READY alone is not enough: the duration may still be absent or non-finite. Zero is accepted.
bool validDuration(const ProfileSample& s) {
  return s.status == ProfileSampleStatus::READY && s.duration_ms && std::isfinite(*s.duration_ms);
}

// A positive finite number spelling the whole text, else nothing.
std::optional<double> parseInterval(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars ignores the locale and stops at the first character it cannot use, so the end check
  // rejects "16.67ms" while "16.67" passes. "inf" parses but fails the finite test, and "0" fails
  // the positive one.
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || !(value > 0.0)) return std::nullopt;
  return value;
}

const char* statusWord(ProfileSampleStatus status) {
  return status == ProfileSampleStatus::PENDING ? "pending" : "unavailable";
}

}  // namespace

// Expects the history oldest first. Each accepted frame takes one slot, shared by `frameOffsets`
// and the five series, so index i means the same frame in all of them. A value that could not be
// read stays NaN and is left out of the sums.
void buildTimingSeries(const std::vector<std::shared_ptr<const FrameProfile>>& history, TimingSeriesSet& out) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Resets everything, so the caller may reuse `out`; leftovers from a longer history would
  // otherwise remain.
  for (int i = 0; i < 5; ++i) {
    TimingSeries& s = out.series[static_cast<size_t>(i)];
    s.label = kSeries[i].label;
    s.color = kSeries[i].color;
    s.tooltip = kSeries[i].tooltip;
    s.values.fill(kNaN);
    s.sum = 0.0;
    s.count = 0;
    s.latestIndex = 0;
  }
  out.frameOffsets.fill(0.0);
  out.slots = 0;
  // Offsets are measured from the newest profile, so without one the result is left empty with
  // zero slots.
  if (history.empty() || !history.back()) return;
  const FrameProfile& newest = *history.back();
  int n = 0;
  for (const auto& entry : history) {
    if (!entry || n == TimingSeries::kSlots) continue;
    const FrameProfile& p = *entry;
    // The subtraction is unsigned. With the newest frame at 500, frame 261 is 239 behind and kept,
    // frame 260 is dropped, and a frame 501 would wrap to a huge number and be dropped too.
    const uint64_t behind = newest.frame_index - p.frame_index;
    if (p.capture_id != newest.capture_id || behind > 239) continue;
    const auto slot = static_cast<size_t>(n);
    out.frameOffsets[slot] = -static_cast<double>(behind);
    if (const auto it = p.metadata.find("frame_interval_ms"); it != p.metadata.end())
      if (const auto v = parseInterval(it->second)) out.series[TOTAL].values[slot] = *v;
    // Gathers the update callbacks of one frame. For example 0.5 + 1.0 + 1.0 + 0.25 gives 2.75 ms
    // when two fixed updates ran.
    double update = 0.0;
    bool updateComplete = true;
    bool sawPreUpdate = false;
    bool sawPreRender = false;
    for (const ProfileSample& s : p.samples) {
      const bool valid = validDuration(s);
      // The domain is settled before the path, because both CPU and GPU samples use the path
      // "frame".
      if (s.domain == ProfileTimingDomain::GPU) {
        if (s.path == "frame" && valid) out.series[GPU].values[slot] = *s.duration_ms;
        continue;
      }
      if (s.path == "frame") {
        if (valid) out.series[CPU].values[slot] = *s.duration_ms;
      } else if (s.path == "present") {
        if (valid) out.series[PRESENT].values[slot] = *s.duration_ms;
      } else if (s.path == "simulation/pre_update" || s.path == "simulation/fixed_update" ||
                 s.path == "simulation/pre_render") {
        // Only the pre-update and pre-render steps are required to appear. Fixed updates are added
        // when present, so a frame without one still gets a value.
        sawPreUpdate |= s.path == "simulation/pre_update";
        sawPreRender |= s.path == "simulation/pre_render";
        if (valid)
          update += *s.duration_ms;
        else
          updateComplete = false;
      }
    }
    // A partial sum would look like a fast frame, so a missing step, an invalid duration or
    // dropped samples leave the value NaN.
    if (sawPreUpdate && sawPreRender && updateComplete && p.dropped_samples == 0)
      out.series[UPDATE].values[slot] = update;
    // Frames arrive oldest first, so the last finite slot is the series' newest value. It can
    // differ between series: GPU results may end at slot 96 while CPU reaches 99. `latestIndex`
    // means something only when `count` is above zero.
    for (TimingSeries& s : out.series) {
      if (std::isfinite(s.values[slot])) {
        s.sum += s.values[slot];
        ++s.count;
        s.latestIndex = static_cast<uint64_t>(n);
      }
    }
    // Advances for accepted frames only, so slots are packed and skipped frames show up as jumps
    // in `frameOffsets`.
    ++n;
  }
  out.slots = n;
}

// The title must match the name that PanelManager::initLayout docks. A null `app` is tolerated by
// buildPanel, which then draws an empty window.
PerformancePanel::PerformancePanel(App* a) : app(a) { title = "Performance"; }

void PerformancePanel::buildPanel() {
  // ImGui requires End even when Begin returns false. Passing `open` lets the window's close
  // button clear the flag that PanelManager::render tests.
  if (!ImGui::Begin(title.c_str(), &open, 0) || !app) {
    ImGui::End();
    return;
  }
  bool vsync = app->getVSync();
  if (ImGui::Checkbox("VSync", &vsync)) app->setVSync(vsync);
  ImGui::SameLine(0, -1);
  ImGui::Text("Displayed FPS: %.2f", static_cast<double>(app->getDisplayedFps()));

  RendererProfiler& profiler = app->getRenderer().getProfiler();
  ImGui::Checkbox("Renderer Profiler", &profiler.enabled);
  // Tests for a stored profile, not the checkbox, so frames already collected remain visible after
  // profiling is switched off.
  if (profiler.latestFrameProfile())
    buildTimingPlot();
  else
    ImGui::TextDisabled("Enable Renderer Profiler to collect frame timings.");
  buildResourceUsage();

  // Kept in a local for the rest of the window, so the counters and CPU scopes below all describe
  // the same frame.
  const auto latest = profiler.latestFrameProfile();
  if (latest && ImGui::CollapsingHeader("Profiler details", 0)) {
    using ull = unsigned long long;
    ImGui::Text("Capture %llu / frame %llu", static_cast<ull>(latest->capture_id), static_cast<ull>(latest->frame_index));
    ImGui::TextDisabled("RHI counters exclude ImGui");
    const auto& c = latest->counters;
    ImGui::Text("Draws: %llu  Instances: %llu  Triangles: %llu", static_cast<ull>(c.draw_calls),
                static_cast<ull>(c.instances), static_cast<ull>(c.triangles));
    ImGui::Text("Upload: %llu bytes  Allocations: %llu", static_cast<ull>(c.texture_upload_bytes + c.buffer_upload_bytes),
                static_cast<ull>(c.buffer_allocations));

    if (ImGui::TreeNode("Scope statistics")) {
      // The order of the zero-separated items must match the index tests that choose the table's
      // value: 0 mean, 1 median, 2 p95, 3 max.
      ImGui::Combo("Statistic", &scopeStatistic, "Mean\0Median\0p95\0Max\0", -1);
      ImGui::SliderInt("Recent frames", &recentFrames, 1, 240, "%d", ImGuiSliderFlags_AlwaysClamp);
      // Clamped again before the cast, since a negative value would turn into a huge unsigned
      // frame count.
      const Backend::ProfileSummary summary = profiler.profileSummary(static_cast<uint64_t>(std::clamp(recentFrames, 1, 240)));
      ImGui::Text("Capture %llu: %llu frames", static_cast<ull>(summary.capture_id), static_cast<ull>(summary.frame_count));
      ImGui::TextDisabled("Per-frame inclusive sums; absent/incomplete scopes excluded");
      if (ImGui::BeginTable("Scope summary", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
        for (const char* h : {"Scope", "ms", "Ready", "Pending", "Unavailable"}) ImGui::TableSetupColumn(h);
        ImGui::TableHeadersRow();
        for (const auto& s : summary.scopes) {
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::Text("%s %s", s.domain == ProfileTimingDomain::CPU ? "CPU" : "GPU", s.path.c_str());
          ImGui::TableNextColumn();
          // An absent statistic prints as "--", which keeps it apart from a measured 0.000.
          const std::optional<double>& value =
              scopeStatistic == 1 ? s.median_ms : scopeStatistic == 2 ? s.p95_ms : scopeStatistic == 3 ? s.max_ms : s.mean_ms;
          if (value)
            ImGui::Text("%.3f", *value);
          else
            ImGui::TextUnformatted("--");
          // The order must match the last three column headers.
          for (uint64_t v : {s.ready_frames, s.pending_frames, s.unavailable_frames}) {
            ImGui::TableNextColumn();
            ImGui::Text("%llu", static_cast<ull>(v));
          }
        }
        ImGui::EndTable();
      }
      ImGui::TreePop();
    }

    if (ImGui::TreeNode("CPU scopes (inclusive)")) {
      ImGui::TextDisabled("Latest frame: total per name / calls; expand for individual calls");
      ImGui::TextDisabled("Inclusive times overlap; do not sum different scopes");
      // The keys view path text inside `latest`, and the pointers refer to its samples, so
      // `latest` must outlive this map. The ordered map keeps scope rows sorted by path instead of
      // by sample order.
      std::map<std::string_view, std::vector<const ProfileSample*>> groups;
      for (const ProfileSample& s : latest->samples)
        if (s.domain == ProfileTimingDomain::CPU) groups[s.path].push_back(&s);
      for (const auto& [path, samples] : groups) {
        // A total is shown when no samples were dropped and all calls in the group have a
        // duration. With calls of 1.2 and 0.8 ms plus one pending, the row reads "total
        // unavailable (3 calls)" instead of 2.000 ms.
        bool complete = latest->dropped_samples == 0;
        double sum = 0.0;
        for (const ProfileSample* s : samples) {
          complete = complete && s->status == ProfileSampleStatus::READY && s->duration_ms;
          if (s->duration_ms) sum += *s->duration_ms;
        }
        // ImGui needs a null-terminated string, which a string_view does not promise. The path
        // serves as the node's ID apart from its label, so the node stays open while the time in
        // the label changes.
        const std::string id(path);
        const bool opened =
            complete ? ImGui::TreeNodeEx(id.c_str(), 0, "%s: %.3f ms (%zu calls)", id.c_str(), sum, samples.size())
                     : ImGui::TreeNodeEx(id.c_str(), 0, "%s: total unavailable (%zu calls)", id.c_str(), samples.size());
        if (!opened) continue;
        if (latest->dropped_samples != 0) ImGui::TextDisabled("Capture overflow: some calls may be missing");
        for (const ProfileSample* s : samples) {
          const char* parent = "root";
          // The parent ID is used as an index into this frame's samples. An absent or out-of-range
          // ID falls back to "root".
          if (s->parent_sample_id && *s->parent_sample_id < latest->samples.size())
            parent = latest->samples[static_cast<size_t>(*s->parent_sample_id)].path.c_str();
          if (s->status == ProfileSampleStatus::READY && s->duration_ms)
            ImGui::Text("#%llu: %.3f ms (in %s)", static_cast<ull>(s->sample_id), *s->duration_ms, parent);
          else
            ImGui::TextDisabled("#%llu: %s (in %s)", static_cast<ull>(s->sample_id),
                                s->status == ProfileSampleStatus::READY ? "unavailable" : statusWord(s->status), parent);
        }
        // TreePop pairs with an opened node only; closed nodes have already left through the
        // `continue` above.
        ImGui::TreePop();
      }
      ImGui::TreePop();
    }

    Backend::GraphicsDevice* device = app->getGraphicsDevice();
    // Without pass timestamps there is nothing to wait for, so this says so instead of showing a
    // section that stays at "Waiting".
    if (!device || !device->profilerCapabilities().pass_timestamps) {
      ImGui::TextDisabled("GPU pass timing unavailable");
    } else if (ImGui::TreeNode("GPU timings (inclusive)")) {
      const auto history = profiler.frameProfileHistory();
      const FrameProfile* measured = nullptr;
      // GPU results arrive after their frame, so the newest profile often has none yet. The search
      // runs backwards for the latest finalized frame of the same capture with a ready GPU sample:
      // at frame 500 it may settle on 497. `measured` points into a profile held by `history`,
      // which must stay in scope while it is used.
      for (auto it = history.rbegin(); it != history.rend() && !measured; ++it) {
        const FrameProfile& p = **it;
        if (p.capture_id != latest->capture_id || !p.finalized) continue;
        for (const ProfileSample& s : p.samples)
          if (s.domain == ProfileTimingDomain::GPU && s.status == ProfileSampleStatus::READY) measured = &p;
      }
      if (!measured) {
        ImGui::TextUnformatted("Waiting for GPU results");
      } else {
        ImGui::Text("Measured frame %llu", static_cast<ull>(measured->frame_index));
        if (measured->gpu_latency_frames)
          ImGui::Text("Result delay: %u frames", *measured->gpu_latency_frames);
        else
          ImGui::TextDisabled("Some GPU scopes unavailable");
        for (const ProfileSample& s : measured->samples)
          if (s.domain == ProfileTimingDomain::GPU && s.status == ProfileSampleStatus::READY)
            ImGui::Text("%s: %.3f ms", s.path.c_str(), s.duration_ms.value_or(0.0));
      }
      if (device->profilerCapabilities().external_timestamps)
        ImGui::TextDisabled("Frame: GL interval before swap, includes idle gaps");
      else
        ImGui::TextDisabled("Whole-frame/UI/native timing unavailable");
      ImGui::TextDisabled("Excludes present/CUDA timing; do not sum scopes");
      ImGui::TreePop();
    }
  }
  ImGui::End();
}

void PerformancePanel::buildTimingPlot() {
  if (!ImGui::CollapsingHeader("Performance Profiler", ImGuiTreeNodeFlags_DefaultOpen)) return;
  // Done once, so later frames do not overwrite the user's edit. A non-finite or non-positive
  // render rate becomes 0, which means no target.
  if (!targetFpsInitialized) {
    const float hz = app->getRenderHz();
    targetFps = std::isfinite(hz) && hz > 0.0f ? hz : 0.0f;
    targetFpsInitialized = true;
  }
  TimingSeriesSet timing;
  buildTimingSeries(app->getRenderer().getProfiler().frameProfileHistory(), timing);

  // Two columns need a width of 32 font sizes, 416 pixels at a 13 pixel font. `columns` also
  // records that BeginTable succeeded, so the later TableNextColumn and EndTable calls run just
  // when the table exists.
  const bool columns = ImGui::GetContentRegionAvail().x >= ImGui::GetFontSize() * 32.0f &&
                       ImGui::BeginTable("Timing layout", 2, ImGuiTableFlags_SizingStretchProp);
  if (columns) {
    ImGui::TableSetupColumn("Summary", ImGuiTableColumnFlags_WidthStretch, 0.57f);
    ImGui::TableSetupColumn("History", ImGuiTableColumnFlags_WidthStretch, 0.43f);
    ImGui::TableNextColumn();
  }
  if (ImGui::BeginTable("Timing values", 2, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Timing", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("Current / average");
    for (const TimingSeries& s : timing.series) {
      const ImVec4 color = colorOf(s.color);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(color, "%s", s.label);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.tooltip);
      ImGui::TableNextColumn();
      // Guards both the division and `latestIndex`, which is still 0 when a series has no valid
      // sample.
      if (s.count > 0) {
        const auto latest = static_cast<size_t>(s.latestIndex);
        ImGui::TextColored(color, "%.2f ms (Avg: %.2f ms)", s.values[latest], s.sum / static_cast<double>(s.count));
        // Hover tests refer to the item just submitted, so this must directly follow the text.
        // Offsets are zero or negative and are negated for display: -3 reads as 3 frames behind.
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("%zu valid samples; latest is %.0f frames behind. %s", static_cast<size_t>(s.count),
                            -timing.frameOffsets[latest], s.tooltip);
      } else {
        ImGui::TextDisabled("N/A (Avg: N/A)");
      }
    }
    ImGui::EndTable();
  }
  ImGui::SetNextItemWidth(ImGui::GetFontSize() * 4.0f);
  ImGui::DragFloat("Target FPS", &targetFps, 1.0f, 0.0f, 1000.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Initially uses render Hz. Visual budget only; zero disables the target.");
  double target = 0.0;
  ImGui::SameLine(0, -1);
  // Turns the rate into a frame budget: 60 FPS gives 16.67 ms. `target` stays 0 when disabled,
  // which also leaves out the plot's target line.
  if (targetFps > 0.0f) {
    target = 1000.0 / static_cast<double>(targetFps);
    ImGui::TextColored(kTargetColor, "%.2f ms", target);
  } else {
    ImGui::TextDisabled("Unlimited");
  }
  if (columns) ImGui::TableNextColumn();

  // Leaves 20% of headroom when the vertical axis fits itself and none sideways. The matching pop
  // stands outside the BeginPlot block because the push happened whether or not the plot is drawn.
  ImPlot::PushStyleVar(ImPlotStyleVar_FitPadding, ImVec2(0.0f, 0.2f));
  if (ImPlot::BeginPlot("##Frame timings", ImVec2(-1.0f, ImGui::GetTextLineHeightWithSpacing() * 8.0f),
                        ImPlotFlags_NoTitle | ImPlotFlags_NoLegend)) {
    ImPlot::SetupAxes("Recent frames", "ms", ImPlotAxisFlags_NoInitialFit, ImPlotAxisFlags_AutoFit);
    // Offsets -239 to 0 cover 240 frames. Applying the limits on every draw keeps the time axis
    // fixed, so a short history fills in from the right.
    ImPlot::SetupAxisLimits(ImAxis_X1, -239.0, 0.0, ImPlotCond_Always);
    // Keeps the fitted axis from going below zero, where the padding could otherwise take it.
    // ImPlot's setup calls must come before the first plotted item.
    ImPlot::SetupAxisLimitsConstraints(ImAxis_Y1, 0.0, DBL_MAX);
    for (const TimingSeries& s : timing.series) {
      ImPlotSpec spec;
      spec.LineColor = colorOf(s.color);  // LineWeight keeps its default of 1
      // Passing `slots` keeps unused tail entries out of the plot; their offset of 0 would put
      // them on the newest frame.
      ImPlot::PlotLine(s.label, timing.frameOffsets.data(), s.values.data(), timing.slots, spec);
    }
    // Drawn as an ordinary plot item, so the auto-fitted vertical axis stretches to include the
    // target even when all frames are well under it.
    if (target > 0.0) {
      const double xs[2] = {-239.0, 0.0};
      const double ys[2] = {target, target};
      ImPlotSpec spec;
      spec.LineColor = kTargetColor;
      spec.LineWeight = 2.0f;
      ImPlot::PlotLine("Target", xs, ys, 2, spec);
    }
    ImPlot::EndPlot();
  }
  ImPlot::PopStyleVar(1);
  if (columns) ImGui::EndTable();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextDisabled("Recent 240 frames; timings overlap. GPU results are delayed.");
  ImGui::PopTextWrapPos();
}

// Samples are requested only while this header is open, so readings age while it is closed and the
// refresh note can appear on reopening.
void PerformancePanel::buildResourceUsage() {
  if (!ImGui::CollapsingHeader("Resources", ImGuiTreeNodeFlags_DefaultOpen)) return;
  monitor.requestSample();
  const ResourceUsage u = monitor.snapshot();
  // Sequence 0 marks a snapshot without a first measurement, so none of its numbers are shown.
  if (u.sequence == 0) {
    ImGui::TextDisabled("Waiting for resource measurements...");
  } else {
    // `timestampNs` has to come from the same steady clock for the difference to be an age. A gap
    // of 3000000000 ns gives 3.0 s, which is past the 2.5 s limit and shows the note.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    const double age = static_cast<double>(now - u.timestampNs) * 1e-9;
    if (age > 2.5) ImGui::TextDisabled("Refresh pending (%.1f s old)", age);
    if (ImGui::BeginTable("CPU usage", 3, ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("Resource", ImGuiTableColumnFlags_WidthFixed);
      ImGui::TableSetupColumn("System");
      ImGui::TableSetupColumn("This process");
      ImGui::TableHeadersRow();
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted("CPU");
      ImGui::TableNextColumn();
      if (u.systemCpuPercent)
        ImGui::Text("%.2f%%", *u.systemCpuPercent);
      else
        ImGui::TextDisabled("N/A");
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Total host CPU usage. Sampled about once per second; needs two samples.\n%s",
                          u.hostStatus.c_str());
      ImGui::TableNextColumn();
      // The process figure counts one full logical CPU as 100%, so it is divided by the CPU count
      // to compare with the system column: 250% on 8 CPUs shows 31.25%. The count is checked first
      // to avoid dividing by zero.
      const bool processValid = u.processCpuPercent && u.logicalCpuCount != 0;
      if (processValid)
        ImGui::Text("%.2f%%", *u.processCpuPercent / u.logicalCpuCount);
      else
        ImGui::TextDisabled("N/A");
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("This PID only, normalized to total host CPU capacity.");
        if (processValid) ImGui::Text("Per core: %.2f%% (100%% = one logical CPU)", *u.processCpuPercent);
        ImGui::TextUnformatted("Sampled about once per second; needs two samples.");
        if (!u.hostStatus.empty()) ImGui::TextWrapped("%s", u.hostStatus.c_str());
        ImGui::EndTooltip();
      }
      ImGui::EndTable();
    }
    if (u.gpus.empty()) {
      ImGui::TextDisabled("GPU / VRAM: N/A");
      if (ImGui::IsItemHovered() && !u.gpuStatus.empty()) ImGui::SetTooltip("%s", u.gpuStatus.c_str());
    }
    for (const GpuResourceUsage& gpu : u.gpus) {
      const std::string label = "VRAM " + std::to_string(gpu.index);
      // Keys the stored peaks by UUID when there is one, so they do not depend on the device
      // index. The prefix keeps GPU entries apart from the "ram" key used below.
      const std::string id = "gpu/" + (gpu.uuid.empty() ? std::to_string(gpu.index) : gpu.uuid);
      std::string tooltip = gpu.memoryFromLegacyQuery ? "Legacy device counter includes driver reservations. "
                                                      : "Device counter excludes driver reservations. ";
      tooltip += gpu.processMemoryStatus;
      if (!gpu.status.empty()) tooltip += "\n" + gpu.status;
      buildMemoryUsage(label.c_str(), id, gpu.memoryUsedBytes, gpu.processMemoryBytes, gpu.memoryTotalBytes,
                       tooltip.c_str());
      if (gpu.utilizationPercent) {
        ImGui::Text("GPU %u total activity: %.2f%%", static_cast<unsigned>(gpu.index),
                    static_cast<double>(*gpu.utilizationPercent));
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("%s; includes all applications.\n%s", gpu.name.c_str(), gpu.status.c_str());
      } else {
        ImGui::TextDisabled("GPU %u total activity: N/A", static_cast<unsigned>(gpu.index));
      }
    }
    std::optional<uint64_t> used;
    // The min guards the unsigned subtraction: if available memory were reported above the total,
    // the result is 0 instead of a wrapped huge value. If either reading is missing, `used` stays
    // empty and the row shows "N/A".
    if (u.memTotalBytes && u.memAvailableBytes) used = *u.memTotalBytes - std::min(*u.memAvailableBytes, *u.memTotalBytes);
    const std::string tooltip =
        "System = total - available; process = RSS (may include shared pages). Host RAM is not a container budget.\n" +
        u.hostStatus;
    buildMemoryUsage("RAM Usage", "ram", used, u.processRssBytes, u.memTotalBytes, tooltip.c_str());
  }
  // Stands outside the branch above, so device details can be read before the first measurement
  // arrives; empty strings show as "N/A" or are left out.
  if (ImGui::TreeNode("Hardware details")) {
    if (Backend::GraphicsDevice* device = app->getGraphicsDevice()) {
      const Backend::BackendType type = device->getBackendType();
      ImGui::Text("Render backend: %s", type == Backend::BackendType::OPENGL   ? "OpenGL"
                                        : type == Backend::BackendType::WEBGPU ? "WebGPU"
                                                                                : "Vulkan");
      static const std::map<std::string, std::string> kNone;
      // Without a profile context the empty map is used, so the lookups below all end in "N/A"
      // without a separate branch.
      const auto& metadata = device->profileContext() ? device->profileContext()->deviceMetadata() : kNone;
      for (const auto& [caption, key] : {std::pair{"Render device", "gpu"}, std::pair{"Vendor", "vendor"},
                                         std::pair{"Driver / GL version", "driver_gl_version"}}) {
        const auto it = metadata.find(key);
        ImGui::TextWrapped("%s: %s", caption, it == metadata.end() ? "N/A" : it->second.c_str());
      }
    }
    ImGui::TextWrapped("OS: %s", u.systemDescription.empty() ? "N/A" : u.systemDescription.c_str());
    ImGui::TextWrapped("CPU: %s", u.cpuModel.empty() ? "N/A" : u.cpuModel.c_str());
    if (u.logicalCpuCount != 0) ImGui::Text("Logical CPUs: %u", static_cast<unsigned>(u.logicalCpuCount));
    if (!u.driverVersion.empty()) ImGui::Text("NVIDIA driver: %s", u.driverVersion.c_str());
    for (const GpuResourceUsage& gpu : u.gpus) ImGui::TextWrapped("GPU %u: %s", static_cast<unsigned>(gpu.index), gpu.name.c_str());
    ImGui::TextWrapped("GPU indices above are not automatically matched to the render device.");
    ImGui::TreePop();
  }
}

// One `id` serves as ImGui ID scope and as key of the stored peaks, so it must be stable from
// frame to frame and unique per memory pool.
void PerformancePanel::buildMemoryUsage(const char* label, const std::string& id, std::optional<uint64_t> systemUsed,
                                        std::optional<uint64_t> processUsed, std::optional<uint64_t> total,
                                        const char* tooltip) {
  ImGui::PushID(id.c_str());
  ImGui::SeparatorText(label);
  // The first use of an `id` creates its entry with no valid peaks. Both rows share it, with
  // separate peaks for the system and this process.
  MemoryPeaks& peaks = memoryPeaks[id];
  memoryRow("System", systemUsed, peaks.system, ColorType::SKY_BLUE, total, tooltip);
  memoryRow("This process", processUsed, peaks.process, ColorType::LIME_GREEN, total, tooltip);
  ImGui::PopID();
}

// Draws one reading, its bar and its peak marker. The peak is updated here, so it covers just the
// readings that were drawn, not the whole run of the program.
void PerformancePanel::memoryRow(const char* name, std::optional<uint64_t> value, MemoryPeak& peak, ColorType color,
                                 std::optional<uint64_t> total, const char* tooltip) {
  ImGui::TextUnformatted(name);
  ImGui::SameLine(0, -1);
  if (!value) {
    ImGui::TextDisabled("N/A");
  } else {
    // The first reading replaces whatever `bytes` held; after that the larger value wins, so
    // readings of 3, 5 and 4 GiB leave a peak of 5. This happens even when the total is unknown
    // and the text shows "N/A".
    peak.bytes = peak.valid ? std::max(peak.bytes, *value) : *value;
    peak.valid = true;
    if (total)
      ImGui::Text("%.2f / %.2f GiB", static_cast<double>(*value) / kGiB, static_cast<double>(*total) / kGiB);
    else
      ImGui::TextDisabled("N/A");
  }
  ImGui::SameLine(0, -1);
  // A peak seen earlier stays visible while the current reading is missing.
  if (peak.valid) ImGui::Text("(Peak: %.2f GiB)", static_cast<double>(peak.bytes) / kGiB);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, colorOf(color));
  const bool scaled = value && total && *total != 0;
  // 6 GiB of 16 fills 0.375 of the bar. The cap handles a reading above the total, and an unknown
  // or zero total gives an empty bar instead of a division by zero.
  const float fraction = scaled ? std::min(1.0f, static_cast<float>(static_cast<double>(*value) / *total)) : 0.0f;
  ImGui::ProgressBar(fraction, ImVec2(-1.0f, ImGui::GetFontSize() * 0.45f), "");
  ImGui::PopStyleColor();
  // Places the marker within the bar just drawn: for a bar from x 100 to 300 and a peak of 12 out
  // of 16 GiB it lands at 250. The rectangle is that of the last item, so no other item may be
  // submitted between the bar and this block.
  if (peak.valid && total && *total != 0) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float x = min.x + (max.x - min.x) * std::min(1.0f, static_cast<float>(static_cast<double>(peak.bytes) / *total));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, min.y), ImVec2(x, max.y),
                                        ImGui::GetColorU32(ImVec4(1.0f, 0.647f, 0.0f, 1.0f)), 2.0f);
  }
  // Still refers to the progress bar, because a line added to the draw list is not an ImGui item.
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "%s\nUsed / physical capacity, not a process budget.\nOrange marker: peak observed while this panel is "
        "sampling.\n%s",
        name, tooltip);
}

}  // namespace HX
