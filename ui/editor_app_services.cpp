#include "ui/editor_app_services.h"

#include <vector>

#include "app/app.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "scene/selection_component.h"

namespace HX::UI {

namespace {

// Names the App's protected state through member pointers formed in a
// derived class (the one access a derived class grants to any App object),
// so this stand-in needs no change to the App until it offers these services.
struct AppState : App {
  static constexpr RayPickResult App::* kSelection = &AppState::selection;
  static constexpr std::string App::* kActiveCamera = &AppState::activeSceneCameraPath_;
  static constexpr bool App::* kShortcutHelp = &AppState::shortcutHelpVisible;
};

bool isInside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

}  // namespace

const RayPickResult& currentSelection(const App& app) { return app.*AppState::kSelection; }

Scene::Prim* selectedPrim(const App& app) {
  const RayPickResult& s = currentSelection(app);
  return s.hit ? s.prim : nullptr;
}

void selectPrim(App& app, Scene::Prim* prim) {
  RayPickResult& s = app.*AppState::kSelection;
  s = RayPickResult{};
  if (!prim) return;
  if (auto sel = prim->getSelectionComponent(); sel && !sel->isSelectable()) return;
  s.hit = true;
  s.prim = prim;
  if (Rasterizer* r = app.getRasterizer()) r->getPrimTransformSource(prim, s.transform_source);
}

bool removePrim(App& app, const std::string& path) {
  Scene::SceneBackend* backend = app.getScene();
  if (!backend || path.empty() || path == "/") return false;
  Scene::Prim* prim = backend->getPrimAtPath(path);
  if (!prim) return false;
  std::vector<Scene::Prim*> subtree;
  // Every descendant, active or not: an inactive prim still has renderables.
  std::vector<Scene::Prim*> stack{prim};
  while (!stack.empty()) {
    Scene::Prim* p = stack.back();
    stack.pop_back();
    subtree.push_back(p);
    for (Scene::Prim* c : p->getChildren()) stack.push_back(c);
  }
  RayPickResult& s = app.*AppState::kSelection;
  for (Scene::Prim* p : subtree)
    if (s.prim == p) s = RayPickResult{};
  if (Rasterizer* r = app.getRasterizer())
    for (Scene::Prim* p : subtree) r->removePrim(p);
  std::string& camera = app.*AppState::kActiveCamera;
  if (!camera.empty() && isInside(camera, path)) camera.clear();
  return backend->removePrim(path);
}

void setActiveSceneCamera(App& app, const Scene::Prim& prim) { app.*AppState::kActiveCamera = prim.getPath(); }

void clearActiveSceneCamera(App& app) { (app.*AppState::kActiveCamera).clear(); }

bool& shortcutHelpFlag(App& app) { return app.*AppState::kShortcutHelp; }

}  // namespace HX::UI
