// The application class: its trampoline, construction rule, hooks, loop,
// pacing, interaction and owned-object methods; and the free-standing
// fixed-step clock. No method releases the interpreter lock: the loop runs
// Python hooks, and each hook's exception travels through the engine frame
// (which abandons it) back out of the Python call that entered the engine.
#include "python/bind_app.h"

#include <cmath>
#include <stdexcept>

#include <glm/geometric.hpp>
#include <pybind11/stl.h>

#include "app/fixed_step_clock.h"
#include "backend/graphics_device.h"
#include "python/bind_units.h"
#include "python/fast_method.h"
#include "python/lifetimes.h"

namespace HX::Python {

namespace {

bool appAlive = false;
// start or render_frame_once calls in progress (one App, one thread).
int frameDepth = 0;

template <typename T>
T* newApp() {
  if (appAlive)
    throw std::runtime_error("Only one App can exist at a time: drop the other App and every object taken from it "
                             "(its scene, prims, camera, renderer, device) before creating another");
  T* app = new T();
  appAlive = true;
  return app;
}

// The UI scale is internal to the engine application; reading it needs a
// derived view of the protected member.
struct AppInternals : App {
  static float uiScaleOf(const App& app) { return app.*(&AppInternals::uiScale); }
};

// Arguments of the drag hooks become Python objects the hook may keep:
// copies, never references into the engine's state.
py::object copyOf(const RayPickResult& result) { return py::cast(result, py::return_value_policy::copy); }
py::object copyOf(const glm::vec3& point) { return py::cast(point, py::return_value_policy::copy); }

// The Python override of `name` on this object, or an empty function when the
// class does not define one (or a super() call of that name is running).
py::function overrideOf(const App* self, const char* name) { return py::get_override(self, name); }

// Calls the optional hook `name` with `args`, discarding its result.
template <typename... Args>
void callOptional(const App* self, const char* name, Args&&... args) {
  py::gil_scoped_acquire gil;
  if (py::function hook = overrideOf(self, name)) hook(std::forward<Args>(args)...);
}

// A ray with a finite, non-zero direction is normalised; any other reaches
// the engine as it is, which answers it with no hit (never a division by a
// zero length).
RayPickResult rayPick(const App& app, const glm::vec3& origin, const glm::vec3& direction) {
  const float length = glm::length(direction);
  const bool usable = std::isfinite(length) && length > 0.0f;
  return app.rayPick(Geometry::Ray{origin, usable ? direction * (1.0f / length) : direction});
}

// A Python subclass must define render (a plain App draws its scene without
// one): said before the first frame, instead of pybind11's pure-virtual
// message from inside it, with the window already up. The lookup is the
// hook's own, so an inherited render counts and App.render does not.
void requireRenderHook(const App& app) {
  if (dynamic_cast<const PyApp*>(&app) != nullptr && !overrideOf(&app, "render"))
    throw std::runtime_error("App subclass must define render(self)");
}

}  // namespace

void requireInitialized(const App& app, const char* call) {
  if (!app.isInitialized())
    throw std::runtime_error(std::string(call) + ": the App is not initialized; call initialize(width, height, ...) first");
}

Scene::Prim* primOf(const PrimRef* prim) { return prim != nullptr ? &prim->get() : nullptr; }

void AppDeleter::operator()(App* app) const noexcept {
  delete app;
  appAlive = false;
}

// The two hooks every program must define report pybind11's pure-virtual
// message ("Tried to call pure virtual function "App::setup"").
void PyApp::setup() { PYBIND11_OVERRIDE_PURE_NAME(void, App, "setup", setup); }
void PyApp::render() { PYBIND11_OVERRIDE_PURE_NAME(void, App, "render", render); }
void PyApp::preUpdate() { callOptional(this, "pre_update"); }
void PyApp::fixedUpdate(double stepInterval) { callOptional(this, "fixed_update", stepInterval); }
void PyApp::preRender() { callOptional(this, "pre_render"); }
void PyApp::postRender() { callOptional(this, "post_render"); }
void PyApp::onFrameRenderedInternal() { callOptional(this, "_on_frame_rendered_internal"); }
void PyApp::onRayPicked(const RayPickResult& result) {
  py::gil_scoped_acquire gil;
  if (py::function hook = overrideOf(this, "on_ray_picked")) hook(copyOf(result));
}
void PyApp::onRayPickHover(const RayPickResult& result) {
  py::gil_scoped_acquire gil;
  if (py::function hook = overrideOf(this, "on_ray_pick_hover")) hook(copyOf(result));
}
void PyApp::onForceDragBegin(const RayPickResult& result, const glm::vec3& anchor) {
  py::gil_scoped_acquire gil;
  if (py::function hook = overrideOf(this, "on_force_drag_begin")) hook(copyOf(result), copyOf(anchor));
}
void PyApp::onForceDragUpdate(const RayPickResult& result, const glm::vec3& point) {
  py::gil_scoped_acquire gil;
  if (py::function hook = overrideOf(this, "on_force_drag_update")) hook(copyOf(result), copyOf(point));
}
void PyApp::onForceDragEnd() { callOptional(this, "on_force_drag_end"); }

void bindAppLifecycle(AppClass& app) {
  // Hooks bound to the engine's virtual operations: on a plain App they do
  // nothing; from inside a Python override they are its super() call.
  app.def("setup", &App::setup, "User override called once after initialization.")
      .def("pre_update", &App::preUpdate, "User override called once before fixed updates each frame.")
      .def("fixed_update", &App::fixedUpdate, py::arg("fixed_dt"),
           "User override called zero or more times at a fixed timestep.")
      .def("pre_render", &App::preRender, "User override called before each frame is rendered.")
      .def("render", &App::render, "User override called during each frame render.")
      .def("post_render", &App::postRender, "User override called after each frame is rendered.")
      .def("on_ray_picked", &App::onRayPicked, py::arg("result"),
           "User override called when ray picking selects an object.")
      .def("on_ray_pick_hover", &App::onRayPickHover, py::arg("result"),
           "User override called when ray picking hovers an object.")
      .def("on_force_drag_begin", &App::onForceDragBegin, py::arg("result"), py::arg("target"),
           "User override called when force dragging begins.")
      .def("on_force_drag_update", &App::onForceDragUpdate, py::arg("result"), py::arg("target"),
           "User override called while force dragging updates.")
      .def("on_force_drag_end", &App::onForceDragEnd, "User override called when force dragging ends.");

  // A failed initialize leaves the App unusable: it raises instead of
  // returning None, with the line the engine printed. A second call on an
  // initialised App keeps its printed refusal and changes nothing.
  const auto initialize = [](App& a, int w, int h, bool hideUI, UpAxis axis, Backend::BackendType graphics,
                             Scene::BackendType sceneBackend, bool headless) {
    a.initialize(w, h, hideUI, axis, graphics, sceneBackend, headless);
    if (!a.isInitialized()) throw std::runtime_error("App.initialize failed: " + a.initializeError());
  };
  // The frame calls the hooks: a frame or loop started from inside one would
  // run the hooks inside themselves (pybind11 then reports the hook as a
  // pure virtual call). Refused with a message naming the call.
  const auto outermost = [](const char* call, auto run) {
    return [call, run](App& a) {
      if (frameDepth > 0)
        throw std::runtime_error(std::string("App.") + call +
                                 " called from inside a hook: the App is already running a frame; return from the "
                                 "hook and let the running loop or frame go on");
      ++frameDepth;
      struct Leave {
        ~Leave() { --frameDepth; }
      } leave;
      run(a);
    };
  };
  app.def("initialize", initialize, py::arg("width"), py::arg("height"), py::arg("hide_ui") = false,
          py::arg_v("up_axis", UpAxis::Y, "UpAxis.Y"),
          py::arg_v("graphics_backend_type", Backend::BackendType::OPENGL, "BackendType.OPENGL"),
          py::arg_v("scene_backend_type", Scene::BackendType::NATIVE, "scene.BackendType.NATIVE"),
          py::arg("headless") = false, "Initialize the window, renderer, input, and scene backend.")
      .def("start",
           outermost("start",
                     [](App& a) {
                       // Before setup: nothing of the program runs when its
                       // frames could not. Uninitialised, start says so itself.
                       if (a.isInitialized()) requireRenderHook(a);
                       a.start();
                     }),
           "Enter the application render loop.")
      .def("render_frame_once",
           outermost("render_frame_once",
                     [](App& a) {
                       requireInitialized(a, "App.render_frame_once");
                       requireRenderHook(a);
                       a.renderFrameOnce();
                     }),
           "Render and process one frame without entering the main loop. Needs initialize() first; a frame shows "
           "only prims given renderables (add_renderable), lit by the App's light (set_light_direction) and seen by "
           "its camera (get_camera().set_camera_pos / set_target_pos).")
      .def("should_close", &App::shouldClose, "Return true when the application window should close.")
      .def("request_close", &App::requestClose, "Request a clean exit from the application loop.")
      .def("check_error", &App::checkError, "Check and report backend graphics errors.");

  app.def("set_render_hz", &App::setRenderHz, py::arg("render_hz"), "Set the target render/update frequency in Hz.")
      .def("get_render_hz", &App::getRenderHz, "Return the target render/update frequency in Hz.")
      .def("set_vsync", &App::setVSync, py::arg("enabled"), "Enable or disable vertical synchronization.")
      .def("get_vsync", &App::getVSync)
      .def("get_delta_time", &App::getDeltaTime, "Return elapsed seconds between recent frames.")
      .def("set_fixed_update_hz", &App::setFixedUpdateHz, py::arg("update_hz"),
           "Enable fixed updates at the requested wall-clock frequency.")
      .def("get_fixed_update_hz", &App::getFixedUpdateHz)
      .def("set_max_catch_up_steps", &App::setMaxCatchUpSteps, py::arg("count"))
      .def("get_max_catch_up_steps", &App::getMaxCatchUpSteps)
      .def("set_max_frame_delta", &App::setMaxFrameDelta, py::arg("seconds"))
      .def("get_max_frame_delta", &App::getMaxFrameDelta)
      .def("set_simulation_paused", &App::setSimulationPaused, py::arg("paused"))
      .def("is_simulation_paused", &App::isSimulationPaused)
      .def("request_simulation_step", &App::requestSimulationStep)
      .def("set_simulation_hotkeys_enabled", &App::setSimulationHotkeysEnabled, py::arg("enabled"),
           "Enable Enter play/pause and Space pause/single-step shortcuts.")
      .def("get_simulation_hotkeys_enabled", &App::getSimulationHotkeysEnabled)
      .def("get_dropped_wall_time", &App::getDroppedWallTime)
      .def("set_frame_capture_active", &App::setFrameCaptureActive, py::arg("active"))
      .def("get_frame_capture_active", &App::getFrameCaptureActive)
      .def("consume_video_recording_toggle_requested", &App::consumeVideoRecordingToggleRequested);

  app.def("get_interaction_mode", &App::getInteractionMode, "Return the active viewport interaction mode.")
      .def("set_interaction_mode", &App::setInteractionMode, py::arg("mode"), "Set the active viewport interaction mode.")
      .def("get_ui_layout_mode", &App::getUILayoutMode, "Return the active UI layout mode.")
      .def("set_ui_layout_mode", &App::setUILayoutMode, py::arg("mode"),
           "Switch between viewer, editor, and overlay UI layouts.")
      .def("get_gizmo_operation", &App::getGizmoOperation, "Return the active transform gizmo operation.")
      .def("set_gizmo_operation", &App::setGizmoOperation, py::arg("operation"),
           "Set the transform gizmo to translate, rotate, scale, or all.")
      .def("get_gizmo_space", &App::getGizmoSpace, "Return whether the transform gizmo uses local or world axes.")
      .def("set_gizmo_space", &App::setGizmoSpace, py::arg("space"), "Set the transform gizmo axis space.")
      .def(
          "select_prim", [](App& a, const PrimRef* prim) { a.selectPrim(primOf(prim)); }, py::arg("prim").none(true),
          "Select a scene prim for viewport editing.")
      .def("set_external_force_drag_enabled", &App::setExternalForceDragEnabled, py::arg("enabled"),
           "Opt an ExternalBuffer simulation adapter into force-drag callbacks. Disabled by default.")
      .def("get_external_force_drag_enabled", &App::getExternalForceDragEnabled,
           "Return whether ExternalBuffer force-drag callbacks are enabled.")
      .def("has_selection", &App::hasSelection, "Return true when a scene object is selected.")
      .def("clear_selection", &App::clearSelection, "Clear the current scene selection.")
      .def("ray_pick", &rayPick, py::arg("origin"), py::arg("direction"),
           "Pick the closest renderable intersected by a world-space ray.")
      .def("set_camera_move_speed", &App::setCameraMoveSpeed, py::arg("speed"), "Set interactive camera movement speed.")
      .def("get_camera_move_speed", &App::getCameraMoveSpeed, "Return interactive camera movement speed.");
  if (registered<Camera>())
    app.def("get_camera", &App::getCamera, py::return_value_policy::reference_internal, "Return the application camera.");
  app.def(
         "set_active_scene_camera", [](App& a, const PrimRef* prim) { return a.setActiveSceneCamera(primOf(prim)); },
         py::arg("prim").none(true), "Use a Camera Prim's CameraComponent as the viewport render camera.")
      .def("clear_active_scene_camera", &App::clearActiveSceneCamera,
           "Return viewport rendering to the editor navigation camera.")
      .def("has_active_scene_camera", &App::hasActiveSceneCamera, "Return whether a scene Camera Prim is active.")
      .def("active_scene_camera_path", &App::activeSceneCameraPath, py::return_value_policy::copy,
           "Return the active scene Camera Prim path, or an empty string.")
      .def("get_view_matrix", &App::getViewMatrix, py::return_value_policy::copy,
           "Return the current camera view matrix.")
      .def("get_projection_matrix", &App::getProjectionMatrix, py::return_value_policy::copy,
           "Return the current camera projection matrix.");

  // Owned objects: references that keep the App alive while Python holds them.
  constexpr auto internal = py::return_value_policy::reference_internal;
  if (registered<Backend::GraphicsDevice>())
    app.def("get_graphics_device", &App::getGraphicsDevice, internal, "Return the application's graphics device.");
  if (registered<Renderer>()) app.def("get_renderer", &App::getRenderer, internal, "Return the application's renderer.");
  if (registered<Scene::SceneRenderSystem>())
    app.def("get_scene_render_system", &App::getSceneRenderSystem, internal,
            "Return the scene-to-renderer component registry.");
  if (registered<Scene::SceneResourceManager>())
    app.def("get_scene_resource_manager", &App::getResourceManager, internal,
            "Return the scene-scoped resource manager used by Resource prim mirrors.");
  app.def(
         "get_scene",
         [](App& a) {
           requireInitialized(a, "App.get_scene");
           return a.getScene();
         },
         internal, "Return the active scene backend (made by initialize()).")
      .def("get_width", &App::getWidth, "Return the framebuffer width in pixels.")
      .def("get_height", &App::getHeight, "Return the framebuffer height in pixels.")
      .def("get_ui_scale", &AppInternals::uiScaleOf, "Return the current UI scale factor.");
}

// The clock's getters are called per frame by programs that schedule their
// own steps: they take the fast road (fast_method.h).
void bind_fixed_step_clock(py::module_& m) {
  using Clock = FixedStepClock;
  py::class_<Clock> clock(m, "FixedStepClock", "Wall-clock accumulator that schedules bounded fixed updates.");
  clock.def(py::init<>()).def("set_step_hz", &Clock::setStepHz, py::arg("step_hz"));
  defFastGetter<&Clock::getStepHz>(clock, "get_step_hz");
  defFastGetter<&Clock::getStepInterval>(clock, "get_step_interval");
  clock.def("set_max_catch_up_steps", &Clock::setMaxCatchUpSteps, py::arg("count"));
  defFastGetter<&Clock::getMaxCatchUpSteps>(clock, "get_max_catch_up_steps");
  clock.def("set_max_frame_delta", &Clock::setMaxFrameDelta, py::arg("seconds"));
  defFastGetter<&Clock::getMaxFrameDelta>(clock, "get_max_frame_delta");
  clock.def("set_paused", &Clock::setPaused, py::arg("paused"));
  defFastGetter<&Clock::isPaused>(clock, "is_paused");
  clock.def("request_single_step", &Clock::requestSingleStep)
      .def("advance", &Clock::advance, py::arg("wall_delta_seconds"))
      .def("reset", &Clock::reset);
  defFastGetter<&Clock::getAccumulator>(clock, "get_accumulator");
  defFastGetter<&Clock::getDroppedWallTime>(clock, "get_dropped_wall_time");
}

void bind_app(py::module_& m) {
  // The engine App for App itself, the trampoline for a Python subclass, so
  // only subclasses pay for hook lookups.
  AppClass app(m, "App", "Native application shell with a window, scene, renderer, and input.");
  app.def(py::init([] { return newApp<App>(); }, [] { return newApp<PyApp>(); }),
          "Create an uninitialized application.");
  bindAppLifecycle(app);
  bindAppRendering(app);
}

}  // namespace HX::Python
