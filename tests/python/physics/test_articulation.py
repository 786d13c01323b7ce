"""Articulations from Python: solo12 drives, ground forces, root state, resets, errors, lifetimes, static objects."""
import gc
import math
import os
import subprocess
import sys
import warnings
import weakref

import numpy as np
import pytest
from solo12_scenes import standing_solo12


def crouch(names):
    q = []
    for name in names:
        front = name.startswith("F")
        if "HAA" in name:
            q.append(0.0)
        elif "HFE" in name:
            q.append(0.8 if front else -0.8)
        else:
            q.append(-1.6 if front else 1.6)
    return np.array(q, np.float32)


def build(hx, path, free):
    p = hx.physics
    if free:
        world, robot = standing_solo12(hx, path)
    else:
        world = p.PhysicsWorld(p.PhysicsConfig.z_up())
        robot = p.Articulation.build(world, hx.asset.URDFLoader.load(path), p.ArticulationConfig.fixed_base())
    n = robot.num_dofs()
    robot.set_kps(np.full(n, 50.0, np.float32))
    robot.set_kds(np.full(n, 1.0, np.float32))
    pose = crouch(robot.get_dof_names())
    robot.set_dof_state(pose, np.zeros(n, np.float32))
    robot.set_drive_targets(pose)
    return world, robot, pose


def test_fixed_base_solo12_holds_its_crouch(hx, solo12_path):
    world, robot, pose = build(hx, solo12_path, free=False)
    assert robot.num_dofs() == 12
    for _ in range(120):
        world.step()
    q = robot.get_dof_positions()
    assert q.dtype == np.float32
    np.testing.assert_allclose(q, pose, atol=0.01)
    assert robot.get_dof_limits().shape == (12, 2)
    assert robot.get_link_positions().shape == (3 * robot.num_links(),)
    assert robot.template.num_links() == robot.num_links() == len(robot.template.body_names)
    frames = robot.get_local_debug_frames()
    assert list(frames[0]) == ["body_index", "com"]
    assert all(list(f) == ["body_index", "com", "joint"] and len(f["joint"]) == 7 for f in frames[1:])


def test_free_base_solo12_stands_with_its_weight(hx, solo12_path):
    world, robot, _ = build(hx, solo12_path, free=True)
    robot.reset_root(hx.Vec3(0, 0, 0.3))
    weight = robot.calc_mass() * 9.81
    force = 0.0
    for step in range(240):
        world.step()
        if step >= 180:
            f = world.get_ground_contact_forces(robot)
            assert f.shape == (3 * robot.num_links(),)
            force += f[2::3].sum() / 60
    assert force == pytest.approx(weight, rel=0.05)
    assert robot.get_root_position()[2] > 0.1


