// The viewport panel and its view-orientation widget in a bare context (no
// presented texture: the image is the whole region), and the image fit rule
// of the camera view's preview.

#include "ui/viewport_panel.h"

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "foundation/camera.h"
#include "ui/image_fit.h"
#include "ui/view_orientation_widget.h"

namespace {

using HX::Test::BareEditorUi;
using HX::UI::ViewOrientationWidget;

// Fit rule: (region, aspect) -> the image rectangle.
struct FitCase {
  ImVec2 pos, size;
  float aspect;
  ImVec2 imagePos, imageSize;
};
class FitRule : public ::testing::TestWithParam<FitCase> {};

// The image keeps its aspect ratio, fills the region along one axis and is centred along the
// other.
TEST_P(FitRule, CentresOnTheFreeAxis) {
  const FitCase& c = GetParam();
  const HX::UI::FittedImage fit = HX::UI::fitImage(c.pos, c.size, c.aspect);
  EXPECT_NEAR(fit.pos.x, c.imagePos.x, 1e-3f);
  EXPECT_NEAR(fit.pos.y, c.imagePos.y, 1e-3f);
  EXPECT_NEAR(fit.size.x, c.imageSize.x, 1e-3f);
  EXPECT_NEAR(fit.size.y, c.imageSize.y, 1e-3f);
}

// In an 800 x 300 region the height limits: 300 * 16 / 9 = 533.33 wide, with 133.33 free on each
// side. In 400 x 600 the width limits: 400 * 9 / 16 = 225 high, with 187.5 free above and below.
// The last region has the image's own ratio, so nothing is left over.
INSTANTIATE_TEST_SUITE_P(
    Preview, FitRule,
    ::testing::Values(FitCase{{10, 20}, {800, 300}, 16.0f / 9.0f, {10 + (800 - 533.3333f) / 2, 20}, {533.3333f, 300}},
                      FitCase{{10, 20}, {400, 600}, 16.0f / 9.0f, {10, 20 + (600 - 225) / 2.0f}, {400, 225}},
                      FitCase{{0, 0}, {400, 400}, 4.0f / 3.0f, {0, 50}, {400, 300}},
                      FitCase{{0, 0}, {300, 100}, 4.0f / 3.0f, {(300 - 133.3333f) / 2, 0}, {133.3333f, 100}},
                      FitCase{{5, 5}, {160, 90}, 16.0f / 9.0f, {5, 5}, {160, 90}}),
    [](const auto& info) {
      const FitCase& c = info.param;
      // Builds names such as "800x300_at_177". GoogleTest needs them unique and without dots,
      // hence the casts to int.
      return std::to_string(static_cast<int>(c.size.x)) + "x" + std::to_string(static_cast<int>(c.size.y)) + "_at_" +
             std::to_string(static_cast<int>(c.aspect * 100));
    });

TEST(ViewWidgetFrame, ZUpIsPermutedInAndOut) {
  // The widget frame has its up axis in y, so a Z-up world maps (x, y, z) to (y, z, x). This is a
  // cyclic shift, which keeps the handedness, and the inverse shifts back.
  const glm::vec3 w = HX::UI::toWidgetFrame(glm::vec3(1, 2, 3), HX::UpAxis::Z);
  EXPECT_EQ(w, glm::vec3(2, 3, 1));
  EXPECT_EQ(HX::UI::fromWidgetFrame(glm::vec3(2, 3, 1), HX::UpAxis::Z), glm::vec3(1, 2, 3));
  // X-up is passed through unchanged, just like Y-up.
  for (HX::UpAxis up : {HX::UpAxis::X, HX::UpAxis::Y}) {
    EXPECT_EQ(HX::UI::toWidgetFrame(glm::vec3(1, 2, 3), up), glm::vec3(1, 2, 3));
    EXPECT_EQ(HX::UI::fromWidgetFrame(glm::vec3(1, 2, 3), up), glm::vec3(1, 2, 3));
  }
}

TEST(ViewWidgetFrame, WorldXIsRedYGreenZBlue) {
  constexpr uint32_t red = IM_COL32(233, 62, 85, 255), green = IM_COL32(140, 206, 40, 255),
                     blue = IM_COL32(49, 155, 249, 255);
  struct Case {
    HX::UpAxis up;
    uint32_t colours[3];
    const char* labels[3];
  };
  // Colour and label belong to the world axis, not to the widget's slot. With Z up, slot 0 carries
  // world Y, so it is green and labelled "Y".
  for (const Case& c : {Case{HX::UpAxis::Z, {green, blue, red}, {"Y", "Z", "X"}},
                        Case{HX::UpAxis::Y, {red, green, blue}, {"X", "Y", "Z"}},
                        Case{HX::UpAxis::X, {red, green, blue}, {"X", "Y", "Z"}}}) {
    const auto& axes = HX::UI::viewWidgetAxes(c.up);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(axes[i].color, c.colours[i]) << static_cast<int>(c.up) << " axis " << i;
      EXPECT_EQ(std::string(axes[i].positiveLabel), c.labels[i]);
      EXPECT_EQ(std::string(axes[i].negativeLabel), std::string("-") + c.labels[i]);
    }
  }
}

