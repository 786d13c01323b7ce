// Root-module areas that later binding issues fill: simulation views,
// rendering, materials, the application enumerations, the scene and animation
// submodules. Each registers here only what the bound signatures already name.
#include <cstring>

#include "foundation/base_utils.h"
#include "python/array_helpers.h"
#include "python/bind_units.h"
#include "scene/mesh_data.h"

namespace HX::Python {

void bind_sim(py::module_&) {}
void bind_render(py::module_&) {}
void bind_material(py::module_&) {}
void bind_physics_gpu(py::module_&) {}

void bind_app_enums(py::module_& m) {
  py::enum_<UpAxis>(m, "UpAxis").value("X", UpAxis::X).value("Y", UpAxis::Y).value("Z", UpAxis::Z);
}

void bind_scene(py::module_& m) {
  py::module_ scene = m.def_submodule("scene", "Scene graph, prim, mesh, and debug drawing APIs.");
  m.def_submodule("geometry", "Geometry algorithms and procedural mesh factories.");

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
}

void bind_animation(py::module_& m) {
  m.def_submodule("animation", "Skeleton animation, skinning, and visualization APIs.");
}

}  // namespace HX::Python
