#pragma once
// The lit forward pass: draws the opaque and the transparent instancers of
// the scene into the multisampled scene target (RGBA16_FLOAT colour,
// DEPTH24_STENCIL8 depth, 4 samples). It builds once, at initialisation, the
// bind-group layouts of its four groups (0 frame blocks, 1 shadow sampling,
// 2 skin, 3 material or ground), the frame bind group, the material sampler,
// the white and flat-normal fallback textures and the 48 pipeline variants
// (family x skinned x transparent x double-sided); per frame `prepare` turns
// each instancer into one draw (pipeline, skin group, material group, which
// instancer draw records it) and `record` binds and draws.
//
// Material bind groups are cached by (material, alpha mode, cutoff) so that
// instancers sharing a material but not its alpha test keep their own block;
// a cache entry is rebuilt when a bound texture object changes (compared by
// an identity GL never reuses) and dropped once its material is destroyed.
// The ground is the procedural checker/grid of CHECKERBOARD vertex-colour
// materials, styled by BackgroundSettings.
//
// Ownership: the pass owns every GPU object it creates; the device, the
// shader library, the uniform buffers, materials and instancers are
// non-owning and must outlive their use. Render thread only, no locks.
// Throws std::logic_error before initialisation and for a pipeline of
// another pass signature, std::runtime_error when a shader program does not
// link; device and shader-library errors pass through.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec4.hpp>

#include "backend/graphics_device.h"
#include "render/material.h"
#include "render/mesh_instancer.h"
#include "render/raster_pipeline_library.h"
#include "render/shader_library.h"

namespace HX {

// Ground and background style. backgroundColor is the scene target's clear
// colour (used by the rasteriser's owner, not by the pass).
struct BackgroundSettings {
  glm::vec4 checkerA{1.0f, 1.0f, 1.0f, 1.0f};
  glm::vec4 checkerB{0.196f, 0.333f, 0.275f, 1.0f};
  bool showGrid = true;
  glm::vec4 gridColor{0.0f, 0.0f, 0.0f, 1.0f};
  int32_t groundShading = 1;  // 1 PBR ground, any other value Phong
  float metallic = 0.0f;
  float roughness = 0.8f;
  float gridScale = 1.0f;     // world units per cell
  float lineWidth = 0.005f;   // fraction of a cell
  float gridEmission = 0.0f;
  glm::vec4 backgroundColor{0.2f, 0.3f, 0.3f, 1.0f};
};

class ForwardPass {
 public:
  // Byte sizes of the std140 blocks of group 3.
  static constexpr uint64_t kGroundBlockSize = 80;
  static constexpr uint64_t kPhongBlockSize = 64;
  static constexpr uint64_t kPbrBlockSize = 80;
  static constexpr uint64_t kTexturedBlockSize = 16;

  struct PhongResources {
    std::unique_ptr<Backend::Buffer> params;
    std::unique_ptr<Backend::TextureView> views[4];
    std::unique_ptr<Backend::BindGroup> bindGroup;
    uint64_t textures[4] = {};  // identities of the bound textures
    std::weak_ptr<const void> materialAlive;
  };
  struct PbrResources {
    std::unique_ptr<Backend::Buffer> params;
    std::unique_ptr<Backend::TextureView> views[8];
    std::unique_ptr<Backend::BindGroup> bindGroup;
    uint64_t textures[8] = {};
    std::weak_ptr<const void> materialAlive;
  };
  struct TexturedVertexColorResources {
    std::unique_ptr<Backend::Buffer> params;
    std::unique_ptr<Backend::TextureView> views[2];
    std::unique_ptr<Backend::BindGroup> bindGroup;
    uint64_t textures[2] = {};
  };

  struct PreparedDraw {
    MeshInstancer* instancer = nullptr;
    Backend::GraphicsPipeline* pipeline = nullptr;
    Backend::BindGroup* skinGroup = nullptr;      // group 2 when set
    Backend::BindGroup* materialGroup = nullptr;  // group 3 when set
    int32_t kind = 0;  // 0 forward, 1 material, 2 skinned forward, 3 skinned material
    bool needsTangents = false;
  };
  struct PreparedDraws {
    std::vector<PreparedDraw> draws;
    std::vector<std::unique_ptr<Backend::BindGroup>> skinBindGroups;  // this frame's
  };

  ForwardPass(Backend::GraphicsDevice* device = nullptr, std::string name = "ForwardPass");
  ~ForwardPass();
  ForwardPass(const ForwardPass&) = delete;
  ForwardPass& operator=(const ForwardPass&) = delete;

