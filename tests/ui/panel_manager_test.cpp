/*
 * Runs a PanelManager on a real GLFW window and reads ImGui's internal windows and dock nodes to
 * check layouts, panel visibility, fonts, frame recovery, resource lifetime and the settings file.
 * The fixture registers seven stub panels and keeps raw pointers to them, while the manager owns
 * them. Switching the layout mode only marks the layout as not built, so tests run frames() before
 * they look at dock nodes. On teardown the manager goes first and the window second.
 */
#include "ui/panel_manager.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gl_test_context.h"
#include "test_support.h"
#include "ui/panel.h"

namespace {

using HX::PanelManager;
using HX::UILayoutMode;

// Counts its draws; records whether ImGui was already gone when it died.
class StubPanel : public HX::Panel {
 public:
  // The flag pointer is optional; when given, it must outlive the panel, because the destructor
  // writes through it.
  StubPanel(std::string t, bool o, bool* diedAfterContexts = nullptr) : died_(diedAfterContexts) {
    title = std::move(t);
    open = o;
  }
  ~StubPanel() override {
    if (died_) *died_ = ImGui::GetCurrentContext() == nullptr;
  }
  void buildPanel() override {
    ++draws;
    // The menu bar has to go through BeginMainMenuBar, which reserves its strip of the main
    // viewport; expectEditorLayout reads that strip back as Size.y minus WorkSize.y.
    if (title == "Menu Bar") {
      if (ImGui::BeginMainMenuBar()) ImGui::EndMainMenuBar();
      return;
    }
    // Passing &open gives the window a close button that clears the flag. End must follow Begin
    // whatever Begin returns, so the result is ignored.
    ImGui::Begin(title.c_str(), &open);
    ImGui::End();
  }
  int draws = 0;

 private:
  bool* died_;
};

// Without HALVEX_SOURCE_DIR the path is relative to the working folder, so the tests must then
// start in the source root.
std::filesystem::path iconFont() {
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "assets/fonts/IconFont/fa-solid-900.ttf";
}

// Null means either that no such window was ever begun or that it is not docked; a test that must
// tell the two apart looks the window up itself.
ImGuiDockNode* nodeOf(const char* window) {
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  return w ? w->DockNode : nullptr;
}

class PanelManagerTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  void SetUp() override {
    NoUnexpectedWarnings::SetUp();
    window_ = std::make_unique<HX::Test::GLTestWindow>(1280, 720);
    manager_ = std::make_unique<PanelManager>();
    manager_->init(window_->get());
    ImGui::GetIO().IniFilename = nullptr;  // tests leave no imgui.ini behind
    for (const char* title : {"Menu Bar", "Viewport", "Camera View", "Scene", "Performance", "Renderer Debug",
                              "Inspector"}) {
      // The two views start closed and the other five panels open, so a test that finds a view
      // open knows that a mode switch or the test itself opened it.
      auto panel = std::make_unique<StubPanel>(title, std::string(title) != "Viewport" &&
                                                          std::string(title) != "Camera View");
      // The pointer is taken before the move hands ownership to the manager. The order follows the
      // title list, so stubs_[3] is "Scene"; the pointers dangle once the manager is gone.
      stubs_.push_back(panel.get());
      manager_->addPanel(std::move(panel));
    }
  }
  void TearDown() override {
    // The manager was initialised on this window, so it has to be destroyed while the window still
    // exists.
    manager_.reset();
    window_.reset();
    NoUnexpectedWarnings::TearDown();
  }
  // Runs whole frames in the order the manager needs: preRender opens the ImGui frame, render
  // draws the panels into it and postRender finishes it.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      glfwPollEvents();
      manager_->preRender();
      manager_->render();
      manager_->postRender();
    }
  }
  // The title must be registered, since the result is dereferenced unchecked. The cast holds
  // because the fixture's tests add no panels but StubPanels.
  StubPanel& stub(const char* title) { return *static_cast<StubPanel*>(manager_->findPanel(title)); }
  static ImGuiID dockSpaceId() {
    ImGuiWindow* host = ImGui::FindWindowByName("WindowOverViewport_11111111");
    return host ? host->GetID("MainDockSpace") : ImHashStr("MainDockSpace");
  }

  std::unique_ptr<HX::Test::GLTestWindow> window_;
  std::unique_ptr<PanelManager> manager_;
  std::vector<StubPanel*> stubs_;
};

