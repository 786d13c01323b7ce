#pragma once
// Turns a prim's transform-op attributes ("xformOp:translate",
// "xformOp:rotateXYZ", "xformOp:rotateQuaternion", "xformOp:scale",
// "xformOp:transform", applied in the order "xformOpOrder" lists, default
// scale-rotate-translate) into a cached local matrix, combines it with the
// parent's world matrix into a cached world matrix, and converts world-space
// requests into local ops.
//
// The ops live only in the owning prim's attributes; anyone may write them
// there, and every write marks this component and its subtree dirty through
// the prim's attribute hook. Matrices are column-major, acting on column
// vectors; quaternions x,y,z,w; rotateXYZ in degrees, axis-angle in radians.
//
// Version: +1 per local or world setter call, +1 per direct write of an op
// attribute or of "xformOpOrder", +1 for a descendant whose world flag goes
// from clear to set, +1 at detach; reads never count.
//
// Throws: std::runtime_error "TransformComponent is detached from its Prim"
// for any operation on a detached component except detach;
// std::invalid_argument "rotation axis must be non-zero"; std::runtime_error
// naming the operation when a world setter's parent world matrix is singular
// (nothing is changed); std::bad_variant_access for op attributes of the
// wrong type.

#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "scene/component_base.h"
#include "scene/xform_token.h"

namespace HX::Scene {

class TransformComponent : public ComponentBase {
 public:
  explicit TransformComponent(Prim* owner);

  void detach() { detachBase(); }

  // Sets the local flag, bumps the version (unless this component is itself
  // writing ops) and marks the world matrices of the subtree dirty.
  void markLocalTransformDirty();
  // Sets the world flag (bumping the version when it was clear and
  // bumpVersion is true) and marks every descendant's world flag, bumping
  // each one that was clear.
  void markWorldTransformDirtyRecursive(bool bumpVersion);

  glm::mat4 computeLocalMatrix() { return localMatrix(); }
  glm::mat4 computeWorldMatrix() { return worldMatrix(); }
  glm::mat4 computeModelMatrix() { return worldMatrix(); }

  // Decomposed local / world matrix. When a matrix cannot be decomposed (a
  // zero or tiny scale), the translation is its fourth column and the
  // rotation the identity.
  glm::vec3 getLocalTranslation();
  glm::quat getLocalRotation();
  glm::vec3 getWorldTranslation();
  glm::quat getWorldRotation();

  // Each writes its op and resets the order to scale, rotateQuaternion,
  // translate. Scale is stored unclamped; the rotation normalised
  // (identity for a zero quaternion).
  void setLocalTranslation(const glm::vec3& t);
  void setLocalScale(const glm::vec3& s);
  void setLocalRotation(const glm::quat& q);
  void setLocalRotationAxisAngle(const glm::vec3& axis, float angleRadians);
  // Writes "xformOp:transform" and makes it the only op.
  void setLocalMatrix(const glm::mat4& m);

  // Convert into the parent's space, then the local setter of the same kind.
  void setWorldTranslation(const glm::vec3& t);
  void setWorldRotation(const glm::quat& q);
  void setWorldRotationAxisAngle(const glm::vec3& axis, float angleRadians);
  void setWorldMatrix(const glm::mat4& m);

  bool isLocalDirty() const { return localDirty; }
  bool isWorldDirty() const { return worldDirty; }

 private:
  // The op order this component last wrote itself, until anyone else writes
  // an op attribute or the order.
  enum class OpOrder : uint8_t { UNKNOWN, DEFAULT, MATRIX };

  template <class T>
  void writeOp(const Token& op, const T& value, OpOrder order);
  // The cached matrices, refreshed first when dirty (the compute* forms
  // return copies of these).
  const glm::mat4& localMatrix();
  const glm::mat4& worldMatrix();
  // The parent prim's world matrix, the identity without a parent.
  const glm::mat4& parentWorldMatrix() const;
  glm::mat4 inverseParentWorldMatrix(const char* operation) const;

  bool suppressDirtyVersion = false;
  OpOrder knownOrder = OpOrder::UNKNOWN;
  bool localDirty = true;
  bool worldDirty = true;
  // cachedLocalMatrix already holds what the ops give: the component itself
  // wrote the matrix op as the only op (setLocalMatrix, setWorldMatrix), and
  // nobody has written an op or the order since. The next read then clears
  // localDirty without going back to the attributes.
  bool localMatchesOps = false;
  glm::mat4 cachedLocalMatrix{1.0f};
  glm::mat4 cachedWorldMatrix{1.0f};
};

}  // namespace HX::Scene
