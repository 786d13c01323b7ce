#include "asset/fbx/fbx_skin_import.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "asset/fbx/fbx_loader.h"
#include "asset/fbx/fbx_scene_loading.h"

namespace HX::Asset {

namespace {

using Influence = std::pair<int32_t, float>;  // bone, weight

// Column-major doubles -> row-major floats with the translation scaled.
std::array<float, 16> rowMajorScaled(const Fbx::DMatrix& m, float scale) {
  std::array<float, 16> out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[size_t(4 * r + c)] = float(m.m[size_t(4 * c + r)]);
  for (int r = 0; r < 3; ++r) out[size_t(4 * r + 3)] *= scale;
  return out;
}

glm::dmat4 scaledMatrix(const Fbx::DMatrix& m, float scale) {
  glm::dmat4 g(1.0);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) g[c][r] = m.m[size_t(4 * c + r)];
  for (int r = 0; r < 3; ++r) g[3][r] *= double(scale);
  return g;
}

bool finite(const glm::dmat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

// The skeleton's joints have no scale: a joint's global transform in the
// engine is the rigid part of the file's node global G (fbx_transform.h,
// inherit types honoured). Files store a cluster's Transform as geometry to
// bone, so the file's deformation is G(t) x Transform, whatever the
// cluster's link says: the link is the bone's global as the exporter
// computed it, and exporters that get a scaled joint's inheritance wrong
// write a link that is not the node's global. The inverse bind that takes
// mesh coordinates to the engine's joint is therefore
// inverse(rigid(G)) x G x Transform, G the joint's rest global from the same
// evaluation the skeleton uses, so the skin follows the skeleton; joint
// global x inverse bind is the file's deformation wherever the joint's scale
// is its rest scale, and elsewhere once the motion's global matrix carries
// the change of shape (its shape deviations, fbx_loader.h). A bone without
// a joint takes its link for G. The link
// must still be invertible, since the bind-file road moves meshes by it.
glm::mat4 inverseBind(const Fbx::DMatrix& link, const Fbx::DMatrix& global, const Fbx::DMatrix& transform, float scale,
                      const std::string& bone) {
  const glm::dmat4 l = scaledMatrix(link, scale);
  const glm::dmat4 g = scaledMatrix(global, scale);
  const glm::dmat4 t = scaledMatrix(transform, scale);
  const double det = glm::determinant(glm::dmat3(l));
  const double size = glm::length(l[0]) * glm::length(l[1]) * glm::length(l[2]);
  if (!finite(l) || !finite(g) || !finite(t) || !(std::abs(det) > 1e-12 * size))
    throw std::runtime_error(fmt::format("FBX skin bone '{}' has a singular bind matrix", bone));
  const glm::mat4 inverse(scaledMatrix(Fbx::rigidInverse(Fbx::rigidPart(global)), scale) * (g * t));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(inverse[c][r]))
        throw std::runtime_error(fmt::format(
            "FBX skin bone '{}' has an inverse bind matrix beyond single precision (element {} of column {}: {:g})",
            bone, r, c, double(inverse[c][r])));
  return inverse;
}

bool hasNoGeometricOffset(const Fbx::NodeTransform& t) {
  const auto zero = [](const Fbx::DVec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; };
  return zero(t.geometricTranslation) && zero(t.geometricRotation) && t.geometricScaling.x == 1.0 &&
         t.geometricScaling.y == 1.0 && t.geometricScaling.z == 1.0;
}

// The mesh node's geometric transform, its translation times `scale` as the
// positions are.
glm::mat4 geometryToNode(const Fbx::Object& mesh, float scale) {
  return glm::mat4(scaledMatrix(Fbx::geometricTransform(mesh.transform()), scale));
}

// The node's global matrix from its stored values, inherit types honoured
// (the skeleton's rest evaluation), its transforms and its ancestors'
// refused when not finite as the skeleton refuses them.
Fbx::DMatrix restGlobal(const Fbx::Object& node, const std::string& path) {
  for (const Fbx::Object* o = &node; o && o->type() != Fbx::ObjectType::ROOT; o = o->parent())
    requireFiniteNodeTransform(*o, path);
  return node.getGlobalTransform();
}

// The nearest ancestor of `mesh` among the skeleton's joints, else joint 0
// (a mesh outside the skeleton), else -1 (no skeleton).
int32_t meshJoint(const Fbx::Object& mesh, const std::vector<const Fbx::Object*>& nodes) {
  std::unordered_map<const Fbx::Object*, int32_t> joint;
  joint.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) joint.emplace(nodes[i], int32_t(i));
  for (const Fbx::Object* p = mesh.parent(); p; p = p->parent())
    if (const auto it = joint.find(p); it != joint.end()) return it->second;
  return nodes.empty() ? -1 : 0;
}

