#pragma once
// Registration functions of the binding areas, each taking the root module.
// module.cpp calls them once, in the order that the signatures need: a unit
// may name in its signatures and defaults only the Python types that the units
// before it registered.
#include <typeinfo>

#include <pybind11/pybind11.h>

namespace HX::Python {

namespace py = pybind11;

// Refuses a later `import pxr` (usd-core), whose OpenUSD copy would crash
// the process beside the module's own; raises ImportError naming the clash.
// Closes the engine's calls into OpenUSD to other threads at exit.
void install_openusd_guard();
// Engine exceptions whose messages are not UTF-8 (a path or name in other
// bytes) still raise their own Python type, the message decoded with U+FFFD.
void install_exception_messages();
void bind_math(py::module_& m);               // Vec2 ... Mat4 with their implicit conversions
void bind_math_functions(py::module_& m);     // translate, scale
void bind_sim(py::module_& m);
void bind_render(py::module_& m);
// ExternalBufferDesc with its enums, then SimVisualBatch.external_transform_desc
// (called by bind_render in ExternalBufferDesc's place).
void bind_external_buffer_desc(py::module_& m);
void bind_material(py::module_& m);
void bind_app_enums(py::module_& m);          // UpAxis, InteractionMode, UILayoutMode, GizmoOperation, GizmoSpace
void bind_ray_pick_result(py::module_& m);    // RayPickResult
void bind_scene(py::module_& m);              // submodules scene and geometry
void bind_animation(py::module_& m);          // submodule animation
void bind_asset(py::module_& m);              // submodule asset with asset.FBXDebug
void bind_articulation_desc(py::module_& m);  // adds to asset
void bind_utils(py::module_& m);              // submodule utils
void bind_keys(py::module_& m);               // submodule keys
void bind_physics(py::module_& m);            // submodule physics
void bind_physics_gpu(py::module_& m);        // adds to physics
void bind_imgui(py::module_& m);              // submodule imgui
void bind_fixed_step_clock(py::module_& m);   // FixedStepClock
void bind_app(py::module_& m);                // App with its trampoline
void bind_debug_draw(py::module_& m);         // scene.DebugDraw's members, which name App
void bind_skin_visual(py::module_& m);        // SkinVisual
void bind_skeletal_visual(py::module_& m);    // animation.SkeletalVisualConfig and SkeletalVisual's members
// Last: every method of the module's classes refuses None as self with a
// TypeError (pybind11 lets None through to unannotated methods, where a
// member-function pointer then runs on null).
void refuse_none_self(py::module_& m);

// Whether C++ type T has a Python class yet. A method whose signature names a
// class that another area registers is defined only once that class exists,
// so no signature shows a C++ type name.
template <typename... T>
bool registered() {
  return (... && (py::detail::get_type_info(typeid(T)) != nullptr));
}

}  // namespace HX::Python
