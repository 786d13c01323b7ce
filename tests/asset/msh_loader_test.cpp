/*
 * Checks loadMsh by writing small binary meshes to a temporary directory and loading them back. A
 * test starts from the lists of cubeMsh, alters what it is about, has mshBytes turn them into file
 * bytes, and passes the path that write returns to the loader. Accepted meshes are compared by
 * counts, positions and attributes. Refusals are rows of a table that one parameterised test runs
 * through, matching the exception's text against the path and the offending value.
 */
#include "asset/msh_loader.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <glm/geometric.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asset/articulation_desc.h"
#include "import_test_files.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

using HX::Scene::MeshData;
using HX::Test::cubeMsh;
using HX::Test::MshLists;
using HX::Test::mshBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each test, so each has its own dir_ and the default file
// name can be reused from test to test.
class MshTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  std::string write(const std::string& bytes, const std::string& name = "mesh.msh") {
    return HX::Test::writeFileBytes(dir_.path() / name, bytes).string();
  }
  HX::Test::TempDir dir_;
};

// Collapses vertices that share a position, comparing floats exactly. Tuples supply the ordering
// that glm::vec3 lacks; a NaN coordinate would break that ordering, so the positions must be
// finite.
std::set<std::tuple<float, float, float>> positionSet(const MeshData& m) {
  std::set<std::tuple<float, float, float>> out;
  for (const glm::vec3& p : m.positions) out.emplace(p.x, p.y, p.z);
  return out;
}

// Without normals the faces are shaded flat (four welded vertices a face),
// as an STL cube is; every triangle keeps its outward winding.
TEST_F(MshTest, CubeWithoutNormalsIsShadedFlatAndOutward) {
  const MeshData m = loadMsh(write(mshBytes(cubeMsh())));
  // 6 sides x 4 welded vertices = 24, and 12 triangles x 3 = 36 indices; the 24 vertices still lie
  // on only 8 distinct positions.
  EXPECT_EQ(m.positions.size(), 24u);
  EXPECT_EQ(m.indices.size(), 36u);
  EXPECT_EQ(m.normals.size(), 24u);
  EXPECT_EQ(m.uvs.size(), 24u);
  EXPECT_EQ(m.tangents.size(), 24u);
  EXPECT_EQ(positionSet(m).size(), 8u);
  EXPECT_EQ(HX::Test::inwardFaces(m, glm::vec3(0.5f)), 0);
}

// Normals and texture coordinates are per vertex: every corner takes its
// vertex's, the normal normalised and the coordinate as written.
TEST_F(MshTest, PerVertexNormalsAndTextureCoordinatesReachEveryCorner) {
  MshLists lists = cubeMsh();
  for (const glm::vec3& v : lists.vertices) {
    // Deliberately not of unit length, so that a loader which skips normalising fails: v = (0, 0,
    // 0) would give (-1, -1, -1), of length about 1.73.
    lists.normals.push_back(2.0f * (v - glm::vec3(0.5f)));
    // The offset makes a vertical flip visible: v.y = 0 gives 0.25, which 1 - v would turn into
    // 0.75. With v.y = 1 the value is 1.25, so clamping or wrapping to 0..1 would show as well.
    lists.uvs.push_back({v.x, 0.25f + v.y});
  }
  const MeshData m = loadMsh(write(mshBytes(lists)));
  ASSERT_EQ(m.positions.size(), 8u);  // each vertex's corners share all three lists
  EXPECT_EQ(m.indices.size(), 36u);
  // Expected values are worked out from each loaded position, not from the input index, so the
  // loader is free to reorder vertices.
  for (size_t i = 0; i < m.positions.size(); ++i) {
    const glm::vec3& p = m.positions[i];
    EXPECT_LT(glm::length(m.normals[i] - glm::normalize(p - glm::vec3(0.5f))), 1e-6f) << i;
    EXPECT_EQ(m.uvs[i], glm::vec2(p.x, 0.25f + p.y)) << i;
  }
}

