// Face-clipped contacts of convex hulls against hulls and boxes.

#include "physics/detail/hull_contact.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

namespace HX::Detail {

namespace {

// A face whose normal separates the pair less than the query's normal does
// by more than this (m) is not the face in contact: the pair touches edge on
// edge, or the query's normal is off every face.
constexpr btScalar kFaceTolerance = 1e-4;
// A's face is the reference only when it separates the pair more than B's
// by this (m): two faces lying on each other keep B's as long as they lie.
constexpr btScalar kReferenceBias = 1e-5;
// Vertices a clipped polygon may reach: an incident face and the reference
// face's edges of at most a 255-vertex hull's largest polygons.
constexpr int kMaxClipVertices = 512;

// Appends face `loop` (`count` indices into p.vertices) with its plane, its
// normal by Newell's sum, turned (with the loop) to face away from `inside`.
// Faces of no area are left out.
void appendFace(HullPolytope& p, const int* loop, int count, const btVector3& inside) {
  if (count < 3) return;
  btVector3 n(0, 0, 0);
  for (int k = 0; k < count; ++k) n += p.vertices[loop[k]].cross(p.vertices[loop[(k + 1) % count]]);
  const btScalar twice_area = n.length();
  if (!(twice_area > 0)) return;
  n /= twice_area;
  btScalar offset = 0;
  for (int k = 0; k < count; ++k) offset += n.dot(p.vertices[loop[k]]);
  offset /= count;
  const bool outward = n.dot(inside) < offset;
  const size_t first = p.face_vertices.size();
  p.face_vertices.insert(p.face_vertices.end(), loop, loop + count);
  if (!outward) std::reverse(p.face_vertices.begin() + static_cast<std::ptrdiff_t>(first), p.face_vertices.end());
  p.normals.push_back(outward ? n : -n);
  p.offsets.push_back(outward ? offset : -offset);
  p.face_begin.push_back(static_cast<int>(p.face_vertices.size()));
}

btVector3 centroid(const std::vector<btVector3>& points) {
  btVector3 c(0, 0, 0);
  for (const btVector3& v : points) c += v;
  return points.empty() ? c : c / static_cast<btScalar>(points.size());
}

// The face of `p` whose outward normal leans farthest along `direction`
// (in p's frame).
int mostAligned(const PolytopeView& p, const btVector3& direction) {
  int best = 0;
  btScalar value = -std::numeric_limits<btScalar>::infinity();
  for (int f = 0; f < p.num_faces; ++f)
    if (const btScalar v = p.normals[f].dot(direction); v > value) best = f, value = v;
  return best;
}

// The least of direction . v over the polytope's vertices.
btScalar lowest(const PolytopeView& p, const btVector3& direction) {
  btScalar low = std::numeric_limits<btScalar>::infinity();
  for (int i = 0; i < p.num_vertices; ++i) low = std::min(low, direction.dot(p.vertices[i]));
  return low;
}

// Keeps the part of polygon `in` (n vertices) where side . x <= level into
// `out` (room for kMaxClipVertices); returns its vertex count (n + 1 at most
// for a convex polygon; a rounding-bent one that would give more is cut
// short).
int clipBySide(const btVector3* in, int n, const btVector3& side, btScalar level, btVector3* out) {
  int m = 0;
  const auto put = [&](const btVector3& v) {
    if (m < kMaxClipVertices) out[m++] = v;
  };
  for (int i = 0; i < n; ++i) {
    const btVector3& p = in[i];
    const btVector3& q = in[(i + 1) % n];
    const btScalar dp = side.dot(p) - level, dq = side.dot(q) - level;
    if (dp <= 0) put(p);
    if ((dp <= 0) != (dq <= 0)) put(p + (q - p) * (dp / (dp - dq)));
  }
  return m;
}

// The signed area (times two) of triangle (p, q, r) seen along `normal`.
btScalar turnArea(const btVector3& p, const btVector3& q, const btVector3& r, const btVector3& normal) {
  return (q - p).cross(r - p).dot(normal);
}

// Indices of at most kMaxHullContacts of the n points (on a plane of unit
// `normal`) into `keep`: the deepest, the farthest from it, the one that
// spans the largest triangle with those and the one that adds most area to
// it. Returns their number.
int reducePoints(const btVector3* points, const btScalar* depths, int n, const btVector3& normal,
                 int keep[kMaxHullContacts]) {
  if (n <= kMaxHullContacts) {
    for (int i = 0; i < n; ++i) keep[i] = i;
    return n;
  }
  const auto argmax = [n](auto&& score) {
    int best = 0;
    btScalar value = -std::numeric_limits<btScalar>::infinity();
    for (int i = 0; i < n; ++i)
      if (const btScalar v = score(i); v > value) best = i, value = v;
    return std::pair{best, value};
  };
  keep[0] = argmax([&](int i) { return -depths[i]; }).first;
  const btVector3& p0 = points[keep[0]];
  keep[1] = argmax([&](int i) { return (points[i] - p0).length2(); }).first;
  const btVector3& p1 = points[keep[1]];
  const auto [third, area] = argmax([&](int i) { return btFabs(turnArea(p0, p1, points[i], normal)); });
  if (!(area > 0)) return 2;
  keep[2] = third;
  const btVector3& p2 = points[third];
  const btScalar sign = turnArea(p0, p1, p2, normal) > 0 ? 1 : -1;
  const auto [fourth, added] = argmax([&](int i) {
    // How far the point lies outside the triangle's nearest edge.
    const btVector3& p = points[i];
    return -std::min({sign * turnArea(p0, p1, p, normal), sign * turnArea(p1, p2, p, normal),
                      sign * turnArea(p2, p0, p, normal)});
  });
  if (!(added > 0)) return 3;
  keep[3] = fourth;
  return 4;
}

// Box faces: +x, -x, +y, -y, +z, -z, each loop counter-clockwise from
// outside over the corners numbered by their sign bits (x 1, y 2, z 4).
constexpr int kBoxFaceBegin[7] = {0, 4, 8, 12, 16, 20, 24};
constexpr int kBoxFaceVertices[24] = {1, 3, 7, 5, 0, 4, 6, 2, 2, 6, 7, 3, 0, 1, 5, 4, 4, 5, 7, 6, 0, 2, 3, 1};
const btVector3 kBoxNormals[6] = {btVector3(1, 0, 0),  btVector3(-1, 0, 0), btVector3(0, 1, 0),
                                  btVector3(0, -1, 0), btVector3(0, 0, 1),  btVector3(0, 0, -1)};

}  // namespace

HullPolytope hullPolytope(const Geometry::ConvexPolytope& hull) {
  HullPolytope p;
  p.vertices.reserve(hull.vertices.size());
  for (const glm::dvec3& v : hull.vertices) p.vertices.emplace_back(v.x, v.y, v.z);
  const btVector3 inside = centroid(p.vertices);
  p.face_begin.push_back(0);
  std::vector<int> loop;
  for (size_t f = 0; f < hull.numPolygons(); ++f) {
    loop.assign(hull.polygon_indices.begin() + hull.polygon_offsets[f],
                hull.polygon_indices.begin() + hull.polygon_offsets[f + 1]);
    appendFace(p, loop.data(), static_cast<int>(loop.size()), inside);
  }
  return p;
}

HullPolytope scaledPolytope(const HullPolytope& polytope, const btVector3& scale) {
  HullPolytope p;
  p.vertices.reserve(polytope.vertices.size());
  for (const btVector3& v : polytope.vertices) p.vertices.push_back(v * scale);
  const btVector3 inside = centroid(p.vertices);
  p.face_begin.push_back(0);
  for (int f = 0; f < polytope.numFaces(); ++f)
    appendFace(p, &polytope.face_vertices[polytope.face_begin[f]], polytope.face_begin[f + 1] - polytope.face_begin[f],
               inside);
  return p;
}

PolytopeView viewOf(const HullPolytope& p) {
  return {p.vertices.data(), static_cast<int>(p.vertices.size()), p.normals.data(), p.offsets.data(), p.numFaces(),
          p.face_begin.data(), p.face_vertices.data()};
}

BoxPolytope::BoxPolytope(const btVector3& half) {
  for (int i = 0; i < 8; ++i)
    corners[i] = btVector3(i & 1 ? half.x() : -half.x(), i & 2 ? half.y() : -half.y(), i & 4 ? half.z() : -half.z());
  for (int f = 0; f < 6; ++f) offsets[f] = half[f / 2];
}

PolytopeView BoxPolytope::view() const { return {corners, 8, kBoxNormals, offsets, 6, kBoxFaceBegin, kBoxFaceVertices}; }

int polytopeContacts(const PolytopeView& a, const btTransform& ta, const PolytopeView& b, const btTransform& tb,
                     const btVector3& normal, btScalar range, PrimitiveContact out[kMaxHullContacts]) {
  if (a.num_faces == 0 || b.num_faces == 0) return -1;
  const btTransform b_from_a = tb.inverseTimes(ta), a_from_b = ta.inverseTimes(tb);
  // The query's normal in each frame, and each shape's face turned most
  // toward the other.
  const btVector3 normal_in_a = normal * ta.getBasis(), normal_in_b = normal * tb.getBasis();
  const int fa = mostAligned(a, -normal_in_a), fb = mostAligned(b, normal_in_b);
  // Separations along B's face (A's vertices above its plane), along A's
  // face, and along the query's normal (A's lowest point above B's highest).
  const btVector3& nb = b.normals[fb];
  const btScalar sep_b = lowest(a, nb * b_from_a.getBasis()) + nb.dot(b_from_a.getOrigin()) - b.offsets[fb];
  const btVector3& na = a.normals[fa];
  const btScalar sep_a = lowest(b, na * a_from_b.getBasis()) + na.dot(a_from_b.getOrigin()) - a.offsets[fa];
  const btScalar sep_n = lowest(a, normal_in_a) + normal.dot(ta.getOrigin()) + lowest(b, -normal_in_b) -
                         normal.dot(tb.getOrigin());
  if (std::max(sep_a, sep_b) < sep_n - kFaceTolerance) return -1;

  const bool reference_a = sep_a > sep_b + kReferenceBias;
  const PolytopeView& ref = reference_a ? a : b;
  const PolytopeView& inc = reference_a ? b : a;
  const btTransform& ref_pose = reference_a ? ta : tb;
  const btTransform& ref_from_inc = reference_a ? a_from_b : b_from_a;
  const int f = reference_a ? fa : fb;
  const btVector3& n = ref.normals[f];
  const int g = mostAligned(inc, -(n * ref_from_inc.getBasis()));
  const int ref_count = ref.face_begin[f + 1] - ref.face_begin[f];
  const int inc_count = inc.face_begin[g + 1] - inc.face_begin[g];
  if (ref_count + inc_count > kMaxClipVertices) return -1;

  // The incident face in the reference frame, clipped by the side planes
  // of the reference face's edges.
  btVector3 polygon[2][kMaxClipVertices];
  int count = 0;
  for (int k = inc.face_begin[g]; k < inc.face_begin[g + 1]; ++k)
    polygon[0][count++] = ref_from_inc(inc.vertices[inc.face_vertices[k]]);
  int at = 0;
  const int* loop = ref.face_vertices + ref.face_begin[f];
  for (int e = 0; e < ref_count && count > 0; ++e) {
    const btVector3& p = ref.vertices[loop[e]];
    const btVector3 side = (ref.vertices[loop[(e + 1) % ref_count]] - p).cross(n);
    count = clipBySide(polygon[at], count, side, side.dot(p), polygon[1 - at]);
    at = 1 - at;
  }

  // The clipped points within range, their depths below the reference face.
  btVector3* points = polygon[at];
  btScalar depths[kMaxClipVertices];
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const btScalar depth = n.dot(points[i]) - ref.offsets[f];
    if (depth < range) points[kept] = points[i], depths[kept++] = depth;
  }
  int chosen[kMaxHullContacts];
  const int contacts = reducePoints(points, depths, kept, n, chosen);
  const btVector3 normal_world = ref_pose.getBasis() * n;
  for (int c = 0; c < contacts; ++c) {
    const btVector3& p = points[chosen[c]];
    const btScalar depth = depths[chosen[c]];
    // On B: the point on B's reference face, or the incident point of B.
    if (reference_a) out[c] = {-normal_world, ref_pose(p), depth};
    else out[c] = {normal_world, ref_pose(p - n * depth), depth};
  }
  return contacts;
}

