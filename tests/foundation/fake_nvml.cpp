// A scripted stand-in for libnvidia-ml.so.1, built by the tests and found
// through LD_LIBRARY_PATH (or an absolute path). HX_FAKE_NVML names the
// scenario, read on every call; the default is two healthy devices.
// Built with HX_FAKE_NVML_PARTIAL it lacks nvmlDeviceGetUtilizationRates.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/nvml_api.h"

namespace {

// An unset variable means "ok". A name that no branch tests for behaves the same way, so a
// misspelt scenario silently yields healthy devices.
std::string scenario() {
  const char* s = std::getenv("HX_FAKE_NVML");
  return s ? s : "ok";
}
bool is(const char* name) { return scenario() == name; }

constexpr unsigned long long kMiB = 1024ull * 1024ull;
// The handles are arbitrary distinct addresses with no object behind them; they may be compared
// but must not be dereferenced.
nvmlDevice_st* const kDevices[2] = {reinterpret_cast<nvmlDevice_st*>(0x10), reinterpret_cast<nvmlDevice_st*>(0x20)};

// Any handle other than the second counts as device 0, including a null one.
int deviceIndex(nvmlDevice_t d) { return d == kDevices[1] ? 1 : 0; }

nvmlReturn_t copyText(const std::string& text, char* out, unsigned size) {
  // The extra byte is the terminator: "Fake GPU 0" has 10 characters and needs a size of 11. A
  // buffer that is too small is left untouched.
  if (text.size() + 1 > size) return HX::Nvml::kInsufficientSize;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return HX::Nvml::kSuccess;
}

// The process list of one kind for `device`: this process and another.
nvmlReturn_t processes(nvmlDevice_t device, unsigned* count, nvmlProcessInfo_t* infos, unsigned long long selfBytes) {
  // Asks for 70000 entries whatever buffer is offered, so a caller can finish only by giving up.
  if (is("process_overflow")) {
    *count = 70000;
    return HX::Nvml::kInsufficientSize;
  }
  // The new count is built from the caller's own, so a buffer resized to the last answer is always
  // one entry short. Retrying without a limit would never end.
  if (is("process_changing")) {
    *count += 1;  // the list grows on every call
    return HX::Nvml::kInsufficientSize;
  }
  const unsigned needed = 2;
  // Follows the usual two-step query: a null or short buffer gets the needed count of 2, and a
  // second call with room gets the entries.
  if (infos == nullptr || *count < needed) {
    *count = needed;
    return HX::Nvml::kInsufficientSize;
  }
  // Adding the device index makes the amounts distinguishable: for the graphics list, device 0
  // reports 100 MiB and device 1 reports 100 MiB plus one byte.
  const unsigned long long self = is("not_available") ? HX::Nvml::kValueNotAvailable
                                                       : selfBytes + static_cast<unsigned long long>(deviceIndex(device));
  // The other process comes first and holds more memory, so taking the first entry or summing the
  // list gives a visibly wrong figure for this process.
  infos[0] = {static_cast<unsigned>(getpid()) + 1, 900 * kMiB, 0, 0};
  infos[1] = {static_cast<unsigned>(getpid()), self, 0, 0};
  *count = needed;
  return HX::Nvml::kSuccess;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) nvmlReturn_t nvmlInit_v2() { return is("init_fails") ? 9 : 0; }
__attribute__((visibility("default"))) nvmlReturn_t nvmlShutdown() { return 0; }
__attribute__((visibility("default"))) const char* nvmlErrorString(nvmlReturn_t code) {
  // Static storage keeps the returned pointer valid after the return, until the next call on the
  // same thread replaces the text.
  static thread_local std::string text;
  text = "fake error " + std::to_string(code);
  return text.c_str();
}
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetCount_v2(unsigned* count) {
  if (is("count_fails")) return 2;
  *count = is("no_devices") ? 0 : 2;
  return 0;
}
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned index, nvmlDevice_t* d) {
  // In handle_fails the first device still resolves, so one bad device can be tested beside a good
  // one.
  if (index > 1 || (is("handle_fails") && index == 1)) return 4;
  *d = kDevices[index];
  return 0;
}
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetName(nvmlDevice_t d, char* out, unsigned size) {
  return copyText("Fake GPU " + std::to_string(deviceIndex(d)), out, size);
}
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetUUID(nvmlDevice_t d, char* out, unsigned size) {
  return copyText("GPU-fake-" + std::to_string(deviceIndex(d)), out, size);
}
// Reports 2048 of 4096 MiB used, while the v2 call reports 1024 of 8192, so the figures reveal
// which call supplied them.
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetMemoryInfo(nvmlDevice_t, nvmlMemory_t* m) {
  *m = {4096 * kMiB, 2048 * kMiB, 2048 * kMiB};
  return 0;
}
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetMemoryInfo_v2(nvmlDevice_t, nvmlMemory_v2_t* m) {
  // The caller must fill in version before the call. The legacy scenario refuses even a correct
  // one, as a driver without this structure would.
  if (m->version != HX::Nvml::kMemoryV2Version || is("legacy")) return HX::Nvml::kArgumentVersionMismatch;
  if (is("vram_util")) return 999;
  if (is("vram_invalid")) {
    // Reports success with more memory used than exists, so the caller has to judge the numbers
    // and not just the return code.
    m->total = 10, m->used = 20;
    return 0;
  }
  m->total = 8192 * kMiB;
  m->reserved = 0;
  m->used = 1024 * kMiB;
  m->free = m->total - m->used;
  return 0;
}
#ifndef HX_FAKE_NVML_PARTIAL
// The 150 in vram_util is beyond the 100 percent that a utilisation can reach.
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetUtilizationRates(nvmlDevice_t, nvmlUtilization_t* u) {
  *u = {is("vram_util") ? 150u : 37u, 5u};
  return 0;
}
#endif
__attribute__((visibility("default"))) nvmlReturn_t nvmlSystemGetDriverVersion(char* out, unsigned size) {
  return copyText("555.42", out, size);
}
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetGraphicsRunningProcesses_v3(nvmlDevice_t d, unsigned* c,
                                                                                         nvmlProcessInfo_t* p) {
  return processes(d, c, p, 100 * kMiB);
}
// Only the older compute list: the monitor falls back to it.
__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetComputeRunningProcesses_v2(nvmlDevice_t d, unsigned* c,
                                                                                        nvmlProcessInfo_t* p) {
  // An empty, successful list keeps compute memory out of the result while the graphics query
  // fails.
  if (is("process_overflow") || is("process_changing")) {  // only the graphics list misbehaves
    *c = 0;
    return 0;
  }
  return processes(d, c, p, 300 * kMiB);
}

}  // extern "C"
