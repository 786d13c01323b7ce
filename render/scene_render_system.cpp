/*
 * Connects scene components to renderables inside a Renderer and keeps a record for each
 * registered component, keyed by its address. Registration validates the component, gets a handle
 * from the renderer, stores it with the prim and any skinned mesh, and gives the component
 * callbacks into this system. Later updates look up the record and forward to the renderer by
 * handle; unregister and clear undo both sides. bind must come first, since registering needs a
 * live renderer. The renderer is not owned, and once it is gone updates are dropped instead of
 * following a dangling pointer.
 */
#include "render/scene_render_system.h"

#include <algorithm>
#include <stdexcept>

#include "render/renderer.h"
#include "scene/prim.h"

namespace HX::Scene {

namespace {

constexpr const char* kNotRegistered = "RenderComponent is not registered";

}  // namespace

// The callbacks given to components capture this, so they must be cleared before the object goes
// away.
SceneRenderSystem::~SceneRenderSystem() { clear(); }

// ---- Binding and queries ------------------------------------------------------------

void SceneRenderSystem::bind(Renderer* renderer) {
  // Stored handles were issued by the current renderer and mean nothing to another one. Binding
  // the same live renderer again is allowed.
  if (!registrations.empty() && renderer != liveRenderer()) {
    throw std::runtime_error("cannot rebind SceneRenderSystem with active registrations");
  }
  renderer_ = renderer;
  // Held weakly, the token reports the renderer's end without extending its life.
  rendererAlive_ = renderer ? renderer->lifetimeToken() : std::weak_ptr<const void>{};
}

Renderer* SceneRenderSystem::renderer() const { return liveRenderer(); }

// Gives null both before bind and after the token has expired, so callers need a single test. Do
// not use renderer_ directly: it keeps its old value after the renderer dies.
Renderer* SceneRenderSystem::liveRenderer() const {
  return renderer_ && !rendererAlive_.expired() ? renderer_ : nullptr;
}

SceneRenderSystem::Registration* SceneRenderSystem::find(const RenderComponent& component) {
  const auto it = registrations.find(&component);
  return it == registrations.end() ? nullptr : &it->second;
}

const SceneRenderSystem::Registration* SceneRenderSystem::find(const RenderComponent& component) const {
  const auto it = registrations.find(&component);
  return it == registrations.end() ? nullptr : &it->second;
}

bool SceneRenderSystem::isRegistered(const RenderComponent& component) const { return find(component) != nullptr; }

uint32_t SceneRenderSystem::handle(const RenderComponent& component) const {
  const Registration* registration = find(component);
  return registration ? registration->handle : kInvalidHandle;
}

// Components share a batch when the renderer returned the same handle for both. An unregistered
// component shares with nothing, not even itself.
bool SceneRenderSystem::sharesBatch(const RenderComponent& a, const RenderComponent& b) const {
  const Registration* ra = find(a);
  const Registration* rb = find(b);
  return ra && rb && ra->handle == rb->handle;
}

// All checks run before the renderer is asked for a handle, so a refused component leaves no
// renderable behind. Once this returns, the register functions can use liveRenderer() and
// component without null tests.
void SceneRenderSystem::validateRegistration(const std::shared_ptr<RenderComponent>& component) const {
  if (!liveRenderer()) throw std::runtime_error("SceneRenderSystem is not bound to a Renderer");
  if (!component || !component->isAttached()) {
    throw std::runtime_error("SceneRenderSystem requires an attached RenderComponent");
  }
  // Also when another system holds it: registering would take over its callbacks.
  if (isRegistered(*component) || component->isRegistered()) {
    throw std::runtime_error("RenderComponent is already registered");
  }
}

const SceneRenderSystem::Registration& SceneRenderSystem::requireRegistration(const RenderComponent& component) const {
  const Registration* registration = find(component);
  if (!registration) throw std::runtime_error(kNotRegistered);
  return *registration;
}

// ---- Adding renderables ---------------------------------------------------------------

namespace {

// addRenderable and addSkinnedRenderable: a component created here leaves
// the prim again when registration fails or throws.
template <class Register>
std::shared_ptr<RenderComponent> addToPrim(Prim& prim, Material* material, TransformSource source,
                                           Register&& registerComponent) {
  std::shared_ptr<RenderComponent> component = prim.getRenderComponent();
  const bool created = !component;
  if (created) component = prim.addRenderComponent();
  try {
    // Must come before registering, because the register functions read the source back from the
    // component.
    component->setTransformSource(source);
    if (registerComponent(component) != SceneRenderSystem::kInvalidHandle) {
      // The prim takes the material only after the renderer has accepted it, so a refusal leaves
      // the prim's old one in place.
      prim.setMaterial(material);
      return component;
    }
  } catch (...) {
    if (created) prim.removeRenderComponent();
    throw;
  }
  if (created) prim.removeRenderComponent();
  return nullptr;
}

}  // namespace

std::shared_ptr<RenderComponent> SceneRenderSystem::addRenderable(Prim& prim, Material* material,
                                                                  TransformSource source) {
  return addToPrim(prim, material, source, [&](const auto& c) { return registerRenderable(c, material); });
}

std::shared_ptr<RenderComponent> SceneRenderSystem::addSkinnedRenderable(Prim& prim, Material* material,
                                                                         const SkinnedMeshData& skinned,
                                                                         TransformSource source) {
  return addToPrim(prim, material, source,
                   [&](const auto& c) { return registerSkinnedRenderable(c, material, skinned); });
}

uint32_t SceneRenderSystem::registerRenderable(const std::shared_ptr<RenderComponent>& component, Material* material) {
  validateRegistration(component);
  const uint32_t h = liveRenderer()->addRenderable(material, component->owner(), component->transformSource());
  return finishRegistration(component, h, nullptr);
}

uint32_t SceneRenderSystem::registerSkinnedRenderable(const std::shared_ptr<RenderComponent>& component,
                                                      Material* material, const SkinnedMeshData& skinned) {
  validateRegistration(component);
  const uint32_t h =
      liveRenderer()->addSkinnedRenderable(material, component->owner(), skinned, component->transformSource());
  return finishRegistration(component, h, &skinned);
}

// Shared last step of both register functions. An invalid handle passes straight through with no
// record and no callbacks, so the component stays unregistered here.
uint32_t SceneRenderSystem::finishRegistration(const std::shared_ptr<RenderComponent>& component, uint32_t h,
                                               const SkinnedMeshData* skinned) {
  if (h == kInvalidHandle) return kInvalidHandle;
  Registration registration;
  registration.component = component;
  registration.prim = component->owner();
  registration.handle = h;
  // Copied because setMaterial needs it to register the component again, and the caller's
  // reference may not outlive this call.
  if (skinned) registration.skinnedMesh = *skinned;
  registrations.insert_or_assign(component.get(), std::move(registration));
  // From here on the component can reach back: the first callback removes its record, the second
  // sends its flags to the renderer.
  component->setRegistrationCallbacks([this](RenderComponent& c) { unregister(c); },
                                      [this](RenderComponent& c) { syncState(c); });
  // Needs the record inserted above, or requireRegistration would throw. It brings flags set
  // before registration to the renderer.
  syncState(*component);
  return h;
}

// ---- Per-component settings ------------------------------------------------------------

void SceneRenderSystem::setDoubleSided(RenderComponent& component, bool doubleSided) {
  requireRegistration(component);
  component.setDoubleSided(doubleSided);
}

void SceneRenderSystem::setCastsShadow(RenderComponent& component, bool castsShadow) {
  requireRegistration(component);
  component.setCastsShadow(castsShadow);
}

void SceneRenderSystem::setAlphaMode(RenderComponent& component, AlphaMode mode, float cutoff) {
  requireRegistration(component);
  component.setAlphaMode(mode, cutoff);
}

// Remembers the binding as well as forwarding it, so that setMaterial can replay it. A slot has
// one entry: texture A and then B on slot 2 leave the single pair (B, 2). The record is updated
// even when the renderer is gone.
void SceneRenderSystem::setTexture(RenderComponent& component, Backend::Texture* texture, int slot) {
  requireRegistration(component);
  Registration& registration = *find(component);
  auto& textures = registration.textures;
  const auto it = std::find_if(textures.begin(), textures.end(), [&](const auto& pair) { return pair.second == slot; });
  if (it != textures.end()) {
    it->first = texture;
  } else {
    textures.emplace_back(texture, slot);
  }
  if (Renderer* r = liveRenderer()) r->setRenderableTexture(registration.handle, texture, slot);
}

void SceneRenderSystem::setTexture(RenderComponent& component, Backend::Texture* texture, TextureRole role) {
  setTexture(component, texture, textureSlotForRole(role));
}

void SceneRenderSystem::setExternalBuffer(RenderComponent& component, const ExternalBufferDesc& desc) {
  const Registration& registration = requireRegistration(component);
  if (component.transformSource() != TransformSource::EXTERNAL_BUFFER) {
    throw std::runtime_error("RenderComponent must be registered with ExternalBuffer transform source");
  }
  if (Renderer* r = liveRenderer()) r->setRenderableExternalBuffer(registration.handle, desc);
}

void SceneRenderSystem::updateInstances(RenderComponent& component, const InstanceMatrices& transforms,
                                        const InstanceColors& colors) {
  const Registration& registration = requireRegistration(component);
  // Passed on without being stored, like geometry and skinning below; with no live renderer the
  // data is dropped silently.
  if (Renderer* r = liveRenderer()) r->updateRenderableTransforms(registration.handle, transforms, colors);
}

void SceneRenderSystem::updateGeometry(RenderComponent& component, const std::vector<glm::vec3>& positions,
                                       const std::vector<glm::vec3>& normals) {
  const Registration& registration = requireRegistration(component);
  if (Renderer* r = liveRenderer()) r->updateRenderableGeometry(registration.handle, positions, normals);
}

void SceneRenderSystem::updateSkinning(RenderComponent& component, const std::vector<glm::mat4>& matrices) {
  const Registration& registration = requireRegistration(component);
  if (Renderer* r = liveRenderer()) r->updateRenderableSkinningMatrices(registration.handle, matrices);
}

void SceneRenderSystem::syncState(RenderComponent& component) {
  const Registration& registration = requireRegistration(component);
  Renderer* r = liveRenderer();
  if (!r) return;
  r->setRenderableDoubleSided(registration.handle, component.isDoubleSided());
  r->setRenderableCastsShadow(registration.handle, component.castsShadow());
  r->setRenderableAlphaMode(registration.handle, component.alphaMode(), component.alphaCutoff());
}

// ---- Material replacement, removal, teardown -------------------------------------------

bool SceneRenderSystem::setMaterial(RenderComponent& component, Material* material) {
  const Registration& current = requireRegistration(component);
  if (!material) throw std::runtime_error("replacement material must not be null");
  if (component.transformSource() == TransformSource::EXTERNAL_BUFFER) {
    throw std::runtime_error("dynamic material replacement for ExternalBuffer renderables is not implemented yet");
  }
  const Registration registration = current;  // unregister below erases the original
  const std::shared_ptr<RenderComponent> shared = registration.component.lock();
  if (!shared || shared.get() != &component || !registration.prim) {
    throw std::runtime_error("registered RenderComponent is expired");
  }
  Prim& prim = *registration.prim;
  Material* previous = prim.getMaterial();
  // With the same material the handle, textures and flags can stay as they are, so nothing is
  // registered again.
  if (material == previous) {
    prim.setMaterial(material);
    return true;
  }
  const auto registerWith = [&](Material* m) {
    return registration.skinnedMesh ? registerSkinnedRenderable(shared, m, *registration.skinnedMesh)
                                    : registerRenderable(shared, m);
  };
  // Has to come before registerWith, because validateRegistration rejects a component that still
  // has a record.
  unregister(component);
  prim.setMaterial(material);
  const bool replaced = registerWith(material) != kInvalidHandle;
  if (!replaced) {
    prim.setMaterial(previous);
    if (registerWith(previous) == kInvalidHandle) {
      throw std::runtime_error("failed to restore previous material after replacement failure");
    }
  }
  // The old texture list went with the old record and the new record starts empty, so the slots
  // are replayed from the local copy, also after a rollback.
  for (const auto& [texture, slot] : registration.textures) setTexture(component, texture, slot);
  return replaced;
}

bool SceneRenderSystem::unregister(RenderComponent& component) {
  const auto it = registrations.find(&component);
  if (it == registrations.end()) return false;
  // Moved out and erased before the outside calls below, so a call back into unregister finds no
  // record and returns false.
  const Registration registration = std::move(it->second);
  registrations.erase(it);
  component.clearRegistrationCallbacks();
  if (Renderer* r = liveRenderer(); r && registration.prim) r->removePrim(registration.handle, registration.prim);
  return true;
}

void SceneRenderSystem::detachSubtree(Prim& prim) {
  std::vector<Prim*> prims;
  // Collected first, so that removing components cannot disturb a traversal still in progress.
  prim.traverse([&](Prim* p) { prims.push_back(p); });
  for (Prim* p : prims) {
    if (p->hasRenderComponent()) p->removeRenderComponent();
  }
}

void SceneRenderSystem::clear() {
  // begin() is taken afresh on each pass and the entry is erased first, so no iterator is held
  // across calls that could change the map.
  while (!registrations.empty()) {
    const auto it = registrations.begin();
    const Registration registration = std::move(it->second);
    registrations.erase(it);
    // The record does not keep the component alive, so lock may give null; the prim is still
    // removed from the renderer in that case.
    if (const auto component = registration.component.lock()) component->clearRegistrationCallbacks();
    if (Renderer* r = liveRenderer(); r && registration.prim) r->removePrim(registration.handle, registration.prim);
  }
}

}  // namespace HX::Scene
