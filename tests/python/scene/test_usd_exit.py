"""Interpreter exit after USD work: a few hundred fresh interpreters.

Each child loads one of the oracle fixture stages (usda, usdc and usdz; flat,
composed, instanced, deep) and leaves in one of several ways: the scene alive
at exit, dropped, outlived by its prims, with an exception or SystemExit
raised while it is alive, or with a daemon thread still inside USD calls
(loading, importing, dropping scenes, or loading OpenUSD's plugins for the
first time) when the main thread ends. OpenUSD takes the GIL back inside such
calls; before the module closed its calls at exit, a thread doing so in a
finalising interpreter aborted ("terminate called without an active
exception") or crashed the process in nearly every run. A child must exit
with its own status, its whole output printed and no crash report.
"""
import concurrent.futures
import os
import subprocess
import sys

import pytest

FIXTURES = os.path.join(os.environ.get("HALVEX_BINARY_DIR", ""), "tests/scene/usd/fixtures")

CHILD = r"""
import sys, threading, time
import _halvex

path, mode, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])

def daemon(work):
    def loop():
        while True:
            work()
    threading.Thread(target=loop, daemon=True).start()

def load():
    scene = _halvex.scene.USDScene()
    scene.load_scene(path)
    for mesh in scene.list_meshes()[:2]:
        scene.load_mesh(mesh)
    return scene

def parse():
    try:
        _halvex.asset.USDLoader.parse(path)
    except RuntimeError as error:
        if "refused" in str(error):
            raise

if mode == "daemon_first":
    # The thread is the first to reach OpenUSD: it registers and loads the
    # plugins (OpenUSD's script-module loader imports through the interpreter).
    daemon(load)
    time.sleep(delay)
    print("done", flush=True)
    sys.exit(0)

scene = load()
prims = []
if mode == "prims":
    stack = [scene.get_root_prim()]
    while stack and len(prims) < 100:
        prim = stack.pop()
        prims.append(prim)
        stack.extend(prim.get_children())
    del scene
elif mode == "dropped":
    del scene
elif mode == "daemon_load":
    daemon(load)
elif mode == "daemon_import":
    daemon(parse)
elif mode == "daemon_drop":
    daemon(lambda: load().create_new())
time.sleep(delay)
print("done", flush=True)
if mode == "raised":
    raise RuntimeError("raised with the scene alive")
if mode == "exited":
    sys.exit(3)
"""

# Mode and the exit status its child must end with.
MODES = {"alive": 0, "dropped": 0, "prims": 0, "raised": 1, "exited": 3, "daemon_load": 0, "daemon_import": 0,
         "daemon_drop": 0, "daemon_first": 0}
RUNS_PER_MODE = 32
# When the main thread ends: at once, or after the daemon thread is well
# into its calls.
DELAYS = ("0", "0.005", "0.02", "0.05")


def stages():
    listing = os.path.join(FIXTURES, "files.txt")
    if not os.path.isfile(listing):
        pytest.skip(f"the USD oracle fixtures are not at {FIXTURES}")
    with open(listing) as f:
        return [os.path.join(FIXTURES, line.strip()) for line in f if line.strip()]


def run_child(stage, mode, delay):
    result = subprocess.run([sys.executable, "-c", CHILD, stage, mode, delay], capture_output=True, text=True,
                            timeout=120)
    return stage, delay, result


@pytest.mark.parametrize("mode", MODES)
def test_interpreters_exit_cleanly_after_usd_work(mode):
    files = stages()
    # Every mode meets different stages: the runs walk the list from an
    # offset of their own.
    offset = list(MODES).index(mode) * 7
    cases = [(files[(offset + i) % len(files)], mode, DELAYS[i % len(DELAYS)]) for i in range(RUNS_PER_MODE)]
    workers = min(4, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        results = list(pool.map(lambda case: run_child(*case), cases))
    failures = []
    for stage, delay, result in results:
        crashed = any(word in result.stderr for word in ("terminate called", "Fatal Python error", "Segmentation"))
        if result.returncode != MODES[mode] or "done" not in result.stdout or crashed:
            failures.append(f"{os.path.relpath(stage, FIXTURES)} (exit after {delay} s): status {result.returncode}, "
                            f"stderr {result.stderr[-600:]!r}")
    assert not failures, f"{len(failures)} of {len(cases)} interpreters did not exit cleanly:\n" + "\n".join(
        failures[:5])
    if mode == "raised":
        assert all(result.stderr.rstrip().endswith("RuntimeError: raised with the scene alive")
                   for _, _, result in results)
