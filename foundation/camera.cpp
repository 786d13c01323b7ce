/*
 * Derives a look-at camera's directions, matrices and orbit angles from its eye, target and lens
 * settings. Changes of eye or target go through updateViewMatrix, changes of field of view, clip
 * distances or viewport through updateProjMatrix. Both end by rebuilding invViewProjMatrix from
 * the matrix just made and the stored other one, and ndcToWorld and the frustum corners read that
 * inverse. Orbit angles follow from the points; nothing here turns angles back into an eye
 * position.
 */
#include "foundation/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

namespace HX {
namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kCoincident = 1e-4f;  // eye-target distance below which directions are undefined

// The clip range a projection is built from: near at least 0.001, far at
// least 0.001 beyond near (NaN counts as too small).
struct ClipRange {
  float nearDistance;
  float farDistance;
};

// Each comparison is false for NaN, which therefore lands on the limit. Near -1 with far 0 gives
// 0.001 and 0.002.
ClipRange sanitizedClipRange(float nearDistance, float farDistance) {
  const float n = nearDistance > 0.001f ? nearDistance : 0.001f;
  const float f = farDistance > n + 0.001f ? farDistance : n + 0.001f;
  return {n, f};
}

glm::mat4 perspective(float fovDegrees, float aspect, const ClipRange& clip) {
  const float t = std::tan(kRadiansPerDegree * fovDegrees * 0.5f);
  const float n = clip.nearDistance, f = clip.farDistance;
  glm::mat4 m(0.0f);
  m[0][0] = 1.0f / (t * aspect);
  m[1][1] = 1.0f / t;
  m[2][2] = -(f + n) / (f - n);
  m[2][3] = -1.0f;
  m[3][2] = -(f * 2.0f * n) / (f - n);
  return m;
}

glm::vec3 unproject(const glm::mat4& inverseViewProjection, const glm::vec3& ndc) {
  const glm::vec4 p = inverseViewProjection * glm::vec4(ndc, 1.0f);
  return glm::vec3(p) / p.w;
}

std::array<glm::vec3, 8> frustumCorners(const glm::mat4& inverseViewProjection) {
  // y changes fastest, then x, then depth, so corner i + 4 is the far end of the edge that starts
  // at near corner i.
  static constexpr float kCorners[8][3] = {{-1, -1, -1}, {-1, 1, -1}, {1, -1, -1}, {1, 1, -1},
                                           {-1, -1, 1},  {-1, 1, 1},  {1, -1, 1},  {1, 1, 1}};
  std::array<glm::vec3, 8> out;
  for (int i = 0; i < 8; ++i) {
    out[i] = unproject(inverseViewProjection, glm::vec3(kCorners[i][0], kCorners[i][1], kCorners[i][2]));
  }
  return out;
}

// Polar and azimuth angles (degrees) of eye - target about the up axis, or
// false when eye and target (nearly) coincide.
bool orbitAngles(const glm::vec3& eye, const glm::vec3& target, UpAxis up, float& polar, float& azimuth) {
  const glm::vec3 v = eye - target;
  const float len = glm::length(v);
  // Returns before writing either angle, so the caller's earlier values survive.
  if (len <= kCoincident) return false;
  const bool zUp = up == UpAxis::Z;
  const float vertical = zUp ? v.z : v.y;
  const float side = zUp ? v.y : v.z;
  // Rounding can push the ratio just past 1, where acos would give NaN. With Z up, an offset of
  // (0, 2, 0) gives polar 90 and azimuth 90.
  polar = std::acos(std::clamp(vertical / len, -1.0f, 1.0f)) * kDegreesPerRadian;
  azimuth = std::atan2(side, v.x) * kDegreesPerRadian;
  return true;
}

// A NaN or infinite eye, target or field of view makes every matrix
// non-finite and the frame empty: refused where it is set, naming it.
[[noreturn]] void refuseNonFinite(const char* what, const char* value) {
  throw std::invalid_argument(std::string("Camera ") + what + " must be finite, got " + value);
}

void requireFinite(const glm::vec3& v, const char* what) {
  if (isFinite(v)) return;
  char text[96];
  std::snprintf(text, sizeof text, "(%g, %g, %g)", v.x, v.y, v.z);
  refuseNonFinite(what, text);
}

void requireFinite(float v, const char* what) {
  if (std::isfinite(v)) return;
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  refuseNonFinite(what, text);
}

}  // namespace

Camera::Camera() {
  updateProjMatrix(viewportWidth, viewportHeight);
  updateViewMatrix();
}

Camera::Camera(const glm::vec3& eye, const glm::vec3& target, UpAxis axis) { reset(eye, target, axis, 100.0f); }

void Camera::init(const glm::vec3& eye, const glm::vec3& target, UpAxis axis) { reset(eye, target, axis, 300.0f); }

