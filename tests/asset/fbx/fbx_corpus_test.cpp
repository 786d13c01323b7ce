// The FBX importer over real files written by others: the corpus
// (../shared/corpus/fbx) and Debian's assimp-testmodels.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset/fbx/fbx_loader.h"
#include "asset/fbx/fbx_scene_loading.h"
#include "tests/asset/import_test_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using HX::Asset::FBXLoader;

// Runs the importer end to end on whole files and compares what it returns with names, counts and
// rates written down here, or with values read straight from the same file's scene. Two
// parameterised fixtures carry the tables: one for skeletons and clips, whose three tests share a
// single list of files, and one for skins. The remaining tests are plain ones that name their
// files or walk a directory. A test loads what it needs itself, so none depends on another having
// run.
struct CorpusCharacter {
  std::string file;  // below corpus/fbx
  int joints;
  // Only a prefix is listed. The names are checked from joint 0 on, and an empty list leaves just
  // the joint count to be checked.
  std::vector<std::string> firstJoints;
  // In the importer's order, since the whole list is compared and clip indices count along it.
  std::vector<std::string> clips;
  std::string longest;  // the clip that clip index -1 picks
  int longestFrames;
};

class FbxCorpusTest : public ::testing::TestWithParam<CorpusCharacter> {};

TEST_P(FbxCorpusTest, SkeletonClipsAndLongestMotion) {
  HX_REQUIRE_CORPUS(corpus);
  const CorpusCharacter& c = GetParam();
  const std::string path = (corpus / "fbx" / c.file).string();
  HX::Test::StreamCapture err(std::cerr);  // the axis warning, where the file is not Y up
  const auto tree = FBXLoader::loadSkeleton(path, 0.01f);
  EXPECT_EQ(tree.numJoints(), c.joints);
  for (size_t i = 0; i < c.firstJoints.size(); ++i) EXPECT_EQ(tree.nodeName(int(i)), c.firstJoints[i]);
  // Comparing whole vectors checks the number, order and spelling of the clips in one step.
  std::vector<std::string> names;
  for (const auto& clip : FBXLoader::loadAnimationClipInfos(path)) names.push_back(clip.name);
  EXPECT_EQ(names, c.clips);
  // For the Blender file, clip 0 has 2 frames and clip 1, "Skeleton|Spin", has 20, so -1 must give
  // the same motion name and length as index 1.
  const auto motion = FBXLoader::loadMotion(path, -1, 0.0f, 0.01f);
  EXPECT_EQ(motion.motionName(), c.longest);
  EXPECT_EQ(motion.numFrames(), c.longestFrames);
  // A skeleton loaded alone and one that comes with a motion must agree in names and parents, or a
  // joint index taken from one would mean another joint in the other.
  EXPECT_EQ(motion.tree()->nodeNames(), tree.nodeNames());
  EXPECT_EQ(motion.tree()->parentIndices(), tree.parentIndices());
}

// This list also drives the fixture's tests defined further down, so a new entry must hold for
// them too. The generator drops the extension because GoogleTest accepts only letters, digits and
// underscores in these names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Corpus, FbxCorpusTest,
    ::testing::Values(
        CorpusCharacter{"blender_279_sausage_7400_binary.fbx", 5, {"Skeleton"},
                        {"Skeleton|Base", "Skeleton|Spin", "Skeleton|Wiggle"}, "Skeleton|Spin", 20},
        CorpusCharacter{"maya_kenney_character_7700_binary.fbx", 59, {"Root"}, {"Take 001"}, "Take 001", 21},
        CorpusCharacter{"maya_game_sausage_7500_ascii_combined.fbx", 4, {}, {"wiggle", "spin", "deform"}, "spin", 21}),
    [](const auto& info) { return fs::path(info.param.file).stem().string(); });

// The node list does not depend on which kinds of object the flags skip.
TEST_P(FbxCorpusTest, NodeListIndependentOfLoadFlags) {
  HX_REQUIRE_CORPUS(corpus);
  const std::string path = (corpus / "fbx" / GetParam().file).string();
  HX::Test::StreamCapture err(std::cerr);
  // Names are kept as strings because the scene they come from lives for one pass of the loop
  // only.
  std::vector<std::vector<std::string>> lists;
  for (const unsigned short flags : {HX::Asset::FbxLoadFlags::kCharacter, HX::Asset::FbxLoadFlags::kMeshes,
                                     HX::Asset::FbxLoadFlags::kAnimation, HX::Asset::FbxLoadFlags::kSkeleton}) {
    const auto scene = HX::Asset::loadSceneOrThrow(path, flags);
    std::vector<std::string> names;
    for (const auto* node : HX::Asset::orderedImportNodes(*scene)) names.push_back(node->name());
    lists.push_back(names);
  }
  // The kCharacter list is the reference. Vector equality covers order as well as content, so a
  // node that merely moves fails too.
  for (const auto& names : lists) EXPECT_EQ(names, lists[0]);
}

