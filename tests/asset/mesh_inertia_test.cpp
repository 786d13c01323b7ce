#include "asset/mesh_inertia.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asset/mesh_hull.h"
#include "import_test_files.h"

namespace HX::Asset::Detail {
namespace {

using HX::Scene::MeshData;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

MeshData meshOf(std::vector<glm::vec3> positions, std::vector<uint32_t> indices) {
  MeshData m;
  m.positions = std::move(positions);
  m.indices = std::move(indices);
  return m;
}

MeshData scaled(MeshData m, float s, glm::vec3 offset = glm::vec3(0.0f)) {
  for (glm::vec3& p : m.positions) p = p * s + offset;
  return m;
}

// The unit tetrahedron, wound outward.
MeshData tetrahedron() {
  return meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2});
}

MeshData insideOutTetrahedron() {
  MeshData m = tetrahedron();
  for (size_t i = 0; i < m.indices.size(); i += 3) std::swap(m.indices[i + 1], m.indices[i + 2]);
  return m;
}

// The tetrahedron's corners alone, and with a point inside and one on an
// edge, which its hull leaves out.
MeshData tetrahedronPoints() { return meshOf(tetrahedron().positions, {}); }
MeshData tetrahedronPointsWithInnerOnes() {
  return meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.1f, 0.1f, 0.1f}, {0.5f, 0, 0}}, {});
}

// The unit cube [0, 1]^3 wound outward, without its bottom face when `open`.
MeshData cube(bool open = false) {
  MeshData m = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
                      {4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
  if (!open) m.indices.insert(m.indices.begin(), {0, 2, 1, 1, 2, 3});
  return m;
}

MeshData halfFlippedCube() {
  MeshData m = cube();
  for (size_t i = 0; i < m.indices.size(); i += 6) std::swap(m.indices[i + 1], m.indices[i + 2]);
  return m;
}

// An L-shaped prism of height 1 whose arms are 4 long and 1 wide: the
// faces' centre lies outside the solid, in the crook of the L.
MeshData longL() {
  const std::vector<glm::vec2> outline = {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}};
  const uint32_t n = static_cast<uint32_t>(outline.size());
  MeshData m;
  for (float z : {0.0f, 1.0f}) {
    for (const glm::vec2& p : outline) m.positions.emplace_back(p.x, p.y, z);
  }
  for (const auto& [a, b, c] : {std::array<uint32_t, 3>{0, 1, 2}, {0, 2, 3}, {0, 3, 5}, {3, 4, 5}}) {
    m.indices.insert(m.indices.end(), {a, c, b, a + n, b + n, c + n});
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1) % n;
    m.indices.insert(m.indices.end(), {i, j, j + n, i, j + n, i + n});
  }
  return m;
}

// A UV sphere of radius 1 with 32 meridians and 16 parallels' bands, wound
// outward: poles at +z and -z.
MeshData uvSphere() {
  constexpr int kLon = 32, kLat = 16;
  MeshData m;
  m.positions.emplace_back(0, 0, 1);
  for (int i = 1; i < kLat; ++i) {
    const double theta = M_PI * i / kLat;
    for (int j = 0; j < kLon; ++j) {
      const double phi = 2.0 * M_PI * j / kLon;
      m.positions.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    }
  }
  m.positions.emplace_back(0, 0, -1);
  const uint32_t south = static_cast<uint32_t>(m.positions.size() - 1);
  const auto at = [](int i, int j) { return static_cast<uint32_t>(1 + (i - 1) * kLon + j % kLon); };
  for (int j = 0; j < kLon; ++j) m.indices.insert(m.indices.end(), {0, at(1, j), at(1, j + 1)});
  for (int i = 1; i + 1 < kLat; ++i) {
    for (int j = 0; j < kLon; ++j) {
      m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1),
                                         at(i, j + 1)});
    }
  }
  for (int j = 0; j < kLon; ++j) m.indices.insert(m.indices.end(), {south, at(kLat - 1, j + 1), at(kLat - 1, j)});
  return m;
}

