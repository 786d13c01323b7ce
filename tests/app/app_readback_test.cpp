// Read-back of the presented image and the PNG files written from it:
// screenshots requested of the frame, captures of the scene-camera preview.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "app_fixture.h"
#include "backend/graphics_device.h"
#include "png_file.h"
#include "render/material.h"
#include "render/post_processor.h"
#include "scene/prim.h"

namespace {

namespace fs = std::filesystem;
using HX::App;
using HX::UpAxis;
using HX::Test::AppTest;

using HX::Test::PngImage;
using HX::Test::readPng;

// An App that shows the frame's protected state to the tests, with a red
// cube above the camera's target (so the picture's top differs from its
// bottom) and, when asked, an opaque UI window drawn over the view.
class ReadbackApp : public App {
 public:
  void addCube() {
    HX::Scene::Prim* cube = getScene()->definePrim("/cube", HX::Scene::PrimType::MESH);
    cube->setMeshData(std::make_shared<HX::Scene::MeshData>(HX::Scene::Prim::createCubeData(2.0f)));
    cube->setLocalTranslation({0.0f, 3.5f, 0.0f});
    cube->setDisplayColorAlpha({1.0f, 0.0f, 0.0f, 1.0f});
    getSceneRenderSystem().addRenderable(*cube, &material, HX::TransformSource::SCENE_GRAPH);
  }
  void render() override {
    if (isUIHidden() || !drawWindow) return;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({320, 240});
    ImGui::Begin("cover");
    ImGui::End();
  }
  // A camera prim 6 units in front of the cube, 1.5 below it: the cube sits
  // in the upper half of its picture.
  void addActiveCamera() {
    HX::Scene::Prim* camera = getScene()->definePrim("/camera", HX::Scene::PrimType::CAMERA);
    camera->setLocalTranslation({0.0f, 2.0f, 8.0f});
    ASSERT_TRUE(setActiveSceneCamera(camera));
  }
  // What the camera capture reads: the preview post-processor's output.
  HX::Backend::Framebuffer* previewOutput() const { return previewPostProcessor->getOutputFramebuffer(); }
  bool drawWindow = false;
  HX::VertexColorMaterial material;
  using App::height;
  using App::screenshotRequested;
  using App::width;
};

// Runs in a working directory of its own: the PNG files go to ./tmp.
class AppReadback : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    work_.emplace();
  }
  void TearDown() override {
    work_.reset();
    AppTest::TearDown();
  }
  void frame(ReadbackApp& app) {
    app.renderFrameOnce();
    ASSERT_NE(app.getPresentedFramebuffer(), nullptr);
  }
  static std::vector<fs::path> screenshots(const fs::path& directory) {
    std::vector<fs::path> found;
    if (fs::exists(directory))
      for (const auto& entry : fs::directory_iterator(directory)) found.push_back(entry.path());
    return found;
  }
  std::optional<HX::Test::WorkingFolder> work_;
};

// Before initialize there is no framebuffer; after it the scene framebuffer
// exists but holds no picture until a frame has drawn and presented one.
TEST_F(AppReadback, NothingToReadBeforeTheFirstFrame) {
  ReadbackApp app;
  for (const char* stage : {"before initialize", "after initialize"}) {
    SCOPED_TRACE(stage);
    EXPECT_TRUE(app.readRgbPixels(true).empty());
    EXPECT_TRUE(app.readRgbPixelsResized(8, 8, true).empty());
    EXPECT_EQ(app.getPresentedTexture(), nullptr);
    int error = -1;
    EXPECT_FALSE(app.writePixelsPNG((work_->path() / "x.png").string(), true, &error));
    EXPECT_EQ(error, 0) << "nothing to write is no file error";
    EXPECT_FALSE(fs::exists(work_->path() / "x.png"));
    EXPECT_FALSE(app.writeActiveSceneCameraPreviewPNG(64, 48, 4.0f / 3.0f));
    EXPECT_FALSE(fs::exists("tmp"));
    if (!app.isInitialized()) initialize(app, UpAxis::Y, true);
  }
  ASSERT_NE(app.getSceneFramebuffer(), nullptr);
  frame(app);
  EXPECT_EQ(app.readRgbPixels(true).size(), 320u * 240u * 3u);
}

