#pragma once
// The few NVML types, codes and entry points the resource monitor uses,
// declared locally: the library is opened at run time with dlopen and may be
// absent. Layouts follow NVML's C ABI (64-bit Linux). Private to the monitor
// and to the fake library its tests build.

#include <cstdint>

extern "C" {

typedef int nvmlReturn_t;
typedef struct nvmlDevice_st* nvmlDevice_t;

struct nvmlMemory_t {  // version 1: 24 bytes
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

struct nvmlMemory_v2_t {  // version 2: 40 bytes
  unsigned int version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
};

struct nvmlUtilization_t {
  unsigned int gpu;
  unsigned int memory;
};

struct nvmlProcessInfo_t {  // 24 bytes
  unsigned int pid;
  unsigned long long usedGpuMemory;
  unsigned int gpuInstanceId;
  unsigned int computeInstanceId;
};

typedef nvmlReturn_t (*nvmlInit_v2_fn)();
typedef nvmlReturn_t (*nvmlShutdown_fn)();
typedef const char* (*nvmlErrorString_fn)(nvmlReturn_t);
typedef nvmlReturn_t (*nvmlDeviceGetCount_v2_fn)(unsigned int*);
typedef nvmlReturn_t (*nvmlDeviceGetHandleByIndex_v2_fn)(unsigned int, nvmlDevice_t*);
typedef nvmlReturn_t (*nvmlDeviceGetName_fn)(nvmlDevice_t, char*, unsigned int);
typedef nvmlReturn_t (*nvmlDeviceGetUUID_fn)(nvmlDevice_t, char*, unsigned int);
typedef nvmlReturn_t (*nvmlDeviceGetMemoryInfo_fn)(nvmlDevice_t, nvmlMemory_t*);
typedef nvmlReturn_t (*nvmlDeviceGetMemoryInfo_v2_fn)(nvmlDevice_t, nvmlMemory_v2_t*);
typedef nvmlReturn_t (*nvmlDeviceGetUtilizationRates_fn)(nvmlDevice_t, nvmlUtilization_t*);
typedef nvmlReturn_t (*nvmlSystemGetDriverVersion_fn)(char*, unsigned int);
typedef nvmlReturn_t (*nvmlDeviceGetRunningProcesses_fn)(nvmlDevice_t, unsigned int*, nvmlProcessInfo_t*);

}  // extern "C"

namespace HX::Nvml {

inline constexpr nvmlReturn_t kSuccess = 0;
inline constexpr nvmlReturn_t kNotSupported = 3;
inline constexpr nvmlReturn_t kInsufficientSize = 7;
inline constexpr nvmlReturn_t kFunctionNotFound = 13;
inline constexpr nvmlReturn_t kArgumentVersionMismatch = 25;
// Version 2 of nvmlMemory_v2_t, tagged with its size.
inline constexpr unsigned int kMemoryV2Version = 0x02000028u;
// usedGpuMemory when the driver cannot report it.
inline constexpr unsigned long long kValueNotAvailable = ~0ull;

static_assert(sizeof(nvmlMemory_v2_t) == 40, "NVML version-2 memory record is 40 bytes");
static_assert(sizeof(nvmlProcessInfo_t) == 24, "NVML process record is 24 bytes");

}  // namespace HX::Nvml
