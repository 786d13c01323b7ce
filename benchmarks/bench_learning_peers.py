"""The robot-learning load: N solo12 stepped together from Python, Halvex against MuJoCo and SAPIEN, in one run.

N free-base solo12 (corpus URDF) on a ground plane, one collision group each,
PD-held standing: every step the targets are the stance (hip flexion ±0.8,
knee ∓1.6) + 0.1 rad · sin(0.05 · step), 1/200 s steps, and every step the
joint state, link poses and link velocities are read back.

  halvex          PhysicsGpuSystem on the host arrays: targets written in
                  place into articulation_target_joint_positions(),
                  apply_articulation_target_joint_positions(), world.step(),
                  the joint position and velocity, link pose and link
                  velocity fetches; at 10 solver iterations and at the
                  free-base preset's, on 1 and on 4 threads
                  (PhysicsConfig.cpu_dispatcher_threads)
  mujoco loop     a Python loop over N MjData of one one-robot model:
                  ctrl set, mj_step, qpos and qvel copied
  mujoco rollout  mujoco.rollout over the N states, one step a call (the
                  controls of the step in, the states out), 1 and 4 threads
  sapien          N robots in one CPU scene (PhysX 5), drive targets set,
                  scene.step(), qpos, qvel and link poses read; at 10
                  position iterations (its default) and at the preset's

Every measurement runs in a process of its own; runs are interleaved and the
median of --runs repetitions is printed in env-steps per second (N robots
stepped once = N env-steps), with the ratios the engine is judged by: per
core against MuJoCo's loop and rollout, and its own 4-thread speed-up. Each
ratio is the median of the runs' own ratios, with their range: the cases of
one run follow each other within minutes, and the machine's speed drifts
more from run to run.
The peers come from the benchmark-only environment of `make bench-peers`
(sapien==3.0.3, mujoco==4.0.1); the engine runs in the project's .venv.

  python benchmarks/bench_learning_peers.py [--robots 1024] [--runs 3]
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from bench_peers import SOLO12, crouch_targets, halvex_batched_step, mujoco_robot_model, place, solo12_urdf  # noqa: E402

DT = 1.0 / 200.0
KP, KD = 5.0, 0.1
Z = 0.25  # start height of the base (m): the stance's feet just above the ground
NAMES = [f"{leg}_{j}" for leg in ("FL", "FR", "HL", "HR") for j in ("HAA", "HFE", "KFE")]


def wave(step):
    return 0.1 * math.sin(0.05 * step)


def busy_seconds():
    """CPU time of the whole machine so far (s): every core's non-idle time."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + fields[4]  # idle, iowait
    return (sum(fields[:8]) - idle) / os.sysconf("SC_CLK_TCK")


def timed(step, warmup, steps, ready=None):
    """Runs warmup steps, then times steps; returns the seconds, the load of the machine while timed and the cores'
    worth of CPU time the measurement itself got (a 4-thread run on a machine whose cores are taken gets fewer).
    `ready`, if given, is called between the two (a start shared with other processes)."""
    for s in range(warmup):
        step(s)
    if ready:
        ready()
    load = os.getloadavg()[0]
    busy, own, start = busy_seconds(), time.process_time(), time.perf_counter()
    for s in range(warmup, warmup + steps):
        step(s)
    seconds = time.perf_counter() - start
    own = time.process_time() - own
    others = (busy_seconds() - busy) - own
    return dict(seconds=seconds, loadavg=load, others=max(0.0, others / seconds), cores=own / seconds)


# ---- Halvex -------------------------------------------------------------------


def halvex_world(dt, threads):
    """A Z-up Halvex world stepping dt seconds on `threads` threads, without ground."""
    import _halvex as hx

    config = hx.physics.PhysicsConfig.z_up()
    config.dt = dt
    config.cpu_dispatcher_threads = threads
    return hx.physics.PhysicsWorld(config)