// Up to four influences: empty slots first, then the smallest weight (lowest
// slot on ties) gives way to a strictly larger one. Returns whether a
// positive influence met four taken slots.
bool distribute(const std::vector<Influence>& influences, glm::ivec4& bones, glm::vec4& weights) {
  bool overweight = false;
  for (const auto& [bone, w] : influences) {
    if (!(w > 0.0f)) continue;  // weights are finite: refused otherwise
    int slot = -1;
    for (int s = 0; s < 4 && slot < 0; ++s)
      if (weights[s] == 0.0f) slot = s;
    if (slot < 0) {
      overweight = true;
      int smallest = 0;
      for (int s = 1; s < 4; ++s)
        if (weights[smallest] > weights[s]) smallest = s;
      if (!(w > weights[smallest])) continue;
      slot = smallest;
    }
    bones[slot] = bone;
    weights[slot] = w;
  }
  const float sum = weights[0] + weights[1] + weights[2] + weights[3];
  if (sum > 1e-8f) weights /= sum;
  return overweight;
}

FBXSkinnedMeshInfo skinnedMesh(const std::string& path, const Fbx::Document& doc, const Fbx::Object& mesh, int index,
                               const std::vector<const Fbx::Object*>& nodes, const std::vector<std::string>& nodeNames,
                               float scale, FbxMeshImport::MissingTextureReports& reported) {
  using namespace FbxMeshImport;
  FBXSkinnedMeshInfo info;
  FBXMeshMetadata& meta = info.metadata;
  meta.name = makeNodeName(mesh, index);
  const Fbx::GeometryData g = readCheckedGeometry(doc, mesh, meta.name);
  meta.materials = materialInfosForMesh(path, doc, mesh, reported);
  meta.material_count = int32_t(Fbx::meshMaterials(mesh).size());
  meta.primary_material_index = meta.materials.empty() ? -1 : 0;
  meta.has_normals = g.normals.present();
  meta.has_uvs = g.uvs.present();

  HX::Scene::SkinnedMeshData& skinned = info.skinned_mesh_data;
  std::vector<int32_t> controlPoints;
  triangulateAndWeld(g, 0, g.partitions.size() - 1, scale, skinned.mesh, &controlPoints);
  if (!skinned.mesh.positions.empty()) {
    completeMesh(skinned.mesh, g.tangents.present());
    // The bind pose is the mesh node's: a cluster's transform places the
    // node, and the node's geometric offset (3ds Max's object offset) sits
    // between it and the control points.
    requireFiniteGeometricTransform(mesh, path);
    if (!hasNoGeometricOffset(mesh.transform())) FbxMeshImport::transformMesh(skinned.mesh, geometryToNode(mesh, scale));
  }
  const size_t vertexCount = skinned.mesh.positions.size();
  meta.vertex_count = int32_t(vertexCount);
  meta.index_count = int32_t(skinned.mesh.indices.size());
  skinned.boneIndices.assign(vertexCount, glm::ivec4(-1));
  skinned.boneWeights.assign(vertexCount, glm::vec4(0.0f));

  const Fbx::Object* skin = Fbx::meshSkin(mesh);
  meta.has_skin = skin != nullptr;
  if (!skin) {
    info.unweighted_vertex_count = int32_t(vertexCount);
    return info;
  }
  std::unordered_map<int32_t, std::vector<Influence>> influences;
  influences.reserve(g.positions.values.size() / 3);
  const std::vector<const Fbx::Object*> clusters = Fbx::skinClusters(*skin);
  // Per bone: the file's link, the global the skin follows and the cluster's
  // transform.
  struct Bind {
    Fbx::DMatrix link, global, mesh;
  };
  std::vector<Bind> binds;
  std::unordered_map<size_t, Fbx::DMatrix> jointGlobals;
  const auto jointGlobal = [&](size_t j) -> const Fbx::DMatrix& {
    const auto [it, fresh] = jointGlobals.try_emplace(j);
    if (fresh) it->second = restGlobal(*nodes[j], path);
    return it->second;
  };
  for (size_t k = 0; k < clusters.size(); ++k) {
    if (!clusters[k]) continue;
    Fbx::ClusterData c;
    try {
      c = Fbx::readCluster(doc, *clusters[k]);
    } catch (const Fbx::ParseError& e) {
      throw std::runtime_error(fmt::format("FBX mesh '{}' has a malformed skin cluster: {}", meta.name, e.what()));
    }
    const int32_t bone = int32_t(info.bone_names.size());
    std::string name = c.link ? c.link->name() : fmt::format("cluster_link_{}", k);
    if (const size_t bad = firstNonFinite(c.weights); bad < c.weights.size())
      throw std::runtime_error(fmt::format(
          "FBX mesh '{}' skin cluster '{}' has a non-finite value in Weights: {} at element {}", meta.name, name,
          c.weights[bad], bad));
    const auto node = std::find(nodeNames.begin(), nodeNames.end(), name);
    const bool jointed = node != nodeNames.end();
    skinned.boneNodeIndices.push_back(jointed ? int32_t(node - nodeNames.begin()) : -1);
    info.bind_mesh_matrices.push_back(rowMajorScaled(c.transform, scale));
    info.bind_bone_matrices.push_back(rowMajorScaled(c.transformLink, scale));
    binds.push_back({c.transformLink, jointed ? jointGlobal(size_t(node - nodeNames.begin())) : c.transformLink,
                     c.transform});
    meta.skin_cluster_names.push_back(name);
    info.bone_names.push_back(std::move(name));
    if (c.indices.size() != c.weights.size()) ++info.mismatched_cluster_count;
    if (c.hasIndices && c.hasWeights)
      for (size_t t = 0; t < std::min(c.indices.size(), c.weights.size()); ++t)
        influences[c.indices[t]].emplace_back(bone, float(c.weights[t]));
  }
  std::vector<size_t> unweighted;
  for (size_t v = 0; v < vertexCount; ++v) {
    const auto it = influences.find(controlPoints[v]);
    if (it == influences.end()) {
      unweighted.push_back(v);
      continue;
    }
    info.overweight_vertex_count += distribute(it->second, skinned.boneIndices[v], skinned.boneWeights[v]);
  }
  info.unweighted_vertex_count = int32_t(unweighted.size());
  // Vertices no cluster names move rigidly with the mesh: one more bone, on
  // the joint the mesh hangs under, whose bind keeps them where the mesh
  // node puts them at rest (link = the joint's rigid rest transform,
  // transform = the rest of the way to the mesh's global transform).
  const int32_t joint = unweighted.empty() ? -1 : meshJoint(mesh, nodes);
  Fbx::DMatrix meshLink, meshTransform;
  if (joint >= 0) {
    meshLink = Fbx::rigidPart(jointGlobal(size_t(joint)));
    meshTransform = Fbx::rigidInverse(meshLink) * restGlobal(mesh, path);
    const int32_t bone = int32_t(info.bone_names.size());
    skinned.boneNodeIndices.push_back(joint);
    info.bind_mesh_matrices.push_back(rowMajorScaled(meshTransform, scale));
    info.bind_bone_matrices.push_back(rowMajorScaled(meshLink, scale));
    meta.skin_cluster_names.push_back(nodeNames[size_t(joint)]);
    info.bone_names.push_back(nodeNames[size_t(joint)]);
    binds.push_back({meshLink, meshLink, meshTransform});
    for (const size_t v : unweighted) {
      skinned.boneIndices[v] = glm::ivec4(bone, -1, -1, -1);
      skinned.boneWeights[v] = glm::vec4(1, 0, 0, 0);
    }
  }
  if (info.bone_names.size() > size_t(kMaxSkinBones))
    throw std::runtime_error(fmt::format("FBX mesh '{}' has {} skin bones, but GPU skinning supports at most {}",
                                         meta.name, info.bone_names.size(), kMaxSkinBones));
  for (size_t b = 0; b < binds.size(); ++b)
    skinned.inverseBindMatrices.push_back(
        inverseBind(binds[b].link, binds[b].global, binds[b].mesh, scale, info.bone_names[b]));
  return info;
}

}  // namespace

