// Widget rows laid out by a label column in windows of several widths: every
// label is drawn whole inside the window, beside its widget while both fit
// (the widgets then share one width), else on its own line above it.
#include "ui/label_column.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "bare_editor_ui.h"

namespace {

struct Row {
  std::string drawnWith;  // the label the widget was drawn with
  float right = 0.0f;     // px: the right edge of widget and label
  float widget = 0.0f;    // px: the widget's frame width
};

struct WidthCase {
  const char* name;
  float windowWidth;
  bool longLabelAbove;  // whether the longest label goes above its widget
};

class LabelColumnTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(LabelColumnTest, LabelsAreWholeAndBesideWidgetsOfOneWidthWhereTheyFit) {
  const WidthCase& c = GetParam();
  static const char* const kLabels[] = {"Gamma", "Camera Move Speed", "Shadow Distance (0 disables shadow)"};
  HX::Test::BareEditorUi ui;
  HX::UI::LabelColumn labels;
  std::vector<Row> rows;
  float contentRight = 0.0f;
  ui.manager().addPanel(std::make_unique<HX::Test::LambdaPanel>("Rows", [&] {
    labels.beginFrame();
    rows.clear();
    contentRight = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    for (const char* label : kLabels) {
      float value = 1.0f;
      const std::string drawn = labels.item(label);
      ImGui::SliderFloat(drawn.c_str(), &value, 0.0f, 2.0f);
      // The item's rectangle holds the frame and, beside it, the label.
      const bool beside = drawn == label;
      const float labelPart = beside ? ImGui::CalcTextSize(label).x + ImGui::GetStyle().ItemInnerSpacing.x : 0.0f;
      rows.push_back({drawn, ImGui::GetItemRectMax().x, ImGui::GetItemRectSize().x - labelPart});
    }
  }));
  ui.manager().setLayoutMode(HX::UILayoutMode::OVERLAY);
  ui.frames(2);
  ui.placeWindow("Rows", ImVec2(10, 10), ImVec2(c.windowWidth, 300));
  ui.frames(2);  // the column settles on the previous frame's labels
  ASSERT_EQ(rows.size(), 3u);
  for (const Row& r : rows) EXPECT_LE(r.right, contentRight + 0.5f) << r.drawnWith << " runs out of the window";
  EXPECT_EQ(rows[2].drawnWith.rfind("##", 0) == 0, c.longLabelAbove) << rows[2].drawnWith;
  EXPECT_EQ(rows[0].drawnWith, kLabels[0]);
  EXPECT_EQ(rows[1].drawnWith, kLabels[1]);
  EXPECT_GE(rows[0].widget, 6.0f * ImGui::GetFontSize() - 0.5f);
  // Rows beside their labels share one widget width.
  EXPECT_NEAR(rows[0].widget, rows[1].widget, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Widths, LabelColumnTest,
                         ::testing::Values(WidthCase{"Docked300", 300.0f, true}, WidthCase{"Narrow250", 250.0f, true},
                                           WidthCase{"Wide700", 700.0f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
