/*
 * Records render passes as a list of typed commands and replays that list on the current OpenGL
 * context when it is submitted. A command encoder and its pass encoders share one recording state,
 * which checks each call against the active pass and pipeline before a command is appended.
 * finish() moves the list into a command buffer that can be replayed once. Submission walks the
 * list twice: first to learn which texture units and uniform points the pipelines use, then to
 * execute it between saving and restoring the GL state.
 */
#include "backend/opengl_commands.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <epoxy/gl.h>

#include "backend/gl_context.h"
#include "backend/opengl_buffer.h"
#include "backend/opengl_pipeline.h"
#include "backend/opengl_render_target.h"
#include "backend/opengl_texture.h"
#include "backend/opengl_timestamp_pool.h"

namespace HX::Backend {

namespace {

// GPU timing lease of a profiled pass (empty for untimed passes).
using TimestampLease = OpenGLTimestampPool::Lease;

// The lease is shared with the EndPassCommand of the same pass, so the start and end timestamps
// belong to one reservation.
struct BeginPassCommand {
  OpenGLRenderTarget* target;
  std::shared_ptr<TimestampLease> lease;
  std::string label;
};
struct ViewportCommand {
  float x, y, width, height, minDepth, maxDepth;
};
struct ScissorCommand {
  uint32_t x, y, width, height;
};
struct LineWidthCommand {
  float width;
};
struct PolygonModeCommand {
  PolygonMode mode;
};
struct SetPipelineCommand {
  OpenGLGraphicsPipeline* pipeline;
};
struct SetBindGroupCommand {
  uint32_t index;
  OpenGLBindGroup* group;
};
struct SetVertexBufferCommand {
  uint32_t slot;
  OpenGLBuffer* buffer;
  uint64_t offset;
};
struct SetIndexBufferCommand {
  OpenGLBuffer* buffer;
  IndexFormat format;
  uint64_t offset;
};
// The topology is copied from the pipeline in force at recording, because GL takes it as an
// argument of the draw.
struct DrawCommand {
  uint32_t vertexCount, instanceCount, firstVertex;
  PrimitiveTopology topology;
};
// Carries the index format and byte offset as well, since GL takes both with the draw call and not
// when the index buffer is bound.
struct DrawIndexedCommand {
  uint32_t indexCount, instanceCount, firstIndex;
  int32_t baseVertex;
  IndexFormat indexFormat;
  uint64_t indexOffset;
  PrimitiveTopology topology;
};
struct EndPassCommand {
  OpenGLRenderTarget* target;
  std::shared_ptr<TimestampLease> lease;
};

using Command = std::variant<BeginPassCommand, ViewportCommand, ScissorCommand, LineWidthCommand, PolygonModeCommand,
                             SetPipelineCommand, SetBindGroupCommand, SetVertexBufferCommand, SetIndexBufferCommand,
                             DrawCommand, DrawIndexedCommand, EndPassCommand>;

uint64_t indexSize(IndexFormat format) { return format == IndexFormat::UINT16 ? 2 : 4; }

// Values without a case of their own are drawn as separate triangles.
GLenum drawMode(PrimitiveTopology topology) {
  switch (topology) {
    case PrimitiveTopology::POINT_LIST: return GL_POINTS;
    case PrimitiveTopology::LINE_LIST: return GL_LINES;
    case PrimitiveTopology::LINE_STRIP: return GL_LINE_STRIP;
    case PrimitiveTopology::TRIANGLE_STRIP: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLES;
  }
}

GLenum polygonMode(PolygonMode mode) {
  switch (mode) {
    case PolygonMode::LINE: return GL_LINE;
    case PolygonMode::POINT: return GL_POINT;
    default: return GL_FILL;
  }
}

// What the recorder knows of the pass being recorded. It is shared by the command encoder and its
// pass encoders, so finishing or ending a pass through one is seen by the others, and a pass
// encoder can outlive the command encoder without dangling.
struct OpenGLRecordingState {
  std::vector<Command> commands;
  bool passActive = false;
  OpenGLRenderTarget* target = nullptr;
  bool pipelineSet = false;
  OpenGLGraphicsPipeline* pipeline = nullptr;
  // One flag for each slot the current pipeline declares, here and in bindGroupBound. The vector's
  // size doubles as the range check for slot numbers, and a draw is refused while a flag is false.
  std::vector<bool> vertexBufferBound;
  std::vector<bool> bindGroupBound;
  bool indexBufferSet = false;
  OpenGLBuffer* indexBuffer = nullptr;
  // The format and offset have meaning only while indexBufferSet is true; clearBindings leaves
  // their old values in place.
  IndexFormat indexFormat = IndexFormat::UINT32;
  uint64_t indexOffset = 0;
  bool finished = false;
  std::shared_ptr<TimestampLease> currentLease;

