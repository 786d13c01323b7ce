// The camera view panel in a bare context (no device: no preview texture)
// and its mode, capture-size and camera-list rules.

#include "ui/camera_view_panel.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "scene/prim.h"

namespace {

using HX::CaptureSize;

// Checks the camera view panel at two levels: plain functions that turn a mode number into a
// preview aspect or a capture size, and the panel itself drawn in a bare editor UI. The first
// group runs tables of inputs through the functions. The second changes a scene through the
// fixture, then searches the drawn text for the panel's messages, or reads back the fields the
// panel corrects while drawing.
TEST(CameraViewModes, AspectOfEachMode) {
  struct Case {
    int mode;
    float custom, aspect;
  };
  // Mode 4 takes the custom aspect, raised to at least 0.01, while the unknown modes 7 and -1 give
  // 0 like mode 0. NaN has its own case because comparisons with it are false: std::max(0.01f,
  // NaN) gives 0.01, but with the arguments swapped it gives NaN.
  for (const Case& c : {Case{0, 2.0f, 0.0f}, Case{1, 2.0f, 1.7777778f}, Case{2, 2.0f, 1.3333334f},
                        Case{3, 2.0f, 1.0f}, Case{4, 2.5f, 2.5f}, Case{4, 0.0f, 0.01f}, Case{4, 0.005f, 0.01f},
                        Case{4, std::nanf(""), 0.01f}, Case{7, 2.0f, 0.0f}, Case{-1, 2.0f, 0.0f}})
    EXPECT_FLOAT_EQ(HX::previewAspectOf(c.mode, c.custom), c.aspect) << c.mode << " " << c.custom;
}

TEST(CameraViewModes, CaptureSizeOfEachMode) {
  struct Case {
    int mode;
    CaptureSize custom, size;
  };
  const CaptureSize panel{640, 360};
  // Mode 3 raises each custom side to at least 1 separately. The unknown mode 9 falls back to mode
  // 1's size, not to the panel's.
  for (const Case& c : {Case{0, {5, 5}, {640, 360}}, Case{1, {5, 5}, {1920, 1080}}, Case{2, {5, 5}, {3840, 2160}},
                        Case{3, {320, 200}, {320, 200}}, Case{3, {0, -4}, {1, 1}}, Case{9, {5, 5}, {1920, 1080}}}) {
    const CaptureSize s = HX::captureSizeOf(c.mode, panel, c.custom);
    EXPECT_EQ(s.width, c.size.width) << c.mode;
    EXPECT_EQ(s.height, c.size.height) << c.mode;
  }
}

TEST(CameraViewModes, CaptureSizesAreLimitedToTheDeviceAndPixelBudget) {
  struct Case {
    CaptureSize asked;
    int maxSide;
    long long maxPixels;
    CaptureSize got;
  };
  // Both sides shrink by one factor: 100000 to 16384 is 0.16384, so 50000 becomes 8192, with a
  // budget too large to matter. In the next case 2^28 pixels are four times the budget, so each
  // side halves.
  for (const Case& c : {Case{{3840, 2160}, 16384, 1LL << 26, {3840, 2160}},
                        Case{{100000, 50000}, 16384, 1LL << 40, {16384, 8192}},
                        Case{{16384, 16384}, 16384, 1LL << 26, {8192, 8192}},
                        // No side below the smallest preview the App renders.
                        Case{{2000000000, 1}, 16384, 1LL << 26, {16384, 2}},
                        Case{{1, 100}, 16384, 1LL << 26, {2, 100}}, Case{{1, 1}, 16384, 1LL << 26, {2, 2}},
                        Case{{100000, 3}, 16384, 1LL << 26, {16384, 2}}}) {
    const CaptureSize s = HX::limitCaptureSize(c.asked, c.maxSide, c.maxPixels);
    EXPECT_EQ(s.width, c.got.width) << c.asked.width << " x " << c.asked.height;
    EXPECT_EQ(s.height, c.got.height) << c.asked.width << " x " << c.asked.height;
    // Widened before multiplying, since an unlimited 100000 x 50000 would overflow int.
    EXPECT_LE(static_cast<long long>(s.width) * s.height, c.maxPixels);
  }
}

class CameraViewUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = std::make_unique<HX::Test::BareEditorUi>(1280, 900);
    auto owned = std::make_unique<HX::CameraViewPanel>(ui->app.get(), "Camera View");
    // Taken before the move, which empties owned; the manager owns the panel from then on.
    panel = owned.get();
    ui->manager().addPanel(std::move(owned));
    ui->manager().setLayoutMode(HX::UILayoutMode::EDITOR);
    panel->open = true;
    ui->frames(2);
  }
  HX::Scene::Prim* camera(const char* path, bool component = true) {
    HX::Scene::Prim* p = ui->scene().definePrim(path, HX::Scene::PrimType::CAMERA);
    // The CAMERA type alone does not make a prim count as a camera here; the component does.
    if (component) p->addCameraComponent();
    return p;
  }
  bool shows(const std::string& text) { return ui->frameText().find(text) != std::string::npos; }
  std::unique_ptr<HX::Test::BareEditorUi> ui;
  HX::CameraViewPanel* panel = nullptr;
};

