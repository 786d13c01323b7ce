"""Pose a robot in the App and write the view as a PNG.

Shows the project's own quadruped (assets/robots/quadruped), or any URDF given as argument, as one mesh prim per
body standing on a ground plane (Z up) under the App's default light, at its zero pose or with one joint turned.
Needs no display:

    python examples/python/render_robot.py out.png [robot.urdf] [--joint NAME --angle DEGREES]
                                           [--width 320] [--height 240]
"""
import argparse
import math
import os
import pathlib
import sys

import numpy as np

import _halvex as hx


def shipped_robot():
    """The quadruped under HALVEX_ASSETS_ROOT (set by an installed module), else in this checkout's assets."""
    root = os.environ.get("HALVEX_ASSETS_ROOT") or pathlib.Path(__file__).resolve().parents[2] / "assets"
    return str(pathlib.Path(root) / "robots/quadruped/halvex_quadruped.urdf")


def quat_multiply(a, b):
    """Hamilton product of two x, y, z, w quaternions."""
    av, aw, bv, bw = a[:3], a[3], b[:3], b[3]
    return np.append(aw * bv + bw * av + np.cross(av, bv), aw * bw - av.dot(bv))


def turn_joint(visual, urdf_path, joint_name, degrees):
    """Turns the named joint by `degrees` about its axis, on top of the body's zero-pose rotation."""
    desc = hx.asset.URDFLoader.load(urdf_path)
    for body, joints in desc.joints.items():
        for joint in joints:
            if joint.name == joint_name:
                axis = np.array([joint.axis.x, joint.axis.y, joint.axis.z], np.float64)
                half = math.radians(degrees) / 2
                turn = np.append(math.sin(half) * axis / np.linalg.norm(axis), math.cos(half))
                rest = visual.state().rotation(body)
                visual.set_joint_rotation(body, quat_multiply(np.array([rest.x, rest.y, rest.z, rest.w]), turn))
                return
    names = sorted(j.name for joints in desc.joints.values() for j in joints)
    raise SystemExit(f"render_robot: {urdf_path} has no joint {joint_name!r} (joints: {', '.join(names)})")


def lowest_point(prims):
    """The lowest world Z of the prims' mesh vertices (0 when there are none)."""
    lowest = math.inf
    for prim in prims:
        mesh = prim.get_mesh_data()
        if mesh is None or len(mesh.positions) == 0:
            continue
        world = np.asarray(prim.compute_world_matrix(), np.float64)
        points = np.asarray(mesh.positions, np.float64) @ world[:3, :3].T + world[:3, 3]
        lowest = min(lowest, points[:, 2].min())
    return 0.0 if lowest == math.inf else lowest


def frame_camera(camera, height):
    """Looks at a robot standing `height` metres tall at the origin from the front right and above."""
    target = np.array([0.0, 0.0, 0.5 * height])
    eye = target + max(1.2, 4.0 * height) * np.array([0.9, -1.0, 0.55]) / np.linalg.norm([0.9, -1.0, 0.55])
    camera.set_camera_pos(hx.Vec3(*eye))
    camera.set_target_pos(hx.Vec3(*target))


def build_scene(app, urdf_path, joint=None, degrees=0.0):
    """Defines the robot and a ground plane; returns what must live while the scene is drawn."""
    scene = app.get_scene()
    visual = hx.animation.ArticulationVisual.from_urdf(urdf_path, scene)
    # Stand the zero pose on the ground: the root goes up by the depth of its lowest point.
    visual.apply_pose()
    height = -lowest_point(visual.render_prims())
    visual.set_root_translation(hx.Vec3(0.0, 0.0, height))
    if joint is not None:
        turn_joint(visual, urdf_path, joint, degrees)
    visual.apply_pose()

    body = hx.PBRMaterial().set_base_color(hx.Vec4(0.9, 0.35, 0.1, 1.0))  # orange, apart from the grey ground
    ground = hx.PBRMaterial().load_from_preset(hx.PBRMaterialType.GRAY_CARD)
    for prim in visual.render_prims():
        app.add_renderable(body, prim)
    plane = scene.define_prim("/ground", hx.scene.PrimType.MESH)
    plane.set_mesh_data(hx.geometry.create_plane_data(20.0, hx.UpAxis.Z))
    app.add_renderable(ground, plane)

    frame_camera(app.get_camera(), height)
    return visual, body, ground


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="PNG file to write")
    parser.add_argument("urdf", nargs="?", default=None, help="robot to show (default: the shipped quadruped)")
    parser.add_argument("--joint", help="name of a joint to turn")
    parser.add_argument("--angle", type=float, default=30.0, help="turn of --joint in degrees (default 30)")
    parser.add_argument("--width", type=int, default=320)
    parser.add_argument("--height", type=int, default=240)
    args = parser.parse_args(argv)
    urdf_path = args.urdf or shipped_robot()

    app = hx.App()
    app.initialize(args.width, args.height, hide_ui=True, up_axis=hx.UpAxis.Z, headless=True)
    app.set_gamma(1.0)
    app.set_background_color((0.05, 0.07, 0.1, 1.0))
    kept = build_scene(app, urdf_path, args.joint, args.angle)
    app.render_frame_once()
    if not app.write_pixels_png(args.output):
        print(f"render_robot: could not write {args.output}", file=sys.stderr)
        return 1
    del kept
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
