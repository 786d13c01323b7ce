#pragma once
// The editor's transform gizmo: an immediate-mode widget drawn with Dear
// ImGui draw lists over a screen rectangle, which moves, turns or scales a
// 4x4 matrix by dragging its handles. Translate arrows and plane squares,
// rotation rings about each axis and about the view direction, and scale
// boxes on the axes, chosen by an operation bit mask; axes of the matrix
// itself (LOCAL) or of the world (WORLD; scaling always uses the matrix's).
//
// Use, once per UI frame: `beginFrame` after ImGui::NewFrame, then for the
// gizmo `setRect`, optionally `setDrawList` (else the foreground list) and
// `manipulate`. A handle is grabbed by a left press over it and held until
// the button is released; `isUsing` reports that across frames.
//
// Matrices are column-major glm (OpenGL clip space, depth -1..1); the
// rectangle is in ImGui screen coordinates (pixels, y down). Process-wide
// state on the UI thread, like ImGui's current context. Nothing throws.

#include <glm/mat4x4.hpp>
#include <imgui.h>

namespace HX::Gizmo {

// Operation bits.
enum Operation : int {
  TRANSLATE_X = 1,
  TRANSLATE_Y = 2,
  TRANSLATE_Z = 4,
  ROTATE_X = 8,
  ROTATE_Y = 16,
  ROTATE_Z = 32,
  ROTATE_SCREEN = 64,
  SCALE_X = 128,
  SCALE_Y = 256,
  SCALE_Z = 512,
  TRANSLATE = TRANSLATE_X | TRANSLATE_Y | TRANSLATE_Z,            // 7
  ROTATE = ROTATE_X | ROTATE_Y | ROTATE_Z | ROTATE_SCREEN,        // 120
  SCALE = SCALE_X | SCALE_Y | SCALE_Z,                            // 896
  UNIVERSAL = TRANSLATE | ROTATE | SCALE,                         // 1023
};

enum Mode : int { LOCAL = 0, WORLD = 1 };

// Starts a UI frame: the draw list goes back to the foreground one and the
// rectangle to the main viewport. A held handle stays held.
void beginFrame();
void setOrthographic(bool orthographic);
// Null: ImGui's foreground draw list.
void setDrawList(ImDrawList* drawList);
void setRect(float x, float y, float width, float height);

// Draws the gizmo of `matrix` and applies this frame's drag to it; true only
// when the matrix changed. The translation, rotation and scale of the result
// are recomposed from the dragged values (a shear does not survive).
bool manipulate(const glm::mat4& view, const glm::mat4& projection, int operation, Mode mode, glm::mat4& matrix);

// A handle is held.
bool isUsing();
// The pointer was over a handle at the last manipulate.
bool isOver();

}  // namespace HX::Gizmo
