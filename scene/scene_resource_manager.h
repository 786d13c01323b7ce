#pragma once
// SceneResourceManager: the registry of the resources that scene prims share
// (meshes, materials, textures, authored shader sources and pipelines). Each
// registration gets a 32-bit handle, counting up from 1 and never reused
// before clear(), and is mirrored into the bound scene as a metadata-only
// RESOURCE prim at "/.Resources/<Folder>/<safe name>_<handle>" carrying a
// ResourceComponent. The manager also counts who uses each resource: prims
// (through their mesh component and bound material with its textures),
// pipelines (through their shader-source handles) and usages declared from
// outside the scene. Counts are cached until invalidateUsageCache(); scene
// edits made elsewhere do not invalidate it by themselves.
//
// Ownership: meshes, shader sources and pipeline records are shared. Materials
// and textures are not owned; the manager keeps a lifetime token beside each
// (Material::lifetimeToken(), or the token given with a texture), so a
// payload destroyed while registered reads as null and counts no usages, and
// a new object that reuses its address is never taken for it.
// A resource prim is remembered by its path and resolved through the bound
// backend on use: removing "/.Resources" or binding another scene leaves no
// dangling pointer, and a resolved prim is only accepted when it still
// carries this entry's handle and type.
//
// Errors: addExternalUsage throws std::invalid_argument; queries with unknown
// handles return null, an empty pointer, 0 or an empty list. No locks: the
// const usage queries rebuild mutable caches, so use the manager from the
// scene's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/shader_types.h"
#include "scene/mesh_data.h"
#include "scene/resource_component.h"

namespace HX {
class Material;
}
namespace HX::Backend {
class Texture;
}

namespace HX::Scene {

class Prim;
class SceneBackend;

enum class ShaderLanguage : int32_t {
  GLSL = 0,
  WGSL = 1,
};

enum class AuthoredPipelineType : int32_t {
  GRAPHICS = 0,
  COMPUTE = 1,
};

// An authored shader stage: source text and how to compile it.
struct ShaderSourceResource {
  Backend::ShaderType stage = Backend::ShaderType::VERTEX;
  ShaderLanguage language = ShaderLanguage::GLSL;
  std::string source;
  std::string entry_point = "main";
};

// An authored pipeline definition: the shader sources it is built from (by
// resource handle), its variant names and a readable fixed-function summary.
struct PipelineResource {
  AuthoredPipelineType type = AuthoredPipelineType::GRAPHICS;
  std::vector<uint32_t> shader_sources;
  std::vector<std::string> variants;
  std::string state_summary;
};

class SceneResourceManager {
 public:
  // One registered resource. Only the payload field of its type is set.
  struct Entry {
    uint32_t handle = InvalidResourceHandle;
    ResourceType type = ResourceType::UNKNOWN;
    std::string name;
    std::string uri;
    // Path of the mirrored prim in the scene bound at registration; empty
    // when none was made. Resolve it with SceneResourceManager::resourcePrim.
    std::string resourcePrimPath;
    std::shared_ptr<MeshData> mesh;
    // Not owned; may dangle once payloadExpired(). The manager's material()
    // and texture() accessors check that first.
    Material* material = nullptr;
    Backend::Texture* texture = nullptr;
    // Expires when the material or texture is destroyed. Left empty, the
    // payload is trusted to outlive the entry.
    std::weak_ptr<const void> payloadLifetime;
    std::shared_ptr<ShaderSourceResource> shaderSource;
    std::shared_ptr<PipelineResource> pipeline;

    // True when a lifetime token was given and has expired.
    bool payloadExpired() const;
  };

  explicit SceneResourceManager(SceneBackend* backend = nullptr);
  ~SceneResourceManager();
  SceneResourceManager(const SceneResourceManager&) = delete;
  SceneResourceManager& operator=(const SceneResourceManager&) = delete;

  // Later registrations mirror into this scene. Existing entries keep their
  // prim paths, which resolve only where the prim still is.
  void bindScene(SceneBackend* backend);

