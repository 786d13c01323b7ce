#pragma once
// The renderer facade: what the application shell, the scene render system
// and the Python API reach the renderer through. It holds the graphics device
// and the rendering components the application created (rasteriser,
// post-processor, selection outline), forwards renderable, light and
// render-hook calls to the rasteriser, owns the frame profiler, keeps the
// renderer-wide display settings and renders the scene offscreen into
// caller-owned framebuffers (4x multisampled RGBA16F, resolved, converted to
// the framebuffer's format when that is 8-bit).
//
// Every call is safe before bind: forwards do nothing and answer their
// neutral value (kInvalidHandle, 0, false, an empty result). The exceptions:
// the CUDA map and unmap and light(), pointLights(), spotLights() throw
// std::logic_error / std::runtime_error "renderer is not initialized".
//
// Ownership: device and components are non-owning and must outlive their use
// through the facade; the offscreen GPU objects and the scene-hook layouts
// are owned and released by the destructor. Holders that may outlive the
// facade keep lifetimeToken(), which expires when it is destroyed.
// Render thread only, no locks.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "backend/graphics_device.h"
#include "foundation/camera.h"
#include "render/instance_arrays.h"
#include "render/material.h"
#include "render/post_processor.h"
#include "render/rasterizer.h"
#include "render/renderable_types.h"
#include "render/renderer_profiler.h"
#include "scene/light_component.h"
#include "scene/mesh_data.h"

namespace HX::Scene {
class Prim;
class SceneBackend;
}  // namespace HX::Scene

namespace HX {

class SelectionOutlineProcessor;

// Colour blending of a scene-hook pipeline (operation ADD throughout).
enum class SceneHookBlendMode : int32_t {
  OPAQUE = 0,    // no blending
  ALPHA = 1,     // colour SRC_ALPHA, ONE_MINUS_SRC_ALPHA; alpha ONE, ONE_MINUS_SRC_ALPHA
  ADDITIVE = 2,  // colour SRC_ALPHA, ONE; alpha ONE, ONE
};

// A custom pipeline that draws inside the scene passes (render hooks): the
// colour, depth format and sample count are those of the scene targets.
struct SceneHookPipelineDesc {
  Backend::ShaderDesc shader;
  std::vector<Backend::VertexBufferLayout> vertex_buffers;
  Backend::PrimitiveTopology topology = Backend::PrimitiveTopology::TRIANGLE_LIST;
  Backend::CullMode cull_mode = Backend::CullMode::NONE;
  SceneHookBlendMode blend = SceneHookBlendMode::OPAQUE;
  bool depth_test = true;
  bool depth_write = false;
  bool use_scene_frame_bindings = false;  // group 0 = the scene frame bind group
  Backend::CompareFunction depth_compare = Backend::CompareFunction::LESS;
  Backend::PipelineLayout* layout = nullptr;  // explicit layout; wins over the two shared ones
  std::string label = "scene_hook_pipeline";
};

class Renderer {
 public:
  static constexpr uint32_t kInvalidHandle = Rasterizer::kInvalidHandle;

  // The objects of offscreen scene rendering, created on first use and
  // rebuilt when the target (framebuffer, colour texture, size) changes.
  struct OffscreenTargets {
    Backend::Framebuffer* framebuffer = nullptr;  // not owned: the cache key
    Backend::Texture* colorTexture = nullptr;     // not owned: its colour texture at build time
    int32_t width = 0;
    int32_t height = 0;
    std::unique_ptr<Backend::Texture> msaaColor;
    std::unique_ptr<Backend::Texture> intermediateColor;  // null when the output is RGBA16F
    std::unique_ptr<Backend::Texture> msaaDepthStencil;
    std::unique_ptr<Backend::TextureView> msaaColorView;
    std::unique_ptr<Backend::TextureView> resolveColorView;
    std::unique_ptr<Backend::TextureView> depthStencilView;
    std::unique_ptr<Backend::RenderTarget> clearTarget;
    std::unique_ptr<Backend::RenderTarget> drawTarget;
    std::unique_ptr<Backend::RenderTarget> resolveTarget;
    std::unique_ptr<Backend::TextureView> copyOutputView;
    std::unique_ptr<Backend::RenderTarget> copyTarget;
    std::array<std::unique_ptr<Backend::BindGroupLayout>, 4> copyGroupLayouts;
    std::unique_ptr<Backend::PipelineLayout> copyPipelineLayout;
    std::unique_ptr<Backend::GraphicsPipeline> copyPipeline;
    std::unique_ptr<Backend::Sampler> copySampler;
    std::unique_ptr<Backend::BindGroup> copyBindGroup;
    Backend::TextureFormat copyFormat = Backend::TextureFormat::UNDEFINED;
  };

  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // ---- Binding and settings ------------------------------------------------
  // Stores the device, binds the profiler to its profile context (its errors
  // propagate and leave the components unbound), then stores the three
  // components. Creates nothing.
  void bind(Backend::GraphicsDevice* device, Rasterizer* rasterizer, PostProcessor* postProcessor,
            SelectionOutlineProcessor* outline);
  // Stores the size as given; the rasteriser gets each value raised to 1.
  void setViewportSize(int width, int height);

