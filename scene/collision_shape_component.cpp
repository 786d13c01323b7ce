/*
 * Writes an imported collision shape's description in compound steps, each raising the version at
 * most once. The endpoints are kept apart from the other fields: setShapeMetadata leaves them as
 * they are, so reusing a component for a shape without endpoints also takes a clearFromTo call.
 */
#include "scene/collision_shape_component.h"

#include "scene/enum_labels.h"

namespace HX::Scene {

const char* collisionShapeTypeLabel(CollisionShapeType type) {
  static constexpr const char* kLabels[] = {"Sphere", "Capsule", "Cylinder", "Box", "Convex Mesh"};
  return enumLabel(kLabels, type);
}

CollisionShapeComponent::CollisionShapeComponent(Prim* owner) : ComponentBase(owner, "CollisionShapeComponent") {}

void CollisionShapeComponent::setShapeMetadata(CollisionShapeType shapeType, const glm::vec3& size,
                                               const glm::vec3& localPosition, const glm::quat& localRotation,
                                               float staticFriction, float dynamicFriction, float restitution,
                                               int32_t condim, float margin, int32_t sourceGeomIndex) {
  requireAttached();
  // Quaternions compare by component, so q and -q count as different although they are the same
  // rotation.
  if (_shapeType == shapeType && _size == size && _localPosition == localPosition &&
      _localRotation == localRotation && _staticFriction == staticFriction && _dynamicFriction == dynamicFriction &&
      _restitution == restitution && _condim == condim && _margin == margin && _sourceGeomIndex == sourceGeomIndex) {
    return;
  }
  _shapeType = shapeType;
  _size = size;
  _localPosition = localPosition;
  _localRotation = localRotation;
  _staticFriction = staticFriction;
  _dynamicFriction = dynamicFriction;
  _restitution = restitution;
  _condim = condim;
  _margin = margin;
  _sourceGeomIndex = sourceGeomIndex;
  bumpVersion();
}

void CollisionShapeComponent::setFromTo(const glm::vec3& from, const glm::vec3& to) {
  requireAttached();
  // The flag is part of the test because unset endpoints are zero: without it, setting two zero
  // points on a fresh component would return here and hasFromTo would stay false.
  if (_hasFromTo && _fromPosition == from && _toPosition == to) return;
  _hasFromTo = true;
  _fromPosition = from;
  _toPosition = to;
  bumpVersion();
}

void CollisionShapeComponent::clearFromTo() {
  requireAttached();
  if (!_hasFromTo) return;
  _hasFromTo = false;
  // fromPosition and toPosition do not look at the flag, so zeroing keeps them from returning old
  // endpoints.
  _fromPosition = glm::vec3(0.0f);
  _toPosition = glm::vec3(0.0f);
  bumpVersion();
}

}  // namespace HX::Scene
