#pragma once
// Sits on the root prim of an instantiated robot and records where it came
// from and how it was laid out: the imported asset's path, the root's scene
// path, the base path of shared mesh resource prims, how many body-frame and
// renderable visual prims were made, and whether visual geometry got prims of
// its own. Setters are guarded and raise the version only on a change (a
// compound setter once); accessors also work on a detached component.

#include <cstdint>
#include <string>

#include "scene/component_base.h"

namespace HX::Scene {

class ArticulationComponent : public ComponentBase {
 public:
  explicit ArticulationComponent(Prim* owner);
  void detach() { detachBase(); }

  const std::string& assetPath() const { return _assetPath; }
  const std::string& rootPath() const { return _rootPath; }
  const std::string& meshAssetBasePath() const { return _meshAssetBasePath; }
  int32_t bodyCount() const { return _bodyCount; }
  int32_t renderPrimCount() const { return _renderPrimCount; }
  bool splitVisualGeoms() const { return _splitVisualGeoms; }

  void setAssetPath(std::string v) { setField(_assetPath, std::move(v)); }
  void setRootPath(std::string v) { setField(_rootPath, std::move(v)); }
  void setMeshAssetBasePath(std::string v) { setField(_meshAssetBasePath, std::move(v)); }
  void setBodyCount(int32_t v) { setField(_bodyCount, v); }
  void setRenderPrimCount(int32_t v) { setField(_renderPrimCount, v); }
  void setSplitVisualGeoms(bool v) { setField(_splitVisualGeoms, v); }

  // Note the order: the root path comes before the asset path.
  void setArticulationMetadata(std::string rootPath, std::string assetPath, std::string meshAssetBasePath,
                               int32_t bodyCount, int32_t renderPrimCount, bool splitVisualGeoms);

 private:
  std::string _assetPath;
  std::string _rootPath;
  std::string _meshAssetBasePath;
  int32_t _bodyCount = 0;
  int32_t _renderPrimCount = 0;
  bool _splitVisualGeoms = false;
};

}  // namespace HX::Scene
