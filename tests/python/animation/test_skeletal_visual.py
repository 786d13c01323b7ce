"""SkeletalVisualConfig and SkeletalVisual: the record, empty visuals, drawing into an App (private Xvfb, one child
interpreter per App) and who keeps whom alive."""
import json
import pathlib

import numpy as np
import pytest
from app.conftest import run_app, run_ok  # noqa: F401 (fixtures)

DEFAULT_REPR = ("SkeletalVisualConfig(bone_color=(0.686, 0.867, 1, 1), joint_color=(1, 0.745, 0.675, 1), "
                "bone_radius=0.006, joint_radius=0.025, segments=8, visible=True, show_joints=True)")
NONE = 4294967295


def chain(hx):
    a = hx.animation
    tree = a.SkeletonTree(["root", "a", "b"], [-1, 0, 1], np.float32([[0, 0, 0], [0, 0, 1], [0, 0, 1]]),
                          np.float32([[1, 0, 0, 0]] * 3))
    return a.SkeletonMotion.from_arrays(tree, np.zeros((4, 3), np.float32),
                                        np.tile(np.float32([1, 0, 0, 0]), (4, 3, 1)), 30.0)


def test_config_defaults_repr_and_keywords(hx):
    Config = hx.animation.SkeletalVisualConfig
    assert repr(Config()) == DEFAULT_REPR
    assert repr(Config(segments=16, visible=False)).endswith("segments=16, visible=False, show_joints=True)")
    c = Config(bone_color=None, joint_color=hx.Vec4(0, 1, 0, 1), bone_radius=0.5)
    assert repr(c).startswith("SkeletalVisualConfig(bone_color=(0.686, 0.867, 1, 1), joint_color=(0, 1, 0, 1), "
                              "bone_radius=0.5, ")
    with pytest.raises(TypeError):
        Config(None)
    with pytest.raises(TypeError):
        Config(bone_color="red")


def test_config_colour_refers_into_the_record(hx):
    c = hx.animation.SkeletalVisualConfig()
    colour = c.bone_color
    del c
    colour.x = 0.25  # the Vec4 kept its record alive
    c = hx.animation.SkeletalVisualConfig()
    c.bone_color.x = 0.5
    c.joint_color = hx.Vec4(0, 0, 0, 1)
    c.segments, c.visible, c.show_joints = 3, False, False
    assert repr(c) == ("SkeletalVisualConfig(bone_color=(0.5, 0.867, 1, 1), joint_color=(0, 0, 0, 1), "
                       "bone_radius=0.006, joint_radius=0.025, segments=3, visible=False, show_joints=False)")


@pytest.mark.parametrize("make", ["constructor", "state without app", "motion without app"])
def test_visuals_without_an_app_store_poses_and_draw_nothing(hx, make):
    motion = chain(hx)
    V = hx.animation.SkeletalVisual
    visual = {"constructor": lambda: V(), "state without app": lambda: V.define(None, None, "/s", motion.frame(0)),
              "motion without app": lambda: V.define(None, hx.VertexColorMaterial(), "/s", motion, 0.1)}[make]()
    visual.apply_state(motion.frame(1))
    visual.apply_motion(motion, 0.05)
    visual.set_visible(False)
    visual.set_show_joints(False)
    visual.set_pickable(True)
    assert (visual.bone_handle(), visual.joint_handle()) == (NONE, NONE)
    assert visual.remove() is False


def test_define_overloads_pick_by_the_fourth_argument(hx):
    with pytest.raises(TypeError):
        hx.animation.SkeletalVisual.define(None, None, "/s", chain(hx).skeleton_tree())
    with pytest.raises(TypeError):
        hx.animation.SkeletalVisual.define(None, None, "/s", chain(hx), 0.0, True, None)


# A three-joint figure standing up the Y axis; frame 1 bends the top joint 90 degrees about Z.
SETUP = """
import gc, json, weakref
BVH = '''HIERARCHY
ROOT Hips
{
  OFFSET 0 0 0
  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation
  JOINT Spine
  {
    OFFSET 0 0.5 0
    CHANNELS 3 Zrotation Xrotation Yrotation
    JOINT Head
    {
      OFFSET 0 0.5 0
      CHANNELS 3 Zrotation Xrotation Yrotation
      End Site
      {
        OFFSET 0 0.3 0
      }
    }
  }
}
MOTION
Frames: 2
Frame Time: 0.5
0 0 0 0 0 0 0 0 0 0 0 0
0 0 0 0 0 0 90 0 0 0 0 0
'''
open("pose.bvh", "w").write(BVH)
motion = hx.asset.BVHLoader.load_motion("pose.bvh")
class Viewer(hx.App):
    def setup(self):
        pass
    def render(self):
        pass
class Colours(hx.VertexColorMaterial):
    pass
def make_app():
    app = Viewer()
    app.initialize(160, 120, hide_ui=True, headless=True)
    app.set_gamma(1.0)
    app.set_background_color((0, 0, 0, 1))
    app.set_ground_style((0, 0, 0, 1), (0, 0, 0, 1), (0, 0, 0, 1), show_grid=False)
    camera = app.get_camera()
    camera.set_camera_pos(hx.Vec3(0, 0.6, 2.5))
    camera.set_target_pos(hx.Vec3(0, 0.6, 0))
    return app
def frame(app):
    app.render_frame_once()
    return app.read_rgb_pixels().reshape(-1, 3).astype(int)
def lit(pixels):
    return pixels[pixels.max(axis=1) > 8]
CONFIG = hx.animation.SkeletalVisualConfig(bone_radius=0.03, joint_radius=0.06)
"""

