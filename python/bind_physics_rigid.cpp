// RigidDynamic and RigidStatic: each Python handle owns a copy of the engine's
// checked actor handle; the world owns the actor. A call after the actor was
// released or removed, or after its world was destroyed, raises RuntimeError
// with the engine's "<operation>: the actor was released or its world
// destroyed" (std::logic_error), never touching freed memory.
#include "physics/convex_cooking.h"
#include "physics/rigid_actor.h"
#include "python/bind_physics.h"

namespace HX::Python {

namespace {

// Shared by both classes, so their docstrings for the same operation stay alike.
constexpr const char* kConvexMeshesDoc = "Return render meshes reconstructed from cooked convex shapes.";
constexpr const char* kNumShapesDoc = "Return the number of collision shapes attached to this body.";
// Used by the sequence overload only; the array overload has its own wording, which asks for
// single vectors and not for batches.
constexpr const char* kSetRootStateExpects =
    "set_root_state expects pos[3], rot_xyzw[4], linear_velocity[3], angular_velocity[3]";
// Both add_force overloads use this text, but the exception type differs: ValueError for arrays,
// RuntimeError for sequences.
constexpr const char* kForceExpects = "add_force expects force[3]";
constexpr const char* kForceAtExpects = "add_force_at_position expects force[3] and position[3]";

// Reads three floats from the address of `x`, relying on glm storing x, y and z next to each
// other. Callers pass temporaries, so the array has to hold its own copy of the values.
py::array_t<float> vec3ToPy(const glm::vec3& v) { return floatArrayFromValues(&v.x, 3); }

// Copies the components by name, so the XYZW order does not depend on how glm lays out a
// quaternion in memory. The identity comes out as [0, 0, 0, 1].
py::array_t<float> quatToPy(const glm::quat& q) {
  const float xyzw[4] = {q.x, q.y, q.z, q.w};
  return floatArrayFromValues(xyzw, 4);
}

// Inverse of quatToPy for the rotation. `xyzw` has to point at four floats: {0, 0, 0, 1} gives w =
// 1 and so the identity.
PhysicsPose poseFrom(const glm::vec3& pos, const float* xyzw) {
  return {pos, glm::quat(xyzw[3], xyzw[0], xyzw[1], xyzw[2])};  // glm takes w first; never normalised here
}

// Takes the base class, so dynamic and static bodies share it. Shapes that yield no mesh are left
// out: a body with three shapes of which one gives a mesh returns a list of one, so an index in
// this list is not a shape index and its length may be below num_shapes().
std::vector<std::shared_ptr<Scene::MeshData>> convexCollisionMeshes(const RigidActor& actor) {
  std::vector<std::shared_ptr<Scene::MeshData>> meshes;
  for (const PhysicsShape& shape : actor.getShapes())
    if (auto mesh = Physics::buildConvexCollisionMesh(shape)) meshes.push_back(std::move(mesh));
  return meshes;
}

// Common end of both set_root_state overloads. All four inputs are checked before the first write,
// so a NaN or infinity in the last one cannot leave the body with a new pose and old velocities.
void setRootState(RigidDynamic& body, const glm::vec3& pos, const float* xyzw, const glm::vec3& linear,
                  const glm::vec3& angular) {
  requireFinite(&pos.x, 3, "pos");
  requireFinite(xyzw, 4, "rot_xyzw");
  requireFinite(&linear.x, 3, "linear_velocity");
  requireFinite(&angular.x, 3, "angular_velocity");
  body.setGlobalPose(poseFrom(pos, xyzw), true);
  body.setLinearVelocity(linear, true);
  body.setAngularVelocity(angular, true);
  // Bullet does not move a sleeping body, so one placed in mid-air with zero velocity could hang
  // there if it were not woken.
  body.wakeUp();
}

// Indexes without a check; callers have to make sure that the vector holds three values first.
glm::vec3 vec3From(const std::vector<float>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

// Adds RigidDynamic to the root module, and RigidStatic to both the root and `physics`. Where a
// method has an array and a sequence form, pybind11 tries them in the order registered here, array
// form first. Only the sequence form of set_root_state has default velocities, so a call with just
// a position and a rotation can match that form alone and sets both velocities to zero.
void bindRigidHandles(py::module_& root, py::module_& physics) {
  py::class_<RigidDynamic>(root, "RigidDynamic", "Dynamic rigid body (a Bullet rigid body) owned by a PhysicsWorld.")
      .def("get_root_position", [](const RigidDynamic& b) { return vec3ToPy(b.getGlobalPose().position); },
           "Return root position as [x, y, z].")
      .def("get_root_rotation", [](const RigidDynamic& b) { return quatToPy(b.getGlobalPose().rotation); },
           "Return root rotation as XYZW quaternion.")
      .def("get_root_linear_velocity", [](const RigidDynamic& b) { return vec3ToPy(b.getLinearVelocity()); },
           "Return root linear velocity.")
      .def("get_root_angular_velocity", [](const RigidDynamic& b) { return vec3ToPy(b.getAngularVelocity()); },
           "Return root angular velocity.")
      .def("get_mass", &RigidDynamic::getMass, "Return rigid body mass.")
      .def("num_shapes", &RigidDynamic::getNbShapes, kNumShapesDoc)
      .def("get_convex_collision_meshes", [](const RigidDynamic& b) { return convexCollisionMeshes(b); },
           kConvexMeshesDoc)
      .def("get_inverse_mass", &RigidDynamic::getInvMass, "Return inverse rigid body mass.")
      .def("get_local_com_position", [](const RigidDynamic& b) { return vec3ToPy(b.getCMassLocalPose().position); },
           "Return the center-of-mass position in the actor frame.")
      .def("get_local_com_rotation", [](const RigidDynamic& b) { return quatToPy(b.getCMassLocalPose().rotation); },
           "Return the center-of-mass frame rotation as an XYZW quaternion.")
      .def("get_mass_space_inertia", [](const RigidDynamic& b) { return vec3ToPy(b.getMassSpaceInertiaTensor()); },
           "Return the diagonal inertia tensor in the center-of-mass frame.")
      .def("get_mass_space_inverse_inertia",
           [](const RigidDynamic& b) { return vec3ToPy(b.getMassSpaceInvInertiaTensor()); },
           "Return inverse diagonal inertia in the center-of-mass frame.")
      .def("set_kinematic", &RigidDynamic::setKinematic, py::arg("enabled") = true,
           "Enable or disable kinematic rigid-body behavior.")
      .def("release", &RigidDynamic::release, "Release the underlying Bullet rigid body.")
      .def(
          "set_root_state",
          [](RigidDynamic& b, const FloatArray& pos, const FloatArray& rot, const FloatArray& lin,
             const FloatArray& ang) {
            const auto p = vec3ArrayView(pos, "pos");
            const auto q = vec4ArrayView(rot, "rot_xyzw");
            const auto l = vec3ArrayView(lin, "linear_velocity");
            const auto a = vec3ArrayView(ang, "angular_velocity");
            // The array views may hold more than one vector, and the code below reads element 0
            // only. Without this test a batch would be accepted and all but its first entry
            // ignored.
            if (!single(p, q, l, a))
              throw py::value_error(
                  givenShapes("set_root_state expects single pos[3], rot_xyzw[4], linear_velocity[3], angular_velocity[3]",
                              {{"pos", shapeText(pos)}, {"rot_xyzw", shapeText(rot)}, {"linear_velocity", shapeText(lin)},
                               {"angular_velocity", shapeText(ang)}}));
            // The rotation goes on as a pointer to four floats, still in the caller's XYZW order;
            // poseFrom does the reordering.
            setRootState(b, p[0], &q[0].x, l[0], a[0]);
          },
          py::arg("pos"), py::arg("rot_xyzw"), py::arg("linear_velocity"), py::arg("angular_velocity"),
          "Set root pose and velocities from numpy arrays.")
      .def(
          "set_root_state",
          [](RigidDynamic& b, const std::vector<float>& pos, const std::vector<float>& rot,
                                 const std::vector<float>& lin, const std::vector<float>& ang) {
            // Has to come before vec3From and `rot.data()`, which read three and four values
            // without looking at the size. A wrong length raises RuntimeError here, while the
            // array form raises ValueError for a wrong batch.
            if (pos.size() != 3 || rot.size() != 4 || lin.size() != 3 || ang.size() != 3)
              throw std::runtime_error(givenShapes(kSetRootStateExpects, {{"pos", lengthText(pos.size())},
                                                                          {"rot_xyzw", lengthText(rot.size())},
                                                                          {"linear_velocity", lengthText(lin.size())},
                                                                          {"angular_velocity", lengthText(ang.size())}}));
            setRootState(b, vec3From(pos), rot.data(), vec3From(lin), vec3From(ang));
          },
          py::arg("pos"), py::arg("rot_xyzw"), py::arg("linear_velocity") = std::vector<float>{0.0f, 0.0f, 0.0f},
          py::arg("angular_velocity") = std::vector<float>{0.0f, 0.0f, 0.0f},
          "Set root pose and velocities from Python sequences.")
      .def(
          "add_force",
          [](RigidDynamic& b, const FloatArray& force) {
            const auto f = vec3ArrayView(force, "force");
            // `f[0]` below is valid only once this has confirmed a single vector.
            if (!single(f)) throw py::value_error(givenShapes(kForceExpects, {{"force", shapeText(force)}}));
            b.addForce(f[0], true);
          },
          py::arg("force"), "Apply a world-space force from a numpy array.")
      .def(
          "add_force",
          [](RigidDynamic& b, const std::vector<float>& force) {
            if (force.size() != 3)
              throw std::runtime_error(givenShapes(kForceExpects, {{"force", lengthText(force.size())}}));
            b.addForce(vec3From(force), true);
          },
          py::arg("force"), "Apply a world-space force.")
      .def(
          "add_force_at_position",
          [](RigidDynamic& b, const FloatArray& force, const FloatArray& position) {
            const auto f = vec3ArrayView(force, "force");
            const auto p = vec3ArrayView(position, "position");
            if (!single(f, p))
              throw py::value_error(
                  givenShapes(kForceAtExpects, {{"force", shapeText(force)}, {"position", shapeText(position)}}));
            b.addForceAtPos(f[0], p[0], true);
          },
          py::arg("force"), py::arg("position"), "Apply a world-space force at a world-space position.")
      .def(
          "add_force_at_position",
          [](RigidDynamic& b, const std::vector<float>& force, const std::vector<float>& position) {
            // Both lengths are tested before either conversion, so the message can report the two
            // together and no force is applied on a mismatch.
            if (force.size() != 3 || position.size() != 3)
              throw std::runtime_error(givenShapes(
                  kForceAtExpects, {{"force", lengthText(force.size())}, {"position", lengthText(position.size())}}));
            b.addForceAtPos(vec3From(force), vec3From(position), true);
          },
          py::arg("force"), py::arg("position"), "Apply a world-space force at a world-space position.");

  // The class object is kept so that it can be published under a second name below.
  auto rigidStatic = py::class_<RigidStatic>(root, "RigidStatic", "Static rigid body (a Bullet collision object) owned by a PhysicsWorld.")
      .def("get_root_position", [](const RigidStatic& b) { return vec3ToPy(b.getGlobalPose().position); })
      .def("get_root_rotation", [](const RigidStatic& b) { return quatToPy(b.getGlobalPose().rotation); })
      .def(
          "set_root_pose",
          [](RigidStatic& b, const std::vector<float>& pos, const std::vector<float>& rot) {
            // Unlike the sequence form of set_root_state, a wrong length raises ValueError here.
            if (pos.size() != 3 || rot.size() != 4)
              throw py::value_error(givenShapes("set_root_pose expects pos[3], rot_xyzw[4]",
                                                {{"pos", lengthText(pos.size())}, {"rot_xyzw", lengthText(rot.size())}}));
            b.setGlobalPose(poseFrom(vec3From(pos), rot.data()), true);
          },
          py::arg("pos"), py::arg("rot_xyzw"))
      .def("num_shapes", &RigidStatic::getNbShapes, kNumShapesDoc)
      .def("get_convex_collision_meshes", [](const RigidStatic& b) { return convexCollisionMeshes(b); },
           kConvexMeshesDoc)
      .def("release", &RigidStatic::release);
  // Publishes the same class object again, so isinstance works with either name. A second
  // `py::class_` would not do, because pybind11 refuses to register one C++ type twice.
  physics.attr("RigidStatic") = rigidStatic;
}

}  // namespace HX::Python
