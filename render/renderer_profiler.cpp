/*
 * Records profiled frames, merges GPU timings that come back later, and turns the stored records
 * into per-scope statistics and JSON. A caller binds a context and then calls frame(); the
 * returned FrameScope keeps the frame open, and its destructor ends it and moves the finished
 * record into history_. A later frame() call polls the device and patches older records before it
 * opens a new one. The summary and export functions read history_ without changing it. captureId_
 * and capturing_ together mark where one unbroken run of profiled frames stops and the next
 * begins.
 */
#include "render/renderer_profiler.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <locale>
#include <map>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace HX {

using Backend::FrameProfile;
using Backend::ProfileSample;
using Backend::ProfileSampleStatus;
using Backend::ProfileTimingDomain;

namespace {

// Rejects missing, NaN, infinite and negative values. The GPU merge and the summary both rely on
// it, so a READY sample without a usable number counts as a failed measurement and not as 0 ms.
bool usableDuration(const std::optional<double>& ms) { return ms && std::isfinite(*ms) && *ms >= 0.0; }

// JSON string with \u00XX for control bytes and backslash escapes for quote
// and backslash only; bytes of 127 and above pass through (UTF-8 survives).
void quoted(std::ostream& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out << '"';
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the < 32 test;
    // the cast prevents that.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 32) {
      out << "\\u00" << kHex[byte >> 4] << kHex[byte & 15];
    } else if (ch == '"' || ch == '\\') {
      out << '\\' << ch;
    } else {
      out << ch;
    }
  }
  out << '"';
}

// The enumerator's numeric value is the table index, so the table must keep the enum's order. A
// value past the end gives "invalid" instead of a read outside the array.
const char* statusName(ProfileSampleStatus status) {
  static constexpr const char* kNames[] = {"pending", "ready",   "unsupported", "capacity_exceeded",
                                           "dropped", "invalid", "device_lost"};
  const auto i = static_cast<size_t>(status);
  return i < std::size(kNames) ? kNames[i] : "invalid";
}

const char* domainName(ProfileTimingDomain domain) { return domain == ProfileTimingDomain::CPU ? "cpu" : "gpu"; }

const char* backendName(Backend::BackendType backend) {
  switch (backend) {
    case Backend::BackendType::OPENGL:
      return "OpenGL";
    case Backend::BackendType::WEBGPU:
      return "WebGPU";
    default:
      return "Vulkan";
  }
}

template <typename T>
void optionalValue(std::ostream& out, const std::optional<T>& value) {
  if (value) {
    out << *value;
  } else {
    out << "null";
  }
}

void writeFrame(std::ostream& out, const FrameProfile& frame) {
  out << "{\"capture_id\":" << frame.capture_id << ",\"frame_index\":" << frame.frame_index
      << ",\"revision\":" << frame.revision << ",\"finalized\":" << (frame.finalized ? "true" : "false")
      << ",\"backend\":\"" << backendName(frame.backend) << "\",\"gpu_latency_frames\":";
  optionalValue(out, frame.gpu_latency_frames);
  out << ",\"dropped_samples\":" << frame.dropped_samples << ",\"metadata\":{";
  bool first = true;
  for (const auto& [key, value] : frame.metadata) {
    if (!first) out << ',';
    first = false;
    quoted(out, key);
    out << ':';
    quoted(out, value);
  }
  const Backend::RenderCounters& c = frame.counters;
  out << "},\"counters\":{\"draw_calls\":" << c.draw_calls << ",\"indexed_draw_calls\":" << c.indexed_draw_calls
      << ",\"instances\":" << c.instances << ",\"triangles\":" << c.triangles
      << ",\"buffer_upload_bytes\":" << c.buffer_upload_bytes << ",\"texture_upload_bytes\":" << c.texture_upload_bytes
      << ",\"external_buffer_bytes\":" << c.external_buffer_bytes << ",\"buffer_allocations\":" << c.buffer_allocations
      << ",\"buffer_allocated_bytes\":" << c.buffer_allocated_bytes << "},\"samples\":[";
  first = true;
  for (const ProfileSample& s : frame.samples) {
    if (!first) out << ',';
    first = false;
    out << "{\"sample_id\":" << s.sample_id << ",\"parent_sample_id\":";
    optionalValue(out, s.parent_sample_id);
    out << ",\"path\":";
    quoted(out, s.path);
    out << ",\"domain\":\"" << domainName(s.domain) << "\",\"duration_ms\":";
    optionalValue(out, s.duration_ms);
    out << ",\"available\":" << (s.available() ? "true" : "false") << ",\"status\":\"" << statusName(s.status) << "\"}";
  }
  out << "]}";
}