  void clearBindings() {
    indexBufferSet = false;
    indexBuffer = nullptr;
  }
  // Returns to the state between passes. The recorded commands and the finished flag are kept,
  // because they belong to the whole recording.
  void closePass() {
    currentLease.reset();
    passActive = false;
    target = nullptr;
    pipelineSet = false;
    pipeline = nullptr;
    vertexBufferBound.clear();
    bindGroupBound.clear();
    clearBindings();
  }
};

class OpenGLCommandBuffer final : public CommandBuffer {
 public:
  explicit OpenGLCommandBuffer(std::vector<Command> commands) : commands(std::move(commands)) {}
  std::vector<Command> commands;
  // Set once a replay has run to its end; a second submission is then refused.
  bool submitted = false;
};

class OpenGLRenderPassEncoder final : public RenderPassEncoder {
 public:
  explicit OpenGLRenderPassEncoder(std::shared_ptr<OpenGLRecordingState> state) : state_(std::move(state)) {}

  void setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) override {
    OpenGLRecordingState& s = active();
    // Zero sizes are accepted, and so is a minDepth equal to maxDepth. The depth bounds have to
    // stay in order within 0 to 1.
    if (width < 0 || height < 0 || minDepth < 0 || maxDepth > 1 || minDepth > maxDepth) {
      throw std::invalid_argument("invalid render-pass viewport");
    }
    s.commands.emplace_back(ViewportCommand{x, y, width, height, minDepth, maxDepth});
  }

