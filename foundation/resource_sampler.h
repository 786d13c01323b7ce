#pragma once
// One sample of the resource monitor, taken on its sampling thread. Private:
// the monitor owns one per thread; tests drive it directly through the
// environment seam (another /proc root, a scripted clock and process CPU
// time, another NVML library). Not thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/resource_monitor.h"

namespace HX::Detail {

struct ResourceSamplerEnvironment {
  std::string procRoot = "/proc";
  std::string nvmlLibrary = "libnvidia-ml.so.1";
  std::function<int64_t()> steadyNowNs;                    // default: steady clock
  std::function<std::optional<double>()> processCpuSeconds;  // default: process CPU-time clock
};

// readKiB rule: the first line whose first word is `key` and whose next words
// are an unsigned number <= 2^54 - 1 and "kB" gives number * 1024.
std::optional<uint64_t> readKiB(const std::string& text, const std::string& key);

class ResourceSampler {
 public:
  explicit ResourceSampler(ResourceSamplerEnvironment env = {});
  ~ResourceSampler();  // shuts NVML down and closes it when it was opened
  ResourceSampler(const ResourceSampler&) = delete;
  ResourceSampler& operator=(const ResourceSampler&) = delete;

  // Fills everything but `sequence`. May throw (allocation).
  ResourceUsage sample();

 private:
  struct NvmlLibrary;
  void sampleHost(ResourceUsage& out);
  void sampleGpus(ResourceUsage& out);
  void loadNvml();

  ResourceSamplerEnvironment env_;
  std::string cpuName_;
  std::optional<int64_t> previousSampleNs_;
  std::optional<double> previousProcessCpu_;
  std::optional<std::pair<uint64_t, uint64_t>> previousTicks_;  // total, idle
  bool nvmlAttempted_ = false;
  std::string nvmlStatus_;
  std::unique_ptr<NvmlLibrary> nvml_;  // set once the library opened
};

}  // namespace HX::Detail
