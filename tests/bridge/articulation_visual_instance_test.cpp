// One robot instance in a scene: the prims instantiate makes in each mode,
// their bindings and metadata, posing, picking and the failures.

#include <cmath>

#include <gtest/gtest.h>

#include "bridge/articulation_visual_bridge.h"
#include "bridge_test_robots.h"
#include "scene/articulation_binding_component.h"
#include "scene/articulation_component.h"
#include "scene/native_scene.h"
#include "scene/prim.h"
#include "scene/selection_component.h"
#include "tests/asset/import_test_files.h"
#include "tests/scene/scene_test_helpers.h"
#include "tests/scene/treeless_backend.h"

namespace HX::Bridge {
namespace {

using Asset::ArticulationDesc;
using Scene::ArticulationPrimRole;
using Scene::Prim;
using Scene::PrimType;
using Scene::Test::expectNear;
using Scene::Test::messageOf;
using HX::Test::bodyTree;
using HX::Test::carriedVisual;
using HX::Test::fanMesh;

// Builds a four-body description in memory, instantiates it into a scene the fixture owns, and
// checks the resulting prims: types, bindings, colours, mesh sharing, poses, pickability and
// names. Most tests go through makeAsset and then instantiate, and one table runs the four
// combinations of shared meshes and split visuals. The posing tests change joint state on the
// bridge first and see it in the prims after applyPose. The failure tests cover unusable backends,
// an occupied path and bad body indices, and the last test reads a URDF from disk whose visual
// meshes cannot be loaded.
const glm::vec4 kGrey(0.15f, 0.15f, 0.15f, 1.0f);

// Body 0 "base" has one visual, body 1 "link1" two, body 2 "foot" only a
// box collision, body 3 "bare" nothing; the fourth visual belongs to link1.
ArticulationDesc fourBodies() {
  // The offsets are relative to the parent, so the zero pose puts base at (0, 0, 1), link1 at (1,
  // 0, 1), foot at (1, 0, 0) and bare at (0, 2, 1). The posing tests derive their expected
  // positions from these.
  ArticulationDesc desc = bodyTree({"base", "link1", "foot", "bare"}, {-1, 0, 1, 0},
                                   {Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(1, 0, 0), Eigen::Vector3f(0, 0, -1),
                                    Eigen::Vector3f(0, 2, 0)});
  // The third visual names body 9, which does not exist. It is never drawn but keeps its slot, so
  // link1's visuals have indices 1 and 3 in the description while being numbers 0 and 1 within
  // their body.
  desc.visual_geoms = {carriedVisual(0, fanMesh(3), {1, 0, 0, 1}), carriedVisual(1, fanMesh(4), {0, 1, 0, 1}),
                       carriedVisual(9, fanMesh(3)), carriedVisual(1, fanMesh(5), {0, 0, 1, 1})};
  desc.collision_geoms[2] = {HX::Test::boxGeom(Eigen::Vector3f::Constant(0.1f))};
  return desc;
}

class VisualInstance : public HX::Test::NoUnexpectedWarnings {
 protected:
  // The string comes back as assetPath in the root's metadata; the geometry comes from desc alone.
  ArticulationVisualBridgeAsset makeAsset(const ArticulationDesc& desc, float scale = 1.0f) {
    HX::Test::StreamCapture quiet(std::cout);
    return ArticulationVisualBridgeAsset::fromData(desc, scale, "four.urdf");
  }
  // Keeps what the latest call printed in summary, overwriting the previous text. If the call
  // throws, summary stays as it was.
  ArticulationVisualBridge instantiate(const ArticulationVisualBridgeAsset& asset, const std::string& path,
                                       const std::string& base = "", bool split = false) {
    HX::Test::StreamCapture out(std::cout);
    ArticulationVisualBridge bridge = asset.instantiate(&scene, path, base, split);
    summary = out.text();
    return bridge;
  }
  Scene::NativeScene scene;
  std::string summary;
};

TEST_F(VisualInstance, MakesRootBodyPrimsBindingsAndMetadata) {
  const ArticulationVisualBridgeAsset asset = makeAsset(fourBodies());
  const ArticulationVisualBridge bridge = instantiate(asset, "/robot");
  EXPECT_EQ(summary, "ArticulationVisualBridge instantiated: 4 bodies\n");
  Prim* root = scene.getPrimAtPath("/robot");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getType(), PrimType::XFORM);
  // The root carries the articulation metadata and no binding; bindings mark the body and visual
  // prims below it.
  EXPECT_FALSE(root->hasArticulationBindingComponent());
  const auto meta = root->getArticulationComponent();
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->rootPath(), "/robot");
  EXPECT_EQ(meta->assetPath(), "four.urdf");
  EXPECT_EQ(meta->meshAssetBasePath(), "");
  EXPECT_EQ(meta->bodyCount(), 4);
  // Three of four bodies: "bare" has a prim and a binding but nothing to draw.
  EXPECT_EQ(meta->renderPrimCount(), 3);
  EXPECT_FALSE(meta->splitVisualGeoms());

