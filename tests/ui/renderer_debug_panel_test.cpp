// The renderer debug panel in a bare context: its controls write their
// settings, values typed into sliders stay in range, and sections follow the
// settings they depend on.

#include "ui/renderer_debug_panel.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "render/post_processor.h"
#include "ui/performance_panel.h"

namespace {

using HX::Test::BareEditorUi;

// Floats the panel in a tall window so that its controls can be reached by mouse. Tests write a
// renderer setting and read the text, or click and read the setting.
class RendererDebugUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = std::make_unique<BareEditorUi>(1280, 900);
    ui->manager().addPanel(std::make_unique<HX::RendererDebugPanel>(ui->app.get()));
    ui->manager().setLayoutMode(HX::UILayoutMode::OVERLAY);
    // The window must have been drawn once before it can be placed.
    ui->frame();
    ui->placeWindow("Renderer Debug", ImVec2(10, 10), ImVec2(560, 880));
  }
  HX::Renderer& renderer() { return ui->app->getRenderer(); }
  // Reads the text of a frame drawn for this call, so a setting changed just before it already
  // shows.
  bool shows(const char* text) { return ui->frameText().find(text) != std::string::npos; }
  // The first point down the window's left part where `label` is hovered.
  ImVec2 find(const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName("Renderer Debug");
    // Scans one column, 30 pixels in from the left edge, so only widgets that cross it are found;
    // a negative x in the result means there was no hit.
    const float x = w->InnerRect.Min.x + 30.0f;
    return ui->findItem(BareEditorUi::widgetId(w, {}, label), ImVec2(x, w->InnerRect.Min.y + 1),
                        ImVec2(x, w->InnerRect.Max.y - 8));
  }
  std::unique_ptr<BareEditorUi> ui;
};

struct TypedCase {
  const char* label;
  const char* typed;
  double stored;
  // Returns double so that integer and float settings can share one comparison.
  std::function<double(HX::Renderer&)> read;
};

class TypedIntoSlider : public RendererDebugUi, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedIntoSlider, StaysInTheSliderRange) {
  // The bloom sliders are drawn only while bloom is on, and the frame after this brings them into
  // the window before the search.
  renderer().bloom.enabled = true;
  ui->frame();
  const ImVec2 at = find(GetParam().label);
  ASSERT_GE(at.x, 0.0f) << GetParam().label;
  ui->ctrlClickType(at, GetParam().typed);
  EXPECT_NEAR(GetParam().read(renderer()), GetParam().stored, 1e-6);
}

// Four cases type a value outside the range and expect the nearest limit, such as 0.5 becoming
// 0.49 for the line width. The threshold's 3.5 is within range and must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    RendererDebug, TypedIntoSlider,
    ::testing::Values(TypedCase{"Bloom Downsample", "0", 1.0, [](HX::Renderer& r) { return r.bloom.downsample; }},
                      TypedCase{"Bloom Iterations", "-1", 0.0, [](HX::Renderer& r) { return r.bloom.iterations; }},
                      TypedCase{"Gamma Correction", "-2", 0.0, [](HX::Renderer& r) { return r.gamma; }},
                      TypedCase{"Grid Line Width", "0.5", 0.49f,
                                [](HX::Renderer& r) { return r.backgroundSettings.lineWidth; }},
                      TypedCase{"Bloom Threshold", "3.5", 3.5, [](HX::Renderer& r) { return r.bloom.threshold; }}),
    [](const auto& info) {
      std::string name = info.param.label;
      // Test names may not contain spaces, so "Bloom Downsample" becomes "BloomDownsample".
      std::erase(name, ' ');
      return name;
    });

TEST_F(RendererDebugUi, ExposureOnlyWithAToneMapAndBloomRowsOnlyWithBloom) {
  renderer().toneMapMode = HX::ToneMapMode::REINHARD;
  EXPECT_TRUE(shows("Tone Map Exposure"));
  EXPECT_TRUE(shows("Reinhard Simple"));
  renderer().toneMapMode = HX::ToneMapMode::OFF;
  EXPECT_FALSE(shows("Tone Map Exposure"));
  // Relies on bloom being off in a new renderer.
  EXPECT_FALSE(shows("Bloom Threshold"));
  renderer().bloom.enabled = true;
  EXPECT_TRUE(shows("Bloom Threshold"));
}

TEST_F(RendererDebugUi, GroundShadingNamesItsValue) {
  renderer().backgroundSettings.groundShading = 0;
  EXPECT_TRUE(shows("Phong"));
  renderer().backgroundSettings.groundShading = 1;
  // Both checks use one text, so they speak of the same frame.
  const std::string text = ui->frameText();
  EXPECT_NE(text.find("PBR"), std::string::npos);
  EXPECT_EQ(text.find("Phong"), std::string::npos);
}

TEST_F(RendererDebugUi, WireframeAndShowGridWriteTheirOwners) {
  // The starting value is read and not assumed, so the check holds for either default.
  const bool grid = renderer().backgroundSettings.showGrid;
  ui->click(find("Wireframe"));
  EXPECT_TRUE(ui->app->getWireframe());
  ui->click(find("Show Grid"));
  EXPECT_NE(renderer().backgroundSettings.showGrid, grid);
  ui->click(find("Wireframe"));
  EXPECT_FALSE(ui->app->getWireframe());
}

TEST_F(RendererDebugUi, WithoutARasteriserTheLightAndShadowSectionsAreAbsent) {
  const std::string text = ui->frameText();
  // Shows that the panel was drawn at all; without it the absences below would also pass on an
  // empty frame.
  EXPECT_NE(text.find("Selection"), std::string::npos);
  for (const char* section : {"Lighting", "Shadows", "Diagnostics", "Shadow Map Preview"})
    EXPECT_EQ(text.find(section), std::string::npos) << section;
}

TEST(RendererDebugPanel, WithoutAnAppNoWindowIsOpened) {
  BareEditorUi ui;
  // The panel is registered and gets its frames as usual, so the missing window comes from the
  // null app.
  ui.manager().addPanel(std::make_unique<HX::RendererDebugPanel>(nullptr));
  ui.frames(2);
  EXPECT_EQ(ImGui::FindWindowByName("Renderer Debug"), nullptr);
}

}  // namespace
