/*
 * Turns backend-neutral shader, layout, bind-group and pipeline descriptions into GL programs,
 * vertex arrays and fixed-function state. Invalid descriptions throw std::invalid_argument at
 * construction, while shader compile and link failures are only printed. On construction a
 * pipeline numbers the texture units and uniform-buffer points of its layout and caches them;
 * bindGroup() later uses that cache to put the resources of a group in place. Call apply() before
 * bindGroup(), because texture units are written into the program that is in use. Vertex and index
 * buffers are recorded in the pipeline's own vertex array, which those calls leave bound.
 */
#include "backend/opengl_pipeline.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>

#include <epoxy/gl.h>

#include "backend/opengl_buffer.h"
#include "backend/opengl_texture.h"
#include "foundation/regular_file.h"

namespace HX::Backend {

namespace {

constexpr GLsizei kInfoLogBytes = 512;

// Longer logs are cut: GL writes at most 511 characters and a terminator, and length leaves out
// the terminator. The clamp keeps an odd length from turning into a huge size_t.
std::string infoLog(unsigned object, bool program) {
  std::array<char, kInfoLogBytes> log{};
  GLsizei length = 0;
  if (program) {
    glGetProgramInfoLog(object, kInfoLogBytes, &length, log.data());
  } else {
    glGetShaderInfoLog(object, kInfoLogBytes, &length, log.data());
  }
  return std::string(log.data(), static_cast<size_t>(std::clamp<GLsizei>(length, 0, kInfoLogBytes)));
}

// Prints the prefix and the driver's log when a shader's compile status or a
// program's link status is false.
void reportBuildFailure(unsigned object, bool program, const char* prefix) {
  // Starting at GL_FALSE means that a query which writes nothing counts as a failed build.
  GLint status = GL_FALSE;
  if (program) {
    glGetProgramiv(object, GL_LINK_STATUS, &status);
  } else {
    glGetShaderiv(object, GL_COMPILE_STATUS, &status);
  }
  if (status != GL_TRUE) std::cerr << prefix << infoLog(object, program) << std::endl;
}

// This is the naming contract with the GLSL source: group 0, binding 2 must be called hx_g0_b2
// there. A uniform or block under another name is not found and stays unconnected.
std::string resourceName(uint32_t group, uint32_t binding) {
  return "hx_g" + std::to_string(group) + "_b" + std::to_string(binding);
}

// The enum's numeric value is the index, so the table must keep the order of CompareFunction; a
// value past the end gives GL_LESS. The two tables below work the same way, with GL_FUNC_ADD and
// GL_ONE as their fallbacks.
GLenum toGLCompare(CompareFunction f) {
  constexpr std::array<GLenum, 8> kCompare{GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER,
                                           GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
  const auto i = static_cast<size_t>(f);
  return i < kCompare.size() ? kCompare[i] : GL_LESS;
}

GLenum toGLBlendOp(BlendOperation op) {
  constexpr std::array<GLenum, 5> kOps{GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
  const auto i = static_cast<size_t>(op);
  return i < kOps.size() ? kOps[i] : GL_FUNC_ADD;
}

GLenum toGLBlendFactor(PipelineBlendFactor f) {
  constexpr std::array<GLenum, 10> kFactors{GL_ZERO,      GL_ONE,           GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                            GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                            GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
  const auto i = static_cast<size_t>(f);
  return i < kFactors.size() ? kFactors[i] : GL_ONE;
}

// Gives null both for a null layout and for one from another backend, so callers need a single
// test.
const OpenGLPipelineLayout* glLayoutOf(const PipelineLayout* layout) {
  return dynamic_cast<const OpenGLPipelineLayout*>(layout);
}

}  // namespace

// ---- OpenGLShader ----

OpenGLShader::OpenGLShader(const ShaderDesc& desc) : desc_(desc) {
  unsigned vertex = 0;
  unsigned fragment = 0;
  for (const ShaderStage& stage : desc_.stages) {
    // Other stage types are skipped without a message.
    if (stage.stage != ShaderType::VERTEX && stage.stage != ShaderType::FRAGMENT) continue;
    unsigned& slot = stage.stage == ShaderType::VERTEX ? vertex : fragment;
    if (slot != 0) glDeleteShader(slot);  // a later stage of the same type replaces it
    // compile() returns a name even when compilation failed; the failure is printed there and then
    // makes the link below fail too.
    slot = compile(stage.source, stage.stage == ShaderType::VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  }
  if (vertex != 0 && fragment != 0) {
    program_ = link(vertex, fragment);
    GLint status = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &status);
    // A failed link still leaves a program name in program_, so linked_ is what tells the two
    // cases apart.
    linked_ = status == GL_TRUE;
    // The position in the array is the binding point: cameraUBO 0, lightUBO 1, shadowUBO 2. GLSL
    // 4.10 has no binding qualifier for blocks, so this is set from here. A block that the program
    // does not use is skipped.
    constexpr std::array<const char*, 3> kFixedBlocks{"cameraUBO", "lightUBO", "shadowUBO"};
    for (GLuint point = 0; point < kFixedBlocks.size(); ++point) {
      const GLuint index = glGetUniformBlockIndex(program_, kFixedBlocks[point]);
      if (index != GL_INVALID_INDEX) glUniformBlockBinding(program_, index, point);
    }
    // The shaders are still attached, so GL only marks them and frees them together with the
    // program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
  } else {
    if (vertex != 0) glDeleteShader(vertex);
    if (fragment != 0) glDeleteShader(fragment);
    std::cerr << "Error: Missing vertex or fragment shader" << std::endl;
  }
}

OpenGLShader::~OpenGLShader() {
  if (program_ != 0 && owner_.isCurrent()) glDeleteProgram(program_);
}

unsigned OpenGLShader::compile(const std::string& source, unsigned type) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  // With an explicit length GL reads exactly this many bytes and does not look for a terminator.
  const auto length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  checkCompileError(shader);
  return shader;
}

void OpenGLShader::checkCompileError(unsigned shader) { reportBuildFailure(shader, false, "Shader compilation failed: "); }

// Returns the program whether or not it linked; the constructor reads the status afterwards.
unsigned OpenGLShader::link(unsigned vertexShader, unsigned fragmentShader) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  glLinkProgram(program);
  checkLinkError(program);
  return program;
}

void OpenGLShader::checkLinkError(unsigned program) { reportBuildFailure(program, true, "Shader linking failed: "); }

// A file that cannot be opened and an empty file both give an empty string.
std::string OpenGLShader::loadFile(const std::string& path) {
  std::ifstream file = Foundation::openRegularFile(path);
  if (!file.is_open()) return {};
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void OpenGLShader::bind() const { glUseProgram(program_); }

// ---- layouts and bind groups ----

OpenGLBindGroupLayout::OpenGLBindGroupLayout(BindGroupLayoutDesc desc) : desc_(std::move(desc)) {
  std::set<uint32_t> seen;
  size_t samplers = 0;
  for (const BindGroupLayoutEntry& entry : desc_.entries) {
    if (entry.visibility == ShaderStageFlags::NONE) throw std::invalid_argument("bind-group entry visibility is empty");
    if (!seen.insert(entry.binding).second) throw std::invalid_argument("duplicate bind-group layout binding");
    // The comparison adds 1 for a sampler and 0 for any other type.
    samplers += entry.type == BindingType::SAMPLER;
  }
  // bindGroup() puts the group's sampler on all texture units of that group, so a second one would
  // overwrite the first.
  if (samplers > 1) throw std::invalid_argument("OpenGL bootstrap supports one shared sampler per bind group");
}

OpenGLPipelineLayout::OpenGLPipelineLayout(PipelineLayoutDesc desc) : desc_(std::move(desc)) {
  // One cast rejects null and foreign layouts alike, so the pipeline can dereference these entries
  // without checking. They are held as plain pointers and must outlive this object.
  for (const BindGroupLayout* layout : desc_.bindGroupLayouts) {
    if (!dynamic_cast<const OpenGLBindGroupLayout*>(layout)) {
      throw std::invalid_argument("pipeline layout contains a foreign/null layout");
    }
  }
}

OpenGLBindGroup::OpenGLBindGroup(BindGroupDesc desc) : desc_(std::move(desc)) {
  const auto* layout = dynamic_cast<const OpenGLBindGroupLayout*>(desc_.layout);
  if (!layout) throw std::invalid_argument("bind group requires an OpenGL layout");
  const auto& layoutEntries = layout->getDesc().entries;
  // Layout bindings are unique, so equal counts plus a match for each layout binding below leave
  // no room for extra or duplicate entries.
  if (desc_.entries.size() != layoutEntries.size()) {
    throw std::invalid_argument("bind group entry count does not match layout");
  }
  for (const BindGroupLayoutEntry& layoutEntry : layoutEntries) {
    const auto it = std::find_if(desc_.entries.begin(), desc_.entries.end(),
                                 [&](const BindGroupEntry& e) { return e.binding == layoutEntry.binding; });
    if (it == desc_.entries.end()) throw std::invalid_argument("bind group is missing a required binding");
    switch (layoutEntry.type) {
      case BindingType::UNIFORM_BUFFER: {
        if (!it->buffer || !hasFlag(it->buffer->getUsage(), BufferUsage::UNIFORM)) {
          throw std::invalid_argument("uniform binding needs Uniform usage");
        }
        // The offset is compared first so that size - offset cannot wrap. In a 256-byte buffer,
        // offset 128 with size 128 fits; offset 192 with size 128 fails, because only 64 bytes
        // remain.
        const uint64_t size = it->buffer->getSize();
        // With size 0 the range runs to the end, so the offset must lie inside.
        const bool outside = it->size != 0 ? it->offset > size || it->size > size - it->offset : it->offset >= size;
        if (outside) {
          throw std::invalid_argument("uniform binding range is out of bounds");
        }
        break;
      }
      case BindingType::SAMPLED_TEXTURE: {
        const TextureView* view = it->textureView;
        const Texture* texture = view ? view->getTexture() : nullptr;
        // A null view or texture fails first, which protects the calls after it. The texture must
        // be depth exactly when the layout samples depth, and the view must have the layout's
        // dimension. The format is compared only if the layout names one.
        const bool ok = texture && hasFlag(texture->getUsage(), TextureUsage::TEXTURE_BINDING) &&
                        isDepthFormat(texture->getFormat()) == (layoutEntry.textureSampleType == TextureSampleType::DEPTH) &&
                        view->getDesc().dimension == layoutEntry.viewDimension &&
                        (layoutEntry.textureFormat == TextureFormat::UNDEFINED ||
                         texture->getFormat() == layoutEntry.textureFormat);
        if (!ok) throw std::invalid_argument("sampled texture binding mismatch");
        break;
      }
      case BindingType::SAMPLER:
        if (!it->sampler) throw std::invalid_argument("sampler binding is null");
        break;
    }
  }
}

// ---- OpenGLGraphicsPipeline ----

OpenGLGraphicsPipeline::OpenGLGraphicsPipeline(const GraphicsPipelineDesc& desc) : desc_(desc) {
  // Both this and the layout check come before any GL object is made, so a refused description
  // leaves nothing to clean up.
  validate();
  const OpenGLPipelineLayout* layout = nullptr;
  if (desc_.layout) {
    layout = glLayoutOf(desc_.layout);
    if (!layout) throw std::invalid_argument("pipeline uses a foreign layout");
  }
  shader_ = std::make_unique<OpenGLShader>(desc_.shader);
  glGenVertexArrays(1, &vertexArray_);
  // Without a layout the cache stays empty, and bindGroup() then refuses every group.
  if (!layout) return;
  const GLuint program = shader_->program();
  // Uniform buffers and textures are counted separately and across groups, since GL keeps separate
  // number spaces for them. If group 0 holds a uniform and a texture and group 1 the same, the
  // uniforms get points 0 and 1 and the textures units 0 and 1.
  uint32_t nextUniform = 0;
  uint32_t nextUnit = 0;
  const auto& groups = layout->getDesc().bindGroupLayouts;
  for (uint32_t g = 0; g < groups.size(); ++g) {
    for (const BindGroupLayoutEntry& entry : groups[g]->getDesc().entries) {
      CachedBinding cached{g, entry.binding, entry.type, -1, 0};
      const std::string name = resourceName(g, entry.binding);
      if (entry.type == BindingType::SAMPLED_TEXTURE) {
        // The location is -1 when the program has no such active uniform. The unit is used up all
        // the same, so numbering depends on the layout alone and not on what the shader compiler
        // kept.
        cached.location = program != 0 ? glGetUniformLocation(program, name.c_str()) : -1;
        cached.slot = nextUnit++;
      } else if (entry.type == BindingType::UNIFORM_BUFFER) {
        cached.slot = nextUniform++;
        const GLuint index = program != 0 ? glGetUniformBlockIndex(program, name.c_str()) : GL_INVALID_INDEX;
        if (index != GL_INVALID_INDEX) {
          // For a uniform block this field holds the block index. The link from block to point is
          // stored in the program, so it is made once here, unlike the texture units that
          // bindGroup() writes.
          cached.location = static_cast<int32_t>(index);
          glUniformBlockBinding(program, index, cached.slot);
        }
      }
      // Samplers are cached too, with slot 0 and location -1, because bindGroup() skips entries it
      // cannot find here.
      bindings_.push_back(cached);
    }
  }
}

// Refuses at creation what apply() and bindVertexBuffer() have no way to express, so those do not
// have to check it for each draw.
void OpenGLGraphicsPipeline::validate() const {
  if (desc_.sampleCount != 1 && desc_.sampleCount != 4) {
    throw std::invalid_argument("OpenGL pipeline sampleCount must be 1 or 4");
  }
  if (desc_.unclippedDepth) throw std::invalid_argument("pipeline depth clamp is not implemented");
  for (const ShaderStage& stage : desc_.shader.stages) {
    if (stage.entry_point != "main") {
      throw std::invalid_argument("OpenGL GLSL pipeline entry point must currently be 'main'");
    }
  }
  for (const VertexBufferLayout& layout : desc_.vertexBuffers) {
    // A layout without attributes sets no pointers, so its stride does not matter.
    if (layout.attributes.empty()) continue;
    if (layout.array_stride == 0) throw std::invalid_argument("vertex buffer layout with attributes requires a stride");
    std::set<uint32_t> locations;
    for (const VertexAttributeDesc& attribute : layout.attributes) {
      if (attribute.offset >= layout.array_stride) {
        throw std::invalid_argument("vertex attribute offset exceeds its buffer stride");
      }
      if (!locations.insert(attribute.shader_location).second) {
        throw std::invalid_argument("duplicate shader location in vertex buffer layout");
      }
    }
  }
  for (size_t i = 0; i < desc_.colorTargets.size(); ++i) {
    const ColorTargetState& target = desc_.colorTargets[i];
    if (target.format == TextureFormat::UNDEFINED || isDepthFormat(target.format)) {
      throw std::invalid_argument("invalid pipeline color target format");
    }
    // apply() issues one glColorMask for all targets, taken from the first. Comparing each target
    // with its neighbour is enough to prove them all equal.
    if (i > 0 && target.writeMask != desc_.colorTargets[i - 1].writeMask) {
      throw std::invalid_argument("distinct MRT write masks are deferred until indexed GL state");
    }
  }
  if (desc_.depthStencil) {
    if (!isDepthFormat(desc_.depthStencil->format)) throw std::invalid_argument("invalid pipeline depth format");
    // glPolygonOffset takes only a slope factor and a constant, so there is nowhere to pass a
    // clamp.
    if (desc_.depthStencil->depthBiasClamp != 0.0f) {
      throw std::invalid_argument("OpenGL 4.1 backend does not support depth-bias clamp");
    }
  }
}

OpenGLGraphicsPipeline::~OpenGLGraphicsPipeline() {
  // Vertex arrays are not shared between contexts, so the name means this object only in the
  // context that made it.
  if (vertexArray_ != 0 && owner_.isCurrent()) glDeleteVertexArrays(1, &vertexArray_);
}

// Sets each toggle it handles in both directions, on or off, so that nothing is left over from the
// pipeline applied before. Stencil state is not touched.
void OpenGLGraphicsPipeline::apply() const {
  glUseProgram(shader_->program());
  glBindVertexArray(vertexArray_);
  if (desc_.depthStencil) {
    const DepthStencilState& depth = *desc_.depthStencil;
    glEnable(GL_DEPTH_TEST);
    glDepthMask(depth.depthWriteEnabled ? GL_TRUE : GL_FALSE);
    glDepthFunc(toGLCompare(depth.depthCompare));
    if (depth.depthBias != 0 || depth.depthBiasSlopeScale != 0.0f) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      // GL takes the slope factor first and the constant bias second.
      glPolygonOffset(depth.depthBiasSlopeScale, static_cast<float>(depth.depthBias));
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
  } else {
    glDisable(GL_DEPTH_TEST);
    // The mask also governs glClear, so depth writes have to be enabled again before the depth
    // buffer can be cleared.
    glDepthMask(GL_FALSE);
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  if (desc_.cullMode == CullMode::NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(desc_.cullMode == CullMode::FRONT ? GL_FRONT : GL_BACK);
  }
  glFrontFace(desc_.frontFace == FrontFace::CW ? GL_CW : GL_CCW);
  // The first colour target decides blending and the write mask for all targets.
  const ColorTargetState* first = desc_.colorTargets.empty() ? nullptr : &desc_.colorTargets.front();
  if (first && first->blend) {
    const BlendState& blend = *first->blend;
    glEnable(GL_BLEND);
    glBlendEquationSeparate(toGLBlendOp(blend.color.operation), toGLBlendOp(blend.alpha.operation));
    glBlendFuncSeparate(toGLBlendFactor(blend.color.srcFactor), toGLBlendFactor(blend.color.dstFactor),
                        toGLBlendFactor(blend.alpha.srcFactor), toGLBlendFactor(blend.alpha.dstFactor));
  } else {
    glDisable(GL_BLEND);
  }
  // With no colour targets the mask is 0 and colour writes are off. Bits 1, 2, 4 and 8 stand for
  // red, green, blue and alpha: a mask of 7 writes the colour and keeps the stored alpha. Like the
  // depth mask, this also limits glClear.
  const auto mask = first ? static_cast<unsigned>(first->writeMask) : 0u;
  glColorMask((mask & 1u) != 0, (mask & 2u) != 0, (mask & 4u) != 0, (mask & 8u) != 0);
}

// Checks usage, slot and offset before touching GL, so a refused call changes no binding.
void OpenGLGraphicsPipeline::bindVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset) const {
  auto* glBuffer = dynamic_cast<OpenGLBuffer*>(buffer);
  if (!glBuffer || !hasFlag(glBuffer->getUsage(), BufferUsage::VERTEX)) {
    throw std::invalid_argument("vertex buffer is missing Vertex usage");
  }
  if (slot >= desc_.vertexBuffers.size()) throw std::invalid_argument("vertex buffer slot is outside pipeline layout");
  if (offset >= glBuffer->getSize()) throw std::invalid_argument("vertex buffer offset exceeds buffer size");
  glBindVertexArray(vertexArray_);
  // Must precede the pointer calls: each attribute records the buffer bound to GL_ARRAY_BUFFER at
  // that moment.
  glBindBuffer(GL_ARRAY_BUFFER, glBuffer->glName());
  const VertexBufferLayout& layout = desc_.vertexBuffers[slot];
  const auto stride = static_cast<GLsizei>(layout.array_stride);
  for (const VertexAttributeDesc& attribute : layout.attributes) {
    const GLuint location = attribute.shader_location;
    // With a buffer bound, GL reads the pointer as a byte offset into it: a bind offset of 64 and
    // an attribute offset of 12 give 76.
    const auto* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset + attribute.offset));
    glEnableVertexAttribArray(location);
    switch (attribute.format) {
      // The integer form keeps the values as integers for ivec4 inputs; glVertexAttribPointer
      // would convert them to float.
      case VertexFormat::SINT32_X4: glVertexAttribIPointer(location, 4, GL_INT, stride, pointer); break;
      case VertexFormat::FLOAT32_X2: glVertexAttribPointer(location, 2, GL_FLOAT, GL_FALSE, stride, pointer); break;
      case VertexFormat::FLOAT32_X3: glVertexAttribPointer(location, 3, GL_FLOAT, GL_FALSE, stride, pointer); break;
      case VertexFormat::FLOAT32_X4: glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, stride, pointer); break;
      default: glVertexAttribPointer(location, 1, GL_FLOAT, GL_FALSE, stride, pointer); break;
    }
    // A divisor of 1 advances the attribute once per instance, 0 once per vertex. The 0 is written
    // as well because the vertex array remembers an earlier value.
    glVertexAttribDivisor(location, layout.step_mode == VertexStepMode::INSTANCE ? 1 : 0);
  }
}

