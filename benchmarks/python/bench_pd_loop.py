"""PD control loop from Python against the same loop in C++, PyBullet and MuJoCo.

16 free-base solo12 quadrupeds on the ground; each of 600 steps sets drive
targets from NumPy, steps, and reads every robot's root pose and DOF state.
Prints the per-step time of each and the ratios to the C++ loop
(benchmarks/bench_pd_loop.cpp, run by this script in the same run) and to the
peers. PyBullet (pybullet==3.2.7) and MuJoCo (mujoco==3.3.7) are benchmark-only
and optional: a peer that is not installed is reported as skipped.

    PYTHONPATH=build/release/python .venv/bin/python benchmarks/python/bench_pd_loop.py
"""
import argparse
import json
import math
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOLO12 = ROOT.parent / "shared/corpus/urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf"
ROBOTS, STEPS, KP, KD, EFFORT = 16, 600, 50.0, 1.0, 2.7


def crouch(names):
    q = []
    for name in names:
        front = name.startswith("F")
        q.append(0.0 if "HAA" in name else (0.8 if front else -0.8) if "HFE" in name else (-1.6 if front else 1.6))
    return np.array(q, np.float32)


def placement(i):
    return [1.0 * (i % 4), 1.0 * (i // 4), 0.3]


def halvex_loop():
    import _halvex as hx

    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    world.add_default_ground()
    template = p.ArticulationTemplate.create(hx.asset.URDFLoader.load(str(SOLO12)), p.ArticulationConfig.free_base())
    robots = []
    for i in range(ROBOTS):
        config = p.ArticulationConfig.free_base()
        config.collision_group = i + 1
        config.sleep_threshold = 0.0
        a = p.Articulation.build_from_template(world, template, config)
        n = a.num_dofs()
        a.set_kps(np.full(n, KP, np.float32))
        a.set_kds(np.full(n, KD, np.float32))
        a.set_effort_limits(np.full(n, EFFORT, np.float32))
        a.set_dof_state(crouch(a.get_dof_names()), np.zeros(n, np.float32))
        a.reset_root(hx.Vec3(*placement(i)))
        robots.append(a)
    base = crouch(robots[0].get_dof_names())
    targets = np.empty_like(base)
    start = time.perf_counter()
    for step in range(STEPS):
        np.add(base, np.float32(0.1 * math.sin(0.05 * step)), out=targets)
        for a in robots:
            a.set_drive_targets(targets)
        world.step()
        for a in robots:
            a.get_root_position(), a.get_root_rotation(), a.get_dof_positions(), a.get_dof_velocities()
    per_step = (time.perf_counter() - start) / STEPS
    return per_step, float(np.mean([a.get_root_position()[2] for a in robots]))


def per_call_overheads():
    """Seconds per call of the cheapest getter and setter of one articulation."""
    import _halvex as hx

    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    a = p.Articulation.build(world, hx.asset.URDFLoader.load(str(SOLO12)), p.ArticulationConfig.fixed_base())
    kps = np.full(a.num_dofs(), KP, np.float32)
    a.set_kps(kps), a.set_kds(kps), a.set_effort_limits(kps)
    out = {}
    for name, call in [("get_dof_positions", a.get_dof_positions), ("get_root_rotation", a.get_root_rotation),
                       ("set_drive_targets", lambda: a.set_drive_targets(kps)), ("num_dofs", a.num_dofs)]:
        n = 20000
        t = time.perf_counter()
        for _ in range(n):
            call()
        out[name] = (time.perf_counter() - t) / n
    return out


def cpp_loop(binary):
    # The engine writes its own lines on stdout: the results go to a file.
    with tempfile.TemporaryDirectory() as work:
        out = pathlib.Path(work) / "pd_loop.json"
        subprocess.run([str(binary), "--benchmark_filter=BM_PdLoop", f"--benchmark_out={out}",
                        "--benchmark_out_format=json"], check=True, capture_output=True, text=True)
        bench = json.loads(out.read_text())["benchmarks"][0]
    if bench.get("error_occurred"):
        raise RuntimeError(bench.get("error_message"))
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench["time_unit"]]
    return bench["real_time"] * scale, bench.get("base_z")


def pybullet_loop():
    import pybullet as pb

    client = pb.connect(pb.DIRECT)
    pb.setAdditionalSearchPath(str(SOLO12.parents[3]), physicsClientId=client)
    pb.setGravity(0, 0, -9.81, physicsClientId=client)
    pb.setTimeStep(1.0 / 60.0, physicsClientId=client)
    pb.createMultiBody(0, pb.createCollisionShape(pb.GEOM_PLANE, physicsClientId=client), physicsClientId=client)
    robots, joints, names = [], None, None
    for i in range(ROBOTS):
        r = pb.loadURDF(str(SOLO12), placement(i), physicsClientId=client)
        if joints is None:
            joints = [j for j in range(pb.getNumJoints(r, physicsClientId=client))
                      if pb.getJointInfo(r, j, physicsClientId=client)[2] == pb.JOINT_REVOLUTE]
            names = [pb.getJointInfo(r, j, physicsClientId=client)[1].decode() for j in joints]
        for j, q in zip(joints, crouch(names)):
            pb.resetJointState(r, j, float(q), physicsClientId=client)
        robots.append(r)
    base = crouch(names)
    forces = [EFFORT] * len(joints)
    start = time.perf_counter()
    for step in range(STEPS):
        targets = base + np.float32(0.1 * math.sin(0.05 * step))
        for r in robots:
            pb.setJointMotorControlArray(r, joints, pb.POSITION_CONTROL, targetPositions=targets.tolist(),
                                         forces=forces, positionGains=[0.2] * len(joints), physicsClientId=client)
        pb.stepSimulation(physicsClientId=client)
        for r in robots:
            pb.getBasePositionAndOrientation(r, physicsClientId=client)
            pb.getJointStates(r, joints, physicsClientId=client)
    per_step = (time.perf_counter() - start) / STEPS
    z = float(np.mean([pb.getBasePositionAndOrientation(r, physicsClientId=client)[0][2] for r in robots]))
    pb.disconnect(client)
    return per_step, z


def mujoco_loop(mjcf):
    import mujoco

    model = mujoco.MjModel.from_xml_path(str(mjcf))
    data = mujoco.MjData(model)
    start = time.perf_counter()
    base = data.ctrl.copy()
    for step in range(STEPS):
        data.ctrl[:] = base + 0.1 * math.sin(0.05 * step)
        mujoco.mj_step(model, data)
        data.qpos.copy(), data.qvel.copy()
    return (time.perf_counter() - start) / STEPS, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp", default=str(ROOT / "build/release/benchmarks/bench_pd_loop"))
    parser.add_argument("--mjcf", help="MJCF of the same 16 robots with position actuators (MuJoCo peer)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each loop, alternating; the best counts")
    args = parser.parse_args()
    if not SOLO12.is_file():
        sys.exit(f"solo12 is not in the corpus at {SOLO12}")
    # On a shared machine the best of alternating runs is the stable figure.
    ours_runs, cpp_runs = [], []
    for _ in range(args.repeat):
        ours_runs.append(halvex_loop())
        try:
            cpp_runs.append(cpp_loop(args.cpp))
        except (OSError, subprocess.CalledProcessError, RuntimeError) as e:
            cpp_runs.append(e)
    ours, z = min(ours_runs)
    print(f"halvex (Python)   {ours * 1e3:8.3f} ms/step   base z {z:.3f}")
    rows = []
    failures = [r for r in cpp_runs if isinstance(r, Exception)]
    if failures:
        print(f"halvex (C++)      skipped ({failures[0]})")
    else:
        cpp, cz = min(cpp_runs)
        print(f"halvex (C++)      {cpp * 1e3:8.3f} ms/step   base z {cz:.3f}   Python/C++ {ours / cpp:.3f}")
    for name, run in [("pybullet 3.2.7", pybullet_loop),
                      ("mujoco 3.3.7", (lambda: mujoco_loop(args.mjcf)) if args.mjcf else None)]:
        if run is None:
            print(f"{name:17s} skipped (no --mjcf)")
            continue
        try:
            peer, pz = min(run() for _ in range(args.repeat))
        except ImportError as e:
            print(f"{name:17s} skipped ({e}; benchmarks/python/requirements.txt)")
            continue
        z_text = f"   base z {pz:.3f}" if pz is not None else ""
        print(f"{name:17s} {peer * 1e3:8.3f} ms/step{z_text}   halvex/{name.split()[0]} {ours / peer:.3f}")
    for name, seconds in per_call_overheads().items():
        rows.append(f"{name} {seconds * 1e6:.2f} us")
    print("per call: " + ", ".join(rows))


if __name__ == "__main__":
    main()
