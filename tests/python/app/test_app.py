"""The App class from Python: construction rule, hooks and their messages, exceptions through the frame,
lifetime of the owned objects, display settings, read-back and input queries. Every case runs in its own
interpreter without a display (see conftest.py)."""
import json

import pytest

# A subclass that renders a red frame with gamma 1 and tone mapping off (the default).
RED_APP = """
class Red(hx.App):
    def setup(self):
        pass
    def render(self):
        pass
app = Red()
app.initialize(320, 240, headless=True)
app.set_gamma(1.0)
app.set_background_color((1, 0, 0, 1))
app.render_frame_once()
"""


def test_red_frame_reads_back_and_writes_png(run_ok, tmp_path):
    out = run_ok(RED_APP + """
import json, struct, zlib
pixels = app.read_rgb_pixels()
assert pixels.dtype == np.uint8 and pixels.flags.c_contiguous
assert app.write_pixels_png("red.png")
data = open("red.png", "rb").read()
chunks, pos = {}, 8
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    chunks[kind] = chunks.get(kind, b"") + data[pos + 8:pos + 8 + length]
    pos += 12 + length
width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
raw = zlib.decompress(chunks[b"IDAT"])
stride = width * 3
rows, previous, pos = [], bytearray(stride), 0
for _ in range(height):  # undo the five PNG row filters
    kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
    pos += 1 + stride
    for i in range(stride):
        a = line[i - 3] if i >= 3 else 0
        b = previous[i]
        c = previous[i - 3] if i >= 3 else 0
        p = a + b - c
        predictor = [0, a, b, (a + b) // 2,
                     a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)][kind]
        line[i] = (line[i] + predictor) & 255
    rows.append(bytes(line))
    previous = line
decoded = np.frombuffer(b"".join(rows), np.uint8).reshape(height, width, 3)
out(json.dumps({"shape": list(pixels.shape), "colours": np.unique(pixels.reshape(-1, 3), axis=0).tolist(),
                  "png": [width, height, depth, colour], "png_equal": bool((decoded == pixels).all()),
                  "resized": list(app.read_rgb_pixels_resized(64, 32).shape)}))
""")
    got = json.loads(out[-1])
    assert got["shape"] == [240, 320, 3]
    assert got["colours"] == [[255, 0, 0]]
    assert got["png"] == [320, 240, 8, 2]
    assert got["png_equal"]
    assert got["resized"] == [32, 64, 3]


EDITOR_FRAMES = """
app = hx.App()
app.initialize(640, 480, hide_ui={hide_ui}, headless={headless})
app.set_ui_layout_mode(hx.UILayoutMode.EDITOR)
for _ in range(3):
    app.render_frame_once()
del app
"""


def window_titles(ini):
    return {line[len("[Window]["):-1] for line in ini.read_text().splitlines() if line.startswith("[Window][")}


# A shown editor keeps its layout where a desktop program keeps settings: $XDG_CONFIG_HOME/halvex (the folder made
# when it is first written), else ~/.config/halvex; nothing lands in the script's working folder. The windows Dear
# ImGui saw are there, "Camera View" (added closed) not; a window of a layout saved before is read and kept.
@pytest.mark.parametrize("variables, folder", [
    ({}, "config/halvex"),
    ({"XDG_CONFIG_HOME": ""}, "home/.config/halvex"),
    ({"XDG_CONFIG_HOME": "relative/config"}, "home/.config/halvex"),
], ids=["xdg_config_home", "empty_falls_back_to_home", "relative_falls_back_to_home"])
def test_the_shown_editor_keeps_its_layout_in_the_user_config_folder(run_ok, x_display, tmp_path, variables, folder):
    saved = tmp_path / folder / "imgui.ini"
    saved.parent.mkdir(parents=True)
    saved.write_text("[Window][Saved Before]\nPos=10,20\nSize=300,200\nCollapsed=0\n\n")
    run_ok(EDITOR_FRAMES.format(hide_ui=False, headless=False), display=x_display,
           env={"HOME": str(tmp_path / "home"), **variables})
    windows = window_titles(saved)
    assert {"Viewport", "Scene", "Performance", "Renderer Debug", "Inspector", "Saved Before"} <= windows
    assert "Camera View" not in windows
    assert not (tmp_path / "imgui.ini").exists()
    assert sorted(p.name for p in saved.parent.iterdir()) == ["imgui.ini"]  # the temporary is renamed away


