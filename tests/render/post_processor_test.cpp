// Post-processor on the OpenGL device: every tone-mapping curve against the
// formulas on the half-rounded inputs, the bloom chain's nine-tap blur and its
// buffers, and the calls refused or ignored outside a usable state.

#include "render/post_processor.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "overlay_fixture.h"

namespace HX::Test {
namespace {

using Backend::TextureFormat;

// Renders small half-float images through the post-processor and compares the read-back with
// values worked out on the CPU. A test builds its source with constant, dots or halfTexture, calls
// init with a size, runs process, then reads the 8-bit result or, for bloom, the float composite,
// bright-extract and blur buffers, where values above 1 survive. Init has to come before process,
// resize and getResult. The weights here are the centre tap and the four offsets to either side:
// 0.227027 + 2 × 0.3864862 = 0.9999994, so a blur pass keeps the total brightness.
constexpr std::array<float, 5> kWeights = {0.227027f, 0.1945946f, 0.1216216f, 0.054054f, 0.016216f};

// The tone curves of the shader, per channel (ACES_FITTED mixes channels).
std::array<float, 3> toneMapReference(std::array<float, 3> c, float gamma, int mode, float exposure) {
  std::array<float, 3> x{c[0] * exposure, c[1] * exposure, c[2] * exposure};
  // Starts from the unexposed input, so mode 0 and modes above 4 fall through every branch below
  // and ignore exposure.
  std::array<float, 3> m = c;
  const auto each = [&](auto f) {
    for (int i = 0; i < 3; ++i) m[i] = f(x[i]);
  };
  if (mode == 1) each([](float v) { return v / (v + 1.0f); });
  if (mode == 2) each([](float v) { return 1.0f - std::exp(-v); });
  if (mode == 3) {
    each([](float v) { return std::clamp(v * (2.51f * v + 0.03f) / (v * (2.43f * v + 0.59f) + 0.14f), 0.0f, 1.0f); });
  }
  // Mixes the channels with one matrix, bends each mixed value, then mixes back with a second. All
  // of v has to be ready before the last loop, because each output row reads all three entries.
  // Both matrices have rows summing to about 1, so grey stays grey: (1, 1, 1) gives about 0.619 in
  // each channel.
  if (mode == 4) {
    const float in[3][3] = {
        {0.59719f, 0.35458f, 0.04823f}, {0.07600f, 0.90834f, 0.01566f}, {0.02840f, 0.13383f, 0.83777f}};
    const float out[3][3] = {
        {1.60475f, -0.53108f, -0.07367f}, {-0.10208f, 1.10813f, -0.00605f}, {-0.00327f, -0.07276f, 1.07602f}};
    std::array<float, 3> v{};
    for (int r = 0; r < 3; ++r) v[r] = in[r][0] * x[0] + in[r][1] * x[1] + in[r][2] * x[2];
    for (float& e : v) e = (e * (e + 0.0245786f) - 0.000090537f) / (e * (0.983729f * e + 0.4329510f) + 0.238081f);
    for (int r = 0; r < 3; ++r) m[r] = std::clamp(out[r][0] * v[0] + out[r][1] * v[1] + out[r][2] * v[2], 0.0f, 1.0f);
  }
  // Covers zero and negative gammas as well, so the division below can't be by zero.
  if (gamma < 0.01f) gamma = 1.0f;
  // Negative values are cut to 0 first, since pow of a negative base with a fractional exponent is
  // NaN.
  for (float& e : m) e = std::pow(std::max(e, 0.0f), 1.0f / gamma);
  return m;
}

// Gives each test a fresh post-processor that is constructed but not initialised, so that a test
// picks its own size and the calls made before init can be tested too.
class PostProcessorTest : public OverlayTest {
 public:
  void SetUp() override {
    OverlayTest::SetUp();
    post = std::make_unique<PostProcessor>();
  }
  void TearDown() override {
    // Destroyed ahead of the base teardown, the reverse of the order in SetUp.
    post.reset();
    OverlayTest::TearDown();
  }

  // A w × h RGBA16F image of `value` everywhere (alpha 1).
  std::unique_ptr<Backend::Texture> constant(uint32_t w, uint32_t h, float value) {
    std::vector<float> rgba(size_t{w} * h * 4, value);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 1.0f;
    return halfTexture(w, h, rgba);
  }

