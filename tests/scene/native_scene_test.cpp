// The native scene behind the backend interface: prim definition and removal
// by path, mesh loading and listing, the factory, and placing a skeleton as
// transform prims.

#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scene/mesh_component.h"
#include "scene/native_scene.h"
#include "scene/scene_factory.h"
#include "test_support.h"
#include "treeless_backend.h"

namespace HX::Scene {
namespace {

using ::testing::ElementsAre;
using Testing::TreelessBackend;
using ::testing::HasSubstr;

// Every prim in the tree but the root has a non-empty name: no path may
// create an unnamed or unreachable prim.
void expectAllPrimsNamedAndReachable(NativeScene& scene) {
  // The traversal also visits the root, which is skipped because its name is empty by design. For
  // the others, looking up their own path must lead back to the same object, which fails for a
  // prim with an odd name or one hidden behind a twin.
  scene.getRootPrim()->traverse([&scene](Prim* prim) {
    if (prim == scene.getRootPrim()) return;
    EXPECT_FALSE(prim->getName().empty()) << "unnamed prim under " << prim->getParent()->getPath();
    EXPECT_EQ(scene.getPrimAtPath(prim->getPath()), prim) << prim->getPath();
  });
}

// A right triangle in the XY plane with three entries in each vertex array. Every array is filled,
// so a copy that loses one of them shows up in the comparisons.
std::shared_ptr<MeshData> triangle() {
  auto mesh = std::make_shared<MeshData>();
  mesh->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh->normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh->uvs = {{0, 0}, {1, 0}, {0, 1}};
  mesh->tangents = {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}};
  mesh->indices = {0, 1, 2};
  return mesh;
}

TEST(SceneFactoryTest, CreatesNativeSceneWithRootAtSlash) {
  std::unique_ptr<SceneBackend> backend = SceneFactory::createBackend(BackendType::NATIVE);
  // The factory returns the interface type, so the cast is what proves which class was built.
  ASSERT_NE(dynamic_cast<NativeScene*>(backend.get()), nullptr);
  EXPECT_EQ(backend->getBackendType(), BackendType::NATIVE);
  Prim* root = backend->getRootPrim();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getType(), PrimType::ROOT);
  EXPECT_EQ(root->getPath(), "/");
  EXPECT_EQ(root->getParent(), nullptr);
}

TEST(SceneFactoryTest, RefusesUnknownTypes) {
  try {
    // The cast makes a value the factory has no case for. Catching by hand, instead of using
    // EXPECT_THROW, lets the message be compared too.
    SceneFactory::createBackend(static_cast<BackendType>(7));
    FAIL() << "unknown backend type accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown scene backend type");
  }
}

TEST(NativeSceneTest, DefinePrimCreatesXformAncestorsAndNeverReplaces) {
  NativeScene scene;
  Prim* link = scene.definePrim("/robot/base/link", PrimType::MESH);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->getType(), PrimType::MESH);
  EXPECT_EQ(link->getPath(), "/robot/base/link");
  Prim* robot = scene.getPrimAtPath("/robot");
  Prim* base = scene.getPrimAtPath("/robot/base");
  ASSERT_NE(robot, nullptr);
  ASSERT_NE(base, nullptr);
  // Only the last segment takes the requested type; the ancestors made on the way are plain
  // transforms.
  EXPECT_EQ(robot->getType(), PrimType::XFORM);
  EXPECT_EQ(base->getType(), PrimType::XFORM);
  EXPECT_EQ(link->getParent(), base);

  EXPECT_EQ(scene.definePrim("/robot/base/link", PrimType::MESH), link);
  // For a prim that exists, the type argument is ignored: the LIGHT request returns the XFORM as
  // it is. The child count of 1 below shows that the repeated definitions added no second base.
  EXPECT_EQ(scene.definePrim("/robot", PrimType::LIGHT), robot);
  EXPECT_EQ(robot->getType(), PrimType::XFORM);
  EXPECT_EQ(robot->getChildCount(), 1u);
}