def test_the_layout_folder_is_made_when_first_written(run_ok, x_display, tmp_path):
    run_ok(EDITOR_FRAMES.format(hide_ui=False, headless=False), display=x_display,
           env={"XDG_CONFIG_HOME": str(tmp_path / "new" / "config")})
    assert "Viewport" in window_titles(tmp_path / "new/config/halvex/imgui.ini")


# A script that renders frames (headless, or with the UI hidden) neither writes a layout file nor reads one.
@pytest.mark.parametrize("hide_ui, headless", [(False, True), (True, True), (True, False)],
                         ids=["headless", "headless_hidden_ui", "hidden_ui"])
def test_a_headless_or_hidden_ui_app_writes_no_layout_file(run_ok, x_display, tmp_path, hide_ui, headless):
    run_ok(EDITOR_FRAMES.format(hide_ui=hide_ui, headless=headless), display=None if headless else x_display,
           env={"HOME": str(tmp_path / "home")})
    assert not (tmp_path / "imgui.ini").exists()
    assert not (tmp_path / "config").exists() and not (tmp_path / "home").exists()


def test_hooks_run_in_frame_order_at_60_hz(run_ok):
    out = run_ok("""
calls = []
class Recorder(hx.App):
    def setup(self):
        calls.append("setup")
    def pre_update(self):
        calls.append("pre_update")
    def fixed_update(self, fixed_dt):
        calls.append(("fixed_update", fixed_dt))
    def pre_render(self):
        calls.append("pre_render")
    def render(self):
        calls.append("render")
    def post_render(self):
        calls.append("post_render")
        if calls.count("post_render") == 12:
            self.request_close()
app = Recorder()
app.initialize(320, 240, headless=True)
app.set_fixed_update_hz(60.0)
app.set_render_hz(60.0)
app.start()
out(json.dumps(calls))
""".replace("calls = []", "import json\ncalls = []"))
    calls = json.loads(out[-1])
    assert calls[0] == "setup"
    frames = [c for c in calls[1:] if not isinstance(c, list)]
    assert frames == ["pre_update", "pre_render", "render", "post_render"] * 12
    steps = [c for c in calls if isinstance(c, list)]
    assert steps and all(dt == pytest.approx(1.0 / 60.0) for _, dt in steps)
    # Fixed steps come between a frame's pre_update and pre_render.
    for i, c in enumerate(calls):
        if isinstance(c, list):
            assert calls[i - 1] in ("pre_update",) or isinstance(calls[i - 1], list)


HOOK_MESSAGES = [
    pytest.param("def render(self): pass", "start", 'Tried to call pure virtual function "App::setup"', id="no-setup"),
    pytest.param("def setup(self): pass", "render_frame_once", "App subclass must define render(self)",
                 id="no-render"),
    pytest.param("def setup(self): pass", "start", "App subclass must define render(self)", id="no-render-start"),
    pytest.param("def setup(self): pass\n    def render(self): super().render()", "render_frame_once",
                 'Tried to call pure virtual function "App::render"', id="super-render"),
    pytest.param("def setup(self): super().setup()\n    def render(self): pass", "start",
                 'Tried to call pure virtual function "App::setup"', id="super-setup"),
]


@pytest.mark.parametrize("body, call, message", HOOK_MESSAGES)
def test_missing_required_hook_raises_runtime_error(run_ok, body, call, message):
    out = run_ok(f"""
class Partial(hx.App):
    {body}
app = Partial()
app.initialize(64, 64, headless=True)
try:
    app.{call}()
    out("no error")
except RuntimeError as error:
    out(error)
""")
    assert out[-1] == message


def test_missing_render_is_said_before_any_hook_or_frame_runs(run_ok):
    out = run_ok("""
calls = []
class NoRender(hx.App):
    def setup(self):
        calls.append("setup")
    def pre_update(self):
        calls.append("pre_update")
class Inherits(NoRender):
    def render(self):
        calls.append("render")
class Grandchild(Inherits):
    pass
app = NoRender()
app.initialize(64, 64, headless=True)
for call in (app.start, app.render_frame_once, app.read_rgb_pixels):
    try:
        call()
    except RuntimeError as error:
        calls.append(str(error))
out(json.dumps(calls))
del app, call  # the bound methods hold the App too
# An inherited render is the subclass's own.
app = Grandchild()
app.initialize(64, 64, headless=True)
app.render_frame_once()
out(json.dumps(calls))
""".replace("calls = []", "import json\ncalls = []"))
    message = "App subclass must define render(self)"
    first = json.loads(out[-2])
    assert first[:2] == [message, message], first
    assert "setup" not in first and "pre_update" not in first, first
    assert len(first) == 3 and "no rendered frame" in first[2], first
    assert json.loads(out[-1])[3:] == ["pre_update", "render"]


