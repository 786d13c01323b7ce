#pragma once
// Materials: how the triangles of a renderable are shaded. Three concrete
// kinds (vertex colour, Blinn-Phong, metallic-roughness PBR) with public
// factors and non-owning texture pointers; passes ask the virtual queries
// which shader family, coverage texture and channel to use.
//
// Ownership: the renderer, the scene and the resource manager keep raw
// `Material*` pointers and never delete a material; its creator keeps it
// alive while it is bound. Holders that may outlive it keep
// `lifetimeToken()` beside the pointer: the token expires when the material
// is destroyed, so a stale pointer is detected instead of dereferenced.
// A copy is a new material with a token of its own.
//
// Setters store their argument unchanged (no clamping, no notification) and
// return the material itself for chaining.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace HX::Backend {
class Texture;  // owned by the graphics device; never dereferenced here
}

namespace HX {

enum class VertexColorStyle : int32_t {
  UNTEXTURED = 0,
  TEXTURED = 1,       // modulated by the renderable's slot-0 texture
  CHECKERBOARD = 2,   // the ground's procedural checker/grid shading
  DEBUG_CHECKER = 3,  // the diagnostic checker shaders
};

// Named texture slots of a renderable that material shaders sample.
enum class TextureRole : int32_t {
  BASE_COLOR = 0,
  DIFFUSE = 0,
  NORMAL = 1,
  METALLIC_ROUGHNESS = 2,
  AMBIENT_OCCLUSION = 3,
  EMISSIVE = 4,
  METALLIC = 5,
  ROUGHNESS = 6,
  OCCLUSION_ROUGHNESS_METALLIC = 7,
};

// Renderable texture slot of a role: roles 1..7 map to slots 5..11, every
// other value (BASE_COLOR, DIFFUSE, out of range) to slot 0.
int32_t textureSlotForRole(TextureRole role);

// Built-in Blinn-Phong presets, rows of PhongMaterialLibrary::materials.
enum class PhongMaterialType : int32_t {
  EMERALD = 0,
  JADE,
  OBSIDIAN,
  PEARL,
  RUBY,
  TURQUOISE,
  BRASS,
  BRONZE,
  CHROME,
  COPPER,
  GOLD,
  SILVER,
  BLACK_PLASTIC,
  CYAN_PLASTIC,
  GREEN_PLASTIC,
  RED_PLASTIC,
  WHITE_PLASTIC,
  YELLOW_PLASTIC,
  BLACK_RUBBER,
  CYAN_RUBBER,
  GREEN_RUBBER,
  RED_RUBBER,
  WHITE_RUBBER,
  YELLOW_RUBBER,  // last entry
};

// Built-in metallic-roughness presets, rows of PBRMaterialLibrary::materials.
enum class PBRMaterialType : int32_t {
  GRAY_CARD = 0,
  WHITE_PLASTIC,
  BLACK_PLASTIC,
  BLACK_RUBBER,
  CHARCOAL,
  CARROT,
  CONCRETE,
  RED_BRICK,
  ALUMINUM,
  CHROME,
  COPPER,
  GOLD,
  EMISSIVE_BLUE,  // last entry
};

// Ten floats per Phong preset: ambient RGB, diffuse RGB, specular RGB and the
// shininess as a fraction of 128.
struct PhongMaterialLibrary {
  static constexpr std::size_t kCount = static_cast<std::size_t>(PhongMaterialType::YELLOW_RUBBER) + 1;
  static const std::array<std::array<float, 10>, kCount> materials;
};

// Ten floats per PBR preset in PBRMaterial's field order: base colour RGBA,
// metallic, roughness, emissive RGB, emissive strength.
struct PBRMaterialLibrary {
  static constexpr std::size_t kCount = static_cast<std::size_t>(PBRMaterialType::EMISSIVE_BLUE) + 1;
  static const std::array<std::array<float, 10>, kCount> materials;
};

class Material {
 public:
  // Shading model codes answered by shadingModel().
  static constexpr int32_t kVertexColorModel = 0;
  static constexpr int32_t kPhongModel = 1;
  static constexpr int32_t kPBRModel = 2;
  static constexpr int32_t kNoModel = 3;

  virtual ~Material();

  virtual bool hasNormalMap() const { return false; }
  // Texture whose coverage an alpha test reads; may be null.
  virtual Backend::Texture* alphaTexture() const { return nullptr; }
  // True: coverage in the red channel; false: in the alpha channel.
  virtual bool alphaTextureUsesRedChannel() const { return false; }
  virtual int32_t shadingModel() const { return kNoModel; }
  virtual VertexColorStyle vertexColorStyle() const { return VertexColorStyle::UNTEXTURED; }

