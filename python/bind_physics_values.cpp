// Value records of the physics submodule: configurations, materials and
// overrides, contact points, convex parts and cooking options. Each Python
// object owns its own copy; record-valued properties refer into their owner
// and keep it alive.
#include <cstdio>
#include <cstring>

#include "foundation/array_messages.h"
#include "physics/collision_material_override.h"
#include "physics/finite_values.h"
#include "physics/contact_point.h"
#include "physics/convex_cooking.h"
#include "physics/physics_config.h"
#include "python/bind_physics.h"

namespace HX::Python {

namespace {

using Physics::CollisionMaterialOverride;
using Physics::ConvexCookingOptions;
using Physics::ConvexMeshPart;
using Physics::PhysicsMaterialDesc;

// Reads exactly N floats from anything FloatArray::ensure can convert, such as a list, a tuple or
// an array, and returns them as an owned copy. It throws value_error both for input that can't be
// converted and for a wrong count, so callers may index 0 to N-1 without further checks. The name
// argument only labels the error text.
template <size_t N>
std::array<float, N> fixedFloatValues(const py::handle& value, const char* name) {
  // ensure() reports failure with an empty object instead of throwing. release() then gives up
  // ownership, so from here until reinterpret_steal the raw pointer holds a reference that nothing
  // else will drop.
  PyObject* converted = FloatArray::ensure(value).release().ptr();
  if (!converted) {
    // Drops any Python error still pending from the conversion, so that the value_error thrown
    // next is the one the caller sees.
    PyErr_Clear();
    throw py::value_error(std::string(name) + " expects " + std::to_string(N) + " numeric values");
  }
  // Steals the reference released above, so it is dropped exactly once, also when the count check
  // below throws. Borrowing here would leak one reference per call.
  const auto array = py::reinterpret_steal<FloatArray>(converted);
  // size() counts elements over all dimensions, so the shape itself is not checked: for N = 3 both
  // [1, 2, 3] and [[1, 2, 3]] pass, while four values are refused.
  if (static_cast<size_t>(array.size()) != N)
    throw py::value_error(std::string(name) + " expects exactly " + std::to_string(N) + " values, got " +
                          std::to_string(array.size()));
  std::array<float, N> values{};
  // The count check above is what keeps this copy within both buffers. The copy also lets the
  // result outlive the temporary array.
  std::memcpy(values.data(), array.data(), N * sizeof(float));
  return values;
}

// Turns a Python triangle list into flat 32-bit indices, three per triangle. None gives an empty
// vector, which stands for a part without triangles. Reading goes through int64_t so that negative
// values and values above 32 bits are still recognisable when they are checked; converting
// straight to uint32_t would hide them.
std::vector<uint32_t> triangleIndicesFromPy(const py::handle& value, const char* name) {
  if (value.is_none()) return {};
  using IndexArray = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
  // Uses the same ownership handover as fixedFloatValues: ensure() yields null on failure, and the
  // released reference is taken back by reinterpret_steal below.
  PyObject* converted = IndexArray::ensure(value).release().ptr();
  if (!converted) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + " expects an integer array");
  }
  const auto array = py::reinterpret_steal<IndexArray>(converted);
  // A flat list needs a length divisible by 3: shape [6] is two triangles and [7] is refused.
  // Length 0 passes and gives no indices. The ndim test must come first, because shape(0) does not
  // exist for a zero-dimensional array.
  const bool flat = array.ndim() == 1 && array.shape(0) % 3 == 0;
  // Rows must be triangles: [2, 3] is accepted, but [3, 2] is refused although it also holds six
  // values.
  const bool rows = array.ndim() == 2 && array.shape(1) == 3;
  if (!flat && !rows) throw py::value_error(std::string(name) + " expects shape [3*N] or [N, 3], got " + shapeText(array));
  std::vector<uint32_t> indices;
  indices.reserve(static_cast<size_t>(array.size()));
  // c_style makes the data contiguous and row by row, so this one linear walk reads both accepted
  // shapes in triangle order.
  const int64_t* data = array.data();
  for (py::ssize_t i = 0; i < array.size(); ++i) {
    // 4294967295 is the largest uint32_t, so the cast below can't change a value that gets past
    // this test. The number of vertices is not known here, so the test covers only the integer
    // range.
    if (data[i] < 0 || data[i] > 4294967295LL) throw py::value_error(std::string(name) + " contains an invalid index");
    indices.push_back(static_cast<uint32_t>(data[i]));
  }
  return indices;
}