def test_optional_hooks_and_super_calls_run_normally(run_ok):
    out = run_ok("""
seen = []
class Polite(hx.App):
    def setup(self):
        pass
    def render(self):
        pass
    def pre_update(self):
        super().pre_update()
        seen.append("pre_update")
    def post_render(self):
        super().post_render()
        seen.append("post_render")
app = Polite()
app.initialize(64, 64, headless=True)
app.render_frame_once()
out(seen)
# A plain App calls no Python hooks at all, and its own hooks do nothing.
del app
plain = hx.App()
plain.initialize(64, 64, headless=True)
plain.render_frame_once()
plain.setup(); plain.render(); plain.fixed_update(0.5)
out("plain ok")
""")
    assert out[-2:] == ["['pre_update', 'post_render']", "plain ok"]


def test_hook_exception_keeps_its_type_and_next_frame_runs(run_ok):
    out = run_ok("""
class Flaky(hx.App):
    frames = 0
    def setup(self):
        pass
    def pre_render(self):
        hx.imgui.begin("half drawn")  # left open by the exception below
        Flaky.frames += 1
        if Flaky.frames == 1:
            raise KeyError("boom")
        hx.imgui.end()
    def render(self):
        pass
app = Flaky()
app.initialize(64, 64, headless=True)
try:
    app.render_frame_once()
except KeyError as error:
    out("raised", repr(error))
app.render_frame_once()
out("frames", Flaky.frames)
""")
    assert out[-2:] == ["raised KeyError('boom')", "frames 2"]


def test_start_before_initialize_reports_and_calls_no_hook(run_app):
    result = run_app("""
class Never(hx.App):
    def setup(self):
        out("setup ran")
    def render(self):
        pass
app = Never()
out(app.get_width(), app.get_ui_scale())
app.start()
out("returned")
""")
    assert result.returncode == 0, result.stderr
    assert [line for line in result.stdout.splitlines() if line.startswith("@@")] == ["@@ 0 1.0", "@@ returned"]
    assert "App was not initialized" in result.stderr


def test_one_app_at_a_time_and_owned_objects_keep_it_alive(run_ok):
    out = run_ok("""
import gc
first = hx.App()
try:
    hx.App()
except RuntimeError as error:
    out(error)
first.initialize(64, 64, headless=True)
scene = first.get_scene()
del first
gc.collect()
# The scene reference keeps the application (and its scene) alive.
out(type(scene).__name__, scene.get_root_prim().get_path())
try:
    hx.App()
except RuntimeError:
    out("still alive")
del scene
gc.collect()
second = hx.App()
out("second ok")
""")
    lines = out
    # `del app` alone is not enough while a scene is held; the message says so.
    assert lines[-4].startswith("Only one App can exist at a time") and "every object taken from it" in lines[-4]
    assert lines[-3:] == ["SceneBackend /", "still alive", "second ok"]


def test_textures_by_handle_and_in_the_ui_are_held_while_used(run_ok):
    out = run_ok(RED_APP + """
import gc
assert app.write_pixels_png("red.png")
texture = app.get_graphics_device().create_texture("red.png")
out(texture.width, texture.height)
cube = app.get_scene().define_prim("/cube", hx.scene.PrimType.MESH)
cube.set_mesh_data(hx.geometry.create_cube_data(1.0))
handle = app.add_renderable(hx.PBRMaterial(), cube)
base = sys.getrefcount(texture)
app.set_renderable_texture(handle, texture, hx.TextureRole.BASE_COLOR)
app.set_renderable_texture(handle, texture, 5)
held = sys.getrefcount(texture) - base
app.set_renderable_texture(handle, None, 5)
app.set_renderable_texture(handle, None)
out(held, sys.getrefcount(texture) - base)
app.set_renderable_texture(handle, texture, hx.TextureRole.NORMAL)
del texture
gc.collect()
app.render_frame_once()
try:
    hx.imgui.image(None, 8, 8)
except RuntimeError as error:
    out("outside:", error)

class Picture(hx.App):
    def setup(self):
        pass
    def render(self):
        hx.imgui.begin("picture")
        hx.imgui.image(self.picture, 32, 32, 0.5)
        hx.imgui.image(None, 32, 32)
        hx.imgui.end()
del app, cube
gc.collect()
ui = Picture()
ui.initialize(64, 48, headless=True)
ui.picture = ui.get_graphics_device().create_texture("red.png")
ui.render_frame_once()
out("drawn")
""")
    assert out[-4:-2] == ["320 240", "2 0"]
    assert out[-2].startswith("outside: imgui.image called outside the UI frame")
    assert out[-1] == "drawn"


