// FBX skinned meshes, skin-cluster inspection and characters (one file, or a
// motion file with a bind file) on fixture documents.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asset/fbx/fbx_loader.h"
#include "fbx_test_writer.h"
#include "tests/asset/import_test_files.h"
#include "test_support.h"

namespace {

using namespace HX::Test::FbxWriter;
using HX::Asset::FBXLoader;

// One child of the skin in the fixture. Fields are filled by position, so the order here is the
// order in the test tables. `indexes` and `weights` pair up by position, but their lengths may
// differ on purpose, which is how a mismatched cluster is made.
struct ClusterSpec {
  std::string bone;  // empty: no link
  std::vector<int64_t> indexes;
  std::vector<double> weights;
  std::vector<double> transform, transformLink;  // column-major; empty: identity
  bool null = false;  // a non-cluster child of the skin
};

// Mesh "Body" (one triangle of control points 0, 1, 2 with normals +x+y and
// tangents +z) skinned by `clusters`; bones are limb nodes under the root,
// in cluster order. `take` adds a one-second clip.
std::string skinnedDocument(Format f, const std::vector<ClusterSpec>& clusters, bool take = true,
                            const std::vector<std::string>& extraJoints = {}) {
  DocumentBuilder d(f);
  // The mesh, geometry and skin use ids 10, 20 and 30 and the stack uses 900 and 901. Joints and
  // clusters count up from 100, so they must stay below 900.
  d.settings(1, 1, 0, 1, 11);
  d.model({10, "Body", "Mesh"});
  d.connect(10, 0);
  const double s = std::sqrt(0.5);
  // The corner list {0, 1, -3} is one triangle: the last corner is stored as its bitwise
  // complement, and ~2 is -3.
  d.geometry(20, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3},
             {DocumentBuilder::layer("LayerElementNormal", "Normals", "AllSame", {s, s, 0}),
              DocumentBuilder::layer("LayerElementTangent", "Tangents", "AllSame", {0, 0, 1})});
  d.connect(20, 10);
  d.skin(30);
  d.connect(30, 20);
  int64_t id = 100;
  // Extra joints are declared before the cluster bones, so they take the first joint numbers.
  // {"Root", "Hips"} gives Root joint 0 and Hips joint 1.
  for (const std::string& joint : extraJoints) {
    d.model({id, joint, "LimbNode"});
    d.connect(id++, 0);
  }
  for (const ClusterSpec& c : clusters) {
    const int64_t cid = id++;
    // A null entry hangs a material under the skin instead of a cluster. It uses an id and a
    // position among the skin's children, but it must not produce a bone.
    if (c.null) {
      d.material(cid, "not a cluster");
      d.connect(cid, 30);
      continue;
    }
    d.cluster(cid, c.indexes, c.weights, c.transform, c.transformLink);
    d.connect(cid, 30);
    // The bone is linked by connecting it to the cluster as a child. Without that connection the
    // cluster has no link, and the importer has to make up a name for it.
    if (!c.bone.empty()) {
      const int64_t bid = id++;
      d.model({bid, c.bone, "LimbNode"});
      d.connect(bid, 0);
      d.connect(bid, cid);
    }
  }
  if (take) {
    d.stack(900, "Idle");
    d.take("Idle", 0.0, 1.0);
  }
  return d.write();
}

