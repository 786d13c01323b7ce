/*
 * Sets GL state, issues draws, creates GPU resources, submits recorded command buffers, collects
 * GPU timings and shares buffers with CUDA. initialize needs a current GL context and remembers
 * the calling thread, which requireRenderThread then enforces for the calls that check it. The
 * immediate setters and draws act on whatever is bound in that context, while encoded work is
 * recorded first and reaches GL in submit. The profile context and the timestamp pool are shared
 * state: prepareProfiler creates the pool, encoders and external scopes take leases from it,
 * pollProfileResults drains it, and shutdown keeps its last results for a later poll.
 */
#include "backend/opengl_device.h"

#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "backend/cuda_interop_api.h"
#include "backend/gl_context.h"
#include "backend/opengl_buffer.h"
#include "backend/opengl_commands.h"
#include "backend/opengl_framebuffer.h"
#include "backend/opengl_pipeline.h"
#include "backend/opengl_render_target.h"
#include "backend/opengl_texture.h"
#include "backend/opengl_timestamp_pool.h"

namespace HX::Backend {

namespace {

// The enum value is used directly as an index, so the table has to follow the order of
// BlendFactor. A value past the last entry becomes GL_ONE instead of reading outside the array.
GLenum toGLBlendFactor(BlendFactor f) {
  constexpr std::array<GLenum, 6> kFactors{GL_ZERO,      GL_ONE,           GL_SRC_ALPHA,
                                           GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
  const auto i = static_cast<size_t>(f);
  return i < kFactors.size() ? kFactors[i] : GL_ONE;
}

// Indexes by enum value like the blend table. GL_ALWAYS has no entry of its own: index 7 or higher
// falls through to it, so a comparison added to the enum needs a table entry or it will pass every
// fragment.
GLenum toGLStencilFunc(StencilFunc f) {
  constexpr std::array<GLenum, 7> kFuncs{GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL};
  const auto i = static_cast<size_t>(f);
  return i < kFuncs.size() ? kFuncs[i] : GL_ALWAYS;
}

GLenum toGLStencilOp(StencilOp op) {
  // Index 0 (KEEP) and anything out of range keep the stencil value.
  constexpr std::array<GLenum, 8> kOps{GL_KEEP,   GL_ZERO, GL_REPLACE,   GL_INCR,
                                       GL_DECR,   GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  const auto i = static_cast<size_t>(op);
  return i < kOps.size() ? kOps[i] : GL_KEEP;
}

void setEnabled(GLenum cap, bool enabled) {
  if (enabled) {
    glEnable(cap);
  } else {
    glDisable(cap);
  }
}

// glGetString returns null on failure, and building a std::string from null is undefined, so a
// placeholder is returned instead.
std::string glString(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text ? std::string(text) : std::string("unavailable");
}

// Codes not listed, including GL_NO_ERROR, give an empty string and never null, so the result can
// be streamed directly.
const char* glErrorName(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return "";
  }
}

}  // namespace

OpenGLDevice::~OpenGLDevice() {
  if (initialized_) shutdown();
}

// A repeated call does nothing, so the first successful call decides which thread is the render
// thread. initialized_ is set only after the GL queries, so an exception on the way leaves the
// device uninitialized and the call can be repeated.
void OpenGLDevice::initialize() {
  if (initialized_) return;
  // epoxy aborts the process on a GL call without a current context.
  if (!currentGLContext()) throw std::runtime_error("OpenGL device requires a current OpenGL context");
  glEnable(GL_DEPTH_TEST);
  // Lets vertex shaders set the point size through gl_PointSize; without it GL uses the fixed size
  // from glPointSize.
  glEnable(GL_PROGRAM_POINT_SIZE);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  renderThread_ = pthread_self();
  timestampsSupported_ = OpenGLTimestampPool::supported();
  profileContext_->setDeviceMetadata({
      {"gpu", glString(GL_RENDERER)},
      {"vendor", glString(GL_VENDOR)},
      {"driver_gl_version", glString(GL_VERSION)},
  });
  initialized_ = true;
  std::cout << "OpenGL Device initialized" << std::endl;
}

// Results the pool hands back while closing move to completedProfileResults_, where the next
// pollProfileResults finds them. reset drops only the device's reference: an external scope still
// open holds its own, so the pool object outlives this call until that scope ends.
void OpenGLDevice::shutdown() {
  if (!initialized_) return;
  if (timestampPool_) {
    std::vector<ProfileQueryResult> lost = timestampPool_->shutdown();
    completedProfileResults_.insert(completedProfileResults_.end(), lost.begin(), lost.end());
    timestampPool_.reset();
  }
  timestampsSupported_ = false;
  initialized_ = false;
  std::cout << "OpenGL Device shutdown" << std::endl;
}

// initialized_ is tested first because renderThread_ is set only by initialize. Before that call
// and after shutdown no thread counts as the render thread, so requireRenderThread throws on each
// of them.
bool OpenGLDevice::onRenderThread() const { return initialized_ && pthread_equal(renderThread_, pthread_self()) != 0; }

void OpenGLDevice::requireRenderThread(const char* message) const {
  if (!onRenderThread()) throw std::runtime_error(message);
}

ProfilerCapabilities OpenGLDevice::profilerCapabilities() const {
  ProfilerCapabilities caps;
  caps.gpu_timestamps = caps.pass_timestamps = caps.external_timestamps = timestampsSupported_;
  // The initialized_ test comes first so that glDebugAvailable is not called before initialize has
  // confirmed a GL context.
  caps.debug_groups = initialized_ && glDebugAvailable();
  caps.timestamp_capacity = timestampsSupported_ ? 512 : 0;
  return caps;
}

// Creates the pool once; later calls return early while it exists. Until this has run, encoders
// get a null pool and profileExternalScope reports its samples as UNSUPPORTED. After a shutdown
// the device must be initialized again first, since the thread check fails otherwise.
void OpenGLDevice::prepareProfiler() {
  requireRenderThread("profiler preparation requires the render thread");
  if (!timestampsSupported_ || timestampPool_) return;
  timestampPool_ = std::make_shared<OpenGLTimestampPool>(kTimestampSlots);
  timestampPool_->poll(lastPolledFrame_);  // starts the pool at the current frame; nothing is in use
}

// The thread check applies only while the device is initialized, so results saved by shutdown can
// still be fetched afterwards. If shutdown saved three results, the next poll returns those three
// and the one after it returns none.
std::vector<ProfileQueryResult> OpenGLDevice::pollProfileResults(uint64_t frameIndex) {
  if (initialized_ && !onRenderThread()) throw std::runtime_error("profiler polling requires the render thread");
  // Stored even when there is no pool, because prepareProfiler uses it to start a new pool at the
  // current frame.
  lastPolledFrame_ = frameIndex;
  // The exchange empties the member, so each saved result is handed out once. Saved results come
  // before the ones polled now.
  std::vector<ProfileQueryResult> results = std::exchange(completedProfileResults_, {});
  if (timestampPool_) {
    std::vector<ProfileQueryResult> polled = timestampPool_->poll(frameIndex);
    results.insert(results.end(), polled.begin(), polled.end());
  }
  return results;
}

namespace {
// Times work done outside the command interface: begin at construction, end
// at destruction.
class OpenGLExternalProfileScope final : public ExternalProfileScope {
 public:
  // Writes the begin timestamp at once. Sharing ownership of the pool keeps it alive for the
  // destructor even if the device has dropped it in the meantime.
  OpenGLExternalProfileScope(std::shared_ptr<OpenGLTimestampPool> pool,
                             std::shared_ptr<OpenGLTimestampPool::Lease> lease)
      : pool_(std::move(pool)), lease_(std::move(lease)) {
    pool_->write(lease_, false);
  }
  ~OpenGLExternalProfileScope() override {
    // Destructors are noexcept by default, so an exception leaving this one would terminate the
    // process.
    try {
      pool_->write(lease_, true);
    } catch (...) {
      // A scope closed after shutdown or on another thread loses its sample.
    }
  }
  OpenGLExternalProfileScope(const OpenGLExternalProfileScope&) = delete;
  OpenGLExternalProfileScope& operator=(const OpenGLExternalProfileScope&) = delete;

