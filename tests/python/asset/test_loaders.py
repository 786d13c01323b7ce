"""Asset loaders from Python on the real corpus and on bad input."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
from conftest import CORPUS

URDFS = {
    "cassie": "urdf/cassie/urdf/cassie.urdf",
    "robotiq_2f_140": "urdf/robotiq_2f_140/robotiq_2f_140_gripper_visualization/urdf/robotiq_arg2f_140_model.urdf",
    "simple_humanoid": "urdf/simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/"
                       "simple_humanoid.urdf",
    "solo12": "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf",
    "wx250s": "urdf/wx250s/interbotix_descriptions/urdf/wx250s.urdf",
}
MJCFS = {"cassie": "mjcf/agility_cassie/cassie.xml", "booster_t1": "mjcf/booster_t1/t1.xml",
         "2f85": "mjcf/robotiq_2f85/2f85.xml", "right_hand": "mjcf/shadow_hand/right_hand.xml"}
BVHS = {"bvh/131_01.bvh": 994, "bvh/scaled_131_02.bvh": 1248, "bvh/sinusoidal.bvh": 120}
FBXS = ["fbx/blender_279_sausage_7400_binary.fbx", "fbx/maya_game_sausage_7500_ascii_combined.fbx",
        "fbx/maya_kenney_character_7700_binary.fbx"]


def corpus(relative):
    path = CORPUS / relative
    if not path.is_file():
        pytest.skip(f"the third-party corpus file {path} is absent")
    return str(path)


# The importer refuses continuous joints (no limits) and inertia tensors no body can have, as the C++ corpus
# test does.
URDF_REFUSALS = {
    "wx250s": "URDF joint 'gripper' has unsupported type 'continuous'",
    "cassie": "URDF link 'base' <inertial> <inertia> is not positive semi-definite: principal moments (-0.01499, "
              "1e-05, 0.01501)",
}


@pytest.mark.parametrize("name", sorted(URDFS))
def test_urdf_parse_and_load_agree(hx, name):
    path = corpus(URDFS[name])
    if name in URDF_REFUSALS:
        with pytest.raises(RuntimeError) as info:
            hx.asset.URDFLoader.parse(path)
        assert str(info.value) == f"Failed to load URDF file: {path}: {URDF_REFUSALS[name]}"
        return
    result = hx.asset.URDFLoader.parse(path)
    desc = hx.asset.URDFLoader.load(path)
    tree = desc.skeleton_tree
    assert tree.node_names() == result.articulation.skeleton_tree.node_names()
    assert tree.num_joints() > 1 and desc.traversal_order == "DFS"
    assert isinstance(result.diagnostics.warnings, list)
    for body, joints in desc.joints.items():
        assert 0 <= body < tree.num_joints() and 1 <= len(joints) <= 3
        for j in joints:
            assert j.lo_limit <= j.hi_limit and abs(np.linalg.norm([j.axis.x, j.axis.y, j.axis.z]) - 1) < 1e-5


@pytest.mark.parametrize("name", sorted(MJCFS))
def test_mjcf_loads(hx, name):
    result = hx.asset.MJCFLoader.parse(corpus(MJCFS[name]))
    desc = result.articulation
    assert desc.skeleton_tree.num_joints() > 1
    for geoms in desc.collision_geoms.values():
        for g in geoms:
            assert len(g.size) == 3 and isinstance(g.type, hx.asset.CollisionGeomDescType)
    for site in desc.sites.values():
        assert isinstance(site.type, hx.asset.SiteDescType)


def test_result_keeps_description_alive(hx):
    import gc
    articulation = hx.asset.URDFLoader.parse(corpus(URDFS["solo12"])).articulation
    gc.collect()
    assert articulation.skeleton_tree.num_joints() > 1
    geoms = articulation.visual_geoms
    del articulation
    gc.collect()
    assert all(isinstance(g.body_name, str) for g in geoms)


def test_description_maps_are_copies(hx):
    desc = hx.asset.URDFLoader.load(corpus(URDFS["solo12"]))
    first, second = desc.joints, desc.joints
    assert first is not second
    body = next(iter(first))
    assert first[body][0] is not second[body][0] and first[body][0].name == second[body][0].name
    axis = first[body][0].axis
    axis.x = 42
    assert desc.joints[body][0].axis.x != 42


def test_records_are_read_only(hx):
    desc = hx.asset.URDFLoader.load(corpus(URDFS["solo12"]))
    joint = next(iter(desc.joints.values()))[0]
    with pytest.raises(AttributeError):
        joint.kp = 1.0
    for cls in ("JointDesc", "SiteDesc", "InertialDesc", "VisualGeomDesc", "CollisionGeomDesc", "ArticulationDesc"):
        with pytest.raises(TypeError):
            getattr(hx.asset, cls)()
    assert int(hx.asset.CollisionGeomDescType.CONVEX_MESH) == 4 and int(hx.asset.SiteDescType.BOX) == 2
    assert not hasattr(hx.asset, "BOX")


@pytest.mark.parametrize("relative, frames", sorted(BVHS.items()))
def test_bvh_frame_counts(hx, relative, frames):
    path = corpus(relative)
    result = hx.asset.BVHLoader.parse(path)
    assert result.frame_count == frames and result.motion.num_frames() == frames
    assert result.frame_rate == pytest.approx(1 / result.frame_time)
    assert hx.asset.BVHLoader.load_skeleton(path).node_names() == result.motion.node_names()
    assert hx.asset.BVHLoader.load_motion(path).num_frames() == frames


@pytest.mark.parametrize("relative", FBXS)
def test_fbx_picks_the_longest_clip(hx, relative):
    path = corpus(relative)
    result = hx.asset.FBXLoader.parse(path)
    clips = hx.asset.FBXLoader.load_animation_clip_infos(path)
    lengths = [c.end_time - c.start_time for c in clips]
    longest = lengths.index(max(lengths))
    by_index = hx.asset.FBXLoader.load_motion(path, clip_index=longest)
    np.testing.assert_array_equal(result.motion.local_rotations_wxyz(), by_index.local_rotations_wxyz())
    assert [c.name for c in result.clips] == [c.name for c in clips]
    assert hx.asset.FBXLoader.load_skeleton(path).node_names() == result.motion.node_names()


def test_fbx_skinned_meshes(hx):
    path = corpus(FBXS[0])
    result = hx.asset.FBXLoader.parse(path)
    first, second = result.skinned_meshes, result.skinned_meshes
    assert first[0] is not second[0]
    mesh = first[0]
    v = mesh.vertices.shape[0]
    assert mesh.vertices.dtype == np.float32 and mesh.bone_indices.dtype == np.int32
    assert mesh.normals.shape == (v, 3) and mesh.bone_indices.shape == (v, 4) and mesh.bone_weights.shape == (v, 4)
    b = len(mesh.bone_names)
    assert mesh.inverse_bind_matrices.shape == (b, 4, 4) and mesh.bind_bone_matrices.shape == (b, 4, 4)
    data = mesh.mesh_data
    positions = data.positions
    positions[0] += 1
    data.positions = positions
    np.testing.assert_array_equal(mesh.vertices[0], positions[0])
    assert (second[0].vertices[0] != positions[0]).any()
    clusters = hx.asset.FBXDebug.load_skin_cluster_infos(path)
    assert clusters and isinstance(clusters[0], hx.asset.FBXSkinClusterInfo)


@pytest.mark.parametrize("relative", FBXS)
def test_fbx_skinned_mesh_data_aliases_the_record(hx, relative):
    meshes = hx.asset.FBXLoader.load_skinned_meshes(corpus(relative))
    assert meshes
    for info in meshes:
        skinned = info.skinned_mesh_data
        assert isinstance(skinned, hx.scene.SkinnedMeshData) and skinned.has_valid_vertex_skinning()
        np.testing.assert_array_equal(skinned.mesh.positions, info.vertices)
        assert skinned.bone_node_indices == info.bone_node_indices
    info = meshes[0]
    skinned, mesh = info.skinned_mesh_data, info.mesh_data
    del meshes, info
    positions = skinned.mesh.positions
    positions[0] += 1
    skinned.mesh.positions = positions  # through the skinned view's mesh part...
    np.testing.assert_array_equal(mesh.positions[0], positions[0])  # ...seen by mesh_data of the same record


def test_fbx_skinned_mesh_data_writes_reach_the_record(hx):
    info = hx.asset.FBXLoader.load_skinned_meshes(corpus(FBXS[0]))[0]
    indices = info.bone_node_indices
    info.skinned_mesh_data.bone_node_indices = [i + 100 for i in indices]
    assert info.bone_node_indices == [i + 100 for i in indices]
    assert info.skinned_mesh_data.bone_node_indices == [i + 100 for i in indices]


def test_fbx_sausage_skins_like_the_reference(hx):
    """The skinned positions of the wiggle clip's frame 20 against the file's own OBJ export."""
    path = corpus(FBXS[0])
    reference = corpus("fbx/reference/blender_279_sausage_wiggle_20.obj")
    clips = hx.asset.FBXLoader.load_animation_clip_infos(path)
    wiggle = [c.name for c in clips].index("Skeleton|Wiggle")
    character = hx.asset.FBXLoader.load_character(path, clip_index=wiggle, scale=1.0)
    motion = character.motion
    mesh = character.skinned_meshes[0]
    frame = min(20, motion.num_frames() - 1)
    skinned = hx.animation.cpu_skin(mesh.vertices, mesh.normals, mesh.bone_indices, mesh.bone_weights,
                                    np.int32(mesh.bone_node_indices), mesh.inverse_bind_matrices,
                                    motion.global_matrices()[frame])
    expected = np.array([[float(x) for x in line.split()[1:4]] for line in open(reference) if line.startswith("v ")])
    ours = skinned["positions"]
    # The export welds differently: compare as point sets (nearest neighbour both ways).
    d = np.linalg.norm(ours[:, None, :] - expected[None, :, :], axis=2)
    assert d.min(axis=1).max() < 1e-3 * max(1.0, np.abs(expected).max())
    assert d.min(axis=0).max() < 1e-3 * max(1.0, np.abs(expected).max())


def write_pgm(path, pixels):
    pixels = np.asarray(pixels, np.uint8)
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (pixels.shape[1], pixels.shape[0]))
        f.write(pixels.tobytes())


def test_heightmap_defaults_black_and_white(hx, tmp_path):
    path = tmp_path / "h.pgm"
    write_pgm(path, [[0, 255], [0, 255]])
    mesh = hx.asset.load_heightmap_terrain(str(path))
    heights = sorted(set(np.round(mesh.positions[:, 1], 4)))
    assert heights == [-16.0, 48.0]


@pytest.mark.parametrize("heights", [
    np.arange(12, dtype=np.float64).reshape(3, 4),
    np.asfortranarray(np.arange(12, dtype=np.float64).reshape(3, 4)),
    np.arange(12).reshape(3, 4),
])
def test_height_field_conversions_match_float32(hx, heights):
    reference = hx.asset.height_field_to_mesh(np.arange(12, dtype=np.float32).reshape(3, 4))
    mesh = hx.asset.height_field_to_mesh(heights)
    np.testing.assert_array_equal(mesh.positions, reference.positions)
    np.testing.assert_array_equal(mesh.indices, reference.indices)


@pytest.mark.parametrize("heights, message", [
    (np.zeros(4), "height_field_to_mesh expected shape [rows, cols]"),
    (np.zeros((2, 2, 2)), "height_field_to_mesh expected shape [rows, cols]"),
    ([[1, 2, 3]], "height_field_to_mesh requires at least a 2x2 height field"),
])
def test_height_field_shapes(hx, heights, message):
    with pytest.raises(ValueError) as info:
        hx.asset.height_field_to_mesh(heights)
    assert str(info.value) == message


def test_missing_mesh_files(hx, tmp_path, capfd):
    missing = str(tmp_path / "missing")
    assert len(hx.asset.load_stl(missing + ".stl").positions) == 0
    assert len(hx.asset.load_heightmap_terrain(missing + ".png").positions) == 0
    assert capfd.readouterr().err.count("\n") >= 2
    with pytest.raises(RuntimeError, match="TinyObjReader failed to load '"):
        hx.asset.load_obj(missing + ".obj")


LOADERS = {
    "urdf": lambda hx, p: hx.asset.URDFLoader.load(p),
    "mjcf": lambda hx, p: hx.asset.MJCFLoader.load(p),
    "bvh": lambda hx, p: hx.asset.BVHLoader.parse(p),
    "fbx": lambda hx, p: hx.asset.FBXLoader.parse(p),
}


@pytest.mark.parametrize("kind, call, error", [
    ("urdf", lambda hx: hx.asset.URDFLoader.load(None), TypeError),
    ("urdf", lambda hx: hx.asset.URDFLoader.parse("x.urdf", scale="big"), TypeError),
    ("urdf", lambda hx: hx.asset.URDFLoader.parse("/nonexistent/x.urdf"), RuntimeError),
    ("mjcf", lambda hx: hx.asset.MJCFLoader.parse("/nonexistent/x.xml"), RuntimeError),
    ("bvh", lambda hx: hx.asset.BVHLoader.parse("/nonexistent/x.bvh"), RuntimeError),
    ("fbx", lambda hx: hx.asset.FBXLoader.parse("/nonexistent/x.fbx"), RuntimeError),
    ("fbx", lambda hx: hx.asset.FBXLoader.load_motion("/nonexistent/x.fbx", clip_index=2 ** 40), TypeError),
])
def test_bad_arguments(hx, kind, call, error):
    with pytest.raises(error):
        call(hx)


@pytest.mark.parametrize("scale, text", [(float("nan"), "nan"), (float("inf"), "inf"), (0.0, "0"), (-1.0, "-1")])
@pytest.mark.parametrize("call", [
    lambda hx, s: hx.asset.FBXLoader.load_skeleton("/nonexistent/x.fbx", scale=s),
    lambda hx, s: hx.asset.FBXLoader.load_character("/nonexistent/x.fbx", scale=s),
    lambda hx, s: hx.asset.FBXLoader.load_meshes("/nonexistent/x.fbx", scale=s),
])
def test_fbx_scale_refused_before_the_file(hx, call, scale, text):
    # A NaN scale would otherwise come back as a skeleton and meshes full of NaN.
    with pytest.raises(ValueError) as info:
        call(hx, scale)
    assert str(info.value) == f"FBX scale must be finite and positive, got {text}"


@pytest.mark.parametrize("loader", [lambda hx, p, t: hx.asset.URDFLoader.parse(p, target_coordinate_system=t),
                                    lambda hx, p, t: hx.asset.MJCFLoader.parse(p, target_coordinate_system=t)])
def test_unknown_system_refused_before_the_file(hx, loader):
    with pytest.raises(ValueError) as info:
        loader(hx, "/nonexistent/file", "Z_UP_X_FORWARD")
    assert str(info.value) == "unknown coordinate system: Z_UP_X_FORWARD"


TRUNCATABLE = [("urdf", URDFS["solo12"]), ("mjcf", MJCFS["2f85"]), ("bvh", "bvh/sinusoidal.bvh"), ("fbx", FBXS[0]),
               ("fbx", FBXS[1])]


@pytest.mark.parametrize("kind, relative", TRUNCATABLE)
def test_truncated_copies_raise_and_the_process_survives(hx, tmp_path, kind, relative):
    source = corpus(relative)
    data = open(source, "rb").read()
    script = tmp_path / "load.py"
    outcomes = []
    for fraction in (0.1, 0.5, 0.9):
        target = tmp_path / (f"cut_{fraction}" + os.path.splitext(source)[1])
        target.write_bytes(data[: int(len(data) * fraction)])
        script.write_text(
            "import sys, _halvex as hx\n"
            f"kind = {kind!r}\n"
            "try:\n"
            "    {'urdf': lambda p: hx.asset.URDFLoader.load(p), 'mjcf': lambda p: hx.asset.MJCFLoader.load(p),\n"
            "     'bvh': lambda p: hx.asset.BVHLoader.parse(p), 'fbx': lambda p: hx.asset.FBXLoader.parse(p)}"
            "[kind](sys.argv[1])\n"
            "    print('loaded')\n"
            "except (RuntimeError, ValueError, IndexError) as e:\n"
            "    print('raised', type(e).__name__)\n")
        run = subprocess.run([sys.executable, str(script), str(target)], capture_output=True, text=True, timeout=60,
                             env=dict(os.environ))
        assert run.returncode == 0, run.stderr
        outcomes.append(run.stdout.strip())
    assert any(o.startswith("raised") for o in outcomes), outcomes


WHEELS = """<mujoco><compiler angle="radian"/><worldbody><body name="base">
<inertial pos="0 0 0" mass="2" diaginertia="0.1 0.1 0.1"/>
<body name="wheel"><joint name="spin"/><inertial pos="0 0 0" mass="1" diaginertia="0.01 0.01 0.01"/></body>
<body name="flap"><joint name="hinge" range="-0.5 0.5"/><inertial pos="0 0 0" mass="1" diaginertia="0.01 0.01 0.01"/>
</body></body></worldbody></mujoco>"""


def test_unlimited_joint_shows_in_description_layout_and_articulation(hx, tmp_path):
    """A hinge without a range is unlimited everywhere its limits are read."""
    path = tmp_path / "wheels.xml"
    path.write_text(WHEELS)
    desc = hx.asset.MJCFLoader.load(str(path))
    big = float(np.finfo(np.float32).max)
    joints = {j.name: j for axes in desc.joints.values() for j in axes}
    assert not joints["spin"].limited and (joints["spin"].lo_limit, joints["spin"].hi_limit) == (-big, big)
    assert joints["hinge"].limited and joints["hinge"].lo_limit == pytest.approx(-0.5)
    layout = hx.animation.ArticulationCoordinateLayout.from_data(desc, False)
    limits = {b.joint_name: (b.lower_limit, b.upper_limit) for b in layout.blocks}
    assert limits["spin"] == (-big, big) and limits["hinge"] == pytest.approx((-0.5, 0.5))
    world = hx.physics.PhysicsWorld(hx.physics.PhysicsConfig.z_up())
    robot = hx.physics.Articulation.build(world, desc, hx.physics.ArticulationConfig.fixed_base())
    by_name = dict(zip(robot.get_dof_names(), robot.get_dof_limits().tolist()))
    assert by_name["spin"] == [-big, big] and by_name["hinge"] == pytest.approx([-0.5, 0.5])
