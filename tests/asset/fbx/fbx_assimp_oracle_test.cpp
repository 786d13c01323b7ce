// Assimp as an oracle for the FBX reader's transforms and hierarchy, on real
// files: every named node's rest world transform, and the joint tree below
// each skeleton root. Assimp is asked to bake pivots (no "$AssimpFbx$"
// helper nodes) and not to convert units; the unit scale that Assimp still
// puts on its root node is divided out (our reader applies none). Built
// against Assimp only where CMake finds it; otherwise the test skips.

#include <algorithm>
#include <functional>
#include <optional>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset/fbx/fbx_scene_loading.h"
#include "tests/asset/import_test_files.h"
#include "test_support.h"

#ifdef HX_TEST_WITH_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace {

namespace fs = std::filesystem;

struct OracleFile {
  std::string where;  // "corpus" or "assimp"
  std::string file;
};

std::optional<fs::path> locate(const OracleFile& f) {
  if (f.where == "corpus") {
    const auto root = HX::Test::corpusRoot();
    if (root) return *root / "fbx" / f.file;
  } else if (const auto root = HX::Test::assimpModelsRoot()) {
    return *root / "FBX" / f.file;
  }
  return std::nullopt;
}

class FbxAssimpOracleTest : public ::testing::TestWithParam<OracleFile> {};

#ifdef HX_TEST_WITH_ASSIMP

using Matrix = Eigen::Matrix4d;

Matrix fromAssimp(const aiMatrix4x4& m) {
  Matrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out(r, c) = m[r][c];
  return out;
}

Matrix fromFbx(const HX::Asset::Fbx::DMatrix& m) { return Eigen::Map<const Matrix>(m.m.data()); }

void collectWorld(const aiNode* node, const Matrix& parent, std::map<std::string, std::vector<Matrix>>& out,
                  std::map<std::string, const aiNode*>& byName) {
  const Matrix world = parent * fromAssimp(node->mTransformation);
  out[node->mName.C_Str()].push_back(world);
  byName[node->mName.C_Str()] = node;
  for (unsigned i = 0; i < node->mNumChildren; ++i) collectWorld(node->mChildren[i], world, out, byName);
}

