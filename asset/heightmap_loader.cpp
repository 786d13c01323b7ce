#include "asset/heightmap_loader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "asset/file_contents.h"
#include "asset/large_buffers.h"
#include "foundation/image_file_check.h"
#include "foundation/tangent_space_generator.h"
#include "foundation/tangents.h"
#include "scene/face_normal.h"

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

// Vertices a thread is worth: smaller grids are built on the calling thread.
constexpr size_t kVerticesPerThread = size_t(1) << 16;
constexpr unsigned kMaxThreads = 8;

// Runs task(0) ... task(count - 1) spread over up to `threads` threads, the
// calling one among them (task k on thread k % threads), and returns when
// all are done. Tasks must not throw. When no more threads can be had, the
// calling thread runs the rest.
template <class Task>
void runSpread(int threads, int count, const Task& task) {
  threads = std::clamp(threads, 1, std::max(count, 1));
  const auto runShare = [&](int t) {
    for (int k = t; k < count; k += threads) task(k);
  };
  std::vector<std::jthread> workers;  // joined when leaving
  workers.reserve(size_t(threads - 1));
  int t = 1;
  try {
    for (; t < threads; ++t) workers.emplace_back(runShare, t);
  } catch (const std::system_error&) {
    for (; t < threads; ++t) runShare(t);
  }
  runShare(0);
}

// Runs task(range, begin, end) over rows [0, rows) cut into `threads`
// ranges numbered from 0, one a thread (at most one a row).
template <class Task>
void runOverRows(int threads, int rows, const Task& task) {
  threads = std::clamp(threads, 1, std::max(rows, 1));
  runSpread(threads, threads, [&](int t) {
    task(t, int(int64_t(rows) * t / threads), int(int64_t(rows) * (t + 1) / threads));
  });
}

int threadsForGrid(int rows, int cols) {
  const size_t wanted = size_t(rows) * size_t(cols) / kVerticesPerThread;
  const size_t hardware = std::max(1u, std::min(std::thread::hardware_concurrency(), kMaxThreads));
  return int(std::clamp<size_t>(wanted, 1, std::min(hardware, size_t(rows))));
}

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
      return loadFailed(file.status == FileContents::Status::Empty ? "empty file" : file.problem);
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
      reserveLarge(grid.heights, size_t(grid.rows) * size_t(grid.cols));
      grid.heights.resize(size_t(grid.rows) * size_t(grid.cols));
    } catch (const std::bad_alloc&) {
      return loadFailed(std::string(kOutOfMemory) + " for " + std::to_string(grid.rows) + "x" +
                        std::to_string(grid.cols) + " heights");
    }
    const size_t rowBytes = size_t(width) * size_t(channels);
    runOverRows(threadsForGrid(grid.rows, grid.cols), grid.rows, [&](int, int begin, int end) {
      for (int i = begin; i < end; ++i) {
        const size_t y = size_t(std::min(int64_t(i) * stride, int64_t(height) - 1));
        const unsigned char* row = image.pixels.get() + y * rowBytes;
        float* out = grid.heights.data() + size_t(i) * size_t(grid.cols);
        for (int j = 0; j < grid.cols; ++j) {
          const size_t x = size_t(std::min(int64_t(j) * stride, int64_t(width) - 1));
          out[j] = float(row[x * size_t(channels)]) / 255.0f * options.height_scale + options.height_offset;
        }
      }
    });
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

