#pragma once
// The editor in the App's own window on the test display (1280 x 720,
// llvmpipe, fake clock): input arrives through the GLFW callbacks the ImGui
// backend installed, as GLFW would deliver it, and the back buffer is read
// after the UI is drawn. Item positions come from probe frames: UI-only
// frames (no GL drawing) that move ImGui's pointer and record what it
// reports hovered. A test fixture names the panels the App adds.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "bare_editor_ui.h"
#include "fake_app_seams.h"
#include "gl_test_context.h"
#include "test_support.h"
#include "ui/file_dialog_service.h"
#include "ui_golden.h"

namespace HX::Test {

// Reads the back buffer after the UI is drawn, when asked; shows the file
// dialog while one is open.
class EditorApp : public HX::App {
 public:
  // The test's own per-frame work (a simulation step), when set.
  std::function<void()> step;
  void preUpdate() override {
    if (step) step();
  }
  void render() override {
    const HX::FileDialogResult r = HX::FileDialogService::instance().display("golden");
    (void)r;
  }
  void postRender() override {
    FakeClock::now += 1.0 / 60.0;
    if (!capture) return;
    capture = false;
    int w = 0, h = 0;
    glfwGetFramebufferSize(getWindow().glfwWindow, &w, &h);
    std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    image = Image8{w, h, std::vector<uint8_t>(rows.size())};
    for (int y = 0; y < h; ++y)  // GL rows run bottom to top
      std::copy_n(rows.data() + static_cast<size_t>(h - 1 - y) * w * 4, static_cast<size_t>(w) * 4,
                  image.rgba.data() + static_cast<size_t>(y) * w * 4);
  }
  HX::Panel* viewport() const { return viewportPanel; }
  bool capture = false;
  Image8 image;
};

class EditorWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A shown editor needs a window system; a headless one renders windowless.
    ASSERT_TRUE(headless() ? HX::Test::ensureGlfw(&error) : HX::Test::ensureDisplay(&error)) << error;
    HX::Test::stageAppAssets(dir_.path());
    FakeClock::now = 100.0;
    HX::App::setPanelFactory(panelFactory());
    app = std::make_unique<EditorApp>();
    app->setSystemHooks({FakeClock::read, FakeClock::sleep, glfwGetKey});
    app->initialize(1280, 720, false, HX::UpAxis::Y, HX::Backend::BackendType::OPENGL,
                    HX::Scene::BackendType::NATIVE, headless());
    ASSERT_TRUE(app->isInitialized());
    HX::Test::pinGlLibraries();
    ImGui::GetIO().IniFilename = nullptr;
    window = app->getWindow().glfwWindow;
    // The fake clock for ImGui too (the backend reads the wall clock), so
    // the frame-rate readout, and the buttons beside it, hold still.
    app->getPanelManager().setFrameInputHook(fixedStep);
    frames(3);
  }
  void TearDown() override {
    HX::FileDialogService::instance().close();
    app.reset();
    HX::App::setPanelFactory(nullptr);
    unsetenv("HALVEX_ASSETS_ROOT");
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app->renderFrameOnce();
  }
  Image8 capture() {
    app->capture = true;
    app->renderFrameOnce();
    return app->image;
  }
  virtual bool headless() const { return true; }
  // The panels the App adds at initialisation.
  virtual HX::App::PanelFactory panelFactory() const = 0;
  static void fixedStep() { ImGui::GetIO().DeltaTime = 1.0f / 60.0f; }
  // Input as GLFW delivers it, one change per frame.
  void move(ImVec2 p) {
    ImGui_ImplGlfw_CursorPosCallback(window, p.x, p.y);
    frames(1);
  }
  void press(bool down, int button = GLFW_MOUSE_BUTTON_LEFT) {
    ImGui_ImplGlfw_MouseButtonCallback(window, button, down ? GLFW_PRESS : GLFW_RELEASE, 0);
    frames(1);
  }
  void click(ImVec2 p, int button = GLFW_MOUSE_BUTTON_LEFT) {
    move(p);
    press(true, button);
    press(false, button);
  }
  void doubleClick(ImVec2 p) {
    click(p);
    press(true);
    press(false);
  }
  void key(int glfwKey) {
    ImGui_ImplGlfw_KeyCallback(window, glfwKey, 0, GLFW_PRESS, 0);
    frames(1);
    ImGui_ImplGlfw_KeyCallback(window, glfwKey, 0, GLFW_RELEASE, 0);
    frames(1);
  }

  // Probe frames: the UI without GL work, ImGui's own pointer moved.
  // One probe frame with the pointer at p: the item ImGui reports hovered.
  ImGuiID probeFrame(ImVec2 p) {
    HX::PanelManager& m = app->getPanelManager();
    m.setFrameInputHook([p] {
      fixedStep();
      ImGui::GetIO().AddMousePosEvent(p.x, p.y);
    });
    m.preRender();
    m.render();
    ImGui::EndFrame();
    m.setFrameInputHook(fixedStep);
    return ImGui::GetCurrentContext()->HoveredId;
  }
  // The distinct items hovered along a->b, in order, each with the midpoint
  // of its stretch, through probe frames. With `fullFrames` the pointer
  // moves through whole frames instead (a combo's list reports its hovered
  // rows only in those); `step` pixels apart.
  std::vector<std::pair<ImGuiID, ImVec2>> itemsAlong(ImVec2 a, ImVec2 b, bool fullFrames = false, float step = 1.0f) {
    const int n = static_cast<int>(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)) / step);
    return hoveredItemsAlong(a, b, n, [&](ImVec2 p) {
      if (!fullFrames) return probeFrame(p);
      move(p);
      return ImGui::GetCurrentContext()->HoveredId;
    });
  }
  // The midpoints alone.
  std::vector<ImVec2> probe(ImVec2 a, ImVec2 b, bool fullFrames = false, float step = 1.0f) {
    std::vector<ImVec2> mids;
    for (const auto& item : itemsAlong(a, b, fullFrames, step)) mids.push_back(item.second);
    return mids;
  }
  // The midpoint of item `id` along a->b; (-1, -1) when it is not there.
  ImVec2 find(ImGuiID id, ImVec2 a, ImVec2 b) {
    for (const auto& [itemId, mid] : itemsAlong(a, b))
      if (itemId == id) return mid;
    return ImVec2(-1, -1);
  }
  // The text one probe frame draws in every window, through ImGui's
  // logging (clipped items draw none).
  std::string probeText() {
    HX::PanelManager& m = app->getPanelManager();
    m.preRender();
    ImGui::LogToBuffer(0);
    m.render();
    std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::EndFrame();
    return text;
  }
  // Masks covering the whole window but `keep`: a golden of one region.
  static std::vector<HX::Test::PixelRect> outside(ImRect keep, int width = 1280, int height = 720) {
    const int x0 = static_cast<int>(keep.Min.x), y0 = static_cast<int>(keep.Min.y);
    const int x1 = static_cast<int>(std::ceil(keep.Max.x)), y1 = static_cast<int>(std::ceil(keep.Max.y));
    return {{0, 0, width, y0}, {0, y1, width, height}, {0, y0, x0, y1}, {x1, y0, width, y1}};
  }
  static ImVec4 colourAt(const Image8& image, ImVec2 p) {
    const size_t i = (static_cast<size_t>(p.y) * image.width + static_cast<size_t>(p.x)) * 4;
    return ImVec4(image.rgba[i] / 255.0f, image.rgba[i + 1] / 255.0f, image.rgba[i + 2] / 255.0f, 1.0f);
  }
  static void expectColour(const Image8& image, ImVec2 p, ImGuiCol col, const char* what) {
    const ImVec4 want = ImGui::GetStyle().Colors[col];
    const ImVec4 got = colourAt(image, p);
    EXPECT_NEAR(got.x, want.x, 1.5f / 255) << what;
    EXPECT_NEAR(got.y, want.y, 1.5f / 255) << what;
    EXPECT_NEAR(got.z, want.z, 1.5f / 255) << what;
  }
  std::vector<HX::Test::PixelRect> variableText() {
    // The frame-rate readout at the right of the menu bar.
    const int bar = static_cast<int>(ImGui::GetFrameHeight());
    return {{1280 - 200, 0, 1280, bar}};
  }

  HX::Test::TempDir dir_;
  std::unique_ptr<EditorApp> app;
  GLFWwindow* window = nullptr;
};

}  // namespace HX::Test
