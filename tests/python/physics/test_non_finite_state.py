"""A step that leaves a robot's state non-finite: no crash, one warning naming the robot and the step, and the robot
frozen until its state is written finite again, by its own writers or by the batched applies."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import SOURCE_DIR

REPLAY = SOURCE_DIR.parent / "shared" / "repro" / "step_crash_after_nan"

# A free 1 kg box of 0.1 m on the ground carrying a 0.5 kg capsule on a slide along x.
SLIDER = """<mujoco model="slider"><worldbody>
<body name="base" pos="0 0 0.1"><freejoint/><geom type="box" size="0.1 0.1 0.1" mass="1"/>
  <body name="arm" pos="0 0 0.2"><joint name="slide" type="slide" axis="1 0 0" range="-1 1"/>
    <geom type="capsule" fromto="0 0 0 0 0 0.1" size="0.03" mass="0.5"/></body></body>
</worldbody></mujoco>"""


def test_the_recorded_crash_replay_steps_on_and_warns():
    # The random robot of 1e-9 to 1e9 kg whose writes after its state turned non-finite crashed the step.
    if not (REPLAY / "replay.py").is_file():
        pytest.skip(f"the shared repro cases are not at {REPLAY}")
    run = subprocess.run([sys.executable, str(REPLAY / "replay.py"), str(REPLAY / "robot.xml")], capture_output=True,
                         text=True, timeout=600, env=os.environ.copy())
    assert run.returncode == 0, run.stderr[-4000:]
    assert "step returned: no crash" in run.stdout
    assert re.search(r"Warning: articulation 0 \(root link 'b0'\) turned non-finite in step \d+:", run.stderr)


@pytest.fixture
def world(hx, tmp_path):
    config = hx.physics.PhysicsConfig.z_up()
    config.cpu_dispatcher_threads = 1
    w = hx.physics.PhysicsWorld(config)
    w.add_default_ground()
    path = tmp_path / "slider.xml"
    path.write_text(SLIDER)
    desc = hx.asset.MJCFLoader.parse(str(path)).articulation
    template = hx.physics.ArticulationTemplate.create(desc, hx.physics.ArticulationConfig.free_base())
    robots = [hx.physics.Articulation.build_from_template(w, template, hx.physics.ArticulationConfig.free_base())
              for _ in range(2)]
    for x, robot in zip([0.0, 0.26], robots):
        robot.reset_root([x, 0.0, 0.1])
    return w, robots


def write_per_robot(hx, world, robot):
    robot.set_root_state([1.0, 0.0, 0.3], [0, 0, 0, 1], [0, 0, 0], [0, 0, 0])
    robot.set_dof_state(np.zeros(1, np.float32), np.zeros(1, np.float32))


def write_batched(hx, world, robot):
    system = hx.physics.PhysicsGpuSystem(world, hx.physics.GpuPhysicsConfig(cuda_device_id=-1))
    system.init()  # steps once: the robot stays frozen
    system.fetch_articulation_link_pose()
    links = np.asarray(system.articulation_link_data())
    links[1, 0, 0:7] = [1.0, 0.0, 0.3, 0, 0, 0, 1]
    system.apply_articulation_root_pose()
    system.fetch_articulation_joint_positions()
    np.asarray(system.articulation_joint_positions())[1] = 0.0
    system.apply_articulation_joint_positions()


@pytest.mark.parametrize("write", [write_per_robot, write_batched], ids=["per_robot", "batched"])
def test_a_blown_up_robot_warns_once_stays_frozen_and_steps_again_once_written_finite(hx, capfd, world, write):
    w, (steady, wild) = world
    for _ in range(5):
        w.step()
    capfd.readouterr()
    wild.set_dof_state(np.zeros(1, np.float32), np.full(1, 3e38, np.float32))
    for _ in range(30):
        w.step()
    err = capfd.readouterr().err
    assert len(re.findall("Warning:", err)) == 1, err
    assert "Warning: articulation 1 (root link 'base') turned non-finite in step 6:" in err
    assert not (np.abs(wild.get_dof_positions()) <= 1e10).all()
    assert wild.get_dof_velocities().tolist() == [0.0]
    # The robot beside it rests as it did.
    assert np.isfinite(steady.get_link_positions()).all()
    assert steady.get_root_position()[2] == pytest.approx(0.1, abs=5e-3)

    write(hx, w, wild)
    for _ in range(120):
        w.step()
    assert capfd.readouterr().err == ""
    assert np.isfinite(wild.get_link_positions()).all()
    assert wild.get_root_position().tolist() == pytest.approx([1.0, 0.0, 0.1], abs=5e-3)


def random_robot(rng, bodies=40):
    """A free-base tree of `bodies` bodies, 1e-9 to 1e9 kg each, on hinges, slides and balls: robots like it blow up
    within a few steps under random drives and writes, as MuJoCo's do."""
    def body(index, depth):
        if index[0] >= bodies:
            return ""
        i = index[0]
        index[0] += 1
        mass = 10.0 ** rng.uniform(-9, 9)
        size = rng.uniform(0.02, 0.05)
        joint = "" if i == 0 else {
            0: f'<joint name="j{i}" type="hinge" axis="{" ".join(f"{v:.3f}" for v in rng.normal(size=3))}" '
               f'range="-1 1"/>',
            1: f'<joint name="j{i}" type="slide" axis="{" ".join(f"{v:.3f}" for v in rng.normal(size=3))}" '
               f'range="-0.1 0.1"/>',
            2: f'<joint name="j{i}" type="ball"/>'}[int(rng.integers(3))]
        pos = "0 0 0.8" if i == 0 else " ".join(f"{v:.3f}" for v in rng.uniform(-0.15, 0.15, 3))
        geom = [f'<geom type="sphere" size="{size:.4f}"/>',
                f'<geom type="box" size="{size:.4f} {size:.4f} {size / 2:.4f}"/>',
                f'<geom type="capsule" fromto="0 0 0 0 0 -{2 * size:.4f}" size="{size / 2:.4f}"/>'][int(rng.integers(3))]
        inertia = mass * size * size
        children = "".join(body(index, depth + 1) for _ in range(int(rng.integers(1, 4)) if depth < 6 else 0))
        return (f'<body name="b{i}" pos="{pos}">{joint}{geom}<inertial pos="0 0 0" mass="{mass:.6g}" '
                f'diaginertia="{inertia:.6g} {inertia:.6g} {inertia:.6g}"/>{children}</body>')

    index = [0]
    tree = body(index, 0)
    while index[0] < bodies:  # a shallow tree ran out of children: more under the root
        tree = tree[:-len("</body>")] + body(index, 1) + "</body>"
    return f'<mujoco model="random"><compiler angle="radian"/><worldbody>{tree}</worldbody></mujoco>'


