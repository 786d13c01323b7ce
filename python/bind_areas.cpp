// Root-module areas that later binding issues fill: simulation views,
// rendering, materials and the application enumerations. Each registers here
// only what the bound signatures already name.
#include "foundation/base_utils.h"
#include "python/bind_units.h"

namespace HX::Python {

void bind_sim(py::module_&) {}
void bind_render(py::module_&) {}
void bind_material(py::module_&) {}
void bind_physics_gpu(py::module_&) {}

void bind_app_enums(py::module_& m) {
  py::enum_<UpAxis>(m, "UpAxis").value("X", UpAxis::X).value("Y", UpAxis::Y).value("Z", UpAxis::Z);
}

}  // namespace HX::Python
