"""The Python blocks of README.md, docs/python.md and docs/rendering.md run as written, each from a folder outside the
checkout with the module as installed (test_stubs.py type-checks them); a block that writes robot.png, or the frames
of robot.gif, shows the robot in its file's own colours."""
import os
import subprocess
import sys

import numpy as np
import pytest
from app.conftest import child_env
from conftest import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "scripts"))
from doc_blocks import guide_blocks  # noqa: E402

BLOCKS = guide_blocks()


def quadruped_colours(image):
    """Pixels of the quadruped's body (blue, 0.22 0.34 0.52) and of its legs (orange, 0.88 0.52 0.18), lit or shaded."""
    px = np.asarray(image.convert("RGB")).astype(int)
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    return ((b > r + 25) & (b > g + 8)).sum(), ((r > g + 25) & (g > b + 8)).sum()


@pytest.mark.parametrize("code", [code for _, code in BLOCKS], ids=[name for name, _ in BLOCKS])
def test_block_runs_outside_the_checkout(tmp_path, code):
    search = os.pathsep.join(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    (tmp_path / "block.py").write_text(code)
    run = subprocess.run([sys.executable, "block.py"], cwd=tmp_path, env=child_env(LP_NUM_THREADS="2", PYTHONPATH=search),
                         timeout=240, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    from PIL import Image

    if (tmp_path / "robot.png").exists():
        body, legs = quadruped_colours(Image.open(tmp_path / "robot.png"))
        assert body > 200 and legs > 200, (body, legs)
    if (tmp_path / "robot.gif").exists():
        with Image.open(tmp_path / "robot.gif") as gif:
            assert gif.n_frames > 1
            for frame in (0, gif.n_frames - 1):
                gif.seek(frame)
                body, legs = quadruped_colours(gif)
                assert body > 100 and legs > 100, (frame, body, legs)
