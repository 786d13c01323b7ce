// FBX static meshes and materials on fixture documents in every encoding:
// triangulation, welding, splitting by material, index checks, completion.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset/fbx/fbx_loader.h"
#include "fbx_test_writer.h"
#include "tests/asset/import_test_files.h"
#include "test_support.h"

namespace {

using namespace HX::Test::FbxWriter;
using HX::Asset::FBXLoader;

// One mesh model "Body" (id 10) with geometry 20, plus what `extra` adds.
template <class Extra>
std::string meshDocument(Format f, std::vector<double> vertices, std::vector<int64_t> polygons,
                         std::vector<Node> layers, Extra extra) {
  DocumentBuilder d(f);
  // The model carries the offset (5, 6, 7) so that a static import which wrongly applied the node
  // transform would show it in the positions.
  d.model({10, "Body", "Mesh", {5, 6, 7}});
  d.connect(10, 0);
  d.geometry(20, std::move(vertices), std::move(polygons), std::move(layers));
  d.connect(20, 10);
  // Runs once ids 10 and 20 exist and are connected, so `extra` can attach to either; the objects
  // it adds need ids of their own.
  extra(d);
  return d.write();
}
std::string meshDocument(Format f, std::vector<double> vertices, std::vector<int64_t> polygons,
                         std::vector<Node> layers = {}) {
  return meshDocument(f, std::move(vertices), std::move(polygons), std::move(layers), [](DocumentBuilder&) {});
}

// Unit square as xyz triples, counter-clockwise seen from +z. That winding is why faces built from
// it have the normal (0, 0, 1) even when the file stores none.
const std::vector<double> kQuad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

// An n-corner polygon on a circle.
std::vector<double> ring(int n) {
  std::vector<double> v;
  // Steps of 0.1 radian pass a full turn after 62 corners, so larger rings go round again, but no
  // two corners coincide because 2π is not a multiple of the step.
  for (int i = 0; i < n; ++i) v.insert(v.end(), {std::cos(i * 0.1), std::sin(i * 0.1), 0.0});
  return v;
}
std::vector<int64_t> ringPolygon(int n) {
  std::vector<int64_t> p;
  // FBX marks the last corner of a polygon by storing its bitwise complement, ~i = -i - 1: for n =
  // 4 this gives 0, 1, 2, -4.
  for (int i = 0; i < n; ++i) p.push_back(i + 1 == n ? ~int64_t(i) : i);
  return p;
}

class FbxMeshTest : public HX::Test::NoUnexpectedWarnings, public ::testing::WithParamInterface<Format> {
 protected:
  std::vector<HX::Asset::FBXStaticMeshInfo> load(const std::string& bytes, float scale = 1.0f) {
    // Each call writes to the same path, so a test looping over cases reuses one file name, and
    // warnings quote that name.
    return FBXLoader::loadMeshes(HX::Test::writeFileBytes(dir_.path() / "mesh.fbx", bytes).string(), scale);
  }
  HX::Test::TempDir dir_;
};

struct WeldCase {
  std::string name;
  std::vector<double> vertices;
  std::vector<int64_t> polygons;
  bool normals;  // per control point, +z
  // Vertices expected after welding, which is the count of distinct corners and not of control
  // points in the file.
  size_t vertexCount;
  std::vector<uint32_t> indices;
};

// Adds nothing to the fixture; it gives the tests below the suite name that the instantiation at
// the end refers to.
class FbxWeldTest : public FbxMeshTest {};

TEST_P(FbxWeldTest, TriangulatesAndWelds) {
  // The fan of a quad is (0, 1, 2), (0, 2, 3). Without file normals the six corners stay separate;
  // with them the repeated corners 0 and 2 are shared, leaving four vertices. Welding goes by
  // control point, not position: point 3 lies on point 0 with an equal normal and still becomes a
  // vertex of its own. In the last case -1 closes a one-corner polygon and 0, -2 a two-corner one,
  // so only 0, 1, -3 yields a triangle.
  const WeldCase cases[] = {
      {"quad", kQuad, {0, 1, 2, -4}, false, 6, {0, 1, 2, 3, 4, 5}},
      {"quad with normals", kQuad, {0, 1, 2, -4}, true, 4, {0, 1, 2, 0, 2, 3}},
      {"two triangles share an edge", kQuad, {0, 1, -3, 0, 2, -4}, true, 4, {0, 1, 2, 0, 2, 3}},
      {"unterminated last polygon closes", kQuad, {0, 1, 2, -4, 0, 1, 2}, true, 4, {0, 1, 2, 0, 2, 3, 0, 1, 2}},
      {"coincident control points stay apart", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 1, -3, 3, 1, -3}, true, 4,
       {0, 1, 2, 3, 1, 2}},
      {"one- and two-corner polygons are skipped", kQuad, {-1, 0, -2, 0, 1, -3}, true, 3, {0, 1, 2}},
  };
  for (const WeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Node> layers;
    if (c.normals) {
      std::vector<double> n;
      // Three doubles make one control point, so kQuad's twelve give four normals, one for each
      // point as "ByVertice" needs.
      for (size_t i = 0; i < c.vertices.size() / 3; ++i) n.insert(n.end(), {0, 0, 1});
      layers.push_back(DocumentBuilder::layer("LayerElementNormal", "Normals", "ByVertice", n));
    }
    const auto meshes = load(meshDocument(GetParam(), c.vertices, c.polygons, layers));
    ASSERT_EQ(meshes.size(), 1u);
    const auto& m = meshes[0];
    EXPECT_EQ(m.mesh_data.positions.size(), c.vertexCount);
    EXPECT_EQ(m.mesh_data.indices, c.indices);
    EXPECT_EQ(m.metadata.vertex_count, int(c.vertexCount));
    EXPECT_EQ(m.metadata.index_count, int(c.indices.size()));
    // The flag tells what the file supplied, not what the mesh holds: it is false for the plain
    // quad although normals are filled in below.
    EXPECT_EQ(m.metadata.has_normals, c.normals);
    EXPECT_FALSE(m.metadata.has_uvs);
    // Completed: normals, uvs and unit tangents for every vertex.
    ASSERT_EQ(m.mesh_data.normals.size(), c.vertexCount);
    ASSERT_EQ(m.mesh_data.uvs.size(), c.vertexCount);
    for (const glm::vec3& n : m.mesh_data.normals) EXPECT_NEAR(n.z, 1.0f, 1e-6f);
    ASSERT_EQ(m.mesh_data.tangents.size(), c.vertexCount);
    for (const glm::vec4& t : m.mesh_data.tangents) EXPECT_NEAR(glm::length(glm::vec3(t)), 1.0f, 1e-5f);
  }
}

