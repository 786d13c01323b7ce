/*
 * Projects three axes orthographically into a cross with six end circles and turns pointer input
 * on it into a new eye position. Each call places the ends, finds the one under the pointer,
 * advances the press, drag or release, and then paints. The drawing uses the orientation passed
 * in, so a changed eye shows only when the caller supplies a matching orientation. The press state
 * lives in the object between calls, and ImGui's active ID reserves the pointer for the drag.
 */
#include "ui/view_orientation_widget.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <imgui_internal.h>

namespace HX::UI {

namespace {

constexpr uint32_t kRed = IM_COL32(233, 62, 85, 255);
constexpr uint32_t kGreen = IM_COL32(140, 206, 40, 255);
constexpr uint32_t kBlue = IM_COL32(49, 155, 249, 255);
constexpr uint32_t kHoverDisc = IM_COL32(255, 255, 255, 40);
constexpr uint32_t kLabel = IM_COL32(20, 20, 20, 255);
constexpr uint32_t kHoverRing = IM_COL32(255, 255, 255, 255);
constexpr float kLineThickness = 3.0f;

// Entries follow the widget frame, matching toWidgetFrame: with Z up, slot 0 is world Y, slot 1
// world Z and slot 2 world X.
const std::array<ViewWidgetAxis, 3> kZUpAxes{{{kGreen, "Y", "-Y"}, {kBlue, "Z", "-Z"}, {kRed, "X", "-X"}}};
const std::array<ViewWidgetAxis, 3> kYUpAxes{{{kRed, "X", "-X"}, {kGreen, "Y", "-Y"}, {kBlue, "Z", "-Z"}}};

// A negative end: the axis colour at 60 % brightness.
uint32_t dimmed(uint32_t c) {
  // Multiplying before dividing keeps the integer precision: 233 gives 699 / 5 = 139.
  const auto scale = [c](int shift) { return ((c >> shift) & 0xFFu) * 3u / 5u; };
  return IM_COL32(scale(IM_COL32_R_SHIFT), scale(IM_COL32_G_SHIFT), scale(IM_COL32_B_SHIFT), 255);
}

float lengthSquared(ImVec2 v) { return v.x * v.x + v.y * v.y; }

// The index travels with the position because the depth sort loses the array order.
struct End {
  ImVec2 screen;
  float depth;  // toward the viewer positive
  int index;    // axis * 2 + (negative ? 1 : 0)
};

}  // namespace

const std::array<ViewWidgetAxis, 3>& viewWidgetAxes(UpAxis up) { return up == UpAxis::Z ? kZUpAxes : kYUpAxes; }

// A cyclic shift, so right-handed axes stay right-handed; swapping two components would mirror the
// view.
glm::vec3 toWidgetFrame(const glm::vec3& v, UpAxis up) { return up == UpAxis::Z ? glm::vec3(v.y, v.z, v.x) : v; }

glm::vec3 fromWidgetFrame(const glm::vec3& v, UpAxis up) { return up == UpAxis::Z ? glm::vec3(v.z, v.x, v.y) : v; }

bool ViewOrientationWidget::rotate(glm::vec3& eye, const glm::quat& view, const glm::vec3& target, ImVec2 centre,
                                   float radiansPerPixel, const std::array<ViewWidgetAxis, 3>& axes,
                                   ImDrawList* drawList) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiIO& io = g.IO;
  const ImGuiID id = ImGui::GetID("##ViewOrientationWidget");
  // The conjugate of a unit quaternion is its inverse, so this takes widget-frame vectors into
  // camera space.
  const glm::quat toView = glm::conjugate(view);

  std::array<End, 6> ends{};
  for (int a = 0; a < 3; ++a) {
    glm::vec3 unit(0.0f);
    unit[a] = 1.0f;
    const glm::vec3 v = toView * unit;
    // Screen y grows downward, hence the minus. The camera looks along -z, so a larger v.z is
    // nearer the viewer.
    const ImVec2 offset(v.x * kAxisLength, -v.y * kAxisLength);
    ends[static_cast<size_t>(a * 2)] = {ImVec2(centre.x + offset.x, centre.y + offset.y), v.z, a * 2};
    ends[static_cast<size_t>(a * 2 + 1)] = {ImVec2(centre.x - offset.x, centre.y - offset.y), -v.z, a * 2 + 1};
  }
  // Back to front, so near circles paint over far ones; the hit test walks the same order in
  // reverse.
  std::sort(ends.begin(), ends.end(), [](const End& l, const End& r) { return l.depth < r.depth; });

