// The scene resource manager: handles, mirrored resource prims, usage counts
// over the scene, pipelines and external usages, and its safety when prims,
// scenes or payloads go away underneath it.

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render/material.h"
#include "scene/mesh_component.h"
#include "scene/native_scene.h"
#include "scene/resource_component.h"
#include "scene/scene_resource_manager.h"
#include "treeless_backend.h"

namespace HX::Scene {
namespace {

using ::testing::ElementsAre;
using Testing::TreelessBackend;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Textures are opaque to the scene and never dereferenced: distinct
// addresses stand in for them.
Backend::Texture* fakeTexture(int& storage) { return reinterpret_cast<Backend::Texture*>(&storage); }

class ResourceManagerTest : public ::testing::Test {
 protected:
  // Declared before the manager, which keeps a pointer to it, so the scene is destroyed after the
  // manager.
  NativeScene scene;
  SceneResourceManager manager{&scene};
};

// All resource types share one counter. After clear() it restarts, so an old handle may name a
// different resource: handle 1 is a mesh first and a texture at the end.
TEST(ResourceManagerHandles, CountUpFromOneAndRestartAfterClear) {
  NativeScene scene;
  SceneResourceManager manager(&scene);
  EXPECT_EQ(manager.registerMesh("a", std::make_shared<MeshData>(), ""), 1u);
  EXPECT_EQ(manager.registerShaderSource("", {}, ""), 2u);
  EXPECT_EQ(manager.size(), 2u);
  manager.clear();
  EXPECT_EQ(manager.size(), 0u);
  EXPECT_EQ(manager.entry(1), nullptr);
  EXPECT_EQ(manager.registerTexture("t", nullptr, ""), 1u);
}

// Prims are made at registration and not when a scene is bound. Entries 1 and 2 therefore stay
// without a prim and not even the folder appears, while handle 3, registered after the binding,
// gets one.
TEST(ResourceManagerHandles, WithoutSceneEntriesHaveNoPrimAndBindingLaterMakesNone) {
  SceneResourceManager manager;
  EXPECT_EQ(manager.registerMesh("m", nullptr, ""), 1u);
  EXPECT_EQ(manager.registerMaterial("", nullptr, ""), 2u);
  EXPECT_EQ(manager.resourcePrim(1), nullptr);
  EXPECT_EQ(manager.entry(1)->resourcePrimPath, "");
  NativeScene scene;
  manager.bindScene(&scene);
  EXPECT_EQ(manager.resourcePrim(1), nullptr);
  EXPECT_EQ(scene.getPrimAtPath("/.Resources"), nullptr);
  // The same name again is a new entry with the next handle, not a lookup of the first.
  EXPECT_EQ(manager.registerMesh("m", nullptr, ""), 3u);
  EXPECT_NE(manager.resourcePrim(3), nullptr);
}

// Resource prim path, display name and URI of each kind of registration.
struct MirrorCase {
  ResourceType type;
  const char* name;
  const char* expectedPath;  // with the handle 1
  const char* expectedDisplayName;
};

// Every case uses a new scene and manager, so the entry always gets handle 1 and the expected
// paths can end in "_1".
class ResourcePrimMirrorTest : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(ResourcePrimMirrorTest, MirrorsEntryUnderItsFolder) {
  const MirrorCase& c = GetParam();
  NativeScene scene;
  SceneResourceManager manager(&scene);
  SceneResourceManager::Entry e;
  e.type = c.type;
  e.name = c.name;
  e.uri = "file:///x";
  const uint32_t handle = manager.registerEntry(e);
  // Stops here on another handle, because the paths compared below contain it.
  ASSERT_EQ(handle, 1u);
  Prim* prim = manager.resourcePrim(handle);
  ASSERT_NE(prim, nullptr);
  EXPECT_EQ(prim->getPath(), c.expectedPath);
  EXPECT_EQ(manager.entry(handle)->resourcePrimPath, c.expectedPath);
  EXPECT_EQ(prim->getType(), PrimType::RESOURCE);
  EXPECT_FALSE(prim->hasTransformComponent());
  const std::shared_ptr<ResourceComponent> rc = prim->getResourceComponent();
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->handle(), handle);
  EXPECT_EQ(rc->type(), c.type);
  EXPECT_EQ(rc->displayName(), c.expectedDisplayName);
  EXPECT_EQ(rc->uri(), "file:///x");
  // Neither the prim nor its folders can be moved in the viewport.
  for (Prim* p = prim; p != scene.getRootPrim(); p = p->getParent()) {
    // The loop climbs from the prim through its type folder and "/.Resources", and stops before
    // the scene root, whose policy is not checked.
    EXPECT_EQ(p->getManipulationPolicy(), ManipulationPolicy::DISABLED) << p->getPath();
  }
}

// An empty name falls back to a label for the type. In the path each unsafe byte becomes one
// underscore: "***" turns into "___" plus "_1", and the two-byte character in the pipeline name
// gives two underscores. The display name keeps the original text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ResourcePrimMirrorTest,
    ::testing::Values(MirrorCase{ResourceType::SHADER_SOURCE, "", "/.Resources/ShaderSources/Shader_Source_1",
                                 "Shader Source"},
                      MirrorCase{ResourceType::MESH, "arm link.obj", "/.Resources/Meshes/arm_link.obj_1",
                                 "arm link.obj"},
                      MirrorCase{ResourceType::TEXTURE, "", "/.Resources/Textures/Texture_1", "Texture"},
                      MirrorCase{ResourceType::MATERIAL, "***", "/.Resources/Materials/____1", "***"},
                      MirrorCase{ResourceType::PIPELINE, "a/b\xC3\xA9-c_d.e",
                                 "/.Resources/Pipelines/a_b__-c_d.e_1", "a/b\xC3\xA9-c_d.e"},
                      MirrorCase{ResourceType::UNKNOWN, "", "/.Resources/Unknown/Unknown_1", "Unknown"}));

