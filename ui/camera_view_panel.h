#pragma once
// The editor's "Camera View" window: the scene's camera prims in a combo
// (sorted by path; the choice becomes the App's active scene camera), an
// aspect mode, a capture size mode, and the active camera's preview rendered
// by the App at the panel's size and drawn fitted. The screenshot button
// queues a capture of the preview, taken at the start of the next draw
// (before the preview that frame draws is rendered) and clamped to what the
// device can render. Drawn in the EDITOR layout only; starts closed. Loop
// thread; holds the App without owning it; never throws.

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/panel.h"

namespace HX {

class App;
namespace Scene {
class Prim;
class SceneBackend;
}  // namespace Scene

// The capture size of a mode (0 Panel: the preview's own size; 1 FHD; 2 4K;
// 3 Custom, each side at least 1; anything else FHD).
struct CaptureSize {
  int width;
  int height;
};
CaptureSize captureSizeOf(int captureMode, CaptureSize panel, CaptureSize custom);
// The preview aspect of a mode (0 Free and unknown values: 0; 4 Custom:
// at least 0.01).
float previewAspectOf(int aspectMode, float customAspect);
// `size` scaled down, aspect kept, to at most `maxSide` per side and
// `maxPixels` in all; each side at least App::kMinPreviewSide, the smallest
// preview the App renders (so a side of 1 is raised to it).
CaptureSize limitCaptureSize(CaptureSize size, int maxSide, long long maxPixels);
// Replaces `out` with the CAMERA prims that have a camera component, by
// path (inactive subtrees skipped).
void collectCameraPrims(Scene::SceneBackend& scene, std::vector<Scene::Prim*>& out);

class CameraViewPanel : public Panel {
 public:
  static constexpr long long kMaxCapturePixels = 64LL * 1024 * 1024;

  CameraViewPanel(App* app, std::string title);
  void buildPanel() override;

  App* app;
  ImVec2 imagePos{0, 0};
  ImVec2 imageSize{0, 0};
  int aspectMode = 0;
  float customAspect = 1.7777778f;
  int captureMode = 1;
  int customCaptureWidth = 1920;
  int customCaptureHeight = 1080;
  std::string statusMessage;

 private:
  struct PendingCapture {
    CaptureSize size;
    float aspect;
  };
  void buildBody();
  void takeCapture(const PendingCapture& capture);

  bool capturePending_ = false;
  PendingCapture pending_{};
  std::vector<Scene::Prim*> cameras_;  // rebuilt when the scene's structure moves
  const Scene::SceneBackend* camerasScene_ = nullptr;
  uint64_t camerasStructure_ = ~uint64_t{0};
};

}  // namespace HX
