// Textures from image files and cube maps: what the files hold comes back
// through sampling, exactly.

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "backend/opengl_texture.h"
#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;
using Rgba = std::array<uint8_t, 4>;

// Entries follow GL's cube face order +X, -X, +Y, -Y, +Z, -Z. All six differ, so a swapped face
// shows, and each channel is 0 or 255, which passes through normalised floats unchanged.
constexpr std::array<Rgba, 6> kFaceColors{{{255, 0, 0, 255},
                                           {0, 255, 0, 255},
                                           {0, 0, 255, 255},
                                           {255, 255, 0, 255},
                                           {255, 0, 255, 255},
                                           {0, 255, 255, 255}}};

// Writes image files and draws the loaded textures, so a test can compare what a shader samples
// with what the file holds. drawAndRead() is the shared path; sampleFaces() feeds it a cube map
// and writeCross() makes the image for one.
class OpenGLImageTextures : public GLDeviceTest {
 public:
  std::string writePng(const std::string& name, int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    const std::string path = (dir_.path() / name).string();
    // Rows are written tightly, w * channels bytes apart, so the vector must hold h times that. A
    // failed write is recorded but does not stop the test, and a repeated name overwrites the
    // earlier file.
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, channels, pixels.data(), w * channels), 0);
    return path;
  }

  // Draws `texture` with a full-screen NEAREST pass into a COPY_SRC target of
  // the given size; `fragment` samples hx_g0_b0 (dimension `dim`).
  TextureReadback drawAndRead(Texture* texture, int w, int h, const std::string& fragment,
                              TextureViewDimension dim = TextureViewDimension::D2) {
    TextureViewDesc viewDesc;
    viewDesc.dimension = dim;
    viewDesc.arrayLayerCount = texture->getDepthOrArrayLayers();
    auto view = device().createTextureView(texture, viewDesc);
    BindGroupLayoutEntry textureEntry{0, BindingType::SAMPLED_TEXTURE};
    textureEntry.viewDimension = dim;
    auto groupLayout = device().createBindGroupLayout({{textureEntry, {1, BindingType::SAMPLER}}, ""});
    auto layout = device().createPipelineLayout({{groupLayout.get()}, ""});
    auto pipeline = makePipeline(kFullscreenVertex, fragment, TextureFormat::RGBA8_UNORM, {}, layout.get());
    SamplerDesc nearest;
    nearest.min_filter = nearest.mag_filter = TextureFilter::NEAREST;
    nearest.wrap_u = nearest.wrap_v = TextureWrap::CLAMP_TO_EDGE;
    auto sampler = device().createSampler(nearest);
    auto group = device().createBindGroup({groupLayout.get(),
                                           {BindGroupEntry{0, nullptr, 0, 0, view.get(), nullptr},
                                            BindGroupEntry{1, nullptr, 0, 0, nullptr, sampler.get()}},
                                           ""});
    ColorTarget target = makeColorTarget(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    auto encoder = device().createCommandEncoder();
    auto pass = encoder->beginRenderPass(target.target.get());
    pass->setViewport(0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1);
    pass->setPipeline(pipeline.get());
    pass->setBindGroup(0, group.get());
    pass->draw(3, 1, 0, 0);
    pass->end();
    submit(*encoder);
    return device().readTexture(target.view.get());
  }

  static Rgba toBytes(const TextureReadback& r, size_t pixel) {
    Rgba c{};
    // Adding 0.5 rounds to the nearest byte. A stored 100 may come back as 99.99999 after the
    // division by 255 and the multiplication, and plain truncation would make it 99.
    for (size_t k = 0; k < 4; ++k) c[k] = static_cast<uint8_t>(r.data[pixel * 4 + k] * 255.0f + 0.5f);
    return c;
  }

  // A cross image of w x h whose face cells (in face order) hold kFaceColors.
  std::string writeCross(int w, int h, bool vertical) {
    const int face = vertical ? w / 3 : w / 4;
    // Each cell is {column, row} in units of one face. The layouts differ only in the last face:
    // -Z sits right of +Z at {3, 1} in the horizontal cross and at the bottom, {1, 3}, in the
    // vertical one.
    const std::array<std::array<int, 2>, 6> cells =
        vertical ? std::array<std::array<int, 2>, 6>{{{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {1, 3}}}
                 : std::array<std::array<int, 2>, 6>{{{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {3, 1}}};
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0);
    for (size_t f = 0; f < 6; ++f) {
      for (int y = 0; y < face; ++y) {
        for (int x = 0; x < face; ++x) {
          // For face 0 of the 1024 x 768 cross the cell is {2, 1} and a face is 256 wide, so its
          // first byte is at (256 * 1024 + 512) * 4 = 1050624. Cells outside the six faces stay
          // zero, a value no face colour has.
          const size_t i = (static_cast<size_t>(cells[f][1] * face + y) * w + cells[f][0] * face + x) * 4;
          std::copy(kFaceColors[f].begin(), kFaceColors[f].end(), pixels.begin() + static_cast<ptrdiff_t>(i));
        }
      }
    }
    return writePng("cross.png", w, h, 4, pixels);
  }

  // Samples a cube map along +X ... -Z into a 6 x 1 target.
  std::vector<Rgba> sampleFaces(Texture* cube) {
    // Pixel centres lie at x = 0.5 to 5.5, so the cast gives indices 0 to 5 and target pixel i
    // holds face i. Each direction points at a face centre, so a face of one colour is enough to
    // identify it.
    const char* fragment = R"(#version 410 core
uniform samplerCube hx_g0_b0;
out vec4 color;
void main() {
  vec3 d[6] = vec3[6](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1));
  color = texture(hx_g0_b0, d[int(gl_FragCoord.x)]);
}
)";
    const TextureReadback r = drawAndRead(cube, 6, 1, fragment, TextureViewDimension::CUBE);
    std::vector<Rgba> faces;
    for (size_t i = 0; i < 6; ++i) faces.push_back(toBytes(r, i));
    return faces;
  }

  TempDir dir_;
};

