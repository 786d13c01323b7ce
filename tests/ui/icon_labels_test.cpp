/*
 * Checks that icon labels use real glyphs when the icon font is merged into the text font, and
 * plain ASCII text when it is not. Both tests run over the same icon table.
 */
#include "ui/icon_labels.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"

namespace {

// Without the environment variable the path is taken relative to the working directory.
std::string asset(const char* relative) {
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  return (std::filesystem::path(src ? src : ".") / "assets" / relative).string();
}

// The order matters: the first test pairs this table by index with its expected code points.
constexpr HX::UI::Icon kAll[] = {HX::UI::Icon::LOCK,  HX::UI::Icon::CAMERA,  HX::UI::Icon::EDITOR, HX::UI::Icon::EYE,
                                 HX::UI::Icon::MOVE,  HX::UI::Icon::POINTER, HX::UI::Icon::LAYERS, HX::UI::Icon::HAND};

TEST(IconLabels, TheIconFontDrawsEveryIconMergedIntoDejaVuSans) {
  HX::Test::BareEditorUi ui;
  ASSERT_TRUE(ui.manager().loadFont(asset("fonts/dejavu/DejaVuSans.ttf"), false));
  ASSERT_TRUE(ui.manager().mergeIconFont(asset("fonts/IconFont/fa-solid-900.ttf")));
  ui.frames(1);
  // Merging adds the icons to the font already loaded, so the first font holds both 'A' and the
  // icons.
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  EXPECT_TRUE(font->IsGlyphInFont('A'));
  const uint32_t expected[] = {0xF023, 0xF030, 0xF044, 0xF06E, 0xF0B2, 0xF245, 0xF5FD, 0xF6DE};
  for (size_t i = 0; i < std::size(kAll); ++i) {
    EXPECT_EQ(HX::UI::iconCodePoint(kAll[i]), expected[i]);
    EXPECT_TRUE(font->IsGlyphInFont(static_cast<ImWchar>(expected[i]))) << std::hex << expected[i];
    ImFontBaked* baked = font->GetFontBaked(13.0f);
    ASSERT_NE(baked, nullptr);
    // The lookup without fallback returns null for a missing glyph, so a substitute glyph cannot
    // pass.
    const ImFontGlyph* glyph = baked->FindGlyphNoFallback(static_cast<ImWchar>(expected[i]));
    ASSERT_NE(glyph, nullptr) << std::hex << expected[i];
    EXPECT_TRUE(glyph->Visible) << std::hex << expected[i];
  }
  // The labels carry the glyph itself: U+F023 as UTF-8.
  EXPECT_STREQ(HX::UI::iconText(HX::UI::Icon::LOCK), "\xEF\x80\xA3");
}

TEST(IconLabels, WithoutTheIconFontLabelsFallBackToText) {
  HX::Test::BareEditorUi ui;  // ImGui's default font only
  ui.frames(1);
  ImGui::NewFrame();
  for (HX::UI::Icon icon : kAll) {
    EXPECT_FALSE(HX::UI::iconGlyphAvailable(icon));
    const std::string text = HX::UI::iconText(icon);
    EXPECT_FALSE(text.empty());
    // The cast matters where char is signed: 0xEF would be -17 and pass as below 0x80.
    for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << text;
  }
  ImGui::EndFrame();
}

}  // namespace