// Copies flat indices into a new array with one row per triangle, so Python can change the result
// without touching the part. The division rounds down: 7 indices would give 2 rows and copy 6
// values, in step with triangle_count.
py::array_t<uint32_t> convexIndicesToPy(const std::vector<uint32_t>& indices) {
  const size_t triangles = indices.size() / 3;
  py::array_t<uint32_t> result({static_cast<py::ssize_t>(triangles), py::ssize_t{3}});
  // An empty vector may return a null data pointer, which memcpy must not receive even for zero
  // bytes, hence the guard.
  if (triangles) std::memcpy(result.mutable_data(), indices.data(), triangles * 3 * sizeof(uint32_t));
  return result;
}

// Formats with six decimals, so 0.5 becomes 0.500000. The buffer fits every finite float: the
// largest has 39 digits before the point, which with sign, point, six decimals and terminator
// makes 48 characters.
std::string fixed(float v) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(v));
  return buffer;
}

// Also used inside the repr of CollisionMaterialOverride, so a change of format here shows up in
// both texts.
std::string materialRepr(const PhysicsMaterialDesc& d) {
  return "PhysicsMaterialDesc(static_friction=" + fixed(d.static_friction) + ", dynamic_friction=" +
         fixed(d.dynamic_friction) + ", restitution=" + fixed(d.restitution) + ")";
}

// Range-checks before the cast, so the enum can only hold one of the two accepted values. The
// PhysicsConfig constructor and the solver_type setter both go through it and therefore refuse the
// same input.
PhysicsSolverType solverTypeFromInt(int value) {
  if (value != 0 && value != 1) throw py::value_error("solver_type must be 0 (PGS) or 1 (TGS)");
  return static_cast<PhysicsSolverType>(value);
}

// Hands str.format a Python float. The widening is exact, so 0.1f becomes about 0.10000000149,
// which {:g} then rounds to six significant digits and prints as 0.1.
py::float_ widened(float v) { return py::float_(static_cast<double>(v)); }

// Builds the override for every constructor and factory below that takes a material. An index of
// -1 and an empty name mean that the field does not restrict the match. The strings are taken by
// value and moved on, so callers can pass either literals or their own moved arguments.
CollisionMaterialOverride overrideFor(std::string body, int32_t bodyIndex, std::string geom, int32_t geomIndex,
                                      const py::handle& material) {
  CollisionMaterialOverride o;
  o.body_name = std::move(body);
  o.body_index = bodyIndex;
  o.geom_name = std::move(geom);
  o.geom_index = geomIndex;
  // Because of this conversion, each factory accepts a PhysicsMaterialDesc as well as three plain
  // values, and reports bad input under the name "material".
  o.material = physicsMaterialFromPy(material, "material");
  return o;
}