  void setScissor(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override {
    active().commands.emplace_back(ScissorCommand{x, y, width, height});
  }

  void setLineWidth(float width) override {
    OpenGLRecordingState& s = active();
    // Written as a negated comparison so that NaN is rejected too; a plain width < 1 would let it
    // through.
    if (!(width >= 1.0f)) throw std::invalid_argument("line width must be at least 1");
    s.commands.emplace_back(LineWidthCommand{width});
  }

  void setPolygonMode(PolygonMode mode) override { active().commands.emplace_back(PolygonModeCommand{mode}); }

  // Compares the pipeline with the attachments of the active target: sample count, colour formats
  // position by position, and the presence and format of depth. All checks come before the first
  // change, so a rejected pipeline leaves the previous one and its bindings in force.
  void setPipeline(GraphicsPipeline* pipeline) override {
    OpenGLRecordingState& s = active();
    auto* glPipeline = dynamic_cast<OpenGLGraphicsPipeline*>(pipeline);
    if (!glPipeline) throw std::invalid_argument("pass requires an OpenGL pipeline");
    const GraphicsPipelineDesc& desc = glPipeline->getDesc();
    const RenderPassDesc& pass = s.target->getDesc();
    if (desc.sampleCount != s.target->getSampleCount()) throw std::invalid_argument("pipeline/pass sample count mismatch");
    if (desc.colorTargets.size() != pass.colorAttachments.size()) {
      throw std::invalid_argument("pipeline/pass color target count mismatch");
    }
    for (size_t i = 0; i < desc.colorTargets.size(); ++i) {
      if (desc.colorTargets[i].format != pass.colorAttachments[i].view->getTexture()->getFormat()) {
        throw std::invalid_argument("pipeline/pass color format mismatch");
      }
    }
    if (desc.depthStencil.has_value() != pass.depthStencilAttachment.has_value()) {
      throw std::invalid_argument("pipeline/pass depth attachment mismatch");
    }
    if (desc.depthStencil && desc.depthStencil->format != pass.depthStencilAttachment->view->getTexture()->getFormat()) {
      throw std::invalid_argument("pipeline/pass depth format mismatch");
    }
    s.commands.emplace_back(SetPipelineCommand{glPipeline});
    s.pipelineSet = true;
    s.pipeline = glPipeline;
    s.vertexBufferBound.clear();
    // A layout without attributes reads nothing, so its slot starts out as satisfied. Layouts with
    // 2 and 0 attributes give the flags false and true, and a draw then waits for slot 0 only.
    for (const VertexBufferLayout& layout : desc.vertexBuffers) s.vertexBufferBound.push_back(layout.attributes.empty());
    s.bindGroupBound.clear();
    // Without a layout the flag list stays empty, so every setBindGroup is refused and draws need
    // no group. Groups with no entries count as bound from the start.
    if (desc.layout) {
      for (const BindGroupLayout* group : desc.layout->getDesc().bindGroupLayouts) {
        s.bindGroupBound.push_back(group->getDesc().entries.empty());
      }
    }
    // The index buffer has to be set again after each pipeline change, just like the vertex
    // buffers and the non-empty bind groups.
    s.clearBindings();
  }

  void setBindGroup(uint32_t index, BindGroup* group) override {
    OpenGLRecordingState& s = active();
    if (!s.pipelineSet) throw std::logic_error("setBindGroup requires a pipeline");
    auto* glGroup = dynamic_cast<OpenGLBindGroup*>(group);
    const PipelineLayout* layout = s.pipeline->getDesc().layout;
    // The index test also protects the layout access after it: a pipeline without a layout has no
    // flags, so any index fails before the null pointer is read. Layouts are compared by address,
    // so a group made from another layout object with equal contents is rejected.
    if (!glGroup || index >= s.bindGroupBound.size() ||
        glGroup->getDesc().layout != layout->getDesc().bindGroupLayouts[index]) {
      throw std::invalid_argument("bind group is incompatible with pipeline");
    }
    s.commands.emplace_back(SetBindGroupCommand{index, glGroup});
    s.bindGroupBound[index] = true;
  }

  void setVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset) override {
    OpenGLRecordingState& s = active();
    if (!s.pipelineSet) throw std::logic_error("setVertexBuffer requires a pipeline");
    auto* glBuffer = dynamic_cast<OpenGLBuffer*>(buffer);
    if (!glBuffer || !hasFlag(glBuffer->getUsage(), BufferUsage::VERTEX)) {
      throw std::invalid_argument("buffer is missing Vertex usage");
    }
    if (slot >= s.vertexBufferBound.size()) throw std::invalid_argument("vertex buffer slot is not declared");
    // The offset has to leave at least one byte: a 64-byte buffer accepts offsets 0 to 63.
    if (offset >= glBuffer->getSize()) throw std::invalid_argument("vertex buffer offset is out of bounds");
    s.commands.emplace_back(SetVertexBufferCommand{slot, glBuffer, offset});
    s.vertexBufferBound[slot] = true;
  }

  void setIndexBuffer(Buffer* buffer, IndexFormat format, uint64_t offset) override {
    OpenGLRecordingState& s = active();
    if (!s.pipelineSet) throw std::logic_error("setIndexBuffer requires a pipeline");
    auto* glBuffer = dynamic_cast<OpenGLBuffer*>(buffer);
    if (!glBuffer || !hasFlag(glBuffer->getUsage(), BufferUsage::INDEX)) {
      throw std::invalid_argument("buffer is missing Index usage");
    }
    if (offset >= glBuffer->getSize()) throw std::invalid_argument("index buffer offset is out of bounds");
    s.commands.emplace_back(SetIndexBufferCommand{glBuffer, format, offset});
    // Recorded here as well as in the command, because drawIndexed checks its range against this
    // buffer and copies the format and offset into the draw.
    s.indexBufferSet = true;
    s.indexBuffer = glBuffer;
    s.indexFormat = format;
    s.indexOffset = offset;
  }

  void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) override {
    OpenGLRecordingState& s = active();
    if (!s.pipelineSet) throw std::logic_error("draw requires a compatible pipeline");
    requireBindings(s, "draw");
    if (vertexCount == 0 || instanceCount == 0) throw std::invalid_argument("draw counts must be non-zero");
    // The instanced calls used at replay have no base-instance argument; those that do arrived
    // with OpenGL 4.2, and the engine asks for 4.1.
    if (firstInstance != 0) throw std::invalid_argument("non-zero firstInstance is unsupported");
    s.commands.emplace_back(DrawCommand{vertexCount, instanceCount, firstVertex, s.pipeline->getDesc().topology});
  }