// Paths are read the way lookup reads them, so each spelling names the prim
// at the canonical path and creates no unnamed prims.
struct PathSpelling {
  const char* path;
  const char* canonical;  // "/" for the root
};

class DefinePrimPathTest : public ::testing::TestWithParam<PathSpelling> {};

TEST_P(DefinePrimPathTest, SpellingNamesTheCanonicalPrim) {
  NativeScene scene;
  // The root exists from the start, so it is fetched directly, while any other canonical prim is
  // made first. It is an XFORM so that the MESH request through the other spelling has to return
  // an existing prim of a different type.
  Prim* canonical = std::string(GetParam().canonical) == "/" ? scene.getRootPrim()
                                                              : scene.definePrim(GetParam().canonical, PrimType::XFORM);
  EXPECT_EQ(scene.definePrim(GetParam().path, PrimType::MESH), canonical);
  EXPECT_EQ(scene.getPrimAtPath(GetParam().path), canonical);
  expectAllPrimsNamedAndReachable(scene);

  // Defined first through the spelling on a fresh scene, the prim lands at
  // the canonical path with the requested type.
  NativeScene fresh;
  Prim* created = fresh.definePrim(GetParam().path, PrimType::MESH);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->getPath(), GetParam().canonical);
  // Spellings of the root return the existing root prim, which keeps its own type, so the type is
  // checked only for prims that were made here.
  if (created != fresh.getRootPrim()) {
    EXPECT_EQ(created->getType(), PrimType::MESH);
  }
  expectAllPrimsNamedAndReachable(fresh);
}

// Empty segments are dropped and a missing leading slash is read as if it were there. "//a///b//",
// for example, leaves the segments a and b and so names "/a/b", while "" and "///" leave no
// segment and name the root.
INSTANTIATE_TEST_SUITE_P(Spellings, DefinePrimPathTest,
                         ::testing::Values(PathSpelling{"robot/x", "/robot/x"}, PathSpelling{"/robot/x", "/robot/x"},
                                           PathSpelling{"/robot/", "/robot"}, PathSpelling{"/a//b", "/a/b"},
                                           PathSpelling{"//a///b//", "/a/b"}, PathSpelling{"", "/"},
                                           PathSpelling{"/", "/"}, PathSpelling{"///", "/"}));

TEST(NativeSceneTest, RemovePrimTakesTheSubtreeButNeverTheRoot) {
  NativeScene scene;
  Prim* link = scene.definePrim("/robot/base/link", PrimType::MESH);
  link->setMeshData(triangle());
  // Holding the component keeps it alive beyond its prim, so its detached state can be checked
  // after the removal.
  std::shared_ptr<MeshComponent> held = link->getMeshComponent();
  scene.definePrim("/other", PrimType::XFORM);

  // Each refusal returns false and must leave the tree alone, also where the first part of the
  // path exists, as in "/robot/missing". The pointer comparison below confirms that the link is
  // still the same object.
  EXPECT_FALSE(scene.removePrim("/"));
  EXPECT_FALSE(scene.removePrim(""));
  EXPECT_FALSE(scene.removePrim("/missing"));
  EXPECT_FALSE(scene.removePrim("/robot/missing"));
  EXPECT_EQ(scene.getPrimAtPath("/robot/base/link"), link);

  // The trailing slash is read as in definePrim, so this removes "/robot" with everything under
  // it. From here on `link` points to a destroyed prim.
  EXPECT_TRUE(scene.removePrim("/robot/"));
  for (const char* path : {"/robot", "/robot/base", "/robot/base/link"}) {
    EXPECT_EQ(scene.getPrimAtPath(path), nullptr) << path;
  }
  EXPECT_FALSE(held->isAttached());
  EXPECT_NE(scene.getPrimAtPath("/other"), nullptr);
  // A second removal finds nothing and reports that with false.
  EXPECT_FALSE(scene.removePrim("/robot"));
}

