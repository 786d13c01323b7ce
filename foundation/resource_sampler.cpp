/*
 * Gathers host and GPU figures from /proc text, system calls and an NVML library opened at run
 * time. sample() runs the host part, then the GPU part, then stamps the time. CPU percentages are
 * differences between two samples, so the previous counters and clock reading are kept, and a
 * sampler's first sample has no percentages. Loading NVML is tried once, and its outcome serves
 * all later samples. A figure that cannot be read stays empty and does not stop the others from
 * being read.
 */
#include "foundation/resource_sampler.h"

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "foundation/nvml_api.h"

namespace HX::Detail {

namespace {

constexpr uint64_t kMaxKiB = (uint64_t{1} << 54) - 1;  // * 1024 still fits 64 bits
// Samples this far apart or further give no CPU percentage, since it would average over the whole
// pause.
constexpr double kRecentSampleSeconds = 2.5;
// Bounds the buffer allocated for one query, as the count comes from the driver.
constexpr unsigned kProcessListCapacity = 65536;
// Spare entries for processes that start between the counting call and the filling call.
constexpr unsigned kProcessListSlack = 8;
constexpr int kProcessListAttempts = 3;

// A file that cannot be opened reads as empty text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitWords(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The whole word must be a number in range: "12kB", "-1", an empty word and a value beyond 64 bits
// all give nullopt.
std::optional<uint64_t> parseUnsigned(const std::string& word) {
  uint64_t value = 0;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value);
  if (ec != std::errc() || ptr != end || word.empty()) return std::nullopt;
  return value;
}

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sums the CPU time of all threads, so it can advance faster than the steady clock.
std::optional<double> processCpuSeconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The first line starting with "model name" or "Hardware" decides: "model name : X1" gives "X1". A
// blank value ends the search with an empty name.
std::string cpuNameFrom(const std::string& cpuinfo) {
  std::istringstream in(cpuinfo);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (line.rfind("model name", 0) != 0 && line.rfind("Hardware", 0) != 0) continue;
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

// total and idle' (idle + iowait) of /proc/stat's first line.
std::optional<std::pair<uint64_t, uint64_t>> cpuTicks(const std::string& stat) {
  // Nine words are the label and eight counters; further columns are ignored. "cpu 10 0 5 80 5 0 0
  // 0" gives total 100 and idle 85.
  const std::vector<std::string> words = splitWords(stat.substr(0, stat.find('\n')));
  if (words.size() < 9 || words[0] != "cpu") return std::nullopt;
  uint64_t counts[8];
  for (int i = 0; i < 8; ++i) {
    const std::optional<uint64_t> v = parseUnsigned(words[static_cast<size_t>(i) + 1]);
    if (!v) return std::nullopt;
    counts[i] = *v;
  }
  // user, nice, system, idle, iowait, irq, softirq, steal
  uint64_t idle = 0;
  uint64_t total = 0;
  if (__builtin_add_overflow(counts[3], counts[4], &idle)) return std::nullopt;
  for (uint64_t c : counts) {
    if (__builtin_add_overflow(total, c, &total)) return std::nullopt;
  }
  return std::make_pair(total, idle);
}

}  // namespace

std::optional<uint64_t> readKiB(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = splitWords(line);
    // The key carries its colon, as the first word does: "MemTotal: 2048 kB" under key "MemTotal:"
    // gives 2097152. A matching line with an unusable number is passed over and the search goes
    // on.
    if (words.size() < 3 || words[0] != key || words[2] != "kB") continue;
    const std::optional<uint64_t> kib = parseUnsigned(words[1]);
    if (kib && *kib <= kMaxKiB) return *kib * 1024;
  }
  return std::nullopt;
}

