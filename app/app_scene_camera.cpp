// Scene cameras (the active one by path, its sync into sceneViewCamera and
// its offscreen preview) and the per-frame editor overlays: camera glyphs
// and the selected camera's frustum, the selected light's wire shape, the
// "REC" badge and the keyboard and mouse help window.

#include <cfloat>
#include <string_view>
#include <vector>

#include <glm/trigonometric.hpp>
#include <imgui.h>

#include "app/app.h"
#include "app/debug_geometry.h"
#include "backend/graphics_device.h"
#include "foundation/glm_utils.h"
#include "render/post_processor.h"
#include "scene/camera_component.h"
#include "scene/light_component.h"
#include "scene/prim.h"

namespace HX {

namespace {

// Draws and drives scene cameras from one piece of state, the active camera's path, which is
// looked up again for each use so that no prim pointer is kept between calls. The sync copies that
// camera's pose and lens into sceneViewCamera, while the preview renders straight from the
// component's own matrices into its own framebuffer. The two scene overlays rebuild their line
// segments on each call and log them under a fixed debug path, or clear that path when there is
// nothing to show. The recording badge and the help window are ImGui windows that depend on their
// own flags.
constexpr const char* kCameraOverlayPath = "/__editor__/selected_camera_overlay";
constexpr const char* kLightOverlayPath = "/__editor__/selected_light_overlay";
constexpr float kOverlayLineWidth = 1.5f;
constexpr int kLightWireSegments = 64;
constexpr float kDirectionalArrowLength = 2.0f;
const glm::vec4 kLightOverlayColor(1.0f, 0.83f, 0.22f, 1.0f);

// The colour covers all segments drawn for the camera, so a selected camera's frustum has the same
// colour as its glyph.
struct CameraGlyphStyle {
  glm::vec4 color;
  float size;
};
const CameraGlyphStyle kSelectedCameraStyle{{0.34f, 0.74f, 1.0f, 1.0f}, 0.42f};
const CameraGlyphStyle kActiveCameraStyle{{0.42f, 0.96f, 0.74f, 1.0f}, 0.42f};
const CameraGlyphStyle kOtherCameraStyle{{0.54f, 0.62f, 0.72f, 1.0f}, 0.32f};

// The camera component of a CAMERA prim while it is attached, else null.
std::shared_ptr<Scene::CameraComponent> attachedCamera(const Scene::Prim* prim) {
  // The type is tested as well as the component, so a camera component on a prim of another type
  // does not count.
  if (prim == nullptr || prim->getType() != Scene::PrimType::CAMERA) return nullptr;
  std::shared_ptr<Scene::CameraComponent> camera = prim->getCameraComponent();
  // A component that is no longer attached is treated like a missing one; callers need only test
  // for null.
  return camera && camera->isAttached() ? camera : nullptr;
}

// One help table section: its rows of (input, action).
struct HelpEntry {
  const char* input;
  const char* action;
};
struct HelpSection {
  const char* name;
  std::vector<HelpEntry> entries;
};

// Simulation rows: off, on, or on with the program's reset.
const std::vector<HelpSection>& helpSections(bool simulationHotkeys, bool reset) {
  // Built once, on the first call. The two tables below copy this one, so it has to be initialised
  // before them.
  static const std::vector<HelpSection> withSimulation = {
      {"Camera",
       {{"Left drag", "Orbit Camera"},
        {"Right drag", "Look Around"},
        {"W / S", "Move Up / Down"},
        {"A / D", "Move Left / Right"},
        {"Mouse wheel", "Dolly Camera"}}},
      {"Interaction",
       {{"Shift + Left click", "Select Object"},
        {"Shift + Left drag", "Force Drag"},
        {"Edit mode gizmo", "Transform Object"},
        {"Escape", "Cancel / Close"}}},
      {"Simulation", {{"Enter", "Pause / Resume"}, {"Space", "Pause / Step"}}},
      {"Interface", {{"?", "Toggle Help"}, {"H", "Toggle UI"}, {"T", "Screenshot"}, {"Shift + T", "Record Video"}}},
  };
  static const std::vector<HelpSection> withReset = [] {
    std::vector<HelpSection> sections = withSimulation;
    // The Simulation section is addressed by its position. Inserting a section ahead of it in the
    // base table means changing this index and the one below.
    sections[2].entries.push_back({"Backspace", "Reset Simulation"});
    return sections;
  }();
  static const std::vector<HelpSection> withoutSimulation = [] {
    std::vector<HelpSection> sections = withSimulation;
    // Assigning replaces both simulation rows with this single one, where the reset table appends
    // to them.
    sections[2].entries = {{"Enter / Space", "Disabled"}};
    return sections;
  }();
  // Disabled hotkeys win over reset: with (false, true) the Backspace row is not listed.
  if (!simulationHotkeys) return withoutSimulation;
  return reset ? withReset : withSimulation;
}

}  // namespace

// The badge must not disturb work in the viewport: it takes no mouse, focus or keyboard
// navigation, and its position is not saved to the ImGui settings.
int App::recordingIndicatorWindowFlags() {
  return ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
         ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
         ImGuiWindowFlags_NoNavFocus;
}

// ---- Active scene camera ----

Scene::Prim* App::activeSceneCameraPrim() const {
  // An empty path stands for "no active camera".
  if (!scene || activeSceneCameraPath_.empty()) return nullptr;
  return scene->getPrimAtPath(activeSceneCameraPath_);
}

// The result of the sync is not passed on: a camera whose pose is not finite still becomes the
// active one, and a later sync takes it up once the pose is finite.
bool App::setActiveSceneCamera(Scene::Prim* prim) {
  if (prim == nullptr || prim->getType() != Scene::PrimType::CAMERA) return false;
  if (!prim->hasCameraComponent()) prim->addCameraComponent();
  if (!prim->getCameraComponent()) return false;
  // Must be stored before the sync, which finds its camera through this path.
  activeSceneCameraPath_ = prim->getPath();
  syncActiveSceneCameraView();
  return true;
}

// The two failures differ. Without an attached camera the path is forgotten and a camera must be
// set again; with a pose that is not finite the path stays and the next call tries again.
bool App::syncActiveSceneCameraView() {
  const std::shared_ptr<Scene::CameraComponent> component = attachedCamera(activeSceneCameraPrim());
  if (!component) {
    // Without this, a camera defined later at the same path would silently become active.
    activeSceneCameraPath_.clear();
    return false;
  }
  const glm::vec3 position = component->position();
  // The viewer camera takes a target point, not a direction: position (0, 1, 5) with forward (0,
  // 0, -1) gives the target (0, 1, 4).
  const glm::vec3 target = position + component->forward();
  // A prim pose that is not finite (a NaN transform) cannot drive a view:
  // the viewer camera does, until the pose is finite again.
  if (!isFinite(position) || !isFinite(target)) return false;
  sceneViewCamera.setCameraPos(position);
  sceneViewCamera.setTargetPos(target);
  // Written directly: setFoV clamps to [10, 90] and would change the lens.
  sceneViewCamera.fov = component->verticalFovDegrees();
  sceneViewCamera.setNearPlane(component->nearPlane());
  sceneViewCamera.setFarPlane(component->farPlane());
  // Comes last, because the projection depends on the fov and clip planes written above.
  sceneViewCamera.updateProjMatrix(width, height);
  return true;
}

// The returned texture belongs to the preview framebuffer or its post-processor and is reused: the
// next call draws over it and may resize it.
Backend::Texture* App::renderActiveSceneCameraPreview(int previewWidth, int previewHeight, float aspect) {
  if (!device || !rasterizer || previewWidth < kMinPreviewSide || previewHeight < kMinPreviewSide) return nullptr;
  const std::shared_ptr<Scene::CameraComponent> component = attachedCamera(activeSceneCameraPrim());
  if (!component) return nullptr;

  // Created on first use. The half-float format keeps colour values above 1 for the tone mapping
  // further down.
  if (!previewFramebuffer) {
    previewFramebuffer = device->createFramebuffer(Backend::FramebufferDesc{
        previewWidth, previewHeight, false, true, 0, Backend::FramebufferColorFormat::RGBA16F});
  } else {
    const Backend::Texture* colour = previewFramebuffer->getColorTexture();
    if (colour->getWidth() != previewWidth || colour->getHeight() != previewHeight)
      previewFramebuffer->resize(previewWidth, previewHeight);
  }
  // The negated test also catches NaN. Without a usable aspect the preview's own shape is taken,
  // so 320 × 180 gives about 1.78.
  if (!(aspect > 0.0f)) aspect = static_cast<float>(previewWidth) / static_cast<float>(previewHeight);

  renderer.syncSceneLights(scene.get());
  renderer.renderSceneToFramebuffer(component->viewMatrix(), component->projectionMatrix(aspect),
                                    previewFramebuffer.get(), previewWidth, previewHeight, true);
  if (!previewPostProcessor) return previewFramebuffer->getColorTexture();
  // The post-processor's size is tracked apart from the framebuffer's, so each is resized only
  // when its own size is out of date.
  if (previewSize[0] != previewWidth || previewSize[1] != previewHeight) {
    previewPostProcessor->resize(previewWidth, previewHeight);
    previewSize[0] = previewWidth;
    previewSize[1] = previewHeight;
  }
  // Uses the renderer's current settings, so changes to exposure or tone mapping show in the
  // preview too.
  previewPostProcessor->process(previewFramebuffer->getColorTexture(), renderer.gamma, renderer.toneMapMode,
                                renderer.exposure, renderer.bloom);
  // Sets the viewport to the window's size again after the passes at preview size.
  device->setViewport(0, 0, width, height);
  return previewPostProcessor->getResult();
}

// ---- Overlays ----

// The prim that the selection's manipulation resolves to; null without a
// (live) selected prim.
Scene::Prim* App::selectedManipulationTarget() const {
  return hasSelection() && selection.prim != nullptr ? selection.prim->resolveManipulationTarget() : nullptr;
}

void App::renderSelectedCameraOverlay() {
  if (uiHidden || !scene) {
    clearDebugLines(kCameraOverlayPath);
    return;
  }
  const Scene::Prim* target = selectedManipulationTarget();
  // A window of zero height would divide by zero, so the aspect falls back to 1.
  const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;

  std::vector<glm::vec3> starts;
  std::vector<glm::vec3> ends;
  std::vector<glm::vec4> colors;
  if (Scene::Prim* root = scene->getRootPrim()) {
    root->traverse([&](Scene::Prim* prim) {
      const std::shared_ptr<Scene::CameraComponent> camera = attachedCamera(prim);
      // Returning skips this prim only; the traversal goes on.
      if (!camera || !prim->isActiveInHierarchy() || !prim->isVisibleInHierarchy()) return;
      const bool selected = prim == target;
      // Selection is tested first, so a camera that is both selected and active gets the selected
      // style.
      const CameraGlyphStyle& style = selected                                      ? kSelectedCameraStyle
                                      : prim->getPath() == activeSceneCameraPath_ ? kActiveCameraStyle
                                                                                    : kOtherCameraStyle;
      // Remembers where this camera's segments begin, to count them after the helpers have
      // appended theirs.
      const size_t first = starts.size();
      const glm::vec3 position = camera->position();
      const glm::vec3 forward = camera->forward();
      const glm::vec3 up = camera->up();
      Scene::DebugGeometry::appendCameraGlyphWire(starts, ends, position, forward, up, style.size);
      if (selected) {
        // The lens is described by a size for an orthographic camera and by a vertical angle for a
        // perspective one, which the helper takes in radians.
        if (camera->projectionType() == Scene::CameraProjectionType::ORTHOGRAPHIC) {
          Scene::DebugGeometry::appendOrthographicFrustumWire(starts, ends, position, forward, up,
                                                              camera->orthographicSize(), aspect,
                                                              camera->nearPlane(), camera->farPlane());
        } else {
          Scene::DebugGeometry::appendPerspectiveFrustumWire(starts, ends, position, forward, up,
                                                             glm::radians(camera->verticalFovDegrees()), aspect,
                                                             camera->nearPlane(), camera->farPlane());
        }
      }
      // Keeps colors parallel to starts: if the camera took starts from 10 to 30 segments, 20
      // copies of its colour are added.
      colors.insert(colors.end(), starts.size() - first, style.color);
    });
  }
  // Clearing removes lines logged earlier under this path, for instance after the last camera was
  // hidden.
  if (starts.empty()) {
    clearDebugLines(kCameraOverlayPath);
    return;
  }
  logDebugLines(kCameraOverlayPath, starts, ends, colors, kOverlayLineWidth, false);
}

void App::renderSelectedLightOverlay() {
  // A hidden UI is treated as an empty selection, so both end in the clearing branch below.
  Scene::Prim* target = uiHidden ? nullptr : selectedManipulationTarget();
  std::shared_ptr<Scene::LightComponent> light;
  if (target != nullptr && target->getType() == Scene::PrimType::LIGHT) light = target->getLightComponent();
  if (!light || !light->isAttached()) {
    clearDebugLines(kLightOverlayPath);
    return;
  }
  std::vector<glm::vec3> starts;
  std::vector<glm::vec3> ends;
  switch (light->type()) {
    case Scene::LightType::POINT: {
      const Scene::PointLight point = light->pointLight();
      Scene::DebugGeometry::appendSphereWire(starts, ends, point.position, point.range, kLightWireSegments);
      break;
    }
    case Scene::LightType::SPOT: {
      const Scene::SpotLight spot = light->spotLight();
      Scene::DebugGeometry::appendConeWire(starts, ends, spot.position, spot.direction, spot.range,
                                           spot.outerConeAngle, kLightWireSegments);
      break;
    }
    case Scene::LightType::DIRECTIONAL: {
      // The arrow starts at the prim's world translation, which glm keeps in column 3 of the
      // matrix.
      const glm::vec3 origin(target->computeWorldMatrix()[3]);
      Scene::DebugGeometry::appendDirectionArrowWire(starts, ends, origin, light->directionalLight().direction,
                                                     kDirectionalArrowLength);
      break;
    }
  }
  if (starts.empty()) {
    clearDebugLines(kLightOverlayPath);
    return;
  }
  // One colour serves the whole shape, unlike the per-segment colours of the camera overlay.
  logDebugLines(kLightOverlayPath, starts, ends, {kLightOverlayColor}, kOverlayLineWidth, false);
}

void App::renderRecordingIndicator() {
  if (!frameCaptureActive) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot (1, 0) pins the window's top right corner, 18 pixels inside the work area. A work
  // area at (0, 20) that is 1280 wide puts that corner at (1262, 38).
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - 18.0f, viewport->WorkPos.y + 18.0f),
                          ImGuiCond_Always, ImVec2(1.0f, 0.0f));
  ImGui::SetNextWindowBgAlpha(0.55f);
  if (ImGui::Begin("##RecordingIndicator", nullptr, recordingIndicatorWindowFlags()))
    ImGui::TextColored(ImVec4(1.0f, 0.15f, 0.1f, 1.0f), "REC");
  // ImGui needs End after each Begin, even when Begin returned false.
  ImGui::End();
}