// The path suffix is the manager-wide handle, not a count per folder. Six pipelines take 1 to 6,
// the shader source gets 7, four more pipelines take 8 to 11 and the mesh gets 12.
TEST_F(ResourceManagerTest, UnnamedShaderSourceWithHandleSevenAndNamedMeshTwelve) {
  for (int i = 0; i < 6; ++i) manager.registerPipeline("p", {}, "");
  EXPECT_EQ(manager.registerShaderSource("", {}, ""), 7u);
  EXPECT_NE(scene.getPrimAtPath("/.Resources/ShaderSources/Shader_Source_7"), nullptr);
  for (int i = 8; i < 12; ++i) manager.registerPipeline("p", {}, "");
  EXPECT_EQ(manager.registerMesh("arm link.obj", nullptr, "meshes/arm link.obj"), 12u);
  EXPECT_EQ(manager.resourcePrim(12), scene.getPrimAtPath("/.Resources/Meshes/arm_link.obj_12"));
}

// Replacement works byte by byte, so the three-byte character after "a b/c" becomes three
// underscores. An empty segment gets a fixed word, as a path needs a non-empty name.
TEST(ResourceManagerSafeSegment, KeepsOnlyTheSafeSet) {
  EXPECT_EQ(SceneResourceManager::safeSegment(""), "Resource");
  EXPECT_EQ(SceneResourceManager::safeSegment("***"), "___");
  EXPECT_EQ(SceneResourceManager::safeSegment("Az09-._"), "Az09-._");
  EXPECT_EQ(SceneResourceManager::safeSegment("a b/c\xE2\x82\xAC"), "a_b_c___");
  // A value outside the enumeration falls back to the folder for unknown types.
  EXPECT_STREQ(SceneResourceManager::folderForType(static_cast<ResourceType>(42)), "Unknown");
}