def halvex(spec):
    import numpy as np
    import _halvex as hx

    p = hx.physics
    world = halvex_world(DT, spec["threads"])
    world.add_default_ground()
    desc = hx.asset.URDFLoader.load(spec["urdf"])
    template = p.ArticulationTemplate.create(desc, p.ArticulationConfig.free_base())
    robots = []
    for r in range(spec["robots"]):
        c = p.ArticulationConfig.free_base()
        c.collision_group = r + 1
        c.sleep_threshold = 0.0
        if spec["iterations"]:
            c.solver_position_iteration_count = spec["iterations"]
        a = p.Articulation.build_from_template(world, template, c)
        n = a.num_dofs()
        a.set_kps(np.full(n, KP, np.float32))
        a.set_kds(np.full(n, KD, np.float32))
        a.set_effort_limits(np.full(n, 1e6, np.float32))
        stance = crouch_targets(a.get_dof_names())
        a.set_dof_state(np.array([stance[d] for d in a.get_dof_names()], np.float32), np.zeros(n, np.float32))
        x, y = place(r)
        a.reset_root(hx.Vec3(x, y, Z))
        robots.append(a)
    iterations = c.solver_position_iteration_count
    system = p.PhysicsGpuSystem(world, p.GpuPhysicsConfig(cuda_device_id=-1, max_contact_pairs=0, max_contact_points=0))
    system.init()
    targets = np.asarray(system.articulation_target_joint_positions())
    links = np.asarray(system.articulation_link_data())
    positions = np.asarray(system.articulation_joint_positions())
    velocities = np.asarray(system.articulation_joint_velocities())
    columns = np.asarray(robots[0].get_dof_gpu_indices())
    stance = crouch_targets(robots[0].get_dof_names())
    base = np.array([stance[d] for d in robots[0].get_dof_names()], np.float32)
    block = np.empty((len(robots), len(base)), np.float32)
    targets[:, columns] = base

    def step(s):
        np.add(base, np.float32(wave(s)), out=block)
        targets[:, columns] = block
        halvex_batched_step(system, world)

    result = timed(step, spec["warmup"], spec["steps"])
    z = links[:, 0, 2]
    up = 1.0 - 2.0 * (links[:, 0, 3] ** 2 + links[:, 0, 4] ** 2)  # x, y of the x, y, z, w rotation
    return dict(result, standing=int(np.sum((z > 0.5 * Z) & (up > math.cos(math.pi / 4)))),
                mean_height=float(z.mean()), iterations=iterations,
                checksum=float(np.abs(positions).sum() + np.abs(velocities).sum()))


# ---- MuJoCo -------------------------------------------------------------------


def mujoco_model(urdf):
    """One solo12 with a free joint and position actuators (KP, KD) on the ground, 1/200 s steps."""
    import mujoco

    model = mujoco_robot_model(urdf, KP, KD, Z, DT)
    targets = crouch_targets(NAMES)
    stance = []
    for a in range(model.nu):
        joint = model.actuator_trnid[a][0]
        stance.append(targets.get(mujoco.mj_id2name(model, mujoco.mjtObj.mjOBJ_JOINT, joint).split("_", 1)[1], 0.0))
    return model, stance


def mujoco_datas(model, stance, count):
    import mujoco

    datas = []
    for _ in range(count):
        data = mujoco.MjData(model)
        for a, q in enumerate(stance):
            data.ctrl[a] = q
            data.qpos[model.jnt_qposadr[model.actuator_trnid[a][0]]] = q
        mujoco.mj_forward(model, data)
        datas.append(data)
    return datas


def mujoco_standing(qpos):
    up = 1.0 - 2.0 * (qpos[:, 4] ** 2 + qpos[:, 5] ** 2)  # free joint: x, y, z, then w, x, y, z
    return int(((qpos[:, 2] > 0.5 * Z) & (up > math.cos(math.pi / 4))).sum()), float(qpos[:, 2].mean())


def mujoco_loop(spec):
    import numpy as np
    import mujoco

    model, stance = mujoco_model(spec["urdf"])
    datas = mujoco_datas(model, stance, spec["robots"])
    base = np.array(stance)

    def step(s):
        ctrl = base + wave(s)
        for data in datas:
            data.ctrl[:] = ctrl
            mujoco.mj_step(model, data)
            data.qpos.copy(), data.qvel.copy()

    result = timed(step, spec["warmup"], spec["steps"])
    standing, height = mujoco_standing(np.array([d.qpos for d in datas]))
    return dict(result, standing=standing, mean_height=height)


