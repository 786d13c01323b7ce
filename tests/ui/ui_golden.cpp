/*
 * Decides whether a rendered image matches its stored PNG, or replaces that PNG when asked to. The
 * size is checked before the pixels, because the loop uses one index for both images. While
 * counting differing pixels it also builds a diff image, which is written next to the actual one
 * on failure.
 */
#include "ui_golden.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include <stb_image.h>

namespace HX::Test {

namespace {

namespace fs = std::filesystem;

// Without the variable, paths are relative to the working directory, so the tests must then run
// from the source root.
fs::path sourceDir() {
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  return fs::path(src ? src : ".");
}

bool masked(const std::vector<PixelRect>& masks, int x, int y) {
  for (const PixelRect& r : masks)
    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
  return false;
}

}  // namespace

GoldenResult compareUiGolden(const Image8& actual, const std::string& name, const std::vector<PixelRect>& masks) {
  const fs::path golden = sourceDir() / "tests/ui/golden" / (name + ".png");
  const char* update = std::getenv("HX_UPDATE_GOLDENS");
  // Just the exact value "1" turns on rewriting; "0" or "true" still compares.
  if (update && std::string(update) == "1") {
    fs::create_directories(golden.parent_path());
    const bool ok = writePng(golden.string(), actual);
    return {ok, ok ? "wrote " + golden.string() : "cannot write " + golden.string()};
  }
  int w = 0, h = 0, channels = 0;
  // Asking for 4 channels makes the loader expand any PNG to RGBA, so the index arithmetic below
  // holds; `channels` receives the file's own count and is not used.
  stbi_uc* pixels = stbi_load(golden.string().c_str(), &w, &h, &channels, 4);
  if (!pixels) return {false, "no golden " + golden.string() + " (HX_UPDATE_GOLDENS=1 writes it)"};
  Image8 expected{w, h, std::vector<uint8_t>(pixels, pixels + static_cast<size_t>(w) * h * 4)};
  stbi_image_free(pixels);
  if (w != actual.width || h != actual.height)
    return {false, name + ": size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
                       ", golden " + std::to_string(w) + "x" + std::to_string(h)};
  Image8 diff{w, h, std::vector<uint8_t>(actual.rgba.size(), 0)};
  size_t compared = 0, differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (static_cast<size_t>(y) * w + x) * 4;
      diff.rgba[i + 3] = 255;
      if (masked(masks, x, y)) {
        diff.rgba[i + 2] = 96;  // masked: blue
        continue;
      }
      ++compared;
      int worst = 0;
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(actual.rgba[i + c] - expected.rgba[i + c]));
      if (worst > 16) {
        ++differing;
        diff.rgba[i] = 255;
      } else {
        // Here worst is at most 16, so the green value is at most 128 and fits a byte.
        diff.rgba[i + 1] = static_cast<uint8_t>(worst * 8);
      }
    }
  // With everything masked nothing is compared, and the share of 0 passes.
  const double share = compared ? static_cast<double>(differing) / compared : 0.0;
  // For an unmasked 800 x 600 image this allows 960 differing pixels.
  if (share <= 0.002) return {true, ""};
  const fs::path out = sourceDir() / "tmp";
  fs::create_directories(out);
  writePng((out / (name + "_actual.png")).string(), actual);
  writePng((out / (name + "_diff.png")).string(), diff);
  return {false, name + ": " + std::to_string(differing) + " of " + std::to_string(compared) +
                     " pixels differ by more than 16; wrote " + (out / (name + "_actual.png")).string()};
}

}  // namespace HX::Test
