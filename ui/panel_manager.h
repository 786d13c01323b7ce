#pragma once
// The editor UI's root: owns the Dear ImGui and ImPlot contexts, the GLFW and
// OpenGL 3 backends, the theme and DPI scale, the UI font with the icon font
// merged into it, the panels (in insertion order, which is drawing order),
// the layout mode and the dock layout of the main viewport.
//
// Use: construct (no ImGui work), `init` once with the window's OpenGL
// context current, load fonts, add panels; then per shown frame
// `preRender` (opens the UI frame), `render`, `postRender` (ends and draws
// it). One thread, the one owning the context; the contexts are ImGui's
// process-global current ones. Nothing throws; font failures print one line
// on the standard error stream and return false.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

struct GLFWwindow;
struct ImGuiErrorRecoveryState;

namespace HX {

class Panel;

enum class UILayoutMode : int {
  VIEWER = 0,   // right-hand column of panels, scene visible through the centre
  EDITOR = 1,   // the same column; "Viewport" (and "Camera View") fill the rest
  OVERLAY = 2,  // no docking: one empty node, panels float
};

class PanelManager {
 public:
  PanelManager();
  ~PanelManager();
  PanelManager(const PanelManager&) = delete;
  PanelManager& operator=(const PanelManager&) = delete;

  // Version check, contexts, keyboard navigation and docking, theme, both
  // backends (GLSL "#version 410"; the GLFW backend chains the callbacks
  // installed before it), DPI scale; fontSize becomes 13.
  void init(GLFWwindow* window);
  // For programs without a window (tests, benchmarks): the contexts, flags
  // and theme of `init`, no backends, DPI scale 1. The caller sets
  // io.DisplaySize and io.DeltaTime, builds the font atlas and feeds input
  // through ImGui's event API; postRender leaves the draw data unrendered.
  void initWithoutBackends();
  bool initialized() const { return initialized_; }
  // The destruction steps, early: the file dialog closed, both backends
  // shut down, ImPlot's and ImGui's contexts destroyed. Needs the window and
  // its context alive, so the App calls it before it destroys the window.
  // Idempotent.
  void shutdown();

  // Mean of the content scale of the window's full-screen monitor, else of
  // the primary monitor; 1 without a monitor.
  float getDPIScale(GLFWwindow* window);
  void scaleDPI(GLFWwindow* window);

  // Where the window and dock settings are kept (ImGui's imgui.ini text):
  // read from `path` at once when it is a regular file, written there when
  // ImGui finds them changed and at shutdown, through a temporary file
  // renamed over it, its folder created on the first write. Empty keeps no
  // file. ImGui's own imgui.ini in the working folder is never used. A write
  // that fails prints "Failed to save the editor layout to <path>: <reason>"
  // on the error stream once and the UI carries on. After init.
  void setSettingsFile(std::string path);
  const std::string& settingsFile() const { return settingsFile_; }

  // Clears the atlas (icons included) and loads the TrueType file at `size`
  // pixels (Korean ranges when asked). On failure prints "Failed to load
  // font: <path>, using default font", loads ImGui's default font and
  // returns false.
  bool loadFont(const std::string& path, float size, bool korean);
  bool loadFont(const std::string& path, bool korean) { return loadFont(path, fontSize, korean); }
  // Merges the icon font (U+E005..U+F8FF) at 2/3 of fontSize into the font
  // loaded last. On failure prints "Failed to load icon font: <path>" and
  // returns false; the atlas is left as it was.
  bool mergeIconFont(const std::string& path);

  void addPanel(std::unique_ptr<Panel> panel);
  // The first panel in list order with this title, or null.
  Panel* findPanel(const char* title);
  const Panel* findPanel(const char* title) const;
  bool isPanelOpen(const char* title) const;
  // In EDITOR, a changed "Viewport" or "Camera View" flag rebuilds the layout.
  void setPanelOpen(const char* title, bool open);
  void resetLayout() { layoutBuilt = false; }

  // A change opens "Viewport" only in EDITOR, always closes "Camera View",
  // and rebuilds the layout at the next frame.
  void setLayoutMode(UILayoutMode mode);
  UILayoutMode getLayoutMode() const { return layoutMode; }
  bool isLayoutBuilt() const { return layoutBuilt; }
  const std::vector<std::unique_ptr<Panel>>& getPanels() const { return panels; }
  float getFontSize() const { return fontSize; }

  // Rebuilds the dock tree under `dockspace` for the current mode, sized to
  // the main viewport. False, changing nothing, while the viewport has no
  // area (a window being destroyed): the layout is still owed.
  bool initLayout(ImGuiID dockspace);

  // Opens the UI frame (backends, NewFrame), then the main dock space, built
  // on the first frame with a display of some area after a layout change.
  // A negative or non-finite display size (from the backend or the frame
  // input hook) is taken as an empty display.
  void preRender();
  // Draws every open panel; "Viewport" and "Camera View" only in EDITOR.
  void render();
  // Ends the UI frame and draws it.
  void postRender();
  // Ends a frame left open by an exception (the unwinding side of
  // preRender): with assertions off, ImGui's recovery closes what the frame
  // left open, the frame is ended without drawing and the settings are
  // restored. Nothing when no frame is open.
  void abandonFrame();
  bool frameOpen() const { return frameOpen_; }
  // Keeps resource (a texture an image draw names, say) alive until the open
  // UI frame is drawn by postRender, abandoned or shut down, then drops it.
  // False, holding nothing, when no manager has a UI frame open.
  static bool holdUntilDrawn(std::shared_ptr<const void> resource);

  void draculaTheme();
  // The theme's accent (separators, the docking preview), for what must stand
  // out against the panels' near-black rows: the selected scene tree row.
  static constexpr ImVec4 kAccent{0.44f, 0.37f, 0.61f, 1.0f};

  // Test seam: runs after the backends' new-frame step and before
  // ImGui::NewFrame, so events it queues (AddMousePosEvent, AddKeyEvent, ...)
  // come after the backend's own in ImGui's queue and win. Empty: none.
  void setFrameInputHook(std::function<void()> hook) { frameInputHook_ = std::move(hook); }

 private:
  float fontSize = 12.0f;
  UILayoutMode layoutMode = UILayoutMode::VIEWER;
  bool layoutBuilt = false;
  std::vector<std::unique_ptr<Panel>> panels;

  void createContexts();
  void saveSettings();

  std::string settingsFile_;
  bool settingsSaveFailed_ = false;
  bool initialized_ = false;
  bool backends_ = false;
  std::function<void()> frameInputHook_;
  bool frameOpen_ = false;
  std::unique_ptr<ImGuiErrorRecoveryState> frameState_;
  std::vector<std::shared_ptr<const void>> frameResources_;
  inline static PanelManager* frameOwner_ = nullptr;  // the manager whose frame is open
  void _releaseFrameResources();
};

}  // namespace HX
