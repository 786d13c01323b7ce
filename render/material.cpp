#include "render/material.h"

namespace HX {

int32_t textureSlotForRole(TextureRole role) {
  const auto r = static_cast<int32_t>(role);
  return r >= 1 && r <= 7 ? r + 4 : 0;
}

Material::Material() : _alive(std::make_shared<const int>(0)) {}

// A copy is a distinct material: it gets its own lifetime token.
Material::Material(const Material&) : _alive(std::make_shared<const int>(0)) {}

// Assignment changes the factors, not the identity: the token stays.
Material& Material::operator=(const Material&) { return *this; }

Material::~Material() = default;

#define HX_MATERIAL_SETTER(Class, name, field, Type) \
  Class* Class::name(Type v) {                        \
    field = v;                                        \
    return this;                                      \
  }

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
