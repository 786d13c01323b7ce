/*
 * Tests lights along two routes: directly on a light component, and through a prim's setters and
 * getters, which work with both the component and the light:* attributes. Setters normalise
 * directions and clamp intensity, range and cone angles before storing. Prim getters answer in
 * world space, and without a component they use the attributes or, when those are absent too,
 * defaults.
 */
#include "scene/light_component.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "scene_test_helpers.h"

#include "scene/prim.h"

namespace HX::Scene {
namespace {

using Test::expectNear;
using Test::messageOf;

constexpr float kTol = 1e-5f;

class LightTest : public ::testing::Test {
 protected:
  Prim root{"", PrimType::ROOT, nullptr};
  Prim* parent = root.addChild("parent", PrimType::XFORM);
  Prim* light = parent->addChild("light", PrimType::LIGHT);
};

TEST_F(LightTest, NewComponentIsADefaultPointLight) {
  const auto c = light->addLightComponent();
  EXPECT_EQ(c->type(), LightType::POINT);
  EXPECT_EQ(c->localDirection(), glm::vec3(0, 0, -1));
  const PointLight p = c->pointLight();
  EXPECT_EQ(p.color, glm::vec3(1));
  EXPECT_EQ(p.intensity, 1.0f);
  EXPECT_EQ(p.range, 10.0f);
  const SpotLight s = c->spotLight();
  // 20 and 30 degrees in radians.
  EXPECT_EQ(s.innerConeAngle, 0.34906584f);
  EXPECT_EQ(s.outerConeAngle, 0.5235988f);
  EXPECT_EQ(c->directionalLight().ambient, glm::vec3(0.15f));
  EXPECT_EQ(c->version(), 1u);
}

TEST_F(LightTest, DirectionalSetterNormalisesAndClamps) {
  const auto c = light->addLightComponent();
  struct Case {
    glm::vec3 in;
    float intensity;
    glm::vec3 direction;
    float storedIntensity;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  uint64_t version = c->version();
  // A zero vector cannot be normalised and becomes -Z. (3, 0, 4) has length 5 and becomes (0.6, 0,
  // 0.8). Negative and NaN intensities both end as 0.
  for (const Case& k : {Case{{0, 0, 0}, 1.0f, {0, 0, -1}, 1.0f}, Case{{0, 0, -5}, -3.0f, {0, 0, -1}, 0.0f},
                        Case{{3, 0, 4}, nan, {0.6f, 0, 0.8f}, 0.0f}}) {
    c->setDirectionalLight(DirectionalLight{k.in, glm::vec3(2, 0, 0), k.intensity, glm::vec3(0.5f)});
    EXPECT_EQ(c->version(), ++version);
    EXPECT_EQ(c->type(), LightType::DIRECTIONAL);
    expectNear(c->localDirection(), k.direction);
    const DirectionalLight d = c->directionalLight();
    EXPECT_EQ(d.intensity, k.storedIntensity);
    EXPECT_EQ(d.color, glm::vec3(2, 0, 0));  // colours are never clamped
  }
}

TEST_F(LightTest, PointLightMovesThePrimInItsParentSpace) {
  parent->setLocalTranslation({0, 0, 5});
  const auto c = light->addLightComponent();
  c->setPointLight(PointLight{{1, 0, 0}, glm::vec3(1), 1.0f, -2.0f});
  // The position was given in the parent's space, and the parent stands at z = 5, while the getter
  // answers in world space.
  expectNear(c->pointLight().position, {1, 0, 5});
  EXPECT_EQ(c->pointLight().range, 0.0f);
  EXPECT_EQ(light->getAttribute<std::vector<std::string>>("xformOpOrder").size(), 3u);
}

TEST_F(LightTest, SpotConeAngles) {
  const auto c = light->addLightComponent();
  SpotLight s;
  s.innerConeAngle = 0.5f;
  s.outerConeAngle = 0.2f;
  c->setSpotLight(s);
  // The outer angle may not be smaller than the inner one, so 0.2 is raised to 0.5.
  EXPECT_EQ(c->storedOuterConeAngle(), 0.5f);
  s.innerConeAngle = -1.0f;
  s.outerConeAngle = -2.0f;
  c->setSpotLight(s);
  EXPECT_EQ(c->storedInnerConeAngle(), 0.0f);
  EXPECT_EQ(c->storedOuterConeAngle(), 0.0f);
}

TEST_F(LightTest, PrimSpotLightAttributesAgreeWithTheComponent) {
  SpotLight s;
  s.innerConeAngle = -1.0f;
  s.outerConeAngle = -2.0f;
  s.intensity = -4.0f;
  s.direction = glm::vec3(0, 0, 0);
  // Attaches a component as well as writing the attributes, which is why the removal below
  // succeeds.
  light->setSpotLight(s);
  EXPECT_EQ(light->getAttribute<int32_t>("light:type"), 2);
  EXPECT_EQ(light->getAttribute<float>("light:innerConeAngle"), 0.0f);
  EXPECT_EQ(light->getAttribute<float>("light:outerConeAngle"), 0.0f);
  EXPECT_EQ(light->getAttribute<float>("light:intensity"), 0.0f);
  EXPECT_EQ(light->getAttribute<glm::vec3>("light:direction"), glm::vec3(0, 0, -1));
  // Read once with the component attached and once after its removal, so that the two sources can
  // be compared.
  const SpotLight fromComponent = light->getSpotLight();
  ASSERT_TRUE(light->removeLightComponent());
  const SpotLight fromAttributes = light->getSpotLight();
  EXPECT_EQ(fromAttributes.innerConeAngle, fromComponent.innerConeAngle);
  EXPECT_EQ(fromAttributes.outerConeAngle, fromComponent.outerConeAngle);
  EXPECT_EQ(fromAttributes.direction, fromComponent.direction);
  EXPECT_EQ(fromAttributes.intensity, fromComponent.intensity);
}

TEST_F(LightTest, WorldSpaceDirections) {
  light->setLocalRotationAxisAngle({1, 0, 0}, glm::half_pi<float>());
  light->setSpotLight(SpotLight{});
  // Turning -Z by 90 degrees about X gives +Y.
  expectNear(light->getSpotLight().direction, {0, 1, 0});
  // A scale of 2 would double a direction carried through the world matrix, so the result has to
  // be normalised again.
  parent->setLocalScale({2, 2, 2});
  light->setDirectionalLight(DirectionalLight{});
  EXPECT_NEAR(glm::length(light->getDirectionalLight().direction), 1.0f, kTol);
}

TEST_F(LightTest, LightTypeFromComponentOrAttribute) {
  EXPECT_EQ(light->getLightType(LightType::POINT), LightType::POINT);
  light->setAttribute("light:type", 7);
  // 7 matches no light type, so the caller's fallback is returned.
  EXPECT_EQ(light->getLightType(LightType::POINT), LightType::POINT);
  light->setAttribute("light:type", 2);
  EXPECT_EQ(light->getLightType(LightType::POINT), LightType::SPOT);
  light->setAttribute("light:type", 1.0f);
  // A value of the wrong type is an error, not a reason to fall back.
  EXPECT_THROW(light->getLightType(LightType::POINT), std::bad_variant_access);
  light->setDirectionalLight(DirectionalLight{});
  EXPECT_EQ(light->getLightType(LightType::POINT), LightType::DIRECTIONAL);
}

TEST_F(LightTest, DefaultsWithoutComponentOrAttributes) {
  parent->setLocalTranslation({1, 2, 3});
  light->setLocalRotationAxisAngle({0, 0, 1}, glm::half_pi<float>());
  const DirectionalLight d = light->getDirectionalLight();
  const glm::vec3 def = kDefaultDirectionalLightDirection;
  expectNear(d.direction, {-def.y, def.x, def.z});  // rotated 90 degrees about Z
  EXPECT_EQ(d.intensity, 2.0f);
  EXPECT_EQ(d.ambient, glm::vec3(0.15f));
  const PointLight p = light->getPointLight();
  // The light itself is only rotated, so its world position is the parent's translation.
  expectNear(p.position, {1, 2, 3});
  EXPECT_EQ(p.intensity, 1.0f);
  EXPECT_EQ(p.range, 10.0f);
  EXPECT_FALSE(light->hasLightComponent());
}

TEST_F(LightTest, PrimSettersRefuseOtherPrimTypesAndWriteNothing) {
  Prim* mesh = root.addChild("mesh", PrimType::MESH);
  try {
    mesh->setPointLight(PointLight{});
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Prim '/mesh' must be PrimType::Light to add a LightComponent");
  }
  // The prim type has to be checked before the first write, or a refused call would leave
  // attributes behind.
  EXPECT_FALSE(mesh->hasAttribute("light:type"));
  EXPECT_FALSE(mesh->hasAttribute("xformOpOrder"));
}

TEST_F(LightTest, DetachedComponentRefuses) {
  const auto c = light->addLightComponent();
  ASSERT_TRUE(light->removeLightComponent());
  // Each lambda has its own type; the unary plus turns them into plain function pointers, so the
  // braced list has a single element type.
  for (auto call : {+[](LightComponent& l) { l.type(); }, +[](LightComponent& l) { l.pointLight(); },
                    +[](LightComponent& l) { l.setSpotLight(SpotLight{}); }}) {
    try {
      call(*c);
      // ADD_FAILURE lets the loop go on to the remaining calls, where FAIL would return from the
      // test.
      ADD_FAILURE() << "expected std::runtime_error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "LightComponent is detached from its Prim");
    }
  }
}

}  // namespace
}  // namespace HX::Scene
