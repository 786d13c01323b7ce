#include "foundation/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace HX {

int usableCpuCount() {
  // A set sized for the machine's CPU numbers, which may exceed CPU_SETSIZE.
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  const int possible = std::max({hardware, CPU_SETSIZE, 1});
  cpu_set_t* set = CPU_ALLOC(possible);
  int count = 0;
  if (set != nullptr) {
    const size_t bytes = CPU_ALLOC_SIZE(possible);
    if (sched_getaffinity(0, bytes, set) == 0) count = CPU_COUNT_S(bytes, set);
    CPU_FREE(set);
  }
  return std::max(count > 0 ? count : hardware, 1);
}

}  // namespace HX
