#pragma once
// Configuration of a physics world, fixed at construction.
//
// The world runs on Bullet (multibody world, double precision) behind an API
// modelled on PhysX. Fields Bullet has no counterpart for are kept,
// validated and exposed so that configurations port unchanged; they have no
// effect, and a non-default value writes one warning naming the field to
// standard error (once per world):
//   - solver_type: Bullet has one sequential-impulse solver (PGS-like); TGS
//     and PGS both select it.
//   - friction_offset_threshold, friction_correlation_distance,
//     enable_stabilization.
//   - gpu_dynamics: capacities for a GPU scene; this world never runs on the
//     GPU (enable_gpu falls back to the CPU with a line on standard output).
// Applied: up_axis, dt, gravity, default_material, filter_shader,
// enable_contact_reports, bounce_threshold_velocity (Bullet's restitution
// velocity threshold), enable_body_accelerations (each step also records
// every rigid dynamic's velocity change over the step divided by its
// length), cpu_dispatcher_threads (see physics_world.h).

#include <cstdint>

#include <glm/glm.hpp>

#include "foundation/base_utils.h"
#include "physics/collision_filter.h"
#include "physics/physics_material_desc.h"

namespace HX {

enum class PhysicsSolverType : int32_t { PGS = 0, TGS = 1 };

// "GPU dynamics memory capacities used at scene creation."
struct PhysicsGpuDynamicsConfig {
  uint64_t temp_buffer_capacity = 67108864;  // bytes
  uint32_t max_rigid_contact_count = 4194304;
  uint32_t max_rigid_patch_count = 524288;
  uint32_t heap_capacity = 268435456;  // bytes
  uint32_t found_lost_pairs_capacity = 4194304;
  uint32_t found_lost_aggregate_pairs_capacity = 33554432;
  uint32_t total_aggregate_pairs_capacity = 2097152;
  uint32_t collision_stack_size = 268435456;  // bytes
  uint32_t max_num_partitions = 8;            // power of two, at most 32
  friend bool operator==(const PhysicsGpuDynamicsConfig&, const PhysicsGpuDynamicsConfig&) = default;
};

// "PhysX world configuration including timestep, up axis, and reporting."
// The world validates it on construction and throws std::invalid_argument
// naming the offending field (non-finite gravity or factors, negative
// thresholds, an unknown solver type, a partition count that is not a power
// of two up to 32, a dt that is not positive and at most 1 s:
// Physics::requireTimestep, which the Python constructor and setter call too).
struct PhysicsConfig {
  UpAxis up_axis = UpAxis::Y;
  float dt = 1.0f / 60.0f;  // seconds
  glm::vec3 gravity{0.0f, -9.81f, 0.0f};
  Physics::PhysicsMaterialDesc default_material{1.0f, 1.0f, 0.0f};
  // defaultSimulationFilterShader stands for the engine's own shaders: the
  // world installs halvFilterShader, or contactReportFilterShader with
  // contact reports on. Any other shader is used as given.
  SimulationFilterShader filter_shader = &defaultSimulationFilterShader;
  bool enable_contact_reports = true;
  bool enable_body_accelerations = false;
  uint32_t cpu_dispatcher_threads = 4;
  PhysicsSolverType solver_type = PhysicsSolverType::TGS;
  float bounce_threshold_velocity = 2.0f;  // m/s: slower impacts do not bounce
  float friction_offset_threshold = 0.04f;
  float friction_correlation_distance = 0.025f;
  bool enable_stabilization = false;
  PhysicsGpuDynamicsConfig gpu_dynamics;
  bool enable_gpu = false;

  static PhysicsConfig yUp() { return PhysicsConfig{}; }
  static PhysicsConfig zUp() {
    PhysicsConfig c;
    c.up_axis = UpAxis::Z;
    c.gravity = glm::vec3(0.0f, 0.0f, -9.81f);
    return c;
  }
};

}  // namespace HX
