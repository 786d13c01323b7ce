// What recorded passes put into their targets, read back pixel by pixel.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;
using Rgba = std::array<uint8_t, 4>;

// Records passes through the device's encoders, submits them and compares texels read back from
// the target textures with values worked out by hand. The tests build up from one solid draw to
// load operations, an indexed instanced quad with bind groups, a multisample resolve and the
// encoding of sRGB targets. Nothing reaches a texture until submit() replays the recording, so a
// read always follows the submit. Expected 8-bit values are the shader's or clear's floats scaled
// by 255 and rounded.
class OpenGLPixels : public GLDeviceTest {};

TEST_F(OpenGLPixels, FullScreenTriangleFillsEveryPixel) {
  ColorTarget t = makeColorTarget();
  auto pipeline = makePipeline(kFullscreenVertex, solidFragment(0.25f, 0.5f, 0.75f, 1.0f));
  auto encoder = device().createCommandEncoder();
  recordFullscreen(*encoder, t.target.get(), pipeline.get());
  submit(*encoder);

  // 64 x 64 pixels of 4 bytes, 16384 in all; makeColorTarget() without arguments gives a target of
  // this size.
  std::vector<uint8_t> pixels(64 * 64 * 4);
  GLuint fbo = 0;
  // A temporary read framebuffer fetches the whole image with one glReadPixels. A row is 64 x 4 =
  // 256 bytes, a multiple of the default pack alignment of 4, so the rows are tightly packed.
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         static_cast<GLuint>(t.texture->getNativeHandle()), 0);
  glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  // Wrong pixels are counted and checked once, so a broken draw gives one failure instead of up to
  // 4096.
  size_t wrong = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // 0.25, 0.5 and 0.75 times 255 are 63.75, 127.5 and 191.25, stored as 64, 128 and 191.
    wrong += Rgba{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]} != Rgba{64, 128, 191, 255};
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(OpenGLPixels, LoadedPassDrawsOverTheClearOfTheFirst) {
  ColorTarget clearRed = makeColorTarget(64, 64, TextureFormat::RGBA8_UNORM, LoadOp::CLEAR, {1, 0, 0, 1});
  // The copied descriptor still names the same texture view, so both render targets write one
  // texture and differ just in the load operation. clearRed must stay alive while the second
  // target is used.
  RenderPassDesc loadDesc = clearRed.target->getDesc();
  loadDesc.colorAttachments[0].loadOp = LoadOp::LOAD;
  auto load = device().createRenderTarget(loadDesc);
  // The lower-left half of the target: (-1,-1), (1,-1), (-1,1).
  const char* lowerLeft = R"(#version 410 core
void main() {
  vec2 p[3] = vec2[3](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));
  gl_Position = vec4(p[gl_VertexID], 0.0, 1.0);
}
)";
  auto green = makePipeline(lowerLeft, solidFragment(0, 1, 0, 1));
  auto encoder = device().createCommandEncoder();
  // A pass without draws still performs its clear. It is recorded first in the same encoder, so
  // the red is in place when the second pass loads.
  encoder->beginRenderPass(clearRed.target.get())->end();
  auto pass = encoder->beginRenderPass(load.get());
  pass->setViewport(0, 0, 64, 64, 0, 1);
  pass->setPipeline(green.get());
  pass->draw(3, 1, 0, 0);
  pass->end();
  submit(*encoder);
  // The triangle's long edge runs where x + y = 64. Pixel (8, 8) sums to 16 and is covered; (56,
  // 56) sums to 112 and must keep the loaded red.
  EXPECT_EQ(readPixel(clearRed.texture.get(), 8, 8), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(readPixel(clearRed.texture.get(), 56, 56), (Rgba{255, 0, 0, 255}));
}

