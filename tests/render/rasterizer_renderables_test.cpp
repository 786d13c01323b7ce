// The rasteriser's batches: handles by (mesh, material, source), refused
// registrations, per-prim source counters, the per-renderable settings on
// bad handles, texture overrides, stale mesh and material addresses, and the
// CUDA map refusals.

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "backend/opengl_buffer.h"
#include "rasterizer_fixture.h"
#include "scene/prim.h"

namespace HX {
namespace {

using Scene::MeshData;
using Scene::Prim;
using Test::messageOf;

// Registers prims with the rasteriser and follows the resulting batches through reuse, change,
// removal and the death of their mesh or material. A batch is found by mesh, material and
// transform source: prims that agree on these share a handle, and an emptied batch gives its
// handle up for good. The tests look at batches through renderable(), which gives null for a
// retired handle. Buffer lifetime is checked against OpenGL itself, and refused calls are checked
// for leaving no trace.
std::shared_ptr<MeshData> cubeMesh() { return std::make_shared<MeshData>(Prim::createCubeData(1.0f)); }

class RasterizerRenderables : public Test::RasterizerTest {
 public:

  Prim* meshPrim(const std::string& name, std::shared_ptr<MeshData> mesh) {
    Prim* prim = root.addChild(name, Scene::PrimType::MESH);
    prim->setMeshData(std::move(mesh));
    return prim;
  }

