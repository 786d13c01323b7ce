"""Per-call cost of the Python bindings against plain Python and NumPy.

- A trivial bound method (Articulation.num_dofs) and property (PhysicsConfig.dt)
  against the same call of a pure-Python object (goal: at most 3x).
- Array arguments: a 10 000 x 3 point array through the float32 array path
  (ConvexMeshPart vertices: conversion, shape check, copy) against np.copyto
  and astype of the same array (goal: at most 1.5x), float32 and float64 input.

    PYTHONPATH=build/release/python .venv/bin/python benchmarks/python/bench_bindings.py
"""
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


def main():
    import _halvex as hx

    config, plain = hx.physics.PhysicsConfig(), PyConfig()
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


if __name__ == "__main__":
    main()
