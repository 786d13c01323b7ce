// Font atlas baking (the shipped font's metrics, every refusal, hostile
// files), the text layout rules, the batches' dirty tracking and growth, and
// text drawn in the overlay pass where the layout places it, hidden by nearer
// geometry unless overlaid.

#include "render/text_renderer.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <stb_truetype.h>

#include "foundation/base_utils.h"
#include "overlay_fixture.h"

namespace HX::Test {
namespace {

using Batch = TextRenderer::Batch;

// Exercises text from font file to pixels in three stages. The atlas tests bake the shipped font,
// or damaged copies written to a temporary directory, and expect metrics or an exact message. The
// layout tests call the append functions on a renderer without a device and compare glyph
// instances as numbers. The renderer tests use a real device: setters mark batches dirty, prepare
// rebuilds them and record draws them, so prepare has to come before record. Layout and renderer
// tests share one atlas baked at 48 pixels, which is why expected sizes scale by size / 48.
std::string shippedFont() { return (engineAssets() / kDefaultFontPath).string(); }

// Baked on the first call and kept for the whole run, so glyph pointers taken from it stay valid
// across tests; const keeps one test from disturbing another.
const FontAtlasData& shippedAtlas() {
  static const FontAtlasData atlas = FontAtlasData::loadAscii(shippedFont(), 48.0f, 512, 512);
  return atlas;
}

// The iterators read the file in binary up to its end. The braces pick the vector's range
// constructor, as iterators are not chars.
std::vector<char> fontBytes() {
  std::ifstream in(shippedFont(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unsigned big-endian number of `bytes` bytes at `at`.
uint64_t bigEndian(const std::vector<char>& data, size_t at, int bytes) {
  uint64_t v = 0;
  // The cast to uint8_t stops a byte of 0x80 or more from being sign-extended over the higher
  // bits. Bytes 01 02 give 1 << 8 | 2 = 258. Nothing checks the range, so at + bytes must stay
  // within the data.
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(data[at + i]);
  return v;
}

void writeFile(const std::filesystem::path& path, const std::vector<char>& bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // loader opens it. Opening truncates, which lets the tests reuse one path for many variants.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(FontAtlasData, ShippedFontBakesWithItsMetrics) {
  const FontAtlasData& atlas = shippedAtlas();
  EXPECT_EQ(atlas.width, 512);
  EXPECT_EQ(atlas.height, 512);
  EXPECT_EQ(atlas.pixel_height, 48.0f);
  EXPECT_EQ(atlas.pixels.size(), 512u * 512u);
  const FontAtlasData::Glyph* a = atlas.findGlyph(U'A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, glm::vec2(28, 31));
  // Baked offsets are y-down from the pen: -31 with a height of 31 puts the top 31 texels above
  // the baseline and the bottom on it.
  EXPECT_EQ(a->offset, glm::vec2(0, -31));
  // The advance keeps its fraction, unlike the box, which is whole texels.
  EXPECT_NEAR(a->advance, 28.21f, 0.01f);
  EXPECT_FLOAT_EQ(a->uv1.x - a->uv0.x, 28.0f / 512.0f);
  // The atlas covers codes 32 to 126 without gaps; a code outside gives null, and the two ends map
  // to the first and last glyph.
  EXPECT_EQ(atlas.findGlyph(31), nullptr);
  EXPECT_EQ(atlas.findGlyph(127), nullptr);
  EXPECT_EQ(atlas.findGlyph(0x263A), nullptr);
  EXPECT_EQ(atlas.findGlyph(32), &atlas.glyphs.front());
  EXPECT_EQ(atlas.findGlyph(126), &atlas.glyphs.back());
  // A space has a glyph with an empty box: nothing to draw, but still an advance for the layout.
  EXPECT_EQ(atlas.findGlyph(U' ')->size, glm::vec2(0, 0));
}

TEST(FontAtlasData, RefusalsNameTheRuleOrTheFile) {
  TempDir dir;
  const auto text = dir.path() / "notes.ttf";
  writeFile(text, {'t', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n'});
  const auto missing = (dir.path() / "missing.ttf").string();
  EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(shippedFont(), 48.0f, 8, 8); }),
            "FontAtlasData atlas is too small for the requested font size");
  // Wide enough this time, but 60 rows cannot hold the 95 glyphs, so packing fails on height.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(shippedFont(), 48.0f, 512, 60); }),
            "FontAtlasData atlas is too small for the requested font size");
  // A file that opens but is no font says "read"; one that cannot be opened says "open", as the
  // next check shows.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(text.string(), 48.0f, 512, 512); }),
            "TextRenderer could not read font: " + text.string());
  EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(missing, 48.0f, 512, 512); }),
            "TextRenderer could not open font: " + missing);
  const std::string fifo = HX::Test::makeFifo(dir.path() / "fifo.ttf").string();
  // Opening a FIFO for reading normally blocks until a writer appears. The call runs under a time
  // limit first, and the ASSERT ends the test before the unguarded call below could hang.
  ASSERT_TRUE(HX::Test::returnsWithin(20, [&] { FontAtlasData::loadAscii(fifo, 48.0f, 512, 512); }))
      << "blocked on a FIFO";
  EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(fifo, 48.0f, 512, 512); }),
            "TextRenderer could not open font: " + fifo);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // NaN needs its own case because it compares false with everything, so a plain test for pixels
  // <= 0 would let it through.
  for (const auto& [pixels, w, h] : std::vector<std::tuple<float, int, int>>{
           {0, 512, 512}, {-1, 512, 512}, {inf, 512, 512}, {nan, 512, 512}, {48, 0, 512}, {48, 512, -2}}) {
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { FontAtlasData::loadAscii(shippedFont(), pixels, w, h); }),
              "FontAtlasData requires positive raster and atlas sizes");
  }
  // One more than the largest size allowed.
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { FontAtlasData::loadAscii(shippedFont(), 48, 32768, 512); }),
            "FontAtlasData atlas sizes must be at most 32767");
}

