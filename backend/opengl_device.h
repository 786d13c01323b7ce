#pragma once
// The OpenGL 4.1 core graphics device. Constructed without GL calls on the
// thread whose context is current; initialize() sets the default pipeline
// state, records that thread as the render thread and publishes the driver
// strings as profile metadata. Buffer and pipeline creation, texture
// read-back, profiler preparation and polling, and submission are refused
// (std::runtime_error) before initialisation and off the render thread; the
// immediate state operations act on the current context at once and check
// nothing. Entry points come from libepoxy.

#include <pthread.h>

#include "backend/graphics_device.h"

namespace HX::Backend {

class OpenGLTimestampPool;

class OpenGLDevice final : public GraphicsDevice {
 public:
  OpenGLDevice() = default;
  ~OpenGLDevice() override;
  OpenGLDevice(const OpenGLDevice&) = delete;
  OpenGLDevice& operator=(const OpenGLDevice&) = delete;

  // Throws std::runtime_error when no OpenGL context is current.
  void initialize() override;
  void shutdown() override;
  BackendType getBackendType() const override { return BackendType::OPENGL; }
  void setValidationEnabled(bool enabled) override { validationEnabled_ = enabled; }
  bool isValidationEnabled() const override { return validationEnabled_; }
  ProfilerCapabilities profilerCapabilities() const override;
  void prepareProfiler() override;
  std::vector<ProfileQueryResult> pollProfileResults(uint64_t frameIndex) override;
  // Null unless this thread records a profile frame; without a timestamp
  // pool the sample is recorded UNSUPPORTED.
  std::unique_ptr<ExternalProfileScope> profileExternalScope(std::string_view name) override;

  void beginFrame() override {}
  void endFrame() override {}
  void clear(float r, float g, float b, float a) override;
  void setViewport(int x, int y, int width, int height) override;
  void drawIndexed(uint64_t indexCount) override;
  void drawLines(uint64_t vertexCount) override;
  void drawPoints(uint64_t vertexCount) override;
  void drawIndexedInstanced(uint64_t indexCount, uint64_t instanceCount) override;
  // Prints the name of the first queued GL error on stdout (nothing for none).
  void checkError() override;
  void setDepthTest(bool enabled) override;
  void setDepthWrite(bool enabled) override;
  void setColorWrite(bool enabled) override;
  void setBlend(bool enabled) override;
  void setBlendFunc(BlendFactor src, BlendFactor dst) override;
  void setStencilTest(bool enabled) override;
  void setStencilFunc(StencilFunc func, int ref, uint32_t mask) override;
  void setStencilOp(StencilOp stencilFail, StencilOp depthFail, StencilOp depthPass) override;
  void setStencilWriteMask(uint32_t mask) override;
  void setPolygonMode(PolygonMode mode) override;
  void setLineWidth(float width) override;
  void setCullFace(bool enabled) override;
  void setCullFaceMode(CullFaceMode mode) override;
  void setClearColor(float r, float g, float b, float a) override;

  std::unique_ptr<Buffer> createBuffer(const BufferDesc& desc, const void* initialData) override;
  void bindUniformBuffer(Buffer* buffer, int bindingPoint) override;
  using GraphicsDevice::createTexture;
  std::unique_ptr<Texture> createTexture(const TextureDesc& desc) override;
  std::unique_ptr<Texture> createTexture(const TextureDesc& desc, const SamplerDesc& sampler) override;
  // Empty when loading failed (a line on stderr says why).
  std::unique_ptr<Texture> createCubemapTexture(const std::string& crossImagePath) override;
  std::unique_ptr<Texture> createCubemapTexture(std::vector<std::string> facePaths) override;
  std::unique_ptr<Texture> createTexture(const TextureResourceDesc& desc,
                                         const TextureInitialData* initialData) override;
  std::unique_ptr<TextureView> createTextureView(Texture* texture, const TextureViewDesc& desc) override;
  std::unique_ptr<Sampler> createSampler(const SamplerDesc& desc) override;
  std::unique_ptr<RenderTarget> createRenderTarget(const RenderPassDesc& desc) override;
  std::unique_ptr<GraphicsPipeline> createGraphicsPipeline(const GraphicsPipelineDesc& desc) override;
  std::unique_ptr<BindGroupLayout> createBindGroupLayout(const BindGroupLayoutDesc& desc) override;
  std::unique_ptr<PipelineLayout> createPipelineLayout(const PipelineLayoutDesc& desc) override;
  std::unique_ptr<BindGroup> createBindGroup(const BindGroupDesc& desc) override;
  TextureReadback readTexture(TextureView* view) override;
  std::unique_ptr<CommandEncoder> createCommandEncoder() override;
  // Replays the buffer between a save and a restore of the GL state it may
  // change; on a replay error the state is restored, the buffer stays
  // unsubmitted and the exception propagates.
  void submit(CommandBuffer& commandBuffer) override;
  std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically) override;
  std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically, const SamplerDesc& sampler) override;
  std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically, float wrap, float minFilter,
                                         float magFilter) override;
  std::unique_ptr<Framebuffer> createFramebuffer(const FramebufferDesc& desc) override;
  // CUDA interop (base answers without a CUDA call table). map: every entry
  // must be an OpenGL buffer of at least instanceCount * bytesPerInstance
  // bytes, else false with no CUDA call; views [instanceCount, 4, 4] FLOAT32
  // in buffer order; on a CUDA failure nothing stays mapped and views is
  // empty. unmap throws std::runtime_error "CUDA transform unmap requires
  // OpenGL buffers" before any CUDA call. The previously current CUDA device
  // is current again on every path.
  bool mapCudaBuffers(const std::vector<Buffer*>& buffers, std::vector<Sim::GpuArrayView>& views,
                      uint64_t instanceCount, uint64_t bytesPerInstance, int deviceId, uint64_t stream) override;
  void unmapCudaBuffers(const std::vector<Buffer*>& buffers, int deviceId, uint64_t stream) override;

  // Cube maps as GL names, 0 on failure (faces +X, -X, +Y, -Y, +Z, -Z).
  unsigned loadCubemap(std::vector<std::string> paths);
  unsigned loadCubemapCross(const std::string& path);

  bool isInitialized() const { return initialized_; }
  // Created by prepareProfiler when timestamps are supported; null otherwise.
  const std::shared_ptr<OpenGLTimestampPool>& timestampPool() const { return timestampPool_; }
  static constexpr uint64_t kTimestampSlots = 256;
  // True when initialised and called on the render thread.
  bool onRenderThread() const;

 private:
  void requireRenderThread(const char* message) const;
  void recordImageUpload(const TextureDesc& desc);
  std::unique_ptr<Texture> wrapCubemap(unsigned name);

  bool initialized_ = false;
  bool validationEnabled_ = false;
  pthread_t renderThread_{};
  std::vector<ProfileQueryResult> completedProfileResults_;
  bool timestampsSupported_ = false;
  std::shared_ptr<OpenGLTimestampPool> timestampPool_;
  uint64_t lastPolledFrame_ = 0;
};

}  // namespace HX::Backend
