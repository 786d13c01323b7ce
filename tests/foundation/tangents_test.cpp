/*
 * Checks tangent generation on small meshes whose correct tangents follow from their geometry.
 * Builders make a MeshData, a generator fills its tangents, and the tests compare xyz with the
 * direction in which u grows and w with the side towards which v grows. Three generators share one
 * parameterized suite, and two of them must also agree exactly on meshes with distinct vertices.
 * Later tests cover the tangent chosen from a normal alone, orthonormalizeTangents, and the
 * callback interface, driven through Soup and through the mesh callbacks.
 */
#include "foundation/tangents.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

namespace HX::Geometry {
namespace {

using Scene::MeshData;

void expectVec4Near(const glm::vec4& actual, const glm::vec4& expected, float tol = 1e-5f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "component " << i;
}

// Unit quad in the XY plane facing +Z.
MeshData unitQuad(bool flipV) {
  MeshData m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.normals.assign(4, glm::vec3(0, 0, 1));
  m.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Mirrors the mapping: v now grows along -Y, while the positions and the winding stay as they
  // are.
  if (flipV) {
    for (glm::vec2& uv : m.uvs) uv.y = 1.0f - uv.y;
  }
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// UV sphere with poles on +-Z: u follows the azimuth, v runs from the +Z pole
// down (the primitive builder's layout, built here independently).
MeshData uvSphere(int lon, int lat) {
  MeshData m;
  for (int i = 0; i < lat; ++i) {
    for (int j = 0; j < lon; ++j) {
      // Both ends are included, so the last column repeats the positions of the first with u = 1
      // in place of 0, and the first and last rows each gather at a pole. Both counts must be at
      // least 2, or the divisions are by zero.
      const float theta = glm::pi<float>() * i / (lat - 1);
      const float phi = glm::two_pi<float>() * j / (lon - 1);
      const glm::vec3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      m.positions.push_back(n);
      m.normals.push_back(n);
      m.uvs.push_back({float(j) / (lon - 1), float(i) / (lat - 1)});
    }
  }
  for (int i = 0; i + 1 < lat; ++i) {
    for (int j = 0; j + 1 < lon; ++j) {
      // a and b lie on one row, c and d on the next. At the +Z pole a and b coincide, so the first
      // triangle has no area there. The same holds, up to rounding, for c and d in the second
      // triangle at the other pole.
      const uint32_t a = i * lon + j, b = a + 1, c = a + lon, d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, c, d, b});
    }
  }
  return m;
}

using Generator = void (*)(MeshData&);

struct GeneratorCase {
  const char* name;
  Generator generate;
};

class EitherGenerator : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(EitherGenerator, UnitQuadTangentFollowsU) {
  MeshData m = unitQuad(false);
  GetParam().generate(m);
  ASSERT_EQ(m.tangents.size(), 4u);
  for (const glm::vec4& t : m.tangents) expectVec4Near(t, {1, 0, 0, 1});
}

// The bitangent is w * cross(n, t). Here cross(+Z, +X) is +Y but v grows along -Y, so w must be -1
// while the tangent itself is unchanged.
TEST_P(EitherGenerator, FlippedVGivesNegativeHandedness) {
  MeshData m = unitQuad(true);
  GetParam().generate(m);
  ASSERT_EQ(m.tangents.size(), 4u);
  for (const glm::vec4& t : m.tangents) expectVec4Near(t, {1, 0, 0, -1});
}

TEST_P(EitherGenerator, MeshWithoutNormalsGetsNoTangents) {
  MeshData m = unitQuad(false);
  m.normals.clear();
  m.tangents.assign(4, glm::vec4(1.0f));  // stale values are cleared too
  GetParam().generate(m);
  EXPECT_TRUE(m.tangents.empty());
}

TEST_P(EitherGenerator, BadIndicesAreSkippedAndGoodTrianglesStillCount) {
  // One tail names a vertex beyond the four that exist, the other is one index short of a
  // triangle. Neither may alter the tangents of the two good triangles.
  for (std::vector<uint32_t> extra : {std::vector<uint32_t>{0, 1, 99}, std::vector<uint32_t>{0, 1}}) {
    MeshData m = unitQuad(false);
    m.indices.insert(m.indices.end(), extra.begin(), extra.end());
    GetParam().generate(m);
    ASSERT_EQ(m.tangents.size(), 4u);
    for (const glm::vec4& t : m.tangents) expectVec4Near(t, {1, 0, 0, 1});
  }
}

// Unit length, perpendicular to the normal, w exactly +-1, and on this
// sphere's mapping the tangent runs along increasing azimuth with the
// bitangent along increasing polar angle (v grows downwards: w = -1).
TEST_P(EitherGenerator, UvSphereTangentsAreOrthonormalAndFollowTheMapping) {
  const int lon = 33, lat = 17;
  MeshData m = uvSphere(lon, lat);
  GetParam().generate(m);
  ASSERT_EQ(m.tangents.size(), m.positions.size());
  for (size_t v = 0; v < m.tangents.size(); ++v) {
    const glm::vec3 t(m.tangents[v]);
    const glm::vec3 n = glm::normalize(m.normals[v]);
    EXPECT_NEAR(glm::length(t), 1.0f, 1e-5f) << v;
    EXPECT_NEAR(glm::dot(t, n), 0.0f, 1e-5f) << v;
    EXPECT_TRUE(m.tangents[v].w == 1.0f || m.tangents[v].w == -1.0f) << v;
    const int row = static_cast<int>(v) / lon;
    if (row == 0 || row == lat - 1) continue;  // the poles have no azimuth direction
    const float phi = glm::two_pi<float>() * (static_cast<int>(v) % lon) / (lon - 1);
    // The expected direction is the derivative of the position by phi, scaled to unit length. 0.99
    // allows about 8 degrees, since flat triangles only approximate the sphere.
    EXPECT_GT(glm::dot(t, glm::vec3(-std::sin(phi), std::cos(phi), 0.0f)), 0.99f) << v;
    EXPECT_EQ(m.tangents[v].w, -1.0f) << v;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, EitherGenerator,
                         ::testing::Values(GeneratorCase{"Generator", computeTangents},
                                           GeneratorCase{"DistinctVertices", computeTangentsOfDistinctVertices},
                                           GeneratorCase{"Fallback", computeFallbackTangents}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rows x cols grid of random heights laid out as terrain is (vertex (i, j)
// at i cols + j, u along j, two triangles per cell in either winding).
MeshData randomGrid(int rows, int cols, bool zUp, unsigned seed) {
  MeshData m;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      // Wrapping unsigned arithmetic makes a given seed produce the same grid on each run. The top
      // 24 bits divided by 2^24 are exact in a float and lie in [0, 1), so the heights lie in [0,
      // 3).
      seed = seed * 1664525u + 1013904223u;
      const float h = float(seed >> 8) / float(1 << 24) * 3.0f;
      m.positions.push_back(zUp ? glm::vec3(j * 0.5f, i * 0.5f, h) : glm::vec3(j * 0.5f, h, i * 0.5f));
      m.uvs.emplace_back(float(j) / float(cols - 1), float(i) / float(rows - 1));
    }
  for (uint32_t i = 0; i + 1 < uint32_t(rows); ++i)
    for (uint32_t j = 0; j + 1 < uint32_t(cols); ++j) {
      const uint32_t t = i * uint32_t(cols) + j, r = t + 1, d = t + uint32_t(cols), e = d + 1;
      if (zUp) {
        // The windings differ so that the triangles face up in both layouts: here cross(x, y) =
        // +Z, and in the other branch cross(z, x) = +Y.
        m.indices.insert(m.indices.end(), {t, r, d, r, e, d});
      } else {
        m.indices.insert(m.indices.end(), {t, d, r, r, d, e});
      }
    }
  m.fillMissingAttributes();
  return m;
}

// Mirrored and preserving triangles sharing vertices, a triangle without
// texture-space area, one with a repeated index, and a vertex no triangle
// uses: every path of the generator's choice of sums.
MeshData mixedOrientations() {
  MeshData m = randomGrid(4, 5, false, 7);
  m.uvs[6].x = 0.9f;  // folds the mapping over some of its triangles
  // Three vertices now share one uv, so a triangle using two of them, such as (7, 11, 12), has no
  // area in texture space.
  m.uvs[12] = m.uvs[13] = m.uvs[7];
  m.indices.insert(m.indices.end(), {2, 2, 8});
  // This becomes vertex 20, and the indices name only 0 to 19. Position, normal and uv are added
  // together so that the three arrays keep equal lengths.
  m.positions.emplace_back(9.0f, 9.0f, 9.0f);
  m.normals.emplace_back(0.0f, 1.0f, 0.0f);
  m.uvs.emplace_back(0.5f, 0.5f);
  return m;
}

struct DistinctMeshCase {
  const char* name;
  MeshData mesh;
};

class DistinctVertices : public ::testing::TestWithParam<DistinctMeshCase> {};

// Bit for bit what the generator gives when it welds the corners itself.
TEST_P(DistinctVertices, StreamedSumsEqualTheGenerator) {
  MeshData expected = GetParam().mesh;
  computeTangents(expected);
  MeshData streamed = GetParam().mesh;
  computeTangentsOfDistinctVertices(streamed);
  ASSERT_EQ(streamed.tangents.size(), expected.tangents.size());
  for (size_t v = 0; v < expected.tangents.size(); ++v) {
    // Compared without tolerance. Float sums depend on the order of addition, so reordering the
    // sums in either function can fail this test.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(streamed.tangents[v][k], expected.tangents[v][k]) << "vertex " << v;
  }
}

// No two vertices of a mesh used here may be equal in position, normal and uv together, or welding
// would merge them. On the sphere, vertices at the seam and the poles share a place but differ in
// u.
INSTANTIATE_TEST_SUITE_P(Meshes, DistinctVertices,
                         ::testing::Values(DistinctMeshCase{"GridYUp", randomGrid(9, 7, false, 1)},
                                           DistinctMeshCase{"GridZUp", randomGrid(6, 11, true, 2)},
                                           DistinctMeshCase{"MixedOrientations", mixedOrientations()},
                                           DistinctMeshCase{"Sphere", uvSphere(12, 7)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComputeTangents, GeneratorAndFallbackAgreeOnASmoothMesh) {
  MeshData a = uvSphere(65, 33);
  MeshData b = a;
  computeTangents(a);
  computeFallbackTangents(b);
  const int lon = 65;
  for (size_t v = lon; v + lon < a.positions.size(); ++v) {
    EXPECT_GT(glm::dot(glm::vec3(a.tangents[v]), glm::vec3(b.tangents[v])), 0.999f) << v;
    EXPECT_EQ(a.tangents[v].w, b.tangents[v].w) << v;
  }
}

TEST(ComputeTangents, UvsWithoutAreaStillGivePerpendicularTangents) {
  MeshData m = unitQuad(false);
  // With one uv for all corners there is no u direction to follow. The two functions answer
  // differently: computeTangents takes a tangent from the normal, while computeFallbackTangents
  // leaves the list empty.
  m.uvs.assign(4, glm::vec2(0.5f));
  computeTangents(m);
  ASSERT_EQ(m.tangents.size(), 4u);
  for (const glm::vec4& t : m.tangents) expectVec4Near(t, {1, 0, 0, 1});  // fallbackTangentForNormal(+Z)

  MeshData f = unitQuad(false);
  f.uvs.assign(4, glm::vec2(0.5f));
  computeFallbackTangents(f);
  EXPECT_TRUE(f.tangents.empty());
}

// Disjoint quads, each turned about +Z by its own angle with an axis-aligned
// mapping: far more distinct vertices than the welder's first table holds,
// and each quad's tangent must follow its own u direction.
TEST(ComputeTangents, ManyDistinctVerticesKeepTheirOwnFrames) {
  MeshData m;
  const int quads = 2000;
  for (int q = 0; q < quads; ++q) {
    // The angle runs from 0 to 1.999 radians over 8000 vertices. Neighbouring quads differ by just
    // 0.001, which the tolerance of 1e-5 still tells apart.
    const float a = 0.001f * q;
    const glm::vec3 u(std::cos(a), std::sin(a), 0), v(-std::sin(a), std::cos(a), 0);
    const glm::vec3 origin(0, 0, 0.5f * q);  // stacked: in-plane differences stay exact
    const auto base = static_cast<uint32_t>(m.positions.size());
    for (const glm::vec2 uv : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(1, 1), glm::vec2(0, 1)}) {
      m.positions.push_back(origin + uv.x * u + uv.y * v);
      m.normals.push_back({0, 0, 1});
      m.uvs.push_back(uv);
    }
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  computeTangents(m);
  ASSERT_EQ(m.tangents.size(), m.positions.size());
  for (size_t i = 0; i < m.tangents.size(); ++i) {
    const float a = 0.001f * static_cast<float>(i / 4);
    expectVec4Near(m.tangents[i], {std::cos(a), std::sin(a), 0, 1});
  }
}

struct FallbackTangentCase {
  glm::vec3 normal;
  glm::vec3 expected;
};

class FallbackTangentForNormal : public ::testing::TestWithParam<FallbackTangentCase> {};

TEST_P(FallbackTangentForNormal, IsPerpendicularUnitVector) {
  const glm::vec3 t = Detail::fallbackTangentForNormal(GetParam().normal);
  EXPECT_NEAR(glm::length(t - GetParam().expected), 0.0f, 1e-6f);
}

// The last two rows are the edge cases: the length of the normal does not matter, and a zero
// normal still yields a unit vector.
INSTANTIATE_TEST_SUITE_P(Axes, FallbackTangentForNormal,
                         ::testing::Values(FallbackTangentCase{{0, 1, 0}, {0, 0, 1}},
                                           FallbackTangentCase{{0, -1, 0}, {0, 0, -1}},
                                           FallbackTangentCase{{1, 0, 0}, {0, 0, -1}},
                                           FallbackTangentCase{{0, 0, 1}, {1, 0, 0}},
                                           FallbackTangentCase{{0, 0, 5}, {1, 0, 0}},
                                           FallbackTangentCase{{0, 0, 0}, {0, 0, 1}}));

struct OrthonormalizeCase {
  glm::vec3 normal;
  glm::vec4 tangent;
  glm::vec4 expected;
};

class Orthonormalize : public ::testing::TestWithParam<OrthonormalizeCase> {};

TEST_P(Orthonormalize, ProjectsNormalisesAndForcesSign) {
  MeshData m;
  m.positions = {{0, 0, 0}};
  m.normals = {GetParam().normal};
  m.tangents = {GetParam().tangent};
  orthonormalizeTangents(m);
  expectVec4Near(m.tangents[0], GetParam().expected);
  EXPECT_FALSE(std::signbit(m.tangents[0].w) && GetParam().expected.w > 0);
}

// With normal +Z, (2, 0, 1) loses its z part and (2, 0, 0) is scaled to (1, 0, 0), while w = 5
// becomes 1. A zero tangent is replaced by one taken from the normal, and w = -0.0 counts as
// positive. With a zero normal nothing is projected away, so (2, 0, 1) is just divided by sqrt(5).
INSTANTIATE_TEST_SUITE_P(
    Cases, Orthonormalize,
    ::testing::Values(OrthonormalizeCase{{0, 0, 1}, {2, 0, 1, 5}, {1, 0, 0, 1}},
                      OrthonormalizeCase{{0, 0, 1}, {0, 0, 0, -1}, {1, 0, 0, -1}},
                      OrthonormalizeCase{{0, 0, 1}, {0, 0, 0, -0.0f}, {1, 0, 0, 1}},
                      OrthonormalizeCase{{0, 0, 0}, {2, 0, 1, 3}, {0.894427f, 0, 0.447214f, 1}},
                      OrthonormalizeCase{{0, 0, 0}, {2, 0, 1, -3}, {0.894427f, 0, 0.447214f, -1}}));

TEST(OrthonormalizeTangents, CountMismatchChangesNothing) {
  MeshData m = unitQuad(false);
  m.tangents = {{2, 0, 1, 5}};
  orthonormalizeTangents(m);
  ASSERT_EQ(m.tangents.size(), 1u);
  EXPECT_EQ(m.tangents[0], glm::vec4(2, 0, 1, 5));
}

TEST(OrthonormalizeTangents, FillsFaceNormalsFirst) {
  MeshData m = unitQuad(false);
  m.normals.clear();
  // Scaled alone, this would become (0.707, 0, 0.707). The expected (1, 0, 0) comes out only if
  // the +Z face normals exist before the projection.
  m.tangents.assign(4, glm::vec4(1, 0, 1, 1));
  orthonormalizeTangents(m);
  ASSERT_EQ(m.normals.size(), 4u);
  EXPECT_NEAR(glm::length(m.normals[0] - glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
  for (const glm::vec4& t : m.tangents) expectVec4Near(t, {1, 0, 0, 1});
}

TEST(OrthonormalizeTangents, NormalsThatCannotBeCompletedLeaveTangentsAlone) {
  MeshData noIndices = unitQuad(false);
  noIndices.indices.clear();
  noIndices.normals.clear();
  noIndices.tangents.assign(4, glm::vec4(2, 0, 1, 5));
  orthonormalizeTangents(noIndices);
  EXPECT_EQ(noIndices.tangents[0], glm::vec4(2, 0, 1, 5));

  MeshData shortNormals = unitQuad(false);
  // One normal for four vertices is neither a full set nor an empty one to be filled. The first
  // mesh fails differently: it has no triangles to take face normals from.
  shortNormals.normals.resize(1);
  shortNormals.tangents.assign(4, glm::vec4(2, 0, 1, 5));
  orthonormalizeTangents(shortNormals);
  EXPECT_EQ(shortNormals.tangents[3], glm::vec4(2, 0, 1, 5));
}

// --- the generator through its callback interface ---------------------------

// A polygon soup given face by face, recording every output per corner.
struct Soup {
  struct Vertex {
    glm::vec3 p;
    glm::vec2 uv;
  };
  std::vector<std::vector<Vertex>> faces;
  glm::vec3 normal{0, 0, 1};
  // Keyed by face and corner, so its size tells how many different corners were written.
  std::map<std::pair<int, int>, glm::vec4> out;

  static Soup& of(const TangentSpaceContext* c) { return *static_cast<Soup*>(c->userData); }
  static TangentSpaceCallbacks callbacks() {
    // The order of these entries must match the members of TangentSpaceCallbacks. The lambdas
    // capture nothing and reach the Soup through userData, which is also how the last one can
    // write although the context is const.
    return {
        [](const TangentSpaceContext* c) { return static_cast<int>(of(c).faces.size()); },
        [](const TangentSpaceContext* c, int f) { return static_cast<int>(of(c).faces[f].size()); },
        [](const TangentSpaceContext* c, float o[3], int f, int v) {
          const glm::vec3 p = of(c).faces[f][v].p;
          o[0] = p.x, o[1] = p.y, o[2] = p.z;
        },
        [](const TangentSpaceContext* c, float o[3], int, int) {
          o[0] = of(c).normal.x, o[1] = of(c).normal.y, o[2] = of(c).normal.z;
        },
        [](const TangentSpaceContext* c, float o[2], int f, int v) {
          o[0] = of(c).faces[f][v].uv.x, o[1] = of(c).faces[f][v].uv.y;
        },
        [](const TangentSpaceContext* c, const float t[3], float s, int f, int v) {
          of(c).out[{f, v}] = glm::vec4(t[0], t[1], t[2], s);
        },
    };
  }
  bool run() {
    const TangentSpaceCallbacks cb = callbacks();
    return generateTangentSpace(TangentSpaceContext{&cb, this});
  }
};

TEST(TangentSpaceGenerator, QuadFacesAreSplitAndOtherFacesSkipped) {
  Soup s;
  s.faces = {{{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{1, 1, 0}, {1, 1}}, {{0, 1, 0}, {0, 1}}},
             {{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}}};  // a two-corner face: not a polygon
  ASSERT_TRUE(s.run());
  // The four outputs are numbered by the quad's own corners 0 to 3, not by the triangles it is
  // split into, and the skipped face gets none.
  ASSERT_EQ(s.out.size(), 4u);
  for (const auto& [corner, t] : s.out) {
    EXPECT_EQ(corner.first, 0);
    expectVec4Near(t, {1, 0, 0, 1});
  }
}

// Two quads meeting at x = 1 where the right one mirrors u, as on the seam of
// a symmetric character: the seam corners are welded (same position, normal
// and uv) yet each side keeps its own tangent and sign.
TEST(TangentSpaceGenerator, MirroredHalvesKeepSeparateFramesAcrossTheSeam) {
  Soup s;
  // u is x on the left quad and 2 - x on the right, so the right tangent is -X. There v still
  // grows along +Y but cross(+Z, -X) is -Y, which gives w = -1.
  s.faces = {{{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{1, 1, 0}, {1, 1}}, {{0, 1, 0}, {0, 1}}},
             {{{1, 0, 0}, {1, 0}}, {{2, 0, 0}, {0, 0}}, {{2, 1, 0}, {0, 1}}, {{1, 1, 0}, {1, 1}}}};
  ASSERT_TRUE(s.run());
  // Must hold before the loop, because s.out[...] inserts an entry for a corner that is absent.
  ASSERT_EQ(s.out.size(), 8u);
  for (int v = 0; v < 4; ++v) {
    expectVec4Near(s.out[{0, v}], {1, 0, 0, 1});
    expectVec4Near(s.out[{1, v}], {-1, 0, 0, -1});
  }
}

TEST(TangentSpaceGenerator, ReportsFailureWithoutWriting) {
  Soup empty;
  EXPECT_FALSE(empty.run());

  Soup onlyLines;
  onlyLines.faces = {{{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}}};
  EXPECT_FALSE(onlyLines.run());
  EXPECT_TRUE(onlyLines.out.empty());

  Soup quad;
  // A single good triangle, so the two failures below come from the callbacks alone.
  quad.faces = {{{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{1, 1, 0}, {1, 1}}}};
  TangentSpaceCallbacks missing = Soup::callbacks();
  missing.getTexCoord = nullptr;
  EXPECT_FALSE(generateTangentSpace(TangentSpaceContext{&missing, &quad}));
  EXPECT_FALSE(generateTangentSpace(TangentSpaceContext{nullptr, &quad}));
  EXPECT_TRUE(quad.out.empty());
}

TEST(MeshCallbacks, ReadAndWriteThroughTheIndexList) {
  MeshData m = unitQuad(false);
  m.tangents.assign(4, glm::vec4(0.0f));
  Detail::MikkUserData user{&m};
  const TangentSpaceContext ctx{&Detail::meshTangentSpaceCallbacks(), &user};
  EXPECT_EQ(Detail::mikkGetNumFaces(&ctx), 2);
  EXPECT_EQ(Detail::mikkGetNumVerticesOfFace(&ctx, 1), 3);
  float p[3];
  Detail::mikkGetPosition(&ctx, p, 1, 2);  // indices[5] = 3
  EXPECT_EQ(glm::vec3(p[0], p[1], p[2]), m.positions[3]);
  float uv[2];
  Detail::mikkGetTexCoord(&ctx, uv, 0, 1);
  EXPECT_EQ(glm::vec2(uv[0], uv[1]), m.uvs[1]);
  const float t[3] = {0, 1, 0};
  Detail::mikkSetTSpaceBasic(&ctx, t, -1.0f, 1, 2);
  EXPECT_EQ(m.tangents[3], glm::vec4(0, 1, 0, -1));

  // Corners outside the index list read zeros and are not written.
  float n[3] = {7, 7, 7};
  // n was filled with 7s, so reading zeros proves that the getter wrote them. Face 2 is just past
  // the last of the two faces.
  Detail::mikkGetNormal(&ctx, n, 2, 0);
  EXPECT_EQ(glm::vec3(n[0], n[1], n[2]), glm::vec3(0.0f));
  Detail::mikkSetTSpaceBasic(&ctx, t, 1.0f, 2, 0);
  Detail::mikkSetTSpaceBasic(&ctx, t, 1.0f, -1, 0);
}

}  // namespace
}  // namespace HX::Geometry
