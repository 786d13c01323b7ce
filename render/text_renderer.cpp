#include "render/text_renderer.h"

#include <stdexcept>

namespace HX {

FontAtlasData FontAtlasData::loadAscii(const std::string&, float pixelHeight, int atlasWidth, int atlasHeight) {
  if (!(pixelHeight > 0.0f) || atlasWidth < 1 || atlasHeight < 1) {
    throw std::invalid_argument("FontAtlasData requires positive raster and atlas sizes");
  }
  FontAtlasData atlas;
  atlas.width = atlasWidth;
  atlas.height = atlasHeight;
  atlas.pixel_height = pixelHeight;
  return atlas;
}

const FontAtlasData::Glyph* FontAtlasData::findGlyph(char32_t code) const {
  return code >= 32 && code <= 126 ? &glyphs[code - 32] : nullptr;
}

void TextRenderer::init(Backend::GraphicsDevice* device, FontAtlasData atlas, Backend::BindGroupLayout*,
                        Backend::BindGroup*, ShaderLibrary*) {
  device_ = device;
  atlas_ = std::move(atlas);
}

void TextRenderer::setWorldText(const std::string& name, const WorldTextDesc& desc) {
  if (!name.empty()) world_[name] = desc;
}
void TextRenderer::setWorldString(const std::string& name, std::string text) {
  if (auto it = world_.find(name); it != world_.end()) it->second.text = std::move(text);
}
void TextRenderer::setWorldPosition(const std::string& name, const glm::vec3& position) {
  if (auto it = world_.find(name); it != world_.end()) it->second.position = position;
}
void TextRenderer::setWorldHidden(const std::string& name, bool hidden) {
  if (auto it = world_.find(name); it != world_.end()) it->second.hidden = hidden;
}
void TextRenderer::removeWorldText(const std::string& name) { world_.erase(name); }
void TextRenderer::clearWorldText() { world_.clear(); }
void TextRenderer::setScreenText(const std::string& name, const ScreenTextDesc& desc) {
  if (!name.empty()) screen_[name] = desc;
}
void TextRenderer::setScreenString(const std::string& name, std::string text) {
  if (auto it = screen_.find(name); it != screen_.end()) it->second.text = std::move(text);
}
void TextRenderer::setScreenPosition(const std::string& name, const glm::vec2& pixels) {
  if (auto it = screen_.find(name); it != screen_.end()) it->second.position = pixels;
}
void TextRenderer::setScreenHidden(const std::string& name, bool hidden) {
  if (auto it = screen_.find(name); it != screen_.end()) it->second.hidden = hidden;
}
void TextRenderer::removeScreenText(const std::string& name) { screen_.erase(name); }
void TextRenderer::clearScreenText() { screen_.clear(); }
void TextRenderer::prepare(int, int) {}

}  // namespace HX
