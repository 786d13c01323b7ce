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
     ("ValueError", "transforms expected shape [16], [4, 4], [N, 16], or [N, 4, 4]")),
    ("app.update_renderable_transforms(h, np.eye(4), np.ones(3))", ("ValueError", "colors expected shape [4] or [N, 4]")),
    ("app.update_renderable_transforms(h, np.eye(4), 'red')", ("TypeError", None)),
    ("app.update_renderable_transforms(2**40, np.eye(4))", ("TypeError", None)),
    ("app.set_renderable_colors(h, np.ones((1, 3)))", ("ValueError", "colors expected shape [4] or [N, 4]")),
    ("app.update_renderable_geometry(h, np.zeros((10, 3)), np.zeros((4, 3)))",
     ("ValueError", "normals must match positions length")),
    ("app.update_renderable_geometry(h, np.zeros((10, 2)))", ("ValueError", "positions expected shape [3] or [N, 3]")),
    ("app.update_renderable_skinning_matrices(h, np.zeros((2, 15)))",
     ("ValueError", "bone_matrices expected shape [16], [4, 4], [N, 16], or [N, 4, 4]")),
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
    ("app.log_debug_points('/p', None)", ("ValueError", "points expected shape [3] or [N, 3]")),
    ("app.set_world_text_string('/t', 5)", ("TypeError", None)),
    ("app.set_screen_text_position('/t', (1, 2, 3))", ("TypeError", None)),
    ("app.remove_prim(None)", None),
    ("app.ray_pick((0, 0, 5), (0, 0, 0)).hit", None),
    ("app.ray_pick((0, 0, 5), (float('nan'), 0, -1)).hit", None),
    ("app.ray_pick((0, 0, 5), None)", ("TypeError", None)),
]


def test_array_checks_and_messages(run_ok):
    script = """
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
    out = run_ok("""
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