 private:
  std::shared_ptr<OpenGLTimestampPool> pool_;
  std::shared_ptr<OpenGLTimestampPool::Lease> lease_;
};
}  // namespace

// Null means the work is not timed, and callers must accept it. It is returned when this thread is
// not recording, when there is no pool, and when the pool has no lease to give; only the missing
// pool is recorded here as an UNSUPPORTED sample.
std::unique_ptr<ExternalProfileScope> OpenGLDevice::profileExternalScope(std::string_view name) {
  if (!profileContext_->isRecordingOnThisThread()) return nullptr;
  if (!timestampPool_) {
    profileContext_->gpuSample(name, ProfileSampleStatus::UNSUPPORTED);
    return nullptr;
  }
  auto lease = timestampPool_->reserve({profileContext_.get(), name});
  if (!lease) return nullptr;
  return std::make_unique<OpenGLExternalProfileScope>(timestampPool_, std::move(lease));
}

// glClear obeys the write masks, so a buffer whose writes were turned off by setColorWrite,
// setDepthWrite or setStencilWriteMask keeps its contents. The colour also stays set as the GL
// clear colour for later clears.
void OpenGLDevice::clear(float r, float g, float b, float a) {
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void OpenGLDevice::setClearColor(float r, float g, float b, float a) { glClearColor(r, g, b, a); }
void OpenGLDevice::setViewport(int x, int y, int width, int height) { glViewport(x, y, width, height); }
void OpenGLDevice::setDepthTest(bool enabled) { setEnabled(GL_DEPTH_TEST, enabled); }
void OpenGLDevice::setDepthWrite(bool enabled) { glDepthMask(enabled ? GL_TRUE : GL_FALSE); }
void OpenGLDevice::setColorWrite(bool enabled) {
  const GLboolean on = enabled ? GL_TRUE : GL_FALSE;
  glColorMask(on, on, on, on);
}
void OpenGLDevice::setBlend(bool enabled) { setEnabled(GL_BLEND, enabled); }
void OpenGLDevice::setBlendFunc(BlendFactor src, BlendFactor dst) { glBlendFunc(toGLBlendFactor(src), toGLBlendFactor(dst)); }
void OpenGLDevice::setStencilTest(bool enabled) { setEnabled(GL_STENCIL_TEST, enabled); }
void OpenGLDevice::setStencilFunc(StencilFunc func, int ref, uint32_t mask) { glStencilFunc(toGLStencilFunc(func), ref, mask); }
void OpenGLDevice::setStencilOp(StencilOp stencilFail, StencilOp depthFail, StencilOp depthPass) {
  glStencilOp(toGLStencilOp(stencilFail), toGLStencilOp(depthFail), toGLStencilOp(depthPass));
}
void OpenGLDevice::setStencilWriteMask(uint32_t mask) { glStencilMask(mask); }
// Anything other than LINE or POINT selects filled polygons. Both faces are set together because
// core profiles accept only GL_FRONT_AND_BACK.
void OpenGLDevice::setPolygonMode(PolygonMode mode) {
  const GLenum glMode = mode == PolygonMode::LINE ? GL_LINE : mode == PolygonMode::POINT ? GL_POINT : GL_FILL;
  glPolygonMode(GL_FRONT_AND_BACK, glMode);
}
void OpenGLDevice::setLineWidth(float width) { glLineWidth(clampLineWidth(width)); }
void OpenGLDevice::setCullFace(bool enabled) { setEnabled(GL_CULL_FACE, enabled); }
void OpenGLDevice::setCullFaceMode(CullFaceMode mode) { glCullFace(mode == CullFaceMode::BACK ? GL_BACK : GL_FRONT); }

// The null pointer is byte offset 0 into the bound index buffer, so the caller must already have
// bound a program and a vertex array with 32-bit indices. The draw is also reported to the profile
// context, here as one instance.
void OpenGLDevice::drawIndexed(uint64_t indexCount) {
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT, nullptr);
  profileContext_->recordDraw(PrimitiveTopology::TRIANGLE_LIST, indexCount, 1, true);
}

void OpenGLDevice::drawIndexedInstanced(uint64_t indexCount, uint64_t instanceCount) {
  glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT, nullptr,
                          static_cast<GLsizei>(instanceCount));
  profileContext_->recordDraw(PrimitiveTopology::TRIANGLE_LIST, indexCount, instanceCount, true);
}

// GL_LINES takes vertices in pairs, so 6 vertices draw 3 separate segments. The profiler receives
// the vertex count, not the number of segments.
void OpenGLDevice::drawLines(uint64_t vertexCount) {
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(vertexCount));
  profileContext_->recordDraw(PrimitiveTopology::LINE_LIST, vertexCount, 1, false);
}