def test_display_settings_are_clamped_into_the_renderer(run_ok):
    out = run_ok("""
import json, math
import _halvex_testing as t
app = hx.App()
results = {}
app.set_gamma(0.0); results["gamma0"] = t.renderer_settings(app)["gamma"]
app.set_gamma(float("nan")); results["gamma_nan"] = t.renderer_settings(app)["gamma"]
app.set_gamma(2.4); results["gamma"] = t.renderer_settings(app)["gamma"]
app.set_bloom(True, iterations=100, downsample=0); results["bloom_a"] = t.renderer_settings(app)["bloom"]
app.set_bloom(True, threshold=-1.0, intensity=float("nan"), iterations=-3, downsample=64)
results["bloom_b"] = t.renderer_settings(app)["bloom"]
app.set_ground_style((1, 0, 0, 1), (0, 1, 0, 1), (0, 0, 1, 1), roughness=0.0, line_width=1.0, grid_scale=0.0,
                     metallic=7.0, grid_emission=-1.0)
results["ground"] = t.renderer_settings(app)["ground"]
app.set_background_color(hx.Vec4(0.5, 0.25, 0.125, 1.0)); results["background"] = t.renderer_settings(app)["background"]
out(json.dumps(results))
""")
    got = json.loads(out[-1])
    assert got["gamma0"] == pytest.approx(0.001)
    assert got["gamma_nan"] == pytest.approx(0.001)
    assert got["gamma"] == pytest.approx(2.4)
    assert got["bloom_a"] == [True, 1.0, pytest.approx(0.08), 32, 1]
    assert got["bloom_b"] == [True, 0.0, 0.0, 0, 16]
    a, b, show, grid, shading, metallic, roughness, scale, width, emission = got["ground"]
    assert (a, b, show, grid, shading) == ([1, 0, 0, 1], [0, 1, 0, 1], True, [0, 0, 1, 1], 0)
    assert (metallic, emission) == (1.0, 0.0)
    assert roughness == pytest.approx(0.04) and width == pytest.approx(0.49) and scale == pytest.approx(0.0001)
    assert got["background"] == [0.5, 0.25, 0.125, 1.0]


# After initialize the scene framebuffer exists but holds no picture: read-back still refuses until a frame has been
# rendered, as before initialize (where the framebuffer is 0 x 0 and its array empty).
@pytest.mark.parametrize("initialize", [False, True], ids=["before_initialize", "after_initialize"])
def test_read_back_without_a_frame_raises_instead_of_returning_garbage(run_ok, tmp_path, initialize):
    out = run_ok(f"""
import json
app = hx.App()
if {initialize}:
    app.initialize(64, 48, headless=True)
probe("read", lambda: list(app.read_rgb_pixels().shape))
probe("resized", lambda: app.read_rgb_pixels_resized(8, 4))
probe("negative", lambda: app.read_rgb_pixels_resized(-1, 4))
probe("png", lambda: app.write_pixels_png("never.png"))
out(json.dumps(results))
""")
    got = json.loads(out[-1])
    advice = "call initialize() and render_frame_once() first"
    no_frame = ["RuntimeError", f"read_rgb_pixels: there is no rendered frame to read; {advice}"]
    assert got["read"] == (no_frame if initialize else [0, 0, 3])
    assert got["resized"] == ["RuntimeError", f"read_rgb_pixels_resized: there is no rendered frame to read; {advice}"]
    assert got["negative"][0] == "ValueError"
    assert got["png"] == ["RuntimeError", f"write_pixels_png: there is no rendered frame to write; {advice}"]
    assert not (tmp_path / "never.png").exists()


# Calls that need initialize() first: each names itself and says so.
BEFORE_INITIALIZE = [
    ("app.render_frame_once()", "App.render_frame_once"),
    ("app.get_scene()", "App.get_scene"),
    ("hx.SkinVisual.from_fbx(app, None, 'never.fbx')", "SkinVisual.from_fbx"),
]


