"""The shortest road from nothing to a PNG of a robot: the shipped quadruped, headless, written to robot.png."""
import os

import _halvex as hx

app = hx.App()
app.initialize(640, 480, up_axis=hx.UpAxis.Z, headless=True)  # makes the scene, the camera and a default light
urdf = os.path.join(os.environ.get("HALVEX_ASSETS_ROOT", "assets"), "robots/quadruped/halvex_quadruped.urdf")
robot = hx.animation.ArticulationVisual.from_urdf(urdf, app.get_scene())
robot.apply_pose()
colours = hx.VertexColorMaterial()  # each mesh in its file's own colours
for prim in robot.render_prims():  # a prim is drawn only once it has a renderable
    app.add_renderable(colours, prim)
app.get_camera().set_camera_pos(hx.Vec3(1.2, -1.2, 0.8))
app.get_camera().set_target_pos(hx.Vec3(0.0, 0.0, 0.0))
app.render_frame_once()
app.write_pixels_png("robot.png")
