#pragma once
// One contact point collected by the physics world during its last step.

#include <glm/glm.hpp>

#include "physics/rigid_actor.h"

namespace HX {

// "Contact point reported by the PhysX world."
// World space. The handles stay safe to hold after the actors are released
// (they then compare as before but throw on use).
struct ContactPoint {
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f};   // unit, from actor1's shape towards actor0's
  glm::vec3 impulse{0.0f};  // N·s applied to actor0 during the step (normal part); actor1 gets the negative
  float separation = 0.0f;  // negative when penetrating
  RigidActor actor0;
  RigidActor actor1;
};

}  // namespace HX