TEST_P(FbxWeldTest, AttributeMappingsAndScale) {
  // uvs by polygon vertex through an index array, normals all the same,
  // file tangents kept but orthonormalised.
  std::vector<Node> layers = {
      DocumentBuilder::layer("LayerElementNormal", "Normals", "AllSame", {0, 0, 2}),
      DocumentBuilder::layer("LayerElementUV", "UV", "ByPolygonVertex", {0, 0, 1, 0, 1, 1, 0, 1}, "UVIndex",
                             {0, 1, 2, 3}),
      DocumentBuilder::layer("LayerElementTangent", "Tangents", "ByPolygon", {2, 0, 1}),
  };
  const auto meshes = load(meshDocument(GetParam(), kQuad, {0, 1, 2, -4}, layers), 0.01f);
  ASSERT_EQ(meshes.size(), 1u);
  const auto& m = meshes[0].mesh_data;
  // Corners 0 and 2 occur twice in the fan with equal attributes each time, so six corners weld to
  // four vertices.
  ASSERT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.positions[2], glm::vec3(0.01f, 0.01f, 0.0f));  // no node transform
  EXPECT_EQ(m.uvs[2], glm::vec2(1, 1));
  EXPECT_EQ(m.normals[0], glm::vec3(0, 0, 2));  // copied as stored
  EXPECT_TRUE(meshes[0].metadata.has_uvs);
  // Removing the part of (2, 0, 1) along the normal's direction leaves (2, 0, 0), which normalises
  // to (1, 0, 0). The stored normal has length 2, so projecting with it as it stands would leave z
  // at 1 - 2 * 2 = -3 instead of 0.
  for (const glm::vec4& t : m.tangents) {
    EXPECT_NEAR(t.x, 1.0f, 1e-6f);
    EXPECT_NEAR(t.z, 0.0f, 1e-6f);
    // The normal +z crossed with the tangent +x gives +y, the direction in which v grows here,
    // hence a positive handedness.
    EXPECT_EQ(t.w, 1.0f);
  }
}