@pytest.mark.parametrize("seed", range(12))
def test_random_heavy_and_light_robots_written_between_steps_never_crash_nor_blow_up_in_silence(hx, capfd, tmp_path,
                                                                                                 seed):
    rng = np.random.default_rng(seed)
    path = tmp_path / "robot.xml"
    path.write_text(random_robot(rng))
    config = hx.physics.PhysicsConfig.z_up()
    config.cpu_dispatcher_threads = 1 + 3 * (seed % 2)
    world = hx.physics.PhysicsWorld(config)
    world.add_default_ground()
    desc = hx.asset.MJCFLoader.parse(str(path)).articulation
    template = hx.physics.ArticulationTemplate.create(desc, hx.physics.ArticulationConfig.free_base())
    robot = hx.physics.Articulation.build_from_template(world, template, hx.physics.ArticulationConfig.free_base())
    n = robot.num_dofs()
    robot.set_kps(rng.uniform(0, 200, n).astype(np.float32))
    robot.set_kds(rng.uniform(0, 5, n).astype(np.float32))
    system = hx.physics.PhysicsGpuSystem(world, hx.physics.GpuPhysicsConfig(cuda_device_id=-1))
    system.init()
    targets, positions = np.asarray(system.articulation_target_joint_positions()), np.asarray(
        system.articulation_joint_positions())
    velocities, links = np.asarray(system.articulation_joint_velocities()), np.asarray(system.articulation_link_data())
    warned = capfd.readouterr().err.count("turned non-finite in step")  # init() steps once

    def batched(view, values, apply):
        view[0] = values
        apply()

    def root_pose():
        system.fetch_articulation_link_pose()
        links[0, 0, 0:7] = [*rng.uniform(-1, 1, 2), 0.8, 0, 0, 0, 1]
        system.apply_articulation_root_pose()

    def root_velocity():
        system.fetch_articulation_link_vel()
        links[0, 0, 7:13] = rng.uniform(-1, 1, 6)
        system.apply_articulation_root_vel()

    def uniform(bound):
        return rng.uniform(-bound, bound, n).astype(np.float32)

    writes = [
        lambda: batched(targets, uniform(0.5), system.apply_articulation_target_joint_positions),
        lambda: batched(positions, uniform(0.5), system.apply_articulation_joint_positions),
        lambda: batched(velocities, uniform(1.0), system.apply_articulation_joint_velocities),
        lambda: robot.set_dof_state(uniform(0.5), uniform(1.0)),
        lambda: robot.reset_root([*rng.uniform(-1, 1, 2), 0.8]),
        lambda: robot.set_root_state([*rng.uniform(-1, 1, 2), 0.8], [0, 0, 0, 1], rng.uniform(-1, 1, 3),
                                     rng.uniform(-1, 1, 3)),
        root_pose,
        root_velocity,
    ]
    for _ in range(40):
        writes[int(rng.integers(len(writes)))]()
        world.step()
        warned += capfd.readouterr().err.count("turned non-finite in step")
        state = np.concatenate(
            [robot.get_dof_positions(), robot.get_dof_velocities(), robot.get_link_positions().ravel()])
        # A state that blew up was reported by the step that did it, or an earlier one (frozen since).
        assert (np.abs(state) <= 1e10).all() or warned > 0
