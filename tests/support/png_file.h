#pragma once
// Test helper: the pixels of a PNG file the engine wrote, decoded as 8-bit
// RGB, top row first (the order the engine writes and reads back flipped).
// stb_image's decoder is compiled into the including file (static), so
// include this header in one file of a test program only.

#include <cstdint>
#include <filesystem>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace HX::Test {

struct PngImage {
  int width = 0, height = 0;  // 0 x 0 when the file is not a readable PNG
  std::vector<uint8_t> rgb;   // width x height x 3
};

// Unused in a file that only decodes elsewhere: kept from warnings.
[[maybe_unused]] static PngImage readPng(const std::filesystem::path& path) {
  PngImage png;
  int channels = 0;
  stbi_uc* data = stbi_load(path.c_str(), &png.width, &png.height, &channels, 3);
  if (!data) return {};
  png.rgb.assign(data, data + static_cast<size_t>(png.width) * png.height * 3);
  stbi_image_free(data);
  return png;
}

}  // namespace HX::Test