// Prefixes of the shipped font and files with one field of the table
// directory or a glyph location pointed outside the file are refused
// instead of being read out of bounds.
TEST(FontAtlasData, TruncatedAndCorruptFontsAreRefused) {
  TempDir dir;
  const std::vector<char> font = fontBytes();
  const auto path = (dir.path() / "bad.ttf").string();
  const std::string refused = "TextRenderer could not read font: " + path;
  // The font header takes 12 bytes: 11 cuts it short, 12 leaves it without a table record. The
  // last size drops a single byte, which must be noticed too.
  for (const size_t size :
       {size_t{0}, size_t{11}, size_t{12}, size_t{100}, size_t{300}, size_t{4096}, font.size() / 2, font.size() - 1}) {
    SCOPED_TRACE("prefix " + std::to_string(size));
    writeFile(path, std::vector<char>(font.begin(), font.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(path, 48.0f, 512, 512); }), refused);
  }
  const auto u16 = [&](size_t at) {
    return (static_cast<uint8_t>(font[at]) << 8) | static_cast<uint8_t>(font[at + 1]);
  };
  // The table count is the 16-bit number at byte 4 of the header.
  const size_t tables = u16(4);
  for (size_t t = 0; t < tables; ++t) {
    // Table records are 16 bytes long and start at byte 12: tag at 0, checksum at 4, offset at 8,
    // length at 12. One field is spoilt at a time, so both range checks are tested on their own.
    for (const size_t field : {8, 12}) {  // offset, length
      std::vector<char> bad = font;
      // Four bytes of 0x7f make 2139062143, far past the end of the file yet still positive as a
      // signed 32-bit number.
      std::fill_n(bad.begin() + static_cast<std::ptrdiff_t>(12 + t * 16 + field), 4, '\x7f');
      writeFile(path, bad);
      SCOPED_TRACE("table " + std::string(font.begin() + 12 + t * 16, font.begin() + 16 + t * 16));
      EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(path, 48.0f, 512, 512); }), refused);
    }
  }
  std::vector<char> tableCount = font;
  // The count becomes 0x7f7f = 32639, so the directory claims records where other data lies.
  tableCount[4] = tableCount[5] = '\x7f';
  writeFile(path, tableCount);
  EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(path, 48.0f, 512, 512); }), refused);
}

