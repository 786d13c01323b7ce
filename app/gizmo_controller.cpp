/*
 * Turns the picked operation and space into the gizmo layer's mask and mode, then lets that layer
 * edit the caller's matrix in place.
 */
#include "app/gizmo_controller.h"

#include "foundation/camera.h"

namespace HX {

int GizmoController::operationMask(GizmoOperation operation) {
  switch (operation) {
    case GizmoOperation::TRANSLATE:
      return Gizmo::TRANSLATE;
    case GizmoOperation::ROTATE:
      return Gizmo::ROTATE;
    case GizmoOperation::SCALE:
      return Gizmo::SCALE;
    case GizmoOperation::UNIVERSAL:
      return Gizmo::UNIVERSAL;
    case GizmoOperation::TRANSLATE_ROTATE:
    default:
      // An enum value outside the named ones also ends here, so the mask is never empty.
      return Gizmo::TRANSLATE | Gizmo::ROTATE;
  }
}

Gizmo::Mode GizmoController::mode(GizmoSpace space) {
  return space == GizmoSpace::LOCAL ? Gizmo::LOCAL : Gizmo::WORLD;
}

bool GizmoController::manipulateTransform(Camera& camera, glm::mat4& matrix, float x, float y, float width,
                                          float height, ImDrawList* drawList) const {
  // The setters return nothing to pass on: they leave state in the gizmo layer, so they must run
  // before manipulate.
  Gizmo::setOrthographic(false);
  if (drawList) Gizmo::setDrawList(drawList);
  Gizmo::setRect(x, y, width, height);
  return Gizmo::manipulate(camera.viewMatrix, camera.projMatrix, operationMask(operation), mode(space), matrix);
}

}  // namespace HX
