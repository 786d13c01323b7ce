/*
 * Draws the main menu bar and turns clicks into changes to the scene, the layout and the App. Each
 * frame buildPanel opens the bar, draws the menus under a guard, then the layout buttons and the
 * frame rate, and closes it. The Add items find a free path, define a prim there, fill it in and
 * select it. Layout mode and open panels are not stored here: ticks and highlights are read back
 * from the panel manager.
 */
#include "ui/menu_bar_panel.h"

#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <imgui.h>

#include "app/app.h"
#include "scene/prim.h"
#include "scene/scene_backend.h"
#include "ui/editor_app_services.h"
#include "ui/icon_labels.h"
#include "ui/panel_guard.h"
#include "ui/panel_manager.h"

namespace HX {

namespace {

// Compared with squared lengths, so a vector shorter than 1e-4 counts as zero; for the cross
// product of two unit vectors it means an angle below about 1e-4 radians.
constexpr float kDegenerate = 1e-8f;

// `id` starts with "##", which ImGui leaves out of the drawn text but still hashes, so a button
// shows its icon alone and keeps an ID of its own.
struct LayoutButton {
  UILayoutMode mode;
  UI::Icon icon;
  const char* id;
  const char* tooltip;
};
constexpr LayoutButton kLayoutButtons[] = {
    {UILayoutMode::VIEWER, UI::Icon::EYE, "##ViewerLayout", "Viewer Mode"},
    {UILayoutMode::EDITOR, UI::Icon::EDITOR, "##EditorLayout", "Editor Mode"},
    {UILayoutMode::OVERLAY, UI::Icon::LAYERS, "##OverlayLayout", "Overlay Mode"},
};

struct ModeItem {
  const char* label;
  UILayoutMode mode;
};
constexpr ModeItem kModeItems[] = {
    {"Viewer", UILayoutMode::VIEWER}, {"Editor", UILayoutMode::EDITOR}, {"Overlay", UILayoutMode::OVERLAY}};

// The View menu's panel toggles: the view panels (EDITOR only) first.
constexpr const char* kViewPanels[] = {"Viewport", "Camera View"};
// These strings are both the menu text and the key given to isPanelOpen and setPanelOpen, so
// rewording one also changes which panel it addresses.
constexpr const char* kToolPanels[] = {"Scene", "Renderer Debug", "Performance", "Inspector"};

}  // namespace

std::string nextScenePath(Scene::SceneBackend* backend, const std::string& base) {
  if (!backend || !backend->getPrimAtPath(base)) return base;
  // Unbounded: a fixed cap would hand out a taken path, which definePrim
  // would return as the existing prim and re-target.
  for (unsigned long long n = 1;; ++n) {
    // With "/lights/point" and "/lights/point_1" taken, n = 1 is refused and n = 2 gives
    // "/lights/point_2".
    std::string candidate = base + "_" + std::to_string(n);
    if (!backend->getPrimAtPath(candidate)) return candidate;
  }
}

void setCameraWorldOrientation(Scene::Prim& prim, const glm::vec3& forward, const glm::vec3& up) {
  if (glm::dot(forward, forward) < kDegenerate || glm::dot(up, up) < kDegenerate) return;
  const glm::vec3 f = glm::normalize(forward);
  const glm::vec3 u = glm::normalize(up);
  glm::vec3 r = glm::cross(f, u);
  // Parallel vectors leave no side axis, for example a view straight down with a vertical up;
  // normalising r would divide by zero.
  if (glm::dot(r, r) < kDegenerate) return;
  r = glm::normalize(r);
  // The given up need not be perpendicular to forward; u2 is the part of it that is. Forward (0,
  // 0, -1) with up (0, 1, 0) gives r = (1, 0, 0) and u2 = (0, 1, 0), the identity rotation.
  const glm::vec3 u2 = glm::normalize(glm::cross(r, f));
  prim.setWorldRotation(glm::quatLookAtRH(f, u2));
}

void addCameraPrim(App* app) {
  Scene::SceneBackend* backend = app ? app->getScene() : nullptr;
  if (!backend) return;
  Scene::Prim* prim = backend->definePrim(nextScenePath(backend, "/cameras/camera"), Scene::PrimType::CAMERA);
  if (!prim) return;
  const Camera& camera = app->getCamera();
  // The eye is a world position: under a moved "/cameras" a local
  // translation would put the camera elsewhere.
  prim->setWorldTranslation(camera.getCameraPos());
  setCameraWorldOrientation(*prim, camera.getCameraLookDir(), camera.getCameraUpDir());
  prim->addCameraComponent();
  UI::selectPrim(*app, prim);
}

void addLightPrim(App* app, Scene::LightType type) {
  Scene::SceneBackend* backend = app ? app->getScene() : nullptr;
  if (!backend) return;
  // A type other than POINT and SPOT is named and filled in as directional, here and in the
  // branches below.
  const char* name = type == Scene::LightType::POINT  ? "point"
                     : type == Scene::LightType::SPOT ? "spot"
                                                      : "directional";
  Scene::Prim* prim = backend->definePrim(nextScenePath(backend, std::string("/lights/") + name), Scene::PrimType::LIGHT);
  if (!prim) return;
  if (type == Scene::LightType::POINT) {
    Scene::PointLight light;
    light.position = {0.0f, 2.0f, 2.0f};
    light.color = {1.0f, 1.0f, 1.0f};
    light.intensity = 1.0f;
    light.range = 10.0f;
    prim->setPointLight(light);
  } else if (type == Scene::LightType::SPOT) {
    Scene::SpotLight light;
    light.position = {0.0f, 2.0f, 2.0f};
    light.direction = {0.0f, -0.70710677f, -0.70710677f};
    light.color = {1.0f, 1.0f, 1.0f};
    light.intensity = 1.0f;
    light.range = 10.0f;
    light.innerConeAngle = 0.34906584f;
    light.outerConeAngle = 0.5235988f;
    prim->setSpotLight(light);
  } else {
    // Starts from the light the renderer is using now instead of fixed numbers.
    prim->setDirectionalLight(Scene::DirectionalLight(app->getRenderer().light()));
  }
  UI::selectPrim(*app, prim);
}

MenuBarPanel::MenuBarPanel(App* a) : app(a) {
  title = "Menu Bar";
  open = true;
}

void MenuBarPanel::buildPanel() {
  // EndMainMenuBar may be called only when BeginMainMenuBar returned true.
  if (!ImGui::BeginMainMenuBar()) return;
  UI::guardedPanelBody([&] { drawMenus(); });
  // Outside the guard, so the layout buttons and frame rate are still drawn when a menu action
  // throws.
  drawRightCluster();
  ImGui::EndMainMenuBar();
}

void MenuBarPanel::drawMenus() {
  if (ImGui::BeginMenu("File", true)) {
    // No scene file service exists yet: shown, but not offered as working.
    ImGui::MenuItem("New Scene", nullptr, false, false);
    ImGui::MenuItem("Open...", nullptr, false, false);
    ImGui::Separator();
    ImGui::MenuItem("Save", nullptr, false, false);
    if (ImGui::MenuItem("Exit") && app) app->requestClose();
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Add", true)) {
    if (ImGui::MenuItem("Camera")) addCameraPrim(app);
    if (ImGui::BeginMenu("Light", true)) {
      if (ImGui::MenuItem("Directional")) addLightPrim(app, Scene::LightType::DIRECTIONAL);
      if (ImGui::MenuItem("Point")) addLightPrim(app, Scene::LightType::POINT);
      if (ImGui::MenuItem("Spot")) addLightPrim(app, Scene::LightType::SPOT);
      ImGui::EndMenu();
    }
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Settings", true)) ImGui::EndMenu();
  if (ImGui::BeginMenu("View", true)) {
    if (app) {
      PanelManager& manager = app->getPanelManager();
      // Read once, so a mode picked in the submenu below changes the list of panels from the next
      // frame on.
      const UILayoutMode mode = manager.getLayoutMode();
      if (ImGui::BeginMenu("Layout Mode", true)) {
        for (const ModeItem& item : kModeItems)
          if (ImGui::MenuItem(item.label, nullptr, mode == item.mode, true)) manager.setLayoutMode(item.mode);
        ImGui::EndMenu();
      }
      ImGui::Separator();
      bool viewOpen[std::size(kViewPanels)];
      bool toolOpen[std::size(kToolPanels)];
      for (size_t i = 0; i < std::size(kViewPanels); ++i) viewOpen[i] = manager.isPanelOpen(kViewPanels[i]);
      for (size_t i = 0; i < std::size(kToolPanels); ++i) toolOpen[i] = manager.isPanelOpen(kToolPanels[i]);
      if (mode == UILayoutMode::EDITOR)
        for (size_t i = 0; i < std::size(kViewPanels); ++i)
          if (ImGui::MenuItem(kViewPanels[i], nullptr, viewOpen[i], true))
            manager.setPanelOpen(kViewPanels[i], !viewOpen[i]);
      for (size_t i = 0; i < std::size(kToolPanels); ++i)
        if (ImGui::MenuItem(kToolPanels[i], nullptr, toolOpen[i], true))
          manager.setPanelOpen(kToolPanels[i], !toolOpen[i]);
      ImGui::Separator();
      if (ImGui::MenuItem("Reset Dock Layout")) manager.resetLayout();
    }
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Help", true)) {
    const bool help = app ? UI::shortcutHelpFlag(*app) : false;
    // ImGui only prints the "?" beside the item; it does not react to the key.
    if (ImGui::MenuItem("Keyboard & Mouse Help", "?", help, app != nullptr) && app) UI::shortcutHelpFlag(*app) = !help;
    ImGui::EndMenu();
  }
}

void MenuBarPanel::drawRightCluster() {
  char text[32];
  std::snprintf(text, sizeof text, "FPS: %d", static_cast<int>(ImGui::GetIO().Framerate));
  const ImGuiStyle& s = ImGui::GetStyle();
  const float h = ImGui::GetFrameHeight();
  const float sp = s.ItemSpacing.x;
  const float w = ImGui::CalcTextSize(text).x;
  // Room for three buttons of width h, two gaps of sp, one of 2 * sp before the text, and the
  // text. In a bar 1000 wide with h = 20, sp = 8, w = 60 and padding 4, x = 844.
  const float x = ImGui::GetWindowWidth() - (3.0f * h + 4.0f * sp + w) - s.FramePadding.x;
  // Moves right only: in a narrow window the cluster follows the menus instead of covering them.
  if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
  if (app) {
    PanelManager& manager = app->getPanelManager();
    for (size_t i = 0; i < std::size(kLayoutButtons); ++i) {
      const LayoutButton& b = kLayoutButtons[i];
      char label[48];
      std::snprintf(label, sizeof label, "%s%s", UI::iconText(b.icon), b.id);
      const bool current = manager.getLayoutMode() == b.mode;
      ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(current ? ImGuiCol_HeaderHovered : ImGuiCol_MenuBarBg));
      if (ImGui::Button(label, ImVec2(h, 0))) manager.setLayoutMode(b.mode);
      ImGui::PopStyleColor();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayShort)) ImGui::SetTooltip("%s", b.tooltip);
      ImGui::SameLine(0.0f, i + 1 < std::size(kLayoutButtons) ? sp : 2.0f * sp);
    }
  }
  ImGui::TextDisabled("%s", text);
  ImGui::Spacing();
}

}  // namespace HX
