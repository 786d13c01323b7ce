/*
 * Shows motion tracks on one timeline and keeps the playhead as seconds in _time, from which the
 * frame number is derived when needed. setMotions converts every track's length to the highest
 * rate, so one _fps and one _frameCount serve them all. The owner advances the time through
 * setCurrentTime, which calls no callback; arrow keys, Reset and timeline drags go through
 * setFrame, which does. buildPanel places the window, handles the keys, draws the controls and
 * hands UI::sequencer a model built for that call.
 */
#include "ui/motion_sequencer_panel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "foundation/base_utils.h"

namespace HX {

namespace {

constexpr float kMinFps = 1e-6f;
constexpr float kTimeEpsilon = 1e-6f;

ImU32 trackColor(int index) {
  static constexpr ColorType kCycle[5] = {ColorType::PASTEL_SKY, ColorType::PASTEL_GREEN, ColorType::PASTEL_CORAL,
                                          ColorType::PASTEL_PURPLE, ColorType::PASTEL_YELLOW};
  const Color& c = ColorLibrary::get(kCycle[index % 5]);
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a));
}

// The windows of the editor's right-hand column the overlay stays clear of.
constexpr const char* kRightHandWindows[] = {"Scene", "Renderer Debug", "Performance", "Inspector"};

}  // namespace

// Maps the shared playhead onto one track. With a last frame of 99 and the playhead at 110, a
// looping track is at 110 % 100 = 10 and a non-looping one rests at 99. A single track returns -1,
// as it has no marker of its own.
int MotionSequencerPanel::MotionSequence::GetItemCurrentFrame(int index) const {
  if (names->size() <= 1) return -1;
  const int e = ends.at(static_cast<size_t>(index));
  if (loop && e + 1 > 0) return currentFrame % (e + 1);
  return std::min(currentFrame, e);
}

// The pointers lead into this model's own vectors: they last no longer than the model, and a write
// through them leaves the panel's _trackLastFrames unchanged.
void MotionSequencerPanel::MotionSequence::Get(int index, int** start, int** end, int* type, unsigned int* color) {
  const auto i = static_cast<size_t>(index);
  if (start) *start = &starts.at(i);
  if (end) *end = &ends.at(i);
  if (type) *type = 0;
  if (color) *color = trackColor(index);
}

// The index is ignored, as there is one track; a write through the returned pointers changes the
// model's own members.
void SingleMotionSequence::Get(int, int** startOut, int** endOut, int* type, unsigned int* color) {
  if (startOut) *startOut = &start;
  if (endOut) *endOut = &end;
  if (type) *type = 0;
  if (color) *color = 0xFFFFB460;
}

MotionSequencerPanel::MotionSequencerPanel() { title = "Motion Sequencer"; }

void MotionSequencerPanel::setMotions(std::vector<std::string> names, std::vector<int> frameCounts,
                                      std::vector<float> fpsPerTrack) {
  if (names.empty() || names.size() != frameCounts.size() || names.size() != fpsPerTrack.size())
    throw std::invalid_argument("setMotions requires equally sized, non-empty track arrays");
  // Everything is checked before anything changes: a zero, negative or
  // non-finite rate would stretch a track to billions of frames.
  float fps = kMinFps;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!(fpsPerTrack[i] > 0.0f) || !std::isfinite(fpsPerTrack[i]))
      throw std::invalid_argument("setMotions: track \"" + names[i] + "\" has fps " + std::to_string(fpsPerTrack[i]) +
                                  "; fps must be a positive finite number");
    fps = std::max(fps, fpsPerTrack[i]);
  }
  std::vector<int> lastFrames;
  lastFrames.reserve(names.size());
  int frameCount = 1;
  for (size_t i = 0; i < names.size(); ++i) {
    const int n = frameCounts[i] < 2 ? 1 : frameCounts[i];
    const float f = std::max(fpsPerTrack[i], kMinFps);
    // A track keeps its length in seconds, so its frame count is scaled by the ratio of the rates
    // and rounded up. With 60 frames at 30 fps beside 100 at 60 fps, the first spans 120 frames
    // (last 119), the second 100 (last 99), and the timeline has 120. Double arithmetic exposes an
    // excessive length before the cast to int.
    const double length = std::ceil(static_cast<double>(n) * fps / f);
    if (!(length <= static_cast<double>(INT_MAX)))
      throw std::invalid_argument("setMotions: track \"" + names[i] + "\" of " + std::to_string(n) + " frames at " +
                                  std::to_string(f) + " fps spans more than " + std::to_string(INT_MAX) +
                                  " frames at the timeline's " + std::to_string(fps) + " fps");
    const int frames = static_cast<int>(length);
    lastFrames.push_back(std::max(frames - 1, 0));
    frameCount = std::max({frameCount, frames, 1});
  }
  // Nothing from here on throws, so a rejected call leaves the old tracks whole. Play state, loop
  // and speed carry over to the new motion, and no callback is called.
  _fps = fps;
  _trackNames = std::move(names);
  _trackLastFrames = std::move(lastFrames);
  _frameCount = frameCount;
  _time = 0.0f;
  _firstFrame = 0;
  _selectedEntry = -1;
}

