"""PhysicsBridge: links move their prims; lifetimes and stale pairs."""
import gc
import weakref

import numpy as np
import pytest
from solo12_scenes import standing_solo12


@pytest.fixture
def rig(hx, solo12_path):
    world, robot = standing_solo12(hx, solo12_path)
    robot.reset_root(hx.Vec3(0, 0, 0.5))
    scene = hx.scene.create_backend(hx.scene.BackendType.NATIVE)
    visual = hx.animation.ArticulationVisual.from_urdf(solo12_path, scene)
    return world, robot, scene, visual


def link_matrix(robot, i):
    pos = robot.get_link_positions().reshape(-1, 3)[i]
    x, y, z, w = robot.get_link_rotations().reshape(-1, 4)[i]
    r = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                  [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                  [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])
    m = np.eye(4)
    m[:3, :3], m[:3, 3] = r, pos
    return m


def test_empty_bridge_sync_does_nothing(hx):
    hx.physics.PhysicsBridge().sync()


def test_sync_puts_each_body_prim_at_its_link_pose(hx, rig):
    world, robot, scene, visual = rig
    bridge = hx.physics.PhysicsBridge()
    bridge.add(robot, visual)
    for _ in range(30):
        world.step()
    bridge.sync()
    prims = visual.body_prims()
    assert len(prims) == robot.num_links()
    for i, prim in enumerate(prims):
        np.testing.assert_allclose(np.asarray(prim.compute_world_matrix()), link_matrix(robot, i), atol=1e-5)


def test_collision_visuals(hx, rig):
    world, robot, scene, _ = rig
    bridge = hx.physics.PhysicsBridge()
    prims = bridge.add_collision_visuals(robot, scene)
    assert len(prims) == sum(robot.get_link_shape_counts())
    assert all(p.get_path().startswith("/collision") and not p.is_visible() for p in prims)
    bridge.set_collision_visible(True)
    assert all(p.is_visible() for p in prims)


def test_bridge_keeps_its_inputs_alive(hx, rig):
    world, robot, scene, visual = rig
    bridge = hx.physics.PhysicsBridge()
    bridge.add(robot, visual)
    refs = [weakref.ref(o) for o in (robot, visual, scene)]
    del robot, visual, scene, rig
    gc.collect()
    assert all(r() is not None for r in refs)
    bridge.sync()


def test_stale_pairs_raise(hx, rig):
    world, robot, scene, visual = rig
    bridge = hx.physics.PhysicsBridge()
    bridge.add(robot, visual)
    prim = visual.body_prim(1)
    robot.release()
    with pytest.raises(RuntimeError, match="released or its world destroyed"):
        bridge.sync()
    scene.remove_prim(prim.get_path())
    with pytest.raises(RuntimeError, match="has been removed"):
        prim.get_path()


def test_a_count_mismatch_is_refused(hx, rig, solo12_path):
    world, robot, scene, _ = rig
    other = hx.physics.Articulation()
    bridge = hx.physics.PhysicsBridge()
    visual = hx.animation.ArticulationVisual.from_urdf(solo12_path, scene, path="/other")
    with pytest.raises(RuntimeError, match="^PhysicsBridge::add: the articulation has 0 links but the visual has"):
        bridge.add(other, visual)
    bridge.sync()  # nothing was added
