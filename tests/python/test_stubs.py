"""The checked-in stub package matches the module as built and type-checks what users write against it."""
import filecmp
import os
import pathlib
import subprocess
import sys

import pytest

pytest.importorskip("pybind11_stubgen")
ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_stubs_are_current(hx, tmp_path):
    env = dict(os.environ, HALVEX_PYTHON=sys.executable)
    subprocess.run(["bash", str(ROOT / "scripts/generate_stubs.sh"), str(tmp_path), os.path.dirname(hx.__file__)],
                   check=True, env=env)
    fresh, kept = tmp_path / "_halvex-stubs", ROOT / "python/stubs/_halvex-stubs"
    fresh_files = sorted(p.relative_to(fresh) for p in fresh.rglob("*.pyi"))
    kept_files = sorted(p.relative_to(kept) for p in kept.rglob("*.pyi"))
    assert fresh_files == kept_files, "run scripts/generate_stubs.sh"
    stale = [str(f) for f in fresh_files if not filecmp.cmp(fresh / f, kept / f, shallow=False)]
    assert stale == [], "stale stubs (run scripts/generate_stubs.sh): " + ", ".join(stale)


def test_stubs_guides_and_examples_type_check():
    """mypy with the checked-in stubs passes on them, on the guides' Python blocks, on the Python examples and (under
    --strict) on the annotated user calls of tests/python/typed, as make stubs-check runs it."""
    pytest.importorskip("mypy")
    run = subprocess.run([sys.executable, str(ROOT / "scripts/check_types.py")], capture_output=True, text=True,
                         timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.parametrize("program", sorted((ROOT / "tests/python/typed").glob("*.py")), ids=lambda p: p.stem)
def test_strictly_typed_user_calls_run(tmp_path, program):
    """The calls that type-check under --strict also run, from a folder outside the checkout."""
    from app.conftest import child_env

    search = os.pathsep.join(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    run = subprocess.run([sys.executable, str(program)], cwd=tmp_path, env=child_env(PYTHONPATH=search), timeout=240,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert any(line.startswith("ok ") for line in run.stdout.splitlines()), run.stdout