TEST_F(AppReadback, PixelsArePackedRgbAndTheFlipPutsTheTopRowFirst) {
  ReadbackApp app;
  initialize(app, UpAxis::Y, true);
  app.addCube();
  frame(app);
  const std::vector<uint8_t> top = app.readRgbPixels(true);
  const std::vector<uint8_t> bottom = app.readRgbPixels(false);
  constexpr size_t kRow = 320 * 3;
  ASSERT_EQ(top.size(), kRow * 240);
  ASSERT_EQ(bottom.size(), top.size());
  for (size_t y = 0; y < 240; ++y) {
    ASSERT_TRUE(std::equal(top.begin() + y * kRow, top.begin() + (y + 1) * kRow, bottom.end() - (y + 1) * kRow))
        << "row " << y;
  }
  // The cube sits above the target: red at the top of the centre column of
  // the flipped image, none at its bottom.
  auto red = [&](const std::vector<uint8_t>& rgb, size_t y) {
    const uint8_t* p = &rgb[y * kRow + 160 * 3];
    return p[0] > 100 && p[1] < 60 && p[2] < 60;
  };
  EXPECT_TRUE(red(top, 40));
  EXPECT_FALSE(red(top, 200));
  EXPECT_EQ(app.getPresentedTexture(), app.getPresentedFramebuffer()->getColorTexture());
  EXPECT_EQ(app.readRgbPixelsResized(64, 48, true).size(), 64u * 48u * 3u);
}

// A red pixel of a packed RGB image `width` pixels wide.
bool isRed(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return p[0] > 100 && p[1] < 60 && p[2] < 60;
}

// The capture renders the active camera's preview at the asked size and
// writes what the preview post-processor put out, top row first.
TEST_F(AppReadback, CameraCaptureRendersTheActiveCamerasPreview) {
  ReadbackApp app;
  initialize(app, UpAxis::Y, true);
  app.addCube();
  app.addActiveCamera();
  frame(app);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(app.writeActiveSceneCameraPreviewPNG(96, 64, 0.0f));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<fs::path> files = screenshots(fs::path("tmp") / "camera_view");
  ASSERT_EQ(files.size(), 1u) << out;
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("camera_view_" + std::to_string(app.getFrameIndex()) +
                                                R"(_\d{8}_\d{6}_\d{3}\.png)")))
      << name;
  EXPECT_EQ(out, "Saved camera screenshot: ./tmp/camera_view/" + name + "\n");
  const PngImage png = readPng(files[0]);
  ASSERT_EQ(png.width, 96);
  ASSERT_EQ(png.height, 64);
  EXPECT_EQ(png.rgb, app.previewOutput()->readColorPixels(true));
  EXPECT_TRUE(isRed(png.rgb, 96, 48, 16)) << "the cube in the upper half";
  EXPECT_FALSE(isRed(png.rgb, 96, 48, 56));
  EXPECT_FALSE(isRed(png.rgb, 96, 4, 16));

  // Another size and aspect: the PNG follows the framebuffer's new size.
  ASSERT_TRUE(app.writeActiveSceneCameraPreviewPNG(40, 80, 2.0f));
  for (const fs::path& file : screenshots(fs::path("tmp") / "camera_view")) {
    if (file == files[0]) continue;
    const PngImage second = readPng(file);
    EXPECT_EQ(second.width, 40);
    EXPECT_EQ(second.height, 80);
  }
}

TEST_F(AppReadback, CameraCaptureWithoutAPreviewWritesNothing) {
  ReadbackApp app;
  initialize(app, UpAxis::Y, true);
  frame(app);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(app.writeActiveSceneCameraPreviewPNG(64, 48, 0.0f)) << "no active camera";
  app.addActiveCamera();
  EXPECT_FALSE(app.writeActiveSceneCameraPreviewPNG(1, 48, 0.0f)) << "too small to render";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists("tmp"));
}

// The PNG takes its size from the framebuffer it reads, so bytes of another
// size than the App's are never written under the App's size.
TEST_F(AppReadback, PngHasTheSourceFramebuffersOwnSize) {
  ReadbackApp app;
  initialize(app, UpAxis::Y, true);
  app.addCube();
  frame(app);
  app.width = 100;
  app.height = 500;
  const fs::path path = work_->path() / "frame.png";
  ASSERT_TRUE(app.writePixelsPNG(path.string(), true));
  const PngImage png = readPng(path);
  EXPECT_EQ(png.width, 320);
  EXPECT_EQ(png.height, 240);
  EXPECT_EQ(png.rgb, app.readRgbPixels(true));
  EXPECT_FALSE(app.writePixelsPNG((work_->path() / "missing" / "frame.png").string(), true));
}