  ASSERT_EQ(bridge.numBodies(), 4);
  const char* names[] = {"base", "link1", "foot", "bare"};
  for (int i = 0; i < 4; ++i) {
    Prim* prim = bridge.bodyPrim(i);
    EXPECT_EQ(prim, scene.getPrimAtPath(std::string("/robot/") + names[i]));
    EXPECT_EQ(prim->getParent(), root) << "body prims are direct children of the root";
    const auto binding = prim->getArticulationBindingComponent();
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->role(), ArticulationPrimRole::BODY_FRAME);
    EXPECT_EQ(binding->bodyIndex(), i);
    EXPECT_EQ(binding->bodyName(), names[i]);
    EXPECT_EQ(binding->articulationRootPath(), "/robot");
    EXPECT_EQ(prim->getAttribute<glm::vec3>("xformOp:scale"), glm::vec3(1.0f));
  }
  EXPECT_EQ(bridge.bodyPrim(0)->getDisplayColorAlpha(), glm::vec4(1, 0, 0, 1));
  // link1's visuals are green and blue; the merged mesh takes the colour of the first.
  EXPECT_EQ(bridge.bodyPrim(1)->getDisplayColorAlpha(), glm::vec4(0, 1, 0, 1));
  EXPECT_EQ(bridge.bodyPrim(3)->getDisplayColorAlpha(), kGrey);
  // Both visuals of link1 end up in one mesh: 4 + 5 = 9 positions.
  EXPECT_EQ(bridge.bodyPrim(1)->getMeshData()->positions.size(), 9u);
  EXPECT_EQ(bridge.renderPrims(), (std::vector<Prim*>{bridge.bodyPrim(0), bridge.bodyPrim(1), bridge.bodyPrim(2)}));
  // Runs parallel to renderPrims: entry k is the body that render prim k belongs to.
  EXPECT_EQ(bridge.renderPrimBodyIndices(), (std::vector<int32_t>{0, 1, 2}));
}

// ---- the mode table ------------------------------------------------------

struct ModeCase {
  const char* name;
  bool base, split;
  // The two types differ only when splitting, because a body drawn by its collision shapes is
  // never split.
  PrimType withVisuals, fallbackOnly;  // body 1 and body 2; body 3 is always XFORM
  size_t renderPrims;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which
// VisualInstance already brings in.
class VisualModes : public VisualInstance, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VisualModes, BodyPrimTypesFollowTheMode) {
  const ModeCase& c = GetParam();
  const ArticulationVisualBridgeAsset asset = makeAsset(fourBodies());
  // A non-empty base path is what selects shared meshes: the meshes are stored below it and the
  // robot's prims refer to them.
  const std::string base = c.base ? "/meshes" : "";
  const ArticulationVisualBridge bridge = instantiate(asset, "/robot", base, c.split);
  EXPECT_EQ(bridge.bodyPrim(1)->getType(), c.withVisuals);
  EXPECT_EQ(bridge.bodyPrim(2)->getType(), c.fallbackOnly);
  EXPECT_EQ(bridge.bodyPrim(3)->getType(), PrimType::XFORM);
  EXPECT_EQ(bridge.renderPrims().size(), c.renderPrims);
  EXPECT_EQ(scene.getPrimAtPath("/robot")->getArticulationComponent()->renderPrimCount(), int(c.renderPrims));
  if (c.base) {
    // The shared mesh is named by body index, not by the body name "foot".
    EXPECT_EQ(bridge.bodyPrim(2)->getMeshSourcePath(), "/meshes/body_2");
    EXPECT_EQ(bridge.bodyPrim(2)->getMeshData(), nullptr) << "instances hold no meshes";
    EXPECT_NE(bridge.bodyPrim(2)->resolveMeshData(), nullptr);
  }
  // resolveMeshData covers both modes, a prim's own mesh and one reached through its source path,
  // so this check needs no branch.
  for (Prim* prim : bridge.renderPrims()) EXPECT_NE(prim->resolveMeshData(), nullptr) << prim->getPath();
}

