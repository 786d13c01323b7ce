// The App's seven editor panels in its own window (EDITOR layout): the
// viewport's image rectangle, picking and gizmo through it, the view widget,
// the camera view's preview and capture, the renderer debug panel's effect
// on the frame, and goldens of the three panels.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/trigonometric.hpp>
#include <implot.h>
#include <implot_internal.h>

#include "editor_window_fixture.h"
#include "animation/skeleton_motion.h"
#include "backend/opengl_buffer.h"
#include "render/material.h"
#include "render/rasterizer.h"
#include "render/renderer_profiler.h"
#include "scene/camera_component.h"
#include "ui/camera_view_panel.h"
#include "ui/editor_panels.h"
#include "ui/motion_sequencer_panel.h"
#include "ui/performance_panel.h"
#include "ui/timeline_sequencer.h"
#include "ui/viewport_panel.h"

namespace {

namespace fs = std::filesystem;
using HX::Test::BareEditorUi;
using HX::Test::EditorWindowFixture;
using HX::Test::FakeClock;
using HX::Test::FakeKeys;
using HX::Test::Image8;
using Prim = HX::Scene::Prim;

// PNG width and height from the IHDR chunk; (0, 0) when unreadable.
std::pair<int, int> pngSize(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {0, 0};
  const auto be = [&](int at) { return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3]; };
  return {be(16), be(20)};
}

class EditorViewsTest : public EditorWindowFixture {
 protected:
  HX::App::PanelFactory panelFactory() const override { return &HX::addEditorPanels; }
  void SetUp() override {
    EditorWindowFixture::SetUp();
    if (HasFatalFailure()) return;
    FakeKeys::down.clear();
    app->setSystemHooks({FakeClock::read, FakeClock::sleep, FakeKeys::get});
    app->getCamera().setTargetPos(glm::vec3(0.0f));
    app->getCamera().setCameraPos(glm::vec3(0.0f, 0.0f, 5.0f));
    cube = app->getScene()->definePrim("/cube", HX::Scene::PrimType::MESH);
    cube->setMeshData(std::make_shared<HX::Scene::MeshData>(Prim::createCubeData(1.0f)));
    cube->setDisplayColorAlpha(glm::vec4(0.9f, 0.1f, 0.1f, 1.0f));
    ASSERT_NE(app->getSceneRenderSystem().addRenderable(*cube, &material, HX::TransformSource::SCENE_GRAPH), nullptr);
    app->setUILayoutMode(HX::UILayoutMode::EDITOR);
    frames(3);
  }
  void TearDown() override {
    FakeKeys::down.clear();
    EditorWindowFixture::TearDown();
  }
  HX::ViewportPanel& viewport() {
    return *static_cast<HX::ViewportPanel*>(app->getPanelManager().findPanel("Viewport"));
  }
  ImVec2 imageCentre() {
    return ImVec2(viewport().imagePos.x + viewport().imageSize.x * 0.5f,
                  viewport().imagePos.y + viewport().imageSize.y * 0.5f);
  }
  ImVec2 widgetCentre() {
    const float s = ImGui::GetStyle().ItemSpacing.x;
    const float q = HX::UI::ViewOrientationWidget::kHalfExtent;
    return ImVec2(viewport().imagePos.x + viewport().imageSize.x - q - s, viewport().imagePos.y + q + s);
  }
  void pressWith(bool down, int mods) {
    ImGui_ImplGlfw_MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, down ? GLFW_PRESS : GLFW_RELEASE, mods);
    frames(1);
  }
  // Brings a docked window's tab to the front.
  void showTab(const char* title) {
    ImGuiWindow* w = ImGui::FindWindowByName(title);
    ASSERT_TRUE(w && w->DockIsActive) << title;
    ImGuiDockNode* node = w->DockNode;
    for (const ImGuiTabItem& tab : node->TabBar->Tabs)
      if (tab.Window == w)
        click(ImVec2(node->TabBar->BarRect.Min.x + tab.Offset + tab.Width * 0.5f, node->TabBar->BarRect.GetCenter().y));
    frames(2);
  }
  // Where an item of `window` is hovered down a line near its left edge.
  ImVec2 findItem(const char* window, std::initializer_list<const char*> scopes, const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    const ImGuiID id = BareEditorUi::widgetId(w, scopes, label);
    const float x = w->InnerRect.Min.x + 30.0f;
    for (float y = w->InnerRect.Min.y + 2; y < w->InnerRect.Max.y - 8; y += 2.0f)
      if (probeFrame(ImVec2(x, y)) == id) return ImVec2(x, y);
    return ImVec2(-1, -1);
  }
  HX::Test::PixelRect rectOf(ImVec2 pos, ImVec2 size) const {
    return {static_cast<int>(pos.x), static_cast<int>(pos.y), static_cast<int>(pos.x + size.x),
            static_cast<int>(pos.y + size.y)};
  }

  // The Performance window's plot as it stands now (the pool also keeps
  // the plot of the window's docked state before).
  static ImPlotPlot* performancePlot() {
    ImPlotContext* plots = ImPlot::GetCurrentContext();
    ImGuiWindow* window = ImGui::FindWindowByName("Performance");
    ImPlotPlot* found = nullptr;
    for (int i = 0; i < plots->Plots.GetBufSize(); ++i)
      if (window->InnerRect.Contains(plots->Plots.GetByIndex(i)->PlotRect)) found = plots->Plots.GetByIndex(i);
    return found;
  }
  // The Performance window floating left of the floating inspector, in
  // front, with `frames` drawn.
  void floatPerformance(int n) {
    app->setUILayoutMode(HX::UILayoutMode::OVERLAY);
    frames(2);
    ImGui::SetWindowPos("Performance", ImVec2(10, 40));
    ImGui::SetWindowSize("Performance", ImVec2(940, 660));
    ImGui::FocusWindow(ImGui::FindWindowByName("Performance"));
    frames(n);
  }

  HX::VertexColorMaterial material;
  Prim* cube = nullptr;
};

