#pragma once
// Wire shapes as line lists for the editor overlays: each function appends
// segments (starts[k] -> ends[k]) to the caller's two lists and never reads,
// clears or reorders what is there. Pure, stateless, allocation-free apart
// from list growth, never throws. Degenerate input has fixed fallbacks: a
// zero direction becomes (0, 0, -1), a zero up (0, 1, 0); arrows, circles
// and cones whose size is not above 1e-5 append nothing. Positions and
// directions are world space; angles in radians.

#include <vector>

#include <glm/vec3.hpp>

namespace HX::Scene::DebugGeometry {

void appendLine(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& a, const glm::vec3& b);

// Shaft plus a four-line head (18 % long, 8 % half-width): five segments.
void appendDirectionArrowWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& origin,
                              const glm::vec3& direction, float length);

// The XY, XZ and YZ world circles, `segments` segments each (none below 3).
void appendSphereWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& center,
                      float radius, int segments);

// Base circle (when its radius length * tan(angle) is drawable), four slant
// lines and the axis; angle is the half-angle.
void appendConeWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& apex,
                    const glm::vec3& direction, float length, float angle, int segments);

// Body rectangle behind the position, the viewing direction and an "up"
// marker: eight segments; size at least 0.001.
void appendCameraGlyphWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends, const glm::vec3& position,
                           const glm::vec3& forward, const glm::vec3& up, float size);

// Twelve frustum edges. verticalFov is the full vertical angle (clamped to
// [1, 179] degrees' worth), aspect width / height.
void appendPerspectiveFrustumWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends,
                                  const glm::vec3& position, const glm::vec3& forward, const glm::vec3& up,
                                  float verticalFov, float aspect, float nearPlane, float farPlane);

// Twelve box edges; orthographicSize is the full vertical extent.
void appendOrthographicFrustumWire(std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends,
                                   const glm::vec3& position, const glm::vec3& forward, const glm::vec3& up,
                                   float orthographicSize, float aspect, float nearPlane, float farPlane);

}  // namespace HX::Scene::DebugGeometry
