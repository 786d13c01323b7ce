#pragma once
// Small value types of the application object: the viewport interaction
// mode, the transform gizmo's operation and space (the controller is in
// app/gizmo_controller.h), the editor viewport's pointer record, the
// mouse/cursor/key-latch input record and the frame timing record. Plain
// data; one thread.

#include <cstdint>

namespace HX {

enum class InteractionMode : int32_t { INSPECT = 0, EDIT = 1, FORCE = 2 };

enum class GizmoOperation : int32_t { TRANSLATE = 0, ROTATE = 1, SCALE = 2, TRANSLATE_ROTATE = 3, UNIVERSAL = 4 };

enum class GizmoSpace : int32_t { LOCAL = 0, WORLD = 1 };

// What the editor viewport panel records each time it is drawn, read by the
// App's pointer rules: its open flag, the image rectangle (top-left corner
// and size, window screen coordinates), whether its window is hovered with
// the pointer over the image, and whether its view-orientation widget is
// being used. Meaningful only while the App has a viewport panel.
struct ViewportPanelState {
  bool open = false;
  float imageMin[2] = {0.0f, 0.0f};
  float imageSize[2] = {0.0f, 0.0f};
  bool imageHovered = false;
  bool viewOrientationInUse = false;
};

// Mouse, cursor and key-latch state, all zero at start. Cursor positions in
// window screen coordinates.
struct InputState {
  bool middleDown = false;
  bool leftDown = false;
  bool rightDown = false;
  double cursor[2] = {0.0, 0.0};
  double lastCursor[2] = {0.0, 0.0};
  double dragDelta[2] = {0.0, 0.0};  // gathered while a button is held, until taken
  bool hWasDown = false;
  bool slashWasDown = false;
  bool tWasDown = false;
  bool escapeWasDown = false;
  bool shiftDown = false;
  bool shiftLeftDown = false;  // left button went down with Shift, not yet released
  // Presses of the latched keys (H, "/", T, Escape) that the key callback
  // saw since the last frame's key step, in order, with whether Shift was
  // held at the press: a key pressed and released between two frames still
  // acts once. Presses beyond the capacity within one frame are dropped.
  struct KeyPress {
    int key = 0;
    bool shift = false;
  };
  KeyPress keyPresses[16] = {};
  int keyPressCount = 0;
  // Likewise the simulation keys (Enter, keypad Enter, Space, Backspace),
  // taken by the frame's simulation-hotkey step.
  int simulationKeyPresses[16] = {};
  int simulationKeyPressCount = 0;
};

// Seconds between the starts of the last two frames, and the wall time of
// the last frame's start (0 before the first frame).
struct FrameTiming {
  float deltaTime = 0.0f;
  double lastFrameStart = 0.0;
};

}  // namespace HX
