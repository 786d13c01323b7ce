/*
 * Validates and bakes a TrueType font on the CPU, then turns named text entries into per-glyph
 * instance data for the GPU. The setters edit the entry maps and raise dirty flags; prepare
 * rebuilds the flagged batches and uploads them with the viewport parameters, and record draws
 * what prepare left behind. A resize flags the screen batch alone, because its anchors depend on
 * the viewport. prepare does no work until init has run with a device, frame objects and a shader
 * library; until then entries collect and their flags stay set.
 */
#include "render/text_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <stb_truetype.h>

#include "foundation/base_utils.h"
#include "foundation/regular_file.h"
#include "render/overlay_descriptors.h"
#include "render/shader_library.h"

namespace HX {

using namespace Backend;

// init describes this struct to the pipeline by byte offsets, and whole vectors of it are copied
// into the vertex buffer. The fields must therefore stay packed: 12 + 8 + 8 + 16 + 16 = 60.
static_assert(sizeof(TextRenderer::GlyphInstance) == 60, "glyph instances are the 60-byte vertex layout");
// Four vec2 fields and the advance make nine floats, with no padding between them.
static_assert(sizeof(FontAtlasData::Glyph) == 9 * sizeof(float));

namespace {

constexpr int kFirstChar = 32;
// 32 + 95 = 127 is the first code not baked. FontAtlasData::glyphs must have this many elements.
constexpr int kCharCount = 95;
constexpr uint64_t kInstanceBytes = sizeof(TextRenderer::GlyphInstance);
constexpr uint64_t kMinBatchCapacity = 64;
constexpr int kMaxAtlasSize = 32767;

// stb_truetype reads wherever the font's own offsets point. The table
// directory, every table, the glyph locations and the 32-bit-indexed cmap
// subtables are checked against the file below; what stays unchecked is
// reached through 16-bit counts and offsets from checked tables (cmap
// format 4 and 6 ranges, metrics, glyph point lists), which the zero padding
// after the data keeps inside the allocation (zero flags also end composite
// glyph lists).
constexpr size_t kReadPadding = size_t{1} << 20;

// Font files are big-endian, so values are assembled byte by byte, which also works at odd
// addresses. None of these readers checks bounds; the caller must have done so.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
int16_t i16(const uint8_t* p) { return static_cast<int16_t>(u16(p)); }
// Each byte is widened before its shift: as a plain int, a first byte of 128 or more shifted by 24
// would not fit.
uint32_t u32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Offsets count from the start of the file. The fields are 64 bits wide although the file stores
// 32, so sums of an offset and a length cannot wrap.
struct TableRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The glyph outlines as the checks below see them.
struct GlyphTables {
  // Borrowed pointer to the start of the font file; the offsets in loca and glyf are added to it.
  const uint8_t* data;
  TableRange loca, glyf;
  uint64_t glyphCount;
  // Selects 4-byte loca entries holding byte offsets, or 2-byte entries holding half the byte
  // offset.
  bool longOffsets;

  // Bytes [begin, end) of the glyph inside glyf; false for an empty glyph.
  bool range(uint64_t glyph, uint64_t& begin, uint64_t& end) const {
    // loca has one entry more than there are glyphs, so reading g + 1 works for the last glyph
    // too. The caller must pass a glyph below glyphCount, after readableFont has checked the
    // length of loca. A short entry of 50 means byte 100.
    const auto at = [&](uint64_t g) {
      const uint8_t* entry = data + loca.offset + g * (longOffsets ? 4 : 2);
      return longOffsets ? uint64_t{u32(entry)} : uint64_t{u16(entry)} * 2;
    };
    begin = at(glyph);
    end = at(glyph + 1);
    // A glyph starts with a 10-byte header, the contour count and four box values, so anything
    // shorter counts as empty. begin and end are set in either case, which readableFont relies on.
    return end >= begin + 10;
  }