// Each accessor checks the entry's type: asking for the mesh of a material handle gives null, as
// an unknown handle does. Callers can therefore pass any handle, but must test the result.
TEST_F(ResourceManagerTest, PayloadAccessorsAndUnknownHandles) {
  auto mesh = std::make_shared<MeshData>();
  PhongMaterial material;
  int t = 0;
  ShaderSourceResource src;
  src.stage = Backend::ShaderType::FRAGMENT;
  src.source = "void main(){}";
  PipelineResource pipe;
  pipe.variants = {"shadow"};
  const uint32_t hm = manager.registerMesh("m", mesh, "");
  const uint32_t hmat = manager.registerMaterial("mat", &material, "");
  const uint32_t ht = manager.registerTexture("t", fakeTexture(t), "");
  const uint32_t hs = manager.registerShaderSource("s", src, "");
  const uint32_t hp = manager.registerPipeline("p", pipe, "");
  EXPECT_EQ(manager.mesh(hm), mesh);
  EXPECT_EQ(manager.material(hmat), &material);
  EXPECT_EQ(manager.texture(ht), fakeTexture(t));
  ASSERT_NE(manager.shaderSource(hs), nullptr);
  EXPECT_EQ(manager.shaderSource(hs)->stage, Backend::ShaderType::FRAGMENT);
  // The test never sets the entry point, so this is the default of ShaderSourceResource.
  EXPECT_EQ(manager.shaderSource(hs)->entry_point, "main");
  EXPECT_EQ(manager.shaderSource(hs)->source, "void main(){}");
  ASSERT_NE(manager.pipeline(hp), nullptr);
  EXPECT_THAT(manager.pipeline(hp)->variants, ElementsAre("shadow"));
  EXPECT_EQ(manager.mesh(hmat), nullptr);
  EXPECT_EQ(manager.material(hm), nullptr);

  // Above the five handles registered here, so it matches no entry. Queries answer with null, zero
  // or an empty list and do not throw.
  const uint32_t unknown = 999;
  EXPECT_EQ(manager.entry(unknown), nullptr);
  EXPECT_EQ(manager.mesh(unknown), nullptr);
  EXPECT_EQ(manager.material(unknown), nullptr);
  EXPECT_EQ(manager.texture(unknown), nullptr);
  EXPECT_EQ(manager.shaderSource(unknown), nullptr);
  EXPECT_EQ(manager.pipeline(unknown), nullptr);
  EXPECT_EQ(manager.resourcePrim(unknown), nullptr);
  EXPECT_EQ(manager.usageCount(unknown), 0u);
  EXPECT_FALSE(manager.isUsed(unknown));
  EXPECT_THAT(manager.usagePaths(unknown), IsEmpty());
  EXPECT_THAT(manager.usagePaths(InvalidResourceHandle), IsEmpty());
}

// A texture is counted through the materials that use it: three prims share the material, so its
// diffuse map has three usages as well.
TEST_F(ResourceManagerTest, MaterialBoundToThreePrimsAndItsDiffuseMapCountThree) {
  int texStorage = 0;
  Backend::Texture* diffuse = fakeTexture(texStorage);
  PhongMaterial material;
  material.setDiffuseMap(diffuse);
  const uint32_t hmat = manager.registerMaterial("skin", &material, "");
  const uint32_t htex = manager.registerTexture("skin.png", diffuse, "skin.png");
  PhongMaterial other;
  const uint32_t hother = manager.registerMaterial("other", &other, "");
  for (const char* path : {"/b/m", "/a", "/b/c/m"}) scene.definePrim(path, PrimType::MESH)->setMaterial(&material);

  EXPECT_EQ(manager.usageCount(hmat), 3u);
  // The order is that of the tree walk, not of the definitions. "/b" was created first, so both
  // prims below it come before "/a", although "/a" was defined before "/b/c/m".
  EXPECT_THAT(manager.usagePaths(hmat), ElementsAre("/b/m", "/b/c/m", "/a"));
  EXPECT_EQ(manager.usageCount(htex), 3u);
  EXPECT_TRUE(manager.isUsed(htex));

  // Rebind one prim to another material, drop another prim: the counts
  // follow once the cache is invalidated, and not before.
  scene.getPrimAtPath("/a")->setMaterial(&other);
  // Removes "/b/c" and with it "/b/c/m", one of the three users.
  scene.removePrim("/b/c");
  EXPECT_EQ(manager.usageCount(hmat), 3u) << "edits elsewhere do not dirty the cache";
  manager.invalidateUsageCache();
  // Of the three users "/a" now has the other material and "/b/c/m" is gone, which leaves one for
  // the material and one for its texture.
  EXPECT_THAT(manager.usagePaths(hmat), ElementsAre("/b/m"));
  EXPECT_THAT(manager.usagePaths(hother), ElementsAre("/a"));
  EXPECT_EQ(manager.usageCount(htex), 1u);
}