// Draws the viewport as a floating window of a set size (the manager draws
// it in the EDITOR layout only, docked; here it is drawn through a host).
class HostPanel : public HX::Panel {
 public:
  // Keeps a reference to the inner panel, which must therefore stay alive for as long as the host
  // is drawn.
  HostPanel(HX::Panel& inner, ImVec2 pos, ImVec2 size) : size_(size), inner_(inner), pos_(pos) { title = "host"; }
  void buildPanel() override {
    // These calls apply to the next window begun, which is the one the inner panel opens.
    // ImGuiCond_Always repeats them each frame, so a test can change size_ and see the new size
    // after the next frames.
    ImGui::SetNextWindowPos(pos_, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size_, ImGuiCond_Always);
    inner_.buildPanel();
  }
  ImVec2 size_;

 private:
  HX::Panel& inner_;
  ImVec2 pos_;
};

class ViewportUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = std::make_unique<BareEditorUi>(1280, 900);
    // The eye starts 10 units from the target on +Z, which is where the radius of 10 in the
    // expected positions below comes from.
    camera().init(glm::vec3(0, 0, 10), glm::vec3(0), HX::UpAxis::Y);
    panel = std::make_unique<HX::ViewportPanel>(ui->app.get(), &camera(), "Viewport", "Main Camera");
    panel->open = true;
    auto h = std::make_unique<HostPanel>(*panel, ImVec2(100, 50), ImVec2(800, 600));
    // The raw pointer is taken before ownership moves to the manager and stays usable while the
    // manager holds the panel.
    host = h.get();
    ui->manager().addPanel(std::move(h));
    ui->frames(2);
  }
  HX::Camera& camera() { return ui->app->getCamera(); }
  // The widget sits in the image's top right corner, inset by one item spacing, so its centre is
  // half an extent plus that spacing from both edges.
  ImVec2 widgetCentre() const {
    const float s = ImGui::GetStyle().ItemSpacing.x;
    const float q = ViewOrientationWidget::kHalfExtent;
    return ImVec2(panel->imagePos.x + panel->imageSize.x - q - s, panel->imagePos.y + q + s);
  }
  static bool toolboxShown() {
    // ImGui builds a child window's name from its parent's name and an id, so the search is for a
    // part of the name. Active leaves out windows that ImGui remembers from earlier frames.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string(w->Name).find("ViewportToolbox") != std::string::npos && w->Active) return true;
    return false;
  }
  std::unique_ptr<BareEditorUi> ui;
  std::unique_ptr<HX::ViewportPanel> panel;
  HostPanel* host = nullptr;
};

TEST_F(ViewportUi, WithoutATextureTheImageIsTheRegionAndTheAppSeesIt) {
  EXPECT_EQ(panel->imagePos.x, panel->regionPos.x);
  EXPECT_EQ(panel->imageSize.y, panel->regionSize.y);
  EXPECT_GT(panel->imageSize.x, 700.0f);
  ui->moveTo(ImVec2(300, 400));
  // This is a reference to the app's own state, so the checks after the second move see the
  // updated values. The first point lies inside the window, which spans (100, 50) to (900, 650),
  // and the second lies outside.
  const HX::ViewportPanelState& state = ui->app->getViewportPanelState();
  EXPECT_TRUE(state.open);
  EXPECT_TRUE(state.imageHovered);
  EXPECT_EQ(state.imageMin[0], panel->imagePos.x);
  EXPECT_EQ(state.imageSize[1], panel->imageSize.y);
  EXPECT_FALSE(state.viewOrientationInUse);
  ui->moveTo(ImVec2(1000, 800));
  EXPECT_FALSE(state.imageHovered);
}

