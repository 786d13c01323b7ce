#pragma once
// Build settings of a simulated robot (HX::Articulation). A plain record: the
// articulation template reads the two fallback box sizes, the build reads
// everything else. Units: densities kg/m^3, damping 1/s, velocities rad/s or
// m/s, offsets in length units.
//
// On the Bullet Featherstone back end some fields have no counterpart; they are
// kept and validated like the others and documented where the build applies
// them (physics/articulation.h).

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "physics/collision_material_override.h"

namespace HX {

struct ArticulationConfig {
  bool fix_base = true;  // a massless description without moving joints is fixed anyway (articulation.h)
  bool disable_self_collision = true;
  bool use_aggregate = false;
  // Iterations of the solve of the articulation's island (one holding several
  // articulations takes the largest of their counts), 1 to
  // kMaxSolverIterations; the velocity count, 0 to kMaxSolverIterations, has
  // no effect. Articulation::build refuses counts outside.
  int solver_position_iteration_count = 16;
  int solver_velocity_iteration_count = 1;
  float fallback_root_density = 8.0f;  // root link without inertial data
  float fallback_link_density = 1.5f;  // other links without inertial data
  float root_linear_damping = 0.0f;
  float root_angular_damping = 0.05f;
  float link_linear_damping = 0.0f;
  float link_angular_damping = 0.05f;
  // The fastest every link but the root turns relative to the root (rad/s;
  // the root's own turning is not capped); 0 or less: kDefaultMaxTurning.
  float max_angular_velocity = 100.0f;
  float max_depenetration_velocity = 1e32f;
  float sleep_threshold = 0.005f;
  float stabilization_threshold = 0.0005f;
  bool enable_gyroscopic_forces = false;
  bool enable_ccd = false;  // root link only
  uint32_t collision_group = 0;  // 0: no group
  float contact_offset = 0.02f;  // shapes whose geom has no margin
  float rest_offset = 0.0f;
  glm::vec3 fallback_root_box_half_extents = glm::vec3(0.075f);
  glm::vec3 fallback_link_box_half_extents = glm::vec3(0.05f);
  // Build-time collision material overrides; later entries win.
  std::vector<HX::Physics::CollisionMaterialOverride> material_overrides;

  static constexpr int kMaxSolverIterations = 255;
  static constexpr float kDefaultMaxTurning = 100.0f;

  // An arm bolted to the world; equal to a default-constructed record.
  static ArticulationConfig fixedBase();
  // A legged or floating robot.
  static ArticulationConfig freeBase();
};

}  // namespace HX
