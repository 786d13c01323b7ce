#pragma once
// The scene rasteriser: files scene prims into instanced batches (one
// MeshInstancer per mesh, material and transform source) and names each
// batch by a 32-bit renderable handle (0, 1, 2, ... in order of first
// registration, never reused; kInvalidHandle means none). A removal that
// leaves a batch without prims frees it and retires its handle. Every per-renderable
// setting addresses a handle and so applies to the whole batch. Beside the
// batches it counts, per prim, the registrations by transform source so that
// one prim is never fed from both the scene graph and an external buffer.
//
// Ownership: the device is non-owning and must outlive the rasteriser;
// batches are owned by value; prims, materials and textures are non-owning.
// A batch remembers its mesh weakly and its material's lifetime token, so a
// mesh or material destroyed while registered is never drawn or dereferenced:
// a later registration at a recycled address gets a new batch and handle.
// Render thread only, no locks.
//
// A frame: updateFrameData (camera block at binding 0, light block at 1,
// frustum, batch updates), renderShadowMap (light matrices, depth passes,
// shadow block at 2), then render, which submits one command buffer per
// pass: opaque, AFTER_OPAQUE hooks, skybox, transparent, AFTER_TRANSPARENT
// hooks, debug/text overlay. The selection mask pass runs on its own.
// The rasteriser owns the shader library, the uniform buffers, the shadow
// framebuffers and the forward, shadow, skybox and selection-mask passes
// with the text and debug overlays.
//
// Throws: std::invalid_argument for a null device; std::runtime_error when a
// prim is registered with a second transform source, when CUDA mapping is
// refused and when a pass's shaders do not link; std::out_of_range for bad
// handles given to CUDA map/unmap. Exceptions of render hooks propagate out
// of render.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "backend/graphics_device.h"
#include "foundation/base_utils.h"
#include "foundation/camera.h"
#include "render/debug_renderer.h"
#include "render/forward_pass.h"
#include "render/material.h"
#include "render/mesh_instancer.h"
#include "render/renderable_types.h"
#include "render/selection_mask_pass.h"
#include "render/shader_library.h"
#include "render/shadow_pass.h"
#include "render/skybox_pass.h"
#include "render/text_renderer.h"
#include "scene/light_component.h"
#include "scene/mesh_data.h"

namespace HX::Scene {
class Prim;
}

namespace HX {

// Where render hooks run inside the scene passes.
enum class RenderHookPhase : uint8_t {
  AFTER_OPAQUE = 0,       // after the opaque pass, before the skybox
  AFTER_TRANSPARENT = 1,  // after the transparent pass, before the debug overlay
};

// What a render hook receives: the open pass (record into it only), the scene
// target, the frame bind group (camera, light, shadow blocks; null until a
// forward pass provides it) and the viewport size in pixels.
struct RenderHookContext {
  Backend::RenderPassEncoder* pass_encoder = nullptr;
  Backend::RenderTarget* render_target = nullptr;
  Backend::BindGroup* frame_bind_group = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

// The scene renderer interface the application drives.
class RenderPipeline {
 public:
  virtual ~RenderPipeline() = default;
  virtual void render(const glm::mat4& view, const glm::mat4& projection, Backend::RenderTarget* target) = 0;
};

class Rasterizer : public RenderPipeline {
 public:
  static constexpr const char* kDefaultFontPath = "fonts/dejavu/DejaVuSans.ttf";
  static constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;

  // Batch identity: addresses compared lexicographically. `generation`
  // separates batches whose mesh or material died and whose address was
  // reused by a new object; the newest generation of a triple is the live one.
  struct InstancerKey {
    const Scene::MeshData* mesh = nullptr;
    Material* material = nullptr;
    TransformSource source = TransformSource::SCENE_GRAPH;
    uint32_t generation = 0;
    auto operator<=>(const InstancerKey&) const = default;
  };

  // Registrations of one prim per transform source; at most one is non-zero.
  struct PrimSourceRegistrations {
    uint32_t sceneGraphCount = 0;
    uint32_t externalBufferCount = 0;
  };

  // Bytes of the per-frame uniform blocks (std140) on binding points 0, 1, 2.
  static constexpr uint64_t kCameraBlockSize = 128;
  static constexpr uint64_t kLightBlockSize = 288;
  static constexpr uint64_t kShadowBlockSize = 336;
  static constexpr size_t kMaxPointLights = 4;
  static constexpr size_t kMaxSpotLights = 2;

