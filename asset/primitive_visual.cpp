#include "asset/primitive_visual.h"

#include <memory>

#include "foundation/primitive_mesh.h"
#include "foundation/tangents.h"

namespace HX::Asset::Detail {
namespace {

// Tessellation of the display meshes.
constexpr int kPrimitiveSegments = 24;  // around a capsule's or cylinder's axis
constexpr int kSphereLatitudes = 12;

}  // namespace

PrimitiveFrame primitiveFrame(const CollisionGeomDesc& shape) {
  if (!shape.has_from_to) return {shape.pos, shape.quat, 2.0f * shape.size.y()};
  const Eigen::Vector3f segment = shape.to_pos - shape.from_pos;
  const float length = segment.norm();
  return {0.5f * (shape.from_pos + shape.to_pos),
          length > 0.0f ? Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), segment) : shape.quat, length};
}

bool setPrimitiveDisplayMesh(const CollisionGeomDesc& shape, VisualGeomDesc& visual) {
  const float r = shape.size.x();
  const PrimitiveFrame frame = primitiveFrame(shape);
  HX::Scene::MeshData mesh;
  switch (shape.type) {
    case CollisionGeomDesc::SPHERE:
      mesh = HX::Geometry::createSphere(r, kPrimitiveSegments, kSphereLatitudes);
      break;
    case CollisionGeomDesc::BOX:
      mesh = HX::Geometry::createBox(2.0f * shape.size.x(), 2.0f * shape.size.y(), 2.0f * shape.size.z());
      break;
    case CollisionGeomDesc::CAPSULE:
      mesh = HX::Geometry::createCapsule(r, frame.length, HX::UpAxis::Z, kPrimitiveSegments);
      break;
    case CollisionGeomDesc::CYLINDER:
      mesh = HX::Geometry::createCylinder(r, frame.length, HX::UpAxis::Z, kPrimitiveSegments);
      break;
    case CollisionGeomDesc::CONVEX_MESH:
      return false;
  }
  // Finished like every mesh an importer returns: with tangents.
  HX::Geometry::computeTangents(mesh);
  visual.pos = frame.centre;
  visual.quat = frame.rotation;
  visual.scale = Eigen::Vector3f::Ones();
  visual.mesh_data = std::make_shared<HX::Scene::MeshData>(std::move(mesh));
  return true;
}

}  // namespace HX::Asset::Detail
