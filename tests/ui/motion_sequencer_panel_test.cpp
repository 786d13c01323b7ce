/*
 * Tests the motion sequencer first as a plain object and then as a drawn panel. The early tests
 * set tracks, time or frame directly and read back the clock, which puts tracks of different rates
 * on one common timeline and either wraps or clamps. The UI fixture lets an owner panel draw the
 * sequencer inside a headless editor, sends key events and records each frame number the callback
 * reports. State that sequencers share outside the panel object is reset before each UI test.
 */
#include "ui/motion_sequencer_panel.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"

namespace {

using HX::MotionSequencerPanel;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Tracks are rescaled to the fastest rate: 100 frames at 30 fps become 200 at 60 fps, so the last
// frame is 199, while the 50 frames at 60 fps end at 49. The duration runs to the start of the
// last frame (199 / 60), whereas the playback duration also counts the time that frame is shown
// (200 / 60).
TEST(MotionSequencerTracks, TheTimelineRunsAtTheHighestTrackRate) {
  MotionSequencerPanel panel;
  panel.setMotions({"walk", "wave"}, {100, 50}, {30.0f, 60.0f});
  EXPECT_FLOAT_EQ(panel.fps(), 60.0f);
  EXPECT_EQ(panel.trackLastFrames(), (std::vector<int>{199, 49}));
  EXPECT_EQ(panel.frameCount(), 200);
  EXPECT_FLOAT_EQ(panel.duration(), 199.0f / 60.0f);
  EXPECT_FLOAT_EQ(panel.playbackDuration(), 200.0f / 60.0f);
  EXPECT_TRUE(panel.isPlaying()) << "no callback, no state change";
}

struct BadTracks {
  const char* name;
  std::vector<std::string> names;
  std::vector<int> frames;
  std::vector<float> fps;
  const char* message;  // a substring
};

class MotionSequencerRejects : public ::testing::TestWithParam<BadTracks> {};

TEST_P(MotionSequencerRejects, BadTracksLeaveThePanelUnchanged) {
  MotionSequencerPanel panel;
  // Gives the panel tracks, a length and a time of its own, so that a rejected call which had
  // already overwritten part of them would be noticed below.
  panel.setMotion("kept", 10, 30.0f);
  panel.setCurrentTime(0.1f);
  try {
    panel.setMotions(GetParam().names, GetParam().frames, GetParam().fps);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  EXPECT_EQ(panel.trackNames(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(panel.frameCount(), 10);
  EXPECT_FLOAT_EQ(panel.currentTime(), 0.1f);
}

// Messages have to name the offending track, which in "ZeroFps" is the second one. In
// "LengthOverflowsInt" the 2000000000 frames fit an int by themselves, but "fast" sets the
// timeline to 120 fps and rescaling from 1 fps gives 240000000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionSequencerRejects,
    ::testing::Values(
        BadTracks{"Empty", {}, {}, {}, "setMotions requires equally sized, non-empty track arrays"},
        BadTracks{"Unequal", {"a", "b"}, {1}, {30, 30}, "setMotions requires equally sized, non-empty track arrays"},
        BadTracks{"ZeroFps", {"a", "slow"}, {10, 10}, {30, 0}, "track \"slow\" has fps 0"},
        BadTracks{"NaNFps", {"odd"}, {10}, {kNaN}, "track \"odd\""},
        BadTracks{"NegativeFps", {"neg"}, {10}, {-5}, "track \"neg\""},
        BadTracks{"LengthOverflowsInt", {"fast", "long"}, {2, 2000000000}, {120, 1}, "track \"long\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
  const char* name;
  bool loop;
  // The time handed to the panel; the two fields after it are the time and frame expected back.
  float seconds;
  float time;
  int frame;
};

class MotionSequencerClock : public ::testing::TestWithParam<TimeCase> {};

// One track of 200 frames at 60 fps: duration 199/60, one loop 200/60.
TEST_P(MotionSequencerClock, TimeWrapsOrClampsAndGivesTheFrame) {
  MotionSequencerPanel panel;
  panel.setMotion("m", 200, 60.0f);
  // Set before the time, because the loop mode decides whether an excessive time wraps or clamps.
  panel.setLoop(GetParam().loop);
  panel.setCurrentTime(GetParam().seconds);
  EXPECT_NEAR(panel.currentTime(), GetParam().time, 1e-5f);
  EXPECT_EQ(panel.currentFrame(), GetParam().frame);
}

// Looping wraps at 200 / 60 s, so half a second more gives 0.5 s, which is frame 30. Without
// looping the time stops at 199 / 60. Infinity is not treated as a very large time: unlike 10 s it
// goes to zero even when clamped, as NaN does when looping.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionSequencerClock,
    ::testing::Values(TimeCase{"NegativeGivesZero", true, -1.0f, 0.0f, 0},
                      TimeCase{"LoopLengthWrapsToZero", true, 200.0f / 60.0f, 0.0f, 0},
                      TimeCase{"LoopWrapsBeyondTheEnd", true, 200.0f / 60.0f + 0.5f, 0.5f, 30},
                      TimeCase{"ClampAtTheLastFrame", false, 200.0f / 60.0f, 199.0f / 60.0f, 199},
                      TimeCase{"ClampBeyondTheEnd", false, 10.0f, 199.0f / 60.0f, 199},
                      TimeCase{"InfinityLoopingGivesZero", true, kInf, 0.0f, 0},
                      TimeCase{"InfinityClampedGivesZero", false, kInf, 0.0f, 0},
                      TimeCase{"NaNGivesZero", true, kNaN, 0.0f, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MotionSequencerClockDetails, RoundingErrorStillReachesTheFrame) {
  MotionSequencerPanel panel;
  panel.setMotion("m", 31, 30.0f);
  // 0.0333332 s * 30 fps is 0.999996, which plain truncation would turn into frame 0.
  panel.setCurrentTime(0.0333332f);
  EXPECT_EQ(panel.currentFrame(), 1);
}

TEST(MotionSequencerClockDetails, SetFrameClampsAndSetsTheTime) {
  MotionSequencerPanel panel;
  panel.setMotions({"walk", "wave"}, {100, 50}, {30.0f, 60.0f});
  std::vector<int> frames;
  panel.setFrameChangedCallback([&](int f) { frames.push_back(f); });
  // The timeline is 200 frames long at 60 fps, so 210 becomes 199 and -4 becomes 0. The callback
  // gets the clamped numbers, not the requested ones.
  panel.setFrame(210);
  EXPECT_EQ(panel.currentFrame(), 199);
  EXPECT_FLOAT_EQ(panel.currentTime(), 199.0f / 60.0f);
  panel.setFrame(-4);
  EXPECT_EQ(frames, (std::vector<int>{199, 0}));
  // Setting a frame from code leaves playback running; the arrow keys in the UI test below pause
  // it.
  EXPECT_TRUE(panel.isPlaying());
}

TEST(MotionSequencerClockDetails, PlayingCallbackFiresOnChangesOnly) {
  MotionSequencerPanel panel;
  std::vector<bool> states;
  panel.setPlayingChangedCallback([&](bool p) { states.push_back(p); });
  // A new panel is already playing, so this changes nothing and must not fire the callback.
  panel.setPlaying(true);
  EXPECT_TRUE(states.empty());
  // Clearing stops playback, which is a change and is reported. The empty panel still has one
  // frame at 30 fps, so its frame count and rate never reach zero here.
  panel.clearMotions();
  EXPECT_EQ(states, (std::vector<bool>{false}));
  EXPECT_TRUE(panel.trackNames().empty());
  EXPECT_EQ(panel.frameCount(), 1);
  EXPECT_FLOAT_EQ(panel.fps(), 30.0f);
  panel.setPlaying(true);
  EXPECT_EQ(states, (std::vector<bool>{false, true}));
}

TEST(MotionSequencerSetters, ClampAndNaNGivesTheLowerBound) {
  // One input goes to all three setters. The legend is held between 96 and 420, while the two
  // scales show only a lower bound (0 and 1e-6) and let 500 through. NaN compares false with
  // everything, so an ordinary min/max clamp could let it pass; here it has to give the same
  // result as -3.
  struct Case { float in, timeScale, legend, uiScale; };
  for (const Case& c : {Case{kNaN, 0.0f, 96.0f, 1e-6f}, Case{-3.0f, 0.0f, 96.0f, 1e-6f},
                        Case{2.0f, 2.0f, 96.0f, 2.0f}, Case{500.0f, 500.0f, 420.0f, 500.0f}}) {
    MotionSequencerPanel panel;
    panel.setTimeScale(c.in);
    panel.setLegendWidth(c.in);
    panel.setUiScale(c.in);
    EXPECT_FLOAT_EQ(panel.timeScale(), c.timeScale) << c.in;
    EXPECT_FLOAT_EQ(panel.legendWidth(), c.legend) << c.in;
    EXPECT_FLOAT_EQ(panel.uiScale(), c.uiScale) << c.in;
  }
}

TEST(MotionSequencerModel, TrackMarkersWrapPerTrackWhileLooping) {
  // The second track has 50 frames, so at timeline frame 120 its marker is at 120 - 2 * 50 = 20
  // when looping and rests on its last frame, 49, otherwise. At 49 it has not wrapped yet.
  struct Case { bool loop; int current, marker0, marker1; };
  for (const Case& c : {Case{true, 120, 120, 20}, Case{false, 120, 120, 49}, Case{true, 49, 49, 49}}) {
    std::vector<std::string> names{"walk", "wave"};
    MotionSequencerPanel::MotionSequence seq;
    // The sequence only points at the names, so the vector must outlive it; this is also why
    // pop_back() below takes effect without another assignment.
    seq.names = &names;
    seq.lastFrame = 199;
    seq.ends = {199, 49};
    seq.starts = {0, 0};
    seq.currentFrame = c.current;
    seq.loop = c.loop;
    EXPECT_EQ(seq.GetItemCurrentFrame(0), c.marker0);
    EXPECT_EQ(seq.GetItemCurrentFrame(1), c.marker1);
    names.pop_back();
    EXPECT_EQ(seq.GetItemCurrentFrame(0), -1) << "one track: no marker";
  }
  std::vector<std::string> names{"a"};
  MotionSequencerPanel::MotionSequence seq;
  seq.names = &names;
  seq.ends = {5};
  seq.starts = {0};
  int* end = nullptr;
  // With one track only index 0 is valid; the next one must throw instead of reading past the
  // arrays.
  EXPECT_THROW(seq.Get(1, nullptr, &end, nullptr, nullptr), std::out_of_range);
}

// The panel drawn by its owner inside the manager's UI frame.
class MotionSequencerUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // This state lives outside the panel, so it would carry over from one test to the next. It is
    // cleared before the UI is created.
    HX::UI::sequencerSharedState() = {};
    ui = std::make_unique<HX::Test::BareEditorUi>(1280, 720);
    panel.setMotion("walk", 400, 60.0f);
    panel.setFrameChangedCallback([this](int f) { frames.push_back(f); });
  }
  // Not part of SetUp, so a test can register other panels or pick a layout before the sequencer's
  // owner is added.
  void addOwnerPanel() { ui->manager().addPanel(std::make_unique<Owner>(panel)); }
  struct Owner : HX::Panel {
    explicit Owner(MotionSequencerPanel& p) : panel(p) { title = "owner"; }
    void buildPanel() override { panel.buildPanel(); }
    MotionSequencerPanel& panel;
  };
  // Held by pointer, so that it can be created in SetUp after the shared state has been reset.
  std::unique_ptr<HX::Test::BareEditorUi> ui;
  MotionSequencerPanel panel;
  std::vector<int> frames;
};

TEST_F(MotionSequencerUi, ArrowsStepAndPauseAndAFiveSecondHoldSteps30PerRepeat) {
  addOwnerPanel();
  ui->frames(2);
  ui->key(ImGuiKey_RightArrow);
  EXPECT_EQ(panel.currentFrame(), 1);
  EXPECT_FALSE(panel.isPlaying());
  ui->key(ImGuiKey_LeftArrow);
  EXPECT_EQ(panel.currentFrame(), 0);
  // Drops the two single steps, so the list holds only what the long hold reports.
  frames.clear();
  ui->frame([] { ImGui::GetIO().AddKeyEvent(ImGuiKey_RightArrow, true); });
  ui->frames(6 * 60);  // held for six seconds at 60 frames per second
  ui->frame([] { ImGui::GetIO().AddKeyEvent(ImGuiKey_RightArrow, false); });
  // Three reports give at least two differences, so steps.front() below is valid.
  ASSERT_GE(frames.size(), 3u);
  std::vector<int> steps;
  // Differences between successive reports. The first report has no predecessor and is not
  // counted.
  for (size_t i = 1; i < frames.size(); ++i) steps.push_back(frames[i] - frames[i - 1]);
  EXPECT_EQ(steps.front(), 1);
  // The last second's repeats step 30 frames each, until the end clamps.
  int thirties = 0;
  for (int s : steps) thirties += s == 30;
  EXPECT_GE(thirties, 2);
  // The step that reaches the last frame, 399, may be cut short: from 380, for example, a step of
  // 30 moves only 19. Other lengths are therefore accepted only if the hold ended on 399.
  for (int s : steps) EXPECT_TRUE(s == 1 || s == 30 || frames.back() == 399) << s;
}

TEST_F(MotionSequencerUi, ArrowsInATextFieldLeaveThePlayheadAlone) {
  // Static because ImGui edits the buffer in place on each frame and the lambda captures nothing.
  static char text[32] = "abc";
  ui->manager().setLayoutMode(HX::UILayoutMode::OVERLAY);
  ui->manager().addPanel(std::make_unique<HX::Test::LambdaPanel>("Field", [] {
    ImGui::InputText("##field", text, sizeof text);
  }));
  addOwnerPanel();
  ui->frames(2);
  ui->placeWindow("Field", ImVec2(100, 100), ImVec2(300, 80));
  ImGuiWindow* field = ImGui::FindWindowByName("Field");
  ui->click(ImVec2(field->InnerRect.Min.x + 40, field->InnerRect.Min.y + 12));
  ui->frame();
  // Confirms that the click gave the field keyboard focus; otherwise the arrow key below would not
  // test the case at all.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  ui->key(ImGuiKey_RightArrow);
  EXPECT_EQ(panel.currentFrame(), 0);
  EXPECT_TRUE(panel.isPlaying());
}

struct PlacementCase {
  const char* name;
  HX::UILayoutMode mode;
};

class MotionSequencerPlacement : public MotionSequencerUi, public ::testing::WithParamInterface<PlacementCase> {};

// The overlay is centred in the free width: left of the docked right-hand
// column in VIEWER and EDITOR, the whole work area in OVERLAY.
TEST_P(MotionSequencerPlacement, OverlayCentredInTheFreeWidth) {
  auto& m = ui->manager();
  m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Viewport", false));
  m.addPanel(std::make_unique<HX::Test::StubWindowPanel>("Camera View", false));
  // Gives the right-hand column its windows; the test measures the free width from "Scene".
  for (const char* t : {"Scene", "Performance", "Renderer Debug", "Inspector"})
    m.addPanel(std::make_unique<HX::Test::StubWindowPanel>(t));
  addOwnerPanel();
  ui->frames(2);
  m.setLayoutMode(GetParam().mode);
  // Docking takes effect over several frames, so the window positions are read only after these.
  ui->frames(4);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  float right = vp->WorkPos.x + vp->WorkSize.x;
  if (GetParam().mode != HX::UILayoutMode::OVERLAY) {
    ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
    ASSERT_TRUE(scene && scene->DockIsActive);
    // The left edge of the docked column is where the free width ends.
    right = scene->Pos.x;
  }
  ImGuiWindow* w = ImGui::FindWindowByName("Motion Sequencer");
  ASSERT_NE(w, nullptr);
  const float left = vp->WorkPos.x;
  // ImGui rounds the position and size down to whole pixels.
  EXPECT_NEAR(w->Pos.x - left, right - (w->Pos.x + w->Size.x), 2.0f);
  // The overlay takes 70 % of the free width. In OVERLAY mode that is 0.7 * 1280 = 896 px, which
  // leaves 192 px on either side.
  EXPECT_NEAR(w->Size.x, 0.7f * (right - left), 1.0f);
  EXPECT_NEAR(w->Pos.y + w->Size.y, vp->WorkPos.y + vp->WorkSize.y, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, MotionSequencerPlacement,
                         ::testing::Values(PlacementCase{"Viewer", HX::UILayoutMode::VIEWER},
                                           PlacementCase{"Editor", HX::UILayoutMode::EDITOR},
                                           PlacementCase{"Overlay", HX::UILayoutMode::OVERLAY}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