// The offset sits in elements 12 to 14 because the sixteen values run column by column.
std::vector<double> translation(double x, double y, double z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// Each test in this fixture runs once per entry of kAllFormats, so an expectation has to hold for
// ASCII and for every binary layout alike.
class FbxSkinTest : public HX::Test::NoUnexpectedWarnings, public ::testing::WithParamInterface<Format> {
 protected:
  std::string file(const std::string& name, const std::string& bytes) {
    return HX::Test::writeFileBytes(dir_.path() / name, bytes).string();
  }
  // Imports a skinned document that should hold exactly one mesh. With an empty result the size
  // check only records a failure, and at(0) then throws std::out_of_range. That is not a
  // std::runtime_error, so the refusal tests cannot mistake it for the error they expect.
  HX::Asset::FBXSkinnedMeshInfo loadOne(const std::vector<ClusterSpec>& clusters, float scale = 1.0f) {
    const auto meshes = FBXLoader::loadSkinnedMeshes(file("skin.fbx", skinnedDocument(GetParam(), clusters)), scale);
    EXPECT_EQ(meshes.size(), 1u);
    return meshes.at(0);
  }
  HX::Test::TempDir dir_;
};

// Expected slots for vertex 0 when several bones compete for it. An unused slot has bone -1 and
// weight 0, and `slotWeights` holds the values after normalisation.
struct WeightCase {
  std::string name;
  std::vector<double> weights;  // one cluster per weight, all naming control point 0
  std::vector<int> bones;       // slots of vertex 0
  std::vector<float> slotWeights;
  int overweight;
};

TEST_P(FbxSkinTest, InfluenceSlotsAndNormalisation) {
  // In the first case 0.1, 0.4, 0.2 and 0.2 fill the four slots; the fifth weight, 0.1, does not
  // exceed the smallest, so the divisor is 0.9. In the second, 0.3 evicts the 0.1 in slot 0, and
  // bone 4 takes that slot with a divisor of 1.1. The 1e-9 case tells a sum that is kept from one
  // normalised up to 1. Weights of -1 and 0 take no slot, which leaves bone 2 alone with weight 1.
  const WeightCase cases[] = {
      {"fifth not greater than the smallest is dropped", {0.1, 0.4, 0.2, 0.2, 0.1}, {0, 1, 2, 3},
       {0.1f / 0.9f, 0.4f / 0.9f, 0.2f / 0.9f, 0.2f / 0.9f}, 1},
      {"fifth replaces the lowest smallest slot", {0.1, 0.4, 0.2, 0.2, 0.3}, {4, 1, 2, 3},
       {0.3f / 1.1f, 0.4f / 1.1f, 0.2f / 1.1f, 0.2f / 1.1f}, 1},
      {"two weights normalised", {0.5, 0.25}, {0, 1, -1, -1}, {2.0f / 3.0f, 1.0f / 3.0f, 0, 0}, 0},
      {"tiny sums kept", {1e-9}, {0, -1, -1, -1}, {1e-9f, 0, 0, 0}, 0},
      {"non-positive weights ignored", {-1.0, 0.0, 0.5}, {2, -1, -1, -1}, {1, 0, 0, 0}, 0},
  };
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClusterSpec> clusters;
    // Each bone has a single influence, on control point 0, so a bone's number equals the position
    // of its weight in the case.
    for (size_t b = 0; b < c.weights.size(); ++b) clusters.push_back({fmt::format("B{}", b), {0}, {c.weights[b]}});
    const auto info = loadOne(clusters);
    const auto& skin = info.skinned_mesh_data;
    ASSERT_EQ(skin.mesh.positions.size(), 3u);
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(skin.boneIndices[0][s], c.bones[size_t(s)]) << s;
      EXPECT_NEAR(skin.boneWeights[0][s], c.slotWeights[size_t(s)], 1e-6f) << s;
    }
    EXPECT_EQ(info.overweight_vertex_count, c.overweight);
    EXPECT_EQ(info.unweighted_vertex_count, 2);  // control points 1 and 2
    // ... held by one more bone, on the mesh's joint (joint 0: the mesh is
    // outside the skeleton).
    const int32_t rigid = int32_t(c.weights.size());
    // The extra bone comes after the cluster bones, so its slot number equals the number of
    // clusters: slot 5 in the first case. It takes the name of joint 0, so "B0" appears twice in
    // the list.
    ASSERT_EQ(info.bone_names.size(), c.weights.size() + 1);
    EXPECT_EQ(info.bone_names.back(), "B0");
    EXPECT_EQ(skin.boneNodeIndices.back(), 0);
    EXPECT_EQ(skin.boneIndices[1], glm::ivec4(rigid, -1, -1, -1));
    EXPECT_EQ(skin.boneWeights[2], glm::vec4(1, 0, 0, 0));
  }
}