// Has to run before bindPhysicsConfig, whose gpu_dynamics default is an instance of this class and
// is converted to a Python object while the constructor is being registered.
void bindGpuDynamicsConfig(py::module_& physics) {
  using C = PhysicsGpuDynamicsConfig;
  // The keyword defaults are read from a default-constructed struct, so a default changed in the
  // C++ struct reaches Python without an edit here.
  const C d;
  py::class_<C>(physics, "PhysicsGpuDynamicsConfig", "GPU dynamics buffer capacities. No effect on this engine, which simulates on the CPU (Bullet); non-default capacities log a warning.")
      .def(py::init([](uint64_t temp, uint32_t contacts, uint32_t patches, uint32_t heap, uint32_t foundLost,
                       uint32_t foundLostAggregate, uint32_t totalAggregate, uint32_t stack, uint32_t partitions) {
             // Aggregate initialisation goes by position, so this list must follow the field order
             // of the struct. Several neighbours share the type uint32_t, and the compiler would
             // accept two of them swapped.
             return C{temp, contacts, patches, heap, foundLost, foundLostAggregate, totalAggregate, stack, partitions};
           }),
           py::kw_only(), py::arg("temp_buffer_capacity") = d.temp_buffer_capacity,
           py::arg("max_rigid_contact_count") = d.max_rigid_contact_count,
           py::arg("max_rigid_patch_count") = d.max_rigid_patch_count, py::arg("heap_capacity") = d.heap_capacity,
           py::arg("found_lost_pairs_capacity") = d.found_lost_pairs_capacity,
           py::arg("found_lost_aggregate_pairs_capacity") = d.found_lost_aggregate_pairs_capacity,
           py::arg("total_aggregate_pairs_capacity") = d.total_aggregate_pairs_capacity,
           py::arg("collision_stack_size") = d.collision_stack_size,
           py::arg("max_num_partitions") = d.max_num_partitions,
           "Create GPU dynamics capacities from keyword arguments.")
      .def_readwrite("temp_buffer_capacity", &C::temp_buffer_capacity, "Temporary GPU buffer capacity in bytes.")
      .def_readwrite("max_rigid_contact_count", &C::max_rigid_contact_count, "Maximum rigid contact count.")
      .def_readwrite("max_rigid_patch_count", &C::max_rigid_patch_count, "Maximum rigid contact patch count.")
      .def_readwrite("heap_capacity", &C::heap_capacity, "GPU dynamics heap capacity in bytes.")
      .def_readwrite("found_lost_pairs_capacity", &C::found_lost_pairs_capacity,
                     "Capacity for found and lost rigid pairs.")
      .def_readwrite("found_lost_aggregate_pairs_capacity", &C::found_lost_aggregate_pairs_capacity,
                     "Capacity for found and lost aggregate pairs.")
      .def_readwrite("total_aggregate_pairs_capacity", &C::total_aggregate_pairs_capacity,
                     "Capacity for all aggregate pairs.")
      .def_readwrite("collision_stack_size", &C::collision_stack_size, "GPU collision stack size in bytes.")
      .def_readwrite("max_num_partitions", &C::max_num_partitions, "Maximum GPU dynamics partition count.")
      .def("__repr__", [](const C& c) {
        // Writes the fields in the form of a constructor call with the same keywords.
        // PhysicsConfig's repr embeds this text through {!r}.
        return py::str(
                   "PhysicsGpuDynamicsConfig(temp_buffer_capacity={!r}, max_rigid_contact_count={!r}, "
                   "max_rigid_patch_count={!r}, heap_capacity={!r}, found_lost_pairs_capacity={!r}, "
                   "found_lost_aggregate_pairs_capacity={!r}, total_aggregate_pairs_capacity={!r}, "
                   "collision_stack_size={!r}, max_num_partitions={!r})")
            .format(c.temp_buffer_capacity, c.max_rigid_contact_count, c.max_rigid_patch_count, c.heap_capacity,
                    c.found_lost_pairs_capacity, c.found_lost_aggregate_pairs_capacity,
                    c.total_aggregate_pairs_capacity, c.collision_stack_size, c.max_num_partitions);
      });
}