  const ImVec2 mouse = io.MousePos;
  int hoveredEnd = -1;
  for (auto it = ends.rbegin(); it != ends.rend() && hoveredEnd < 0; ++it)  // front-most first
    if (lengthSquared(ImVec2(mouse.x - it->screen.x, mouse.y - it->screen.y)) <= kCircleRadius * kCircleRadius)
      hoveredEnd = it->index;
  const bool onDisc = lengthSquared(ImVec2(mouse.x - centre.x, mouse.y - centre.y)) <= kHalfExtent * kHalfExtent;
  // While another ImGui item is active, for example a slider being dragged, the widget does not
  // react.
  const bool free = g.ActiveId == 0 || g.ActiveId == id;
  hovered_ = ImGui::IsWindowHovered(0) && free && (onDisc || hoveredEnd >= 0);

  bool changed = false;
  if (!dragging_ && hovered_ && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    dragging_ = true;
    moved_ = false;
    pressedEnd_ = hoveredEnd;
    ImGui::SetActiveID(id, g.CurrentWindow);
  }
  if (dragging_) {
    // ImGui drops an active ID that is not kept alive in a frame, so this runs on every call of
    // the drag.
    ImGui::KeepAliveID(id);
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    const glm::vec3 offset = eye - target;
    const float distance = glm::length(offset);
    if (!io.MouseDown[ImGuiMouseButton_Left]) {
      // A click needs a press without movement, released on the same end; a press on the bare disc
      // has pressedEnd_ -1 and does nothing.
      if (!moved_ && pressedEnd_ >= 0 && pressedEnd_ == hoveredEnd && distance > 0.0f) {
        const int axis = pressedEnd_ / 2;
        const float sign = pressedEnd_ % 2 ? -1.0f : 1.0f;
        glm::vec3 dir(0.0f);
        dir[axis] = sign;
        if (axis == 1) {  // on the up axis the look-at needs a horizontal part
          glm::vec3 h(offset.x, 0.0f, offset.z);
          // Keeps the current heading; an eye straight above or below has none, so +z stands in.
          // Both parts are perpendicular unit vectors, so the sum is unit length: at distance 10
          // the eye lands about 0.1 beside the axis.
          h = glm::dot(h, h) > 1e-12f ? glm::normalize(h) : glm::vec3(0.0f, 0.0f, 1.0f);
          dir = std::sin(kPoleMargin) * h + std::cos(kPoleMargin) * dir;
        }
        eye = target + dir * distance;
        changed = true;
      }
      dragging_ = false;
      pressedEnd_ = -1;
      if (g.ActiveId == id) ImGui::ClearActiveID();
    } else if ((io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) && distance > 0.0f) {
      moved_ = true;
      glm::vec3 o = glm::angleAxis(-io.MouseDelta.x * radiansPerPixel, up) * offset;
      // Angle from straight up, unaffected by the yaw. Rounding can push the ratio past 1, where
      // acos would give NaN.
      const float polar = std::acos(std::clamp(o.y / distance, -1.0f, 1.0f));
      // With polar 0.05 and 10 pixels down at 0.01 per pixel, -0.05 is clamped to 0.01 and the eye
      // turns by -0.04.
      const float wanted = std::clamp(polar - io.MouseDelta.y * radiansPerPixel, kPoleMargin,
                                      glm::pi<float>() - kPoleMargin);
      glm::vec3 right = glm::cross(up, o);
      // With the eye on the up axis the cross product vanishes and cannot be normalized, so the
      // camera's own right axis is used.
      if (glm::dot(right, right) < 1e-12f) right = view * glm::vec3(1.0f, 0.0f, 0.0f);
      o = glm::angleAxis(wanted - polar, glm::normalize(right)) * o;
      // Rescaling to the starting distance stops rounding from creeping in over a long drag.
      eye = target + glm::normalize(o) * distance;
      changed = true;
    }
  }

  // Pointer handling is already done here, so a null draw list suppresses only the painting.
  if (!drawList) return changed;
  if (hovered_ || dragging_) drawList->AddCircleFilled(centre, kHalfExtent, kHoverDisc);
  ImFont* font = ImGui::GetFont();
  const float fontSize = ImGui::GetFontSize() * 0.8f;
  for (const End& e : ends) {
    const ViewWidgetAxis& axis = axes[static_cast<size_t>(e.index / 2)];
    const bool negative = e.index % 2 != 0;
    if (!negative) drawList->AddLine(centre, e.screen, axis.color, kLineThickness);
    drawList->AddCircleFilled(e.screen, kCircleRadius, negative ? dimmed(axis.color) : axis.color);
    if (e.index == hoveredEnd && hovered_) drawList->AddCircle(e.screen, kCircleRadius, kHoverRing, 0, 1.5f);
    const char* label = negative ? axis.negativeLabel : axis.positiveLabel;
    const ImVec2 size = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, label);
    drawList->AddText(font, fontSize, ImVec2(e.screen.x - size.x * 0.5f, e.screen.y - size.y * 0.5f), kLabel, label);
  }
  return changed;
}

}  // namespace HX::UI
