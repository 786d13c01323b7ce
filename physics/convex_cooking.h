#pragma once
// Convex cooking: convex parts (as a convex decomposition produces them) and
// mesh data become convex hulls that the world's shapes use; a convex shape
// can be turned back into a render mesh.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "scene/mesh_data.h"

class btCollisionShape;

namespace HX {
class PhysicsShape;
}

namespace HX::Physics {

// "Backend-neutral convex part produced by PhysX, CoACD, or VisACD."
struct ConvexMeshPart {
  std::vector<glm::vec3> vertices;  // part-local points
  std::vector<uint32_t> indices;    // optional triangle list; checked, not used for cooking
  glm::vec3 local_position{0.0f};   // in the body frame
  glm::vec4 local_rotation_xyzw{0.0f, 0.0f, 0.0f, 1.0f};  // in the body frame, normalised on use
};

// "PhysX convex hull cooking options."
struct ConvexCookingOptions {
  uint32_t vertex_limit = 255;  // 8..255, at most 64 when gpu_compatible
  bool gpu_compatible = false;  // hulls within the GPU pipeline's limits (<= 64 vertices, polygons <= 32 vertices)
  friend bool operator==(const ConvexCookingOptions&, const ConvexCookingOptions&) = default;
};

// A shape's convex hull as a render mesh in the frame of the shape's actor:
// one triangle fan per hull polygon, three unshared vertices per triangle
// with the face normal and texture coordinate (0, 0), no tangents. Empty for
// a shape of another geometry or a null shape. Throws std::logic_error for a
// stale shape handle.
std::shared_ptr<HX::Scene::MeshData> buildConvexCollisionMesh(const HX::PhysicsShape& shape);

}  // namespace HX::Physics

namespace HX {

// A cooked convex hull, immutable and shared by the shapes that use it. The
// hull is kept exactly (vertices and polygons); collision uses the hull
// shrunk by `collision_margin` and rounded by the same margin, so contacts
// happen at the hull's faces and its edges are rounded by at most the margin.
class ConvexMesh {
 public:
  std::vector<glm::vec3> vertices;         // hull vertices, mesh frame
  std::vector<uint32_t> polygon_indices;   // polygon i: indices [polygon_offsets[i], polygon_offsets[i+1])
  std::vector<uint32_t> polygon_offsets;   // size numPolygons() + 1, counter-clockwise seen from outside
  float volume = 0.0f;                     // m³
  glm::vec3 center_of_mass{0.0f};          // mesh frame
  glm::mat3 unit_inertia{0.0f};            // inertia at density 1 about the centre of mass, mesh frame
  bool gpu_compatible = false;
  float collision_margin = 0.0f;
  std::shared_ptr<btCollisionShape> collision_shape;  // Bullet hull at unit scale

  size_t numPolygons() const { return polygon_offsets.empty() ? 0 : polygon_offsets.size() - 1; }
};

}  // namespace HX
