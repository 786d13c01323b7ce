#pragma once
// The viewport's view-orientation widget: three world axes and six end
// circles seen from the camera, drawn on an ImGui draw list at a centre.
// Dragging it orbits the camera's eye about its target (yaw about the up
// axis, pitch about the view's right axis, distance kept, pitch stopping
// short of the poles); a click on an end circle puts the eye on that axis at
// the same distance. The widget works in a frame whose second axis is up:
// Z-up worlds are permuted in and out (`toWidgetFrame`/`fromWidgetFrame`).
// Sizes in pixels, angles in radians. Loop thread, inside the UI frame.

#include <array>
#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <imgui.h>

#include "foundation/base_utils.h"

namespace HX::UI {

// One widget axis: its colour (packed 0xAABBGGRR) and end labels.
struct ViewWidgetAxis {
  uint32_t color;
  const char* positiveLabel;
  const char* negativeLabel;
};

// World X is red, Y green, Z blue whatever the up axis.
const std::array<ViewWidgetAxis, 3>& viewWidgetAxes(UpAxis up);
// Z up: (x, y, z) -> (y, z, x) and back (u, v, w) -> (w, u, v); X and Y
// pass unchanged.
glm::vec3 toWidgetFrame(const glm::vec3& world, UpAxis up);
glm::vec3 fromWidgetFrame(const glm::vec3& widget, UpAxis up);

class ViewOrientationWidget {
 public:
  static constexpr float kScale = 0.5f;
  static constexpr float kAxisLength = 128.0f * kScale;  // centre to end-circle centre
  static constexpr float kCircleRadius = 15.0f * kScale;
  static constexpr float kHalfExtent = kAxisLength + kCircleRadius;  // 71.5
  static constexpr float kPoleMargin = 0.01f;  // pitch stops this short of straight up or down

  // Draws the widget for a camera at `eye` looking at `target` (both in the
  // widget frame) with orientation `view` (camera to widget frame, as
  // glm::quatLookAtRH gives it), handles the pointer, and returns true when
  // `eye` was changed. `radiansPerPixel` is the orbit speed of a drag.
  bool rotate(glm::vec3& eye, const glm::quat& view, const glm::vec3& target, ImVec2 centre, float radiansPerPixel,
              const std::array<ViewWidgetAxis, 3>& axes, ImDrawList* drawList);

  // The pointer is over the widget, or a drag that began on it is going on.
  bool active() const { return hovered_ || dragging_; }
  bool hovered() const { return hovered_; }
  bool dragging() const { return dragging_; }

 private:
  bool hovered_ = false;
  bool dragging_ = false;
  bool moved_ = false;
  int pressedEnd_ = -1;  // end circle under the press: axis * 2 + (negative ? 1 : 0)
};

}  // namespace HX::UI
