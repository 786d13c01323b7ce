"""The batched physics state from Python: configuration, views, a host system over real robots, device errors,
lifetimes and leaks."""
import gc
import math
import os
import subprocess
import sys
import weakref

import numpy as np
import pytest
from test_leaks import LIMITS, measure  # tests/python, beside the shared conftest

VIEWS = ["rigid_data", "rigid_force", "rigid_torque", "rigid_accelerations", "articulation_link_data",
         "articulation_joint_positions", "articulation_joint_velocities", "articulation_joint_accelerations",
         "articulation_joint_forces", "articulation_target_joint_positions", "articulation_target_joint_velocities",
         "articulation_link_incoming_joint_forces", "articulation_link_accelerations", "articulation_link_forces",
         "articulation_link_torques", "articulation_dense_jacobians", "articulation_mass_matrices",
         "articulation_gravity_forces", "articulation_coriolis_forces", "articulation_com_world",
         "articulation_com_root", "articulation_centroidal_momentum_matrices", "articulation_centroidal_bias_forces",
         "contact_pairs", "contact_pair_count", "contact_pair_headers", "contact_pair_body_refs", "contact_points",
         "contact_point_count", "contact_point_pair_indices"]
ROBOTS = 16
# Past validation: a build without CUDA, no driver, or a CUDA call's label and text.
NO_DEVICE = r"^(\w+: built without CUDA support|\w+CUDA: no CUDA driver found|cuda\w+(\([^)]*\))?: .+)$"
# What a device ordinal meets here: host memory only, with what this build and machine have.
DEVICE_REFUSED = (r"^PhysicsGpuSystem: (built without CUDA support|(no CUDA device available|no CUDA device \d+ "
                  r"\(\d+ available\)|batched state in CUDA device memory is not available yet); built with CUDA "
                  r"\d+\.\d+); use cuda_device_id=-1 for host memory$")


def crouch(names):
    q = []
    for name in names:
        front = name.startswith("F")
        q.append(0.0 if "HAA" in name else (0.8 if front else -0.8) if "HFE" in name else (-1.6 if front else 1.6))
    return np.array(q, np.float32)


def host(hx):
    return hx.physics.GpuPhysicsConfig(cuda_device_id=-1, max_contact_pairs=1024, max_contact_points=4096)


def index_view(hx, values, dtype=np.int32, memory="CPU_HOST", device=-1):
    array = np.ascontiguousarray(values, dtype)
    v = hx.GpuArrayView()
    v.memory_type, v.device_id = getattr(hx.SimMemoryType, memory), device
    v.dtype = {np.dtype(np.int32): hx.SimDType.INT32, np.dtype(np.uint32): hx.SimDType.UINT32,
               np.dtype(np.bool_): hx.SimDType.BOOL, np.dtype(np.float32): hx.SimDType.FLOAT32}[array.dtype]
    v.shape, v.ptr = list(array.shape), array.ctypes.data if array.size else 0
    v.set_owner(array)
    return v


def test_config(hx):
    C = hx.physics.GpuPhysicsConfig
    assert repr(C()) == "GpuPhysicsConfig(cuda_device_id=0, max_contact_pairs=65536, max_contact_points=262144)"
    c = C(cuda_device_id=1)
    assert (c.cuda_device_id, c.max_contact_pairs, c.max_contact_points) == (1, 65536, 262144)
    c.cuda_device_id = -1
    assert repr(c).startswith("GpuPhysicsConfig(cuda_device_id=-1, ")
    for bad in (lambda: C(1), lambda: C(max_contact_pairs=-1), lambda: C(cuda_device_id="0")):
        with pytest.raises(TypeError):
            bad()


def test_standalone_views(hx):
    views = hx.physics.PhysicsGpuStateViews()
    assert [n for n in dir(views) if not n.startswith("_")] == sorted(VIEWS)
    for name in VIEWS:
        v = getattr(views, name)
        assert (v.dtype, v.device_id, v.empty) == (hx.SimDType.UNKNOWN, -1, True)
    v = hx.GpuArrayView()
    v.name = "mine"
    views.rigid_data = v
    v.name = "changed"
    assert views.rigid_data.name == "mine"
    alias = views.rigid_data
    alias.version = 3
    assert views.rigid_data.version == 3


