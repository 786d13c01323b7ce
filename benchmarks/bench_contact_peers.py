"""Contact-rich loads, Halvex against MuJoCo in one run: walkers under random torques, and a tray of dropped objects.

walker    N four-legged walkers (benchmarks/quad_walker.xml: a torso sphere,
          eight hinges, capsule legs; both engines read the file) on the
          ground, one collision group each, starting with their feet 2 cm up;
          every 5 steps new joint torques are drawn (uniform in ±TORQUE N·m,
          one seeded stream, the same for every engine), and every step the
          torques are applied and the joint and root state read back.

  halvex          PhysicsGpuSystem on the host arrays: the torques written
                  into articulation_joint_forces() when drawn, then
                  apply_articulation_joint_forces(), world.step(), the joint
                  position and velocity, link pose and link velocity fetches
                  every step; the free-base preset with its damping set to 0,
                  1 and 4 threads
  halvex 4 worlds 4 one-thread worlds of N/4 walkers each, in 4 processes, one
                  on each of Halvex's 4 cores, timed from a common start (their
                  rates summed), beside one such world alone on one core: work
                  that shares nothing, which tells how far these cores let the
                  load scale at all, the ceiling of the world's 4-thread ratio
  mujoco loop     a Python loop over N MjData of one one-walker model (joint
                  motors, gear 1): ctrl set, mj_step, qpos and qvel copied
  mujoco rollout  mujoco.rollout over the N states, one step a call, on 1 and
                  4 threads
  MuJoCo integrates with Euler (--integrator implicitfast for the other
  one-evaluation integrator), so that both engines evaluate the dynamics
  once a step.

tray      50 objects of 3 cm (17 boxes, 17 spheres, 16 cylinders, the
          cylinders as the engine builds an MJCF cylinder) dropped from a
          grid into an open tray, 1/240 s steps, rigid bodies only; Halvex's
          world.step() against MuJoCo's mj_step on the same scene (MuJoCo at
          16 solver iterations), in steps per second. Halvex's tray is five
          static boxes (add_static_box), and, in rows of their own, one
          mass-0 URDF link of the same five boxes made a static rigid body
          (create_static_rigid) or built with Articulation.build under the
          free-base preset, as docs/simulation.md advises for mass-0 URDFs
          (a static articulation: its root fixed, no DOFs).

Every measurement runs in a process of its own, pinned with taskset: Halvex
to --halvex-cores, MuJoCo to --mujoco-cores (a one-thread case to the first
core of its list), so the engines never share a core within a run. Runs are
interleaved; each ratio is the median of the runs' own ratios with their
range. Each measurement prints the cores' worth of CPU time it got itself and
the machine's load while it ran: the 1-minute load average and the cores'
worth of CPU time that other processes took (from /proc/stat, less the
measurement's own).

  python benchmarks/bench_contact_peers.py [--robots 64,1024] [--dts 0.002,0.01] [--runs 3] [--loads walker,tray]
                                           [--trays "static boxes,static rigid,articulation"]
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from bench_learning_peers import add_child_arguments, child_env, halvex_world, run_child, timed  # noqa: E402

WALKER = HERE / "quad_walker.xml"
WALKER_Z = 0.39  # the torso's start height in the file (m)
TORQUE = 8.0  # N·m, the bound of the drawn joint torques
REDRAW = 5  # steps between draws
SPACING = 1.5  # m between walkers in Halvex's one world
ROW = 32

BARRIER_TIMEOUT = 600.0  # s a process of a concurrent measurement waits for the others to be ready

TRAY_DT = 1.0 / 240.0
TRAY_ITERATIONS = 16
TRAY_HALF = 0.015  # the objects' half size (m): 3 cm boxes, spheres and cylinders
TRAY_INNER = 0.16  # half width of the tray's floor (m)
TRAY_WALL = (0.005, 0.04)  # half thickness and half height of its walls (m)
TRAY_GRID = (5, 5, 2)  # objects per row, rows, layers
TRAY_PITCH = 0.05  # m between the dropped objects' centres


# ---- walker: Halvex --------------------------------------------------------------


def start_barrier(spec):
    """The common start of the processes of one measurement (spec["barrier"]: their folder, count and this one's
    index), or None: each marks itself ready after its warm-up, then waits for the others."""
    barrier = spec.get("barrier")
    if not barrier:
        return None

    def ready():
        folder = Path(barrier["dir"])
        (folder / str(barrier["index"])).touch()
        deadline = time.monotonic() + BARRIER_TIMEOUT
        while len(list(folder.iterdir())) < barrier["count"]:
            if time.monotonic() > deadline:
                raise RuntimeError(f"the other processes of {folder} were not ready within {BARRIER_TIMEOUT:g} s")
            time.sleep(0.0005)

    return ready


def walker_torques(spec):
    """The torque stream of the walkers: a draw of (robots, 8) in N·m every REDRAW steps, joints in file order."""
    import numpy as np

    rng = np.random.default_rng(2027)
    return lambda: rng.uniform(-TORQUE, TORQUE, (spec["robots"], 8))


def walker_joints():
    import xml.etree.ElementTree as ET

    return [j.get("name") for j in ET.parse(WALKER).find("worldbody").iter("joint")]


def halvex_walker(spec):
    import numpy as np
    import _halvex as hx

    p = hx.physics
    world = halvex_world(spec["dt"], spec["threads"])
    world.add_default_ground()
    template = p.ArticulationTemplate.create(hx.asset.MJCFLoader.load(str(WALKER)), p.ArticulationConfig.free_base())
    robots = []
    for r in range(spec["robots"]):
        c = p.ArticulationConfig.free_base()
        c.collision_group = r + 1
        c.sleep_threshold = 0.0
        c.root_linear_damping = c.root_angular_damping = c.link_linear_damping = c.link_angular_damping = 0.0
        a = p.Articulation.build_from_template(world, template, c)
        n = a.num_dofs()
        a.set_kps(np.zeros(n, np.float32))
        a.set_kds(np.zeros(n, np.float32))
        a.set_effort_limits(np.full(n, 1e6, np.float32))
        a.reset_root(hx.Vec3(SPACING * (r % ROW), SPACING * (r // ROW), WALKER_Z))
        robots.append(a)
    system = p.PhysicsGpuSystem(world, p.GpuPhysicsConfig(cuda_device_id=-1, max_contact_pairs=0, max_contact_points=0))
    system.init()
    forces = np.asarray(system.articulation_joint_forces())
    links = np.asarray(system.articulation_link_data())
    positions = np.asarray(system.articulation_joint_positions())
    velocities = np.asarray(system.articulation_joint_velocities())
    column = dict(zip(robots[0].get_dof_names(), robots[0].get_dof_gpu_indices()))
    columns = np.array([column[j] for j in walker_joints()])
    draw = walker_torques(spec)
    forces[:] = 0.0

    def step(s):
        if s % REDRAW == 0:
            forces[:, columns] = draw()
        system.apply_articulation_joint_forces()
        world.step()
        system.fetch_articulation_joint_positions()
        system.fetch_articulation_joint_velocities()
        system.fetch_articulation_link_pose()
        system.fetch_articulation_link_vel()

    result = timed(step, spec["warmup"], spec["steps"], start_barrier(spec))
    z = links[:, 0, 2]
    up = 1.0 - 2.0 * (links[:, 0, 3] ** 2 + links[:, 0, 4] ** 2)  # x, y of the x, y, z, w rotation
    return dict(result, robots=len(robots), height=float(z.mean()), upright=int(np.sum(up > 0.0)),
                checksum=float(np.abs(positions).sum() + np.abs(velocities).sum()))


# ---- walker: MuJoCo --------------------------------------------------------------


def mujoco_integrator(name):
    import mujoco

    return {"euler": mujoco.mjtIntegrator.mjINT_EULER, "implicitfast": mujoco.mjtIntegrator.mjINT_IMPLICITFAST}[name]


def mujoco_walker_model(spec):
    """One walker of the file on a ground plane, a motor (gear 1) on each hinge; its geoms touch the ground only."""
    import mujoco

    world = mujoco.MjSpec.from_file(str(WALKER))
    world.option.timestep = spec["dt"]
    world.option.integrator = mujoco_integrator(spec["integrator"])
    for g in world.geoms:
        g.contype, g.conaffinity = 2, 1
    world.worldbody.add_geom(type=mujoco.mjtGeom.mjGEOM_PLANE, size=[0, 0, 1])
    for name in walker_joints():
        world.add_actuator(trntype=mujoco.mjtTrn.mjTRN_JOINT, target=name)
    return world.compile()


def mujoco_walker_result(result, qpos):
    up = 1.0 - 2.0 * (qpos[:, 4] ** 2 + qpos[:, 5] ** 2)  # free joint: x, y, z, then w, x, y, z
    return dict(result, robots=len(qpos), height=float(qpos[:, 2].mean()), upright=int((up > 0.0).sum()))


def mujoco_walker_loop(spec):
    import numpy as np
    import mujoco

    model = mujoco_walker_model(spec)
    datas = [mujoco.MjData(model) for _ in range(spec["robots"])]
    draw = walker_torques(spec)
    torques = None

    def step(s):
        nonlocal torques
        if s % REDRAW == 0:
            torques = draw()
        for data, tau in zip(datas, torques):
            data.ctrl[:] = tau
            mujoco.mj_step(model, data)
            data.qpos.copy(), data.qvel.copy()

    result = timed(step, spec["warmup"], spec["steps"])
    return mujoco_walker_result(result, np.array([d.qpos for d in datas]))


def mujoco_walker_rollout(spec):
    import numpy as np
    import mujoco
    from mujoco import rollout

    model = mujoco_walker_model(spec)
    data = mujoco.MjData(model)
    kind = mujoco.mjtState.mjSTATE_FULLPHYSICS
    state = np.empty(mujoco.mj_stateSize(model, kind))
    mujoco.mj_getState(model, data, state, kind)
    states = np.tile(state, (spec["robots"], 1))
    workers = [mujoco.MjData(model) for _ in range(spec["threads"])]
    control = np.zeros((spec["robots"], 1, model.nu))
    draw = walker_torques(spec)
    with rollout.Rollout(nthread=spec["threads"]) as runner:
        def step(s):
            nonlocal states
            if s % REDRAW == 0:
                control[:, 0, :] = draw()
            out, _ = runner.rollout(model, workers, states, control, nstep=1)
            states = out[:, -1, :]

        result = timed(step, spec["warmup"], spec["steps"])
    return mujoco_walker_result(result, states[:, 1:1 + model.nq])  # the full physics state: time, then qpos


# ---- tray ------------------------------------------------------------------------


def tray_objects():
    """(kind, centre) of the dropped objects: boxes, spheres and cylinders in turn over a grid of layers."""
    kinds = ("box", "sphere", "cylinder")
    nx, ny, layers = TRAY_GRID
    objects = []
    for l in range(layers):
        for j in range(ny):
            for i in range(nx):
                k = len(objects)
                x = (i - (nx - 1) / 2) * TRAY_PITCH + (l % 2) * 0.01
                y = (j - (ny - 1) / 2) * TRAY_PITCH
                objects.append((kinds[k % 3], (x, y, 0.06 + l * TRAY_PITCH)))
    return objects  # 17 boxes, 17 spheres, 16 cylinders


def tray_walls():
    """Half extents and centres of the tray's floor (its top at z 0) and four walls."""
    t, h = TRAY_WALL
    w = TRAY_INNER + 2 * t
    return [((w, w, t), (0.0, 0.0, -t)),
            ((t, w, h), (TRAY_INNER + t, 0.0, h)), ((t, w, h), (-TRAY_INNER - t, 0.0, h)),
            ((w, t, h), (0.0, TRAY_INNER + t, h)), ((w, t, h), (0.0, -TRAY_INNER - t, h))]


