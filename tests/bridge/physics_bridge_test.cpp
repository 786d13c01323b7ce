// The physics bridge: link poses into body prims, collision visuals with
// their metadata, and what happens when the articulation or a prim goes away.

#include <cmath>

#include <gtest/gtest.h>

#include "asset/urdf/urdf_loader.h"
#include "bridge/physics_bridge.h"
#include "bridge/rigid_matrix.h"
#include "bridge_test_robots.h"
#include "physics/convex_cooking.h"
#include "physics/physics.h"
#include "scene/articulation_binding_component.h"
#include "scene/collision_shape_component.h"
#include "scene/native_scene.h"
#include "tests/physics/articulation_test_robots.h"
#include "tests/physics/physics_test_world.h"
#include "tests/scene/scene_test_helpers.h"
#include "tests/scene/treeless_backend.h"

namespace HX::Bridge {
namespace {

using Asset::ArticulationDesc;
using Asset::CollisionGeomDesc;
using Scene::CollisionShapeType;
using Scene::Prim;
using Scene::Test::expectNear;
using Scene::Test::messageOf;

// Puts a link pose into the matrix form that computeWorldMatrix returns, so that maxAbsDifference
// can compare the two.
glm::mat4 poseMatrix(const PhysicsPose& pose) { return rigidMatrix(pose.position, pose.rotation); }

// A three-link swinging chain: body 1 has a capsule between endpoints and a
// sphere, body 2 a reversed cylinder and a BOX with endpoints, the root an
// empty list (so physics gives it a fallback box).
ArticulationDesc chain() {
  // The root asks for collision but lists no geom. With two geoms on each of the other bodies, the
  // chain ends up with five collision shapes.
  HX::Test::RobotBody base;
  base.hasCollision = true;
  HX::Test::RobotBody upper;
  upper.parent = 0;
  upper.offset = Eigen::Vector3f(0, 0, -0.3f);
  upper.joints = {HX::Test::revolute(Eigen::Vector3f::UnitY(), "shoulder")};
  upper.hasCollision = true;
  upper.collision = {HX::Test::segmentGeom(CollisionGeomDesc::CAPSULE, 0.05f, {0, 0, 0}, {0, 0, 1}), {}};
  upper.collision[1].type = CollisionGeomDesc::SPHERE;
  upper.collision[1].size = Eigen::Vector3f(0.04f, 0, 0);
  upper.collision[1].pos = Eigen::Vector3f(0.1f, 0, 0);
  upper.collision[1].physics_material.static_friction = 0.7f;
  upper.collision[1].condim = 3;
  // The copy keeps the -0.3 offset and the collision flag of the upper body; parent, joint and
  // geom list are replaced below.
  HX::Test::RobotBody lower = upper;
  lower.parent = 1;
  lower.joints = {HX::Test::revolute(Eigen::Vector3f::UnitX(), "elbow")};
  lower.collision = {HX::Test::segmentGeom(CollisionGeomDesc::CYLINDER, 0.03f, {0, 0, 1}, {0, 0, 0}),
                     HX::Test::segmentGeom(CollisionGeomDesc::BOX, 0.02f, {0, 0, 0}, {0.2f, 0, 0})};
  ArticulationDesc desc = HX::Test::describe({base, upper, lower});
  return desc;
}

// Holds a physics world and a scene side by side, with one robot present in both. A test calls
// build first, then hands the articulation and the visual to the bridge, moves the links and calls
// sync to carry the poses across.
class PhysicsBridgeTest : public ::testing::Test {
 protected:
  // Both halves come from the same description, which is what makes link i and body prim i the
  // same body. The bridge is left untouched, so each test decides what to add and when.
  void build(const ArticulationDesc& desc, ArticulationConfig config = ArticulationConfig::fixedBase()) {
    HX::Test::StreamCapture quiet(std::cout);
    articulation = HX::Test::buildRobot(q.world, desc, config);
    visual = ArticulationVisualBridge::fromData(desc, &scene, "/robot", 1.0f, "");
  }
  // Swing the chain so that links leave their rest poses.
  void swing(int steps) {
    // One position and one velocity for each of the chain's two hinges, so this fits only a robot
    // with two joint degrees of freedom.
    articulation.setDofState({0.6f, -0.4f}, {1.0f, 2.0f});
    HX::Test::run(q.world, steps);
  }
  // Members are destroyed in reverse order: the bridge and the visual go before the scene they
  // point into, and the articulation before the world it was built in.
  HX::Test::QuietWorld q;
  Scene::NativeScene scene;
  Articulation articulation;
  ArticulationVisualBridge visual;
  PhysicsBridge bridge;
};

// With nothing added, both calls must simply find no entries to work on.
TEST_F(PhysicsBridgeTest, EmptyBridgeDoesNothing) {
  bridge.sync();
  bridge.setCollisionVisible(false);
  EXPECT_TRUE(bridge.primVisuals().empty());
}

// The pairing goes by index alone, so differing counts cannot be matched up and add throws. The
// size check at the end shows that the refused call left no partial entries behind.
TEST_F(PhysicsBridgeTest, AddPairsLinksWithBodyPrimsByIndexAndRefusesAMismatch) {
  build(chain());
  bridge.add(articulation, visual);
  ASSERT_EQ(bridge.primVisuals().size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(bridge.primVisuals()[i].prim, visual.bodyPrim(int(i)));

  HX::Test::StreamCapture quiet(std::cout);
  Scene::NativeScene other;
  const ArticulationVisualBridge two = ArticulationVisualBridge::fromData(
      HX::Test::bodyTree({"a", "b"}, {-1, 0}), &other, "/two", 1.0f, "");
  EXPECT_EQ(messageOf([&] { bridge.add(articulation, two); }),
            "PhysicsBridge::add: the articulation has 3 links but the visual has 2 body prims");
  EXPECT_EQ(bridge.primVisuals().size(), 3u);
}

// The root prim is moved away from the origin, yet the body prims must land on the world poses of
// the links. The bridge therefore has to cancel the parent's transform: a link at (0, 0, -0.3)
// must show there and not at (1, 2, 2.7).
TEST_F(PhysicsBridgeTest, SyncWritesLinkPosesIntoBodyPrims) {
  build(chain());
  scene.getPrimAtPath("/robot")->setLocalTranslation({1, 2, 3});
  bridge.add(articulation, visual);
  bridge.add(articulation, visual);  // twice: each prim written twice with one matrix
  swing(30);
  bridge.sync();
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(HX::Test::maxAbsDifference(visual.bodyPrim(i)->computeWorldMatrix(),
                                         poseMatrix(articulation.links[size_t(i)].getGlobalPose())),
              1e-5f);
  }
}

TEST_F(PhysicsBridgeTest, CollisionVisualsCarryPathsMeshesBindingsAndMetadata) {
  build(chain());
  // This call comes before add, so the bridge has no body visual to take a root path from and the
  // bindings name "/collision". The second call below, made after add, expects "/robot".
  const std::vector<Prim*> before = bridge.addCollisionVisuals(articulation, &scene, "/collision", true);
  ASSERT_EQ(before.size(), 5u);
  // Paths are built from the body index and the geom's place within that body, and the prims come
  // back in the same order. The checks below rely on it: before[1] is the capsule, before[3] the
  // reversed cylinder.
  const char* paths[] = {"/collision/b0_g0", "/collision/b1_g0", "/collision/b1_g1", "/collision/b2_g0",
                         "/collision/b2_g1"};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(before[k]->getPath(), paths[k]);
    EXPECT_EQ(before[k]->getDisplayColorAlpha(), glm::vec4(1.0f, 0.5f, 0.0f, 0.8f));
    EXPECT_FALSE(before[k]->getMeshData()->positions.empty()) << paths[k];
  }
  const auto fallback = before[0]->getCollisionShapeComponent();
  EXPECT_EQ(fallback->shapeType(), CollisionShapeType::BOX);
  // The fallback box stems from no geom in the description, which -1 records.
  EXPECT_EQ(fallback->sourceGeomIndex(), -1);
  const auto binding = before[1]->getArticulationBindingComponent();
  EXPECT_EQ(binding->role(), Scene::ArticulationPrimRole::COLLISION_GEOM);
  EXPECT_EQ(binding->bodyIndex(), 1);
  EXPECT_EQ(binding->bodyName(), "body1");  // the template's name
  EXPECT_EQ(binding->articulationRootPath(), "/collision");