// Usage is counted per prim and not per slot: texture a fills two slots of the material but counts
// once for "/x".
TEST_F(ResourceManagerTest, PbrTextureSlotsCountOncePerPrim) {
  int a = 0, b = 0;
  PBRMaterial pbr;
  pbr.setBaseColorTexture(fakeTexture(a))->setEmissiveTexture(fakeTexture(a))->setOrmTexture(fakeTexture(b));
  const uint32_t ha = manager.registerTexture("a", fakeTexture(a), "");
  const uint32_t hb = manager.registerTexture("b", fakeTexture(b), "");
  const uint32_t hb2 = manager.registerTexture("b again", fakeTexture(b), "");
  scene.definePrim("/x", PrimType::XFORM)->setMaterial(&pbr);
  EXPECT_EQ(manager.usageCount(ha), 1u);
  EXPECT_EQ(manager.usageCount(hb), 1u);
  EXPECT_EQ(manager.usageCount(hb2), 1u) << "every handle registered with the object counts";
}

// A prim can refer to a mesh by handle or by sharing its data, and a prim that does both must
// still be listed once.
TEST_F(ResourceManagerTest, MeshHandleAndSharedPayloadCountOnce) {
  auto mesh = std::make_shared<MeshData>();
  const uint32_t h = manager.registerMesh("m", mesh, "");
  Prim* both = scene.definePrim("/both", PrimType::MESH);
  both->setMeshData(mesh);
  both->getMeshComponent()->setResourceHandle(h);
  scene.definePrim("/shares", PrimType::MESH)->setMeshData(mesh);
  // Has the handle but was never given mesh data, so the handle alone has to be enough.
  scene.definePrim("/byHandle", PrimType::MESH)->addMeshComponent()->setResourceHandle(h);
  // A handle that was never registered is passed over without affecting the other counts.
  scene.definePrim("/stale", PrimType::MESH)->addMeshComponent()->setResourceHandle(4242);
  EXPECT_THAT(manager.usagePaths(h), ElementsAre("/both", "/shares", "/byHandle"));
}

// Neither a prim below an inactive ancestor nor a mirrored resource prim is a user, even when it
// holds the mesh data itself.
TEST_F(ResourceManagerTest, InactiveSubtreesAndResourcePrimsNeverCount) {
  auto mesh = std::make_shared<MeshData>();
  const uint32_t h = manager.registerMesh("m", mesh, "");
  // The resource prim itself carries the payload: still no usage.
  manager.resourcePrim(h)->setMeshData(mesh);
  scene.definePrim("/off/deep/m", PrimType::MESH)->setMeshData(mesh);
  // No invalidation is needed here because the usages have not been counted yet. The later change
  // follows a count, so it has to invalidate the cache before asking again.
  scene.getPrimAtPath("/off")->setActive(false);
  EXPECT_EQ(manager.usageCount(h), 0u);
  scene.getPrimAtPath("/off")->setActive(true);
  manager.invalidateUsageCache();
  EXPECT_THAT(manager.usagePaths(h), ElementsAre("/off/deep/m"));
}

// Unlike prims, pipelines count each listing: vs stands twice in the list, so it has two usages
// and the same path appears twice. The path ends in 3 because the two sources took handles 1 and
// 2.
TEST_F(ResourceManagerTest, PipelineReferencesCountPerListing) {
  const uint32_t vs = manager.registerShaderSource("", {}, "");
  const uint32_t fs = manager.registerShaderSource("", {}, "");
  PipelineResource pipe;
  // The unregistered 777 is accepted at registration and ignored when usages are counted.
  pipe.shader_sources = {vs, fs, vs, 777};
  const uint32_t hp = manager.registerPipeline("lit", pipe, "");
  EXPECT_EQ(manager.usageCount(vs), 2u);
  EXPECT_THAT(manager.usagePaths(vs), ElementsAre("/.Resources/Pipelines/lit_3", "/.Resources/Pipelines/lit_3"));
  EXPECT_EQ(manager.usageCount(fs), 1u);
  // Referring to sources does not make the pipeline itself used.
  EXPECT_EQ(manager.usageCount(hp), 0u);

  // A pipeline without a prim is labelled "<pipeline>"; its references come
  // before external usages.
  SceneResourceManager unbound;
  const uint32_t s = unbound.registerShaderSource("", {}, "");
  PipelineResource p2;
  // This manager has no scene, so its pipeline has no prim path to report and a fixed label takes
  // its place.
  p2.shader_sources = {s};
  unbound.registerPipeline("", p2, "");
  unbound.addExternalUsage(s, "renderer:builtin");
  EXPECT_THAT(unbound.usagePaths(s), ElementsAre("<pipeline>", "renderer:builtin"));
}

