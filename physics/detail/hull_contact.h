#pragma once
// Internal: face-clipped contacts of convex polytopes (cooked hulls and
// boxes) and the collision algorithm that feeds them to a pair's manifold.
//
// Bullet's convex-convex algorithm gives a pair one closest point a step
// (GJK/EPA, plus re-runs at perturbed orientations while the manifold is
// short of points), measured on the margin-rounded shapes: a box resting
// face-on on a hull is held at its core's corners, a margin inside its true
// ones, and the points come and go as the perturbed queries find them. Here
// the closest-point query only gives the contact normal. Where that normal
// is a face normal of either shape (its separation along that face's normal
// is the pair's separation along the query's normal), the other shape's most
// opposed face is clipped against the side planes of that reference face,
// and the pair is held at up to four points of the true faces' overlap from
// its first touching step, as box pairs are. An edge against an edge keeps
// the query's single point.

#include <vector>

#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <btBulletCollisionCommon.h>

#include "foundation/convex_hull.h"
#include "physics/detail/primitive_contact.h"

class btConvexPenetrationDepthSolver;

namespace HX::Detail {

// A convex polytope in its shape's frame (m): the true surface that
// contacts are clipped on (a cooked hull's collision shape is its hull
// shrunk and rounded by a margin; this is the hull before shrinking).
// Face f: vertex loop face_vertices[face_begin[f] .. face_begin[f + 1]),
// counter-clockwise seen from outside, on the plane normals[f] . x =
// offsets[f] (unit outward normal).
struct HullPolytope {
  std::vector<btVector3> vertices;
  std::vector<btVector3> normals;
  std::vector<btScalar> offsets;
  std::vector<int> face_begin;  // numFaces() + 1 entries
  std::vector<int> face_vertices;
  int numFaces() const { return face_begin.empty() ? 0 : static_cast<int>(face_begin.size()) - 1; }
};

// The polytope of a hull's polygons (polygons of fewer than three vertices
// or no area are left out); each face's loop is turned outward when it
// winds the other way.
HullPolytope hullPolytope(const Geometry::ConvexPolytope& hull);
// The polytope scaled along its frame's axes (every component > 0).
HullPolytope scaledPolytope(const HullPolytope& polytope, const btVector3& scale);

// A polytope as the contact routine reads it: a HullPolytope's arrays, or a
// box's eight corners and fixed faces.
struct PolytopeView {
  const btVector3* vertices = nullptr;
  int num_vertices = 0;
  const btVector3* normals = nullptr;
  const btScalar* offsets = nullptr;
  int num_faces = 0;
  const int* face_begin = nullptr;
  const int* face_vertices = nullptr;
};

PolytopeView viewOf(const HullPolytope& polytope);

// A box of half extents `half` (m, its whole size, margin included) as a
// polytope; the view points into this record.
struct BoxPolytope {
  explicit BoxPolytope(const btVector3& half);
  btVector3 corners[8];
  btScalar offsets[6];
  PolytopeView view() const;
};

// Contacts a pair of polytopes gets at most (a persistent manifold's room).
constexpr int kMaxHullContacts = 4;

// The face contacts of polytope A at `ta` and polytope B at `tb` (world)
// whose closest-point query gave `normal` (world, unit, on B pointing toward
// A), closer than `range` (m), in PrimitiveContact's form, into `out`:
// returns their number (the deepest and those spanning the largest area
// when the clipped faces give more). Returns -1 when neither shape has a face
// whose normal separates the pair as far as `normal` does (within a tenth of
// a millimetre): the caller keeps the query's point.
int polytopeContacts(const PolytopeView& a, const btTransform& ta, const PolytopeView& b, const btTransform& tb,
                     const btVector3& normal, btScalar range, PrimitiveContact out[kMaxHullContacts]);

// Whether a shape type is a cooked hull (either of the two types the world's
// hull shapes report).
inline bool isHullShapeType(int type) {
  return type == CONVEX_HULL_SHAPE_PROXYTYPE || type == CUSTOM_POLYHEDRAL_SHAPE_TYPE;
}

// The algorithm of a hull against a hull or a box (either order). Its
// manifold holds the pair in pair order, as Bullet's convex-convex
// algorithm's does. A hull shape's polytope is found through its user pointer (the
// world's hull shapes set it); a hull without one keeps the query's point.
class HullContactAlgorithm final : public SingleManifoldAlgorithm {
 public:
  HullContactAlgorithm(const btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* body0,
                       const btCollisionObjectWrapper* body1, btConvexPenetrationDepthSolver* depth_solver)
      : SingleManifoldAlgorithm(info, body0, body1, false), depth_solver_(depth_solver) {}

  void processCollision(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                        const btDispatcherInfo& info, btManifoldResult* result) override;

  struct CreateFunc final : btCollisionAlgorithmCreateFunc {
    explicit CreateFunc(btConvexPenetrationDepthSolver* depth_solver) : depth_solver(depth_solver) {}
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                   const btCollisionObjectWrapper* body0,
                                                   const btCollisionObjectWrapper* body1) override {
      void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(HullContactAlgorithm));
      return new (memory) HullContactAlgorithm(info, body0, body1, depth_solver);
    }
    btConvexPenetrationDepthSolver* depth_solver;
  };

 private:
  btConvexPenetrationDepthSolver* depth_solver_;
};

}  // namespace HX::Detail
