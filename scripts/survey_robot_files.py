#!/usr/bin/env python3
"""Loads every URDF and MJCF file below the given directories through _halvex.

Each file is imported in a child process with a timeout (so a crash or a hang
is recorded, not suffered), built as an articulation in a Z-up physics world
with a ground and stepped; the outcome per file is one of ok, diagnostics
(imported with warnings), exception, build (the articulation was refused or
went non-finite), crash or hang. With --mujoco-python, a second interpreter
that has the `mujoco` package loads each MJCF file as well, and its body and
degree-of-freedom counts and total mass (of the first top-level body's
subtree, the part that is imported) are set beside ours; where the bodies
agree, "mass_ratio" is our built articulation's mass over MuJoCo's, and the
summary counts the files within 1 %. --mujoco-mesh-inertia makes MuJoCo weigh
meshes another way (ours are the exact solids their closed meshes bound).

  .venv/bin/python scripts/survey_robot_files.py --mujoco-python OTHER/python DIR... > survey.jsonl

Writes one JSON line per file on standard output and a summary on standard
error. _halvex is found through PYTHONPATH (build/release/python).
"""
import argparse
import collections
import concurrent.futures
import json
import math
import os
import pathlib
import subprocess
import sys


def robot_kind(path):
    """'urdf', 'mjcf' or None, from the file's first element."""
    try:
        head = path.read_bytes()[:4096].decode("utf-8", "replace")
    except OSError:
        return None
    for tag, kind in (("<robot", "urdf"), ("<mujoco", "mjcf")):
        if tag in head:
            return kind
    return None


def halvex_worker(path, kind, steps):
    import _halvex as hx

    loader = hx.asset.URDFLoader if kind == "urdf" else hx.asset.MJCFLoader
    result = loader.parse(path)
    desc = result.articulation
    tree = desc.skeleton_tree
    report = {
        "bodies": tree.num_joints(),
        "dofs": sum(len(axes) for axes in desc.joints.values()),
        "warnings": list(result.diagnostics.warnings),
    }
    p = hx.physics
    world = p.PhysicsWorld(p.PhysicsConfig.z_up())
    world.add_default_ground()
    free = kind == "mjcf" and mjcf_root_is_free(path)
    config = p.ArticulationConfig.free_base() if free else p.ArticulationConfig.fixed_base()
    try:
        robot = p.Articulation.build(world, desc, config)
    except Exception as e:  # noqa: BLE001 - recorded, the import itself succeeded
        report["build_error"] = f"{type(e).__name__}: {e}"
        return report
    report["links"] = robot.num_links()
    report["sim_dofs"] = robot.num_dofs()
    report["mass"] = robot.calc_mass()
    for _ in range(steps):
        world.step()
    positions = [float(v) for v in robot.get_link_positions()]
    report["finite"] = all(math.isfinite(v) for v in positions)
    return report


def mjcf_root_is_free(path):
    import xml.etree.ElementTree as ET

    root = ET.parse(path).getroot()
    body = root.find("worldbody/body")
    if body is None:
        return False
    return body.find("freejoint") is not None or any(j.get("type") == "free" for j in body.findall("joint"))


def mujoco_worker(path, mesh_inertia=None):
    """MuJoCo's counts for the first top-level body's subtree and for all bodies.

    mesh_inertia ("exact", "convex", "legacy", "shell") sets how MuJoCo weighs
    every mesh; a model it then refuses (an exact mesh must be closed and
    consistently wound) is compiled as written, and "mesh_inertia" says which
    was used.
    """
    import mujoco

    used = "as written"
    model = None
    if mesh_inertia:
        spec = mujoco.MjSpec.from_file(path)
        for mesh in spec.meshes:
            mesh.inertia = getattr(mujoco.mjtMeshInertia, "mjMESH_INERTIA_" + mesh_inertia.upper())
        try:
            model = spec.compile()
            used = mesh_inertia
        except ValueError:
            model = None
    if model is None:
        model = mujoco.MjModel.from_xml_path(path)
    dofs_of = {0: 0, 1: 3, 2: 1, 3: 1}  # free (not a description axis), ball, slide, hinge
    subtree = [b for b in range(1, model.nbody) if model.body_rootid[b] == 1]
    joints = [j for j in range(model.njnt) if model.body_rootid[model.jnt_bodyid[j]] == 1]
    dofs = sum(dofs_of[int(model.jnt_type[j])] for j in joints)
    mass = float(sum(model.body_mass[b] for b in subtree))
    return {"bodies": len(subtree), "dofs": dofs, "all_bodies": model.nbody - 1, "mass": mass, "mesh_inertia": used}