// Seeded byte mutations of the tables the baker reads (and of the first
// glyph outlines, where the ASCII glyphs lie): every file either bakes or is
// refused with one of the two messages; none reads outside its data (the
// sanitizer builds run this too).
TEST(FontAtlasData, MutatedTablesBakeOrAreRefused) {
  TempDir dir;
  const std::vector<char> font = fontBytes();
  const auto path = (dir.path() / "mutated.ttf").string();
  const auto be = [&](size_t at, int bytes) { return bigEndian(font, at, bytes); };
  // The first region is the header and the table directory: 12 bytes plus 16 for each table.
  std::vector<std::pair<size_t, size_t>> regions = {{0, 12 + 16 * be(4, 2)}};
  for (size_t t = 0; t < be(4, 2); ++t) {
    const std::string tag(font.begin() + 12 + t * 16, font.begin() + 16 + t * 16);
    const size_t offset = be(12 + t * 16 + 8, 4), length = be(12 + t * 16 + 12, 4);
    if (tag == "cmap" || tag == "head" || tag == "hhea" || tag == "maxp" || tag == "hmtx" || tag == "loca" ||
        tag == "glyf") {
      // The cap keeps changes near the start of long tables; spread over all outlines, a dozen
      // bytes would seldom touch a glyph that gets baked.
      regions.emplace_back(offset, std::min<size_t>(length, 20000));
    }
  }
  // A fixed seed makes a failing trial repeatable. It must not be 0, since the xorshift steps
  // below would then return 0 for ever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int baked = 0, refused = 0;
  for (int trial = 0; trial < 96; ++trial) {
    std::vector<char> bytes = font;
    const auto& [start, length] = regions[next() % regions.size()];
    // The bound is drawn again on each pass, so a trial changes between 1 and 12 bytes, with short
    // runs more likely. The same byte may be hit twice.
    for (int k = 0; k < 1 + static_cast<int>(next() % 12); ++k)
      bytes[start + next() % length] = static_cast<char>(next());
    writeFile(path, bytes);
    try {
      FontAtlasData::loadAscii(path, 12.0f, 256, 256);
      // Reached when the load returned; the atlas itself is not examined, since changed metrics
      // are a valid outcome.
      ++baked;
    } catch (const std::runtime_error& e) {
      // Just runtime_error is caught. Another exception, such as a failed huge allocation, escapes
      // and fails the test.
      const std::string message = e.what();
      EXPECT_TRUE(message == "TextRenderer could not read font: " + path ||
                  message == "FontAtlasData atlas is too small for the requested font size")
          << message;
      ++refused;
    }
  }
  EXPECT_EQ(baked + refused, 96);
}

