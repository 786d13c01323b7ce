"""examples/python/retarget_bvh.py against the C++ retarget_bvh example on the corpus walk."""
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest
from conftest import CORPUS, SOURCE_DIR

BVH = CORPUS / "bvh/scaled_131_02.bvh"
ROBOT = CORPUS / "urdf/simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid.urdf"
JOINT_MAP = SOURCE_DIR / "examples/retarget_bvh/cmu_to_simple_humanoid.txt"
SCRIPT = SOURCE_DIR / "examples/python/retarget_bvh.py"
CPP_EXAMPLE = os.path.join(os.environ.get("HALVEX_BINARY_DIR", ""), "examples/retarget_bvh/retarget_bvh")


@pytest.fixture(scope="module")
def example():
    if not (BVH.is_file() and ROBOT.is_file()):
        pytest.skip(f"the third-party corpus is not at {CORPUS}")
    sys.path.insert(0, str(SCRIPT.parent))
    try:
        import retarget_bvh
    finally:
        sys.path.remove(str(SCRIPT.parent))
    return retarget_bvh


def read_csv(path):
    with open(path, encoding="utf-8") as text:
        header = text.readline().rstrip("\n").split(",")
    return header, np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)


SUMMARY = re.compile(r"^IK: 240 frames, (\d+) stopped early \(-1, line search failed\); before the joint limits "
                     r"effector residual median (\S+) mm, worst (\S+) mm$")
WRITTEN = re.compile(r"^Motion within the joint limits \(as written\): effector residual median (\S+) mm, "
                     r"worst (\S+) mm$")


def csv_residuals(hx, example, csv_path, problem):
    """Each effector's distance (m) to its target in the motion a CSV holds, frame by frame through the mapper's
    pose of its q and the engine's global transforms, [F, K]."""
    robot = example.load_robot(str(ROBOT))
    mapper = hx.animation.ArticulationMotionMapper(hx.animation.ArticulationCoordinateLayout.from_data(robot, True))
    _, q = read_csv(csv_path)
    targets, joints, offsets = problem["targets"], problem["effector_joints"], problem["effector_offsets"]
    errors = np.zeros(targets.shape[:2])
    for f, row in enumerate(q.astype(np.float32)):
        transforms = mapper.to_skeleton_state(row).compute_global_transforms()
        for k, (joint, offset) in enumerate(zip(joints, offsets)):
            t = transforms[joint]
            point = np.asarray(t.translation, np.float64) + np.asarray(t.rotation * offset.tolist(), np.float64)
            errors[f, k] = np.linalg.norm(point - targets[f, k])
    return errors