  // Black w × h with (value, value, value) at each of `pixels`.
  std::unique_ptr<Backend::Texture> dots(uint32_t w, uint32_t h, const std::vector<std::array<int, 2>>& pixels,
                                         float value) {
    // Pixel (x, y) starts at float (y * w + x) * 4: for (33, 25) in a 64 wide image that is 6532.
    // Alpha is set to 1 everywhere, and only the colour channels of the listed pixels are raised.
    std::vector<float> rgba(size_t{w} * h * 4, 0.0f);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 1.0f;
    for (const auto& [x, y] : pixels) {
      for (int c = 0; c < 3; ++c) rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = value;
    }
    return halfTexture(w, h, rgba);
  }

  // The 8-bit output value of the red channel at (x, y).
  int outputRed(int x, int y) {
    // Reads the whole result back on each call. The read-back gives the stored byte as a fraction
    // of 255, so scaling and rounding recover it: 0.75 stored as 191 comes back as 191.
    return static_cast<int>(std::lround(texel(read(post->getResult()), x, y)[0] * 255.0f));
  }

  std::unique_ptr<PostProcessor> post;
};

// Runs five modes, three exposures and two gammas over 256 texels. Red rises linearly, green with
// the square and blue falls, so the channels differ and a curve that mixes them is tested on
// unequal inputs. Texel (1, 2) has index 129 and t = 0.506, giving about (32.4, 16.4, 31.6).
TEST_F(PostProcessorTest, EveryToneCurveMatchesItsFormulaOnARamp) {
  constexpr uint32_t W = 64, H = 4;
  std::vector<float> rgba;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const float t = (static_cast<float>(x) + static_cast<float>(y) * W) / (W * H - 1);  // 0 .. 1
      rgba.insert(rgba.end(), {64.0f * t, 64.0f * t * t, 64.0f * (1.0f - t), 0.5f});
    }
  }
  auto source = halfTexture(W, H, rgba);
  post->init(device_.get(), W, H);
  for (int mode = 0; mode <= 4; ++mode) {
    for (const float exposure : {0.5f, 1.0f, 2.0f}) {
      for (const float gamma : {2.2f, 1.0f}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " exposure " + std::to_string(exposure) + " gamma " +
                     std::to_string(gamma));
        // The cast ties the mode numbers in toneMapReference to the enum's values; reordering the
        // enum would break the comparison.
        post->process(source.get(), gamma, static_cast<ToneMapMode>(mode), exposure, BloomConfig{});
        const auto out = read(post->getResult());
        // Mismatches are counted and checked once, so a wrong curve gives one failure per
        // combination rather than hundreds.
        int mismatches = 0;
        for (uint32_t y = 0; y < H; ++y) {
          for (uint32_t x = 0; x < W; ++x) {
            const float* in = rgba.data() + (y * W + x) * 4;
            // The reference gets the inputs as the half-float texture holds them; otherwise the
            // storage rounding would count as a curve error.
            const auto expected =
                toneMapReference({halfRounded(in[0]), halfRounded(in[1]), halfRounded(in[2])}, gamma, mode, exposure);
            const auto got = texel(out, x, y);
            // The 8-bit target clamps what OFF leaves above 1.
            for (int c = 0; c < 3; ++c) {
              // Allows one 8-bit step, plus a little for float error in the comparison itself.
              mismatches += std::abs(got[c] - std::min(expected[c], 1.0f)) > 1.0f / 255.0f + 1e-6f;
            }
            // Alpha has to come through as 0.5, with neither curve nor gamma applied.
            mismatches += std::abs(got[3] - 0.5f) > 1.0f / 255.0f;
          }
        }
        EXPECT_EQ(mismatches, 0);
      }
    }
  }
}

struct CurveCase {
  ToneMapMode mode;
  float exposure;
  float gamma;
  // Expected red byte of the output for an input of 1.
  int red;
};

// Adds the parameter through WithParamInterface because PostProcessorTest already derives from the
// test base class; TestWithParam would bring in a second one.
class PostProcessorConstant : public PostProcessorTest, public ::testing::WithParamInterface<CurveCase> {};

TEST_P(PostProcessorConstant, OneMapsToTheCurvesValue) {
  auto source = constant(4, 4, 1.0f);
  post->init(device_.get(), 4, 4);
  post->process(source.get(), GetParam().gamma, GetParam().mode, GetParam().exposure, BloomConfig{});
  EXPECT_EQ(outputRed(1, 2), GetParam().red);
}

