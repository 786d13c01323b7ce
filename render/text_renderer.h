#pragma once
// Text labels over the scene. FontAtlasData bakes the printable ASCII
// characters (32..126) of a TrueType font into a one-channel coverage atlas.
// TextRenderer keeps named world-text entries (a string at a 3-D point,
// drawn screen-aligned at a constant pixel size, depth-tested or on top) and
// screen-text entries (viewport pixels from one of nine anchors), lays them
// out into glyph instances of one shared unit quad and draws each of its
// three batches (world depth-tested, world overlay, screen) with one
// instanced indexed draw in the owner's overlay pass (RGBA16F, 4 samples,
// DEPTH24_STENCIL8). Layout runs only for batches that changed; setting an
// entry to the values it already has changes nothing.
//
// Pixels: x right; screen y down from the top-left corner. Owns its GPU
// objects; the device, frame layout and group and the shader library are not
// owned and must outlive it. Render thread only. loadAscii throws
// std::invalid_argument for bad sizes and std::runtime_error for a font that
// cannot be opened or read or does not fit; init throws
// std::invalid_argument without a shader library.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "backend/graphics_device.h"

namespace HX {

class ShaderLibrary;

// The engine's default font under the assets root (DejaVu Sans 2.37), which
// the rasteriser bakes at 48 px into a 512 × 512 atlas.
inline constexpr const char* kDefaultFontPath = "fonts/dejavu/DejaVuSans.ttf";

enum class TextAlignment : int32_t { LEFT = 0, CENTER = 1, RIGHT = 2 };
enum class TextDepthMode : int32_t { DEPTH_TESTED = 0, OVERLAY = 1 };
enum class ScreenAnchor : int32_t {
  TOP_LEFT = 0,
  TOP_CENTER = 1,
  TOP_RIGHT = 2,
  CENTER_LEFT = 3,
  CENTER = 4,
  CENTER_RIGHT = 5,
  BOTTOM_LEFT = 6,
  BOTTOM_CENTER = 7,
  BOTTOM_RIGHT = 8,
};

struct WorldTextDesc {
  std::string text;          // one glyph per byte
  glm::vec3 position{0.0f};  // world units
  glm::vec4 color{1.0f};     // multiplied into the glyph coverage
  float pixel_size = 18.0f;  // on-screen font height in pixels
  TextAlignment alignment = TextAlignment::CENTER;
  TextDepthMode depth_mode = TextDepthMode::DEPTH_TESTED;
  bool hidden = false;
};

struct ScreenTextDesc {
  std::string text;
  glm::vec2 position{0.0f};  // pixels from the anchor, measured inwards
  glm::vec4 color{1.0f};
  float pixel_size = 18.0f;
  TextAlignment alignment = TextAlignment::LEFT;
  ScreenAnchor anchor = ScreenAnchor::TOP_LEFT;
  bool hidden = false;
};

struct FontAtlasData {
  // Metrics in pixels of the baked pixel_height; y points down.
  struct Glyph {
    glm::vec2 uv0{0.0f};     // left, top edge / atlas size
    glm::vec2 uv1{0.0f};     // right, bottom edge / atlas size
    glm::vec2 size{0.0f};    // box size
    glm::vec2 offset{0.0f};  // box top-left from the pen on the baseline
    float advance = 0.0f;    // horizontal pen advance
  };

  int32_t width = 0;
  int32_t height = 0;
  float pixel_height = 0.0f;
  std::vector<uint8_t> pixels;   // width × height coverage bytes, first row first
  std::array<Glyph, 95> glyphs;  // codes 32..126

  static FontAtlasData loadAscii(const std::string& path, float pixelHeight, int atlasWidth, int atlasHeight);
  // Null outside 32..126.
  const Glyph* findGlyph(char32_t code) const;
};

class TextRenderer {
 public:
  // One glyph quad; also the per-instance vertex layout (60 bytes).
  struct GlyphInstance {
    glm::vec3 anchor{0.0f};  // world: position; screen: pen origin in pixels, 0
    glm::vec2 offset{0.0f};  // box corner from the anchor in pixels (world: lower-left, y up; screen: top-left, y down)
    glm::vec2 size{0.0f};    // box size in pixels
    glm::vec4 uv_rect{0.0f};  // uv0.x, uv0.y, uv1.x, uv1.y
    glm::vec4 color{1.0f};
  };