namespace {

// A (row, column) step on the grid.
struct Step {
  int di;
  int dj;
};

// The two triangles of the cell whose top-left vertex is (i, j), as steps
// from that vertex in index order (t = (0, 0), r = (0, 1), d = (1, 0),
// e = (1, 1)). Both windings are counter-clockwise seen from above the grid.
using CellTriangles = std::array<std::array<Step, 3>, 2>;
constexpr CellTriangles kZUpCell = {{{{{0, 0}, {0, 1}, {1, 0}}}, {{{0, 1}, {1, 1}, {1, 0}}}}};  // (t, r, d), (r, e, d)
constexpr CellTriangles kYUpCell = {{{{{0, 0}, {1, 0}, {0, 1}}}, {{{0, 1}, {1, 0}, {1, 1}}}}};  // (t, d, r), (r, d, e)

// A triangle using a vertex: its cell's top-left vertex and the vertex's
// previous and next neighbours in the triangle, as steps from the vertex.
struct Incidence {
  Step cell;
  int triangle;  // 0 or 1 within the cell
  Step previous;
  Step next;
};

// The six triangles around a vertex, in index order: the upper-left cell's
// second triangle, both of the upper cell, both of the left cell, the own
// cell's first. Vertices on the border have only those whose cell exists.
constexpr std::array<Incidence, 6> incidencesOf(const CellTriangles& cell) {
  std::array<Incidence, 6> out{};
  size_t n = 0;
  for (const Step c : {Step{-1, -1}, Step{-1, 0}, Step{0, -1}, Step{0, 0}}) {
    for (int k = 0; k < 2; ++k) {
      for (int corner = 0; corner < 3; ++corner) {
        const auto& tri = cell[size_t(k)];
        if (tri[size_t(corner)].di != -c.di || tri[size_t(corner)].dj != -c.dj) continue;
        const Step previous = tri[size_t(corner + 2) % 3];
        const Step next = tri[size_t(corner + 1) % 3];
        out[n++] = {c, k, {c.di + previous.di, c.dj + previous.dj}, {c.di + next.di, c.dj + next.dj}};
      }
    }
  }
  return out;
}
constexpr std::array<Incidence, 6> kZUpIncidences = incidencesOf(kZUpCell);
constexpr std::array<Incidence, 6> kYUpIncidences = incidencesOf(kYUpCell);

// The terrain mesh over a height grid, vertex by vertex: every attribute of
// a vertex is a function of the heights around it, so rows can be built in
// any order and on any thread with identical results.
//
// Normals are the face normal of the last triangle using the vertex, as
// MeshData::fillMissingAttributes gives them. Tangents are the generator's
// (computeTangents), its arithmetic step for step: the grid's vertices are
// distinct (their texture coordinates differ), so the generator's weld is
// the grid's own indexing, and every triangle has texture-space area of one
// sign (u and v step by at least 1 / (kMaxImageSide - 1) per column and
// row), so each vertex has a single sum: the six corners around it in
// index order, with the edges a vertex shares between two corners
// projected once. kZUp: heights on z (HeightFieldMeshOptions::up_axis).
template <bool kZUp>
class TerrainGrid {
 public:
  TerrainGrid(const float* heights, int rows, int cols, const HeightFieldMeshOptions& options)
      : heights_(heights),
        rows_(rows),
        cols_(cols),
        cx_(options.center ? float(cols - 1) * 0.5f : 0.0f),
        cz_(options.center ? float(rows - 1) * 0.5f : 0.0f),
        s_(options.horizontal_scale) {}

  // Per-thread room for the triangle directions of two rows of cells.
  size_t directionBufferSize() const { return 4 * size_t(cols_ - 1); }

  // Writes rows [begin, end) of every array of `mesh` (sized beforehand),
  // with the cells whose top-left vertex lies in them; tangents only when
  // `tangents` holds one entry per vertex. `directions` has
  // directionBufferSize() entries.
  void buildRows(int begin, int end, Scene::MeshData& mesh, glm::vec3* directions) const {
    const bool withTangents = !mesh.tangents.empty();
    if (withTangents && begin > 0) fillDirections(begin - 1, directions);
    for (int i = begin; i < end; ++i) {
      if (withTangents && i + 1 < rows_) fillDirections(i, directions);
      if (i == 0 || i + 1 == rows_) {
        for (int j = 0; j < cols_; ++j) writeVertex<false>(i, j, mesh, withTangents, directions);
      } else {
        // Vertices inside the border have all six triangles around them.
        writeVertex<false>(i, 0, mesh, withTangents, directions);
        for (int j = 1; j + 1 < cols_; ++j) writeVertex<true>(i, j, mesh, withTangents, directions);
        writeVertex<false>(i, cols_ - 1, mesh, withTangents, directions);
      }
      if (i + 1 < rows_) writeCellIndices(i, mesh.indices.data() + size_t(i) * size_t(cols_ - 1) * 6);
    }
  }

 private:
  static constexpr const CellTriangles& kCell = kZUp ? kZUpCell : kYUpCell;
  static constexpr const std::array<Incidence, 6>& kIncidences = kZUp ? kZUpIncidences : kYUpIncidences;
  // Of every triangle's texture mapping: mirrored when heights are on y.
  static constexpr float kHandedness = kZUp ? 1.0f : -1.0f;