// Registers the world configuration. The constructor is keyword-only, and the three material
// factors are offered as separate keywords and properties although C++ stores them together in
// default_material. Values with a restricted range, dt and solver_type, are checked in the
// constructor and again in their setters, so neither way in skips the check.
void bindPhysicsConfig(py::module_& physics) {
  using C = PhysicsConfig;
  // Supplies the keyword defaults, as in bindGpuDynamicsConfig. The dt default carries its own
  // signature text, 1.0 / 60.0, in place of the rounded float.
  const C d;
  py::class_<C>(physics, "PhysicsConfig", "Physics world configuration including timestep, up axis, and reporting. The world simulates with Bullet.")
      .def(py::init([](float dt, int solver, float sf, float df, float rest, bool gpu,
                       const PhysicsGpuDynamicsConfig& gpuDynamics, bool contacts, bool accelerations,
                       uint32_t threads, float bounce, float frictionOffset, float frictionCorrelation,
                       bool stabilization) {
             C c;  // Y-up with gravity along -Y: neither is a keyword
             // Throws on any integer other than 0 or 1 before a config reaches Python.
             c.solver_type = solverTypeFromInt(solver);
             Physics::requireTimestep(dt, "dt");
             c.dt = dt;
             // The order is static friction, dynamic friction, restitution. All three are floats,
             // so a swap would go unnoticed by the compiler.
             c.default_material = {sf, df, rest};
             c.enable_gpu = gpu;
             // Stores a copy. That matters for the default too: Python creates one default object
             // and reuses it for each call, so sharing it would let one config's edits show up in
             // another.
             c.gpu_dynamics = gpuDynamics;
             c.enable_contact_reports = contacts;
             c.enable_body_accelerations = accelerations;
             c.cpu_dispatcher_threads = threads;
             c.bounce_threshold_velocity = bounce;
             c.friction_offset_threshold = frictionOffset;
             c.friction_correlation_distance = frictionCorrelation;
             c.enable_stabilization = stabilization;
             return c;
           }),
           py::kw_only(), py::arg_v("dt", d.dt, "1.0 / 60.0"),
           py::arg("solver_type") = static_cast<int>(d.solver_type),
           py::arg("static_friction") = d.default_material.static_friction,
           py::arg("dynamic_friction") = d.default_material.dynamic_friction,
           py::arg("restitution") = d.default_material.restitution, py::arg("enable_gpu") = d.enable_gpu,
           py::arg_v("gpu_dynamics", d.gpu_dynamics, "PhysicsGpuDynamicsConfig()"),
           py::arg("enable_contact_reports") = d.enable_contact_reports,
           py::arg("enable_body_accelerations") = d.enable_body_accelerations,
           py::arg("cpu_dispatcher_threads") = d.cpu_dispatcher_threads,
           py::arg("bounce_threshold_velocity") = d.bounce_threshold_velocity,
           py::arg("friction_offset_threshold") = d.friction_offset_threshold,
           py::arg("friction_correlation_distance") = d.friction_correlation_distance,
           py::arg("enable_stabilization") = d.enable_stabilization,
           "Create physics configuration from keyword arguments.")
      .def_static("y_up", &C::yUp, "Create configuration for a Y-up world.")
      .def_static("z_up", &C::zUp, "Create configuration for a Z-up world.")
      .def_property(
          "dt", [](const C& c) { return c.dt; },
          [](C& c, float dt) {
            // Checks before assigning, so a refused value leaves the previous timestep in place.
            Physics::requireTimestep(dt, "dt");
            c.dt = dt;
          },
          "Simulation timestep in seconds (positive, at most 1 s).")
      .def_property(
          "static_friction", [](const C& c) { return c.default_material.static_friction; },
          [](C& c, float v) { c.default_material.static_friction = v; }, "Default material static friction.")
      .def_property(
          "dynamic_friction", [](const C& c) { return c.default_material.dynamic_friction; },
          [](C& c, float v) { c.default_material.dynamic_friction = v; }, "Default material dynamic friction.")
      .def_property(
          "restitution", [](const C& c) { return c.default_material.restitution; },
          [](C& c, float v) { c.default_material.restitution = v; }, "Default material restitution.")
      .def_readwrite("enable_gpu", &C::enable_gpu, "Ask for GPU simulation. This engine simulates on the CPU: the world says so and uses the CPU.")
      .def_readwrite("gpu_dynamics", &C::gpu_dynamics, "GPU dynamics memory capacities. No effect on this engine (it simulates on the CPU); non-default capacities log a warning.")
      .def_readwrite("enable_contact_reports", &C::enable_contact_reports,
                     "Enable contact collection during simulation.")
      .def_readwrite("enable_body_accelerations", &C::enable_body_accelerations,
                     "Record each rigid body's acceleration over every step.")
      .def_readwrite("cpu_dispatcher_threads", &C::cpu_dispatcher_threads,
                     "Worker threads stepping independent simulation islands in parallel (0 or 1: the calling thread only). Results do not depend on the count.")
      .def_readwrite("bounce_threshold_velocity", &C::bounce_threshold_velocity,
                     "Relative speed below which contacts do not bounce.")
      .def_readwrite("friction_offset_threshold", &C::friction_offset_threshold,
                     "Contact separation threshold for friction anchors. No effect on this engine (Bullet); a non-default value logs a warning.")
      .def_readwrite("friction_correlation_distance", &C::friction_correlation_distance,
                     "Distance used to correlate friction patches. No effect on this engine (Bullet); a non-default value logs a warning.")
      .def_readwrite("enable_stabilization", &C::enable_stabilization, "Enable a scene stabilization pass. No effect on this engine (Bullet); a non-default value logs a warning.")
      .def_property(
          "solver_type", [](const C& c) { return static_cast<int>(c.solver_type); },
          [](C& c, int v) { c.solver_type = solverTypeFromInt(v); }, "Solver type: 0 for PGS, 1 for TGS. No effect on this engine: Bullet has one sequential-impulse solver; a non-default value logs a warning.")
      .def("__repr__", [](const C& c) {
        // Lists the constructor's keywords, so the up axis and gravity, which are not keywords, do
        // not appear. Floats pass through widened because {:g} needs a Python number and should
        // show the short form.
        return py::str(
                   "PhysicsConfig(dt={:g}, solver_type={!r}, static_friction={:g}, dynamic_friction={:g}, "
                   "restitution={:g}, enable_gpu={!r}, gpu_dynamics={!r}, enable_contact_reports={!r}, "
                   "enable_body_accelerations={!r}, cpu_dispatcher_threads={!r}, bounce_threshold_velocity={:g}, "
                   "friction_offset_threshold={:g}, friction_correlation_distance={:g}, enable_stabilization={!r})")
            .format(widened(c.dt), static_cast<int>(c.solver_type), widened(c.default_material.static_friction),
                    widened(c.default_material.dynamic_friction), widened(c.default_material.restitution),
                    c.enable_gpu, py::cast(PhysicsGpuDynamicsConfig(c.gpu_dynamics)), c.enable_contact_reports,
                    c.enable_body_accelerations, c.cpu_dispatcher_threads, widened(c.bounce_threshold_velocity),
                    widened(c.friction_offset_threshold), widened(c.friction_correlation_distance),
                    c.enable_stabilization);
      });
}

