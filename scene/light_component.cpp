/*
 * Lets a prim hold a light and answers it in world space. A setter on the prim adds the component
 * if needed, lets it clamp and store the values, then reads them back to fill the light
 * attributes, so the component has to be written first. A getter prefers the component and
 * otherwise builds the light from the attributes, with the same clamps and the same world
 * conversion. No position is stored here: it goes into the owner's local translation and comes
 * back out of its world matrix.
 */
#include "scene/light_component.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "scene/prim.h"

namespace HX::Scene {

namespace {

// Replaces a direction too short to normalise when a directional or spot light is stored. A
// directional light set with a zero vector is therefore stored as (0, 0, -1), while its getters
// fall back to kDefaultDirectionalLightDirection.
constexpr glm::vec3 kSpotFallback{0.0f, 0.0f, -1.0f};

// Values not above 0 (NaN included) become 0.
float nonNegative(float v) { return v > 0.0f ? v : 0.0f; }
// The outer cone never narrower than the inner one (NaN gives the inner).
float outerCone(float outer, float inner) { return outer > inner ? outer : inner; }

// Takes position and direction from one computed matrix, so both belong to the same transform
// state. glm matrices are column-major, which makes world[3] the translation column. The 3x3 part
// leaves the translation out, and normalising removes the scale: a local (0, 0, -1) under a
// uniform scale of 2 becomes (0, 0, -2) and then (0, 0, -1) again.
struct WorldFrame {
  glm::mat4 world;
  glm::vec3 position() const { return glm::vec3(world[3]); }
  glm::vec3 direction(const glm::vec3& local, const glm::vec3& fallback) const {
    // A matrix that flattens the vector, such as one with zero scale, ends in the fallback.
    return safeDirection(glm::mat3(world) * local, fallback);
  }
};

WorldFrame worldFrameOf(Prim& prim) { return WorldFrame{prim.computeWorldMatrix()}; }

struct LightTokens {
  Token type{"light:type"};
  Token direction{"light:direction"};
  Token color{"light:color"};
  Token intensity{"light:intensity"};
  Token ambient{"light:ambient"};
  Token range{"light:range"};
  Token innerConeAngle{"light:innerConeAngle"};
  Token outerConeAngle{"light:outerConeAngle"};
};

// Built on the first call, so the tokens do not depend on the order in which statics of other
// files are initialised.
const LightTokens& lightTokens() {
  static const LightTokens tokens;
  return tokens;
}

// The attribute's value, or the default when absent; another value type
// throws std::bad_variant_access.
template <class T>
T attributeOr(const Prim& prim, const Token& token, const T& fallback) {
  return prim.hasAttribute(token) ? prim.getAttribute<T>(token) : fallback;
}

}  // namespace

// The fallback is divided by its own length and so must not be zero. (0, 0, 5) gives (0, 0, 1),
// while (0, 0, 0.00005) is under the limit and gives the fallback's direction.
glm::vec3 safeDirection(const glm::vec3& v, const glm::vec3& fallback) {
  const float len = glm::length(v);
  return len < 1e-4f ? fallback / glm::length(fallback) : v / len;
}

// Until a setter runs, the member defaults make this a point light.
LightComponent::LightComponent(Prim* owner) : ComponentBase(owner, "LightComponent") {}

LightType LightComponent::type() const {
  requireAttached();
  return _lightType;
}

// Range, cone angles and the owner's translation keep their earlier values, since a directional
// light carries none of them.
void LightComponent::setDirectionalLight(const DirectionalLight& l) {
  requireAttached();
  _lightType = LightType::DIRECTIONAL;
  _direction = safeDirection(l.direction, kSpotFallback);
  _color = l.color;
  _intensity = nonNegative(l.intensity);
  _ambient = l.ambient;
  bumpVersion();
}

void LightComponent::setPointLight(const PointLight& l) {
  requireAttached();
  _lightType = LightType::POINT;
  // The position lives only in the owner's transform, so moving the prim later moves the light
  // too.
  owner()->setLocalTranslation(l.position);  // in the parent's space
  _color = l.color;
  _intensity = nonNegative(l.intensity);
  _range = nonNegative(l.range);
  bumpVersion();
}

void LightComponent::setSpotLight(const SpotLight& l) {
  requireAttached();
  _lightType = LightType::SPOT;
  owner()->setLocalTranslation(l.position);
  _direction = safeDirection(l.direction, kSpotFallback);
  _color = l.color;
  _intensity = nonNegative(l.intensity);
  _range = nonNegative(l.range);
  _innerConeAngle = nonNegative(l.innerConeAngle);
  // Has to follow the inner angle, whose clamped value is the lower limit: inner 0.6 with outer
  // 0.4 stores 0.6 for both.
  _outerConeAngle = outerCone(l.outerConeAngle, _innerConeAngle);
  bumpVersion();
}

DirectionalLight LightComponent::directionalLight() const {
  requireAttached();
  const WorldFrame frame = worldFrameOf(*owner());
  return DirectionalLight{frame.direction(_direction, kDefaultDirectionalLightDirection), _color,
                          nonNegative(_intensity), _ambient};
}

PointLight LightComponent::pointLight() const {
  requireAttached();
  const WorldFrame frame = worldFrameOf(*owner());
  return PointLight{frame.position(), _color, nonNegative(_intensity), nonNegative(_range)};
}

SpotLight LightComponent::spotLight() const {
  requireAttached();
  const WorldFrame frame = worldFrameOf(*owner());
  // Computed ahead of the return because the outer angle is measured against it.
  const float inner = nonNegative(_innerConeAngle);
  return SpotLight{frame.position(),         frame.direction(_direction, kSpotFallback),
                   _color,                   nonNegative(_intensity),
                   nonNegative(_range),      inner,
                   outerCone(_outerConeAngle, inner)};
}

// ---- The prim's light methods ---------------------------------------------
// The setters store the light in the component and mirror the component's
// (already clamped) values into the light attributes, so both always agree.

LightType Prim::getLightType(LightType fallback) const {
  // The type attribute is consulted only on a prim without a light component.
  if (const LightComponent* light = rareSlot(&RareSlots::light)) return light->type();
  const LightTokens& t = lightTokens();
  if (!hasAttribute(t.type)) return fallback;
  const int32_t v = getAttribute<int32_t>(t.type);
  // Checked before the cast because the attribute can hold any integer: 1 gives POINT, 3 or -1
  // gives the fallback. The bound has to grow with LightType.
  return v >= 0 && v <= 2 ? static_cast<LightType>(v) : fallback;
}

void Prim::setDirectionalLight(const DirectionalLight& light) {
  if (!hasLightComponent()) addLightComponent();
  // Relies on the line above having made sure that the component exists.
  LightComponent& lightComponent = *_rare->light;
  lightComponent.setDirectionalLight(light);
  const LightTokens& t = lightTokens();
  setAttribute<int32_t>(t.type, static_cast<int32_t>(LightType::DIRECTIONAL));
  // Taken from the component, not the argument, whose direction may be of any length.
  setAttribute<glm::vec3>(t.direction, lightComponent.localDirection());
  setAttribute<glm::vec3>(t.color, light.color);
  setAttribute<float>(t.intensity, lightComponent.storedIntensity());
  setAttribute<glm::vec3>(t.ambient, light.ambient);
}

// The position gets no light attribute. Attributes that only other kinds use, such as
// light:direction, stay as they were.
void Prim::setPointLight(const PointLight& light) {
  if (!hasLightComponent()) addLightComponent();
  LightComponent& lightComponent = *_rare->light;
  lightComponent.setPointLight(light);
  const LightTokens& t = lightTokens();
  setAttribute<int32_t>(t.type, static_cast<int32_t>(LightType::POINT));
  setAttribute<glm::vec3>(t.color, light.color);
  setAttribute<float>(t.intensity, lightComponent.storedIntensity());
  setAttribute<float>(t.range, lightComponent.storedRange());
}

void Prim::setSpotLight(const SpotLight& light) {
  if (!hasLightComponent()) addLightComponent();
  LightComponent& lightComponent = *_rare->light;
  lightComponent.setSpotLight(light);
  const LightTokens& t = lightTokens();
  setAttribute<int32_t>(t.type, static_cast<int32_t>(LightType::SPOT));
  setAttribute<glm::vec3>(t.direction, lightComponent.localDirection());
  setAttribute<glm::vec3>(t.color, light.color);
  setAttribute<float>(t.intensity, lightComponent.storedIntensity());
  setAttribute<float>(t.range, lightComponent.storedRange());
  setAttribute<float>(t.innerConeAngle, lightComponent.storedInnerConeAngle());
  setAttribute<float>(t.outerConeAngle, lightComponent.storedOuterConeAngle());
}

DirectionalLight Prim::getDirectionalLight() {
  if (const LightComponent* light = rareSlot(&RareSlots::light)) return light->directionalLight();
  const WorldFrame frame = worldFrameOf(*this);
  const LightTokens& t = lightTokens();
  // Supplies the value for each absent attribute, here an intensity of 2 where the other two kinds
  // start at 1.
  const DirectionalLight defaults;
  return DirectionalLight{
      frame.direction(attributeOr(*this, t.direction, defaults.direction), kDefaultDirectionalLightDirection),
      attributeOr(*this, t.color, defaults.color), nonNegative(attributeOr(*this, t.intensity, defaults.intensity)),
      attributeOr(*this, t.ambient, defaults.ambient)};
}

PointLight Prim::getPointLight() {
  if (const LightComponent* light = rareSlot(&RareSlots::light)) return light->pointLight();
  const WorldFrame frame = worldFrameOf(*this);
  const LightTokens& t = lightTokens();
  const PointLight defaults;
  return PointLight{frame.position(), attributeOr(*this, t.color, defaults.color),
                    nonNegative(attributeOr(*this, t.intensity, defaults.intensity)),
                    nonNegative(attributeOr(*this, t.range, defaults.range))};
}

SpotLight Prim::getSpotLight() {
  if (const LightComponent* light = rareSlot(&RareSlots::light)) return light->spotLight();
  const WorldFrame frame = worldFrameOf(*this);
  const LightTokens& t = lightTokens();
  const SpotLight defaults;
  const float inner = nonNegative(attributeOr(*this, t.innerConeAngle, defaults.innerConeAngle));
  return SpotLight{frame.position(),
                   frame.direction(attributeOr(*this, t.direction, defaults.direction), kSpotFallback),
                   attributeOr(*this, t.color, defaults.color),
                   nonNegative(attributeOr(*this, t.intensity, defaults.intensity)),
                   nonNegative(attributeOr(*this, t.range, defaults.range)),
                   inner,
                   outerCone(attributeOr(*this, t.outerConeAngle, defaults.outerConeAngle), inner)};
}

}  // namespace HX::Scene
