"""The animation and asset bindings against the same work done in C++.

The C++ peers run in-process through the test-only extension _halvex_testing
on the same data (best of several runs each); the ratio is Python / C++
(goal: at most 1.2).

- Bulk: SkeletonMotion.from_arrays + global_matrices of 131_01 (frames x 31
  joints), compute_skinning_matrices_into (128 bones), cpu_skin (100 000
  vertices), and the retarget's IK batch (examples/python/retarget_bvh.py's
  problem for scaled_131_02, 240 frames, onto the simple humanoid).
- Loaders: BVHLoader.parse(131_01), URDFLoader.parse of solo12 and robotiq_2f_140.
- Per call: SkeletonState.set_rotation and ArticulationVisual.set_joint_rotation,
  reported in nanoseconds.

    PYTHONPATH=build/release/python .venv/bin/python benchmarks/python/bench_animation_assets.py [corpus]
"""
import os
import pathlib
import sys

import numpy as np
from bench_bindings import best_of

CORPUS = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[3] / "shared" / "corpus")
BVH = CORPUS / "bvh/131_01.bvh"
WALK = CORPUS / "bvh/scaled_131_02.bvh"
HUMANOID = CORPUS / "urdf/simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid.urdf"
SOURCE = pathlib.Path(__file__).resolve().parents[2]
SOLO12 = CORPUS / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf"
ROBOTIQ = CORPUS / "urdf/robotiq_2f_140/robotiq_2f_140_gripper_visualization/urdf/robotiq_arg2f_140_model.urdf"


def best(call, repeat=5, number=1):
    return best_of(call, repeat, number)


def report(name, ours, cpp):
    print(f"{name:52s} python {ours * 1e3:9.3f} ms   C++ {cpp * 1e3:9.3f} ms   ratio {ours / cpp:5.2f}")


def main():
    import _halvex as hx
    import _halvex_testing as peers

    a = hx.animation
    # Loader output is not what is measured here.
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(devnull, 2)
    try:
        motion = hx.asset.BVHLoader.load_motion(str(BVH))
        tree, roots, rotations = motion.skeleton_tree, motion.root_translations(), motion.local_rotations_wxyz()

        def bulk_motion():
            a.SkeletonMotion.from_arrays(tree, roots, rotations, motion.fps()).global_matrices()

        # Half a millisecond a run on a shared machine: the best of many runs.
        ours = best(bulk_motion, repeat=40)
        report(f"from_arrays + global_matrices ({motion.num_frames()} x {motion.num_joints()})", ours,
               peers.cpp_motion_global_matrices(str(BVH), 40))
        report("  against C++ writing the same 4 x 4 matrices", ours, peers.cpp_motion_global_matrix_arrays(str(BVH), 40))

        bones = 128
        nodes = np.arange(bones, dtype=np.int32)
        eye = np.tile(np.eye(4, dtype=np.float32), (bones, 1, 1))
        out = np.zeros((bones, 4, 4), np.float32)
        ours = best(lambda: a.compute_skinning_matrices_into(nodes, eye, eye, out), number=2000)
        cpp = peers.cpp_skinning_matrices(bones, 2000)
        print(f"{'compute_skinning_matrices_into (128 bones)':52s} python {ours * 1e6:9.3f} us   C++ {cpp * 1e6:9.3f} us"
              f"   ratio {ours / cpp:5.2f}")
        keywords = best(lambda: a.compute_skinning_matrices_into(nodes, eye, eye, output=out), number=2000)
        print(f"{'  called with a keyword (through the dispatcher)':52s} python {keywords * 1e6:9.3f} us   ratio "
              f"{keywords / cpp:5.2f}")

        n = 100_000
        positions = np.tile(np.float32([1, 2, 3]), (n, 1))
        normals = np.tile(np.float32([0, 0, 1]), (n, 1))
        indices = np.tile(np.int32([0, 1, -1, -1]), (n, 1))
        weights = np.tile(np.float32([0.5, 0.5, 0, 0]), (n, 1))
        two = np.tile(np.eye(4, dtype=np.float32), (2, 1, 1))
        report("cpu_skin (100 000 vertices)",
               best(lambda: a.cpu_skin(positions, normals, indices, weights, np.int32([0, 1]), two, two)),
               peers.cpp_cpu_skin(n, 5))

        sys.path.insert(0, str(SOURCE / "examples/python"))
        import retarget_bvh
        p = retarget_bvh.build_problem(hx.asset.BVHLoader.load_motion(str(WALK)), retarget_bvh.load_robot(str(HUMANOID)),
                                       retarget_bvh.read_joint_map(str(SOURCE / "examples/retarget_bvh/"
                                                                       "cmu_to_simple_humanoid.txt")), 240)
        ik = (p["start"], p["targets"], p["effector_joints"], p["effector_offsets"], p["control_joints"],
              p["control_axes"])
        report("solve_full_body_ik_batch (retarget, 240 frames)",
               best(lambda: a.solve_full_body_ik_batch(*ik), repeat=3), peers.cpp_ik_batch(*ik, 3))

        report("BVHLoader.parse(131_01)", best(lambda: hx.asset.BVHLoader.parse(str(BVH))),
               peers.cpp_bvh_parse(str(BVH), 5))
        for name, path in (("solo12", SOLO12), ("robotiq_2f_140", ROBOTIQ)):
            report(f"URDFLoader.parse({name})", best(lambda: hx.asset.URDFLoader.parse(str(path)), repeat=10),
                   peers.cpp_urdf_parse(str(path), 10))

        state = motion.frame(0)
        rotation = np.float32([0, 0, 0, 1])
        per_call = best(lambda: state.set_rotation(3, rotation), number=100_000)
        print(f"{'SkeletonState.set_rotation (float32 array)':52s} {per_call * 1e9:9.1f} ns per call")
        quat = hx.Quat(1, 0, 0, 0)
        per_call = best(lambda: state.set_rotation(3, quat), number=100_000)
        print(f"{'SkeletonState.set_rotation (Quat)':52s} {per_call * 1e9:9.1f} ns per call")
        scene = hx.scene.create_backend(hx.scene.BackendType.NATIVE)
        visual = a.ArticulationVisual.from_urdf(str(SOLO12), scene)
        per_call = best(lambda: visual.set_joint_rotation(3, rotation), number=100_000)
        print(f"{'ArticulationVisual.set_joint_rotation (float32 array)':52s} {per_call * 1e9:9.1f} ns per call")
    finally:
        os.dup2(saved, 2)


if __name__ == "__main__":
    main()
