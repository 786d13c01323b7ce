#pragma once
// The inspector alone on a bare editor UI (1920 x 1080, OVERLAY layout), its
// window floating at (10, 10) and 760 x 1060 pixels so that every section
// fits without scrolling.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "ui/inspector_panel.h"

namespace HX::Test {

class InspectorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.manager().addPanel(std::make_unique<InspectorPanel>(ui.app.get()));
    ui.manager().setLayoutMode(UILayoutMode::OVERLAY);
    ui.frames(2);
    ui.placeWindow("Inspector", ImVec2(10, 10), ImVec2(760, 1060));
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  BareEditorUi ui{1920, 1080};
};

}  // namespace HX::Test
