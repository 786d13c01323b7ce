#pragma once
// The abstract graphics device and the resource and recording interfaces it
// hands out. Two styles side by side: immediate state setters and draws that
// act on the current context at once, and a recorded style modelled on
// WebGPU (descriptors create resources; a command encoder records render
// passes; finish() gives a command buffer; submit() executes it).
//
// Ownership: every create operation returns a std::unique_ptr the caller
// owns. Resources must not outlive the context they were created in being
// usable; recorded commands hold raw pointers to targets, pipelines, bind
// groups and buffers, which must outlive the submission.
// Failures are exceptions (std::invalid_argument for bad descriptors,
// std::logic_error for wrong state, std::runtime_error for wrong thread or
// unsupported operations).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/descriptors.h"
#include "backend/profile_types.h"
#include "sim/gpu_array_view.h"

namespace HX::Backend {

// Pixels of a texture read back as floats, rows bottom to top.
struct TextureReadback {
  uint32_t width = 0;
  uint32_t height = 0;
  TextureFormat format = TextureFormat::UNDEFINED;
  TextureAspect aspect = TextureAspect::ALL;
  uint32_t componentCount = 0;  // 1 for R8 and depth formats, else 4
  std::vector<float> data;
};

class Buffer {
 public:
  virtual ~Buffer() = default;
  virtual void bind() = 0;
  virtual void unbind() = 0;
  virtual void setData(const void* data, uint64_t size, uint64_t offset) = 0;
  // Fills the buffer from a GPU array view; false when this buffer cannot.
  virtual bool setExternalData(const Sim::GpuArrayView& view, uint64_t rowCount, uint64_t rowBytes,
                               uint64_t sourceStrideBytes);
  virtual BufferUsage getUsage() const = 0;
  virtual uint64_t getSize() const = 0;  // bytes
};

class Texture {
 public:
  virtual ~Texture() = default;
  virtual void bind(int unit) = 0;
  virtual void unbind() = 0;
  virtual int getWidth() const = 0;
  virtual int getHeight() const = 0;
  virtual TextureFormat getFormat() const = 0;
  virtual TextureUsage getUsage() const = 0;
  virtual uint32_t getMipLevelCount() const = 0;
  virtual uint32_t getSampleCount() const = 0;
  virtual uint32_t getDepthOrArrayLayers() const = 0;
  virtual TextureDimension getDimension() const = 0;
  virtual uint64_t getNativeHandle() const = 0;  // the API object, e.g. for the editor UI
};

class TextureView {
 public:
  virtual ~TextureView() = default;
  virtual Texture* getTexture() const = 0;
  virtual const TextureViewDesc& getDesc() const = 0;
};

class Sampler {
 public:
  virtual ~Sampler() = default;
};

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual const RenderPassDesc& getDesc() const = 0;
  virtual int getWidth() const = 0;
  virtual int getHeight() const = 0;
  virtual uint32_t getSampleCount() const = 0;
};

class Framebuffer {
 public:
  virtual ~Framebuffer() = default;
  virtual void bind() = 0;
  virtual void unbind() = 0;
  virtual void resize(int width, int height) = 0;
  virtual void resolve() = 0;
  virtual void blitToScreen(int width, int height) = 0;
  virtual std::vector<uint8_t> readColorPixels(bool flipVertically) = 0;
  virtual std::vector<uint8_t> readColorPixelsResized(int width, int height, bool flipVertically) = 0;
  virtual Texture* getColorTexture() = 0;
  virtual Texture* getDepthTexture() = 0;
  virtual Texture* getStencilTexture() = 0;
  virtual Texture* getDepthStencilTexture() = 0;
};

class BindGroupLayout {
 public:
  virtual ~BindGroupLayout() = default;
  virtual const BindGroupLayoutDesc& getDesc() const = 0;
};

class PipelineLayout {
 public:
  virtual ~PipelineLayout() = default;
  virtual const PipelineLayoutDesc& getDesc() const = 0;
};

class BindGroup {
 public:
  virtual ~BindGroup() = default;
  virtual const BindGroupDesc& getDesc() const = 0;
};

class GraphicsPipeline {
 public:
  virtual ~GraphicsPipeline() = default;
  virtual const GraphicsPipelineDesc& getDesc() const = 0;
};

class RenderPassEncoder {
 public:
  virtual ~RenderPassEncoder() = default;
  virtual void setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) = 0;
  virtual void setScissor(uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
  virtual void setLineWidth(float width) = 0;
  virtual void setPolygonMode(PolygonMode mode) = 0;
  virtual void setPipeline(GraphicsPipeline* pipeline) = 0;
  virtual void setBindGroup(uint32_t index, BindGroup* group) = 0;
  virtual void setVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset) = 0;
  virtual void setIndexBuffer(Buffer* buffer, IndexFormat format, uint64_t offset) = 0;
  virtual void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) = 0;
  virtual void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                           uint32_t firstInstance) = 0;
  virtual void end() = 0;
};

class CommandBuffer {
 public:
  virtual ~CommandBuffer() = default;
};

class CommandEncoder {
 public:
  virtual ~CommandEncoder() = default;
  virtual std::unique_ptr<RenderPassEncoder> beginRenderPass(RenderTarget* target) = 0;
  // Base: records an UNSUPPORTED GPU sample named by the options in their
  // context (when given), then opens a plain pass.
  virtual std::unique_ptr<RenderPassEncoder> beginRenderPass(RenderTarget* target, const ProfilePassOptions& options);
  virtual std::unique_ptr<CommandBuffer> finish() = 0;
};

