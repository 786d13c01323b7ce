#pragma once
// Material factors of a collision shape, as importers derive them from a
// robot file and the physics world turns them into cached materials.

namespace HX::Physics {

// "PhysX material factors used by collision shapes."
struct PhysicsMaterialDesc {
  float static_friction = 1.0f;
  float dynamic_friction = 1.0f;
  float restitution = 0.0f;
};

}  // namespace HX::Physics
