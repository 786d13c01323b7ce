"""Halvex against SAPIEN (PhysX 5, CPU) and MuJoCo on the same scenes, in one run.

Run through `make bench-peers`, which makes the benchmark-only virtual
environment (sapien==3.0.3 and mujoco from PyPI) and builds the engine's
scene program. Every measurement runs in a process of its own with one
thread; runs are interleaved (engine, SAPIEN, MuJoCo, next scene, ...) and
the median of --runs repetitions is printed with the ratio Halvex / peer, so
the noise of a shared machine hits every engine alike.

Scenes (Z up, 1/60 s steps, friction 1, restitution 0, a ground plane):
  pile       1 000 boxes and spheres, half size 0.25 m, 500 kg/m³, in a
             10 × 10 grid of columns, 600 steps
  solo12     16 solo12 quadrupeds (corpus URDF), PD drives (5, 0.1) holding
             a crouch, 600 steps
  solo12x1024  1 024 standing solo12 on a 32-wide grid, the same drives, 60
             steps: the many-environment scale (MuJoCo here steps 1 024 data
             of one one-robot model, with 1 and with 4 substeps per 1/60 s)
  humanoid   4 Booster T1 humanoids (the corpus MJCF turned into a URDF of its
             collision primitives; its 12 leg joints driven, the rest fixed),
             PD drives (200, 5) holding its "home" keyframe, 600 steps

Robots never sleep (sleeping is off in every engine), so their drives work
every step; the pile keeps each engine's default sleeping.

First steps, against PyBullet 3.2.7 (Bullet's own multibody world):
  overlap    8 solo12 built at one spot: the time of the first step, which
             pushes every robot out of the others
  buried     one solo12 settled at 1/500 s steps, then started again with its
             feet 3.6 cm in the ground: the highest its base rises in 1 s

--threads also times the engine's pile and solo12 scenes with
PhysicsConfig.cpu_dispatcher_threads at each count; --baseline times another
build's scene program next to this one (before/after), at those thread
counts too.

The engine's robots use ArticulationConfig.freeBase() (32 solver iterations)
and SAPIEN's PhysX its default 10 position / 1 velocity iterations, so the
robot scenes are also timed with the engine at --matched-iterations (10), in
rows of their own beside the preset's: the ratio per solver iteration, and
whether the robots still stand with that few.

Outcome columns: bodies at rest (speed below 0.05 m/s) or robots standing
(base above half its start height, tilted less than 45°), their mean base
height and, for the engine, the contact points of its last step.

  python benchmarks/bench_peers.py --ours build/release/benchmarks/physics_peer_scenes
"""

import argparse
import json
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The third-party files beside the checkout; HALVEX_SOURCE_DIR names another checkout root to look beside.
CORPUS = Path(os.environ.get("HALVEX_SOURCE_DIR") or HERE.parent).parent / "shared" / "corpus"
SOLO12 = CORPUS / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf"
SOLO12_PACKAGE = CORPUS / "urdf/solo12/example-robot-data"
T1 = CORPUS / "mjcf/booster_t1/t1.xml"

STEPS = 600
DT = 1.0 / 60.0
PILE = dict(side=10, layers=10, half=0.25, spacing=0.6, density=500.0)
ROBOTS = {
    "solo12": dict(count=16, kp=5.0, kd=0.1),
    "solo12x1024": dict(count=1024, kp=5.0, kd=0.1, steps=60),
    "humanoid": dict(count=4, kp=200.0, kd=5.0),
}
SPACING = 1.5  # m between robots along x and between rows
ROW = 32  # robots per row