  void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                   uint32_t firstInstance) override {
    OpenGLRecordingState& s = active();
    if (!s.pipelineSet) throw std::logic_error("drawIndexed requires a pipeline");
    if (!s.indexBufferSet) throw std::logic_error("drawIndexed requires an index buffer");
    requireBindings(s, "drawIndexed");
    if (indexCount == 0 || instanceCount == 0) throw std::invalid_argument("drawIndexed counts must be non-zero");
    if (firstInstance != 0) throw std::invalid_argument("non-zero firstInstance is unsupported");
    // 64-bit arithmetic: 32-bit counts cannot wrap past the buffer size.
    const uint64_t end = s.indexOffset + (uint64_t{firstIndex} + indexCount) * indexSize(s.indexFormat);
    // With UINT16 indices, an offset of 12, firstIndex 6 and 36 indices, the end is 12 + 42 * 2 =
    // 96, so a 96-byte buffer passes and a 94-byte one throws.
    if (end > s.indexBuffer->getSize()) throw std::invalid_argument("indexed draw exceeds index buffer size");
    s.commands.emplace_back(DrawIndexedCommand{indexCount, instanceCount, firstIndex, baseVertex, s.indexFormat,
                                               s.indexOffset, s.pipeline->getDesc().topology});
  }

  void end() override {
    OpenGLRecordingState& s = active();
    // Has to come before closePass, which clears the target and the lease that this command
    // copies.
    s.commands.emplace_back(EndPassCommand{s.target, s.currentLease});
    s.closePass();
    ended_ = true;
  }

 private:
  // Gate for every recording call. The ended_ flag is needed besides passActive: once a second
  // pass has begun, the shared passActive is true again, and only ended_ stops the first pass's
  // encoder from writing into the second pass.
  OpenGLRecordingState& active() {
    if (ended_ || !state_ || state_->finished || !state_->passActive) {
      throw std::logic_error("render pass encoder is not active");
    }
    return *state_;
  }

  // A pipeline that declares no vertex buffers or bind groups has empty lists, which hold no false
  // flag and therefore pass.
  static void requireBindings(const OpenGLRecordingState& s, const char* operation) {
    if (std::find(s.vertexBufferBound.begin(), s.vertexBufferBound.end(), false) != s.vertexBufferBound.end()) {
      throw std::logic_error(std::string(operation) + " requires every pipeline vertex buffer");
    }
    if (std::find(s.bindGroupBound.begin(), s.bindGroupBound.end(), false) != s.bindGroupBound.end()) {
      throw std::logic_error(std::string(operation) + " requires every pipeline bind group");
    }
  }

  std::shared_ptr<OpenGLRecordingState> state_;
  bool ended_ = false;
};

// Opens passes one at a time on a shared recording state and hands over the result. Its profile
// scope runs from construction to finish(), so the time measured as command_record includes
// whatever the caller does between the recording calls.
class OpenGLCommandEncoder final : public CommandEncoder {
 public:
  OpenGLCommandEncoder(std::shared_ptr<ProfileContext> profileContext, std::shared_ptr<OpenGLTimestampPool> pool)
      : state_(std::make_shared<OpenGLRecordingState>()),
        profileContext_(std::move(profileContext)),
        pool_(std::move(pool)),
        recordScope_(profileContext_->cpuScope("command_record")) {}

  std::unique_ptr<RenderPassEncoder> beginRenderPass(RenderTarget* target) override {
    return beginRenderPass(target, ProfilePassOptions{});
  }

  std::unique_ptr<RenderPassEncoder> beginRenderPass(RenderTarget* target, const ProfilePassOptions& options) override {
    if (!state_ || state_->finished) throw std::logic_error("command encoder is already finished");
    if (state_->passActive) throw std::logic_error("nested render passes are not allowed");
    auto* glTarget = dynamic_cast<OpenGLRenderTarget*>(target);
    if (!glTarget) throw std::invalid_argument("OpenGL command encoder requires an OpenGL render target");
    std::string label;
    std::shared_ptr<TimestampLease> lease;
    if (options.context) {
      // Samples and leases are tied to one device's profile context, so a context from elsewhere
      // is refused by comparing addresses.
      if (options.context != profileContext_.get()) throw std::invalid_argument("pass profiling belongs to another device");
      if (pool_) {
        lease = pool_->reserve(options);
      } else {
        options.context->gpuSample(options.name, ProfileSampleStatus::UNSUPPORTED);
      }
      // Copied into a string that the command owns, since the replay happens later, when the
      // caller's name may be gone. Outside a recording the label stays empty and the replay falls
      // back to the target's own.
      if (options.context->isRecordingOnThisThread()) label = std::string(options.name);
    }
    state_->commands.emplace_back(BeginPassCommand{glTarget, lease, std::move(label)});
    // Clears what the previous pass left. It has to run before the next three assignments, because
    // it resets the same fields; the lease survives in the local variable and in the command just
    // recorded.
    state_->closePass();
    state_->currentLease = std::move(lease);
    state_->passActive = true;
    state_->target = glTarget;
    return std::make_unique<OpenGLRenderPassEncoder>(state_);
  }