  // Binds the pass to its device once; again: "<name> is already initialized".
  void setDevice(Backend::GraphicsDevice* device);
  Backend::GraphicsDevice* getDevice() const { return device; }
  const std::string& getName() const { return name; }

  void initializeResources(Backend::Buffer* cameraBuffer, Backend::Buffer* lightBuffer, Backend::Buffer* shadowBuffer,
                           Backend::BindGroupLayout* shadowSamplingLayout, ShaderLibrary& shaders);
  void createPipeline(RasterPipelineKey key, const Backend::GraphicsPipelineDesc& desc);
  Backend::GraphicsPipeline* pipelineFor(const MeshInstancer& instancer, bool transparent) const;
  void configureMaterialBindings(Backend::BindGroupLayout* texturedVertexColorLayout,
                                 Backend::BindGroupLayout* phongLayout, Backend::BindGroupLayout* pbrLayout,
                                 Backend::Sampler* sampler, Backend::Texture* fallbackWhite,
                                 Backend::Texture* fallbackNormal);

  Backend::BindGroupLayout* createBindGroupLayout(const Backend::BindGroupLayoutDesc& desc);
  Backend::PipelineLayout* createPipelineLayout(const Backend::PipelineLayoutDesc& desc);
  Backend::BindGroup* createBindGroup(const Backend::BindGroupDesc& desc);
  Backend::Buffer* createBuffer(const Backend::BufferDesc& desc);
  Backend::Sampler* createSampler(const Backend::SamplerDesc& desc);
  Backend::Texture* createTexture(const Backend::TextureResourceDesc& desc, const Backend::TextureInitialData* data);

  void setBackgroundSettings(const BackgroundSettings& settings);
  Backend::BindGroup* updatePhongMaterial(PhongMaterial& material, const MeshInstancer& instancer);
  Backend::BindGroup* updatePbrMaterial(PBRMaterial& material, const MeshInstancer& instancer);
  Backend::BindGroup* updateTexturedVertexColorMaterial(const MeshInstancer& instancer);

  // What the frame's blocks let the fragment stages skip. prepare picks, per
  // draw, the full pipeline or a specialisation compiled without the lighting
  // code the frame cannot use (built on first use from the full pipeline's
  // description, cached apart from the 48 built at initialisation). The
  // caller guarantees the claims: shadows off in the shadow block, zero
  // point and spot counts in the light block; the image is then the same.
  struct ShaderFeatures {
    bool shadows = true;
    bool localLights = true;
  };
  void setShaderFeatures(ShaderFeatures features) { features_ = features; }
  ShaderFeatures shaderFeatures() const { return features_; }

  PreparedDraws prepare(const std::vector<MeshInstancer*>& instancers, bool transparent);
  void record(Backend::RenderPassEncoder& pass, const PreparedDraws& draws,
              Backend::BindGroup* shadowSamplingGroup) const;

  // ---- Inspection ----------------------------------------------------------
  Backend::BindGroupLayout* frameLayout() const { return frameLayout_; }
  Backend::BindGroup* frameBindGroup() const { return frameBindGroup_; }
  Backend::Buffer* groundParams() const { return groundParamsBuffer_; }
  Backend::BindGroup* groundBindGroup() const { return groundBindGroup_; }
  Backend::Texture* fallbackWhite() const { return fallbackWhite_; }
  Backend::Texture* fallbackNormal() const { return fallbackNormal_; }
  const RasterPipelineLibrary& pipelineLibrary() const { return pipelines; }
  const RasterPipelineLibrary& specialisedPipelineLibrary() const { return specialisedPipelines_; }
  bool groundUsesPbr() const { return groundUsesPbr_; }
  // The key pipelineFor looks up (also for instancers without pipelines).
  RasterPipelineKey keyFor(const MeshInstancer& instancer, bool transparent) const;
  // Cached group-3 resources, null when none.
  const PhongResources* phongResources(const PhongMaterial* material, AlphaMode mode, float cutoff) const;
  const PbrResources* pbrResources(const PBRMaterial* material, AlphaMode mode, float cutoff) const;

 private:
  // Cache key of a Phong or PBR material's block: instancers that share a
  // material but differ in alpha test must not share a block.
  struct MaterialKey {
    const Material* material = nullptr;
    AlphaMode alphaMode = AlphaMode::OPAQUE;
    float alphaCutoff = 0.0f;
    auto operator<=>(const MaterialKey&) const = default;
  };

