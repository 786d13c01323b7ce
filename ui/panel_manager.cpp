/*
 * Runs the editor UI from context creation to teardown and carries one ImGui frame at a time
 * through preRender, render and postRender. Between preRender and postRender `frameOpen_` is true,
 * which is when panels draw and holdUntilDrawn accepts resources; abandonFrame is the other way
 * out of that span. A layout change clears `layoutBuilt`, and a later preRender rebuilds the dock
 * tree inside its frame. `initialized_` and `backends_` record what was set up, so shutdown undoes
 * exactly that.
 */
#include "ui/panel_manager.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>
#include <system_error>

#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <implot.h>

#include "foundation/regular_file.h"
#include "ui/file_dialog_service.h"
#include "ui/gizmo.h"
#include "ui/panel.h"

namespace HX {

namespace {

// The atlas keeps this pointer for the program's lifetime.
const ImWchar kIconRanges[] = {0xE005, 0xF8FF, 0};

// These strings do two jobs: findPanel compares them with Panel::title, and initLayout docks ImGui
// windows by them. A panel whose window name differs from its title would be found but not docked.
constexpr const char* kViewport = "Viewport";
constexpr const char* kCameraView = "Camera View";

// The two scene views are special: render skips them outside EDITOR, and toggling one changes how
// the centre of the dock tree is split.
bool isViewTitle(const std::string& title) { return title == kViewport || title == kCameraView; }

}  // namespace

PanelManager::PanelManager() = default;

// Does nothing extra after an earlier shutdown, which returns at once when `initialized_` is
// false. The explicit reset loop fixes the destruction order, which std::vector does not promise.
PanelManager::~PanelManager() {
  shutdown();
  // Panels go after the contexts, in list order.
  for (auto& panel : panels) panel.reset();
}

// Shared by both init paths. The contexts come first because GetIO and the theme's GetStyle work
// on the current ImGui context.
void PanelManager::createContexts() {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImPlot::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Settings go only where setSettingsFile says, never to ./imgui.ini.
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_DockingEnable;
  draculaTheme();
}

// A new path also clears the failure latch, so saving is tried again after an earlier path could
// not be written.
void PanelManager::setSettingsFile(std::string path) {
  settingsFile_ = std::move(path);
  settingsSaveFailed_ = false;
  // Loading settings needs a live ImGui context. Before init the path is just remembered, and init
  // itself does not read it later.
  if (!initialized_ || settingsFile_.empty()) return;
  std::ifstream in = Foundation::openRegularFile(settingsFile_);
  if (!in.is_open()) return;
  // The extra parentheses around the first iterator keep this from parsing as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
}

void PanelManager::saveSettings() {
  // With IniFilename null, ImGui raises this flag and leaves clearing it to the application. It is
  // cleared before the early return, or postRender would call in here on every frame when there is
  // no file.
  ImGui::GetIO().WantSaveIniSettings = false;
  if (settingsFile_.empty() || settingsSaveFailed_) return;
  namespace fs = std::filesystem;
  size_t size = 0;
  // The text belongs to ImGui and must not be freed; it is used up before anything else could save
  // again.
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  const fs::path path(settingsFile_);
  std::error_code error;
  // A bare name such as "layout.ini" has no parent, and asking to create an empty path would
  // report an error.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  if (!error) error = Foundation::writeFileAtomically(path, std::string_view(text, size));
  if (!error) return;
  // Latches the failure so that later saves return early instead of printing the same line again.
  settingsSaveFailed_ = true;
  std::cerr << "Failed to save the editor layout to " << settingsFile_ << ": " << error.message() << std::endl;
}

// The order matters: the backends attach to the context made by createContexts, and scaleDPI
// multiplies sizes that the theme has just set.
void PanelManager::init(GLFWwindow* window) {
  createContexts();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 410");
  initialized_ = true;
  backends_ = true;
  scaleDPI(window);
  fontSize = 13.0f;
}

void PanelManager::initWithoutBackends() {
  createContexts();
  initialized_ = true;
  backends_ = false;
  fontSize = 13.0f;
}

// Everything that needs the ImGui context happens before it is destroyed: closing an open frame,
// writing the settings, then stopping the renderer and platform backends.
void PanelManager::shutdown() {
  if (!initialized_) return;
  if (frameOpen_) abandonFrame();
  _releaseFrameResources();
  saveSettings();
  // A dialog left open would refuse every open of the next UI's dialogs.
  FileDialogService::instance().close();
  if (backends_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
  }
  ImPlot::DestroyContext();
  ImGui::DestroyContext();
  initialized_ = false;
}

// GLFW reports a monitor just for full-screen windows, so a normal window takes the primary
// monitor's scale wherever it sits. Scales of 1.25 and 1.75 give 1.5.
float PanelManager::getDPIScale(GLFWwindow* window) {
  GLFWmonitor* monitor = window ? glfwGetWindowMonitor(window) : nullptr;
  if (!monitor) monitor = glfwGetPrimaryMonitor();
  if (!monitor) return 1.0f;
  float x = 1.0f, y = 1.0f;
  glfwGetMonitorContentScale(monitor, &x, &y);
  return (x + y) * 0.5f;
}

// ScaleAllSizes multiplies the current style in place while FontGlobalScale is assigned. Two calls
// at 1.5 would leave paddings near 2.25 times their size but text at 1.5, so apply this once to a
// freshly themed style.
void PanelManager::scaleDPI(GLFWwindow* window) {
  const float scale = getDPIScale(window);
  ImGui::GetStyle().ScaleAllSizes(scale);
  ImGui::GetIO().FontGlobalScale = scale;
}

// Call this before mergeIconFont, since clearing the atlas drops merged icons too. Null `ranges`
// selects ImGui's default glyph set.
bool PanelManager::loadFont(const std::string& path, float size, bool korean) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 2;
  // A missing file is this function's failure to report, not an assertion.
  config.Flags |= ImFontFlags_NoLoadError;
  const ImWchar* ranges = korean ? io.Fonts->GetGlyphRangesKorean() : nullptr;
  if (!Foundation::isRegularFile(path) || !io.Fonts->AddFontFromFileTTF(path.c_str(), size, &config, ranges)) {
    std::cerr << "Failed to load font: " << path << ", using default font" << std::endl;
    // The atlas was cleared above, so the built-in font is needed for the UI to have any text
    // after a failure.
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    return false;
  }
  io.Fonts->Build();
  return true;
}

