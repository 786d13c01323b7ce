// SkeletalVisualConfig and SkeletalVisual: a skeleton pose or motion shown as
// bone and joint geometry in an App's scene (the skeletal visual bridge).
// Both classes are declared in the animation submodule in their place; their
// members are added here, once App exists, so every signature names Python
// classes. A defined visual keeps its App and Material alive: the bridge holds
// raw pointers to both and draws through them on every apply.
#include <optional>
#include <string>

#include <glm/vec4.hpp>
#include <pybind11/stl.h>

#include "app/app.h"
#include "bridge/skeletal_visual_bridge.h"
#include "python/bind_units.h"
#include "render/material.h"

namespace HX::Python {

namespace {

using Bridge::SkeletalVisualBridge;
using Bridge::SkeletalVisualConfig;
using Animation::SkeletonMotion;
using Animation::SkeletonState;

// The 13 placeholders are filled by position, so a new field needs its placeholder and its
// argument at the same place in both lists.
py::str configRepr(const SkeletalVisualConfig& c) {
  // The :g format rounds to six significant digits, which hides the widening from float to double:
  // 0.006f prints as 0.006 and not as 0.00600000005.
  const auto f = [](float v) { return py::float_(static_cast<double>(v)); };
  return py::str(
             "SkeletalVisualConfig(bone_color=({:g}, {:g}, {:g}, {:g}), joint_color=({:g}, {:g}, {:g}, {:g}), "
             "bone_radius={:g}, joint_radius={:g}, segments={!r}, visible={!r}, show_joints={!r})")
      .format(f(c.bone_color.r), f(c.bone_color.g), f(c.bone_color.b), f(c.bone_color.a), f(c.joint_color.r),
              f(c.joint_color.g), f(c.joint_color.b), f(c.joint_color.a), f(c.bone_radius), f(c.joint_radius),
              py::int_(c.segments), py::bool_(c.visible), py::bool_(c.show_joints));
}

void bindConfig(py::module_& animation) {
  using Config = SkeletalVisualConfig;
  // Reopens the class that was registered earlier under this name instead of registering it again,
  // which pybind11 would reject. A missing attribute raises here, during module import.
  animation.attr("SkeletalVisualConfig")
      .cast<py::class_<Config>>()
      .def(py::init([](const std::optional<glm::vec4>& boneColor, const std::optional<glm::vec4>& jointColor,
                       float boneRadius, float jointRadius, int segments, bool visible, bool showJoints) {
             // The colours and the other fields get their defaults differently. A colour left as
             // None keeps the value the struct starts with, while the remaining fields are always
             // overwritten by the arguments. Changing the struct's own radius or segment default
             // therefore has no effect on objects built from Python unless the argument defaults
             // below change too.
             Config c;
             if (boneColor) c.bone_color = *boneColor;
             if (jointColor) c.joint_color = *jointColor;
             c.bone_radius = boneRadius;
             c.joint_radius = jointRadius;
             c.segments = segments;
             c.visible = visible;
             c.show_joints = showJoints;
             return c;
           }),
           py::kw_only(), py::arg("bone_color") = py::none(), py::arg("joint_color") = py::none(),
           py::arg("bone_radius") = 0.006f, py::arg("joint_radius") = 0.025f, py::arg("segments") = 8,
           py::arg("visible") = true, py::arg("show_joints") = true, "Create skeleton visual settings from keyword fields.")
      .def_readwrite("bone_color", &Config::bone_color, "RGBA color for bones.")
      .def_readwrite("joint_color", &Config::joint_color, "RGBA color for joints.")
      .def_readwrite("bone_radius", &Config::bone_radius, "Radius used for bone line geometry.")
      .def_readwrite("joint_radius", &Config::joint_radius, "Radius used for joint point geometry.")
      .def_readwrite("segments", &Config::segments, "Segment count for generated round geometry.")
      .def_readwrite("visible", &Config::visible, "Initial visibility state.")
      .def_readwrite("show_joints", &Config::show_joints, "Whether joint markers should be visible.")
      .def("__repr__", &configRepr);
}

void bindVisual(py::module_& animation) {
  using Visual = SkeletalVisualBridge;
  // These two lambdas pick one overload of the bridge's define each. Both are published under the
  // same Python name, and pybind11 tries them in the order they are registered until the arguments
  // convert, so the type of the fourth argument decides between a state and a motion.
  const auto defineState = [](App* app, Material* material, const std::string& path, const SkeletonState& state,
                              const SkeletalVisualConfig& config) {
    return Visual::define(app, material, path, state, config);
  };
  // Only this form takes time and loop, because a motion has to be sampled to give a pose.
  const auto defineMotion = [](App* app, Material* material, const std::string& path, const SkeletonMotion& motion,
                               float time, bool loop, const SkeletalVisualConfig& config) {
    return Visual::define(app, material, path, motion, time, loop, config);
  };
  // Passing None for app or material is allowed and reaches the bridge as a null pointer. In
  // keep_alive, 0 is the returned visual, and 1 and 2 are app and material, since a static method
  // has no self to count; reordering the parameters means renumbering the ties. A None argument
  // creates no tie. The default config is converted once, when the method is defined, and shared
  // by later calls, which receive it as const.
  animation.attr("SkeletalVisual")
      .cast<py::class_<Visual>>()
      .def(py::init<>(), "Create an empty skeletal visual.")
      .def_static("define", defineState, py::arg("app").none(true), py::arg("material").none(true), py::arg("path"),
                  py::arg("state"), py::arg("config") = SkeletalVisualConfig{}, py::keep_alive<0, 1>(),
                  py::keep_alive<0, 2>(), "Create skeleton visuals from a SkeletonState.")
      .def_static("define", defineMotion, py::arg("app").none(true), py::arg("material").none(true), py::arg("path"),
                  py::arg("motion"), py::arg("time") = 0.0f, py::arg("loop") = true,
                  py::arg("config") = SkeletalVisualConfig{}, py::keep_alive<0, 1>(), py::keep_alive<0, 2>(),
                  "Create skeleton visuals by sampling a SkeletonMotion.")
      .def("apply_state", &Visual::applyState, py::arg("state"), "Update visuals from a SkeletonState.")
      .def("apply_motion", &Visual::applyMotion, py::arg("motion"), py::arg("time"), py::arg("loop") = true,
           "Update visuals by sampling a SkeletonMotion.")
      .def("set_visible", &Visual::setVisible, py::arg("visible"), "Set visibility for all skeleton visuals.")
      .def("set_show_joints", &Visual::setShowJoints, py::arg("show_joints"), "Show or hide joint markers.")
      .def("set_pickable", &Visual::setPickable, py::arg("pickable"), "Set whether skeleton geometry can be picked.")
      .def("set_bone_pickable", &Visual::setBonePickable, py::arg("pickable"), "Set whether bone geometry can be picked.")
      .def("set_joint_pickable", &Visual::setJointPickable, py::arg("pickable"),
           "Set whether joint markers can be picked.")
      .def("remove", &Visual::remove, "Remove all authored skeleton visual scene objects.")
      .def("bone_handle", &Visual::boneHandle, "Return the renderable handle used for bones.")
      .def("joint_handle", &Visual::jointHandle, "Return the renderable handle used for joints.");
}

}  // namespace

void bind_skeletal_visual(py::module_& m) {
  // Raises if the animation submodule has not been created yet, so this function has to run after
  // the one that declares both classes there.
  py::module_ animation = m.attr("animation");
  // Comes before bindVisual because pybind11 writes the repr of a default argument into the
  // signature when the method is defined. With __repr__ already in place, the help text of define
  // shows the readable config and not an object address.
  bindConfig(animation);
  bindVisual(animation);
}

}  // namespace HX::Python
