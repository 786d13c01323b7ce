/*
 * Checks the wireframe builders in HX::Scene::DebugGeometry, which append line segments to two
 * parallel vectors of start and end points. Each table row holds a builder call, the number of
 * segments that call must add, and the positions of selected segments. One parameterized test runs
 * the rows: it puts a marker pair in the vectors, calls the builder, checks both sizes, then
 * compares the pinned segments by index. The order in which a builder emits its segments is
 * therefore part of what is tested, and reordering them breaks rows even when the picture looks
 * the same.
 */
#include "app/debug_geometry.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace G = HX::Scene::DebugGeometry;
using glm::vec3;

// Entry i of starts and entry i of ends form one segment, so both vectors must stay the same
// length.
struct Lines {
  std::vector<vec3> starts;
  std::vector<vec3> ends;
};

// The 1e-4 tolerance is absolute. It has to stay below the smallest values the table pins, such as
// the 0.0005 half extent of OrthographicZeroSize and the 0.00072 view line of
// GlyphSizeZeroUsesTheMinimum, or those rows would also accept zero.
void expectNear(const vec3& actual, const vec3& expected, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4f) << what << " component " << i;
}

// One builder call with the number of segments it must append and some of
// those segments (index, start, end) pinned.
struct Pinned {
  // Counts from the first segment the builder adds; the test itself skips the marker pair.
  size_t index;
  vec3 start;
  vec3 end;
};
struct ShapeCase {
  const char* name;
  // Receives the prefilled lists and passes both vectors to one builder. The lambdas in the table
  // capture nothing, so a stored row depends on no local variable.
  std::function<void(Lines&)> build;
  // Zero means the builder must leave the lists as they were, which is how the rows for too few
  // segments or a too small radius or length are written.
  size_t count;
  // May be empty, in which case only the segment count and the marker pair are checked.
  std::vector<Pinned> pinned;
};

class DebugGeometryShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DebugGeometryShape, AppendsItsSegmentsInOrder) {
  const ShapeCase& c = GetParam();
  Lines lines;
  // What is already in the lists stays untouched at the front.
  lines.starts.push_back(vec3(7.0f));
  lines.ends.push_back(vec3(8.0f));
  c.build(lines);
  // These two size checks must be ASSERT and come first: they end the test on a mismatch, so the
  // indexing below can't run past the end of either vector.
  ASSERT_EQ(lines.starts.size(), c.count + 1);
  ASSERT_EQ(lines.ends.size(), c.count + 1);
  EXPECT_EQ(lines.starts[0], vec3(7.0f));
  EXPECT_EQ(lines.ends[0], vec3(8.0f));
  for (const Pinned& p : c.pinned) {
    // The + 1 steps over the marker pair, so pinned segment 0 is read from element 1.
    expectNear(lines.starts[p.index + 1], p.start, "start of segment " + std::to_string(p.index));
    expectNear(lines.ends[p.index + 1], p.end, "end of segment " + std::to_string(p.index));
  }
}

const vec3 O(0.0f);
// Radius of the circle at the end of a cone of length 2 with a half angle of 0.5 radians, as used
// by ConeCircleSlantsAxis.
const float kConeR = 2.0f * std::tan(0.5f);  // 1.0926
// Computed from a float angle instead of typed as a decimal. Near 90 degrees the tangent is so
// steep (slope about 13,000) that one float step in the angle, 1.2e-7, moves the result by about
// 0.0016, well beyond the 1e-4 tolerance.
const float kTan89_5 = std::tan(1.5620697f);

