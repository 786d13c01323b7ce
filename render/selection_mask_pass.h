#pragma once
// Draws the one selected mesh instance in flat white into an 8-bit mask
// cleared to opaque black, for the selection outline.
//
// Minimal form: one pipeline for static, not alpha-masked meshes, drawn
// without face culling; skinned and alpha-masked instances are drawn with
// it too (bind pose, no cut-out). Owns its GPU objects; the device, the
// camera buffer and the instancers are non-owning. Render thread only.
// Throws std::logic_error before initialisation, std::invalid_argument for a
// missing camera buffer or a mask framebuffer without a colour texture.

#include <cstdint>
#include <memory>
#include <string>

#include "backend/graphics_device.h"
#include "render/mesh_instancer.h"
#include "render/shader_library.h"

namespace HX {

class SelectionMaskPass {
 public:
  struct PreparedDraw {
    MeshInstancer* instancer = nullptr;
    Backend::GraphicsPipeline* pipeline = nullptr;
    std::unique_ptr<Backend::TextureView> alphaView;
    std::unique_ptr<Backend::BindGroup> alphaBindGroup;
    std::unique_ptr<Backend::BindGroup> skinBindGroup;
    bool alphaMasked = false;
    bool skinned = false;
    int32_t instanceIndex = -1;
  };

  explicit SelectionMaskPass(std::string name = "SelectionMaskPass");
  ~SelectionMaskPass();
  SelectionMaskPass(const SelectionMaskPass&) = delete;
  SelectionMaskPass& operator=(const SelectionMaskPass&) = delete;

  void setDevice(Backend::GraphicsDevice* device);
  void initializeResources(Backend::Buffer* cameraUniforms, ShaderLibrary& shaders);
  void ensureTarget(Backend::Framebuffer* mask);
  PreparedDraw prepare(MeshInstancer* instancer, int instanceIndex, Backend::Framebuffer* mask);
  void record(Backend::RenderPassEncoder& pass, const PreparedDraw& draw) const;

  // The render target on the mask's colour texture, built by prepare.
  std::unique_ptr<Backend::TextureView> outputView;
  std::unique_ptr<Backend::RenderTarget> outputTarget;

 private:
  Backend::GraphicsDevice* device = nullptr;
  std::string name;
  std::unique_ptr<Backend::BindGroupLayout> frameLayout_;
  std::unique_ptr<Backend::BindGroupLayout> emptyLayout_;
  std::unique_ptr<Backend::PipelineLayout> pipelineLayout_;
  std::unique_ptr<Backend::GraphicsPipeline> pipeline_;
  std::unique_ptr<Backend::BindGroup> frameBindGroup_;
  uint64_t targetTexture_ = 0;
  int32_t targetWidth_ = 0;
  int32_t targetHeight_ = 0;
};

}  // namespace HX
