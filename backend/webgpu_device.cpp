/*
 * Implements a graphics device whose only working state is the initialized_ flag. initialize() and
 * shutdown() flip it and print a line, and the destructor runs shutdown() if that has not happened
 * yet. The drawing, state, creation and submission calls do not consult the flag: they go straight
 * to throwNotImplemented(), before or after initialization alike.
 */
#include "backend/webgpu_device.h"

#include <iostream>
#include <stdexcept>
#include <string>

namespace HX::Backend {

namespace {

// The noreturn attribute is what lets functions with a return type, such as createBuffer(), end in
// this call without a return statement. If this helper could ever return, they would run off their
// end, which is undefined behaviour.
[[noreturn]] void throwNotImplemented(const char* name) {
  throw std::runtime_error(std::string("WebGPUDevice::") + name + " is not implemented yet");
}

}  // namespace

WebGPUDevice::~WebGPUDevice() {
  // The test skips the shutdown message for a device that was never initialized or is already shut
  // down. Destructors are noexcept by default, so anything added to shutdown() must not let an
  // exception escape, or the program terminates.
  if (initialized_) shutdown();
}

void WebGPUDevice::initialize() {
  // A repeated call prints nothing and changes nothing. After shutdown() the flag is false again,
  // so the device can be initialized anew.
  if (initialized_) return;
  initialized_ = true;
  std::cout << "WebGPU Device skeleton initialized" << std::endl;
}

void WebGPUDevice::shutdown() {
  if (!initialized_) return;
  initialized_ = false;
  std::cout << "WebGPU Device skeleton shutdown" << std::endl;
}

// The name is passed as a literal because the helper cannot know its caller; keep the two in step
// when a method is renamed.
void WebGPUDevice::beginFrame() { throwNotImplemented("beginFrame"); }
void WebGPUDevice::endFrame() { throwNotImplemented("endFrame"); }
void WebGPUDevice::clear(float, float, float, float) { throwNotImplemented("clear"); }
void WebGPUDevice::setViewport(int, int, int, int) { throwNotImplemented("setViewport"); }
void WebGPUDevice::drawIndexed(uint64_t) { throwNotImplemented("drawIndexed"); }
void WebGPUDevice::drawLines(uint64_t) { throwNotImplemented("drawLines"); }
void WebGPUDevice::drawPoints(uint64_t) { throwNotImplemented("drawPoints"); }
void WebGPUDevice::drawIndexedInstanced(uint64_t, uint64_t) { throwNotImplemented("drawIndexedInstanced"); }
void WebGPUDevice::setDepthTest(bool) { throwNotImplemented("setDepthTest"); }
void WebGPUDevice::setDepthWrite(bool) { throwNotImplemented("setDepthWrite"); }
void WebGPUDevice::setColorWrite(bool) { throwNotImplemented("setColorWrite"); }
void WebGPUDevice::setBlend(bool) { throwNotImplemented("setBlend"); }
void WebGPUDevice::setBlendFunc(BlendFactor, BlendFactor) { throwNotImplemented("setBlendFunc"); }
void WebGPUDevice::setStencilTest(bool) { throwNotImplemented("setStencilTest"); }
void WebGPUDevice::setStencilFunc(StencilFunc, int, uint32_t) { throwNotImplemented("setStencilFunc"); }
void WebGPUDevice::setStencilOp(StencilOp, StencilOp, StencilOp) { throwNotImplemented("setStencilOp"); }
void WebGPUDevice::setStencilWriteMask(uint32_t) { throwNotImplemented("setStencilWriteMask"); }
void WebGPUDevice::setPolygonMode(PolygonMode) { throwNotImplemented("setPolygonMode"); }
void WebGPUDevice::setLineWidth(float) { throwNotImplemented("setLineWidth"); }
void WebGPUDevice::setCullFace(bool) { throwNotImplemented("setCullFace"); }
void WebGPUDevice::setCullFaceMode(CullFaceMode) { throwNotImplemented("setCullFaceMode"); }
void WebGPUDevice::setClearColor(float, float, float, float) { throwNotImplemented("setClearColor"); }
// The descriptor type in the label tells this entry point apart in the message. No argument is
// looked at before the throw, so null initial data makes no difference.
std::unique_ptr<Buffer> WebGPUDevice::createBuffer(const BufferDesc&, const void*) {
  throwNotImplemented("createBuffer(BufferDesc)");
}
void WebGPUDevice::bindUniformBuffer(Buffer*, int) { throwNotImplemented("bindUniformBuffer"); }
std::unique_ptr<Texture> WebGPUDevice::createTexture(const TextureDesc&) { throwNotImplemented("createTexture"); }
// Names its descriptor in the message, unlike the other createTexture overloads, which all report
// plain createTexture.
std::unique_ptr<Texture> WebGPUDevice::createTexture(const TextureResourceDesc&, const TextureInitialData*) {
  throwNotImplemented("createTexture(TextureResourceDesc)");
}
std::unique_ptr<TextureView> WebGPUDevice::createTextureView(Texture*, const TextureViewDesc&) {
  throwNotImplemented("createTextureView");
}
std::unique_ptr<Sampler> WebGPUDevice::createSampler(const SamplerDesc&) { throwNotImplemented("createSampler"); }
std::unique_ptr<RenderTarget> WebGPUDevice::createRenderTarget(const RenderPassDesc&) {
  throwNotImplemented("createRenderTarget");
}
std::unique_ptr<GraphicsPipeline> WebGPUDevice::createGraphicsPipeline(const GraphicsPipelineDesc&) {
  throwNotImplemented("createGraphicsPipeline");
}
std::unique_ptr<BindGroupLayout> WebGPUDevice::createBindGroupLayout(const BindGroupLayoutDesc&) {
  throwNotImplemented("createBindGroupLayout");
}
std::unique_ptr<PipelineLayout> WebGPUDevice::createPipelineLayout(const PipelineLayoutDesc&) {
  throwNotImplemented("createPipelineLayout");
}
std::unique_ptr<BindGroup> WebGPUDevice::createBindGroup(const BindGroupDesc&) { throwNotImplemented("createBindGroup"); }
TextureReadback WebGPUDevice::readTexture(TextureView*) { throwNotImplemented("readTexture"); }
std::unique_ptr<CommandEncoder> WebGPUDevice::createCommandEncoder() { throwNotImplemented("createCommandEncoder"); }
// Throws without touching the command buffer, so the caller's object is unchanged.
void WebGPUDevice::submit(CommandBuffer&) { throwNotImplemented("submit"); }
// The three overloads that take a path throw before using it, so no file is opened and a missing
// file gives the same error as an existing one.
std::unique_ptr<Texture> WebGPUDevice::createTexture(std::string, bool) { throwNotImplemented("createTexture"); }
std::unique_ptr<Texture> WebGPUDevice::createTexture(std::string, bool, const SamplerDesc&) {
  throwNotImplemented("createTexture");
}
std::unique_ptr<Texture> WebGPUDevice::createTexture(std::string, bool, float, float, float) {
  throwNotImplemented("createTexture");
}
std::unique_ptr<Framebuffer> WebGPUDevice::createFramebuffer(const FramebufferDesc&) {
  throwNotImplemented("createFramebuffer");
}

}  // namespace HX::Backend