// Two glyph headers stb_truetype trusts: an inverted box (rasterised with a
// negative width) and a compound glyph made of itself (endless recursion).
TEST(FontAtlasData, CorruptGlyphHeadersAreRefused) {
  TempDir dir;
  const std::vector<char> font = fontBytes();
  const auto path = (dir.path() / "glyph.ttf").string();
  const auto be = [&](size_t at, int bytes) { return bigEndian(font, at, bytes); };
  // Maps a table's tag to its offset in the file, so the glyph can be found by hand below.
  std::map<std::string, size_t> tables;
  for (size_t t = 0; t < be(4, 2); ++t) {
    tables[std::string(font.begin() + 12 + t * 16, font.begin() + 16 + t * 16)] = be(12 + t * 16 + 8, 4);
  }
  stbtt_fontinfo info{};
  ASSERT_TRUE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char*>(font.data()), 0));
  const int glyph = stbtt_FindGlyphIndex(&info, 'A');
  // The 16-bit field at byte 50 of head tells how loca stores glyph offsets: 0 for 16-bit entries,
  // 1 for 32-bit ones.
  const bool longOffsets = be(tables["head"] + 50, 2) != 0;
  // Short entries hold half the offset. For glyph 36 the entry is 72 bytes into loca, and a value
  // of 100 there means 200 bytes into glyf.
  const size_t at =
      tables["glyf"] + (longOffsets ? be(tables["loca"] + 4 * glyph, 4) : 2 * be(tables["loca"] + 2 * glyph, 2));
  const auto put16 = [](std::vector<char>& bytes, size_t where, uint16_t v) {
    bytes[where] = static_cast<char>(v >> 8);
    bytes[where + 1] = static_cast<char>(v & 0xff);
  };
  std::vector<char> inverted = font;
  // A glyph starts with its contour count, then xMin, yMin, xMax and yMax at bytes 2, 4, 6 and 8.
  // Here xMin becomes 28672 and xMax 0.
  put16(inverted, at + 2, 0x7000);  // xMin beyond xMax
  put16(inverted, at + 6, 0x0000);
  std::vector<char> cyclic = font;
  // As a signed number this is a contour count of -1. Component data follows the 10-byte header:
  // flags at 10, glyph index at 12.
  put16(cyclic, at, 0xffff);       // compound
  put16(cyclic, at + 10, 0x0002);  // one component, byte offsets
  // Naming its own index closes the loop. 'A' is in the baked range, so the loader is sure to meet
  // it.
  put16(cyclic, at + 12, static_cast<uint16_t>(glyph));
  for (const auto* bytes : {&inverted, &cyclic}) {
    writeFile(path, *bytes);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(path, 48.0f, 512, 512); }),
              "TextRenderer could not read font: " + path);
  }
}

TEST(FontAtlasData, AssetsRootWithoutFontsNamesTheResolvedPath) {
  TempDir dir;
  const char* previous = std::getenv("HALVEX_ASSETS_ROOT");
  // The value is copied before setenv runs, because the pointer from getenv may not survive the
  // change.
  const std::string saved = previous ? previous : "";
  setenv("HALVEX_ASSETS_ROOT", dir.path().c_str(), 1);
  // Resolved after the variable is set, so the path points into the empty directory.
  const std::string path = getAssetPath(kDefaultFontPath);
  EXPECT_EQ(messageOf<std::runtime_error>([&] { FontAtlasData::loadAscii(path, 48.0f, 512, 512); }),
            "TextRenderer could not open font: " + (dir.path() / "fonts/dejavu/DejaVuSans.ttf").string());
  setenv("HALVEX_ASSETS_ROOT", saved.c_str(), 1);
}

// Layout only: an inert renderer (no device) with the shipped atlas.
class TextLayout : public ::testing::Test {
 public:
  // The append functions work from the atlas alone, so the null device, layout, group and library
  // do not matter as long as nothing is recorded.
  void SetUp() override { text.init(nullptr, shippedAtlas(), nullptr, nullptr, nullptr); }

  // The default viewport of 200 × 100 is the one the anchor cases are computed for.
  std::vector<TextRenderer::GlyphInstance> screen(const ScreenTextDesc& desc, int w = 200, int h = 100) const {
    std::vector<TextRenderer::GlyphInstance> out;
    text.appendScreenEntry(desc, w, h, out);
    return out;
  }
  std::vector<TextRenderer::GlyphInstance> world(const WorldTextDesc& desc) const {
    std::vector<TextRenderer::GlyphInstance> out;
    text.appendWorldEntry(desc, out);
    return out;
  }
  static ScreenTextDesc screenText(std::string s, TextAlignment align = TextAlignment::LEFT, float size = 24.0f) {
    ScreenTextDesc d;
    d.text = std::move(s);
    d.alignment = align;
    d.pixel_size = size;
    return d;
  }
  // Scales the baked advance: size 24 halves it. The character must be in 32..126, since
  // findGlyph's result is used without a check.
  float advance(char c, float size = 24.0f) const { return shippedAtlas().findGlyph(c)->advance * size / 48.0f; }