def test_reset_root_and_set_root_state_agree(hx, solo12_path):
    half = [0.0, 0.0, math.sin(math.pi / 4), math.cos(math.pi / 4)]
    _, a, _ = build(hx, solo12_path, free=False)
    _, b, _ = build(hx, solo12_path, free=False)
    a.set_root_state([0, 0, 1], half)
    b.reset_root([0, 0, 1], hx.Quat.from_xyzw(half))
    np.testing.assert_allclose(a.get_link_rotations(), b.get_link_rotations(), atol=1e-6)
    with pytest.raises(TypeError):
        b.reset_root([0, 0, 1], half)  # a list would read as w, x, y, z


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda r, n: r.set_kps(np.zeros((2, n))), ValueError, "kps expected shape [N], [1, N], or [N, 1], got [2, 12]"),
        (lambda r, n: r.set_kps(np.float32(1)), ValueError, "kps expected a 1D array, got []"),
        (lambda r, n: r.set_kps(np.zeros(n + 1)), RuntimeError, "setKPs: kps must have 12 entries, got 13"),
        (lambda r, n: r.set_kps([1.0] * (n + 1)), RuntimeError, "setKPs: kps must have 12 entries, got 13"),
        # An (n, 1) column is n values.
        (lambda r, n: r.set_kds(np.zeros((n - 1, 1))), RuntimeError, "setKDs: kds must have 12 entries, got 11"),
        (lambda r, n: r.set_effort_limits([1.0]), RuntimeError, "setEffortLimits: effort_limits must have 12 entries, got 1"),
        (lambda r, n: r.set_joint_forces(np.zeros(3)), RuntimeError, "setJointForces: forces must have 12 entries, got 3"),
        (lambda r, n: r.set_drive_velocity_targets([0.0]), RuntimeError,
         "setDriveVelocityTargets: targets must have 12 entries, got 1"),
        (lambda r, n: r.set_dof_state(np.float32(0), np.float32(0)), ValueError, "velocities expected a 1D array, got []"),
        (lambda r, n: r.add_link_force(0, np.zeros((2, 3))), ValueError,
         "add_link_force expects force[3], got force [2, 3]"),
        (lambda r, n: r.add_link_force(0, [0.0, 0.0]), RuntimeError, "add_link_force expects force[3], got force [2]"),
        (lambda r, n: r.add_link_force_at_position(0, [0.0, 0.0, 1.0], [0.0]), RuntimeError,
         "add_link_force_at_position expects force[3] and position[3], got force [3], position [1]"),
        (lambda r, n: r.set_root_state(*(np.zeros((2, k)) for k in (3, 4, 3, 3))), ValueError,
         "set_root_state expects single pos[3], rot_xyzw[4], linear_velocity[3], angular_velocity[3], got pos [2, 3], "
         "rot_xyzw [2, 4], linear_velocity [2, 3], angular_velocity [2, 3]"),
        (lambda r, n: r.set_root_state([0.0, 0.0, 1.0], [0.0, 0.0, 1.0]), RuntimeError,
         "set_root_state expects pos[3], rot_xyzw[4], linear_velocity[3], angular_velocity[3], got pos [3], "
         "rot_xyzw [3], linear_velocity [3], angular_velocity [3]"),
        (lambda r, n: r.set_armature(-0.1), ValueError, "armature must be finite and nonnegative"),
        (lambda r, n: r.set_armature(math.nan), ValueError, "armature must be finite and nonnegative"),
        (lambda r, n: r.set_drive_targets(np.full(n, math.nan)), ValueError, "targets must be finite"),
        (lambda r, n: r.set_kds([math.inf] * n), ValueError, "kds must be finite"),
        (lambda r, n: r.set_joint_forces(np.full(n, -math.inf)), ValueError, "forces must be finite"),
        (lambda r, n: r.set_effort_limits(np.full(n, -math.inf)), ValueError, "effort_limits must be finite"),
        (lambda r, n: r.set_drive_targets(np.zeros(n, np.float32), math.nan, 1.0), ValueError, "kp must be finite"),
        (lambda r, n: r.set_drive_targets([0.0] * n, 50.0, math.inf), ValueError, "kd must be finite"),
        (lambda r, n: r.set_drive_targets([0.0] * (n - 1)), RuntimeError,
         "setDriveTargets: targets must have 12 entries, got 11"),
        # The gains form took the first len(targets) DOFs and left the rest on their old targets.
        (lambda r, n: r.set_drive_targets([0.1] * 3, 50.0, 1.0), RuntimeError,
         "setDriveTargets: targets must have 12 entries, got 3"),
        (lambda r, n: r.set_drive_targets(np.full(n + 8, 0.1, np.float32), 50.0, 1.0), RuntimeError,
         "setDriveTargets: targets must have 12 entries, got 20"),
        # A negative gain pushes a joint away from its target (the robot is thrown about).
        (lambda r, n: r.set_kps([-1.0] * n), ValueError, "kps must be nonnegative"),
        (lambda r, n: r.set_kds(np.full(n, -0.5)), ValueError, "kds must be nonnegative"),
        (lambda r, n: r.set_effort_limits([-1.0] * n), ValueError, "effort_limits must be nonnegative"),
        (lambda r, n: r.set_drive_targets([0.0] * n, -50.0, 1.0), ValueError, "kp must be nonnegative"),
        (lambda r, n: r.set_drive_targets(np.zeros(n), 50.0, -1.0), ValueError, "kd must be nonnegative"),
        (lambda r, n: r.set_drive_velocity_targets([math.nan] * n), ValueError, "targets must be finite"),
        (lambda r, n: r.set_dof_state([math.nan] * n, [0.0] * n), ValueError, "positions must be finite"),
        (lambda r, n: r.set_dof_state(np.zeros(n), np.full(n, math.inf)), ValueError, "velocities must be finite"),
        (lambda r, n: r.set_dof_state(np.zeros(n), np.zeros(n - 1)), RuntimeError,
         "setDofState: velocities must have 12 entries, got 11"),
        (lambda r, n: r.set_dof_state(np.zeros(n + 1), np.zeros(n)), RuntimeError,
         "setDofState: positions must have 12 entries, got 13"),
        (lambda r, n: r.set_root_state([0.0, 0.0, 1.0], [0.0, 0.0, math.nan, 1.0]), ValueError,
         "rot_xyzw must be finite"),
        # A zero quaternion would turn the whole world NaN at the next step.
        (lambda r, n: r.set_root_state([0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 0.0]), ValueError,
         "rot_xyzw must be a nonzero quaternion"),
        (lambda r, n: r.set_root_state(np.zeros(3), np.array([0, 0, 0, 1.0]), np.zeros(3), np.full(3, math.inf)),
         ValueError, "angular_velocity must be finite"),
        # A root faster than the engine moves or turns one (max_angular_velocity caps the links, not the root).
        (lambda r, n: r.set_root_state(np.zeros(3), np.array([0, 0, 0, 1.0]), np.array([0, 0, 1e30]), np.zeros(3)),
         ValueError, "linear_velocity component 1e+30 m/s exceeds 10000 m/s, the fastest the engine moves a root"),
        (lambda r, n: r.set_root_state(np.zeros(3), np.array([0, 0, 0, 1.0]), np.zeros(3), np.array([-1e5, 0, 0])),
         ValueError, "angular_velocity component -100000 rad/s exceeds 10000 rad/s, the fastest the engine turns a root"),
        (lambda r, n: r.add_link_force(1, [math.nan, 0.0, 0.0]), ValueError, "force must be finite"),
        (lambda r, n: r.add_link_force_at_position(1, np.zeros(3), np.full(3, math.nan)), ValueError,
         "position must be finite"),
        # The engine would drop a force on a link the robot does not have.
        (lambda r, n: r.add_link_force(999, [0.0, 0.0, 1.0]), IndexError,
         "link_index 999 is out of range for 17 links"),
        (lambda r, n: r.add_link_force(-1, np.array([0.0, 0.0, 1.0])), IndexError,
         "link_index -1 is out of range for 17 links"),
        (lambda r, n: r.add_link_force_at_position(17, [0.0, 0.0, 1.0], [0.0, 0.0, 0.0]), IndexError,
         "link_index 17 is out of range for 17 links"),
        # A bare number is no position (Vec3's conversion would read 1.0 as (1, 0, 0)).
        (lambda r, n: r.reset_root(1.0), ValueError, "pos expected shape [3], got []"),
        (lambda r, n: r.reset_root(2), ValueError, "pos expected shape [3], got []"),
        (lambda r, n: r.reset_root(np.float32(0.5)), ValueError, "pos expected shape [3], got []"),
        (lambda r, n: r.reset_root(np.array(0.5)), ValueError, "pos expected shape [3], got []"),
    ],
)
def test_argument_errors_change_nothing(hx, solo12_path, call, error, message):
    _, robot, _ = build(hx, solo12_path, free=False)
    n = robot.num_dofs()
    kps, q = robot.get_kps(), robot.get_dof_positions().tolist()
    with pytest.raises(error) as info:
        call(robot, n)
    assert str(info.value) == message
    assert robot.get_kps() == kps and robot.get_dof_positions().tolist() == q


