#pragma once
// Per-geometry material overrides for bodies built from robot descriptions.

#include <cstdint>
#include <string>
#include <vector>

#include "physics/physics_material_desc.h"

namespace HX::Asset {
struct ArticulationDesc;
}
namespace HX::Animation {
class SkeletonTree;
}

namespace HX::Physics {

// "Collision material override matched by body/geom name or index. Later overrides win."
// A body matches by index (body_index >= 0), else by name (non-empty
// body_name, resolved through the skeleton tree), else every body matches.
// A geometry matches by index, else by name (byte for byte), else every
// geometry matches.
struct CollisionMaterialOverride {
  int32_t body_index = -1;
  std::string body_name;
  int32_t geom_index = -1;
  std::string geom_name;
  PhysicsMaterialDesc material;
};

// The material of geometry `geom_index` (named `geom_name`) of body
// `body_index`: `own` replaced by every matching override in list order.
// `tree` resolves body names; a missing tree or an unknown name never
// matches. A negative body_index (the fallback geometry) is matched only by
// overrides without a body selector. `matched`, when given, has one flag per
// override, set for each override that matches this geometry.
PhysicsMaterialDesc resolveCollisionMaterial(const PhysicsMaterialDesc& own, int body_index, int geom_index,
                                             const std::string& geom_name, const HX::Animation::SkeletonTree* tree,
                                             const std::vector<CollisionMaterialOverride>& overrides,
                                             std::vector<bool>* matched = nullptr);

// The one warning of `operation` for the overrides that matched no collision
// geometry (`matched` false: a misspelt body or geom name, an index past the
// last), naming each of them and the bodies there are; "" when every override
// matched. A typo would otherwise look like success: the count of updated
// shapes is the same either way.
std::string unmatchedOverridesWarning(const std::string& operation,
                                      const std::vector<CollisionMaterialOverride>& overrides,
                                      const std::vector<bool>& matched, const std::vector<std::string>& bodies);

}  // namespace HX::Physics
