/*
 * Stores a prim's mesh reference and resolves a MESH_INSTANCE to the payload of its source.
 * Changes made through the setters meet in markGeometryChanged, which drops this component's
 * cached result. Changes further along the chain are not pushed here: resolveMeshData finds them
 * by comparing recorded versions on its next call, so an edit that instances must notice has to
 * raise the version.
 */
#include "scene/mesh_component.h"

#include <algorithm>

#include "scene/prim.h"
#include "scene/render_component.h"

namespace HX::Scene {

MeshComponent::MeshComponent(Prim* owner) : ComponentBase(owner, "MeshComponent") {}

std::shared_ptr<MeshData> MeshComponent::meshData() const {
  requireAttached();
  return _meshData;
}

void MeshComponent::setMeshData(std::shared_ptr<MeshData> mesh) {
  requireAttached();
  // Compares pointers, so edits made inside the same payload need an explicit markGeometryChanged.
  if (mesh == _meshData) return;
  _meshData = std::move(mesh);
  markGeometryChanged();
}

const std::string& MeshComponent::meshSourcePath() const {
  requireAttached();
  return _meshSourcePath;
}

void MeshComponent::setMeshSourcePath(std::string path) {
  requireAttached();
  if (path == _meshSourcePath) return;
  _meshSourcePath = std::move(path);
  markGeometryChanged();
}

uint32_t MeshComponent::resourceHandle() const {
  requireAttached();
  return _resourceHandle;
}

void MeshComponent::setResourceHandle(uint32_t handle) {
  requireAttached();
  if (handle == _resourceHandle) return;
  _resourceHandle = handle;
  markGeometryChanged();
}

void MeshComponent::markGeometryChanged() {
  _resolvedMeshCache.reset();
  _resolvedChain.clear();
  bumpVersion();
  // This method is not guarded, and a detached component has no owner whose render component could
  // be told.
  if (isAttached()) {
    if (const std::shared_ptr<RenderComponent> render = owner()->getRenderComponent()) render->markChanged();
  }
}

bool MeshComponent::cachedChainIsCurrent() const {
  for (const auto& [weak, version] : _resolvedChain) {
    const std::shared_ptr<const MeshComponent> link = weak.lock();
    if (!link || !link->isAttached() || link->version() != version) return false;
  }
  return true;
}

std::shared_ptr<MeshData> MeshComponent::resolveMeshData() const {
  requireAttached();
  if (_meshData) return _meshData;
  if (owner()->getType() != PrimType::MESH_INSTANCE || _meshSourcePath.empty()) return nullptr;
  if (std::shared_ptr<MeshData> cached = _resolvedMeshCache.lock(); cached && cachedChainIsCurrent()) {
    return cached;
  }

  _resolvedMeshCache.reset();
  _resolvedChain.clear();
  std::vector<const Prim*> visited{owner()};
  const MeshComponent* current = this;
  std::shared_ptr<MeshData> result;
  for (;;) {
    const Prim* top = current->owner();
    while (top->getParent() != nullptr) top = top->getParent();
    const Prim* source = top->getPrimAtPath(current->_meshSourcePath);
    if (source == nullptr || std::find(visited.begin(), visited.end(), source) != visited.end()) break;
    visited.push_back(source);
    std::shared_ptr<const MeshComponent> link = source->getMeshComponent();
    if (!link) break;
    // Recorded before its payload is examined, so the component that ends the chain is watched as
    // well as those in between.
    _resolvedChain.emplace_back(link, link->version());
    if (link->_meshData) {
      result = link->_meshData;
      break;
    }
    if (source->getType() != PrimType::MESH_INSTANCE || link->_meshSourcePath.empty()) break;
    current = link.get();
  }
  if (result) {
    _resolvedMeshCache = result;
  } else {
    // A failed search is not cached: a missing prim has no version to watch, so the next call
    // searches again.
    _resolvedChain.clear();
  }
  return result;
}

}  // namespace HX::Scene