  // stb_truetype follows compound glyphs' components recursively without a
  // limit: refuse cycles, more than 8 levels, components outside the glyph
  // and more than `budget` components in all.
  bool componentsBounded(uint64_t glyph, int depth, int& budget) const {
    uint64_t begin = 0, end = 0;
    // The requested glyph is depth 0, so a chain of nine nested glyphs passes and a tenth is
    // refused. A cycle keeps descending until it meets this limit or runs out of budget.
    if (glyph >= glyphCount || depth > 8) return false;
    // A negative contour count marks a compound glyph. Simple and empty glyphs have no components
    // and end the recursion here.
    if (!range(glyph, begin, end) || i16(data + glyf.offset + begin) >= 0) return true;
    uint64_t at = begin + 10;
    for (;;) {
      // The budget is shared by the whole tree through the reference, since the depth limit alone
      // would still let wide nesting multiply the work. The second test keeps the four bytes read
      // next, flags and component index, inside the glyph.
      if (--budget < 0 || at + 4 > end) return false;
      const uint16_t flags = u16(data + glyf.offset + at);
      const uint16_t component = u16(data + glyf.offset + at + 2);
      // Steps over a record of variable size: four bytes of flags and index, two arguments as
      // words or bytes, then an optional scale of one, two or four 16-bit values. Flags 0x29 give
      // 4 + 4 + 2 = 10 bytes.
      at += 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
      if (!componentsBounded(component, depth + 1, budget)) return false;
      if (!(flags & 0x20)) return true;  // no more components
    }
  }
};

// True when the TrueType-outline font in data[0, size) can be handed to
// stb_truetype; on success `info` is initialised.
bool readableFont(const uint8_t* data, uint64_t size, stbtt_fontinfo& info) {
  // The fixed header before the table records takes 12 bytes. An empty file is turned away here.
  if (size < 12) return false;
  const uint32_t version = u32(data);
  if (version != 0x00010000u && version != 0x74727565u) return false;  // 1.0 or 'true': glyf outlines
  const uint64_t tableCount = u16(data + 4);
  // Each table record takes 16 bytes, so a font with 10 tables needs at least 12 + 160 = 172 bytes
  // before its records may be read.
  if (12 + tableCount * 16 > size) return false;
  std::map<std::string, TableRange> tables;
  for (uint64_t i = 0; i < tableCount; ++i) {
    const uint8_t* record = data + 12 + i * 16;
    // A record holds a 4-byte tag, a checksum, the offset and the length; the checksum is not
    // compared.
    const TableRange range{u32(record + 8), u32(record + 12)};
    // The offset is tested first so that the subtraction cannot wrap below zero.
    if (range.offset > size || range.length > size - range.offset) return false;
    tables[std::string(reinterpret_cast<const char*>(record), 4)] = range;
  }
  // Without this test, the operator[] lookups below would quietly insert empty ranges for absent
  // tables.
  for (const char* required : {"cmap", "head", "hhea", "hmtx", "loca", "glyf", "maxp"}) {
    if (!tables.count(required)) return false;
  }
  const TableRange head = tables["head"], hhea = tables["hhea"], maxp = tables["maxp"];
  const TableRange loca = tables["loca"], glyf = tables["glyf"], cmap = tables["cmap"];
  // These minimums cover the fixed fields that are read: the loca format at byte 50 of head, the
  // metric count at byte 34 of hhea and the glyph count at byte 4 of maxp.
  if (head.length < 54 || hhea.length < 36 || maxp.length < 6) return false;
  // stbtt_ScaleForPixelHeight divides by this difference, so zero would give an infinite scale and
  // a negative value would mirror the glyphs. Descent is normally negative: 1900 - (-500) = 2400.
  if (hhea.length > 0 && i16(data + hhea.offset + 4) - i16(data + hhea.offset + 6) <= 0)
    return false;  // ascent - descent

  const GlyphTables glyphs{data, loca, glyf, u16(data + maxp.offset + 4), u16(data + head.offset + 50) != 0};
  // Must come before the loop, which reads glyphCount + 1 entries. With 100 glyphs and short
  // offsets the table needs 101 × 2 = 202 bytes.
  if (loca.length < (glyphs.glyphCount + 1) * (glyphs.longOffsets ? 4 : 2)) return false;
  // The result of range is ignored because an empty glyph is allowed; what counts here is that
  // both ends lie within glyf.
  for (uint64_t g = 0; g < glyphs.glyphCount; ++g) {
    uint64_t begin = 0, end = 0;
    glyphs.range(g, begin, end);
    if (begin > glyf.length || end > glyf.length) return false;
  }

  // Runs after the table checks because it follows the same directory and table offsets. Offset 0
  // means that the font begins at the first byte of the file.
  if (!stbtt_InitFont(&info, data, 0)) return false;
  // index_map is the position of the chosen cmap subtable, counted from the start of the data. The
  // 16 bytes demanded of it are the header of formats 12 and 13, whose group count is read below.
  const uint64_t map = static_cast<uint64_t>(info.index_map);
  if (map < cmap.offset || map + 16 > cmap.offset + cmap.length) return false;
  const uint16_t format = u16(data + map);
  if (format == 12 || format == 13) {
    const uint64_t groups = u32(data + map + 12);
    // Groups of 12 bytes follow the 16-byte header, so three groups need 52 bytes between the
    // subtable's start and the end of cmap.
    if (16 + groups * 12 > cmap.offset + cmap.length - map) return false;
  }
  // Covers just the characters that will be baked, each with a fresh budget. A character the font
  // lacks maps to glyph 0, so that glyph is checked in its place.
  for (int c = kFirstChar; c < kFirstChar + kCharCount; ++c) {
    int budget = 4096;
    if (!glyphs.componentsBounded(static_cast<uint64_t>(stbtt_FindGlyphIndex(&info, c)), 0, budget)) return false;
  }
  return true;
}

// One table for the nine anchors: the pen origin is (ax × W + sx × px,
// ay × H + sy × py + top × pixelSize).
struct AnchorRule {
  // ax and ay pick the reference point as a fraction of the viewport, and sx and sy turn the
  // entry's position so that it points away from the right or bottom edge. top moves the baseline
  // down by one font height, so that text in the top row hangs below its position instead of
  // standing on it.
  float ax, sx, ay, sy, top;
};
// Rows follow the numeric values of ScreenAnchor and must be reordered with them. In an 800 × 600
// viewport at position (10, 20), BOTTOM_RIGHT gives (790, 580), and TOP_LEFT with 18 px text gives
// (10, 38).
constexpr std::array<AnchorRule, 9> kAnchors = {{
    {0.0f, 1.0f, 0.0f, 1.0f, 1.0f},
    {0.5f, 1.0f, 0.0f, 1.0f, 1.0f},
    {1.0f, -1.0f, 0.0f, 1.0f, 1.0f},
    {0.0f, 1.0f, 0.5f, 1.0f, 0.0f},
    {0.5f, 1.0f, 0.5f, 1.0f, 0.0f},
    {1.0f, -1.0f, 0.5f, 1.0f, 0.0f},
    {0.0f, 1.0f, 1.0f, -1.0f, 0.0f},
    {0.5f, 1.0f, 1.0f, -1.0f, 0.0f},
    {1.0f, -1.0f, 1.0f, -1.0f, 0.0f},
}};

// Floats compare as floats: a NaN field is always a change.
bool sameWorld(const WorldTextDesc& a, const WorldTextDesc& b) {
  // Has to list every field of the descriptor: setWorldText drops the update when this returns
  // true, so a field left out could change without being drawn.
  return a.text == b.text && a.position == b.position && a.color == b.color && a.pixel_size == b.pixel_size &&
         a.alignment == b.alignment && a.depth_mode == b.depth_mode && a.hidden == b.hidden;
}
// The same rule holds here for ScreenTextDesc and setScreenText.
bool sameScreen(const ScreenTextDesc& a, const ScreenTextDesc& b) {
  return a.text == b.text && a.position == b.position && a.color == b.color && a.pixel_size == b.pixel_size &&
         a.alignment == b.alignment && a.anchor == b.anchor && a.hidden == b.hidden;
}

}  // namespace

// ---- FontAtlasData ----

FontAtlasData FontAtlasData::loadAscii(const std::string& path, float pixelHeight, int atlasWidth, int atlasHeight) {
  // Written as a negated comparison so that a NaN height fails too; infinity is caught by
  // isfinite.
  if (!(pixelHeight > 0.0f) || !std::isfinite(pixelHeight) || atlasWidth < 1 || atlasHeight < 1) {
    throw std::invalid_argument("FontAtlasData requires positive raster and atlas sizes");
  }
  // stb_truetype keeps glyph boxes in 16 bits and texel offsets in an int.
  if (atlasWidth > kMaxAtlasSize || atlasHeight > kMaxAtlasSize) {
    throw std::invalid_argument("FontAtlasData atlas sizes must be at most " + std::to_string(kMaxAtlasSize));
  }
  FontAtlasData atlas;
  atlas.width = atlasWidth;
  atlas.height = atlasHeight;
  atlas.pixel_height = pixelHeight;
  atlas.pixels.assign(static_cast<size_t>(atlasWidth) * static_cast<size_t>(atlasHeight), 0);

  std::ifstream file = Foundation::openRegularFile(path);
  if (!file.is_open()) throw std::runtime_error("TextRenderer could not open font: " + path);
  file.seekg(0, std::ios::end);
  // The end position serves as the file size; tellg reports a failure as -1, which is rejected
  // below.
  const std::streamoff end = file.tellg();
  file.seekg(0, std::ios::beg);
  if (end < 0 || !file) throw std::runtime_error("TextRenderer could not read font: " + path);
  const auto size = static_cast<uint64_t>(end);
  // The buffer is longer than the file, but readableFont receives the file's own size, so its
  // checks treat the padding as outside the font.
  std::vector<uint8_t> data(size + kReadPadding, 0);
  // A read that comes up short, for instance because the file shrank in the meantime, sets the
  // stream's fail state and ends here.
  if (!file.read(reinterpret_cast<char*>(data.data()), end)) {
    throw std::runtime_error("TextRenderer could not read font: " + path);
  }

  stbtt_fontinfo info{};
  if (!readableFont(data.data(), size, info)) throw std::runtime_error("TextRenderer could not read font: " + path);

  // The baker trusts every glyph box: an inverted one (a corrupt glyph
  // header) is rasterised with a negative size, and one at least as wide as
  // the atlas is drawn past the row's end.
  const float scale = stbtt_ScaleForPixelHeight(&info, pixelHeight);
  for (int c = kFirstChar; c < kFirstChar + kCharCount; ++c) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
    if (x1 < x0 || y1 < y0) throw std::runtime_error("TextRenderer could not read font: " + path);
    // The baker keeps a free texel on either side of a glyph, hence the 2. In a 512-wide atlas the
    // widest box accepted is 509. The 64-bit arithmetic keeps the subtraction from overflowing.
    if (static_cast<int64_t>(x1) - x0 + 2 >= atlasWidth) {
      throw std::runtime_error("FontAtlasData atlas is too small for the requested font size");
    }
  }