def place(r):
    """Where robot r stands: rows of ROW along x (a scene of up to ROW robots is one row)."""
    return SPACING * (r % ROW), SPACING * (r // ROW)
REST_SPEED = 0.05  # m/s


def one_thread_env():
    env = dict(os.environ)
    for k in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env[k] = "1"
    return env


# ---- scene files ------------------------------------------------------------


def solo12_urdf(out_dir):
    """The corpus solo12 with package:// paths made absolute, without visuals (every engine reads one file)."""
    text = SOLO12.read_text()
    text = text.replace("package://example-robot-data/", str(SOLO12_PACKAGE) + "/")
    # Visuals play no part in the physics, and SAPIEN's loader wants a render device for them.
    text = re.sub(r"<visual>.*?</visual>", "", text, flags=re.S)
    # MuJoCo's URDF reader keeps only file names unless told otherwise.
    text = text.replace("</robot>", '  <mujoco><compiler strippath="false" discardvisual="true"/></mujoco>\n</robot>', 1)
    path = Path(out_dir) / "solo12.urdf"
    path.write_text(text)
    return path


def crouch_targets(names):
    """Hip flexion ±0.8, knee ∓1.6 (front/hind), abduction 0: the solo12 crouch."""
    targets = {}
    for n in names:
        front = n.startswith("F")
        if "HAA" in n:
            targets[n] = 0.0
        elif "HFE" in n:
            targets[n] = 0.8 if front else -0.8
        elif "KFE" in n:
            targets[n] = -1.6 if front else 1.6
    return targets


def rpy(q):
    """URDF roll, pitch, yaw of a w, x, y, z quaternion."""
    w, x, y, z = q
    roll = math.atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y))
    pitch = math.asin(max(-1.0, min(1.0, 2 * (w * y - z * x))))
    yaw = math.atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z))
    return roll, pitch, yaw


def quat_mul(a, b):
    """Product of two w, x, y, z quaternions."""
    aw, ax, ay, az = a
    bw, bx, by, bz = b
    return [
        aw * bw - ax * bx - ay * by - az * bz,
        aw * bx + ax * bw + ay * bz - az * by,
        aw * by - ax * bz + ay * bw + az * bx,
        aw * bz + ax * by - ay * bx + az * bw,
    ]


def t1_urdf(out_dir):
    """Booster T1 as a URDF of its collision primitives, legs jointed, the rest fixed at the "home" keyframe."""
    import mujoco

    m = mujoco.MjModel.from_xml_path(str(T1))
    name = lambda kind, i: mujoco.mj_id2name(m, kind, i)
    fmt = lambda v: " ".join(f"{float(c):.9g}" for c in v)
    lines = ['<robot name="t1">']
    for b in range(1, m.nbody):
        lines.append(f'  <link name="{name(mujoco.mjtObj.mjOBJ_BODY, b)}">')
        lines.append(
            f'    <inertial><origin xyz="{fmt(m.body_ipos[b])}" rpy="{fmt(rpy(m.body_iquat[b]))}"/>'
            f'<mass value="{m.body_mass[b]:.9g}"/><inertia ixx="{m.body_inertia[b][0]:.9g}" ixy="0" ixz="0" '
            f'iyy="{m.body_inertia[b][1]:.9g}" iyz="0" izz="{m.body_inertia[b][2]:.9g}"/></inertial>'
        )
        for g in range(m.ngeom):
            if m.geom_bodyid[g] != b or (m.geom_contype[g] == 0 and m.geom_conaffinity[g] == 0):
                continue
            t, s = m.geom_type[g], m.geom_size[g]
            if t == mujoco.mjtGeom.mjGEOM_BOX:
                shape = f'<box size="{fmt(2 * s)}"/>'
            elif t == mujoco.mjtGeom.mjGEOM_SPHERE:
                shape = f'<sphere radius="{s[0]:.9g}"/>'
            elif t in (mujoco.mjtGeom.mjGEOM_CYLINDER, mujoco.mjtGeom.mjGEOM_CAPSULE):
                shape = f'<cylinder radius="{s[0]:.9g}" length="{2 * s[1]:.9g}"/>'
            else:
                continue
            lines.append(
                f'    <collision><origin xyz="{fmt(m.geom_pos[g])}" rpy="{fmt(rpy(m.geom_quat[g]))}"/>'
                f"<geometry>{shape}</geometry></collision>"
            )
        lines.append("  </link>")
    leg = []
    home = m.key_qpos[0]  # the model's "home" keyframe: knees bent, arms down, feet flat
    for b in range(2, m.nbody):
        parent = name(mujoco.mjtObj.mjOBJ_BODY, m.body_parentid[b])
        child = name(mujoco.mjtObj.mjOBJ_BODY, b)
        j = m.body_jntadr[b]
        jname = name(mujoco.mjtObj.mjOBJ_JOINT, j) if m.body_jntnum[b] == 1 else None
        driven = jname and any(k in jname for k in ("Hip", "Knee", "Ankle"))
        quat = m.body_quat[b]
        if jname and not driven:  # a fixed joint keeps the keyframe's angle
            half = 0.5 * home[m.jnt_qposadr[j]]
            turn = [math.cos(half)] + [math.sin(half) * a for a in m.jnt_axis[j]]
            quat = quat_mul(quat, turn)
        origin = f'<origin xyz="{fmt(m.body_pos[b])}" rpy="{fmt(rpy(quat))}"/>'
        if driven:
            lo, hi = m.jnt_range[j]
            lines.append(
                f'  <joint name="{jname}" type="revolute"><parent link="{parent}"/><child link="{child}"/>{origin}'
                f'<axis xyz="{fmt(m.jnt_axis[j])}"/><limit lower="{lo:.9g}" upper="{hi:.9g}" effort="1000" '
                f'velocity="100"/></joint>'
            )
            leg.append(jname)
        else:
            lines.append(
                f'  <joint name="fixed_{child}" type="fixed"><parent link="{parent}"/><child link="{child}"/>'
                f"{origin}</joint>"
            )
    lines.append('  <mujoco><compiler discardvisual="true"/></mujoco>')
    lines.append("</robot>")
    path = Path(out_dir) / "t1.urdf"
    path.write_text("\n".join(lines) + "\n")
    targets = {}  # the legs start at and hold the keyframe
    for j in range(m.njnt):
        if name(mujoco.mjtObj.mjOBJ_JOINT, j) in leg:
            targets[name(mujoco.mjtObj.mjOBJ_JOINT, j)] = float(home[m.jnt_qposadr[j]])
    return path, float(home[2]), targets


