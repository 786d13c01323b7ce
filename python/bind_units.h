#pragma once
// Registration functions of the binding areas, each taking the root module.
// module.cpp calls them once, in the order that the signatures need: a unit
// may name in its signatures and defaults only the Python types that the units
// before it registered.
#include <pybind11/pybind11.h>

namespace HX::Python {

namespace py = pybind11;

void bind_math(py::module_& m);               // Vec2 ... Mat4 with their implicit conversions
void bind_math_functions(py::module_& m);     // translate, scale
void bind_sim(py::module_& m);
void bind_render(py::module_& m);
void bind_material(py::module_& m);
void bind_app_enums(py::module_& m);          // UpAxis (the other application enums come with the App)
void bind_ray_pick_result(py::module_& m);    // RayPickResult
void bind_scene(py::module_& m);              // submodules scene and geometry
void bind_animation(py::module_& m);          // submodule animation
void bind_asset(py::module_& m);              // submodule asset with asset.FBXDebug
void bind_articulation_desc(py::module_& m);  // adds to asset
void bind_utils(py::module_& m);              // submodule utils
void bind_keys(py::module_& m);               // submodule keys
void bind_physics(py::module_& m);            // submodule physics
void bind_physics_gpu(py::module_& m);        // adds to physics

}  // namespace HX::Python
