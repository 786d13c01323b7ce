#include "asset/obj/obj_loader.h"
#include "asset/obj/obj_prescan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "asset/articulation_desc.h"
#include "import_test_files.h"
#include "mesh_file_checks.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using Scene::MeshData;
using Test::expectFinishedMesh;
using Test::unicodeText;
using Test::withPath;
using Test::writeFileBytes;

class ObjTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  fs::path write(const std::string& name, const std::string& text) { return writeFileBytes(dir_.path() / name, text); }
  // Loads with standard output captured (the parser's warnings go there).
  ObjMeshInfo load(const fs::path& path) {
    HX::Test::StreamCapture out(std::cout);
    ObjMeshInfo info = loadObjWithMaterials(path.string());
    stdout_ = out.text();
    return info;
  }
  // Loads every OBJ below `root` and checks it against its own face lines.
  size_t checkRealObjFiles(const fs::path& root);
  HX::Test::TempDir dir_;
  std::string stdout_;
};

constexpr const char* kTwoMaterialMtl =
    "newmtl red\nKa 0.1 0.2 0.3\nKd 1 0 0\nKs 0.5 0.5 0.5\nNs 32\nd 0.5\nmap_Kd textures/wood.png\n"
    "map_Ks /abs/../spec.png\nmap_d alpha.png\n"
    "newmtl blue\nKd 0 0 1\nbump bumps/b.png\n";

constexpr const char* kQuadVertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

TEST_F(ObjTest, MaterialsMapMtlFieldsAndResolveTexturesAgainstTheObjDirectory) {
  write("meshes/chair.mtl", kTwoMaterialMtl);
  const ObjMeshInfo info = load(write("meshes/chair.obj", std::string("mtllib chair.mtl\n") + kQuadVertices +
                                                               "usemtl red\nf 1 2 3\n"));
  ASSERT_EQ(info.materials.size(), 2u);
  const ObjMaterialInfo& red = info.materials[0];
  EXPECT_EQ(red.name, "red");
  EXPECT_EQ(red.ambient_color, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 1.0f}));
  EXPECT_EQ(red.diffuse_color, (std::array<float, 4>{1, 0, 0, 0.5f}));
  EXPECT_EQ(red.specular_color, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(red.shininess, 32.0f);
  EXPECT_EQ(red.diffuse_texture_path, (dir_.path() / "meshes/textures/wood.png").string());
  EXPECT_EQ(red.specular_texture_path, "/spec.png");
  EXPECT_EQ(red.alpha_texture_path, (dir_.path() / "meshes/alpha.png").string());
  EXPECT_TRUE(red.has_diffuse_texture && red.has_specular_texture && red.has_alpha_texture);
  EXPECT_FALSE(red.has_normal_texture);
  const ObjMaterialInfo& blue = info.materials[1];
  EXPECT_EQ(blue.normal_texture_path, (dir_.path() / "meshes/bumps/b.png").string());
  EXPECT_TRUE(blue.has_normal_texture);
  EXPECT_FALSE(blue.has_diffuse_texture);
  EXPECT_EQ(blue.diffuse_color[3], 1.0f);
  EXPECT_EQ(info.primary_material_index, 0);
  EXPECT_EQ(stdout_, "");
}

TEST_F(ObjTest, RelativePathWithoutDirectorySearchesTheWorkingDirectory) {
  write("rel.mtl", kTwoMaterialMtl);
  write("rel.obj", std::string("mtllib rel.mtl\n") + kQuadVertices + "usemtl red\nf 1 2 3\n");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  const ObjMeshInfo info = load("rel.obj");
  fs::current_path(previous);
  ASSERT_EQ(info.materials.size(), 2u);
  EXPECT_EQ(info.materials[0].diffuse_texture_path, "textures/wood.png");
  EXPECT_EQ(stdout_, "");
}

TEST_F(ObjTest, SubsetsComeInAscendingMaterialIdOrder) {
  write("m.mtl", kTwoMaterialMtl);
  const ObjMeshInfo info = load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices +
                                                   "usemtl blue\nf 1 2 3\nf 1 3 4\nusemtl red\nf 1 2 4\n"
                                                   "usemtl nothing\nf 2 3 4\n"));
  EXPECT_NE(stdout_.find("TinyObjReader: "), std::string::npos);  // the unknown material
  ASSERT_EQ(info.subsets.size(), 3u);
  EXPECT_EQ(info.subsets[0].material_index, -1);
  EXPECT_EQ(info.subsets[0].name, "default");
  EXPECT_EQ(info.subsets[1].material_index, 0);
  EXPECT_EQ(info.subsets[1].name, "red");
  EXPECT_EQ(info.subsets[2].material_index, 1);
  EXPECT_EQ(info.subsets[2].name, "blue");
  EXPECT_EQ(info.subsets[2].mesh_data.indices.size(), 6u);
  EXPECT_EQ(info.subsets[2].mesh_data.positions.size(), 4u);
  EXPECT_EQ(info.subsets[2].mesh_data.tangents.size(), 4u);
  EXPECT_EQ(info.primary_material_index, 1);
  EXPECT_EQ(info.mesh_data.indices.size(), 12u);
}

TEST_F(ObjTest, EqualFaceCountsPickTheLowerMaterialIndex) {
  write("m.mtl", kTwoMaterialMtl);
  const ObjMeshInfo info = load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices +
                                                   "usemtl blue\nf 1 2 3\nusemtl red\nf 1 3 4\n"));
  EXPECT_EQ(info.primary_material_index, 0);
}

TEST_F(ObjTest, MissingNormalsAndUvsGetDefaults) {
  const ObjMeshInfo info = load(write("plain.obj", std::string(kQuadVertices) + "f 1 2 3 4\n"));
  const MeshData& m = info.mesh_data;
  EXPECT_EQ(m.positions.size(), 4u);  // the quad's two triangles share their diagonal
  EXPECT_EQ(m.indices.size(), 6u);
  for (const glm::vec3& n : m.normals) EXPECT_EQ(n, glm::vec3(0, 1, 0));
  for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv, glm::vec2(0, 0));
  EXPECT_EQ(info.primary_material_index, -1);
  ASSERT_EQ(info.subsets.size(), 1u);
  EXPECT_EQ(info.subsets[0].name, "default");
}

TEST_F(ObjTest, NormalsAndUvsAreReadUnflipped) {
  const ObjMeshInfo info =
      load(write("a.obj", std::string(kQuadVertices) + "vn 0 0 1\nvt 0.25 0.75\nf 1/1/1 2/1/1 3/1/1\n"));
  ASSERT_EQ(info.mesh_data.positions.size(), 3u);
  EXPECT_EQ(info.mesh_data.normals[0], glm::vec3(0, 0, 1));
  EXPECT_EQ(info.mesh_data.uvs[0], glm::vec2(0.25f, 0.75f));
}

TEST_F(ObjTest, VerticesWithoutFacesGiveAnEmptyMeshButKeepMaterials) {
  write("m.mtl", kTwoMaterialMtl);
  const ObjMeshInfo info = load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices));
  EXPECT_TRUE(info.mesh_data.positions.empty());
  EXPECT_TRUE(info.subsets.empty());
  EXPECT_EQ(info.primary_material_index, -1);
  EXPECT_EQ(info.materials.size(), 2u);
  // Nothing is drawn of it (MJCF, which takes such a file as the hull of its
  // points, reads it through loadObjVertices, which says nothing).
  EXPECT_EQ(stdout_, "TinyObjReader: no faces, only 4 vertices, which give no triangles\n");
}

// Points and lines are not read: a file of nothing else gives an empty mesh,
// and says so.
struct FacelessObjCase {
  const char* name;
  std::string statements;  // after kQuadVertices
  const char* warning;
};

class ObjFacelessTest : public ObjTest, public ::testing::WithParamInterface<FacelessObjCase> {};

