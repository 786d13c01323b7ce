"""Animation and asset cycles keep traced memory and RSS flat.

HALVEX_LEAK_CYCLES raises the count of the loader and visual cycles (200 by
default, to keep the suite fast; 1000 for a soak run).
"""
import os

import numpy as np
import pytest
from conftest import CORPUS
from test_leaks import LIMITS, measure

CYCLES = int(os.environ.get("HALVEX_LEAK_CYCLES", "200"))
# Loads and visuals allocate more per cycle (parsed files, meshes), so their native bound is wider.
LOAD_LIMITS = (LIMITS[0], 8 * 1024 * 1024)


def test_trees_states_motions_and_ik_do_not_leak(hx):
    a = hx.animation

    def cycle():
        tree = a.SkeletonTree(["r", "a", "b"], [-1, 0, 1], [[0, 0, 0], [0, 0, 1], [0, 0, 1]], [[1, 0, 0, 0]] * 3)
        state = a.SkeletonState.from_rotation_and_root_translation(tree, [[1, 0, 0, 0]] * 3, [0, 0, 0])
        state.set_rotation(1, [0, 0.1, 0, 1])
        state.compute_global_matrices()
        motion = a.SkeletonMotion.from_arrays(tree, np.zeros((4, 3)), np.tile([1, 0, 0, 0], (4, 3, 1)), 30)
        motion.global_matrices(), motion.global_angular_velocities(), motion.sample(0.05)
        a.solve_full_body_ik(state, [[0.2, 0, 1.8]], np.int32([2]), np.zeros((1, 3)), np.int32([]), np.zeros((0, 3)),
                             5)
        a.cpu_skin([[0, 0, 0]], [[0, 0, 1]], np.int32([[0, -1, -1, -1]]), [[1, 0, 0, 0]], np.int32([0]), np.eye(4),
                   np.eye(4))

    traced, rss = measure(cycle, 1000, 100, LIMITS)
    assert traced < LIMITS[0] and rss < LIMITS[1], (traced, rss)


LOADS = {
    "urdf": ("urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf",
             lambda hx, p: hx.asset.URDFLoader.parse(p).articulation.joints),
    "mjcf": ("mjcf/robotiq_2f85/2f85.xml", lambda hx, p: hx.asset.MJCFLoader.load(p).collision_geoms),
    "bvh": ("bvh/sinusoidal.bvh", lambda hx, p: hx.asset.BVHLoader.parse(p).motion.global_positions()),
    "fbx": ("fbx/maya_game_sausage_7500_ascii_combined.fbx",
            lambda hx, p: hx.asset.FBXLoader.parse(p).skinned_meshes[0].mesh_data.positions),
}


@pytest.mark.parametrize("kind", sorted(LOADS))
def test_loads_do_not_leak(hx, kind, capfd):
    relative, load = LOADS[kind]
    path = CORPUS / relative
    if not path.is_file():
        pytest.skip(f"the third-party corpus file {path} is absent")
    traced, rss = measure(lambda: load(hx, str(path)), CYCLES, 20, LOAD_LIMITS)
    capfd.readouterr()
    assert traced < LOAD_LIMITS[0] and rss < LOAD_LIMITS[1], (traced, rss)


def test_visual_define_and_remove_does_not_leak(hx, solo12_path, capfd):
    asset = hx.animation.ArticulationVisualAsset.from_urdf(solo12_path)
    scene = hx.scene.create_backend(hx.scene.BackendType.NATIVE)

    def cycle():
        visual = asset.instantiate(scene, "/robot")
        visual.set_joint_rotation(1, [0, 0, 0.1, 1])
        visual.apply_pose()
        visual.body_prims()
        scene.remove_prim("/robot")

    traced, rss = measure(cycle, CYCLES, 20, LOAD_LIMITS)
    capfd.readouterr()
    assert traced < LOAD_LIMITS[0] and rss < LOAD_LIMITS[1], (traced, rss)
