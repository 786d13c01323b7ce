// USD mesh import: triangulation, material subsets, bindings and texture
// files, on stages written by usd-core (usd_oracle_fixtures.py) in .usda,
// .usdc and .usdz, plus small usda texts for the defects.

#include "asset/usd_loader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "usd_oracle_answers.h"
#include "usd_repeated_mesh_stage.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;

using HX::Test::UsdOracle::fixtures;

// The oracle's answer lines of one kind, keyed by their path.
std::map<std::string, std::string> oracle(const fs::path& file, const std::string& kind) {
  std::map<std::string, std::string> out;
  for (auto& [path, rest] : HX::Test::UsdOracle::answers(file, kind)) out[path] = std::move(rest);
  return out;
}

const USDMeshInfo* find(const std::vector<USDMeshInfo>& meshes, const std::string& name) {
  for (const USDMeshInfo& m : meshes) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::size_t triangles(const USDMeshInfo& m) { return m.mesh_data.indices.size() / 3; }

// The mesh's positions span usd-core's world box ("min max", three numbers
// each) within `tolerance`: true of meshes that use every point.
void expectWorldBox(const USDMeshInfo& m, const std::string& box, double tolerance) {
  std::istringstream in(box);
  glm::vec3 lo, hi;
  in >> lo.x >> lo.y >> lo.z >> hi.x >> hi.y >> hi.z;
  glm::vec3 a(HUGE_VALF), b(-HUGE_VALF);
  for (const glm::vec3& p : m.mesh_data.positions) {
    a = glm::min(a, p);
    b = glm::max(b, p);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a[i], lo[i], tolerance) << m.prim_path;
    EXPECT_NEAR(b[i], hi[i], tolerance) << m.prim_path;
  }
}

class UsdLoaderFixtureTest : public HX::Test::NoUnexpectedWarnings, public ::testing::WithParamInterface<const char*> {};

TEST_P(UsdLoaderFixtureTest, ImportsMeshesSubsetsAndMaterialsAsTheOracleBindsThem) {
  const fs::path file = fixtures() / GetParam();
  const USDImportResult result = USDLoader::parse(file.string(), 1.0F);
  const std::string warnings = takeStderr();
  std::vector<std::string> names;
  for (const USDMeshInfo& m : result.meshes) names.push_back(m.name);
  // Traversal order; the Penta mesh's one- and two-corner faces add nothing,
  // the Half mesh's empty subset is ignored, the class's mesh is not
  // imported and the instance's proxy is, last.
  EXPECT_EQ(names, (std::vector<std::string>{"Quad", "Penta", "Full_Left", "Full_Right", "Half_Front", "Half_unbound",
                                             "Inner", "NotMaterial", "PreviewOnly", "NoApi", "Inside"}));
  EXPECT_EQ(find(result.meshes, "Inside")->prim_path, "/Instanced/Inside");
  ASSERT_EQ(result.meshes.size(), names.size());

  // Every mesh carries the material usd-core binds to its prim (or subset).
  const auto bound = oracle(file, "bound");
  for (const USDMeshInfo& m : result.meshes) {
    const auto it = bound.find(m.prim_path);
    EXPECT_EQ(m.material_path, it == bound.end() ? "" : it->second) << m.name;
  }
  EXPECT_EQ(find(result.meshes, "Half_unbound")->material_path, "/Looks/Plain");
  EXPECT_EQ(find(result.meshes, "Half_unbound")->prim_path, "/World/Half");
  EXPECT_EQ(find(result.meshes, "Full_Left")->prim_path, "/World/Full/Left");

  // Fans: a quad is 0 1 2 / 0 2 3, a pentagon three triangles; subsets split
  // the faces.
  EXPECT_EQ(triangles(*find(result.meshes, "Quad")), 2U);
  EXPECT_EQ(triangles(*find(result.meshes, "Penta")), 3U);
  EXPECT_EQ(triangles(*find(result.meshes, "Full_Left")), 2U);
  EXPECT_EQ(triangles(*find(result.meshes, "Full_Right")), 2U);
  EXPECT_EQ(triangles(*find(result.meshes, "Half_unbound")), 2U);

  // World space: the points' box equals usd-core's transformed box (both
  // meshes use every point).
  const auto boxes = oracle(file, "worldbox");
  for (const char* name : {"Quad", "Inner"}) {
    const USDMeshInfo& m = *find(result.meshes, name);
    expectWorldBox(m, boxes.at(m.prim_path), 1e-5);
    EXPECT_EQ(m.mesh_data.normals.size(), m.mesh_data.positions.size());
    EXPECT_EQ(m.mesh_data.tangents.size(), m.mesh_data.positions.size());
  }

  // Textures: the packaged or anchored file. Plain and Other name no texture,
  // which is no fault: nothing is warned about.
  const USDMeshInfo& quad = *find(result.meshes, "Quad");
  if (fs::path(GetParam()).extension() == ".usdz") {
    EXPECT_EQ(quad.diffuse_texture_path, file.string() + "[textures/wood.png]");
  } else {
    EXPECT_EQ(fs::weakly_canonical(quad.diffuse_texture_path), fs::weakly_canonical(fixtures() / "textures/wood.png"));
  }
  EXPECT_EQ(quad.normal_texture_path, "");
  EXPECT_EQ(find(result.meshes, "Half_unbound")->diffuse_texture_path, "");
  EXPECT_EQ(result.diagnostics.warnings, std::vector<std::string>{});
  EXPECT_EQ(warnings, "");
}

