#pragma once
// A scene backend that keeps the interface's defaults: it has no prim tree,
// so definePrim, getPrimAtPath and getRootPrim give null, as the USD backend
// does. For tests of code that must cope with such a backend.

#include <string>
#include <vector>

#include "scene/scene_backend.h"

namespace HX::Scene::Testing {

class TreelessBackend final : public SceneBackend {
 public:
  BackendType getBackendType() const override { return BackendType::USD; }
  bool loadScene(const std::string&) override { return false; }
  bool saveScene(const std::string&) override { return false; }
  MeshData loadMesh(const std::string&) override { return {}; }
  std::vector<std::string> listMeshes() override { return {}; }
};

}  // namespace HX::Scene::Testing
