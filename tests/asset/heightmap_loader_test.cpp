/*
 * Checks the height-map importer in two halves. The first writes small images to a temporary
 * directory, loads them as a grid with loadHeightField and in places as a mesh with
 * loadHeightMapTerrain, and compares heights, sizes and error messages with values known from the
 * pixels. The second skips files and hands float arrays straight to heightFieldToMesh, checking
 * winding, placement and refusals, then comparing normals and tangents with those of the general
 * mesh routines and split runs with a one-thread run. Tests that provoke error messages collect
 * them with takeStderr() before they end.
 */
#include "asset/heightmap_loader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "foundation/tangents.h"
#include "import_test_files.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using Scene::MeshData;

class HeightmapTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  // A grey image whose pixel (x, y) has value f(x, y).
  template <class F>
  std::string grey(int w, int h, F f) {
    // Pixels are stored row after row, top row first, as encodePng expects, so pixel (x, y) lands
    // at index y * w + x. The cast keeps only the low 8 bits, so f has to stay within 0 to 255 for
    // the expected heights to hold.
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px.push_back(static_cast<uint8_t>(f(x, y)));
    return writePng(w, h, 1, px);
  }
  std::string writePng(int w, int h, int channels, const std::vector<uint8_t>& px) {
    return HX::Test::writeFileBytes(dir_.path() / ("h" + std::to_string(count_++) + ".png"),
                                    HX::Test::encodePng(w, h, channels, px))
        .string();
  }
  HX::Test::TempDir dir_;
  // Numbers the files h0.png, h1.png and so on, so that a test writing several images does not
  // overwrite an earlier one.
  int count_ = 0;
};

// Options under which a height equals its pixel value. A pixel p becomes p / 255 * height_scale +
// height_offset, so a scale of 255 and an offset of 0 give back p, which lets the tests compare
// heights with pixels by EXPECT_EQ.
HeightmapTerrainOptions unitOptions(int stride = 1) {
  HeightmapTerrainOptions o;
  o.horizontal_scale = 1.0f;
  o.height_scale = 255.0f;  // height = pixel value
  o.height_offset = 0.0f;
  o.sample_stride = stride;
  return o;
}

TEST_F(HeightmapTest, TwoByTwoGivesFourVerticesAndSixIndices) {
  const std::string path = grey(2, 2, [](int x, int y) { return 10 * x + 100 * y; });
  const HeightmapGrid grid = HeightmapLoader::loadHeightField(path, unitOptions());
  EXPECT_EQ(grid.rows, 2);
  EXPECT_EQ(grid.cols, 2);
  // Heights are row-major: the pixel to the right adds 10 and the one below adds 100. A transposed
  // grid would read 0, 100, 10, 110.
  EXPECT_EQ(grid.heights, (std::vector<float>{0, 10, 100, 110}));
  const MeshData m = HeightmapLoader::loadHeightMapTerrain(path, unitOptions());
  EXPECT_EQ(m.positions.size(), 4u);
  // Four samples bound a single cell, which is two triangles of three indices.
  EXPECT_EQ(m.indices.size(), 6u);
  EXPECT_EQ(m.tangents.size(), 4u);
}

// One sampling case, run along both axes: `width` is first the image's width and then its height,
// and `sampledX` lists the pixel positions expected in the grid.
struct StrideCase {
  int width;
  int stride;
  std::vector<float> sampledX;
};

class HeightmapStride : public HeightmapTest, public ::testing::WithParamInterface<StrideCase> {};

