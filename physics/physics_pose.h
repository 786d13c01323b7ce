#pragma once
// A rigid pose in world or parent space: a position and a unit rotation.
// Quaternions are glm (stored x, y, z, w; note that glm::quat's constructor
// takes w first). Units follow the world (metres by convention).

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace HX {

struct PhysicsPose {
  glm::vec3 position{0.0f, 0.0f, 0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // identity (w first in the constructor)

  // The pose that maps points of the child frame into this pose's parent frame:
  // (this * child).apply(p) == this.apply(child.apply(p)).
  PhysicsPose operator*(const PhysicsPose& child) const {
    return {position + rotation * child.position, rotation * child.rotation};
  }
  glm::vec3 apply(const glm::vec3& p) const { return position + rotation * p; }
  PhysicsPose inverse() const {
    const glm::quat inv = glm::conjugate(rotation);
    return {inv * -position, inv};
  }
};

}  // namespace HX