// Registers the material first and then the override, whose material property hands out objects of
// that class. Overload order matters for the material constructors, since the last one accepts any
// single object.
void bindMaterials(py::module_& physics) {
  // pybind11 tries the constructors in the order given. A float argument fits the scalar form, so
  // PhysicsMaterialDesc(0.5) yields 0.5, 1, 0. A list does not convert to a float and falls
  // through to the values form, which also copies an existing PhysicsMaterialDesc.
  py::class_<PhysicsMaterialDesc>(physics, "PhysicsMaterialDesc", "Material factors used by collision shapes.")
      .def(py::init<>(), "Create default material [1, 1, 0].")
      .def(py::init([](float s, float d, float r) { return PhysicsMaterialDesc{s, d, r}; }),
           py::arg("static_friction") = 1.0f, py::arg("dynamic_friction") = 1.0f, py::arg("restitution") = 0.0f,
           "Create a material from scalar material factors.")
      .def(py::init([](const py::object& values) { return physicsMaterialFromPy(values, "PhysicsMaterialDesc"); }),
           py::arg("values"),
           "Create from [static_friction, dynamic_friction, restitution]. Accepts list/tuple, NumPy array, or CPU "
           "torch tensor.")
      .def_readwrite("static_friction", &PhysicsMaterialDesc::static_friction, "Static friction coefficient.")
      .def_readwrite("dynamic_friction", &PhysicsMaterialDesc::dynamic_friction, "Dynamic friction coefficient.")
      .def_readwrite("restitution", &PhysicsMaterialDesc::restitution, "Restitution coefficient.")
      .def(
          "as_tuple",
          [](const PhysicsMaterialDesc& d) { return py::make_tuple(d.static_friction, d.dynamic_friction, d.restitution); },
          "Return (static_friction, dynamic_friction, restitution).")
      .def("__repr__", &materialRepr);

  // The factories differ only in which fields they fill in. for_body sets a name and leaves the
  // geom open, for_geom sets two names, for_indices sets two numbers and leaves both names empty,
  // and all_geoms leaves all four at their match-anything values.
  py::class_<CollisionMaterialOverride>(physics, "CollisionMaterialOverride",
                                        "Collision material override matched by body/geom name or index. Later "
                                        "overrides win.")
      .def(py::init<>(), "Create an empty/global override descriptor.")
      .def(py::init([](const py::object& material) { return overrideFor("", -1, "", -1, material); }),
           py::arg("material"), "Create a global material override for every collision geom.")
      .def_static(
          "all_geoms", [](const py::object& material) { return overrideFor("", -1, "", -1, material); },
          py::arg("material"), "Override every collision geom in the built actor/articulation.")
      .def_static(
          "for_body",
          [](std::string body, const py::object& material) { return overrideFor(std::move(body), -1, "", -1, material); },
          py::arg("body_name"), py::arg("material"), "Override every collision geom on a named body.")
      .def_static(
          "for_geom",
          [](std::string body, std::string geom, const py::object& material) {
            // Both strings are the lambda's own copies made from the Python arguments, so moving
            // them on is free of side effects.
            return overrideFor(std::move(body), -1, std::move(geom), -1, material);
          },
          py::arg("body_name"), py::arg("geom_name"), py::arg("material"),
          "Override one named collision geom on a named body.")
      .def_static(
          "for_indices",
          [](int32_t body, int32_t geom, const py::object& material) { return overrideFor("", body, "", geom, material); },
          py::arg("body_index"), py::arg("geom_index"), py::arg("material"),
          "Override by imported body index and collision geom index.")
      .def_readwrite("body_index", &CollisionMaterialOverride::body_index,
                     "Matched body index, or -1 for name/all matching.")
      .def_readwrite("body_name", &CollisionMaterialOverride::body_name, "Matched body name, or empty for all bodies.")
      .def_readwrite("geom_index", &CollisionMaterialOverride::geom_index, "Matched geom index inside the body, or -1.")
      .def_readwrite("geom_name", &CollisionMaterialOverride::geom_name, "Matched geom name, or empty for all geoms.")
      .def_readwrite("material", &CollisionMaterialOverride::material, "Override material.")
      .def("__repr__", [](const CollisionMaterialOverride& o) {
        // Fields that do not restrict the match print as they are stored, so a global override
        // shows body_index=-1 and body_name=''.
        return "CollisionMaterialOverride(body_index=" + std::to_string(o.body_index) + ", body_name='" + o.body_name +
               "', geom_index=" + std::to_string(o.geom_index) + ", geom_name='" + o.geom_name +
               "', material=" + materialRepr(o.material) + ")";
      });

  physics.def(
      "mjcf_friction_to_physx",
      [](const std::vector<float>& friction) {
        // MJCF's first coefficient is sliding friction; torsional and rolling
        // have no counterpart.
        const float f = friction.empty() ? 1.0f : friction.front();
        // The single sliding coefficient serves as both static and dynamic friction, and
        // restitution is 0. For example [0.8, 0.005, 0.0001] gives 0.8, 0.8, 0, and an empty list
        // gives 1, 1, 0.
        return PhysicsMaterialDesc{f, f, 0.0f};
      },
      py::arg("friction"), "Map MJCF geom friction values to Halvex's material descriptor.");
}