TEST_F(EditorViewsTest, TheAppAddsItsSevenPanelsInOrderAndKeepsTheViewport) {
  std::vector<std::string> titles;
  for (const auto& p : app->getPanelManager().getPanels()) titles.push_back(p->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Menu Bar", "Viewport", "Camera View", "Scene", "Performance",
                                              "Renderer Debug", "Inspector"}));
  EXPECT_EQ(app->viewport(), &viewport());
  EXPECT_TRUE(viewport().open);
  EXPECT_FALSE(app->getPanelManager().findPanel("Camera View")->open);
}

// The scene is rendered at the panel's size with the camera's aspect
// following it: the image fills the panel, and the cube seen face-on is as
// wide as it is tall on screen, whatever the window's aspect.
TEST_F(EditorViewsTest, TheImageFillsThePanelAtItsOwnSizeAndAspect) {
  for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{960, 720}}) {
    glfwSetWindowSize(window, w, h);
    for (int i = 0; i < 200 && app->getWidth() != w; ++i) frames(1);
    ASSERT_EQ(app->getWidth(), w) << "the window was not resized";
    frames(3);
    const HX::ViewportPanel& panel = viewport();
    EXPECT_EQ(panel.imagePos.x, panel.regionPos.x) << w;
    EXPECT_EQ(panel.imagePos.y, panel.regionPos.y) << w;
    EXPECT_EQ(panel.imageSize.x, panel.regionSize.x) << w;
    EXPECT_EQ(panel.imageSize.y, panel.regionSize.y) << w;
    const HX::ViewportPanelState& state = app->getViewportPanelState();
    EXPECT_EQ(state.imageMin[1], panel.imagePos.y);
    EXPECT_EQ(state.imageSize[0], panel.imageSize.x);
    HX::Backend::Texture* t = app->getPresentedTexture();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getWidth(), static_cast<int>(std::lround(panel.imageSize.x))) << w;
    EXPECT_EQ(t->getHeight(), static_cast<int>(std::lround(panel.imageSize.y))) << w;
    EXPECT_EQ(app->getWidth(), w) << "the window keeps its own size";
    const HX::Camera& camera = app->getCamera();
    EXPECT_NEAR(camera.projMatrix[1][1] / camera.projMatrix[0][0], panel.imageSize.x / panel.imageSize.y, 1e-3f);

    // On screen: the red cube's extent in the image, and the scene (not the
    // panel's background) along the image's top and bottom rows.
    const Image8 shown = capture();
    int left = shown.width, right = -1, top = shown.height, bottom = -1;
    for (int y = static_cast<int>(panel.imagePos.y); y < static_cast<int>(panel.imagePos.y + panel.imageSize.y); ++y) {
      for (int x = static_cast<int>(panel.imagePos.x); x < static_cast<int>(panel.imagePos.x + panel.imageSize.x);
           ++x) {
        const ImVec4 c = colourAt(shown, ImVec2(static_cast<float>(x), static_cast<float>(y)));
        if (c.x > 0.45f && c.y < 0.2f && c.z < 0.2f) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
      }
    }
    ASSERT_GT(right, left) << "no cube in the image";
    EXPECT_NEAR(right - left, bottom - top, 3) << w << ": the cube is stretched";
    const ImVec4 panelBackground = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    for (float y : {panel.imagePos.y + 2.0f, panel.imagePos.y + panel.imageSize.y - 3.0f}) {
      const ImVec4 c = colourAt(shown, ImVec2(panel.imagePos.x + 0.5f * panel.imageSize.x, y));
      EXPECT_GT(std::fabs(c.x - panelBackground.x) + std::fabs(c.y - panelBackground.y) +
                    std::fabs(c.z - panelBackground.z),
                0.05f)
          << w << ": a band of the panel's background at y " << y;
    }
    // The "Main Camera" label, right of the toolbox, sits on a plate of the
    // panel's colour, not on the scene.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float s = style.ItemSpacing.x;
    const float toolboxWidth = ImGui::GetFrameHeight() + 2.0f * style.FramePadding.x + 2.0f * style.WindowPadding.x;
    const ImVec2 plate(panel.imagePos.x + s + toolboxWidth + s - 1.0f,
                       panel.imagePos.y + s + style.FramePadding.y + 0.5f * ImGui::GetTextLineHeight());
    const ImVec4 c = colourAt(shown, plate);
    EXPECT_NEAR(c.x, panelBackground.x, 0.08f) << w << ": the camera label is not on its plate";
    EXPECT_NEAR(c.y, panelBackground.y, 0.08f);
    EXPECT_NEAR(c.z, panelBackground.z, 0.08f);
  }
}

