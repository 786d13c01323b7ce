#pragma once
// The memory a call needs at its peak, as the benchmarks report it: the rise
// of the process's resident high-water mark (VmHWM) over the call, after
// freed heap memory is handed back to the system. Linux only.

#include <malloc.h>

#include <fstream>
#include <functional>
#include <string>

namespace HX::Bench {

// Kilobytes of one /proc/self/status line ("VmRSS", "VmHWM"); 0 when unknown.
inline double statusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  return 0.0;
}

// The rise of the resident high-water mark over one call of `f`, in bytes;
// -1 when the kernel does not let the mark be reset.
inline double peakRiseBytes(const std::function<void()>& f) {
  malloc_trim(0);
  if (!std::ofstream("/proc/self/clear_refs").write("5", 1)) return -1.0;
  const double before = statusKb("VmRSS");
  f();
  return (statusKb("VmHWM") - before) * 1024.0;
}

}  // namespace HX::Bench