void MotionSequencerPanel::setMotion(std::string name, int frameCount, float fps) {
  setMotions({std::move(name)}, {frameCount}, {fps});
}

void MotionSequencerPanel::clearMotions() {
  // If the panel was playing, this runs the playing callback before the tracks are cleared, so the
  // callback still sees the old motion.
  setPlaying(false);
  _trackNames.clear();
  _trackLastFrames.clear();
  _frameCount = 1;
  // Must stay above zero: duration, playbackDuration and setFrame divide by it.
  _fps = 30.0f;
  _time = 0.0f;
  _firstFrame = 0;
  _selectedEntry = -1;
}

void MotionSequencerPanel::setCurrentTime(float seconds) {
  // +inf would become NaN under fmod while looping.
  _time = std::isfinite(seconds) && seconds > 0.0f ? seconds : 0.0f;
  wrapOrClampTime();
}

// 120 frames at 60 fps give 119 / 60 = 1.983 s here and 2 s from playbackDuration. Looping wraps
// at the longer one, so the last frame is held as long as the others.
float MotionSequencerPanel::duration() const {
  return _frameCount < 2 ? 0.0f : static_cast<float>(_frameCount - 1) / _fps;
}

float MotionSequencerPanel::playbackDuration() const {
  return _frameCount > 0 ? static_cast<float>(_frameCount) / _fps : 0.0f;
}

// Expects a finite _time that is not negative, as setCurrentTime ensures. For 120 frames at 60
// fps, 2.5 s becomes 0.5 s when looping and 1.983 s otherwise.
void MotionSequencerPanel::wrapOrClampTime() {
  const float length = playbackDuration();
  if (length <= kTimeEpsilon)
    _time = 0.0f;
  else if (_loop)
    _time = std::fmod(_time, length);
  else
    _time = std::min(duration(), std::max(_time, 0.0f));
}

int MotionSequencerPanel::currentFrame() const {
  if (_frameCount < 2) return 0;
  const float length = playbackDuration();
  // Wrapped or clamped again because setLoop and the Loop checkbox change _loop without touching
  // _time: a time within the last frame's span, valid while looping, lies past duration() once
  // looping is off.
  const float t = _loop && length > kTimeEpsilon ? std::fmod(_time, length) : std::min(std::max(_time, 0.0f), duration());
  double x = static_cast<double>(t) * _fps;
  // A time computed as frame / fps with rounding error lands on the frame.
  if (std::fabs(x - std::round(x)) <= 1e-4) x = std::round(x);
  if (!std::isfinite(x)) return 0;
  return static_cast<int>(std::clamp(std::floor(x), 0.0, static_cast<double>(_frameCount - 1)));
}

