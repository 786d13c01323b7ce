"""PhysicsWorld and rigid handles: real physics, argument checks, lifetimes."""
import gc
import math
import re

import numpy as np
import pytest


@pytest.fixture
def world(hx):
    w = hx.physics.PhysicsWorld(hx.physics.PhysicsConfig.z_up())
    w.add_default_ground()
    return w


def test_box_rests_on_the_ground_with_its_weight(hx, world):
    box = world.create_dynamic_box([0.5, 0.5, 0.5], [0, 0, 1])
    assert box.get_root_rotation().tolist() == [0, 0, 0, 1] and box.num_shapes() == 1
    assert box.get_mass() == pytest.approx(1.0) and box.get_inverse_mass() == pytest.approx(1.0)
    for _ in range(120):
        world.step()
    assert box.get_root_position()[2] == pytest.approx(0.5, abs=0.01)
    ground = world.get_rigid_ground_contact_force(box)
    assert ground.dtype == np.float32 and ground[2] == pytest.approx(9.81, rel=0.05)
    assert world.get_rigid_contact_force(box).tolist() == ground.tolist()
    world.clear_ground_actors()
    assert world.num_ground_actors() == 0
    assert world.get_rigid_ground_contact_force(box).tolist() == [0, 0, 0]
    # Forces are the last step's impulses over that step's own timestep, so a
    # later set_dt does not rescale them.
    world.set_dt(0.5)
    assert world.get_rigid_contact_force(box).tolist() == ground.tolist()


def test_statistics_keys_in_order(world):
    assert list(world.get_simulation_statistics()) == [
        "contact_pairs", "rigid_contact_count", "rigid_patch_count", "found_lost_pairs", "collision_stack_size",
        "gpu_heap_bytes"]


F3 = np.float32


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda w, b: w.add_static_box([1, 1], [0, 0, 0]), ValueError,
         "add_static_box expects half_extents[3], pos[3], and rot_xyzw[4], got half_extents [2], pos [3], rot_xyzw [4]"),
        (lambda w, b: w.create_dynamic_box([1, 1, 1], [0, 0]), ValueError,
         "create_dynamic_box expects half_extents[3], pos[3], and rot_xyzw[4], got half_extents [3], pos [2], rot_xyzw [4]"),
        (lambda w, b: w.create_dynamic_sphere(0.5, [0, 0, 1], [0, 0, 1]), ValueError,
         "create_dynamic_sphere expects pos[3] and rot_xyzw[4], got pos [3], rot_xyzw [3]"),
        (lambda w, b: w.add_heightfield(np.zeros((4, 4), F3), 4, 4), ValueError,
         "heights expected shape [N], [1, N], or [N, 1], got [4, 4]"),
        (lambda w, b: w.add_heightfield(np.zeros(3), 1, 3), ValueError,
         "add_heightfield expects rows >= 2 and cols >= 2"),
        (lambda w, b: w.add_heightfield(np.zeros(5), 2, 3), ValueError,
         "add_heightfield: heights (rows * cols) must have 6 entries, got 5"),
        (lambda w, b: b.add_force([0.0, 0.0]), RuntimeError, "add_force expects force[3], got force [2]"),
        (lambda w, b: b.add_force([0, 0]), ValueError, "force expected shape [3] or [N, 3], got [2]"),
        (lambda w, b: b.add_force(np.zeros((2, 3), F3)), ValueError, "add_force expects force[3], got force [2, 3]"),
        (lambda w, b: b.add_force_at_position([0.0, 0.0, 1.0], [0.0]), RuntimeError,
         "add_force_at_position expects force[3] and position[3], got force [3], position [1]"),
        (lambda w, b: b.set_root_state(*(np.zeros((2, n), F3) for n in (3, 4, 3, 3))), ValueError,
         "set_root_state expects single pos[3], rot_xyzw[4], linear_velocity[3], angular_velocity[3], got pos [2, 3], "
         "rot_xyzw [2, 4], linear_velocity [2, 3], angular_velocity [2, 3]"),
        (lambda w, b: b.set_root_state([0.0, 0.0], [0.0, 0.0, 0.0, 1.0]), RuntimeError,
         "set_root_state expects pos[3], rot_xyzw[4], linear_velocity[3], angular_velocity[3], got pos [2], "
         "rot_xyzw [4], linear_velocity [3], angular_velocity [3]"),
        (lambda w, b: b.set_root_state([0.0, 0.0, math.nan], [0.0, 0.0, 0.0, 1.0]), ValueError,
         "pos must be finite"),
        (lambda w, b: b.set_root_state([0.0, 0.0, 1.0], np.zeros(4)), ValueError, "rot_xyzw must be a nonzero quaternion"),
        (lambda w, b: b.add_force([math.inf, 0.0, 0.0]), ValueError, "force must be finite"),
        # Pose first, velocities last: a late refusal must not leave the pose moved.
        (lambda w, b: b.set_root_state([1.0, 2.0, 3.0], [0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0], [0.0, 0.0, math.nan]),
         ValueError, "angular_velocity must be finite"),
        (lambda w, b: b.set_root_state(np.ones(3), np.array([0, 0, 0, 1.0]), np.full(3, math.inf), np.zeros(3)),
         ValueError, "linear_velocity must be finite"),
        (lambda w, b: b.add_force_at_position(np.zeros(3), np.full(3, math.nan)), ValueError,
         "position must be finite"),
        (lambda w, b: w.create_dynamic_convex_compound([], np.zeros((2, 3))), ValueError,
         "create_dynamic_convex_compound expects pos[3] and rot_xyzw[4], got pos [2, 3], rot_xyzw [4]"),
        (lambda w, b: w.create_dynamic_convex_compound([], np.zeros(2)), ValueError,
         "pos expected shape [3] or [N, 3], got [2]"),
        (lambda w, b: w.create_dynamic_convex_compound([], np.zeros(3)), ValueError,
         "create convex compound requires at least one part"),
        (lambda w, b: w.set_dt(-1.0), ValueError, "dt must be positive and at most 1 s, got -1"),
    ],
)
def test_argument_errors(hx, world, call, error, message):
    body = world.create_dynamic_box([0.5, 0.5, 0.5], [0, 0, 1])
    before = body.get_root_position().tolist()
    with pytest.raises(error) as info:
        call(world, body)
    if message:
        assert str(info.value) == message
    assert body.get_root_position().tolist() == before


