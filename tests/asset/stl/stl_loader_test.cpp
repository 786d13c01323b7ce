/*
 * Writes small STL files into a temporary directory, loads each with loadStl, and checks the
 * resulting mesh together with the exact text left on standard error. Hand-built binary and ASCII
 * inputs pin down welding, normals, truncation and number parsing. A parameterized suite covers
 * files that are refused with one message and an empty mesh. Real model files are checked against
 * a triangle count that is read from their bytes independently of the loader. Since loadStl
 * reports failure through standard error, tests that expect a message must take that text and
 * compare it.
 */
#include "asset/stl/stl_loader.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import_test_files.h"
#include "mesh_file_checks.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using Scene::MeshData;
using Test::binaryStl;
using Test::cubeTriangles;
using Test::expectFinishedMesh;
using Test::unicodeText;
using Test::withPath;
using Test::writeFileBytes;

// GoogleTest builds a new fixture for each test, so each gets its own directory and file names may
// repeat between tests.
class StlTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) { return writeFileBytes(dir_.path() / name, bytes); }
  HX::Test::TempDir dir_;
};

// Corners weld only when both position and normal agree. The two triangles of a face share an
// edge, so their 6 corners become 4 vertices, while corners of neighbouring faces differ in normal
// and stay apart: 6 faces * 4 = 24 vertices, against 12 triangles * 3 = 36 indices.
TEST_F(StlTest, BinaryCubeWeldsToFourVerticesPerFace) {
  const MeshData m = loadStl(write("cube.stl", binaryStl(cubeTriangles())).string());
  EXPECT_EQ(m.positions.size(), 24u);
  EXPECT_EQ(m.indices.size(), 36u);
  EXPECT_EQ(m.tangents.size(), 24u);
  expectFinishedMesh(m);
  for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv, glm::vec2(0.0f));
  // Flat shading: every triangle's vertices carry its facet normal.
  const std::vector<HX::Test::StlTriangle> cube = cubeTriangles();
  // This lookup also relies on triangles keeping their file order: triangle t owns indices 3t to
  // 3t + 2.
  for (size_t t = 0; t < 12; ++t)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.normals[m.indices[3 * t + k]], cube[t].normal) << "triangle " << t;
}

// ASCII files open with the same word, so the first bytes alone cannot decide the format.
TEST_F(StlTest, BinaryHeaderStartingWithSolidIsStillBinary) {
  const MeshData m = loadStl(write("solid.stl", binaryStl(cubeTriangles(), "solid exported by a CAD tool")).string());
  EXPECT_EQ(m.indices.size(), 36u);
}

