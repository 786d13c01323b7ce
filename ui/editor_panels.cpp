#include "ui/editor_panels.h"

#include <memory>

#include "app/app.h"
#include "ui/inspector_panel.h"
#include "ui/menu_bar_panel.h"
#include "ui/panel_manager.h"
#include "ui/scene_panel.h"

namespace HX {

Panel* addEditorPanels(App& app, PanelManager& manager) {
  manager.addPanel(std::make_unique<MenuBarPanel>(&app));
  manager.addPanel(std::make_unique<ScenePanel>(&app));
  manager.addPanel(std::make_unique<InspectorPanel>(&app));
  return nullptr;
}

void installEditorPanels() { App::setPanelFactory(&addEditorPanels); }

}  // namespace HX
