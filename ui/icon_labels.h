#pragma once
// The editor's icons: code points of the icon font merged into the UI font,
// written as UTF-8 into labels. When the merge failed (the current font has
// no glyph for an icon) each icon falls back to a short text of its own, so
// labels stay readable and keep their "##" ids. Needs a current ImGui
// context with a built font; loop thread only.

#include <cstdint>

namespace HX::UI {

enum class Icon : int32_t {
  LOCK = 0,       // U+F023: prims and selections fed from an external buffer
  CAMERA = 1,     // U+F030
  EDITOR = 2,     // U+F044: the editor layout button
  EYE = 3,        // U+F06E: the viewer layout button
  MOVE = 4,       // U+F0B2: translate gizmo
  POINTER = 5,    // U+F245: select tool
  LAYERS = 6,     // U+F5FD: the overlay layout button
  HAND = 7,       // U+F6DE: force drag tool
};
inline constexpr int kIconCount = 8;

uint32_t iconCodePoint(Icon icon);
// The icon's UTF-8 text, or its fallback text when the current font lacks it.
const char* iconText(Icon icon);
// Whether the current font draws the icon's own glyph.
bool iconGlyphAvailable(Icon icon);

}  // namespace HX::UI