// gl_FragCoord holds pixel centres, so with a target of the texture's size each fragment hits one
// texel centre: for width 64, x = 0 samples at 0.5 / 64. Target row 0 therefore shows texture row
// 0.
const char* kSample2D = R"(#version 410 core
uniform sampler2D hx_g0_b0;
out vec4 color;
void main() { color = texture(hx_g0_b0, gl_FragCoord.xy / vec2(textureSize(hx_g0_b0, 0))); }
)";

TEST_F(OpenGLImageTextures, PngRoundTripsThroughAFullScreenPass) {
  constexpr int kW = 64;
  constexpr int kH = 48;
  std::vector<uint8_t> pattern(kW * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Cells are 8 x 6 pixels and step through four colours; at (8, 6) the index is 2, blue.
      // There are 8 rows of cells, an even number, so a vertical flip changes every pixel and
      // cannot go unnoticed.
      const Rgba c = kFaceColors[static_cast<size_t>((x / 8 + y / 6) % 4)];
      std::copy(c.begin(), c.end(), pattern.begin() + (y * kW + x) * 4);
    }
  }
  const std::string path = writePng("pattern.png", kW, kH, 4, pattern);
  auto& profile = *device().profileContext();
  // The upload counter belongs to the active frame, so the frame has to be open before the texture
  // is created. The expected 64 * 48 * 4 = 12288 bytes are level 0 alone.
  profile.beginFrame(1, 1, BackendType::OPENGL);
  auto texture = device().createTexture(path, false);
  EXPECT_EQ(profile.activeFrame()->counters.texture_upload_bytes, uint64_t{kW} * kH * 4);
  profile.cancelFrame();
  ASSERT_EQ(texture->getWidth(), kW);
  EXPECT_EQ(texture->getUsage(), TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST);
  const TextureReadback r = drawAndRead(texture.get(), kW, kH, kSample2D);
  // Unflipped, file row 0 lands in GL row 0, which readTexture returns first.
  size_t wrong = 0;
  for (size_t i = 0; i < static_cast<size_t>(kW * kH); ++i) {
    wrong += toBytes(r, i) != Rgba{pattern[i * 4], pattern[i * 4 + 1], pattern[i * 4 + 2], pattern[i * 4 + 3]};
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(OpenGLImageTextures, NarrowRgbAndGreyAlphaImagesUploadExactly) {
  // Width 3 RGB: rows of 9 bytes, not padded to 12.
  const std::vector<uint8_t> rgb{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
  // With GL's default unpack alignment of 4 the second row would be read from byte 12 instead of
  // 9, and past the end of the 18 bytes. The file has no alpha, so sampling yields 255.
  auto texture = device().createTexture(writePng("rgb.png", 3, 2, 3, rgb), false);
  const TextureReadback r = drawAndRead(texture.get(), 3, 2, kSample2D);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(toBytes(r, i), (Rgba{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255})) << i;

  // Grey with alpha is expanded to RGBA (and said so on stderr).
  const std::vector<uint8_t> greyAlpha{200, 100, 50, 255};
  auto ga = device().createTexture(writePng("ga.png", 2, 1, 2, greyAlpha), false);
  EXPECT_EQ(takeStderr(), "Unsupported channel count: 2\n");
  const TextureReadback g = drawAndRead(ga.get(), 2, 1, kSample2D);
  EXPECT_EQ(toBytes(g, 0), (Rgba{200, 200, 200, 100}));
  EXPECT_EQ(toBytes(g, 1), (Rgba{50, 50, 50, 255}));
}

// Level 0 of a 2D texture, GL rows bottom first.
std::vector<uint8_t> level0(Texture& texture) {
  std::vector<uint8_t> rgba(static_cast<size_t>(texture.getWidth()) * texture.getHeight() * 4);
  texture.bind(0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  texture.unbind();
  return rgba;
}

GLint parameter(Texture& texture, GLenum name) {
  GLint value = 0;
  texture.bind(0);
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  texture.unbind();
  return value;
}

TEST_F(OpenGLImageTextures, PathFormsApplyTheirFlipAndSampling) {
  // File row 0 (the top) red, row 1 green.
  const std::string path = writePng("rows.png", 1, 2, 3, {255, 0, 0, 0, 255, 0});
  SamplerDesc clamped;
  // The two wrap modes differ so that exchanging S and T would be caught.
  clamped.wrap_u = TextureWrap::CLAMP_TO_EDGE;
  clamped.wrap_v = TextureWrap::MIRRORED_REPEAT;
  clamped.min_filter = TextureFilter::NEAREST;
  clamped.mag_filter = TextureFilter::NEAREST;
  struct Case {
    std::unique_ptr<Texture> texture;
    GLint wrapS, wrapT, minFilter, magFilter;
    uint8_t bottomRed;
  };
  // The cases cover the overload without sampling arguments, the one with a SamplerDesc and the
  // one with GL enums passed as floats, where one wrap value serves both axes. Unflipped, the red
  // file row is GL row 0 and its first byte is 255; flipped, the green row is there and the byte
  // is 0.
  Case cases[] = {
      {device().createTexture(path, false), GL_REPEAT, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 255},
      {device().createTexture(path, true, clamped), GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT, GL_NEAREST, GL_NEAREST, 0},
      {device().createTexture(path, true, float(GL_CLAMP_TO_EDGE), float(GL_NEAREST_MIPMAP_NEAREST), float(GL_LINEAR)),
       GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Texture& t = *cases[i].texture;
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_S), cases[i].wrapS) << i;
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_T), cases[i].wrapT) << i;
    EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), cases[i].minFilter) << i;
    EXPECT_EQ(parameter(t, GL_TEXTURE_MAG_FILTER), cases[i].magFilter) << i;
    EXPECT_EQ(level0(t)[0], cases[i].bottomRed) << i;  // flipped, the green row comes first
    EXPECT_EQ(t.getFormat(), TextureFormat::RGBA8_UNORM);
  }
}

