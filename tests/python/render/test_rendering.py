"""A scene built from Python, rendered headless at 320 x 240 (tone mapping off, gamma 1, blue background) and
read back: placement, instances, render hooks and their failures, profiling."""
import json

# A red PBR unit cube at the origin under a directional light, seen from +Z.
SCENE = """
import json
app = hx.App()
app.initialize(320, 240, hide_ui=True, headless=True)
app.set_gamma(1.0)
app.set_background_color((0, 0, 1, 1))
scene = app.get_scene()
scene.define_prim("/lights/sun", hx.scene.PrimType.LIGHT).set_directional_light(hx.scene.DirectionalLight())
cube = scene.define_prim("/cube", hx.scene.PrimType.MESH)
cube.set_mesh_data(hx.geometry.create_cube_data(1.0))
handle = app.add_renderable(hx.PBRMaterial().set_base_color(hx.Vec4(1, 0, 0, 1)), cube)
camera = app.get_camera()
camera.set_camera_pos(hx.Vec3(0, 0, 6))
camera.set_target_pos(hx.Vec3(0, 0, 0))
renderer = app.get_renderer()

def frame():
    app.render_frame_once()
    return app.read_rgb_pixels()

def red(px):
    r, g, b = (px[..., i].astype(int) for i in range(3))
    return (r > 60) & (r > 3 * g) & (r > 3 * b)

def project(p):
    clip = np.array(app.get_projection_matrix()) @ np.array(app.get_view_matrix()) @ np.array([*p, 1.0])
    x, y = clip[0] / clip[3], clip[1] / clip[3]
    return [(x + 1) / 2 * 320, (1 - y) / 2 * 240]  # column, row of the top-first image

def bounds(mask):
    rows, cols = np.nonzero(mask)
    return [int(cols.min()), int(rows.min()), int(cols.max()), int(rows.max())]

def projected_bounds(centre, half=0.5):
    points = [project((centre[0] + sx * half, centre[1] + sy * half, centre[2] + sz * half))
              for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]
    return [min(p[0] for p in points), min(p[1] for p in points), max(p[0] for p in points), max(p[1] for p in points)]

corners = lambda px: [px[0, 0].tolist(), px[0, -1].tolist(), px[-1, 0].tolist(), px[-1, -1].tolist()]
"""


def test_cube_then_moved_then_instanced(run_ok):
    out = run_ok(SCENE + """
px = frame()
result = {"centre": px[120, 160].tolist(), "corners": corners(px), "handle": handle}
cube.set_local_translation(hx.Vec3(1.5, 0.5, 0))
px = frame()
result["moved"] = [bounds((px != [0, 0, 255]).any(axis=2)), projected_bounds((1.5, 0.5, 0))]
result["centre_after_move"] = px[120, 160].tolist()
cube.set_local_translation(hx.Vec3(0, 0, 0))
transforms = np.tile(np.eye(4, dtype=np.float32), (3, 1, 1))
transforms[:, 3, :3] = [[-2, 0, 0], [0, 0, 0], [2, 0, 0]]  # column-major: translation in the last row
renderer.update_renderable_transforms(handle, transforms)
px = frame()
result["instances"] = [[bool(red(px)[int(r), int(c)]) for c, r in [project((x, 0, 0))]] for x in (-2, 0, 2)]
result["between"] = bool(red(px)[120, int(project((1, 0, 0))[0])])
out(json.dumps(result))
""")
    got = json.loads(out[-1])
    r, g, b = got["centre"]
    assert r > 100 and r > 3 * g and r > 3 * b
    assert got["corners"] == [[0, 0, 255]] * 4
    seen, expected = got["moved"]
    assert all(abs(a - b) < 2.5 for a, b in zip(seen, expected)), got["moved"]
    assert got["centre_after_move"] == [0, 0, 255]
    assert got["instances"] == [[True], [True], [True]] and got["between"] is False