// Owns the dlopen handle and the functions found in it, which can be called only while the library
// stays open. The pointers up to driverVersion are required by loadNvml; the three after it may
// stay null and are tested before use.
struct ResourceSampler::NvmlLibrary {
  void* library = nullptr;
  bool initialised = false;
  nvmlInit_v2_fn init = nullptr;
  nvmlShutdown_fn shutdown = nullptr;
  nvmlErrorString_fn errorString = nullptr;
  nvmlDeviceGetCount_v2_fn deviceCount = nullptr;
  nvmlDeviceGetHandleByIndex_v2_fn handleByIndex = nullptr;
  nvmlDeviceGetName_fn name = nullptr;
  nvmlDeviceGetUUID_fn uuid = nullptr;
  nvmlDeviceGetMemoryInfo_fn memory = nullptr;
  nvmlDeviceGetUtilizationRates_fn utilization = nullptr;
  nvmlSystemGetDriverVersion_fn driverVersion = nullptr;
  nvmlDeviceGetMemoryInfo_v2_fn memoryV2 = nullptr;
  nvmlDeviceGetRunningProcesses_fn graphicsProcesses = nullptr;
  nvmlDeviceGetRunningProcesses_fn computeProcesses = nullptr;

  // Shutdown is code inside the library, so it must run before dlclose, and only when init
  // succeeded.
  ~NvmlLibrary() {
    if (initialised) shutdown();
    if (library) dlclose(library);
  }

  // Stores null when the symbol is missing, so a caller can try another name for the same slot.
  template <typename Fn>
  bool lookup(const char* symbol, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(library, symbol));
    return slot != nullptr;
  }

  // Needs errorString resolved, which loadNvml ensures before the first call.
  std::string error(nvmlReturn_t code) const {
    const char* text = errorString(code);
    return text ? text : "NVML error " + std::to_string(code);
  }

  std::optional<uint64_t> processMemory(nvmlDevice_t device, nvmlDeviceGetRunningProcesses_fn list,
                                        std::string& status) const;
  void sampleDevice(unsigned index, GpuResourceUsage& gpu) const;
};

// Asks for the number of processes first, then fetches the list and picks this process's entries.
// Returns 0 when the process is not listed, and nullopt with `status` set when the answer is
// unknown.
std::optional<uint64_t> ResourceSampler::NvmlLibrary::processMemory(nvmlDevice_t device,
                                                             nvmlDeviceGetRunningProcesses_fn list,
                                                             std::string& status) const {
  if (!list) {
    status = "Process memory query unavailable";
    return std::nullopt;
  }
  unsigned count = 0;
  // With no buffer, a non-empty list is answered by kInsufficientSize and the needed count, so
  // that code is no failure here.
  nvmlReturn_t rc = list(device, &count, nullptr);
  if (rc == Nvml::kSuccess && count == 0) return 0;
  if (rc != Nvml::kSuccess && rc != Nvml::kInsufficientSize) {
    status = error(rc);
    return std::nullopt;
  }
  const auto self = static_cast<unsigned>(getpid());
  std::vector<nvmlProcessInfo_t> entries;
  // The list can outgrow the buffer between calls. A count of 3 gives room for 11; if 12 are then
  // needed, the driver's new count makes the next buffer 20.
  for (int attempt = 0; attempt < kProcessListAttempts; ++attempt) {
    if (count > kProcessListCapacity) {
      status = "Process list exceeds monitor capacity";
      return std::nullopt;
    }
    const unsigned capacity = count + kProcessListSlack;
    entries.assign(capacity, nvmlProcessInfo_t{});
    unsigned returned = capacity;
    rc = list(device, &returned, entries.data());
    if (rc == Nvml::kInsufficientSize) {
      count = returned;
      if (count == 0) return 0;
      continue;
    }
    if (rc != Nvml::kSuccess) {
      status = error(rc);
      return std::nullopt;
    }
    // The loop below trusts `returned` as its bound, so a count beyond the buffer must stop here.
    if (returned > capacity) {
      status = "Invalid process count";
      return std::nullopt;
    }
    // This process may have several entries; the largest counts, not their sum. One entry without
    // a figure makes the whole result unknown, even after a readable one.
    uint64_t largest = 0;
    for (unsigned i = 0; i < returned; ++i) {
      if (entries[i].pid != self) continue;
      if (entries[i].usedGpuMemory == Nvml::kValueNotAvailable) {
        status = "Driver cannot report this process memory";
        return std::nullopt;
      }
      largest = std::max<uint64_t>(largest, entries[i].usedGpuMemory);
    }
    return largest;
  }
  status = "Process list changed during query";
  return std::nullopt;
}

