/*
 * Tests the timeline widget in two layers: pure geometry helpers checked against tables of
 * numbers, and the whole widget driven by mouse input in a floating window. The interaction
 * fixture draws the widget from a lambda that reads the fixture's members each frame, so a test
 * swaps the model, config or view start, runs a frame, and then drags. Zoom and drag flags live in
 * a state shared by the whole process, which SetUp resets before the first frame. The last suites
 * feed unusable zoom values and ranges at the limits of int, and check that zoom, frames and
 * vertices stay bounded.
 */
#include "ui/timeline_sequencer.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"

namespace {

using HX::UI::SequencerConfig;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Items over an inclusive frame range, edited in place by the widget.
class RangeModel : public HX::UI::SequenceInterface {
 public:
  RangeModel(int frameMin, int frameMax, std::vector<std::pair<int, int>> items)
      : min_(frameMin), max_(frameMax), items_(std::move(items)) {}
  int GetFrameMin() const override { return min_; }
  int GetFrameMax() const override { return max_; }
  int GetItemCount() const override { return static_cast<int>(items_.size()); }
  // Hands out pointers into the vector, so a drag in the widget writes straight into the model and
  // the tests read the outcome through item(). The vector must not change size while such a
  // pointer is in use. Output arguments may be null, and a bad index throws from at().
  void Get(int index, int** start, int** end, int* type, unsigned int* color) override {
    auto& item = items_.at(static_cast<size_t>(index));
    if (start) *start = &item.first;
    if (end) *end = &item.second;
    if (type) *type = 0;
    if (color) *color = 0xFF00FF00;
  }
  std::pair<int, int> item(int i) const { return items_.at(static_cast<size_t>(i)); }