void OpenGLGraphicsPipeline::bindIndexBuffer(Buffer* buffer) const {
  auto* glBuffer = dynamic_cast<OpenGLBuffer*>(buffer);
  if (!glBuffer || !hasFlag(glBuffer->getUsage(), BufferUsage::INDEX)) {
    throw std::invalid_argument("index buffer is missing Index usage");
  }
  // The index buffer binding is part of the vertex array, so this one must be bound first, or the
  // buffer would be attached to whichever array was current.
  glBindVertexArray(vertexArray_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, glBuffer->glName());
}

void OpenGLGraphicsPipeline::bindGroup(uint32_t index, BindGroup* group) const {
  const OpenGLPipelineLayout* layout = glLayoutOf(desc_.layout);
  // Layouts are compared by address, so a group made from a separate layout with the same contents
  // is refused. This reads the pipeline layout again on each call, so it must live as long as the
  // pipeline is used.
  if (!layout || !group || index >= layout->getDesc().bindGroupLayouts.size() ||
      group->getDesc().layout != layout->getDesc().bindGroupLayouts[index]) {
    throw std::invalid_argument("bind group is incompatible with pipeline layout");
  }
  const auto& layoutEntries = group->getDesc().layout->getDesc().entries;
  // Binding numbers repeat between groups, so the key is the pair of group and binding.
  const auto cachedFor = [&](uint32_t binding) -> const CachedBinding* {
    for (const CachedBinding& cached : bindings_) {
      if (cached.group == index && cached.binding == binding) return &cached;
    }
    return nullptr;
  };
  for (const BindGroupEntry& entry : group->getDesc().entries) {
    const CachedBinding* cached = cachedFor(entry.binding);
    const auto layoutEntry = std::find_if(layoutEntries.begin(), layoutEntries.end(),
                                          [&](const BindGroupLayoutEntry& e) { return e.binding == entry.binding; });
    if (!cached || layoutEntry == layoutEntries.end()) continue;
    switch (layoutEntry->type) {
      case BindingType::SAMPLED_TEXTURE: {
        auto* texture = static_cast<OpenGLTexture*>(entry.textureView->getTexture());
        // glBindTexture acts on the active unit, so the unit is selected first. It stays selected
        // afterwards.
        glActiveTexture(GL_TEXTURE0 + cached->slot);
        glBindTexture(texture->glTarget(), texture->glName());
        // Writes to the program in use, which must be this pipeline's; apply() sees to that.
        if (cached->location >= 0) glUniform1i(cached->location, static_cast<GLint>(cached->slot));
        break;
      }
      case BindingType::SAMPLER: {
        const auto* sampler = dynamic_cast<const OpenGLSampler*>(entry.sampler);
        // Name 0 unbinds the sampler object, and the texture's own filter and wrap settings then
        // apply.
        const GLuint name = sampler ? sampler->glName() : 0;
        // GL attaches samplers to units, not to textures, so the group's one sampler goes to each
        // texture unit of this group. The units come from the cache, so the order of the entries
        // does not matter.
        for (const CachedBinding& other : bindings_) {
          if (other.group == index && other.type == BindingType::SAMPLED_TEXTURE) glBindSampler(other.slot, name);
        }
        break;
      }
      case BindingType::UNIFORM_BUFFER: {
        auto* buffer = static_cast<OpenGLBuffer*>(entry.buffer);
        // Size 0 means from the offset to the end: offset 64 in a 256-byte buffer binds 192 bytes.
        // The bind group's range check keeps the subtraction from wrapping.
        const uint64_t size = entry.size != 0 ? entry.size : buffer->getSize() - entry.offset;
        glBindBufferRange(GL_UNIFORM_BUFFER, cached->slot, buffer->glName(), static_cast<GLintptr>(entry.offset),
                          static_cast<GLsizeiptr>(size));
        break;
      }
    }
  }
}

// Returns slots in the order of the layout. Samplers are all cached with slot 0, so for that type
// the result has at most one element.
std::vector<uint32_t> OpenGLGraphicsPipeline::distinctSlots(BindingType type) const {
  std::vector<uint32_t> slots;
  for (const CachedBinding& cached : bindings_) {
    if (cached.type == type && std::find(slots.begin(), slots.end(), cached.slot) == slots.end()) {
      slots.push_back(cached.slot);
    }
  }
  return slots;
}

}  // namespace HX::Backend
