#include "asset/heightmap_loader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <stb_image.h>

#include "asset/file_contents.h"
#include "foundation/tangents.h"

namespace HX::Asset {
namespace {

constexpr uint64_t kMaxGridVertices = std::numeric_limits<uint32_t>::max();

// An image may not declare more decoded bytes than its file could expand to:
// deflate (PNG) expands by at most 1032:1 and the run-length formats by far
// less, so a header announcing more is hostile or corrupt. Decoding it anyway
// would allocate and fill gigabytes from a few bytes (uncompressed TGA, for
// one, is decoded pixel by pixel past the end of its data).
constexpr uint64_t kMaxExpansionPerFileByte = 1100;
constexpr uint64_t kExpansionAllowance = uint64_t{1} << 20;  // headers and tiny files

void reportHeightmap(const std::string& message) { std::cerr << message << '\n' << std::flush; }

struct StbImageDeleter {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// stb_image's binary PGM/PPM ("P5"/"P6") reader has two faults on hostile
// input: it reads the header numbers into an int without an overflow check
// (undefined behaviour for ten or more digits), and it returns the pixel
// buffer even when the file ends early, leaving the missing pixels
// uninitialised. Such files are refused before decoding. The header walk
// mirrors stb's: white space and '#' comments between the numbers, and one
// byte after the last number before the pixels. Returns the reason, or
// nullopt for any other file.
std::optional<std::string> pnmProblem(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return std::nullopt;
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t i = 2;
  uint64_t numbers[3] = {0, 0, 0};  // width, height, maximum value
  for (uint64_t& value : numbers) {
    for (;;) {
      while (i < bytes.size() && isSpace(bytes[i])) ++i;
      if (i >= bytes.size() || bytes[i] != '#') break;
      while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') ++i;
    }
    size_t digits = 0;
    for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i, ++digits) {
      if (digits == 9) return "PNM header number out of range";
      value = value * 10 + uint64_t(bytes[i] - '0');
    }
  }
  const uint64_t channels = bytes[1] == '5' ? 1 : 3;
  const uint64_t bytesPerSample = numbers[2] > 255 ? 2 : 1;
  const uint64_t pixelBytes = numbers[0] * numbers[1] * channels * bytesPerSample;
  const uint64_t available = bytes.size() > i + 1 ? bytes.size() - (i + 1) : 0;
  if (available < pixelBytes) return "PNM pixel data truncated";
  return std::nullopt;
}

// stb_image's PNG reader grows its compressed-data buffer to an IDAT chunk's
// declared length before it reads the chunk, so a few bytes declaring a 2 GB
// chunk allocate 2 GB first and fail only afterwards. The decoder stops at
// IEND and fails on any chunk that runs past the end of the file, so a PNG
// whose chunks up to IEND do not fit in the file is refused here with the
// chunk named. Returns the reason, or nullopt for any other file.
std::optional<std::string> pngProblem(std::string_view bytes) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.substr(0, kSignature.size()) != kSignature) return std::nullopt;
  const auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  for (size_t at = kSignature.size(); at + 8 <= bytes.size();) {
    const uint64_t length = be32(at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IEND") break;  // read without its data
    const uint64_t remaining = bytes.size() - (at + 8);
    if (length > remaining) {
      std::string printable;
      for (const char c : type) printable.push_back(std::isalpha(static_cast<unsigned char>(c)) ? c : '?');
      return "PNG chunk '" + printable + "' at byte " + std::to_string(at) + " declares " + std::to_string(length) +
             " bytes, but only " + std::to_string(remaining) + " follow";
    }
    at += 8 + length + 4;  // length and type, data, CRC
  }
  return std::nullopt;
}

// stb_image's JPEG reader fills a Huffman table's 257-entry code-length list
// from the table's sixteen counts without checking that they sum to at most
// 256, so a table declaring more writes past the list (and past the 256
// symbol values). The walk visits every segment the decoder can process as a
// table definition (DHT, FFC4): from SOI, each marker's segment by its
// length, and after a start of scan the entropy-coded data up to the first
// marker that is neither a stuffed zero nor a restart; fill bytes (FF) before
// a marker are skipped, as the decoder does. Returns the reason, or nullopt
// for any other file.
std::optional<std::string> jpegProblem(std::string_view bytes) {
  const size_t size = bytes.size();
  const auto u8 = [&](size_t at) { return at < size ? unsigned(static_cast<unsigned char>(bytes[at])) : 0u; };
  // The marker at or after `at` (-1 at the end of the file); `at` moves past it.
  const auto nextMarker = [&](size_t& at) {
    while (at < size && u8(at) != 0xFF) ++at;
    while (at < size && u8(at) == 0xFF) ++at;
    return at < size ? int(u8(at++)) : -1;
  };
  size_t at = 0;
  if (u8(0) != 0xFF || nextMarker(at) != 0xD8) return std::nullopt;
  for (;;) {
    const int marker = nextMarker(at);
    if (marker < 0 || marker == 0xD9) return std::nullopt;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no segment
    const size_t length = size_t(u8(at)) << 8 | u8(at + 1);  // counts its own two bytes
    if (marker == 0xC4) {
      // Tables follow each other while the decoder's count of the segment's
      // remaining bytes stays positive: class/slot byte, 16 counts, symbols.
      int64_t left = int64_t(length) - 2;
      for (size_t table = at + 2; left > 0 && table < size;) {
        unsigned codes = 0;
        for (size_t k = 1; k <= 16; ++k) codes += u8(table + k);
        if (codes > 256) {
          return "JPEG Huffman table " + std::to_string(u8(table) >> 4) + "/" + std::to_string(u8(table) & 15) +
                 " at byte " + std::to_string(table) + " declares " + std::to_string(codes) + " codes (at most 256)";
        }
        table += 17 + codes;
        left -= 17 + int64_t(codes);
      }
    }
    at += length;
    if (marker == 0xDA) {
      for (;;) {
        while (at < size && u8(at) != 0xFF) ++at;
        size_t next = at;
        while (next < size && u8(next) == 0xFF) ++next;
        if (next >= size) return std::nullopt;
        if (u8(next) != 0x00 && !(u8(next) >= 0xD0 && u8(next) <= 0xD7)) break;  // `at` is at the marker's FF
        at = next + 1;
      }
    }
  }
}

// Grid samples along one image axis of `pixels` at `stride`.
int sampleCount(int pixels, int stride) { return (pixels - 2) / stride + 2; }

}  // namespace