  using RenderHookCallback = std::function<void(RenderHookContext&)>;
  struct RenderHookEntry {
    uint64_t id = 0;
    RenderHookCallback callback;
  };

  explicit Rasterizer(Backend::GraphicsDevice* device);
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;
  ~Rasterizer() override;

  // ---- Frame ------------------------------------------------------------------
  // Records and submits the scene passes of one frame into target (the
  // multisampled scene target: RGBA16_FLOAT colour, DEPTH24_STENCIL8 depth,
  // 4 samples, loaded, not cleared). A null target records nothing.
  void render(const glm::mat4& view, const glm::mat4& projection, Backend::RenderTarget* target) override;
  // The shadow texture argument is not read: the forward pass samples the
  // shadow pass's sampling group.
  void renderOpaquePass(Backend::Texture* shadowTexture, Backend::RenderTarget* target);
  void renderTransparentPass(Backend::Texture* shadowTexture, Backend::RenderTarget* target);
  void initForwardRhi();
  void setBackgroundSettings(const BackgroundSettings& settings);

  // ---- Frame data -------------------------------------------------------------
  // Stores the frustum of projection * view, uploads the camera block (view,
  // projection) and the light block (view space, colours premultiplied by
  // intensity; only the first 4 point and 2 spot lights) and updates every
  // batch. A light direction that is not finite or not longer than 1e-6 is
  // drawn as the default direction; the stored light keeps what was set.
  void updateFrameData(const glm::mat4& view, const glm::mat4& projection);

  // ---- Directional shadows ------------------------------------------------
  // Split distances of the cascades (view distance, world units) between the
  // camera near plane and min(shadowDistance, far plane); entries past the
  // cascade count are 0. cascadeCount is read clamped to [1, 4] and
  // cascadeLambda to [0, 1]; the members keep what was written.
  glm::vec4 computeCascadeSplits(const Camera& camera) const;
  // Orthographic light view-projection (right-handed, clip depth -1..1)
  // around the camera frustum between the two distances, with the light
  // camera at the light direction; sets shadowExtent to half the window
  // width. The world origin is snapped to the texel grid of a map of
  // snapResolution texels (0: shadowMapSize), so a camera moving by less than
  // a texel keeps the grid.
  glm::mat4 computeLightSpaceMatrix(const Camera& camera, UpAxis up, float nearDistance, float farDistance,
                                    int snapResolution = 0);
  // The whole shadowed range: camera near plane to min(shadowDistance, far).
  glm::mat4 computeLightSpaceMatrix(const Camera& camera, UpAxis up);
  // The shadow block for the scene passes: cascaded when useCascades, a
  // shadow texture and a positive shadowDistance; else the single map with
  // value at 272 (the shadowExtent when on, 0 when off).
  void updateShadowUBO(float value);
  // The shadow block for one depth pass drawn with matrix.
  void updateShadowPassUBO(const glm::mat4& matrix, float extent);
  // Takes a shadow map rendered elsewhere.
  void setShadowMap(Backend::Texture* texture, const glm::mat4& lightSpace, float filterParam, float distance);
  // Light matrices, the depth pass(es) of the casters and the shadow block;
  // the device viewport is restored to the given size afterwards.
  void renderShadowMap(const Camera& camera, UpAxis up, int viewportWidth, int viewportHeight);
  // One depth pass of the shadow casters into target (size x size texels).
  void drawShadowCasters(Backend::RenderTarget* target, int size);
  // The depth texture sampled this frame (null when there is none).
  Backend::Texture* activeShadowTexture() const;
  void rebuildShadowSamplingBindings(Backend::Texture* texture);
  // Texture units 1 to 4: the cascades (or texture) when cascaded shadows
  // are on, else texture in all four.
  void bindShadowTextures(Backend::Texture* texture);
  void initShadowRhi();

