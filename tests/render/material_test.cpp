#include "render/material.h"

#include <gtest/gtest.h>

namespace HX {
namespace {

Backend::Texture* fakeTexture(int i) {
  // Materials only store and compare texture pointers; these are never dereferenced.
  static char storage[16];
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
  EXPECT_EQ(static_cast<const Material&>(vc).vertexColorStyle(), VertexColorStyle::DEBUG_CHECKER);
}

TEST(Material, PhongCoverageSource) {
  PhongMaterial m;
  EXPECT_EQ(m.shadingModel(), 1);
  EXPECT_EQ(m.diffuse, glm::vec3(1));
  EXPECT_EQ(m.specular, glm::vec3(0.5f));
  EXPECT_EQ(m.shininess, 32.0f);
  EXPECT_EQ(m.setDiffuseMap(fakeTexture(0)), &m);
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
  for (const Case& c : {Case{0, 0}, Case{1, 5}, Case{2, 6}, Case{3, 7}, Case{4, 8}, Case{5, 9}, Case{6, 10},
                        Case{7, 11}, Case{8, 0}, Case{-1, 0}}) {
    EXPECT_EQ(textureSlotForRole(static_cast<TextureRole>(c.role)), c.slot) << c.role;
  }
  EXPECT_EQ(textureSlotForRole(TextureRole::DIFFUSE), textureSlotForRole(TextureRole::BASE_COLOR));
}

TEST(Material, LifetimeTokenExpiresWithTheMaterial) {
  std::weak_ptr<const void> token;
  {
    PBRMaterial m;
    token = m.lifetimeToken();
    EXPECT_FALSE(token.expired());
  }
  EXPECT_TRUE(token.expired());
}

}  // namespace
}  // namespace HX
