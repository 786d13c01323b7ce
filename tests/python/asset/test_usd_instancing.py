"""Instanced USD stages from Python: USDLoader and the USD scene backend place every mesh usd-core places
(instance proxies and point instances, the oracle's "placed" answers), at its world-space box."""
import os

import numpy as np
import pytest

FIXTURES = os.path.join(os.environ.get("HALVEX_BINARY_DIR", ""), "tests/scene/usd/fixtures")


def placed(name):
    path = os.path.join(FIXTURES, name)
    if not os.path.isfile(path):
        pytest.skip(f"the USD oracle fixtures are not at {FIXTURES}")
    boxes = {}
    with open(path + ".answers") as f:
        for line in f:
            kind, mesh, *numbers = line.split()
            if kind == "placedbox":
                boxes[mesh] = np.array(numbers, dtype=np.float64).reshape(2, 3)
    order = [line.split()[1] for line in open(path + ".answers") if line.startswith("placed ")]
    return path, order, boxes


def box(positions):
    p = np.asarray(positions, dtype=np.float64)
    return np.stack([p.min(axis=0), p.max(axis=0)])


@pytest.mark.parametrize("name", ["instancing.usda", "tri_instanced.usda"])
def test_loader_and_backend_place_what_usd_core_places(hx, name):
    path, order, boxes = placed(name)
    meshes = hx.asset.USDLoader.parse(path).meshes
    assert [m.prim_path for m in meshes] == order
    for m in meshes:
        np.testing.assert_allclose(box(m.mesh_data.positions), boxes[m.prim_path], atol=1e-4)
    scene = hx.scene.USDScene()
    assert scene.load_scene(path)
    assert scene.list_meshes() == order
    for mesh_path in order:
        np.testing.assert_allclose(box(scene.load_mesh(mesh_path).positions), boxes[mesh_path], atol=1e-4)
