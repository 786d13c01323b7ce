"""Device objects, material texture bindings and render hooks cycled on one rendering App keep traced memory and
RSS flat after warm-up."""
import json

from test_leaks import LIMITS, MEASURE_SCRIPT
from test_rendering import HOOK_PIPELINE, SCENE


def test_device_objects_and_hooks_do_not_leak(run_ok):
    out = run_ok(SCENE + HOOK_PIPELINE + MEASURE_SCRIPT + """
device = renderer.device()
data = np.zeros(64, np.float32)
material = hx.PhongMaterial()

def cycle():
    texture = device.create_texture("no/such/texture.png")
    buffer = device.create_buffer(data, hx.BufferUsage.VERTEX)
    buffer.set_data(data[:16], 64)
    material.set_diffuse_map(texture)
    renderer.set_renderable_texture(handle, texture, 3)
    hook = renderer.add_render_hook(hx.RenderHookPhase.AFTER_OPAQUE, lambda context: None)
    renderer.remove_render_hook(hook)
    renderer.set_renderable_texture(handle, None, 3)
    material.set_diffuse_map(None)

out(json.dumps(measure(cycle, 1000, 100, LIMITS)))
""", timeout=300)
    traced, rss = json.loads(out[-1])
    assert traced < LIMITS[0] and rss < LIMITS[1], (traced, rss)
