/*
 * Compares the space's own width-to-height ratio with the wanted one and shortens the side that is
 * too long.
 */
#include "ui/image_fit.h"

namespace HX::UI {

FittedImage fitImage(ImVec2 pos, ImVec2 size, float aspect) {
  if (size.x / size.y > aspect) {
    const float w = aspect * size.y;
    return {ImVec2(pos.x + (size.x - w) * 0.5f, pos.y), ImVec2(w, size.y)};
  }
  const float h = size.x / aspect;
  return {ImVec2(pos.x, pos.y + (size.y - h) * 0.5f), ImVec2(size.x, h)};
}

}  // namespace HX::UI