void OpenGLDevice::drawPoints(uint64_t vertexCount) {
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertexCount));
  profileContext_->recordDraw(PrimitiveTopology::POINT_LIST, vertexCount, 1, false);
}

// glGetError clears the flag it returns, so an error printed here is no longer visible to a later
// check.
void OpenGLDevice::checkError() {
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) std::cout << glErrorName(error) << std::endl;
}

// The profiling scope lives until the return, so its time covers the buffer's construction and any
// initial upload done there.
std::unique_ptr<Buffer> OpenGLDevice::createBuffer(const BufferDesc& desc, const void* initialData) {
  requireRenderThread("OpenGL buffers must be created on the render thread");
  auto scope = profileContext_->cpuScope("upload/buffer_create");
  return std::make_unique<OpenGLBuffer>(desc, initialData, profileContext_);
}

void OpenGLDevice::bindUniformBuffer(Buffer* buffer, int bindingPoint) {
  // dynamic_cast gives null both for a null pointer and for another backend's buffer, so either
  // one ends in the exception below.
  auto* glBuffer = dynamic_cast<OpenGLBuffer*>(buffer);
  if (!glBuffer) throw std::invalid_argument("bindUniformBuffer requires an OpenGL buffer");
  glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(bindingPoint), glBuffer->glName());
}