// MergeMode adds the glyphs to the font already in the atlas, so one must have been loaded first.
// The size follows `fontSize`, not the size last given to loadFont: 13 gives about 8.67 pixels,
// which is also the least advance of an icon.
bool PanelManager::mergeIconFont(const std::string& path) {
  ImGuiIO& io = ImGui::GetIO();
  const float iconSize = (fontSize + fontSize) / 3.0f;
  ImFontConfig config;
  config.MergeMode = true;
  config.PixelSnapH = true;
  config.GlyphMinAdvanceX = iconSize;
  config.Flags |= ImFontFlags_NoLoadError;
  if (!Foundation::isRegularFile(path) || !io.Fonts->AddFontFromFileTTF(path.c_str(), iconSize, &config, kIconRanges)) {
    std::cerr << "Failed to load icon font: " << path << std::endl;
    return false;
  }
  io.Fonts->Build();
  return true;
}

// Takes ownership. The pointer must not be null, because render dereferences the entries it walks.
void PanelManager::addPanel(std::unique_ptr<Panel> panel) { panels.push_back(std::move(panel)); }

// Reuses the const search; casting const away is sound because the panels are owned as non-const
// objects.
Panel* PanelManager::findPanel(const char* title) {
  return const_cast<Panel*>(static_cast<const PanelManager*>(this)->findPanel(title));
}