  Backend::GraphicsDevice* getDevice() const { return device; }
  Rasterizer* getRasterizer() const { return rasterizer; }
  PostProcessor* getPostProcessor() const { return postProcessor; }
  SelectionOutlineProcessor* getSelectionOutlineProcessor() const { return selectionOutlineProcessor; }
  RendererProfiler& getProfiler() { return profiler; }
  const RendererProfiler& getProfiler() const { return profiler; }
  // Expires when this renderer is destroyed.
  std::weak_ptr<const void> lifetimeToken() const { return alive; }

  // ---- Lights (world space) ------------------------------------------------
  void setLight(const Scene::DirectionalLight& light);
  // The rasteriser's current lights. Throw std::logic_error "renderer is not
  // initialized" before bind.
  const Scene::DirectionalLight& light() const;
  const std::vector<Scene::PointLight>& pointLights() const;
  const std::vector<Scene::SpotLight>& spotLights() const;
  // Keep the first Rasterizer::kMaxPointLights / kMaxSpotLights entries.
  void setPointLights(std::vector<Scene::PointLight> lights);
  void setSpotLights(std::vector<Scene::SpotLight> lights);
  // Installs the lights found under "/lights" (first visible directional
  // light, first 4 point and 2 spot lights in pre-order). A subtree whose
  // light prims are all hidden switches every light off; no "/lights" prim,
  // or one without light prims, changes nothing.
  void syncSceneLights(Scene::SceneBackend* backend);

  // ---- Render hooks --------------------------------------------------------
  // 0 before bind (the callback is dropped); the rasteriser's errors otherwise.
  uint64_t addRenderHook(RenderHookPhase phase, std::function<void(RenderHookContext&)> fn);
  bool removeRenderHook(uint64_t id);

  // ---- Renderable forwarding (handles are the rasteriser's) ----------------
  uint32_t addRenderable(Material* material, Scene::Prim* prim, TransformSource source);
  uint32_t addSkinnedRenderable(Material* material, Scene::Prim* prim, const Scene::SkinnedMeshData& skinned,
                                TransformSource source);
  void removePrim(uint32_t handle, Scene::Prim* prim);
  void removePrim(Scene::Prim* prim);
  void updateRenderableTransforms(uint32_t handle, const InstanceMatrices& transforms, const InstanceColors& colors);
  void setRenderableExternalBuffer(uint32_t handle, const ExternalBufferDesc& desc);
  // Throw std::runtime_error "renderer is not initialized" before bind.
  std::vector<Sim::GpuArrayView> mapRenderableCudaTransformBuffers(const std::vector<uint32_t>& handles, int count,
                                                                   int deviceId, uint64_t stream);
  void unmapRenderableCudaTransformBuffers(const std::vector<uint32_t>& handles, int deviceId, uint64_t stream);
  bool getRenderableInstanceTransform(uint32_t handle, int index, glm::mat4& out) const;
  bool setRenderableInstanceTransform(uint32_t handle, int index, const glm::mat4& transform);
  void setRenderableColors(uint32_t handle, const std::vector<glm::vec4>& colors);
  void setRenderableDoubleSided(uint32_t handle, bool doubleSided);
  void setRenderableCastsShadow(uint32_t handle, bool castsShadow);
  void setRenderableAlphaMode(uint32_t handle, AlphaMode mode, float cutoff);
  void setRenderableTexture(uint32_t handle, Backend::Texture* texture, int slot);
  // Roles 1..7 bind slot role + 4, every other role slot 0.
  void setRenderableTexture(uint32_t handle, Backend::Texture* texture, TextureRole role);
  void updateRenderableGeometry(uint32_t handle, const std::vector<glm::vec3>& positions,
                                const std::vector<glm::vec3>& normals);
  void updateRenderableSkinningMatrices(uint32_t handle, const std::vector<glm::mat4>& matrices);

