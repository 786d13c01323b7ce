"""Device objects, material texture bindings and render hooks cycled on one rendering App keep traced memory and
RSS flat after warm-up."""
import json

from test_rendering import HOOK_PIPELINE, SCENE


def test_device_objects_and_hooks_do_not_leak(run_ok):
    out = run_ok(SCENE + HOOK_PIPELINE + """
import gc, tracemalloc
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

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

for _ in range(100):
    cycle()
gc.collect()
tracemalloc.start()
traced0, rss0 = tracemalloc.get_traced_memory()[0], rss()
for _ in range(1000):
    cycle()
gc.collect()
out(json.dumps([tracemalloc.get_traced_memory()[0] - traced0, rss() - rss0]))
""", timeout=300)
    traced, rss = json.loads(out[-1])
    assert traced < 64 * 1024 and rss < 4 * 1024 * 1024, (traced, rss)
