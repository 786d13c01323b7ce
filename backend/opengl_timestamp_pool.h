#pragma once
// GPU timing with OpenGL timestamp queries. The pool owns a fixed set of
// query pairs (begin at 2i, end at 2i + 1) and hands them out as leases, each
// tied to a PENDING GPU sample of the active profile frame; poll() turns
// finished pairs into results without ever blocking: a pair is read no
// earlier than three polled frames after its begin timestamp and only once
// GL reports both queries available. Durations are milliseconds.
//
// The pool belongs to the thread and GL context current at its creation;
// every GL-touching call checks both (std::runtime_error "timestamp pool
// requires its owning GL context/thread"). Pools are numbered by a
// process-wide generation, so a lease of an older pool is detected
// (std::logic_error "stale timestamp lease") and a recycled slot ignores
// late writes. Whoever holds a lease keeps its sample alive; when the last
// holder lets go before the end timestamp, the sample is dropped.

#include <cstdint>
#include <memory>
#include <vector>

#include <pthread.h>

#include "backend/graphics_device.h"

struct GLFWwindow;

namespace HX::Backend {

// (end - begin) over a counter of `bits` bits (1..64), so a counter that
// wrapped between the two still gives the short positive interval.
uint64_t maskedTimestampDelta(uint64_t begin, uint64_t end, uint32_t bits);

class OpenGLTimestampPool {
 public:
  struct Lease {
    uint64_t poolGeneration = 0;
    uint64_t slotGeneration = 0;
    uint64_t slotIndex = 0;
  };

  // GL 3.3 or ARB_timer_query entry points and a timestamp counter of 1..64
  // bits; needs a current context.
  static bool supported();

  // Throws std::runtime_error "OpenGL timestamps unavailable or invalid
  // capacity" without a current context, without timestamp support or for
  // a capacity outside 1..65536.
  explicit OpenGLTimestampPool(uint64_t capacity);
  ~OpenGLTimestampPool();
  OpenGLTimestampPool(const OpenGLTimestampPool&) = delete;
  OpenGLTimestampPool& operator=(const OpenGLTimestampPool&) = delete;

  // Empty when nothing was reserved: no context, not its owner thread, no
  // active frame or an empty name (nothing recorded); a shut-down pool
  // (DEVICE_LOST sample) or no free slot (CAPACITY_EXCEEDED sample).
  std::shared_ptr<Lease> reserve(const ProfilePassOptions& options);
  // Writes the begin (end = false) or end timestamp; std::logic_error
  // "invalid timestamp command order" for a second begin, an end before the
  // begin or a second end.
  void write(const std::shared_ptr<Lease>& lease, bool end);
  std::vector<ProfileQueryResult> poll(uint64_t frameIndex);
  // Outstanding samples come back DEVICE_LOST; later reservations are
  // refused the same way.
  std::vector<ProfileQueryResult> shutdown();
  void requireContext() const;

  uint64_t generation() const { return generation_; }
  uint64_t activeSlots() const { return activeSlots_; }
  uint32_t timestampBits() const { return timestampBits_; }
  bool alive() const { return alive_; }

  // Frames a reservation may wait for its result before it is dropped, and
  // polled frames between a begin timestamp and the first read of its pair.
  static constexpr uint64_t kExpiryFrames = 240;
  static constexpr uint64_t kReadDelayFrames = 3;

 private:
  struct Slot {
    bool inUse = false;
    bool beginWritten = false;
    bool endWritten = false;
    bool dropped = false;
    uint64_t generation = 0;
    uint64_t reservedFrame = 0;
    uint64_t beginTimestampFrame = 0;
    uint64_t captureId = 0;
    uint64_t frameIndex = 0;
    uint64_t sampleId = 0;
    std::weak_ptr<Lease> lease;
  };

  bool ownsCurrentContext() const;
  void freeSlot(Slot& slot);
  void deleteQueries();
  ProfileQueryResult resultOf(const Slot& slot, ProfileSampleStatus status, uint64_t pollFrame) const;

  std::vector<unsigned> queries_;
  std::vector<Slot> slots_;
  pthread_t ownerThread_;
  GLFWwindow* ownerContext_;
  uint64_t generation_;
  uint64_t currentFrame_ = 0;
  uint32_t timestampBits_ = 0;
  bool alive_ = true;
  uint64_t activeSlots_ = 0;
};

}  // namespace HX::Backend