def cylinder_mjcf(path):
    path.write_text(f'<mujoco><worldbody><body><freejoint/><geom type="cylinder" size="{TRAY_HALF} {TRAY_HALF}"/>'
                    "</body></worldbody></mujoco>\n")
    return path


def tray_result(result, heights):
    inside = sum(1 for z in heights if -0.001 < z < 2 * TRAY_WALL[1])
    return dict(result, inside=inside, height=float(sum(heights) / len(heights)))


def tray_urdf(path):
    """The tray's floor and walls as the collision boxes of one URDF link of mass 0 (a static object)."""
    boxes = "".join(f'<collision><origin xyz="{x} {y} {z}"/><geometry><box size="{2 * a} {2 * b} {2 * c}"/>'
                    "</geometry></collision>" for (a, b, c), (x, y, z) in tray_walls())
    path.write_text('<robot name="tray"><link name="tray"><inertial><mass value="0"/>'
                    '<inertia ixx="0" ixy="0" ixz="0" iyy="0" iyz="0" izz="0"/></inertial>'
                    f"{boxes}</link></robot>\n")
    return path


# How Halvex makes the tray: spec["tray"] -> (hx, world, tmp) -> what keeps it alive.
TRAY_MAKERS = {
    "static boxes": lambda hx, world, tmp: [world.add_static_box(list(half), list(centre))
                                            for half, centre in tray_walls()],
    "static rigid": lambda hx, world, tmp: world.create_static_rigid(
        hx.asset.URDFLoader.load(str(tray_urdf(Path(tmp) / "tray.urdf"))), [0.0, 0.0, 0.0]),
    "articulation": lambda hx, world, tmp: hx.physics.Articulation.build(
        world, hx.asset.URDFLoader.load(str(tray_urdf(Path(tmp) / "tray.urdf"))),
        hx.physics.ArticulationConfig.free_base()),
}


