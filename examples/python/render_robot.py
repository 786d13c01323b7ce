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


def mesh_bounds(prims):
    """The world-space box (lower, upper corners) of the prims' mesh vertices; None when they have none."""
    lower, upper = np.full(3, math.inf), np.full(3, -math.inf)
    for prim in prims:
        mesh = prim.get_mesh_data()
        if mesh is None or len(mesh.positions) == 0:
            continue
        world = np.asarray(prim.compute_world_matrix(), np.float64)
        points = np.asarray(mesh.positions, np.float64) @ world[:3, :3].T + world[:3, 3]
        lower, upper = np.minimum(lower, points.min(axis=0)), np.maximum(upper, points.max(axis=0))
    return None if lower[0] == math.inf else (lower, upper)


def lowest_point(prims):
    """The lowest world Z of the prims' mesh vertices (0 when there are none)."""
    box = mesh_bounds(prims)
    return 0.0 if box is None else box[0][2]


# The camera looks at the robot's box from the front right and 22 degrees up, at the distance where every corner
# of the box falls inside the central 80 % of the image.
FRAME_DIRECTION = np.array([0.9, -1.0, 0.55]) / np.linalg.norm([0.9, -1.0, 0.55])
FRAME_FILL = 0.8


def frame_camera(camera, box, aspect):
    """Frames the world-space `box` (lower, upper corners) whole in an image of width/height `aspect`."""
    lower, upper = (np.asarray(c, np.float64) for c in box)
    centre = 0.5 * (lower + upper)
    forward = -FRAME_DIRECTION
    right = np.cross(forward, [0.0, 0.0, 1.0])
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    tan_y = FRAME_FILL * math.tan(math.radians(0.5 * camera.get_fov()))
    tan_x = tan_y * aspect
    distance = 0.0
    for corner in range(8):
        point = np.where([corner & 1, corner & 2, corner & 4], upper, lower)
        r = point - centre
        # A corner r from the centre lies at depth distance - r·back and must fit the view's half-angles there.
        depth = max(2.0 * camera.get_near_plane(), abs(r @ right) / tan_x, abs(r @ up) / tan_y)
        distance = max(distance, r @ FRAME_DIRECTION + depth)
    camera.set_camera_pos(hx.Vec3(*(centre + distance * FRAME_DIRECTION)))
    camera.set_target_pos(hx.Vec3(*centre))


def build_scene(app, urdf_path, aspect, joint=None, degrees=0.0):
    """Defines the robot and a ground plane, framed for an image of width/height `aspect`; returns what must live
    while the scene is drawn."""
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

    frame_camera(app.get_camera(), mesh_bounds(visual.render_prims()), aspect)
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
    kept = build_scene(app, urdf_path, args.width / args.height, args.joint, args.angle)
    app.render_frame_once()
    if not app.write_pixels_png(args.output):
        print(f"render_robot: could not write {args.output}", file=sys.stderr)
        return 1
    del kept
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
