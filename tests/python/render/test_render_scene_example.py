"""examples/python/render_scene.py renders headless and writes a PNG whose chosen pixels show its scene."""
import pathlib
import subprocess
import sys

import numpy as np
import pytest
from app.conftest import child_env

PIL = pytest.importorskip("PIL.Image")
EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples/python/render_scene.py"


def test_example_png(tmp_path):
    out = tmp_path / "scene.png"
    env = child_env(LP_NUM_THREADS="2")
    subprocess.run([sys.executable, str(EXAMPLE), str(out)], check=True, env=env, timeout=120, capture_output=True)
    image = PIL.open(out)
    assert image.size == (320, 240) and image.mode == "RGB"
    px = np.asarray(image).astype(int)

    def patch(col, row):
        return np.median(px[row - 2:row + 3, col - 2:col + 3].reshape(-1, 3), axis=0)

    assert px[0, 0].tolist() == [13, 18, 25]  # the background colour (0.05, 0.07, 0.1)
    gold, jade, ruby = patch(82, 120), patch(160, 115), patch(238, 115)
    assert gold[0] > 200 and gold[1] > 180 and gold[2] < gold[1] - 60
    assert jade[1] > jade[0] + 50 and jade[1] > jade[2] + 40
    assert ruby[0] > 90 and ruby[1] < 30 and ruby[2] < 30
    axis = {name: ((px[..., i] > 150) & (px[..., [j for j in range(3) if j != i]] < 80).all(axis=2)).sum()
            for i, name in enumerate("xyz")}
    assert all(count > 20 for count in axis.values()), axis  # DebugDraw's red, green and blue axes