  std::unique_ptr<CommandBuffer> finish() override {
    if (!state_ || state_->finished) throw std::logic_error("command encoder is already finished");
    if (state_->passActive) throw std::logic_error("cannot finish a command encoder with an active render pass");
    // From here on every pass encoder that shares this state fails in active(), so nothing can be
    // appended after the list has been moved out.
    state_->finished = true;
    recordScope_.end();
    return std::make_unique<OpenGLCommandBuffer>(std::move(state_->commands));
  }

 private:
  std::shared_ptr<OpenGLRecordingState> state_;
  std::shared_ptr<ProfileContext> profileContext_;
  std::shared_ptr<OpenGLTimestampPool> pool_;
  // Declared after profileContext_ because the constructor starts it through that member, which
  // must be initialised by then; the constructor's argument has already been moved from.
  ProfileContext::CpuScope recordScope_;
};

// Every piece of GL state a replay may change, read before and written back
// after it.
class SavedGLState {
 public:
  // Reads the state of the current context. Texture units and uniform points are limited to the
  // ones the submission's pipelines use, which avoids querying every binding the driver offers.
  SavedGLState(const std::vector<uint32_t>& textureUnits, const std::vector<uint32_t>& uniformPoints)
      : textureUnits_(textureUnits.size()), uniformPoints_(uniformPoints.size()) {
    scissorTest_ = glIsEnabled(GL_SCISSOR_TEST);
    depthTest_ = glIsEnabled(GL_DEPTH_TEST);
    cullFace_ = glIsEnabled(GL_CULL_FACE);
    blend_ = glIsEnabled(GL_BLEND);
    polygonOffsetFill_ = glIsEnabled(GL_POLYGON_OFFSET_FILL);
    framebufferSrgb_ = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
    glGetIntegerv(GL_VIEWPORT, viewport_.data());
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox_.data());
    glGetDoublev(GL_DEPTH_RANGE, depthRange_.data());
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWriteMask_);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorWriteMask_.data());
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc_);
    glGetIntegerv(GL_CULL_FACE_MODE, &cullFaceMode_);
    glGetIntegerv(GL_FRONT_FACE, &frontFace_);
    glGetFloatv(GL_LINE_WIDTH, &lineWidth_);
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &polygonOffsetFactor_);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &polygonOffsetUnits_);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb_);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb_);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha_);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha_);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEquationRgb_);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEquationAlpha_);
    // The query may write a front and a back value, so there is room for two. A core context sets
    // both faces together, and restore() therefore uses the first.
    glGetIntegerv(GL_POLYGON_MODE, polygonMode_.data());
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &uniformBuffer_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    for (size_t i = 0; i < textureUnits.size(); ++i) {
      TextureUnit& unit = textureUnits_[i];
      unit.unit = textureUnits[i];
      // The three queries below answer for the active unit, so the unit has to be selected first.
      glActiveTexture(GL_TEXTURE0 + unit.unit);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit.texture2D);
      glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &unit.cubeMap);
      glGetIntegerv(GL_SAMPLER_BINDING, &unit.sampler);
    }
    for (size_t i = 0; i < uniformPoints.size(); ++i) {
      UniformPoint& point = uniformPoints_[i];
      point.point = uniformPoints[i];
      glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, point.point, &point.buffer);
      glGetInteger64i_v(GL_UNIFORM_BUFFER_START, point.point, &point.start);
      glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, point.point, &point.size);
    }
    // The loop above moved the active unit; putting it back means that taking the snapshot changes
    // nothing itself.
    glActiveTexture(static_cast<GLenum>(activeTexture_));
  }

  // Runs after a completed replay and after one that threw, so it assumes nothing about how far
  // the commands got and writes back each saved value.
  void restore() const {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glDepthRange(depthRange_[0], depthRange_[1]);
    setEnabled(GL_SCISSOR_TEST, scissorTest_);
    setEnabled(GL_DEPTH_TEST, depthTest_);
    setEnabled(GL_CULL_FACE, cullFace_);
    setEnabled(GL_BLEND, blend_);
    setEnabled(GL_POLYGON_OFFSET_FILL, polygonOffsetFill_);
    setEnabled(GL_FRAMEBUFFER_SRGB, framebufferSrgb_);
    glPolygonOffset(polygonOffsetFactor_, polygonOffsetUnits_);
    glBlendEquationSeparate(static_cast<GLenum>(blendEquationRgb_), static_cast<GLenum>(blendEquationAlpha_));
    glBlendFuncSeparate(static_cast<GLenum>(blendSrcRgb_), static_cast<GLenum>(blendDstRgb_),
                        static_cast<GLenum>(blendSrcAlpha_), static_cast<GLenum>(blendDstAlpha_));
    glDepthMask(depthWriteMask_);
    glColorMask(colorWriteMask_[0], colorWriteMask_[1], colorWriteMask_[2], colorWriteMask_[3]);
    glDepthFunc(static_cast<GLenum>(depthFunc_));
    glCullFace(static_cast<GLenum>(cullFaceMode_));
    glFrontFace(static_cast<GLenum>(frontFace_));
    glLineWidth(lineWidth_);
    glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode_[0]));
    glUseProgram(static_cast<GLuint>(program_));
    // The index buffer binding is part of the vertex array object and returns with it. The
    // GL_ARRAY_BUFFER binding is not, so it has its own line below.
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
    for (const TextureUnit& unit : textureUnits_) {
      glActiveTexture(GL_TEXTURE0 + unit.unit);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(unit.texture2D));
      glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(unit.cubeMap));
      glBindSampler(unit.unit, static_cast<GLuint>(unit.sampler));
    }
    for (const UniformPoint& point : uniformPoints_) {
      // A size of 0 means that the whole buffer was bound, and glBindBufferRange rejects a zero
      // size. Buffer 7 with start 256 and size 128 is restored as a range, buffer 7 with size 0
      // through glBindBufferBase, and buffer 0 simply unbinds the point.
      if (point.buffer != 0 && point.size > 0) {
        glBindBufferRange(GL_UNIFORM_BUFFER, point.point, static_cast<GLuint>(point.buffer), point.start, point.size);
      } else {
        glBindBufferBase(GL_UNIFORM_BUFFER, point.point, static_cast<GLuint>(point.buffer));
      }
    }
    // Indexed binds also move the generic binding; put it back last.
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniformBuffer_));
    glActiveTexture(static_cast<GLenum>(activeTexture_));
    glScissor(scissorBox_[0], scissorBox_[1], scissorBox_[2], scissorBox_[3]);
  }

 private:
  static void setEnabled(GLenum cap, GLboolean enabled) {
    if (enabled) {
      glEnable(cap);
    } else {
      glDisable(cap);
    }
  }

  struct TextureUnit {
    uint32_t unit = 0;
    GLint texture2D = 0, cubeMap = 0, sampler = 0;
  };
  struct UniformPoint {
    uint32_t point = 0;
    GLint buffer = 0;
    GLint64 start = 0, size = 0;
  };

  GLboolean scissorTest_ = GL_FALSE, depthTest_ = GL_FALSE, cullFace_ = GL_FALSE, blend_ = GL_FALSE;
  GLboolean polygonOffsetFill_ = GL_FALSE, framebufferSrgb_ = GL_FALSE;
  GLint drawFramebuffer_ = 0, readFramebuffer_ = 0;
  std::array<GLint, 4> viewport_{}, scissorBox_{};
  std::array<GLdouble, 2> depthRange_{};
  GLboolean depthWriteMask_ = GL_TRUE;
  std::array<GLboolean, 4> colorWriteMask_{};
  GLint depthFunc_ = 0, cullFaceMode_ = 0, frontFace_ = 0;
  GLfloat lineWidth_ = 1.0f, polygonOffsetFactor_ = 0.0f, polygonOffsetUnits_ = 0.0f;
  GLint blendSrcRgb_ = 0, blendDstRgb_ = 0, blendSrcAlpha_ = 0, blendDstAlpha_ = 0;
  GLint blendEquationRgb_ = 0, blendEquationAlpha_ = 0;
  std::array<GLint, 2> polygonMode_{};
  GLint program_ = 0, vertexArray_ = 0, arrayBuffer_ = 0, uniformBuffer_ = 0, activeTexture_ = 0;
  std::vector<TextureUnit> textureUnits_;
  std::vector<UniformPoint> uniformPoints_;
};

