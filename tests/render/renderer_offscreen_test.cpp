// Offscreen scene rendering: the clear, resolve and conversion passes into
// RGBA8, sRGB and RGBA16F outputs, the target cache, clear false, refused
// sizes and formats, and the viewport restore.

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene_render_system_fixture.h"

namespace HX {
namespace {

using Backend::TextureFormat;
using Test::messageOf;
using Rgba = std::array<uint8_t, 4>;

// A framebuffer whose colour texture has any format the device can make
// (OpenGL framebuffers come in RGBA8 and RGBA16F only).
class TextureFramebuffer final : public Backend::Framebuffer {
 public:
  // The texture is created as a render attachment so that a pass can draw into it, and as a
  // binding so that it can also be sampled. The size and format stay fixed for the object's life,
  // since resize does nothing.
  TextureFramebuffer(Backend::GraphicsDevice& device, int width, int height, TextureFormat format) {
    Backend::TextureResourceDesc desc;
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.format = format;
    desc.usage = Backend::TextureUsage::TEXTURE_BINDING | Backend::TextureUsage::RENDER_ATTACHMENT;
    color_ = device.createTexture(desc, nullptr);
  }
  void bind() override {}
  void unbind() override {}
  void resize(int, int) override {}
  void resolve() override {}
  void blitToScreen(int, int) override {}
  // Both readbacks return an empty vector, so a test using this class has to read the texture from
  // getColorTexture instead.
  std::vector<uint8_t> readColorPixels(bool) override { return {}; }
  std::vector<uint8_t> readColorPixelsResized(int, int, bool) override { return {}; }
  Backend::Texture* getColorTexture() override { return color_.get(); }
  Backend::Texture* getDepthTexture() override { return nullptr; }
  Backend::Texture* getStencilTexture() override { return nullptr; }
  Backend::Texture* getDepthStencilTexture() override { return nullptr; }

 private:
  // Owned here; getColorTexture hands out a borrowed pointer that dies with this object.
  std::unique_ptr<Backend::Texture> color_;
};

// Asks OpenGL for the viewport instead of the renderer, so a test can compare the device state
// with the size the rasteriser stores.
std::array<GLint, 4> deviceViewport() {
  std::array<GLint, 4> v{};
  glGetIntegerv(GL_VIEWPORT, v.data());
  return v;
}

// Fixture with a fixed camera and short wrappers around the offscreen render. The device, renderer
// and rasteriser come from the base fixture.
class RendererOffscreen : public Test::SceneRenderTest {
 public:
  std::unique_ptr<Backend::Framebuffer> framebuffer(int w, int h, Backend::FramebufferColorFormat format =
                                                                      Backend::FramebufferColorFormat::RGBA8) {
    Backend::FramebufferDesc desc;
    desc.width = w;
    desc.height = h;
    desc.colorFormat = format;
    return device_->createFramebuffer(desc);
  }
  void render(Backend::Framebuffer* target, int w, int h, bool clear = true) {
    renderer->renderSceneToFramebuffer(view, projection, target, w, h, clear);
  }
  // Paths of the offscreen GPU pass samples one offscreen render records.
  std::set<std::string> passSamples(Backend::Framebuffer* target, int w, int h) {
    // The render has to sit between beginFrame and endFrame, because the samples are read from the
    // frame that endFrame returns. The index grows on each call, so two calls in one test record
    // different frames.
    auto& profile = *device_->profileContext();
    profile.beginFrame(1, frameIndex++, Backend::BackendType::OPENGL);
    render(target, w, h);
    const auto frame = profile.endFrame(false);
    // A set drops order and repeats: a pass recorded twice looks the same as one recorded once.
    std::set<std::string> paths;
    for (const auto& sample : frame->samples) {
      if (sample.domain == Backend::ProfileTimingDomain::GPU && sample.path.starts_with("render/offscreen/")) {
        paths.insert(sample.path);
      }
    }
    return paths;
  }
  void setBackground(float r, float g, float b) { renderer->backgroundSettings.backgroundColor = {r, g, b, 1.0f}; }