  std::array<stbtt_bakedchar, kCharCount> baked{};
  // Returns the first unused row when all characters fit, and zero or a negative count when they
  // do not. A partly filled atlas is thus refused by the test below.
  const int rows = stbtt_BakeFontBitmap(data.data(), 0, pixelHeight, atlas.pixels.data(), atlasWidth, atlasHeight,
                                        kFirstChar, kCharCount, baked.data());
  if (rows < 1) throw std::runtime_error("FontAtlasData atlas is too small for the requested font size");

  const float w = static_cast<float>(atlasWidth);
  const float h = static_cast<float>(atlasHeight);
  for (int i = 0; i < kCharCount; ++i) {
    const stbtt_bakedchar& b = baked[i];
    Glyph& g = atlas.glyphs[i];
    // Texel edges become fractions of the atlas: in a 512-wide atlas a box from 128 to 152 spans u
    // from 0.25 to about 0.297, while its size stays 24 baked pixels.
    g.uv0 = {b.x0 / w, b.y0 / h};
    g.uv1 = {b.x1 / w, b.y1 / h};
    g.size = {static_cast<float>(b.x1 - b.x0), static_cast<float>(b.y1 - b.y0)};
    g.offset = {b.xoff, b.yoff};
    g.advance = b.xadvance;
  }
  return atlas;
}