struct MassCase {
  std::string label;
  std::function<MeshData()> mesh;
  MeshInertia mode;
  double density;
  double mass;              // density times measure
  Eigen::Vector3d moments;  // principal, ascending, at `density`
  Eigen::Vector3d centre;
  std::string problem;      // a substring of the note, or "" for none
};

class MeshMassOf : public ::testing::TestWithParam<MassCase> {};

TEST_P(MeshMassOf, IsMuJoCosCompiledMass) {
  const MassCase& c = GetParam();
  const MeshMass m = meshMassOf(c.mesh(), c.mode);
  ASSERT_TRUE(m.usable) << m.problem;
  if (c.problem.empty()) {
    EXPECT_THAT(m.problem, IsEmpty());
  } else {
    EXPECT_THAT(m.problem, HasSubstr(c.problem));
  }
  const double rel = 2e-6;  // MuJoCo reads vertices as float and prints 9 digits
  EXPECT_NEAR(c.density * m.measure, c.mass, rel * c.mass);
  Eigen::Vector3d moments =
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(c.density * m.inertia, Eigen::EigenvaluesOnly).eigenvalues();
  EXPECT_LT((moments - c.moments).norm(), rel * c.moments.norm()) << moments.transpose();
  EXPECT_LT((m.centre - c.centre).norm(), 1e-6 * std::max(1.0, c.centre.norm())) << m.centre.transpose();
}

