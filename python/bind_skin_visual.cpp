// SkinVisual: a skinned FBX character in an App's scene (the skin visual
// bridge), made only by from_fbx and owned by its Python object. The result
// keeps its App and Material alive, so neither can be collected while the
// character is in the scene; motion() keeps the SkinVisual alive.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <pybind11/stl.h>
#include <Eigen/Geometry>

#include "app/app.h"
#include "bridge/skin_visual_bridge.h"
#include "physics/finite_values.h"
#include "python/array_helpers.h"
#include "python/bind_app.h"
#include "python/bind_units.h"
#include "python/lifetimes.h"
#include "render/material.h"

namespace HX::Python {

namespace {

using Bridge::SkinVisualBridge;

// Checks both arrays completely before the bridge is called, so a rejected pose leaves the
// character in its current one.
Animation::SkeletonState applyPose(SkinVisualBridge& visual, const FloatArray& rootTranslation,
                                   const FloatArray& localRotations) {
  // Only the element count matters, so an array of shape (1, 3) is accepted as well.
  if (rootTranslation.size() != 3) throw py::value_error("root_translation expected shape [3]");
  // The skeleton of the visual's own motion sets the expected joint count, so a pose made for
  // another skeleton is refused by its size.
  const py::ssize_t joints = visual.motion().numJoints();
  // The dimension count is tested first because asking a one-dimensional array for shape(1) would
  // raise an index error. With 20 joints the accepted shapes are (20, 4) and (80,).
  const bool matrix = localRotations.ndim() == 2 && localRotations.shape(0) == joints && localRotations.shape(1) == 4;
  const bool flat = localRotations.ndim() == 1 && localRotations.shape(0) == joints * 4;
  if (!matrix && !flat)
    throw py::value_error("local_rotations_wxyz expected shape [num_joints, 4] or flat [num_joints * 4]");
  const float* t = rootTranslation.data();
  const float* q = localRotations.data();
  std::vector<Eigen::Quaternionf> rotations;
  rotations.reserve(static_cast<size_t>(joints));
  // A NaN or zero quaternion would poison every skinned vertex below its joint.
  for (py::ssize_t j = 0; j < joints; ++j) Physics::requireRotation(q + 4 * j, "local_rotations_wxyz");
  // Eigen's constructor takes w first but stores x, y, z, w, so the values are passed one by one;
  // copying the memory directly would mix up the components. This loop moves q along, which is why
  // the check above indexes from an unmoved pointer.
  for (py::ssize_t j = 0; j < joints; ++j, q += 4) rotations.emplace_back(q[0], q[1], q[2], q[3]);  // w, x, y, z
  return visual.applyPose(Eigen::Vector3f(t[0], t[1], t[2]), rotations);
}

}  // namespace

void bind_skin_visual(py::module_& m) {
  py::class_<SkinVisualBridge> visual(m, "SkinVisual", "Skinned-character visual bridge created from an FBX asset.",
                                      collectableTies());
  // The factory's signature names Material, so it is defined only where that class is registered.
  // Elsewhere SkinVisual still exists as a type, but Python has no way to create one.
  if (registered<Material>())
    visual.def_static(
        "from_fbx",
        [](App* app, Material* material, const std::string& fbxPath, const std::optional<std::string>& bindFbxPath,
           const std::string& path, int clipIndex, float fps, float scale, bool useMaterials) {
          // A null app skips this check and goes on to the bridge.
          if (app != nullptr) requireInitialized(*app, "SkinVisual.from_fbx");
          // Without a separate bind file, the animation file also serves as the bind file. The
          // bridge is moved to the heap and handed over as a unique_ptr, which makes the Python
          // object its sole owner.
          return std::make_unique<SkinVisualBridge>(SkinVisualBridge::fromFBXWithBind(
              app, material, fbxPath, bindFbxPath.value_or(fbxPath), path, clipIndex, fps, scale, useMaterials));
        },
        py::arg("app").none(true), py::arg("material").none(true), py::arg("fbx_path"),
        py::arg("bind_fbx_path") = py::none(), py::arg("path") = "/fbx_character", py::arg("clip_index") = -1,
        py::arg("fps") = -1.0f, py::arg("scale") = 0.01f, py::arg("use_materials") = true, py::keep_alive<0, 1>(),
        py::keep_alive<0, 2>());
  // apply_pose goes through the checking wrapper above, whereas the other setters bind straight to
  // the bridge. motion() returns a reference into the visual, so changes there are seen through
  // it.
  visual.def("apply_time", &SkinVisualBridge::applyTime, py::arg("time"), py::arg("loop") = true)
      .def("apply_pose", &applyPose, py::arg("root_translation"), py::arg("local_rotations_wxyz"))
      .def("set_visible", &SkinVisualBridge::setVisible, py::arg("visible"))
      .def("set_pickable", &SkinVisualBridge::setPickable, py::arg("pickable"),
           "Choose whether ray picking can hit the skinned meshes.")
      .def("set_color", &SkinVisualBridge::setColor, py::arg("color"))
      .def("set_casts_shadow", &SkinVisualBridge::setCastsShadow, py::arg("enabled") = true)
      .def("remove", &SkinVisualBridge::remove, "Remove all authored skin visual scene objects.")
      .def("motion", &SkinVisualBridge::motion, py::return_value_policy::reference_internal)
      .def("num_meshes", [](const SkinVisualBridge& v) { return v.meshBindings().size(); });
}

}  // namespace HX::Python
