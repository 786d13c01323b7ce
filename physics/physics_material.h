#pragma once
// A material of the physics world: friction and restitution factors with
// their combine modes. Materials are made and cached by the world
// (PhysicsWorld::materialForDesc) and shared immutably by shapes.
//
// Combining two materials at a contact: the pair uses the larger of the two
// combine modes (AVERAGE < MIN < MULTIPLY < MAX). The world's materials
// combine friction by MIN and restitution by AVERAGE. Static friction holds a
// contact at rest; once the contact slides (its friction impulse reaches the
// friction cone) the dynamic coefficient applies until it sticks again.

#include <cstdint>

namespace HX {

enum class CombineMode : int32_t { AVERAGE = 0, MIN = 1, MULTIPLY = 2, MAX = 3 };

struct PhysicsMaterial {
  float static_friction = 1.0f;
  float dynamic_friction = 1.0f;
  float restitution = 0.0f;
  CombineMode friction_combine_mode = CombineMode::MIN;
  CombineMode restitution_combine_mode = CombineMode::AVERAGE;
};

// The coefficient two factors give under the stronger of two combine modes.
inline float combineMaterialFactors(float a, float b, CombineMode modeA, CombineMode modeB) {
  const CombineMode mode = modeA > modeB ? modeA : modeB;
  switch (mode) {
    case CombineMode::AVERAGE: return 0.5f * (a + b);
    case CombineMode::MIN: return a < b ? a : b;
    case CombineMode::MULTIPLY: return a * b;
    case CombineMode::MAX: return a > b ? a : b;
  }
  return 0.5f * (a + b);
}

}  // namespace HX
