/*
 * Holds the preset tables, the setters and the identity handling behind the material classes. A
 * preset load goes through a shared range-checked row lookup and then overwrites a material's
 * numeric factors, leaving its texture pointers alone. Setters write one field and hand the
 * material back, so calls can be chained after a load; a load placed later in the chain overwrites
 * factors set before it. Separately, each material carries a small shared object whose destruction
 * tells holders of a weak token that the material is gone.
 */
#include "render/material.h"

#include <stdexcept>
#include <string>

namespace HX {

// Adds 4 to roles 1 to 7 and sends the rest to slot 0: NORMAL (1) gives slot 5,
// OCCLUSION_ROUGHNESS_METALLIC (7) gives 11, while 0, 8 or -1 give 0. Slots 1 to 4 are therefore
// never returned.
int32_t textureSlotForRole(TextureRole role) {
  const auto r = static_cast<int32_t>(role);
  return r >= 1 && r <= 7 ? r + 4 : 0;
}

// The classic OpenGL material tables.
const std::array<std::array<float, 10>, PhongMaterialLibrary::kCount> PhongMaterialLibrary::materials = {{
    {0.0215f, 0.1745f, 0.0215f, 0.07568f, 0.61424f, 0.07568f, 0.633f, 0.727811f, 0.633f, 0.6f},
    {0.135f, 0.2225f, 0.1575f, 0.54f, 0.89f, 0.63f, 0.316228f, 0.316228f, 0.316228f, 0.1f},
    {0.05375f, 0.05f, 0.06625f, 0.18275f, 0.17f, 0.22525f, 0.332741f, 0.328634f, 0.346435f, 0.3f},
    {0.25f, 0.20725f, 0.20725f, 1.0f, 0.829f, 0.829f, 0.296648f, 0.296648f, 0.296648f, 0.088f},
    {0.1745f, 0.01175f, 0.01175f, 0.61424f, 0.04136f, 0.04136f, 0.727811f, 0.626959f, 0.626959f, 0.6f},
    {0.1f, 0.18725f, 0.1745f, 0.396f, 0.74151f, 0.69102f, 0.297254f, 0.30829f, 0.306678f, 0.1f},
    {0.329412f, 0.223529f, 0.027451f, 0.780392f, 0.568627f, 0.113725f, 0.992157f, 0.941176f, 0.807843f, 0.217949f},
    {0.2125f, 0.1275f, 0.054f, 0.714f, 0.4284f, 0.18144f, 0.393548f, 0.271906f, 0.166721f, 0.2f},
    {0.25f, 0.25f, 0.25f, 0.4f, 0.4f, 0.4f, 0.774597f, 0.774597f, 0.774597f, 0.6f},
    {0.19125f, 0.0735f, 0.0225f, 0.7038f, 0.27048f, 0.0828f, 0.256777f, 0.137622f, 0.086014f, 0.1f},
    {0.24725f, 0.1995f, 0.0745f, 0.75164f, 0.60648f, 0.22648f, 0.628281f, 0.555802f, 0.366065f, 0.4f},
    {0.19225f, 0.19225f, 0.19225f, 0.50754f, 0.50754f, 0.50754f, 0.508273f, 0.508273f, 0.508273f, 0.4f},
    {0.0f, 0.0f, 0.0f, 0.01f, 0.01f, 0.01f, 0.5f, 0.5f, 0.5f, 0.25f},
    {0.0f, 0.1f, 0.06f, 0.0f, 0.509804f, 0.509804f, 0.501961f, 0.501961f, 0.501961f, 0.25f},
    {0.0f, 0.0f, 0.0f, 0.1f, 0.35f, 0.1f, 0.45f, 0.55f, 0.45f, 0.25f},
    {0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.7f, 0.6f, 0.6f, 0.25f},
    {0.0f, 0.0f, 0.0f, 0.55f, 0.55f, 0.55f, 0.7f, 0.7f, 0.7f, 0.25f},
    {0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 0.6f, 0.6f, 0.5f, 0.25f},
    {0.02f, 0.02f, 0.02f, 0.01f, 0.01f, 0.01f, 0.4f, 0.4f, 0.4f, 0.078125f},
    {0.0f, 0.05f, 0.05f, 0.4f, 0.5f, 0.5f, 0.04f, 0.7f, 0.7f, 0.078125f},
    {0.0f, 0.05f, 0.0f, 0.4f, 0.5f, 0.4f, 0.04f, 0.7f, 0.04f, 0.078125f},
    {0.05f, 0.0f, 0.0f, 0.5f, 0.4f, 0.4f, 0.7f, 0.04f, 0.04f, 0.078125f},
    {0.05f, 0.05f, 0.05f, 0.5f, 0.5f, 0.5f, 0.7f, 0.7f, 0.7f, 0.078125f},
    {0.05f, 0.05f, 0.0f, 0.5f, 0.5f, 0.4f, 0.7f, 0.7f, 0.04f, 0.078125f},
}};

// The enumerator's value is the row index, so rows must stay in the order of PBRMaterialType.
// kCount comes from the last enumerator, 12 + 1 = 13 rows; a surplus row does not compile, but a
// missing one is silently filled with zeros.
const std::array<std::array<float, 10>, PBRMaterialLibrary::kCount> PBRMaterialLibrary::materials = {{
    {0.18f, 0.18f, 0.18f, 1.0f, 0.0f, 0.55f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.82f, 0.82f, 0.78f, 1.0f, 0.0f, 0.36f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.01f, 0.01f, 0.01f, 1.0f, 0.0f, 0.42f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.02f, 0.02f, 0.018f, 1.0f, 0.0f, 0.82f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.02f, 0.02f, 0.02f, 1.0f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.713f, 0.17f, 0.026f, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.51f, 0.5f, 0.47f, 1.0f, 0.0f, 0.78f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.48f, 0.16f, 0.1f, 1.0f, 0.0f, 0.72f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.91f, 0.92f, 0.92f, 1.0f, 1.0f, 0.28f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.65f, 0.68f, 0.7f, 1.0f, 1.0f, 0.08f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.93f, 0.62f, 0.52f, 1.0f, 1.0f, 0.23f, 0.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, 0.77f, 0.31f, 1.0f, 1.0f, 0.22f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.18f, 0.42f, 1.0f, 1.0f, 0.0f, 0.35f, 0.2f, 0.7f, 1.0f, 3.0f},
}};

namespace {

// The preset row of `type`; std::invalid_argument naming the enumeration
// and the value when it is outside the table.
template <class Enum, std::size_t N>
const std::array<float, 10>& presetRow(const std::array<std::array<float, 10>, N>& table, Enum type,
                                       const char* enumName) {
  // The enumeration has a fixed int32_t base, so a caller can cast any integer to it; the value
  // has to be checked as a number before it indexes the table.
  const auto value = static_cast<int32_t>(type);
  // The sign is tested first because the cast to size_t would wrap a negative value. With the 13
  // PBR rows, 13 throws "PBRMaterialType value 13 is outside [0, 12]".
  if (value < 0 || static_cast<std::size_t>(value) >= N)
    throw std::invalid_argument(std::string(enumName) + " value " + std::to_string(value) + " is outside [0, " +
                                std::to_string(N - 1) + "]");
  // The reference points into a static table, so it stays valid after the call.
  return table[static_cast<std::size_t>(value)];
}

}  // namespace

// The row is looked up before any field is written, so a throw leaves the material as it was.
PhongMaterial* PhongMaterial::loadFromPreset(PhongMaterialType type) {
  const auto& row = presetRow(PhongMaterialLibrary::materials, type, "PhongMaterialType");
  ambient = {row[0], row[1], row[2]};
  diffuse = {row[3], row[4], row[5]};
  specular = {row[6], row[7], row[8]};
  // Turns the stored fraction into an exponent: the first row's 0.6 becomes 76.8, and 0.078125
  // becomes 10.
  shininess = row[9] * 128.0f;
  return this;
}

// As with the Phong loader, an invalid type throws before anything changes.
PBRMaterial* PBRMaterial::loadFromPreset(PBRMaterialType type) {
  const auto& row = presetRow(PBRMaterialLibrary::materials, type, "PBRMaterialType");
  // The alpha is replaced too: it is 1 in every row, so a transparency set earlier is lost.
  baseColor = {row[0], row[1], row[2], row[3]};
  metallic = row[4];
  roughness = row[5];
  emissiveColor = {row[6], row[7], row[8]};
  // Strength is 0 in all rows but the last, so loading one of those also switches off an earlier
  // emission.
  emissiveStrength = row[9];
  return this;
}

// Only the lifetime of the shared int matters, not its value. Each material must be the sole owner
// of its own: if copies shared it, the token of a destroyed material would stay valid as long as a
// copy lived.
Material::Material() : _alive(std::make_shared<const int>(0)) {}

// A copy is a distinct material: it gets its own lifetime token.
Material::Material(const Material&) : _alive(std::make_shared<const int>(0)) {}

// Assignment changes the factors, not the identity: the token stays.
Material& Material::operator=(const Material&) { return *this; }

// Releases the shared int after the derived class's fields are gone, which expires the tokens. A
// holder that keeps a locked token would delay that expiry, so a token should be tested and not
// held locked.
Material::~Material() = default;

// Returns the concrete class rather than Material, so that a chain can go on with setters only
// that class has. Each use must match a declaration in the header.
#define HX_MATERIAL_SETTER(Class, name, field, Type) \
  Class* Class::name(Type v) {                        \
    field = v;                                        \
    return this;                                      \
  }

// The virtual queries read these fields on every call, so a change shows at once: setting alphaMap
// to null makes alphaTexture() fall back to diffuseMap and moves coverage from the red to the
// alpha channel.
HX_MATERIAL_SETTER(PhongMaterial, setAmbient, ambient, const glm::vec3&)
HX_MATERIAL_SETTER(PhongMaterial, setDiffuse, diffuse, const glm::vec3&)
HX_MATERIAL_SETTER(PhongMaterial, setSpecular, specular, const glm::vec3&)
HX_MATERIAL_SETTER(PhongMaterial, setShininess, shininess, float)
HX_MATERIAL_SETTER(PhongMaterial, setDiffuseMap, diffuseMap, Backend::Texture*)
HX_MATERIAL_SETTER(PhongMaterial, setSpecularMap, specularMap, Backend::Texture*)
HX_MATERIAL_SETTER(PhongMaterial, setAlphaMap, alphaMap, Backend::Texture*)
HX_MATERIAL_SETTER(PhongMaterial, setNormalMap, normalMap, Backend::Texture*)

HX_MATERIAL_SETTER(PBRMaterial, setBaseColor, baseColor, const glm::vec4&)
HX_MATERIAL_SETTER(PBRMaterial, setMetallic, metallic, float)
HX_MATERIAL_SETTER(PBRMaterial, setRoughness, roughness, float)
HX_MATERIAL_SETTER(PBRMaterial, setEmissiveColor, emissiveColor, const glm::vec3&)
HX_MATERIAL_SETTER(PBRMaterial, setEmissiveStrength, emissiveStrength, float)
HX_MATERIAL_SETTER(PBRMaterial, setBaseColorTexture, baseColorTexture, Backend::Texture*)
HX_MATERIAL_SETTER(PBRMaterial, setNormalTexture, normalTexture, Backend::Texture*)
HX_MATERIAL_SETTER(PBRMaterial, setMetallicRoughnessTexture, metallicRoughnessTexture, Backend::Texture*)
HX_MATERIAL_SETTER(PBRMaterial, setMetallicTexture, metallicTexture, Backend::Texture*)
HX_MATERIAL_SETTER(PBRMaterial, setRoughnessTexture, roughnessTexture, Backend::Texture*)
HX_MATERIAL_SETTER(PBRMaterial, setAoTexture, aoTexture, Backend::Texture*)
HX_MATERIAL_SETTER(PBRMaterial, setOrmTexture, ormTexture, Backend::Texture*)
HX_MATERIAL_SETTER(PBRMaterial, setEmissiveTexture, emissiveTexture, Backend::Texture*)

#undef HX_MATERIAL_SETTER

}  // namespace HX