// Polygons of any corner count become the fan (0, k, k + 1) in the file's
// winding: 85 corners as always, and beyond (a 258-corner circle, say).
TEST_P(FbxWeldTest, PolygonsOfAnyCornerCountAreFanned) {
  for (const int n : {85, 86, 258, 1000}) {
    SCOPED_TRACE(n);
    const auto meshes = load(meshDocument(GetParam(), ring(n), ringPolygon(n)));
    ASSERT_EQ(meshes.size(), 1u);
    const auto& m = meshes[0].mesh_data;
    // An n-corner fan has n - 2 triangles: 85 corners give 83 triangles and 249 indices.
    ASSERT_EQ(m.indices.size(), size_t(n - 2) * 3u);
    ASSERT_EQ(m.positions.size(), size_t(n - 2) * 3u);  // no normals: every corner its own
    const std::vector<double> corners = ring(n);
    // Narrows the same doubles to float as the import does at scale 1, which is what lets the
    // positions be compared exactly.
    const auto corner = [&](int i) {
      return glm::vec3(float(corners[size_t(3 * i)]), float(corners[size_t(3 * i + 1)]), float(corners[size_t(3 * i + 2)]));
    };
    // Triangle k starts at index 3 * (k - 1); the last one, k = n - 2, joins corners 0, n - 2 and
    // n - 1.
    for (int k = 1; k + 1 < n; ++k) {
      const size_t t = size_t(k - 1) * 3;
      ASSERT_EQ(m.positions[m.indices[t]], corner(0)) << k;
      ASSERT_EQ(m.positions[m.indices[t + 1]], corner(k)) << k;
      ASSERT_EQ(m.positions[m.indices[t + 2]], corner(k + 1)) << k;
    }
  }
}

TEST_P(FbxWeldTest, DegenerateMeshYieldsNothing) {
  // The array holds two two-corner polygons, (0, 1) and (2, 3). With no triangle left the result
  // is an empty list, not an exception.
  EXPECT_TRUE(load(meshDocument(GetParam(), kQuad, {0, -2, 2, -4})).empty());
}

// Each message names the array, the index and where it sits.
TEST_P(FbxWeldTest, OutOfRangeIndicesFail) {
  struct Case {
    std::vector<int64_t> polygons;
    std::vector<Node> layers;
    // Expected end of the message, after the prefix that all cases share.
    const char* what;
  };
  const std::vector<int64_t> quad{0, 1, 2, -4};
  // Two kinds of indexed failure are kept apart: a value in the index array that points past the
  // data, and an index array too short to have an entry for the corner. A layer without an index
  // array is checked by the index its mapping yields: with "ByVertice" and two uvs, corners 0 and
  // 1 pass and corner 2 asks for uv 2. The one-entry material layer covers polygon 0 only, so
  // polygon 1 is the one reported.
  const std::vector<Case> cases = {
      {{0, 1, 9, -4}, {}, "vertex index 9 at corner 2, outside [0, 4)"},
      {quad,
       {DocumentBuilder::layer("LayerElementNormal", "Normals", "ByPolygonVertex", {0, 0, 1}, "NormalsIndex",
                               {0, 0, 1, 0})},
       "normal index 1 at corner 2, outside [0, 1)"},
      {quad,
       {DocumentBuilder::layer("LayerElementNormal", "Normals", "ByPolygonVertex", {0, 0, 1}, "NormalsIndex", {0, 0})},
       "normal index array entry 2 at corner 2, outside [0, 2)"},
      {quad,
       {DocumentBuilder::layer("LayerElementTangent", "Tangents", "ByPolygon", {1, 0, 0}, "TangentsIndex", {-3})},
       "tangent index -3 at corner 0, outside [0, 1)"},
      {quad, {DocumentBuilder::layer("LayerElementUV", "UV", "ByVertice", {0, 0, 1, 1})},  // 2 uvs for 4 points
       "UV index 2 at corner 2, outside [0, 2)"},
      {quad, {DocumentBuilder::materialLayer("ByPolygon", {70000})}, "material index 70000 at polygon 0, outside [0, 65536)"},
      {quad, {DocumentBuilder::materialLayer("ByPolygon", {-1})}, "material index -1 at polygon 0, outside [0, 65536)"},
      {{0, 1, -3, 0, 2, -4}, {DocumentBuilder::materialLayer("ByPolygon", {0})},
       "material layer entry 1 at polygon 1, outside [0, 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      load(meshDocument(GetParam(), kQuad, c.polygons, c.layers));
      // Reached only when load returns. The failure is non-fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("FBX mesh 'Body' has an out-of-range index: ") + c.what);
    }
  }
}

