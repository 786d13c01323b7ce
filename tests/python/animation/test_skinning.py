"""Skinning: the palette and CPU linear-blend skinning from Python."""
import numpy as np
import pytest


def translation(x, y, z):
    m = np.eye(4, dtype=np.float32)
    m[:3, 3] = (x, y, z)
    return m


def skin(hx, positions, normals, indices, weights, nodes, inverse, globals_):
    return hx.animation.cpu_skin(positions, normals, np.asarray(indices, np.int32), weights,
                                 np.asarray(nodes, np.int32), inverse, globals_)


def test_one_bone_moves_vertex(hx):
    result = skin(hx, [[1, 1, 1]], [[0, 0, 1]], [[0, -1, -1, -1]], [[1, 0, 0, 0]], [0], np.eye(4),
                  translation(1, 2, 3))
    assert list(result) == ["positions", "normals"]
    np.testing.assert_allclose(result["positions"], [[2, 3, 4]])
    np.testing.assert_allclose(result["normals"], [[0, 0, 1]])


@pytest.mark.parametrize("indices, weights", [([[-1, -1, -1, -1]], [[1, 1, 1, 1]]), ([[0, 0, 0, 0]], [[0, 1e-7, 0, 0]])])
def test_vertex_without_influence_is_zero(hx, indices, weights):
    result = skin(hx, [[1, 1, 1]], [[0, 0, 1]], indices, weights, [0], np.eye(4), translation(1, 2, 3))
    np.testing.assert_array_equal(result["positions"], [[0, 0, 0]])
    np.testing.assert_array_equal(result["normals"], [[0, 0, 0]])


@pytest.mark.parametrize("counts, error, message", [
    ((10, 9, 10, 10), RuntimeError, "Skinning::cpuSkin bind normals size mismatch"),
    ((10, 10, 9, 10), RuntimeError, "Skinning::cpuSkin bone indices size mismatch"),
    ((10, 10, 10, 9), RuntimeError, "Skinning::cpuSkin bone weights size mismatch"),
])
def test_count_mismatches(hx, counts, error, message):
    p, n, i, w = counts
    with pytest.raises(error, match=message):
        skin(hx, np.zeros((p, 3)), np.zeros((n, 3)), np.zeros((i, 4)), np.zeros((w, 4)), [0], np.eye(4), np.eye(4))


@pytest.mark.parametrize("override, message", [
    ({"positions": np.zeros((1, 2))}, "bind_positions expected shape [3] or [N, 3]"),
    ({"normals": np.zeros((1, 4))}, "bind_normals expected shape [3] or [N, 3]"),
    ({"indices": np.zeros((1, 3))}, "skin_bone_indices expected shape [N, 4]"),
    ({"weights": np.zeros((1, 3))}, "skin_bone_weights expected shape [4] or [N, 4]"),
    ({"nodes": np.zeros((1, 1))}, "skin_bone_node_indices expected shape [N]"),
    ({"inverse": np.zeros((3, 3))}, "inverse_bind_matrices expected shape [16], [4, 4], [N, 16], or [N, 4, 4]"),
    ({"globals_": np.zeros(5)}, "skeleton_global_matrices expected shape [16], [4, 4], [N, 16], or [N, 4, 4]"),
])
def test_shape_messages(hx, override, message):
    args = dict(positions=[[0, 0, 0]], normals=[[0, 0, 1]], indices=[[0, 0, 0, 0]], weights=[[1, 0, 0, 0]],
                nodes=[0], inverse=np.eye(4), globals_=np.eye(4))
    args.update(override)
    with pytest.raises(ValueError) as info:
        skin(hx, **args)
    assert str(info.value) == message


def test_palette_identity_for_missing_nodes(hx):
    inverse = np.stack([np.eye(4), np.eye(4)])
    m = hx.animation.compute_skinning_matrices(np.int32([0]), inverse, translation(1, 2, 3))
    assert m.shape == (2, 4, 4)
    np.testing.assert_allclose(m[0], translation(1, 2, 3))
    np.testing.assert_allclose(m[1], np.eye(4))
    m = hx.animation.compute_skinning_matrices(np.int32([-1, 5]), inverse, translation(1, 2, 3))
    np.testing.assert_allclose(m, inverse)


@pytest.mark.parametrize("shape, message", [((3, 4, 4), "output first dimension mismatch"),
                                            ((2, 16), "output expected shape [N, 4, 4]")])
def test_palette_into_bad_output(hx, shape, message):
    output = np.full(shape, 7, np.float32)
    with pytest.raises(ValueError) as info:
        hx.animation.compute_skinning_matrices_into(np.int32([0, 0]), np.stack([np.eye(4)] * 2), np.eye(4), output)
    assert str(info.value) == message
    assert (output == 7).all()


def test_palette_into_fills_and_returns_the_array(hx):
    output = np.zeros((1, 4, 4), np.float32)
    result = hx.animation.compute_skinning_matrices_into(np.int32([0]), np.eye(4), translation(1, 2, 3), output)
    assert result is output
    np.testing.assert_allclose(output[0], translation(1, 2, 3))
    other = np.zeros((1, 4, 4), np.float64)
    result = hx.animation.compute_skinning_matrices_into(np.int32([0]), np.eye(4), translation(1, 2, 3), other)
    assert result is not other and (other == 0).all()


def test_palette_into_refuses_read_only_output(hx):
    output = np.zeros((1, 4, 4), np.float32)
    output.flags.writeable = False
    with pytest.raises(ValueError, match="output must be writable"):
        hx.animation.compute_skinning_matrices_into(np.int32([0]), np.eye(4), translation(1, 2, 3), output)
    assert (output == 0).all()
