#include "scene/mesh_data.h"

#include <cmath>

#include <gtest/gtest.h>

namespace HX::Scene {
namespace {

MeshData twoTrianglesSharingAnEdge() {
  // Triangle 0 lies in z = 0 (normal +Z); triangle 1 stands in y = 0 (normal +Y).
  MeshData m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 1}};
  m.indices = {0, 1, 2, 1, 0, 3};
  return m;
}

TEST(MeshData, FillsFaceNormalsAndZeroUvs) {
  MeshData m = twoTrianglesSharingAnEdge();
  m.fillMissingAttributes();
  ASSERT_EQ(m.normals.size(), 4u);
  ASSERT_EQ(m.uvs.size(), 4u);
  // Vertex 2 is only in the first triangle.
  EXPECT_EQ(m.normals[2], glm::vec3(0, 0, 1));
  // Shared vertices 0 and 1 carry the second (last) triangle's normal.
  const glm::vec3 second = glm::vec3(0, 1, 0);
  EXPECT_NEAR(glm::length(m.normals[0] - second), 0.0f, 1e-6f);
  EXPECT_NEAR(glm::length(m.normals[1] - second), 0.0f, 1e-6f);
  EXPECT_EQ(m.normals[3], m.normals[0]);
  for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv, glm::vec2(0.0f));
  EXPECT_TRUE(m.tangents.empty());
}

TEST(MeshData, NoIndicesKeepsNormalsEmptyButFillsUvs) {
  MeshData m;
  m.positions = {{0, 0, 0}, {1, 0, 0}};
  m.fillMissingAttributes();
  EXPECT_TRUE(m.normals.empty());
  EXPECT_EQ(m.uvs.size(), 2u);
}

TEST(MeshData, EmptyMeshStaysEmpty) {
  MeshData m;
  m.fillMissingAttributes();
  EXPECT_TRUE(m.normals.empty());
  EXPECT_TRUE(m.uvs.empty());
}

TEST(MeshData, ExistingArraysOfWrongLengthAreLeftAlone) {
  MeshData m = twoTrianglesSharingAnEdge();
  m.normals = {{1, 0, 0}};
  m.fillMissingAttributes();
  ASSERT_EQ(m.normals.size(), 1u);
  EXPECT_EQ(m.normals[0], glm::vec3(1, 0, 0));
  EXPECT_EQ(m.uvs.size(), 4u);
}

TEST(MeshData, DegenerateAndOutOfRangeTrianglesNeverProduceNaN) {
  MeshData m;
  m.positions = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  m.indices = {0, 1, 2, 0, 1, 7};
  m.fillMissingAttributes();
  ASSERT_EQ(m.normals.size(), 3u);
  for (const glm::vec3& n : m.normals) {
    EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
    EXPECT_EQ(n, glm::vec3(0.0f));
  }
}

// Flat normals of a triangle at any size the float range holds: its edges'
// float cross product overflows from about 1e19 and underflows below about
// 1e-11, neither of which may give NaN or zero normals.
class MeshDataScaleTest : public ::testing::TestWithParam<float> {};

TEST_P(MeshDataScaleTest, FaceNormalsStayUnitAtAnyScale) {
  const float s = GetParam();
  MeshData m = twoTrianglesSharingAnEdge();
  for (glm::vec3& p : m.positions) p *= s;
  m.fillMissingAttributes();
  ASSERT_EQ(m.normals.size(), 4u);
  EXPECT_NEAR(glm::length(m.normals[2] - glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
  EXPECT_NEAR(glm::length(m.normals[3] - glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Scales, MeshDataScaleTest, ::testing::Values(1e-30f, 1e-20f, 1e-12f, 1.0f, 1e19f, 1e20f, 1e30f));

TEST(SkinnedMeshData, ValidVertexSkinningNeedsOneInfluenceSetPerVertex) {
  SkinnedMeshData s;
  EXPECT_FALSE(s.hasValidVertexSkinning());  // empty mesh, empty bones
  s.mesh.positions = {{0, 0, 0}, {1, 0, 0}};
  s.boneIndices = {glm::ivec4(0), glm::ivec4(0)};
  s.boneWeights = {glm::vec4(1, 0, 0, 0)};
  EXPECT_FALSE(s.hasValidVertexSkinning());
  s.boneWeights.push_back(glm::vec4(1, 0, 0, 0));
  EXPECT_TRUE(s.hasValidVertexSkinning());
  s.boneIndices.pop_back();
  EXPECT_FALSE(s.hasValidVertexSkinning());
}

TEST(SkinnedMeshData, CopyIsDeepAndMoveEmptiesTheSource) {
  SkinnedMeshData a;
  a.mesh.positions = {{1, 2, 3}};
  a.boneNodeIndices = {4};
  SkinnedMeshData b = a;
  b.mesh.positions[0].x = 9;
  EXPECT_EQ(a.mesh.positions[0].x, 1.0f);
  SkinnedMeshData c = std::move(a);
  EXPECT_TRUE(a.mesh.positions.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(a.boneNodeIndices.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.boneNodeIndices[0], 4);
}

}  // namespace
}  // namespace HX::Scene
