"""Calls as users write them, annotated: scripts/check_types.py type-checks this file under `mypy --strict` against
the stubs, and tests/python/test_stubs.py runs it against the module, so a stub that refuses working code (or a call
that type-checks but fails) shows here."""
import os
from typing import assert_type

import numpy as np

import _halvex as hx
from _halvex import physics as p

world = p.PhysicsWorld(p.PhysicsConfig.z_up())
world.add_default_ground()
urdf = os.path.join(os.environ.get("HALVEX_ASSETS_ROOT", "assets"), "robots/quadruped/halvex_quadruped.urdf")
desc = hx.asset.URDFLoader.load(urdf)
robot = p.Articulation.build(world, desc, p.ArticulationConfig.free_base())
n = robot.num_dofs()

# NumPy arrays where the sequence forms take them: velocities left to their defaults, per-DOF setters.
robot.set_root_state(np.zeros(3), np.array([0.0, 0.0, 0.0, 1.0]))
robot.set_root_state(np.array([0.0, 0.0, 0.5]), np.array([0.0, 0.0, 0.0, 1.0]), np.zeros(3), np.zeros(3))
robot.set_armatures(np.full(n, 0.01))
robot.set_kps(np.full(n, 60.0))
robot.set_kds(np.full(n, 1.5))
robot.set_effort_limits(np.full(n, 8.0))
robot.set_drive_targets(np.zeros(n), 60.0, 1.5)
robot.set_joint_forces(np.zeros(n))
robot.set_dof_state(np.zeros(n), np.zeros(n))
robot.add_link_force(0, np.array([0.0, 0.0, 1.0]))
robot.reset_root([0.0, 0.0, 0.45])
robot.reset_root(np.array([0.0, 0.0, 0.45]), hx.Quat.from_xyzw([0.0, 0.0, 0.0, 1.0]))

# The description's maps, keyed by body index (sites by name), typed to the element.
assert_type(desc.joints, dict[int, list[hx.asset.JointDesc]])
assert_type(desc.collision_geoms, dict[int, list[hx.asset.CollisionGeomDesc]])
assert_type(desc.inertials, dict[int, hx.asset.InertialDesc])
assert_type(desc.sites, dict[str, hx.asset.SiteDesc])
joint_names: list[str] = [joint.name for body in sorted(desc.joints) for joint in desc.joints[body]]
mass: float = sum(inertial.mass for inertial in desc.inertials.values())
shapes: int = sum(len(geoms) for geoms in desc.collision_geoms.values())
site_bodies: dict[str, int] = {name: site.body_index for name, site in desc.sites.items()}
assert len(joint_names) == n and mass > 0.0 and shapes > 0, (joint_names, mass, shapes)
world.step()


class Loop(hx.App):
    """Hooks typed with what the engine passes."""

    def __init__(self) -> None:
        super().__init__()
        self.steps = 0
        self.dragged: list[hx.Vec3] = []

    def setup(self) -> None:
        self.set_fixed_update_hz(60.0)

    def fixed_update(self, fixed_dt: float) -> None:
        assert fixed_dt > 0.0
        self.steps += 1

    def render(self) -> None:
        pass

    def on_ray_picked(self, result: hx.RayPickResult) -> None:
        pass

    def on_force_drag_begin(self, result: hx.RayPickResult, target: hx.Vec3) -> None:
        self.dragged.append(target)

    def on_force_drag_update(self, result: hx.RayPickResult, target: hx.Vec3) -> None:
        self.dragged.append(target)


app = Loop()
app.initialize(64, 48, up_axis=hx.UpAxis.Z, headless=True)
app.render_frame_once()
app.fixed_update(1.0 / 60.0)
assert app.steps >= 1
print("ok", robot.get_root_position())