DRAWING = SETUP + """
app = make_app()
got = {"empty": len(lit(frame(app)))}
visual = hx.animation.SkeletalVisual.define(app, hx.VertexColorMaterial(), "/skel", motion, config=CONFIG)
got["handles"] = [visual.bone_handle() != 4294967295, visual.joint_handle() != 4294967295]
standing = frame(app)
got["standing"] = len(lit(standing))
# The joints' coral (red above blue) against the bones' sky blue (blue above red).
got["coral"] = int((lit(standing)[:, 0] > lit(standing)[:, 2] + 20).sum())
visual.apply_motion(motion, 0.5, False)
got["bent_changed"] = int((np.abs(frame(app) - standing).max(axis=1) > 30).sum())
visual.apply_state(motion.frame(0))
got["state_equal"] = int(np.abs(frame(app) - standing).max())
visual.set_show_joints(False)
no_joints = lit(frame(app))
got["no_joints"] = [len(no_joints), int((no_joints[:, 0] > no_joints[:, 2] + 20).sum())]
visual.set_visible(False)
got["hidden"] = len(lit(frame(app)))
visual.set_visible(True)
got["shown"] = len(lit(frame(app)))
visual.set_show_joints(True)
got["joints_back"] = len(lit(frame(app)))
got["remove"] = [visual.remove(), visual.remove(), visual.bone_handle(), visual.joint_handle()]
got["removed"] = len(lit(frame(app)))
visual.apply_state(motion.frame(1))  # a removed visual only stores poses
got["after_remove"] = len(lit(frame(app)))
out(json.dumps(got))
"""


def test_pose_draws_bones_and_joints_and_goes_with_remove(run_ok):
    got = json.loads(run_ok(DRAWING)[-1])
    assert got["empty"] == 0
    assert got["handles"] == [True, True]
    assert got["standing"] > 150 and got["coral"] > 20
    assert got["bent_changed"] > 20
    assert got["state_equal"] == 0
    assert got["no_joints"][0] > 50 and got["no_joints"][1] == 0
    assert got["hidden"] == 0 and got["shown"] == got["no_joints"][0] and got["joints_back"] == got["standing"]
    assert got["remove"] == [True, False, NONE, NONE]
    assert got["removed"] == 0 and got["after_remove"] == 0


# Each row drops some of the names, then uses the visual: it must still draw (it holds its App and Material),
# and once the visual goes too, the App is collected and another one can be made.
LIFETIMES = SETUP + """
rows = {}
for drop in (["app"], ["material"], ["app", "material"], ["visual"]):
    app = make_app()
    material = Colours()
    app_ref, material_ref = weakref.ref(app), weakref.ref(material)
    visual = hx.animation.SkeletalVisual.define(app, material, "/skel", motion, config=CONFIG)
    for name in drop:
        del globals()[name]
    gc.collect()
    row = {"app_alive": app_ref() is not None, "material_alive": material_ref() is not None}
    if "visual" not in drop:
        visual.apply_motion(motion, 0.5, False)
        row["drawn"] = len(lit(frame(app_ref())))
        del visual
    for name in ("app", "material"):
        globals().pop(name, None)
    gc.collect()
    row["app_gone"] = app_ref() is None and material_ref() is None
    rows[" ".join(drop)] = row
out(json.dumps(rows))
"""


def test_a_visual_keeps_its_app_and_material_alive(run_ok):
    rows = json.loads(run_ok(LIFETIMES)[-1])
    for drop in ("app", "material", "app material"):
        assert rows[drop]["app_alive"] and rows[drop]["material_alive"], drop
        assert rows[drop]["drawn"] > 150, drop
        assert rows[drop]["app_gone"], drop
    assert rows["visual"] == {"app_alive": True, "material_alive": True, "app_gone": True}


# Define, pose, draw and remove on one App: nothing stays in the scene, and traced memory and RSS stay flat.
CYCLES = SETUP + """
import os, sys
sys.path.insert(0, TESTS)
from test_leaks import measure
app = make_app()
material = hx.VertexColorMaterial()
def cycle():
    visual = hx.animation.SkeletalVisual.define(app, material, "/skel", motion, config=CONFIG)
    visual.apply_motion(motion, 0.5)
    visual.set_show_joints(False)
    app.render_frame_once()
    assert visual.remove()
traced, rss = measure(cycle, int(os.environ.get("HALVEX_LEAK_CYCLES", "200")), 20, (64 * 1024, 2 * 1024 * 1024))
out(json.dumps({"traced": traced, "rss": rss, "left": app.get_scene().get_prim_at_path("/skel") is not None,
                "lit": len(lit(frame(app)))}))
"""


def run_cycles(run_ok):
    tests = str(pathlib.Path(__file__).resolve().parents[1])
    return json.loads(run_ok(f"TESTS = {tests!r}\n" + CYCLES, timeout=300)[-1])


def test_define_draw_remove_cycles_leave_nothing_in_the_scene(run_ok):
    got = run_cycles(run_ok)
    assert not got["left"] and got["lit"] == 0
    assert got["traced"] < 64 * 1024, got


# Each cycle's fresh bone and joint meshes go with their removed renderables (their batches kept ~17 KB each).
def test_define_draw_remove_cycles_keep_rss_flat(run_ok):
    got = run_cycles(run_ok)
    assert got["rss"] < 2 * 1024 * 1024, got  # 10 KB a cycle
