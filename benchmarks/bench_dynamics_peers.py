"""Halvex's batched mass matrices and Jacobians against pinocchio, in one run.

Run through `make bench-peers` (pin==4.1.0 lives in its benchmark-only
virtual environment). The engine's figure is bench_physics_gpu_dynamics'
BM_MassMatricesAndJacobians/1024 (computeArticulationMassMatrices +
computeArticulationDenseJacobians over 1 024 standing solo12), read from its
JSON output as seconds per robot. Pinocchio's is `crba` + `computeJointJacobians`
on the same URDF with a free flyer, per robot, at random configurations,
minus the Python call overhead (the same loop calling a trivial bound
function with the same arguments). Engine and peer alternate --runs times;
medians and the ratio Halvex / pinocchio are printed.

  python benchmarks/bench_dynamics_peers.py --ours build/release/benchmarks/bench_physics_gpu_dynamics
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOLO12 = HERE.parent.parent / "shared/corpus/urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf"
ROBOTS = 1024


def ours(binary):
    out = subprocess.run(
        [binary, "--benchmark_filter=BM_MassMatricesAndJacobians/1024$", "--benchmark_format=json",
         "--benchmark_min_time=0.5"],
        check=True, capture_output=True, text=True).stdout
    case = json.loads(out)["benchmarks"][0]
    if "error_message" in case:
        sys.exit(case["error_message"])
    return case["s_per_robot"]


def pinocchio_per_robot():
    import numpy as np
    import pinocchio as pin

    model = pin.buildModelFromUrdf(str(SOLO12), pin.JointModelFreeFlyer())
    data = model.createData()
    rng = np.random.default_rng(3)
    configurations = [pin.randomConfiguration(model, -np.ones(model.nq), np.ones(model.nq)) for _ in range(ROBOTS)]

    def loop(work):
        start = time.perf_counter()
        for q in configurations:
            work(q)
        return (time.perf_counter() - start) / ROBOTS

    def dynamics(q):
        pin.crba(model, data, q)
        pin.computeJointJacobians(model, data, q)

    def overhead(q):
        pin.isNormalized(model, q)
        pin.isNormalized(model, q)

    rng.shuffle(configurations)
    best = min(loop(dynamics) - loop(overhead) for _ in range(5))
    return max(best, 0.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ours", default=str(HERE.parent / "build/release/benchmarks/bench_physics_gpu_dynamics"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    if not SOLO12.exists():
        sys.exit(f"solo12 not found: {SOLO12}")
    engine, peer = [], []
    for _ in range(args.runs):
        engine.append(ours(args.ours))
        peer.append(pinocchio_per_robot())
    e, p = statistics.median(engine), statistics.median(peer)
    print("mass matrix + Jacobians per solo12 (1 024 robots, one thread)")
    print(f"  Halvex     {e * 1e6:8.2f} us")
    print(f"  pinocchio  {p * 1e6:8.2f} us  (crba + computeJointJacobians, call overhead subtracted)")
    print(f"  ratio Halvex / pinocchio: {e / p:.2f}" if p > 0 else "  pinocchio too fast to time")


if __name__ == "__main__":
    main()
