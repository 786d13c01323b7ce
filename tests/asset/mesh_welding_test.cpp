#include "asset/mesh_welding.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "foundation/tangents.h"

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

// finishImportedMesh shares one weld between welding and the tangent
// generator; it must give, bit for bit, what the three public steps give
// one after the other, the generator welding every corner again.
MeshData finishedStepByStep(MeshData m) {
  m.fillMissingAttributes();
  MeshData welded = deduplicateMeshData(m);
  Geometry::computeTangents(welded);
  return welded;
}

// Empty vectors may hold no buffer, and memcmp must not see a null pointer
// even for 0 bytes.
template <typename Vec>
bool sameBits(const std::vector<Vec>& a, const std::vector<Vec>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec)) == 0);
}

// A wavy grid as one corner per triangle corner, with a normal per grid
// point. Signed zeros where the tangent generator's comparison by value and
// welding's comparison by bits disagree: every third point lies at height 0,
// written -0 by odd triangles and +0 by even ones, and the first column's u
// is -0 on every other row.
MeshData gridCorners(int n, bool withUvs, bool mirrorHalf) {
  MeshData m;
  const auto corner = [&](int i, int j, int triangle) {
    const float wave = 0.05f * std::sin(0.7f * float(i)) * std::cos(0.3f * float(j));
    const float y = (i + j) % 3 == 0 ? (triangle % 2 ? -0.0f : 0.0f) : wave;
    m.positions.emplace_back(float(j), y, float(i));
    m.normals.push_back(
        glm::normalize(glm::vec3(0.3f * std::sin(float(i + 2 * j)), 1.0f, 0.2f * std::cos(float(3 * i - j)))));
    float u = j == 0 && i % 2 ? -0.0f : float(j) / float(n);
    if (mirrorHalf && j > n / 2) u = 1.0f - u;
    if (withUvs) m.uvs.emplace_back(u, float(i) / float(n));
    m.indices.push_back(static_cast<uint32_t>(m.indices.size()));
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const int t = 2 * (i * n + j);
      corner(i, j, t), corner(i + 1, j, t), corner(i, j + 1, t);
      corner(i, j + 1, t + 1), corner(i + 1, j, t + 1), corner(i + 1, j + 1, t + 1);
    }
  return m;
}

struct FinishCase {
  const char* name;
  MeshData mesh;
};

void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

MeshData withNanNormal() {
  MeshData m = gridCorners(4, true, false);
  m.normals[7] = glm::vec3(std::numeric_limits<float>::quiet_NaN(), 1, 0);
  return m;
}

MeshData indexed() {
  MeshData m = deduplicateMeshData(gridCorners(5, true, false));
  m.positions.emplace_back(9, 9, 9);  // unreferenced
  m.normals.emplace_back(0, 1, 0);
  m.uvs.emplace_back(0, 0);
  return m;
}

MeshData outOfRange() {
  MeshData m = gridCorners(3, true, false);
  m.indices[4] = 1000;
  return m;
}

class FinishImportedMeshEquivalence : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishImportedMeshEquivalence, MatchesTheStepsBitForBit) {
  const MeshData expected = finishedStepByStep(GetParam().mesh);
  const MeshData actual = finishImportedMesh(GetParam().mesh);
  EXPECT_TRUE(sameBits(actual.positions, expected.positions));
  EXPECT_TRUE(sameBits(actual.normals, expected.normals));
  EXPECT_TRUE(sameBits(actual.uvs, expected.uvs));
  EXPECT_TRUE(sameBits(actual.tangents, expected.tangents));
  EXPECT_EQ(actual.indices, expected.indices);
}

INSTANTIATE_TEST_SUITE_P(Cases, FinishImportedMeshEquivalence,
                         ::testing::Values(FinishCase{"GridWithSignedZeros", gridCorners(12, true, false)},
                                           FinishCase{"MirroredHalf", gridCorners(9, true, true)},
                                           FinishCase{"UniformUvs", gridCorners(6, false, false)},
                                           FinishCase{"NanNormal", withNanNormal()},
                                           FinishCase{"IndexedWithUnusedVertex", indexed()},
                                           FinishCase{"OutOfRangeIndex", outOfRange()},
                                           FinishCase{"TwoTriangles", twoTriangleCorners()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Indexed corners: lists with repeated items (the same bits at two indices),
// items equal by value but not by bits (-0, +0), a NaN, a listed normal equal
// to the one absent normals take, and corners without normal or uv.
struct IndexedLists {
  std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, -0.0f, 0, 0, 1, 1, 0, 0.5f, 0.5f, std::nanf("")};
  std::vector<float> normals{0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, -1};
  std::vector<float> uvs{0, 0, 1, 0, 0, 1, 1, 0, -0.0f, 0, 1, 1};
};

struct IndexedCorner {
  int position, normal, uv;
};

// The corner-per-vertex mesh the loaders used to build, finished.
MeshData finishedCorners(const IndexedLists& l, const std::vector<IndexedCorner>& corners) {
  MeshData m;
  for (const IndexedCorner& c : corners) {
    const size_t p = 3 * size_t(c.position), n = 3 * size_t(c.normal), t = 2 * size_t(c.uv);
    m.positions.emplace_back(l.positions[p], l.positions[p + 1], l.positions[p + 2]);
    m.normals.push_back(c.normal < 0 ? glm::vec3(0, 1, 0)
                                     : glm::vec3(l.normals[n], l.normals[n + 1], l.normals[n + 2]));
    m.uvs.push_back(c.uv < 0 ? glm::vec2(0) : glm::vec2(l.uvs[t], l.uvs[t + 1]));
    m.indices.push_back(uint32_t(m.indices.size()));
  }
  return finishImportedMesh(m);
}

TEST(IndexedCornerWelder, BuildsWhatFinishingTheCornerMeshGivesBitForBit) {
  const IndexedLists lists;
  const std::vector<std::vector<IndexedCorner>> meshes = {
      // Repeated and signed-zero items, absent attributes, a collapsed triangle.
      {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 2, 3}, {5, 2, 5}, {2, 0, 2}, {4, -1, -1}, {1, 1, 4}, {2, -1, 2},
       {0, 1, 0}, {0, 0, 0}, {3, 3, 1}, {6, 0, 0}, {1, 0, 1}, {2, 0, 2}},
      {},  // a mesh without corners between two
      // The same corners in another order, with quads' worth of reuse.
      {{5, 2, 5}, {3, 2, 3}, {2, 0, 2}, {2, 0, 2}, {3, 2, 3}, {1, 0, 1}, {0, -1, 0}, {0, 1, -1}, {4, 1, 0}}};
  IndexedCornerWelder welder(lists.positions, lists.normals, lists.uvs, glm::vec3(0, 1, 0), glm::vec2(0));
  for (size_t i = 0; i < meshes.size(); ++i) {
    welder.reserve(meshes[i].size());
    for (const IndexedCorner& c : meshes[i]) welder.add(c.position, c.normal, c.uv);
    const MeshData actual = welder.finish();
    const MeshData expected = finishedCorners(lists, meshes[i]);
    EXPECT_TRUE(sameBits(actual.positions, expected.positions)) << "mesh " << i;
    EXPECT_TRUE(sameBits(actual.normals, expected.normals)) << "mesh " << i;
    EXPECT_TRUE(sameBits(actual.uvs, expected.uvs)) << "mesh " << i;
    EXPECT_TRUE(sameBits(actual.tangents, expected.tangents)) << "mesh " << i;
    EXPECT_EQ(actual.indices, expected.indices) << "mesh " << i;
  }
}

}  // namespace
}  // namespace HX::Asset
