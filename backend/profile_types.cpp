/*
 * Records one frame's profile at a time: beginFrame() installs an empty FrameProfile, cpuScope()
 * and gpuSample() append samples, the record calls add to its counters, and endFrame() settles the
 * statuses and hands the frame over. Open CPU scopes form a stack without a container:
 * currentScope_ is the index of the innermost one and parent ids lead outwards. Samples are only
 * appended, so an index outlives a reallocation of the vector; scopes therefore keep an index and
 * a frame serial, not a pointer.
 */
#include "backend/profile_types.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace HX::Backend {

namespace {

// The division is done in double so that fractions survive: 1,500,000 ns gives 1.5 ms, where a
// cast to whole milliseconds would give 1.
double steadyClockMs() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1'000'000.0;
}

}  // namespace

ProfileContext::CpuScope::CpuScope(CpuScope&& other) noexcept
    : context_(other.context_), frameSerial_(other.frameSerial_), sampleIndex_(other.sampleIndex_),
      start_(other.start_) {
  // Leaves one owner per open sample; otherwise the moved-from scope's destructor would close it
  // early.
  other.context_ = nullptr;
}

ProfileContext::CpuScope& ProfileContext::CpuScope::operator=(CpuScope&& other) noexcept {
  if (this != &other) {
    // A new scope on the right-hand side is already open here, so it counts as nested in the old
    // one and both lose their timing. To time two scopes in turn with one variable, call end()
    // before opening the second.
    end();
    context_ = other.context_;
    frameSerial_ = other.frameSerial_;
    sampleIndex_ = other.sampleIndex_;
    start_ = other.start_;
    other.context_ = nullptr;
  }
  return *this;
}

void ProfileContext::CpuScope::end() {
  if (!context_) return;
  ProfileContext* context = context_;
  context_ = nullptr;
  context->endScope(frameSerial_, sampleIndex_, start_);
}

ProfileContext::ProfileContext(std::function<double()> clock, uint64_t sampleCapacity)
    : clock_(clock ? std::move(clock) : std::function<double()>(steadyClockMs)),
      sampleCapacity_(sampleCapacity),
      ownerThread_(pthread_self()) {
  if (sampleCapacity == 0) throw std::invalid_argument("profile sample capacity must be positive");
}

bool ProfileContext::isOwnerThread() const { return pthread_equal(ownerThread_, pthread_self()) != 0; }

// The thread test comes first: other threads must not read the frame pointer
// the owner may be changing.
bool ProfileContext::isRecordingOnThisThread() const { return isOwnerThread() && activeFrame_; }

FrameProfile* ProfileContext::recordingFrame() { return isRecordingOnThisThread() ? activeFrame_.get() : nullptr; }

void ProfileContext::beginFrame(uint64_t captureId, uint64_t frameIndex, BackendType backend) {
  if (!isOwnerThread()) throw std::logic_error("profile capture must run on the owning thread");
  if (activeFrame_) throw std::logic_error("a profile frame is already active");
  auto frame = std::make_unique<FrameProfile>();
  // A new serial disowns scopes left over from an earlier frame: one opened under serial 4 is
  // ignored under serial 5, even if its index exists in the new frame.
  ++frameSerial_;
  currentScope_.reset();
  frame->capture_id = captureId;
  frame->frame_index = frameIndex;
  frame->backend = backend;
  frame->metadata = {
      {"timing_coverage", "cpu_only"},
      {"counter_coverage", "rhi_draws_and_device_uploads"},
      {"counter_exclusions", "imgui,native_blit,cubemap_upload,mapped_cuda_writes"},
      {"outside_frame_uploads", "excluded"},
      {"gpu_timing_exclusions", "frame,ui,native_blit,cuda,worker_recording"},
  };
  for (const auto& [key, value] : deviceMetadata_) frame->metadata.emplace(key, value);  // never overrides
  // Installed last, so an exception while the metadata is filled leaves the context idle instead
  // of holding a partial frame.
  activeFrame_ = std::move(frame);
}

std::shared_ptr<FrameProfile> ProfileContext::endFrame(bool aborted) {
  if (!isRecordingOnThisThread()) throw std::logic_error("no profile frame active on this thread");
  FrameProfile& frame = *activeFrame_;
  bool hasFrameSample = false;
  for (ProfileSample& sample : frame.samples) {
    // An abort voids every sample recorded so far, finished ones included. Otherwise only CPU
    // scopes still open are voided, and a PENDING GPU sample is left for its late result.
    if (aborted) {
      sample.status = ProfileSampleStatus::INVALID;
      sample.duration_ms.reset();
    } else if (sample.domain == ProfileTimingDomain::CPU && sample.status == ProfileSampleStatus::PENDING) {
      sample.status = ProfileSampleStatus::INVALID;
    }
    hasFrameSample |= sample.domain == ProfileTimingDomain::GPU && sample.path == "frame";
  }
  if (!hasFrameSample) {
    // Added after the status loop and without a capacity check, so this placeholder stays
    // UNSUPPORTED in an aborted frame and can take a full frame one sample past sampleCapacity_.
    ProfileSample sample;
    sample.sample_id = frame.samples.size();
    sample.path = "frame";
    sample.domain = ProfileTimingDomain::GPU;
    sample.status = ProfileSampleStatus::UNSUPPORTED;
    frame.samples.push_back(std::move(sample));
  }
  frame.finalized = true;
  for (const ProfileSample& sample : frame.samples) {
    if (sample.status == ProfileSampleStatus::PENDING) frame.finalized = false;
  }
  frame.metadata["aborted"] = aborted ? "true" : "false";
  currentScope_.reset();
  std::shared_ptr<FrameProfile> result(std::move(activeFrame_));
  return result;
}

