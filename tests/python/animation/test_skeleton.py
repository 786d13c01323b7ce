"""Skeleton trees, poses and motions: shapes, messages, quaternion orders."""
import numpy as np
import pytest

S = 0.70710678
TURN_Z_WXYZ = [S, 0, 0, S]
TURN_Z_XYZW = [0, 0, S, S]


@pytest.fixture
def tree(hx):
    return hx.animation.SkeletonTree(["root", "mid", "tip"], [-1, 0, 1],
                                     [[0, 5, 0], [0, 1, 0], [1, 0, 0]], [[1, 0, 0, 0]] * 3)


def state_of(hx, tree, rotations):
    return hx.animation.SkeletonState.from_rotation_and_root_translation(tree, rotations, [0, 0, 0])


def test_one_joint_tree(hx):
    t = hx.animation.SkeletonTree(["root"], [-1], [0, 1, 0], [1, 0, 0, 0])
    q, v = t.local_rotation(0), t.local_translation(0)
    assert (q.x, q.y, q.z, q.w) == (0, 0, 0, 1)
    assert (v.x, v.y, v.z) == (0, 1, 0)
    assert t.node_names() == ["root"] and t.parent_indices() == [-1]


@pytest.mark.parametrize("args, error, message", [
    ((["a", "b"], [-1], [[0, 0, 0]] * 2, [[1, 0, 0, 0]] * 2), ValueError,
     "names, parents, local_translations, and local_rotations must have the same joint count"),
    ((["a"], [-1], [[0, 0]], [[1, 0, 0, 0]]), ValueError, "local_translations expected shape [3] or [N, 3]"),
    ((["a"], [-1], [[0, 0, 0]], [[1, 0, 0]]), ValueError, "local_rotations_wxyz expected shape [4] or [N, 4]"),
    ((["a", "b"], [1, -1], [[0, 0, 0]] * 2, [[1, 0, 0, 0]] * 2), RuntimeError, "parent"),
    ((None, [-1], [[0, 0, 0]], [[1, 0, 0, 0]]), TypeError, ""),
])
def test_tree_construction_errors(hx, args, error, message):
    with pytest.raises(error) as info:
        hx.animation.SkeletonTree(*args)
    assert message in str(info.value)


@pytest.mark.parametrize("call", [
    lambda t, s: t.node_name(3), lambda t, s: t.parent_index(-1), lambda t, s: t.local_translation(3),
    lambda t, s: t.local_rotation(99), lambda t, s: s.rotation(3), lambda t, s: s.set_rotation(3, [0, 0, 0, 1]),
    lambda t, s: s.set_rotation(-1, [0, 0, 0, 1]),
])
def test_bad_joint_index_is_index_error(hx, tree, call):
    state = state_of(hx, tree, [[1, 0, 0, 0]] * 3)
    with pytest.raises(IndexError):
        call(tree, state)
    assert [state.rotation(i).w for i in range(3)] == [1, 1, 1]


def test_quarter_turn_in_both_orders_gives_equal_matrices(hx, tree):
    by_wxyz = state_of(hx, tree, [TURN_Z_WXYZ, [1, 0, 0, 0], [1, 0, 0, 0]])
    by_xyzw = state_of(hx, tree, [[1, 0, 0, 0]] * 3)
    by_xyzw.set_rotation(0, TURN_Z_XYZW)
    np.testing.assert_allclose(by_wxyz.compute_global_matrices(), by_xyzw.compute_global_matrices(), atol=1e-6)
    swapped = state_of(hx, tree, [TURN_Z_XYZW, [1, 0, 0, 0], [1, 0, 0, 0]])
    assert not np.allclose(swapped.compute_global_matrices(), by_wxyz.compute_global_matrices(), atol=1e-3)
    quat = by_wxyz.rotation(0)
    by_quat = state_of(hx, tree, [[1, 0, 0, 0]] * 3)
    by_quat.set_rotation(0, quat)
    np.testing.assert_array_equal(by_quat.compute_global_matrices(), by_wxyz.compute_global_matrices())


@pytest.mark.parametrize("setter, expected_xyzw", [
    ("wxyz", (0, 0, 0, 1)),   # (1, 0, 0, 0) read w first: identity
    ("xyzw", (1, 0, 0, 0)),   # the same values read x first: half turn about x
])
def test_one_zero_zero_zero_in_each_order(hx, tree, setter, expected_xyzw):
    state = state_of(hx, tree, [[1, 0, 0, 0] if setter == "wxyz" else [0, 0, 0, 1]] + [[1, 0, 0, 0]] * 2)
    if setter == "xyzw":
        state.set_rotation(0, [1, 0, 0, 0])
    q = state.rotation(0)
    assert (q.x, q.y, q.z, q.w) == expected_xyzw


