/*
 * Declares a graphics device that can be constructed, queried for its backend type, initialized
 * and shut down, while its rendering interface is present only to satisfy the base class. One flag
 * links the lifecycle methods and the destructor, so shutdown work runs once per initialization.
 */
#pragma once
// Placeholder device for the WebGPU backend type: it initialises and shuts
// down (one line on standard output each), keeps the base profiling and
// CUDA defaults, and every drawing or creation operation throws
// std::runtime_error "WebGPUDevice::<operation> is not implemented yet".

#include "backend/graphics_device.h"

namespace HX::Backend {

// Being final, the class has no further overrides, so the shutdown() call in its destructor
// reaches the version declared here.
class WebGPUDevice final : public GraphicsDevice {
 public:
  WebGPUDevice() = default;
  ~WebGPUDevice() override;

  void initialize() override;
  void shutdown() override;
  // Answers without consulting initialized_, so the type can be queried before initialize() and
  // after shutdown().
  BackendType getBackendType() const override { return BackendType::WEBGPU; }
  void beginFrame() override;
  void endFrame() override;
  void clear(float r, float g, float b, float a) override;
  void setViewport(int x, int y, int width, int height) override;
  void drawIndexed(uint64_t indexCount) override;
  void drawLines(uint64_t vertexCount) override;
  void drawPoints(uint64_t vertexCount) override;
  void drawIndexedInstanced(uint64_t indexCount, uint64_t instanceCount) override;
  // An empty body instead of a throw, so code that calls this routinely gets past it; returning
  // normally says nothing about whether earlier calls succeeded.
  void checkError() override {}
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
  // The using-declaration above is needed because declaring any createTexture here hides all base
  // overloads of that name; without it, those not overridden could not be called through a
  // WebGPUDevice.
  std::unique_ptr<Texture> createTexture(const TextureDesc& desc) override;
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
  void submit(CommandBuffer& commandBuffer) override;
  // The path overloads differ only in what follows the flip flag: nothing, a sampler descriptor,
  // or three floats.
  std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically) override;
  std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically, const SamplerDesc& sampler) override;
  std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically, float wrap, float minFilter,
                                         float magFilter) override;
  std::unique_ptr<Framebuffer> createFramebuffer(const FramebufferDesc& desc) override;

 private:
  // Starts false, so a device that is constructed and destroyed without initialize() prints
  // nothing. Only initialize() sets it and only shutdown() clears it.
  bool initialized_ = false;
};

}  // namespace HX::Backend