// While looping, the time may run past the start of the last frame; the readout stops at
// duration() so that it does not exceed the total printed beside it.
float MotionSequencerPanel::shownTime() const {
  const float length = playbackDuration();
  if (_loop && length > kTimeEpsilon) return std::min(std::fmod(_time, length), duration());
  return std::clamp(_time, 0.0f, duration());
}

// Clamps without wrapping, even when looping. The callback also runs when the frame is unchanged,
// and after _time is set, so it can read the new position.
void MotionSequencerPanel::setFrame(int frame) {
  frame = std::clamp(frame, 0, std::max(_frameCount - 1, 0));
  _time = static_cast<float>(frame) / _fps;
  if (_frameChangedCallback) _frameChangedCallback(frame);
}

// The callback runs only on a change, after _playing is updated.
void MotionSequencerPanel::setPlaying(bool playing) {
  if (playing == _playing) return;
  _playing = playing;
  if (_playingChangedCallback) _playingChangedCallback(_playing);
}

void MotionSequencerPanel::setTimeScale(float scale) { _timeScale = scale > 0.0f ? scale : 0.0f; }

void MotionSequencerPanel::setOverlayWidthRatio(float ratio) {
  _overlayWidthRatio = std::isnan(ratio) ? 0.1f : std::clamp(ratio, 0.1f, 1.0f);
}

void MotionSequencerPanel::setLegendWidth(float width) {
  _legendWidth = std::isnan(width) ? 96.0f : std::clamp(width, 96.0f, 420.0f);
}

void MotionSequencerPanel::setUiScale(float scale) { _uiScale = scale >= 1e-6f ? scale : 1e-6f; }

void MotionSequencerPanel::handleFrameShortcuts() {
  ImGuiIO& io = ImGui::GetIO();
  // Hold times are updated before the text-input test, so releasing a key while typing still
  // resets its count.
  _leftHoldTime = ImGui::IsKeyDown(ImGuiKey_LeftArrow) ? _leftHoldTime + io.DeltaTime : 0.0f;
  _rightHoldTime = ImGui::IsKeyDown(ImGuiKey_RightArrow) ? _rightHoldTime + io.DeltaTime : 0.0f;
  // Arrows typed into a text field move its caret, not the playhead.
  if (io.WantTextInput) return;
  const int leftStep = _leftHoldTime >= 5.0f ? 30 : 1;
  const int rightStep = _rightHoldTime >= 5.0f ? 30 : 1;
  const int left = ImGui::GetKeyPressedAmount(ImGuiKey_LeftArrow, io.KeyRepeatDelay, io.KeyRepeatRate);
  const int right = ImGui::GetKeyPressedAmount(ImGuiKey_RightArrow, io.KeyRepeatDelay, io.KeyRepeatRate);
  // Key repeats in this frame times the step: a right arrow held for 6 s with one repeat gives
  // +30, and equal presses of both arrows cancel out.
  const int delta = rightStep * right - leftStep * left;
  if (delta != 0) {
    // Paused first, so that the owner does not advance the time away from the chosen frame.
    setPlaying(false);
    setFrame(currentFrame() + delta);
  }
}

