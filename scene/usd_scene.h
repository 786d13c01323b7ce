#pragma once
// The USD scene backend: one USD stage (the engine's stage view over OpenUSD
// layers) behind the SceneBackend interface. The stage is the scene's truth;
// the engine prims that SceneBackend hands out (definePrim, getPrimAtPath,
// getRootPrim) are a mirror of its composed prims, instance proxies
// included, one engine prim per USD prim with the same path, owned by this
// backend. Prims below an instance are read-only on the stage: defining one
// is refused with a line saying so. Each mirrored prim's
// transform component holds the stage's composed local transform (one
// "xformOp:transform" matrix; identity prims author nothing), so its world
// matrix is the stage's; below a !resetXformStack! the local is the stage
// world in the parent's frame. The mirror is brought up
// to date with the stage whenever one of these calls follows an edit made
// through this class; replacing the stage (createNew, loadScene) drops it,
// so engine prims of the old stage become stale (their handles expire).
// Engine-side edits of mirror prims (components, attributes) are not written
// to the stage. removePrim returns false: the stage view cannot remove prims.
// Problems are reported as one line on stderr (printHierarchy: stdout) and a
// false / invalid / empty result; nothing is thrown except when OpenUSD's
// plugin files are missing (std::runtime_error naming them) and, on a thread
// other than the exiting one once the Python interpreter began to exit, the
// refusal of usd/usd_exit_gate.h (then a dropped backend leaks its stage).
// Used from one thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "scene/scene_backend.h"
#include "scene/usd/usd_instancing.h"
#include "scene/usd/usd_repeated_meshes.h"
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
  // prim's transform is NaN or infinite as floats (a translate of 1e39
  // included; the stderr line names the prim, the op and its value), the
  // current stage is kept and false returned.
  bool loadScene(const std::string& path) override;
  // Flattens and exports the stage (.usda / .usdc by extension).
  bool saveScene(const std::string& path) override;

  // World-space, triangulated, unshared-vertex mesh with normals, texture
  // coordinates ("st") and tangents; empty on any failure (NaN or inf
  // points, texture coordinates or transform, or a point beyond the float
  // range in world space, included; the stderr line names the value, for a
  // point instance the instancer's scale, orientation or position at fault).
  // Takes a prim path, or a point-instanced mesh's name as listMeshes gives
  // it. A mesh drawn many times (point instances, instance proxies) is read
  // once per stage state and moved to each placement
  // (usd/usd_repeated_meshes.h), its faces of fewer than three corners still
  // reported by every call; the meshes so read are kept until the stage
  // changes.
  MeshData loadMesh(const std::string& primPath) override;
  // The meshes the stage draws (scene/usd/usd_instancing.h), in drawing
  // order: Mesh prims of a traversal with instance proxies, none below a
  // PointInstancer, and each instancer's placements ("/World/Trees[3]/Oak/
  // Leaves") where it stands. The instancers' warnings go to stderr once per
  // stage state ("USDScene: <warning>").
  std::vector<std::string> listMeshes() override;

  Usd::Prim getPrim(const std::string& path) const;
  Usd::Prim createXform(const std::string& path);
  Usd::Prim createMesh(const std::string& path);
  Usd::Prim createSphere(const std::string& path, double radius);
  Usd::Prim createCube(const std::string& path, double size);

  // Defines a USD prim of the type's schema ("Xform", "Mesh", "Camera",
  // "DistantLight", "Scope"; undefined ancestors as typeless defs) unless one
  // is already at the path, and returns its engine prim. An existing prim is
  // returned as it is. Null (with a line on stderr) without a stage or for a
  // path USD refuses.
  Prim* definePrim(const std::string& path, PrimType type) override;
  // The engine prim of the composed USD prim at the path; null when the
  // stage has none there.
  Prim* getPrimAtPath(const std::string& path) override;
  // The engine prim of the stage's pseudo-root ("/"); null without a stage.
  Prim* getRootPrim() override;

  void printHierarchy() const;

  // The current stage (null when none is held).
  const Usd::StagePtr& stage() const { return stage_; }

 private:
  Usd::Prim define(const std::string& path, const char* typeName, const char* sizeAttribute, double size);

  // Rebuilds the missing part of the mirror when the stage changed.
  void syncMirror();
  // Prints why and returns true when `path` lies inside an instance.
  bool refusedInsideInstance(const char* caller, const std::string& path) const;
  // What follows every edit of the stage made through this class.
  void stageEdited();
  // The meshes the stage draws, worked out once per stage state (its
  // warnings printed then). Needs a stage.
  const Usd::MeshPlacements& placements();

  Usd::StagePtr stage_;
  std::unique_ptr<Prim> mirror_;  // root of the engine prims; null until first asked for
  bool mirrorStale_ = true;       // the stage changed since the mirror was last synced
  std::optional<Usd::MeshPlacements> placements_;
  // Point-instanced placements by name, into placements_->meshes.
  std::unordered_map<std::string, std::size_t> placementIndex_;
  // Meshes drawn many times, read once per stage state.
  Usd::RepeatedMeshes repeatedMeshes_;
};

}  // namespace HX::Scene