HeightmapGrid HeightmapLoader::loadHeightField(const std::string& path, HeightmapTerrainOptions options) {
  HeightmapGrid grid;
  const auto loadFailed = [&](const std::string& reason) {
    reportHeightmap("Failed to load the Heightmap image '" + path + "': " + reason);
    return grid;
  };
  const FileContents file = readFileContents(path);
  if (file.status != FileContents::Status::Ok) {
    return loadFailed(file.status == FileContents::Status::Empty        ? "empty file"
                      : file.status == FileContents::Status::ReadFailed ? "read error"
                                                                        : "can't fopen");
  }
  if (file.bytes.size() > size_t(std::numeric_limits<int>::max())) return loadFailed("file too large");
  const auto* bytes = reinterpret_cast<const stbi_uc*>(file.bytes.data());
  const int length = int(file.bytes.size());

  for (const auto check : {pnmProblem, pngProblem, jpegProblem}) {
    if (const std::optional<std::string> problem = check(file.bytes)) return loadFailed(*problem);
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(bytes, length, &width, &height, &channels) &&
      uint64_t(width) * uint64_t(height) * uint64_t(channels) >
          kMaxExpansionPerFileByte * file.bytes.size() + kExpansionAllowance) {
    return loadFailed("a " + std::to_string(width) + "x" + std::to_string(height) + " image cannot be stored in " +
                      std::to_string(file.bytes.size()) + " bytes");
  }
  // The flag is per thread and set for every load, so no other image load
  // on this or any other thread can turn the rows upside down.
  stbi_set_flip_vertically_on_load_thread(0);
  const std::unique_ptr<unsigned char, StbImageDeleter> pixels(
      stbi_load_from_memory(bytes, length, &width, &height, &channels, 0));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return loadFailed(reason ? reason : "unknown error");
  }
  if (width < 2 || height < 2) {
    reportHeightmap("Heightmap image must be at least 2x2: '" + path + "'");
    return grid;
  }
  const int stride = options.sample_stride > 0 ? options.sample_stride : 1;
  const int cols = sampleCount(width, stride);
  const int rows = sampleCount(height, stride);
  if (uint64_t(rows) * uint64_t(cols) > kMaxGridVertices) {
    reportHeightmap("Heightmap image is too large: '" + path + "' gives " + std::to_string(rows) + "x" +
                    std::to_string(cols) + " samples, beyond the 32-bit index range");
    return grid;
  }

  grid.rows = rows;
  grid.cols = cols;
  grid.horizontal_scale = float(stride) * options.horizontal_scale;
  grid.heights.resize(size_t(rows) * size_t(cols));
  const size_t rowBytes = size_t(width) * size_t(channels);
  for (int i = 0; i < rows; ++i) {
    const size_t y = size_t(std::min(int64_t(i) * stride, int64_t(height) - 1));
    const unsigned char* row = pixels.get() + y * rowBytes;
    float* out = grid.heights.data() + size_t(i) * size_t(cols);
    for (int j = 0; j < cols; ++j) {
      const size_t x = size_t(std::min(int64_t(j) * stride, int64_t(width) - 1));
      out[j] = float(row[x * size_t(channels)]) / 255.0f * options.height_scale + options.height_offset;
    }
  }
  return grid;
}