def test_global_matrices_normalise_and_root_ignores_bind_translation(hx, tree):
    state = state_of(hx, tree, [[1, 0, 0, 0]] * 3)
    state.set_rotation(0, [0, 0, 0, 2])
    m = state.compute_global_matrices()
    assert m.shape == (3, 4, 4) and m.dtype == np.float32
    np.testing.assert_allclose(m[0], np.eye(4), atol=1e-6)
    assert state.compute_global_transforms()[0].rotation.w == 2
    state.set_root_translation([1, 2, 3])
    np.testing.assert_allclose(state.compute_global_matrices()[:, :3, 3], [[1, 2, 3], [1, 3, 3], [2, 3, 3]])


@pytest.mark.parametrize("rotation, message", [
    ([[0, 0, 0, 1], [0, 0, 0, 1]], "rotation expected shape [4]"),
    (np.zeros(0), "rotation expected shape [4]"),
    ([0, 0, 1], "rotation expected shape [4] or [N, 4], got [3]"),
])
def test_set_rotation_shapes(hx, tree, rotation, message):
    state = state_of(hx, tree, [[1, 0, 0, 0]] * 3)
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]") + "$"):
        state.set_rotation(0, rotation)


@pytest.mark.parametrize("rotations, root, message", [
    ([[1, 0, 0, 0]] * 2, [0, 0, 0], "rotations must have shape [num_joints, 4]"),
    ([[1, 0, 0, 0]] * 3, [[0, 0, 0]] * 2, "root_translation expected shape [3]"),
    ([[1, 0, 0]] * 3, [0, 0, 0], "rotations_wxyz expected shape [4] or [N, 4], got [3, 3]"),
])
def test_state_factory_shapes(hx, tree, rotations, root, message):
    with pytest.raises(ValueError) as info:
        hx.animation.SkeletonState.from_rotation_and_root_translation(tree, rotations, root)
    assert str(info.value) == message


def test_state_factory_refuses_none_tree(hx):
    with pytest.raises(TypeError):
        hx.animation.SkeletonState.from_rotation_and_root_translation(None, [[1, 0, 0, 0]], [0, 0, 0])


def test_state_shares_tree_and_motion_copies_it(hx, tree):
    state = state_of(hx, tree, [[1, 0, 0, 0]] * 3)
    motion = hx.animation.SkeletonMotion.from_arrays(tree, np.zeros((2, 3)), np.tile([1, 0, 0, 0], (2, 3, 1)), 30)
    assert state.skeleton_tree is tree or state.skeleton_tree.node_names() == tree.node_names()
    assert motion.skeleton_tree.node_names() == tree.node_names()
    with pytest.raises(TypeError):
        hx.animation.SkeletonState()
    with pytest.raises(TypeError):
        hx.animation.SkeletonMotion()


@pytest.mark.parametrize("frames, fps, duration", [(11, 10.0, 1.0), (1, 30.0, 0.0), (0, 30.0, 0.0)])
def test_motion_duration(hx, tree, frames, fps, duration):
    motion = hx.animation.SkeletonMotion.from_arrays(tree, np.zeros((frames, 3)),
                                                     np.tile([1, 0, 0, 0], (frames, 3, 1)), fps)
    assert motion.duration() == pytest.approx(duration)
    assert motion.num_frames() == frames and motion.num_joints() == 3 and motion.motion_name() == "Motion"
    for name, shape in [("global_matrices", (frames, 3, 4, 4)), ("global_positions", (frames, 3, 3)),
                        ("global_rotations_wxyz", (frames, 3, 4)), ("root_translations", (frames, 3)),
                        ("local_rotations_wxyz", (frames, 3, 4)), ("root_linear_velocities", (frames, 3)),
                        ("global_angular_accelerations", (frames, 3, 3))]:
        result = getattr(motion, name)()
        assert result.shape == shape and result.dtype == np.float32, name


@pytest.mark.parametrize("roots, rotations, error, message", [
    ((10, 3), (9, 3, 4), ValueError, "local_rotations_wxyz expected shape [frames, num_joints, 4]"),
    ((10, 4), (9, 3, 4), ValueError, "root_translations expected shape [frames, 3]"),
    ((10,), (10, 3, 4), ValueError, "root_translations expected shape [frames, 3]"),
    ((2, 3), (2, 2, 4), ValueError, "local_rotations_wxyz expected shape [frames, num_joints, 4]"),
])
def test_motion_factory_shapes(hx, tree, roots, rotations, error, message):
    with pytest.raises(error) as info:
        hx.animation.SkeletonMotion.from_arrays(tree, np.zeros(roots), np.zeros(rotations), 30)
    assert str(info.value) == message