TEST_P(FbxAssimpOracleTest, RestWorldTransformsAndJointTree) {
  const auto path = locate(GetParam());
  if (!path || !fs::exists(*path)) GTEST_SKIP() << GetParam().file << " not available";
  Assimp::Importer importer;
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  importer.SetPropertyBool(AI_CONFIG_FBX_CONVERT_TO_M, false);
  const aiScene* theirs = importer.ReadFile(path->string(), 0);
  ASSERT_TRUE(theirs && theirs->mRootNode) << importer.GetErrorString();

  HX::Test::StreamCapture err(std::cerr);  // axis warnings
  const auto ours = HX::Asset::loadSceneOrThrow(path->string(), HX::Asset::FbxLoadFlags::kCharacter);

  // Assimp's root carries the file's unit scale; our transforms have none.
  const Matrix rootInverse = fromAssimp(theirs->mRootNode->mTransformation).inverse();
  std::map<std::string, std::vector<Matrix>> theirWorld;
  std::map<std::string, const aiNode*> theirNodes;
  collectWorld(theirs->mRootNode, rootInverse * Matrix::Identity(), theirWorld, theirNodes);
  theirWorld[theirs->mRootNode->mName.C_Str()].clear();

  std::map<std::string, int> ourNameCount;
  std::set<std::string> excluded;  // meshes, cameras and lights
  double extent = 1.0;
  for (int i = 0; i < ours->getAllObjectCount(); ++i) {
    const auto* o = ours->getAllObjects()[i];
    if (!o->isNode() || o->type() == HX::Asset::Fbx::ObjectType::ROOT) continue;
    ++ourNameCount[o->name()];
    const Matrix w = fromFbx(o->getGlobalTransform());
    extent = std::max(extent, w.block<3, 1>(0, 3).cwiseAbs().maxCoeff());
    using T = HX::Asset::Fbx::ObjectType;
    if (o->type() == T::MESH || o->type() == T::CAMERA || o->type() == T::LIGHT) excluded.insert(o->name());
  }
  for (unsigned i = 0; i < theirs->mNumCameras; ++i) excluded.insert(theirs->mCameras[i]->mName.C_Str());
  for (unsigned i = 0; i < theirs->mNumLights; ++i) excluded.insert(theirs->mLights[i]->mName.C_Str());

  int compared = 0;
  for (int i = 0; i < ours->getAllObjectCount(); ++i) {
    const auto* o = ours->getAllObjects()[i];
    if (!o->isNode() || o->name().empty() || ourNameCount[o->name()] != 1) continue;
    const auto it = theirWorld.find(o->name());
    if (it == theirWorld.end() || it->second.size() != 1) continue;
    const Matrix mine = fromFbx(o->getGlobalTransform());
    const Matrix theirsW = it->second[0];
    // Assimp composes in single precision: relative to the block's size.
    const double size = std::max(1.0, mine.block<3, 3>(0, 0).cwiseAbs().maxCoeff());
    EXPECT_LE((mine.block<3, 3>(0, 0) - theirsW.block<3, 3>(0, 0)).cwiseAbs().maxCoeff(), 1e-4 * size)
        << o->name() << "\n" << mine << "\n" << theirsW;
    EXPECT_LE((mine.block<3, 1>(0, 3) - theirsW.block<3, 1>(0, 3)).cwiseAbs().maxCoeff(), 1e-4 * extent)
        << o->name();
    ++compared;
  }
  EXPECT_GT(compared, 0);

  // The joint tree: below each of our roots, Assimp's nodes less the
  // excluded kinds (and less nodes that carry meshes) are our joints, each
  // under the same parent.
  const auto nodes = HX::Asset::orderedImportNodes(*ours);
  const auto parents = HX::Asset::parentIndicesForOrderedNodes(nodes);
  std::set<std::pair<std::string, std::string>> ourEdges, theirEdges;
  for (size_t i = 0; i < nodes.size(); ++i)
    ourEdges.insert({nodes[i]->name(), parents[i] < 0 ? "" : nodes[size_t(parents[i])]->name()});
  const std::function<void(const aiNode*, const std::string&)> walk = [&](const aiNode* n, const std::string& up) {
    const std::string name = n->mName.C_Str();
    const bool skip = excluded.contains(name) || n->mNumMeshes > 0;
    if (!skip) theirEdges.insert({name, up});
    for (unsigned i = 0; i < n->mNumChildren; ++i) walk(n->mChildren[i], skip ? up : name);
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (parents[i] >= 0) continue;
    const auto it = theirNodes.find(nodes[i]->name());
    ASSERT_NE(it, theirNodes.end()) << nodes[i]->name();
    walk(it->second, "");
  }
  EXPECT_EQ(ourEdges, theirEdges);
}

#else

TEST_P(FbxAssimpOracleTest, RestWorldTransformsAndJointTree) {
  GTEST_SKIP() << "built without Assimp (CMake did not find it): no oracle comparison";
}

#endif

INSTANTIATE_TEST_SUITE_P(
    Files, FbxAssimpOracleTest,
    ::testing::Values(OracleFile{"corpus", "blender_279_sausage_7400_binary.fbx"},
                      OracleFile{"corpus", "maya_kenney_character_7700_binary.fbx"},
                      OracleFile{"corpus", "maya_game_sausage_7500_ascii_combined.fbx"},
                      OracleFile{"corpus", "maya_mixed_inherit_mode_7700_ascii.fbx"},
                      OracleFile{"assimp", "animation_with_skeleton.fbx"}, OracleFile{"assimp", "huesitos.fbx"},
                      OracleFile{"assimp", "cubes_with_mirroring_and_pivot.fbx"},
                      OracleFile{"assimp", "close_to_identity_transforms.fbx"},
                      OracleFile{"assimp", "global_settings.fbx"}),
    [](const auto& info) { return fs::path(info.param.file).stem().string(); });

}  // namespace
