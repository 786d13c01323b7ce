// PhysicsWorld: construction, stepping, colliders, terrain, dynamic test
// bodies, bodies from descriptions, contacts and materials. Every method checks
// its arguments before the world is called; the world's std::invalid_argument
// arrives as ValueError and its std::runtime_error as RuntimeError.
#include "asset/articulation_desc.h"
#include "asset/heightmap_loader.h"
#include "foundation/array_messages.h"
#include "physics/articulation.h"
#include "physics/physics_world.h"
#include "python/bind_physics.h"

namespace HX::Python {

namespace {

using Physics::CollisionMaterialOverride;
using Physics::ConvexCookingOptions;
using Physics::ConvexMeshPart;
using Physics::PhysicsMaterialDesc;

// Indexes without a check, so each caller must have tested for three values first. The bindings
// below do this before they touch the world.
glm::vec3 vec3From(const std::vector<float>& v) { return {v[0], v[1], v[2]}; }
// Reads four floats from the pointer. Taking a pointer lets it serve both a std::vector's data and
// the first component of a glm::vec4.
glm::quat quatFromXyzw(const float* q) { return glm::quat(q[3], q[0], q[1], q[2]); }  // glm takes w first

// Static friction, dynamic friction, restitution. The text in materialArg repeats these numbers
// for the signature, so the two must be changed together.
const PhysicsMaterialDesc kDefaultMaterial{1.0f, 1.0f, 0.0f};
// Kept as a vector because pybind11 turns it into a Python list, which suits parameters declared
// as std::vector as well as those declared as FloatArray.
const std::vector<float> kOrigin{0.0f, 0.0f, 0.0f};
// The identity rotation in Python's order, with w last. quatFromXyzw moves the 1 to the front for
// glm.
const std::vector<float> kIdentityXyzw{0.0f, 0.0f, 0.0f, 1.0f};

// These three are functions and not constants because py::arg_v converts its value to a Python
// object as soon as it is built. That needs a running interpreter and a registered class, neither
// of which exists yet during static initialisation. The third argument is the text shown in the
// signature.
py::arg_v materialArg() { return py::arg_v("material", kDefaultMaterial, "PhysicsMaterialDesc(1.0, 1.0, 0.0)"); }
py::arg_v cookingArg() { return py::arg_v("cooking", ConvexCookingOptions(), "ConvexCookingOptions()"); }
// UpAxis must already be registered with pybind11 when this is called, or the default can't be
// converted.
py::arg_v upAxisArg() { return py::arg_v("up_axis", UpAxis::Y, "UpAxis.Y"); }

// None for a world that returned no actor.
template <typename Handle>
py::object handleOrNone(Handle actor) {
  // A null handle becomes None, so Python code can test the result instead of catching an
  // exception. Works for any handle type that can be tested as a bool and cast by pybind11.
  if (!actor) return py::none();
  // Moves the handle into the Python object, which then holds it without an extra change of the
  // reference count.
  return py::cast(std::move(actor));
}

// Carries the checked pose from convexPose to the two compound methods, with the rotation already
// in glm's order.
struct ConvexPose {
  glm::vec3 position;
  glm::quat rotation;
};

// Reads one position and one rotation for the compound methods. The views may hold several rows,
// so single() has to confirm that there is just one pose before row 0 is used. The message comes
// from the caller so that the error names the Python method that was called.
ConvexPose convexPose(const FloatArray& pos, const FloatArray& rot, const char* message) {
  const auto p = vec3ArrayView(pos, "pos");
  const auto q = vec4ArrayView(rot, "rot_xyzw");
  if (!single(p, q)) throw py::value_error(givenShapes(message, {{"pos", shapeText(pos)}, {"rot_xyzw", shapeText(rot)}}));
  // The address of x is the start of the four floats x, y, z, w, which is what quatFromXyzw
  // expects. Both members are copies, so the result does not depend on the input arrays.
  return {p[0], quatFromXyzw(&q[0].x)};
}

// The common end of both create_dynamic_rigid overloads, which differ only in how they receive the
// pose. xyzw must point to four floats in x, y, z, w order and is read only during the call.
py::object createDynamicRigid(PhysicsWorld& world, const Asset::ArticulationDesc& desc, const glm::vec3& pos,
                              const float* xyzw, float density, uint32_t group, float contactOffset, float restOffset,
                              const std::vector<CollisionMaterialOverride>& overrides) {
  return handleOrNone(world.createDynamicRigid(desc, pos, quatFromXyzw(xyzw), density, group, contactOffset,
                                               restOffset, overrides));
}

}  // namespace

// Registers the class and the methods that need only the value records, meshes and basic types. It
// returns the class object so that bindPhysicsWorldLate can add the methods that mention
// articulations, rigid bodies and their descriptions, once those types are registered.
py::object bindPhysicsWorld(py::module_& physics) {
  py::class_<PhysicsWorld> world(physics, "PhysicsWorld", "Simulation world for rigid bodies and articulations, simulated by Bullet (multibody, double precision).");
  world.def(py::init<PhysicsConfig>(), py::arg_v("config", PhysicsConfig(), "PhysicsConfig()"),
            "Create a physics world from configuration.")
      .def(
          "step",
          [](PhysicsWorld& w) {
            // Comes before the step so that the warning concerns the world as it stood until now.
            // If it throws, the step is not taken.
            warnDroppedArticulations(w);
            w.step();
          },
          "Advance simulation by one configured timestep. First warns (RuntimeWarning) of each articulation that "
          "left the world since the last step because its last Python reference went.")
      .def("get_simulation_statistics",
           [](const PhysicsWorld& w) {
             // Takes one snapshot and copies it into a new dict, so the numbers do not change when
             // the world steps again. The keys are chosen for Python and differ from the C++ field
             // names, for example contact_pairs for nbDiscreteContactPairsTotal.
             const SimulationStatistics s = w.getSimulationStatistics();
             py::dict d;
             d["contact_pairs"] = s.nbDiscreteContactPairsTotal;
             d["rigid_contact_count"] = s.rigidContactCount;
             d["rigid_patch_count"] = s.rigidPatchCount;
             d["found_lost_pairs"] = s.foundLostPairs;
             d["collision_stack_size"] = s.collisionStackSize;
             d["gpu_heap_bytes"] = s.gpuMemHeap;
             return d;
           })
      .def("num_cached_triangle_meshes", &PhysicsWorld::numCachedTriangleMeshes)
      .def("remove_static_actor", &PhysicsWorld::removeStaticActor, py::arg("actor"))
      .def(
          "add_triangle_mesh",
          [](PhysicsWorld& w, const std::shared_ptr<Scene::MeshData>& mesh, const std::vector<float>& position,
             const std::vector<float>& rotation, const PhysicsMaterialDesc& material, bool gpuCompatible,
             float contactOffset, float restOffset, bool registerAsGround, uint32_t primsPerLeaf, float weld) {
            // Must precede vec3From and quatFromXyzw, which read three and four elements without
            // looking at the size. A shorter list would otherwise be read past its end.
            if (position.size() != 3 || rotation.size() != 4)
              throw py::value_error(givenShapes("position requires 3 values and rotation_xyzw requires 4",
                                                {{"position", lengthText(position.size())},
                                                 {"rotation_xyzw", lengthText(rotation.size())}}));
            // The keep_alive in this registration ties the world's lifetime to the returned actor:
            // as long as Python holds the actor, the world stays. If the result is None there is
            // nothing to tie, and pybind11 skips it.
            return handleOrNone(w.createStaticTriangleMesh(mesh, vec3From(position), quatFromXyzw(rotation.data()),
                                                           material, gpuCompatible, contactOffset, restOffset,
                                                           registerAsGround, primsPerLeaf, weld));
          },
          py::arg("mesh"), py::kw_only(), py::arg("position") = kOrigin, py::arg("rotation_xyzw") = kIdentityXyzw,
          materialArg(), py::arg("gpu_compatible") = true, py::arg("contact_offset") = 0.02f,
          py::arg("rest_offset") = 0.0f, py::arg("register_as_ground") = true, py::arg("num_prims_per_leaf") = 4u,
          py::arg("weld_tolerance") = 0.0f, py::keep_alive<0, 1>())
      .def("add_default_ground", &PhysicsWorld::addDefaultGround, "Add a default static ground plane.")
      // The engine unregisters them only (the planes keep colliding), so
      // the docstring says so.
      .def("clear_ground_actors", &PhysicsWorld::clearGroundActors,
           "Unregister all ground actors; they stay in the scene.")
      .def("num_ground_actors", &PhysicsWorld::numGroundActors, "Return the number of ground actors.")
      .def("num_cached_materials", &PhysicsWorld::numCachedMaterials,
           "Return the number of non-default cached materials.")
      .def("num_body_actors", &PhysicsWorld::numBodyActors, "Return the number of dynamic body actors.")
      .def("num_contacts", &PhysicsWorld::numContacts, "Return the number of collected contact points.")
      .def("get_contacts", &PhysicsWorld::getContacts, "Return contact points collected during the last step.")
      .def("clear_contacts", &PhysicsWorld::clearContacts, "Clear collected contact points.")
      .def(
          "add_static_box",
          [](PhysicsWorld& w, const std::vector<float>& half, const std::vector<float>& pos,
             const std::vector<float>& rot, bool ground) {
            // All three lengths are tested together and reported together, so one message shows
            // each argument that is wrong.
            if (half.size() != 3 || pos.size() != 3 || rot.size() != 4)
              throw py::value_error(givenShapes("add_static_box expects half_extents[3], pos[3], and rot_xyzw[4]",
                                                {{"half_extents", lengthText(half.size())},
                                                 {"pos", lengthText(pos.size())}, {"rot_xyzw", lengthText(rot.size())}}));
            // Nothing is returned, so Python gets None and no handle to this box.
            w.createStaticBox(vec3From(half), vec3From(pos), quatFromXyzw(rot.data()), ground);
          },
          py::arg("half_extents"), py::arg("pos"), py::arg("rot_xyzw") = kIdentityXyzw,
          py::arg("register_as_ground") = true, "Add a static box collider, useful for ramps and simple terrain.")
      .def(
          "add_heightfield",
          [](PhysicsWorld& w, const FloatArray& heights, int rows, int cols, float scale, UpAxis up, bool center,
             bool ground, const PhysicsMaterialDesc& material) {
            // Gives a pointer and a count over the caller's heights. The array argument stays
            // alive for the duration of the call, which covers the use of the pointer below.
            const auto values = floatVectorView(heights, "heights");
            // A grid needs two samples in each direction to form one cell. The test also removes
            // negative numbers before the casts to size_t, where -1 would turn into a huge count.
            if (rows < 2 || cols < 2) throw py::value_error("add_heightfield expects rows >= 2 and cols >= 2");
            // Multiplies as size_t because the product may not fit an int: 50000 by 50000 is
            // 2500000000, above the int limit of 2147483647. Equality is required, so surplus
            // heights are refused as well as missing ones.
            if (values.count != static_cast<size_t>(rows) * static_cast<size_t>(cols))
              throw py::value_error(countMismatch("add_heightfield: heights (rows * cols)",
                                                  static_cast<size_t>(rows) * static_cast<size_t>(cols), values.count));
            // The actor is reduced to a bool, so the caller learns whether a collider was made but
            // gets no handle to it.
            return static_cast<bool>(
                w.createStaticHeightField(values.data, rows, cols, scale, material, up, center, ground));
          },
          py::arg("heights"), py::arg("rows"), py::arg("cols"), py::arg("horizontal_scale") = 1.0f, upAxisArg(),
          py::arg("center") = true, py::arg("register_as_ground") = true, materialArg(),
          "Create a static heightfield collider from a row-major float height grid. The shape is registered as "
          "ground by default.")
      .def(
          "add_heightmap_collision",
          [](PhysicsWorld& w, const std::string& path, UpAxis up, float horizontalScale, float heightScale,
             float heightOffset, int stride, bool center, bool ground, const PhysicsMaterialDesc& material) {
            // Filled by position: up axis, horizontal scale, height scale, height offset, stride.
            // Three neighbours are floats, so the order has to be kept by hand.
            const Asset::HeightmapTerrainOptions options{up, horizontalScale, heightScale, heightOffset, stride};
            const Asset::HeightmapGrid grid = Asset::HeightmapLoader::loadHeightField(path, options);
            // A grid without heights gives False and leaves the world untouched. This must come
            // before the call below, which would otherwise receive no samples.
            if (grid.heights.empty()) return false;
            // Rows, columns and spacing are all taken from the loaded grid and not from the
            // arguments, so they describe the samples that were actually kept. The grid is a local
            // object, so its height pointer is good only until this method returns.
            return static_cast<bool>(w.createStaticHeightField(grid.heights.data(), grid.rows, grid.cols,
                                                               grid.horizontal_scale, material, up, center, ground));
          },
          py::arg("path"), upAxisArg(), py::arg("horizontal_scale") = 1.0f, py::arg("height_scale") = 64.0f,
          py::arg("height_offset") = -16.0f, py::arg("sample_stride") = 1, py::arg("center") = true,
          py::arg("register_as_ground") = true, materialArg(),
          "Load a heightmap image and create a static heightfield collider using the same sampling options as "
          "the render terrain.")
      .def(
          "create_dynamic_box",
          [](PhysicsWorld& w, const std::vector<float>& half, const std::vector<float>& pos,
             const std::vector<float>& rot, float density) {
            // Guards the unchecked reads of vec3From and quatFromXyzw in the call below.
            if (half.size() != 3 || pos.size() != 3 || rot.size() != 4)
              throw py::value_error(givenShapes("create_dynamic_box expects half_extents[3], pos[3], and rot_xyzw[4]",
                                                {{"half_extents", lengthText(half.size())},
                                                 {"pos", lengthText(pos.size())}, {"rot_xyzw", lengthText(rot.size())}}));
            // Density goes to the world as given; only the lengths are checked in this lambda.
            return w.createDynamicBox(vec3From(half), vec3From(pos), quatFromXyzw(rot.data()), density);
          },
          py::arg("half_extents"), py::arg("pos"), py::arg("rot_xyzw") = kIdentityXyzw, py::arg("density") = 1.0f,
          "Create a dynamic box for low-level physics tests and tools."
          " The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).")
      .def(
          "create_dynamic_sphere",
          [](PhysicsWorld& w, float radius, const std::vector<float>& pos, const std::vector<float>& rot,
             float density) {
            // Checks the pose alone. The radius and the density are passed through to the world.
            if (pos.size() != 3 || rot.size() != 4)
              throw py::value_error(givenShapes("create_dynamic_sphere expects pos[3] and rot_xyzw[4]",
                                                {{"pos", lengthText(pos.size())}, {"rot_xyzw", lengthText(rot.size())}}));
            return w.createDynamicSphere(radius, vec3From(pos), quatFromXyzw(rot.data()), density);
          },
          py::arg("radius"), py::arg("pos"), py::arg("rot_xyzw") = kIdentityXyzw, py::arg("density") = 1.0f,
          "Create a dynamic sphere for low-level physics tests and tools."
          " The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).")
      .def(
          "create_dynamic_convex_compound",
          [](PhysicsWorld& w, const std::vector<ConvexMeshPart>& parts, const FloatArray& pos, const FloatArray& rot,
             float density, const ConvexCookingOptions& cooking, const PhysicsMaterialDesc& material, uint32_t group,
             float contactOffset, float restOffset) {
            // The pose is checked before the world is asked to do anything, so a bad shape costs
            // no cooking. Since pos and rot_xyzw are FloatArray here, lists such as the default
            // rotation are converted on the way in.
            const auto pose = convexPose(pos, rot, "create_dynamic_convex_compound expects pos[3] and rot_xyzw[4]");
            return handleOrNone(w.createDynamicConvexCompound(parts, pose.position, pose.rotation, density, cooking,
                                                              material, group, contactOffset, restOffset));
          },
          py::arg("parts"), py::arg("pos"), py::arg("rot_xyzw") = kIdentityXyzw, py::arg("density") = 1.0f,
          cookingArg(), materialArg(), py::arg("collision_group") = 0u, py::arg("contact_offset") = 0.02f,
          py::arg("rest_offset") = 0.0f,
          "Cook convex parts and attach them as a compound collider to one dynamic rigid body."
          " The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).")
      .def(
          "create_static_convex_compound",
          [](PhysicsWorld& w, const std::vector<ConvexMeshPart>& parts, const FloatArray& pos, const FloatArray& rot,
             const ConvexCookingOptions& cooking, const PhysicsMaterialDesc& material, uint32_t group,
             float contactOffset, float restOffset, bool ground) {
            const auto pose = convexPose(pos, rot, "create_static_convex_compound expects pos[3] and rot_xyzw[4]");
            // register_as_ground defaults to False here, while the triangle mesh, box and height
            // field methods default to True. A caller who wants these parts to count as ground has
            // to say so.
            return handleOrNone(w.createStaticConvexCompound(parts, pose.position, pose.rotation, cooking, material,
                                                             group, contactOffset, restOffset, ground));
          },
          py::arg("parts"), py::arg("pos") = kOrigin, py::arg("rot_xyzw") = kIdentityXyzw, cookingArg(),
          materialArg(), py::arg("collision_group") = 0u, py::arg("contact_offset") = 0.02f,
          py::arg("rest_offset") = 0.0f, py::arg("register_as_ground") = false,
          "Cook convex parts and attach them as a compound collider to one static rigid body.");
  // A class_ object is a Python reference to the type, so the caller can keep it and pass it on as
  // a plain object.
  return world;
}

// Adds the remaining methods to the class made by bindPhysicsWorld. The object passed in must be
// the one returned there: the reinterpretation below does not check it. Run it after the
// articulation, rigid body and description types are registered, so that the generated signatures
// show their Python names.
void bindPhysicsWorldLate(py::object worldObject) {
  // Borrows a second reference to the same Python type, so the definitions below extend the
  // existing class and do not create a new one.
  auto world = py::reinterpret_borrow<py::class_<PhysicsWorld>>(worldObject);
  world
      .def(
          "get_contact_forces",
          [](const PhysicsWorld& w, const Articulation& a, bool groundOnly) {
            // Comes first so that the articulation's state is checked before the world looks up
            // its contacts. The method name is passed along for the error text.
            requireBuiltArticulation(a, "get_contact_forces");
            return floatArrayFromVector(w.getContactForcesFlat(a, groundOnly));
          },
          py::arg("articulation"), py::arg("ground_only") = false, "Return per-link contact forces for an articulation.")
      .def(
          "get_ground_contact_forces",
          [](const PhysicsWorld& w, const Articulation& a) {
            requireBuiltArticulation(a, "get_ground_contact_forces");
            // The same query as get_contact_forces with ground_only set to True, kept as a method
            // of its own for readability in Python.
            return floatArrayFromVector(w.getContactForcesFlat(a, true));
          },
          py::arg("articulation"), "Return per-link ground contact forces for an articulation.")
      .def(
          "get_rigid_contact_force",
          [](const PhysicsWorld& w, const RigidDynamic& b, bool groundOnly) {
            // The body is taken by reference, so passing None is refused by pybind11 with a
            // TypeError before this code runs.
            return floatArrayFromVector(w.getRigidContactForceFlat(b, groundOnly));
          },
          py::arg("rigid"), py::arg("ground_only") = false, "Return net contact force on a rigid body.")
      .def(
          "get_rigid_ground_contact_force",
          [](const PhysicsWorld& w, const RigidDynamic& b) { return floatArrayFromVector(w.getRigidContactForceFlat(b, true)); },
          py::arg("rigid"), "Return net ground contact force on a rigid body.")
      .def("set_rigid_collision_material", &PhysicsWorld::setRigidCollisionMaterial, py::arg("rigid"),
           py::arg("material"),
           "Replace all collision shape materials on an existing rigid body. Returns the number of updated shapes.")
      .def("set_rigid_collision_material_overrides", &PhysicsWorld::setRigidCollisionMaterialOverrides,
           py::arg("rigid"), py::arg("data"), py::arg("material_overrides"),
           "Apply named/indexed material overrides to an existing rigid body created from an articulation "
           "description. Returns updated shape count.")
      .def(
          "create_dynamic_rigid",
          [](PhysicsWorld& w, const Asset::ArticulationDesc& desc, const FloatArray& pos, const FloatArray& rot,
             float density, uint32_t group, float contactOffset, float restOffset,
             const std::vector<CollisionMaterialOverride>& overrides) {
            // This overload takes arrays and is registered before the one with vectors, so it is
            // tried first in each of pybind11's passes. rot_xyzw has no default here, so a call
            // that leaves it out can match only the later overload.
            const auto p = vec3ArrayView(pos, "pos");
            const auto q = vec4ArrayView(rot, "rot_xyzw");
            // Only one pose is accepted, because only row 0 of each view is used below.
            if (!single(p, q))
              throw py::value_error(givenShapes("create_dynamic_rigid expects pos[3], rot_xyzw[4]",
                                                {{"pos", shapeText(pos)}, {"rot_xyzw", shapeText(rot)}}));
            // p and q look into the argument arrays, which live until the call returns. The helper
            // copies the position and the rotation before it hands them to the world.
            return createDynamicRigid(w, desc, p[0], &q[0].x, density, group, contactOffset, restOffset, overrides);
          },
          py::arg("data"), py::arg("pos"), py::arg("rot_xyzw"), py::arg("density") = 1.0f,
          py::arg("collision_group") = 0u, py::arg("contact_offset") = 0.02f, py::arg("rest_offset") = 0.0f,
          py::arg("material_overrides") = std::vector<CollisionMaterialOverride>{},
          "Create a dynamic rigid body from an articulation description."
          " The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).")
      .def(
          "create_static_rigid",
          [](PhysicsWorld& w, const Asset::ArticulationDesc& desc, const std::vector<float>& pos,
             const std::vector<float>& rot, uint32_t group, float contactOffset, float restOffset,
             const std::vector<CollisionMaterialOverride>& overrides) {
            // Both lengths must be known to be right before the pose is converted below, as in the
            // other methods that take vectors.
            if (pos.size() != 3 || rot.size() != 4)
              throw py::value_error(givenShapes("create_static_rigid expects pos[3], rot_xyzw[4]",
                                                {{"pos", lengthText(pos.size())}, {"rot_xyzw", lengthText(rot.size())}}));
            // Returns None if the world made no actor. Unlike the dynamic version there is no
            // density, since a static body does not move.
            return handleOrNone(w.createStaticRigid(desc, vec3From(pos), quatFromXyzw(rot.data()), group,
                                                    contactOffset, restOffset, overrides));
          },
          py::arg("data"), py::arg("pos"), py::arg("rot_xyzw") = kIdentityXyzw, py::arg("collision_group") = 0u,
          py::arg("contact_offset") = 0.02f, py::arg("rest_offset") = 0.0f,
          py::arg("material_overrides") = std::vector<CollisionMaterialOverride>{},
          "Create a static rigid body from an articulation description.")
      .def(
          "create_dynamic_rigid",
          [](PhysicsWorld& w, const Asset::ArticulationDesc& desc, const std::vector<float>& pos,
             const std::vector<float>& rot, float density, uint32_t group, float contactOffset, float restOffset,
             const std::vector<CollisionMaterialOverride>& overrides) {
            // The second overload of the name, for poses given as plain sequences, and the one
            // that supplies the identity rotation when rot_xyzw is omitted.
            if (pos.size() != 3 || rot.size() != 4)
              throw std::runtime_error(givenShapes("create_dynamic_rigid expects pos[3], rot_xyzw[4]",
                                                   {{"pos", lengthText(pos.size())}, {"rot_xyzw", lengthText(rot.size())}}));
            // Joins the array overload in the same helper, so both forms create the body in the
            // same way once the pose is read.
            return createDynamicRigid(w, desc, vec3From(pos), rot.data(), density, group, contactOffset, restOffset,
                                      overrides);
          },
          py::arg("data"), py::arg("pos"), py::arg("rot_xyzw") = kIdentityXyzw, py::arg("density") = 1.0f,
          py::arg("collision_group") = 0u, py::arg("contact_offset") = 0.02f, py::arg("rest_offset") = 0.0f,
          py::arg("material_overrides") = std::vector<CollisionMaterialOverride>{},
          "Create a dynamic rigid body from an articulation description."
          " The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).")
      .def("set_dt", &PhysicsWorld::setDt, py::arg("dt"), "Set simulation timestep in seconds.");
}

}  // namespace HX::Python
