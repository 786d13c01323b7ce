"""The imgui submodule's file dialogs, one-track timelines and engine images inside a real App frame: the
timeline's range normalisation and legend clamp, the dialog's pending, ignored-open and close rules, images of
None and of a device texture, and the registered defaults."""
import ast
import json

import pytest

# Run one frame at a time from render(): each step's probes are recorded; a dialog opened in one step is shown by
# display_file_dialog in the next (the service opens its modal at the first display).
SCRIPT = """
import json, os, pathlib
from PIL import Image
ui = hx.imgui
files = pathlib.Path(os.getcwd()) / "files"
(files / "sub").mkdir(parents=True, exist_ok=True)
for name in (".hidden", "a.txt", "b.png"):
    (files / name).write_text("x")
Image.new("RGB", (4, 4), (255, 0, 0)).save(files / "red.png")
def timelines(app):
    probe("clamped_current", lambda: ui.motion_sequencer("t", 50, 0, 10))
    probe("reversed_range", lambda: ui.motion_sequencer("r", 0, 5, 2, first_frame=9))
    probe("below_range", lambda: ui.motion_sequencer("b", -4, 0, 10, first_frame=-3, item_label="Walk"))
    probe("resizable_wide", lambda: ui.motion_sequencer_resizable("w", 3, 0, 10, legend_width=1000.0))
    probe("resizable_nan", lambda: ui.motion_sequencer_resizable("n", 3, 0, 10, legend_width=float("nan")))
    probe("resizable_inf", lambda: ui.motion_sequencer_resizable("i", 3, 0, 10, legend_width=float("inf")))
    probe("frame_beyond_int", lambda: ui.motion_sequencer("x", 2**40, 0, 10))
    # Frames whose pixel positions pass the int range (the widget once crashed drawing them): any int frame is
    # drawn and comes back normalised.
    probe("range_beyond_limit", lambda: ui.motion_sequencer("y", 2**31 - 1, 0, 2**31 - 1, first_frame=2**31 - 1))
    probe("min_beyond_limit", lambda: ui.motion_sequencer_resizable("z", 0, -2**31, 10, fit_to_content=True))
    probe("whole_int_line", lambda: ui.motion_sequencer("a", -2**31, -2**31, 2**31 - 1, first_frame=2**31 - 1,
                                                        fit_to_content=True))
    probe("range_at_limit", lambda: ui.motion_sequencer("l", 20_000_000, -20_000_000, 20_000_000,
                                                        first_frame=20_000_000))
def images(app):
    # Kept on the App: the frame's draw data names the texture until the UI is drawn.
    texture = app.texture = app.get_graphics_device().create_texture(str(files / "red.png"))
    probe("image_none", lambda: ui.image(None, 64, 64))
    probe("image_texture", lambda: ui.image(texture, 64, 64, opacity=2.0))
    probe("image_transparent", lambda: ui.image(texture, 8, 8, -1.0))
    probe("image_not_texture", lambda: ui.image("red.png", 64, 64))
def dialog_open(app):
    probe("none_open", lambda: ui.display_file_dialog("k"))
    ui.open_file_dialog("k", "Open", ".png", str(files))
def dialog_pending(app):
    probe("pending", lambda: ui.display_file_dialog("k"))
    probe("other_key", lambda: ui.display_file_dialog("other"))
    ui.open_directory_dialog("other", "Choose")  # ignored: a dialog is open
def dialog_still_open(app):
    probe("still_pending", lambda: ui.display_file_dialog("k"))
    probe("ignored_open", lambda: ui.display_file_dialog("other"))
    ui.close_file_dialog()
    probe("after_close", lambda: ui.display_file_dialog("k"))
    ui.open_save_dialog("s", "Save", ".txt", str(files), "a.txt")
def save_pending(app):
    probe("save_pending", lambda: ui.display_file_dialog("s"))
    ui.close_file_dialog()
STEPS = [timelines, images, dialog_open, dialog_pending, dialog_still_open, save_pending]
class Viewer(hx.App):
    step = 0
    def setup(self):
        pass
    def render(self):
        if self.step < len(STEPS):
            STEPS[self.step](self)
            self.step += 1
app = run_until(Viewer, lambda: "save_pending" in results, frames=12)
del app
out(json.dumps(results))
"""


