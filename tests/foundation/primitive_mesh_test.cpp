/*
 * Checks the mesh builders for boxes, planes, spheres, cylinders, cones, capsules and arrows. One
 * table of builder calls feeds three shared checks: array sizes and index range, outward winding,
 * and the tangents that computeTangents adds afterwards. Separate tests then pin exact vertex
 * positions, normals, texture coordinates and indices, so they depend on the order in which a
 * builder emits its rings and rows. The last group covers segment counts that must be refused with
 * an exception, including counts whose vertices would not fit 32-bit indices.
 */
#include "foundation/primitive_mesh.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "foundation/tangents.h"

namespace HX::Geometry {
namespace {

using Scene::MeshData;

// The tolerance applies to each component separately, not to the distance between the points.
void expectVec3Near(const glm::vec3& a, const glm::vec3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

struct BuilderCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only characters
  // GoogleTest accepts there.
  const char* name;
  // A callable rather than a finished mesh, so the builder runs inside the test body and an
  // exception is reported against that case instead of escaping while the table is set up.
  std::function<MeshData()> build;
  size_t vertices;
  size_t indices;
};

class EveryBuilder : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(EveryBuilder, HasTheExpectedCountsAndAConsistentRecord) {
  const MeshData m = GetParam().build();
  EXPECT_EQ(m.positions.size(), GetParam().vertices);
  EXPECT_EQ(m.indices.size(), GetParam().indices);
  EXPECT_EQ(m.normals.size(), m.positions.size());
  EXPECT_EQ(m.uvs.size(), m.positions.size());
  // Builders leave tangents out; they appear only once computeTangents has run on the mesh.
  EXPECT_TRUE(m.tangents.empty());
  // ASSERT stops at the first bad index, which keeps a broken builder from printing one failure
  // per index.
  for (uint32_t i : m.indices) ASSERT_LT(i, m.positions.size());
  for (size_t v = 0; v < m.positions.size(); ++v) {
    // One test of the sum covers all three components: a NaN or an infinity in any of them leaves
    // the sum non-finite, and opposite infinities add up to NaN.
    ASSERT_TRUE(std::isfinite(m.positions[v].x + m.positions[v].y + m.positions[v].z)) << v;
    ASSERT_TRUE(std::isfinite(m.uvs[v].x + m.uvs[v].y)) << v;
  }
}

// Every triangle with area winds counter-clockwise seen from outside: its
// face normal agrees with its vertex normals.
TEST_P(EveryBuilder, WindsCounterClockwiseOutward) {
  const MeshData m = GetParam().build();
  // Writing the bound as k + 2 keeps an empty index list out of the loop without an unsigned
  // subtraction that would wrap.
  for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
    const uint32_t a = m.indices[k], b = m.indices[k + 1], c = m.indices[k + 2];
    const glm::vec3 face = glm::cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
    if (glm::length(face) < 1e-6f) continue;  // degenerate pole and apex triangles stay in the list
    // On curved surfaces the corner normals differ from the flat face normal, so the sum only has
    // to lie on the same side as the face, not parallel to it.
    const glm::vec3 vertexNormals = m.normals[a] + m.normals[b] + m.normals[c];
    EXPECT_GT(glm::dot(face, vertexNormals), 0.0f) << "triangle " << k / 3;
  }
}

TEST_P(EveryBuilder, TakesGeneratedTangents) {
  MeshData m = GetParam().build();
  computeTangents(m);
  // Meshes built with zero or negative segments have no triangles to derive a tangent from, and
  // computeTangents must then leave the array empty even if centre vertices exist.
  if (m.indices.empty()) {
    EXPECT_TRUE(m.tangents.empty());
    return;
  }
  ASSERT_EQ(m.tangents.size(), m.positions.size());
  for (size_t v = 0; v < m.tangents.size(); ++v) {
    EXPECT_NEAR(glm::length(glm::vec3(m.tangents[v])), 1.0f, 1e-5f) << v;
    // The normal is brought to unit length first so that the tolerance measures the angle alone.
    EXPECT_NEAR(glm::dot(glm::vec3(m.tangents[v]), glm::normalize(m.normals[v])), 0.0f, 1e-5f) << v;
    // The fourth component carries the handedness of the tangent frame as a sign, hence exactly 1
    // or -1 with no tolerance.
    EXPECT_EQ(std::fabs(m.tangents[v].w), 1.0f) << v;
  }
}

// With n segments a cylinder or cone has 2 + 4n vertices and 12n indices, so 4 gives 18 and 48; an
// arrow is two such bodies, 36 and 96. A sphere of n by m has nm vertices and 6(n - 1)(m - 1)
// indices. A capsule has n + 1 columns, and its expected rows fit 2(max(4, n / 4) + 1) in integer
// division: 19 segments give 10 rows, 20 give 12 and 32 give 18. The 2 by 2 sphere has only pole
// vertices, so both its triangles lack area.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EveryBuilder,
    ::testing::Values(BuilderCase{"Cube", [] { return createCube(2); }, 24, 36},
                      BuilderCase{"Box", [] { return createBox(1, 2, 3); }, 24, 36},
                      BuilderCase{"PlaneY", [] { return createPlane(3, UpAxis::Y); }, 4, 6},
                      BuilderCase{"PlaneZ", [] { return createPlane(3, UpAxis::Z); }, 4, 6},
                      BuilderCase{"PlaneX", [] { return createPlane(3, UpAxis::X); }, 4, 6},
                      BuilderCase{"Sphere4x3", [] { return createSphere(1, 4, 3); }, 12, 36},
                      BuilderCase{"Sphere32x16", [] { return createSphere(2, 32, 16); }, 512, 6 * 31 * 15},
                      BuilderCase{"SphereTwoByTwo", [] { return createSphere(1, 2, 2); }, 4, 6},
                      BuilderCase{"Cylinder4", [] { return createCylinder(1, 2, UpAxis::Y, 4); }, 18, 48},
                      BuilderCase{"CylinderZ16", [] { return createCylinder(1, 2, UpAxis::Z, 16); }, 66, 192},
                      BuilderCase{"CylinderNoSegments", [] { return createCylinder(1, 2, UpAxis::Y, 0); }, 2, 0},
                      BuilderCase{"Cone4", [] { return createCone(1, 2, UpAxis::Y, 4); }, 18, 48},
                      BuilderCase{"ConeX8", [] { return createCone(1, 2, UpAxis::X, 8); }, 34, 96},
                      BuilderCase{"ConeNegativeSegments", [] { return createCone(1, 2, UpAxis::Y, -3); }, 2, 0},
                      BuilderCase{"Capsule4", [] { return createCapsule(0.5f, 2, UpAxis::Y, 4); }, 50, 216},
                      BuilderCase{"Capsule19", [] { return createCapsule(0.5f, 2, UpAxis::Y, 19); }, 10 * 20, 6 * 19 * 9},
                      BuilderCase{"Capsule20", [] { return createCapsule(0.5f, 2, UpAxis::Z, 20); }, 12 * 21, 6 * 20 * 11},
                      BuilderCase{"Capsule32", [] { return createCapsule(0.5f, 2, UpAxis::X, 32); }, 18 * 33, 6 * 32 * 17},
                      BuilderCase{"CapsuleNegativeSegments", [] { return createCapsule(0.5f, 2, UpAxis::Y, -1); }, 0, 0},
                      BuilderCase{"Arrow4", [] { return createArrow(0.1f, 2, UpAxis::Y, -1, -1, 4); }, 36, 96},
                      BuilderCase{"ArrowZ12", [] { return createArrow(0.1f, 2, UpAxis::Z, 0.3f, 0.5f, 12); }, 100, 288},
                      BuilderCase{"ArrowNoSegments", [] { return createArrow(0.1f, 2, UpAxis::Y, -1, -1, 0); }, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cube, FaceLayoutAndIndexList) {
  const MeshData m = createCube(2);
  for (const glm::vec3& p : m.positions) {
    // Exact comparison is fine here because half of 2 is exactly representable.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::fabs(p[i]), 1.0f);
  }
  const glm::vec3 faceNormals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  const glm::vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Vertices come in blocks of four per face, so v / 4 selects the face and v % 4 the corner:
  // vertex 6 is corner 2 of the +X face, with texture coordinate (1, 1).
  for (int v = 0; v < 24; ++v) {
    EXPECT_EQ(m.normals[v], faceNormals[v / 4]) << v;
    EXPECT_EQ(m.uvs[v], uvs[v % 4]) << v;
  }
  EXPECT_EQ(m.positions[0], glm::vec3(-1, -1, -1));
  EXPECT_EQ(m.positions[6], glm::vec3(1, 1, 1));
  EXPECT_EQ(m.positions[17], glm::vec3(-1, 1, -1));
  // The corner order is not the same for every face: the first face is split as 0 1 2, the second
  // as 4 6 5. Each list keeps its own face winding outward.
  const std::vector<uint32_t> expected = {0,  1,  2,  0,  2,  3,  4,  6,  5,  4,  7,  6,  8,  10, 9,  8,  11, 10,
                                          12, 13, 14, 12, 14, 15, 16, 17, 18, 16, 18, 19, 20, 23, 22, 20, 22, 21};
  EXPECT_EQ(m.indices, expected);
  const MeshData box = createBox(2, 4, 6);
  // Box arguments are full extents along x, y and z, so 2, 4, 6 puts this corner at 1, 2, 3.
  EXPECT_EQ(box.positions[6], glm::vec3(1, 2, 3));
}

struct PlaneCase {
  UpAxis up;
  // Vertices 0 and 3 are opposite corners, which the two triangles share as their diagonal.
  glm::vec3 vertex0, vertex3, normal;
};

class Plane : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(Plane, CornersNormalAndRepeatingUvs) {
  const MeshData m = createPlane(3, GetParam().up);
  EXPECT_EQ(m.positions[0], GetParam().vertex0);
  EXPECT_EQ(m.positions[3], GetParam().vertex3);
  for (const glm::vec3& n : m.normals) EXPECT_EQ(n, GetParam().normal);
  // Texture coordinates run to the plane's size instead of 1, so a repeating texture tiles once
  // per unit: three times across a plane of size 3.
  EXPECT_EQ(m.uvs[1], glm::vec2(3, 0));
  EXPECT_EQ(m.uvs[3], glm::vec2(3, 3));
  EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 3, 0, 3, 2}));
}

