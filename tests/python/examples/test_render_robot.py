"""examples/python/render_robot.py renders a robot headless: its orange bodies show in the PNG, and turning one joint
gives another PNG."""
import subprocess
import sys

import numpy as np
import pytest
from app.conftest import child_env
from conftest import SOLO12, SOURCE_DIR

PIL = pytest.importorskip("PIL.Image")
SCRIPT = SOURCE_DIR / "examples/python/render_robot.py"


def render(out, *args):
    env = child_env(LP_NUM_THREADS="2")
    return subprocess.run([sys.executable, str(SCRIPT), str(out), *map(str, args)], env=env, timeout=120,
                          capture_output=True, text=True)


def pixels(out, *args):
    run = render(out, *args)
    assert run.returncode == 0, run.stderr
    image = PIL.open(out)
    assert image.mode == "RGB"
    return np.asarray(image).astype(int)


def robot_mask(px):
    """The body colour (0.9, 0.35, 0.1) lit or shaded: red well above green, green above blue."""
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    return (r > g + 25) & (g > b + 8)


def test_shipped_robot_shows_and_one_joint_turns(tmp_path):
    still = pixels(tmp_path / "still.png")
    assert still.shape == (240, 320, 3)
    assert still[0, 0].tolist() == [13, 18, 25]  # the background colour (0.05, 0.07, 0.1), above the horizon
    mask = robot_mask(still)
    assert mask.sum() > 400
    rows, cols = np.nonzero(mask)
    assert 60 < cols.mean() < 260 and 40 < rows.mean() < 200  # framed near the middle
    ground = still[230, 5]
    assert abs(ground[0] - ground[1]) < 12 and abs(ground[1] - ground[2]) < 12 and ground[0] > 40  # grey ground
    again = pixels(tmp_path / "again.png")
    np.testing.assert_array_equal(again, still)
    turned = pixels(tmp_path / "turned.png", "--joint", "FL_HFE", "--angle", 60)
    changed = np.abs(turned - still).max(axis=2) > 30
    assert changed.sum() > 100
    assert robot_mask(turned).sum() > 400


def test_urdf_argument(tmp_path):
    if not SOLO12.is_file():
        pytest.skip(f"the third-party corpus file {SOLO12} is absent")
    px = pixels(tmp_path / "solo12.png", SOLO12, "--width", 200, "--height", 150)
    assert px.shape == (150, 200, 3)
    assert robot_mask(px).sum() > 100


@pytest.mark.parametrize("args, message", [
    (["--joint", "no_such_joint"], "has no joint 'no_such_joint' (joints: FL_HAA, FL_HFE,"),
    (["/nonexistent/robot.urdf"], "/nonexistent/robot.urdf"),
])
def test_refusals(tmp_path, args, message):
    run = render(tmp_path / "x.png", *args)
    assert run.returncode != 0 and message in run.stderr
    assert not (tmp_path / "x.png").exists()


# A 1.9 m figure: a torso on a leg column, a head on top.
TALL_URDF = """<robot name="tall">
  <link name="torso"><inertial><mass value="10"/><inertia ixx="1" iyy="1" izz="1" ixy="0" ixz="0" iyz="0"/></inertial>
    <visual><geometry><box size="0.3 0.4 0.7"/></geometry></visual></link>
  <link name="legs"><inertial><mass value="5"/><inertia ixx="1" iyy="1" izz="1" ixy="0" ixz="0" iyz="0"/></inertial>
    <visual><origin xyz="0 0 -0.5"/><geometry><box size="0.2 0.3 1.0"/></geometry></visual></link>
  <joint name="hip" type="revolute"><parent link="torso"/><child link="legs"/><origin xyz="0 0 -0.35"/>
    <axis xyz="0 1 0"/><limit lower="-0.5" upper="0.5" effort="100" velocity="1"/></joint>
  <link name="head"><inertial><mass value="1"/><inertia ixx="0.1" iyy="0.1" izz="0.1" ixy="0" ixz="0" iyz="0"/></inertial>
    <visual><geometry><sphere radius="0.12"/></geometry></visual></link>
  <joint name="neck" type="fixed"><parent link="torso"/><child link="head"/><origin xyz="0 0 0.47"/></joint>
</robot>
"""


def test_a_tall_robot_is_framed_whole(tmp_path):
    urdf = tmp_path / "tall.urdf"
    urdf.write_text(TALL_URDF)
    px = pixels(tmp_path / "tall.png", urdf)
    # Lit or in shade: the faces turned from the light are nearly black, but still redder than blue, unlike the
    # blue-black sky and the grey ground with its shadow.
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    mask = (r > b + 2) & (r >= g)
    assert robot_mask(px).any()
    rows, _ = np.nonzero(mask)
    height = mask.shape[0]
    assert rows.min() < height / 5 and rows.max() > 4 * height / 5, "the figure does not fill the image's height"
    assert not (mask[0].any() or mask[-1].any() or mask[:, 0].any() or mask[:, -1].any()), "the figure is cut off"
