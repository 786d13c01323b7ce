#pragma once
// Named text labels over the scene: world text (a string at a 3-D point,
// screen-aligned at a constant pixel size, depth-tested or on top) and
// screen text (viewport pixels from one of nine anchors), with glyphs from a
// baked ASCII font atlas.
//
// Minimal form: entries are kept by name, nothing is baked or drawn
// (hasDraws is false, record records nothing). Render thread only.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "backend/graphics_device.h"
#include "render/shader_library.h"

namespace HX {

enum class TextAlignment : int32_t { LEFT = 0, CENTER = 1, RIGHT = 2 };
enum class TextDepthMode : int32_t { DEPTH_TESTED = 0, OVERLAY = 1 };
enum class ScreenAnchor : int32_t {
  TOP_LEFT = 0, TOP_CENTER = 1, TOP_RIGHT = 2, CENTER_LEFT = 3, CENTER = 4, CENTER_RIGHT = 5,
  BOTTOM_LEFT = 6, BOTTOM_CENTER = 7, BOTTOM_RIGHT = 8,
};

struct WorldTextDesc {
  std::string text;
  glm::vec3 position{0.0f};
  glm::vec4 color{1.0f};
  float pixel_size = 18.0f;
  TextAlignment alignment = TextAlignment::CENTER;
  TextDepthMode depth_mode = TextDepthMode::DEPTH_TESTED;
  bool hidden = false;
};

struct ScreenTextDesc {
  std::string text;
  glm::vec2 position{0.0f};
  glm::vec4 color{1.0f};
  float pixel_size = 18.0f;
  TextAlignment alignment = TextAlignment::LEFT;
  ScreenAnchor anchor = ScreenAnchor::TOP_LEFT;
  bool hidden = false;
};

struct FontAtlasData {
  struct Glyph {
    glm::vec2 uv0{0.0f}, uv1{0.0f}, size{0.0f}, offset{0.0f};
    float advance = 0.0f;
  };
  int32_t width = 0;
  int32_t height = 0;
  float pixel_height = 0.0f;
  std::vector<uint8_t> pixels;
  std::array<Glyph, 95> glyphs{};

  // Minimal form: the sizes only, no glyphs baked.
  static FontAtlasData loadAscii(const std::string& path, float pixelHeight, int atlasWidth, int atlasHeight);
  const Glyph* findGlyph(char32_t code) const;
};

class TextRenderer {
 public:
  void init(Backend::GraphicsDevice* device, FontAtlasData atlas, Backend::BindGroupLayout* frameLayout,
            Backend::BindGroup* frameGroup, ShaderLibrary* shaders);

  void setWorldText(const std::string& name, const WorldTextDesc& desc);
  void setWorldString(const std::string& name, std::string text);
  void setWorldPosition(const std::string& name, const glm::vec3& position);
  void setWorldHidden(const std::string& name, bool hidden);
  void removeWorldText(const std::string& name);
  void clearWorldText();
  void setScreenText(const std::string& name, const ScreenTextDesc& desc);
  void setScreenString(const std::string& name, std::string text);
  void setScreenPosition(const std::string& name, const glm::vec2& pixels);
  void setScreenHidden(const std::string& name, bool hidden);
  void removeScreenText(const std::string& name);
  void clearScreenText();

  void prepare(int viewportWidth, int viewportHeight);
  bool hasDraws() const { return false; }
  void record(Backend::RenderPassEncoder&) const {}

 private:
  Backend::GraphicsDevice* device_ = nullptr;
  FontAtlasData atlas_;
  std::map<std::string, WorldTextDesc> world_;
  std::map<std::string, ScreenTextDesc> screen_;
};

}  // namespace HX