INSTANTIATE_TEST_SUITE_P(UpAxes, Plane,
                         ::testing::Values(PlaneCase{UpAxis::Y, {-1.5f, 0, 1.5f}, {1.5f, 0, -1.5f}, {0, 1, 0}},
                                           PlaneCase{UpAxis::Z, {-1.5f, -1.5f, 0}, {1.5f, 1.5f, 0}, {0, 0, 1}},
                                           PlaneCase{UpAxis::X, {0, -1.5f, -1.5f}, {0, 1.5f, 1.5f}, {1, 0, 0}}));

TEST(Sphere, SeamColumnRepeatsAndPolesLieOnZ) {
  const MeshData m = createSphere(2, 4, 3);
  // Four longitudes make only three distinct directions, because column 3 lies on column 0 again.
  // The duplicate lets u end at 1 there while column 0 keeps u = 0.
  for (int row = 0; row < 3; ++row) expectVec3Near(m.positions[row * 4 + 3], m.positions[row * 4]);
  for (int j = 0; j < 4; ++j) {
    expectVec3Near(m.positions[j], {0, 0, 2});
    expectVec3Near(m.positions[8 + j], {0, 0, -2});
  }
  // Vertex 4 opens row 1 of rows 0 to 2, so v is 1/2.
  EXPECT_EQ(m.uvs[4], glm::vec2(0.0f, 0.5f));
  EXPECT_FLOAT_EQ(m.uvs[11].x, 1.0f);
  // Vertices 0 and 1 both sit on the pole, so this first triangle has no area yet stays in the
  // list.
  EXPECT_EQ(m.indices[0], 0u);
  EXPECT_EQ(m.indices[1], 4u);
  EXPECT_EQ(m.indices[2], 1u);
}

