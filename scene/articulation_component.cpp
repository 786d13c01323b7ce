/*
 * Stores the six metadata fields of an instantiated robot together, with one version step for the
 * lot.
 */
#include "scene/articulation_component.h"

namespace HX::Scene {

ArticulationComponent::ArticulationComponent(Prim* owner) : ComponentBase(owner, "ArticulationComponent") {}

void ArticulationComponent::setArticulationMetadata(std::string rootPath, std::string assetPath,
                                                    std::string meshAssetBasePath, int32_t bodyCount,
                                                    int32_t renderPrimCount, bool splitVisualGeoms) {
  requireAttached();
  // One difference is enough to rewrite all six fields: a bodyCount going from 12 to 13 with the
  // rest equal still raises the version by one, not six.
  if (_rootPath == rootPath && _assetPath == assetPath && _meshAssetBasePath == meshAssetBasePath &&
      _bodyCount == bodyCount && _renderPrimCount == renderPrimCount && _splitVisualGeoms == splitVisualGeoms) {
    return;
  }
  _rootPath = std::move(rootPath);
  _assetPath = std::move(assetPath);
  _meshAssetBasePath = std::move(meshAssetBasePath);
  _bodyCount = bodyCount;
  _renderPrimCount = renderPrimCount;
  _splitVisualGeoms = splitVisualGeoms;
  bumpVersion();
}

}  // namespace HX::Scene