// The expected values are MuJoCo 4.0.1's compiled body_mass, body_inertia
// (sorted) and body_ipos for a free body holding one geom of the fixture
// mesh (inline vertex/face, or scale="s s s"), at density 1000 unless said.
const Eigen::Vector3d kTetCentre(0.25, 0.25, 0.25);
const Eigen::Vector3d kTetMoments(10.4166667, 10.4166667, 16.6666667);
const Eigen::Vector3d kTetShellMoments(245.281306, 245.281306, 394.337567);
const Eigen::Vector3d kTetShellCentre = Eigen::Vector3d::Constant(0.262891712);
const Eigen::Vector3d kOpenCubeCentre(0.5, 0.5, 0.5875);
const Eigen::Vector3d kOpenCubeMoments(123.975391, 123.975391, 147.083333);
const Eigen::Vector3d kCubeCentre = Eigen::Vector3d::Constant(0.5);
const Eigen::Vector3d kCubeMoments = Eigen::Vector3d::Constant(166.666667);
const Eigen::Vector3d kSphereMoments(1627.7408, 1632.96144, 1632.96144);
const Eigen::Vector3d kOrigin = Eigen::Vector3d::Zero();
const char* kOpen = "it is not closed (4 of its edges border one face only), so it bounds no solid; MuJoCo's "
                    "inertia=\"exact\" value is used";
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshMassOf,
    ::testing::Values(
        // Convex and closed: every solid mode gives the tetrahedron.
        MassCase{"TetrahedronLegacy", tetrahedron, MeshInertia::LEGACY, 1000, 166.666667, kTetMoments, kTetCentre},
        MassCase{"TetrahedronExact", tetrahedron, MeshInertia::EXACT, 1000, 166.666667, kTetMoments, kTetCentre},
        MassCase{"TetrahedronConvex", tetrahedron, MeshInertia::CONVEX, 1000, 166.666667, kTetMoments, kTetCentre},
        MassCase{"TetrahedronShell", tetrahedron, MeshInertia::SHELL, 1000, 2366.0254, kTetShellMoments,
                 kTetShellCentre},
        // Wound inward: legacy does not mind; MuJoCo refuses it under exact
        // ("mesh volume is negative"), which is said and mended.
        MassCase{"InsideOutLegacy", insideOutTetrahedron, MeshInertia::LEGACY, 1000, 166.666667, kTetMoments,
                 kTetCentre},
        MassCase{"InsideOutExactTurnedOutward", insideOutTetrahedron, MeshInertia::EXACT, 1000, 166.666667,
                 kTetMoments, kTetCentre, "its faces wind inward"},
        // Vertices only: the hull, in every mode.
        MassCase{"PointsLegacy", tetrahedronPoints, MeshInertia::LEGACY, 1000, 166.666667, kTetMoments, kTetCentre},
        MassCase{"PointsExact", tetrahedronPoints, MeshInertia::EXACT, 1000, 166.666667, kTetMoments, kTetCentre},
        MassCase{"PointsConvex", tetrahedronPoints, MeshInertia::CONVEX, 1000, 166.666667, kTetMoments, kTetCentre},
        MassCase{"PointsShell", tetrahedronPoints, MeshInertia::SHELL, 1000, 2366.0254, kTetShellMoments,
                 kTetShellCentre},
        MassCase{"PointsWithInnerOnesLegacy", tetrahedronPointsWithInnerOnes, MeshInertia::LEGACY, 1000, 166.666667,
                 kTetMoments, kTetCentre},
        MassCase{"PointsWithInnerOnesShell", tetrahedronPointsWithInnerOnes, MeshInertia::SHELL, 1000, 2366.0254,
                 kTetShellMoments, kTetShellCentre},
        // A unit sphere mesh (1 056 faces): convex, so legacy is its volume.
        MassCase{"SphereLegacy", uvSphere, MeshInertia::LEGACY, 1000, 4121.94166, kSphereMoments, kOrigin},
        MassCase{"SphereExact", uvSphere, MeshInertia::EXACT, 1000, 4121.94166, kSphereMoments, kOrigin},
        MassCase{"SphereConvex", uvSphere, MeshInertia::CONVEX, 1000, 4121.94166, kSphereMoments, kOrigin},
        MassCase{"SphereShell", uvSphere, MeshInertia::SHELL, 1000, 12465.6939, {8209.67426, 8228.09387, 8228.09387},
                 kOrigin},
        // Open: MuJoCo's exact is its legacy here (pyramids from the centre,
        // all positive); the note says the surface bounds no solid.
        MassCase{"OpenCubeLegacy", [] { return cube(true); }, MeshInertia::LEGACY, 1000, 804.166667, kOpenCubeMoments,
                 kOpenCubeCentre},
        MassCase{"OpenCubeExact", [] { return cube(true); }, MeshInertia::EXACT, 1000, 804.166667, kOpenCubeMoments,
                 kOpenCubeCentre, kOpen},
        MassCase{"OpenCubeConvex", [] { return cube(true); }, MeshInertia::CONVEX, 1000, 1000, kCubeMoments,
                 kCubeCentre},
        MassCase{"OpenCubeShell", [] { return cube(true); }, MeshInertia::SHELL, 1000, 5000,
                 {1283.33333, 1283.33333, 1500}, {0.5, 0.5, 0.6}},
        // Not convex: legacy over-counts where the centre sees faces from
        // outside; exact is the solid; convex its hull.
        MassCase{"LongLLegacy", longL, MeshInertia::LEGACY, 1000, 8655.81395, {5605.86932, 16739.6899, 21013.3112},
                 {1.41395349, 1.41395349, 0.5}},
        MassCase{"LongLExact", longL, MeshInertia::EXACT, 1000, 7000, {4880.95238, 15166.6667, 18880.9524},
                 {1.35714286, 1.35714286, 0.5}},
        MassCase{"LongLConvex", longL, MeshInertia::CONVEX, 1000, 11500, {8644.92754, 18916.6667, 25644.9275},
                 {1.60869565, 1.60869565, 0.5}},
        MassCase{"LongLShell", longL, MeshInertia::SHELL, 1000, 30000, {28066.6667, 76666.6667, 95066.6667},
                 {1.4, 1.4, 0.5}},
        // Faces wound against each other: MuJoCo refuses exact ("mesh
        // volume is too small"); legacy's mass is used and said.
        MassCase{"HalfFlippedExactAsLegacy", halfFlippedCube, MeshInertia::EXACT, 1000, 1000, kCubeMoments,
                 kCubeCentre, "not consistently oriented, which MuJoCo's inertia=\"exact\" refuses; its "
                              "inertia=\"legacy\" mass is used"},
        // Far from a metre, or from the origin: the values MuJoCo computes.
        MassCase{"HugeTetrahedron", [] { return scaled(tetrahedron(), 1e10f); }, MeshInertia::LEGACY, 1000,
                 1.66666667e32, kTetMoments * 1e50, kTetCentre * 1e10},
        MassCase{"HugeCubeExact", [] { return scaled(cube(), 1e10f); }, MeshInertia::EXACT, 1000, 1e33,
                 kCubeMoments * 1e50, kCubeCentre * 1e10},
        MassCase{"HugeCubeConvex", [] { return scaled(cube(), 1e10f); }, MeshInertia::CONVEX, 1000, 1e33,
                 kCubeMoments * 1e50, kCubeCentre * 1e10},
        MassCase{"HugeCubeShell", [] { return scaled(cube(), 1e10f); }, MeshInertia::SHELL, 1000, 6e23,
                 Eigen::Vector3d::Constant(1666.66667e40), kCubeCentre * 1e10},
        MassCase{"CubeFarFromTheOrigin", [] { return scaled(cube(), 1.0f, glm::vec3(1e6f)); }, MeshInertia::LEGACY,
                 1000, 1000, kCubeMoments, kCubeCentre + Eigen::Vector3d::Constant(1e6)},
        MassCase{"MillimetreTetrahedron", [] { return scaled(tetrahedron(), 1e-3f); }, MeshInertia::LEGACY, 1000,
                 1.66666667e-7, kTetMoments * 1e-15, kTetCentre * 1e-3},
        // Volume 4.5e-15, just above MuJoCo's smallest; its body would be
        // too light at density 1000, so MuJoCo was given 1e30.
        MassCase{"TinyTetrahedron", [] { return scaled(tetrahedron(), 3e-5f); }, MeshInertia::LEGACY, 1e30, 4.5e15,
                 {253125, 253125, 405000}, kTetCentre * 3e-5},
        MassCase{"TinierTetrahedronShell", [] { return scaled(tetrahedron(), 1e-5f); }, MeshInertia::SHELL, 1e30,
                 2.3660254e20, kTetShellMoments * 1e7, kTetShellCentre * 1e-5}),
    [](const auto& info) { return info.param.label; });