void MotionSequencerPanel::buildPanel() {
  const float s = _uiScale;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 workPos = viewport->WorkPos;
  const ImVec2 workSize = viewport->WorkSize;
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto textWidth = [](const char* text) { return ImGui::CalcTextSize(text).x; };

  // 1. Height.
  const float rowH = std::ceil(std::max(ImGui::GetTextLineHeight() + 8.0f * s, 20.0f * s));
  const float timelineHeight = (static_cast<float>(_trackNames.size()) + 1.0f) * rowH + 8.0f * s;
  const float frameHeight = ImGui::GetFrameHeight();
  const float wanted = 2.0f * frameHeight + 20.0f * s + timelineHeight + 12.0f * s;
  // Few tracks get a fifth of the work height, capped at 190 scaled pixels; more tracks get what
  // they need. At scale 1 with wanted = 120, a work height of 700 gives 140 and one of 1000 gives
  // 190.
  float h = wanted > 190.0f * s ? wanted : std::min(190.0f * s, std::max(wanted, 0.2f * workSize.y));
  if (_folded) h = std::max(frameHeight + 20.0f * s, 42.0f * s);

  // 2. Free width left of the docked right-hand column.
  float left = workPos.x;
  float right = workPos.x + workSize.x;
  bool foundDocked = false;
  const ImGuiWindow* own = ImGui::FindWindowByName(title.c_str());
  if (!(own && own->DockIsActive)) {
    for (const char* name : kRightHandWindows) {
      const ImGuiWindow* w = ImGui::FindWindowByName(name);
      if (w && w->DockIsActive && w->Pos.x >= workPos.x + workSize.x * 0.5f) {
        right = std::min(right, w->Pos.x);
        foundDocked = true;
      }
    }
  }
  const float avail = std::max(right - left, 1.0f);

  // 3. Width and position.
  const float minContent = std::max(0.35f * avail, 240.0f * s);
  float w = avail;
  float x = left;
  if (_overlay) {
    // The overlay takes its share of the free width, but not less than legend and content need
    // unless avail is smaller still. At scale 1 and ratio 0.7, avail = 1200 gives 840; avail = 400
    // gives 96 + 240 = 336, not 280.
    w = 96.0f * s + minContent > _overlayWidthRatio * avail ? std::min(96.0f * s + minContent, avail)
                                                            : std::min(_overlayWidthRatio * avail, avail);
    x = left + (avail - w) * 0.5f;
  }
  // Pinned each frame when it must follow the free width; otherwise placed once, after which the
  // user may move and resize it.
  const ImGuiCond cond = (_overlay || foundDocked) ? ImGuiCond_Always : ImGuiCond_FirstUseEver;
  ImGui::SetNextWindowPos(ImVec2(x, workPos.y + workSize.y - h), cond, ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(w, h), cond);

  // 4. Flags and style.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar;
  if (_overlay) flags |= ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  if (_transparent)
    flags |= ImGuiWindowFlags_NoBackground;
  else
    ImGui::SetNextWindowBgAlpha(_overlay ? 0.74f : 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, _overlay ? 0.0f : 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f * s, 10.0f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f * s, 6.0f * s));
  ImGui::Begin(title.c_str(), nullptr, flags);

  // 5.
  handleFrameShortcuts();

  // 6. Header line.
  const float fp = style.FramePadding.x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;  // the pushed value
  const float inner = style.ItemInnerSpacing.x;
  const char* foldLabel = _folded ? "Show" : "Hide";
  if (ImGui::Button(foldLabel, ImVec2(std::max(52.0f * s, textWidth(foldLabel) + 2.0f * fp), 0.0f))) _folded = !_folded;
  ImGui::SameLine();
  ImGui::Text("%d HZ", static_cast<int>(_fps));
  ImGui::SameLine();
  const float frameTextX = ImGui::GetCursorPosX();
  const float availAtFrameText = ImGui::GetContentRegionAvail().x;
  const float shown = shownTime();
  ImGui::Text("Frame %d/%d  %.3fs / %.3fs", currentFrame(), std::max(_frameCount - 1, 0), shown, duration());
  if (!_folded) {
    // 7. Controls.
    const float playWidth = std::max(std::max(textWidth("Pause"), textWidth("Play")) + 2.0f * fp, 58.0f * s);
    const float sliderWidth = std::max(textWidth("4.00") + frameHeight + 4.0f * fp, 75.0f * s);
    float controlsWidth = playWidth + sliderWidth + inner + textWidth("Speed") + 7.0f * spacing;
    for (const char* label : {"Reset", "0.3", "0.5", "1.0"}) controlsWidth += textWidth(label) + 2.0f * fp;
    for (const char* label : {"Loop", "fit whole motion"}) controlsWidth += textWidth(label) + frameHeight + inner;
    // Measured from a fixed long text instead of the current one, so the controls do not shift as
    // the digits change.
    const float frameTextWidth = textWidth("Frame 000000/000000  0000.000s / 0000.000s");
    if (availAtFrameText >= frameTextWidth + spacing + controlsWidth) {
      ImGui::SameLine();
      ImGui::SetCursorPosX(frameTextX + frameTextWidth + spacing);
    }
    if (ImGui::Button(_playing ? "Pause" : "Play", ImVec2(playWidth, 0.0f))) setPlaying(!_playing);
    ImGui::SameLine();
    if (ImGui::Button("Reset")) setFrame(0);
    ImGui::SameLine();
    ImGui::Checkbox("Loop", &_loop);
    ImGui::SameLine();
    const bool fitToggled = ImGui::Checkbox("fit whole motion", &_fitWholeMotion);
    for (const auto& [label, scale] : {std::pair{"0.3", 0.3f}, std::pair{"0.5", 0.5f}, std::pair{"1.0", 1.0f}}) {
      ImGui::SameLine();
      if (ImGui::Button(label)) _timeScale = scale;
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(sliderWidth);
    ImGui::SliderFloat("Speed", &_timeScale, 0.0f, 4.0f, "%.3f");

    // 8. The timeline.
    MotionSequence sequence;
    sequence.lastFrame = std::max(_frameCount - 1, 0);
    sequence.names = &_trackNames;
    sequence.ends = _trackLastFrames;
    sequence.starts.assign(_trackNames.size(), 0);
    sequence.currentFrame = currentFrame();
    sequence.loop = _loop;
    float widestName = 0.0f;
    for (const std::string& name : _trackNames) widestName = std::max(widestName, textWidth(name.c_str()));
    float legend = _legendWidth * s;
    UI::SequencerConfig config;
    config.fitToContent = _fitWholeMotion;
    // fitToggled is true only in the frame of the click, so saving or restoring the view is
    // requested once per change of the checkbox.
    config.saveViewAndFit = fitToggled && _fitWholeMotion;
    config.restoreView = fitToggled && !_fitWholeMotion;
    config.showScrollBar = false;
    config.minFramePixelWidth = 0.1f * s;
    config.maxFramePixelWidth = 50.0f * s;
    config.zoomSmoothing = 0.33f;
    config.legendWidth = static_cast<int>(_legendWidth * s);
    config.resizableLegendWidth = &legend;
    config.minLegendWidth = 96.0f * s;
    config.maxLegendWidth = std::max(420.0f * s, widestName + 24.0f * s);
    config.legendResizeHandleWidth = 10.0f * s;
    config.itemHeight = static_cast<int>(rowH);
    config.scrollBarHeight = 14.0f * s;
    config.contentBottomPadding = 8.0f * s;
    config.minMajorTickSpacing = 150.0f * s;
    config.cursorWidth = 8.0f * s;
    config.maxEdgeHandleWidth = 10.0f * s;
    config.minScrollThumbWidth = 44.0f * s;
    config.itemBarRounding = 7.0f * s;
    if (config.saveViewAndFit) _firstFrame = 0;
    int frame = currentFrame();
    const bool changed =
        UI::sequencer(&sequence, &frame, &_expanded, &_selectedEntry, &_firstFrame, UI::CHANGE_FRAME, config);
    // Back to unscaled pixels: at scale 2 a width of 200 is drawn as 400, and a drag to 440 stores
    // 220.
    _legendWidth = legend / std::max(s, 1e-6f);
    if (changed) setFrame(frame);

    // 9. Progress.
    if (_showProgressBar) {
      const float total = duration();
      // A single frame has duration 0 and shows 0% instead of dividing by zero; the last frame
      // shows 100%.
      const float fraction = total > kTimeEpsilon ? shownTime() / total : 0.0f;
      char label[32];
      ImFormatString(label, sizeof label, "%.1f%%", 100.0f * fraction);
      ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f), label);
    }
  }

  // 10.
  ImGui::End();
  ImGui::PopStyleVar(4);
}

}  // namespace HX