const FontAtlasData::Glyph* FontAtlasData::findGlyph(char32_t code) const {
  if (code < static_cast<char32_t>(kFirstChar) || code >= static_cast<char32_t>(kFirstChar + kCharCount)) {
    return nullptr;
  }
  // The array starts at the first baked character, so 'A', code 65, is found at index 33.
  return &glyphs[code - kFirstChar];
}

// ---- TextRenderer ----

TextRenderer::TextRenderer() = default;
// Members are destroyed in reverse order of declaration, so bind groups go before their views,
// samplers and buffers, and the pipelines before their layouts. Keep that in mind when reordering
// the header.
TextRenderer::~TextRenderer() = default;

// Works in stages. The atlas is stored before the device test, so findGlyph and the append methods
// work without a GPU; the quad and atlas texture need a device; layouts, bind groups and pipelines
// also need the frame objects. prepare takes the presence of a pipeline and atlasGroup_ as the
// sign that the last stage was reached.
void TextRenderer::init(GraphicsDevice* device, FontAtlasData atlas, BindGroupLayout* frameLayout,
                        BindGroup* frameGroup, ShaderLibrary* shaderLibrary) {
  device_ = device;
  frameGroup_ = frameGroup;
  atlas_ = std::move(atlas);
  if (!device_) return;
  createGPUResources();
  if (!frameLayout || !frameGroup) return;
  if (!shaderLibrary) throw std::invalid_argument("TextRenderer requires ShaderLibrary");

  passLayout_ = device_->createBindGroupLayout(
      {{{0, BindingType::UNIFORM_BUFFER, ShaderStageFlags::VERTEX}}, "text_pass_group_layout"});
  // An empty layout that fills group 2, so that the atlas stays at group 3. record binds nothing
  // there.
  reservedLayout_ = device_->createBindGroupLayout({{}, "text_reserved_object_group_layout"});
  atlasLayout_ = device_->createBindGroupLayout({{{0, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT},
                                                  {1, BindingType::SAMPLER, ShaderStageFlags::FRAGMENT}},
                                                 "text_atlas_group_layout"});
  pipelineLayout_ = device_->createPipelineLayout(
      {{frameLayout, passLayout_.get(), reservedLayout_.get(), atlasLayout_.get()}, "text_pipeline_layout"});

  const BufferUsage uniform = BufferUsage::UNIFORM | BufferUsage::COPY_DST;
  // World and screen text are drawn in the same pass with different parameters, so each has its
  // own buffer; one shared buffer would hold just the values written last. The 16 bytes are the
  // four floats that prepare uploads.
  worldParams_ = device_->createBuffer({16, uniform, "text_world_pass_params"}, nullptr);
  screenParams_ = device_->createBuffer({16, uniform, "text_screen_pass_params"}, nullptr);
  const auto passGroup = [&](Buffer* buffer, const char* label) {
    BindGroupEntry entry;
    entry.binding = 0;
    entry.buffer = buffer;
    entry.size = 16;
    return device_->createBindGroup({passLayout_.get(), {entry}, label});
  };
  worldPassGroup_ = passGroup(worldParams_.get(), "text_world_pass_bind_group");
  screenPassGroup_ = passGroup(screenParams_.get(), "text_screen_pass_bind_group");

  TextureViewDesc view;
  view.label = "text_atlas_view";
  // Depends on atlasTexture_, which createGPUResources made earlier in this call.
  atlasView_ = device_->createTextureView(atlasTexture_.get(), view);
  atlasSampler_ = device_->createSampler(linearSamplerDesc(TextureWrap::CLAMP_TO_EDGE, "text_atlas_sampler"));
  BindGroupDesc atlasGroup;
  atlasGroup.layout = atlasLayout_.get();
  atlasGroup.label = "text_atlas_bind_group";
  atlasGroup.entries.resize(2);
  atlasGroup.entries[0].binding = 0;
  atlasGroup.entries[0].textureView = atlasView_.get();
  atlasGroup.entries[1].binding = 1;
  atlasGroup.entries[1].sampler = atlasSampler_.get();
  atlasGroup_ = device_->createBindGroup(atlasGroup);

  GraphicsPipelineDesc desc =
      overlayPipelineDesc(PrimitiveTopology::TRIANGLE_LIST, false, CompareFunction::LESS, pipelineLayout_.get());
  desc.shader.name = "text_rhi";
  desc.shader.stages = {{shaderLibrary->load(getAssetPath("shaders/rhi/text.vs")), ShaderType::VERTEX, "main"},
                        {shaderLibrary->load(getAssetPath("shaders/rhi/text.fs")), ShaderType::FRAGMENT, "main"}};
  // Slot 0 advances per vertex through the shared quad, slot 1 once per glyph. The offsets 0, 12,
  // 20, 28 and 44 follow the field order of GlyphInstance, and locations 2 to 6 continue after the
  // quad's two.
  desc.vertexBuffers = {
      {16, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X2, 0, 0}, {VertexFormat::FLOAT32_X2, 8, 1}}},
      {kInstanceBytes,
       VertexStepMode::INSTANCE,
       {{VertexFormat::FLOAT32_X3, 0, 2},
        {VertexFormat::FLOAT32_X2, 12, 3},
        {VertexFormat::FLOAT32_X2, 20, 4},
        {VertexFormat::FLOAT32_X4, 28, 5},
        {VertexFormat::FLOAT32_X4, 44, 6}}},
  };
  desc.label = "text_world_depth_pipeline";
  pipelines_[WORLD_DEPTH_TESTED] = device_->createGraphicsPipeline(desc);
  // The three pipelines are built from one description changed step by step, so the order matters:
  // the depth-tested one comes first, and both later ones inherit ALWAYS. The dereference needs
  // overlayPipelineDesc to have filled in the depth state.
  desc.depthStencil->depthCompare = CompareFunction::ALWAYS;
  desc.label = "text_world_overlay_pipeline";
  pipelines_[WORLD_OVERLAY] = device_->createGraphicsPipeline(desc);
  desc.label = "text_screen_pipeline";
  pipelines_[SCREEN] = device_->createGraphicsPipeline(desc);
}

