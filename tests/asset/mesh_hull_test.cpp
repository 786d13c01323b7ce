#include "asset/mesh_hull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <glm/geometric.hpp>
#include <optional>
#include <random>
#include <vector>

namespace HX::Asset::Detail {
namespace {

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every normal and tangent of a hull mesh is a finite unit vector, and the
// normals point away from the hull's inside (the mean of its points).
void expectFiniteOutwardNormals(const HX::Scene::MeshData& m) {
  ASSERT_EQ(m.normals.size(), m.positions.size());
  ASSERT_EQ(m.tangents.size(), m.positions.size());
  size_t bad = 0;
  for (size_t i = 0; i < m.positions.size(); ++i) {
    const glm::vec4& t = m.tangents[i];
    if (!finite(m.normals[i]) || !finite(glm::vec3(t)) || std::abs(glm::length(m.normals[i]) - 1.0f) > 1e-4f) ++bad;
  }
  EXPECT_EQ(bad, 0u) << "of " << m.positions.size() << " vertices";
  glm::dvec3 centre(0.0);
  for (const glm::vec3& p : m.positions) centre += glm::dvec3(p);
  centre /= double(m.positions.size());
  // Slivers (a rounded-off corner of a dense sphere) may face along the
  // surface; anything of area faces out.
  double inward = 0.0, total = 0.0;
  for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const glm::dvec3 a(m.positions[m.indices[t]]), b(m.positions[m.indices[t + 1]]), c(m.positions[m.indices[t + 2]]);
    const double area = glm::length(glm::cross(b - a, c - a)) / 2.0;
    total += area;
    if (glm::dot(glm::dvec3(m.normals[m.indices[t]]), (a + b + c) / 3.0 - centre) < 0.0) inward += area;
  }
  EXPECT_LT(inward, 1e-6 * total);
}

// Points a few float steps apart, and a dense sphere: hulls whose faces are
// slivers with corners that round to one line.
struct HullCase {
  const char* name;
  std::vector<glm::vec3> points;
};

std::vector<glm::vec3> nearCoincidentCluster() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> steps(-3, 3);
  std::vector<glm::vec3> points;
  const glm::vec3 at(1000.0f, -2000.0f, 500.0f);
  for (int i = 0; i < 400; ++i) {
    glm::vec3 p = at;
    for (int k = 0; k < 3; ++k)
      for (int s = steps(random); s != 0; s += s > 0 ? -1 : 1) p[k] = std::nextafter(p[k], s > 0 ? 1e9f : -1e9f);
    points.push_back(p);
  }
  return points;
}

// A lattice of k^3 points one float step apart along each axis: every
// face of their hull is a grid of collinear corners.
std::vector<glm::vec3> ulpLattice(int k, glm::vec3 at) {
  std::vector<glm::vec3> points;
  glm::vec3 p = at;
  for (int x = 0; x < k; ++x, p.x = std::nextafter(p.x, 1e9f)) {
    p.y = at.y;
    for (int y = 0; y < k; ++y, p.y = std::nextafter(p.y, 1e9f)) {
      p.z = at.z;
      for (int z = 0; z < k; ++z, p.z = std::nextafter(p.z, 1e9f)) points.push_back(p);
    }
  }
  return points;
}

// Gaussian points around `at` of spread `scale`, projected onto the sphere of
// that radius when `onSphere`.
std::vector<glm::vec3> randomPoints(size_t n, glm::vec3 at, float scale, bool onSphere, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<glm::vec3> points;
  points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    glm::vec3 d(gauss(random), gauss(random), gauss(random));
    if (onSphere) d = glm::normalize(d);
    points.push_back(at + scale * d);
  }
  return points;
}

class HullNormalsTest : public ::testing::TestWithParam<HullCase> {};

TEST_P(HullNormalsTest, AreFiniteAndOutward) {
  const std::optional<HX::Scene::MeshData> hull = convexHullMesh(GetParam().points);
  ASSERT_TRUE(hull.has_value());
  ASSERT_FALSE(hull->indices.empty());
  expectFiniteOutwardNormals(*hull);
}

INSTANTIATE_TEST_SUITE_P(
    PointSets, HullNormalsTest,
    ::testing::Values(HullCase{"NearCoincidentCluster", nearCoincidentCluster()},
                      HullCase{"UlpLattice", ulpLattice(5, {1000, -2000, 500})},
                      HullCase{"TightCluster", randomPoints(2000, {100, 50, -70}, 1e-5f, false, 1)},
                      HullCase{"SmallCluster", randomPoints(2000, {100, 50, -70}, 3e-5f, false, 2)},
                      HullCase{"RandomSphere", randomPoints(1000000, {0, 0, 0}, 1.0f, true, 3)},
                      HullCase{"UlpLatticeNearZero", ulpLattice(4, {1e-30f, 1e-30f, 1e-30f})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX::Asset::Detail
