// The App's rendering, text and input methods: renderables by handle, debug
// lines and points, world and screen text, light, sky, the display settings
// the binding writes into the renderer (clamped, never failing), pixel
// read-back, and keyboard and gamepad queries straight from GLFW.
#include <algorithm>
#include <string>

#include <GLFW/glfw3.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/bind_app.h"
#include "render/post_processor.h"

namespace HX::Python {

namespace {

constexpr int kMaxJoystick = GLFW_JOYSTICK_LAST;

// Display settings.

void setGroundStyle(App& app, const glm::vec4& checkerA, const glm::vec4& checkerB, const glm::vec4& gridColor,
                    bool showGrid, bool usePbr, float metallic, float roughness, float gridScale, float lineWidth,
                    float gridEmission) {
  BackgroundSettings& ground = app.getRenderer().backgroundSettings;
  ground.checkerA = checkerA;
  ground.checkerB = checkerB;
  ground.gridColor = gridColor;
  ground.showGrid = showGrid;
  ground.groundShading = usePbr ? 1 : 0;
  // std::clamp would pass NaN through; these comparisons send it to the bound.
  ground.metallic = metallic > 0.0f ? (metallic < 1.0f ? metallic : 1.0f) : 0.0f;
  ground.roughness = roughness > 0.04f ? (roughness < 1.0f ? roughness : 1.0f) : 0.04f;
  ground.gridScale = gridScale > 0.0001f ? gridScale : 0.0001f;
  ground.lineWidth = lineWidth > 0.0001f ? (lineWidth < 0.49f ? lineWidth : 0.49f) : 0.0001f;
  ground.gridEmission = gridEmission > 0.0f ? gridEmission : 0.0f;
}

void setBloom(App& app, bool enabled, float threshold, float intensity, int iterations, int downsample) {
  BloomConfig& bloom = app.getRenderer().bloom;
  bloom.enabled = enabled;
  bloom.threshold = threshold > 0.0f ? threshold : 0.0f;
  bloom.intensity = intensity > 0.0f ? intensity : 0.0f;
  bloom.iterations = std::clamp(iterations, 0, 32);
  bloom.downsample = downsample > 0 ? std::min(downsample, 16) : 1;
}

// Input.

bool isKeyPressed(App& app, int key) {
  GLFWwindow* window = app.getWindow().glfwWindow;
  return window != nullptr && glfwGetKey(window, key) == GLFW_PRESS;
}

// The GLFW joystick id of the index-th usable gamepad, or -1. Devices with a
// mapping whose first four axes all sit at full negative deflection are not
// counted (they report no real sticks).
int selectGamepad(int index) {
  if (index < 0 || index > kMaxJoystick) return -1;
  int seen = 0;
  for (int id = GLFW_JOYSTICK_1; id <= kMaxJoystick; ++id) {
    if (glfwJoystickIsGamepad(id) != GLFW_TRUE) continue;
    int axisCount = 0;
    const float* axes = glfwGetJoystickAxes(id, &axisCount);
    if (axes != nullptr && axisCount > 3 && std::all_of(axes, axes + 4, [](float a) { return a <= -0.999f; }))
      continue;
    if (seen++ == index) return id;
  }
  return -1;
}

std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

py::dict gamepadState(int index) {
  py::dict state;
  state["connected"] = false;
  state["name"] = py::str("");
  const int id = selectGamepad(index);
  GLFWgamepadstate pad{};
  if (id < 0 || glfwGetGamepadState(id, &pad) != GLFW_TRUE) return state;
  state["connected"] = true;
  state["name"] = py::str(textOrEmpty(glfwGetGamepadName(id)));
  // GLFW's button and axis orders.
  static const char* const kButtons[] = {"a",          "b",           "x",       "y",        "left_bumper",
                                         "right_bumper", "back",      "start",   "guide",    "left_thumb",
                                         "right_thumb", "dpad_up",    "dpad_right", "dpad_down", "dpad_left"};
  static const char* const kAxes[] = {"left_x", "left_y", "right_x", "right_y", "left_trigger", "right_trigger"};
  for (int i = 0; i <= GLFW_GAMEPAD_BUTTON_LAST; ++i) state[kButtons[i]] = pad.buttons[i] == GLFW_PRESS;
  for (int i = 0; i <= GLFW_GAMEPAD_AXIS_LAST; ++i) state[kAxes[i]] = pad.axes[i];
  return state;
}

py::list listJoysticks() {
  py::list result;
  for (int id = GLFW_JOYSTICK_1; id <= kMaxJoystick; ++id) {
    if (glfwJoystickPresent(id) != GLFW_TRUE) continue;
    int axisCount = 0;
    int buttonCount = 0;
    const float* axes = glfwGetJoystickAxes(id, &axisCount);
    const unsigned char* buttons = glfwGetJoystickButtons(id, &buttonCount);
    py::list axisList;
    for (int i = 0; axes != nullptr && i < axisCount; ++i) axisList.append(axes[i]);
    py::list buttonList;
    for (int i = 0; buttons != nullptr && i < buttonCount; ++i) buttonList.append(buttons[i] == GLFW_PRESS);
    py::dict entry;
    entry["index"] = id;
    entry["name"] = py::str(textOrEmpty(glfwGetJoystickName(id)));
    entry["guid"] = py::str(textOrEmpty(glfwGetJoystickGUID(id)));
    entry["mapped"] = glfwJoystickIsGamepad(id) == GLFW_TRUE;
    entry["axes"] = axisList;
    entry["buttons"] = buttonList;
    result.append(entry);
  }
  return result;
}

}  // namespace

void bindAppRendering(AppClass& app) {
  bindAppRenderables(app);
  // Light, sky and display.
  app.def(
      "set_background_color",
      [](App& a, const glm::vec4& color) { a.getRenderer().backgroundSettings.backgroundColor = color; },
      py::arg("color"), "Set the renderer clear/background color.");
  app.def("set_ground_style", &setGroundStyle, py::arg("checker_a"), py::arg("checker_b"), py::arg("grid_color"),
          py::arg("show_grid") = true, py::arg("use_pbr") = false, py::arg("metallic") = 0.0f,
          py::arg("roughness") = 0.8f, py::arg("grid_scale") = 1.0f, py::arg("line_width") = 0.005f,
          py::arg("grid_emission") = 0.0f, "Configure the standard ground shading and procedural grid.");
  app.def(
      "set_gamma", [](App& a, float gamma) { a.getRenderer().gamma = gamma > 0.001f ? gamma : 0.001f; },
      py::arg("gamma"), "Set display gamma used by post processing.");
  if (registered<ToneMapMode>())
    app.def(
        "set_tone_map",
        [](App& a, ToneMapMode mode, float exposure) {
          a.getRenderer().toneMapMode = mode;
          a.getRenderer().exposure = exposure > 0.0f ? exposure : 0.0f;
        },
        py::arg("mode"), py::arg("exposure") = 1.0f, "Configure tone mapping mode and exposure.");
  app.def("set_bloom", &setBloom, py::arg("enabled"), py::arg("threshold") = 1.0f, py::arg("intensity") = 0.08f,
          py::arg("iterations") = 6, py::arg("downsample") = 2, "Configure bloom post processing.");

  // Pixels.
  app.def("read_rgb_pixels", &readRgbPixels, py::arg("flip_y") = true,
          "Read the current framebuffer as a uint8 RGB numpy array.")
      .def("read_rgb_pixels_resized", &readRgbPixelsResized, py::arg("width"), py::arg("height"),
           py::arg("flip_y") = true, "Scale the current framebuffer on the GPU and return uint8 RGB.")
      .def("write_pixels_png", &App::writePixelsPNG, py::arg("path"), py::arg("flip_y") = true,
           "Write the current framebuffer to a PNG file.");

  // Keyboard and gamepads.
  app.def("is_key_pressed", &isKeyPressed, py::arg("key"), "Return true while a keyboard key is pressed.")
      .def(
          "_is_gamepad_connected", [](App&, int index) { return selectGamepad(index) >= 0; }, py::arg("index") = 0,
          "Return whether a GLFW-mapped gamepad is connected.")
      .def(
          "_list_joysticks", [](App&) { return listJoysticks(); },
          "List raw GLFW joysticks and whether each has a gamepad mapping.")
      .def(
          "_get_gamepad_state", [](App&, int index) { return gamepadState(index); }, py::arg("index") = 0,
          "Poll one GLFW-mapped gamepad and return its current state.");
}

}  // namespace HX::Python