// The expected bytes follow from the formulas at 1. REINHARD gives 0.5, and 0.5^(1/2.2) × 255 =
// 186; with gamma acting as 1 the same 0.5 gives 127.5, stored as 128. EXPONENTIAL gives 0.632 and
// so 207, ACES_NARKOWICZ 2.54 / 3.16 = 0.804 and so 231, ACES_FITTED 0.619 and so 205. Had mode 7
// applied its exposure of 0.25, the byte would be 64 and not 255.
INSTANTIATE_TEST_SUITE_P(
    Curves, PostProcessorConstant,
    ::testing::Values(
        CurveCase{ToneMapMode::REINHARD, 1.0f, 2.2f, 186}, CurveCase{ToneMapMode::EXPONENTIAL, 1.0f, 2.2f, 207},
        CurveCase{ToneMapMode::ACES_NARKOWICZ, 1.0f, 2.2f, 231}, CurveCase{ToneMapMode::ACES_FITTED, 1.0f, 2.2f, 205},
        CurveCase{ToneMapMode::OFF, 1.0f, 2.2f, 255},
        // OFF applies no exposure; gamma 0 and negatives act as 1; unknown modes map nothing.
        CurveCase{ToneMapMode::OFF, 0.25f, 2.2f, 255}, CurveCase{ToneMapMode::REINHARD, 1.0f, 0.0f, 128},
        CurveCase{ToneMapMode::REINHARD, 1.0f, -3.0f, 128}, CurveCase{static_cast<ToneMapMode>(7), 0.25f, 1.0f, 255}));

TEST_F(PostProcessorTest, OffWithExposureTwoEqualsExposureOne) {
  std::vector<float> rgba;
  for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {i / 20.0f, 0.3f, 0.7f, 1.0f});
  auto source = halfTexture(4, 4, rgba);
  post->init(device_.get(), 4, 4);
  post->process(source.get(), 2.2f, ToneMapMode::OFF, 1.0f, BloomConfig{});
  const auto one = read(post->getResult()).data;
  post->process(source.get(), 2.2f, ToneMapMode::OFF, 2.0f, BloomConfig{});
  EXPECT_EQ(read(post->getResult()).data, one);
}

// Threshold and intensity are both 1, so the expected bloom is the plain weighted sum of the
// bright pixel with no further factor.
BloomConfig bloomOf(int iterations, int downsample) {
  BloomConfig b;
  b.enabled = true;
  b.threshold = 1.0f;
  b.intensity = 1.0f;
  b.iterations = iterations;
  b.downsample = downsample;
  return b;
}

// Two iterations are one horizontal and one vertical pass, so a texel i columns and j rows away
// gets 100 × kWeights[i] × kWeights[j]. At (34, 33) that is 100 × 0.1216 × 0.1946 = 2.37.
TEST_F(PostProcessorTest, TwoPassBloomSpreadsAPixelByTheNineTapWeights) {
  // A bright pixel at (32, 32); alone, one of exactly the threshold at (5, 5).
  auto scene = dots(64, 64, {{32, 32}}, 100.0f);
  // Extraction needs a value above the threshold, so a pixel equal to it must leave its neighbours
  // black and itself unchanged.
  auto edge = dots(64, 64, {{5, 5}}, 1.0f);
  post->init(device_.get(), 64, 64);
  // The threshold pixel alone: nothing is extracted.
  post->process(edge.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 1));
  const auto untouched = read(post->compositeFramebuffer()->getColorTexture());
  EXPECT_FLOAT_EQ(texel(untouched, 5, 5)[0], 1.0f);
  EXPECT_FLOAT_EQ(texel(untouched, 6, 5)[0], 0.0f);
  EXPECT_FLOAT_EQ(texel(untouched, 5, 6)[0], 0.0f);

  post->process(scene.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 1));
  const auto composite = read(post->compositeFramebuffer()->getColorTexture());
  double added = 0.0;
  int mismatches = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const int i = std::abs(x - 32), j = std::abs(y - 32);
      const double sceneValue = (i == 0 && j == 0) ? 100.0 : 0.0;
      const double bloom = (i <= 4 && j <= 4) ? 100.0 * kWeights[i] * kWeights[j] : 0.0;
      const double got = texel(composite, x, y)[0];
      // Sums what the composite holds beyond the scene, which is the bloom's share.
      added += got - sceneValue;
      const double expected = sceneValue + bloom;
      // The tolerance is relative, 0.2 %, with a floor on the expected value: where nothing is
      // expected, up to 2e-6 is accepted.
      mismatches += std::abs(got - expected) > 2e-3 * std::max(expected, 1e-3);
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The blurred bloom (after two passes, in the bright-extract buffer) keeps
  // the pixel's energy within 0.1 %; the composite stores 105.15 at the
  // centre as the half 105.125, which costs another 0.03.
  double blurred = 0.0;
  const auto bloom = read(post->brightExtractFramebuffer()->getColorTexture());
  // Steps over four floats per texel to sum red alone.
  for (size_t i = 0; i < bloom.data.size(); i += 4) blurred += bloom.data[i];
  EXPECT_NEAR(blurred, 100.0, 0.1);
  EXPECT_NEAR(added, 100.0, 0.15);
}