TEST_F(PanelManagerTest, InitSetsFlagsFontSizeAndScale) {
  // Masking first requires both bits of 0x81 and leaves the other flags free.
  EXPECT_EQ(ImGui::GetIO().ConfigFlags & 0x81, 0x81);
  EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable, 0);
  EXPECT_EQ(manager_->getFontSize(), 13.0f);
  const float scale = manager_->getDPIScale(window_->get());
  EXPECT_EQ(ImGui::GetIO().FontGlobalScale, scale);
  // The style is scaled along with the font: at a scale of 2 the expected rounding is 14.
  EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 7.0f * scale);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_DockingPreview].x, 0.44f);
  EXPECT_EQ(manager_->getLayoutMode(), UILayoutMode::VIEWER);
}

// The EDITOR layout: the right column is 24 % of the width, its bottom 58 %
// of the column, the camera view (when open) 32 % of the centre; within
// splitter and menu-bar pixels.
void expectEditorLayout(bool cameraView) {
  ImGuiDockNode* scene = nodeOf("Scene");
  ImGuiDockNode* inspector = nodeOf("Inspector");
  ImGuiDockNode* viewport = nodeOf("Viewport");
  // A fatal assertion returns from this helper only, so the calling test carries on after it.
  ASSERT_TRUE(scene && inspector && viewport);
  // The same node pointer means the two windows are tabs of one node.
  EXPECT_EQ(nodeOf("Performance"), scene);
  EXPECT_EQ(nodeOf("Renderer Debug"), inspector);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const float w = main->WorkSize.x, h = main->WorkSize.y;
  // Four pixels for the splitters plus whatever the menu bar takes from the viewport's height.
  const float slack = 4.0f + (main->Size.y - main->WorkSize.y);
  // For a work width of 1280 the column is about 307 pixels and the centre about 973.
  EXPECT_NEAR(scene->Size.x, 0.24f * w, slack);
  EXPECT_NEAR(inspector->Size.y, 0.58f * h, slack);
  EXPECT_NEAR(viewport->Size.x, 0.76f * w, slack);
  if (!cameraView) {
    // A closed panel submits no window, so there is no node to find and the viewport keeps the
    // full height of the centre.
    EXPECT_EQ(nodeOf("Camera View"), nullptr);
    EXPECT_NEAR(viewport->Size.y, h, slack);
    return;
  }
  ImGuiDockNode* camera = nodeOf("Camera View");
  ASSERT_NE(camera, nullptr);
  EXPECT_NEAR(camera->Size.y, 0.32f * h, slack);
  EXPECT_NEAR(viewport->Size.y, 0.68f * h, slack);
  // Sizes alone would also fit with the two swapped; this pins the camera view directly below the
  // viewport.
  EXPECT_NEAR(camera->Pos.y, viewport->Pos.y + viewport->Size.y, slack);
}

TEST_F(PanelManagerTest, EditorLayoutSplitsByTheRatios) {
  manager_->setLayoutMode(UILayoutMode::EDITOR);
  frames(3);
  expectEditorLayout(false);
  EXPECT_GT(stub("Viewport").draws, 0);

  manager_->setPanelOpen("Camera View", true);
  // Opening the camera view in EDITOR changes how the centre is split, so the layout is owed again
  // until the next frames build it.
  EXPECT_FALSE(manager_->isLayoutBuilt());
  frames(3);
  expectEditorLayout(true);
}

// Display sizes a window reports for a frame or two while another X client
// destroys it (whatever its failed size request left), the first frames of
// a run included.
struct EmptyDisplay {
  // Becomes the suffix of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  ImVec2 size;
};

class PanelManagerOnEmptyDisplay : public PanelManagerTest, public ::testing::WithParamInterface<EmptyDisplay> {
 protected:
  // Frames on the case's display size, where the backend puts it.
  void emptyFrames(int n) {
    const ImVec2 size = GetParam().size;
    // The hook overrides only what ImGui is told; the window itself keeps its real size. The size
    // is captured by value, so the hook does not depend on this function's locals.
    manager_->setFrameInputHook([size] { ImGui::GetIO().DisplaySize = size; });
    frames(n);
    // With the hook cleared, later frames see the window's own size again, which is what lets the
    // layout be built.
    manager_->setFrameInputHook({});
  }
};