// Executes the commands in recorded order. One instance serves the whole list, because the bind
// commands act on the pipeline that an earlier command stored in pipeline_. There is no null check
// on it: the recorder refuses bindings and draws until the pass has a pipeline.
class ReplayVisitor {
 public:
  ReplayVisitor(ProfileContext& profile, OpenGLTimestampPool* pool, bool debugGroups)
      : profile_(profile), pool_(pool), debugGroups_(debugGroups) {}

  void operator()(const BeginPassCommand& c) {
    if (c.lease) {
      // Thrown before the target is touched: a command buffer with timed passes cannot be replayed
      // once the device has no timestamp pool.
      if (!pool_) throw std::logic_error("stale profiled command buffer");
      // Written before beginPass, while the end stamp follows endPass, so the measured span
      // includes the target's own work at both ends.
      pool_->write(c.lease, false);
    }
    c.target->beginPass();
    debugGroupOpen_ = true;
    if (debugGroups_) {
      // The first non-empty name wins: the profiled pass label, then the target's label, then the
      // fixed text. The -1 below tells GL that the string is null-terminated.
      const std::string& label = !c.label.empty() ? c.label : c.target->getDesc().label;
      glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, label.empty() ? "RenderPass" : label.c_str());
    }
  }
  void operator()(const ViewportCommand& c) {
    // The casts drop fractions toward zero, so an x of 10.75 becomes 10. The depth range keeps its
    // floating-point values.
    glViewport(static_cast<GLint>(c.x), static_cast<GLint>(c.y), static_cast<GLsizei>(c.width),
               static_cast<GLsizei>(c.height));
    glDepthRange(c.minDepth, c.maxDepth);
  }
  void operator()(const ScissorCommand& c) {
    // Recording a scissor is what turns the test on here; the caller's setting comes back with
    // SavedGLState.
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(c.x), static_cast<GLint>(c.y), static_cast<GLsizei>(c.width),
              static_cast<GLsizei>(c.height));
  }
  // Clamped to the driver's range like the immediate setter: beyond it a
  // core context raises GL_INVALID_VALUE.
  void operator()(const LineWidthCommand& c) { glLineWidth(clampLineWidth(c.width)); }
  void operator()(const PolygonModeCommand& c) { glPolygonMode(GL_FRONT_AND_BACK, polygonMode(c.mode)); }
  void operator()(const SetPipelineCommand& c) {
    c.pipeline->apply();
    pipeline_ = c.pipeline;
  }
  void operator()(const SetBindGroupCommand& c) { pipeline_->bindGroup(c.index, c.group); }
  void operator()(const SetVertexBufferCommand& c) { pipeline_->bindVertexBuffer(c.slot, c.buffer, c.offset); }
  // Only the buffer is bound here. The recorded format and offset take effect through the
  // DrawIndexedCommand, which has its own copies.
  void operator()(const SetIndexBufferCommand& c) { pipeline_->bindIndexBuffer(c.buffer); }
  void operator()(const DrawCommand& c) {
    glDrawArraysInstanced(drawMode(c.topology), static_cast<GLint>(c.firstVertex), static_cast<GLsizei>(c.vertexCount),
                          static_cast<GLsizei>(c.instanceCount));
    profile_.recordDraw(c.topology, c.vertexCount, c.instanceCount, false);
  }
  void operator()(const DrawIndexedCommand& c) {
    // With an index buffer bound, GL reads the pointer argument as a byte offset. An indexOffset
    // of 12 and firstIndex 6 with UINT16 indices give 12 + 6 * 2 = 24. The sum is 64-bit, so a
    // large firstIndex does not wrap.
    const uint64_t offset = c.indexOffset + uint64_t{c.firstIndex} * indexSize(c.indexFormat);
    glDrawElementsInstancedBaseVertex(drawMode(c.topology), static_cast<GLsizei>(c.indexCount),
                                      c.indexFormat == IndexFormat::UINT16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                      reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)),
                                      static_cast<GLsizei>(c.instanceCount), c.baseVertex);
    profile_.recordDraw(c.topology, c.indexCount, c.instanceCount, true);
  }
  void operator()(const EndPassCommand& c) {
    // Popped before endPass, so the GL work of ending the target falls outside the named group, as
    // that of beginPass does.
    closeDebugGroup();
    c.target->endPass();
    if (c.lease && pool_) pool_->write(c.lease, true);
    // Pipelines do not carry over: the recorder asks for a new one in each pass, and this keeps
    // the replay in step.
    pipeline_ = nullptr;
  }

  // Also called when a replay fails, where the group may be open, already popped or never pushed.
  // The flag keeps pushes and pops paired, since a pop without a push is a GL error.
  void closeDebugGroup() {
    if (debugGroupOpen_ && debugGroups_) glPopDebugGroup();
    debugGroupOpen_ = false;
  }

 private:
  ProfileContext& profile_;
  OpenGLTimestampPool* pool_;
  bool debugGroups_;
  bool debugGroupOpen_ = false;
  OpenGLGraphicsPipeline* pipeline_ = nullptr;
};