TEST(Cylinder, RingsAndSideTextureCoordinates) {
  // Layout for 4 segments: 0 and 1 are the cap centres, 2 to 5 the bottom cap ring, 6 to 9 the top
  // cap ring, 10 to 13 the bottom side ring, 14 to 17 the top side ring. Caps and side have
  // separate rings because their normals and texture coordinates differ.
  const MeshData m = createCylinder(1, 2, UpAxis::Y, 4);
  expectVec3Near(m.positions[0], {0, -1, 0});
  expectVec3Near(m.positions[1], {0, 1, 0});
  expectVec3Near(m.positions[2], {1, -1, 0});
  expectVec3Near(m.positions[3], {0, -1, 1});
  // u is i / (n - 1), so the last vertex of the ring, at 270 degrees, already has u = 1. One
  // segment would make that divisor zero.
  const float u[4] = {0.0f, 1.0f / 3, 2.0f / 3, 1.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(m.uvs[10 + i].x, u[i]);
    EXPECT_EQ(m.uvs[10 + i].y, 0.0f);
    EXPECT_FLOAT_EQ(m.uvs[14 + i].x, u[i]);
    EXPECT_EQ(m.uvs[14 + i].y, 1.0f);
  }
  expectVec3Near(m.normals[10], {1, 0, 0});
  EXPECT_NEAR(m.uvs[3].x, 0.5f, 1e-6f);  // bottom cap, theta 90 degrees
  EXPECT_EQ(m.uvs[3].y, 1.0f);
}