@pytest.mark.parametrize("call, operation", [
    (lambda r, world, m: r.set_collision_material(world, m), "setCollisionMaterial"),
    (lambda r, world, m: r.set_collision_material_overrides(world, [m]), "setCollisionMaterialOverrides"),
], ids=["material", "overrides"])
def test_collision_materials_of_another_world_are_refused(hx, solo12_path, call, operation):
    p = hx.physics
    world, robot, _ = build(hx, solo12_path, free=False)
    other = p.PhysicsWorld(p.PhysicsConfig.z_up())
    material = p.PhysicsMaterialDesc()
    made = material if operation == "setCollisionMaterial" else p.CollisionMaterialOverride.all_geoms(material)
    with pytest.raises(ValueError) as info:
        call(robot, other, made)
    assert str(info.value) == f"Articulation::{operation}: the articulation belongs to a different world"
    assert call(robot, world, made) > 0  # its own world's material still takes


def test_unlimited_effort_limit_is_accepted(hx, solo12_path):
    _, robot, _ = build(hx, solo12_path, free=False)
    limits = np.full(robot.num_dofs(), np.inf, np.float32)
    robot.set_effort_limits(limits)
    assert np.isinf(robot.get_effort_limits()).all()


def test_empty_handle(hx):
    a = hx.physics.Articulation()
    assert a.num_dofs() == 0 and a.joints() == {}
    assert a.template is None and a.get_local_debug_frames() == [] and a.get_dof_limits().shape == (0, 2)


@pytest.mark.parametrize("call", [
    lambda a, w: a.get_root_position(),
    lambda a, w: a.get_dof_positions(),
    lambda a, w: a.set_drive_targets([0.0]),
    lambda a, w: a.reset_root(),
    lambda a, w: w.get_contact_forces(a),
    lambda a, w: w.get_ground_contact_forces(a),
], ids=["get_root_position", "get_dof_positions", "set_drive_targets", "reset_root", "get_contact_forces",
        "get_ground_contact_forces"])
