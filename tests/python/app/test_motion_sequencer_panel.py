"""MotionSequencerPanel from Python: the panel's rules reach Python unchanged, its one-value setters take
positional arguments only, bad track lists raise ValueError before anything changes, and build_panel draws only
inside an App's UI frame, while the panel itself outlives any App."""
import json
import math

import pytest

INF, NAN = float("inf"), float("nan")


def test_defaults_are_the_placeholder_track(hx):
    panel = hx.MotionSequencerPanel()
    assert (panel.current_time(), panel.duration(), panel.is_playing(), panel.loop(), panel.time_scale(),
            panel.legend_width(), panel.ui_scale()) == (0.0, 0.0, True, True, 1.0, 200.0, 1.0)


# (tracks as set_motions takes them, duration in seconds): the timeline runs at the highest track rate.
TRACKS = [
    pytest.param((["walk"], [200], [60.0]), 199 / 60, id="one-track"),
    pytest.param((["walk", "wave"], [100, 50], [30.0, 60.0]), 199 / 60, id="highest-rate-wins"),
    pytest.param((["still"], [1], [30.0]), 0.0, id="one-frame-has-no-duration"),
]


@pytest.mark.parametrize("tracks, duration", TRACKS)
def test_set_motions_gives_the_shared_duration(hx, tracks, duration):
    panel = hx.MotionSequencerPanel()
    panel.set_motions(*tracks)
    assert panel.duration() == pytest.approx(duration, rel=1e-6)


def test_set_motion_takes_keywords(hx):
    panel = hx.MotionSequencerPanel()
    panel.set_motion(motion_name="walk", num_frames=31, fps=30.0)
    assert panel.duration() == pytest.approx(1.0)


BAD_TRACKS = [
    pytest.param(([], [], []), ValueError, "^setMotions requires equally sized, non-empty track arrays$", id="empty"),
    pytest.param((["a", "b"], [1], [30.0, 30.0]), ValueError, "^setMotions requires equally sized", id="unequal"),
    pytest.param((["a", "slow"], [10, 10], [30.0, 0.0]), ValueError, 'track "slow" has fps 0', id="zero-fps"),
    pytest.param((["odd"], [10], [NAN]), ValueError, 'track "odd"', id="nan-fps"),
    pytest.param((["fast", "long"], [2, 2_000_000_000], [120.0, 1.0]), ValueError, 'track "long"',
                 id="length-overflows-int"),
    pytest.param((["a"], [2**40], [30.0]), TypeError, None, id="count-beyond-int"),
    pytest.param(("a", [1], [30.0]), TypeError, None, id="names-not-a-list"),
]


@pytest.mark.parametrize("tracks, error, message", BAD_TRACKS)
def test_bad_tracks_raise_and_leave_the_panel_unchanged(hx, tracks, error, message):
    panel = hx.MotionSequencerPanel()
    panel.set_motion("kept", 31, 30.0)
    panel.set_current_time(0.5)
    with pytest.raises(error, match=message):
        panel.set_motions(*tracks)
    assert panel.duration() == pytest.approx(1.0) and panel.current_time() == pytest.approx(0.5)


# (setter, value, getter, expected): the engine's clamps, NaN and infinity included.
SETTERS = [
    pytest.param("set_current_time", 0.5, "current_time", 0.5, id="time"),
    pytest.param("set_current_time", -1.0, "current_time", 0.0, id="negative-time"),
    pytest.param("set_current_time", INF, "current_time", 0.0, id="infinite-time"),
    pytest.param("set_current_time", NAN, "current_time", 0.0, id="nan-time"),
    pytest.param("set_time_scale", 2.5, "time_scale", 2.5, id="scale"),
    pytest.param("set_time_scale", -1.0, "time_scale", 0.0, id="negative-scale"),
    pytest.param("set_time_scale", NAN, "time_scale", 0.0, id="nan-scale"),
    pytest.param("set_legend_width", 1000.0, "legend_width", 420.0, id="wide-legend"),
    pytest.param("set_legend_width", 10.0, "legend_width", 96.0, id="narrow-legend"),
    pytest.param("set_legend_width", NAN, "legend_width", 96.0, id="nan-legend"),
    pytest.param("set_ui_scale", 0.0, "ui_scale", 1e-6, id="zero-ui-scale"),
    pytest.param("set_playing", False, "is_playing", False, id="pause"),
    pytest.param("set_loop", False, "loop", False, id="no-loop"),
]


@pytest.mark.parametrize("setter, value, getter, expected", SETTERS)
def test_setters_forward_to_the_engine_rules(hx, setter, value, getter, expected):
    panel = hx.MotionSequencerPanel()
    panel.set_motion("m", 200, 60.0)
    getattr(panel, setter)(value)
    got = getattr(panel, getter)()
    assert got == pytest.approx(expected, rel=1e-6) if isinstance(expected, float) else got is expected


def test_loop_off_clamps_to_the_last_frame(hx):
    panel = hx.MotionSequencerPanel()
    panel.set_motion("m", 200, 60.0)
    panel.set_loop(False)
    panel.set_current_time(10.0)
    assert panel.current_time() == pytest.approx(199 / 60, rel=1e-6)


