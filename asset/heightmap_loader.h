#pragma once
// Terrain from height-map images: sampling an image into a grid of heights
// (the input of a static height-field collider) and turning a grid into a
// renderable terrain mesh. A collider and a mesh made from one image with the
// same options sample it identically.
//
// Units: heights and horizontal distances are world lengths. Grids are row
// major, row i along the image's height (top row first), column j along its
// width. Nothing here throws for a bad image: failures are reported on
// standard error and give an empty grid and mesh.

#include <string>
#include <vector>

#include "foundation/base_utils.h"
#include "foundation/image_file_check.h"
#include "scene/mesh_data.h"

namespace HX::Asset {

struct HeightmapTerrainOptions {
  HX::UpAxis up_axis = HX::UpAxis::Y;  // used only when a mesh is built
  float horizontal_scale = 1.0f;       // world distance between neighbouring pixels
  float height_scale = 1.0f;           // height of pixel value 255 above height_offset
  float height_offset = 0.0f;          // height of pixel value 0
  int sample_stride = 1;               // every n-th pixel per direction; <= 0 means 1
};

struct HeightmapGrid {
  int rows = 0;                  // along the image's height; 0 when loading failed
  int cols = 0;                  // along the image's width; 0 when loading failed
  float horizontal_scale = 1.0f; // distance between grid samples: stride x pixel spacing
  std::vector<float> heights;    // rows x cols, row after row; empty when loading failed
};

struct HeightFieldMeshOptions {
  HX::UpAxis up_axis = HX::UpAxis::Y;  // Z: heights on z, grid in x-y; otherwise heights on y, grid in x-z
  float horizontal_scale = 1.0f;       // distance between neighbouring grid samples
  bool center = false;                 // centre the grid on the origin horizontally
};

class HeightmapLoader {
 public:
  // Samples an image's first channel (grey, or red) into heights:
  // value / 255 x height_scale + height_offset. With stride s the grid has
  // (w - 2) / s + 2 columns sampling x = min(j s, w - 1), so the last column
  // always lands on the image's last pixel column (rows likewise). Rows come
  // top row first whatever vertical flip other image loads use. Big grids
  // are sampled by several threads, as heightFieldToMesh builds meshes.
  // Errors (standard error, empty grid): "Failed to load the Heightmap image
  // '<path>': <reason>" (why it does not open, unreadable, undecodable, refused
  // before decoding by Foundation::imageFileProblem, which bounds the image
  // and so the grid to Foundation::kMaxImageSide a side and kMaxImagePixels
  // in all, or out of memory) and "Heightmap image must be at least 2x2:
  // '<path>'".
  static HeightmapGrid loadHeightField(const std::string& path, HeightmapTerrainOptions options);

  // loadHeightField, then heightFieldToMesh (centred, the grid's spacing,
  // the options' up axis); an empty grid gives an empty mesh, and so does a
  // mesh there is no memory for (reported as loadHeightField reports).
  static HX::Scene::MeshData loadHeightMapTerrain(const std::string& path, HeightmapTerrainOptions options);
};

// Builds a terrain mesh over rows x cols heights (row after row): vertex
// (i, j) at ((j - cx) s, (i - cz) s) horizontally, uv (j / (cols - 1),
// i / (rows - 1)), two counter-clockwise triangles per cell seen from above,
// face normals (last triangle wins), then the tangents computeTangents
// gives. Fewer than two rows or columns, or a null pointer, give an empty
// mesh. Grids are bounded as images are: throws std::length_error beyond
// Foundation::kMaxImageSide rows or columns or Foundation::kMaxImagePixels
// vertices (std::bad_alloc when the memory is not there). Grids of 2^17
// vertices and more are built by several threads (one per 2^16 vertices, up
// to the hardware's and at most 8), each its own rows; the result is the
// same whatever their number.
HX::Scene::MeshData heightFieldToMesh(const float* heights, int rows, int cols, const HeightFieldMeshOptions& options);

namespace Detail {
// heightFieldToMesh on `threads` threads (the calling one among them; at
// least 1, at most one a row), whatever the grid's size.
HX::Scene::MeshData heightFieldToMesh(const float* heights, int rows, int cols, const HeightFieldMeshOptions& options,
                                      int threads);
}  // namespace Detail

}  // namespace HX::Asset
