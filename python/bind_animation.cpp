// The animation submodule: the articulation visual (a robot's body and mesh
// prims in a scene backend, posed by forward kinematics).
#include "bridge/articulation_visual_bridge.h"
#include "foundation/glm_utils.h"
#include "python/bind_units.h"
#include "python/prim_ref.h"
#include "scene/scene_backend.h"

namespace HX::Python {

void bind_animation(py::module_& m) {
  py::module_ animation = m.def_submodule("animation", "Skeleton animation, skinning, and visualization APIs.");
  using Bridge::ArticulationVisualBridge;
  py::class_<ArticulationVisualBridge>(animation, "ArticulationVisual", "Viewer-side articulated rigid-link visual object.")
      .def_static(
          "from_urdf",
          [](const std::string& path, Scene::SceneBackend& scene, const std::string& primPath, float scale,
             const std::string& order, const std::string& meshBase, const std::string& target) {
            return ArticulationVisualBridge::fromURDF(path, &scene, primPath, scale, order, meshBase,
                                                      Utils::coordinateSystemFromString(target));
          },
          py::arg("urdf_path"), py::arg("scene"), py::arg("path") = "/robot", py::arg("scale") = 1.0f,
          py::arg("order") = "DFS", py::arg("mesh_asset_base_path") = "",
          py::arg("target_coordinate_system") = "z_up_x_forward",
          // Its prims live in the scene: the scene outlives the visual.
          py::keep_alive<0, 2>(), "Create an articulation visual and scene prims from a URDF file.")
      .def("apply_pose", &ArticulationVisualBridge::applyPose, "Apply the current skeleton/body state to scene prims.")
      .def("reset_to_zero_pose", &ArticulationVisualBridge::resetToZeroPose,
           "Reset all joint rotations and root translation to zero pose.")
      .def(
          "body_prim", [](const ArticulationVisualBridge& v, int index) { return primToPy(v.bodyPrim(index)); },
          py::arg("index"), "Return the scene prim for a body index.")
      .def(
          "body_prims",
          [](const ArticulationVisualBridge& v) {
            py::list prims;
            for (const Scene::Prim* p : v.bodyPrims()) prims.append(primToPy(p));
            return prims;
          },
          "Return all body scene prims.")
      .def("num_bodies", &ArticulationVisualBridge::numBodies, "Return the number of bridged bodies.");
}

}  // namespace HX::Python
