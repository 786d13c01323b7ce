"""A robot loaded into a running App as a user loads one: initialize, ArticulationVisual.from_urdf, renderables, a
frame. Published robots often pair COLLADA visuals, which the engine does not read, with STL collisions; such a robot
loads with one warning and is drawn whole, each link that lost its visual by its collision shapes."""
import json


def box_stl(lower, upper):
    """An ASCII STL of the axis-aligned box between two corners (12 triangles, outward winding unchecked)."""
    corners = [[(lower, upper)[(i >> k) & 1][k] for k in range(3)] for i in range(8)]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    lines = ["solid box"]
    for a, b, c, d in quads:
        for tri in ((a, b, c), (a, c, d)):
            lines += ["facet normal 0 0 0", "outer loop"]
            lines += ["vertex {} {} {}".format(*corners[i]) for i in tri]
            lines += ["endloop", "endfacet"]
    return "\n".join(lines + ["endsolid box", ""])


def test_links_whose_visual_is_unreadable_are_drawn_by_their_collision_shapes(run_app, tmp_path):
    meshes = tmp_path / "meshes"
    meshes.mkdir()
    (meshes / "base.dae").write_text("<COLLADA/>")
    (meshes / "base.stl").write_text(box_stl((-0.5, -0.5, 0.0), (0.5, 0.5, 1.0)))
    urdf = tmp_path / "robot.urdf"
    urdf.write_text("""<robot name="r">
  <link name="base"><visual><geometry><mesh filename="meshes/base.dae"/></geometry></visual>
    <collision><geometry><mesh filename="meshes/base.stl"/></geometry></collision></link>
</robot>
""")
    result = run_app(f"""
import json
app = hx.App()
app.initialize(160, 120, up_axis=hx.UpAxis.Z, headless=True)
app.set_background_color((0, 0, 0, 1))
visual = hx.animation.ArticulationVisual.from_urdf({str(urdf)!r}, app.get_scene())
prims = visual.render_prims()
positions = np.asarray(prims[0].get_mesh_data().positions)
out(json.dumps({{"prims": len(prims), "lower": positions.min(axis=0).tolist(),
                 "upper": positions.max(axis=0).tolist()}}))
red = hx.PBRMaterial().set_base_color(hx.Vec4(1.0, 0.0, 0.0, 1.0))
for prim in prims:
    app.add_renderable(red, prim)
app.render_frame_once()
px = app.read_rgb_pixels().astype(int)
out(int(((px[..., 0] > px[..., 1] + 30) & (px[..., 0] > px[..., 2] + 30)).sum()))
""")
    assert result.returncode == 0, result.stderr
    lines = [line[3:] for line in result.stdout.splitlines() if line.startswith("@@ ")]
    shown = json.loads(lines[0])
    assert shown["prims"] == 1
    assert shown["lower"] == [-0.5, -0.5, 0.0] and shown["upper"] == [0.5, 0.5, 1.0]  # the collision box
    assert int(lines[1]) > 50, "the robot is not drawn"
    warnings = [line for line in result.stderr.splitlines() if "failed to load visual mesh" in line]
    dae = meshes / "base.dae"
    assert warnings == [f"  warning: failed to load visual mesh '{dae}' on link 'base': Unsupported URDF visual mesh "
                        f"extension: {dae}; a link without another visual is drawn with its collision shapes"]
