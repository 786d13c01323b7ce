/*
 * Builds the editor's panels and hands each one to the panel manager, which takes ownership. An
 * App reaches this code through the factory pointer that installEditorPanels registers.
 */
#include "ui/editor_panels.h"

#include <memory>

#include "app/app.h"
#include "ui/camera_view_panel.h"
#include "ui/inspector_panel.h"
#include "ui/menu_bar_panel.h"
#include "ui/panel_manager.h"
#include "ui/performance_panel.h"
#include "ui/renderer_debug_panel.h"
#include "ui/scene_panel.h"
#include "ui/viewport_panel.h"

namespace HX {

Panel* addEditorPanels(App& app, PanelManager& manager) {
  manager.addPanel(std::make_unique<MenuBarPanel>(&app));
  auto viewport = std::make_unique<ViewportPanel>(&app, &app.getCamera(), "Viewport", "Main Camera");
  // Taken before the move, which leaves the unique_ptr empty. The pointer is good only while the
  // manager keeps the panel.
  Panel* viewportPanel = viewport.get();
  manager.addPanel(std::move(viewport));
  manager.addPanel(std::make_unique<CameraViewPanel>(&app, "Camera View"));
  manager.addPanel(std::make_unique<ScenePanel>(&app));
  manager.addPanel(std::make_unique<PerformancePanel>(&app));
  manager.addPanel(std::make_unique<RendererDebugPanel>(&app));
  manager.addPanel(std::make_unique<InspectorPanel>(&app));
  return viewportPanel;
}

void installEditorPanels() { App::setPanelFactory(&addEditorPanels); }

}  // namespace HX
