// The viewer's video recording: a Shift+T (through the key seam) starts a
// folder of numbered PNG frames of what the App shows, each frame's own
// picture; Shift+T again stops; start, stop and failures are said on the
// standard output, and a failure leaves no recording running.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/frame_recorder.h"
#include "app_fixture.h"
#include "png_file.h"

namespace {

namespace fs = std::filesystem;
using HX::App;
using HX::Test::AppTest;
using HX::Test::FakeKeys;
using HX::Test::readPng;

// Hands the end of each frame to its recorder, as the robot viewer does.
class RecordingApp : public App {
 public:
  void onFrameRenderedInternal() override { recorder.onFrameRendered(*this); }
  HX::FrameRecorder recorder;
};

// Headless, on the fake keyboard, in a working directory of its own (the
// recordings go to ./tmp); the first frame primes the frame clock.
class FrameRecorderTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    work_.emplace();
    initialize(app_, HX::UpAxis::Y, /*hideUI=*/false, /*fakeKeys=*/true);
    ASSERT_TRUE(app_.isInitialized());
    frame(app_);
  }
  void TearDown() override {
    work_.reset();
    AppTest::TearDown();
  }
  // A frame with a clear colour of its own (so that each frame's picture
  // differs), Shift+T held during it when asked; returns what it showed.
  std::vector<uint8_t> frameShowing(int n, bool shiftT = false) {
    FakeKeys::down = shiftT ? std::set<int>{GLFW_KEY_LEFT_SHIFT, GLFW_KEY_T} : std::set<int>{};
    app_.getRenderer().backgroundSettings.backgroundColor = {0.1f * n, 0.5f, 1.0f - 0.1f * n, 1.0f};
    frame(app_);
    return app_.readRgbPixels(true);
  }
  static std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
  }

  RecordingApp app_;
  std::optional<HX::Test::WorkingFolder> work_;
};

TEST_F(FrameRecorderTest, ShiftTRecordsEachFrameUntilShiftTAgain) {
  for (int take = 0; take < 2; ++take) {
    SCOPED_TRACE("recording " + std::to_string(take));
    testing::internal::CaptureStdout();
    std::vector<std::vector<uint8_t>> shown{frameShowing(0, true)};  // starts, and is recorded
    EXPECT_TRUE(app_.recorder.recording());
    EXPECT_TRUE(app_.getFrameCaptureActive()) << "no REC badge while recording";
    for (int i = 1; i <= 3; ++i) shown.push_back(frameShowing(i));
    frameShowing(4, true);  // stops: not recorded
    frameShowing(5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(app_.recorder.recording());
    EXPECT_FALSE(app_.getFrameCaptureActive());

    const fs::path folder = app_.recorder.folder();
    EXPECT_TRUE(std::regex_match(folder.string(), std::regex(R"(\./tmp/recording_\d+_\d{8}_\d{6}_\d{3})")))
        << folder;
    const std::string lines = "Recording frames to " + folder.string() + "/ (Shift+T stops)\nStopped recording: " +
                              "4 frames in " + folder.string() + "/ (";
    EXPECT_EQ(out.substr(0, lines.size()), lines);
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(/ \(\d+\.\d per second\)\n$)"))) << out;
    const std::vector<fs::path> files = filesIn(folder);
    ASSERT_EQ(files, (std::vector<fs::path>{"frame_000000.png", "frame_000001.png", "frame_000002.png",
                                            "frame_000003.png"}));
    EXPECT_EQ(app_.recorder.frameCount(), 4);
    for (size_t i = 0; i < files.size(); ++i) {
      const HX::Test::PngImage png = readPng(folder / files[i]);
      EXPECT_EQ(png.width, 320);
      EXPECT_EQ(png.height, 240);
      EXPECT_TRUE(png.rgb == shown[i]) << files[i] << " is not the picture of its frame";
    }
  }
}

struct FailureCase {
  const char* name;
  bool tmpIsAFile;       // else: the folder is removed after the first frame
  const char* said;      // what the output says, after the start line if any
  int64_t framesWritten;
};

class FrameRecorderFailure : public FrameRecorderTest, public testing::WithParamInterface<FailureCase> {};

// Either way the recording ends at once, with the reason said, and the App
// shows no REC badge.
TEST_P(FrameRecorderFailure, IsSaidAndEndsTheRecording) {
  const FailureCase& c = GetParam();
  if (c.tmpIsAFile) std::ofstream("tmp") << "a file where the folder goes";
  testing::internal::CaptureStdout();
  frameShowing(0, true);
  if (!c.tmpIsAFile) fs::remove_all(app_.recorder.folder());
  frameShowing(1);
  frameShowing(2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(app_.recorder.recording());
  EXPECT_FALSE(app_.getFrameCaptureActive());
  EXPECT_EQ(app_.recorder.frameCount(), c.framesWritten);
  EXPECT_TRUE(std::regex_search(out, std::regex(c.said))) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.tmpIsAFile ? 1 : 3) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRecorderFailure,
    testing::Values(FailureCase{"TmpIsAFile", true,
                                R"(^Failed to create recording directory \./tmp/recording_[0-9_]+: Not a directory\n$)",
                                0},
                    FailureCase{"FolderRemoved", false,
                                R"(\nFailed to save recording frame \./tmp/recording_[0-9_]+/frame_000001\.png: No )"
                                R"(such file or directory\nStopped recording: 1 frame in \./tmp/recording_[0-9_]+/\n$)",
                                1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