  // ---- Registration --------------------------------------------------------
  // kInvalidHandle (nothing registered) for a null material or prim, a prim
  // without a mesh, a mesh without positions or indices, or indices past the
  // vertex count; the last two print one line on standard error.
  uint32_t addRenderable(Material* material, Scene::Prim* prim, TransformSource source);
  // As addRenderable; in addition skinned needs positions and one bone index
  // and one bone weight entry per position. The key is the prim's own mesh.
  uint32_t addSkinnedRenderable(Material* material, Scene::Prim* prim, const Scene::SkinnedMeshData& skinned,
                                TransformSource source);
  void registerPrimSource(Scene::Prim* prim, TransformSource source);
  void unregisterPrimSource(Scene::Prim* prim, TransformSource source);
  bool getPrimTransformSource(const Scene::Prim* prim, TransformSource& out) const;
  void removePrim(Scene::Prim* prim);
  void removePrim(uint32_t handle, Scene::Prim* prim);

  // ---- Per-renderable settings (bad handles: nothing, bool forms false) ----
  void setRenderableDoubleSided(uint32_t handle, bool doubleSided);
  void setRenderableCastsShadow(uint32_t handle, bool castsShadow);
  void setRenderableAlphaMode(uint32_t handle, AlphaMode mode, float cutoff);
  // Replaces the texture of an existing slot (also by null) or appends one.
  void setRenderableTexture(uint32_t handle, Backend::Texture* texture, int slot);
  void setRenderableTexture(uint32_t handle, Backend::Texture* texture, TextureRole role);
  void setRenderableColors(uint32_t handle, const std::vector<glm::vec4>& colors);
  void updateRenderableTransforms(uint32_t handle, const InstanceMatrices& transforms, const InstanceColors& colors);
  void setRenderableExternalBuffer(uint32_t handle, const ExternalBufferDesc& desc);
  bool getRenderableInstanceTransform(uint32_t handle, int instance, glm::mat4& out) const;
  // EXTERNAL_BUFFER batches only.
  bool setRenderableInstanceTransform(uint32_t handle, int instance, const glm::mat4& transform);
  void updateRenderableGeometry(uint32_t handle, const std::vector<glm::vec3>& positions,
                                const std::vector<glm::vec3>& normals);
  void updateRenderableSkinningMatrices(uint32_t handle, const std::vector<glm::mat4>& matrices);

  // ---- GPU-resident transforms ---------------------------------------------
  // All handles are checked before any batch is touched. One view per handle,
  // instanceCount mat4s (64 bytes each) per buffer, writable until unmapped.
  // After a refused map the prepared batches draw nothing until a map works.
  std::vector<Sim::GpuArrayView> mapRenderableCudaTransformBuffers(const std::vector<uint32_t>& handles,
                                                                   int instanceCount, int deviceId, uint64_t stream);
  void unmapRenderableCudaTransformBuffers(const std::vector<uint32_t>& handles, int deviceId, uint64_t stream);

  // ---- Picking --------------------------------------------------------------
  // Nearest hit over all batches (strictly nearer wins, so the lower handle
  // wins ties). Instances of prims marked unpickable are skipped, not their
  // whole batch. EXTERNAL_BUFFER hits carry no prim.
  RayPickResult rayPick(const Geometry::Ray& ray) const;
  // result as if prim had been picked (distance 0); false when no
  // SCENE_GRAPH batch holds it.
  bool buildPrimSelection(Scene::Prim* prim, RayPickResult& result) const;

  // ---- Selection mask, skybox, overlay ----------------------------------------
  // Draws the picked instance white into mask (RGBA8 colour framebuffer);
  // nothing for a miss, a bad handle or index, or a non-positive size.
  void renderSelectionMaskPass(const RayPickResult& pick, Backend::Framebuffer* mask, int width, int height);
  // Throw std::runtime_error naming the path(s) when an image cannot be
  // read; the previous sky stays.
  void setSkybox(const std::string& path, UpAxis up);
  void setSkybox(const std::vector<std::string>& facePaths, UpAxis up);
  void renderSkyboxPass(const glm::mat4& view, const glm::mat4& projection, Backend::RenderTarget* target);
  // With showRenderAABB, the 12 edges of every instance box (inside the
  // frustum when culling) as the line batch "/renderer/aabb".
  void updateDebugRenderAABB();
  void renderDebugOverlayPass(Backend::RenderTarget* target);

