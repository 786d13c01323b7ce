#pragma once
// Lays out the "widget, then its label" rows of one window so that every
// label is shown whole, however narrow the window is docked: the widgets
// share one width, what the widest label of the previous frame leaves of the
// window (but never less than a minimum), and a label that does not fit
// beside that width goes on its own line above a full-width widget. Loop
// thread, inside the window being drawn; never throws.

#include <string>

namespace HX::UI {

class LabelColumn {
 public:
  // Call once per frame before the window's first row.
  void beginFrame();
  // Sets the next item's width and returns the label to draw it with: the
  // label itself, or "##" + label when the label was drawn above it.
  // `minWidgetFonts` is the widget's least width in font sizes.
  std::string item(const char* label, float minWidgetFonts = 6.0f);

 private:
  float widestLast_ = 0.0f;  // px, the widest label of the previous frame
  float widestNow_ = 0.0f;
};

}  // namespace HX::UI