  // kInterior: every cell around (i, j) exists.
  template <bool kInterior>
  void writeVertex(int i, int j, Scene::MeshData& mesh, bool withTangents, const glm::vec3* directions) const {
    const size_t v = vertex(i, j);
    const glm::vec3 normal = vertexNormal<kInterior>(i, j);
    mesh.positions[v] = position(i, j);
    mesh.uvs[v] = uv(i, j);
    mesh.normals[v] = normal;
    if (withTangents) mesh.tangents[v] = vertexTangent<kInterior>(i, j, normal, directions);
  }

  size_t vertex(int i, int j) const { return size_t(i) * size_t(cols_) + size_t(j); }

  glm::vec3 position(int i, int j) const {
    const float h = heights_[vertex(i, j)];
    const float a = (float(j) - cx_) * s_;
    const float b = (float(i) - cz_) * s_;
    return kZUp ? glm::vec3(a, b, h) : glm::vec3(a, h, b);
  }

  glm::vec2 uv(int i, int j) const { return {float(j) / float(cols_ - 1), float(i) / float(rows_ - 1)}; }

  bool cellExists(int ci, int cj) const { return ci >= 0 && cj >= 0 && ci + 1 < rows_ && cj + 1 < cols_; }

  // Corner `c` of triangle `k` of cell (ci, cj), as a grid position.
  Step corner(int ci, int cj, int k, int c) const {
    const Step s = kCell[size_t(k)][size_t(c)];
    return {ci + s.di, cj + s.dj};
  }

  glm::vec3 cornerPosition(int ci, int cj, int k, int c) const {
    const Step at = corner(ci, cj, k, c);
    return position(at.di, at.dj);
  }

  // The face normal of the last triangle, in index order, using (i, j).
  template <bool kInterior>
  glm::vec3 vertexNormal(int i, int j) const {
    for (auto it = kIncidences.rbegin(); it != kIncidences.rend(); ++it) {
      const int ci = i + it->cell.di, cj = j + it->cell.dj;
      if (!kInterior && !cellExists(ci, cj)) continue;
      return Scene::unitFaceNormal(cornerPosition(ci, cj, it->triangle, 0), cornerPosition(ci, cj, it->triangle, 1),
                                   cornerPosition(ci, cj, it->triangle, 2));
    }
    return glm::vec3(0.0f);  // unreachable: every vertex of a grid of 2 x 2 or more is in a cell
  }

  // The generator's direction (unit dP/du) of every triangle of cell row ci,
  // into the half of `directions` that the row's parity selects.
  void fillDirections(int ci, glm::vec3* directions) const {
    glm::vec3* out = directions + size_t(ci & 1) * 2 * size_t(cols_ - 1);
    for (int cj = 0; cj + 1 < cols_; ++cj) {
      for (int k = 0; k < 2; ++k) {
        const Step a = corner(ci, cj, k, 0), b = corner(ci, cj, k, 1), c = corner(ci, cj, k, 2);
        out[2 * size_t(cj) + size_t(k)] =
            Geometry::Detail::triangleFrame(position(a.di, a.dj), position(b.di, b.dj), position(c.di, c.dj),
                                            uv(a.di, a.dj), uv(b.di, b.dj), uv(c.di, c.dj))
                .direction;
      }
    }
  }

  const glm::vec3& direction(const glm::vec3* directions, int ci, int cj, int k) const {
    return directions[(size_t(ci & 1) * size_t(cols_ - 1) + size_t(cj)) * 2 + size_t(k)];
  }

