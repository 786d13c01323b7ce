"""The module's loaders hand out exactly what the C++ loaders read (hx_dump_asset's JSON), bit for bit."""
import json
import os
import subprocess

import numpy as np
import pytest
from test_loaders import BVHS, FBXS, MJCFS, URDF_REFUSALS, URDFS, corpus

DUMP = os.path.join(os.environ.get("HALVEX_BINARY_DIR", ""), "tests/python/hx_dump_asset")


def dump(kind, path):
    if not os.path.isfile(DUMP):
        pytest.skip("hx_dump_asset is not built (HALVEX_BINARY_DIR)")
    run = subprocess.run([DUMP, kind, path], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def f32(values):
    """JSON numbers (and the strings of non-finite ones) as float32, which they round-trip exactly."""
    return np.array(values, dtype=np.float64).astype(np.float32) if not isinstance(values, str) else np.float32(values)


def same(actual, expected):
    np.testing.assert_array_equal(np.asarray(actual, dtype=np.float32), f32(expected), strict=False)
    assert np.asarray(actual, dtype=np.float32).tobytes() == f32(expected).tobytes()


def check_tree(tree, expected):
    assert tree.node_names() == expected["names"]
    assert tree.parent_indices() == expected["parents"]
    same([np.asarray(tree.local_translation(j)) for j in range(tree.num_joints())], expected["local_translations"])
    same([tree.local_rotation(j).to_wxyz() for j in range(tree.num_joints())], expected["local_rotations_wxyz"])


def check_motion(motion, expected):
    check_tree(motion.skeleton_tree, expected["tree"])
    assert np.float32(motion.fps()) == f32(expected["fps"]) and motion.num_frames() == expected["frames"]
    same(motion.root_translations().ravel(), expected["root_translations"])
    same(motion.local_rotations_wxyz().ravel(), expected["local_rotations_wxyz"])


def check_articulation(desc, expected):
    check_tree(desc.skeleton_tree, expected["tree"])
    assert desc.traversal_order == expected["traversal_order"]
    joints = desc.joints
    assert sorted(joints) == sorted(int(b) for b in expected["joints"])
    for body, listed in expected["joints"].items():
        actual = joints[int(body)]
        assert [j.name for j in actual] == [j["name"] for j in listed]
        for j, e in zip(actual, listed):
            same(np.asarray(j.axis), e["axis"])
            same([j.lo_limit, j.hi_limit, j.kp, j.kd, j.armature, j.effort_limit, j.velocity_limit],
                 [e[k] for k in ("lo_limit", "hi_limit", "kp", "kd", "armature", "effort_limit", "velocity_limit")])
    sites = desc.sites
    assert sorted(sites) == sorted(expected["sites"])
    for name, e in expected["sites"].items():
        assert sites[name].body_index == e["body_index"]
        same(np.asarray(sites[name].pos), e["pos"])
        same(sites[name].quat.to_wxyz(), e["quat_wxyz"])
    geoms = desc.collision_geoms
    assert len(geoms) == expected["collision_bodies"]
    assert sum(len(g) for g in geoms.values()) == expected["collision_geoms"]
    assert len(desc.visual_geoms) == expected["visual_geoms"] and len(desc.inertials) == expected["inertials"]


@pytest.mark.parametrize("name", sorted(set(URDFS) - set(URDF_REFUSALS)))
def test_urdf(hx, name):
    path = corpus(URDFS[name])
    check_articulation(hx.asset.URDFLoader.load(path), dump("urdf", path))


@pytest.mark.parametrize("name", sorted(MJCFS))
def test_mjcf(hx, name):
    path = corpus(MJCFS[name])
    check_articulation(hx.asset.MJCFLoader.load(path), dump("mjcf", path))


@pytest.mark.parametrize("relative", sorted(BVHS))
def test_bvh(hx, relative):
    path = corpus(relative)
    check_motion(hx.asset.BVHLoader.load_motion(path), dump("bvh", path))


@pytest.mark.parametrize("relative", FBXS)
def test_fbx(hx, relative):
    path = corpus(relative)
    check_motion(hx.asset.FBXLoader.load_motion(path), dump("fbx", path))
