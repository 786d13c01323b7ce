#pragma once
// An App in its own window on the test display (1280 x 720, llvmpipe, a fake
// clock for the App and for ImGui) with the panels a factory adds. Input
// arrives through the GLFW callbacks the ImGui backend installed, as GLFW
// would deliver it, one change per frame (ImGui's queue trickles). Items are
// found by probe frames: UI-only frames (no GL drawing) that move ImGui's
// pointer and record what it reports hovered.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "bare_editor_ui.h"
#include "gl_test_context.h"
#include "test_support.h"

namespace HX::Test {

class AppWindowUi {
 public:
  struct FakeClock {
    static inline double now = 100.0;
    static double read() { return now; }
    static void sleep(int ms) { now += ms / 1000.0; }
  };

  // Fails the current test (and leaves `app` null) when no display or App
  // can be had.
  explicit AppWindowUi(App::PanelFactory panels) {
    std::string error;
    if (!ensureGlfw(&error)) {
      ADD_FAILURE() << error;
      return;
    }
    stageAppAssets(dir.path());
    FakeClock::now = 100.0;
    App::setPanelFactory(panels);
    app = std::make_unique<App>();
    app->setSystemHooks({FakeClock::read, FakeClock::sleep, glfwGetKey});
    app->initialize(1280, 720, false, UpAxis::Y, Backend::BackendType::OPENGL, Scene::BackendType::NATIVE, true);
    if (!app->isInitialized()) {
      ADD_FAILURE() << "the App did not initialise";
      app.reset();
      return;
    }
    keepLoadedLibrariesMapped();
    ImGui::GetIO().IniFilename = nullptr;
    window = app->getWindow().glfwWindow;
    app->getPanelManager().setFrameInputHook(fixedStep);
    frames(3);
  }
  ~AppWindowUi() {
    app.reset();
    App::setPanelFactory(nullptr);
    unsetenv("HALVEX_ASSETS_ROOT");
  }
  AppWindowUi(const AppWindowUi&) = delete;
  AppWindowUi& operator=(const AppWindowUi&) = delete;

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      FakeClock::now += 1.0 / 60.0;
      app->renderFrameOnce();
    }
  }
  void move(ImVec2 p) {
    ImGui_ImplGlfw_CursorPosCallback(window, p.x, p.y);
    frames(1);
  }
  void press(bool down, int button = GLFW_MOUSE_BUTTON_LEFT) {
    ImGui_ImplGlfw_MouseButtonCallback(window, button, down ? GLFW_PRESS : GLFW_RELEASE, 0);
    frames(1);
  }
  void click(ImVec2 p) {
    move(p);
    press(true);
    press(false);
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

  // The distinct items hovered along a→b in probe frames, in order, each
  // with the midpoint of its stretch.
  std::vector<std::pair<ImGuiID, ImVec2>> itemsAlong(ImVec2 a, ImVec2 b) {
    std::vector<std::pair<ImGuiID, ImVec2>> items;
    PanelManager& m = app->getPanelManager();
    ImGuiID current = 0;
    ImVec2 start{}, last{};
    const int n = static_cast<int>(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)));
    for (int i = 0; i <= n; ++i) {
      const float t = n ? static_cast<float>(i) / n : 0.0f;
      const ImVec2 p(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
      m.setFrameInputHook([p] {
        fixedStep();
        ImGui::GetIO().AddMousePosEvent(p.x, p.y);
      });
      m.preRender();
      m.render();
      ImGui::EndFrame();
      const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
      if (id != current) {
        if (current) items.emplace_back(current, ImVec2((start.x + last.x) * 0.5f, (start.y + last.y) * 0.5f));
        current = id;
        start = p;
      }
      last = p;
    }
    m.setFrameInputHook(fixedStep);
    if (current) items.emplace_back(current, ImVec2((start.x + last.x) * 0.5f, (start.y + last.y) * 0.5f));
    return items;
  }
  // The midpoint of item `id` along a→b; (-1, -1) when it is not there.
  ImVec2 find(ImGuiID id, ImVec2 a, ImVec2 b) {
    for (const auto& [itemId, mid] : itemsAlong(a, b))
      if (itemId == id) return mid;
    return ImVec2(-1, -1);
  }

  static void fixedStep() { ImGui::GetIO().DeltaTime = 1.0f / 60.0f; }

  TempDir dir;
  std::unique_ptr<App> app;
  GLFWwindow* window = nullptr;
};

}  // namespace HX::Test
