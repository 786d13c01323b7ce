#pragma once
// The editor's standard panels added to an App's panel manager, in drawing
// order: the menu bar, the scene tree and the inspector (the viewport,
// camera view, performance and renderer debug panels join them from their
// own library). `installEditorPanels` makes every App initialised after it
// add them at its "panels" step.

namespace HX {
class App;
class Panel;
class PanelManager;

// Returns the viewport panel when one was added (none here: null).
Panel* addEditorPanels(App& app, PanelManager& manager);
void installEditorPanels();

}  // namespace HX