std::unique_ptr<Texture> OpenGLDevice::createTexture(const TextureResourceDesc& desc,
                                                     const TextureInitialData* initialData) {
  auto scope = profileContext_->cpuScope("upload/texture");
  auto texture = std::make_unique<OpenGLTexture>(desc, initialData);
  if (initialData) {
    // Widening the width first makes the whole product 64-bit. A 1024 by 1024 texture at 4 bytes
    // per pixel counts as 4194304 bytes. Textures created without initial data add nothing.
    profileContext_->recordTextureUpload(uint64_t{desc.width} * desc.height * toGLTextureFormat(desc.format).bytesPerPixel);
  }
  return texture;
}

// The view refers to the texture by raw pointer while the caller owns the texture, so the texture
// has to outlive the view; readTexture later reaches it through the view.
std::unique_ptr<TextureView> OpenGLDevice::createTextureView(Texture* texture, const TextureViewDesc& desc) {
  auto* glTexture = dynamic_cast<OpenGLTexture*>(texture);
  if (!glTexture) throw std::invalid_argument("OpenGLDevice::createTextureView requires an OpenGL texture");
  return std::make_unique<OpenGLTextureView>(glTexture, desc);
}

std::unique_ptr<Sampler> OpenGLDevice::createSampler(const SamplerDesc& desc) {
  return std::make_unique<OpenGLSampler>(desc);
}

std::unique_ptr<RenderTarget> OpenGLDevice::createRenderTarget(const RenderPassDesc& desc) {
  return std::make_unique<OpenGLRenderTarget>(desc);
}

std::unique_ptr<GraphicsPipeline> OpenGLDevice::createGraphicsPipeline(const GraphicsPipelineDesc& desc) {
  requireRenderThread("OpenGL pipelines must be created on the render thread");
  return std::make_unique<OpenGLGraphicsPipeline>(desc);
}

std::unique_ptr<BindGroupLayout> OpenGLDevice::createBindGroupLayout(const BindGroupLayoutDesc& desc) {
  return std::make_unique<OpenGLBindGroupLayout>(desc);
}

std::unique_ptr<PipelineLayout> OpenGLDevice::createPipelineLayout(const PipelineLayoutDesc& desc) {
  return std::make_unique<OpenGLPipelineLayout>(desc);
}

std::unique_ptr<BindGroup> OpenGLDevice::createBindGroup(const BindGroupDesc& desc) {
  return std::make_unique<OpenGLBindGroup>(desc);
}

// Encoders may be made on other threads, but those get no pool. Testing the thread first also
// means that timestampPool_, which prepareProfiler and shutdown change, is read only on the render
// thread.
std::unique_ptr<CommandEncoder> OpenGLDevice::createCommandEncoder() {
  return makeOpenGLCommandEncoder(profileContext_, onRenderThread() ? timestampPool_ : nullptr);
}