void TextRenderer::createGPUResources() {
  // corner xy, uv xy; uv v runs opposite to the corner's y.
  static constexpr float kQuad[16] = {0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0};
  // Two triangles that share the diagonal from corner (0, 0) to corner (1, 1).
  static constexpr uint32_t kIndices[6] = {0, 1, 2, 0, 2, 3};
  quadVertices_ = device_->createBuffer({sizeof(kQuad), BufferUsage::VERTEX, "text_quad_vertices"}, kQuad);
  quadIndices_ = device_->createBuffer({sizeof(kIndices), BufferUsage::INDEX, "text_quad_indices"}, kIndices);
  TextureResourceDesc desc;
  desc.width = static_cast<uint32_t>(atlas_.width);
  desc.height = static_cast<uint32_t>(atlas_.height);
  desc.format = TextureFormat::R8_UNORM;
  desc.usage = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST;
  desc.label = "text_font_atlas";
  // The format has one byte per texel, so the atlas width is also the length of a row in bytes.
  const TextureInitialData initial{atlas_.pixels.data(), atlas_.pixels.size(), static_cast<uint64_t>(atlas_.width)};
  atlasTexture_ = device_->createTexture(desc, atlas_.pixels.empty() ? nullptr : &initial);
}

TextRenderer::Batch TextRenderer::batchOf(TextDepthMode mode) {
  // Any value other than OVERLAY maps to the depth-tested batch, which is why markWorld tests for
  // the two known modes before calling this.
  return mode == TextDepthMode::OVERLAY ? WORLD_OVERLAY : WORLD_DEPTH_TESTED;
}

