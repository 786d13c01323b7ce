// Offscreen framebuffers: construction, resize, resolve and the RGB and
// float read-backs, checked pixel by pixel.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "backend/opengl_framebuffer.h"
#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;
using Rgb = std::array<uint8_t, 3>;

// Adds creation, scissored fills and pixel lookup to the shared GL fixture. The helpers keep no
// state: a test owns what make() returns, and fill() paints whichever framebuffer is bound when it
// is called.
class OpenGLFramebuffers : public GLDeviceTest {
 public:
  // Fills in a descriptor and hands ownership of the result to the caller. The downcast is
  // unchecked and holds only while the fixture's device creates OpenGLFramebuffer objects;
  // release() gives up the base pointer so that just one unique_ptr deletes the object.
  std::unique_ptr<OpenGLFramebuffer> make(int w, int h, int samples = 0,
                                          FramebufferColorFormat color = FramebufferColorFormat::RGBA8,
                                          bool depthOnly = false) {
    FramebufferDesc desc;
    desc.width = w;
    desc.height = h;
    desc.samples = samples;
    desc.colorFormat = color;
    desc.depthOnly = depthOnly;
    auto fb = device().createFramebuffer(desc);
    return std::unique_ptr<OpenGLFramebuffer>(static_cast<OpenGLFramebuffer*>(fb.release()));
  }

