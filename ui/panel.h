#pragma once
// The base of every editor panel: a titled Dear ImGui window that the panel
// manager owns, keeps in drawing order and asks to draw itself once per UI
// frame while `open` is set. The title is the panel's identity for lookups
// and docking. Panel destructors run after the ImGui contexts are gone and
// must not call ImGui.

#include <string>

namespace HX {

class Panel {
 public:
  virtual ~Panel() = default;
  // Draws the panel's window inside the open UI frame.
  virtual void buildPanel() = 0;

  std::string title;
  bool open = true;
};

}  // namespace HX
