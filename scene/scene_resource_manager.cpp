/*
 * Gives meshes, materials, textures, shader sources and pipelines numeric handles and mirrors them
 * as RESOURCE prims in the bound scene. The register methods fill an Entry and meet in
 * registerEntry, which assigns the handle, makes the prim and stores the entry. Lookups start from
 * the handle and give null when it is unknown. Usage counts and paths are a cache that
 * rebuildUsageCache derives from pipelines, external usages and a walk over the prim tree; changes
 * made through this class mark it stale with _usageDirty.
 */
#include "scene/scene_resource_manager.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "render/material.h"
#include "scene/material_binding_component.h"
#include "scene/mesh_component.h"
#include "scene/prim.h"
#include "scene/scene_backend.h"

namespace HX::Scene {

namespace {

constexpr const char* kResourcesRoot = "/.Resources";

// The display name of an entry: its own name, or its type's label.
std::string displayNameOf(const SceneResourceManager::Entry& entry) {
  return entry.name.empty() ? std::string(resourceTypeLabel(entry.type)) : entry.name;
}

std::string folderPathOf(ResourceType type) {
  return std::string(kResourcesRoot) + "/" + SceneResourceManager::folderForType(type);
}

// A mesh named "left arm" with handle 7 gets "/.Resources/Meshes/left_arm_7". The handle after the
// last '_' keeps entries with the same name apart.
std::string resourcePrimPathOf(const SceneResourceManager::Entry& entry) {
  return folderPathOf(entry.type) + "/" + SceneResourceManager::safeSegment(displayNameOf(entry)) + "_" +
         std::to_string(entry.handle);
}

SceneResourceManager::Entry makeEntry(ResourceType type, const std::string& name, const std::string& uri) {
  SceneResourceManager::Entry e;
  e.type = type;
  e.name = name;
  e.uri = uri;
  return e;
}

// expired() is true both for a weak_ptr that was never set and for one whose object is gone.
// Ownership order tells them apart: only a never-set pointer is equivalent to the empty one, with
// neither ordered before the other.
bool hasLifetimeToken(const std::weak_ptr<const void>& token) {
  const std::weak_ptr<const void> none;
  return token.owner_before(none) || none.owner_before(token);
}

}  // namespace

bool SceneResourceManager::Entry::payloadExpired() const {
  // An entry without a token never counts as expired, so its raw pointer is handed out for as long
  // as the entry exists.
  return hasLifetimeToken(payloadLifetime) && payloadLifetime.expired();
}

SceneResourceManager::SceneResourceManager(SceneBackend* backend) : _backend(backend) {}

SceneResourceManager::~SceneResourceManager() = default;

// Entries keep their handles and stored prim paths, and no prims are made in the new scene.
// resourcePrim therefore gives null for them unless that scene holds a matching prim.
void SceneResourceManager::bindScene(SceneBackend* backend) {
  _backend = backend;
  _usageDirty = true;
}

uint32_t SceneResourceManager::registerMesh(const std::string& name, std::shared_ptr<MeshData> mesh,
                                            const std::string& uri) {
  Entry e = makeEntry(ResourceType::MESH, name, uri);
  e.mesh = std::move(mesh);
  return registerEntry(std::move(e));
}

uint32_t SceneResourceManager::registerMaterial(const std::string& name, Material* material,
                                                const std::string& uri) {
  Entry e = makeEntry(ResourceType::MATERIAL, name, uri);
  e.material = material;
  return registerEntry(std::move(e));
}

uint32_t SceneResourceManager::registerTexture(const std::string& name, Backend::Texture* texture,
                                               const std::string& uri, std::weak_ptr<const void> lifetime) {
  Entry e = makeEntry(ResourceType::TEXTURE, name, uri);
  e.texture = texture;
  // The texture is not owned. The token is what lets texture() return null once the owner has
  // released it; without one the caller must keep the texture alive while it is registered.
  e.payloadLifetime = std::move(lifetime);
  return registerEntry(std::move(e));
}

uint32_t SceneResourceManager::registerShaderSource(const std::string& name, ShaderSourceResource source,
                                                    const std::string& uri) {
  Entry e = makeEntry(ResourceType::SHADER_SOURCE, name, uri);
  // The entry owns this copy, so the pointer from shaderSource() must not be used after clear().
  e.shaderSource = std::make_shared<ShaderSourceResource>(std::move(source));
  return registerEntry(std::move(e));
}

uint32_t SceneResourceManager::registerPipeline(const std::string& name, PipelineResource pipeline,
                                                const std::string& uri) {
  Entry e = makeEntry(ResourceType::PIPELINE, name, uri);
  e.pipeline = std::make_shared<PipelineResource>(std::move(pipeline));
  return registerEntry(std::move(e));
}

uint32_t SceneResourceManager::registerEntry(Entry entry) {
  // The next handle must stay below InvalidResourceHandle; wrapping would
  // hand out the invalid value and then reuse live handles.
  if (_nextHandle == InvalidResourceHandle) {
    throw std::runtime_error("SceneResourceManager::registerEntry: resource handles exhausted; clear() first");
  }
  // The handle is taken before the prim is made, because the prim's path and component both
  // contain it. If making the prim throws, the number is skipped, not reused.
  entry.handle = _nextHandle++;
  if (entry.material != nullptr && !hasLifetimeToken(entry.payloadLifetime)) {
    // registerMaterial passes no token, so the material supplies its own; material() and the usage
    // rebuild rely on it to notice destruction.
    entry.payloadLifetime = entry.material->lifetimeToken();
  }
  const Prim* prim = ensureResourcePrim(entry);
  // An empty path records that no prim was made, and resolveResourcePrim then returns null without
  // a lookup.
  entry.resourcePrimPath = prim != nullptr ? prim->getPath() : std::string();
  const uint32_t handle = entry.handle;
  _entries.emplace(handle, std::move(entry));
  _usageDirty = true;
  return handle;
}

SceneResourceManager::Entry* SceneResourceManager::entry(uint32_t handle) {
  auto it = _entries.find(handle);
  return it == _entries.end() ? nullptr : &it->second;
}

const SceneResourceManager::Entry* SceneResourceManager::entry(uint32_t handle) const {
  auto it = _entries.find(handle);
  return it == _entries.end() ? nullptr : &it->second;
}

std::shared_ptr<MeshData> SceneResourceManager::mesh(uint32_t handle) const {
  const Entry* e = entry(handle);
  return e != nullptr ? e->mesh : nullptr;
}

Material* SceneResourceManager::material(uint32_t handle) const {
  const Entry* e = entry(handle);
  return e != nullptr && !e->payloadExpired() ? e->material : nullptr;
}

Backend::Texture* SceneResourceManager::texture(uint32_t handle) const {
  const Entry* e = entry(handle);
  return e != nullptr && !e->payloadExpired() ? e->texture : nullptr;
}

const ShaderSourceResource* SceneResourceManager::shaderSource(uint32_t handle) const {
  const Entry* e = entry(handle);
  return e != nullptr ? e->shaderSource.get() : nullptr;
}

const PipelineResource* SceneResourceManager::pipeline(uint32_t handle) const {
  const Entry* e = entry(handle);
  return e != nullptr ? e->pipeline.get() : nullptr;
}

Prim* SceneResourceManager::resourcePrim(uint32_t handle) const {
  const Entry* e = entry(handle);
  return e != nullptr ? resolveResourcePrim(*e) : nullptr;
}

Prim* SceneResourceManager::resolveResourcePrim(const Entry& entry) const {
  if (_backend == nullptr || entry.resourcePrimPath.empty()) return nullptr;
  Prim* prim = _backend->getPrimAtPath(entry.resourcePrimPath);
  // Paths are looked up afresh on each call and no Prim pointer is kept, so a prim removed
  // elsewhere shows up here as null.
  if (prim == nullptr || prim->getType() != PrimType::RESOURCE) return nullptr;
  const std::shared_ptr<ResourceComponent> rc = prim->getResourceComponent();
  // Another scene, or a prim made after ours was removed, may hold the path.
  if (rc == nullptr || rc->handle() != entry.handle || rc->type() != entry.type) return nullptr;
  return prim;
}

Prim* SceneResourceManager::ensureResourcePrim(const Entry& entry) {
  if (_backend == nullptr) return nullptr;
  const std::string displayName = displayNameOf(entry);
  Prim* prim = _backend->definePrim(resourcePrimPathOf(entry), PrimType::RESOURCE);
  // A prim of another type already at the path is someone else's: leave it.
  if (prim == nullptr || prim->getType() != PrimType::RESOURCE) return nullptr;
  // The folders are looked up after definePrim, which creates missing ancestors; before it they
  // might not exist yet.
  for (const std::string& folder : {std::string(kResourcesRoot), folderPathOf(entry.type)}) {
    if (Prim* p = _backend->getPrimAtPath(folder)) p->setManipulationPolicy(ManipulationPolicy::DISABLED);
  }
  prim->setManipulationPolicy(ManipulationPolicy::DISABLED);
  std::shared_ptr<ResourceComponent> rc = prim->getResourceComponent();
  if (rc == nullptr) rc = prim->addResourceComponent();
  // Handle and type are the identity that resolveResourcePrim compares later, so a reused prim
  // must have both overwritten.
  rc->setHandle(entry.handle);
  rc->setType(entry.type);
  rc->setDisplayName(displayName);
  rc->setUri(entry.uri);
  return prim;
}

void SceneResourceManager::addExternalUsage(uint32_t handle, const std::string& path) {
  if (_entries.find(handle) == _entries.end()) {
    throw std::invalid_argument("external usage references unknown resource");
  }
  if (path.empty()) throw std::invalid_argument("external usage path must not be empty");
  _externalUsages[handle].insert(path);
  _usageDirty = true;
}

void SceneResourceManager::removeExternalUsage(uint32_t handle, const std::string& path) {
  auto it = _externalUsages.find(handle);
  // An unknown handle is ignored here, whereas addExternalUsage throws for it.
  if (it == _externalUsages.end()) return;
  it->second.erase(path);
  // Dropping the emptied set leaves only handles with at least one external path in the map.
  if (it->second.empty()) _externalUsages.erase(it);
  _usageDirty = true;
}

void SceneResourceManager::clear() {
  if (_backend != nullptr) {
    // Read every path before removing anything: a removal may take other
    // entries' prims with it.
    std::vector<std::string> paths;
    paths.reserve(_entries.size());
    for (const auto& [handle, e] : _entries) {
      // Only prims that still carry the entry's handle and type are removed; another owner's prim
      // at the same path stays. The folder prims are not removed either.
      if (resolveResourcePrim(e) != nullptr) paths.push_back(e.resourcePrimPath);
    }
    for (const std::string& path : paths) _backend->removePrim(path);
  }
  _entries.clear();
  _usageCounts.clear();
  _usagePaths.clear();
  _externalUsages.clear();
  _usageDirty = true;
  // Numbering starts again, so a handle kept from before clear() can later name a different
  // resource. Callers must drop old handles.
  _nextHandle = 1;
}

const char* SceneResourceManager::folderForType(ResourceType type) {
  switch (type) {
    case ResourceType::MESH:
      return "Meshes";
    case ResourceType::MATERIAL:
      return "Materials";
    case ResourceType::TEXTURE:
      return "Textures";
    case ResourceType::SHADER_SOURCE:
      return "ShaderSources";
    case ResourceType::PIPELINE:
      return "Pipelines";
    // Shares the final return with values outside the enumeration.
    case ResourceType::UNKNOWN:
      break;
  }
  return "Unknown";
}

// Unlike PrimPath::safeToken this keeps '-' and '.' and trims nothing: "a b.obj" becomes
// "a_b.obj", and "__" stays "__".
std::string SceneResourceManager::safeSegment(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // std::isalnum is undefined for negative values other than EOF, which bytes above 127 become
    // where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '-' && c != '.' && c != '_') c = '_';
  }
  return out.empty() ? std::string("Resource") : out;
}

