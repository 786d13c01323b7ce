// The scene render system: registration through the renderer into batches,
// refusals that leave the prim as it was, the messages in check order, the
// change and detach callbacks, material replacement with its textures,
// subtree removal, clear, rebinding, and teardown in both orders.

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene_render_system_fixture.h"

namespace HX {
namespace {

using Scene::Prim;
using Scene::RenderComponent;
using Scene::SceneRenderSystem;
using Test::messageOf;

// Registers components through the system and follows each effect to the component, to the
// system's registration count and handles, and to the batch in the rasteriser. Prims with the same
// mesh, material and transform source meet in one batch, so the fixture's shared cube and first
// material put two prims together and its second material parts them. Lifetime tests destroy
// prims, the renderer or the system in different orders and then edit the surviving components to
// see whether a callback still runs. Handles are saved before such a step, because batchOf needs a
// component that is still registered.
class SceneRenderSystemTest : public Test::SceneRenderTest {
 public:
  MeshInstancer& batchOf(const RenderComponent& c) { return *rasterizer->renderable(system->handle(c)); }
};

TEST_F(SceneRenderSystemTest, AddRenderableRegistersBindsTheMaterialAndPushesTheComponentState) {
  Prim* prim = meshPrim("a");
  // The component exists and is edited before the system knows it, so no callback carries these
  // edits. Registration has to reuse this component and push its whole state, or the batch checks
  // below fail.
  auto pre = prim->addRenderComponent();
  pre->setDoubleSided(true);
  pre->setAlphaMode(AlphaMode::MASK, 0.25f);
  auto component = system->addRenderable(*prim, &material, TransformSource::SCENE_GRAPH);
  ASSERT_EQ(component, pre);
  EXPECT_TRUE(component->isRegistered());
  EXPECT_EQ(system->registrationCount(), 1u);
  // The first handle is 0, so 0 is a valid handle and must not be read as a failure.
  EXPECT_EQ(system->handle(*component), 0u);
  EXPECT_EQ(prim->getMaterial(), &material);
  MeshInstancer& batch = batchOf(*component);
  EXPECT_EQ(batch.ownerPrims, std::vector<Prim*>{prim});
  EXPECT_TRUE(batch.doubleSided);
  EXPECT_EQ(batch.alphaMode, AlphaMode::MASK);
  EXPECT_FLOAT_EQ(batch.alphaCutoff, 0.25f);

  // Later edits of the component reach the batch through the change callback.
  component->setCastsShadow(false);
  EXPECT_FALSE(batch.castsShadow);
  // The setter on the system reaches the same batch as a direct edit of the component does.
  system->setAlphaMode(*component, AlphaMode::BLEND, 0.5f);
  EXPECT_EQ(batch.alphaMode, AlphaMode::BLEND);
}

// Which requirement of addRenderable is missing, and whether the prim already had a component. One
// that was there before must survive the refusal; one made by the call itself must not stay
// behind.
struct RefusalCase {
  const char* name;
  bool withMesh;
  bool nullMaterial;
  bool preexistingComponent;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class SceneRenderSystemRefusal : public SceneRenderSystemTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SceneRenderSystemRefusal, ReturnsEmptyAndLeavesThePrimAsItWas) {
  const RefusalCase& c = GetParam();
  // Built by hand because meshPrim gives a prim the cube whenever no mesh is passed, which would
  // make the cases without a mesh impossible.
  Prim* prim = root->addChild("p", Scene::PrimType::MESH);
  if (c.withMesh) prim->setMeshData(cube);
  std::shared_ptr<RenderComponent> pre = c.preexistingComponent ? prim->addRenderComponent() : nullptr;
  EXPECT_EQ(system->addRenderable(*prim, c.nullMaterial ? nullptr : &material, TransformSource::SCENE_GRAPH), nullptr);
  // One comparison covers both situations: with no earlier component it demands null, otherwise
  // the very same object.
  EXPECT_EQ(prim->getRenderComponent(), pre);
  if (pre) {
    EXPECT_FALSE(pre->isRegistered());
  }
  EXPECT_EQ(prim->getMaterial(), nullptr);
  EXPECT_EQ(system->registrationCount(), 0u);
}

// Each case lacks just one thing, either the mesh or the material, so a refusal can be traced to a
// single check.
INSTANTIATE_TEST_SUITE_P(Cases, SceneRenderSystemRefusal,
                         ::testing::Values(RefusalCase{"NoMesh", false, false, false},
                                           RefusalCase{"NullMaterial", true, true, false},
                                           RefusalCase{"NoMeshKeepsOwnComponent", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneRenderSystemTest, RegistrationMessagesComeInCheckOrder) {
  Prim* prim = meshPrim("a");
  auto first = system->addRenderable(*prim, &material, TransformSource::SCENE_GRAPH);
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->addRenderable(*prim, &material, TransformSource::SCENE_GRAPH); }),
            "RenderComponent is already registered");
  // The refused second call must not disturb the registration that already exists.
  EXPECT_EQ(system->handle(*first), 0u);
  SceneRenderSystem second;  // would take over the first system's callbacks
  // The second system holds no registration of its own, so its refusal has to rest on the
  // component's state and not on a lookup in its own records.
  second.bind(renderer.get());
  EXPECT_EQ(messageOf<std::runtime_error>([&] { second.registerRenderable(first, &material); }),
            "RenderComponent is already registered");
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->registerRenderable(nullptr, &material); }),
            "SceneRenderSystem requires an attached RenderComponent");
  // The shared pointer keeps the component alive after its removal, so the next call gets a valid
  // object without a prim. It is refused with the same text as a null pointer.
  prim->removeRenderComponent();  // `first` is now detached
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->registerRenderable(first, &material); }),
            "SceneRenderSystem requires an attached RenderComponent");

  // The component is null here as well, yet the message is about the missing renderer, which shows
  // that the binding is checked first.
  SceneRenderSystem unbound;
  EXPECT_EQ(messageOf<std::runtime_error>([&] { unbound.registerRenderable(nullptr, &material); }),
            "SceneRenderSystem is not bound to a Renderer");
  // The refusal removes the component this call made.
  Prim* other = meshPrim("b");
  EXPECT_EQ(messageOf<std::runtime_error>([&] { unbound.addRenderable(*other, &material, TransformSource::SCENE_GRAPH); }),
            "SceneRenderSystem is not bound to a Renderer");
  EXPECT_EQ(other->getRenderComponent(), nullptr);
}

