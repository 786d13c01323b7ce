#pragma once
// Shared pieces of the App binding units: the trampoline that reaches Python
// hooks, the Python class type, and the registration of each method group.
// bind_app.cpp registers the class and calls the groups in member order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "app/app.h"
#include "python/array_helpers.h"
#include "python/bind_units.h"
#include "python/lifetimes.h"

namespace HX::Python {

namespace py = pybind11;

// Subclass of the engine application created for Python subclasses of App:
// each hook looks up the Python method of the same name (a super() call from
// inside it finds none) and calls it with the interpreter lock taken
// re-entrantly. Pick results and drag targets are handed over as copies.
class PyApp final : public App {
 public:
  using App::App;
  void setup() override;
  void preUpdate() override;
  void fixedUpdate(double stepInterval) override;
  void preRender() override;
  void render() override;
  void postRender() override;
  void onFrameRenderedInternal() override;
  void onRayPicked(const RayPickResult& result) override;
  void onRayPickHover(const RayPickResult& result) override;
  void onForceDragBegin(const RayPickResult& result, const glm::vec3& anchor) override;
  void onForceDragUpdate(const RayPickResult& result, const glm::vec3& point) override;
  void onForceDragEnd() override;
};

// The holder's deleter: the engine application dies with its Python object
// and leaves room for the next one. The engine is one application per
// process (one GLFW, one UI context), so the binding refuses a second live
// App with RuntimeError instead of letting the UI backends abort.
struct AppDeleter {
  void operator()(App* app) const noexcept;
};
using AppHolder = std::unique_ptr<App, AppDeleter>;
using AppClass = py::class_<App, PyApp, AppHolder>;

// Member groups, in registration order.
void bindAppLifecycle(AppClass& app);  // hooks, loop, pacing, interaction, cameras, owned objects
void bindAppRendering(AppClass& app);  // renderables, debug, text, light, display, pixels, input
void bindAppRenderables(AppClass& app);  // the prim renderables (python/bind_app_scene.cpp)


// RuntimeError "<call>: the App is not initialized; call initialize(width,
// height, ...) first" for the calls that need the window, device or scene
// that initialize() makes (before it they would do nothing or answer None).
void requireInitialized(const App& app, const char* call);

// The engine prim of a Python Prim argument (None: null); a removed prim
// raises RuntimeError.
Scene::Prim* primOf(const PrimRef* prim);

// Bodies of the NumPy methods (bind_app_arrays.cpp); each checks everything
// before its one engine call.
py::array_t<uint8_t> readRgbPixels(App& app, bool flipY);
py::array_t<uint8_t> readRgbPixelsResized(App& app, int width, int height, bool flipY);
void updateRenderableTransforms(App& app, uint32_t handle, const MatrixArray& transforms,
                                const std::optional<FloatArray>& colors);
void setRenderableColors(App& app, uint32_t handle, const FloatArray& colors);
void updateRenderableGeometry(App& app, uint32_t handle, const FloatArray& positions,
                              const std::optional<FloatArray>& normals);
void updateRenderableSkinningMatrices(App& app, uint32_t handle, const FloatArray& boneMatrices);
void logDebugLines(App& app, const std::string& path, const FloatArray& starts, const FloatArray& ends,
                   const std::optional<FloatArray>& colors, float width, bool hidden);
void logDebugAxes(App& app, const std::string& path, const FloatArray& transform, float length, float width,
                  bool hidden);
void logDebugPoints(App& app, const std::string& path, const FloatArray& points,
                    const std::optional<FloatArray>& colors, float size, bool hidden, bool overlay);

}  // namespace HX::Python
