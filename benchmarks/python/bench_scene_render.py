"""The scene and rendering bindings against the same engine calls made without them.

One run, best of several repetitions each, in one process (an App on the display of $DISPLAY, e.g. Xvfb):

- Per prim, over 10 000 prims: get_local_translation, set_attribute_float and get_render_component().visible
  through scene.Prim (which checks its handle on every call) against the same calls through an unchecked
  binding of the test-only extension, timed in alternating pairs (goal: at most 1.1x), and the C++ loop for scale.
- Bulk: Renderer.update_renderable_transforms and SceneRenderSystem.update_instances with 10 000 x 4 x 4
  matrices (float32 and float64 input; the engine takes both and narrows float64 as it copies, so the
  C++ call gets the same buffer, and, for float64, also a float32 copy of it for scale),
  MeshData.from_arrays with 1 000 000 vertices and DebugDraw.update_component_lines with 10 000
  segments, each against the same C++ call on the same buffers through _halvex_testing (goal: at
  most 1.2x).

    PYTHONPATH=build/release/python .venv/bin/python benchmarks/python/bench_scene_render.py
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_bindings import best_of  # noqa: E402

PRIMS = 10000


def interleaved_best(a, b, repeat=25):
    """Best seconds of one call of `a` and of `b`, timed in alternating pairs (the order swapped every pair), so
    that load which comes and goes on a shared machine weighs on both alike."""
    best = [float("inf"), float("inf")]
    for r in range(repeat):
        for i in ((0, 1) if r % 2 == 0 else (1, 0)):
            start = time.perf_counter()
            (a, b)[i]()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def per_prim(hx, peers):
    S = hx.scene
    backend = S.create_backend(S.BackendType.NATIVE)
    checked = []
    for i in range(PRIMS):
        prim = backend.define_prim(f"/p{i}", S.PrimType.MESH)
        prim.add_render_component()
        checked.append(prim)
    holder = peers.unchecked_scene(PRIMS)
    unchecked = holder.prims
    calls = {
        "get_local_translation": lambda prims: [p.get_local_translation() for p in prims],
        "set_attribute_float": lambda prims: [p.set_attribute_float("weight", 1.0) for p in prims],
        "get_render_component().visible": lambda prims: [p.get_render_component().visible for p in prims],
    }
    cpp = peers.cpp_prim_calls(PRIMS, 7)
    for (name, call), cpp_seconds in zip(calls.items(), cpp):
        ours, base = (seconds / PRIMS for seconds in interleaved_best(lambda: call(checked), lambda: call(unchecked)))
        print(f"{name:34s} checked {ours * 1e9:7.1f} ns   unchecked {base * 1e9:7.1f} ns   ratio {ours / base:5.2f}"
              f"   (C++ {cpp_seconds / PRIMS * 1e9:5.1f} ns)")
    del backend, holder


def report(name, ours, cpp, f32=None):
    """f32: the C++ call on a float32 copy of the input, for inputs of another type."""
    line = f"{name:52s} python {ours * 1e3:8.3f} ms   C++ {cpp * 1e3:8.3f} ms   ratio {ours / cpp:5.2f}"
    if f32 is not None:
        line += f"   (C++ on float32: {f32 * 1e3:.3f} ms, ratio {ours / f32:.2f})"
    print(line)


def bulk(hx, peers):
    app = hx.App()
    app.initialize(320, 240, hide_ui=True, headless=True)
    scene, renderer, system = app.get_scene(), app.get_renderer(), app.get_scene_render_system()
    material = hx.PBRMaterial()
    prim = scene.define_prim("/instances", hx.scene.PrimType.MESH)
    prim.set_mesh_data(hx.geometry.create_cube_data(0.1))
    handle = app.add_renderable(material, prim)
    component = prim.get_render_component()
    rng = np.random.default_rng(3)
    for dtype in (np.float32, np.float64):
        transforms = np.tile(np.eye(4, dtype=dtype), (PRIMS, 1, 1))
        transforms[:, 3, :3] = rng.random((PRIMS, 3)) * 10
        as_f32 = np.ascontiguousarray(transforms, np.float32)
        name = np.dtype(dtype).name
        ours = best_of(lambda: renderer.update_renderable_transforms(handle, transforms), repeat=7, number=5)
        cpp = peers.cpp_renderable_transforms(renderer, handle, transforms, 35)
        f32 = peers.cpp_renderable_transforms(renderer, handle, as_f32, 35) if dtype is np.float64 else None
        report(f"update_renderable_transforms ({PRIMS} x 4 x 4 {name})", ours, cpp, f32)
        ours = best_of(lambda: system.update_instances(component, transforms), repeat=7, number=5)
        cpp = peers.cpp_update_instances(system, component, transforms, 35)
        f32 = peers.cpp_update_instances(system, component, as_f32, 35) if dtype is np.float64 else None
        report(f"update_instances ({PRIMS} x 4 x 4 {name})", ours, cpp, f32)

    vertices = rng.random((1_000_000, 3), np.float32)
    indices = np.arange(999_999, dtype=np.int32)
    ours = best_of(lambda: hx.scene.MeshData.from_arrays(vertices, indices), repeat=5, number=1)
    report("MeshData.from_arrays (1 000 000 vertices)", ours, peers.cpp_mesh_from_arrays(vertices, indices, 5))

    starts = rng.random((PRIMS, 3), np.float32)
    ends = starts + np.float32([0, 1, 0])
    lines = hx.scene.DebugDraw.log_component_lines(app, material, "/lines", starts, ends)
    ours = best_of(lambda: hx.scene.DebugDraw.update_component_lines(app, lines, starts, ends), repeat=7, number=5)
    report(f"update_component_lines ({PRIMS} segments)", ours, peers.cpp_update_lines(app, lines, starts, ends, 35))
    del lines, component, prim
    del app


def main():
    import _halvex as hx
    import _halvex_testing as peers

    start = time.perf_counter()
    per_prim(hx, peers)
    bulk(hx, peers)
    print(f"total {time.perf_counter() - start:.1f} s")


if __name__ == "__main__":
    main()
