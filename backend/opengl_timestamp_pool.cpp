/*
 * Measures GPU time with pairs of GL timestamp queries, without waiting for the GPU. A caller
 * reserves a slot and holds its lease, writes the begin and then the end timestamp, and a later
 * poll, called with a frame index, collects results and frees slots. Slots refer to their lease
 * weakly, so poll notices when a caller gave up before writing the end. Generation numbers for the
 * pool and for each slot keep old leases from touching reused queries. After shutdown the pool
 * records nothing more.
 */
#include "backend/opengl_timestamp_pool.h"

#include <atomic>
#include <stdexcept>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "backend/gl_context.h"

namespace HX::Backend {

namespace {

// Gives each pool in the process its own number, so that write can tell a lease from another pool
// even when the slot index fits.
std::atomic<uint64_t> nextGeneration{1};

constexpr uint64_t kMaxCapacity = 65536;

}  // namespace

// Masking to the counter's width undoes one wrap. With 8 bits, begin 250 and end 4, the result is
// 10. Widths of 64 and more skip the mask because shifting a 64-bit value by 64 is undefined.
uint64_t maskedTimestampDelta(uint64_t begin, uint64_t end, uint32_t bits) {
  const uint64_t delta = end - begin;  // unsigned: wraps like the counter
  return bits >= 64 ? delta : delta & ((uint64_t{1} << bits) - 1);
}

bool OpenGLTimestampPool::supported() {
  if (!currentGLContext()) return false;
  // Timestamp queries are core from GL 3.3, which epoxy reports as 33; earlier contexts need the
  // extension. Even then a driver may report 0 counter bits, meaning it has no usable timer.
  if (epoxy_gl_version() < 33 && !epoxy_has_gl_extension("GL_ARB_timer_query")) return false;
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  return bits >= 1 && bits <= 64;
}

OpenGLTimestampPool::OpenGLTimestampPool(uint64_t capacity)
    : ownerThread_(pthread_self()),
      ownerContext_(currentGLContext()),
      generation_(nextGeneration.fetch_add(1)) {
  if (!ownerContext_ || capacity == 0 || capacity > kMaxCapacity || !supported()) {
    throw std::runtime_error("OpenGL timestamps unavailable or invalid capacity");
  }
  slots_.resize(capacity);
  // Slot i owns query 2 * i for its begin and 2 * i + 1 for its end.
  queries_.resize(capacity * 2);
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  timestampBits_ = static_cast<uint32_t>(bits);
  glGenQueries(static_cast<GLsizei>(queries_.size()), queries_.data());
}

OpenGLTimestampPool::~OpenGLTimestampPool() {
  if (alive_) deleteQueries();
}

// Both thread and context must match, because query names are meaningful only in the context that
// made them.
bool OpenGLTimestampPool::ownsCurrentContext() const {
  return pthread_equal(ownerThread_, pthread_self()) != 0 && currentGLContext() == ownerContext_;
}

void OpenGLTimestampPool::deleteQueries() {
  // Otherwise the names are left to their context, which may be gone.
  if (ownsCurrentContext() && !queries_.empty()) {
    glDeleteQueries(static_cast<GLsizei>(queries_.size()), queries_.data());
  }
}

void OpenGLTimestampPool::requireContext() const {
  if (!alive_ || !ownsCurrentContext()) {
    throw std::runtime_error("timestamp pool requires its owning GL context/thread");
  }
}

std::shared_ptr<OpenGLTimestampPool::Lease> OpenGLTimestampPool::reserve(const ProfilePassOptions& options) {
  ProfileContext* context = options.context;
  if (!context || options.name.empty() || !context->isRecordingOnThisThread()) return nullptr;
  if (!alive_) {
    context->gpuSample(options.name, ProfileSampleStatus::DEVICE_LOST);
    return nullptr;
  }
  uint64_t index = 0;
  while (index < slots_.size() && slots_[index].inUse) ++index;
  if (index == slots_.size()) {
    context->gpuSample(options.name, ProfileSampleStatus::CAPACITY_EXCEEDED);
    return nullptr;
  }
  // The sample is requested only once a free slot is known, so no pending sample is recorded
  // without a slot to complete it. If none is given, the slot is still untouched.
  const std::optional<GpuSampleRef> sample = context->gpuSample(options.name, ProfileSampleStatus::PENDING);
  if (!sample) return nullptr;
  Slot& slot = slots_[index];
  // The generation is carried across the reset and raised by one, so a lease from the slot's
  // earlier use no longer matches.
  const uint64_t generation = slot.generation + 1;
  slot = Slot{};
  slot.generation = generation;
  slot.inUse = true;
  slot.reservedFrame = currentFrame_;
  slot.captureId = sample->capture_id;
  slot.frameIndex = sample->frame_index;
  slot.sampleId = sample->sample_id;
  ++activeSlots_;
  auto lease = std::make_shared<Lease>(Lease{generation_, generation, index});
  slot.lease = lease;
  return lease;
}

// A null lease does nothing, so callers need not check what reserve returned. A lease of another
// pool throws, as does a begin written twice or an end without a begin.
void OpenGLTimestampPool::write(const std::shared_ptr<Lease>& lease, bool end) {
  if (!lease) return;
  requireContext();
  if (lease->poolGeneration != generation_ || lease->slotIndex >= slots_.size()) {
    throw std::logic_error("stale timestamp lease");
  }
  Slot& slot = slots_[lease->slotIndex];
  // A late write to a recycled or abandoned slot is harmless.
  if (!slot.inUse || slot.generation != lease->slotGeneration || slot.dropped) return;
  if (!end) {
    if (slot.beginWritten) throw std::logic_error("invalid timestamp command order");
    glQueryCounter(queries_[2 * lease->slotIndex], GL_TIMESTAMP);
    slot.beginWritten = true;
    slot.beginTimestampFrame = currentFrame_;
  } else {
    if (!slot.beginWritten || slot.endWritten) throw std::logic_error("invalid timestamp command order");
    glQueryCounter(queries_[2 * lease->slotIndex + 1], GL_TIMESTAMP);
    slot.endWritten = true;
  }
}

ProfileQueryResult OpenGLTimestampPool::resultOf(const Slot& slot, ProfileSampleStatus status,
                                                 uint64_t pollFrame) const {
  ProfileQueryResult result;
  result.capture_id = slot.captureId;
  result.frame_index = slot.frameIndex;
  result.sample_id = slot.sampleId;
  result.status = status;
  result.poll_frame_index = pollFrame;
  return result;
}

void OpenGLTimestampPool::freeSlot(Slot& slot) {
  slot.inUse = false;
  slot.lease.reset();
  --activeSlots_;
}

std::vector<ProfileQueryResult> OpenGLTimestampPool::poll(uint64_t frameIndex) {
  currentFrame_ = frameIndex;
  std::vector<ProfileQueryResult> results;
  // An idle pool returns before the context check, so it can be polled from anywhere, also after
  // shutdown.
  if (activeSlots_ == 0) return results;
  requireContext();
  for (uint64_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.inUse) continue;
    // The first comparison guards the unsigned subtraction, which would wrap to a huge age if the
    // frame index went backwards.
    const bool expired = frameIndex >= slot.reservedFrame && frameIndex - slot.reservedFrame >= kExpiryFrames;
    const bool abandoned = slot.lease.expired() && !slot.endWritten;
    if (!slot.dropped && (expired || abandoned)) {
      results.push_back(resultOf(slot, ProfileSampleStatus::DROPPED, frameIndex));
      // Marks the sample as reported, so it is not reported again while the slot waits for its
      // queries.
      slot.dropped = true;
    }
    if (!slot.beginWritten) {
      // No query was issued for this slot, so there is no result to wait for.
      if (slot.dropped) freeSlot(slot);
      continue;
    }
    if (frameIndex < slot.beginTimestampFrame + kReadDelayFrames) continue;
    GLuint beginAvailable = 0;
    GLuint endAvailable = 1;
    glGetQueryObjectuiv(queries_[2 * i], GL_QUERY_RESULT_AVAILABLE, &beginAvailable);
    if (slot.endWritten) glGetQueryObjectuiv(queries_[2 * i + 1], GL_QUERY_RESULT_AVAILABLE, &endAvailable);
    if (beginAvailable == 0 || endAvailable == 0) continue;
    // A dropped slot is freed only here, once the queries it issued have results, so that its next
    // user does not reissue a query still in flight.
    if (slot.dropped) {
      freeSlot(slot);
      continue;
    }
    GLuint64 begin = 0;
    GLuint64 end = 0;
    glGetQueryObjectui64v(queries_[2 * i], GL_QUERY_RESULT, &begin);
    glGetQueryObjectui64v(queries_[2 * i + 1], GL_QUERY_RESULT, &end);
    ProfileQueryResult result = resultOf(slot, ProfileSampleStatus::READY, frameIndex);
    // GL timestamps are in nanoseconds: a difference of 2,500,000 gives 2.5 ms.
    result.duration_ms = static_cast<double>(maskedTimestampDelta(begin, end, timestampBits_)) / 1.0e6;
    results.push_back(result);
    freeSlot(slot);
  }
  return results;
}

// Samples still open are returned as DEVICE_LOST, except those already reported as dropped. A
// second call returns nothing, and a lease still held makes write throw.
std::vector<ProfileQueryResult> OpenGLTimestampPool::shutdown() {
  std::vector<ProfileQueryResult> results;
  if (!alive_) return results;
  for (Slot& slot : slots_) {
    if (slot.inUse && !slot.dropped) results.push_back(resultOf(slot, ProfileSampleStatus::DEVICE_LOST, currentFrame_));
    slot.inUse = false;
    slot.lease.reset();
  }
  deleteQueries();
  alive_ = false;
  activeSlots_ = 0;
  return results;
}

}  // namespace HX::Backend
