// The `imgui` submodule: thin immediate-mode forwards to Dear ImGui for
// Python UI code running inside the App's UI frame (the pre_render and render
// hooks while the UI is shown). Dear ImGui aborts the process on a call
// outside a frame or on an unbalanced End/EndChild, so every drawing function
// checks first and raises RuntimeError naming itself instead. Nothing is kept
// between calls but the textures images name, until the frame is drawn; what
// persists lives in Dear ImGui and in the program.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/vec4.hpp>
#include <imgui.h>
#include <imgui_internal.h>
#include <pybind11/stl.h>

#include "backend/graphics_device.h"
#include "python/bind_render_types.h"
#include "python/bind_ui.h"
#include "python/bind_units.h"
#include "python/lifetimes.h"
#include "ui/panel_manager.h"

namespace HX::Python {

namespace {

// Raises RuntimeError in Python with the public function name in front: uiError("end", "called
// ...") reads "imgui.end called ...". Being noreturn, it lets callers continue below the check
// without an else branch.
[[noreturn]] void uiError(const char* function, const char* what) {
  throw std::runtime_error(std::string("imgui.") + function + " " + what);
}

// The check each drawing function makes before it touches Dear ImGui. It also returns the context,
// which `end` and `end_child` use to inspect the window stack.
ImGuiContext& uiFrame(const char* function) { return requireUiFrame("imgui", function); }

// True for a window opened by begin_child. The second test is needed because nested menus also
// carry the ChildWindow flag, though they are popups and must not be closed with EndChild. `end`
// and `end_child` both rely on this to tell which closing call fits the current window.
bool isChildRegion(const ImGuiWindow* window) {
  return (window->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
         (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildMenu)) == 0;
}

// Converts an RGBA colour with components from 0 to 1 into the packed 32-bit form that draw lists
// take. Opaque white, for example, becomes 255 in all four bytes.
ImU32 packed(const glm::vec4& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w)); }

// Draws a slider that turns into a text entry on double-click and returns (changed, value). The
// value is passed in afresh on each call, so the caller must store what is returned; only the
// popup's open state and the text being typed live in Dear ImGui between frames.
py::tuple sliderFloat(const std::string& label, float value, float min, float max) {
  uiFrame("slider_float");
  float v = value;
  bool changed = ImGui::SliderFloat(label.c_str(), &v, min, max, "%.3f", 0);
  // The label is part of the popup's ID, so two sliders in one window do not open each other's
  // popup. The slider "Speed" gets "Edit value##slider_float_Speed".
  const std::string popup = "Edit value##slider_float_" + label;
  // IsItemHovered asks about the last submitted item, so this must come straight after
  // SliderFloat, before any other widget.
  if (ImGui::IsItemHovered(0) && ImGui::IsMouseDoubleClicked(0)) {
    v = value;  // the drag of the double-click frame is discarded
    ImGui::OpenPopup(popup.c_str(), 0);
    // The first press of a double-click may already have moved the slider to the mouse position.
    // The frame therefore reports no change and hands back the caller's value.
    changed = false;
  }
  if (ImGui::BeginPopup(popup.c_str(), 0)) {
    // Focus is requested only on the popup's first frame, so the user can type at once. Asking on
    // every frame would keep pulling the focus back to the field.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere(0);
    ImGui::SetNextItemWidth(160.0f);
    // With EnterReturnsTrue the field reports success on Enter rather than on each keystroke, so a
    // half-typed number is not returned as a change.
    if (ImGui::InputFloat("##slider_float_value", &v, 0.0f, 0.0f, "%.6g", ImGuiInputTextFlags_EnterReturnsTrue)) {
      // Typed values are limited to the slider's range: with min 0 and max 10, entering 12 gives
      // 10 and entering -3 gives 0.
      v = std::min(max, std::max(min, v));
      ImGui::CloseCurrentPopup();
      changed = true;
    }
    // EndPopup belongs inside the branch: it may be called only when BeginPopup returned true.
    ImGui::EndPopup();
  }
  return py::make_tuple(changed, v);
}

