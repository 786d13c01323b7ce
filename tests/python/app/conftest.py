"""App tests: each runs its script in a fresh interpreter without a display.

The App owns a GLFW window and terminates GLFW when it ends, so a crash, an
abort in a driver or a leaked context stays inside the child process; the test
sees its exit status and output. Children get no DISPLAY: a headless App
renders through a windowless EGL context and needs no X server. What needs a
real window asks for the private Xvfb of `x_display` (run_app(display=...)).
"""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

CORPUS_FBX = (pathlib.Path(os.environ.get("HALVEX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3])).parent
              / "shared" / "corpus" / "fbx" / "blender_279_sausage_7400_binary.fbx")


def child_env(display=None, **extra):
    """os.environ for a child process: no display (or `display`) and the default EGL device, plus `extra`."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "HALVEX_EGL_DEVICE")}
    if display:
        env["DISPLAY"] = display
    env.update(extra)
    return env


@pytest.fixture(scope="session")
def x_display():
    # -noreset: by default Xvfb resets itself whenever its last client leaves,
    # and a connection made during the reset is refused; an App made right
    # after the previous one closed its window then failed with GLFW's
    # "X11: Failed to open display".
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.kill()
        pytest.skip("Xvfb did not start")
    yield ":" + number.decode().strip()
    server.terminate()
    server.wait()


# Runs before every script. The engine prints its own lines on the standard
# output; a script reports its results through `out`, which run_ok returns.
PREAMBLE = """
import sys
import numpy as np
import _halvex as hx
def out(*values):
    print("@@", *values, flush=True)
results = {}
def probe(key, call):
    # Records call()'s result under key, or its error as [type name, message].
    try:
        results[key] = call()
    except Exception as error:
        results[key] = [type(error).__name__, str(error)]
def run_until(make_app, done, frames=5, **options):
    # Renders frames on a fresh 320 x 240 headless App until done() holds;
    # returns that App.
    app = make_app()
    app.initialize(320, 240, headless=True, **options)
    for _ in range(frames):
        app.render_frame_once()
        if done():
            return app
    raise SystemExit(f"no frame ran the hooks in {frames} frames; should_close: {app.should_close()}")
"""


@pytest.fixture
def run_app(tmp_path):
    """Runs `script` in a child interpreter (on `display` when given); returns the CompletedProcess (text)."""

    def run(script, timeout=120, env=None, display=None):
        path = tmp_path / "script.py"
        path.write_text(PREAMBLE + textwrap.dedent(script))
        # The child runs in the test's own directory (its PNGs land there).
        search = os.pathsep.join(str(pathlib.Path(p).resolve()) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
        # A shown editor keeps its layout under XDG_CONFIG_HOME: the test's own, never the user's.
        environment = child_env(display, LP_NUM_THREADS="2", PYTHONFAULTHANDLER="1", PYTHONPATH=search,
                                XDG_CONFIG_HOME=str(tmp_path / "config"))
        environment.update(env or {})
        return subprocess.run([sys.executable, str(path)], capture_output=True, text=True, timeout=timeout,
                              env=environment, cwd=tmp_path)

    return run


@pytest.fixture
def run_ok(run_app):
    """Like run_app, but fails the test unless the child exits 0; returns the lines the script gave `out`."""

    def run(script, **kwargs):
        result = run_app(script, **kwargs)
        assert result.returncode == 0, f"exit {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
        return [line[3:] for line in result.stdout.splitlines() if line.startswith("@@ ")]

    return run