TEST_P(FbxSkinTest, BonesNamesAndCounters) {
  // Hips has ten indexes but eight weights. The first eight pairs still cover control points 0, 1
  // and 2, so the cluster counts as mismatched and yet leaves no vertex unweighted.
  const auto info = loadOne({{"Hips", {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
                             {"", {}, {}, {}, {}, true},
                             {"", {2}, {1}},
                             {"Spine", {1}, {1}}});
  // The made-up name carries the position among all children of the skin. The unlinked cluster is
  // child 2 because the null child at position 1 is counted, although it adds no bone.
  EXPECT_EQ(info.bone_names, (std::vector<std::string>{"Hips", "cluster_link_2", "Spine"}));
  EXPECT_EQ(info.metadata.skin_cluster_names, info.bone_names);
  EXPECT_EQ(info.mismatched_cluster_count, 1);
  EXPECT_TRUE(info.metadata.has_skin);
  // Node order: Hips, Spine (the mesh is not a joint).
  EXPECT_EQ(info.skinned_mesh_data.boneNodeIndices, (std::vector<int32_t>{0, -1, 1}));
  // A bone without a joint, marked -1 above, still has its own matrices. The per-bone lists have
  // to stay parallel, since one slot number indexes them all.
  EXPECT_EQ(info.skinned_mesh_data.inverseBindMatrices.size(), 3u);
  EXPECT_EQ(info.bind_bone_matrices.size(), 3u);
  // The 8 influences of Hips reach every vertex; file tangents are kept.
  EXPECT_EQ(info.unweighted_vertex_count, 0);
  for (const glm::vec4& t : info.skinned_mesh_data.mesh.tangents) EXPECT_EQ(glm::vec3(t), glm::vec3(0, 0, 1));
}

// Files store the transform as inverse(link) x mesh global: with the mesh at
// the origin it is the link's inverse, and so is the inverse bind; a mesh bind
// 0.5 up moves the inverse bind's translation by it.
TEST_P(FbxSkinTest, ScaledBindMatricesAndFoldedMeshBind) {
  // At scale 0.01 the stored x of -100 becomes -1 and the stored z of 50 becomes 0.5. Both cases
  // share the same link and x offset, so the checks on the link and on x apply to each.
  const struct {
    std::vector<double> transform;
    glm::vec3 inverseBindTranslation;
  } cases[] = {{translation(-100, 0, 0), {-1, 0, 0}}, {translation(-100, 0, 50), {-1, 0, 0.5f}}};
  for (const auto& c : cases) {
    const auto info = loadOne({{"Hips", {0}, {1}, c.transform, translation(100, 0, 0)}}, 0.01f);
    const auto& link = info.bind_bone_matrices[0];
    // The reported matrices are flat and row-major, so elements 3 and 7 are the x and y offsets:
    // 100 * 0.01 = 1 and 0. The glm inverse bind below is column-major and keeps its offset in
    // column 3.
    EXPECT_FLOAT_EQ(link[3], 1.0f);
    EXPECT_FLOAT_EQ(link[7], 0.0f);
    EXPECT_FLOAT_EQ(info.bind_mesh_matrices[0][3], -1.0f);
    const glm::mat4& ib = info.skinned_mesh_data.inverseBindMatrices[0];
    EXPECT_NEAR(glm::distance(glm::vec3(ib[3]), c.inverseBindTranslation), 0.0f, 1e-6f);
  }
}

TEST_P(FbxSkinTest, RefusesSingularLinksAndTooManyBones) {
  try {
    // The link's second column is all zero, so its determinant is 0 and no inverse bind can be
    // computed from it.
    loadOne({{"Hips", {0}, {1}, {}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}});
    ADD_FAILURE() << "singular link accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FBX skin bone 'Hips' has a singular bind matrix");
  }
  // None of these clusters has a link, so the document has no joints at all. Control points 1 and
  // 2 stay unweighted, but here they add no further bone: 128 clusters give exactly 128 bones,
  // which is the limit.
  std::vector<ClusterSpec> clusters(128, ClusterSpec{"", {0}, {1}});
  EXPECT_EQ(loadOne(clusters).bone_names.size(), 128u);
  // One more cluster crosses the limit, and the message has to report the actual count, 129.
  clusters.push_back({"", {0}, {1}});
  try {
    loadOne(clusters);
    ADD_FAILURE() << "129 bones accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FBX mesh 'Body' has 129 skin bones, but GPU skinning supports at most 128");
  }
}