// Edits a temporary copy of the text and returns (changed, text). The buffer is rebuilt from
// `value` on each call, so the caller has to pass the returned text back in on the next frame for
// an edit to last.
py::tuple inputText(const std::string& label, const std::string& value, size_t capacity) {
  uiFrame("input_text");
  // A lower bound: the current text is never cut, it just cannot grow.
  std::vector<char> buffer(std::max(capacity, value.size() + 1), '\0');
  // The buffer was zero-filled and is at least one byte longer than the value, so the text stays
  // terminated. A 5-byte value with capacity 3 gets 6 bytes. Capacity counts bytes including the
  // terminator, not characters.
  std::memcpy(buffer.data(), value.data(), value.size());
  const bool changed = ImGui::InputText(label.c_str(), buffer.data(), buffer.size(), 0, nullptr, nullptr);
  // Measures up to the first NUL, so a value with an embedded NUL comes back cut at that point.
  const size_t length = strnlen(buffer.data(), buffer.size());
  // Decodes strictly, so bytes that are not valid UTF-8 raise UnicodeDecodeError instead of being
  // replaced. The call returns a new reference, which reinterpret_steal below takes over without
  // adding another.
  PyObject* text = PyUnicode_DecodeUTF8(buffer.data(), static_cast<Py_ssize_t>(length), "strict");
  if (text == nullptr) throw py::error_already_set();
  return py::make_tuple(changed, py::reinterpret_steal<py::str>(text));
}

// Converts the whole sequence before drawing, so a malformed point raises and leaves nothing half
// drawn. Points are checked even when there are too few to form a polygon.
void drawConvexPolygonFilled(const py::sequence& points, const glm::vec4& color) {
  uiFrame("draw_convex_polygon_filled");
  const size_t n = py::len(points);
  std::vector<ImVec2> vertices;
  vertices.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const py::object point = points[i];
    if (py::len(point) != 2) throw py::value_error("Each polygon point must contain x and y.");
    const float y = point[py::int_(1)].cast<float>();
    const float x = point[py::int_(0)].cast<float>();
    vertices.emplace_back(x, y);
  }
  // Fewer than three points enclose no area and are accepted silently, which lets callers pass an
  // empty list.
  if (vertices.size() >= 3)
    ImGui::GetWindowDrawList()->AddConvexPolyFilled(vertices.data(), static_cast<int>(vertices.size()), packed(color));
}

void coloredButtonStyle(const glm::vec4& c) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(c.x, c.y, c.z, c.w));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                        ImVec4(std::min(1.0f, c.x + 0.1f), std::min(1.0f, c.y + 0.1f), std::min(1.0f, c.z + 0.1f), c.w));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.82f * c.x, 0.82f * c.y, 0.82f * c.z, c.w));
}

}  // namespace

