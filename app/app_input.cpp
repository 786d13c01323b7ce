// Viewer input: the pointer callbacks, the per-frame key and camera step,
// the rules that give the pointer to the editor UI or to the 3D view, and the
// cursor-to-NDC conversions.
//
// Camera angles in degrees (polar from the up axis), distances in scene
// units, the cursor in window screen coordinates.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include <GLFW/glfw3.h>
#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>
#include <imgui.h>

#include "app/app.h"
#include "ui/panel.h"

namespace HX {

namespace {

constexpr float kPolarMin = 0.01f;
constexpr float kPolarMax = 179.99f;
constexpr float kOrbitDegreesPerUnit = 0.1f;
constexpr float kLookDegreesPerUnit = 0.2f;

// Unit direction from the target towards the eye for the orbit angles.
glm::vec3 orbitOffset(const Camera& camera, float polarDegrees, float azimuthDegrees) {
  const float t = glm::radians(polarDegrees);
  const float p = glm::radians(azimuthDegrees);
  if (camera.upAxis == UpAxis::Z) return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
  return {std::sin(t) * std::cos(p), std::cos(t), std::sin(t) * std::sin(p)};
}

// Z-up cameras turn the other way for the same pointer motion.
float azimuthSign(const Camera& camera) { return camera.upAxis == UpAxis::Z ? -1.0f : 1.0f; }

// The two world components perpendicular to the camera's up axis.
void horizontalAxes(UpAxis up, int& a, int& b) {
  switch (up) {
    case UpAxis::X:
      a = 1, b = 2;
      break;
    case UpAxis::Z:
      a = 0, b = 1;
      break;
    default:
      a = 0, b = 2;
      break;
  }
}

// Rising edge of a held key: true once per press.
bool pressedOnce(bool down, bool& wasDown) {
  const bool edge = down && !wasDown;
  wasDown = down;
  return edge;
}

}  // namespace

// ---- Callbacks ----

bool App::keyDown(int key) const {
  return window.glfwWindow && systemHooks.getKey(window.glfwWindow, key) == GLFW_PRESS;
}

bool App::shiftKeyDown() const { return keyDown(GLFW_KEY_LEFT_SHIFT) || keyDown(GLFW_KEY_RIGHT_SHIFT); }

void App::cursorPositionCallback(GLFWwindow* /*window*/, double x, double y) {
  InputState& in = *inputState;
  in.cursor[0] = x;
  in.cursor[1] = y;
  if (in.middleDown || in.leftDown || in.rightDown) {
    in.dragDelta[0] += x - in.lastCursor[0];
    in.dragDelta[1] += y - in.lastCursor[1];
  }
  in.lastCursor[0] = x;
  in.lastCursor[1] = y;
}

void App::mouseButtonCallback(GLFWwindow* /*window*/, int button, int action, int mods) {
  InputState& in = *inputState;
  in.dragDelta[0] = in.dragDelta[1] = 0.0;
  if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
  const bool press = action == GLFW_PRESS;
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT:
      if (press) {
        in.leftDown = true;
        if (((mods & GLFW_MOD_SHIFT) != 0 || shiftKeyDown()) && !shouldBlockMouseInput()) {
          pickRequested = true;
          in.shiftLeftDown = true;
        }
      } else {
        in.leftDown = false;
        in.shiftLeftDown = false;
        endForceDrag();
      }
      break;
    case GLFW_MOUSE_BUTTON_RIGHT:
      in.rightDown = press;
      break;
    case GLFW_MOUSE_BUTTON_MIDDLE:
      in.middleDown = press;
      break;
    default:
      break;
  }
}

void App::keyCallback(GLFWwindow* /*window*/, int key, int /*scancode*/, int action, int mods) {
  if (action != GLFW_PRESS) return;
  InputState& in = *inputState;
  if (isSimulationKey(key)) {
    if (in.simulationKeyPressCount < static_cast<int>(std::size(in.simulationKeyPresses)))
      in.simulationKeyPresses[in.simulationKeyPressCount++] = key;
    return;
  }
  if (key != GLFW_KEY_H && key != GLFW_KEY_SLASH && key != GLFW_KEY_T && key != GLFW_KEY_ESCAPE) return;
  if (in.keyPressCount >= static_cast<int>(std::size(in.keyPresses))) return;
  in.keyPresses[in.keyPressCount++] = {key, (mods & GLFW_MOD_SHIFT) != 0};
}

