#pragma once
// Robots shown in a scene.
//
// ArticulationVisualBridgeAsset is the scene-independent visual form of one
// robot description: every visual mesh loaded once and posed in its body's
// frame (description units; the asset's `scale` reaches only the instance's
// forward kinematics, never mesh vertices). It can define shared mesh prims
// under a base path and instantiate the robot in any scene any number of
// times.
//
// ArticulationVisualBridge is one instance: a root prim, one prim per body
// (direct children of the root, posed relative to it) and the prims that
// carry its meshes, with a forward-kinematics pose that places the body
// prims. Its prim pointers do not own: the backend owns its prims. Each is
// kept with a checked handle, and a prim removed from the scene (the
// editor's delete) is forgotten with one warning (removed_prims.h) by the
// next call that reads the lists: its body slot becomes null, its render
// entry goes. The lists handed out hold only prims still in the scene at
// the time of the call.
//
// Errors: unsupported visual mesh files and importer errors throw from the
// factories; instantiate throws std::runtime_error for a backend that cannot
// host prims and for a body prim that is already bound; body indices out of
// range are std::out_of_range. Owned by the thread that owns the scene.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/skeleton_fk.h"
#include "asset/articulation_desc.h"
#include "foundation/glm_utils.h"
#include "scene/mesh_data.h"
#include "scene/prim.h"
#include "scene/scene_backend.h"

namespace HX::Bridge {

class ArticulationVisualBridge;

class ArticulationVisualBridgeAsset {
 public:
  // One loaded and posed visual.
  struct VisualGeomAsset {
    int32_t body_index = 0;
    std::shared_ptr<HX::Scene::MeshData> mesh;  // in the body's frame
    Eigen::Vector4f rgba = Eigen::Vector4f(0.15f, 0.15f, 0.15f, 1.0f);
  };

  // Builds the visuals of `desc`; `assetPath` is recorded as the source path.
  // Throws std::runtime_error "Unsupported visual mesh extension: <path>"
  // for a visual that carries no mesh and names neither ".stl" nor ".obj".
  static ArticulationVisualBridgeAsset fromData(const HX::Asset::ArticulationDesc& desc, float scale,
                                                const std::string& assetPath);
  // Imports the file at scale 1 (bodies in `order`, expressed in `target`),
  // then fromData with `scale`; importer errors pass through.
  static ArticulationVisualBridgeAsset fromURDF(const std::string& path, float scale, const std::string& order,
                                                HX::Utils::CoordinateSystem target);
  static ArticulationVisualBridgeAsset fromMJCF(const std::string& path, float scale, const std::string& order,
                                                HX::Utils::CoordinateSystem target);

  // The skeleton node count; 0 without a tree.
  int numBodies() const;

  // Defines the shared mesh prims under basePath: "body_<k>" prims with each
  // body's merged visuals or collision fallback, or with split, one
  // "visual_<j>" prim per visual and body prims only for fallbacks. Existing
  // meshes are kept, colours rewritten. Nothing for a null backend, an empty
  // base path or a backend that defines no prims.
  void defineMeshAssets(HX::Scene::SceneBackend* backend, const std::string& meshAssetBasePath,
                        bool splitVisualGeoms) const;

  // Puts one instance in the scene at primPath. With a mesh asset base path
  // the instance's prims reference the shared mesh prims (defined first);
  // without, they hold the meshes. Throws std::runtime_error naming primPath
  // before anything is written when the backend is null or defines no prim,
  // and "Prim '<path>' already has an ArticulationBindingComponent" when a
  // body prim is already bound (what was written before stays).
  ArticulationVisualBridge instantiate(HX::Scene::SceneBackend* backend, const std::string& primPath,
                                       const std::string& meshAssetBasePath, bool splitVisualGeoms) const;

