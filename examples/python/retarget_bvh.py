"""Retarget a BVH capture onto a URDF or MJCF humanoid by full-body IK, from Python.

    python retarget_bvh.py <motion.bvh> <robot.urdf|robot.xml> <joint map> <output.csv> [--frames N]

The same pipeline as the C++ example in examples/retarget_bvh (its retargeting.h
explains each step): targets in the robot's Z-up frame at the robot's own segment
lengths, one IK control per hinged body plus the base orientation, the batch IK
solve with the C++ example's settings (RETARGET_IK), then the joint-space fit
within the joint limits. The solve itself is unconstrained: the limits are
applied after it, which moves the effectors off what the solve reached. Writes
the robot's q per frame as CSV, headed by the layout's joint names, and prints
the solve's summary (frames whose solve stopped early, median and worst
effector residual of its answer), the residuals of the written motion (within
the limits) and where the CSV went.
"""
import argparse
import os
import sys

import numpy as np

import _halvex as hx

FREE_SUFFIXES = (".x", ".y", ".z", ".qw", ".qx", ".qy", ".qz")
# The IK settings of the C++ example (retargeting.h says why): a weak pull towards the start pose (the default 0.01
# holds a bent knee centimetres off its target), a gradient tolerance the line search can reach (at the default 1e-9
# it stalls at rounding level and reports -1), and a longer history for the badly conditioned problem.
RETARGET_IK = dict(history_size=24, epsilon=1e-7, regularization_weight=1e-4)
BALL_SUFFIXES = (".qw", ".qx", ".qy", ".qz")


# Quaternions are (w, x, y, z) float64 rows; the engine's arrays are float32.
def quat_mul(a, b):
    aw, ax, ay, az = a[..., 0], a[..., 1], a[..., 2], a[..., 3]
    bw, bx, by, bz = b[..., 0], b[..., 1], b[..., 2], b[..., 3]
    return np.stack([aw * bw - ax * bx - ay * by - az * bz, aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx, aw * bz + ax * by - ay * bx + az * bw], axis=-1)


def quat_conj(q):
    return q * np.array([1.0, -1.0, -1.0, -1.0])


def quat_matrix(q):
    q = q / np.linalg.norm(q, axis=-1, keepdims=True)
    w, x, y, z = q[..., 0], q[..., 1], q[..., 2], q[..., 3]
    return np.stack([np.stack([1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)], -1),
                     np.stack([2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)], -1),
                     np.stack([2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)], -1)], -2)


def matrix_quat(m):
    """The unit quaternion of a rotation matrix, w >= 0 (Shepperd's method)."""
    trace = np.trace(m)
    if trace > 0:
        s = 2.0 * np.sqrt(1.0 + trace)
        q = np.array([0.25 * s, (m[2, 1] - m[1, 2]) / s, (m[0, 2] - m[2, 0]) / s, (m[1, 0] - m[0, 1]) / s])
    else:
        i = int(np.argmax(np.diag(m)))
        j, k = (i + 1) % 3, (i + 2) % 3
        s = 2.0 * np.sqrt(1.0 + m[i, i] - m[j, j] - m[k, k])
        q = np.zeros(4)
        q[0] = (m[k, j] - m[j, k]) / s
        q[1 + i] = 0.25 * s
        q[1 + j] = (m[j, i] + m[i, j]) / s
        q[1 + k] = (m[k, i] + m[i, k]) / s
    return q if q[0] >= 0 else -q


def axis_angle_quat(axis, angle):
    axis = np.asarray(axis, dtype=np.float64)
    axis = axis / np.linalg.norm(axis)
    return np.concatenate([[np.cos(angle / 2)], np.sin(angle / 2) * axis])


