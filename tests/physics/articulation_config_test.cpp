/*
 * Checks the two preset configurations against each other: the free-base values are pinned first,
 * then overwritten with the fixed-base ones, and the remaining fields are compared one by one.
 */
#include "physics/articulation_config.h"

#include <gtest/gtest.h>

namespace HX {
namespace {

TEST(ArticulationConfig, PresetsDifferOnlyInTheFreeBaseFields) {
  const ArticulationConfig f = ArticulationConfig::fixedBase();
  // Not const, unlike f, because the test later overwrites its fields.
  ArticulationConfig g = ArticulationConfig::freeBase();
  EXPECT_TRUE(f.fix_base);
  EXPECT_FALSE(g.fix_base);
  // These checks must run before the copies below, which replace the preset's values: 32 here
  // becomes f's 16.
  EXPECT_EQ(g.solver_position_iteration_count, 32);
  // Exact float equality holds only while the preset stores the same float literal; a value
  // computed another way could differ in its last bit.
  EXPECT_EQ(g.root_linear_damping, 0.02f);
  EXPECT_EQ(g.root_angular_damping, 0.1f);
  EXPECT_EQ(g.link_linear_damping, 0.1f);
  EXPECT_EQ(g.link_angular_damping, 0.5f);
  EXPECT_EQ(g.max_angular_velocity, 25.0f);
  EXPECT_TRUE(g.enable_ccd);
  EXPECT_FALSE(f.enable_ccd);
  // Put the differing fields back: everything else must already be equal.
  g.fix_base = f.fix_base;
  g.solver_position_iteration_count = f.solver_position_iteration_count;
  g.root_linear_damping = f.root_linear_damping;
  g.root_angular_damping = f.root_angular_damping;
  g.link_linear_damping = f.link_linear_damping;
  g.link_angular_damping = f.link_angular_damping;
  g.max_angular_velocity = f.max_angular_velocity;
  g.enable_ccd = f.enable_ccd;
  // EXPECT rather than ASSERT lets one run report every field that differs.
  EXPECT_EQ(g.disable_self_collision, f.disable_self_collision);
  EXPECT_EQ(g.use_aggregate, f.use_aggregate);
  EXPECT_EQ(g.solver_velocity_iteration_count, f.solver_velocity_iteration_count);
  EXPECT_EQ(g.fallback_root_density, f.fallback_root_density);
  EXPECT_EQ(g.fallback_link_density, f.fallback_link_density);
  EXPECT_EQ(g.max_depenetration_velocity, f.max_depenetration_velocity);
  EXPECT_EQ(g.sleep_threshold, f.sleep_threshold);
  EXPECT_EQ(g.stabilization_threshold, f.stabilization_threshold);
  EXPECT_EQ(g.enable_gyroscopic_forces, f.enable_gyroscopic_forces);
  // Comparing both presets with 0 pins the value itself, where comparing them with each other
  // would accept any shared group.
  EXPECT_EQ(g.collision_group, 0u);
  EXPECT_EQ(f.collision_group, 0u);
  EXPECT_EQ(g.contact_offset, f.contact_offset);
  EXPECT_EQ(g.rest_offset, f.rest_offset);
  EXPECT_EQ(g.fallback_root_box_half_extents, glm::vec3(0.075f));
  EXPECT_EQ(g.fallback_link_box_half_extents, glm::vec3(0.05f));
  EXPECT_TRUE(f.material_overrides.empty());
  EXPECT_TRUE(g.material_overrides.empty());
  // Read from f, which is never modified; g holds copies of these two by now.
  EXPECT_EQ(f.solver_position_iteration_count, 16);
  EXPECT_EQ(f.max_angular_velocity, 100.0f);
}

}  // namespace
}  // namespace HX