  // Debug lines, points and text, passed on unchanged.
  void logDebugLines(const std::string& path, const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                     const std::vector<glm::vec4>& colors, float width, bool hidden);
  void logDebugAxes(const std::string& path, const glm::mat4& transform, float length, float width, bool hidden);
  void logDebugAxes(const std::string& path, const glm::vec3& origin, const glm::vec3& xAxis, const glm::vec3& yAxis,
                    const glm::vec3& zAxis, float length, float width, bool hidden);
  void clearDebugLines(const std::string& path);
  void logDebugPoints(const std::string& path, std::span<const glm::vec3> points, std::span<const glm::vec4> colors,
                      float size, bool hidden, bool overlay);
  void clearDebugPoints(const std::string& path);
  void setWorldText(const std::string& name, const WorldTextDesc& desc);
  void setWorldTextString(const std::string& name, std::string text);
  void setWorldTextPosition(const std::string& name, const glm::vec3& position);
  void setWorldTextHidden(const std::string& name, bool hidden);
  void removeWorldText(const std::string& name);
  void clearWorldText();
  void setScreenText(const std::string& name, const ScreenTextDesc& desc);
  void setScreenTextString(const std::string& name, std::string text);
  void setScreenTextPosition(const std::string& name, const glm::vec2& pixels);
  void setScreenTextHidden(const std::string& name, bool hidden);
  void removeScreenText(const std::string& name);
  void clearScreenText();

  // ---- Render hooks -------------------------------------------------------
  // Ids count from 1 and are never reused. Throws std::invalid_argument for
  // an empty callback or an unknown phase; nothing is registered then.
  uint64_t addRenderHook(RenderHookPhase phase, RenderHookCallback callback);
  bool removeRenderHook(uint64_t id);
  // One "render/hooks" pass on target running the phase's hooks in
  // registration order; no pass without hooks. Hooks may add or remove hooks
  // (also themselves): the walk runs over the hooks registered when it began,
  // and a hook removed meanwhile is not called.
  void recordRenderHooks(RenderHookPhase phase, Backend::RenderTarget* target);

  // ---- Public settings, read and written by the application and panels ----
  int32_t viewportWidth = 1;
  int32_t viewportHeight = 1;
  Scene::DirectionalLight light;
  std::vector<Scene::PointLight> pointLights;
  std::vector<Scene::SpotLight> spotLights;
  Geometry::Frustum frustum;
  bool frustumCulling = true;
  bool wireframe = false;
  bool showRenderAABB = false;
  // Shadow settings. shadowDistance (world units, 0 or less: off) is the
  // farthest view distance receiving shadows.
  int32_t shadowMapSize = 4096;
  int32_t cascadeSizes[4] = {4096, 2048, 1024, 1024};
  Backend::Texture* cascadeDepthTextures[4] = {nullptr, nullptr, nullptr, nullptr};
  float shadowFilterParam = 3.0f;
  int32_t pcfSamples = 16;  // used clamped to [1, 16]
  float shadowDistance = 20.0f;
  float shadowExtent = 0.0f;
  glm::mat4 lightSpaceMatrix{1.0f};
  Backend::Texture* shadowTexture = nullptr;  // null: shadows off
  bool useCascades = false;
  bool debugCascadeTint = false;
  bool tightShadowFit = true;
  int32_t cascadeCount = 3;     // used clamped to [1, 4]
  float cascadeLambda = 0.55f;  // used clamped to [0, 1]
  glm::vec4 cascadeSplits{0.0f};
  glm::vec4 cascadeExtents{0.0f};
  glm::mat4 cascadeMatrices[4] = {glm::mat4(0.0f), glm::mat4(0.0f), glm::mat4(0.0f), glm::mat4(0.0f)};

  // Reset at the start of every render; counted by the opaque pass.
  uint32_t totalBatches = 0;
  uint32_t culledBatches = 0;
  uint32_t totalInstances = 0;
  uint32_t culledInstances = 0;

  Backend::Buffer* cameraUniformBuffer() const { return cameraUniforms.get(); }
  Backend::Buffer* lightUniformBuffer() const { return lightUniforms.get(); }
  Backend::Buffer* shadowUniformBuffer() const { return shadowUniforms.get(); }