  // ---- Profiler ------------------------------------------------------------
  void setProfilerEnabled(bool enabled) { profiler.enabled = enabled; }
  bool profilerEnabled() const { return profiler.enabled; }
  // The device's capabilities; before bind only CPU scopes (capacity 0).
  Backend::ProfilerCapabilities profilerCapabilities() const;
  // The profiler's summary and JSON export (max_frames 1..240).
  Backend::ProfileSummary profileSummary(uint64_t max_frames) const { return profiler.profileSummary(max_frames); }
  void exportProfileJson(const std::string& path, uint64_t max_frames) const { profiler.exportJson(path, max_frames); }

  // ---- Offscreen scene rendering -------------------------------------------
  // Renders the scene into the framebuffer's colour texture at width x
  // height: clear (when asked) to backgroundSettings.backgroundColor, the
  // scene passes, resolve, conversion to 8-bit formats; then restores the
  // device viewport to the stored viewport size (when positive) and the
  // rasteriser's to it raised to 1. Nothing without a bound rasteriser and
  // device, for a null framebuffer or a non-positive size. The rasteriser's
  // frame data stay those of this view until the next updateFrameData.
  // Throws std::runtime_error "offscreen scene target has no color texture"
  // and "unsupported RHI offscreen output color format" (formats other than
  // RGBA8_UNORM, RGBA8_UNORM_SRGB, RGBA16_FLOAT); nothing is drawn then.
  void renderSceneToFramebuffer(const glm::mat4& view, const glm::mat4& projection, Backend::Framebuffer* framebuffer,
                                int width, int height, bool clear);
  void renderSceneToFramebuffer(Camera& camera, Backend::Framebuffer* framebuffer, int width, int height, bool clear);
  // The steps of renderSceneToFramebuffer.
  void ensureOffscreenSceneTarget(Backend::Framebuffer* framebuffer, int width, int height);
  void ensureOffscreenClearTarget(const glm::vec4& clearColor);
  void ensureOffscreenFormatConversion(Backend::Texture* output);
  void recordOffscreenFormatConversion(int width, int height);
  const OffscreenTargets& offscreenTargets() const { return offscreen; }

  // A pipeline for render hooks, compatible with the scene targets (RGBA16F
  // colour, DEPTH24_STENCIL8, 4 samples). The caller keeps it alive while any
  // hook uses it. Throws std::runtime_error "scene hook pipeline requires a
  // bound renderer" and std::invalid_argument for missing or compute stages;
  // the device's errors propagate.
  std::unique_ptr<Backend::GraphicsPipeline> createSceneHookPipeline(const SceneHookPipelineDesc& desc);
  // Hands backgroundSettings to the rasteriser; nothing before bind.
  void applyBackgroundSettings();
  // The rasteriser's single shadow-map framebuffer; null before bind.
  Backend::Framebuffer* shadowFbo() const;

 private:
  RendererProfiler profiler;
  Backend::GraphicsDevice* device = nullptr;
  Rasterizer* rasterizer = nullptr;
  PostProcessor* postProcessor = nullptr;
  SelectionOutlineProcessor* selectionOutlineProcessor = nullptr;
  OffscreenTargets offscreen;
  std::unique_ptr<Backend::PipelineLayout> sceneHookDefaultLayout;
  std::unique_ptr<Backend::PipelineLayout> sceneHookFrameLayout;

  void submitEmptyPass(Backend::RenderTarget* target, const char* profileName);
  Backend::ProfilePassOptions passOptions(const char* profileName) const;

 public:
  // ---- Display settings, edited in place by the application and panels ----
  float gamma = 2.2f;
  ToneMapMode toneMapMode = ToneMapMode::OFF;
  float exposure = 1.0f;
  BloomConfig bloom;
  BackgroundSettings backgroundSettings;  // backgroundColor is the scene clear colour
  int32_t viewportWidth = 0;              // last size given to setViewportSize
  int32_t viewportHeight = 0;

 private:
  std::shared_ptr<const int> alive = std::make_shared<const int>(0);  // last: expires first
};

}  // namespace HX