  // Clears the rectangle (x, y, w, h) of the bound framebuffer to an RGB colour.
  static void fill(int x, int y, int w, int h, Rgb c) {
    // glClear ignores the viewport but honours the scissor box, so the box is what limits the
    // fill. The test has to be switched off again, or a later full clear would touch just this
    // rectangle.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }

  // The row counts from the start of the buffer, so whether it is the top or the bottom depends on
  // the flip used for the read. Rows must be packed: with width 3, pixel (1, 1) starts at byte (1
  // * 3 + 1) * 3 = 12. Nothing is bounds-checked.
  static Rgb at(const std::vector<uint8_t>& rgb, size_t width, size_t x, size_t row) {
    const size_t i = (row * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

TEST_F(OpenGLFramebuffers, ReadBackRowsFollowTheFlipAndArePacked) {
  // A row of width 4 takes 12 bytes and fits GL's default pack alignment of 4 anyway. A row of
  // width 3 takes 9 and would be padded to 12 under that default, so it is the width that shows
  // whether rows are packed.
  for (int width : {4, 3}) {
    auto fb = make(width, 2);
    fb->bind();
    fill(0, 0, width, 1, kRed);    // GL row 0, the bottom
    fill(0, 1, width, 1, kGreen);  // GL row 1, the top
    fb->unbind();
    const auto flipped = fb->readColorPixels(true);
    const auto glOrder = fb->readColorPixels(false);
    ASSERT_EQ(flipped.size(), static_cast<size_t>(width) * 2 * 3) << width;
    for (int x = 0; x < width; ++x) {
      EXPECT_EQ(at(flipped, width, x, 0), kGreen) << width;
      EXPECT_EQ(at(flipped, width, x, 1), kRed) << width;
      EXPECT_EQ(at(glOrder, width, x, 0), kRed) << width;
      EXPECT_EQ(at(glOrder, width, x, 1), kGreen) << width;
    }
    EXPECT_EQ(fb->readColorPixelsResized(width, 2, true), flipped);
  }
  // Pack alignment is put back for the next reader.
  EXPECT_EQ(glInteger(GL_PACK_ALIGNMENT), 4);
  EXPECT_EQ(glInteger(GL_READ_FRAMEBUFFER_BINDING), 0);
}

TEST_F(OpenGLFramebuffers, ResizedReadBackKeepsOneScaledFramebuffer) {
  auto fb = make(4, 4);
  fb->bind();
  fill(0, 0, 2, 2, kRed);
  fill(2, 0, 2, 2, kGreen);
  fill(0, 2, 2, 2, kBlue);
  fill(2, 2, 2, 2, kWhite);
  fb->unbind();
  // Each 2 x 2 quadrant has one colour and shrinks to one pixel, so the expected values are exact
  // with nearest and linear filtering alike.
  const auto half = fb->readColorPixelsResized(2, 2, false);
  ASSERT_EQ(half.size(), 12u);
  EXPECT_EQ(at(half, 2, 0, 0), kRed);
  EXPECT_EQ(at(half, 2, 1, 0), kGreen);
  EXPECT_EQ(at(half, 2, 0, 1), kBlue);
  EXPECT_EQ(at(half, 2, 1, 1), kWhite);
  ASSERT_NE(fb->scaledFramebuffer(), nullptr);
  // Noted after the first scaled read to show that later reads use the same objects. The texture
  // handle is compared after a changed flip and after a changed size, the framebuffer name after
  // the changed flip.
  const uint64_t handle = fb->scaledFramebuffer()->getColorTexture()->getNativeHandle();
  const unsigned name = fb->scaledFramebuffer()->glFramebuffer();
  EXPECT_EQ(fb->readColorPixelsResized(2, 2, true).size(), 12u);
  EXPECT_EQ(fb->scaledFramebuffer()->getColorTexture()->getNativeHandle(), handle);
  EXPECT_EQ(fb->scaledFramebuffer()->glFramebuffer(), name);
  // Another size resizes the kept framebuffer instead of making a new one.
  EXPECT_EQ(fb->readColorPixelsResized(1, 3, false).size(), 9u);
  EXPECT_EQ(fb->scaledFramebuffer()->getColorTexture()->getNativeHandle(), handle);
  for (auto [w, h] : {std::pair{0, 2}, std::pair{2, -1}}) {
    EXPECT_EQ(messageOf<std::invalid_argument>([&, w = w, h = h] { fb->readColorPixelsResized(w, h, false); }),
              "readback width and height must be positive");
  }
}

TEST_F(OpenGLFramebuffers, SizesAreCheckedAndEmptyOnesReadNothing) {
  const std::string negative = messageOf<std::invalid_argument>([&] { make(-4, 2); });
  EXPECT_NE(negative.find("must not be negative"), std::string::npos) << negative;
  auto fb = make(4, 2);
  EXPECT_NE(messageOf<std::invalid_argument>([&] { fb->resize(3, -1); }), "no exception");
  EXPECT_EQ(fb->getDesc().width, 4);  // a refused resize changes nothing
  {
    StreamCapture out(std::cout);
    fb->resize(0, 2);
    EXPECT_TRUE(fb->readColorPixels(true).empty());
    EXPECT_EQ(out.take(), "");  // resize does not check completeness again
    // One sample still creates the multisample twin, so a 0 x 0 construction reports two
    // incomplete framebuffers, the texture one first.
    EXPECT_TRUE(make(0, 0, 1)->readColorPixels(false).empty());
    EXPECT_EQ(out.take(), "ERROR::FRAMEBUFFER:: Texture FBO incomplete!\nERROR::FRAMEBUFFER:: MSAA FBO incomplete!\n");
  }
  // A depth-only framebuffer reads back zeros of the full size.
  auto depthOnly = make(2, 2, 0, FramebufferColorFormat::RGBA8, true);
  EXPECT_EQ(depthOnly->getColorTexture(), nullptr);
  EXPECT_EQ(depthOnly->readColorPixels(false), std::vector<uint8_t>(12, 0));
}

TEST_F(OpenGLFramebuffers, ResizeKeepsNamesAndMultisampleTwinResolves) {
  auto fb = make(8, 8, 4, FramebufferColorFormat::RGBA16F);
  ASSERT_NE(fb->glMultisampleFramebuffer(), 0u);
  fb->bind();
  // With samples requested, bind() selects the multisample twin, so what is drawn does not reach
  // the colour texture until resolve() copies it across. That is why resolve() must stand between
  // the clear and readTexture() below.
  EXPECT_EQ(glInteger(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(fb->glMultisampleFramebuffer()));
  const uint64_t color = fb->getColorTexture()->getNativeHandle();
  const uint64_t depth = fb->getDepthTexture()->getNativeHandle();
  const unsigned framebuffer = fb->glFramebuffer();
  fb->resize(6, 5);
  // The resize gives the existing GL objects new storage, so handles taken before it still name
  // the live textures and the framebuffer keeps its attachments' names.
  EXPECT_EQ(fb->getColorTexture()->getNativeHandle(), color);
  EXPECT_EQ(fb->getDepthTexture()->getNativeHandle(), depth);
  EXPECT_EQ(fb->glFramebuffer(), framebuffer);
  EXPECT_EQ(fb->getColorTexture()->getWidth(), 6);
  EXPECT_EQ(fb->getDepthTexture()->getHeight(), 5);
  EXPECT_EQ(fb->getStencilTexture(), nullptr);
  EXPECT_EQ(fb->getDepthStencilTexture(), nullptr);

  fb->bind();
  glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  fb->resolve();
  auto view = viewOf(fb->getColorTexture());
  const TextureReadback back = device().readTexture(view.get());
  EXPECT_EQ(back.width, 6u);
  EXPECT_EQ(back.height, 5u);
  EXPECT_EQ(back.format, TextureFormat::RGBA16_FLOAT);
  ASSERT_EQ(back.componentCount, 4u);
  ASSERT_EQ(back.data.size(), 6u * 5u * 4u);
  // The nearest halves of 0.2 and 0.3.
  const std::array<float, 4> expected{0.19995117f, 0.29980469f, 0.29980469f, 1.0f};
  for (size_t i = 0; i < back.data.size(); ++i) ASSERT_FLOAT_EQ(back.data[i], expected[i % 4]) << i;
  // The RGB read-back converts the half floats to bytes.
  EXPECT_EQ(at(fb->readColorPixels(false), 6, 0, 0), (Rgb{51, 76, 76}));
}

TEST_F(OpenGLFramebuffers, BlitToScreenScalesIntoTheWindow) {
  auto fb = make(2, 2);
  fb->bind();
  fill(0, 0, 2, 2, kBlue);
  fb->unbind();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  fb->blitToScreen(32, 32);
  EXPECT_EQ(glInteger(GL_FRAMEBUFFER_BINDING), 0);
  std::array<uint8_t, 4> inside{}, outside{};
  glReadBuffer(GL_BACK);
  // The 2 x 2 image is stretched over x and y from 0 to 31, so (16, 16) lies inside and (48, 48)
  // outside, where the black clear must survive. The window has to be larger than 48 pixels both
  // ways for the second read to mean anything.
  glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside.data());
  glReadPixels(48, 48, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside.data());
  EXPECT_EQ(inside, (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(outside, (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST_F(OpenGLFramebuffers, DepthReadsBackOneFloatAndSamplesAsGrey) {
  auto fb = make(4, 4);
  fb->bind();
  // 0.25 is exact in binary, so the read-back can be compared without a tolerance. The clear depth
  // is context state and goes back to GL's default of 1.0 afterwards for later depth clears.
  glClearDepth(0.25);
  glClear(GL_DEPTH_BUFFER_BIT);
  glClearDepth(1.0);
  fb->unbind();
  Texture* depth = fb->getDepthTexture();
  EXPECT_EQ(depth->getFormat(), TextureFormat::DEPTH32_FLOAT);
  auto view = viewOf(depth);
  const TextureReadback back = device().readTexture(view.get());
  ASSERT_EQ(back.componentCount, 1u);
  EXPECT_EQ(back.data, std::vector<float>(16, 0.25f));

  // Sampled through a full-screen pass, the swizzle gives (d, d, d, 1).
  auto groupLayout = device().createBindGroupLayout(
      {{{0, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT, TextureFormat::UNDEFINED, TextureSampleType::DEPTH},
        {1, BindingType::SAMPLER}},
       ""});
  auto layout = device().createPipelineLayout({{groupLayout.get()}, ""});
  const char* fragment = R"(#version 410 core
uniform sampler2D hx_g0_b0;
out vec4 color;
void main() { color = texture(hx_g0_b0, vec2(0.5)); }
)";
  auto pipeline = makePipeline(kFullscreenVertex, fragment, TextureFormat::RGBA8_UNORM, {}, layout.get());
  SamplerDesc nearest;
  nearest.min_filter = nearest.mag_filter = TextureFilter::NEAREST;
  auto sampler = device().createSampler(nearest);
  auto group = device().createBindGroup(
      {groupLayout.get(), {BindGroupEntry{0, nullptr, 0, 0, view.get(), nullptr}, BindGroupEntry{1, nullptr, 0, 0, nullptr, sampler.get()}}, ""});
  ColorTarget target = makeColorTarget(2, 2);
  auto encoder = device().createCommandEncoder();
  auto pass = encoder->beginRenderPass(target.target.get());
  pass->setViewport(0, 0, 2, 2, 0, 1);
  pass->setPipeline(pipeline.get());
  pass->setBindGroup(0, group.get());
  pass->draw(3, 1, 0, 0);
  pass->end();
  submit(*encoder);
  // A depth of 0.25 becomes 0.25 * 255 = 63.75, stored as 64 in red, green and blue; alpha 1 gives
  // 255. Without the swizzle, depth would arrive in red alone.
  EXPECT_EQ(readPixel(target.texture.get(), 1, 1), (std::array<uint8_t, 4>{64, 64, 64, 255}));
}

TEST_F(OpenGLFramebuffers, ReadTextureRefusals) {
  auto plain = makeTexture(4, 4, TextureFormat::RGBA8_UNORM);
  TextureResourceDesc noCopy{};
  noCopy.width = noCopy.height = 4;
  noCopy.format = TextureFormat::RGBA8_UNORM;
  noCopy.usage = TextureUsage::TEXTURE_BINDING;
  auto sampledOnly = device().createTexture(noCopy, nullptr);
  auto sampledView = viewOf(sampledOnly.get());
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { device().readTexture(sampledView.get()); }),
            "readTexture requires CopySrc texture usage");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { device().readTexture(nullptr); }),
            "readTexture requires an OpenGL texture view");
  // A multisampled texture is refused before GL sees it: no error is queued.
  TextureResourceDesc msaa = noCopy;
  msaa.sampleCount = 4;
  // COPY_SRC is included so that the usage check passes and the refusal must come from the
  // framebuffer completeness check.
  msaa.usage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC;
  auto multisampled = device().createTexture(msaa, nullptr);
  auto msaaView = viewOf(multisampled.get());
  // glGetError returns one recorded error per call, so the loop runs until none is left; otherwise
  // an older error would fail the check after the refused read.
  while (glGetError() != GL_NO_ERROR) {
  }
  EXPECT_EQ(messageOf<std::runtime_error>([&] { device().readTexture(msaaView.get()); }),
            "readTexture framebuffer is incomplete");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // An RGBA8 texture reads back four floats per pixel in [0, 1].
  auto plainView = viewOf(plain.get());
  EXPECT_EQ(device().readTexture(plainView.get()).data.size(), 64u);
}

}  // namespace
}  // namespace HX::Test