TEST_F(OpenGLImageTextures, MissingImageGivesAnEmptyTexture) {
  const std::string path = (dir_.path() / "missing.png").string();
  while (glGetError() != GL_NO_ERROR) {
  }
  auto texture = device().createTexture(path, true);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::string err = takeStderr();
  // Searching backwards from position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(err.rfind("Failed to load texture '" + path + "': ", 0), 0u) << err;
  EXPECT_GT(err.size(), ("Failed to load texture '" + path + "': \n").size());  // stb's reason follows
  // A missing file still returns a texture object; its zero size is what tells a caller that
  // loading failed.
  EXPECT_EQ(texture->getWidth(), 0);
  EXPECT_EQ(texture->getHeight(), 0);
}

// Every texture decode goes through the image-file check: a PNG whose IDAT
// chunk declares 2 GB the file does not hold (which made the decoder allocate
// the 2 GB first) takes each path's failure, with the check's reason.
TEST_F(OpenGLImageTextures, HostileImagesAreRefusedBeforeDecoding) {
  const std::string path = writePng("hostile.png", 4, 4, 4, std::vector<uint8_t>(64, 200));
  std::string png;
  {
    std::ifstream in(path, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A PNG chunk is a 4-byte big-endian length, a 4-byte type and then the data, so the length
  // starts four bytes before the type. After the 8-byte signature and the 25-byte IHDR chunk that
  // is byte 33.
  const size_t type = png.find("IDAT");
  ASSERT_NE(type, std::string::npos);
  png.replace(type - 4, 4, std::string("\x7f\xff\xff\xf0", 4));
  // Keeping 16 bytes from the type leaves the 4 type bytes and 12 more, the count in the message.
  // The length written above, 0x7ffffff0, is 2147483632. The temporary stream closes at the end of
  // the statement, so the file is complete before it is loaded.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << png.substr(0, type + 16);
  const std::string reason = "PNG chunk 'IDAT' at byte 33 declares 2147483632 bytes, but only 12 follow";

  auto texture = device().createTexture(path, false);
  EXPECT_EQ(texture->getWidth(), 0);
  EXPECT_EQ(takeStderr(), "Failed to load texture '" + path + "': " + reason + "\n");

  EXPECT_EQ(device().createCubemapTexture(path), nullptr);
  EXPECT_EQ(takeStderr(), "Cubemap load failed: " + path + ": " + reason + "\n");

  std::vector<std::string> faces(6, writePng("face.png", 4, 4, 4, std::vector<uint8_t>(64, 200)));
  // The other five faces are good files, so the message must name index 2, counted from zero, and
  // one bad face fails the whole cube map.
  faces[2] = path;
  EXPECT_EQ(device().loadCubemap(faces), 0u);
  EXPECT_EQ(takeStderr(), "loadCubemap: failed to load face 2: " + path + ": " + reason + "\n");
}

TEST_F(OpenGLImageTextures, CrossImagesGiveFacesInOrder) {
  struct Case {
    int w, h;
    bool vertical;
  };
  for (const Case c : {Case{1024, 768, false}, Case{768, 1024, true}}) {
    // Both shapes give 256-pixel faces, 1024 / 4 and 768 / 3. The second round overwrites
    // cross.png, so each cube has to be loaded before writeCross() runs again.
    auto cube = device().createCubemapTexture(writeCross(c.w, c.h, c.vertical));
    ASSERT_NE(cube, nullptr) << c.w;
    EXPECT_EQ(cube->getWidth(), 256);
    EXPECT_EQ(cube->getHeight(), 256);
    EXPECT_EQ(cube->getDepthOrArrayLayers(), 6u);
    EXPECT_EQ(sampleFaces(cube.get()), std::vector<Rgba>(kFaceColors.begin(), kFaceColors.end())) << c.w;
  }
}

TEST_F(OpenGLImageTextures, BadCubemapsAreRefusedWithALine) {
  // Taken as a cross of 4 by 3 cells, 1000 x 1000 gives cells of 250 by about 333, hence the
  // refusal after the fallback.
  EXPECT_EQ(device().createCubemapTexture(writeCross(1000, 1000, false)), nullptr);
  const std::string err = takeStderr();
  EXPECT_EQ(err.rfind("Cubemap: unexpected aspect 1000x1000, assuming horizontal cross\n", 0), 0u) << err;
  EXPECT_NE(err.find("not square"), std::string::npos) << err;

  std::vector<std::string> five(5, writePng("square.png", 4, 4, 4, std::vector<uint8_t>(64, 200)));
  EXPECT_EQ(device().createCubemapTexture(five), nullptr);
  EXPECT_EQ(takeStderr(), "loadCubemap: expected 6 paths, got 5\n");

  five.push_back((dir_.path() / "missing.png").string());
  EXPECT_EQ(device().loadCubemap(five), 0u);
  EXPECT_EQ(takeStderr(), "loadCubemap: failed to load face 5: " + five[5] + ": can't fopen\n");
  // A face of another size is refused before GL sees it.
  five[5] = writePng("small.png", 2, 2, 4, std::vector<uint8_t>(16, 9));
  while (glGetError() != GL_NO_ERROR) {
  }
  EXPECT_EQ(device().loadCubemap(five), 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(takeStderr(), "loadCubemap: face 5 (" + five[5] + ") is 2x2, faces must be square and of one size\n");
  EXPECT_EQ(messageOf<std::invalid_argument>([] { OpenGLTexture(0u, 4, 4); }), "invalid OpenGL cubemap texture");
}

TEST_F(OpenGLImageTextures, SixFaceFilesAndCreationSerials) {
  std::vector<std::string> paths;
  for (size_t f = 0; f < 6; ++f) {
    std::vector<uint8_t> face;
    for (int i = 0; i < 4; ++i) face.insert(face.end(), kFaceColors[f].begin(), kFaceColors[f].end());
    paths.push_back(writePng("face" + std::to_string(f) + ".png", 2, 2, 4, face));
  }
  auto cube = device().createCubemapTexture(paths);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(sampleFaces(cube.get()), std::vector<Rgba>(kFaceColors.begin(), kFaceColors.end()));

  // GL reuses a deleted name; the creation serial never repeats.
  auto first = makeTexture(2, 2, TextureFormat::RGBA8_UNORM);
  const uint64_t serial = static_cast<OpenGLTexture&>(*first).creationSerial();
  // The first texture has to be gone before the second is made, otherwise GL could not hand out
  // its name again and the serial would not be put to the test.
  first.reset();
  auto second = makeTexture(2, 2, TextureFormat::RGBA8_UNORM);
  EXPECT_GT(static_cast<OpenGLTexture&>(*second).creationSerial(), serial);
}

}  // namespace
}  // namespace HX::Test
