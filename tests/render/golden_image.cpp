/*
 * Turns float read-backs into 8-bit images and judges them against stored PNGs. A caller passes
 * its read-back through toImage8 and hands the result to compareWithGolden, which either rewrites
 * the golden or loads it and leaves the verdict to compareImages. Two environment variables steer
 * this: one names the source tree that holds the goldens, the other switches to rewriting. Failure
 * pictures use bare relative names, so they land in the current working directory.
 */
#include "golden_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace HX::Test {

namespace {

std::filesystem::path goldenPath(const std::string& name) {
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests" / "render" / "golden" / (name + ".png");
}

}  // namespace

bool writePng(const std::string& path, const Image8& image) {
  return stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4) != 0;
}

Image8 readPng(const std::string& path) {
  int w = 0, h = 0, channels = 0;
  // The last argument makes stb_image deliver four channels whatever the file stores, which is why
  // the copy below can take w * h * 4 bytes; channels receives the file's own count and is not
  // used.
  stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (!pixels) return {};
  Image8 image{w, h, std::vector<uint8_t>(pixels, pixels + size_t(w) * h * 4)};
  stbi_image_free(pixels);
  return image;
}

Image8 toImage8(const Backend::TextureReadback& readback) {
  Image8 image;
  image.width = static_cast<int>(readback.width);
  image.height = static_cast<int>(readback.height);
  image.rgba.resize(size_t(image.width) * image.height * 4);
  const uint32_t components = readback.componentCount;
  for (int y = 0; y < image.height; ++y) {
    // At height 180, output row 0 takes source row 179 and output row 179 takes source row 0.
    const int source = image.height - 1 - y;  // read-back rows run bottom to top
    for (int x = 0; x < image.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Channels the read-back lacks become 1, so a three-component texture gets opaque alpha.
        const float v = c < int(components) ? readback.data[(size_t(source) * image.width + x) * components + c] : 1.0f;
        // NaN would pass through clamp unchanged and has no integer result in lround, so
        // non-finite values become 0 first. An ordinary 0.5 gives 127.5 and is stored as 128.
        image.rgba[(size_t(y) * image.width + x) * 4 + c] =
            static_cast<uint8_t>(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f));
      }
    }
  }
  return image;
}

GoldenResult compareWithGolden(const Image8& actual, const std::string& name) {
  const std::filesystem::path golden = goldenPath(name);
  const char* regenerate = std::getenv("HALVEX_REGENERATE_GOLDENS");
  if (regenerate && std::string(regenerate) == "1") {
    std::filesystem::create_directories(golden.parent_path());
    return {writePng(golden, actual), "regenerated " + golden.string()};
  }
  const Image8 expected = readPng(golden.string());
  if (expected.rgba.empty()) {
    return {false, "cannot read golden " + golden.string() + " (HALVEX_REGENERATE_GOLDENS=1 writes it)"};
  }
  return compareImages(actual, expected, name);
}

GoldenResult compareImages(const Image8& actual, const Image8& expected, const std::string& name) {
  const int w = expected.width;
  const int h = expected.height;
  if (w != actual.width || h != actual.height) {
    return {false, name + ": expected " + std::to_string(w) + "x" + std::to_string(h) + ", got " +
                       std::to_string(actual.width) + "x" + std::to_string(actual.height)};
  }
  // Filled with 255 because the loop below writes colour channels only; the diff picture stays
  // opaque.
  Image8 diff{w, h, std::vector<uint8_t>(expected.rgba.size(), 255)};
  size_t offPixels = 0;
  double sum = 0.0;
  for (size_t p = 0; p < size_t(w) * h; ++p) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      const int d = std::abs(int(actual.rgba[p * 4 + c]) - int(expected.rgba[p * 4 + c]));
      worst = std::max(worst, d);
      sum += d;
      // Eightfold gain makes small differences visible: 3 levels show as 24, and 32 or more
      // saturate at 255.
      if (c < 3) diff.rgba[p * 4 + c] = static_cast<uint8_t>(std::min(255, d * 8));
    }
    // The worst channel decides, so a pixel counts once however many of its channels are off.
    offPixels += worst > 8;
  }
  const double offShare = double(offPixels) / double(size_t(w) * h);
  const double mean = sum / double(expected.rgba.size());
  // At 320 x 180 the first limit allows 288 of 57600 pixels.
  if (offShare <= 0.005 && mean <= 1.0) return {true, ""};
  writePng(name + "_actual.png", actual);
  writePng(name + "_diff.png", diff);
  return {false, name + ": " + std::to_string(offShare * 100.0) + " % of pixels off by more than 8 levels, mean " +
                     std::to_string(mean) + " levels; wrote " + name + "_actual.png and " + name + "_diff.png"};
}

}  // namespace HX::Test