// Pixel value = 10 x (columns) or 10 y (rows), so a height names the pixel sampled.
TEST_P(HeightmapStride, SamplesEveryNthPixelAndAlwaysTheLast) {
  const StrideCase& c = GetParam();
  const HeightmapGrid cols =
      HeightmapLoader::loadHeightField(grey(c.width, 2, [](int x, int) { return 10 * x; }), unitOptions(c.stride));
  // An assertion rather than an expectation, because the loop below indexes the grid by the
  // expected count.
  ASSERT_EQ(cols.cols, static_cast<int>(c.sampledX.size()));
  EXPECT_EQ(cols.rows, 2);
  for (size_t j = 0; j < c.sampledX.size(); ++j) EXPECT_EQ(cols.heights[j], 10 * c.sampledX[j]) << "column " << j;
  // A stride below 1 counts as 1. The spacing is the full stride even where the last step is
  // shorter: width 6 with stride 2 samples 0, 2, 4, 5 and still reports 2.
  EXPECT_EQ(cols.horizontal_scale, static_cast<float>(std::max(c.stride, 1)));

  const HeightmapGrid rows =
      HeightmapLoader::loadHeightField(grey(2, c.width, [](int, int y) { return 10 * y; }), unitOptions(c.stride));
  ASSERT_EQ(rows.rows, static_cast<int>(c.sampledX.size()));
  // The image is 2 pixels wide and the last column is always sampled, so the grid has 2 columns at
  // any stride and row i starts at 2 * i.
  for (size_t i = 0; i < c.sampledX.size(); ++i) EXPECT_EQ(rows.heights[2 * i], 10 * c.sampledX[i]) << "row " << i;
}

// Covers a last pixel that falls on the stride (5 by 2, 7 by 3) and must not appear twice, one
// that falls off it (6 by 2) and is added, strides of zero and below, and a stride longer than the
// image (3 by 10), which leaves just the two edges.
INSTANTIATE_TEST_SUITE_P(Cases, HeightmapStride,
                         ::testing::Values(StrideCase{5, 2, {0, 2, 4}}, StrideCase{6, 2, {0, 2, 4, 5}},
                                           StrideCase{4, 0, {0, 1, 2, 3}}, StrideCase{4, -3, {0, 1, 2, 3}},
                                           StrideCase{7, 3, {0, 3, 6}}, StrideCase{3, 10, {0, 2}}));

// Large enough for its rows to be sampled by several threads: every row of
// the grid still holds the pixels of its own image row.
TEST_F(HeightmapTest, LargeImagesAreSampledRowForRow) {
  const int w = 600, h = 700;
  // Adjacent rows differ by 13 and adjacent columns by 7, modulo 256, so a row copied from a
  // neighbouring image row shows up as wrong values. The pattern repeats only every 256 pixels.
  const auto value = [](int x, int y) { return (7 * x + 13 * y) % 256; };
  const std::string path = grey(w, h, value);
  for (const int stride : {1, 3}) {
    const HeightmapGrid g = HeightmapLoader::loadHeightField(path, unitOptions(stride));
    // First pixel, last pixel and the multiples of the stride strictly between them. For stride 3,
    // 700 rows give 698 / 3 + 2 = 234, the last at exactly 699; 600 columns give 598 / 3 + 2 =
    // 201, where 200 * 3 = 600 is clamped to 599.
    ASSERT_EQ(g.rows, (h - 2) / stride + 2);
    ASSERT_EQ(g.cols, (w - 2) / stride + 2);
    for (int i = 0; i < g.rows; ++i)
      for (int j = 0; j < g.cols; ++j)
        ASSERT_EQ(g.heights[size_t(i) * g.cols + j], value(std::min(j * stride, w - 1), std::min(i * stride, h - 1)))
            << "stride " << stride << ", row " << i << ", column " << j;
  }
}

TEST_F(HeightmapTest, HeightScaleAndOffsetMapZeroAndFullValue) {
  HeightmapTerrainOptions o = unitOptions();
  // The offset is added after scaling: 0 gives 0 * 10 - 1 = -1, and 255 gives 1 * 10 - 1 = 9.
  o.height_scale = 10.0f;
  o.height_offset = -1.0f;
  const HeightmapGrid g = HeightmapLoader::loadHeightField(grey(2, 2, [](int x, int) { return x ? 255 : 0; }), o);
  EXPECT_FLOAT_EQ(g.heights[0], -1.0f);
  EXPECT_FLOAT_EQ(g.heights[1], 9.0f);
}

