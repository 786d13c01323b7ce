#pragma once
// The editor-UI names of the module: the MotionSequencerPanel class on the
// root module, and the file dialog and timeline functions that bind_imgui
// registers at their places in the imgui submodule. Also the UI-frame check
// every drawing binding makes before it reaches Dear ImGui, which aborts the
// process on a call outside a frame.
#include <pybind11/pybind11.h>

struct ImGuiContext;

namespace HX::Python {

namespace py = pybind11;

// The open UI frame's context; otherwise RuntimeError "<owner>.<function>
// called outside the UI frame: ...".
ImGuiContext& requireUiFrame(const char* owner, const char* function);

void bind_motion_sequencer_panel(py::module_& m);  // MotionSequencerPanel
void bind_imgui_file_dialogs(py::module_& ui);     // open_file_dialog ... close_file_dialog
void bind_imgui_timelines(py::module_& ui);        // motion_sequencer, motion_sequencer_resizable

}  // namespace HX::Python