HX::Scene::MeshData HeightmapLoader::loadHeightMapTerrain(const std::string& path, HeightmapTerrainOptions options) {
  const HeightmapGrid grid = loadHeightField(path, options);
  if (grid.heights.empty()) return {};
  return heightFieldToMesh(grid.heights.data(), grid.rows, grid.cols,
                           HeightFieldMeshOptions{options.up_axis, grid.horizontal_scale, true});
}

HX::Scene::MeshData heightFieldToMesh(const float* heights, int rows, int cols, const HeightFieldMeshOptions& options) {
  HX::Scene::MeshData mesh;
  if (!heights || rows < 2 || cols < 2) return mesh;
  if (uint64_t(rows) * uint64_t(cols) > kMaxGridVertices) {
    throw std::length_error("heightFieldToMesh: a grid of " + std::to_string(rows) + " x " + std::to_string(cols) +
                            " vertices exceeds the 32-bit index range");
  }
  const size_t vertexCount = size_t(rows) * size_t(cols);
  mesh.positions.reserve(vertexCount);
  mesh.uvs.reserve(vertexCount);
  mesh.indices.reserve(size_t(rows - 1) * size_t(cols - 1) * 6);

  const bool zUp = options.up_axis == HX::UpAxis::Z;
  const float cx = options.center ? float(cols - 1) * 0.5f : 0.0f;
  const float cz = options.center ? float(rows - 1) * 0.5f : 0.0f;
  const float s = options.horizontal_scale;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const float h = heights[size_t(i) * size_t(cols) + size_t(j)];
      const float a = (float(j) - cx) * s;
      const float b = (float(i) - cz) * s;
      mesh.positions.push_back(zUp ? glm::vec3(a, b, h) : glm::vec3(a, h, b));
      mesh.uvs.emplace_back(float(j) / float(cols - 1), float(i) / float(rows - 1));
    }
  }
  const auto ucols = uint32_t(cols);
  for (uint32_t i = 0; i + 1 < uint32_t(rows); ++i) {
    for (uint32_t j = 0; j + 1 < ucols; ++j) {
      const uint32_t t = i * ucols + j;
      const uint32_t r = t + 1;
      const uint32_t d = t + ucols;
      const uint32_t e = d + 1;
      // Both winding orders are counter-clockwise seen from above the grid.
      if (zUp) {
        mesh.indices.insert(mesh.indices.end(), {t, r, d, r, e, d});
      } else {
        mesh.indices.insert(mesh.indices.end(), {t, d, r, r, d, e});
      }
    }
  }
  mesh.fillMissingAttributes();
  HX::Geometry::computeTangents(mesh);
  return mesh;
}

}  // namespace HX::Asset
