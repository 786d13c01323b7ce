/*
 * These tests fix how mesh, material binding and render components count versions, notify
 * observers and resolve meshes. A component starts at version 1 and each accepted change adds one,
 * so the expected numbers are running tallies of the calls above them. Setters that leave the
 * value as it was neither count nor notify. Components are held through shared pointers, so a test
 * can keep using one after its prim has dropped it and check which calls then throw. Mesh
 * resolution follows source paths from prim to prim and has to stay correct while links, payloads
 * and prims change.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "scene_test_helpers.h"

#include "render/material.h"
#include "scene/material_binding_component.h"
#include "scene/mesh_component.h"
#include "scene/prim.h"
#include "scene/render_component.h"

namespace HX::Scene {
namespace {

using Test::expectNear;
using Test::messageOf;

class MeshScene : public ::testing::Test {
 protected:
  // The root comes first because members are initialised in declaration order and the pointers
  // below are made from it. The tree owns the children, so `source` must not be used once "source"
  // has been removed from the group.
  Prim root{"", PrimType::ROOT, nullptr};
  Prim* group = root.addChild("group", PrimType::XFORM);
  Prim* source = group->addChild("source", PrimType::MESH);
  Prim* instance = group->addChild("instance", PrimType::MESH_INSTANCE);
  std::shared_ptr<MeshData> mesh = std::make_shared<MeshData>();
};

TEST_F(MeshScene, SetMeshDataCountsOnlyNewPayloadsAndNotifiesTheRenderComponent) {
  const auto mc = source->addMeshComponent();
  const auto rc = source->addRenderComponent();
  int changes = 0;
  rc->setRegistrationCallbacks(nullptr, [&](RenderComponent&) { ++changes; });
  mc->setMeshData(mesh);
  // The first payload takes the mesh component from 1 to 2. The render component on the same prim
  // moves in step, because a mesh change is passed on to it.
  EXPECT_EQ(mc->version(), 2u);
  EXPECT_EQ(rc->version(), 2u);
  mc->setMeshData(mesh);  // same object
  // These two calls write what the component already holds, so like the repeated payload they must
  // leave the version at 2.
  mc->setMeshSourcePath("");
  mc->setResourceHandle(InvalidResourceHandle);
  EXPECT_EQ(mc->version(), 2u);
  mc->setResourceHandle(7);
  EXPECT_EQ(mc->resourceHandle(), 7u);
  EXPECT_EQ(mc->version(), 3u);
  // One notification for the payload and one for handle 7; the three calls without effect gave
  // none.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(rc->resolveMeshData(), mesh);
}

TEST_F(MeshScene, InstanceResolution) {
  source->setMeshData(mesh);
  instance->setMeshSourcePath("/group/source");
  EXPECT_EQ(instance->resolveMeshData(), mesh);
  instance->setMeshSourcePath("/group/instance");  // itself
  // A prim naming itself as its source must end in no mesh instead of endless recursion.
  EXPECT_EQ(instance->resolveMeshData(), nullptr);
  instance->setMeshSourcePath("/missing");
  EXPECT_EQ(instance->resolveMeshData(), nullptr);
  // A MESH prim with only a source path resolves to nothing.
  Prim* plain = root.addChild("plain", PrimType::MESH);
  plain->setMeshSourcePath("/group/source");
  EXPECT_EQ(plain->resolveMeshData(), nullptr);
  // An own payload wins whatever the type.
  auto own = std::make_shared<MeshData>();
  // The source path still says "/missing" here, so the payload is found without the path being
  // followed.
  instance->setMeshData(own);
  EXPECT_EQ(instance->resolveMeshData(), own);
}

TEST_F(MeshScene, InstanceChainsResolveAndCyclesEndInNoMesh) {
  source->setMeshData(mesh);
  Prim* second = group->addChild("second", PrimType::MESH_INSTANCE);
  second->setMeshSourcePath("/group/instance");
  instance->setMeshSourcePath("/group/source");
  // Two hops: second leads to instance, which leads to source, the prim that holds the payload.
  EXPECT_EQ(second->resolveMeshData(), mesh);
  // instance -> second -> instance: a loop that does not pass through the asker first.
  Prim* third = group->addChild("third", PrimType::MESH_INSTANCE);
  third->setMeshSourcePath("/group/instance");
  instance->setMeshSourcePath("/group/second");
  // Starting at third, the walk goes instance, second, instance and so on without meeting third
  // again. A check that compared each step only with the starting prim would not stop.
  EXPECT_EQ(third->resolveMeshData(), nullptr);
  EXPECT_EQ(instance->resolveMeshData(), nullptr);
}

TEST_F(MeshScene, CacheFollowsTheSourceWhileTheOldMeshIsStillAlive) {
  source->setMeshData(mesh);
  instance->setMeshSourcePath("/group/source");
  // This first call gives a cache something to hold. Without it the checks below would pass even
  // if stale results were possible.
  ASSERT_EQ(instance->resolveMeshData(), mesh);
  // `mesh` is still held here, so a cache that only watched the mesh's
  // lifetime would keep serving it.
  auto replacement = std::make_shared<MeshData>();
  source->setMeshData(replacement);
  EXPECT_EQ(instance->resolveMeshData(), replacement);
  // The source prim replaced by another one at the same path.
  ASSERT_TRUE(group->removeChild("source"));
  // The instance itself has not been touched, yet its answer must change because the path no
  // longer finds a prim.
  EXPECT_EQ(instance->resolveMeshData(), nullptr);
  auto third = std::make_shared<MeshData>();
  group->addChild("source", PrimType::MESH)->setMeshData(third);
  // The path text is the same as before, but it now leads to a new prim with its own component, so
  // the result has to be looked up again.
  EXPECT_EQ(instance->resolveMeshData(), third);
}

TEST_F(MeshScene, CacheFollowsAChangeFurtherDownAChain) {
  source->setMeshData(mesh);
  Prim* second = group->addChild("second", PrimType::MESH_INSTANCE);
  second->setMeshSourcePath("/group/instance");
  instance->setMeshSourcePath("/group/source");
  ASSERT_EQ(second->resolveMeshData(), mesh);
  Prim* other = group->addChild("other", PrimType::MESH);
  auto otherMesh = std::make_shared<MeshData>();
  other->setMeshData(otherMesh);
  instance->setMeshSourcePath("/group/other");  // the middle link moves
  // Neither second nor the old source has changed, and the old mesh is still alive. Only a cache
  // that takes every link of the chain into account notices the move.
  EXPECT_EQ(second->resolveMeshData(), otherMesh);
}

TEST_F(MeshScene, DetachedMeshComponent) {
  const auto mc = source->addMeshComponent();
  ASSERT_TRUE(source->removeMeshComponent());
  EXPECT_EQ(messageOf([&] { mc->resolveMeshData(); }), "MeshComponent is detached from its Prim");
  EXPECT_EQ(messageOf([&] { mc->setMeshData(mesh); }), "MeshComponent is detached from its Prim");
  // The count is read after the removal because detaching raises it too. The check below then
  // measures markGeometryChanged alone.
  const uint64_t v = mc->version();
  mc->markGeometryChanged();  // unguarded
  EXPECT_EQ(mc->version(), v + 1);
}

TEST(MaterialBinding, VersionsDetachAndDestroyedMaterials) {
  Prim root("", PrimType::ROOT, nullptr);
  Prim* p = root.addChild("p", PrimType::MESH);
  const auto binding = p->addMaterialBindingComponent();
  PBRMaterial pbr;
  binding->setMaterial(&pbr);
  binding->setMaterial(&pbr);
  // Binding the same material twice counts once: 1 at creation, 2 after the first call.
  EXPECT_EQ(binding->version(), 2u);
  EXPECT_EQ(binding->material(), &pbr);
  {
    // The inner block ends this material's life while the binding still refers to it.
    auto doomed = std::make_unique<PhongMaterial>();
    binding->setMaterial(doomed.get());
    EXPECT_EQ(p->getMaterial(), doomed.get());
  }
  // Destroyed while bound: detected, never handed out.
  EXPECT_EQ(binding->material(), nullptr);
  EXPECT_EQ(p->getMaterial(), nullptr);
  binding->clearMaterial();
  // The tally is 1 at creation, 2 for pbr, 3 for the doomed material and 4 for the clear. The
  // destruction itself adds nothing, and the clear counts although material() already gave null.
  EXPECT_EQ(binding->version(), 4u);
  // With a live material bound again, the exception below can only come from the detached state.
  binding->setMaterial(&pbr);
  ASSERT_TRUE(p->removeMaterialBindingComponent());
  EXPECT_EQ(messageOf([&] { binding->material(); }), "MaterialBindingComponent is detached from its Prim");
}

TEST(MaterialBinding, ACopiedMaterialIsADifferentMaterial) {
  PhongMaterial a;
  PhongMaterial b = a;
  const std::weak_ptr<const void> tokenOfA = a.lifetimeToken(), tokenOfB = b.lifetimeToken();
  // owner_before orders weak pointers by the object that owns them, and two that share an owner
  // come out unordered. A true result in either direction therefore proves separate tokens.
  EXPECT_TRUE(tokenOfA.owner_before(tokenOfB) || tokenOfB.owner_before(tokenOfA));
  b = a;  // assignment keeps b's identity
  // The weak pointer does not keep the token alive, so it would have expired if the assignment had
  // given b a new one.
  EXPECT_FALSE(tokenOfB.expired());
}

class RenderTest : public ::testing::Test {
 protected:
  Prim root{"", PrimType::ROOT, nullptr};
  Prim* prim = root.addChild("r", PrimType::MESH);
  std::shared_ptr<RenderComponent> rc = prim->addRenderComponent();
  int changes = 0;
  int detaches = 0;
  // Registration is left to each test, so that Defaults can see a component nobody has registered.
  void registerCallbacks() {
    rc->setRegistrationCallbacks([this](RenderComponent&) { ++detaches; },
                                 [this](RenderComponent&) { ++changes; });
  }
};

TEST_F(RenderTest, Defaults) {
  EXPECT_FALSE(rc->isDoubleSided());
  EXPECT_TRUE(rc->castsShadow());
  EXPECT_EQ(rc->alphaMode(), AlphaMode::OPAQUE);
  EXPECT_EQ(rc->alphaCutoff(), 0.5f);
  EXPECT_EQ(rc->transformSource(), TransformSource::SCENE_GRAPH);
  EXPECT_FALSE(rc->isRegistered());
  EXPECT_EQ(rc->version(), 1u);
}

TEST_F(RenderTest, SettersCountOnlyChanges) {
  registerCallbacks();
  // Both arguments equal the defaults, so nothing changes.
  rc->setAlphaMode(AlphaMode::OPAQUE, 0.5f);
  EXPECT_EQ(rc->version(), 1u);
  rc->setAlphaMode(AlphaMode::OPAQUE, 0.25f);
  EXPECT_EQ(rc->version(), 2u);
  rc->setAlphaMode(AlphaMode::MASK, NAN);
  rc->setAlphaMode(AlphaMode::MASK, NAN);  // NaN never compares equal
  // From 2, each of the two NaN calls adds one, which gives 4. A change of mode and cutoff in the
  // same call counts once.
  EXPECT_EQ(rc->version(), 4u);
  rc->setDoubleSided(true);
  rc->setDoubleSided(true);
  rc->setCastsShadow(false);
  // The five are the 0.25 cutoff, the two NaN calls, the first setDoubleSided and setCastsShadow.
  // Added to the starting version of 1 they make 6.
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(rc->version(), 6u);
}

TEST_F(RenderTest, VisibilityGoesThroughThePrim) {
  registerCallbacks();
  rc->setVisible(false);
  EXPECT_FALSE(prim->isVisible());
  EXPECT_FALSE(rc->isVisible());
  EXPECT_EQ(changes, 1);
  prim->setVisible(true);
  EXPECT_EQ(changes, 2);
  rc->setVisible(true);
  // The prim is already visible, so going through the component adds no third notification.
  EXPECT_EQ(changes, 2);
}

TEST_F(RenderTest, TransformSourceIsLockedWhileRegistered) {
  registerCallbacks();
  EXPECT_EQ(messageOf([&] { rc->setTransformSource(TransformSource::EXTERNAL_BUFFER); }),
            "cannot change transform source while RenderComponent is registered");
  EXPECT_EQ(rc->transformSource(), TransformSource::SCENE_GRAPH);
  // Writing the current source is allowed even while registered. The version of 1 below shows that
  // registering, the refused call and this one all leave it alone.
  rc->setTransformSource(TransformSource::SCENE_GRAPH);
  EXPECT_EQ(rc->version(), 1u);
  rc->clearRegistrationCallbacks();
  rc->setTransformSource(TransformSource::EXTERNAL_BUFFER);
  EXPECT_EQ(rc->transformSource(), TransformSource::EXTERNAL_BUFFER);
  // The one change that took effect came after the callbacks were cleared, so nobody was told.
  EXPECT_EQ(changes, 0);
}

TEST_F(RenderTest, DetachRunsTheCallbackOnceWithTheOwnerStillSet) {
  Prim* seen = nullptr;
  rc->setRegistrationCallbacks(
      [&](RenderComponent& c) {
        seen = c.owner();
        ++detaches;
        // The callback drops itself while it is still running, so the component must cope with its
        // callbacks being cleared in the middle of the call.
        c.clearRegistrationCallbacks();
      },
      nullptr);
  ASSERT_TRUE(prim->removeRenderComponent());
  EXPECT_EQ(seen, prim);
  EXPECT_EQ(detaches, 1);
  EXPECT_FALSE(rc->isRegistered());
  // Detaching counts as one change, from 1 to 2.
  EXPECT_EQ(rc->version(), 2u);
  // A second detach does nothing: no callback, and no version step either, since markChanged below
  // brings the count to just 3.
  rc->detach();
  EXPECT_EQ(detaches, 1);
  EXPECT_EQ(messageOf([&] { rc->isDoubleSided(); }), "RenderComponent is detached from its Prim");
  rc->markChanged();  // unguarded
  EXPECT_EQ(rc->version(), 3u);
}

TEST_F(RenderTest, ChangeCallbackMayClearOrReplaceTheCallbacks) {
  int replaced = 0;
  rc->setRegistrationCallbacks(nullptr, [&](RenderComponent& c) {
    ++changes;
    c.setRegistrationCallbacks(nullptr, [&](RenderComponent&) { ++replaced; });
  });
  rc->markChanged();
  rc->markChanged();
  // The first markChanged runs the old callback, which installs the new one; the second runs only
  // the new one. A replacement made during a call thus takes effect from the next change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(replaced, 1);
  rc->setRegistrationCallbacks(nullptr, [&](RenderComponent& c) {
    ++changes;
    c.clearRegistrationCallbacks();
  });
  rc->markChanged();
  rc->markChanged();
  // The count was 1 before. The new callback adds one and clears itself, so the second markChanged
  // finds nothing to call.
  EXPECT_EQ(changes, 2);
  // An exception from the change callback propagates; the callback stays installed.
  rc->setRegistrationCallbacks(nullptr, [&](RenderComponent&) { throw std::runtime_error("boom"); });
  EXPECT_THROW(rc->setDoubleSided(true), std::runtime_error);
  // The value is stored before the callback runs, so an exception from the callback does not undo
  // it.
  EXPECT_TRUE(rc->isDoubleSided());
  EXPECT_THROW(rc->markChanged(), std::runtime_error);
}

}  // namespace
}  // namespace HX::Scene