def mujoco_rollout(spec):
    import numpy as np
    import mujoco
    from mujoco import rollout

    model, stance = mujoco_model(spec["urdf"])
    datas = mujoco_datas(model, stance, spec["robots"])
    kind = mujoco.mjtState.mjSTATE_FULLPHYSICS
    states = np.empty((len(datas), mujoco.mj_stateSize(model, kind)))
    for i, data in enumerate(datas):
        mujoco.mj_getState(model, data, states[i], kind)
    threads = spec["threads"]
    workers = [mujoco.MjData(model) for _ in range(threads)]
    base = np.array(stance)
    control = np.empty((len(datas), 1, model.nu))
    with rollout.Rollout(nthread=threads) as runner:
        def step(s):
            nonlocal states
            control[:] = base + wave(s)
            out, _ = runner.rollout(model, workers, states, control, nstep=1)
            states = out[:, -1, :]

        result = timed(step, spec["warmup"], spec["steps"])
    qpos = states[:, 1:1 + model.nq]  # the full physics state: time, then qpos
    standing, height = mujoco_standing(qpos)
    return dict(result, standing=standing, mean_height=height)


# ---- SAPIEN -------------------------------------------------------------------


def sapien(spec):
    import numpy as np
    import sapien
    import sapien.physx as physx

    physx.set_scene_config(physx.PhysxSceneConfig())
    body = physx.PhysxBodyConfig()
    body.sleep_threshold = 0.0
    if spec["iterations"]:
        body.solver_position_iterations = spec["iterations"]
    physx.set_body_config(body)
    physx.set_default_material(1.0, 1.0, 0.0)
    scene = sapien.Scene([physx.PhysxCpuSystem()])
    scene.set_timestep(DT)
    ground = scene.create_actor_builder()
    ground.add_plane_collision(sapien.Pose(q=[math.sqrt(0.5), 0, -math.sqrt(0.5), 0]))
    ground.build_static()
    robots = []
    for r in range(spec["robots"]):
        loader = scene.create_urdf_loader()
        loader.fix_root_link = False
        robot = loader.load(spec["urdf"])
        robot.set_root_pose(sapien.Pose([*place(r), Z]))
        targets = crouch_targets([j.name for j in robot.active_joints])
        q = [targets.get(j.name, 0.0) for j in robot.active_joints]
        for j, t in zip(robot.active_joints, q):
            j.set_drive_properties(KP, KD)
            j.set_drive_target(t)
        robot.set_qpos(q)
        for link in robot.links:
            for s in link.collision_shapes:
                g = s.get_collision_groups()
                s.set_collision_groups([g[0], g[1], g[2] | 1, r + 1])
        robots.append(robot)
    base = np.array([targets.get(j.name, 0.0) for j in robots[0].active_joints])
    joints = [robot.active_joints for robot in robots]

    def step(s):
        q = (base + wave(s)).tolist()
        for js in joints:  # SAPIEN's CPU articulations take drive targets joint by joint
            for j, t in zip(js, q):
                j.set_drive_target(t)
        scene.step()
        for robot in robots:
            robot.get_qpos(), robot.get_qvel(), [link.entity_pose for link in robot.links]

    result = timed(step, spec["warmup"], spec["steps"])
    poses = [r.root_pose for r in robots]
    z = np.array([p.p[2] for p in poses])
    up = np.array([1.0 - 2.0 * (p.q[1] ** 2 + p.q[2] ** 2) for p in poses])
    return dict(result, standing=int(((z > 0.5 * Z) & (up > math.cos(math.pi / 4))).sum()),
                mean_height=float(z.mean()), iterations=robots[0].solver_position_iterations)


ENGINES = {"halvex": halvex, "mujoco-loop": mujoco_loop, "mujoco-rollout": mujoco_rollout, "sapien": sapien}


# ---- driver -------------------------------------------------------------------


def child_env(threads):
    env = dict(os.environ)
    for k in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env[k] = "1"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HERE.parent / "build/release/python"),
                                                      env.get("PYTHONPATH")]))
    return env


def measure(python, engine, spec):
    cmd = [python, __file__, "--child", engine, json.dumps(spec)]
    out = subprocess.run(cmd, capture_output=True, text=True, env=child_env(spec["threads"]))
    if out.returncode != 0:
        raise RuntimeError(f"{engine} {spec} failed:\n{out.stderr[-3000:]}")
    result = json.loads(out.stdout.strip().splitlines()[-1])
    result["env_steps_per_s"] = spec["robots"] * spec["steps"] / result["seconds"]
    return result


def add_child_arguments(ap):
    """The options every benchmark of these peers' loads shares: the engine's interpreter, and the child's case."""
    ap.add_argument("--halvex-python", default=str(HERE.parent / ".venv/bin/python"),
                    help="the interpreter that imports _halvex (build/release/python is put on its path)")
    ap.add_argument("--child", nargs=2, help=argparse.SUPPRESS)


