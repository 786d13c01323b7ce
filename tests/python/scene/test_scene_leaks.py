"""Scene, material and resource cycles keep traced memory, RSS and the held references flat.

HALVEX_LEAK_CYCLES raises the cycle count (200 by default, to keep the suite
fast; 1000 for a soak run).
"""
import os

import numpy as np
from test_leaks import LIMITS, measure

CYCLES = int(os.environ.get("HALVEX_LEAK_CYCLES", "200"))


def test_backends_prims_components_and_materials_do_not_leak(hx):
    S = hx.scene
    mesh = hx.geometry.create_cube_data()
    texture_free = hx.PhongMaterial()

    def cycle():
        backend = S.create_backend(S.BackendType.NATIVE)
        mgr = S.SceneResourceManager(backend)
        material = hx.PBRMaterial().load_from_preset(hx.PBRMaterialType.COPPER)
        for i in range(100):
            prim = backend.define_prim(f"/world/p{i}", S.PrimType.MESH)
            prim.set_mesh_data(mesh)
            prim.add_render_component().double_sided = True
            prim.set_material(material)
            prim.set_attribute_float("weight", float(i))
        mgr.register_material("m", material)
        mgr.register_mesh("cube", mesh)
        backend.get_prim_at_path("/world/p0").set_material(None)
        texture_free.set_diffuse_map(None)
        S.DebugDraw.log_scene_lines(backend, "/lines", np.zeros((4, 3), np.float32), np.ones((4, 3), np.float32),
                                    np.ones(4, np.float32))
        backend.get_root_prim().traverse(lambda p: p.get_path())
        del mgr, backend

    traced, rss = measure(cycle, CYCLES, 20, LIMITS)
    assert traced < LIMITS[0] and rss < LIMITS[1], (traced, rss)


def test_meshes_and_python_owned_prims_do_not_leak(hx):
    S = hx.scene
    vertices = np.random.default_rng(0).random((300, 3), np.float32)
    indices = np.arange(300, dtype=np.int32)

    def cycle():
        data = S.MeshData.from_arrays(vertices, indices)
        root = S.Prim("root", S.PrimType.XFORM)
        child = root.add_child("c", S.PrimType.MESH)
        child.set_mesh_data(data)
        S.Prim("orphan", S.PrimType.XFORM, child).get_parent()
        S.SkinnedMeshData(data, np.zeros((300, 4), np.int32), np.ones((300, 4), np.float32), [0],
                          np.eye(4, dtype=np.float32)).mesh.vertices

    traced, rss = measure(cycle, CYCLES * 5, 50, LIMITS)
    assert traced < LIMITS[0] and rss < LIMITS[1], (traced, rss)