void OpenGLDevice::submit(CommandBuffer& commandBuffer) {
  requireRenderThread("OpenGL command buffers must be submitted on the render thread");
  auto scope = profileContext_->cpuScope("submit");
  submitOpenGLCommands(commandBuffer, *profileContext_, timestampPool_.get(), validationEnabled_);
}

std::unique_ptr<Texture> OpenGLDevice::createTexture(const TextureDesc& desc) {
  auto scope = profileContext_->cpuScope("upload/texture");
  auto texture = std::make_unique<OpenGLTexture>(desc);
  // Counted after construction, so a texture whose constructor throws does not appear in the
  // upload figures.
  recordImageUpload(desc);
  return texture;
}

std::unique_ptr<Texture> OpenGLDevice::createTexture(const TextureDesc& desc, const SamplerDesc& sampler) {
  auto scope = profileContext_->cpuScope("upload/texture");
  auto texture = std::make_unique<OpenGLTexture>(desc, sampler);
  recordImageUpload(desc);
  return texture;
}

// Counts one byte per channel: 256 by 128 pixels with 3 channels give 98304 bytes. A description
// without pixels uploads nothing and is skipped.
void OpenGLDevice::recordImageUpload(const TextureDesc& desc) {
  if (!desc.data) return;
  profileContext_->recordTextureUpload(static_cast<uint64_t>(desc.height) * static_cast<uint64_t>(desc.width) *
                                       static_cast<uint64_t>(desc.channels));
}

namespace {
// Frees the decoded pixels on every path out of a file-texture creation.
struct LoadedImage {
  TextureDesc desc;
  LoadedImage(std::string path, bool flip) : desc(loadImage(std::move(path), flip)) {}
  ~LoadedImage() { freeImage(desc); }
  // Copying is disabled because two copies would free the same pixels.
  LoadedImage(const LoadedImage&) = delete;
  LoadedImage& operator=(const LoadedImage&) = delete;
};
}  // namespace

// The image is destroyed only after the called overload has built the texture, so the pixels stay
// valid throughout the upload. That overload opens the profiling scope, so decoding the file is
// not part of the measured time.
std::unique_ptr<Texture> OpenGLDevice::createTexture(std::string path, bool flipVertically) {
  LoadedImage image(std::move(path), flipVertically);
  return createTexture(image.desc);
}

std::unique_ptr<Texture> OpenGLDevice::createTexture(std::string path, bool flipVertically, const SamplerDesc& sampler) {
  LoadedImage image(std::move(path), flipVertically);
  return createTexture(image.desc, sampler);
}

std::unique_ptr<Texture> OpenGLDevice::createTexture(std::string path, bool flipVertically, float wrap, float minFilter,
                                                     float magFilter) {
  // Opened before the file is loaded, so this overload's measured time includes decoding.
  auto scope = profileContext_->cpuScope("upload/texture");
  LoadedImage image(std::move(path), flipVertically);
  auto texture = std::make_unique<OpenGLTexture>(image.desc, wrap, minFilter, magFilter);
  recordImageUpload(image.desc);
  return texture;
}

unsigned OpenGLDevice::loadCubemap(std::vector<std::string> paths) { return loadCubemapFaces(paths); }

unsigned OpenGLDevice::loadCubemapCross(const std::string& path) { return loadCubemapCrossImage(path); }

// Takes over a raw cubemap name, with 0 meaning there is none and giving null. The size is read
// from level 0 of the positive X face and stands for the whole cubemap. Afterwards the cubemap
// binding of the active texture unit is 0, not its earlier value.
std::unique_ptr<Texture> OpenGLDevice::wrapCubemap(unsigned name) {
  if (name == 0) return nullptr;
  GLint width = 0;
  GLint height = 0;
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  try {
    return std::make_unique<OpenGLTexture>(name, width, height);
  } catch (...) {
    // If construction fails, no object has taken charge of the name, so it is deleted here before
    // the exception continues.
    glDeleteTextures(1, &name);
    throw;
  }
}

std::unique_ptr<Texture> OpenGLDevice::createCubemapTexture(const std::string& crossImagePath) {
  return wrapCubemap(loadCubemapCross(crossImagePath));
}

