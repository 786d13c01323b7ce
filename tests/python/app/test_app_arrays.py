"""The App's NumPy methods: shape and count checks with their messages (nothing reaches the engine on an
error), storage order of instance transforms against row-major axes, picking and the by-handle setters on a
real renderable."""
import json

import pytest

# (call, expected error type, expected message or None for success); `h` is a cube's renderable handle.
CASES = [
    ("app.update_renderable_transforms(h, np.tile(np.eye(4, dtype=np.float32), (5, 1, 1)), np.ones(4))", None),
    ("app.update_renderable_transforms(h, np.tile(np.eye(4), (5, 1, 1)), np.ones((3, 4)))",
     ("ValueError", "colors must have length 1 or match transforms")),
    ("app.update_renderable_transforms(h, np.tile(np.eye(4), (5, 1, 1)), np.zeros(0))",
     ("ValueError", "colors must have length 1 or match transforms")),
    ("app.update_renderable_transforms(h, np.zeros(0))", None),
    ("app.update_renderable_transforms(h, np.zeros((2, 3)))",
     ("ValueError", "transforms expected shape [16], [4, 4], [N, 16], or [N, 4, 4], got [2, 3]")),
    ("app.update_renderable_transforms(h, np.eye(4), np.ones(3))",
     ("ValueError", "colors expected shape [4] or [N, 4], got [3]")),
    ("app.update_renderable_transforms(h, np.eye(4), 'red')", ("TypeError", None)),
    ("app.update_renderable_transforms(2**40, np.eye(4))", ("TypeError", None)),
    ("app.set_renderable_colors(h, np.ones((1, 3)))", ("ValueError", "colors expected shape [4] or [N, 4], got [1, 3]")),
    ("app.update_renderable_geometry(h, np.zeros((10, 3)), np.zeros((4, 3)))",
     ("ValueError", "normals must match positions length")),
    ("app.update_renderable_geometry(h, np.zeros((10, 2)))",
     ("ValueError", "positions expected shape [3] or [N, 3], got [10, 2]")),
    ("app.update_renderable_skinning_matrices(h, np.zeros((2, 15)))",
     ("ValueError", "bone_matrices expected shape [16], [4, 4], [N, 16], or [N, 4, 4], got [2, 15]")),
    ("app.log_debug_lines('/l', np.zeros((3, 3)), np.zeros((2, 3)))",
     ("ValueError", "starts and ends must have the same length")),
    ("app.log_debug_lines('/l', np.zeros((3, 3)), np.ones((3, 3)), np.ones((2, 4)))",
     ("ValueError", "colors must be empty, length 1, or match lines")),
    ("app.log_debug_lines('/l', np.zeros((3, 3)), np.ones((3, 3)), np.ones(4))", None),
    ("app.log_debug_lines('/l', np.zeros((3, 3)), np.ones((3, 3)), np.zeros(0))", None),
    ("app.log_debug_axes('/a', np.zeros((2, 4, 4)))",
     ("ValueError", "transform must be a single matrix with shape [16] or [4, 4]")),
    ("app.log_debug_axes('/a', np.eye(4).reshape(1, 16))", None),
    ("app.log_debug_points('/p', np.zeros((7, 3)), np.ones((1, 4)))", None),
    ("app.log_debug_points('/p', np.zeros((7, 3)), np.ones((7, 4)))", None),
    ("app.log_debug_points('/p', np.zeros((7, 3)), np.zeros(0))", None),
    ("app.log_debug_points('/p', np.zeros((7, 3)), np.ones((2, 4)))",
     ("ValueError", "colors must be empty, length 1, or match points")),
    ("app.log_debug_points('/p', [[float('nan'), 0, 0]])", None),
    ("app.log_debug_points('/p', None)", ("ValueError", "points expected shape [3] or [N, 3], got []")),
    ("app.set_world_text_string('/t', 5)", ("TypeError", None)),
    ("app.set_screen_text_position('/t', (1, 2, 3))", ("TypeError", None)),
    ("app.remove_prim(None)", None),
    ("app.ray_pick((0, 0, 5), (0, 0, 0)).hit", None),
    ("app.ray_pick((0, 0, 5), (float('nan'), 0, -1)).hit", None),
    ("app.ray_pick((0, 0, 5), None)", ("TypeError", None)),
]

# The child's start: an App with a cube whose renderable handle is `h`.
CUBE_APP = """
import json
import _halvex_testing as t
class Scene(hx.App):
    def setup(self):
        pass
    def render(self):
        pass
app = Scene()
app.initialize(320, 240, headless=True)
prim, h = t.add_cube(app, "/cube")
"""


