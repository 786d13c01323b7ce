// Scene cameras (the active one by path, its sync into sceneViewCamera and
// its offscreen preview) and the per-frame editor overlays: camera glyphs
// and frustum, the selected light's wire shape, the "REC" badge and the
// keyboard and mouse help window.

#include <stdexcept>

#include "app/app.h"
#include "scene/prim.h"

namespace HX {

Scene::Prim* App::activeSceneCameraPrim() const {
  if (!scene || activeSceneCameraPath_.empty()) return nullptr;
  return scene->getPrimAtPath(activeSceneCameraPath_);
}

bool App::setActiveSceneCamera(Scene::Prim* /*prim*/) { throw std::logic_error("not built yet"); }
bool App::syncActiveSceneCameraView() { return false; }
Backend::Texture* App::renderActiveSceneCameraPreview(int /*w*/, int /*h*/, float /*aspect*/) { return nullptr; }
void App::renderSelectedCameraOverlay() {}
void App::renderSelectedLightOverlay() {}
void App::renderRecordingIndicator() {}
void App::renderShortcutHelp() {}

}  // namespace HX
