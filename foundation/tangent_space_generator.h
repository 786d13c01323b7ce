#pragma once
// The engine's per-corner tangent-space generator, driven through a table of
// six callbacks over any mesh representation (the classic MikkTSpace calling
// convention): the caller reports faces (triangles or quads; other faces are
// skipped and get no output), their corner positions, normals and texture
// coordinates, and receives one unit tangent with a handedness sign per face
// corner.
//
// Method: corners with equal position, normal and texture coordinate
// (compared by value) are welded into one vertex, or the caller supplies its
// own weld. Each triangle gets the direction of increasing u
// (dP/du) and its texture-space orientation. Per welded vertex and orientation,
// the per-triangle directions are projected into the tangent plane of the
// vertex normal and summed weighted by the corner angle. The sign is +1 where
// the texture mapping preserves orientation (dP/dv = sign * cross(n, t)) and
// -1 where it is mirrored. Triangles without texture-space area, or with two
// corners welded together, contribute nothing and take the tangent of the
// vertex they share with others. A vertex nothing contributes to gets a zero
// tangent with sign +1; callers orthonormalise afterwards.
//
// Working memory is a few flat arrays proportional to the corner and vertex
// counts, allocated per call (the weld table doubles as vertices appear). No
// global state: calls on distinct contexts may run on different threads.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace HX::Geometry {

struct TangentSpaceContext;

// Every entry must be set. `face` is in [0, getNumFaces), `vertex` in
// [0, getNumVerticesOfFace(face)).
struct TangentSpaceCallbacks {
  int (*getNumFaces)(const TangentSpaceContext* context);
  int (*getNumVerticesOfFace)(const TangentSpaceContext* context, int face);
  void (*getPosition)(const TangentSpaceContext* context, float positionOut[3], int face, int vertex);
  void (*getNormal)(const TangentSpaceContext* context, float normalOut[3], int face, int vertex);
  void (*getTexCoord)(const TangentSpaceContext* context, float texCoordOut[2], int face, int vertex);
  // Receives the unit tangent (or zero where none could be formed) and the
  // handedness, exactly +1 or -1.
  void (*setTSpaceBasic)(const TangentSpaceContext* context, const float tangent[3], float sign, int face,
                         int vertex);
};

struct TangentSpaceContext {
  const TangentSpaceCallbacks* callbacks = nullptr;
  void* userData = nullptr;  // owned by the caller, handed back to every callback
  // Optional: the caller's weld of the corners, so that the generator need not
  // weld them again. Entry c is the vertex of corner c (the corners of the
  // triangle and quad faces, numbered in face order); vertices are numbered
  // 0, 1, 2, ... in order of first use, and two corners share a vertex exactly
  // when their position, normal and texture coordinate compare equal by value
  // (-0 equals +0; a NaN equals nothing, so such corners need ids of their
  // own). The generator then reads one corner per vertex. An id that breaks
  // the numbering makes the run fail. Owned by the caller.
  const uint32_t* cornerVertices = nullptr;
};

// Runs the generator. Returns false, without calling setTSpaceBasic, when a
// callback is missing, there is no triangle or quad, or working memory cannot
// be had; true after every corner of every triangle and quad was written.
// Never throws.
bool generateTangentSpace(const TangentSpaceContext& context) noexcept;

// The generator's arithmetic per triangle and per corner, shared with callers
// that know their weld already and stream the sums themselves.
namespace Detail {

// A triangle's texture-space orientation class.
enum TriangleOrientation : uint8_t { kMirrored = 0, kPreserving = 1, kAny = 2 };

inline glm::vec3 normalizeOrZero(const glm::vec3& v) {
  const float len = glm::length(v);
  return len > FLT_MIN ? v / len : glm::vec3(0.0f);
}

// Removes the component along the unit (or zero) normal n.
inline glm::vec3 projectToPlane(const glm::vec3& v, const glm::vec3& n) { return v - n * glm::dot(n, v); }

struct TriangleFrame {
  glm::vec3 direction{0.0f};  // unit dP/du, or zero
  uint8_t orientation = kAny;  // kAny: no texture-space area
};

// The frame of triangle (p0, p1, p2) with texture coordinates (t0, t1, t2).
inline TriangleFrame triangleFrame(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                                   const glm::vec2& t0, const glm::vec2& t1, const glm::vec2& t2) {
  TriangleFrame frame;
  const glm::vec2 t21 = t1 - t0;
  const glm::vec2 t31 = t2 - t0;
  const float signedArea = t21.x * t31.y - t21.y * t31.x;
  if (std::fabs(signedArea) > FLT_MIN) {
    frame.orientation = signedArea > 0.0f ? kPreserving : kMirrored;
    // dP/du up to the positive factor 1/|area|; the sign makes it point
    // along increasing u for mirrored mappings too.
    const glm::vec3 os = t31.y * (p1 - p0) - t21.y * (p2 - p0);
    frame.direction = normalizeOrZero(signedArea > 0.0f ? os : -os);
  }
  return frame;
}

// The edge from a corner at `p` to its neighbour `q` as the corner angle is
// measured: projected into the tangent plane of the unit (or zero) normal
// and normalised, or zero. The same for every triangle sharing the edge at p.
inline glm::vec3 projectedEdge(const glm::vec3& p, const glm::vec3& q, const glm::vec3& unitNormal) {
  return normalizeOrZero(projectToPlane(q - p, unitNormal));
}

// cornerContribution from the corner's projected edges towards its previous
// (`toPrevious`) and next (`toNext`) neighbours.
inline glm::vec4 cornerContributionOfEdges(const glm::vec3& toPrevious, const glm::vec3& toNext,
                                           const glm::vec3& unitNormal, const glm::vec3& direction) {
  const float angle = std::acos(std::clamp(glm::dot(toPrevious, toNext), -1.0f, 1.0f));
  const glm::vec3 t = normalizeOrZero(projectToPlane(direction, unitNormal));
  return glm::vec4(t * angle, angle);
}

// What a triangle's corner at `p` (its neighbours `next` and `previous` in
// the triangle's order) adds to its vertex's sum: the triangle's direction
// projected into the tangent plane of the vertex's unit normal, times the
// corner angle in that plane (in w too).
inline glm::vec4 cornerContribution(const glm::vec3& p, const glm::vec3& next, const glm::vec3& previous,
                                    const glm::vec3& unitNormal, const glm::vec3& direction) {
  return cornerContributionOfEdges(projectedEdge(p, previous, unitNormal), projectedEdge(p, next, unitNormal),
                                   unitNormal, direction);
}

}  // namespace Detail

}  // namespace HX::Geometry