// Closing the scope is its destruction.
class ExternalProfileScope {
 public:
  virtual ~ExternalProfileScope() = default;
};

class GraphicsDevice {
 public:
  // Creates the device's profile context (steady clock, 4096 samples a frame).
  GraphicsDevice();
  virtual ~GraphicsDevice();

  virtual ProfilerCapabilities profilerCapabilities() const;
  virtual void prepareProfiler();
  virtual std::vector<ProfileQueryResult> pollProfileResults(uint64_t frameIndex);
  virtual std::unique_ptr<ExternalProfileScope> profileExternalScope(std::string_view name);
  virtual void initialize() = 0;
  virtual void shutdown() = 0;
  virtual BackendType getBackendType() const = 0;
  virtual void setValidationEnabled(bool enabled);
  virtual bool isValidationEnabled() const;
  virtual void beginFrame() = 0;
  virtual void endFrame() = 0;
  virtual void clear(float r, float g, float b, float a) = 0;
  virtual void setViewport(int x, int y, int width, int height) = 0;
  virtual void drawIndexed(uint64_t indexCount) = 0;
  virtual void drawLines(uint64_t vertexCount) = 0;
  virtual void drawPoints(uint64_t vertexCount) = 0;
  virtual void drawIndexedInstanced(uint64_t indexCount, uint64_t instanceCount) = 0;
  virtual void checkError() = 0;
  virtual void setDepthTest(bool enabled) = 0;
  virtual void setDepthWrite(bool enabled) = 0;
  virtual void setColorWrite(bool enabled) = 0;
  virtual void setBlend(bool enabled) = 0;
  virtual void setBlendFunc(BlendFactor src, BlendFactor dst) = 0;
  virtual void setStencilTest(bool enabled) = 0;
  virtual void setStencilFunc(StencilFunc func, int ref, uint32_t mask) = 0;
  virtual void setStencilOp(StencilOp stencilFail, StencilOp depthFail, StencilOp depthPass) = 0;
  virtual void setStencilWriteMask(uint32_t mask) = 0;
  virtual void setPolygonMode(PolygonMode mode) = 0;
  virtual void setLineWidth(float width) = 0;
  virtual void setCullFace(bool enabled) = 0;
  virtual void setCullFaceMode(CullFaceMode mode) = 0;
  virtual void setClearColor(float r, float g, float b, float a) = 0;
  virtual std::unique_ptr<Buffer> createBuffer(const BufferDesc& desc, const void* initialData) = 0;
  virtual void bindUniformBuffer(Buffer* buffer, int bindingPoint) = 0;
  virtual std::unique_ptr<Texture> createTexture(const TextureDesc& desc) = 0;
  // Base: createTexture(desc), ignoring the sampler.
  virtual std::unique_ptr<Texture> createTexture(const TextureDesc& desc, const SamplerDesc& sampler);
  virtual std::unique_ptr<Texture> createTexture(const TextureResourceDesc& desc,
                                                 const TextureInitialData* initialData) = 0;
  virtual std::unique_ptr<Texture> createCubemapTexture(const std::string& crossImagePath);
  virtual std::unique_ptr<Texture> createCubemapTexture(std::vector<std::string> facePaths);
  virtual std::unique_ptr<TextureView> createTextureView(Texture* texture, const TextureViewDesc& desc) = 0;
  virtual std::unique_ptr<Sampler> createSampler(const SamplerDesc& desc) = 0;
  virtual std::unique_ptr<RenderTarget> createRenderTarget(const RenderPassDesc& desc) = 0;
  virtual std::unique_ptr<GraphicsPipeline> createGraphicsPipeline(const GraphicsPipelineDesc& desc) = 0;
  virtual std::unique_ptr<BindGroupLayout> createBindGroupLayout(const BindGroupLayoutDesc& desc) = 0;
  virtual std::unique_ptr<PipelineLayout> createPipelineLayout(const PipelineLayoutDesc& desc) = 0;
  virtual std::unique_ptr<BindGroup> createBindGroup(const BindGroupDesc& desc) = 0;
  virtual TextureReadback readTexture(TextureView* view) = 0;
  virtual std::unique_ptr<CommandEncoder> createCommandEncoder() = 0;
  virtual void submit(CommandBuffer& commandBuffer) = 0;
  virtual std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically) = 0;
  virtual std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically, const SamplerDesc& sampler) = 0;
  // wrap, minFilter, magFilter carry OpenGL enum values.
  virtual std::unique_ptr<Texture> createTexture(std::string path, bool flipVertically, float wrap, float minFilter,
                                                 float magFilter) = 0;
  virtual std::unique_ptr<Framebuffer> createFramebuffer(const FramebufferDesc& desc) = 0;
  // Maps the buffers into CUDA as [instanceCount, 4, 4] float views; false
  // when this backend cannot (callers then take another path).
  virtual bool mapCudaBuffers(const std::vector<Buffer*>& buffers, std::vector<Sim::GpuArrayView>& views,
                              uint64_t instanceCount, uint64_t bytesPerInstance, int deviceId, uint64_t stream);
  virtual void unmapCudaBuffers(const std::vector<Buffer*>& buffers, int deviceId, uint64_t stream);

  const std::shared_ptr<ProfileContext>& profileContext() const { return profileContext_; }
  // Expires when this device is destroyed: holders of its resources that may
  // outlive it (Python objects) check it before touching the context.
  std::weak_ptr<const void> lifetimeToken() const { return alive_; }

 protected:
  std::shared_ptr<ProfileContext> profileContext_;

 private:
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace HX::Backend