// Writes a "summary" member, not a whole document: the caller must already be inside an object and
// have written the comma before it.
void writeSummary(std::ostream& out, const Backend::ProfileSummary& summary) {
  out << "\"summary\":{\"capture_id\":" << summary.capture_id << ",\"frame_count\":" << summary.frame_count
      << ",\"first_frame_index\":";
  optionalValue(out, summary.first_frame_index);
  out << ",\"last_frame_index\":";
  optionalValue(out, summary.last_frame_index);
  // These strings tell a reader how profileSummary gets its figures, so they must change together
  // with that code.
  out << ",\"aggregation\":\"per_frame_inclusive_sum\",\"missing_scopes\":\"excluded\","
         "\"percentile_method\":\"nearest_rank\",\"scopes\":[";
  bool first = true;
  for (const Backend::ScopeProfileSummary& s : summary.scopes) {
    if (!first) out << ',';
    first = false;
    out << "{\"path\":";
    quoted(out, s.path);
    out << ",\"domain\":\"" << domainName(s.domain) << "\",\"sample_count\":" << s.sample_count
        << ",\"ready_frames\":" << s.ready_frames << ",\"pending_frames\":" << s.pending_frames
        << ",\"unavailable_frames\":" << s.unavailable_frames << ",\"mean_ms\":";
    optionalValue(out, s.mean_ms);
    out << ",\"median_ms\":";
    optionalValue(out, s.median_ms);
    out << ",\"p95_ms\":";
    optionalValue(out, s.p95_ms);
    out << ",\"max_ms\":";
    optionalValue(out, s.max_ms);
    out << '}';
  }
  out << "]}";
}

}  // namespace

// ---- FrameScope ----

RendererProfiler::FrameScope::FrameScope(RendererProfiler* profiler)
    : profiler_(profiler), exceptionsInFlight_(std::uncaught_exceptions()) {
  // Needs a frame already open in the context, which frame() sees to by calling beginFrame first.
  // This outer CPU scope times the whole frame.
  if (profiler_) scope_ = profiler_->context_->cpuScope("frame");
}

// Taking the pointer leaves the source inert: its destructor returns early, so the frame is
// finished once.
RendererProfiler::FrameScope::FrameScope(FrameScope&& other) noexcept
    : profiler_(std::exchange(other.profiler_, nullptr)),
      exceptionsInFlight_(other.exceptionsInFlight_),
      scope_(std::move(other.scope_)) {}

RendererProfiler::FrameScope::~FrameScope() {
  if (!profiler_) return;
  try {
    scope_.end();
    // The count is compared with the one stored at construction, not with zero, so a frame may run
    // inside cleanup during unwinding: started at 1 and ended at 1 is normal, ended at 2 is
    // aborted.
    profiler_->finishFrame(std::uncaught_exceptions() > exceptionsInFlight_);
  } catch (...) {
    // An exception leaving a destructor would end the program, so it stops here and the frame adds
    // nothing to history_.
    profiler_->context_->cancelFrame();
  }
}

// ---- RendererProfiler ----

void RendererProfiler::bind(std::shared_ptr<Backend::ProfileContext> context, Backend::GraphicsDevice* device) {
  if (context_ && context_->isRecordingOnThisThread()) throw std::logic_error("cannot rebind an active profiler");
  context_ = std::move(context);
  device_ = device;
  history_.clear();
  // captureId_ is not reset, so ids from before and after a rebind stay distinct.
  capturing_ = false;
}

RendererProfiler::FrameScope RendererProfiler::frame(uint64_t frameIndex, Backend::BackendType backend) {
  if (!context_) throw std::logic_error("profiler has no device");
  if (context_->isRecordingOnThisThread()) throw std::logic_error("nested profiler frame");
  // Runs before the enabled test, so results still in flight reach their records even after
  // profiling is switched off.
  if (device_) applyGpuResults(device_->pollProfileResults(frameIndex));
  if (!enabled) {
    capturing_ = false;
    return FrameScope(nullptr);
  }
  // Consecutive profiled frames share an id. With the id at 4, one frame() call with profiling off
  // and the next with it on gives 5.
  if (!capturing_) ++captureId_;
  capturing_ = true;
  if (device_) device_->prepareProfiler();
  context_->beginFrame(captureId_, frameIndex, backend);
  if (device_) {
    const Backend::ProfilerCapabilities caps = device_->profilerCapabilities();
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    context_->setMetadata("gpu_external_timestamps", flag(caps.external_timestamps));
    context_->setMetadata("gpu_pass_timestamps", flag(caps.pass_timestamps));
    context_->setMetadata("gpu_timestamp_capacity", std::to_string(caps.timestamp_capacity));
    context_->setMetadata("gpu_command_timestamps", flag(caps.command_timestamps));
  }
  return FrameScope(this);
}

