// Debug renderer in the overlay pass: lines drawn where the camera projects
// them at their width and hidden by nearer geometry, points that show
// through it when overlaid, and the batch rules (validation before any
// change, widths and sizes of at least 1, geometric buffer growth).

#include "render/debug_renderer.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "overlay_fixture.h"

namespace HX::Test {
namespace {

// Pure red, which isRed looks for on screen and which the batch tests compare with stored vertex
// colours exactly.
const glm::vec4 kRed{1, 0, 0, 1};

// Gives each test a fresh DebugRenderer bound to the overlay scene's device, frame layout and
// frame group. Tests log batches by name, call draw and then inspect either the image or the
// stored batches.
class DebugRendererTest : public OverlaySceneTest {
 public:
  void SetUp() override {
    // The base has to run first: init below takes the device, frame layout and frame group that it
    // provides.
    OverlaySceneTest::SetUp();
    debug = std::make_unique<DebugRenderer>();
    debug->init(device_.get(), frameLayout.get(), frameGroup.get(), &shaders);
  }
  void TearDown() override {
    // The renderer was initialised with the base fixture's device, so it is destroyed while that
    // device is still up.
    debug.reset();
    OverlaySceneTest::TearDown();
  }

  // Records the logged batches into an overlay pass. The occlusion test passes keep as true after
  // drawWall, so that the wall is still there to hide the lines.
  void draw(bool keep = false) {
    overlayPass([&](Backend::RenderPassEncoder& pass) { debug->record(pass); }, keep);
  }

  // White and grey fail the green and blue limits, so a bright background cannot pass for the
  // line. The result is also summed as 0 or 1 when a width is counted.
  bool isRed(const Backend::TextureReadback& img, int x, int y) {
    const auto p = texel(img, x, y);
    return p[0] > 0.5f && p[1] < 0.1f && p[2] < 0.1f;
  }

