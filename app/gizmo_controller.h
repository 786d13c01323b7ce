#pragma once
// The App's transform gizmo: the operation and space the user picked, mapped
// onto the gizmo layer's operation mask and mode, and the call that draws
// and drags it for one matrix in one UI frame.
//
// Matrices column-major (world), the rectangle in UI screen coordinates.
// Needs an open UI frame; one thread. Nothing throws.

#include <glm/mat4x4.hpp>
#include <imgui.h>

#include "app/app_types.h"
#include "ui/gizmo.h"

namespace HX {

class Camera;

struct GizmoController {
  GizmoOperation operation = GizmoOperation::TRANSLATE_ROTATE;
  GizmoSpace space = GizmoSpace::WORLD;

  // TRANSLATE 7, ROTATE 120, SCALE 896, TRANSLATE_ROTATE 127, UNIVERSAL
  // 1023; any other value 127.
  static int operationMask(GizmoOperation operation);
  // LOCAL 0, WORLD 1.
  static Gizmo::Mode mode(GizmoSpace space);

  // A gizmo handle is held.
  bool isUsing() const { return Gizmo::isUsing(); }
  // Draws the gizmo over (x, y, width, height) into drawList (the current
  // one when null) with the camera's matrices, perspective; true when the
  // user's drag changed `matrix` this frame.
  bool manipulateTransform(Camera& camera, glm::mat4& matrix, float x, float y, float width, float height,
                           ImDrawList* drawList) const;
};

}  // namespace HX