@pytest.mark.parametrize("call, name", BEFORE_INITIALIZE)
def test_calls_before_initialize_say_to_initialize_first(run_ok, call, name):
    out = run_ok(f"""
app = hx.App()
try:
    {call}
except RuntimeError as error:
    out(error)
app.initialize(64, 64, headless=True)
out(type(app.get_scene()).__name__)
""")
    assert out[-2:] == [f"{name}: the App is not initialized; call initialize(width, height, ...) first",
                        "SceneBackend"]


@pytest.mark.parametrize("folder", ["missing", "missing/deeper"])
def test_png_into_a_folder_that_does_not_exist_raises_oserror(run_ok, tmp_path, folder):
    out = run_ok(RED_APP + f"""
import errno, os
path = os.path.join({str(tmp_path)!r}, {folder!r}, "frame.png")
try:
    app.write_pixels_png(path)
except OSError as error:
    out(error.errno == errno.ENOENT, error.filename == path, os.path.exists(path))
    out(error)
""")
    assert out[-2] == "True True False"
    assert out[-1].startswith("[Errno 2] No such file or directory") and str(tmp_path) in out[-1]


BAD_CALLS = [
    ("app.initialize('a', 2)", TypeError),
    ("app.initialize(2**40, 2)", TypeError),
    ("app.initialize(None, 2)", TypeError),
    ("app.initialize(64, 64, up_axis=3)", TypeError),
    ("app.set_gamma(None)", TypeError),
    ("app.set_gamma('x')", TypeError),
    ("app.set_bloom(True, iterations=2**40)", TypeError),
    ("app.set_background_color((1, 2, 3))", TypeError),
    ("app.set_background_color(None)", TypeError),
    ("app.set_fixed_update_hz('fast')", TypeError),
    ("app.set_interaction_mode(1)", TypeError),
    ("app.fixed_update()", TypeError),
    ("app.is_key_pressed(2**40)", TypeError),
    ("app._get_gamepad_state(None)", TypeError),
    ("app.read_rgb_pixels_resized(2**40, 1)", TypeError),
    ("app.write_pixels_png(None)", TypeError),
]


def test_wrong_arguments_raise_and_the_process_lives(run_ok):
    script = "app = hx.App()\nresults = []\n"
    for call, _ in BAD_CALLS:
        script += f"try:\n    {call}\n    results.append('none')\nexcept Exception as e:\n    results.append(type(e).__name__)\n"
    script += "app.initialize(64, 64, headless=True)\napp.render_frame_once()\nout(results)\n"
    out = run_ok(script)
    assert out[-1] == str([error.__name__ for _, error in BAD_CALLS])


def test_input_queries_before_and_after_the_loop(run_ok):
    out = run_ok("""
class Once(hx.App):
    def setup(self):
        pass
    def render(self):
        self.request_close()
app = Once()
app.initialize(64, 64, headless=True)
empty = {"connected": False, "name": ""}
out(app._get_gamepad_state(-1) == empty, app._get_gamepad_state(16) == empty, app._is_gamepad_connected(16))
out(app.is_key_pressed(hx.keys.A), app.is_key_pressed(-5))
app.start()
out(app.is_key_pressed(hx.keys.A), app._is_gamepad_connected(), app._list_joysticks(),
      app._get_gamepad_state() == empty)
""")
    assert out[-3:] == ["True True False", "False False", "False False [] True"]


# A failed initialize raises with the line the engine printed (before, it returned None and the next call failed
# with an unrelated message); sizes the window system or the device cannot take never reach them (X ended the
# process on a zero size). Missing displays: test_headless.py.
INIT_FAILURES = [
    pytest.param("0, 0", {}, "Invalid window size 0 x 0: width and height must be in [1, ", id="zero"),
    pytest.param("320, -5", {}, "Invalid window size 320 x -5: ", id="negative-height"),
    pytest.param("1000000, 240", {}, "Invalid window size 1000000 x 240: ", id="beyond-the-largest-texture"),
]


