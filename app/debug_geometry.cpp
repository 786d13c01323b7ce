/*
 * Turns simple shapes into pairs of points, one pair per line segment. The shape functions first
 * build unit axes from a direction or a forward/up pair, then place points as weighted sums of
 * those axes around an origin. Segments reach the two lists through appendLine, which pushes to
 * both, so equal indices keep belonging together. Circles, cones and spheres share appendCircle,
 * while both frustum kinds differ only in the half extents they hand to frustumCorners.
 */
#include "app/debug_geometry.h"

#include <array>
#include <cmath>

#include <glm/geometric.hpp>

namespace HX::Scene::DebugGeometry {

namespace {

// A vector shorter than 1e-4 counts as zero, because 1e-4 squared is 1e-8.
constexpr float kNormaliseThreshold = 1e-8f;  // on the squared length
constexpr float kSizeThreshold = 1e-5f;
constexpr float kReferenceAxisSwitch = 0.92f;
constexpr float kGlyphMinSize = 0.001f;
constexpr float kFrustumMin = 0.001f;
const glm::vec3 kForwardFallback(0.0f, 0.0f, -1.0f);
const glm::vec3 kUpFallback(0.0f, 1.0f, 0.0f);
const glm::vec3 kSideFallback(1.0f, 0.0f, 0.0f);

// The fallback is normalised too, so callers may pass one of any non-zero length. A NaN component
// makes the comparison false and comes out as NaN, not as the fallback.
glm::vec3 safeNormalized(const glm::vec3& v, const glm::vec3& fallback) {
  const float s = glm::dot(v, v);
  if (s < kNormaliseThreshold) return fallback / glm::length(fallback);
  return v / std::sqrt(s);
}

// Two unit vectors perpendicular to the direction and to each other.
void basisFromDirection(const glm::vec3& direction, glm::vec3& first, glm::vec3& second) {
  const glm::vec3 f = safeNormalized(direction, kForwardFallback);
  // World Y serves as the helper axis until the direction comes within about 23 degrees of it
  // (cosine 0.92), then X takes over. A cross product with a nearly parallel axis would be close
  // to zero and give an unstable result. For f = (0, 0, -1), first becomes (-1, 0, 0) and second
  // (0, 1, 0).
  const glm::vec3 h = std::fabs(f.y) < kReferenceAxisSwitch ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
  first = safeNormalized(glm::cross(h, f), kSideFallback);
  second = safeNormalized(glm::cross(f, first), kUpFallback);
}

// A right-handed camera frame: forward F, right R, up U.
void basisFromForwardUp(const glm::vec3& forward, const glm::vec3& up, glm::vec3& F, glm::vec3& R, glm::vec3& U) {
  F = safeNormalized(forward, kForwardFallback);
  const glm::vec3 u = safeNormalized(up, kUpFallback);
  // The given up need not be perpendicular to forward: R drops its part along F, and U is then
  // rebuilt from R and F. Forward (0, 0, -1) with up (0, 1, 0) gives R = (1, 0, 0) and U = (0, 1,
  // 0).
  R = safeNormalized(glm::cross(F, u), kSideFallback);
  U = safeNormalized(glm::cross(R, F), kUpFallback);
}

// n segments from point k-1 to point k; point n is computed at 2*pi rather
// than reusing point 0.
void appendCircle(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& center,
                  const glm::vec3& axisA, const glm::vec3& axisB, float radius, int segments) {
  // The negated comparison also turns away a NaN radius. The segment test keeps zero out of the
  // division below.
  if (!(radius > kSizeThreshold) || segments <= 2) return;
  const float n = static_cast<float>(segments);
  auto point = [&](int k) {
    // With 4 segments, k = 1 gives a quarter turn, which puts the point at about center + radius *
    // axisB.
    const float theta = static_cast<float>(k) * 6.2831855f / n;
    return center + radius * (std::cos(theta) * axisA + std::sin(theta) * axisB);
  };
  glm::vec3 previous = point(0);
  for (int k = 1; k <= segments; ++k) {
    const glm::vec3 next = point(k);
    appendLine(starts, ends, previous, next);
    // Carrying the point over makes neighbouring segments share an identical endpoint and computes
    // it once.
    previous = next;
  }
}

// Corners 0..3 near, 4..7 far: (x, y) = (-1, -1), (-1, +1), (+1, -1), (+1, +1).
using Corners = std::array<glm::vec3, 8>;

// nearT and farT are distances along the normalised forward, and the widths and heights are half
// extents measured from the centre line.
Corners frustumCorners(const glm::vec3& position, const glm::vec3& forward, const glm::vec3& up, float nearT,
                       float nearHalfWidth, float nearHalfHeight, float farT, float farHalfWidth,
                       float farHalfHeight) {
  glm::vec3 F, R, U;
  basisFromForwardUp(forward, up, F, R, U);
  Corners c;
  // The corner order is what kEdges indexes, so the two tables must change together.
  const float xs[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  const float ys[4] = {-1.0f, 1.0f, -1.0f, 1.0f};
  for (int k = 0; k < 4; ++k) {
    c[k] = position + nearT * F + xs[k] * nearHalfWidth * R + ys[k] * nearHalfHeight * U;
    c[4 + k] = position + farT * F + xs[k] * farHalfWidth * R + ys[k] * farHalfHeight * U;
  }
  return c;
}

void appendFrustumEdges(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const Corners& corners) {
  // Four near edges, four far edges, then the lines joining corner i to i + 4. Each ring runs 0,
  // 1, 3, 2 because corners 1 (-1, +1) and 2 (+1, -1) are diagonal, and joining them would cross
  // the face.
  static constexpr int kEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                        {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : kEdges) appendLine(starts, ends, corners[e[0]], corners[e[1]]);
}

struct FrustumPlanes {
  float aspect, nearPlane, farPlane;
};

// The far plane lies at least 0.001 beyond the (clamped) near plane.
FrustumPlanes clampFrustum(float aspect, float nearPlane, float farPlane) {
  // Near 0.5 with far 0.2 yields far 0.501, and near 0 yields near 0.001 with far at least 0.002.
  // NaN fails each comparison and so ends at the minimum as well.
  const float m = nearPlane > kFrustumMin ? nearPlane + kFrustumMin : 2.0f * kFrustumMin;
  return {aspect > kFrustumMin ? aspect : kFrustumMin, nearPlane > kFrustumMin ? nearPlane : kFrustumMin,
          farPlane > m ? farPlane : m};
}

}  // namespace

void appendLine(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& a, const glm::vec3& b) {
  starts.push_back(a);
  ends.push_back(b);
}

void appendDirectionArrowWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& origin,
                              const glm::vec3& direction, float length) {
  if (!(length > kSizeThreshold)) return;
  const glm::vec3 d = safeNormalized(direction, kForwardFallback);
  const glm::vec3 tip = origin + length * d;
  appendLine(starts, ends, origin, tip);
  glm::vec3 a, b;
  basisFromDirection(d, a, b);
  // For length 2 the tip lies at 2, the head starts at 1.64 and its four lines spread 0.16 to each
  // side.
  const glm::vec3 base = tip - 0.18f * length * d;
  const float w = 0.08f * length;
  appendLine(starts, ends, tip, base + w * a);
  appendLine(starts, ends, tip, base - w * a);
  appendLine(starts, ends, tip, base + w * b);
  appendLine(starts, ends, tip, base - w * b);
}

void appendSphereWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& center,
                      float radius, int segments) {
  const glm::vec3 x(1.0f, 0.0f, 0.0f), y(0.0f, 1.0f, 0.0f), z(0.0f, 0.0f, 1.0f);
  // Radius and segment count are checked inside appendCircle, so the result is either three full
  // circles or nothing.
  appendCircle(starts, ends, center, x, y, radius, segments);
  appendCircle(starts, ends, center, x, z, radius, segments);
  appendCircle(starts, ends, center, y, z, radius, segments);
}

void appendConeWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& apex,
                    const glm::vec3& direction, float length, float angle, int segments) {
  if (!(length > kSizeThreshold)) return;
  const glm::vec3 d = safeNormalized(direction, kForwardFallback);
  glm::vec3 a, b;
  basisFromDirection(d, a, b);
  const glm::vec3 base = apex + length * d;
  // An angle of zero or less gives radius 0: the circle is skipped, but the slant lines are still
  // appended and coincide with the axis. Length 2 at 45 degrees gives a radius of about 2.
  const float r = angle > 0.0f ? length * std::tan(angle) : 0.0f;
  appendCircle(starts, ends, base, a, b, r, segments);
  appendLine(starts, ends, apex, base + r * a);  // phi 0: exactly cos 1, sin 0
  // The remaining slant lines sit at 90, 180 and 270 degrees around the base.
  for (int k = 1; k < 4; ++k) {
    const float phi = static_cast<float>(k) * 1.5707964f;
    appendLine(starts, ends, apex, base + r * (std::cos(phi) * a + std::sin(phi) * b));
  }
  appendLine(starts, ends, apex, base);
}

void appendCameraGlyphWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& position,
                           const glm::vec3& forward, const glm::vec3& up, float size) {
  const float s = size > kGlyphMinSize ? size : kGlyphMinSize;
  glm::vec3 F, R, U;
  basisFromForwardUp(forward, up, F, R, U);
  // The body rectangle is centred 0.12 sizes behind the position, while the viewing line below
  // starts at the position itself.
  const glm::vec3 c = position - 0.12f * s * F;
  auto corner = [&](float x, float y) { return c + x * s * R + y * s * U; };
  appendLine(starts, ends, corner(-0.36f, -0.24f), corner(-0.36f, 0.24f));
  appendLine(starts, ends, corner(-0.36f, 0.24f), corner(0.36f, 0.24f));
  appendLine(starts, ends, corner(0.36f, 0.24f), corner(0.36f, -0.24f));
  appendLine(starts, ends, corner(0.36f, -0.24f), corner(-0.36f, -0.24f));
  appendLine(starts, ends, position, position + 0.72f * s * F);
  // Two posts rise from the top corners and a bar joins them at 0.52, so the open side of the
  // glyph shows which way U points.
  appendLine(starts, ends, corner(-0.36f, 0.24f), corner(-0.36f, 0.52f));
  appendLine(starts, ends, corner(0.36f, 0.24f), corner(0.36f, 0.52f));
  appendLine(starts, ends, corner(-0.36f, 0.52f), corner(0.36f, 0.52f));
}

void appendPerspectiveFrustumWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends,
                                  const glm::vec3& position, const glm::vec3& forward, const glm::vec3& up,
                                  float verticalFov, float aspect, float nearPlane, float farPlane) {
  const FrustumPlanes p = clampFrustum(aspect, nearPlane, farPlane);
  float half = verticalFov / 2.0f;
  if (verticalFov < 0.017453292f) half = 0.008726646f;  // below 1 degree: 0.5 degree
  else if (verticalFov > 3.1241393f) half = 1.5620697f;  // above 179 degrees: 89.5 degrees
  // The half angle has to stay below 90 degrees, where the tangent grows without bound. A 90
  // degree view with aspect 2 gives t of about 1, so a near plane at 1 is about 1 high and 2 wide
  // in half extents, and a far plane at 10 ten times that.
  const float t = std::tan(half);
  const float nearHalfHeight = p.nearPlane * t;
  const float farHalfHeight = p.farPlane * t;
  appendFrustumEdges(starts, ends,
                     frustumCorners(position, forward, up, p.nearPlane, p.aspect * nearHalfHeight, nearHalfHeight,
                                    p.farPlane, p.aspect * farHalfHeight, farHalfHeight));
}

void appendOrthographicFrustumWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends,
                                   const glm::vec3& position, const glm::vec3& forward, const glm::vec3& up,
                                   float orthographicSize, float aspect, float nearPlane, float farPlane) {
  const FrustumPlanes p = clampFrustum(aspect, nearPlane, farPlane);
  // The extents do not depend on distance, so both planes get the same pair. Size 2 with aspect
  // 1.5 gives hh = 1 and hw = 1.5.
  const float hh = orthographicSize > kFrustumMin ? orthographicSize / 2.0f : 0.5f * kFrustumMin;
  const float hw = p.aspect * hh;
  appendFrustumEdges(starts, ends, frustumCorners(position, forward, up, p.nearPlane, hw, hh, p.farPlane, hw, hh));
}

}  // namespace HX::Scene::DebugGeometry
