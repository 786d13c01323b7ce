"""The imgui submodule: refusals outside the UI frame and of unbalanced ends (which would abort inside Dear
ImGui), and the widgets' results inside a real frame of the App."""
import json

import pytest

# Each function with arguments it accepts, in registration order.
CALLS = [
    ("begin", ("w",)), ("end", ()), ("begin_child", ("c",)), ("end_child", ()), ("text", ("t",)),
    ("text_disabled", ("t",)), ("separator", ()), ("same_line", ()), ("cursor_screen_pos", ()),
    ("image", (None, 1.0, 1.0)), ("draw_circle_filled", (1.0, 2.0, 3.0, (1, 1, 1, 1))),
    ("draw_rect_filled", (0, 0, 1, 1, (1, 1, 1, 1))),
    ("draw_convex_polygon_filled", ([(0, 0), (1, 0), (0, 1)], (1, 1, 1, 1))),
    ("draw_line", (0, 0, 1, 1, (1, 1, 1, 1))), ("main_viewport_work_rect", ()), ("set_next_window_pos", (1, 2)),
    ("set_next_window_size", (1, 2)), ("button", ("b",)), ("colored_button", ("b", (1, 0, 0, 1))),
    ("set_next_item_width", (10.0,)), ("selectable", ("s",)), ("input_text", ("i", "v")),
    ("checkbox", ("c", True)), ("slider_float", ("s", 0.5, 0.0, 1.0)), ("progress_bar", (0.25,)),
    ("display_file_dialog", ("k",)), ("motion_sequencer", ("t", 0, 0, 10)),
    ("motion_sequencer_resizable", ("t", 0, 0, 10)),
]


@pytest.mark.parametrize("name, args", CALLS, ids=[name for name, _ in CALLS])
def test_call_outside_the_ui_frame_raises_naming_the_function(hx, name, args):
    with pytest.raises(RuntimeError, match=rf"^imgui\.{name} called outside the UI frame"):
        getattr(hx.imgui, name)(*args)


def test_window_flags_are_dear_imgui_values(hx):
    flags = {k: v for k, v in vars(hx.imgui).items() if k.startswith("WindowFlags_")}
    assert flags == {"WindowFlags_None": 0, "WindowFlags_NoTitleBar": 1, "WindowFlags_NoBackground": 128,
                     "WindowFlags_NoResize": 2, "WindowFlags_NoMove": 4, "WindowFlags_NoScrollbar": 8,
                     "WindowFlags_HorizontalScrollbar": 2048}


def test_positional_only_text_arguments(hx):
    for name in ("text", "text_disabled", "button"):
        with pytest.raises(TypeError):
            getattr(hx.imgui, name)(label="x")


# Runs inside pre_render (frame open), records each probe's result or error, then checks that post_render
# (frame ended) and a hidden UI refuse.
FRAME_SCRIPT = """
import json
ui = hx.imgui
class Panel(hx.App):
    def setup(self):
        pass
    def pre_render(self):
        probe("end_unmatched", ui.end)
        probe("end_child_unmatched", ui.end_child)
        probe("begin", lambda: ui.begin("Probe", ui.WindowFlags_NoTitleBar | ui.WindowFlags_NoMove))
        probe("end_child_in_window", ui.end_child)
        probe("begin_child", lambda: ui.begin_child("region", 100.0, 50.0, border=True))
        probe("end_in_child", ui.end)
        probe("end_child", ui.end_child)
        probe("text_nul", lambda: ui.text("before\\x00after"))
        probe("input_small", lambda: ui.input_text("##t", "abc", 0))
        probe("input_nul", lambda: ui.input_text("##u", "ab\\x00cd"))
        probe("input_negative", lambda: ui.input_text("##v", "x", -1))
        probe("checkbox", lambda: ui.checkbox("c", True))
        probe("slider", lambda: ui.slider_float("s", 0.25, 0.0, 1.0))
        probe("polygon_two", lambda: ui.draw_convex_polygon_filled([(0, 0), (10, 0)], (1, 1, 1, 1)))
        probe("polygon_three_values", lambda: ui.draw_convex_polygon_filled([(0, 0, 0), (1, 0), (0, 1)], (1, 1, 1, 1)))
        probe("polygon_not_number", lambda: ui.draw_convex_polygon_filled([(0, "a"), (1, 0), (0, 1)], (1, 1, 1, 1)))
        probe("polygon_not_sequence", lambda: ui.draw_convex_polygon_filled(5, (1, 1, 1, 1)))
        probe("selectable", lambda: ui.selectable("row", True))
        probe("colored_button", lambda: ui.colored_button("go", (0.95, 0.5, 0.2, 1)))
        probe("progress", lambda: ui.progress_bar(0.25, overlay="x"))
        probe("cursor", lambda: len(ui.cursor_screen_pos()))
        probe("work_rect", lambda: len(ui.main_viewport_work_rect()))
        probe("huge_flags", lambda: ui.begin("x", 2**40))
        probe("end", ui.end)
    def render(self):
        probe("in_render", lambda: ui.begin("R") is not None and ui.end() is None)
    def post_render(self):
        probe("post_render", ui.separator)
def probed_frame(**options):
    app = run_until(Panel, lambda: bool(results), **options)
    del app
    return dict(results)
first = probed_frame()
results.clear()
hidden = probed_frame(hide_ui=True)
out(json.dumps({"shown": first, "hidden": hidden}))
"""


def test_widgets_inside_the_frame_and_refusals(run_ok):
    got = json.loads(run_ok(FRAME_SCRIPT)[-1])
    shown, hidden = got["shown"], got["hidden"]
    assert shown["end_unmatched"] == ["RuntimeError", "imgui.end called without a matching imgui.begin"]
    assert shown["end_child_unmatched"] == ["RuntimeError", "imgui.end_child called without a matching imgui.begin_child"]
    assert shown["begin"] is True
    assert shown["end_child_in_window"][0] == "RuntimeError"
    assert shown["begin_child"] is True
    assert shown["end_in_child"] == ["RuntimeError",
                                     "imgui.end called while a child region is open: call imgui.end_child first"]
    assert shown["end_child"] is None and shown["text_nul"] is None
    assert shown["input_small"] == [False, "abc"]
    assert shown["input_nul"] == [False, "ab"]
    assert shown["input_negative"][0] == "TypeError"
    assert shown["checkbox"] == [False, True]
    assert shown["slider"] == [False, 0.25]
    assert shown["polygon_two"] is None
    assert shown["polygon_three_values"] == ["ValueError", "Each polygon point must contain x and y."]
    assert shown["polygon_not_number"][0] in ("TypeError", "RuntimeError")
    assert shown["polygon_not_sequence"][0] == "TypeError"
    assert shown["selectable"] is False and shown["colored_button"] is False and shown["progress"] is None
    assert shown["cursor"] == 2 and shown["work_rect"] == 4
    assert shown["huge_flags"][0] == "TypeError"
    assert shown["end"] is None
    assert shown["in_render"] is True
    assert shown["post_render"][1].startswith("imgui.separator called outside the UI frame")
    # With the UI hidden no frame is open in any hook.
    assert hidden["end_unmatched"][1].startswith("imgui.end called outside the UI frame")
    assert hidden["begin"][1].startswith("imgui.begin called outside the UI frame")
