#pragma once
// RendererProfiler: turns the device profile context's per-frame records into
// a bounded history (240 frames, oldest first), folds GPU timings that arrive
// frames later into new revisions of those records, summarises each scope of
// the newest capture and exports history and summary as JSON.
//
// A capture is a run of consecutive profiled frames; its id rises by one
// whenever a profiled frame follows a call of frame() that did not profile.
// Stored records are never modified: late results replace the history entry
// with a changed copy, so a pointer handed out earlier keeps its state.
// Durations are milliseconds. Render thread only; no locks.
// Throws std::logic_error for frames without a bound context, nested frames
// and rebinding during a frame; std::invalid_argument for a bad max_frames;
// std::runtime_error when the export file cannot be written.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/graphics_device.h"
#include "backend/profile_types.h"

namespace HX::Backend {

struct ScopeProfileSummary {
  std::string path;
  ProfileTimingDomain domain = ProfileTimingDomain::CPU;
  uint64_t sample_count = 0;
  uint64_t ready_frames = 0;        // frames with a usable total
  uint64_t pending_frames = 0;      // frames still waiting for GPU results
  uint64_t unavailable_frames = 0;  // frames that could not be measured
  std::optional<double> mean_ms;    // present when ready_frames > 0
  std::optional<double> median_ms;
  std::optional<double> p95_ms;
  std::optional<double> max_ms;
};

struct ProfileSummary {
  uint64_t capture_id = 0;
  uint64_t frame_count = 0;
  std::optional<uint64_t> first_frame_index;  // oldest frame included
  std::optional<uint64_t> last_frame_index;   // newest frame included
  std::vector<ScopeProfileSummary> scopes;    // CPU scopes first, each group by path
};

}  // namespace HX::Backend

namespace HX {

class RendererProfiler {
 public:
  static constexpr size_t kHistoryLimit = 240;

  // One profiled frame; the frame ends when the scope is destroyed, as
  // aborted when an exception is unwinding through it. Never throws on
  // destruction: a failure while finishing cancels the context's frame.
  class FrameScope {
   public:
    explicit FrameScope(RendererProfiler* profiler);  // null: an inert scope
    ~FrameScope();
    FrameScope(FrameScope&& other) noexcept;
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
    FrameScope& operator=(FrameScope&&) = delete;

   private:
    RendererProfiler* profiler_;
    int exceptionsInFlight_;
    Backend::ProfileContext::CpuScope scope_;
  };

  using FramePtr = std::shared_ptr<const Backend::FrameProfile>;

  // Clears the history and ends the current capture.
  void bind(std::shared_ptr<Backend::ProfileContext> context, Backend::GraphicsDevice* device);
  // Applies late GPU results, then opens a profiled frame when enabled.
  [[nodiscard]] FrameScope frame(uint64_t frameIndex, Backend::BackendType backend);

  FramePtr latestFrameProfile() const;
  std::vector<FramePtr> frameProfileHistory() const;
  // At most max_frames (1..240) of the newest capture, newest backwards.
  Backend::ProfileSummary profileSummary(uint64_t max_frames) const;
  void exportJson(const std::string& path, uint64_t max_frames) const;

  // The on/off switch, read and written by the renderer facade.
  bool enabled = false;

 private:
  void finishFrame(bool aborted);
  void applyGpuResults(const std::vector<Backend::ProfileQueryResult>& results);

  std::shared_ptr<Backend::ProfileContext> context_;
  Backend::GraphicsDevice* device_ = nullptr;
  std::deque<FramePtr> history_;
  bool capturing_ = false;
  uint64_t captureId_ = 0;
};

}  // namespace HX