void bind_imgui(py::module_& m) {
  py::module_ ui = m.def_submodule("imgui", "Small Dear ImGui wrapper for Python apps");
  // The flags are exported as plain integers, so Python can combine them with | and pass the
  // result to functions that take an int.
  ui.attr("WindowFlags_None") = static_cast<int>(ImGuiWindowFlags_None);
  ui.attr("WindowFlags_NoTitleBar") = static_cast<int>(ImGuiWindowFlags_NoTitleBar);
  ui.attr("WindowFlags_NoBackground") = static_cast<int>(ImGuiWindowFlags_NoBackground);
  ui.attr("WindowFlags_NoResize") = static_cast<int>(ImGuiWindowFlags_NoResize);
  ui.attr("WindowFlags_NoMove") = static_cast<int>(ImGuiWindowFlags_NoMove);
  ui.attr("WindowFlags_NoScrollbar") = static_cast<int>(ImGuiWindowFlags_NoScrollbar);
  ui.attr("WindowFlags_HorizontalScrollbar") = static_cast<int>(ImGuiWindowFlags_HorizontalScrollbar);

  // Returns false when the window is collapsed or fully clipped. Python must call `end` in that
  // case too; the result only says whether drawing the contents is worthwhile.
  ui.def(
      "begin",
      [](const std::string& name, int flags) {
        uiFrame("begin");
        return ImGui::Begin(name.c_str(), nullptr, flags);
      },
      py::arg("name"), py::arg("flags") = 0);
  ui.def("end", [] {
    ImGuiContext& g = uiFrame("end");
    // The implicit fallback window is always at the bottom of the stack.
    if (g.CurrentWindowStack.Size <= 1) uiError("end", "called without a matching imgui.begin");
    // After begin and begin_child the current window is the child, so `end` is refused until
    // end_child has made the parent current again.
    if (isChildRegion(g.CurrentWindow)) uiError("end", "called while a child region is open: call imgui.end_child first");
    ImGui::End();
  });
  // As with `begin`, the matching end_child is required whatever this returns.
  ui.def(
      "begin_child",
      [](const std::string& id, float width, float height, bool border, int flags) {
        uiFrame("begin_child");
        return ImGui::BeginChild(id.c_str(), ImVec2(width, height), border ? ImGuiChildFlags_Borders : 0, flags);
      },
      py::arg("id"), py::arg("width") = 0.0f, py::arg("height") = 0.0f, py::arg("border") = false,
      py::arg("flags") = 0);
  ui.def("end_child", [] {
    ImGuiContext& g = uiFrame("end_child");
    // Refuses both an empty stack and a current window opened by `begin`, so a stray end_child
    // cannot close a normal window.
    if (g.CurrentWindowStack.Size <= 1 || !isChildRegion(g.CurrentWindow))
      uiError("end_child", "called without a matching imgui.begin_child");
    ImGui::EndChild();
  });
  ui.def("text", [](const std::string& text) {
    uiFrame("text");
    ImGui::TextUnformatted(text.c_str());  // ends at the first NUL
  });
  ui.def("text_disabled", [](const std::string& text) {
    uiFrame("text_disabled");
    // The text goes in as an argument to "%s", so a percent sign in it, as in "50% done", is
    // printed and not read as a format.
    ImGui::TextDisabled("%s", text.c_str());
  });
  ui.def("separator", [] {
    uiFrame("separator");
    ImGui::Separator();
  });
  ui.def("same_line", [] {
    uiFrame("same_line");
    ImGui::SameLine(0.0f, -1.0f);
  });
  // Gives absolute screen coordinates, the same space the draw_ functions take, so shapes can be
  // placed relative to the layout. Those functions do not move the cursor or reserve any room.
  ui.def("cursor_screen_pos", [] {
    uiFrame("cursor_screen_pos");
    const ImVec2 p = ImGui::GetCursorScreenPos();
    return py::make_tuple(p.x, p.y);
  });
  // Checked once, while the module is being built: `image` exists only if the texture type has
  // been registered by then, so that binding has to run first.
  if (registered<PyTexture>())
    ui.def(
        "image",
        [](const PyTexture* wrapped, float width, float height, float opacity) {
          uiFrame("image");
          // None draws nothing and leaves the layout untouched, but the frame check above still
          // applies.
          if (wrapped == nullptr) return;
          const Backend::Texture* texture = wrapped->pointer();  // refuses a texture whose device is gone
          // The draw names the GL texture when the UI is drawn, after this
          // call: the Python texture is kept alive until then.
          PanelManager::holdUntilDrawn(
              std::make_shared<PythonCallable>(py::cast(wrapped, py::return_value_policy::reference)));
          // Limits opacity to 0..1: 1.5 gives 1 and -0.2 gives 0. NaN fails the first comparison
          // and also gives 0.
          const float alpha = opacity > 0.0f ? (opacity < 1.0f ? opacity : 1.0f) : 0.0f;
          // v runs from 1 at the top: render targets store rows bottom-up.
          ImGui::ImageWithBg(ImTextureRef(static_cast<ImTextureID>(texture->getNativeHandle())), ImVec2(width, height),
                             ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f), ImVec4(0.0f, 0.0f, 0.0f, 0.0f),
                             ImVec4(1.0f, 1.0f, 1.0f, alpha));
        },
        py::arg("texture").none(true), py::arg("width"), py::arg("height"), py::arg("opacity") = 1.0f);
  ui.def(
      "draw_circle_filled",
      [](float x, float y, float radius, const glm::vec4& color) {
        uiFrame("draw_circle_filled");
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(x, y), radius, packed(color), 0);
      },
      py::arg("x"), py::arg("y"), py::arg("radius"), py::arg("color"));
  ui.def(
      "draw_rect_filled",
      [](float x1, float y1, float x2, float y2, const glm::vec4& color) {
        uiFrame("draw_rect_filled");
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x1, y1), ImVec2(x2, y2), packed(color), 0.0f, 0);
      },
      py::arg("x1"), py::arg("y1"), py::arg("x2"), py::arg("y2"), py::arg("color"));
  ui.def("draw_convex_polygon_filled", &drawConvexPolygonFilled, py::arg("points"), py::arg("color"));
  ui.def(
      "draw_line",
      [](float x1, float y1, float x2, float y2, const glm::vec4& color, float thickness) {
        uiFrame("draw_line");
        ImGui::GetWindowDrawList()->AddLine(ImVec2(x1, y1), ImVec2(x2, y2), packed(color), thickness);
      },
      py::arg("x1"), py::arg("y1"), py::arg("x2"), py::arg("y2"), py::arg("color"), py::arg("thickness") = 1.0f);
  // Returns position and size, not two corners, so the values fit set_next_window_pos and
  // set_next_window_size directly.
  ui.def("main_viewport_work_rect", [] {
    uiFrame("main_viewport_work_rect");
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return py::make_tuple(viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y);
  });
  ui.def(
      "set_next_window_pos",
      [](float x, float y) {
        uiFrame("set_next_window_pos");
        // ImGuiCond_Always applies the position whenever this is called. Called each frame, it
        // holds the window in place against dragging.
        ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
      },
      py::arg("x"), py::arg("y"));
  ui.def(
      "set_next_window_size",
      [](float width, float height) {
        uiFrame("set_next_window_size");
        ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
      },
      py::arg("width"), py::arg("height"));
  ui.def("button", [](const std::string& label) {
    uiFrame("button");
    return ImGui::Button(label.c_str(), ImVec2(0.0f, 0.0f));
  });
  ui.def(
      "colored_button",
      [](const std::string& label, const glm::vec4& color) {
        uiFrame("colored_button");
        coloredButtonStyle(color);
        const bool clicked = ImGui::Button(label.c_str(), ImVec2(0.0f, 0.0f));
        // Must match the three pushes made in coloredButtonStyle, and comes before the return so
        // the style is restored whether or not the button was clicked.
        ImGui::PopStyleColor(3);
        return clicked;
      },
      py::arg("label"), py::arg("color"));
  bind_imgui_file_dialogs(ui);
  ui.def(
      "set_next_item_width",
      [](float width) {
        uiFrame("set_next_item_width");
        ImGui::SetNextItemWidth(width);
      },
      py::arg("width"), "Set the width of the next ImGui input widget.");
  ui.def(
      "selectable",
      [](const std::string& label, bool selected) {
        uiFrame("selectable");
        // `selected` only controls the highlight. The result reports a click, and the caller keeps
        // the selection.
        return ImGui::Selectable(label.c_str(), selected, 0, ImVec2(0.0f, 0.0f));
      },
      py::arg("label"), py::arg("selected") = false);
  ui.def("input_text", &inputText, py::arg("label"), py::arg("value"), py::arg("capacity") = 4096,
         "Edit one UTF-8 text value and return (changed, value).");
  ui.def(
      "checkbox",
      [](const std::string& label, bool value) {
        uiFrame("checkbox");
        bool v = value;
        const bool changed = ImGui::Checkbox(label.c_str(), &v);
        return py::make_tuple(changed, v);
      },
      py::arg("label"), py::arg("value"));
  ui.def("slider_float", &sliderFloat, py::arg("label"), py::arg("value"), py::arg("min"), py::arg("max"),
         "Drag to adjust, or double-click to enter an exact value.");
  ui.def(
      "progress_bar",
      [](float fraction, float width, float height, const std::string& overlay) {
        uiFrame("progress_bar");
        // A null overlay makes Dear ImGui write the percentage itself, so the default empty string
        // shows, for example, "40%" for a fraction of 0.4.
        ImGui::ProgressBar(fraction, ImVec2(width, height), overlay.empty() ? nullptr : overlay.c_str());
      },
      py::arg("fraction"), py::arg("width") = -1.0f, py::arg("height") = 0.0f, py::arg("overlay") = "");
  bind_imgui_timelines(ui);
}

}  // namespace HX::Python
