// The asset submodule: robot description loaders and the description records
// the physics bindings build from.
#include "asset/articulation_desc.h"
#include "asset/urdf_loader.h"
#include "foundation/glm_utils.h"
#include "python/bind_units.h"

namespace HX::Python {

void bind_asset(py::module_& m) {
  py::module_ asset = m.def_submodule("asset", "Asset importers and loader result types.");
  asset.def_submodule("FBXDebug");
  // Its methods return ArticulationDesc, which bind_articulation_desc
  // registers; they are added there, so signatures name the Python class.
  py::class_<Asset::URDFLoader>(asset, "URDFLoader", "Loader for URDF articulation descriptions.");
}

void bind_articulation_desc(py::module_& m) {
  py::module_ asset = m.attr("asset").cast<py::module_>();
  py::class_<Asset::JointDesc>(asset, "JointDesc", "Joint description imported from robot/character assets.")
      .def(py::init<>())
      .def_readwrite("name", &Asset::JointDesc::name, "Joint name.")
      .def_readwrite("lo_limit", &Asset::JointDesc::lo_limit, "Lower joint limit.")
      .def_readwrite("hi_limit", &Asset::JointDesc::hi_limit, "Upper joint limit.")
      .def_readwrite("armature", &Asset::JointDesc::armature, "Joint-space armature.")
      .def_readwrite("kp", &Asset::JointDesc::kp, "Joint stiffness.")
      .def_readwrite("kd", &Asset::JointDesc::kd, "Joint damping.")
      .def_readwrite("effort_limit", &Asset::JointDesc::effort_limit, "Maximum absolute joint effort.")
      .def_readwrite("velocity_limit", &Asset::JointDesc::velocity_limit, "Maximum absolute joint velocity.");
  py::class_<Asset::ArticulationDesc, std::shared_ptr<Asset::ArticulationDesc>>(
      asset, "ArticulationDesc",
      "Imported articulation description with skeleton, visual, collision, joint, and site payloads.")
      .def(py::init<>());
  asset.attr("URDFLoader").cast<py::class_<Asset::URDFLoader>>().def_static(
      "load",
      [](const std::string& path, float scale, const std::string& order, const std::string& target) {
        return std::make_shared<Asset::ArticulationDesc>(
            Asset::URDFLoader::load(path, scale, order, Utils::coordinateSystemFromString(target)));
      },
      py::arg("urdf_path"), py::arg("scale") = 1.0f, py::arg("order") = "DFS",
      py::arg("target_coordinate_system") = "z_up_x_forward", "Load URDF and return an articulation description.");
}

}  // namespace HX::Python
