// MotionSequencerPanel, and the imgui submodule's file dialogs and one-track
// timelines: thin forwards to the editor's panel, file dialog service and
// timeline widget. Clamping and validation are the engine's; the bindings
// only refuse calls that would reach Dear ImGui outside a UI frame.
#include "python/bind_ui.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>
#include <pybind11/stl.h>

#include "app/app.h"
#include "ui/file_dialog_service.h"
#include "ui/motion_sequencer_panel.h"
#include "ui/timeline_sequencer.h"

namespace HX::Python {

ImGuiContext& requireUiFrame(const char* owner, const char* function) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr || !context->WithinFrameScope)
    throw std::runtime_error(std::string(owner) + "." + function +
                             " called outside the UI frame: UI calls run only in the pre_render and render hooks "
                             "while the UI is shown");
  return *context;
}

namespace {

// The App whose window callbacks are registered has its UI hidden, so no UI
// frame opens.
bool uiHiddenByApp() {
  const App* app = App::GLFWCallbackWrapper::_app;
  return app != nullptr && app->isInitialized() && app->isUIHidden();
}

// A float legend width as the widget's int field takes it: truncated toward
// zero, saturated at the int range (a plain cast of inf or 1e30 is
// undefined); NaN gives 0, and the widget clamps the width it keeps anyway.
int truncatedWidth(float width) {
  if (std::isnan(width)) return 0;
  const double t = std::trunc(static_cast<double>(width));
  return static_cast<int>(std::clamp(t, -2147483648.0, 2147483647.0));
}

// One timeline call; `legendWidth` non-null makes the legend resizable and
// receives the width the widget left.
py::tuple motionSequencer(const char* function, const std::string& label, int currentFrame, int frameMin,
                          int frameMax, int firstFrame, bool expanded, int selectedEntry, const std::string& itemLabel,
                          bool fitToContent, float* legendWidth) {
  requireUiFrame("imgui", function);
  if (frameMin > frameMax) {
    frameMax = firstFrame = currentFrame = frameMin;
  } else {
    firstFrame = std::clamp(firstFrame, frameMin, frameMax);
    currentFrame = std::clamp(currentFrame, frameMin, frameMax);
  }
  const int passedFrame = currentFrame;  // clamping the argument is no change

  SingleMotionSequence sequence;
  sequence.frameMin = frameMin;
  sequence.frameMax = frameMax;
  sequence.itemLabel = itemLabel;
  sequence.start = frameMin;
  sequence.end = frameMax;
  UI::SequencerConfig config;
  config.fitToContent = fitToContent;
  if (legendWidth != nullptr) {
    config.legendWidth = truncatedWidth(*legendWidth);
    config.resizableLegendWidth = legendWidth;
    config.minLegendWidth = 96.0f;
  }

  ImGui::PushID(label.c_str());
  const bool reported =
      UI::sequencer(&sequence, &currentFrame, &expanded, &selectedEntry, &firstFrame, UI::CHANGE_FRAME, config);
  ImGui::PopID();
  currentFrame = std::clamp(currentFrame, frameMin, frameMax);
  firstFrame = std::clamp(firstFrame, frameMin, frameMax);
  const bool changed = currentFrame != passedFrame || reported;
  if (legendWidth != nullptr)
    return py::make_tuple(changed, currentFrame, firstFrame, expanded, selectedEntry, *legendWidth);
  return py::make_tuple(changed, currentFrame, firstFrame, expanded, selectedEntry);
}

}  // namespace

void bind_imgui_file_dialogs(py::module_& ui) {
  // Opening and closing need no UI frame: the service opens the modal at the
  // next display call.
  ui.def(
      "open_file_dialog",
      [](const std::string& key, const std::string& title, const std::string& filters, const std::string& path) {
        FileDialogService::instance().openFile(key, title, filters, path);
      },
      py::arg("key"), py::arg("title"), py::arg("filters"), py::arg("path") = ".");
  ui.def(
      "open_save_dialog",
      [](const std::string& key, const std::string& title, const std::string& filters, const std::string& path,
         const std::string& fileName) { FileDialogService::instance().openSave(key, title, filters, path, fileName); },
      py::arg("key"), py::arg("title"), py::arg("filters"), py::arg("path") = ".", py::arg("file_name") = "");
  ui.def(
      "open_directory_dialog",
      [](const std::string& key, const std::string& title, const std::string& path) {
        FileDialogService::instance().openDirectory(key, title, path);
      },
      py::arg("key"), py::arg("title"), py::arg("path") = ".");
  ui.def(
      "display_file_dialog",
      [](const std::string& key) {
        requireUiFrame("imgui", "display_file_dialog");
        const FileDialogResult result = FileDialogService::instance().display(key);
        return py::make_tuple(result.finished, result.path ? py::cast(*result.path) : py::none());
      },
      py::arg("key"),
      "Render one open dialog and return (finished, selected_path). The path is None while pending or after "
      "cancellation.");
  ui.def("close_file_dialog", [] { FileDialogService::instance().close(); });
}