// A label counts once per resource however often it is added, so the total of three is the viewer,
// the collider and the prim "/m".
TEST_F(ResourceManagerTest, ExternalUsagesAddOnceAndWithdraw) {
  auto mesh = std::make_shared<MeshData>();
  const uint32_t h = manager.registerMesh("m", mesh, "");
  scene.definePrim("/m", PrimType::MESH)->setMeshData(mesh);
  manager.addExternalUsage(h, "python:viewer");
  manager.addExternalUsage(h, "python:viewer");
  manager.addExternalUsage(h, "physics:collider");
  EXPECT_EQ(manager.usageCount(h), 3u);
  EXPECT_THAT(manager.usagePaths(h),
              ::testing::AllOf(::testing::SizeIs(3), ::testing::Contains("python:viewer"),
                               ::testing::Contains("physics:collider")));
  // Just the last place is checked, so the order of the two external labels among themselves stays
  // open.
  EXPECT_EQ(manager.usagePaths(h).back(), "/m") << "scene usages come after external ones";
  manager.removeExternalUsage(h, "python:viewer");
  manager.removeExternalUsage(h, "physics:collider");
  // Withdrawing a label that was never added, or one from an unknown handle, does nothing, so
  // cleanup code may call it without checking first.
  manager.removeExternalUsage(h, "never added");
  manager.removeExternalUsage(999, "x");
  EXPECT_THAT(manager.usagePaths(h), ElementsAre("/m"));
}

// Adding is strict where withdrawing is lenient: an unknown handle and an empty label each throw
// with their own message, and the count is the same before and after.
TEST_F(ResourceManagerTest, ExternalUsageErrorsChangeNothing) {
  const uint32_t h = manager.registerMesh("m", nullptr, "");
  EXPECT_EQ(manager.usageCount(h), 0u);
  try {
    manager.addExternalUsage(999, "x");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "external usage references unknown resource");
  }
  try {
    manager.addExternalUsage(h, "");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "external usage path must not be empty");
  }
  EXPECT_EQ(manager.usageCount(h), 0u);
}

// clear() removes the mirrored prims of all its entries but leaves the type folders, now empty,
// ready for the next registration.
TEST_F(ResourceManagerTest, ClearRemovesResourcePrimsButKeepsFolders) {
  manager.registerMesh("a", nullptr, "");
  manager.registerMesh("b", nullptr, "");
  const uint32_t hs = manager.registerShaderSource("", {}, "");
  manager.addExternalUsage(hs, "x");
  manager.clear();
  Prim* meshes = scene.getPrimAtPath("/.Resources/Meshes");
  ASSERT_NE(meshes, nullptr);
  EXPECT_EQ(meshes->getChildCount(), 0u);
  EXPECT_EQ(scene.getPrimAtPath("/.Resources/ShaderSources")->getChildCount(), 0u);
  const uint32_t again = manager.registerShaderSource("", {}, "");
  EXPECT_EQ(again, 1u);
  EXPECT_EQ(manager.usageCount(again), 0u) << "external usages went with clear()";
}

// ---- Safety when things go away underneath the manager ---------------------

TEST_F(ResourceManagerTest, RemovedResourcesFolderLeavesNoDanglingPrim) {
  const uint32_t h = manager.registerMesh("m", nullptr, "");
  // Destroys the mirrored prim behind the manager's back while its entry stays registered. Asking
  // for the prim must then give null and not the old pointer.
  ASSERT_TRUE(scene.removePrim("/.Resources"));
  EXPECT_EQ(manager.resourcePrim(h), nullptr);
  EXPECT_EQ(manager.usageCount(h), 0u);
  manager.clear();  // must not touch the destroyed prim
  EXPECT_EQ(manager.registerMesh("m", nullptr, ""), 1u);
  // The new registration has to create the removed folders again before it can place its prim.
  EXPECT_NE(manager.resourcePrim(1), nullptr);
}

TEST(ResourceManagerSafety, RebindingAndDestroyingTheOldSceneIsSafe) {
  // Held by pointer so that the scene can be destroyed while the manager is still in use.
  auto first = std::make_unique<NativeScene>();
  SceneResourceManager manager(first.get());
  const uint32_t h = manager.registerMesh("m", nullptr, "");
  NativeScene second;
  // A prim at the very path in the new scene that is not this entry's.
  Prim* foreign = second.definePrim("/.Resources/Meshes/m_1", PrimType::RESOURCE);
  // The path matches the manager's entry, but this component carries handle 77 while the entry has
  // handle 1. A lookup by path alone would return the wrong prim, and clear() would then delete
  // it.
  foreign->addResourceComponent()->setHandle(77);
  // The manager is moved to the second scene before the first is destroyed; the entry's prim
  // belonged to the first and has no counterpart in the second.
  manager.bindScene(&second);
  first.reset();
  EXPECT_EQ(manager.resourcePrim(h), nullptr);
  manager.clear();
  EXPECT_EQ(second.getPrimAtPath("/.Resources/Meshes/m_1"), foreign) << "clear() removed another's prim";
}