TEST_P(FbxSkinTest, MeshWithoutSkin) {
  DocumentBuilder d(GetParam());
  d.model({10, "Rock", "Mesh"});
  d.connect(10, 0);
  // The second polygon {0, -2} has only two corners, 0 and 1, and forms no triangle. Control point
  // 3 at (5, 5, 5) belongs to no polygon. What remains is the three vertices of the first
  // triangle.
  d.geometry(20, {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {0, 1, -3, 0, -2});
  d.connect(20, 10);
  const auto meshes = FBXLoader::loadSkinnedMeshes(file("rock.fbx", d.write()), 1.0f);
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_FALSE(meshes[0].metadata.has_skin);
  // Without a skin, all three vertices count as unweighted and keep zero weights. No bone is added
  // to hold them, unlike in a skinned mesh with stray vertices.
  EXPECT_EQ(meshes[0].unweighted_vertex_count, 3);
  EXPECT_TRUE(meshes[0].bone_names.empty());
  for (const glm::vec4& w : meshes[0].skinned_mesh_data.boneWeights) EXPECT_EQ(w, glm::vec4(0));
}

TEST_P(FbxSkinTest, ClusterInspection) {
  // Indexes 4 and 7 lie beyond the mesh's three control points. The inspection reports what the
  // cluster stores and does not check it against the geometry, so the range still comes out as 2
  // to 7.
  const std::string path = file("skin.fbx", skinnedDocument(GetParam(), {{"Hips", {4, 2, 7}, {0.5, 0.25, 1.0}, translation(0, 0, 50), translation(100, 0, 0)},
                                                                         {"", {}, {}}}));
  const auto infos = HX::Asset::FBXDebug::loadSkinClusterInfos(path, 0.01f);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].mesh_name, "Body");
  EXPECT_EQ(infos[0].link_name, "Hips");
  EXPECT_EQ(infos[0].min_index, 2);
  EXPECT_EQ(infos[0].max_index, 7);
  // 0.5 + 0.25 + 1.0 = 1.75; these values are exact in binary, as is their sum.
  EXPECT_DOUBLE_EQ(infos[0].weight_sum, 1.75);
  EXPECT_DOUBLE_EQ(infos[0].min_weight, 0.25);
  // The scale arrives as a float and is widened before multiplying. double(0.01f) differs from
  // 0.01 by far more than this comparison tolerates, so the expected value has to go through the
  // same conversion.
  EXPECT_DOUBLE_EQ(infos[0].transform_link_translation[0], 100 * double(0.01f));
  EXPECT_DOUBLE_EQ(infos[0].transform_translation[2], 50 * double(0.01f));
  // A cluster with no link, name or influences gets generated names that carry its position. Its
  // index range is -1 to -1, so it cannot be confused with one that names control point 0.
  EXPECT_EQ(infos[1].link_name, "cluster_link_1");
  EXPECT_EQ(infos[1].cluster_name, "fbx_node_1");
  EXPECT_EQ(infos[1].min_index, -1);
  EXPECT_EQ(infos[1].max_index, -1);
  EXPECT_EQ(infos[1].weight_sum, 0.0);
}

// ---- characters -----------------------------------------------------------

TEST_P(FbxSkinTest, ParseCombinesMotionAndMeshes) {
  const std::string path = file("char.fbx", skinnedDocument(GetParam(), {{"Hips", {0, 1, 2}, {1, 1, 1}}}));
  const auto result = FBXLoader::parse(path, -1, 0.0f, 1.0f);
  EXPECT_EQ(result.clips.size(), 1u);
  EXPECT_TRUE(result.diagnostics.warnings.empty());
  // Only the limb node becomes a joint. The mesh node "Body" is left out, so Hips is joint 0 and
  // the skin's single bone points there.
  EXPECT_EQ(result.character.motion.tree()->nodeNames(), (std::vector<std::string>{"Hips"}));
  ASSERT_EQ(result.character.skinned_meshes.size(), 1u);
  EXPECT_EQ(result.character.skinned_meshes[0].skinned_mesh_data.boneNodeIndices, (std::vector<int32_t>{0}));
  // The same string twice is parse; loadCharacter drops the clip list.
  const auto same = FBXLoader::parseWithBind(path, path, -1, 0.0f, 1.0f);
  EXPECT_EQ(same.character.skinned_meshes[0].skinned_mesh_data.mesh.positions,
            result.character.skinned_meshes[0].skinned_mesh_data.mesh.positions);
  EXPECT_EQ(FBXLoader::loadCharacter(path, -1, 0.0f, 1.0f).motion.numFrames(), result.character.motion.numFrames());
}