  glm::mat4 view = glm::lookAt(glm::vec3(0, 2, 5), glm::vec3(0), glm::vec3(0, 1, 0));
  glm::mat4 projection = glm::perspective(glm::radians(45.0f), 4.0f / 3.0f, 0.1f, 100.0f);
  uint64_t frameIndex = 0;
};

TEST_F(RendererOffscreen, EmptySceneIsTheBackgroundColourThroughTheConversion) {
  auto target = framebuffer(32, 24);
  EXPECT_EQ(passSamples(target.get(), 32, 24),
            (std::set<std::string>{"render/offscreen/clear", "render/offscreen/resolve", "render/offscreen/convert"}));
  const auto pixels = target->readColorPixels(false);
  // The readback holds three bytes per pixel, without alpha, so 32 x 24 pixels give 2304 bytes and
  // the loop steps by 3.
  ASSERT_EQ(pixels.size(), 32u * 24u * 3u);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    ASSERT_EQ(pixels[i], 51) << "pixel " << i / 3;
    ASSERT_NEAR(pixels[i + 1], 76, 1) << "pixel " << i / 3;
    ASSERT_NEAR(pixels[i + 2], 76, 1) << "pixel " << i / 3;
  }
  const Renderer::OffscreenTargets& o = renderer->offscreenTargets();
  // An eight-bit output needs the extra conversion pass, so the resolve goes to an intermediate
  // texture first. The half-float case below has neither.
  ASSERT_NE(o.intermediateColor, nullptr);
  EXPECT_EQ(o.msaaColor->getSampleCount(), 4u);
  EXPECT_EQ(o.msaaColor->getFormat(), TextureFormat::RGBA16_FLOAT);
  EXPECT_EQ(o.msaaDepthStencil->getFormat(), TextureFormat::DEPTH24_STENCIL8);
  EXPECT_EQ(o.copyFormat, TextureFormat::RGBA8_UNORM);
  EXPECT_EQ(o.copyPipeline->getDesc().label, "offscreen_copy_pipeline");
  EXPECT_EQ(o.drawTarget->getDesc().label, "offscreen_scene_draw_pass");
}

// When the output already has the format of the multisampled colour, the resolve writes straight
// into the caller's texture. No convert pass is recorded, and no intermediate texture or copy
// pipeline exists.
TEST_F(RendererOffscreen, HalfFloatOutputIsTheResolveTargetItself) {
  auto target = framebuffer(16, 16, Backend::FramebufferColorFormat::RGBA16F);
  EXPECT_EQ(passSamples(target.get(), 16, 16),
            (std::set<std::string>{"render/offscreen/clear", "render/offscreen/resolve"}));
  const Renderer::OffscreenTargets& o = renderer->offscreenTargets();
  EXPECT_EQ(o.intermediateColor, nullptr);
  EXPECT_EQ(o.copyPipeline, nullptr);
  EXPECT_EQ(o.resolveColorView->getTexture(), target->getColorTexture());
  // Float texels keep 0.2 and 0.3 without eight-bit rounding, so the tolerance can be far smaller
  // than one byte step.
  const auto pixel = readPixelFloat(target->getColorTexture(), 7, 7);
  EXPECT_NEAR(pixel[0], 0.2f, 1e-3f);
  EXPECT_NEAR(pixel[1], 0.3f, 1e-3f);
  EXPECT_NEAR(pixel[2], 0.3f, 1e-3f);
}

// Linear 0.2 encodes to 1.055 * 0.2^(1/2.4) - 0.055, about 0.484, which is stored as 123 or 124.
// The same colour in the plain RGBA8 target stays at 0.2 * 255 = 51, so the two halves of the test
// tell encoded from unencoded output.
TEST_F(RendererOffscreen, SrgbOutputStoresEncodedTexelsAndAnRgba8TargetRebuildsTheCopyPipeline) {
  setBackground(0.2f, 0.2f, 0.2f);
  TextureFramebuffer srgb(*device_, 8, 8, TextureFormat::RGBA8_UNORM_SRGB);
  render(&srgb, 8, 8);
  EXPECT_EQ(renderer->offscreenTargets().copyFormat, TextureFormat::RGBA8_UNORM_SRGB);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const Rgba texel = readPixel(srgb.getColorTexture(), x, y);  // the stored bytes
      ASSERT_NEAR(texel[0], 124, 1);
      ASSERT_NEAR(texel[1], 124, 1);
      ASSERT_EQ(texel[3], 255);
    }
  }
  // Same size but another format: the cached targets must follow the new framebuffer, and the
  // pipeline must be rebuilt because its colour target format has to match the attachment.
  TextureFramebuffer unorm(*device_, 8, 8, TextureFormat::RGBA8_UNORM);
  render(&unorm, 8, 8);
  EXPECT_EQ(renderer->offscreenTargets().framebuffer, &unorm);
  EXPECT_EQ(renderer->offscreenTargets().copyFormat, TextureFormat::RGBA8_UNORM);
  EXPECT_EQ(renderer->offscreenTargets().copyPipeline->getDesc().colorTargets[0].format, TextureFormat::RGBA8_UNORM);
  EXPECT_EQ(readPixel(unorm.getColorTexture(), 0, 0)[0], 51);
}