TEST_F(EditorViewsTest, ShiftClickInTheImagePicksTheCubeUnderThePointer) {
  const ImVec2 off(viewport().imagePos.x + 40, viewport().imagePos.y + viewport().imageSize.y - 40);
  FakeKeys::down = {GLFW_KEY_LEFT_SHIFT};
  move(off);
  pressWith(true, GLFW_MOD_SHIFT);
  pressWith(false, GLFW_MOD_SHIFT);
  EXPECT_FALSE(app->hasSelection()) << "nothing under the image's corner";
  move(imageCentre());
  pressWith(true, GLFW_MOD_SHIFT);
  pressWith(false, GLFW_MOD_SHIFT);
  ASSERT_TRUE(app->hasSelection());
  EXPECT_EQ(app->getSelection().prim, cube);
}

TEST_F(EditorViewsTest, InEditADragOnTheGizmosXArrowMovesTheSelectionAlongXOnly) {
  app->setInteractionMode(HX::InteractionMode::EDIT);
  app->setGizmoOperation(HX::GizmoOperation::TRANSLATE);
  app->selectPrim(cube);
  frames(2);
  const glm::vec3 eye = app->getCamera().getCameraPos();
  const float axis = 0.2f * std::min(viewport().imageSize.x, viewport().imageSize.y);
  const ImVec2 grab(imageCentre().x + 0.6f * axis, imageCentre().y);
  move(grab);
  press(true);
  for (int i = 1; i <= 5; ++i) move(ImVec2(grab.x + 10.0f * i, grab.y));
  press(false);
  const glm::vec3 at(cube->computeModelMatrix()[3]);
  const float perPixel = 2.0f * 5.0f * std::tan(glm::radians(22.5f)) / viewport().imageSize.y;
  EXPECT_NEAR(at.x, 50.0f * perPixel, 0.03f * 50.0f * perPixel);
  EXPECT_EQ(at.y, 0.0f);
  EXPECT_EQ(at.z, 0.0f);
  const glm::vec3 after = app->getCamera().getCameraPos();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(after[i], eye[i], 1e-5f) << "the camera stays";
}

TEST_F(EditorViewsTest, AWidgetDragOrbitsOneRadianAtTheSameDistanceAndPicksNothing) {
  const ImVec2 from(widgetCentre().x + 20, widgetCentre().y + 20);
  FakeKeys::down = {GLFW_KEY_LEFT_SHIFT};
  move(from);
  EXPECT_TRUE(app->getViewportPanelState().viewOrientationInUse);
  pressWith(true, GLFW_MOD_SHIFT);
  for (int i = 1; i <= 10; ++i) move(ImVec2(from.x + 10.0f * i, from.y));
  pressWith(false, GLFW_MOD_SHIFT);
  const glm::vec3 eye = app->getCamera().getCameraPos();
  EXPECT_NEAR(eye.x, -5.0f * std::sin(1.0f), 1e-3f);
  EXPECT_NEAR(eye.y, 0.0f, 1e-3f);
  EXPECT_NEAR(eye.z, 5.0f * std::cos(1.0f), 1e-3f);
  EXPECT_EQ(app->getCamera().getTargetPos(), glm::vec3(0.0f));
  EXPECT_FALSE(app->hasSelection());
  EXPECT_FALSE(app->getLastPick().hit);
}

TEST_F(EditorViewsTest, ViewportGoldenWithToolboxAndWidget) {
  move(ImVec2(5, 700));
  frames(2);
  const Image8 shown = capture();
  // The frame-rate readout, and the docked panels beside the viewport.
  std::vector<HX::Test::PixelRect> masks = variableText();
  for (const char* other : {"Scene", "Performance", "Renderer Debug", "Inspector"}) {
    ImGuiWindow* w = ImGui::FindWindowByName(other);
    if (w && w->Active) masks.push_back(rectOf(w->Pos, w->Size));
  }
  const auto golden = HX::Test::compareUiGolden(shown, "editor_viewport", masks);
  EXPECT_TRUE(golden.passed) << golden.message;
}

// The motion sequencer's overlay with its timeline (three tracks, paused at
// frame 40) over the EDITOR layout, left of the right-hand column.
TEST_F(EditorViewsTest, MotionSequencerOverlayGolden) {
  auto owned = std::make_unique<HX::MotionSequencerPanel>();
  HX::MotionSequencerPanel* sequencer = owned.get();
  sequencer->setMotions({"walk", "run", "jump"}, {240, 180, 120}, {30.0f, 30.0f, 30.0f});
  sequencer->setPlaying(false);
  sequencer->setFrame(40);
  app->getPanelManager().addPanel(std::move(owned));
  move(ImVec2(5, 700));
  frames(3);
  ImGuiWindow* w = ImGui::FindWindowByName(sequencer->title.c_str());
  ASSERT_TRUE(w && w->Active);
  ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
  EXPECT_LE(w->Pos.x + w->Size.x, scene->Pos.x + 1.0f) << "clear of the right-hand column";
  EXPECT_EQ(sequencer->currentFrame(), 40);
  std::vector<HX::Test::PixelRect> masks = variableText();
  for (const char* other : {"Scene", "Performance", "Renderer Debug", "Inspector"}) {
    ImGuiWindow* o = ImGui::FindWindowByName(other);
    if (o && o->Active) masks.push_back(rectOf(o->Pos, o->Size));
  }
  const auto golden = HX::Test::compareUiGolden(capture(), "editor_motion_sequencer", masks);
  EXPECT_TRUE(golden.passed) << golden.message;
}