TEST(NativeSceneTest, LoadMeshCopiesResolvedMeshOrGivesEmpty) {
  NativeScene scene;
  const std::shared_ptr<MeshData> mesh = triangle();
  scene.definePrim("/src", PrimType::MESH)->setMeshData(mesh);
  scene.definePrim("/bare", PrimType::MESH);
  scene.definePrim("/group", PrimType::XFORM);
  // The instance has a path but no payload, so loadMesh can only serve it by resolving the source.
  scene.definePrim("/inst", PrimType::MESH_INSTANCE)->setMeshSourcePath("/src");

  for (const char* path : {"/src", "/inst"}) {
    const MeshData copy = scene.loadMesh(path);
    EXPECT_EQ(copy.positions, mesh->positions) << path;
    EXPECT_EQ(copy.normals, mesh->normals) << path;
    EXPECT_EQ(copy.uvs, mesh->uvs) << path;
    EXPECT_EQ(copy.tangents, mesh->tangents) << path;
    EXPECT_EQ(copy.indices, mesh->indices) << path;
    // The contents were equal above, so a different buffer address shows that the caller got an
    // array of its own. Changing the copy cannot alter the mesh in the scene.
    EXPECT_NE(copy.positions.data(), mesh->positions.data()) << "a copy, not the shared payload";
  }
  // Four ways of having no mesh: a mesh prim without payload, a transform, a path with no prim and
  // the root. All of them give an empty MeshData, with no exception, so a caller has to check for
  // emptiness.
  for (const char* path : {"/bare", "/group", "/missing", "/"}) {
    const MeshData empty = scene.loadMesh(path);
    EXPECT_TRUE(empty.positions.empty() && empty.indices.empty()) << path;
  }
}

TEST(NativeSceneTest, ListMeshesSkipsInactiveSubtreesAndInstances) {
  NativeScene scene;
  scene.definePrim("/a/m1", PrimType::MESH);
  scene.definePrim("/a/inst", PrimType::MESH_INSTANCE);
  scene.definePrim("/a/off", PrimType::MESH)->setActive(false);
  scene.definePrim("/hidden/m2", PrimType::MESH);
  // m2 is active itself but sits under an inactive parent, so the whole branch has to be skipped
  // and not just the prim that was switched off.
  scene.getPrimAtPath("/hidden")->setActive(false);
  scene.definePrim("/b/c/m3", PrimType::MESH);
  scene.definePrim("/a/m4", PrimType::MESH);
  scene.getPrimAtPath("/a/m1")->setVisible(false);  // invisible still lists

  // ElementsAre checks the order as well. "/a/m4" was defined last but comes before "/b/c/m3",
  // because the listing follows the tree and finishes one branch before it starts the next.
  EXPECT_THAT(scene.listMeshes(), ElementsAre("/a/m1", "/a/m4", "/b/c/m3"));
}

TEST(NativeSceneTest, SceneFilesAreNotSupportedYet) {
  NativeScene scene;
  scene.definePrim("/keep", PrimType::XFORM);
  // The capture has to be in place before the two calls, since their messages go to std::cout.
  HX::Test::StreamCapture out(std::cout);
  EXPECT_FALSE(scene.loadScene("/tmp/x.usda"));
  EXPECT_FALSE(scene.saveScene("/tmp/x.usda"));
  EXPECT_EQ(out.text(),
            "NativeScene::loadScene - not implemented yet\nNativeScene::saveScene - not implemented yet\n");
  // The failed load must not have cleared the scene that was there.
  EXPECT_NE(scene.getPrimAtPath("/keep"), nullptr);
}

TEST(NativeSceneTest, DestroyingTheSceneDetachesComponents) {
  std::shared_ptr<MeshComponent> held;
  {
    // The scene lives only in this block, while `held` outlives it. The component must then report
    // no owner instead of pointing at a destroyed prim.
    NativeScene scene;
    Prim* prim = scene.definePrim("/deep/mesh", PrimType::MESH);
    held = prim->addMeshComponent();
  }
  EXPECT_FALSE(held->isAttached());
  EXPECT_EQ(held->owner(), nullptr);
}

// ---- Skeleton placement ---------------------------------------------------