TEST_F(ViewportUi, ToolboxAndLabelAppearOnlyWhereTheyFit) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float s = style.ItemSpacing.x;
  const float b = ImGui::GetFrameHeight() + 2 * style.FramePadding.x;
  // The toolbox is one button wide and five buttons high, with four gaps between them and the
  // window padding on both sides.
  const ImVec2 z(b + 2 * style.WindowPadding.x, 5 * b + 4 * style.ItemSpacing.y + 2 * style.WindowPadding.y);
  const float label = ImGui::CalcTextSize("Main Camera").x;
  struct Case {
    ImVec2 window;
    bool toolbox, label;
  };
  // The second window leaves 40 pixels beside the toolbox and its margins, too few for the label.
  // The third is exactly as tall as the toolbox and the fourth exactly as wide, so the margins no
  // longer fit.
  for (const Case& c : {Case{{800, 600}, true, true}, Case{{z.x + 2 * s + 40, 600}, true, false},
                        Case{{800, z.y}, false, false}, Case{{z.x, 600}, false, false}}) {
    host->size_ = c.window;
    ui->frames(2);
    const bool fits = panel->imageSize.x >= z.x + 2 * s && panel->imageSize.y >= z.y + 2 * s;
    // Recomputes the rule from the real image size first, so a change of font or style that spoils
    // a case fails here and not as a puzzling mismatch of the panel.
    ASSERT_EQ(fits, c.toolbox) << c.window.x << " x " << c.window.y;
    // The image position cancels out: the label fits when the width is at least the toolbox, the
    // label and three spacings together.
    const bool labelFits = fits && panel->imagePos.x + panel->imageSize.x >= panel->imagePos.x + s + z.x + s + label + s;
    ASSERT_EQ(labelFits, c.label) << c.window.x;
    const std::string text = ui->frameText();
    EXPECT_EQ(toolboxShown(), c.toolbox) << c.window.x << " x " << c.window.y;
    EXPECT_EQ(text.find("Main Camera") != std::string::npos, c.label) << c.window.x;
  }
}

TEST_F(ViewportUi, ToolboxButtonsSetTheInteractionMode) {
  const float s = ImGui::GetStyle().ItemSpacing.x;
  const float x = panel->imagePos.x + s + ImGui::GetStyle().WindowPadding.x + 4;
  const auto buttons = ui->itemsAlong(ImVec2(x, panel->imagePos.y + s + 2), ImVec2(x, panel->imagePos.y + 200));
  ASSERT_GE(buttons.size(), 3u);
  const HX::InteractionMode modes[] = {HX::InteractionMode::EDIT, HX::InteractionMode::FORCE,
                                       HX::InteractionMode::INSPECT};
  for (int i : {1, 2, 0}) {
    ui->click(buttons[static_cast<size_t>(i)]);
    // The index shift puts INSPECT on the top button, EDIT on the second and FORCE on the third.
    // The three modes differ, so each click after the first has to make a real change.
    EXPECT_EQ(ui->app->getInteractionMode(), modes[(i + 2) % 3]) << i;
  }
}

