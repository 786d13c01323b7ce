"""PD control loop from Python against the same loop in C++, PyBullet and MuJoCo.

16 free-base solo12 quadrupeds on the ground; each of 600 steps sets drive
targets from NumPy, steps, and reads every robot's root pose and DOF state.
The batched mode does the same through a host PhysicsGpuSystem: targets
written into its view in place, one apply, a step, joint state and link data
fetched into views that NumPy aliases. Prints the per-step time of each and
the ratios to the C++ loops (benchmarks/bench_pd_loop.cpp, run by this script
in the same run) and to the peers. PyBullet (pybullet==3.2.7) and MuJoCo (mujoco==4.0.1) are benchmark-only
and optional: a peer that is not installed is reported as skipped. MuJoCo
reads the same corpus URDF through MjSpec and runs twice, at 8 steps of
1/480 s per step and at one 1/60 s step with joint armature (see
mujoco_model for why one plain 1/60 s step cannot hold the robots).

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
    robots = build_robots(hx, world)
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


def build_robots(hx, world):
    p = hx.physics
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
    return robots


def halvex_batched_loop():
    import _halvex as hx

    sys.path.insert(0, str(ROOT / "benchmarks"))
    from bench_peers import halvex_batched_step

    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    robots = build_robots(hx, world)
    system = p.PhysicsGpuSystem(world, p.GpuPhysicsConfig(cuda_device_id=-1, max_contact_pairs=1024,
                                                          max_contact_points=4096))
    system.init()
    targets = np.asarray(system.articulation_target_joint_positions())
    links = np.asarray(system.articulation_link_data())
    np.asarray(system.articulation_joint_positions()), np.asarray(system.articulation_joint_velocities())
    columns = np.asarray(robots[0].get_dof_gpu_indices())
    base = crouch(robots[0].get_dof_names())
    block = np.empty((ROBOTS, len(base)), np.float32)
    start = time.perf_counter()
    for step in range(STEPS):
        np.add(base, np.float32(0.1 * math.sin(0.05 * step)), out=block)
        targets[:, columns] = block
        halvex_batched_step(system, world)
    per_step = (time.perf_counter() - start) / STEPS
    return per_step, float(links[:, 0, 2].mean())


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


def cpp_loop(binary, name="BM_PdLoop"):
    # The engine writes its own lines on stdout: the results go to a file.
    with tempfile.TemporaryDirectory() as work:
        out = pathlib.Path(work) / "pd_loop.json"
        subprocess.run([str(binary), f"--benchmark_filter=^{name}/", f"--benchmark_out={out}",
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


def mujoco_model(substeps, armature):
    """The 16 robots from the corpus URDF through MjSpec: free joints, position actuators (KP, KD, EFFORT).

    MuJoCo's position gain is explicit: on solo12's light lower legs (about
    1e-4 kg m^2 about the knee) KP at one 1/60 s step is far past its stability
    limit, so the legs blow up and the robots fall flat (base z 0.027). The
    engine's drives are solved implicitly. Two fair forms remain: smaller
    steps, or a rotor inertia (armature) on each joint at one step.
    """
    import mujoco

    sys.path.insert(0, str(ROOT / "benchmarks"))
    from bench_peers import solo12_urdf

    spec = mujoco.MjSpec()
    spec.option.timestep = 1.0 / 60.0 / substeps
    spec.option.integrator = mujoco.mjtIntegrator.mjINT_IMPLICITFAST
    spec.worldbody.add_geom(type=mujoco.mjtGeom.mjGEOM_PLANE, size=[0, 0, 1])
    with tempfile.TemporaryDirectory() as work:
        urdf = solo12_urdf(work)
        for i in range(ROBOTS):
            robot = mujoco.MjSpec.from_file(str(urdf))
            robot.worldbody.first_body().add_freejoint()
            for g in robot.geoms:  # robots touch the ground, not each other
                g.contype, g.conaffinity = 2, 1
            spec.attach(robot, prefix=f"r{i}_", frame=spec.worldbody.add_frame(pos=placement(i)))
        for j in spec.joints:
            if j.type == mujoco.mjtJoint.mjJNT_HINGE:
                j.armature = armature
                a = spec.add_actuator(trntype=mujoco.mjtTrn.mjTRN_JOINT, target=j.name)
                a.set_to_position(kp=KP, kv=KD)
                a.forcelimited, a.forcerange = True, [-EFFORT, EFFORT]
        model = spec.compile()
    data = mujoco.MjData(model)
    joints = [model.actuator_trnid[a][0] for a in range(model.nu)]
    data.ctrl[:] = crouch([mujoco.mj_id2name(model, mujoco.mjtObj.mjOBJ_JOINT, j).split("_", 1)[1] for j in joints])
    data.qpos[[model.jnt_qposadr[j] for j in joints]] = data.ctrl
    mujoco.mj_forward(model, data)
    roots = [model.jnt_qposadr[j] for j in range(model.njnt) if model.jnt_type[j] == mujoco.mjtJoint.mjJNT_FREE]
    return model, data, roots


def mujoco_loop(substeps, armature):
    import mujoco

    model, data, roots = mujoco_model(substeps, armature)
    base = data.ctrl.copy()
    start = time.perf_counter()
    for step in range(STEPS):
        data.ctrl[:] = base + 0.1 * math.sin(0.05 * step)
        for _ in range(substeps):
            mujoco.mj_step(model, data)
        data.qpos.copy(), data.qvel.copy()
    per_step = (time.perf_counter() - start) / STEPS
    return per_step, float(np.mean([data.qpos[r + 2] for r in roots]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp", default=str(ROOT / "build/release/benchmarks/bench_pd_loop"))
    parser.add_argument("--repeat", type=int, default=3, help="runs of each loop, alternating; the best counts")
    args = parser.parse_args()
    if not SOLO12.is_file():
        sys.exit(f"solo12 is not in the corpus at {SOLO12}")
    # On a shared machine the best of alternating runs is the stable figure.
    loops = {"per-robot": halvex_loop, "batched": halvex_batched_loop,
             "per-robot C++": lambda: cpp_loop(args.cpp), "batched C++": lambda: cpp_loop(args.cpp, "BM_PdLoopBatched")}
    runs = {name: [] for name in loops}
    for _ in range(args.repeat):
        for name, loop in loops.items():
            try:
                runs[name].append(loop())
            except (OSError, subprocess.CalledProcessError, RuntimeError) as e:
                runs[name].append(e)

    def best(name):
        failures = [r for r in runs[name] if isinstance(r, Exception)]
        return failures[0] if failures else min(runs[name])

    ours, z = best("per-robot")
    batched, bz = best("batched")
    print(f"{'halvex (Python)':37s} {ours * 1e3:8.3f} ms/step   base z {z:.3f}")
    print(f"{'halvex batched':37s} {batched * 1e3:8.3f} ms/step   base z {bz:.3f}   batched/per-robot {batched / ours:.3f}")
    rows = []
    for label, name, python in [("halvex (C++)", "per-robot C++", ours), ("halvex batched C++", "batched C++", batched)]:
        result = best(name)
        if isinstance(result, Exception):
            print(f"{label:37s} skipped ({result})")
        else:
            print(f"{label:37s} {result[0] * 1e3:8.3f} ms/step   base z {result[1]:.3f}   Python/C++ {python / result[0]:.3f}")
    for name, run in [("pybullet 3.2.7", pybullet_loop),
                      ("mujoco 3.3.7 (8 x 1/480 s)", lambda: mujoco_loop(8, 0.0)),
                      ("mujoco 3.3.7 (1/60 s, armature 0.01)", lambda: mujoco_loop(1, 0.01))]:
        try:
            peer, pz = min(run() for _ in range(args.repeat))
        except ImportError as e:
            print(f"{name:37s} skipped ({e}; benchmarks/python/requirements.txt)")
            continue
        z_text = f"   base z {pz:.3f}" if pz is not None else ""
        print(f"{name:37s} {peer * 1e3:8.3f} ms/step{z_text}   halvex/{name.split()[0]} {ours / peer:.3f}   "
              f"batched/{name.split()[0]} {batched / peer:.3f}")
    for name, seconds in per_call_overheads().items():
        rows.append(f"{name} {seconds * 1e6:.2f} us")
    print("per call: " + ", ".join(rows))


if __name__ == "__main__":
    main()