  // Expires when this material is destroyed.
  std::weak_ptr<const void> lifetimeToken() const { return _alive; }

  Material();
  Material(const Material& other);
  Material& operator=(const Material& other);

 private:
  std::shared_ptr<const int> _alive;
};

class VertexColorMaterial : public Material {
 public:
  explicit VertexColorMaterial(VertexColorStyle style = VertexColorStyle::UNTEXTURED) : style(style) {}

  int32_t shadingModel() const override { return kVertexColorModel; }
  VertexColorStyle vertexColorStyle() const override { return style; }
  void setStyle(VertexColorStyle s) { style = s; }

  VertexColorStyle style;
};

class PhongMaterial : public Material {
 public:
  int32_t shadingModel() const override { return kPhongModel; }
  bool hasNormalMap() const override { return normalMap != nullptr; }
  // A dedicated alpha map (coverage in red) wins over the diffuse map
  // (coverage in alpha).
  Backend::Texture* alphaTexture() const override { return alphaMap ? alphaMap : diffuseMap; }
  bool alphaTextureUsesRedChannel() const override { return alphaMap != nullptr; }

  // Factors of a preset (shininess = fraction * 128); textures are kept.
  // Throws std::invalid_argument for a value outside the enumeration.
  PhongMaterial* loadFromPreset(PhongMaterialType type);
  PhongMaterial* setAmbient(const glm::vec3& v);
  PhongMaterial* setDiffuse(const glm::vec3& v);
  PhongMaterial* setSpecular(const glm::vec3& v);
  PhongMaterial* setShininess(float v);
  PhongMaterial* setDiffuseMap(Backend::Texture* t);
  PhongMaterial* setSpecularMap(Backend::Texture* t);
  PhongMaterial* setAlphaMap(Backend::Texture* t);
  PhongMaterial* setNormalMap(Backend::Texture* t);

  glm::vec3 ambient{0.1f, 0.1f, 0.1f};
  glm::vec3 diffuse{1.0f, 1.0f, 1.0f};
  glm::vec3 specular{0.5f, 0.5f, 0.5f};
  float shininess = 32.0f;
  Backend::Texture* diffuseMap = nullptr;
  Backend::Texture* specularMap = nullptr;
  Backend::Texture* alphaMap = nullptr;
  Backend::Texture* normalMap = nullptr;
};

class PBRMaterial : public Material {
 public:
  int32_t shadingModel() const override { return kPBRModel; }
  bool hasNormalMap() const override { return normalTexture != nullptr; }
  // Coverage comes from the base colour texture's alpha channel.
  Backend::Texture* alphaTexture() const override { return baseColorTexture; }

  // Factors of a preset; textures are kept. Throws std::invalid_argument
  // for a value outside the enumeration.
  PBRMaterial* loadFromPreset(PBRMaterialType type);
  PBRMaterial* setBaseColor(const glm::vec4& v);
  PBRMaterial* setMetallic(float v);
  PBRMaterial* setRoughness(float v);
  PBRMaterial* setEmissiveColor(const glm::vec3& v);
  PBRMaterial* setEmissiveStrength(float v);
  PBRMaterial* setBaseColorTexture(Backend::Texture* t);
  PBRMaterial* setNormalTexture(Backend::Texture* t);
  PBRMaterial* setMetallicRoughnessTexture(Backend::Texture* t);
  PBRMaterial* setMetallicTexture(Backend::Texture* t);
  PBRMaterial* setRoughnessTexture(Backend::Texture* t);
  PBRMaterial* setAoTexture(Backend::Texture* t);
  PBRMaterial* setOrmTexture(Backend::Texture* t);
  PBRMaterial* setEmissiveTexture(Backend::Texture* t);

  glm::vec4 baseColor{1.0f, 1.0f, 1.0f, 1.0f};
  float metallic = 0.0f;
  float roughness = 0.5f;
  glm::vec3 emissiveColor{0.0f, 0.0f, 0.0f};
  float emissiveStrength = 0.0f;
  Backend::Texture* baseColorTexture = nullptr;
  Backend::Texture* normalTexture = nullptr;
  Backend::Texture* metallicRoughnessTexture = nullptr;
  Backend::Texture* metallicTexture = nullptr;
  Backend::Texture* roughnessTexture = nullptr;
  Backend::Texture* aoTexture = nullptr;
  Backend::Texture* ormTexture = nullptr;
  Backend::Texture* emissiveTexture = nullptr;
};

}  // namespace HX