// A file of vertices only (no faces) comes back as its positions alone: the
// importer that reads it makes their hull.
TEST_F(MshTest, VerticesWithoutFacesAreReturnedAsPositionsOnly) {
  MshLists lists = cubeMsh();
  lists.faces.clear();
  const MeshData m = loadMsh(write(mshBytes(lists)));
  EXPECT_EQ(m.positions, lists.vertices);
  EXPECT_TRUE(m.indices.empty());
  EXPECT_TRUE(m.normals.empty());
}

// What MuJoCo 4.0.1 refuses is refused, naming the file and the value; the
// counts are checked against the size before anything else is read.
struct MshRefusal {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* label;
  std::string bytes;
  std::string message;  // after "MSH file '<path>'"
};

MshLists withVertex(size_t i, glm::vec3 v) {
  MshLists lists = cubeMsh();
  lists.vertices[i] = v;
  return lists;
}

// Changes the last of the cube's 36 indices; entry 35 belongs to face 35 / 3 = 11, the face that
// the expected messages name.
MshLists withFaceIndex(int32_t index) {
  MshLists lists = cubeMsh();
  lists.faces.back() = index;
  return lists;
}

std::vector<MshRefusal> mshRefusals() {
  const std::string cube = mshBytes(cubeMsh());
  // Replaces the four header counts but leaves the cube's data as it is, so the file stays 256
  // bytes long whatever the counts claim.
  const auto header = [&](std::array<int32_t, 4> counts) { return mshBytes(cubeMsh(), counts); };
  const float inf = std::numeric_limits<float>::infinity();
  MshLists fewNormals = cubeMsh();
  fewNormals.normals.assign(4, glm::vec3(0, 0, 1));
  MshLists fewUvs = cubeMsh();
  fewUvs.uvs.assign(7, {0.0f, 0.0f});
  MshLists three;
  three.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  three.faces = {0, 1, 2};
  // Several rows break more than one rule, and the message fixes which check answers first.
  // TooManyVertices also disagrees with the file's size, yet the count limit must be reported.
  // CountsBeyondTheFile needs 16 + 4 x 1100000000 = 4400000016 bytes, more than 32 bits hold, so
  // the size has to be computed in a wider type.
  return {
      {"Empty", "", " is empty"},
      {"ShortHeader", cube.substr(0, 10), " has 10 bytes, fewer than its header of four 4-byte counts (16 bytes)"},
      {"NegativeVertices", header({-8, 0, 0, 12}), " gives -8 vertices (a count cannot be negative)"},
      {"NegativeNormals", header({8, -1, 0, 12}), " gives -1 normals (a count cannot be negative)"},
      {"NegativeTexcoords", header({8, 0, -1, 12}), " gives -1 texture coordinates (a count cannot be negative)"},
      {"NegativeFaces", header({8, 0, 0, -12}), " gives -12 faces (a count cannot be negative)"},
      {"ThreeVertices", mshBytes(three), " gives 3 vertices; a mesh needs at least 4"},
      {"NormalsNotPerVertex", mshBytes(fewNormals), " gives 4 normals for 8 vertices (none, or one per vertex)"},
      {"TexcoordsNotPerVertex", mshBytes(fewUvs),
       " gives 7 texture coordinates for 8 vertices (none, or one per vertex)"},
      {"TooManyVertices", header({178956970, 0, 0, 0}), " gives 178956970 vertices, more than MuJoCo reads"},
      {"TooManyFaces", header({8, 0, 0, std::numeric_limits<int32_t>::max()}), " gives 2147483647 faces, more than"},
      {"OneByteMore", cube + '\0',
       " has 257 bytes where its counts (8 vertices, 0 normals, 0 texture coordinates, 12 faces) take 16 + 4 x "
       "(3 x 8 + 3 x 0 + 2 x 0 + 3 x 12) = 256"},
      {"OneWordLess", cube.substr(0, cube.size() - 4), " has 252 bytes where its counts"},
      {"CountsBeyondTheFile", header({100000000, 100000000, 100000000, 100000000}),
       " has 256 bytes where its counts (100000000 vertices, 100000000 normals"},
      {"FaceBeyondTheVertices", mshBytes(withFaceIndex(8)),
       ": face 11 (counting from 0) names vertex 8; the mesh has 8 vertices (0 to 7)"},
      {"NegativeFaceIndex", mshBytes(withFaceIndex(-1)), ": face 11 (counting from 0) names vertex -1"},
      {"InfiniteVertex", mshBytes(withVertex(3, {0, inf, 0})), ": vertex 3 (counting from 0) is not finite: 0 inf 0"},
      {"NanVertex", mshBytes(withVertex(5, {std::nanf(""), 0, 1})), ": vertex 5 (counting from 0) is not finite: nan"},
  };
}