// The counts follow from the parts of each shape. A sphere is three circles, so 3 * 16 = 48. An
// arrow is a shaft plus four head lines, 5. A cone is its circle plus four slants and an axis, so
// 4 + 4 + 1 = 9 and 64 + 4 + 1 = 69; with a zero angle or two segments the circle drops out and 5
// remain. The last argument turns each row's name into the test name, so names must be unique and
// valid in googletest.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DebugGeometryShape,
    ::testing::Values(
        ShapeCase{"LineAppendsOne", [](Lines& l) { G::appendLine(l.starts, l.ends, vec3(1, 2, 3), vec3(4, 5, 6)); },
                  1, {{0, {1, 2, 3}, {4, 5, 6}}}},
        // appendCircle through the sphere: three circles of 16, XY first.
        ShapeCase{"SphereThreeCircles", [](Lines& l) { G::appendSphereWire(l.starts, l.ends, vec3(1, 1, 1), 1.0f, 16); },
                  48,
                  {{0, {2, 1, 1}, {1 + std::cos(0.3926991f), 1 + std::sin(0.3926991f), 1}},
                   {15, {1 + std::cos(15 * 0.3926991f), 1 + std::sin(15 * 0.3926991f), 1}, {2, 1, 1}},
                   {16, {2, 1, 1}, {1 + std::cos(0.3926991f), 1, 1 + std::sin(0.3926991f)}},
                   {32, {1, 2, 1}, {1, 1 + std::cos(0.3926991f), 1 + std::sin(0.3926991f)}}}},
        ShapeCase{"SphereTriangles", [](Lines& l) { G::appendSphereWire(l.starts, l.ends, O, 1.0f, 3); }, 9, {}},
        ShapeCase{"SphereTwoSegmentsNothing", [](Lines& l) { G::appendSphereWire(l.starts, l.ends, O, 1.0f, 2); }, 0,
                  {}},
        ShapeCase{"SphereRadiusAtThresholdNothing",
                  [](Lines& l) { G::appendSphereWire(l.starts, l.ends, O, 1e-5f, 16); }, 0, {}},
        ShapeCase{"ArrowZeroDirectionFallsBackToMinusZ",
                  [](Lines& l) { G::appendDirectionArrowWire(l.starts, l.ends, O, vec3(0.0f), 1.0f); },
                  5,
                  {{0, {0, 0, 0}, {0, 0, -1}},
                   {1, {0, 0, -1}, {-0.08f, 0, -0.82f}},
                   {2, {0, 0, -1}, {0.08f, 0, -0.82f}},
                   {3, {0, 0, -1}, {0, 0.08f, -0.82f}},
                   {4, {0, 0, -1}, {0, -0.08f, -0.82f}}}},
        ShapeCase{"ArrowAlongYSwitchesTheReferenceAxis",
                  [](Lines& l) { G::appendDirectionArrowWire(l.starts, l.ends, O, vec3(0, 1, 0), 1.0f); },
                  5,
                  {{1, {0, 1, 0}, {0, 0.82f, 0.08f}},
                   {2, {0, 1, 0}, {0, 0.82f, -0.08f}},
                   {3, {0, 1, 0}, {0.08f, 0.82f, 0}},
                   {4, {0, 1, 0}, {-0.08f, 0.82f, 0}}}},
        ShapeCase{"ArrowZeroLengthNothing",
                  [](Lines& l) { G::appendDirectionArrowWire(l.starts, l.ends, O, vec3(1, 0, 0), 0.0f); }, 0, {}},
        ShapeCase{"ArrowNegativeLengthNothing",
                  [](Lines& l) { G::appendDirectionArrowWire(l.starts, l.ends, O, vec3(1, 0, 0), -1.0f); }, 0, {}},
        ShapeCase{"ArrowLengthAtThresholdNothing",
                  [](Lines& l) { G::appendDirectionArrowWire(l.starts, l.ends, O, vec3(1, 0, 0), 1e-5f); }, 0, {}},
        ShapeCase{"ConeCircleSlantsAxis",
                  [](Lines& l) { G::appendConeWire(l.starts, l.ends, O, vec3(0, 0, -1), 2.0f, 0.5f, 4); },
                  9,
                  {{0, {-kConeR, 0, -2}, {0, kConeR, -2}},
                   {4, {0, 0, 0}, {-kConeR, 0, -2}},
                   {5, {0, 0, 0}, {0, kConeR, -2}},
                   {6, {0, 0, 0}, {kConeR, 0, -2}},
                   {7, {0, 0, 0}, {0, -kConeR, -2}},
                   {8, {0, 0, 0}, {0, 0, -2}}}},
        ShapeCase{"ConeZeroAngleSlantsOnTheAxis",
                  [](Lines& l) { G::appendConeWire(l.starts, l.ends, O, vec3(0, 0, -1), 2.0f, 0.0f, 16); },
                  5,
                  {{0, {0, 0, 0}, {0, 0, -2}}, {4, {0, 0, 0}, {0, 0, -2}}}},
        ShapeCase{"ConeTwoSegmentsNoCircle",
                  [](Lines& l) { G::appendConeWire(l.starts, l.ends, O, vec3(0, 0, -1), 2.0f, 0.5f, 2); }, 5, {}},
        ShapeCase{"SpotLightCone",
                  [](Lines& l) { G::appendConeWire(l.starts, l.ends, O, vec3(1, 0, 0), 10.0f, 0.5236f, 64); }, 69,
                  {}},
        ShapeCase{"GlyphBodyFirstViewLineFifth",
                  [](Lines& l) { G::appendCameraGlyphWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 1.0f); },
                  8,
                  {{0, {-0.12f, 0.36f, -0.24f}, {-0.12f, 0.36f, 0.24f}},
                   {4, {0, 0, 0}, {0.72f, 0, 0}},
                   {7, {-0.12f, 0.36f, 0.52f}, {-0.12f, -0.36f, 0.52f}}}},
        ShapeCase{"GlyphSizeZeroUsesTheMinimum",
                  [](Lines& l) { G::appendCameraGlyphWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 0.0f); },
                  8, {{4, {0, 0, 0}, {0.00072f, 0, 0}}}},
        // Up parallel to forward: R = (1, 0, 0), U = cross(R, F) = (0, 0, 1).
        ShapeCase{"GlyphUpParallelToForward",
                  [](Lines& l) { G::appendCameraGlyphWire(l.starts, l.ends, O, vec3(0, 1, 0), vec3(0, 1, 0), 1.0f); },
                  8, {{0, {-0.36f, -0.12f, -0.24f}, {-0.36f, -0.12f, 0.24f}}}},
        ShapeCase{"PerspectiveFrustum",
                  [](Lines& l) {
                    // Half the field of view is 45 degrees, whose tangent is 1, so at near 1 the
                    // half height is 1 and aspect 2 makes the half width 2. At far 10 both grow
                    // tenfold, which gives the corner (10, 20, -10). With forward +X and up +Z,
                    // the left side is +Y.
                    G::appendPerspectiveFrustumWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 1.5707964f, 2.0f,
                                                    1.0f, 10.0f);
                  },
                  12, {{0, {1, 2, -1}, {1, 2, 1}}, {8, {1, 2, -1}, {10, 20, -10}}}},
        ShapeCase{"PerspectiveZeroFovUsesHalfADegree",
                  [](Lines& l) {
                    // The limit applies to the half angle: 0.008726646 radians is 0.5 degrees, so
                    // the frustum keeps a small opening instead of collapsing onto its axis.
                    G::appendPerspectiveFrustumWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 0.0f, 1.0f,
                                                    1.0f, 10.0f);
                  },
                  12, {{0, {1, std::tan(0.008726646f), -std::tan(0.008726646f)}, {1, std::tan(0.008726646f),
                                                                                    std::tan(0.008726646f)}}}},
        ShapeCase{"PerspectiveWideFovUses89AndAHalfDegrees",
                  [](Lines& l) {
                    // Half of 3.13 is 1.565 radians, above the 1.5620697 (89.5 degrees) limit, so
                    // the limit decides the corner: about 114.6 at near 1.
                    G::appendPerspectiveFrustumWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 3.13f, 1.0f,
                                                    1.0f, 10.0f);
                  },
                  12, {{0, {1, kTan89_5, -kTan89_5}, {1, kTan89_5, kTan89_5}}}},
        // Near 5, far 2: the far plane moves to 5.001 (side edge 8 ends there).
        ShapeCase{"FarBeforeNearMovesFar",
                  [](Lines& l) {
                    // Only the far plane gives way; near stays at 5 and far becomes near + 0.001.
                    G::appendOrthographicFrustumWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 2.0f, 1.0f,
                                                     5.0f, 2.0f);
                  },
                  12, {{8, {5, 1, -1}, {5.001f, 1, -1}}}},
        ShapeCase{"NearZeroClamped",
                  [](Lines& l) {
                    // The two limits apply in sequence: near rises from 0 to 0.001 first, then far
                    // is placed 0.001 beyond the new near, at 0.002.
                    G::appendOrthographicFrustumWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 2.0f, 1.0f,
                                                     0.0f, 0.0f);
                  },
                  12, {{8, {0.001f, 1, -1}, {0.002f, 1, -1}}}},
        ShapeCase{"OrthographicHalfExtents",
                  [](Lines& l) {
                    // The size argument is the full height: 4 gives a half height of 2, and aspect
                    // 2 gives a half width of 4. Segment 4 is the far counterpart of segment 0 and
                    // has the same extents, since nothing widens with distance here.
                    G::appendOrthographicFrustumWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 4.0f, 2.0f,
                                                     1.0f, 10.0f);
                  },
                  12, {{0, {1, 4, -2}, {1, 4, 2}}, {4, {10, 4, -2}, {10, 4, 2}}}},
        ShapeCase{"OrthographicZeroSize",
                  [](Lines& l) {
                    // A height of 0 is treated as 0.001, so each half extent is 0.0005.
                    G::appendOrthographicFrustumWire(l.starts, l.ends, O, vec3(1, 0, 0), vec3(0, 0, 1), 0.0f, 1.0f,
                                                     1.0f, 10.0f);
                  },
                  12, {{0, {1, 0.0005f, -0.0005f}, {1, 0.0005f, 0.0005f}}}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

}  // namespace
