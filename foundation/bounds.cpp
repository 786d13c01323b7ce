/*
 * Computes bounding boxes and spheres, moves them by matrices, and tests them against each other,
 * rays and view frustums. Public functions that take a box reject an invalid one first, so the
 * internal helpers can assume a valid centre and half-extents. Culling joins the two halves: each
 * matrix moves the same box, the result is tested against six inward-facing planes, and the
 * indices of survivors are packed into the caller's array. The SSE2 and scalar paths must stay in
 * step, because either may be the one built. Touching counts as meeting throughout.
 */
#include "foundation/bounds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

namespace HX::Geometry {
namespace {

// Takes p with w = 1 and ignores the bottom row, without a perspective divide, so m has to be
// affine.
glm::vec3 transformPoint(const glm::mat4& m, const glm::vec3& p) {
  return glm::vec3(m[0]) * p.x + glm::vec3(m[1]) * p.y + glm::vec3(m[2]) * p.z + glm::vec3(m[3]);
}

Plane normalizedPlane(const glm::vec4& v) {
  const float len = glm::length(glm::vec3(v));
  // A normal of almost no length cannot be divided by; a fixed plane through the origin stands in,
  // which keeps NaN and infinity out of later tests.
  if (len <= FLT_EPSILON) return Plane{glm::vec3(0.0f, 1.0f, 0.0f), 0.0f};
  // Scaling d together with the normal leaves the plane where it was and makes signedDistance a
  // true length: (0, 0, 2, 4) becomes normal (0, 0, 1) with d = 2.
  return Plane{glm::vec3(v) / len, v.w / len};
}

}  // namespace

void AABB::expand(const glm::vec3& point) {
  // Comparisons with NaN are false, so a NaN coordinate leaves its axis alone.
  for (int i = 0; i < 3; ++i) {
    // Two separate tests, not an else-if: the first point put into an inverted box has to move
    // both min and max.
    if (point[i] < min[i]) min[i] = point[i];
    if (point[i] > max[i]) max[i] = point[i];
  }
}

void AABB::expand(const AABB& box) {
  // The corners of an invalid box are not real points and would distort this one.
  if (!box.isValid()) return;
  expand(box.min);
  expand(box.max);
}

float Plane::signedDistance(const glm::vec3& p) const { return glm::dot(normal, p) + d; }

Frustum Frustum::fromViewProjection(const glm::mat4& m) {
  // GLM indexes by column first, so a row is gathered across the four columns.
  const auto row = [&m](int i) { return glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
  const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  Frustum f;
  // A point is inside when -w <= x <= w in clip space, and likewise for y and z. Written with
  // rows, w + x >= 0 is (r3 + r0) · p >= 0, which is already a plane with its normal pointing
  // inward. Using r3 + r2 for the near plane assumes OpenGL's depth range of -w to w.
  f.planes = {normalizedPlane(r3 + r0), normalizedPlane(r3 - r0), normalizedPlane(r3 + r1),
              normalizedPlane(r3 - r1), normalizedPlane(r3 + r2), normalizedPlane(r3 - r2)};
  return f;
}

AABB computeAABB(const std::vector<glm::vec3>& points) {
  if (points.empty()) return AABB{};
  AABB box = AABB::empty();
  for (const glm::vec3& p : points) box.expand(p);
  return box;
}

Sphere computeBoundingSphere(const AABB& box) {
  if (!box.isValid()) return Sphere{};
  // The sphere passes through the box's corners: half-extents of (1, 1, 1) give a radius of about
  // 1.732.
  return Sphere{box.center(), glm::length(box.extents())};
}

namespace {

// The box of centre c and half-extents e under m, for a valid box.
inline AABB transformValidAABB(const glm::vec3& c, const glm::vec3& e, const glm::mat4& m) {
  const glm::vec3 centre = transformPoint(m, c);
  // std::fabs compiles to a mask, glm::abs to a branch per element.
  const auto absColumn = [&m](int i) {
    return glm::vec3(std::fabs(m[i][0]), std::fabs(m[i][1]), std::fabs(m[i][2]));
  };
  // Absolute values give the furthest reach of the corners along each axis without visiting all
  // eight. A quarter turn about z takes half-extents (2, 1, 0) to (1, 2, 0).
  const glm::vec3 ex = absColumn(0) * e.x + absColumn(1) * e.y + absColumn(2) * e.z;
  return AABB{centre - ex, centre + ex};
}

// A valid box against the six planes: some corner on the inner side of each.
inline bool meetsFrustum(const Frustum& frustum, const AABB& box) {
  for (const Plane& p : frustum.planes) {
    // The corner furthest along the normal.
    const glm::vec3 corner(p.normal.x >= 0.0f ? box.max.x : box.min.x, p.normal.y >= 0.0f ? box.max.y : box.min.y,
                           p.normal.z >= 0.0f ? box.max.z : box.min.z);
    // If even this corner is outside one plane, the whole box is. The test is conservative: a box
    // near a frustum edge can pass all six planes and still lie outside.
    if (p.signedDistance(corner) < 0.0f) return false;
  }
  return true;
}

}  // namespace

AABB transformAABB(const AABB& box, const glm::mat4& m) {
  if (!box.isValid()) return AABB{};
  return transformValidAABB(box.center(), box.extents(), m);
}

AABB transformAABBs(const AABB& box, const glm::mat4* matrices, size_t count, AABB* out) {
  AABB merged = AABB::empty();
  if (!box.isValid()) {
    // Every output slot is written even for an invalid box, so out must have room for count
    // entries.
    std::fill(out, out + count, AABB{});
    return merged;
  }
  const glm::vec3 c = box.center(), e = box.extents();
  for (size_t i = 0; i < count; ++i) {
    const AABB b = transformValidAABB(c, e, matrices[i]);
    out[i] = b;
    // expand(b) without the call: a valid box holds no NaN.
    if (b.isValid()) {
      merged.min = glm::min(merged.min, b.min);
      merged.max = glm::max(merged.max, b.max);
    }
  }
  return merged;
}

#if defined(__SSE2__)
namespace {

// cullTransformedAABBs with four-lane arithmetic: a matrix column per
// register for the box, the six planes (and two that always pass) across the
// lanes of two registers for the test. Every lane performs the scalar
// code's operations in the scalar code's order, so the results are the same
// bit for bit.
size_t cullTransformedAABBsSse(const Frustum& frustum, const glm::vec3& c, const glm::vec3& e,
                               const glm::mat4* matrices, size_t count, uint32_t* visible) {
  // Lanes 6 and 7 stay zero: their normal and distance give 0, which is not below 0, so they never
  // reject a box.
  alignas(16) float nx[8] = {}, ny[8] = {}, nz[8] = {}, nd[8] = {};
  alignas(16) uint32_t sx[8] = {}, sy[8] = {}, sz[8] = {};  // all ones: the corner takes max
  for (size_t p = 0; p < 6; ++p) {
    const Plane& plane = frustum.planes[p];
    nx[p] = plane.normal.x, ny[p] = plane.normal.y, nz[p] = plane.normal.z, nd[p] = plane.d;
    sx[p] = plane.normal.x >= 0.0f ? ~0u : 0u;
    sy[p] = plane.normal.y >= 0.0f ? ~0u : 0u;
    sz[p] = plane.normal.z >= 0.0f ? ~0u : 0u;
  }
  // The aligned loads here and below rely on the alignas(16) of the arrays.
  const auto mask = [](const uint32_t* m) { return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(m))); };
  const __m128 nX[2] = {_mm_load_ps(nx), _mm_load_ps(nx + 4)}, nY[2] = {_mm_load_ps(ny), _mm_load_ps(ny + 4)};
  const __m128 nZ[2] = {_mm_load_ps(nz), _mm_load_ps(nz + 4)}, nD[2] = {_mm_load_ps(nd), _mm_load_ps(nd + 4)};
  const __m128 sX[2] = {mask(sx), mask(sx + 4)}, sY[2] = {mask(sy), mask(sy + 4)}, sZ[2] = {mask(sz), mask(sz + 4)};
  // Clears the sign bit of each lane, which is fabs.
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 cx = _mm_set1_ps(c.x), cy = _mm_set1_ps(c.y), cz = _mm_set1_ps(c.z);
  const __m128 ex = _mm_set1_ps(e.x), ey = _mm_set1_ps(e.y), ez = _mm_set1_ps(e.z);
  const __m128 zero = _mm_setzero_ps();
  // Takes a where the mask bits are ones and b where they are zeros.
  const auto select = [](__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); };
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const float* m = &matrices[i][0][0];
    // Unaligned loads, since a glm::mat4 need not start on a 16-byte boundary. Each register
    // receives one column; its fourth lane is the bottom row and plays no part in the result.
    const __m128 m0 = _mm_loadu_ps(m), m1 = _mm_loadu_ps(m + 4), m2 = _mm_loadu_ps(m + 8), m3 = _mm_loadu_ps(m + 12);
    const __m128 centre = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, cx), _mm_mul_ps(m1, cy)), _mm_mul_ps(m2, cz)), m3);
    const __m128 extent =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_and_ps(m0, absMask), ex), _mm_mul_ps(_mm_and_ps(m1, absMask), ey)),
                   _mm_mul_ps(_mm_and_ps(m2, absMask), ez));
    const __m128 lo = _mm_sub_ps(centre, extent), hi = _mm_add_ps(centre, extent);
    // The mask 7 keeps x, y and z and drops the fourth lane. A comparison with NaN is false, so a
    // box with a NaN coordinate is rejected here, as isValid does in the scalar path.
    bool inside = (_mm_movemask_ps(_mm_cmpge_ps(hi, lo)) & 7) == 7;
    // The shuffles copy one coordinate into all four lanes, so that a single box meets four planes
    // at once.
    const __m128 hiX = _mm_shuffle_ps(hi, hi, 0x00), hiY = _mm_shuffle_ps(hi, hi, 0x55), hiZ = _mm_shuffle_ps(hi, hi, 0xaa);
    const __m128 loX = _mm_shuffle_ps(lo, lo, 0x00), loY = _mm_shuffle_ps(lo, lo, 0x55), loZ = _mm_shuffle_ps(lo, lo, 0xaa);
    for (int h = 0; h < 2; ++h) {
      const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nX[h], select(sX[h], hiX, loX)),
                                               _mm_mul_ps(nY[h], select(sY[h], hiY, loY))),
                                    _mm_mul_ps(nZ[h], select(sZ[h], hiZ, loZ)));
      inside = inside && _mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(dot, nD[h]), zero)) == 0;
    }
    // Written always, counted only when inside: no branch on the result.
    visible[n] = static_cast<uint32_t>(i);
    // A rejected index is overwritten by the next one. n never exceeds i, so writes stay within
    // count entries, but visible needs that full size even when few boxes survive; entries from n
    // on are meaningless.
    n += inside ? 1 : 0;
  }
  return n;
}

}  // namespace
#endif