// Body with slots "Skin Mat" and "__" over two partitions.
std::string twoMaterialDocument(Format f, std::vector<int64_t> polygonMaterials) {
  // The mesh below has two triangles, so "ByPolygon" needs exactly two entries in
  // polygonMaterials.
  const std::vector<Node> layers = {DocumentBuilder::materialLayer("ByPolygon", std::move(polygonMaterials))};
  return meshDocument(f, kQuad, {0, 1, -3, 0, 2, -4}, layers, [](DocumentBuilder& d) {
    d.material(30, "Skin Mat", {P("DiffuseColor", "Color", {D(0.5), D(0.5), D(0.5)}), P("DiffuseFactor", "Number", {D(0.8)})});
    d.material(31, "__");
    // Material 30 is connected first and takes slot 0, material 31 takes slot 1; the layer's
    // entries select these slots.
    d.connect(30, 10);
    d.connect(31, 10);
  });
}

TEST_P(FbxWeldTest, SplitsByMaterial) {
  const auto split = load(twoMaterialDocument(GetParam(), {0, 1}));
  ASSERT_EQ(split.size(), 2u);
  // The space in "Skin Mat" becomes an underscore, while "__" gives way to a name built from the
  // slot number.
  EXPECT_EQ(split[0].metadata.name, "Body_Skin_Mat");
  EXPECT_EQ(split[1].metadata.name, "Body_material_1");
  for (int j = 0; j < 2; ++j) {
    // Each part lists both materials and marks its own through the primary index, so slot numbers
    // mean the same in every part.
    EXPECT_EQ(split[j].metadata.primary_material_index, j);
    EXPECT_EQ(split[j].metadata.material_count, 2);
    ASSERT_EQ(split[j].metadata.materials.size(), 2u);
    EXPECT_EQ(split[j].mesh_data.indices.size(), 3u);
  }
  const auto& skin = split[0].metadata.materials[0];
  EXPECT_EQ(skin.name, "Skin Mat");
  // The colour is scaled by DiffuseFactor, 0.5 * 0.8 = 0.4, whereas alpha stays 1.
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(skin.diffuse_color[c], 0.5f * 0.8f);
  EXPECT_EQ(skin.diffuse_color[3], 1.0f);
  // Material 31 sets no diffuse properties and comes out opaque white.
  EXPECT_EQ(split[0].metadata.materials[1].diffuse_color, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_FALSE(skin.has_diffuse_texture);

  // Two slots, one partition: one mesh named as the FBX mesh.
  const auto single = load(twoMaterialDocument(GetParam(), {0, 0}));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].metadata.name, "Body");
  EXPECT_EQ(single[0].metadata.primary_material_index, 0);
  EXPECT_EQ(single[0].mesh_data.indices.size(), 6u);
}

TEST_P(FbxWeldTest, StaticMeshNamesEveryCluster) {
  const auto meshes = load(meshDocument(GetParam(), kQuad, {0, 1, -3}, {}, [](DocumentBuilder& d) {
    d.model({40, "Hips", "LimbNode"});
    d.connect(40, 0);
    d.skin(50);
    d.connect(50, 20);
    d.cluster(51, {0}, {1});
    d.cluster(52, {0}, {1});
    d.connect(51, 50);
    d.connect(52, 50);
    // Only cluster 52 gets a bone. Cluster 51 has none and is named by its position, cluster_0, so
    // the name list keeps one entry per cluster in order.
    d.connect(40, 52);
  }));
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_TRUE(meshes[0].metadata.has_skin);
  EXPECT_EQ(meshes[0].metadata.skin_cluster_names, (std::vector<std::string>{"cluster_0", "Hips"}));
}