// Unsplit instances have one render prim each for base, link1 and foot, which makes 3. Splitting
// gives base one child and link1 two, and the foot still draws itself: 1 + 2 + 1 = 4.
INSTANTIATE_TEST_SUITE_P(
    Table, VisualModes,
    ::testing::Values(ModeCase{"Own", false, false, PrimType::MESH, PrimType::MESH, 3},
                      ModeCase{"OwnSplit", false, true, PrimType::XFORM, PrimType::MESH, 4},
                      ModeCase{"Shared", true, false, PrimType::MESH_INSTANCE, PrimType::MESH_INSTANCE, 3},
                      ModeCase{"SharedSplit", true, true, PrimType::XFORM, PrimType::MESH_INSTANCE, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VisualInstance, SplitVisualsAreBodyChildrenNamedPerBody) {
  const ArticulationVisualBridgeAsset asset = makeAsset(fourBodies());
  const ArticulationVisualBridge own = instantiate(asset, "/own", "", true);
  // The number in the prim name counts within the body. This is link1's second visual, at index 3
  // in the description.
  Prim* second = scene.getPrimAtPath("/own/link1/visual_1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getType(), PrimType::MESH);
  EXPECT_EQ(second->getMeshData(), asset.visualGeomAssets[3].mesh) << "split visuals share the asset's mesh";
  EXPECT_EQ(second->getDisplayColorAlpha(), glm::vec4(0, 0, 1, 1));
  const auto binding = second->getArticulationBindingComponent();
  EXPECT_EQ(binding->role(), ArticulationPrimRole::VISUAL_GEOM);
  EXPECT_EQ(binding->bodyIndex(), 1);
  EXPECT_EQ(binding->bodyName(), "link1");
  // The body prim holds the pose and the visual stays at identity below it, so applyPose need not
  // write to split visuals.
  expectNear(second->computeLocalMatrix(), glm::mat4(1.0f));
  // The foot draws through its own body prim and comes first, before the split children. The order
  // is therefore not body order, and callers must pair the two lists by position.
  EXPECT_EQ(own.renderPrimBodyIndices(), (std::vector<int32_t>{2, 0, 1, 1}));

  instantiate(asset, "/shared", "/meshes", true);
  Prim* shared = scene.getPrimAtPath("/shared/link1/visual_1");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->getType(), PrimType::MESH_INSTANCE);
  // Shared mesh prims use the description index, which is unique across bodies; a per-body number
  // would make visual_0 of base and link1 collide.
  EXPECT_EQ(shared->getMeshSourcePath(), "/meshes/visual_3") << "the visual's index in the description";
}

TEST_F(VisualInstance, InstancesShareTheMeshPrimsOfOneBasePath) {
  const ArticulationVisualBridgeAsset asset = makeAsset(fourBodies());
  const ArticulationVisualBridge a = instantiate(asset, "/a", "/meshes");
  // Held from before the second instantiate, so the pointer comparison below shows that the
  // existing mesh was kept and not replaced by an equal copy.
  const auto mesh = scene.getPrimAtPath("/meshes/body_1")->getMeshData();
  const ArticulationVisualBridge b = instantiate(asset, "/b", "/meshes");
  EXPECT_EQ(scene.getPrimAtPath("/meshes/body_1")->getMeshData(), mesh);
  // Stops before body 3, which has no mesh to share.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.bodyPrim(i)->getMeshSourcePath(), b.bodyPrim(i)->getMeshSourcePath());
    EXPECT_EQ(a.bodyPrim(i)->resolveMeshData(), b.bodyPrim(i)->resolveMeshData());
  }
}

// ---- posing --------------------------------------------------------------

TEST_F(VisualInstance, ScaleMovesBodiesNotMeshes) {
  const ArticulationVisualBridgeAsset asset = makeAsset(fourBodies(), 2.0f);
  const ArticulationVisualBridge bridge = instantiate(asset, "/robot");
  // The scale multiplies the whole offset from the root: link1 is at 2·(1, 0, 1) and the foot at
  // 2·(1, 0, 0).
  expectNear(bridge.bodyPrim(1)->getWorldTranslation(), {2, 0, 2});
  expectNear(bridge.bodyPrim(2)->getWorldTranslation(), {2, 0, 0});
  // The attribute records 2, yet the world matrix checked below keeps a first column of length 1:
  // the scale stays out of the matrix, and the mesh vertices are unscaled too.
  EXPECT_EQ(bridge.bodyPrim(1)->getAttribute<glm::vec3>("xformOp:scale"), glm::vec3(2.0f));
  EXPECT_EQ(bridge.bodyPrim(1)->getMeshData()->positions[1], asset.visualGeomAssets[1].mesh->positions[1]);
  expectNear(glm::vec3(bridge.bodyPrim(1)->computeWorldMatrix()[0]), {1, 0, 0});
}

TEST_F(VisualInstance, ApplyPoseWritesTranslationThenRotationRelativeToTheRoot) {
  // The asset is a temporary that is gone after this statement, so the bridge must itself keep
  // everything that posing needs.
  ArticulationVisualBridge bridge = instantiate(makeAsset(fourBodies(), 2.0f), "/robot");
  const glm::mat4 zero = bridge.bodyPrim(2)->computeLocalMatrix();
  bridge.setJointRotation(0, Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ())));
  // Replaces base's offset (0, 0, 1) instead of adding to it: the height becomes 2·3 = 6, not 2·(1
  // + 3) = 8.
  bridge.setRootTranslation(Eigen::Vector3f(0, 0, 3));
  expectNear(bridge.bodyPrim(2)->computeLocalMatrix(), zero);  // nothing moves before applyPose
  bridge.applyPose();
  // base at 2·(0, 0, 3); link1's offset (1, 0, 0) turned to (0, 1, 0), scaled.
  expectNear(bridge.bodyPrim(0)->getWorldTranslation(), {0, 0, 6});
  expectNear(bridge.bodyPrim(1)->getWorldTranslation(), {0, 2, 6});
  // The first column is the body's x axis, which the quarter turn about z carries onto y. link1
  // inherits it from joint 0.
  expectNear(glm::vec3(bridge.bodyPrim(1)->computeWorldMatrix()[0]), {0, 1, 0});
  // Moving the root prim carries the bodies along through the hierarchy, with no applyPose call;
  // their local matrices stay relative to the root.
  scene.getPrimAtPath("/robot")->setLocalTranslation({10, 0, 0});
  expectNear(bridge.bodyPrim(1)->getWorldTranslation(), {10, 2, 6});
  // Writes the prims at once, unlike the setters above. The check uses the local matrix because
  // the root prim still stands at x = 10.
  bridge.resetToZeroPose();
  expectNear(bridge.bodyPrim(2)->computeLocalMatrix(), zero);
}