void ResourceSampler::NvmlLibrary::sampleDevice(unsigned index, GpuResourceUsage& gpu) const {
  gpu.index = static_cast<int32_t>(index);
  nvmlDevice_t device = nullptr;
  if (const nvmlReturn_t rc = handleByIndex(index, &device); rc != Nvml::kSuccess) {
    // Without a handle nothing else can be asked, so both status texts carry the same reason.
    gpu.status = gpu.processMemoryStatus = error(rc);
    return;
  }
  char text[128] = {};
  // strnlen keeps the read inside the buffer even if no terminator was written.
  if (name(device, text, sizeof text) == Nvml::kSuccess) gpu.name.assign(text, strnlen(text, sizeof text));
  char id[128] = {};
  if (uuid(device, id, sizeof id) == Nvml::kSuccess) gpu.uuid.assign(id, strnlen(id, sizeof id));

  // Memory: the version-2 query where it exists, else (or when it is not
  // supported for this device or driver) the version-1 query.
  std::optional<std::pair<uint64_t, uint64_t>> totalUsed;
  std::string memoryProblem;
  bool legacy = memoryV2 == nullptr;
  if (memoryV2) {
    nvmlMemory_v2_t m{};
    // The driver reads this field to learn which layout it was given, so it is set before the
    // call.
    m.version = Nvml::kMemoryV2Version;
    const nvmlReturn_t rc = memoryV2(device, &m);
    if (rc == Nvml::kSuccess) {
      totalUsed = {m.total, m.used};
    } else if (rc == Nvml::kNotSupported || rc == Nvml::kFunctionNotFound || rc == Nvml::kArgumentVersionMismatch) {
      legacy = true;
    } else {
      memoryProblem = error(rc);
    }
  }
  if (legacy) {
    nvmlMemory_t m{};
    const nvmlReturn_t rc = memory(device, &m);
    if (rc == Nvml::kSuccess) {
      totalUsed = {m.total, m.used};
      gpu.memoryFromLegacyQuery = true;
    } else {
      memoryProblem = error(rc);
    }
  }
  // A total of zero, or one below the used amount, discards the pair, so neither figure is
  // published.
  if (totalUsed && (totalUsed->first == 0 || totalUsed->first < totalUsed->second)) memoryProblem = "invalid reading";
  if (totalUsed && memoryProblem.empty()) {
    gpu.memoryTotalBytes = totalUsed->first;
    gpu.memoryUsedBytes = totalUsed->second;
  }
  if (!memoryProblem.empty()) gpu.status = "VRAM: " + memoryProblem;

  nvmlUtilization_t u{};
  std::string usageProblem;
  if (const nvmlReturn_t rc = utilization(device, &u); rc != Nvml::kSuccess) {
    usageProblem = error(rc);
  } else if (u.gpu > 100) {
    usageProblem = "invalid reading";
  } else {
    gpu.utilizationPercent = u.gpu;
  }
  // Appends to a memory problem already noted, as in "VRAM: invalid reading; GPU usage: invalid
  // reading".
  if (!usageProblem.empty()) gpu.status += (gpu.status.empty() ? "" : "; ") + ("GPU usage: " + usageProblem);

  // Both queries write the same status; when both fail, the compute query's reason is the one that
  // remains.
  const std::optional<uint64_t> graphics = processMemory(device, graphicsProcesses, gpu.processMemoryStatus);
  const std::optional<uint64_t> compute = processMemory(device, computeProcesses, gpu.processMemoryStatus);
  // Both must succeed. The larger is taken because a process can be in both lists, and a sum could
  // count the same memory twice.
  if (graphics && compute) gpu.processMemoryBytes = std::max(*graphics, *compute);
}

