#include "asset/primitive_visual.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <glm/geometric.hpp>

#include "foundation/primitive_mesh.h"
#include "foundation/tangents.h"

namespace HX::Asset::Detail {
namespace {

// Tessellation of the display meshes.
constexpr int kPrimitiveSegments = 24;  // around a capsule's or cylinder's axis
constexpr int kSphereLatitudes = 12;

// Places the shared display mesh.
void place(std::shared_ptr<HX::Scene::MeshData> mesh, const Eigen::Vector3f& pos, const Eigen::Quaternionf& quat,
           VisualGeomDesc& visual) {
  visual.pos = pos;
  visual.quat = quat;
  visual.scale = Eigen::Vector3f::Ones();
  visual.mesh_data = std::move(mesh);
}

}  // namespace

PrimitiveFrame primitiveFrame(const CollisionGeomDesc& shape) {
  if (!shape.has_from_to) return {shape.pos, shape.quat, 2.0f * shape.size.y()};
  const Eigen::Vector3f segment = shape.to_pos - shape.from_pos;
  const float length = segment.norm();
  return {0.5f * (shape.from_pos + shape.to_pos),
          length > 0.0f ? Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), segment) : shape.quat, length};
}

bool setPrimitiveDisplayMesh(const CollisionGeomDesc& shape, VisualGeomDesc& visual) {
  return PrimitiveDisplayMeshes().set(shape, visual);
}

HX::Scene::MeshData ellipsoidSurface(const Eigen::Vector3f& radii, int longitudes, int latitudes) {
  HX::Scene::MeshData mesh = HX::Geometry::createSphere(1.0f, longitudes, latitudes);
  // The seam column and the poles repeat points up to the rounding of
  // sin(pi) and sin(2 pi); made exact, the surface has no near-duplicate
  // points (a hull of it counts each point once).
  const auto columns = static_cast<size_t>(longitudes);
  for (size_t i = 0; i < mesh.positions.size(); ++i) {
    const size_t row = i / columns, column = i % columns;
    if (row == 0 || row + 1 == static_cast<size_t>(latitudes)) {
      mesh.positions[i] = mesh.normals[i] = {0.0f, 0.0f, row == 0 ? 1.0f : -1.0f};
    } else if (column + 1 == columns) {
      mesh.positions[i] = mesh.positions[i - column];
      mesh.normals[i] = mesh.normals[i - column];
    }
  }
  const glm::vec3 r(radii.x(), radii.y(), radii.z());
  for (glm::vec3& p : mesh.positions) p *= r;
  // A unit sphere's normal is its point p; the stretched surface's normal at
  // r * p is along p / r, here p * (least r / r), which neither overflows nor
  // vanishes for semi-axes far from 1.
  const glm::vec3 along = glm::vec3(std::min({r.x, r.y, r.z})) / r;
  for (glm::vec3& n : mesh.normals) n = glm::normalize(n * along);
  return mesh;
}

void setEllipsoidDisplayMesh(const CollisionGeomDesc& ellipsoid, VisualGeomDesc& visual) {
  PrimitiveDisplayMeshes().setEllipsoid(ellipsoid, visual);
}

bool PrimitiveDisplayMeshes::set(const CollisionGeomDesc& shape, VisualGeomDesc& visual) {
  const float r = shape.size.x();
  const PrimitiveFrame frame = primitiveFrame(shape);
  Key key;
  switch (shape.type) {
    case CollisionGeomDesc::SPHERE:
      key = {shape.type, r, 0.0f, 0.0f};
      break;
    case CollisionGeomDesc::BOX:
      key = {shape.type, shape.size.x(), shape.size.y(), shape.size.z()};
      break;
    case CollisionGeomDesc::CAPSULE:
    case CollisionGeomDesc::CYLINDER:
      key = {shape.type, r, frame.length, 0.0f};
      break;
    case CollisionGeomDesc::CONVEX_MESH:
      return false;
  }
  place(meshOf(key), frame.centre, frame.rotation, visual);
  return true;
}

void PrimitiveDisplayMeshes::setEllipsoid(const CollisionGeomDesc& ellipsoid, VisualGeomDesc& visual) {
  place(meshOf({kEllipsoid, ellipsoid.size.x(), ellipsoid.size.y(), ellipsoid.size.z()}), ellipsoid.pos,
        ellipsoid.quat, visual);
}

std::shared_ptr<HX::Scene::MeshData> PrimitiveDisplayMeshes::meshOf(const Key& key) {
  const auto [it, added] = meshes_.try_emplace(key);
  if (!added) return it->second;
  const auto [kind, a, b, c] = key;
  HX::Scene::MeshData mesh;
  switch (kind) {
    case CollisionGeomDesc::SPHERE:
      mesh = HX::Geometry::createSphere(a, kPrimitiveSegments, kSphereLatitudes);
      break;
    case CollisionGeomDesc::BOX:
      mesh = HX::Geometry::createBox(2.0f * a, 2.0f * b, 2.0f * c);
      break;
    case CollisionGeomDesc::CAPSULE:
      mesh = HX::Geometry::createCapsule(a, b, HX::UpAxis::Z, kPrimitiveSegments);
      break;
    case CollisionGeomDesc::CYLINDER:
      mesh = HX::Geometry::createCylinder(a, b, HX::UpAxis::Z, kPrimitiveSegments);
      break;
    default:  // kEllipsoid
      mesh = ellipsoidSurface({a, b, c}, kPrimitiveSegments, kSphereLatitudes);
      break;
  }
  // Finished like every mesh an importer returns.
  HX::Geometry::computeTangents(mesh);
  it->second = std::make_shared<HX::Scene::MeshData>(std::move(mesh));
  return it->second;
}

}  // namespace HX::Asset::Detail