size_t cullTransformedAABBs(const Frustum& frustum, const AABB& box, const glm::mat4* matrices, size_t count,
                            uint32_t* visible) {
  if (!box.isValid()) return 0;
  const glm::vec3 c = box.center(), e = box.extents();
#if defined(__SSE2__)
  return cullTransformedAABBsSse(frustum, c, e, matrices, count, visible);
#else
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const AABB b = transformValidAABB(c, e, matrices[i]);
    visible[n] = static_cast<uint32_t>(i);
    n += (b.isValid() && meetsFrustum(frustum, b)) ? 1 : 0;
  }
  return n;
#endif
}

Sphere transformSphere(const Sphere& sphere, const glm::mat4& m) {
  // The longest column is the largest axis scale, so a sphere under uneven scaling still covers
  // its shape: scales 1, 2, 3 turn radius 2 into 6.
  const float scale = std::max({glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])),
                                glm::length(glm::vec3(m[2]))});
  return Sphere{transformPoint(m, sphere.center), sphere.radius * scale};
}

bool intersects(const AABB& a, const AABB& b) {
  if (!a.isValid() || !b.isValid()) return false;
  return b.max.x >= a.min.x && a.max.x >= b.min.x && b.max.y >= a.min.y && a.max.y >= b.min.y &&
         b.max.z >= a.min.z && a.max.z >= b.min.z;
}