  TextRenderer text;
};

TEST_F(TextLayout, LineFeedsAreDroppedAndForeignBytesDrawnAsQuestionMarks) {
  const auto ab = screen(screenText("ab")), split = screen(screenText("a\nb"));
  ASSERT_EQ(split.size(), 2u);
  // 'b' stands where it does in "ab": the line feed neither starts a line nor moves the pen.
  EXPECT_EQ(split[1].offset, ab[1].offset);
  const auto foreign = screen(screenText("\xc3\xa9"));  // é in UTF-8: two bytes
  const auto question = screen(screenText("??"));
  // Text is laid out byte by byte, so one two-byte character becomes two question marks.
  ASSERT_EQ(foreign.size(), 2u);
  EXPECT_EQ(foreign[1].uv_rect, question[1].uv_rect);
  EXPECT_EQ(foreign[1].offset, question[1].offset);
  // Delete and tab lie outside 32..126 and are replaced as well; among control characters the line
  // feed is the one dropped here.
  EXPECT_EQ(screen(screenText("\x7f\t")).size(), 2u);
}

TEST_F(TextLayout, EmptyHiddenAndSizelessEntriesMakeNoGlyphs) {
  // Spaces move the pen but have no box, so they produce no instance.
  EXPECT_TRUE(screen(screenText("   ")).empty());
  EXPECT_TRUE(screen(screenText("")).empty());
  EXPECT_TRUE(screen(screenText("ab", TextAlignment::LEFT, 0.0f)).empty());
  EXPECT_TRUE(screen(screenText("ab", TextAlignment::LEFT, -4.0f)).empty());
  ScreenTextDesc hidden = screenText("ab");
  hidden.hidden = true;
  EXPECT_TRUE(screen(hidden).empty());
  WorldTextDesc w;
  w.text = "ab";
  w.pixel_size = 0.0f;
  EXPECT_TRUE(world(w).empty());
}

TEST_F(TextLayout, AlignmentShiftsByTheWholeAdvanceIncludingTrailingSpaces) {
  // The trailing space counts, although it yields no glyph: that is why two instances are expected
  // below and not three.
  const float width = advance('a') + advance('b') + advance(' ');
  const auto left = screen(screenText("ab ")), centre = screen(screenText("ab ", TextAlignment::CENTER)),
             right = screen(screenText("ab ", TextAlignment::RIGHT)),
             other = screen(screenText("ab ", static_cast<TextAlignment>(9)));
  ASSERT_EQ(right.size(), 2u);
  EXPECT_NEAR(centre[0].offset.x - left[0].offset.x, -width / 2, 1e-4f);
  EXPECT_NEAR(right[0].offset.x - left[0].offset.x, -width, 1e-4f);
  // A value outside the enum is laid out like LEFT.
  EXPECT_EQ(other[0].offset, left[0].offset);
  // 'b' starts where its pen stands: one space advance and its own short of the anchor.
  const auto* b = shippedAtlas().findGlyph('b');
  // The factor 0.5 is 24 / 48, the text size over the baked size.
  EXPECT_NEAR(right[1].offset.x, b->offset.x * 0.5f - advance(' ') - advance('b'), 1e-4f);
  EXPECT_NEAR(right[1].size.x, b->size.x * 0.5f, 1e-6f);
}

TEST_F(TextLayout, WorldGlyphsSitOnTheBaselineWithYUp) {
  WorldTextDesc w;
  w.text = "A";
  w.position = {1, 2, 3};
  w.pixel_size = 96.0f;
  w.alignment = TextAlignment::LEFT;
  w.color = {0.5f, 0.25f, 1, 1};
  const auto glyphs = world(w);
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_EQ(glyphs[0].anchor, w.position);
  // 96 over 48 doubles the baked box of 28 × 31.
  EXPECT_EQ(glyphs[0].size, glm::vec2(56, 62));
  EXPECT_EQ(glyphs[0].offset, glm::vec2(0, 62 - 62));  // top at 31 × 2 above the baseline, bottom on it
  EXPECT_EQ(glyphs[0].color, w.color);
  const auto* a = shippedAtlas().findGlyph('A');
  // The texture corners come over from the atlas as they are; the turn to Y up shows in the offset
  // and not here.
  EXPECT_EQ(glyphs[0].uv_rect, glm::vec4(a->uv0, a->uv1));
}