  // The capsule from (0, 0, 0) to (0, 0, 1): centred at (0, 0, 0.5), unturned, height 1.
  const auto capsule = before[1]->getCollisionShapeComponent();
  EXPECT_EQ(capsule->shapeType(), CollisionShapeType::CAPSULE);
  expectNear(capsule->localPosition(), {0, 0, 0.5f});
  // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1. The
  // identity is written with w first.
  EXPECT_NEAR(std::abs(glm::dot(capsule->localRotation(), glm::quat(1, 0, 0, 0))), 1.0f, 1e-6f);
  EXPECT_TRUE(capsule->hasFromTo());
  expectNear(capsule->toPosition(), {0, 0, 1});
  // The end points mark the centres of the caps, so a cap of radius 0.05 sticks out at each end: 1
  // + 0.1 = 1.1.
  EXPECT_NEAR(HX::Test::maxCorner(*before[1]->getMeshData()).z - HX::Test::minCorner(*before[1]->getMeshData()).z,
              1.0f + 2 * 0.05f, 1e-5f);
  // Before the first sync the prim holds the geom's pose within its link; the link's own offset of
  // -0.3 is not in it yet.
  expectNear(before[1]->getLocalTranslation(), {0, 0, 0.5f});
  EXPECT_EQ(capsule->sourceGeomIndex(), 0);

