#include "scene/scene_backend.h"

#include <stdexcept>

namespace HX::Scene {

Prim* SceneBackend::definePrim(const std::string& /*path*/, PrimType /*type*/) { return nullptr; }

Prim* SceneBackend::getPrimAtPath(const std::string& /*path*/) { return nullptr; }

bool SceneBackend::removePrim(const std::string& /*path*/) { return false; }

Prim* SceneBackend::getRootPrim() { return nullptr; }

Prim* Prim::defineManipulationGroup(SceneBackend* backend, const std::string& path) {
  if (backend == nullptr) return nullptr;
  Prim* prim = backend->definePrim(path, PrimType::XFORM);
  if (prim != nullptr) prim->setManipulationPolicy(ManipulationPolicy::ROOT);
  return prim;
}

std::vector<Prim*> defineSkeletonPrims(SceneBackend* backend, const std::string& rootPath,
                                       std::span<const std::string> jointPaths,
                                       std::span<const glm::vec3> localTranslations,
                                       std::span<const glm::quat> localRotations) {
  if (backend == nullptr) throw std::runtime_error("defineSkeletonTree requires scene");
  if (localTranslations.size() != jointPaths.size() || localRotations.size() != jointPaths.size()) {
    throw std::invalid_argument("defineSkeletonTree: " + std::to_string(jointPaths.size()) + " joint paths but " +
                                std::to_string(localTranslations.size()) + " bind translations and " +
                                std::to_string(localRotations.size()) + " bind rotations");
  }
  // A backend without a prim tree has nothing to pose: refuse before any
  // prim is touched rather than hand back null joints.
  if (backend->definePrim(rootPath, PrimType::XFORM) == nullptr) {
    throw std::runtime_error("defineSkeletonTree: the scene backend defined no prim at '" + rootPath + "'");
  }
  std::vector<Prim*> prims(jointPaths.size(), nullptr);
  for (size_t i = 0; i < jointPaths.size(); ++i) {
    prims[i] = backend->definePrim(jointPaths[i], PrimType::XFORM);
    if (prims[i] == nullptr) {
      throw std::runtime_error("defineSkeletonTree: the scene backend defined no prim at '" + jointPaths[i] + "'");
    }
    prims[i]->getTransformComponentOrThrow();  // an existing RESOURCE prim cannot be posed
  }
  // Pose only once every joint has a prim, so a refusal leaves no joint half
  // re-posed.
  for (size_t i = 0; i < prims.size(); ++i) {
    prims[i]->setLocalTranslation(localTranslations[i]);
    prims[i]->setLocalRotation(localRotations[i]);
  }
  return prims;
}

}  // namespace HX::Scene