bool intersects(const Sphere& a, const Sphere& b) {
  const glm::vec3 d = a.center - b.center;
  const float r = a.radius + b.radius;
  // Comparing squares avoids a square root.
  return r * r >= glm::dot(d, d);
}

bool intersects(const Ray& ray, const AABB& box, float& distance) {
  if (!box.isValid()) return false;
  // Starting at 0 discards what lies behind the origin, and gives distance 0 when the ray starts
  // inside the box.
  float tNear = 0.0f;
  float tFar = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 3; ++i) {
    const float o = ray.origin[i];
    const float dir = ray.direction[i];
    // A ray parallel to this pair of faces never crosses them: it must already lie between them,
    // and dividing by dir would be meaningless.
    if (std::fabs(dir) <= FLT_EPSILON) {
      if (o < box.min[i] || o > box.max[i]) return false;
      continue;
    }
    const float t1 = (box.min[i] - o) / dir;
    const float t2 = (box.max[i] - o) / dir;
    // A negative direction reaches the max face first, hence min and max of the two. The ray is in
    // the box from the latest entry to the earliest exit: from x = -5 along +x, a box from -1 to 1
    // gives 4 and 6, so the distance is 4. Distances are in units of the direction's length.
    tNear = std::max(tNear, std::min(t1, t2));
    tFar = std::min(tFar, std::max(t1, t2));
    if (tFar < tNear) return false;
  }
  distance = tNear;
  return true;
}