// A constant frame interval of 1/60 s (the fake clock's step) against a
// 30 fps target: "Total" in GOLD at 16.67 ms at every profiled frame, the
// target line at 33.33 ms across the plot, no GOLD where there are no frames.
// The other series are measured times (llvmpipe frames take a hundred
// milliseconds and more, many more on a loaded machine): they are hidden, as
// their legend entries would hide them, so that neither their lines nor the
// axis fitted to them decide where and whether "Total" shows.
TEST_F(EditorViewsTest, ThePlotDrawsTotalAtItsValueTheTargetLineAndGapsWithoutFrames) {
  auto* perf = static_cast<HX::PerformancePanel*>(app->getPanelManager().findPanel("Performance"));
  perf->targetFpsInitialized = true;
  perf->targetFps = 30.0f;
  app->getRenderer().setProfilerEnabled(true);
  floatPerformance(2);
  ImPlotPlot* found = performancePlot();
  ASSERT_NE(found, nullptr);
  std::vector<std::string> shown;
  for (int i = 0; i < found->Items.GetLegendCount(); ++i) {
    const std::string label = found->Items.GetLegendLabel(i);
    found->Items.GetLegendItem(i)->Show = label == "Total" || label == "Target";
    if (found->Items.GetLegendItem(i)->Show) shown.push_back(label);
  }
  ASSERT_EQ(shown, (std::vector<std::string>{"Total", "Target"}));
  frames(38);
  // A frame draws with the range fitted at the end of the frame before it.
  const ImPlotRange yRange = found->Axes[ImAxis_Y1].Range;
  EXPECT_LT(yRange.Min, 1000.0 / 60.0);
  EXPECT_GT(yRange.Max, 1000.0 / 30.0);
  const Image8 image = capture();
  const ImRect r = found->PlotRect;
  ASSERT_GT(r.GetWidth(), 100.0f);
  const auto px = [&](double frame, double ms) {
    return ImVec2(static_cast<float>(r.Min.x + (frame + 239.0) / 239.0 * r.GetWidth()),
                  static_cast<float>(r.Max.y - (ms - yRange.Min) / yRange.Size() * r.GetHeight()));
  };
  // Whether a pixel within 2 px of p (vertically) is the colour over the
  // plot's background (taken without frames, between the two lines), at
  // least half covered (lines are antialiased).
  const ImVec4 bg = colourAt(image, px(-230, 25.0));
  const auto near = [&](ImVec2 p, ImVec4 want) {
    for (int dy = -2; dy <= 2; ++dy) {
      const ImVec4 c = colourAt(image, ImVec2(p.x, p.y + static_cast<float>(dy)));
      const float cover = (c.x - bg.x) / (want.x - bg.x);
      const auto blend = [&](float w, float b) { return cover * w + (1.0f - cover) * b; };
      if (cover >= 0.5f && std::fabs(c.y - blend(want.y, bg.y)) < 0.06f && std::fabs(c.z - blend(want.z, bg.z)) < 0.06f)
        return true;
    }
    return false;
  };
  const HX::Color& g = HX::ColorLibrary::get(HX::ColorType::GOLD);
  const ImVec4 gold(g.r, g.g, g.b, 1.0f);
  const ImVec4 target(0.98f, 0.502f, 0.447f, 1.0f);
  int goldAt = 0;
  for (int frame = -3; frame >= -37; --frame) goldAt += near(px(frame, 1000.0 / 60.0), gold);
  EXPECT_EQ(goldAt, 35) << "Total at 16.67 ms over the profiled frames";
  EXPECT_TRUE(near(px(-120, 1000.0 / 30.0), target)) << "target at 33.33 ms";
  EXPECT_FALSE(near(px(-200, 1000.0 / 60.0), gold)) << "no frames 200 frames back: a gap";
}

// A synthetic history of 150 profiled frames (a 10 ms ± 6 ms wave of frame
// intervals, every 37th frame 0 ms and every 53rd unmeasured) on a profile
// context of its own clock, then the profiler off so the App's frames add
// none: the plot's frame, axes and lines.
TEST_F(EditorViewsTest, PlotGoldenFromASyntheticHistory) {
  auto context = std::make_shared<HX::Backend::ProfileContext>([t = 0.0]() mutable { return t += 1.0; }, 256);
  auto* perf = static_cast<HX::PerformancePanel*>(app->getPanelManager().findPanel("Performance"));
  perf->targetFpsInitialized = true;
  perf->targetFps = 60.0f;
  HX::RendererProfiler& profiler = app->getRenderer().getProfiler();
  profiler.bind(context, nullptr);
  profiler.enabled = true;
  for (int i = 0; i < 150; ++i) {
    auto scope = profiler.frame(static_cast<uint64_t>(i), HX::Backend::BackendType::OPENGL);
    char interval[32];
    std::snprintf(interval, sizeof interval, "%.3f", i % 37 == 0 ? 0.0 : i % 53 == 0 ? -1.0 : 10.0 + 6.0 * std::sin(i / 12.0));
    context->setMetadata("frame_interval_ms", interval);
  }
  profiler.enabled = false;
  floatPerformance(3);
  const ImPlotPlot* plot = performancePlot();
  ASSERT_NE(plot, nullptr);
  const auto golden = HX::Test::compareUiGolden(capture(), "editor_performance_plot", outside(plot->FrameRect));
  EXPECT_TRUE(golden.passed) << golden.message;
}

