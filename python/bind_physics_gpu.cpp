// The batched physics state in the `physics` submodule: GpuPhysicsConfig,
// PhysicsGpuStateViews, PhysicsGpuSystem and aggregate_contact_sensors_cuda.
//
// Lifetimes: a system keeps its Python world alive; views and the record
// returned by the system alias its own members and keep the system alive.
// Every buffer the system hands out is shared by the views describing it, so
// copies (arrays, tensors, compaction results) outlive invalidate(), a new
// init() or the system itself and read stale values, never freed memory.
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "physics/articulation.h"
#include "physics_gpu/physics_gpu_kernels.h"
#include "physics_gpu/physics_gpu_system.h"
#include "python/bind_units.h"

namespace HX::Python {

namespace {

using Sim::GpuArrayView;
using Views = PhysicsGpuStateViews;

// The thirty views in their record order: the docstring the record's
// attribute carries (null: none of its own, the layout serves) and the
// layout, which the system's accessor of the same name documents. R rigid
// rows, A articulation rows, L and D the largest link and DOF counts, G =
// D + 6, P and Q the contact capacities. SI units; world frame unless said.
struct ViewMember {
  // Registered twice: as an attribute of PhysicsGpuStateViews and as a method of PhysicsGpuSystem.
  // Changing it renames both in Python.
  const char* name;
  // Selects the field without naming an object, so one entry serves any record: the record's
  // attribute binds it directly, and the system's accessor applies it to `s.views()`.
  GpuArrayView Views::* member;
  // Read only by the loop that binds the record; the system's accessor takes its docstring from
  // `layout` in every case.
  const char* doc;
  // Has to be filled in for every entry, because it is the accessor's docstring and also the
  // fallback where `doc` is null. For articulation_com_world, for example, both places show this
  // same text.
  const char* layout;
};

// Spelled as macros because the compiler joins adjacent string literals, which would not work with
// named constants. The column numbers follow from the order: position 0-2, quaternion 3-6, linear
// velocity 7-9, angular velocity 10-12, so 3 + 4 + 3 + 3 = 13. That is why a pose fetch fills
// columns 0-6 and a velocity fetch 7-12. Entries add their own punctuation around the text.
#define HX_STATE_ROW                                                                                     \
  "13 columns: position x, y, z (m, the body frame's origin), rotation quaternion x, y, z, w, linear " \
  "velocity x, y, z of the centre of mass (m/s), angular velocity x, y, z (rad/s); world frame"
// Shared by the six joint views, which all have shape [A, D]. With D = 12, a robot of 7 DOFs uses
// columns 0-6 of its row and leaves 7-11 at zero, so a reader needs articulation_dof_count(row) to
// tell padding from a joint that really is at zero.
#define HX_DOF_COLUMNS                                                                                        \
  "columns in the engine's DOF order (Articulation.get_dof_gpu_indices() maps get_dof_names() order onto " \
  "them), padded to D with zeros"
// G is one width for all rows, whatever their base. With D = 12, G is 18: DOF column 4 sits at 10
// for a floating base and at 4 for a fixed one, whose DOF columns end at 11. Code that walks these
// views has to know the base type of the row before it adds the offset of 6.
#define HX_GENERALIZED                                                                                         \
  "G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear " \
  "and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c"

// One entry here creates both Python bindings of a view, so a new view needs a field in the record
// and a row in this table. The fields all share one type, so the compiler accepts a name paired
// with the wrong field; keep the two in step by hand. As an example of the flattened layouts, L =
// 3 and D = 2 give G = 8 and 6·3·8 = 144 floats of Jacobian per robot; link 1 starts at row 6,
// element 48, for a floating base and at element 0 for a fixed one.
const ViewMember kViews[] = {
    {"rigid_data", &Views::rigid_data, "Rigid pose and velocity state refreshed by fetch_rigid_data().",
     "float32 [R, 13] rigid body state, " HX_STATE_ROW
     ". Filled by fetch_rigid_data(); apply_rigid_data() writes poses and velocities back."},
    {"rigid_force", &Views::rigid_force, "Rigid force command buffer submitted by apply_rigid_force().",
     "float32 [R, 3] force (N, world) through each body's centre of mass, acting during the next step once "
     "apply_rigid_force() submits it; the buffer keeps its contents."},
    {"rigid_torque", &Views::rigid_torque, "Rigid torque command buffer submitted by apply_rigid_torque().",
     "float32 [R, 3] torque (N·m, world), acting during the next step once apply_rigid_torque() submits it."},
    {"rigid_accelerations", &Views::rigid_accelerations, "Rigid COM linear/angular acceleration state.",
     "float32 [R, 6] centre-of-mass linear (m/s²) then angular (rad/s²) acceleration over the last step "
     "(world); created by the first fetch_rigid_accelerations()."},
    {"articulation_link_data", &Views::articulation_link_data, "Articulation link pose and velocity state.",
     "float32 [A, L, 13] link state, link l = template link l (0 the root), rows past a robot's links zero; "
     HX_STATE_ROW ". fetch_articulation_link_pose() fills columns 0-6, fetch_articulation_link_vel() 7-12; "
     "apply_articulation_root_pose() and apply_articulation_root_vel() read link 0."},
    {"articulation_joint_positions", &Views::articulation_joint_positions, "Articulation joint-position state.",
     "float32 [A, D] joint positions (rad; m for prismatic DOFs), " HX_DOF_COLUMNS "."},
    {"articulation_joint_velocities", &Views::articulation_joint_velocities, "Articulation joint-velocity state.",
     "float32 [A, D] joint velocities (rad/s; m/s), " HX_DOF_COLUMNS "."},
    {"articulation_joint_accelerations", &Views::articulation_joint_accelerations,
     "Articulation joint-acceleration state.",
     "float32 [A, D] joint velocity change over the last step / its dt (rad/s²; m/s²), " HX_DOF_COLUMNS "."},
    {"articulation_joint_forces", &Views::articulation_joint_forces, "Articulation joint-force state.",
     "float32 [A, D] joint forces (N·m; N): fetched, the ones last applied through this system; applied, they "
     "act during the next step; " HX_DOF_COLUMNS "."},
    {"articulation_target_joint_positions", &Views::articulation_target_joint_positions,
     "Joint-position target command buffer.",
     "float32 [A, D] position drive targets (rad; m), " HX_DOF_COLUMNS "."},
    {"articulation_target_joint_velocities", &Views::articulation_target_joint_velocities,
     "Joint-velocity target command buffer.",
     "float32 [A, D] velocity drive targets (rad/s; m/s), " HX_DOF_COLUMNS "."},
    {"articulation_link_incoming_joint_forces", &Views::articulation_link_incoming_joint_forces,
     "Incoming joint-force state for articulation links.",
     "float32 [A, L, 6] force (N) then torque (N·m) the parent exerted on each link over the last step, about "
     "the joint origin (the link's body origin), in the link's body frame; a floating root reads zero."},
    {"articulation_link_accelerations", &Views::articulation_link_accelerations, nullptr,
     "float32 [A, L, 6] link centre-of-mass linear (m/s²) then angular (rad/s²) acceleration over the last step "
     "(world); created by the first fetch_articulation_link_accelerations()."},
    {"articulation_link_forces", &Views::articulation_link_forces, nullptr,
     "float32 [A, L, 3] force (N, world) through each link's centre of mass, acting during the next step once "
     "apply_articulation_link_forces() submits it; created by prepare_articulation_link_commands()."},
    {"articulation_link_torques", &Views::articulation_link_torques, nullptr,
     "float32 [A, L, 3] torque (N·m, world) on each link, acting during the next step once "
     "apply_articulation_link_torques() submits it; created by prepare_articulation_link_commands()."},
    {"articulation_dense_jacobians", &Views::articulation_dense_jacobians, nullptr,
     "float32 [A, 6·L·G] row-major Jacobians, rows of G columns: link l's six rows at 6l (fixed base: 6(l - 1), "
     "no root rows), its centre-of-mass linear then angular velocity (world) per unit generalized velocity; "
     HX_GENERALIZED "."},
    {"articulation_mass_matrices", &Views::articulation_mass_matrices, nullptr,
     "float32 [A, G·G] row-major joint-space mass matrices (kg, kg·m, kg·m²; armature on its DOF's diagonal); "
     HX_GENERALIZED "."},
    {"articulation_gravity_forces", &Views::articulation_gravity_forces, nullptr,
     "float32 [A, G] generalized forces (N, N·m) that hold the current pose against gravity, ID(q, 0, 0); "
     HX_GENERALIZED "."},
    {"articulation_coriolis_forces", &Views::articulation_coriolis_forces, nullptr,
     "float32 [A, G] Coriolis and centrifugal generalized forces (N, N·m), ID(q, v, 0) - ID(q, 0, 0); "
     HX_GENERALIZED "."},
    {"articulation_com_world", &Views::articulation_com_world, nullptr,
     "float32 [A, 3] whole-articulation centre of mass (m, world)."},
    {"articulation_com_root", &Views::articulation_com_root, nullptr,
     "float32 [A, 3] whole-articulation centre of mass (m) in the root link's body frame."},
    {"articulation_centroidal_momentum_matrices", &Views::articulation_centroidal_momentum_matrices, nullptr,
     "float32 [A, 6·G] row-major centroidal momentum matrices: linear (kg·m/s) then angular (kg·m²/s) momentum "
     "about the centre of mass (world) per unit generalized velocity; floating bases only; " HX_GENERALIZED "."},
    {"articulation_centroidal_bias_forces", &Views::articulation_centroidal_bias_forces, nullptr,
     "float32 [A, 6] centroidal bias: the time derivative of the centroidal momentum matrix times the "
     "generalized velocity (N, N·m); floating bases only."},
    {"contact_pairs", &Views::contact_pairs, "Packed contact-pair state buffer.",
     "uint8 [P·80] raw contact pair records, 80 bytes per pair slot, of the last fetch_contact_pairs()."},
    {"contact_pair_count", &Views::contact_pair_count, "Number of valid packed contact pairs.",
     "uint32 [1] touching pairs the last fetch_contact_pairs() found, not clamped: a count above "
     "max_contact_pairs means the pairs past the capacity were dropped (a capacity of at least this count keeps "
     "them all)."},
    {"contact_pair_headers", &Views::contact_pair_headers, "Headers describing packed contact-pair ranges.",
     "uint64 [P, 6] per pair slot: the node index of body 0 and of body 1, the actor records of body 0 and of "
     "body 1, and two words of the raw record."},
    {"contact_pair_body_refs", &Views::contact_pair_body_refs, "Body references for packed contact pairs.",
     "int32 [P, 6] per pair slot: (kind, row, link) of body 0, then of body 1; kind 0 a rigid row (link 0), "
     "kind 1 an articulation row and link; (-1, -1, -1) for a body without a row. When only one body has a row, it is body 0."},
    {"contact_points", &Views::contact_points, "Packed contact-point state buffer.",
     "float32 [Q, 10] per point: position x, y, z (m, world, on body 1's surface), normal x, y, z (from body 1 "
     "towards body 0), normal impulse vector x, y, z (N·s; divide by the step for a force), separation (m, "
     "negative when penetrating)."},
    {"contact_point_count", &Views::contact_point_count, "Number of valid packed contact points.",
     "uint32 [1] contact points the last fetch_contact_pairs() walked, not clamped: a count above "
     "max_contact_points means the points past the capacity were dropped."},
    {"contact_point_pair_indices", &Views::contact_point_pair_indices,
     "Contact-pair index for each packed contact point.",
     "uint32 [Q] the pair slot of each contact point; 0xFFFFFFFF for an unused slot."},
};

#undef HX_STATE_ROW
#undef HX_DOF_COLUMNS
#undef HX_GENERALIZED

// Python receives a wrapper around the system's own object, and the wrapper keeps the system
// alive. With pybind11's default policy a returned lvalue reference is copied, and such a copy
// would not follow when a later init() or invalidate() changes the system's view.
constexpr auto kAlias = py::return_value_policy::reference_internal;

using Plain = void (PhysicsGpuSystem::*)();
// One row per Python method without arguments. The order of rows has no effect on the binding, but
// callers do have an order to keep: init() comes first, prepare_articulation_link_commands() comes
// before the two link apply calls because it creates their buffers, and a view holds the last
// step's values only after its fetch has run.
struct PlainMethod {
  // Nothing ties this text to the method beside it, so a mismatched pair compiles and binds the
  // wrong call under this name.
  const char* name;
  // The pointer type admits only non-const member functions that return void and take no
  // arguments. A method with a result or a parameter does not fit this table and is bound on its
  // own.
  Plain method;
  // Becomes the Python docstring as it stands, and names the view that the call reads or fills.
  const char* doc;
};
// Fetches, link commands, dynamics and contacts: no arguments, None. Each
// raises "PhysicsGpuSystem is not initialized" before init().
const PlainMethod kStateTransfer[] = {
    {"fetch_rigid_data", &PhysicsGpuSystem::fetchRigidData,
     "Copy every rigid body's pose and velocity of the last step into rigid_data(); version + 1."},
    {"fetch_rigid_accelerations", &PhysicsGpuSystem::fetchRigidAccelerations,
     "Copy the rigid bodies' accelerations over the last step into rigid_accelerations() (created on first use); "
     "needs PhysicsConfig.enable_body_accelerations=True."},
    {"fetch_articulation_link_pose", &PhysicsGpuSystem::fetchArticulationLinkPose,
     "Copy every link's pose into columns 0-6 of articulation_link_data()."},
    {"fetch_articulation_link_vel", &PhysicsGpuSystem::fetchArticulationLinkVel,
     "Copy every link's centre-of-mass linear and angular velocity into columns 7-12 of "
     "articulation_link_data()."},
    {"fetch_articulation_joint_positions", &PhysicsGpuSystem::fetchArticulationJointPositions,
     "Copy joint positions into articulation_joint_positions()."},
    {"fetch_articulation_joint_velocities", &PhysicsGpuSystem::fetchArticulationJointVelocities,
     "Copy joint velocities into articulation_joint_velocities()."},
    {"fetch_articulation_joint_accelerations", &PhysicsGpuSystem::fetchArticulationJointAccelerations,
     "Copy joint accelerations over the last step into articulation_joint_accelerations()."},
    {"fetch_articulation_joint_forces", &PhysicsGpuSystem::fetchArticulationJointForces,
     "Copy the joint forces last applied through this system into articulation_joint_forces() (forces set "
     "through Articulation.set_joint_forces are not seen)."},
    {"fetch_articulation_target_joint_positions", &PhysicsGpuSystem::fetchArticulationTargetJointPositions,
     "Copy position drive targets into articulation_target_joint_positions()."},
    {"fetch_articulation_target_joint_velocities", &PhysicsGpuSystem::fetchArticulationTargetJointVelocities,
     "Copy velocity drive targets into articulation_target_joint_velocities()."},
    {"fetch_articulation_link_incoming_joint_force", &PhysicsGpuSystem::fetchArticulationLinkIncomingJointForce,
     "Compute each link's incoming joint force of the last step into articulation_link_incoming_joint_forces()."},
    {"fetch_articulation_link_accelerations", &PhysicsGpuSystem::fetchArticulationLinkAccelerations,
     "Copy link accelerations over the last step into articulation_link_accelerations() (created on first use)."},
    {"prepare_articulation_link_commands", &PhysicsGpuSystem::prepareArticulationLinkCommands,
     "Create the zeroed articulation_link_forces() and articulation_link_torques() buffers (once per init())."},
    {"apply_articulation_link_forces", &PhysicsGpuSystem::applyArticulationLinkForces,
     "Submit articulation_link_forces() for every articulation; they act during the next step."},
    {"apply_articulation_link_torques", &PhysicsGpuSystem::applyArticulationLinkTorques,
     "Submit articulation_link_torques() for every articulation; they act during the next step."},
    {"compute_articulation_dense_jacobians", &PhysicsGpuSystem::computeArticulationDenseJacobians,
     "Compute every articulation's link Jacobians from its current state into articulation_dense_jacobians()."},
    {"compute_articulation_mass_matrices", &PhysicsGpuSystem::computeArticulationMassMatrices,
     "Compute every articulation's mass matrix into articulation_mass_matrices()."},
    {"compute_articulation_gravity_forces", &PhysicsGpuSystem::computeArticulationGravityForces,
     "Compute every articulation's gravity compensation forces into articulation_gravity_forces()."},
    {"compute_articulation_coriolis_forces", &PhysicsGpuSystem::computeArticulationCoriolisForces,
     "Compute every articulation's Coriolis and centrifugal forces into articulation_coriolis_forces()."},
    {"compute_articulation_com_world", &PhysicsGpuSystem::computeArticulationComWorld,
     "Compute every articulation's centre of mass in the world frame into articulation_com_world()."},
    {"compute_articulation_com_root", &PhysicsGpuSystem::computeArticulationComRoot,
     "Compute every articulation's centre of mass in its root link's frame into articulation_com_root()."},
    {"compute_articulation_centroidal_momentum", &PhysicsGpuSystem::computeArticulationCentroidalMomentum,
     "Compute centroidal momentum matrices and bias forces; every articulation must have a floating base."},
    {"fetch_contact_pairs", &PhysicsGpuSystem::fetchContactPairs,
     "Copy the world's touching pairs of the last step into the seven contact views. The pair and point counts "
     "are not clamped: a count above max_contact_pairs (max_contact_points) says how many were found, of which "
     "only the capacity's worth is stored."},
    {"clear_contact_data", &PhysicsGpuSystem::clearContactData,
     "Set both contact counts to 0 and every body reference and point pair index to -1."},
};

using RowList = void (PhysicsGpuSystem::*)(const GpuArrayView*);
// Counterpart of PlainMethod for calls that can be limited to some rows. It is a separate type
// because these methods need a wrapper that turns Python's None into a null pointer, whereas the
// plain ones are bound directly.
struct RowListMethod {
  // Python name of the command; as in PlainMethod, it has to be matched to the method by hand.
  const char* name;
  // Takes null for every row, otherwise a view of row numbers. These are rigid rows or
  // articulation rows depending on the command, so indices from rigid_row() do not fit an
  // articulation command.
  RowList method;
  // Python docstring, which also tells which of the system's views the command takes its values
  // from. Those views have to be filled before the call.
  const char* doc;
};
// Commands for every row (None) or the rows of an index view: a 1-D
// contiguous int32 or uint32 host view of row numbers, all checked before any
// row is applied.
const RowListMethod kRowCommands[] = {
    {"apply_rigid_data", &PhysicsGpuSystem::applyRigidData,
     "Write poses and velocities from rigid_data() to the listed rigid bodies (every body for None)."},
    {"apply_rigid_force", &PhysicsGpuSystem::applyRigidForce,
     "Submit rigid_force() for the listed rigid bodies (every body for None)."},
    {"apply_rigid_torque", &PhysicsGpuSystem::applyRigidTorque,
     "Submit rigid_torque() for the listed rigid bodies (every body for None)."},
    {"apply_articulation_root_pose", &PhysicsGpuSystem::applyArticulationRootPose,
     "Write each listed articulation's root pose from link 0 of articulation_link_data()."},
    {"apply_articulation_root_vel", &PhysicsGpuSystem::applyArticulationRootVel,
     "Write each listed articulation's root linear and angular velocity from link 0 of articulation_link_data()."},
    {"apply_articulation_joint_positions", &PhysicsGpuSystem::applyArticulationJointPositions,
     "Write articulation_joint_positions() to the listed articulations."},
    {"apply_articulation_joint_velocities", &PhysicsGpuSystem::applyArticulationJointVelocities,
     "Write articulation_joint_velocities() to the listed articulations."},
    {"apply_articulation_joint_forces", &PhysicsGpuSystem::applyArticulationJointForces,
     "Submit articulation_joint_forces() for the listed articulations; they act during the next step."},
    {"apply_articulation_target_joint_positions", &PhysicsGpuSystem::applyArticulationTargetJointPositions,
     "Write articulation_target_joint_positions() as position drive targets of the listed articulations."},
    {"apply_articulation_target_joint_velocities", &PhysicsGpuSystem::applyArticulationTargetJointVelocities,
     "Write articulation_target_joint_velocities() as velocity drive targets of the listed articulations."},
    {"clear_rigid_commands", &PhysicsGpuSystem::clearRigidCommands,
     "Zero the listed rows of rigid_force() and rigid_torque(), then submit them."},
    {"clear_articulation_commands", &PhysicsGpuSystem::clearArticulationCommands,
     "Copy the fetched joint positions into the position targets and zero the velocity targets and joint forces "
     "of the listed articulations, then submit the three."},
};

// Looks up the row of an articulation once its root link has proved to be alive. The empty test
// has to stay first, since `front()` on an empty vector is undefined behaviour. As a free function
// whose first parameter is the system, it binds like a method, and its std::runtime_error reaches
// Python as RuntimeError.
uint32_t articulationRow(const PhysicsGpuSystem& system, const Articulation& articulation) {
  // Never built, released, or its world gone: no simulated robot to look up.
  if (articulation.links.empty() || !articulation.links.front().isValid())
    throw std::runtime_error("articulation_row requires a valid articulation");
  // Only the first link has been tested at this point; whether the articulation has a row in this
  // system is left to the system's own lookup.
  return system.articulationRow(articulation);
}

}  // namespace

// Registers the configuration, the record of views, the system and one free function, in that
// order. The configuration has to come before the system, because the system's constructor
// converts a default GpuPhysicsConfig to a Python object while it is being defined, which fails
// for a type not yet registered. GpuArrayView, PhysicsWorld and the body types are used but not
// registered in this function, so they have to be registered before Python calls these methods.
void bind_physics_gpu(py::module_& m) {
  // Looks up an existing submodule and does not create one. If `physics` has not been added to the
  // module yet, the lookup raises AttributeError and the import fails.
  py::module_ physics = m.attr("physics");

  // The constructor takes keywords only, so GpuPhysicsConfig(0) raises TypeError. The two
  // capacities set the sizes P and Q of the contact views: the default 65536 pairs need 65536 · 80
  // = 5,242,880 bytes for raw records, and 262144 points, four per pair on average, need 262144 ·
  // 10 · 4 = 10,485,760 bytes for contact_points. Because the system stores a copy, changing a
  // configuration object later does not affect a system already built from it.
  py::class_<GpuPhysicsConfig>(physics, "GpuPhysicsConfig",
                               "Configuration for explicit GPU physics state synchronization.")
      .def(py::init([](int32_t device, uint32_t pairs, uint32_t points) {
             // Brace initialisation fills the fields by position, so this line depends on their
             // declaration order. Swapping the two capacities in the struct would still compile
             // and would silently exchange them. Negative capacities never get here, since
             // pybind11 refuses to convert them to uint32_t.
             return GpuPhysicsConfig{device, pairs, points};
           }),
           py::kw_only(), py::arg("cuda_device_id") = 0, py::arg("max_contact_pairs") = 65536u,
           py::arg("max_contact_points") = 262144u, "Create GPU synchronization configuration from keyword arguments.")
      .def_readwrite("cuda_device_id", &GpuPhysicsConfig::cuda_device_id, "CUDA device ordinal used by GPU physics.")
      .def_readwrite("max_contact_pairs", &GpuPhysicsConfig::max_contact_pairs, "Maximum mirrored contact pair count.")
      .def_readwrite("max_contact_points", &GpuPhysicsConfig::max_contact_points,
                     "Maximum mirrored contact point count.")
      .def("__repr__", [](const GpuPhysicsConfig& c) {
        // The keywords match those of the constructor, so the text can be pasted back as a call,
        // for example GpuPhysicsConfig(cuda_device_id=-1, max_contact_pairs=65536,
        // max_contact_points=262144).
        return py::str("GpuPhysicsConfig(cuda_device_id={!r}, max_contact_pairs={!r}, max_contact_points={!r})")
            .format(c.cuda_device_id, c.max_contact_pairs, c.max_contact_points);
      });

  // Kept in a variable because its attributes are added in a loop. The class only groups views;
  // fetching and applying go through the system.
  py::class_<Views> views(physics, "PhysicsGpuStateViews",
                          "Backend-owned GPU state and command-buffer views. State buffers are refreshed by the "
                          "corresponding fetch methods; command buffers are submitted by apply methods. The views "
                          "become invalid when their PhysicsGpuSystem is released.");
  // A record made from Python belongs to no system: its fields start as default views, and no
  // fetch fills them.
  views.def(py::init<>());
  // The getter returns a reference into the record and keeps the record alive. For the record from
  // PhysicsGpuSystem.views() this makes a chain, in which the attribute holds the record and the
  // record holds the system. The setter copies the given view into the field; it does not copy the
  // buffer's contents.
  for (const ViewMember& v : kViews) views.def_readwrite(v.name, v.member, v.doc ? v.doc : v.layout);

  // The variable stays in use below, because the view accessors and the table-driven methods are
  // added to this same class after the methods written out by hand.
  py::class_<PhysicsGpuSystem> system(physics, "PhysicsGpuSystem",
                                      "Explicit GPU physics synchronization surface for high-throughput simulation.");
  // The order of use is construct, init(), then fetch and apply calls around the world's steps,
  // and invalidate() or a new init() at the end. `keep_alive<1, 2>` ties the world to the system,
  // which takes it as a raw pointer. The third argument of `arg_v` is only the text shown in the
  // signature; the default itself is one object made at import, and the constructor takes it by
  // value. The size queries below give A, L, D and G for reading the views, for example D = 12
  // gives G = 18.
  system
      .def(py::init<PhysicsWorld*, GpuPhysicsConfig>(), py::arg("world"),
           py::arg_v("config", GpuPhysicsConfig(), "GpuPhysicsConfig()"), py::keep_alive<1, 2>(),
           "Store the world and a copy of the configuration; allocates nothing until init().")
      .def("init", &PhysicsGpuSystem::init,
           "Step the world once, then make every rigid body and articulation of the world a row and allocate "
           "every buffer and view from the state after that step. The step is part of init(): bodies built "
           "overlapping pay their first contact solve here, so place them apart before calling it. A later "
           "init() (after bodies were added or removed) releases everything, steps once more and rebuilds. "
           "A cuda_device_id of 0 or more is refused: the buffers live in host memory (cuda_device_id=-1).")
      .def("invalidate", &PhysicsGpuSystem::invalidate,
           "Release every buffer and mark the system uninitialized; views show the empty view again.")
      .def("is_initialized", &PhysicsGpuSystem::isInitialized, "Whether init() succeeded since the last release.")
      .def("check_initialized", &PhysicsGpuSystem::checkInitialized,
           "Raise RuntimeError unless the system is initialized.")
      .def("step_start", &PhysicsGpuSystem::stepStart, "Mark the start of a step; only checks initialization.")
      .def("step_finish", &PhysicsGpuSystem::stepFinish, "Mark the end of a step; only checks initialization.")
      .def("set_cuda_stream", &PhysicsGpuSystem::setCudaStream, py::arg("stream_handle"),
           "Use this CUDA stream handle for later work and report it as every view's stream_handle.")
      .def("cuda_stream", &PhysicsGpuSystem::cudaStream, "The CUDA stream handle in use (0: the default stream).")
      .def("update_articulation_kinematics", &PhysicsGpuSystem::updateArticulationKinematics,
           "Recompute every articulation's link poses from its joint state.")
      .def("sync_poses_gpu_to_cpu", &PhysicsGpuSystem::syncPosesGpuToCpu, "Not implemented; always raises.")
      .def("rigid_row", &PhysicsGpuSystem::rigidRow, py::arg("rigid"),
           "Return the logical row used by PhysicsGpuSystem for a rigid.")
      .def("articulation_row", &articulationRow, py::arg("articulation"),
           "Return the logical row used by PhysicsGpuSystem for an articulation.")
      .def("articulation_count", &PhysicsGpuSystem::articulationCount,
           "Number of articulation rows (A) at the last init(); 0 before.")
      .def("articulation_max_links", &PhysicsGpuSystem::articulationMaxLinks,
           "Largest link count (L): the link rows of every articulation view.")
      .def("articulation_max_dofs", &PhysicsGpuSystem::articulationMaxDofs,
           "Largest DOF count (D): the columns of every joint view.")
      .def("articulation_max_generalized_dofs", &PhysicsGpuSystem::articulationMaxGeneralizedDofs,
           "D + 6 (G): the columns of the dynamics views.")
      .def("articulation_max_jacobian_rows", &PhysicsGpuSystem::articulationMaxJacobianRows,
           "L * 6: the Jacobian rows of the largest articulation.")
      .def("articulation_link_count", &PhysicsGpuSystem::articulationLinkCount, py::arg("articulation_row"),
           "Links of one articulation row.")
      .def("articulation_dof_count", &PhysicsGpuSystem::articulationDofCount, py::arg("articulation_row"),
           "DOFs of one articulation row.")
      .def("articulation_generalized_dof_count", &PhysicsGpuSystem::articulationGeneralizedDofCount,
           py::arg("articulation_row"), "DOFs of one articulation row, plus 6 for a floating base.")
      .def("articulation_jacobian_row_count", &PhysicsGpuSystem::articulationJacobianRowCount,
           py::arg("articulation_row"), "Link count * 6 of one articulation row, less 6 for a fixed root (a root on joints of its own "
           "moves and keeps its rows).");
  // Each accessor aliases the system's own view (its ptr, shape and dtype
  // are read-only once the buffer exists) and keeps the system alive.
  for (const ViewMember& v : kViews) {
    // The explicit `GpuArrayView&` return type matters: without it the lambda would return by
    // value, and Python would get a detached copy despite the policy. The member pointer is
    // captured by value, so each accessor keeps its own field after the loop has moved on. The
    // accessor only hands out the view; the matching fetch has to be called separately to refresh
    // its contents.
    system.def(
        v.name, [member = v.member](PhysicsGpuSystem& s) -> GpuArrayView& { return s.views().*member; }, kAlias,
        v.layout);
  }
  // `overload_cast<>` picks the overload without arguments and, lacking a const tag, the non-const
  // one, which matches the mutable references the accessors above return.
  system.def("views", py::overload_cast<>(&PhysicsGpuSystem::views), kAlias,
             "The system's own record of its thirty views (an alias that keeps the system alive).");
  // The member pointers are bound as they are, so Python passes nothing but the system. The
  // binding does not release the GIL, so other Python threads wait during a long fetch or compute
  // unless the method itself lets go of it.
  for (const PlainMethod& p : kStateTransfer) system.def(p.name, p.method, p.doc);
  // `indices` is typed "GpuArrayView | None": None is the documented "every row".
  for (const RowListMethod& r : kRowCommands) {
    // None becomes a null pointer, meaning every row, while a view holding 2 and 5 names just
    // those two. An empty view is not None and is passed on as a view, so it is not a way to ask
    // for every row. The Optional type only shapes the signature and accepts any object; the type
    // is checked by the cast, which raises RuntimeError for something other than a GpuArrayView.
    // The pointer refers into the Python argument, which the caller holds for the length of the
    // call.
    system.def(
        r.name,
        [method = r.method](PhysicsGpuSystem& s, const py::typing::Optional<GpuArrayView>& indices) {
          (s.*method)(indices.is_none() ? nullptr : &indices.cast<const GpuArrayView&>());
        },
        py::arg("indices") = py::none(), r.doc);
  }
  // For the leak tests: buffers still alive in this module's systems and the views copied out of them.
  system.def_static("_live_buffer_count", &PhysicsGpuSystem::liveBufferCount);
  // The lambda exposes just the mask and returns its result by value, so Python owns that view
  // object and it is not an alias into the system, unlike the accessors above.
  system.def(
      "compact_mask_indices", [](PhysicsGpuSystem& s, const GpuArrayView& mask) { return s.compactMaskIndices(mask); },
      py::arg("mask"), "Compact a CUDA boolean mask into a fixed native index buffer.");

  // A function of the module and not of the system: it works only on the views it is given. The
  // first five arguments bear the names of contact views, so fetch_contact_pairs() has to run
  // first for current data. They link up by index: a point whose pair index is 3 belongs to row 3
  // of the body references. The counts are not clamped, so 70000 pairs found with 65536 slots
  // leave only 65536 rows to read. The `py::arg` names bind by position and have to follow the C++
  // parameter order.
  physics.def("aggregate_contact_sensors_cuda", &PhysicsGpuKernels::aggregateContactSensorsCUDA,
              py::arg("contact_pair_body_refs"), py::arg("contact_pair_count"), py::arg("contact_points"),
              py::arg("contact_point_count"), py::arg("contact_point_pair_indices"), py::arg("sensor_descriptors"),
              py::arg("row_to_environment"), py::arg("body_to_slot"), py::arg("contact_count"), py::arg("in_contact"),
              py::arg("net_impulse"), "Aggregate contact-pair body refs into batched sensor outputs.");
}

}  // namespace HX::Python
