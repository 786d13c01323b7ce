#pragma once
// Scene lights. A LIGHT prim carries a LightComponent holding the light's
// kind and parameters; the light's position is the prim's own world
// translation, and its direction is stored in the prim's local frame and
// turned into world space when read. The three records carry a light in and
// out (getters answer in world space). Angles are radians.
//
// Directions pass through safeDirection (a vector shorter than 1e-4 becomes
// the fallback); intensities, ranges and the inner cone angle are clamped
// below at 0; the outer cone angle is raised to the inner one. Colours are
// never clamped.
//
// Every LightComponent operation except detach is guarded ("LightComponent is
// detached from its Prim"); each setter switches the kind and raises the
// version once. Point and spot setters move the owner prim (its local
// translation), and the getters read its world matrix, so both fail with
// "Prim '<path>' has no TransformComponent" on a prim without a transform.

#include <cstdint>

#include <glm/vec3.hpp>

#include "scene/component_base.h"

namespace HX::Scene {

enum class LightType : int32_t {
  DIRECTIONAL = 0,
  POINT = 1,
  SPOT = 2,
};

// Unit vector along (0.2, 0.5, 1.0).
inline constexpr glm::vec3 kDefaultDirectionalLightDirection{0.17609018f, 0.44022545f, 0.8804509f};
inline constexpr float kDefaultSpotInnerConeAngle = 0.34906584f;  // 20 degrees
inline constexpr float kDefaultSpotOuterConeAngle = 0.5235988f;   // 30 degrees

struct DirectionalLight {
  glm::vec3 direction = kDefaultDirectionalLightDirection;
  glm::vec3 color{1.0f, 1.0f, 1.0f};
  float intensity = 2.0f;
  glm::vec3 ambient{0.15f, 0.15f, 0.15f};
};

struct PointLight {
  glm::vec3 position{0.0f, 0.0f, 0.0f};
  glm::vec3 color{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  float range = 10.0f;
};

struct SpotLight {
  glm::vec3 position{0.0f, 0.0f, 0.0f};
  glm::vec3 direction{0.0f, 0.0f, -1.0f};
  glm::vec3 color{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  float range = 10.0f;
  float innerConeAngle = kDefaultSpotInnerConeAngle;
  float outerConeAngle = kDefaultSpotOuterConeAngle;
};

// v / |v|, or fallback / |fallback| when |v| < 1e-4.
glm::vec3 safeDirection(const glm::vec3& v, const glm::vec3& fallback);

class LightComponent : public ComponentBase {
 public:
  explicit LightComponent(Prim* owner);
  void detach() { detachBase(); }

  LightType type() const;
  void setDirectionalLight(const DirectionalLight& light);
  void setPointLight(const PointLight& light);
  void setSpotLight(const SpotLight& light);
  // The stored parameters in world space, whatever the stored kind.
  DirectionalLight directionalLight() const;
  PointLight pointLight() const;
  SpotLight spotLight() const;

  // Stored values (local-frame direction), as the prim mirrors them into
  // its light attributes.
  const glm::vec3& localDirection() const { return _direction; }
  float storedIntensity() const { return _intensity; }
  float storedRange() const { return _range; }
  float storedInnerConeAngle() const { return _innerConeAngle; }
  float storedOuterConeAngle() const { return _outerConeAngle; }

 private:
  LightType _lightType = LightType::POINT;
  glm::vec3 _direction{0.0f, 0.0f, -1.0f};
  glm::vec3 _color{1.0f, 1.0f, 1.0f};
  float _intensity = 1.0f;
  glm::vec3 _ambient{0.15f, 0.15f, 0.15f};
  float _range = 10.0f;
  float _innerConeAngle = kDefaultSpotInnerConeAngle;
  float _outerConeAngle = kDefaultSpotOuterConeAngle;
};

}  // namespace HX::Scene