void bind_imgui_timelines(py::module_& ui) {
  ui.def(
      "motion_sequencer",
      [](const std::string& label, int currentFrame, int frameMin, int frameMax, int firstFrame, bool expanded,
         int selectedEntry, const std::string& itemLabel, bool fitToContent) {
        return motionSequencer("motion_sequencer", label, currentFrame, frameMin, frameMax, firstFrame, expanded,
                               selectedEntry, itemLabel, fitToContent, nullptr);
      },
      py::arg("label"), py::arg("current_frame"), py::arg("frame_min"), py::arg("frame_max"),
      py::arg("first_frame") = 0, py::arg("expanded") = true, py::arg("selected_entry") = -1,
      py::arg("item_label") = "Motion", py::arg("fit_to_content") = false);
  ui.def(
      "motion_sequencer_resizable",
      [](const std::string& label, int currentFrame, int frameMin, int frameMax, int firstFrame, bool expanded,
         int selectedEntry, const std::string& itemLabel, bool fitToContent, float legendWidth) {
        return motionSequencer("motion_sequencer_resizable", label, currentFrame, frameMin, frameMax, firstFrame,
                               expanded, selectedEntry, itemLabel, fitToContent, &legendWidth);
      },
      py::arg("label"), py::arg("current_frame"), py::arg("frame_min"), py::arg("frame_max"),
      py::arg("first_frame") = 0, py::arg("expanded") = true, py::arg("selected_entry") = -1,
      py::arg("item_label") = "Motion", py::arg("fit_to_content") = false, py::arg("legend_width") = 200.0f);
}

void bind_motion_sequencer_panel(py::module_& m) {
  using Panel = MotionSequencerPanel;
  // No docstring; the program owns the panel and draws it itself, so it is
  // never in the App's panel list.
  py::class_<Panel> panel(m, "MotionSequencerPanel");
  panel.def(py::init<>())
      .def("set_motion", &Panel::setMotion, py::arg("motion_name"), py::arg("num_frames"), py::arg("fps"))
      .def("set_motions", &Panel::setMotions, py::arg("motion_names"), py::arg("num_frames"), py::arg("fps"),
           "Display multiple motion tracks on one shared time axis.")
      .def("clear_motions", &Panel::clearMotions, "Remove every motion track and reset playback state.")
      // Single-argument setters take their value positionally only.
      .def("set_current_time", &Panel::setCurrentTime)
      .def("current_time", &Panel::currentTime)
      .def("duration", &Panel::duration)
      .def("set_playing", &Panel::setPlaying)
      .def("is_playing", &Panel::isPlaying)
      .def("set_loop", &Panel::setLoop)
      .def("loop", &Panel::loop)
      .def("set_time_scale", &Panel::setTimeScale)
      .def("time_scale", &Panel::timeScale)
      .def("set_transparent", &Panel::setTransparent)
      .def("set_overlay", &Panel::setOverlay)
      .def("set_overlay_width_ratio", &Panel::setOverlayWidthRatio)
      .def("set_legend_width", &Panel::setLegendWidth)
      .def("legend_width", &Panel::legendWidth)
      .def("set_ui_scale", &Panel::setUiScale)
      .def("ui_scale", &Panel::uiScale)
      .def("set_folded", &Panel::setFolded)
      .def("set_show_progress_bar", &Panel::setShowProgressBar)
      .def("build_panel", [](Panel& self) {
        // Hiding the UI (H) closes the frame under a program that draws its
        // panel every frame: the panel is then simply not drawn.
        if (uiHiddenByApp()) return;
        requireUiFrame("MotionSequencerPanel", "build_panel");
        self.buildPanel();
      });
}

}  // namespace HX::Python