// Registers the contact record, the convex part and the cooking options. The cooking options must
// be known before PhysicsWorld is bound, because its methods use an instance as a default
// argument.
void bindContactsAndConvex(py::module_& physics) {
  // No constructor is bound and the fields are read-only, so Python code gets these records from
  // the world and can't build or edit them.
  py::class_<ContactPoint>(physics, "ContactPoint", "Contact point reported by the physics world.")
      .def_readonly("position", &ContactPoint::position, "World-space contact position.")
      .def_readonly("normal", &ContactPoint::normal, "World-space contact normal.")
      .def_readonly("impulse", &ContactPoint::impulse, "Contact impulse.")
      .def_readonly("separation", &ContactPoint::separation, "Contact separation distance.");

  // The pose defaults come from a default-constructed part, so Python and C++ start from the same
  // values. They are turned into plain lists, which read well in the signature and pass through
  // the same parser as a caller's own list.
  const ConvexMeshPart defaults;
  const py::list defaultPosition = py::cast(std::vector<float>{defaults.local_position.x, defaults.local_position.y,
                                                               defaults.local_position.z});
  // Refers into the local defaults object, which is enough because the values are copied into the
  // list on the next line.
  const glm::vec4& r = defaults.local_rotation_xyzw;
  const py::list defaultRotation = py::cast(std::vector<float>{r.x, r.y, r.z, r.w});
  py::class_<ConvexMeshPart>(physics, "ConvexMeshPart", "Backend-neutral convex part produced by convex cooking, CoACD, or VisACD.")
      .def(py::init([](const FloatArray& vertices, const py::object& indices, const py::object& position,
                       const py::object& rotation) {
             ConvexMeshPart part;
             // The part keeps its own vertices and indices, so later changes to the NumPy arrays
             // do not reach it.
             part.vertices = vec3Array(vertices, "vertices");
             // With indices left at None the part has vertices only, and triangle_count is 0.
             part.indices = triangleIndicesFromPy(indices, "indices");
             const auto p = fixedFloatValues<3>(position, "local_position");
             const auto q = fixedFloatValues<4>(rotation, "local_rotation_xyzw");
             part.local_position = {p[0], p[1], p[2]};
             // The rotation stays in x, y, z, w order in a vec4, so no reordering happens here.
             // Code that builds a glm::quat from it has to move w to the front. The values are
             // stored as given, without normalising.
             part.local_rotation_xyzw = {q[0], q[1], q[2], q[3]};
             return part;
           }),
           py::arg("vertices"), py::arg("indices") = py::none(), py::arg("local_position") = defaultPosition,
           py::arg("local_rotation_xyzw") = defaultRotation)
      .def_static(
          "from_mesh_data",
          [](const std::shared_ptr<Scene::MeshData>& mesh) {
            // Python's None arrives as a null shared_ptr, so it has to be refused before the mesh
            // is dereferenced below.
            if (!mesh) throw py::type_error("from_mesh_data expects a scene.MeshData");
            ConvexMeshPart part;
            // Positions and indices are copied, so the part does not depend on the mesh
            // afterwards. The local pose keeps its defaults.
            part.vertices = mesh->positions;
            part.indices = mesh->indices;
            return part;
          },
          py::arg("mesh"), "Create a convex part from scene.MeshData.")
      .def_property_readonly("vertices", [](const ConvexMeshPart& p) { return floatArrayFromVec3Vector(p.vertices); })
      .def_property_readonly("indices", [](const ConvexMeshPart& p) { return convexIndicesToPy(p.indices); })
      .def_property(
          "local_position",
          [](const ConvexMeshPart& p) { return py::make_tuple(p.local_position.x, p.local_position.y, p.local_position.z); },
          [](ConvexMeshPart& p, const py::object& v) {
            // Parses the whole value before writing, so a failed assignment leaves the old
            // position untouched.
            const auto a = fixedFloatValues<3>(v, "local_position");
            p.local_position = {a[0], a[1], a[2]};
          })
      .def_property(
          "local_rotation_xyzw",
          [](const ConvexMeshPart& p) {
            const glm::vec4& q = p.local_rotation_xyzw;
            // A tuple is a snapshot that can't be edited in place. To change one component, Python
            // has to assign all four through the setter.
            return py::make_tuple(q.x, q.y, q.z, q.w);
          },
          [](ConvexMeshPart& p, const py::object& v) {
            const auto a = fixedFloatValues<4>(v, "local_rotation_xyzw");
            // Takes x, y, z, w, the order the getter returns, so a value that was read can be
            // assigned back unchanged.
            p.local_rotation_xyzw = {a[0], a[1], a[2], a[3]};
          })
      .def_property_readonly("vertex_count", [](const ConvexMeshPart& p) { return p.vertices.size(); })
      .def_property_readonly("triangle_count", [](const ConvexMeshPart& p) { return p.indices.size() / 3; });

  // Only the default constructor is bound, so callers create the options first and then set the
  // fields. The compound methods of PhysicsWorld take the result as cooking.
  py::class_<ConvexCookingOptions>(physics, "ConvexCookingOptions", "Convex hull cooking options.")
      .def(py::init<>())
      .def_readwrite("vertex_limit", &ConvexCookingOptions::vertex_limit)
      .def_readwrite("gpu_compatible", &ConvexCookingOptions::gpu_compatible);
}

}  // namespace

