"""Repeated App calls and whole App lifetimes leave traced memory and RSS flat after warm-up."""
import json

from test_leaks import LIMITS, MEASURE_SCRIPT

MEASURE = MEASURE_SCRIPT + "import _halvex_testing as t\n"


def test_calls_on_one_app_do_not_leak(run_ok):
    out = run_ok(MEASURE + """
app = hx.App()
app.initialize(64, 48, headless=True)
prim, h = t.add_cube(app, "/cube")
app.render_frame_once()
transforms = np.tile(np.eye(4, dtype=np.float32), (4, 1, 1))
def cycle():
    r = app.ray_pick((0, 0, 10), (0, 0, -1))
    (r.hit, r.prim, r.position, r.distance, app.get_scene(), app.get_view_matrix(), app.active_scene_camera_path(),
     app._get_gamepad_state(), app._list_joysticks())
    app.update_renderable_transforms(h, transforms, np.ones(4, np.float32))
    app.update_renderable_transforms(h, transforms.astype(np.float64))
    app.log_debug_points("/p", np.zeros((8, 3)), np.ones((8, 4)))
    app.read_rgb_pixels()
out(json.dumps(measure(cycle, 1000, 100, LIMITS)))
""")
    traced, rss = json.loads(out[-1])
    assert traced < LIMITS[0] and rss < LIMITS[1], (traced, rss)


def test_app_lifetimes_do_not_leak(run_ok):
    out = run_ok(MEASURE + """
class Cycle(hx.App):
    def setup(self):
        pass
    def render(self):
        hx.imgui.begin("w"); hx.imgui.text("t"); hx.imgui.end()
def cycle():
    app = Cycle()
    app.initialize(64, 48, headless=True)
    app.render_frame_once()
    del app
out(json.dumps(measure(cycle, 20, 8, LIMITS)))
""")
    traced, rss = json.loads(out[-1])
    assert traced < LIMITS[0] and rss < LIMITS[1], (traced, rss)