  std::unique_ptr<DebugRenderer> debug;
};

TEST_F(DebugRendererTest, LineIsDrawnAlongItsProjectionAtItsWidth) {
  const glm::vec3 a{-1.5f, -0.5f, 0.0f}, b{1.5f, 0.8f, 0.0f};
  debug->logLines("/line", {a}, {b}, {kRed}, 3.0f, false);
  ASSERT_TRUE(debug->hasDraws());
  draw();
  const auto img = image();
  // Samples at 1/6 to 5/6 of the segment stay clear of its ends. Five pixels above or below is
  // well outside a line that reaches about 1.5 pixels to each side.
  for (int k = 1; k <= 5; ++k) {
    const auto p = pixelOf(a + (b - a) * (k / 6.0f));
    EXPECT_TRUE(isRed(img, p[0], p[1])) << "point " << k;
    EXPECT_FALSE(isRed(img, p[0], p[1] + 5)) << "point " << k;
    EXPECT_FALSE(isRed(img, p[0], p[1] - 5)) << "point " << k;
  }
  // A column crossing the line near its middle: about three pixels.
  const auto mid = pixelOf((a + b) * 0.5f);
  int width = 0;
  // Counts red pixels over 17 rows around the middle. The range of 2 to 4 checked below leaves one
  // pixel either way for rasterisation of a sloped line.
  for (int y = mid[1] - 8; y <= mid[1] + 8; ++y) width += isRed(img, mid[0], y);
  EXPECT_GE(width, 2);
  EXPECT_LE(width, 4);
  // OpenGL rejects line widths above 1 in a forward-compatible core context, so a width of 3 set
  // that way would leave an error here.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DebugRendererTest, HiddenBatchesAreKeptButNotDrawn) {
  // The last argument hides the batch. Logging the same name again with false makes it drawable,
  // which shows that visibility is replaced along with the data.
  debug->logLines("/line", {{-1, 0, 0}}, {{1, 0, 0}}, {kRed}, 1.0f, true);
  EXPECT_FALSE(debug->hasDraws());
  draw();
  const auto img = image();
  const auto p = pixelOf({0, 0, 0});
  EXPECT_FALSE(isRed(img, p[0], p[1]));
  debug->logLines("/line", {{-1, 0, 0}}, {{1, 0, 0}}, {kRed}, 1.0f, false);
  EXPECT_TRUE(debug->hasDraws());
  // Clearing a name that was never logged neither throws nor touches the other batches.
  debug->clearLines("/unknown");
  EXPECT_TRUE(debug->hasDraws());
  // After clearing there is nothing to draw, yet the entry stays in the map under its name, so its
  // count is still 1.
  debug->clearLines("/line");
  EXPECT_FALSE(debug->hasDraws());
  EXPECT_EQ(debug->lineBatches().count("/line"), 1u);
}

TEST_F(DebugRendererTest, NearerGeometryHidesLinesButNotOverlayPoints) {
  // The line and the two points lie at different heights, so each can be sampled without touching
  // the others.
  debug->logLines("/line", {{-1, 0, 0}}, {{1, 0, 0}}, {kRed}, 3.0f, false);
  debug->logPoints("/over", {{0, 0.5f, 0}}, {kRed}, 6.0f, false, true);
  debug->logPoints("/under", {{0, -0.5f, 0}}, {kRed}, 6.0f, false, false);
  drawWall(-0.9f);  // far nearer than anything at z = 0
  draw(true);
  const auto img = image();
  const auto line = pixelOf({0.5f, 0, 0}), over = pixelOf({0, 0.5f, 0}), under = pixelOf({0, -0.5f, 0});
  EXPECT_FALSE(isRed(img, line[0], line[1]));
  EXPECT_TRUE(isRed(img, over[0], over[1]));
  EXPECT_FALSE(isRed(img, under[0], under[1]));

  // Behind the same geometry everything shows.
  drawWall(0.999f);
  // Nothing is logged again; only the wall has moved. What was missing before must therefore have
  // been hidden by depth and not lost from its batch.
  draw(true);
  const auto behind = image();
  EXPECT_TRUE(isRed(behind, line[0], line[1]));
  EXPECT_TRUE(isRed(behind, under[0], under[1]));
}

// Points logged again with the same colouring write their positions alone;
// every step must still draw each point in its own colour: moved, one more
// (the new one's attributes written), recoloured, per point, and the same
// per-point list over swapped positions.
TEST_F(DebugRendererTest, PointsKeepTheirColouringWhenOnlyPositionsChange) {
  const glm::vec3 a{-0.5f, 0.0f, 0.0f}, b{0.5f, 0.0f, 0.0f};
  const glm::vec4 green{0, 1, 0, 1}, white{1.0f};
  // colors is what the call receives (none, one or one per point), while expected spells out a
  // colour for each point so that the check needs no expansion rule.
  struct Step {
    std::vector<glm::vec3> points;
    std::vector<glm::vec4> colors, expected;
  };
  // The order matters, because each step updates the batch left by the one before. In the last
  // step red must move to b and green to a; positions left over from the step before would show
  // red at a.
  const Step steps[] = {{{a}, {kRed}, {kRed}},
                        {{b}, {kRed}, {kRed}},
                        {{a, b}, {kRed}, {kRed, kRed}},
                        {{a, b}, {}, {white, white}},
                        {{a, b}, {kRed, green}, {kRed, green}},
                        {{b, a}, {kRed, green}, {kRed, green}}};
  int index = 0;
  for (const Step& step : steps) {
    debug->logPoints("/p", step.points, step.colors, 8.0f, false, true);
    draw();
    const auto img = image();
    for (size_t i = 0; i < step.points.size(); ++i) {
      const auto p = pixelOf(step.points[i]);
      const auto t = texel(img, p[0], p[1]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(t[c], step.expected[i][c], 0.02f) << "step " << index << " point " << i;
    }
    ++index;
  }
}

TEST_F(DebugRendererTest, MismatchedInputsThrowBeforeTheBatchChanges) {
  // Two segments with a single colour make the valid batch that the failing calls below must leave
  // alone.
  debug->logLines("/l", {{0, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {1, 1, 0}}, {kRed}, 2.0f, false);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              debug->logLines("/l", {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}, 1, false);
            }),
            "DebugRenderer::logLines requires starts and ends to have the same length.");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              debug->logLines("/l", {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, {kRed, kRed, kRed}, 1, false);
            }),
            "DebugRenderer::logLines colors must be empty, length 1, or match the number of lines.");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              debug->logPoints("/p", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {kRed, kRed}, 1, false, false);
            }),
            "DebugRenderer::logPoints colors must be empty, length 1, or match the number of points.");
  const auto& batch = debug->lineBatches().at("/l");
  // Still two segments of two vertices each, and width 2 although the refused calls asked for 1.
  // The refused point call has not created an entry for its name either.
  ASSERT_EQ(batch.vertices.size(), 4u);
  EXPECT_EQ(batch.vertices[3].color, kRed);  // one colour colours every segment
  EXPECT_EQ(batch.width, 2.0f);
  EXPECT_EQ(debug->pointBatches().count("/p"), 0u);
  debug->logLines("", {{0, 0, 0}}, {{1, 0, 0}}, {}, 1, false);
  EXPECT_EQ(debug->lineBatches().size(), 1u);
}