 private:
  int min_, max_;
  std::vector<std::pair<int, int>> items_;
};

TEST(SequencerGeometry, FrameXFollowsZoomLegendAndFirstFrame) {
  struct Case { float canvasX; int legend, first; float fpw; int frame, x; };
  // Each frame's pixel offset is truncated on its own before subtracting. For frame 10, first 3
  // and 0.3 pixels a frame that gives int(3.0) - int(0.9) = 3, where truncating 7 * 0.3 = 2.1
  // would give 2. In the second case 10 + 200 + 70 = 280, with the canvas position 10.5 cut to 10.
  for (const Case& c : {Case{10.5f, 200, 0, 10.0f, 0, 210}, Case{10.5f, 200, 0, 10.0f, 7, 280},
                        Case{0.0f, 100, 5, 2.5f, 9, 110}, Case{0.0f, 0, 3, 0.3f, 10, 3},
                        // Frames whose pixels pass the int range clamp instead of wrapping.
                        Case{0.0f, 200, -2147483647 - 1, 50.0f, 2147483647, 1 << 30},
                        Case{0.0f, 200, 2147483647, 50.0f, -2147483647 - 1, -(1 << 30)}}) {
    EXPECT_EQ(HX::UI::sequencerFrameX(c.canvasX, c.legend, c.first, c.fpw, c.frame), c.x) << c.frame;
  }
}

TEST(SequencerGeometry, TickStepsDoubleUntilLabelsAreFarEnoughApart) {
  struct Case { float fpw, spacing; int mod, step; };
  // The layout starts at 10 frames per label and step 1, and doubles both while a label gap is
  // narrower than the spacing. At 10 pixels a frame, 10 * 10 = 100 is too narrow, so 20 and 2
  // result; at 15 the gap is exactly 150 and stays. A zero width could never reach the spacing, so
  // doubling stops after 26 rounds, with 10 << 26 still inside int.
  for (const Case& c : {Case{50.0f, 150.0f, 10, 1}, Case{10.0f, 150.0f, 20, 2}, Case{1.0f, 150.0f, 160, 16},
                        Case{15.0f, 150.0f, 10, 1}, Case{0.0f, 150.0f, 10 << 26, 1 << 26}}) {
    const auto layout = HX::UI::sequencerTickLayout(c.fpw, c.spacing);
    EXPECT_EQ(layout.modFrameCount, c.mod) << c.fpw;
    EXPECT_EQ(layout.frameStep, c.step) << c.fpw;
  }
}

TEST(SequencerGeometry, ZoomBoundsStayFinitePositiveAndOrdered) {
  constexpr float kLo = HX::UI::kSequencerMinZoom;
  constexpr float kHi = HX::UI::kSequencerMaxZoom;
  struct Case { float min, max; bool fit; float lo, hi; };
  // Fitting ignores the configured minimum and uses the lowest zoom, since a long range may need
  // to shrink below it. Zero, negative, NaN and minus infinite minimums also fall back to the
  // lowest zoom, while a NaN or infinite maximum becomes the highest. A maximum of zero or less
  // becomes the lowest zoom and pulls the minimum down with it.
  for (const Case& c : {Case{0.1f, 50.0f, false, 0.1f, 50.0f}, Case{0.1f, 50.0f, true, kLo, 50.0f},
                        Case{0.0f, 50.0f, false, kLo, 50.0f}, Case{-3.0f, 50.0f, false, kLo, 50.0f},
                        Case{kNan, 50.0f, false, kLo, 50.0f}, Case{-kInf, 50.0f, false, kLo, 50.0f},
                        Case{kInf, kInf, false, kHi, kHi}, Case{0.1f, kNan, false, 0.1f, kHi},
                        Case{0.1f, 0.0f, false, kLo, kLo}, Case{0.1f, -1.0f, true, kLo, kLo},
                        // A maximum below the minimum wins.
                        Case{20.0f, 5.0f, false, 5.0f, 5.0f}}) {
    SequencerConfig config;
    config.minFramePixelWidth = c.min;
    config.maxFramePixelWidth = c.max;
    config.fitToContent = c.fit;
    const auto range = HX::UI::sequencerZoomRange(config);
    EXPECT_FLOAT_EQ(range.lo, c.lo) << c.min << " " << c.max << " " << c.fit;
    EXPECT_FLOAT_EQ(range.hi, c.hi) << c.min << " " << c.max << " " << c.fit;
  }
}

TEST(SequencerGeometry, LabelsStayInsideTheRulerAndRightOfTheLegend) {
  struct Case { float px, width, lo, hi, x; };
  // A free label sits 3 pixels right of its tick: 300 becomes 303. Its right end must stay 3
  // pixels inside the ruler, so the largest x is 1000 - 20 - 3 = 977, and the smallest is 200 + 3
  // = 203. In the last case the right bound would be 260 - 100 - 3 = 157, left of 203, so the
  // label overruns on the right and leaves the legend readable.
  for (const Case& c : {Case{300, 20, 200, 1000, 303},     // free
                        Case{990, 20, 200, 1000, 977},     // pulled left
                        Case{1500, 20, 200, 1000, 977},    // right of the canvas
                        Case{150, 20, 200, 1000, 203},     // pushed right of the legend
                        Case{250, 100, 200, 260, 203}}) {  // both: the left bound wins
    EXPECT_FLOAT_EQ(HX::UI::sequencerLabelX(c.px, c.width, c.lo, c.hi), c.x) << c.px;
  }
}

TEST(SequencerGeometry, LongLabelsKeepTheLongestFittingPrefix) {
  // Each character is 7 pixels wide and the dots count too. A budget of 40 holds five characters,
  // giving "ab..." at 35 pixels; 69 holds nine, one short of the full label at 70. The dots alone
  // need 21, so a budget of 20 leaves nothing to show.
  const auto width = [](const std::string& t) { return 7.0f * static_cast<float>(t.size()); };
  struct Case { const char* label; float budget; const char* shown; };
  for (const Case& c : {Case{"abcdefghij", 100, "abcdefghij"}, Case{"abcdefghij", 40, "ab..."},
                        Case{"abcdefghij", 69, "abcdef..."}, Case{"abcdefghij", 20, ""},
                        Case{"abcdefghij", 0, ""}, Case{"", 10, ""}}) {
    EXPECT_EQ(HX::UI::sequencerFitLabel(c.label, c.budget, width), c.shown) << c.label << " " << c.budget;
  }
}

// A floating window holding one timeline; each frame records the widget's
// canvas position and result.
class SequencerInteraction : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state outlives a test, so without this reset a zoom or a half-finished drag from one
    // test would carry into the next. It has to happen before the first frame is drawn.
    HX::UI::sequencerSharedState() = {};
    ui = std::make_unique<HX::Test::BareEditorUi>(1280, 720);
    ui->manager().setLayoutMode(HX::UILayoutMode::OVERLAY);
    ui->manager().addPanel(std::make_unique<HX::Test::LambdaPanel>("Timeline", [this] {
      canvas = ImGui::GetCursorScreenPos();
      results.push_back(HX::UI::sequencer(model.get(), &current, nullptr, &selected, &first, options, config));
    }));
    ui->frames(2);
    ui->placeWindow("Timeline", ImVec2(40, 40), ImVec2(1100, 300));
    // Drops the results of the set-up frames, so that anyResult() speaks just for the input of the
    // test itself.
    results.clear();
  }
  bool anyResult() const {
    for (bool r : results)
      if (r) return true;
    return false;
  }
  // The vertical middle of row i (content child framed with the style's padding).
  float rowY(int i) const {
    // The first H skips the ruler. Row 0 is therefore centred at canvas.y + 20 + padding + 10.
    return canvas.y + H + ImGui::GetStyle().FramePadding.y + static_cast<float>(i * H) + H * 0.5f;
  }
  // 200 is the legend's width and 10 the zoom in pixels per frame, so this holds while the zoom is
  // at that value. The argument counts from the view's first frame: with first at 0, frame 10.5
  // lies 305 pixels plus the padding right of the canvas.
  float contentX(float frame) const {
    return canvas.x + ImGui::GetStyle().FramePadding.x + 200.0f + frame * 10.0f;
  }

  static constexpr int H = 20;
  std::unique_ptr<HX::Test::BareEditorUi> ui;
  std::unique_ptr<RangeModel> model = std::make_unique<RangeModel>(0, 100, std::vector<std::pair<int, int>>{{5, 15}});
  SequencerConfig config;
  int options = HX::UI::EDIT_RANGE | HX::UI::CHANGE_FRAME;
  int current = 0;
  int selected = -1;
  int first = 0;
  ImVec2 canvas{};
  std::vector<bool> results;
};