def test_dialogs_and_timelines_in_the_frame(run_ok):
    got = json.loads(run_ok(SCRIPT)[-1])
    # (changed, current_frame, first_frame, expanded, selected_entry): clamping the argument is no change.
    assert got["clamped_current"] == [False, 10, 0, True, -1]
    assert got["reversed_range"] == [False, 5, 5, True, -1]
    assert got["below_range"] == [False, 0, 0, True, -1]
    wide, nan, inf = got["resizable_wide"], got["resizable_nan"], got["resizable_inf"]
    assert len(wide) == 6 and wide[:5] == [False, 3, 0, True, -1]
    assert 96.0 <= wide[5] <= 420.0
    assert nan[5] == 96.0 and 96.0 <= inf[5] <= 420.0
    assert got["frame_beyond_int"][0] == "TypeError"
    assert got["range_beyond_limit"][:2] == [False, 2**31 - 1]
    assert 0 <= got["range_beyond_limit"][2] <= 2**31 - 1
    # Fitting puts the first frame at the minimum.
    assert got["min_beyond_limit"][:3] == [False, 0, -2**31] and 96.0 <= got["min_beyond_limit"][5] <= 420.0
    assert got["whole_int_line"][:3] == [False, -2**31, -2**31]
    assert got["range_at_limit"][1] == 20_000_000
    assert got["image_none"] is None and got["image_texture"] is None and got["image_transparent"] is None
    assert got["image_not_texture"][0] == "TypeError"
    # (finished, selected_path): None while pending and for a key with no dialog.
    for key in ("none_open", "pending", "other_key", "still_pending", "ignored_open", "after_close", "save_pending"):
        assert got[key] == [False, None], key


def test_outside_the_frame_dialogs_open_and_close_but_do_not_display(hx, tmp_path):
    ui = hx.imgui
    ui.open_file_dialog("k", "Open", "", str(tmp_path))
    with pytest.raises(RuntimeError, match=r"^imgui\.display_file_dialog called outside the UI frame"):
        ui.display_file_dialog("k")
    ui.close_file_dialog()
    ui.close_file_dialog()  # closing nothing is no error


# (function, parameter names with their defaults in order; NONE for none)
NONE = object()
TIMELINE = [("label", NONE), ("current_frame", NONE), ("frame_min", NONE), ("frame_max", NONE), ("first_frame", 0),
            ("expanded", True), ("selected_entry", -1), ("item_label", "Motion"), ("fit_to_content", False)]
SIGNATURES = [
    ("open_file_dialog", [("key", NONE), ("title", NONE), ("filters", NONE), ("path", ".")]),
    ("open_save_dialog", [("key", NONE), ("title", NONE), ("filters", NONE), ("path", "."), ("file_name", "")]),
    ("open_directory_dialog", [("key", NONE), ("title", NONE), ("path", ".")]),
    ("display_file_dialog", [("key", NONE)]),
    ("close_file_dialog", []),
    ("motion_sequencer", TIMELINE),
    ("motion_sequencer_resizable", TIMELINE + [("legend_width", 200.0)]),
]


@pytest.mark.parametrize("name, parameters", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_registered_names_and_defaults(hx, name, parameters):
    # pybind11 writes the signature as the docstring's first line.
    first_line = getattr(hx.imgui, name).__doc__.splitlines()[0]
    args = ast.parse(f"def {first_line}: pass").body[0].args
    defaults = [NONE] * (len(args.args) - len(args.defaults)) + [ast.literal_eval(d) for d in args.defaults]
    assert [(a.arg, d) for a, d in zip(args.args, defaults)] == parameters


def test_display_file_dialog_docstring(hx):
    assert hx.imgui.display_file_dialog.__doc__.endswith(
        "Render one open dialog and return (finished, selected_path). The path is None while pending or after "
        "cancellation.\n")


# An image whose texture the program drops within the frame: the texture lives until the UI is drawn (the draw
# names its GL texture then), and goes after.
DROPPED_TEXTURE = """
import gc, json, os, pathlib, weakref
from PIL import Image
ui = hx.imgui
path = pathlib.Path(os.getcwd()) / "red.png"
Image.new("RGB", (4, 4), (255, 0, 0)).save(path)
class Dropping(hx.App):
    ref = None
    def setup(self):
        pass
    def render(self):
        if self.ref is None:
            texture = self.get_graphics_device().create_texture(str(path))
            self.ref = weakref.ref(texture)
            ui.image(texture, 16, 16)
            del texture
            gc.collect()
            results["alive_in_frame"] = self.ref() is not None
    def post_render(self):
        if self.ref is not None and "gone_after_draw" not in results:
            results["gone_after_draw"] = self.ref() is None
app = run_until(Dropping, lambda: "gone_after_draw" in results)
del app
out(json.dumps(results))
"""


def test_an_image_keeps_its_dropped_texture_until_the_ui_is_drawn(run_ok):
    got = json.loads(run_ok(DROPPED_TEXTURE)[-1])
    assert got == {"alive_in_frame": True, "gone_after_draw": True}
