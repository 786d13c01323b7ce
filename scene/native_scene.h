#pragma once
// NativeScene: the engine's own in-memory scene, a prim tree under one ROOT
// prim whose path is "/". The scene owns the root and through it every prim;
// destroying the scene destroys the tree and detaches every component.
// Scene files are not supported yet (loadScene/saveScene report false).

#include <memory>
#include <string>
#include <vector>

#include "scene/scene_backend.h"

namespace HX::Scene {

class NativeScene final : public SceneBackend {
 public:
  NativeScene();
  ~NativeScene() override;

  BackendType getBackendType() const override { return BackendType::NATIVE; }

  // Print "NativeScene::loadScene - not implemented yet" (resp. saveScene)
  // on standard output and return false; the scene is unchanged.
  bool loadScene(const std::string& path) override;
  bool saveScene(const std::string& path) override;

  // A copy of the resolved mesh of the MESH or MESH_INSTANCE prim at the
  // path (an instance gives its source's mesh); an empty MeshData otherwise.
  MeshData loadMesh(const std::string& primPath) override;
  // Paths of the MESH prims active in the hierarchy, in pre-order.
  // MESH_INSTANCE prims are not listed.
  std::vector<std::string> listMeshes() override;

  // Returns the prim at the path, creating missing ancestors as XFORM prims
  // and the prim itself with the given type. An existing prim is returned
  // unchanged whatever its type. The path is read the way lookup reads it:
  // one leading "/" is optional and empty segments are skipped, so
  // "robot/x", "/robot/x" and "/robot//x/" name one prim, and "" and "/"
  // return the root. Never null.
  Prim* definePrim(const std::string& path, PrimType type) override;
  // Absolute lookup from the root; null when absent.
  Prim* getPrimAtPath(const std::string& path) override;
  // Removes the prim with its subtree; false for the root and for absent
  // paths.
  bool removePrim(const std::string& path) override;
  Prim* getRootPrim() override { return root_.get(); }

 private:
  std::unique_ptr<Prim> root_;
};

}  // namespace HX::Scene
