#pragma once
// How many CPUs work may be spread over.

namespace HX {

// The CPUs the calling thread may run on (its affinity mask, as `taskset`,
// cgroup cpusets and container CPU pinning leave it), which may be fewer
// than the hardware threads std::thread::hardware_concurrency() counts;
// that count where the mask cannot be read; never below 1.
int usableCpuCount();

}  // namespace HX