TRAY_NAMES = {"static rigid": "a static rigid body", "articulation": "a mass-0 URDF articulation"}


def halvex_tray(spec):
    import tempfile
    import _halvex as hx

    world = halvex_world(TRAY_DT, spec["threads"])
    with tempfile.TemporaryDirectory() as tmp:
        tray = TRAY_MAKERS[spec.get("tray", "static boxes")](hx, world, tmp)  # noqa: F841 (kept for the run)
        cylinder = hx.asset.MJCFLoader.load(str(cylinder_mjcf(Path(tmp) / "cylinder.xml")))
    bodies = []
    for kind, at in tray_objects():
        if kind == "box":
            bodies.append(world.create_dynamic_box([TRAY_HALF] * 3, list(at), density=1000.0))
        elif kind == "sphere":
            bodies.append(world.create_dynamic_sphere(TRAY_HALF, list(at), density=1000.0))
        else:
            bodies.append(world.create_dynamic_rigid(cylinder, list(at), density=1000.0))
    result = timed(lambda s: world.step(), spec["warmup"], spec["steps"])
    return tray_result(result, [float(b.get_root_position()[2]) for b in bodies])


def mujoco_tray(spec):
    import mujoco

    world = mujoco.MjSpec()
    world.option.timestep = TRAY_DT
    world.option.iterations = TRAY_ITERATIONS
    for half, centre in tray_walls():
        world.worldbody.add_geom(type=mujoco.mjtGeom.mjGEOM_BOX, size=list(half), pos=list(centre))
    geom = {"box": (mujoco.mjtGeom.mjGEOM_BOX, [TRAY_HALF] * 3), "sphere": (mujoco.mjtGeom.mjGEOM_SPHERE, [TRAY_HALF]),
            "cylinder": (mujoco.mjtGeom.mjGEOM_CYLINDER, [TRAY_HALF, TRAY_HALF])}
    for kind, at in tray_objects():
        body = world.worldbody.add_body(pos=list(at))
        body.add_freejoint()
        body.add_geom(type=geom[kind][0], size=geom[kind][1], density=1000.0)
    model = world.compile()
    data = mujoco.MjData(model)
    result = timed(lambda s: mujoco.mj_step(model, data), spec["warmup"], spec["steps"])
    return tray_result(result, [float(z) for z in data.qpos.reshape(-1, 7)[:, 2]])