// One bind pose and where it should carry the mesh. The mesh moves by link x transform, with
// offsets multiplied by `scale`.
struct BindCase {
  std::string name;
  std::vector<double> transform, transformLink;
  float scale;
  glm::vec3 position1;  // where control point 1 (1, 0, 0) lands
  glm::vec3 normal;
};

TEST_P(FbxSkinTest, BindFileMovesMeshesAndKeepsSkinning) {
  const float r5 = 1.0f / std::sqrt(5.0f);
  // "link up by 1" scales control point 1 to x = 0.01 and lifts it by 100 * 0.01 = 1. With x
  // doubled, the normal follows the inverse transpose: (s, s, 0) becomes (s/2, s, 0), which
  // normalises to (1, 2, 0) / sqrt(5). In the last case the two offsets of 100 cancel and only the
  // scale is left.
  const BindCase cases[] = {
      {"identity", {}, {}, 1.0f, {1, 0, 0}, {std::sqrt(0.5f), std::sqrt(0.5f), 0}},
      {"link up by 1", {}, translation(0, 100, 0), 0.01f, {0.01f, 1, 0}, {std::sqrt(0.5f), std::sqrt(0.5f), 0}},
      {"link scales x by 2", {}, {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1.0f, {2, 0, 0}, {r5, 2 * r5, 0}},
      {"link and transform cancel", translation(0, -100, 0), translation(0, 100, 0), 0.01f, {0.01f, 0, 0},
       {std::sqrt(0.5f), std::sqrt(0.5f), 0}},
  };
  // The motion file has Root ahead of Hips, so Hips is joint 1 there, while it is the only joint
  // of the bind file. Expecting bone node 1 proves that bones are matched by name against the
  // motion's skeleton.
  const std::string motion = file("motion.fbx", skinnedDocument(GetParam(), {}, true, {"Root", "Hips"}));
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The bind file is written without a clip, since only its meshes and skin are used. Animation
    // has to come from the motion file.
    const std::string bind = file("bind.fbx", skinnedDocument(GetParam(), {{"Hips", {0, 1, 2}, {1, 1, 1}, c.transform, c.transformLink}}, false));
    const auto single = FBXLoader::loadSkinnedMeshes(bind, c.scale).at(0);
    const auto result = FBXLoader::parseWithBind(motion, bind, -1, 0.0f, c.scale);
    const auto& info = result.character.skinned_meshes.at(0);
    const auto& mesh = info.skinned_mesh_data.mesh;
    EXPECT_EQ(info.skinned_mesh_data.boneNodeIndices, (std::vector<int32_t>{1}));
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_NEAR(glm::distance(mesh.positions[1], c.position1), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(mesh.normals[1], c.normal), 0.0f, 1e-5f);
    // The tangent has to be a unit vector perpendicular to the new normal even when the link
    // stretches the mesh along one axis.
    EXPECT_NEAR(glm::length(glm::vec3(mesh.tangents[1])), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(glm::vec3(mesh.tangents[1]), mesh.normals[1]), 0.0f, 1e-5f);
    // Inverse bind x position is what the single-file import gives.
    for (size_t v = 0; v < 3; ++v) {
      // Moving the mesh must not change how it deforms. A vertex lifted to y = 1 needs an inverse
      // bind that lowers it again, so the product has to match the single-file import, where the
      // mesh stays put.
      const glm::vec4 moved = info.skinned_mesh_data.inverseBindMatrices[0] * glm::vec4(mesh.positions[v], 1);
      const glm::vec4 plain = single.skinned_mesh_data.inverseBindMatrices[0] *
                              glm::vec4(single.skinned_mesh_data.mesh.positions[v], 1);
      EXPECT_NEAR(glm::distance(moved, plain), 0.0f, 1e-5f) << v;
    }
  }
}