// An entry of another depth-mode value lies in neither world batch; marking
// both keeps its removal and changes correct.
void TextRenderer::markWorld(TextDepthMode mode) {
  if (mode == TextDepthMode::DEPTH_TESTED || mode == TextDepthMode::OVERLAY) {
    dirty_[batchOf(mode)] = true;
  } else {
    dirty_[WORLD_DEPTH_TESTED] = dirty_[WORLD_OVERLAY] = true;
  }
}

// Inserts or replaces an entry. An empty name is ignored, and a replacement marks the batch of the
// old mode as well as the new one: going from DEPTH_TESTED to OVERLAY must also take the glyphs
// out of the first batch.
void TextRenderer::setWorldText(const std::string& name, const WorldTextDesc& desc) {
  if (name.empty()) return;
  auto it = worldEntries_.find(name);
  if (it != worldEntries_.end()) {
    if (sameWorld(it->second, desc)) return;
    // Has to precede the assignment, which overwrites the old depth mode.
    markWorld(it->second.depth_mode);
    it->second = desc;
  } else {
    worldEntries_.emplace(name, desc);
  }
  markWorld(desc.depth_mode);
}

// Like the other single-field setters, this does nothing for an unknown name. The depth mode stays
// the same, so a single mark is enough.
void TextRenderer::setWorldString(const std::string& name, std::string text) {
  auto it = worldEntries_.find(name);
  if (it == worldEntries_.end() || it->second.text == text) return;
  it->second.text = std::move(text);
  markWorld(it->second.depth_mode);
}

void TextRenderer::setWorldPosition(const std::string& name, const glm::vec3& position) {
  auto it = worldEntries_.find(name);
  if (it == worldEntries_.end() || it->second.position == position) return;
  it->second.position = position;
  markWorld(it->second.depth_mode);
}

void TextRenderer::setWorldHidden(const std::string& name, bool hidden) {
  auto it = worldEntries_.find(name);
  if (it == worldEntries_.end() || it->second.hidden == hidden) return;
  it->second.hidden = hidden;
  markWorld(it->second.depth_mode);
}

void TextRenderer::removeWorldText(const std::string& name) {
  auto it = worldEntries_.find(name);
  if (it == worldEntries_.end()) return;
  // The mode is read before erase, which invalidates the iterator.
  markWorld(it->second.depth_mode);
  worldEntries_.erase(it);
}

void TextRenderer::clearWorldText() {
  if (worldEntries_.empty()) return;
  worldEntries_.clear();
  // Marks both world batches without looking at which modes the entries had; a batch that was
  // already empty is simply rebuilt empty.
  dirty_[WORLD_DEPTH_TESTED] = dirty_[WORLD_OVERLAY] = true;
}

void TextRenderer::setScreenText(const std::string& name, const ScreenTextDesc& desc) {
  if (name.empty()) return;
  // One lookup serves both cases: a new name stores the descriptor and falls through to the flag,
  // while an existing entry is left untouched for the comparison.
  auto [it, inserted] = screenEntries_.try_emplace(name, desc);
  if (!inserted) {
    if (sameScreen(it->second, desc)) return;
    it->second = desc;
  }
  dirty_[SCREEN] = true;
}

void TextRenderer::setScreenString(const std::string& name, std::string text) {
  auto it = screenEntries_.find(name);
  if (it == screenEntries_.end() || it->second.text == text) return;
  it->second.text = std::move(text);
  dirty_[SCREEN] = true;
}

void TextRenderer::setScreenPosition(const std::string& name, const glm::vec2& position) {
  auto it = screenEntries_.find(name);
  if (it == screenEntries_.end() || it->second.position == position) return;
  it->second.position = position;
  dirty_[SCREEN] = true;
}

void TextRenderer::setScreenHidden(const std::string& name, bool hidden) {
  auto it = screenEntries_.find(name);
  if (it == screenEntries_.end() || it->second.hidden == hidden) return;
  it->second.hidden = hidden;
  dirty_[SCREEN] = true;
}

void TextRenderer::removeScreenText(const std::string& name) {
  // erase returns the number of entries removed, so an unknown name does not trigger a rebuild.
  if (screenEntries_.erase(name) != 0) dirty_[SCREEN] = true;
}

void TextRenderer::clearScreenText() {
  if (screenEntries_.empty()) return;
  screenEntries_.clear();
  dirty_[SCREEN] = true;
}