// Passes alternate between two buffers, starting with a horizontal one into the blur buffer. An
// odd count therefore ends in the blur buffer and an even one in the bright-extract buffer, and
// the composite has to read whichever was written last.
TEST_F(PostProcessorTest, IterationCountsChooseTheBufferHoldingTheBlur) {
  auto scene = dots(64, 64, {{32, 32}}, 100.0f);
  post->init(device_.get(), 64, 64);

  // No blur: the composite adds the bright pixel itself.
  post->process(scene.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(0, 1));
  auto composite = read(post->compositeFramebuffer()->getColorTexture());
  // 100 from the scene plus 100 of unblurred bloom: extraction passes the full value on and
  // doesn't subtract the threshold.
  EXPECT_FLOAT_EQ(texel(composite, 32, 32)[0], 200.0f);
  EXPECT_FLOAT_EQ(texel(composite, 33, 32)[0], 0.0f);

  // One horizontal pass, written to the blur buffer.
  post->process(scene.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(1, 1));
  const auto blur = read(post->blurFramebuffer()->getColorTexture());
  EXPECT_NEAR(texel(blur, 34, 32)[0], 100.0f * kWeights[2], 0.05f);
  // Zero one row up shows that no vertical pass has run.
  EXPECT_FLOAT_EQ(texel(blur, 32, 33)[0], 0.0f);
  composite = read(post->compositeFramebuffer()->getColorTexture());
  EXPECT_NEAR(texel(composite, 34, 32)[0], 100.0f * kWeights[2], 0.05f);

  // Six passes: three per axis, the last one vertical into the bright-extract
  // buffer, reaching twelve texels out.
  post->process(scene.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(6, 1));
  const auto bright = read(post->brightExtractFramebuffer()->getColorTexture());
  composite = read(post->compositeFramebuffer()->getColorTexture());
  // Three passes per axis with a reach of four texels each make 12, so column 44 is lit and column
  // 45 stays exactly 0.
  EXPECT_GT(texel(bright, 44, 32)[0], 0.0f);
  EXPECT_GT(texel(bright, 40, 40)[0], 0.0f);
  EXPECT_FLOAT_EQ(texel(bright, 45, 32)[0], 0.0f);
  // Away from the bright pixel the scene is black, so the composite must equal the buffer that
  // holds the finished blur.
  for (const auto& [x, y] : std::vector<std::array<int, 2>>{{44, 32}, {32, 40}, {20, 32}}) {
    EXPECT_FLOAT_EQ(texel(composite, x, y)[0], texel(bright, x, y)[0]);
  }
  // Starts at -100 to take out the scene's own pixel, leaving the bloom's total.
  double added = -100.0;
  for (size_t i = 0; i < composite.data.size(); i += 4) added += composite.data[i];
  EXPECT_NEAR(added, 100.0, 0.5);
}

// The dot at (33, 25) is texel 1 of its block on both axes, so the tap at the block centre weighs
// it by a quarter: 25, still above the threshold.
TEST_F(PostProcessorTest, DownsampleSizesOnlyTheBloomBuffers) {
  // Bilinear taps at the centres of 4 × 4 blocks read texels 1 and 2 of each.
  auto scene = dots(64, 48, {{33, 25}}, 100.0f);
  post->init(device_.get(), 64, 48);
  post->process(scene.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 0));  // 0 acts as 1
  EXPECT_EQ(post->brightExtractFramebuffer()->getColorTexture()->getWidth(), 64);
  // Kept to show below that changing the bloom size doesn't recreate the full-size composite.
  Backend::Texture* composite = post->compositeFramebuffer()->getColorTexture();

  post->process(scene.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 4));
  for (Backend::Framebuffer* f : {post->brightExtractFramebuffer(), post->blurFramebuffer()}) {
    EXPECT_EQ(f->getColorTexture()->getWidth(), 16);
    EXPECT_EQ(f->getColorTexture()->getHeight(), 12);
  }
  EXPECT_EQ(post->compositeFramebuffer()->getColorTexture(), composite);
  EXPECT_EQ(composite->getWidth(), 64);
  // The rebuilt blur bindings read the resized buffers: the bloom still adds.
  EXPECT_GT(texel(read(composite), 36, 25)[0], 0.5f);

  // 64 / 1000 and 48 / 1000 would round down to 0, so each side is held at 1.
  post->process(scene.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 1000));
  EXPECT_EQ(post->blurFramebuffer()->getColorTexture()->getWidth(), 1);
  EXPECT_EQ(post->blurFramebuffer()->getColorTexture()->getHeight(), 1);
}