@pytest.mark.parametrize("dt, text", [(0.0, "0"), (-0.01, "-0.01"), (math.nan, "nan"), (math.inf, "inf"),
                                      (1.01, "1.01"), (1e30, "1e\\+30")])
def test_timesteps_the_world_cannot_take_are_refused_where_they_are_set(hx, world, dt, text):
    p = hx.physics
    message = f"^dt must be positive and at most 1 s, got {text}$"
    world.set_dt(0.01)
    with pytest.raises(ValueError, match=message):
        world.set_dt(dt)
    world.step()  # the old timestep stands
    with pytest.raises(ValueError, match=message):
        p.PhysicsConfig(dt=dt)
    config = p.PhysicsConfig()
    with pytest.raises(ValueError, match=message):
        config.dt = dt
    assert config.dt == pytest.approx(1.0 / 60.0)


@pytest.mark.parametrize("make", [
    lambda w, d: w.create_dynamic_box([0.1] * 3, [0.0, 0.0, 0.3], density=d),
    lambda w, d: w.create_dynamic_sphere(0.1, [0.0, 0.0, 0.3], density=d),
], ids=["box", "sphere"])
@pytest.mark.parametrize("density", [1e-3, 1e5])
def test_densities_at_the_ends_of_the_range_rest_on_the_ground(hx, world, make, density):
    body = make(world, density)
    for _ in range(300):
        world.step()
    assert body.get_root_position()[2] == pytest.approx(0.1, abs=0.01)


@pytest.mark.parametrize("density, text", [(1e30, "1e+30"), (1e-30, "1e-30"), (1e6, "1e+06"), (0.0, "0"),
                                           (-1.0, "-1"), (math.nan, "nan")])
def test_densities_the_world_cannot_hold_are_refused(hx, world, density, text):
    bodies = world.num_body_actors()
    tail = re.escape(f": density must lie in [0.001, 100000] (what the world can hold), got {text}") + "$"
    with pytest.raises(ValueError, match="^PhysicsWorld::createDynamicBox" + tail):
        world.create_dynamic_box([0.1] * 3, [0.0, 0.0, 0.3], density=density)
    with pytest.raises(ValueError, match="^PhysicsWorld::createDynamicSphere" + tail):
        world.create_dynamic_sphere(0.1, [0.0, 0.0, 0.3], density=density)
    assert world.num_body_actors() == bodies


@pytest.mark.parametrize("bad", [None, "box", 5])
def test_wrong_types(hx, world, bad):
    with pytest.raises((TypeError, RuntimeError)):
        world.get_rigid_contact_force(bad)


def test_root_state_and_kinematic(hx, world):
    body = world.create_dynamic_box([0.5, 0.5, 0.5], [0, 0, 1])
    body.set_root_state([1, 2, 3], [0, 0, 0, 1])
    assert body.get_root_position().tolist() == [1, 2, 3]
    assert body.get_root_linear_velocity().tolist() == [0, 0, 0]
    body.set_kinematic()
    world.step()
    assert body.get_root_position().tolist() == [1, 2, 3]
    body.set_kinematic(False)
    world.step()
    assert body.get_root_position()[2] < 3


CUBE = np.array([[x, y, z] for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)], np.float32)