class MshRefusalTest : public MshTest, public ::testing::WithParamInterface<MshRefusal> {};

TEST_P(MshRefusalTest, NamesTheFileAndTheValue) {
  // Written outside the try block, so that a failure to create the file is not taken for the
  // loader's refusal.
  const std::string path = write(GetParam().bytes);
  try {
    loadMsh(path);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    // A substring match, so a row's message may stop early, but it must follow directly after the
    // quoted path.
    EXPECT_THAT(e.what(), HasSubstr("MSH file '" + path + "'" + GetParam().message));
  }
}

// The table is built when the tests are registered, before any fixture exists; rows therefore
// carry bytes, and the path is added in the test body.
INSTANTIATE_TEST_SUITE_P(Files, MshRefusalTest, ::testing::ValuesIn(mshRefusals()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MshTest, WhatIsNoRegularFileIsRefused) {
  // One path that was never written and one that exists but is a directory.
  for (const std::string& path : {(dir_.path() / "absent.msh").string(), dir_.path().string()}) {
    EXPECT_THAT([&] { loadMsh(path); }, ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(
                                            "MSH file '" + path + "' is not an existing regular file")));
  }
}

// MuJoCo reads normals and texture coordinates that are not finite; they are
// dropped here, with a warning naming the file and the value.
TEST_F(MshTest, NonFiniteNormalsAndTextureCoordinatesAreDroppedWithAWarning) {
  MshLists lists = cubeMsh();
  lists.normals.assign(8, glm::vec3(0, 0, 1));
  // One bad entry among eight is enough to discard the whole list; the same holds for the texture
  // coordinates below.
  lists.normals[2].x = std::nanf("");
  lists.uvs.assign(8, {0.5f, 0.5f});
  lists.uvs[6][1] = std::numeric_limits<float>::infinity();
  const std::string path = write(mshBytes(lists));
  ImportDiagnostics diagnostics;
  const MeshData m = loadMsh(path, &diagnostics);
  // ElementsAre demands exactly these two warnings in this order, normals before texture
  // coordinates.
  EXPECT_THAT(diagnostics.warnings,
              ElementsAre("MSH file '" + path +
                              "': normal 2 (counting from 0) is not finite (nan 0 1); the mesh's normals are computed "
                              "from its faces",
                          "MSH file '" + path +
                              "': texture coordinate 6 (counting from 0) is not finite (0.5 inf); the mesh's texture "
                              "coordinates are dropped"));
  EXPECT_EQ(m.positions.size(), 24u);  // flat, as without normals
  for (const glm::vec3& n : m.normals) EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));
  // The seven valid (0.5, 0.5) entries must not survive either; whatever coordinates remain are
  // zero.
  for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv, glm::vec2(0.0f));
  EXPECT_EQ(HX::Test::inwardFaces(m, glm::vec3(0.5f)), 0);
  // Without diagnostics the warnings go to standard error.
  loadMsh(path);
  EXPECT_THAT(takeStderr(), HasSubstr("normal 2 (counting from 0) is not finite"));
}

}  // namespace
}  // namespace HX::Asset
