#pragma once
// Records what the App shows as a numbered PNG sequence, the viewer's
// "Record Video": one folder ./tmp/recording_{frameIndex}_YYYYmmdd_HHMMSS_mmm
// per recording, holding frame_000000.png, frame_000001.png, ... one per
// rendered frame, each the presented 3D view without the editor UI (as a
// screenshot is). Frames come at the rate the App renders, which writing
// them lowers (a PNG of 960 x 620 takes about 34 ms): the stop line gives
// the rate they were written at, the one to play them back at
// (ffmpeg -framerate <rate> -i frame_%06d.png).
//
// The program owning the App calls `onFrameRendered` from its
// onFrameRenderedInternal hook, which the frame runs while frame capture is
// active and on the frame of a video-recording toggle request (Shift+T): a
// pending request starts or stops the recording, then a frame is written
// while it runs. Recording turns the App's frame capture on (the "REC" badge
// in the corner) and stopping turns it off. Start, stop and failures are
// single lines on the standard output:
//   "Recording frames to ./tmp/recording_.../ (Shift+T stops)"
//   "Stopped recording: 120 frames in ./tmp/recording_.../ (24.5 per second)"
//   (the rate over wall time from the first frame to the last, for two or more)
//   "Failed to create recording directory {}: {}", "Failed to save recording
//   frame {}: {}" (a failed frame also stops the recording: the folder keeps
//   the frames written before it, never a partial file).
// Main thread only, as the App.

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace HX {

class App;

class FrameRecorder {
 public:
  // A pending toggle request of `app` starts or stops the recording; then,
  // while recording, the frame just rendered is written.
  void onFrameRendered(App& app);
  // Starts a recording in a new folder; false (and not recording) when the
  // folder cannot be made. Already recording: nothing changes, true.
  bool start(App& app);
  // Ends the recording, if one runs, and says how many frames it wrote.
  void stop(App& app);

  bool recording() const { return recording_; }
  // The folder of the running or last recording; empty before the first.
  const std::filesystem::path& folder() const { return folder_; }
  // Frames written into folder() so far.
  int64_t frameCount() const { return frames_; }

 private:
  void writeFrame(App& app);

  bool recording_ = false;
  std::filesystem::path folder_;
  int64_t frames_ = 0;
  std::chrono::steady_clock::time_point firstFrame_, lastFrame_;
};

}  // namespace HX