TEST_F(EditorViewsTest, WithoutAGpuMonitorTheResourceSectionShowsVramNotAvailable) {
  showTab("Performance");
  std::string text;
  // The monitor's sampler thread reports its first measurements soon after
  // the panel asks.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    frames(1);
    text = probeText();
    if (text.find("Waiting for resource measurements...") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(text.find("GPU / VRAM: N/A"), std::string::npos) << text;
}

// The timeline on its own in a floating window: three tracks with their
// bars (the second selected), the ruler with ticks and labels, the cursor
// at frame 40 with each track's own marker, the fold button.
TEST_F(EditorViewsTest, TimelineGolden) {
  HX::UI::sequencerSharedState() = {};
  const std::vector<std::string> names{"walk", "run", "jump"};
  HX::MotionSequencerPanel::MotionSequence model;
  model.lastFrame = 120;
  model.names = &names;
  model.starts = {0, 10, 30};
  model.ends = {120, 90, 60};
  model.currentFrame = 40;
  int current = 40, selected = 1, first = 0;
  bool expanded = true;
  HX::UI::SequencerConfig config;
  config.fitToContent = true;
  const int options = HX::UI::EDIT_RANGE | HX::UI::CHANGE_FRAME | HX::UI::ADD | HX::UI::DELETE;
  app->setUILayoutMode(HX::UILayoutMode::OVERLAY);
  app->getPanelManager().addPanel(std::make_unique<HX::Test::LambdaPanel>("Timeline", [&] {
    HX::UI::sequencer(&model, &current, &expanded, &selected, &first, options, config);
  }));
  frames(2);
  ImGui::SetWindowPos("Timeline", ImVec2(20, 60));
  ImGui::SetWindowSize("Timeline", ImVec2(900, 200));
  ImGui::FocusWindow(ImGui::FindWindowByName("Timeline"));
  move(ImVec2(5, 700));
  frames(30);  // the fitted zoom eases in
  ImGuiWindow* w = ImGui::FindWindowByName("Timeline");
  const Image8 shown = capture();
  EXPECT_EQ(current, 40);
  EXPECT_EQ(first, 0);
  const auto golden = HX::Test::compareUiGolden(shown, "editor_timeline", outside(w->Rect()));
  app->getPanelManager().setPanelOpen("Timeline", false);  // the model goes out of scope
  EXPECT_TRUE(golden.passed) << golden.message;
}

// A clip of one chain rotating about X at one degree per frame, written when
// the corpus is absent: the shape of the corpus's sinusoidal.bvh.
std::string sineBvh() {
  std::string text =
      "HIERARCHY\nROOT base\n{\nOFFSET 0 0 0\nCHANNELS 6 Xposition Yposition Zposition Xrotation Yrotation Zrotation\n"
      "JOINT child1\n{\nOFFSET 0 5 0\nCHANNELS 3 Xrotation Yrotation Zrotation\n"
      "JOINT child2\n{\nOFFSET -5 0 0\nCHANNELS 3 Xrotation Yrotation Zrotation\n"
      "JOINT child3\n{\nOFFSET 0 3 0\nCHANNELS 3 Xrotation Yrotation Zrotation\n}\n}\n}\n}\n"
      "MOTION\nFrames: 120\nFrame Time: 0.016666666666666666\n";
  for (int f = 0; f < 120; ++f) text += "-3 6 5 0 0 0 0 0 0 " + std::to_string(f - 90) + " 0 0 0 0 0\n";
  return text;
}

// Scrubbing a BVH clip: the sequencer's frame callback poses the joint prims
// from the clip's own sampling at the panel's time; a drag along the ruler
// to frame 40 leaves the skeleton at frame 40's forward kinematics and
// changes the picture.
TEST_F(EditorViewsTest, ARulerDragScrubsABvhMotionOnJointPrims) {
  fs::path path = dir_.path() / "sine.bvh";
  if (const auto corpus = HX::Test::corpusRoot(); corpus && fs::is_regular_file(*corpus / "bvh" / "sinusoidal.bvh"))
    path = *corpus / "bvh" / "sinusoidal.bvh";
  else
    std::ofstream(path) << sineBvh();
  const HX::Animation::SkeletonMotion motion = app->loadBVHMotion(path.string(), 0.1f, "/bvh");
  ASSERT_GT(motion.numFrames(), 41);
  const HX::Animation::SkeletonTree& tree = *motion.tree();
  std::vector<Prim*> joints;
  HX::VertexColorMaterial boxes;
  for (const std::string& p : tree.nodePaths("/bvh/skeleton_tree")) {
    joints.push_back(app->getScene()->getPrimAtPath(p));
    ASSERT_NE(joints.back(), nullptr) << p;
    Prim* box = joints.back()->addChild("box", HX::Scene::PrimType::MESH);
    box->setMeshData(std::make_shared<HX::Scene::MeshData>(Prim::createCubeData(0.15f)));
    box->setDisplayColorAlpha(glm::vec4(0.1f, 0.9f, 0.2f, 1.0f));
    ASSERT_NE(app->getSceneRenderSystem().addRenderable(*box, &boxes, HX::TransformSource::SCENE_GRAPH), nullptr);
  }
  cube->setLocalTranslation(glm::vec3(100.0f, 0.0f, 0.0f));  // out of view

  auto owned = std::make_unique<HX::MotionSequencerPanel>();
  HX::MotionSequencerPanel* sequencer = owned.get();
  sequencer->setMotion(motion.motionName(), motion.numFrames(), motion.fps());
  sequencer->setPlaying(false);
  const auto pose = [&](float time) {
    const HX::Animation::SkeletonState s = motion.sample(time, sequencer->loop());
    for (size_t j = 0; j < joints.size(); ++j) {
      const Eigen::Quaternionf& q = s.rotations[j];
      joints[j]->setLocalRotation(glm::quat(q.w(), q.x(), q.y(), q.z()));
      if (tree.parentIndex(static_cast<int>(j)) < 0)
        joints[j]->setLocalTranslation(glm::vec3(s.rootTranslation.x(), s.rootTranslation.y(), s.rootTranslation.z()));
    }
  };
  pose(0.0f);
  sequencer->setFrameChangedCallback([&](int) { pose(sequencer->currentTime()); });
  app->getPanelManager().addPanel(std::move(owned));
  move(ImVec2(5, 700));
  frames(30);  // the fitted zoom eases in
  const Image8 before = capture();

  // The ruler: the timeline's top row, below the header and controls.
  ImGuiWindow* w = ImGui::FindWindowByName(sequencer->title.c_str());
  ASSERT_TRUE(w && w->Active);
  const ImGuiID topBar = BareEditorUi::widgetId(w, {}, "topBar");
  const float probeX = w->Pos.x + w->Size.x * 0.5f;
  float rulerY = -1.0f;
  for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && rulerY < 0.0f; y += 2.0f)
    if (probeFrame(ImVec2(probeX, y)) == topBar) rulerY = y + 4.0f;
  ASSERT_GE(rulerY, 0.0f) << "no ruler";
  const float fpw = HX::UI::sequencerSharedState().framePixelWidth;
  ASSERT_GT(fpw, 1.0f);
  const float zeroX = w->DC.CursorStartPos.x + sequencer->legendWidth() * sequencer->uiScale();
  const auto frameX = [&](float frame) { return zeroX + (frame - static_cast<float>(sequencer->firstFrame())) * fpw; };
  const ImVec2 from(frameX(5.5f), rulerY), to(frameX(40.5f), rulerY);
  move(from);
  press(true);
  for (int i = 1; i <= 10; ++i) move(ImVec2(from.x + (to.x - from.x) * static_cast<float>(i) / 10.0f, rulerY));
  press(false);
  EXPECT_EQ(sequencer->currentFrame(), 40);
  EXPECT_NEAR(sequencer->currentTime(), 40.0f / motion.fps(), 1e-6f);
  EXPECT_FALSE(sequencer->isPlaying());

  std::vector<HX::Animation::Transform> want(static_cast<size_t>(motion.numJoints()));
  std::vector<Eigen::Quaternionf> scratch;
  motion.frameGlobalTransformsInto(40, scratch, want.data());
  for (size_t j = 0; j < joints.size(); ++j) {
    const glm::vec3 t = joints[j]->getWorldTranslation();
    const glm::quat q = joints[j]->getWorldRotation();
    const Eigen::Quaternionf& r = want[j].rotation;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], want[j].translation[k], 1e-5f) << j << " " << k;
    EXPECT_NEAR(std::fabs(q.w * r.w() + q.x * r.x() + q.y * r.y() + q.z * r.z()), 1.0f, 1e-5f) << j;
  }

  frames(1);
  const Image8 after = capture();
  int changed = 0;
  for (size_t i = 0; i < before.rgba.size(); i += 4)
    changed += std::abs(before.rgba[i] - after.rgba[i]) + std::abs(before.rgba[i + 1] - after.rgba[i + 1]) > 48;
  EXPECT_GT(changed, 200) << "the boxes moved";
  sequencer->setFrameChangedCallback(nullptr);
}

