#pragma once
// Runs a panel's body so that a scene call that throws never escapes the UI
// frame: ImGui's stacks (IDs, tables, trees, disabled blocks, colours,
// popups and menus) are unwound to where the body began, quietly, and the
// error text is shown as disabled text in the panel instead. Call inside an
// open window (or menu bar) of the current frame.

#include <exception>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

namespace HX::UI {

template <class Body>
void guardedPanelBody(Body&& body) {
  ImGuiErrorRecoveryState state;
  ImGui::ErrorRecoveryStoreState(&state);
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    ImGuiIO& io = ImGui::GetIO();
    const bool asserts = io.ConfigErrorRecoveryEnableAssert;
    const bool log = io.ConfigErrorRecoveryEnableDebugLog;
    const bool tooltip = io.ConfigErrorRecoveryEnableTooltip;
    io.ConfigErrorRecoveryEnableAssert = io.ConfigErrorRecoveryEnableDebugLog = io.ConfigErrorRecoveryEnableTooltip =
        false;
    ImGui::ErrorRecoveryTryToRecoverWindowState(&state);
    io.ConfigErrorRecoveryEnableAssert = asserts;
    io.ConfigErrorRecoveryEnableDebugLog = log;
    io.ConfigErrorRecoveryEnableTooltip = tooltip;
    ImGui::TextDisabled("%s", e.what());
  }
}

}  // namespace HX::UI
