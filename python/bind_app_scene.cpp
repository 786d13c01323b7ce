// What names the application beside scene and render types: the App's prim
// renderables and, once App exists, the members of scene.DebugDraw. A
// material handed to the App is held by the render component it was
// registered with (python/lifetimes.h).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "app/app.h"
#include "app/debug_draw.h"
#include "python/array_helpers.h"
#include "python/bind_app.h"
#include "python/bind_render_types.h"
#include "python/bind_units.h"
#include "python/lifetimes.h"
#include "render/material.h"
#include "scene/render_component.h"
#include "scene/scene_backend.h"

namespace HX::Python {

namespace S = Scene;

namespace {

// Receiver slot of the material a render component was registered with.
constexpr uint64_t kRegisteredMaterialSlot = ~uint64_t(0) - 1;

// A null component is ignored, so callers can pass the result of a lookup without testing it
// first.
void holdRegisteredMaterial(const std::shared_ptr<S::RenderComponent>& component, const py::handle& material) {
  if (component) holdReference(component.get(), kRegisteredMaterialSlot, component, material);
}

// The render component of the App scene's prim at `path`, or null.
std::shared_ptr<S::RenderComponent> renderComponentAt(App& app, const std::string& path) {
  // A missing scene, a missing prim and a prim without a render component all end in a null
  // result, so the caller has one case to handle.
  S::SceneBackend* scene = app.getScene();
  S::Prim* prim = scene ? scene->getPrimAtPath(path) : nullptr;
  return prim ? prim->getRenderComponent() : nullptr;
}

// Parallel arrays: starts[i] and ends[i] form segment i. After appSegments, starts and ends have
// equal length, and colors holds nothing, one entry, or one entry per segment.
struct Segments {
  std::vector<glm::vec3> starts, ends;
  std::vector<glm::vec4> colors;
};

// The application-backed forms' checks, in their order, before the engine.
Segments appSegments(const FloatArray& starts, const FloatArray& ends, const py::object& colors) {
  // Braced initialisers are evaluated left to right, so a bad starts array is reported before a
  // bad ends array, and both before colors.
  Segments s{vec3Array(starts, "starts"), vec3Array(ends, "ends"), {}};
  // With None the vector stays empty, which the length check below accepts as "no colours given".
  if (!colors.is_none()) s.colors = optionalVec4Array(colors, "colors");
  if (s.starts.size() != s.ends.size()) throw py::value_error("starts and ends must have the same length");
  // Sizes 0 and 1 pass whatever the number of segments. For five segments, 0, 1 and 5 colours are
  // accepted and 3 raise a ValueError.
  if (s.colors.size() > 1 && s.colors.size() != s.starts.size())
    throw py::value_error("colors must be empty, length 1, or match starts length");
  return s;
}

using ComponentLog = std::shared_ptr<S::RenderComponent> (*)(App*, Material*, const std::string&,
                                                            const std::vector<glm::vec3>&,
                                                            const std::vector<glm::vec3>&,
                                                            const std::vector<glm::vec4>&, float, int);
using ComponentUpdate = void (*)(App*, S::RenderComponent&, const std::vector<glm::vec3>&,
                                 const std::vector<glm::vec3>&, const std::vector<glm::vec4>&);
using SceneLog = std::vector<S::Prim*> (*)(S::SceneBackend*, const std::string&, const std::vector<glm::vec3>&,
                                           const std::vector<glm::vec3>&, const std::vector<glm::vec4>&, float, int);

// `material` as the engine's Material, None as null. Anything else is a
// TypeError naming the call and the type given (pybind11's own cast error
// names neither).
Material* materialOf(const py::object& material, const char* call) {
  // None has to be handled before the type test, which would otherwise refuse it as a
  // non-Material.
  if (material.is_none()) return nullptr;
  if (!py::isinstance<Material>(material)) {
    // Reads the Python type's own name, so passing a string ends the message with "not str".
    const std::string given = py::str(py::type::of(material).attr("__qualname__"));
    throw py::type_error(std::string(call) + ": material must be a Material or None, not " + given);
  }
  // The pointer is borrowed from the Python object and is good only while that object lives.
  // Callers that hand it to the engine therefore follow up with holdRegisteredMaterial.
  return material.cast<Material*>();
}

// Builds the Python-facing function for one engine call, so lines and arrows share the same checks
// and the same material handling. The closure keeps `call` as a bare pointer, so it must be given
// a string that outlives the binding, such as a literal. The material is received as a plain
// object so that materialOf can word the error.
auto componentLog(ComponentLog log, const char* call) {
  return [log, call](App* app, const py::object& material, const std::string& path, const FloatArray& starts,
                     const FloatArray& ends, const py::object& colors, float radius, int segments) -> py::object {
    // Checked ahead of the arrays, so a wrong material is the first thing reported; both checks
    // finish before the engine is called.
    Material* raw = materialOf(material, call);
    const Segments s = appSegments(starts, ends, colors);
    auto component = log(app, raw, path, s.starts, s.ends, s.colors, radius, segments);
    // A null component becomes None, and no hold on the material is taken since there is nothing
    // to tie it to.
    if (!component) return py::none();
    // The engine was given only the raw pointer. Tying the Python object to the component keeps a
    // material alive that the caller created just for this call.
    holdRegisteredMaterial(component, material);
    return py::cast(component);
  };
}

// The counterpart of componentLog for a component that already exists. It takes no material, so
// the hold made at creation is left alone.
auto componentUpdate(ComponentUpdate update) {
  return [update](App* app, const std::shared_ptr<S::RenderComponent>& component, const FloatArray& starts,
                  const FloatArray& ends, const py::object& colors) {
    // Has to precede the dereference in the update call; the exception reaches Python as a
    // RuntimeError.
    if (!component) throw std::runtime_error("component must be a RenderComponent, not None");
    const Segments s = appSegments(starts, ends, colors);
    update(app, *component, s.starts, s.ends, s.colors);
  };
}

// Keeps the engine's order, and an empty vector gives an empty list rather than None.
py::list primList(const std::vector<S::Prim*>& prims) {
  py::list result;
  for (const S::Prim* prim : prims) result.append(primToPy(prim));
  return result;
}

// Adapts an engine call to NumPy input. The arrays are converted inside the body, not by
// pybind11's list conversion, so a wrong shape can be reported under the argument's name.
auto sceneArrays(SceneLog log) {
  return [log](S::SceneBackend* scene, const std::string& path, const FloatArray& starts, const FloatArray& ends,
               const FloatArray& colors, float radius, int segments) {
    // Colours first: a wrong colour array is reported before wrong points.
    std::vector<glm::vec4> c = vec4Array(colors, "colors");
    // The ends are converted before the starts, so ends is the one named when both are wrong. The
    // engine call below still takes starts, ends and colours in that order.
    std::vector<glm::vec3> e = vec3Array(ends, "ends");
    std::vector<glm::vec3> s = vec3Array(starts, "starts");
    return primList(log(scene, path, s, e, c, radius, segments));
  };
}

// The list form: pybind11 has already built the vectors when the body runs. An element of the
// wrong type therefore makes the overload fail to match, instead of raising an error from this
// code.
auto sceneLists(SceneLog log) {
  return [log](S::SceneBackend* scene, const std::string& path, const std::vector<glm::vec3>& starts,
               const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors, float radius,
               int segments) { return primList(log(scene, path, starts, ends, colors, radius, segments)); };
}

// Turns the engine's "false plus output argument" convention into an optional, which pybind11
// hands to Python as a matrix or None. The identity in `out` is only a starting value and is
// dropped when make returns false.
std::optional<glm::mat4> transformOrNone(bool (*make)(const glm::vec3&, const glm::vec3&, glm::mat4&),
                                         const glm::vec3& start, const glm::vec3& end) {
  glm::mat4 out(1.0f);
  if (!make(start, end, out)) return std::nullopt;
  return out;
}

}  // namespace

// Called from bindAppRendering on the same class object. The material arrives as a Python object
// rather than a Material pointer, because the object itself is needed afterwards for the hold.
void bindAppRenderables(AppClass& app) {
  app.def(
         "add_renderable",
         [](App& self, const py::object& material, const PrimRef* prim, TransformSource source) {
           // A wrong type throws here, before the engine has created anything.
           Material* raw = materialOf(material, "App.add_renderable");
           const uint32_t handle = self.addRenderable(raw, prim ? &prim->get() : nullptr, source);
           // The prim is dereferenced on the strength of the handle alone, so addRenderable must
           // keep returning kInvalidRenderable when it is given a null prim. A refused renderable
           // takes no hold.
           if (handle != App::kInvalidRenderable) holdRegisteredMaterial(prim->get().getRenderComponent(), material);
           return handle;
         },
         py::arg("material").none(true), py::arg("prim").none(true),
         py::arg_v("transform_source", TransformSource::SCENE_GRAPH, "TransformSource.SCENE_GRAPH"),
         "Compatibility/low-level path: create a renderable for a scene prim using a material and return its internal "
         "renderer handle. Afterwards prefer the handle-free calls of app.get_scene_render_system() on "
         "prim.get_render_component() for authored scene objects. The prim needs mesh data; what it shows is lit by "
         "the App's light and seen by its camera (get_camera().set_camera_pos / set_target_pos).");
}

// Extends the existing scene.DebugDraw class with the members whose signatures need App or engine
// types. The scene submodule and that class must be in place before this runs, or the attribute
// lookups throw.
void bind_debug_draw(py::module_& m) {
  py::module_ scene = m.attr("scene");
  // Borrows a reference to the class Python already has, so the definitions below are added to it
  // and no second type is registered.
  auto draw = py::reinterpret_borrow<py::class_<S::DebugDraw>>(scene.attr("DebugDraw"));
  // One default shared by the four component methods; appSegments reads None as no colours.
  const auto colorsNone = py::arg("colors") = py::none();
  draw.def_static(
          "make_arrow_transform",
          [](const glm::vec3& s, const glm::vec3& e) { return transformOrNone(&S::DebugDraw::makeArrowTransform, s, e); },
          py::arg("start"), py::arg("end"), "Return the arrow transform, or None for a zero-length arrow.")
      .def_static(
          "make_line_transform",
          [](const glm::vec3& s, const glm::vec3& e) { return transformOrNone(&S::DebugDraw::makeLineTransform, s, e); },
          py::arg("start"), py::arg("end"), "Return the centered line transform, or None for a zero-length line.")
      .def_static("log_component_lines", componentLog(&S::DebugDraw::logLineComponent, "DebugDraw.log_component_lines"), py::arg("app").none(true),
                  py::arg("material").none(true), py::arg("path"), py::arg("starts"), py::arg("ends"), colorsNone,
                  py::arg("radius") = 0.005f, py::arg("segments") = 8,
                  "Create instanced debug line geometry and return its RenderComponent.")
      .def_static("update_component_lines", componentUpdate(&S::DebugDraw::updateLines), py::arg("app").none(true),
                  py::arg("component").none(true), py::arg("starts"), py::arg("ends"), colorsNone,
                  "Update component-backed debug line geometry.")
      .def_static("log_component_arrows", componentLog(&S::DebugDraw::logArrowComponent, "DebugDraw.log_component_arrows"), py::arg("app").none(true),
                  py::arg("material").none(true), py::arg("path"), py::arg("starts"), py::arg("ends"), colorsNone,
                  py::arg("radius") = 0.02f, py::arg("segments") = 12,
                  "Create instanced debug arrow geometry and return its RenderComponent.")
      .def_static("update_component_arrows", componentUpdate(&S::DebugDraw::updateArrows), py::arg("app").none(true),
                  py::arg("component").none(true), py::arg("starts"), py::arg("ends"), colorsNone,
                  "Update component-backed debug arrow geometry.")
      .def_static(
          "log_coordinate_axes",
          [](App* app, const py::object& material, const std::string& path, const glm::vec3& origin,
             const glm::quat& orientation, float length, float radius, int segments) {
            // The type is checked before the engine call, so a refused material creates no axes.
            Material* raw = materialOf(material, "DebugDraw.log_coordinate_axes");
            const uint32_t handle =
                S::DebugDraw::logCoordinateAxes(app, raw, path, origin, orientation, length, radius, segments);
            // The engine returns a handle here rather than a component, so the component is looked
            // up again by path to attach the material. Testing app first matters: None is accepted
            // for it, and it is dereferenced in the same statement.
            if (app && handle != S::DebugDraw::kInvalidHandle) holdRegisteredMaterial(renderComponentAt(*app, path), material);
            return handle;
          },
          py::arg("app").none(true), py::arg("material").none(true), py::arg("path"), py::arg("origin"),
          py::arg("orientation"), py::arg("length") = 1.0f, py::arg("radius") = 0.005f, py::arg("segments") = 8,
          "Create instanced XYZ coordinate axes.");
  // Gives the four scene methods one argument list, so names and order cannot drift apart between
  // overloads. `fn` is auto because each closure has its own type. Colours have no default here,
  // unlike in the component methods.
  const auto sceneArgs = [](auto& cls, const char* name, auto fn, float radius, int segments, const char* doc) {
    cls.def_static(name, fn, py::arg("scene").none(true), py::arg("path"), py::arg("starts"), py::arg("ends"),
                   py::arg("colors"), py::arg("radius") = radius, py::arg("segments") = segments, doc);
  };
  // The array form is defined ahead of the list form of the same name, so pybind11 tries it first.
  // Lines default to a radius of 0.005 with 8 segments, arrows to 0.02 with 12.
  sceneArgs(draw, "log_scene_lines", sceneArrays(&S::DebugDraw::logLines), 0.005f, 8,
            "Create scene-backed line prims from numpy arrays.");
  sceneArgs(draw, "log_scene_lines", sceneLists(&S::DebugDraw::logLines), 0.005f, 8, "Create scene-backed line prims.");
  sceneArgs(draw, "log_scene_arrows", sceneArrays(&S::DebugDraw::logArrows), 0.02f, 12,
            "Create scene-backed arrow prims from numpy arrays.");
  sceneArgs(draw, "log_scene_arrows", sceneLists(&S::DebugDraw::logArrows), 0.02f, 12,
            "Create scene-backed arrow prims.");
  draw.def_static(
      "log_scene_coordinate_axes",
      [](S::SceneBackend* scene, const std::string& path, const glm::vec3& origin, const glm::quat& orientation,
         float length, float radius, int segments) {
        // The first argument selects the engine overload: a scene pointer gives back the created
        // prims, while the App form above takes a material and returns a handle. No material is
        // involved here, so there is nothing to hold.
        return primList(S::DebugDraw::logCoordinateAxes(scene, path, origin, orientation, length, radius, segments));
      },
      py::arg("scene").none(true), py::arg("path"), py::arg("origin"), py::arg("orientation"), py::arg("length") = 1.0f,
      py::arg("radius") = 0.005f, py::arg("segments") = 8, "Create scene-backed XYZ coordinate axes.");
}

}  // namespace HX::Python