TEST_F(VisualInstance, SetPickableTouchesOnlyRenderPrims) {
  ArticulationVisualBridge bridge = instantiate(makeAsset(fourBodies()), "/robot");
  bridge.setPickable(false);
  for (Prim* prim : bridge.renderPrims()) EXPECT_FALSE(prim->getSelectionComponent()->isPickable());
  // "bare" is not a render prim, so setPickable(false) passes it by.
  EXPECT_TRUE(bridge.bodyPrim(3)->getSelectionComponent()->isPickable());
  bridge.setPickable(true);
  EXPECT_TRUE(bridge.bodyPrim(0)->getSelectionComponent()->isPickable());
}

// A prim deleted underneath the instance (the editor's delete): its body
// slot empties, its render entries go with one warning, posing goes on.
TEST_F(VisualInstance, RemovedBodyPrimIsForgottenWithOneWarningAndPosingGoesOn) {
  ArticulationVisualBridge bridge = instantiate(makeAsset(fourBodies()), "/robot", "", true);
  const size_t renders = bridge.renderPrims().size();
  // The foot's prim survives: it is link1's child in the skeleton but its sibling in the scene.
  ASSERT_TRUE(scene.removePrim("/robot/link1"));  // body 1 with its two split visuals
  HX::Test::StreamCapture warnings(std::cerr);
  bridge.setJointRotation(0, Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ())));
  bridge.applyPose();
  // The second applyPose and the setPickable call check that the removed prim is not reported
  // again.
  bridge.applyPose();
  bridge.setPickable(false);
  EXPECT_EQ(warnings.take(),
            "Warning: ArticulationVisualBridge: prim '/robot/link1' was removed from the scene; it is no longer "
            "updated\n");
  EXPECT_EQ(bridge.bodyPrim(1), nullptr);
  EXPECT_EQ(bridge.bodyPrims()[1], nullptr);
  // Four render prims before; link1's two split visuals go, leaving the foot's and base's.
  EXPECT_EQ(bridge.renderPrims().size(), renders - 2);
  EXPECT_EQ(bridge.renderPrimBodyIndices(), (std::vector<int32_t>{2, 0}));
  // The foot hangs below link1, which the turned base carries to (0, 1, 1).
  expectNear(bridge.bodyPrim(2)->getWorldTranslation(), {0, 1, 0});
}