// ---- the algorithm -----------------------------------------------------

namespace {

// The closest points of a GJK/EPA query: the one reported (on B, with B's
// normal toward A and the signed distance of the margin-rounded shapes).
struct ClosestPoint final : btDiscreteCollisionDetectorInterface::Result {
  btVector3 normal{0, 0, 0}, point{0, 0, 0};
  btScalar distance = std::numeric_limits<btScalar>::infinity();
  bool found = false;
  void setShapeIdentifiersA(int, int) override {}
  void setShapeIdentifiersB(int, int) override {}
  void addContactPoint(const btVector3& n, const btVector3& p, btScalar d) override {
    if (d >= distance) return;
    normal = n, point = p, distance = d, found = true;
  }
};

// A box's or hull's polytope (a box's corners kept in `box`); false for a
// hull that carries none.
bool polytopeOf(const btCollisionShape& shape, std::optional<BoxPolytope>& box, PolytopeView& view) {
  if (shape.getShapeType() == BOX_SHAPE_PROXYTYPE) {
    view = box.emplace(static_cast<const btBoxShape&>(shape).getHalfExtentsWithMargin()).view();
    return true;
  }
  const auto* polytope = static_cast<const HullPolytope*>(shape.getUserPointer());
  if (!polytope) return false;
  view = viewOf(*polytope);
  return true;
}

}  // namespace