TEST_F(HeightmapTest, ColourImagesUseTheRedChannel) {
  // Green and blue are far from red in each pixel, so a grey conversion would be noticed: the
  // plain mean of the first pixel is about 137, not 10.
  const std::vector<uint8_t> rgb = {10, 200, 200, 20, 0, 0, 30, 99, 99, 40, 1, 1};
  const HeightmapGrid g = HeightmapLoader::loadHeightField(writePng(2, 2, 3, rgb), unitOptions());
  EXPECT_EQ(g.heights, (std::vector<float>{10, 20, 30, 40}));
}

TEST_F(HeightmapTest, BinaryPgmWithCommentsLoads) {
  // The length is given because the first sample is a zero byte, at which a plain C string would
  // end: 23 bytes of header and 6 samples make 29.
  const std::string path =
      HX::Test::writeFileBytes(dir_.path() / "h.pgm", std::string("P5\n# a comment\n3 2\n255\n\x00\x0a\x14\x1e\x28\x32", 29))
          .string();
  EXPECT_EQ(HeightmapLoader::loadHeightField(path, unitOptions()).heights, (std::vector<float>{0, 10, 20, 30, 40, 50}));
}

TEST_F(HeightmapTest, RowsComeTopFirstWhateverTheThreadFlipFlag) {
  // stb_image keeps this flag per thread. If the importer let it take effect, the rows would come
  // out as 100, 100, 50, 50, 0, 0.
  stbi_set_flip_vertically_on_load_thread(1);
  const HeightmapGrid g =
      HeightmapLoader::loadHeightField(grey(2, 3, [](int, int y) { return 50 * y; }), unitOptions());
  EXPECT_EQ(g.heights, (std::vector<float>{0, 0, 50, 50, 100, 100}));
}