const Panel* PanelManager::findPanel(const char* title) const {
  for (const auto& panel : panels) {
    if (panel && panel->title == title) return panel.get();
  }
  return nullptr;
}

// An unknown title counts as closed, so initLayout gives the whole centre to the viewport when no
// camera panel was added.
bool PanelManager::isPanelOpen(const char* title) const {
  const Panel* panel = findPanel(title);
  return panel && panel->open;
}

// Unknown titles are ignored. Code that writes Panel::open directly bypasses the layout rebuild
// done here.
void PanelManager::setPanelOpen(const char* title, bool open) {
  Panel* panel = findPanel(title);
  if (!panel) return;
  // Compared before the write, so setting a flag to its present value keeps the docking the user
  // has arranged.
  const bool changed = panel->open != open;
  panel->open = open;
  if (changed && layoutMode == UILayoutMode::EDITOR && isViewTitle(panel->title)) resetLayout();
}

// The mode is stored first because setPanelOpen tests it. The final reset is still needed: the two
// calls may change no flag, or run outside EDITOR, yet the new mode needs its own tree.
void PanelManager::setLayoutMode(UILayoutMode mode) {
  if (mode == layoutMode) return;
  layoutMode = mode;
  setPanelOpen(kViewport, mode == UILayoutMode::EDITOR);
  setPanelOpen(kCameraView, false);
  resetLayout();
}

bool PanelManager::initLayout(ImGuiID dockspace) {
  // The builder cannot size a node without area (ImGui asserts on it): on
  // such a frame, a window being destroyed or the first frame after it was,
  // the tree stays as it is and is built once the display has a size.
  const ImVec2 size = ImGui::GetMainViewport()->Size;
  // Written as a negated test so that NaN sizes, which fail both comparisons, are refused as well.
  if (!(size.x > 0.0f && size.y > 0.0f)) return false;
  // Removing the node first discards the old splits, so the tree is built from nothing rather than
  // split again.
  ImGui::DockBuilderRemoveNode(dockspace);
  ImGui::DockBuilderAddNode(dockspace, ImGuiDockNodeFlags_DockSpace);
  ImGui::DockBuilderSetNodeSize(dockspace, size);
  if (layoutMode != UILayoutMode::OVERLAY) {
    ImGuiID centre = dockspace;
    // The call returns the node on the named side and writes the remainder to `centre`. Ignoring
    // separators, a 1600 pixel wide viewport gives a 384 pixel column and leaves 1216.
    const ImGuiID right = ImGui::DockBuilderSplitNode(centre, ImGuiDir_Right, 0.24f, nullptr, &centre);
    ImGuiID top = right;
    // The lower part takes 58% of the column. Windows docked into the same node become tabs of it.
    const ImGuiID bottom = ImGui::DockBuilderSplitNode(top, ImGuiDir_Down, 0.58f, nullptr, &top);
    ImGui::DockBuilderDockWindow("Scene", top);
    ImGui::DockBuilderDockWindow("Performance", top);
    ImGui::DockBuilderDockWindow("Renderer Debug", bottom);
    ImGui::DockBuilderDockWindow("Inspector", bottom);
    if (layoutMode == UILayoutMode::EDITOR) {
      if (isPanelOpen(kCameraView)) {
        ImGuiID upper = centre;
        const ImGuiID lower = ImGui::DockBuilderSplitNode(upper, ImGuiDir_Down, 0.32f, nullptr, &upper);
        ImGui::DockBuilderDockWindow(kViewport, upper);
        ImGui::DockBuilderDockWindow(kCameraView, lower);
      } else {
        ImGui::DockBuilderDockWindow(kViewport, centre);
      }
    }
  }
  ImGui::DockBuilderFinish(dockspace);
  return true;
}