// The reading side of a skeleton tree, as HX::Animation::SkeletonTree offers
// it: per-joint paths and Eigen-style bind transforms.
struct Vec3 {
  float vx, vy, vz;
  float x() const { return vx; }
  float y() const { return vy; }
  float z() const { return vz; }
};
// The scalar part comes first, so the initialiser {1, 0, 0, 0} is the identity rotation.
struct Quat {
  float qw, qx, qy, qz;
  float w() const { return qw; }
  float x() const { return qx; }
  float y() const { return qy; }
  float z() const { return qz; }
};
struct FakeTree {
  std::vector<std::string> paths;
  std::vector<Vec3> localTranslations;
  std::vector<Quat> localRotations;
  // Mutable because nodePaths is const but still has to record which root it was asked for. The
  // paths it returns are fixed and do not depend on that root.
  mutable std::vector<std::string> askedRoots;
  std::vector<std::string> nodePaths(const std::string& root) const {
    askedRoots.push_back(root);
    return paths;
  }
};

// Two sibling joints that sanitise to one name ("hip", "hip_1") and a child.
FakeTree hipsTree() {
  // The root of one half is both the sine and the cosine of 45 degrees, so {s, 0, 0, s} is a
  // quarter turn about z and {s, s, 0, 0} a quarter turn about x.
  const float s = std::sqrt(0.5f);
  // The three lists run in parallel, with index 2 being the knee in each. The hip comes before its
  // child, and the empty list at the end receives the recorded roots.
  return FakeTree{{"/skel/hip", "/skel/hip_1", "/skel/hip/knee"},
                  {{0.1f, 0.0f, 0.9f}, {-0.1f, 0.0f, 0.9f}, {0.0f, 0.0f, -0.45f}},
                  {{1, 0, 0, 0}, {s, 0, 0, s}, {s, s, 0, 0}},
                  {}};
}

TEST(DefineSkeletonTreeTest, PlacesOneXformPerJointWithBindTransforms) {
  NativeScene scene;
  const FakeTree tree = hipsTree();
  const std::vector<Prim*> prims = defineSkeletonTree(&scene, "/skel", tree);
  // The paths are requested exactly once, with the root passed on unchanged.
  EXPECT_THAT(tree.askedRoots, ElementsAre("/skel"));
  ASSERT_EQ(prims.size(), 3u);
  // The scene was empty, so the root of the skeleton has been made as well, although the tree
  // lists only joints.
  EXPECT_EQ(scene.getPrimAtPath("/skel")->getType(), PrimType::XFORM);
  for (size_t i = 0; i < prims.size(); ++i) {
    ASSERT_NE(prims[i], nullptr);
    EXPECT_EQ(prims[i]->getPath(), tree.paths[i]);
    EXPECT_EQ(prims[i]->getType(), PrimType::XFORM);
    const glm::vec3 t = prims[i]->getLocalTranslation();
    EXPECT_FLOAT_EQ(t.x, tree.localTranslations[i].vx);
    EXPECT_FLOAT_EQ(t.y, tree.localTranslations[i].vy);
    EXPECT_FLOAT_EQ(t.z, tree.localTranslations[i].vz);
    const glm::quat q = prims[i]->getLocalRotation();
    // The tolerance allows for float rounding. The signs must match too: the negated quaternion
    // would be the same rotation but would fail here.
    EXPECT_NEAR(q.w, tree.localRotations[i].qw, 1e-6f) << i;
    EXPECT_NEAR(q.x, tree.localRotations[i].qx, 1e-6f) << i;
    EXPECT_NEAR(q.y, tree.localRotations[i].qy, 1e-6f) << i;
    EXPECT_NEAR(q.z, tree.localRotations[i].qz, 1e-6f) << i;
  }
  // The knee's world position composes the hip's bind pose.
  const glm::vec3 knee = prims[2]->getWorldTranslation();
  // The hip has the identity rotation and "/skel" has no offset, so the translations simply add
  // up: x is 0.1 + 0 and z is 0.9 - 0.45 = 0.45.
  EXPECT_NEAR(knee.x, 0.1f, 1e-6f);
  EXPECT_NEAR(knee.y, 0.0f, 1e-6f);
  EXPECT_NEAR(knee.z, 0.45f, 1e-6f);
}