@pytest.mark.parametrize("size, env, line", INIT_FAILURES)
def test_failed_initialize_raises_the_printed_line(run_app, size, env, line):
    result = run_app(f"""
app = hx.App()
probe("initialize", lambda: app.initialize({size}, headless=True))
probe("frame", app.render_frame_once)  # the App stays uninitialized: the frame says so
out(json.dumps(results["frame"][1].split(":")[0]))
out(json.dumps(results["initialize"]))
""".replace("app = hx.App()", "import json\napp = hx.App()"), env=env)
    assert result.returncode == 0, result.stderr
    lines = [json.loads(l[3:]) for l in result.stdout.splitlines() if l.startswith("@@ ")]
    assert lines[-2] == "App.render_frame_once"
    kind, message = lines[-1]
    assert kind == "RuntimeError"
    assert message.startswith("App.initialize failed: " + line), message
    printed = message[len("App.initialize failed: "):].split(" (GLFW error")[0]
    assert printed + "\n" in result.stderr


# start and render_frame_once run the hooks: called from inside one they are refused with their own message (they
# used to surface as pybind11's "Tried to call pure virtual function").
NESTED = [
    pytest.param("setup", "start", "start", id="start-in-setup"),
    pytest.param("render", "start", "render_frame_once", id="frame-in-render-of-start"),
    pytest.param("render", "render_frame_once", "render_frame_once", id="frame-in-render"),
    pytest.param("fixed_update", "render_frame_once", "start", id="start-in-fixed-update"),
]


@pytest.mark.parametrize("hook, outer, nested", NESTED)
def test_nested_loop_or_frame_from_a_hook_names_the_call(run_ok, hook, outer, nested):
    out = run_ok(f"""
import json, time
class Nested(hx.App):
    def setup(self):
        pass
    def render(self):
        pass
    def {hook}(self, *args):
        probe("nested", getattr(self, "{nested}"))
        self.request_close()
app = Nested()
app.initialize(64, 64, headless=True)
app.set_fixed_update_hz(1000.0)
if "{outer}" == "start":
    app.start()
for _ in range(3 if "{outer}" == "render_frame_once" else 0):
    app.render_frame_once()  # the first frame has no wall time and so no fixed step
    time.sleep(0.01)
out(json.dumps(results["nested"]))
""")
    kind, message = json.loads(out[-1])
    assert kind == "RuntimeError"
    assert message.startswith(f"App.{nested} called from inside a hook: the App is already running a frame"), message


WRONG_MATERIALS = [
    pytest.param("app.add_renderable(42, None)", "App.add_renderable: material must be a Material or None, not int",
                 id="add_renderable"),
    pytest.param("hx.scene.DebugDraw.log_component_lines(app, 'red', '/l', np.zeros((1, 3)), np.ones((1, 3)))",
                 "DebugDraw.log_component_lines: material must be a Material or None, not str", id="component-lines"),
    pytest.param("hx.scene.DebugDraw.log_coordinate_axes(app, app, '/axes', (0, 0, 0), (0, 0, 0, 1))",
                 "DebugDraw.log_coordinate_axes: material must be a Material or None, not App", id="axes"),
]


@pytest.mark.parametrize("call, message", WRONG_MATERIALS)
def test_wrong_material_type_names_the_call(run_ok, call, message):
    out = run_ok(f"""
import json
app = hx.App()
app.initialize(64, 64, headless=True)
probe("call", lambda: {call})
out(json.dumps(results["call"]))
""")
    assert json.loads(out[-1]) == ["TypeError", message]