void HullContactAlgorithm::processCollision(const btCollisionObjectWrapper* body0,
                                            const btCollisionObjectWrapper* body1, const btDispatcherInfo&,
                                            btManifoldResult* result) {
  if (!manifold_) return;
  result->setPersistentManifold(manifold_);
  const auto* shape_a = static_cast<const btConvexShape*>(body0->getCollisionShape());
  const auto* shape_b = static_cast<const btConvexShape*>(body1->getCollisionShape());
  const btScalar range = manifold_->getContactBreakingThreshold() + result->m_closestPointDistanceThreshold;
  // The closest points of the rounded shapes, as Bullet's convex-convex
  // algorithm finds them.
  btVoronoiSimplexSolver simplex;
  btGjkPairDetector gjk(shape_a, shape_b, &simplex, depth_solver_);
  btGjkPairDetector::ClosestPointInput input;
  const btScalar reach = shape_a->getMargin() + shape_b->getMargin() + range;
  input.m_maximumDistanceSquared = reach * reach;
  input.m_transformA = body0->getWorldTransform();
  input.m_transformB = body1->getWorldTransform();
  ClosestPoint closest;
  gjk.getClosestPoints(input, closest, nullptr);
  if (closest.found && closest.distance < range) {
    std::optional<BoxPolytope> box_a, box_b;
    PolytopeView a, b;
    PrimitiveContact contacts[kMaxHullContacts];
    int count = -1;
    if (polytopeOf(*shape_a, box_a, a) && polytopeOf(*shape_b, box_b, b))
      count = polytopeContacts(a, input.m_transformA, b, input.m_transformB, closest.normal, range, contacts);
    // No face contact, or none of the clipped points within range (the
    // incident shape's nearest point lies past the reference face's edge):
    // the query's point.
    if (count <= 0) result->addContactPoint(closest.normal, closest.point, closest.distance);
    for (int c = 0; c < count; ++c) result->addContactPoint(contacts[c].normal, contacts[c].point, contacts[c].distance);
  }
  if (own_manifold_) result->refreshContactPoints();
}

}  // namespace HX::Detail