TEST(DefineSkeletonTreeTest, ReusesAndReposesJointsAndLeavesOtherPrimsAlone) {
  NativeScene scene;
  Prim* hip = scene.definePrim("/skel/hip", PrimType::XFORM);
  // A pose that differs from the bind pose, so the 0.9 expected below can come only from the joint
  // being posed again.
  hip->setLocalTranslation({5, 5, 5});
  Prim* prop = scene.definePrim("/skel/prop", PrimType::MESH);
  prop->setLocalTranslation({1, 2, 3});

  const std::vector<Prim*> prims = defineSkeletonTree(&scene, "/skel", hipsTree());
  // The prim that was already at the joint's path is reused, so pointers and components held by
  // others remain valid.
  EXPECT_EQ(prims[0], hip);
  EXPECT_FLOAT_EQ(hip->getLocalTranslation().z, 0.9f);
  EXPECT_EQ(scene.getPrimAtPath("/skel/prop"), prop);
  // The prop lies under the same root but is not a joint, so it keeps its place in the tree and
  // its translation.
  EXPECT_FLOAT_EQ(prop->getLocalTranslation().y, 2.0f);
}


TEST(DefineSkeletonTreeTest, RefusesNullAndTreelessBackends) {
  try {
    defineSkeletonTree(static_cast<SceneBackend*>(nullptr), "/skel", hipsTree());
    FAIL() << "null backend accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "defineSkeletonTree requires scene");
  }
  TreelessBackend treeless;
  // These four checks establish what the backend answers when it has no prims: null or false,
  // never an exception. The skeleton call below has to turn that null into an error instead of
  // using it.
  EXPECT_EQ(treeless.definePrim("/a", PrimType::XFORM), nullptr);
  EXPECT_EQ(treeless.getPrimAtPath("/a"), nullptr);
  EXPECT_EQ(treeless.getRootPrim(), nullptr);
  EXPECT_FALSE(treeless.removePrim("/a"));
  EXPECT_THROW(defineSkeletonTree(&treeless, "/skel", hipsTree()), std::runtime_error);
}

TEST(ManipulationGroupTest, DefinesAnXformThatManipulatesAsAGroup) {
  NativeScene scene;
  Prim* group = Prim::defineManipulationGroup(&scene, "/robots/r1");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->getType(), PrimType::XFORM);
  // Only the prim at the end of the path becomes a manipulation root. The ancestor made along the
  // way keeps INHERIT.
  EXPECT_EQ(group->getManipulationPolicy(), ManipulationPolicy::ROOT);
  EXPECT_EQ(scene.getPrimAtPath("/robots")->getManipulationPolicy(), ManipulationPolicy::INHERIT);
  // Unlike defineSkeletonTree, this function reports a null or treeless backend by returning null,
  // so callers have to test the result.
  EXPECT_EQ(Prim::defineManipulationGroup(nullptr, "/x"), nullptr);
  TreelessBackend treeless;
  EXPECT_EQ(Prim::defineManipulationGroup(&treeless, "/x"), nullptr);
}

TEST(DefineSkeletonTreeTest, MismatchedBindArraysThrowBeforeAnyPrimIsMade) {
  NativeScene scene;
  const std::array<std::string, 2> paths{"/s/a", "/s/b"};
  // One translation for two paths. The sizes have to be compared before the first prim is defined,
  // or the failed call would leave part of a skeleton behind, which the lookup of "/s" would find.
  const std::array<glm::vec3, 1> translations{};
  const std::array<glm::quat, 2> rotations{};
  EXPECT_THROW(defineSkeletonPrims(&scene, "/s", paths, translations, rotations), std::invalid_argument);
  EXPECT_EQ(scene.getPrimAtPath("/s"), nullptr);
}

}  // namespace
}  // namespace HX::Scene
