"""The interpreter check at import: 3.12 and nothing else."""
import os
import pathlib
import subprocess
import sys

import pytest

MESSAGE = ("Python version mismatch: module was compiled for Python 3.12, but the interpreter version is "
           "incompatible: {}.")


@pytest.fixture(scope="module")
def interposer(hx):
    lib = pathlib.Path(hx.__file__).parent / "libhx_fake_python_version.so"
    if not lib.is_file():
        pytest.skip("the version interposer is not built")
    return lib


@pytest.mark.parametrize("version,accepted", [
    ("3.12.0 (main)", True), ("3.12.11+ (heads/3.12)", True),
    ("3.11.9 (main)", False), ("3.13.1 (main)", False), ("3.120 (main)", False),
])
def test_version_table(hx, interposer, version, accepted):
    env = dict(os.environ, LD_PRELOAD=str(interposer), HALVEX_FAKE_PYTHON_VERSION=version,
               PYTHONPATH=str(pathlib.Path(hx.__file__).parent))
    script = "import _halvex\nprint('imported')"
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    if accepted:
        assert run.returncode == 0 and "imported" in run.stdout, run.stderr
    else:
        assert run.returncode != 0
        assert "ImportError: " + MESSAGE.format(version) in run.stderr
