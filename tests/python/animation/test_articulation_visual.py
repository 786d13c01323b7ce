"""ArticulationVisual and ArticulationVisualAsset: poses, quaternion order, lifetimes."""
import gc

import numpy as np
import pytest

S = 0.70710678


def world(prim):
    return np.asarray(prim.compute_world_matrix(), dtype=np.float64)


@pytest.fixture
def visual(hx, solo12_path):
    scene = hx.scene.create_backend(hx.scene.BackendType.NATIVE)
    return hx.animation.ArticulationVisual.from_urdf(solo12_path, scene)


def body_matrices(visual):
    return np.stack([world(p) for p in visual.body_prims()])


def test_body_prims_follow_the_pose_after_the_scene_name_is_dropped(hx, visual):
    gc.collect()
    visual.set_joint_rotation(1, [0, 0, S, S])
    visual.set_root_translation([0.1, 0.2, 0.3])
    visual.apply_pose()
    expected = visual.state().compute_global_matrices()
    np.testing.assert_allclose(body_matrices(visual), expected, atol=1e-5)


@pytest.mark.parametrize("rotation", [[0, 0, S, S], "quat"])
def test_joint_rotation_orders(hx, visual, rotation):
    if rotation == "quat":
        rotation = hx.Quat.from_xyzw([0, 0, S, S]) if hasattr(hx.Quat, "from_xyzw") else hx.Quat(S, 0, 0, S)
    visual.set_joint_rotation(2, rotation)
    q = visual.state().rotation(2)
    np.testing.assert_allclose([q.x, q.y, q.z, q.w], [0, 0, S, S], atol=1e-6)


def test_one_zero_zero_zero_is_a_half_turn_about_x(hx, visual):
    visual.set_joint_rotation(0, [1, 0, 0, 0])
    q = visual.state().rotation(0)
    assert (q.x, q.y, q.z, q.w) == (1, 0, 0, 0)


@pytest.mark.parametrize("call", [lambda v: v.set_joint_rotation(10 ** 4, [0, 0, 0, 1]),
                                  lambda v: v.set_joint_rotation(-1, [0, 0, 0, 1]),
                                  lambda v: v.body_prim(10 ** 4), lambda v: v.body_prim(-1)])
def test_bad_body_index(hx, visual, call):
    with pytest.raises(IndexError):
        call(visual)


@pytest.mark.parametrize("rotation, message", [
    ([0, 0, 0, 0], "rotation must be a nonzero quaternion"),
    ([0, float("nan"), 0, 1], "rotation must be finite"),
    ("zero quat", "rotation must be a nonzero quaternion"),
])
def test_rotations_that_would_poison_the_pose_are_refused(hx, visual, rotation, message):
    if rotation == "zero quat":
        rotation = hx.Quat(0, 0, 0, 0)
    before = visual.state().rotation(1)
    with pytest.raises(ValueError, match=f"^{message}$"):
        visual.set_joint_rotation(1, rotation)
    after = visual.state().rotation(1)
    assert (after.x, after.y, after.z, after.w) == (before.x, before.y, before.z, before.w)


def test_removed_prim_raises(hx, solo12_path):
    scene = hx.scene.create_backend(hx.scene.BackendType.NATIVE)
    visual = hx.animation.ArticulationVisual.from_urdf(solo12_path, scene)
    prim = visual.body_prim(0)
    scene.remove_prim("/robot")
    with pytest.raises(RuntimeError, match="has been removed"):
        prim.get_path()


def test_unknown_system_is_refused(hx, solo12_path):
    scene = hx.scene.create_backend(hx.scene.BackendType.NATIVE)
    with pytest.raises(ValueError, match="unknown coordinate system: up"):
        hx.animation.ArticulationVisual.from_urdf(solo12_path, scene, target_coordinate_system="up")


def test_asset_instantiates_twice(hx, solo12_path):
    asset = hx.animation.ArticulationVisualAsset.from_urdf(solo12_path)
    from_data = hx.animation.ArticulationVisualAsset.from_data(hx.asset.URDFLoader.load(solo12_path))
    assert asset.num_bodies() == from_data.num_bodies() > 1
    scene = hx.scene.create_backend(hx.scene.BackendType.NATIVE)
    asset.define_mesh_assets(scene, "/meshes")
    a = asset.instantiate(scene, "/a", "/meshes")
    b = asset.instantiate(scene, "/b", "/meshes")
    del scene
    gc.collect()
    assert a.body_prim(0).get_path().startswith("/a") and b.body_prim(0).get_path().startswith("/b")
    assert len(a.render_prims()) == len(a.render_prim_body_indices())
