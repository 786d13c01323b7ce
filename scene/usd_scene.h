#pragma once
// The USD scene backend: one USD stage (the engine's stage view over OpenUSD
// layers) behind the SceneBackend interface. It keeps no prim tree of its
// own, so definePrim / getPrimAtPath / getRootPrim return null and removePrim
// false; everything it knows lives in the stage. Problems are reported as one
// line on stderr (printHierarchy: stdout) and a false / invalid / empty
// result; nothing is thrown except when OpenUSD's plugin files are missing
// (std::runtime_error naming them). Used from one thread.

#include <string>
#include <vector>

#include "scene/scene_backend.h"
#include "scene/usd/usd_stage.h"

namespace HX::Scene {

class USDScene : public SceneBackend {
 public:
  USDScene();
  ~USDScene() override;

  BackendType getBackendType() const override { return BackendType::USD; }

  // Replaces the stage with a new in-memory one holding the default prim
  // "/Root" (Xform); unsaved edits of the previous stage are dropped.
  void createNew();
  // Opens the file as the current stage. When it cannot be opened, or a
  // prim's transform is NaN or infinite (the stderr line names the prim and
  // op), the current stage is kept and false returned.
  bool loadScene(const std::string& path) override;
  // Flattens and exports the stage (.usda / .usdc by extension).
  bool saveScene(const std::string& path) override;

  // World-space, triangulated, unshared-vertex mesh with normals, texture
  // coordinates ("st") and tangents; empty on any failure (NaN or inf
  // points, texture coordinates or transform included).
  MeshData loadMesh(const std::string& primPath) override;
  // Paths of the Mesh prims in traversal order.
  std::vector<std::string> listMeshes() override;

  Usd::Prim getPrim(const std::string& path) const;
  Usd::Prim createXform(const std::string& path);
  Usd::Prim createMesh(const std::string& path);
  Usd::Prim createSphere(const std::string& path, double radius);
  Usd::Prim createCube(const std::string& path, double size);

  void printHierarchy() const;

  // The current stage (null when none is held).
  const Usd::StagePtr& stage() const { return stage_; }

 private:
  Usd::Prim define(const std::string& path, const char* typeName, const char* sizeAttribute, double size);

  Usd::StagePtr stage_;
};

}  // namespace HX::Scene