  // Register and return the new handle. No argument is validated: empty
  // names, URIs and payloads are registered as given. Throws
  // std::runtime_error once 2^32 - 2 handles have been handed out.
  uint32_t registerMesh(const std::string& name, std::shared_ptr<MeshData> mesh, const std::string& uri);
  // The material's lifetime token is kept, so a destroyed material reads as null.
  uint32_t registerMaterial(const std::string& name, Material* material, const std::string& uri);
  // `lifetime`, when given, must expire when the texture is destroyed.
  uint32_t registerTexture(const std::string& name, Backend::Texture* texture, const std::string& uri,
                           std::weak_ptr<const void> lifetime = {});
  uint32_t registerShaderSource(const std::string& name, ShaderSourceResource source, const std::string& uri);
  uint32_t registerPipeline(const std::string& name, PipelineResource pipeline, const std::string& uri);
  // The common steps: assign the next handle, mirror the prim, insert. A
  // material entry without a lifetime token takes the material's own.
  uint32_t registerEntry(Entry entry);

  // Lookups; absence is null / empty / 0, never an error.
  Entry* entry(uint32_t handle);
  const Entry* entry(uint32_t handle) const;
  std::shared_ptr<MeshData> mesh(uint32_t handle) const;
  // Null as well once the payload was destroyed.
  Material* material(uint32_t handle) const;
  Backend::Texture* texture(uint32_t handle) const;
  const ShaderSourceResource* shaderSource(uint32_t handle) const;
  const PipelineResource* pipeline(uint32_t handle) const;
  // The entry's mirrored prim in the bound scene, or null when there is none
  // (never mirrored, removed, or another scene bound).
  Prim* resourcePrim(uint32_t handle) const;
  uint64_t size() const { return _entries.size(); }

  // Usage queries (rebuild the cache first when it is dirty). A handle's
  // paths list, in order: labels of the pipelines that reference it (the
  // pipeline's prim path, or "<pipeline>"), its external usages, then the
  // paths of the prims that use it in traversal order; one string per
  // counted usage. The returned reference lives until the next rebuild or
  // clear().
  uint64_t usageCount(uint32_t handle) const;
  const std::vector<std::string>& usagePaths(uint32_t handle) const;
  bool isUsed(uint32_t handle) const { return usageCount(handle) != 0; }

  // Declares / withdraws one usage from outside the scene. addExternalUsage
  // throws std::invalid_argument "external usage references unknown
  // resource" or "external usage path must not be empty" and then changes
  // nothing. Adding a path twice counts once.
  void addExternalUsage(uint32_t handle, const std::string& path);
  void removeExternalUsage(uint32_t handle, const std::string& path);

  void invalidateUsageCache() const { _usageDirty = true; }
  // Expires when this manager is destroyed.
  std::weak_ptr<const void> lifetimeToken() const { return _alive; }

  // Removes every entry and its resource prim (the "/.Resources" folders
  // stay), all external usages, and restarts handles at 1.
  void clear();

  static const char* folderForType(ResourceType type);
  // ASCII letters, digits, '-', '.' and '_' kept, every other byte '_';
  // "Resource" for an empty name.
  static std::string safeSegment(const std::string& name);

  // Defines (or finds) the entry's prim in the bound scene, disables viewport
  // manipulation on it and its two folders, and writes its resource
  // component. Null without a backend, when the backend defines no prims, or
  // when a prim that is not a RESOURCE prim already holds the path.
  Prim* ensureResourcePrim(const Entry& entry);

  // Recounts every handle's usages from pipelines, external usages and one
  // traversal of the bound scene; the usage queries call it when dirty.
  void rebuildUsageCache() const;

 private:
  // Payload address to the handles registered with it, for one kind.
  using ReverseMap = std::unordered_map<const void*, std::vector<uint32_t>>;

  Prim* resolveResourcePrim(const Entry& entry) const;
  void ensureUsageCache() const {
    if (_usageDirty) rebuildUsageCache();
  }
  // Adds the handles `prim` uses to _primHandles, each once.
  void collectPrimHandles(const Prim& prim) const;
  void addPrimHandles(const ReverseMap& map, const void* key) const;

  SceneBackend* _backend;
  uint32_t _nextHandle = 1;
  std::unordered_map<uint32_t, Entry> _entries;
  mutable bool _usageDirty = true;
  mutable std::unordered_map<uint32_t, uint64_t> _usageCounts;
  mutable std::unordered_map<uint32_t, std::vector<std::string>> _usagePaths;
  std::unordered_map<uint32_t, std::unordered_set<std::string>> _externalUsages;
  const std::vector<std::string> _emptyPaths;
  std::shared_ptr<const int> _alive = std::make_shared<const int>(0);

  // Scratch of rebuildUsageCache, kept to reuse its storage.
  mutable ReverseMap _meshUsers, _materialUsers, _textureUsers;
  mutable std::vector<uint32_t> _primHandles;
};

}  // namespace HX::Scene