// Joints carry no scale: the rest skeleton puts every joint where the
// file's nodes evaluate to (Kenney's Root scales everything below it by
// 100).
TEST_P(FbxCorpusTest, RestJointsSitAtTheFileGlobalPositions) {
  HX_REQUIRE_CORPUS(corpus);
  const std::string path = (corpus / "fbx" / GetParam().file).string();
  HX::Test::StreamCapture err(std::cerr);
  // A scale of 1 keeps the skeleton in the file's own units, so its positions compare directly
  // with the scene's global transforms.
  const auto tree = FBXLoader::loadSkeleton(path, 1.0f);
  const auto scene = HX::Asset::loadSceneOrThrow(path, HX::Asset::FbxLoadFlags::kSkeleton);
  const auto nodes = HX::Asset::orderedImportNodes(*scene);
  // Joint j and node j are paired by index from here on, so a differing count has to stop the
  // test.
  ASSERT_EQ(int(nodes.size()), tree.numJoints());
  std::vector<Eigen::Vector3d> positions(nodes.size()), file(nodes.size());
  std::vector<Eigen::Quaterniond> rotations(nodes.size());
  double extent = 0.0;
  for (size_t j = 0; j < nodes.size(); ++j) {
    const int p = tree.parentIndex(int(j));
    const Eigen::Quaterniond q = tree.localRotations[j].cast<double>();
    const Eigen::Vector3d t = tree.localTranslations[j].cast<double>();
    // Parents must come before their children: the parent's world rotation and position are read
    // here and have to be filled in already.
    rotations[j] = p < 0 ? q : rotations[size_t(p)] * q;
    // No scale enters this sum, so the stored translation must already contain it. Under a parent
    // scaled by 100, an offset of 0.5 has to arrive as 50. The explicit Vector3d gives both
    // branches one type.
    positions[j] = p < 0 ? t : Eigen::Vector3d(positions[size_t(p)] + rotations[size_t(p)] * t);
    const auto g = nodes[j]->getGlobalTransform();
    // The matrix is stored column by column, so the translation starts at 3 * 4 + 0 = 12.
    file[j] = Eigen::Vector3d(g.m[12], g.m[13], g.m[14]);
    extent = std::max(extent, file[j].norm());
  }
  // A second loop, because the tolerance needs the final extent. It is relative to the joint
  // farthest from the origin: with an extent of 200, a joint may be off by less than 0.002.
  for (size_t j = 0; j < nodes.size(); ++j) EXPECT_LT((positions[j] - file[j]).norm(), 1e-5 * extent) << tree.nodeName(int(j));
}

struct CorpusSkin {
  std::string file;
  int indices;
  int bones;
  // Clusters that report an index count of 0. They are legal input and must still be listed, not
  // dropped.
  int clustersWithoutIndices;
};

// A fixture has one parameter type, so the skin table needs its own.
class FbxCorpusSkinTest : public ::testing::TestWithParam<CorpusSkin> {};

// One skinned mesh per file; every bone a joint of the file, nothing lost.
TEST_P(FbxCorpusSkinTest, SkinnedMeshCounts) {
  HX_REQUIRE_CORPUS(corpus);
  const CorpusSkin& c = GetParam();
  const std::string path = (corpus / "fbx" / c.file).string();
  HX::Test::StreamCapture err(std::cerr);
  const auto character = FBXLoader::loadCharacter(path, -1, 0.0f, 0.01f);
  ASSERT_EQ(character.skinned_meshes.size(), 1u);
  const auto& m = character.skinned_meshes[0];
  EXPECT_EQ(m.metadata.index_count, c.indices);
  EXPECT_EQ(int(m.bone_names.size()), c.bones);
  // Bones refer to joints of the motion returned with the mesh, so a valid index lies in 0 to
  // numJoints() - 1.
  for (const int node : m.skinned_mesh_data.boneNodeIndices) {
    EXPECT_GE(node, 0);
    EXPECT_LT(node, character.motion.numJoints());
  }
  EXPECT_EQ(m.overweight_vertex_count, 0);
  EXPECT_EQ(m.unweighted_vertex_count, 0);
  EXPECT_EQ(m.mismatched_cluster_count, 0);
  int withoutIndices = 0;
  // The comparison is evaluated first and adds 1 or 0.
  for (const auto& info : HX::Asset::FBXDebug::loadSkinClusterInfos(path, 0.01f)) withoutIndices += info.index_count == 0;
  EXPECT_EQ(withoutIndices, c.clustersWithoutIndices);
  // The same file read without skinning must give one mesh with the same index count, so neither
  // path may gain or lose triangles.
  const auto statics = FBXLoader::loadMeshes(path, 0.01f);
  ASSERT_EQ(statics.size(), 1u);
  EXPECT_EQ(statics[0].metadata.index_count, c.indices);
}

