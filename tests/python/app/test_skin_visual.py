"""SkinVisual on the corpus sausage: its colour on screen, pose arrays, removal and lifetimes."""
import json

import pytest

from conftest import CORPUS_FBX

SCRIPT = """
import gc, json
import _halvex_testing as t
class Viewer(hx.App):
    def setup(self):
        pass
    def render(self):
        pass
app = Viewer()
app.initialize(160, 120, headless=True)
app.set_gamma(1.0)
app.set_background_color((0, 0, 0, 1))
app.set_ground_style((0, 0, 0, 1), (0, 0, 0, 1), (0, 0, 0, 1), show_grid=False)
visual = t.skin_visual(app, FBX, 1.0)  # the file is in metres already
results = {"meshes": visual.num_meshes()}
joints = visual.motion().num_joints()
rotations = np.tile(np.array([1, 0, 0, 0], np.float32), (joints, 1))
a = visual.apply_pose(np.zeros((1, 3)), rotations)
b = visual.apply_pose([0, 0, 0], rotations.reshape(-1))
results["same_pose"] = np.allclose(np.asarray(a.compute_global_positions()), np.asarray(b.compute_global_positions()))
errors = []
bad = rotations.copy()
bad[-1] = [np.nan, 0, 0, 1]
zero = rotations.copy()
zero[0] = 0
for root, rot in ((np.zeros(4), rotations), (np.zeros(3), rotations[:, :3]), (np.zeros(3), rotations[:-1]),
                  (np.zeros(3), bad), (np.zeros(3), zero)):
    try:
        visual.apply_pose(root, rot)
    except ValueError as error:
        errors.append(str(error))
results["errors"] = errors
visual.apply_time(0.0)
app.render_frame_once()
own = app.read_rgb_pixels().reshape(-1, 3)
results["own_colour"] = int((own.max(axis=1) > 8).sum())
visual.set_color((0, 1, 0, 1))
visual.set_casts_shadow()
app.render_frame_once()
pixels = app.read_rgb_pixels().reshape(-1, 3)
lit = pixels[pixels.max(axis=1) > 8]
results["green"] = len(lit) > 100 and bool((lit[:, 0] == 0).all() and (lit[:, 2] == 0).all())
motion = visual.motion()
del app
gc.collect()
del visual
gc.collect()
results["motion_alive"] = motion.num_joints() == joints  # motion() kept its SkinVisual (and the App) alive
out(json.dumps(results))
"""


def test_sausage_poses_shows_its_colour_and_outlives_nothing(run_ok):
    if not CORPUS_FBX.is_file():
        pytest.skip("the third-party corpus is missing")
    got = json.loads(run_ok(f"FBX = {str(CORPUS_FBX)!r}\n" + SCRIPT)[-1])
    assert got["meshes"] >= 1
    assert got["same_pose"]
    assert got["errors"] == ["root_translation expected shape [3]",
                             "local_rotations_wxyz expected shape [num_joints, 4] or flat [num_joints * 4]",
                             "local_rotations_wxyz expected shape [num_joints, 4] or flat [num_joints * 4]",
                             "local_rotations_wxyz must be finite",
                             "local_rotations_wxyz must be a nonzero quaternion"]
    assert got["own_colour"] > 100
    assert got["green"]
    assert got["motion_alive"]


def test_removal_and_no_constructor(run_ok):
    if not CORPUS_FBX.is_file():
        pytest.skip("the third-party corpus is missing")
    out = run_ok(f"FBX = {str(CORPUS_FBX)!r}\n" + """
import _halvex_testing as t
app = hx.App()
app.initialize(64, 48, headless=True)
visual = t.skin_visual(app, FBX)
out(visual.remove(), visual.num_meshes(), visual.remove())
try:
    hx.SkinVisual()
except TypeError as error:
    out(error)
""")
    assert out[-2:] == ["True 0 False", "_halvex.SkinVisual: No constructor defined!"]
