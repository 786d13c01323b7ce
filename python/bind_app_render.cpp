// The App's rendering, text and input methods: renderables by handle, debug
// lines and points, world and screen text, light, sky, the display settings
// the binding writes into the renderer (clamped, never failing), pixel
// read-back, and keyboard and gamepad queries straight from GLFW.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/bind_app.h"
#include "python/bind_render_types.h"
#include "render/material.h"
#include "render/post_processor.h"
#include "render/text_renderer.h"
#include "scene/mesh_data.h"

namespace HX::Python {

namespace {

// GLFW joystick ids run from GLFW_JOYSTICK_1 (0) up to this one (15), which is itself valid, so
// the loops below compare with <= and visit 16 ids.
constexpr int kMaxJoystick = GLFW_JOYSTICK_LAST;

// Display settings.

void setGroundStyle(App& app, const glm::vec4& checkerA, const glm::vec4& checkerB, const glm::vec4& gridColor,
                    bool showGrid, bool usePbr, float metallic, float roughness, float gridScale, float lineWidth,
                    float gridEmission) {
  // Taken by reference so that the writes land in the renderer's own settings. All ten fields are
  // replaced on each call: an argument left out in Python returns to the default given in the
  // binding, not to its previous value.
  BackgroundSettings& ground = app.getRenderer().backgroundSettings;
  ground.checkerA = checkerA;
  ground.checkerB = checkerB;
  ground.gridColor = gridColor;
  ground.showGrid = showGrid;
  // The setting is an integer switch, so the flag is stored as 1 for PBR shading and 0 otherwise.
  ground.groundShading = usePbr ? 1 : 0;
  // std::clamp would pass NaN through; these comparisons send it to the bound.
  ground.metallic = metallic > 0.0f ? (metallic < 1.0f ? metallic : 1.0f) : 0.0f;
  // The lower bound is 0.04 rather than 0: an input of 0.0 gives 0.04, 2.0 gives 1.0, and NaN
  // fails the first comparison and gives 0.04.
  ground.roughness = roughness > 0.04f ? (roughness < 1.0f ? roughness : 1.0f) : 0.04f;
  // Only bounded below, which keeps the scale strictly positive: 0, a negative value and NaN all
  // become 0.0001, while 50.0 is stored unchanged.
  ground.gridScale = gridScale > 0.0001f ? gridScale : 0.0001f;
  // Kept within 0.0001 to 0.49, so 0.6 becomes 0.49 and 0 becomes 0.0001. The binding's default of
  // 0.005 lies inside the range and passes through.
  ground.lineWidth = lineWidth > 0.0001f ? (lineWidth < 0.49f ? lineWidth : 0.49f) : 0.0001f;
  // No upper bound, so an emission above 1 is kept; negative values and NaN become 0.
  ground.gridEmission = gridEmission > 0.0f ? gridEmission : 0.0f;
}

// Out-of-range values are pulled to the nearest bound instead of being refused. The floats use
// plain comparisons so that NaN falls to 0; the integers have no NaN, so std::clamp and std::min
// are enough for them.
void setBloom(App& app, bool enabled, float threshold, float intensity, int iterations, int downsample) {
  BloomConfig& bloom = app.getRenderer().bloom;
  bloom.enabled = enabled;
  bloom.threshold = threshold > 0.0f ? threshold : 0.0f;
  bloom.intensity = intensity > 0.0f ? intensity : 0.0f;
  // Zero is a legal count here, unlike for downsample: -3 becomes 0 and 100 becomes 32.
  bloom.iterations = std::clamp(iterations, 0, 32);
  // The result lies between 1 and 16: zero and negative values become 1, and 40 becomes 16. It is
  // never 0, so it can be used as a divisor.
  bloom.downsample = downsample > 0 ? std::min(downsample, 16) : 1;
}

// Rebinds through the renderer's Python binding, then refreshes the App's
// usage counts as App::setRenderableTexture does.
void setAppRenderableTexture(App& app, uint32_t handle, const PyTexture* texture, int slot) {
  // The rebinding comes first: if it throws, the cache is left as it was, and if it succeeds, the
  // usage counts are invalidated after the change they depend on.
  setRendererTexture(app.getRenderer(), handle, texture, slot);
  app.getResourceManager().invalidateUsageCache();
}

// Input.

bool isKeyPressed(App& app, int key) {
  // Without a window the answer is false, and the null test must stay ahead of glfwGetKey, which
  // needs a valid window. GLFW returns the last state it recorded for the key, so the result
  // changes only as window events are processed. A key code outside GLFW's range makes GLFW record
  // an error and report a release, hence false.
  GLFWwindow* window = app.getWindow().glfwWindow;
  return window != nullptr && glfwGetKey(window, key) == GLFW_PRESS;
}

// The GLFW joystick id of the index-th usable gamepad, or -1. Devices with a
// mapping whose first four axes all sit at full negative deflection are not
// counted (they report no real sticks).
int selectGamepad(int index) {
  // There are at most 16 devices, so an index above 15 could never match; it and negative indices
  // are refused before any device is queried.
  if (index < 0 || index > kMaxJoystick) return -1;
  int seen = 0;
  for (int id = GLFW_JOYSTICK_1; id <= kMaxJoystick; ++id) {
    // False for an empty slot as well as for a device without a gamepad mapping, so no separate
    // presence test is needed.
    if (glfwJoystickIsGamepad(id) != GLFW_TRUE) continue;
    int axisCount = 0;
    // These are the device's raw axes, not the mapped ones of glfwGetGamepadState. GLFW owns the
    // array, so it is read at once and not kept.
    const float* axes = glfwGetJoystickAxes(id, &axisCount);
    // The axis count is checked before four values are read, so a device with three axes or fewer
    // skips this test and is counted. One axis above -0.999 is enough to count as well: -1, -1,
    // -1, -1 is passed over, while -1, 0, -1, -1 is not.
    if (axes != nullptr && axisCount > 3 && std::all_of(axes, axes + 4, [](float a) { return a <= -0.999f; }))
      continue;
    // The post-increment compares first and counts afterwards. With usable pads at ids 2 and 5 and
    // index 1, id 2 compares 0 with 1 and raises the count, then id 5 compares 1 with 1 and is
    // returned. The index is therefore a position among the pads usable now, and it can shift when
    // a device is plugged in or removed.
    if (seen++ == index) return id;
  }
  return -1;
}

// GLFW's name and GUID queries return null when the device is gone, and building a std::string
// from null is undefined behaviour, so null becomes an empty string.
std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The dictionary starts in its disconnected form and is returned like that on failure, with just
// the "connected" and "name" keys. The button and axis keys exist only after a successful poll, so
// a caller has to look at "connected" before reading them.
py::dict gamepadState(int index) {
  py::dict state;
  state["connected"] = false;
  state["name"] = py::str("");
  const int id = selectGamepad(index);
  GLFWgamepadstate pad{};
  // The id test comes first so that -1 never reaches GLFW. The second test covers a pad that was
  // found by selectGamepad but cannot be read any more.
  if (id < 0 || glfwGetGamepadState(id, &pad) != GLFW_TRUE) return state;
  state["connected"] = true;
  state["name"] = py::cast(textOrEmpty(glfwGetGamepadName(id)));
  // GLFW's button and axis orders.
  static const char* const kButtons[] = {"a",          "b",           "x",       "y",        "left_bumper",
                                         "right_bumper", "back",      "start",   "guide",    "left_thumb",
                                         "right_thumb", "dpad_up",    "dpad_right", "dpad_down", "dpad_left"};
  // Trigger values use the same -1 to 1 scale as the sticks in GLFW, so a released trigger reads
  // -1, not 0.
  static const char* const kAxes[] = {"left_x", "left_y", "right_x", "right_y", "left_trigger", "right_trigger"};
  // The name tables are indexed by GLFW's constants, whose LAST values are themselves valid: 14
  // for buttons and 5 for axes, matching 15 and 6 names. Reordering or shortening a table would
  // mislabel inputs or read past its end.
  for (int i = 0; i <= GLFW_GAMEPAD_BUTTON_LAST; ++i) state[kButtons[i]] = pad.buttons[i] == GLFW_PRESS;
  for (int i = 0; i <= GLFW_GAMEPAD_AXIS_LAST; ++i) state[kAxes[i]] = pad.axes[i];
  return state;
}

// Lists each present device, including those selectGamepad passes over. The "index" stored here is
// the GLFW joystick id, not the index gamepadState takes: a single usable pad at id 3 is listed as
// 3 but is polled as gamepad 0.
py::list listJoysticks() {
  py::list result;
  for (int id = GLFW_JOYSTICK_1; id <= kMaxJoystick; ++id) {
    if (glfwJoystickPresent(id) != GLFW_TRUE) continue;
    // Both counts start at zero and both pointers are tested in the loops, so a device that
    // disappears after the presence test gives empty lists instead of a bad read.
    int axisCount = 0;
    int buttonCount = 0;
    const float* axes = glfwGetJoystickAxes(id, &axisCount);
    const unsigned char* buttons = glfwGetJoystickButtons(id, &buttonCount);
    py::list axisList;
    // The values are copied into Python objects straight away, because the arrays belong to GLFW
    // and do not outlive the device's connection.
    for (int i = 0; axes != nullptr && i < axisCount; ++i) axisList.append(axes[i]);
    py::list buttonList;
    for (int i = 0; buttons != nullptr && i < buttonCount; ++i) buttonList.append(buttons[i] == GLFW_PRESS);
    py::dict entry;
    entry["index"] = id;
    entry["name"] = py::cast(textOrEmpty(glfwGetJoystickName(id)));
    entry["guid"] = py::cast(textOrEmpty(glfwGetJoystickGUID(id)));
    // Tells only that a mapping exists. A mapped device whose first four axes rest at full
    // negative is still skipped by selectGamepad.
    entry["mapped"] = glfwJoystickIsGamepad(id) == GLFW_TRUE;
    entry["axes"] = axisList;
    entry["buttons"] = buttonList;
    result.append(entry);
  }
  return result;
}

// The engine's false becomes the reason: the errno of the file as an
// OSError naming the path, or nothing rendered to write.
bool writePixelsPng(App& app, const std::string& path, bool flip) {
  // Starts at zero so that, after a false result, a non-zero value can mean a file error and zero
  // can mean that there was no frame.
  int error = 0;
  if (app.writePixelsPNG(path, flip, &error)) return true;
  if (error != 0) {
    // An OSError built from errno, message and path fills errno, strerror and filename, and Python
    // picks the matching subclass: ENOENT arrives as FileNotFoundError. The error indicator takes
    // its own reference to the tuple, so the temporary may die at the end of the statement.
    PyErr_SetObject(PyExc_OSError,
                    py::make_tuple(error, std::string(std::strerror(error)) + " (writing the PNG)", path).ptr());
    // Picks up the Python error set just above and carries it through the C++ frames; pybind11
    // restores it at the call boundary. It must follow PyErr_SetObject directly, with no other
    // Python call in between.
    throw py::error_already_set();
  }
  throw std::runtime_error(
      "write_pixels_png: there is no rendered frame to write; call initialize() and render_frame_once() first");
}

}  // namespace

// Adds its methods to an App class that already exists. Methods that name a type bound elsewhere
// sit behind registered<...>(), so the rest stays available when such a type is absent. Overloads
// of one name are tried by pybind11 in the order they are defined, which makes the order of the
// def calls part of the behaviour.
void bindAppRendering(AppClass& app) {
  // Renderables by handle. Methods naming Material or Texture come with
  // those classes.
  if (registered<Material, Scene::SkinnedMeshData>())
    app.def(
        "add_skinned_renderable",
        [](App& a, Material* material, const PrimRef* prim, const std::shared_ptr<Scene::SkinnedMeshData>& mesh,
           TransformSource source) {
          // None is let through by none(true) and arrives as an empty pointer, so it is turned
          // into a ValueError here, before the dereference below.
          if (!mesh) throw py::value_error("skinned_mesh_data is None");
          return a.addSkinnedRenderable(material, primOf(prim), *mesh, source);
        },
        py::arg("material").none(true), py::arg("prim").none(true), py::arg("skinned_mesh_data").none(true),
        py::arg_v("transform_source", TransformSource::SCENE_GRAPH, "TransformSource.SCENE_GRAPH"),
        "Compatibility/low-level path: create a skinned renderable using a material and return its internal "
        "renderer handle.");
  bindAppRenderables(app);  // add_renderable, which holds its material
  constexpr const char* removeDoc = "Remove a scene prim subtree and detach its renderable instances.";
  // A path string matches the first overload. None is not a string, so it falls to the second,
  // which accepts it as a null pointer and passes it to primOf.
  app.def(
         "remove_prim", [](App& a, const std::string& path) { return a.removePrim(path); }, py::arg("path"),
         removeDoc)
      .def(
          "remove_prim", [](App& a, const PrimRef* prim) { return a.removePrim(primOf(prim)); },
          py::arg("prim").none(true), removeDoc)
      .def("update_renderable_transforms", &updateRenderableTransforms, py::arg("handle"), py::arg("transforms"),
           py::arg("colors") = py::none(),
           "Low-level handle path: replace instance transforms, optionally with per-instance colors. Prefer "
           "RenderablePrimView or SimVisualBatch helpers when available.")
      .def("set_renderable_colors", &setRenderableColors, py::arg("handle"), py::arg("colors"),
           "Low-level handle path: set per-instance colors for a renderable.")
      .def("set_renderable_double_sided", &App::setRenderableDoubleSided, py::arg("handle"),
           py::arg("enabled") = true,
           "Low-level handle path: enable or disable double-sided rendering. Prefer "
           "RenderablePrimView.set_double_sided() for scene objects.")
      .def("set_renderable_casts_shadow", &App::setRenderableCastsShadow, py::arg("handle"),
           py::arg("enabled") = true,
           "Low-level handle path: enable or disable shadow casting. Prefer RenderablePrimView.set_casts_shadow() "
           "for scene objects.")
      .def("set_renderable_alpha_mode", &App::setRenderableAlphaMode, py::arg("handle"), py::arg("mode"),
           py::arg("cutoff") = 0.5f,
           "Low-level handle path: select opaque, alpha-mask, or alpha-blend rendering. Prefer "
           "RenderablePrimView.set_alpha_mode().");
  // Textures reach Python as the device-object holder (python/lifetimes.h);
  // the renderer's binding holds the Python texture while it keeps the raw
  // pointer.
  if (registered<PyTexture>())
    app.def(
           "set_renderable_texture",
           [](App& a, uint32_t handle, const PyTexture* texture, TextureRole role) {
             // The role is translated to a slot number, after which both overloads share one path.
             // Only the slot overload has a default for the last argument, so a call with just a
             // handle and a texture uses slot 0.
             setAppRenderableTexture(a, handle, texture, textureSlotForRole(role));
           },
           py::arg("handle"), py::arg("texture").none(true), py::arg("role"),
           "Low-level handle path: attach a texture using a material texture role. Prefer "
           "RenderablePrimView.set_texture().")
        .def("set_renderable_texture", &setAppRenderableTexture, py::arg("handle"), py::arg("texture").none(true),
             py::arg("slot") = 0, "Low-level handle path: attach a texture using a raw texture slot.");
  app.def("update_renderable_geometry", &updateRenderableGeometry, py::arg("handle"), py::arg("positions"),
          py::arg("normals") = py::none(), "Low-level handle path: update dynamic vertex positions and optional normals.")
      .def("update_renderable_skinning_matrices", &updateRenderableSkinningMatrices, py::arg("handle"),
           py::arg("bone_matrices"), "Low-level handle path: update bone matrices for a skinned renderable.");

  // Debug lines, points and text, each entry keyed by its path.
  app.def("log_debug_lines", &logDebugLines, py::arg("path"), py::arg("starts"), py::arg("ends"),
          py::arg("colors") = py::none(), py::arg("width") = 1.0f, py::arg("hidden") = false,
          "Draw persistent debug line segments at a debug path.")
      .def("log_debug_axes", &logDebugAxes, py::arg("path"), py::arg("transform"), py::arg("length") = 1.0f,
           py::arg("width") = 1.0f, py::arg("hidden") = false, "Draw XYZ debug axes from a transform matrix.")
      .def("clear_debug_lines", &App::clearDebugLines, py::arg("path"), "Clear debug lines stored at a debug path.")
      .def("log_debug_points", &logDebugPoints, py::arg("path"), py::arg("points"), py::arg("colors") = py::none(),
           py::arg("size") = 6.0f, py::arg("hidden") = false, py::arg("overlay") = false,
           "Draw persistent debug points, optionally over scene depth.")
      .def("clear_debug_points", &App::clearDebugPoints, py::arg("path"), "Clear debug points stored at a debug path.");
  // Shared by both text setters. The default is converted to a Python object at this point, so a
  // conversion for glm::vec4 must already be in place; the string is what the generated signature
  // shows.
  const py::arg_v white("color", glm::vec4(1.0f), "Vec4(1.0, 1.0, 1.0, 1.0)");
  if (registered<TextAlignment, TextDepthMode>())
    app.def(
        "set_world_text",
        [](App& a, const std::string& path, const std::string& text, const glm::vec3& position,
           const glm::vec4& color, float pixelSize, TextAlignment alignment, TextDepthMode depthMode, bool hidden) {
          // The description is filled by position, so this order has to follow the fields of
          // WorldTextDesc.
          a.setWorldText(path, WorldTextDesc{text, position, color, pixelSize, alignment, depthMode, hidden});
        },
        py::arg("path"), py::arg("text"), py::arg("position"), white, py::arg("pixel_size") = 18.0f,
        py::arg_v("alignment", TextAlignment::CENTER, "TextAlignment.CENTER"),
        py::arg_v("depth_mode", TextDepthMode::DEPTH_TESTED, "TextDepthMode.DEPTH_TESTED"),
        py::arg("hidden") = false, "Create or replace screen-aligned text at a world position.");
  // These setters name no enum in their signatures, so they stay outside the guard and are bound
  // even when set_world_text is not.
  app.def("set_world_text_string", &App::setWorldTextString, py::arg("path"), py::arg("text"),
          "Update the string of an existing world-text entry.")
      .def("set_world_text_position", &App::setWorldTextPosition, py::arg("path"), py::arg("position"),
           "Update the position of an existing world-text entry.")
      .def("set_world_text_hidden", &App::setWorldTextHidden, py::arg("path"), py::arg("hidden"),
           "Show or hide an existing world-text entry.")
      .def("remove_world_text", &App::removeWorldText, py::arg("path"), "Remove one world-text entry.")
      .def("clear_world_text", &App::clearWorldText, "Remove every world-text entry.");
  if (registered<TextAlignment, ScreenAnchor>())
    app.def(
        "set_screen_text",
        [](App& a, const std::string& path, const std::string& text, const glm::vec2& position,
           const glm::vec4& color, float pixelSize, TextAlignment alignment, ScreenAnchor anchor, bool hidden) {
          // Also filled by position; it differs from the world form in taking a two-component
          // position and an anchor in place of the depth mode.
          a.setScreenText(path, ScreenTextDesc{text, position, color, pixelSize, alignment, anchor, hidden});
        },
        py::arg("path"), py::arg("text"), py::arg("position"), white, py::arg("pixel_size") = 18.0f,
        py::arg_v("alignment", TextAlignment::LEFT, "TextAlignment.LEFT"),
        py::arg_v("anchor", ScreenAnchor::TOP_LEFT, "ScreenAnchor.TOP_LEFT"), py::arg("hidden") = false,
        "Create or replace text anchored in viewport pixel coordinates.");
  app.def("set_screen_text_string", &App::setScreenTextString, py::arg("path"), py::arg("text"),
          "Update the string of an existing screen-text entry.")
      .def("set_screen_text_position", &App::setScreenTextPosition, py::arg("path"), py::arg("position"),
           "Update the pixel offset of an existing screen-text entry.")
      .def("set_screen_text_hidden", &App::setScreenTextHidden, py::arg("path"), py::arg("hidden"),
           "Show or hide an existing screen-text entry.")
      .def("remove_screen_text", &App::removeScreenText, py::arg("path"), "Remove one screen-text entry.")
      .def("clear_screen_text", &App::clearScreenText, "Remove every screen-text entry.");

  // Light, sky and display.
  app.def("set_light_direction", &App::setLightDirection, py::arg("direction"),
          "Set the main directional light direction.")
      .def("set_light_color", &App::setLightColor, py::arg("color"), "Set the main light color.")
      .def("set_light_intensity", &App::setLightIntensity, py::arg("intensity"), "Set the main light intensity.")
      .def("set_light_ambient", &App::setLightAmbient, py::arg("ambient"), "Set ambient light intensity.")
      .def(
          "set_skybox", [](App& a, const std::string& path) { a.setSkybox(path); }, py::arg("cross_image_path"),
          "Set a skybox from one cross-layout cubemap image.")
      .def(
          "set_skybox", [](App& a, const std::vector<std::string>& faces) { a.setSkybox(faces); },
          py::arg("face_paths"), "Set a skybox from six cubemap face image paths.");
  app.def(
      "set_background_color",
      [](App& a, const glm::vec4& color) { a.getRenderer().backgroundSettings.backgroundColor = color; },
      py::arg("color"), "Set the renderer clear/background color.");
  app.def("set_ground_style", &setGroundStyle, py::arg("checker_a"), py::arg("checker_b"), py::arg("grid_color"),
          py::arg("show_grid") = true, py::arg("use_pbr") = false, py::arg("metallic") = 0.0f,
          py::arg("roughness") = 0.8f, py::arg("grid_scale") = 1.0f, py::arg("line_width") = 0.005f,
          py::arg("grid_emission") = 0.0f, "Configure the standard ground shading and procedural grid.");
  // Keeps gamma strictly positive: 0, negative values and NaN become 0.001, and there is no upper
  // bound.
  app.def(
      "set_gamma", [](App& a, float gamma) { a.getRenderer().gamma = gamma > 0.001f ? gamma : 0.001f; },
      py::arg("gamma"), "Set display gamma used by post processing.");
  if (registered<ToneMapMode>())
    app.def(
        "set_tone_map",
        [](App& a, ToneMapMode mode, float exposure) {
          // Mode and exposure are written together, so a call that gives only the mode sets the
          // exposure back to 1.0.
          a.getRenderer().toneMapMode = mode;
          // Zero is allowed; negative values and NaN are stored as zero.
          a.getRenderer().exposure = exposure > 0.0f ? exposure : 0.0f;
        },
        py::arg("mode"), py::arg("exposure") = 1.0f, "Configure tone mapping mode and exposure.");
  // Arguments left out return to these defaults, so switching bloom off with a single argument
  // also resets threshold, intensity, iterations and downsample.
  app.def("set_bloom", &setBloom, py::arg("enabled"), py::arg("threshold") = 1.0f, py::arg("intensity") = 0.08f,
          py::arg("iterations") = 6, py::arg("downsample") = 2, "Configure bloom post processing.");

  // Pixels.
  app.def("read_rgb_pixels", &readRgbPixels, py::arg("flip_y") = true,
          "Read the current framebuffer as a uint8 RGB numpy array. Raises RuntimeError when no frame has been "
          "rendered yet (call initialize() and render_frame_once() first).")
      .def("read_rgb_pixels_resized", &readRgbPixelsResized, py::arg("width"), py::arg("height"),
           py::arg("flip_y") = true,
           "Scale the current framebuffer on the GPU and return uint8 RGB. Raises RuntimeError when no frame has "
           "been rendered yet (call initialize() and render_frame_once() first).")
      .def("write_pixels_png", &writePixelsPng, py::arg("path"), py::arg("flip_y") = true,
           "Write the current framebuffer to a PNG file. Returns True; raises OSError naming the path and the "
           "reason when the file cannot be written (a missing folder, no permission) and RuntimeError when no "
           "frame has been rendered yet (call initialize() and render_frame_once() first). A picture needs "
           "renderables (add_renderable for each mesh prim), the light (initialize() sets a default one; "
           "set_light_direction to aim it) and the camera aimed at them (get_camera().set_camera_pos / "
           "set_target_pos).");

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