// The corners would give a normal of (0, 0, 1), so a zero result shows that the loader does not
// recompute a degenerate stored normal.
TEST_F(StlTest, BinaryFacetNormalIsTakenAsStored) {
  const HX::Test::StlTriangle t{{0, 0, 0}, {glm::vec3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  const MeshData m = loadStl(write("zero.stl", binaryStl({t})).string());
  ASSERT_EQ(m.normals.size(), 3u);
  EXPECT_EQ(m.normals[0], glm::vec3(0.0f));
}

// A header with a count of zero is a valid file and loads silently, unlike a file of zero bytes,
// which is refused.
TEST_F(StlTest, EmptyBinaryLoadsAsEmptyMesh) {
  const MeshData m = loadStl(write("empty.stl", binaryStl({})).string());
  EXPECT_TRUE(m.positions.empty());
  EXPECT_TRUE(m.indices.empty());
}

TEST_F(StlTest, TruncatedBinaryKeepsWholeTrianglesAndReportsTheFirstCutOne) {
  const std::string bytes = binaryStl(cubeTriangles());
  // 84 bytes are the 80-byte header and the 4-byte count. Five whole 50-byte records follow, then
  // 20 bytes of the sixth, which is triangle 5 counting from zero; 5 * 3 gives the 15 indices
  // expected below.
  const MeshData m = loadStl(write("cut.stl", bytes.substr(0, 84 + 50 * 5 + 20)).string());
  EXPECT_EQ(takeStderr(), "STL read error at triangle 5\n");
  EXPECT_EQ(m.indices.size(), 15u);
  expectFinishedMesh(m);
}

// The extra byte makes the size differ from 84 + 50 * 12, so an exact size match cannot be a
// condition for reading a file as binary.
TEST_F(StlTest, BinaryWithTrailingBytesKeepsItsTriangles) {
  const MeshData m = loadStl(write("padded.stl", binaryStl(cubeTriangles()) + std::string(1, '\0')).string());
  EXPECT_EQ(m.indices.size(), 36u);
}

TEST_F(StlTest, MissingFileReportsAndReturnsEmpty) {
  const std::string path = (dir_.path() / "nope.stl").string();
  const MeshData m = loadStl(path);
  EXPECT_EQ(takeStderr(), "Failed to open STL file: " + path + ": No such file or directory\n");
  EXPECT_TRUE(m.positions.empty());
}

TEST_F(StlTest, AsciiFacetsWithCrLfWeldAlongSharedEdges) {
  const std::string text =
      "solid quad\r\n"
      "  facet normal 0 0 1\r\n    outer loop\r\n"
      "      vertex 0 0 0\r\n      vertex 1 0 0\r\n      vertex 0 1 0\r\n"
      "    endloop\r\n  endfacet\r\n"
      "  facet normal 0 0 1\r\n    outer loop\r\n"
      "      vertex 0 1 0\r\n      vertex 1 0 0\r\n      vertex 1 1 0\r\n"
      "    endloop\r\n  endfacet\r\n"
      "endsolid quad\r\n";
  const MeshData m = loadStl(write("quad.stl", text).string());
  EXPECT_EQ(m.positions.size(), 4u);
  // Vertices are numbered in order of first appearance. The second triangle starts with (0, 1, 0)
  // and (1, 0, 0), already stored as 2 and 1, and only (1, 1, 0) is new, as 3.
  EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_EQ(m.tangents.size(), 4u);
  for (const glm::vec3& n : m.normals) EXPECT_EQ(n, glm::vec3(0, 0, 1));
}

TEST_F(StlTest, AsciiVertexBeforeAnyFacetGetsUpNormalAndBadFacetKeepsTheCurrentOne) {
  const std::string text =
      "solid s\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\n"
      "facet normal 1 0 0\nvertex 0 0 0\n"
      "facet normal x y z\nvertex 0 1 0\nvertex +0 0 1\n"
      "VERTEX 5 5 5\nendsolid s\n";
  const MeshData m = loadStl(write("s.stl", text).string());
  // The points (0, 0, 0) and (0, 0, 1) each occur twice, but once under the default up normal and
  // once under (1, 0, 0), so they do not weld.
  ASSERT_EQ(m.positions.size(), 6u);  // the upper-case line is not a vertex; 6 corners weld to 6
  EXPECT_EQ(m.normals[0], glm::vec3(0, 1, 0));
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(m.normals[i], glm::vec3(1, 0, 0)) << i;
}

// The fourth corner is kept rather than dropped, so the index count of an ASCII mesh is not always
// a multiple of three.
TEST_F(StlTest, AsciiWithIncompleteTriangleStillLoads) {
  const MeshData m =
      loadStl(write("four.stl", "solid s\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n").string());
  EXPECT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.indices.size(), 4u);
}

// A file the STL reader refuses: one line on standard error, and an empty
// mesh.
struct RefusedStlCase {
  // Becomes the suffix of the generated test name, so it must be unique within its suite and a
  // valid identifier part.
  const char* name;
  std::string bytes;
  // The whole expected line without its newline, which the test appends; it is compared in full,
  // not as a prefix.
  const char* message;  // {path} is the file's
};

// Puts `value` in the y component of one vector of a cube triangle: slot 0 is the facet normal,
// slots 1 to 3 are the corners. For example (4, 2, nan) spoils the second corner of triangle 4.
// `triangle` must be in 0 to 11.
std::string binaryWithOneBadValue(int triangle, int slot, float value) {
  std::vector<HX::Test::StlTriangle> tris = cubeTriangles();
  HX::Test::StlTriangle& t = tris[static_cast<size_t>(triangle)];
  (slot == 0 ? t.normal : t.corners[static_cast<size_t>(slot - 1)]).y = value;
  return binaryStl(tris);
}

// One complete triangle, so a bad value placed after it is reported at triangle 1, and after two
// copies at triangle 2. It has no 'solid' line, so cases that begin with it also rely on such text
// being accepted as ASCII.
const std::string kAsciiGoodFacet = "facet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n";

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the one from StlTest.
class StlRefusalTest : public StlTest, public ::testing::WithParamInterface<RefusedStlCase> {};

// The mesh must be empty even where good triangles come before the bad value: a refusal discards
// what was already read.
TEST_P(StlRefusalTest, RefusesTheFile) {
  const fs::path path = write("bad.stl", GetParam().bytes);
  const MeshData m = loadStl(path.string());
  EXPECT_EQ(takeStderr(), withPath(GetParam().message, path) + "\n");
  EXPECT_TRUE(m.positions.empty());
  EXPECT_TRUE(m.indices.empty());
}

// A number that is inf or nan, or beyond the float range, refuses the whole
// file: the line names the triangle and the value.
INSTANTIATE_TEST_SUITE_P(
    NonFinite, StlRefusalTest,
    ::testing::Values(
        RefusedStlCase{"BinaryNanVertex", binaryWithOneBadValue(4, 2, std::nanf("")),
                         "Non-finite STL coordinate at triangle 4 of {path}: nan"},
        RefusedStlCase{"BinaryInfiniteNormal", binaryWithOneBadValue(0, 0, -INFINITY),
                         "Non-finite STL coordinate at triangle 0 of {path}: -inf"},
        RefusedStlCase{"AsciiVertexBeyondFloatRange", kAsciiGoodFacet + "facet normal 0 0 1\nvertex 1e308 0 0\n",
                         "Non-finite STL coordinate at triangle 1 of {path}: 1e308"},
        RefusedStlCase{"AsciiNegativeOverflow", "solid s\nvertex 0 -3.5e39 0\n",
                         "Non-finite STL coordinate at triangle 0 of {path}: -3.5e39"},
        RefusedStlCase{"AsciiNanVertex", kAsciiGoodFacet + "vertex nan 0 0\n",
                         "Non-finite STL coordinate at triangle 1 of {path}: nan"},
        RefusedStlCase{"AsciiInfiniteFacetNormal", kAsciiGoodFacet + kAsciiGoodFacet + "facet normal 0 +inf 0\n",
                         "Non-finite STL coordinate at triangle 2 of {path}: +inf"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that holds no STL: named, with what an STL holds.
#define HX_STL_EXPECTED                                                                                          \
  "expected a binary STL, an 80-byte header, a triangle count and 50 bytes per triangle, or ASCII text of 'solid', " \
  "'facet' and 'vertex' lines)"

// Each message opens the parenthesis that the macro's text closes. The case with an embedded NUL
// passes an explicit length, as the string would otherwise end at that NUL.
INSTANTIATE_TEST_SUITE_P(
    NoStl, StlRefusalTest,
    ::testing::Values(RefusedStlCase{"Empty", "", "Empty STL file: {path} (" HX_STL_EXPECTED},
                      RefusedStlCase{"Text", "hello\nworld\n", "Not an STL file: {path} (" HX_STL_EXPECTED},
                      RefusedStlCase{"ObjText", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
                                 "Not an STL file: {path} (" HX_STL_EXPECTED},
                      RefusedStlCase{"SolidLater", "# made by hand\nsolid x\nendsolid x\n",
                                 "Not an STL file: {path} (" HX_STL_EXPECTED},
                      RefusedStlCase{"ShorterThanABinaryHeader", std::string("\x01\x02\0\x04", 4),
                                 "Not an STL file: {path} (" HX_STL_EXPECTED},
                      // Its NULs would make it binary.
                      RefusedStlCase{"Utf16Ascii", unicodeText("solid x\n" + kAsciiGoodFacet + "endsolid x\n", 2, true),
                                 "Not an STL file: {path} (UTF-16 little-endian text; " HX_STL_EXPECTED},
                      RefusedStlCase{"Utf32Ascii",
                                     unicodeText("solid x\n" + kAsciiGoodFacet + "endsolid x\n", 4, false),
                                 "Not an STL file: {path} (UTF-32 big-endian text; " HX_STL_EXPECTED}),
    [](const auto& info) { return std::string(info.param.name); });

#undef HX_STL_EXPECTED

// As an OBJ that holds no face: an empty mesh, nothing said.
TEST_F(StlTest, AsciiSolidWithoutFacetsIsAnEmptyMesh) {
  const MeshData m = loadStl(write("none.stl", "solid nothing\r\nendsolid nothing\r\n").string());
  EXPECT_TRUE(m.positions.empty());
  EXPECT_TRUE(m.indices.empty());
}

TEST_F(StlTest, AsciiTinyNumbersReadAsTheirFloats) {
  // Below the float range is no overflow: a denormal, or zero, and the
  // numbers after it are still read.
  const MeshData m =
      loadStl(write("tiny.stl", "facet normal 0 0 1\nvertex 1e-40 0 0\nvertex 1 0 0\nvertex 0 -1e-50 5\n").string());
  ASSERT_EQ(m.positions.size(), 3u);
  EXPECT_EQ(m.positions[0].x, 1e-40f);
  // -1e-50 may underflow to negative zero, which still compares equal to 0; the 5 shows that
  // parsing went on past it.
  EXPECT_EQ(m.positions[2], glm::vec3(0, 0, 5));
}

// Every cut and every single-byte corruption of a small file loads without a
// crash (the sanitizer builds make this a memory-safety check).
TEST_F(StlTest, SurvivesEveryTruncationAndByteCorruption) {
  std::vector<HX::Test::StlTriangle> tris = cubeTriangles();
  // Three triangles keep the binary at 84 + 150 = 234 bytes, which matters because every byte
  // position costs two loads.
  tris.resize(3);
  const std::string binary = binaryStl(tris);
  const std::string ascii = "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                            "endloop\nendfacet\nendsolid a\n";
  for (const std::string& original : {binary, ascii}) {
    // The bound is inclusive so that the uncut file is loaded too; at that last step there is no
    // byte to corrupt, hence the check on n below.
    for (size_t n = 0; n <= original.size(); ++n) {
      loadStl(write("t.stl", original.substr(0, n)).string());
      std::string corrupt = original;
      // XOR with a nonzero mask changes whatever byte is there; '0' (0x30), for instance, becomes
      // 0x95.
      if (n < corrupt.size()) corrupt[n] = static_cast<char>(corrupt[n] ^ 0xA5);
      loadStl(write("c.stl", corrupt).string());
    }
  }
  // Some of these inputs are refused with a message, the empty one for instance. Their text is
  // taken and dropped, as only surviving the load matters here.
  takeStderr();
}

// Triangle count a real STL declares of itself: the header count of a binary
// file, the facet lines of an ASCII one.
size_t declaredStlTriangles(const fs::path& path) {
  const std::string bytes = HX::Test::readFileBytes(path);
  if (bytes.size() >= 84) {
    uint32_t count = 0;
    // The count is little-endian at bytes 80 to 83, so the loop starts at the highest byte: 0C 00
    // 00 00 gives 12.
    for (int i = 3; i >= 0; --i) count = (count << 8) | static_cast<uint8_t>(bytes[80 + i]);
    // Only an exact size match counts as binary; anything else is counted as text. The 64-bit
    // product keeps a large count from wrapping around.
    if (bytes.size() == 84 + 50 * uint64_t{count}) return count;
  }
  std::istringstream in(bytes);
  size_t facets = 0;
  // Whole tokens are compared, so 'endfacet' is not counted.
  for (std::string token; in >> token;) facets += token == "facet";
  return facets;
}

// Loads every STL below `root` and checks it against its own triangle count.
size_t checkRealStlFiles(const fs::path& root) {
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".stl" && entry.path().extension() != ".STL") continue;
    ++files;
    const size_t triangles = declaredStlTriangles(entry.path());
    const MeshData m = loadStl(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    // Without this, a file counted as zero triangles would agree with an empty mesh and pass.
    EXPECT_GT(triangles, 0u);
    EXPECT_EQ(m.indices.size(), 3 * triangles);
    // Welding can only merge corners, so three per triangle is the upper limit.
    EXPECT_LE(m.positions.size(), 3 * triangles);
    EXPECT_EQ(m.tangents.size(), m.positions.size());
    expectFinishedMesh(m);
  }
  return files;
}

TEST_F(StlTest, RealFilesLoadWithTheirOwnTriangleCounts) {
  HX_REQUIRE_CORPUS(corpus);
  // The minimum number of files keeps the test from passing on a directory where hardly any STL
  // was found.
  EXPECT_GE(checkRealStlFiles(corpus), 50u);
}

TEST_F(StlTest, AssimpTestModelsLoadWithTheirOwnTriangleCounts) {
  HX_REQUIRE_ASSIMP_MODELS(models);
  EXPECT_GE(checkRealStlFiles(models / "STL"), 5u);
}

}  // namespace
}  // namespace HX::Asset