class CameraViewTest : public EditorViewsTest {
 protected:
  void SetUp() override {
    EditorViewsTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* path : {"/cams/side", "/cams/front"}) {
      Prim* p = app->getScene()->definePrim(path, HX::Scene::PrimType::CAMERA);
      p->addCameraComponent();
    }
    app->getScene()->getPrimAtPath("/cams/front")->setLocalTranslation(glm::vec3(0, 0, 4));
    app->getScene()->getPrimAtPath("/cams/side")->setLocalTranslation(glm::vec3(0, 0, -4));
    app->getPanelManager().setPanelOpen("Camera View", true);
    frames(3);
    panel = static_cast<HX::CameraViewPanel*>(app->getPanelManager().findPanel("Camera View"));
    cwd = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    if (!cwd.empty()) fs::current_path(cwd);
    EditorViewsTest::TearDown();
  }
  // Clicks the screenshot button at the end of the custom mode's row, then
  // draws `after` frames.
  void clickScreenshot(int after = 2) {
    ImGuiWindow* w = ImGui::FindWindowByName("Camera View");
    const float y = w->InnerRect.Min.y + ImGui::GetFrameHeight() * 0.5f + ImGui::GetStyle().WindowPadding.y;
    const auto row = probe(ImVec2(w->InnerRect.Min.x + 1, y), ImVec2(w->InnerRect.Max.x - 1, y), false, 6.0f);
    ASSERT_GE(row.size(), 6u);  // Camera, Aspect, Capture, W, H, the screenshot button
    // The row's last item clear of the window's border is the screenshot
    // button.
    ImVec2 button(-1, -1);
    for (const ImVec2& item : row)
      if (item.x < w->InnerRect.Max.x - 8) button = item;
    click(button);
    frames(after);
  }
  // The size of the last texture other than the font atlas that the window
  // drew, from GL; (0, 0) without one.
  static std::pair<int, int> drawnTextureSize(const char* window) {
    const ImDrawList* list = ImGui::FindWindowByName(window)->DrawList;
    const ImTextureID font = ImGui::GetIO().Fonts->TexRef.GetTexID();
    GLint w = 0, h = 0;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const ImTextureID id = cmd.GetTexID();
      if (id == font || id == ImTextureID_Invalid) continue;
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(id));
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return {w, h};
  }
  std::vector<fs::path> writtenPngs() const {
    std::vector<fs::path> pngs;
    for (const auto& e : fs::directory_iterator(dir_.path() / "tmp" / "camera_view")) pngs.push_back(e.path());
    return pngs;
  }
  // Wide enough for the whole row of the custom mode, the front camera
  // active, a custom capture size.
  void customCapture(int width, int height) {
    glfwSetWindowSize(window, 1920, 720);
    ASSERT_TRUE(app->setActiveSceneCamera(app->getScene()->getPrimAtPath("/cams/front")));
    panel->captureMode = 3;
    panel->customCaptureWidth = width;
    panel->customCaptureHeight = height;
    frames(3);
  }

  HX::CameraViewPanel* panel = nullptr;
  fs::path cwd;
};

