#pragma once
// A scene camera's authored projection (perspective or orthographic, field
// of view or vertical size, clipping distances). Its pose is the owning
// prim's world transform, read at call time (nothing cached); the camera
// looks along local -Z with +Y up. Projection matrices are right-handed with
// clip depth in [-1, 1]. The vertical field of view is in degrees.
//
// Parameters are clamped, never refused: field of view to [1, 179], near to at
// least 0.001, far to at least near + 0.001, orthographic size and aspect to
// at least 0.001. Each setter raises the version once, changed or not.
//
// Every operation except detach is guarded ("CameraComponent is detached
// from its Prim"); pose queries fail with "Prim '<path>' has no
// TransformComponent" on a prim without a transform.

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "scene/component_base.h"

namespace HX::Scene {

enum class CameraProjectionType : int32_t {
  PERSPECTIVE = 0,
  ORTHOGRAPHIC = 1,
};

class CameraComponent : public ComponentBase {
 public:
  explicit CameraComponent(Prim* owner);
  void detach() { detachBase(); }

  CameraProjectionType projectionType() const;
  void setPerspective(float fovDegrees, float nearPlane, float farPlane);
  void setOrthographic(float size, float nearPlane, float farPlane);
  float verticalFovDegrees() const;
  float orthographicSize() const;  // full vertical extent
  float nearPlane() const;
  float farPlane() const;

  glm::vec3 position() const;
  glm::vec3 forward() const;  // unit
  glm::vec3 up() const;       // unit
  // aspect = width / height.
  glm::mat4 projectionMatrix(float aspect) const;
  // Inverse of the world matrix (so scale is undone too). A singular world
  // matrix has no inverse; the view is then built from the position and the
  // (fallback-safe) forward and up directions alone.
  glm::mat4 viewMatrix() const;
  glm::mat4 viewProjectionMatrix(float aspect) const;

 private:
  void setClip(float nearPlane, float farPlane);

  CameraProjectionType _projection = CameraProjectionType::PERSPECTIVE;
  float _fovDegrees = 45.0f;
  float _orthoSize = 5.0f;
  float _nearDistance = 0.1f;
  float _farDistance = 100.0f;
};

}  // namespace HX::Scene