// Calls emit(glyph, w, h, pen) for every glyph with a non-empty box; line
// feeds are dropped, other bytes outside 32..126 drawn as '?'.
template <typename Emit>
void TextRenderer::layoutGlyphs(const std::string& text, float pixelSize, TextAlignment alignment, Emit&& emit) const {
  // The negated comparisons also stop NaN sizes. An atlas that was never loaded has pixel_height 0
  // and would otherwise be the divisor below.
  if (text.empty() || !(pixelSize > 0.0f) || !(atlas_.pixel_height > 0.0f)) return;
  // Baked metrics are scaled to the requested size: 18 px text from a 48 px atlas uses 0.375, so
  // an advance of 24 becomes 9.
  const float scale = pixelSize / atlas_.pixel_height;
  const auto lookUp = [&](char ch) -> const FontAtlasData::Glyph* {
    // Text is handled byte by byte, so a character that takes two bytes in UTF-8 comes out as two
    // question marks.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\n') return nullptr;
    const FontAtlasData::Glyph* glyph = atlas_.findGlyph(byte);
    return glyph ? glyph : atlas_.findGlyph(U'?');
  };
  // The full width must be known before the first glyph is placed, hence two passes over the text.
  // Both use lookUp, so they skip and replace the same bytes.
  float width = 0.0f;
  for (const char ch : text) {
    if (const FontAtlasData::Glyph* g = lookUp(ch)) width += g->advance * scale;
  }
  // For a width of 60 the pen starts at -30 when centred, at -60 when right-aligned and at 0 when
  // left-aligned.
  float pen = alignment == TextAlignment::CENTER ? -width * 0.5f : alignment == TextAlignment::RIGHT ? -width : 0.0f;
  for (const char ch : text) {
    const FontAtlasData::Glyph* g = lookUp(ch);
    if (!g) continue;
    const float w = g->size.x * scale;
    const float h = g->size.y * scale;
    if (w > 0.0f && h > 0.0f) emit(*g, scale, w, h, pen);
    // Runs for glyphs that emit nothing as well; a space has no box but still moves the pen.
    pen += g->advance * scale;
  }
}

void TextRenderer::appendWorldEntry(const WorldTextDesc& desc, std::vector<GlyphInstance>& instances) const {
  // A hidden entry keeps its place in the map and merely adds no instances.
  if (desc.hidden) return;
  layoutGlyphs(desc.text, desc.pixel_size, desc.alignment,
               [&](const FontAtlasData::Glyph& g, float scale, float w, float h, float pen) {
                 // The baked offset gives the box top with y down, while world text wants the
                 // lower edge with y up, so y is negated and the height subtracted. With scale
                 // 0.5, offset.y -36 and size.y 48, this gives 18 - 24 = -6, six pixels below the
                 // baseline.
                 instances.push_back({desc.position,
                                      {g.offset.x * scale + pen, -g.offset.y * scale - h},
                                      {w, h},
                                      {g.uv0.x, g.uv0.y, g.uv1.x, g.uv1.y},
                                      desc.color});
               });
}

void TextRenderer::appendScreenEntry(const ScreenTextDesc& desc, int viewportWidth, int viewportHeight,
                                     std::vector<GlyphInstance>& instances) const {
  if (desc.hidden) return;
  // A negative enum value becomes a very large index here, so one bounds test covers both ends. An
  // anchor outside the table uses the position as plain pixels from the top-left corner, without
  // the font-height shift.
  const auto anchorIndex = static_cast<size_t>(desc.anchor);
  glm::vec3 origin{desc.position.x, desc.position.y, 0.0f};
  if (anchorIndex < kAnchors.size()) {
    const AnchorRule& a = kAnchors[anchorIndex];
    const auto W = static_cast<float>(viewportWidth), H = static_cast<float>(viewportHeight);
    origin = {a.ax * W + a.sx * desc.position.x, a.ay * H + a.sy * desc.position.y + a.top * desc.pixel_size, 0.0f};
  }
  layoutGlyphs(desc.text, desc.pixel_size, desc.alignment,
               [&](const FontAtlasData::Glyph& g, float scale, float w, float h, float pen) {
                 // Screen space and the baked metrics both have y pointing down, so the offset is
                 // only scaled.
                 instances.push_back({origin,
                                      {g.offset.x * scale + pen, g.offset.y * scale},
                                      {w, h},
                                      {g.uv0.x, g.uv0.y, g.uv1.x, g.uv1.y},
                                      desc.color});
               });
}

void TextRenderer::ensureBatchCapacity(InstanceBatch& batch, uint64_t count) {
  // The buffer is never shrunk; a batch with fewer glyphs reuses the larger one.
  if (batch.buffer && batch.capacity >= count) return;
  // Doubling leaves room for text that grows a little each frame: 100 glyphs get space for 200,
  // and 10 get the minimum of 64.
  const uint64_t capacity = std::max<uint64_t>(2 * count, kMinBatchCapacity);
  // The old contents are not carried over, so the caller must upload the whole batch afterwards,
  // as rebuildDirtyInstances does.
  batch.buffer = device_->createBuffer(
      {capacity * kInstanceBytes, BufferUsage::VERTEX | BufferUsage::COPY_DST, "text_glyph_instances"}, nullptr);
  batch.capacity = capacity;
}