struct RefusalCase {
  std::string label;
  std::function<MeshData()> mesh;
  MeshInertia mode;
  std::string problem;  // a substring
};

class MeshMassRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MeshMassRefused, SaysWhy) {
  const RefusalCase& c = GetParam();
  const MeshMass m = meshMassOf(c.mesh(), c.mode);
  EXPECT_FALSE(m.usable);
  EXPECT_THAT(m.problem, HasSubstr(c.problem));
}

MeshData square() { return meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2}); }

// MuJoCo 4.0.1 refuses each of these too: a volume below 1e-15 ("mesh
// volume is too small"), an area below it ("mesh surface area is too
// small"), coplanar or too few points ("cannot compute convex hull").
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshMassRefused,
    ::testing::Values(
        RefusalCase{"TinyLegacy", [] { return scaled(tetrahedron(), 1e-5f); }, MeshInertia::LEGACY,
                    "its volume 1.67e-16 is below MuJoCo's smallest mesh volume, 1e-15"},
        RefusalCase{"TinyExact", [] { return scaled(tetrahedron(), 1e-5f); }, MeshInertia::EXACT,
                    "its volume 1.67e-16 is below"},
        RefusalCase{"TinyConvex", [] { return scaled(tetrahedron(), 1e-5f); }, MeshInertia::CONVEX,
                    "its volume 1.67e-16 is below"},
        RefusalCase{"TinyShell", [] { return scaled(tetrahedron(), 1e-8f); }, MeshInertia::SHELL,
                    "its area 2.37e-16 is below MuJoCo's smallest mesh area, 1e-15"},
        RefusalCase{"FlatLegacy", square, MeshInertia::LEGACY, "it bounds no volume (it is flat)"},
        RefusalCase{"FlatExact", square, MeshInertia::EXACT, "it bounds no positive volume (signed volume 0;"},
        RefusalCase{"FlatConvex", square, MeshInertia::CONVEX, "its convex hull is flat"},
        RefusalCase{"OpenInsideOutExact",
                    [] {
                      MeshData m = cube(true);
                      for (size_t i = 0; i < m.indices.size(); i += 3) std::swap(m.indices[i + 1], m.indices[i + 2]);
                      return m;
                    },
                    MeshInertia::EXACT, "it bounds no positive volume (signed volume -0.804167;"},
        RefusalCase{"CoplanarPoints", [] { return meshOf(square().positions, {}); }, MeshInertia::LEGACY,
                    "it has no faces, and its 4 vertices have no convex hull"},
        RefusalCase{"ThreePoints", [] { return meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}); }, MeshInertia::SHELL,
                    "its 3 vertices have no convex hull"},
        RefusalCase{"Nothing", [] { return MeshData{}; }, MeshInertia::LEGACY, "it has no triangles"}),
    [](const auto& info) { return info.param.label; });