uint64_t SceneResourceManager::usageCount(uint32_t handle) const {
  ensureUsageCache();
  auto it = _usageCounts.find(handle);
  return it == _usageCounts.end() ? 0 : it->second;
}

const std::vector<std::string>& SceneResourceManager::usagePaths(uint32_t handle) const {
  ensureUsageCache();
  auto it = _usagePaths.find(handle);
  // The reference points into the cache: the next rebuild empties and refills that list in place,
  // and clear() destroys it. Copy the list to keep it.
  return it == _usagePaths.end() ? _emptyPaths : it->second;
}

// One payload may be registered several times, so an address can lead to several handles. Each is
// added once to _primHandles, the scratch list for the prim being visited.
void SceneResourceManager::addPrimHandles(const ReverseMap& map, const void* key) const {
  if (key == nullptr) return;
  auto it = map.find(key);
  if (it == map.end()) return;
  for (uint32_t h : it->second) {
    if (std::find(_primHandles.begin(), _primHandles.end(), h) == _primHandles.end()) _primHandles.push_back(h);
  }
}

void SceneResourceManager::collectPrimHandles(const Prim& prim) const {
  if (const std::shared_ptr<MeshComponent> mc = prim.getMeshComponent()) {
    const uint32_t h = mc->resourceHandle();
    // The component may name a handle that is not registered here, such as one from before
    // clear(); counting it would add a cache item without an entry.
    if (h != InvalidResourceHandle && _entries.count(h) != 0 &&
        std::find(_primHandles.begin(), _primHandles.end(), h) == _primHandles.end()) {
      _primHandles.push_back(h);
    }
    // The mesh is also matched by address, which finds registrations the component does not name
    // and prims that hold the mesh without a handle.
    addPrimHandles(_meshUsers, mc->meshData().get());
  }
  // getMaterial() is null once the bound material was destroyed, so the
  // dynamic casts below only ever see a live material.
  const Material* material = prim.getMaterial();
  if (material == nullptr) return;
  addPrimHandles(_materialUsers, material);
  if (const auto* phong = dynamic_cast<const PhongMaterial*>(material)) {
    // Unset maps are null and get skipped. A texture used in two slots still counts once for this
    // prim.
    for (const Backend::Texture* t : {phong->diffuseMap, phong->specularMap, phong->alphaMap, phong->normalMap}) {
      addPrimHandles(_textureUsers, t);
    }
  } else if (const auto* pbr = dynamic_cast<const PBRMaterial*>(material)) {
    for (const Backend::Texture* t :
         {pbr->baseColorTexture, pbr->normalTexture, pbr->metallicRoughnessTexture, pbr->metallicTexture,
          pbr->roughnessTexture, pbr->aoTexture, pbr->ormTexture, pbr->emissiveTexture}) {
      addPrimHandles(_textureUsers, t);
    }
  }
}