std::vector<FBXSkinnedMeshInfo> loadSkinnedMeshesFromScene(const std::string& path, const Fbx::Scene& scene,
                                                           float scale) {
  const std::vector<const Fbx::Object*> nodes = orderedImportNodes(scene);
  std::vector<std::string> nodeNames;
  nodeNames.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) nodeNames.push_back(makeNodeName(*nodes[i], int(i)));
  std::vector<FBXSkinnedMeshInfo> result;
  result.reserve(size_t(scene.getMeshCount()));
  FbxMeshImport::MissingTextureReports reported;
  for (int i = 0; i < scene.getMeshCount(); ++i)
    if (const Fbx::Object* mesh = scene.getMesh(i))
      result.push_back(skinnedMesh(path, scene.document(), *mesh, i, nodes, nodeNames, scale, reported));
  return result;
}

std::vector<FBXSkinnedMeshInfo> FBXLoader::loadSkinnedMeshes(const std::string& path, float scale) {
  requireFbxScale(scale);
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kMeshes);
  return loadSkinnedMeshesFromScene(path, *scene, scale);
}

std::vector<FBXDebug::SkinClusterInfo> FBXDebug::loadSkinClusterInfos(const std::string& path, float scale) {
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kMeshes);
  std::vector<SkinClusterInfo> infos;
  for (int i = 0; i < scene->getMeshCount(); ++i) {
    const Fbx::Object* mesh = scene->getMesh(i);
    const Fbx::Object* skin = mesh ? Fbx::meshSkin(*mesh) : nullptr;
    if (!skin) continue;
    const std::vector<const Fbx::Object*> clusters = Fbx::skinClusters(*skin);
    for (size_t k = 0; k < clusters.size(); ++k) {
      if (!clusters[k]) continue;
      const Fbx::ClusterData c = Fbx::readCluster(scene->document(), *clusters[k]);
      SkinClusterInfo& r = infos.emplace_back();
      r.mesh_name = makeNodeName(*mesh, i);
      r.cluster_name = makeNodeName(*clusters[k], int(k));
      r.link_name = c.link ? c.link->name() : fmt::format("cluster_link_{}", k);
      r.weight_count = int32_t(c.weights.size());
      r.index_count = int32_t(c.indices.size());
      if (!c.indices.empty()) {
        const auto [lo, hi] = std::minmax_element(c.indices.begin(), c.indices.end());
        r.min_index = *lo;
        r.max_index = *hi;
      }
      if (!c.weights.empty()) {
        const auto [lo, hi] = std::minmax_element(c.weights.begin(), c.weights.end());
        r.min_weight = *lo;
        r.max_weight = *hi;
        for (const double w : c.weights) r.weight_sum += w;
      }
      for (int a = 0; a < 3; ++a) {
        r.transform_translation[size_t(a)] = c.transform.m[size_t(12 + a)] * double(scale);
        r.transform_link_translation[size_t(a)] = c.transformLink.m[size_t(12 + a)] * double(scale);
      }
    }
  }
  return infos;
}

}  // namespace HX::Asset