TEST_P(FbxSkinTest, BindFileErrors) {
  const std::string motion = file("motion.fbx", skinnedDocument(GetParam(), {}, true, {"Root", "Hips"}));
  const std::string spine = file("spine.fbx", skinnedDocument(GetParam(), {{"Spine", {0}, {1}}}, false));
  try {
    FBXLoader::parseWithBind(motion, spine, -1, 0.0f, 1.0f);
    ADD_FAILURE() << "Spine accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FBX skin bone 'Spine' is missing from motion skeleton");
  }
  // The motion's errors come first, even with an unreadable bind file.
  const std::string noClips = file("noclips.fbx", skinnedDocument(GetParam(), {}, false, {"Root"}));
  try {
    FBXLoader::loadCharacterWithBind(noClips, (dir_.path() / "missing.fbx").string(), -1, 0.0f, 1.0f);
    ADD_FAILURE() << "no clips accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "FBX file has no animation clips: '" + noClips + "'");
  }
}

// ---- refused numbers ------------------------------------------------------------

// What one case breaks in the character document below.
struct Poison {
  // The defaults make a document that loads, so a case only has to change the one field it is
  // about. Unit scaling is the neutral value and is left out of the file.
  Vec3 hipsTranslation, hipsRotation, hipsScaling{1, 1, 1}, hipsPreRotation;
  // These land at fixed places that the expected messages name: `vertex` is element 4 of the
  // coordinates (y of control point 1), `uv` is element 2, `weight` is element 1 and `key` is the
  // middle key of three.
  double vertex = 0.0, normal = 1.0, uv = 0.5, weight = 1.0, key = 30.0;
};

struct NonFiniteCase {
  std::string name;
  std::function<void(Poison&)> poison;
  std::string message;  // "<path>" stands for the file's path
};

// Hips (a limb node) skins the triangle "Body" (normals, uvs) and turns
// over a one-second clip; every number can be poisoned.
std::string poisonedCharacter(const Poison& p) {
  DocumentBuilder d(Format::BINARY_7500);
  d.settings(1, 1, 0, 1, 11);
  std::vector<Node> pre;
  // NaN compares unequal to 0, so a poisoned x does reach the file. Only x is looked at, so a case
  // has to put its bad value there.
  if (p.hipsPreRotation.x != 0) pre.push_back(P("PreRotation", "Vector3D", {D(p.hipsPreRotation.x), D(0), D(0)}));
  d.model({5, "Hips", "LimbNode", p.hipsTranslation, p.hipsRotation, p.hipsScaling, pre});
  d.connect(5, 0);
  d.model({10, "Body", "Mesh"});
  d.connect(10, 0);
  d.geometry(20, {0, 0, 0, 1, p.vertex, 0, 0, 1, 0}, {0, 1, -3},
             {DocumentBuilder::layer("LayerElementNormal", "Normals", "AllSame", {p.normal, 0, 0}),
              DocumentBuilder::layer("LayerElementUV", "UV", "ByPolygonVertex", {0, 0, p.uv, 0, 0, 1}, "UVIndex", {0, 1, 2})});
  d.connect(20, 10);
  d.skin(30);
  d.connect(30, 20);
  d.cluster(40, {0, 1, 2}, {1, p.weight, 1});
  d.connect(40, 30);
  d.connect(5, 40);
  const int64_t layer = d.stack(900, "Turn");
  // Only the Z channel is animated, with keys at 0, 0.5 and 1 second, so the poisoned key is
  // number 1.
  const std::vector<KeySpec> z = {{0.0, 0.0}, {0.5, p.key}, {1.0, 90.0}};
  const std::vector<KeySpec>* channels[3] = {nullptr, nullptr, &z};
  d.curveNode(910, layer, 5, "Lcl Rotation", {0, 0, 0}, channels);
  d.take("Turn", 0.0, 1.0);
  return d.write();
}

class FbxNonFiniteTest : public HX::Test::NoUnexpectedWarnings, public ::testing::WithParamInterface<NonFiniteCase> {
 protected:
  HX::Test::TempDir dir_;
};