// Runs in two stages: first it resets the results and indexes live payloads by address, then it
// counts the users. The index must be complete before the tree walk, which looks up meshes,
// materials and textures in it.
void SceneResourceManager::rebuildUsageCache() const {
  // Every handle is present in both caches: entries are only ever removed
  // all at once, by clear(), which empties the caches too. Resetting in place
  // keeps the maps' and lists' storage.
  _usageCounts.reserve(_entries.size());
  _usagePaths.reserve(_entries.size());
  // These maps are keyed by raw address, so they are refilled from the live entries each time; an
  // old key could match a new object at the same address.
  _meshUsers.clear();
  _materialUsers.clear();
  _textureUsers.clear();
  for (const auto& [handle, e] : _entries) {
    // The reset comes before the expiry check, so an entry whose payload is gone does not keep its
    // old counts.
    _usageCounts[handle] = 0;
    _usagePaths[handle].clear();
    // Payloads destroyed while registered are left out: their addresses may
    // already belong to other objects.
    if (e.payloadExpired()) continue;
    switch (e.type) {
      case ResourceType::MESH:
        if (e.mesh) _meshUsers[e.mesh.get()].push_back(handle);
        break;
      case ResourceType::MATERIAL:
        if (e.material != nullptr) _materialUsers[e.material].push_back(handle);
        break;
      case ResourceType::TEXTURE:
        if (e.texture != nullptr) _textureUsers[e.texture].push_back(handle);
        break;
      // Shader sources and pipelines are not looked up from prims. Sources get their usage from
      // the pipeline loop below, and both can have external usages.
      default:
        break;
    }
  }

  // Raising the number and adding the path together keeps usageCount equal to the length of
  // usagePaths. Callers pass registered handles only, since operator[] would create missing ones.
  auto count = [this](uint32_t handle, const std::string& path) {
    ++_usageCounts[handle];
    _usagePaths[handle].push_back(path);
  };

  for (const auto& [handle, e] : _entries) {
    if (e.type != ResourceType::PIPELINE || !e.pipeline) continue;
    const Prim* prim = resolveResourcePrim(e);
    // The placeholder lets a pipeline without a prim, for instance when no scene is bound, still
    // count as a user.
    const std::string label = prim != nullptr ? prim->getPath() : std::string("<pipeline>");
    for (uint32_t source : e.pipeline->shader_sources) {
      if (_entries.count(source) != 0) count(source, label);
    }
  }

  for (const auto& [handle, paths] : _externalUsages) {
    if (_entries.count(handle) == 0) continue;
    for (const std::string& path : paths) count(handle, path);
  }

  if (_backend != nullptr) {
    if (Prim* root = _backend->getRootPrim()) {
      root->traverse([this, &count](Prim* prim) {
        // Resource prims mirror the entries and are not users of them.
        if (prim->getType() == PrimType::RESOURCE) return;
        // Clearing for each prim makes it count at most once per handle. If its component names
        // handle 5 and its mesh is registered as 5 and 8, the list ends as 5, 8 and each gains
        // one.
        _primHandles.clear();
        collectPrimHandles(*prim);
        for (uint32_t h : _primHandles) count(h, prim->getPath());
      });
    }
  }
  // Cleared last, so a rebuild that throws leaves the cache marked stale.
  _usageDirty = false;
}

}  // namespace HX::Scene
