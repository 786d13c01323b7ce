#include "ui/icon_labels.h"

#include <imgui.h>

namespace HX::UI {

namespace {

struct IconEntry {
  uint32_t codePoint;
  const char* utf8;
  const char* fallback;
};

// Indexed by Icon.
constexpr IconEntry kIcons[kIconCount] = {
    {0xF023, "\xEF\x80\xA3", "[L]"},   // lock
    {0xF030, "\xEF\x80\xB0", "Cam"},   // camera
    {0xF044, "\xEF\x81\x84", "Ed"},    // pen to square
    {0xF06E, "\xEF\x81\xAE", "Vw"},    // eye
    {0xF0B2, "\xEF\x82\xB2", "Mv"},    // arrows in four directions
    {0xF245, "\xEF\x89\x85", "Sel"},   // arrow pointer
    {0xF5FD, "\xEF\x97\xBD", "Ov"},    // layer group
    {0xF6DE, "\xEF\x9B\x9E", "Drag"},  // hand fist
};

const IconEntry& entry(Icon icon) {
  const auto i = static_cast<int32_t>(icon);
  return kIcons[i >= 0 && i < kIconCount ? i : 0];
}

}  // namespace

uint32_t iconCodePoint(Icon icon) { return entry(icon).codePoint; }

bool iconGlyphAvailable(Icon icon) {
  ImFont* font = ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
  return font && font->IsGlyphInFont(static_cast<ImWchar>(entry(icon).codePoint));
}

const char* iconText(Icon icon) { return iconGlyphAvailable(icon) ? entry(icon).utf8 : entry(icon).fallback; }

}  // namespace HX::UI