  struct InstanceBatch {
    std::unique_ptr<Backend::Buffer> buffer;  // absent until first needed
    std::vector<GlyphInstance> instances;
    uint64_t capacity = 0;  // instances the buffer holds
  };

  enum Batch { WORLD_DEPTH_TESTED = 0, WORLD_OVERLAY = 1, SCREEN = 2 };

  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // Null device: inert. Null frame layout or group: entries kept, never drawn.
  void init(Backend::GraphicsDevice* device, FontAtlasData atlas, Backend::BindGroupLayout* frameLayout,
            Backend::BindGroup* frameGroup, ShaderLibrary* shaderLibrary);

  void setWorldText(const std::string& name, const WorldTextDesc& desc);
  void setWorldString(const std::string& name, std::string text);
  void setWorldPosition(const std::string& name, const glm::vec3& position);
  void setWorldHidden(const std::string& name, bool hidden);
  void removeWorldText(const std::string& name);
  void clearWorldText();

  void setScreenText(const std::string& name, const ScreenTextDesc& desc);
  void setScreenString(const std::string& name, std::string text);
  void setScreenPosition(const std::string& name, const glm::vec2& position);
  void setScreenHidden(const std::string& name, bool hidden);
  void removeScreenText(const std::string& name);
  void clearScreenText();

  // Once per frame, outside any render pass, before record.
  void prepare(int viewportWidth, int viewportHeight);
  bool hasDraws() const;
  void record(Backend::RenderPassEncoder& encoder) const;

  const FontAtlasData& atlas() const { return atlas_; }
  const InstanceBatch& batch(Batch which) const { return batches_[which]; }
  bool isDirty(Batch which) const { return dirty_[which]; }

  // Glyph layout of one entry, appended to `instances`.
  void appendWorldEntry(const WorldTextDesc& desc, std::vector<GlyphInstance>& instances) const;
  void appendScreenEntry(const ScreenTextDesc& desc, int viewportWidth, int viewportHeight,
                         std::vector<GlyphInstance>& instances) const;

 private:
  void createGPUResources();
  void ensureBatchCapacity(InstanceBatch& batch, uint64_t count);
  void rebuildDirtyInstances(int viewportWidth, int viewportHeight);
  template <typename Emit>
  void layoutGlyphs(const std::string& text, float pixelSize, TextAlignment alignment, Emit&& emit) const;
  static Batch batchOf(TextDepthMode mode);
  void markWorld(TextDepthMode mode);

  Backend::GraphicsDevice* device_ = nullptr;
  FontAtlasData atlas_;
  std::unique_ptr<Backend::Texture> atlasTexture_;
  std::unique_ptr<Backend::Buffer> quadVertices_;
  std::unique_ptr<Backend::Buffer> quadIndices_;
  std::array<InstanceBatch, 3> batches_;
  std::map<std::string, WorldTextDesc> worldEntries_;
  std::map<std::string, ScreenTextDesc> screenEntries_;
  std::array<bool, 3> dirty_{true, true, true};
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  Backend::BindGroup* frameGroup_ = nullptr;
  std::unique_ptr<Backend::BindGroupLayout> passLayout_;
  std::unique_ptr<Backend::BindGroupLayout> reservedLayout_;
  std::unique_ptr<Backend::BindGroupLayout> atlasLayout_;
  std::unique_ptr<Backend::PipelineLayout> pipelineLayout_;
  std::array<std::unique_ptr<Backend::GraphicsPipeline>, 3> pipelines_;  // by Batch
  std::unique_ptr<Backend::Buffer> worldParams_;
  std::unique_ptr<Backend::Buffer> screenParams_;
  std::unique_ptr<Backend::BindGroup> worldPassGroup_;
  std::unique_ptr<Backend::BindGroup> screenPassGroup_;
  std::unique_ptr<Backend::TextureView> atlasView_;
  std::unique_ptr<Backend::Sampler> atlasSampler_;
  std::unique_ptr<Backend::BindGroup> atlasGroup_;
};

}  // namespace HX