def test_unbuilt_articulation_says_to_build_it_first(hx, call):
    p = hx.physics
    with pytest.raises(RuntimeError, match=r"^\w+: the articulation is not built; make it with "
                                           r"Articulation\.build\(world, data\) or "
                                           r"Articulation\.build_from_template\(world, template\) first$"):
        call(p.Articulation(), p.PhysicsWorld())


def released_call_samples(hx, world):
    """Every Articulation method the stubs declare, with arguments of its parameters' types."""
    import bad_input

    p = hx.physics
    samples = {"typing.SupportsInt": "0", "typing.SupportsFloat": "1.0", "PhysicsWorld": "world",
               "PhysicsMaterialDesc": "p.PhysicsMaterialDesc()",
               "collections.abc.Sequence[CollisionMaterialOverride]": "[]",
               "_halvex._FloatsLike": "[0.0, 0.0, 0.0]",
               "typing.Annotated[numpy.typing.ArrayLike, numpy.float32]": "np.zeros(3, np.float32)"}
    calls = []
    for name, static, params in bad_input.declared_callables(bad_input.STUBS / "physics.pyi", "physics"):
        if not name.startswith("physics.Articulation.") or static or name.endswith(".release"):
            continue
        args = [eval(samples[q["annotation"]], {"np": np, "p": p, "world": world})
                for q in params if not q["default"]]
        calls.append((name.rsplit(".", 1)[1], args))
    return calls


def test_released_articulation_raises_from_every_method(hx, solo12_path):
    world, robot, _ = build(hx, solo12_path, free=False)
    robot.release()
    calls = released_call_samples(hx, world)
    assert len(calls) > 40
    for method, args in calls:
        with pytest.raises(RuntimeError, match=f"^{method}: the articulation was released or its world destroyed$"):
            getattr(robot, method)(*args)
    with pytest.raises(RuntimeError, match="^template: the articulation was released"):
        robot.template
    for method in ("get_contact_forces", "get_ground_contact_forces"):  # the world's readers of a robot
        with pytest.raises(RuntimeError, match=f"^{method}: the articulation was released or its world destroyed$"):
            getattr(world, method)(robot)
    # A handle that was never built keeps reading as empty (test_empty_handle).
    assert hx.physics.Articulation().num_links() == 0


def test_articulation_keeps_its_world_alive(hx, solo12_path):
    world, robot, _ = build(hx, solo12_path, free=False)
    ref = weakref.ref(world)
    del world
    gc.collect()
    assert ref() is not None
    ref().step()
    robot.release()
    robot.release()  # idempotent
    with pytest.raises(RuntimeError, match="^num_links: the articulation was released or its world destroyed$"):
        robot.num_links()
    del robot
    gc.collect()
    assert ref() is None


def test_python_steps_equal_the_cpp_api(hx, solo12_path):
    t = pytest.importorskip("_halvex_testing")
    steps = 30
    expected = t.solo12_script(solo12_path, steps)
    world, robot = standing_solo12(hx, solo12_path)
    n = robot.num_dofs()
    robot.set_kps(np.full(n, 50.0, np.float32))
    robot.set_kds(np.full(n, 1.0, np.float32))
    robot.reset_root(hx.Vec3(0, 0, 0.3))
    signs = np.array([1.0 if d % 2 else -1.0 for d in range(n)], np.float32)
    for s in range(steps):
        robot.set_drive_targets(np.float32(0.01) * np.float32(s) * signs)
        world.step()
        state = np.concatenate([robot.get_root_position(), robot.get_root_rotation(), robot.get_link_positions(),
                                robot.get_dof_positions(), robot.get_dof_velocities()])
        assert state.tolist() == np.asarray(expected[s], np.float32).tolist(), f"step {s}"


# ---- static objects and dropped robots -----------------------------------------

def write_box_urdf(tmp_path, name, size, inertial):
    path = tmp_path / f"{name}.urdf"
    path.write_text(
        f'<?xml version="1.0"?>\n<robot name="{name}"><link name="{name}Link"><inertial>{inertial}</inertial>'
        f'<collision><geometry><box size="{size}"/></geometry></collision></link></robot>\n')
    return str(path)


ZERO_TENSOR = '<mass value="0"/><inertia ixx="0" ixy="0" ixz="0" iyy="0" iyz="0" izz="0"/>'


