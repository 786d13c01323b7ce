"""Rendering without a display: a headless App renders through a windowless EGL context when there is no X display
(EGL's device platform, or Mesa's surfaceless one), and the frames agree with those of a hidden window on an X server.
A window that would have to be shown, a device that is not there, or a machine without libEGL, fails with a line that
says what is missing."""
import json
import pathlib
import subprocess
import sys

import numpy as np
import pytest

from app.conftest import child_env

PIL = pytest.importorskip("PIL.Image")
RENDER_SCENE = pathlib.Path(__file__).resolve().parents[3] / "examples/python/render_scene.py"


def agree(a, b):
    """The golden images' tolerance: at most 0.5 % of the pixels off by more than 8 levels, mean off at most 1."""
    d = np.abs(a.astype(int) - b.astype(int))
    return a.shape == b.shape and (d.max(axis=-1) > 8).mean() <= 0.005 and d.mean() <= 1.0


def test_the_example_frame_agrees_without_a_display_and_on_an_x_server(x_display, tmp_path):
    frames = {}
    for name, display in (("windowless", None), ("x11", x_display)):
        out = tmp_path / f"{name}.png"
        run = subprocess.run([sys.executable, str(RENDER_SCENE), str(out)], env=child_env(display, LP_NUM_THREADS="2"),
                             timeout=120, capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        assert "GLFW error" not in run.stderr
        frames[name] = np.asarray(PIL.open(out))
    assert len(np.unique(frames["windowless"].reshape(-1, 3), axis=0)) > 10  # a scene, not a cleared frame
    assert agree(frames["windowless"], frames["x11"])


# Without a display the App renders on EGL's device platform (this machine's Mesa lists one software device there)
# or, with HALVEX_EGL_DEVICE=surfaceless, on Mesa's surfaceless platform; one line names the platform, the device and
# the renderer, and the frames agree.
SOFTWARE_DEVICE = "the EGL device platform, device 0 of 1 (software, EGL_MESA_device_software)"
PLATFORMS = {
    "unset": (None, SOFTWARE_DEVICE),
    "index": ("0", SOFTWARE_DEVICE),
    "surfaceless": ("surfaceless", "Mesa's EGL surfaceless platform (HALVEX_EGL_DEVICE=surfaceless)"),
}


def test_the_egl_device_or_the_surfaceless_platform_renders_and_is_named(tmp_path):
    frames = {}
    for name, (value, platform) in PLATFORMS.items():
        out = tmp_path / f"{name}.png"
        extra = {"HALVEX_EGL_DEVICE": value} if value else {}
        run = subprocess.run([sys.executable, str(RENDER_SCENE), str(out)], env=child_env(LP_NUM_THREADS="2", **extra),
                             timeout=120, capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        named = [line for line in run.stdout.splitlines() if line.startswith("Windowless OpenGL on ")]
        assert len(named) == 1 and named[0].startswith(f"Windowless OpenGL on {platform}, renderer llvmpipe"), named
        frames[name] = np.asarray(PIL.open(out))
    assert len(np.unique(frames["unset"].reshape(-1, 3), axis=0)) > 10
    assert agree(frames["index"], frames["unset"]) and agree(frames["surfaceless"], frames["unset"])


# A value that names no device fails initialize with the reason and the devices there are, never a crash or a
# silent fall-back to another device: one line, said once, and no word of a window, since none was asked for. A value
# in bytes that are not UTF-8 is shown escaped.
@pytest.mark.parametrize("value, reason", [
    ("7", "HALVEX_EGL_DEVICE=7: there is no EGL device 7; EGL devices: 0 (software, EGL_MESA_device_software)"),
    ("/dev/dri/renderD128", "HALVEX_EGL_DEVICE=/dev/dri/renderD128: no EGL device has the DRM node /dev/dri/renderD128"
                            "; EGL devices: 0 (software, EGL_MESA_device_software)"),
    ("gpu", "HALVEX_EGL_DEVICE=gpu names no EGL device: use a device index (0, 1, ...), a DRM node path "
            "(/dev/dri/renderD128), cuda:N or surfaceless"),
    (b"gp\xe9", "HALVEX_EGL_DEVICE=gp\\xe9 names no EGL device: use a device index (0, 1, ...), a DRM node path "
                "(/dev/dri/renderD128), cuda:N or surfaceless"),
    (b"/dev/\xff", "HALVEX_EGL_DEVICE=/dev/\\xff: no EGL device has the DRM node /dev/\\xff; EGL devices: 0 (software, "
                   "EGL_MESA_device_software)"),
], ids=["index", "node", "word", "latin1-word", "latin1-node"])
def test_an_egl_device_that_is_not_there_is_named(run_app, value, reason):
    result = run_app("""
probe("init", lambda: hx.App().initialize(64, 48, headless=True))
out(*results["init"])
""", env={"HALVEX_EGL_DEVICE": value})
    assert result.returncode == 0, result.stderr
    message = f"Cannot create a windowless OpenGL context: {reason}"
    assert result.stderr.count(message) == 1 and "window" not in result.stderr.replace(message, ""), result.stderr
    assert "window" not in result.stdout.replace(message, ""), result.stdout
    assert result.stdout.splitlines()[-1] == f"@@ RuntimeError App.initialize failed: {message}"


# A window asked for without a display fails for want of the display, whatever HALVEX_EGL_DEVICE names; the device's
# own line was said when the App was made.
def test_a_shown_window_without_a_display_says_so_beside_a_wrong_egl_device(run_app):
    result = run_app("""
app = hx.App()
probe("shown", lambda: app.initialize(64, 48, headless=False))
out(*results["shown"])
""", env={"HALVEX_EGL_DEVICE": "7"})
    assert result.returncode == 0, result.stderr
    refusal = "No display to show a window on (DISPLAY is not set); headless=True renders offscreen without one"
    assert result.stdout.splitlines()[-1] == f"@@ RuntimeError App.initialize failed: Failed to initialize window ({refusal})"
    assert result.stderr.count("HALVEX_EGL_DEVICE=7: there is no EGL device 7") == 1, result.stderr


SHOWN = """
import json
app = hx.App()
probe("shown", lambda: app.initialize(64, 48, headless=False))
del app  # one App at a time
ok = hx.App()
ok.initialize(64, 48, headless=True)
ok.render_frame_once()
out(json.dumps(results["shown"]))
out(ok.read_rgb_pixels().shape)
"""


# Without a display, or with one that cannot be opened, a headless App still renders; a shown one is refused with
# the reason.
@pytest.mark.parametrize("env, reason", [
    ({}, "DISPLAY is not set"),
    ({"DISPLAY": ":4093"}, "GLFW error 65550: X11: Failed to open display :4093"),
], ids=["unset", "unreachable"])
def test_a_shown_window_needs_a_display(run_app, env, reason):
    result = run_app(SHOWN, env=env)
    assert result.returncode == 0, result.stderr
    shown, shape = [l[3:] for l in result.stdout.splitlines() if l.startswith("@@ ")]
    kind, message = json.loads(shown)
    assert kind == "RuntimeError"
    refusal = f"No display to show a window on ({reason}); headless=True renders offscreen without one"
    assert message == f"App.initialize failed: Failed to initialize window ({refusal})"
    assert refusal + "\n" in result.stderr
    assert shape == "(48, 64, 3)"


def test_a_missing_libegl_is_named(run_app, tmp_path):
    # An unloadable libEGL.so.1 first on the search path stands for a machine without one.
    fake = tmp_path / "nolib"
    fake.mkdir()
    (fake / "libEGL.so.1").write_bytes(b"")
    result = run_app("""
probe("init", lambda: hx.App().initialize(64, 48, headless=True))
out(results["init"][1])
""", env={"LD_LIBRARY_PATH": str(fake)})
    assert result.returncode == 0, result.stderr
    missing = ("Cannot create a windowless OpenGL context: libEGL.so.1 is missing (Debian package libegl1, with Mesa's "
               "EGL driver libegl-mesa0)")
    assert result.stderr.count(missing) == 1, result.stderr
    assert "Failed to" not in result.stdout + result.stderr  # no window was asked for
    assert result.stdout.splitlines()[-1] == f"@@ App.initialize failed: {missing}"


def test_the_editor_and_screenshots_work_windowless(run_ok, tmp_path):
    out = run_ok("""
app = hx.App()
app.initialize(160, 120, hide_ui=False, headless=True)
app.set_ui_layout_mode(hx.UILayoutMode.EDITOR)
for _ in range(3):
    app.render_frame_once()
pixels = app.read_rgb_pixels()
out(*pixels.shape, app.write_pixels_png("frame.png"))
""")
    # The editor layout renders the scene at its viewport panel's size, inside the 160 x 120 window.
    h, w, channels, written = out[0].split()
    assert channels == "3" and written == "True"
    assert 0 < int(w) <= 160 and 0 < int(h) <= 120
    assert PIL.open(tmp_path / "frame.png").size == (int(w), int(h))