std::unique_ptr<Texture> OpenGLDevice::createCubemapTexture(std::vector<std::string> facePaths) {
  return wrapCubemap(loadCubemap(std::move(facePaths)));
}

// Maps all buffers in one CUDA call and describes each as an array of 4 by 4 float matrices. False
// means a buffer is not an OpenGL one or is too small, and views is then empty; CUDA failures
// throw. After success the caller must call unmapCudaBuffers before GL uses the buffers again.
bool OpenGLDevice::mapCudaBuffers(const std::vector<Buffer*>& buffers, std::vector<Sim::GpuArrayView>& views,
                                  uint64_t instanceCount, uint64_t bytesPerInstance, int deviceId, uint64_t stream) {
  views.clear();
  const CudaInteropApi* api = cudaInteropApi();
  if (!api) return GraphicsDevice::mapCudaBuffers(buffers, views, instanceCount, bytesPerInstance, deviceId, stream);
  if (buffers.empty()) return true;
  // Every entry is checked before the first CUDA call, so a refusal leaves
  // nothing registered, mapped or switched.
  const bool overflow = bytesPerInstance != 0 && instanceCount > UINT64_MAX / bytesPerInstance;
  // This product can wrap, but the loop tests overflow before it compares sizes, so a wrapped
  // value is never relied on. With 64 bytes per instance, 1000 instances need 64000 bytes, and
  // counts above 288230376151711743 are refused.
  const uint64_t needed = instanceCount * bytesPerInstance;
  std::vector<OpenGLBuffer*> glBuffers;
  glBuffers.reserve(buffers.size());
  for (Buffer* buffer : buffers) {
    auto* glBuffer = dynamic_cast<OpenGLBuffer*>(buffer);
    if (!glBuffer || overflow || glBuffer->getSize() < needed) return false;
    glBuffers.push_back(glBuffer);
  }
  CudaDeviceScope device(*api, deviceId);
  std::vector<CudaGraphicsResource> resources;
  resources.reserve(glBuffers.size());
  for (OpenGLBuffer* glBuffer : glBuffers) resources.push_back(glBuffer->cudaResource(*api));
  const int count = static_cast<int>(resources.size());
  // Stays outside the try block because the handler unmaps the whole batch, which is right only
  // once mapping has succeeded.
  checkCudaInterop(*api, api->graphicsMapResources(count, resources.data(), stream), "cudaGraphicsMapResources(batch)");
  try {
    views.reserve(resources.size());
    for (CudaGraphicsResource resource : resources) {
      void* pointer = nullptr;
      size_t mappedSize = 0;
      checkCudaInterop(*api, api->graphicsResourceGetMappedPointer(&pointer, &mappedSize, resource),
                       "cudaGraphicsResourceGetMappedPointer(batch)");
      if (mappedSize < needed) throw std::runtime_error("mapped OpenGL transform buffer is too small");
      Sim::GpuArrayView& view = views.emplace_back();
      view.data = pointer;
      view.memory_type = Sim::SimMemoryType::OPENGL_BUFFER;
      view.dtype = Sim::SimDType::FLOAT32;
      // The memory still belongs to the GL buffer, so the pointer must not be freed or used after
      // the unmap.
      view.lifetime = Sim::SimLifetimePolicy::BORROWED;
      view.device_id = deviceId;
      view.shape = {static_cast<int64_t>(instanceCount), 4, 4};
      // Strides count floats, not bytes: one matrix spans 16 floats, or 64 bytes. Element (2, 1,
      // 3) lies at 2*16 + 1*4 + 3 = 39 floats, which is byte 156.
      view.strides = {16, 4, 1};
      view.stream_handle = stream;
    }
  } catch (...) {
    // The views would point into memory that is no longer mapped.
    views.clear();
    // The result is ignored so that the exception already in flight is the one the caller sees.
    api->graphicsUnmapResources(count, resources.data(), stream);
    throw;
  }
  device.restore();
  return true;
}