void App::scrollCallback(GLFWwindow* /*window*/, double /*xOffset*/, double yOffset) {
  if (shouldBlockMouseInput()) return;
  const float factor = static_cast<float>(std::pow(0.9, yOffset));
  const float minimum = std::max(2.0f * camera.nearPlane, 0.01f);
  const float maximum = std::max(minimum + 0.01f, 0.95f * camera.farPlane);
  const float distance = std::min(maximum, std::max(minimum, factor * camera.getCamToLookDistance()));
  camera.setCameraPos(camera.targetPos - distance * camera.cameraLookDir);
}

// ---- Frame step ----

void App::processInput() {
  InputState& in = *inputState;
  const double dx = in.dragDelta[0];
  const double dy = in.dragDelta[1];
  in.dragDelta[0] = in.dragDelta[1] = 0.0;
  // The presses recorded since the last frame are taken whatever happens next.
  const int pressCount = std::exchange(in.keyPressCount, 0);
  if (!window.glfwWindow) return;
  dropRemovedPicks();

  const auto toggleHelp = [&] {
    shortcutHelpVisible = !shortcutHelpVisible;
    if (shortcutHelpVisible) uiHidden = false;
  };
  // Recorded presses act first, in order; each latches its key, so the scan
  // below does not act again on a key still held, while one released before
  // this frame (a short tap at a low frame rate) has acted once.
  for (int i = 0; i < pressCount; ++i) {
    const InputState::KeyPress press = in.keyPresses[i];
    if (press.key == GLFW_KEY_H) {
      uiHidden = !uiHidden;
      in.hWasDown = true;
    } else if (press.key == GLFW_KEY_SLASH && press.shift) {
      toggleHelp();
      in.slashWasDown = true;
    } else if (press.key == GLFW_KEY_T) {
      (press.shift ? videoRecordingToggleRequested : screenshotRequested) = true;
      in.tWasDown = true;
    }
  }

  auto down = [&](int key) { return keyDown(key); };
  if (pressedOnce(down(GLFW_KEY_H), in.hWasDown)) uiHidden = !uiHidden;
  if (shiftKeyDown()) {
    in.shiftDown = true;
    if (pressedOnce(down(GLFW_KEY_SLASH), in.slashWasDown)) toggleHelp();
    if (pressedOnce(down(GLFW_KEY_T), in.tWasDown)) videoRecordingToggleRequested = true;
  } else {
    in.shiftDown = false;
    in.slashWasDown = false;
    if (pressedOnce(down(GLFW_KEY_T), in.tWasDown)) screenshotRequested = true;
    in.shiftLeftDown = false;
  }

  // Escape closes the help overlay first, wherever the pointer is (the
  // overlay's own table promises "Cancel / Close"); only then does it belong
  // to the 3D view, and not while the editor UI holds the pointer. A help
  // flag left set under a hidden UI shows nothing, so Escape passes it by.
  const bool pointerOnUI = shouldBlockMouseInput();
  const auto escape = [&] {
    if (shortcutHelpVisible && !uiHidden) {
      shortcutHelpVisible = false;
    } else if (pointerOnUI) {
      // the editor window under the pointer keeps it
    } else if (forceDragActive) {
      clearSelection();
      endForceDrag();
    } else if (hasSelection()) {
      clearSelection();
    } else {
      requestClose();
    }
  };
  for (int i = 0; i < pressCount; ++i) {
    if (in.keyPresses[i].key != GLFW_KEY_ESCAPE) continue;
    escape();
    in.escapeWasDown = true;
  }
  if (pressedOnce(down(GLFW_KEY_ESCAPE), in.escapeWasDown)) escape();

  if (pointerOnUI || gizmo.isUsing()) return;

  const float speed = cameraMoveSpeed * frameTiming->deltaTime;
  const float distance = camera.getCamToLookDistance();
  glm::vec3 eye = camera.cameraPos;
  const glm::vec3 look = camera.cameraLookDir;
  const glm::vec3 up = camera.cameraUpDir;
  const glm::vec3 right = camera.cameraRightDir;
  const glm::vec3 worldUp = camera.worldUp;

  // Panning carries the target along at the same distance; with the left
  // button held only the eye moves (towards or around the target).
  auto pan = [&](const glm::vec3& move) {
    camera.setTargetPos(eye + distance * look);
    eye += move;
    camera.setTargetPos(eye + distance * look);
    camera.setCameraPos(eye);
  };
  for (const auto& [key, sign] : {std::pair{GLFW_KEY_W, 1.0f}, std::pair{GLFW_KEY_S, -1.0f}}) {
    if (!down(key)) continue;
    const glm::vec3 move = sign * speed * up;
    if (!in.leftDown) {
      pan(move);
      continue;
    }
    // The eye may not pass the target: both horizontal components of
    // target - eye would point against the look direction.
    const glm::vec3 next = eye + move;
    const glm::vec3 target = camera.targetPos;
    int a = 0, b = 2;
    horizontalAxes(camera.upAxis, a, b);
    if ((target[a] - next[a]) * look[a] < 0.0f && (target[b] - next[b]) * look[b] < 0.0f) return;
    eye = next;
    camera.setCameraPos(eye);
  }
  for (const auto& [key, sign] : {std::pair{GLFW_KEY_A, -1.0f}, std::pair{GLFW_KEY_D, 1.0f}}) {
    if (!down(key)) continue;
    if (!in.leftDown) {
      pan(sign * speed * glm::normalize(glm::cross(look, worldUp)));
    } else {
      eye += sign * speed * right;
      camera.setCameraPos(eye);
    }
  }

  if (in.leftDown && !in.shiftDown) {
    camera.orbitAzimuthAngle += azimuthSign(camera) * kOrbitDegreesPerUnit * static_cast<float>(dx);
    camera.orbitPolarAngle = std::clamp(camera.orbitPolarAngle - kOrbitDegreesPerUnit * static_cast<float>(dy),
                                        kPolarMin, kPolarMax);
    camera.setCameraPos(camera.targetPos +
                        distance * orbitOffset(camera, camera.orbitPolarAngle, camera.orbitAzimuthAngle));
  }
  if (in.rightDown && std::hypot(dx, dy) >= 1.0) {
    const float azimuth = camera.orbitAzimuthAngle + azimuthSign(camera) * kLookDegreesPerUnit * static_cast<float>(dx);
    const float polar =
        std::clamp(camera.orbitPolarAngle - kLookDegreesPerUnit * static_cast<float>(dy), kPolarMin, kPolarMax);
    camera.orbitAzimuthAngle = azimuth;
    camera.orbitPolarAngle = polar;
    camera.setTargetPos(eye - distance * orbitOffset(camera, polar, azimuth));
  }
}