TEST_F(DebugRendererTest, WidthsAndSizesAreAtLeastOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN needs care because comparisons with it are false: std::max(width, 1.0f) would return NaN,
  // while std::max(1.0f, width) returns 1.
  for (const float width : {0.25f, -3.0f, nan}) {
    debug->logLines("/l", {{0, 0, 0}}, {{1, 0, 0}}, {}, width, false);
    EXPECT_EQ(debug->lineBatches().at("/l").width, 1.0f);
    EXPECT_EQ(debug->lineBatches().at("/l").vertices[0].color, glm::vec4(1.0f));  // no colours: white
    debug->logPoints("/p", {{0, 0, 0}}, {}, width, false, false);
    EXPECT_EQ(debug->pointBatches().at("/p").size, 1.0f);
  }
}

TEST_F(DebugRendererTest, AxesRunAlongTheNormalisedAxesAndDegenerateOnesStayAtTheOrigin) {
  const glm::vec3 origin{1, 2, 3};
  // Three kinds of axis at once: length 2, which normalises to 1 and is then scaled to 0.5; zero
  // length; and infinite, where plain division would give NaN.
  debug->logAxes("/axes", origin, {2, 0, 0}, {0, 0, 0}, {0, 0, std::numeric_limits<float>::infinity()}, 0.5f, 1, false);
  const auto& v = debug->lineBatches().at("/axes").vertices;
  // Each axis adds its origin and then its tip, in the order x, y, z, so the tips are vertices 1,
  // 3 and 5.
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[1].position, origin + glm::vec3(0.5f, 0, 0));
  EXPECT_EQ(v[1].color, kRed);
  EXPECT_EQ(v[3].position, origin);  // zero axis: a zero-length segment, not NaN
  EXPECT_EQ(v[5].position, origin);
  EXPECT_EQ(v[5].color, glm::vec4(0, 0, 1, 1));

  glm::mat4 transform = glm::translate(glm::mat4(1.0f), origin);
  // A negative length collapses the axes to the origin instead of flipping them.
  debug->logAxes("/axes", transform, -1.0f, 1, false);
  for (const auto& vertex : debug->lineBatches().at("/axes").vertices) EXPECT_EQ(vertex.position, origin);
  debug->logAxes("/axes", transform, 2.0f, 1, false);
  EXPECT_EQ(debug->lineBatches().at("/axes").vertices[3].position, origin + glm::vec3(0, 2, 0));
}

TEST_F(DebugRendererTest, BuffersGrowToTwiceTheNeedAndAtLeastEight) {
  const auto points = [](int n) { return std::vector<glm::vec3>(static_cast<size_t>(n), glm::vec3(0.0f)); };
  // Three points need 3, doubled to 6 and raised to the minimum of 8. Five then fit, so the same
  // buffer object is kept; nine do not, and the capacity becomes 18.
  debug->logPoints("/p", points(3), {}, 1, false, false);
  const auto& batch = debug->pointBatches().at("/p");
  EXPECT_EQ(batch.capacity, 8u);
  const Backend::Buffer* first = batch.buffer.get();
  EXPECT_EQ(first->getSize(), 8u * 12u);  // positions; colours and sizes beside them
  // 20 bytes a point are a four-float colour and a one-float size; the 12 above are three floats
  // of position.
  EXPECT_EQ(batch.attributeBuffer->getSize(), 8u * 20u);
  debug->logPoints("/p", points(5), {}, 1, false, false);
  EXPECT_EQ(batch.buffer.get(), first);
  debug->logPoints("/p", points(9), {}, 1, false, false);
  EXPECT_EQ(batch.capacity, 18u);
  EXPECT_EQ(batch.buffer->getSize(), 18u * 12u);
  EXPECT_EQ(batch.attributeBuffer->getSize(), 18u * 20u);
}

TEST(DebugRendererWithoutDevice, KeepsBatchesAndDrawsNothing) {
  DebugRenderer debug;
  // Without a device even a null shader library is accepted, and logging keeps the vertices on the
  // CPU side only.
  debug.init(nullptr, nullptr, nullptr, nullptr);
  debug.logLines("/l", {{0, 0, 0}}, {{1, 0, 0}}, {}, 1, false);
  EXPECT_EQ(debug.lineBatches().at("/l").vertices.size(), 2u);
  EXPECT_FALSE(debug.hasDraws());
}

TEST_F(DebugRendererTest, InitWithoutAShaderLibraryIsRefused) {
  DebugRenderer other;
  // With a real device the library is required, unlike in the test above.
  EXPECT_EQ(messageOf<std::invalid_argument>(
                [&] { other.init(device_.get(), frameLayout.get(), frameGroup.get(), nullptr); }),
            "DebugRenderer requires ShaderLibrary");
}

}  // namespace
}  // namespace HX::Test
