// The scene and geometry submodules: prims (through checked references),
// backend kinds, mesh records and scene backends.
#include <cstring>

#include "python/array_helpers.h"
#include "python/bind_units.h"
#include "python/prim_ref.h"
#include "scene/mesh_data.h"
#include "scene/scene_backend.h"
#include "scene/scene_factory.h"

namespace HX::Python {

py::object primToPy(const Scene::Prim* prim) {
  if (!prim) return py::none();
  return py::cast(PrimRef{prim->handle()});
}

void bind_scene(py::module_& m) {
  py::module_ scene = m.def_submodule("scene", "Scene graph, prim, mesh, and debug drawing APIs.");
  m.def_submodule("geometry", "Geometry algorithms and procedural mesh factories.");

  py::class_<PrimRef>(scene, "Prim")
      .def("get_name", [](const PrimRef& p) { return p.get().getName(); })
      .def("get_path", [](const PrimRef& p) { return p.get().getPath(); }, "Return this prim's absolute scene path.")
      .def("compute_world_matrix", [](const PrimRef& p) { return p.get().computeWorldMatrix(); },
           "Compute this prim's world transform matrix.")
      .def("is_visible", [](const PrimRef& p) { return p.get().isVisible(); }, "Return local visibility state.");

  py::enum_<Scene::BackendType>(scene, "BackendType", "Scene backend implementation type.")
      .value("NATIVE", Scene::BackendType::NATIVE)
      .value("USD", Scene::BackendType::USD);

  // Shared: colliders, convex parts and render paths hold the same record.
  py::class_<Scene::MeshData, std::shared_ptr<Scene::MeshData>>(scene, "MeshData")
      .def(py::init<>())
      .def_property(
          "positions", [](const Scene::MeshData& mesh) { return floatArrayFromVec3Vector(mesh.positions); },
          [](Scene::MeshData& mesh, const FloatArray& values) { mesh.positions = vec3Array(values, "positions"); })
      .def_property(
          "indices",
          [](const Scene::MeshData& mesh) {
            py::array_t<uint32_t> result(static_cast<py::ssize_t>(mesh.indices.size()));
            if (!mesh.indices.empty())
              std::memcpy(result.mutable_data(), mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
            return result;
          },
          [](Scene::MeshData& mesh, const py::array_t<uint32_t, py::array::c_style | py::array::forcecast>& values) {
            mesh.indices.assign(values.data(), values.data() + values.size());
          });

  py::class_<Scene::SceneBackend>(scene, "SceneBackend", "Abstract scene backend interface for native and USD scenes.")
      .def("get_backend_type", &Scene::SceneBackend::getBackendType, "Return the backend implementation type.")
      .def("get_prim_at_path", [](Scene::SceneBackend& s, const std::string& path) { return primToPy(s.getPrimAtPath(path)); },
           py::arg("path"), "Return a prim at a scene path, or None if it does not exist.")
      .def("remove_prim", &Scene::SceneBackend::removePrim, py::arg("path"),
           "Remove a prim subtree. Components registered by an App detach their renderer resources during "
           "destruction.")
      .def("get_root_prim", [](Scene::SceneBackend& s) { return primToPy(s.getRootPrim()); },
           "Return the scene root prim.");
  scene.def("create_backend", &Scene::SceneFactory::createBackend, py::arg("type"), "Create a scene backend");
}

}  // namespace HX::Python
