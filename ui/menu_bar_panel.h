#pragma once
// The editor's main menu bar ("Menu Bar", not a window): File, Add (camera,
// directional, point and spot lights under fresh paths), Settings, View
// (layout mode, panel toggles, dock reset), Help, and at the right the three
// layout buttons and the frame-rate readout. Holds the App without owning
// it; loop thread only, inside the UI frame. A scene call that throws is
// caught and shown as disabled text.

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

#include "ui/panel.h"

namespace HX {
class App;
namespace Scene {
class Prim;
class SceneBackend;
enum class LightType : int32_t;
}  // namespace Scene

// `base` when no prim has that path, else the first free `base` + "_<n>",
// n = 1, 2, ... (a freed lower number is reused). Null backend: `base`.
std::string nextScenePath(Scene::SceneBackend* backend, const std::string& base);
// Adds a light prim under "/lights/<directional|point|spot>[_n]" with the
// menu's default record and selects it; nothing without an App or scene.
void addLightPrim(App* app, Scene::LightType type);
// Adds a camera prim at the editor camera's eye, looking along its view,
// and selects it; nothing without an App or scene.
void addCameraPrim(App* app);
// Turns the prim to look along `forward` with `up` as up (world frame);
// zero or parallel vectors leave it unchanged.
void setCameraWorldOrientation(Scene::Prim& prim, const glm::vec3& forward, const glm::vec3& up);

class MenuBarPanel : public Panel {
 public:
  explicit MenuBarPanel(App* app);
  void buildPanel() override;

  App* app;

 private:
  void drawMenus();
  void drawRightCluster();
};

}  // namespace HX