void TextRenderer::rebuildDirtyInstances(int viewportWidth, int viewportHeight) {
  for (const Batch world : {WORLD_DEPTH_TESTED, WORLD_OVERLAY}) {
    if (!dirty_[world]) continue;
    batches_[world].instances.clear();
    const TextDepthMode mode = world == WORLD_OVERLAY ? TextDepthMode::OVERLAY : TextDepthMode::DEPTH_TESTED;
    // The map iterates in name order, so within a batch the names decide which text is drawn later
    // and lands on top where labels overlap.
    for (const auto& [name, desc] : worldEntries_) {
      if (desc.depth_mode == mode) appendWorldEntry(desc, batches_[world].instances);
    }
  }
  if (dirty_[SCREEN]) {
    batches_[SCREEN].instances.clear();
    for (const auto& [name, desc] : screenEntries_) {
      appendScreenEntry(desc, viewportWidth, viewportHeight, batches_[SCREEN].instances);
    }
  }
  for (const Batch b : {WORLD_DEPTH_TESTED, WORLD_OVERLAY, SCREEN}) {
    InstanceBatch& batch = batches_[b];
    // A batch that became empty needs no upload. It keeps its buffer, and record skips it because
    // its instance list is empty.
    if (!dirty_[b] || batch.instances.empty()) continue;
    ensureBatchCapacity(batch, batch.instances.size());
    batch.buffer->setData(batch.instances.data(), batch.instances.size() * kInstanceBytes, 0);
  }
  // Remembered for the resize test in prepare, which flags the screen batch before calling this,
  // so the stored size matches the one the screen text was laid out for.
  lastWidth_ = viewportWidth;
  lastHeight_ = viewportHeight;
  // Cleared last: if creating a buffer throws, the flags are still set and the next prepare tries
  // again.
  dirty_ = {false, false, false};
}

void TextRenderer::prepare(int viewportWidth, int viewportHeight) {
  // Returning early, for example for a minimised window of size zero, leaves the dirty flags
  // alone, so pending changes are picked up by a later call.
  if (!device_ || !pipelines_[WORLD_DEPTH_TESTED] || !atlasGroup_ || viewportWidth <= 0 || viewportHeight <= 0) {
    return;
  }
  // World instances hold pixel offsets from a 3-D point and do not depend on the viewport, so a
  // resize reaches them through the parameters alone.
  if (viewportWidth != lastWidth_ || viewportHeight != lastHeight_) dirty_[SCREEN] = true;
  if (dirty_[0] || dirty_[1] || dirty_[2]) rebuildDirtyInstances(viewportWidth, viewportHeight);
  const auto w = static_cast<float>(viewportWidth), h = static_cast<float>(viewportHeight);
  // Both blocks are uploaded on each call that gets this far, even when no batch changed. The
  // third float tells them apart: 0 for world text, 1 for screen text.
  const float world[4] = {w, h, 0.0f, 0.0f};
  const float screen[4] = {w, h, 1.0f, 0.0f};
  worldParams_->setData(world, sizeof(world), 0);
  screenParams_->setData(screen, sizeof(screen), 0);
}

bool TextRenderer::hasDraws() const {
  // Reflects the last rebuild, not the entry maps: text added or removed since then does not count
  // until prepare has run.
  return std::any_of(batches_.begin(), batches_.end(), [](const InstanceBatch& b) { return !b.instances.empty(); });
}

void TextRenderer::record(RenderPassEncoder& encoder) const {
  // Batches are drawn in this order, so overlay labels come after depth-tested ones and screen
  // text goes over both.
  for (const Batch b : {WORLD_DEPTH_TESTED, WORLD_OVERLAY, SCREEN}) {
    const InstanceBatch& batch = batches_[b];
    if (batch.instances.empty() || !batch.buffer || !pipelines_[b]) continue;
    encoder.setPipeline(pipelines_[b].get());
    encoder.setBindGroup(0, frameGroup_);
    // Both world batches share one parameter group; they differ in their pipeline's depth test.
    encoder.setBindGroup(1, b == SCREEN ? screenPassGroup_.get() : worldPassGroup_.get());
    encoder.setBindGroup(3, atlasGroup_.get());
    encoder.setVertexBuffer(0, quadVertices_.get(), 0);
    encoder.setVertexBuffer(1, batch.buffer.get(), 0);
    encoder.setIndexBuffer(quadIndices_.get(), IndexFormat::UINT32, 0);
    // Six indices draw the quad once per instance, so a batch of 40 glyphs takes a single call
    // with 40 instances.
    encoder.drawIndexed(6, static_cast<uint32_t>(batch.instances.size()), 0, 0, 0);
  }
}

}  // namespace HX