TEST_F(SequencerInteraction, ClickReleaseOnABarSelectsItAndReportsIt) {
  // The end frame is inclusive, so the bar 5 to 15 is drawn from 5 up to 16 and 10.5 is its
  // middle, clear of both edge handles.
  ui->click(ImVec2(contentX(10.5f), rowY(0)));
  EXPECT_EQ(selected, 0);
  EXPECT_TRUE(anyResult());
  // A press and release without movement must not shift the range.
  EXPECT_EQ(model->item(0), std::make_pair(5, 15));
}

struct DragCase {
  const char* name;
  std::pair<int, int> item;
  float fromFrame;  // where the press lands, in frames from the view's left edge
  float byPixels;
  std::pair<int, int> expected;
};

// The base fixture already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class SequencerDrag : public SequencerInteraction, public ::testing::WithParamInterface<DragCase> {};

TEST_P(SequencerDrag, MovesRangesInPlace) {
  model = std::make_unique<RangeModel>(0, 100, std::vector<std::pair<int, int>>{GetParam().item});
  // The swapped model has to be drawn once before the drag, so that the press meets the new bar.
  ui->frame();
  const ImVec2 from(contentX(GetParam().fromFrame), rowY(0));
  results.clear();
  ui->drag(from, ImVec2(from.x + GetParam().byPixels, from.y), 20);
  EXPECT_EQ(model->item(0), GetParam().expected);
  EXPECT_FALSE(anyResult()) << "a moved bar is not a click";
  EXPECT_EQ(selected, 0);
}