// The dock builder cannot size a node without area: such frames draw the
// panels, leave the layout as it stands (none yet, or the last one built)
// and still owed, and the first frame with an area builds it.
TEST_P(PanelManagerOnEmptyDisplay, TheLayoutWaitsForADisplayWithArea) {
  manager_->setLayoutMode(UILayoutMode::EDITOR);
  emptyFrames(2);
  EXPECT_FALSE(manager_->isLayoutBuilt());
  EXPECT_EQ(nodeOf("Scene"), nullptr) << "docked without a layout";
  // One draw for each of the two empty frames: a missing layout must not stop the panels.
  EXPECT_EQ(stub("Scene").draws, 2);
  frames(3);
  EXPECT_TRUE(manager_->isLayoutBuilt());
  expectEditorLayout(false);

  // Second round, now with a layout already built: it is out of date, but has to survive the empty
  // frames until it can be replaced.
  manager_->setPanelOpen("Camera View", true);
  emptyFrames(2);
  EXPECT_FALSE(manager_->isLayoutBuilt());
  EXPECT_NE(nodeOf("Scene"), nullptr) << "the last layout is kept";
  frames(3);
  EXPECT_TRUE(manager_->isLayoutBuilt());
  expectEditorLayout(true);
}

// NaN and infinity are listed because a plain "size <= 0" test lets both through: comparisons with
// NaN are false, and infinity is greater than zero.
INSTANTIATE_TEST_SUITE_P(Sizes, PanelManagerOnEmptyDisplay,
                         ::testing::Values(EmptyDisplay{"Nothing", {0.0f, 0.0f}},
                                           EmptyDisplay{"NoHeight", {1280.0f, 0.0f}},
                                           EmptyDisplay{"NoWidth", {0.0f, 720.0f}},
                                           EmptyDisplay{"Negative", {-32768.0f, -1.0f}},
                                           EmptyDisplay{"NotANumber", {NAN, 720.0f}},
                                           EmptyDisplay{"Infinite", {1280.0f, INFINITY}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelManagerTest, ViewerCentreIsEmptyAndViewsAreNeverDrawn) {
  // The flag is set directly on the panel, so the zero draws below come from the mode and not from
  // a closed panel.
  stub("Viewport").open = true;
  frames(3);
  EXPECT_EQ(stub("Viewport").draws, 0);
  EXPECT_GT(stub("Scene").draws, 0);
  // The event is queued and read when the next frame begins, and hovering is judged by windows
  // already laid out, hence two frames before the check. x = 300 lies in the empty centre, x =
  // 1200 in the right column.
  ImGui::GetIO().AddMousePosEvent(300.0f, 360.0f);
  frames(2);
  EXPECT_FALSE(ImGui::GetIO().WantCaptureMouse);
  ImGui::GetIO().AddMousePosEvent(1200.0f, 360.0f);
  frames(2);
  EXPECT_TRUE(ImGui::GetIO().WantCaptureMouse) << "the right column takes the mouse";
}

TEST_F(PanelManagerTest, OverlayIsOneEmptyNode) {
  manager_->setLayoutMode(UILayoutMode::OVERLAY);
  stub("Viewport").open = true;
  frames(3);
  EXPECT_EQ(stub("Viewport").draws, 0);
  ImGuiDockNode* scene = nodeOf("Scene");
  EXPECT_EQ(scene, nullptr) << "panels float";
  // A null node could also mean that the window was never drawn, so the window is looked up first
  // and then shown to have no dock id.
  ImGuiWindow* sceneWindow = ImGui::FindWindowByName("Scene");
  ASSERT_NE(sceneWindow, nullptr);
  EXPECT_EQ(sceneWindow->DockId, 0u);
}

TEST_F(PanelManagerTest, LayoutModeSwitchesOpenAndCloseTheViews) {
  frames(1);
  ASSERT_TRUE(manager_->isLayoutBuilt());
  manager_->setLayoutMode(UILayoutMode::VIEWER);  // same mode: nothing
  EXPECT_TRUE(manager_->isLayoutBuilt());
  // Opened by hand so that the switch to EDITOR has something to close: that switch opens the
  // viewport and closes the camera view.
  stub("Camera View").open = true;
  manager_->setLayoutMode(UILayoutMode::EDITOR);
  EXPECT_TRUE(manager_->isPanelOpen("Viewport"));
  EXPECT_FALSE(manager_->isPanelOpen("Camera View"));
  EXPECT_FALSE(manager_->isLayoutBuilt());
  frames(1);
  manager_->setLayoutMode(UILayoutMode::OVERLAY);
  EXPECT_FALSE(manager_->isPanelOpen("Viewport"));
  EXPECT_FALSE(manager_->isPanelOpen("Camera View"));
  EXPECT_FALSE(manager_->isLayoutBuilt());
  frames(1);
  manager_->setPanelOpen("Camera View", true);  // not EDITOR: only the flag
  EXPECT_TRUE(manager_->isPanelOpen("Camera View"));
  EXPECT_TRUE(manager_->isLayoutBuilt());
}

TEST_F(PanelManagerTest, LookupsReachTheFirstOfEqualTitlesAndIgnoreUnknownOnes) {
  auto twin = std::make_unique<StubPanel>("Scene", false);
  // Kept before the move, since a lookup by title returns the first "Scene" and cannot reach this
  // one.
  StubPanel* second = twin.get();
  manager_->addPanel(std::move(twin));
  EXPECT_EQ(manager_->findPanel("Scene"), stubs_[3]);
  manager_->setPanelOpen("Scene", false);
  EXPECT_FALSE(stubs_[3]->open);
  EXPECT_FALSE(second->open);
  // Titles are matched exactly; a trailing space is enough to miss.
  EXPECT_EQ(manager_->findPanel("Scene "), nullptr);
  EXPECT_FALSE(manager_->isPanelOpen("Nothing"));
  manager_->setPanelOpen("Nothing", true);
  // Seven panels from SetUp plus the twin: setting an unknown title adds nothing.
  EXPECT_EQ(manager_->getPanels().size(), 8u);
}

TEST_F(PanelManagerTest, WithoutDockingNoLayoutIsBuilt) {
  // Cleared after init has set it, so this tests the check made during frames.
  ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_DockingEnable;
  frames(2);
  EXPECT_FALSE(manager_->isLayoutBuilt());
}

TEST_F(PanelManagerTest, FontsLoadSilentlyAndLoadingAgainDropsTheIcons) {
  const std::string font = iconFont().string();
  EXPECT_TRUE(manager_->loadFont(font, true));
  EXPECT_TRUE(manager_->mergeIconFont(font));
  // One source for the base font and one for the merged icons. The same file serves for both,
  // since only the number of sources matters. Loading again replaces the whole set, which leaves
  // one.
  EXPECT_EQ(ImGui::GetIO().Fonts->Sources.Size, 2);
  EXPECT_TRUE(manager_->loadFont(font, false));
  EXPECT_EQ(ImGui::GetIO().Fonts->Sources.Size, 1);
  frames(1);
}

// A FIFO is refused before the font loader opens it (which would block).
TEST_F(PanelManagerTest, MissingFontsAndFifosPrintTheirLinesAndFallBack) {
  const HX::Test::TempDir dir;
  const std::string fifo = HX::Test::makeFifo(dir.path() / "Fifo.ttf").string();
  for (const std::string& path : {std::string("/nonexistent/fonts/Missing.ttf"), fifo}) {
    // The guarded run only shows that both calls return; their results are checked by the repeat
    // below, outside the guard.
    ASSERT_TRUE(HX::Test::returnsWithin(20, [&] {
      manager_->loadFont(path, true);
      manager_->mergeIconFont(path);
    })) << "blocked on "
        << path;
    EXPECT_FALSE(manager_->loadFont(path, true));
    EXPECT_FALSE(manager_->mergeIconFont(path));
    EXPECT_EQ(takeStderr(),
              "Failed to load font: " + path + ", using default font\nFailed to load icon font: " + path + "\n");
    EXPECT_EQ(ImGui::GetIO().Fonts->Sources.Size, 1) << "the default font";
  }
  frames(1);
}

// A frame abandoned halfway (a hook threw with a window begun) is closed so
// that the next frame opens without ImGui's assertions firing.
TEST_F(PanelManagerTest, AbandonedFrameRecoversForTheNext) {
  manager_->preRender();
  // Two levels are left open, a window and a child inside it, so recovery has to unwind more than
  // one Begin.
  ImGui::Begin("Left open");
  ImGui::BeginChild("child");
  ASSERT_TRUE(manager_->frameOpen());
  manager_->abandonFrame();
  EXPECT_FALSE(manager_->frameOpen());
  EXPECT_TRUE(ImGui::GetIO().ConfigErrorRecoveryEnableAssert) << "assertions are restored";
  frames(2);
}

TEST(PanelManager, PanelsDieAfterTheContextsAndConstructionNeedsNoImGui) {
  bool diedAfter = false;
  {
    // No init is called and no window exists yet, so construction, the getters and destruction
    // have to work without a context. The font size is 12 here and 13 once init has run.
    PanelManager unused;
    EXPECT_EQ(unused.getFontSize(), 12.0f);
    EXPECT_EQ(unused.getLayoutMode(), UILayoutMode::VIEWER);
    EXPECT_FALSE(unused.isLayoutBuilt());
  }
  // Declared outside the inner scope so that it outlives the manager.
  HX::Test::GLTestWindow window(320, 240);
  {
    PanelManager manager;
    manager.init(window.get());
    ImGui::GetIO().IniFilename = nullptr;
    manager.addPanel(std::make_unique<StubPanel>("Scene", true, &diedAfter));
  }
  // Stays false if the panel was destroyed while a context was still current, or was not destroyed
  // at all.
  EXPECT_TRUE(diedAfter);
}

// What a frame's draws name lives until the frame is drawn or abandoned;
// outside a frame nothing is held.
TEST_F(PanelManagerTest, FrameResourcesLiveUntilTheFrameIsDrawnOrAbandoned) {
  auto outside = std::make_shared<int>(0);
  // The call is static and refuses outside a frame; the count of 1 shows that no copy was kept.
  EXPECT_FALSE(PanelManager::holdUntilDrawn(outside));
  EXPECT_EQ(outside.use_count(), 1);
  for (bool drawn : {true, false}) {
    SCOPED_TRACE(drawn);
    auto resource = std::make_shared<int>(1);
    // Watches the object without owning it, so it expires as soon as the last owner lets go.
    const std::weak_ptr<int> watch = resource;
    glfwPollEvents();
    manager_->preRender();
    // The only reference is moved in, so from here the resource's life depends on the manager
    // alone.
    EXPECT_TRUE(PanelManager::holdUntilDrawn(std::move(resource)));
    manager_->render();
    // render must not release it yet: the draws that use it are still to be carried out.
    EXPECT_FALSE(watch.expired());
    if (drawn) {
      manager_->postRender();
    } else {
      manager_->abandonFrame();
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(PanelManager::holdUntilDrawn(std::make_shared<int>(2)));
  }
}

// A file that cannot be opened reads as an empty string, which then fails the searches for text.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ImGui's own imgui.ini in the working folder is never used: the settings
// go only to the file the manager is given, read at once, written (folder
// created, through a renamed temporary) when ImGui asks and at shutdown.
TEST_F(PanelManagerTest, SettingsAreReadFromAndWrittenToTheSettingsFileOnly) {
  EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
  HX::Test::TempDir dir;
  const std::filesystem::path file = dir.path() / "config" / "halvex" / "imgui.ini";
  manager_->setSettingsFile(file.string());
  frames(2);
  EXPECT_FALSE(std::filesystem::exists(file.parent_path())) << "nothing written yet";
  manager_->shutdown();
  const std::string written = readText(file);
  EXPECT_NE(written.find("[Window][Scene]"), std::string::npos) << written;
  // The folder must hold exactly one entry, the settings file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1) << "no temporary left";

  // A window of the saved layout that this run never shows is read and kept.
  std::ofstream(file) << "[Window][Saved Before]\nPos=10,20\nSize=300,200\nCollapsed=0\n\n";
  PanelManager next;
  next.init(window_->get());
  next.setSettingsFile(file.string());
  // ImGui keys window settings by a hash of the title. The assertion guards the dereference on the
  // next line.
  ASSERT_NE(ImGui::FindWindowSettingsByID(ImHashStr("Saved Before")), nullptr);
  EXPECT_EQ(ImGui::FindWindowSettingsByID(ImHashStr("Saved Before"))->Pos.x, 10);
  ImGui::GetIO().WantSaveIniSettings = true;  // as ImGui sets it once changed settings have waited
  next.preRender();
  next.postRender();
  // ImGui leaves clearing this flag to the application when it has no ini file name, so a cleared
  // flag shows that the manager handled the request.
  EXPECT_FALSE(ImGui::GetIO().WantSaveIniSettings);
  EXPECT_NE(readText(file).find("[Window][Saved Before]"), std::string::npos);
}

TEST_F(PanelManagerTest, WithoutASettingsFileNothingIsWritten) {
  HX::Test::TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  // An empty working folder makes a stray imgui.ini visible. The old folder is restored only after
  // shutdown, so a write made there would be caught too.
  std::filesystem::current_path(dir.path());
  frames(2);
  manager_->shutdown();
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A folder that cannot be made: one line on the error stream, once, and the UI
// carries on.
TEST_F(PanelManagerTest, AFailedSettingsWriteIsReportedOnce) {
  HX::Test::TempDir dir;
  // A plain file stands where a folder is needed, so creating the path fails with "Not a
  // directory".
  std::ofstream(dir.path() / "plain") << "a file, not a folder";
  const std::filesystem::path file = dir.path() / "plain" / "halvex" / "imgui.ini";
  manager_->setSettingsFile(file.string());
  ImGui::GetIO().WantSaveIniSettings = true;
  frames(1);
  EXPECT_EQ(takeStderr(), "Failed to save the editor layout to " + file.string() + ": Not a directory\n");
  // Neither another frame nor the save at shutdown may repeat the message.
  frames(1);
  manager_->shutdown();
  EXPECT_EQ(takeStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
