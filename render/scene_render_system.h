#pragma once
// Links the scene graph to the renderer: a prim becomes visible when its
// RenderComponent is registered here with a material. Registration files the
// prim into a renderer batch and installs two callbacks on the component, so
// that its later edits reach the renderer (syncState) and detaching it (from
// its prim, or by destroying the prim) removes the prim from its batch. The
// system records the textures set per component and a copy of a skinned
// mesh, so a material can be replaced by registering again.
//
// Components sharing a batch (same mesh, material and transform source) have
// equal handles; batch-wide settings set through one apply to all of them.
// The material itself is the prim's material binding, not stored here.
//
// Ownership: components are held weakly, prims and materials are non-owning;
// the renderer is non-owning and held with its lifetime token, so a system
// that outlives its renderer makes no further renderer calls. The destructor
// clears every registration (the components stay on their prims).
//
// Failures are std::runtime_error with the messages named below; the
// registrations are unchanged by a failed call except where noted.
// Scene and render thread only; callbacks run inside the component setter or
// detach that triggers them.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/instance_arrays.h"
#include "render/material.h"
#include "render/renderable_types.h"
#include "scene/mesh_data.h"
#include "scene/render_component.h"

namespace HX {
class Renderer;
}  // namespace HX

namespace HX::Scene {

class Prim;

class SceneRenderSystem {
 public:
  static constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;

  struct Registration {
    std::weak_ptr<RenderComponent> component;
    Prim* prim = nullptr;  // the component's owner at registration time
    uint32_t handle = kInvalidHandle;
    std::optional<SkinnedMeshData> skinnedMesh;  // skinned registrations only
    std::vector<std::pair<Backend::Texture*, int>> textures;  // (texture, slot), one pair per slot
  };

  SceneRenderSystem() = default;
  ~SceneRenderSystem();
  SceneRenderSystem(const SceneRenderSystem&) = delete;
  SceneRenderSystem& operator=(const SceneRenderSystem&) = delete;

  // ---- Binding and queries -------------------------------------------------
  // Throws "cannot rebind SceneRenderSystem with active registrations" when
  // registrations exist and renderer is another (or a destroyed) renderer.
  void bind(Renderer* renderer);
  // The bound renderer; null before bind and once it has been destroyed.
  Renderer* renderer() const;
  size_t registrationCount() const { return registrations.size(); }
  bool isRegistered(const RenderComponent& component) const;
  uint32_t handle(const RenderComponent& component) const;
  bool sharesBatch(const RenderComponent& a, const RenderComponent& b) const;
  // Throws, in this order, "SceneRenderSystem is not bound to a Renderer",
  // "SceneRenderSystem requires an attached RenderComponent", "RenderComponent
  // is already registered" (here or with another system).
  void validateRegistration(const std::shared_ptr<RenderComponent>& component) const;
  // Throws "RenderComponent is not registered".
  const Registration& requireRegistration(const RenderComponent& component) const;

  // ---- Adding renderables --------------------------------------------------
  // The prim's render component (added when missing) registered with the
  // material; empty when the renderer refuses the mesh (a component added
  // here is removed again). The prim's material binding is set on success.
  std::shared_ptr<RenderComponent> addRenderable(Prim& prim, Material* material, TransformSource source);
  std::shared_ptr<RenderComponent> addSkinnedRenderable(Prim& prim, Material* material,
                                                        const SkinnedMeshData& skinned, TransformSource source);
  // Register an attached component; kInvalidHandle (nothing registered) when
  // the renderer refuses the mesh.
  uint32_t registerRenderable(const std::shared_ptr<RenderComponent>& component, Material* material);
  uint32_t registerSkinnedRenderable(const std::shared_ptr<RenderComponent>& component, Material* material,
                                     const SkinnedMeshData& skinned);
  uint32_t finishRegistration(const std::shared_ptr<RenderComponent>& component, uint32_t handle,
                              const SkinnedMeshData* skinned);

  // ---- Per-component settings (each throws "RenderComponent is not registered") ----
  void setDoubleSided(RenderComponent& component, bool doubleSided);
  void setCastsShadow(RenderComponent& component, bool castsShadow);
  void setAlphaMode(RenderComponent& component, AlphaMode mode, float cutoff);
  // Records (texture, slot), replacing the texture of that slot, then binds it.
  void setTexture(RenderComponent& component, Backend::Texture* texture, int slot);
  void setTexture(RenderComponent& component, Backend::Texture* texture, TextureRole role);
  // Throws "RenderComponent must be registered with ExternalBuffer transform
  // source" for other sources.
  void setExternalBuffer(RenderComponent& component, const ExternalBufferDesc& desc);
  void updateInstances(RenderComponent& component, const InstanceMatrices& transforms, const InstanceColors& colors);
  void updateGeometry(RenderComponent& component, const std::vector<glm::vec3>& positions,
                      const std::vector<glm::vec3>& normals);
  void updateSkinning(RenderComponent& component, const std::vector<glm::mat4>& matrices);
  // Pushes double-sided, casts-shadow, then alpha mode and cutoff.
  void syncState(RenderComponent& component);

  // ---- Material replacement, removal, teardown -----------------------------
  // Moves the component to the batch of the new material and re-applies its
  // recorded textures: true on success; false when the renderer refused the
  // new material and the previous one was restored. Throws "RenderComponent is
  // not registered", "replacement material must not be null", "dynamic
  // material replacement for ExternalBuffer renderables is not implemented
  // yet", "registered RenderComponent is expired" and, when the restore fails
  // too (the component is then left unregistered), "failed to restore previous
  // material after replacement failure".
  bool setMaterial(RenderComponent& component, Material* material);
  bool unregister(RenderComponent& component);
  // Removes the render components of the active prims of the subtree.
  void detachSubtree(Prim& prim);
  // Drops every registration; the components stay on their prims.
  void clear();

 private:
  // The renderer when it is bound and still alive.
  Renderer* liveRenderer() const;
  Registration* find(const RenderComponent& component);
  const Registration* find(const RenderComponent& component) const;

  Renderer* renderer_ = nullptr;
  std::weak_ptr<const void> rendererAlive_;
  std::unordered_map<const RenderComponent*, Registration> registrations;
};

}  // namespace HX::Scene