// Counterpart of mapCudaBuffers, to be called with the same buffers, device and stream. Unlike
// mapping, which returns false, a foreign or null buffer throws here, and it does so before any
// CUDA call, so the batch is then still mapped. An empty list does nothing.
void OpenGLDevice::unmapCudaBuffers(const std::vector<Buffer*>& buffers, int deviceId, uint64_t stream) {
  const CudaInteropApi* api = cudaInteropApi();
  if (!api) return GraphicsDevice::unmapCudaBuffers(buffers, deviceId, stream);
  if (buffers.empty()) return;
  std::vector<OpenGLBuffer*> glBuffers;
  glBuffers.reserve(buffers.size());
  for (Buffer* buffer : buffers) {
    auto* glBuffer = dynamic_cast<OpenGLBuffer*>(buffer);
    if (!glBuffer) throw std::runtime_error("CUDA transform unmap requires OpenGL buffers");
    glBuffers.push_back(glBuffer);
  }
  CudaDeviceScope device(*api, deviceId);
  std::vector<CudaGraphicsResource> resources;
  resources.reserve(glBuffers.size());
  for (OpenGLBuffer* glBuffer : glBuffers) resources.push_back(glBuffer->cudaResource(*api));
  checkCudaInterop(*api, api->graphicsUnmapResources(static_cast<int>(resources.size()), resources.data(), stream),
                   "cudaGraphicsUnmapResources(batch)");
  device.restore();
}

std::unique_ptr<Framebuffer> OpenGLDevice::createFramebuffer(const FramebufferDesc& desc) {
  return std::make_unique<OpenGLFramebuffer>(desc);
}

// Copies mip level 0 into floats through a temporary read framebuffer. The first row of the result
// is the one at y = 0 in GL's coordinates, the bottom row. Validation comes before any GL object
// is created, so those exceptions leave no GL state to undo.
TextureReadback OpenGLDevice::readTexture(TextureView* view) {
  requireRenderThread("OpenGL texture readback must run on the render thread");
  auto* glView = dynamic_cast<OpenGLTextureView*>(view);
  if (!glView) throw std::invalid_argument("readTexture requires an OpenGL texture view");
  OpenGLTexture* texture = glView->getTexture();
  if (!hasFlag(texture->getUsage(), TextureUsage::COPY_SRC)) {
    throw std::invalid_argument("readTexture requires CopySrc texture usage");
  }
  // A multisampled texture cannot be read through a framebuffer; refusing it
  // here leaves no GL error queued.
  if (texture->glTarget() != GL_TEXTURE_2D) throw std::runtime_error("readTexture framebuffer is incomplete");
  const TextureFormat format = texture->getFormat();
  const bool depth = isDepthFormat(format);
  TextureReadback result;
  result.width = static_cast<uint32_t>(texture->getWidth());
  result.height = static_cast<uint32_t>(texture->getHeight());
  result.format = format;
  result.aspect = glView->getDesc().aspect;
  // Depth and R8 formats yield one float per pixel, the others four. A 640 by 480 colour texture
  // therefore needs 1228800 floats, and a depth texture of that size 307200.
  result.componentCount = depth || format == TextureFormat::R8_UNORM ? 1 : 4;
  result.data.resize(uint64_t{result.width} * result.height * result.componentCount);

  GLint previousDraw = 0;
  GLint previousRead = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  if (depth) {
    // A packed depth and stencil texture goes on the combined attachment point, although only its
    // depth is read below.
    const GLenum point = format == TextureFormat::DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, point, GL_TEXTURE_2D, texture->glName(), 0);
    // There is no colour attachment in this case, and a read buffer that names a missing one can
    // make the framebuffer incomplete.
    glReadBuffer(GL_NONE);
  } else {
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->glName(), 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  }
  // Only remembered here and thrown at the end, so that an incomplete framebuffer is still deleted
  // and the earlier bindings come back first.
  const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete && !result.data.empty()) {
    const GLenum glFormat = depth ? GL_DEPTH_COMPONENT : result.componentCount == 1 ? GL_RED : GL_RGBA;
    // Each row is a whole number of 4-byte floats, so this alignment adds no padding and the rows
    // fill result.data without gaps. A row of 3 depth values takes exactly 12 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, texture->getWidth(), texture->getHeight(), glFormat, GL_FLOAT, result.data.data());
  }
  // Deleting a bound framebuffer resets its binding to 0, so the saved bindings are restored after
  // this call, not before it.
  glDeleteFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
  if (!complete) throw std::runtime_error("readTexture framebuffer is incomplete");
  return result;
}

}  // namespace HX::Backend