def test_system_before_init(hx):
    p = hx.physics
    s = p.PhysicsGpuSystem(None)
    assert (s.is_initialized(), s.articulation_count(), s.articulation_max_dofs(), s.rigid_data().dtype) == (
        False, 0, 0, hx.SimDType.UNKNOWN)
    for call in (s.fetch_rigid_data, s.check_initialized, s.step_start, s.apply_rigid_force,
                 lambda: s.articulation_dof_count(0), lambda: s.compact_mask_indices(hx.GpuArrayView())):
        with pytest.raises(RuntimeError, match="^PhysicsGpuSystem is not initialized$"):
            call()
    with pytest.raises(RuntimeError, match="^PhysicsGpuSystem requires a PhysicsWorld$"):
        s.init()
    with pytest.raises(RuntimeError, match=r"the view is empty \(a PhysicsGpuSystem fills its views in init\(\);"):
        np.asarray(s.articulation_joint_positions())
    with pytest.raises(RuntimeError, match=r"^PhysicsGpuSystem::syncPosesGpuToCpu is not implemented yet$"):
        s.sync_poses_gpu_to_cpu()
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    box = world.create_dynamic_box([0.1, 0.1, 0.1], [0.0, 0.0, 1.0])
    device = p.PhysicsGpuSystem(world=world)
    with pytest.raises(RuntimeError, match=DEVICE_REFUSED):
        device.init()
    assert not device.is_initialized() and box.get_root_position()[2] == 1.0  # refused before stepping


