"""Render a small scene headless and write it as a PNG.

Three primitives with Phong presets (a gold sphere, a jade box, a ruby cylinder) stand on a gray plane under
a sun and a point light, with coordinate axes drawn by DebugDraw at the origin. Needs no display:

    python examples/python/render_scene.py out.png [--width 320] [--height 240]
"""
import argparse
import sys

import _halvex as hx


def phong(preset):
    return hx.PhongMaterial().load_from_preset(preset)


def build_scene(app):
    """Defines the prims and renderables; returns the materials, which must live while they are drawn."""
    scene = app.get_scene()
    S, P = hx.scene, hx.PhongMaterialType
    materials = {
        "ground": hx.PBRMaterial().load_from_preset(hx.PBRMaterialType.GRAY_CARD),
        "sphere": phong(P.GOLD), "box": phong(P.JADE), "cylinder": phong(P.RUBY),
        "axes": hx.VertexColorMaterial(),
    }
    shapes = {
        "ground": (hx.geometry.create_plane_data(8.0), (0.0, 0.0, 0.0)),
        "sphere": (hx.geometry.create_sphere_data(0.5, 32, 16), (-1.4, 0.5, 0.0)),
        "box": (hx.geometry.create_box_data(0.8, 1.0, 0.8), (0.0, 0.5, -0.4)),
        "cylinder": (hx.geometry.create_cylinder_data(0.35, 1.2), (1.4, 0.6, 0.0)),
    }
    for name, (mesh, position) in shapes.items():
        prim = scene.define_prim("/shapes/" + name, S.PrimType.MESH)
        prim.set_mesh_data(mesh)
        prim.set_local_translation(hx.Vec3(*position))
        app.add_renderable(materials[name], prim)

    sun = S.DirectionalLight()
    sun.direction = hx.Vec3(0.3, 1.0, 0.6)
    sun.intensity = 2.5
    scene.define_prim("/lights/sun", S.PrimType.LIGHT).set_directional_light(sun)
    lamp = S.PointLight()
    lamp.position = hx.Vec3(0.0, 2.0, 2.0)
    lamp.intensity = 3.0
    scene.define_prim("/lights/lamp", S.PrimType.LIGHT).set_point_light(lamp)

    S.DebugDraw.log_coordinate_axes(app, materials["axes"], "/debug/axes", hx.Vec3(0.0, 0.02, 1.2),
                                    hx.Quat(1.0, 0.0, 0.0, 0.0), length=0.8, radius=0.03)
    camera = app.get_camera()
    camera.set_camera_pos(hx.Vec3(0.0, 2.2, 5.0))
    camera.set_target_pos(hx.Vec3(0.0, 0.5, 0.0))
    return materials


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="PNG file to write")
    parser.add_argument("--width", type=int, default=320)
    parser.add_argument("--height", type=int, default=240)
    args = parser.parse_args(argv)

    app = hx.App()
    app.initialize(args.width, args.height, hide_ui=True, headless=True)
    app.set_gamma(1.0)
    app.set_background_color((0.05, 0.07, 0.1, 1.0))
    materials = build_scene(app)
    app.render_frame_once()
    if not app.write_pixels_png(args.output):
        print(f"render_scene: could not write {args.output}", file=sys.stderr)
        return 1
    del materials
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
