/*
 * Turns a collision shape description into a display mesh and the pose that places it in its body.
 * buildShapeMesh works along +Z in the shape's own frame, so its result is only placed once the
 * caller applies the centre and rotation from shapeFrame, which gets the rotation of an endpoint
 * shape from rotationFromZ. appendMesh joins such parts into one mesh. No state is kept between
 * calls.
 */
#include "bridge/collision_shape_mesh.h"

#include <algorithm>
#include <cmath>

#include "scene/prim.h"

namespace HX::Bridge {

using HX::Asset::CollisionGeomDesc;
using HX::Scene::MeshData;
using HX::Scene::Prim;

Eigen::Quaternionf rotationFromZ(const Eigen::Vector3f& d) {
  if (d.squaredNorm() == 0.0f) return Eigen::Quaternionf::Identity();
  const float c = d.z();
  // Below this cosine k nears 0 and the divisions lose precision. For d = (1, 0, 0), c is 0 and k
  // is 1.414, giving w = y = 0.707: a quarter turn about Y.
  if (c >= -0.99999f) {
    const float k = std::sqrt(2.0f * (1.0f + c));
    // (+Z × d) / k, w = k / 2.
    return Eigen::Quaternionf(k / 2.0f, -d.y() / k, d.x() / k, 0.0f).normalized();
  }
  // Nearly -Z: turn about the XY-plane axis perpendicular to d (X when d is
  // exactly -Z); the shapes are symmetric about their own axis.
  Eigen::Vector3f axis = Eigen::Vector3f::UnitZ().cross(d);
  axis = axis.squaredNorm() > 0.0f ? axis.normalized() : Eigen::Vector3f::UnitX();
  // Half-angle formulas; the clamps keep rounding from putting a negative number under a root.
  // Exactly -Z gives w = 0 and v = 1, a half turn about X.
  const float w = std::sqrt((1.0f + std::max(c, -1.0f)) / 2.0f);
  const float v = std::sqrt(std::max(0.0f, 1.0f - w * w));
  return Eigen::Quaternionf(w, axis.x() * v, axis.y() * v, axis.z() * v);
}

ShapeFrame shapeFrame(const CollisionGeomDesc& geom) {
  ShapeFrame frame;
  if (!geom.has_from_to) {
    frame.centre = geom.pos;
    frame.rotation = geom.quat;
    return frame;
  }
  const Eigen::Vector3f span = geom.to_pos - geom.from_pos;
  frame.centre = (geom.from_pos + geom.to_pos) / 2.0f;
  frame.length = span.norm();
  frame.rotation = rotationFromZ(frame.length > 0.0f ? Eigen::Vector3f(span / frame.length)
                                                     : Eigen::Vector3f::Zero());
  return frame;
}

std::optional<MeshData> buildShapeMesh(const CollisionGeomDesc& geom, const MeshData* convex) {
  const Eigen::Vector3f& s = geom.size;
  // Endpoints override the type: anything but a capsule becomes a cylinder, and size.y is ignored.
  if (geom.has_from_to) {
    const float length = (geom.to_pos - geom.from_pos).norm();
    if (geom.type == CollisionGeomDesc::CAPSULE)
      return Prim::createCapsuleData(s.x(), length, HX::UpAxis::Z, kShapeSegments);
    return Prim::createCylinderData(s.x(), length, HX::UpAxis::Z, kShapeSegments);
  }
  switch (geom.type) {
    case CollisionGeomDesc::CAPSULE:
      // Here size.y is a half length, so 0.5 gives a distance of 1.
      return Prim::createCapsuleData(s.x(), 2.0f * s.y(), HX::UpAxis::Z, kShapeSegments);
    case CollisionGeomDesc::CYLINDER:
      return Prim::createCylinderData(s.x(), 2.0f * s.y(), HX::UpAxis::Z, kShapeSegments);
    case CollisionGeomDesc::SPHERE:
      return Prim::createSphereData(s.x(), kSphereLongitudes, kSphereLatitudes);
    case CollisionGeomDesc::BOX:
      return Prim::createRectangleData(2.0f * s.x(), 2.0f * s.y(), 2.0f * s.z());
    case CollisionGeomDesc::CONVEX_MESH:
      if (convex == nullptr) return std::nullopt;
      return *convex;
  }
  return std::nullopt;
}

void appendMesh(MeshData& into, const MeshData& part) {
  // Must be tested before the inserts below change the sizes. An empty mesh passes (0 == 0), so
  // the first part's tangents are kept.
  const bool tangentsMatch = into.tangents.size() == into.positions.size() &&
                             part.tangents.size() == part.positions.size();
  const auto offset = static_cast<uint32_t>(into.positions.size());
  into.positions.insert(into.positions.end(), part.positions.begin(), part.positions.end());
  into.normals.insert(into.normals.end(), part.normals.begin(), part.normals.end());
  into.uvs.insert(into.uvs.end(), part.uvs.begin(), part.uvs.end());
  if (tangentsMatch) {
    into.tangents.insert(into.tangents.end(), part.tangents.begin(), part.tangents.end());
  } else {
    into.tangents.clear();
  }
  into.indices.reserve(into.indices.size() + part.indices.size());
  for (uint32_t i : part.indices) into.indices.push_back(i + offset);
}

}  // namespace HX::Bridge
