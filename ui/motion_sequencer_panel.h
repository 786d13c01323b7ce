#pragma once
// One or more motion tracks on one shared time axis: play/pause, loop,
// speed, a draggable timeline, arrow-key frame stepping and an optional
// progress bar. The panel stores the playhead as seconds but never advances
// it: its owner reads isPlaying()/timeScale() and calls setCurrentTime each
// frame; the panel turns the time into a frame for display and user input
// back into a time. Not owned by the panel manager: the owner calls
// buildPanel once per frame inside an open UI frame. Loop thread only;
// callbacks run synchronously on the caller's thread.
//
// setMotions/setMotion throw std::invalid_argument for empty or unequal
// arrays, a rate that is not a positive finite number, or a track whose
// length on the shared timeline exceeds an int; the panel is then unchanged.

#include <functional>
#include <string>
#include <vector>

#include "ui/panel.h"
#include "ui/timeline_sequencer.h"

namespace HX {

class MotionSequencerPanel : public Panel {
 public:
  // The timeline model built for one buildPanel call: every track a bar
  // from frame 0 to its last frame, with its own playhead marker when there
  // are several tracks (wrapping per track while looping).
  class MotionSequence : public UI::SequenceInterface {
   public:
    int lastFrame = 0;
    const std::vector<std::string>* names = nullptr;
    std::vector<int> ends;
    std::vector<int> starts;
    int currentFrame = 0;
    bool loop = false;

    int GetFrameMin() const override { return 0; }
    int GetFrameMax() const override { return lastFrame; }
    int GetItemCount() const override { return static_cast<int>(names->size()); }
    const char* GetItemLabel(int index) const override { return names->at(static_cast<size_t>(index)).c_str(); }
    const char* GetCollapseFmt() const override { return "%d Frames"; }
    int GetItemCurrentFrame(int index) const override;
    // Throws std::out_of_range for an index beyond the tracks.
    void Get(int index, int** start, int** end, int* type, unsigned int* color) override;
  };

  MotionSequencerPanel();

  void setMotions(std::vector<std::string> names, std::vector<int> frameCounts, std::vector<float> fpsPerTrack);
  void setMotion(std::string name, int frameCount, float fps);
  void clearMotions();

  // Seconds; not-greater-than-0 and non-finite values give 0, then the time
  // wraps (loop) or clamps to the last frame's time.
  float currentTime() const { return _time; }
  void setCurrentTime(float seconds);
  // The last frame's time, 0 with fewer than two frames.
  float duration() const;
  // One loop's length: a frame longer than duration().
  float playbackDuration() const;
  int currentFrame() const;
  // Clamps into the timeline, sets the time and calls the frame callback;
  // playback state unchanged.
  void setFrame(int frame);

  bool isPlaying() const { return _playing; }
  void setPlaying(bool playing);
  bool loop() const { return _loop; }
  void setLoop(bool loop) { _loop = loop; }
  float timeScale() const { return _timeScale; }
  void setTimeScale(float scale);             // not greater than 0 (NaN too) gives 0
  void setTransparent(bool transparent) { _transparent = transparent; }
  void setOverlay(bool overlay) { _overlay = overlay; }
  void setOverlayWidthRatio(float ratio);     // clamped into [0.1, 1]
  float legendWidth() const { return _legendWidth; }
  void setLegendWidth(float width);           // clamped into [96, 420], unscaled pixels
  float uiScale() const { return _uiScale; }
  void setUiScale(float scale);               // at least 1e-6
  void setFolded(bool folded) { _folded = folded; }
  void setShowProgressBar(bool show) { _showProgressBar = show; }

  void setFrameChangedCallback(std::function<void(int)> callback) { _frameChangedCallback = std::move(callback); }
  void setPlayingChangedCallback(std::function<void(bool)> callback) { _playingChangedCallback = std::move(callback); }

  void buildPanel() override;

  // Read-only views for the owner and tests.
  int frameCount() const { return _frameCount; }
  float fps() const { return _fps; }
  const std::vector<std::string>& trackNames() const { return _trackNames; }
  const std::vector<int>& trackLastFrames() const { return _trackLastFrames; }
  int firstFrame() const { return _firstFrame; }
  int selectedEntry() const { return _selectedEntry; }

 private:
  void wrapOrClampTime();
  void handleFrameShortcuts();
  float shownTime() const;

  std::vector<std::string> _trackNames{"Motion"};
  std::vector<int> _trackLastFrames{0};
  int _frameCount = 1;
  float _fps = 30.0f;
  float _time = 0.0f;
  bool _playing = true;
  bool _loop = true;
  bool _fitWholeMotion = true;
  bool _expanded = true;
  bool _transparent = false;
  bool _overlay = true;
  bool _folded = false;
  bool _showProgressBar = false;
  float _overlayWidthRatio = 0.7f;
  float _legendWidth = 200.0f;
  float _timeScale = 1.0f;
  float _leftHoldTime = 0.0f;
  float _rightHoldTime = 0.0f;
  int _firstFrame = 0;
  int _selectedEntry = -1;
  float _uiScale = 1.0f;
  std::function<void(int)> _frameChangedCallback;
  std::function<void(bool)> _playingChangedCallback;
};

// The one-track model of the immediate timeline functions: the caller fills
// the members.
class SingleMotionSequence : public UI::SequenceInterface {
 public:
  int frameMin = 0;
  int frameMax = 0;
  std::string itemLabel;
  int start = 0;
  int end = 0;

  int GetFrameMin() const override { return frameMin; }
  int GetFrameMax() const override { return frameMax; }
  int GetItemCount() const override { return 1; }
  const char* GetItemLabel(int) const override { return itemLabel.c_str(); }
  const char* GetCollapseFmt() const override { return "%d Frames"; }
  void Get(int index, int** start, int** end, int* type, unsigned int* color) override;
};

}  // namespace HX
