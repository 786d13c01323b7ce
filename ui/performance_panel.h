#pragma once
// The editor's "Performance" window: vertical sync and the displayed frame
// rate, the renderer profiler's switch, a frame-timing summary and ImPlot
// plot over the profiler's frame history, host and GPU resource usage from a
// resource monitor the panel owns (its sampler thread starts on the first
// request and is joined by the destructor), and the latest frame's details.
// Read-only on the App; loop thread; never throws. Times are milliseconds,
// memory is shown in GiB of 2^30 bytes.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/profile_types.h"
#include "foundation/base_utils.h"
#include "foundation/resource_monitor.h"
#include "ui/panel.h"

namespace HX {

class App;

// One plotted series of the timing section, rebuilt every draw.
struct TimingSeries {
  static constexpr int kSlots = 240;
  const char* label = "";
  ColorType color = ColorType::WHITE;
  const char* tooltip = "";
  std::array<double, kSlots> values{};  // quiet NaN: no value (a gap in the plot)
  double sum = 0.0;
  uint64_t count = 0;
  uint64_t latestIndex = 0;  // slot of the last value set
};

// "Total", "CPU", "GPU", "Update", "Present" and the slots' frame offsets
// (minus the frames each slot lies behind the newest frame).
struct TimingSeriesSet {
  std::array<TimingSeries, 5> series;
  std::array<double, TimingSeries::kSlots> frameOffsets{};
  int slots = 0;
};

// Fills `out` from a frame history (oldest first): only frames of the
// newest frame's capture, at most 239 frames behind it, at most 240 slots.
void buildTimingSeries(const std::vector<std::shared_ptr<const Backend::FrameProfile>>& history,
                       TimingSeriesSet& out);

class PerformancePanel : public Panel {
 public:
  struct MemoryPeak {
    uint64_t bytes = 0;
    bool valid = false;
  };
  struct MemoryPeaks {
    MemoryPeak system;
    MemoryPeak process;
  };

  explicit PerformancePanel(App* app);
  ~PerformancePanel() override = default;

  void buildPanel() override;
  void buildTimingPlot();
  void buildResourceUsage();
  void buildMemoryUsage(const char* label, const std::string& id, std::optional<uint64_t> systemUsed,
                        std::optional<uint64_t> processUsed, std::optional<uint64_t> total, const char* tooltip);

  App* app;
  int scopeStatistic = 0;  // 0 Mean, 1 Median, 2 p95, 3 Max
  int recentFrames = 120;  // 1..240
  float targetFps = 0.0f;  // 0: no target
  bool targetFpsInitialized = false;
  ResourceMonitor monitor;
  std::map<std::string, MemoryPeaks> memoryPeaks;

 private:
  void memoryRow(const char* name, std::optional<uint64_t> value, MemoryPeak& peak, ColorType color,
                 std::optional<uint64_t> total, const char* tooltip);
};

}  // namespace HX