# A full-screen triangle at the far end of the depth range, green where the scene left depth clear.
HOOK_PIPELINE = """
desc = hx.SceneHookPipelineDesc()
shader = hx.ShaderDesc()
shader.stages = [
    hx.ShaderStage('''#version 410 core
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    gl_Position = vec4(p, 0.9999, 1.0);
}''', hx.ShaderType.VERTEX),
    hx.ShaderStage('''#version 410 core
layout(location = 0) out vec4 color;
void main() { color = vec4(0.0, 1.0, 0.0, 1.0); }''', hx.ShaderType.FRAGMENT)]
desc.shader = shader
pipeline = renderer.create_scene_hook_pipeline(desc)
calls = []

def green(context):
    calls.append((context.width, context.height))
    encoder = context.pass_encoder
    encoder.set_pipeline(pipeline)
    encoder.draw(3)
"""


def test_after_opaque_hook_draws_behind_the_cube(run_ok):
    out = run_ok(SCENE + HOOK_PIPELINE + """
class Counter:
    def __call__(self, context):
        calls.append("counter")
first = renderer.add_render_hook(hx.RenderHookPhase.AFTER_OPAQUE, green)
second = renderer.add_render_hook(hx.RenderHookPhase.AFTER_TRANSPARENT, Counter())  # held only by the registry
import gc; gc.collect()
px = frame()
out(json.dumps({"ids": [first, second], "corners": corners(px), "centre_red": bool(red(px)[120, 160]),
                "calls": calls, "removed": [renderer.remove_render_hook(second), renderer.remove_render_hook(second),
                                            renderer.remove_render_hook(0)]}))
""")
    got = json.loads(out[-1])
    assert got["ids"] == [1, 2]
    assert got["corners"] == [[0, 255, 0]] * 4 and got["centre_red"]
    assert got["calls"] == [[320, 240], "counter"]
    assert got["removed"] == [True, False, False]


def test_raising_hook_fails_its_frame_only(run_ok):
    out = run_ok(SCENE + HOOK_PIPELINE + """
def broken(context):
    context.pass_encoder.set_pipeline(pipeline)
    raise ValueError("hook failed on purpose")
def instanced(context):
    context.pass_encoder.set_pipeline(pipeline)
    try:
        context.pass_encoder.draw(3, first_instance=1)
    except ValueError as error:
        calls.append(str(error))
hook = renderer.add_render_hook(hx.RenderHookPhase.AFTER_OPAQUE, broken)
try:
    app.render_frame_once()
    raised = None
except ValueError as error:
    raised = str(error)
renderer.remove_render_hook(hook)
px = frame()
renderer.add_render_hook(hx.RenderHookPhase.AFTER_OPAQUE, instanced)
kept = []
renderer.add_render_hook(hx.RenderHookPhase.AFTER_OPAQUE, lambda context: kept.append(context.pass_encoder))
frame()
try:
    kept[0].draw(3)
    late = None
except RuntimeError as error:
    late = str(error)
out(json.dumps({"raised": raised, "corners": corners(px), "centre_red": bool(red(px)[120, 160]), "calls": calls,
                "late": late}))
""")
    got = json.loads(out[-1])
    assert got["raised"] == "hook failed on purpose"
    assert got["corners"] == [[0, 0, 255]] * 4 and got["centre_red"]
    assert got["calls"] == ["non-zero firstInstance is unsupported"]
    assert got["late"] == "render pass encoder is not active"


def test_profiled_frames_export_schema_version_1(run_ok, tmp_path):
    out = run_ok(SCENE + """
before = renderer.profile_summary()
assert renderer.latest_frame_profile() is None and renderer.frame_profile_history() == ()
renderer.set_profiler_enabled(True)
for _ in range(5):
    app.render_frame_once()
renderer.export_profile_json("profile.json", max_frames=5)
history = renderer.frame_profile_history()
summary = renderer.profile_summary(max_frames=5)
errors = []
for bad in (0, 241):
    try:
        renderer.profile_summary(max_frames=bad)
    except ValueError as error:
        errors.append(str(error))
out(json.dumps({"before": [before.frame_count, before.first_frame_index, len(before.scopes)],
                "frames": len(history), "paths": sorted({s.path for s in history[-1].samples}),
                "summary": summary.frame_count, "errors": errors, "enabled": renderer.profiler_enabled}))
""")
    got = json.loads(out[-1])
    assert got["before"] == [0, None, 0]
    assert got["frames"] >= 4 and got["summary"] >= 4 and got["enabled"]
    assert got["errors"] == ["max_frames must be between 1 and 240"] * 2
    assert got["paths"]
    exported = json.loads((tmp_path / "profile.json").read_text())
    assert exported["schema_version"] == 1 and 1 <= len(exported["frames"]) <= 5


