"""Full-body IK from Python: shapes, engine messages, results, the GIL."""
import threading

import numpy as np
import pytest


@pytest.fixture
def chain(hx):
    tree = hx.animation.SkeletonTree(["root", "upper", "lower", "tip"], [-1, 0, 1, 2],
                                     [[0, 0, 0], [0, 0, 1], [0, 0, 1], [0, 0, 1]], [[1, 0, 0, 0]] * 4)
    state = hx.animation.SkeletonState.from_rotation_and_root_translation(tree, [[1, 0, 0, 0]] * 4, [0, 0, 0])
    return tree, state


def solve(hx, state, targets, joints=(3,), offsets=((0, 0, 0),), cj=(), ca=np.zeros((0, 3)), iters=0):
    return hx.animation.solve_full_body_ik(state, targets, np.int32(joints), np.float32(offsets), np.int32(cj), ca,
                                           iters)


def test_reaches_a_target(hx, chain):
    _, state = chain
    solved, positions, errors, iterations = solve(hx, state, [[1.0, 0, 2.0]])
    assert isinstance(solved, hx.animation.SkeletonState) and solved.is_local()
    assert positions.shape == (4, 3) and positions.dtype == np.float32
    assert errors.shape == (1,) and errors[0] < 0.05 and isinstance(iterations, int) and iterations > 0
    np.testing.assert_allclose(positions[3], [1.0, 0, 2.0], atol=0.05)
    np.testing.assert_allclose(np.linalg.norm(positions[3] - [1.0, 0, 2.0]), errors[0], rtol=1e-4)


def test_satisfied_state_stays(hx, chain):
    _, state = chain
    solved, positions, errors, _ = solve(hx, state, [[0, 0, 3]])
    assert errors[0] < 1e-5
    np.testing.assert_allclose(solved.compute_global_matrices(), state.compute_global_matrices(), atol=1e-4)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(targets=[0, 0, 3]), ValueError, "targets expected shape [effectors, 3]"),
    (dict(targets=[[0, 0, 3]], joints=(3, 2)), ValueError, "effector arrays have inconsistent shapes"),
    (dict(targets=[[0, 0, 3]], offsets=((0, 0),)), ValueError, "effector arrays have inconsistent shapes"),
    (dict(targets=[[0, 0, 3]], cj=(1,), ca=np.zeros((2, 3))), ValueError, "controls expected shapes [C] and [C, 3]"),
    (dict(targets=np.zeros((0, 3)), joints=(), offsets=np.zeros((0, 3))), ValueError,
     "Invalid full-body IK target dimensions"),
    (dict(targets=[[0, 0, 3]], iters=-1), ValueError, "Invalid full-body IK solver config"),
    (dict(targets=[[0, 0, 3]], joints=(9,)), IndexError, "IK effector joint is out of range"),
    (dict(targets=[[0, np.nan, 3]]), ValueError, "IK target of frame 0, effector 0 is NaN"),
    (dict(targets=[[0, 0, 3]], offsets=((np.nan, 0, 0),)), ValueError, "IK effector 0 offset is NaN"),
    (dict(targets=[[0, 0, 3]], cj=(9,), ca=[[1, 0, 0]]), IndexError, "IK control joint is out of range"),
    (dict(targets=[[0, 0, 3]], cj=(1,) * 4, ca=np.eye(3)[[0, 1, 2, 0]]), ValueError,
     "IK joint control requires one to three axes"),
    (dict(targets=[[0, 0, 3]], cj=(1,), ca=[[0, 0, 0]]), ValueError, "Invalid IK control axis"),
    (dict(targets=[[0, 0, 3]], cj=(1,), ca=[[np.nan, 0, 0]]), ValueError, "Invalid IK control axis"),
])
def test_errors(hx, chain, kwargs, error, message):
    _, state = chain
    with pytest.raises(error) as info:
        solve(hx, state, **kwargs)
    assert str(info.value) == message


def test_requires_local_rotations(hx, chain):
    tree, _ = chain
    world = hx.animation.SkeletonState.from_rotation_and_root_translation(tree, [[1, 0, 0, 0]] * 4, [0, 0, 0], False)
    with pytest.raises(ValueError, match="Full-body IK requires local rotations"):
        solve(hx, world, [[0, 0, 3]])


def test_rows_of_one_joint_form_one_control(hx, chain):
    _, state = chain
    # Separate controls for joint 1 would be refused as "appears more than once".
    _, _, errors, iterations = solve(hx, state, [[0.5, 0.5, 2.8]], cj=(1, 2, 1), ca=[[1, 0, 0], [1, 0, 0], [0, 1, 0]])
    assert errors[0] < 0.1 and iterations >= 0


def motion_of(hx, tree, frames):
    return hx.animation.SkeletonMotion.from_arrays(tree, np.zeros((frames, 3)), np.tile([1, 0, 0, 0], (frames, 4, 1)),
                                                   30, "reach")


def test_batch_solves_every_frame(hx, chain):
    tree, _ = chain
    frames = 8
    targets = np.zeros((frames, 1, 3), np.float32)
    targets[:, 0] = [[np.sin(0.2 * f), 0, 2.5] for f in range(frames)]
    solved, positions, errors, iterations = hx.animation.solve_full_body_ik_batch(
        motion_of(hx, tree, frames), targets, np.int32([3]), np.zeros((1, 3)), np.int32([]), np.zeros((0, 3)))
    assert solved.motion_name() == "reach" and solved.fps() == 30 and solved.num_frames() == frames
    assert positions.shape == (frames, 4, 3) and errors.shape == (frames, 1)
    assert iterations.dtype == np.int32 and iterations.shape == (frames,)
    np.testing.assert_allclose(positions[:, 3], targets[:, 0], atol=0.05)
    with pytest.raises(ValueError, match=r"targets expected shape \[frames, effectors, 3\]"):
        hx.animation.solve_full_body_ik_batch(motion_of(hx, tree, frames), np.zeros((frames + 1, 1, 3)),
                                              np.int32([3]), np.zeros((1, 3)), np.int32([]), np.zeros((0, 3)))
    targets[5, 0, 2] = np.nan  # one bad frame is named, not solved into a NaN pose
    with pytest.raises(ValueError, match=r"^IK target of frame 5, effector 0 is NaN$"):
        hx.animation.solve_full_body_ik_batch(motion_of(hx, tree, frames), targets, np.int32([3]), np.zeros((1, 3)),
                                              np.int32([]), np.zeros((0, 3)))


def test_batch_releases_the_gil(hx, chain):
    tree, _ = chain
    frames = 400
    targets = np.tile(np.float32([0.9, 0.9, 1.5]), (frames, 1, 1))
    motion = motion_of(hx, tree, frames)
    ticks, done = [0], threading.Event()

    def count():
        while not done.is_set():
            ticks[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = ticks[0]
        hx.animation.solve_full_body_ik_batch(motion, targets, np.int32([3]), np.zeros((1, 3)), np.int32([]),
                                              np.zeros((0, 3)))
        during = ticks[0] - before
    finally:
        done.set()
        counter.join()
    assert during > 0