ENGINES = {"halvex-walker": halvex_walker, "mujoco-loop": mujoco_walker_loop, "mujoco-rollout": mujoco_walker_rollout,
           "halvex-tray": halvex_tray, "mujoco-tray": mujoco_tray}


# ---- driver ----------------------------------------------------------------------


def cores(text):
    """A taskset core list ("8-11", "2,5") as a list of core numbers."""
    out = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out += range(int(lo), int(hi or lo) + 1)
    return out


def measure(python, engine, spec, pinned):
    if spec.get("worlds"):
        return measure_worlds(python, engine, spec, pinned)
    env = child_env(spec["threads"])
    cpu_list = ",".join(str(c) for c in pinned[:spec["threads"]])
    cmd = ["taskset", "-c", cpu_list, python, __file__, "--child", engine, json.dumps(spec)]
    out = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise RuntimeError(f"{engine} {spec} failed:\n{out.stderr[-3000:]}")
    result = json.loads(out.stdout.strip().splitlines()[-1])
    result["rate"] = spec.get("robots", 1) * spec["steps"] / result["seconds"]
    return result


def measure_worlds(python, engine, spec, pinned):
    """spec["worlds"] one-thread worlds of an equal part of spec["robots"] each, each in a process of its own on a core
    of its own, timed from a common start; their rates summed, with the cores' worth of CPU time they got together."""
    k = spec["worlds"]
    if len(pinned) < k or spec["robots"] % k:
        raise RuntimeError(f"{k} worlds need {k} cores (have {len(pinned)}) and a multiple of {k} robots")
    with tempfile.TemporaryDirectory() as barrier:
        children = []
        for w in range(k):
            child = {key: v for key, v in spec.items() if key != "worlds"}
            child.update(robots=spec["robots"] // k, threads=1, barrier=dict(dir=barrier, count=k, index=w))
            cmd = ["taskset", "-c", str(pinned[w]), python, __file__, "--child", engine, json.dumps(child)]
            children.append((child, subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                                     env=child_env(1))))
        results, failure = [], None
        for child, process in children:
            out, err = process.communicate()
            if process.returncode != 0 and failure is None:
                failure = f"{engine} {child} failed:\n{err[-3000:]}"
                for _, other in children:  # the others would wait for it at the start
                    other.kill()
            elif process.returncode == 0:
                result = json.loads(out.strip().splitlines()[-1])
                result["rate"] = child["robots"] * child["steps"] / result["seconds"]
                results.append(result)
    if failure:
        raise RuntimeError(failure)
    own = sum(r["cores"] for r in results)
    # Each process counts the others' CPU time among the other processes'.
    others = min(r["others"] - (own - r["cores"]) for r in results)
    return dict(rate=sum(r["rate"] for r in results), cores=own, loadavg=results[0]["loadavg"],
                others=max(0.0, others), robots=sum(r["robots"] for r in results),
                height=statistics.mean(r["height"] for r in results), upright=sum(r["upright"] for r in results))


