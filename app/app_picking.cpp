// Picking, selection, force drag and the selection gizmo of the App.
//
// Every pick the App keeps (selection, last pick, grabbed pick) carries a
// PrimHandle next to its raw prim: prims may be destroyed by the scene API
// without the App knowing, so a pick whose handle no longer resolves to its
// prim is dropped before it is used or handed to a hook.

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <imgui.h>

#include "app/app.h"
#include "foundation/glm_utils.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "scene/selection_component.h"

namespace HX {

namespace {

// The selection component's flag, true for a prim without one.
template <typename Flag>
bool allows(const Scene::Prim* prim, Flag flag) {
  // A null prim passes, so a hit that carries no prim is not refused here.
  const auto component = prim ? prim->getSelectionComponent() : nullptr;
  return !component || ((*component).*flag)();
}

// A kept pick whose prim is gone: its handle no longer resolves to it.
bool stale(const RayPickResult& pick, const Scene::PrimHandle& handle) {
  // A pick without a prim is never stale. The raw pointer is only compared, not dereferenced,
  // because the prim may already be destroyed.
  return pick.prim != nullptr && handle.get() != pick.prim;
}

// The prim the gizmo moves for a pick, or null when any check refuses it.
Scene::Prim* manipulationTarget(const RayPickResult& pick) {
  if (!pick.hit || pick.transform_source != TransformSource::SCENE_GRAPH || !pick.prim) return nullptr;
  Scene::Prim* target = pick.prim->resolveManipulationTarget();
  if (!target || !target->isActiveInHierarchy()) return nullptr;
  // The picked prim and the prim that would move can differ, so both must permit it.
  if (!allows(pick.prim, &Scene::SelectionComponent::isManipulatable)) return nullptr;
  if (!allows(target, &Scene::SelectionComponent::isManipulatable)) return nullptr;
  return target;
}

}  // namespace

RayPickResult App::noHit() {
  RayPickResult none;
  none.distance = 0.0f;
  return none;
}

// ---- Kept picks ----

void App::storeSelection(const RayPickResult& pick) {
  selection = pick;
  // The handle must be replaced together with the pick, or stale() would compare the new prim with
  // the old handle.
  selectionPrim = Scene::PrimHandle(pick.prim);
}

void App::storeLastPick(const RayPickResult& pick) {
  lastPick = pick;
  lastPickPrim = Scene::PrimHandle(pick.prim);
}

bool App::hasSelection() const { return selection.hit && !stale(selection, selectionPrim); }

void App::clearSelection() { storeSelection(noHit()); }

void App::resetLastPick() { storeLastPick(noHit()); }

// The state is cleared before the hook runs, so a hook that calls this again returns at the first
// check instead of recursing.
void App::endForceDrag() {
  if (!forceDragActive) return;
  forceDragActive = false;
  forceDragPick = noHit();
  forceDragPrim = Scene::PrimHandle();
  onForceDragEnd();
}

void App::dropRemovedPicks() {
  if (stale(selection, selectionPrim)) clearSelection();
  if (stale(lastPick, lastPickPrim)) resetLastPick();
  // Going through endForceDrag makes onForceDragEnd run for a removed prim too, not only for a
  // button release.
  if (forceDragActive && stale(forceDragPick, forceDragPrim)) endForceDrag();
}

// ---- Rays and picks ----

Geometry::Ray App::getMouseRay() const {
  Geometry::Ray ray;
  glm::vec2 p(0.0f);
  if (!cursorNDC(p)) return ray;
  const glm::mat4 inverseProjection = glm::inverse(projectionMatrix);
  const glm::mat4 inverseView = glm::inverse(viewMatrix);
  // Unprojects the cursor at one NDC depth. Dividing by w undoes the perspective, so depths -1 and
  // 1 give the two world points that span the ray.
  auto unproject = [&](float z) {
    const glm::vec4 viewPoint = inverseProjection * glm::vec4(p.x, p.y, z, 1.0f);
    return glm::vec3(inverseView * (viewPoint / viewPoint.w));
  };
  const glm::vec3 nearPoint = unproject(-1.0f);
  const glm::vec3 direction = unproject(1.0f) - nearPoint;
  const float length = glm::length(direction);
  // A matrix that cannot be inverted can give non-finite points; the default ray is returned then,
  // as for a view without area.
  if (!isFinite(nearPoint) || !std::isfinite(length) || !(length > 0.0f)) return ray;
  ray.origin = nearPoint;
  ray.direction = direction / length;
  return ray;
}

RayPickResult App::rayPick(const Geometry::Ray& ray) const {
  const float length = glm::length(ray.direction);
  if (!rasterizer || !isFinite(ray.origin) || !std::isfinite(length) || !(length > 0.0f)) return noHit();
  const RayPickResult pick = rasterizer->rayPick(ray);
  // An unpickable prim turns the whole pick into a miss; there is no second try for something
  // behind it.
  if (!pick.hit || !allows(pick.prim, &Scene::SelectionComponent::isPickable)) return noHit();
  return pick;
}

void App::processPointer() {
  dropRemovedPicks();
  if (pickRequested) {
    RayPickResult pick = pickMouse();
    if (pick.hit && !allows(pick.prim, &Scene::SelectionComponent::isSelectable)) pick = noHit();
    // Cleared before any hook runs, so a request made inside a hook survives until the next call.
    pickRequested = false;
    const glm::vec3 normal = (sceneCameraDrivesView ? sceneViewCamera : camera).cameraLookDir;
    if (interactionMode == InteractionMode::FORCE) {
      const bool grabbable =
          pick.hit && ((pick.transform_source == TransformSource::EXTERNAL_BUFFER && externalForceDragEnabled) ||
                       (pick.transform_source == TransformSource::SCENE_GRAPH && pick.prim &&
                        allows(pick.prim, &Scene::SelectionComponent::isForceDraggable)));
      // In force mode a hit that cannot be grabbed counts as a miss, so it does not change the
      // selection either.
      if (!grabbable) pick = noHit();
    }
    // A miss is recorded as the last pick, but only a hit replaces the selection: clicking empty
    // space keeps it.
    storeLastPick(pick);
    if (pick.hit) {
      storeSelection(pick);
      if (interactionMode == InteractionMode::FORCE) {
        forceDragActive = true;
        forceDragPick = pick;
        forceDragPrim = Scene::PrimHandle(pick.prim);
        forceDragAnchor = pick.position;
        // The drag plane passes through the hit point and faces the view as it was at the grab. It
        // stays fixed for the whole drag, even if the camera turns.
        forceDragPlaneNormal = normal;
        onForceDragBegin(RayPickResult(forceDragPick), glm::vec3(forceDragAnchor));
        // The hook may have removed the grabbed prim, which must end the drag before the update
        // below uses it.
        dropRemovedPicks();
      }
    }
    // Hooks get copies: they may pick, select or remove prims themselves.
    onRayPicked(RayPickResult(lastPick));
    dropRemovedPicks();
  }
  if (forceDragActive) {
    const Geometry::Ray ray = getMouseRay();
    const float d = glm::dot(ray.direction, forceDragPlaneNormal);
    // A ray almost parallel to the plane has no usable intersection, so this frame sends no update
    // and the drag stays active.
    if (std::abs(d) >= 1e-6f) {
      // Example: origin (0,0,0), direction (0.6,0,-0.8), anchor (0,0,-5) and normal (0,0,-1) give
      // d = 0.8 and t = 5 / 0.8 = 6.25, so the drag point is (3.75,0,-5). A negative t would lie
      // behind the ray's origin.
      const float t = glm::dot(forceDragAnchor - ray.origin, forceDragPlaneNormal) / d;
      if (t >= 0.0f && std::isfinite(t)) {
        onForceDragUpdate(RayPickResult(forceDragPick), ray.origin + t * ray.direction);
        dropRemovedPicks();
      }
    }
  }
  // While shift and the left button are held, each call picks again and reports misses as well.
  // The selection stays as it is.
  if (inputState->shiftLeftDown) {
    storeLastPick(pickMouse());
    onRayPickHover(RayPickResult(lastPick));
  }
}

// ---- Selection and transform access ----

void App::selectPrim(Scene::Prim* prim) {
  // A refused prim clears the selection without calling onRayPicked and leaves the last pick
  // alone.
  if (!prim || !allows(prim, &Scene::SelectionComponent::isSelectable)) {
    clearSelection();
    return;
  }
  RayPickResult r = noHit();
  if (!rasterizer || !rasterizer->buildPrimSelection(prim, r)) {
    // A failed build may have partly filled r, so it is reset before the bare hit is made.
    r = noHit();
    r.hit = true;
    r.prim = prim;
  }
  storeLastPick(r);
  storeSelection(r);
  onRayPicked(r);
}

// Leaves out untouched on failure. The pick's prim is dereferenced without a handle check, so it
// must still exist.
bool App::getPickTransform(const RayPickResult& pick, glm::mat4& out) const {
  Scene::Prim* target = manipulationTarget(pick);
  if (!target) return false;
  out = target->computeModelMatrix();
  return true;
}

bool App::setPickTransform(const RayPickResult& pick, const glm::mat4& matrix) {
  Scene::Prim* target = manipulationTarget(pick);
  if (!target) return false;
  target->setWorldMatrix(matrix);
  return true;
}

// ---- Gizmo ----

void App::renderSelectionGizmo(Camera& view, const ImVec2& min, const ImVec2& size, ImDrawList* drawList) {
  // Dropping removed prims first is what lets the plain selection.hit test and the transform calls
  // below use the raw prim.
  dropRemovedPicks();
  if (uiHidden || interactionMode != InteractionMode::EDIT || !selection.hit ||
      (viewportPanel && viewportState.viewOrientationInUse)) {
    return;
  }
  glm::mat4 m(1.0f);
  // The gizmo edits m in place, starting from the target's current matrix, and m is written back
  // only when it reports a change.
  if (getPickTransform(selection, m) && gizmo.manipulateTransform(view, m, min.x, min.y, size.x, size.y, drawList)) {
    setPickTransform(selection, m);
  }
}

void App::renderSelectionGizmo() {
  if (!ImGui::GetCurrentContext()) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Without an editor panel rectangle, the gizmo covers the whole main viewport.
  renderSelectionGizmo(camera, viewport->Pos, viewport->Size, nullptr);
}

}  // namespace HX