// Converts a material argument for this file and for others that include the header. It tries a
// PhysicsMaterialDesc, then an array of three floats, then a general sequence of three numbers,
// and throws value_error if none fits. The result is a copy in each case, so the caller's object
// stays independent.
PhysicsMaterialDesc physicsMaterialFromPy(const py::handle& value, const char* name) {
  if (py::isinstance<PhysicsMaterialDesc>(value)) return value.cast<PhysicsMaterialDesc>();
  // An empty result means the value was not taken as an array, and control moves on to the
  // sequence test.
  if (auto v = fixedFloatArray<3>(value, name)) return {(*v)[0], (*v)[1], (*v)[2]};
  // Covers sequences that did not come through the array path. Elements are converted one at a
  // time, and one that is not a number raises pybind11's cast error in place of the message at the
  // end.
  if (PySequence_Check(value.ptr())) {
    const Py_ssize_t length = PySequence_Length(value.ptr());
    // A negative length means that the object's own __len__ raised. The Python error is already
    // set, so it is passed on as it is and not replaced by a less precise one.
    if (length < 0) throw py::error_already_set();
    if (length == 3) {
      // Borrows because the reference belongs to the caller; stealing would drop it once too
      // often. Sequences of other lengths skip this block and reach the common error.
      const auto seq = py::reinterpret_borrow<py::sequence>(value);
      return {seq[0].cast<float>(), seq[1].cast<float>(), seq[2].cast<float>()};
    }
  }
  throw py::value_error(std::string(name) +
                        " expects PhysicsMaterialDesc or 3 values [static_friction, dynamic_friction, restitution]");
}

// Describes a vector's length as a one-dimensional shape, so arguments received as std::vector are
// reported in the same style as those received as arrays.
std::string lengthText(size_t length) { return HX::shapeText({static_cast<std::int64_t>(length)}); }

// Builds the text of a shape error: the expectation, then ", got ", then each argument's name and
// shape separated by commas. All arguments are listed, including the ones that were right, so the
// caller can see which one is off.
std::string givenShapes(const char* expects, std::initializer_list<GivenShape> given) {
  std::string text = std::string(expects) + ", got ";
  // Empty for the first entry and a comma afterwards, which avoids a comma right after "got".
  const char* separator = "";
  for (const auto& [name, shape] : given) {
    text += separator + std::string(name) + " " + shape;
    separator = ", ";
  }
  return text;
}

// Order matters: the GPU record must come before PhysicsConfig, which uses one as a default
// argument. The whole function must in turn run before bindPhysicsWorld, whose defaults are
// instances of PhysicsConfig, PhysicsMaterialDesc and ConvexCookingOptions.
void bindPhysicsValues(py::module_& physics) {
  bindGpuDynamicsConfig(physics);
  bindPhysicsConfig(physics);
  bindMaterials(physics);
  bindContactsAndConvex(physics);
}

}  // namespace HX::Python