# ---- SAPIEN -----------------------------------------------------------------


def sapien_scene(sleep=True):
    import sapien
    import sapien.physx as physx

    sapien.physx.set_scene_config(sapien.physx.PhysxSceneConfig())  # TGS, PCM, bounce threshold 2 m/s
    if not sleep:
        body = physx.PhysxBodyConfig()  # TGS 10 position / 1 velocity iterations
        body.sleep_threshold = 0.0
        physx.set_body_config(body)
    physx.set_default_material(1.0, 1.0, 0.0)
    scene = sapien.Scene([physx.PhysxCpuSystem()])  # no render system
    scene.set_timestep(DT)
    ground = scene.create_actor_builder()  # Scene.add_ground wants a render device
    ground.add_plane_collision(sapien.Pose(q=[math.sqrt(0.5), 0, -math.sqrt(0.5), 0]))  # normal +X turned to +Z
    ground.build_static()
    return sapien, scene


def sapien_pile():
    sapien, scene = sapien_scene()
    p = PILE
    bodies = []
    for l in range(p["layers"]):
        for i in range(p["side"]):
            for j in range(p["side"]):
                b = scene.create_actor_builder()
                if (i + j + l) % 2 == 0:
                    b.add_box_collision(half_size=[p["half"]] * 3, density=p["density"])
                else:
                    b.add_sphere_collision(radius=p["half"], density=p["density"])
                x = (i - p["side"] // 2) * p["spacing"] + (l % 2) * 0.1
                y = (j - p["side"] // 2) * p["spacing"]
                b.set_initial_pose(sapien.Pose([x, y, 0.5 + l * p["spacing"]]))
                bodies.append(b.build())
    comps = [a.find_component_by_type(sapien.physx.PhysxRigidDynamicComponent) for a in bodies]
    rate = timed(scene.step)
    speeds = [math.dist(c.linear_velocity, (0, 0, 0)) for c in comps]
    return dict(settled=sum(s < REST_SPEED for s in speeds), of=len(comps)), rate


def sapien_robots(urdf, count, kp, kd, z, targets, steps=None):
    sapien, scene = sapien_scene(sleep=False)
    robots = []
    for r in range(count):
        loader = scene.create_urdf_loader()
        loader.fix_root_link = False
        robot = loader.load(str(urdf))
        robot.set_root_pose(sapien.Pose([*place(r), z]))
        q = [targets.get(j.name, 0.0) for j in robot.active_joints]
        for j, t in zip(robot.active_joints, q):
            j.set_drive_properties(kp, kd)
            j.set_drive_target(t)
        robot.set_qpos(q)
        for link in robot.links:  # no self-collision, as in the engine's free-base preset
            for s in link.collision_shapes:
                g = s.get_collision_groups()
                s.set_collision_groups([g[0], g[1], g[2] | 1, r + 1])
        robots.append(robot)
    rate = timed(scene.step, steps)
    iterations = [robots[0].solver_position_iterations, robots[0].solver_velocity_iterations]
    return dict(**standing([r.root_pose.p for r in robots], [r.root_pose.q for r in robots], z), iterations=iterations), rate


# ---- PyBullet ---------------------------------------------------------------


def pybullet_robots(urdf, count, kp, kd, z, targets, dt):
    """PyBullet world with `count` driven copies of a URDF robot at (0, 0, z); returns (pb, robots, drive)."""
    import pybullet as pb
    import pybullet_data

    pb.connect(pb.DIRECT)
    pb.setGravity(0, 0, -9.81)
    pb.setTimeStep(dt)
    pb.setAdditionalSearchPath(pybullet_data.getDataPath())
    pb.loadURDF("plane.urdf")
    robots = []
    for _ in range(count):
        robot = pb.loadURDF(str(urdf), [0, 0, z], useFixedBase=False)  # no self-collision by default
        joints = [j for j in range(pb.getNumJoints(robot)) if pb.getJointInfo(robot, j)[2] == pb.JOINT_REVOLUTE]
        q = [targets.get(pb.getJointInfo(robot, j)[1].decode(), 0.0) for j in joints]
        for j, t in zip(joints, q):
            pb.resetJointState(robot, j, t)
        pb.setJointMotorControlArray(robot, joints, pb.VELOCITY_CONTROL, forces=[0.0] * len(joints))
        robots.append((robot, joints, q))

    def drive():  # the same PD law, explicit
        for robot, joints, q in robots:
            states = pb.getJointStates(robot, joints)
            torques = [kp * (t - s[0]) - kd * s[1] for t, s in zip(q, states)]
            pb.setJointMotorControlArray(robot, joints, pb.TORQUE_CONTROL, forces=torques)

    return pb, robots, drive


def pybullet_overlap(spec):
    pb, robots, drive = pybullet_robots(spec["urdf"], spec["count"], spec["kp"], spec["kd"], spec["z"], spec["targets"], DT)
    drive()
    start = time.perf_counter()
    pb.stepSimulation()
    elapsed = time.perf_counter() - start
    return dict(first_step_s=elapsed, contacts=len(pb.getContactPoints()), of=len(robots))


def pybullet_buried(spec):
    dt = 1.0 / spec["rate"]
    pb, robots, drive = pybullet_robots(spec["urdf"], 1, spec["kp"], spec["kd"], spec["z"], spec["targets"], dt)
    robot, joints, q = robots[0]
    for _ in range(int(2 * spec["rate"])):
        drive()
        pb.stepSimulation()
    rest = pb.getBasePositionAndOrientation(robot)[0][2]
    pb.resetBasePositionAndOrientation(robot, [0, 0, rest - spec["depth"]], [0, 0, 0, 1])
    pb.resetBaseVelocity(robot, [0, 0, 0], [0, 0, 0])
    for j, t in zip(joints, q):
        pb.resetJointState(robot, j, t, 0.0)
    peak = 0.0
    for _ in range(int(spec["rate"])):
        drive()
        pb.stepSimulation()
        peak = max(peak, pb.getBasePositionAndOrientation(robot)[0][2])
    return dict(rest_height=rest, peak_height=peak, depth=spec["depth"])


# ---- MuJoCo -----------------------------------------------------------------


def mujoco_pile():
    import mujoco

    spec = mujoco.MjSpec()
    spec.option.timestep = DT
    spec.option.solver = mujoco.mjtSolver.mjSOL_CG  # Newton stalls on ~2 000 contacts
    spec.worldbody.add_geom(type=mujoco.mjtGeom.mjGEOM_PLANE, size=[0, 0, 1])
    p = PILE
    for l in range(p["layers"]):
        for i in range(p["side"]):
            for j in range(p["side"]):
                x = (i - p["side"] // 2) * p["spacing"] + (l % 2) * 0.1
                y = (j - p["side"] // 2) * p["spacing"]
                body = spec.worldbody.add_body(pos=[x, y, 0.5 + l * p["spacing"]])
                body.add_freejoint()
                box = (i + j + l) % 2 == 0
                body.add_geom(
                    type=mujoco.mjtGeom.mjGEOM_BOX if box else mujoco.mjtGeom.mjGEOM_SPHERE,
                    size=[p["half"]] * 3,
                    density=p["density"],
                    friction=[1.0, 0.005, 0.0001],
                )
    model = spec.compile()
    data = mujoco.MjData(model)
    rate = timed(lambda: mujoco.mj_step(model, data))
    qvel = data.qvel.reshape(-1, 6)
    speeds = [math.dist(v[:3], (0, 0, 0)) for v in qvel]
    return dict(settled=sum(s < REST_SPEED for s in speeds), of=len(speeds)), rate


def mujoco_robot_model(urdf, kp, kd, z, dt):
    """One free-base robot of a URDF at height z on a ground plane, position actuators (kp, kd) on its hinges.

    Its geoms touch the ground, not each other (contype 2, conaffinity 1).
    """
    import mujoco

    spec = mujoco.MjSpec()
    spec.option.timestep = dt
    spec.worldbody.add_geom(type=mujoco.mjtGeom.mjGEOM_PLANE, size=[0, 0, 1])
    robot = mujoco.MjSpec.from_file(str(urdf))
    robot.worldbody.first_body().add_freejoint()
    for g in robot.geoms:
        g.contype, g.conaffinity = 2, 1
    spec.attach(robot, prefix="r_", frame=spec.worldbody.add_frame(pos=[0.0, 0.0, z]))
    for j in spec.joints:
        if j.type == mujoco.mjtJoint.mjJNT_HINGE:
            a = spec.add_actuator(trntype=mujoco.mjtTrn.mjTRN_JOINT, target=j.name)
            a.set_to_position(kp=kp, kv=kd)
    return spec.compile()


def halvex_batched_step(system, world):
    """One step of the batched loop: the targets written into their view applied, the world stepped, the joint
    state, link poses and link velocities fetched into theirs."""
    system.apply_articulation_target_joint_positions()
    world.step()
    system.fetch_articulation_joint_positions()
    system.fetch_articulation_joint_velocities()
    system.fetch_articulation_link_pose()
    system.fetch_articulation_link_vel()


def mujoco_batch(urdf, count, kp, kd, z, targets, steps, substeps):
    """count MjData of one one-robot model, each stepped substeps times per frame."""
    import mujoco

    model = mujoco_robot_model(urdf, kp, kd, z, DT / substeps)
    datas = [mujoco.MjData(model) for _ in range(count)]
    for data in datas:
        for a in range(model.nu):
            jname = mujoco.mj_id2name(model, mujoco.mjtObj.mjOBJ_JOINT, model.actuator_trnid[a][0])
            target = targets.get(jname.split("_", 1)[1], 0.0)
            data.ctrl[a] = target
            data.qpos[model.jnt_qposadr[model.actuator_trnid[a][0]]] = target
        mujoco.mj_forward(model, data)

    def frame():
        for data in datas:
            for _ in range(substeps):
                mujoco.mj_step(model, data)

    rate = timed(frame, steps)
    return dict(**standing([d.qpos[0:3] for d in datas], [d.qpos[3:7] for d in datas], z)), rate


def mujoco_robots(urdf, count, kp, kd, z, targets, steps=None):
    import mujoco

    spec = mujoco.MjSpec()
    spec.option.timestep = DT
    spec.worldbody.add_geom(type=mujoco.mjtGeom.mjGEOM_PLANE, size=[0, 0, 1])
    for r in range(count):
        robot = mujoco.MjSpec.from_file(str(urdf))
        root = robot.worldbody.first_body()
        root.add_freejoint()
        for g in robot.geoms:  # robots touch the ground, not themselves or each other
            g.contype, g.conaffinity = 2, 1
        frame = spec.worldbody.add_frame(pos=[*place(r), z])
        spec.attach(robot, prefix=f"r{r}_", frame=frame)
    for j in spec.joints:
        if j.type == mujoco.mjtJoint.mjJNT_HINGE:
            a = spec.add_actuator(trntype=mujoco.mjtTrn.mjTRN_JOINT, target=j.name)
            a.set_to_position(kp=kp, kv=kd)
    model = spec.compile()
    data = mujoco.MjData(model)
    for a in range(model.nu):
        jname = mujoco.mj_id2name(model, mujoco.mjtObj.mjOBJ_JOINT, model.actuator_trnid[a][0])
        target = targets.get(jname.split("_", 1)[1], 0.0)
        data.ctrl[a] = target
        data.qpos[model.jnt_qposadr[model.actuator_trnid[a][0]]] = target
    mujoco.mj_forward(model, data)
    rate = timed(lambda: mujoco.mj_step(model, data), steps)
    free = [model.jnt_qposadr[j] for j in range(model.njnt) if model.jnt_type[j] == mujoco.mjtJoint.mjJNT_FREE]
    return dict(**standing([data.qpos[a : a + 3] for a in free], [data.qpos[a + 3 : a + 7] for a in free], z)), rate


# ---- shared -----------------------------------------------------------------


def timed(step, steps=None):
    steps = steps or STEPS
    start = time.perf_counter()
    for _ in range(steps):
        step()
    return steps / (time.perf_counter() - start)


def standing(positions, quats_wxyz, z0):
    up = lambda q: 1.0 - 2.0 * (q[1] * q[1] + q[2] * q[2])
    ok = sum(bool(p[2] > 0.5 * z0 and up(q) > math.cos(math.pi / 4)) for p, q in zip(positions, quats_wxyz))
    return dict(standing=ok, of=len(positions), mean_height=float(sum(p[2] for p in positions) / len(positions)))


def peer_main(args):
    """One peer measurement in this process (the driver runs it as a child)."""
    engine, scene = args.peer
    spec = json.loads(args.spec)
    if engine == "pybullet":
        result = (pybullet_overlap if scene == "overlap" else pybullet_buried)(spec)
        print(json.dumps(dict(engine=engine, scene=scene, **result)))
        return
    if scene == "pile":
        outcome, rate = (sapien_pile() if engine == "sapien" else mujoco_pile())
    else:
        args_ = (spec["urdf"], spec["count"], spec["kp"], spec["kd"], spec["z"], spec["targets"], spec.get("steps"))
        if engine == "mujoco" and scene == "solo12x1024":
            outcome, rate = mujoco_batch(*args_, substeps=1)
            outcome["steps_per_s_4sub"] = mujoco_batch(*args_, substeps=4)[1]
        else:
            outcome, rate = (sapien_robots if engine == "sapien" else mujoco_robots)(*args_)
    print(json.dumps(dict(engine=engine, scene=scene, steps_per_s=rate, **outcome)))


def run(cmd):
    out = subprocess.run(cmd, capture_output=True, text=True, env=one_thread_env())
    if out.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd))} failed:\n{out.stderr[-2000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ours", default=str(HERE.parent / "build/release/benchmarks/physics_peer_scenes"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--scenes", default="pile,solo12,humanoid")
    ap.add_argument("--engines", default="halvex,sapien,mujoco")
    ap.add_argument("--threads", default="", help="also time the engine's pile with these thread counts, e.g. 1,2,4,8")
    ap.add_argument("--matched-iterations", type=int, default=10,
                    help="also time the engine's robot scenes at this solver iteration count (SAPIEN's; 0: not)")
    ap.add_argument("--baseline", help="another build's physics_peer_scenes, timed as engine 'baseline' (before/after)")
    ap.add_argument("--no-first-steps", action="store_true", help="leave out the first-step rows against PyBullet")
    ap.add_argument("--peer", nargs=2, help=argparse.SUPPRESS)
    ap.add_argument("--spec", default="{}", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.peer:
        return peer_main(args)

    with tempfile.TemporaryDirectory(prefix="halvex-bench-peers-") as tmp:  # the scene files of this run
        compare(args, tmp)


def compare(args, tmp):
    specs = {}
    scenes = args.scenes.split(",")
    for solo in [name for name in ("solo12", "solo12x1024") if name in scenes]:
        if SOLO12.exists():
            urdf = solo12_urdf(tmp)
            names = [f"{leg}_{j}" for leg in ("FL", "FR", "HL", "HR") for j in ("HAA", "HFE", "KFE")]
            specs[solo] = dict(urdf=str(urdf), z=0.25, targets=crouch_targets(names), **ROBOTS[solo])
        else:
            print(f"{solo} left out: {SOLO12} not found")
    if "humanoid" in scenes:
        if T1.exists():
            urdf, z, targets = t1_urdf(tmp)
            specs["humanoid"] = dict(urdf=str(urdf), z=z, targets=targets, **ROBOTS["humanoid"])
        else:
            print(f"humanoid left out: {T1} not found")
    if "pile" in scenes:
        specs["pile"] = {}
    engines = args.engines.split(",") + (["baseline"] if args.baseline else [])
    matched = f"halvex-{args.matched_iterations}it" if args.matched_iterations > 0 and "halvex" in engines else None

    def ours(scene, threads=1, binary=args.ours, iterations=0):
        spec = specs[scene]
        if scene == "pile":
            return run([binary, "pile", "--threads", str(threads)])
        targets = ",".join(f"{k}={v}" for k, v in spec["targets"].items())
        cmd = [binary, "robots", spec["urdf"], "--count", str(spec["count"]), "--kp", str(spec["kp"])]
        cmd += ["--kd", str(spec["kd"]), "--z", str(spec["z"]), "--threads", str(threads)]
        cmd += ["--steps", str(spec["steps"])] if "steps" in spec else []
        cmd += ["--iterations", str(iterations)] if iterations else []
        return run(cmd + (["--targets", targets] if targets else []))

    # The first-step scenes (solo12 only) against PyBullet, if installed.
    first_steps = {}
    if "solo12" in specs and not args.no_first_steps:
        try:
            import pybullet  # noqa: F401

            base = dict(urdf=specs["solo12"]["urdf"], kp=specs["solo12"]["kp"], kd=specs["solo12"]["kd"],
                        targets=specs["solo12"]["targets"])
            first_steps["overlap"] = dict(base, count=8, z=0.25)
            first_steps["buried"] = dict(base, z=0.3, depth=0.036, rate=500.0)
        except ImportError:
            print("first steps left out: pybullet not installed")

    def first_step_ours(scene):
        spec = first_steps[scene]
        targets = ",".join(f"{k}={v}" for k, v in spec["targets"].items())
        cmd = [args.ours, scene, spec["urdf"], "--kp", str(spec["kp"]), "--kd", str(spec["kd"]), "--z", str(spec["z"])]
        if scene == "overlap":
            cmd += ["--count", str(spec["count"])]
        else:
            cmd += ["--depth", str(spec["depth"]), "--rate", str(spec["rate"])]
        return run(cmd + ["--targets", targets])

    def peer(engine, scene):
        return run([sys.executable, __file__, "--peer", engine, scene, "--spec", json.dumps(specs[scene])])

    results = {}
    for r in range(args.runs):
        for scene in specs:
            for engine in engines:
                if engine in ("halvex", "baseline"):
                    res = ours(scene, binary=args.ours if engine == "halvex" else args.baseline)
                else:
                    res = peer(engine, scene)
                results.setdefault((scene, engine), []).append(res)
                print(f"run {r + 1}/{args.runs} {scene:9s} {engine:7s} {res['steps_per_s']:9.1f} steps/s", flush=True)
            if matched and scene != "pile":
                res = ours(scene, iterations=args.matched_iterations)
                results.setdefault((scene, matched), []).append(res)
        for scene in [name for name in ("pile", "solo12") if name in specs]:
            for t in [int(t) for t in args.threads.split(",") if t]:
                for engine in ("halvex", "baseline") if args.baseline else ("halvex",):
                    res = ours(scene, t, binary=args.ours if engine == "halvex" else args.baseline)
                    results.setdefault((scene, f"{engine}-{t}t"), []).append(res)
        for scene in first_steps:
            for engine in ("halvex", "pybullet"):
                if engine == "halvex":
                    res = first_step_ours(scene)
                else:
                    res = run([sys.executable, __file__, "--peer", engine, scene, "--spec", json.dumps(first_steps[scene])])
                results.setdefault((scene, engine), []).append(res)

    def median(scene, engine):
        return statistics.median(x["steps_per_s"] for x in results[(scene, engine)])

    def outcome(res):
        last = res[-1]
        if "settled" in last:
            return f"{last['settled']}/{last['of']} at rest"
        points = f", {last['contacts']} pts" if "contacts" in last else ""  # the engine's contact points, last step
        return f"{last['standing']}/{last['of']} stand, z {last['mean_height']:.2f}{points}"

    print(f"\nmedian steps/s of {args.runs} interleaved runs, one thread, 1/60 s steps; ratio = Halvex / peer")
    print(f"{'scene':10s} " + " ".join(f"{e:>44s}" for e in engines))
    for scene in specs:
        cells = []
        for e in engines:
            rate = median(scene, e)
            ratio = "" if e == "halvex" or "halvex" not in engines else f" ({median(scene, 'halvex') / rate:.2f})"
            cells.append(f"{rate:8.0f}{ratio:7s} {outcome(results[(scene, e)]):>28s}")
        print(f"{scene:10s} " + " ".join(f"{c:>44s}" for c in cells))
    if "solo12x1024" in specs and "mujoco" in engines:
        sub4 = statistics.median(x["steps_per_s_4sub"] for x in results[("solo12x1024", "mujoco")])
        ratio = f" (ratio {median('solo12x1024', 'halvex') / sub4:.2f})" if "halvex" in engines else ""
        print(f"solo12x1024 mujoco with 4 substeps per 1/60 s: {sub4:.1f} steps/s{ratio}")
    robot_scenes = [scene for scene in specs if scene != "pile"]
    if matched and robot_scenes:
        peers = [e for e in engines if e not in ("halvex", "baseline")]
        if "sapien" in engines:
            its = results[(robot_scenes[0], "sapien")][-1]["iterations"]
            print(f"\nrobots, engine at {args.matched_iterations} solver iterations (SAPIEN's articulations here: "
                  f"{its[0]} position / {its[1]} velocity; ArticulationConfig.freeBase(): "
                  f"{results[(robot_scenes[0], 'halvex')][-1]['iterations']}); ratio = this row / the column's engine")
        else:
            print(f"\nrobots, engine at {args.matched_iterations} solver iterations; ratio = this row / the column's engine")
        columns = ["preset" if e == "halvex" else e for e in ["halvex"] + peers]  # "preset": the default rows
        print(f"{'scene':10s} {'steps/s':>8s} {'outcome':>30s} " + " ".join(f"{e:>10s}" for e in columns))
        for scene in robot_scenes:
            rate = median(scene, matched)
            ratios = " ".join(f"{rate / median(scene, e):10.2f}" for e in ["halvex"] + peers)
            print(f"{scene:10s} {rate:8.0f} {outcome(results[(scene, matched)]):>30s} {ratios}")
    threads = [int(t) for t in args.threads.split(",") if t]
    for scene in [name for name in ("pile", "solo12") if name in specs] if threads else []:
        for engine in ("halvex", "baseline") if args.baseline else ("halvex",):
            base = median(scene, f"{engine}-1t") if 1 in threads else median(scene, engine)
            print(f"\n{engine} {scene}, PhysicsConfig.cpu_dispatcher_threads: steps/s (speed-up, efficiency, outcome)")
            for t in threads:
                rate = median(scene, f"{engine}-{t}t")
                print(f"  {t:2d} threads {rate:8.0f} ({rate / base:.2f}x, {rate / base / t:.2f}, "
                      f"{outcome(results[(scene, f'{engine}-{t}t')])})")
    if first_steps:
        print(f"\nfirst steps, median of {args.runs} runs (one thread)     halvex   pybullet   ratio")
        rows = [("overlap", "8 solo12 at one spot, first step (s)", "first_step_s"),
                ("buried", "solo12 feet 3.6 cm deep, peak base z (m)", "peak_height")]
        for scene, label, key in rows:
            ours_ = statistics.median(x[key] for x in results[(scene, "halvex")])
            theirs = statistics.median(x[key] for x in results[(scene, "pybullet")])
            print(f"  {scene:8s} {label:42s} {ours_:8.3f} {theirs:10.3f} {ours_ / theirs:7.2f}")


if __name__ == "__main__":
    sys.exit(main())
