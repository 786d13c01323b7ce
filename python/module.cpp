// The extension module's entry point. pybind11 3's module definition gives the
// interpreter-version check, multi-phase initialisation with a create slot that
// hands back the module already imported under that name, the exec slot that
// registers once per interpreter ("initialization failed" chained from a
// Python error raised while registering) and the refusal of sub-interpreters.
#include <pybind11/pybind11.h>

#include "python/bind_ui.h"
#include "python/bind_units.h"
#include "ui/editor_panels.h"

namespace py = pybind11;

PYBIND11_MODULE(_halvex, m, py::multiple_interpreters::not_supported()) {
  using namespace HX::Python;
  m.attr("__doc__") = "Halvex Python bindings";
  install_openusd_guard();
  install_exception_messages();
  // Every App a program initialises carries the editor's seven panels.
  HX::installEditorPanels();
  // The math types come first: every later signature that names Vec3, Quat
  // or Mat4 (defaults included) needs them registered to show and convert.
  bind_math(m);
  bind_sim(m);
  bind_render(m);
  bind_material(m);
  bind_app_enums(m);
  bind_ray_pick_result(m);
  bind_scene(m);
  bind_animation(m);
  bind_asset(m);
  bind_articulation_desc(m);
  bind_imgui(m);
  bind_utils(m);
  bind_keys(m);
  bind_motion_sequencer_panel(m);
  bind_physics(m);
  bind_physics_gpu(m);
  bind_math_functions(m);
  bind_fixed_step_clock(m);
  bind_app(m);
  bind_debug_draw(m);
  bind_skin_visual(m);
  bind_skeletal_visual(m);
  refuse_none_self(m);
}