  Prim root{"root", Scene::PrimType::ROOT, nullptr};
  VertexColorMaterial material;
};

TEST_F(RasterizerRenderables, HandlesFollowFirstRegistrationOfEachKey) {
  const auto cube = cubeMesh();
  Prim* a = meshPrim("a", cube);
  Prim* b = meshPrim("b", cube);
  Prim* c = meshPrim("c", std::make_shared<MeshData>(Prim::createSphereData(0.5f, 8, 6)));
  EXPECT_EQ(rasterizer->addRenderable(&material, a, TransformSource::SCENE_GRAPH), 0u);
  // Same mesh, material and source as a, so b joins batch 0.
  EXPECT_EQ(rasterizer->addRenderable(&material, b, TransformSource::SCENE_GRAPH), 0u);
  EXPECT_EQ(rasterizer->addRenderable(&material, c, TransformSource::SCENE_GRAPH), 1u);
  Prim* d = meshPrim("d", cube);
  // The mesh and material match batch 0, but the source differs, and that alone makes a new batch.
  EXPECT_EQ(rasterizer->addRenderable(&material, d, TransformSource::EXTERNAL_BUFFER), 2u);
  EXPECT_EQ(rasterizer->renderableCount(), 3u);
  EXPECT_EQ(rasterizer->renderable(0)->ownerPrims, (std::vector<Prim*>{a, b}));

  // A batch keeps its handle while a prim holds it; emptied, it is freed and
  // its handle retired: the same key gets a new one.
  rasterizer->removePrim(0, a);
  ASSERT_NE(rasterizer->renderable(0), nullptr);
  EXPECT_EQ(rasterizer->renderable(0)->ownerPrims, (std::vector<Prim*>{b}));
  // Removal without a handle: b was the last owner, so batch 0 is freed.
  rasterizer->removePrim(b);
  EXPECT_EQ(rasterizer->renderable(0), nullptr);
  EXPECT_FALSE(rasterizer->isRenderableLive(0));
  EXPECT_EQ(rasterizer->addRenderable(&material, meshPrim("e", cube), TransformSource::SCENE_GRAPH), 3u);
  EXPECT_EQ(rasterizer->renderable(0), nullptr);
  // Retired handles stay in the count: 0 is dead, while 1, 2 and 3 are live, which gives 4.
  EXPECT_EQ(rasterizer->renderableCount(), 4u);
}

// The GL names of every buffer a batch owns.
std::vector<GLuint> bufferNames(const MeshInstancer& batch) {
  std::vector<Backend::Buffer*> all{batch.indexBuffer.get(), batch.instanceTransformBuffer.get(),
                                    batch.instanceColorBuffer.get(), batch.overrideTransformBuffer.get(),
                                    batch.alphaParamsBuffer.get(), batch.skinningMatrixBuffer.get()};
  for (const auto& b : batch.vertexBuffers) all.push_back(b.get());
  std::vector<GLuint> names;
  for (Backend::Buffer* b : all) {
    // A buffer the batch does not have is null, and dynamic_cast of null gives null, so it is left
    // out of the list.
    if (auto* gl = dynamic_cast<Backend::OpenGLBuffer*>(b)) names.push_back(gl->glName());
  }
  return names;
}

// Add/remove cycles of fresh meshes, by either removal, free every buffer of
// the emptied batch; a retired handle names nothing and a batch still holding
// a prim keeps its buffers.
TEST_F(RasterizerRenderables, RemovingTheLastPrimFreesTheBatchsBuffers) {
  Prim* keeper = meshPrim("keeper", cubeMesh());
  const uint32_t kept = rasterizer->addRenderable(&material, keeper, TransformSource::SCENE_GRAPH);
  // Taken before the cycles, to show at the end that freeing other batches left these buffers
  // alone.
  const std::vector<GLuint> keptNames = bufferNames(*rasterizer->renderable(kept));
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    // Cycles 2 and 5 use the external source. As even cycles remove by handle and odd ones by
    // prim, the six cycles cover both sources with both kinds of removal.
    const TransformSource source = cycle % 3 == 2 ? TransformSource::EXTERNAL_BUFFER : TransformSource::SCENE_GRAPH;
    // fmt, not "p" + std::to_string: GCC 12's -Wrestrict misreads the inlined insert.
    Prim* prim = meshPrim(fmt::format("p{}", cycle), std::make_shared<MeshData>(Prim::createSphereData(0.5f, 8, 6)));
    const uint32_t h = rasterizer->addRenderable(&material, prim, source);
    ASSERT_NE(rasterizer->renderable(h), nullptr);
    // Done before the names are collected, so that buffers needed for instance data are among
    // those checked.
    rasterizer->updateRenderableTransforms(h, std::vector<glm::mat4>{glm::mat4(1.0f)}, nullptr);
    const std::vector<GLuint> names = bufferNames(*rasterizer->renderable(h));
    // Guards the loops below, which would pass without checking anything on an empty list.
    ASSERT_GE(names.size(), 4u);
    for (GLuint name : names) EXPECT_TRUE(glIsBuffer(name)) << name;
    if (cycle % 2 == 0) {
      rasterizer->removePrim(h, prim);
    } else {
      rasterizer->removePrim(prim);
    }
    // Must run before new buffers are created, because OpenGL may give a deleted name out again.
    for (GLuint name : names) EXPECT_FALSE(glIsBuffer(name)) << name;
    EXPECT_EQ(rasterizer->renderable(h), nullptr);
    EXPECT_FALSE(rasterizer->isRenderableLive(h));
    rasterizer->setRenderableColors(h, {glm::vec4(1.0f)});  // a retired handle is a bad handle
    rasterizer->removePrim(h, prim);
    // Drops the prim's reference to its mesh; the prim itself stays under root, so each cycle uses
    // a new name.
    prim->setMeshData(nullptr);
  }
  for (GLuint name : keptNames) EXPECT_TRUE(glIsBuffer(name)) << name;
  EXPECT_EQ(rasterizer->renderable(kept)->ownerPrims, (std::vector<Prim*>{keeper}));
}

struct RefusedCase {
  // Becomes part of the test's name, so it has to be unique and made of characters GoogleTest
  // accepts.
  const char* name;
  bool nullMaterial;
  bool nullPrim;
  std::function<std::shared_ptr<MeshData>()> mesh;  // null function: no mesh component
  // True when the refusal must print exactly one line to stderr naming the prim's path; otherwise
  // stderr must stay empty.
  bool reportsError;
};

class RasterizerRefused : public RasterizerRenderables, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RasterizerRefused, GivesNoHandleAndRegistersNothing) {
  const RefusedCase& c = GetParam();
  Prim* prim = root.addChild("p", Scene::PrimType::MESH);
  // An empty std::function tests false, so that case leaves the prim without mesh data.
  if (c.mesh) prim->setMeshData(c.mesh());
  const uint32_t h = rasterizer->addRenderable(c.nullMaterial ? nullptr : &material, c.nullPrim ? nullptr : prim,
                                               TransformSource::SCENE_GRAPH);
  EXPECT_EQ(h, Rasterizer::kInvalidHandle);
  EXPECT_EQ(rasterizer->renderableCount(), 0u);
  TransformSource source;
  // A refusal must not leave a source count behind, or the prim could later be rejected for the
  // other source. The null-prim case asks about the real prim, which was not passed in.
  EXPECT_FALSE(rasterizer->getPrimTransformSource(prim, source));
  const std::string err = takeStderr();
  if (c.reportsError) {
    EXPECT_NE(err.find("'/p'"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  } else {
    EXPECT_EQ(err, "");
  }
}

// The cases each break one precondition. Missing input is refused silently; an index outside the
// vertex array is the one that gets reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, RasterizerRefused,
    ::testing::Values(RefusedCase{"NullMaterial", true, false, cubeMesh, false},
                      RefusedCase{"NullPrim", false, true, cubeMesh, false},
                      RefusedCase{"NoMesh", false, false, nullptr, false},
                      RefusedCase{"NoPositions", false, false, [] { return std::make_shared<MeshData>(); }, false},
                      RefusedCase{"NoIndices", false, false,
                                  [] {
                                    auto m = cubeMesh();
                                    m->indices.clear();
                                    return m;
                                  },
                                  false},
                      RefusedCase{"IndexPastVertexCount", false, false,
                                  [] {
                                    auto m = cubeMesh();
                                    // With n positions the valid indices are 0 to n - 1, so n is
                                    // the smallest bad value and catches an off-by-one check.
                                    m->indices[4] = static_cast<uint32_t>(m->positions.size());
                                    return m;
                                  },
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasterizerRenderables, SkinnedDataNeedsOneBoneEntryPerPosition) {
  Prim* prim = meshPrim("s", cubeMesh());
  Scene::SkinnedMeshData skinned;
  skinned.mesh = Prim::createCubeData(1.0f);
  const size_t n = skinned.mesh.positions.size();
  skinned.boneIndices.assign(n, glm::ivec4(0, -1, -1, -1));
  skinned.boneNodeIndices = {0};
  skinned.inverseBindMatrices = {glm::mat4(1.0f)};
  // One weight short of the n positions, while the bone indices are complete, so the weight count
  // is what causes the refusal.
  skinned.boneWeights.assign(n - 1, glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(rasterizer->addSkinnedRenderable(&material, prim, skinned, TransformSource::SCENE_GRAPH),
            Rasterizer::kInvalidHandle);
  skinned.boneWeights.push_back(glm::vec4(1, 0, 0, 0));
  const uint32_t h = rasterizer->addSkinnedRenderable(&material, prim, skinned, TransformSource::SCENE_GRAPH);
  // Handle 0 shows that the refused attempt did not use one up.
  ASSERT_EQ(h, 0u);
  EXPECT_TRUE(rasterizer->renderable(h)->skinned);
}

// Registrations are counted per prim. Two scene-graph registrations need two removals before the
// prim is free for the other source: after the first it still reports SceneGraph, after the second
// it reports none.
TEST_F(RasterizerRenderables, SourceCountersAndTheMixedSourceRefusal) {
  Prim* prim = meshPrim("p", cubeMesh());
  // Starts as the opposite of the expected answer, so the later check proves that the call wrote
  // it.
  TransformSource source = TransformSource::EXTERNAL_BUFFER;
  rasterizer->registerPrimSource(prim, TransformSource::SCENE_GRAPH);
  rasterizer->registerPrimSource(prim, TransformSource::SCENE_GRAPH);
  EXPECT_EQ(messageOf<std::runtime_error>(
                [&] { rasterizer->addRenderable(&material, prim, TransformSource::EXTERNAL_BUFFER); }),
            "Prim '/p' is already registered with SceneGraph; cannot also register it with ExternalBuffer");
  rasterizer->unregisterPrimSource(prim, TransformSource::EXTERNAL_BUFFER);  // nothing to take away
  rasterizer->unregisterPrimSource(prim, TransformSource::SCENE_GRAPH);
  ASSERT_TRUE(rasterizer->getPrimTransformSource(prim, source));
  EXPECT_EQ(source, TransformSource::SCENE_GRAPH);
  rasterizer->unregisterPrimSource(prim, TransformSource::SCENE_GRAPH);
  EXPECT_FALSE(rasterizer->getPrimTransformSource(prim, source));

  rasterizer->registerPrimSource(prim, TransformSource::EXTERNAL_BUFFER);
  EXPECT_EQ(messageOf<std::runtime_error>([&] { rasterizer->registerPrimSource(prim, TransformSource::SCENE_GRAPH); }),
            "Prim '/p' is already registered with ExternalBuffer; cannot also register it with SceneGraph");
  // The refused registration must leave the existing source in force.
  ASSERT_TRUE(rasterizer->getPrimTransformSource(prim, source));
  EXPECT_EQ(source, TransformSource::EXTERNAL_BUFFER);
  // Removing the prim also drops its source registration, although it was never added to a batch
  // here.
  rasterizer->removePrim(prim);
  EXPECT_FALSE(rasterizer->getPrimTransformSource(prim, source));
}

// Every setter on a handle that names no batch: nothing happens, bool forms false.
TEST_F(RasterizerRenderables, BadHandlesAreIgnored) {
  // The only batch has handle 0, so 1 is the first value past the end, 7 lies further out, and
  // kInvalidHandle is what refused registrations return.
  const uint32_t h = rasterizer->addRenderable(&material, meshPrim("p", cubeMesh()), TransformSource::SCENE_GRAPH);
  const MeshInstancer& batch = *rasterizer->renderable(h);
  const std::vector<glm::mat4> one{glm::mat4(1.0f)};
  for (uint32_t bad : {1u, 7u, Rasterizer::kInvalidHandle}) {
    rasterizer->setRenderableDoubleSided(bad, true);
    rasterizer->setRenderableCastsShadow(bad, false);
    rasterizer->setRenderableAlphaMode(bad, AlphaMode::BLEND, 0.2f);
    rasterizer->setRenderableTexture(bad, nullptr, 3);
    rasterizer->setRenderableTexture(bad, nullptr, TextureRole::NORMAL);
    rasterizer->setRenderableColors(bad, {glm::vec4(1)});
    rasterizer->updateRenderableTransforms(bad, one, nullptr);
    rasterizer->setRenderableExternalBuffer(bad, ExternalBufferDesc{});
    rasterizer->updateRenderableGeometry(bad, {}, {});
    rasterizer->updateRenderableSkinningMatrices(bad, one);
    rasterizer->removePrim(bad, nullptr);
    // Filled with a value the getter would not normally produce, so that a write on failure shows
    // up.
    glm::mat4 out(2.0f);
    EXPECT_FALSE(rasterizer->getRenderableInstanceTransform(bad, 0, out));
    EXPECT_EQ(out, glm::mat4(2.0f));
    EXPECT_FALSE(rasterizer->setRenderableInstanceTransform(bad, 0, glm::mat4(1.0f)));
    EXPECT_EQ(rasterizer->renderable(bad), nullptr);
  }
  // The one real batch must keep its initial settings, which shows that no bad handle was
  // redirected to it.
  EXPECT_FALSE(batch.doubleSided);
  EXPECT_TRUE(batch.castsShadow);
  EXPECT_EQ(batch.alphaMode, AlphaMode::OPAQUE);
  EXPECT_TRUE(batch.textureOverrides.empty());
}

TEST_F(RasterizerRenderables, SettingsReachTheBatch) {
  const uint32_t h = rasterizer->addRenderable(&material, meshPrim("p", cubeMesh()), TransformSource::SCENE_GRAPH);
  const MeshInstancer& batch = *rasterizer->renderable(h);
  rasterizer->setRenderableDoubleSided(h, true);
  rasterizer->setRenderableCastsShadow(h, false);
  // The cutoff is deliberately above the range: 3 must be stored as 1.
  rasterizer->setRenderableAlphaMode(h, AlphaMode::MASK, 3.0f);
  EXPECT_TRUE(batch.doubleSided);
  EXPECT_FALSE(batch.castsShadow);
  EXPECT_EQ(batch.alphaMode, AlphaMode::MASK);
  EXPECT_EQ(batch.alphaCutoff, 1.0f);

  // A slot's texture is replaced, also by null; pairs are never removed.
  auto texture = makeTexture(4, 4, Backend::TextureFormat::RGBA8_UNORM);
  rasterizer->setRenderableTexture(h, texture.get(), TextureRole::NORMAL);
  // Slot 5 is the one the NORMAL role maps to, so this replaces the pair just added instead of
  // appending a second, and the null texture is kept as an entry.
  rasterizer->setRenderableTexture(h, nullptr, 5);
  ASSERT_EQ(batch.textureOverrides.size(), 1u);
  EXPECT_EQ(batch.textureOverrides[0], (std::pair<Backend::Texture*, int32_t>{nullptr, 5}));
  rasterizer->setRenderableTexture(h, texture.get(), TextureRole::BASE_COLOR);
  ASSERT_EQ(batch.textureOverrides.size(), 2u);
  // The BASE_COLOR role maps to slot 0, and the new pair goes after the existing one: pairs stand
  // in the order their slots were first set, not sorted by slot.
  EXPECT_EQ(batch.textureOverrides[1], (std::pair<Backend::Texture*, int32_t>{texture.get(), 0}));
}

TEST_F(RasterizerRenderables, InstanceTransformsAreWritableOnlyForExternalBatches) {
  const auto cube = cubeMesh();
  // Both prims use the same cube and material, so the source is the only difference between the
  // two batches.
  const uint32_t sg = rasterizer->addRenderable(&material, meshPrim("a", cube), TransformSource::SCENE_GRAPH);
  const uint32_t ex = rasterizer->addRenderable(&material, meshPrim("b", cube), TransformSource::EXTERNAL_BUFFER);
  const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
  rasterizer->updateRenderableTransforms(sg, std::vector<glm::mat4>{glm::mat4(1.0f)}, nullptr);
  rasterizer->updateRenderableTransforms(ex, std::vector<glm::mat4>{glm::mat4(1.0f)}, nullptr);
  // Refused for the scene-graph batch, whose matrix must still read back as identity below;
  // reading works for both sources.
  EXPECT_FALSE(rasterizer->setRenderableInstanceTransform(sg, 0, moved));
  EXPECT_TRUE(rasterizer->setRenderableInstanceTransform(ex, 0, moved));
  glm::mat4 out;
  ASSERT_TRUE(rasterizer->getRenderableInstanceTransform(sg, 0, out));
  EXPECT_EQ(out, glm::mat4(1.0f));
  ASSERT_TRUE(rasterizer->getRenderableInstanceTransform(ex, 0, out));
  EXPECT_EQ(out, moved);
}

// Placement storage standing in for an allocator that hands the freed block
// straight back: the next object lives at the very same address.
template <typename T>
struct RecycledBlock {
  // Raw storage for one T at a time: the previous object must be destroyed before the next is
  // made, and the block must outlive both.
  alignas(T) unsigned char bytes[sizeof(T)];
  template <typename... Args>
  std::shared_ptr<T> makeShared(Args&&... args) {
    // The deleter runs the destructor without freeing memory, which leaves the block ready for the
    // next object.
    return std::shared_ptr<T>(new (bytes) T(std::forward<Args>(args)...), [](T* p) { p->~T(); });
  }
};

// A batch matched by mesh address alone would draw the old cube for the new sphere. The test makes
// the addresses equal and expects the dead mesh's batch to be passed over.
TEST_F(RasterizerRenderables, NewMeshAtAFreedMeshsAddressGetsANewBatch) {
  RecycledBlock<MeshData> block;
  Prim* a = meshPrim("a", block.makeShared(Prim::createCubeData(1.0f)));
  const uint32_t first = rasterizer->addRenderable(&material, a, TransformSource::SCENE_GRAPH);
  a->setMeshData(nullptr);  // frees the cube; the block is reused below
  Prim* b = meshPrim("b", block.makeShared(Prim::createSphereData(0.5f, 8, 6)));
  // Confirms the premise: without an equal address the rest would prove nothing.
  ASSERT_EQ(b->resolveMeshData().get(), reinterpret_cast<MeshData*>(block.bytes));
  const uint32_t second = rasterizer->addRenderable(&material, b, TransformSource::SCENE_GRAPH);
  EXPECT_NE(second, first);
  EXPECT_FALSE(rasterizer->isRenderableLive(first));
  EXPECT_TRUE(rasterizer->isRenderableLive(second));
  // The batch must hold the sphere's geometry and not the cube's vertices.
  EXPECT_EQ(rasterizer->renderable(second)->vertexCount, Prim::createSphereData(0.5f, 8, 6).positions.size());
  // The live batch is reused from now on.
  Prim* c = meshPrim("c", b->resolveMeshData());
  EXPECT_EQ(rasterizer->addRenderable(&material, c, TransformSource::SCENE_GRAPH), second);
  b->setMeshData(nullptr);  // the block dies with this test, before the prims
  c->setMeshData(nullptr);
}

TEST_F(RasterizerRenderables, DestroyedMaterialsBatchIsNeverReused) {
  RecycledBlock<VertexColorMaterial> block;
  auto* doomed = new (block.bytes) VertexColorMaterial();
  // Held here for the whole test, so that the mesh stays the same and only the material changes
  // between the two registrations.
  const auto cube = cubeMesh();
  const uint32_t first = rasterizer->addRenderable(doomed, meshPrim("a", cube), TransformSource::SCENE_GRAPH);
  // Called by hand because the object was built in place; the batch must count as dead from here
  // on, before anything reuses the address.
  doomed->~VertexColorMaterial();
  EXPECT_FALSE(rasterizer->isRenderableLive(first));
  auto* reborn = new (block.bytes) VertexColorMaterial();
  const uint32_t second = rasterizer->addRenderable(reborn, meshPrim("b", cube), TransformSource::SCENE_GRAPH);
  EXPECT_NE(second, first);
  EXPECT_TRUE(rasterizer->isRenderableLive(second));
  // The reset in TearDown then finds an empty pointer and does nothing.
  rasterizer.reset();  // batches hold the material pointer
  reborn->~VertexColorMaterial();
}

TEST_F(RasterizerRenderables, CudaMapChecksEveryHandleFirstAndARefusedMapDrawsNothing) {
  const uint32_t h = rasterizer->addRenderable(&material, meshPrim("p", cubeMesh()), TransformSource::EXTERNAL_BUFFER);
  // Two instances, so that the later drop to 0 can be told from an untouched count.
  rasterizer->updateRenderableTransforms(h, std::vector<glm::mat4>{glm::mat4(1.0f), glm::mat4(1.0f)}, nullptr);
  const MeshInstancer& batch = *rasterizer->renderable(h);

  // The good handle comes first on purpose. If handles were checked one by one while mapping, h
  // would already be changed when 9 is rejected; the checks below show that it is not.
  EXPECT_EQ(messageOf<std::out_of_range>([&] { rasterizer->mapRenderableCudaTransformBuffers({h, 9}, 4, 0, 0); }),
            "invalid renderable handle for CUDA map");
  EXPECT_FALSE(batch.directCudaTransforms);
  EXPECT_EQ(batch.instanceCount, 2);

  // No CUDA device here: either the backend cannot map at all or CUDA says why.
  const std::string refused =
      messageOf<std::runtime_error>([&] { rasterizer->mapRenderableCudaTransformBuffers({h}, 4, 0, 0); });
  // rfind with position 0 is a prefix test, since the text after the colon depends on the machine.
  EXPECT_TRUE(refused == "graphics backend cannot map CUDA transform buffers" ||
              refused.rfind("cudaGetDevice: ", 0) == 0)
      << refused;
  // Down from 2: after a failed map the batch draws nothing rather than stale transforms.
  EXPECT_EQ(batch.instanceCount, 0);

  EXPECT_EQ(messageOf<std::out_of_range>([&] { rasterizer->unmapRenderableCudaTransformBuffers({h, 9}, 0, 0); }),
            "invalid renderable handle for CUDA unmap");
  // Here just the fact of an exception is checked, not its wording.
  EXPECT_NE(messageOf<std::runtime_error>([&] { rasterizer->unmapRenderableCudaTransformBuffers({h}, 0, 0); }),
            "no exception");
}

}  // namespace
}  // namespace HX
