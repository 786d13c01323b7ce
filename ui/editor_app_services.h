#pragma once
// The application services the editor panels use that the App does not
// offer as public members yet: reading and setting the current selection,
// removing a prim subtree with its renderables, the active scene camera and
// the shortcut-help flag. They work on the App's own state (the same fields
// its input layer and overlay read), so panels and the App agree on one
// selection. Loop thread only, inside or outside the UI frame. Scene errors
// propagate (the panels catch them).

#include <string>

#include "render/renderable_types.h"

namespace HX {
class App;
namespace Scene {
class Prim;
}
}  // namespace HX

namespace HX::UI {

const RayPickResult& currentSelection(const App& app);
// The selected prim, or null (no selection, or a picked instance without one).
Scene::Prim* selectedPrim(const App& app);
// Selects `prim`; a null prim, or one whose selection component forbids
// selecting, clears the selection.
void selectPrim(App& app, Scene::Prim* prim);
// Removes the prim at `path` and its subtree with their renderables; clears
// the selection when it lay inside and the active scene camera when its prim
// did. False when no prim has that path (or it is the root).
bool removePrim(App& app, const std::string& path);

void setActiveSceneCamera(App& app, const Scene::Prim& prim);
void clearActiveSceneCamera(App& app);

bool& shortcutHelpFlag(App& app);

}  // namespace HX::UI
