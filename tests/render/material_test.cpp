#include "render/material.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace HX {
namespace {

Backend::Texture* fakeTexture(int i) {
  // Materials only store and compare texture pointers; these are never dereferenced.
  static char storage[16];
  // Each index gives its own stable address, so equal indices compare equal and different ones do
  // not. The index must stay below 16, the size of the storage.
  return reinterpret_cast<Backend::Texture*>(&storage[i]);
}

TEST(Material, BaseAndVertexColourAnswers) {
  const Material base;
  EXPECT_EQ(base.shadingModel(), 3);
  EXPECT_FALSE(base.hasNormalMap());
  EXPECT_EQ(base.alphaTexture(), nullptr);
  EXPECT_FALSE(base.alphaTextureUsesRedChannel());
  EXPECT_EQ(base.vertexColorStyle(), VertexColorStyle::UNTEXTURED);
  VertexColorMaterial vc(VertexColorStyle::CHECKERBOARD);
  EXPECT_EQ(vc.shadingModel(), 0);
  EXPECT_EQ(vc.vertexColorStyle(), VertexColorStyle::CHECKERBOARD);
  vc.setStyle(VertexColorStyle::DEBUG_CHECKER);
  // Asked through the base type, as a caller holding any material would, the answer must still be
  // the derived one.
  EXPECT_EQ(static_cast<const Material&>(vc).vertexColorStyle(), VertexColorStyle::DEBUG_CHECKER);
}

TEST(Material, PhongCoverageSource) {
  PhongMaterial m;
  EXPECT_EQ(m.shadingModel(), 1);
  EXPECT_EQ(m.diffuse, glm::vec3(1));
  EXPECT_EQ(m.specular, glm::vec3(0.5f));
  EXPECT_EQ(m.shininess, 32.0f);
  EXPECT_EQ(m.setDiffuseMap(fakeTexture(0)), &m);
  // With no alpha map set, coverage falls back to the diffuse map and is not read from red;
  // setting an alpha map below switches both answers.
  EXPECT_EQ(m.alphaTexture(), fakeTexture(0));
  EXPECT_FALSE(m.alphaTextureUsesRedChannel());
  m.setAlphaMap(fakeTexture(1))->setNormalMap(fakeTexture(2))->setShininess(-1.0f);
  EXPECT_EQ(m.alphaTexture(), fakeTexture(1));
  EXPECT_TRUE(m.alphaTextureUsesRedChannel());
  EXPECT_TRUE(m.hasNormalMap());
  EXPECT_EQ(m.shininess, -1.0f);  // stored unclamped
}

TEST(Material, PBRCoverageSource) {
  PBRMaterial m;
  EXPECT_EQ(m.shadingModel(), 2);
  EXPECT_EQ(m.roughness, 0.5f);
  EXPECT_EQ(m.alphaTexture(), nullptr);
  EXPECT_EQ(m.setMetallic(2.0f)->setBaseColorTexture(fakeTexture(3)), &m);
  EXPECT_EQ(m.metallic, 2.0f);
  EXPECT_EQ(m.alphaTexture(), fakeTexture(3));
  EXPECT_FALSE(m.alphaTextureUsesRedChannel());
  EXPECT_FALSE(m.hasNormalMap());
  m.setNormalTexture(fakeTexture(4));
  EXPECT_TRUE(m.hasNormalMap());
  EXPECT_EQ(m.vertexColorStyle(), VertexColorStyle::UNTEXTURED);
}

TEST(Material, TextureRoleSlots) {
  struct Case {
    int role, slot;
  };
  // Roles 1 to 7 map to slot role + 4, so role 3 gives 7. Role 0 and the values outside the enum,
  // 8 and -1, give slot 0.
  for (const Case& c : {Case{0, 0}, Case{1, 5}, Case{2, 6}, Case{3, 7}, Case{4, 8}, Case{5, 9}, Case{6, 10},
                        Case{7, 11}, Case{8, 0}, Case{-1, 0}}) {
    EXPECT_EQ(textureSlotForRole(static_cast<TextureRole>(c.role)), c.slot) << c.role;
  }
  EXPECT_EQ(textureSlotForRole(TextureRole::DIFFUSE), textureSlotForRole(TextureRole::BASE_COLOR));
}

TEST(Material, LifetimeTokenExpiresWithTheMaterial) {
  // A weak pointer does not keep the token alive, so it expires as soon as the material leaves the
  // inner scope.
  std::weak_ptr<const void> token;
  {
    PBRMaterial m;
    token = m.lifetimeToken();
    EXPECT_FALSE(token.expired());
  }
  EXPECT_TRUE(token.expired());
}

TEST(Material, PresetsSetFactorsAndKeepTextures) {
  PhongMaterial gold;
  gold.setDiffuseMap(fakeTexture(1));
  EXPECT_EQ(gold.loadFromPreset(PhongMaterialType::GOLD), &gold);
  EXPECT_FLOAT_EQ(gold.shininess, 51.2f);
  EXPECT_EQ(gold.diffuse, glm::vec3(0.75164f, 0.60648f, 0.22648f));
  EXPECT_EQ(gold.diffuseMap, fakeTexture(1));
  PhongMaterial last;
  last.loadFromPreset(PhongMaterialType::YELLOW_RUBBER);
  EXPECT_FLOAT_EQ(last.shininess, 10.0f);
  EXPECT_EQ(last.specular, glm::vec3(0.7f, 0.7f, 0.04f));

  PBRMaterial blue;
  // Metallic starts at 1 so that the 0 expected below can only come from the preset; the texture
  // set beside it must survive.
  blue.setMetallic(1.0f)->setOrmTexture(fakeTexture(2));
  EXPECT_EQ(blue.loadFromPreset(PBRMaterialType::EMISSIVE_BLUE), &blue);
  EXPECT_EQ(blue.emissiveStrength, 3.0f);
  EXPECT_EQ(blue.metallic, 0.0f);
  EXPECT_EQ(blue.baseColor, glm::vec4(0.18f, 0.42f, 1.0f, 1.0f));
  EXPECT_EQ(blue.ormTexture, fakeTexture(2));
}

TEST(Material, PresetsRefuseValuesOutsideTheirTables) {
  PhongMaterial phong;
  PBRMaterial pbr;
  for (int value : {-1, 24, 99}) {
    EXPECT_THROW(phong.loadFromPreset(static_cast<PhongMaterialType>(value)), std::invalid_argument) << value;
  }
  for (int value : {-1, 13}) {
    EXPECT_THROW(pbr.loadFromPreset(static_cast<PBRMaterialType>(value)), std::invalid_argument) << value;
  }
  // A refused preset leaves the defaults in place: the throw comes before any of the checked
  // factors is written.
  EXPECT_EQ(phong.shininess, 32.0f);
  EXPECT_EQ(pbr.roughness, 0.5f);
}

}  // namespace
}  // namespace HX