// Registration still succeeds when the path is taken, but the entry stays without a prim. The
// XFORM is neither adopted nor changed: its policy is still INHERIT, not the DISABLED that
// resource prims get.
TEST_F(ResourceManagerTest, ForeignPrimAtTheResourcePathIsLeftAlone) {
  Prim* xform = scene.definePrim("/.Resources/Meshes/m_1", PrimType::XFORM);
  const uint32_t h = manager.registerMesh("m", nullptr, "");
  EXPECT_EQ(manager.resourcePrim(h), nullptr);
  EXPECT_EQ(manager.entry(h)->resourcePrimPath, "");
  EXPECT_EQ(scene.getPrimAtPath("/.Resources/Meshes/m_1"), xform);
  EXPECT_EQ(xform->getManipulationPolicy(), ManipulationPolicy::INHERIT);
}

TEST_F(ResourceManagerTest, DestroyedMaterialIsNotConfusedWithOneAtItsAddress) {
  // Both materials live in one buffer, so the second certainly reuses the
  // first one's address.
  alignas(PhongMaterial) unsigned char storage[sizeof(PhongMaterial)];
  auto* first = new (storage) PhongMaterial();
  int texStorage = 0;
  first->setDiffuseMap(fakeTexture(texStorage));
  const uint32_t h = manager.registerMaterial("first", first, "");
  // The buffer is plain bytes and does not run destructors, so both materials are destroyed by
  // hand.
  first->~PhongMaterial();
  auto* second = new (storage) PhongMaterial();
  // The test shows nothing unless both materials really have the same address.
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
  scene.definePrim("/p", PrimType::MESH)->setMaterial(second);

  // The second material is alive at this address, but the first entry must not return it: an
  // address alone does not identify a material. For the same reason "/p" is no usage of the first
  // handle.
  EXPECT_EQ(manager.material(h), nullptr);
  EXPECT_EQ(manager.usageCount(h), 0u);
  const uint32_t h2 = manager.registerMaterial("second", second, "");
  // Registered under its own handle, the same object is found and counted as usual.
  EXPECT_THAT(manager.usagePaths(h2), ElementsAre("/p"));
  second->~PhongMaterial();
}

TEST_F(ResourceManagerTest, TextureWithLifetimeTokenExpires) {
  int a = 0;
  auto alive = std::make_shared<int>(0);
  PhongMaterial material;
  material.setNormalMap(fakeTexture(a));
  // The last argument ties the entry to an object owned elsewhere. The texture itself cannot tell
  // that it is gone, so the entry counts as expired when that object is.
  const uint32_t h = manager.registerTexture("n", fakeTexture(a), "", alive);
  scene.definePrim("/p", PrimType::MESH)->setMaterial(&material);
  EXPECT_EQ(manager.usageCount(h), 1u);
  // Drops the last owner the test holds. This expires the token only if the manager does not keep
  // it alive itself.
  alive.reset();  // the texture's owner destroyed it
  manager.invalidateUsageCache();
  EXPECT_EQ(manager.texture(h), nullptr);
  // The material still holds the old texture address, yet an expired entry no longer matches it.
  EXPECT_EQ(manager.usageCount(h), 0u);
}


// With a backend that offers no prim tree, registration, external usages and clear() still work;
// the entries just have no mirrored prim.
TEST(ResourceManagerSafety, TreelessBackendRegistersWithoutPrims) {
  TreelessBackend backend;
  SceneResourceManager manager(&backend);
  const uint32_t h = manager.registerShaderSource("", {}, "");
  EXPECT_EQ(manager.resourcePrim(h), nullptr);
  manager.addExternalUsage(h, "x");
  EXPECT_EQ(manager.usageCount(h), 1u);
  manager.clear();
  EXPECT_EQ(manager.size(), 0u);
}

}  // namespace
}  // namespace HX::Scene