// Requested screenshots are written by the next frame and hold the view
// without the UI drawn over it.
TEST_F(AppReadback, RequestedScreenshotIsTheViewWithoutTheUI) {
  ReadbackApp app;
  initialize(app, UpAxis::Y, false);
  app.addCube();
  app.drawWindow = true;
  frame(app);
  const std::vector<uint8_t> view = app.readRgbPixels(true);

  app.screenshotRequested = true;
  const uint64_t index = app.getFrameIndex();
  testing::internal::CaptureStdout();
  frame(app);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(app.screenshotRequested);
  const std::vector<fs::path> files = screenshots("tmp");
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(std::to_string(index) + R"(_\d{8}_\d{6}_\d{3}\.png)"))) << name;
  EXPECT_EQ(out, "Saved screenshot: ./tmp/" + name + "\n");
  const PngImage png = readPng(files[0]);
  EXPECT_EQ(png.width, 320);
  EXPECT_EQ(png.height, 240);
  EXPECT_EQ(png.rgb, view);
  EXPECT_EQ(png.rgb, app.readRgbPixels(true));

  frame(app);
  EXPECT_EQ(screenshots("tmp").size(), 1u) << "the request is served once";
}

// The help window and the "REC" badge are UI: drawn after the screenshot
// step, they change no byte of it, whatever the layout.
std::string layoutName(const testing::TestParamInfo<HX::UILayoutMode>& info) {
  static const char* const kNames[] = {"Viewer", "Editor", "Overlay"};
  return kNames[static_cast<int>(info.param)];
}

class AppReadbackLayouts : public AppReadback, public testing::WithParamInterface<HX::UILayoutMode> {};

TEST_P(AppReadbackLayouts, HelpAndRecordingBadgeChangeNoScreenshotByte) {
  ReadbackApp app;
  initialize(app, UpAxis::Y, false);
  app.setUILayoutMode(GetParam());
  app.addCube();
  frame(app);
  auto screenshot = [&](bool helpAndBadge) {
    app.setShortcutHelpVisible(helpAndBadge);
    app.setFrameCaptureActive(helpAndBadge);
    app.screenshotRequested = true;
    testing::internal::CaptureStdout();
    frame(app);
    testing::internal::GetCapturedStdout();
    const std::vector<fs::path> files = screenshots("tmp");
    if (files.size() != 1) {
      ADD_FAILURE() << files.size() << " screenshots";
      return PngImage{};
    }
    const PngImage png = readPng(files[0]);
    fs::remove(files[0]);
    return png;
  };
  const PngImage plain = screenshot(false);
  const PngImage shown = screenshot(true);
  // Both windows were drawn by the frame that took the screenshot.
  for (const char* title : {"Keyboard & Mouse Help", "##RecordingIndicator"}) {
    const ImGuiWindow* window = ImGui::FindWindowByName(title);
    ASSERT_NE(window, nullptr) << title;
    EXPECT_TRUE(window->Active) << title;
  }
  ASSERT_EQ(plain.width, 320);
  ASSERT_EQ(plain.height, 240);
  EXPECT_EQ(shown.width, plain.width);
  EXPECT_EQ(shown.height, plain.height);
  EXPECT_TRUE(shown.rgb == plain.rgb) << "the help or the badge reached the screenshot";
}

INSTANTIATE_TEST_SUITE_P(Layouts, AppReadbackLayouts,
                         testing::Values(HX::UILayoutMode::VIEWER, HX::UILayoutMode::EDITOR,
                                         HX::UILayoutMode::OVERLAY),
                         layoutName);

// The T key (through the key seam) asks for one screenshot, taken by the
// same frame; holding it takes no second one.
TEST_F(AppReadback, TKeyTakesOneScreenshotOfTheFrame) {
  ReadbackApp app;
  initialize(app, UpAxis::Y, true, true);
  app.addCube();
  frame(app);
  HX::Test::FakeKeys::down = {GLFW_KEY_T};
  testing::internal::CaptureStdout();
  frame(app);
  frame(app);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<fs::path> files = screenshots("tmp");
  ASSERT_EQ(files.size(), 1u) << out;
  EXPECT_EQ(files[0].filename().string().rfind("1_", 0), 0u) << "frame index 1";
  EXPECT_EQ(out, "Saved screenshot: ./tmp/" + files[0].filename().string() + "\n");
  EXPECT_EQ(readPng(files[0]).rgb, app.readRgbPixels(true));
}

TEST_F(AppReadback, ScreenshotDirectoryThatCannotBeMadeIsReported) {
  ReadbackApp app;
  initialize(app, UpAxis::Y, true);
  frame(app);
  std::ofstream("tmp") << "a file where the directory goes";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(app.writeScreenshotFrame());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Failed to create screenshot directory ./tmp: ", 0), 0u) << out;
  EXPECT_FALSE(app.writeActiveSceneCameraPreviewPNG(64, 48, 4.0f / 3.0f));
}

}  // namespace
