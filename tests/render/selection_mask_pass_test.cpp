// Selection mask pass on the rasteriser's batches: the variant table, the
// silhouette of the one picked instance of two cubes, the output target
// rebuilt only for another mask texture or size, and the refusals.

#include "render/selection_mask_pass.h"

#include <memory>
#include <stdexcept>

#include "selection_scene_fixture.h"
#include "skinned_bar_fixture.h"

namespace HX::Test {
namespace {

TEST(SelectionMaskPassIndex, SkinnedAlphaDoubleSidedBits) {
  EXPECT_EQ(SelectionMaskPass::index(false, false, false), 0);
  EXPECT_EQ(SelectionMaskPass::index(false, true, false), 2);
  EXPECT_EQ(SelectionMaskPass::index(true, false, true), 5);
  EXPECT_EQ(SelectionMaskPass::index(true, true, true), 7);
}

TEST_F(SelectionScene, PickedCubeAloneFillsTheMask) {
  const RayPickResult pick = rasterizer->rayPick({glm::vec3(1.5f, 0, 6), glm::vec3(0, 0, -1)});
  ASSERT_TRUE(pick.hit);
  ASSERT_EQ(pick.handle, handles[1]);
  drawMask(rasterizer->renderable(pick.handle), pick.instance_index, mask.get());
  const auto image = read(mask->getColorTexture());

  // The front face's corners bound the silhouette; the back face lies inside.
  const auto lo = pixelOf({1.0f, -0.5f, 0.5f}), hi = pixelOf({2.0f, 0.5f, 0.5f});
  int outside = 0, inside = 0, holes = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float red = texel(image, x, y)[0];
      EXPECT_TRUE(red == 0.0f || red == 1.0f) << x << ", " << y;
      const bool inFront = x > lo[0] && x < hi[0] && y > lo[1] && y < hi[1];
      const bool clear = x < lo[0] - 1 || x > hi[0] + 1 || y < lo[1] - 1 || y > hi[1] + 1;
      inside += inFront;
      holes += inFront && red != 1.0f;
      outside += clear && red != 0.0f;
    }
  }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(holes, 0);
  EXPECT_EQ(outside, 0);  // the other cube, left of the centre, is absent
  EXPECT_EQ(texel(image, pixelOf({-1.5f, 0, 0.5f})[0], pixelOf({-1.5f, 0, 0.5f})[1])[0], 0.0f);
  EXPECT_EQ(texel(image, 0, 0), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A skinned batch is masked in its posed shape: the bent bar covers its
// lifted right end and leaves the place of the unbent end empty.
TEST_F(SelectionScene, SkinnedBatchIsMaskedInItsPose) {
  const Scene::SkinnedMeshData bar = skinnedBar();
  Scene::Prim* prim = root.addChild("bar", Scene::PrimType::MESH);
  prim->setMeshData(std::make_shared<Scene::MeshData>(bar.mesh));
  const uint32_t handle = rasterizer->addSkinnedRenderable(&material, prim, bar, TransformSource::SCENE_GRAPH);
  ASSERT_NE(handle, Rasterizer::kInvalidHandle);
  rasterizer->updateRenderableSkinningMatrices(handle, bentBarBones());
  rasterizer->updateFrameData(view, projection);
  MeshInstancer* instancer = rasterizer->renderable(handle);
  ASSERT_TRUE(instancer->skinned);
  drawMask(instancer, 0, mask.get());
  EXPECT_EQ(pass->prepare(instancer, 0, mask.get()).pipeline, pass->pipeline(SelectionMaskPass::index(true, false, false)));
  const auto image = read(mask->getColorTexture());
  const auto red = [&](glm::vec3 p) {
    const auto px = pixelOf(p);
    return texel(image, px[0], px[1])[0];
  };
  EXPECT_EQ(red({0.0f, 0.0f, 0.0f}), 1.0f);     // the middle
  EXPECT_EQ(red({-1.1f, 0.0f, 0.0f}), 1.0f);    // the left end, held by bone 0
  EXPECT_EQ(red({0.75f, 0.75f, 0.0f}), 1.0f);   // the lifted right end
  EXPECT_EQ(red({1.1f, 0.0f, 0.0f}), 0.0f);     // where the unbent end would be
  EXPECT_EQ(red({-0.75f, 0.75f, 0.0f}), 0.0f);  // nothing mirrored
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SelectionScene, OutOfRangeInstanceDrawsNothing) {
  drawMask(rasterizer->renderable(handles[0]), 5, mask.get());
  const auto image = read(mask->getColorTexture());
  for (size_t i = 0; i < image.data.size(); i += 4) ASSERT_EQ(image.data[i], 0.0f);
}

TEST_F(SelectionScene, TargetIsRebuiltOnlyForAnotherTextureOrSize) {
  MeshInstancer* cube = rasterizer->renderable(handles[0]);
  pass->prepare(cube, 0, mask.get());
  Backend::RenderTarget* first = pass->outputTarget.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pass->outputTarget->getDesc().label, "selection_mask_pass");
  pass->prepare(cube, 0, mask.get());
  EXPECT_EQ(pass->outputTarget.get(), first);
  mask->resize(32, 32);
  pass->prepare(cube, 0, mask.get());
  EXPECT_EQ(pass->outputTarget->getWidth(), 32);
  auto other = device_->createFramebuffer({32, 32, false, false, 0, Backend::FramebufferColorFormat::RGBA8});
  pass->prepare(cube, 0, other.get());
  EXPECT_EQ(pass->outputView->getTexture(), other->getColorTexture());
}

TEST_F(SelectionScene, VariantsFollowTheInstancersFlags) {
  MeshInstancer* cube = rasterizer->renderable(handles[0]);
  EXPECT_EQ(pass->pipeline(0)->getDesc().cullMode, Backend::CullMode::BACK);
  EXPECT_EQ(pass->pipeline(1)->getDesc().cullMode, Backend::CullMode::NONE);
  EXPECT_EQ(pass->pipeline(6)->getDesc().vertexBuffers[6].attributes.size(), 1u);
  EXPECT_TRUE(pass->pipeline(2)->getDesc().vertexBuffers[6].attributes.empty());
  EXPECT_EQ(pass->pipeline(2)->getDesc().vertexBuffers[3].attributes.size(), 1u);

  rasterizer->setRenderableDoubleSided(handles[0], true);
  auto draw = pass->prepare(cube, 0, mask.get());
  EXPECT_EQ(draw.pipeline, pass->pipeline(1));
  // A cut-out material without an alpha texture draws the full silhouette.
  cube->setAlphaMode(AlphaMode::MASK, 0.5f);
  draw = pass->prepare(cube, 0, mask.get());
  EXPECT_FALSE(draw.alphaMasked);
  EXPECT_EQ(draw.pipeline, pass->pipeline(1));
  EXPECT_EQ(draw.alphaBindGroup, nullptr);
}

// A cut-out texture whose left half is transparent: the alpha-tested
// variant leaves that half of the front face out of the mask; as BLEND the
// same texture is ignored and the whole face is drawn.
TEST_F(SelectionScene, AlphaMaskedMaterialsCutTheSilhouette) {
  constexpr int kTex = 8;
  std::vector<uint8_t> rgba(kTex * kTex * 4, 255);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex / 2; ++x) rgba[(y * kTex + x) * 4 + 3] = 0;
  }
  auto cutout = makeTexture(kTex, kTex, Backend::TextureFormat::RGBA8_UNORM, 1, rgba.data());
  const uint32_t handle = handles[1];
  rasterizer->setRenderableTexture(handle, cutout.get(), 0);
  rasterizer->setRenderableAlphaMode(handle, AlphaMode::MASK, 0.5f);
  MeshInstancer* cube = rasterizer->renderable(handle);
  auto draw = pass->prepare(cube, 0, mask.get());
  ASSERT_TRUE(draw.alphaMasked);
  EXPECT_EQ(draw.pipeline, pass->pipeline(2));
  ASSERT_NE(draw.alphaBindGroup, nullptr);
  drawMask(cube, 0, mask.get());
  const auto cut = read(mask->getColorTexture());
  rasterizer->setRenderableAlphaMode(handle, AlphaMode::BLEND, 0.5f);
  EXPECT_EQ(pass->prepare(cube, 0, mask.get()).pipeline, pass->pipeline(0));
  drawMask(cube, 0, mask.get());
  const auto whole = read(mask->getColorTexture());

  int cutCount = 0, wholeCount = 0;
  for (size_t i = 0; i < whole.data.size(); i += 4) {
    cutCount += cut.data[i] == 1.0f;
    wholeCount += whole.data[i] == 1.0f;
    EXPECT_LE(cut.data[i], whole.data[i]);
  }
  EXPECT_GT(wholeCount, 100);
  EXPECT_GT(cutCount, wholeCount / 4);
  EXPECT_LT(cutCount, wholeCount * 3 / 4);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SelectionScene, RefusalsNameThePassAndTheRule) {
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { pass->prepare(rasterizer->renderable(0), 0, nullptr); }),
            "SelectionMaskPass target requires a color texture");
  EXPECT_EQ(pass->outputTarget, nullptr);
  EXPECT_EQ(messageOf<std::logic_error>([&] { pass->setDevice(device_.get()); }),
            "SelectionMaskPass is already initialized");
  SelectionMaskPass fresh;
  EXPECT_EQ(messageOf<std::logic_error>([&] { fresh.initializeResources(rasterizer->cameraUniformBuffer(), shaders); }),
            "SelectionMaskPass must be initialized before initializing resources");
  fresh.setDevice(device_.get());
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { fresh.initializeResources(nullptr, shaders); }),
            "SelectionMaskPass requires camera data");
}

}  // namespace
}  // namespace HX::Test
