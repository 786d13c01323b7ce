"""Drop a robot onto the ground, simulate it and write PNGs of the view at given times.

The project's own quadruped (assets/robots/quadruped), or any URDF given as argument, becomes a free-base
articulation in a Z-up physics world with a ground plane. It starts 1 cm above the ground at its zero pose, and PD
drives hold that pose while it falls and settles. The App steps the world at a fixed 60 Hz, a PhysicsBridge moves
the robot's body prims (made from the same description, drawn orange) with the simulated links,
and the view is written as out/robot_<t>s.png at each time asked for, with the base height and the number of
contact points printed per saved frame. Runs on its own with the installed module; needs no display:

    python examples/python/simulate_robot.py out [robot.urdf] [--times 0 0.5 1 2]
                                             [--width 640] [--height 480]
"""
import argparse
import math
import os
import pathlib
import sys

import numpy as np

import _halvex as hx

STEP_HZ = 60.0
DRIVE_STIFFNESS = 60.0  # N·m/rad
DRIVE_DAMPING = 1.5  # N·m·s/rad
DROP_CLEARANCE = 0.01  # m between the lowest point and the ground at the start


def shipped_robot():
    """The quadruped under the assets root (importing _halvex sets HALVEX_ASSETS_ROOT to the one it uses)."""
    return os.path.join(os.environ.get("HALVEX_ASSETS_ROOT", "assets"), "robots/quadruped/halvex_quadruped.urdf")


def visual_box(prims):
    """Lower and upper world corners of the prims' mesh vertices, as posed."""
    points = [np.asarray(mesh.positions, np.float64) @ world[:3, :3].T + world[:3, 3]
              for prim in prims
              if (mesh := prim.get_mesh_data()) is not None and len(mesh.positions)
              for world in [np.asarray(prim.compute_world_matrix(), np.float64)]]
    every = np.concatenate(points) if points else np.zeros((1, 3))
    return every.min(axis=0), every.max(axis=0)


def look_at_box(camera, lower, upper, aspect):
    """Puts the camera front right of the box and above it, far enough that the box's bounding sphere fits the
    narrower of the view's two angles."""
    centre, radius = 0.5 * (lower + upper), 0.5 * float(np.linalg.norm(upper - lower))
    half = math.radians(0.5 * camera.get_fov())
    narrower = min(half, math.atan(math.tan(half) * aspect))
    direction = np.array([0.9, -1.0, 0.55]) / np.linalg.norm([0.9, -1.0, 0.55])
    camera.set_camera_pos(hx.Vec3(*(centre + direction * radius / math.sin(narrower))))
    camera.set_target_pos(hx.Vec3(*centre))


def capture_step(seconds):
    """The physics step at which a PNG for `seconds` of simulated time is written."""
    return round(seconds * STEP_HZ)


def frame_name(step):
    """The PNG written at `step`, named by its simulated time to a tenth of a second."""
    return f"robot_{step / STEP_HZ:.1f}s.png"