void Camera::reset(const glm::vec3& eye, const glm::vec3& target, UpAxis axis, float farDistance) {
  // Both points are checked before any member is written, so a throw leaves the camera unchanged.
  requireFinite(eye, "position");
  requireFinite(target, "target");
  cameraPos = eye;
  targetPos = target;
  upAxis = axis;
  worldUp = axis == UpAxis::Z ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
  fov = 45.0f;
  nearPlane = 0.1f;
  farPlane = farDistance;
  viewportWidth = 1920;
  viewportHeight = 1080;
  camToLookDistance = glm::length(eye - target);
  // A camera being reset may still hold angles from earlier use, so coinciding points need
  // explicit ones.
  if (!orbitAngles(eye, target, axis, orbitPolarAngle, orbitAzimuthAngle)) {
    orbitPolarAngle = 90.0f;
    orbitAzimuthAngle = 0.0f;
  }
  updateProjMatrix(viewportWidth, viewportHeight);
  updateViewMatrix();
}

void Camera::setCameraPos(const glm::vec3& eye) {
  requireFinite(eye, "position");
  cameraPos = eye;
  camToLookDistance = glm::length(cameraPos - targetPos);
  syncOrbitAnglesFromView();
  updateViewMatrix();
}

void Camera::setTargetPos(const glm::vec3& target) {
  requireFinite(target, "target");
  targetPos = target;
  camToLookDistance = glm::length(cameraPos - targetPos);
  syncOrbitAnglesFromView();
  updateViewMatrix();
}

void Camera::setFoV(float degrees) {
  requireFinite(degrees, "fov");
  // The finite check has to come first: clamp would pass NaN through.
  fov = std::clamp(degrees, 10.0f, 90.0f);
  updateProjMatrix(viewportWidth, viewportHeight);
}

void Camera::setNearPlane(float distance) {
  nearPlane = distance;
  updateProjMatrix(viewportWidth, viewportHeight);
}

void Camera::setFarPlane(float distance) {
  farPlane = distance;
  updateProjMatrix(viewportWidth, viewportHeight);
}

void Camera::syncOrbitAnglesFromView() {
  orbitAngles(cameraPos, targetPos, upAxis, orbitPolarAngle, orbitAzimuthAngle);
}

void Camera::updateViewMatrix() {
  const glm::vec3 toTarget = targetPos - cameraPos;
  // Normalising a zero vector would give NaN, so coinciding points look along -Z instead.
  const glm::vec3 f = glm::length(toTarget) < kCoincident ? glm::vec3(0.0f, 0.0f, -1.0f) : glm::normalize(toTarget);
  glm::vec3 s = glm::cross(f, worldUp);
  if (glm::length(s) < kCoincident) {
    // Looking along the up direction: take another reference axis.
    glm::vec3 reference(1.0f, 0.0f, 0.0f);
    // With the worldUp that reset picks, f is near vertical here and f.x near 0, so x serves as
    // reference. The switch matters when worldUp has been written directly, for instance along x.
    if (std::fabs(f.x) > 0.99f) reference = upAxis == UpAxis::Z ? glm::vec3(0, 1, 0) : glm::vec3(0, 0, 1);
    s = glm::cross(f, reference);
  }
  // The cross product's length is the sine of the angle between its inputs, so s needs
  // normalising. u does not, as s and f are perpendicular unit vectors.
  s = glm::normalize(s);
  const glm::vec3 u = glm::cross(s, f);
  cameraLookDir = f;
  cameraUpDir = u;
  cameraRightDir = s;

  // The rows of the rotation are s, u and -f, and the last column moves the eye to the origin. For
  // an eye at (0, 0, 1) looking at the origin, v[3][2] is -1, which puts the target at view z =
  // -1.
  glm::mat4 v(1.0f);
  for (int c = 0; c < 3; ++c) {
    v[c][0] = s[c];
    v[c][1] = u[c];
    v[c][2] = -f[c];
  }
  v[3][0] = -glm::dot(s, cameraPos);
  v[3][1] = -glm::dot(u, cameraPos);
  v[3][2] = glm::dot(f, cameraPos);
  viewMatrix = v;
  invViewMatrix = glm::inverse(viewMatrix);
  invViewProjMatrix = glm::inverse(projMatrix * viewMatrix);
}

float Camera::aspect() const {
  // A zero height would divide by zero, and a zero width would make the projection's x scale
  // infinite.
  if (viewportWidth == 0 || viewportHeight == 0) return 1.0f;
  return static_cast<float>(viewportWidth) / static_cast<float>(viewportHeight);
}

void Camera::updateProjMatrix(int width, int height) {
  viewportWidth = width;
  viewportHeight = height;
  projMatrix = perspective(fov, aspect(), sanitizedClipRange(nearPlane, farPlane));
  invProjMatrix = glm::inverse(projMatrix);
  invViewProjMatrix = glm::inverse(projMatrix * viewMatrix);
}

glm::vec3 Camera::ndcToWorld(const glm::vec3& ndc) const { return unproject(invViewProjMatrix, ndc); }

std::array<glm::vec3, 8> Camera::getFrustumPos() const { return frustumCorners(invViewProjMatrix); }

std::array<glm::vec3, 8> Camera::getFrustumPos(float nearDistance, float farDistance) const {
  // The stored inverse belongs to the camera's own clip range, so another range needs its own
  // projection and inverse.
  const glm::mat4 proj = perspective(fov, aspect(), sanitizedClipRange(nearDistance, farDistance));
  return frustumCorners(glm::inverse(proj * viewMatrix));
}

}  // namespace HX
