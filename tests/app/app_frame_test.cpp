// What one App frame records and shows: the profiler's frame metadata, the
// editor view's window background, the selection outline's conditions, and
// the sizes and UI scale on a display with a content scale of 2.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.h"
#include "app_fixture.h"
#include "render/material.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "x11_resources.h"

namespace {

using HX::App;
using HX::UpAxis;
using HX::Test::AppTest;
using HX::Test::FakeClock;

// A red cube in front of the camera, the window's pixels read back at the
// end of each frame (before the swap) and the selection open to the tests.
class FrameApp : public App {
 public:
  void addCube() {
    cube = getScene()->definePrim("/cube", HX::Scene::PrimType::MESH);
    cube->setMeshData(std::make_shared<HX::Scene::MeshData>(HX::Scene::Prim::createCubeData(2.0f)));
    cube->setDisplayColorAlpha({1.0f, 0.0f, 0.0f, 1.0f});
    component = getSceneRenderSystem().addRenderable(*cube, &material, HX::TransformSource::SCENE_GRAPH);
  }
  void postRender() override {
    window.assign(static_cast<size_t>(getWidth()) * getHeight() * 3, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, getWidth(), getHeight(), GL_RGB, GL_UNSIGNED_BYTE, window.data());
    FakeClock::now += 0.05;
  }
  // The window pixel at (x, y) from the bottom left.
  std::array<int, 3> windowPixel(int x, int y) const {
    const uint8_t* p = &window[(static_cast<size_t>(y) * getWidth() + x) * 3];
    return {p[0], p[1], p[2]};
  }
  HX::Scene::Prim* cube = nullptr;
  std::shared_ptr<HX::Scene::RenderComponent> component;
  HX::VertexColorMaterial material;
  std::vector<uint8_t> window;
  using App::storeSelection;
};

TEST_F(AppTest, ProfiledFramesRecordTheirMetadata) {
  FrameApp app;
  initialize(app, UpAxis::Y, true);
  app.setFixedUpdateHz(60.0);
  app.setRenderHz(30.0f);
  app.getRenderer().getProfiler().enabled = true;
  const HX::Rasterizer& rasterizer = *app.getRasterizer();
  char shadowDistance[64];
  std::snprintf(shadowDistance, sizeof shadowDistance, "%f", rasterizer.shadowDistance);

  app.renderFrameOnce();
  auto first = app.getRenderer().getProfiler().latestFrameProfile();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->metadata.count("frame_interval_ms"), 0u) << "no delta in the first frame";
  EXPECT_EQ(first->metadata.at("fixed_update_count"), "0");

  app.renderFrameOnce();  // 50 ms after the first
  auto second = app.getRenderer().getProfiler().latestFrameProfile();
  ASSERT_NE(second, nullptr);
  std::map<std::string, std::string> expected = {
      {"width", "320"},
      {"height", "240"},
      {"vsync", "true"},
      {"ui", "false"},
      {"window_visible", "false"},
      {"render_hz", "30.000000"},
      {"pacing_coverage", "outside_frame_excluded"},
      {"tone_map_mode", std::to_string(static_cast<int>(app.getRenderer().toneMapMode))},
      {"bloom", app.getRenderer().bloom.enabled ? "true" : "false"},
      {"scene_msaa", "4"},
      {"shadow_distance", shadowDistance},
      {"shadow_cascades", std::to_string(rasterizer.cascadeCount)},
      {"culling", rasterizer.frustumCulling ? "true" : "false"},
      {"ui_layout", "0"},
      {"frame_interval_ms", "50.000000"},
      {"fixed_update_count", "3"},
  };
  if (app.getGraphicsDevice()->profilerCapabilities().pass_timestamps) {
    expected["gpu_timing_exclusions"] = "present,cuda,worker_recording";
    expected["gpu_frame_semantics"] = "gl_interval_before_swap_includes_idle_gaps";
  }
  // The device adds keys of its own (driver, vendor, coverage).
  for (const auto& [key, value] : expected) {
    const auto found = second->metadata.find(key);
    ASSERT_NE(found, second->metadata.end()) << key;
    EXPECT_EQ(found->second, value) << key;
  }

