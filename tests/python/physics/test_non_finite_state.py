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