// Only hooks left empty get the real clocks, so a caller may replace one and keep the other.
ResourceSampler::ResourceSampler(ResourceSamplerEnvironment env) : env_(std::move(env)) {
  if (!env_.steadyNowNs) env_.steadyNowNs = steadyNowNs;
  if (!env_.processCpuSeconds) env_.processCpuSeconds = processCpuSeconds;
}

ResourceSampler::~ResourceSampler() = default;

ResourceUsage ResourceSampler::sample() {
  ResourceUsage out;
  sampleHost(out);
  sampleGpus(out);
  out.timestampNs = env_.steadyNowNs();
  return out;
}

void ResourceSampler::sampleHost(ResourceUsage& out) {
  const std::string& root = env_.procRoot;
  // Read again on each sample until a name is found, then kept.
  if (cpuName_.empty()) cpuName_ = cpuNameFrom(readFile(root + "/cpuinfo"));
  out.cpuModel = cpuName_;

  utsname names{};
  if (uname(&names) == 0) {
    out.systemDescription = std::string(names.sysname) + " " + names.release + " " + names.machine;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, which leaves the count at 0.
  if (online > 0) out.logicalCpuCount = static_cast<int32_t>(online);

  const std::string meminfo = readFile(root + "/meminfo");
  out.memTotalBytes = readKiB(meminfo, "MemTotal:");
  out.memAvailableBytes = readKiB(meminfo, "MemAvailable:");
  // More available than total cannot be right; dropping the figure also sets hostStatus at the
  // end.
  if (out.memTotalBytes && out.memAvailableBytes && *out.memTotalBytes < *out.memAvailableBytes) {
    out.memAvailableBytes.reset();
  }
  out.processRssBytes = readKiB(readFile(root + "/self/status"), "VmRSS:");
  // Taken after the memory files and next to the CPU counters, so that the interval matches what
  // they measure.
  const int64_t now = env_.steadyNowNs();

  const double elapsed = previousSampleNs_ ? static_cast<double>(now - *previousSampleNs_) * 1e-9 : 0.0;
  const bool recent = previousSampleNs_ && elapsed > 0.0 && elapsed < kRecentSampleSeconds;
  const std::optional<double> cpu = env_.processCpuSeconds();
  // The process clock may not have gone back. Two threads busy for 1 s add 2 s of CPU time and
  // give 200.
  if (cpu && previousProcessCpu_ && recent && *cpu >= *previousProcessCpu_) {
    out.processCpuPercent = (*cpu - *previousProcessCpu_) * 100.0 / elapsed;
  }
  // Stored even when empty, so a failed reading also costs the next sample its percentage; the
  // ticks below follow the same rule.
  previousProcessCpu_ = cpu;

  const std::optional<std::pair<uint64_t, uint64_t>> ticks = cpuTicks(readFile(root + "/stat"));
  // The total must have grown, or the division below would be by zero; a fallen idle count would
  // wrap the unsigned subtraction.
  if (ticks && previousTicks_ && recent && ticks->first > previousTicks_->first &&
      ticks->second >= previousTicks_->second) {
    const uint64_t dTotal = ticks->first - previousTicks_->first;
    const uint64_t dIdle = ticks->second - previousTicks_->second;
    // Guards the next subtraction against wrapping. Total up 400 with idle up 300 gives 25
    // percent.
    if (dIdle <= dTotal) {
      out.systemCpuPercent = static_cast<double>(dTotal - dIdle) * 100.0 / static_cast<double>(dTotal);
    }
  }
  previousTicks_ = ticks;
  previousSampleNs_ = now;

  if (!out.memTotalBytes || !out.memAvailableBytes || !out.processRssBytes) {
    out.hostStatus = "Some /proc memory counters are unavailable";
  }
}

void ResourceSampler::loadNvml() {
  // Set before anything can fail, so a missing library is not looked for on every sample.
  nvmlAttempted_ = true;
  auto nvml = std::make_unique<NvmlLibrary>();
  nvml->library = dlopen(env_.nvmlLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!nvml->library) {
    nvmlStatus_ = "NVIDIA monitoring library unavailable";
    return;
  }
  // Stops at the first missing name, leaving the later pointers null.
  const bool complete = nvml->lookup("nvmlInit_v2", nvml->init) && nvml->lookup("nvmlShutdown", nvml->shutdown) &&
                        nvml->lookup("nvmlErrorString", nvml->errorString) &&
                        nvml->lookup("nvmlDeviceGetCount_v2", nvml->deviceCount) &&
                        nvml->lookup("nvmlDeviceGetHandleByIndex_v2", nvml->handleByIndex) &&
                        nvml->lookup("nvmlDeviceGetName", nvml->name) && nvml->lookup("nvmlDeviceGetUUID", nvml->uuid) &&
                        nvml->lookup("nvmlDeviceGetMemoryInfo", nvml->memory) &&
                        nvml->lookup("nvmlDeviceGetUtilizationRates", nvml->utilization) &&
                        nvml->lookup("nvmlSystemGetDriverVersion", nvml->driverVersion);
  if (!complete) {
    nvmlStatus_ = "NVIDIA monitoring library lacks required functions";
    nvml_ = std::move(nvml);  // stays open, never initialised
    return;
  }
  // The result is not needed: a null memoryV2 sends sampleDevice to the older query.
  nvml->lookup("nvmlDeviceGetMemoryInfo_v2", nvml->memoryV2);
  if (const nvmlReturn_t rc = nvml->init(); rc != Nvml::kSuccess) {
    nvmlStatus_ = nvml->error(rc);
    // `initialised` is still false, so the destructor closes the library without a shutdown.
    nvml_ = std::move(nvml);
    return;
  }
  nvml->initialised = true;
  // The _v2 name is tried only when _v3 is missing; with neither, processMemory reports the query
  // as unavailable.
  if (!nvml->lookup("nvmlDeviceGetGraphicsRunningProcesses_v3", nvml->graphicsProcesses)) {
    nvml->lookup("nvmlDeviceGetGraphicsRunningProcesses_v2", nvml->graphicsProcesses);
  }
  if (!nvml->lookup("nvmlDeviceGetComputeRunningProcesses_v3", nvml->computeProcesses)) {
    nvml->lookup("nvmlDeviceGetComputeRunningProcesses_v2", nvml->computeProcesses);
  }
  nvml_ = std::move(nvml);
}

void ResourceSampler::sampleGpus(ResourceUsage& out) {
  if (!nvmlAttempted_) loadNvml();
  // nvml_ is null when the library did not open, and uninitialised when functions were missing or
  // init failed; nvmlStatus_ holds the reason in each case.
  if (!nvml_ || !nvml_->initialised) {
    out.gpuStatus = nvmlStatus_;
    return;
  }
  char version[96] = {};
  // A failed version query leaves the text empty and the devices are still read.
  if (nvml_->driverVersion(version, sizeof version) == Nvml::kSuccess) {
    out.driverVersion.assign(version, strnlen(version, sizeof version));
  }
  unsigned count = 0;
  if (const nvmlReturn_t rc = nvml_->deviceCount(&count); rc != Nvml::kSuccess) {
    out.gpuStatus = nvml_->error(rc);
    return;
  }
  if (count == 0) {
    out.gpuStatus = "No NVIDIA devices available";
    return;
  }
  out.gpus.resize(count);
  // A device that fails keeps its entry with a status, so positions still match NVML indices.
  for (unsigned i = 0; i < count; ++i) nvml_->sampleDevice(i, out.gpus[i]);
}

}  // namespace HX::Detail
