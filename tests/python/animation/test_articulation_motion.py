"""Joint-space layouts, motions and the mapper from Python."""
import gc

import numpy as np
import pytest
from conftest import CORPUS

SOLO12 = CORPUS / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf"


@pytest.fixture(scope="module")
def solo(hx):
    if not SOLO12.is_file():
        pytest.skip(f"the third-party corpus is not at {CORPUS}")
    desc = hx.asset.URDFLoader.load(str(SOLO12))
    return desc, hx.animation.ArticulationCoordinateLayout.from_data(desc)


def test_free_root_block(hx, solo):
    desc, fixed = solo
    free = hx.animation.ArticulationCoordinateLayout.from_data(desc, free_root=True)
    first = free.blocks[0]
    assert first.joint_name == "$free_root" and first.type == hx.animation.ArticulationCoordinateType.FREE
    assert (first.q_offset, first.q_size, first.qd_offset, first.qd_size) == (0, 7, 0, 6)
    assert (free.nq - fixed.nq, free.nv - fixed.nv) == (7, 6)
    assert first.lower_limit == -np.inf and first.upper_limit == np.inf
    assert free.has_free_root and not fixed.has_free_root and fixed.traversal_order == "DFS"
    assert int(hx.animation.ArticulationCoordinateType.FREE) == 4


def test_blocks_keep_layout_alive(hx, solo):
    desc, _ = solo
    blocks = hx.animation.ArticulationCoordinateLayout.from_data(desc).blocks
    gc.collect()
    assert [b.q_size for b in blocks].count(1) == 12


@pytest.mark.parametrize("q_shape, qd_shape, message", [
    ((10, 12), (9, 12), "qd expected shape [frames, layout.nv]"),
    ((10,), (10, 12), "q expected shape [frames, layout.nq]"),
    ((10, 11), (10, 12), "q expected shape [frames, layout.nq]"),
    ((10, 12), (10, 13), "qd expected shape [frames, layout.nv]"),
])
def test_motion_from_arrays_shapes(hx, solo, q_shape, qd_shape, message):
    _, layout = solo
    with pytest.raises(ValueError) as info:
        hx.animation.ArticulationMotion.from_arrays(layout, np.zeros(q_shape), np.zeros(qd_shape), 30)
    assert str(info.value) == message


def test_motion_fps_and_empty(hx, solo):
    _, layout = solo
    with pytest.raises(RuntimeError, match="ArticulationMotion fps must be positive"):
        hx.animation.ArticulationMotion.from_arrays(layout, np.zeros((1, 12)), np.zeros((1, 12)), 0)
    empty = hx.animation.ArticulationMotion.from_arrays(layout, np.zeros((0, 12)), np.zeros((0, 12)), 30)
    assert empty.duration() == 0 and empty.q.shape == (0, 12)


def test_q_is_a_writable_view_that_outlives_its_name(hx, solo):
    _, layout = solo
    mapper = hx.animation.ArticulationMotionMapper(layout)
    motion = hx.animation.ArticulationMotion.from_arrays(layout, np.zeros((3, 12)), np.zeros((3, 12)), 30, "walk")
    q, qd = motion.q, motion.qd
    del motion
    gc.collect()
    q[1, 2] += 0.1
    qd[0, 0] = 5
    assert q.flags.writeable and q.base is not None
    owner = q.base
    assert owner.q[1, 2] == pytest.approx(0.1) and owner.qd[0, 0] == 5
    back = mapper.to_skeleton_motion(owner)
    assert back.motion_name() == "walk" and back.num_frames() == 3
    moved = back.frame(1).compute_global_matrices()
    still = back.frame(0).compute_global_matrices()
    assert not np.allclose(moved, still)


def test_state_round_trip_and_messages(hx, solo):
    _, layout = solo
    mapper = hx.animation.ArticulationMotionMapper(layout)
    q = np.linspace(-0.5, 0.5, 12).astype(np.float32)
    state = mapper.to_skeleton_state(q)
    result = mapper.to_articulation_coordinates(state)
    np.testing.assert_allclose(result.q, q, atol=1e-5)
    assert result.q is not result.q and len(result.residual_angles) == state.num_joints()
    with pytest.raises(ValueError, match=r"^q expected shape \[layout.nq\]$"):
        mapper.to_skeleton_state(np.zeros((1, 12)))
    with pytest.raises(ValueError, match="q size does not match coordinate layout"):
        mapper.to_skeleton_state(np.zeros(11))
    assert mapper.layout.nq == 12


def test_mapper_joint_rotation_in_xyzw(hx, solo):
    _, layout = solo
    mapper = hx.animation.ArticulationMotionMapper(layout)
    state = mapper.to_skeleton_state(np.zeros(12))
    block = next(b for b in layout.blocks if b.q_size == 1)
    axis = np.array([block.axis.x, block.axis.y, block.axis.z])
    s = np.sin(0.25)
    state.set_rotation(block.body_index, [*(axis * s), np.cos(0.25)])
    assert mapper.to_articulation_coordinates(state).q[block.q_offset] == pytest.approx(0.5, abs=1e-5)