// ---- Pointer ownership and NDC ----

bool App::isEditorViewportInputActive() const {
  if (uiHidden || panelManager.getLayoutMode() != UILayoutMode::EDITOR || !viewportPanel || !viewportPanel->open ||
      !viewportState.open) {
    return false;
  }
  if (!ImGui::GetCurrentContext() ||
      ImGui::IsPopupOpen(static_cast<const char*>(nullptr), ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    return false;
  }
  const float w = viewportState.imageSize[0];
  const float h = viewportState.imageSize[1];
  if (!viewportState.imageHovered || !(w > 0.0f) || !(h > 0.0f)) return false;
  const double x = inputState->cursor[0] - viewportState.imageMin[0];
  const double y = inputState->cursor[1] - viewportState.imageMin[1];
  return x >= 0.0 && x < w && y >= 0.0 && y < h;
}

bool App::shouldBlockMouseInput() const {
  if (viewportPanel && viewportState.viewOrientationInUse) return true;
  // ImGui's capture flag is refreshed only by frames that open the UI; a
  // hidden UI has no windows to capture the pointer.
  if (uiHidden || !ImGui::GetCurrentContext()) return false;
  return ImGui::GetIO().WantCaptureMouse && !isEditorViewportInputActive();
}

namespace {

glm::vec2 toNDC(double x, double y, double left, double top, double w, double h) {
  if (!(w > 0.0) || !(h > 0.0)) return glm::vec2(0.0f);
  return {static_cast<float>(2.0 * (x - left) / w - 1.0), static_cast<float>(1.0 - 2.0 * (y - top) / h)};
}

}  // namespace

bool App::cursorNDC(glm::vec2& ndc) const {
  double left = 0.0, top = 0.0, w = windowWidth, h = windowHeight;
  if (panelManager.getLayoutMode() == UILayoutMode::EDITOR && viewportPanel && viewportPanel->open && viewportState.open &&
      viewportState.imageSize[0] > 0.0f && viewportState.imageSize[1] > 0.0f) {
    left = viewportState.imageMin[0];
    top = viewportState.imageMin[1];
    w = viewportState.imageSize[0];
    h = viewportState.imageSize[1];
  }
  ndc = toNDC(inputState->cursor[0], inputState->cursor[1], left, top, w, h);
  return w > 0.0 && h > 0.0;
}

glm::vec2 App::getMouseNDC() const {
  glm::vec2 ndc(0.0f);
  cursorNDC(ndc);
  return ndc;
}

glm::vec2 App::getScreenToNDC(float x, float y) const { return toNDC(x, y, 0.0, 0.0, windowWidth, windowHeight); }

void App::setCameraMoveSpeed(float speed) { cameraMoveSpeed = speed > 0.0f ? speed : 0.0f; }

}  // namespace HX
