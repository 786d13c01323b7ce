/*
 * Lays out the viewport window in layers: background, scene image, toolbox and camera label,
 * orientation widget, then the selection gizmo. The image rectangle fixed early in buildPanel
 * positions all the later layers. The widget may move the shared camera, and its activity flag is
 * published with the hover state before the gizmo is drawn. A collapsed or hidden window skips the
 * layers but still publishes, so the App does not keep stale hover flags.
 */
#include "ui/viewport_panel.h"

#include <algorithm>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "app/app.h"
#include "backend/graphics_device.h"
#include "foundation/camera.h"
#include "ui/icon_labels.h"

namespace HX {

namespace {

// The "##" part of an id is not displayed by ImGui but keeps the button's ID distinct from its
// siblings.
struct ModeButton {
  UI::Icon icon;
  const char* id;
  InteractionMode mode;
  const char* tooltip;
};
constexpr ModeButton kModeButtons[] = {
    {UI::Icon::POINTER, "##InspectMode", InteractionMode::INSPECT, "Inspect"},
    {UI::Icon::MOVE, "##EditMode", InteractionMode::EDIT, "Edit Transform"},
    {UI::Icon::HAND, "##ForceMode", InteractionMode::FORCE, "Apply Force"},
};

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

}  // namespace

ViewportPanel::ViewportPanel(App* a, Camera* c, std::string t, std::string label)
    : app(a), camera(c), cameraLabel(std::move(label)) {
  // These two members belong to the base class, so they cannot go in the initializer list.
  title = std::move(t);
  open = false;
}

void ViewportPanel::buildPanel() {
  // Cleared first, so that each early exit, here or in buildViewWidget, leaves them false.
  hovered = focused = viewWidgetActive = false;
  // ImGui requires End even when Begin returns false. The rectangle published here is the one from
  // the last full draw.
  if (!ImGui::Begin(title.c_str(), &open, 0)) {
    ImGui::End();
    publishState();
    return;
  }
  regionPos = ImGui::GetCursorScreenPos();
  regionSize = ImGui::GetContentRegionAvail();
  focused = ImGui::IsWindowFocused(0);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 regionEnd = add(regionPos, regionSize);
  draw->AddRectFilled(regionPos, regionEnd, ImGui::GetColorU32(ImGuiCol_WindowBg, 1.0f), 0.0f);
  draw->AddRect(regionPos, regionEnd, ImGui::GetColorU32(ImGuiCol_Border, 1.0f), 0.0f, 0, 1.0f);

  imagePos = regionPos;
  imageSize = regionSize;
  if (app) {
    Backend::Texture* t = app->getPresentedTexture();
    // The App renders the scene at the size of this image (the one drawn
    // last) with the camera's aspect following it, so the image fills the
    // whole region; in a frame in which the region changed size the
    // previous image is stretched over it once.
    if (t && t->getWidth() > 0 && t->getHeight() > 0 && regionSize.x > 1.0f && regionSize.y > 1.0f) {
      ImGui::SetCursorScreenPos(imagePos);
      // The v coordinates run from 1 to 0, which flips the texture vertically.
      ImGui::Image(static_cast<ImTextureID>(t->getNativeHandle()), imageSize, ImVec2(0, 1), ImVec2(1, 0));
    }
  }
  // The cursor goes back to the corner so the dummy item reserves the whole region, whether or not
  // an image was drawn; the overlays then place themselves freely.
  ImGui::SetCursorScreenPos(regionPos);
  ImGui::Dummy(ImVec2(std::max(1.0f, regionSize.x), std::max(1.0f, regionSize.y)));

  if (app) {
    buildToolbox();
    buildViewWidget();
  }
  // Tested without child flags, so the pointer over the toolbox, a child window, does not count as
  // being over the image.
  hovered = ImGui::IsWindowHovered(0) && ImGui::IsMouseHoveringRect(imagePos, add(imagePos, imageSize), true);
  // The App reads the state while drawing the gizmo: current before it.
  publishState();
  if (app && camera) app->renderSelectionGizmo(*camera, imagePos, imageSize, ImGui::GetWindowDrawList());
  ImGui::End();
}

void ViewportPanel::buildToolbox() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float s = style.ItemSpacing.x;
  const float b = ImGui::GetFrameHeight() + 2.0f * style.FramePadding.x;
  const ImVec2 p = add(imagePos, ImVec2(s, s));
  // As tall as five buttons although it holds three.
  const ImVec2 z(b + 2.0f * style.WindowPadding.x, 5.0f * b + 4.0f * style.ItemSpacing.y + 2.0f * style.WindowPadding.y);
  // Returning here also drops the camera label. With s = 8 and z.x = 46 the image must be at least
  // 62 pixels wide.
  if (imageSize.x < z.x + 2.0f * s || imageSize.y < z.y + 2.0f * s) return;