void RendererProfiler::finishFrame(bool aborted) {
  history_.push_back(context_->endFrame(aborted));
  if (history_.size() > kHistoryLimit) history_.pop_front();
}

// Matches a result to a record by capture id and frame index, with sample_id as the index into
// that record's samples. Results that match nothing, for example because the frame has left the
// history, are skipped without error. The first accepted result copies the record and the rest of
// the batch goes into the same copy, so revision rises by one per batch, however many samples it
// fills.
void RendererProfiler::applyGpuResults(const std::vector<Backend::ProfileQueryResult>& results) {
  if (results.empty()) return;
  for (FramePtr& entry : history_) {
    const FrameProfile& record = *entry;
    uint64_t latest = record.frame_index;
    std::shared_ptr<FrameProfile> copy;
    for (const Backend::ProfileQueryResult& r : results) {
      if (r.capture_id != record.capture_id || r.frame_index != record.frame_index) continue;
      if (r.sample_id >= record.samples.size() || r.status == ProfileSampleStatus::PENDING) continue;
      const ProfileSample& original = record.samples[r.sample_id];
      // A sample that has settled keeps its value; later polls cannot overwrite it.
      if (original.domain != ProfileTimingDomain::GPU || original.status != ProfileSampleStatus::PENDING) continue;
      if (!copy) copy = std::make_shared<FrameProfile>(record);
      ProfileSample& sample = copy->samples[r.sample_id];
      if (sample.status != ProfileSampleStatus::PENDING) continue;  // a second result for one sample
      sample.status = r.status;
      sample.duration_ms.reset();
      if (r.status == ProfileSampleStatus::READY) {
        if (usableDuration(r.duration_ms)) {
          sample.duration_ms = r.duration_ms;
        } else {
          sample.status = ProfileSampleStatus::INVALID;
        }
      }
      latest = std::max(latest, r.poll_frame_index);
    }
    if (!copy) continue;
    copy->finalized = true;
    ++copy->revision;
    bool failure = false;
    bool anyReady = false;
    for (const ProfileSample& s : copy->samples) {
      if (s.domain != ProfileTimingDomain::GPU) continue;
      if (s.status == ProfileSampleStatus::PENDING) {
        copy->finalized = false;
      } else if (s.status == ProfileSampleStatus::READY) {
        anyReady = true;
      } else if (s.status != ProfileSampleStatus::UNSUPPORTED) {
        // Unsupported samples do not count as a failure, so a frame with some of them can still
        // get a latency.
        failure = true;
      }
    }
    if (copy->finalized && !failure && anyReady) {
      // Frames from recording to the last accepted poll: frame 10 completed by a poll at frame 13
      // gives 3. Unsigned subtraction of the low 32 bits stays correct when they wrap, for gaps
      // below 2^32.
      copy->gpu_latency_frames = static_cast<uint32_t>(latest) - static_cast<uint32_t>(copy->frame_index);
    }
    // record refers to the old object, which this assignment may destroy, so it must not be used
    // afterwards.
    entry = std::move(copy);
  }
}

RendererProfiler::FramePtr RendererProfiler::latestFrameProfile() const {
  return history_.empty() ? nullptr : history_.back();
}

std::vector<RendererProfiler::FramePtr> RendererProfiler::frameProfileHistory() const {
  return {history_.begin(), history_.end()};
}

