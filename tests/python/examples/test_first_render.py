"""examples/python/first_render.py, the README's first script, gives a PNG that shows the robot."""
import os
import subprocess
import sys

import numpy as np
import pytest
from app.conftest import child_env
from conftest import SOURCE_DIR

PIL = pytest.importorskip("PIL.Image")


def test_first_render_shows_the_robot(tmp_path):
    # The child runs in its own folder: the module's search path must not be relative to this one.
    search = os.pathsep.join(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    env = child_env(LP_NUM_THREADS="2", PYTHONPATH=search)  # no display: the script renders without one
    run = subprocess.run([sys.executable, str(SOURCE_DIR / "examples/python/first_render.py")], cwd=tmp_path,
                         env=env, timeout=120, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    px = np.asarray(PIL.open(tmp_path / "robot.png").convert("RGB")).astype(int)
    assert px.shape == (480, 640, 3)
    assert px.reshape(-1, 3).std(axis=0).max() > 5, "the PNG is uniform"
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    robot = (r > g + 25) & (g > b + 8)  # the orange body, lit or shaded
    assert robot.mean() > 0.01