  template <bool kInterior>
  glm::vec4 vertexTangent(int i, int j, const glm::vec3& normal, const glm::vec3* directions) const {
    using namespace Geometry::Detail;
    const glm::vec3 n = normalizeOrZero(normal);
    const glm::vec3 p = position(i, j);
    // Projected edges to the neighbours (di, dj) in [-1, 1]^2, slot 3 (di + 1) + dj + 1.
    std::array<glm::vec3, 9> edges;
    unsigned projected = 0;
    const auto edge = [&](Step s) -> const glm::vec3& {
      const int slot = 3 * (s.di + 1) + s.dj + 1;
      if (!(projected & (1u << slot))) {
        edges[size_t(slot)] = projectedEdge(p, position(i + s.di, j + s.dj), n);
        projected |= 1u << slot;
      }
      return edges[size_t(slot)];
    };
    glm::vec4 sum(0.0f);
    for (const Incidence& t : kIncidences) {
      const int ci = i + t.cell.di, cj = j + t.cell.dj;
      if (!kInterior && !cellExists(ci, cj)) continue;
      sum += cornerContributionOfEdges(edge(t.previous), edge(t.next), n, direction(directions, ci, cj, t.triangle));
    }
    return Geometry::Detail::orthonormalTangent(glm::vec4(normalizeOrZero(glm::vec3(sum)), kHandedness), normal);
  }

  void writeCellIndices(int ci, uint32_t* out) const {
    for (int cj = 0; cj + 1 < cols_; ++cj) {
      for (int k = 0; k < 2; ++k) {
        for (int c = 0; c < 3; ++c) {
          const Step at = corner(ci, cj, k, c);
          *out++ = uint32_t(vertex(at.di, at.dj));
        }
      }
    }
  }

  const float* heights_;
  int rows_;
  int cols_;
  float cx_;
  float cz_;
  float s_;
};

}  // namespace

namespace Detail {

HX::Scene::MeshData heightFieldToMesh(const float* heights, int rows, int cols, const HeightFieldMeshOptions& options,
                                      int threads) {
  HX::Scene::MeshData mesh;
  if (!heights || rows < 2 || cols < 2) return mesh;
  if (!gridWithinImageLimits(rows, cols)) {
    throw std::length_error("heightFieldToMesh: a grid of " + std::to_string(rows) + " x " + std::to_string(cols) +
                            " vertices exceeds the image limits (at most " + std::to_string(Foundation::kMaxImageSide) +
                            " a side and " + std::to_string(Foundation::kMaxImagePixels) + " in all)");
  }
  const size_t vertexCount = size_t(rows) * size_t(cols);
  // A NaN height makes its vertex equal to nothing, which the generator's
  // weld treats apart: such grids take the generator itself.
  const bool gridTangents = gridVerticesDistinct(heights, vertexCount);
  // Room first, on this thread, so that nothing the workers do allocates or
  // throws. Sizing the arrays writes all of their bytes and has the kernel
  // clear every fresh page: three groups of equal bytes (24 a vertex) sized
  // side by side.
  const size_t indexCount = size_t(rows - 1) * size_t(cols - 1) * 6;
  reserveLarge(mesh.positions, vertexCount);
  reserveLarge(mesh.normals, vertexCount);
  reserveLarge(mesh.uvs, vertexCount);
  if (gridTangents) reserveLarge(mesh.tangents, vertexCount);
  reserveLarge(mesh.indices, indexCount);
  threads = std::clamp(threads, 1, rows);
  runSpread(threads, 3, [&](int group) {
    switch (group) {
      case 0:
        mesh.indices.resize(indexCount);
        break;
      case 1:
        mesh.positions.resize(vertexCount);
        mesh.normals.resize(vertexCount);
        break;
      default:
        mesh.uvs.resize(vertexCount);
        if (gridTangents) mesh.tangents.resize(vertexCount);
    }
  });
  const auto build = [&](const auto& grid) {
    std::vector<std::vector<glm::vec3>> directions(size_t(threads),
                                                   std::vector<glm::vec3>(grid.directionBufferSize()));
    runOverRows(threads, rows, [&](int range, int begin, int end) {
      grid.buildRows(begin, end, mesh, directions[size_t(range)].data());
    });
  };
  if (options.up_axis == HX::UpAxis::Z) {
    build(TerrainGrid<true>(heights, rows, cols, options));
  } else {
    build(TerrainGrid<false>(heights, rows, cols, options));
  }
  if (!gridTangents) HX::Geometry::computeTangents(mesh);
  return mesh;
}

}  // namespace Detail

HX::Scene::MeshData heightFieldToMesh(const float* heights, int rows, int cols, const HeightFieldMeshOptions& options) {
  return Detail::heightFieldToMesh(heights, rows, cols, options,
                                   heights && rows >= 2 && cols >= 2 ? threadsForGrid(rows, cols) : 1);
}

}  // namespace HX::Asset
