"""Interpreter exit after USD work, as OpenUSD's own threads leave it.

By default OpenUSD destroys a dropped layer in a detached task and starts a thread of its own that waits on such tasks
in TBB every 50 ms for the rest of the process. In exit() that thread could be inside TBB while the libraries'
finalisers ran, and a process that had printed all its work died with SIGSEGV (about one in a few hundred, more on a
loaded machine). The module has OpenUSD destroy layers where they are dropped, so that thread never starts, unless the
user set WORK_SYNCHRONIZE_ASYNC_DESTROY_CALLS themselves; the environment stays as it was.
"""
import concurrent.futures
import os
import subprocess
import sys

import pytest

FIXTURES = os.path.join(os.environ.get("HALVEX_BINARY_DIR", ""), "tests/scene/usd/fixtures")
SETTING = "WORK_SYNCHRONIZE_ASYNC_DESTROY_CALLS"

# A plane with a material, two lights; and a stage that takes it by reference
# and by payload (composition keeps its own caches, also dropped at exit).
PLANE = """#usda 1.0
(
    defaultPrim = "World"
    upAxis = "Z"
)
def Xform "World"
{
    def Mesh "Plane" (prepend apiSchemas = ["MaterialBindingAPI"])
    {
        int[] faceVertexCounts = [4]
        int[] faceVertexIndices = [0, 1, 2, 3]
        point3f[] points = [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)]
        rel material:binding = </World/Looks/Mat>
    }
    def DistantLight "Sun"
    {
        float inputs:intensity = 3
    }
    def SphereLight "Lamp"
    {
        float inputs:radius = 0.2
    }
    def Scope "Looks"
    {
        def Material "Mat"
        {
            token outputs:surface.connect = </World/Looks/Mat/Shader.outputs:surface>
            def Shader "Shader"
            {
                uniform token info:id = "UsdPreviewSurface"
                color3f inputs:diffuseColor = (0.8, 0.2, 0.2)
                token outputs:surface
            }
        }
    }
}
"""
COMPOSED = """#usda 1.0
(
    defaultPrim = "Yard"
)
def Xform "Yard"
{
    def Xform "Left" (prepend references = @plane.usda@)
    {
        double3 xformOp:translate = (-3, 0, 0)
        uniform token[] xformOpOrder = ["xformOp:translate"]
    }
    def Xform "Right" (prepend payload = @plane.usda@)
    {
        double3 xformOp:translate = (3, 0, 0)
        uniform token[] xformOpOrder = ["xformOp:translate"]
    }
}
"""

# Reads the stage the way a user's script does, prints its work and exits
# with the scene alive, dropped, or never made (the importer).
CHILD = r"""
import sys
import _halvex

path, mode = sys.argv[1], sys.argv[2]
if mode == "parse":
    meshes = _halvex.asset.USDLoader.parse(path).meshes
else:
    scene = _halvex.scene.USDScene()
    scene.load_scene(path)
    meshes = [scene.load_mesh(m) for m in scene.list_meshes()]
    if mode == "dropped":
        del scene
print("done", len(meshes), flush=True)
"""

# Drops stages (load_scene drops the backend's first stage, then its own;
# the importer drops its stage), then names the threads sleeping in
# nanosleep (OpenUSD's waiting thread; TBB's workers block in futex) and what
# the process environment holds of the setting.
PROBE = r"""
import ctypes, os, sys, time
import _halvex

for _ in range(2):
    scene = _halvex.scene.USDScene()
    scene.load_scene(sys.argv[1])
    del scene
_halvex.asset.USDLoader.parse(sys.argv[1])
sleeping = set()
for _ in range(5):  # the thread wakes every 50 ms for a moment
    time.sleep(0.06)
    for tid in os.listdir("/proc/self/task"):
        if int(tid) == os.getpid():
            continue
        with open(f"/proc/self/task/{tid}/syscall") as f:
            if f.read().split()[0] in ("35", "230"):  # nanosleep, clock_nanosleep
                sleeping.add(tid)
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
value = libc.getenv(b"WORK_SYNCHRONIZE_ASYNC_DESTROY_CALLS")
print(len(sleeping), value.decode() if value is not None else "unset")
"""


@pytest.fixture(scope="module")
def stages(tmp_path_factory):
    folder = tmp_path_factory.mktemp("stages")
    (folder / "plane.usda").write_text(PLANE)
    (folder / "composed.usda").write_text(COMPOSED)
    paths = [str(folder / "plane.usda"), str(folder / "composed.usda")]
    # The crate and zip forms too, when the oracle has written them.
    for name in ("shading.usdc", "comp.usdz", "instancing.usdc"):
        if os.path.isfile(os.path.join(FIXTURES, name)):
            paths.append(os.path.join(FIXTURES, name))
    return paths


def child_environment(setting):
    env = {k: v for k, v in os.environ.items() if k != SETTING}
    if setting is not None:
        env[SETTING] = setting
    return env


# The user's setting (None: unset): whether OpenUSD's waiting thread runs,
# and the environment the process keeps.
@pytest.mark.parametrize("setting, waiting_threads, environment", [
    (None, 0, "unset"),
    ("0", 1, "0"),  # OpenUSD's own default, asked for: kept, thread and all
    ("1", 0, "1"),
])
def test_dropping_stages_starts_no_openusd_thread_unless_the_user_asks(stages, setting, waiting_threads, environment):
    if not os.access(f"/proc/{os.getpid()}/task/{os.getpid()}/syscall", os.R_OK):
        pytest.skip("this system does not show threads' system calls (/proc/<pid>/task/<tid>/syscall)")
    result = subprocess.run([sys.executable, "-c", PROBE, stages[0]], capture_output=True, text=True, timeout=120,
                            env=child_environment(setting))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [str(waiting_threads), environment]


def run_child(stage, mode):
    result = subprocess.run([sys.executable, "-c", CHILD, stage, mode], capture_output=True, text=True, timeout=120,
                            env=child_environment(None))
    return stage, mode, result


def test_a_thousand_interpreters_exit_cleanly_after_reading_stages(stages):
    modes = ("scene", "dropped", "parse")
    cases = [(stages[i % len(stages)], modes[i % len(modes)]) for i in range(1000)]
    workers = min(4, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        results = list(pool.map(lambda case: run_child(*case), cases))
    failures = [f"{os.path.basename(stage)} ({mode}): status {r.returncode}, stdout {r.stdout!r}, "
                f"stderr {r.stderr[-600:]!r}"
                for stage, mode, r in results if r.returncode != 0 or not r.stdout.startswith("done ")]
    assert not failures, f"{len(failures)} of {len(cases)} interpreters did not exit cleanly:\n" + "\n".join(
        failures[:5])
