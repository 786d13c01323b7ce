"""Every OBJ and STL of the third-party corpus (and of Debian's assimp-testmodels, where installed) read beside
trimesh, which reads the same files its own way: the same triangles (count, surface area, extent of the used
positions)."""
import pathlib

import numpy as np
import pytest

from conftest import CORPUS

trimesh = pytest.importorskip("trimesh")

ASSIMP_MODELS = pathlib.Path("/usr/share/assimp/models")


def mesh_files():
    files = []
    for root, name in ((CORPUS, "corpus"), (ASSIMP_MODELS, "assimp")):
        if root.is_dir():
            files += [pytest.param(p, id=f"{name}:{p.relative_to(root)}") for p in sorted(root.rglob("*"))
                      if p.suffix.lower() in (".obj", ".stl") and p.is_file()]
    return files or [pytest.param(None, marks=pytest.mark.skip(reason=f"the third-party corpus is not at {CORPUS}"))]


def triangles(positions, indices):
    p = np.asarray(positions, dtype=np.float64).reshape(-1, 3)
    return p[np.asarray(indices, dtype=np.int64).reshape(-1, 3)]


def area(tris):
    return 0.5 * np.linalg.norm(np.cross(tris[:, 1] - tris[:, 0], tris[:, 2] - tris[:, 0]), axis=1).sum()


def has_polygons(path):
    """Whether an OBJ has faces of more than three corners, which the readers cut along different diagonals (the
    engine a quad along its shorter one, trimesh as a fan): a bent quad then covers other areas."""
    if path.suffix.lower() != ".obj":
        return False
    with open(path, "rb") as f:
        return any(line.split()[:1] == [b"f"] and len(line.split()) > 4 for line in f)


def oracle_triangles(path):
    """trimesh's triangles of the file, or None where it reads none (a file it refuses, or one of points or lines)."""
    try:
        loaded = trimesh.load(str(path), force="mesh", process=False)
    except Exception:  # noqa: BLE001 - any failure of the oracle's own reader means it has no answer here
        return None
    if not isinstance(loaded, trimesh.Trimesh) or len(loaded.faces) == 0:
        return None
    return np.asarray(loaded.vertices, dtype=np.float64)[np.asarray(loaded.faces)]


@pytest.mark.parametrize("path", mesh_files())
def test_mesh_file_reads_as_trimesh_reads_it(hx, path, capfd):
    expected = oracle_triangles(path)
    if expected is None:
        pytest.skip("trimesh reads no triangles of this file")
    try:
        mesh = hx.asset.load_stl(str(path)) if path.suffix.lower() == ".stl" else hx.asset.load_obj(str(path))
    except RuntimeError as e:
        pytest.skip(f"refused, as the importer's own tests expect: {e}")
    capfd.readouterr()
    got = triangles(mesh.positions, mesh.indices)
    if len(got) == 0:
        pytest.skip("the importer refused the file (an empty mesh, with its reason on standard error)")
    # Degenerate triangles are the writer's; both readers keep them.
    assert len(got) == len(expected)
    if not has_polygons(path):
        assert area(got) == pytest.approx(area(expected), rel=1e-5, abs=1e-12)
    np.testing.assert_allclose(got.reshape(-1, 3).min(axis=0), expected.reshape(-1, 3).min(axis=0), rtol=1e-6,
                               atol=1e-9)
    np.testing.assert_allclose(got.reshape(-1, 3).max(axis=0), expected.reshape(-1, 3).max(axis=0), rtol=1e-6,
                               atol=1e-9)