// Works in two stages: the samples of one frame are summed per domain and path, then those frame
// totals are gathered per scope for the statistics. A scope that runs twice in a frame, for 2 ms
// and 3 ms, counts as one frame of 5 ms.
Backend::ProfileSummary RendererProfiler::profileSummary(uint64_t max_frames) const {
  if (max_frames == 0 || max_frames > kHistoryLimit) {
    throw std::invalid_argument("max_frames must be between 1 and 240");
  }
  Backend::ProfileSummary summary;
  if (history_.empty()) return summary;

  using Key = std::pair<ProfileTimingDomain, std::string>;
  struct FrameSum {
    double total = 0.0;
    uint64_t count = 0;
    bool pending = false;
    bool unavailable = false;
  };
  struct Aggregate {
    Backend::ScopeProfileSummary scope;
    std::vector<double> totals;
  };
  std::map<Key, Aggregate> aggregates;

  summary.capture_id = history_.back()->capture_id;
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    const FrameProfile& record = **it;
    if (record.capture_id != summary.capture_id || summary.frame_count >= max_frames) break;
    ++summary.frame_count;
    // Set on the first pass only and so keeps the newest index, while first_frame_index is
    // overwritten until it holds the oldest.
    if (!summary.last_frame_index) summary.last_frame_index = record.frame_index;
    summary.first_frame_index = record.frame_index;

    std::map<Key, FrameSum> sums;
    for (const ProfileSample& s : record.samples) {
      FrameSum& sum = sums[{s.domain, s.path}];
      ++sum.count;
      if (s.status == ProfileSampleStatus::PENDING) {
        sum.pending = true;
      } else if (s.status == ProfileSampleStatus::READY && usableDuration(s.duration_ms)) {
        sum.total += *s.duration_ms;
      } else {
        sum.unavailable = true;
      }
    }
    for (const auto& [key, sum] : sums) {
      auto [pos, inserted] = aggregates.try_emplace(key);
      Aggregate& agg = pos->second;
      if (inserted) {
        agg.scope.domain = key.first;
        agg.scope.path = key.second;
      }
      agg.scope.sample_count += sum.count;
      // One of the three counters grows per scope and frame, and unavailable wins over pending.
      // Dropped samples spoil each scope seen in the frame, because a count alone does not tell
      // which sum is short. The finite test catches usable durations whose sum overflowed.
      if (sum.unavailable || record.dropped_samples != 0 || !std::isfinite(sum.total)) {
        ++agg.scope.unavailable_frames;
      } else if (sum.pending) {
        ++agg.scope.pending_frames;
      } else {
        ++agg.scope.ready_frames;
        agg.totals.push_back(sum.total);
      }
    }
  }

  for (auto& [key, agg] : aggregates) {
    std::vector<double>& t = agg.totals;
    if (!t.empty()) {
      std::sort(t.begin(), t.end());
      const size_t n = t.size();
      double mean = 0.0;
      // Dividing before adding keeps the running sum from overflowing on huge totals; the even
      // median below halves its two values first to the same effect.
      for (const double v : t) mean += v / static_cast<double>(n);
      agg.scope.mean_ms = mean;
      agg.scope.median_ms = n % 2 == 1 ? t[n / 2] : 0.5 * t[n / 2 - 1] + 0.5 * t[n / 2];
      // The integer division rounds up, and minus one makes it a zero-based index: n = 20 gives
      // 1999 / 100 = 19, index 18; n = 1 gives 194 / 100 = 1, index 0.
      agg.scope.p95_ms = t[(95 * n + 99) / 100 - 1];  // nearest rank: ceil(0.95 n)
      agg.scope.max_ms = t.back();
    }
    summary.scopes.push_back(std::move(agg.scope));
  }
  return summary;
}

void RendererProfiler::exportJson(const std::string& path, uint64_t max_frames) const {
  // Done before the file is opened, so a bad max_frames throws without truncating an existing
  // export.
  const Backend::ProfileSummary summary = profileSummary(max_frames);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) throw std::runtime_error("cannot open profiler export: " + path);
  // The global locale could write decimal commas or group digits, and either would break the JSON
  // numbers.
  out.imbue(std::locale::classic());
  out.precision(12);

  out << "{\"schema_version\":1,\"frames\":[";
  // Takes the newest entries but writes them oldest first: 100 stored and 10 requested gives
  // indexes 90 to 99. Unlike the summary, this list can reach back into earlier captures.
  const size_t count = std::min<size_t>(max_frames, history_.size());
  for (size_t i = history_.size() - count; i < history_.size(); ++i) {
    if (i != history_.size() - count) out << ',';
    out << '\n';
    writeFrame(out, *history_[i]);
  }
  out << "\n],";
  writeSummary(out, summary);
  out << "}\n";
  // Closing flushes the buffer, so a write error may show up only now and the test has to follow
  // it.
  out.close();
  if (out.fail()) throw std::runtime_error("failed to write profiler export: " + path);
}

}  // namespace HX