  // ---- Inspection -----------------------------------------------------------
  ShaderLibrary& shaderLibrary() { return shaders; }
  ForwardPass& forwardPass() { return forwardPass_; }
  ShadowPass& shadowPass() { return shadowPass_; }
  SkyboxPass& skyboxPass() { return skyboxPass_; }
  SelectionMaskPass& selectionMaskPass() { return selectionMaskPass_; }
  DebugRenderer& debugRenderer() { return debugRenderer_; }
  TextRenderer& textRenderer() { return textRenderer_; }
  Backend::Framebuffer* shadowFramebuffer() const { return shadowFramebuffer_.get(); }
  Backend::Framebuffer* cascadeFramebuffer(int i) const { return cascadeFramebuffers_[i].get(); }
  // The batch of a handle, null when out of range.
  MeshInstancer* renderable(uint32_t handle) const;
  uint32_t renderableCount() const { return static_cast<uint32_t>(renderables.size()); }
  // False once the batch's mesh or material has been destroyed: it draws nothing.
  bool isRenderableLive(uint32_t handle) const;

 protected:
  // A batch and what keeps its key honest.
  struct Batch {
    MeshInstancer instancer;
    std::weak_ptr<const Scene::MeshData> mesh;
    std::weak_ptr<const void> materialAlive;
    bool live() const { return !mesh.expired() && !materialAlive.expired(); }
  };

  Backend::GraphicsDevice* device = nullptr;
  ShaderLibrary shaders;
  std::map<InstancerKey, Batch> instancers;
  std::map<InstancerKey, uint32_t> handles;
  std::vector<MeshInstancer*> renderables;
  // Parallel to renderables; null (batch and instancer) once a removal left
  // the batch without prims and freed it.
  std::vector<const Batch*> renderableBatches_;
  std::vector<InstancerKey> renderableKeys_;
  std::unordered_map<const Scene::Prim*, PrimSourceRegistrations> primRegistrations;
  // Shared so that a running walk keeps a hook alive that removes itself.
  std::vector<std::shared_ptr<RenderHookEntry>> renderHooks[2];
  uint64_t nextRenderHookId = 1;
  DebugRenderer debugRenderer_;
  TextRenderer textRenderer_;
  std::unique_ptr<Backend::Buffer> cameraUniforms;
  std::unique_ptr<Backend::Buffer> lightUniforms;
  std::unique_ptr<Backend::Buffer> shadowUniforms;
  std::unique_ptr<Backend::Framebuffer> shadowFramebuffer_;
  std::array<std::unique_ptr<Backend::Framebuffer>, 4> cascadeFramebuffers_;
  ShadowPass shadowPass_{"ShadowPass"};
  ForwardPass forwardPass_{nullptr, "ForwardPass"};
  SkyboxPass skyboxPass_{"SkyboxPass"};
  SelectionMaskPass selectionMaskPass_;

 private:
  // What the last block uploads let the forward pass compile out: shadows
  // (the shadow block's on-test of the shaders) and the local-light loops.
  bool shadowsSampled_ = false;
  bool localLightsUploaded_ = true;  // until the first upload: the full program
  bool _anyShadowCaster();

  // Frees the batch at it (device buffers, mesh data, handle) when it holds
  // no prim; the iterator past it either way.
  std::map<InstancerKey, Batch>::iterator _releaseIfEmpty(std::map<InstancerKey, Batch>::iterator it);
  template <typename Init>
  uint32_t _addRenderable(Material* material, Scene::Prim* prim, TransformSource source, Init&& init);
  void _uploadLights(const glm::mat4& view);
  void _writeShadowBlock(const glm::mat4 (&matrices)[4], const glm::vec4& splits, const glm::vec4& extents,
                         const glm::vec4& sizes, const glm::vec4& params);
  int32_t _cascadeCount() const;
  // Begins a pass on target labelled name with the viewport (when given),
  // lets record fill it, then ends, finishes and submits it.
  template <typename Record>
  void _submitPass(Backend::RenderTarget* target, const char* name, bool setViewport, int width, int height,
                   Record&& record);
  void _recordForward(const std::vector<MeshInstancer*>& list, bool transparent, Backend::RenderTarget* target,
                      const char* name);
  bool _cascadedShadowsOn() const;
  std::array<Backend::Texture*, 4> _samplingTextures(Backend::Texture* texture) const;
  // Live batches with instances, in instancer-map order.
  template <typename Keep>
  std::vector<MeshInstancer*> _collect(Keep&& keep);
  MeshInstancer* _at(uint32_t handle) const { return handle < renderables.size() ? renderables[handle] : nullptr; }
};

}  // namespace HX