// Ten pixels make one frame, so 50 pixels move {5, 15} to {10, 20}. A move by -10 frames would
// take {2, 12} to -8, so the start stops at 0 and the length of 10 is kept. Presses at 5.1 and
// 15.9 lie one pixel inside the bar's ends and grab an edge; an edge dragged past the other stops
// there, leaving a bar of a single frame.
INSTANTIATE_TEST_SUITE_P(
    Parts, SequencerDrag,
    ::testing::Values(DragCase{"WholeBarRight", {5, 15}, 10.5f, 50.0f, {10, 20}},
                      DragCase{"WholeBarPastZeroKeepsItsLength", {2, 12}, 7.5f, -100.0f, {0, 10}},
                      DragCase{"StartEdgeStopsAtTheEnd", {5, 15}, 5.1f, 300.0f, {15, 15}},
                      DragCase{"EndEdgeStopsAtTheStart", {5, 15}, 15.9f, -300.0f, {5, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RulerCase {
  const char* name;
  int frameMin, frameMax;
  float toFrame;
  int expected;
};

class SequencerRuler : public SequencerInteraction, public ::testing::WithParamInterface<RulerCase> {};

TEST_P(SequencerRuler, DragMovesTheCurrentFrameWithinTheRange) {
  model = std::make_unique<RangeModel>(GetParam().frameMin, GetParam().frameMax,
                                       std::vector<std::pair<int, int>>{{GetParam().frameMin, GetParam().frameMax}});
  // Current frame and view start begin at the minimum, so the press on the first cell changes
  // nothing and any reported result comes from the drag.
  current = GetParam().frameMin;
  first = GetParam().frameMin;
  ui->frame();
  const float y = canvas.y + H * 0.5f;
  // The extra 5 pixels aim at the middle of a 10 pixel cell, away from rounding at its border. A
  // target of 40 lands 405 pixels past the legend, which is frame 40.
  const float x0 = canvas.x + 200.0f + 5.0f;
  results.clear();
  ui->drag(ImVec2(x0, y), ImVec2(canvas.x + 200.0f + GetParam().toFrame * 10.0f + 5.0f, y), 10);
  EXPECT_EQ(current, GetParam().expected);
  // The widget reports a change only if the frame moved, so the range with a single frame must
  // report nothing.
  EXPECT_EQ(anyResult(), GetParam().expected != GetParam().frameMin);
}

INSTANTIATE_TEST_SUITE_P(Frames, SequencerRuler,
                         ::testing::Values(RulerCase{"ToFrame40", 0, 100, 40.0f, 40},
                                           RulerCase{"PastTheEndClamps", 0, 30, 80.0f, 30},
                                           RulerCase{"SingleFrameStays", 0, 0, 40.0f, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequencerInteraction, FittingKeepsTheFirstFrameAtTheMinimum) {
  model = std::make_unique<RangeModel>(10, 310, std::vector<std::pair<int, int>>{{10, 310}});
  config.fitToContent = true;
  // Any value other than the minimum would do; it shows that fitting overwrites the view start.
  first = 57;
  ui->frames(3);
  EXPECT_EQ(first, 10);
  const float width = ImGui::FindWindowByName("Timeline")->ContentRegionRect.GetWidth();
  // The range 10 to 310 is inclusive and so has 301 frames. They share the width left after the
  // legend, the bar rounding and one pixel.
  const float expected = (width - 200.0f - config.itemBarRounding - 1.0f) / 301.0f;
  EXPECT_NEAR(HX::UI::sequencerSharedState().framePixelWidth, expected, 1e-3f);
}

TEST_F(SequencerInteraction, SizingTheScrollThumbAtTheLastFrameKeepsAFiniteZoom) {
  model = std::make_unique<RangeModel>(0, 1000, std::vector<std::pair<int, int>>{{0, 1000}});
  config.showScrollBar = true;
  ui->frame();
  // With the view starting at the last frame, no frames remain between it and the end of the
  // range, so a zoom derived from that remainder would divide by zero.
  first = 1000;
  // Sets the drag flag directly, as if the thumb's right handle had been grabbed, so the test need
  // not find the handle on screen.
  HX::UI::sequencerSharedState().sizingRBar = true;
  ui->moveTo(ImVec2(600, 300));
  ui->button(0, true);
  ui->moveTo(ImVec2(640, 300));
  ui->moveTo(ImVec2(700, 300));
  const auto& state = HX::UI::sequencerSharedState();
  EXPECT_TRUE(std::isfinite(state.framePixelWidth));
  EXPECT_TRUE(std::isfinite(state.framePixelWidthTarget));
  EXPECT_GT(state.framePixelWidth, 0.0f);
  ui->button(0, false);
  // Releasing the button has to end the sizing, or later mouse moves would go on changing the
  // zoom.
  EXPECT_FALSE(state.sizingRBar);
}

struct DegenerateZoomCase {
  const char* name;
  float minWidth, maxWidth, smoothing;
  float stateWidth;  // the shared zoom on entry
  bool fit, scrollBar;
};

class SequencerDegenerateZoom : public SequencerInteraction,
                                public ::testing::WithParamInterface<DegenerateZoomCase> {};

// Zoom bounds, smoothing or a shared zoom that are zero, negative, NaN or
// infinite leave a finite positive zoom and a finite layout.
TEST_P(SequencerDegenerateZoom, KeepsAFinitePositiveZoomAndLayout) {
  const DegenerateZoomCase& c = GetParam();
  config.minFramePixelWidth = c.minWidth;
  config.maxFramePixelWidth = c.maxWidth;
  config.zoomSmoothing = c.smoothing;
  config.fitToContent = c.fit;
  config.showScrollBar = c.scrollBar;
  auto& state = HX::UI::sequencerSharedState();
  // Both values are set because the shown width eases towards the target; leaving one of them good
  // could hide a bad value in the other.
  state.framePixelWidth = state.framePixelWidthTarget = c.stateWidth;
  ui->frames(3);
  // A drag along the ruler turns pixels into frames, which divides by the zoom, so a bad zoom
  // would show up in the current frame.
  ui->drag(ImVec2(canvas.x + 400.0f, canvas.y + H * 0.5f), ImVec2(canvas.x + 700.0f, canvas.y + H * 0.5f), 4);
  const auto range = HX::UI::sequencerZoomRange(config);
  for (float width : {state.framePixelWidth, state.framePixelWidthTarget}) {
    EXPECT_TRUE(std::isfinite(width)) << width;
    EXPECT_GE(width, HX::UI::kSequencerMinZoom);
    EXPECT_LE(width, HX::UI::kSequencerMaxZoom);
  }
  // Just the target is held to the configured range. The shown width is still easing towards it
  // after these few frames, so above it is checked against the global limits alone.
  EXPECT_GE(state.framePixelWidthTarget, range.lo);
  EXPECT_LE(state.framePixelWidthTarget, range.hi);
  EXPECT_GE(current, 0);
  EXPECT_LE(current, 100);
  const ImDrawList* list = ImGui::FindWindowByName("Timeline")->DrawList;
  ASSERT_GT(list->VtxBuffer.Size, 0);
  for (const ImDrawVert& v : list->VtxBuffer) ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
}

// A shared zoom of 1e-30 is positive and finite but still unusable: 400 pixels divided by it are
// 4e32 frames, which a float can hold and an int cannot. The case with NaN smoothing starts from
// good widths, so there the easing step is the one source of NaN.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SequencerDegenerateZoom,
    ::testing::Values(DegenerateZoomCase{"ZeroBounds", 0.0f, 0.0f, 0.33f, 10.0f, false, true},
                      DegenerateZoomCase{"NegativeBounds", -1.0f, -5.0f, 0.33f, 10.0f, false, true},
                      DegenerateZoomCase{"NanBounds", kNan, kNan, 0.33f, 10.0f, false, true},
                      DegenerateZoomCase{"InfiniteBounds", kInf, kInf, 1.0f, 10.0f, false, true},
                      DegenerateZoomCase{"NanSmoothing", 0.1f, 50.0f, kNan, 10.0f, false, true},
                      DegenerateZoomCase{"ZeroSharedZoom", 0.1f, 50.0f, 0.33f, 0.0f, false, true},
                      DegenerateZoomCase{"NanSharedZoom", 0.1f, 50.0f, 0.33f, kNan, false, true},
                      DegenerateZoomCase{"InfiniteSharedZoom", 0.1f, 50.0f, 0.33f, kInf, false, false},
                      DegenerateZoomCase{"TinySharedZoom", 0.1f, 50.0f, 0.33f, 1e-30f, false, true},
                      DegenerateZoomCase{"FittedWithZeroMaximum", 0.1f, 0.0f, 0.33f, 10.0f, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct HugeRangeCase {
  const char* name;
  int frameMin, frameMax;
  std::pair<int, int> item;
  int first, current;
  bool fit, scrollBar;
};

class SequencerHugeRange : public SequencerInteraction, public ::testing::WithParamInterface<HugeRangeCase> {};

// Ranges whose pixel positions pass the int range: the widget returns, keeps
// its frames in range and draws only near its canvas.
TEST_P(SequencerHugeRange, DrawsNearTheCanvasAndReturns) {
  const HugeRangeCase& c = GetParam();
  // The same item is passed twice, so two rows are laid out and drawn at these extremes.
  model = std::make_unique<RangeModel>(c.frameMin, c.frameMax, std::vector<std::pair<int, int>>{c.item, c.item});
  config.fitToContent = c.fit;
  config.showScrollBar = c.scrollBar;
  first = c.first;
  current = c.current;
  ui->frames(3);
  ui->drag(ImVec2(canvas.x + 400.0f, canvas.y + H * 0.5f), ImVec2(canvas.x + 700.0f, canvas.y + H * 0.5f), 4);
  // Pulls the first row 200 pixels to the left, so that editing a bar, too, has to cope with
  // frames near the int limits.
  ui->drag(ImVec2(canvas.x + 500.0f, rowY(0)), ImVec2(canvas.x + 300.0f, rowY(0)), 4);
  EXPECT_GE(first, c.frameMin);
  EXPECT_LE(first, c.frameMax);
  EXPECT_GE(current, c.frameMin);
  EXPECT_LE(current, c.frameMax);
  const auto& state = HX::UI::sequencerSharedState();
  EXPECT_TRUE(std::isfinite(state.framePixelWidth) && state.framePixelWidth > 0.0f);
  const ImDrawList* list = ImGui::FindWindowByName("Timeline")->DrawList;
  ASSERT_GT(list->VtxBuffer.Size, 0);
  for (const ImDrawVert& v : list->VtxBuffer) {
    ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
    // The limit is far below the 1 << 30 at which frame positions clamp, so clamping alone does
    // not pass; shapes must also be cut to the neighbourhood of the canvas.
    ASSERT_LT(std::fabs(v.pos.x), 1.5e6f) << v.pos.x;
  }
}

// Written as a subtraction because 2147483648 does not fit an int, so the negated literal would
// have a wider type.
constexpr int kIntMin = -2147483647 - 1;
constexpr int kIntMax = 2147483647;

// The whole int line holds 4294967296 frames, a count that does not fit an int. Near the top,
// stepping a frame counter past the last frame would overflow, so a loop that waits to exceed it
// would never end. The last case places the view start and the bar across zero.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SequencerHugeRange,
    ::testing::Values(HugeRangeCase{"WholeIntLineFitted", kIntMin, kIntMax, {kIntMin, kIntMax}, 0, 0, true, true},
                      HugeRangeCase{"WholeIntLineAtItsStart", kIntMin, kIntMax, {0, 100}, kIntMin, kIntMin, false,
                                    true},
                      HugeRangeCase{"NearTheTopOfTheIntLine", kIntMax - 1000, kIntMax, {kIntMax - 500, kIntMax},
                                    kIntMax - 1000, kIntMax - 10, false, false},
                      HugeRangeCase{"BillionsOfFramesAroundZero", -2000000000, 2000000000, {-5, 5}, -30, -1, false,
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
