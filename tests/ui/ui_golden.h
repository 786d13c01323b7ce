#pragma once
// Golden screenshots of the editor UI: an 8-bit RGBA back-buffer read-back
// compared with a PNG in tests/ui/golden/, outside masked rectangles (text
// that changes from run to run). It passes when at most 0.2 % of the
// compared pixels differ by more than 16 levels in some channel. A failure
// writes "<name>_actual.png" and "<name>_diff.png" to tmp/ under the source
// tree; HX_UPDATE_GOLDENS=1 rewrites the golden instead (and passes).

#include <string>
#include <vector>

#include "golden_image.h"

namespace HX::Test {

struct PixelRect {
  int x0, y0, x1, y1;  // half-open, pixels, origin top left
};

GoldenResult compareUiGolden(const Image8& actual, const std::string& name, const std::vector<PixelRect>& masks);

}  // namespace HX::Test