def test_array_checks_and_messages(run_ok):
    script = CUBE_APP + """
results = []
"""
    for call, _ in CASES:
        script += (f"try:\n    results.append(['ok', repr({call})])\n"
                   f"except Exception as e:\n    results.append([type(e).__name__, str(e)])\n")
    script += "app.render_frame_once()\nout(json.dumps(results))\n"
    results = json.loads(run_ok(script)[-1])
    for (call, expected), (kind, text) in zip(CASES, results):
        if expected is None:
            assert kind == "ok", (call, text)
        else:
            assert kind == expected[0], (call, kind, text)
            if expected[1] is not None:
                assert text == expected[1], call


def test_transforms_in_storage_order_and_picking(run_ok):
    out = run_ok(CUBE_APP + """
app.render_frame_once()  # picking sees what the last frame uploaded
hit = app.ray_pick((0, 0, 10), (0, 0, -20))  # not unit length: normalised by the binding
miss = app.ray_pick((0, 0, 10), (0, 0, 0))
position = hit.position
handle, name, distance = hit.handle, hit.prim.get_path(), hit.distance
del hit
block = np.eye(4, dtype=np.float32)
block[3, :3] = (1, 2, 3)  # storage order: the last row is the translation
app.update_renderable_transforms(h, block)
moved = t.instance_transform(app, h, 0)
app.log_debug_axes("/axes", block)  # accepted as one matrix, read row-major
app.update_renderable_transforms(h, np.eye(4, dtype=np.float64))  # float64 is converted
back = t.instance_transform(app, h, 0)
app.select_prim(prim)
selected = app.has_selection()
removed = [app.remove_prim("/cube"), app.remove_prim("/cube")]
out(json.dumps({"moved": [r[3] for r in moved[:3]], "back": [r[3] for r in back[:3]],
                "hit": [handle == h, name, round(distance, 3), round(position.z, 3)],
                "miss": [miss.hit, miss.prim is None], "selected": selected, "removed": removed,
                "after": app.has_selection()}))
""")
    got = json.loads(out[-1])
    assert got["moved"] == [1, 2, 3]
    assert got["back"] == [0, 0, 0]
    assert got["hit"] == [True, "/cube", 9.5, 0.5]
    assert got["miss"] == [False, True]
    assert got["selected"] is True
    assert got["removed"] == [True, False]
    assert got["after"] is False


# Matrix arrays the bindings read in place (float32, float64) or convert first (everything else): each must reach
# the instancer as NumPy's own float32 conversion of it, through the App, the renderer and the render system.
LAYOUTS = {
    "float32": "m.astype(np.float32)",
    "float64": "m",
    "float64 [N, 16]": "m.reshape(-1, 16)",
    "float64 Fortran order": "np.asfortranarray(m)",
    "float64 strided": "np.repeat(m, 2, axis=0)[::2]",
    "float64 big-endian": "m.astype('>f8')",
    "float64 unaligned": "np.frombuffer(b'x' + m.tobytes(), np.float64, offset=1).reshape(m.shape)",
    "float16": "m.astype(np.float16)",
    "int64": "(m * 100).astype(np.int64)",
    "nested lists": "m.tolist()",
}


def test_every_matrix_layout_arrives_as_its_float32_conversion(run_ok):
    out = run_ok(CUBE_APP + f"""
rng = np.random.default_rng(7)
layouts = {LAYOUTS!r}
def stored(count):
    return [np.array(t.instance_transform(app, h, i), np.float32).T.ravel() for i in range(count)]
results = {{}}
for name, make in layouts.items():
    for count in (5, 2):  # the second call reuses the first one's lists and buffers
        m = rng.normal(size=(count, 4, 4)) * 1e3
        given = eval(make)
        expected = np.asarray(given, np.float32).reshape(-1, 16)
        for via, call in (("app", app.update_renderable_transforms), ("renderer", app.get_renderer().update_renderable_transforms)):
            call(h, given)
            results[f"{{name}} {{count}} {{via}}"] = (all(np.array_equal(a, b) for a, b in zip(stored(count), expected))
                                                  and t.instance_transform(app, h, count) is None)
out(json.dumps(results))
""")
    results = json.loads(out[-1])
    assert len(results) == 4 * len(LAYOUTS)
    assert [name for name, same in results.items() if not same] == []