def read_joint_map(path):
    """Rows of (human path, robot body, kind, effector, start angle); the C++ example's format."""
    entries = []
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) not in (4, 5) or words[2] not in ("root", "bone", "rigid") or words[3] not in ("yes", "no"):
                raise ValueError(f"{path}:{number}: expected '<human path> <robot body> <root|bone|rigid> <yes|no> "
                                 f"[start angle]'")
            angle = float(words[4]) if len(words) == 5 else 0.0
            if not np.isfinite(angle):
                raise ValueError(f"{path}:{number}: start angle '{words[4]}' is not a finite number")
            entries.append((words[0], words[1], words[2], words[3] == "yes", angle))
    if not entries or entries[0][2] != "root":
        raise ValueError(f"{path}: the first entry must be the root")
    return entries


def edit_distance(a, b):
    """Levenshtein distance of two strings."""
    row = list(range(len(a) + 1))
    for j in range(1, len(b) + 1):
        diagonal, row[0] = row[0], j
        for i in range(1, len(a) + 1):
            diagonal, row[i] = row[i], min(row[i] + 1, row[i - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
    return row[len(a)]


def nearest_text(asked, existing, count=3):
    """The names of `existing` nearest to `asked` by edit distance (ties by name) as "; nearest: 'a', 'b', 'c'"."""
    nearest = sorted(set(existing), key=lambda name: (edit_distance(asked, name), name))[:count]
    return "; nearest: " + ", ".join(f"'{name}'" for name in nearest) if nearest else ""


def load_robot(path):
    extension = os.path.splitext(path)[1].lower()
    if extension == ".urdf":
        return hx.asset.URDFLoader.load(path, 1.0, "DFS", "z_up_x_forward")
    if extension in (".xml", ".mjcf"):
        return hx.asset.MJCFLoader.load(path, 1.0, "DFS", "z_up_x_forward")
    raise ValueError(f"robot file '{path}': extension '{extension}' is not .urdf, .xml or .mjcf")


def zero_pose_globals(tree):
    """World positions [J, 3] and rotations [J, 4] (wxyz) of a tree's bind pose."""
    rotations = np.array([tree.local_rotation(j).to_wxyz() for j in range(tree.num_joints())], dtype=np.float32)
    state = hx.animation.SkeletonState.from_rotation_and_root_translation(
        tree, rotations, np.asarray(tree.local_translation(0), dtype=np.float32))
    transforms = state.compute_global_transforms()
    return (np.array([np.asarray(t.translation) for t in transforms], dtype=np.float64),
            np.array([t.rotation.to_wxyz() for t in transforms], dtype=np.float64))


def build_problem(human, robot, joint_map, max_frames):
    ht, rt = human.skeleton_tree, robot.skeleton_tree
    names, parents = ht.node_names(), ht.parent_indices()
    paths: list[str] = []
    for j, name in enumerate(names):
        paths.append(name if parents[j] < 0 else paths[parents[j]] + "/" + name)
    robot_names = rt.node_names()
    sites = robot.sites

    # Each entry: human joint, robot body, the point's offset in that body, map parent entry.
    entries: list[tuple[int, int, np.ndarray, int]] = []
    entry_of_human: dict[int, int] = {}
    for i, (human_path, body_name, kind, _, _) in enumerate(joint_map):
        if human_path not in paths:
            raise ValueError(f"joint map: the motion has no joint at path '{human_path}'"
                             + nearest_text(human_path, paths))
        h = paths.index(human_path)
        if body_name in robot_names:
            body, offset = robot_names.index(body_name), np.zeros(3)
        elif body_name in sites:
            body, offset = sites[body_name].body_index, np.asarray(sites[body_name].pos, dtype=np.float64)
        else:
            raise ValueError(f"joint map: the robot has no body or site '{body_name}'"
                             + nearest_text(body_name, robot_names + list(sites)))
        parent = -1
        a = parents[h]
        while i > 0 and a >= 0:
            if a in entry_of_human:
                parent = entry_of_human[a]
                break
            a = parents[a]
        if i > 0 and (kind == "root" or parent < 0):
            raise ValueError(f"joint map: '{human_path}' needs a mapped ancestor listed before it")
        entry_of_human[h] = i
        entries.append((h, body, offset, parent))

    frames = human.num_frames() if max_frames < 0 else min(max_frames, human.num_frames())
    to_robot = (hx.utils.coordinate_conversion_matrix("y_up_z_forward", "z_up_x_forward")).astype(np.float64)
    human_bind_pos, human_bind_rot = zero_pose_globals(ht)
    robot_bind_pos, robot_bind_rot = zero_pose_globals(rt)
    point_bind = np.array([robot_bind_pos[b] + quat_matrix(robot_bind_rot[b]) @ off for _, b, off, _ in entries])

    def segment(i):
        return point_bind[i] - point_bind[entries[i][3]]

    lowest = int(np.argmin(point_bind[:, 2]))
    robot_leg = human_leg = np.float64(0.0)
    i = lowest
    while entries[i][3] >= 0:
        robot_leg += np.linalg.norm(segment(i))
        human_leg += np.linalg.norm(human_bind_pos[entries[i][0]] - human_bind_pos[entries[entries[i][3]][0]])
        i = entries[i][3]
    leg_ratio = robot_leg / human_leg

    effectors = [(entries[i][1], entries[i][2]) for i, row in enumerate(joint_map) if row[3]]

    # Controls: the base orientation on three axes, then each hinged body's hinges in the parent frame, the
    # outermost last (the mapper composes them the other way round).
    layout = hx.animation.ArticulationCoordinateLayout.from_data(robot, False)
    hinges: dict[int, list[np.ndarray]] = {}
    for block in layout.blocks:
        if block.type != hx.animation.ArticulationCoordinateType.REVOLUTE:
            raise ValueError(f"robot joint '{block.joint_name}' is not a hinge; the retarget drives hinges only")
        axis = quat_matrix(np.float64(rt.local_rotation(block.body_index).to_wxyz())) @ np.asarray(block.axis)
        hinges.setdefault(block.body_index, []).insert(0, axis)
    control_joints, control_axes = [0, 0, 0], [np.eye(3)[k] for k in range(3)]
    for body in sorted(b for b in hinges if b > 0):
        control_joints += [body] * len(hinges[body])
        control_axes += hinges[body]

    start_rotations = np.array([rt.local_rotation(j).to_wxyz() for j in range(rt.num_joints())], dtype=np.float64)
    for i, row in enumerate(joint_map):
        if row[4] != 0.0:
            body = entries[i][1]
            axis = np.asarray(robot.joints[body][0].axis)
            start_rotations[body] = quat_mul(start_rotations[body], axis_angle_quat(axis, row[4]))

    positions = human.global_positions()[:frames].astype(np.float64)
    rotations = human.global_rotations_wxyz()[:frames].astype(np.float64)
    targets, roots, starts = [], [], []
    for f in range(frames):
        h = leg_ratio * positions[f] @ to_robot.T

        def turn(joint):
            return to_robot @ quat_matrix(quat_mul(rotations[f, joint], quat_conj(human_bind_rot[joint]))) @ to_robot.T

        target = [np.zeros(3)] * len(entries)
        for i, (hj, _, _, parent) in enumerate(entries):
            if parent < 0:
                target[i] = h[hj]
                continue
            bone = h[hj] - h[entries[parent][0]]
            if joint_map[i][2] == "bone" and np.linalg.norm(bone) > 1e-6:
                target[i] = target[parent] + bone / np.linalg.norm(bone) * np.linalg.norm(segment(i))
            else:
                target[i] = target[parent] + turn(entries[parent][0]) @ segment(i)
        targets.append([target[i] for i, row in enumerate(joint_map) if row[3]])
        base = matrix_quat(turn(entries[0][0]))
        roots.append(target[0] - quat_matrix(base) @ (point_bind[0] - robot_bind_pos[0]))
        frame_rotations = start_rotations.copy()
        frame_rotations[0] = quat_mul(base, start_rotations[0])
        starts.append(frame_rotations)

    start = hx.animation.SkeletonMotion.from_arrays(rt, np.asarray(roots, np.float32), np.asarray(starts, np.float32),
                                                   human.fps(), human.motion_name())
    return dict(start=start, targets=np.asarray(targets, np.float32),
                effector_joints=np.asarray([e[0] for e in effectors], np.int32),
                effector_offsets=np.asarray([e[1] for e in effectors], np.float32),
                control_joints=np.asarray(control_joints, np.int32), control_axes=np.asarray(control_axes, np.float32))


def solve(problem, **settings):
    """The batch IK of a problem: (solved SkeletonMotion, effector residuals [F, K] in m, iterations [F])."""
    solved, _, residuals, iterations = hx.animation.solve_full_body_ik_batch(
        problem["start"], problem["targets"], problem["effector_joints"], problem["effector_offsets"],
        problem["control_joints"], problem["control_axes"], **settings)
    return solved, residuals, iterations


def residual_text(residuals):
    return (f"effector residual median {1e3 * float(np.median(residuals)):.1f} mm, "
            f"worst {1e3 * float(np.max(residuals)):.1f} mm")


def summary(residuals, iterations):
    """The solve in one line: frames whose solve stopped early, median and worst effector residual of its answer
    (before the joint limits)."""
    failed = int(np.count_nonzero(iterations == -1))
    return (f"IK: {len(iterations)} frames, {failed} stopped early (-1, line search failed); before the joint limits "
            + residual_text(residuals))


def motion_residuals(mapper, motion, problem):
    """Each effector's distance (m) to its target in a joint-space motion: forward kinematics of its q, [F, K]."""
    poses = mapper.to_skeleton_motion(motion)
    joints = problem["effector_joints"]
    positions = poses.global_positions()[:, joints].astype(np.float64)
    turns = quat_matrix(poses.global_rotations_wxyz()[:, joints].astype(np.float64))
    points = positions + (turns @ problem["effector_offsets"].astype(np.float64)[..., None])[..., 0]
    return np.linalg.norm(points - problem["targets"], axis=-1)


def retarget(bvh_path, robot_path, map_path, max_frames=-1):
    """The robot's joint-space motion (`ArticulationMotion`, within the joint limits) for a BVH capture, and two
    summary lines: the IK's (its answer, before the limits) and the written motion's residuals (within them)."""
    human = hx.asset.BVHLoader.load_motion(bvh_path, 1.0, False)
    robot = load_robot(robot_path)
    problem = build_problem(human, robot, read_joint_map(map_path), max_frames)
    solved, residuals, iterations = solve(problem, **RETARGET_IK)
    mapper = hx.animation.ArticulationMotionMapper(hx.animation.ArticulationCoordinateLayout.from_data(robot, True))
    motion = mapper.to_articulation_motion(solved, True).motion
    written = "Motion within the joint limits (as written): " + residual_text(motion_residuals(mapper, motion, problem))
    return motion, summary(residuals, iterations) + "\n" + written


def write_csv(path, motion):
    header = []
    for block in motion.layout.blocks:
        suffixes = ("",) if block.q_size == 1 else FREE_SUFFIXES if block.q_size == 7 else BALL_SUFFIXES
        header += [block.joint_name + suffix for suffix in suffixes]
    lines = [",".join(header)] + [",".join(f"{v:.7g}" for v in row) for row in np.asarray(motion.q)]
    temporary = path + ".part"
    try:
        with open(temporary, "w", encoding="utf-8", newline="\n") as out:
            out.write("\n".join(lines) + "\n")
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("motion")
    parser.add_argument("robot")
    parser.add_argument("joint_map")
    parser.add_argument("output")
    parser.add_argument("--frames", type=int, default=-1)
    args = parser.parse_args(argv)
    if args.frames == 0 or args.frames < -1:
        parser.error(f"--frames expects a positive integer, got {args.frames}")
    motion, solve_summary = retarget(args.motion, args.robot, args.joint_map, args.frames)
    write_csv(args.output, motion)
    print(solve_summary)
    print(f"Wrote {motion.num_frames()} frames to {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