void ProfileContext::cancelFrame() {
  activeFrame_.reset();
  currentScope_.reset();
}

ProfileContext::CpuScope ProfileContext::cpuScope(std::string_view name) {
  FrameProfile* frame = recordingFrame();
  if (!frame) return {};
  if (frame->samples.size() >= sampleCapacity_) {
    ++frame->dropped_samples;
    return {};
  }
  // Read before the sample is appended, so a throwing clock leaves the frame and currentScope_
  // unchanged.
  const double start = clock_();
  ProfileSample sample;
  sample.sample_id = frame->samples.size();
  sample.parent_sample_id = currentScope_;
  sample.path = std::string(name);
  sample.domain = ProfileTimingDomain::CPU;
  sample.status = ProfileSampleStatus::PENDING;
  frame->samples.push_back(std::move(sample));
  currentScope_ = frame->samples.size() - 1;
  return CpuScope(this, frameSerial_, *currentScope_, start);
}

void ProfileContext::endScope(uint64_t frameSerial, uint64_t index, double start) {
  FrameProfile* frame = recordingFrame();
  if (!frame || frameSerial != frameSerial_ || index >= frame->samples.size()) return;
  ProfileSample& sample = frame->samples[index];
  // An outer scope that closed first has already marked this one INVALID and moved currentScope_
  // past it; restoring the parent again would corrupt the stack.
  if (sample.status != ProfileSampleStatus::PENDING) return;
  if (currentScope_ && *currentScope_ == index) {
    double end = 0.0;
    bool clockFailed = false;
    // Scopes end in destructors, where an escaping exception would terminate the program; a
    // failing clock costs only this sample's timing.
    try {
      end = clock_();
    } catch (...) {
      clockFailed = true;
    }
    const double duration = end - start;
    if (!clockFailed && std::isfinite(duration) && duration >= 0.0) {
      sample.duration_ms = duration;
      sample.status = ProfileSampleStatus::READY;
    } else {
      sample.status = ProfileSampleStatus::INVALID;
    }
  } else {
    // Closed out of order: every scope still open inside it loses its timing.
    while (currentScope_ && *currentScope_ != index) {
      // With 0, 1 and 2 nested and 0 closed first, this voids 2, then 1, and stops at 0, which is
      // voided after the loop.
      ProfileSample& open = frame->samples[*currentScope_];
      open.status = ProfileSampleStatus::INVALID;
      currentScope_ = open.parent_sample_id;
    }
    sample.status = ProfileSampleStatus::INVALID;
  }
  currentScope_ = sample.parent_sample_id;
}

std::optional<GpuSampleRef> ProfileContext::gpuSample(std::string_view name, ProfileSampleStatus status) {
  FrameProfile* frame = recordingFrame();
  if (!frame || name.empty()) return std::nullopt;
  if (frame->samples.size() >= sampleCapacity_) {
    ++frame->dropped_samples;
    return std::nullopt;
  }
  ProfileSample sample;
  sample.sample_id = frame->samples.size();
  sample.path = std::string(name);
  sample.domain = ProfileTimingDomain::GPU;
  sample.status = status;
  frame->samples.push_back(std::move(sample));
  if (status == ProfileSampleStatus::PENDING) frame->metadata["timing_coverage"] = "cpu_and_gpu_scopes";
  return GpuSampleRef{frame->capture_id, frame->frame_index, frame->samples.size() - 1};
}

void ProfileContext::setMetadata(std::string key, std::string value) {
  if (FrameProfile* frame = recordingFrame()) frame->metadata[std::move(key)] = std::move(value);
}

void ProfileContext::setDeviceMetadata(std::map<std::string, std::string> metadata) {
  // Copied into frames by beginFrame(), so a frame already active keeps the old values.
  deviceMetadata_ = std::move(metadata);
}

void ProfileContext::recordDraw(PrimitiveTopology topology, uint64_t count, uint64_t instances, bool indexed) {
  FrameProfile* frame = recordingFrame();
  if (!frame || count == 0 || instances == 0) return;
  RenderCounters& c = frame->counters;
  ++c.draw_calls;
  if (indexed) ++c.indexed_draw_calls;
  c.instances += instances;
  // Ten vertices in two instances give 2 * (10 / 3) = 6 triangles as a list and 2 * (10 - 2) = 16
  // as a strip. The count > 2 test keeps the unsigned subtraction from wrapping for a one-vertex
  // strip.
  if (topology == PrimitiveTopology::TRIANGLE_LIST) {
    c.triangles += instances * (count / 3);
  } else if (topology == PrimitiveTopology::TRIANGLE_STRIP && count > 2) {
    c.triangles += instances * (count - 2);
  }
}

void ProfileContext::recordBufferUpload(uint64_t bytes) {
  if (FrameProfile* frame = recordingFrame()) frame->counters.buffer_upload_bytes += bytes;
}

void ProfileContext::recordTextureUpload(uint64_t bytes) {
  if (FrameProfile* frame = recordingFrame()) frame->counters.texture_upload_bytes += bytes;
}

void ProfileContext::recordExternalCopy(uint64_t bytes) {
  if (FrameProfile* frame = recordingFrame()) frame->counters.external_buffer_bytes += bytes;
}

void ProfileContext::recordBufferAllocation(uint64_t bytes) {
  if (FrameProfile* frame = recordingFrame()) {
    ++frame->counters.buffer_allocations;
    frame->counters.buffer_allocated_bytes += bytes;
  }
}

}  // namespace HX::Backend