// A 3 x 3 PNG whose IDAT chunk declares 2 GB of data the file does not hold.
std::string pngWithOverlongIdat() {
  std::string png = HX::Test::encodePng(3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const size_t type = png.find("IDAT");
  // A PNG chunk's length is the four big-endian bytes before its type; 0x7ffffff0 is 2147483632.
  png.replace(type - 4, 4, std::string("\x7f\xff\xff\xf0", 4));
  // Keeps the four type bytes and 12 bytes after them, the "only 12 follow" of the expected
  // message.
  return png.substr(0, type + 16);
}

// A grey PNG whose header declares 30000 x 30000 pixels over the data of a
// 2 x 2 one: past the image size limit before any decoding.
std::string pngDeclaring30000Square() {
  std::string png = HX::Test::encodePng(2, 2, 1, {1, 2, 3, 4});
  // After the 8-byte signature, the IHDR length and its type, the width is at byte 16 and the
  // height at byte 20; 0x7530 is 30000. The chunk's checksum still belongs to the 2 x 2 header,
  // and the case expects the size to be reported all the same.
  for (const size_t at : {size_t(16), size_t(20)}) png.replace(at, 4, std::string("\0\0\x75\x30", 4));
  return png;
}

// `messageStart` ends with the opening quote, after which the test itself adds the path and the
// closing quote. `name` becomes part of the test's name, so it must be unique and free of spaces
// and punctuation.
struct BadImageCase {
  const char* name;
  std::string bytes;
  std::string messageStart;
  std::string reason = {};  // part of the message after the path, when the case pins it
};

class HeightmapBadImage : public HeightmapTest, public ::testing::WithParamInterface<BadImageCase> {};

TEST_P(HeightmapBadImage, ReportsAndGivesTheEmptyGridAndMesh) {
  const std::string path = HX::Test::writeFileBytes(dir_.path() / "bad.png", GetParam().bytes).string();
  const HeightmapGrid g = HeightmapLoader::loadHeightField(path, unitOptions());
  EXPECT_EQ(g.rows, 0);
  EXPECT_EQ(g.cols, 0);
  EXPECT_EQ(g.horizontal_scale, 1.0f);
  EXPECT_TRUE(g.heights.empty());
  const std::string message = takeStderr();
  // rfind from position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(message.rfind(GetParam().messageStart + path + "'", 0), 0u) << message;
  EXPECT_EQ(message.back(), '\n');
  // An empty reason is found in every string, so cases that leave it out pass here.
  EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
  EXPECT_TRUE(HeightmapLoader::loadHeightMapTerrain(path, unitOptions()).positions.empty());
  // The mesh load reports the bad image a second time; that message is taken as well.
  takeStderr();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeightmapBadImage,
    ::testing::Values(BadImageCase{"NotAnImage", "definitely not a PNG", "Failed to load the Heightmap image '"},
                      // Refused by the shared image-file check (its own tests cover the
                      // other hostile files), with its reason in the message.
                      BadImageCase{"PngChunkLongerThanTheFile", pngWithOverlongIdat(),
                                   "Failed to load the Heightmap image '",
                                   "PNG chunk 'IDAT' at byte 33 declares 2147483632 bytes, but only 12 follow"},
                      BadImageCase{"BeyondTheImageSizeLimit", pngDeclaring30000Square(),
                                   "Failed to load the Heightmap image '",
                                   "': a 30000x30000 image is larger than images may be (at most 16384 pixels a side "
                                   "and 268435456 pixels)\n"},
                      BadImageCase{"OnePixelWide", HX::Test::encodePng(1, 4, 1, {1, 2, 3, 4}),
                                   "Heightmap image must be at least 2x2: '"},
                      BadImageCase{"OnePixelHigh", HX::Test::encodePng(3, 1, 1, {1, 2, 3}),
                                   "Heightmap image must be at least 2x2: '"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeightmapTest, MissingFileReportsTheDecoderReason) {
  const std::string path = (dir_.path() / "absent.png").string();
  EXPECT_TRUE(HeightmapLoader::loadHeightMapTerrain(path, unitOptions()).positions.empty());
  const std::string message = takeStderr();
  const std::string prefix = "Failed to load the Heightmap image '" + path + "': ";
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  // The prefix and a newline alone are not enough: at least one character of reason must stand
  // between them.
  EXPECT_GT(message.size(), prefix.size() + 1);
}

TEST_F(HeightmapTest, SurvivesEveryTruncationAndByteCorruption) {
  const std::string png = HX::Test::encodePng(3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Runs one past the last byte: at n == png.size() both variants are the intact file, while n ==
  // 0 gives an empty file and a damaged first byte.
  for (size_t n = 0; n <= png.size(); ++n) {
    std::string corrupt = png;
    if (n < corrupt.size()) corrupt[n] = static_cast<char>(corrupt[n] ^ 0xFF);
    for (const std::string& bytes : {png.substr(0, n), corrupt}) {
      const std::string path = HX::Test::writeFileBytes(dir_.path() / "f.png", bytes).string();
      const HeightmapGrid g = HeightmapLoader::loadHeightField(path, unitOptions());
      // A damaged file may still decode, so neither success nor failure is demanded, only that the
      // sizes agree; the empty grid satisfies this as 0 == 0 * 0.
      EXPECT_EQ(g.heights.size(), size_t(g.rows) * size_t(g.cols));
    }
  }
  takeStderr();
}

// ---------------------------------------------------------------------------
// heightFieldToMesh

struct AxisCase {
  // The expected result for one up axis: the six indices of the first cell of a 2 x 3 grid, whose
  // corners are 0 and 1 in the upper row and 3 and 4 in the lower, and the direction heights
  // should take.
  UpAxis axis;
  std::vector<uint32_t> firstCell;
  glm::vec3 up;
};

class HeightFieldAxis : public ::testing::TestWithParam<AxisCase> {};

TEST_P(HeightFieldAxis, TrianglesFaceUpAndHeightsLieOnTheUpAxis) {
  const std::vector<float> heights = {1, 2, 3, 4, 5, 6};  // 2 rows x 3 columns
  const MeshData m = heightFieldToMesh(heights.data(), 2, 3, {GetParam().axis, 1.0f, false});
  // Two rows by three columns make 1 x 2 cells, so 4 triangles and 12 indices.
  ASSERT_EQ(m.indices.size(), 12u);
  EXPECT_EQ(std::vector<uint32_t>(m.indices.begin(), m.indices.begin() + 6), GetParam().firstCell);
  const glm::vec3 up = GetParam().up;
  for (size_t v = 0; v < m.positions.size(); ++v) EXPECT_EQ(glm::dot(m.positions[v], up), heights[v]);
  // A flat field: every face normal is the up axis.
  const std::vector<float> flat(6, 0.5f);
  const MeshData f = heightFieldToMesh(flat.data(), 2, 3, {GetParam().axis, 1.0f, false});
  for (const glm::vec3& n : f.normals) EXPECT_NEAR(glm::dot(n, up), 1.0f, 1e-6f);
  EXPECT_EQ(f.tangents.size(), 6u);
}

// Z up and Y up need opposite windings to face upwards. With columns along x and rows along z, the
// triangle 0, 3, 1 has the normal z cross x = +y. The X entry expects exactly what Y gives.
INSTANTIATE_TEST_SUITE_P(Axes, HeightFieldAxis,
                         ::testing::Values(AxisCase{UpAxis::Z, {0, 1, 3, 1, 4, 3}, {0, 0, 1}},
                                           AxisCase{UpAxis::Y, {0, 3, 1, 1, 3, 4}, {0, 1, 0}},
                                           AxisCase{UpAxis::X, {0, 3, 1, 1, 3, 4}, {0, 1, 0}}));

TEST(HeightFieldToMesh, CentringSpansTheGridAroundTheOrigin) {
  const std::vector<float> heights(9, 0.0f);
  for (const bool center : {true, false}) {
    const MeshData m = heightFieldToMesh(heights.data(), 3, 3, {UpAxis::Y, 2.0f, center});
    // Three samples at spacing 2 span (3 - 1) * 2 = 4, so the grid runs from -2 to 2 when centred
    // and from 0 to 4 otherwise. Texture coordinates run from 0 to 1 either way.
    const float lo = center ? -2.0f : 0.0f;
    EXPECT_EQ(m.positions.front(), glm::vec3(lo, 0, lo));
    EXPECT_EQ(m.positions.back(), glm::vec3(lo + 4, 0, lo + 4));
    EXPECT_EQ(m.uvs.front(), glm::vec2(0, 0));
    EXPECT_EQ(m.uvs.back(), glm::vec2(1, 1));
  }
}

TEST(HeightFieldToMesh, DegenerateGridsGiveAnEmptyMesh) {
  const std::vector<float> heights(4, 0.0f);
  EXPECT_TRUE(heightFieldToMesh(nullptr, 2, 2, {}).positions.empty());
  EXPECT_TRUE(heightFieldToMesh(heights.data(), 1, 4, {}).positions.empty());
  EXPECT_TRUE(heightFieldToMesh(heights.data(), 4, 1, {}).positions.empty());
  // A negative count has to be caught while still signed; converted to size_t it would be
  // enormous.
  EXPECT_TRUE(heightFieldToMesh(heights.data(), -2, 2, {}).positions.empty());
}

TEST(HeightFieldToMesh, GridsBeyondTheImageLimitsAreRefused) {
  const float h = 0.0f;  // never read: the size check comes first
  // 70000 squared is about 4.9 billion, more than a 32-bit int holds. The other two are one past
  // the 16384 allowed per side while their totals are tiny, so only a check on each side can
  // refuse them.
  for (const auto& [rows, cols] : {std::pair{70000, 70000}, std::pair{16385, 2}, std::pair{2, 16385}})
    EXPECT_THROW(heightFieldToMesh(&h, rows, cols, {}), std::length_error) << rows << " x " << cols;
}

// The terrain's own tangent pass (its vertices are distinct by their texture
// coordinates, even at zero spacing) gives what the generator gives the same
// mesh, bit for bit; NaN heights take the generator itself.
TEST(HeightFieldToMesh, TangentsAreTheGeneratorsOnEveryGrid) {
  std::vector<float> heights(7 * 5);
  for (size_t k = 0; k < heights.size(); ++k) heights[k] = float((k * 37) % 11) * 0.3f;
  std::vector<float> withNan = heights;
  // Sample 8 of a grid 5 columns wide is row 1, column 3, an interior vertex, so the NaN reaches
  // triangles on all sides of it.
  withNan[8] = std::numeric_limits<float>::quiet_NaN();
  for (const UpAxis axis : {UpAxis::Y, UpAxis::Z})
    for (const float spacing : {0.5f, 0.0f})
      for (const std::vector<float>* field : {&heights, &withNan}) {
        const MeshData m = heightFieldToMesh(field->data(), 7, 5, {axis, spacing, true});
        MeshData expected = m;
        Geometry::computeTangents(expected);
        ASSERT_EQ(m.tangents.size(), expected.tangents.size());
        for (size_t v = 0; v < m.tangents.size(); ++v)
          for (int c = 0; c < 4; ++c) {
            // NaN compares unequal to itself, so EXPECT_EQ would fail even where both sides agree.
            if (std::isnan(expected.tangents[v][c])) {
              EXPECT_TRUE(std::isnan(m.tangents[v][c]));
            } else {
              EXPECT_EQ(m.tangents[v][c], expected.tangents[v][c]) << "vertex " << v << " spacing " << spacing;
            }
          }
      }
}

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // Sizes are compared first, so memcmp stays within both arrays. Unlike ==, comparing bytes tells
  // -0 from 0 and accepts identical NaNs.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

struct ThreadsCase {
  UpAxis axis;
  int threads;
};

class HeightFieldThreads : public ::testing::TestWithParam<ThreadsCase> {};

// Rows are dealt to threads in ranges; every vertex, normal and tangent
// depends on its neighbours across those ranges. Whatever the split, the
// mesh is the one-thread mesh bit for bit, its normals are the face normals
// fillMissingAttributes gives and its tangents the generator's.
TEST_P(HeightFieldThreads, EverySplitGivesTheOneThreadMesh) {
  const int rows = 23, cols = 17;
  std::vector<float> heights(size_t(rows) * cols);
  // Modulo 101 the values step by 41 along a row and by 91 from row to row, so neighbouring
  // heights differ and a vertex that missed a neighbour across a split would get a different
  // normal.
  for (size_t k = 0; k < heights.size(); ++k) heights[k] = float((k * 7919) % 101) * 0.05f;
  const HeightFieldMeshOptions options{GetParam().axis, 0.7f, true};
  const MeshData one = Detail::heightFieldToMesh(heights.data(), rows, cols, options, 1);
  const MeshData split = Detail::heightFieldToMesh(heights.data(), rows, cols, options, GetParam().threads);
  EXPECT_TRUE(sameBits(split.positions, one.positions));
  EXPECT_TRUE(sameBits(split.normals, one.normals));
  EXPECT_TRUE(sameBits(split.uvs, one.uvs));
  EXPECT_TRUE(sameBits(split.tangents, one.tangents));
  EXPECT_TRUE(sameBits(split.indices, one.indices));

  // The order matters: the normals are cleared so that fillMissingAttributes has to compute them,
  // and the tangents are generated only once the normals are back.
  MeshData expected = split;
  expected.normals.clear();
  expected.fillMissingAttributes();
  EXPECT_TRUE(sameBits(split.normals, expected.normals));
  Geometry::computeTangents(expected);
  EXPECT_TRUE(sameBits(split.tangents, expected.tangents));
}

// 2, 5 and 8 do not divide the 23 rows evenly, 23 asks for as many threads as rows, and 100 for
// more threads than there are rows to deal out.
INSTANTIATE_TEST_SUITE_P(Splits, HeightFieldThreads,
                         ::testing::Values(ThreadsCase{UpAxis::Y, 2}, ThreadsCase{UpAxis::Y, 5},
                                           ThreadsCase{UpAxis::Z, 8}, ThreadsCase{UpAxis::Z, 23},
                                           ThreadsCase{UpAxis::Y, 100}),
                         [](const auto& info) {
                           return std::string(info.param.axis == UpAxis::Z ? "ZUp" : "YUp") +
                                  std::to_string(info.param.threads);
                         });

}  // namespace
}  // namespace HX::Asset
