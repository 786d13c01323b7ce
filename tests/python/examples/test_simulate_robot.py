"""examples/python/simulate_robot.py drops a robot onto the ground headless: a PNG per asked time with its orange
bodies in view, and at the end it stands on its feet, its base where the zero pose puts it on the ground."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest
from app.conftest import child_env
from conftest import SOLO12, SOURCE_DIR

PIL = pytest.importorskip("PIL.Image")
SCRIPT = SOURCE_DIR / "examples/python/simulate_robot.py"
LINE = re.compile(r"^(\S+robot_(\d+\.\d)s\.png)  t=(\S+) s  base height=(\S+) m  contacts=(\d+)$")
DROP_CLEARANCE = 0.01  # m: the robot starts this far above the ground
SETTLE_TOLERANCE = 0.02  # m: PD sag allowed; a robot on its belly or side sits ~0.25 m lower


def simulate(out, *args):
    """The script run as a user runs a copy of it: alone in a folder outside the checkout."""
    search = os.pathsep.join(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    env = child_env(LP_NUM_THREADS="2", PYTHONPATH=search)
    with tempfile.TemporaryDirectory() as alone:
        shutil.copy(SCRIPT, alone)
        return subprocess.run([sys.executable, SCRIPT.name, str(out), *map(str, args)], cwd=alone, env=env,
                              timeout=180, capture_output=True, text=True)


def robot_mask(px):
    """The body colour (0.9, 0.35, 0.1) lit or shaded: red well above green, green above blue."""
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    return (r > g + 25) & (g > b + 8)


@pytest.mark.parametrize("urdf, min_pixels", [
    pytest.param(None, 400, id="shipped-quadruped"),
    pytest.param(SOLO12, 100, id="solo12"),
])
def test_robot_falls_onto_its_feet_and_each_time_is_written(tmp_path, urdf, min_pixels):
    if urdf is not None and not urdf.is_file():
        pytest.skip(f"the third-party corpus file {urdf} is absent")
    out = tmp_path / "frames"  # made by the script
    run = simulate(out, *([urdf] if urdf else []), "--times", 0, 0.5, 1, "--width", 320, "--height", 240)
    assert run.returncode == 0, run.stderr
    frames = [LINE.match(line) for line in run.stdout.splitlines() if "robot_" in line]
    assert all(frames), run.stdout
    assert [m[2] for m in frames] == ["0.0", "0.5", "1.0"]
    for m in frames:
        px = np.asarray(PIL.open(m[1])).astype(int)
        assert px.shape == (240, 320, 3)
        assert px[0, 0].tolist() == [13, 18, 25]  # the background colour (0.05, 0.07, 0.1), above the horizon
        assert robot_mask(px).sum() > min_pixels
    heights = [float(m[4]) for m in frames]
    contacts = [int(m[5]) for m in frames]
    assert contacts[0] == 0  # not yet stepped, and not touching
    assert contacts[-1] >= 4  # at least one point per foot
    standing = heights[0] - DROP_CLEARANCE
    assert heights[-1] == pytest.approx(standing, abs=SETTLE_TOLERANCE)
    assert heights[-1] < heights[0] - DROP_CLEARANCE / 2  # it fell: the base is free, not fixed where it started
    # The frames differ: it moved between the first and the last.
    first, last = (np.asarray(PIL.open(frames[i][1])).astype(int) for i in (0, -1))
    assert not np.array_equal(first, last)


@pytest.mark.parametrize("args, message", [
    (["/nonexistent/robot.urdf"], "no such URDF file /nonexistent/robot.urdf"),
    (["--times", 1, 0.5], "--times must be finite, ascending and none negative, not [1.0, 0.5]"),
    (["--times", -1], "--times must be finite, ascending and none negative, not [-1.0]"),
    (["--times", "nan"], "--times must be finite, ascending and none negative, not [nan]"),
    (["--times", 0.5, 0.52], "--times 0.5 and 0.52 would both write robot_0.5s.png"),
])
def test_refusals(tmp_path, args, message):
    run = simulate(tmp_path / "frames", *args)
    assert run.returncode != 0 and message in run.stderr
    assert not (tmp_path / "frames").exists()


def test_an_output_folder_that_cannot_be_made_is_refused(tmp_path):
    (tmp_path / "frames").write_text("a file, not a folder")
    run = simulate(tmp_path / "frames" / "inside", "--times", 0)
    assert run.returncode == 1 and "could not make the output folder" in run.stderr
    assert not list(tmp_path.rglob("*.png"))