using ComponentCall = std::function<void(SceneRenderSystem&, RenderComponent&)>;
// A call that needs a registered component. The cases are generic lambdas, and the std::function
// type fixes their parameters to the system and the component.
struct UnregisteredCase {
  const char* name;
  ComponentCall call;
  friend void PrintTo(const UnregisteredCase& c, std::ostream* os) { *os << c.name; }
};

class SceneRenderSystemUnregistered : public SceneRenderSystemTest,
                                      public ::testing::WithParamInterface<UnregisteredCase> {};

TEST_P(SceneRenderSystemUnregistered, Throws) {
  // The prim has a mesh and the component is attached, so the missing registration is all that can
  // be refused.
  auto component = meshPrim("a")->addRenderComponent();
  EXPECT_EQ(messageOf<std::runtime_error>([&] { GetParam().call(*system, *component); }),
            "RenderComponent is not registered");
}

// Lives at namespace scope so that the captureless lambdas below can use it.
const std::vector<glm::mat4> kOneTransform{glm::mat4(1.0f)};

// Some cases also pass null or empty arguments. They still expect the registration message, so
// that check has to come before the arguments are looked at; a null material on a registered
// component gives a different text.
INSTANTIATE_TEST_SUITE_P(
    Calls, SceneRenderSystemUnregistered,
    ::testing::Values(
        UnregisteredCase{"SetDoubleSided", [](auto& s, auto& c) { s.setDoubleSided(c, true); }},
        UnregisteredCase{"SetCastsShadow", [](auto& s, auto& c) { s.setCastsShadow(c, false); }},
        UnregisteredCase{"SetAlphaMode", [](auto& s, auto& c) { s.setAlphaMode(c, AlphaMode::BLEND, 0.5f); }},
        UnregisteredCase{"SetTexture", [](auto& s, auto& c) { s.setTexture(c, nullptr, 0); }},
        UnregisteredCase{"SetExternalBuffer", [](auto& s, auto& c) { s.setExternalBuffer(c, ExternalBufferDesc{}); }},
        UnregisteredCase{"UpdateInstances", [](auto& s, auto& c) { s.updateInstances(c, kOneTransform, nullptr); }},
        UnregisteredCase{"UpdateGeometry", [](auto& s, auto& c) { s.updateGeometry(c, {}, {}); }},
        UnregisteredCase{"UpdateSkinning", [](auto& s, auto& c) { s.updateSkinning(c, {}); }},
        UnregisteredCase{"SyncState", [](auto& s, auto& c) { s.syncState(c); }},
        UnregisteredCase{"SetMaterial", [](auto& s, auto& c) { s.setMaterial(c, nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneRenderSystemTest, ExternalBufferNeedsTheExternalSource) {
  auto graph = system->addRenderable(*meshPrim("a"), &material, TransformSource::SCENE_GRAPH);
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->setExternalBuffer(*graph, ExternalBufferDesc{}); }),
            "RenderComponent must be registered with ExternalBuffer transform source");
  auto external = system->addRenderable(*meshPrim("b"), &material, TransformSource::EXTERNAL_BUFFER);
  // Mesh and material are the same for both prims, so the transform source alone keeps them in
  // separate batches.
  EXPECT_NE(system->handle(*external), system->handle(*graph));
  // The source is refused even though the replacement is a valid material. The next check uses the
  // scene graph component, so that this refusal cannot hide the one for null.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->setMaterial(*external, &otherMaterial); }),
            "dynamic material replacement for ExternalBuffer renderables is not implemented yet");
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->setMaterial(*graph, nullptr); }),
            "replacement material must not be null");
  // A registered component cannot change its source.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { graph->setTransformSource(TransformSource::EXTERNAL_BUFFER); }),
            "cannot change transform source while RenderComponent is registered");
}