def test_convex_compound_and_materials(hx, world):
    parts = [hx.physics.ConvexMeshPart(CUBE, local_position=[i, 0, 0]) for i in range(3)]
    body = world.create_dynamic_convex_compound(parts, np.array([0, 0, 2], np.float32))
    assert body.num_shapes() == 3 and len(body.get_convex_collision_meshes()) == 3
    cached = world.num_cached_materials()
    assert world.set_rigid_collision_material(body, hx.physics.PhysicsMaterialDesc(0.5, 0.5, 0.0)) == 3
    assert world.num_cached_materials() == cached + 1
    static = world.create_static_convex_compound(parts)
    assert static.get_root_position().tolist() == [0, 0, 0] and world.num_ground_actors() == 1
    bad = [hx.physics.ConvexMeshPart(CUBE, [0, 1, 9])]
    with pytest.raises(ValueError, match="^convex part 0 contains an out-of-range index$"):
        world.create_dynamic_convex_compound(bad, np.zeros(3))


def stale_after_world_drop(hx):
    w = hx.physics.PhysicsWorld()
    box = w.create_dynamic_box([0.5, 0.5, 0.5], [0, 0, 1])
    del w
    gc.collect()
    return box


def stale_after_release(hx):
    w = hx.physics.PhysicsWorld()
    box = w.create_dynamic_box([0.5, 0.5, 0.5], [0, 0, 1])
    box.release()
    return box


def stale_after_remove(hx):
    w = hx.physics.PhysicsWorld()
    mesh = hx.scene.MeshData()
    mesh.positions = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32)
    mesh.indices = np.array([0, 1, 2], np.uint32)
    actor = w.add_triangle_mesh(mesh, position=[0, 0, 0])
    w.remove_static_actor(actor)
    return actor


@pytest.mark.parametrize("make", [stale_after_world_drop, stale_after_release, stale_after_remove])
@pytest.mark.parametrize("use", ["get_root_position", "num_shapes", "get_convex_collision_meshes"])
def test_stale_handles_raise(hx, make, use):
    handle = make(hx)
    with pytest.raises(RuntimeError, match="the actor was released or its world destroyed"):
        getattr(handle, use)()


def test_triangle_mesh_keeps_its_world_alive(hx):
    import weakref

    w = hx.physics.PhysicsWorld()
    mesh = hx.scene.MeshData()
    mesh.positions = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32)
    mesh.indices = np.array([0, 1, 2], np.uint32)
    with pytest.raises(TypeError):
        w.add_triangle_mesh(mesh, [0, 0, 0])
    actor = w.add_triangle_mesh(mesh, position=[0, 0, 0])
    ref = weakref.ref(w)
    del w
    gc.collect()
    assert ref() is not None and ref().num_cached_triangle_meshes() >= 1
    assert actor.num_shapes() == 1
    other = hx.physics.PhysicsWorld()
    with pytest.raises(ValueError, match="^static actor belongs to a different world$"):
        other.remove_static_actor(actor)


def triangle(hx):
    mesh = hx.scene.MeshData()
    mesh.positions = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32)
    mesh.indices = np.array([0, 1, 2], np.uint32)
    return mesh


def test_released_ground_actor_keeps_its_registration(hx):
    w = hx.physics.PhysicsWorld()
    actor = w.add_triangle_mesh(triangle(hx), position=[0, 0, 0])
    assert w.num_ground_actors() == 1
    actor.release()  # the world is not told: the registry keeps its record
    assert w.num_ground_actors() == 1
    body = w.create_dynamic_box([0.5, 0.5, 0.5], [0, 0, 1])
    for _ in range(5):
        w.step()
    assert w.get_rigid_ground_contact_force(body).tolist() == [0, 0, 0]


@pytest.mark.parametrize(
    "call",
    [
        lambda hx, w, b: w.remove_static_actor(None),
        lambda hx, w, b: w.set_rigid_collision_material(b, None),
        lambda hx, w, b: w.get_rigid_contact_force(None),
        lambda hx, w, b: hx.physics.Articulation.build(w, None),
        lambda hx, w, b: hx.physics.PhysicsWorld(None),
        lambda hx, w, b: w.create_dynamic_convex_compound([None], np.zeros(3)),
    ],
)
def test_none_for_a_required_object_is_refused(hx, world, call):
    body = world.create_dynamic_box([0.5, 0.5, 0.5], [0, 0, 1])
    with pytest.raises((RuntimeError, TypeError)):
        call(hx, world, body)


@pytest.mark.parametrize(
    "call",
    [
        lambda w, b: w.create_dynamic_box([1, 1, 1], [0, 0, 1], density="heavy"),
        lambda w, b: w.add_triangle_mesh("mesh"),
        lambda w, b: w.create_dynamic_convex_compound([], np.zeros(3), collision_group=2**40),
        lambda w, b: w.create_dynamic_convex_compound([], np.zeros(3), collision_group=-1),
        lambda w, b: w.add_heightfield(np.zeros(4), 2**40, 2),
        lambda w, b: w.set_rigid_collision_material(b, (1, 1, 0)),
    ],
)
def test_wrong_argument_types_are_type_errors(hx, world, call):
    body = world.create_dynamic_box([0.5, 0.5, 0.5], [0, 0, 1])
    with pytest.raises(TypeError):
        call(world, body)
