#include "asset/heightmap_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>
#include <stdexcept>

#include "asset/file_contents.h"
#include "foundation/image_file_check.h"
#include "foundation/tangents.h"

namespace HX::Asset {
namespace {

void reportHeightmap(const std::string& message) { std::cerr << message << '\n' << std::flush; }

// Grid samples along one image axis of `pixels` at `stride`.
int sampleCount(int pixels, int stride) { return (pixels - 2) / stride + 2; }

bool gridWithinImageLimits(int64_t rows, int64_t cols) {
  return rows <= Foundation::kMaxImageSide && cols <= Foundation::kMaxImageSide &&
         uint64_t(rows) * uint64_t(cols) <= Foundation::kMaxImagePixels;
}

// Whether the vertices of a grid are pairwise distinct by value, as the
// tangent generator compares them: their texture coordinates (j / (cols - 1),
// i / (rows - 1)) differ whatever the heights and spacing, unless a NaN
// height makes a vertex equal to nothing, not even itself.
bool gridVerticesDistinct(const float* heights, size_t count) {
  return std::none_of(heights, heights + count, [](float h) { return std::isnan(h); });
}

const char* const kOutOfMemory = "out of memory";

}  // namespace

HeightmapGrid HeightmapLoader::loadHeightField(const std::string& path, HeightmapTerrainOptions options) {
  const auto loadFailed = [&](const std::string& reason) {
    reportHeightmap("Failed to load the Heightmap image '" + path + "': " + reason);
    return HeightmapGrid{};
  };
  // The image check bounds what the decoder and the grid allocate, but the
  // memory may still not be there: this function reports, it never throws.
  try {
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
      return {};
    }
    const int stride = options.sample_stride > 0 ? options.sample_stride : 1;
    HeightmapGrid grid;
    grid.cols = sampleCount(width, stride);
    grid.rows = sampleCount(height, stride);
    grid.horizontal_scale = float(stride) * options.horizontal_scale;
    try {
      grid.heights.resize(size_t(grid.rows) * size_t(grid.cols));
    } catch (const std::bad_alloc&) {
      return loadFailed(std::string(kOutOfMemory) + " for " + std::to_string(grid.rows) + "x" +
                        std::to_string(grid.cols) + " heights");
    }
    const size_t rowBytes = size_t(width) * size_t(channels);
    for (int i = 0; i < grid.rows; ++i) {
      const size_t y = size_t(std::min(int64_t(i) * stride, int64_t(height) - 1));
      const unsigned char* row = image.pixels.get() + y * rowBytes;
      float* out = grid.heights.data() + size_t(i) * size_t(grid.cols);
      for (int j = 0; j < grid.cols; ++j) {
        const size_t x = size_t(std::min(int64_t(j) * stride, int64_t(width) - 1));
        out[j] = float(row[x * size_t(channels)]) / 255.0f * options.height_scale + options.height_offset;
      }
    }
    return grid;
  } catch (const std::bad_alloc&) {
    return loadFailed(kOutOfMemory);
  }
}

HX::Scene::MeshData HeightmapLoader::loadHeightMapTerrain(const std::string& path, HeightmapTerrainOptions options) {
  HeightmapGrid grid = loadHeightField(path, options);
  if (grid.heights.empty()) return {};
  try {
    return heightFieldToMesh(grid.heights.data(), grid.rows, grid.cols,
                             HeightFieldMeshOptions{options.up_axis, grid.horizontal_scale, true});
  } catch (const std::bad_alloc&) {
    reportHeightmap("Failed to load the Heightmap image '" + path + "': " + kOutOfMemory + " for a terrain mesh of " +
                    std::to_string(grid.rows) + "x" + std::to_string(grid.cols) + " vertices");
    return {};
  }
}

HX::Scene::MeshData heightFieldToMesh(const float* heights, int rows, int cols, const HeightFieldMeshOptions& options) {
  HX::Scene::MeshData mesh;
  if (!heights || rows < 2 || cols < 2) return mesh;
  if (!gridWithinImageLimits(rows, cols)) {
    throw std::length_error("heightFieldToMesh: a grid of " + std::to_string(rows) + " x " + std::to_string(cols) +
                            " vertices exceeds the image limits (at most " + std::to_string(Foundation::kMaxImageSide) +
                            " a side and " + std::to_string(Foundation::kMaxImagePixels) + " in all)");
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
  // Grid vertices are distinct, so the tangent generator needs no weld and no
  // per-corner memory.
  if (gridVerticesDistinct(heights, vertexCount)) {
    HX::Geometry::computeTangentsOfDistinctVertices(mesh);
  } else {
    HX::Geometry::computeTangents(mesh);
  }
  return mesh;
}

}  // namespace HX::Asset