// NaN, infinities and doubles beyond the float range are refused wherever
// they would end up in a mesh, a skin, a skeleton or a motion, naming where.
TEST_P(FbxNonFiniteTest, RefusedNamingTheEntityAndProperty) {
  Poison p;
  GetParam().poison(p);
  const std::string path = HX::Test::writeFileBytes(dir_.path() / "poisoned.fbx", poisonedCharacter(p)).string();
  std::string expected = GetParam().message;
  // Six is the length of "<path>". Messages about a mesh or a cluster carry no path and stay as
  // they are.
  if (const size_t at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, path);
  try {
    FBXLoader::parse(path, 0, 0.0f, 1.0f);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

// The skin binds to its joints' rest globals, so the skinned-mesh import
// alone refuses a joint whose transform is not finite, as the skeleton does.
TEST(FbxNonFiniteFixture, SkinnedMeshesRefuseAJointThatIsNotFinite) {
  HX::Test::TempDir dir;
  Poison p;
  p.hipsScaling = {1, INFINITY, 1};
  const std::string path = HX::Test::writeFileBytes(dir.path() / "joint.fbx", poisonedCharacter(p)).string();
  EXPECT_THAT([&] { FBXLoader::loadSkinnedMeshes(path, 1.0f); },
              ::testing::ThrowsMessage<std::runtime_error>("FBX node 'Hips' in '" + path +
                                                           "' has a non-finite Lcl Scaling (1, inf, 1)"));
}

TEST(FbxNonFiniteFixture, TheUnpoisonedCharacterLoads) {
  HX::Test::TempDir dir;
  // The control for the refusals: with default values the same document has to load, so each
  // refusal is due to the poisoned number and not to the fixture.
  const std::string path = HX::Test::writeFileBytes(dir.path() / "clean.fbx", poisonedCharacter({})).string();
  const auto result = FBXLoader::parse(path, 0, 0.0f, 1.0f);
  EXPECT_EQ(result.character.motion.numJoints(), 1);
  EXPECT_EQ(result.character.skinned_meshes.at(0).skinned_mesh_data.mesh.positions.size(), 3u);
}

const double kNaN = std::nan("");
// 1e308 is finite as a double but far above the largest float, about 3.4e38. UVs and scaling are
// stored as doubles, so their messages print 1e+308. Key values are stored as floats, so that
// value is already infinite in the file and is reported as inf. Case names become part of the test
// names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FbxNonFiniteTest,
    ::testing::Values(
        NonFiniteCase{"vertices", [](Poison& p) { p.vertex = kNaN; }, "FBX mesh 'Body' has a non-finite value in Vertices: nan at element 4"},
        NonFiniteCase{"normals", [](Poison& p) { p.normal = INFINITY; }, "FBX mesh 'Body' has a non-finite value in Normals: inf at element 0"},
        NonFiniteCase{"uvs", [](Poison& p) { p.uv = 1e308; }, "FBX mesh 'Body' has a non-finite value in UV: 1e+308 at element 2"},
        NonFiniteCase{"weights", [](Poison& p) { p.weight = kNaN; },
                      "FBX mesh 'Body' skin cluster 'Hips' has a non-finite value in Weights: nan at element 1"},
        NonFiniteCase{"key", [](Poison& p) { p.key = 1e308; },
                      "FBX animation curve Lcl Rotation d|Z of node 'Hips' in '<path>' has a non-finite value at key 1: inf"},
        NonFiniteCase{"translation", [](Poison& p) { p.hipsTranslation = {kNaN, 0, 0}; },
                      "FBX node 'Hips' in '<path>' has a non-finite Lcl Translation (nan, 0, 0)"},
        NonFiniteCase{"rotation", [](Poison& p) { p.hipsRotation = {0, -INFINITY, 0}; },
                      "FBX node 'Hips' in '<path>' has a non-finite Lcl Rotation (0, -inf, 0)"},
        NonFiniteCase{"scaling", [](Poison& p) { p.hipsScaling = {1, 1, 1e308}; },
                      "FBX node 'Hips' in '<path>' has a non-finite Lcl Scaling (1, 1, 1e+308)"},
        NonFiniteCase{"pre_rotation", [](Poison& p) { p.hipsPreRotation = {kNaN, 0, 0}; },
                      "FBX node 'Hips' in '<path>' has a non-finite PreRotation (nan, 0, 0)"}),
    [](const auto& info) { return info.param.name; });

// The label comes from formatName, so a failing test shows which encoding broke.
INSTANTIATE_TEST_SUITE_P(Encodings, FbxSkinTest, ::testing::ValuesIn(kAllFormats),
                         [](const auto& info) { return std::string(formatName(info.param)); });

}  // namespace
