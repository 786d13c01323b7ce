#pragma once
// The editor's "Viewport" window: the App's presented main-view image over
// the whole panel (the App renders it at the panel's size), with a toolbox of the three interaction modes, the camera
// label, the view-orientation widget orbiting the viewer camera, and the
// App's selection gizmo on top. Each draw records where the image lies, and
// whether the pointer is over it or on the widget, into the App's
// ViewportPanelState, which drives the App's viewport input, picking NDC and
// gizmo suppression. Drawn in the EDITOR layout only; starts closed. Screen
// coordinates, pixels. Loop thread; holds the App and camera without owning
// them; never throws.

#include <string>

#include <imgui.h>

#include "ui/panel.h"
#include "ui/view_orientation_widget.h"

namespace HX {

class App;
class Camera;

class ViewportPanel : public Panel {
 public:
  ViewportPanel(App* app, Camera* camera, std::string title, std::string cameraLabel);
  void setCameraLabel(std::string label) { cameraLabel = std::move(label); }
  void buildPanel() override;

  App* app;
  Camera* camera;
  std::string cameraLabel;
  ImVec2 regionPos{0, 0};
  ImVec2 regionSize{0, 0};
  ImVec2 imagePos{0, 0};  // the drawn image; the region when none is drawn
  ImVec2 imageSize{0, 0};
  bool hovered = false;
  bool focused = false;
  bool viewWidgetActive = false;
  UI::ViewOrientationWidget viewWidget;

 private:
  void buildToolbox();
  void buildViewWidget();
  void publishState();
};

}  // namespace HX
