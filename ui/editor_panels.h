#pragma once
// The editor's seven panels added to an App's panel manager, in drawing
// order: "Menu Bar", "Viewport" (the viewer camera, labelled "Main Camera"),
// "Camera View", "Scene", "Performance", "Renderer Debug", "Inspector".
// `installEditorPanels` makes every App initialised after it add them at
// its "panels" step.

namespace HX {
class App;
class Panel;
class PanelManager;

// Returns the viewport panel, which the App keeps for its pointer rules.
Panel* addEditorPanels(App& app, PanelManager& manager);
void installEditorPanels();

}  // namespace HX