void App::renderShortcutHelp() {
  if (!shortcutHelpVisible) return;
  // The window fits its contents, so the minimum width leaves room for the stretched Action column
  // beside the fixed 140 of Input.
  ImGui::SetNextWindowSizeConstraints(ImVec2(360.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
  // ImGui writes false to shortcutHelpVisible when the close button is pressed, and the next call
  // returns early. The table is begun only if the window is open to drawing.
  if (ImGui::Begin("Keyboard & Mouse Help", &shortcutHelpVisible, ImGuiWindowFlags_AlwaysAutoResize) &&
      ImGui::BeginTable("ShortcutHelpTable", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH)) {
    ImGui::TableSetupColumn("Input", ImGuiTableColumnFlags_WidthFixed, 140.0f);
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    for (const HelpSection& section : helpSections(simulationHotkeysEnabled, hasSimulationResetHandler())) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextDisabled("%s", section.name);
      for (const HelpEntry& entry : section.entries) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(entry.input);
        ImGui::TableSetColumnIndex(1);
        ImGui::TextWrapped("%s", entry.action);
      }
    }
    // Unlike End, EndTable may be called only when BeginTable returned true, hence its place
    // inside the block.
    ImGui::EndTable();
  }
  ImGui::End();
}

}  // namespace HX