def walker_cases(robots, dts, steps, integrator):
    """(group, label, engine, spec) of the walker load."""
    cases = []
    for n in robots:
        for dt in dts:
            group = f"{n} walkers, dt {dt * 1000:g} ms"
            # About 1/5 s of landing, then enough steps for a second or more of work on a quiet core.
            common = dict(robots=n, dt=dt, integrator=integrator, warmup=max(10, round(0.2 / dt)),
                          steps=steps or max(40, 60000 // n))
            cases += [(group, f"halvex {t} t", "halvex-walker", dict(common, threads=t)) for t in (1, 4)]
            cases.append((group, "halvex N/4 1 t", "halvex-walker", dict(common, robots=n // 4, threads=1)))
            cases.append((group, "halvex 4 worlds", "halvex-walker", dict(common, threads=1, worlds=4)))
            cases.append((group, "mujoco loop", "mujoco-loop", dict(common, threads=1)))
            cases += [(group, f"mujoco rollout {t} t", "mujoco-rollout", dict(common, threads=t)) for t in (1, 4)]
    return cases


def tray_cases(trays):
    """(group, label, engine, spec) of the tray load, one group a way of making Halvex's tray (TRAY_MAKERS)."""
    common = dict(threads=1, warmup=24, steps=480)
    cases = []
    for tray in trays:
        group = "tray of 50 objects, 1/240 s" + ("" if tray == "static boxes" else f", the tray {TRAY_NAMES[tray]}")
        cases += [(group, "halvex", "halvex-tray", dict(common, tray=tray)),
                  (group, "mujoco mj_step", "mujoco-tray", common)]
    return cases


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--loads", default="walker,tray")
    ap.add_argument("--trays", default=",".join(TRAY_MAKERS), help="how Halvex's tray is made (tray load)")
    ap.add_argument("--robots", default="64,1024")
    ap.add_argument("--dts", default="0.002,0.01", help="walker steps (s)")
    ap.add_argument("--steps", type=int, default=0, help="timed walker steps (0: 60 000 robot-steps, at least 40)")
    ap.add_argument("--integrator", default="euler", choices=("euler", "implicitfast"), help="MuJoCo's, for the walkers")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--halvex-cores", default="7-10", help="taskset cores of Halvex's runs (4 for its 4 threads)")
    ap.add_argument("--mujoco-cores", default="11-14", help="taskset cores of MuJoCo's runs")
    add_child_arguments(ap)
    args = ap.parse_args()
    if run_child(args, ENGINES):
        return
    loads = args.loads.split(",")
    cases = []
    if "walker" in loads:
        cases += walker_cases([int(n) for n in args.robots.split(",")], [float(d) for d in args.dts.split(",")],
                              args.steps, args.integrator)
    if "tray" in loads:
        cases += tray_cases(args.trays.split(","))
    pins = {"halvex": cores(args.halvex_cores), "mujoco": cores(args.mujoco_cores)}
    results = {}  # (group, label) -> list of results
    for r in range(args.runs):
        for group, label, engine, spec in cases:
            side = engine.split("-")[0]
            python = args.halvex_python if side == "halvex" else sys.executable
            try:
                res = measure(python, engine, spec, pins[side])
            except (RuntimeError, OSError) as e:
                print(f"run {r + 1}/{args.runs} {group}, {label}: skipped ({str(e).splitlines()[-1]})", flush=True)
                continue
            res["run"] = r
            results.setdefault((group, label), []).append(res)
            print(f"run {r + 1}/{args.runs} {group:28s} {label:18s} {res['rate']:9.0f}/s   "
                  f"on {res['cores']:3.1f} cores; load {res['loadavg']:5.1f}, others {res['others']:4.1f} cores",
                  flush=True)

    def ratio(group, a, b):
        of_b = {x["run"]: x["rate"] for x in results.get((group, b), [])}
        return [x["rate"] / of_b[x["run"]] for x in results.get((group, a), []) if x["run"] in of_b]

    def shown(ratios):
        return f"{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})"

    print(f"\nmedians of {args.runs} interleaved runs (walkers: robot-steps/s; tray: steps/s), "
          f"MuJoCo's walkers at {args.integrator}")
    groups = list(dict.fromkeys(g for g, _, _, _ in cases))
    for group in groups:
        print(group)
        for g, label, _, _ in cases:
            if g != group or (g, label) not in results:
                continue
            runs = results[(g, label)]
            last = runs[-1]
            state = (f"{last['inside']}/50 in the tray" if "inside" in last
                     else f"{last['upright']}/{last['robots']} upright")
            print(f"  {label:18s} {statistics.median(x['rate'] for x in runs):9.0f}   z {last['height']:.3f}, "
                  f"{state}; on {min(x['cores'] for x in runs):.1f}-{max(x['cores'] for x in runs):.1f} cores, "
                  f"load {min(x['loadavg'] for x in runs):.1f}-{max(x['loadavg'] for x in runs):.1f}, "
                  f"others {min(x['others'] for x in runs):.1f}-{max(x['others'] for x in runs):.1f} cores")
        parts = [("halvex 1 thread / mujoco loop", ratio(group, "halvex 1 t", "mujoco loop")),
                 ("/ rollout 1 t", ratio(group, "halvex 1 t", "mujoco rollout 1 t")),
                 ("halvex 4 t / 1 t", ratio(group, "halvex 4 t", "halvex 1 t")),
                 ("4 worlds / N/4 1 t", ratio(group, "halvex 4 worlds", "halvex N/4 1 t")),
                 ("rollout 4 t / 1 t", ratio(group, "mujoco rollout 4 t", "mujoco rollout 1 t")),
                 ("halvex / mujoco mj_step", ratio(group, "halvex", "mujoco mj_step"))]
        shownparts = [f"{t} {shown(r)}" for t, r in parts if r]
        if shownparts:
            print("  ratios: " + ", ".join(shownparts))


if __name__ == "__main__":
    main()
