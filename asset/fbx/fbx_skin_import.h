#pragma once
// FBX skinned meshes for GPU skinning and the raw skin-cluster inspection.
//
// One record per FBX mesh: the welded mesh of the static import (never split
// by material), up to four influences per vertex (normalised), one bone per
// non-null cluster with its row-major bind matrices (translations times
// `scale`, at indices 3, 7, 11), the bone's joint among the file's
// importable nodes (-1 when no node has its name), and counters of what the
// file's weights lost. Positions are in the mesh node's frame: the control
// points moved by the node's geometric transform (normals and tangents
// with them), the bind pose the clusters' transforms place. A
// cluster's transform matrix is geometry-to-bone (inverse link x mesh global
// at bind) and the file deforms by the bone node's global G times it; the
// engine's joints carry no scale (their global transform is the rigid part
// of G), so each inverse bind matrix is inverse(rigid(G)) x G x transform,
// G the joint's rest global (inherit types honoured; the link for a bone no
// joint is named after), and the engine's skinning (joint global x inverse
// bind) yields the file's world positions, scaled joints included, even
// where the file's link disagrees with its own node transforms.
// Vertices that no cluster names (counted in unweighted_vertex_count) get
// weight 1 on one extra, last bone that holds them rigidly with the mesh
// node: it follows the mesh's nearest ancestor joint (joint 0 for a mesh
// outside the skeleton), its link is that joint's rigid rest transform and
// link x transform the mesh's rest global transform.
//
// Throws std::runtime_error: the static import's messages, "FBX mesh '<name>'
// has <n> skin bones, but GPU skinning supports at most 128", "FBX skin
// bone '<name>' has a singular bind matrix", "FBX mesh '<name>' has a
// malformed skin cluster: <reason>" and "FBX mesh '<name>' skin cluster
// '<bone>' has a non-finite value in Weights: <value> at element <i>"; a
// non-finite transform or geometric transform of the mesh node, or a
// non-finite transform of a bone's joint or its ancestors, as
// requireFiniteNodeTransform and requireFiniteGeometricTransform.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "asset/fbx/fbx_scene.h"
#include "asset/fbx/fbx_mesh_import.h"
#include "scene/mesh_data.h"

namespace HX::Asset {

struct FBXSkinnedMeshInfo {
  FBXMeshMetadata metadata;
  HX::Scene::SkinnedMeshData skinned_mesh_data;
  std::vector<std::string> bone_names;
  std::vector<std::array<float, 16>> bind_bone_matrices;  // row-major link matrices
  std::vector<std::array<float, 16>> bind_mesh_matrices;  // row-major cluster transforms
  int32_t overweight_vertex_count = 0;
  int32_t unweighted_vertex_count = 0;
  int32_t mismatched_cluster_count = 0;
};

inline constexpr int kMaxSkinBones = 128;

// The skinned meshes of a loaded scene; `path` anchors the texture search.
std::vector<FBXSkinnedMeshInfo> loadSkinnedMeshesFromScene(const std::string& path, const Fbx::Scene& scene,
                                                           float scale);

// Inspection of skin clusters as stored: nothing validated, nothing printed.
class FBXDebug {
 public:
  struct SkinClusterInfo {
    std::string mesh_name;
    std::string cluster_name;
    std::string link_name;
    int32_t weight_count = 0;
    int32_t index_count = 0;
    int32_t min_index = -1, max_index = -1;
    double min_weight = 0.0, max_weight = 0.0, weight_sum = 0.0;
    std::array<double, 3> transform_translation{};       // times scale
    std::array<double, 3> transform_link_translation{};  // times scale
  };
  static std::vector<SkinClusterInfo> loadSkinClusterInfos(const std::string& path, float scale);
};

}  // namespace HX::Asset
