"""usd-core's pxr and the module's own OpenUSD in one interpreter.

Each case runs in a child interpreter of the usd-core environment (with the
module under test importable there), so a crash cannot take pytest down. The
two copies of OpenUSD 26.8 cannot share a process: the module refuses to load
after usd-core's libraries, and once loaded it refuses a later `import pxr`;
both with an ImportError naming the clash, while the copy already loaded
keeps working.
"""
import json
import os
import subprocess

import pytest

from conftest import SOURCE_DIR

ORACLE = SOURCE_DIR / ".venv-usd-oracle" / "bin" / "python"

QUAD = """#usda 1.0
(
    defaultPrim = "World"
)

def Xform "World"
{
    def Mesh "Quad"
    {
        int[] faceVertexCounts = [4]
        int[] faceVertexIndices = [0, 1, 2, 3]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    }
}
"""

# The child reports each step as one JSON line, so a crash mid-way still
# shows how far it got.
CHILD = r"""
import json, sys
path = sys.argv[1]

def report(**entry):
    print(json.dumps(entry), flush=True)

def use_pxr():
    try:
        from pxr import Usd
    except ImportError as error:
        report(step="pxr", error=str(error))
        return
    stage = Usd.Stage.Open(path)
    report(step="pxr", prims=[str(p.GetPath()) for p in stage.Traverse()])

def use_halvex():
    try:
        import _halvex
    except ImportError as error:
        report(step="halvex", error=str(error))
        return
    scene = _halvex.scene.create_backend(_halvex.scene.BackendType.USD)
    loaded = scene.load_scene(path)
    meshes = scene.list_meshes()
    report(step="halvex", loaded=loaded, meshes=meshes, indices=len(scene.load_mesh(meshes[0]).indices))

def use_pxr_again():
    from pxr import Usd
    stage = Usd.Stage.Open(path)
    report(step="pxr_again", prims=[str(p.GetPath()) for p in stage.Traverse()])

steps = {"pxr": use_pxr, "halvex": use_halvex, "pxr_again": use_pxr_again,
         "import_halvex": lambda: __import__("_halvex"), "import_pxr_package": lambda: __import__("pxr")}
for name in sys.argv[2:]:
    steps[name]()
report(step="end")
"""


def run_child(tmp_path, steps):
    if not ORACLE.is_file():
        pytest.fail(f"the usd-core environment is missing at {ORACLE}: run `make setup`")
    usda = tmp_path / "quad.usda"
    usda.write_text(QUAD)
    env = {k: v for k, v in os.environ.items() if k != "PXR_PLUGINPATH_NAME"}
    result = subprocess.run([str(ORACLE), "-c", CHILD, str(usda), *steps], env=env, capture_output=True,
                            text=True, timeout=60)
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    return result, {line["step"]: line for line in lines}


ENGINE_READ = {"step": "halvex", "loaded": True, "meshes": ["/World/Quad"], "indices": 6}
REFUSED = "usd-core's 'pxr' package cannot be imported into a process that has loaded _halvex"


@pytest.mark.parametrize("steps", [
    # The engine first: it reads the file, then usd-core is refused.
    ["halvex", "pxr"],
    # Only imported, not used, before pxr: still refused before pxr loads.
    ["import_halvex", "pxr", "halvex"],
    # pxr's bare package holds no libraries; its submodules are refused.
    ["import_pxr_package", "halvex", "pxr"],
], ids=["halvex_used_first", "halvex_imported_first", "pxr_package_first"])
def test_pxr_after_the_module_is_refused_and_the_engine_reads(tmp_path, steps):
    result, report = run_child(tmp_path, steps)
    assert result.returncode == 0, result.stderr[-2000:]
    assert report["halvex"] == ENGINE_READ
    assert report["pxr"]["error"].startswith(REFUSED)
    assert "end" in report
    # OpenUSD's attempts to import bindings for the engine's libraries stay quiet.
    assert "scriptModuleLoader" not in result.stderr


def test_usd_core_alone_reads_the_same_file(tmp_path):
    result, report = run_child(tmp_path, ["pxr"])
    assert result.returncode == 0, result.stderr[-2000:]
    assert report["pxr"]["prims"] == ["/World", "/World/Quad"]


def test_module_after_pxr_is_refused_and_pxr_keeps_working(tmp_path):
    result, report = run_child(tmp_path, ["pxr", "halvex", "pxr_again"])
    assert result.returncode == 0, result.stderr[-2000:]
    assert report["halvex"]["error"].startswith(
        "_halvex cannot be imported into a process that has already loaded another copy of OpenUSD (")
    assert report["pxr"]["prims"] == report["pxr_again"]["prims"] == ["/World", "/World/Quad"]
