#pragma once
// Golden-image comparison of the render tests: a resolved RGBA16F read-back
// is turned into 8-bit linear RGBA (clamped, rounded, rows top to bottom) and
// compared with a PNG in tests/render/golden/. It passes when at most 0.5 %
// of the pixels differ by more than 8 levels in some channel and the mean
// absolute difference over all channels is at most 1 level. A failure writes
// "<name>_actual.png" and "<name>_diff.png" beside the build's working
// directory; HALVEX_REGENERATE_GOLDENS=1 rewrites the golden instead.

#include <cstdint>
#include <string>
#include <vector>

#include "backend/graphics_device.h"

namespace HX::Test {

struct Image8 {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom
};

Image8 toImage8(const Backend::TextureReadback& readback);

struct GoldenResult {
  bool passed = false;
  std::string message;  // what failed, or what was written
};

// Reads a PNG as 8-bit RGBA (opaque alpha for RGB files); empty when the
// file cannot be read.
Image8 readPng(const std::string& path);

// Writes an 8-bit RGBA image as PNG; false when the file cannot be written.
bool writePng(const std::string& path, const Image8& image);

GoldenResult compareWithGolden(const Image8& actual, const std::string& name);

// The same tolerance between two images of the same run (for example one
// frame rendered through two kinds of context); a failure writes
// "<name>_actual.png" and "<name>_diff.png".
GoldenResult compareImages(const Image8& actual, const Image8& expected, const std::string& name);

}  // namespace HX::Test
