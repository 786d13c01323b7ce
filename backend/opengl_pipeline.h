#pragma once
// OpenGL programs, bind-group layouts, pipeline layouts, bind groups and
// graphics pipelines.
//
// OpenGL 4.1 has no descriptor sets, so the binding model is mapped by name:
// the resource of binding B in group G is the GLSL uniform block or sampler
// uniform "hx_g<G>_b<B>". When a pipeline is created, every UNIFORM_BUFFER
// entry (groups in layout order, entries in declared order) takes the next
// uniform-buffer binding point and every SAMPLED_TEXTURE entry the next
// texture unit, whether or not the program uses it; a group's one sampler
// serves all its texture units. The blocks "cameraUBO", "lightUBO" and
// "shadowUBO" are fixed at binding points 0, 1 and 2.
//
// Descriptor errors throw std::invalid_argument and create nothing. Shader
// compile and link errors are not exceptions: the driver's log (at most 512
// bytes) goes to stderr and the pipeline is created with the program that
// resulted (isLinked() tells). Layouts and bind groups hold raw pointers to
// their layouts, buffers, views and samplers, which must outlive them.

#include <cstdint>
#include <string>
#include <vector>

#include "backend/gl_context.h"
#include "backend/graphics_device.h"

namespace HX::Backend {

class OpenGLBuffer;

// A GL program linked from the vertex and fragment stages of a ShaderDesc.
class OpenGLShader {
 public:
  explicit OpenGLShader(const ShaderDesc& desc);
  ~OpenGLShader();
  OpenGLShader(const OpenGLShader&) = delete;
  OpenGLShader& operator=(const OpenGLShader&) = delete;

  // Returns the shader name even when compilation failed.
  static unsigned compile(const std::string& source, unsigned type);
  static void checkCompileError(unsigned shader);
  // Returns the program even when linking failed.
  static unsigned link(unsigned vertexShader, unsigned fragmentShader);
  static void checkLinkError(unsigned program);
  // The whole file, or "" when it cannot be opened.
  static std::string loadFile(const std::string& path);

  void bind() const;
  unsigned program() const { return program_; }
  bool isLinked() const { return linked_; }
  const ShaderDesc& getDesc() const { return desc_; }

 private:
  unsigned program_ = 0;
  bool linked_ = false;
  ShaderDesc desc_;
  GLContextOwner owner_;
};

class OpenGLBindGroupLayout final : public BindGroupLayout {
 public:
  explicit OpenGLBindGroupLayout(BindGroupLayoutDesc desc);
  const BindGroupLayoutDesc& getDesc() const override { return desc_; }

 private:
  BindGroupLayoutDesc desc_;
};

class OpenGLPipelineLayout final : public PipelineLayout {
 public:
  explicit OpenGLPipelineLayout(PipelineLayoutDesc desc);
  const PipelineLayoutDesc& getDesc() const override { return desc_; }

 private:
  PipelineLayoutDesc desc_;
};

class OpenGLBindGroup final : public BindGroup {
 public:
  explicit OpenGLBindGroup(BindGroupDesc desc);
  const BindGroupDesc& getDesc() const override { return desc_; }

 private:
  BindGroupDesc desc_;
};

// Where one layout entry of one group landed in the program.
struct CachedBinding {
  uint32_t group = 0;
  uint32_t binding = 0;
  BindingType type = BindingType::UNIFORM_BUFFER;
  int32_t location = -1;  // block index or uniform location; -1 when absent and for samplers
  uint32_t slot = 0;      // binding point or texture unit; 0 for samplers
};

class OpenGLGraphicsPipeline final : public GraphicsPipeline {
 public:
  explicit OpenGLGraphicsPipeline(const GraphicsPipelineDesc& desc);
  ~OpenGLGraphicsPipeline() override;
  OpenGLGraphicsPipeline(const OpenGLGraphicsPipeline&) = delete;
  OpenGLGraphicsPipeline& operator=(const OpenGLGraphicsPipeline&) = delete;

  const GraphicsPipelineDesc& getDesc() const override { return desc_; }
  bool isLinked() const { return shader_->isLinked(); }
  unsigned program() const { return shader_->program(); }
  unsigned vertexArray() const { return vertexArray_; }
  const std::vector<CachedBinding>& cachedBindings() const { return bindings_; }

  // Fixed-function state of the pipeline: program, vertex array, depth,
  // polygon offset, culling, front face, blending and colour mask.
  void apply() const;
  void bindVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset) const;
  void bindIndexBuffer(Buffer* buffer) const;
  void bindGroup(uint32_t index, BindGroup* group) const;

  // Distinct binding points / texture units of the cached bindings, in
  // creation order: what a submission must save and restore.
  std::vector<uint32_t> uniformSlots() const { return distinctSlots(BindingType::UNIFORM_BUFFER); }
  std::vector<uint32_t> textureSlots() const { return distinctSlots(BindingType::SAMPLED_TEXTURE); }

 private:
  void validate() const;
  std::vector<uint32_t> distinctSlots(BindingType type) const;

  GraphicsPipelineDesc desc_;
  std::unique_ptr<OpenGLShader> shader_;
  unsigned vertexArray_ = 0;
  std::vector<CachedBinding> bindings_;
  GLContextOwner owner_;
};

}  // namespace HX::Backend
