#pragma once
// Frame profiling records and the per-device profile context.
//
// A ProfileContext collects one frame at a time: nested CPU scopes (times in
// milliseconds from its clock), GPU samples whose results arrive later,
// draw/upload counters and metadata. It belongs to the thread that created
// it: every mutating call from another thread is ignored, except the frame
// boundaries, which throw std::logic_error. No locks. Devices share their
// context (std::shared_ptr) with the buffers and encoders they create.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "backend/descriptors.h"

namespace HX::Backend {

enum class ProfileTimingDomain : uint8_t { CPU = 0, GPU = 1 };

enum class ProfileSampleStatus : uint8_t {
  PENDING = 0,
  READY = 1,
  UNSUPPORTED = 2,
  CAPACITY_EXCEEDED = 3,
  DROPPED = 4,
  INVALID = 5,
  DEVICE_LOST = 6,
};

struct ProfileSample {
  uint64_t sample_id = 0;  // index in its frame
  std::optional<uint64_t> parent_sample_id;
  std::string path;
  ProfileTimingDomain domain = ProfileTimingDomain::CPU;
  std::optional<double> duration_ms;
  ProfileSampleStatus status = ProfileSampleStatus::PENDING;

  bool available() const { return status == ProfileSampleStatus::READY; }
};

struct RenderCounters {
  uint64_t draw_calls = 0;
  uint64_t indexed_draw_calls = 0;
  uint64_t instances = 0;
  uint64_t triangles = 0;
  uint64_t buffer_upload_bytes = 0;
  uint64_t texture_upload_bytes = 0;
  uint64_t external_buffer_bytes = 0;
  uint64_t buffer_allocations = 0;
  uint64_t buffer_allocated_bytes = 0;
};

struct FrameProfile {
  uint64_t capture_id = 0;
  uint64_t frame_index = 0;
  uint32_t revision = 0;  // times late GPU results were applied
  bool finalized = true;  // no GPU sample still pending
  BackendType backend = BackendType::OPENGL;
  std::vector<ProfileSample> samples;  // recording order
  RenderCounters counters;
  std::optional<uint32_t> gpu_latency_frames;
  uint64_t dropped_samples = 0;
  std::map<std::string, std::string> metadata;
};

struct GpuSampleRef {
  uint64_t capture_id = 0;
  uint64_t frame_index = 0;
  uint64_t sample_id = 0;
};

struct ProfilerCapabilities {
  bool cpu_scopes = true;
  bool gpu_timestamps = false;
  bool pass_timestamps = false;
  bool external_timestamps = false;
  bool command_timestamps = false;
  bool in_pass_timestamps = false;
  bool debug_groups = false;
  uint32_t timestamp_capacity = 0;
};

struct ProfileQueryResult {
  uint64_t capture_id = 0;
  uint64_t frame_index = 0;
  uint64_t sample_id = 0;
  ProfileSampleStatus status = ProfileSampleStatus::PENDING;
  std::optional<double> duration_ms;
  uint64_t poll_frame_index = 0;  // frame index of the poll that produced it
};

class ProfileContext {
 public:
  // An open CPU scope; closing it (end() or destruction) records its
  // duration. Movable; a moved-from or inactive scope does nothing.
  class CpuScope {
   public:
    CpuScope() = default;
    CpuScope(CpuScope&& other) noexcept;
    CpuScope& operator=(CpuScope&& other) noexcept;
    CpuScope(const CpuScope&) = delete;
    CpuScope& operator=(const CpuScope&) = delete;
    ~CpuScope() { end(); }

    void end();
    bool active() const { return context_ != nullptr; }

   private:
    friend class ProfileContext;
    CpuScope(ProfileContext* context, uint64_t serial, uint64_t index, double start)
        : context_(context), frameSerial_(serial), sampleIndex_(index), start_(start) {}
    ProfileContext* context_ = nullptr;
    uint64_t frameSerial_ = 0;
    uint64_t sampleIndex_ = 0;
    double start_ = 0.0;
  };

  // clock: current time in milliseconds (empty: the steady clock).
  // Throws std::invalid_argument for a capacity of 0.
  ProfileContext(std::function<double()> clock, uint64_t sampleCapacity);

  void beginFrame(uint64_t captureId, uint64_t frameIndex, BackendType backend);
  std::shared_ptr<FrameProfile> endFrame(bool aborted);
  void cancelFrame();

  CpuScope cpuScope(std::string_view name);
  std::optional<GpuSampleRef> gpuSample(std::string_view name, ProfileSampleStatus status);
  void setMetadata(std::string key, std::string value);
  void setDeviceMetadata(std::map<std::string, std::string> metadata);

  void recordDraw(PrimitiveTopology topology, uint64_t count, uint64_t instances, bool indexed);
  void recordBufferUpload(uint64_t bytes);
  void recordTextureUpload(uint64_t bytes);
  void recordExternalCopy(uint64_t bytes);
  void recordBufferAllocation(uint64_t bytes);

  // True on the owner thread while a frame is active.
  bool isRecordingOnThisThread() const;
  bool isOwnerThread() const;
  // The frame being recorded (null when idle); for inspection by tests and
  // the renderer profiler on the owner thread.
  const FrameProfile* activeFrame() const { return activeFrame_.get(); }
  const std::map<std::string, std::string>& deviceMetadata() const { return deviceMetadata_; }

 private:
  void endScope(uint64_t frameSerial, uint64_t index, double start);
  FrameProfile* recordingFrame();

  std::function<double()> clock_;
  uint64_t sampleCapacity_;
  pthread_t ownerThread_;
  uint64_t frameSerial_ = 0;
  std::optional<uint64_t> currentScope_;
  std::unique_ptr<FrameProfile> activeFrame_;
  std::map<std::string, std::string> deviceMetadata_;
};

}  // namespace HX::Backend