TEST_F(CameraViewTest, ListsCamerasByPathAndPreviewsTheChosenOne) {
  ImGuiWindow* w = ImGui::FindWindowByName("Camera View");
  ASSERT_TRUE(w && w->DockIsActive);
  const ImVec2 combo = findItem("Camera View", {}, "Camera");
  ASSERT_GE(combo.x, 0.0f);
  click(combo);
  frames(1);  // the list's first frame only measures it
  ImGuiWindow* list = BareEditorUi::topPopup();
  ASSERT_NE(list, nullptr);
  const auto items = probe(ImVec2(list->InnerRect.GetCenter().x, list->InnerRect.Min.y + 1),
                           ImVec2(list->InnerRect.GetCenter().x, list->InnerRect.Max.y - 2), true);
  ASSERT_EQ(items.size(), 2u);
  click(items[0]);
  EXPECT_EQ(app->activeSceneCameraPath(), "/cams/front") << "sorted: front before side";
  frames(3);
  const Image8 shown = capture();
  ASSERT_GT(panel->imageSize.x, 10.0f);
  const ImVec2 c(panel->imagePos.x + panel->imageSize.x * 0.5f, panel->imagePos.y + panel->imageSize.y * 0.5f);
  const ImVec4 px = colourAt(shown, c);
  EXPECT_GT(px.x, 2.0f * px.y) << "the cube, red, fills the preview's centre";
  std::vector<HX::Test::PixelRect> masks = variableText();
  for (const char* other : {"Scene", "Performance", "Renderer Debug", "Inspector", "Viewport"}) {
    ImGuiWindow* o = ImGui::FindWindowByName(other);
    if (o && o->Active) masks.push_back(rectOf(o->Pos, o->Size));
  }
  const auto golden = HX::Test::compareUiGolden(shown, "editor_camera_view", masks);
  EXPECT_TRUE(golden.passed) << golden.message;
}

TEST_F(CameraViewTest, ACustomCaptureWritesAPngOfThatSize) {
  customCapture(320, 200);
  // The frame that takes the capture draws the panel-sized preview, not the
  // capture-sized one.
  ASSERT_NO_FATAL_FAILURE(clickScreenshot(1));
  EXPECT_EQ(panel->statusMessage, "Saved Camera View screenshot");
  EXPECT_EQ(drawnTextureSize("Camera View"),
            std::make_pair(static_cast<int>(panel->imageSize.x), static_cast<int>(panel->imageSize.y)));
  const std::vector<fs::path> pngs = writtenPngs();
  ASSERT_EQ(pngs.size(), 1u);
  EXPECT_EQ(pngSize(pngs[0]), std::make_pair(320, 200));
}

// A side past the device's limit: the capture shrinks to the largest side
// the device renders, keeping the shape, and the preview says so.
TEST_F(CameraViewTest, AnOversizedCaptureIsLimitedAndSaysSo) {
  GLint texture = 0, renderbuffer = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  const int side = std::min(texture, renderbuffer);
  customCapture(1000000, 200);
  const int height = static_cast<int>(200.0 * side / 1e6);
  ASSERT_NO_FATAL_FAILURE(clickScreenshot());
  const std::string limited =
      "Capture size limited to " + std::to_string(side) + "\xC3\x97" + std::to_string(height) + "; Saved Camera View screenshot";
  EXPECT_EQ(panel->statusMessage, limited);
  EXPECT_NE(probeText().find(limited), std::string::npos) << "drawn over the preview";
  const std::vector<fs::path> pngs = writtenPngs();
  ASSERT_EQ(pngs.size(), 1u);
  EXPECT_EQ(pngSize(pngs[0]), std::make_pair(side, height));
}