// Right and bottom anchors count the position inward: x = 200 - 10 = 190, y = 100 - 20 = 80.
// Centres add it to the middle: 100 + 10 = 110, 50 + 20 = 70. Top anchors add the text size as
// well, 20 + 24 = 44, so that the text hangs below the edge. An unknown anchor leaves the position
// as it is.
struct AnchorCase {
  ScreenAnchor anchor;
  float x, y;  // pen origin for position (10, 20), size 24, viewport 200 × 100
};

class TextAnchors : public TextLayout, public ::testing::WithParamInterface<AnchorCase> {};

TEST_P(TextAnchors, PenOriginFollowsTheAnchorRule) {
  ScreenTextDesc d = screenText("H");
  d.position = {10, 20};
  d.anchor = GetParam().anchor;
  const auto glyphs = screen(d);
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_EQ(glyphs[0].anchor, glm::vec3(GetParam().x, GetParam().y, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Nine, TextAnchors,
    ::testing::Values(AnchorCase{ScreenAnchor::TOP_LEFT, 10, 44}, AnchorCase{ScreenAnchor::TOP_CENTER, 110, 44},
                      AnchorCase{ScreenAnchor::TOP_RIGHT, 190, 44}, AnchorCase{ScreenAnchor::CENTER_LEFT, 10, 70},
                      AnchorCase{ScreenAnchor::CENTER, 110, 70}, AnchorCase{ScreenAnchor::CENTER_RIGHT, 190, 70},
                      AnchorCase{ScreenAnchor::BOTTOM_LEFT, 10, 80}, AnchorCase{ScreenAnchor::BOTTOM_CENTER, 110, 80},
                      AnchorCase{ScreenAnchor::BOTTOM_RIGHT, 190, 80},
                      AnchorCase{static_cast<ScreenAnchor>(12), 10, 20}));

class TextRendererTest : public OverlaySceneTest {
 public:
  void SetUp() override {
    // The base goes first: it provides the device, frame layout, frame group and shaders that init
    // takes.
    OverlaySceneTest::SetUp();
    text = std::make_unique<TextRenderer>();
    text->init(device_.get(), shippedAtlas(), frameLayout.get(), frameGroup.get(), &shaders);
  }
  void TearDown() override {
    // The renderer holds device resources, so it must go before the base tears the device down.
    text.reset();
    OverlaySceneTest::TearDown();
  }

  // Prepares before the pass opens, then records inside it. Tests that draw a wall first pass keep
  // = true so that the wall is still there.
  void draw(bool keep = false) {
    text->prepare(kWidth, kHeight);
    overlayPass([&](Backend::RenderPassEncoder& pass) { text->record(pass); }, keep);
  }

  // Box of pixels brighter than a tenth, in y-down pixel rows.
  struct Box {
    // Starts inverted, so the first bright pixel sets all four sides. With no such pixel x1 stays
    // -1, which serves as the sign for "nothing drawn".
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  };
  Box covered() {
    const auto img = image();
    Box b;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Looks at green alone, so text must have a green part, and a backdrop must stay at or
        // below 0.1 in it to be left out.
        if (texel(img, x, y)[1] <= 0.1f) continue;
        // The image has its bottom row first, while screen text counts from the top.
        const int row = kHeight - 1 - y;
        // The far sides are exclusive, hence the + 1: one pixel at x = 5 gives x0 = 5 and x1 = 6.
        b = {std::min(b.x0, x), std::min(b.y0, row), std::max(b.x1, x + 1), std::max(b.y1, row + 1)};
      }
    }
    return b;
  }

  ScreenTextDesc screenH(TextAlignment align, float x) {
    ScreenTextDesc d;
    d.text = "H";
    d.position = {x, 10};
    // Same as the baked size, so glyph boxes and advances can be used as pixels without scaling.
    d.pixel_size = 48.0f;
    d.alignment = align;
    d.anchor = ScreenAnchor::TOP_LEFT;
    return d;
  }

  std::unique_ptr<TextRenderer> text;
};

