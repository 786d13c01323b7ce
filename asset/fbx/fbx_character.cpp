// FBX characters: one file's motion and skinned meshes, or a motion file
// with the skinned meshes of a bind-pose file.

#include <memory>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "asset/fbx/fbx_loader.h"
#include "asset/fbx/fbx_scene_loading.h"

namespace HX::Asset {

namespace {

// Element (r, c) of the row-major source is a[4*r+c], while glm indexes by column first, hence
// m[c][r]. For example a[3], the last entry of row 0, lands in m[3][0], where glm keeps the x
// translation.
glm::mat4 fromRowMajor(const std::array<float, 16>& a) {
  glm::mat4 m(1.0f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[c][r] = a[size_t(4 * r + c)];
  return m;
}

// Moves the bind mesh by `a`; inverse binds take the inverse move so that
// joint global x inverse bind x position is unchanged.
void moveBindMesh(FBXSkinnedMeshInfo& info, glm::mat4 a) {
  // With glm's column-first indexing these four entries are the bottom row. Resetting it to 0 0 0
  // 1 makes the move affine before it is applied and inverted.
  a[0][3] = a[1][3] = a[2][3] = 0.0f;
  a[3][3] = 1.0f;
  // Returning here also leaves the inverse binds alone, so the mesh and its binds stay a matching
  // pair.
  if (!FbxMeshImport::transformMesh(info.skinned_mesh_data.mesh, a)) return;  // no usable move: keep the mesh
  const glm::mat4 inverseMove = glm::inverse(a);
  // Multiplying on the right cancels the move: (ib * inverse(a)) * (a * p) equals ib * p.
  for (glm::mat4& ib : info.skinned_mesh_data.inverseBindMatrices) ib = ib * inverseMove;
}

}  // namespace

FBXImportResult FBXLoader::parse(const std::string& path, int clipIndex, float fps, float scale) {
  requireFbxScale(scale);
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kCharacter);
  std::vector<FBXAnimationClipInfo> clips = clipInfosFromScene(*scene);
  ImportDiagnostics diagnostics;
  HX::Animation::SkeletonMotion motion = loadMotionFromScene(path, *scene, clipIndex, fps, scale, &diagnostics);
  FBXImportResult result{{std::move(motion), loadSkinnedMeshesFromScene(path, *scene, scale)}, std::move(clips),
                         std::move(diagnostics)};
  // The diagnostics were moved into the result above, so they are read from there and not from the
  // emptied local.
  printImportDiagnostics("FBXLoader", path, result.diagnostics);
  return result;
}

// Runs the full parse, printed diagnostics included, and drops the clip list and diagnostics from
// what it returns.
FBXCharacterData FBXLoader::loadCharacter(const std::string& path, int clipIndex, float fps, float scale) {
  return parse(path, clipIndex, fps, scale).character;
}

FBXImportResult FBXLoader::parseWithBind(const std::string& motionPath, const std::string& bindPath, int clipIndex,
                                         float fps, float scale) {
  requireFbxScale(scale);
  // One file needs neither the mesh move nor the joint remapping below. The test compares the path
  // text only, so two spellings of one file take the two-scene route.
  if (motionPath == bindPath) return parse(motionPath, clipIndex, fps, scale);
  const std::unique_ptr<Fbx::Scene> motionScene = loadSceneOrThrow(motionPath, FbxLoadFlags::kAnimation);
  std::vector<FBXAnimationClipInfo> clips = clipInfosFromScene(*motionScene);
  ImportDiagnostics diagnostics;
  HX::Animation::SkeletonMotion motion =
      loadMotionFromScene(motionPath, *motionScene, clipIndex, fps, scale, &diagnostics);
  const std::unique_ptr<Fbx::Scene> bindScene = loadSceneOrThrow(bindPath, FbxLoadFlags::kMeshes);
  FBXImportResult result{{std::move(motion), loadSkinnedMeshesFromScene(bindPath, *bindScene, scale)}, std::move(clips),
                         std::move(diagnostics)};
  // Only meshes with both matrices are moved. The product applies the mesh matrix first and the
  // bone matrix second, each taken from the front of its list.
  for (FBXSkinnedMeshInfo& info : result.character.skinned_meshes)
    if (!info.bind_bone_matrices.empty() && !info.bind_mesh_matrices.empty())
      moveBindMesh(info, fromRowMajor(info.bind_bone_matrices.front()) * fromRowMajor(info.bind_mesh_matrices.front()));

  const std::vector<std::string>& joints = result.character.motion.tree()->nodeNames();
  std::unordered_map<std::string, int32_t> jointOf;
  jointOf.reserve(joints.size());
  // If a joint name occurs twice, the later index overwrites the earlier one: a name at joints 2
  // and 7 maps to 7.
  for (size_t j = 0; j < joints.size(); ++j) jointOf[joints[j]] = int32_t(j);
  for (FBXSkinnedMeshInfo& info : result.character.skinned_meshes) {
    std::vector<int32_t>& nodes = info.skinned_mesh_data.boneNodeIndices;
    // The meshes come from the bind file but must index the motion's joints, so the indices are
    // rebuilt by name. They follow the order of bone_names, entry i belonging to bone i.
    nodes.clear();
    for (const std::string& bone : info.bone_names) {
      const auto it = jointOf.find(bone);
      // A bone without a joint aborts the import; skipping it would shift the index of every later
      // bone.
      if (it == jointOf.end())
        throw std::runtime_error(fmt::format("FBX skin bone '{}' is missing from motion skeleton", bone));
      nodes.push_back(it->second);
    }
  }
  printImportDiagnostics("FBXLoader", motionPath, result.diagnostics);
  return result;
}

FBXCharacterData FBXLoader::loadCharacterWithBind(const std::string& motionPath, const std::string& bindPath,
                                                  int clipIndex, float fps, float scale) {
  return parseWithBind(motionPath, bindPath, clipIndex, fps, scale).character;
}

}  // namespace HX::Asset