TEST_F(CameraViewUi, MessagesForEachMissingPiece) {
  EXPECT_TRUE(shows("No CameraComponent in scene"));
  EXPECT_TRUE(shows("No active scene camera"));
  camera("/cams/main");
  EXPECT_TRUE(shows("Select a camera to preview"));
  ASSERT_TRUE(ui->app->setActiveSceneCamera(ui->scene().getPrimAtPath("/cams/main")));
  const std::string text = ui->frameText();
  EXPECT_NE(text.find("/cams/main"), std::string::npos);
  EXPECT_NE(text.find("Camera preview unavailable"), std::string::npos) << "no device, no preview";
}

TEST_F(CameraViewUi, CamerasAreListedByPathWithTheirComponentOnly) {
  camera("/z/cam");
  camera("/a/cam");
  camera("/a/bare", false);
  camera("/a/b");
  HX::Scene::Prim* off = ui->scene().definePrim("/off", HX::Scene::PrimType::XFORM);
  camera("/off/cam");
  // "/off/cam" is active itself and has its component, so it is left out because of its parent
  // alone.
  off->setActive(false);
  std::vector<HX::Scene::Prim*> list;
  HX::collectCameraPrims(ui->scene(), list);
  std::vector<std::string> paths;
  for (HX::Scene::Prim* p : list) paths.push_back(p->getPath());
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/b", "/a/cam", "/z/cam"}));
}

TEST_F(CameraViewUi, TheListFollowsComponentsAndRemovals) {
  HX::Scene::Prim* bare = camera("/bare", false);
  EXPECT_TRUE(shows("No CameraComponent in scene"));
  // The prim's path and type stay the same here, so a list refreshed only when prims come or go
  // would miss this.
  bare->addCameraComponent();
  EXPECT_TRUE(shows("Select a camera to preview"));
  bare->removeCameraComponent();
  EXPECT_TRUE(shows("No CameraComponent in scene"));
  camera("/cam");
  EXPECT_TRUE(shows("Select a camera to preview"));
  ASSERT_TRUE(ui->scene().removePrim("/cam"));
  EXPECT_TRUE(shows("No CameraComponent in scene"));
}

TEST_F(CameraViewUi, CustomCaptureSizesBelowOneBecomeOne) {
  camera("/cam");
  panel->captureMode = 3;
  panel->customCaptureWidth = 0;
  panel->customCaptureHeight = -5;
  // The fields were set directly, so they are corrected only when the panel draws.
  ui->frame();
  EXPECT_EQ(panel->customCaptureWidth, 1);
  EXPECT_EQ(panel->customCaptureHeight, 1);
}

}  // namespace
