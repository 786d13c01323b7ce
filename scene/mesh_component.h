#pragma once
// A prim's geometry reference: a shared mesh payload of its own, or, on a
// MESH_INSTANCE prim, the path of another prim whose mesh it reuses, plus the
// handle under which the scene resource manager registered the mesh.
//
// Payloads are shared, never copied. Resolution through the source path is
// cached weakly (the cache never keeps a mesh alive) and is re-done as soon
// as any prim along the source chain changed its mesh component (its version
// moved) or lost it; a chain that leads back to a prim already on it
// resolves to no mesh.
//
// Every accessor, setter and resolveMeshData is guarded ("MeshComponent is
// detached from its Prim"); markGeometryChanged and detach are not.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/component_base.h"
#include "scene/mesh_data.h"
#include "scene/resource_component.h"

namespace HX::Scene {

class MeshComponent : public ComponentBase {
 public:
  explicit MeshComponent(Prim* owner);
  void detach() { detachBase(); }

  // The own payload, without instance resolution.
  std::shared_ptr<MeshData> meshData() const;
  // Same object as the current payload: no change. Else geometry changed.
  void setMeshData(std::shared_ptr<MeshData> mesh);
  const std::string& meshSourcePath() const;
  void setMeshSourcePath(std::string path);
  uint32_t resourceHandle() const;
  void setResourceHandle(uint32_t handle);

  // Empties the resolution cache, raises the version and marks the owner's
  // render component changed. Called by the three setters.
  void markGeometryChanged();

  // The own payload (whatever the prim type); else, on a MESH_INSTANCE prim
  // with a source path, the mesh the source prim resolves to (looked up from
  // the top of the owner's tree); null when the source is missing, is the
  // owner itself, or the chain of sources loops.
  std::shared_ptr<MeshData> resolveMeshData() const;

 private:
  bool cachedChainIsCurrent() const;

  std::shared_ptr<MeshData> _meshData;
  std::string _meshSourcePath;
  uint32_t _resourceHandle = InvalidResourceHandle;
  mutable std::weak_ptr<MeshData> _resolvedMeshCache;
  // The mesh components passed through by the cached resolution, with the
  // versions they had then.
  mutable std::vector<std::pair<std::weak_ptr<const MeshComponent>, uint64_t>> _resolvedChain;
};

}  // namespace HX::Scene
