#include "asset/mesh_welding.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace HX::Asset {
namespace {

using Scene::MeshData;

void expectSameMesh(const MeshData& a, const MeshData& b) {
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(a.normals, b.normals);
  EXPECT_EQ(a.uvs, b.uvs);
  EXPECT_EQ(a.tangents, b.tangents);
  EXPECT_EQ(a.indices, b.indices);
}

// Triangles p q r and r q s given as six corners, all facing +z.
MeshData twoTriangleCorners() {
  const glm::vec3 p{0, 0, 0}, q{1, 0, 0}, r{0, 1, 0}, s{1, 1, 0};
  MeshData m;
  m.positions = {p, q, r, r, q, s};
  m.normals.assign(6, glm::vec3(0, 0, 1));
  m.uvs = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
  m.indices = {0, 1, 2, 3, 4, 5};
  return m;
}

TEST(DeduplicateMeshData, WeldsSharedCornersInFirstUseOrder) {
  const MeshData welded = deduplicateMeshData(twoTriangleCorners());
  EXPECT_EQ(welded.positions, (std::vector<glm::vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  EXPECT_EQ(welded.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_EQ(welded.normals.size(), 4u);
  EXPECT_EQ(welded.uvs.size(), 4u);
  EXPECT_TRUE(welded.tangents.empty());
}

TEST(DeduplicateMeshData, DropsUnreferencedVerticesAndKeepsDegenerateTriangles) {
  MeshData m = twoTriangleCorners();
  m.indices = {5, 5, 5, 4, 3, 4};  // vertices 0..2 unused; a degenerate triangle first
  const MeshData welded = deduplicateMeshData(m);
  EXPECT_EQ(welded.positions, (std::vector<glm::vec3>{{1, 1, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(welded.indices, (std::vector<uint32_t>{0, 0, 0, 1, 2, 1}));
}

struct UnchangedCase {
  const char* name;
  void (*damage)(MeshData&);
};

class DeduplicateLeavesInvalidInput : public ::testing::TestWithParam<UnchangedCase> {};

TEST_P(DeduplicateLeavesInvalidInput, Unchanged) {
  MeshData m = twoTriangleCorners();
  GetParam().damage(m);
  expectSameMesh(deduplicateMeshData(m), m);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeduplicateLeavesInvalidInput,
    ::testing::Values(UnchangedCase{"NoIndices", [](MeshData& m) { m.indices.clear(); }},
                      UnchangedCase{"NoVertices", [](MeshData& m) { m.positions.clear(); }},
                      UnchangedCase{"UvCountDiffers", [](MeshData& m) { m.uvs.pop_back(); }},
                      UnchangedCase{"NormalCountDiffers", [](MeshData& m) { m.normals.clear(); }},
                      UnchangedCase{"IndexEqualToVertexCount", [](MeshData& m) { m.indices.back() = 6; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Two corners at the same place that differ in one attribute's bits.
struct BitCase {
  const char* name;
  void (*second)(MeshData&);  // edits corner 1 of a mesh whose corners 0 and 1 are equal
  size_t expectedVertices;
};

class DeduplicateComparesBits : public ::testing::TestWithParam<BitCase> {};

TEST_P(DeduplicateComparesBits, VertexCount) {
  MeshData m;
  m.positions.assign(3, glm::vec3(1, 2, 3));
  m.normals.assign(3, glm::vec3(0, 0, 1));
  m.uvs.assign(3, glm::vec2(0.5f, 0.5f));
  m.positions[2] = glm::vec3(9, 9, 9);
  m.indices = {0, 1, 2};
  GetParam().second(m);
  EXPECT_EQ(deduplicateMeshData(m).positions.size(), GetParam().expectedVertices);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeduplicateComparesBits,
    ::testing::Values(BitCase{"Identical", [](MeshData&) {}, 2},
                      BitCase{"OtherNormal", [](MeshData& m) { m.normals[1] = {0, 1, 0}; }, 3},
                      BitCase{"NegativeZero", [](MeshData& m) { m.normals[1].x = -0.0f; }, 3},
                      BitCase{"SameNaNBits",
                              [](MeshData& m) {
                                m.uvs[0].x = m.uvs[1].x = std::numeric_limits<float>::quiet_NaN();
                              },
                              2},
                      BitCase{"OtherUv", [](MeshData& m) { m.uvs[1].y = 0.25f; }, 3},
                      BitCase{"OtherTangent",
                              [](MeshData& m) {
                                m.tangents.assign(3, glm::vec4(1, 0, 0, 1));
                                m.tangents[1].w = -1;
                              },
                              3},
                      BitCase{"TangentsOfWrongCountIgnored",
                              [](MeshData& m) { m.tangents = {glm::vec4(1, 0, 0, 1), glm::vec4(0, 1, 0, -1)}; }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeduplicateMeshData, CarriesTangentsOnlyWhenOnePerVertex) {
  MeshData m = twoTriangleCorners();
  m.tangents.assign(6, glm::vec4(1, 0, 0, 1));
  EXPECT_EQ(deduplicateMeshData(m).tangents, std::vector<glm::vec4>(4, glm::vec4(1, 0, 0, 1)));
  m.tangents.pop_back();
  EXPECT_TRUE(deduplicateMeshData(m).tangents.empty());
}

TEST(FinishImportedMesh, WeldsAndGeneratesUnitTangents) {
  const MeshData done = finishImportedMesh(twoTriangleCorners());
  ASSERT_EQ(done.positions.size(), 4u);
  ASSERT_EQ(done.tangents.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(done.normals[i].z, 1.0f, 1e-6f);
    EXPECT_NEAR(glm::length(glm::vec3(done.tangents[i])), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(glm::vec3(done.tangents[i]), done.normals[i]), 0.0f, 1e-5f);
  }
}

}  // namespace
}  // namespace HX::Asset