def test_links_the_engine_cannot_hold_are_refused_naming_them(hx, tmp_path):
    """A link heavier than 1e9 kg is refused on import; a capsule at the importer's own bound of 1e18 m (which
    falls through the ground) by the build, naming the link and the geom, the value and the bound."""
    p = hx.physics
    heavy = tmp_path / "heavy.urdf"
    heavy.write_text('<robot name="r"><link name="lead"><inertial><mass value="3e38"/>'
                     '<inertia ixx="1" iyy="1" izz="1"/></inertial></link></robot>')
    with pytest.raises(RuntimeError, match=r"URDF link 'lead' <inertial> <mass> has an invalid 'value': '3e38' "
                       r"\(expected at most 1e\+09 kg, the heaviest link the engine holds\)"):
        hx.asset.URDFLoader.load(str(heavy))
    big = tmp_path / "big.urdf"
    big.write_text('<robot name="r"><link name="pill"><inertial><mass value="1"/><inertia ixx="1" iyy="1" izz="1"/>'
                   '</inertial><collision name="hull"><geometry><capsule radius="1e18" length="1"/></geometry>'
                   '</collision></link></robot>')
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    with pytest.raises(ValueError, match=r"^Articulation::build: root link 'pill': collision geom .*: capsule radius "
                       r"1e\+18 m exceeds 10000 m, the largest size the world collides$"):
        p.Articulation.build(world, hx.asset.URDFLoader.load(str(big)), p.ArticulationConfig.free_base())


@pytest.mark.parametrize("inertial", [ZERO_TENSOR, '<mass value="0"/><inertia ixx="1" iyy="1" izz="1"/>'],
                         ids=["zero_tensor", "non_zero_tensor"])
def test_massless_slab_built_free_holds_a_dropped_cube(hx, tmp_path, capfd, inertial):
    p = hx.physics
    desc = hx.asset.URDFLoader.load(write_box_urdf(tmp_path, "slab", "2 2 0.2", inertial))
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    world.add_default_ground()
    slab = p.Articulation.build(world, desc, p.ArticulationConfig.free_base())
    assert "root link 'slabLink': every link has mass 0 and no joint moves" in capfd.readouterr().err
    slab.reset_root([0, 0, 0.2])
    cube = world.create_dynamic_box([0.1, 0.1, 0.1], [0.3, -0.2, 0.8], density=500)
    for _ in range(240):
        world.step()
    assert cube.get_root_position()[2] == pytest.approx(0.40, abs=0.01)
    np.testing.assert_allclose(slab.get_root_position(), [0, 0, 0.2], atol=1e-6)
    np.testing.assert_allclose(slab.get_root_linear_velocity(), [0, 0, 0], atol=1e-6)
    assert slab.num_dofs() == 0


def write_tray_urdf(tmp_path, concave):
    """An open tray (0.5 m floor at z 0.01, walls to 0.11) of mass 0, as PyBullet's tray is written."""
    corners = [(-0.25, -0.25), (0.25, -0.25), (0.25, 0.25), (-0.25, 0.25)]
    obj = "".join(f"v {x} {y} {z}\n" for z in (0.01, 0.11) for x, y in corners) + "f 1 2 3\nf 1 3 4\n"
    for k in range(1, 5):
        n = k % 4 + 1
        obj += f"f {k} {n} {n + 4}\nf {k} {n + 4} {k + 4}\n"
    (tmp_path / "tray.obj").write_text(obj)
    path = tmp_path / "tray.urdf"
    attribute = ' concave="yes"' if concave else ""
    path.write_text(
        f'<?xml version="1.0"?>\n<robot name="tray"><link name="tray"><inertial>{ZERO_TENSOR}</inertial>'
        f'<collision{attribute}><geometry><mesh filename="tray.obj"/></geometry></collision></link></robot>\n')
    return str(path)


@pytest.mark.parametrize("concave, rest", [(True, 0.01 + 0.025), (False, 0.11 + 0.025)], ids=["concave", "convex"])
def test_concave_tray_holds_a_dropped_cube_inside(hx, tmp_path, concave, rest):
    p = hx.physics
    desc = hx.asset.URDFLoader.load(write_tray_urdf(tmp_path, concave))
    assert desc.collision_geoms[0][0].concave is concave
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    world.add_default_ground()
    tray = p.Articulation.build(world, desc, p.ArticulationConfig.free_base())
    cube = world.create_dynamic_box([0.025, 0.025, 0.025], [0.05, -0.03, 0.2], density=500)
    for _ in range(120):
        world.step()
    assert cube.get_root_position()[2] == pytest.approx(rest, abs=0.005)
    np.testing.assert_allclose(tray.get_root_position(), [0, 0, 0], atol=1e-6)