def run_child(python, args, timeout, env):
    try:
        done = subprocess.run([python, __file__, *args], capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return "hang", None, ""
    if done.returncode < 0:
        return "crash", None, done.stderr[-2000:]
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        return "exception", None, (done.stderr.strip().splitlines() or [""])[-1]
    return "done", json.loads(lines[-1]), ""


def survey(args):
    found = (f for d in args.dirs for f in pathlib.Path(d).rglob("*") if f.suffix.lower() in (".urdf", ".xml"))
    files = sorted({f.resolve() for f in found})
    counts = collections.Counter()
    env = dict(os.environ)
    jobs = [(f, kind) for f in files if (kind := robot_kind(f)) is not None]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for entry in pool.map(lambda job: survey_file(*job, args, env), jobs):
            counts[f"{entry['kind']} {entry['status']}"] += 1
            counts[f"{entry['kind']} count_mismatch"] += entry.get("count_mismatch", False)
            if "mass_ratio" in entry:
                counts["mjcf mass compared"] += 1
                counts["mjcf mass within 1%"] += abs(entry["mass_ratio"] - 1.0) <= 0.01
            print(json.dumps(entry), flush=True)
    for key in sorted(counts):
        print(f"{key}: {counts[key]}", file=sys.stderr)


def survey_file(f, kind, args, env):
    status, report, error = run_child(sys.executable, ["--worker", kind, str(f), str(args.steps)], args.timeout, env)
    entry = {"file": str(f), "kind": kind}
    if status == "done":
        if report.get("build_error") or report.get("finite") is False:
            status = "build"
        else:
            status = "diagnostics" if report["warnings"] else "ok"
        entry.update(report)
    else:
        entry["error"] = error
    if kind == "mjcf" and args.mujoco_python:
        mj_args = ["--mujoco", str(f)] + ([args.mujoco_mesh_inertia] if args.mujoco_mesh_inertia else [])
        mj_status, mj, mj_error = run_child(args.mujoco_python, mj_args, args.timeout, env)
        entry["mujoco"] = mj if mj_status == "done" else {"error": mj_status + ": " + str(mj_error)[:300]}
        if mj and report and (mj["bodies"], mj["dofs"]) != (report["bodies"], report["dofs"]):
            entry["count_mismatch"] = True
        # Masses compare only where the articulation was built from the same bodies.
        if mj and report and "mass" in report and mj["bodies"] == report["bodies"] and mj["mass"] > 0:
            entry["mass_ratio"] = report["mass"] / mj["mass"]
    entry["status"] = status
    return entry


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        print(json.dumps(halvex_worker(sys.argv[3], sys.argv[2], int(sys.argv[4]))))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--mujoco":
        print(json.dumps(mujoco_worker(*sys.argv[2:4])))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dirs", nargs="+", help="directories searched for .urdf and .xml files")
    parser.add_argument("--mujoco-python", help="interpreter with the mujoco package, for count comparison")
    parser.add_argument("--mujoco-mesh-inertia", choices=("exact", "convex", "legacy", "shell"),
                        help="how MuJoCo weighs meshes; without it, as each file says (MuJoCo 4.0 defaults to "
                        "'legacy', which sums unsigned tetrahedra and so overweighs non-convex meshes)")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds per file and interpreter")
    parser.add_argument("--jobs", type=int, default=4, help="files surveyed at once")
    parser.add_argument("--steps", type=int, default=100, help="physics steps after the build")
    survey(parser.parse_args())


if __name__ == "__main__":
    main()
