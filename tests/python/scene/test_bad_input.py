"""Every callable of the scene, geometry, rendering and material stubs called with bad arguments.

The table comes from the checked-in stubs: for each function and method, every positional parameter gets the
same bad value (None, a member of an unrelated enumeration, a plain int, NaN, a mis-shaped array, a huge int).
Each call must return or raise TypeError, ValueError, IndexError or RuntimeError; the child interpreter running
the table must survive it.
"""
import ast
import json
import os
import pathlib
import subprocess
import sys

STUBS = pathlib.Path(__file__).resolve().parents[3] / "python/stubs/_halvex-stubs"
ROOT_CLASSES = [
    "SamplerDesc", "ShaderStage", "ShaderDesc", "VertexAttributeDesc", "VertexBufferLayout", "SceneHookPipelineDesc",
    "Color", "ColorLibrary", "VertexColorMaterial", "PhongMaterial", "PBRMaterial",
]
# Calls that stand for the App's (a window) or print through the engine only.
SKIP = {"print_hierarchy"}


def callables():
    """(module path, class or None, name, positional parameter count) from the stubs."""
    table = []

    def params(fn, method):
        names = [a.arg for a in fn.args.posonlyargs + fn.args.args]
        return len(names) - (1 if method else 0)

    for module, stub, classes in (("scene", "scene.pyi", None), ("geometry", "geometry.pyi", None),
                                  ("", "__init__.pyi", ROOT_CLASSES)):
        tree = ast.parse((STUBS / stub).read_text())
        for node in tree.body:
            if isinstance(node, ast.FunctionDef) and classes is None:
                table.append((module, None, node.name, params(node, False)))
            if isinstance(node, ast.ClassDef) and (classes is None or node.name in classes):
                for item in node.body:
                    if isinstance(item, ast.FunctionDef) and (not item.name.startswith("_") or item.name == "__init__"):
                        static = any(getattr(d, "id", None) == "staticmethod" for d in item.decorator_list)
                        table.append((module, node.name, item.name, params(item, not static) if not static else
                                      params(item, False)))
    return [row for row in table if row[2] not in SKIP]


CHILD = r"""
import json, math, sys
import numpy as np
import _halvex as hx
S = hx.scene
backend = S.create_backend(S.BackendType.NATIVE)
prim = backend.define_prim("/w/p", S.PrimType.MESH)
light = backend.define_prim("/w/l", S.PrimType.LIGHT)
camera = backend.define_prim("/w/c", S.PrimType.CAMERA)
instances = {
    "Prim": prim, "SceneBackend": backend, "USDScene": S.USDScene(), "MeshData": hx.geometry.create_cube_data(),
    "SkinnedMeshData": S.SkinnedMeshData(), "SceneResourceManager": S.SceneResourceManager(backend),
    "RenderComponent": prim.add_render_component(), "TransformComponent": prim.get_transform_component(),
    "MeshComponent": prim.add_mesh_component(), "MaterialBindingComponent": prim.add_material_binding_component(),
    "ResourceComponent": backend.define_prim("/w/r", S.PrimType.RESOURCE).add_resource_component(),
    "ArticulationComponent": prim.add_articulation_component(),
    "ArticulationBindingComponent": prim.add_articulation_binding_component(),
    "CollisionShapeComponent": prim.add_collision_shape_component(),
    "LightComponent": light.add_light_component(), "CameraComponent": camera.add_camera_component(),
    "Token": S.Token("t"), "DirectionalLight": S.DirectionalLight(), "PointLight": S.PointLight(),
    "SpotLight": S.SpotLight(), "ShaderSourceResource": S.ShaderSourceResource(),
    "PipelineResource": S.PipelineResource(),
}
bad_values = {"None": None, "other enum": hx.CullMode.BACK, "int": 1, "nan": math.nan,
              "shape": np.zeros((2, 5), np.float32), "huge": 2 ** 70}
allowed = (TypeError, ValueError, IndexError, RuntimeError)
problems, calls = [], 0
for module, cls, name, count in json.loads(sys.argv[1]):
    owner = hx if not module else getattr(hx, module)
    if cls is None:
        target = getattr(owner, name)
    elif name == "__init__":
        target = getattr(owner, cls)
    elif cls in instances:
        target = getattr(instances[cls], name)
    else:
        kind = getattr(owner, cls)
        try:
            target = getattr(kind(), name)
        except TypeError:
            # Classes without constructors: only their static members are callable here.
            if not isinstance(kind.__dict__.get(name), staticmethod):
                continue
            target = getattr(kind, name)
    for label, value in bad_values.items():
        calls += 1
        try:
            target(*[value] * max(count, 1))
        except allowed:
            pass
        except Exception as error:
            problems.append([module, cls, name, label, type(error).__name__, str(error)[:120]])
print(json.dumps({"calls": calls, "problems": problems}))
"""


def test_bad_arguments_raise_cleanly(tmp_path):
    table = callables()
    assert len(table) > 150
    search = os.pathsep.join(str(pathlib.Path(p).resolve()) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    env = dict(os.environ, PYTHONPATH=search)
    result = subprocess.run([sys.executable, "-c", CHILD, json.dumps(table)], capture_output=True, text=True,
                            timeout=240, env=env, cwd=tmp_path)
    assert result.returncode == 0, result.stderr[-4000:]
    report = json.loads(result.stdout.strip().splitlines()[-1])
    assert report["calls"] >= 6 * 150
    assert report["problems"] == []