def test_dropped_ground_warns_at_the_next_step(hx, tmp_path):
    p = hx.physics
    plane = hx.asset.URDFLoader.load(write_box_urdf(tmp_path, "plane", "10 10 0.1", ZERO_TENSOR))
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    p.Articulation.build(world, plane, p.ArticulationConfig.fixed_base())  # as p.loadURDF("plane.urdf") is written
    gc.collect()
    cube = world.create_dynamic_box([0.1, 0.1, 0.1], [0, 0, 0.5])
    with pytest.warns(RuntimeWarning) as caught:
        world.step()
    assert [str(w.message) for w in caught] == [
        "Articulation with root link 'planeLink' left its PhysicsWorld when its last Python reference went, and is "
        "no longer simulated; keep the Articulation that build() returns for as long as it should stay, or call "
        "release() to remove it"]
    assert caught[0].filename == __file__  # the user's step() line
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for _ in range(60):
            world.step()  # said once
    assert cube.get_root_position()[2] < 0.0  # nothing holds it


def test_robots_released_on_purpose_or_with_their_world_say_nothing(hx, tmp_path):
    p = hx.physics
    plane = hx.asset.URDFLoader.load(write_box_urdf(tmp_path, "plane", "10 10 0.1", ZERO_TENSOR))

    def scene():  # a world and its robots going together, as a function or test ends
        world = p.PhysicsWorld(p.PhysicsConfig.z_up())
        robots = [p.Articulation.build(world, plane, p.ArticulationConfig.fixed_base()) for _ in range(3)]
        world.step()
        return robots[0].num_links()

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert scene() == 1
        gc.collect()
        world = p.PhysicsWorld(p.PhysicsConfig.z_up())
        kept = p.Articulation.build(world, plane, p.ArticulationConfig.fixed_base())
        p.Articulation.build(world, plane, p.ArticulationConfig.fixed_base()).release()
        kept.release()
        del kept
        gc.collect()
        world.step()


@pytest.mark.parametrize("names", [["plane"], ["plane", "table", "tray"]], ids=["one", "three"])
def test_dropped_robot_warning_follows_the_warning_filters(hx, tmp_path, names):
    # A filter that raises reports every dropped robot, one per step, in the order they went; then the world steps.
    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    for name in names:
        desc = hx.asset.URDFLoader.load(write_box_urdf(tmp_path, name, "10 10 0.1", ZERO_TENSOR))
        p.Articulation.build(world, desc, p.ArticulationConfig.fixed_base())
    gc.collect()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for name in names:
            with pytest.raises(RuntimeWarning, match=f"^Articulation with root link '{name}Link' left its PhysicsWorld"):
                world.step()
        world.step()  # each said once, then stepped as usual
    with pytest.warns(RuntimeWarning) as caught:  # without the filter, every robot dropped before a step at that step
        for name in names:
            p.Articulation.build(world, hx.asset.URDFLoader.load(str(tmp_path / f"{name}.urdf")),
                                 p.ArticulationConfig.fixed_base())
        gc.collect()
        world.step()
    assert [str(w.message).split("'")[1] for w in caught] == [f"{name}Link" for name in names]




OUT_OF_MEMORY = r"""
import resource, sys
import _halvex as hx
path, links = sys.argv[1], int(sys.argv[2])
inertial = '<inertial><mass value="0.01"/><inertia ixx="1e-6" ixy="0" ixz="0" iyy="1e-6" iyz="0" izz="1e-6"/></inertial>'
with open(path, "w") as f:
    f.write('<robot name="chain">' + "".join(f'<link name="l{i}">{inertial}</link>' for i in range(links + 1)))
    f.write("".join(f'<joint name="j{i}" type="revolute"><parent link="l{i - 1}"/><child link="l{i}"/>'
                    f'<origin xyz="0.01 0 0"/><axis xyz="0 1 0"/><limit lower="-3" upper="3" effort="1" velocity="1"/>'
                    f'</joint>' for i in range(1, links + 1)) + "</robot>")
desc = hx.asset.URDFLoader.load(path)
p = hx.physics
world = p.PhysicsWorld(p.PhysicsConfig.z_up())
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, resource.RLIM_INFINITY))  # 2 GiB of address space
try:
    p.Articulation.build(world, desc, p.ArticulationConfig.fixed_base())
except MemoryError as e:
    print("MemoryError:", e)
world.step()  # the world is as it was
print("stepped")
"""


@pytest.mark.skipif("sanitizer" in os.environ.get("LD_PRELOAD", "") or "asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="a sanitizer's shadow memory needs more address space than the limit leaves")
def test_a_robot_too_large_for_memory_is_a_memory_error(tmp_path):
    # 20 000 hinges: Bullet alone keeps 20 000² numbers (3.2 GB) for such a
    # multibody, more than the child's address space.
    out = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, str(tmp_path / "chain.urdf"), "20000"],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert ("MemoryError: Articulation::build: out of memory for the articulation with root link 'l0' "
            "(20001 links, 20000 DOFs)\nstepped\n") in out.stdout


QUADRUPED_BODIES = "'base_link', 'FL_hip', "  # the start of the body list every warning below names