class RendererDebugWindowTest : public EditorViewsTest {
 protected:
  void SetUp() override {
    EditorViewsTest::SetUp();
    if (HasFatalFailure()) return;
    showTab("Renderer Debug");
  }
};

TEST_F(RendererDebugWindowTest, ShowGridOffRemovesTheGridLines) {
  Prim* ground = app->getScene()->definePrim("/ground", HX::Scene::PrimType::MESH);
  ground->setMeshData(std::make_shared<HX::Scene::MeshData>(Prim::createPlaneData(20.0f, HX::UpAxis::Y)));
  HX::VertexColorMaterial checker(HX::VertexColorStyle::CHECKERBOARD);
  ASSERT_NE(app->getSceneRenderSystem().addRenderable(*ground, &checker, HX::TransformSource::SCENE_GRAPH), nullptr);
  HX::BackgroundSettings& bg = app->getRenderer().backgroundSettings;
  bg.lineWidth = 0.05f;
  bg.gridColor = glm::vec4(0, 0, 0, 1);
  app->getCamera().setCameraPos(glm::vec3(0, 6, 6));
  frames(2);
  const auto darkPixels = [this](const Image8& image) {
    int n = 0;
    const ImVec2 p = viewport().imagePos, s = viewport().imageSize;
    for (int y = static_cast<int>(p.y + s.y * 0.6f); y < static_cast<int>(p.y + s.y) - 2; ++y)
      for (int x = static_cast<int>(p.x) + 2; x < static_cast<int>(p.x + s.x) - 2; ++x) {
        const ImVec4 c = colourAt(image, ImVec2(static_cast<float>(x), static_cast<float>(y)));
        n += c.x < 0.25f && c.y < 0.25f && c.z < 0.25f;  // the lit lines; the checker is lighter
      }
    return n;
  };
  const int with = darkPixels(capture());
  const ImVec2 box = findItem("Renderer Debug", {}, "Show Grid");
  ASSERT_GE(box.x, 0.0f);
  click(box);
  EXPECT_FALSE(bg.showGrid);
  frames(2);
  const int without = darkPixels(capture());
  EXPECT_GT(with, 200);
  EXPECT_LT(without, with / 10);
}

TEST_F(RendererDebugWindowTest, APcfChangeRewritesTheShadowBlock) {
  HX::Rasterizer& r = *app->getRasterizer();
  ImGuiWindow* w = ImGui::FindWindowByName("Renderer Debug");
  for (const char* header : {"Controls", "Post Processing", "Lighting"})
    w->StateStorage.SetInt(BareEditorUi::widgetId(w, {}, header), 0);
  BareEditorUi::openNode(w, BareEditorUi::widgetId(w, {}, "Shadows"));
  frames(2);
  const ImVec2 at = findItem("Renderer Debug", {}, "Shadow PCF Samples");
  ASSERT_GE(at.x, 0.0f);
  // A sentinel in the block's PCF slot; UI-only frames (no scene render,
  // which rewrites the block) type the new count.
  constexpr uint64_t kPcfOffset = 320;
  const float sentinel[4] = {99.0f, 0.0f, 0.0f, 0.0f};
  r.shadowUniformBuffer()->setData(sentinel, sizeof sentinel, kPcfOffset);
  const auto ui = [this](std::function<void(ImGuiIO&)> input) {
    HX::PanelManager& m = app->getPanelManager();
    m.setFrameInputHook([input] {
      fixedStep();
      input(ImGui::GetIO());
    });
    m.preRender();
    m.render();
    ImGui::EndFrame();
    m.setFrameInputHook(fixedStep);
  };
  ui([at](ImGuiIO& io) { io.AddMousePosEvent(at.x, at.y); });
  ui([](ImGuiIO& io) { io.AddKeyEvent(ImGuiMod_Ctrl, true); });
  ui([](ImGuiIO& io) { io.AddMouseButtonEvent(0, true); });
  ui([](ImGuiIO& io) { io.AddMouseButtonEvent(0, false); });
  ui([](ImGuiIO& io) { io.AddKeyEvent(ImGuiMod_Ctrl, false); });
  ui([](ImGuiIO& io) { io.AddInputCharactersUTF8("4"); });
  ui([](ImGuiIO& io) { io.AddKeyEvent(ImGuiKey_Enter, true); });
  ui([](ImGuiIO& io) { io.AddKeyEvent(ImGuiKey_Enter, false); });
  float block[4] = {};
  const auto* buffer = static_cast<HX::Backend::OpenGLBuffer*>(r.shadowUniformBuffer());
  glBindBuffer(GL_UNIFORM_BUFFER, buffer->glName());
  glGetBufferSubData(GL_UNIFORM_BUFFER, kPcfOffset, sizeof block, block);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  EXPECT_EQ(block[0], 4.0f) << "the panel rewrote the shadow block";
  EXPECT_EQ(r.pcfSamples, 4);
  const auto golden = HX::Test::compareUiGolden(capture(), "editor_renderer_debug", [&] {
    std::vector<HX::Test::PixelRect> masks = variableText();
    masks.push_back(rectOf(viewport().imagePos, viewport().imageSize));
    ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
    if (scene && scene->Active) masks.push_back(rectOf(scene->Pos, scene->Size));
    return masks;
  }());
  EXPECT_TRUE(golden.passed) << golden.message;
}

}  // namespace
