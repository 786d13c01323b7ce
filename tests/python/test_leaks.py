"""Repeated create/use/drop cycles leave traced memory and native memory (RSS; under ASan its live heap) flat.

HALVEX_LEAK_CYCLES raises the physics cycle count (200 by default, to keep
the suite fast; 1000 for a soak run).
"""
import ctypes
import gc
import inspect
import os
import resource
import tracemalloc

import numpy as np
import pytest

PAGE = resource.getpagesize()
# Traced (Python) and native bytes a measured batch may grow by.
LIMITS = (64 * 1024, 4 * 1024 * 1024)


def rss_bytes():
    """The native memory a cycle may grow: the resident size, or under ASan the bytes its allocator holds live.

    ASan keeps shadow pages and its size-class regions resident once touched, so there the resident size swings by
    tens of megabytes between batches with no leak (seen: -8 to +29 MB per 20 App lifetimes). Its own count of live
    blocks sees every malloc of the process, instrumented or not, and none of that.
    """
    try:
        live = ctypes.CDLL(None).__sanitizer_get_current_allocated_bytes
    except AttributeError:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * PAGE
    live.restype = ctypes.c_size_t
    return live()


def measure(cycle, cycles, warmup, limits, batches=3):
    """The traced and native growth of `cycles` calls of `cycle` after `warmup` calls.

    A leak grows in every batch; a one-time step of the resident size (malloc's mmap threshold moving after a large
    free, a pool grown once, heap pages first touched late under a loaded machine) shows in one batch only. So a batch
    over `limits` (traced, native bytes) is measured again, up to `batches` batches, and the smallest growth of each
    kind is returned.
    """
    for _ in range(warmup):
        cycle()
    best = None
    for _ in range(batches):
        gc.collect()
        tracemalloc.start()
        traced0, rss0 = tracemalloc.get_traced_memory()[0], rss_bytes()
        for _ in range(cycles):
            cycle()
        gc.collect()
        traced1, rss1 = tracemalloc.get_traced_memory()[0], rss_bytes()
        tracemalloc.stop()
        growth = (traced1 - traced0, rss1 - rss0)
        best = growth if best is None else tuple(map(min, best, growth))
        if best[0] < limits[0] and best[1] < limits[1]:
            break
    return best



# The same helpers as script text, for tests that measure in a child
# interpreter (the App tests run each App in one).
MEASURE_SCRIPT = ("import ctypes, gc, json, resource, tracemalloc\nPAGE = resource.getpagesize()\n"
                  + f"LIMITS = {LIMITS}\n"
                  + inspect.getsource(rss_bytes) + "\n" + inspect.getsource(measure))

def test_math_and_arrays_do_not_leak(hx):
    def cycle():
        v = hx.Vec3(1, 2, 3) + (1, 1, 1)
        m = hx.translate(hx.Mat4(), v)
        np.asarray(m)[0, 0] = 2
        q = hx.Quat.from_xyzw(np.array([0, 0, 0, 1], np.float32))
        (q * v, q.to_wxyz(), repr(m), hx.Mat3([[1, 2, 3], [4, 5, 6], [7, 8, 9]]), hx.physics.PhysicsConfig())

    traced, rss = measure(cycle, 1000, 100, LIMITS)
    assert traced < LIMITS[0] and rss < LIMITS[1], (traced, rss)


def test_physics_cycles_do_not_leak(hx, solo12_path):
    p = hx.physics
    desc = hx.asset.URDFLoader.load(solo12_path)
    cycles = int(os.environ.get("HALVEX_LEAK_CYCLES", "200"))

    def cycle():
        world = p.PhysicsWorld(p.PhysicsConfig.z_up())
        world.add_default_ground()
        bodies = [world.create_dynamic_box([0.1, 0.1, 0.1], [0.3 * i, 0, 0.5]) for i in range(16)]
        robot = p.Articulation.build(world, desc, p.ArticulationConfig.free_base())
        robot.set_kps(np.full(robot.num_dofs(), 50.0, np.float32))
        for _ in range(10):
            world.step()
        robot.get_dof_positions(), world.get_ground_contact_forces(robot), world.get_contacts()
        robot.release()
        for b in bodies:
            b.release()

    limits = (16 * 1024, 2 * 1024 * 1024)
    traced, rss = measure(cycle, cycles, 20, limits)
    assert traced < limits[0] and rss < limits[1], (traced, rss)


def test_physics_live_counts_return_to_zero(hx, solo12_path):
    """The engine's own counters: what a world holds, and nothing once every handle is dropped."""
    testing = pytest.importorskip("_halvex_testing")
    p = hx.physics
    desc = hx.asset.URDFLoader.load(solo12_path)
    zero = {"worlds": 0, "actor_records": 0, "articulations": 0}
    gc.collect()
    assert testing.physics_live_counts(hx) == zero
    for _ in range(3):
        world = p.PhysicsWorld(p.PhysicsConfig.z_up())
        world.add_default_ground()
        bodies = [world.create_dynamic_box([0.1, 0.1, 0.1], [0.3 * i, 0, 0.5]) for i in range(16)]
        robot = p.Articulation.build(world, desc, p.ArticulationConfig.free_base())
        world.step()
        held = {"worlds": 1, "actor_records": 1 + 16 + robot.num_links(), "articulations": 1}
        assert testing.physics_live_counts(hx) == held
        bodies[0].release()
        del world  # the articulation keeps it alive; the released body's handle keeps its record
        assert testing.physics_live_counts(hx) == held
        del robot, bodies
        gc.collect()
        assert testing.physics_live_counts(hx) == zero