@pytest.mark.parametrize("make, missed", [
    (lambda o: o.for_body("no_such_link", (0.5, 0.5, 0.0)), "#0 (body_name='no_such_link')"),
    (lambda o: o.for_geom("base_link", "no_such_geom", (0.5, 0.5, 0.0)), "#0 (body_name='base_link', geom_name='no_such_geom')"),
    (lambda o: o.for_indices(99, -1, (0.5, 0.5, 0.0)), "#0 (body_index=99)"),
    (lambda o: o.for_indices(0, 7, (0.5, 0.5, 0.0)), "#0 (body_index=0, geom_index=7)"),
])
def test_an_override_that_matches_nothing_is_named_in_one_warning(hx, capfd, make, missed):
    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    path = os.path.join(os.environ["HALVEX_ASSETS_ROOT"], "robots/quadruped/halvex_quadruped.urdf")
    robot = p.Articulation.build(world, hx.asset.URDFLoader.load(path), p.ArticulationConfig.free_base())
    capfd.readouterr()
    real = p.CollisionMaterialOverride.for_body("base_link", (0.5, 0.5, 0.0))
    shapes = robot.set_collision_material_overrides(world, [real])
    assert capfd.readouterr().err == ""
    # The count keeps its meaning (every shape re-resolved); the warning says what matched nothing.
    assert robot.set_collision_material_overrides(world, [make(p.CollisionMaterialOverride), real]) == shapes
    err = capfd.readouterr().err
    assert err.startswith("Warning: Articulation::setCollisionMaterialOverrides: 1 of 2 collision material overrides "
                          f"matched no collision geometry: {missed}; the bodies are {QUADRUPED_BODIES}"), err
    assert err.count("\n") == 1
    # At build time too, naming the robot.
    config = p.ArticulationConfig.free_base().add_material_override(make(p.CollisionMaterialOverride))
    p.Articulation.build(world, hx.asset.URDFLoader.load(path), config)
    assert f"articulation with root link 'base_link': 1 of 1 collision material overrides matched no collision geometry: " \
           f"{missed}" in capfd.readouterr().err


# ---- joints far from their bodies ------------------------------------------------

def write_far_anchor_mjcf(tmp_path, anchor, ball):
    """A sphere at 1.75 m whose ball joint (or three hinges) sits `anchor` away along x: it swings down and hits
    the ground near the bottom of its swing."""
    joint = (f'<joint name="j" type="ball" pos="{anchor} 0 0"/>' if ball else
             "".join(f'<joint name="j{a}" axis="{v}" pos="{anchor} 0 0"/>'
                     for a, v in (("x", "1 0 0"), ("y", "0 1 0"), ("z", "0 0 1"))))
    path = tmp_path / "far_anchor.xml"
    path.write_text(f'<mujoco><compiler angle="radian"/><worldbody><geom type="plane" size="5 5 0.1"/>'
                    f'<body name="ball" pos="0 0 1.75">{joint}<geom type="sphere" size="0.1" mass="1"/></body>'
                    f'</worldbody></mujoco>')
    return str(path)


@pytest.mark.parametrize("ball", [True, False], ids=["ball", "three_hinges"])
def test_a_body_swung_from_a_far_anchor_lands_no_faster_than_it_fell(hx, tmp_path, ball):
    p = hx.physics
    config = p.PhysicsConfig.z_up()
    config.dt = 0.002
    world = p.PhysicsWorld(config)
    world.add_default_ground()
    robot = p.Articulation.build(world, hx.asset.MJCFLoader.load(write_far_anchor_mjcf(tmp_path, 1.7, ball)),
                                 p.ArticulationConfig.fixed_base())
    fastest = 0.0
    for _ in range(1000):
        world.step()
        fastest = max(fastest, float(np.linalg.norm(robot.get_link_linear_velocities().reshape(-1, 3), axis=1).max()))
    # It falls 1.65 m at most before the ground stops it (MuJoCo 4.0.1: 5.68 m/s).
    assert fastest < math.sqrt(2 * 9.81 * 1.65) * 1.02
    assert robot.get_link_positions()[2::3].min() > 0.0