TEST_F(SceneRenderSystemTest, DetachingTheComponentOrDestroyingThePrimLeavesTheBatch) {
  Prim* a = meshPrim("a");
  Prim* b = meshPrim("b");
  auto ca = system->addRenderable(*a, &material, TransformSource::SCENE_GRAPH);
  auto cb = system->addRenderable(*b, &material, TransformSource::SCENE_GRAPH);
  EXPECT_TRUE(system->sharesBatch(*ca, *cb));
  // Saved now because the component has no registration to look up once it is detached, and the
  // batch still has to be inspected.
  const uint32_t h = system->handle(*ca);
  // Only the prim is told to drop its component. The system learns of it through the detach
  // callback, lowers its count from 2 to 1 and takes the prim out of the batch.
  ASSERT_TRUE(a->removeRenderComponent());
  EXPECT_FALSE(ca->isRegistered());
  EXPECT_EQ(system->registrationCount(), 1u);
  EXPECT_EQ(rasterizer->renderable(h)->ownerPrims, std::vector<Prim*>{b});
  // Destroying the prim must unregister as well, although cb still keeps the component object
  // alive.
  ASSERT_TRUE(root->removeChild("b"));
  EXPECT_EQ(system->registrationCount(), 0u);
  EXPECT_EQ(rasterizer->renderable(h), nullptr);  // emptied, the batch is freed
  TransformSource source;
  // Only prim a is asked about, because b has been destroyed and its pointer must not be used
  // again. The value of source is not read.
  EXPECT_FALSE(rasterizer->getPrimTransformSource(a, source));
  // Unlike the setters, unregister answers false for an unregistered component and does not throw.
  EXPECT_FALSE(system->unregister(*ca));
}

TEST_F(SceneRenderSystemTest, BatchCarriesTheStateOfTheComponentPushedLast) {
  auto ca = system->addRenderable(*meshPrim("a"), &material, TransformSource::SCENE_GRAPH);
  auto cb = system->addRenderable(*meshPrim("b"), &material, TransformSource::SCENE_GRAPH);
  MeshInstancer& batch = batchOf(*ca);
  system->setDoubleSided(*ca, true);
  EXPECT_TRUE(batch.doubleSided);
  // Both prims share one batch, which has room for one set of flags. The component of b was never
  // made double sided, so pushing its state also resets the flag that a had set.
  system->setCastsShadow(*cb, false);  // pushes all of cb's state
  EXPECT_FALSE(batch.doubleSided);
  EXPECT_FALSE(batch.castsShadow);
  // Pushing a again restores both flags, since a is double sided and still casts shadows. The
  // component of b keeps its own setting and the batch merely stops showing it.
  system->syncState(*ca);
  EXPECT_TRUE(batch.doubleSided);
  EXPECT_TRUE(batch.castsShadow);
}