  ImGui::SetCursorScreenPos(p);
  // Gives the child the window's background; it must stay pushed until after EndChild, as the
  // buttons read it too.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_WindowBg]);
  if (ImGui::BeginChild("ViewportToolbox", z, ImGuiChildFlags_Borders,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    for (const ModeButton& m : kModeButtons) {
      char label[64];
      std::snprintf(label, sizeof label, "%s%s", UI::iconText(m.icon), m.id);
      const bool current = app->getInteractionMode() == m.mode;
      // ChildBg currently holds the pushed window colour, so buttons of inactive modes blend into
      // the toolbox and the current one stands out.
      ImGui::PushStyleColor(ImGuiCol_Button,
                            ImGui::GetStyle().Colors[current ? ImGuiCol_HeaderHovered : ImGuiCol_ChildBg]);
      if (ImGui::Button(label, ImVec2(b, b))) app->setInteractionMode(m.mode);
      ImGui::PopStyleColor();
      // Refers to the last submitted item, so no other item may come between the button and this
      // test.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayShort)) ImGui::SetTooltip("%s", m.tooltip);
    }
  }
  // Needed whatever BeginChild returned, unlike most ImGui Begin/End pairs.
  ImGui::EndChild();
  ImGui::PopStyleColor();

  const float x = p.x + z.x + s;
  const float t = ImGui::CalcTextSize(cameraLabel.c_str(), nullptr, false, -1.0f).x;
  // The label is shown whole or not at all: the text plus a right margin must fit beside the
  // toolbox.
  if (imagePos.x + imageSize.x >= x + t + s) {
    // On a plate of the toolbox's colour: over the scene (a light sky, say)
    // the disabled text colour alone is unreadable.
    const ImVec2 at(x, p.y + style.FramePadding.y);
    const ImVec2 pad(0.5f * style.FramePadding.x, 0.5f * style.FramePadding.y);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x - pad.x, at.y - pad.y),
                                              ImVec2(at.x + t + pad.x, at.y + ImGui::GetTextLineHeight() + pad.y),
                                              ImGui::GetColorU32(ImGuiCol_WindowBg), style.ChildRounding);
    ImGui::SetCursorScreenPos(at);
    ImGui::TextDisabled("%s", cameraLabel.c_str());
  }
}

void ViewportPanel::buildViewWidget() {
  using UI::ViewOrientationWidget;
  const float s = ImGui::GetStyle().ItemSpacing.x;
  const float q = ViewOrientationWidget::kHalfExtent;
  // With s = 8, q + s is 79.5, so the image must measure at least 159 pixels each way; the centre
  // then sits 79.5 from the top and right edges.
  if (!camera || imageSize.x < 2.0f * (q + s) || imageSize.y < 2.0f * (q + s)) return;
  const ImVec2 c(imagePos.x + imageSize.x - q - s, imagePos.y + q + s);
  const UpAxis up = camera->upAxis;
  glm::vec3 e = UI::toWidgetFrame(camera->getCameraPos(), up);
  const glm::vec3 g = UI::toWidgetFrame(camera->getTargetPos(), up);
  const glm::vec3 d = g - e;
  // Eye and target closer than 0.0001 give no usable view direction, and normalizing a zero vector
  // would yield NaN.
  if (glm::dot(d, d) <= 1e-8f) return;
  const glm::vec3 viewUp = UI::toWidgetFrame(camera->getCameraUpDir(), up);
  // Rebuilt from the camera on each draw, so the widget also follows camera moves made elsewhere.
  const glm::quat r = glm::quatLookAtRH(glm::normalize(d), glm::normalize(viewUp));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(imagePos, add(imagePos, imageSize), true);
  // At 0.01 radians per pixel, a drag of about 157 pixels is a quarter turn.
  const bool changed = viewWidget.rotate(e, r, g, c, 0.01f, UI::viewWidgetAxes(up), draw);
  draw->PopClipRect();
  viewWidgetActive = viewWidget.active();
  // Written back only on a change, so an idle widget never overwrites the camera with a value that
  // went through the permutation.
  if (changed) camera->setCameraPos(UI::fromWidgetFrame(e, up));
}

void ViewportPanel::publishState() {
  if (!app) return;
  ViewportPanelState& state = app->getViewportPanelState();
  // Read after Begin, which clears the flag when the user closes the window.
  state.open = open;
  state.imageMin[0] = imagePos.x;
  state.imageMin[1] = imagePos.y;
  state.imageSize[0] = imageSize.x;
  state.imageSize[1] = imageSize.y;
  state.imageHovered = hovered;
  state.viewOrientationInUse = viewWidgetActive;
}

}  // namespace HX