// Two instances of an indexed quad, moved by a per-instance offset, coloured
// by a group-0 uniform block times a NEAREST-sampled 2x2 texture of group 1.
TEST_F(OpenGLPixels, IndexedInstancedQuadWithUniformBlockAndSampledTexture) {
  ColorTarget t = makeColorTarget(64, 64, TextureFormat::RGBA8_UNORM, LoadOp::CLEAR, {0, 0, 0, 1});
  // A quad covering [-1, -0.5] x [-1, 1] in clip space; uv across it.
  const std::vector<float> vertices = {-1, -1, 0, 0, -0.5f, -1, 1, 0, -0.5f, 1, 1, 1, -1, 1, 0, 1};
  // Two triangles, 0-1-2 and 0-2-3, share the diagonal of the four vertices.
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  const std::vector<float> offsets = {0.0f, 1.0f};  // instance 1 moves right by half the target
  // Halving green alone tells the tint apart from the texture: green 255 becomes 128 while red and
  // blue pass through unchanged.
  const std::array<float, 4> tint = {1.0f, 0.5f, 1.0f, 1.0f};
  // Texels: bottom row red, green; top row blue, white.
  const std::array<uint8_t, 16> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

  // Sizes are in bytes: 16 floats make 64, the six 16-bit indices 12 and the two instance offsets
  // 8.
  auto vbo = device().createBuffer({vertices.size() * 4, BufferUsage::VERTEX, "quad"}, vertices.data());
  auto ibo = device().createBuffer({indices.size() * 2, BufferUsage::INDEX, "quad_indices"}, indices.data());
  auto instances = device().createBuffer({offsets.size() * 4, BufferUsage::VERTEX, "offsets"}, offsets.data());
  auto ubo = device().createBuffer({sizeof(tint), BufferUsage::UNIFORM, "tint"}, tint.data());
  auto texture = makeTexture(2, 2, TextureFormat::RGBA8_UNORM, 1, texels.data());
  auto view = viewOf(texture.get());
  // NEAREST returns one whole texel without mixing neighbours, which is what allows exact color
  // comparisons below.
  auto sampler = device().createSampler({TextureWrap::CLAMP_TO_EDGE, TextureWrap::CLAMP_TO_EDGE,
                                         TextureFilter::NEAREST, TextureFilter::NEAREST, "nearest"});

  BindGroupLayoutDesc frameLayoutDesc;
  frameLayoutDesc.entries.push_back({0, BindingType::UNIFORM_BUFFER});
  auto frameLayout = device().createBindGroupLayout(frameLayoutDesc);
  BindGroupLayoutDesc materialLayoutDesc;
  materialLayoutDesc.entries.push_back({0, BindingType::SAMPLED_TEXTURE});
  materialLayoutDesc.entries.push_back({1, BindingType::SAMPLER});
  auto materialLayout = device().createBindGroupLayout(materialLayoutDesc);
  // The position in this list is the group index, so the frame layout becomes group 0 and the
  // material layout group 1. The shader's block hx_g0_b0 and sampler hx_g1_b0 and the
  // setBindGroup() calls depend on that order.
  auto layout = device().createPipelineLayout({{frameLayout.get(), materialLayout.get()}, "quad_layout"});

  BindGroupDesc frameGroupDesc{frameLayout.get(), {}, "frame"};
  frameGroupDesc.entries.push_back(BindGroupEntry{0, ubo.get(), 0, 0, nullptr, nullptr});
  auto frameGroup = device().createBindGroup(frameGroupDesc);
  BindGroupDesc materialGroupDesc{materialLayout.get(), {}, "material"};
  // The sampler is added before the texture although the layout lists them the other way round;
  // entries are matched by binding number.
  materialGroupDesc.entries.push_back(BindGroupEntry{1, nullptr, 0, 0, nullptr, sampler.get()});
  materialGroupDesc.entries.push_back(BindGroupEntry{0, nullptr, 0, 0, view.get(), nullptr});
  auto materialGroup = device().createBindGroup(materialGroupDesc);

  const char* vertex = R"(#version 410 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in float offset;
out vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.x + offset, position.y, 0.0, 1.0);
}
)";
  const char* fragment = R"(#version 410 core
layout(std140) uniform hx_g0_b0 { vec4 tint; };
uniform sampler2D hx_g1_b0;
in vec2 vUv;
out vec4 color;
void main() { color = tint * texture(hx_g1_b0, vUv); }
)";
  // Each vertex is four floats, 16 bytes: position at offset 0 and uv at offset 8.
  VertexBufferLayout quadLayout{16, VertexStepMode::VERTEX,
                                {{VertexFormat::FLOAT32_X2, 0, 0}, {VertexFormat::FLOAT32_X2, 8, 1}}};
  // With the INSTANCE step the offset advances once per instance, so all vertices of one quad
  // share a value. Location 2 follows the two locations of the quad layout.
  VertexBufferLayout instanceLayout{4, VertexStepMode::INSTANCE, {{VertexFormat::FLOAT32, 0, 2}}};
  auto pipeline = makePipeline(vertex, fragment, TextureFormat::RGBA8_UNORM, {quadLayout, instanceLayout}, layout.get());

  auto encoder = device().createCommandEncoder();
  auto pass = encoder->beginRenderPass(t.target.get());
  pass->setViewport(0, 0, 64, 64, 0, 1);
  // The pipeline has to be set before groups and buffers: those setters refuse to run without one.
  // Slots 0 and 1 below follow the order of the vertex layouts given to makePipeline().
  pass->setPipeline(pipeline.get());
  pass->setBindGroup(0, frameGroup.get());
  pass->setBindGroup(1, materialGroup.get());
  pass->setVertexBuffer(0, vbo.get(), 0);
  pass->setVertexBuffer(1, instances.get(), 0);
  pass->setIndexBuffer(ibo.get(), IndexFormat::UINT16, 0);
  pass->drawIndexed(6, 2, 0, 0, 0);
  pass->end();
  submit(*encoder);

  // Each quad is 16 pixels wide: instance 0 covers x 0..15, instance 1 x 32..47.
  const Rgba red{255, 0, 0, 255}, halfGreen{0, 128, 0, 255}, blue{0, 0, 255, 255}, tintedWhite{255, 128, 255, 255};
  // Columns 4 and 12 of a 16-pixel quad have u = 4.5/16 = 0.28 and 12.5/16 = 0.78, the left and
  // right texel. Rows 16 and 48 of 64 give v of about 0.26 and 0.76, the bottom and top row.
  for (int base : {0, 32}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(readPixel(t.texture.get(), base + 4, 16), red);
    EXPECT_EQ(readPixel(t.texture.get(), base + 12, 16), halfGreen);
    EXPECT_EQ(readPixel(t.texture.get(), base + 4, 48), blue);
    EXPECT_EQ(readPixel(t.texture.get(), base + 12, 48), tintedWhite);
  }
  // Columns 24 and 56 lie in the gaps beside the two quads, so the clear color must survive there.
  EXPECT_EQ(readPixel(t.texture.get(), 24, 16), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(readPixel(t.texture.get(), 56, 48), (Rgba{0, 0, 0, 255}));
}