TEST_F(SceneRenderSystemTest, SetMaterialMovesTheBatchAndReappliesTextures) {
  auto base = makeTexture(1, 1, Backend::TextureFormat::RGBA8_UNORM);
  auto normal = makeTexture(1, 1, Backend::TextureFormat::RGBA8_UNORM);
  auto replacement = makeTexture(1, 1, Backend::TextureFormat::RGBA8_UNORM);
  Prim* a = meshPrim("a");
  auto ca = system->addRenderable(*a, &material, TransformSource::SCENE_GRAPH);
  auto cb = system->addRenderable(*meshPrim("b"), &material, TransformSource::SCENE_GRAPH);
  system->setTexture(*ca, base.get(), TextureRole::BASE_COLOR);
  system->setTexture(*ca, normal.get(), TextureRole::NORMAL);
  // A plain 0 selects the overload that takes a slot number, and it meets the slot that BASE_COLOR
  // has already filled. The entry is replaced in place, so slot 0 stays ahead of slot 5 in the
  // list.
  system->setTexture(*ca, replacement.get(), 0);  // replaces slot 0's texture
  const uint32_t old = system->handle(*ca);
  using Overrides = std::vector<std::pair<Backend::Texture*, int32_t>>;
  EXPECT_EQ(rasterizer->renderable(old)->textureOverrides, (Overrides{{replacement.get(), 0}, {normal.get(), 5}}));

  // Setting the material already in use succeeds without moving the prim, so the handle saved
  // before stays valid.
  EXPECT_TRUE(system->setMaterial(*ca, &material));  // the bound one: nothing anew
  EXPECT_EQ(system->handle(*ca), old);

  EXPECT_TRUE(system->setMaterial(*ca, &otherMaterial));
  EXPECT_EQ(a->getMaterial(), &otherMaterial);
  EXPECT_FALSE(system->sharesBatch(*ca, *cb));
  EXPECT_TRUE(ca->isRegistered());
  // The batch is looked up afresh in each check because the change of material gave the component
  // another handle; a reference taken earlier would still name the old batch.
  EXPECT_EQ(batchOf(*ca).material, &otherMaterial);
  EXPECT_EQ(batchOf(*ca).ownerPrims, std::vector<Prim*>{a});
  EXPECT_EQ(batchOf(*ca).textureOverrides, (Overrides{{replacement.get(), 0}, {normal.get(), 5}}));
  // The old batch lives on for b alone, and a must not remain listed in both.
  EXPECT_EQ(batchOf(*cb).ownerPrims.size(), 1u);
  // A move is not a new registration, so the count stays at 2.
  EXPECT_EQ(system->registrationCount(), 2u);
}

TEST_F(SceneRenderSystemTest, SetMaterialKeepsTheSkinnedCopy) {
  Prim* prim = meshPrim("skin");
  Scene::SkinnedMeshData skinned;
  skinned.mesh = *cube;
  // Skinning needs one index and one weight entry for each vertex, hence the sizes taken from the
  // cube. Weight 1 on bone 0 with an identity inverse bind matrix gives the smallest complete
  // skin.
  skinned.boneIndices.assign(cube->positions.size(), glm::ivec4(0));
  skinned.boneWeights.assign(cube->positions.size(), glm::vec4(1, 0, 0, 0));
  skinned.boneNodeIndices = {0};
  skinned.inverseBindMatrices = {glm::mat4(1.0f)};
  auto component = system->addSkinnedRenderable(*prim, &material, skinned, TransformSource::SCENE_GRAPH);
  ASSERT_NE(component, nullptr);
  EXPECT_TRUE(batchOf(*component).skinned);
  // No skinning data is passed here, so the new batch can only be skinned if the system still has
  // what it was given at registration.
  EXPECT_TRUE(system->setMaterial(*component, &otherMaterial));
  EXPECT_TRUE(batchOf(*component).skinned);
}

TEST_F(SceneRenderSystemTest, RebindingNeedsAnEmptySystem) {
  Renderer second;
  // Both renderers use the same device and rasteriser, so only the identity of the renderer
  // differs when the system is rebound.
  second.bind(device_.get(), rasterizer.get(), nullptr, nullptr);
  system->bind(&second);  // empty: allowed
  system->bind(renderer.get());
  auto component = system->addRenderable(*meshPrim("a"), &material, TransformSource::SCENE_GRAPH);
  system->bind(renderer.get());  // the same renderer: allowed
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->bind(&second); }),
            "cannot rebind SceneRenderSystem with active registrations");
  // Unbinding with null counts as rebinding too, since it would strand the active registration.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->bind(nullptr); }),
            "cannot rebind SceneRenderSystem with active registrations");
  EXPECT_EQ(system->renderer(), renderer.get());
}