// The Kenney count works out to 144 + 4668 = 4812 indices. The prefix "Corpus" can be used again
// because the fixture name is also part of the full test name.
INSTANTIATE_TEST_SUITE_P(Corpus, FbxCorpusSkinTest,
                         ::testing::Values(CorpusSkin{"blender_279_sausage_7400_binary.fbx", 1728, 3, 0},
                                           CorpusSkin{"maya_kenney_character_7700_binary.fbx", 48 * 3 + 778 * 6, 45, 13},
                                           CorpusSkin{"maya_game_sausage_7500_ascii_combined.fbx", 132, 3, 0}),
                         [](const auto& info) { return fs::path(info.param.file).stem().string(); });

TEST(FbxCorpus, BlenderClipFrameCountsAtTheSceneRate) {
  HX_REQUIRE_CORPUS(corpus);
  const std::string path = (corpus / "fbx" / "blender_279_sausage_7400_binary.fbx").string();
  // Indices follow the clip list above: 0 is "Skeleton|Base" and 1 is "Skeleton|Spin". A requested
  // rate of 0 leaves the choice to the file, which gives 24 fps here.
  EXPECT_EQ(FBXLoader::loadMotion(path, 0, 0.0f, 1.0f).numFrames(), 2);
  EXPECT_EQ(FBXLoader::loadMotion(path, 1, 0.0f, 1.0f).numFrames(), 20);
  EXPECT_FLOAT_EQ(FBXLoader::loadMotion(path, 1, 0.0f, 1.0f).fps(), 24.0f);
}

// Every FBX file of assimp-testmodels loads (the skeleton-less ones report
// that) except the one whose NUL bytes were turned into blanks.
TEST(FbxAssimpModels, AllLoadButTheDamagedOne) {
  const auto root = HX::Test::assimpModelsRoot();
  if (!root) GTEST_SKIP() << "assimp-testmodels not installed";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(*root / "FBX")) {
    std::string ext = entry.path().extension().string();
    // The extension is lowered because both .fbx and .FBX occur. The cast matters since tolower is
    // undefined for negative char values.
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".fbx") continue;
    ++files;
    const std::string path = entry.path().string();
    HX::Test::StreamCapture err(std::cerr);
    // A file either loads fully, and then must not be the damaged one, or throws a runtime_error
    // whose message is checked below.
    try {
      FBXLoader::loadAnimationClipInfos(path);
      FBXLoader::loadSkeleton(path, 1.0f);
      EXPECT_NE(entry.path().filename(), "transparentTest.fbx");
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // rfind with position 0 tests for a prefix, which leaves the reason after the colon open.
      // Other files must match their message in full.
      if (entry.path().filename() == "transparentTest.fbx")
        EXPECT_EQ(what.rfind("Failed to load FBX file '" + path + "': ", 0), 0u) << what;
      else
        EXPECT_EQ(what, "FBX file '" + path + "' has no importable transform nodes");
    }
  }
  // Guards against passing because the directory held few or no FBX files.
  EXPECT_GT(files, 10);
}

