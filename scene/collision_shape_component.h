#pragma once
// Sits on the debug prims that show collision geometry and keeps the imported
// shape's description: primitive type, size (meaning per type), body-local
// pose, optional from/to endpoints, the contact parameters of the description
// (kept for reference; nothing in the engine reads them back) and the index
// of the source geometry within its body. Setters are guarded and raise the
// version only on a change (a compound setter once); floats compare exactly
// (NaN always differs, +0 equals -0). Accessors also work when detached.

#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "scene/component_base.h"

namespace HX::Scene {

enum class CollisionShapeType : int32_t {
  SPHERE = 0,
  CAPSULE = 1,
  CYLINDER = 2,
  BOX = 3,
  CONVEX_MESH = 4,
};

// "Sphere", "Capsule", "Cylinder", "Box", "Convex Mesh"; else "Unknown".
const char* collisionShapeTypeLabel(CollisionShapeType type);

class CollisionShapeComponent : public ComponentBase {
 public:
  explicit CollisionShapeComponent(Prim* owner);
  void detach() { detachBase(); }

  CollisionShapeType shapeType() const { return _shapeType; }
  glm::vec3 size() const { return _size; }
  glm::vec3 localPosition() const { return _localPosition; }
  glm::quat localRotation() const { return _localRotation; }  // x,y,z,w
  bool hasFromTo() const { return _hasFromTo; }
  glm::vec3 fromPosition() const { return _fromPosition; }
  glm::vec3 toPosition() const { return _toPosition; }
  float staticFriction() const { return _staticFriction; }
  float dynamicFriction() const { return _dynamicFriction; }
  float restitution() const { return _restitution; }
  int32_t condim() const { return _condim; }
  float margin() const { return _margin; }
  int32_t sourceGeomIndex() const { return _sourceGeomIndex; }

  void setShapeType(CollisionShapeType v) { setField(_shapeType, v); }
  void setSize(const glm::vec3& v) { setField(_size, v); }
  void setLocalPosition(const glm::vec3& v) { setField(_localPosition, v); }
  void setLocalRotation(const glm::quat& v) { setField(_localRotation, v); }
  void setStaticFriction(float v) { setField(_staticFriction, v); }
  void setDynamicFriction(float v) { setField(_dynamicFriction, v); }
  void setRestitution(float v) { setField(_restitution, v); }
  void setCondim(int32_t v) { setField(_condim, v); }
  void setMargin(float v) { setField(_margin, v); }
  void setSourceGeomIndex(int32_t v) { setField(_sourceGeomIndex, v); }

  // Every field except the endpoints.
  void setShapeMetadata(CollisionShapeType shapeType, const glm::vec3& size, const glm::vec3& localPosition,
                        const glm::quat& localRotation, float staticFriction, float dynamicFriction,
                        float restitution, int32_t condim, float margin, int32_t sourceGeomIndex);
  // Sets hasFromTo; on a component without endpoints it always counts as a change.
  void setFromTo(const glm::vec3& from, const glm::vec3& to);
  // Clears hasFromTo and zeroes both endpoints; nothing when there are none.
  void clearFromTo();

 private:
  CollisionShapeType _shapeType = CollisionShapeType::SPHERE;
  glm::vec3 _size{0.0f};
  glm::vec3 _localPosition{0.0f};
  glm::quat _localRotation = glm::identity<glm::quat>();
  bool _hasFromTo = false;
  glm::vec3 _fromPosition{0.0f};
  glm::vec3 _toPosition{0.0f};
  float _staticFriction = 1.0f;
  float _dynamicFriction = 1.0f;
  float _restitution = 0.0f;
  int32_t _condim = -1;
  float _margin = -1.0f;
  int32_t _sourceGeomIndex = -1;
};

}  // namespace HX::Scene
