/*
 * Supplies the fallback behaviour a graphics backend inherits when it does not override an
 * optional feature. Profiling requests leave an UNSUPPORTED sample in the device's profile
 * context, and queries answer false or empty so that callers can carry on. Creating a cubemap and
 * unmapping CUDA buffers throw instead, as there is no result to fall back to.
 */
#include "backend/graphics_device.h"

#include <stdexcept>

namespace HX::Backend {

namespace {
constexpr uint64_t kDeviceSampleCapacity = 4096;
}

bool Buffer::setExternalData(const Sim::GpuArrayView&, uint64_t, uint64_t, uint64_t) { return false; }

std::unique_ptr<RenderPassEncoder> CommandEncoder::beginRenderPass(RenderTarget* target,
                                                                   const ProfilePassOptions& options) {
  if (options.context) options.context->gpuSample(options.name, ProfileSampleStatus::UNSUPPORTED);
  return beginRenderPass(target);
}

// The context is held by shared_ptr, so an object that keeps its own copy can still record into it
// after the device is gone.
GraphicsDevice::GraphicsDevice() : profileContext_(std::make_shared<ProfileContext>(nullptr, kDeviceSampleCapacity)) {}

GraphicsDevice::~GraphicsDevice() = default;

ProfilerCapabilities GraphicsDevice::profilerCapabilities() const { return ProfilerCapabilities{}; }

void GraphicsDevice::prepareProfiler() {}

std::vector<ProfileQueryResult> GraphicsDevice::pollProfileResults(uint64_t) { return {}; }

std::unique_ptr<ExternalProfileScope> GraphicsDevice::profileExternalScope(std::string_view name) {
  profileContext_->gpuSample(name, ProfileSampleStatus::UNSUPPORTED);
  return nullptr;
}

void GraphicsDevice::setValidationEnabled(bool) {}

bool GraphicsDevice::isValidationEnabled() const { return false; }

std::unique_ptr<Texture> GraphicsDevice::createTexture(const TextureDesc& desc, const SamplerDesc&) {
  return createTexture(desc);
}

std::unique_ptr<Texture> GraphicsDevice::createCubemapTexture(const std::string&) {
  throw std::runtime_error("cubemap textures are unsupported");
}

std::unique_ptr<Texture> GraphicsDevice::createCubemapTexture(std::vector<std::string>) {
  throw std::runtime_error("cubemap textures are unsupported");
}

bool GraphicsDevice::mapCudaBuffers(const std::vector<Buffer*>&, std::vector<Sim::GpuArrayView>&, uint64_t, uint64_t,
                                    int, uint64_t) {
  return false;
}

// The base mapCudaBuffers always answers false, so a caller that honours its result has nothing
// mapped and does not get here.
void GraphicsDevice::unmapCudaBuffers(const std::vector<Buffer*>&, int, uint64_t) {
  throw std::runtime_error("CUDA buffer unmap is unsupported by this graphics backend");
}

}  // namespace HX::Backend