TEST(Cone, SlopedSideNormalsAndCoincidentApex) {
  const MeshData m = createCone(1, 2, UpAxis::Y, 4);
  // The side normal is (height, radius) normalized, here (2, 1) / sqrt(5), or about (0.894,
  // 0.447).
  expectVec3Near(m.normals[10], {2 / std::sqrt(5.0f), 1 / std::sqrt(5.0f), 0});
  for (int i = 0; i < 4; ++i) {
    expectVec3Near(m.positions[6 + i], {0, 1, 0});   // top cap ring
    expectVec3Near(m.positions[14 + i], {0, 1, 0});  // top side ring
  }
  EXPECT_GT(glm::length(m.normals[14] - m.normals[15]), 0.5f);  // apex vertices keep their own normals
}

TEST(Capsule, RowsRunPoleToPoleWithTheSideBandAtTheHemisphereCentres) {
  // The height of 2 is the distance between the hemisphere centres; with a radius of 0.5 at each
  // end the poles lie at 1.5 and -1.5.
  const MeshData m = createCapsule(0.5f, 2, UpAxis::Y, 4);
  const int columns = 5;
  expectVec3Near(m.positions[0], {0, 1.5f, 0});
  expectVec3Near(m.positions[49], {0, -1.5f, 0});
  for (int j = 0; j < columns; ++j) {
    // Rows 0 to 4 form the upper hemisphere and 5 to 9 the lower one; the straight side is the
    // single band between rows 4 and 5.
    EXPECT_NEAR(m.positions[4 * columns + j].y, 1.0f, 1e-6f);
    EXPECT_NEAR(m.positions[5 * columns + j].y, -1.0f, 1e-6f);
  }
  for (int row = 0; row < 10; ++row) EXPECT_NEAR(m.uvs[row * columns].y, row / 9.0f, 1e-6f);
  expectVec3Near(m.positions[4 * columns + 4], m.positions[4 * columns]);  // seam column
}

TEST(Arrow, HeadDefaultsAndPlacement) {
  // The -1 arguments ask for default head sizes, which come out here as radius 0.18 and length
  // 0.36. The head base sits 0.002 below the shaft's top, so the two bodies overlap slightly.
  const MeshData m = createArrow(0.1f, 2, UpAxis::Y, -1, -1, 4);
  expectVec3Near(m.positions[0], {0, 0, 0});            // shaft bottom centre
  expectVec3Near(m.positions[1], {0, 2, 0});            // shaft top centre
  expectVec3Near(m.positions[18], {0, 1.998f, 0});      // head base centre
  expectVec3Near(m.positions[19], {0, 2.358f, 0});      // apex
  expectVec3Near(m.positions[20], {0.18f, 1.998f, 0});  // head base ring, theta 0
  EXPECT_EQ(m.indices[48], 18u);                        // head indices follow the shaft's vertices
}

struct UpAxisCase {
  UpAxis up;
  glm::vec3 ringPointAtZero;  // bottom cap ring vertex 2 of a unit cylinder, height 2
  glm::vec3 arrowTip;
};