bool intersects(const Ray& ray, const AABB& box) {
  float unused;
  return intersects(ray, box, unused);
}

bool intersects(const Ray& ray, const Sphere& sphere, float& distance) {
  const glm::vec3 oc = ray.origin - sphere.center;
  const float b = glm::dot(ray.direction, oc);
  const float c = glm::dot(oc, oc) - sphere.radius * sphere.radius;
  // The quadratic with its leading coefficient taken as 1, so the direction must have unit length.
  // The roots are -b - s and -b + s.
  const float disc = b * b - c;
  if (disc < 0.0f) return false;
  const float s = std::sqrt(disc);
  if (s - b < 0.0f) return false;  // the sphere lies behind the origin
  // From 5 units in front of a unit sphere, b = -5, c = 24 and s = 1, giving 4. Inside the sphere
  // the near root is negative and becomes 0.
  distance = std::max(-b - s, 0.0f);
  return true;
}

bool intersects(const Ray& ray, const Sphere& sphere) {
  float unused;
  return intersects(ray, sphere, unused);
}

bool intersects(const Frustum& frustum, const AABB& box) {
  if (!box.isValid()) return false;
  return meetsFrustum(frustum, box);
}

bool intersects(const Frustum& frustum, const Sphere& sphere) {
  for (const Plane& p : frustum.planes) {
    // The centre may be outside a plane by up to the radius. As with boxes, a sphere near an edge
    // can pass without truly meeting the frustum.
    if (p.signedDistance(sphere.center) < -sphere.radius) return false;
  }
  return true;
}

}  // namespace HX::Geometry