TEST_P(FbxWeldTest, MaterialTexturesEmbeddedAndFallback) {
  // Starts with the PNG signature although the texture's names end in .jpg; the extension expected
  // below follows the bytes, not the names.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const std::string tmp = (dir_.path() / "tmp").string();
  std::filesystem::create_directories(tmp);
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards `old` is
  // only tested for null.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const auto meshes = load(meshDocument(GetParam(), kQuad, {0, 1, -3}, {}, [&](DocumentBuilder& d) {
    d.material(30, "Skin");
    d.connect(30, 10);
    d.texture(40, "maps\\skin.jpg", "C:\\art\\skin.jpg");
    d.connectProperty(40, 30, "DiffuseColor");
    // The video holds the image bytes and reaches the material through texture 40. Texture 42 has
    // no video, so its image counts as not embedded.
    d.video(41, png);
    d.connect(41, 40);
    d.texture(42, "", "C:\\art\\normal.png");
    d.connectProperty(42, 30, "NormalMap");
  }));
  // An unset variable is unset again, not left empty. This comes before the assertions because a
  // failing ASSERT returns from the test at once.
  old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
  ASSERT_EQ(meshes.size(), 1u);
  const auto& m = meshes[0].metadata.materials.at(0);
  EXPECT_TRUE(m.has_diffuse_texture);
  EXPECT_TRUE(m.has_embedded_diffuse_texture);
  EXPECT_EQ(std::filesystem::path(m.diffuse_texture_path).extension(), ".png");
  // The extracted image has to outlive the import, since the metadata hands out only its path.
  std::ifstream in(m.diffuse_texture_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png);  // the whole image, no length prefix
  EXPECT_TRUE(m.has_normal_texture);
  EXPECT_FALSE(m.has_embedded_normal_texture);
  // With no relative name the absolute one is used: its backslashes turn into slashes and the
  // whole of it, drive included, is placed under the FBX file's directory.
  EXPECT_EQ(m.normal_texture_path, (dir_.path() / "C:/art/normal.png").string());
  // The normal map is nowhere: said once, naming the material and the path
  // kept; the embedded diffuse image is no fault.
  EXPECT_EQ(takeStderr(), fmt::format("FBX warning: material 'Skin' of '{}' names normal texture '{}', which exists "
                                      "nowhere near the file and is not embedded.\n",
                                      (dir_.path() / "mesh.fbx").string(), m.normal_texture_path));
}

// A material two meshes share whose texture exists nowhere is reported once
// per file by the static and the skinned import alike; a texture that is
// there is not reported.
TEST_P(FbxWeldTest, MissingTextureIsReportedOncePerFile) {
  const std::string bytes = meshDocument(GetParam(), kQuad, {0, 1, -3}, {}, [&](DocumentBuilder& d) {
    d.model({11, "Other", "Mesh"});
    d.connect(11, 0);
    d.geometry(21, kQuad, {0, 2, -4});
    d.connect(21, 11);
    d.material(30, "Skin");
    d.connect(30, 10);
    // The second link to material 30 makes both meshes meet the same missing texture, which would
    // give two warnings if each mesh reported for itself.
    d.connect(30, 11);
    d.texture(40, "maps\\gone.png", "");
    d.connectProperty(40, 30, "DiffuseColor");
    d.material(31, "Found");
    d.connect(31, 11);
    d.texture(41, "here.png", "");
    d.connectProperty(41, 31, "DiffuseColor");
  });
  const std::string path = HX::Test::writeFileBytes(dir_.path() / "shared.fbx", bytes).string();
  // Has to be there before the first import. The content is no real image; existing is enough to
  // keep the warning away.
  HX::Test::writeFileBytes(dir_.path() / "here.png", "png");
  const std::string missing = (dir_.path() / "maps/gone.png").string();
  const std::string once = fmt::format(
      "FBX warning: material 'Skin' of '{}' names diffuse texture '{}', which exists nowhere near the file and is not "
      "embedded.\n",
      path, missing);
  // Calls the loader directly so that both imports read the same shared.fbx, whose path the
  // expected warning contains.
  const auto meshes = FBXLoader::loadMeshes(path, 1.0f);
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[1].metadata.materials.at(0).diffuse_texture_path, missing);
  // Taken before the second import to keep the two outputs apart. The skinned import must warn
  // again, so the limit of one holds per import and not per process.
  EXPECT_EQ(takeStderr(), once);
  const auto skinned = FBXLoader::loadSkinnedMeshes(path, 1.0f);
  // Neither mesh has a skin, yet the skinned import returns both.
  ASSERT_EQ(skinned.size(), 2u);
  EXPECT_EQ(skinned[1].metadata.materials.at(1).diffuse_texture_path, (dir_.path() / "here.png").string());
  EXPECT_EQ(takeStderr(), once);
}

// Runs each test above once per format. GoogleTest needs the generated names to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Encodings, FbxWeldTest, ::testing::ValuesIn(kAllFormats),
                         [](const auto& info) { return std::string(formatName(info.param)); });

}  // namespace
