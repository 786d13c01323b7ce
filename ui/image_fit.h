#pragma once
// Fitting an image of a given aspect ratio (width / height) into a space:
// the image touches both edges along one axis and is centred along the
// other. Pixels, screen coordinates.

#include <imgui.h>

namespace HX::UI {

struct FittedImage {
  ImVec2 pos;
  ImVec2 size;
};

// The space (pos, size) narrowed to `aspect`; the caller keeps size > 0.
FittedImage fitImage(ImVec2 pos, ImVec2 size, float aspect);

}  // namespace HX::UI