def test_csv_equals_the_cpp_examples_and_the_solve_is_summed_up(example, hx, tmp_path):
    if not os.path.isfile(CPP_EXAMPLE):
        pytest.skip("the C++ retarget_bvh example is not built (HALVEX_BINARY_DIR)")
    subprocess.run([CPP_EXAMPLE, BVH, ROBOT, JOINT_MAP, tmp_path / "cpp", "--frames", "240"],
                   check=True, capture_output=True, timeout=120)
    python_csv = tmp_path / "python.csv"
    run = subprocess.run([sys.executable, SCRIPT, BVH, ROBOT, JOINT_MAP, python_csv, "--frames", "240"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    summary, written, wrote = run.stdout.splitlines()
    assert wrote == f"Wrote 240 frames to {python_csv}"
    # The C++ example's settings: every frame converges, the effectors within millimetres of their targets.
    m = SUMMARY.match(summary)
    assert m, summary
    assert int(m[1]) == 0 and float(m[2]) < 5.0 and float(m[3]) < 20.0, summary
    # What is printed for the written motion is what the CSV holds: the limits, applied after the unconstrained
    # solve, move effectors further off.
    m = WRITTEN.match(written)
    assert m, written
    human = hx.asset.BVHLoader.load_motion(str(BVH), 1.0, False)
    problem = example.build_problem(human, example.load_robot(str(ROBOT)), example.read_joint_map(str(JOINT_MAP)),
                                    240)
    errors = csv_residuals(hx, example, python_csv, problem)
    assert (m[1], m[2]) == (f"{1e3 * np.median(errors):.1f}", f"{1e3 * errors.max():.1f}"), written
    assert float(m[2]) > float(SUMMARY.match(summary)[3]), (summary, written)
    cpp_header, cpp_q = read_csv(tmp_path / "cpp/robot_motion.csv")
    header, q = read_csv(python_csv)
    assert header == cpp_header and header[:7] == [f"$free_root{s}" for s in example.FREE_SUFFIXES]
    assert q.shape == cpp_q.shape == (240, 36)
    # The weak pull leaves the optimum flat: float32 rounding of the targets moves some joints by up to 1e-4 rad.
    np.testing.assert_allclose(q, cpp_q, rtol=0, atol=5e-4)


def test_the_ik_defaults_leave_frames_unsolved_that_the_retarget_settings_solve(example, hx):
    human = hx.asset.BVHLoader.load_motion(str(BVH), 1.0, False)
    p = example.build_problem(human, example.load_robot(str(ROBOT)), example.read_joint_map(str(JOINT_MAP)), 240)
    _, default_residuals, default_iterations = example.solve(p)
    _, residuals, iterations = example.solve(p, **example.RETARGET_IK)
    assert (default_iterations == -1).sum() > 100 and np.median(default_residuals) > 0.01
    assert (iterations == -1).sum() == 0 and np.median(residuals) < 0.005
    assert example.summary(residuals, iterations).startswith("IK: 240 frames, 0 stopped early")


def test_another_thread_runs_during_the_ik_batch(example, hx):
    human = hx.asset.BVHLoader.load_motion(str(BVH), 1.0, False)
    robot = example.load_robot(str(ROBOT))
    p = example.build_problem(human, robot, example.read_joint_map(str(JOINT_MAP)), -1)
    count, stop = [0], threading.Event()

    def counter():
        while not stop.is_set():
            count[0] += 1

    thread = threading.Thread(target=counter)
    thread.start()
    try:
        before = count[0]
        solved = hx.animation.solve_full_body_ik_batch(p["start"], p["targets"], p["effector_joints"],
                                                       p["effector_offsets"], p["control_joints"], p["control_axes"])
        during = count[0] - before
    finally:
        stop.set()
        thread.join()
    assert solved[0].num_frames() == 1248
    assert during > 1000


@pytest.mark.parametrize("line, message", [
    ("Hips BODY root", "expected '<human path> <robot body> <root|bone|rigid> <yes|no> [start angle]'"),
    ("Hips BODY hinge yes", "expected '<human path> <robot body> <root|bone|rigid> <yes|no> [start angle]'"),
    ("Hips BODY root yes nan", "start angle 'nan' is not a finite number"),
    ("Hips BODY bone yes", "the first entry must be the root"),
])
def test_joint_map_refusals(example, tmp_path, line, message):
    path = tmp_path / "map.txt"
    path.write_text("# comment\n" + line + "\n")
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]").replace("|", r"\|")):
        example.read_joint_map(str(path))


@pytest.mark.parametrize("human, message", [
    (False, "joint map: the robot has no body or site 'l_wirst'; nearest: 'l_wrist', 'r_wrist', 'l_ankle'"),
    (True, "joint map: the motion has no joint at path 'Hips/LHipJoint/LeftHp'; nearest: 'Hips/LHipJoint/LeftHip', "
           "'Hips/RHipJoint/RightHip', 'Hips/LHipJoint'"),
])
def test_a_missing_name_is_named_with_the_nearest_that_exist(example, hx, human, message):
    joint_map = example.read_joint_map(str(JOINT_MAP))
    path, body, kind, effector, angle = joint_map[-1]
    joint_map[-1] = ("Hips/LHipJoint/LeftHp", body, kind, effector, angle) if human else (path, "l_wirst", kind,
                                                                                          effector, angle)
    motion = hx.asset.BVHLoader.load_motion(str(BVH), 1.0, False)
    with pytest.raises(ValueError) as refused:
        example.build_problem(motion, example.load_robot(str(ROBOT)), joint_map, 1)
    assert str(refused.value) == message
