#pragma once
// The "Scene" window: the application's prims as a two-column tree (name
// with a visibility box, type), selection by click, and deletion of a prim
// subtree through a guarded context menu and the "Delete Prim" modal. Also
// the prim rules the other panels share: type labels, the resource
// namespace and the subtree guards. Loop thread only, inside the UI frame;
// holds the App without owning it; a scene call that throws is caught and
// shown as disabled text.

#include <cstdint>
#include <string>

#include "ui/panel.h"

namespace HX {
class App;
namespace Scene {
class Prim;
enum class PrimType : int32_t;
}  // namespace Scene
}  // namespace HX

namespace HX {

// "Root", "Xform", "Mesh", "MeshInstance", "Camera", "Light", "Resource",
// else "Unknown".
const char* primTypeLabel(Scene::PrimType type);
// "/.Resources" itself or a path below it.
bool isResourceNamespacePath(const std::string& path);
inline constexpr const char* kEngineLightPath = "/lights/default_directional";

// Each walks the prim and every descendant, active in the hierarchy or not:
// an inactive prim is still owned by the engine, mirrored or fed externally.
bool subtreeHasEngineOwnedPrim(Scene::Prim& prim);
bool subtreeHasResourceNamespacePrim(Scene::Prim& prim);
bool subtreeHasExternalPrim(const App* app, Scene::Prim& prim);
// Whether the prim is registered with the rasteriser and fed externally.
bool primIsExternal(const App* app, const Scene::Prim& prim);

// Why the prim's subtree may not be deleted, or null when it may.
const char* deletionBlocker(const App* app, Scene::Prim& prim);

class ScenePanel : public Panel {
 public:
  explicit ScenePanel(App* app);
  void buildPanel() override;

  App* app;
  std::string pendingDeletePath;
  bool openDeletePopup = false;

 private:
  void drawRow(Scene::Prim& prim);
  void drawDeleteModal();
};

}  // namespace HX
