#pragma once
// The viewer's orbiting look-at camera: an eye and a target point, a world up
// direction chosen by the scene's UpAxis, a vertical field of view, near and
// far distances and a viewport size. Every setter rebuilds the derived
// directions and matrices at once, so the renderer can read the public
// members directly.
//
// Frames and units: world space is right-handed; the view looks along its
// local -Z with +Y up; projMatrix maps to OpenGL clip space (depth -1..1).
// Distances are in scene units, fov and the orbit angles in degrees.
// Matrices are column-major GLM.
//
// Near and far are stored as given, but the projection is built from a
// sanitised clip range (near at least 0.001, far at least near + 0.001), so a
// near distance <= 0 or equal to the far one never yields a singular or
// non-finite projection. A NaN or infinite eye, target or field of view is
// refused with std::invalid_argument ("Camera position must be finite, got
// (nan, 0, 1)"; likewise "target" and "fov"), the camera left as
// it was. A plain value class, render thread only.

#include <array>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/base_utils.h"
#include "foundation/glm_utils.h"

namespace HX {

class Camera {
 public:
  // Eye (0, 0, 1) looking at the origin, Y up, fov 45, near 0.1, far 100,
  // viewport 1920 x 1080, polar angle 90, azimuth 0.
  Camera();
  // Eye, target and up axis as given, the rest as above; distance and orbit
  // angles from eye and target. Throws std::invalid_argument for a
  // non-finite eye or target.
  Camera(const glm::vec3& eye, const glm::vec3& target, UpAxis upAxis);

  // Resets like the three-argument constructor, except far = 300.
  void init(const glm::vec3& eye, const glm::vec3& target, UpAxis upAxis);

  // Store the point, recompute the eye-target distance and the orbit angles,
  // rebuild the view. Throw std::invalid_argument for a non-finite point.
  void setCameraPos(const glm::vec3& eye);
  void setTargetPos(const glm::vec3& target);
  // Clamped to [10, 90] degrees; std::invalid_argument for NaN or infinity.
  void setFoV(float degrees);
  // Stored unclamped; the projection uses the sanitised clip range.
  void setNearPlane(float distance);
  void setFarPlane(float distance);

  // Rebuilds the directions, viewMatrix, invViewMatrix and invViewProjMatrix
  // from eye, target and worldUp. Call after writing cameraPos or targetPos
  // directly (the distance and orbit angles then stay stale).
  void updateViewMatrix();
  // Stores the viewport size and rebuilds projMatrix, invProjMatrix and
  // invViewProjMatrix. A zero width or height uses aspect 1.
  void updateProjMatrix(int width, int height);
  // Orbit angles from eye and target; unchanged when they (nearly) coincide.
  void syncOrbitAnglesFromView();

  // World point of a normalised-device-coordinate point (w divided out).
  glm::vec3 ndcToWorld(const glm::vec3& ndc) const;
  // World corners of the view frustum: near (-1,-1), (-1,1), (1,-1), (1,1),
  // then far in the same order.
  std::array<glm::vec3, 8> getFrustumPos() const;
  // The same for the frustum between two other distances (sanitised like the
  // projection's); the camera is not changed.
  std::array<glm::vec3, 8> getFrustumPos(float nearDistance, float farDistance) const;

  glm::vec3 getCameraPos() const { return cameraPos; }
  glm::vec3 getTargetPos() const { return targetPos; }
  glm::vec3 getCameraLookDir() const { return cameraLookDir; }
  glm::vec3 getCameraUpDir() const { return cameraUpDir; }
  glm::vec3 getCameraRightDir() const { return cameraRightDir; }
  float getFoV() const { return fov; }
  float getNearPlane() const { return nearPlane; }
  float getFarPlane() const { return farPlane; }
  float getCamToLookDistance() const { return camToLookDistance; }

  glm::vec3 cameraPos{0.0f, 0.0f, 1.0f};
  glm::vec3 targetPos{0.0f};
  glm::vec3 cameraLookDir{0.0f, 0.0f, -1.0f};  // unit forward f
  glm::vec3 cameraUpDir{0.0f, 1.0f, 0.0f};     // unit view up u = s x f
  glm::vec3 cameraRightDir{1.0f, 0.0f, 0.0f};  // unit right s
  glm::mat4 viewMatrix{1.0f};                  // world to view
  glm::mat4 projMatrix{1.0f};                  // view to clip
  glm::mat4 invViewMatrix{1.0f};
  glm::mat4 invProjMatrix{1.0f};
  glm::mat4 invViewProjMatrix{1.0f};  // inverse of projMatrix * viewMatrix
  glm::vec3 worldUp{0.0f, 1.0f, 0.0f};  // (0, 0, 1) for Z up, else (0, 1, 0)
  UpAxis upAxis = UpAxis::Y;
  float fov = 45.0f;  // vertical, degrees
  float camToLookDistance = 1.0f;
  float nearPlane = 0.1f;
  float farPlane = 100.0f;
  int viewportWidth = 1920;
  int viewportHeight = 1080;
  float orbitPolarAngle = 90.0f;   // degrees from the up axis to target->eye
  float orbitAzimuthAngle = 0.0f;  // degrees of target->eye around the up axis

 private:
  void reset(const glm::vec3& eye, const glm::vec3& target, UpAxis axis, float farDistance);
  float aspect() const;
};

}  // namespace HX
