#pragma once
// An App with a native scene and no window, its panel manager on a bare
// Dear ImGui context (no GL): display size, fixed delta time, the default
// font atlas built up front, input through ImGui's event API across frames
// (a button change after a move waits a frame, as ImGui's queue trickles).
// Items are found by moving the pointer along a line and recording what
// ImGui reports hovered, so tests click what a user would see.

#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "gl_test_context.h"
#include "scene/prim.h"
#include "scene/scene_factory.h"
#include "ui/panel.h"
#include "ui/panel_manager.h"

namespace HX::Test {

// Without a display GLFW loads libX11, fails to connect and unloads it
// again, leaving the connection attempt's blocks unreachable; kept loaded
// (before the App's window is tried), they stay reachable from its data.
struct X11KeptLoaded {
  X11KeptLoaded() { dlopen("libX11.so.6", RTLD_NOW | RTLD_NODELETE); }
};

// The App's scene (native) and resource manager without initialize.
class SceneOnlyApp : private X11KeptLoaded, public App {
 public:
  SceneOnlyApp() {
    scene = Scene::SceneFactory::createBackend(Scene::BackendType::NATIVE);
    resourceManager.bindScene(scene.get());
  }
  ~SceneOnlyApp() override { resourceManager.bindScene(nullptr); }
};

// The distinct items hovered at n + 1 even steps along a→b, in order, each
// with the midpoint of its stretch; `hoveredAt(p)` puts the pointer at p and
// returns the item ImGui then reports hovered (0 for none).
template <class HoveredAt>
std::vector<std::pair<ImGuiID, ImVec2>> hoveredItemsAlong(ImVec2 a, ImVec2 b, int n, HoveredAt&& hoveredAt) {
  std::vector<std::pair<ImGuiID, ImVec2>> items;
  ImGuiID current = 0;
  ImVec2 start{};
  ImVec2 last{};
  for (int i = 0; i <= n; ++i) {
    const float t = n ? static_cast<float>(i) / n : 0.0f;
    const ImVec2 p(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
    const ImGuiID id = hoveredAt(p);
    if (id != current) {
      if (current) items.emplace_back(current, ImVec2((start.x + last.x) * 0.5f, (start.y + last.y) * 0.5f));
      current = id;
      start = p;
    }
    last = p;
  }
  if (current) items.emplace_back(current, ImVec2((start.x + last.x) * 0.5f, (start.y + last.y) * 0.5f));
  return items;
}

// A plain window of a title the editor's layout places (panels of other
// libraries in layout tests).
class StubWindowPanel : public Panel {
 public:
  explicit StubWindowPanel(const char* t, bool o = true) {
    title = t;
    open = o;
  }
  void buildPanel() override {
    ImGui::Begin(title.c_str(), &open, 0);
    ImGui::End();
  }
};

// A window whose body the test supplies.
class LambdaPanel : public Panel {
 public:
  LambdaPanel(const char* t, std::function<void()> body) : body_(std::move(body)) { title = t; }
  void buildPanel() override {
    if (ImGui::Begin(title.c_str(), &open, 0)) body_();
    ImGui::End();
  }

 private:
  std::function<void()> body_;
};

class BareEditorUi {
 public:
  explicit BareEditorUi(int width = 1280, int height = 720) : app(std::make_unique<SceneOnlyApp>()) {
    pinGlLibraries();
    manager().initWithoutBackends();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // parallel runs share no imgui.ini
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
  }
  PanelManager& manager() { return app->getPanelManager(); }
  Scene::SceneBackend& scene() { return *app->getScene(); }

  // One UI frame; `input` runs before NewFrame and may queue events.
  void frame(const std::function<void()>& input = {}) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    manager().setFrameInputHook(input);
    manager().preRender();
    if (logging_) ImGui::LogToBuffer(0);  // trees stay as the user left them
    manager().render();
    if (logging_) {
      log_ = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    }
    manager().postRender();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // The text the next frame draws, through ImGui's logging.
  std::string frameText() {
    logging_ = true;
    frame();
    logging_ = false;
    return log_;
  }

  // Moves and sizes a floating window (OVERLAY), then lets it settle.
  void placeWindow(const char* title, ImVec2 pos, ImVec2 size) {
    ImGui::SetWindowPos(title, pos);
    ImGui::SetWindowSize(title, size);
    frames(2);
  }

  void moveTo(ImVec2 p) {
    frame([p] { ImGui::GetIO().AddMousePosEvent(p.x, p.y); });
  }
  void button(int b, bool down) {
    frame([b, down] { ImGui::GetIO().AddMouseButtonEvent(b, down); });
  }
  void click(ImVec2 p, int b = 0) {
    moveTo(p);
    button(b, true);
    button(b, false);
  }
  void doubleClick(ImVec2 p) {
    moveTo(p);
    button(0, true);
    button(0, false);
    button(0, true);
    button(0, false);
  }
  void key(ImGuiKey k) {
    frame([k] { ImGui::GetIO().AddKeyEvent(k, true); });
    frame([k] { ImGui::GetIO().AddKeyEvent(k, false); });
  }
  // Ctrl+click turns a slider or drag into a text field (its text all
  // selected); `text` replaces it and Enter commits it.
  void ctrlClickType(ImVec2 p, const char* text) {
    moveTo(p);
    frame([] { ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true); });
    button(0, true);
    button(0, false);
    frame([] { ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false); });
    frame([text] { ImGui::GetIO().AddInputCharactersUTF8(text); });
    key(ImGuiKey_Enter);
    frame();
  }
  // Opens a tree node or collapsing header of `window` by its id.
  static void openNode(ImGuiWindow* window, ImGuiID id) { window->StateStorage.SetInt(id, 1); }
  void drag(ImVec2 from, ImVec2 to, int steps) {
    moveTo(from);
    button(0, true);
    for (int i = 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / steps;
      moveTo(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
    }
    button(0, false);
  }

  // Midpoints of the distinct items hovered along the segment a→b, in order.
  std::vector<ImVec2> itemsAlong(ImVec2 a, ImVec2 b, float step = 1.0f) {
    std::vector<ImVec2> mids;
    for (const auto& item : itemIdsAlong(a, b, step)) mids.push_back(item.second);
    return mids;
  }
  std::vector<std::pair<ImGuiID, ImVec2>> itemIdsAlong(ImVec2 a, ImVec2 b, float step = 1.0f) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const int n = static_cast<int>(std::sqrt(dx * dx + dy * dy) / step);
    return hoveredItemsAlong(a, b, n, [this](ImVec2 p) {
      moveTo(p);
      return ImGui::GetCurrentContext()->HoveredId;
    });
  }
  // The midpoint of the item `id` hovered along a→b; (-1, -1) when none.
  ImVec2 findItem(ImGuiID id, ImVec2 a, ImVec2 b) {
    const auto found = itemIdsAlong(a, b);
    for (const auto& [itemId, mid] : found)
      if (itemId == id) return mid;
    return ImVec2(-1, -1);
  }
  // Items down the middle (or at `x` from the left) of a window's inner rect.
  std::vector<ImVec2> itemsInWindow(ImGuiWindow* window, float x = -1.0f) {
    const ImRect r = window->InnerRect;
    const float px = x < 0.0f ? (r.Min.x + r.Max.x) * 0.5f : r.Min.x + x;
    // Clear of the borders, whose resize zones are items too.
    return itemsAlong(ImVec2(px, r.Min.y + 1.0f), ImVec2(px, r.Max.y - 8.0f));
  }
  // The id a widget labelled `label` gets in `window` under the pushed ids
  // `scopes` (strings as PushID(const char*)), and of its component `part`
  // for multi-component widgets (DragFloat3: 0, 1, 2).
  static ImGuiID widgetId(ImGuiWindow* window, std::initializer_list<const char*> scopes, const char* label,
                          int part = -1) {
    ImGuiID seed = window->ID;
    for (const char* s : scopes) seed = ImHashStr(s, 0, seed);
    ImGuiID id = ImHashStr(label, 0, seed);
    if (part >= 0) id = ImHashData(&part, sizeof part, id);
    return id;
  }
  // The topmost open popup's window.
  static ImGuiWindow* topPopup() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
  }

  std::unique_ptr<SceneOnlyApp> app;

 private:
  bool logging_ = false;
  std::string log_;
};

}  // namespace HX::Test