  const auto sphere = before[2]->getCollisionShapeComponent();
  EXPECT_EQ(sphere->shapeType(), CollisionShapeType::SPHERE);
  EXPECT_EQ(sphere->staticFriction(), 0.7f);
  EXPECT_EQ(sphere->condim(), 3);
  EXPECT_EQ(sphere->sourceGeomIndex(), 1);

  // The reversed cylinder turns +Z onto -Z: a half turn about an XY-plane axis.
  const glm::quat half = before[3]->getCollisionShapeComponent()->localRotation();
  // A half turn has w = cos(90°) = 0, and an axis in the XY plane has z = 0. Which axis in that
  // plane is used stays open, since each one maps +Z onto -Z.
  EXPECT_NEAR(half.w, 0.0f, 1e-6f);
  EXPECT_NEAR(half.z, 0.0f, 1e-6f);
  // A BOX with endpoints is shown as a cylinder but recorded as a box.
  EXPECT_EQ(before[4]->getCollisionShapeComponent()->shapeType(), CollisionShapeType::BOX);
  // Equal vertex counts show that both are drawn with the same kind of mesh, although radius and
  // length differ.
  EXPECT_EQ(before[4]->getMeshData()->positions.size(), before[3]->getMeshData()->positions.size());

  // After add, the body prims' bindings name the bodies and the root.
  bridge.add(articulation, visual);
  const std::vector<Prim*> after = bridge.addCollisionVisuals(articulation, &scene, "/collision2", false);
  EXPECT_EQ(after[1]->getArticulationBindingComponent()->articulationRootPath(), "/robot");
  EXPECT_FALSE(after[1]->isVisible());
  bridge.setCollisionVisible(false);
  // These prims were created visible by the first call, so the switch has to reach the prims of
  // earlier calls as well as the latest.
  for (Prim* prim : before) EXPECT_FALSE(prim->isVisible());
}

TEST_F(PhysicsBridgeTest, CollisionPrimsFollowLinkTimesLocalPose) {
  build(chain());
  bridge.add(articulation, visual);
  const std::vector<Prim*> prims = bridge.addCollisionVisuals(articulation, &scene, "/collision", true);
  swing(40);
  bridge.sync();
  for (const PhysicsBridge::ColVisual& entry : bridge.colVisuals()) {
    const PhysicsPose link = entry.link.getGlobalPose();
    // The link pose stands on the left because the local pose is given in the link's frame. For an
    // unturned link at (0, 0, -0.3), the capsule's local (0, 0, 0.5) becomes (0, 0, 0.2).
    const PhysicsPose expected = link * PhysicsPose{entry.localPos, entry.localRot};
    EXPECT_LT(HX::Test::maxAbsDifference(entry.prim->computeWorldMatrix(), poseMatrix(expected)), 1e-5f);
  }
}

// A concave mesh shows what the link collides with: the mesh itself on a
// fixed base (the parameter), its hull on a base that moves.
class ConcaveCollisionVisual : public PhysicsBridgeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConcaveCollisionVisual, IsTheShapeTheLinkCollidesAs) {
  const bool fixed = GetParam();
  // An open box: a floor and four walls, 10 triangles; its hull has 12.
  auto tray = std::make_shared<Scene::MeshData>();
  // Vertices 0 to 3 form the lower ring and 4 to 7 the upper one in the same order, so vertex k +
  // 4 lies straight above vertex k.
  for (const float z : {0.0f, 0.1f})
    for (const glm::vec2 c : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)})
      tray->positions.emplace_back(0.25f * c.x, 0.25f * c.y, z);
  tray->indices = {0, 1, 2, 0, 2, 3};
  // Each wall joins edge k to next with the edge above it. The modulo closes the ring: k = 3 gives
  // next = 0 and the triangles (3, 0, 4) and (3, 4, 7).
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t next = (k + 1) % 4;
    tray->indices.insert(tray->indices.end(), {k, next, next + 4, k, next + 4, k + 4});
  }
  HX::Test::RobotBody body;
  body.hasCollision = true;
  body.collision.resize(1);
  body.collision[0].type = CollisionGeomDesc::CONVEX_MESH;
  body.collision[0].mesh_data = tray;
  body.collision[0].concave = true;
  // Captured to keep the test output quiet; the text is not checked.
  HX::Test::StreamCapture warnings(std::cerr);
  build(HX::Test::describe({body}), fixed ? ArticulationConfig::fixedBase() : ArticulationConfig::freeBase());
  const std::vector<Prim*> prims = bridge.addCollisionVisuals(articulation, &scene, "/collision", true);
  ASSERT_EQ(prims.size(), 1u);
  // The index count tells the two shapes apart: 10 triangles give 30 indices, the closed hull's 12
  // give 36.
  EXPECT_EQ(prims[0]->getMeshData()->indices.size(), fixed ? 30u : 36u);
}