TEST_F(TextRendererTest, ScreenTextCoversTheBoxTheLayoutPlaces) {
  const auto* h = shippedAtlas().findGlyph('H');
  // LEFT at (10, 10); CENTER and RIGHT further in, so that they stay inside.
  for (const auto& [align, x, shift] :
       std::vector<std::tuple<TextAlignment, float, float>>{{TextAlignment::LEFT, 10.0f, 0.0f},
                                                            {TextAlignment::CENTER, 70.0f, -h->advance / 2},
                                                            {TextAlignment::RIGHT, 70.0f, -h->advance}}) {
    SCOPED_TRACE(static_cast<int>(align));
    // The same id replaces the label of the previous round, so one "H" is on screen at a time.
    text->setScreenText("label", screenH(align, x));
    draw();
    const Box box = covered();
    // Pen origin (x, 10 + 48); the glyph box hangs from offset.y above it.
    const float x0 = x + shift + h->offset.x, y0 = 58 + h->offset.y;
    // One pixel of tolerance allows for filtered glyph edges falling below the brightness limit.
    EXPECT_NEAR(box.x0, x0, 1.0f);
    EXPECT_NEAR(box.y0, y0, 1.0f);
    EXPECT_NEAR(box.x1, x0 + h->size.x, 1.0f);
    EXPECT_NEAR(box.y1, y0 + h->size.y, 1.0f);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextRendererTest, DepthTestedWorldTextHidesBehindGeometryOverlayDoesNot) {
  WorldTextDesc w;
  w.text = "H";
  w.pixel_size = 40.0f;
  w.color = {0, 1, 0, 1};
  text->setWorldText("world", w);
  drawWall(-0.9f);
  draw(true);
  // No bright pixel was found: the wall hides the whole letter.
  EXPECT_EQ(covered().x1, -1);
  w.depth_mode = TextDepthMode::OVERLAY;
  text->setWorldText("world", w);
  // The wall is drawn again, so the second case differs from the first in depth mode alone.
  drawWall(-0.9f);
  draw(true);
  const Box box = covered();
  const auto centre = pixelOf({0, 0, 0});
  // No alignment was set, so this also holds the world text default to being centred on its point.
  EXPECT_NEAR((box.x0 + box.x1) / 2.0f, centre[0], 2.0f);
  EXPECT_NEAR(box.y1, kHeight - centre[1], 2.0f);  // bottom of "H" on the baseline through the point
}

TEST_F(TextRendererTest, EqualValuesDirtyNothingAndDepthModeMovesGlyphs) {
  WorldTextDesc w;
  w.text = "ab";
  text->setWorldText("w", w);
  // Clears the dirty flags, so whatever is dirty afterwards comes from the setters below.
  text->prepare(kWidth, kHeight);
  EXPECT_EQ(text->batch(Batch::WORLD_DEPTH_TESTED).instances.size(), 2u);
  text->setWorldText("w", w);
  text->setWorldString("w", "ab");
  text->setWorldPosition("w", w.position);
  text->setWorldHidden("w", false);
  for (const Batch b : {Batch::WORLD_DEPTH_TESTED, Batch::WORLD_OVERLAY, Batch::SCREEN}) EXPECT_FALSE(text->isDirty(b));
  // Changing the string of an unknown id neither creates an entry nor marks a batch.
  text->setWorldString("missing", "x");
  text->setWorldText("", w);
  EXPECT_FALSE(text->isDirty(Batch::WORLD_DEPTH_TESTED));

  w.depth_mode = TextDepthMode::OVERLAY;
  text->setWorldText("w", w);
  // The batch the text leaves must be rebuilt too, or its old glyphs would go on being drawn
  // there.
  EXPECT_TRUE(text->isDirty(Batch::WORLD_DEPTH_TESTED));
  EXPECT_TRUE(text->isDirty(Batch::WORLD_OVERLAY));
  EXPECT_FALSE(text->isDirty(Batch::SCREEN));
  text->prepare(kWidth, kHeight);
  EXPECT_TRUE(text->batch(Batch::WORLD_DEPTH_TESTED).instances.empty());
  EXPECT_EQ(text->batch(Batch::WORLD_OVERLAY).instances.size(), 2u);
  text->removeWorldText("w");
  text->prepare(kWidth, kHeight);
  EXPECT_FALSE(text->hasDraws());
}

TEST_F(TextRendererTest, ViewportResizeRebuildsScreenTextOnly) {
  ScreenTextDesc s;
  s.text = "x";
  s.anchor = ScreenAnchor::BOTTOM_RIGHT;
  text->setScreenText("corner", s);
  WorldTextDesc w;
  w.text = "y";
  text->setWorldText("world", w);
  text->prepare(kWidth, kHeight);
  EXPECT_EQ(text->batch(Batch::SCREEN).instances[0].anchor, glm::vec3(kWidth, kHeight, 0));
  text->setWorldPosition("world", {0, 1, 0});
  // Setters compare with the current value and not with what was last built, so moving away and
  // back still leaves the batch dirty.
  text->setWorldPosition("world", {0, 0, 0});  // dirty again, then rebuilt by the resize's prepare
  text->prepare(64, 32);
  EXPECT_EQ(text->batch(Batch::SCREEN).instances[0].anchor, glm::vec3(64, 32, 0));
  // A viewport without width makes prepare return early, so the instances built for 64 × 32
  // remain.
  text->prepare(0, 32);  // skipped: nothing changes
  EXPECT_EQ(text->batch(Batch::SCREEN).instances[0].anchor, glm::vec3(64, 32, 0));
  text->clearScreenText();
  EXPECT_TRUE(text->isDirty(Batch::SCREEN));
  // Clearing screen text leaves world batches alone; the flag is already down because the 64 × 32
  // prepare rebuilt the moved text.
  EXPECT_FALSE(text->isDirty(Batch::WORLD_DEPTH_TESTED));
}

TEST_F(TextRendererTest, BatchesGrowToTwiceTheNeedAndAtLeast64) {
  ScreenTextDesc s;
  s.text = "H";
  text->setScreenText("one", s);
  text->prepare(kWidth, kHeight);
  // One glyph needs twice 1 = 2 places, so the minimum of 64 applies.
  EXPECT_EQ(text->batch(Batch::SCREEN).capacity, 64u);
  s.text = std::string(96, 'H');
  text->setScreenText("one", s);
  text->prepare(kWidth, kHeight);
  // 96 glyphs exceed 64, and the new capacity is 2 × 96 = 192.
  EXPECT_EQ(text->batch(Batch::SCREEN).capacity, 192u);
  // An instance takes 60 bytes: anchor 12, offset 8, size 8, texture rectangle 16 and colour 16.
  EXPECT_EQ(text->batch(Batch::SCREEN).buffer->getSize(), 192u * 60u);
  s.text = "H";
  text->setScreenText("one", s);
  text->prepare(kWidth, kHeight);
  // Capacity does not shrink when the text gets shorter.
  EXPECT_EQ(text->batch(Batch::SCREEN).capacity, 192u);
}

TEST_F(TextRendererTest, InitWithoutAShaderLibraryIsRefused) {
  TextRenderer other;
  // Everything but the library is valid here. The layout fixture also passes a null library, but
  // without a device, and that is accepted.
  EXPECT_EQ(messageOf<std::invalid_argument>(
                [&] { other.init(device_.get(), shippedAtlas(), frameLayout.get(), frameGroup.get(), nullptr); }),
            "TextRenderer requires ShaderLibrary");
}

}  // namespace
}  // namespace HX::Test
