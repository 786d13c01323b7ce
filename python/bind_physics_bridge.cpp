// PhysicsBridge: pairs articulation links with scene prims and copies link
// poses into them. The bridge keeps its articulations, visuals and scenes
// alive; the prims it returns are checked, non-owning references.
#include "bridge/physics_bridge.h"
#include "python/bind_physics.h"
#include "python/lifetimes.h"
#include "scene/scene_backend.h"

namespace HX::Python {

// Adds the bridge class to the given submodule. In `keep_alive<1, 2>` and `keep_alive<1, 3>` index
// 1 is the bridge itself, while 2 and 3 are the first two Python arguments, so `add` and
// `add_collision_visuals` both hold the objects passed to them for as long as the bridge lives,
// even when the caller drops its own references.
void bindPhysicsBridge(py::module_& physics) {
  using Bridge::PhysicsBridge;
  py::class_<PhysicsBridge>(physics, "PhysicsBridge", "Syncs simulated articulation state into Halvex scene/render visuals.",
                                collectableTies())
      .def(py::init<>(), "Create a scene-graph physics bridge.")
      .def("add", &PhysicsBridge::add, py::arg("artic"), py::arg("skel_bridge"), py::keep_alive<1, 2>(),
           py::keep_alive<1, 3>(), "Connect an articulation to an ArticulationVisualBridge.")
      .def("sync", &PhysicsBridge::sync, "Copy latest physics transforms into connected visuals.")
      .def("set_collision_visible", &PhysicsBridge::setCollisionVisible, py::arg("visible"),
           "Show or hide collision visual prims.")
      .def(
          "add_collision_visuals",
          [](PhysicsBridge& bridge, const Articulation& articulation, Scene::SceneBackend& scene,
             const std::string& path, bool visible) {
            py::list prims;
            // The scene arrives as a reference, so pybind11 rejects None before its address is
            // taken. Prims keep the order in which the bridge returned them, and an empty result
            // gives an empty list.
            for (const Scene::Prim* p : bridge.addCollisionVisuals(articulation, &scene, path, visible))
              prims.append(primToPy(p));
            return prims;
          },
          py::arg("artic"), py::arg("scene"), py::arg("path") = "/collision", py::arg("visible_by_default") = false,
          py::keep_alive<1, 2>(), py::keep_alive<1, 3>(),
          "Create scene prims that visualize articulation collision shapes.");
}

}  // namespace HX::Python