// A null source or an empty size makes process do nothing, without an exception. Bright and dark
// inputs tell the cases apart: 255 means the first image is still there, 0 that the dark one was
// processed.
TEST_F(PostProcessorTest, MissingInputsAndEmptySizesLeaveTheOutputAsItWas) {
  auto bright = constant(8, 8, 1.0f);
  post->init(device_.get(), 8, 8);
  post->process(bright.get(), 1.0f, ToneMapMode::OFF, 1.0f, BloomConfig{});
  post->process(nullptr, 1.0f, ToneMapMode::OFF, 1.0f, BloomConfig{});
  EXPECT_EQ(outputRed(3, 3), 255);

  auto dark = constant(8, 8, 0.0f);
  post->resize(0, 0);
  post->process(dark.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 1));
  EXPECT_EQ(outputRed(3, 3), 255);
  EXPECT_EQ(post->compositeFramebuffer(), nullptr);
  // A positive size restores everything without a new init.
  post->resize(8, 8);
  post->process(dark.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 1));
  EXPECT_EQ(outputRed(3, 3), 0);
}

// Bloom runs before the resize so that its half-size buffers exist and must follow: the width of
// 12 is checked before process is called again.
TEST_F(PostProcessorTest, ResizeFollowsWithEveryBuffer) {
  auto small = constant(8, 8, 0.25f);
  auto large = constant(24, 16, 0.75f);
  post->init(device_.get(), 8, 8);
  post->process(small.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 2));
  post->resize(24, 16);
  EXPECT_EQ(post->getResult()->getWidth(), 24);
  EXPECT_EQ(post->compositeFramebuffer()->getColorTexture()->getHeight(), 16);
  EXPECT_EQ(post->blurFramebuffer()->getColorTexture()->getWidth(), 12);
  post->process(large.get(), 1.0f, ToneMapMode::OFF, 1.0f, bloomOf(2, 2));
  // The far corner lies outside the old 8 × 8 area, so it is right only if drawing covers the new
  // size. The input 0.75 is under the bloom threshold and gives 191.
  EXPECT_EQ(outputRed(23, 15), 191);
}

// The framebuffer getter answers null before init, while the other calls throw. The RGBA8 source
// is refused even though the result has that same format, and no GL error may be left behind.
TEST_F(PostProcessorTest, UseBeforeInitAndForeignFormatsAreRefused) {
  EXPECT_EQ(post->getOutputFramebuffer(), nullptr);
  EXPECT_EQ(messageOf<std::logic_error>([&] { post->getResult(); }), "PostProcessor is not initialized");
  EXPECT_EQ(messageOf<std::logic_error>([&] { post->resize(4, 4); }), "PostProcessor is not initialized");
  EXPECT_EQ(messageOf<std::logic_error>([&] { post->blitToScreen(4, 4); }), "PostProcessor is not initialized");
  auto unorm = makeTexture(4, 4, TextureFormat::RGBA8_UNORM);
  post->init(device_.get(), 4, 4);
  EXPECT_EQ(post->getResult()->getFormat(), TextureFormat::RGBA8_UNORM);
  EXPECT_ANY_THROW(post->process(unorm.get(), 1.0f, ToneMapMode::OFF, 1.0f, BloomConfig{}));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Work is recorded between beginFrame and endFrame, so process has to run inside that pair. The
// list is compared in order, with one blur entry per iteration.
TEST_F(PostProcessorTest, PassesAreProfiledUnderTheirNames) {
  auto scene = constant(8, 8, 2.0f);
  post->init(device_.get(), 8, 8);
  auto& context = *device_->profileContext();
  context.beginFrame(1, 0, Backend::BackendType::OPENGL);
  post->process(scene.get(), 2.2f, ToneMapMode::ACES_FITTED, 1.0f, bloomOf(2, 2));
  const auto frame = context.endFrame(false);
  std::vector<std::string> cpu;
  for (const auto& s : frame->samples) {
    // Finding the prefix at position 0 means the path starts with "render/"; other domains and
    // scopes are dropped.
    if (s.domain == Backend::ProfileTimingDomain::CPU && s.path.rfind("render/", 0) == 0) cpu.push_back(s.path);
  }
  EXPECT_EQ(cpu,
            (std::vector<std::string>{"render/post/bloom/extract", "render/post/bloom/blur", "render/post/bloom/blur",
                                      "render/post/bloom/composite", "render/post/tone_map"}));
}

}  // namespace
}  // namespace HX::Test