def test_device_objects_and_the_app_dropped_before_them(run_ok):
    out = run_ok(SCENE + """
import gc
device = renderer.device()
result = {}
missing = device.create_texture("no/such/texture.png")
result["missing"] = [missing.width, missing.height, missing.get_width()]
data = np.arange(12, dtype=np.float32)
buffer = device.create_buffer(data, hx.BufferUsage.VERTEX | hx.BufferUsage.COPY_DST, "points")
result["buffer"] = [buffer.size, int(buffer.usage)]
errors = []
for payload, offset in ((np.zeros(3, np.float32), 40), (np.zeros(1, np.uint8), 2**64 - 1), (np.zeros(3, np.float32), 2**64 - 8)):
    try:
        buffer.set_data(payload, offset)
    except ValueError as error:
        errors.append(str(error))
buffer.set_data(np.zeros(3, np.float32), 36)
buffer.set_data(data[::-2])  # strided: copied to one block first
for args in ((b"", hx.BufferUsage.VERTEX), (bytes(64), hx.BufferUsage.COPY_DST)):
    try:
        device.create_buffer(*args)
    except ValueError as error:
        errors.append(str(error))
result["errors"] = errors
material = hx.PhongMaterial()
material.diffuse_map = missing
result["same_texture"] = material.diffuse_map is missing and material.set_normal_map(None) is material
renderer.set_renderable_texture(handle, missing, hx.TextureRole.NORMAL)
del app, renderer, device, scene, cube, camera
gc.collect()
late = []
for call in (lambda: missing.width, lambda: buffer.set_data(data), lambda: missing.bind()):
    try:
        call()
    except RuntimeError as error:
        late.append(str(error))
result["late"] = late
del missing, buffer, material
gc.collect()
out(json.dumps(result))
""")
    got = json.loads(out[-1])
    assert got["missing"] == [0, 0, 0]
    assert got["buffer"] == [48, 17]
    assert got["errors"] == ["buffer upload exceeds allocation"] * 3 + [
        "portable buffer requires size and usage", "portable OpenGL buffer requires Vertex, Index, or Uniform usage"]
    assert got["same_texture"] is True
    assert got["late"] == ["graphics device has been destroyed"] * 3


def test_hooks_that_edit_hooks_run_on_a_snapshot(run_ok):
    out = run_ok(SCENE + """
order = []
ids = {}
def first(context):
    order.append("first")
    renderer.remove_render_hook(ids["first"])  # removes itself while running
    renderer.remove_render_hook(ids["second"])  # a later hook of this frame is skipped
    ids["late"] = renderer.add_render_hook(hx.RenderHookPhase.AFTER_OPAQUE, lambda c: order.append("late"))
def second(context):
    order.append("second")
ids["first"] = renderer.add_render_hook(hx.RenderHookPhase.AFTER_OPAQUE, first)
ids["second"] = renderer.add_render_hook(hx.RenderHookPhase.AFTER_OPAQUE, second)
frame()
order.append("|")
frame()
out(json.dumps({"order": order, "late": ids["late"]}))
""")
    got = json.loads(out[-1])
    assert got["order"] == ["first", "|", "late"] and got["late"] == 3