  template <typename Entry, size_t N>
  Backend::BindGroup* _refreshBindGroup(Entry& entry, Backend::BindGroupLayout* layout,
                                        Backend::Texture* const (&textures)[N], const char* viewLabel,
                                        uint32_t firstTextureBinding, uint32_t samplerBinding, uint64_t blockSize,
                                        uint32_t blockBinding, const char* groupLabel);
  std::unique_ptr<Backend::Buffer> _paramsBuffer(const char* label, uint64_t size) const;
  void _dropExpiredMaterials();
  Backend::GraphicsPipeline* _specialisedPipelineFor(const MeshInstancer& instancer, bool transparent);
  void _createFamilyPipeline(RasterPipelineFamily family, bool skinned, bool transparent, bool doubleSided,
                             const std::string& label, const std::string& programLabel, const char* vertexShader,
                             const char* fragmentShader, Backend::PipelineLayout* layout,
                             const std::vector<Backend::VertexBufferLayout>& vertexLayout);

  Backend::GraphicsDevice* device = nullptr;
  std::string name;
  Backend::BindGroupLayout* texturedMaterialLayout_ = nullptr;
  Backend::BindGroupLayout* phongMaterialLayout_ = nullptr;
  Backend::BindGroupLayout* pbrMaterialLayout_ = nullptr;
  Backend::Sampler* materialSampler_ = nullptr;
  Backend::Texture* fallbackWhite_ = nullptr;
  Backend::Texture* fallbackNormal_ = nullptr;
  Backend::BindGroupLayout* frameLayout_ = nullptr;
  Backend::BindGroupLayout* reservedLayout2_ = nullptr;
  Backend::BindGroupLayout* reservedLayout3_ = nullptr;
  Backend::PipelineLayout* vertexColorPipelineLayout_ = nullptr;
  Backend::BindGroup* frameBindGroup_ = nullptr;
  Backend::BindGroupLayout* skinLayout_ = nullptr;
  Backend::PipelineLayout* skinPipelineLayout_ = nullptr;
  Backend::BindGroupLayout* texturedLayout_ = nullptr;
  Backend::PipelineLayout* texturedPipelineLayout_ = nullptr;
  Backend::PipelineLayout* skinnedTexturedPipelineLayout_ = nullptr;
  Backend::BindGroupLayout* groundLayout_ = nullptr;
  Backend::PipelineLayout* groundPipelineLayout_ = nullptr;
  Backend::Buffer* groundParamsBuffer_ = nullptr;
  Backend::BindGroup* groundBindGroup_ = nullptr;
  Backend::BindGroupLayout* phongLayout_ = nullptr;
  Backend::PipelineLayout* phongPipelineLayout_ = nullptr;
  Backend::BindGroupLayout* pbrLayout_ = nullptr;
  Backend::PipelineLayout* pbrPipelineLayout_ = nullptr;
  Backend::PipelineLayout* skinnedPhongPipelineLayout_ = nullptr;
  Backend::PipelineLayout* skinnedPbrPipelineLayout_ = nullptr;
  std::vector<std::unique_ptr<Backend::BindGroupLayout>> ownedLayouts_;
  std::vector<std::unique_ptr<Backend::PipelineLayout>> ownedPipelineLayouts_;
  std::vector<std::unique_ptr<Backend::BindGroup>> ownedBindGroups_;
  std::vector<std::unique_ptr<Backend::Buffer>> ownedBuffers_;
  std::vector<std::unique_ptr<Backend::Sampler>> ownedSamplers_;
  std::vector<std::unique_ptr<Backend::Texture>> ownedTextures_;
  RasterPipelineLibrary pipelines;
  RasterPipelineLibrary specialisedPipelines_;
  ShaderFeatures features_;
  RasterPassSignature signature_;
  bool signatureSet_ = false;
  ShaderLibrary* shaders_ = nullptr;
  uint64_t shaderGeneration_ = 0;
  bool groundUsesPbr_ = false;
  std::unordered_map<const MeshInstancer*, TexturedVertexColorResources> texturedResources_;
  std::map<MaterialKey, PhongResources> phongResources_;
  std::map<MaterialKey, PbrResources> pbrResources_;
  // Skinned CHECKERBOARD instancers (drawn as plain ground) warned about once.
  std::unordered_set<const MeshInstancer*> warnedSkinnedGround_;
};

}  // namespace HX