  app.getRenderer().getProfiler().enabled = false;
  app.renderFrameOnce();
  EXPECT_EQ(app.getRenderer().getProfiler().latestFrameProfile(), second) << "nothing recorded while off";
}

// The editor view clears the window to its own background and shows the
// scene only in the viewport panel; hiding the UI in the same layout brings
// the scene back to the window.
TEST_F(AppTest, EditorViewClearsTheWindowToItsBackground) {
  FrameApp app;
  initialize(app, UpAxis::Y, false);
  app.setUILayoutMode(HX::UILayoutMode::EDITOR);
  app.renderFrameOnce();
  app.renderFrameOnce();  // the dock layout settles in the first frame
  const std::array<int, 3> editor{26, 26, 33};  // (0.1, 0.1, 0.13) in 8 bits
  for (auto [x, y] : {std::pair{2, 2}, std::pair{300, 2}}) {
    const std::array<int, 3> pixel = app.windowPixel(x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], editor[c], 1) << "pixel " << x << ", " << y;
  }

  app.setUIHidden(true);
  app.renderFrameOnce();
  const std::vector<uint8_t> presented = app.readRgbPixels(false);
  EXPECT_EQ(app.window, presented) << "the direct view copies the presented image to the window";
}

TEST_F(AppTest, SelectionOutlineNeedsAnInstanceIndex) {
  FrameApp app;
  initialize(app, UpAxis::Y, true);
  app.getCamera().init({0.0f, 0.0f, 6.0f}, {0.0f, 0.0f, 0.0f}, UpAxis::Y);
  app.getCamera().updateProjMatrix(app.getWidth(), app.getHeight());
  app.addCube();
  app.renderFrameOnce();
  const std::vector<uint8_t> plain = app.readRgbPixels(true);

  HX::RayPickResult pick;
  pick.hit = true;
  pick.handle = app.getSceneRenderSystem().handle(*app.component);
  pick.instance_index = 0;
  pick.prim = app.cube;
  ASSERT_NE(pick.handle, 0xFFFFFFFFu);
  app.storeSelection(pick);
  app.renderFrameOnce();
  EXPECT_NE(app.readRgbPixels(true), plain) << "an outlined selection";

  pick.instance_index = -1;
  app.storeSelection(pick);
  app.renderFrameOnce();
  EXPECT_EQ(app.readRgbPixels(true), plain) << "instance -1: no outline, the plain scene image";
}

// Xvfb reports the content scale GLFW derives from the X resource
// "Xft.dpi" (96 dpi per unit), read at glfwInit: on a private server set to
// 192 dpi the UI is scaled by 2, and the App's size is its framebuffer's.
class AppContentScale : public AppTest {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");  // a private server: the resource is changed for this process only
    std::string error;
    ASSERT_TRUE(HX::Test::ensureDisplay(&error)) << error;  // the scale comes from the X server
    AppTest::SetUp();
    resources_ = std::make_unique<HX::Test::XResources>("Xft.dpi:\t192\n");
    ASSERT_TRUE(resources_->applied());
    glfwTerminate();  // the App's window initialises GLFW again, reading the new scale
  }
  std::unique_ptr<HX::Test::XResources> resources_;
};

TEST_F(AppContentScale, TwoScalesTheUIAndKeepsTheFramebufferSize) {
  FrameApp app;
  initialize(app, UpAxis::Y, false);
  ASSERT_TRUE(app.isInitialized());
  float x = 0.0f, y = 0.0f;
  glfwGetMonitorContentScale(glfwGetPrimaryMonitor(), &x, &y);
  ASSERT_EQ(x, 2.0f);
  ASSERT_EQ(y, 2.0f);
  EXPECT_EQ(app.getPanelManager().getDPIScale(app.getWindow().glfwWindow), 2.0f);
  EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 2.0f);
  int fbWidth = 0, fbHeight = 0;
  glfwGetFramebufferSize(app.getWindow().glfwWindow, &fbWidth, &fbHeight);
  EXPECT_EQ(app.getWidth(), fbWidth);
  EXPECT_EQ(app.getHeight(), fbHeight);
  app.renderFrameOnce();
  EXPECT_EQ(app.readRgbPixels(true).size(), static_cast<size_t>(fbWidth) * fbHeight * 3);
}

}  // namespace