TEST_F(RendererOffscreen, TargetsAreCachedPerFramebufferTextureAndSize) {
  auto target = framebuffer(16, 16);
  render(target.get(), 16, 16);
  // A reference, not a copy, so the later checks see what the following renders leave in the
  // cache. The raw pointers taken next are compared with it: an equal address means the object was
  // kept.
  const Renderer::OffscreenTargets& o = renderer->offscreenTargets();
  const Backend::Texture* msaa = o.msaaColor.get();
  const Backend::RenderTarget* draw = o.drawTarget.get();
  const Backend::RenderTarget* clearTarget = o.clearTarget.get();
  const Backend::GraphicsPipeline* copy = o.copyPipeline.get();
  render(target.get(), 16, 16);
  EXPECT_EQ(o.msaaColor.get(), msaa);
  EXPECT_EQ(o.drawTarget.get(), draw);
  EXPECT_EQ(o.clearTarget.get(), clearTarget);
  EXPECT_EQ(o.copyPipeline.get(), copy);

  setBackground(1.0f, 0.0f, 0.0f);  // a new clear colour: a new clear target only
  render(target.get(), 16, 16);
  EXPECT_EQ(o.drawTarget.get(), draw);
  EXPECT_EQ(o.clearTarget->getDesc().colorAttachments[0].clearColor, (std::array<float, 4>{1, 0, 0, 1}));

  render(target.get(), 8, 8);  // another size: new targets, the same copy pipeline
  EXPECT_EQ(o.width, 8);
  EXPECT_EQ(o.msaaColor->getWidth(), 8);
  EXPECT_EQ(o.copyPipeline.get(), copy);
}

TEST_F(RendererOffscreen, WithoutClearThePreviousImageStays) {
  auto target = framebuffer(8, 8);
  setBackground(1.0f, 0.0f, 0.0f);
  render(target.get(), 8, 8);
  setBackground(0.0f, 0.0f, 1.0f);
  // The background is blue by now, but without a clear it is not applied, and the empty scene
  // draws nothing over the red of the first render.
  render(target.get(), 8, 8, false);
  EXPECT_EQ(readPixel(target->getColorTexture(), 3, 3), (Rgba{255, 0, 0, 255}));
  render(target.get(), 8, 8, true);
  EXPECT_EQ(readPixel(target->getColorTexture(), 3, 3), (Rgba{0, 0, 255, 255}));
}

