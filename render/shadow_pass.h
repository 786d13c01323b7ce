#pragma once
// Depth of the shadow-casting instancers from the directional light, into
// the rasteriser's depth-only framebuffers (single map and four cascades),
// and the bind group through which the lit passes sample those maps (group 1
// of the forward pipelines: four depth views, a nearest clamp sampler and a
// 16-byte parameter block whose x is the cascade debug tint).
//
// Eight depth pipelines, one per (skinned, alpha-masked, double-sided),
// DEPTH32_FLOAT with constant bias 1 and slope bias 1; opaque casters use a
// built-in empty fragment stage, alpha-masked casters "shaders/shadow.fs".
// The sampling group is rebuilt only when one of the four textures changes
// identity (a creation serial GL never reuses, not the GL name).
//
// Ownership: the pass owns its pipelines, layouts, groups, views and render
// targets; the device, shader library, frame buffer, framebuffers and
// instancers are non-owning. Render thread only.
// Throws std::logic_error / std::invalid_argument with the messages of each
// operation; std::runtime_error when a depth program does not link.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/graphics_device.h"
#include "render/mesh_instancer.h"
#include "render/shader_library.h"

namespace HX {

class ShadowPass {
 public:
  static constexpr uint64_t kFrameBlockSize = 336;
  static constexpr uint64_t kBoneBufferSize = 8192;
  // The depth-only fragment stage of opaque casters.
  static constexpr const char* kDepthOnlyFragment = "\n#version 410 core\nvoid main() {}\n";

  struct PreparedDraw {
    MeshInstancer* instancer = nullptr;
    Backend::GraphicsPipeline* pipeline = nullptr;
    Backend::BindGroup* skinBindGroup = nullptr;
    Backend::BindGroup* alphaBindGroup = nullptr;
    bool alphaMasked = false;
    bool skinned = false;
  };
  struct PreparedDraws {
    std::vector<PreparedDraw> draws;
    std::vector<std::unique_ptr<Backend::TextureView>> views;
    std::vector<std::unique_ptr<Backend::BindGroup>> bindGroups;
  };

  explicit ShadowPass(std::string name = "ShadowPass");
  ~ShadowPass();
  ShadowPass(const ShadowPass&) = delete;
  ShadowPass& operator=(const ShadowPass&) = delete;

  void setDevice(Backend::GraphicsDevice* device);
  const std::string& getName() const { return name; }

  void initializeResources(Backend::Buffer* frameData, ShaderLibrary& shaders);
  void initializeDepthTargets(Backend::Framebuffer* map, const std::array<Backend::Framebuffer*, 4>& cascades);
  void initializeSampling();
  void rebuildSampling(const std::array<Backend::Texture*, 4>& textures, bool cascadeTint);

  static unsigned index(bool skinned, bool alphaMasked, bool doubleSided) {
    return (skinned ? 4u : 0u) + (alphaMasked ? 2u : 0u) + (doubleSided ? 1u : 0u);
  }
  void createPipeline(bool skinned, bool alphaMasked, bool doubleSided, const Backend::GraphicsPipelineDesc& desc);
  Backend::GraphicsPipeline* pipelineFor(bool skinned, bool alphaMasked, bool doubleSided) const;

  PreparedDraws prepare(const std::vector<MeshInstancer*>& instancers);
  void record(Backend::RenderPassEncoder& encoder, const PreparedDraws& draws) const;

  Backend::BindGroupLayout* samplingLayout() const { return samplingLayout_.get(); }
  Backend::Buffer* samplingParams() const { return samplingParams_.get(); }

  // Read by the rasteriser: a null mapTarget means no shadows.
  std::unique_ptr<Backend::RenderTarget> mapTarget;
  std::array<std::unique_ptr<Backend::RenderTarget>, 4> cascadeTargets;
  std::unique_ptr<Backend::BindGroup> samplingBindGroup;

 private:
  void _wrapTarget(Backend::Framebuffer* framebuffer, const std::string& label,
                   std::unique_ptr<Backend::TextureView>& view, std::unique_ptr<Backend::RenderTarget>& target);

  Backend::GraphicsDevice* device = nullptr;
  std::string name;
  std::array<std::unique_ptr<Backend::GraphicsPipeline>, 8> pipelines_;
  ShaderLibrary* shaders_ = nullptr;
  std::array<std::unique_ptr<Backend::BindGroupLayout>, 4> groupLayouts_;
  std::unique_ptr<Backend::BindGroupLayout> alphaLayout_;
  std::unique_ptr<Backend::BindGroupLayout> skinLayout_;
  std::array<std::unique_ptr<Backend::PipelineLayout>, 4> pipelineLayouts_;
  std::unique_ptr<Backend::BindGroup> frameBindGroup_;
  std::unique_ptr<Backend::Sampler> alphaSampler_;
  std::unique_ptr<Backend::BindGroupLayout> samplingLayout_;
  std::unique_ptr<Backend::Sampler> samplingSampler_;
  std::unique_ptr<Backend::Buffer> samplingParams_;
  std::array<std::unique_ptr<Backend::TextureView>, 4> samplingViews_;
  std::array<uint64_t, 4> sampledTextures_{};  // identities
  std::unique_ptr<Backend::TextureView> mapView_;
  std::array<std::unique_ptr<Backend::TextureView>, 4> cascadeViews_;
};

}  // namespace HX