TEST_F(ViewportUi, DraggingTheWidgetOrbitsTheEyeAtTheSameDistance) {
  struct Case {
    ImVec2 drag;
    glm::vec3 eye;
  };
  const float pole = ViewOrientationWidget::kPoleMargin;
  // One pixel turns the view by 0.01 radian, so 100 pixels to the right turn it by 1 radian and
  // put the eye at about (-8.41, 0, 5.40). Dragging down raises the eye. 400 pixels would be 4
  // radians, past the pole, so the elevation stops kPoleMargin short of it.
  for (const Case& c : {Case{{100, 0}, {-10 * std::sin(1.0f), 0, 10 * std::cos(1.0f)}},
                        Case{{0, 100}, {0, 10 * std::sin(1.0f), 10 * std::cos(1.0f)}},
                        Case{{0, 400}, {0, 10 * std::cos(pole), 10 * std::sin(pole)}},
                        Case{{0, -400}, {0, -10 * std::cos(pole), 10 * std::sin(pole)}}}) {
    // Each case starts again from the same eye, since the drags would otherwise add up.
    camera().init(glm::vec3(0, 0, 10), glm::vec3(0), HX::UpAxis::Y);
    ui->frame();
    // Starts diagonally off the centre, away from the horizontal and vertical axes, whose end
    // circles react to clicks.
    const ImVec2 from(widgetCentre().x + 20, widgetCentre().y + 20);
    ui->moveTo(from);
    // Hovering alone activates the widget, before any button is down.
    EXPECT_TRUE(panel->viewWidgetActive);
    ui->button(0, true);
    for (int i = 1; i <= 20; ++i) {
      ui->moveTo(ImVec2(from.x + c.drag.x * i / 20, from.y + c.drag.y * i / 20));
      // The longer drags carry the pointer well outside the widget, and it must stay in use until
      // the button is released.
      EXPECT_TRUE(ui->app->getViewportPanelState().viewOrientationInUse);
    }
    ui->button(0, false);
    const glm::vec3 eye = camera().getCameraPos();
    EXPECT_NEAR(eye.x, c.eye.x, 1e-3f) << c.drag.x << ", " << c.drag.y;
    EXPECT_NEAR(eye.y, c.eye.y, 1e-3f) << c.drag.x << ", " << c.drag.y;
    EXPECT_NEAR(eye.z, c.eye.z, 1e-3f) << c.drag.x << ", " << c.drag.y;
    // Orbiting moves the eye alone; the target has to stay exactly where it was.
    EXPECT_EQ(camera().getTargetPos(), glm::vec3(0));
  }
}

TEST_F(ViewportUi, ClickingAnEndCirclePutsTheEyeOnThatAxis) {
  const float L = ViewOrientationWidget::kAxisLength;
  const float pole = ViewOrientationWidget::kPoleMargin;
  struct Case {
    ImVec2 end;  // from the centre, seen from +Z with Y up
    glm::vec3 eye;
  };
  // Screen y grows downwards, so {0, -L} is the upper circle, the +Y end. The views along Y stop
  // kPoleMargin short of the pole, leaving a small z of 10 * sin(pole), whereas the X views reach
  // their axis exactly.
  for (const Case& c : {Case{{L, 0}, {10, 0, 0}}, Case{{-L, 0}, {-10, 0, 0}},
                        Case{{0, -L}, {0, 10 * std::cos(pole), 10 * std::sin(pole)}},
                        Case{{0, L}, {0, -10 * std::cos(pole), 10 * std::sin(pole)}}}) {
    camera().init(glm::vec3(0, 0, 10), glm::vec3(0), HX::UpAxis::Y);
    ui->frame();
    ui->click(ImVec2(widgetCentre().x + c.end.x, widgetCentre().y + c.end.y));
    const glm::vec3 eye = camera().getCameraPos();
    EXPECT_NEAR(eye.x, c.eye.x, 1e-3f) << c.end.x << ", " << c.end.y;
    EXPECT_NEAR(eye.y, c.eye.y, 1e-3f) << c.end.x << ", " << c.end.y;
    EXPECT_NEAR(eye.z, c.eye.z, 1e-3f) << c.end.x << ", " << c.end.y;
  }
}

TEST_F(ViewportUi, AnEyeOnTheTargetHidesTheWidget) {
  // With eye and target at one point there is no viewing direction to show or orbit around, so
  // hovering over the widget's place must not activate it.
  camera().init(glm::vec3(0), glm::vec3(0), HX::UpAxis::Y);
  ui->moveTo(widgetCentre());
  ui->frame();
  EXPECT_FALSE(panel->viewWidgetActive);
  EXPECT_FALSE(ui->app->getViewportPanelState().viewOrientationInUse);
}

TEST_F(ViewportUi, ACollapsedWindowClearsTheFlags) {
  ui->moveTo(widgetCentre());
  // Makes sure the flag was set beforehand; otherwise the checks below would pass without anything
  // having been cleared.
  ASSERT_TRUE(panel->viewWidgetActive);
  // ImGui skips the contents of a collapsed window, so code there cannot refresh the flags. The
  // panel has to reset them on that path too, or the app would go on treating the pointer as being
  // over the image.
  ImGui::SetWindowCollapsed("Viewport", true);
  ui->frames(2);
  EXPECT_FALSE(panel->viewWidgetActive);
  EXPECT_FALSE(panel->hovered);
  EXPECT_FALSE(ui->app->getViewportPanelState().imageHovered);
}

}  // namespace