  HX::Asset::ArticulationDesc desc;
  float scale = 1.0f;
  std::string assetPath;
  std::vector<VisualGeomAsset> visualGeomAssets;
};

using VisualGeomAssets = std::vector<ArticulationVisualBridgeAsset::VisualGeomAsset>;
using CollisionGeomMap = std::unordered_map<int, std::vector<HX::Asset::CollisionGeomDesc>>;

// Loads and poses every visual of the description, in order: a vertex p
// becomes pos + quat·(scale∘p), a normal normalise(quat·(n⊘scale)) (a zero
// scale component flattens the mesh: its normals then point along the
// flattened axis, or are zero where no direction survives).
VisualGeomAssets buildVisualGeomAssets(const HX::Asset::ArticulationDesc& desc);
// Per body of n: whether any visual with a mesh belongs to it.
std::vector<bool> buildBodyHasVisualMap(int n, const VisualGeomAssets& assets);
// Per body of n: the colour of its first visual, else (0.15, 0.15, 0.15, 1).
std::vector<Eigen::Vector4f> buildBodyColorsFromVisuals(int n, const VisualGeomAssets& assets);
// Per body of n: its visuals merged into one new mesh, else the mesh of its
// collision geoms (when it has vertices), else null.
std::vector<std::shared_ptr<HX::Scene::MeshData>> buildBodyMeshesFromVisuals(int n, const VisualGeomAssets& assets,
                                                                            const CollisionGeomMap& collisionGeoms);
// One body's collision geoms as one mesh in the body's frame (positions,
// normals and indices only).
HX::Scene::MeshData buildCollisionMesh(const std::vector<HX::Asset::CollisionGeomDesc>& geoms);

class ArticulationVisualBridge {
 public:
  // ArticulationVisualBridgeAsset::fromData / fromURDF / fromMJCF, then
  // instantiate without splitting.
  static ArticulationVisualBridge fromData(const HX::Asset::ArticulationDesc& desc,
                                           HX::Scene::SceneBackend* backend, const std::string& primPath,
                                           float scale, const std::string& meshAssetBasePath);
  static ArticulationVisualBridge fromURDF(const std::string& path, HX::Scene::SceneBackend* backend,
                                           const std::string& primPath, float scale, const std::string& order,
                                           const std::string& meshAssetBasePath,
                                           HX::Utils::CoordinateSystem target);
  static ArticulationVisualBridge fromMJCF(const std::string& path, HX::Scene::SceneBackend* backend,
                                           const std::string& primPath, float scale, const std::string& order,
                                           const std::string& meshAssetBasePath,
                                           HX::Utils::CoordinateSystem target);

  // Replaces one body's local rotation (std::out_of_range outside
  // [0, numBodies())); the prims move at the next applyPose.
  void setJointRotation(int joint, const Eigen::Quaternionf& rotation);
  void setRootTranslation(const Eigen::Vector3f& translation);
  // Writes translation(scale·t(i)) × rotation(q(i)) of the current pose's
  // global transforms into each body prim's local matrix.
  void applyPose();
  void resetToZeroPose();
  // Sets the pickable flag of every render prim.
  void setPickable(bool pickable);

  const std::vector<HX::Scene::Prim*>& bodyPrims() const {
    forgetRemovedPrims();
    return _bodyPrims;
  }
  const std::vector<HX::Scene::Prim*>& renderPrims() const {
    forgetRemovedPrims();
    return _renderPrims;
  }
  const std::vector<int32_t>& renderPrimBodyIndices() const {
    forgetRemovedPrims();
    return _renderPrimBodyIndices;
  }
  // std::out_of_range outside [0, numBodies()).
  HX::Scene::Prim* bodyPrim(int index) const;
  int numBodies() const;

  HX::Animation::SkeletonFK fk;

 private:
  friend class ArticulationVisualBridgeAsset;

  // Nulls the body slots and erases the render entries of removed prims.
  // The lists are a cache of what is still in the scene, hence mutable.
  void forgetRemovedPrims() const;
  void addRenderPrim(HX::Scene::Prim* prim, int32_t body);

  mutable std::vector<HX::Scene::Prim*> _bodyPrims;
  mutable std::vector<HX::Scene::PrimHandle> _bodyHandles;  // parallel to _bodyPrims
  mutable std::vector<HX::Scene::Prim*> _renderPrims;
  mutable std::vector<HX::Scene::PrimHandle> _renderHandles;  // parallel to _renderPrims
  mutable std::vector<int32_t> _renderPrimBodyIndices;
  std::vector<HX::Animation::Transform> _globals;  // reused by applyPose
};

}  // namespace HX::Bridge