class SimulateRobot(hx.App):
    """Steps the robot at STEP_HZ and writes a PNG once the simulation reaches each capture step."""

    def __init__(self, urdf_path, output, times, aspect):
        super().__init__()
        self.aspect = aspect  # of the rendered image, width / height
        self.urdf_path = urdf_path
        self.output = pathlib.Path(output)
        self.capture_steps = [capture_step(t) for t in times]
        self.next = 0
        self.steps = 0

    def setup(self):
        desc = hx.asset.URDFLoader.load(self.urdf_path)
        p = hx.physics
        self.world = p.PhysicsWorld(p.PhysicsConfig.z_up())
        self.world.set_dt(1.0 / STEP_HZ)
        self.world.add_default_ground()
        # Kept on self: the Articulation owns the robot, which leaves the world with its last reference.
        self.robot = p.Articulation.build(self.world, desc, p.ArticulationConfig.free_base())
        # Hold the zero pose: every joint's PD drive aims at 0 rad.
        self.robot.set_drive_targets(np.zeros(self.robot.num_dofs(), np.float32), DRIVE_STIFFNESS, DRIVE_DAMPING)

        # One mesh prim per visual from the same description, posed at the zero pose first so that the robot can
        # start just above the ground.
        scene = self.get_scene()
        self.visual = hx.animation.ArticulationVisualAsset.from_data(desc).instantiate(scene)
        self.visual.apply_pose()
        standing = -visual_box(self.visual.render_prims())[0][2]
        self.robot.reset_root([0.0, 0.0, standing + DROP_CLEARANCE])

        # The physics ground is not drawn: the scene gets a plane of its own. One colour for the robot, whatever
        # its file gives it (hx.VertexColorMaterial() would draw the file's own colours).
        self.body = hx.PBRMaterial().set_base_color(hx.Vec4(0.9, 0.35, 0.1, 1.0))  # orange, apart from the ground
        self.ground = hx.PBRMaterial().load_from_preset(hx.PBRMaterialType.GRAY_CARD)
        for prim in self.visual.render_prims():
            self.add_renderable(self.body, prim)
        plane = scene.define_prim("/ground", hx.scene.PrimType.MESH)
        plane.set_mesh_data(hx.geometry.create_plane_data(20.0, hx.UpAxis.Z))
        self.add_renderable(self.ground, plane)

        self.bridge = hx.physics.PhysicsBridge()
        self.bridge.add(self.robot, self.visual)
        self.bridge.sync()

        lower, upper = visual_box(self.visual.render_prims())
        look_at_box(self.get_camera(), lower, upper, self.aspect)

    def fixed_update(self, fixed_dt):
        # The simulation waits at a capture's step until its frame is written.
        if self.next < len(self.capture_steps) and self.steps >= self.capture_steps[self.next]:
            return
        self.world.step()
        self.bridge.sync()
        self.steps += 1

    def render(self):
        pass

    def post_render(self):
        if self.next >= len(self.capture_steps) or self.steps < self.capture_steps[self.next]:
            return
        seconds = self.capture_steps[self.next] / STEP_HZ
        path = self.output / frame_name(self.capture_steps[self.next])
        if not self.write_pixels_png(str(path)):
            raise RuntimeError(f"simulate_robot: could not write {path}")
        height = float(self.robot.get_root_position()[2])
        print(f"{path}  t={seconds:.2f} s  base height={height:.3f} m  contacts={self.world.num_contacts()}",
              flush=True)
        self.next += 1
        if self.next == len(self.capture_steps):
            self.request_close()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="folder for the PNGs (made if missing)")
    parser.add_argument("urdf", nargs="?", default=None, help="robot to simulate (default: the shipped quadruped)")
    parser.add_argument("--times", type=float, nargs="+", default=[0.0, 0.5, 1.0, 2.0],
                        help="simulated seconds at which to write a PNG, ascending (default 0 0.5 1 2)")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    args = parser.parse_args(argv)
    if any(not math.isfinite(t) or t < 0 for t in args.times) or args.times != sorted(args.times):
        parser.error(f"--times must be finite, ascending and none negative, not {args.times}")
    # Two times that name the same PNG would write the second over the first.
    names = [frame_name(capture_step(t)) for t in args.times]
    for (t0, n0), (t1, n1) in zip(zip(args.times, names), zip(args.times[1:], names[1:])):
        if n0 == n1:
            parser.error(f"--times {t0:g} and {t1:g} would both write {n1}; keep them a tenth of a second apart")
    urdf_path = args.urdf or shipped_robot()
    if not pathlib.Path(urdf_path).is_file():
        print(f"simulate_robot: no such URDF file {urdf_path}", file=sys.stderr)
        return 1

    try:
        pathlib.Path(args.output).mkdir(parents=True, exist_ok=True)
    except OSError as error:
        print(f"simulate_robot: could not make the output folder {args.output}: {error.strerror}", file=sys.stderr)
        return 1
    app = SimulateRobot(urdf_path, args.output, args.times, args.width / args.height)
    app.initialize(args.width, args.height, hide_ui=True, up_axis=hx.UpAxis.Z, headless=True)
    app.set_gamma(1.0)
    app.set_background_color((0.05, 0.07, 0.1, 1.0))
    app.set_fixed_update_hz(STEP_HZ)
    app.start()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
