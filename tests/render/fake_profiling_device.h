/*
 * Lets profiler code run against results chosen by a test. A test sets the capabilities and queues
 * results, drives the code that owns the device, and then reads back how often the profiler was
 * prepared and which frames were polled. These public fields are the only state; the remaining
 * overrides exist to make the class concrete and keep no record of their calls. Code run on this
 * device must therefore cope with null resources or not create any.
 */
#pragma once
// A graphics device that draws nothing: every creation returns null and
// every state call does nothing. Profiling is scripted: the capabilities are
// a member, prepareProfiler is counted and pollProfileResults hands out (and
// forgets) the queued results, so the renderer profiler can be tested
// without a GPU.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/graphics_device.h"

namespace HX::Test {

// Each method is marked override, so a changed signature in the interface stops the build here
// instead of leaving a method that is silently never called. A new pure virtual method needs an
// override here too before the class can be instantiated.
class FakeProfilingDevice final : public Backend::GraphicsDevice {
 public:
  using BackendType = Backend::BackendType;
  using BlendFactor = Backend::BlendFactor;
  using StencilFunc = Backend::StencilFunc;
  using StencilOp = Backend::StencilOp;
  using PolygonMode = Backend::PolygonMode;
  using CullFaceMode = Backend::CullFaceMode;
  using Buffer = Backend::Buffer;
  using BufferDesc = Backend::BufferDesc;
  using Texture = Backend::Texture;
  using TextureDesc = Backend::TextureDesc;
  using TextureResourceDesc = Backend::TextureResourceDesc;
  using TextureInitialData = Backend::TextureInitialData;
  using TextureView = Backend::TextureView;
  using TextureViewDesc = Backend::TextureViewDesc;
  using Sampler = Backend::Sampler;
  using SamplerDesc = Backend::SamplerDesc;
  using RenderTarget = Backend::RenderTarget;
  using RenderPassDesc = Backend::RenderPassDesc;
  using GraphicsPipeline = Backend::GraphicsPipeline;
  using GraphicsPipelineDesc = Backend::GraphicsPipelineDesc;
  using BindGroupLayout = Backend::BindGroupLayout;
  using BindGroupLayoutDesc = Backend::BindGroupLayoutDesc;
  using PipelineLayout = Backend::PipelineLayout;
  using PipelineLayoutDesc = Backend::PipelineLayoutDesc;
  using BindGroup = Backend::BindGroup;
  using BindGroupDesc = Backend::BindGroupDesc;
  using TextureReadback = Backend::TextureReadback;
  using CommandEncoder = Backend::CommandEncoder;
  using CommandBuffer = Backend::CommandBuffer;
  using Framebuffer = Backend::Framebuffer;
  using FramebufferDesc = Backend::FramebufferDesc;

  // Returned as it is at the time of the call, so a test may change it between frames.
  Backend::ProfilerCapabilities capabilities;
  // Filled by the test and emptied by the next poll; results for a later poll have to be queued
  // after that.
  std::vector<Backend::ProfileQueryResult> queued;
  int prepareCalls = 0;
  // The frame index of each poll in call order, including polls that found nothing queued.
  std::vector<uint64_t> polledFrames;

  Backend::ProfilerCapabilities profilerCapabilities() const override { return capabilities; }
  void prepareProfiler() override { ++prepareCalls; }
  std::vector<Backend::ProfileQueryResult> pollProfileResults(uint64_t frameIndex) override {
    // The index is only recorded. It does not select results, so a test decides itself which
    // frames its queued results claim to belong to.
    polledFrames.push_back(frameIndex);
    // The exchange returns the old vector and leaves an empty one: with two results queued, the
    // first poll gets both and the second gets none.
    return std::exchange(queued, {});
  }

  void initialize() override {}
  void shutdown() override {}
  // Code that branches on the backend takes its OpenGL path, although no context exists.
  BackendType getBackendType() const override { return Backend::BackendType::OPENGL; }
  void beginFrame() override {}
  void endFrame() override {}
  void clear(float, float, float, float) override {}
  void setViewport(int, int, int, int) override {}
  void drawIndexed(uint64_t) override {}
  void drawLines(uint64_t) override {}
  void drawPoints(uint64_t) override {}
  void drawIndexedInstanced(uint64_t, uint64_t) override {}
  void checkError() override {}
  void setDepthTest(bool) override {}
  void setDepthWrite(bool) override {}
  void setColorWrite(bool) override {}
  void setBlend(bool) override {}
  void setBlendFunc(BlendFactor, BlendFactor) override {}
  void setStencilTest(bool) override {}
  void setStencilFunc(StencilFunc, int, uint32_t) override {}
  void setStencilOp(StencilOp, StencilOp, StencilOp) override {}
  void setStencilWriteMask(uint32_t) override {}
  void setPolygonMode(PolygonMode) override {}
  void setLineWidth(float) override {}
  void setCullFace(bool) override {}
  void setCullFaceMode(CullFaceMode) override {}
  void setClearColor(float, float, float, float) override {}
  // The empty braces give a null unique_ptr, here and in the other create methods, so a caller
  // that dereferences the result crashes.
  std::unique_ptr<Buffer> createBuffer(const BufferDesc&, const void*) override { return {}; }
  void bindUniformBuffer(Buffer*, int) override {}
  std::unique_ptr<Texture> createTexture(const TextureDesc&) override { return {}; }
  std::unique_ptr<Texture> createTexture(const TextureResourceDesc&, const TextureInitialData*) override { return {}; }
  std::unique_ptr<TextureView> createTextureView(Texture*, const TextureViewDesc&) override { return {}; }
  std::unique_ptr<Sampler> createSampler(const SamplerDesc&) override { return {}; }
  std::unique_ptr<RenderTarget> createRenderTarget(const RenderPassDesc&) override { return {}; }
  std::unique_ptr<GraphicsPipeline> createGraphicsPipeline(const GraphicsPipelineDesc&) override { return {}; }
  std::unique_ptr<BindGroupLayout> createBindGroupLayout(const BindGroupLayoutDesc&) override { return {}; }
  std::unique_ptr<PipelineLayout> createPipelineLayout(const PipelineLayoutDesc&) override { return {}; }
  std::unique_ptr<BindGroup> createBindGroup(const BindGroupDesc&) override { return {}; }
  // Returned by value, so the caller gets a value-initialised readback and not a null pointer.
  TextureReadback readTexture(TextureView*) override { return {}; }
  // A caller gets no encoder either, so no commands can be recorded through this device.
  std::unique_ptr<CommandEncoder> createCommandEncoder() override { return {}; }
  void submit(CommandBuffer&) override {}
  std::unique_ptr<Texture> createTexture(std::string, bool) override { return {}; }
  std::unique_ptr<Texture> createTexture(std::string, bool, const SamplerDesc&) override { return {}; }
  std::unique_ptr<Texture> createTexture(std::string, bool, float, float, float) override { return {}; }
  std::unique_ptr<Framebuffer> createFramebuffer(const FramebufferDesc&) override { return {}; }
};

}  // namespace HX::Test