// Mesh import over assimp's files: Windows texture paths fall back, file
// tangents are kept orthonormal, embedded content is cached whole, and an
// orphan video is not a texture's content.
TEST(FbxAssimpModels, MeshesMaterialsAndTextures) {
  HX_REQUIRE_ASSIMP_MODELS(root);
  HX::Test::StreamCapture err(std::cerr);
  const fs::path dir = root / "FBX";
  const auto spider = FBXLoader::loadMeshes((dir / "spider.fbx").string(), 1.0f);
  EXPECT_EQ(spider.size(), 19u);
  for (const auto& m : spider) {
    ASSERT_EQ(m.metadata.materials.size(), 1u);
    const auto& mat = m.metadata.materials[0];
    EXPECT_TRUE(mat.has_diffuse_texture);
    EXPECT_FALSE(mat.has_embedded_diffuse_texture);
    // Where a drive letter does not make a path absolute, "D:/projects/" is joined below the model
    // directory, and that is the prefix expected here.
    EXPECT_EQ(mat.diffuse_texture_path.rfind((dir / "D:/projects/").string(), 0), 0u) << mat.diffuse_texture_path;
  }
  const auto huesitos = FBXLoader::loadSkinnedMeshes((dir / "huesitos.fbx").string(), 1.0f);
  ASSERT_EQ(huesitos.size(), 1u);
  const auto& mesh = huesitos[0].skinned_mesh_data.mesh;
  // The loop below reads positions, normals and tangents by one index, so a mesh without a tangent
  // per vertex stops here.
  ASSERT_EQ(mesh.tangents.size(), mesh.positions.size());
  for (size_t i = 0; i < mesh.tangents.size(); ++i) {
    EXPECT_NEAR(glm::length(glm::vec3(mesh.tangents[i])), 1.0f, 1e-5f);
    // The tangent was just checked to have unit length, so only the normal is normalised and the
    // dot product is the cosine between them.
    EXPECT_NEAR(glm::dot(glm::normalize(mesh.normals[i]), glm::vec3(mesh.tangents[i])), 0.0f, 1e-5f);
  }
  for (const char* name : {"embedded_ascii/box.FBX", "embedded_ascii/box_embedded_texture_fragmented.fbx"}) {
    const auto box = FBXLoader::loadMeshes((dir / name).string(), 1.0f);
    ASSERT_EQ(box.size(), 1u);
    const auto& mat = box[0].metadata.materials.at(0);
    EXPECT_TRUE(mat.has_embedded_diffuse_texture) << name;
    // For embedded content the path names a file on disk, which is read back. Binary mode keeps
    // the line-end bytes in the PNG signature intact.
    std::ifstream in(mat.diffuse_texture_path, std::ios::binary);
    const std::string png(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    // A PNG ends with the chunk type IEND and a four-byte checksum, so the type starts 8 bytes
    // before the end. A truncated image would not have it there.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << name;  // the whole image
  }
  const auto orphan = FBXLoader::loadMeshes((dir / "box_orphant_embedded_texture.fbx").string(), 1.0f);
  const auto& mat = orphan.at(0).metadata.materials.at(0);
  EXPECT_FALSE(mat.has_embedded_diffuse_texture);
  EXPECT_TRUE(mat.has_diffuse_texture);
  // The file's relative path is resolved against its own directory: "FBX/../Primitives" becomes
  // "Primitives". lexically_normal works on the text alone, so the texture need not exist.
  EXPECT_EQ(mat.diffuse_texture_path, (dir / "../Primitives/GridGrey.tga").lexically_normal().string());
}

// ASCII numbers: an over-long literal rounds to the nearest double.
TEST(FbxAssimpModels, OverlongFloatLiteralRoundsToNearest) {
  const auto root = HX::Test::assimpModelsRoot();
  if (!root) GTEST_SKIP() << "assimp-testmodels not installed";
  const auto scene = HX::Asset::loadSceneOrThrow((*root / "FBX" / "cubes_with_outofrange_float.fbx").string(), 0);
  bool found = false;
  for (int i = 0; i < scene->getAllObjectCount(); ++i) {
    const auto* o = scene->getAllObjects()[i];
    if (o->type() != HX::Asset::Fbx::ObjectType::GEOMETRY) continue;
    std::vector<double> vertices;
    // Reads the numbers as doubles directly from the document, before any mesh conversion could
    // round them.
    scene->document().readArray(*o->element()->child("Vertices")->property(0), vertices);
    for (const double v : vertices) {
      ASSERT_TRUE(std::isfinite(v));
      // Exact equality is intended. Doubles near 0.5 lie about 5.6e-17 apart, so small errors
      // piled up while parsing digits would miss this value, and so would a detour through float.
      found = found || v == -0.49999997019767883;  // the literal's nearest double
    }
  }
  EXPECT_TRUE(found);
}

// Embedded content split over several base64 strings joins into the image.
TEST(FbxAssimpModels, FragmentedAsciiContentDecodes) {
  const auto root = HX::Test::assimpModelsRoot();
  if (!root) GTEST_SKIP() << "assimp-testmodels not installed";
  const auto scene =
      HX::Asset::loadSceneOrThrow((*root / "FBX" / "embedded_ascii" / "box_embedded_texture_fragmented.fbx").string(), 0);
  int videos = 0;
  for (int i = 0; i < scene->getAllObjectCount(); ++i) {
    const auto* o = scene->getAllObjects()[i];
    if (o->type() != HX::Asset::Fbx::ObjectType::VIDEO) continue;
    ++videos;
    const std::string png = scene->document().readBlob(*o->element()->child("Content"), 0);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }
  // Without this count the test would pass on a scene with no video, as the loop would check
  // nothing.
  EXPECT_EQ(videos, 1);
}

}  // namespace
