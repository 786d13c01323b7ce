/*
 * Shows the active scene camera in an ImGui window and saves that view as a PNG at a chosen size.
 * Each draw refreshes the cached camera list when needed, finds the selection by path, draws the
 * controls and then the picture. The screenshot button only fills pending_ and raises
 * capturePending_; a later draw hands them to takeCapture before it renders its own preview,
 * because both use the one preview the App holds. The free functions turn modes into sizes and
 * aspects and touch no panel state.
 */
#include "ui/camera_view_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <epoxy/gl.h>

#include "app/app.h"
#include "backend/graphics_device.h"
#include "scene/prim.h"
#include "scene/scene_changes.h"
#include "scene/scene_backend.h"
#include "ui/icon_labels.h"
#include "ui/image_fit.h"
#include "ui/panel_guard.h"

namespace HX {

namespace {

constexpr const char* kAspectLabels[] = {"Free", "16:9", "4:3", "1:1", "Custom"};
// Indexed like the first four labels above. "Custom" has no entry here, so mode 4 must be handled
// before indexing.
constexpr float kAspects[] = {0.0f, 1.7777778f, 1.3333334f, 1.0f};
constexpr const char* kCaptureLabels[] = {"Panel", "FHD", "4K", "Custom"};

// A combo over `labels` storing the clicked index; an unknown value shows
// `fallback`'s label.
void modeCombo(const char* label, float width, int& value, const char* const* labels, int count, int fallback) {
  ImGui::SameLine(0, -1);
  ImGui::SetNextItemWidth(width);
  // An out-of-range value is shown as the fallback but stays stored until an entry is clicked.
  const int shown = value >= 0 && value < count ? value : fallback;
  if (!ImGui::BeginCombo(label, labels[shown], 0)) return;
  for (int i = 0; i < count; ++i) {
    if (ImGui::Selectable(labels[i], i == shown, 0, ImVec2(0, 0))) value = i;
    if (i == shown) ImGui::SetItemDefaultFocus();
  }
  ImGui::EndCombo();
}

void cameraDisplayName(const Scene::Prim* prim, char* out, size_t size) {
  if (!prim)
    std::snprintf(out, size, "None");
  else
    std::snprintf(out, size, "%s %s", UI::iconText(UI::Icon::CAMERA), prim->getPath().c_str());
}

// The largest side the OpenGL device renders and reads into; 16384 (a
// common limit) without a GL device.
int maxCaptureSide(App& app) {
  const Backend::GraphicsDevice* device = app.getGraphicsDevice();
  if (!device || device->getBackendType() != Backend::BackendType::OPENGL) return 16384;
  GLint texture = 0, renderbuffer = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  const int side = std::min(texture, renderbuffer);
  // A failed query leaves its zero in place, so the fallback covers that case too.
  return side > 0 ? side : 16384;
}

}  // namespace

CaptureSize captureSizeOf(int mode, CaptureSize panel, CaptureSize custom) {
  switch (mode) {
    case 0:
      return panel;
    case 2:
      return {3840, 2160};
    case 3:
      return {std::max(1, custom.width), std::max(1, custom.height)};
    default:
      return {1920, 1080};
  }
}

float previewAspectOf(int mode, float customAspect) {
  if (mode == 4) return customAspect > 0.01f ? customAspect : 0.01f;  // NaN too
  return mode >= 0 && mode < 4 ? kAspects[mode] : 0.0f;
}

// With maxSide 16384 and maxPixels 67108864, 16000 by 8000 passes the side limits but has
// 128000000 pixels. The scale becomes sqrt(67108864 / 128000000), about 0.724, which gives 11585
// by 5792. Both sides must be above zero because they are divisors; captureSizeOf gets or makes
// sides of at least 1 here.
CaptureSize limitCaptureSize(CaptureSize size, int maxSide, long long maxPixels) {
  double scale = 1.0;
  scale = std::min(scale, static_cast<double>(maxSide) / size.width);
  scale = std::min(scale, static_cast<double>(maxSide) / size.height);
  // Multiplied as doubles, since the product of two large int sides could overflow.
  const double pixels = static_cast<double>(size.width) * size.height;
  if (pixels > static_cast<double>(maxPixels)) scale = std::min(scale, std::sqrt(maxPixels / pixels));
  const auto side = [&](int s) {
    // The cast rounds down, which keeps the result within the limits. The minimum is applied last
    // and so wins over them, and a very thin size then loses its exact aspect.
    return std::max(App::kMinPreviewSide, std::min(static_cast<int>(s * scale), maxSide));
  };
  return {side(size.width), side(size.height)};
}

void collectCameraPrims(Scene::SceneBackend& scene, std::vector<Scene::Prim*>& out) {
  out.clear();
  Scene::Prim* root = scene.getRootPrim();
  if (!root) return;
  root->traverse([&out](Scene::Prim* p) {
    if (p->getType() == Scene::PrimType::CAMERA && p->hasCameraComponent()) out.push_back(p);
  });
  // Sorting by path keeps the combo's order independent of the traversal order.
  std::sort(out.begin(), out.end(), [](const Scene::Prim* a, const Scene::Prim* b) { return a->getPath() < b->getPath(); });
}

CameraViewPanel::CameraViewPanel(App* a, std::string t) : app(a) {
  title = std::move(t);
  // Both members are inherited, so they are assigned here and not in the initialiser list.
  open = false;
}

void CameraViewPanel::buildPanel() {
  // ImGui needs End after Begin even when Begin returns false for a collapsed or hidden window.
  if (!ImGui::Begin(title.c_str(), &open, 0)) {
    ImGui::End();
    return;
  }
  UI::guardedPanelBody([&] { buildBody(); });
  ImGui::End();
}

void CameraViewPanel::buildBody() {
  Scene::SceneBackend* scene = app ? app->getScene() : nullptr;
  if (!scene) {
    ImGui::TextDisabled("No scene");
    return;
  }
  // The list changes only with the scene's structure (prims added, removed,
  // (de)activated, components changed; before any prim is destroyed).
  const uint64_t structure = Scene::SceneChanges::now().structure;
  // cameras_ holds raw prim pointers, so this check must come before the first use of the list in
  // a draw. camerasScene_ starts null, which makes the first draw with a scene collect the
  // cameras.
  if (scene != camerasScene_ || structure != camerasStructure_) {
    collectCameraPrims(*scene, cameras_);
    camerasScene_ = scene;
    camerasStructure_ = structure;
  }
  // Looked up by path on each draw, so a change of active camera made elsewhere shows up here. It
  // stays null when the active path matches no listed camera.
  Scene::Prim* selected = nullptr;
  for (Scene::Prim* p : cameras_)
    if (p->getPath() == app->activeSceneCameraPath()) {
      selected = p;
      break;
    }

  char name[512];
  cameraDisplayName(selected, name, sizeof name);
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 360.0f));
  if (ImGui::BeginCombo("Camera", selected ? name : "No active scene camera", 0)) {
    for (Scene::Prim* p : cameras_) {
      // Remembered before the click is handled, because selected may change inside the loop while
      // the focus belongs to the row that was current when the list was drawn.
      const bool wasSelected = p == selected;
      cameraDisplayName(p, name, sizeof name);
      if (ImGui::Selectable(name, wasSelected, 0, ImVec2(0, 0))) {
        app->setActiveSceneCamera(p);
        selected = p;
      }
      if (wasSelected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  if (cameras_.empty()) {
    ImGui::TextDisabled("No CameraComponent in scene");
    return;
  }

  modeCombo("Aspect", 120.0f, aspectMode, kAspectLabels, 5, 0);
  if (aspectMode == 4) {
    ImGui::SameLine(0, -1);
    ImGui::SetNextItemWidth(100);
    ImGui::DragFloat("Custom", &customAspect, 0.01f, 0.01f, 100.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
  }
  modeCombo("Capture", 115.0f, captureMode, kCaptureLabels, 4, 1);
  if (captureMode == 3) {
    ImGui::SameLine(0, -1);
    ImGui::SetNextItemWidth(90);
    ImGui::InputInt("W", &customCaptureWidth, 0, 0, 0);
    ImGui::SameLine(0, -1);
    ImGui::SetNextItemWidth(90);
    ImGui::InputInt("H", &customCaptureHeight, 0, 0, 0);
    // The input fields accept zero and negative numbers, so both sides are raised to at least 1
    // before anything uses them.
    customCaptureWidth = std::max(1, customCaptureWidth);
    customCaptureHeight = std::max(1, customCaptureHeight);
  }
  ImGui::SameLine(0, -1);
  char button[64];
  std::snprintf(button, sizeof button, "%s##CameraViewScreenshot", UI::iconText(UI::Icon::CAMERA));
  // Only noted here: the capture also needs the preview's size and aspect, which are worked out
  // further down.
  const bool clicked = ImGui::Button(button, ImVec2(0, 0));
  if (ImGui::IsItemHovered(0)) ImGui::SetTooltip("Save Camera View screenshot");

  if (!selected) {
    // Drops a queued capture, which would otherwise fire for whichever camera is picked next.
    capturePending_ = false;
    ImGui::TextDisabled("Select a camera to preview");
    return;
  }

  ImVec2 p = ImGui::GetCursorScreenPos();
  ImVec2 size = ImGui::GetContentRegionAvail();
  const float a = previewAspectOf(aspectMode, customAspect);
  // An aspect of 0 means Free and keeps the whole remaining area. Areas of one pixel or less skip
  // the fit.
  if (a > 0.0f && size.x > 1.0f && size.y > 1.0f) {
    const UI::FittedImage fit = UI::fitImage(p, size, a);
    p = fit.pos;
    size = fit.size;
  }
  // At least 1 per side, also because the Panel capture mode later divides this width by this
  // height.
  const int pw = std::max(1, static_cast<int>(size.x));
  const int ph = std::max(1, static_cast<int>(size.y));

  // A capture queued by the last frame's click renders the preview at the
  // capture size: taken before this frame's preview, so the texture drawn
  // below is the panel-sized one.
  if (capturePending_) {
    // Cleared before the call, so a capture that throws is not repeated on the following draws.
    capturePending_ = false;
    takeCapture(pending_);
  }
  Backend::Texture* t = app->renderActiveSceneCameraPreview(pw, ph, a);
  if (!t || t->getWidth() < 1 || t->getHeight() < 1) {
    ImGui::TextDisabled("Camera preview unavailable");
    return;
  }
  if (clicked) {
    const CaptureSize c = captureSizeOf(captureMode, {pw, ph}, {customCaptureWidth, customCaptureHeight});
    // Free has no aspect of its own, so the capture's is used: 4K gives 3840 / 2160, about 1.78.
    // With 1:1 the size stays 3840 by 2160 and the aspect passed on is 1.0.
    pending_ = {c, a > 0.0f ? a : static_cast<float>(c.width) / static_cast<float>(c.height)};
    capturePending_ = true;
  }

  imagePos = p;
  imageSize = size;
  ImGui::SetCursorScreenPos(imagePos);
  // The vertical texture coordinate runs from 1 at the top to 0 at the bottom, which turns the
  // bottom-up image upright.
  ImGui::Image(static_cast<ImTextureID>(t->getNativeHandle()), imageSize, ImVec2(0, 1), ImVec2(1, 0));
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  // Moves the cursor back over the image, so the path and the status line are drawn on top of it.
  ImGui::SetCursorScreenPos(ImVec2(imagePos.x + spacing.x, imagePos.y + spacing.y));
  ImGui::TextDisabled("%s", selected->getPath().c_str());
  if (!statusMessage.empty()) {
    ImGui::SetCursorScreenPos(
        ImVec2(imagePos.x + spacing.x, imagePos.y + spacing.y + ImGui::GetTextLineHeightWithSpacing()));
    ImGui::TextDisabled("%s", statusMessage.c_str());
  }
}

void CameraViewPanel::takeCapture(const PendingCapture& capture) {
  const CaptureSize size = limitCaptureSize(capture.size, maxCaptureSide(*app), kMaxCapturePixels);
  // The preview at the capture size first: the App writes the preview it
  // holds.
  app->renderActiveSceneCameraPreview(size.width, size.height, capture.aspect);
  const bool ok = app->writeActiveSceneCameraPreviewPNG(size.width, size.height, capture.aspect);
  statusMessage = ok ? "Saved Camera View screenshot" : "Failed to save screenshot";
  // Compared with the requested size, so the notice also appears when a side was raised to the
  // minimum.
  if (size.width != capture.size.width || size.height != capture.size.height) {
    char limited[96];
    std::snprintf(limited, sizeof limited, "Capture size limited to %d\xC3\x97%d; ", size.width, size.height);
    statusMessage.insert(0, limited);
  }
}

}  // namespace HX