def test_render_system_rules(run_ok):
    out = run_ok(SCENE + """
system = app.get_scene_render_system()
component = cube.get_render_component()
other = scene.define_prim("/loose", hx.scene.PrimType.MESH).add_render_component()
result = {"registered": [system.is_registered(component), system.is_registered(other), system.shares_batch(component, other)],
          "count": system.registration_count}
errors = []
calls = [lambda: system.set_double_sided(other), lambda: system.set_texture(other, None, 3),
         lambda: system.update_instances(other, np.eye(4, dtype=np.float32)),
         lambda: system.set_material(other, hx.PBRMaterial())]
for call in calls:
    try:
        call()
    except RuntimeError as error:
        errors.append(str(error))
for call in (lambda: system.update_instances(component, np.zeros((5, 3), np.float32)),
             lambda: system.update_instances(component, np.tile(np.eye(4, dtype=np.float32), (3, 1, 1)),
                                             np.ones((2, 4), np.float32)),
             lambda: system.update_geometry(component, np.zeros((24, 3), np.float32), np.zeros((23, 3), np.float32))):
    try:
        call()
    except ValueError as error:
        errors.append(str(error))
result["errors"] = errors
material = cube.get_material() or None
replacement = hx.PBRMaterial().set_base_color(hx.Vec4(0, 1, 0, 1))
result["replaced"] = system.set_material(component, replacement)
del replacement
import gc; gc.collect()
px = frame()
g = px[120, 160].tolist()
result["green"] = g[1] > 3 * g[0] and g[1] > 3 * g[2]
transforms = np.tile(np.eye(4, dtype=np.float32), (3, 1, 1))
transforms[:, 3, :3] = [[-2, 0, 0], [0, 0, 0], [2, 0, 0]]
system.update_instances(component, transforms, np.float32([1, 1, 0, 1]))
px = frame()
result["instances"] = [px[120, int(project((x, 0, 0))[0])].tolist() != [0, 0, 255] for x in (-2, 0, 2)]
out(json.dumps(result))
""")
    got = json.loads(out[-1])
    assert got["registered"] == [True, False, False] and got["count"] >= 1
    assert got["errors"] == ["RenderComponent is not registered"] * 4 + [
        "transforms expected shape [16], [4, 4], [N, 16], or [N, 4, 4], got [5, 3]",
        "colors must be empty, length 1, or match transforms length", "normals must match positions length"]
    assert got["replaced"] is True and got["green"]  # the temporary material stays alive while bound
    assert got["instances"] == [True, True, True]


# A NaN or infinite eye, target or field of view would make every matrix NaN and the frame empty: each is refused
# where it is set, naming the argument and the value, and the camera keeps rendering the cube.
NON_FINITE_CAMERA = [  # method, argument (Python source), message
    ("set_camera_pos", "(nan, 0, 6)", "Camera position must be finite, got (nan, 0, 6)"),
    ("set_camera_pos", "hx.Vec3(0, inf, 6)", "Camera position must be finite, got (0, inf, 6)"),
    ("set_target_pos", "[0, 0, -inf]", "Camera target must be finite, got (0, 0, -inf)"),
    ("set_target_pos", "np.full(3, nan)", "Camera target must be finite, got (nan, nan, nan)"),
    ("set_fov", "nan", "Camera fov must be finite, got nan"),
    ("set_fov", "inf", "Camera fov must be finite, got inf"),
]


def test_a_non_finite_camera_is_refused_and_the_view_kept(run_ok):
    calls = [(method, argument) for method, argument, _ in NON_FINITE_CAMERA]
    out = run_ok(SCENE + f"""
nan, inf = float("nan"), float("inf")
state = lambda: [np.array(camera.get_camera_pos()).tolist(), np.array(camera.get_target_pos()).tolist(), camera.get_fov()]
refusals = []
for method, argument in {calls!r}:
    before = state()
    try:
        getattr(camera, method)(eval(argument))
        refusals.append(["accepted"])
    except ValueError as error:
        refusals.append([str(error), state() == before])
out(json.dumps({{"refusals": refusals, "red": int(red(frame()).sum())}}))
""")
    got = json.loads(out[-1])
    assert got["refusals"] == [[message, True] for _, _, message in NON_FINITE_CAMERA]
    assert got["red"] > 1000