TEST_F(RendererOffscreen, NonPositiveSizesAndNullTargetsDoNothing) {
  auto target = framebuffer(8, 8);
  renderer->setViewportSize(300, 200);
  // Set directly in OpenGL after the renderer stored 300 x 200. A refused render that touched the
  // viewport, even just to restore it, would replace these odd numbers.
  glViewport(0, 0, 7, 9);
  render(target.get(), 0, 8);
  render(target.get(), 8, -1);
  render(nullptr, 8, 8);
  // This renderer was never bound to a device, so its call has to return early like the others.
  Renderer unbound;
  unbound.renderSceneToFramebuffer(view, projection, target.get(), 8, 8, true);
  // Still null, so none of the refused calls got as far as building targets.
  EXPECT_EQ(renderer->offscreenTargets().drawTarget, nullptr);
  EXPECT_EQ(deviceViewport(), (std::array<GLint, 4>{0, 0, 7, 9}));
  EXPECT_EQ(rasterizer->viewportWidth, 300);
}

// What is restored is the size given to setViewportSize, not the viewport found on entry: 7 x 9
// goes in and 1280 x 720 comes out.
TEST_F(RendererOffscreen, TheMainViewportComesBack) {
  auto target = framebuffer(32, 24);
  renderer->setViewportSize(1280, 720);
  glViewport(0, 0, 7, 9);
  render(target.get(), 32, 24);
  EXPECT_EQ(deviceViewport(), (std::array<GLint, 4>{0, 0, 1280, 720}));
  EXPECT_EQ(rasterizer->viewportWidth, 1280);
  EXPECT_EQ(rasterizer->viewportHeight, 720);

  // With no stored size the device viewport is left alone and the
  // rasteriser gets 1 x 1.
  renderer->setViewportSize(0, 0);
  glViewport(0, 0, 7, 9);
  render(target.get(), 32, 24);
  EXPECT_EQ(deviceViewport(), (std::array<GLint, 4>{0, 0, 7, 9}));
  EXPECT_EQ(rasterizer->viewportWidth, 1);
  EXPECT_EQ(rasterizer->viewportHeight, 1);
}

TEST_F(RendererOffscreen, TheFrameDataAreThoseOfTheOffscreenView) {
  auto target = framebuffer(8, 8);
  Camera camera(glm::vec3(3, 4, 5), glm::vec3(0), UpAxis::Y);
  camera.updateProjMatrix(8, 8);
  renderer->renderSceneToFramebuffer(camera, target.get(), 8, 8, true);
  // The block starts with the view matrix in floats 0 to 15, followed by the projection in floats
  // 16 to 31. Both are compared in glm's column-major memory order.
  const std::vector<float> block = HX::Test::readFloats(rasterizer->cameraUniformBuffer());
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(block[i], (&camera.viewMatrix[0][0])[i]);
    EXPECT_FLOAT_EQ(block[16 + i], (&camera.projMatrix[0][0])[i]);
  }
}

TEST_F(RendererOffscreen, RefusedTargetsDrawNothingAndKeepNoCacheKey) {
  renderer->setViewportSize(64, 48);
  TextureFramebuffer r8(*device_, 8, 8, TextureFormat::R8_UNORM);
  // The second attempt shows that the failure is not remembered as a finished setup. If the first
  // left its framebuffer as the cache key, the second could take the targets for ready and not
  // throw.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(messageOf<std::runtime_error>([&] { render(&r8, 8, 8); }),
              "unsupported RHI offscreen output color format");
    EXPECT_EQ(renderer->offscreenTargets().framebuffer, nullptr);
  }
  // The main viewport is restored on the throwing path as well.
  EXPECT_EQ(rasterizer->viewportWidth, 64);
  EXPECT_EQ(deviceViewport(), (std::array<GLint, 4>{0, 0, 64, 48}));

  Backend::FramebufferDesc depthOnly;
  depthOnly.width = 8;
  depthOnly.height = 8;
  depthOnly.depthOnly = true;
  auto depth = device_->createFramebuffer(depthOnly);
  EXPECT_EQ(messageOf<std::runtime_error>([&] { render(depth.get(), 8, 8); }),
            "offscreen scene target has no color texture");
}

}  // namespace
}  // namespace HX