TEST_P(ObjFacelessTest, WarnsThatItHoldsNoFaces) {
  const fs::path path = write("p.obj", kQuadVertices + GetParam().statements);
  const ObjMeshInfo info = load(path);
  EXPECT_TRUE(info.mesh_data.indices.empty());
  EXPECT_TRUE(info.subsets.empty());
  EXPECT_EQ(stdout_, std::string("TinyObjReader: ") + GetParam().warning + "\n");
  ImportDiagnostics diagnostics;
  loadObj(path.string(), std::nullopt, {.read_materials = false, .diagnostics = &diagnostics});
  EXPECT_EQ(diagnostics.warnings, std::vector<std::string>{"OBJ file '" + path.string() + "': " + GetParam().warning});
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ObjFacelessTest,
    ::testing::Values(
        FacelessObjCase{"Points", "p 1 2 3 4\np 2\n", "no faces, only 5 points and 0 lines, which give no triangles"},
        FacelessObjCase{"Lines", "l 1 2 3 4 1\nl 1 3\n",
                        "no faces, only 0 points and 2 lines, which give no triangles"},
        FacelessObjCase{"Both", "p 4 3 2 1\nl 1 2\n",
                        "no faces, only 4 points and 1 lines, which give no triangles"},
        FacelessObjCase{"VerticesOnly", "", "no faces, only 4 vertices, which give no triangles"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjTest, FacesNamingAbsentAttributesAreDroppedWithAWarning) {
  const ObjMeshInfo info = load(write("bad.obj", std::string(kQuadVertices) +
                                                     "vn 0 0 1\nf 1 2 3\nf 1 2 9\nf 1//1 2//7 3//1\nf 2 3 4\n"));
  EXPECT_EQ(info.mesh_data.indices.size(), 6u);
  expectFinishedMesh(info.mesh_data);
  EXPECT_NE(stdout_.find("2 of 4 faces name what the file does not hold and give no triangles (the first names v 9; "
                         "the file holds 4)\n"),
            std::string::npos)
      << stdout_;
  // Every face beyond the file's lists: an empty mesh that says why, as the
  // robot importers collect it.
  const fs::path beyond = write("beyond.obj", std::string(kQuadVertices) + "vt 0 0\nf 5 6 7\nf 1/1 2/3 3/1\n");
  ImportDiagnostics diagnostics;
  EXPECT_TRUE(loadObj(beyond.string(), std::nullopt, {.read_materials = false, .diagnostics = &diagnostics})
                  .indices.empty());
  ASSERT_EQ(diagnostics.warnings.size(), 1u);
  EXPECT_NE(diagnostics.warnings[0].find("'" + beyond.string() + "': "), std::string::npos);
  EXPECT_NE(diagnostics.warnings[0].find("2 of 2 faces name what the file does not hold and give no triangles (the "
                                         "first names v 5; the file holds 4)"),
            std::string::npos)
      << diagnostics.warnings[0];
  // A relative index reaching back past the first vertex, which the library
  // takes without a word.
  const ObjMeshInfo relative = load(write("relative.obj", std::string(kQuadVertices) + "f -9 -8 -7\nf 1 2 3\n"));
  EXPECT_EQ(relative.mesh_data.indices.size(), 3u);
  EXPECT_EQ(stdout_,
            "TinyObjReader: 1 of 2 faces name what the file does not hold and give no triangles (the first names a v "
            "before the file's first; the file holds 4)\n");
}

// Indices are read whole, whatever their length, and a vertex, texture
// coordinate or normal index that names nothing the file holds (past its
// last, beyond what an int holds, or relative past its first) leaves its
// face out and is named, all three kinds alike. The file holds four of each
// vertex, texture coordinate and normal; the face "f 1/1/1 2/2/2 3/3/3"
// beside the bad one is kept.
struct UnheldIndexCase {
  const char* name;
  const char* face;
  const char* named;  // what the warning says the first bad face names; null: kept
};

class ObjUnheldIndexTest : public ObjTest, public ::testing::WithParamInterface<UnheldIndexCase> {};

TEST_P(ObjUnheldIndexTest, FaceIsLeftOutAndNamed) {
  const UnheldIndexCase& c = GetParam();
  const std::string attributes = std::string(kQuadVertices) + "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n" +
                                 "vn 0 0 1\nvn 1 0 0\nvn -1 0 0\nvn 0 0 -1\n";
  const ObjMeshInfo info = load(write("i.obj", attributes + c.face + "\nf 1/1/1 2/2/2 3/3/3\n"));
  if (c.named == nullptr) {
    EXPECT_EQ(stdout_, "");
    EXPECT_EQ(info.mesh_data.indices.size(), 6u);
    return;
  }
  EXPECT_EQ(stdout_, std::string("TinyObjReader: 1 of 2 faces name what the file does not hold and give no "
                                 "triangles (the first names ") +
                         c.named + "; the file holds 4)\n");
  // Only the good face: its corners keep their own uvs and normals.
  ASSERT_EQ(info.mesh_data.indices.size(), 3u);
  ASSERT_EQ(info.mesh_data.positions.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_NE(info.mesh_data.normals[k], glm::vec3(0, 1, 0)) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Indices, ObjUnheldIndexTest,
    ::testing::Values(
        UnheldIndexCase{"TwentyDigitVertex", "f 9999999999999999999 1 2", "v 9999999999999999999"},
        UnheldIndexCase{"VertexWrappingToOne", "f 1 2 4294967297", "v 4294967297"},
        UnheldIndexCase{"VertexJustBeyondInt", "f 1 2 2147483648", "v 2147483648"},
        UnheldIndexCase{"VertexPastTheLast", "f 1 2 5", "v 5"},
        UnheldIndexCase{"RelativeVertexBeyondInt", "f -9999999999 1 2", "a v before the file's first"},
        UnheldIndexCase{"RelativeTexCoordBeforeTheFirst", "f 1/-100 2/-1 3/-2", "a vt before the file's first"},
        UnheldIndexCase{"TexCoordPastTheLast", "f 1/5 2/1 3/1", "vt 5"},
        UnheldIndexCase{"TexCoordWrapping", "f 1/4294967297 2/1 3/1", "vt 4294967297"},
        UnheldIndexCase{"RelativeNormalBeforeTheFirst", "f 1//-5 2//1 3//1", "a vn before the file's first"},
        UnheldIndexCase{"NormalBeyondInt", "f 1/1/99999999999 2/1/1 3/1/1", "vn 99999999999"},
        UnheldIndexCase{"LongButHeld", "f 0000000000000000001/+1/-4 2/2/2 3/3/3", nullptr},
        UnheldIndexCase{"RelativeHeld", "f -4/-4/-4 -3/-3/-3 -2/-2/-2", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjTest, LoadObjReturnsTheCombinedMesh) {
  write("m.mtl", kTwoMaterialMtl);
  const fs::path path = write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices + "usemtl blue\nf 1 2 3 4\n");
  const MeshData combined = load(path).mesh_data;
  const MeshData m = loadObj(path.string());
  EXPECT_EQ(m.positions, combined.positions);
  EXPECT_EQ(m.indices, combined.indices);
  EXPECT_EQ(m.tangents, combined.tangents);
}

// The first object or group with faces of a file (MJCF's meaning of an OBJ
// mesh), through both readers: a new object begins at every o or g
// statement after a face, faces before the first o or g are the first
// object, and objects without faces are passed over; every vertex of the
// file is kept when those faces leave one unused. The whole file still
// loads whole, and the scan that tells a file of several objects without
// parsing it agrees.
struct ObjObjectsCase {
  std::string label;
  std::string text;
  size_t leftOut;  // objects and groups with faces after the first
  size_t allTriangles;
  size_t fileVertices;  // kept for the hull: every vertex, when the first object's faces leave one unused
};

class ObjFirstObjectTest : public ObjTest, public ::testing::WithParamInterface<ObjObjectsCase> {};

TEST_P(ObjFirstObjectTest, HoldsTheFirstObjectsFacesAndEveryVertex) {
  const ObjObjectsCase& c = GetParam();
  const fs::path path = write("objects.obj", c.text);
  HX::Test::StreamCapture out(std::cout);  // the library's path warns of its lines
  const ObjFirstObject first = loadObjFirstObject(path.string());
  EXPECT_EQ(first.mesh.indices.size(), 36u);  // the small cube's 12 triangles
  for (const glm::vec3& p : first.mesh.positions) EXPECT_LE(glm::length(p), 0.0867f) << p.x;
  EXPECT_EQ(first.objects_left_out, c.leftOut);
  EXPECT_EQ(first.vertices.size(), c.fileVertices);
  EXPECT_EQ(holdsSeveralObjObjects(path.string()), c.leftOut > 0);
  EXPECT_EQ(loadObj(path.string()).indices.size(), 3 * c.allTriangles);
}

const std::string kSmallCube = HX::Test::cubeObjVertices(0.05f, {0, 0, 0});
const std::string kLargeCube = HX::Test::cubeObjVertices(0.1f, {1, 0, 0});
const std::string kTwoObjects = "o A\n" + kSmallCube + HX::Test::cubeObjFaces(0) + "o B\n" + kLargeCube +
                                HX::Test::cubeObjFaces(8);

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjFirstObjectTest,
    ::testing::Values(
        ObjObjectsCase{"TwoObjects", kTwoObjects, 1, 24, 16},
        ObjObjectsCase{"TwoGroups",
                       "g A\n" + kSmallCube + HX::Test::cubeObjFaces(0) + "g B\n" + kLargeCube +
                           HX::Test::cubeObjFaces(8),
                       1, 24, 16},
        ObjObjectsCase{"FacesBeforeTheFirstObject",
                       kSmallCube + HX::Test::cubeObjFaces(0) + "o B\n" + kLargeCube + HX::Test::cubeObjFaces(8), 1,
                       24, 16},
        ObjObjectsCase{"VerticesFirstThenAnObjectAndAGroup",
                       kSmallCube + kLargeCube + "o A\n" + HX::Test::cubeObjFaces(0) + "g B\n" +
                           HX::Test::cubeObjFaces(8),
                       1, 24, 16},
        ObjObjectsCase{"AnObjectWithoutFacesFirst",
                       "o E\n" + kLargeCube + "o A\n" + kSmallCube + HX::Test::cubeObjFaces(8), 0, 12, 16},
        ObjObjectsCase{"AnObjectWithoutFacesBetween",
                       "o A\n" + kSmallCube + HX::Test::cubeObjFaces(0) + "o E\ng F\no B\n" + kLargeCube +
                           HX::Test::cubeObjFaces(8),
                       1, 24, 16},
        ObjObjectsCase{"AGroupAndAnObjectOpeningOne",
                       "g G\no A\n" + kSmallCube + HX::Test::cubeObjFaces(0), 0, 12, 0},
        ObjObjectsCase{"AStrayVertex", "o A\n" + kSmallCube + "v 1 0 0\n" + HX::Test::cubeObjFaces(0), 0, 12, 9},
        // A line statement leaves the file to the library's reader.
        ObjObjectsCase{"ThroughTheLibrary", kTwoObjects + "l 1 2\n", 1, 24, 16},
        ObjObjectsCase{"ThreeObjectsThroughTheLibrary",
                       kTwoObjects + "o C\nl 1 2\nf 1 2 3\n", 2, 25, 16}),
    [](const auto& info) { return info.param.label; });

TEST_F(ObjTest, MissingMtlIsAParserWarningOnStandardOutput) {
  const ObjMeshInfo info = load(write("m.obj", std::string("mtllib absent.mtl\n") + kQuadVertices + "f 1 2 3\n"));
  EXPECT_EQ(stdout_.rfind("TinyObjReader: ", 0), 0u) << stdout_;
  EXPECT_EQ(info.mesh_data.indices.size(), 3u);
}

TEST_F(ObjTest, UnreadableFileThrowsWithTheParserReason) {
  // A directory opens as a stream on Linux but is no file to read.
  const std::pair<fs::path, std::string> cases[] = {{dir_.path() / "absent.obj", "No such file or directory"},
                                                     {dir_.path(), "is a directory"}};
  for (const auto& [p, reason] : cases) {
    const std::string path = p.string();
    try {
      loadObj(path);
      ADD_FAILURE() << "expected std::runtime_error for " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "TinyObjReader failed to load '" + path + "': Cannot open file [" + path + "]: " + reason + "\n");
    }
  }
}

// Files the OBJ loader refuses, with the message naming the file, the
// statement or line and the offending value.
struct RefusedObjCase {
  const char* name;
  std::string text;
  const char* message;  // {path} is the OBJ file's
  bool triangulate = true;
};

// Four positions, `statements`, and one triangle.
std::string quadObjWith(const std::string& statements) { return kQuadVertices + statements + "f 1 2 3\n"; }

class ObjRefusalTest : public ObjTest, public ::testing::WithParamInterface<RefusedObjCase> {};

TEST_P(ObjRefusalTest, RefusesTheFile) {
  const fs::path path = write("bad.obj", GetParam().text);
  tinyobj::ObjReaderConfig config;
  config.triangulate = GetParam().triangulate;
  HX::Test::StreamCapture out(std::cout);
  try {
    loadObjWithMaterials(path.string(), config);
    FAIL() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), withPath(GetParam().message, path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ObjRefusalTest,
    ::testing::Values(RefusedObjCase{"PositionBeyondFloatRange", quadObjWith("v 1e308 0 0\n"),
                                     "Non-finite OBJ coordinate in '{path}': v 5 reads as inf 0.000000 0.000000"},
                      RefusedObjCase{"TexCoordBeyondFloatRange", quadObjWith("vt -1e39 0\n"),
                                     "Non-finite OBJ coordinate in '{path}': vt 1 reads as -inf 0.000000"},
                      RefusedObjCase{"NanPosition", quadObjWith("v nan inf 0\n"),
                                     "Unreadable OBJ number in '{path}' at line 5: 'nan'"},
                      RefusedObjCase{"InfiniteNormal", quadObjWith("vn 0 0 1\nvn 0 -inf 1\n"),
                                     "Unreadable OBJ number in '{path}' at line 6: '-inf'"},
                      RefusedObjCase{"MissingExponent", quadObjWith("v 1 2e 3\n"),
                                     "Unreadable OBJ number in '{path}' at line 5: '2e'"},
                      // An exponent just beyond int (found by fuzzing: the number reader's
                      // exponent overflowed while reading it).
                      RefusedObjCase{"ExponentBeyondInt", quadObjWith("v 0 -1.5e-2147483648 0\n"),
                                     "Unreadable OBJ number in '{path}' at line 5: '-1.5e-2147483648'"},
                      RefusedObjCase{"ColourExponentBeyondInt", quadObjWith("v 0 0 0 1 1 5E+02147483649\n"),
                                     "Unreadable OBJ number in '{path}' at line 5: '5E+02147483649'"},
                      RefusedObjCase{"WordForNumber", quadObjWith("\tvt  0.5 x\n"),
                                     "Unreadable OBJ number in '{path}' at line 5: 'x'"},
                      RefusedObjCase{"CrLfLines", quadObjWith("vn 0 0 1\r\nvn x 0 1\r\n"),
                                     "Unreadable OBJ number in '{path}' at line 6: 'x'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Text in UTF-16 or UTF-32 would read as no statement at all.
#define HX_OBJ_ENCODING(encoding)                                                                    \
  "OBJ file '{path}' is " encoding " text (it begins with that byte-order mark); the OBJ reader takes " \
  "ASCII or UTF-8 text"

INSTANTIATE_TEST_SUITE_P(
    Encodings, ObjRefusalTest,
    ::testing::Values(
        RefusedObjCase{"Utf16LittleEndian", unicodeText(quadObjWith(""), 2, true),
                       HX_OBJ_ENCODING("UTF-16 little-endian")},
        RefusedObjCase{"Utf16BigEndian", unicodeText(quadObjWith(""), 2, false), HX_OBJ_ENCODING("UTF-16 big-endian")},
        RefusedObjCase{"Utf32LittleEndian", unicodeText(quadObjWith(""), 4, true),
                       HX_OBJ_ENCODING("UTF-32 little-endian")},
        RefusedObjCase{"Utf32BigEndian", unicodeText(quadObjWith(""), 4, false), HX_OBJ_ENCODING("UTF-32 big-endian")}),
    [](const auto& info) { return std::string(info.param.name); });

#undef HX_OBJ_ENCODING

TEST_F(ObjTest, MtlInUtf16GivesNoMaterialAndAWarning) {
  const fs::path mtl = write("m.mtl", unicodeText("newmtl red\nKd 1 0 0\n", 2, true));
  const ObjMeshInfo info =
      load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices + "usemtl red\nf 1 2 3\n"));
  EXPECT_EQ(info.mesh_data.indices.size(), 3u);
  EXPECT_TRUE(info.materials.empty());
  EXPECT_EQ(stdout_, "TinyObjReader: MTL file '" + mtl.string() +
                         "' is UTF-16 little-endian text, which is not read: no material of it is used\n"
                         "material [ 'red' ] not found in .mtl\n");
}

// A UTF-8 byte-order mark (some editors write one, and a file saved twice
// by them two) is not part of the first statement: the OBJ, on either
// reader's path, and its MTL read as without.
TEST_F(ObjTest, Utf8ByteOrderMarkIsNotPartOfTheFirstStatement) {
  for (const std::string mark : {"\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF"}) {
    for (const char* tail : {"", "l 1 2\n"}) {  // a line statement sends the file to the library's path
      SCOPED_TRACE(std::string(*tail ? "library path, " : "engine reader, ") + std::to_string(mark.size() / 3) +
                   " marks");
      write("m.mtl", mark + "newmtl red\nKd 1 0 0\n");
      const ObjMeshInfo info = load(
          write("m.obj", mark + "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nmtllib m.mtl\nusemtl red\nf 1 2 3\n" + tail));
      ASSERT_EQ(info.mesh_data.positions.size(), 3u);
      EXPECT_EQ(info.mesh_data.positions[0], glm::vec3(0.0f));
      ASSERT_EQ(info.materials.size(), 1u);
      EXPECT_EQ(info.materials[0].diffuse_color, (std::array<float, 4>{1, 0, 0, 1}));
      EXPECT_EQ(stdout_, "");
    }
  }
}

// An MTL is material, never geometry: numbers its reader would take wrong
// are dropped (the statement or texture option keeps the reader's default)
// or clamped to 0, each with one warning naming the file, the line and the
// keyword, and the mesh loads whole.
struct MendedMtlCase {
  const char* name;
  std::string mtl;      // the text of m.mtl, whose first material "red" the OBJ uses
  const char* warning;  // the reader's warning text; {path} is the MTL file's
  std::array<float, 4> ambient = {0, 0, 0, 1};
  std::array<float, 4> diffuse = {0.5f, 0.5f, 0.5f, 1};  // every case sets Kd 0.5 0.5 0.5 first
  float shininess = 1.0f;                                // the reader's default
  const char* texture = "";                              // map_Kd's file name
};

class ObjMendedMtlTest : public ObjTest, public ::testing::WithParamInterface<MendedMtlCase> {};

TEST_P(ObjMendedMtlTest, KeepsTheMeshAndMendsTheMaterial) {
  const fs::path mtl = write("m.mtl", "newmtl red\nKd 0.5 0.5 0.5\n" + GetParam().mtl);
  const ObjMeshInfo info =
      load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices + "usemtl red\nf 1 2 3\nf 1 3 4\n"));
  EXPECT_EQ(stdout_, "TinyObjReader: " + withPath(GetParam().warning, mtl) + "\n");
  EXPECT_EQ(info.mesh_data.indices.size(), 6u);
  EXPECT_EQ(info.mesh_data.positions.size(), 4u);
  ASSERT_EQ(info.materials.size(), 1u);
  const ObjMaterialInfo& m = info.materials[0];
  EXPECT_EQ(m.ambient_color, GetParam().ambient);
  EXPECT_EQ(m.diffuse_color, GetParam().diffuse);
  EXPECT_EQ(m.shininess, GetParam().shininess);
  EXPECT_EQ(fs::path(m.diffuse_texture_path).filename(), GetParam().texture);
  EXPECT_EQ(info.primary_material_index, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ObjMendedMtlTest,
    ::testing::Values(
        // A value a common modelling tool exports.
        MendedMtlCase{"NegativeShininess", "Ns -1.960784\n",
                      "Negative MTL number in '{path}' at line 3: Ns '-1.960784' clamped to 0 (colours and "
                      "shininess are at least 0)",
                      {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, 0.0f},
        MendedMtlCase{"NegativeDiffuseComponents", "Ka 0 0 0\nKd -7 0.5 -1e30\n",
                      "Negative MTL number in '{path}' at line 4: Kd '-7' '-1e30' clamped to 0 (colours and "
                      "shininess are at least 0)",
                      {0, 0, 0, 1}, {0, 0.5f, 0, 1}},
        MendedMtlCase{"NegativeAmbientAtTheIntLimit", "Ka 0.25 0.25 -2147483648\n",
                      "Negative MTL number in '{path}' at line 3: Ka '-2147483648' clamped to 0 (colours and "
                      "shininess are at least 0)",
                      {0.25f, 0.25f, 0, 1}},
        // Non-finite and unreadable numbers cost their statement.
        MendedMtlCase{"DiffuseBeyondFloatRange", "Kd 1e39 0 0\n",
                      "Non-finite MTL number in '{path}' at line 3: Kd '1e39'; the statement is ignored"},
        MendedMtlCase{"NanDiffuseBesideANegativeOne", "Kd -1 nan 0\n",
                      "Non-finite MTL number in '{path}' at line 3: Kd 'nan'; the statement is ignored"},
        MendedMtlCase{"InfiniteSpecular", "Ks inf 0 0\n",
                      "Non-finite MTL number in '{path}' at line 3: Ks 'inf'; the statement is ignored"},
        MendedMtlCase{"NanShininessWithCrLf", "Ns 4\r\nNs NaN\r\n",
                      "Non-finite MTL number in '{path}' at line 4: Ns 'NaN'; the statement is ignored",
                      {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, 4.0f},
        MendedMtlCase{"DissolveBeyondDoubleRange", "d -2e400\n",
                      "Non-finite MTL number in '{path}' at line 3: d '-2e400'; the statement is ignored"},
        // The reader's exponent accumulator would overflow on these (and atoi
        // beyond the int range): they never reach it.
        MendedMtlCase{"ShininessExponentBeyondInt", "  Ns\t5e2147483648\n",
                      "Unreadable MTL number in '{path}' at line 3: Ns '5e2147483648'; the statement is ignored"},
        MendedMtlCase{"EmissionExponentBeyondInt", "Ke 0 1 1E-02147483649\n",
                      "Unreadable MTL number in '{path}' at line 3: Ke '1E-02147483649'; the statement is ignored"},
        MendedMtlCase{"IlluminationBeyondInt", "illum 99999999999\n",
                      "Unreadable MTL number in '{path}' at line 3: illum '99999999999'; the statement is ignored"},
        // A texture option goes with its values; the texture stays.
        MendedMtlCase{"TextureOptionExponentBeyondInt", "map_Kd -clamp on -bm 1 -s 1 1 2e-2147483649 tex.png\n",
                      "Unreadable MTL number in '{path}' at line 3: map_Kd -s '2e-2147483649'; the option is ignored",
                      {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, 1.0f, "tex.png"},
        MendedMtlCase{"InfiniteBumpMultiplier", "map_Kd -bm -infinity -o 1 1 1 wood.png\n",
                      "Non-finite MTL number in '{path}' at line 3: map_Kd -bm '-infinity'; the option is ignored",
                      {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, 1.0f, "wood.png"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjTest, MaterialsAreNotReadWhenTheCallerTakesNone) {
  // A missing library, a broken one and unknown materials: nothing is said
  // when no material is read.
  write("bad.mtl", "newmtl red\nNs -5\nKd nan 0 0\n");
  const fs::path path = write("m.obj", std::string("mtllib absent.mtl bad.mtl\nmtllib\n") + kQuadVertices +
                                           "usemtl red\nf 1 2 3\nusemtl blue\nf 1 3 4\n");
  HX::Test::StreamCapture out(std::cout);
  const ObjMeshInfo info = loadObjWithMaterials(path.string(), std::nullopt, {.read_materials = false});
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(info.materials.empty());
  EXPECT_EQ(info.mesh_data.indices.size(), 6u);
  ASSERT_EQ(info.subsets.size(), 1u);
  EXPECT_EQ(info.subsets[0].material_index, -1);
  // The same file through the library's own reader (a lone carriage return
  // keeps it from the engine's reader), likewise.
  const fs::path other = write("other.obj", std::string("mtllib absent.mtl\r") + kQuadVertices + "usemtl red\nf 1 2 3\n");
  EXPECT_EQ(loadObj(other.string(), std::nullopt, {.read_materials = false}).indices.size(), 3u);
  EXPECT_EQ(out.text(), "");
}

TEST_F(ObjTest, ReaderWarningsJoinTheDiagnosticsOncePerFile) {
  write("bad.mtl", "newmtl red\nNs -5\n");
  const fs::path path = write("m.obj", std::string("mtllib absent.mtl\nmtllib bad.mtl\n") + kQuadVertices +
                                           "usemtl red\nf 1 2 3\nusemtl blue\nf 1 3 4\nusemtl blue\nf 2 3 4\n");
  HX::Test::StreamCapture out(std::cout);
  ImportDiagnostics diagnostics;
  for (int i = 0; i < 2; ++i) loadObj(path.string(), std::nullopt, {.diagnostics = &diagnostics});
  EXPECT_EQ(out.text(), "");
  const std::string dir = path.parent_path().string() + "/";
  ASSERT_EQ(diagnostics.warnings.size(), 1u);
  EXPECT_EQ(diagnostics.warnings[0],
            "OBJ file '" + path.string() + "': Material file [ absent.mtl ] not found in a path : " + dir +
                "; Failed to load material file(s). Use default material.; Negative MTL number in '" + dir +
                "bad.mtl' at line 2: Ns '-5' clamped to 0 (colours and shininess are at least 0); material [ "
                "'blue' ] not found in .mtl");
}

TEST_F(ObjTest, ManyMendedMtlStatementsWarnByTheFirstEightAndACount) {
  std::string mtl = "newmtl red\n";
  for (int i = 0; i < 20; ++i) mtl += "Ns -" + std::to_string(i + 1) + "\n";
  const fs::path lib = write("m.mtl", mtl);
  const fs::path path = write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices + "usemtl red\nf 1 2 3\n");
  ImportDiagnostics diagnostics;
  loadObj(path.string(), std::nullopt, {.diagnostics = &diagnostics});
  ASSERT_EQ(diagnostics.warnings.size(), 1u);
  std::string expected = "OBJ file '" + path.string() + "': ";
  for (int i = 0; i < 8; ++i) {
    expected += (i ? "; " : "") + std::string("Negative MTL number in '") + lib.string() + "' at line " +
                std::to_string(i + 2) + ": Ns '-" + std::to_string(i + 1) +
                "' clamped to 0 (colours and shininess are at least 0)";
  }
  EXPECT_EQ(diagnostics.warnings[0], expected + " and 12 more");
}

// Printed, the mended numbers of each file and kind are told by the first
// eight and then their count; other warnings stay as the parser wrote them.
TEST_F(ObjTest, ManyMendedMtlStatementsPrintTheFirstEightOfEachKindAndACount) {
  std::string mtl = "newmtl red\n";
  for (int i = 0; i < 20; ++i) mtl += "Ns -" + std::to_string(i + 1) + "\n";
  for (int i = 0; i < 10; ++i) mtl += "Kd 1e39 0 0\n";
  const fs::path lib = write("m.mtl", mtl);
  load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices + "usemtl blue\nf 1 2 3\n"));
  std::string expected = "TinyObjReader: ";
  for (int i = 0; i < 8; ++i) {
    expected += "Negative MTL number in '" + lib.string() + "' at line " + std::to_string(i + 2) + ": Ns '-" +
                std::to_string(i + 1) + "' clamped to 0 (colours and shininess are at least 0)\n";
  }
  for (int i = 0; i < 8; ++i) {
    expected += "Non-finite MTL number in '" + lib.string() + "' at line " + std::to_string(i + 22) +
                ": Kd '1e39'; the statement is ignored\n";
  }
  expected += "material [ 'blue' ] not found in .mtl\n";
  expected += "Negative MTL number in '" + lib.string() + "': 12 more, mended alike\n";
  expected += "Non-finite MTL number in '" + lib.string() + "': 2 more, mended alike\n";
  EXPECT_EQ(stdout_, expected);
}

TEST_F(ObjTest, CommentsAndOptionalNumbersAreNoUnreadableNumbers) {
  // The parser reads a line only up to a NUL.
  const ObjMeshInfo info =
      load(write("ok.obj", std::string(kQuadVertices) + "v 1 1 1 # a comment\nvt 0.5\nvt .5 -.25e+1\nvn +1 0 0 7\n" +
                               std::string("v 2 2 2\0nan\n", 12) + "f 1 2 3\n"));
  EXPECT_EQ(info.mesh_data.indices.size(), 3u);
}

TEST_F(ObjTest, MtlNumbersWithinRangeAndTextureNamesAreNoUnreadableNumbers) {
  write("m.mtl",
        "newmtl red\nNs 5e-214748364\nillum -2147483648\nd 0.5 5e2147483648\nmap_Kd -o 1 2 3 t5e2147483648.png\n"
        "Ks 1e-50 3.4e38 1e-400\nKe 0 0 nan.png\nmap_Ks -imfchan inf s.png\n"
        "map_Ks -foo 5e2147483648.png\nbogus 5e2147483648\n");
  const ObjMeshInfo info = load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices + "usemtl red\nf 1 2 3\n"));
  ASSERT_EQ(info.materials.size(), 1u);
  EXPECT_EQ(info.materials[0].diffuse_color[3], 0.5f);
  EXPECT_EQ(fs::path(info.materials[0].diffuse_texture_path).filename(), "t5e2147483648.png");
}

// Colours above 1 (HDR) and negative zero are valid as written.
TEST_F(ObjTest, MtlColoursAboveOneAndNegativeZeroLoadAsGiven) {
  write("m.mtl", "newmtl hot\nKd 2 1.5 -0\nKa 0 -1e-50 0\nNs 1000\nKe 4 4 4\n");
  const ObjMeshInfo info = load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices + "usemtl hot\nf 1 2 3\n"));
  ASSERT_EQ(info.materials.size(), 1u);
  EXPECT_EQ(info.materials[0].diffuse_color, (std::array<float, 4>{2.0f, 1.5f, 0.0f, 1.0f}));
  EXPECT_EQ(info.materials[0].shininess, 1000.0f);
}

// Faces beyond the parser's corner limit: a convex one becomes its fan, in
// time linear in its corners; one the fan would not cover, or any without
// triangulation, refuses the file.

// "f first first+1 ... first+count-1"; negative numbers count down.
std::string faceLine(long first, size_t count) {
  std::string line = "f";
  for (size_t k = 0; k < count; ++k)
    line.append(" ").append(std::to_string(first < 0 ? first - long(k) : first + long(k)));
  return line + "\n";
}

// The corners of a circle (every other one pulled in for a star) and one
// face over them.
std::string polygonObj(size_t corners, bool star, bool relative = false) {
  std::string text;
  for (size_t k = 0; k < corners; ++k) {
    const double a = 2.0 * M_PI * double(k) / double(corners);
    const double r = star && k % 2 ? 0.5 : 1.0;
    text.append("v ").append(std::to_string(r * std::cos(a))).append(" ").append(std::to_string(r * std::sin(a)));
    text.append(" 0\n");
  }
  return text + faceLine(relative ? -1 : 1, corners);
}

TEST_F(ObjTest, HugeConvexFaceLoadsAsItsFan) {
  const ObjMeshInfo info = load(write("disc.obj", polygonObj(100000, false)));
  const MeshData& m = info.mesh_data;
  ASSERT_EQ(m.indices.size(), 3u * 99998u);
  EXPECT_EQ(m.positions.size(), 100000u);
  // The fan's triangles all start at the first corner.
  for (size_t t = 0; t < 99998; t += 9999) EXPECT_EQ(m.positions[m.indices[3 * t]], glm::vec3(1, 0, 0)) << t;
}

TEST_F(ObjTest, LargeFaceWithRelativeIndicesIsFannedInFileOrder) {
  // "f -1 -2 ... -300" walks the circle backwards: still convex.
  const ObjMeshInfo info = load(write("rel.obj", polygonObj(300, false, true)));
  EXPECT_EQ(info.mesh_data.indices.size(), 3u * 298u);
}

TEST_F(ObjTest, FaceAtTheCornerLimitIsLeftToTheParser) {
  const ObjMeshInfo info = load(write("star.obj", polygonObj(kObjMaxParserFaceCorners - 1, true)));
  EXPECT_EQ(info.mesh_data.indices.size(), 3u * (kObjMaxParserFaceCorners - 3));
}


INSTANTIATE_TEST_SUITE_P(
    LargeFaces, ObjRefusalTest,
    ::testing::Values(
        RefusedObjCase{"HugeStar", polygonObj(100000, true),
                       "OBJ face at line 100001 of '{path}' has 100000 corners and is no fan around its first corner; "
                       "faces of more than 255 corners are triangulated only as such a fan"},
        RefusedObjCase{"MissingVertex", polygonObj(300, false) + faceLine(2, 300),
                       "OBJ face at line 302 of '{path}' has 300 corners and names a vertex that does not exist: "
                       "'301'"},
        RefusedObjCase{"UntriangulatedLargeFace", polygonObj(256, false),
                       "OBJ face at line 257 of '{path}' has 256 corners; without triangulation a face may have at "
                       "most 255",
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

// A usemtl name is the rest of its line, blanks around it aside, as a newmtl
// name is; the same in the engine's reader and on the library's path (which
// a point statement sends the file to).
struct MaterialNameCase {
  const char* name;
  const char* usemtl;  // the statement's line
  int material;        // the face's material id
  const char* warning = nullptr;
};

class ObjMaterialNameTest : public ObjTest, public ::testing::WithParamInterface<std::tuple<MaterialNameCase, bool>> {};

TEST_P(ObjMaterialNameTest, IsTheRestOfTheLine) {
  const auto& [c, libraryPath] = GetParam();
  // The last name is Latin-1, kept as the file's bytes.
  write("m.mtl", "newmtl Hard Shiny\tPlastic\nKd 1 1 1\nnewmtl Hard\nKd 0 0 0\nnewmtl Terrain d\xe6k\nKd 0 1 0\n");
  const ObjMeshInfo info = load(write("m.obj", std::string("mtllib m.mtl\n") + kQuadVertices + c.usemtl +
                                                   "\nf 1 2 3\n" + (libraryPath ? "p 4\n" : "")));
  ASSERT_EQ(info.subsets.size(), 1u);
  EXPECT_EQ(info.subsets[0].material_index, c.material);
  const char* const names[] = {"Hard Shiny\tPlastic", "Hard", "Terrain d\xe6k"};
  EXPECT_EQ(info.subsets[0].name, c.material >= 0 ? names[c.material] : "default");
  EXPECT_EQ(info.primary_material_index, c.material);
  EXPECT_EQ(stdout_, c.warning ? std::string("TinyObjReader: ") + c.warning + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ObjMaterialNameTest,
    ::testing::Combine(::testing::Values(MaterialNameCase{"WithBlanks", "usemtl Hard Shiny\tPlastic", 0},
                                         MaterialNameCase{"BlanksAround", "usemtl  \tHard Shiny\tPlastic \t", 0},
                                         MaterialNameCase{"CrLf", "usemtl Hard Shiny\tPlastic\r", 0},
                                         MaterialNameCase{"OneWord", "usemtl Hard", 1},
                                         MaterialNameCase{"Latin1", "usemtl Terrain d\xe6k", 2},
                                         MaterialNameCase{"FirstWordsOnly", "usemtl Hard Shiny", -1,
                                                          "material [ 'Hard Shiny' ] not found in .mtl"}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Library" : "_Engine");
    });

// A polygon with a hole, written as one outline: round the outer ring, along
// a bridge edge to the hole, round the hole the other way and back along the
// bridge, so that the bridge's ends are listed twice. Its triangles cover the
// ring and nothing else, each point of it once.

// Twice the signed area of a closed outline in the plane (shoelace).
double doubleArea(const std::vector<glm::dvec2>& outline) {
  double a = 0.0;
  for (size_t i = 0; i < outline.size(); ++i) {
    const glm::dvec2 &p = outline[i], &q = outline[(i + 1) % outline.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

// Whether `p` lies inside the outline by the even-odd rule (a bridge, walked
// twice, is crossed twice).
bool insideOutline(const std::vector<glm::dvec2>& outline, glm::dvec2 p) {
  bool inside = false;
  for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
    const glm::dvec2 &a = outline[i], &b = outline[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

// Checks `m` against the outline it was cut from, its positions seen along
// the axes `u` and `v`: n - 2 triangles, all turning the outline's way, of its
// area, and every sampled point of the outline's box inside as many
// triangles as the outline holds it (once or not at all).
void expectCoversOutline(const MeshData& m, const std::vector<glm::dvec2>& outline, int u, int v) {
  ASSERT_EQ(m.indices.size(), 3 * (outline.size() - 2));
  const double expected = doubleArea(outline);
  const double sign = expected < 0.0 ? -1.0 : 1.0;
  std::vector<std::array<glm::dvec2, 3>> triangles;
  double area = 0.0;
  for (size_t t = 0; t < m.indices.size(); t += 3) {
    std::array<glm::dvec2, 3> tri;
    for (int k = 0; k < 3; ++k) tri[k] = {m.positions[m.indices[t + k]][u], m.positions[m.indices[t + k]][v]};
    const double a = sign * doubleArea({tri.begin(), tri.end()});
    EXPECT_GE(a, 0.0) << "triangle " << t / 3 << " is wound against the outline";
    area += a;
    triangles.push_back(tri);
  }
  EXPECT_NEAR(area, std::abs(expected), 1e-5 * std::abs(expected));
  glm::dvec2 lo = outline[0], hi = outline[0];
  for (const glm::dvec2& p : outline) lo = glm::min(lo, p), hi = glm::max(hi, p);
  // Off any edge or diagonal the outlines here have.
  constexpr int kSamples = 61;
  for (int i = 0; i < kSamples; ++i) {
    for (int j = 0; j < kSamples; ++j) {
      const glm::dvec2 p = lo + (hi - lo) * glm::dvec2((i + 0.4142) / kSamples, (j + 0.7321) / kSamples);
      int holding = 0;
      for (const auto& tri : triangles) {
        const double ab = sign * doubleArea({tri[0], tri[1], p}), bc = sign * doubleArea({tri[1], tri[2], p}),
                     ca = sign * doubleArea({tri[2], tri[0], p});
        holding += ab > 0 && bc > 0 && ca > 0;
      }
      ASSERT_EQ(holding, insideOutline(outline, p) ? 1 : 0) << "at " << p.x << " " << p.y;
    }
  }
}

struct BridgedPolygonCase {
  const char* name;
  std::vector<glm::dvec2> outline;  // the face's corners in the z = 0 plane
  bool vertexPerCorner = false;     // each corner its own v statement (else each position one)
  bool libraryPath = false;         // a line statement sends the file to the library's path
};

class ObjBridgedPolygonTest : public ObjTest, public ::testing::WithParamInterface<BridgedPolygonCase> {};

TEST_P(ObjBridgedPolygonTest, CoversTheRingAndNotTheHole) {
  const BridgedPolygonCase& c = GetParam();
  std::vector<glm::dvec2> positions;
  std::string face = "f";
  for (const glm::dvec2& p : c.outline) {
    auto at = std::find(positions.begin(), positions.end(), p);
    if (c.vertexPerCorner || at == positions.end()) at = positions.insert(positions.end(), p);
    face += " " + std::to_string(at - positions.begin() + 1);
  }
  std::string text;
  for (const glm::dvec2& p : positions) text += "v " + std::to_string(p.x) + " " + std::to_string(p.y) + " 0\n";
  text += face + "\n" + (c.libraryPath ? "l 1 2\n" : "");
  const ObjMeshInfo info = load(write("ring.obj", text));
  EXPECT_EQ(stdout_, "");
  expectCoversOutline(info.mesh_data, c.outline, 0, 1);
  // Every position of the outline is a corner of some triangle.
  std::set<std::pair<float, float>> used;
  for (const glm::vec3& p : info.mesh_data.positions) used.insert({p.x, p.y});
  std::set<std::pair<float, float>> given;
  for (const glm::dvec2& p : c.outline) given.insert({float(p.x), float(p.y)});
  EXPECT_EQ(used, given);
}

// A 4 x 4 square with a 2 x 2 square hole, bridged from corner (0, 0) to
// corner (1, 1) of the hole: 8 corners, 10 in the outline, 8 triangles of
// area 12.
const std::vector<glm::dvec2> kSquareRing = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0},
                                             {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}};
// The same written from the hole, and clockwise.
const std::vector<glm::dvec2> kSquareRingFromTheHole = {{1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1},
                                                        {0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
const std::vector<glm::dvec2> kClockwiseSquareRing(kSquareRing.rbegin(), kSquareRing.rend());
// An L-shaped ring (area 20) with a hole in its foot (area 2), bridged from
// the foot's outer corner: concave corners on the outer ring.
const std::vector<glm::dvec2> kConcaveRing = {{0, 0},     {6, 0},   {5, 0.5}, {3, 0.5}, {3, 1.5}, {5, 1.5},
                                              {5, 0.5},   {6, 0},   {6, 2},   {2, 2},   {2, 6},   {0, 6}};
// Two holes, each on a bridge of its own.
const std::vector<glm::dvec2> kTwoHoles = {{0, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1}, {1, 1}, {0, 0}, {8, 0},
                                           {7, 1}, {6, 1}, {6, 2}, {7, 2}, {7, 1}, {8, 0}, {8, 3}, {0, 3}};
// Bridges that cut through what they join: from the outer corner (0, 0) to
// the hole's (3, 2), across the hole's lower edge; and from the end of an
// L's foot to a hole in its upright, across the L's inner corner, outside
// the L (area 20 less 1).
const std::vector<glm::dvec2> kBridgeAcrossTheHole = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {3, 2},
                                                      {3, 1}, {1, 1}, {1, 3}, {3, 3}, {3, 2}};
const std::vector<glm::dvec2> kBridgeOutsideTheRing = {{0, 0},   {6, 0},   {6, 2},   {1.5, 4}, {0.5, 4}, {0.5, 5},
                                                       {1.5, 5}, {1.5, 4}, {6, 2},   {2, 2},   {2, 6},   {0, 6}};
// Two holes of a 10 x 10 square bridged to one corner, whose cut the file's
// own bridges do not allow; bridges that cross each other; a hole hung from
// a corner of another hole by a bridge across itself (area 100 less 8 each).
const std::vector<glm::dvec2> kTwoHolesFromOneCorner = {{0, 0}, {8, 2}, {6, 2},  {6, 4},   {8, 4}, {8, 2},
                                                        {0, 0}, {4, 6}, {2, 6},  {2, 8},   {4, 8}, {4, 6},
                                                        {0, 0}, {10, 0}, {10, 10}, {0, 10}};
const std::vector<glm::dvec2> kCrossingBridges = {{0, 0},  {6, 6}, {6, 8}, {8, 8}, {8, 6}, {6, 6},  {0, 0},   {10, 0},
                                                  {4, 6},  {2, 6}, {2, 8}, {4, 8}, {4, 6}, {10, 0}, {10, 10}, {0, 10}};
const std::vector<glm::dvec2> kHoleFromAHole = {{0, 0}, {1, 1}, {1, 3}, {8, 8}, {8, 6}, {6, 6},  {6, 8},   {8, 8},
                                                {1, 3}, {3, 3}, {3, 1}, {1, 1}, {0, 0}, {10, 0}, {10, 10}, {0, 10}};

INSTANTIATE_TEST_SUITE_P(
    Outlines, ObjBridgedPolygonTest,
    ::testing::Values(BridgedPolygonCase{"SquareRing", kSquareRing},
                      BridgedPolygonCase{"SquareRingFromTheHole", kSquareRingFromTheHole},
                      BridgedPolygonCase{"ClockwiseSquareRing", kClockwiseSquareRing},
                      BridgedPolygonCase{"BridgeEndsWrittenTwice", kSquareRing, true},
                      BridgedPolygonCase{"SquareRingOnTheLibraryPath", kSquareRing, false, true},
                      BridgedPolygonCase{"ConcaveRing", kConcaveRing},
                      BridgedPolygonCase{"ConcaveRingOnTheLibraryPath", kConcaveRing, false, true},
                      BridgedPolygonCase{"TwoHoles", kTwoHoles},
                      BridgedPolygonCase{"BridgeAcrossTheHole", kBridgeAcrossTheHole},
                      BridgedPolygonCase{"BridgeAcrossTheHoleOnTheLibraryPath", kBridgeAcrossTheHole, false, true},
                      BridgedPolygonCase{"ClockwiseBridgeAcrossTheHole",
                                         {kBridgeAcrossTheHole.rbegin(), kBridgeAcrossTheHole.rend()}},
                      BridgedPolygonCase{"BridgeOutsideTheRing", kBridgeOutsideTheRing},
                      BridgedPolygonCase{"BridgeOutsideTheRingOnTheLibraryPath", kBridgeOutsideTheRing, false, true},
                      BridgedPolygonCase{"TwoHolesFromOneCorner", kTwoHolesFromOneCorner},
                      BridgedPolygonCase{"TwoHolesFromOneCornerOnTheLibraryPath", kTwoHolesFromOneCorner, false, true},
                      BridgedPolygonCase{"CrossingBridges", kCrossingBridges},
                      BridgedPolygonCase{"CrossingBridgesOnTheLibraryPath", kCrossingBridges, false, true},
                      BridgedPolygonCase{"HoleFromAHole", kHoleFromAHole},
                      BridgedPolygonCase{"HoleFromAHoleOnTheLibraryPath", kHoleFromAHole, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A modelling tool's 66-corner polygon with a hole (in the x = -1.146
// plane), whose bridge revisits its corners 31 and 32.
TEST_F(ObjTest, ModellingToolPolygonWithAHoleCoversItsRing) {
  HX_REQUIRE_ASSIMP_MODELS(models);
  const fs::path path = models / "OBJ" / "concave_polygon.obj";
  std::vector<glm::dvec2> positions, outline;
  std::istringstream in(HX::Test::readFileBytes(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "v") {
      double x, y, z;
      words >> x >> y >> z;
      positions.push_back({float(y), float(z)});
    } else if (word == "f") {
      for (std::string corner; words >> corner;) outline.push_back(positions.at(std::stoul(corner) - 1));
    }
  }
  ASSERT_EQ(outline.size(), 66u);
  const ObjMeshInfo info = load(path);
  expectCoversOutline(info.mesh_data, outline, 1, 2);
  EXPECT_NEAR(std::abs(doubleArea(outline)) / 2, 0.2455, 5e-4);
  EXPECT_EQ(info.mesh_data.positions.size(), 64u);  // every corner used, one normal
}

TEST_F(ObjTest, SurvivesEveryTruncationAndByteCorruption) {
  write("m.mtl", kTwoMaterialMtl);
  const std::string original = std::string("mtllib m.mtl\n") + kQuadVertices +
                               "vn 0 0 1\nvt 0 0\nusemtl red\nf 1/1/1 2/1/1 3/1/1 4/1/1\nf -1 -2 -3\n";
  HX::Test::StreamCapture out(std::cout);
  for (size_t n = 0; n <= original.size(); ++n) {
    std::string corrupt = original;
    if (n < corrupt.size()) corrupt[n] = n % 2 ? '9' : '-';
    for (const std::string& text : {original.substr(0, n), corrupt}) {
      try {
        const ObjMeshInfo info = loadObjWithMaterials(write("m.obj", text).string());
        expectFinishedMesh(info.mesh_data);
      } catch (const std::runtime_error&) {
      }
    }
  }
}

// Triangles an OBJ declares: a face of k corners is k - 2 triangles. The
// parser's ear clipping may leave parts of concave polygons of more than four
// corners untriangulated, so for those only an upper bound holds.
struct DeclaredObjFaces {
  size_t triangles = 0;
  bool largePolygons = false;
};

DeclaredObjFaces declaredObjFaces(const fs::path& path) {
  std::ifstream in(path);
  DeclaredObjFaces d;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "f") continue;
    size_t corners = 0;
    while (words >> word) ++corners;
    if (corners >= 3) d.triangles += corners - 2;
    d.largePolygons |= corners > 4;
  }
  return d;
}

TEST_F(ObjTest, RealFilesLoadWithTheirOwnTriangleCounts) {
  HX_REQUIRE_CORPUS(corpus);
  EXPECT_GE(checkRealObjFiles(corpus / "mjcf"), 10u);
}

TEST_F(ObjTest, AssimpTestModelsLoadWithTheirOwnTriangleCounts) {
  HX_REQUIRE_ASSIMP_MODELS(models);
  EXPECT_GE(checkRealObjFiles(models / "OBJ"), 10u);
  // The package's deliberately broken files: an error or a whole mesh.
  for (const char* name : {"empty.obj", "malformed.obj", "malformed2.obj"}) {
    try {
      expectFinishedMesh(load(models / "invalid" / name).mesh_data);
    } catch (const std::runtime_error&) {
    }
  }
}

size_t ObjTest::checkRealObjFiles(const fs::path& root) {
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".obj") continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    if (entry.path().filename() == "box_longline.obj") {
      // One face of 936 corners that runs round a square 234 times: no
      // polygon, and too long to hand to the parser's ear clipping.
      EXPECT_THROW(load(entry.path()), std::runtime_error);
      continue;
    }
    if (entry.path().filename() == "box_UTF16BE.obj") {
      EXPECT_THROW(load(entry.path()), std::runtime_error);  // the encoding is refused
      continue;
    }
    const DeclaredObjFaces declared = declaredObjFaces(entry.path());
    const ObjMeshInfo info = load(entry.path());
    if (declared.largePolygons) {
      EXPECT_LE(info.mesh_data.indices.size(), 3 * declared.triangles);
      EXPECT_GT(info.mesh_data.indices.size(), 0u);
    } else {
      EXPECT_EQ(info.mesh_data.indices.size(), 3 * declared.triangles);
    }
    EXPECT_EQ(info.mesh_data.tangents.size(), info.mesh_data.positions.size());
    expectFinishedMesh(info.mesh_data);
    size_t subsetIndices = 0;
    for (const ObjMeshSubsetInfo& s : info.subsets) subsetIndices += s.mesh_data.indices.size();
    EXPECT_EQ(subsetIndices, info.mesh_data.indices.size());
  }
  return files;
}

// Whether an OBJ lists vertices only: a face statement anywhere says no,
// whether it lies in the file's last 64 KiB (read first) or before them.
struct VerticesOnlyCase {
  const char* label;
  std::string name;
  std::string text;
  bool verticesOnly;
};

class VerticesOnlyObj : public ::testing::TestWithParam<VerticesOnlyCase> {};

TEST_P(VerticesOnlyObj, IsToldByItsFaceStatements) {
  HX::Test::TempDir dir;
  const fs::path path = dir.path() / GetParam().name;
  writeFileBytes(path, GetParam().text);
  EXPECT_EQ(isVerticesOnlyObj(path.string()), GetParam().verticesOnly);
}

// 100 000 vertex lines: far more than the tail that is read first.
const std::string kManyVertices = [] {
  std::string v;
  for (int i = 0; i < 100000; ++i) v += "v 0.125 0.25 0.5\n";
  return v;
}();
const std::string kTet = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";

INSTANTIATE_TEST_SUITE_P(
    Files, VerticesOnlyObj,
    ::testing::Values(VerticesOnlyCase{"Points", "p.obj", kTet, true},
                      VerticesOnlyCase{"Face", "f.obj", kTet + "f 1 2 3\n", false},
                      VerticesOnlyCase{"IndentedTabbedFace", "f.obj", kTet + "  f\t1 2 3", false},
                      VerticesOnlyCase{"OnlyWordsBeginningWithF", "w.obj", "fo 1\nf\n" + kTet + "# f 1 2 3\nl 1 2\n",
                                       true},
                      VerticesOnlyCase{"UpperCaseExtension", "P.OBJ", kTet, true},
                      VerticesOnlyCase{"OtherExtension", "p.stl", kTet, false},
                      VerticesOnlyCase{"Empty", "e.obj", "", false},
                      VerticesOnlyCase{"LargePoints", "lp.obj", kManyVertices, true},
                      VerticesOnlyCase{"LargeWithFacesAtTheEnd", "le.obj", kManyVertices + "f 1 2 3\n", false},
                      VerticesOnlyCase{"LargeWithFacesFirst", "lf.obj", kTet + "f 1 2 3\n" + kManyVertices, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VerticesOnlyObjFile, MissingFileOrFolderIsNot) {
  HX::Test::TempDir dir;
  EXPECT_FALSE(isVerticesOnlyObj((dir.path() / "missing.obj").string()));
  fs::create_directory(dir.path() / "folder.obj");
  EXPECT_FALSE(isVerticesOnlyObj((dir.path() / "folder.obj").string()));
}

}  // namespace
}  // namespace HX::Asset
