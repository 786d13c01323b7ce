/*
 * Picks the table that interop calls go through, an installed fake before the runtime's own, and
 * turns the table's error codes into exceptions. The device scope is built on such a table: it
 * reads the current device, switches only if it must, and switches back through restore() or the
 * destructor.
 */
#include "backend/cuda_interop_api.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace HX::Backend {

// Defined by cuda_runtime_table.cpp when the build links the CUDA runtime.
const CudaInteropApi* cudaRuntimeTable();

namespace {
std::atomic<const CudaInteropApi*> testingApi{nullptr};
}  // namespace

const CudaInteropApi* cudaInteropApi() {
  if (const CudaInteropApi* fake = testingApi.load(std::memory_order_acquire)) return fake;
  return cudaRuntimeTable();
}

bool cudaRuntimeLinked() { return cudaRuntimeTable() != nullptr; }

void setCudaInteropApiForTesting(const CudaInteropApi* api) { testingApi.store(api, std::memory_order_release); }

void checkCudaInterop(const CudaInteropApi& api, int error, const char* call) {
  if (error == 0) return;
  const char* text = api.errorString ? api.errorString(error) : nullptr;
  throw std::runtime_error(std::string(call) + ": " + (text ? text : ("CUDA error " + std::to_string(error))));
}

CudaDeviceScope::CudaDeviceScope(const CudaInteropApi& api, int device) : api_(api) {
  checkCudaInterop(api_, api_.getDevice(&previous_), "cudaGetDevice");
  if (device >= 0 && device != previous_) {
    checkCudaInterop(api_, api_.setDevice(device), "cudaSetDevice");
    // Set only once the switch has succeeded, so neither way out undoes a switch that never
    // happened.
    switched_ = true;
  }
}

CudaDeviceScope::~CudaDeviceScope() {
  if (switched_) api_.setDevice(previous_);
}

void CudaDeviceScope::restore() {
  if (!switched_) return;
  // Cleared before the checked call, so that if it throws, the destructor does not try the same
  // switch again.
  switched_ = false;
  checkCudaInterop(api_, api_.setDevice(previous_), "cudaSetDevice");
}

#ifndef HX_BACKEND_CUDA
const CudaInteropApi* cudaRuntimeTable() { return nullptr; }
#endif

}  // namespace HX::Backend
