#include "ui/label_column.h"

#include <algorithm>

#include <imgui.h>

namespace HX::UI {

void LabelColumn::beginFrame() {
  widestLast_ = widestNow_;
  widestNow_ = 0.0f;
}

std::string LabelColumn::item(const char* label, float minWidgetFonts) {
  const float text = ImGui::CalcTextSize(label, nullptr, true).x;
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float least = minWidgetFonts * ImGui::GetFontSize();
  // Only labels that can stand beside a widget widen the column; a longer
  // one goes above its widget and leaves the others their width.
  if (text + spacing + least <= avail) widestNow_ = std::max(widestNow_, text);
  const float shared = std::max(avail - widestLast_ - spacing, least);
  if (text + spacing + shared <= avail) {
    ImGui::SetNextItemWidth(shared);
    return label;
  }
  ImGui::TextUnformatted(label);
  ImGui::SetNextItemWidth(-FLT_MIN);
  return std::string("##") + label;
}

}  // namespace HX::UI