TEST_F(OpenGLPixels, MultisampledClearResolvesIntoSingleSampleTarget) {
  auto msaa = makeTexture(16, 16, TextureFormat::RGBA16_FLOAT, 4);
  auto resolved = makeTexture(16, 16, TextureFormat::RGBA16_FLOAT);
  auto msaaView = viewOf(msaa.get());
  auto resolvedView = viewOf(resolved.get());
  RenderPassDesc desc;
  ColorAttachmentDesc color;
  color.view = msaaView.get();
  color.resolveTarget = resolvedView.get();
  color.loadOp = LoadOp::CLEAR;
  color.clearColor = {1, 0, 0, 1};
  desc.colorAttachments.push_back(color);
  auto target = device().createRenderTarget(desc);
  // The render target takes its sample count from the multisampled attachment, not from the
  // single-sample resolve target.
  EXPECT_EQ(target->getSampleCount(), 4u);
  auto encoder = device().createCommandEncoder();
  // No draw is needed: ending the pass must be enough to clear and then resolve into the second
  // texture.
  encoder->beginRenderPass(target.get())->end();
  submit(*encoder);
  // 0 and 1 are exact in a 16-bit float, so the comparison needs no tolerance.
  EXPECT_EQ(readPixelFloat(resolved.get(), 8, 8), (std::array<float, 4>{1, 0, 0, 1}));
}

struct EncodingCase {
  TextureFormat format;
  uint8_t stored;  // of the linear value 0.2
};

class OpenGLWriteEncoding : public GLDeviceTest, public ::testing::WithParamInterface<EncodingCase> {};

// sRGB attachments store clears and draws sRGB-encoded (0.2 -> 124), other
// formats as given (0.2 -> 51); submission leaves the encoding switch as it
// found it.
TEST_P(OpenGLWriteEncoding, ClearsAndDrawsStoreTheFormatsEncoding) {
  const EncodingCase& c = GetParam();
  // The same linear value goes in by two routes, as a clear color here and as shader output below.
  // A format whose draws were encoded but whose clears were not would pass one check and fail the
  // other.
  ColorTarget cleared = makeColorTarget(4, 4, c.format, LoadOp::CLEAR, {0.2f, 0.2f, 0.2f, 1.0f});
  ColorTarget drawn = makeColorTarget(4, 4, c.format);
  auto pipeline = makePipeline(kFullscreenVertex, solidFragment(0.2f, 0.2f, 0.2f, 1.0f), c.format);
  auto encoder = device().createCommandEncoder();
  encoder->beginRenderPass(cleared.target.get())->end();
  recordFullscreen(*encoder, drawn.target.get(), pipeline.get());
  submit(*encoder);
  // The switch has to be off again even after a pass into an sRGB target.
  EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
  for (Texture* texture : {cleared.texture.get(), drawn.texture.get()}) {
    const Rgba texel = readPixel(texture, 0, 0);
    // 0.2 x 255 is 51. The sRGB curve gives 1.055 x 0.2^(1/2.4) - 0.055, about 0.4845, which
    // scales to 123.5. One step of tolerance absorbs the driver's rounding.
    EXPECT_NEAR(texel[0], c.stored, 1);
    EXPECT_NEAR(texel[2], c.stored, 1);
    // Alpha is not sRGB-encoded, so 1.0 is 255 in both formats.
    EXPECT_EQ(texel[3], 255);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, OpenGLWriteEncoding,
                         ::testing::Values(EncodingCase{TextureFormat::RGBA8_UNORM, 51},
                                           EncodingCase{TextureFormat::RGBA8_UNORM_SRGB, 124}),
                         [](const auto& info) {
                           // One comparison tells the two names apart, so a further format needs a
                           // branch of its own here: gtest wants distinct names within an
                           // instantiation.
                           return info.param.format == TextureFormat::RGBA8_UNORM ? std::string("Unorm")
                                                                                   : std::string("Srgb");
                         });

}  // namespace
}  // namespace HX::Test
