#pragma once
// SelectionMaskPass: draws the one selected mesh instance in flat white into
// an RGBA8 mask texture cleared to opaque black, for the selection outline.
// Eight pipeline variants cover static or skinned vertices, alpha-masked
// (cut-out) materials and double-sided meshes: index = skinned × 4 +
// alphaMasked × 2 + doubleSided. The owner binds the device once, calls
// initializeResources once, and per frame prepare → begin a pass on
// `outputTarget` → record → end and submit.
//
// Owns its layouts, pipelines, sampler, frame group and output target; the
// camera buffer, the shader library and instancers are not owned. Render
// thread only. Throws std::logic_error for a missing or second device,
// std::invalid_argument for a missing camera buffer or a mask without colour,
// std::runtime_error for an instancer missing its alpha or bone buffer.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "backend/graphics_device.h"

namespace HX {

class MeshInstancer;
class ShaderLibrary;

class SelectionMaskPass {
 public:
  // One frame's draw of the selected instance; owns its per-draw objects.
  struct PreparedDraw {
    MeshInstancer* instancer = nullptr;
    Backend::GraphicsPipeline* pipeline = nullptr;
    std::unique_ptr<Backend::TextureView> alphaView;
    std::unique_ptr<Backend::BindGroup> alphaBindGroup;
    std::unique_ptr<Backend::BindGroup> skinBindGroup;
    bool alphaMasked = false;
    bool skinned = false;
    int32_t instanceIndex = 0;
  };

  SelectionMaskPass();
  ~SelectionMaskPass();
  SelectionMaskPass(const SelectionMaskPass&) = delete;
  SelectionMaskPass& operator=(const SelectionMaskPass&) = delete;

  static int index(bool skinned, bool alphaMasked, bool doubleSided) {
    return (skinned ? 4 : 0) + (alphaMasked ? 2 : 0) + (doubleSided ? 1 : 0);
  }

  // Once, before initializeResources; a second call throws
  // "SelectionMaskPass is already initialized".
  void setDevice(Backend::GraphicsDevice* device);
  void initializeResources(Backend::Buffer* cameraUniforms, ShaderLibrary& shaders);
  // (Re)builds the output target when the mask's colour texture changes
  // identity (native handle) or size.
  void ensureTarget(Backend::Framebuffer* mask);
  PreparedDraw prepare(MeshInstancer* instancer, int instanceIndex, Backend::Framebuffer* mask);
  void record(Backend::RenderPassEncoder& pass, const PreparedDraw& draw) const;

  const std::string& name() const { return name_; }
  Backend::GraphicsPipeline* pipeline(int variant) const { return pipelines_.at(variant).get(); }

  // The render target the owner opens the mask pass on (null before prepare).
  std::unique_ptr<Backend::TextureView> outputView;
  std::unique_ptr<Backend::RenderTarget> outputTarget;

 private:
  Backend::GraphicsDevice* device_ = nullptr;
  std::string name_ = "SelectionMaskPass";
  std::unique_ptr<Backend::BindGroupLayout> frameLayout_;
  std::array<std::unique_ptr<Backend::BindGroupLayout>, 3> emptyLayouts_;  // groups 1, 2, 3
  ShaderLibrary* shaders_ = nullptr;
  std::unique_ptr<Backend::BindGroupLayout> alphaLayout_;
  std::unique_ptr<Backend::BindGroupLayout> skinLayout_;
  std::array<std::unique_ptr<Backend::PipelineLayout>, 4> pipelineLayouts_;  // skinned × 2 + alphaMasked
  std::array<std::unique_ptr<Backend::GraphicsPipeline>, 8> pipelines_;
  std::unique_ptr<Backend::BindGroup> frameBindGroup_;
  std::unique_ptr<Backend::Sampler> alphaSampler_;
  uint64_t targetHandle_ = 0;
  int targetWidth_ = 0;
  int targetHeight_ = 0;
};

}  // namespace HX
