// Test-only extension `_halvex_testing`: the module core's array helpers with
// their pointers and counts, and scripted runs of the C++ physics API that the
// Python tests replay through the bindings and compare value for value.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asset/urdf_loader.h"
#include "physics/articulation.h"
#include "physics/physics_world.h"
#include "python/array_helpers.h"
#include "render/renderable_types.h"

namespace py = pybind11;
using namespace HX::Python;

namespace {

template <typename View>
py::tuple viewInfo(const View& view) {
  return py::make_tuple(reinterpret_cast<uintptr_t>(view.data), view.count);
}

// The Python test's script, step for step: a free-base solo12 on the ground
// of a Z-up world, gains 50 / 1, a target that moves every step; the states
// after each step, flattened per step.
std::vector<std::vector<float>> solo12Script(const std::string& urdf, int steps) {
  HX::PhysicsWorld world(HX::PhysicsConfig::zUp());
  world.addDefaultGround();
  const HX::Asset::ArticulationDesc desc =
      HX::Asset::URDFLoader::load(urdf, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  HX::ArticulationConfig config = HX::ArticulationConfig::freeBase();
  config.sleep_threshold = 0.0f;
  HX::Articulation robot = HX::Articulation::build(world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                   desc.inertials, config);
  const size_t n = static_cast<size_t>(robot.numDofs());
  robot.setKPs(std::vector<float>(n, 50.0f));
  robot.setKDs(std::vector<float>(n, 1.0f));
  robot.resetRoot({glm::vec3(0.0f, 0.0f, 0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)});
  std::vector<std::vector<float>> states;
  for (int s = 0; s < steps; ++s) {
    std::vector<float> targets(n);
    for (size_t d = 0; d < n; ++d) targets[d] = 0.01f * static_cast<float>(s) * (d % 2 ? 1.0f : -1.0f);
    robot.setDriveTargets(targets);
    world.step();
    std::vector<float> state;
    for (const auto& part : {robot.getRootPositionFlat(), robot.getRootRotationFlat(), robot.getLinkPositionsFlat(),
                             robot.getDofPositions(), robot.getDofVelocities()})
      state.insert(state.end(), part.begin(), part.end());
    states.push_back(std::move(state));
  }
  return states;
}

}  // namespace

PYBIND11_MODULE(_halvex_testing, m) {
  m.def("vec3_view", [](const FloatArray& a, const char* name) { return viewInfo(vec3ArrayView(a, name)); });
  m.def("vec4_view", [](const FloatArray& a, const char* name) { return viewInfo(vec4ArrayView(a, name)); });
  m.def("mat4_view", [](const FloatArray& a, const char* name) { return viewInfo(mat4ArrayView(a, name)); });
  m.def("float_vector_view", [](const FloatArray& a, const char* name) { return viewInfo(floatVectorView(a, name)); });
  m.def("mat4_row_major_first_columns", [](const FloatArray& a) {
    std::vector<std::vector<float>> columns;
    for (const glm::mat4& mat : mat4RowMajorArray(a, "matrices")) columns.push_back({mat[0][0], mat[0][1], mat[0][2], mat[0][3]});
    return columns;
  });
  m.def("fixed_float_array3", [](const py::object& o, const char* name) -> py::object {
    const auto values = fixedFloatArray<3>(o, name);
    if (!values) return py::none();
    return py::make_tuple((*values)[0], (*values)[1], (*values)[2]);
  });
  m.def("vec3_from_sequence", [](const py::sequence& s) {
    const glm::vec3 v = vec3FromSequence(s, "vec3");
    return py::make_tuple(v.x, v.y, v.z);
  });
  m.def("quat_from_xyzw_sequence", [](const py::sequence& s) {
    const glm::quat q = quatFromXYZWSequence(s, "quat");
    return py::make_tuple(q.x, q.y, q.z, q.w);
  });
  m.def("float_array_from_vector", [](const std::vector<float>& v) { return floatArrayFromVector(v); });
  m.def("solo12_script", &solo12Script, py::arg("urdf"), py::arg("steps"));
  // A pick result as the renderer makes them, for the RayPickResult class.
  m.def("ray_pick_result", [](float x, float y, float z) {
    HX::RayPickResult r;
    r.hit = true;
    r.handle = 7;
    r.instance_index = 2;
    r.distance = 1.5f;
    r.position = {x, y, z};
    return r;
  });
}
