// Convex hulls and their solids: a box's corners among interior points give
// the box (volume, centre, inertia), flat or broken point sets give no solid,
// and solids combine by the parallel axis theorem.

#include "foundation/convex_hull.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace HX::Geometry {
namespace {

// Corners of the box [0, a] x [0, b] x [0, c] shifted by `at`, plus points
// inside it that the hull must drop.
std::vector<glm::dvec3> boxPoints(double a, double b, double c, const glm::dvec3& at) {
  std::vector<glm::dvec3> points;
  for (int k = 0; k < 8; ++k) points.push_back(at + glm::dvec3(k & 1 ? a : 0, k & 2 ? b : 0, k & 4 ? c : 0));
  points.push_back(at + glm::dvec3(a, b, c) * 0.5);
  points.push_back(at + glm::dvec3(a * 0.2, b * 0.7, c * 0.4));
  return points;
}

TEST(ConvexHullTest, BoxHullHasTheBoxsVolumeCentreAndInertia) {
  const double a = 0.2, b = 0.1, c = 0.3;
  const std::vector<glm::dvec3> points = boxPoints(a, b, c, {1, -2, 3});
  const ConvexPolytope hull = convexHullOf(points);
  EXPECT_EQ(hull.vertices.size(), 8U);
  for (const glm::dvec3& p : hull.vertices) EXPECT_EQ(std::count(points.begin(), points.end(), p), 1) << p.x;
  EXPECT_EQ(hull.numPolygons(), 6U);
  const std::optional<SolidMass> solid = solidOf(hull);
  ASSERT_TRUE(solid);
  // Exact to rounding, not to the hull computer's grid (1e-4 of the extent).
  const double v = a * b * c;
  EXPECT_NEAR(solid->mass, v, 1e-12 * v);
  EXPECT_NEAR(glm::length(solid->centre - glm::dvec3(1.1, -1.95, 3.15)), 0.0, 1e-12);
  const glm::dvec3 moments = v / 12.0 * glm::dvec3(b * b + c * c, a * a + c * c, a * a + b * b);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(solid->inertia[i][j], i == j ? moments[i] : 0.0, 1e-12 * moments.z) << i << j;
  }
}

// Float points read in place give the hull of the same points as doubles:
// the same vertices (input points, exactly) and faces.
TEST(ConvexHullTest, FloatPointsGiveTheHullTheirDoublesGive) {
  const std::vector<glm::dvec3> points = boxPoints(0.2, 0.1, 0.3, {1, -2, 3});
  const std::vector<glm::vec3> floats(points.begin(), points.end());
  const ConvexPolytope fromFloats = convexHullOf(std::span<const glm::vec3>(floats));
  const ConvexPolytope fromDoubles = convexHullOf(std::vector<glm::dvec3>(floats.begin(), floats.end()));
  EXPECT_EQ(fromFloats.vertices, fromDoubles.vertices);
  EXPECT_EQ(fromFloats.polygon_indices, fromDoubles.polygon_indices);
  EXPECT_EQ(fromFloats.polygon_offsets, fromDoubles.polygon_offsets);
  ASSERT_EQ(fromFloats.vertices.size(), 8U);
  for (const glm::dvec3& v : fromFloats.vertices) {
    EXPECT_EQ(std::count(floats.begin(), floats.end(), glm::vec3(v)), 1) << v.x << " " << v.y << " " << v.z;
  }
}

TEST(ConvexHullTest, FlatFewOrNonFinitePointsGiveNoSolid) {
  const std::vector<glm::dvec3> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}};
  EXPECT_FALSE(solidOf(convexHullOf(square)));
  EXPECT_TRUE(convexHullOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).vertices.empty());
  std::vector<glm::dvec3> broken = boxPoints(1, 1, 1, {0, 0, 0});
  broken[3].y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(convexHullOf(broken).vertices.empty());
}

TEST(ConvexHullTest, CombinedSolidsMoveTheirInertiaToTheCommonCentre) {
  // Two point-like masses 1 and 3 on the x axis, 4 apart: centre at x = 3,
  // inertia about y and z 1*9 + 3*1 = 12, plus their own 0.5 each.
  const glm::dmat3 own(0.5);
  const SolidMass total = combineSolids({{1.0, {0, 0, 0}, own}, {3.0, {4, 0, 0}, own}});
  EXPECT_DOUBLE_EQ(total.mass, 4.0);
  EXPECT_DOUBLE_EQ(total.centre.x, 3.0);
  EXPECT_DOUBLE_EQ(total.inertia[0][0], 1.0);
  EXPECT_DOUBLE_EQ(total.inertia[1][1], 13.0);
  EXPECT_DOUBLE_EQ(total.inertia[2][2], 13.0);
  EXPECT_EQ(combineSolids({}).mass, 0.0);
}

}  // namespace
}  // namespace HX::Geometry