// The hull mesh stands for a mesh of vertices only everywhere a mesh goes:
// closed, outward, flat-shaded, its corners input points.
TEST(ConvexHullMesh, IsTheClosedOutwardHullOfThePoints) {
  const std::optional<MeshData> hull = convexHullMesh(tetrahedronPointsWithInnerOnes().positions);
  ASSERT_TRUE(hull);
  ASSERT_EQ(hull->indices.size(), 12u);
  EXPECT_EQ(hull->positions.size(), 12u);  // three per face: the normals are per face
  ASSERT_EQ(hull->normals.size(), hull->positions.size());
  const glm::vec3 inside(0.2f);
  for (size_t i = 0; i < hull->indices.size(); i += 3) {
    const glm::vec3& a = hull->positions[hull->indices[i]];
    const glm::vec3& b = hull->positions[hull->indices[i + 1]];
    const glm::vec3& c = hull->positions[hull->indices[i + 2]];
    const glm::vec3 n = glm::cross(b - a, c - a);
    EXPECT_GT(glm::dot(n, a - inside), 0.0f) << "face " << i / 3 << " faces inward";
    for (size_t k = i; k < i + 3; ++k) EXPECT_GT(glm::dot(hull->normals[hull->indices[k]], n), 0.0f);
  }
  const MeshMass m = meshMassOf(*hull, MeshInertia::EXACT);
  EXPECT_NEAR(m.measure, 1.0 / 6.0, 1e-12);
  EXPECT_THAT(m.problem, IsEmpty());
  EXPECT_FALSE(convexHullMesh(square().positions));
}

// A bounded hull keeps at most its bound of the input points, chosen as
// MuJoCo 4.0.1 chooses them where the choice is clear (the volumes and
// centres are its compiled ones for the same points and maxhullvert): the
// corner tetrahedron of the cube that qhull's initial simplex gives, then
// the farthest corner; a tetrahedron with one point far outside a face and
// one barely outside it keeps the far one.
struct BoundedHullCase {
  const char* label;
  std::vector<glm::vec3> points;
  size_t bound;
  size_t vertices;  // of the bounded hull
  double volume;
  std::optional<glm::dvec3> centre;  // where the choice of points settles it
};

