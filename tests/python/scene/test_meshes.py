"""Mesh payloads: array constructors, checks at the consumers, skinned payloads and factories."""
import numpy as np
import pytest

TRIANGLE = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32)


def xyz(v):
    return (v.x, v.y, v.z)


def test_from_arrays_fills_normals_and_uvs(hx):
    mesh = hx.scene.MeshData.from_arrays(TRIANGLE, np.array([0, 1, 2]))
    assert [xyz(n) for n in mesh.normals] == [(0, 0, 1)] * 3
    assert [(uv.x, uv.y) for uv in mesh.uvs] == [(0, 0)] * 3
    points_only = hx.scene.MeshData.from_arrays(TRIANGLE, np.array([], np.int32))
    assert len(points_only.uvs) == 3 and points_only.normals == []
    empty = hx.scene.MeshData.from_arrays(np.zeros((0, 3), np.float32), np.array([], np.int32))
    assert (empty.vertices, empty.normals, empty.uvs, empty.indices) == ([], [], [], [])
    converted = hx.scene.MeshData.from_arrays(TRIANGLE.astype(np.float64), np.array([[0, 1, 2], [2, 1, 0]], np.int64))
    assert converted.indices == [0, 1, 2, 2, 1, 0]


@pytest.mark.parametrize("vertices,indices,message", [
    (TRIANGLE, [0, 1, 2, 0], "indices must contain triangles"),
    (TRIANGLE, [0, 1, 3], "mesh index out of range"),
    (TRIANGLE, [0, 1, -1], "mesh index out of range"),
    (np.array([[0, 0, np.nan], [1, 0, 0], [0, 1, 0]], np.float32), [0, 1, 2], "vertices must be finite"),
    (np.array([[np.inf, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32), [0, 1, 2], "vertices must be finite"),
    (np.zeros((3, 4), np.float32), [0, 1, 2], r"vertices expected shape \[3\] or \[N, 3\]"),
])
def test_from_arrays_refusals(hx, vertices, indices, message):
    with pytest.raises(ValueError, match=message):
        hx.scene.MeshData.from_arrays(vertices, np.array(indices))


@pytest.mark.parametrize("indices,message", [
    ([0, 1], "indices must contain triangles"), ([0, 1, 7], "mesh index out of range")])
def test_consumers_check_assigned_arrays(hx, indices, message):
    mesh = hx.scene.MeshData()
    mesh.vertices = [hx.Vec3(0, 0, 0), hx.Vec3(1, 0, 0), hx.Vec3(0, 1, 0)]
    mesh.indices = indices  # assignments are not checked against each other
    prim = hx.scene.Prim("m", hx.scene.PrimType.MESH)
    with pytest.raises(ValueError, match=message):
        prim.set_mesh_data(mesh)
    assert prim.get_mesh_data() is None
    with pytest.raises(ValueError, match=message):
        prim.add_mesh_component().mesh_data = mesh
    with pytest.raises(ValueError, match=message):
        hx.scene.SceneResourceManager().register_mesh("m", mesh)


def test_mesh_sharing_and_list_copies(hx):
    mesh = hx.geometry.create_cube_data()
    prim = hx.scene.Prim("m", hx.scene.PrimType.MESH)
    prim.set_mesh_data(mesh)
    assert prim.get_mesh_data() is mesh
    vertices = mesh.vertices
    vertices[0].x = 99.0
    assert mesh.vertices[0].x != 99.0


def test_skinned_payload(hx):
    mesh = hx.scene.MeshData.from_arrays(TRIANGLE, np.array([0, 1, 2]))
    idx = np.array([[0, 0, 0, 0], [1, 0, 0, 0], [0, 99, 0, 0]], np.int32)
    weights = np.array([[1, 0, 0, 0], [1, 0, 0, 0], [1, 0, 0, 0]], np.float32)
    ibm = np.stack([np.eye(4, dtype=np.float32)] * 2)
    skinned = hx.scene.SkinnedMeshData(mesh, idx, weights, [0, 1], ibm)
    assert skinned.has_valid_vertex_skinning() and skinned.bone_node_indices == [0, 1]
    mesh.vertices = []
    assert len(skinned.mesh.vertices) == 3
    assert not hx.scene.SkinnedMeshData().has_valid_vertex_skinning()
    view = skinned.mesh
    del skinned
    assert len(view.vertices) == 3


@pytest.mark.parametrize("change,message", [
    (lambda a: a.update(mesh=None), "mesh is None"),
    (lambda a: a.update(idx=a["idx"][:, :3]), r"bone_indices expected shape \[N, 4\]"),
    (lambda a: a.update(weights=a["weights"][:2]), "bone_indices and bone_weights must match mesh vertices"),
    (lambda a: a.update(nodes=[0, 1, 2]), "bone_node_indices and inverse_bind_matrices must match"),
    (lambda a: a["idx"].__setitem__((1, 0), -1), "weighted bone index is outside the bone palette"),
    (lambda a: a["idx"].__setitem__((1, 0), 2), "weighted bone index is outside the bone palette"),
    (lambda a: a.update(ibm=np.zeros((2, 3), np.float32)), "inverse_bind_matrices expected shape"),
])
def test_skinned_payload_refusals(hx, change, message):
    args = {"mesh": hx.scene.MeshData.from_arrays(TRIANGLE, np.array([0, 1, 2])),
            "idx": np.zeros((3, 4), np.int32), "weights": np.tile(np.float32([0.5, 0, 0, 0]), (3, 1)),
            "nodes": [0, 1], "ibm": np.stack([np.eye(4, dtype=np.float32)] * 2)}
    change(args)
    with pytest.raises(ValueError, match=message):
        hx.scene.SkinnedMeshData(args["mesh"], args["idx"], args["weights"], args["nodes"], args["ibm"])


def test_factories(hx):
    arrow = hx.geometry.create_arrow_data(0.1, 1.0)
    ys = [v.y for v in arrow.vertices]
    assert max(ys) - min(ys) == pytest.approx(1.18, abs=2e-3)  # head of height 0.18 above the shaft
    assert max(abs(v.x) for v in arrow.vertices) == pytest.approx(0.18, abs=1e-5)  # head radius 1.8 x 0.1
    z_up = hx.geometry.create_cylinder_data(0.5, 2.0, hx.UpAxis.Z)
    assert max(v.z for v in z_up.vertices) - min(v.z for v in z_up.vertices) == pytest.approx(2.0)
    sphere = hx.geometry.create_sphere_data(1.0, 16, 8)
    assert len(sphere.vertices) == hx.scene.Prim.create_sphere_data(1.0, 16, 8).vertices.__len__()
    assert len(hx.geometry.create_cone_data(1.0, 2.0).indices) % 3 == 0
