/*
 * Builds the small descriptor records that render passes hand to the backend, and checks that a
 * device and a linked pipeline exist before a pass goes on. The entry and sampler helpers fill in
 * plain values and keep the caller's raw pointers, so they own nothing. The vertex layout helper
 * turns a list of streams into the slot table that MeshInstancer's draws bind against. The link
 * check lets a good pipeline through and otherwise gathers shader and program logs into one
 * exception, which needs the GL context to be current.
 */
#include "render/pass_support.h"

#include <stdexcept>

#include <epoxy/gl.h>

#include "backend/opengl_pipeline.h"
#include "backend/opengl_texture.h"

namespace HX::PassSupport {

Backend::BindGroupLayoutEntry layoutEntry(uint32_t binding, Backend::BindingType type,
                                          Backend::ShaderStageFlags visibility) {
  Backend::BindGroupLayoutEntry e;
  e.binding = binding;
  e.type = type;
  e.visibility = visibility;
  return e;
}

Backend::BindGroupEntry bufferEntry(uint32_t binding, Backend::Buffer* buffer, uint64_t size) {
  Backend::BindGroupEntry e;
  e.binding = binding;
  e.buffer = buffer;
  e.size = size;
  return e;
}

Backend::BindGroupEntry viewEntry(uint32_t binding, Backend::TextureView* view) {
  Backend::BindGroupEntry e;
  e.binding = binding;
  e.textureView = view;
  return e;
}

Backend::BindGroupEntry samplerEntry(uint32_t binding, Backend::Sampler* sampler) {
  Backend::BindGroupEntry e;
  e.binding = binding;
  e.sampler = sampler;
  return e;
}

Backend::SamplerDesc samplerDesc(Backend::TextureWrap wrap, Backend::TextureFilter filter, const char* label) {
  Backend::SamplerDesc s;
  s.wrap_u = s.wrap_v = wrap;
  s.min_filter = s.mag_filter = filter;
  s.label = label;
  return s;
}

void requireDevice(const Backend::GraphicsDevice* device, const std::string& name, const char* step) {
  if (!device) throw std::logic_error(name + " must be initialized before " + step);
}

// GL may give a deleted texture's name to a new one, so a handle alone cannot tell the two apart;
// OpenGL textures answer with their creation serial instead. Null yields 0.
uint64_t textureIdentity(const Backend::Texture* texture) {
  if (!texture) return 0;
  if (const auto* gl = dynamic_cast<const Backend::OpenGLTexture*>(texture)) return gl->creationSerial();
  return texture->getNativeHandle();
}

std::vector<Backend::VertexBufferLayout> instancerSlots(std::initializer_list<Stream> filled) {
  using Backend::VertexFormat;
  using Backend::VertexStepMode;
  // Slots are indexed by the stream's value, which must stay below 8. Streams left out keep a
  // default layout, so later ones do not move down.
  std::vector<Backend::VertexBufferLayout> slots(8);
  for (Stream stream : filled) {
    Backend::VertexBufferLayout& slot = slots[static_cast<size_t>(stream)];
    switch (stream) {
      case Stream::POSITION: slot = {12, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 0}}}; break;
      case Stream::INSTANCE_MATRIX:
        // A vertex attribute holds at most four floats, so the matrix goes in as four columns: 4 x
        // 16 bytes gives the stride of 64, at locations 3 to 6.
        slot = {64,
                VertexStepMode::INSTANCE,
                {{VertexFormat::FLOAT32_X4, 0, 3},
                 {VertexFormat::FLOAT32_X4, 16, 4},
                 {VertexFormat::FLOAT32_X4, 32, 5},
                 {VertexFormat::FLOAT32_X4, 48, 6}}};
        break;
      case Stream::NORMAL: slot = {12, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 1}}}; break;
      case Stream::TEXCOORD: slot = {8, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X2, 0, 2}}}; break;
      case Stream::COLOR: slot = {16, VertexStepMode::INSTANCE, {{VertexFormat::FLOAT32_X4, 0, 7}}}; break;
      case Stream::TANGENT: slot = {16, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X4, 0, 10}}}; break;
      case Stream::BONE_INDICES: slot = {16, VertexStepMode::VERTEX, {{VertexFormat::SINT32_X4, 0, 8}}}; break;
      case Stream::BONE_WEIGHTS: slot = {16, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X4, 0, 9}}}; break;
    }
  }
  return slots;
}

namespace {

std::string compileLog(const std::string& source, GLenum type) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminator and is 0 when there is no log. At least one zero
  // byte is kept, so length 0 gives a one-byte string that the final resize trims to empty.
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  glDeleteShader(shader);
  log.resize(std::char_traits<char>::length(log.c_str()));
  return log;
}

}  // namespace

void requireLinked(const Backend::GraphicsPipeline& pipeline, const std::string& shaderFiles) {
  const auto* gl = dynamic_cast<const Backend::OpenGLGraphicsPipeline*>(&pipeline);
  // A pipeline of another backend fails the cast and passes unchecked.
  if (!gl || gl->isLinked()) return;
  // The device deleted the stage objects: compile them again for their logs.
  std::string log;
  for (const Backend::ShaderStage& stage : pipeline.getDesc().shader.stages) {
    log += compileLog(stage.source, stage.stage == Backend::ShaderType::VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  }
  GLint length = 0;
  glGetProgramiv(gl->program(), GL_INFO_LOG_LENGTH, &length);
  // A length of 1 is just the terminator, meaning an empty log.
  if (length > 1) {
    std::string programLog(static_cast<size_t>(length), '\0');
    glGetProgramInfoLog(gl->program(), length, nullptr, programLog.data());
    programLog.resize(std::char_traits<char>::length(programLog.c_str()));
    log += programLog;
  }
  throw std::runtime_error("Pipeline '" + pipeline.getDesc().label + "' from " + shaderFiles +
                           " failed to compile or link: " + log);
}

}  // namespace HX::PassSupport
