/*
 * Turns the authored projection and the owning prim's world matrix into view and projection
 * matrices. The setters clamp their input before storing it, so projectionMatrix itself clamps
 * only the aspect. Pose queries ask the prim for its world matrix on each call, and viewMatrix
 * falls back to forward and up when that matrix has no usable inverse.
 */
#include "scene/camera_component.h"

#include <cmath>
#include <optional>

#include <glm/geometric.hpp>

#include "scene/transform_math.h"
#include "scene/prim.h"

namespace HX::Scene {

namespace {

constexpr float kMinClip = 0.001f;

// v when above the bound, else the bound (NaN gives the bound).
float atLeast(float v, float bound) { return v > bound ? v : bound; }

// A squared length below 1e-8, that is a length below 1e-4, counts as no direction; (0, 0, 2) has
// len2 4 and gives (0, 0, 1).
glm::vec3 unitOr(const glm::vec3& v, const glm::vec3& fallback) {
  const float len2 = glm::dot(v, v);
  return len2 < 1e-8f ? fallback : v / std::sqrt(len2);
}

}  // namespace

CameraComponent::CameraComponent(Prim* owner) : ComponentBase(owner, "CameraComponent") {}

CameraProjectionType CameraComponent::projectionType() const {
  requireAttached();
  return _projection;
}

void CameraComponent::setClip(float nearPlane, float farPlane) {
  // Near is settled first because the bound for far is built on it: near 5 with far 2 stores 5 and
  // 5.001.
  _nearDistance = atLeast(nearPlane, kMinClip);
  _farDistance = atLeast(farPlane, _nearDistance + kMinClip);
}

void CameraComponent::setPerspective(float fovDegrees, float nearPlane, float farPlane) {
  requireAttached();
  // _orthoSize is left alone, so orthographicSize keeps reporting its last value in perspective
  // mode.
  _projection = CameraProjectionType::PERSPECTIVE;
  // A NaN field of view is stored unchanged.
  _fovDegrees = fovDegrees < 1.0f ? 1.0f : (fovDegrees > 179.0f ? 179.0f : fovDegrees);
  setClip(nearPlane, farPlane);
  bumpVersion();
}

void CameraComponent::setOrthographic(float size, float nearPlane, float farPlane) {
  requireAttached();
  _projection = CameraProjectionType::ORTHOGRAPHIC;
  _orthoSize = atLeast(size, kMinClip);
  setClip(nearPlane, farPlane);
  bumpVersion();
}

float CameraComponent::verticalFovDegrees() const {
  requireAttached();
  return _fovDegrees;
}
float CameraComponent::orthographicSize() const {
  requireAttached();
  return _orthoSize;
}
float CameraComponent::nearPlane() const {
  requireAttached();
  return _nearDistance;
}
float CameraComponent::farPlane() const {
  requireAttached();
  return _farDistance;
}

glm::vec3 CameraComponent::position() const {
  requireAttached();
  return glm::vec3(owner()->computeWorldMatrix()[3]);
}

glm::vec3 CameraComponent::forward() const {
  requireAttached();
  // Column 2 is the local +Z axis in world space, hence the minus sign; normalizing takes out the
  // prim's scale.
  return unitOr(-glm::vec3(owner()->computeWorldMatrix()[2]), glm::vec3(0, 0, -1));
}

glm::vec3 CameraComponent::up() const {
  requireAttached();
  return unitOr(glm::vec3(owner()->computeWorldMatrix()[1]), glm::vec3(0, 1, 0));
}

glm::mat4 CameraComponent::projectionMatrix(float aspect) const {
  requireAttached();
  const float a = atLeast(aspect, kMinClip);
  const float n = _nearDistance, f = _farDistance;
  glm::mat4 m(0.0f);
  if (_projection == CameraProjectionType::ORTHOGRAPHIC) {
    // Half extents: size 5 at aspect 2 gives h 2.5 and w 5, so x from -5 to 5 lands on -1 to 1.
    const float h = 0.5f * _orthoSize, w = a * h;
    m[0][0] = 1.0f / w;
    m[1][1] = 1.0f / h;
    m[2][2] = -2.0f / (f - n);
    m[3][2] = -(f + n) / (f - n);
    m[3][3] = 1.0f;
  } else {
    const float t = std::tan(0.5f * glm::radians(_fovDegrees));
    m[0][0] = 1.0f / (a * t);
    m[1][1] = 1.0f / t;
    m[2][2] = -(f + n) / (f - n);
    // Copies -z into w for the perspective divide; a point at z = -n then gets depth -1 and one at
    // z = -f gets 1.
    m[2][3] = -1.0f;
    m[3][2] = -(2.0f * f * n) / (f - n);
  }
  return m;
}

glm::mat4 CameraComponent::viewMatrix() const {
  requireAttached();
  const glm::mat4 world = owner()->computeWorldMatrix();
  if (const std::optional<glm::mat4> inv = inverseIfRegular(world)) return *inv;
  // Rigid fallback from the pose directions; a degenerate basis becomes the
  // default camera orientation.
  glm::vec3 f = forward(), u = up();
  // Forward and up can both be unit vectors and still be parallel when the matrix squashes two
  // axes onto one line. The cross product is then near zero, and all three axes are replaced
  // together.
  glm::vec3 r = glm::cross(f, u);
  if (glm::dot(r, r) < 1e-8f) {
    f = glm::vec3(0, 0, -1);
    u = glm::vec3(0, 1, 0);
    r = glm::vec3(1, 0, 0);
  }
  r = glm::normalize(r);
  // Up is rebuilt from the other two axes because a sheared world matrix need not keep it
  // perpendicular to forward.
  u = glm::cross(r, f);
  glm::mat4 rigid(1.0f);
  rigid[0] = glm::vec4(r, 0.0f);
  rigid[1] = glm::vec4(u, 0.0f);
  rigid[2] = glm::vec4(-f, 0.0f);
  rigid[3] = glm::vec4(glm::vec3(world[3]), 1.0f);
  return glm::inverse(rigid);
}

glm::mat4 CameraComponent::viewProjectionMatrix(float aspect) const {
  return projectionMatrix(aspect) * viewMatrix();
}

}  // namespace HX::Scene
