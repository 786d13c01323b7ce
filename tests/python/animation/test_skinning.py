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
    ({"positions": np.zeros((1, 2))}, "bind_positions expected shape [3] or [N, 3], got [1, 2]"),
    ({"normals": np.zeros((1, 4))}, "bind_normals expected shape [3] or [N, 3], got [1, 4]"),
    ({"indices": np.zeros((1, 3))}, "skin_bone_indices expected shape [N, 4]"),
    ({"weights": np.zeros((1, 3))}, "skin_bone_weights expected shape [4] or [N, 4], got [1, 3]"),
    ({"nodes": np.zeros((1, 1))}, "skin_bone_node_indices expected shape [N]"),
    ({"inverse": np.zeros((3, 3))},
     "inverse_bind_matrices expected shape [16], [4, 4], [N, 16], or [N, 4, 4], got [3, 3]"),
    ({"globals_": np.zeros(5)}, "skeleton_global_matrices expected shape [16], [4, 4], [N, 16], or [N, 4, 4], got [5]"),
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


def palette_case(name):
    """(node indices, inverse binds, globals, output) of a named case; float32/int32 arrays that need no conversion."""
    rng = np.random.default_rng(7)
    globals_ = rng.standard_normal((5, 4, 4)).astype(np.float32)
    inverse = rng.standard_normal((3, 4, 4)).astype(np.float32)
    nodes = np.int32([4, -1, 2])
    if name == "output is the inverse binds":
        return nodes, inverse, globals_, inverse
    if name == "strided output":
        return nodes, inverse, globals_, np.zeros((6, 4, 4), np.float32)[::2]
    return nodes, inverse, globals_, np.zeros((3, 4, 4), np.float32)


@pytest.mark.parametrize("name", ["fresh output", "output is the inverse binds", "strided output"])
def test_palette_into_positional_and_keyword_calls_agree(hx, name):
    """Positional calls with exact arrays skip the argument conversion; they must give what keyword calls give."""
    nodes, inverse, globals_, output = palette_case(name)
    expected = np.stack([globals_[4] @ inverse[0], np.eye(4), globals_[2] @ inverse[2]])
    keyword = hx.animation.compute_skinning_matrices_into(
        skin_bone_node_indices=nodes, inverse_bind_matrices=inverse.copy(), skeleton_global_matrices=globals_,
        output=output.copy())
    result = hx.animation.compute_skinning_matrices_into(nodes, inverse, globals_, output)
    np.testing.assert_allclose(result, expected, rtol=1e-5, atol=1e-5)
    np.testing.assert_array_equal(result, keyword)
    if output.flags.c_contiguous:
        assert result is output
    else:
        assert (output == 0).all()  # converted to a contiguous copy, as any non-contiguous output is


@pytest.mark.parametrize("change, message", [
    (lambda a: a.update(output=np.zeros((2, 4, 4), np.float32)), "output first dimension mismatch"),
    (lambda a: a.update(output=np.zeros((3, 16), np.float32)), "output expected shape [N, 4, 4]"),
    (lambda a: a["output"].setflags(write=False), "output must be writable"),
    (lambda a: a.update(nodes=np.zeros((3, 1), np.int32)), "skin_bone_node_indices expected shape [N]"),
    (lambda a: a.update(globals_=np.zeros((2, 3), np.float32)),
     "skeleton_global_matrices expected shape [16], [4, 4], [N, 16], or [N, 4, 4], got [2, 3]"),
])
def test_palette_into_exact_arrays_raise_the_same_errors(hx, change, message):
    args = dict(zip(("nodes", "inverse", "globals_", "output"), palette_case("fresh output")))
    change(args)
    before = args["output"].copy()
    with pytest.raises(ValueError) as info:
        hx.animation.compute_skinning_matrices_into(args["nodes"], args["inverse"], args["globals_"], args["output"])
    assert str(info.value) == message
    np.testing.assert_array_equal(args["output"], before)
    with pytest.raises(TypeError):
        hx.animation.compute_skinning_matrices_into(args["nodes"], args["inverse"], args["globals_"])


def test_palette_into_keeps_its_signature(hx):
    f = hx.animation.compute_skinning_matrices_into
    assert f.__module__ == "_halvex.animation" and f.__name__ == "compute_skinning_matrices_into"
    assert f.__doc__.startswith("compute_skinning_matrices_into(skin_bone_node_indices: ")
    assert f.__doc__.rstrip().endswith("Compute skinning matrices into an existing output array.")