// ---- body names ------------------------------------------------------------

TEST_F(VisualInstance, BodyNamesBecomeSafeUniquePrimNamesAndBindingsKeepThem) {
  // The outer slash is dropped, while inner slashes and spaces become underscores. Collisions get
  // a suffix in body order, so the body really called "arm_link" becomes arm_link_1 because "arm
  // link" came first. "///" leaves nothing usable and falls back to body_ plus its index.
  ArticulationDesc desc = bodyTree({"/wx250s/base_link", "arm link", "arm_link", "arm link", "///"}, {-1, 0, 0, 0, 0});
  const ArticulationVisualBridge bridge = instantiate(makeAsset(desc), "/robot");
  const char* paths[] = {"/robot/wx250s_base_link", "/robot/arm_link", "/robot/arm_link_1", "/robot/arm_link_2",
                         "/robot/body_4"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(bridge.bodyPrim(i)->getPath(), paths[i]);
    EXPECT_EQ(bridge.bodyPrim(i)->getParent()->getPath(), "/robot");
    // The binding keeps the original name, so it can differ from the prim's and need not be
    // unique: bodies 1 and 3 are both "arm link".
    EXPECT_EQ(bridge.bodyPrim(i)->getArticulationBindingComponent()->bodyName(), desc.skeleton_tree->nodeName(i));
  }
}

// ---- failures --------------------------------------------------------------

TEST_F(VisualInstance, BackendsThatCannotHostPrimsFailBeforeWriting) {
  const ArticulationVisualBridgeAsset asset = makeAsset(fourBodies());
  Scene::Testing::TreelessBackend treeless;
  HX::Test::StreamCapture out(std::cout);
  // The casts give both list entries one pointer type, which the braced list needs for its type to
  // be deduced.
  for (Scene::SceneBackend* backend : {static_cast<Scene::SceneBackend*>(&treeless), static_cast<Scene::SceneBackend*>(nullptr)}) {
    try {
      asset.instantiate(backend, "/robot", "/meshes", true);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // The message must name the requested root path, so a caller can tell which instance failed.
      EXPECT_NE(std::string(e.what()).find("'/robot'"), std::string::npos) << e.what();
    }
  }
  // The summary line is printed for successful instances only.
  EXPECT_EQ(out.text(), "");
}

TEST_F(VisualInstance, SecondInstanceAtOnePathFailsOnTheFirstBodyPrim) {
  const ArticulationVisualBridgeAsset asset = makeAsset(fourBodies());
  // The returned bridge is dropped at once, but its prims stay in the scene, and the second call
  // runs into them.
  instantiate(asset, "/robot");
  HX::Test::StreamCapture out(std::cout);
  EXPECT_EQ(messageOf([&] { asset.instantiate(&scene, "/robot", "", false); }),
            "Prim '/robot/base' already has an ArticulationBindingComponent");
}

TEST_F(VisualInstance, BodyIndicesAreChecked) {
  ArticulationVisualBridge bridge = instantiate(makeAsset(fourBodies()), "/robot");
  // The nearest values outside the valid range 0 to 3. Both the prim lookup and the joint setter
  // must throw, not clamp.
  for (int bad : {-1, 4}) {
    EXPECT_THROW(bridge.bodyPrim(bad), std::out_of_range);
    EXPECT_THROW(bridge.setJointRotation(bad, Eigen::Quaternionf::Identity()), std::out_of_range);
  }
}