@pytest.fixture(scope="module")
def scene(solo12_path):
    import _halvex as hx

    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    world.add_default_ground()
    desc = hx.asset.URDFLoader.load(solo12_path)
    robots = []
    for i in range(ROBOTS):
        config = p.ArticulationConfig.free_base()
        config.collision_group = i + 1
        config.sleep_threshold = 0.0
        a = p.Articulation.build(world, desc, config)
        n = a.num_dofs()
        a.set_kps(np.full(n, 50.0, np.float32))
        a.set_kds(np.full(n, 1.0, np.float32))
        a.set_dof_state(crouch(a.get_dof_names()), np.zeros(n, np.float32))
        a.reset_root(hx.Vec3(float(i % 4), float(i // 4), 0.3))
        robots.append(a)
    boxes = [world.create_dynamic_box([0.1, 0.1, 0.1], [float(b), -2.0, 0.1]) for b in range(3)]
    system = p.PhysicsGpuSystem(world, host(hx))
    system.init()
    return world, robots, boxes, system


def joint_rows(robot, row, dofs):
    """A robot's DOF positions as a padded joint row (columns in the engine's DOF order)."""
    out = np.zeros(dofs, np.float32)
    out[robot.get_dof_gpu_indices()] = robot.get_dof_positions()
    return out


def test_real_robots_through_the_views(hx, scene, solo12_path):
    t = pytest.importorskip("_halvex_testing")
    world, robots, boxes, s = scene
    L, D = robots[0].num_links(), robots[0].num_dofs()
    assert (s.articulation_count(), s.articulation_max_links(), s.articulation_max_dofs()) == (ROBOTS, L, D)
    assert s.rigid_data().shape == [3, 13] and s.articulation_generalized_dof_count(0) == D + 6
    assert [s.articulation_row(r) for r in robots] == list(range(ROBOTS))
    assert [s.rigid_row(b) for b in boxes] == [0, 1, 2]
    with pytest.raises(RuntimeError, match="^articulation row is out of range$"):
        s.articulation_dof_count(ROBOTS)
    q = np.asarray(s.articulation_joint_positions())
    links = np.asarray(s.articulation_link_data())
    targets = np.asarray(s.articulation_target_joint_positions())
    assert q.shape == (ROBOTS, D) and links.shape == (ROBOTS, L, 13) and np.shares_memory(
        targets, np.asarray(s.views().articulation_target_joint_positions))
    columns = robots[0].get_dof_gpu_indices()
    base = crouch(robots[0].get_dof_names())
    steps = 20
    expected = t.solo12_batched_script(solo12_path, ROBOTS, steps)
    for step in range(steps):
        targets[:, columns] = base + np.float32(0.1 * math.sin(0.05 * step))
        s.apply_articulation_target_joint_positions()
        world.step()
        s.fetch_articulation_joint_positions()
        s.fetch_articulation_link_pose()
        for row, robot in enumerate(robots):
            assert q[row].tolist() == joint_rows(robot, row, D).tolist()
            assert links[row, :, :3].ravel().tolist() == robot.get_link_positions().tolist()
            assert links[row, :, 3:7].ravel().tolist() == robot.get_link_rotations().tolist()
        assert np.concatenate([q.ravel(), links.ravel()]).tolist() == np.asarray(expected[step], np.float32).tolist()
    for robot in robots:
        np.testing.assert_allclose(robot.get_dof_positions(), base + np.float32(0.1 * math.sin(0.05 * 19)),
                                   atol=0.1)
        assert robot.get_root_position()[2] > 0.1


def test_sparse_rigid_apply_and_mask_compaction(hx, scene):
    world, robots, boxes, s = scene
    s.fetch_rigid_data()
    state = np.asarray(s.rigid_data())
    before = state.copy()
    state[:, 0] += 5.0
    s.apply_rigid_data(index_view(hx, [1]))
    assert [b.get_root_position()[0] for b in boxes] == [before[0, 0], before[1, 0] + 5.0, before[2, 0]]
    s.apply_rigid_data(indices=index_view(hx, np.zeros(0)))  # nothing listed, nothing moves
    assert boxes[0].get_root_position()[0] == before[0, 0]
    for values, dtype, message in [
        ([3], np.int32, "sparse rigid state indices contain an invalid row"),
        ([-1], np.int32, "sparse rigid state indices contain an invalid row"),
        ([0, 1, 2, 0], np.int32, "sparse rigid data index count exceeds rigid count: 4 indices for 3 rows"),
        ([0], np.float32, "sparse rigid state indices must be int32 or uint32"),
    ]:
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            s.apply_rigid_data(index_view(hx, values, dtype))
    with pytest.raises(RuntimeError, match="^sparse rigid state indices must be a host view$"):
        s.apply_rigid_data(index_view(hx, [0], memory="CUDA_DEVICE"))
    with pytest.raises(RuntimeError, match="^sparse articulation command indices device_id does not match"):
        s.apply_articulation_joint_positions(index_view(hx, [0], memory="CUDA_DEVICE", device=0))
    mask = np.zeros(8, np.bool_)
    mask[[0, 2, 4]] = True
    rows = s.compact_mask_indices(index_view(hx, mask, np.bool_))
    assert rows.dtype == hx.SimDType.INT64 and rows.name == "physics_compact_mask_indices"
    assert np.asarray(rows).tolist() == [0, 2, 4]
    with pytest.raises(RuntimeError, match=r"^compact mask exceeds native capacity: 100000 entries for \d+$"):
        s.compact_mask_indices(index_view(hx, np.zeros(100000), np.bool_))
    with pytest.raises(RuntimeError, match="^compact mask device_id does not match PhysicsGpuSystem$"):
        s.compact_mask_indices(index_view(hx, mask, np.bool_, memory="CUDA_DEVICE", device=0))


@pytest.mark.parametrize("family, column, value, message", [
    ("rigid", 3, math.nan, "physics_rigid_data row 1, column 3 must be finite"),
    ("rigid", slice(3, 7), 0.0, "physics_rigid_data must be a nonzero quaternion"),
    ("root_pose", 0, math.inf, "physics_articulation_link_data row 1, link 0, column 0 must be finite"),
    ("root_pose", slice(3, 7), 0.0, "physics_articulation_link_data must be a nonzero quaternion"),
    ("root_vel", 9, math.nan, "physics_articulation_link_data row 1, link 0, column 9 must be finite"),
    ("root_vel", 8, 1e30, r"physics_articulation_link_data row 1, root linear velocity component 1e\+30 m/s exceeds "
     r"10000 m/s, the fastest the engine moves a root"),
    # Faster than the engine turns a root (max_angular_velocity caps the links' turning, not the root's).
    ("root_vel", 12, -3e4, r"physics_articulation_link_data row 1, root angular velocity component -30000 rad/s exceeds "
     r"10000 rad/s, the fastest the engine turns a root"),
])
def test_bad_rows_are_refused_before_any_is_applied(hx, scene, family, column, value, message):
    # Row 0 is sound and row 1 bad: a refusal must leave row 0's body where it was too.
    world, robots, boxes, s = scene
    if family == "rigid":
        s.fetch_rigid_data()
        rows, apply, bodies = np.asarray(s.rigid_data()), s.apply_rigid_data, boxes
    else:
        s.fetch_articulation_link_pose()
        s.fetch_articulation_link_vel()
        rows = np.asarray(s.articulation_link_data())[:, 0]
        apply = s.apply_articulation_root_pose if family == "root_pose" else s.apply_articulation_root_vel
        bodies = robots
    before = [(b.get_root_position().tolist(), b.get_root_linear_velocity().tolist()) for b in bodies[:2]]
    rows[0, 0] += 1.0
    rows[0, 7] += 1.0
    rows[1, column] = value
    with pytest.raises(ValueError, match=f"^{message}$"):
        apply(index_view(hx, [0, 1]))
    assert [(b.get_root_position().tolist(), b.get_root_linear_velocity().tolist()) for b in bodies[:2]] == before


# The other batched applies: the view each reads, what fills it first, where the bad value goes (row 1) and the
# view that shows afterwards whether anything was applied (None: a command acting only during the next step).
COMMANDS = [
    ("apply_articulation_joint_positions", "articulation_joint_positions", "fetch_articulation_joint_positions",
     (1, 5), "articulation_joint_positions"),
    ("apply_articulation_joint_velocities", "articulation_joint_velocities", "fetch_articulation_joint_velocities",
     (1, 0), "articulation_joint_velocities"),
    ("apply_articulation_joint_forces", "articulation_joint_forces", "fetch_articulation_joint_forces",
     (1, 11), "articulation_joint_forces"),
    ("apply_articulation_target_joint_positions", "articulation_target_joint_positions",
     "fetch_articulation_target_joint_positions", (1, 3), "articulation_target_joint_positions"),
    ("apply_articulation_target_joint_velocities", "articulation_target_joint_velocities",
     "fetch_articulation_target_joint_velocities", (1, 7), "articulation_target_joint_velocities"),
    ("apply_articulation_link_forces", "articulation_link_forces", "prepare_articulation_link_commands",
     (1, 2, 1), None),
    ("apply_articulation_link_torques", "articulation_link_torques", "prepare_articulation_link_commands",
     (1, 0, 2), None),
    ("apply_rigid_force", "rigid_force", None, (1, 2), None),
    ("apply_rigid_torque", "rigid_torque", None, (1, 0), None),
]


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("apply, view, fill, where, state", COMMANDS, ids=[c[0] for c in COMMANDS])
def test_non_finite_commands_are_refused_naming_view_row_and_column(hx, scene, apply, view, fill, where, state,
                                                                   value):
    s = scene[3]
    if fill:
        getattr(s, fill)()
    rows = np.asarray(getattr(s, view)())
    before = np.asarray(getattr(s, state)()).copy() if state else None
    position = "row 1, " + (f"link {where[1]}, " if len(where) == 3 else "") + f"column {where[-1]}"
    try:
        rows[0] += 0.25  # a sound row listed first: it must not land either
        rows[where] = value
        with pytest.raises(ValueError, match=f"^physics_{view} {position} must be finite$"):
            getattr(s, apply)()
        if state:
            getattr(s, "fetch_" + state)()
            np.testing.assert_array_equal(np.asarray(getattr(s, state)()), before)
    finally:
        rows[:] = 0.0
        if fill and fill.startswith("fetch"):
            getattr(s, fill)()


def test_stream_and_view_aliases(hx, scene):
    s = scene[3]
    s.set_cuda_stream(7)
    assert s.cuda_stream() == 7 and all(getattr(s, name)().stream_handle == 7 for name in VIEWS)
    s.views().rigid_data.stream_handle = 9
    assert s.rigid_data().stream_handle == 9
    s.set_cuda_stream(0)


@pytest.mark.parametrize("late, gained", [
    (lambda hx, w, d: [hx.physics.Articulation.build(w, d)], "1 articulation"),
    (lambda hx, w, d: [w.create_dynamic_box([0.1] * 3, [2.0, 0.0, 1.0]) for _ in range(2)], "2 rigid bodies"),
    (lambda hx, w, d: [hx.physics.Articulation.build(w, d), w.create_dynamic_sphere(0.1, [0.0, 2.0, 1.0])],
     "1 articulation and 1 rigid body"),
])
def test_bodies_added_after_init_are_not_silently_left_out(hx, solo12_path, late, gained):
    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    desc = hx.asset.URDFLoader.load(solo12_path)
    first = p.Articulation.build(world, desc)
    s = p.PhysicsGpuSystem(world, host(hx))
    s.init()
    world.add_default_ground()  # a static collider has no row: nothing to refuse
    s.fetch_articulation_joint_positions()
    added = late(hx, world, desc)
    message = f"^PhysicsGpuSystem: the world gained {gained} since init\\(\\), which have no rows; call init\\(\\) again"
    for call in (s.fetch_articulation_joint_positions, s.apply_articulation_target_joint_positions,
                 s.fetch_rigid_data, s.compute_articulation_mass_matrices):
        with pytest.raises(RuntimeError, match=message):
            call()
    assert s.articulation_row(first) == 0  # row queries still answer for the rows there are
    s.fetch_contact_pairs()  # contact records mark a body without a row as -1: no refusal
    s.init()
    expected = 1 + sum(isinstance(a, p.Articulation) for a in added)
    assert s.articulation_count() == expected
    s.fetch_articulation_joint_positions()
    assert np.asarray(s.articulation_joint_positions()).shape == (expected, 12)


def test_articulation_row_needs_a_built_robot(hx, scene, solo12_path):
    p = hx.physics
    world, _, _, s = scene
    with pytest.raises(RuntimeError, match="^articulation_row requires a valid articulation$"):
        s.articulation_row(p.Articulation())
    extra = p.Articulation.build(world, hx.asset.URDFLoader.load(solo12_path), p.ArticulationConfig.fixed_base())
    with pytest.raises(RuntimeError, match="^PhysicsGpuSystem could not find the articulation row$"):
        s.articulation_row(extra)
    extra.release()
    with pytest.raises(RuntimeError, match="^articulation_row requires a valid articulation$"):
        s.articulation_row(extra)


def cuda_view(hx, dtype, shape, stream=0, strides=()):
    v = hx.GpuArrayView()
    v.memory_type, v.dtype, v.shape, v.ptr, v.device_id, v.stream_handle, v.strides = (
        hx.SimMemoryType.CUDA_DEVICE, getattr(hx.SimDType, dtype), shape, 0x1000, 0, stream, strides)
    return v


def sensor_views(hx):
    return dict(contact_pair_body_refs=cuda_view(hx, "INT32", [4, 6]), contact_pair_count=cuda_view(hx, "UINT32", [1]),
                contact_points=cuda_view(hx, "FLOAT32", [8, 10]), contact_point_count=cuda_view(hx, "UINT32", [1]),
                contact_point_pair_indices=cuda_view(hx, "UINT32", [8]),
                sensor_descriptors=cuda_view(hx, "INT32", [2, 8]), row_to_environment=cuda_view(hx, "INT32", [4]),
                body_to_slot=cuda_view(hx, "INT32", [4]), contact_count=cuda_view(hx, "INT32", [2]),
                in_contact=cuda_view(hx, "BOOL", [2]), net_impulse=cuda_view(hx, "FLOAT32", [2, 3]))


@pytest.mark.parametrize("change, message", [
    (dict(contact_pair_body_refs=("FLOAT32", [4, 6])), "contact pair body refs must be a non-null CUDA view"),
    (dict(contact_points=("FLOAT32", [8])), r"contact points has invalid rank: shape \[8\], expected 2 dimensions"),
    (dict(net_impulse=("INT32", [2, 3])), "contact sensor impulse output must be a non-null CUDA view"),
    (dict(contact_points=("FLOAT32", [8, 9])),
     r"contact sensor input shape mismatch: body refs \[4, 6\] \(expected \[P, 6\]\), pair count \[1\] \(at least "
     r"\[1\]\), points \[8, 9\] \(expected \[Q, 10\]\), point count \[1\] \(at least \[1\]\), point pair indices "
     r"\[8\] \(expected \[Q\]\), descriptors \[2, 8\] \(expected \[S, 8\]\)"),
    (dict(in_contact=("BOOL", [3])),
     r"contact sensor output shape mismatch: count \[2\] and mask \[3\] must both be \[N\], N >= 1"),
    (dict(net_impulse=("FLOAT32", [2, 4])), r"contact sensor impulse shape mismatch: impulse \[2, 4\], expected \[2, 3\]"),
    (dict(in_contact=("BOOL", [2], 5)), "contact sensor outputs must use the same CUDA stream"),
    (dict(contact_points=("FLOAT32", [8, 10], 0, [20, 1])), "contact points must be row-major contiguous"),
    ({}, NO_DEVICE[1:-1]),
])
def test_device_contact_sensors_fail_clearly(hx, change, message):
    views = sensor_views(hx)
    for name, args in change.items():
        views[name] = cuda_view(hx, *args)
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        hx.physics.aggregate_contact_sensors_cuda(**views)


def one_box_system(hx):
    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    world.create_dynamic_box([0.1, 0.1, 0.1], [0.0, 0.0, 1.0])
    s = p.PhysicsGpuSystem(world, host(hx))
    s.init()
    return s


LAYOUT_FIELDS = [("ptr", 16), ("shape", [100000, 17, 13]), ("strides", [1, 1]), ("dtype", "FLOAT64"),
                 ("memory_type", "CUDA_DEVICE")]


def field_value(hx, name, value):
    return getattr(hx.SimDType if name == "dtype" else hx.SimMemoryType, value) if isinstance(value, str) else value


@pytest.mark.parametrize("field, value", LAYOUT_FIELDS)
def test_system_views_keep_their_layout(hx, field, value):
    s = one_box_system(hx)
    message = f"^GpuArrayView 'physics_rigid_data' belongs to PhysicsGpuSystem: its {field} is read-only$"
    record = hx.physics.PhysicsGpuStateViews()
    record.rigid_data = s.rigid_data()  # a copy shares the owner, and so the rule
    for v in (s.rigid_data(), s.views().rigid_data, record.rigid_data):
        with pytest.raises(AttributeError, match=message):
            setattr(v, field, field_value(hx, field, value))
    v = s.rigid_data()
    assert (v.shape, v.dtype, v.memory_type) == ([1, 13], hx.SimDType.FLOAT32, hx.SimMemoryType.CPU_HOST)
    with pytest.raises(RuntimeError, match="^GpuArrayView 'physics_rigid_data' belongs to PhysicsGpuSystem: its "
                                           "owner cannot be replaced$"):
        v.set_owner(None)
    v.version, v.stream_handle, v.name = 4, 5, "mine"  # what describes no memory stays writable
    assert (s.rigid_data().version, s.rigid_data().stream_handle) == (4, 5)
    s.invalidate()
    v.shape = [2, 2]  # the default view again: nobody's memory
    assert v.shape == [2, 2]


def test_compaction_result_is_the_systems_and_outlives_it(hx):
    s = one_box_system(hx)
    rows = s.compact_mask_indices(index_view(hx, np.array([True]), np.bool_))
    with pytest.raises(AttributeError, match="belongs to PhysicsGpuSystem: its shape is read-only$"):
        rows.shape = [1000000]
    array = np.asarray(rows)
    s.invalidate()
    del s
    gc.collect()
    assert array.tolist() == [0]  # the index buffer lives while the array does


# Each ran off the end of a system's buffer (or dereferenced 16) and ended the
# interpreter; now the assignment raises before NumPy sees the view.
CRASHES = {
    "grown shape": "v.shape = [100000, 17, 13]\nnp.asarray(v)[:] = 0",
    "moved pointer": "v.ptr = 16\nprint(np.asarray(v).sum())",
}


@pytest.mark.parametrize("steps", CRASHES.values(), ids=CRASHES.keys())
def test_view_layout_crashes_are_refused_in_a_child(hx, steps):
    script = ("import numpy as np, _halvex as hx\n"
              "p = hx.physics\n"
              "world = p.PhysicsWorld(p.PhysicsConfig.z_up())\n"
              "world.create_dynamic_box([0.1, 0.1, 0.1], [0.0, 0.0, 1.0])\n"
              "s = p.PhysicsGpuSystem(world, p.GpuPhysicsConfig(cuda_device_id=-1))\n"
              "s.init()\n"
              "v = s.rigid_data()\n"
              "try:\n" + "".join(f"    {line}\n" for line in steps.splitlines()) +
              "except AttributeError as error:\n    print(error)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1].startswith("GpuArrayView 'physics_rigid_data' belongs to PhysicsGpuSystem: ")


def test_contact_fetch_past_the_capacity_says_how_many_it_found(hx):
    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    world.add_default_ground()
    for i in range(12):
        world.create_dynamic_box([0.1, 0.1, 0.1], [0.5 * i, 0.0, 0.099])
    counts = {}
    for pairs in (1, 64):
        s = p.PhysicsGpuSystem(world, p.GpuPhysicsConfig(cuda_device_id=-1, max_contact_pairs=pairs,
                                                         max_contact_points=2))
        s.init()
        s.fetch_contact_pairs()
        counts[pairs] = (int(np.asarray(s.contact_pair_count())[0]), int(np.asarray(s.contact_point_count())[0]))
        assert np.asarray(s.contact_pair_body_refs()).shape == (pairs, 6)
    # Both counts say how many were found: pairs past a capacity of 1, points past a capacity of 2 (the points of
    # the pairs stored).
    assert counts[1][0] == counts[64][0] == 12 and 2 < counts[1][1] < counts[64][1]


def live_buffers(hx):
    """Buffers of every system that a system or a view copy still holds (a test-only hook)."""
    return hx.physics.PhysicsGpuSystem._live_buffer_count()


def test_copies_outlive_the_system(hx):
    p = hx.physics
    gc.collect()
    live = live_buffers(hx)
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    box = world.create_dynamic_box([0.1, 0.1, 0.1], [0.0, 0.0, 1.0])
    s = p.PhysicsGpuSystem(world, host(hx))
    world_probe, system_probe = weakref.ref(world), weakref.ref(s)
    s.init()
    s.fetch_rigid_data()
    first = np.asarray(s.rigid_data())
    height = first[0, 2]
    alias = s.rigid_data()
    s.init()
    second = np.asarray(alias)
    assert not np.shares_memory(first, second) and first[0, 2] == height
    s.invalidate()
    assert alias.empty and second.shape == (1, 13)
    view_copy = s.views()
    del world, box, s
    gc.collect()
    assert system_probe() is not None and world_probe() is not None  # the aliases keep them
    del alias, view_copy
    gc.collect()
    assert system_probe() is None and world_probe() is None
    assert first[0, 2] == height and live_buffers(hx) > live
    del first, second
    gc.collect()
    assert live_buffers(hx) == live


def test_system_cycles_do_not_leak(hx):
    p = hx.physics
    worlds, systems = weakref.WeakSet(), weakref.WeakSet()
    rows = index_view(hx, [1])
    gc.collect()
    live = live_buffers(hx)  # other tests' systems may still hold theirs

    def cycle():
        world = p.PhysicsWorld(p.PhysicsConfig.z_up())
        world.add_default_ground()
        for i in range(3):
            world.create_dynamic_box([0.1, 0.1, 0.1], [0.3 * i, 0.0, 0.5])
        s = p.PhysicsGpuSystem(world, host(hx))
        worlds.add(world), systems.add(s)
        s.init()
        s.fetch_rigid_data()
        state = np.asarray(s.rigid_data())
        state[:, 2] += 0.1
        s.apply_rigid_data(rows)
        s.invalidate()
        del s, world

    traced, rss = measure(cycle, int(os.environ.get("HALVEX_LEAK_CYCLES", "1000")), 100, LIMITS)
    assert traced < LIMITS[0] and rss < LIMITS[1], (traced, rss)
    assert len(worlds) == 0 and len(systems) == 0 and live_buffers(hx) == live