TEST_F(SceneRenderSystemTest, DetachSubtreeSkipsInactivePrimsAndClearKeepsComponents) {
  Prim* group = root->addChild("group", Scene::PrimType::XFORM);
  Prim* active = meshPrim("active", nullptr, group);
  Prim* asleep = root->addChild("asleep", Scene::PrimType::XFORM);
  Prim* inactive = meshPrim("inactive", nullptr, asleep);
  auto ca = system->addRenderable(*active, &material, TransformSource::SCENE_GRAPH);
  auto ci = system->addRenderable(*inactive, &material, TransformSource::SCENE_GRAPH);
  // The component was registered while its prim was active. Putting the parent to sleep afterwards
  // does not unregister it, and detachSubtree then passes the whole branch by.
  asleep->setActive(false);
  system->detachSubtree(*root);
  EXPECT_EQ(active->getRenderComponent(), nullptr);
  EXPECT_EQ(inactive->getRenderComponent(), ci);
  EXPECT_TRUE(system->isRegistered(*ci));

  const uint32_t h = system->handle(*ci);
  Prim* keeper = meshPrim("keeper");  // holds the batch once the system lets it go
  // The keeper goes straight to the rasteriser, so the system does not count it and clear does not
  // remove it. The assertion makes sure it joined the same batch, because the checks below would
  // otherwise look at the wrong one.
  ASSERT_EQ(rasterizer->addRenderable(&material, keeper, TransformSource::SCENE_GRAPH), h);
  system->clear();
  EXPECT_EQ(system->registrationCount(), 0u);
  EXPECT_EQ(inactive->getRenderComponent(), ci);
  EXPECT_FALSE(ci->isRegistered());
  EXPECT_EQ(rasterizer->renderable(h)->ownerPrims, std::vector<Prim*>{keeper});
  // The component is still attached to its prim after clear, so it can be edited; the batch must
  // no longer follow.
  ci->setDoubleSided(true);  // no callback left to run
  EXPECT_FALSE(rasterizer->renderable(h)->doubleSided);
}

// The system is held with the renderer's lifetime token: once the renderer
// is gone no call reaches it (ASan reports any that would).
TEST_F(SceneRenderSystemTest, SystemOutlivingItsRendererMakesNoRendererCalls) {
  Prim* a = meshPrim("a");
  Prim* b = meshPrim("b");
  auto ca = system->addRenderable(*a, &material, TransformSource::SCENE_GRAPH);
  auto cb = system->addRenderable(*b, &material, TransformSource::SCENE_GRAPH);
  const uint32_t h = system->handle(*ca);
  // Only the renderer goes. The rasteriser and the system stay alive, so the batch can still show
  // whether a later call got through.
  renderer.reset();
  EXPECT_EQ(system->renderer(), nullptr);
  ca->setDoubleSided(true);
  // cb is still registered, so this call must neither throw nor touch the renderer.
  system->updateInstances(*cb, kOneTransform, nullptr);
  // The system's own record is dropped and the count falls from 2 to 1, but without a renderer the
  // rasteriser is not told and keeps listing both prims.
  EXPECT_TRUE(a->removeRenderComponent());
  EXPECT_EQ(system->registrationCount(), 1u);
  EXPECT_EQ(rasterizer->renderable(h)->ownerPrims, (std::vector<Prim*>{a, b}));  // untouched
  EXPECT_EQ(messageOf<std::runtime_error>([&] { system->addRenderable(*meshPrim("c"), &material, TransformSource::SCENE_GRAPH); }),
            "SceneRenderSystem is not bound to a Renderer");
  system.reset();  // clears cb's callbacks without a renderer
  EXPECT_FALSE(cb->isRegistered());
}

TEST_F(SceneRenderSystemTest, SystemDestroyedBeforeItsComponentsLeavesNoCallbacks) {
  Prim* a = meshPrim("a");
  auto ca = system->addRenderable(*a, &material, TransformSource::SCENE_GRAPH);
  const uint32_t h = system->handle(*ca);
  Prim* keeper = meshPrim("keeper");  // holds the batch once the system lets it go
  ASSERT_EQ(rasterizer->addRenderable(&material, keeper, TransformSource::SCENE_GRAPH), h);
  // Destroying the system unregisters its components and takes their prims out of the batch. The
  // components themselves live on, held by their prims.
  system.reset();
  EXPECT_FALSE(ca->isRegistered());
  EXPECT_EQ(rasterizer->renderable(h)->ownerPrims, std::vector<Prim*>{keeper});
  // Casting shadows is on by default, so a callback that still ran would turn the batch's flag to
  // false.
  ca->setCastsShadow(false);
  EXPECT_TRUE(rasterizer->renderable(h)->castsShadow);  // no callback left to run
  // Removing the component would run a detach callback if one were left, and by now the system it
  // belonged to is gone.
  EXPECT_TRUE(a->removeRenderComponent());
}

}  // namespace
}  // namespace HX
