"""Per-call cost of the Python bindings against plain Python and NumPy.

- A trivial bound method (FixedStepClock.get_step_hz on the fast getter road,
  Articulation.num_dofs through pybind11's dispatcher) and property
  (PhysicsConfig.dt) against the same call of a pure-Python object (goal: at
  most 3x).
- Array arguments: a 10 000 x 3 point array through the float32 array path
  (ConvexMeshPart vertices: conversion, shape check, copy) against np.copyto
  and astype of the same array (goal: at most 1.5x), float32 and float64 input.
- App.update_renderable_transforms (10 000 x 4 x 4) and App.log_debug_points
  (10 000 x 3) against np.copyto + astype of the same arrays (goal: at most
  1.5x), before initialize (the binding alone) and on a headless App (the
  whole call); a private Xvfb is started when DISPLAY is unset.

    PYTHONPATH=build/release/python .venv/bin/python benchmarks/python/bench_bindings.py
"""
import contextlib
import os
import subprocess
import time

import numpy as np


def best_of(call, repeat=5, number=2000):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            call()
        best = min(best, (time.perf_counter() - start) / number)
    return best


class PyConfig:
    def __init__(self):
        self._dt = 1.0 / 60.0

    @property
    def dt(self):
        return self._dt

    def num_dofs(self):
        return 0

    def get_step_hz(self):
        return self._dt


@contextlib.contextmanager
def display():
    """DISPLAY as it is, or a private Xvfb for the duration."""
    if os.environ.get("DISPLAY"):
        yield
        return
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        os.environ["DISPLAY"] = ":" + pipe.readline().strip()
    try:
        yield
    finally:
        server.terminate()
        server.wait()


def bench_app(hx):
    """Each call twice: on an App before initialize (its services return at once, so this is the binding's
    conversion and checks: float32 and float64 transforms and float32 points are read in place, the engine
    makes the one copy) and on an initialised App with a cube (the full call)."""
    import _halvex_testing as testing

    os.environ.setdefault("LP_NUM_THREADS", "2")
    rng = np.random.default_rng(2)
    cases = []
    for dtype in (np.float32, np.float64):
        transforms = rng.random((10000, 4, 4)).astype(dtype)
        target = np.empty((10000, 4, 4), np.float32)
        cases.append((f"update_renderable_transforms(10000x4x4 {np.dtype(dtype).name})",
                      lambda app, h, a=transforms: app.update_renderable_transforms(h, a),
                      lambda a=transforms, t=target: (np.copyto(t, a, casting="unsafe"), a.astype(np.float32))))
    points = rng.random((10000, 3)).astype(np.float32)
    target = np.empty((10000, 3), np.float32)
    cases.append(("log_debug_points(10000x3 float32)", lambda app, h: app.log_debug_points("/bench/points", points),
                  lambda: (np.copyto(target, points, casting="unsafe"), points.astype(np.float32))))
    app = hx.App()
    unbound = [best_of(lambda: call(app, 0), number=200) for _, call, _ in cases]
    app.initialize(64, 48, headless=True)
    _, handle = testing.add_cube(app, "/bench/cube")
    for (name, call, baseline), t_unbound in zip(cases, unbound):
        t_full = best_of(lambda: call(app, handle), number=200)
        t_base = best_of(baseline, number=200)
        print(f"{name:48s} binding {t_unbound * 1e6:7.1f} us ({t_unbound / t_base:.2f}x)   full call "
              f"{t_full * 1e6:7.1f} us ({t_full / t_base:.2f}x)   copyto+astype {t_base * 1e6:7.1f} us")
    del app


def main():
    import _halvex as hx

    clock, plain = hx.FixedStepClock(), PyConfig()
    ours_c = best_of(clock.get_step_hz, number=200000)
    base_c = best_of(plain.get_step_hz, number=200000)
    print(f"FixedStepClock.get_step_hz() {ours_c * 1e9:6.1f} ns   pure-Python method {base_c * 1e9:6.1f} ns"
          f"   ratio {ours_c / base_c:.2f}")
    config = hx.physics.PhysicsConfig()
    ours = best_of(lambda: config.dt, number=200000)
    base = best_of(lambda: plain.dt, number=200000)
    robot = hx.physics.Articulation()
    ours_m = best_of(robot.num_dofs, number=200000)
    base_m = best_of(plain.num_dofs, number=200000)
    print(f"Articulation.num_dofs() {ours_m * 1e9:8.1f} ns   pure-Python method   {base_m * 1e9:8.1f} ns   ratio {ours_m / base_m:.2f}")
    print(f"PhysicsConfig.dt        {ours * 1e9:8.1f} ns   pure-Python property {base * 1e9:8.1f} ns   ratio {ours / base:.2f}")

    world = hx.physics.PhysicsWorld()
    for dtype in (np.float32, np.float64):
        points = np.random.default_rng(1).random((10000, 3)).astype(dtype)
        target = np.empty((10000, 3), np.float32)
        t_ours = best_of(lambda: hx.physics.ConvexMeshPart(points), number=200)
        t_base = best_of(lambda: (np.copyto(target, points, casting="unsafe"), points.astype(np.float32)), number=200)
        print(f"ConvexMeshPart(10000x3 {np.dtype(dtype).name}) {t_ours * 1e6:8.1f} us   copyto+astype {t_base * 1e6:8.1f} us"
              f"   ratio {t_ours / t_base:.2f}")
    del world
    with display():
        bench_app(hx)


if __name__ == "__main__":
    main()
