"""examples/python/first_render.py, the README's first script, gives a PNG that shows the robot in its file's own
colours."""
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
    # The URDF's materials, lit or shaded: the blue body (0.22 0.34 0.52) and the orange legs (0.88 0.52 0.18).
    body, legs = (b > r + 25) & (b > g + 8), (r > g + 25) & (g > b + 8)
    assert body.mean() > 0.01 and legs.mean() > 0.001, (body.mean(), legs.mean())