// The cube's corners in the order 4x + 2y + z, x, y, z in {-0.5, 0.5}.
std::vector<glm::vec3> cubeCorners() {
  std::vector<glm::vec3> c;
  for (float x : {-0.5f, 0.5f})
    for (float y : {-0.5f, 0.5f})
      for (float z : {-0.5f, 0.5f}) c.emplace_back(x, y, z);
  return c;
}

class BoundedHull : public ::testing::TestWithParam<BoundedHullCase> {};

TEST_P(BoundedHull, KeepsAtMostItsBoundOfTheInputPoints) {
  const BoundedHullCase& c = GetParam();
  const std::optional<MeshData> hull = convexHullMesh(c.points, c.bound);
  ASSERT_TRUE(hull);
  const DistinctPositions corners = distinctPositionsOf(hull->positions);
  EXPECT_EQ(corners.points.size(), c.vertices);
  for (const glm::vec3& p : corners.points) {
    EXPECT_NE(std::find(c.points.begin(), c.points.end(), p), c.points.end()) << "not an input point";
  }
  const MeshMass m = meshMassOf(*hull, MeshInertia::EXACT);
  EXPECT_THAT(m.problem, IsEmpty());
  EXPECT_NEAR(m.measure, c.volume, 1e-6);
  if (c.centre) {
    EXPECT_LT((m.centre - Eigen::Vector3d(c.centre->x, c.centre->y, c.centre->z)).norm(), 1e-6);
  }
  // The triangle list bounds the same solid.
  const std::optional<MeshData> triangles = convexHullTriangles(c.points, c.bound);
  ASSERT_TRUE(triangles);
  EXPECT_NEAR(meshMassOf(*triangles, MeshInertia::EXACT).measure, c.volume, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Points, BoundedHull,
    ::testing::Values(
        BoundedHullCase{"CubeFour", cubeCorners(), 4, 4, 1.0 / 6.0, glm::dvec3(-0.25)},
        BoundedHullCase{"CubeFive", cubeCorners(), 5, 5, 0.5, glm::dvec3(-1.0 / 12.0)},
        BoundedHullCase{"CubeSix", cubeCorners(), 6, 6, 2.0 / 3.0, std::nullopt},
        BoundedHullCase{"CubeSeven", cubeCorners(), 7, 7, 5.0 / 6.0, std::nullopt},
        BoundedHullCase{"CubeEightIsWhole", cubeCorners(), 8, 8, 1.0, glm::dvec3(0.0)},
        BoundedHullCase{"CubeUnbounded", cubeCorners(), kUnboundedHull, 8, 1.0, glm::dvec3(0.0)},
        BoundedHullCase{"OutliersFour", HX::Test::tetrahedronWithOutliers(), 4, 4, 1.0 / 6.0, glm::dvec3(0.25)},
        BoundedHullCase{"OutliersFiveKeepTheFarOne", HX::Test::tetrahedronWithOutliers(), 5, 5, 0.25,
                        glm::dvec3(0.2916666667)},
        BoundedHullCase{"OutliersSixIsWhole", HX::Test::tetrahedronWithOutliers(), 6, 6, 0.2541666677,
                        glm::dvec3(0.2954918043, 0.2948770499, 0.2890163928)}),
    [](const auto& info) { return std::string(info.param.label); });

// Bit-identical positions are one, and -0 is +0; nearly equal ones are not.
TEST(DistinctPositions, AreTheBitwiseDifferentOnesInFirstSeenOrder) {
  const std::vector<glm::vec3> in = {
      {1, 2, 3}, {0, 0, 0}, {1, 2, 3}, {-0.0f, 0, 0}, {1, 2, std::nextafter(3.0f, 4.0f)}};
  const DistinctPositions d = distinctPositionsOf(in);
  EXPECT_EQ(d.points.size(), 3u);
  EXPECT_EQ(d.ids, (std::vector<uint32_t>{0, 1, 0, 1, 2}));
}

}  // namespace
}  // namespace HX::Asset::Detail
