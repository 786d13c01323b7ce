#pragma once
// Bounding volumes and boolean intersection tests, used by the renderer for
// instance bounds, frustum culling, ray picking and debug boxes.
//
// Single-precision GLM throughout; matrices are column-major and transform
// points as M * (x, y, z, 1), ignoring the bottom row (affine use only). All
// functions are pure, allocation-free and never throw.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace HX::Geometry {

// Axis-aligned box. Valid when max >= min on every axis (no NaN). The empty
// box (+inf..-inf) is the start value for accumulating bounds; the zero box
// (min = max = 0) is what computeAABB of no points and transformAABB of an
// invalid box return.
struct AABB {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};

  static AABB empty() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {glm::vec3(inf), glm::vec3(-inf)};
  }
  bool isValid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }
  glm::vec3 center() const { return (min + max) * 0.5f; }
  glm::vec3 extents() const { return (max - min) * 0.5f; }  // half size

  // Grows to include the point; a NaN coordinate changes nothing on its axis.
  void expand(const glm::vec3& point);
  // Grows to include a valid box; an invalid one changes nothing.
  void expand(const AABB& box);
};

struct Sphere {
  glm::vec3 center{0.0f};
  float radius = 0.0f;
};

// The plane dot(normal, p) + d = 0. The normal need not be unit length;
// frustum planes are normalised.
struct Plane {
  glm::vec3 normal{0.0f};
  float d = 0.0f;

  float signedDistance(const glm::vec3& p) const;
};

// Half-line origin + t * direction, t >= 0. The tests do not normalise the
// direction: box entry distances are in units of its length, and the sphere
// test takes it to be of unit length.
struct Ray {
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f};
};

// Six planes in the order left, right, bottom, top, near, far, unit normals
// pointing inwards: a point is inside when every signed distance is >= 0.
struct Frustum {
  std::array<Plane, 6> planes;

  // The planes of projection * view for an OpenGL clip space (depth -1..1).
  // A plane whose normal part is too short to normalise (<= FLT_EPSILON)
  // becomes normal (0, 1, 0), d = 0.
  static Frustum fromViewProjection(const glm::mat4& viewProjection);
};

// Tight box of the points; the zero box for none.
AABB computeAABB(const std::vector<glm::vec3>& points);
// Centre of the box, radius the length of its half extents; centre 0 and
// radius 0 for an invalid box.
Sphere computeBoundingSphere(const AABB& box);
// Box enclosing the transformed box; the zero box for an invalid box.
AABB transformAABB(const AABB& box, const glm::mat4& m);
// transformAABB of one box under each of `count` matrices, written to
// out[0, count); returns the union of the results (the empty box when count
// is 0). One call for a whole instance list keeps the per-box work inlined.
AABB transformAABBs(const AABB& box, const glm::mat4* matrices, size_t count, AABB* out);
// Frustum culling of one box under each of `count` matrices: writes the
// indices i whose transformAABB(box, matrices[i]) intersects the frustum to
// visible[0, n), ascending, and returns n (0 for an invalid box). The same
// tests as those two calls, without storing the world boxes.
size_t cullTransformedAABBs(const Frustum& frustum, const AABB& box, const glm::mat4* matrices, size_t count,
                            uint32_t* visible);
// Sphere enclosing the transformed sphere (radius scaled by the longest axis).
Sphere transformSphere(const Sphere& sphere, const glm::mat4& m);

// Overlap tests; touching counts as intersecting. Invalid boxes never
// intersect anything. `distance` is written only on a hit: the entry distance
// along the ray, 0 when the origin is inside.
bool intersects(const AABB& a, const AABB& b);
bool intersects(const Sphere& a, const Sphere& b);
bool intersects(const Ray& ray, const AABB& box, float& distance);
bool intersects(const Ray& ray, const AABB& box);
bool intersects(const Ray& ray, const Sphere& sphere, float& distance);
bool intersects(const Ray& ray, const Sphere& sphere);
// Conservative: may accept a box or sphere just outside a frustum corner.
bool intersects(const Frustum& frustum, const AABB& box);
bool intersects(const Frustum& frustum, const Sphere& sphere);

}  // namespace HX::Geometry