def test_clear_motions_stops_and_resets(hx):
    panel = hx.MotionSequencerPanel()
    panel.set_motion("m", 200, 60.0)
    panel.set_current_time(1.0)
    panel.clear_motions()
    assert (panel.is_playing(), panel.current_time(), panel.duration()) == (False, 0.0, 0.0)


ONE_VALUE_SETTERS = ["set_current_time", "set_playing", "set_loop", "set_time_scale", "set_transparent",
                     "set_overlay", "set_overlay_width_ratio", "set_legend_width", "set_ui_scale", "set_folded",
                     "set_show_progress_bar"]


@pytest.mark.parametrize("name", ONE_VALUE_SETTERS)
def test_one_value_setters_are_positional_only(hx, name):
    panel = hx.MotionSequencerPanel()
    for keyword in ("t", "value", "arg0"):
        with pytest.raises(TypeError):
            getattr(panel, name)(**{keyword: 1.0})


def test_class_surface(hx):
    cls = hx.MotionSequencerPanel
    assert cls.__doc__ is None
    assert cls.set_motions.__doc__.endswith("Display multiple motion tracks on one shared time axis.\n")
    assert cls.clear_motions.__doc__.endswith("Remove every motion track and reset playback state.\n")
    with pytest.raises(TypeError):
        cls("title")


def test_build_panel_outside_a_ui_frame_raises(hx):
    with pytest.raises(RuntimeError, match=r"^MotionSequencerPanel\.build_panel called outside the UI frame"):
        hx.MotionSequencerPanel().build_panel()


# A panel made before the App draws in its UI frame (pre_render and render), is refused after it (post_render),
# keeps working as a model once the App is gone, and draws again in a second App's frame.
FRAME_SCRIPT = """
import json
panel = hx.MotionSequencerPanel()
panel.set_motions(["walk", "wave"], [100, 50], [30.0, 60.0])
class Viewer(hx.App):
    def setup(self):
        pass
    def pre_render(self):
        probe("pre_render", panel.build_panel)
    def render(self):
        panel.set_current_time(1.0)
        probe("render", panel.build_panel)
        probe("frame_read", panel.current_time)
    def post_render(self):
        probe("post_render", panel.build_panel)
app = run_until(Viewer, lambda: "post_render" in results)
del app
first = dict(results)
probe("after_app", panel.build_panel)
panel.set_current_time(0.25)
first["model_after_app"] = panel.current_time()
first["after_app"] = results["after_app"]
results.clear()
app = run_until(Viewer, lambda: "render" in results)
del app
out(json.dumps({"first": first, "second": results["render"]}))
"""


def test_build_panel_in_and_out_of_the_app_frame(run_ok):
    got = json.loads(run_ok(FRAME_SCRIPT)[-1])
    first = got["first"]
    assert first["pre_render"] is None and first["render"] is None
    assert math.isclose(first["frame_read"], 1.0, rel_tol=1e-6)
    assert first["post_render"][0] == "RuntimeError"
    assert first["post_render"][1].startswith("MotionSequencerPanel.build_panel called outside the UI frame")
    assert first["after_app"][0] == "RuntimeError"
    assert first["model_after_app"] == 0.25
    assert got["second"] is None


# H typed on the shown window (real key events through the X server, XTest) hides the UI: a program that draws its
# panel in every render hook goes on, the panel simply not drawn; imgui calls keep their error.
HIDE_SCRIPT = """
import ctypes, json, time
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
panel = hx.MotionSequencerPanel()
panel.set_motion("walk", 100, 30.0)
frames = []
class Viewer(hx.App):
    def setup(self):
        pass
    def render(self):
        probe("imgui", lambda: hx.imgui.text("shown"))
        probe("panel", panel.build_panel)
        frames.append([results["imgui"] is None, results["panel"]])
app = Viewer()
app.initialize(320, 240, headless=False)
app.render_frame_once()
display = x11.XOpenDisplay(None)
xtst.XTestFakeMotionEvent(display, -1, 100, 100, 0)  # keys go to the window under the pointer
h = x11.XKeysymToKeycode(display, 0x68)  # XK_h
xtst.XTestFakeKeyEvent(display, h, 1, 0)
xtst.XTestFakeKeyEvent(display, h, 0, 0)
x11.XFlush(display)
for _ in range(100):
    app.render_frame_once()
    if not frames[-1][0]:
        break
    time.sleep(0.02)
for _ in range(3):
    app.render_frame_once()
x11.XCloseDisplay(display)
out(json.dumps({"frames": frames, "imgui": results["imgui"]}))
"""


def test_hidden_ui_leaves_build_panel_drawing_nothing(run_ok, x_display):
    got = json.loads(run_ok(HIDE_SCRIPT, display=x_display)[-1])  # a shown window
    frames = got["frames"]
    assert frames[0] == [True, None], "the UI is shown at first and the panel draws"
    assert frames[-1] == [False, None], f"H hid the UI and build_panel still returned None: {frames}"
    assert got["imgui"][0] == "RuntimeError" and "outside the UI frame" in got["imgui"][1]