def test_motion_fps_and_ranges(hx, tree):
    make = hx.animation.SkeletonMotion.from_arrays
    with pytest.raises(RuntimeError, match="SkeletonMotion fps must be positive"):
        make(tree, np.zeros((2, 3)), np.zeros((2, 3, 4)), 0)
    motion = make(tree, np.zeros((2, 3)), np.zeros((2, 3, 4)), 30)
    with pytest.raises(IndexError, match="SkeletonMotion rotation frame out of range"):
        motion.local_rotation(2, 0)
    with pytest.raises(IndexError, match="SkeletonMotion rotation joint out of range"):
        motion.local_rotation(0, 3)
    with pytest.raises(IndexError, match="SkeletonMotion root frame out of range"):
        motion.root_translation(5)
    empty = make(tree, np.zeros((0, 3)), np.zeros((0, 3, 4)), 30)
    with pytest.raises(RuntimeError, match="Cannot sample empty SkeletonMotion"):
        empty.sample(0.0)


def test_motion_rotations_round_trip_unnormalised(hx, tree):
    rotations = np.tile(np.float32([2, 0, 0, 0]), (3, 3, 1))
    rotations[1, 1] = 0
    motion = hx.animation.SkeletonMotion.from_arrays(tree, np.zeros((3, 3)), rotations, 30)
    np.testing.assert_array_equal(motion.local_rotations_wxyz(), rotations)
    assert motion.local_rotation(0, 0).w == 1 and motion.local_rotation(1, 1).w == 1
    assert len(motion.local_rotations_wxyz_flat()) == 36


def test_motion_quarter_turn_matches_state(hx, tree):
    rotations = np.tile(np.float32([1, 0, 0, 0]), (1, 3, 1))
    rotations[0, 0] = TURN_Z_WXYZ
    motion = hx.animation.SkeletonMotion.from_arrays(tree, np.zeros((1, 3)), rotations, 30)
    state = state_of(hx, tree, [[1, 0, 0, 0]] * 3)
    state.set_rotation(0, TURN_Z_XYZW)
    np.testing.assert_allclose(motion.global_matrices()[0], state.compute_global_matrices(), atol=1e-6)
    np.testing.assert_allclose(motion.frame(0).compute_global_matrices(), state.compute_global_matrices(), atol=1e-6)


def test_shape_deviations_shape_the_matrices_only(hx, tree):
    """A motion's shape deviations multiply its global matrices (what skins deform by) and come back as given;
    positions and rotations stay rigid, and a motion built without them is rigid."""
    rotations = np.tile(np.float32([1, 0, 0, 0]), (2, 3, 1))
    rotations[1, 0] = TURN_Z_WXYZ
    rigid = hx.animation.SkeletonMotion.from_arrays(tree, np.zeros((2, 3)), rotations, 30)
    assert rigid.shape_deviations() is None
    deviations = np.tile(np.float32([[2, 0, 0, 0.5], [0, 1, 0.3, 0], [0, 0, 1, -1]]), (2, 3, 1, 1))
    shaped = hx.animation.SkeletonMotion.from_arrays(tree, np.zeros((2, 3)), rotations, 30,
                                                     shape_deviations=deviations)
    np.testing.assert_array_equal(shaped.shape_deviations(), deviations)
    affine = np.concatenate([deviations, np.tile(np.float32([[[[0, 0, 0, 1]]]]), (2, 3, 1, 1))], axis=2)
    np.testing.assert_allclose(shaped.global_matrices(), rigid.global_matrices() @ affine, atol=1e-6)
    np.testing.assert_array_equal(shaped.global_positions(), rigid.global_positions())
    np.testing.assert_array_equal(shaped.global_rotations_wxyz(), rigid.global_rotations_wxyz())


@pytest.mark.parametrize("deviations, error, message", [
    (np.zeros((2, 3, 3, 3)), ValueError, "shape_deviations expected shape [frames, num_joints, 3, 4]"),
    (np.zeros((1, 3, 3, 4)), ValueError, "shape_deviations expected shape [frames, num_joints, 3, 4]"),
    (np.zeros((2, 3, 12)), ValueError, "shape_deviations expected shape [frames, num_joints, 3, 4]"),
    (np.full((2, 3, 3, 4), np.nan), RuntimeError, "SkeletonMotion shapeDeviations must be finite"),
])
def test_shape_deviations_refused_naming_the_shape(hx, tree, deviations, error, message):
    with pytest.raises(error) as info:
        hx.animation.SkeletonMotion.from_arrays(tree, np.zeros((2, 3)), np.zeros((2, 3, 4)), 30,
                                                shape_deviations=deviations)
    assert str(info.value) == message