void PanelManager::preRender() {
  if (backends_) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
  }
  // Queued after the backend's events, so the hook's input wins this frame.
  if (frameInputHook_) frameInputHook_();
  // An X window destroyed by another client answers GLFW's size queries
  // with whatever the failed request left (GLFW does not clear it) until
  // its close request is seen, a frame later; ImGui aborts on a negative
  // display size. That last frame is laid out for an empty display.
  ImGuiIO& io = ImGui::GetIO();
  // A size of -1 by 720 fails the first test and becomes 0 by 0, which initLayout then declines to
  // build for.
  if (!(io.DisplaySize.x >= 0.0f && io.DisplaySize.y >= 0.0f && std::isfinite(io.DisplaySize.x) &&
        std::isfinite(io.DisplaySize.y))) {
    io.DisplaySize = ImVec2(0.0f, 0.0f);
  }
  ImGui::NewFrame();
  Gizmo::beginFrame();
  // Set after NewFrame has returned, so abandonFrame cannot try to end a frame that was not
  // started. `frameOwner_` lets the static holdUntilDrawn find this manager.
  frameOpen_ = true;
  frameOwner_ = this;
  // What abandonFrame returns to when a hook throws inside the frame.
  if (!frameState_) frameState_ = std::make_unique<ImGuiErrorRecoveryState>();
  ImGui::ErrorRecoveryStoreState(frameState_.get());
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_DockingEnable) == 0) return;
  const ImGuiID id = ImGui::GetID("MainDockSpace");
  ImGui::DockSpaceOverViewport(id, ImGui::GetMainViewport(), ImGuiDockNodeFlags_PassthruCentralNode);
  // When initLayout declines, the flag stays false and the next frame tries again.
  if (!layoutBuilt) layoutBuilt = initLayout(id);
}

// A panel must not add panels while it draws, because growing the vector can invalidate this
// loop's iterators.
void PanelManager::render() {
  const bool editor = layoutMode == UILayoutMode::EDITOR;
  for (const auto& panel : panels) {
    if (!panel->open) continue;
    if (isViewTitle(panel->title) && !editor) continue;
    panel->buildPanel();
  }
}

// The flag drops first, so from here on holdUntilDrawn refuses and abandonFrame does nothing. Held
// resources are released after the draw data is rendered, because draw commands may still name
// them.
void PanelManager::postRender() {
  frameOpen_ = false;
  ImGui::Render();
  if (backends_) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  _releaseFrameResources();
  if (ImGui::GetIO().WantSaveIniSettings) saveSettings();
}

// The argument is taken by value, so on refusal this function's reference is dropped when it
// returns.
bool PanelManager::holdUntilDrawn(std::shared_ptr<const void> resource) {
  if (frameOwner_ == nullptr || !frameOwner_->frameOpen_) return false;
  frameOwner_->frameResources_.push_back(std::move(resource));
  return true;
}

// The owner is cleared before anything is released, so a releaser that calls holdUntilDrawn is
// refused instead of adding to the list being emptied.
void PanelManager::_releaseFrameResources() {
  if (frameOwner_ == this) frameOwner_ = nullptr;
  // Moved out first: a releaser may run code that reaches this manager.
  std::vector<std::shared_ptr<const void>> held = std::move(frameResources_);
  frameResources_.clear();
  held.clear();
}

// Unwinds to the state stored in preRender, before the dock space was submitted. Clearing the flag
// first makes a nested or repeated call return at once.
void PanelManager::abandonFrame() {
  if (!frameOpen_) return;
  frameOpen_ = false;
  ImGuiIO& io = ImGui::GetIO();
  const bool asserts = io.ConfigErrorRecoveryEnableAssert;
  io.ConfigErrorRecoveryEnableAssert = false;
  ImGui::ErrorRecoveryTryToRecoverState(frameState_.get());
  ImGui::EndFrame();
  io.ConfigErrorRecoveryEnableAssert = asserts;
  _releaseFrameResources();
}