TEST_F(VisualInstance, FromDataMakesAnUnsplitInstance) {
  HX::Test::StreamCapture out(std::cout);
  // Does both steps in one call, loading the asset and instantiating it, hence the two lines of
  // output. The 4 meshes match the visuals in the description, including the one for body 9 that
  // is never drawn.
  const ArticulationVisualBridge bridge = ArticulationVisualBridge::fromData(fourBodies(), &scene, "/robot", 1.0f, "");
  EXPECT_EQ(out.text(), "ArticulationVisualBridgeAsset loaded: 4 bodies, 4 meshes\n"
                        "ArticulationVisualBridge instantiated: 4 bodies\n");
  EXPECT_EQ(bridge.bodyPrim(1)->getType(), PrimType::MESH);
  EXPECT_EQ(scene.getPrimAtPath("/robot")->getArticulationComponent()->assetPath(), "");
}

// A URDF whose visual meshes are COLLADA files beside STL collisions, as
// many published robots are: the robot is shown whole, each link that lost
// its only visual by its own collision shapes, one that kept another visual
// by that one, after one warning for the file.
TEST_F(VisualInstance, UrdfLinksWithoutAReadableVisualAreDrawnByTheirCollisionShapes) {
  const HX::Test::TempDir dir;
  // The file exists, so the warning is about its extension and not about a missing file.
  HX::Test::writeFileBytes(dir.path() / "meshes" / "base.dae", "<COLLADA/>");
  HX::Test::writeFileBytes(dir.path() / "meshes" / "base.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  const std::string dae = "<visual><geometry><mesh filename=\"meshes/base.dae\"/></geometry></visual>";
  const std::string urdf =
      HX::Test::writeFileBytes(
          dir.path() / "robot.urdf",
          "<robot name=\"r\"><link name=\"base\">" + dae +
              "<collision><origin xyz=\"0 0 1\"/><geometry><mesh filename=\"meshes/base.stl\" scale=\"2 2 2\"/>"
              "</geometry></collision></link>"
              "<link name=\"arm\">" + dae +
              "<visual><geometry><box size=\"0.1 0.2 0.3\"/></geometry></visual>"
              "<collision><geometry><sphere radius=\"1\"/></geometry></collision></link>"
              "<joint name=\"j\" type=\"fixed\"><parent link=\"base\"/><child link=\"arm\"/></joint></robot>")
          .string();
  // Captures stdout only; the loader's warning goes to stderr and is read with takeStderr below.
  HX::Test::StreamCapture out(std::cout);
  const ArticulationVisualBridge bridge = ArticulationVisualBridge::fromURDF(
      urdf, &scene, "/robot", 1.0f, "DFS", "", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  const std::string daePath = (dir.path() / "meshes" / "base.dae").string();
  // Both links use the same mesh, and the loader reports it once with the two link names together.
  EXPECT_EQ(takeStderr(), "URDFLoader " + urdf + " warnings (1):\n  warning: failed to load visual mesh '" + daePath +
                              "' on links 'base', 'arm': Unsupported URDF visual mesh extension: " + daePath +
                              "; a link without another visual is drawn with its collision shapes\n");
  // Starts from an inverted infinite box so that the first vertex sets both corners.
  const auto extent = [](const Scene::MeshData& mesh) {
    glm::vec3 lo(INFINITY), hi(-INFINITY);
    for (const glm::vec3& p : mesh.positions) lo = glm::min(lo, p), hi = glm::max(hi, p);
    return std::pair{lo, hi};
  };
  const std::shared_ptr<Scene::MeshData> base = bridge.bodyPrim(0)->getMeshData();
  ASSERT_NE(base, nullptr);
  // The mesh scale applies before the collision origin: z runs from 0..1 to 0..2 and then to 1..3.
  // The other order would give 2..4.
  const auto [baseLo, baseHi] = extent(*base);  // the unit cube at the origin, doubled, 1 up
  expectNear(baseLo, glm::vec3(0, 0, 1), 1e-6f);
  expectNear(baseHi, glm::vec3(2, 2, 3), 1e-6f);
  const std::shared_ptr<Scene::MeshData> arm = bridge.bodyPrim(1)->getMeshData();
  ASSERT_NE(arm, nullptr);
  const auto [armLo, armHi] = extent(*arm);  // the box, not the sphere
  // Comparing sizes makes the check independent of where the box is centred. The sphere of radius
  // 1 would measure about 2 along each axis.
  expectNear(armHi - armLo, glm::vec3(0.1f, 0.2f, 0.3f), 1e-6f);
}

}  // namespace
}  // namespace HX::Bridge