def test_deleting_driven_prims_mid_simulation_keeps_the_app_running(run_app):
    # The App's prim removal (what the scene panel's Delete runs) on a link that the physics bridge and the
    # articulation visual move: each drops it with one warning, the frames go on, the visual's lists hold None.
    result = run_app("""
import json, os
p = hx.physics
urdf = os.path.join(os.environ["HALVEX_ASSETS_ROOT"], "robots/quadruped/halvex_quadruped.urdf")
world = p.PhysicsWorld(p.PhysicsConfig.z_up())
world.add_default_ground()
robot = p.Articulation.build(world, hx.asset.URDFLoader.load(urdf), p.ArticulationConfig.free_base())
robot.reset_root(hx.Vec3(0, 0, 0.6))
class Sim(hx.App):
    def setup(self):
        pass
    def render(self):
        pass
    def fixed_update(self, dt):
        world.step()
        visual.apply_pose()
        bridge.sync()
app = Sim()
app.initialize(320, 240, up_axis=hx.UpAxis.Z, headless=True)
app.set_ui_layout_mode(hx.UILayoutMode.EDITOR)
visual = hx.animation.ArticulationVisual.from_urdf(urdf, app.get_scene(), "/robot")
bridge = p.PhysicsBridge()
bridge.add(robot, visual)
app.set_fixed_update_hz(240.0)
for _ in range(5):
    app.render_frame_once()
removed = visual.body_prim(0).get_path()
out("removed", app.remove_prim(removed))
for _ in range(20):
    app.render_frame_once()
prims = visual.body_prims()
out(json.dumps({"first": prims[0] is None, "others": all(prim is not None for prim in prims[1:]),
                "pose": [round(float(v), 4) for v in np.asarray(prims[1].compute_world_matrix())[:3, 3]],
                "link": [round(float(v), 4) for v in robot.get_link_positions().reshape(-1, 3)[1]]}))
""")
    assert result.returncode == 0, result.stderr
    lines = [line[3:] for line in result.stdout.splitlines() if line.startswith("@@ ")]
    assert lines[0] == "removed True"
    got = json.loads(lines[-1])
    assert got["first"] and got["others"]
    assert got["pose"] == pytest.approx(got["link"], abs=2e-4)
    warnings = [line for line in result.stderr.splitlines() if line.startswith("Warning:")]
    assert len(warnings) == 2 and all("was removed from the scene; it is no longer updated" in w for w in warnings)
    assert {w.split(":")[1].strip() for w in warnings} == {"PhysicsBridge", "ArticulationVisualBridge"}


def test_app_runs_from_a_folder_without_assets(run_ok, tmp_path):
    # The child runs in tmp_path (no ./assets) with HALVEX_ASSETS_ROOT unset (empty): the module's own assets
    # serve, so the shaders load and a frame renders.
    assert not (tmp_path / "assets").exists()
    out = run_ok("""
import os
app = hx.App()
app.initialize(64, 48, headless=True)
app.set_gamma(1.0)
app.set_background_color((0, 0, 1, 1))
app.render_frame_once()
out(bool((app.read_rgb_pixels() == (0, 0, 255)).all()), os.path.basename(os.environ["HALVEX_ASSETS_ROOT"]))
""", env={"HALVEX_ASSETS_ROOT": ""})
    assert out[-1] == "True halvex_assets"


# What an App subclass may keep on `self`: each hands back an object that holds the App alive, so the App, its
# dictionary and the object form a cycle that only the garbage collector can free.
KEPT_ON_SELF = {
    "scene": "self.kept = self.get_scene()",
    "camera": "self.kept = self.get_camera()",
    "renderer": "self.kept = self.get_renderer()",
    "prim": "self.kept = self.get_scene().define_prim('/box', hx.scene.PrimType.MESH)",
    "visual": "self.kept = hx.animation.ArticulationVisual.from_urdf(URDF, self.get_scene(), '/robot')",
    "everything": "self.kept = [self.get_scene(), self.get_camera(), self.get_scene().get_root_prim(), "
                  "hx.animation.ArticulationVisual.from_urdf(URDF, self.get_scene(), '/robot')]",
}


@pytest.mark.parametrize("keep", KEPT_ON_SELF.values(), ids=KEPT_ON_SELF.keys())
def test_app_keeping_what_it_hands_out_on_self_is_collected(run_ok, keep):
    out = run_ok(f"""
import gc, os, weakref
URDF = os.path.join(os.environ["HALVEX_ASSETS_ROOT"], "robots/quadruped/halvex_quadruped.urdf")
class Keeper(hx.App):
    def setup(self):
        pass
    def render(self):
        pass
    def keep(self):
        {keep}
for round in range(2):  # the second App is refused unless the first one was freed
    app = Keeper()
    app.initialize(64, 64, headless=True)
    app.keep()
    app.render_frame_once()
    gone = weakref.ref(app)
    del app
    gc.collect()
    out(round, gone() is None)
""")
    assert out[-2:] == ["0 True", "1 True"]


def test_app_with_the_usd_backend_hands_out_prims(run_ok):
    out = run_ok("""
app = hx.App()
app.initialize(64, 64, scene_backend_type=hx.scene.BackendType.USD, headless=True)
scene = app.get_scene()
box = scene.define_prim("/World/Box", hx.scene.PrimType.MESH)
out(type(scene).__name__, box.get_path(), scene.get_root_prim().get_path(), scene.get_prim_at_path("/World/Box") is not None)
app.render_frame_once()
""")
    assert out[-1] == "USDScene /World/Box / True"