// Overwrites the listed colours and leaves the rest of the style's palette alone. Roundings are
// set in unscaled pixels, so run this before scaleDPI: 7 becomes 14 at scale 2, and running it
// afterwards would undo that.
void PanelManager::draculaTheme() {
  ImGuiStyle& style = ImGui::GetStyle();
  struct Entry {
    ImGuiCol colour;
    ImVec4 value;
  };
  static const Entry kColours[] = {
      {ImGuiCol_Text, {1.0f, 1.0f, 1.0f, 1.0f}},
      {ImGuiCol_TextDisabled, {0.5f, 0.5f, 0.5f, 1.0f}},
      {ImGuiCol_WindowBg, {0.1f, 0.1f, 0.13f, 1.0f}},
      {ImGuiCol_PopupBg, {0.1f, 0.1f, 0.13f, 0.92f}},
      {ImGuiCol_Border, {0.44f, 0.37f, 0.61f, 0.29f}},
      {ImGuiCol_BorderShadow, {0.0f, 0.0f, 0.0f, 0.24f}},
      {ImGuiCol_FrameBg, {0.13f, 0.13f, 0.17f, 1.0f}},
      {ImGuiCol_FrameBgHovered, {0.19f, 0.2f, 0.25f, 1.0f}},
      {ImGuiCol_FrameBgActive, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_TitleBg, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_TitleBgActive, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_TitleBgCollapsed, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_MenuBarBg, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_ScrollbarBg, {0.1f, 0.1f, 0.13f, 1.0f}},
      {ImGuiCol_ScrollbarGrab, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_ScrollbarGrabHovered, {0.19f, 0.2f, 0.25f, 1.0f}},
      {ImGuiCol_ScrollbarGrabActive, {0.24f, 0.24f, 0.32f, 1.0f}},
      {ImGuiCol_CheckMark, {0.74f, 0.58f, 0.98f, 1.0f}},
      {ImGuiCol_SliderGrab, {0.44f, 0.37f, 0.61f, 0.54f}},
      {ImGuiCol_SliderGrabActive, {0.74f, 0.58f, 0.98f, 0.54f}},
      {ImGuiCol_Button, {0.13f, 0.13f, 0.17f, 1.0f}},
      {ImGuiCol_ButtonHovered, {0.19f, 0.2f, 0.25f, 1.0f}},
      {ImGuiCol_ButtonActive, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_Header, {0.13f, 0.13f, 0.17f, 1.0f}},
      {ImGuiCol_HeaderHovered, {0.19f, 0.2f, 0.25f, 1.0f}},
      {ImGuiCol_HeaderActive, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_Separator, kAccent},
      {ImGuiCol_SeparatorHovered, {0.74f, 0.58f, 0.98f, 1.0f}},
      {ImGuiCol_SeparatorActive, {0.84f, 0.58f, 1.0f, 1.0f}},
      {ImGuiCol_ResizeGrip, {0.44f, 0.37f, 0.61f, 0.29f}},
      {ImGuiCol_ResizeGripHovered, {0.74f, 0.58f, 0.98f, 0.29f}},
      {ImGuiCol_ResizeGripActive, {0.84f, 0.58f, 1.0f, 0.29f}},
      {ImGuiCol_TabHovered, {0.24f, 0.24f, 0.32f, 1.0f}},
      {ImGuiCol_Tab, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_TabSelected, {0.2f, 0.22f, 0.27f, 1.0f}},
      {ImGuiCol_TabDimmed, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_TabDimmedSelected, {0.16f, 0.16f, 0.21f, 1.0f}},
      {ImGuiCol_DockingPreview, kAccent},
  };
  for (const Entry& e : kColours) style.Colors[e.colour] = e.value;
  style.WindowRounding = 7.0f;
  style.ChildRounding = 4.0f;
  style.PopupRounding = 4.0f;
  style.FrameRounding = 3.0f;
  style.ScrollbarRounding = 9.0f;
  style.GrabRounding = 3.0f;
  style.TabRounding = 4.0f;
}

}  // namespace HX
