/*
 * Supplies two preset settings records: one is the struct's defaults untouched, the other
 * overrides only the fields listed, so a changed default elsewhere reaches both.
 */
#include "physics/articulation_config.h"

namespace HX {

ArticulationConfig ArticulationConfig::fixedBase() { return ArticulationConfig{}; }

ArticulationConfig ArticulationConfig::freeBase() {
  ArticulationConfig config;
  config.fix_base = false;
  config.solver_position_iteration_count = 32;
  config.root_linear_damping = 0.02f;
  config.root_angular_damping = 0.1f;
  config.link_linear_damping = 0.1f;
  config.link_angular_damping = 0.5f;
  config.max_angular_velocity = 25.0f;
  config.enable_ccd = true;
  return config;
}

}  // namespace HX