INSTANTIATE_TEST_SUITE_P(Bases, ConcaveCollisionVisual, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Fixed" : "Free"); });

// A backend without a prim tree and a null backend are treated alike: an empty result, no
// exception, and no entries left in the bridge.
TEST_F(PhysicsBridgeTest, BackendWithoutPrimsGetsNoCollisionVisuals) {
  build(chain());
  Scene::Testing::TreelessBackend treeless;
  EXPECT_TRUE(bridge.addCollisionVisuals(articulation, &treeless, "/collision", true).empty());
  EXPECT_TRUE(bridge.addCollisionVisuals(articulation, nullptr, "/collision", true).empty());
  EXPECT_TRUE(bridge.colVisuals().empty());
}

// A prim deleted underneath the bridge (the editor's delete) loses its
// entries with one warning; the other links keep moving, now and later.
TEST_F(PhysicsBridgeTest, RemovedPrimIsDroppedWithOneWarningAndTheRestMove) {
  build(chain());
  bridge.add(articulation, visual);
  bridge.addCollisionVisuals(articulation, &scene, "/collision", true);
  // Taken before the removals. Deleting "/robot/body2" does not touch that body's collision prims,
  // which live under "/collision", so only b1_g0 is lost from this count.
  const size_t collisionPrims = bridge.colVisuals().size();
  scene.removePrim("/robot/body2");
  scene.removePrim("/collision/b1_g0");
  // Capturing starts after the setup, so the text compared below comes from the stepping, the two
  // syncs and the visibility switch alone.
  HX::Test::StreamCapture warnings(std::cerr);
  swing(40);
  bridge.sync();
  // The second sync and the visibility call must not repeat the warnings, which shows that the
  // dead entries are gone and not merely skipped.
  bridge.sync();
  bridge.setCollisionVisible(false);
  EXPECT_EQ(warnings.take(),
            "Warning: PhysicsBridge: prim '/robot/body2' was removed from the scene; it is no longer updated\n"
            "Warning: PhysicsBridge: prim '/collision/b1_g0' was removed from the scene; it is no longer updated\n");
  ASSERT_EQ(bridge.primVisuals().size(), 2u);
  EXPECT_EQ(bridge.colVisuals().size(), collisionPrims - 1);
  for (const PhysicsBridge::PrimVisual& entry : bridge.primVisuals()) {
    EXPECT_NE(entry.prim->getPath(), "/robot/body2");
    EXPECT_LT(HX::Test::maxAbsDifference(entry.prim->computeWorldMatrix(), poseMatrix(entry.link.getGlobalPose())),
              1e-5f);
  }
  for (const PhysicsBridge::ColVisual& entry : bridge.colVisuals()) EXPECT_FALSE(entry.prim->isVisible());
}

// A missing prim costs a warning, but a released articulation makes sync throw: there are no link
// poses left to read, even though the prims still exist.
TEST_F(PhysicsBridgeTest, ReleasedArticulationIsReportedNotRead) {
  build(chain());
  bridge.add(articulation, visual);
  bridge.addCollisionVisuals(articulation, &scene, "/collision", true);
  articulation.release();
  EXPECT_THROW(bridge.sync(), std::logic_error);
}

// ---- the real quadruped ----------------------------------------------------

ArticulationDesc solo12(const std::filesystem::path& corpus) {
  return Asset::URDFLoader::parseIntoData(
             (corpus / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf").string(), 1.0f,
             "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
      .articulation;
}

// One placement of the robot's root prim. The tolerance is looser for the shifted root because
// cancelling the offset adds float rounding.
struct Solo12Case {
  const char* name;
  glm::vec3 rootOffset;
  float tolerance;
};

class Solo12Sync : public PhysicsBridgeTest, public ::testing::WithParamInterface<Solo12Case> {};

TEST_P(Solo12Sync, BodyAndCollisionPrimsLandOnTheLinkPoses) {
  HX_REQUIRE_CORPUS(corpus);
  const Solo12Case& c = GetParam();
  q.world.addDefaultGround();
  build(solo12(corpus), ArticulationConfig::freeBase());
  ASSERT_EQ(articulation.numLinks(), 17);
  // Moved before the snapshot below, so the recorded matrices contain the offset.
  scene.getPrimAtPath("/robot")->setLocalTranslation(c.rootOffset);
  bridge.add(articulation, visual);

  // Before any step the links sit at the description's zero pose: pairing by
  // index moves no prim.
  std::vector<glm::mat4> zero;
  for (Prim* prim : visual.bodyPrims()) zero.push_back(prim->computeWorldMatrix());
  bridge.sync();
  for (size_t i = 0; i < zero.size(); ++i) {
    // The snapshot includes the root offset, but sync puts prims on world link poses, which know
    // nothing of it. A prim recorded at (1, 2, 3.2) under the root at (1, 2, 3) must therefore end
    // at (0, 0, 0.2). With a zero offset nothing may move.
    EXPECT_LT(HX::Test::maxAbsDifference(visual.bodyPrims()[i]->computeWorldMatrix(),
                                         glm::translate(glm::mat4(1.0f), -c.rootOffset) * zero[i]),
              c.tolerance) << i;
  }

  const std::vector<Prim*> shapes = bridge.addCollisionVisuals(articulation, &scene, "/collision", true);
  ASSERT_FALSE(shapes.empty());
  int steps = 0;
  // Targets are totals since the start, so the loop runs 1, then 9, then 110 steps and compares
  // the poses after each stretch.
  for (int target : {1, 10, 120}) {
    HX::Test::run(q.world, target - steps);
    steps = target;
    bridge.sync();
    for (int i = 0; i < 17; ++i) {
      EXPECT_LT(HX::Test::maxAbsDifference(visual.bodyPrim(i)->computeWorldMatrix(),
                                           poseMatrix(articulation.links[size_t(i)].getGlobalPose())),
                c.tolerance)
          << "link " << i << " after " << steps << " steps";
    }
    for (const PhysicsBridge::ColVisual& entry : bridge.colVisuals()) {
      const PhysicsPose expected = entry.link.getGlobalPose() * PhysicsPose{entry.localPos, entry.localRot};
      EXPECT_LT(HX::Test::maxAbsDifference(entry.prim->computeWorldMatrix(), poseMatrix(expected)), 1e-5f);
    }
  }

  // A hull prim's vertices, mapped by its world matrix, are the link-frame
  // hull mapped by the link pose.
  int hulls = 0;
  for (const PhysicsBridge::ColVisual& entry : bridge.colVisuals()) {
    Prim* prim = entry.prim;
    // Other shape types have no hull to compare.
    if (prim->getCollisionShapeComponent()->shapeType() != CollisionShapeType::CONVEX_MESH) continue;
    const int geom = prim->getCollisionShapeComponent()->sourceGeomIndex();
    // The hull is built again from the link's own physics shape, with the geom index used as the
    // shape index on that link. Comparing vertex by vertex also needs both builds to yield the
    // same order.
    const auto linkHull = Physics::buildConvexCollisionMesh(entry.link.getShape(uint32_t(geom)));
    const auto& shown = prim->getMeshData()->positions;
    ASSERT_EQ(shown.size(), linkHull->positions.size());
    const glm::mat4 world = prim->computeWorldMatrix();
    const PhysicsPose link = entry.link.getGlobalPose();
    // Every seventh vertex is enough of a sample. The shown vertices are relative to the prim and
    // the rebuilt ones to the link, so both are taken to world space first.
    for (size_t v = 0; v < shown.size(); v += 7) {
      expectNear(glm::vec3(world * glm::vec4(shown[v], 1.0f)), link.apply(linkHull->positions[v]), 1e-4f);
    }
    ++hulls;
  }
  // Without this the loop could skip every entry and the test would pass having compared nothing.
  EXPECT_GT(hulls, 0);
}

INSTANTIATE_TEST_SUITE_P(RootPlacement, Solo12Sync,
                         ::testing::Values(Solo12Case{"AtIdentity", glm::vec3(0.0f), 1e-6f},
                                           Solo12Case{"Offset", glm::vec3(1, 2, 3), 1e-5f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX::Bridge