// Reads queued GL errors away so that validation reports only the
// submission's own; bounded in case a lost context keeps answering.
void drainGLErrors() {
  constexpr int kMaxQueuedErrors = 64;
  for (int i = 0; i < kMaxQueuedErrors && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Keeps the order of first use: slots 0, 1, 0 give the list 0, 1. Each slot is thus saved and
// restored once, however many pipelines share it.
void appendUnique(std::vector<uint32_t>& into, uint32_t value) {
  if (std::find(into.begin(), into.end(), value) == into.end()) into.push_back(value);
}

}  // namespace

std::unique_ptr<CommandEncoder> makeOpenGLCommandEncoder(std::shared_ptr<ProfileContext> profileContext,
                                                         std::shared_ptr<OpenGLTimestampPool> pool) {
  return std::make_unique<OpenGLCommandEncoder>(std::move(profileContext), std::move(pool));
}

// Has to run with the target context current. The buffer's type and its submitted flag are checked
// before any GL call, so a refused buffer leaves the context untouched.
void submitOpenGLCommands(CommandBuffer& commandBuffer, ProfileContext& profileContext, OpenGLTimestampPool* pool,
                          bool validation) {
  auto* buffer = dynamic_cast<OpenGLCommandBuffer*>(&commandBuffer);
  if (!buffer) throw std::invalid_argument("OpenGLDevice::submit requires an OpenGL command buffer");
  if (buffer->submitted) throw std::logic_error("command buffer has already been submitted");
  if (validation) drainGLErrors();

  std::vector<uint32_t> textureUnits;
  std::vector<uint32_t> uniformPoints;
  for (const Command& command : buffer->commands) {
    // The pipelines' textureSlots()/uniformSlots(), gathered without
    // temporary lists.
    const auto* set = std::get_if<SetPipelineCommand>(&command);
    // Pipelines alone decide the slots, because bind groups are applied through the pipeline's
    // bindings.
    if (!set) continue;
    for (const CachedBinding& cached : set->pipeline->cachedBindings()) {
      // Texture units and uniform points are numbered separately in GL, so slot 0 may appear in
      // both lists and mean different things.
      if (cached.type == BindingType::SAMPLED_TEXTURE) appendUnique(textureUnits, cached.slot);
      if (cached.type == BindingType::UNIFORM_BUFFER) appendUnique(uniformPoints, cached.slot);
    }
  }
  // Taken before the first command runs, as afterwards the caller's values would already be
  // overwritten.
  const SavedGLState saved(textureUnits, uniformPoints);
  ReplayVisitor visitor(profileContext, pool, glDebugAvailable());
  try {
    for (const Command& command : buffer->commands) std::visit(visitor, command);
  } catch (...) {
    // A throw skips the pass's EndPassCommand, which normally pops the group, so it is popped
    // here. The state is then restored before the exception goes on, and the buffer is not marked
    // as submitted.
    visitor.closeDebugGroup();
    saved.restore();
    throw;
  }
  // Set before the validation check, so a buffer whose replay ran but left a GL error still counts
  // as submitted.
  buffer->submitted = true;
  saved.restore();
  if (validation) {
    // Read after the restore, so errors raised by writing the state back are reported too. Only
    // the first error is read and it is shown in decimal: GL_INVALID_OPERATION appears as 1282.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      throw std::runtime_error("OpenGL validation error after command submission: " + std::to_string(error));
    }
  }
}

}  // namespace HX::Backend
