#pragma once
// The one interface through which the application, the resource manager, the
// renderer, the bridges and the editor reach their scene, whether it is the
// engine's own prim tree (NativeScene) or a USD stage. A backend owns its
// prims; callers receive non-owning Prim pointers that stay valid until the
// prim is removed or the backend destroyed.
//
// Backends without a prim tree keep the defaults of definePrim,
// getPrimAtPath, removePrim and getRootPrim, so callers of those must expect
// null / false. Lookups never throw for absent prims.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "scene/mesh_data.h"
#include "scene/prim.h"

namespace HX::Scene {

enum class BackendType : int32_t {
  NATIVE = 0,
  USD = 1,
};

class SceneBackend {
 public:
  SceneBackend() = default;
  SceneBackend(const SceneBackend&) = delete;
  SceneBackend& operator=(const SceneBackend&) = delete;
  virtual ~SceneBackend() = default;

  virtual BackendType getBackendType() const = 0;

  // Scene files. Each backend reports failure as false.
  virtual bool loadScene(const std::string& path) = 0;
  virtual bool saveScene(const std::string& path) = 0;

  // A copy of the mesh at the prim path, or an empty MeshData.
  virtual MeshData loadMesh(const std::string& primPath) = 0;
  // Paths of the backend's mesh prims.
  virtual std::vector<std::string> listMeshes() = 0;

  // Returns the prim at the path, creating it (and missing ancestors) when
  // the backend has a prim tree; null otherwise.
  virtual Prim* definePrim(const std::string& path, PrimType type);
  virtual Prim* getPrimAtPath(const std::string& path);
  // Removes the prim and its subtree; false when nothing was removed.
  virtual bool removePrim(const std::string& path);
  virtual Prim* getRootPrim();
};

// Places one XFORM prim per skeleton joint under rootPath and gives each the
// joint's bind (rest) pose as its local translation and rotation. jointPaths,
// localTranslations and localRotations hold one entry per joint in joint
// order; existing prims at those paths are reused and re-posed, other prims
// are left alone. Returns the joints' prims in joint order.
// Throws std::runtime_error for a null backend ("defineSkeletonTree requires
// scene") and for a backend that defines no prim (before anything is posed),
// std::invalid_argument when the three arrays differ in length.
std::vector<Prim*> defineSkeletonPrims(SceneBackend* backend, const std::string& rootPath,
                                       std::span<const std::string> jointPaths,
                                       std::span<const glm::vec3> localTranslations,
                                       std::span<const glm::quat> localRotations);

// A joint hierarchy with bind transforms as the animation subsystem's
// SkeletonTree gives it: per-joint scene paths and Eigen-style bind
// translations (x(), y(), z()) and unit rotations (w(), x(), y(), z()).
// The scene only reads it, so it names no animation type and does not link
// the animation library.
template <class Tree>
concept BindPoseSkeleton = requires(const Tree& tree, const std::string& root) {
  { tree.nodePaths(root) } -> std::convertible_to<std::vector<std::string>>;
  { tree.localTranslations[0].x() } -> std::convertible_to<float>;
  { tree.localRotations[0].w() } -> std::convertible_to<float>;
};

// Places a skeleton tree (HX::Animation::SkeletonTree) in the scene: joint
// paths from tree.nodePaths(rootPath), bind transforms from the tree. Same
// guarantees and errors as defineSkeletonPrims.
template <BindPoseSkeleton Tree>
std::vector<Prim*> defineSkeletonTree(SceneBackend* backend, const std::string& rootPath, const Tree& tree) {
  if (backend == nullptr) return defineSkeletonPrims(nullptr, rootPath, {}, {}, {});
  const std::vector<std::string> paths = tree.nodePaths(rootPath);
  std::vector<glm::vec3> translations;
  std::vector<glm::quat> rotations;
  translations.reserve(tree.localTranslations.size());
  rotations.reserve(tree.localRotations.size());
  for (const auto& t : tree.localTranslations) translations.emplace_back(t.x(), t.y(), t.z());
  // glm::quat's constructor takes (w, x, y, z).
  for (const auto& q : tree.localRotations) rotations.emplace_back(q.w(), q.x(), q.y(), q.z());
  return defineSkeletonPrims(backend, rootPath, paths, translations, rotations);
}

}  // namespace HX::Scene
