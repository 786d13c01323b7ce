// The batched physics state in the `physics` submodule: GpuPhysicsConfig,
// PhysicsGpuStateViews, PhysicsGpuSystem and aggregate_contact_sensors_cuda.
//
// Lifetimes: a system keeps its Python world alive; views and the record
// returned by the system alias its own members and keep the system alive.
// Every buffer the system hands out is shared by the views describing it, so
// copies (arrays, tensors, compaction results) outlive invalidate(), a new
// init() or the system itself and read stale values, never freed memory.
#include <pybind11/stl.h>

#include "physics/articulation.h"
#include "physics/physics_gpu_kernels.h"
#include "physics/physics_gpu_system.h"
#include "python/bind_units.h"

namespace HX::Python {

namespace {

using Sim::GpuArrayView;
using Views = PhysicsGpuStateViews;

// The thirty views in their record order, with the docstrings they carry.
struct ViewMember {
  const char* name;
  GpuArrayView Views::* member;
  const char* doc;
};
const ViewMember kViews[] = {
    {"rigid_data", &Views::rigid_data, "Rigid pose and velocity state refreshed by fetch_rigid_data()."},
    {"rigid_force", &Views::rigid_force, "Rigid force command buffer submitted by apply_rigid_force()."},
    {"rigid_torque", &Views::rigid_torque, "Rigid torque command buffer submitted by apply_rigid_torque()."},
    {"rigid_accelerations", &Views::rigid_accelerations, "Rigid COM linear/angular acceleration state."},
    {"articulation_link_data", &Views::articulation_link_data, "Articulation link pose and velocity state."},
    {"articulation_joint_positions", &Views::articulation_joint_positions, "Articulation joint-position state."},
    {"articulation_joint_velocities", &Views::articulation_joint_velocities, "Articulation joint-velocity state."},
    {"articulation_joint_accelerations", &Views::articulation_joint_accelerations,
     "Articulation joint-acceleration state."},
    {"articulation_joint_forces", &Views::articulation_joint_forces, "Articulation joint-force state."},
    {"articulation_target_joint_positions", &Views::articulation_target_joint_positions,
     "Joint-position target command buffer."},
    {"articulation_target_joint_velocities", &Views::articulation_target_joint_velocities,
     "Joint-velocity target command buffer."},
    {"articulation_link_incoming_joint_forces", &Views::articulation_link_incoming_joint_forces,
     "Incoming joint-force state for articulation links."},
    {"articulation_link_accelerations", &Views::articulation_link_accelerations, nullptr},
    {"articulation_link_forces", &Views::articulation_link_forces, nullptr},
    {"articulation_link_torques", &Views::articulation_link_torques, nullptr},
    {"articulation_dense_jacobians", &Views::articulation_dense_jacobians, nullptr},
    {"articulation_mass_matrices", &Views::articulation_mass_matrices, nullptr},
    {"articulation_gravity_forces", &Views::articulation_gravity_forces, nullptr},
    {"articulation_coriolis_forces", &Views::articulation_coriolis_forces, nullptr},
    {"articulation_com_world", &Views::articulation_com_world, nullptr},
    {"articulation_com_root", &Views::articulation_com_root, nullptr},
    {"articulation_centroidal_momentum_matrices", &Views::articulation_centroidal_momentum_matrices, nullptr},
    {"articulation_centroidal_bias_forces", &Views::articulation_centroidal_bias_forces, nullptr},
    {"contact_pairs", &Views::contact_pairs, "Packed contact-pair state buffer."},
    {"contact_pair_count", &Views::contact_pair_count, "Number of valid packed contact pairs."},
    {"contact_pair_headers", &Views::contact_pair_headers, "Headers describing packed contact-pair ranges."},
    {"contact_pair_body_refs", &Views::contact_pair_body_refs, "Body references for packed contact pairs."},
    {"contact_points", &Views::contact_points, "Packed contact-point state buffer."},
    {"contact_point_count", &Views::contact_point_count, "Number of valid packed contact points."},
    {"contact_point_pair_indices", &Views::contact_point_pair_indices,
     "Contact-pair index for each packed contact point."},
};

constexpr auto kAlias = py::return_value_policy::reference_internal;

using Plain = void (PhysicsGpuSystem::*)();
struct PlainMethod {
  const char* name;
  Plain method;
};
// Fetches, link commands, dynamics and contacts: no arguments, None.
const PlainMethod kStateTransfer[] = {
    {"fetch_rigid_data", &PhysicsGpuSystem::fetchRigidData},
    {"fetch_rigid_accelerations", &PhysicsGpuSystem::fetchRigidAccelerations},
    {"fetch_articulation_link_pose", &PhysicsGpuSystem::fetchArticulationLinkPose},
    {"fetch_articulation_link_vel", &PhysicsGpuSystem::fetchArticulationLinkVel},
    {"fetch_articulation_joint_positions", &PhysicsGpuSystem::fetchArticulationJointPositions},
    {"fetch_articulation_joint_velocities", &PhysicsGpuSystem::fetchArticulationJointVelocities},
    {"fetch_articulation_joint_accelerations", &PhysicsGpuSystem::fetchArticulationJointAccelerations},
    {"fetch_articulation_joint_forces", &PhysicsGpuSystem::fetchArticulationJointForces},
    {"fetch_articulation_target_joint_positions", &PhysicsGpuSystem::fetchArticulationTargetJointPositions},
    {"fetch_articulation_target_joint_velocities", &PhysicsGpuSystem::fetchArticulationTargetJointVelocities},
    {"fetch_articulation_link_incoming_joint_force", &PhysicsGpuSystem::fetchArticulationLinkIncomingJointForce},
    {"fetch_articulation_link_accelerations", &PhysicsGpuSystem::fetchArticulationLinkAccelerations},
    {"prepare_articulation_link_commands", &PhysicsGpuSystem::prepareArticulationLinkCommands},
    {"apply_articulation_link_forces", &PhysicsGpuSystem::applyArticulationLinkForces},
    {"apply_articulation_link_torques", &PhysicsGpuSystem::applyArticulationLinkTorques},
    {"compute_articulation_dense_jacobians", &PhysicsGpuSystem::computeArticulationDenseJacobians},
    {"compute_articulation_mass_matrices", &PhysicsGpuSystem::computeArticulationMassMatrices},
    {"compute_articulation_gravity_forces", &PhysicsGpuSystem::computeArticulationGravityForces},
    {"compute_articulation_coriolis_forces", &PhysicsGpuSystem::computeArticulationCoriolisForces},
    {"compute_articulation_com_world", &PhysicsGpuSystem::computeArticulationComWorld},
    {"compute_articulation_com_root", &PhysicsGpuSystem::computeArticulationComRoot},
    {"compute_articulation_centroidal_momentum", &PhysicsGpuSystem::computeArticulationCentroidalMomentum},
    {"fetch_contact_pairs", &PhysicsGpuSystem::fetchContactPairs},
    {"clear_contact_data", &PhysicsGpuSystem::clearContactData},
};

using RowList = void (PhysicsGpuSystem::*)(const GpuArrayView*);
struct RowListMethod {
  const char* name;
  RowList method;
};
// Commands for every row (None) or the rows of an index view.
const RowListMethod kRowCommands[] = {
    {"apply_rigid_data", &PhysicsGpuSystem::applyRigidData},
    {"apply_rigid_force", &PhysicsGpuSystem::applyRigidForce},
    {"apply_rigid_torque", &PhysicsGpuSystem::applyRigidTorque},
    {"apply_articulation_root_pose", &PhysicsGpuSystem::applyArticulationRootPose},
    {"apply_articulation_root_vel", &PhysicsGpuSystem::applyArticulationRootVel},
    {"apply_articulation_joint_positions", &PhysicsGpuSystem::applyArticulationJointPositions},
    {"apply_articulation_joint_velocities", &PhysicsGpuSystem::applyArticulationJointVelocities},
    {"apply_articulation_joint_forces", &PhysicsGpuSystem::applyArticulationJointForces},
    {"apply_articulation_target_joint_positions", &PhysicsGpuSystem::applyArticulationTargetJointPositions},
    {"apply_articulation_target_joint_velocities", &PhysicsGpuSystem::applyArticulationTargetJointVelocities},
    {"clear_rigid_commands", &PhysicsGpuSystem::clearRigidCommands},
    {"clear_articulation_commands", &PhysicsGpuSystem::clearArticulationCommands},
};

uint32_t articulationRow(const PhysicsGpuSystem& system, const Articulation& articulation) {
  // Never built, released, or its world gone: no simulated robot to look up.
  if (articulation.links.empty() || !articulation.links.front().isValid())
    throw std::runtime_error("articulation_row requires a valid articulation");
  return system.articulationRow(articulation);
}

}  // namespace

void bind_physics_gpu(py::module_& m) {
  py::module_ physics = m.attr("physics");

  py::class_<GpuPhysicsConfig>(physics, "GpuPhysicsConfig",
                               "Configuration for explicit GPU physics state synchronization.")
      .def(py::init([](int32_t device, uint32_t pairs, uint32_t points) {
             return GpuPhysicsConfig{device, pairs, points};
           }),
           py::kw_only(), py::arg("cuda_device_id") = 0, py::arg("max_contact_pairs") = 65536u,
           py::arg("max_contact_points") = 262144u, "Create GPU synchronization configuration from keyword arguments.")
      .def_readwrite("cuda_device_id", &GpuPhysicsConfig::cuda_device_id, "CUDA device ordinal used by GPU physics.")
      .def_readwrite("max_contact_pairs", &GpuPhysicsConfig::max_contact_pairs, "Maximum mirrored contact pair count.")
      .def_readwrite("max_contact_points", &GpuPhysicsConfig::max_contact_points,
                     "Maximum mirrored contact point count.")
      .def("__repr__", [](const GpuPhysicsConfig& c) {
        return py::str("GpuPhysicsConfig(cuda_device_id={!r}, max_contact_pairs={!r}, max_contact_points={!r})")
            .format(c.cuda_device_id, c.max_contact_pairs, c.max_contact_points);
      });

  py::class_<Views> views(physics, "PhysicsGpuStateViews",
                          "Backend-owned GPU state and command-buffer views. State buffers are refreshed by the "
                          "corresponding fetch methods; command buffers are submitted by apply methods. The views "
                          "become invalid when their PhysicsGpuSystem is released.");
  views.def(py::init<>());
  for (const ViewMember& v : kViews) {
    if (v.doc)
      views.def_readwrite(v.name, v.member, v.doc);
    else
      views.def_readwrite(v.name, v.member);
  }

  py::class_<PhysicsGpuSystem> system(physics, "PhysicsGpuSystem",
                                      "Explicit GPU physics synchronization surface for high-throughput simulation.");
  system
      .def(py::init<PhysicsWorld*, GpuPhysicsConfig>(), py::arg("world"),
           py::arg_v("config", GpuPhysicsConfig(), "GpuPhysicsConfig()"), py::keep_alive<1, 2>())
      .def("init", &PhysicsGpuSystem::init)
      .def("invalidate", &PhysicsGpuSystem::invalidate)
      .def("is_initialized", &PhysicsGpuSystem::isInitialized)
      .def("check_initialized", &PhysicsGpuSystem::checkInitialized)
      .def("step_start", &PhysicsGpuSystem::stepStart)
      .def("step_finish", &PhysicsGpuSystem::stepFinish)
      .def("set_cuda_stream", &PhysicsGpuSystem::setCudaStream, py::arg("stream_handle"))
      .def("cuda_stream", &PhysicsGpuSystem::cudaStream)
      .def("update_articulation_kinematics", &PhysicsGpuSystem::updateArticulationKinematics)
      .def("sync_poses_gpu_to_cpu", &PhysicsGpuSystem::syncPosesGpuToCpu)
      .def("rigid_row", &PhysicsGpuSystem::rigidRow, py::arg("rigid"),
           "Return the logical row used by PhysicsGpuSystem for a rigid.")
      .def("articulation_row", &articulationRow, py::arg("articulation"),
           "Return the logical row used by PhysicsGpuSystem for an articulation.")
      .def("articulation_count", &PhysicsGpuSystem::articulationCount)
      .def("articulation_max_links", &PhysicsGpuSystem::articulationMaxLinks)
      .def("articulation_max_dofs", &PhysicsGpuSystem::articulationMaxDofs)
      .def("articulation_max_generalized_dofs", &PhysicsGpuSystem::articulationMaxGeneralizedDofs)
      .def("articulation_max_jacobian_rows", &PhysicsGpuSystem::articulationMaxJacobianRows)
      .def("articulation_link_count", &PhysicsGpuSystem::articulationLinkCount, py::arg("articulation_row"))
      .def("articulation_dof_count", &PhysicsGpuSystem::articulationDofCount, py::arg("articulation_row"))
      .def("articulation_generalized_dof_count", &PhysicsGpuSystem::articulationGeneralizedDofCount,
           py::arg("articulation_row"))
      .def("articulation_jacobian_row_count", &PhysicsGpuSystem::articulationJacobianRowCount,
           py::arg("articulation_row"));
  for (const ViewMember& v : kViews) {
    system.def(
        v.name, [member = v.member](PhysicsGpuSystem& s) -> GpuArrayView& { return s.views().*member; }, kAlias);
  }
  system.def("views", py::overload_cast<>(&PhysicsGpuSystem::views), kAlias);
  for (const PlainMethod& p : kStateTransfer) system.def(p.name, p.method);
  for (const RowListMethod& r : kRowCommands) system.def(r.name, r.method, py::arg("indices") = py::none());
  // For the leak tests: buffers still alive in this module's systems and the views copied out of them.
  system.def_static("_live_buffer_count", &PhysicsGpuSystem::liveBufferCount);
  system.def(
      "compact_mask_indices", [](PhysicsGpuSystem& s, const GpuArrayView& mask) { return s.compactMaskIndices(mask); },
      py::arg("mask"), "Compact a CUDA boolean mask into a fixed native index buffer.");

  physics.def("aggregate_contact_sensors_cuda", &PhysicsGpuKernels::aggregateContactSensorsCUDA,
              py::arg("contact_pair_body_refs"), py::arg("contact_pair_count"), py::arg("contact_points"),
              py::arg("contact_point_count"), py::arg("contact_point_pair_indices"), py::arg("sensor_descriptors"),
              py::arg("row_to_environment"), py::arg("body_to_slot"), py::arg("contact_count"), py::arg("in_contact"),
              py::arg("net_impulse"), "Aggregate contact-pair body refs into batched sensor outputs.");
}

}  // namespace HX::Python
