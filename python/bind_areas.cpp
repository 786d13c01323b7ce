// Root-module areas of the application: its enumerations and the ray-pick
// result. Each registers here only what the bound signatures already name.
#include "app/app_types.h"
#include "backend/descriptors.h"
#include "foundation/base_utils.h"
#include "python/bind_units.h"
#include "python/lifetimes.h"
#include "render/material.h"
#include "render/renderable_types.h"
#include "ui/panel_manager.h"

namespace HX::Python {

void bind_app_enums(py::module_& m) {
  py::enum_<UpAxis>(m, "UpAxis").value("X", UpAxis::X).value("Y", UpAxis::Y).value("Z", UpAxis::Z);
  py::enum_<InteractionMode>(m, "InteractionMode")
      .value("INSPECT", InteractionMode::INSPECT)
      .value("EDIT", InteractionMode::EDIT)
      .value("FORCE", InteractionMode::FORCE);
  py::enum_<UILayoutMode>(m, "UILayoutMode")
      .value("VIEWER", UILayoutMode::VIEWER)
      .value("EDITOR", UILayoutMode::EDITOR)
      .value("OVERLAY", UILayoutMode::OVERLAY);
  py::enum_<GizmoOperation>(m, "GizmoOperation")
      .value("TRANSLATE", GizmoOperation::TRANSLATE)
      .value("ROTATE", GizmoOperation::ROTATE)
      .value("SCALE", GizmoOperation::SCALE)
      .value("TRANSLATE_ROTATE", GizmoOperation::TRANSLATE_ROTATE)
      .value("UNIVERSAL", GizmoOperation::UNIVERSAL);
  py::enum_<GizmoSpace>(m, "GizmoSpace").value("LOCAL", GizmoSpace::LOCAL).value("WORLD", GizmoSpace::WORLD);
}

// Results come only from the renderer's ray picks; `position` refers into
// the result and keeps it alive, `prim` is a checked reference.
void bind_ray_pick_result(py::module_& m) {
  py::class_<RayPickResult>(m, "RayPickResult")
      .def_readonly("hit", &RayPickResult::hit)
      .def_readonly("handle", &RayPickResult::handle)
      .def_readonly("instance_index", &RayPickResult::instance_index)
      .def_readonly("transform_source", &RayPickResult::transform_source)
      .def_property_readonly("prim", [](const RayPickResult& r) { return primToPy(r.prim); })
      .def_readonly("distance", &RayPickResult::distance)
      .def_readonly("position", &RayPickResult::position);
}

}  // namespace HX::Python