INSTANTIATE_TEST_SUITE_P(Formats, UsdLoaderFixtureTest, ::testing::Values("shading.usda", "shading.usdc", "shading.usdz"),
                         [](const auto& info) { return fs::path(info.param).extension().string().substr(1); });

// Every mesh usd-core draws ("placed" answers: instance proxies, point
// instances) is imported, in its order and by its name, with its world-space
// box and the material bound to its mesh prim. The deep stage has 300
// levels of nested Xforms with a quad at each, bound through hundreds of
// ancestors; the instancing ones instances and point instancers.
struct PlacedCase {
  const char* file;
  std::size_t meshes;
};

class UsdLoaderPlacedTest : public ::testing::TestWithParam<PlacedCase> {};

TEST_P(UsdLoaderPlacedTest, ImportsEveryMeshWhereAndAsTheOracleDrawsIt) {
  const fs::path file = fixtures() / GetParam().file;
  HX::Test::StreamCapture err(std::cerr);
  const USDImportResult result = USDLoader::parse(file.string(), 1.0F);
  std::vector<std::string> expected;
  for (const auto& [path, world] : HX::Test::UsdOracle::answers(file, "placed")) expected.push_back(path);
  ASSERT_EQ(expected.size(), GetParam().meshes);
  std::vector<std::string> imported;
  for (const USDMeshInfo& m : result.meshes) imported.push_back(m.prim_path);
  ASSERT_EQ(imported, expected);
  const auto boxes = oracle(file, "placedbox");
  const auto bound = oracle(file, "placedbound");
  for (const USDMeshInfo& m : result.meshes) {
    expectWorldBox(m, boxes.at(m.prim_path), 1e-4);
    const auto b = bound.find(m.prim_path);
    EXPECT_EQ(m.material_path, b == bound.end() ? "" : b->second) << m.prim_path;
    EXPECT_EQ(m.name, m.prim_path.substr(m.prim_path.rfind('/') + 1));
  }
  // Texture warnings are about materials; nothing else is wrong here.
  for (const std::string& w : result.diagnostics.warnings) EXPECT_TRUE(w.starts_with("USD diffuse texture")) << w;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UsdLoaderPlacedTest,
                         ::testing::Values(PlacedCase{"deep.usda", 300}, PlacedCase{"deep.usdc", 300},
                                           PlacedCase{"instancing.usda", 15}, PlacedCase{"instancing.usdc", 15},
                                           PlacedCase{"instancing.usdz", 15}, PlacedCase{"tri_instanced.usda", 4},
                                           PlacedCase{"tri_instanced.usdc", 4}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(UsdLoaderTest, OneTriangleUsedFourWaysGivesFourTriangles) {
  // Plain reference, instanceable reference moved 2 m along x, and two
  // point instances 3 m and 6 m along y of a prototype below the instancer,
  // which is not drawn where it stands.
  const USDImportResult result = USDLoader::parse((fixtures() / "tri_instanced.usda").string(), 1.0F);
  std::vector<std::pair<std::string, glm::vec3>> placed;
  std::size_t total = 0;
  for (const USDMeshInfo& m : result.meshes) {
    total += triangles(m);
    placed.emplace_back(m.prim_path, m.mesh_data.positions[0]);
  }
  EXPECT_EQ(total, 4U);
  EXPECT_EQ(placed, (std::vector<std::pair<std::string, glm::vec3>>{{"/World/Plain/Shape", {0, 0, 0}},
                                                                    {"/World/Moved/Shape", {2, 0, 0}},
                                                                    {"/World/Points[0]/Tri/Shape", {0, 3, 0}},
                                                                    {"/World/Points[1]/Tri/Shape", {0, 6, 0}}}));
}

// Cubes under scales at the ends of the float range and under projective
// matrices (usd_oracle_fixtures.py's extremes stage): points where usd-core
// transforms them (a w of 0 leaves a point undivided), and unit, finite
// normals and tangents derived from them, authored normals included.
class UsdLoaderExtremeTransformTest : public HX::Test::NoUnexpectedWarnings,
                                      public ::testing::WithParamInterface<const char*> {};

TEST_P(UsdLoaderExtremeTransformTest, PointsMatchTheOracleAndDerivedDirectionsStayUnit) {
  const fs::path file = fixtures() / GetParam();
  const USDImportResult result = USDLoader::parse(file.string(), 1.0F);
  const auto boxes = oracle(file, "worldbox");
  ASSERT_EQ(result.meshes.size(), 8U);
  for (const USDMeshInfo& m : result.meshes) {
    SCOPED_TRACE(m.prim_path);
    std::istringstream in(boxes.at(m.prim_path));
    glm::dvec3 lo, hi;
    in >> lo.x >> lo.y >> lo.z >> hi.x >> hi.y >> hi.z;
    glm::dvec3 a(HUGE_VAL), b(-HUGE_VAL);
    for (const glm::vec3& p : m.mesh_data.positions) {
      a = glm::min(a, glm::dvec3(p));
      b = glm::max(b, glm::dvec3(p));
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(a[i], lo[i], 1e-6 * std::max(1.0, std::abs(lo[i])));
      EXPECT_NEAR(b[i], hi[i], 1e-6 * std::max(1.0, std::abs(hi[i])));
    }
    const bool scaled = m.prim_path.starts_with("/Scale");
    const bool smooth = m.prim_path.find("Smooth") != std::string::npos;
    ASSERT_EQ(m.mesh_data.normals.size(), m.mesh_data.positions.size());
    ASSERT_EQ(m.mesh_data.tangents.size(), m.mesh_data.positions.size());
    for (std::size_t v = 0; v < m.mesh_data.positions.size(); ++v) {
      const glm::vec3 n = m.mesh_data.normals[v];
      const glm::vec4 t = m.mesh_data.tangents[v];
      ASSERT_NEAR(glm::length(n), 1.0F, 1e-5F) << v;
      ASSERT_NEAR(glm::length(glm::vec3(t)), 1.0F, 1e-5F) << v;
      // Flat normals of a cube lie along an axis, its authored ones along
      // the diagonals; a uniform scale keeps their directions (the w = 0.5 x
      // matrix bends the cube's faces).
      const float largest = std::max({std::abs(n.x), std::abs(n.y), std::abs(n.z)});
      if (scaled) {
        EXPECT_NEAR(largest, smooth ? 1.0F / std::sqrt(3.0F) : 1.0F, 1e-5F) << v;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, UsdLoaderExtremeTransformTest,
                         ::testing::Values("extremes.usda", "extremes.usdc", "extremes.usdz"),
                         [](const auto& info) { return fs::path(info.param).extension().string().substr(1); });

TEST(UsdLoaderTest, BackslashTexturePathJoinsTheStageFolder) {
  const fs::path file = fixtures() / "backslash" / "robot.usda";
  const std::vector<USDMeshInfo> meshes = USDLoader::loadMeshes(file.string(), 1.0F);
  ASSERT_EQ(meshes.size(), 1U);
  EXPECT_EQ(meshes[0].diffuse_texture_path, (file.parent_path() / "textures/wood.png").string());
}

// Textures named in a layer referenced from a subfolder (usd_oracle_fixtures.py's
// layered stage): each path is anchored to that layer, as usd-core anchors
// and resolves it. Found files are named as usd-core resolves them, missing
// ones where it looked for them; a UDIM set of tile 1001 alone is that
// tile, a larger one stays the set, with a warning.
class UsdLoaderLayeredTextureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UsdLoaderLayeredTextureTest, PathsAreAnchoredToTheLayerThatNamesThem) {
  const fs::path file = fixtures() / "layered" / GetParam();
  const auto resolved = oracle(file, "asset");
  const auto anchored = oracle(file, "anchored");
  const auto udim = oracle(file, "udim");
  const auto of = [](const std::map<std::string, std::string>& answers, const std::string& look,
                     const std::string& input) {
    const std::string rest = answers.at("/Root/Looks/" + look + "/" + input);
    return rest.substr(rest.find(' ') + 1);  // after "inputs:file"
  };
  const std::string oneTile = of(udim, "OneTile", "diffuseColor");
  ASSERT_EQ(oneTile.substr(0, 5), "1001:");
  // (mesh, diffuse, normal)
  const std::vector<std::tuple<std::string, std::string, std::string>> expected{
      {"/Root/Found", of(resolved, "Found", "diffuseColor"), of(anchored, "Found", "normal")},
      {"/Root/Search", of(resolved, "Search", "diffuseColor"), of(anchored, "Search", "normal")},
      // Read with "/" for "\", the same files as Found's.
      {"/Root/Backslash", of(resolved, "Found", "diffuseColor"), of(anchored, "Found", "normal")},
      {"/Root/OneTile", oneTile.substr(5), ""},
      {"/Root/Tiles", of(anchored, "Tiles", "diffuseColor"), ""},
      {"/Root/NoTiles", of(anchored, "NoTiles", "diffuseColor"), ""}};
  HX::Test::StreamCapture err(std::cerr);
  const USDImportResult r = USDLoader::parse(file.string(), 1.0F);
  std::vector<std::tuple<std::string, std::string, std::string>> imported;
  for (const USDMeshInfo& m : r.meshes) imported.emplace_back(m.prim_path, m.diffuse_texture_path, m.normal_texture_path);
  EXPECT_EQ(imported, expected);
  const auto tried = [](const char* role, const std::string& look, const std::string& path) {
    return std::string("USD ") + role + " texture was not found for /Root/Looks/" + look + " (tried " + path + ")";
  };
  EXPECT_EQ(r.diagnostics.warnings,
            (std::vector<std::string>{
                tried("normal", "Found", std::get<2>(expected[0])), tried("normal", "Search", std::get<2>(expected[1])),
                tried("normal", "Backslash", std::get<2>(expected[2])),
                "USD diffuse texture for /Root/Looks/Tiles is a UDIM set of 3 tiles, 1001 to 1100 (" +
                    std::get<1>(expected[4]) + "); the engine reads one image per texture, not UDIM sets",
                tried("diffuse", "NoTiles", std::get<1>(expected[5]))}));
  // The referenced layer's folder, not the stage's.
  EXPECT_NE(std::get<2>(expected[0]).find("sub/tex/missing_bump.png"), std::string::npos) << std::get<2>(expected[0]);
}

INSTANTIATE_TEST_SUITE_P(Formats, UsdLoaderLayeredTextureTest,
                         ::testing::Values("root.usda", "root.usdc", "root.usdz"),
                         [](const auto& info) { return fs::path(info.param).extension().string().substr(1); });

// A small usda stage in a temporary folder.
struct UsdaFile {
  HX::Test::TempDir dir;
  fs::path path;
  explicit UsdaFile(const std::string& body) : path(dir.path() / "scene.usda") {
    std::ofstream(path) << "#usda 1.0\n" << body;
  }
};

// The mesh drawn plainly, through an instance and through a point instance
// (usd_repeated_mesh_stage.h): read once and moved (for similarities) or
// read at each place (otherwise), each comes out as the plain one does.
class UsdLoaderRepeatedMeshTest : public ::testing::TestWithParam<HX::Test::UsdRepeatedMesh::Transform> {};

TEST_P(UsdLoaderRepeatedMeshTest, InstancedCopiesEqualThePlainMesh) {
  HX::Test::TempDir dir;
  const fs::path path = dir.path() / "scene.usda";
  std::ofstream(path) << HX::Test::UsdRepeatedMesh::stage(GetParam().ops);
  const std::vector<USDMeshInfo> meshes = USDLoader::loadMeshes(path.string(), 1.0F);
  ASSERT_EQ(meshes.size(), 3U);
  EXPECT_EQ(meshes[1].prim_path, "/Inst/M");
  EXPECT_EQ(meshes[2].prim_path, "/Pts[0]/P/M");
  const HX::Scene::MeshData& plain = meshes[0].mesh_data;
  for (const USDMeshInfo& other : {meshes[1], meshes[2]}) {
    SCOPED_TRACE(other.prim_path);
    HX::Test::UsdRepeatedMesh::expectSameMesh(other.mesh_data, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Transforms, UsdLoaderRepeatedMeshTest,
                         ::testing::ValuesIn(HX::Test::UsdRepeatedMesh::kTransforms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsdLoaderTest, AnEmptyTextureFileEndsOnlyItsOwnBranchOfTheSearch) {
  // The diffuse input's source holds two texture shaders: the first with an
  // empty file (and a file below it that is never reached), then a real one.
  const UsdaFile f(R"(
def Material "M" {
  token outputs:surface.connect = </M/Surface.outputs:surface>
  def Shader "Surface" {
    color3f inputs:diffuseColor.connect = </M/Group.outputs:rgb>
  }
  def Shader "Group" {
    def Shader "Empty" {
      asset inputs:file = @@
      def Shader "Hidden" {
        asset inputs:file = @hidden.png@
      }
    }
    def Shader "Wood" {
      asset inputs:file = @wood.png@
    }
  }
}
def Mesh "T" (prepend apiSchemas = ["MaterialBindingAPI"]) {
  int[] faceVertexCounts = [3]
  int[] faceVertexIndices = [0, 1, 2]
  point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]
  rel material:binding = </M>
}
)");
  const std::vector<USDMeshInfo> meshes = USDLoader::loadMeshes(f.path.string(), 1.0F);
  ASSERT_EQ(meshes.size(), 1U);
  EXPECT_EQ(meshes[0].diffuse_texture_path, (f.path.parent_path() / "wood.png").string());
}

// A material's textures: which files the meshes carry and which are warned
// about. Two meshes share the material, so a warning comes once.
struct TextureCase {
  const char* name;
  const char* diffuse;  // the diffuse input's texture file as written (nullptr: none connected)
  const char* normal;   // likewise the normal input's
  std::vector<std::string> files;  // made beside the stage
  const char* diffusePath;  // expected, relative to the stage's folder ("" none, "/..." absolute)
  const char* normalPath;
  std::vector<std::string> warnings;  // "<role> <path tried, relative as above>"
};

class UsdLoaderTextureTest : public ::testing::TestWithParam<TextureCase> {};

TEST_P(UsdLoaderTextureTest, WarnsOnlyAboutTexturesThatAreNamedAndMissing) {
  const TextureCase& c = GetParam();
  std::string body = R"(
def Material "M" {
  token outputs:surface.connect = </M/Surface.outputs:surface>
  def Shader "Surface" {
    uniform token info:id = "UsdPreviewSurface"
    color3f inputs:diffuseColor = (0.5, 0.5, 0.5)
    normal3f inputs:normal = (0, 0, 1)
)";
  if (c.diffuse != nullptr) body += "    color3f inputs:diffuseColor.connect = </M/Diffuse.outputs:rgb>\n";
  if (c.normal != nullptr) body += "    normal3f inputs:normal.connect = </M/Normal.outputs:rgb>\n";
  body += "  }\n";
  for (const auto& [shader, file] : {std::pair{"Diffuse", c.diffuse}, std::pair{"Normal", c.normal}}) {
    if (file == nullptr) continue;
    body += std::string("  def Shader \"") + shader + "\" {\n    uniform token info:id = \"UsdUVTexture\"\n" +
            "    asset inputs:file = @" + file + "@\n    float3 outputs:rgb\n  }\n";
  }
  body += "}\n";
  for (const char* mesh : {"A", "B"}) {
    body += std::string("def Mesh \"") + mesh + R"(" (prepend apiSchemas = ["MaterialBindingAPI"]) {
  int[] faceVertexCounts = [3]
  int[] faceVertexIndices = [0, 1, 2]
  point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
  rel material:binding = </M>
}
)";
  }
  const UsdaFile f(body);
  const fs::path folder = f.path.parent_path();
  for (const std::string& file : c.files) {
    fs::create_directories((folder / file).parent_path());
    std::ofstream(folder / file) << "not really an image";
  }
  const auto inFolder = [&](const std::string& path) {
    return path.empty() || path[0] == '/' ? path : (folder / path).string();
  };
  HX::Test::StreamCapture err(std::cerr);
  const USDImportResult r = USDLoader::parse(f.path.string(), 1.0F);
  ASSERT_EQ(r.meshes.size(), 2U);
  for (const USDMeshInfo& m : r.meshes) {
    EXPECT_EQ(m.material_path, "/M");
    EXPECT_EQ(m.diffuse_texture_path, inFolder(c.diffusePath));
    EXPECT_EQ(m.normal_texture_path, inFolder(c.normalPath));
  }
  std::vector<std::string> expected;
  for (const std::string& w : c.warnings) {
    const std::size_t space = w.find(' ');
    expected.push_back("USD " + w.substr(0, space) + " texture was not found for /M (tried " +
                       inFolder(w.substr(space + 1)) + ")");
  }
  EXPECT_EQ(r.diagnostics.warnings, expected);
  EXPECT_EQ(err.text().empty(), expected.empty()) << err.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsdLoaderTextureTest,
    ::testing::Values(
        TextureCase{"NoTexture", nullptr, nullptr, {}, "", "", {}},
        TextureCase{"OnlyAResolvableNormalMap", nullptr, "./textures/bump.png", {"textures/bump.png"}, "",
                    "textures/bump.png", {}},
        TextureCase{"BothFound", "./textures/wood.png", "./textures/bump.png",
                    {"textures/wood.png", "textures/bump.png"}, "textures/wood.png", "textures/bump.png", {}},
        // The path tried is the one written, anchored to the layer that
        // wrote it (here the stage's own).
        TextureCase{"MissingDiffuse", "./textures/missing.png", nullptr, {}, "textures/missing.png", "",
                    {"diffuse textures/missing.png"}},
        TextureCase{"MissingNormalBesideAFoundDiffuse", "./textures/wood.png", "./textures/missing.png",
                    {"textures/wood.png"}, "textures/wood.png", "textures/missing.png",
                    {"normal textures/missing.png"}},
        TextureCase{"MissingSearchPath", "textures/missing.png", nullptr, {}, "textures/missing.png", "",
                    {"diffuse textures/missing.png"}},
        TextureCase{"MissingAbsolutePath", "/nonexistent-halvex-folder/wood.png", nullptr, {},
                    "/nonexistent-halvex-folder/wood.png", "", {"diffuse /nonexistent-halvex-folder/wood.png"}},
        // Ar does not resolve a path written with a backslash; the file
        // beside the stage is still found, or the joined path named.
        TextureCase{"BackslashPathFoundBesideTheStage", "textures\\wood.png", nullptr, {"textures/wood.png"},
                    "textures/wood.png", "", {}},
        TextureCase{"BackslashPathMissing", "textures\\wood.png", nullptr, {}, "textures/wood.png", "",
                    {"diffuse textures/wood.png"}},
        // A UDIM set of tile 1001 alone is that image; one of no tile is
        // not found.
        TextureCase{"UdimSetOfTile1001", "./textures/wood.<UDIM>.png", nullptr, {"textures/wood.1001.png"},
                    "textures/wood.1001.png", "", {}},
        TextureCase{"UdimSetOfNoTile", "./textures/wood.<UDIM>.png", nullptr, {"textures/wood.png"},
                    "textures/wood.<UDIM>.png", "", {"diffuse textures/wood.<UDIM>.png"}},
        // A texture shader with no file names nothing.
        TextureCase{"EmptyFile", "", nullptr, {}, "", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

const char* const kQuad = R"(
def Xform "W" {
  double3 xformOp:translate = (1, 2, 3)
  float3 xformOp:scale = (2, 2, 2)
  uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:scale"]
  def Mesh "M" {
    int[] faceVertexCounts = [4]
    int[] faceVertexIndices = [0, 1, 2, 3]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    normal3f[] normals = [(0, 0, 3), (0, 0, 3), (0, 0, 3), (0, 0, 3)] (interpolation = "vertex")
    texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1), (0, 1)] (interpolation = "faceVarying")
  }
}
)";

TEST(UsdLoaderTest, QuadFanInWorldSpaceWithScaleAndUnitNormals) {
  const UsdaFile f(kQuad);
  for (const float scale : {1.0F, 0.01F}) {
    const std::vector<USDMeshInfo> meshes = USDLoader::loadMeshes(f.path.string(), scale);
    ASSERT_EQ(meshes.size(), 1U);
    const auto& m = meshes[0].mesh_data;
    ASSERT_EQ(m.indices.size(), 6U);
    // Welded corners 0 1 2 / 0 2 3 of the fan.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(m.positions[2], glm::vec3(3.0F, 4.0F, 3.0F) * scale);
    EXPECT_EQ(m.uvs[2], glm::vec2(1.0F, 1.0F));
    for (const glm::vec3& n : m.normals) EXPECT_NEAR(glm::length(n - glm::vec3(0, 0, 1)), 0.0F, 1e-6F);
  }
}

struct DefectCase {
  const char* name;
  const char* mesh;  // the Mesh prim's body
  std::size_t triangles;  // 0: skipped with the mesh warning
  const char* detail = "";  // what the warning adds after the mesh's path
};

class UsdLoaderDefectTest : public ::testing::TestWithParam<DefectCase> {};

TEST_P(UsdLoaderDefectTest, DefectiveMeshDataIsSkippedWithAWarning) {
  const UsdaFile f(std::string("def Mesh \"M\" {\n") + GetParam().mesh + "\n}\n");
  HX::Test::StreamCapture err(std::cerr);
  const USDImportResult r = USDLoader::parse(f.path.string(), 1.0F);
  if (GetParam().triangles == 0) {
    EXPECT_TRUE(r.meshes.empty());
    EXPECT_EQ(r.diagnostics.warnings,
              std::vector<std::string>{std::string("Skipped unsupported or empty USD mesh: /M") + GetParam().detail});
  } else {
    ASSERT_EQ(r.meshes.size(), 1U);
    EXPECT_EQ(r.meshes[0].mesh_data.indices.size(), 3 * GetParam().triangles);
  }
}


INSTANTIATE_TEST_SUITE_P(
    Cases, UsdLoaderDefectTest,
    ::testing::Values(
        DefectCase{"CountsOverrunIndices", "int[] faceVertexCounts = [3, 3]\nint[] faceVertexIndices = [0, 1, 2, 0]\n"
                                           "point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]", 0},
        DefectCase{"HugeCountsDoNotWrap", "int[] faceVertexCounts = [2147483647, 2147483647, 3]\n"
                                          "int[] faceVertexIndices = [0, 1, 2]\npoint3f[] points = [(0,0,0), (1,0,0), (0,1,0)]", 0},
        DefectCase{"NegativePointIndex", "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, -1, 2]\n"
                                         "point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]", 0},
        DefectCase{"PointIndexPastTheEnd", "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 3]\n"
                                           "point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]", 0},
        DefectCase{"NoPoints", "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 2]", 0},
        DefectCase{"DoublePointsAreNotFloat", "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 2]\n"
                                              "double3[] points = [(0,0,0), (1,0,0), (0,1,0)]", 0},
        DefectCase{"OnlyDegenerateFaces", "int[] faceVertexCounts = [1, 2]\nint[] faceVertexIndices = [0, 1, 2]\n"
                                          "point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]", 0},
        DefectCase{"NanPoint", "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 2]\n"
                               "point3f[] points = [(0,0,0), (nan,0,0), (0,1,0)]", 0,
                   " (unusable value /M.points = (nan, 0, 0) at index 1)"},
        DefectCase{"InfiniteTranslate", "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 2]\n"
                                        "point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]\n"
                                        "double3 xformOp:translate = (0, -inf, 0)\n"
                                        "uniform token[] xformOpOrder = [\"xformOp:translate\"]", 0,
                   " (unusable value /M.xformOp:translate = (0, -inf, 0))"},
        DefectCase{"TranslateBeyondTheFloatRange", "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 2]\n"
                                                   "point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]\n"
                                                   "double3 xformOp:translate = (0, 1e39, 0)\n"
                                                   "uniform token[] xformOpOrder = [\"xformOp:translate\"]", 0,
                   " (unusable value /M.xformOp:translate = (0, 1e+39, 0))"},
        DefectCase{"NonFiniteTextureCoordinates",
                   "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 2]\n"
                   "texCoord2f[] primvars:st = [(0, 0), (nan, 1e39), (0, 1)] (interpolation = \"vertex\")\n"
                   "point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]", 0,
                   " (unusable value /M.primvars:st = (nan, inf) at index 1)"},
        DefectCase{"UniformNormalsAreReplaced",
                   "int[] faceVertexCounts = [3, 3]\nint[] faceVertexIndices = [0, 1, 2, 1, 3, 2]\n"
                   "normal3f[] normals = [(0,0,1), (0,0,1)] (interpolation = \"uniform\")\n"
                   "point3f[] points = [(0,0,0), (1,0,0), (0,1,0), (1,1,0)]", 2},
        DefectCase{"OneStValueEverywhere", "int[] faceVertexCounts = [3]\nint[] faceVertexIndices = [0, 1, 2]\n"
                                           "texCoord2f[] primvars:st = [(0.5, 0.25)]\n"
                                           "point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsdLoaderTest, SubsetIndicesSelectFacesAndABadCornerOutsideTheSetDoesNoHarm) {
  const UsdaFile f(R"(
def Material "Red" {
}
def Mesh "M" {
  int[] faceVertexCounts = [3, 3, 3]
  int[] faceVertexIndices = [0, 1, 2, 1, 3, 2, 0, 1, 9]
  point3f[] points = [(0,0,0), (1,0,0), (0,1,0), (1,1,0)]
  def GeomSubset "S" (prepend apiSchemas = ["MaterialBindingAPI"]) {
    int[] indices = [1, 1, -4, 1000000000]
    rel material:binding = </Red>
  }
}
)");
  HX::Test::StreamCapture err(std::cerr);
  const USDImportResult r = USDLoader::parse(f.path.string(), 1.0F);
  // The subset's face 1 imports; faces 0 and 2 remain, and face 2's corner 9
  // spoils the remainder.
  ASSERT_EQ(r.meshes.size(), 1U);
  EXPECT_EQ(r.meshes[0].name, "M_S");
  EXPECT_EQ(r.meshes[0].mesh_data.indices.size(), 3U);
  EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{"Skipped unsupported or empty USD unbound subset: /M"});
}

// A mesh referenced from a file that is not there costs that mesh: the
// composition error leads the warnings and is printed once, in the block.
TEST(UsdLoaderTest, AReferencedMeshFileThatDoesNotOpenIsWarnedAboutInTheBlock) {
  const UsdaFile f(R"(
def Xform "World" {
  def Xform "Missing" (prepend references = @parts/wheel.usda@) {
  }
  def Mesh "Tri" {
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]
  }
}
)");
  ::testing::internal::CaptureStderr();
  const USDImportResult r = USDLoader::parse(f.path.string(), 1.0F);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const std::string missing = "USD composition: Could not open asset @parts/wheel.usda@ for reference introduced by @" +
                              f.path.string() + "@</World/Missing>.";
  ASSERT_EQ(r.meshes.size(), 1U);
  EXPECT_EQ(r.meshes[0].prim_path, "/World/Tri");
  EXPECT_EQ(r.diagnostics.warnings, std::vector<std::string>{missing});
  EXPECT_EQ(printed, "USDLoader " + f.path.string() + " warnings (1):\n  warning: " + missing + "\n");
}

TEST(UsdLoaderTest, PointInstancedSubsetsAreNamedByThePlacementAndInstancerWarningsAreReported) {
  const UsdaFile f(R"(
def Material "Red" {
}
def PointInstancer "I" {
  rel prototypes = </I/P>
  int[] protoIndices = [0, 0, 3]
  point3f[] positions = [(0, 0, 0), (5, 0, 0), (9, 0, 0)]
  def Mesh "P" {
    int[] faceVertexCounts = [3, 3]
    int[] faceVertexIndices = [0, 1, 2, 1, 3, 2]
    point3f[] points = [(0,0,0), (1,0,0), (0,1,0), (1,1,0)]
    def GeomSubset "S" (prepend apiSchemas = ["MaterialBindingAPI"]) {
      int[] indices = [1]
      rel material:binding = </Red>
    }
  }
}
)");
  HX::Test::StreamCapture err(std::cerr);
  const USDImportResult r = USDLoader::parse(f.path.string(), 1.0F);
  std::vector<std::pair<std::string, std::string>> meshes;
  for (const USDMeshInfo& m : r.meshes) meshes.emplace_back(m.prim_path, m.name);
  EXPECT_EQ(meshes, (std::vector<std::pair<std::string, std::string>>{
                        {"/I[0]/P/S", "P_S"}, {"/I[0]/P", "P_unbound"}, {"/I[1]/P/S", "P_S"}, {"/I[1]/P", "P_unbound"}}));
  EXPECT_EQ(r.meshes[2].material_path, "/Red");
  EXPECT_EQ(r.meshes[3].mesh_data.positions[0].x, 5.0F);
  ASSERT_FALSE(r.diagnostics.warnings.empty());
  EXPECT_EQ(r.diagnostics.warnings[0],
            "USD point instancer /I has 1 instance naming no prototype (protoIndices holds 3 at index 2, for 1 "
            "prototypes); they are not placed");
  EXPECT_NE(err.text().find(r.diagnostics.warnings[0]), std::string::npos);
}

TEST(UsdLoaderTest, AnInstanceWhoseScaleCarriesPointsPastTheFloatRangeIsSkippedNamingTheScale) {
  // Three instances of one triangle, the last two scaled past the float
  // range: the others are imported, the prototype is reported once.
  const UsdaFile f(R"(
def PointInstancer "I" {
  rel prototypes = </I/Tri>
  int[] protoIndices = [0, 0, 0]
  point3f[] positions = [(0, 0, 0), (0, 5, 0), (0, 9, 0)]
  float3[] scales = [(1, 1, 1), (3e38, 1, 1), (3e38, 1, 1)]
  def Mesh "Tri" {
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0, 0, 0), (2, 0, 0), (0, 1, 0)]
  }
}
)");
  HX::Test::StreamCapture err(std::cerr);
  const USDImportResult r = USDLoader::parse(f.path.string(), 1.0F);
  ASSERT_EQ(r.meshes.size(), 1U);
  EXPECT_EQ(r.meshes[0].prim_path, "/I[0]/Tri");
  EXPECT_EQ(r.diagnostics.warnings,
            std::vector<std::string>{"Skipped unsupported or empty USD mesh: /I[1]/Tri (unusable value /I.scales = "
                                     "(3.00000001e+38, 1, 1) at index 1)"});
}

TEST(UsdLoaderTest, AMissingFileThrowsItsMessage) {
  HX::Test::TempDir dir;
  const std::string missing = (dir.path() / "none.usda").string();
  try {
    USDLoader::parse(missing, 1.0F);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "USD file does not exist: " + missing);
  }
}

// A file that is no stage: the message starts with the path and carries the
// reason (nothing goes to stderr), here for each kind of refusal.
struct Unreadable {
  const char* name;
  std::string contents;  // written to "<name>.usda" ("<name>.usdc" when it starts PXR-USDC); none: a folder
  std::string reason;    // "<path>" stands for the file
};

class UsdLoaderUnreadableTest : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UsdLoaderUnreadableTest, ThrowsTheLoadMessageWithTheReason) {
  HX::Test::TempDir dir;
  const Unreadable& c = GetParam();
  const bool usdc = c.contents.starts_with("PXR-USDC");
  const fs::path file = dir.path() / (std::string(c.name) + (usdc ? ".usdc" : ".usda"));
  if (c.contents.empty()) {
    fs::create_directory(file);
  } else {
    std::ofstream(file, std::ios::binary) << c.contents;
  }
  std::string reason = c.reason;
  for (std::size_t at = reason.find("<path>"); at != std::string::npos; at = reason.find("<path>", at)) {
    reason.replace(at, 6, file.string());
  }
  HX::Test::StreamCapture err(std::cerr);
  try {
    USDLoader::parse(file.string(), 1.0F);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    const std::string start = "Failed to load USD scene: " + file.string() + ": ";
    const std::string what = e.what();
    EXPECT_TRUE(what.starts_with(start)) << what;
    EXPECT_NE(what.find(reason, start.size()), std::string::npos) << what;
  }
  EXPECT_EQ(err.text(), "");
}

std::string nestedXforms(int depth) {
  std::string text = "#usda 1.0\n";
  for (int i = 0; i < depth; ++i) text += "def Xform \"a\" {\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsdLoaderUnreadableTest,
    ::testing::Values(Unreadable{"NotUsd", "this is not usd", "<path>> is not a valid usda layer"},
                      Unreadable{"SyntaxError", "#usda 1.0\ndef Xform \"A\" {\n    double3 xformOp:translate = (1, 2\n}\n",
                                 "<path>:4:1: parse error"},
                      Unreadable{"TooDeep", nestedXforms(1001), "nesting deeper than 1000 levels is refused"},
                      Unreadable{"DamagedUsdc", "PXR-USDC" + std::string(16, '\xff'),
                                 "damaged usdc file: table of contents offset"},
                      Unreadable{"Folder", "", "is a directory"}),
    [](const ::testing::TestParamInfo<Unreadable>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX::Asset
