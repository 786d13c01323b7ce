#pragma once
// The editor's "Renderer Debug" window: live controls over the App's and the
// renderer's display settings (wireframe, ground and background, interaction
// mode and camera speed, post-processing, the selection outline, the
// directional light, shadows, culling diagnostics) and previews of the shadow
// maps. Keeps no settings between frames (only the width of its label
// column): every control reads its setting from
// its owner each frame and writes changes straight back, so edits made
// elsewhere show at once. Sliders and drags clamp typed-in values to their
// ranges. Loop thread only; holds the App without owning it; never throws.

#include "ui/label_column.h"
#include "ui/panel.h"

namespace HX {

class App;

class RendererDebugPanel : public Panel {
 public:
  explicit RendererDebugPanel(App* app);
  void buildPanel() override;

  App* app;

 private:
  void buildControls();
  void buildPostProcessing();
  void buildSelection();
  void buildRasterizerSections();

  UI::LabelColumn labels_;
};

}  // namespace HX
