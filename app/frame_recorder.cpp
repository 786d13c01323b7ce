/*
 * Writes rendered frames as numbered images while a recording runs. onFrameRendered drives it: a
 * toggle goes to start or stop, and writeFrame then saves the current frame and ends the recording
 * if that fails.
 */
#include "app/frame_recorder.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "app/app.h"
#include "app/capture_files.h"

namespace HX {

namespace fs = std::filesystem;

void FrameRecorder::onFrameRendered(App& app) {
  // The toggle is handled first, so the frame that starts a recording is its frame 0 and the frame
  // that stops it is not written.
  if (app.consumeVideoRecordingToggleRequested()) {
    if (recording_) stop(app);
    else start(app);
  }
  if (recording_) writeFrame(app);
}

bool FrameRecorder::start(App& app) {
  if (recording_) return true;
  const fs::path folder = fs::path(".") / "tmp" / timestampedCaptureName("recording_", app.getFrameIndex());
  // Members change only once the folder exists, so a failure keeps the previous recording's folder
  // and count.
  if (!makeCaptureDirectory(folder, "Failed to create recording directory {}: {}\n")) return false;
  folder_ = folder;
  frames_ = 0;
  recording_ = true;
  app.setFrameCaptureActive(true);
  fmt::print("Recording frames to {}/ (Shift+T stops)\n", folder_.string());
  std::fflush(stdout);
  return true;
}

void FrameRecorder::stop(App& app) {
  if (!recording_) return;
  recording_ = false;
  app.setFrameCaptureActive(false);
  std::string rate;
  if (frames_ >= 2) {
    const double seconds = std::chrono::duration<double>(lastFrame_ - firstFrame_).count();
    // Frames are counted by the gaps between them: 120 frames over 4.76 s are 119 gaps, or 25.0
    // per second.
    if (seconds > 0.0) rate = fmt::format(" ({:.1f} per second)", static_cast<double>(frames_ - 1) / seconds);
  }
  fmt::print("Stopped recording: {} {} in {}/{}\n", frames_, frames_ == 1 ? "frame" : "frames", folder_.string(),
             rate);
  std::fflush(stdout);
}

void FrameRecorder::writeFrame(App& app) {
  const std::string path = (folder_ / fmt::format("frame_{:06d}.png", frames_)).string();
  int error = 0;
  if (app.writePixelsPNG(path, /*flipVertically=*/true, &error)) {
    lastFrame_ = std::chrono::steady_clock::now();
    // The count rises only after a successful write, which keeps the file numbers without gaps.
    if (frames_++ == 0) firstFrame_ = lastFrame_;
    return;
  }
  // Error 0: the App had no whole image to read.
  fmt::print("Failed to save recording frame {}: {}\n", path, error != 0 ? std::strerror(error) : "no image to read");
  stop(app);
}

}  // namespace HX