def run_child(args, engines):
    """Runs the case of --child (an engine's name, its spec in JSON) and prints its result; whether there was one."""
    if not args.child:
        return False
    engine, spec = args.child
    print(json.dumps(engines[engine](json.loads(spec))))
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--robots", type=int, default=1024)
    ap.add_argument("--steps", type=int, default=40, help="timed steps of each measurement")
    ap.add_argument("--warmup", type=int, default=10, help="steps before the timed ones (the robots land)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--threads", default="1,4")
    ap.add_argument("--iterations", default="10,0", help="solver position iterations; 0: the free-base preset")
    ap.add_argument("--engines", default="halvex,mujoco-loop,mujoco-rollout,sapien")
    add_child_arguments(ap)
    args = ap.parse_args()
    if run_child(args, ENGINES):
        return
    if not SOLO12.exists():
        sys.exit(f"solo12 not found: {SOLO12}")
    threads = [int(t) for t in args.threads.split(",")]
    iterations = [int(i) for i in args.iterations.split(",")]
    engines = args.engines.split(",")
    with tempfile.TemporaryDirectory(prefix="halvex-bench-learning-") as tmp:
        urdf = str(solo12_urdf(tmp))
        common = dict(urdf=urdf, robots=args.robots, steps=args.steps, warmup=args.warmup)
        cases = []  # (label, engine, spec)
        for engine in engines:
            if engine == "halvex":
                cases += [(f"halvex {i or 'preset'} it {t} t", engine, dict(common, threads=t, iterations=i))
                          for i in iterations for t in threads]
            elif engine == "mujoco-rollout":
                cases += [(f"mujoco rollout {t} t", engine, dict(common, threads=t, iterations=0)) for t in threads]
            elif engine == "sapien":
                cases += [(f"sapien {i or 'preset'} it", engine, dict(common, threads=1, iterations=i or 32))
                          for i in iterations]
            else:
                cases.append(("mujoco loop 1 t", engine, dict(common, threads=1, iterations=0)))
        results = {}
        for r in range(args.runs):
            for label, engine, spec in cases:
                python = args.halvex_python if engine == "halvex" else sys.executable
                try:
                    res = measure(python, engine, spec)
                except (RuntimeError, OSError) as e:
                    print(f"run {r + 1}/{args.runs} {label}: skipped ({str(e).splitlines()[-1]})", flush=True)
                    continue
                res["run"] = r
                results.setdefault(label, []).append(res)
                print(f"run {r + 1}/{args.runs} {label:24s} {res['env_steps_per_s']:9.0f} env-steps/s   "
                      f"on {res['cores']:3.1f} cores; load {res['loadavg']:5.1f}, others {res['others']:4.1f} cores",
                      flush=True)

    def rate(label):
        return statistics.median(x["env_steps_per_s"] for x in results[label]) if label in results else None

    # A ratio is taken within each run, whose cases ran minutes apart, and
    # then its median over the runs: the machine's speed drifts between runs
    # more than within one.
    def ratio(a, b):
        if a not in results or b not in results:
            return None
        of_b = {x["run"]: x["env_steps_per_s"] for x in results[b]}
        return [x["env_steps_per_s"] / of_b[x["run"]] for x in results[a] if x["run"] in of_b]

    def shown(ratios):
        return f"{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})"

    print(f"\n{args.robots} solo12, 1/{round(1 / DT)} s steps: median env-steps/s of {args.runs} interleaved runs")
    for label, _, _ in cases:
        if label in results:
            last = results[label][-1]
            its = f", {last['iterations']} iterations" if "iterations" in last else ""
            print(f"  {label:24s} {rate(label):9.0f}   {last['standing']}/{args.robots} stand, "
                  f"z {last['mean_height']:.3f}{its}")
    print("ratios: median of the runs' own (lowest-highest)")
    for i in iterations:
        name = i or "preset"
        one = f"halvex {name} it 1 t"
        if one not in results:
            continue
        parts = [("per core / mujoco loop", ratio(one, "mujoco loop 1 t")),
                 ("/ mujoco rollout", ratio(one, "mujoco rollout 1 t")),
                 ("4 threads / 1", ratio(f"halvex {name} it 4 t", one)),
                 ("/ sapien", ratio(one, f"sapien {name} it"))]
        print(f"halvex at {name} iterations: " + ", ".join(f"{t} {shown(r)}" for t, r in parts if r))
    roll = ratio("mujoco rollout 4 t", "mujoco rollout 1 t")
    if roll:
        print(f"mujoco rollout 4 threads / 1 {shown(roll)}")


if __name__ == "__main__":
    main()