@pytest.mark.parametrize("anchor", ["1e15 0 0", "0 0 1e18"])  # farther, the importer refuses the anchor
def test_a_hinge_farther_from_its_body_than_the_engine_holds_is_refused(hx, tmp_path, anchor):
    """A quadruped's hip 1e15 m from its thigh would turn it to NaN: the build names the body and the bound."""
    path = tmp_path / "hip.xml"
    path.write_text(f'<mujoco><worldbody><body name="torso" pos="0 0 0.3"><freejoint/>'
                    f'<geom type="box" size="0.2 0.1 0.05"/><body name="thigh" pos="0.2 0.1 0">'
                    f'<joint name="hip" axis="0 1 0" pos="{anchor}"/>'
                    f'<geom type="capsule" fromto="0 0 0 0 0 -0.15" size="0.02"/></body></body></worldbody></mujoco>')
    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    with pytest.raises(ValueError, match=r"^Articulation::build: body '[^']*': .* exceeds 10000 m, the farthest "):
        p.Articulation.build(world, hx.asset.MJCFLoader.load(str(path)), p.ArticulationConfig.free_base())


def write_ant_mjcf(tmp_path):
    """An Ant-like MJCF: a sphere torso on a free joint, four legs of three capsules (the first welded to the torso),
    hips about z and ankles across each leg, the ankles' ranges away from 0 (where the robot is built)."""
    legs = []
    for i, (x, y) in enumerate([(1, 1), (-1, 1), (-1, -1), (1, -1)]):
        a, b = 0.2 * x, 0.2 * y
        legs.append(f"""
      <body name="leg{i}"><geom type="capsule" size="0.08" fromto="0 0 0 {a} {b} 0"/>
        <body name="hip{i}" pos="{a} {b} 0"><joint name="hip{i}" axis="0 0 1" range="-30 30"/>
          <geom type="capsule" size="0.08" fromto="0 0 0 {a} {b} 0"/>
          <body name="foot{i}" pos="{a} {b} 0"><joint name="ankle{i}" axis="{-y} {x} 0" range="30 70"/>
            <geom type="capsule" size="0.08" fromto="0 0 0 {2 * a} {2 * b} 0"/></body></body></body>""")
    path = tmp_path / "ant.xml"
    path.write_text(f"""<mujoco model="ant"><compiler angle="degree"/>
  <default><joint limited="true" armature="1" damping="1"/><geom density="5"/></default>
  <worldbody><body name="torso" pos="0 0 0.75"><freejoint/><geom type="sphere" size="0.25"/>{"".join(legs)}
  </body></worldbody></mujoco>""")
    return str(path)


@pytest.mark.parametrize("before", ["steps", "gpu_init"])
def test_a_robot_whose_state_is_set_steps_on_as_a_fresh_one(hx, tmp_path, before):
    """set_root_state and set_dof_state after 40 environment steps of other torques, or after a PhysicsGpuSystem's
    init() (which steps the world once): the next 100 environment steps (5 world steps of 10 ms each) are those of a
    fresh robot in a fresh world set to the same state, to the bit."""
    p = hx.physics
    desc = hx.asset.MJCFLoader.load(write_ant_mjcf(tmp_path))
    rng = np.random.default_rng(5)
    torques, others = rng.uniform(-150, 150, (100, 8)), rng.uniform(-150, 150, (40, 8))
    start = dict(pos=[0.02, -0.03, 0.75], rot_xyzw=[0.05, -0.02, 0.0, 0.998], linear=[0.1, 0.0, -0.2],
                 angular=[0.0, 0.3, 0.1], q=list(rng.uniform(-0.1, 0.1, 8)), qd=list(rng.normal(0, 0.5, 8)))

    def world_with_ant():
        config = p.PhysicsConfig.z_up()
        config.dt = 0.01
        world = p.PhysicsWorld(config)
        world.add_default_ground()
        return world, p.Articulation.build(world, desc, p.ArticulationConfig.free_base())

    def drive(world, ant, forces):
        states = []
        for t in forces:
            for _ in range(5):
                ant.set_joint_forces([float(v) for v in t])
                world.step()
            states.append(np.concatenate([ant.get_root_position(), ant.get_root_rotation(),
                                          ant.get_dof_positions(), ant.get_dof_velocities()]))
        return np.array(states)

    def reset(ant):
        ant.set_root_state(start["pos"], start["rot_xyzw"], start["linear"], start["angular"])
        ant.set_dof_state([float(v) for v in start["q"]], [float(v) for v in start["qd"]])

    fresh_world, fresh = world_with_ant()
    reset(fresh)
    expected = drive(fresh_world, fresh, torques)
    world, ant = world_with_ant()
    if before == "steps":
        drive(world, ant, others)
    else:
        gpu_config = p.GpuPhysicsConfig()
        gpu_config.cuda_device_id = -1
        gpu = p.PhysicsGpuSystem(world, gpu_config)
        gpu.init()
    world.clear_contacts()
    reset(ant)
    got = drive(world, ant, torques)
    assert expected[:, 2].min() < 0.6, "the Ant must land"
    differs = np.flatnonzero((got != expected).any(axis=1))
    assert differs.size == 0, f"left the fresh robot's path at environment step {differs[:1]}"
