// The scene-independent visual asset: mesh loading and posing, per-body
// merging, colours, collision fallbacks and the shared mesh prims.

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "bridge/articulation_visual_bridge.h"
#include "bridge/collision_shape_mesh.h"
#include "bridge_test_robots.h"
#include "scene/native_scene.h"
#include "scene/prim.h"
#include "tests/asset/import_test_files.h"
#include "tests/scene/scene_test_helpers.h"
#include "tests/scene/treeless_backend.h"

namespace HX::Bridge {
namespace {

using Asset::ArticulationDesc;
using Asset::CollisionGeomDesc;
using Scene::MeshData;
using Scene::Test::expectNear;
using Scene::Test::messageOf;
using Test::bodyTree;
using Test::carriedVisual;
using Test::fanMesh;

// Turns small robot descriptions into visual assets and checks the meshes, colours and scene prims
// that come out. A description goes through build() into posed visuals, one entry per visual;
// buildBodyMeshesFromVisuals() and buildBodyColorsFromVisuals() then reduce these to one mesh and
// one colour per body, with collision shapes filling in for bodies without visuals.
// defineMeshAssets() writes the result into a scene, either merged per body or split per visual.
// The endpoint tests check separately the frame that places collision shapes given by two points.
class VisualAsset : public HX::Test::NoUnexpectedWarnings {
 protected:
  // Captures standard output while the asset loads, so that the line it prints can be compared. A
  // later call overwrites summary, which therefore describes the latest build that returned.
  ArticulationVisualBridgeAsset build(const ArticulationDesc& desc, float scale = 1.0f) {
    HX::Test::StreamCapture out(std::cout);
    ArticulationVisualBridgeAsset asset = ArticulationVisualBridgeAsset::fromData(desc, scale, "robot.urdf");
    summary = out.text();
    return asset;
  }
  std::string summary;
  HX::Test::TempDir dir;
};

// ---- mesh files ---------------------------------------------------------

struct MeshPathCase {
  const char* name;
  const char* meshFile;  // relative to the asset dir unless absolute; "absent" does not exist, so ".." must resolve lexically
  const char* resolved;  // relative to the temporary directory
};

// WithParamInterface adds the parameter to the existing fixture, since VisualAsset does not derive
// from TestWithParam.
class VisualMeshPath : public VisualAsset, public ::testing::WithParamInterface<MeshPathCase> {};

TEST_P(VisualMeshPath, ResolvesLexicallyAndLoadsStlWhateverTheCase) {
  const MeshPathCase& c = GetParam();
  // The file exists at the resolved place and nowhere else, so any other reading of the path finds
  // no mesh.
  HX::Test::writeFileBytes(dir.path() / c.resolved, HX::Test::binaryStl(HX::Test::cubeTriangles()));
  ArticulationDesc desc = bodyTree({"base"}, {-1});
  desc.asset_dir = (dir.path() / "robot").string();
  Asset::VisualGeomDesc v = carriedVisual(0, nullptr);
  // A leading slash marks the absolute case. It is placed under the temporary directory, so the
  // test writes nothing outside it.
  v.mesh_file = c.meshFile[0] == '/' ? (dir.path().string() + c.meshFile) : c.meshFile;
  desc.visual_geoms = {v};
  const ArticulationVisualBridgeAsset asset = build(desc);
  ASSERT_EQ(asset.visualGeomAssets.size(), 1u);
  // Twelve triangles have 36 corners; welding within a face leaves 6 x 4 = 24. Welding across
  // faces would leave 8 and lose the flat normals.
  EXPECT_EQ(asset.visualGeomAssets[0].mesh->positions.size(), 24u);  // the cube, welded per face
}

INSTANTIATE_TEST_SUITE_P(Paths, VisualMeshPath,
                         ::testing::Values(MeshPathCase{"DotDot", "absent/../meshes/link.STL", "robot/meshes/link.STL"},
                                           MeshPathCase{"Dot", "./meshes/./link.stl", "robot/meshes/link.stl"},
                                           MeshPathCase{"Absolute", "/elsewhere/link.Stl", "elsewhere/link.Stl"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One file has a foreign extension, the other has none. The first must be reported as
// "/robot/link.dae", with "meshes/.." folded away. No file is written for either, so the extension
// has to be judged before a missing file is.
TEST_F(VisualAsset, UnsupportedExtensionsNameTheWholeResolvedPath) {
  for (const char* file : {"meshes/../link.dae", "meshes/link"}) {
    ArticulationDesc desc = bodyTree({"base"}, {-1});
    desc.asset_dir = "/robot";
    Asset::VisualGeomDesc v = carriedVisual(0, nullptr);
    v.mesh_file = file;
    desc.visual_geoms = {v};
    const std::string resolved = (std::filesystem::path("/robot") / file).lexically_normal().string();
    EXPECT_EQ(messageOf([&] { build(desc); }), "Unsupported visual mesh extension: " + resolved) << file;
  }
}

TEST_F(VisualAsset, MissingStlCountsAsAnEmptyVisualAndBlocksTheFallback) {
  ArticulationDesc desc = bodyTree({"base"}, {-1});
  desc.asset_dir = dir.path().string();
  Asset::VisualGeomDesc v = carriedVisual(0, nullptr);
  v.mesh_file = "gone.stl";
  desc.visual_geoms = {v};
  // The box is there to tempt the fallback: if it were used, the body's mesh would have vertices.
  desc.collision_geoms[0] = {HX::Test::boxGeom(Eigen::Vector3f::Constant(0.1f))};
  const ArticulationVisualBridgeAsset asset = build(desc);
  // A missing file is reported on standard error and does not throw, so the robot still loads.
  EXPECT_NE(takeStderr().find("Failed to open STL file"), std::string::npos);
  const auto meshes = buildBodyMeshesFromVisuals(1, asset.visualGeomAssets, desc.collision_geoms);
  // A non-null but empty mesh means "has a visual, nothing to draw"; null would mean that the body
  // has neither a visual nor a usable collision shape.
  ASSERT_NE(meshes[0], nullptr);
  EXPECT_TRUE(meshes[0]->positions.empty());
  EXPECT_TRUE(buildBodyHasVisualMap(1, asset.visualGeomAssets)[0]);
}

// ---- posing ------------------------------------------------------------

TEST_F(VisualAsset, ScaleStretchesPositionsAndDividesNormals) {
  auto mesh = std::make_shared<MeshData>();
  mesh->positions = {{1, 2, 3}};
  mesh->normals = {glm::normalize(glm::vec3(1, 1, 0))};
  ArticulationDesc desc = bodyTree({"base"}, {-1});
  Asset::VisualGeomDesc v = carriedVisual(0, mesh);
  v.scale = Eigen::Vector3f(2, 1, 1);
  desc.visual_geoms = {v};
  // This pointer keeps the mesh alive: build() returns a temporary asset, and a reference taken
  // straight into it could dangle on the next line.
  const auto posedMesh = build(desc).visualGeomAssets[0].mesh;
  const MeshData& posed = *posedMesh;
  expectNear(posed.positions[0], {2, 2, 3});
  // Normals are divided by the scale to stay perpendicular to the stretched surface: (1, 1, 0) /
  // (2, 1, 1) = (0.5, 1, 0), then normalized. Multiplying as for positions would tilt them the
  // wrong way.
  expectNear(posed.normals[0], glm::normalize(glm::vec3(0.5f, 1.0f, 0.0f)));
  EXPECT_EQ(mesh->positions[0], glm::vec3(1, 2, 3)) << "the description's own payload is copied, not posed";
}

TEST_F(VisualAsset, PoseAppliesScaleThenRotationThenTranslation) {
  auto mesh = std::make_shared<MeshData>();
  mesh->positions = {{1, 0, 0}};
  mesh->normals = {{1, 0, 0}};
  ArticulationDesc desc = bodyTree({"base"}, {-1});
  Asset::VisualGeomDesc v = carriedVisual(0, mesh);
  v.scale = Eigen::Vector3f(3, 1, 1);
  v.quat = Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ()));
  v.pos = Eigen::Vector3f(0, 0, 5);
  desc.visual_geoms = {v};
  const auto posedMesh = build(desc).visualGeomAssets[0].mesh;
  const MeshData& posed = *posedMesh;
  // (1, 0, 0) scales to (3, 0, 0), turns a quarter about Z to (0, 3, 0) and moves to (0, 3, 5).
  // Rotating first would give (0, 1, 5), because the stretch along x would miss the point.
  expectNear(posed.positions[0], {0, 3, 5});
  // The normal takes part in the rotation but not in the translation, and has unit length again
  // after the division by 3.
  expectNear(posed.normals[0], {0, 1, 0});
}

// A plain division by the zero component would give infinity or NaN, which normalizing cannot
// repair, so flattened meshes need a rule of their own.
TEST_F(VisualAsset, ZeroScaleComponentGivesFiniteNormals) {
  auto mesh = std::make_shared<MeshData>();
  mesh->positions = {{1, 1, 1}, {1, 1, 1}};
  mesh->normals = {glm::normalize(glm::vec3(1, 1, 0)), {0, 1, 0}};
  ArticulationDesc desc = bodyTree({"base"}, {-1});
  Asset::VisualGeomDesc v = carriedVisual(0, mesh);
  v.scale = Eigen::Vector3f(0, 1, 1);
  desc.visual_geoms = {v};
  const auto posedMesh = build(desc).visualGeomAssets[0].mesh;
  const MeshData& posed = *posedMesh;
  expectNear(posed.positions[0], {0, 1, 1});
  // Flattened along x: a normal with an x part points along x, one without has no direction left.
  expectNear(posed.normals[0], {1, 0, 0});
  expectNear(posed.normals[1], {0, 0, 0});
}

// A visual whose scale mirrors its mesh keeps the mesh's faces and normals
// outward for a renderer that culls clockwise faces.
class VisualMirror : public VisualAsset, public ::testing::WithParamInterface<Eigen::Vector3f> {};

TEST_P(VisualMirror, KeepsTheCubesFacesOutward) {
  auto cube = std::make_shared<MeshData>();
  for (const HX::Test::StlTriangle& t : HX::Test::cubeTriangles()) {
    for (const glm::vec3& c : t.corners) {
      // The index is taken before the push, so it names the slot about to be filled. No corner is
      // shared, which lets each triangle keep its own face normal.
      cube->indices.push_back(static_cast<uint32_t>(cube->positions.size()));
      cube->positions.push_back(c);
      cube->normals.push_back(t.normal);
    }
  }
  ArticulationDesc desc = bodyTree({"base"}, {-1});
  Asset::VisualGeomDesc v = carriedVisual(0, cube);
  v.scale = GetParam();
  v.pos = Eigen::Vector3f(1, 2, 3);
  desc.visual_geoms = {v};
  const auto posed = build(desc).visualGeomAssets[0].mesh;
  // The cube's centre before posing is (0.5, 0.5, 0.5), and it has to go through the same pose as
  // the mesh. For scale (1, -1, 1) without rotation it lands at (1.5, 1.5, 3.5). Faces are judged
  // as inward or outward from this point.
  const Eigen::Vector3f centre = v.pos + v.quat * GetParam().cwiseProduct(Eigen::Vector3f::Constant(0.5f));
  EXPECT_EQ(HX::Test::inwardFaces(*posed, {centre.x(), centre.y(), centre.z()}), 0);
}

// An odd number of negative components mirrors the mesh and needs the winding reversed: the first
// three scales. Two negatives are only a half turn, so (-1, -1, 1) must keep its winding, as must
// (2, 1, 1). The product of the second scale is about -1e-9, which a sign test with a tolerance
// could mistake for zero.
INSTANTIATE_TEST_SUITE_P(Scales, VisualMirror,
                         ::testing::Values(Eigen::Vector3f(1, -1, 1), Eigen::Vector3f(-0.001f, 0.001f, 0.001f),
                                           Eigen::Vector3f(-1, -1, -1), Eigen::Vector3f(-1, -1, 1),
                                           Eigen::Vector3f(2, 1, 1)));

// ---- per-body data -----------------------------------------------------

TEST_F(VisualAsset, VisualsOfOneBodyMergeWithOffsetIndices) {
  ArticulationDesc desc = bodyTree({"base", "link"}, {-1, 0});
  desc.visual_geoms = {carriedVisual(1, fanMesh(3)), carriedVisual(1, fanMesh(4))};
  const ArticulationVisualBridgeAsset asset = build(desc);
  const auto meshes = buildBodyMeshesFromVisuals(2, asset.visualGeomAssets, desc.collision_geoms);
  // Body 0 has neither a visual nor a collision shape, so its slot stays null while the vector
  // keeps one entry per body.
  EXPECT_EQ(meshes[0], nullptr);
  ASSERT_NE(meshes[1], nullptr);
  EXPECT_EQ(meshes[1]->positions.size(), 7u);
  EXPECT_EQ(meshes[1]->normals.size(), 7u);
  EXPECT_EQ(meshes[1]->uvs.size(), 7u);
  // The first fan is (0, 1, 2). The second, (0, 1, 2) and (0, 2, 3), moves up by the three
  // vertices before it to (3, 4, 5) and (3, 5, 6).
  const std::vector<uint32_t> expected = {0, 1, 2, 3, 4, 5, 3, 5, 6};
  EXPECT_EQ(meshes[1]->indices, expected);
  EXPECT_NE(meshes[1], asset.visualGeomAssets[0].mesh) << "body meshes are new objects";
}

// Importers give alike primitives one shared display mesh: posing each
// visual, merging them per body and defining their prims work on copies,
// leaving the shared mesh as it was.
TEST_F(VisualAsset, VisualsSharingAMeshLeaveItUnchanged) {
  ArticulationDesc desc = bodyTree({"base", "link"}, {-1, 0});
  const std::shared_ptr<MeshData> shared = fanMesh(3, true);
  // A copy by value taken before any processing; a second pointer would change along with the
  // shared mesh and prove nothing.
  const MeshData pristine = *shared;
  desc.visual_geoms = {carriedVisual(0, shared), carriedVisual(1, shared), carriedVisual(1, shared)};
  desc.visual_geoms[0].pos = {1, 0, 0};
  desc.visual_geoms[1].scale = {2, 2, 2};
  desc.visual_geoms[2].quat = Eigen::Quaternionf(Eigen::AngleAxisf(1.0f, Eigen::Vector3f::UnitX()));
  const ArticulationVisualBridgeAsset asset = build(desc);
  ASSERT_EQ(asset.visualGeomAssets.size(), 3u);
  // The three visuals get different poses, so posing the shared mesh in place would also add one
  // pose on top of another and break these values.
  EXPECT_FLOAT_EQ(asset.visualGeomAssets[0].mesh->positions[0].x, pristine.positions[0].x + 1.0f);
  EXPECT_FLOAT_EQ(asset.visualGeomAssets[1].mesh->positions[0].x, 2.0f * pristine.positions[0].x);
  buildBodyMeshesFromVisuals(2, asset.visualGeomAssets, desc.collision_geoms);
  // Both layouts are run, since each hands meshes to the scene in its own way. Every round gets a
  // new scene, so the prims of one cannot affect the other.
  for (bool split : {false, true}) {
    Scene::NativeScene scene;
    asset.defineMeshAssets(&scene, "/assets", split);
  }
  EXPECT_EQ(shared->positions, pristine.positions);
  EXPECT_EQ(shared->normals, pristine.normals);
  EXPECT_EQ(shared->tangents, pristine.tangents);
  EXPECT_EQ(shared->indices, pristine.indices);
}

TEST_F(VisualAsset, MergedTangentsMatchTheVerticesOrAreCleared) {
  struct Case {
    bool first, second;
    size_t tangents;
  };
  // 3 + 4 vertices give 7 tangents when both parts have them. If either part lacks them the result
  // is empty, because a shorter array would no longer line up with the vertices.
  for (const Case c : {Case{true, true, 7}, Case{true, false, 0}, Case{false, true, 0}}) {
    ArticulationDesc desc = bodyTree({"base"}, {-1});
    desc.visual_geoms = {carriedVisual(0, fanMesh(3, c.first)), carriedVisual(0, fanMesh(4, c.second))};
    const auto meshes = buildBodyMeshesFromVisuals(1, build(desc).visualGeomAssets, {});
    EXPECT_EQ(meshes[0]->tangents.size(), c.tangents) << c.first << c.second;
  }
}

TEST_F(VisualAsset, FirstVisualGivesTheBodyColour) {
  ArticulationDesc desc = bodyTree({"a", "b", "c"}, {-1, 0, 0});
  // Body 1 has a red visual before a green one, so red must win. The blue visual names body 7 of a
  // three-body robot and must be ignored without touching another body's colour.
  desc.visual_geoms = {carriedVisual(1, nullptr, {1, 0, 0, 1}), carriedVisual(1, fanMesh(3), {0, 1, 0, 1}),
                       carriedVisual(7, fanMesh(3), {0, 0, 1, 1})};
  // This visual has both a file name and a carried mesh. No x.obj is written, and the visual must
  // still supply the colour.
  desc.visual_geoms[0].mesh_file = "x.obj";
  desc.visual_geoms[0].mesh_data = fanMesh(3);
  const auto colours = buildBodyColorsFromVisuals(3, build(desc).visualGeomAssets);
  // Bodies without a visual get this default dark grey.
  EXPECT_EQ(colours[0], Eigen::Vector4f(0.15f, 0.15f, 0.15f, 1.0f));
  EXPECT_EQ(colours[1], Eigen::Vector4f(1, 0, 0, 1));
  EXPECT_EQ(colours[2], Eigen::Vector4f(0.15f, 0.15f, 0.15f, 1.0f));
}

// ---- collision fallbacks -------------------------------------------------

TEST_F(VisualAsset, BoxFallbackHasFullEdgeLengthsAtTheGeomPose) {
  ArticulationDesc desc = bodyTree({"base"}, {-1});
  // The sizes are half extents: 0.1 around x = 1 spans 0.9 to 1.1, so the edges are 0.2, 0.4 and
  // 0.6 long.
  desc.collision_geoms[0] = {HX::Test::boxGeom({0.1f, 0.2f, 0.3f}, {1, 2, 3})};
  const auto meshes = buildBodyMeshesFromVisuals(1, {}, desc.collision_geoms);
  ASSERT_NE(meshes[0], nullptr);
  expectNear(HX::Test::minCorner(*meshes[0]), {0.9f, 1.8f, 2.7f});
  expectNear(HX::Test::maxCorner(*meshes[0]), {1.1f, 2.2f, 3.3f});
  EXPECT_TRUE(meshes[0]->uvs.empty());
  EXPECT_EQ(buildBodyColorsFromVisuals(1, {})[0], Eigen::Vector4f(0.15f, 0.15f, 0.15f, 1.0f));
}

TEST_F(VisualAsset, EndpointShapesRunAlongTheSegment) {
  // A BOX with endpoints is a cylinder of radius size[0] between them.
  const CollisionGeomDesc box = HX::Test::segmentGeom(CollisionGeomDesc::BOX, 0.1f, {0, 0, 0}, {2, 0, 0});
  const MeshData m = buildCollisionMesh({box});
  ASSERT_FALSE(m.positions.empty());
  // Along x the mesh ends exactly at the endpoints 0 and 2, with no caps beyond them; across, it
  // reaches the radius of 0.1.
  expectNear(HX::Test::minCorner(m), {0.0f, -0.1f, -0.1f});
  expectNear(HX::Test::maxCorner(m), {2.0f, 0.1f, 0.1f});
}

struct FrameCase {
  const char* name;
  Eigen::Vector3f from, to;
  Eigen::Vector3f centre;
  Eigen::Vector3f zAxis;  // where the frame sends +Z
  float length;
};

class EndpointFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(EndpointFrame, CentreRotationAndLength) {
  const FrameCase& c = GetParam();
  const ShapeFrame f = shapeFrame(HX::Test::segmentGeom(CollisionGeomDesc::CAPSULE, 0.05f, c.from, c.to));
  // isApprox measures the error relative to the vectors' lengths, so against a zero vector it
  // fails on the smallest rounding error. Zero centres are let through here and checked by the
  // absolute distance on the next line.
  EXPECT_TRUE(f.centre.isApprox(c.centre, 1e-6f) || c.centre.isZero()) << f.centre.transpose();
  EXPECT_NEAR((f.centre - c.centre).norm(), 0.0f, 1e-6f);
  EXPECT_NEAR(f.rotation.norm(), 1.0f, 1e-6f);
  // Compares where +Z ends up instead of the quaternion itself: a turn about the segment's own
  // axis is free, and q and -q are the same rotation.
  EXPECT_NEAR((f.rotation * Eigen::Vector3f::UnitZ() - c.zAxis).norm(), 0.0f, 1e-5f);
  EXPECT_NEAR(f.length, c.length, 1e-6f);
  EXPECT_FALSE(f.rotation.coeffs().hasNaN());
}

// "Reversed" points against +Z, where the cross product that usually gives the rotation axis
// vanishes. "Coinciding" has no direction at all, so it must keep +Z with length 0 instead of
// normalizing a zero vector into NaN.
INSTANTIATE_TEST_SUITE_P(
    Segments, EndpointFrame,
    ::testing::Values(FrameCase{"AlongZ", {0, 0, 0}, {0, 0, 1}, {0, 0, 0.5f}, {0, 0, 1}, 1.0f},
                      FrameCase{"Reversed", {0, 0, 1}, {0, 0, 0}, {0, 0, 0.5f}, {0, 0, -1}, 1.0f},
                      FrameCase{"AlongY", {0, -1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, 2.0f},
                      FrameCase{"Coinciding", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 1}, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A half turn has w = cos(90°) = 0. With z = 0 and unit length, any axis in the XY plane passes,
// since all of them send +Z to -Z.
TEST(EndpointRotation, AlongZIsIdentityAndReversedIsAHalfTurnInTheXYPlane) {
  EXPECT_TRUE(rotationFromZ({0, 0, 1}).isApprox(Eigen::Quaternionf::Identity()));
  const Eigen::Quaternionf half = rotationFromZ({0, 0, -1});
  EXPECT_NEAR(half.w(), 0.0f, 1e-6f);
  EXPECT_NEAR(half.z(), 0.0f, 1e-6f);
  EXPECT_NEAR(half.vec().norm(), 1.0f, 1e-6f);
}

TEST_F(VisualAsset, ConvexFallbackNeedsItsPayload) {
  CollisionGeomDesc hull;
  hull.type = CollisionGeomDesc::CONVEX_MESH;
  ArticulationDesc desc = bodyTree({"base", "link"}, {-1, 0});
  // The list holds a copy of hull made before the mesh is attached below, so body 0 stays without
  // a payload.
  desc.collision_geoms[0] = {hull};
  hull.mesh_data = fanMesh(5);
  desc.collision_geoms[1] = {hull};
  const auto meshes = buildBodyMeshesFromVisuals(2, {}, desc.collision_geoms);
  // A hull without its mesh yields no body mesh at all, unlike a visual whose file is missing,
  // which yields an empty one.
  EXPECT_EQ(meshes[0], nullptr);
  ASSERT_NE(meshes[1], nullptr);
  EXPECT_EQ(meshes[1]->positions.size(), 5u);
}

// ---- shared mesh prims ---------------------------------------------------

TEST_F(VisualAsset, SummaryLineCountsDescriptionEntries) {
  ArticulationDesc desc = bodyTree({"base", "link"}, {-1, 0});
  // The second visual names body 9 of a two-body robot. It can never be shown, yet the printed
  // line still counts it.
  desc.visual_geoms = {carriedVisual(1, fanMesh(3)), carriedVisual(9, fanMesh(3))};
  const ArticulationVisualBridgeAsset asset = build(desc, 2.0f);
  EXPECT_EQ(summary, "ArticulationVisualBridgeAsset loaded: 2 bodies, 2 meshes\n");
  EXPECT_EQ(asset.scale, 2.0f);
  EXPECT_EQ(asset.assetPath, "robot.urdf");
  EXPECT_EQ(ArticulationVisualBridgeAsset().numBodies(), 0);
}

TEST_F(VisualAsset, DefineMeshAssetsKeepsMeshesAndRewritesColours) {
  ArticulationDesc desc = bodyTree({"base", "link", "bare"}, {-1, 0, 0});
  desc.visual_geoms = {carriedVisual(1, fanMesh(3))};
  desc.collision_geoms[0] = {HX::Test::boxGeom(Eigen::Vector3f::Constant(0.1f))};
  ArticulationVisualBridgeAsset asset = build(desc);
  Scene::NativeScene scene;
  asset.defineMeshAssets(&scene, "/assets", false);
  Scene::Prim* body1 = scene.getPrimAtPath("/assets/body_1");
  ASSERT_NE(body1, nullptr);
  ASSERT_NE(scene.getPrimAtPath("/assets/body_0"), nullptr);
  EXPECT_EQ(scene.getPrimAtPath("/assets/body_2"), nullptr);
  // body_0 comes from the collision box and body_1 from the visual. "bare" has neither, so it gets
  // no prim, and the numbering keeps the gap instead of closing up.
  EXPECT_EQ(scene.getPrimAtPath("/assets")->getChildCount(), 2u);
  const auto firstMesh = body1->getMeshData();

  // Changes the colour in the asset alone; the scene sees it when the prims are defined again over
  // the existing ones.
  asset.visualGeomAssets[0].rgba = Eigen::Vector4f(1, 0, 1, 1);
  asset.defineMeshAssets(&scene, "/assets", false);
  // The same pointer, not merely equal data: defining again must not replace a mesh that is
  // already in the scene.
  EXPECT_EQ(body1->getMeshData(), firstMesh);
  EXPECT_EQ(body1->getDisplayColorAlpha(), glm::vec4(1, 0, 1, 1));
}

TEST_F(VisualAsset, SplitDefinesOneSharedPrimPerVisualAndBodyPrimsOnlyForFallbacks) {
  ArticulationDesc desc = bodyTree({"base", "link"}, {-1, 0});
  desc.visual_geoms = {carriedVisual(1, fanMesh(3)), carriedVisual(1, fanMesh(4))};
  desc.collision_geoms[0] = {HX::Test::boxGeom(Eigen::Vector3f::Constant(0.1f))};
  const ArticulationVisualBridgeAsset asset = build(desc);
  Scene::NativeScene scene;
  asset.defineMeshAssets(&scene, "/assets", true);
  ASSERT_NE(scene.getPrimAtPath("/assets/visual_1"), nullptr);
  // The number in visual_1 is the index into visualGeomAssets, and the prim shares that entry's
  // mesh instead of copying it.
  EXPECT_EQ(scene.getPrimAtPath("/assets/visual_1")->getMeshData(), asset.visualGeomAssets[1].mesh);
  EXPECT_NE(scene.getPrimAtPath("/assets/body_0"), nullptr);
  // Body 1 is already covered by its two visual prims; a merged body prim would draw it twice.
  // Body 0 has only a collision box, so it still needs one.
  EXPECT_EQ(scene.getPrimAtPath("/assets/body_1"), nullptr);
}

TEST_F(VisualAsset, DefineMeshAssetsDoesNothingWithoutAPlaceForPrims) {
  ArticulationDesc desc = bodyTree({"base"}, {-1});
  desc.visual_geoms = {carriedVisual(0, fanMesh(3))};
  const ArticulationVisualBridgeAsset asset = build(desc);
  Scene::Testing::TreelessBackend treeless;
  Scene::NativeScene scene;
  // Three ways to have no place for prims: no scene, a backend without a prim tree, and an empty
  // path. Each call must return without failing.
  asset.defineMeshAssets(nullptr, "/assets", false);
  asset.defineMeshAssets(&treeless, "/assets", true);
  asset.defineMeshAssets(&scene, "", false);
  EXPECT_EQ(scene.getRootPrim()->getChildCount(), 0u);

  // With neither visuals nor collision shapes there is nothing to define, so not even the parent
  // prim /assets may appear.
  const ArticulationVisualBridgeAsset empty = build(bodyTree({"base"}, {-1}));
  EXPECT_EQ(summary, "ArticulationVisualBridgeAsset loaded: 1 bodies, 0 meshes\n");
  empty.defineMeshAssets(&scene, "/assets", false);
  EXPECT_EQ(scene.getRootPrim()->getChildCount(), 0u);
}

}  // namespace
}  // namespace HX::Bridge
