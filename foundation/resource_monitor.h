#pragma once
// Machine and process figures for the editor's performance panel: CPU model,
// count and load, physical and resident memory, the operating system, and per
// NVIDIA GPU its name, UUID, memory, utilisation and this process's memory.
//
// requestSample() never blocks on sampling: a background thread, started by
// the first request, reads /proc and asks NVML (opened at run time; absent is
// fine) at most once a second, merging requests; snapshot() copies the latest
// sample. Figures that cannot be measured stay empty and a status text says
// why. Thread-safe; only locking, starting the thread or allocating throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace HX {

struct GpuResourceUsage {
  int32_t index = 0;  // NVML device index
  std::string name;
  std::string uuid;
  std::string status;  // problems with this device's readings, joined by "; "
  std::optional<uint32_t> utilizationPercent;
  std::optional<uint64_t> memoryUsedBytes;
  std::optional<uint64_t> memoryTotalBytes;
  bool memoryFromLegacyQuery = false;  // the version-1 memory query answered
  std::optional<uint64_t> processMemoryBytes;
  std::string processMemoryStatus;  // why processMemoryBytes is empty
};

struct ResourceUsage {
  uint64_t sequence = 0;    // 0 before the first sample, then 1, 2, ...
  int64_t timestampNs = 0;  // steady clock at the end of the sample
  std::string cpuModel;
  std::string systemDescription;  // "<sysname> <release> <machine>"
  std::string hostStatus;
  std::string gpuStatus;  // why there are no GPU entries
  std::string driverVersion;
  int32_t logicalCpuCount = 0;
  std::optional<double> processCpuPercent;  // may exceed 100 with busy threads
  std::optional<double> systemCpuPercent;
  std::optional<uint64_t> processRssBytes;
  std::optional<uint64_t> memTotalBytes;
  std::optional<uint64_t> memAvailableBytes;
  std::vector<GpuResourceUsage> gpus;  // device-index order
};

class ResourceMonitor {
 public:
  ResourceMonitor();
  ~ResourceMonitor();  // stops and joins the sampling thread, even mid-wait
  ResourceMonitor(const ResourceMonitor&) = delete;
  ResourceMonitor& operator=(const ResourceMonitor&) = delete;

  void requestSample();
  ResourceUsage snapshot() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace HX