// The axes are permuted cyclically, which preserves handedness and thus the winding: (1, -1, 0)
// for Y becomes (0, 1, -1) for Z and (-1, 0, 1) for X.
class UpAxisPermutation : public ::testing::TestWithParam<UpAxisCase> {};

TEST_P(UpAxisPermutation, PlacesRingsAndAxis) {
  expectVec3Near(createCylinder(1, 2, GetParam().up, 8).positions[2], GetParam().ringPointAtZero);
  // The last vertex belongs to the head's top side ring, which is collapsed onto the apex, so it
  // gives the arrow's tip.
  expectVec3Near(createArrow(0.1f, 2, GetParam().up, -1, -1, 8).positions.back(), GetParam().arrowTip);
}

// The value 7 matches no enumerator and must behave like Y.
INSTANTIATE_TEST_SUITE_P(Axes, UpAxisPermutation,
                         ::testing::Values(UpAxisCase{UpAxis::Y, {1, -1, 0}, {0, 2.358f, 0}},
                                           UpAxisCase{UpAxis::Z, {0, 1, -1}, {0, 0, 2.358f}},
                                           UpAxisCase{UpAxis::X, {-1, 0, 1}, {2.358f, 0, 0}},
                                           UpAxisCase{static_cast<UpAxis>(7), {1, -1, 0}, {0, 2.358f, 0}}));

struct RefusedCase {
  const char* name;
  std::function<MeshData()> build;
  const char* builder;
  const char* value;
};

class RefusedCount : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCount, ThrowsNamingBuilderAndValue) {
  try {
    GetParam().build();
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(what.rfind(GetParam().builder, 0), 0u) << what;
    EXPECT_NE(what.find(std::string("got ") + GetParam().value), std::string::npos) << what;
  }
}

// The refused counts differ by builder: cylinder, cone and arrow refuse 1 but accept 0, while the
// capsule refuses 0 and returns an empty mesh for -1.
INSTANTIATE_TEST_SUITE_P(
    Counts, RefusedCount,
    ::testing::Values(RefusedCase{"SphereNoLongitudes", [] { return createSphere(1, 0, 8); }, "createSphere: num_longitudes", "0"},
                      RefusedCase{"SphereOneLongitude", [] { return createSphere(1, 1, 8); }, "createSphere: num_longitudes", "1"},
                      RefusedCase{"SphereNegative", [] { return createSphere(1, -2, 5); }, "createSphere: num_longitudes", "-2"},
                      RefusedCase{"SphereOneLatitude", [] { return createSphere(1, 8, 1); }, "createSphere: num_latitudes", "1"},
                      RefusedCase{"SphereNoLatitudes", [] { return createSphere(1, 8, 0); }, "createSphere: num_latitudes", "0"},
                      RefusedCase{"CapsuleNoSegments", [] { return createCapsule(1, 1, UpAxis::Y, 0); }, "createCapsule: segments", "0"},
                      RefusedCase{"CylinderOneSegment", [] { return createCylinder(1, 1, UpAxis::Y, 1); }, "createCylinder: segments", "1"},
                      RefusedCase{"ConeOneSegment", [] { return createCone(1, 1, UpAxis::Z, 1); }, "createCone: segments", "1"},
                      RefusedCase{"ArrowOneSegment", [] { return createArrow(0.1f, 1, UpAxis::Y, -1, -1, 1); }, "createArrow: segments", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedCount, VertexCountsBeyondThirtyTwoBitIndices) {
  // 100000 squared is 10 billion vertices, above the roughly 4.29 billion that 32 bits can number.
  // The refusal has to come before the arrays are allocated.
  EXPECT_THROW(createSphere(1, 100000, 100000), std::invalid_argument);
  EXPECT_THROW(createCapsule(1, 1, UpAxis::Y, std::numeric_limits<int>::max()), std::invalid_argument);
  // 2 + 4n is about 8.6 billion here, so the count must be worked out in more than 32 bits or it
  // would wrap and pass.
  EXPECT_THROW(createCylinder(1, 1, UpAxis::Y, std::numeric_limits<int>::max()), std::invalid_argument);
}

}  // namespace
}  // namespace HX::Geometry
