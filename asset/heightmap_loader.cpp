#include "asset/heightmap_loader.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "asset/file_contents.h"
#include "foundation/image_file_check.h"
#include "foundation/tangents.h"

namespace HX::Asset {
namespace {

constexpr uint64_t kMaxGridVertices = std::numeric_limits<uint32_t>::max();

void reportHeightmap(const std::string& message) { std::cerr << message << '\n' << std::flush; }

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
  const Foundation::DecodedImage image = Foundation::decodeImageFile(file.bytes, 0, false);
  if (!image.pixels) return loadFailed(image.problem);
  const int width = image.width;
  const int height = image.height;
  const int channels = image.channels;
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
    const unsigned char* row = image.pixels.get() + y * rowBytes;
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
